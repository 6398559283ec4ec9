// Escape sequences: marked-up text to text and markers, blocks cut anywhere,
// waiting for the rest of a sequence, parameter markers, phonetic regions.
#include "pp/escseqs.h"

#include "pp/ppdata_fixture.h"

namespace nlex {
namespace {

using test::num;
using test::SeenMarker;
using test::str;
using test::sync;

// Feeds UTF-16 text with escape sequences into a tag container, runs escseqs_Process over it and
// compares the text, the markers and the input left over. Positions and lengths in markers are
// bytes, two per unit, counted once in the input and once in the output. The container's arrays,
// the two bases and the multi-word state outlive a call, so a test that runs several inputs has to
// reset what the previous one left. The later fixtures replace the standard patterns with a few of
// their own, or load none.
class EscSeqsTest : public test::PpDataTest {
protected:
    void SetUp() override {
        test::PpDataTest::SetUp();
        loadTestEscapes();
    }
};

// One input with its expected results. For "tn with argument" the sequence starts after one unit,
// at byte 2, and has 11 units, hence length 22; it leaves nothing in the text, so its output
// position is 2 as well.
struct MarkupCase {
    const char *label;
    std::u16string input;
    std::u16string text;
    std::vector<SeenMarker> markers;
};

// Numbers are held to the range of their type: 250 becomes 200 for the volume and 999 becomes 400
// for the rate. 4294967396 is 2^32 + 100, so 32-bit wrapping would show as 100 where 200 is
// expected. A name that is not in the map, or a comment, still removes its input from the text,
// and a sync with a non-zero length records the gap.
const MarkupCase kMarkup[] = {
    {"plain text", u"Hello world.", u"Hello world.", {sync(0, 0, 0)}},
    {"tn with argument", u"a\x1b\\tn=spell\\b", u"ab", {sync(0, 0, 0), str(MARKER_SET_TN, 2, 22, 2, u"spell")}},
    {"name in upper case, argument blanks trimmed",
     u"\x1b\\LANG=fr  \\x",
     u"x",
     {sync(0, 0, 0), str(MARKER_SET_LANG, 0, 24, 0, u"fr")}},
    {"number clamped to its range", u"\x1b\\vol=250\\", u"", {sync(0, 0, 0), num(MARKER_SET_VOLUME_100, 0, 20, 0, 200)}},
    {"non-numeric argument takes the name's value",
     u"\x1b\\vol=loud\\",
     u"",
     {sync(0, 0, 0), num(MARKER_SET_VOLUME_100, 0, 22, 0, 50)}},
    {"a 10-digit number is clamped, not wrapped",
     u"\x1b\\vol=4294967396\\",
     u"",
     {sync(0, 0, 0), num(MARKER_SET_VOLUME_100, 0, 34, 0, 200)}},
    {"ranged type without argument", u"\x1b\\pause=\\.", u".", {sync(0, 0, 0), num(MARKER_INSERT_PAUSE, 0, 18, 0, 0)}},
    {"string type without argument", u"\x1b\\tn=\\x", u"x", {sync(0, 0, 0), str(MARKER_SET_TN, 0, 12, 0, u"")}},
    {"quoted bookmark with an escaped backslash",
     u"\x1b\\mrk=\"a\\\\b\"\\x",
     u"x",
     {sync(0, 0, 0), str(MARKER_INSERT_BOOKMARK, 0, 26, 0, u"\"a\\b\"")}},
    {"audio loses its quotes", u"\x1b\\audio=\"f.wav\"\\", u"", {sync(0, 0, 0), str(MARKER_INSERT_AUDIO, 0, 32, 0, u"f.wav")}},
    {"sentence boundary", u"a.\x1b\\eos\\b", u"a.b", {sync(0, 0, 0), num(MARKER_ESC_SENTENCE_BOUNDARY, 4, 12, 4, 1)}},
    {"name missing from the map leaves a sync", u"a\x1b\\zzz\\b", u"ab", {sync(0, 0, 0), sync(2, 12, 2)}},
    {"comment", u"a\x1b\\!note\\b", u"ab", {sync(0, 0, 0), sync(2, 16, 2)}},
    {"unknown form stays text", u"a\x1bqb", u"a\x1bqb", {sync(0, 0, 0)}},
    {"ESC at the end stays text", u"ab\x1b", u"ab\x1b", {sync(0, 0, 0)}},
    {"phonetic input",
     u"\x1b/+abc\x1b/+ d",
     u"abc d",
     {sync(0, 0, 0), num(MARKER_SET_TYPE_OF_INPUT, 0, 6, 0, 43), num(MARKER_SET_TYPE_OF_INPUT, 12, 6, 6, 43)}},
    {"multi-word unit begins and ends",
     u"\x1b\\mw\\a b\x1b\\mw\\",
     u"a b",
     {sync(0, 0, 0), num(MARKER_MULTIWORD, 0, 10, 0, 1), num(MARKER_MULTIWORD, 16, 10, 6, 0)}},
    {"number right after the name", u"\x1b\\rate150\\x", u"x", {sync(0, 0, 0), num(MARKER_SET_RATE_100, 0, 20, 0, 150)}},
    {"number after the name clamped", u"\x1b\\rate999\\", u"", {sync(0, 0, 0), num(MARKER_SET_RATE_100, 0, 20, 0, 400)}},
    {"argument pattern gives the first character",
     u"\x1b\\toi=x\\",
     u"",
     {sync(0, 0, 0), num(MARKER_SET_TYPE_OF_INPUT, 0, 16, 0, 'x')}},
    {"argument the pattern refuses: no sequence", u"\x1b\\toi=12\\", u"\x1b\\toi=12\\", {sync(0, 0, 0)}},
    {"string type needs a real group 2", u"\x1b\\voice\"anna\"\\", u"\x1b\\voice\"anna\"\\", {sync(0, 0, 0)}},
    {"argument of a type that takes none is dropped", u"\x1b\\pitch=5\\", u"", {sync(0, 0, 0), sync(0, 20, 0)}},
    {"no closing backslash: no sequence", u"\x1b\\lang=fr", u"\x1b\\lang=fr", {sync(0, 0, 0)}},
    {"two sequences share the output position",
     u"x\x1b\\tn=a\\\x1b\\lang=b\\y",
     u"xy",
     {sync(0, 0, 0), str(MARKER_SET_TN, 2, 14, 2, u"a"), str(MARKER_SET_LANG, 16, 18, 2, u"b")}},
};

TEST_F(EscSeqsTest, MarkedUpTextBecomesTextAndMarkers) {
    for (const MarkupCase &c : kMarkup) {
        SCOPED_TRACE(c.label);
        array(kPpTagInputBlock)->count = 0;
        array(kPpTagTextBlock)->count = 0;
        array(kPpTagTextMarkers)->count = 0;
        array(kPpTagStringPool)->count = 0;
        // The same sequence begins and ends a multi-word unit in turn, so a unit left open by one
        // case would turn the next beginning into an end.
        esc->pData->multiword = 0;
        ASSERT_EQ(processAll(c.input), kOk);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(markers(), c.markers);
        EXPECT_EQ(input(), u"");  // everything consumed
        // The final flag of the input has to reach both outputs, or a consumer would go on waiting
        // for more.
        EXPECT_EQ(array(kPpTagTextBlock)->final, 1u);
        EXPECT_EQ(array(kPpTagTextMarkers)->final, 1u);
    }
}

// The markers made from sequences (the leading syncs of each call left out).
std::vector<SeenMarker> sequenceMarkers(const std::vector<SeenMarker> &all) {
    std::vector<SeenMarker> out;
    // Each call puts a sync of length 0 in front, so a cut input has one more than a whole one.
    // Syncs with a length stand for removed sequences and are kept.
    for (const SeenMarker &m : all)
        if (!(m.type == MARKER_SYNC && m.refLen == 0)) out.push_back(m);
    return out;
}

TEST_F(EscSeqsTest, EveryCutPositionGivesTheSameTextAndMarkers) {
    // Between them the inputs hold an escaped quote, a phonetic region and an ESC that starts no
    // sequence, so a cut can fall inside each of these.
    const std::u16string inputs[] = {
        u"ab\x1b\\tn=spell\\cd\x1b\\eos\\e",
        u"\x1b\\mrk=\"x\\\"y\"\\z\x1b/+pa\x1b/+",
        u"q\x1b\\LANG=de\\\x1bq and more text after it",
    };
    for (const std::u16string &in : inputs) {
        array(kPpTagTextBlock)->count = 0;
        array(kPpTagTextMarkers)->count = 0;
        array(kPpTagStringPool)->count = 0;
        ASSERT_EQ(processAll(in), kOk);
        const std::u16string wholeText = text();
        const std::vector<SeenMarker> whole = sequenceMarkers(markers());
        // Both ends are included: an empty first block and an empty final one must work too.
        for (size_t cut = 0; cut <= in.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            array(kPpTagInputBlock)->count = 0;
            array(kPpTagTextBlock)->count = 0;
            array(kPpTagTextMarkers)->count = 0;
            array(kPpTagStringPool)->count = 0;
            escseqs_ClearBases(esc);
            feed(in.substr(0, cut), false);
            const ResultCode first = escseqs_Process(esc, tags);
            // Both codes are fine here. With the first input cut after 5 units, "ab" is taken and
            // the three units from the ESC on stay in the input block, where the next feed
            // completes them.
            ASSERT_TRUE(first == kOk || first == kEscNeedMoreText) << std::hex << first;
            feed(in.substr(cut), true);
            ASSERT_EQ(escseqs_Process(esc, tags), kOk);
            EXPECT_EQ(text(), wholeText);
            EXPECT_EQ(sequenceMarkers(markers()), whole);
            EXPECT_EQ(esc->refBase, 0u);
            EXPECT_EQ(esc->outBase, 0u);
        }
    }
}

TEST_F(EscSeqsTest, IncompleteSequenceWaitsInABlockThatIsNotFinal) {
    // The code tells whether the call got anywhere: kOk when text before the ESC was taken,
    // kEscNeedMoreText when the block starts with the waiting ESC and nothing could be consumed.
    struct Case {
        const char *label;
        std::u16string input;
        ResultCode rc;
        std::u16string text;  // processed
        std::u16string rest;  // left in the input block
    };
    // After two backslashes the wait is bounded: 11 units from the ESC on still wait, 12 are given
    // up as text. In the last case the second slash-plus closes the region but is left in the
    // block with what follows, as it waits for a closing pair of its own.
    const Case cases[] = {
        {"closing backslash is the last unit", u"ab\x1b\\eos\\", kOk, u"ab", u"\x1b\\eos\\"},
        {"the same ESC first in the block", u"\x1b\\eos\\", kEscNeedMoreText, u"", u"\x1b\\eos\\"},
        {"closed inside the block", u"ab\x1b\\eos\\c", kOk, u"abc", u""},
        {"quoted backslash does not close", u"\x1b\\mrk=\"a\\b", kEscNeedMoreText, u"", u"\x1b\\mrk=\"a\\b"},
        {"two backslashes: eleven units wait", u"a\x1b\\\\12345678", kOk, u"a", u"\x1b\\\\12345678"},
        {"two backslashes: twelve units are taken", u"\x1b\\\\123456789", kOk, u"\x1b\\\\123456789", u""},
        {"slash-plus waits for its closing pair", u"x\x1b/+abc", kOk, u"x", u"\x1b/+abc"},
        {"slash-plus closed", u"x\x1b/+ab\x1b/+q", kOk, u"xab", u"\x1b/+q"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        array(kPpTagInputBlock)->count = 0;
        array(kPpTagTextBlock)->count = 0;
        array(kPpTagTextMarkers)->count = 0;
        // These blocks are not final, so the bases have moved by the consumed input and would
        // shift the next case.
        escseqs_ClearBases(esc);
        feed(c.input, false);
        EXPECT_EQ(escseqs_Process(esc, tags), c.rc);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(input(), c.rest);
    }
}

TEST_F(EscSeqsTest, BasesFollowTheConsumedInputAcrossBlocks) {
    feed(u"abc\x1b\\eos", false);
    ASSERT_EQ(escseqs_Process(esc, tags), kOk);
    // Just "abc" was consumed, 3 units or 6 bytes; the unfinished sequence does not count until it
    // is taken.
    EXPECT_EQ(esc->refBase, 6u);
    EXPECT_EQ(esc->outBase, 6u);
    feed(u"\\d", true);
    ASSERT_EQ(escseqs_Process(esc, tags), kOk);
    EXPECT_EQ(text(), u"abcd");
    // The second sync comes from the second call. The sequence spans both blocks, yet has one
    // marker with its full 6 units, 12 bytes, starting at byte 6.
    EXPECT_EQ(markers(), (std::vector<SeenMarker>{sync(0, 0, 0), sync(6, 0, 6),
                                                   num(MARKER_ESC_SENTENCE_BOUNDARY, 6, 12, 6, 1)}));
    EXPECT_EQ(esc->refBase, 0u);  // a final block resets them
}

TEST_F(EscSeqsTest, TextEndingInPeriodAndBlankAsksForMoreText) {
    struct Case {
        std::u16string input;
        bool final;
        ResultCode rc;
    };
    // A sentence end followed by a blank, in a block that is not final and has more than 3 units,
    // asks for more text. The fullwidth period and U+FEFF count as such a pair.
    const Case cases[] = {
        {u"Hi. ", false, kEscNeedMoreText},  {u"Hi? ", false, kEscNeedMoreText}, {u"Hi!\n", false, kEscNeedMoreText},
        {u"Hi\xFF0E\xFEFF", false, kEscNeedMoreText}, {u"Hi. ", true, kOk},      {u"Hi.x", false, kOk},
        {u". ", false, kOk},  // not more than 3 units
    };
    for (const Case &c : cases) {
        array(kPpTagInputBlock)->count = 0;
        array(kPpTagTextBlock)->count = 0;
        feed(c.input, c.final);
        EXPECT_EQ(escseqs_Process(esc, tags), c.rc) << std::string(c.input.begin(), c.input.end());
        // Here kEscNeedMoreText comes with all input consumed, whereas for a waiting ESC the input
        // stays. A caller cannot conclude from the code alone that nothing was taken.
        EXPECT_EQ(text(), c.input);  // consumed either way
    }
}

TEST_F(EscSeqsTest, ParameterMarkersFollowTheSyncAfterAReset) {
    ParamContainer *params = context->pParams;
    ASSERT_EQ(paramc_SetString(params, "ppmarkersettypeofinput", "5"), kOk);
    ASSERT_EQ(paramc_SetString(params, "ppmarkersetlang", "fr"), kOk);
    ASSERT_EQ(paramc_SetString(params, "ppmarkersettn", "spell"), kOk);
    // Moves both positions to 40, which the sync and the parameter markers then carry, each with
    // length 0 because no input stands behind them.
    escseqs_SetBases(esc, 40);
    feed(u"a", false);
    ASSERT_EQ(escseqs_Process(esc, tags), kOk);
    EXPECT_EQ(markers(), (std::vector<SeenMarker>{sync(40, 0, 40), num(MARKER_SET_TYPE_OF_INPUT, 40, 0, 40, 5),
                                                   str(MARKER_SET_LANG, 40, 0, 40, u"fr"),
                                                   str(MARKER_SET_TN, 40, 0, 40, u"spell")}));
    EXPECT_EQ(esc->resetFlag, 0u);
    feed(u"b", true);  // no reset: only the sync
    ASSERT_EQ(escseqs_Process(esc, tags), kOk);
    // The four from the first call and one sync. Repeating the parameter markers here would
    // override settings made by sequences in between.
    EXPECT_EQ(markers().size(), 5u);
}

TEST_F(EscSeqsTest, SyncInsideAPhoneticRegionMovesAheadOfItsOpener) {
    // The unknown name at byte 18 would leave a sync inside the phonetic region. It goes in front
    // of the opener instead and takes the opener's input position, 12, while keeping its own
    // length of 12.
    ASSERT_EQ(processAll(u"\x1b\\eos\\\x1b/+\x1b\\zzz\\\x1b/+"), kOk);
    EXPECT_EQ(markers(),
              (std::vector<SeenMarker>{sync(0, 0, 0), num(MARKER_ESC_SENTENCE_BOUNDARY, 0, 12, 0, 1), sync(12, 12, 0),
                                       num(MARKER_SET_TYPE_OF_INPUT, 12, 6, 0, 43),
                                       num(MARKER_SET_TYPE_OF_INPUT, 30, 6, 0, 43)}));
}

TEST_F(EscSeqsTest, SyncBeforeIndexThreeStaysWhereItIs) {
    // Without the sentence boundary in front, the sync would be marker 2 and not 3. It is not
    // moved then and keeps its input position 6, between opener and closer.
    ASSERT_EQ(processAll(u"\x1b/+\x1b\\zzz\\\x1b/+"), kOk);
    EXPECT_EQ(markers(), (std::vector<SeenMarker>{sync(0, 0, 0), num(MARKER_SET_TYPE_OF_INPUT, 0, 6, 0, 43),
                                                   sync(6, 12, 0), num(MARKER_SET_TYPE_OF_INPUT, 18, 6, 0, 43)}));
}

TEST_F(EscSeqsTest, CloseSearchStopsAtTheBlockEnd) {
    // Units after the block's count must never be read: put a closing
    // backslash there.
    feed(u"\x1b\\lang=fr", true);
    TagArray *in = nullptr;
    ASSERT_EQ(pptag_GetArray(tags, kPpTagInputBlock, 32, &in), kOk);
    // A search running past the nine units fed would meet a backslash at once and turn the text
    // into a language marker.
    for (uint16_t i = in->count; i < in->capacity; ++i) pptag_Data<WChar>(in)[i] = '\\';
    ASSERT_EQ(escseqs_Process(esc, tags), kOk);
    EXPECT_EQ(text(), u"\x1b\\lang=fr");
    EXPECT_EQ(markers(), std::vector<SeenMarker>{sync(0, 0, 0)});
}

TEST_F(EscSeqsTest, TwoMarkersWithOneStringShareThePool) {
    ASSERT_EQ(processAll(u"\x1b\\tn=x\\\x1b\\lang=x\\"), kOk);
    // Separate copies would take 4 units. As markers can share a string, changing it in the pool
    // for one of them would change the other.
    EXPECT_EQ(array(kPpTagStringPool)->count, 2u);  // "x" and its NUL once
}

TEST_F(EscSeqsTest, BlockOfBytesIsRefused) {
    PpTagContainer *other = nullptr;
    ASSERT_EQ(pptag_ObjOpen(hContext, &other), kOk);
    // Elements of one byte instead of two: read as UTF-16 units, such a block would be
    // misinterpreted, so it is refused before any text is processed.
    ASSERT_EQ(pptag_AddTag(other, kPpTagInputBlock, 1, 64), kOk);
    EXPECT_EQ(escseqs_Process(esc, other), kEscErrNotUnits);
    EXPECT_EQ(pptag_ObjClose(other), kOk);
    PpTagContainer *none = nullptr;
    ASSERT_EQ(pptag_ObjOpen(hContext, &none), kOk);
    // A container without the needed arrays gets a different code from one whose elements have the
    // wrong size.
    EXPECT_EQ(escseqs_Process(esc, none), kEscErrInvalidArg);
    EXPECT_EQ(pptag_ObjClose(none), kOk);
}

TEST_F(EscSeqsTest, OutOfMemoryAnywhereInABlockFailsCleanly) {
    const std::u16string in = u"ab\x1b\\tn=spell\\cd\x1b\\mrk=\"x\"\\\x1b/+p\x1b/+ \x1b\\eos\\e";
    int failures = 0;
    for (long k = 1; k < 40; ++k) {
        // A failed round may leave partial results behind, so the arrays are emptied and the bases
        // cleared before each attempt.
        for (uint16_t tag : {kPpTagInputBlock, kPpTagTextBlock, kPpTagTextMarkers, kPpTagStringPool})
            array(tag)->count = 0;
        escseqs_ClearBases(esc);
        host.failNth(k);
        const ResultCode rc = processAll(in);
        host.failNth(0);
        if (rc_Failed(rc)) {
            ++failures;
            // Compares the condition part alone, so the failure may come from whichever module ran
            // out of memory.
            EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << std::hex << rc;
        }
    }
    // Makes sure that the injected failures really reached the code under test.
    EXPECT_GT(failures, 0);
}

class EscSeqsOwnDataTest : public test::PpDataTest {
protected:
    // Compiles a small pattern source into the "pp" entry and loads it. Patterns see the
    // little-endian bytes of the text, which is why each character in them is followed by \x00.
    void useSource(const std::string &source) {
        usePackage({{"pp", compiled(source)}});
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        ASSERT_EQ(esc->pData->loaded, 1u);
    }
};

TEST_F(EscSeqsOwnDataTest, SubjectLongerThan64KiBIsMatchedWhole) {
    // A comment whose closing backslash lies more than 65536 bytes after
    // the ESC: a length taken modulo 65536 would cut it off.
    useSource("pattern esc (?s)\\x1b\\x00\npattern esccomment (?s)\\\\\\x00!\\x00[a\\x00]*\\\\\\x00\n");
    std::u16string in = u"\x1b\\!";
    // The comment has 3 + 33000 + 1 = 33004 units, or 66008 bytes; modulo 65536 that would leave
    // 472. The pattern repeats a character class and no group, so the length does not cost nested
    // frames.
    in.append(33000, u'a');
    in += u"\\z";
    ASSERT_EQ(processAll(in), kOk);
    EXPECT_EQ(text(), u"z");
    EXPECT_EQ(markers(), (std::vector<SeenMarker>{sync(0, 0, 0), sync(0, 2 * 33004, 0)}));
}

TEST_F(EscSeqsOwnDataTest, MatcherFailureIsReportedAndReturned) {
    // A pattern for UTF-8 subjects fails on the bytes of a unit above 0xFF.
    useSource("pattern esc (*UTF8)\\x1b\\x00\n");
    // The bytes FF FF can never occur in valid UTF-8, so the matcher returns an error and not
    // simply "no match", which would have left the ESC as text.
    const ResultCode rc = processAll(u"a\x1b\xFFFF");
    EXPECT_TRUE(rc_Failed(rc));
    EXPECT_EQ(rc_ModuleOf(rc), static_cast<uint32_t>(Module::Pcre)) << std::hex << rc;
    ASSERT_EQ(recorder.count(11027), 1);
    EXPECT_EQ(recorder.last(11027)->pairs.at("kvError"), "8a502105");
}

TEST_F(EscSeqsOwnDataTest, MatcherOutOfFramesIsReportedAndReturned) {
    // Every repeat of the group nests a frame: 600 of them pass the bound of
    // the tests' wrapper (9 blocks of 50 frames), after it has grown past
    // its first block. The fixture's take-down checks that nothing is left.
    useSource("pattern esc (?s)\\x1b\\x00\npattern esccomment (?s)\\\\\\x00!\\x00(?:a\\x00)*\\\\\\x00\n");
    std::u16string in = u"\x1b\\!";
    // 600 repeats against 9 * 50 = 450 frames: well past the bound, whatever the rest of the
    // pattern needs.
    in.append(600, u'a');
    in += u"\\z";
    const ResultCode rc = processAll(in);
    EXPECT_EQ(rc, kPcreNoMemory) << std::hex << rc;
    EXPECT_EQ(recorder.count(11002), 1);
    // Running out of frames has its own report, 11002; the general matcher error must not be
    // logged on top of it.
    EXPECT_EQ(recorder.count(11027), 0);
    // A comment within the bound still matches.
    for (uint16_t tag : {kPpTagInputBlock, kPpTagTextBlock, kPpTagTextMarkers, kPpTagStringPool})
        array(tag)->count = 0;
    // Together with the emptied arrays this starts from position 0, so the next match does not
    // depend on what the failed call left.
    escseqs_ClearBases(esc);
    ASSERT_EQ(processAll(u"\x1b\\!aaa\\z"), kOk);
    EXPECT_EQ(text(), u"z");
}

class EscSeqsNoDataTest : public test::PpDataTest {};

TEST_F(EscSeqsNoDataTest, EscWithoutDataIsReportedAndStaysText) {
    // The package is valid but has no "pp" entry. Loading still succeeds, and the lack shows up
    // later, when an ESC needs the patterns.
    usePackage({{"other", std::vector<uint8_t>{1}}});
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    ASSERT_EQ(processAll(u"a\x1b\\tn=x\\\x1b"), kOk);
    EXPECT_EQ(text(), u"a\x1b\\tn=x\\\x1b");
    // The ESC that is the last unit of the block counts as well, although no sequence could follow
    // it.
    EXPECT_EQ(recorder.count(1805), 2);  // once per ESC
}

}  // namespace
}  // namespace nlex
