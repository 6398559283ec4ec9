// The marker stage phonmapmrk, driven through its table over a real stream
// set and phoneme-map service: the parameters that switch it, phoneme
// markers turned into K&V+ markers that own their text, markers passed on
// unchanged, missing shared objects, handles, and allocation failures.
#include "phonmap/phonmapmrk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/synthstream.h"
#include "phonmap/phonmap_fixture.h"
#include "pp/marker.h"

namespace nlex::test {
namespace {

// Drives a marker stage through its interface table and compares the markers that a downstream
// reader finds with the expected ones. The fixture registers a stream set and a phoneme map as
// shared objects, which the stage looks up when it is opened. A request then goes through start(),
// feed() and step(), or through run() for the whole sequence, and output() copies the result and
// drops the streams. The handles are fixture members, so a request has to be ended by output() or
// endRequest() before the next start() overwrites them.
constexpr ResultCode kMrkInvalidArg = 0x8A702007u;
constexpr ResultCode kMrkBadHandle = 0x8A702008u;
constexpr ResultCode kObjcNotFoundCode = 0x8B602014u;
constexpr ResultCode kNoParam = 0x8B702014u;

// A marker flattened for comparison. The text is a copy because output() resets the stream set
// before a test compares anything, so a pointer taken from the stream could not be relied on by
// then.
struct Seen {
    uint32_t type;
    uint32_t curPos;
    std::string text;    // string-valued types
    uint32_t number;     // the others
    // Kept apart from the text, so that a null pointer cannot pass for the empty string kConverted
    // expects for the unknown phoneme.
    bool null;           // a string-valued marker without a string
    bool operator==(const Seen &) const = default;
};

PpMarker numberMarker(uint32_t type, uint32_t value, uint32_t pos) {
    PpMarker m{};
    m.type = type;
    m.curPos = pos;
    m.value.number = value;
    return m;
}

class PhonMapMrkTest : public PhonMapTest {
protected:
    void SetUp() override {
        PhonMapTest::SetUp();
        stage = phonmapmrk_Table();
        // In sample() 'T' arrives with bit 0x100 set and must still give "t", so that bit may not
        // take part in the lookup; 'A' gives "a:", and 'Q' is in neither block.
        usePackage(PackageWriter().entry("phonmap_enu_tom",
                                         phmpFile({{"VOIC", {{"t", "T"}, {"a:", "A"}}}, {"LANG", {{"t", "L"}}}})));
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(synthstream_GetInterface(1, &pIface), kOk);
        ASSERT_EQ(synthstream_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hSet), kOk);
        ObjcRecord set{kObjcKindComponent, pIface, hSet, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "SYNTHSTREAM", &set), kOk);
        ASSERT_EQ(open(), kOk);
        ASSERT_EQ(phonmap_GetInterface(1, &pIface), kOk);
        ObjcRecord map{kObjcKindComponent, pIface, hMap, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "PHONMAP", &map), kOk);
        setParam("markermode", "4");
    }
    // Undoes SetUp from the user down to the used: streams, stage, registrations, then the stream
    // set itself. The results of the two unregister calls are not checked because some tests have
    // already removed one of the objects.
    void TearDown() override {
        endRequest();
        closeStage();
        objc_UnregisterObject(context->pObjects, "PHONMAP");
        objc_UnregisterObject(context->pObjects, "SYNTHSTREAM");
        EXPECT_EQ(synthstream_ObjClose(hSet.pObj, hSet.tag), kOk);
        PhonMapTest::TearDown();
    }
    ResultCode openStage() {
        // A test may open more than once; closing first keeps the old handle from being
        // overwritten while its object is still open.
        closeStage();
        return stage->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hStage);
    }
    void closeStage() {
        if (hStage.pObj != nullptr) { EXPECT_EQ(stage->common.pfObjClose(hStage.pObj, hStage.tag), kOk); }
        // Clearing the handle makes a second call do nothing, as when TearDown follows a test that
        // closed the stage.
        hStage = HandlePair{};
    }

    // As the pipeline does: the input's writer at position 0, the stage's
    // start at 1, a collecting reader at 2; then the input is written.
    ResultCode start() {
        EXPECT_EQ(synthstream_SetPipelinePos(hSet.pObj, hSet.tag, 0), kOk);
        EXPECT_EQ(synthstream_StreamOpen(hSet.pObj, hSet.tag, 1, kStreamTypeMarkers, nullptr, kStreamWrite, &hWriter),
                  kOk);
        EXPECT_EQ(synthstream_SetPipelinePos(hSet.pObj, hSet.tag, 1), kOk);
        // The code is kept and handed back, not asserted, because a refused start is one of the
        // tested outcomes. The reader is opened in either case, so endRequest() finds the same
        // handles.
        const ResultCode rc = stage->pfProcessStart(hStage.pObj, hStage.tag, hSet.pObj, hSet.tag);
        EXPECT_EQ(synthstream_SetPipelinePos(hSet.pObj, hSet.tag, 2), kOk);
        EXPECT_EQ(synthstream_StreamOpen(hSet.pObj, hSet.tag, 2, kStreamTypeMarkers, nullptr, kStreamRead, &hReader),
                  kOk);
        return rc;
    }
    void feed(const std::vector<PpMarker> &markers, bool close = true) {
        if (!markers.empty()) {
            ASSERT_EQ(synthstream_Write(hWriter.pObj, hWriter.tag, markers.data(),
                                        static_cast<uint32_t>(markers.size() * sizeof(PpMarker))),
                      kOk);
        }
        if (close) {
            ASSERT_EQ(synthstream_StreamClose(hWriter.pObj, hWriter.tag), kOk);
            // Marks the writer as closed; endRequest() would otherwise close it a second time.
            hWriter = HandlePair{};
        }
    }
    ResultCode step(ProcessResult *pResult) {
        *pResult = RESULTS_PARTIAL;
        return stage->pfProcess(hStage.pObj, hStage.tag, nullptr, 0, pResult);
    }
    // One request over `markers`: at most 4 Process calls.
    ResultCode run(const std::vector<PpMarker> &markers, std::vector<ProcessResult> *pResults = nullptr) {
        ResultCode rc = start();
        feed(markers);
        // A start that failed gets neither Process nor ProcessEnd. The input is already written
        // and its writer closed, so the caller has just the reader left to drop.
        if (rc_Failed(rc)) return rc;
        for (int i = 0; i < 4 && rc_Ok(rc); ++i) {
            ProcessResult result = RESULTS_PARTIAL;
            rc = step(&result);
            if (pResults != nullptr) pResults->push_back(result);
        }
        const ResultCode rcEnd = stage->pfProcessEnd(hStage.pObj, hStage.tag);
        // An error from Process takes precedence over whatever ProcessEnd returns, since it came
        // first.
        return rc_Ok(rc) ? rcEnd : rc;
    }
    // What the collecting reader finds; the request's streams are dropped.
    std::vector<Seen> output() {
        std::vector<Seen> seen;
        const void *p = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(synthstream_ReadDirectStart(hReader.pObj, hReader.tag, &p, &n), kOk);
        // Steps over whole markers; an incomplete one at the tail would be left out and show up as
        // a wrong count.
        for (uint32_t at = 0; at + sizeof(PpMarker) <= n; at += sizeof(PpMarker)) {
            PpMarker m;
            // The stream hands out plain bytes, so each marker is copied to a properly aligned
            // object before its fields are read.
            std::memcpy(&m, static_cast<const uint8_t *>(p) + at, sizeof(m));
            Seen s{m.type, m.curPos, "", 0, false};
            if (ppmarker_IsStringType(m.type)) {
                s.null = m.value.pString == nullptr;
                s.text = narrow(m.value.pString);
            } else {
                s.number = m.value.number;
            }
            seen.push_back(s);
        }
        EXPECT_EQ(synthstream_ReadDirectEnd(hReader.pObj, hReader.tag, n), kOk);
        // Has to come after the loop, which reads strings through pointers held in the markers.
        endRequest();
        return seen;
    }
    void endRequest() {
        if (hReader.pObj != nullptr) { EXPECT_EQ(synthstream_StreamClose(hReader.pObj, hReader.tag), kOk); }
        if (hWriter.pObj != nullptr) { EXPECT_EQ(synthstream_StreamClose(hWriter.pObj, hWriter.tag), kOk); }
        // With the handles cleared, TearDown can call this again after output() has done so.
        hReader = hWriter = HandlePair{};
        EXPECT_EQ(synthstream_Reset(hSet.pObj, hSet.tag, 0), kOk);
    }

    std::vector<PpMarker> sample() {
        PpMarker lang{};
        lang.type = MARKER_SET_LANG;
        lang.curPos = 3;
        // The marker only borrows this pointer, so the characters live in a fixture member that
        // outlasts the request, not in a local that would be gone once sample() returns.
        lang.value.pString = latin.data();
        return {numberMarker(MARKER_SENTENCE_BOUNDARY, 5, 0), numberMarker(MARKER_PHONEME, 0x100 | 'T', 1),
                numberMarker(MARKER_PHONEME, 'Q', 2), lang, numberMarker(MARKER_PHONEME, 'A', 4)};
    }

    const StageInterface *stage = nullptr;
    HandlePair hSet{}, hStage{}, hWriter{}, hReader{};
    std::vector<WChar> latin = wide("latin");
};

