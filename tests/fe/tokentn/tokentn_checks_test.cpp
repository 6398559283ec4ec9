// The check functions: number comparisons, combinations, "_NOTNULL" and the
// lexicon test "_ISTOKEN" over "tnlab", "tn" and "g2p".
#include <gtest/gtest.h>

#include <string>

#include "fe/tokentn/tokmatch_fixture.h"

namespace nlex::test {
namespace {

// The check functions are run here in two ways: one by one on a match set up by hand, and as whole
// trees compiled from rule text and walked by applyChecks. Both go through the shared
// functionContext, which carries the span, the submatch index, the argument and the match body to
// the function. A check answers twice, with a word in the output buffer and with a flag. These
// rules only give the first group a valid data block with a domain; no rule is matched in this
// file.
const char kRules[] = R"SRC(
block 2
tokenset t
rule any NOTDEFINED 0 /.+(?C)/
token any any
domains x 1
domain normal escnormal type=1 list=0
list t:any
)SRC";

class ChecksTest : public TokMatchTest {
protected:
    void SetUp() override {
        TokMatchTest::SetUp();
        // The value layouts differ: "tnlab" has the label first and then the domains, while "tn"
        // puts the orthography to record before them. "g2p" also has a field before the label, but
        // it is not recorded as an expansion.
        setUpData(kRules, {{"tnlab", {{"kg", "unit|"}, {"bad", "nosep"}}},
                           {"tn", {{"lb", "pound|unit|"}, {"dz", "dozen|unit|money,time"}, {"oz", "|unit|"},
                                   {"mi", "mile|road|"}}},
                           {"g2p", {{"ft", "f|unit|"}}}});
        ASSERT_EQ(tokentn_StrBufInit(&obj, &out), kOk);
        // The context points at the fixture's own out and body for the whole test, so call() fills
        // in only what changes from case to case.
        functionContext.pOut = &out;
        functionContext.pBody = &body;
    }
    void TearDown() override {
        tokentn_StrBufFree(&obj, &out);
        TokMatchTest::TearDown();
    }

    // Runs `function` on the sentence `text` with the match over all of it
    // and the given submatches; answers the word written.
    std::string call(TokentnFunction function, const std::string &text, uint16_t index, const char *pArgument,
                     std::vector<MatchSpan> submatches = {}, const char *pDomain = "normal") {
        setSentence(text);
        EXPECT_EQ(tokentn_StrBufReset(&obj, &out), kOk);
        // Entries past the count keep what an earlier call left there. The expansion count is
        // deliberately not reset, so expansions add up over calls unless the test clears them.
        body.submatchCount = static_cast<uint8_t>(submatches.size());
        for (size_t i = 0; i < submatches.size(); ++i) body.submatches[i] = submatches[i];
        functionContext.span = MatchSpan{0, static_cast<int32_t>(text.size())};
        functionContext.submatchIndex = index;
        functionContext.pArgument = pArgument;
        functionContext.pDomainName = pDomain;
        // Neither 0 nor 1, so a function that left the flag unwritten would fail the comparison
        // below.
        uint32_t flag = 7;
        EXPECT_EQ(function(&obj, &flag), kOk);
        EXPECT_EQ(flag, std::string(out.pData) == "TRUE" ? 1u : 0u);
        return out.pData;
    }

