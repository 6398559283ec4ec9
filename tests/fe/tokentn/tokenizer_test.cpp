// Rule matching: one rule run at a basic token, over rules compiled with
// the TOKN compiler and basic tokens cut by the lexicon service.
#include <gtest/gtest.h>

#include "fe/tokentn/tokmatch_fixture.h"

namespace nlex::test {
namespace {

// Block 0 holds the token set and the domain data; every rule is list 0's
// item of its token index.
const char kRules[] = R"SRC(
block 2
tokenset t
rule greedy NOTDEFINED 0 /[0-9](?: [0-9])*(?C)/
rule alt NOTDEFINED 0 /(?:1|12|123 4|123)(?C)/
rule three NOTDEFINED 3 /([0-9])(x)?(y)?(?C)/
rule nocheck NOTDEFINED 0 /[0-9]+(?C)/
rule shorter NOTDEFINED 2 /([0-9]+)( [0-9]+)?(?C)/
rule runaway NOTDEFINED 0 /[0-9]+/
rule empty NOTDEFINED 0 /x?(?C)/
rule wide NOTDEFINED 0 /(1)(2)(3)(4)(5)(6)(7)(8)(9)(0)(a)(b)(?C)/
rule word NOTDEFINED 2 /([a-z]+)( [0-9]+)?(?C)/
rule caseless NOTDEFINED 0 /(?i)lb(?: [0-9]+)?(?C)/
token greedy greedy
token alt alt
token three three
token nofunction nocheck
check (none 0)
token shorter shorter
check (_LESSTHAN 2 "5")
token runaway runaway
token empty empty
token wide wide
token word word
check (_AND 0 (_ISTOKEN 1 "unit") (_LESSTHAN 2 "5"))
token plain nocheck
token caseless caseless
domains x 1
domain normal escnormal type=1 list=0
list t:greedy t:alt t:three t:nofunction t:shorter t:runaway t:empty t:wide t:word t:plain t:caseless
)SRC";

enum Item : uint16_t { kGreedy, kAlt, kThree, kNoFunction, kShorter, kRunaway, kEmpty, kWide, kWord, kPlain, kCaseless };

class TokenizerTest : public TokMatchTest {
protected:
    void SetUp() override {
        TokMatchTest::SetUp();
        setUpData(kRules, {{"tn", {{"lb", "pound|unit|"}}}});
    }
    ResultCode run(Item item, int32_t from, int32_t rangeEnd) { return runRule(0, 0, 0, item, from, rangeEnd); }
};

TEST_F(TokenizerTest, StoresTheFirstCandidateThatFits) {
    const struct {
        const char *sentence;
        Item item;
        int32_t from, rangeEnd;
        std::vector<Stored> expected;
    } cases[] = {
        // The greedy candidate first; one that ends past the domain's end
        // is out of domain, one that ends at it is kept.
        {"1 2 3", kGreedy, 0, 5, {{0, 5, "greedy", {}, {}}}},
        {"1 2 3", kGreedy, 0, 4, {{0, 3, "greedy", {}, {}}}},
        {"1 2 3", kGreedy, 2, 5, {{2, 5, "greedy", {}, {}}}},
        // Alternatives that cut "123" or "45" in two are refused.
        {"123 45", kAlt, 0, 6, {{0, 3, "alt", {}, {}}}},
        {"1 2", kPlain, 0, 3, {{0, 1, "plain", {}, {}}}},
        // A rule of three submatches records all three, unset ones as such.
        {"1", kThree, 0, 1, {{0, 1, "three", {{0, 1}, {-1, -1}, {-1, -1}}, {}}}},
        // The first candidate fails its check; the shorter one is stored.
        {"5 77", kShorter, 0, 4, {{0, 1, "shorter", {{0, 1}, {-1, -1}}, {}}}},
        {"5 3", kShorter, 0, 3, {{0, 3, "shorter", {{0, 1}, {1, 3}}, {}}}},
        // Captures beyond the body's ten are not read.
        {"1234567890ab",
         kWide,
         0,
         12,
         {{0, 12, "wide", {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}, {}}}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(FreeMatches(&obj, 0), kOk);
        setSentence(c.sentence);
        EXPECT_EQ(run(c.item, c.from, c.rangeEnd), kOk) << c.sentence;
        EXPECT_EQ(stored(), c.expected) << c.sentence << " range end " << c.rangeEnd;
    }
    EXPECT_TRUE(traced("TOKENTN: CALLOUT - this match is out of domain..."));
    EXPECT_TRUE(traced("TOKENTN: Regex match 0,2 bisects basic token 0,3"));
}

TEST_F(TokenizerTest, RunsThatStoreNothing) {
    const struct {
        const char *sentence;
        Item item;
        const char *trace;
    } cases[] = {
        // No function for the check's root: reported, every candidate invalid.
        {"12", kNoFunction, "TOKENTN: CALLOUT - INVALIDATING this longest match..."},
        // A pattern that matches without its callout refusing runs once.
        {"12", kRunaway, "TOKENTN: token runaway matched without its callout refusing"},
        // An empty candidate is never kept.
        {"5", kEmpty, "TOKENTN: CALLOUT - empty match refused"},
        // No candidate at all.
        {"ab", kGreedy, "TOKENTN: CALLOUT"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(FreeMatches(&obj, 0), kOk);
        setSentence(c.sentence);
        EXPECT_EQ(run(c.item, 0, static_cast<int32_t>(sentence.size())), kOk) << c.sentence;
        EXPECT_TRUE(stored().empty()) << c.sentence;
        if (c.item != kGreedy) {
            EXPECT_TRUE(traced(c.trace)) << c.trace;
        }
    }
    EXPECT_EQ(recorder.count(kMsgTokentnNoCheckFunction), 1);
}

TEST_F(TokenizerTest, SkippingBytesARuleCannotBeginWithStoresTheSame) {
    PriorityList *pList = nullptr;
    ASSERT_EQ(blockData_GetPriorityList(&obj, 0, 0, &pList), kOk);
    auto mayStart = [&](Item item, char byte) {
        return pcrewrap_MayStart(*blockData_GetRuleStartBytes(&obj, &pList->pItems[item]), static_cast<uint8_t>(byte));
    };
    EXPECT_TRUE(mayStart(kGreedy, '7'));
    EXPECT_FALSE(mayStart(kGreedy, 'a'));
    EXPECT_TRUE(mayStart(kAlt, '1'));
    EXPECT_FALSE(mayStart(kAlt, '2'));
    EXPECT_TRUE(mayStart(kCaseless, 'L'));
    EXPECT_TRUE(mayStart(kCaseless, 'l'));
    EXPECT_FALSE(mayStart(kCaseless, 'b'));
    EXPECT_TRUE(mayStart(kEmpty, ' '));  // may match empty: never skipped
    EXPECT_TRUE(mayStart(kWord, 'q'));
    EXPECT_FALSE(mayStart(kWord, 'Q'));

    // Every rule at every position of a few sentences, with and without the
    // skip: the same matches stored.
    for (const char *text : {"1 2 3", "123 45", "lb 77", "LB 5 3", "ab 12", "1234567890ab", "x"}) {
        setSentence(text);
        for (uint16_t item = kGreedy; item <= kCaseless; ++item) {
            for (int32_t from = 0; from <= static_cast<int32_t>(sentence.size()); ++from) {
                const int32_t end = static_cast<int32_t>(sentence.size());
                ASSERT_EQ(FreeMatches(&obj, 0), kOk);
                useStartBytes = false;
                EXPECT_EQ(run(static_cast<Item>(item), from, end), kOk);
                const std::vector<Stored> plain = stored();
                ASSERT_EQ(FreeMatches(&obj, 0), kOk);
                useStartBytes = true;
                EXPECT_EQ(run(static_cast<Item>(item), from, end), kOk);
                EXPECT_EQ(stored(), plain) << text << " rule " << item << " at " << from;
            }
        }
    }
}

TEST_F(TokenizerTest, RefusedCandidateLeavesNoExpansionBehind) {
    setSentence("lb 77");
    ASSERT_EQ(run(kWord, 0, 5), kOk);
    // "lb 77" recorded "pound" and then failed its number check; "lb" is
    // stored with its own expansion only.
    EXPECT_EQ(stored(), (std::vector<Stored>{{0, 2, "word", {{0, 2}, {-1, -1}}, {"pound"}}}));
    EXPECT_EQ(expansionList.length, 6u);
}

// The capture top comes from the matcher: the callout reads no more
// captures than the body holds, whatever the top says.
TEST_F(TokenizerTest, CalloutClampsTheCaptureTop) {
    setSentence("1234567890ab");
    PriorityList *pList = nullptr;
    ASSERT_EQ(blockData_GetPriorityList(&obj, 0, 0, &pList), kOk);
    MatchContext *pMatch = obj.pTokenizer->pCallout->pMatch;
    *pMatch->pBody = MatchBody{};
    pMatch->pBody->pTokenRef = &pList->pItems[kPlain];
    pMatch->pText = obj.pSentenceText;
    pMatch->pTokenName = "plain";
    pMatch->submatches = 0;
    pMatch->rangeStart = 0;
    pMatch->rangeEnd = 12;
    int offsets[kTokenizerOffsetCount];
    for (int i = 0; i < kTokenizerOffsetCount; ++i) offsets[i] = i % 2 == 0 ? 0x33 : 0x34;
    for (int top : {60, 1000}) {
        *pMatch->pPending = MatchSpan{0, 0};
        pMatch->validated = 0;
        PcreCallout callout{};
        callout.pOffsets = offsets;
        callout.pSubject = obj.pSentenceText;
        callout.subjectLength = 12;
        callout.currentPosition = 12;
        callout.captureTop = top;
        callout.pCalloutData = pMatch;
        EXPECT_EQ(tokenizer_Callout(&callout), 1);
        EXPECT_EQ(pMatch->pBody->submatchCount, kTokentnMaxSubmatches) << top;
        EXPECT_EQ(pMatch->pBody->submatches[9].start, 0x33);
        EXPECT_EQ(pMatch->pBody->pTokenRef, &pList->pItems[kPlain]);
        EXPECT_EQ(pMatch->pPending->end, 12);
    }
    *pMatch->pPending = MatchSpan{0, 0};
    pMatch->validated = 0;
}

TEST_F(TokenizerTest, StoreFailureEndsTheRun) {
    setSentence("1 2");
    for (int i = 0; i < 245; ++i) {
        MatchSpan span{i, i + 1};
        MatchBody body{};
        ASSERT_EQ(fe_runtimedata_AddMatch(&obj, &span, &body), kOk);
    }
    EXPECT_EQ(run(kPlain, 0, 3), kTokentnErrFailure);
    EXPECT_TRUE(reported(kMsgTokentnMaxBlocks));
}

TEST_F(TokenizerTest, MatcherFailureIsReported) {
    setSentence("1 2 3");
    // A frame bound of one block makes the matcher run out of memory.
    ASSERT_EQ(pcrewrap_Init(obj.hPcre, 2, 1), kOk);
    const ResultCode rc = run(kGreedy, 0, 5);
    EXPECT_EQ(rc, kPcreNoMemory);
    EXPECT_TRUE(reported(11002));
}

TEST_F(TokenizerTest, OpenFailsCleanlyOnEveryAllocation) {
    ASSERT_EQ(tokenizer_ObjClose(&obj), kOk);
    for (long k = 1; k <= 7; ++k) {
        host.failNth(k);
        const ResultCode rc = tokenizer_ObjOpen(&obj);
        host.failNth(0);
        EXPECT_NE(rc, kOk) << k;
        EXPECT_EQ(obj.pTokenizer, nullptr) << k;
    }
    ASSERT_EQ(tokenizer_ObjOpen(&obj), kOk);
    TokentnFunction function = nullptr;
    for (uint32_t kind = kTokentnKindLessThan; kind <= kTokentnKindNotNull; ++kind) {
        ASSERT_EQ(fe_functionmap_GetFunction(&obj, kFunctionMapChecks, kind, &function), kOk);
        EXPECT_NE(function, nullptr) << kind;
    }
    ASSERT_EQ(fe_functionmap_GetFunction(&obj, kFunctionMapChecks, kTokentnKindMatch, &function), kOk);
    EXPECT_EQ(function, nullptr);
}

}  // namespace
}  // namespace nlex::test
