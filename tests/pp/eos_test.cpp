// End-of-sentence detection: boundaries from the LIST and ENDLIST patterns,
// prompts, phonetic input, non-final abbreviations, reference mapping, the
// length limit with its positions, the loop guards and matcher failures.
#include <algorithm>

#include "pp/sparser.h"
#include "pp/sparser_fixture.h"

namespace nlex {
namespace {

using test::SeenMarker;

SeenMarker mk(uint32_t type, uint32_t refPos, uint32_t refLen, uint32_t curPos, uint32_t curLen, uint32_t n = 0) {
    return SeenMarker{type, refPos, refLen, curPos, curLen, n, {}};
}
SeenMarker boundary(uint32_t pos, uint32_t len = 0) { return mk(MARKER_SENTENCE_BOUNDARY, pos, len, pos, len, 1); }

class EosTest : public test::SparserTest {
protected:
    ResultCode scan() { return sparser_ScanTextElement(parser, tags); }
    std::vector<uint32_t> boundaries() {
        std::vector<uint32_t> out;
        for (const SeenMarker &m : listOf(kPpTagTextMarkers))
            if (m.type == MARKER_SENTENCE_BOUNDARY) out.push_back(m.curPos);
        return out;
    }
    void setLimit(int32_t limit) { ASSERT_EQ(paramc_SetInt(context->pParams, "maxinputlength", limit), kOk); }
};

TEST_F(EosTest, ListPatternBoundariesAtTheMatchEndAfterMarkersThere) {
    openWith("eos list end (?s)\\.\\x00 \\x00\n");
    setBlock(u"One. Two. Three", {{MARKER_INSERT_BOOKMARK, 10, 0, u"b"}}, false);
    ASSERT_EQ(scan(), kOk);
    const std::vector<SeenMarker> m = listOf(kPpTagTextMarkers);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1].type, MARKER_INSERT_BOOKMARK);
    EXPECT_EQ(m[2], boundary(10));
    EXPECT_EQ(m[3], boundary(20));
}

TEST_F(EosTest, BoundariesInsideAUnitAreIgnored) {
    struct Case {
        const char *source;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {"eos list 1 (?s)a()\n", {}},                  // the high byte of 'a'
        {"eos list 1 (?s)(a\\x00b)\n", {}},            // a length of three bytes
        {"eos list 1 (?s)(a\\x00b\\x00)\n", {0}},      // a whole unit: kept
        {"eos list start (?s)\\x00b\n", {}},           // a match that starts inside 'a'
        {"eos list 0 (?s)b\\x00\n", {2}},
    };
    for (const Case &c : cases) {
        if (parser != nullptr) reopenAll();
        openWith(c.source);
        setBlock(u"ab", {}, false);
        ASSERT_EQ(scan(), kOk);
        EXPECT_EQ(boundaries(), c.expected) << c.source;
    }
}

TEST_F(EosTest, MarkerPositionsMapToTheReference) {
    openWith("eos list 1 (?s)\\.\\x00()\n");
    // An escape sequence of 10 input bytes at output position 4.
    setBlock(u"a.b. ", {}, false);
    TagArray *list = array(kPpTagTextMarkers);
    ASSERT_EQ(pptag_GetArray(tags, kPpTagTextMarkers, 3, &list), kOk);
    PpMarker seq{};
    seq.type = MARKER_SET_TN;
    seq.refPos = 4;
    seq.refLen = 10;
    seq.curPos = 4;
    seq.value.number = kPpMarkerNoString;
    pptag_Data<PpMarker>(list)[list->count++] = seq;
    ASSERT_EQ(scan(), kOk);
    const std::vector<SeenMarker> m = listOf(kPpTagTextMarkers);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1].type, MARKER_SET_TN);
    EXPECT_EQ(m[2], mk(MARKER_SENTENCE_BOUNDARY, 14, 0, 4, 0, 1));  // after the sequence's input
    EXPECT_EQ(m[3], mk(MARKER_SENTENCE_BOUNDARY, 18, 0, 8, 0, 1));
    struct Case {
        uint32_t pos, ref;
    };
    for (const Case &c : {Case{0, 0}, Case{3, 3}, Case{4, 14}, Case{6, 16}, Case{8, 18}}) {
        EXPECT_EQ(sparser_MapToRef(array(kPpTagTextMarkers), c.pos), c.ref) << c.pos;
    }
}

