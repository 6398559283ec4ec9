// Sentence parser: element cuts by read mode over any block size, voice
// switches, carried and published settings, the scan-back list, the EOSD
// loader and its refusals, and the 16-bit bound of the text block.
#include "pp/sparser.h"

#include <algorithm>
#include <functional>

#include <filesystem>

#include "pkgbuild/pkgbuild.h"
#include "pp/sparser_fixture.h"
#include "runtime/riff.h"

namespace nlex {
namespace {

using test::SeenElement;
using test::SeenMarker;
using test::str;
using test::sync;

// Checks the parser in two ways. Some tests lay out one text block with setBlock, ask complete(),
// call cut() and compare the element arrays with what stays in the block; others push a whole
// input through run(), which feeds blocks through the escape processor and cuts until the final
// element. The loader tests swap the package and read the parser's own fields. Text lengths are in
// UTF-16 units while marker positions and lengths are in bytes, so a boundary after 12 units
// stands at 24. Parser data has to be loaded before a cut, and setBlock empties the arrays first,
// so its blocks are independent, but parameters in the context outlive them.
SeenMarker mk(uint32_t type, uint32_t refPos, uint32_t refLen, uint32_t curPos, uint32_t curLen, uint32_t n = 0) {
    return SeenMarker{type, refPos, refLen, curPos, curLen, n, {}};
}

// Opens the lexicon and the parser over the default test package, then wraps the single-step calls
// so that each test can look at the arrays between two steps.
class SparserOpsTest : public test::SparserTest {
protected:
    void SetUp() override {
        test::SparserTest::SetUp();
        openWith();
    }

