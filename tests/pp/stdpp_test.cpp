// The "pp/text" stage in a real engine: "xcoder", "pp/text" and
// "xcoder/mrksync" over preprocessing data and a "fecfg" dictionary
// compiled from sources, with a recording stage after them that takes each
// element's text and markers as they arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictc/dictc.h"
#include "engine/engine.h"
#include "engine/pipeline.h"
#include "engine/synthstream.h"
#include "pkgbuild/pkgbuild.h"
#include "ppc/ppc.h"
#include "pp/marker.h"
#include "pp/stdpp.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

constexpr char kUtf16[] = "text/plain;charset=utf-16";

// Escapes as a request writes them, a sentence end after '.', '!' or '?'
// before a blank, "Dr." and "Mr." as non-final abbreviations.
const char kPpSource[] = R"SRC(
mode plain
wparser pp/wparser_none
escape pause arg MARKER_INSERT_PAUSE -
escape mrk arg MARKER_INSERT_BOOKMARK -
escape eos noarg MARKER_SENTENCE_BOUNDARY 1
range MARKER_INSERT_PAUSE 0 10000
pattern esc \x1b\x00
pattern enhancedescseq (?s)\\\x00((?:[a-z]\x00)+)=\x00(?:\\\x00|((?:[^\\].|.[^\x00])+))
pattern esccomment (?s)\\\x00!\x00(?:[^\\].|.[^\x00])*\\\x00
pattern esctoi (?s)/\x00(\+\x00)
pattern basicesc (?s)\\\x00((?:[a-z]\x00)+)\\\x00
pattern basicescwitharg (?s)\\\x00((?:[a-z]\x00)+)((?:[0-9]\x00)+)\\\x00
eos list 1 (?s)[.!?]\x00()[ \t\r\n]\x00
eosbreak , ;
eosscanmode 1
)SRC";

struct Marker {
    uint32_t type, refPos, refLen, curPos, curLen;
};

// What the recording stage found at one call.
struct Seen {
    std::u16string text;
    std::vector<Marker> markers;
    bool textEnded = false;
    bool markersEnded = false;
};

