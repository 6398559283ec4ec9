// The abbreviation stage behind the token normaliser on the sample
// language: candidates from the "tn" and "femwtn" dictionaries, the value
// checks, the context grammar, the regions looked up and the clean-up of
// the token chain.
#include <gtest/gtest.h>

#include "fe/fe_abbrtn.h"
#include "fe/tn_stages_fixture.h"

namespace nlex::test {
namespace {

class AbbrTnTest : public TnStagesTest {
protected:
    // No basic token is left, whatever else is.
    void expectNoBasicTokens() {
        EXPECT_TRUE(only({"ALPHA", "DIGIT", "PUNCT", "WSPACE"}).empty()) << ::testing::PrintToString(tokens);
    }
};

struct SampleCase {
    const char *sentence;
    std::vector<std::string> normalised;  // DCT and INT_TN records after the stage
};

TEST_F(AbbrTnTest, SampleSentencesGetTheirDictionaryTokens) {
    ASSERT_EQ(open({"fe/tokentn", "fe/fe_abbrtn"}), kOk);
    const SampleCase cases[] = {
        // A reference form with code 5: written as it is, ending in '.'.
        {"Dr. Smith", {"DCT 0,3 =doctor"}},
        // Code 5 without a reference, found by the canonical word "st": in
        // capitals and with its '.', which the span leaves out.
        {"Main ST. now", {"DCT 5,7 =street"}},
        {"the st. and ST", {}},
        // The context grammar accepts "in" after a number only.
        {"5 in a box", {"INT_TN 0,1 number =five", "DCT 2,4 =inches"}},
        {"in time", {}},
        {"e.g. this", {"DCT 0,4 =for example"}},
        // Two valid values of one priority: no normalisation.
        {"St. Paul", {}},
        // A higher priority after a valid value is taken alone.
        {"6 ft. tall", {"INT_TN 0,1 number =six", "DCT 2,5 =feet"}},
        // Two words through "femwtn"; the key "et al" leaves the '.' out.
        {"et al. said", {"DCT 0,5 =and others"}},
        // The longest multi-word match wins.
        {"new york city now", {"DCT 0,13 =the big apple"}},
        {"new york now", {"DCT 0,8 =new york state"}},
        // One word, and a number that starts the sentence: the region's
        // first token stands before its user record.
        {"Hello", {}},
        {"12 apples", {"INT_TN 0,2 number =twelve"}},
        {"0 left", {"DCT 0,1 =zero"}},
    };
    for (const SampleCase &c : cases) {
        sentence = c.sentence;
        log.clear();
        ASSERT_EQ(process(sentence), kOk) << c.sentence;
        EXPECT_EQ(only({"DCT", "INT_TN"}), c.normalised) << c.sentence;
        EXPECT_EQ(only({"USER_TN"}).size(), 1u) << c.sentence;
        expectNoBasicTokens();
        EXPECT_TRUE(log.errors().empty()) << c.sentence;
    }
}

TEST_F(AbbrTnTest, RegionsByTag) {
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    const struct {
        const char *tag;
        std::vector<std::string> normalised;
    } cases[] = {
        {"normal", {"DCT 0,3 =doctor", "DCT 4,8 =for example", "DCT 11,14 =feet"}},
        {"spell", {}},
        {"myspellx", {}},
        {"phon", {}},
        {"raw", {}},
        {"RAW", {}},
        // "ft." has a value of the domain "sms" ("fort"): there two values
        // are valid before "feet".
        {"sms", {"DCT 0,3 =doctor", "DCT 4,8 =for example"}},
    };
    sentence = "Dr. e.g. 6 ft. x";
    for (const auto &c : cases) {
        users = {{0, static_cast<uint16_t>(sentence.size()), c.tag}};
        ASSERT_EQ(process(sentence), kOk) << c.tag;
        EXPECT_EQ(only({"DCT"}), c.normalised) << c.tag;
        expectNoBasicTokens();
    }
}

TEST_F(AbbrTnTest, OverlappingNormalisedTokensAreResolvedInChainOrder) {
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    sentence = "ab cd ef gh";
    extraTokens = {
        {TOKEN_INT_TN, 0, 2, "a", "one", {}},
        {TOKEN_INT_TN, 0, 5, "b", "covers", {}},    // strictly covers the one before: replaces it
        {TOKEN_INT_TN, 3, 8, "c", "overlaps", {}},  // overlaps the kept one: goes
        {TOKEN_INT_TN, 6, 8, "d", "first", {}},
        {TOKEN_INT_TN, 6, 8, "e", "same", {}},      // the same span: the first stays
        {TOKEN_INT_TN, 9, 11, "f", "last", {}},
    };
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(only({"DCT", "INT_TN"}),
              (std::vector<std::string>{"INT_TN 0,5 b =covers", "INT_TN 6,8 d =first", "INT_TN 9,11 f =last"}));
    expectNoBasicTokens();
}

TEST_F(AbbrTnTest, ADictionaryTokenCoveringANormalisedOneReplacesIt) {
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    // The user record and the normalised token come after the basic tokens,
    // so the dictionary token (made before the first basic token) comes
    // first: the later "et" overlaps it and goes.
    sentence = "et al. said";
    extraTokens = {{TOKEN_INT_TN, 0, 2, "x", "e t", {}}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(only({"DCT", "INT_TN"}), (std::vector<std::string>{"DCT 0,5 =and others"}));
}

TEST_F(AbbrTnTest, FailuresAreReportedWithTheirCodes) {
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    // A region with nothing but user tokens up to the chain's end.
    sentence = "ab cd";
    defaultUser = false;
    extraTokens = {{TOKEN_USER_TN, 5, 5, "normal", "", {}}};
    EXPECT_EQ(process(sentence), kAbbrTnErrOnlyUserTokens);
    EXPECT_TRUE(reported(kMsgAbbrTnOnlyUserTokens));
    // A token beyond the text.
    log.clear();
    defaultUser = true;
    extraTokens = {{TOKEN_INT_TN, 3, 9, "x", "y", {}}};
    EXPECT_EQ(process(sentence), kAbbrTnErrInvalidArg);
    EXPECT_TRUE(reported(32001));
}

TEST_F(AbbrTnTest, TheContextWindowHoldsFourWordsEachSide) {
    log.setLevel(5);
    ASSERT_EQ(open({"fe/tokentn", "fe/fe_abbrtn"}), kOk);
    sentence = "one two three four 5 in a box of five six";
    ASSERT_EQ(process(sentence), kOk);
    // The number before the candidate stands in layer 2 by its tag.
    EXPECT_TRUE(traced("disambiguate_abbreviations L1: three four 5~~~ \x15inches\x15 a box of"));
    EXPECT_TRUE(traced("disambiguate_abbreviations L2:            umbe \x15length\x15         "));
    EXPECT_TRUE(traced("disambiguate_abbreviations O1: three four 5~~~ inches a box of"));
    EXPECT_EQ(only({"DCT"}), (std::vector<std::string>{"DCT 21,23 =inches"}));
}

TEST_F(AbbrTnTest, AContextWithMoreThanTwentyFillersRejects) {
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    sentence = "5 in 7";
    const struct {
        const char *tag;  // of the normalised "7" after the candidate
        std::vector<std::string> dct;
    } cases[] = {
        {"_n_", {"DCT 2,4 =inches"}},
        // 20 fillers under a one-character text still pass, 21 do not.
        {"_abcdefghijklmnopqrstu_", {"DCT 2,4 =inches"}},
        {"_abcdefghijklmnopqrstuv_", {}},
    };
    for (const auto &c : cases) {
        extraTokens = {{TOKEN_INT_TN, 5, 6, c.tag, "seven", {}}};
        ASSERT_EQ(process(sentence), kOk) << c.tag;
        EXPECT_EQ(only({"DCT"}), c.dct) << c.tag;
    }
}

TEST_F(AbbrTnTest, AValueIsKeptThroughAContextCheckThatLooksWordsUp) {
    // The context grammar looks "punc" up in "fecfg" through the same
    // lexicon, whose value list then holds that value.
    useGrammar(R"(ruleset fecfg 3
end
ruleset lookup 0
  rule 1 0 0 : p u n c : : : call fecfg
end
sequence disambiguate_abbreviations lookup abbrclose abbropen
)");
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    sentence = "5 in punc";
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(only({"DCT"}), (std::vector<std::string>{"DCT 2,4 =inches"}));
}

TEST_F(AbbrTnTest, SentencesWithoutTextAreLeftAlone) {
    ASSERT_EQ(open({"fe/fe_abbrtn"}), kOk);
    sentence = "";
    defaultUser = false;
    EXPECT_EQ(process("x"), kOk);
    EXPECT_TRUE(tokens.empty());
}

}  // namespace
}  // namespace nlex::test
