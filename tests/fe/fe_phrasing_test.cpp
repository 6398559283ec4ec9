// The phrasing stage through nlex_Process: a scripted sentence with its
// regions, the real rule engine on grammars assembled from text, the
// lexicon over a small "fecfg", and the pauses read back after the request.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fe/fe_phrasing.h"
#include "word_stage_fixture.h"

namespace nlex::test {
namespace {

// Sends scripted sentences through the phrasing stage with small rule grammars and checks what the
// request leaves behind: pauses on word records, the sentence text, the layers dumped to the log,
// the transcriptions, or an error code. A test fills the shared script object with text, region
// records, words and markers, opens the stage with a grammar and optional configuration entries,
// runs the request and reads the result back. The script has to be complete before the run, while
// opening may come before or after it. Most pause behaviour sits in one table of cases, so a new
// rule usually needs just a new row.
std::string grammar(const std::string &rules, const std::string &module = "phrasing",
                    const std::string &extra = "") {
    // For a module other than "phrasing" a second sequence named phrasing is added that runs the
    // empty ruleset keep. Both names then exist, and a mark can come from the named module alone.
    return "layers 5\n" + extra + "ruleset mark 0\n" + rules + "\nend\nruleset keep 1\nend\nsequence " + module +
           " mark\n" + (module == "phrasing" ? "" : "sequence phrasing keep\n");
}

// The module runs but has no rules, so a pause in a case that uses this grammar must come from a
// marker.
const std::string kNone = "layers 5\nruleset keep 1\nend\nsequence phrasing keep\n";
// Puts # before a blank. It differs from kEveryBlank in the first number of the rule, and over
// "one two three" as one stretch it gives 200, 0, 0 where kEveryBlank gives 200, 200, 0.
const std::string kFirstBlank = grammar("rule 3 0 0 : \\x20 : : : # \\x20");
// The number stands between brackets as separate digits: 3 5 0 is read as 350.
const std::string kFirstBlankNumbered = grammar("rule 3 0 0 : \\x20 : : : # [ 3 5 0 ] \\x20");
// Ten nines are 9999999999, too large for 16 and for 32 bits, so this reaches the limit of 65535
// while staying within the ten digits that are read.
const std::string kFirstBlankHuge = grammar("rule 3 0 0 : \\x20 : : : # [ 9 9 9 9 9 9 9 9 9 9 ] \\x20");
// Eleven digits: the mark's number ends after ten.
const std::string kFirstBlankLong = grammar("rule 3 0 0 : \\x20 : : : # [ 0 0 0 0 0 0 0 0 0 7 0 ] \\x20");
const std::string kEveryBlank = grammar("rule 1 0 0 : \\x20 : : : # \\x20");
// Puts the mark in front of the first character after \x0E, where the stretch itself has no
// earlier word that could take the pause.
const std::string kAtStart = grammar("rule 7 0 0 : $C : \\x0E : : # $C", "phrasing", "var C any\n");
// The rule belongs to the address module and plain phrasing changes nothing, so the pauses tell
// which of the two modules ran.
const std::string kAddressOnly = grammar("rule 3 0 0 : \\x20 : : : # \\x20", "phrasing_address");
// Writes W at the first character after \x0E. The cases built on it look at the sentence text, not
// at pauses.
const std::string kQuestion = grammar("switch 1 3\nrule 7 0 0 : $C : \\x0E : : W", "phrasing", "var C any\n");

// The part of speech is set because the stage fails the request when a considered word has none.
WordRecord w(uint16_t from, uint16_t to) { return word(WORD_DCT, from, to).withPos("N"); }
WordRecord tn(uint16_t from, uint16_t to, const std::string &tag) {
    return word(WORD_USER_TN, from, to).withTag(tag);
}

using Pauses = std::vector<std::optional<uint16_t>>;
// Unset differs from 0: a word outside all regions keeps an unset field, while a word in a region
// that gets no pause reads 0.
constexpr std::nullopt_t kUnset = std::nullopt;

struct PhraseCase {
    const char *name;
    std::string grammar;
    std::string text;
    std::vector<WordRecord> words;
    Pauses pauses;  // LD_W_SILDUR of the considered records, in order
    // Positions are relative to the first marker, whose own position is the base set by the test.
    std::vector<ScriptMarker> marks = {};
    // A list of pairs, so that one key can get a second value through nthValueKey.
    std::vector<std::pair<std::string, std::string>> fecfg = {};
    std::map<std::string, std::string> params = {};
};

// The words are 0-3, 4-7 and 8-13 with the end excluded, which leaves the blanks at 3 and 7. The
// spans in the table rely on these numbers.
const std::string k3 = "one two three";

// In the cases with two regions, the blank at 7 lies between 0-7 and 8-13. A grammar sees it when
// both regions form one stretch, so the second word's pause is 200 if they were joined and 0 if
// not.
std::vector<PhraseCase> phraseCases() {
    // One region over the whole of k3, placed before the three words it covers.
    const auto region3 = [](const std::string &tag) {
        return std::vector<WordRecord>{tn(0, 13, tag), w(0, 3), w(4, 7), w(8, 13)};
    };
    // The large inputs are chosen to expose wrapping: 18446744073709551617 is 2^64 + 1 and would
    // become 1 in 64 bits, and 70000 would become 4464 in 16 bits; both must give 65535. In
    // "any\tmore" just the part before the tab counts, which is why it joins a tag whose value is
    // "any".
    return {
        {"NoRegionNoPause", kEveryBlank, k3, {w(0, 3), w(4, 7), w(8, 13)}, {kUnset, kUnset, kUnset}},
        {"MarkGivesTheDefaultPause", kFirstBlank, k3, region3("normal"), {200, 0, 0}},
        {"MarkWithItsNumber", kFirstBlankNumbered, k3, region3("normal"), {350, 0, 0}},
        {"NumberSaturates", kFirstBlankHuge, k3, region3("normal"), {65535, 0, 0}},
        {"NumberEndsAfterTenDigits", kFirstBlankLong, k3, region3("normal"), {7, 0, 0}},
        {"ConfiguredDurationWins", kFirstBlankNumbered, k3, region3("normal"), {120, 0, 0}, {}, {},
         {{"tnpausedurnormal", "120"}}},
        {"ConfiguredDurationSaturates", kFirstBlank, k3, region3("normal"), {65535, 0, 0}, {}, {},
         {{"tnpausedurnormal", "18446744073709551617"}}},
        {"DurationOfAnotherTagIsNotUsed", kFirstBlank, k3, region3("normal"), {200, 0, 0}, {}, {},
         {{"tnpausedurspell", "120"}}},
        {"SpellRegionTakesTheSpellPause", kFirstBlank, k3, region3("spell"), {500, 0, 0},
         {{MARKER_SET_SPELL_PAUSE, 12, 500}}},
        {"SpellPauseAfterTheRegionIsNotUsed", kFirstBlank, "one two three x",
         {tn(0, 13, "spell"), w(0, 3), w(4, 7), w(8, 13), tn(14, 15, "normal"), w(14, 15)}, {200, 0, 0, 0},
         {{MARKER_SET_SPELL_PAUSE, 13, 500}}},
        {"SpellPauseOnlyInSpellRegions", kFirstBlank, k3, region3("normal"), {200, 0, 0},
         {{MARKER_SET_SPELL_PAUSE, 2, 500}}},
        {"AnUnmarkedWordKeepsItsPause", kFirstBlank, k3, {tn(0, 13, "normal"), w(0, 3), w(4, 7).withPause(77), w(8, 13)},
         {200, 77, 0}},
        {"AddressRunsItsOwnModule", kAddressOnly, k3, region3("address"), {200, 0, 0}},
        {"NormalRunsOnlyThePlainModule", kAddressOnly, k3, region3("normal"), {0, 0, 0}},
        {"MissingVariantFallsBackToThePlainModule", kFirstBlank, k3, region3("address"), {200, 0, 0}},
        {"RegionsOfOneTagAreOneStretch", kEveryBlank, k3,
         {tn(0, 7, "normal"), w(0, 3), w(4, 7), tn(8, 13, "normal"), w(8, 13)}, {200, 200, 0}},
        {"RegionsOfOtherTagsAreTwoStretches", kEveryBlank, k3,
         {tn(0, 7, "normal"), w(0, 3), w(4, 7), tn(8, 13, "address"), w(8, 13)}, {200, 0, 0}},
        {"RunEndsAtTheFirstRegionThatDoesNotJoin", kEveryBlank, k3,
         {tn(0, 3, "normal"), w(0, 3), tn(4, 7, "address"), w(4, 7), tn(8, 13, "normal"), w(8, 13)}, {0, 0, 0}},
        {"ConfigurationJoinsTheFollowingTag", kEveryBlank, k3,
         {tn(0, 7, "normal"), w(0, 3), w(4, 7), tn(8, 13, "address"), w(8, 13)}, {200, 200, 0}, {},
         {{"phrasing_address", "normal"}}},
        {"ConfigurationJoinsTheHeadsTag", kEveryBlank, k3,
         {tn(0, 7, "address"), w(0, 3), w(4, 7), tn(8, 13, "normal"), w(8, 13)}, {200, 200, 0}, {},
         {{"phrasing_address", "normal"}}},
        {"ConfigurationJoinsTagsOfOneValue", kEveryBlank, k3,
         {tn(0, 7, "date"), w(0, 3), w(4, 7), tn(8, 13, "address"), w(8, 13)}, {200, 200, 0}, {},
         {{"phrasing_address", "any"}, {"phrasing_date", "any\tmore"}}},
        {"TwoValuesJoinNothing", kEveryBlank, k3,
         {tn(0, 7, "normal"), w(0, 3), w(4, 7), tn(8, 13, "address"), w(8, 13)}, {200, 0, 0}, {},
         {{"phrasing_address", "normal"}, {nthValueKey("phrasing_address", 1), "other"}}},
        {"LeadingMarkGoesToTheWordBeforeTheStretch", kAtStart, k3,
         {tn(0, 7, "normal"), w(0, 3), w(4, 7), tn(8, 13, "spell"), w(8, 13)}, {0, 200, 0}},
        {"PauseMarkerBeforeAWordGoesToTheWordBefore", kNone, k3, region3("normal"), {300, 0, 0},
         {{MARKER_INSERT_PAUSE, 4, 300}}},
        {"PauseMarkerInsideAWordGoesToTheWordBefore", kNone, k3, region3("normal"), {300, 0, 0},
         {{MARKER_INSERT_PAUSE, 5, 300}}},
        {"PauseMarkerOnALastCharacterGoesToItsWord", kNone, k3, region3("normal"), {0, 300, 0},
         {{MARKER_INSERT_PAUSE, 6, 300}}},
        {"PauseMarkerOnAOneCharacterWordGoesToTheWordBefore", kNone, "a b c",
         {tn(0, 5, "normal"), w(0, 1), w(2, 3), w(4, 5)}, {300, 0, 0}, {{MARKER_INSERT_PAUSE, 2, 300}}},
        {"PauseMarkerBeforeTheFirstWordGivesNothing", kNone, k3, region3("normal"), {0, 0, 0},
         {{MARKER_INSERT_PAUSE, 1, 300}}},
        {"PauseMarkerValueSaturates", kNone, k3, region3("normal"), {65535, 0, 0},
         {{MARKER_INSERT_PAUSE, 4, 70000}}},
        {"PauseMarkerOverridesAMark", kFirstBlank, k3, region3("normal"), {9, 40, 0},
         {{MARKER_INSERT_PAUSE, 4, 9}, {MARKER_INSERT_PAUSE, 6, 40}}},
    };
}

class PhrasingCases : public WordStageTest, public ::testing::WithParamInterface<PhraseCase> {};

TEST_P(PhrasingCases, PausesOfTheConsideredWords) {
    const PhraseCase &c = GetParam();
    script.text = c.text;
    script.markerBase = 100;  // marker positions count from the first marker
    script.marks = c.marks;
    script.words = c.words;
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, c.grammar, c.fecfg), kOk);
    // Set between opening and running, so the values are in place when the request starts.
    for (const auto &[name, value] : c.params) setParam(name, value);
    ASSERT_EQ(run(), kOk);
    Pauses pauses;
    // Region records are skipped, so the list has one entry for each word of the case and can be
    // compared by position.
    for (const WordRecord &r : words())
        if (r.type == WORD_DCT) pauses.push_back(r.sildur);
    EXPECT_EQ(pauses, c.pauses);
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, PhrasingCases, ::testing::ValuesIn(phraseCases()),
                         [](const auto &p) { return std::string(p.param.name); });