std::string bytesOf(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

class StdPpTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        ppc::Source src;
        ppc::Chunks chunks;
        std::string error;
        ASSERT_TRUE(ppc::parse(kPpSource, &src, &error)) << error;
        ASSERT_TRUE(ppc::compile(src, &chunks, &error)) << error;
        packageEntries.emplace_back("pp_smp", bytesOf(ppc::writeFile(chunks)));
        dictc::Options options;
        options.separator = '\t';
        dictc::Dictionary fecfg{"fecfg", {{"punc", ".,;:!?"}, {"ppabbrscanback", "32|9"}}, options};
        dictc::Dictionary nbs{"neosnbs", {}, options};
        for (const char *a : {"Dr.", "Mr."}) {
            std::string key;
            ASSERT_TRUE(pkgbuild::utf16HexKey(a, &key));
            nbs.entries.emplace_back(key, "1");
        }
        dictc::Entry e;
        ASSERT_TRUE(dictc::compile({fecfg, nbs}, {}, &e, &error)) << error;
        packageEntries.emplace_back("sysdct_smp_main", bytesOf(e.bytes));
        realLexicon = true;
        FakeStage &rec = addStage("st/rec");
        rec.start = [this](StageCall &c) {
            seen.clear();
            ResultCode rc = openStream(c, kUtf16, kStreamRead, &hText);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamRead, &hMarkers);
            if (rc_Failed(rc)) {
                // A stage whose start failed gets no ProcessEnd.
                for (HandlePair hOpen : c.pStage->open) synthstream_StreamClose(hOpen.pObj, hOpen.tag);
                c.pStage->open.clear();
            }
            return rc;
        };
        rec.process = [this](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            return record();
        };
    }

    ResultCode record() {
        Seen s;
        std::string bytes;
        ResultCode rc = readAll(hText, &bytes);
        if (rc_Failed(rc)) return rc;
        s.text.assign(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2);
        rc = readAll(hMarkers, &bytes);
        if (rc_Failed(rc)) return rc;
        for (size_t at = 0; at + sizeof(PpMarker) <= bytes.size(); at += sizeof(PpMarker)) {
            PpMarker m;
            memcpy(&m, bytes.data() + at, sizeof(PpMarker));
            s.markers.push_back(Marker{m.type, m.refPos, m.refLen, m.curPos, m.curLen});
        }
        uint32_t left = 0, ended = 0;
        rc = synthstream_GetRemaining(hText.pObj, hText.tag, &left, &ended);
        s.textEnded = ended != 0;
        if (rc_Ok(rc)) rc = synthstream_GetRemaining(hMarkers.pObj, hMarkers.tag, &left, &ended);
        s.markersEnded = ended != 0;
        seen.push_back(s);
        return rc;
    }

    // With the mapper the recorder sees its marker stream (reference
    // positions in input bytes), without it the stage's own.
    ResultCode open(const std::map<std::string, std::string> &params = {}, bool mapper = true) {
        std::map<std::string, std::string> all{{"langcode", "smp"}, {"fecfg", "main"}};
        all.insert(params.begin(), params.end());
        if (!mapper) return openEngine({"xcoder", "pp/text", "st/rec"}, all);
        return openEngine({"xcoder", "pp/text", "xcoder/mrksync", "st/rec"}, all);
    }

    std::vector<std::u16string> texts() const {
        std::vector<std::u16string> out;
        for (const Seen &s : seen) out.push_back(s.text);
        return out;
    }

    // The word markers of all calls as {refPos, refLen} (input bytes).
    std::vector<std::pair<uint32_t, uint32_t>> words() const {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Seen &s : seen)
            for (const Marker &m : s.markers)
                if (m.type == MARKER_WORD) out.emplace_back(m.refPos, m.refLen);
        return out;
    }

    // The "[SEQ]" traces that begin with `prefix`, the rest of each.
    std::vector<std::string> traces(const std::string &prefix) const {
        std::vector<std::string> out;
        for (const LogSink::Diagnostic &d : log.diagnostics()) {
            const size_t at = d.text.find(prefix);
            if (at != std::string::npos) out.push_back(d.text.substr(at + prefix.size()));
        }
        return out;
    }

    // Every call but the last sees open streams, the last both closed.
    void expectClosedOnlyAtTheEnd() const {
        ASSERT_FALSE(seen.empty());
        for (size_t i = 0; i < seen.size(); ++i) {
            const bool last = i + 1 == seen.size();
            EXPECT_EQ(seen[i].textEnded, last) << i;
            EXPECT_EQ(seen[i].markersEnded, last) << i;
        }
    }

    HandlePair hText{};
    HandlePair hMarkers{};
    std::vector<Seen> seen;
};

TEST_F(StdPpTest, EachSentenceReachesTheNextStageAloneAndTheLastClosesTheStreams) {
    ASSERT_EQ(open({}, false), kOk);
    ASSERT_EQ(process("Hello there. Dr. Smith is here. Bye now."), kOk);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Hello there.", u"Dr. Smith is here.", u"Bye now."}));
    expectClosedOnlyAtTheEnd();
    // Each element's list begins with its sync marker at the text position.
    uint32_t written = 0;
    for (const Seen &s : seen) {
        ASSERT_FALSE(s.markers.empty());
        EXPECT_EQ(s.markers[0].type, MARKER_SYNC);
        EXPECT_EQ(s.markers[0].curPos, written);
        written += static_cast<uint32_t>(2 * s.text.size());
    }
    // A second request on the same engine starts afresh.
    ASSERT_EQ(process("Again."), kOk);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Again."}));
}

TEST_F(StdPpTest, WordMarkersPointAtTheWordsInTheHostsBytes) {
    ASSERT_EQ(open(), kOk);
    // "ü" and "ß" take two UTF-8 bytes, one UTF-16 unit; the pause escape
    // stands for 14 bytes of input and none of the text.
    const std::string input = "Grüße dich. Jürgen \x1b\\pause=300\\kommt.";
    ASSERT_EQ(process(input), kOk);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Grüße dich.", u"Jürgen kommt."}));
    auto at = [&](const char *word) { return static_cast<uint32_t>(input.find(word)); };
    EXPECT_EQ(words(), (std::vector<std::pair<uint32_t, uint32_t>>{
                           {at("Gr"), 7}, {at("dich"), 5}, {at("J"), 7}, {at("kommt"), 6}}));
    bool pause = false;
    for (const Seen &s : seen)
        for (const Marker &m : s.markers)
            if (m.type == MARKER_INSERT_PAUSE) {
                pause = true;
                EXPECT_EQ(m.refPos, at("\x1b"));
            }
    EXPECT_TRUE(pause);
}

