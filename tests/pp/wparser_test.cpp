// The word parser "pp/wparser_dctmaxwords" over a scripted lexicon: its
// interface and initialisation, the code-page encoders, maximum matching
// with fullwidth digits and the "char" fallback, the hexadecimal pool
// strings, the moves of inner markers, deleted regions and Spell.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cpgen/cpgen.h"
#include "engine/registry.h"
#include "pp/utoi_fixture.h"
#include "pp/wparser_codepage.h"
#include "pp/wparser_dctmaxwords.h"

namespace nlex::test {
namespace {

// Drives the word parser through its interface table, with a lexicon held in maps that records the
// words it is asked for. The fixture opens the parser and builds the transliteration block; a test
// then calls init, fills the dictionaries and calls parse or spell. parse sets up an element with
// one native region, passes the parser a copy of the region's text with cursors on the element's
// arrays, and notes where the string pool ended, so that poolStrings returns just what was added.
// Region and marker positions are bytes, two to a unit, while dictionary keys are code-page bytes.
constexpr ResultCode kWpInvalidArg = 0x8C202007u;
constexpr ResultCode kWpBadData = 0x8C202004u;
constexpr ResultCode kLexiconFailure = 0x89802000u;

// The code-page 936 bytes of UTF-8 text, by the platform's conversion.
std::string gbk(const std::string &utf8) {
    std::string out;
    std::string error;
    // A failed conversion marks the test as failed but still returns, so later comparisons may
    // fail as a consequence.
    EXPECT_TRUE(cpgen::cp936Text(utf8, &out, &error)) << error;
    return out;
}

// A lexicon of named dictionaries (one value per key, tab-separated
// fields) and raw blocks; a dictionary named in `failing` fails its look-ups.
struct DictLexicon {
    // Dictionary name, then key in code-page bytes, then value.
    std::map<std::string, std::map<std::string, std::string>> dicts;
    std::map<std::string, std::string> blocks;
    std::set<std::string> failing;
    // Owns the value found last. The next successful look-up overwrites it, so a caller has to be
    // done with one result before asking again.
    std::string held;
    // Points into held; its address serves as the one-element array of values that a look-up
    // returns.
    char *value = nullptr;
    std::vector<std::string> asked;  // "dict:key"
};

// The table is filled by a lambda run once. Its entries capture nothing, which lets them convert
// to plain function pointers; state arrives through the object pointer instead.
const DctLkpInterface kDictLexicon = [] {
    DctLkpInterface t{};
    t.pfLookup = [](void *pObj, uint32_t, const char *pDict, const char *pKey, char ***ppValues, uint16_t *pCount,
                    uint8_t *pSeparator) -> ResultCode {
        auto *s = static_cast<DictLexicon *>(pObj);
        *pCount = 0;
        *pSeparator = '\t';
        // Recorded before the failure check, so failing and unsuccessful look-ups are listed too.
        s->asked.push_back(std::string(pDict) + ":" + pKey);
        if (s->failing.count(pDict) != 0) return kLexiconFailure;
        const auto d = s->dicts.find(pDict);
        // An unknown dictionary, like an unknown key below, is a miss and not an error: the result
        // is kOk with a count of 0.
        if (d == s->dicts.end()) return kOk;
        const auto v = d->second.find(pKey);
        if (v == d->second.end()) return kOk;
        s->held = v->second;
        s->value = s->held.data();
        *ppValues = &s->value;
        *pCount = 1;
        return kOk;
    };
    t.pfMapDictBlock = [](void *pObj, uint32_t, const char *pName, const uint8_t **ppData,
                          uint32_t *pSize) -> ResultCode {
        auto *s = static_cast<DictLexicon *>(pObj);
        const auto b = s->blocks.find(pName);
        *ppData = nullptr;
        *pSize = 0;
        // A missing block is an error, unlike a missing word, and the initialisation test expects
        // this same code back from pfInit.
        if (b == s->blocks.end()) return 0x89802014u;
        *ppData = reinterpret_cast<const uint8_t *>(b->second.data());
        *pSize = static_cast<uint32_t>(b->second.size());
        return kOk;
    };
    return t;
}();

class WparserTest : public UtoiTest {
protected:
    void SetUp() override {
        UtoiTest::SetUp();
        // traced searches the recorded diagnostics, so the recorder and the logger are both set to
        // level 5 before the parser is opened.
        recorder.level = 5;
        context->pLogger->maxLevel = 5;
        std::string error;
        ASSERT_TRUE(cpgen::xlitBlock(&lex.blocks["xlit23"], &error)) << error;
        const ComponentInterface *p = nullptr;
        ASSERT_EQ(wparser_GetInterface(1, &p), kOk);
        wp = wparser_AsInterface(p);
        ASSERT_EQ(wp->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hWp), kOk);
        ASSERT_EQ(hWp.tag, kTagWparser);
    }
    void TearDown() override {
        // The handle stays empty if SetUp stopped before the open. Otherwise the parser is closed
        // before the base class takes down the context it was opened with.
        if (hWp.pObj != nullptr) {
            EXPECT_EQ(wp->pfFreeBuffers(hWp.pObj, hWp.tag, 0), kOk);
            EXPECT_EQ(wp->pfReleaseBuffers(hWp.pObj, hWp.tag), kOk);
            EXPECT_EQ(wp->common.pfObjClose(hWp.pObj, hWp.tag), kOk);
        }
        UtoiTest::TearDown();
    }
    // Can be called again on the same object, as the initialisation test does. Buffers are
    // allocated after a successful pfInit, so a test that parses has to see kOk here first.
    ResultCode init(const char *pTranscoder = "win936", const char *pTranslit = "xlit23", uint16_t wordDicts = 1) {
        record.pInterface = &kDictLexicon;
        record.hObject = HandlePair{&lex, kTagDctLkp};
        record.wordDictCount = wordDicts;
        const ResultCode rc = wp->pfInit(hWp.pObj, hWp.tag, &record, pTranslit, pTranscoder);
        if (rc_Ok(rc)) {
            EXPECT_EQ(wp->pfAllocBuffers(hWp.pObj, hWp.tag, 0), kOk);
        }
        return rc;
    }
    // The element `text` with one native region over [regionFrom, regionTo)
    // units and `extra` markers (curPos relative to m0); parses the region.
    ResultCode parse(const std::u16string &text, uint32_t regionFrom, uint32_t regionTo,
                     const std::vector<PpMarker> &extra = {}, bool tagged = true) {
        // The region goes in front of the extra markers, which puts it at index 1, right after the
        // sync marker.
        std::vector<PpMarker> markers = {marker(MARKER_SET_TYPE_OF_INPUT, 2 * regionFrom,
                                                2 * (regionTo - regionFrom), UTOI_ORTH_NATIVE)};
        markers.insert(markers.end(), extra.begin(), extra.end());
        setElement(text, markers);
        // The parser receives a writable, zero-ended copy; the lengths passed below leave the
        // final zero out and are given once in units and once in bytes.
        std::u16string copy = text.substr(regionFrom, regionTo - regionFrom);
        copy.push_back(0);
        TagArray *pScratch = array(kPpTagNormBytes);
        pScratch->count = 0;
        TagArray *pPool = array(kPpTagStringPool);
        // Remembers the end of the pool, which keeps growing over several parses in one test.
        poolBefore = pPool->count;
        PpTagCursor *pText = nullptr;
        PpTagCursor *pMarks = nullptr;
        EXPECT_EQ(pptag_CursorOpen(hContext, tags, kPpTagElementText, &pText), kOk);
        EXPECT_EQ(pptag_CursorOpen(hContext, tags, kPpTagElementMarkers, &pMarks), kOk);
        // Index 0 is the sync marker, so the cursor is moved to the region to be parsed.
        EXPECT_EQ(pptag_CursorSeek(pMarks, 1), kOk);
        replacementBytes = 0;
        const ResultCode rc = wp->pfParse(hWp.pObj, hWp.tag, reinterpret_cast<WChar *>(copy.data()),
                                          static_cast<uint16_t>(copy.size() - 1),
                                          static_cast<uint16_t>(2 * (copy.size() - 1)), pText, pMarks, pScratch, tags,
                                          pPool, kPpTagStringPool, &replacementBytes, tagged ? 1 : 0);
        pptag_CursorClose(pText);
        pptag_CursorClose(pMarks);
        return rc;
    }
    // The pool strings the last parse appended.
    std::vector<std::string> poolStrings() {
        TagArray *pPool = array(kPpTagStringPool);
        std::vector<std::string> out;
        std::string s;
        for (uint32_t i = poolBefore; i < pPool->count; ++i) {
            const WChar u = pptag_Data<WChar>(pPool)[i];
            // A zero unit ends each string; units after the last zero would not be returned.
            if (u == 0) {
                out.push_back(s);
                s.clear();
            } else {
                s += static_cast<char>(u);
            }
        }
        return out;
    }
    // Keeps the low byte of each unit, which suits control units and Latin text. An ideograph left
    // in the text would be mangled: U+4E2D would show as "-".
    std::string text8() {
        std::string out;
        for (char16_t u : elementText()) out += static_cast<char>(u);
        return out;
    }
    std::string spell(const std::u16string &text) {
        std::u16string copy = text;
        copy.push_back(0);
        TagArray *pScratch = array(kPpTagNormBytes);
        pScratch->count = 0;
        spellResult = wp->pfSpell(hWp.pObj, hWp.tag, reinterpret_cast<WChar *>(copy.data()),
                                  static_cast<uint16_t>(text.size()), static_cast<uint16_t>(2 * text.size()),
                                  pScratch, tags);
        std::string out;
        // The scratch array counts bytes, so two are joined to a unit at each step, and a single
        // odd byte at the end is ignored.
        for (uint32_t i = 0; i + 1 < pScratch->count; i += 2) {
            WChar u = 0;
            memcpy(&u, static_cast<uint8_t *>(pScratch->pData) + i, 2);
            out += static_cast<char>(u);
        }
        return out;
    }
    bool traced(const std::string &text) const {
        for (const auto &d : recorder.diagnostics)
            if (d.text.find(text) != std::string::npos) return true;
        return false;
    }

