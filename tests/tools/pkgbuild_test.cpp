// The package builder: tables, manifests and their faults, and a package
// that an engine opens and reads its configuration from.
#include "pkgbuild/pkgbuild.h"
#include "tools/pkgbuild_fixture.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/broker_fixture.h"
#include "runtime/result.h"
#include "support/mem_stream.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(PkgBuildTable, LinesBecomePairs) {
    Pairs pairs;
    std::string error;
    ASSERT_TRUE(pkgbuild::parseTable("# comment\n\nk\tv\nkey two\tva\\tl\\x12ue\r\nk\t\n", &pairs, &error)) << error;
    EXPECT_EQ(pairs, (Pairs{{"k", "v"}, {"key two", "va\tl\x12ue"}, {"k", ""}}));
}

TEST(PkgBuildTable, FaultsNameTheLine) {
    for (const char *text : {"a\tb\nno tab\n", "a\tb\n\tvalue\n", "a\tb\nk\tbad \\q\n", "a\tb\nk\t\\x4\n"}) {
        Pairs pairs;
        std::string error;
        EXPECT_FALSE(pkgbuild::parseTable(text, &pairs, &error)) << text;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

TEST(PkgBuildTable, KeysInTheHexadecimalUtf16Form) {
    struct Case {
        const char *key;
        const char *hex;  // null: refused
    };
    const Case cases[] = {{"Dr.", "00440072002e"},        {"\xC3\xA9", "00e9"}, {"\xEF\xBC\xA4", "ff24"},
                          {"", ""},                        {"\xC3", nullptr},   {"\xC0\x80", nullptr},
                          {"\xED\xA0\x80", nullptr},     {"\xF0\x9F\x98\x80", nullptr}};
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(pkgbuild::utf16HexKey(c.key, &out), c.hex != nullptr) << c.key;
        if (c.hex != nullptr) {
            EXPECT_EQ(out, c.hex) << c.key;
        }
    }
}

TEST(PkgBuildPackage, LayoutOfTheEntries) {
    const std::vector<uint8_t> bytes = pkgbuild::writePackage({{"ab", {'x', 'y', 'z'}}});
    const std::vector<uint8_t> expected = {
        'Q', 'O', 'B', 'E', 5, 2, 1,  // magic and version
        1, 0, 0, 0,                   // one entry
        2, 0, 'a', 'b',               // its name
        3, 0, 0, 0, 'x', 'y', 'z',    // its data
        0, 0, 0, 0, 0, 0, 0, 0, 0,    // the closing region record
    };
    EXPECT_EQ(bytes, expected);
}

using PkgBuildManifest = test::PkgBuildTest;

TEST_F(PkgBuildManifest, EntriesFromFilesAndTables) {
    file("manifest", "# sample\nentry Pipe/Line p.xml\n\nseparator 09\nsysdct sysdct/x/Main fecfg=f.tsv word=w.tsv\n");
    file("p.xml", "<doc/>");
    file("f.tsv", "punc\t.,\n");
    file("w.tsv", "a\tone\na\ttwo\n");
    std::vector<pkgbuild::PackageEntry> entries;
    ASSERT_TRUE(build(&entries)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "pipe_line");
    EXPECT_EQ(std::string(entries[0].data.begin(), entries[0].data.end()), "<doc/>");
    EXPECT_EQ(entries[1].name, "sysdct_x_main");
    EXPECT_FALSE(entries[1].data.empty());
}

// A source not beside the manifest comes from the first search directory
// that has it; one beside the manifest wins; one in none is reported
// beside the manifest.
TEST_F(PkgBuildManifest, SourcesMissingBesideTheManifestComeFromSearchDirectories) {
    std::filesystem::create_directories(dir / "gen1");
    std::filesystem::create_directories(dir / "gen2");
    file("gen1/a.bin", "first");
    file("gen2/a.bin", "second");
    file("gen2/b.bin", "only");
    file("c.bin", "beside");
    file("gen1/c.bin", "generated");
    file("manifest", "entry a a.bin\nentry b b.bin\nentry c c.bin\n");
    std::vector<pkgbuild::PackageEntry> entries;
    const std::vector<std::string> search = {(dir / "gen1").string(), (dir / "gen2").string()};
    ASSERT_TRUE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error, search)) << error;
    std::vector<std::string> data;
    for (const auto &e : entries) data.emplace_back(e.data.begin(), e.data.end());
    EXPECT_EQ(data, (std::vector<std::string>{"first", "only", "beside"}));
    entries.clear();
    EXPECT_FALSE(build(&entries)) << "without the directories a.bin is missing";
    EXPECT_NE(error.find("cannot read " + (dir / "a.bin").string()), std::string::npos) << error;
    // The executable takes them as -I.
    const std::string command = std::string(NLEX_PKGBUILD_PATH) + " -I " + search[0] + " -I " + search[1] + " " +
                                (dir / "manifest").string() + " " + (dir / "out.qobe").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST_F(PkgBuildManifest, FaultsNameTheFileAndLine) {
    struct Case {
        const char *manifest;
        const char *message;
    } cases[] = {
        {"entry a\n", "manifest:1:"},
        {"\nentry a missing.bin\n", "manifest:2: cannot read"},
        {"bogus a b\n", "unknown instruction"},
        {"separator 9\n", "two hexadecimal digits"},
        {"sysdct a fecfg\n", "expected DICT=FILE"},
        {"sysdct a fecfg=bad.tsv\n", "bad.tsv: line 1"},
        {"sysdct a fecfg=dup.tsv\n", "manifest:1:"},  // the compiler refuses an empty value
        // The library refuses a package with an empty entry.
        {"entry a one.bin\n\nentry b empty.bin\n", "manifest:3: the entry \"b\" is empty"},
        // Names stored alike: the library would only ever find the first.
        {"entry a one.bin\n# x\nentry A one.bin\n", "manifest:3: duplicate entry name \"a\" (first on line 1)"},
        {"entry a/b one.bin\nentry a_b one.bin\n", "manifest:2: duplicate entry name \"a_b\""},
        {"entry \xc9t\xe9 one.bin\nentry \xe9T\xc9 one.bin\n", "manifest:2: duplicate entry name \"\xe9t\xe9\""},
        {"sysdct x/y fecfg=f.tsv\nentry X_Y one.bin\n", "manifest:2: duplicate entry name \"x_y\""},
    };
    file("bad.tsv", "no tab\n");
    file("dup.tsv", "k\t\n");
    file("one.bin", "1");
    file("empty.bin", "");
    file("f.tsv", "punc\t.\n");
    for (const Case &c : cases) {
        file("manifest", c.manifest);
        std::vector<pkgbuild::PackageEntry> entries;
        EXPECT_FALSE(build(&entries)) << c.manifest;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A name fills the package's 16-bit length field at most: the longest is
// written and read back whole, one byte more is refused.
TEST_F(PkgBuildManifest, NameLengthFitsItsField) {
    file("one.bin", "1");
    const std::string longest(0xFFFF, 'n');
    file("manifest", "entry " + longest + " one.bin\n");
    std::vector<pkgbuild::PackageEntry> entries;
    ASSERT_TRUE(build(&entries)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, longest);
    const std::vector<uint8_t> bytes = pkgbuild::writePackage(entries);
    ASSERT_GT(bytes.size(), 13u);
    EXPECT_EQ(bytes[11] | bytes[12] << 8, 0xFFFF);  // the name length field

    file("manifest", "\nentry " + longest + "n one.bin\n");
    entries.clear();
    EXPECT_FALSE(build(&entries));
    EXPECT_NE(error.find("manifest:2: the entry \"nnn"), std::string::npos) << error.substr(0, 200);
    EXPECT_NE(error.find("is too large for the package"), std::string::npos) << error.substr(0, 200);
}

// Stored names are lower-cased over the whole 8-bit range exactly as the
// library lower-cases a requested name, so the library finds an entry under
// the manifest's own spelling, Latin-1 capitals included.
class PkgBuildLookup : public test::BrokerTest {};

TEST_F(PkgBuildLookup, TheLibraryFindsAnEntryNamedWithLatin1Capitals) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("pkgbuild-lookup-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "d.bin") << "data";
    // 0xC9 (E acute), 0xDE (thorn), 0x8A (S caron), 0x9F (Y diaeresis).
    const std::string name = "Dt/\xc9T\xc9\xde\x8a\x9f";
    std::ofstream(dir / "manifest") << "entry " << name << " d.bin\n";
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    const bool built = pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(built) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "dt_\xe9t\xe9\xfe\x9a\xff");

    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(pkgbuild::writePackage(entries), &pPkg), kOk);
    for (const char *request : {name.c_str(), "dt/\xe9t\xe9\xfe\x9a\xff", "DT_\xc9T\xc9\xde\x8a\xff"}) {
        PackageEntry *pEntry = nullptr;
        EXPECT_EQ(brk_DataOpen(pPkg, request, kDataOpenQuiet, &pEntry), kOk) << request;
        EXPECT_EQ(pEntry, &pPkg->pEntries[0]);
    }
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

// The executable: a package and exit status 0, or the message on the error
// stream and a non-zero exit status.
TEST_F(PkgBuildManifest, ExecutableExitStatus) {
    file("one.bin", "1");
    file("empty.bin", "");
    struct Case {
        const char *manifest;  // null: no operands
        int status;
        const char *message;
    } cases[] = {
        {"entry a one.bin\n", 0, ""},
        {nullptr, 2, "usage: "},
        {"entry a one.bin\nentry b empty.bin\n", 1, "manifest:2: the entry \"b\" is empty"},
        {"entry a one.bin\nentry A one.bin\n", 1, "manifest:2: duplicate entry name \"a\""},
    };
    const std::filesystem::path package = dir / "out.qobe";
    for (const Case &c : cases) {
        std::filesystem::remove(package);
        std::string command = NLEX_PKGBUILD_PATH;
        if (c.manifest != nullptr) {
            file("manifest", c.manifest);
            command += " " + (dir / "manifest").string() + " " + package.string();
        }
        command += " 2>" + (dir / "stderr").string();
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << command;
        EXPECT_EQ(WEXITSTATUS(raw), c.status) << command;
        std::ifstream errFile(dir / "stderr");
        const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.status == 0) {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(std::filesystem::exists(package));
        }
    }
}

