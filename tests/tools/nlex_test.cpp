// The reference host `nlex` end to end: the sample language package built
// from data/sample, a sentence through it, and the host's report of
// failures.
#include "nlex/nlex_host.h"
#include "tools/host_run.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkgbuild/pkgbuild.h"
#include "support/package_writer.h"

namespace {

// The sample package's sources, found from this file's place in the tree.
const std::filesystem::path kSampleManifest =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";

using nlex::test::HostRun;
using nlex::test::runHost;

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

// The sample package with a pipeline that ends at the preprocessor and the
// marker mapper: without the stages that work on the linguistic database
// (whose one sentence per request is refused a second), one request may be
// cut into several elements.
std::string withoutDatabaseStages(const std::filesystem::path &out) {
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    EXPECT_TRUE(pkgbuild::buildEntries(kSampleManifest.string(), &entries, &error)) << error;
    for (pkgbuild::PackageEntry &e : entries) {
        if (e.name != "pipeline") continue;
        std::string xml(e.data.begin(), e.data.end());
        for (size_t at; (at = xml.find("<COMPONENT>fe/")) != std::string::npos;) {
            const size_t end = xml.find("</COMPONENT>", at);
            xml.erase(at, end + std::strlen("</COMPONENT>") - at);
        }
        e.data.assign(xml.begin(), xml.end());
    }
    const std::vector<uint8_t> bytes = pkgbuild::writePackage(entries);
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return out.string();
}

TEST_F(NlexHost, ThePreprocessorCutsTwoSentencesAndMarksTheirWords) {
    const std::filesystem::path cut = package.string() + "-pp";
    const HostRun r = runHost({withoutDatabaseStages(cut), "-v", "5", "Hello there. Dr. Smith is here."});
    std::filesystem::remove(cut);
    EXPECT_EQ(r.status, 0) << r.err;
    // "Dr." is a non-final abbreviation of the sample: no sentence end.
    EXPECT_NE(r.err.find("[SEQ] Element tag=1020 len=12 text=\"Hello there.\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[SEQ] Element tag=1020 len=18 text=\"Dr. Smith is here.\""), std::string::npos) << r.err;
    // "Smith" is the fifth unit of the second element, input byte 34.
    EXPECT_NE(r.err.find("[SEQ] Markers [type=    1 MARKER_WORD]  Ref (34,10) Cur(32,10)"), std::string::npos)
        << r.err;
}

TEST_F(NlexHost, TranscribesASentenceOfTheSamplePackage) {
    const HostRun r = runHost({package.string(), "This is a test."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("orthography:", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

// The sample's word and sentence stages: the homograph "lead" by its
// context, the part-of-speech choice, the phrasing rule's pause before "and"
// and "but", the sentence rule across a word boundary ("sun pipe") and the
// output orthography's respelling and join.
TEST_F(NlexHost, TheSampleReadsHomographsPausesAndSentenceRules) {
    struct Case {
        const char *text;
        const char *orthography;
        const char *first;
    } cases[] = {
        {"the lead pipe and the record.", "the lead pipe and the record.", "#D@_lEd_paIp#and_D@_rekO:d#"},
        {"lead the cat.", "lead the cat.", "#li:d_D@_kat#"},
        {"the cat but the sun.", "the cat but the sun.", "#D@_kat#bVt_D@_sVn#"},
        {"the sun pipe.", "the sun pipe.", "#D@_sVm_paIp#"},
        {"I read the colour.", "I read the color.", "#aI_ri:d_D@_kVl@#"},
        {"I walk to day.", "I walk to-day.", "#aI_wO:k_tu:-deI#"},
    };
    for (const Case &c : cases) {
        const HostRun r = runHost({package.string(), c.text});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind(std::string("orthography: ") + c.orthography + "\n1 cost 0: " + c.first + "\n", 0), 0u)
            << c.text << "\n" << r.out;
    }
}

// Each text argument is a request of its own, as each input line is.
TEST_F(NlexHost, EachTextArgumentIsOneRequest) {
    const HostRun r = runHost({package.string(), "-v", "5", "One.", "Two."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "orthography: One.\n1 cost 0: #wVn#\northography: Two.\n1 cost 0: #tu:#\n");
    EXPECT_NE(r.err.find("[SEQ] Element tag=1020 len=4 text=\"One.\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[SEQ] Element tag=1020 len=4 text=\"Two.\""), std::string::npos) << r.err;
}

TEST_F(NlexHost, ReadsLinesFromStandardInput) {
    const HostRun r = runHost({package.string(), "-s", "domaincategory=spell"}, "one\n\ntwo\r\nthree");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "orthography: one\n1 cost 0: #wVn#\northography: two\n1 cost 0: #tu:#\northography: three\n"
              "1 cost 0: #Tri:#\n");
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

// Command lines and what they give: the exit status, and a fragment that
// standard output and the error stream each hold (null: that stream stays
// empty). "PKG" stands for the sample package. Standard input always holds a
// line, so a run that reads it prints an orthography.
TEST_F(NlexHost, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out;
        const char *err;
    } cases[] = {
        {{}, 2, nullptr, "nlex: missing the PACKAGE operand\nusage: nlex PACKAGE"},
        {{"-h"}, 0, "usage: nlex PACKAGE", nullptr},
        {{"--help"}, 0, "  -v LEVEL ", nullptr},
        {{"PKG", "text", "-h"}, 0, "usage: nlex", nullptr},
        {{"PKG", "-x", "text"}, 2, nullptr, "nlex: unknown option \"-x\"\nusage: nlex"},
        {{"PKG", "-"}, 2, nullptr, "unknown option \"-\""},
        {{"PKG", "--verbose"}, 2, nullptr, "unknown option \"--verbose\""},
        {{"-s", "domaincategory=spell"}, 2, nullptr, "missing the PACKAGE operand"},
        {{"PKG", "-s"}, 2, nullptr, "the option -s needs an argument\nusage: "},
        {{"PKG", "-r", "text/plain"}, 2, nullptr, "the option -r needs two arguments"},
        {{"PKG", "-v"}, 2, nullptr, "the option -v needs an argument"},
        {{"PKG", "-v", "3x", "text"}, 2, nullptr, "expected LEVEL as a decimal number, got \"3x\""},
        {{"PKG", "-v", "", "text"}, 2, nullptr, "expected LEVEL"},
        {{"PKG", "-v", "-1", "text"}, 2, nullptr, "expected LEVEL"},
        {{"PKG", "-v", "+2", "text"}, 2, nullptr, "expected LEVEL"},
        {{"PKG", "-v", " 2", "text"}, 2, nullptr, "expected LEVEL"},
        {{"PKG", "-v", "4294967296", "text"}, 2, nullptr, "expected LEVEL"},
        {{"PKG", "-v", "2", "text"}, 0, "orthography: text\n", "[2] CompStats: "},
        {{"PKG", "-v", "0002", "text"}, 0, "orthography: text\n", "[2] CompStats: "},
        {{"PKG", "-v", "1", "text"}, 0, "orthography: text\n", nullptr},
        // Options anywhere before "--"; after it every argument is text.
        {{"-s", "domaincategory=spell", "PKG", "text"}, 0, "orthography: text\n", nullptr},
        {{"PKG", "--", "-5", "-h"}, 0, "orthography: -five\n", nullptr},
        {{"--", "-h"}, 1, nullptr, "cannot open the package -h"},
        // An empty text is an empty request (which the library refuses),
        // never a reason to read standard input.
        {{"PKG", ""}, 1, nullptr, "nlex_Process failed with 0x8C102007 (invalid argument)"},
        {{"PKG"}, 0, "orthography: a line\n", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        std::string line;
        for (std::string &a : args) {
            line += " '" + a + "'";
            if (a == "PKG") a = package.string();
        }
        const HostRun r = runHost(args, "a line\n");
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        if (c.out == nullptr) {
            EXPECT_EQ(r.out, "") << line;
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << line << "\n" << r.out;
        }
        if (c.err == nullptr) {
            EXPECT_EQ(r.err, "") << line;
        } else {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << line << "\n" << r.err;
        }
    }
}

// A failed open names the code's condition and what it most likely means; a
// package refused as it is read comes with no report of the library, so the
// hint alone tells what is wrong with the file.
TEST_F(NlexHost, FailedOpenNamesTheConditionWithAHint) {
    using nlex::test::PackageWriter;
    std::ifstream sample(package, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    sample.close();
    const char *kCut = "may be cut short or empty, have the wrong magic or a version above 5.2.1";
    auto bytes = [](const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); };
    struct Case {
        std::string package;
        const char *code;
        const char *hint;
    } cases[] = {
        {"", "nlex_Open failed with 0x8C102004 (bad data)", kCut},
        {good.substr(0, good.size() / 2), "0x8C102004 (bad data)", kCut},
        {bytes(PackageWriter().magic("QOBF").entry("a", "x").bytes()), "(bad data)", kCut},
        {bytes(PackageWriter().version(5, 3, 0).entry("a", "x").bytes()), "(bad data)", kCut},
        {bytes(PackageWriter().entry("a", "").bytes()), "(bad data)", kCut},
        {bytes(PackageWriter().entry("other", "x").bytes()), "0x8C102003 (end of data)",
         "lacks an entry the engine needs"},
        {bytes(PackageWriter().entry("pipeline", "<bad").bytes()), "(bad data)",
         "holds data the engine cannot read (see the reports above)"},
    };
    for (const Case &c : cases) {
        std::ofstream(package, std::ios::binary | std::ios::trunc) << c.package;
        const HostRun r = runHost({package.string(), "text"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nlex: " + package.string() + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
        // Only a package refused as it is read points at the file's form.
        EXPECT_EQ(r.err.find(kCut) != std::string::npos, c.hint == kCut) << r.err;
    }
}

}  // namespace

namespace {

// The sample package built from a copy of its sources whose manifest line
// for the rule-engine grammar is replaced (an empty replacement drops it).
class NlexSampleGrammar : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              (std::string("nlex-grammar-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::copy(kSampleManifest.parent_path(), dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string build(const std::string &grammarLine) {
        std::ifstream in(dir / "manifest");
        std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line = "depes depes/smp/main depes_smp.txt";
        const size_t at = manifest.find(line);
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) manifest.replace(at, line.size(), grammarLine);
        std::ofstream(dir / "manifest", std::ios::trunc) << manifest;
        const std::string package = (dir / "out.qobe").string();
        std::string error;
        EXPECT_TRUE(pkgbuild::buildPackageFile((dir / "manifest").string(), package, &error)) << error;
        return package;
    }
    std::filesystem::path dir;
};

TEST_F(NlexSampleGrammar, TheRuleEngineOpensAndClosesWithTheEngine) {
    const HostRun r = runHost({build("depes depes/smp/main depes_smp.txt"), "-v", "4", "text"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *line : {"FE_DEPES: Entering fe_depes_ObjOpen", "FE_DEPES: Leaving fe_depes_ObjOpen",
                             "FE_DEPES: Entering fe_depes_ObjClose", "FE_DEPES: Leaving fe_depes_ObjClose"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

TEST_F(NlexSampleGrammar, DamagedOrMissingGrammarFailsTheOpen) {
    const struct {
        const char *line;
        const char *message;
    } cases[] = {
        {"entry depes/smp/main depes_smp.txt", "error 42006 (severity 2): Front end depes engine: Wrong header"},
        {"", "error 42002 (severity 2): Front end depes engine: Missing depes data file"},
    };
    for (const auto &c : cases) {
        SetUp();
        const HostRun r = runHost({build(c.line), "text"});
        EXPECT_EQ(r.status, 1) << c.line;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nlex_Open failed with 0x89702"), std::string::npos) << r.err;
    }
}

}  // namespace
