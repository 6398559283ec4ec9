// The stage "fe/fe_unixlit" in an engine: a test stage ahead of it writes
// UTF-16 elements and markers (string values included), the stage turns
// them into depes text with the real lexicon over a "unixlit" dictionary
// compiled into the test package, and a recording stage after it takes the
// depes bytes and the marker list. The cases are tables of (text, markers)
// to (bytes, markers).
#include "fe/fe_unixlit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "dictc/dictc.h"
#include "engine/engine.h"
#include "engine/pipeline.h"
#include "engine/synthstream.h"
#include "fe/depes_codes.h"
#include "fe/depes_interface.h"
#include "pp/marker.h"
#include "runtime/objc.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

constexpr char kUtf16[] = "text/plain;charset=utf-16";

// The unixlit table: reading, spelled form, language; tab-separated.
const std::vector<std::pair<std::string, std::string>> kUnixlit = {
    {"2e", ".\tdot"},                  // '.'
    {"2d", "-\thyphen"},               // '-'
    {"21", "!"},                       // '!': one byte, no spelled form
    {"26", "\xB0" "and\xB0\tampersand"},  // '&' read " and "
    {"20ac", "\xB0" "euro\xB0\teuro"},    // EURO SIGN read " euro "
    {"e9", "e\te acute\tnormal"},      // e WITH ACUTE, of the language "normal"
    {"e4", "\tae"},                    // a WITH DIAERESIS: no reading, spelled "ae"
    {"f6", "\toe\tx"},                 // o WITH DIAERESIS: no reading, field 2 to the end
    {"df", "ss"},                      // SHARP S: read and spelled "ss"
    {"430", "a\ta\tcyrillic"},         // CYRILLIC SMALL LETTER A
    {"3f", "?\tquestion mark"},
};

// A marker as the test writes it (absolute curPos) or reads it back.
struct M {
    uint32_t type;
    uint32_t curPos;
    std::u16string text;  // string-valued types
    uint32_t number = 0;
};

M tn(uint32_t pos, const std::u16string &v) { return {MARKER_SET_TN, pos, v}; }
M lang(uint32_t pos, const std::u16string &v) { return {MARKER_SET_LANG, pos, v}; }
M spause(uint32_t pos, uint32_t n) { return {MARKER_SET_SPELL_PAUSE, pos, u"", n}; }
M toi(uint32_t pos) { return {MARKER_SET_TYPE_OF_INPUT, pos, u""}; }
M word(uint32_t pos) { return {MARKER_WORD, pos, u""}; }
M ipause(uint32_t pos, uint32_t n) { return {MARKER_INSERT_PAUSE, pos, u"", n}; }
M phon(uint32_t pos, const std::u16string &v) { return {MARKER_SET_PHON, pos, v}; }

// One element: its text, its element marker's curPos (the base) and the
// markers after the element marker.
struct Element {
    std::u16string text;
    std::vector<M> markers;
    uint32_t base = 0;
    bool elementMarker = true;
    bool nothing = false;  // write nothing at all this call
};

std::string narrow(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// "NAME(value)@pos", with "/len" for a non-zero curLen.
std::string describe(const PpMarker &m) {
    std::string s;
    switch (m.type) {
        case MARKER_SYNC: s = "SYNC"; break;
        case MARKER_WORD: s = "WORD"; break;
        case MARKER_SET_TN: s = "TN"; break;
        case MARKER_SET_LANG: s = "LANG"; break;
        case MARKER_SET_PHON: s = "PHON"; break;
        case MARKER_SET_SPELL_PAUSE: s = "SPAUSE(" + std::to_string(m.value.number) + ")"; break;
        case MARKER_SET_TYPE_OF_INPUT: s = "TOI"; break;
        case MARKER_INSERT_PAUSE: s = "IPAUSE(" + std::to_string(m.value.number) + ")"; break;
        default: s = std::to_string(m.type); break;
    }
    if (ppmarker_IsStringType(m.type)) {
        std::u16string v;
        for (const WChar *p = m.value.pString; p != nullptr && *p != 0; ++p) v += static_cast<char16_t>(*p);
        s += "(" + narrow(v) + ")";
    }
    s += "@" + std::to_string(m.curPos);
    if (m.curLen != 0) s += "/" + std::to_string(m.curLen);
    return s;
}

// What the recording stage found at one call.
struct Seen {
    std::string bytes;
    std::vector<std::string> markers;
    bool textEnded = false;
    bool markersEnded = false;
};

const char kGrammar[] = R"(
layers 5
ruleset idle 0
  rule 1 0 0 : a : : : a
end
sequence idle idle
)";