    DictLexicon lex;
    DctLookupRec record{};
    const WparserInterface *wp = nullptr;
    HandlePair hWp{};
    uint16_t replacementBytes = 0;
    uint32_t poolBefore = 0;
    ResultCode spellResult = kOk;
};

TEST_F(WparserTest, TheRegistryKnowsTheModuleForVersionsUpToOne) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(wparser_GetInterface(0, &p), kOk);
    EXPECT_EQ(wparser_GetInterface(2, &p), 0x8C202001u);
    size_t count = 0;
    // Looks the module up in the engine's own table, so a dropped or changed row fails the test
    // even though the direct calls above still work.
    const ModuleRow *pRows = brk_ModuleTable(&count);
    bool listed = false;
    for (size_t i = 0; i < count; ++i)
        listed = listed || (std::string(pRows[i].pName) == "pp/wparser_dctmaxwords" &&
                            pRows[i].pfGetInterface == &wparser_GetInterface && pRows[i].kind == ModuleKind::Service);
    EXPECT_TRUE(listed);
    // Every operation checks the handle first.
    EXPECT_NE(wp->pfAllocBuffers(hWp.pObj, 1, 0), kOk);
    // The tag is right but the object is null; the check above has the object right and the tag
    // wrong.
    EXPECT_NE(wp->pfInit(nullptr, kTagWparser, &record, "xlit23", "win936"), kOk);
}