const std::vector<Seen> kConverted = {
    {MARKER_SENTENCE_BOUNDARY, 0, "", 5, false},
    {MARKER_PHONEME_KVP, 1, "t", 0, false},
    {MARKER_PHONEME_KVP, 2, "", 0, false},  // unknown: no text (the copy of none is empty)
    {MARKER_SET_LANG, 3, "latin", 0, false},
    {MARKER_PHONEME_KVP, 4, "a:", 0, false},
};

TEST_F(PhonMapMrkTest, NoGetInterfaceButAStageTable) {
    EXPECT_EQ(stage->common.pfObjReopen, nullptr);
    EXPECT_EQ(stage->pfGetMimeTypes, nullptr);
    EXPECT_NE(stage->pfProcess, nullptr);
}

TEST_F(PhonMapMrkTest, PhonemeMarkersBecomeKvPMarkers) {
    ASSERT_EQ(openStage(), kOk);
    std::vector<ProcessResult> results;
    ASSERT_EQ(run(sample(), &results), kOk);
    EXPECT_EQ(output(), kConverted);
    EXPECT_EQ(results.front(), RESULTS_FULL);
    EXPECT_TRUE(traced("PHONMAP: Entering phonmapmrk_ObjOpen"));
    EXPECT_TRUE(traced("PHONMAP: Leaving phonmapmrk_ObjOpen: 0"));
}

