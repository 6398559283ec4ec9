// The input transcoder and the marker mapper inside an engine's pipeline:
// UTF-16 text and sync offsets, the character-set choice, characters cut
// between writes or by the chunk bound, bad input, large input in chunks of
// at most 64 KiB per call, marker positions mapped back to input offsets,
// and the sync entries the mapper consumes.
#include "xcoder/xcoder.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/registry.h"
#include "engine/synthstream.h"
#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/paramc.h"
#include "runtime/utf.h"
#include "support/request_fixture.h"
#include "xcoder/mrksync.h"

namespace nlex {
namespace {

using test::FakeStage;
using test::StageCall;

// Runs the transcoder and the marker mapper as engine stages between fake ones that feed them and
// collect their output. Tests add their fake stages, open the engine with the stages in pipeline
// order and then call process; the callbacks leave results in the fixture's members. The sync
// stream holds one 32-bit entry per UTF-16 byte, the input offset where that byte's character
// starts, and the mapper uses it to turn marker positions into input offsets. The last two tests
// call the interfaces and the mapping function directly. entries copies the bytes, since string
// data need not be aligned for integers.
std::vector<uint32_t> entries(const std::string &bytes) {
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// A marker as the collecting stage found it, in a form that compares by value: text holds a copy
// of the string's characters, where PpMarker has only a pointer.
struct SeenMarker {
    uint32_t type;
    uint32_t refPos;
    uint32_t refLen;
    uint32_t curPos;
    std::u16string text;
    bool operator==(const SeenMarker &) const = default;
};

class XcoderTest : public test::RequestTest {
protected:
    // A stage that keeps what the transcoder wrote.
    void addReader(const std::string &name = "st/read") {
        FakeStage &s = addStage(name);
        // Shared, because both callbacks use the handle after this function has returned.
        auto text = std::make_shared<HandlePair>();
        auto sync = std::make_shared<HandlePair>();
        s.start = [this, text, sync](StageCall &c) {
            // The result is kept and not returned, so the request goes on when there is no UTF-16
            // stream and a test can check for kStreamNotFound.
            textOpen = test::openStream(c, kXcoderOutputType, kStreamRead, text.get());
            test::openStream(c, kXcoderSyncType, kStreamRead, sync.get());
            // Cleared at the start of each request, so results never add up across several process
            // calls.
            utf16.clear();
            syncBytes.clear();
            textPerCall.clear();
            return kOk;
        };
        s.process = [this, text, sync](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            // With no text stream open there is nothing to read, and the stage still reports that
            // it is done.
            if (text->pObj == nullptr) return kOk;
            std::string more;
            ResultCode rc = test::readAll(*text, &more);
            utf16 += more;
            if (!more.empty()) textPerCall.push_back(more.size());
            if (rc == kOk) rc = test::readAll(*sync, &more);
            syncBytes += more;
            return rc;
        };
    }
    // A stage that writes `markers` into the marker stream.
    void addMarkerWriter(std::vector<PpMarker> markers, const StreamElementDesc *pDesc = nullptr,
                         size_t cut = 0) {
        FakeStage &s = addStage("st/mark");
        auto out = std::make_shared<HandlePair>();
        s.start = [out, pDesc](StageCall &c) {
            *out = HandlePair{};
            // Opened directly and not through the helper, so that a test can pass its own element
            // description.
            ResultCode rc = synthstream_StreamOpen(c.hStreams.pObj, c.hStreams.tag, 1, kStreamTypeMarkers, pDesc,
                                                   kStreamWrite, out.get());
            // Listed as open so that the stream is still closed at ProcessEnd when the write
            // fails.
            if (rc == kOk) c.pStage->open.push_back(*out);
            return rc;
        };
        s.process = [out, markers, cut](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            // All markers go out in the first call, which also closes the stream, so later calls
            // must not touch it.
            if (c.call != 0) return kOk;
            // A cut above 0 leaves the last record incomplete; it must not exceed the total size.
            const size_t bytes = markers.size() * sizeof(PpMarker) - cut;
            ResultCode rc = synthstream_Write(out->pObj, out->tag, markers.data(), static_cast<uint32_t>(bytes));
            if (rc != kOk) return rc;  // ProcessEnd closes the stream
            // Taken off the list before the stage closes the stream itself, or it would be closed
            // a second time at the end.
            c.pStage->open.clear();
            return synthstream_StreamClose(out->pObj, out->tag);
        };
    }
    // A stage that keeps the markers it finds.
    void addMarkerReader() {
        FakeStage &s = addStage("st/collect");
        auto in = std::make_shared<HandlePair>();
        s.start = [in](StageCall &c) { return test::openStream(c, kStreamTypeMarkers, kStreamRead, in.get()); };
        s.process = [this, in](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            const void *p = nullptr;
            uint32_t n = 0;
            ResultCode rc = synthstream_ReadDirectStart(in->pObj, in->tag, &p, &n);
            if (rc != kOk) return rc;
            // Stops before a partial record at the end, so no bytes beyond n are read.
            for (uint32_t i = 0; i + sizeof(PpMarker) <= n; i += sizeof(PpMarker)) {
                PpMarker m;
                // Copied because the stream's buffer need not be aligned for a PpMarker.
                memcpy(&m, static_cast<const uint8_t *>(p) + i, sizeof(m));
                std::u16string text;
                // The value is read as a string only for the types that carry one; for others the
                // pointer would be meaningless.
                if (ppmarker_IsStringType(m.type) && m.value.pString != nullptr)
                    for (const WChar *w = m.value.pString; *w != 0; ++w) text += static_cast<char16_t>(*w);
                seen.push_back({m.type, m.refPos, m.refLen, m.curPos, text});
            }
            // All n bytes are given back as read, so no marker is collected twice.
            return synthstream_ReadDirectEnd(in->pObj, in->tag, n);
        };
    }
    // Reads the collected bytes as UTF-16 units in the machine's own byte order.
    std::u16string units() const {
        std::u16string u(utf16.size() / 2, u'\0');
        memcpy(u.data(), utf16.data(), u.size() * 2);
        return u;
    }

    std::string utf16;
    std::string syncBytes;
    std::vector<size_t> textPerCall;  // UTF-16 bytes found at each call that found some
    ResultCode textOpen = kOk;
    std::vector<SeenMarker> seen;
};

TEST_F(XcoderTest, GetInterfaceTakesVersionsZeroAndOne) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(xcoder_GetInterface(0, &p), kOk);
    EXPECT_EQ(mrksync_GetInterface(1, &p), kOk);
    EXPECT_EQ(xcoder_GetInterface(2, &p), kXcoderNotSupported);
    EXPECT_EQ(mrksync_GetInterface(2, &p), kXcoderNotSupported);
}

TEST_F(XcoderTest, Utf8BecomesUtf16WithSourceOffsets) {
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    ASSERT_EQ(process("a\xC3\xA9"), kOk);
    EXPECT_EQ(units(), u"a\u00E9");
    // Each unit has two bytes and so two equal entries: 0, 0 for the a and 1, 1 for the accented
    // letter, which starts at input byte 1.
    EXPECT_EQ(entries(syncBytes), (std::vector<uint32_t>{0, 0, 1, 1}));
    // Offsets count from the start of the input stream, escapes included.
    setParam("domaincategory", "spell");
    ASSERT_EQ(process("\xE2\x82\xAC!"), kOk);  // ESC \tn=spell\ is 11 bytes
    EXPECT_EQ(units(), u"\x1B\\tn=spell\\\u20AC!");
    const std::vector<uint32_t> sync = entries(syncBytes);
    // 11 escape characters, the euro sign and the exclamation mark are 13 units, hence 26 entries.
    // The euro sign's entries, 22 and 23, hold 11, and the next character starts 3 bytes later at
    // 14.
    ASSERT_EQ(sync.size(), 26u);
    EXPECT_EQ(sync[22], 11u);
    EXPECT_EQ(sync[23], 11u);
    EXPECT_EQ(sync[24], 14u);
}

// Three outcomes without conversion are kept apart. UTF-16 and UCS-2 text is left alone without a
// message, an unsupported set is reported with 15004 but the request still succeeds, and finding
// no character set in either parameter fails it with 15025.
TEST_F(XcoderTest, CharacterSetComesFromTheContentType) {
    struct Case {
        const char *mime;
        const char *native;  // null: not set
        ResultCode rc;
        bool converts;
        uint32_t message;  // 0: none expected of 15004 and 15025
    } cases[] = {
        {"text/plain;charset=utf-8", nullptr, kOk, true, 0},
        {"text/plain;charset=UTF-8;x=1", nullptr, kStreamNotFound, false, 0},
        {"text/plain;charset=UTF-16", nullptr, kOk, false, 0},
        {"text/plain;charset=ucs-2", nullptr, kOk, false, 0},
        {"application/ssml+xml", nullptr, kOk, false, 0},
        {"text/plain;charset=iso-8859-1", nullptr, kOk, false, 15004},
        {"", "utf-8", kOk, true, 0},
        {"", nullptr, kXcoderFailure, false, 15025},
        {"text/plain", nullptr, kXcoderFailure, false, 15025},
        {"", "WCHAR_T", kOk, false, 0},
    };
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mime);
        // Both parameters are written for each row, because the engine stays open and would
        // otherwise keep those of the row before.
        setParam("inputmimetype", c.mime);
        setParam("nativetypeofchar", c.native != nullptr ? c.native : "");
        log.clear();
        // Overwrites the last result, so "ab" left from an earlier row cannot pass for a
        // conversion in this one.
        utf16 = "untouched";
        EXPECT_EQ(process("ab"), c.rc);
        if (c.converts) {
            EXPECT_EQ(units(), u"ab");
        }
        if (!c.converts && c.rc == kOk) {
            EXPECT_EQ(textOpen, kStreamNotFound);
        }
        EXPECT_EQ(log.hasError(15004), c.message == 15004);
        EXPECT_EQ(log.hasError(15025), c.message == 15025);
    }
}