std::string withNul(const std::string &s) { return s + std::string(1, '\0'); }

struct Case {
    const char *name;
    Element in;
    std::string bytes;  // without the NUL
    std::vector<std::string> markers;
};

class UnixLitTest : public RequestTest {
protected:
    // The package: "fecfg" (with `fecfg` added) and "unixlit", a grammar
    // for "FE_DEPES"; the pipeline st/in, fe/fe_unixlit, st/rec.
    ResultCode open(const std::vector<std::pair<std::string, std::string>> &fecfg = {}) {
        if (hEngine.pObj != nullptr) {
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
            hEngine = HandlePair{};
        }
        dictc::Options options;
        options.separator = '\t';
        dictc::Dictionary config{"fecfg", {{"punc", ".,;:!?"}}, options};
        config.entries.insert(config.entries.end(), fecfg.begin(), fecfg.end());
        dictc::Dictionary unixlit{"unixlit", kUnixlit, options};
        dictc::Entry e;
        std::string error;
        EXPECT_TRUE(dictc::compile({config, unixlit}, {}, &e, &error)) << error;
        std::vector<uint8_t> grammar;
        EXPECT_TRUE(depesasm::assemble(kGrammar, &grammar, &error)) << error;
        packageEntries = {{"sysdct_smp_main", std::string(e.bytes.begin(), e.bytes.end())},
                          {"depes_smp_main", std::string(grammar.begin(), grammar.end())}};
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
        realLexicon = true;
        if (!stagesAdded) {
            addInput();
            addRecorder();
            stagesAdded = true;
        }
        return openEngine({"st/in", "fe/fe_unixlit", "st/rec"},
                          {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}});
    }

    // A stage whose start failed gets no ProcessEnd: it closes what it
    // opened itself.
    static ResultCode closedOnFailure(StageCall &c, ResultCode rc) {
        if (rc_Failed(rc)) {
            for (HandlePair h : c.pStage->open) synthstream_StreamClose(h.pObj, h.tag);
            c.pStage->open.clear();
        }
        return rc;
    }

    // Writes elements[call]; the last call closes both streams and is FULL,
    // the others PARTIAL.
    void addInput() {
        FakeStage &s = addStage("st/in");
        s.start = [this](StageCall &c) {
            ResultCode rc = openStream(c, kUtf16, kStreamWrite, &hTextOut);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamWrite, &hMarkersOut);
            return closedOnFailure(c, rc);
        };
        s.process = [this](StageCall &c) {
            const bool last = c.call + 1 >= elements.size();
            *c.pResult = last ? RESULTS_FULL : RESULTS_PARTIAL;
            ResultCode rc = c.call < elements.size() ? write(elements[c.call]) : kOk;
            if (last) {
                for (HandlePair h : {hTextOut, hMarkersOut}) synthstream_StreamClose(h.pObj, h.tag);
                c.pStage->open.clear();
            }
            return rc;
        };
    }

    ResultCode write(const Element &e) {
        if (e.nothing) return kOk;
        std::vector<PpMarker> list;
        std::vector<std::u16string> strings;
        strings.reserve(e.markers.size() + 1);
        if (e.elementMarker) {
            PpMarker m{};
            m.type = MARKER_SYNC;
            m.curPos = e.base;
            m.curLen = static_cast<uint32_t>(2 * e.text.size());
            list.push_back(m);
        }
        for (const M &in : e.markers) {
            PpMarker m{};
            m.type = in.type;
            m.refPos = in.curPos;
            m.curPos = in.curPos;
            m.curLen = in.type == MARKER_WORD ? 3 : 0;  // the stage makes a word's length 0
            if (ppmarker_IsStringType(in.type)) {
                strings.push_back(in.text);
                m.value.pString = reinterpret_cast<WChar *>(strings.back().data());
            } else {
                m.value.number = in.number;
            }
            list.push_back(m);
        }
        ResultCode rc = kOk;
        if (!e.text.empty())
            rc = synthstream_Write(hTextOut.pObj, hTextOut.tag, e.text.data(),
                                   static_cast<uint32_t>(2 * e.text.size()));
        if (rc_Ok(rc) && !list.empty())
            rc = synthstream_Write(hMarkersOut.pObj, hMarkersOut.tag, list.data(),
                                   static_cast<uint32_t>(list.size() * sizeof(PpMarker)));
        return rc;
    }

    void addRecorder() {
        FakeStage &s = addStage("st/rec");
        s.start = [this](StageCall &c) {
            seen.clear();
            ResultCode rc = openStream(c, kDepesContentType, kStreamRead, &hText);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamRead, &hMarkers);
            return closedOnFailure(c, rc);
        };
        s.process = [this](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            cellB = readCellB(c);
            return record();
        };
    }

    uint32_t readCellB(StageCall &c) {
        const ServiceContext *pCtx = nullptr;
        EXPECT_EQ(ctx_GetFromHandle(c.hContext.pObj, c.hContext.tag, &pCtx), kOk);
        ObjcRecord *pRecord = nullptr;
        EXPECT_EQ(objc_GetObject(pCtx->pObjects, "FE_DEPES", &pRecord), kOk);
        uint32_t value = 0;
        const HandlePair h = pRecord->hObject;
        EXPECT_EQ(fe_depes_AsInterface(pRecord->pInterface)->pfGetValue(h.pObj, h.tag, &value, 0), kOk);
        objc_ReleaseObject(pCtx->pObjects, "FE_DEPES");
        return value;
    }

    ResultCode record() {
        Seen s;
        ResultCode rc = readAll(hText, &s.bytes);
        const void *pData = nullptr;
        uint32_t bytes = 0;
        if (rc_Ok(rc)) rc = synthstream_ReadDirectStart(hMarkers.pObj, hMarkers.tag, &pData, &bytes);
        if (rc_Failed(rc)) return rc;
        for (uint32_t at = 0; at + sizeof(PpMarker) <= bytes; at += sizeof(PpMarker)) {
            PpMarker m;
            memcpy(&m, static_cast<const uint8_t *>(pData) + at, sizeof(PpMarker));
            s.markers.push_back(describe(m));
        }
        rc = synthstream_ReadDirectEnd(hMarkers.pObj, hMarkers.tag, bytes);
        uint32_t left = 0, ended = 0;
        if (rc_Ok(rc)) rc = synthstream_GetRemaining(hText.pObj, hText.tag, &left, &ended);
        s.textEnded = ended != 0;
        if (rc_Ok(rc)) rc = synthstream_GetRemaining(hMarkers.pObj, hMarkers.tag, &left, &ended);
        s.markersEnded = ended != 0;
        seen.push_back(s);
        return rc;
    }

    // One element through the stage: its bytes and markers.
    ResultCode run(const Element &e) {
        elements = {e};
        return process("x");
    }

    // Each case alone through the stage: its bytes and its marker list.
    void expectCases(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            seen.clear();
            ASSERT_EQ(run(c.in), kOk) << c.name;
            ASSERT_EQ(seen.size(), 1u) << c.name;
            EXPECT_EQ(seen[0].bytes, c.bytes + std::string(1, '\0')) << c.name;
            EXPECT_EQ(seen[0].markers, c.markers) << c.name;
        }
    }

    // The stage's object in the pipeline, and its table.
    HandlePair stage() {
        Engine *e = static_cast<Engine *>(hEngine.pObj);
        for (uint16_t i = 0; i < e->pPipeline->stageCount; ++i) {
            const PipelineStage *pStage = e->pPipeline->ppStages[i];
            if (strcmp(pStage->pModuleName, "fe/fe_unixlit") == 0) return pStage->hObject;
        }
        return HandlePair{};
    }
    const StageInterface *table() {
        const ComponentInterface *p = nullptr;
        EXPECT_EQ(fe_unixlit_GetInterface(1, &p), kOk);
        return component_AsStage(p);
    }

    std::vector<Element> elements;
    HandlePair hTextOut{}, hMarkersOut{}, hText{}, hMarkers{};
    std::vector<Seen> seen;
    uint32_t cellB = 0;
    bool stagesAdded = false;
};

