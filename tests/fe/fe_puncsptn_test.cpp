// The punctuation stage at the end of text normalisation on the sample
// language: the normalised texts substituted into the sentence text, the
// punctuation grammar, markers and tokens moved to the new text,
// case-gender records, region boundaries and separators.
#include <gtest/gtest.h>

#include "fe/fe_abbrtn.h"
#include "fe/fe_puncsptn.h"
#include "fe/tn_stages_fixture.h"

namespace nlex::test {
namespace {

// Runs the punctuation stage, alone or behind the token and abbreviation stages, and checks that
// text, tokens, regions and markers still agree after normalised texts of other lengths replace
// the original ones. A test prepares the sentence, and where needed its own tokens, regions and
// markers, in the shared fixture, calls process and then reads the new text, the kept markers and
// the tokens as strings. Changes to the grammar or configuration are made before open, which must
// come before process. Fixture values stay set between requests, so loops over cases overwrite or
// clear what they use. The last tests cover failing allocations and the interface tables of two
// stages.
class PuncSpTnTest : public TnStagesTest {
protected:
    // Every normalised token covers its text in the new sentence text.
    void expectTokensMatchText() {
        // A failed ASSERT leaves this helper but not the test that called it; that is enough to
        // keep the empty text from being read below.
        ASSERT_TRUE(text.has_value());
        for (const std::string &t : only({"INT_TN"})) {
            const size_t comma = t.find(',');
            const size_t blank = t.find(' ', comma);
            // The 7 skips "INT_TN ". For "INT_TN 3,18 _n_ =twelve five six" this gives from 3 and
            // to 18, and the 15 characters from 3 on must be the text after " =".
            const int from = std::stoi(t.substr(7, comma - 7));
            const int to = std::stoi(t.substr(comma + 1, blank - comma - 1));
            const std::string norm = t.substr(t.find(" =") + 2);
            EXPECT_EQ(text->substr(static_cast<size_t>(from), static_cast<size_t>(to - from)), norm) << t;
        }
    }
};

TEST_F(PuncSpTnTest, TheSentenceTextHoldsTheNormalisedOrthography) {
    ASSERT_EQ(open({"fe/tokentn", "fe/fe_abbrtn", "fe/fe_puncsptn"}), kOk);
    const struct {
        const char *sentence;
        const char *text;
    } cases[] = {
        {"Dr. Smith", "doctor Smith"},
        {"12 apples", "twelve apples"},
        {"Hello", "Hello"},
        {"7", "seven"},
        // The sample grammar drops a blank before a comma.
        {"5 in a box , ok", "five inches a box, ok"},
        {"On 12/5/2024 I paid 50% for 7 and 3rd.",
         "On may twelve two zero two four I paid five zeropercent for seven and third."},
        {"et al. said", "and others. said"},
        {"St. Paul e.g. here", "St. Paul for example here"},
        // Separators collapse after the substitution.
        {"Dr.  Smith ", "doctor Smith"},
    };
    for (const auto &c : cases) {
        sentence = c.sentence;
        // Cleared for each sentence, so the error check at the end of the loop speaks of this
        // sentence alone.
        log.clear();
        // The cell adds up over the requests, so the test compares the growth and not the value.
        const uint32_t cellBefore = cellB;
        ASSERT_EQ(process(sentence), kOk) << c.sentence;
        EXPECT_EQ(text, std::string(c.text)) << c.sentence;
        // The basic tokens must be gone, since their positions belong to the old text.
        EXPECT_TRUE(only({"DCT"}).empty()) << c.sentence;
        EXPECT_EQ(only({"USER_TN"}), (std::vector<std::string>{"USER_TN 0," + std::to_string(strlen(c.text)) +
                                                                " normal"}))
            << c.sentence;
        // Value cell B grows by how much longer the text became.
        EXPECT_EQ(cellB - cellBefore, static_cast<uint32_t>(strlen(c.text) - strlen(c.sentence))) << c.sentence;
        expectTokensMatchText();
        EXPECT_TRUE(log.errors().empty()) << c.sentence;
    }
}

TEST_F(PuncSpTnTest, MarkersMoveWithTheirText) {
    ASSERT_EQ(open({"fe/tokentn", "fe/fe_abbrtn", "fe/fe_puncsptn"}), kOk);
    // A base other than 0 shows that positions are taken relative to the first marker and written
    // back with the base added.
    markerBase = 100;
    // In "12 apples" the token grows by 4: marker 1 inside it falls back to its start at 0, 3 and
    // 6 move to 7 and 10, and 40 is cut to the text length 13. In "a , b" one blank goes, so 2 and
    // 4 become 1 and 3.
    const struct {
        const char *sentence;
        std::vector<uint32_t> before;  // after the element marker, relative
        std::vector<uint32_t> after;
    } cases[] = {
        // Before, inside and after a normalised token; one beyond the end
        // goes to the end.
        {"12 apples", {0, 1, 3, 6, 40}, {0, 0, 7, 10, 13}},
        {"Dr. Smith", {3, 6}, {6, 9}},
        {"Main ST. now", {3, 6, 9}, {3, 5, 13}},
        {"Hello", {3, 6}, {3, 5}},
        // Behind a blank that went before a comma.
        {"a , b", {2, 4}, {1, 3}},
    };
    for (const auto &c : cases) {
        sentence = c.sentence;
        markers.clear();
        for (uint32_t p : c.before) markers.push_back({MARKER_INSERT_BOOKMARK, p});
        ASSERT_EQ(process(sentence), kOk) << c.sentence;
        // The element marker stays at the base and comes first, ahead of the bookmarks of the
        // case.
        std::vector<uint32_t> expected{100};
        for (uint32_t p : c.after) expected.push_back(100 + p);
        EXPECT_EQ(keptMarkers, expected) << c.sentence;
        const std::vector<TestMarker> all = readMarkers(engineDatabase(hEngine));
        ASSERT_FALSE(all.empty());
        // The element marker also carries the sentence length, which must follow the new text.
        EXPECT_EQ(all[0].curLen, text->size()) << c.sentence;
    }
}

TEST_F(PuncSpTnTest, ASentenceWithoutMarkersKeepsNone) {
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    withMarkers = false;
    sentence = "12 apples";
    // Without the token stage in the pipeline the normalised token is given by hand: type, span in
    // the old text, tag, normalised text and word offsets.
    extraTokens = {{TOKEN_INT_TN, 0, 2, "_n_", "twelve", {}}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("twelve apples"));
    EXPECT_TRUE(keptMarkers.empty());
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(PuncSpTnTest, SeparatorsAreNormalisedWithoutRegions) {
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    // With no region there is none whose grammar could run, so the changes come from the separator
    // step.
    defaultUser = false;
    // In these cases a run of blanks and underscores shrinks to one character, a blank if the run
    // holds one and an underscore otherwise, and runs at either end disappear. "a_ _b" gives "a
    // b", but "a__b" gives "a_b".
    const struct {
        const char *sentence;
        const char *text;
    } cases[] = {
        {"  a b  ", "a b"}, {"a  b", "a b"}, {"a_ _b", "a b"}, {"a__b", "a_b"},
        {"a _b", "a b"},    {"_a_", "a"},    {"a", "a"},       {"a, b", "a, b"},
    };
    for (const auto &c : cases) {
        sentence = c.sentence;
        ASSERT_EQ(process(sentence), kOk) << c.sentence;
        EXPECT_EQ(text, std::string(c.text)) << c.sentence;
    }
}

TEST_F(PuncSpTnTest, MarkersInsideAMultiWordTokenFollowItsWordOffsets) {
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    sentence = "ab 12 5 6 cd";
    // The token 3-9 becomes 3-18, so the marker at 10 moves by 9 to 19 in each case. With offsets
    // 0, 7, 12 the markers on its three words go to 3+0, 3+7 and 3+12. With 0, 7 the third word
    // has no entry and takes 3+7 as well.
    const struct {
        const char *tag;               // the region's
        std::vector<uint16_t> mrk;     // the token's word offsets
        std::vector<uint32_t> after;   // markers at 3, 6, 8 (the token's words) and 10
    } cases[] = {
        {"normal", {0, 7, 12}, {3, 10, 15, 19}},
        // A marker beyond the listed words takes the last entry.
        {"normal", {0, 7}, {3, 10, 10, 19}},
        // Without offsets every marker goes to the token's start, in a
        // "prompt" region it keeps its offset.
        {"normal", {}, {3, 3, 3, 19}},
        {"prompt", {}, {3, 6, 8, 19}},
    };
    for (const auto &c : cases) {
        users = {{0, 12, c.tag}};
        extraTokens = {{TOKEN_INT_TN, 3, 9, "_n_", "twelve five six", c.mrk}};
        markers = {{MARKER_INSERT_BOOKMARK, 3}, {MARKER_INSERT_BOOKMARK, 6}, {MARKER_INSERT_BOOKMARK, 8},
                   {MARKER_INSERT_BOOKMARK, 10}};
        ASSERT_EQ(process(sentence), kOk) << c.tag;
        EXPECT_EQ(text, std::string("ab twelve five six cd"));
        // No base is set in this test, so the element marker stands at 0.
        std::vector<uint32_t> expected{0};
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(keptMarkers, expected) << c.tag << " " << ::testing::PrintToString(c.mrk);
        EXPECT_EQ(only({"INT_TN"}), (std::vector<std::string>{"INT_TN 3,18 _n_ =twelve five six"}));
    }
}

TEST_F(PuncSpTnTest, CaseGenderGroupsBecomeRecords) {
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    sentence = "ab 12 cd";
    // \x1E opens the group and \x1F closes it. A hex escape in C++ swallows all hex digits that
    // follow, so a group that began with a letter from a to f would need the literal split in two.
    extraTokens = {{TOKEN_INT_TN, 3, 5, "_n_", "twelve\x1Emp\x1F one", {}}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("ab twelve one cd"));
    // The group leaves the sentence text and becomes an empty record where it stood: the token
    // starts at 3 and "twelve" has 6 characters, hence 9,9.
    EXPECT_EQ(only({"CASEGENDER"}), (std::vector<std::string>{"CASEGENDER 9,9 mp"}));
    // The token spans the 10 characters of "twelve one", but its own text keeps the group, so
    // expectTokensMatchText would not hold here.
    EXPECT_EQ(only({"INT_TN"}), (std::vector<std::string>{"INT_TN 3,13 _n_ =twelve\x1Emp\x1F one"}));

    // A group without its end.
    extraTokens = {{TOKEN_INT_TN, 3, 5, "_n_", "twelve\x1Emp", {}}};
    log.clear();
    EXPECT_EQ(process(sentence), kPuncSpTnErrFailure);
    EXPECT_TRUE(reported(kMsgPuncSpTnCaseGender));
}

TEST_F(PuncSpTnTest, TheRegionTagChoosesTheGrammar) {
    // The sms rule deletes the exclamation mark and leaves the blank before the comma, the reverse
    // of the plain module. The text therefore shows which module ran.
    useGrammar(
        "ruleset smsbang 0\n  rule 1 0 0 : ! : : : \nend\nsequence disambiguate_punctuation_sms smsbang\n");
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    const struct {
        const char *tag;
        const char *text;
    } cases[] = {
        {"normal", "a, b!"},
        // "phon" runs no grammar: its punctuation stays.
        {"phon", "a , b!"},
        // "sms" has a module of its own.
        {"sms", "a , b"},
        // Others without one run the plain module.
        {"latin", "a, b!"},
    };
    sentence = "a , b!";
    for (const auto &c : cases) {
        // The region covers all six characters, so one tag decides for the whole sentence.
        users = {{0, 6, c.tag}};
        ASSERT_EQ(process(sentence), kOk) << c.tag;
        EXPECT_EQ(text, std::string(c.text)) << c.tag;
    }
}

TEST_F(PuncSpTnTest, APhonRegionStillGetsItsNormalisedTexts) {
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    sentence = "a , 12";
    // The blank before the comma must stay, which shows that no grammar ran, while the token is
    // still substituted.
    users = {{0, 6, "phon"}};
    extraTokens = {{TOKEN_INT_TN, 4, 6, "_n_", "twelve", {}}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("a , twelve"));
}

TEST_F(PuncSpTnTest, AGrammarThatDeletesPositionsMovesTheMarkersAfterThem) {
    useGrammar("ruleset dropq 0\n  rule 1 0 0 : q : : : \nend\nsequence disambiguate_punctuation dropq\n");
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    sentence = "aqqb 12 cd";
    extraTokens = {{TOKEN_INT_TN, 5, 7, "_n_", "twelve", {}}};
    // The two deleted characters and the growth of the token by 4 add up to a shift of 2 for the
    // text behind it: 8 and 9 become 10 and 11. Marker 3 on the b moves to 1, the same place as
    // marker 2 on the deleted q.
    markers = {{MARKER_INSERT_BOOKMARK, 2}, {MARKER_INSERT_BOOKMARK, 3}, {MARKER_INSERT_BOOKMARK, 8},
               {MARKER_INSERT_BOOKMARK, 9}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("ab twelve cd"));
    // A marker on a deleted 'q' goes to the next place that stayed.
    EXPECT_EQ(keptMarkers, (std::vector<uint32_t>{0, 1, 1, 10, 11}));
    EXPECT_EQ(only({"INT_TN"}), (std::vector<std::string>{"INT_TN 3,9 _n_ =twelve"}));
    EXPECT_EQ(only({"USER_TN"}), (std::vector<std::string>{"USER_TN 0,12 normal"}));
}

TEST_F(PuncSpTnTest, AGrammarThatChangesTheMarksFails) {
    // Deleting the text under a mark deletes the mark.
    useGrammar("ruleset dropdigit 0\n  rule 1 0 0 : 1 : : : \nend\nsequence disambiguate_punctuation dropdigit\n");
    ASSERT_EQ(open({"fe/fe_puncsptn"}), kOk);
    sentence = "ab 12 cd";
    extraTokens = {{TOKEN_INT_TN, 3, 5, "_n_", "twelve", {}}};
    // The rule removes the 1 that the token starts with, so the place for "twelve" is lost and the
    // request has to fail instead of returning a text.
    EXPECT_EQ(process(sentence), kPuncSpTnErrFailure);
    EXPECT_TRUE(reported(kMsgPuncSpTnDepes));
}

TEST_F(PuncSpTnTest, RegionsStartingInsideANormalisedTokenMoveToItsEnd) {
    // The abbreviation stage takes the basic tokens away first.
    ASSERT_EQ(open({"fe/fe_abbrtn", "fe/fe_puncsptn"}), kOk);
    sentence = "ab 12 cd ef";
    // The regions are given among the tokens below, so the default one must not be added.
    defaultUser = false;
    extraTokens = {
        {TOKEN_USER_TN, 0, 4, "normal", "", {}},
        {TOKEN_INT_TN, 3, 8, "_n_", "twelve cee", {}},
        {TOKEN_USER_TN, 4, 7, "sms", "", {}},     // inside the span: deleted
        {TOKEN_USER_TN, 5, 11, "latin", "", {}},  // starts inside: moved to its end
    };
    // The token 3-8 becomes 3-13. The latin region, which started at 5, now starts at 13, the
    // blank before "ef"; the separator step then moves that boundary to 14.
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("ab twelve cee ef"));
    // Then both boundaries move behind the blank.
    EXPECT_EQ(only({"USER_TN"}), (std::vector<std::string>{"USER_TN 0,14 normal", "USER_TN 14,16 latin"}));
}

TEST_F(PuncSpTnTest, LanguageMapsBecomeLanguageTagsWithSupportedData) {
    ASSERT_EQ(open({"fe/fe_abbrtn", "fe/fe_puncsptn"}), kOk);
    sentence = "ab 12 cd";
    // The last field is the language map, here as long as the normalised text: six characters for
    // "twelve".
    extraTokens = {{TOKEN_INT_TN, 3, 5, "_n_", "twelve", {}, "L     "}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("ab twelve cd"));
    // The latin reading from the token start to the end of its word, then
    // the default language again.
    EXPECT_EQ(only({"USER_TN"}),
              (std::vector<std::string>{"USER_TN 0,3 normal", "USER_TN 3,9 latin", "USER_TN 9,12 normal"}));
}

TEST_F(PuncSpTnTest, LanguageMapsAreLeftWithoutAVersion) {
    // Has to come before open. Without this entry the map has no effect on the regions, yet the
    // token is still substituted and the request succeeds.
    withoutConfig("versioninfo");
    ASSERT_EQ(open({"fe/fe_abbrtn", "fe/fe_puncsptn"}), kOk);
    sentence = "ab 12 cd";
    extraTokens = {{TOKEN_INT_TN, 3, 5, "_n_", "twelve", {}, "L     "}};
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(text, std::string("ab twelve cd"));
    EXPECT_EQ(only({"USER_TN"}), (std::vector<std::string>{"USER_TN 0,12 normal"}));
}

}  // namespace
}  // namespace nlex::test