TEST_F(StdPpTest, AnEscapeCutAtAnyBlockEdgeBecomesOneMarker) {
    ASSERT_EQ(open(), kOk);
    const std::string escape = "\x1b\\pause=300\\";
    // The escape starts at every unit from 8 before the first block's end
    // of 128 units to past it, so that the edge falls before, inside and
    // after it.
    for (size_t start = 120; start <= 130; ++start) {
        std::string input;
        while (input.size() < start) input += "ab ";
        input.resize(start);
        input += escape + "cd.";
        ASSERT_EQ(process(input), kOk) << start;
        std::u16string all;
        std::vector<uint32_t> pauses;
        for (const Seen &s : seen) {
            all += s.text;
            for (const Marker &m : s.markers)
                if (m.type == MARKER_INSERT_PAUSE) pauses.push_back(m.refPos);
        }
        std::string expected = input.substr(0, start) + "cd.";
        EXPECT_EQ(all, std::u16string(expected.begin(), expected.end())) << start;
        EXPECT_EQ(pauses, std::vector<uint32_t>{static_cast<uint32_t>(start)}) << start;
    }
}

TEST_F(StdPpTest, EachReadModeCutsItsOwnElements) {
    struct Case {
        const char *mode;
        std::vector<std::u16string> elements;
    };
    const Case cases[] = {
        {"1", {u"Ab cd. Ef!"}},
        {"3", {u"Ab", u"cd.", u"Ef!"}},
        {"2", {u"A", u"b", u"c", u"d", u".", u"E", u"f", u"!"}},
    };
    ASSERT_EQ(open(), kOk);
    for (const Case &c : cases) {
        setParam("readmode", c.mode);
        ASSERT_EQ(process("Ab cd.  Ef!"), kOk) << c.mode;
        std::vector<std::u16string> got;
        for (const Seen &s : seen) {
            std::u16string t;
            for (char16_t u : s.text)
                if (u != u' ') t += u;
            if (!t.empty()) got.push_back(t);
        }
        if (std::string(c.mode) == "1") {
            // Sentences: the blanks between them go with neither.
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[0].text, u"Ab cd.");
            EXPECT_EQ(seen[1].text, u"Ef!");
        } else {
            EXPECT_EQ(got, c.elements) << c.mode;
        }
    }
}