// --- Reading and spelling ------------------------------------------------------

TEST_F(UnixLitTest, CharactersAreReadThroughTheDictionary) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"leading blanks dropped, words kept", {u"  ab cd", {word(4), word(10)}},
         "ab cd", {"SYNC@0/5", "WORD@0", "LANG(normal)@0", "WORD@3"}},
        {"a field 1 of several letters, 0xB0 as blanks", {u"a\u20acb", {word(0)}},
         "a euro b", {"SYNC@0/8", "WORD@0", "LANG(normal)@0"}},
        {"a character without value is dropped, later markers move", {u"a\u2603b.", {word(4)}},
         "ab.", {"SYNC@0/3", "LANG(normal)@0", "WORD@1"}},
        {"empty field 1 writes nothing when read", {u"x\u00e4y", {}},
         "xy", {"SYNC@0/2", "LANG(normal)@0"}},
        {"a blank that would lead the text is dropped", {u"\u00e4 b", {}}, "b", {"SYNC@0/1", "LANG(normal)@0"}},
        {"only the NUL", {std::u16string(1, u'\0'), {}}, "", {"SYNC@0/2", "LANG(normal)@0"}},
        {"no markers at all", {u"ab", {}, 0, false}, "ab", {"LANG(normal)@0"}},
    });
}