TEST_F(EosTest, MapToRefTakesTheLaterOfMarkersEndingAlike) {
    openWith();
    setBlock(u"abcdef", {}, false);
    TagArray *list = array(kPpTagTextMarkers);
    ASSERT_EQ(pptag_GetArray(tags, kPpTagTextMarkers, 4, &list), kOk);
    auto add = [&](uint32_t refPos, uint32_t refLen, uint32_t curPos, uint32_t curLen) {
        PpMarker m{};
        m.type = MARKER_SYNC;
        m.refPos = refPos;
        m.refLen = refLen;
        m.curPos = curPos;
        m.curLen = curLen;
        pptag_Data<PpMarker>(list)[list->count++] = m;
    };
    add(4, 0, 4, 0);   // a point at output 4, input 4
    add(4, 10, 4, 0);  // a sequence of 10 input bytes there: it ends later in the list
    add(14, 4, 6, 4);  // a span of output 6-10 from input 14-18
    struct Case {
        uint32_t pos, ref;
    };
    for (const Case &c : {Case{2, 2}, Case{4, 14}, Case{6, 16}, Case{8, 18}, Case{10, 18}, Case{12, 20}}) {
        EXPECT_EQ(sparser_MapToRef(array(kPpTagTextMarkers), c.pos), c.ref) << c.pos;
    }
}

TEST_F(EosTest, NonFinalAbbreviationTest) {
    openWith(test::kTestEos, {"Dr.", "e.g.", "Abcdefghijklmn."});
    recorder.level = kLogLevelDetail;
    context->pLogger->maxLevel = kLogLevelDetail;
    struct Case {
        std::u16string text;
        bool answer;
        bool lookedUp;
    };
    const Case cases[] = {
        {u" Dr.", true, true},
        {u" dr.", false, true},                             // keys are case-sensitive
        {u"x Dr.", true, true},
        {u"\tDr.", true, true},
        {u" e.g.", true, true},
        {u" \xFF24\xFF52\xFF0E", true, true},              // fullwidth: the same key
        {u" Abcdefghijklmn.", true, true},                  // 15 units
        {u" Abcdefghijklmno.", false, false},               // 16 units
        {u" .", false, false},                              // 1 unit
        {u" No1.", false, false},                           // a digit
        {u" Dr", false, false},                             // no period
        {u" Dr\xFF0E", true, true},                       // a fullwidth period too
    };
    for (const Case &c : cases) {
        setBlock(c.text, {}, false);
        traces.clear();
        EXPECT_EQ(sparser_IsNonFinalAbbr(parser, array(kPpTagTextBlock), 2 * static_cast<uint32_t>(c.text.size())),
                  c.answer)
            << std::string(c.text.begin(), c.text.end());
        bool lookedUp = false;
        for (const auto &t : traces) lookedUp = lookedUp || t.text.find("abbreviation candidate") != std::string::npos;
        EXPECT_EQ(lookedUp, c.lookedUp) << std::string(c.text.begin(), c.text.end());
    }
    setBlock(u" Dr.", {}, false);
    traces.clear();
    ASSERT_TRUE(sparser_IsNonFinalAbbr(parser, array(kPpTagTextBlock), 8));
    bool keyed = false;
    for (const auto &t : traces) keyed = keyed || t.text.find("key 00440072002e") != std::string::npos;
    EXPECT_TRUE(keyed);
}

