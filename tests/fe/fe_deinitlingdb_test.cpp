// The stage "fe_deinitlingdb", which no pipeline can name, driven through
// its operation table by a fake stage of a real engine: a test stage fills
// the database and the rule engine's value cells, the stage writes its three
// streams, and the fake stage reads them back byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/lingdb.h"
#include "engine/synthstream.h"
#include "fe/depes_codes.h"
#include "fe/fe_deinitlingdb.h"
#include "pp/marker.h"
#include "support/sentence_words_stage.h"

namespace nlex::test {
namespace {

// Runs the stage on prepared sentences and compares its text, marker and phoneme streams with
// literal bytes. A fake stage opens and starts the real one, then opens readers on the three
// streams; when processed it calls the real stage and drains the readers into "seen", which the
// tests inspect after run() returns. The parameterised cases cover the layout of the phoneme text
// and the marker positions that follow from it, and the single tests cover the end of the streams
// and the two value cells. The grammar here holds one empty rule set, so it rewrites nothing.
const char kGrammar[] = "layers 5\nruleset keep 0\nend\nsequence keep keep\n";

// Googletest wants test names of letters and digits, so other characters are dropped and the
// letter after them is raised: "a pause after" gives "APauseAfter".
std::string caseName(const char *pText) {
    std::string name;
    bool upper = true;
    for (const char *p = pText; *p != '\0'; ++p) {
        // The cast matters because the character functions are undefined for negative values of a
        // plain char.
        if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
}

const StageInterface *table() { return component_AsStage(fe_deinitlingdb_Interface()); }

struct Seen {
    // Starts as a value other than kOk, so a stage that was never called cannot pass for a
    // success.
    ResultCode rc = 0xFFFFFFFFu;
    std::string text, phonemes;
    std::vector<TestMarker> markers;
    bool markersWritten = false;
    bool textEnded = false;
};

// What a stream reader holds, and whether its writer closed.
ResultCode drain(HandlePair h, std::string *pBytes, bool *pEnded) {
    pBytes->clear();
    const void *p = nullptr;
    uint32_t available = 0;
    ResultCode rc = synthstream_ReadDirectStart(h.pObj, h.tag, &p, &available);
    if (rc_Ok(rc) && available != 0) {
        // The bytes are copied before ReadDirectEnd gives them back to the stream, as the pointer
        // belongs to the stream's buffer.
        pBytes->assign(static_cast<const char *>(p), available);
        rc = synthstream_ReadDirectEnd(h.pObj, h.tag, available);
    }
    uint32_t remaining = 0, end = 0;
    // Asked after the read, so the end flag describes the drained stream; if an earlier call
    // failed, "end" is still 0 and the stream counts as open.
    if (rc_Ok(rc)) rc = synthstream_GetRemaining(h.pObj, h.tag, &remaining, &end);
    *pEnded = end != 0;
    return rc;
}

class FeDeinitLingDbTest : public SentenceStageTest {
protected:
    void addDeinitStage() {
        FakeStage &stage = addStage("st/deinit");
        stage.start = [this](StageCall &c) {
            ResultCode rc = table()->common.pfObjOpen(nullptr, 0, c.hContext.pObj, c.hContext.tag, &hStage);
            if (rc_Ok(rc)) rc = table()->pfProcessStart(hStage.pObj, hStage.tag, c.hStreams.pObj, c.hStreams.tag);
            // Readers are opened after the stage's own start has succeeded, in the order of
            // kTypes: 0 text, 1 markers, 2 phonemes. The first failure ends the loop and is
            // returned.
            for (int i = 0; rc_Ok(rc) && i < 3; ++i) rc = openStream(c, kTypes[i], kStreamRead, &hReaders[i]);
            return rc;
        };
        stage.process = [this](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            // Preset to another value than the expected one, so the check below proves that the
            // stage set it.
            ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
            // The tested stage's code goes to seen.rc and is not returned to the engine; the fake
            // stage returns the result of reading the streams instead.
            seen.rc = table()->pfProcess(hStage.pObj, hStage.tag, c.hDatabase.pObj, c.hDatabase.tag, &result);
            EXPECT_EQ(result, RESULTS_FULL);
            bool ended = false;
            std::string markers;
            ResultCode rc = drain(hReaders[0], &seen.text, &seen.textEnded);
            if (rc_Ok(rc)) rc = drain(hReaders[2], &seen.phonemes, &ended);
            if (rc_Ok(rc)) rc = drain(hReaders[1], &markers, &ended);
            seen.markersWritten = !markers.empty();
            for (size_t at = 0; at + sizeof(PpMarker) <= markers.size(); at += sizeof(PpMarker)) {
                PpMarker m{};
                // Copied out because the bytes of a string need not be aligned for a PpMarker.
                std::memcpy(&m, markers.data() + at, sizeof(m));
                seen.markers.push_back(TestMarker{m.type, m.curPos, m.curLen, m.value.number});
            }
            return rc;
        };
        stage.end = [this](StageCall &) {
            ResultCode rc = table()->pfProcessEnd(hStage.pObj, hStage.tag);
            if (rc_Ok(rc)) rc = table()->common.pfObjClose(hStage.pObj, hStage.tag);
            return rc;
        };
    }

    ResultCode run(const TestSentence &s) {
        usePackage(kGrammar);
        addDeinitStage();
        sentence = s;
        setCells = true;
        // Cell A starts at 10 and cell B at 3, so the tests can tell a moved cell from an
        // untouched one.
        startCellA = 10;
        startCellB = 3;
        const ResultCode rc = openStages({"st/deinit"});
        if (rc_Failed(rc)) return rc;
        // The input is a mere trigger: the expected streams follow from the sentence set above,
        // not from "x".
        process("x");
        return seen.rc;
    }

    static constexpr const char *kTypes[3] = {kDepesContentType, kStreamTypeMarkers, kPhonemeContentType};
    HandlePair hStage{};
    HandlePair hReaders[3]{};
    Seen seen;
};

struct DeinitCase {
    const char *name;
    const char *useWordOrthography;  // null: not set
    TestSentence sentence;
    // The expected strings end in an explicit zero byte, which the s suffix keeps; a conversion
    // from a plain literal would stop before it.
    std::string text;      // the depes text stream
    std::string phonemes;  // the phoneme stream ("" for none)
    std::vector<TestMarker> markers;  // as written (none: not written)
};

// Lets Googletest print a failing case by its name instead of as raw bytes.
void PrintTo(const DeinitCase &c, std::ostream *pOut) { *pOut << c.name; }

// Works on its own copy of the word. The pause belongs to the word before it, though it is written
// in front of the next one.
TestWord paused(TestWord w, uint16_t pause) {
    w.silDur = pause;
    return w;
}

using namespace std::string_literals;

// Marker positions and lengths are counted in the phoneme text. In the first case "#pa%#[200]pc#"
// has 13 bytes, so the SYNC length goes from 5 to 13; the second word starts at byte 10, so its
// marker moves from 53 to 50 + 10 = 60, while the first word's stays at 50. Words are joined by
// "-*". In the second case "a*b" becomes "a-b", but a star at the start of a word or after a dash
// is kept.
const DeinitCase kCases[] = {
    {"a pause after a word joins the next with its length", nullptr,
     {"ab cd", {{MARKER_SYNC, 50, 5}, {MARKER_WORD, 50}, {MARKER_WORD, 53}},
      {paused(dctWord(0, 2, "pa"), 200), dctWord(3, 5, "pc")}, 1},
     "ab cd\0"s, "#pa%#[200]pc#\0"s, {{MARKER_SYNC, 50, 13}, {MARKER_WORD, 50}, {MARKER_WORD, 60}}},
    {"stars inside transcriptions become dashes", nullptr,
     {"a b c", {{MARKER_SYNC, 0, 5}}, {dctWord(0, 1, "a*b"), dctWord(2, 3, "*ab"), dctWord(4, 5, "a-*b")}, 1},
     "a b c\0"s, "#a-b-**ab-*a-*b#\0"s, {{MARKER_SYNC, 0, 16}}},
    {"the word orthography keeps the stars", "1",
     {"a b", {{MARKER_SYNC, 0, 3}}, {dctWord(0, 1, "a*b"), dctWord(2, 3, "c")}, 1},
     "a b\0"s, "#a*b-*c#\0"s, {{MARKER_SYNC, 0, 8}}},
    {"pauses of the first and the last markers frame the text", nullptr,
     {"ab", {{MARKER_SYNC, 0, 2}, {MARKER_INSERT_PAUSE, 0, 0, 300}, {MARKER_INSERT_PAUSE, 2, 0, 150}},
      {dctWord(0, 2, "pa")}, 1},
     "ab\0"s, "#[300]pa#[150]\0"s,
     {{MARKER_SYNC, 0, 14}, {MARKER_INSERT_PAUSE, 0, 0, 300}, {MARKER_INSERT_PAUSE, 14, 0, 150}}},
    {"prompts are enclosed in their marks", nullptr,
     {"a b c d", {{MARKER_SYNC, 0, 7}},
      {typedWord(WORD_BEG_PROMPT, 0, 1, "p1"), typedWord(WORD_PROMPT, 2, 3, "p2"),
       typedWord(WORD_BEG_REC_PROMPT, 4, 5, "r1"), dctWord(6, 7, "d")},
      1},
     "a b c d\0"s, "#\x10\x12p1-*p2\x12\x10-*\x10\x13r1\x13\x10-*d#\0"s, {{MARKER_SYNC, 0, 23}}},
    {"a prompt open at the end is closed", nullptr,
     {"a", {{MARKER_SYNC, 0, 1}}, {typedWord(WORD_BEG_PROMPT, 0, 1, "p1")}, 1},
     "a\0"s, "#\x10\x12p1\x12\x10#\0"s, {{MARKER_SYNC, 0, 8}}},
    {"words without a transcription and other types are left out", nullptr,
     {"a b c", {{MARKER_SYNC, 0, 5}, {MARKER_WORD, 2}},
      {dctWord(0, 1, ""), typedWord(WORD_PUNCT, 2, 3, "zz"), dctWord(4, 5, "c")}, 1},
     "a b c\0"s, "#c#\0"s, {{MARKER_SYNC, 0, 3}, {MARKER_WORD, 1}}},
    {"a text of one byte is written as two phrase breaks", nullptr,
     {"", {{MARKER_SYNC, 0, 0}}, {dctWord(0, 0, "pa")}, 1}, "##\0"s, "", {}},
    {"a sentence without text passes its markers on", nullptr,
     {std::nullopt, {{MARKER_SYNC, 4, 0}, {MARKER_WORD, 7}}, {dctWord(0, 0, "pa")}, 1}, "##\0"s, "",
     {{MARKER_SYNC, 4, 0}, {MARKER_WORD, 7}}},
};

// A class of its own because GetParam() is valid in parameterised tests alone, while the tests
// below use the plain fixture.
class FeDeinitLingDbCaseTest : public FeDeinitLingDbTest, public ::testing::WithParamInterface<DeinitCase> {};

TEST_P(FeDeinitLingDbCaseTest, WritesTheSentenceAsStreams) {
    const DeinitCase &c = GetParam();
    // Set before run(), which opens the engine.
    if (c.useWordOrthography != nullptr) params["usewordorthography"] = c.useWordOrthography;
    ASSERT_EQ(run(c.sentence), kOk);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.phonemes, c.phonemes);
    EXPECT_EQ(seen.markers, c.markers);
    EXPECT_TRUE(seen.textEnded) << "the sentence's end closes the streams";
    // The database is empty afterwards.
    EXPECT_EQ(readText(database()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Sentences, FeDeinitLingDbCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DeinitCase> &p) { return caseName(p.param.name); });

// The sentence's last field is 0 here and 1 in the cases above. The phonemes are still written in
// full, but the text stream is not closed.
TEST_F(FeDeinitLingDbTest, WithoutTheEndOfSentenceTheStreamsStayOpen) {
    ASSERT_EQ(run(TestSentence{"ab", {{MARKER_SYNC, 0, 2}}, {dctWord(0, 2, "pa")}, 0}), kOk);
    EXPECT_EQ(seen.phonemes, "#pa#\0"s);
    EXPECT_FALSE(seen.textEnded);
}

// Cell A gains the growth of the text, 8 - 5 = 3, and the 3 that cell B held; cell B ends at 0.
TEST_F(FeDeinitLingDbTest, MovesTheValueCells) {
    ASSERT_EQ(run(TestSentence{"ab cd", {{MARKER_SYNC, 0, 5}}, {dctWord(0, 2, "pa"), dctWord(3, 5, "pc")}, 1}), kOk);
    // Phoneme text "#pa-*pc#": 8 bytes for a text of 5.
    EXPECT_EQ(cellA, 10u + 3u + 3u);
    EXPECT_EQ(cellB, 0u);
}

// The change in length may be negative: 3 - 8 = -5, so cell A ends at 10 - 5 + 3 = 8.
TEST_F(FeDeinitLingDbTest, AShorterPhonemeTextTakesCellABack) {
    ASSERT_EQ(run(TestSentence{"abcdefgh", {{MARKER_SYNC, 0, 8}}, {dctWord(0, 8, "p")}, 1}), kOk);
    // "#p#" is 3 bytes for a text of 8.
    EXPECT_EQ(cellA, 10u - 5u + 3u);
    EXPECT_EQ(cellB, 0u);
    EXPECT_EQ(seen.markers[0].curLen, 3u);
}

}  // namespace
}  // namespace nlex::test