TEST_F(UnixLitTest, SpellModesSpellOrDropCharacters) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"spell: a spelled form of several bytes between 0x11",
         {u"x\u20ac.!", {tn(0, u"spell")}},
         "x\x11" "euro\x11\x11" "dot\x11!", {"SYNC@0/13", "TN(spell)@0", "LANG(normal)@0"}},
        {"spell: after an empty field 1, field 2 runs to the end", {u"x\u00f6", {tn(0, u"spell")}},
         "x\x11oe\tx\x11", {"SYNC@0/7", "TN(spell)@0", "LANG(normal)@0"}},
        {"spell from the start: blanks are dropped until something is read", {u"ab cd", {tn(0, u"spell")}},
         "abcd", {"SYNC@0/4", "TN(spell)@0", "LANG(normal)@0"}},
        {"spell: field 1 stands in for a missing field 2", {u"x\u00df", {tn(0, u"characters")}},
         "x\x11ss\x11", {"SYNC@0/5", "TN(characters)@0", "LANG(normal)@0"}},
        {"digits: the hyphen is dropped", {u"a-1", {tn(0, u"digits")}},
         "a1", {"SYNC@0/2", "TN(digits)@0", "LANG(normal)@0"}},
        {"spell: the hyphen is spelled", {u"a-1", {tn(0, u"spell")}},
         "a\x11hyphen\x11" "1", {"SYNC@0/10", "TN(spell)@0", "LANG(normal)@0"}},
        {"a later TN gets a blank before it and ends spelling",
         {u"a.b.", {tn(0, u"spell:strict"), tn(4, u"normal")}},
         "a\x11" "dot\x11 b.", {"SYNC@0/9", "TN(spell:strict)@0", "LANG(normal)@0", "TN(normal)@7"}},
        {"an insert pause outside spelling gets a blank", {u"ab", {ipause(2, 300)}},
         "a b", {"SYNC@0/3", "LANG(normal)@0", "IPAUSE(300)@2"}},
    });
}