    TokentnStrBuf out{};
    MatchBody body{};
};

TEST_F(ChecksTest, NumbersCompareAsUnsigned32BitValues) {
    const MatchSpan unset{-1, -1};
    // "1a" and "1x" are not read up to the letter: each is reported and counts as 0. 65536 would
    // be 0 in 16 bits and pass as less than 5. Larger numbers stop at 4294967295 without a report.
    // An unset submatch passes both _LESSTHAN and _GREATERTHAN, but an index beyond the
    // submatches, 3 of 2, is reported and gives FALSE.
    const struct {
        TokentnFunction function;
        const char *text;
        uint16_t index;
        const char *argument;
        std::vector<MatchSpan> submatches;
        const char *expected;
        int badIntegers;
    } cases[] = {
        {tokentn_EqualTo, " 12", 0, "12", {}, "TRUE", 0},
        {tokentn_EqualTo, "1a", 0, "0", {}, "TRUE", 1},
        {tokentn_EqualTo, "12", 0, "1x", {}, "FALSE", 1},
        {tokentn_GreaterThan, "70000", 0, "5", {}, "TRUE", 0},
        {tokentn_LessThan, "65536", 0, "5", {}, "FALSE", 0},
        {tokentn_GreaterThan, "99999999999", 0, "4294967294", {}, "TRUE", 0},
        {tokentn_EqualTo, "99999999999", 0, "4294967295", {}, "TRUE", 0},
        {tokentn_LessThan, "1984 x", 1, "2000", {{0, 4}}, "TRUE", 0},
        {tokentn_LessThan, "5", 2, "3", {{0, 1}, unset}, "TRUE", 0},
        {tokentn_GreaterThan, "5", 2, "3", {{0, 1}, unset}, "TRUE", 0},
        {tokentn_EqualTo, "5", 3, "5", {{0, 1}, {0, 1}}, "FALSE", 0},
        {tokentn_EqualTo, "", 0, "", {}, "TRUE", 0},
    };
    for (const auto &c : cases) {
        // The recorder counts over the whole test, so each case is measured by the difference.
        const int before = recorder.count(kMsgTokentnBadInteger);
        EXPECT_EQ(call(c.function, c.text, c.index, c.argument, c.submatches), c.expected)
            << c.text << " " << c.argument;
        EXPECT_EQ(recorder.count(kMsgTokentnBadInteger) - before, c.badIntegers) << c.text;
    }
    ASSERT_EQ(recorder.count(kMsgTokentnBadMatchIndex), 1);
    EXPECT_EQ(recorder.last(kMsgTokentnBadMatchIndex)->pairs.at("index"), "3");
    EXPECT_EQ(recorder.last(kMsgTokentnBadInteger)->pairs.at("string"), "1x");
}

TEST_F(ChecksTest, NotNullAndCombinations) {
    const MatchSpan unset{-1, -1};
    EXPECT_EQ(call(tokentn_NotNull, "ab", 1, nullptr, {unset}), "FALSE");
    // Empty but set: a submatch from 1 to 1 took part in the match, so it is not null. Only the -1
    // span counts as unset.
    EXPECT_EQ(call(tokentn_NotNull, "ab", 1, nullptr, {{1, 1}}), "TRUE");
    EXPECT_EQ(call(tokentn_NotNull, "ab", 0, nullptr), "TRUE");
    EXPECT_EQ(call(tokentn_NotNull, "ab", 2, nullptr, {{0, 1}}), "FALSE");
    // The argument must hold exactly two words, and a run of blanks separates them like one blank.
    // One or three words are reported and give FALSE even for _OR. A word other than "TRUE" in
    // capitals counts as false without a report, so "true TRUE" is FALSE for _AND and TRUE for
    // _OR.
    const struct {
        const char *argument;
        const char *andResult;
        const char *orResult;
        bool refused;
    } cases[] = {
        {"TRUE FALSE", "FALSE", "TRUE", false}, {"TRUE TRUE", "TRUE", "TRUE", false},
        {"FALSE FALSE", "FALSE", "FALSE", false}, {"TRUE  TRUE", "TRUE", "TRUE", false},
        {"TRUE", "FALSE", "FALSE", true},       {"TRUE ", "FALSE", "FALSE", true},
        {"TRUE TRUE TRUE", "FALSE", "FALSE", true}, {"true TRUE", "FALSE", "TRUE", false},
        {"TRUEX TRUE", "FALSE", "TRUE", false},
    };
    for (const auto &c : cases) {
        const int before = recorder.count(kMsgTokentnBadOperands);
        EXPECT_EQ(call(tokentn_And, "x", 0, c.argument), c.andResult) << c.argument;
        EXPECT_EQ(call(tokentn_Or, "x", 0, c.argument), c.orResult) << c.argument;
        // A refused argument is reported twice, once by _AND and once by _OR.
        EXPECT_EQ(recorder.count(kMsgTokentnBadOperands) - before, c.refused ? 2 : 0) << c.argument;
    }
}

TEST_F(ChecksTest, IsTokenAsksTheDictionariesInOrder) {
    // An empty domain field admits any domain. "money,time" admits "one" because the domain is
    // searched as a substring, but not "normal". The label has to match in full: "uni" and the
    // empty label both fail against "unit".
    const struct {
        const char *word;
        const char *label;
        const char *domain;
        const char *expected;
        std::vector<std::string> expansions;
    } cases[] = {
        {"kg", "unit", "normal", "TRUE", {}},         // "tnlab", empty domain field
        {"KG", "unit", "normal", "TRUE", {}},         // found by its canonical form
        {"lb", "unit", "normal", "TRUE", {"pound"}},  // "tn" records the orthography
        {"dz", "unit", "money", "TRUE", {"dozen"}},
        {"dz", "unit", "time", "TRUE", {"dozen"}},
        {"dz", "unit", "one", "TRUE", {"dozen"}},     // a substring of the rest of the value
        {"dz", "unit", "normal", "FALSE", {}},
        {"ft", "unit", "normal", "TRUE", {}},         // "g2p"
        {"mi", "unit", "normal", "FALSE", {}},        // another label
        {"un", "unit", "normal", "FALSE", {}},
        {"kg", "uni", "normal", "FALSE", {}},
        {"kg", "", "normal", "FALSE", {}},
        {"oz", "unit", "normal", "FALSE", {}},        // empty orthography: 24004
        {"bad", "unit", "normal", "FALSE", {}},       // value without a separator: 24003
    };
    for (const auto &c : cases) {
        // The offsets in the body point into expansionList, so the list and the count are cleared
        // together.
        ASSERT_EQ(tokentn_StrBufReset(&obj, &expansionList), kOk);
        body.expansionCount = 0;
        EXPECT_EQ(call(tokentn_IsToken, c.word, 0, c.label, {}, c.domain), c.expected) << c.word << " " << c.domain;
        std::vector<std::string> got;
        for (int i = 0; i < body.expansionCount; ++i) {
            EXPECT_EQ(body.expansions[i].submatchIndex, 0u);
            // Each recorded orthography ends in a zero byte, so its offset alone is enough to read
            // it.
            got.emplace_back(expansionList.pData + body.expansions[i].offset);
        }
        EXPECT_EQ(got, c.expansions) << c.word << " " << c.domain;
    }
    // The report carries the whole dictionary value, not just the empty field.
    EXPECT_EQ(recorder.last(kMsgTokentnEmptyOrth)->pairs.at("dictStr"), "|unit|");
    EXPECT_EQ(recorder.last(kMsgTokentnBadDictValue)->pairs.at("dictionaryStr"), "nosep");
    EXPECT_EQ(recorder.last(kMsgTokentnBadDictValue)->pairs.at("fieldSeparator"), "|");
    // An unset submatch needs no look-up.
    EXPECT_EQ(call(tokentn_IsToken, "zz", 1, "unit", {{-1, -1}}), "TRUE");
}

TEST_F(ChecksTest, IsTokenRecordsAtMostTenExpansions) {
    ASSERT_EQ(tokentn_StrBufReset(&obj, &expansionList), kOk);
    // The body is not cleared between calls. The eleventh and twelfth find it full: the word is
    // still TRUE, but nothing more is recorded.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(call(tokentn_IsToken, "lb", 0, "unit"), "TRUE");
    EXPECT_EQ(body.expansionCount, kMatchMaxExpansions);
    // Ten times "pound" with its terminator, 6 bytes each; the two expansions left out take no
    // room in the list either.
    EXPECT_EQ(expansionList.length, 10u * 6u);
    EXPECT_TRUE(traced("TOKENTN: expansion of submatch 0 not recorded"));
}

// Check trees through applyChecks, with the domain from the match body.
class TreesTest : public TokMatchTest {};

TEST_F(TreesTest, ChildrenAreEvaluatedFirst) {
    // The words of the children become the argument of their parent. For "7" the _OR gets "FALSE
    // FALSE". A lone child leaves _AND one operand short, which gives FALSE. The kind "none" has
    // no function and writes nothing, so it yields an empty result at the root and a missing
    // operand below an _AND.
    const struct {
        const char *tree;
        const char *text;
        const char *result;
    } cases[] = {
        {"(_AND 0 (_NOTNULL 0) (_ISTOKEN 0 \"unit\"))", "kg", "TRUE"},
        {"(_OR 0 (_LESSTHAN 0 \"5\") (_ISTOKEN 0 \"unit\"))", "7", "FALSE"},
        {"(_AND 0 (_NOTNULL 0))", "kg", "FALSE"},
        {"(_AND 0 (none 0) (_NOTNULL 0))", "kg", "FALSE"},
        {"(none 0 (_NOTNULL 0))", "kg", ""},
    };
    std::string rules = "block 2\ntokenset t\nrule any NOTDEFINED 0 /.+(?C)/\n";
    std::string list = "list";
    // Tokens and list entries are written in the same order, so case i is item i of list 0; the
    // pItems[i] look-up below relies on it.
    for (size_t i = 0; i < std::size(cases); ++i) {
        rules += "token c" + std::to_string(i) + " any\ncheck " + cases[i].tree + "\n";
        list += " t:c" + std::to_string(i);
    }
    rules += "domains x 1\ndomain normal escnormal type=1 list=0\n" + list + "\n";
    setUpData(rules, {{"tnlab", {{"kg", "unit|"}}}});
    PriorityList *pList = nullptr;
    ASSERT_EQ(blockData_GetPriorityList(&obj, 0, 0, &pList), kOk);
    for (size_t i = 0; i < std::size(cases); ++i) {
        setSentence(cases[i].text);
        const char *pName = nullptr;
        uint16_t flag = 0;
        FunctionNode *pTree = nullptr;
        ASSERT_EQ(blockData_GetCheckTree(&obj, &pList->pItems[i], &pName, &flag, &pTree), kOk);
        ASSERT_NE(pTree, nullptr);
        MatchBody body{};
        // The body lives for one turn of the loop only, so the context is pointed at the new one
        // before each tree is run.
        functionContext.pBody = &body;
        functionContext.span = MatchSpan{0, static_cast<int32_t>(sentence.size())};
        TokentnStrBuf result{};
        ASSERT_EQ(tokentn_StrBufInit(&obj, &result), kOk);
        EXPECT_EQ(applyChecks(&obj, obj.pSentenceText, pTree, &result, 0), kOk);
        EXPECT_STREQ(result.pData, cases[i].result) << cases[i].tree;
        tokentn_StrBufFree(&obj, &result);
    }
    // This argument comes from the first tree and shows the two child words joined by a single
    // blank.
    EXPECT_TRUE(traced("TOKENTN: doing function calls on expanded string \"TRUE TRUE\""));
    EXPECT_TRUE(reported(kMsgTokentnNoCheckFunction));
}

}  // namespace
}  // namespace nlex::test
