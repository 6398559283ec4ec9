// The trainer's language options (phoneme-history and letter-class
// questions, the minimum count, cost steps, unalignable words skipped), the
// pronouncing-dictionary reader and the writer's shared question records,
// with the trees run through the library's G2P node.
#include <algorithm>
#include <string>
#include <vector>

#include "detrw/detrw.h"
#include "dtree/dtree_fixture.h"

namespace nlex::test {
namespace {

std::vector<detrw::Pronunciation> parse(const std::string &text) {
    std::vector<detrw::Pronunciation> list;
    std::string error;
    EXPECT_TRUE(detrw::parsePronunciations(text, &list, &error)) << error;
    return list;
}

std::string joined(const std::vector<std::string> &phonemes) {
    std::string out;
    for (const std::string &p : phonemes) out += p;
    return out;
}

class DetrTrainOptionsTest : public DtreeTest {
protected:
    // Trains, checks the tree transcribes `expect` (word, first result) and
    // answers the source.
    std::string trainAndCheck(const std::vector<detrw::Pronunciation> &list, const detrw::TrainOptions &options,
                              const std::vector<std::pair<std::string, std::string>> &expect) {
        std::string source;
        std::string error;
        EXPECT_TRUE(detrw::train(list, options, &source, &error)) << error;
        G2PNode *pNode = makeNode(source);
        EXPECT_NE(pNode, nullptr) << source;
        if (pNode == nullptr) return source;
        for (const auto &[word, first] : expect) {
            const std::vector<std::string> got = texts(pNode, word);
            EXPECT_FALSE(got.empty()) << word;
            if (!got.empty()) {
                EXPECT_EQ(got[0], first) << word << "\n" << source;
            }
        }
        return source;
    }
};

// 'a' reads "A" after the phoneme "k" (spelt 'c' or 'k') and "E" after "s"
// (spelt 's' or 'z'): one history question separates what takes two letter
// questions.
TEST_F(DetrTrainOptionsTest, AHistoryQuestionSplitsByTheLatestPhoneme) {
    const auto list = parse("ca\tk A\nka\tk A\nsa\ts E\nza\ts E\n");
    detrw::TrainOptions options;
    options.historyWidth = 1;
    const std::string source = trainAndCheck(list, options, {{"ca", "kA"}, {"ka", "kA"}, {"za", "sE"}});
    EXPECT_NE(source.find("(hist -1 k "), std::string::npos) << source;
    // Without history the letters must do it.
    const std::string plain = trainAndCheck(list, {}, {{"ca", "kA"}, {"ka", "kA"}, {"za", "sE"}});
    EXPECT_EQ(plain.find("(hist"), std::string::npos) << plain;
}

// A letter read as nothing leaves no history element, as in the engine: the
// history questions name phonemes only, and after a silent 'h' the latest
// element is the phoneme before it.
TEST_F(DetrTrainOptionsTest, SilentLettersLeaveNoHistory) {
    // 'h' is silent wherever it stands; 'a' reads "A" after "k" (however
    // spelt) and "E" after "s", the letter before it left aside.
    const auto list = parse("ca\tk A\nka\tk A\nga\tk A\nqa\tk A\nsa\ts E\nza\ts E\nxa\ts E\nja\ts E\n"
                            "cha\tk A\nkha\tk A\nsha\ts E\nzha\ts E\nkh\tk\nsh\ts\nzh\ts\nch\tk\n");
    detrw::TrainOptions options;
    options.historyWidth = 2;
    const std::string source = trainAndCheck(list, options, {{"cha", "kA"}, {"kha", "kA"}, {"sha", "sE"}, {"zha", "sE"}});
    // One question decides 'a' everywhere, after 'h' too.
    const size_t from = source.find("(cur a ");
    const size_t to = source.find("(cur c ");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << source;
    const std::string aTree = source.substr(from, to - from);
    EXPECT_EQ(aTree.substr(0, 17), "(cur a (hist -1 k") << aTree;
    EXPECT_EQ(aTree.find("(hist"), aTree.rfind("(hist")) << aTree;
    EXPECT_EQ(source.find("(hist -1 - "), std::string::npos) << source;
}

// 'r' is read before a vowel and silent before a consonant: with letter
// classes one "grin" question holds what takes three letter questions.
TEST_F(DetrTrainOptionsTest, AVowelClassQuestionIsAsked) {
    const auto list = parse("ra\tr a\nro\tr o\nru\tr u\nrt\tt\nrk\tk\nrp\tp\n");
    detrw::TrainOptions options;
    options.vowelSets = true;
    const std::string source = trainAndCheck(list, options, {{"ro", "ro"}, {"rk", "k"}});
    // The class holds only the vowels the tree has as graphemes.
    EXPECT_NE(source.find("(grin 1 { a o u }"), std::string::npos) << source;
}

// A single exception is not split off below the minimum count: the rest's
// reading wins for it, while with count 1 it keeps its own.
TEST_F(DetrTrainOptionsTest, TheMinimumCountStopsSplitsOfRareExceptions) {
    const auto list = parse("ab\ta b\nac\ta k\nad\ta d\naf\ta f\nag\tE g\n");
    const std::string exact = trainAndCheck(list, {}, {{"ag", "Eg"}, {"ab", "ab"}});
    detrw::TrainOptions options;
    options.minCount = 2;
    const std::string pruned = trainAndCheck(list, options, {{"ag", "ag"}, {"ab", "ab"}});
    EXPECT_LT(pruned.size(), exact.size());
    // The exception stays as a dearer alternative of the shared leaf.
    EXPECT_NE(pruned.find("[0 a | 69 E]"), std::string::npos) << pruned;
}

TEST_F(DetrTrainOptionsTest, LeafCostsFollowTheCostStep) {
    // Counts 3:1 give 50 ln 3 = 54.9: 55 exactly, 60 in steps of 20.
    const auto list = parse("ab\ta b\nac\ta k\nad\ta d\nag\tE g\n");
    detrw::TrainOptions options;
    options.minCount = 2;
    std::string source;
    std::string error;
    ASSERT_TRUE(detrw::train(list, options, &source, &error)) << error;
    EXPECT_NE(source.find("| 55 E"), std::string::npos) << source;
    options.costStep = 20;
    ASSERT_TRUE(detrw::train(list, options, &source, &error)) << error;
    EXPECT_NE(source.find("| 60 E"), std::string::npos) << source;
}

TEST_F(DetrTrainOptionsTest, UnalignableWordsAreSkippedAndCounted) {
    const auto list = parse("ab\ta b\nx\tk s t\nmr\tm I s t @\nba\tb a\n");
    detrw::TrainOptions options;
    options.skipUnaligned = true;
    std::string source;
    std::string error;
    detrw::TrainReport report;
    ASSERT_TRUE(detrw::train(list, options, &source, &error, &report)) << error;
    EXPECT_EQ(report.words, 2u);
    EXPECT_EQ(report.skipped, 2u);
    EXPECT_EQ(source.find(" @"), std::string::npos) << "a skipped word's phonemes are not declared";
    // Nothing left to train on is an error, as are options out of range.
    EXPECT_FALSE(detrw::train(parse("x\tk s t\n"), options, &source, &error, &report));
    EXPECT_NE(error.find("no word"), std::string::npos) << error;
    for (auto bad : {&detrw::TrainOptions::minCount, &detrw::TrainOptions::costStep,
                     &detrw::TrainOptions::maxAlternatives}) {
        detrw::TrainOptions o;
        o.*bad = 0;
        EXPECT_FALSE(detrw::train(list, o, &source, &error));
    }
}

// Every option on at once, on a list with real structure, stays exact on
// its own words and deterministic.
TEST_F(DetrTrainOptionsTest, AllOptionsTogetherTranscribeTheirWordsBack) {
    const auto list = parse(
        "cat\tk a t\ncite\ts aI t\ncent\ts E n t\ncot\tk O t\ncut\tk V t\nace\teI s\nbox\tb O k s\n"
        "taxi\tt a k s i\nhope\th oU p\nhop\th O p\nrate\tr eI t\nrat\tr a t\nkite\tk aI t\nkit\tk I t\n");
    detrw::TrainOptions options;
    options.historyWidth = 2;
    options.contextWidth = 4;
    options.vowelSets = true;
    options.costStep = 10;
    std::vector<std::pair<std::string, std::string>> expect;
    for (const auto &p : list) expect.emplace_back(p.word, joined(p.phonemes));
    const std::string source = trainAndCheck(list, options, expect);
    std::string again;
    std::string error;
    ASSERT_TRUE(detrw::train(list, options, &again, &error));
    EXPECT_EQ(source, again);
}

TEST(DetrDictionary, VariantsFollowTheirWordInOrder) {
    std::vector<detrw::Pronunciation> list;
    std::string error;
    ASSERT_TRUE(detrw::parseDictionary(";;; comment\n# other\n\nread R IY D\nread(2) R EH D\r\n"
                                       "x(12) EH K S\n'cause K AH Z\na(2) EY\n",
                                       &list, &error))
        << error;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto &p : list) got.emplace_back(p.word, joined(p.phonemes));
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"read", "RIYD"}, {"read", "REHD"}, {"x", "EHKS"}, {"'cause", "KAHZ"}, {"a", "EY"}}));
    struct Bad {
        const char *text;
        const char *message;
    } bad[] = {
        {"ok OW K EY\nlonely\n", "line 2"},
        {"(2) AH\n", "line 1"},
        {"a|b AH\n", "line 1"},
        {"a(x) AH\n", "line 1"},
        {"a(1)b AH\n", "line 1"},
    };
    for (const Bad &b : bad) {
        list.clear();
        EXPECT_FALSE(detrw::parseDictionary(b.text, &list, &error)) << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.text << ": " << error;
    }
}

// A question asked at many nodes is one record: the block grows by the
// nodes only.
TEST(DetrWriter, IdenticalQuestionsShareOneRecord) {
    auto blockSize = [](int repeats) {
        std::string tree = "[0 a]";
        for (int k = 0; k < repeats; ++k) tree = "(hist -1 a " + tree + " [0 -])";
        detrw::TreeSource source;
        std::vector<uint8_t> block;
        std::string error;
        EXPECT_TRUE(detrw::parseTreeSource("graphemes # a\nphonemes a\ntree\n" + tree + "\n", &source, &error) &&
                    detrw::writeModel(source, &block, &error))
            << error;
        return block.size();
    };
    // Each added question costs two 4-byte nodes (its own and its NO leaf)
    // and no record.
    EXPECT_EQ(blockSize(20) - blockSize(10), 10u * 2u * 4u);
}

}  // namespace
}  // namespace nlex::test
