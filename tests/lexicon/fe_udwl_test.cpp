// The user-dictionary stage in a real engine: a scripted stage before it
// writes one element's UTF-16 text and markers, the stage applies the
// dictionaries loaded through nlex_ResourceLoad or the pipeline's
// resources, and a scripted stage after it reads what it wrote and the
// running count in the rule engine's second value cell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "engine/synthstream.h"
#include "fe/depes_interface.h"
#include "lexicon/fake_dct.h"
#include "lexicon/fe_udwl.h"
#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/objc.h"
#include "support/request_fixture.h"
#include "udict/udict.h"

namespace nlex::test {
namespace {

// Not zero, so that a stream position and an offset from the element's start differ. writeInput
// adds it and readOutput takes it off again before printing.
constexpr uint32_t kBase = 100;  // the element's position in the text stream
constexpr char kTextType[] = "text/plain;charset=utf-16";
constexpr char kPointerType[] = "application/x-lexiphone-userdct-pointer";

// One marker of the input: its type, its unit index in the element's text
// and its value.
struct In {
    // The type decides which value counts: writeInput passes `text` for string types and `number`
    // for the others. The index is in units, so index 6 becomes byte position kBase + 12.
    uint32_t type;
    uint32_t index;
    std::string text;     // string-valued types
    uint32_t number = 0;  // the others
};

// One unit per byte, without decoding UTF-8: test texts must stay within single-byte characters
// for indices in the string and in the element to agree.
std::u16string u16(const std::string &s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c == 0x15 ? char16_t{0x15} : char16_t{c});
    return out;
}

// The way back for comparisons. A unit above 0xFF becomes '?', while the dummy word's 0x15 passes
// unchanged and can be written in the expected strings.
std::string narrow(const WChar *p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(p[i] > 0xFF ? '?' : static_cast<char>(p[i]));
    return s;
}

// Names for the printed markers. A type without a case prints "?", so an unexpected marker still
// shows up in outMarkers and fails the comparison.
const char *shortName(uint32_t type) {
    switch (type) {
        case MARKER_SYNC: return "SYNC";
        case MARKER_WORD: return "WORD";
        case MARKER_SET_PHON: return "PHON";
        case MARKER_SET_TN: return "TN";
        case MARKER_MULTIWORD: return "MW";
        case MARKER_SET_TYPE_OF_INPUT: return "TOI";
        case MARKER_SET_SPELL_PAUSE: return "SPELL";
        default: return "?";
    }
}

// A minimal rule file with one empty ruleset. It lets the rule engine's object open, whose value
// cell the sink reads, without any rule that could change the text.
std::string grammar() {
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(depesasm::assemble("layers 5\nruleset r 0\nend\nsequence m r\n", &file, &error)) << error;
    return std::string(file.begin(), file.end());
}

// The result is binary and may hold NUL bytes, so callers must pass it on with its size() and not
// as a C string.
std::string compiled(const std::string &source, udict::Kind kind) {
    udict::Options options;
    options.kind = kind;
    std::vector<uint8_t> bytes;
    udict::Report report;
    std::string error;
    EXPECT_TRUE(udict::compileText(source, options, &bytes, &report, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

// Runs the stage between two scripted ones. run() fills inText and inMarkers, the source writes
// them to its two streams, the stage rewrites them, and the sink turns what arrives into outText,
// outMarkers and runningCount. The stage callbacks capture `this`, so these members are the shared
// state of a request. A test calls open() once before loading dictionaries or running requests.
class UdwlTest : public RequestTest {
protected:
    // Only prepares the engine's parts; the test itself calls open(). That leaves room to add
    // package entries, resources or parameters before the engine reads them.
    void SetUp() override {
        RequestTest::SetUp();
        log.setLevel(5);
        // "smp" and "main" in the entry's name are the langcode and fecfg that open() passes.
        packageEntries = {{"depes_smp_main", grammar()}};
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
        FakeStage &src = addStage("st/src");
        src.start = [this](StageCall &c) {
            ResultCode rc = openStream(c, kTextType, kStreamWrite, &hText);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamWrite, &hMarkers);
            return closedAfterFailure(c, rc);
        };
        src.process = [this](StageCall &c) { return writeInput(c); };
        FakeStage &sink = addStage("st/sink");
        sink.start = [this](StageCall &c) {
            ResultCode rc = openStream(c, kTextType, kStreamRead, &hTextIn);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamRead, &hMarkersIn);
            return closedAfterFailure(c, rc);
        };
        sink.process = [this](StageCall &c) { return readOutput(c); };
    }

    // A failed start gets no end: what it opened is closed at once.
    static ResultCode closedAfterFailure(StageCall &c, ResultCode rc) {
        if (rc_Failed(rc)) {
            for (HandlePair h : c.pStage->open) synthstream_StreamClose(h.pObj, h.tag);
            // Emptied as well, so that the pairs closed here are not closed a second time.
            c.pStage->open.clear();
        }
        return rc;
    }

    // With `manager` the object "DCTEG" is added, and loaded dictionaries then stack up instead of
    // replacing one another. The object is appended to extraObjects, so a test that opens several
    // engines must reset that list. `extra` overrides a default parameter of the same name. A
    // failed open adds the logged errors with their pairs to the test's output.
    ResultCode open(bool manager = false, const std::map<std::string, std::string> &extra = {}) {
        if (manager) extraObjects.push_back({"DCTEG", "dcteg"});
        std::map<std::string, std::string> params = {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}};
        for (const auto &[k, v] : extra) params[k] = v;
        const ResultCode rc = openEngine({"st/src", "fe/fe_udwl", "st/sink"}, params);
        if (rc_Failed(rc))
            for (const auto &e : log.errors()) {
                std::string pairs;
                for (const auto &[k, v] : e.pairs) pairs += " " + k + "=" + v;
                ADD_FAILURE() << "error " << e.id << pairs;
            }
        return rc;
    }

    // One element through the pipeline; the output text and markers.
    ResultCode run(const std::string &text, std::vector<In> markers, bool words = true) {
        // Builds the input from the text: a SYNC first, then a WORD at each non-blank that starts
        // the text or follows a blank, then the test's own markers. Only ' ' separates words, so
        // "(etc.)" is one word with its brackets.
        inText = u16(text);
        inMarkers = {{MARKER_SYNC, 0, "", 0}};
        if (words)
            for (size_t i = 0; i < text.size(); ++i)
                if (text[i] != ' ' && (i == 0 || text[i - 1] == ' '))
                    inMarkers.push_back({MARKER_WORD, static_cast<uint32_t>(i), "", 0});
        for (const In &m : markers) inMarkers.push_back(m);
        // Sorting starts after the SYNC, which must stay first. It is stable, so at the same index
        // the WORD stays before the test's markers, as in "WORD@0 MW@0=1".
        std::stable_sort(inMarkers.begin() + 1, inMarkers.end(),
                         [](const In &a, const In &b) { return a.index < b.index; });
        // readOutput appends to outMarkers, so the result of the former request has to go first.
        outText.clear();
        outMarkers.clear();
        // The request's text "x" is only a trigger: the source stage ignores it and writes inText.
        return process("x");
    }

    HandlePair load(const char *pType, const void *pData, uint32_t size) {
        HandlePair hRes{};
        EXPECT_EQ(nlex_ResourceLoad(hEngine.pObj, hEngine.tag, pType, size, pData, &hRes), kOk) << pType;
        return hRes;
    }
    // The data is the interface pointer itself, with a pointer's size. The fake must therefore
    // live as long as requests look up words in it.
    HandlePair load(const FakeDct &d) { return load(kPointerType, d.iface(), sizeof(void *)); }

    ResultCode writeInput(StageCall &c) {
        std::vector<PpMarker> list;
        // Sized in advance: the markers point into these strings, and a growing vector would move
        // them.
        std::vector<std::u16string> strings(inMarkers.size());
        for (size_t i = 0; i < inMarkers.size(); ++i) {
            const In &m = inMarkers[i];
            PpMarker p{};
            p.type = m.type;
            // Positions are bytes and a unit has two, hence 2 * index.
            p.refPos = p.curPos = kBase + 2 * m.index;
            // The SYNC spans the whole element, for example 22 bytes for the 11 units of "Hello
            // world". The other markers keep length 0.
            if (m.type == MARKER_SYNC) p.curLen = p.refLen = static_cast<uint32_t>(2 * inText.size());
            // The value is either a pointer or a number, and the type alone tells which one the
            // reader will use.
            if (ppmarker_IsStringType(m.type)) {
                strings[i] = u16(m.text);
                p.value.pString = reinterpret_cast<WChar *>(strings[i].data());
            } else {
                p.value.number = m.number;
            }
            list.push_back(p);
        }
        ResultCode rc = synthstream_Write(hText.pObj, hText.tag, inText.data(),
                                          static_cast<uint32_t>(2 * inText.size()));
        if (rc_Ok(rc))
            rc = synthstream_Write(hMarkers.pObj, hMarkers.tag, list.data(),
                                   static_cast<uint32_t>(list.size() * sizeof(PpMarker)));
        *c.pResult = RESULTS_FULL;
        return rc;
    }

    // Takes the whole element in one call: the text, then the markers as one printed line, then
    // the running count. Both streams are told that all n bytes were used, so nothing is left over
    // for the next request.
    ResultCode readOutput(StageCall &c) {
        const void *p = nullptr;
        uint32_t n = 0;
        ResultCode rc = synthstream_ReadDirectStart(hTextIn.pObj, hTextIn.tag, &p, &n);
        if (rc_Failed(rc)) return rc;
        // Copied before the matching ReadDirectEnd, after which the direct pointer must not be
        // used.
        outText = narrow(static_cast<const WChar *>(p), n / 2);
        synthstream_ReadDirectEnd(hTextIn.pObj, hTextIn.tag, n);
        rc = synthstream_ReadDirectStart(hMarkersIn.pObj, hMarkersIn.tag, &p, &n);
        if (rc_Failed(rc)) return rc;
        for (uint32_t i = 0; i < n / sizeof(PpMarker); ++i) {
            PpMarker m;
            // Copied out because the stream hands over plain bytes, which need not be aligned for
            // a PpMarker.
            memcpy(&m, static_cast<const uint8_t *>(p) + i * sizeof(PpMarker), sizeof(m));
            // Widened to a signed type first, so a position before the element prints as a
            // negative number instead of wrapping round.
            std::string s = std::string(shortName(m.type)) + "@" + std::to_string(int64_t{m.curPos} - kBase);
            if (m.type == MARKER_SYNC) s += "+" + std::to_string(m.curLen);
            // The stage inserts such markers itself, so their reference position is checked here
            // too: it must equal the current one.
            if (m.type == MARKER_SET_PHON || m.type == MARKER_SET_TN) {
                EXPECT_EQ(m.refPos, m.curPos);
                s += "=" + narrow(m.value.pString, wcs_Len(m.value.pString));
            } else if (m.type == MARKER_MULTIWORD || m.type == MARKER_SET_SPELL_PAUSE) {
                s += "=" + std::to_string(m.value.number);
            }
            outMarkers += (outMarkers.empty() ? "" : " ") + s;
        }
        synthstream_ReadDirectEnd(hMarkersIn.pObj, hMarkersIn.tag, n);
        const ServiceContext *pCtx = nullptr;
        ctx_GetFromHandle(c.hContext.pObj, c.hContext.tag, &pCtx);
        ObjcRecord *pRecord = nullptr;
        // The object is borrowed from the container and released after the read. If it is not
        // there, runningCount keeps its former value.
        if (rc_Ok(objc_GetObject(pCtx->pObjects, kDepesObjectName, &pRecord))) {
            fe_depes_AsInterface(pRecord->pInterface)
                ->pfGetValue(pRecord->hObject.pObj, pRecord->hObject.tag, &runningCount, 0);
            objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
        }
        *c.pResult = RESULTS_FULL;
        return kOk;
    }

    // Searches for a part of a text in all diagnostics since the log was last cleared, so a match
    // may come from opening the engine or from an earlier request of the same test.
    bool traced(const std::string &text) const {
        for (const auto &d : log.diagnostics())
            if (d.text.find(text) != std::string::npos) return true;
        return false;
    }

    HandlePair hText{}, hMarkers{}, hTextIn{}, hMarkersIn{};
    std::u16string inText;
    std::vector<In> inMarkers;
    std::string outText;
    std::string outMarkers;
    // The start value means that no sink has read the cell yet. A test that expects 0 therefore
    // also proves that the read took place.
    uint32_t runningCount = 12345;
};

// The word "world" starts at unit 6, so its WORD and the TN marker are both printed at byte 12.
TEST_F(UdwlTest, WithoutADictionaryTextAndMarkersPassUnchanged) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(run("Hello world", {{MARKER_SET_TN, 6, "spell"}}), kOk);
    EXPECT_EQ(outText, "Hello world");
    EXPECT_EQ(outMarkers, "SYNC@0+22 WORD@0 WORD@12 TN@12=spell");
    EXPECT_EQ(runningCount, 0u);
}

