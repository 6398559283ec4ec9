// The expansion engine over trees built in the test and a scripted rule
// engine: literal and copied text, joins, depes calls and their language
// layers, and the word positions the expansion assigns.
#include <gtest/gtest.h>

#include "fe/tokentn/tokentn_stage_fixture.h"

namespace nlex::test {
namespace {

class TextNormalizerTest : public TokentnStageTest {
protected:
    void SetUp() override {
        TokentnStageTest::SetUp();
        setUpData(kTestTokenSource);
    }
};

constexpr MatchSpan kUnset{-1, -1};

TEST_F(TextNormalizerTest, LeavesGiveTextAndBlankMaps) {
    useSentence("12:30 ab");
    struct Case {
        const char *name;
        FunctionNode *pTree;
        MatchSpan span;
        std::vector<MatchSpan> submatches;
        std::string text;
    };
    const Case cases[] = {
        {"literal", tree.text("twenty one"), {0, 5}, {}, "twenty one"},
        {"join with an unset submatch", tree.join({tree.match(1), tree.text(" "), tree.match(2)}), {0, 5},
         {{0, 2}, kUnset}, "12 "},
        {"whole match", tree.match(0), {0, 5}, {{0, 2}}, "12:30"},
        {"submatch beyond the match's", tree.match(3), {0, 5}, {{0, 2}, {3, 5}}, ""},
        {"check kinds give nothing", tree.node(kTokentnKindLessThan, 1, "5"), {0, 5}, {{0, 2}}, ""},
        {"absent literal", tree.node(kTokentnKindStringTts, 0), {0, 5}, {}, ""},
    };
    for (const Case &c : cases) {
        std::string text, map;
        EXPECT_EQ(expand(c.pTree, c.span, c.submatches, &text, &map), kOk) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(map, std::string(c.text.size(), ' ')) << c.name;
    }
    EXPECT_TRUE(reported(kMsgTokentnBadMatchIndex));
}

TEST_F(TextNormalizerTest, WholeMatchUsesItsRecordedOrthography) {
    useSentence("5 lb");
    ASSERT_EQ(tokentn_StrBufAppendZ(&obj, &expansionList, "ignored"), kOk);
    ASSERT_EQ(tokentn_StrBufAppendZ(&obj, &expansionList, "five pounds"), kOk);
    std::string text, map;
    FunctionNode *pWhole = tree.match(0);
    body = MatchBody{};
    // expand() starts a fresh body; record the orthography on it afterwards.
    ASSERT_EQ(expand(pWhole, {0, 4}, {}, &text, &map), kOk);
    EXPECT_EQ(text, "5 lb");
    body.expansions[0] = MatchExpansion{0, 8};
    body.expansionCount = 1;
    expansion.pBody = &body;
    ASSERT_EQ(tokentn_StrBufReset(&obj, &expanded), kOk);
    ASSERT_EQ(applyExpansion(&obj, pWhole, &expanded, &langMap), kOk);
    EXPECT_STREQ(expanded.pData, "five pounds");
}

TEST_F(TextNormalizerTest, CopiedWordsGetTheirOutputPositions) {
    const struct {
        const char *sentence;
        FunctionNode *pTree;
        MatchSpan span;
        std::vector<MatchSpan> submatches;
        std::string text;
        std::vector<uint16_t> positions;
    } cases[] = {
        // Each copy places its word where the copy starts.
        {"12 30 45", tree.join({tree.match(1), tree.text(" "), tree.match(2), tree.text(" "), tree.match(3)}),
         {0, 8}, {{0, 2}, {3, 5}, {6, 8}}, "12 30 45", {0, 3, 6}},
        // A copy of several words places each after its blank run.
        {"a b  c", tree.match(1), {0, 6}, {{0, 6}}, "a b  c", {0, 1, 4}},
        // In reverse order.
        {"12 30", tree.join({tree.match(2), tree.text(" "), tree.match(1)}), {0, 5}, {{0, 2}, {3, 5}}, "30 12",
         {3, 0}},
        // A word of letters right after punctuation starts at the
        // punctuation.
        {"(ab cd", tree.join({tree.text("x "), tree.match(1)}), {0, 6}, {{1, 3}}, "x ab", {2, kTokentnUnassigned}},
        // A nested join leaves the offset to its parent: the word after it
        // is placed behind the join's whole output.
        {"12 30", tree.join({tree.join({tree.match(1), tree.text(" ")}), tree.match(2)}), {0, 5},
         {{0, 2}, {3, 5}}, "12 30", {0, 3}},
        // The whole match aligns nothing.
        {"12 30", tree.match(0), {0, 5}, {}, "12 30", {kTokentnUnassigned, kTokentnUnassigned}},
    };
    for (const auto &c : cases) {
        useSentence(c.sentence);
        std::string text, map;
        EXPECT_EQ(expand(c.pTree, c.span, c.submatches, &text, &map), kOk) << c.sentence;
        EXPECT_EQ(text, c.text) << c.sentence;
        EXPECT_EQ(positions(), c.positions) << c.sentence << " -> " << c.text;
    }
}

TEST_F(TextNormalizerTest, DepesCallRewritesItsInputAndPlacesItsWords) {
    useSentence("12 30");
    depes.modules["spell"] = [](const std::string &in, const std::vector<uint8_t> &markers) {
        EXPECT_EQ(in, "12 30");
        EXPECT_EQ(markers, (std::vector<uint8_t>{0, 0, 1, 0, 0}));
        DepesOutput out{"twelve thirty", "N      L     ", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}};
        return out;
    };
    std::string text, map;
    ASSERT_EQ(expand(tree.depes("_spell", {tree.match(1), tree.text(" "), tree.match(2)}), {0, 5},
                     {{0, 2}, {3, 5}}, &text, &map),
              kOk);
    EXPECT_EQ(text, "twelve thirty");
    EXPECT_EQ(map, "N      L     ");
    EXPECT_EQ(positions(), (std::vector<uint16_t>{0, 6}));
    // The literal without its first character, and no domain variant.
    EXPECT_EQ(depes.calls, (std::vector<std::string>{"spell"}));
}

TEST_F(TextNormalizerTest, DepesCallNestedInAJoinKeepsLaterWordsRight) {
    // The call's input has a join of its own; the text it joins is replaced
    // by the call's output, so the word after the call is placed behind
    // that output.
    useSentence("12 30 45");
    depes.modules["spell"] = [](const std::string &, const std::vector<uint8_t> &) {
        return DepesOutput{"twelve thirty", "", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}};
    };
    std::string text, map;
    FunctionNode *pCall = tree.depes("_spell", {tree.match(1), tree.join({tree.text(" "), tree.match(2)})});
    ASSERT_EQ(expand(tree.join({pCall, tree.text(" "), tree.match(3)}), {0, 8}, {{0, 2}, {3, 5}, {6, 8}}, &text,
                     &map),
              kOk);
    EXPECT_EQ(text, "twelve thirty 45");
    EXPECT_EQ(map, std::string(16, ' '));
    EXPECT_EQ(positions(), (std::vector<uint16_t>{0, 6, 14}));
}