TEST_F(PhonMapMrkTest, ParametersSwitchTheStage) {
    // Modes 4, 5 and 12 contain the bit of value 4 and convert, mode 3 does not. A missing mode
    // makes the start fail, while a missing enable parameter counts as on, and so does -1: just
    // "0" turns the stage off here.
    struct Case {
        const char *pMode;     // null: not set
        const char *pEnabled;  // null: not set
        ResultCode start;
        bool converts;
    } cases[] = {
        {"3", nullptr, kOk, false}, {"4", "0", kOk, false}, {"4", nullptr, kOk, true},
        {"12", "1", kOk, true},     {"5", "-1", kOk, true}, {nullptr, nullptr, kNoParam, false},
    };
    // Opened once for all cases, so each change has to be picked up by the next ProcessStart and
    // not at open time.
    ASSERT_EQ(openStage(), kOk);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.pMode ? c.pMode : "-") << " " << (c.pEnabled ? c.pEnabled : "-"));
        paramc_DeleteParam(context->pParams, "markermode");
        paramc_DeleteParam(context->pParams, "phonmapmrkenabled");
        if (c.pMode != nullptr) setParam("markermode", c.pMode);
        if (c.pEnabled != nullptr) setParam("phonmapmrkenabled", c.pEnabled);
        std::vector<ProcessResult> results;
        EXPECT_EQ(run(sample(), &results), c.start);
        if (c.start != kOk) {
            // output() is skipped on this path, so the streams are dropped here before the next
            // case opens its own.
            endRequest();
            continue;
        }
        const std::vector<Seen> seen = output();
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen[1].type, c.converts ? MARKER_PHONEME_KVP : MARKER_PHONEME);
        EXPECT_EQ(results.front(), RESULTS_FULL);  // also with nothing opened
    }
}