// A row gives the entries as key, form and value, then the input and the expected output. For form
// 1 the '_' separates phonetic words, and text and transcription end up with equally many words:
// "New York" with "nujork" becomes one word by a hyphen, with "nu_jork_siti" it gets one dummy
// word.
struct Case {
    const char *name;
    std::vector<std::tuple<std::string, uint32_t, std::string>> entries;
    std::string text;
    std::vector<In> markers;
    std::string outText;
    std::string outMarkers;
    // The change of the text's length in bytes, by which the running count must move: "Hello" to
    // "hi" is 5 to 2 units, so -6.
    int32_t shift;
};

// ' ' '\x15' is a dummy word; positions are bytes from the element's start.
const Case kCases[] = {
    {"fourth form keeps the text's own case around it", {{"hello", 4, "hi"}}, "Hello, world", {},
     "hi, world", "SYNC@0+18 WORD@0 WORD@8", -6},
    {"a replacement put back between the brackets", {{"etc.", 4, "et cetera"}}, "see (etc.) now", {},
     "see (et cetera) now", "SYNC@0+38 WORD@0 WORD@8 WORD@32", 10},
    {"a word with three phonetic words gets two dummy words", {{"one", 1, "w a_n_x"}}, "one two", {},
     "one \x15 \x15 two", "SYNC@0+22 WORD@0 PHON@0=w a_n_x TN@14=normal WORD@16", 8},
    {"a span of one phonetic word is hyphenated",
     {{"New York", 1, "nujork"}},
     "New York city",
     {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_MULTIWORD, 8, "", 0}},
     "New-York city",
     "SYNC@0+26 WORD@0 MW@0=1 PHON@0=nujork WORD@0 MW@16=0 TN@16=normal WORD@18",
     0},
    {"a span of three phonetic words gets a dummy word",
     {{"New York", 1, "nu_jork_siti"}},
     "New York city",
     {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_MULTIWORD, 8, "", 0}},
     "New York \x15 city",
     "SYNC@0+30 WORD@0 MW@0=1 PHON@0=nu_jork_siti WORD@8 MW@16=0 TN@20=normal WORD@22",
     4},
    {"a replacement of a span pulls its markers to its start",
     {{"ab cd", 4, "x"}},
     "ab cd ef",
     {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_MULTIWORD, 5, "", 0}},
     "x ef",
     "SYNC@0+8 WORD@0 MW@0=1 WORD@0 MW@0=0 WORD@4",
     -8},
    {"a span that misses is looked up word by word",
     {{"cd", 4, "CD"}},
     "ab cd ef",
     {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_MULTIWORD, 5, "", 0}},
     "ab CD ef",
     "SYNC@0+16 WORD@0 MW@0=1 WORD@6 MW@10=0 WORD@12",
     0},
    {"a transcription that ends the element has no domain marker after it", {{"end", 1, "E_n_d"}}, "the end",
     {}, "the end \x15 \x15", "SYNC@0+22 WORD@0 WORD@8 PHON@8=E_n_d", 8},
    {"an end tag on the blank after the span", {{"a b", 4, "AB"}}, "a b c",
     {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_MULTIWORD, 3, "", 0}}, "AB c",
     "SYNC@0+8 WORD@0 MW@0=1 WORD@0 MW@0=0 WORD@6", -2},
};