TEST_F(TextNormalizerTest, LanguageLayerMarksMoveToTheirWordsStart) {
    useSentence("ab cd");
    const struct {
        std::string output, layer, map;
    } cases[] = {
        {"ab cd", "N  yL", "N  L "},   // 'y' blanked, 'L' moved to the start of "cd"
        {"abc", " N ", " N "},          // inside the first word: stays
        {"ab cd", "~N~~N", " N N "},    // fillers blanked; 'N' on "b" has no blank to move behind
        {"ab cd", "NNNNN", "NN N "},    // marks on the blank and in "cd" move to its start
    };
    for (const auto &c : cases) {
        depes.modules["m"] = [&c](const std::string &, const std::vector<uint8_t> &) {
            return DepesOutput{c.output, c.layer, {}};
        };
        std::string text, map;
        ASSERT_EQ(expand(tree.depes("_m", {tree.match(0)}), {0, 5}, {}, &text, &map), kOk) << c.layer;
        EXPECT_EQ(text, c.output);
        EXPECT_EQ(map, c.map) << c.layer;
    }
}

TEST_F(TextNormalizerTest, DepesCallFailuresAndEmptyInput) {
    useSentence("12 30");
    std::string text, map;
    // Nothing to rewrite: no module runs, nothing is produced.
    ASSERT_EQ(expand(tree.depes("_spell", {tree.match(2)}), {0, 5}, {{0, 2}, kUnset}, &text, &map), kOk);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(depes.calls.empty());
    // A module the grammar lacks fails the tree with 24012 naming it.
    EXPECT_EQ(expand(tree.join({tree.text("a "), tree.depes("_missing", {tree.match(0)})}), {0, 5}, {}, &text, &map),
              0x89702014u);
    ASSERT_TRUE(reported(kMsgTokentnDepesExec));
    EXPECT_EQ(recorder.last(kMsgTokentnDepesExec)->pairs.at("functionName"), "missing");
    depes.setLayerRc = 0x89702007u;
    EXPECT_EQ(expand(tree.depes("_spell", {tree.match(0)}), {0, 5}, {}, &text, &map), 0x89702007u);
    EXPECT_TRUE(reported(kMsgTokentnDepesSetLayer));
}

}  // namespace
}  // namespace nlex::test
