// Decision-tree n-best builder: phoneme expansion, repeat merging, duplicate
// dropping, scores, variant pruning and the log-add.
#include "dtree/dtnbest.h"

#include <cmath>

#include "dtree_fixture.h"

namespace nlex::test {
namespace {

// Adds nothing to the shared fixture: the name only gives these tests their own suite. Nodes made
// here are deleted by the base TearDown.
class DtNBestTest : public DtreeTest {};

TEST(DtLogAdd, GivesTheKnownValues) {
    struct Case {
        int32_t a, b, expected;
    };
    // The result is the smaller argument plus a correction that depends only on the difference d.
    // For 10 and 0, d is 10 and -50 ln(1 + e^-0.2) rounds to -30. From d = 255 on, the smaller
    // argument comes back unchanged. In the last case d = -1 makes 65535 count as the smaller, so
    // the result is 65535 - 34.
    for (const Case &c : {Case{100, 100, 65}, Case{100, 400, 100}, Case{400, 100, 100}, Case{10, 0, -30},
                          Case{0, 10, -30}, Case{0, 254, 0}, Case{254, 0, 0}, Case{0, 255, 0}, Case{300, 45, 45},
                          Case{0, 0, -35}, Case{65535, 0, 65501}}) {  // the last: d taken in 16 bits is -1
        EXPECT_EQ(dtnbest_LogAdd(c.a, c.b), c.expected) << c.a << " " << c.b;
    }
}

TEST(DtLogAdd, FollowsMinusFiftyLnOfOnePlusEToTheMinusDOverFifty) {
    for (int d = 0; d <= 254; ++d) {
        const int32_t t = static_cast<int32_t>(std::lround(-50.0 * std::log(1.0 + std::exp(-d / 50.0))));
        // Both argument orders are tried with 1000 as the smaller one, so the same correction must
        // come out whichever side is larger.
        EXPECT_EQ(dtnbest_LogAdd(1000 + d, 1000), 1000 + t) << d;
        EXPECT_EQ(dtnbest_LogAdd(1000, 1000 + d), 1000 + t) << d;
    }
}

// x, y and z spell "a", "a b" and "b".
const char *const kRepeats =
    "graphemes # x y z\nphonemes a b\nparam transcriptions 5\ntree\n"
    "(cur x [0 a] (cur y [0 a+b] [0 b]))\n";

TEST_F(DtNBestTest, RepeatedPhonemesMergeAlsoAcrossPseudoPhonemesUnlessKept) {
    G2PNode *pNode = makeNode(kRepeats);
    ASSERT_NE(pNode, nullptr);
    setParam(pNode, kDtgKeepRepeats, 0);
    // The leaves give a, a+b and b, that is a a b b. Merging has to look inside a+b to reach "ab".
    EXPECT_EQ(texts(pNode, "xyz"), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(texts(pNode, "xx"), (std::vector<std::string>{"a"}));
    setParam(pNode, kDtgKeepRepeats, 1);
    EXPECT_EQ(texts(pNode, "xyz"), (std::vector<std::string>{"aabb"}));
}

// x spells "a" (0) or nothing (1), y nothing (0) or "a" (1): the
// hypotheses spell "a" (0), "aa" (1), "" (1) and "a" (2).
const char *const kDuplicates =
    "graphemes # x y\nphonemes a\nparam transcriptions 5\ntree\n"
    "(cur x [0 a | 1 -] [0 - | 1 a])\n";

TEST_F(DtNBestTest, DuplicatesAreDroppedWithoutCountingUnlessKept) {
    G2PNode *pNode = makeNode(kDuplicates);
    ASSERT_NE(pNode, nullptr);
    struct Case {
        uint32_t keep, n;
        std::vector<DtResult> expected;
    };
    // Hypotheses are taken best first. With duplicates kept and n = 3, the third result is the
    // second "a" of cost 2: the empty spelling before it uses up no place. With duplicates
    // dropped, n = 3 still yields two, as nothing else is left.
    const Case cases[] = {
        {0, 2, {{"a", 0}, {"aa", 1}}},
        {0, 3, {{"a", 0}, {"aa", 1}}},
        {1, 2, {{"a", 0}, {"aa", 1}}},
        {1, 3, {{"a", 0}, {"aa", 1}, {"a", 2}}},
        {1, 1, {{"a", 0}}},
        {1, 0, {}},
    };
    for (const Case &c : cases) {
        const NodeParam params[] = {{kDtgKeepDuplicates, c.keep}, {kDtgTranscriptions, c.n}};
        ASSERT_EQ(dtg2p_SetParamList(&pNode->base, params, 2), kErrNone);
        EXPECT_EQ(transcribe(pNode, "xy"), c.expected) << c.keep << " " << c.n;
    }
}

TEST_F(DtNBestTest, ScoresAreOffsetPlusCostTimesScaleOverAThousand) {
    struct Case {
        uint32_t scale, offset, cost, score;
    };
    // The division truncates: 999 + 1 * 1 gives 1, 998 + 1 * 1 gives 0, and 7 * 500 = 3500 gives
    // 3.
    for (const Case &c : {Case{1000, 0, 7, 7}, Case{1, 999, 1, 1}, Case{1, 998, 1, 0}, Case{500, 0, 7, 3},
                          Case{2000, 1000, 3, 7}}) {
        const std::string source = "graphemes # a\nphonemes a\nparam scale " + std::to_string(c.scale) +
                                   "\nparam offset " + std::to_string(c.offset) + "\ntree\n[" +
                                   std::to_string(c.cost) + " a]\n";
        G2PNode *pNode = makeNode(source);
        ASSERT_NE(pNode, nullptr);
        EXPECT_EQ(transcribe(pNode, "a"), (std::vector<DtResult>{{"a", c.score}})) << c.scale << " " << c.offset;
    }
}

// Four alternatives of costs 0, 10, 200 and 210. The second variant's
// log-added mass (-30) is below the threshold 100: it is refused when it is
// at least one step above the first, else given; the third is always at
// least a step above the second.
TEST_F(DtNBestTest, VariantPruningEndsTheListOnceTheMassIsHighEnough) {
    G2PNode *pNode = makeNode("graphemes # a\nphonemes a b k s\nparam transcriptions 10\ntree\n"
                              "[0 a | 10 b | 200 k | 210 s]\n");
    ASSERT_NE(pNode, nullptr);
    struct Case {
        uint32_t threshold, step;
        size_t results;
    };
    // The first two costs differ by 10, so steps 5 and 10 refuse the second variant and 11 lets it
    // through; the third, 190 further on, then ends the list. Threshold 0 returns all four even at
    // step 5, so it acts as no pruning.
    for (const Case &c : {Case{0, 5, 4}, Case{100, 5, 1}, Case{100, 10, 1}, Case{100, 11, 2}, Case{100, 20, 2}}) {
        const NodeParam params[] = {{kDtgVariantThreshold, c.threshold}, {kDtgVariantStep, c.step}};
        ASSERT_EQ(dtg2p_SetParamList(&pNode->base, params, 2), kErrNone);
        EXPECT_EQ(transcribe(pNode, "a").size(), c.results) << c.threshold << " " << c.step;
    }
}

TEST_F(DtNBestTest, AHypothesisSpellingNothingGivesNoResult) {
    G2PNode *pNode = makeNode("graphemes # a b\nphonemes a\nparam transcriptions 5\ntree\n"
                              "(cur a [0 - | 1 a] [0 -])\n");
    ASSERT_NE(pNode, nullptr);
    // The empty hypothesis of cost 0 ranks first but is skipped, and "a" keeps its own score of 1.
    EXPECT_EQ(transcribe(pNode, "ab"), (std::vector<DtResult>{{"a", 1}}));
    EXPECT_TRUE(transcribe(pNode, "b").empty());
}

TEST_F(DtNBestTest, BuildsFromTheDecoderBeamDirectly) {
    G2PNode *pNode = makeNode("graphemes # a\nphonemes a b\ntree\n[0 a | 3 b]\n");
    ASSERT_NE(pNode, nullptr);
    // Grapheme indices go straight to the decoder here, bypassing the node's text handling. Two
    // positions with two alternatives each give four hypotheses, of costs 0, 3, 3 and 6.
    const uint8_t word[2] = {1, 1};
    uint32_t count = 0;
    ASSERT_EQ(dtdec_Decode(pNode->pDecoder, word, 2, &count), kErrNone);
    ASSERT_EQ(count, 4u);
    ASSERT_EQ(dtnbest_Build(pNode->pBuilder, pNode->pDecoder->pCurrent, 3), kErrNone);
    ASSERT_EQ(pNode->pBuilder->count, 3u);
    EXPECT_STREQ(pNode->pBuilder->ppResults[0], "aa");
    EXPECT_EQ(pNode->pBuilder->pScores[2], 3u);
    // Build can run repeatedly on one decoded beam, and each call replaces the previous results: a
    // limit of 0 empties the list, and 100 yields just the four that exist.
    ASSERT_EQ(dtnbest_Build(pNode->pBuilder, pNode->pDecoder->pCurrent, 0), kErrNone);
    EXPECT_EQ(pNode->pBuilder->count, 0u);
    ASSERT_EQ(dtnbest_Build(pNode->pBuilder, pNode->pDecoder->pCurrent, 100), kErrNone);
    EXPECT_EQ(pNode->pBuilder->count, 4u);
}

}  // namespace
}  // namespace nlex::test