    uint32_t complete() {
        // Starts at a value that is neither answer, so a call that returns kOk without writing its
        // output fails the comparison.
        uint32_t c = 7;
        EXPECT_EQ(sparser_IsTextElementComplete(parser, tags, &c), kOk);
        return c;
    }
    // The four outputs of one cut. `length` is compared in units of the block's text before
    // trimming, so it can exceed the size of elementText().
    struct Cut {
        uint32_t length = 0, inputLength = 0, onVoice = 0, immediate = 0;
    };
    Cut cut() {
        Cut c;
        EXPECT_EQ(sparser_GetTextElement(parser, tags, &c.length, &c.inputLength, &c.onVoice, &c.immediate), kOk);
        return c;
    }
    // A failed lookup and a null string both read as "<absent>", which lets a test tell a deleted
    // parameter from an empty one.
    std::string param(const char *name) {
        const char *p = nullptr;
        if (rc_Failed(paramc_GetString(context->pParams, name, &p)) || p == nullptr) return "<absent>";
        return p;
    }
};

TEST_F(SparserOpsTest, SentenceEndsAtAHardBreakAndTheBlockKeepsTheRest) {
    // "Hello world." is 12 units, so its boundary stands at byte 24. The cut returns length 12 and
    // an element marker of length 24.
    setBlock(u"Hello world. Next", {{MARKER_SENTENCE_BOUNDARY, 24, 1, {}}}, false);
    EXPECT_EQ(complete(), 1u);
    const Cut c = cut();
    EXPECT_EQ(c.length, 12u);
    EXPECT_EQ(elementText(), u"Hello world.");
    EXPECT_EQ(listOf(kPpTagElementMarkers), (std::vector<SeenMarker>{mk(MARKER_SYNC, 0, 24, 0, 24)}));
    EXPECT_EQ(array(kPpTagElementText)->final, 0u);
    EXPECT_EQ(text(), u" Next");
    // The rest of the block gets a new base marker at 24, and the boundary stays behind it with
    // both lengths 0. Positions go on counting from the start of the input instead of returning to
    // 0.
    EXPECT_EQ(listOf(kPpTagTextMarkers),
              (std::vector<SeenMarker>{mk(MARKER_SYNC, 24, 0, 24, 0), mk(MARKER_SENTENCE_BOUNDARY, 24, 0, 24, 0, 1)}));
    // The boundary at the new base does not count again.
    EXPECT_EQ(complete(), 0u);
}

TEST_F(SparserOpsTest, BoundaryOfValueZeroWaitsForTheEndOfInput) {
    setBlock(u"Hello world. Next", {{MARKER_SENTENCE_BOUNDARY, 24, 0, {}}}, false);
    EXPECT_EQ(complete(), 0u);
    // The end of input is set by hand on the text and on its marker list, the same pair of flags
    // setBlock sets for a final block.
    array(kPpTagTextBlock)->final = 1;
    array(kPpTagTextMarkers)->final = 1;
    EXPECT_EQ(complete(), 1u);
    // With the boundary of value 0 ignored, the whole 17 units go out as one element, 34 bytes in
    // the marker.
    EXPECT_EQ(cut().length, 17u);
    EXPECT_EQ(elementText(), u"Hello world. Next");
    EXPECT_EQ(array(kPpTagElementText)->final, 1u);
    EXPECT_EQ(array(kPpTagElementMarkers)->final, 1u);
    // Boundaries never reach the element.
    EXPECT_EQ(listOf(kPpTagElementMarkers), (std::vector<SeenMarker>{mk(MARKER_SYNC, 0, 34, 0, 34)}));
}

TEST_F(SparserOpsTest, FinalFlagsOnlyWhenTheLastTextAndMarkerAreTaken) {
    // A boundary at the very end stays in the block: not yet final.
    setBlock(u"Hello.", {{MARKER_SENTENCE_BOUNDARY, 12, 1, {}}}, true);
    // The text is used up here, but the boundary at byte 12 equals the cut position and is left in
    // the list, so neither element array may be marked final.
    cut();
    EXPECT_EQ(elementText(), u"Hello.");
    EXPECT_EQ(array(kPpTagElementText)->final, 0u);
    EXPECT_EQ(array(kPpTagElementMarkers)->final, 0u);
    setBlock(u"Hello.", {{MARKER_INSERT_BOOKMARK, 4, 0, u"b"}}, true);
    // The bookmark at byte 4 lies inside the text and leaves with it. Nothing remains in the
    // block, so both flags are passed on.
    cut();
    EXPECT_EQ(array(kPpTagElementText)->final, 1u);
    EXPECT_EQ(array(kPpTagElementMarkers)->final, 1u);
    // Text left over: not final either.
    setBlock(u"One. Two", {{MARKER_SENTENCE_BOUNDARY, 8, 1, {}}}, true);
    cut();
    EXPECT_EQ(array(kPpTagElementText)->final, 0u);
}

TEST_F(SparserOpsTest, CompletenessByReadModeAndFinalFlag) {
    struct Case {
        const char *mode;
        std::u16string text;
        bool final;
        uint32_t complete;
    };
    // In mode 2 one non-blank character is enough. In mode 3 a word needs a blank after it or the
    // end of input: " word" is incomplete until it is final, while " word " is complete at once.
    // In mode 1 unpunctuated text waits for the end of input. Blanks alone give no element in
    // modes 1 and 3 even when final. Mode 9 is tried only on non-final text, which stays
    // incomplete.
    const Case cases[] = {
        {"2", u"  ", false, 0},      {"2", u" a", false, 1},     {"3", u" word", false, 0},
        {"3", u" word ", false, 1},  {"3", u" word", true, 1},   {"3", u"   ", true, 0},
        {"1", u"No end", false, 0},  {"1", u"No end", true, 1},  {"1", u" \t", true, 0},
        {"9", u"No end", false, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(paramc_SetString(context->pParams, "readmode", c.mode), kOk);
        setBlock(c.text, {}, c.final);
        EXPECT_EQ(complete(), c.complete) << c.mode << " " << std::string(c.text.begin(), c.text.end());
    }
    // A final input of blanks and an insertion still gives an element.
    ASSERT_EQ(paramc_SetString(context->pParams, "readmode", "1"), kOk);
    // The same kind of blank final text gave 0 in the table above; the bookmark is what makes it
    // complete, since it would otherwise be lost with the blanks.
    setBlock(u"  ", {{MARKER_INSERT_BOOKMARK, 2, 0, u"b"}}, true);
    EXPECT_EQ(complete(), 1u);
}

TEST_F(SparserOpsTest, MarkerOnlyElementEndsAtTheSecondBoundary) {
    // boundary, bookmark, boundary among the leading blanks, then text.
    setBlock(u"   Text", {{MARKER_SENTENCE_BOUNDARY, 0, 1, {}}, {MARKER_INSERT_BOOKMARK, 2, 0, u"m"},
                          {MARKER_ESC_SENTENCE_BOUNDARY, 4, 1, {}}},
             false);
    // The boundary at byte 0 lies on the base and ends nothing. The one at byte 4 does, so the cut
    // takes two of the three leading blanks and the bookmark between them.
    const Cut c = cut();
    EXPECT_EQ(c.length, 2u);
    EXPECT_EQ(elementText(), u"");  // the blanks were trimmed
    const std::vector<SeenMarker> m = listOf(kPpTagElementMarkers);
    // Stops the test before m[1] and m[2] are read from a shorter list.
    ASSERT_EQ(m.size(), 3u);
    // The trimmed blanks stay accounted for by a sync marker with 4 reference bytes and 0 output
    // bytes.
    EXPECT_EQ(m[1], mk(MARKER_SYNC, 0, 4, 0, 0));
    EXPECT_EQ(m[2].type, MARKER_INSERT_BOOKMARK);
    EXPECT_EQ(text(), u" Text");
}

TEST_F(SparserOpsTest, ImmediateVoiceSwitchAtTheStartTakesOnlyTheVoiceMarker) {
    // The sync marker ahead of the voice marker does not count as content, so the switch is still
    // found at the start of the block.
    setBlock(u"Rest of it", {{MARKER_SYNC, 0, 0, {}}, {MARKER_SET_VOICE, 0, 0, u"anna"}}, false);
    const Cut c = cut();
    EXPECT_EQ(c.onVoice, 1u);
    EXPECT_EQ(c.immediate, 1u);
    EXPECT_EQ(c.length, 0u);
    EXPECT_EQ(elementText(), u"");
    // An immediate switch publishes the voice name as a parameter in the context; a cut that only
    // ends in front of a voice marker leaves the parameter unset.
    EXPECT_EQ(param("pipelineswitchvoice"), "anna");
    const std::vector<SeenMarker> m = listOf(kPpTagElementMarkers);
    // The list holds the base marker, the sync marker and the voice marker, in that order. None of
    // the text is taken.
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[2].text, u"anna");
    EXPECT_EQ(text(), u"Rest of it");
    EXPECT_EQ(listOf(kPpTagTextMarkers), (std::vector<SeenMarker>{sync(0, 0, 0)}));
}

TEST_F(SparserOpsTest, VoiceSwitchAfterTextEndsTheElementThenSwitchesAtOnce) {
    // Byte 6 is unit 3, just after "Hi ". The first cut reports onVoice without immediate and
    // leaves the voice marker in the block, so the text before it is delivered ahead of the
    // switch.
    setBlock(u"Hi there", {{MARKER_SET_VOICE, 6, 0, u"bob"}}, false);
    Cut c = cut();
    EXPECT_EQ(c.onVoice, 1u);
    EXPECT_EQ(c.immediate, 0u);
    EXPECT_EQ(elementText(), u"Hi ");
    EXPECT_EQ(param("pipelineswitchvoice"), "<absent>");
    // The voice marker now stands at the new base, so the second cut takes it without text and
    // publishes the name.
    c = cut();
    EXPECT_EQ(c.onVoice, 1u);
    EXPECT_EQ(c.immediate, 1u);
    EXPECT_EQ(param("pipelineswitchvoice"), "bob");
    EXPECT_EQ(text(), u"there");
}

TEST_F(SparserOpsTest, BlankTextBeforeAVoiceSwitch) {
    // Blanks and a setting only: the switch is immediate after all.
    setBlock(u"  x", {{MARKER_SET_TN, 2, 0, u"spell"}, {MARKER_SET_VOICE, 4, 0, u"eva"}}, false);
    Cut c = cut();
    EXPECT_EQ(c.immediate, 1u);
    EXPECT_EQ(param("pipelineswitchvoice"), "eva");
    // A bookmark waits with it: the element goes on as a sentence.
    ASSERT_EQ(paramc_DeleteParam(context->pParams, "pipelineswitchvoice"), kOk);
    // The parameter had to be deleted first, since setBlock clears only arrays and "eva" from the
    // previous cut would hide a wrong publication here. The deletion also fails if that cut never
    // set it.
    setBlock(u"  x", {{MARKER_INSERT_BOOKMARK, 2, 0, u"b"}, {MARKER_SET_VOICE, 4, 0, u"eva"}}, false);
    c = cut();
    EXPECT_EQ(c.onVoice, 1u);
    EXPECT_EQ(c.immediate, 0u);
    EXPECT_EQ(param("pipelineswitchvoice"), "<absent>");
    // A marker other than a sync before a voice marker at the start: the
    // element (that marker) goes first, the switch comes with the next one.
    setBlock(u"Go", {{MARKER_INSERT_BOOKMARK, 0, 0, u"b"}, {MARKER_SET_VOICE, 0, 0, u"eva"}}, false);
    c = cut();
    EXPECT_EQ(c.onVoice, 1u);
    EXPECT_EQ(c.immediate, 0u);
    EXPECT_EQ(param("pipelineswitchvoice"), "<absent>");
    // The base marker and the bookmark only: the voice marker at the same position is held back
    // for the next cut.
    ASSERT_EQ(listOf(kPpTagElementMarkers).size(), 2u);
    EXPECT_EQ(listOf(kPpTagElementMarkers)[1].type, MARKER_INSERT_BOOKMARK);
    c = cut();
    EXPECT_EQ(c.immediate, 1u);
    EXPECT_EQ(param("pipelineswitchvoice"), "eva");
}

TEST_F(SparserOpsTest, SettingsAreCarriedByEffectiveValueAndPublished) {
    struct Case {
        const char *label;
        std::vector<In> markers;
        std::vector<SeenMarker> carried;  // after the new base marker
        const char *lang, *toi;
    };
    // Settings at bytes 2 and 4 are consumed with "abcd" and reappear at the new base, byte 8. A
    // repeated type of input works as a toggle: 5 followed by 9 leaves nothing to carry, whereas a
    // second language replaces the first, so "fr" then "de" carries "de". The language value
    // "normal" is not carried at all.
    const Case cases[] = {
        {"a language other than normal is carried",
         {{MARKER_SET_LANG, 2, 0, u"fr"}},
         {str(MARKER_SET_LANG, 8, 0, 8, u"fr")},
         "fr",
         "<absent>"},
        {"normal is the default", {{MARKER_SET_LANG, 2, 0, u"normal"}}, {}, "<absent>", "<absent>"},
        {"a later marker of the type replaces it",
         {{MARKER_SET_LANG, 2, 0, u"fr"}, {MARKER_SET_LANG, 4, 0, u"de"}},
         {str(MARKER_SET_LANG, 8, 0, 8, u"de")},
         "de",
         "<absent>"},
        {"the second type of input toggles the first off",
         {{MARKER_SET_TYPE_OF_INPUT, 2, 5, {}}, {MARKER_SET_TYPE_OF_INPUT, 4, 9, {}}},
         {},
         "<absent>",
         "<absent>"},
        {"one type of input is carried",
         {{MARKER_SET_TYPE_OF_INPUT, 2, 5, {}}, {MARKER_SET_TN, 4, 0, u"spell"}},
         {mk(MARKER_SET_TYPE_OF_INPUT, 8, 0, 8, 0, 5), str(MARKER_SET_TN, 8, 0, 8, u"spell")},
         "<absent>",
         "5"},
    };
    for (const Case &c : cases) {
        // A stale value is planted before each case, so "<absent>" proves that publishing deletes
        // a parameter whose setting is no longer in force, not merely that nobody wrote it.
        ASSERT_EQ(paramc_SetString(context->pParams, "ppmarkersetlang", "old"), kOk);
        setBlock(u"abcd efgh", c.markers, false);
        pptag_Data<PpMarker>(array(kPpTagTextMarkers))[0].type = MARKER_SYNC;
        // End the element after "abcd".
        TagArray *list = array(kPpTagTextMarkers);
        // The boundary is added by hand because the cases list only their settings. It goes last
        // to keep the list in position order: 2 and 4 come before 8.
        PpMarker b{};
        b.type = MARKER_SENTENCE_BOUNDARY;
        b.refPos = b.curPos = 8;
        b.value.number = 1;
        // Asks for room for one more marker and takes the array pointer again from the call,
        // because growing may move it. The append below must use this pointer.
        ASSERT_EQ(pptag_GetArray(tags, kPpTagTextMarkers, list->count + 1u, &list), kOk);
        pptag_Data<PpMarker>(list)[list->count++] = b;
        cut();
        std::vector<SeenMarker> expected{sync(8, 0, 8)};
        expected.insert(expected.end(), c.carried.begin(), c.carried.end());
        expected.push_back(mk(MARKER_SENTENCE_BOUNDARY, 8, 0, 8, 0, 1));
        EXPECT_EQ(listOf(kPpTagTextMarkers), expected) << c.label;
        // Publishing runs after the cut, when the list holds the new base and the carried
        // settings. Numbers are published as decimal text, so type of input 5 becomes "5".
        ASSERT_EQ(sparser_SetMarkerParams(parser, tags), kOk);
        EXPECT_EQ(param("ppmarkersetlang"), c.lang) << c.label;
        EXPECT_EQ(param("ppmarkersettypeofinput"), c.toi) << c.label;
    }
}

TEST_F(SparserOpsTest, DataMissingIsReportedByEveryOperation) {
    // Only the data is unloaded; the parser stays open, so the failures below come from its
    // operations and not from a missing object.
    ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
    setBlock(u"a", {}, true);
    uint32_t c = 0, n = 0;
    EXPECT_EQ(sparser_IsTextElementComplete(parser, tags, &c), 0x81102007u);
    EXPECT_EQ(sparser_ScanTextElement(parser, tags), 0x81102007u);
    // One variable serves for all four outputs because a failed call's values are not looked at.
    // Each of the three calls adds one report, which gives the count of 3.
    EXPECT_EQ(sparser_GetTextElement(parser, tags, &n, &n, &n, &n), 0x81102007u);
    EXPECT_EQ(recorder.count(1808), 3);
}

TEST_F(SparserOpsTest, ArraysThatCannotBeHad) {
    // No text block: incomplete and nothing to scan, without failure.
    PpTagContainer *other = nullptr;
    ASSERT_EQ(pptag_ObjOpen(hContext, &other), kOk);
    // The incomplete answer has to be written as 0 even when the container has no text block; the
    // starting 7 shows whether it was.
    uint32_t c = 7;
    EXPECT_EQ(sparser_IsTextElementComplete(parser, other, &c), kOk);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(sparser_ScanTextElement(parser, other), kOk);
    // A text block that cannot grow to be read is a failure, not an answer.
    ASSERT_EQ(pptag_AddTag(other, kPpTagTextBlock, 2, 64), kOk);
    // Makes the next allocation fail. It is switched off again before the container is closed, so
    // that the failure cannot reach a later step.
    host.failNth(1);
    EXPECT_EQ(sparser_IsTextElementComplete(parser, other, &c), 0x8110200Au);
    host.failNth(0);
    EXPECT_EQ(pptag_ObjClose(other), kOk);
}

// --- Cuts over whole inputs, as the sequencer makes them -------------------

class SparserCutTest : public test::SparserTest {
protected:
    // Uses the default package, in which "Dr." and "Mr." are abbreviations and the patterns end a
    // sentence at '.', '!' or '?' before a blank.
    void SetUp() override {
        test::SparserTest::SetUp();
        openWith();
    }
};

// One input with its read mode and the exact elements expected when it arrives as a single block.
struct CutCase {
    const char *label;
    const char *mode;
    std::u16string input;
    std::vector<SeenElement> elements;
};

// A trimmed blank is kept as a separate sync marker: " Two." covers 10 bytes from 8, its text
// takes 8, and a marker with reference length 2 and output length 0 stands for the blank, so the
// next base is 18. Escapes lengthen only the reference side. In the "eos" case the 12 bytes of
// escape, the blank and "c" make a reference length of 16 for 2 bytes of text. In the last case
// the setting comes back in the second element at its base, reference 18 and output 4.
const CutCase kCuts[] = {
    {"sentences at the patterns' boundaries",
     "1",
     u"One. Two. Three",
     {{u"One.", {mk(MARKER_SYNC, 0, 8, 0, 8)}, 0},
      {u"Two.", {mk(MARKER_SYNC, 8, 10, 8, 8), mk(MARKER_SYNC, 8, 2, 8, 0)}, 0},
      {u"Three", {mk(MARKER_SYNC, 18, 12, 18, 10), mk(MARKER_SYNC, 18, 2, 18, 0)}, 1}}},
    {"an escaped boundary ends a sentence without punctuation",
     "1",
     u"a b\x1b\\eos\\ c",
     {{u"a b", {mk(MARKER_SYNC, 0, 6, 0, 6)}, 0},
      {u"c", {mk(MARKER_SYNC, 6, 16, 6, 2), mk(MARKER_SYNC, 6, 2, 6, 0)}, 1}}},
    {"characters", "2", u"ab", {{u"a", {mk(MARKER_SYNC, 0, 2, 0, 2)}, 0}, {u"b", {mk(MARKER_SYNC, 2, 2, 2, 2)}, 1}}},
    {"words after leading blanks",
     "3",
     u"  one two",
     {{u"one", {mk(MARKER_SYNC, 0, 10, 0, 6), mk(MARKER_SYNC, 0, 4, 0, 0)}, 0},
      {u"two", {mk(MARKER_SYNC, 10, 8, 10, 6), mk(MARKER_SYNC, 10, 2, 10, 0)}, 1}}},
    {"a setting inside a word",
     "3",
     u"a\x1b\\tn=x\\b c",
     {{u"ab", {mk(MARKER_SYNC, 0, 18, 0, 4), str(MARKER_SET_TN, 2, 14, 2, u"x")}, 0},
      {u"c", {mk(MARKER_SYNC, 18, 4, 4, 2), str(MARKER_SET_TN, 18, 0, 4, u"x"), mk(MARKER_SYNC, 18, 2, 4, 0)}, 1}}},
};

TEST_F(SparserCutTest, ElementsByReadModeOverEveryBlockSize) {
    for (const CutCase &c : kCuts) {
        ASSERT_EQ(paramc_SetString(context->pParams, "readmode", c.mode), kOk);
        // The whole input in one block: the exact markers.
        EXPECT_EQ(run(c.input), c.elements) << c.label;
        // Smaller blocks give the same cuts (the escape processor anchors
        // each block with a sync marker of its own).
        std::vector<std::u16string> texts;
        // Only the texts are kept for the smaller blocks, because the extra sync markers depend on
        // the block size.
        for (const SeenElement &e : c.elements) texts.push_back(e.text);
        // A block of one unit splits escapes, words and a full stop from its following blank, so
        // the parser must reach the same decision from text that arrives piecemeal.
        for (size_t block : {size_t{1}, size_t{2}, size_t{3}, size_t{7}}) {
            std::vector<std::u16string> seen;
            for (const SeenElement &e : run(c.input, block)) seen.push_back(e.text);
            EXPECT_EQ(seen, texts) << c.label << ", blocks of " << block;
        }
    }
}

TEST_F(SparserCutTest, NonFinalAbbreviationEndsNoSentence) {
    // The periods of the first "Dr." and of "Mr." are followed by a blank and would match the
    // pattern; the dictionary suppresses them. The last "Dr." is an element of its own because
    // "Jones." ends the sentence before it and the input ends after it.
    const std::vector<std::u16string> with{u"Dr. Smith came.", u"Then Mr. Jones.", u"Dr."};
    std::vector<std::u16string> seen;
    for (const SeenElement &e : run(u" Dr. Smith came. Then Mr. Jones. Dr.")) seen.push_back(e.text);
    EXPECT_EQ(seen, with);
}

// Has no SetUp of its own, so each test opens the parser with the dictionary it needs.
class SparserNoAbbrTest : public test::SparserTest {};

TEST_F(SparserNoAbbrTest, WithoutTheKeyThePeriodEndsTheSentence) {
    // Only "Mr." is a key here. The pattern data is unchanged, so the different cut comes from the
    // dictionary alone.
    openWith(test::kTestEos, {"Mr."});
    std::vector<std::u16string> seen;
    for (const SeenElement &e : run(u" Dr. Smith came.")) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Dr.", u"Smith came."}));
}

TEST_F(SparserCutTest, PhoneticInputGetsNoBoundary) {
    std::vector<std::u16string> seen;
    // The first escape turns phonetic input on and the second turns it off, so the periods after
    // "ab" and "cd" end nothing, while the one after "ef" does. The two blanks in the expected
    // text are those on either side of the second escape.
    for (const SeenElement &e : run(u"Go. \x1b/+ab. cd. \x1b/+ ef. gh")) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Go.", u"ab. cd.  ef.", u"gh"}));
}

TEST_F(SparserCutTest, WithoutDetectionOnlyMarkersAndTheEndCut) {
    std::vector<std::u16string> seen;
    // The last argument leaves out the scan after each block, so the full stop after "One" gets no
    // boundary and only the escaped one cuts before the end.
    for (const SeenElement &e : run(u"One. Two.\x1b\\eos\\ Three.", 4096, false)) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"One. Two.", u"Three."}));
}