TEST_F(EosTest, ScanModesFindTheCandidateStart) {
    struct Case {
        const char *scanMode;
        const char *scanBack;  // null: no key
        std::u16string text;
        bool answer;
    };
    const Case cases[] = {
        {"1", "32|9", u"x-Dr.", false},     // '-' is no stop: the candidate is "x-Dr."
        {"1", "45", u"x-Dr.", true},        // it is
        {"1", nullptr, u"x-Dr.", false},    // no list: blanks stop
        {"1", nullptr, u"Dr.", true},       // no blank: the block's start
        {"2", nullptr, u"\x4E2D\x6587" u"Dr.", true},  // after the ideograph
        {"2", "32", u"x\x4E2D" u"Dr.", true},
        {"1", "32", u"x\x4E2D" u"Dr.", false},
        {"1", "32|9", u"Dr.", true},        // the first word of an input
        {"2", "32", u"Dr.", true},
        {"1", "68", u"Dr.", false},         // unit 0 is a stop: "r." is no key
    };
    for (const Case &c : cases) {
        if (parser != nullptr) reopenAll();
        std::vector<std::pair<std::string, std::string>> cfg{{"punc", "."}};
        if (c.scanBack != nullptr) cfg.emplace_back("ppabbrscanback", c.scanBack);
        openWith(std::string("eos list 1 x\\x00()\neosscanmode ") + c.scanMode + "\n", {"Dr."}, cfg);
        setBlock(c.text, {}, false);
        EXPECT_EQ(sparser_IsNonFinalAbbr(parser, array(kPpTagTextBlock), 2 * static_cast<uint32_t>(c.text.size())),
                  c.answer)
            << c.scanMode << " " << (c.scanBack ? c.scanBack : "-") << " case " << (&c - cases);
    }
}

TEST_F(EosTest, PromptEndsTheTextForTheEndListPatterns) {
    openWith("eos endlist 1 (?s)([.!?]\\x00)$\n");
    setBlock(u"Stop.Go on.", {{MARKER_INSERT_PROMPT, 10, 0, u"p"}}, false);
    ASSERT_EQ(scan(), kOk);
    const std::vector<SeenMarker> m = listOf(kPpTagTextMarkers);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[1], boundary(8, 2));
    EXPECT_EQ(m[2].type, MARKER_INSERT_PROMPT);
    EXPECT_EQ(m[3], boundary(20, 2));
    // Without the prompt only the end is found, and only the first match.
    setBlock(u"Stop.Go on.", {}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{20}));
}

TEST_F(EosTest, PhoneticInputGetsNoBoundaryFromThePatterns) {
    openWith();
    // "a. " [phonetic "b. c. "] "d. e"
    setBlock(u"a. b. c. d. e", {{MARKER_SET_TYPE_OF_INPUT, 6, 43, {}}, {MARKER_SET_TYPE_OF_INPUT, 18, 43, {}}},
             false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{4, 22}));
    // A type of input that is not phonetic leaves the text to the patterns.
    setBlock(u"a. b. c. d. e", {{MARKER_SET_TYPE_OF_INPUT, 6, 5, {}}, {MARKER_SET_TYPE_OF_INPUT, 18, 0, {}}}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{4, 10, 16, 22}));
    // Phonetic input carried over from the previous element: open at m0.
    setBlock(u"b. c. d. e", {{MARKER_SET_TYPE_OF_INPUT, 0, 43, {}}, {MARKER_SET_TYPE_OF_INPUT, 12, 43, {}}}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{16}));
}

TEST_F(EosTest, EmptyMatchAtTheScanPositionEndsThePatternsScan) {
    openWith("eos list 1 (?s)()\neos list 1 (?s)(?=b\\x00)()\n");
    setBlock(u"abab", {}, false);
    ASSERT_EQ(scan(), kOk);
    // The first pattern stops after its empty match at 0; the second finds
    // the place before the first 'b', then matches there again and stops.
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{0, 2}));
}