TEST_F(UnixLitTest, ASpellPauseEndsAsTheTypeInForceBeforeIt) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"pause 0 leaves as TN with the earlier type; a language inside becomes SYNC",
         {u"ab.cd", {tn(0, u"sms"), spause(0, 200), lang(4, u"de"), tn(4, u"spell"), spause(6, 0)}},
         "ab\x11" "dot\x11 cd",
         {"SYNC@0/10", "TN(sms)@0", "SPAUSE(200)@0", "LANG(normal)@0", "SYNC@2", "SYNC@2", "TN(sms)@8"}},
        {"pause 0 without a pause does nothing", {u"ab", {spause(2, 0)}},
         "a b", {"SYNC@0/3", "LANG(normal)@0", "SPAUSE(0)@2"}},
    });
}

TEST_F(UnixLitTest, LanguagesBecomeOneMarkerPerRun) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"a language marker is narrowed and lower-cased; normal ends it",
         {u"ab cd", {lang(0, u"De"), lang(6, u"normal")}},
         "ab cd", {"SYNC@0/5", "SYNC@0", "LANG(de)@0", "SYNC@3", "LANG(normal)@3"}},
        {"a dictionary language other than latin and normal", {u"b\u0430", {}},
         "ba", {"SYNC@0/2", "LANG(normal)@0", "LANG(cyrillic)@1", "LANG(normal)@2"}},
    });
}

// "uselatin": exactly one value beginning with '1' makes ASCII letters
// "latin"; a character of the language "normal" after a letter gets a
// blank, and the word of the letter is "latin" with its blanks.
TEST_F(UnixLitTest, TheLatinFlagMarksLettersAndSeparatesScripts) {
    struct Flag {
        std::vector<std::pair<std::string, std::string>> fecfg;
        std::string bytes;
        std::vector<std::string> markers;
    };
    const std::vector<std::string> latin = {"SYNC@0/4", "LANG(latin)@0", "LANG(normal)@3"};
    const std::vector<std::string> plain = {"SYNC@0/3", "LANG(normal)@0"};
    const std::vector<Flag> flags = {
        {{{"uselatin", "1"}}, "ab e", latin},
        {{{"uselatin", "10"}}, "ab e", latin},
        {{{"uselatin", "0"}}, "abe", plain},
        {{{"uselatin", "1"}, {"uselatin\x17" "1", "1"}}, "abe", plain},
        {{}, "abe", plain},
    };
    for (const Flag &f : flags) {
        ASSERT_EQ(open(f.fecfg), kOk);
        ASSERT_EQ(run({u"ab\u00e9", {}}), kOk);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].bytes, withNul(f.bytes)) << f.bytes;
        EXPECT_EQ(seen[0].markers, f.markers) << f.bytes;
    }
}

// --- The single-character element ------------------------------------------------

TEST_F(UnixLitTest, ASingleCharacterIsSpelledBetweenSpellAndNormal) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"one letter", {u"a", {word(0)}}, "a",
         {"SYNC@0/1", "WORD@0", "LANG(normal)@0", "TN(spell)@0", "TN(normal)@1"}},
        // The leading blanks are dropped: "spell" stands at the character's
        // first byte, not after the blanks of the input.
        {"leading and trailing blanks", {u"  \u20ac ", {word(0)}}, "\x11" "euro\x11",
         {"SYNC@0/6", "WORD@0", "LANG(normal)@0", "TN(spell)@0", "TN(normal)@6"}},
        {"two characters are no single character", {u"ab", {word(0)}}, "ab",
         {"SYNC@0/2", "WORD@0", "LANG(normal)@0"}},
        {"the last marker not at the start", {u" a", {word(2)}}, "a",
         {"SYNC@0/1", "WORD@0", "LANG(normal)@0"}},
        {"a phonetic marker clears it", {u"a", {phon(0, u"x")}}, "a",
         {"SYNC@0/1", "PHON(x)@0", "LANG(normal)@0"}},
    });
}

// --- Phonetic spans ------------------------------------------------------------