TEST_F(SparserCutTest, BlockGrowingWithoutAnEndIsCutBeforeItsPositionsWrap) {
    // Without detection nothing ends this text before its end; blocks of
    // 128 units as the sequencer reads them.
    std::u16string in;
    while (in.size() < 70000) in += u"abc ";
    std::vector<SeenElement> elements = run(in, 128, false);
    // 70000 units cannot fit into two elements of this size. The check also guards the reads of
    // elements[0] and elements[1] below.
    ASSERT_GE(elements.size(), 3u);
    // Every fourth unit is a blank and unit 32639 is one of them (4 * 8159 + 3). The text before
    // it is 32639 units, or 65278 bytes, which still fits a 16-bit count.
    EXPECT_EQ(elements[0].text.size(), 32639u);  // at the last blank before 32640 units
    std::u16string joined;
    for (const SeenElement &e : elements) {
        EXPECT_LE(e.text.size(), kSparserMaxUnits);
        // A length is a whole number of 2-byte units; an odd value would mean a damaged position.
        EXPECT_EQ(e.markers[0].curLen % 2, 0u);
        joined += e.text;
    }
    // Cuts trim blanks, so blanks are removed from both sides before comparing. This still shows
    // that no letter was lost, doubled or moved at a cut.
    std::u16string expected = in;
    expected.erase(std::remove(expected.begin(), expected.end(), u' '), expected.end());
    joined.erase(std::remove(joined.begin(), joined.end(), u' '), joined.end());
    EXPECT_EQ(joined, expected);
    // The element after the first begins where it ended, in bytes.
    EXPECT_EQ(elements[1].markers[0].curPos, 2u * 32639);
    // One word longer than the bound is cut at the bound.
    std::u16string word(40000, u'x');
    // With no blank to fall back on, the first element takes exactly the bound and the remainder
    // forms the second.
    elements = run(word, 128, false);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].text.size(), kSparserMaxUnits);
    EXPECT_EQ(elements[1].text.size(), 40000 - kSparserMaxUnits);
}