// All cases run in one engine. Without the manager each load replaces the dictionary of the former
// case, so entries do not mix.
TEST_F(UdwlTest, DictionaryValuesRewriteTextAndMarkers) {
    ASSERT_EQ(open(), kOk);
    for (const Case &c : kCases) {
        FakeDct d("smp");
        for (const auto &[k, t, v] : c.entries) d.add(k, t, v);
        HandlePair h = load(d);
        // The count runs on from case to case, so only the difference is compared. Before the
        // first request it still has its start value, which stands for 0.
        const uint32_t before = runningCount == 12345 ? 0 : runningCount;
        ASSERT_EQ(run(c.text, c.markers), kOk) << c.name;
        EXPECT_EQ(outText, c.outText) << c.name;
        EXPECT_EQ(outMarkers, c.outMarkers) << c.name;
        // The subtraction is unsigned; a negative shift is converted the same way, so both sides
        // wrap alike.
        EXPECT_EQ(runningCount - before, static_cast<uint32_t>(c.shift)) << c.name;
        // Results taken from the dictionary must all be given back by the end of the request.
        EXPECT_EQ(d.outstanding(), 0);
        EXPECT_EQ(h.pObj, nullptr);  // a look-up by pointer has no pair
    }
}

// The words start at units 0, 3, 6 and so on to 18, and each region covers one word: "bb" by TN,
// "dd" by the type of input, "ff" by the spell pause. If the TN "spell" at 10 or 16 had an effect,
// it would outlast its region and "ee" or "gg" would be missing from the keys.
TEST_F(UdwlTest, RegionsWithoutLookUp) {
    ASSERT_EQ(open(), kOk);
    FakeDct d("smp");
    load(d);
    ASSERT_EQ(run("aa bb cc dd ee ff gg",
                  {{MARKER_SET_TN, 3, "spell"},
                   {MARKER_SET_TN, 6, "normal"},
                   {MARKER_SET_TYPE_OF_INPUT, 9, "", 43},
                   {MARKER_SET_TN, 10, "spell"},  // inside the phonetic region: no effect
                   {MARKER_SET_TYPE_OF_INPUT, 12, "", 0},
                   {MARKER_SET_SPELL_PAUSE, 15, "", 1},
                   {MARKER_SET_TN, 16, "spell"},  // while spelling: no effect
                   {MARKER_SET_SPELL_PAUSE, 18, "", 0}}),
              kOk);
    EXPECT_EQ(d.keysAsked(), (std::vector<std::string>{"aa", "cc", "ee", "gg"}));
    EXPECT_EQ(outText, "aa bb cc dd ee ff gg");
}