TEST_F(UnixLitTest, APhoneticSpanBecomesOneMarkPerWord) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"two words joined by '_'", {u"a x_y b", {toi(4), toi(10)}}, "a \x15 \x15 b",
         {"SYNC@0/7", "LANG(normal)@0", "PHON(x_y)@2", "TN(normal)@5"}},
        {"'_' after '_' or a backslash starts no word", {u"x__y\\_z q", {toi(0), toi(14)}}, "\x15 \x15 q",
         {"SYNC@0/5", "PHON(x__y\\_z)@0", "LANG(normal)@0", "TN(normal)@3"}},
        {"a span after a letter gets a blank first", {u"ax_y", {toi(2)}}, "a \x15 \x15 ",
         {"SYNC@0/6", "LANG(normal)@0", "PHON(x_y)@2"}},
        {"a '#' that ends a word ends the span", {u"a#b# c", {toi(0), toi(8)}}, "\x15 \x15 c",
         {"SYNC@0/5", "PHON(a#b#)@0", "LANG(normal)@0", "TN(normal)@3"}},
        {"a final punctuation joins the span", {u"x_y  .", {toi(0), toi(6)}}, "\x15 \x15.",
         {"SYNC@0/4", "PHON(x_y)@0", "LANG(normal)@0", "TN(normal)@4"}},
        {"markers inside become SYNC; a spell pause comes back",
         {u"xy z", {spause(0, 100), toi(0), tn(2, u"spell"), toi(4)}}, "\x15 z",
         {"SYNC@0/3", "SPAUSE(100)@0", "PHON(xy)@0", "SYNC@0", "LANG(normal)@0", "SPAUSE(100)@1"}},
    });
}

// --- Positions -------------------------------------------------------------------

// Only a marker at the base plus twice a character index is acted on; one
// at an odd position, below the base, out of order or past the text is
// only re-positioned, within the text.
TEST_F(UnixLitTest, OnlyMarkersAtACharacterAreActedOn) {
    ASSERT_EQ(open(), kOk);
    expectCases({
        {"at the character", {u"a.", {tn(2, u"spell")}}, "a \x11" "dot\x11",
         {"SYNC@0/7", "LANG(normal)@0", "TN(spell)@2"}},
        {"odd", {u"a.", {tn(1, u"spell")}}, "a.", {"SYNC@0/2", "TN(spell)@0", "LANG(normal)@0"}},
        {"below the base", {u"a.", {tn(30, u"spell")}, 40}, "a.",
         {"SYNC@40/2", "TN(spell)@40", "LANG(normal)@40"}},
        // Handled late, behind a marker further on: it still counts from
        // the base, not from before it.
        {"below the base, out of order", {u"\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", {word(50), tn(30, u"spell")}, 40},
         " euro  euro  euro  euro  euro  euro ", {"SYNC@40/36", "LANG(normal)@40", "WORD@70", "TN(spell)@60"}},
        {"at the base", {u"a.", {tn(42, u"spell")}, 40}, "a \x11" "dot\x11",
         {"SYNC@40/7", "LANG(normal)@40", "TN(spell)@42"}},
        {"out of order", {u"a-b1", {tn(4, u"spell"), tn(2, u"digits")}}, "a- b1",
         {"SYNC@0/5", "LANG(normal)@0", "TN(spell)@3", "TN(digits)@1"}},
        {"past the text", {u"ab", {tn(400, u"spell"), word(4)}}, "ab",
         {"SYNC@0/2", "LANG(normal)@0", "TN(spell)@2", "WORD@2"}},
    });
}

// The running difference and every position are 32-bit: 40000 dropped
// characters before a word move it to 0 and cell B by the whole
// difference.
TEST_F(UnixLitTest, PositionsAndTheCountDoNotWrapAt16Bits) {
    ASSERT_EQ(open(), kOk);
    Element e{std::u16string(40000, u'\u2603') + u"ab", {word(80000)}};
    ASSERT_EQ(run(e), kOk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes, withNul("ab"));
    EXPECT_EQ(seen[0].markers, (std::vector<std::string>{"SYNC@0/2", "WORD@0", "LANG(normal)@0"}));
    EXPECT_EQ(cellB, static_cast<uint32_t>(2 - 80004));
}