TEST_F(XcoderTest, OverlongNativeCharacterSetIsNotConverted) {
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    setParam("inputmimetype", "");
    setParam("nativetypeofchar", std::string(120, 'u'));
    // An unknown native set does not fail the request: it is reported, and the reader finds no
    // UTF-16 stream to open.
    EXPECT_EQ(process("ab"), kOk);
    EXPECT_TRUE(log.hasError(15004));
    EXPECT_EQ(textOpen, kStreamNotFound);
}

TEST_F(XcoderTest, LongContentTypesKeepTheirCharacterSet) {
    // The character set is cut to its first 127 characters; the content type
    // is the value itself, so one too long for a stream fails the start.
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    auto pairOf = [this](uint32_t id, const std::string &key) {
        for (const auto &e : log.errors())
            if (e.id == id)
                for (const auto &[k, v] : e.pairs)
                    if (k == key) return v;
        return std::string("<none>");
    };
    // Longer than a parameter record holds: set in the engine's container.
    ParamContainer *pParams = static_cast<Engine *>(hEngine.pObj)->pContext->pParams;
    ASSERT_EQ(paramc_SetString(pParams, "inputmimetype", ("text/plain;charset=" + std::string(130, 'u')).c_str()),
              kOk);
    EXPECT_EQ(process("ab"), kOk);
    // 130 characters went in, and the report holds the 127 that were kept.
    EXPECT_EQ(pairOf(15004, "charsetIn"), std::string(127, 'u'));
    EXPECT_EQ(textOpen, kStreamNotFound);

    log.clear();
    const std::string longType = "text/plain;charset=utf-8;" + std::string(120, 'x');
    ASSERT_EQ(paramc_SetString(pParams, "inputmimetype", longType.c_str()), kOk);
    // The character set is a supported one here, so the failure comes from the length of the whole
    // type, 25 + 120 = 145 characters. The report quotes it uncut.
    EXPECT_EQ(process("ab"), kStreamInvalid);
    EXPECT_FALSE(log.hasError(15004));
    EXPECT_EQ(pairOf(15026, "contentType"), longType);
}