// --- Opening and the EOSD loader -------------------------------------------

class SparserOpenTest : public test::SparserTest {};

TEST_F(SparserOpenTest, ScanBackListFromTheConfiguration) {
    struct Case {
        const char *value;  // null: no key
        std::vector<uint16_t> list;
    };
    // A tab ends the value, so "46\tignored|5" gives only 46. Entries are read as numbers up to
    // the first other character and kept in 16 bits: " -1" becomes 65535, "x" and an empty entry
    // become 0, and "7y" becomes 7. A missing key gives an empty list, unlike an empty value,
    // which gives one 0.
    const Case cases[] = {{"32|9", {32, 9}}, {"\tempty before the separator", {0}}, {nullptr, {}}, {" -1|+65|x|7y", {65535, 65, 0, 7}},
                          {"46\tignored|5", {46}}};
    for (const Case &c : cases) {
        std::vector<std::pair<std::string, std::string>> cfg{{"punc", "."}};
        if (c.value != nullptr) cfg.emplace_back("ppabbrscanback", c.value);
        // openWith opens a lexicon and a parser of its own, so those of the previous case must be
        // taken down first.
        if (parser != nullptr) reopenAll();
        openWith(test::kTestEos, {}, cfg);
        EXPECT_EQ(std::vector<uint16_t>(parser->pScanBack, parser->pScanBack + parser->scanBackCount), c.list)
            << (c.value ? c.value : "<none>");
    }
}

