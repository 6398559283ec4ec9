// The homograph stage through nlex_Process: a scripted sentence with its
// readings, the real rule engine on grammars assembled from text, and the
// records read back after the request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe/fe_hmogrph.h"
#include "word_stage_fixture.h"

namespace nlex::test {
namespace {

// Accepts "lead" as a noun after "the" and as a verb after "they": the
// accepted reading's word is written back without its marks.
const char kContextGrammar[] = R"(
layers 5
ruleset judge 0
  switch 2 1
  rule 5 0 0 : \x15 n o u n \x15 : L1 \x20 e h t : : l e a d
  rule 5 0 0 : \x15 v e r b \x15 : L1 \x20 y e h t : : l e a d
end
sequence disambiguate_homographs judge
)";

// Accepts every reading: every mark is removed.
const char kAcceptAll[] = R"(
layers 5
ruleset judge 0
  rule 5 0 0 : \x15 : : : pad fill
end
sequence disambiguate_homographs judge
)";

// Rejects every reading.
const char kRejectAll[] = R"(
layers 5
ruleset judge 1
end
sequence disambiguate_homographs judge
)";

// No homograph module at all: a run of it would fail the request.
const char kNoModule[] = R"(
layers 5
ruleset other 1
end
sequence other other
)";

// Spans are half-open offsets into the text, so in "the lead pipe" the word "lead" runs from 4 to
// 8. Tag, priority and language stay unset unless a case chains the matching with... call.
WordRecord dct(uint16_t from, uint16_t to) { return word(WORD_DCT, from, to); }

// Expected form of one surviving record. The end position is left out, so readings that share a
// start are told apart by tag and priority.
struct Kept {
    uint16_t from;
    std::string tag;
    uint16_t priority;
};

struct SelectionCase {
    const char *name;
    // Choosing kNoModule doubles as a check: a run of the rules would fail the request, so kOk
    // then shows that they were not run.
    const char *grammar;
    std::string text;
    std::vector<WordRecord> words;
    // Positions are written as text offsets; the test sets a marker base of 40, so they are not
    // the raw positions in the marker stream.
    std::vector<ScriptMarker> marks;
    std::vector<Kept> kept;  // the "WORD_DCT" records left, in order
};