TEST_F(XcoderTest, BadInputFailsTheRequest) {
    struct Case {
        const char *text;
        ResultCode rc;
    } cases[] = {
        {"ab\xC3", kXcoderIncomplete},     // ends inside a character
        {"a\xFF" "b", kRcUtfInvalid},       // not UTF-8
        {"\xF0\x9F\x98\x80", kRcUtfInvalid},  // outside the Basic Multilingual Plane
    };
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    for (const Case &c : cases) {
        log.clear();
        // The last row is well-formed UTF-8 but is refused all the same, as the transcoder writes
        // no surrogate pairs.
        EXPECT_EQ(process(c.text), c.rc);
        EXPECT_TRUE(log.hasError(15015));
    }
    // The same engine must work again afterwards: the byte left over from "ab\xC3" may not leak
    // into the next request.
    EXPECT_EQ(process("fine"), kOk);
}

TEST_F(XcoderTest, CharacterCutBetweenWritesWaitsForItsRest) {
    // A source stage writes the first piece, then the second, and ends.
    static const char kType[] = "text/plain;charset=utf-8;from=test";
    struct Case {
        std::string first, second;
        std::u16string text;
        std::vector<uint32_t> sync;
    };
    // The callbacks are set up once and read the case through this pointer when they run, so each
    // pass of the loop only has to replace its contents.
    auto pCase = std::make_shared<Case>();
    FakeStage &src = addStage("st/src");
    auto out = std::make_shared<HandlePair>();
    src.start = [out](StageCall &c) { return test::openStream(c, kType, kStreamWrite, out.get()); };
    src.process = [out, pCase](StageCall &c) {
        *c.pResult = c.call == 0 ? RESULTS_PARTIAL : RESULTS_FULL;
        // The second call has closed the stream, so a later one must not write.
        if (c.call > 1) return kOk;
        const std::string &piece = c.call == 0 ? pCase->first : pCase->second;
        ResultCode rc = synthstream_Write(out->pObj, out->tag, piece.data(), static_cast<uint32_t>(piece.size()));
        // After the first piece the stream stays open. That makes the cut character one to wait
        // for; at the end of the input it would be an error.
        if (rc != kOk || c.call == 0) return rc;
        c.pStage->open.clear();
        return synthstream_StreamClose(out->pObj, out->tag);
    };
    addReader();
    ASSERT_EQ(openEngine({"st/src", "xcoder", "st/read"}, {{"inputmimetype", kType}}), kOk);
    // Offsets count over both pieces and name the character's first byte. The euro sign gets 0
    // though most of it comes with the second write, and the full stop after it gets 3.
    const Case cases[] = {
        {"a\xC3", "\xA9" "b", u"a\u00E9b", {0, 0, 1, 1, 3, 3}},
        {"\xE2", "\x82\xAC", u"\u20AC", {0, 0}},
        {"\xE2\x82", "\xAC.", u"\u20AC.", {0, 0, 3, 3}},
    };
    for (const Case &c : cases) {
        *pCase = c;
        ASSERT_EQ(process("ignored"), kOk);
        EXPECT_EQ(units(), c.text);
        EXPECT_EQ(entries(syncBytes), c.sync);
    }
}

