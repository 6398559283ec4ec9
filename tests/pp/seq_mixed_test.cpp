// The sequencer's mixed-script writer on elements as the normaliser leaves
// them: region tags to language markers, control symbols, phoneme spans,
// word markers, the e-mail and URL tags, and phoneme regions that do not
// fit the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/synthstream.h"
#include "pp/seq.h"
#include "pp/utoi_fixture.h"

namespace nlex::test {
namespace {

// A written marker: type, position in the depes stream, curLen, string.
struct Out {
    uint32_t type;
    uint32_t pos;
    uint32_t len;
    std::string text;
    bool operator==(const Out &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Out &o) {
    return os << "{" << o.type << ", " << o.pos << ", " << o.len << ", \"" << o.text << "\"}";
}

// One conversion: the element's text and markers, the 8-bit text and the
// markers after m0.
struct Conversion {
    const char *pName;
    std::string text;
    std::vector<PpMarker> markers;
    std::string expected;
    std::vector<Out> out;
};

constexpr uint32_t kStreamPosition = 7;
constexpr uint32_t kLang = MARKER_SET_LANG;
constexpr uint32_t kPhon = MARKER_SET_PHON;
constexpr uint32_t kTn = MARKER_SET_TN;
constexpr uint32_t kHexa = MARKER_SET_HEXA;

class SeqMixedTest : public UtoiTest {
protected:
    // Runs the writer's conversion over `text` (each byte one unit) with
    // the markers (curPos in UTF-16 bytes from m0); gives the 8-bit text and
    // the markers after m0.
    ResultCode run(const std::string &text, const std::vector<PpMarker> &markers, std::string *pText,
                   std::vector<Out> *pMarkers) {
        setElement(bytes16(text), markers);
        SeqText out{};
        const ResultCode rc = seq_MixedElement(context, tags, kStreamPosition, &out);
        if (rc_Failed(rc)) return rc;
        pText->assign(reinterpret_cast<const char *>(out.pBytes), out.length);
        EXPECT_EQ(out.pBytes[out.length], 0);
        seq_FreeText(&out);
        TagArray *l = array(kPpTagElementMarkers);
        const PpMarker *m = pptag_Data<PpMarker>(l);
        EXPECT_EQ(m[0].curPos, kStreamPosition);
        EXPECT_EQ(m[0].curLen, pText->size());
        pMarkers->clear();
        for (uint16_t i = 1; i < l->count; ++i) {
            std::string s;
            if (ppmarker_IsStringType(m[i].type) && m[i].value.pString != nullptr)
                for (const WChar *p = m[i].value.pString; *p != 0; ++p) s += static_cast<char>(*p);
            pMarkers->push_back(Out{m[i].type, m[i].curPos - kStreamPosition, m[i].curLen, s});
        }
        return kOk;
    }
    void expectConverted(const Conversion &c) {
        std::string text;
        std::vector<Out> out;
        ASSERT_EQ(run(c.text, c.markers, &text, &out), kOk) << c.pName;
        EXPECT_EQ(text, c.expected) << c.pName;
        EXPECT_EQ(out, c.out) << c.pName;
    }
    PpMarker phonemeRegion(uint32_t at, uint32_t units) {
        return marker(MARKER_SET_TYPE_OF_INPUT, 2 * at, 2 * units, UTOI_PHON_KVP);
    }
    PpMarker hexa(uint32_t at, const char16_t *pHex) {
        PpMarker m = marker(MARKER_INT_HEXA, 2 * at, 0, 0);
        uint32_t index = 0;
        EXPECT_EQ(ppmarker_PoolAdd(tags, reinterpret_cast<const WChar *>(pHex), &index), kOk);
        m.value.number = index;
        return m;
    }
};

TEST_F(SeqMixedTest, RegionTagsBecomeLanguageMarkersAndControlSymbolsGo) {
    const Conversion cases[] = {
        {"a Latin region", "\x1EL" "abc\x1F", {}, "abc", {{kLang, 0, 0, "latin"}}},
        {"digits read as Latin", "\x1E" "D12\x1F", {}, "12", {{kLang, 0, 0, "latin"}}},
        {"word units", "\x10\x10" "ab\x11\x10" "cd\x11", {}, "ab cd", {}},
        {"a latin switch over blanks merges into the next",
         "x\x1EL \x1EP y",
         {},
         "x  y",
         {{kLang, 1, 0, "normal"}}},
        {"a latin switch before a letter stays", "x\x1EL \x1EPy", {}, "x y", {{kLang, 1, 0, "latin"}, {kLang, 2, 0, "normal"}}},
        {"a latin switch over blanks at the end goes", "x\x1EL  ", {}, "x  ", {}},
        {"a repeated language goes", "\x1EPa\x1F\x1EPb", {}, "ab", {{kLang, 0, 0, "normal"}}},
        {"e-mail and URL tags stay, their closers lose 0x1F",
         "\x1E" "ad\x1F" "ad \x1Eur\x1Fur",
         {},
         "\x1E" "adad \x1Eurur",
         {}},
        {"words of the word parser",
         "\x1EP\x10zh\x11\x10wen\x11\x1F",
         {hexa(2, u"d6d0"), hexa(6, u"cec4")},
         "zh wen",
         {{kLang, 0, 0, "normal"}, {kHexa, 0, 0, "d6d0"}, {kHexa, 3, 0, "cec4"}}},
    };
    for (const Conversion &c : cases) expectConverted(c);
}

TEST_F(SeqMixedTest, APhonemeSpanBecomesOnePairPerWord) {
    std::string longSpan;
    std::string longPairs;
    for (int k = 0; k < 40; ++k) {
        longSpan += "a_";
        longPairs += " \x15";
    }
    const Conversion cases[] = {
        {"three words",
         "\x1E/+ni3_hao3#ma\x1F",
         {phonemeRegion(3, 11)},
         " \x15 \x15 \x15",
         {{kPhon, 0, 0, "ni3_hao3#ma"}, {kTn, 6, 0, "normal"}}},
        {"trimmed, a closing separator ends no word",
         "ab\x1E/+ ni3_hao3_ \x1F" "c",
         {phonemeRegion(5, 12), marker(MARKER_SET_TN, 2 * 10, 0, kPpMarkerNoString)},
         "ab \x15 \x15" "c",
         {{kPhon, 2, 0, "ni3_hao3_"}, {kTn, 2, 0, ""}, {kTn, 6, 0, ""}}},
        {"a tag escape in the span",
         "\x1E/+a\\Tx_y\\_b\x1F",
         {phonemeRegion(3, 10)},
         " \x15 \x15",
         {{kPhon, 0, 0, "a\\Tx_y\\_b"}, {kTn, 4, 0, "normal"}}},
        // 80 bytes: a text longer than the writer keeps on its stack.
        {"a long span",
         "\x1E/+" + longSpan + "\x1F",
         {phonemeRegion(3, 80)},
         longPairs,
         {{kPhon, 0, 0, longSpan}, {kTn, 80, 0, "normal"}}},
    };
    for (const Conversion &c : cases) {
        expectConverted(c);
        EXPECT_EQ(recorder.count(1922), 0) << c.pName;
    }
}

// A phoneme region that does not fit the text is reported and left alone;
// the element is still converted and written.
TEST_F(SeqMixedTest, AMisalignedPhonemeRegionIsReported) {
    const struct Case {
        const char *pName;
        std::string text;
        std::vector<PpMarker> markers;
        std::string expected;
    } cases[] = {
        {"curLen 0", "\x1E/+\x1F" "ab", {phonemeRegion(3, 4)}, "ab"},
        {"beyond the text", "\x1E/+" "abc", {phonemeRegion(3, 100)}, "abc"},
    };
    for (const Case &c : cases) {
        recorder.errors.clear();
        std::string text;
        std::vector<Out> out;
        ASSERT_EQ(run(c.text, c.markers, &text, &out), kOk) << c.pName;
        EXPECT_EQ(text, c.expected) << c.pName;
        EXPECT_EQ(recorder.count(1922), 1) << c.pName;
        ASSERT_EQ(out.size(), 1u) << c.pName;
        EXPECT_EQ(out[0].type, static_cast<uint32_t>(MARKER_SET_TYPE_OF_INPUT)) << c.pName;
    }
}

// A region marker the normaliser did not leave after a phoneme opener is
// dropped; other markers move to 8-bit positions, those inside a phoneme
// region to its start.
TEST_F(SeqMixedTest, MarkersComeToEightBitPositions) {
    std::string text;
    std::vector<Out> out;
    ASSERT_EQ(run("ab\x1E/+xy_z\x1F",
                  {marker(MARKER_SET_TYPE_OF_INPUT, 0, 4, UTOI_ORTH_LATIN),
                   marker(MARKER_INSERT_BOOKMARK, 2, 0, kPpMarkerNoString),
                   phonemeRegion(5, 4), marker(MARKER_INSERT_PAUSE, 2 * 7, 0, 0),
                   marker(MARKER_SET_TYPE_OF_INPUT, 2 * 2, 0, UTOI_PHON_KVP)},
                  &text, &out),
              kOk);
    EXPECT_EQ(text, "ab \x15 \x15");
    EXPECT_EQ(out, (std::vector<Out>{{MARKER_INSERT_BOOKMARK, 1, 0, ""},
                                     {kPhon, 2, 0, "xy_z"},
                                     {MARKER_INSERT_PAUSE, 2, 0, ""},
                                     {kTn, 6, 0, "normal"}}));
}

TEST_F(SeqMixedTest, PhonemeWordsAreCounted) {
    const struct Case {
        const char *pSpan;
        uint32_t words;
    } cases[] = {
        {"ni3_hao3#ma", 3}, {"ni3__hao3", 2}, {"_a", 1}, {"a_", 1}, {"a#", 1},
        {"", 0},            {"a\\T_#\\b", 1}, {"a b", 1}, {"a_b ", 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(seq_loc_CountPhonemeWords(reinterpret_cast<const uint8_t *>(c.pSpan),
                                            static_cast<uint32_t>(strlen(c.pSpan))),
                  c.words)
            << c.pSpan;
}

// A broker that records what is written to each stream (the stream pair's
// object is the buffer) and stands at a given position.
struct WrittenStream {
    std::string bytes;
    uint32_t position = 0;
};
const SynthStreamInterface kRecordingBroker = [] {
    SynthStreamInterface t{};
    t.pfWrite = [](void *pStream, uint32_t, const void *pData, uint32_t count) -> ResultCode {
        static_cast<WrittenStream *>(pStream)->bytes.append(static_cast<const char *>(pData), count);
        return kOk;
    };
    t.pfGetPosition = [](void *pStream, uint32_t, uint32_t *pPos) -> ResultCode {
        *pPos = static_cast<WrittenStream *>(pStream)->position;
        return kOk;
    };
    return t;
}();

// The writer puts the text with its NUL and the markers out, empties the
// element text and cuts the pool back to its length at the element's
// start.
TEST_F(SeqMixedTest, TheWriterWritesTextWithItsNulAndCutsThePoolBack) {
    uint32_t index = 0;
    ASSERT_EQ(ppmarker_PoolAdd(tags, reinterpret_cast<const WChar *>(u"before"), &index), kOk);
    Sequencer seq{};
    seq.pContext = context;
    seq.pBroker = &kRecordingBroker;
    seq.poolLength = array(kPpTagStringPool)->count;
    setElement(bytes16("\x1EL" "ab\x1F"), {});
    WrittenStream text{"", 5};
    WrittenStream list{};
    ASSERT_EQ(seq_WriteMixed(&seq, tags, HandlePair{&text, 1}, HandlePair{&list, 1}), kOk);
    EXPECT_EQ(text.bytes, std::string("ab\0", 3));
    EXPECT_EQ(array(kPpTagElementText)->count, 0u);
    ASSERT_EQ(list.bytes.size(), 2 * sizeof(PpMarker));
    PpMarker m[2];
    memcpy(m, list.bytes.data(), sizeof(m));
    EXPECT_EQ(m[0].curPos, 5u);
    EXPECT_EQ(m[0].curLen, 2u);
    EXPECT_EQ(m[1].type, static_cast<uint32_t>(MARKER_SET_LANG));
    EXPECT_EQ(array(kPpTagStringPool)->count, seq.poolLength);
}

}  // namespace
}  // namespace nlex::test