TEST_F(UdwlTest, KeysUpToTheLongestLookUp) {
    ASSERT_EQ(open(false, {{"udctmaxlookuplen", "4"}}), kOk);
    FakeDct d("smp");
    load(d);
    // The span runs from unit 9 to 13 and counts its blank, so "ab c" has exactly the four units
    // of the limit, as "abcd" has.
    ASSERT_EQ(run("abc abcd ab c", {{MARKER_MULTIWORD, 9, "", 1}, {MARKER_MULTIWORD, 13, "", 0}}), kOk);
    // A word of maxLookupLen units is not looked up; a span of that many is
    // (and, missed, word by word).
    EXPECT_EQ(d.keysAsked(), (std::vector<std::string>{"abc", "ab c", "ab", "c"}));
    EXPECT_EQ(outText, "abc abcd ab c");
}

// The first request has starts at 0 and 2 and ends at 5 and 7. Only 2 to 5 makes a pair, so "b c"
// is replaced; with the outer start the entry "a b c" would have given "ABC d".
TEST_F(UdwlTest, MultiWordTagsThatDoNotPair) {
    ASSERT_EQ(open(), kOk);
    FakeDct d("smp");
    d.add("b c", 4, "BC");
    d.add("a b c", 4, "ABC");
    load(d);
    ASSERT_EQ(run("a b c d", {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_MULTIWORD, 2, "", 1}, {MARKER_MULTIWORD, 5, "", 0},
                              {MARKER_MULTIWORD, 7, "", 0}}),
              kOk);
    EXPECT_EQ(outText, "a BC d");  // the inner start counts
    EXPECT_TRUE(traced("Ignoring multiword start tag at position 0 - nested tag found at position 2"));
    EXPECT_TRUE(traced("Ignoring multiword end tag at position 7 - start position missing"));
    // Now 0 to 5 is a proper pair around "a b c", but the TN at 2 lies inside it, so the entry is
    // not applied. The start at 6 has no end. The traces give positions in units, not bytes.
    ASSERT_EQ(run("a b c d", {{MARKER_MULTIWORD, 0, "", 1}, {MARKER_SET_TN, 2, "normal"}, {MARKER_MULTIWORD, 5, "", 0},
                              {MARKER_MULTIWORD, 6, "", 1}}),
              kOk);
    EXPECT_EQ(outText, "a b c d");
    EXPECT_TRUE(traced("Ignoring multiword tag at position 0 - contains internal tags (tn, phon)"));
    EXPECT_TRUE(traced("Ignoring multiword tag at position 6 - no closing tag"));
}

