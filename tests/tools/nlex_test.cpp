// The reference host `nlex` end to end: the sample language package built
// from data/sample, a sentence through it, and the host's report of
// failures.
#include "nlex/nlex_host.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkgbuild/pkgbuild.h"

namespace {

// The sample package's sources, found from this file's place in the tree.
const std::filesystem::path kSampleManifest =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";

struct HostRun {
    int status;
    std::string out;
    std::string err;
};

std::string contents(std::FILE *f) {
    std::string s;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

HostRun runHost(std::vector<std::string> args, const std::string &input = "") {
    std::vector<const char *> argv = {"nlex"};
    for (const std::string &a : args) argv.push_back(a.c_str());
    std::FILE *in = std::tmpfile();
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    const int status = nlexhost::run(static_cast<int>(argv.size()), argv.data(), in, out, err);
    std::fclose(in);
    return HostRun{status, contents(out), contents(err)};
}

class NlexHost : public ::testing::Test {
protected:
    void SetUp() override {
        package = std::filesystem::temp_directory_path() /
                  (std::string("nlex-sample-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string error;
        ASSERT_TRUE(pkgbuild::buildPackageFile(kSampleManifest.string(), package.string(), &error)) << error;
    }
    void TearDown() override { std::filesystem::remove(package); }
    std::filesystem::path package;
};

TEST_F(NlexHost, TranscribesASentenceOfTheSamplePackage) {
    const HostRun r = runHost({package.string(), "This", "is", "a", "test."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("orthography:", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(NlexHost, ReadsLinesFromStandardInput) {
    const HostRun r = runHost({package.string(), "-s", "domaincategory=spell"}, "one\n\ntwo\r\nthree");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "orthography: \northography: \northography: \n");
}

TEST_F(NlexHost, FailuresReportTheLogAndTheCode) {
    // A refused request: the call's code, exit status 1.
    HostRun r = runHost({package.string(), "-s", "numberoutputtranscriptions=0", "text"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nlex_Process failed with 0x8C102007"), std::string::npos) << r.err;
    // A package without a pipeline: the library's report with id, text and
    // pairs, then the code.
    std::vector<pkgbuild::PackageEntry> none = {{"other", {'x'}}};
    const std::vector<uint8_t> bytes = pkgbuild::writePackage(none);
    std::FILE *f = std::fopen(package.string().c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    r = runHost({package.string(), "text"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error 275 (severity 2): Cannot load a data component"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nlex_Open failed with 0x8C102003"), std::string::npos) << r.err;
}

TEST_F(NlexHost, CommandLineFaults) {
    EXPECT_EQ(runHost({}).status, 2);
    EXPECT_EQ(runHost({package.string(), "-s", "novalue"}).status, 2);
    const HostRun r = runHost({"/nonexistent/package.qobe", "text"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open the package"), std::string::npos);
}

}  // namespace