TEST_F(SparserOpenTest, OpenArgumentsAndAMissingLexicon) {
    // Starts as a non-null dummy that is never dereferenced, so the null check further down proves
    // that a refused open clears its output.
    Sparser *p = reinterpret_cast<Sparser *>(8);
    EXPECT_EQ(sparser_ObjOpen(hContext, hWrapper, nullptr, ppRegistry), 0x81102007u);
    EXPECT_EQ(sparser_ObjOpen(hContext, hWrapper, &p, nullptr), 0x81102007u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sparser_ObjOpen(HandlePair{}, hWrapper, &p, ppRegistry), 0x81102007u);
    // Without "FE_DCTLKP" the parser opens and knows no abbreviations.
    ASSERT_EQ(sparser_ObjOpen(hContext, hWrapper, &parser, ppRegistry), kOk);
    // The missing lexicon is tolerated: the pointer stays null and the scan-back list is empty.
    EXPECT_EQ(parser->pDctLkp, nullptr);
    EXPECT_EQ(parser->scanBackCount, 0u);
    // Out of memory anywhere leaves nothing (a registry of its own, taken
    // down before its parser).
    for (long k = 1; k < 6; ++k) {
        // Each attempt gets a fresh registry, opened before the failure is armed so that only the
        // parser's allocations can fail.
        PpDataRegistry *local = nullptr;
        ASSERT_EQ(ppdata_ObjOpen(hContext, &local), kOk);
        Sparser *q = nullptr;
        host.failNth(k);
        const ResultCode rc = sparser_ObjOpen(hContext, hWrapper, &q, local);
        host.failNth(0);
        // A large k may lie beyond the last allocation, in which case the open succeeds. Either
        // way the result code and the pointer have to agree.
        EXPECT_EQ(rc_Ok(rc), q != nullptr) << k;
        if (rc_Failed(rc)) {
            EXPECT_EQ(rc, 0x8110200Au) << k;
        }
        // The registry goes first because closing it unloads the parser's data. Closing the parser
        // is also expected to succeed when q is null after a failed open.
        EXPECT_EQ(ppdata_ObjClose(local), kOk);
        EXPECT_EQ(sparser_ObjClose(q), kOk);
    }
}