// Traced markers show the stream position and the length in bytes: the element starts at 100 and
// the 7 units of "one two" are 14 bytes.
TEST_F(UdwlTest, TracesAtLevelFive) {
    ASSERT_EQ(open(), kOk);
    FakeDct d("smp");
    d.add("one", 1, "w_a");
    load(d);
    ASSERT_EQ(run("one two", {}), kOk);
    for (const char *t : {"FE_UDWL: Markers IN", "FE_UDWL: Marker [type=SYNC] Ref (100,14) Cur(100,14)",
                          "FE_UDWL: Marker [type=    1] Ref (100,0) Cur(100,0)", "FE_UDWL: lookup = \"one\"",
                          "FE_UDWL: return string = \"w_a\"", "FE_UDWL: New Markers OUT",
                          "FE_UDWL: Marker [type=   34] Ref (100,0) Cur(100,0)"})
        EXPECT_TRUE(traced(t)) << t;
}

// "long" to "l" loses 3 units, which gives -6. "s s" to "short short" grows from 3 to 11 units,
// which adds 16 to the former count instead of starting again from 0.
TEST_F(UdwlTest, TheRunningCountAdvancesFromRequestToRequest) {
    ASSERT_EQ(open(), kOk);
    FakeDct d("smp");
    d.add("long", 4, "l");
    d.add("s", 4, "short");
    load(d);
    ASSERT_EQ(run("long", {}), kOk);
    EXPECT_EQ(runningCount, static_cast<uint32_t>(-6));
    ASSERT_EQ(run("s s", {}), kOk);
    EXPECT_EQ(runningCount, static_cast<uint32_t>(-6 + 16));
}