TEST_F(StdPpTest, TheInputIsReadInBlocksOf128Units) {
    log.setLevel(5);
    ASSERT_EQ(open(), kOk);
    std::string input;
    while (input.size() < 300) input += "abcd ";
    input.resize(300);
    input[299] = 'x';
    ASSERT_EQ(process(input), kOk);
    EXPECT_EQ(traces("[SEQ] AFTER seq_GetTextBlock tag=1000 len="),
              (std::vector<std::string>{"128 text=\"" + input.substr(0, 128) + "\"",
                                        "128 text=\"" + input.substr(128, 128) + "\"",
                                        "44 text=\"" + input.substr(256) + "\"", "0 text=\"\""}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text.size(), 300u);
}

// The window sizes the sequencer was given, in order, without repeats.
std::vector<uint32_t> windows(const std::vector<std::string> &lines) {
    std::vector<uint32_t> out;
    for (const std::string &l : lines) {
        const uint32_t n = static_cast<uint32_t>(std::stoul(l));
        if (out.empty() || out.back() != n) out.push_back(n);
    }
    return out;
}

TEST_F(StdPpTest, TheWindowGoesBackOnceTheThresholdIsPassed) {
    log.setLevel(5);
    ASSERT_EQ(open(), kOk);
    // 150 sentences of 16 units, a blank between two: 5098 bytes of
    // UTF-16. An element takes its 32 bytes and the 2 of the blank before
    // it (the first has none).
    std::string input;
    for (int i = 0; i < 150; ++i) input += "Sentence " + std::to_string(100 + i) + " is. ";
    input.pop_back();
    ASSERT_EQ(input.size() * 2, 5098u);
    struct Case {
        const char *size;
        std::vector<uint32_t> windows;
    };
    // 1024: back after 31 elements (1052 bytes, then 1054 each time); 100
    // is below the smallest threshold and changes nothing; 4096: back after
    // 121 elements (4112 bytes).
    const Case cases[] = {
        {nullptr, {5098, 5098 - 1052, 5098 - 2106, 5098 - 3160, 5098 - 4214}},
        {"100", {5098, 5098 - 1052, 5098 - 2106, 5098 - 3160, 5098 - 4214}},
        {"4096", {5098, 5098 - 4112}},
        // Reaching the threshold is not enough: 31 elements are exactly
        // 1052 bytes, the window goes back after 32 (1086 bytes).
        {"1052", {5098, 5098 - 1086, 5098 - 2140, 5098 - 3194, 5098 - 4248}},
    };
    for (const Case &c : cases) {
        log.clear();
        if (c.size != nullptr) setParam("ppreaddirectsize", c.size);
        ASSERT_EQ(process(input), kOk);
        EXPECT_EQ(windows(traces("[SEQ] pfReadDirectStart returns cTextInStream ")), c.windows)
            << (c.size ? c.size : "default");
        ASSERT_EQ(seen.size(), 150u);
        EXPECT_EQ(seen[149].text, u"Sentence 249 is.");
        // Every element's words still point at their input bytes.
        EXPECT_EQ(words().back(), (std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(input.size() - 3), 3}));
    }
}

TEST_F(StdPpTest, AnInputEndingAtASentenceMarkerEndsWithoutAnotherElement) {
    ASSERT_EQ(open({}, false), kOk);
    ASSERT_EQ(process("One. Two.\x1b\\eos\\"), kOk);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, u"One.");
    EXPECT_EQ(seen[1].text, u"Two.");
    // The call after the last element finds the input exhausted: nothing
    // more is written and both streams are closed.
    for (size_t i = 2; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].text.empty());
        EXPECT_TRUE(seen[i].markers.empty());
    }
    expectClosedOnlyAtTheEnd();
}

TEST_F(StdPpTest, AnEmptyInputEndsAtTheFirstCallWithoutWriting) {
    // A stage in the transcoder's place writes no text and closes its stream.
    HandlePair hOut{};
    FakeStage &empty = addStage("st/empty");
    empty.start = [&hOut](StageCall &c) {
        return synthstream_StreamOpen(c.hStreams.pObj, c.hStreams.tag, 1, kUtf16, nullptr, kStreamWrite, &hOut);
    };
    empty.process = [&hOut](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        const ResultCode rc = synthstream_StreamClose(hOut.pObj, hOut.tag);
        hOut = HandlePair{};
        return rc;
    };
    ASSERT_EQ(openEngine({"st/empty", "pp/text", "st/rec"}, {{"langcode", "smp"}, {"fecfg", "main"}}), kOk);
    ASSERT_EQ(process("ignored"), kOk);
    EXPECT_EQ(joined(), "start:st/empty start:st/rec st/empty st/rec end:st/empty end:st/rec");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].text.empty());
    EXPECT_TRUE(seen[0].markers.empty());
    EXPECT_TRUE(seen[0].textEnded);
    EXPECT_TRUE(seen[0].markersEnded);
}

// The stage's own object in the open engine.
class StdPpStageTest : public StdPpTest {
protected:
    void findStage() {
        const Pipeline *pPipe = static_cast<Engine *>(hEngine.pObj)->pPipeline;
        for (uint16_t i = 0; i < pPipe->stageCount; ++i) {
            if (std::string(pPipe->ppStages[i]->pModuleName) == "pp/text") {
                ops = component_AsStage(pPipe->ppStages[i]->pIface);
                h = pPipe->ppStages[i]->hObject;
            }
        }
        ASSERT_NE(ops, nullptr);
    }
    const StageInterface *ops = nullptr;
    HandlePair h{};
};