struct QuestionCase {
    const char *name;
    std::string text;
    std::vector<WordRecord> words;
    std::string after;
};

class PhrasingQuestion : public WordStageTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(PhrasingQuestion, LastQuestionMarkOfAStretchAtTheStart) {
    const QuestionCase &c = GetParam();
    script.text = c.text;
    script.words = c.words;
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, kQuestion), kOk);
    ASSERT_EQ(run(), kOk);
    // The change is made in the sentence text, so that is read back instead of the records.
    EXPECT_EQ(readSentenceText(hEngine), c.after);
}

// In "is it? no?" the mark at 9 changes and the one at 5 stays. The other cases each break one
// condition: a blank before the mark, no character before it, or a stretch that starts at 3
// instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhrasingQuestion,
    ::testing::Values(
        QuestionCase{"BecomesAFullStop", "is it? no?", {tn(0, 10, "normal"), w(0, 2), w(3, 6), w(7, 10)},
                     "is it? no."},
        QuestionCase{"AfterABlankStays", "is it ?", {tn(0, 7, "normal"), w(0, 2), w(3, 5), w(6, 7)}, "is it ?"},
        QuestionCase{"FirstCharacterStays", "? a", {tn(0, 3, "normal"), w(0, 1), w(2, 3)}, "? a"},
        QuestionCase{"StretchNotAtTheStartLeavesIt", "is it?", {tn(3, 6, "normal"), w(3, 6)}, "is it?"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(WordStageTest, PhrasingLayersAreCanonicalOrthographyAndPaddedPartsOfSpeech) {
    script.text = "One, TWO";
    // The first word takes in the comma, so its four characters pad NN to NN~~. VERBAL is longer
    // than TWO, so there the orthography is padded instead, to two~~~. The punctuation record adds
    // nothing to either layer.
    script.words = {tn(0, 8, "normal"), word(WORD_DCT, 0, 4).withPos("NN"), word(WORD_PUNCT, 3, 4),
                    word(WORD_USER, 5, 8).withPos("VERBAL")};
    // The layer dumps appear in the log at this level; without them both strings would stay empty.
    log.setLevel(5);
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, kNone, {{"canonmapusage", "g2pdct"}}), kOk);
    ASSERT_EQ(run(), kOk);
    std::string l1, l2;
    for (const auto &d : log.diagnostics()) {
        for (auto [key, out] : {std::pair{"phrasing L1: ", &l1}, {"phrasing L2: ", &l2}}) {
            const size_t at = d.text.find(key);
            // The key may stand anywhere in the message, and a later dump of the same layer
            // replaces an earlier one.
            if (at != std::string::npos) *out = d.text.substr(at + std::string(key).size());
        }
    }
    EXPECT_EQ(l1, "one, two~~~");
    EXPECT_EQ(l2, "NN~~ VERBAL");
}