// The dictionary's language "SMP" matches the langcode "smp", so case does not matter. The one for
// "xyz" takes the place of the first but does not answer, and the word stays as it is.
TEST_F(UdwlTest, OnlyTheDictionaryOfTheLanguageAnswers) {
    ASSERT_EQ(open(), kOk);
    FakeDct d("SMP"), other("xyz");
    d.add("a", 4, "A");
    other.add("a", 4, "X");
    load(d);
    ASSERT_EQ(run("a", {}), kOk);
    EXPECT_EQ(outText, "A");
    load(other);  // replaces the first
    ASSERT_EQ(run("a", {}), kOk);
    EXPECT_EQ(outText, "a");
}

// Here the stage itself holds the dictionary, and there is room for one: a load drops the one
// before, whatever its type. The returned pair carries the stage's own tag.
TEST_F(UdwlTest, CompiledDictionariesOneAtATimeWithoutTheManager) {
    ASSERT_EQ(open(), kOk);
    const std::string edct = compiled("smp\nword\t4\tEDCT\n", udict::Kind::Edct);
    const std::string cdct = compiled("smp\nnew\t1\tn_u\n", udict::Kind::Cdct);
    HandlePair hEdct = load("application/edct-bin-dictionary", edct.data(), static_cast<uint32_t>(edct.size()));
    EXPECT_EQ(hEdct.tag, kTagUdwl);
    ASSERT_EQ(run("word", {}), kOk);
    EXPECT_EQ(outText, "EDCT");
    HandlePair hCdct = load("application/cdct-bin-dictionary", cdct.data(), static_cast<uint32_t>(cdct.size()));
    ASSERT_EQ(run("new word", {}), kOk);
    // "word" stays as it is, because its entry was in the replaced dictionary. "new" has two
    // phonetic words and gets one dummy word, which makes 10 units or 20 bytes.
    EXPECT_EQ(outText, "new \x15 word");
    EXPECT_EQ(outMarkers, "SYNC@0+20 WORD@0 PHON@0=n_u TN@10=normal WORD@12");
    // The edct went with the second load: its pair is no longer the stage's.
    EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, hEdct.pObj, hEdct.tag), 0x8C102008u);
    EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, hCdct.pObj, hCdct.tag), kOk);
    ASSERT_EQ(run("word", {}), kOk);
    EXPECT_EQ(outText, "word");
    // A damaged dictionary is refused with the storage's error.
    std::string cut = cdct.substr(0, cdct.size() / 2);
    HandlePair hRes{};
    EXPECT_EQ(nlex_ResourceLoad(hEngine.pObj, hEngine.tag, "application/cdct-bin-dictionary",
                                static_cast<uint32_t>(cut.size()), cut.data(), &hRes),
              0x8A802000u | (0x1EA0u + kErrInvalidData));
    load("application/edct-bin-dictionary", edct.data(), static_cast<uint32_t>(edct.size()));  // held at close
}