// Records with the same start compete, and one of them is expected to remain. Input order matters,
// because a tie goes to the first reading unless the language decides. The spans are worked out by
// hand from the texts, so changing a text means changing the spans that point into it.
std::vector<SelectionCase> selectionCases() {
    // "the" is 0-3, "lead" is 4-8 and "pipe" is 9-13.
    const std::string theLead = "the lead pipe";
    // The longer first word moves the homograph: "they" is 0-4, "lead" is 5-9 and "us" is 10-12.
    const std::string theyLead = "they lead us";
    // Language ties, traced at priority 4: a first reading of language 2 loses to one without a
    // language, while a first reading of language 1 stays. Once "the" has been chosen with
    // language 2, a noun of language 2 stays as well. The tag limit is counted against the core:
    // for the core "a", a tag of 11 characters is 10 longer and drops out despite its priority 5,
    // while one of 10 characters is 9 longer and wins.
    return {
        {"DistinctPositionsAreLeftAsTheyAre", kNoModule, theLead,
         {dct(0, 3).withTag("art").withPriority(1), dct(4, 8).withTag("noun").withPriority(2),
          dct(9, 13).withTag("noun").withPriority(3)},
         {},
         {{0, "art", 1}, {4, "noun", 2}, {9, "noun", 3}}},
        {"ContextKeepsTheNounOverAHigherVerb", kContextGrammar, theLead,
         {dct(0, 3).withPriority(1), dct(4, 8).withTag("noun").withPriority(3),
          dct(4, 8).withTag("verb").withPriority(5), dct(9, 13).withPriority(1)},
         {},
         {{0, "", 1}, {4, "noun", 3}, {9, "", 1}}},
        {"ContextKeepsTheVerb", kContextGrammar, theyLead,
         {dct(0, 4).withPriority(1), dct(5, 9).withTag("noun").withPriority(5),
          dct(5, 9).withTag("verb").withPriority(3), dct(10, 12).withPriority(1)},
         {},
         {{0, "", 1}, {5, "verb", 3}, {10, "", 1}}},
        {"BothRejectedKeepsTheFirstAtPriorityZero", kRejectAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(3), dct(4, 8).withTag("verb").withPriority(5)},
         {},
         {{4, "noun", 0}}},
        {"HigherPriorityWinsWhenBothPass", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(3), dct(4, 8).withTag("verb").withPriority(5)},
         {},
         {{4, "verb", 5}}},
        {"EqualPrioritiesKeepTheFirst", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(4), dct(4, 8).withTag("verb").withPriority(4)},
         {},
         {{4, "noun", 4}}},
        {"EqualPrioritiesPreferNoLanguageOverAForeignOne", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(4).withLanguage(2), dct(4, 8).withTag("verb").withPriority(4)},
         {},
         {{4, "verb", 4}}},
        {"EqualPrioritiesKeepAChoiceOfTheReferenceLanguage", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(4).withLanguage(1), dct(4, 8).withTag("verb").withPriority(4)},
         {},
         {{4, "noun", 4}}},
        {"ReferenceFollowsTheEarlierChoice", kAcceptAll, theLead,
         {dct(0, 3).withTag("art").withPriority(1).withLanguage(2), dct(4, 8).withTag("noun").withPriority(4).withLanguage(2),
          dct(4, 8).withTag("verb").withPriority(4)},
         {},
         {{0, "art", 1}, {4, "noun", 4}}},
        {"PartOfSpeechMarkerReversesTheChoice", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(5), dct(4, 8).withTag("verb").withPriority(3)},
         {{MARKER_SET_PARTOFSPEECH, 4, 0x40}},
         {{4, "verb", 3}}},
        {"PartOfSpeechMarkerAfterTheWordDoesNotReverse", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(5), dct(4, 8).withTag("verb").withPriority(3)},
         {{MARKER_SET_PARTOFSPEECH, 5, 0x40}},
         {{4, "noun", 5}}},
        {"OtherPartOfSpeechValueDoesNotReverse", kAcceptAll, theLead,
         {dct(4, 8).withTag("noun").withPriority(5), dct(4, 8).withTag("verb").withPriority(3)},
         {{MARKER_SET_PARTOFSPEECH, 0, 0x41}},
         {{4, "noun", 5}}},
        {"ReversalEndsWithItsGroup", kAcceptAll, theLead,
         {dct(0, 3).withTag("a").withPriority(5), dct(0, 3).withTag("b").withPriority(3),
          dct(4, 8).withTag("noun").withPriority(5), dct(4, 8).withTag("verb").withPriority(3)},
         {{MARKER_SET_PARTOFSPEECH, 0, 0x40}},
         {{0, "b", 3}, {4, "noun", 5}}},
        {"MemberAfterAPunctuationRecordStaysInItsGroup", kAcceptAll, "the lead, pipe",
         {dct(4, 8).withTag("noun").withPriority(3), word(WORD_PUNCT, 8, 9), dct(4, 8).withTag("verb").withPriority(5)},
         {},
         {{4, "verb", 5}}},
        {"WindowOfALaterMemberHoldsALongerFirstOne", kAcceptAll, "the lead pipe a b c",
         {dct(4, 19).withTag("x").withPriority(3), dct(4, 8).withTag("y").withPriority(5)},
         {},
         {{4, "y", 5}}},
        {"TagTenLongerThanTheCoreIsRejectedUnrun", kAcceptAll, "a b",
         {dct(0, 1).withTag("abcdefghijk").withPriority(5), dct(0, 1).withTag("x").withPriority(3)},
         {},
         {{0, "x", 3}}},
        {"TagNineLongerThanTheCoreIsJudged", kAcceptAll, "a b",
         {dct(0, 1).withTag("abcdefghij").withPriority(5), dct(0, 1).withTag("x").withPriority(3)},
         {},
         {{0, "abcdefghij", 5}}},
        {"ReadingWithoutTagIsNotJudged", kRejectAll, theLead,
         {dct(4, 8).withPriority(3), dct(4, 8).withTag("verb").withPriority(5)},
         {},
         {{4, "", 3}}},
    };
}

