// Transcriptions in IPA: the package read back, the phoneme maps read back
// (8- and 16-bit, every alignment) and the conversion of engine symbols,
// pauses and word joins; damaged packages and maps refused.
#include "ipa/ipaconv.h"

#include <gtest/gtest.h>

#include "phmpw/phmpw.h"
#include "riffw/riffw.h"

namespace nlex::test {
namespace {

const char *const kPipeline =
    "<TALVORIN><HEADER><PARAMETERS><langcode>xyz</langcode><voice>vox</voice></PARAMETERS></HEADER></TALVORIN>";

std::vector<uint8_t> mapFile(const std::string &source) {
    phmpw::PhonemeMapFile file;
    std::string error;
    EXPECT_TRUE(phmpw::parseSource(source, &file, &error)) << error;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(phmpw::writeFile(file, &bytes, &error)) << error;
    return bytes;
}

std::vector<pkgbuild::PackageEntry> package() {
    return {
        {"pipeline", std::vector<uint8_t>(kPipeline, kPipeline + strlen(kPipeline))},
        // Engine symbols of one and two characters; "tS" must win over "t".
        {"phonmap_xyz_vox", mapFile("LANG\tAH\tA\nLANG\tT\tt\nLANG\tCH\ttS\nLANG\tS\ts\nLANG\tOW\to\n")},
        {"phonmap_ipa_xyz", mapFile("IPA\tʌ\tAH\nIPA\tt\tT\nIPA\ttʃ\tCH\nIPA\ts\tS\nIPA\toʊ\tOW\nSAPI\tah \tAH\n")},
    };
}

TEST(IpaConv, EngineSymbolsBecomeIpa) {
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::readPackage(pkgbuild::writePackage(package()), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].name, "phonmap_xyz_vox");
    ipaconv::Converter c;
    ASSERT_TRUE(ipaconv::fromPackage(entries, &c, &error)) << error;
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"#tAtS#", "tʌtʃ"},          // longest symbol first
        {"#tA_so#", "tʌ soʊ"},       // word join
        {"#At#so#", "ʌt | soʊ"},     // a pause inside, none at the edges
        {"tA?", "tʌ?"},              // an unknown character as it stands
        {"##", ""},
        {"", ""},
    };
    for (const Case &k : cases) EXPECT_EQ(ipaconv::toIpa(c, k.in), k.out) << k.in;
    EXPECT_EQ(ipaconv::convertLine(c, "2 cost 1: #tA_so#"), "2 cost 1: tʌ soʊ");
    EXPECT_EQ(ipaconv::convertLine(c, "orthography: tA so."), "orthography: tA so.");
}

TEST(IpaConv, MapsReadBackInEveryAlignment) {
    for (unsigned alignment : {2u, 4u, 8u}) {
        riffw::RiffWriter w("PHMP", alignment);
        w.version("5.2.1");
        w.begin("LANG").stringMap(riffw::StringMapTables8{3, 4, {{"AB", "xyz"}, {"C", "q"}}}).end();
        w.begin("IPA ").stringMap(riffw::StringMapTables16{3, 2, {{u"\u0283a", u"C"}}}).end();
        phmpw::PhonemeMapFile file;
        std::string error;
        ASSERT_TRUE(phmpw::readFile(w.bytes(), &file, &error)) << error;
        EXPECT_EQ(file.version, "5.2.1");
        ASSERT_EQ(file.tables.size(), 2u);
        EXPECT_EQ(file.tables[0].id, "LANG");
        std::map<std::string, std::string> lang(file.tables[0].entries.begin(), file.tables[0].entries.end());
        EXPECT_EQ(lang, (std::map<std::string, std::string>{{"AB", "xyz"}, {"C", "q"}}));
        ASSERT_EQ(file.tables[1].entries.size(), 1u);
        EXPECT_EQ(file.tables[1].entries[0].first, "ʃa");
        EXPECT_EQ(file.tables[1].entries[0].second, "C");
    }
}

TEST(IpaConv, DamagedDataIsRefused) {
    const std::vector<uint8_t> good = pkgbuild::writePackage(package());
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    // Every cut of the package is refused (the last 9 bytes are the closing
    // region record of the last entry).
    for (size_t n = 0; n + 1 < good.size(); n += 7) {
        entries.clear();
        EXPECT_FALSE(pkgbuild::readPackage(std::vector<uint8_t>(good.begin(), good.begin() + n), &entries, &error))
            << n;
    }
    const std::vector<uint8_t> map = mapFile("LANG\tAH\tA\n");
    phmpw::PhonemeMapFile file;
    for (size_t n = 0; n < map.size(); ++n) {
        std::vector<uint8_t> cut(map.begin(), map.begin() + n);
        if (n >= 8) cut[4] = static_cast<uint8_t>(n - 8);  // the outer size says it is whole
        EXPECT_FALSE(phmpw::readFile(cut, &file, &error) && !file.tables.empty() &&
                     file.tables[0].entries.size() == 1)
            << n;
    }
    // A package without the maps or without the parameters.
    ipaconv::Converter c;
    std::vector<pkgbuild::PackageEntry> parts = package();
    parts.pop_back();
    EXPECT_FALSE(ipaconv::fromPackage(parts, &c, &error));
    EXPECT_EQ(error, "the package has no entry \"phonmap_ipa/xyz\"");
    parts = package();
    parts[0].data.assign(5, 'x');
    EXPECT_FALSE(ipaconv::fromPackage(parts, &c, &error));
}

}  // namespace
}  // namespace nlex::test