TEST_F(XcoderTest, LargeInputIsConvertedInChunks) {
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    const std::string text = std::string(kXcoderChunk + 100, 'x') + "\xC3\xA9";
    ASSERT_EQ(process(text), kOk);
    // The last character takes two input bytes but is one unit, so the output has kXcoderChunk +
    // 101 units of 2 bytes.
    ASSERT_EQ(utf16.size(), 2 * (kXcoderChunk + 101));
    EXPECT_EQ(units().back(), u'\u00E9');
    const std::vector<uint32_t> sync = entries(syncBytes);
    ASSERT_EQ(sync.size(), utf16.size());
    // This is the first unit of the second chunk: offsets must go on from the first chunk and not
    // start again at 0.
    EXPECT_EQ(sync[2 * kXcoderChunk], kXcoderChunk);
    EXPECT_EQ(sync.back(), kXcoderChunk + 100);
}

TEST_F(XcoderTest, EachCallConvertsAtMostOneChunk) {
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    ASSERT_EQ(process(std::string(2 * kXcoderChunk + 5, 'x')), kOk);
    // Sizes are in output bytes, twice the input's for ASCII: two full chunks, then the remaining
    // 5 characters as 10 bytes.
    EXPECT_EQ(textPerCall, (std::vector<size_t>{2 * kXcoderChunk, 2 * kXcoderChunk, 10}));
    EXPECT_EQ(utf16.size(), 2 * (2 * kXcoderChunk + 5));
}