TEST_F(WordStageTest, PhrasingRefusesAWordOutsideTheText) {
    script.text = "one two";
    // The last word ends at 8 but the text has seven characters.
    script.words = {tn(0, 7, "normal"), w(0, 3), w(4, 8)};
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, kNone), kOk);
    EXPECT_EQ(run(), 0x8A002007u);
    EXPECT_TRUE(log.hasError(37001));
}

TEST_F(WordStageTest, PhrasingNeedsTagsAndPartsOfSpeech) {
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, kNone), kOk);
    script.text = "one two";
    // The engine stays open for three requests, each lacking one thing: here the region's tag,
    // then the word's part of speech, then the markers. All give the same code.
    script.words = {word(WORD_USER_TN, 0, 7), w(0, 3)};
    EXPECT_EQ(run(), 0x89203E0Eu);
    script.words = {tn(0, 7, "normal"), word(WORD_DCT, 0, 3)};
    EXPECT_EQ(run(), 0x89203E0Eu);
    // The words are complete again, so the missing markers alone cause the failure.
    script.markers = false;
    script.words = {tn(0, 7, "normal"), w(0, 3)};
    EXPECT_EQ(run(), 0x89203E0Eu);
}

TEST_F(WordStageTest, PhrasingFailsWhenNoModuleRuns) {
    script.text = "one two";
    script.words = {tn(0, 7, "address"), w(0, 3), w(4, 7)};
    // Neither phrasing_address nor phrasing exists here, so the fallback to the plain module has
    // nothing to run either.
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, "layers 5\nruleset keep 1\nend\nsequence other keep\n"), kOk);
    EXPECT_EQ(run(), 0x89702014u);
}