// The transcoder name is compared exactly; the block must hold every
// ideograph of the code page's range.
TEST_F(WparserTest, InitChoosesTheEncoderAndChecksTheBlock) {
    // At two bytes an entry, 20901 entries run from U+4E00 to U+9FA4. Code page 936 also needs
    // U+9FA5, so the block is one entry short for it.
    lex.blocks["short936"] = lex.blocks["xlit23"].substr(0, 2 * 20901);  // enough for 950 only
    const struct Case {
        const char *pTranscoder;
        const char *pTranslit;
        ResultCode rc;
        uint32_t message;  // 0: none
    } cases[] = {
        {"win936", "xlit23", kOk, 0},
        {"win950", "xlit23", kOk, 0},
        {"WIN950", "xlit23", kWpInvalidArg, 1802},
        {"win", "xlit23", kWpInvalidArg, 1802},
        {"win936", "missing", 0x89802014u, 1804},
        {"win936", "short936", kWpBadData, 1804},
        {"win950", "short936", kOk, 0},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so the count below refers to this call alone.
        recorder.errors.clear();
        EXPECT_EQ(init(c.pTranscoder, c.pTranslit), c.rc) << c.pTranscoder << " " << c.pTranslit;
        if (c.message == 0) {
            EXPECT_TRUE(recorder.errors.empty()) << c.pTranscoder << " " << c.pTranslit;
        } else {
            ASSERT_EQ(recorder.count(c.message), 1) << c.pTranscoder << " " << c.pTranslit;
            const auto &pairs = recorder.last(c.message)->pairs;
            ASSERT_EQ(pairs.size(), 1u);
            // Message 1802 carries the transcoder's name and 1804 the block's name.
            EXPECT_EQ(pairs[0].first, c.message == 1802 ? "not implemented : " : "xlit data : ");
            EXPECT_EQ(pairs[0].second, c.message == 1802 ? c.pTranscoder : c.pTranslit);
        }
    }
}

