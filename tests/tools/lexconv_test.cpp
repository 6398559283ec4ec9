// The pronouncing-dictionary converter: the "g2p" table with a word's
// variants in order, the trainer's list and the phoneme-map sources; faults
// of the inventory and the dictionary; and the English package's sources
// built by the package builder from the converter's output.
#include "lexconv/lexconv.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkgbuild_fixture.h"

namespace nlex::test {
namespace {

const char *const kInventory =
    "# comment\nAH\tA\tʌ\tah\nK\tk\tk\tk\nS\ts\ts\ts\nT\tt\tt\tt\nR\tr\tɹ\tr\nIY\ti\ti\tiy\nEH\tE\tɛ\teh\nD\td\td\td\n";

std::string dataFile(const char *pName) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "../../data/en" / pName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

lexconv::Outputs convertOrFail(const std::string &dictionary, const std::string &inventory = kInventory) {
    std::vector<lexconv::Phoneme> phonemes;
    std::vector<detrw::Pronunciation> list;
    lexconv::Outputs out;
    std::string error;
    EXPECT_TRUE(lexconv::parseInventory(inventory, &phonemes, &error)) << error;
    EXPECT_TRUE(detrw::parseDictionary(dictionary, &list, &error)) << error;
    EXPECT_TRUE(lexconv::convert(list, phonemes, {}, &out, &error)) << error;
    return out;
}

std::string withoutComments(const std::string &text) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') out += line + "\n";
    return out;
}

// A sorted dictionary puts "read's" between "read" and "read(2)": the
// variants still join into one line; override lines replace their word's
// line where it stands, and a word the dictionary lacks is added at the end.
TEST(LexConv, VariantsApartAndOverrides) {
    std::vector<lexconv::Phoneme> phonemes;
    std::vector<detrw::Pronunciation> list;
    std::string error;
    ASSERT_TRUE(lexconv::parseInventory(kInventory, &phonemes, &error)) << error;
    ASSERT_TRUE(detrw::parseDictionary("read R EH D\nread's R EH D S\nread(2) R IY D\nsea S IY\ncat K AH T\n",
                                       &list, &error))
        << error;
    struct Case {
        const char *overrides;
        const char *g2p;
    };
    const Case cases[] = {
        {"", "read\trEd\\x12rid\t\t\t\t*\t1\nread's\trEds\t\t\t\t*\t1\nsea\tsi\t\t\t\t*\t1\ncat\tkAt\t\t\t\t*\t1\n"},
        {"# homographs\nread\trid\tpresent\t\tV\t*\t1\n\nread\trEd\tpast\t\tV\t*\t1\nzzz\tz\n",
         "read\trid\tpresent\t\tV\t*\t1\nread\trEd\tpast\t\tV\t*\t1\nread's\trEds\t\t\t\t*\t1\n"
         "sea\tsi\t\t\t\t*\t1\ncat\tkAt\t\t\t\t*\t1\nzzz\tz\n"},
    };
    for (const Case &c : cases) {
        lexconv::Outputs out;
        ASSERT_TRUE(lexconv::convert(list, phonemes, lexconv::parseOverrides(c.overrides), &out, &error)) << error;
        EXPECT_EQ(withoutComments(out.g2p), c.g2p) << c.overrides;
    }
}

TEST(LexConv, VariantsBecomeAlternativesInTheirOrder) {
    const lexconv::Outputs out = convertOrFail("cat K AH T\nread R IY D\nread(2) R EH D\nread(3) R AH D\n");
    EXPECT_EQ(out.words, 2u);
    EXPECT_EQ(withoutComments(out.g2p), "cat\tkAt\t\t\t\t*\t1\nread\trid\\x12rEd\\x12rAd\t\t\t\t*\t1\n");
    EXPECT_EQ(withoutComments(out.training), "cat\tk A t\nread\tr i d\nread\tr E d\nread\tr A d\n");
    // The table reads back as the builder reads it: the variants joined by 0x12.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string error;
    ASSERT_TRUE(pkgbuild::parseTable(out.g2p, &pairs, &error)) << error;
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].second, std::string("rid\x12rEd\x12rAd\t\t\t\t*\t1"));
    // The maps name a phoneme by its engine symbol, its K&V+ name.
    EXPECT_EQ(withoutComments(out.langMap).substr(0, 11), "LANG\tA\tA\nLA");
    EXPECT_NE(out.ipaMap.find("IPA\tʌ\tA\n"), std::string::npos);
    EXPECT_NE(out.ipaMap.find("SAPI\tah \tA\n"), std::string::npos);
}