// A package of the builder opens an engine that reads its configuration
// (several values of one key included) through the lexicon service.
class PkgBuildEngine : public test::HostTest {};

TEST_F(PkgBuildEngine, EnginePublishesTheConfiguration) {
    const char *pipeline =
        "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><BROKERSTRING>p</BROKERSTRING>"
        "<COMPONENTS><COMPONENT>xcoder</COMPONENT></COMPONENTS>"
        "<PARAMETERS><langcode>smp</langcode><fecfg>main</fecfg></PARAMETERS>"
        "<OBJECTS><FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP></OBJECTS></HEADER></TALVORIN>";
    std::string error;
    const auto dir = std::filesystem::temp_directory_path() / "pkgbuild-engine-test";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "p.xml") << pipeline;
    std::ofstream(dir / "f.tsv") << "punc\t.,\nesctn\tnormal|spell\tmore\nesclang\tnormal\nesclang\tlatin\n";
    std::ofstream(dir / "manifest") << "entry pipeline p.xml\nseparator 09\nsysdct sysdct/smp/main fecfg=f.tsv\n";
    std::vector<pkgbuild::PackageEntry> entries;
    ASSERT_TRUE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error)) << error;
    std::filesystem::remove_all(dir);

    InstallInfo info = install();
    HandlePair hInst{};
    ASSERT_EQ(nlex_Initialize(&info, &hInst), kOk);
    test::MemStream stream(pkgbuild::writePackage(entries));
    HandlePair hEngine{};
    ASSERT_EQ(nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream.iface(), stream.handle(), &hEngine),
              kOk);
    ParamRecord recs[2] = {};
    strcpy(recs[0].name, "supporteddomaincategories");
    strcpy(recs[1].name, "supportedforeignlanguages");
    EXPECT_EQ(nlex_GetParamList(hEngine.pObj, hEngine.tag, recs, 2), kOk);
    EXPECT_STREQ(recs[0].value, "normal spell");  // the first field, '|' as blanks
    EXPECT_STREQ(recs[1].value, "normal");        // two values: the default
    EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kOk);
}

}  // namespace
}  // namespace nlex