TEST_F(WparserTest, TheEncodersDropWhatTheCodePageCannotWriteInTwoBytes) {
    std::string block950 = lex.blocks["xlit23"];
    // The entry of an ideograph lies at twice its distance from U+4E00, so U+4E01 has bytes 2 and
    // 3.
    block950[2 * (0x4E01 - 0x4E00)] = '\xFF';  // U+4E01: no code in this 950 block
    block950[2 * (0x4E01 - 0x4E00) + 1] = '\x1F';
    const struct Case {
        WparserCodePage cp;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {WparserCodePage::Cp936, u"a\uFEFF\uFFFE\uFFFFb", "ab"},
        {WparserCodePage::Cp936, u"\u20AC", ""},            // one byte in 936: dropped
        {WparserCodePage::Cp950, u"\u20AC", "\xA3\xE1"},
        {WparserCodePage::Cp936, u"\u4E2D\u3002", gbk("中。")},
        {WparserCodePage::Cp936, u"\u9FA5", gbk("\u9FA5")},  // the last ideograph of 936
        {WparserCodePage::Cp950, u"\u9FA5", ""},            // beyond 950's range
        {WparserCodePage::Cp950, u"\u4E01\u4E2D", std::string("\xD6\xD0", 2)},
        {WparserCodePage::Cp936, u"\u00A3\uE000\u3400", ""},  // outside every range
        {WparserCodePage::Cp936, u"\uFF11", "\xA3\xB1"},
    };
    for (const Case &c : cases) {
        // Encoding happens in place: the bytes overwrite the units, so each case works on its own
        // copy, and the length returned counts bytes.
        std::u16string copy = c.text;
        const std::string &block = c.cp == WparserCodePage::Cp950 ? block950 : lex.blocks["xlit23"];
        uint16_t length = 0;
        ASSERT_EQ(wparser_Encode(c.cp, reinterpret_cast<const uint8_t *>(block.data()),
                                 reinterpret_cast<WChar *>(copy.data()), static_cast<uint16_t>(copy.size()),
                                 static_cast<uint16_t>(2 * copy.size()), &length),
                  kOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(copy.data()), length), c.bytes);
    }
    std::u16string two = u"\u4E2D\u6587";
    uint16_t length = 0;
    // Two units take 4 bytes, so a byte size of 3 is refused.
    EXPECT_EQ(wparser_Encode(WparserCodePage::Cp936, reinterpret_cast<const uint8_t *>(lex.blocks["xlit23"].data()),
                             reinterpret_cast<WChar *>(two.data()), 2, 3, &length),
              0x81102009u);
}