TEST(LexConv, FaultsAreRefusedWithTheirReason) {
    struct Case {
        const char *inventory;
        const char *dictionary;
        const char *message;
    } cases[] = {
        {"AH\tA\tʌ\n", "a AH\n", "line 1: expected NAME"},
        {"AH\tA\tʌ\tah\nAH\tB\tb\tb\n", "a AH\n", "line 2: a phoneme or engine symbol listed twice"},
        {"AH\tA\tʌ\tah\nB\tA\tb\tb\n", "a AH\n", "line 2: a phoneme or engine symbol listed twice"},
        {"S\ts\ts\ts\nSH\ts:\tʃ\tsh\n", "a S\n", "the engine symbol \"s\" begins \"s:\""},
        // Engine symbols are K&V+ tokens: a base character, then modifiers.
        {"S\tsh\ts\ts\n", "a S\n", "the engine symbol \"sh\" is not a K&V+ phoneme"},
        {"S\tF\ts\ts\n", "a S\n", "the engine symbol \"F\" is not a K&V+ phoneme"},
        {"S\t:\ts\ts\n", "a S\n", "the engine symbol \":\" is not a K&V+ phoneme"},
        {"# none\n", "a AH\n", "no phoneme"},
        {kInventory, "cat K AE T\n", "\"cat\": the phoneme \"AE\" is not in the inventory"},
    };
    for (const Case &c : cases) {
        std::vector<lexconv::Phoneme> phonemes;
        std::vector<detrw::Pronunciation> list;
        lexconv::Outputs out;
        std::string error;
        const bool ok = lexconv::parseInventory(c.inventory, &phonemes, &error) &&
                        detrw::parseDictionary(c.dictionary, &list, &error) &&
                        lexconv::convert(list, phonemes, {}, &out, &error);
        EXPECT_FALSE(ok) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// The English inventory is whole: every phoneme of the installed dictionary
// has an engine symbol, an IPA text and a SAPI phone.
TEST(LexConv, TheEnglishInventoryCoversTheDictionary) {
    std::vector<lexconv::Phoneme> phonemes;
    std::string error;
    ASSERT_TRUE(lexconv::parseInventory(dataFile("phonemes.tsv"), &phonemes, &error)) << error;
    EXPECT_EQ(phonemes.size(), 39u);
    const char *pPath = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
    if (!std::filesystem::exists(pPath)) GTEST_SKIP() << pPath << " is not installed";
    std::ifstream in(pPath);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<detrw::Pronunciation> list;
    lexconv::Outputs out;
    ASSERT_TRUE(detrw::parseDictionary(text.str(), &list, &error)) << error;
    ASSERT_TRUE(lexconv::convert(list, phonemes, {}, &out, &error)) << error;
    EXPECT_GT(out.words, 120000u);
}

// The English manifest builds with the converter's output of a small
// dictionary in the search directory: every entry is made and named as the
// library looks it up.
class LexConvPackage : public PkgBuildTest {};

TEST_F(LexConvPackage, TheEnglishManifestBuildsFromGeneratedSources) {
    const lexconv::Outputs small = [&] {
        std::vector<lexconv::Phoneme> phonemes;
        std::vector<detrw::Pronunciation> list;
        lexconv::Outputs out;
        std::string e;
        EXPECT_TRUE(lexconv::parseInventory(dataFile("phonemes.tsv"), &phonemes, &e)) << e;
        EXPECT_TRUE(detrw::parseDictionary("cat K AE T\nread R IY D\nread(2) R EH D\nthe DH AH\nthe(2) DH IY\n"
                                           "hello HH AH L OW\nworld W ER L D\n",
                                           &list, &e))
            << e;
        EXPECT_TRUE(lexconv::convert(list, phonemes, {}, &out, &e)) << e;
        return out;
    }();
    file("g2p.tsv", small.g2p);
    file("phonmap_lang.tsv", small.langMap);
    file("phonmap_ipa.tsv", small.ipaMap);
    std::vector<detrw::Pronunciation> training;
    std::string source;
    ASSERT_TRUE(detrw::parsePronunciations(small.training, &training, &error)) << error;
    ASSERT_TRUE(detrw::train(training, {}, &source, &error)) << error;
    file("normal.tree", source);
    std::vector<pkgbuild::PackageEntry> entries;
    const std::string manifest = (std::filesystem::path(__FILE__).parent_path() / "../../data/en/manifest").string();
    ASSERT_TRUE(pkgbuild::buildEntries(manifest, &entries, &error, {dir.string()})) << error;
    std::vector<std::string> names;
    for (const auto &e : entries) {
        names.push_back(e.name);
        EXPECT_FALSE(e.data.empty()) << e.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"pipeline", "rettt_enu_pauses", "sysdct_enu_main", "pp_enu",
                                               "dt_enu_main", "phonmap_enu_enu", "phonmap_ipa_enu",
                                               "tokentn_enu_main", "depes_enu_main"}));
}

}  // namespace
}  // namespace nlex::test
