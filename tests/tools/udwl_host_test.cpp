// User dictionaries seen from the reference host: the sample package's two
// dictionaries (a replacement and a transcription, loaded by the pipeline
// through the stream broker) and a compressed dictionary the host loads
// with -r. The sample pipeline has no stage yet that builds the
// orthography, so the stage's level-5 traces show what it did.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pkgbuild/pkgbuild.h"
#include "tools/host_run.h"
#include "udict/udict.h"

namespace {

namespace fs = std::filesystem;

// Builds the sample package, runs the reference host on it as a user would, and reads the
// user-dictionary stage's trace from the host's error output. The fixture makes a fresh package in
// a temporary directory for each test, starting from the manifest in this directory, which is
// found by climbing from the source file's own path. The tests then call runHost, with or without
// an additional dictionary, and compare the exit status and trace lines.
const fs::path kSampleDir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";

using nlex::test::HostRun;
using nlex::test::runHost;

class UdwlHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              (std::string("nlex-udwl-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        std::string error;
        package = dir / "sample.qobe";
        ASSERT_TRUE(pkgbuild::buildPackageFile((kSampleDir / "manifest").string(), package.string(), &error))
            << error;
    }
    void TearDown() override { fs::remove_all(dir); }
    // The added newline ties the match to the end of a line, so a longer line that merely begins
    // with the expected text does not count.
    static bool has(const HostRun &r, const std::string &line) { return r.err.find(line + "\n") != std::string::npos; }
    fs::path dir;
    fs::path package;
};

TEST_F(UdwlHost, TheSamplesDictionariesRewriteTheElement) {
    // The input has 12 characters and Cur counts two units for each, hence 24. "h@loU" is as long
    // as "Hello", but "planet." is one longer than "world.", so Cur ends at 26 while Ref stays 12.
    HostRun r = runHost({"-v", "5", package.string(), "Hello world."});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : {"[5] FE_UDWL: Markers IN", "[5] FE_UDWL: Marker [type=SYNC] Ref (0,12) Cur(0,24)",
                             "[5] FE_UDWL: lookup = \"Hello\"", "[5] FE_UDWL: return string = \"h@loU\"",
                             "[5] FE_UDWL: lookup = \"world.\"", "[5] FE_UDWL: return string = \"planet.\"",
                             "[5] FE_UDWL: New Markers OUT", "[5] FE_UDWL: Marker [type=SYNC] Ref (0,12) Cur(0,26)",
                             "[5] FE_UDWL: Marker [type=   34] Ref (0,0) Cur(0,0)"})
        EXPECT_TRUE(has(r, line)) << line << "\n" << r.err;
}

TEST_F(UdwlHost, AHostDictionaryAnswersBeforeThePackagesOwn) {
    const fs::path source = dir / "host.txt";
    {
        std::FILE *f = std::fopen(source.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("smp\nworld\t4\tglobe\n", f);
        // Closing flushes the buffered text, so compileFile finds the whole source on disk.
        std::fclose(f);
    }
    udict::Report report;
    std::string error;
    ASSERT_TRUE(udict::compileFile(source.string(), (dir / "host.cdct").string(), {}, &report, &error)) << error;
    HostRun r = runHost({"-r", "application/cdct-bin-dictionary", (dir / "host.cdct").string(), "-v", "5",
                         package.string(), "Hello world."});
    EXPECT_EQ(r.status, 0) << r.err;
    // "world" is in both dictionaries and the host's "globe" wins over the package's "planet". The
    // host's has no entry for "Hello", so that word still gets the package's answer.
    EXPECT_TRUE(has(r, "[5] FE_UDWL: return string = \"globe.\"")) << r.err;
    EXPECT_TRUE(has(r, "[5] FE_UDWL: return string = \"h@loU\"")) << r.err;
    // Here the uncompiled text source is given under the binary content type. The load must fail
    // and end the host with status 1.
    r = runHost({"-r", "application/cdct-bin-dictionary", source.string(), package.string(), "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nlex_ResourceLoad failed with 0x8500"), std::string::npos) << r.err;
}

}  // namespace