TEST_F(SparserOpenTest, LanguageEntryWinsOverTheCommonOne) {
    // The common entry's EOSD has another break list.
    openWith(test::kTestEos, {"Dr."}, {{"punc", "."}}, {{"pp", compiled("eos list end x\\x00\neosbreak !\n")}});
    // Two break characters identify the language entry, as the common one has only '!'. The
    // assertion also guards the read of pBreaks[0].
    ASSERT_EQ(parser->breakCount, 2u);
    EXPECT_EQ(parser->pBreaks[0], u',');
    EXPECT_EQ(parser->listCount, 1u);
}

TEST_F(SparserOpenTest, ScanModeZeroIsRefusedAndALaterChunkLoads) {
    ppc::Chunks bad = chunksOf("eos list end x\\x00\n");
    ASSERT_TRUE(bad.eosd.has_value());
    // The scan mode is the chunk's last two bytes. Both are cleared, so the value is 0 whichever
    // byte held it.
    bad.eosd->back() = 0;  // the scan mode
    bad.eosd->at(bad.eosd->size() - 2) = 0;
    loadOnly({{"pp_smp", ppc::writeFile(bad)}, {"pp", compiled("eos both 1 (y)\\x00\neosscanmode 2\n")}});
    // The refused chunk gives one report and loading goes on to the common entry. Its single
    // pattern, declared "both", is then counted in the end list too, and its scan mode 2 replaces
    // the refused one.
    EXPECT_EQ(recorder.count(1800), 1);
    EXPECT_EQ(parser->patternCount, 1u);
    EXPECT_EQ(parser->scanMode, 2u);
    EXPECT_EQ(parser->endListCount, 1u);
}