namespace nlex::test {
namespace {

TEST_F(PuncSpTnTest, EveryAllocationFailureOfTheTwoStagesFailsTheRequest) {
    long failAt = 0;
    // This stage sits behind the token stage and arms the failure there, so the count starts with
    // the abbreviation stage and earlier allocations are not hit. It reads failAt by reference and
    // thus sees the current value in each request.
    addStage("st/arm").process = [this, &failAt](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        host.failNth(failAt);
        return kOk;
    };
    ASSERT_EQ(open({"fe/tokentn", "st/arm", "fe/fe_abbrtn", "fe/fe_puncsptn"}), kOk);
    sentence = "Dr. Smith , et al. paid 5 in";
    // The first marker is on the S of Smith and moves from 4 to 7. The second is inside "et al."
    // and goes to the start of its replacement, at 14.
    markers = {{MARKER_INSERT_BOOKMARK, 4}, {MARKER_INSERT_BOOKMARK, 13}};
    bool succeeded = false;
    // Each round lets one more allocation succeed, until failAt is beyond the last one and the
    // request goes through. The limit of 2000 ends the loop if that does not happen, and the check
    // on succeeded below then fails.
    for (failAt = 1; failAt < 2000 && !succeeded; ++failAt) {
        SCOPED_TRACE(failAt);
        const ResultCode rc = process(sentence);
        // Disarmed before the next round, so that a failure that was not reached cannot hit the
        // work done ahead of the arming stage.
        host.failNth(0);
        if (rc_Failed(rc)) continue;
        succeeded = true;
        // An allocation failure that was swallowed would end the loop here too, so the full text
        // and the markers are compared and not just the return code.
        EXPECT_EQ(text, std::string("doctor Smith, and others. paid five inches"));
        EXPECT_EQ(keptMarkers, (std::vector<uint32_t>{0, 7, 14}));
    }
    EXPECT_TRUE(succeeded);
    // The loop does not clear the log, so these messages may come from any of its rounds.
    EXPECT_TRUE(reported(32000));
    EXPECT_TRUE(reported(33000));
}

TEST(TnStageTables, CheckTheirHandlesAndTakeVersionsUpToOne) {
    const struct {
        ResultCode (*get)(uint32_t, const ComponentInterface **);
        uint32_t tag;
        ResultCode badHandle, badVersion;
    } stages[] = {
        {fe_abbrtn_GetInterface, kTagAbbrTn, 0x89B02008u, 0x89B02001u},
        {fe_puncsptn_GetInterface, kTagPuncSpTn, 0x89C02008u, 0x89C02001u},
    };
    for (const auto &s : stages) {
        const ComponentInterface *pIface = nullptr;
        EXPECT_EQ(s.get(2, &pIface), s.badVersion);
        ASSERT_EQ(s.get(1, &pIface), kOk);
        const StageInterface *pStage = component_AsStage(pIface);
        // A plain int stands in for the stage's object: a call that skipped the handle check would
        // work on the wrong memory.
        int object = 0;
        ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
        // One pair has a valid pointer with a wrong tag, the other a null pointer with the right
        // tag, so each half of the handle is tested by itself.
        for (const HandlePair h : {HandlePair{&object, s.tag + 1}, HandlePair{nullptr, s.tag}}) {
            EXPECT_EQ(pStage->common.pfObjClose(h.pObj, h.tag), s.badHandle);
            EXPECT_EQ(pStage->common.pfObjReopen(h.pObj, h.tag), s.badHandle);
            EXPECT_EQ(pStage->pfProcessStart(h.pObj, h.tag, nullptr, 0), s.badHandle);
            EXPECT_EQ(pStage->pfProcess(h.pObj, h.tag, nullptr, 0, &result), s.badHandle);
            EXPECT_EQ(pStage->pfProcessEnd(h.pObj, h.tag), s.badHandle);
        }
        // None of the refused calls may write the result.
        EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
    }
}

}  // namespace
}  // namespace nlex::test