TEST_F(XcoderTest, CharacterCutByTheChunkBoundIsCompletedByTheNextCall) {
    // The whole input is there and has ended, but the chunk bound cuts a
    // character: the chunk's complete characters go out, the cut one with
    // the next chunk.
    struct Case {
        const char *name;
        size_t before;  // ASCII bytes before the character
        std::string character;
        char16_t unit;
    } cases[] = {
        {"two bytes, cut after one", kXcoderChunk - 1, "\xC3\xA9", u'\u00E9'},
        {"three bytes, cut after one", kXcoderChunk - 1, "\xE2\x82\xAC", u'\u20AC'},
        {"three bytes, cut after two", kXcoderChunk - 2, "\xE2\x82\xAC", u'\u20AC'},
    };
    addReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read"}), kOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(process(std::string(c.before, 'x') + c.character + "y"), kOk);
        // The first call gives only the ASCII bytes, because the chunk ends inside the next
        // character. The second gives that character and the y, two units or 4 bytes.
        EXPECT_EQ(textPerCall, (std::vector<size_t>{2 * c.before, 4}));
        const std::u16string u = units();
        ASSERT_EQ(u.size(), c.before + 2);
        EXPECT_EQ(u[c.before], c.unit);
        EXPECT_EQ(u.back(), u'y');
        const std::vector<uint32_t> sync = entries(syncBytes);
        ASSERT_EQ(sync.size(), utf16.size());
        // The cut character keeps the offset of its first byte, which lies in the chunk before,
        // and the y follows after the character's full length.
        EXPECT_EQ(sync[2 * c.before], c.before);
        EXPECT_EQ(sync.back(), c.before + c.character.size());
    }
}

// Builds a zeroed marker with the given positions. curPos is 7 throughout, so the expected lists
// also show that the mapper leaves that field alone. The text is not copied, so it has to outlive
// the request.
PpMarker marker(uint32_t type, uint32_t refPos, uint32_t refLen, const WChar *pText = nullptr) {
    PpMarker m{};
    m.type = type;
    m.refPos = refPos;
    m.refLen = refLen;
    m.curPos = 7;
    if (pText != nullptr) m.value.pString = const_cast<WChar *>(pText);
    return m;
}

const WChar kLatin[] = {'l', 'a', 't', 'i', 'n', 0};

TEST_F(XcoderTest, MarkerPositionsMapToInputOffsets) {
    // Over "a e-acute": UTF-16 byte 2 came from input byte 1; the end
    // position 4, one past the last entry, maps to that entry + 1.
    addReader();
    addMarkerWriter({marker(MARKER_WORD, 2, 2), marker(MARKER_SET_LANG, 2, 2, kLatin), marker(MARKER_SYNC, 0, 0),
                     marker(MARKER_INSERT_BOOKMARK, 0, 4, kLatin), marker(MARKER_WORD, 9, 1)});
    addMarkerReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read", "st/mark", "xcoder/mrksync", "st/collect"}), kOk);
    ASSERT_EQ(process("a\xC3\xA9"), kOk);
    // The entries are 0, 0, 1, 1. For the first word, start 2 maps to 1 and end 4 to 2, which
    // makes the length 1. The language marker keeps its 2, 2 unmapped, while the bookmark 0 to 4
    // becomes 0 to 2. For the word at 9 both ends lie beyond the entries and map to 2, so its
    // length is 0.
    EXPECT_EQ(seen, (std::vector<SeenMarker>{{MARKER_WORD, 1, 1, 7, u""},
                                             {MARKER_SET_LANG, 2, 2, 7, u"latin"},
                                             {MARKER_SYNC, 0, 0, 7, u""},
                                             {MARKER_INSERT_BOOKMARK, 0, 2, 7, u"latin"},
                                             {MARKER_WORD, 2, 0, 7, u""}}));
}