class HmogrphSelection : public WordStageTest, public ::testing::WithParamInterface<SelectionCase> {};

// Runs one row through a single request and compares what is left, in order, by start, tag and
// priority.
TEST_P(HmogrphSelection, KeepsOneReadingPerPosition) {
    const SelectionCase &c = GetParam();
    script.text = c.text;
    // A base other than zero makes the stage subtract it; with base 0, a stage that compared raw
    // marker positions with text offsets would pass too.
    script.markerBase = 40;  // marker positions count from the first marker
    script.marks = c.marks;
    script.words = c.words;
    ASSERT_EQ(openStages({"fe/fe_hmogrph"}, c.grammar), kOk);
    ASSERT_EQ(run(), kOk);
    std::vector<Kept> kept;
    for (const WordRecord &w : words()) {
        // A punctuation record between two readings is part of the input of one case, so other
        // record types must not count as kept readings.
        if (w.type != WORD_DCT) continue;
        // A missing tag reads as "" and a missing priority as 0, so the comparison cannot tell an
        // absent priority from one that was set to zero. The start is dereferenced unchecked and
        // has to be present.
        kept.push_back(Kept{*w.from, w.tntag.value_or(""), w.priority.value_or(0)});
    }
    // Must be an ASSERT: the loop below indexes both lists by the same counter and would run past
    // the shorter one.
    ASSERT_EQ(kept.size(), c.kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].from, c.kept[i].from) << i;
        EXPECT_EQ(kept[i].tag, c.kept[i].tag) << i;
        EXPECT_EQ(kept[i].priority, c.kept[i].priority) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HmogrphSelection, ::testing::ValuesIn(selectionCases()),
                         [](const auto &p) { return std::string(p.param.name); });

// The layers a reading is judged in, as the level-5 dumps show them.
struct WindowCase {
    const char *name;
    std::string text;
    uint16_t from, to;
    std::string tag;
    // Text expected after the "L1: " and "L2: " prefixes. Both layers have the same length, since
    // the second holds blanks wherever the first holds context.
    std::string l1, l2;
};

class HmogrphWindow : public WordStageTest, public ::testing::WithParamInterface<WindowCase> {};

// The grammar rejects both readings without a rule, so the layers that are logged are the ones the
// stage built, not ones that a rule has rewritten.
TEST_P(HmogrphWindow, LayersHoldThreeWordsEachSideAndTheMarkedCore) {
    const WindowCase &c = GetParam();
    script.text = c.text;
    // Two readings at one start are needed, because a position with a single reading is not judged
    // and would log no layers.
    script.words = {dct(c.from, c.to).withTag(c.tag).withPriority(1), dct(c.from, c.to).withTag(c.tag).withPriority(2)};
    log.setLevel(5);
    ASSERT_EQ(openStages({"fe/fe_hmogrph"}, kRejectAll), kOk);
    ASSERT_EQ(run(), kOk);
    std::vector<std::string> l1, l2;
    for (const auto &d : log.diagnostics()) {
        // Each message is searched for both prefixes, and the rest of the text after a match is
        // the layer itself, blanks included.
        for (auto [key, out] : {std::pair{"disambiguate_homographs L1: ", &l1}, {"disambiguate_homographs L2: ", &l2}}) {
            const size_t at = d.text.find(key);
            if (at != std::string::npos) out->push_back(d.text.substr(at + std::string(key).size()));
        }
    }
    // Both members, each once.
    EXPECT_EQ(l1, (std::vector<std::string>{c.l1, c.l1}));
    EXPECT_EQ(l2, (std::vector<std::string>{c.l2, c.l2}));
}

