// The phoneme-map writer and the package builder's "phmp" instruction, and
// the sample package: an engine opens "PHONMAP" from it and converts between
// its alphabets.
#include "phmpw/phmpw.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "phonmap/phonmap.h"
#include "phonmap/phonmap_fixture.h"
#include "pkgbuild/pkgbuild.h"
#include "runtime/objc.h"
#include "support/instance_fixture.h"
#include "support/mem_stream.h"

namespace nlex::test {
namespace {

// Takes a phoneme map through its stages: source text becomes tables with parseSource, tables
// become bytes with writeFile, and a manifest line runs both through buildEntries. The last test
// opens an engine on the sample package and converts symbols through its "PHONMAP" object. The
// parser and writer tests work in memory, the manifest test writes a temporary folder, and the
// engine test reads data/sample from the source tree at run time.
TEST(PhmpwSource, LinesBecomeTablesInTheOrderMet) {
    phmpw::PhonemeMapFile file;
    std::string error;
    ASSERT_TRUE(phmpw::parseSource("# c\n\nVOIC\ta\tA\nIPA\tɑ\ta\r\nVOIC\tb\tB|50:50\nSAPI\taa \ta\n", &file, &error))
        << error;
    // Four data lines give three tables: the second VOIC line joins the first one's table although
    // an IPA line stands between them.
    ASSERT_EQ(file.tables.size(), 3u);
    EXPECT_EQ(file.tables[0].id, "VOIC");
    EXPECT_EQ(file.tables[0].entries, (Pairs{{"a", "A"}, {"b", "B|50:50"}}));
    // A table id is four characters long, so the source's "IPA" is padded with a blank.
    EXPECT_EQ(file.tables[1].id, "IPA ");
    EXPECT_EQ(file.tables[1].entries, (Pairs{{"ɑ", "a"}}));
    // Only tabs separate fields, so the blank that ends the SAPI key is part of it and must
    // survive parsing.
    EXPECT_EQ(file.tables[2].entries, (Pairs{{"aa ", "a"}}));
}

TEST(PhmpwSource, FaultsNameTheLine) {
    for (const char *text : {"LANG\ta\tb\nLANG\tno second tab\n", "LANG\ta\tb\nXXXX\ta\tb\n", "LANG\ta\tb\nLANG\n"}) {
        phmpw::PhonemeMapFile file;
        std::string error;
        EXPECT_FALSE(phmpw::parseSource(text, &file, &error)) << text;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
}

TEST(PhmpwWrite, RefusesWhatNoMapCanHold) {
    // These tables skip parseSource, so the writer itself has to refuse them. For the surrogate,
    // the bytes ED A0 80 would decode to 0xD000 + 0x800 = 0xD800, which UTF-8 does not allow.
    const std::vector<phmpw::MapTable> bad[] = {
        {{"LANG", {{"a", "A"}, {"a", "B"}}}},  // a key twice
        {{"VOIC", {{"", "A"}}}},               // an empty key
        {{"IPA ", {{"\xC3", "a"}}}},           // cut UTF-8
        {{"IPA ", {{"\xC0\x80", "a"}}}},       // overlong
        {{"SAPI", {{"\xED\xA0\x80", "a"}}}},   // a surrogate
        {{"LANX", {{"a", "A"}}}},
    };
    for (const auto &tables : bad) {
        phmpw::PhonemeMapFile file;
        file.tables = tables;
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(phmpw::writeFile(file, &bytes, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(PhmpwWrite, VersionBlockComesFirst) {
    phmpw::PhonemeMapFile file;
    file.tables = {{"LANG", {{"a", "A"}}}};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(phmpw::writeFile(file, &bytes, &error)) << error;
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.substr(0, 4), "RIFF");
    // Bytes 4 to 7 hold the RIFF size, so the form type starts at offset 8 and the first chunk at
    // 12.
    EXPECT_EQ(text.substr(8, 4), "PHMP");
    EXPECT_EQ(text.substr(12, 4), "LIST");
    EXPECT_NE(text.find("5.2.1"), std::string::npos);
    EXPECT_LT(text.find("5.2.1"), text.find("LANG"));
}

TEST(PhmpwPackage, ManifestInstruction) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("phmpw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // builder reads it.
    std::ofstream(dir / "manifest") << "phmp phonmap/Smp/mia maps.tsv\n";
    std::ofstream(dir / "maps.tsv") << "VOIC\ta\tA\n";
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "phonmap_smp_mia");
    EXPECT_EQ(std::string(entries[0].data.begin(), entries[0].data.begin() + 4), "RIFF");
    // The same key twice in one table makes the source faulty while the manifest stays valid. The
    // message must then name both the source file and the manifest line that asked for it.
    std::ofstream(dir / "maps.tsv") << "VOIC\ta\tA\nVOIC\ta\tB\n";
    EXPECT_FALSE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error));
    EXPECT_NE(error.find("maps.tsv"), std::string::npos) << error;
    EXPECT_NE(error.find("manifest:1"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

// The sample package as the build writes it, from data/sample.
class SamplePackageTest : public InstanceFixture {
protected:
    std::vector<uint8_t> samplePackage() {
        const auto manifest = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" /
                              "sample" / "manifest";
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        // A failed ASSERT returns without a value, which a function with a result cannot do, hence
        // EXPECT here.
        EXPECT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
        return pkgbuild::writePackage(entries);
    }
};

TEST_F(SamplePackageTest, EngineOpensPhonMapAndConverts) {
    MemStream stream(samplePackage());
    HandlePair hEngine{};
    ASSERT_EQ(nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream.iface(), stream.handle(), &hEngine),
              kOk);
    // The public handle is cast to the engine's own type to reach the object registry in its
    // context.
    ServiceContext *pCtx = static_cast<Engine *>(hEngine.pObj)->pContext;
    ObjcRecord *pRecord = nullptr;
    ASSERT_EQ(objc_GetObject(pCtx->pObjects, "PHONMAP", &pRecord), kOk);
    const PhonMapInterface *pMap = phonmap_AsInterface(pRecord->pInterface);
    const HandlePair h = pRecord->hObject;
    char engine[64];
    // The stress mark becomes "1", the blanks between symbols vanish, and "e+" turns into the two
    // letters "eI".
    EXPECT_EQ(pMap->pfKvPToKvTtsSequence(h.pObj, h.tag, kPhonMapLanguage, "'r e+ . d i:", 64, engine), kOk);
    EXPECT_STREQ(engine, "1reI.dI");
    // The voice table gives "R" where the language table kept "r". Since "e+" becomes two symbols,
    // its +10 is divided between them: 6 + 4 = 10.
    EXPECT_EQ(pMap->pfKvPToKvTtsSequence(h.pObj, h.tag, kPhonMapVoice, "r[+10] e+[+10]", 64, engine), kOk);
    EXPECT_STREQ(engine, "R[+10]e[+6]I[+4]");
    WChar kvp[64];
    // The two IPA characters "eɪ" are matched as one symbol, "e+", and the blank between the words
    // becomes "#".
    EXPECT_EQ(pMap->pfIpaToKvPSequence(h.pObj, h.tag, wide("ˈʃeɪ ðə").data(), 64, kvp), kOk);
    EXPECT_EQ(narrow(kvp), "'Se+#D@");
    EXPECT_EQ(pMap->pfSapi5ToKvPSequence(h.pObj, h.tag, wide("sh ey 1 aa ").data(), 64, kvp), kOk);
    EXPECT_EQ(narrow(kvp), "Se+'a:");
    const WChar *pIpa = nullptr;
    EXPECT_EQ(pMap->pfKvPToIpaSym(h.pObj, h.tag, wide("N").data(), &pIpa), kOk);
    EXPECT_EQ(narrow(pIpa), "ŋ");
    const char *pName = nullptr;
    EXPECT_EQ(pMap->pfKvTtsToKvPSym(h.pObj, h.tag, kPhonMapVoice, "R", &pName, nullptr), kOk);
    EXPECT_STREQ(pName, "r");
    // The object obtained above is given back before the engine that holds the registry closes.
    ASSERT_EQ(objc_ReleaseObject(pCtx->pObjects, "PHONMAP"), kOk);
    EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
}

}  // namespace
}  // namespace nlex::test