TEST_F(XcoderTest, PositionsOutsideTheSyncEntriesAreTraced) {
    // Over "ab" (entries 0..3): the end of the first marker and both
    // positions of the second lie beyond the entries.
    addMarkerWriter({marker(MARKER_WORD, 2, 5), marker(MARKER_WORD, 9, 1)});
    addMarkerReader();
    log.setLevel(3);  // the engine takes the level when it opens
    ASSERT_EQ(openEngine({"xcoder", "st/mark", "xcoder/mrksync", "st/collect"}), kOk);
    ASSERT_EQ(process("ab"), kOk);
    // Start 2 maps to 1 and the end, 2 + 5 = 7, is held at 2, so the first length shrinks to 1.
    // The second marker runs from 9 to 10, and both of these map to 2.
    EXPECT_EQ(seen, (std::vector<SeenMarker>{{MARKER_WORD, 1, 1, 7, u""}, {MARKER_WORD, 2, 0, 7, u""}}));
    std::vector<std::string> traces;
    // The filter also lets through traces of positions before the entries, so the comparison shows
    // that there were none.
    for (const auto &d : log.diagnostics())
        if (d.text.find("synch object") != std::string::npos) traces.push_back(d.text);
    const std::string beyond = "XCODER: Marker text position is beyond the end of the synch object, charPos=";
    EXPECT_EQ(traces, (std::vector<std::string>{beyond + "7, maxSyncPos=4, return position=2",
                                                beyond + "9, maxSyncPos=4, return position=2",
                                                beyond + "10, maxSyncPos=4, return position=2"}));
}

TEST_F(XcoderTest, MapperConsumesTheSyncEntriesItNoLongerNeeds) {
    // Over "abcd" (entries 0 0 1 1 2 2 3 3) the markers come in two
    // batches. After the first, the entries before its highest position
    // are consumed, though always the last one stays: positions of the
    // second batch before what is left map to the first entry left.
    struct Case {
        const char *name;
        std::vector<PpMarker> first, second;
        std::vector<SeenMarker> seen;
        std::vector<std::string> before;  // the "before the synch object" traces
    } cases[] = {
        {"the entries before position 4 go",
         {marker(MARKER_WORD, 4, 2)},
         {marker(MARKER_WORD, 4, 2), marker(MARKER_WORD, 2, 2)},
         {{MARKER_WORD, 2, 1, 7, u""}, {MARKER_WORD, 2, 1, 7, u""}, {MARKER_WORD, 2, 0, 7, u""}},
         {"charPos=2, syncPos=4, return position=2"}},
        {"the last entry stays",
         {marker(MARKER_WORD, 20, 0)},
         {marker(MARKER_WORD, 8, 0), marker(MARKER_WORD, 6, 2)},
         {{MARKER_WORD, 4, 0, 7, u""}, {MARKER_WORD, 4, 0, 7, u""}, {MARKER_WORD, 3, 1, 7, u""}},
         {"charPos=6, syncPos=7, return position=3"}},
    };
    // Points to the current case, so that one opened engine serves them all; the table outlives
    // the requests.
    auto pCase = std::make_shared<const Case *>(nullptr);
    FakeStage &src = addStage("st/mark");
    auto out = std::make_shared<HandlePair>();
    src.start = [out](StageCall &c) { return test::openStream(c, kStreamTypeMarkers, kStreamWrite, out.get()); };
    src.process = [out, pCase](StageCall &c) {
        *c.pResult = c.call == 0 ? RESULTS_PARTIAL : RESULTS_FULL;
        // The first call reports a partial result and leaves the stream open, so the markers reach
        // the mapper in two batches.
        if (c.call > 1) return kOk;
        const std::vector<PpMarker> &batch = c.call == 0 ? (*pCase)->first : (*pCase)->second;
        ResultCode rc = synthstream_Write(out->pObj, out->tag, batch.data(),
                                          static_cast<uint32_t>(batch.size() * sizeof(PpMarker)));
        if (rc != kOk || c.call == 0) return rc;
        c.pStage->open.clear();
        return synthstream_StreamClose(out->pObj, out->tag);
    };
    addMarkerReader();
    log.setLevel(3);  // the engine takes the level when it opens
    ASSERT_EQ(openEngine({"xcoder", "st/mark", "xcoder/mrksync", "st/collect"}), kOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        *pCase = &c;
        seen.clear();
        log.clear();
        ASSERT_EQ(process("abcd"), kOk);
        // In the first case entries 4 to 7 remain. Position 4 still maps to 2, but position 2 is
        // held at the first entry left, also 2, so that marker's length is 0. In the second case
        // position 20 would use up everything, yet entry 7 stays: 8 is one past it and maps to 3 +
        // 1 = 4, while 6 lies before it and maps to 3.
        EXPECT_EQ(seen, c.seen);
        const std::string prefix = "XCODER: Marker text position is before the synch object, ";
        std::vector<std::string> before;
        for (const auto &d : log.diagnostics())
            if (d.text.rfind(prefix, 0) == 0) before.push_back(d.text.substr(prefix.size()));
        EXPECT_EQ(before, c.before);
    }
}