TEST_F(PhonMapMrkTest, WaitsForInputUntilTheStreamEnds) {
    ASSERT_EQ(openStage(), kOk);
    ASSERT_EQ(start(), kOk);
    ProcessResult result = RESULTS_FULL;
    // The writer is open but has written nothing: an empty stream that has not ended calls for
    // more input, not for closing the output.
    ASSERT_EQ(step(&result), kOk);
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
    feed(sample());
    ASSERT_EQ(step(&result), kOk);
    EXPECT_EQ(result, RESULTS_FULL);
    ASSERT_EQ(step(&result), kOk);  // at the end: closes the output
    EXPECT_EQ(result, RESULTS_FULL);
    // Looked at before ProcessEnd, so the end seen by the reader can only come from the Process
    // call above.
    uint32_t remaining = 0, ended = 0;
    ASSERT_EQ(synthstream_GetRemaining(hReader.pObj, hReader.tag, &remaining, &ended), kOk);
    EXPECT_EQ(ended, 1u);
    EXPECT_EQ(remaining, 5 * sizeof(PpMarker));
    ASSERT_EQ(stage->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
    EXPECT_EQ(output(), kConverted);
}

TEST_F(PhonMapMrkTest, WithoutPhonMapTheStageIsInactive) {
    // Must precede openStage(), where the map is looked up. Its absence is reported but does not
    // fail the open, unlike a missing stream set.
    ASSERT_EQ(objc_UnregisterObject(context->pObjects, "PHONMAP"), kOk);
    ASSERT_EQ(openStage(), kOk);
    EXPECT_TRUE(reported(45102));
    ASSERT_EQ(run(sample()), kOk);
    EXPECT_EQ(output()[1].type, MARKER_PHONEME);
}

TEST_F(PhonMapMrkTest, OpenFailures) {
    EXPECT_EQ(stage->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, nullptr), kMrkInvalidArg);
    ASSERT_EQ(objc_UnregisterObject(context->pObjects, "SYNTHSTREAM"), kOk);
    // A non-null start value proves that a failed open clears the handle. TearDown depends on this
    // too, as it closes whatever is non-null.
    hStage = HandlePair{this, 1};
    EXPECT_EQ(stage->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hStage), kObjcNotFoundCode);
    EXPECT_EQ(hStage.pObj, nullptr);
    EXPECT_TRUE(reported(45101));
    for (long k = 1; k <= 1; ++k) {
        host.failNth(k);
        // The stream set is still unregistered, yet the memory error comes back and not the lookup
        // error: the object is allocated before the lookup.
        EXPECT_EQ(stage->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hStage), 0x8A70200Au);
        host.failNth(0);
    }
}

TEST_F(PhonMapMrkTest, BadHandles) {
    ASSERT_EQ(openStage(), kOk);
    ProcessResult result = RESULTS_PARTIAL;
    // A null object, the right object with another tag, and an address one byte off with the right
    // tag. None may touch the real stage, which TearDown still closes.
    for (HandlePair h : {HandlePair{nullptr, kTagPhonMapMrk}, HandlePair{hStage.pObj, kTagPhonMap},
                         HandlePair{static_cast<uint8_t *>(hStage.pObj) + 1, kTagPhonMapMrk}}) {
        EXPECT_EQ(stage->common.pfObjClose(h.pObj, h.tag), kMrkBadHandle);
        EXPECT_EQ(stage->pfProcessStart(h.pObj, h.tag, hSet.pObj, hSet.tag), kMrkBadHandle);
        EXPECT_EQ(stage->pfProcess(h.pObj, h.tag, nullptr, 0, &result), kMrkBadHandle);
        EXPECT_EQ(stage->pfProcessEnd(h.pObj, h.tag), kMrkBadHandle);
    }
    EXPECT_EQ(result, RESULTS_PARTIAL);
}

TEST_F(PhonMapMrkTest, AllocationFailuresAreReportedAndLeakNothing) {
    ASSERT_EQ(openStage(), kOk);
    bool sawFailure = false;
    for (long k = 1; k < 60; ++k) {
        ResultCode rc = start();
        feed(sample());
        // Armed after start() and feed(), so k counts allocations made inside the Process calls
        // alone.
        host.failNth(k);
        for (int i = 0; i < 3 && rc_Ok(rc); ++i) {
            ProcessResult result;
            rc = step(&result);
        }
        // Disarmed first, because ProcessEnd is expected to succeed even after a failed Process.
        host.failNth(0);
        EXPECT_EQ(stage->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
        if (rc_Failed(rc)) {
            sawFailure = true;
            EXPECT_TRUE(reported(45105) || reported(45106)) << k;
            // Without this, a report from an earlier round would satisfy the check of a later one.
            errors.clear();
            endRequest();
            continue;
        }
        // Once k exceeds the allocations of a request nothing fails, and the complete output must
        // appear, also after the earlier failed rounds on the same stage.
        EXPECT_EQ(output(), kConverted) << k;
    }
    // Guards against a loop that passes because no allocation was ever hit.
    EXPECT_TRUE(sawFailure);
}

}  // namespace
}  // namespace nlex::test