// With the manager the dictionaries stay side by side and the newest is asked first. The engine
// must also work with the manager but no dictionary, which the first request checks.
TEST_F(UdwlTest, WithTheManagerTheLatestLoadAnswersFirst) {
    ASSERT_EQ(open(true), kOk);
    ASSERT_EQ(run("w", {}), kOk);
    EXPECT_EQ(outText, "w");
    FakeDct a("smp"), b("smp");
    a.add("w", 4, "A");
    b.add("w", 4, "B");
    HandlePair ha = load(a);
    HandlePair hb = load(b);
    // Unlike a load by pointer without the manager, this one returns a pair, which is needed to
    // unload this dictionary alone.
    EXPECT_EQ(hb.tag, 753u);
    ASSERT_EQ(run("w", {}), kOk);
    EXPECT_EQ(outText, "B");
    // Unloading the newer dictionary uncovers the older one, which still has its own value for
    // "w".
    EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, hb.pObj, hb.tag), kOk);
    ASSERT_EQ(run("w", {}), kOk);
    EXPECT_EQ(outText, "A");
    const std::string cdct = compiled("smp\nw\t1\tdabljuu\n", udict::Kind::Cdct);
    load("application/cdct-bin-dictionary", cdct.data(), static_cast<uint32_t>(cdct.size()));
    ASSERT_EQ(run("w", {}), kOk);
    EXPECT_EQ(outMarkers, "SYNC@0+2 WORD@0 PHON@0=dabljuu");
    // The older dictionary can go while the newer one stays loaded; that one is left for the
    // engine's close.
    EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, ha.pObj, ha.tag), kOk);
}