// In the first row "e" is at 8; three words on each side give "b c d " and " f g h", so L2 has six
// blanks on both sides. The shorter of core and tag is filled with "~": "b" under the tag "xyz"
// becomes "b~~", and "nn" under "lead" becomes "nn~~". Some literals are split after \x15 because
// a hex escape takes in any hex digit that follows, such as the "e" of the core.
INSTANTIATE_TEST_SUITE_P(
    Cases, HmogrphWindow,
    ::testing::Values(
        WindowCase{"MiddleOfALongSentence", "a b c d e f g h i", 8, 9, "x", "b c d \x15" "e\x15 f g h",
                   "      \x15x\x15      "},
        WindowCase{"NearTheStart", "a b c", 2, 3, "xyz", "a \x15" "b~~\x15 c", "  \x15xyz\x15  "},
        WindowCase{"PunctuationStaysOutsideTheCore", "go, .lead!, now", 4, 11, "nn",
                   "go, .\x15lead\x15!, now", "     \x15nn~~\x15      "},
        WindowCase{"UnderscoreAndTabSeparate", "a_b\tc d e", 6, 7, "t", "a_b\tc \x15" "d\x15 e",
                   "      \x15t\x15  "}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(WordStageTest, HmogrphRefusesAWordOutsideTheText) {
    struct Bad {
        uint16_t from, to;
    };
    // The text has 13 characters, so an end of 14 lies past it; the second pair has its end before
    // its start.
    for (Bad b : {Bad{4, 14}, Bad{8, 4}}) {
        script = SentenceScript{};
        script.text = "the lead pipe";
        script.words = {dct(b.from, b.to).withTag("a"), dct(b.from, b.to).withTag("b")};
        // The engine is opened in the first round only, so the second round also shows that it
        // accepts another request after a failed one.
        if (hEngine.pObj == nullptr) {
            ASSERT_EQ(openStages({"fe/fe_hmogrph"}, kAcceptAll), kOk);
        }
        EXPECT_EQ(run(), 0x89F02007u) << b.from << "-" << b.to;
        EXPECT_TRUE(log.hasError(36001));
        // Without this the message of the first round would satisfy the check in the second.
        log.clear();
    }
}

// Covers both forms of missing text, first never set and then empty. The grammar has no homograph
// module, so kOk also shows that the two competing readings were not judged.
TEST_F(WordStageTest, HmogrphLeavesASentenceWithoutTextAlone) {
    script.words = {dct(0, 3).withTag("a").withPriority(1), dct(0, 3).withTag("b").withPriority(2)};
    ASSERT_EQ(openStages({"fe/fe_hmogrph"}, kNoModule), kOk);
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(words().size(), 2u);
    script.text = "";
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(words().size(), 2u);
}

TEST_F(WordStageTest, HmogrphNeedsTheMarkers) {
    script.text = "the lead pipe";
    // The readings and the grammar would be enough for a choice; only the markers are withheld, so
    // the failure can come from nothing else in the script.
    script.markers = false;
    script.words = {dct(4, 8).withTag("a"), dct(4, 8).withTag("b")};
    ASSERT_EQ(openStages({"fe/fe_hmogrph"}, kAcceptAll), kOk);
    EXPECT_EQ(run(), 0x89203E0Eu);
}

// Two readings at one start force a run of the rules, which is where the missing module shows.
// Opening still succeeds, so the failure belongs to the request.
TEST_F(WordStageTest, HmogrphFailsWithAMissingModule) {
    script.text = "the lead pipe";
    script.words = {dct(4, 8).withTag("a").withPriority(1), dct(4, 8).withTag("b").withPriority(1)};
    ASSERT_EQ(openStages({"fe/fe_hmogrph"}, kNoModule), kOk);
    EXPECT_EQ(run(), 0x89702014u);
    // The failed request has removed neither reading.
    EXPECT_EQ(words().size(), 2u);
}

TEST(FeHmogrphInterface, VersionsAndTable) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(fe_hmogrph_GetInterface(2, &p), 0x89F02001u);
    // A refused version leaves the caller's pointer as it was.
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(fe_hmogrph_GetInterface(1, &p), kOk);
    const StageInterface *s = component_AsStage(p);
    EXPECT_NE(s->pfProcess, nullptr);
    EXPECT_EQ(s->pfResourceLoad, nullptr);
    uint32_t dummy = 0;
    // An arbitrary word with an arbitrary tag must be turned away before the null context is put
    // to use.
    EXPECT_EQ(s->pfProcessStart(&dummy, 1, nullptr, 0), 0x89F02008u);
}

}  // namespace
}  // namespace nlex::test