TEST_F(StdPpStageTest, CallsOutsideARequestAndPlainModeResourcesFail) {
    ASSERT_EQ(open(), kOk);
    findStage();
    ProcessResult r = RESULTS_NONE_NEED_MORE_INPUT;
    EXPECT_EQ(ops->pfProcess(h.pObj, h.tag, nullptr, 0, &r), 0x81102011u);
    ASSERT_EQ(process("Done."), kOk);
    EXPECT_EQ(ops->pfProcess(h.pObj, h.tag, nullptr, 0, &r), 0x81102011u);  // ProcessEnd closed the input
    EXPECT_EQ(ops->pfProcess(h.pObj, h.tag + 1, nullptr, 0, &r), 0x81102008u);
    const char *const *pTypes = reinterpret_cast<const char *const *>(&r);
    EXPECT_EQ(ops->pfGetMimeTypes(h.pObj, h.tag, &pTypes), kOk);
    EXPECT_EQ(pTypes, nullptr);
    HandlePair hRes{};
    const char data[5] = {};
    struct Case {
        const char *type;
        const char *uri;
        const void *data;
        uint32_t size;
        ResultCode rc;
    };
    const Case cases[] = {
        {"application/x-any", nullptr, nullptr, 5, 0x81102007u},
        {"application/x-any", nullptr, data, 0, 0x81102007u},
        {nullptr, "file.txt", nullptr, 0, 0x81102007u},
        {"application/x-any", "file.txt", nullptr, 0, 0x81102001u},
        {"application/x-any", nullptr, data, 5, 0x81102001u},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(ops->pfResourceLoad(h.pObj, h.tag, c.type, c.uri, c.data, c.size, nullptr, 0, &hRes), c.rc)
            << (c.uri ? c.uri : "-") << c.size;
        EXPECT_EQ(log.hasError(1924), c.rc == 0x81102007u);
    }
    EXPECT_EQ(ops->pfResourceUnload(h.pObj, h.tag, &hRes, 1), 0x81102008u);
    const ComponentInterface *pIface = nullptr;
    EXPECT_EQ(stdpp_GetInterface(2, &pIface), 0x81102001u);
}

TEST_F(StdPpStageTest, AFailedReopenIsReportedAndLeavesTheStageWithoutASequencer) {
    ASSERT_EQ(open(), kOk);
    findStage();
    EXPECT_EQ(ops->common.pfObjReopen(h.pObj, h.tag), kOk);
    ASSERT_EQ(process("Still here."), kOk);
    EXPECT_EQ(texts(), (std::vector<std::u16string>{u"Still here."}));
    host.failFrom(1);
    const ResultCode rc = ops->common.pfObjReopen(h.pObj, h.tag);
    host.failNth(0);
    EXPECT_TRUE(rc_Failed(rc)) << std::hex << rc;
    ProcessResult r = RESULTS_NONE_NEED_MORE_INPUT;
    EXPECT_EQ(ops->pfProcess(h.pObj, h.tag, nullptr, 0, &r), 0x81102007u);
    EXPECT_EQ(ops->pfProcessStart(h.pObj, h.tag, nullptr, 0), 0x81102007u);
    EXPECT_EQ(ops->common.pfObjReopen(h.pObj, h.tag), 0x81102007u);
    // The engine's close frees the stage once, with nothing left behind
    // (the fixture's host checks every block at the end).
}

TEST_F(StdPpTest, EveryFailedAllocationOfAnOpenOrARequestLeavesNothingBehind) {
    host.resetCounts();
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("Hello there. Dr. Smith \x1b\\pause=30\\is here."), kOk);
    ASSERT_EQ(seen.size(), 2u);
    const long requests = host.requests();
    freeOutputs();
    ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    hEngine = HandlePair{};
    // What the instance keeps after a first engine (its module cache).
    const long before = host.outstanding();
    for (long k = 1; k <= requests; ++k) {
        host.failNth(k);
        ResultCode rc = open();
        if (rc_Ok(rc)) rc = process("Hello there. Dr. Smith \x1b\\pause=30\\is here.");
        host.failNth(0);
        freeOutputs();
        if (hEngine.pObj != nullptr) {
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk) << k;
        }
        hEngine = HandlePair{};
        ASSERT_EQ(host.outstanding(), before) << k << ": " << std::hex << rc;
    }
}

}  // namespace
}  // namespace nlex::test
