// Expanded tokens in the database: a stored match expanded by its token's
// tree and written as one TOKEN_INT_TN record in place of the basic tokens
// it covers, with its word alignment and language map.
#include <gtest/gtest.h>

#include "fe/tokentn/tokentn_stage_fixture.h"

namespace nlex::test {
namespace {

const char kExpansions[] = R"SRC(
block 0
tokenset t
rule any NOTDEFINED 0 /[0-9](?C)/
token twelvefive any
expand (_STRING_TTS 0 "twelve five")
token lead any
expand (_STRING_TTS 0 " twelve five")
token three any
expand (_STRING_TTS 0 "a b c")
token blanks any
expand (_STRING_TTS 0 "   ")
token nothing any
expand (_MATCH 3)
token none any
token mapped any
expand (depes:_lang 0 (_MATCH 0))
token plain any
expand (depes:_plain 0 (_MATCH 0))
token mapshort any
expand (depes:_short 0 (_MATCH 0))
token swapped any
expand (none 0 (_MATCH 2) (_STRING_TTS 0 " ") (_MATCH 1))

block 1
domains x 1
domain normal escnormal type=1 list=0
list t:twelvefive t:lead t:three t:blanks t:nothing t:none t:mapped t:plain t:mapshort t:swapped
)SRC";

enum Item : uint16_t { TwelveFive, Lead, Three, Blanks, Nothing, None, Mapped, Plain, MapShort, Swapped };

class ExpandTest : public TokentnStageTest {
protected:
    void SetUp() override {
        TokentnStageTest::SetUp();
        setUpData(kExpansions);
        const std::vector<uint8_t> wordMarker{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
        depes.modules["lang"] = [wordMarker](const std::string &, const std::vector<uint8_t> &) {
            return DepesOutput{"hello world", "NNNNN LLLLL", wordMarker};
        };
        depes.modules["plain"] = [wordMarker](const std::string &, const std::vector<uint8_t> &) {
            return DepesOutput{"hello world", "", wordMarker};
        };
        depes.modules["short"] = [](const std::string &, const std::vector<uint8_t> &) {
            return DepesOutput{"hello", "N", {}};
        };
    }

    // The sentence with a "normal" user record over it and one stored
    // match of list item `item`; then the expansion of the stored matches.
    ResultCode expandOne(const std::string &text, MatchSpan span, Item item, uint16_t *pLast) {
        useSentence(text);
        addToken(TOKEN_USER_TN, 0, static_cast<uint16_t>(text.size()), "normal");
        EXPECT_EQ(FreeMatches(&obj, 0), kOk);
        PriorityList *pList = nullptr;
        EXPECT_EQ(blockData_GetPriorityList(&obj, 1, 0, &pList), kOk);
        MatchBody match{};
        match.pTokenRef = &pList->pItems[item];
        match.submatchCount = 2;
        match.submatches[0] = MatchSpan{span.start, span.start + 2};
        match.submatches[1] = MatchSpan{span.start + 3, span.end};
        match.domainBlock = 1;
        EXPECT_EQ(fe_runtimedata_AddMatch(&obj, &span, &match), kOk);
        return DoExpansions(&obj, pLast);
    }
};

TEST_F(ExpandTest, MatchBecomesOneNormalisedRecord) {
    const struct {
        const char *name;
        const char *sentence;
        MatchSpan span;
        Item item;
        std::vector<std::string> tokens;
    } cases[] = {
        // Two input words and an expansion that placed none: guessed at
        // the first character and the blank before the second word.
        {"guessed", "12 5", {0, 4}, TwelveFive, {"6 0,4 twelvefive =twelve five [0 6]", "5 0,4 normal"}},
        {"one word", "12", {0, 2}, TwelveFive, {"6 0,2 twelvefive =twelve five", "5 0,2 normal"}},
        {"other word count", "12 5", {0, 4}, Three, {"6 0,4 three =a b c [0 0]", "5 0,4 normal"}},
        // Leading blanks are cut; the positions count from the
        // stored text's start.
        {"blanks around", "12 5", {0, 4}, Lead, {"6 0,4 lead =twelve five [0 6]", "5 0,4 normal"}},
        // Only the changes of reading are kept; the module placed word 1
        // on its blank.
        {"language map", "12 5", {0, 4}, Mapped,
         {"6 0,4 mapped =hello world [0 5] map<N     L    >", "5 0,4 normal"}},
        {"no marks, no map", "12 5", {0, 4}, Plain, {"6 0,4 plain =hello world [0 5]", "5 0,4 normal"}},
        {"map of another length", "12 5", {0, 4}, MapShort, {"6 0,4 mapshort =hello [0 0]", "5 0,4 normal"}},
        // Words placed out of order are no alignment.
        {"words swapped", "12 30", {0, 5}, Swapped, {"6 0,5 swapped =30 12 [0 0]", "5 0,5 normal"}},
        // Only the covered basic tokens go.
        {"inside a sentence", "a 12 5 b", {2, 6}, TwelveFive,
         {"0 0,1", "3 1,2", "6 2,6 twelvefive =twelve five [0 6]", "3 6,7", "0 7,8", "5 0,8 normal"}},
    };
    for (const auto &c : cases) {
        uint16_t last = 0;
        ASSERT_EQ(expandOne(c.sentence, c.span, c.item, &last), kOk) << c.name;
        EXPECT_NE(last, 0u) << c.name;
        EXPECT_EQ(tokens(), c.tokens) << c.name;
    }
    EXPECT_TRUE(reported(kMsgTokentnLangMapMismatch));
}

TEST_F(ExpandTest, EmptyOrMissingExpansionsFailAndWriteNothing) {
    const struct {
        Item item;
        uint32_t message;
    } cases[] = {{Blanks, kMsgTokentnEmptyExpansion}, {Nothing, kMsgTokentnEmptyExpansion},
                 {None, kMsgTokentnNoExpansion}};
    for (const auto &c : cases) {
        recorder.errors.clear();
        uint16_t last = 0;
        EXPECT_EQ(expandOne("12 5", {0, 4}, c.item, &last), kTokentnErrExpansion) << c.item;
        EXPECT_EQ(last, 0u);
        EXPECT_TRUE(reported(c.message)) << c.item;
        EXPECT_EQ(tokens(), (std::vector<std::string>{"1 0,2", "3 2,3", "1 3,4", "5 0,4 normal"})) << c.item;
    }
}

TEST_F(ExpandTest, RecordWithoutInsertPointGoesToTheHead) {
    useSentence("12");
    uint16_t id = 0;
    const MatchSpan span{0, 2};
    ASSERT_EQ(saveExpansionInLingDB(&obj, "twelve", "twelve", 0, 0, &id, &span), kOk);
    EXPECT_EQ(tokens(), (std::vector<std::string>{"6 0,2 twelve =twelve", "1 0,2"}));
}

TEST_F(ExpandTest, InsertPointFollowsTheMatchsBasicTokens) {
    useSentence("ab 12 5");
    // ALPHA 0,2 | WSPACE 2,3 | DIGIT 3,5 | WSPACE 5,6 | DIGIT 6,7, ids 2-6.
    const struct {
        uint16_t from, to, after;
    } cases[] = {{3, 7, 4}, {6, 7, 6}, {0, 2, 2}, {3, 5, 4}};
    for (const auto &c : cases) {
        uint16_t after = 99;
        EXPECT_EQ(tokentn_FindInsertPoint(&obj, c.from, c.to, &after), kOk);
        EXPECT_EQ(after, c.after) << c.from << "," << c.to;
    }
}

}  // namespace
}  // namespace nlex::test
