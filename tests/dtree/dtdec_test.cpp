// Decision-tree decoder: beam order, score and histogram pruning, cost
// saturation and the beam's hard cap, seen through the G2P node's results
// (score scale 1000, so a score is the hypothesis's cost) and directly.
#include "dtree/dtdec.h"

#include <algorithm>

#include "dtree_fixture.h"

namespace nlex::test {
namespace {

class DtDecTest : public DtreeTest {};

TEST_F(DtDecTest, AOneGraphemeWordYieldsItsLeafSortedByCost) {
    G2PNode *pNode = makeNode("graphemes # a\nphonemes a b k\nparam transcriptions 10\ntree\n[5 b | 0 a | 9 k]\n");
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(transcribe(pNode, "a"), (std::vector<DtResult>{{"a", 0}, {"b", 5}, {"k", 9}}));
}

TEST_F(DtDecTest, AtEqualCostFewerPseudoPhonemesComeFirstThenTheSequences) {
    G2PNode *pNode = makeNode(
        "graphemes # a b\nphonemes a b k\nparam transcriptions 10\ntree\n"
        "(cur a [0 a | 0 -] (cur b [0 k | 0 b] [0 -]))\n");
    ASSERT_NE(pNode, nullptr);
    // Hypotheses of cost 0: {k}, {b} (one pseudo-phoneme, k's written
    // first so its pseudo-phoneme is smaller), {a k}, {a b}.
    EXPECT_EQ(texts(pNode, "ab"), (std::vector<std::string>{"k", "b", "ak", "ab"}));
}

// Score threshold: a candidate more than the threshold above the best is
// dropped, one exactly at it kept.
TEST_F(DtDecTest, AScoreThresholdOfTenKeepsTenAboveTheBestAndDropsEleven) {
    const char *source =
        "graphemes # a b\nphonemes a b k s\nparam transcriptions 10\nparam threshold 10\ntree\n"
        "(cur a [0 a] [0 b | 10 k | 11 s])\n";
    G2PNode *pNode = makeNode(source);
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(transcribe(pNode, "ab"), (std::vector<DtResult>{{"ab", 0}, {"ak", 10}}));
    setParam(pNode, kDtgScoreThreshold, 0);
    EXPECT_EQ(transcribe(pNode, "ab"), (std::vector<DtResult>{{"ab", 0}, {"ak", 10}, {"as", 11}}));
}

// Costs saturate at 65535, and a hypothesis above 65534 is dropped: 256
// letters of cost 255 cost 65280, 257 letters 65535 (not 0, as a 16-bit sum
// would wrap to on the next letter).
TEST_F(DtDecTest, CostsSaturateInsteadOfWrapping) {
    G2PNode *pNode = makeNode("graphemes # a\nphonemes a\nparam threshold 0\ntree\n[255 a]\n");
    ASSERT_NE(pNode, nullptr);
    struct Case {
        size_t letters;
        size_t results;
    };
    for (const Case &c : {Case{256, 1}, Case{257, 0}, Case{258, 0}, Case{300, 0}}) {
        const std::vector<DtResult> r = transcribe(pNode, std::string(c.letters, 'a'));
        ASSERT_EQ(r.size(), c.results) << c.letters;
        if (c.results == 1) {
            EXPECT_EQ(r[0].score, 255u * c.letters);
        }
    }
}

// Histogram pruning over four alternatives (costs 0 to 3) per letter. With
// at most 2 candidates wanted, 10 bins over a width of 10, the threshold of
// the second position is 2: six of the sixteen hypotheses cost at most 2.
TEST_F(DtDecTest, HistogramPruningNarrowsTheBeamAndIsOffWithoutBinsOrWidth) {
    const char *source =
        "graphemes # a\nphonemes a b k s\nparam transcriptions 20\nparam threshold 0\nparam beam 10\ntree\n"
        "[0 a | 1 b | 2 k | 3 s]\n";
    G2PNode *pNode = makeNode(source);
    ASSERT_NE(pNode, nullptr);
    struct Case {
        uint32_t histogram, bins, beam;
        size_t results;
    };
    for (const Case &c : {Case{0, 10, 10, 16}, Case{2, 10, 10, 6}, Case{2, 0, 10, 16}, Case{2, 10, 0, 16},
                          Case{100, 10, 10, 16}}) {
        const NodeParam params[] = {{kDtgHistogramMax, c.histogram}, {kDtgBins, c.bins}, {kDtgBeamWidth, c.beam}};
        ASSERT_EQ(dtg2p_SetParamList(&pNode->base, params, 3), kErrNone);
        const std::vector<DtResult> r = transcribe(pNode, "aa");
        EXPECT_EQ(r.size(), c.results) << c.histogram << " " << c.bins << " " << c.beam;
        for (const DtResult &x : r) EXPECT_LE(x.score, c.results == 6 ? 2u : 6u);
    }
}

// A histogram whose first bin already holds enough candidates gives the
// narrowest threshold, 1 (with 1 x 1 / 10 = 0 it would otherwise be 0,
// which means no pruning at all).
TEST_F(DtDecTest, ANarrowHistogramThresholdNeverSwitchesPruningOff) {
    const char *source =
        "graphemes # a\nphonemes a b k\nparam transcriptions 20\nparam threshold 0\nparam beam 1\n"
        "param histogram 2\nparam bins 10\ntree\n[0 a | 0 b | 5 k]\n";
    G2PNode *pNode = makeNode(source);
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(texts(pNode, "aa"), (std::vector<std::string>{"aa", "ab", "ba", "bb"}));
}

// With no pruning a beam still holds at most 1000 hypotheses, and they are
// the cheapest.
TEST_F(DtDecTest, TheBeamKeepsAtMostItsCapOfTheCheapestHypotheses) {
    std::string leaf;
    for (int i = 0; i < 10; ++i) leaf += (i ? " | " : "") + std::to_string((i * 7) % 10) + " p" + std::to_string(i);
    std::string source = "graphemes # a\nphonemes";
    for (int i = 0; i < 10; ++i) source += " p" + std::to_string(i);
    source += "\nparam threshold 0\ntree\n[" + leaf + "]\n";
    G2PNode *pNode = makeNode(source);
    ASSERT_NE(pNode, nullptr);
    const uint8_t word[4] = {1, 1, 1, 1};
    uint32_t count = 0;
    ASSERT_EQ(dtdec_Decode(pNode->pDecoder, word, 4, &count), kErrNone);
    EXPECT_EQ(count, kDtBeamCap);
    // All 10^4 sums of four costs 0..9: the 1000th smallest.
    std::vector<int> sums;
    for (int a = 0; a < 10000; ++a) sums.push_back(a % 10 + a / 10 % 10 + a / 100 % 10 + a / 1000);
    std::sort(sums.begin(), sums.end());
    uint32_t dearest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const DtHypothesis h = dtbeam_Get(pNode->pDecoder->pCurrent, i);
        EXPECT_EQ(h.count, 4u);
        dearest = std::max<uint32_t>(dearest, h.cost);
        if (i > 0) {
            EXPECT_LE(dtbeam_Get(pNode->pDecoder->pCurrent, i - 1).cost, h.cost);
        }
    }
    EXPECT_LE(dearest, static_cast<uint32_t>(sums[kDtBeamCap - 1]));
    // Decoding again starts afresh.
    ASSERT_EQ(dtdec_Decode(pNode->pDecoder, word, 1, &count), kErrNone);
    EXPECT_EQ(count, 10u);
    ASSERT_EQ(dtdec_Decode(pNode->pDecoder, word, 0, &count), kErrNone);
    EXPECT_EQ(count, 0u);
}

// A leaf marked for substitution whose grapheme has no substitute: skipped
// at position 0, used after it (its entry spells nothing).
TEST_F(DtDecTest, AnUnsubstitutedMarkedLeafIsSkippedAtTheStartAndUsedAfter) {
    G2PNode *pNode = makeNode("graphemes # a c\nphonemes a\ntree\n(cur c [sub] [0 a])\n");
    ASSERT_NE(pNode, nullptr);
    EXPECT_TRUE(transcribe(pNode, "c").empty());
    EXPECT_TRUE(transcribe(pNode, "ca").empty());
    EXPECT_EQ(texts(pNode, "ac"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(texts(pNode, "aca"), (std::vector<std::string>{"aa"}));
}

TEST_F(DtDecTest, ASubstitutedLeafDecodesAsItsSubstitute) {
    G2PNode *pNode = makeNode("graphemes # a b c\nphonemes a b\nsubst c b\ntree\n"
                              "(cur a [0 a] (cur c [sub] [0 b]))\n");
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(texts(pNode, "c"), (std::vector<std::string>{"b"}));
    EXPECT_EQ(texts(pNode, "acb"), (std::vector<std::string>{"abb"}));
}

TEST_F(DtDecTest, HistoryQuestionsSeeTheHypothesisOwnPseudoPhonemes) {
    // After an "a" the second letter says "x", after a "b" it says "y".
    G2PNode *pNode = makeNode("graphemes # a\nphonemes a b x y\nparam transcriptions 5\ntree\n"
                              "(edge -1 [0 a | 1 b] (hist -1 a [0 x] [0 y]))\n");
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(transcribe(pNode, "aa"), (std::vector<DtResult>{{"ax", 0}, {"by", 1}}));
}

TEST_F(DtDecTest, EveryAllocationFailureOfADecodeIsReportedAndLeavesNothing) {
    G2PNode *pNode = makeNode("graphemes # a b\nphonemes a b k\nparam transcriptions 5\ntree\n"
                              "(cur a [0 a | 1 b] [0 k | 2 b | 3 a])\n");
    ASSERT_NE(pNode, nullptr);
    const std::vector<DtResult> expected = transcribe(pNode, "abab");
    ASSERT_EQ(expected.size(), 5u);
    for (long k = 1;; ++k) {
        EngineError e = kErrNone;
        const std::vector<DtResult> r = transcribe(pNode, "abab", &e, k);
        if (e == kErrNone) {
            EXPECT_EQ(r, expected) << k;  // a failure is reported or does no harm
        } else {
            EXPECT_EQ(e, kErrOutOfMemory) << k;
        }
        if (failedAll) break;
        ASSERT_LT(k, 400);
    }
}

}  // namespace
}  // namespace nlex::test