TEST_F(SparserOpenTest, DamagedChunksAreRefusedWhole) {
    const ppc::Chunks good = chunksOf("eos list 1 (a)\\x00\neos endlist start b\\x00\neosbreak ,\n");
    ASSERT_TRUE(good.eosd.has_value());
    const std::vector<uint8_t> &g = *good.eosd;
    // Reads the first blob's length as a little-endian number. The top byte is widened to unsigned
    // before the shift, since shifting it as an int could run into the sign bit.
    const uint32_t len0 = g[0] | g[1] << 8 | g[2] << 16 | static_cast<uint32_t>(g[3]) << 24;
    // Each blob has an 8-byte header, length then skip. The sum holds only while both blobs have
    // the same length and no skip bytes, as in this chunk; the damage offsets below depend on it.
    const size_t table = 8 + len0 + 8 + len0;  // nEntries
    auto put16 = [](std::vector<uint8_t> &d, size_t at, uint16_t v) {
        d[at] = static_cast<uint8_t>(v);
        d[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    struct Case {
        const char *label;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    // Each case breaks one check on an otherwise good chunk. Two patterns exist, numbered 0 and 1,
    // so a LIST number of 2 is the smallest one refused. Offsets such as `table + 2 + 24 + 2` fit
    // this two-pattern chunk only and must be worked out again if its source text changes.
    const Case cases[] = {
        {"cut inside the header", [](std::vector<uint8_t> &d) { d.resize(6); }},
        {"cut before the scan mode", [](std::vector<uint8_t> &d) { d.resize(d.size() - 1); }},
        {"first blob longer than the chunk", [](std::vector<uint8_t> &d) { d[3] = 0x7F; }},
        {"skip past the chunk", [](std::vector<uint8_t> &d) { d[7] = 0xFF; }},
        {"odd number of entries", [&](std::vector<uint8_t> &d) { put16(d, table, 3); }},
        {"no patterns", [&](std::vector<uint8_t> &d) { put16(d, table, 0); }},
        {"pattern offset outside its blob", [&](std::vector<uint8_t> &d) { put16(d, table + 4, 0xFFF0); }},
        {"pattern offset inside an image", [&](std::vector<uint8_t> &d) { put16(d, table + 4, 4); }},
        {"damaged image", [](std::vector<uint8_t> &d) { d[8 + 60] ^= 0x55; }},
        {"LIST number not below N", [&](std::vector<uint8_t> &d) { put16(d, table + 2 + 24 + 2, 2); }},
        {"ENDLIST number not below N", [&](std::vector<uint8_t> &d) { put16(d, table + 2 + 24 + 4 + 2, 7); }},
    };
    for (const Case &c : cases) {
        // Works on a fresh copy, so damage does not add up from one case to the next.
        ppc::Chunks damaged = good;
        c.damage(*damaged.eosd);
        loadOnly({{"pp_smp", ppc::writeFile(damaged)}});
        // loadOnly clears the recorded errors before loading, so the count belongs to this case
        // alone. The two checks after it show that no part of the chunk was kept.
        EXPECT_EQ(recorder.count(1800), 1) << c.label;
        EXPECT_EQ(parser->patternCount, 0u) << c.label;
        EXPECT_EQ(parser->pDetached, nullptr) << c.label;
    }
    // The chunk itself loads, with both lists and skips before the blobs.
    ppc::Options skips;
    skips.eosSkip = 6;
    loadOnly({{"pp_smp", compiled("eos list 1 (a)\\x00\neos endlist start b\\x00\n", skips)}});
    EXPECT_EQ(recorder.count(1800), 0);
    EXPECT_EQ(parser->patternCount, 2u);
    EXPECT_EQ(parser->pPatterns[0].group, 1u);
    // The source word "start" is stored as group 254, while a written number such as 1 is stored
    // as it is.
    EXPECT_EQ(parser->pPatterns[1].group, 254u);
    EXPECT_EQ(parser->listCount, 1u);
    EXPECT_EQ(parser->endListCount, 1u);
    // Out of memory anywhere in the load leaves nothing loaded.
    for (long k = 1; k < 12; ++k) {
        // Unloads before the failure is armed, so each round starts empty and only the load can
        // run out of memory. The result codes are ignored because some rounds are meant to fail.
        ppdata_UnloadAll(ppRegistry);
        host.failNth(k);
        ppdata_LoadAll(ppRegistry, kPpDataLittleEndian);
        host.failNth(0);
        // Loading is all or nothing: either both patterns are present or none is, and pDetached is
        // null exactly when none is.
        EXPECT_TRUE(parser->patternCount == 0 || parser->patternCount == 2) << k;
        EXPECT_EQ(parser->patternCount == 0, parser->pDetached == nullptr) << k;
    }
}

// --- The sample language --------------------------------------------------

class SparserSampleTest : public test::SparserTest {};

TEST_F(SparserSampleTest, SampleAbbreviationsAndPatterns) {
    // Goes up three levels from this source file to the root of the tree, so the sample data must
    // still be at the path used when the test was built.
    const auto manifest =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> pairs;
    for (const pkgbuild::PackageEntry &e : entries) pairs.emplace_back(e.name, e.data);
    // Opens the steps one by one instead of through openWith, which would add its own dictionary
    // and pattern entries to the sample's.
    usePackage(pairs);
    openParser();
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(std::vector<uint16_t>(parser->pScanBack, parser->pScanBack + parser->scanBackCount),
              (std::vector<uint16_t>{32, 9}));
    // This count and the scan-back list above come from the sample data, so a change there has to
    // be repeated here.
    EXPECT_EQ(parser->breakCount, 3u);
    std::vector<std::u16string> seen;
    // The periods of "Dr." and "Mr." are passed over, '.' and '!' end the first two sentences, and
    // "Ok" ends with the input.
    for (const SeenElement &e : run(u"Dr. Smith met Mr. Jones. They talked! Ok")) seen.push_back(e.text);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Dr. Smith met Mr. Jones.", u"They talked!", u"Ok"}));
}

}  // namespace
}  // namespace nlex