TEST_F(UnixLitTest, AnElementPast65535BytesIsRefused) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(run({std::u16string(65534, u'a'), {}}), kOk);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].bytes.size(), 65535u);
    EXPECT_FALSE(log.hasError(kMsgUnixLitInvalidArg));
    // One byte more, or a reading that grows past the end.
    for (const std::u16string &text : {std::u16string(65535, u'a'), std::u16string(13000, u'\u20ac')}) {
        log.clear();
        EXPECT_EQ(run({text, {}}), kRcUnixLitInvalidArg);
        EXPECT_TRUE(log.hasError(kMsgUnixLitInvalidArg));
    }
}

// Seeded random elements: texts of letters, blanks, span characters,
// punctuation, characters with and without values and NULs, with markers
// of every acted-on type at even, odd, below-base, past-the-end and
// unsorted positions. Every element converts, its text holds one NUL at
// its end, and every marker lies within the text.
TEST_F(UnixLitTest, RandomElementsStayWithinTheirText) {
    ASSERT_EQ(open({{"uselatin", "1"}}), kOk);
    std::mt19937 random(20261227);
    const std::u16string alphabet = u"ab  _#\\.-!?\u20ac\u00e9\u00e4\u00df\u0430\u2603\u0015";
    const std::vector<uint32_t> types = {MARKER_SET_TN, MARKER_SET_LANG, MARKER_SET_SPELL_PAUSE,
                                         MARKER_SET_TYPE_OF_INPUT, MARKER_INSERT_PAUSE, MARKER_SET_PHON,
                                         MARKER_WORD, MARKER_INSERT_PROMPT, MARKER_SYNC};
    const std::vector<std::u16string> values = {u"spell", u"digits", u"normal", u"sms", u"DE", u"latin", u""};
    for (int round = 0; round < 300; ++round) {
        Element e;
        const size_t length = random() % 24;
        for (size_t i = 0; i < length; ++i) e.text += alphabet[random() % alphabet.size()];
        if (random() % 8 == 0) e.text += std::u16string(random() % 3, u'\0');
        e.base = random() % 3 == 0 ? 2 * (random() % 50) : 0;
        const size_t markerCount = random() % 8;
        for (size_t i = 0; i < markerCount; ++i) {
            M m{types[random() % types.size()], 0, values[random() % values.size()],
                static_cast<uint32_t>(random() % 3) * 50};
            const int64_t at = static_cast<int64_t>(e.base) + static_cast<int64_t>(random() % (2 * length + 8)) - 4;
            m.curPos = static_cast<uint32_t>(at < 0 ? 0 : at);
            e.markers.push_back(m);
        }
        seen.clear();
        ASSERT_EQ(run(e), kOk) << round;
        ASSERT_EQ(seen.size(), 1u) << round;
        const std::string &bytes = seen[0].bytes;
        if (e.text.empty()) {  // no text: the markers passed as they came
            EXPECT_EQ(bytes, "") << round;
            EXPECT_EQ(seen[0].markers.size(), e.markers.size() + 1) << round;
            continue;
        }
        EXPECT_EQ(bytes.find('\0'), bytes.size() - 1) << round;
        for (const std::string &d : seen[0].markers) {
            const size_t at = d.rfind('@');
            const uint32_t pos = static_cast<uint32_t>(std::stoul(d.substr(at + 1)));
            EXPECT_GE(pos, e.base) << round << " " << d;
            EXPECT_LE(pos, e.base + bytes.size() - 1) << round << " " << d;
        }
    }
}

// --- The stream protocol --------------------------------------------------------