TEST_F(XcoderTest, WithoutTranscoderTheMapperIsInactive) {
    addMarkerWriter({marker(MARKER_WORD, 2, 2)});
    addMarkerReader();
    ASSERT_EQ(openEngine({"st/mark", "xcoder/mrksync", "st/collect"}), kOk);
    ASSERT_EQ(process("ab"), kOk);
    // The marker passes unchanged. With sync entries for "ab" it would have become position 1,
    // length 1.
    EXPECT_EQ(seen, (std::vector<SeenMarker>{{MARKER_WORD, 2, 2, 7, u""}}));
    // The same when the transcoder left the text alone.
    seen.clear();
    setParam("inputmimetype", "text/plain;charset=utf-16");
    ASSERT_EQ(process("ab"), kOk);
    EXPECT_EQ(seen, (std::vector<SeenMarker>{{MARKER_WORD, 2, 2, 7, u""}}));
}

TEST_F(XcoderTest, OnlyWholeMarkerRecordsAreRead) {
    // A writer that does not keep to whole records: the cut one is left.
    static const StreamElementDesc kBytes = {1, nullptr, nullptr};
    addMarkerWriter({marker(MARKER_WORD, 2, 2), marker(MARKER_WORD, 0, 2)}, &kBytes, 5);
    addMarkerReader();
    ASSERT_EQ(openEngine({"xcoder", "st/mark", "xcoder/mrksync", "st/collect"}), kOk);
    ASSERT_EQ(process("a\xC3\xA9"), kOk);
    // The second record lacks its last 5 bytes and must not reach the collector; the first is
    // mapped as usual.
    EXPECT_EQ(seen, (std::vector<SeenMarker>{{MARKER_WORD, 1, 1, 7, u""}}));
}

TEST_F(XcoderTest, ExhaustedMemoryFailsCleanly) {
    addReader();
    addMarkerWriter({marker(MARKER_WORD, 2, 2), marker(MARKER_SET_LANG, 2, 2, kLatin)});
    addMarkerReader();
    ASSERT_EQ(openEngine({"xcoder", "st/read", "st/mark", "xcoder/mrksync", "st/collect"}), kOk);
    // Reset after the engine has opened, so that only the request's own allocations are counted.
    host.resetCounts();
    ASSERT_EQ(process("a\xC3\xA9"), kOk);
    const std::vector<SeenMarker> expected = seen;
    // The number of allocations one good request makes, which sets how many failure points the
    // loop tries.
    const long needed = host.requests();
    for (long k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        seen.clear();
        log.clear();
        host.failNth(k);
        const ResultCode rc = process("a\xC3\xA9");
        // Switched off again at once, or the failure could hit the recovery request below.
        host.failNth(0);
        // A failed allocation need not fail the request, but one that reports success must have
        // delivered every marker.
        if (rc == kOk) {
            EXPECT_EQ(seen, expected);
        }
        // Nothing stale stays behind: the next request runs as the first did
        // (and the fixture finds nothing outstanding once the engine closes).
        seen.clear();
        ASSERT_EQ(process("a\xC3\xA9"), kOk) << "after failing allocation " << k << ": " << joined();
        EXPECT_EQ(seen, expected);
    }
}