// One parse per case: the region's new text, the pool strings, and the
// words asked of the word dictionary.
TEST_F(WparserTest, ParseReplacesWordsByTheirValues) {
    // Sixteen bytes, two for each ideograph; the first 14 are the first seven.
    const std::string eight = gbk("一二三四五六七八");
    // In the second case the entry for all eight is passed over, "W7" replaces the first seven,
    // and the eighth comes from the character dictionary. The pool gets the code-page bytes of
    // each replaced word in hexadecimal, so the ideograph with bytes D6 D0 gives "d6d0".
    const struct Case {
        const char *pName;
        std::u16string region;
        std::map<std::string, std::string> words, chars;
        std::string text;
        std::vector<std::string> pool;
    } cases[] = {
        {"fullwidth digits", u"\uFF11\uFF12\uFF13", {}, {}, "\x10" "123\x11", {"a3b1a3b2a3b3"}},
        {"seven of eight ideographs",
         u"一二三四五六七八",
         {{eight, "W8"}, {eight.substr(0, 14), "W7"}},
         {{gbk("八"), "c"}},
         "\x10W7\x11\x10" "c\x11",
         {"d2bbb6fec8fdcbc4cee5c1f9c6df", "b0cb"}},
        {"a word value whole, a char value cut",
         u"中文",
         {{gbk("中"), "ab\tcd"}},
         {{gbk("文"), "xy\tzz"}},
         "\x10" "ab\tcd\x11\x10xy\x11",
         {"d6d0", "cec4"}},
        {"0xAC counts as no char value", u"中文", {}, {{gbk("中"), "\xAC" "q"}, {gbk("文"), "w"}}, "\x10w\x11", {"cec4"}},
        {"a hash value is one byte", u"中", {}, {{gbk("中"), "#65"}}, "\x10" "A\x11", {"d6d0"}},
        {"a hash value out of range is none", u"中", {}, {{gbk("中"), "#300"}}, "", {}},
        {"a value of 256 bytes is none", u"中", {{gbk("中"), std::string(256, 'v')}}, {{gbk("中"), "c"}},
         "\x10" "c\x11", {"d6d0"}},
        {"a value of 255 bytes is used", u"中", {{gbk("中"), std::string(255, 'v')}}, {},
         "\x10" + std::string(255, 'v') + "\x11", {"d6d0"}},
        {"bytes below 0x10 give two digits", u"\u0005", {{"\x05", "v"}}, {}, "\x10v\x11", {"05"}},
        {"fullwidth punctuation from char", u"\u3002", {}, {{gbk("。"), "."}}, "\x10.\x11", {"a1a3"}},
    };
    ASSERT_EQ(init(), kOk);
    for (const Case &c : cases) {
        // A single word dictionary is called "word" without a number. Both dictionaries are
        // replaced for each case, so no entry carries over.
        lex.dicts["word"] = c.words;
        lex.dicts["char"] = c.chars;
        ASSERT_EQ(parse(c.region, 0, static_cast<uint32_t>(c.region.size())), kOk) << c.pName;
        EXPECT_EQ(text8(), c.text) << c.pName;
        EXPECT_EQ(poolStrings(), c.pool) << c.pName;
        // The region marker remains even when no replacement is found; its length is then 0.
        EXPECT_EQ(spans(), std::vector<Span>({{UTOI_ORTH_NATIVE, 0, static_cast<uint32_t>(2 * c.text.size())}}))
            << c.pName;
        // Control units count as well: "123" between its two tags is 5 units, 10 bytes.
        EXPECT_EQ(replacementBytes, 2 * c.text.size()) << c.pName;
    }
    // The longest prefix tried is 14 bytes: the whole eight never.
    lex.asked.clear();
    // With both dictionaries empty nothing can be replaced, so this parse shows the first word
    // asked for as well as the trace of a deleted region.
    lex.dicts["word"] = {};
    lex.dicts["char"] = {};
    ASSERT_EQ(parse(u"一二三四五六七八", 0, 8), kOk);
    EXPECT_EQ(lex.asked.front(), "word:" + eight.substr(0, 14));
    EXPECT_TRUE(traced("[UTOI] deleting region, no replacement text found"));
}