// Markers without text pass unchanged; with neither, the stage asks for
// more input (the loop goes back to the writer without calling the
// recorder); at the end of the input both outputs close. Cell B adds up the
// elements' differences.
TEST_F(UnixLitTest, StreamsPassMarkersWaitForInputAndClose) {
    ASSERT_EQ(open(), kOk);
    Element markersOnly{u"", {word(0)}};
    Element nothing;
    nothing.nothing = true;
    Element second{u"  cd", {}, 4};
    elements = {{u"ab", {}}, markersOnly, nothing, second, nothing};
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(joined(), "start:st/in start:st/rec st/in st/rec st/in st/rec st/in st/in st/rec st/in st/rec "
                        "end:st/in end:st/rec");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].bytes, withNul("ab"));
    EXPECT_EQ(seen[1].bytes, "");
    EXPECT_EQ(seen[1].markers, (std::vector<std::string>{"SYNC@0", "WORD@0/3"}));
    EXPECT_EQ(seen[2].bytes, withNul("cd"));
    EXPECT_EQ(seen[2].markers, (std::vector<std::string>{"SYNC@4/2", "LANG(normal)@4"}));
    EXPECT_FALSE(seen[2].textEnded);
    EXPECT_TRUE(seen[3].textEnded);
    EXPECT_TRUE(seen[3].markersEnded);
    EXPECT_EQ(cellB, static_cast<uint32_t>(-2 + -6));
    // The next request starts with both cells at 0.
    elements = {{u"a", {}}};
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(cellB, static_cast<uint32_t>(-1));
}

TEST_F(UnixLitTest, InterfaceHandleAndArguments) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(fe_unixlit_GetInterface(0, &p), kOk);
    EXPECT_EQ(fe_unixlit_GetInterface(2, &p), 0x8A602001u);
    ASSERT_EQ(open(), kOk);
    const StageInterface *t = table();
    const HandlePair h = stage();
    ASSERT_NE(h.pObj, nullptr);
    EXPECT_EQ(h.tag, kTagUnixLit);
    ProcessResult result = RESULTS_PARTIAL;
    EXPECT_EQ(t->pfProcess(h.pObj, h.tag + 1, nullptr, 0, &result), kRcUnixLitInvalidHandle);
    EXPECT_EQ(result, RESULTS_PARTIAL);
    EXPECT_EQ(t->pfProcessStart(nullptr, h.tag, nullptr, 0), kRcUnixLitInvalidHandle);
    EXPECT_EQ(t->pfProcessEnd(static_cast<uint8_t *>(h.pObj) + 2, h.tag), kRcUnixLitInvalidHandle);
    EXPECT_EQ(t->common.pfObjReopen(h.pObj, h.tag), kOk);
    EXPECT_EQ(t->pfProcess(h.pObj, h.tag, nullptr, 0, nullptr), kRcUnixLitInvalidArg);
    EXPECT_TRUE(log.hasError(kMsgUnixLitInvalidArg));
    // Outside a request no stream is open: nothing to do.
    EXPECT_EQ(t->pfProcess(h.pObj, h.tag, nullptr, 0, &result), kOk);
    EXPECT_EQ(result, RESULTS_FULL);
    EXPECT_EQ(t->pfProcessEnd(h.pObj, h.tag), kOk);
}

// Every allocation of a request fails in turn: a failing call or a good
// one, never a leak; failures inside the stage report 39000.
TEST_F(UnixLitTest, EveryAllocationFailureIsClean) {
    ASSERT_EQ(open(), kOk);
    elements = {{u"a\u20acb x_y \u0430.", {lang(0, u"de"), toi(8), toi(14), spause(16, 10)}}};
    bool completed = false;
    bool stageFailed = false;
    long k = 1;
    for (; !completed && k < 3000; ++k) {
        log.clear();
        host.failNth(k);
        const ResultCode rc = process("x");
        const bool injected = host.requests() >= k;
        host.failNth(0);
        if (!injected) {
            completed = true;
            EXPECT_EQ(rc, kOk);
        } else if (rc == kRcUnixLitNoMemory) {
            stageFailed = true;
            EXPECT_TRUE(log.hasError(kMsgUnixLitNoMemory));
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(stageFailed);
    EXPECT_GT(k, 20);  // the sweep went through the request
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().bytes, withNul("a euro b \x15 \x15 a\x11" "dot\x11"));
}

}  // namespace
}  // namespace nlex::test