// The objects outside a pipeline: argument checks and a context without
// the broker.
class XcoderObjectTest : public test::HostTest {};

TEST_F(XcoderObjectTest, OpenNeedsAContextWithTheBroker) {
    Heap *pHeap = nullptr;
    ASSERT_EQ(heap_Open(host.memory(), host.user(), &pHeap), kOk);
    HandlePair hCtx{};
    ASSERT_EQ(ctx_Create(pHeap, nullptr, nullptr, nullptr, &hCtx), kOk);
    // Both components must answer the same way, so they share one set of checks.
    for (auto pf : {xcoder_GetInterface, mrksync_GetInterface}) {
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(pf(1, &pIface), kOk);
        const StageInterface *pOps = component_AsStage(pIface);
        // Starts out pointing at itself, so a null afterwards proves that the failed open cleared
        // the handle.
        HandlePair h{&h, 1};
        EXPECT_EQ(pOps->common.pfObjOpen(nullptr, 0, nullptr, 0, &h), kXcoderInvalidArg);
        EXPECT_EQ(h.pObj, nullptr);
        EXPECT_EQ(pOps->common.pfObjOpen(nullptr, 0, hCtx.pObj, hCtx.tag, nullptr), kXcoderInvalidArg);
        // The context is valid but was created without a broker. Only the failure is checked, not
        // its code.
        EXPECT_TRUE(rc_Failed(pOps->common.pfObjOpen(nullptr, 0, hCtx.pObj, hCtx.tag, &h)));
        EXPECT_EQ(h.pObj, nullptr);
        // A live object that is no stage, passed with a tag of 1, must be refused. The ProcessEnd
        // call tries the reverse, a proper tag with a null object.
        int other = 0;
        ProcessResult r{};
        EXPECT_EQ(pOps->common.pfObjClose(&other, 1), kXcoderInvalidHandle);
        EXPECT_EQ(pOps->pfProcessStart(&other, 1, nullptr, 0), kXcoderInvalidHandle);
        EXPECT_EQ(pOps->pfProcess(&other, 1, nullptr, 0, &r), kXcoderInvalidHandle);
        EXPECT_EQ(pOps->pfProcessEnd(nullptr, kTagXcoder), kXcoderInvalidHandle);
        EXPECT_EQ(pOps->common.pfObjReopen, nullptr);
        EXPECT_EQ(pOps->pfGetMimeTypes, nullptr);
    }
    // The context was created from this heap, so it has to go before the heap is closed.
    EXPECT_EQ(ctx_Destroy(hCtx.pObj, hCtx.tag), kOk);
    EXPECT_EQ(heap_Close(pHeap), kOk);
}

// first is the position that the first entry stands for, once earlier ones have been consumed.
// With first = 4, position 5 reads index 1 and gives 10, and position 2 lies before the entries,
// so it gives the first one, 10, and -1. At 6, one past the end, the result is 15 + 1 = 16 and
// still counts as inside, while 9 gives the same 16 with 1. Without entries the position comes
// back as it is.
TEST(MrkSyncMap, PositionsThroughTheEntries) {
    const uint32_t e[] = {10, 10, 11, 11, 15, 15};
    const auto *p = reinterpret_cast<const uint8_t *>(e);
    struct Case {
        uint32_t count, first, pos, expected;
        int outside;
    } cases[] = {
        {6, 0, 0, 10, 0},  {6, 0, 4, 15, 0},   {6, 0, 6, 16, 0},  {6, 0, 9, 16, 1},
        {6, 4, 5, 10, 0},  {6, 4, 2, 10, -1},  {0, 4, 7, 7, 0},   {0, 0, 123, 123, 0},
    };
    for (const Case &c : cases) {
        // None of the expected values, so the function must have written the flag.
        int outside = 9;
        EXPECT_EQ(mrksync_MapPosition(p, c.count, c.first, c.pos, &outside), c.expected) << c.pos;
        EXPECT_EQ(outside, c.outside) << c.pos;
    }
}

}  // namespace
}  // namespace nlex