TEST_F(WparserTest, UntaggedWordsHaveNoControlUnits) {
    ASSERT_EQ(init(), kOk);
    lex.dicts["char"] = {{gbk("中"), "zh"}, {gbk("文"), "wen"}};
    // The last argument turns the tags off; the pool strings are the same as with tags.
    ASSERT_EQ(parse(u"中文", 0, 2, {}, false), kOk);
    EXPECT_EQ(text8(), "zhwen");
    EXPECT_EQ(poolStrings(), std::vector<std::string>({"d6d0", "cec4"}));
}

// The word dictionaries of a series are asked in order; a failing one is
// passed over, and the last one's failure ends the parse when none answers.
TEST_F(WparserTest, ASeriesOfWordDictionariesAnswersByTheFirstThatKnows) {
    // Three dictionaries are numbered from "word0" to "word2". The first fails and the second has
    // no entries, so the answer comes from the third.
    ASSERT_EQ(init("win936", "xlit23", 3), kOk);
    lex.failing = {"word0"};
    lex.dicts["word2"] = {{gbk("中"), "two"}};
    ASSERT_EQ(parse(u"中", 0, 1), kOk);
    EXPECT_EQ(text8(), "\x10two\x11");
    // "word0" works again but does not know the word, and "word2" now fails before its entry is
    // looked at, so its error ends the parse.
    lex.failing = {"word2"};
    EXPECT_EQ(parse(u"中", 0, 1), kLexiconFailure);
}

// Markers inside the region: to the word they stood on when the code-page
// text is as long as the region, else to its start plus one unit; after it
// by the change of length.
TEST_F(WparserTest, InnerMarkersMoveToTheirWords) {
    ASSERT_EQ(init(), kOk);
    lex.dicts["char"] = {{gbk("中"), "zh"}, {gbk("文"), "wen"}};
    // In the aligned case the words take 4 and 5 units. The bookmark at 2 goes to 2 + 2 = 4, the
    // one at 4 to 2 + 8 + 2 = 12, and the one at the region's end moves by the growth from 4 to 18
    // bytes, from 6 to 20.
    const struct Case {
        const char *pName;
        std::u16string text;
        uint32_t from, to;
        std::vector<uint32_t> at;        // bookmark positions before (bytes from m0)
        std::vector<uint32_t> expected;  // and after
        bool aborted;
    } cases[] = {
        // "x中文y": region at byte 2; "\x10zh\x11\x10wen\x11" is 9 units.
        {"aligned", u"x中文y", 1, 3, {2, 4, 6}, {4, 12, 20}, false},
        {"at the element start", u"中文", 0, 2, {0, 2}, {0, 10}, false},
        {"a BOM aborts alignment", u"x中\uFEFF文y", 1, 4, {4, 6}, {4, 4}, true},
        // At the element start the region's start stands for itself.
        {"an ASCII unit aborts alignment", u"中a文", 0, 3, {2, 4}, {0, 0}, true},
    };
    for (const Case &c : cases) {
        // Cleared so that an aborted alignment in an earlier case is not taken for one in this
        // case.
        recorder.diagnostics.clear();
        std::vector<PpMarker> extra;
        for (uint32_t p : c.at) extra.push_back(marker(MARKER_INSERT_BOOKMARK, p, 0, 0));
        ASSERT_EQ(parse(c.text, c.from, c.to, extra), kOk) << c.pName;
        std::vector<uint32_t> got;
        for (const Span &s : spans(MARKER_INSERT_BOOKMARK)) got.push_back(s.pos);
        EXPECT_EQ(got, c.expected) << c.pName;
        EXPECT_EQ(traced("- aborting alignment"), c.aborted) << c.pName;
    }
}