TEST_F(WordStageTest, PhrasingPausesShowInTheTranscriptions) {
    script.text = k3;
    script.words = {tn(0, 13, "normal"), w(0, 3).withPhon("w V n"), w(4, 7).withPhon("t u:"),
                    w(8, 13).withPhon("T r i:")};
    ASSERT_EQ(openStages({"fe/fe_phrasing"}, kFirstBlank), kOk);
    ASSERT_EQ(run(), kOk);
    ASSERT_EQ(count, 1u);
    // The pauses are 200, 0, 0: the boundary after the first word shows as # and the one after the
    // second, without a pause, as _. The # also opens and closes the transcription.
    EXPECT_STREQ(array[0].text, "#w V n#t u:_T r i:#");
}

TEST(FePhrasingInterface, VersionsAndTable) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(fe_phrasing_GetInterface(2, &p), 0x8A002001u);
    ASSERT_EQ(fe_phrasing_GetInterface(1, &p), kOk);
    const StageInterface *s = component_AsStage(p);
    uint32_t dummy = 0;
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    // The tag 1 does not fit, so the call must be refused before the object is used, and the
    // result keeps the value it had.
    EXPECT_EQ(s->pfProcess(&dummy, 1, nullptr, 0, &result), 0x8A002008u);
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
}

}  // namespace
}  // namespace nlex::test