TEST_F(EosTest, MatcherFailuresAreReportedAndEndThePattern) {
    // A pattern for UTF-8 subjects fails on the bytes of a unit above 0xFF;
    // a nesting deeper than the wrapper's bound runs out of frames. The
    // pattern after them still runs.
    openWith("eos list 1 (*UTF8)x()\neos list 1 (?s)(?:a\\x00)*()b\\x00\neos list 1 (?s)z\\x00()\n");
    std::u16string text = u"\xFFFF z ";
    text.append(600, u'a');
    text += u"b";
    setBlock(text, {}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(recorder.count(11027), 1);
    EXPECT_EQ(recorder.count(11002), 1);
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{6}));
}

TEST_F(EosTest, ForcedBoundariesAfterTheLastWordThatFits) {
    openWith();
    std::u16string text;
    for (int i = 0; i < 60; ++i) text += u"abcd ";
    setLimit(100);
    setBlock(text, {}, false);
    ASSERT_EQ(scan(), kOk);
    // Each falls on the blank after the last word within 50 characters of
    // the previous one.
    EXPECT_EQ(boundaries(), (std::vector<uint32_t>{98, 188, 278, 368, 458, 548}));
    // After a break character where one fits.
    std::u16string broken = text;
    broken[30] = u',';
    setBlock(broken, {}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries().at(0), 62u);
    // No limit: read mode 2 or 3, and limits of 0, below it or of 65535 and
    // more (70000 is no 16-bit 4464).
    for (const char *mode : {"2", "3"}) {
        ASSERT_EQ(paramc_SetString(context->pParams, "readmode", mode), kOk);
        setBlock(text, {}, false);
        ASSERT_EQ(scan(), kOk);
        EXPECT_TRUE(boundaries().empty()) << mode;
    }
    ASSERT_EQ(paramc_DeleteParam(context->pParams, "readmode"), kOk);
    for (int32_t limit : {0, -5, 65535, 70000}) {
        setLimit(limit);
        setBlock(text, {}, false);
        ASSERT_EQ(scan(), kOk);
        EXPECT_TRUE(boundaries().empty()) << limit;
    }
    // 70000 is no limit, where its low 16 bits (4464) would cut this text.
    std::u16string longer;
    for (int i = 0; i < 1200; ++i) longer += u"abcd ";
    setLimit(70000);
    setBlock(longer, {}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_TRUE(boundaries().empty());
    setLimit(4464);
    setBlock(longer, {}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries().size(), 2u);
    // A hard break within the limit ends the step without a forced one.
    setLimit(100);
    setBlock(text, {{MARKER_ESC_SENTENCE_BOUNDARY, 60, 1, {}}}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_EQ(boundaries().at(0), 60u + 98u);
}

TEST_F(EosTest, ForcedBoundaryMovesBeforePhoneticInput) {
    openWith();
    std::u16string text;
    for (int i = 0; i < 20; ++i) text += u"abcd ";
    setLimit(40);
    // Phonetic input from unit 12 to unit 60.
    setBlock(text, {{MARKER_SET_TYPE_OF_INPUT, 24, 43, {}}, {MARKER_SET_TYPE_OF_INPUT, 120, 43, {}}}, false);
    ASSERT_EQ(scan(), kOk);
    const std::vector<SeenMarker> m = listOf(kPpTagTextMarkers);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[1], boundary(24));
    EXPECT_EQ(m[2].type, MARKER_SET_TYPE_OF_INPUT);  // the boundary goes right before the opener
    // A phonetic region longer than the limit at the step start: the limit
    // ends instead of repeating a boundary that does not move.
    setBlock(text, {{MARKER_SET_TYPE_OF_INPUT, 0, 43, {}}, {MARKER_SET_TYPE_OF_INPUT, 190, 43, {}}}, false);
    ASSERT_EQ(scan(), kOk);
    EXPECT_TRUE(boundaries().empty());
}

}  // namespace
}  // namespace nlex