TEST_F(WparserTest, ADeletedRegionTakesItsTextAway) {
    ASSERT_EQ(init(), kOk);
    // The bookmark at byte 6 marks the region's end. Removing the region's 4 bytes brings it to 2,
    // where the emptied region also stands.
    ASSERT_EQ(parse(u"x中文y", 1, 3, {marker(MARKER_INSERT_BOOKMARK, 6, 0, 0)}), kOk);
    EXPECT_EQ(text8(), "xy");
    EXPECT_EQ(spans(), std::vector<Span>({{UTOI_ORTH_NATIVE, 2, 0}}));
    EXPECT_EQ(spans(MARKER_INSERT_BOOKMARK), std::vector<Span>({{MARKER_INSERT_BOOKMARK, 2, 0}}));
    EXPECT_TRUE(traced("[UTOI] position 0 (word.cbOrth=2) not in dict"));
    EXPECT_TRUE(traced("[UTOI] deleting region, no replacement text found"));
    EXPECT_TRUE(poolStrings().empty());
}

// A long region grows the alignment table past 20 entries; it is shrunk
// back afterwards and serves the next region.
TEST_F(WparserTest, ALongRegionAlignsAndTheNextStillDoes) {
    ASSERT_EQ(init(), kOk);
    lex.dicts["char"] = {{gbk("中"), "z"}};
    const std::u16string many(30, u'中');
    ASSERT_EQ(parse(many, 0, 30, {marker(MARKER_INSERT_BOOKMARK, 2 * 29, 0, 0)}), kOk);
    // Each word is three units, 6 bytes, so the thirtieth starts at 29 * 6, and the marker lands
    // one unit further in.
    EXPECT_EQ(spans(MARKER_INSERT_BOOKMARK), std::vector<Span>({{MARKER_INSERT_BOOKMARK, 29 * 6 + 2, 0}}));
    ASSERT_EQ(parse(u"中中", 0, 2, {marker(MARKER_INSERT_BOOKMARK, 2, 0, 0)}), kOk);
    // The second word starts at byte 6, plus one unit.
    EXPECT_EQ(spans(MARKER_INSERT_BOOKMARK), std::vector<Span>({{MARKER_INSERT_BOOKMARK, 8, 0}}));
}

TEST_F(WparserTest, SpellGivesEachCharactersSpellOut) {
    ASSERT_EQ(init(), kOk);
    // The text after the tab is the spell-out, followed by a space, and a found first character
    // also puts a space in front. "#66" becomes "B". In the last case the first character has no
    // tab and is skipped, so the leading space is absent too.
    const struct Case {
        const char *pName;
        std::u16string text;
        std::map<std::string, std::string> chars;
        std::string out;
    } cases[] = {
        {"two characters", u"中文", {{gbk("中"), "zh\tx"}, {gbk("文"), "wen\ty"}}, " x y "},
        {"separator last: the part before", u"中", {{gbk("中"), "zh\t"}}, " zh "},
        {"0xAC is used", u"中", {{gbk("中"), "a\t\xAC" "b"}}, " \xAC" "b "},
        {"one byte characters", u"ab", {{"a", "A\t#66"}, {"b", "b\tbee"}}, " B bee "},
        {"no separator: not found", u"中文", {{gbk("中"), "zh"}, {gbk("文"), "w\tq"}}, "q "},
    };
    for (const Case &c : cases) {
        recorder.diagnostics.clear();
        lex.dicts["char"] = c.chars;
        EXPECT_EQ(spell(c.text), c.out) << c.pName;
        EXPECT_EQ(spellResult, kOk) << c.pName;
    }
    // Diagnostics were cleared before each case, so this trace belongs to the last one, whose
    // first character was not found.
    EXPECT_TRUE(traced("[UTOI] (utoi position 0 len 2 not in dict"));
}

}  // namespace
}  // namespace nlex::test