// The resource "udict/smp" is found as the package entry "udict_smp". The missing "udict/none" is
// only traced, and the pointer type with a URI is reported as a failed load; neither keeps the
// engine from opening.
TEST_F(UdwlTest, PackageEntriesNamedByThePipeline) {
    packageEntries.push_back({"udict_smp", compiled("smp\nhello\t4\thi\n", udict::Kind::Edct)});
    resources = {{"application/edct-bin-dictionary;loader=broker", "udict/smp"},
                 {"application/edct-bin-dictionary;loader=broker", "udict/none"},
                 {kPointerType, "some/uri"}};
    for (bool manager : {false, true}) {
        ASSERT_EQ(open(manager), kOk);
        EXPECT_TRUE(traced("no package entry udict/none, nothing loaded"));
        ASSERT_EQ(run("hello", {}), kOk);
        EXPECT_EQ(outText, "hi");
        EXPECT_EQ(log.hasError(40003), !manager);  // a URI is no pointer
        size_t failedLoads = 0;  // the pipeline's report of a failed resource load
        for (const auto &e : log.errors()) failedLoads += e.id == 16038 ? 1 : 0;
        EXPECT_EQ(failedLoads, 1u);  // the pointer's URI only
        // The engine is closed inside the loop because the next round opens another one. The pair
        // is then emptied so that it is not closed twice, the log is cleared so that errors are
        // counted per round, and the object list is reset because open(true) appends to it.
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
        log.clear();
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
    }
}

// Lets the first allocation of a request fail, then the second, and so on, until a request makes
// fewer than k allocations and none failed. The dictionary has both a replacement and a
// transcription with a dummy word, so both ways of rewriting are covered.
TEST_F(UdwlTest, EveryFailedAllocationOfARequestFailsItWithoutALeak) {
    ASSERT_EQ(open(), kOk);
    FakeDct d("smp");
    d.add("New York", 1, "nu_jork_siti");
    d.add("big", 4, "large");
    load(d);
    const std::vector<In> spans = {{MARKER_MULTIWORD, 4, "", 1}, {MARKER_MULTIWORD, 12, "", 0}};
    // A request without failures gives the text to compare with at the end.
    ASSERT_EQ(run("big New York", spans), kOk);
    const std::string wanted = outText;
    int failures = 0;
    for (long k = 1; k < 400; ++k) {
        host.failNth(k);
        const ResultCode rc = run("big New York", spans);
        const long made = host.requests();
        // Failing is switched off before anything else runs, as the repeated request below has to
        // succeed. The same engine must recover from a failed request without being opened again.
        host.failNth(0);
        if (rc_Failed(rc)) {
            ++failures;
            ResultCode again = run("big New York", spans);
            EXPECT_EQ(again, kOk) << k << " after " << std::hex << rc;
            continue;
        }
        // A look-up whose memory fails leaves its word as it is: the request
        // still succeeds.
        if (made < k) break;  // no allocation left to fail
    }
    // Guards the loop itself: without one failed request the test would have proved nothing.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(d.outstanding(), 0);
    ASSERT_EQ(run("big New York", spans), kOk);
    EXPECT_EQ(outText, wanted);
}

// Checks the entry points directly, without the engine in between. The refused version 2 is
// expected to leave p set, since the stage interface is taken from it afterwards.
TEST_F(UdwlTest, ResourceArgumentsAreChecked) {
    ASSERT_EQ(open(), kOk);
    const ComponentInterface *p = nullptr;
    ASSERT_EQ(fe_udwl_GetInterface(1, &p), kOk);
    EXPECT_EQ(fe_udwl_GetInterface(2, &p), 0x8A802001u);
    const StageInterface *s = component_AsStage(p);
    int dummy = 0;
    HandlePair hRes{};
    // The address of a plain int with a foreign tag is no stage object and must be refused by its
    // tag, before the other arguments matter.
    EXPECT_EQ(s->pfResourceLoad(&dummy, 62345, kPointerType, nullptr, &dummy, 4, nullptr, 0, &hRes), 0x8A802008u);
    const char *const *ppTypes = nullptr;
    EXPECT_EQ(s->pfGetMimeTypes(&dummy, 1, &ppTypes), 0x8A802008u);
    uint32_t present = 7;
    // Here the tag is right but the object is null, which gives the same code.
    EXPECT_EQ(fe_udwl_HasUserDictionary(nullptr, kTagUdwl, &present), 0x8A802008u);
}

}  // namespace
}  // namespace nlex::test
