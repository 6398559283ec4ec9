// "ttt/re" seen from the reference host: the sample language with "ttt/re"
// in its pipeline and a rule set of its own (a text entry the pipeline
// loads), a host rule set given with -r, and a binary set that the package
// builder compiled. The rewrite is read from the stage's trace at level 5
// and, on the sample's pipeline, in the orthography.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "nlex/nlex_host.h"
#include "tools/host_run.h"
#include "pkgbuild/pkgbuild.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSampleDir = fs::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";
const fs::path kAndRuleSet = fs::path(__FILE__).parent_path() / "and.rettt";

using nlex::test::HostRun;
using nlex::test::runHost;

void writeFile(const fs::path &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample's pipeline definition with "ttt/re" after "xcoder", loading
// the resource `uri` of the content type `type`.
std::string retttPipeline(const std::string &type, const std::string &uri) {
    std::string pipeline = readFile(kSampleDir / "pipeline.xml");
    const std::string xcoder = "<COMPONENT>xcoder</COMPONENT>";
    size_t at = pipeline.find(xcoder);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return pipeline;
    pipeline.insert(at + xcoder.size(), "<COMPONENT>ttt/re</COMPONENT>");
    const std::string resource = "<RESOURCE content-type=\"" + type + ";loader=broker\">" + uri + "</RESOURCE>";
    at = pipeline.find("<RESOURCES>");
    if (at != std::string::npos) {
        pipeline.insert(at + std::string("<RESOURCES>").size(), resource);
        return pipeline;
    }
    at = pipeline.find("</HEADER>");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return pipeline;
    pipeline.insert(at, "<RESOURCES>" + resource + "</RESOURCES>");
    return pipeline;
}

class RetttHost : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              (std::string("nlex-rettt-") + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path build(const fs::path &manifest) {
        const fs::path package = dir / "package.qobe";
        std::string error;
        EXPECT_TRUE(pkgbuild::buildPackageFile(manifest.string(), package.string(), &error)) << error;
        return package;
    }
    // The sample package with "ttt/re" and the rule set "rettt/and".
    fs::path samplePackage() {
        for (const fs::directory_entry &e : fs::directory_iterator(kSampleDir))
            fs::copy_file(e.path(), dir / e.path().filename());
        fs::copy_file(kAndRuleSet, dir / "and.rettt");
        writeFile(dir / "pipeline.xml", retttPipeline("application/x-lexiphone-rettt+text", "rettt/and"));
        writeFile(dir / "manifest", readFile(dir / "manifest") + "entry rettt/and and.rettt\n");
        return build(dir / "manifest");
    }
    fs::path dir;
};

constexpr char kTrace[] = "[5] RETTT: rettt_Process: '";

TEST_F(RetttHost, ThePackagesRuleSetWritesAmpersandsAsAnd) {
    const fs::path package = samplePackage();
    HostRun r = runHost({"-v", "5", package.string(), "Tom & Jerry"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(kTrace) + "Tom and Jerry'\n"), std::string::npos) << r.err;
    r = runHost({package.string(), "Tom & Jerry"});
    EXPECT_EQ(r.status, 0);
    // The names by the tree, "and" with its two readings.
    EXPECT_EQ(r.out, "orthography: Tom and Jerry\n1 cost 0: #tQm#and_dZ3:ri:#\n2 cost 1: #tQm#{nd_dZ3:ri:#\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(RetttHost, AHostRuleSetIsAppliedBeforeThePackagesOwn) {
    const fs::path package = samplePackage();
    writeFile(dir / "host.rettt", "[header]\nlanguage = smp\n[data]\n/Jerry/ --> Spike\n/ and / --> \" plus \"\n");
    HostRun r = runHost({"-r", "application/x-lexiphone-rettt+text", (dir / "host.rettt").string(), "-v", "5",
                         package.string(), "Tom & Jerry"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Loaded last, the host's set runs first, before "&" became " and ".
    EXPECT_NE(r.err.find(std::string(kTrace) + "Tom and Spike'\n"), std::string::npos) << r.err;
    writeFile(dir / "bad.rettt", "[header]\nlanguage = english\n[data]\n");
    r = runHost({"-r", "application/x-lexiphone-rettt+text", (dir / "bad.rettt").string(), package.string(), "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error 11022"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nlex_ResourceLoad failed with 0x88602007"), std::string::npos) << r.err;
}

TEST_F(RetttHost, ThePackageBuilderCompilesBinaryRuleSets) {
    for (const char *name : {"fecfg.tsv", "phonmap_mia.tsv", "phonmap_ipa.tsv", "depes_smp.txt", "pp_smp.txt"})
        fs::copy_file(kSampleDir / name, dir / name);
    // A pipeline without the database stages: the rewrite shows in the trace.
    writeFile(dir / "pipeline.xml",
              "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><BROKERSTRING>sample</BROKERSTRING><COMPONENTS>"
              "<COMPONENT>xcoder</COMPONENT><COMPONENT>ttt/re</COMPONENT><COMPONENT>pp/text</COMPONENT>"
              "<COMPONENT>xcoder/mrksync</COMPONENT></COMPONENTS><PARAMETERS><langcode>smp</langcode>"
              "<fecfg>main</fecfg><voice>mia</voice></PARAMETERS><OBJECTS><FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP>"
              "</OBJECTS><RESOURCES><RESOURCE content-type=\"application/x-lexiphone-rettt+bin;loader=broker\">"
              "rettt/bin</RESOURCE></RESOURCES></HEADER></TALVORIN>");
    writeFile(dir / "rules.txt", "[header]\nlanguage = smp\n[data]\n/(\\d+)%/ --> \"$1 percent\"\n");
    writeFile(dir / "manifest",
              "entry pipeline pipeline.xml\nrettt rettt/bin rules.txt\nseparator 09\nsysdct sysdct/smp/main "
              "fecfg=fecfg.tsv\nphmp phonmap/smp/mia phonmap_mia.tsv\nphmp phonmap_ipa/smp phonmap_ipa.tsv\n"
              "depes depes/smp/main depes_smp.txt\nppdata pp/smp pp_smp.txt\n");
    const fs::path package = build(dir / "manifest");
    const HostRun r = runHost({"-v", "5", package.string(), "5% off"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(kTrace) + "5 percent off'\n"), std::string::npos) << r.err;
    // A set the compiler refuses names its file and line.
    writeFile(dir / "rules.txt", "[header]\nlanguage = smp\n[data]\n/a/ -> b\n");
    std::string error;
    EXPECT_FALSE(pkgbuild::buildPackageFile((dir / "manifest").string(), (dir / "out.qobe").string(), &error));
    EXPECT_NE(error.find("rules.txt: line 4"), std::string::npos) << error;
}

}  // namespace
