// The stream broker: keys and versions by pipeline position, readers and
// writers, buffering and compaction, element streams of markers, reset and
// close.
#include "engine/synthstream.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/log.h"
#include "runtime/map.h"
#include "runtime/paramc.h"
#include "runtime/service_fixture.h"
#include "support/log_recorder.h"

namespace nlex {
namespace {


// The type serves as a key here. The stream does not interpret the bytes, and the tests write
// plain ASCII under it.
constexpr char kUtf16[] = "text/plain;charset=utf-16";
constexpr ResultCode kBadHandle = 0x81706008u;

// The recorder of what the broker reports, with its traces under the name
// these tests use.
struct Reports : test::LogRecorder {
    // A reference into the base part, so a Reports must not be copied: the traces of the copy
    // would still refer to the list of the source.
    std::vector<Diagnostic> &traces = diagnostics;

    // Looks for the text anywhere inside a trace, among all traces kept since the list was last
    // cleared.
    bool traced(const std::string &text) const {
        for (const Diagnostic &t : traces)
            if (t.text.find(text) != std::string::npos) return true;
        return false;
    }
};

// Holds one stream set and at most one writer and one reader that it closes itself. Streams a test
// opens into its own locals are the test's to close before the teardown compares the memory.
class SynthStreamTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        logger.pHeap = heap;
        logger.maxLevel = 6;
        ASSERT_EQ(reports.attach(&logger), kOk);
        context->pLogger = &logger;
        // Taken last, so that the parameters and the logger are part of the baseline and only what
        // a test allocates counts as a leak.
        baseline = host.outstanding();
    }
    // Streams go before their set, and the set before the memory check. The parameters belong to
    // the baseline, so they are closed after it.
    void TearDown() override {
        // A null object means that the handle was not opened, or that closePair has closed it
        // already.
        for (HandlePair h : {rd, wr}) {
            if (h.pObj != nullptr) close(h);
        }
        if (hSet.pObj != nullptr) {
            EXPECT_EQ(synthstream_ObjClose(hSet.pObj, hSet.tag), kOk);
        }
        EXPECT_EQ(host.outstanding(), baseline);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        ServiceTest::TearDown();
    }

    // A set with the writer `wr` and the reader `rd` of one type, both
    // closed by the fixture unless a test closes them with closePair.
    void openPair(const char *type = kUtf16) {
        // The writer must come first: a reader of a type that has no stream yet fails with
        // kStreamNotFound. Both open at position 0, since no position has been set.
        openSet();
        wr = writer(type);
        rd = reader(type);
    }
    // Clears the handle after the close, which keeps TearDown from closing it a second time.
    static void closePair(HandlePair *ph) {
        close(*ph);
        *ph = HandlePair{};
    }
    // Setting a parameter may allocate, so the baseline is taken again. Call it while no set is
    // open, or the memory of that set would count as baseline and the final check would fail.
    void param(const char *name, const char *value) {
        ASSERT_EQ(paramc_SetString(context->pParams, name, value), kOk);
        baseline = host.outstanding();
    }
    void openSet() { ASSERT_EQ(synthstream_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hSet), kOk); }
    // Sets the position for streams opened from now on; those already open keep theirs. Tests use
    // it to play several pipeline stages in turn.
    void at(uint32_t pos) { ASSERT_EQ(synthstream_SetPipelinePos(hSet.pObj, hSet.tag, pos), kOk); }
    // The description is null by default. A stream of kStreamTypeMarkers still copies its elements
    // deeply then, while kCountedType below is opened with a description of its own.
    ResultCode open(const char *type, uint32_t mode, HandlePair *ph, uint16_t module = 7,
                    const StreamElementDesc *desc = nullptr) {
        return synthstream_StreamOpen(hSet.pObj, hSet.tag, module, type, desc, mode, ph);
    }
    HandlePair writer(const char *type = kUtf16, uint32_t mode = kStreamWrite) {
        HandlePair h{};
        EXPECT_EQ(open(type, mode, &h), kOk);
        return h;
    }
    HandlePair reader(const char *type = kUtf16) {
        HandlePair h{};
        EXPECT_EQ(open(type, kStreamRead, &h), kOk);
        return h;
    }
    static ResultCode write(HandlePair h, const std::string &s) {
        return synthstream_Write(h.pObj, h.tag, s.data(), static_cast<uint32_t>(s.size()));
    }
    // The count starts at 0, so a failed read yields an empty string and not old contents. By
    // default up to 1 MiB is taken in one call.
    static ResultCode read(HandlePair h, std::string *pOut, uint32_t max = 1u << 20) {
        std::string buf(max, '\0');
        uint32_t n = 0;
        ResultCode rc = synthstream_Read(h.pObj, h.tag, buf.data(), max, &n);
        *pOut = buf.substr(0, n);
        return rc;
    }
    static std::string readAll(HandlePair h) {
        std::string s;
        EXPECT_EQ(read(h, &s), kOk);
        return s;
    }
    static void close(HandlePair h) { EXPECT_EQ(synthstream_StreamClose(h.pObj, h.tag), kOk); }
    static uint32_t position(HandlePair h) {
        // A start value no test expects, so a call that succeeds without writing its output is
        // noticed.
        uint32_t pos = 0xDEAD;
        EXPECT_EQ(synthstream_GetPosition(h.pObj, h.tag, &pos), kOk);
        return pos;
    }
    // The end flag is optional and may be null, unlike the count.
    static uint32_t remaining(HandlePair h, uint32_t *pEnd = nullptr) {
        uint32_t n = 0xDEAD;
        EXPECT_EQ(synthstream_GetRemaining(h.pObj, h.tag, &n, pEnd), kOk);
        return n;
    }

    Logger logger{};
    Reports reports;
    HandlePair hSet{};
    HandlePair wr{};
    HandlePair rd{};
    long baseline = 0;
};

TEST_F(SynthStreamTest, InterfaceVersionsAndRegistryRow) {
    const ComponentInterface *iface = nullptr;
    // Version 1 is the highest. The refusal carries the module's own number 0x8F, as the
    // registry's version test expects.
    EXPECT_EQ(synthstream_GetInterface(2, &iface), 0x88F02001u);
    EXPECT_EQ(iface, nullptr);
    for (uint32_t version : {0u, 1u}) {
        ASSERT_EQ(synthstream_GetInterface(version, &iface), kOk);
        const SynthStreamInterface *s = synthstream_AsInterface(iface);
        EXPECT_EQ(s->common.pfObjOpen, &synthstream_ObjOpen);
        EXPECT_EQ(s->common.pfObjReopen, nullptr);
        EXPECT_EQ(s->common.pfClassOpen, nullptr);
        EXPECT_EQ(s->pfSetPipelinePos, &synthstream_SetPipelinePos);
        EXPECT_EQ(s->pfWriteCopy, &synthstream_WriteCopy);
        EXPECT_EQ(s->pfGetMarkerDesc(), synthstream_GetMarkerDesc());
        EXPECT_EQ(s->pfReset, &synthstream_Reset);
    }
    size_t count = 0;
    const ModuleRow *rows = brk_ModuleTable(&count);
    const ModuleRow *row = nullptr;
    // Compares the contents of the names, since the row's name is a different pointer from the
    // literal.
    for (size_t i = 0; i < count; ++i)
        if (std::string(rows[i].pName) == "synthstream") row = &rows[i];
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->kind, ModuleKind::Service);
    EXPECT_EQ(row->pfGetInterface, &synthstream_GetInterface);
}

TEST_F(SynthStreamTest, MarkerDescriptionUsesTheRecordSize) {
    const StreamElementDesc *d = synthstream_GetMarkerDesc();
    EXPECT_EQ(d->elemSize, sizeof(PpMarker));
    // Five 4-byte fields make 20 bytes. With 8-byte pointers the value starts at 24 and ends at
    // 32; with 4-byte pointers it starts at 20 and ends at 24.
    EXPECT_EQ(d->elemSize, sizeof(void *) == 8 ? 32u : 24u);
    EXPECT_EQ(d->pfCopy, &synthstream_MarkerCopy);
    EXPECT_EQ(d->pfFree, &synthstream_MarkerFree);
}

TEST_F(SynthStreamTest, OpenFailsCleanlyWhenMemoryFails) {
    EXPECT_EQ(synthstream_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, nullptr), kStreamNullOutput);
    for (long k = 1;; ++k) {
        host.failNth(k);
        // Neither null nor a real object, so the check after a failure proves that the output was
        // cleared.
        HandlePair h{reinterpret_cast<void *>(8), 5};
        const ResultCode rc = synthstream_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &h);
        // Fewer requests than k means that the armed failure was not reached, so this open ran
        // undisturbed and must have succeeded.
        if (host.requests() < k) {
            ASSERT_EQ(rc, kOk);
            EXPECT_EQ(synthstream_ObjClose(h.pObj, h.tag), kOk);
            break;
        }
        EXPECT_TRUE(rc_Failed(rc)) << k;
        EXPECT_EQ(h.pObj, nullptr) << k;
        EXPECT_EQ(host.outstanding(), baseline) << k;
    }
    host.resetCounts();
    EXPECT_EQ(reports.count(22000), 1);  // the set itself; the map's failure is handed on
}

// Each call gets a pair of the wrong kind: a stream where a set belongs, a set where a stream
// belongs, a stream with the set's tag, and null with the right tag. Object and tag must both fit.
TEST_F(SynthStreamTest, HandleChecksComeFirst) {
    openSet();
    HandlePair w = writer();
    HandlePair out{};
    uint32_t n = 0;
    EXPECT_EQ(synthstream_StreamOpen(w.pObj, w.tag, 1, kUtf16, nullptr, 0, &out), kBadHandle);
    EXPECT_EQ(synthstream_Write(hSet.pObj, hSet.tag, "x", 1), kBadHandle);
    EXPECT_EQ(synthstream_GetPosition(w.pObj, kTagStreamSet, &n), kBadHandle);
    EXPECT_EQ(synthstream_Reset(w.pObj, w.tag, 0), kBadHandle);
    EXPECT_EQ(synthstream_ObjClose(nullptr, kTagStreamSet), kBadHandle);
    close(w);
}

TEST_F(SynthStreamTest, DroppedWriteCountsInThePositionAndALateReaderFails) {
    openSet();
    at(1);
    HandlePair w = writer();
    const long before = host.outstanding();
    // Without a reader, a stream that is not opened for keeping throws the bytes away and only
    // moves its position by 10.
    ASSERT_EQ(write(w, "0123456789"), kOk);
    EXPECT_EQ(position(w), 10u);
    EXPECT_EQ(host.outstanding(), before);  // no buffer was made for it
    at(2);
    HandlePair r = reader();
    // The reader starts at 0, where nothing has been read yet, though the first byte still to be
    // had is at 10. The gap is not skipped silently: reading reports it and fails.
    EXPECT_EQ(position(r), 0u);
    std::string got = "unchanged";
    EXPECT_EQ(read(r, &got), kStreamNoLongerBuffered);
    EXPECT_EQ(got, "");
    const Reports::Error *e = reports.last(22011);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pairs.at("function"), "Read");
    EXPECT_EQ(e->pairs.at("readPosition"), "0");
    EXPECT_EQ(e->pairs.at("bufferPosition"), "10");
    // Preset values, to show that the failing call clears both the pointer and the length.
    const void *p = reinterpret_cast<const void *>(1);
    uint32_t available = 5;
    EXPECT_EQ(synthstream_ReadDirectStart(r.pObj, r.tag, &p, &available), kStreamNoLongerBuffered);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(available, 0u);
    close(r);
    close(w);
}

TEST_F(SynthStreamTest, DroppedWriteTakesTheBytesHeldBeforeWithIt) {
    // A 4-byte buffer holds "abcd", read by a reader that then leaves. The
    // next write has no reader and does not fit: it is dropped, and so must
    // be "abcd", or a late reader at position 4 would read "cd" as the
    // bytes 4 and 5.
    param("synthstreamminmemalloc", "1");
    openSet();
    HandlePair w = writer();
    HandlePair r1 = reader();
    ASSERT_EQ(write(w, "abcd"), kOk);
    EXPECT_EQ(readAll(r1), "abcd");
    close(r1);
    ASSERT_EQ(write(w, "XY"), kOk);
    // Four bytes held and two dropped: the position counts both.
    EXPECT_EQ(position(w), 6u);
    HandlePair r2 = reader();
    // The late reader starts where r1 stopped, at 4, but the buffer now starts at 6. The read must
    // fail and not hand out bytes under the wrong position.
    EXPECT_EQ(position(r2), 4u);
    std::string got;
    EXPECT_EQ(read(r2, &got), kStreamNoLongerBuffered);
    EXPECT_EQ(got, "");
    close(r2);
    close(w);
}

TEST_F(SynthStreamTest, DirectWriteCommitCannotWrapThePosition) {
    // Dropped writes cost nothing, so a stream without readers gets near the
    // end of the 32-bit positions quickly. The buffer then has more room
    // than the positions have left: a commit is bounded by both.
    openSet();
    HandlePair w = writer();
    const std::vector<char> mib(1u << 20, 'd');
    // 4095 writes of 1 MiB reach 0xFFF00000. The next write, of 0xFFFFF less 100 bytes, leaves
    // exactly 100 positions before 0xFFFFFFFF.
    for (int i = 0; i < 4095; ++i) ASSERT_EQ(synthstream_Write(w.pObj, w.tag, mib.data(), 1u << 20), kOk);
    ASSERT_EQ(synthstream_Write(w.pObj, w.tag, mib.data(), 0xFFFFFu - 100u), kOk);
    ASSERT_EQ(position(w), 0xFFFFFFFFu - 100u);
    void *p = nullptr;
    ASSERT_EQ(synthstream_WriteDirectStart(w.pObj, w.tag, &p, 16), kOk);
    // The buffer may have room for 1000 bytes, but only 100 positions are left. The refusal names
    // that smaller limit and commits nothing.
    EXPECT_EQ(synthstream_WriteDirectEnd(w.pObj, w.tag, 1000), kStreamInvalid);
    const Reports::Error *e = reports.last(22005);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pairs.at("bytesAvailable"), "100");
    EXPECT_EQ(position(w), 0xFFFFFFFFu - 100u);
    EXPECT_EQ(synthstream_WriteDirectEnd(w.pObj, w.tag, 100), kOk);
    EXPECT_EQ(position(w), 0xFFFFFFFFu);
    // At the last position not even one byte can be asked for.
    EXPECT_EQ(synthstream_WriteDirectStart(w.pObj, w.tag, &p, 1), kStreamInvalid);
    close(w);
}

TEST_F(SynthStreamTest, ReadersAttachToTheLatestVersionAtOrBeforeTheirPosition) {
    openSet();
    at(2);
    HandlePair w0 = writer();
    HandlePair dup{reinterpret_cast<void *>(8), 5};
    // The same type at the same position is already taken. The module number is different, so it
    // is not part of what makes a stream unique.
    EXPECT_EQ(open(kUtf16, kStreamWrite, &dup, 9), 0x89002002u);  // the map's duplicate code
    EXPECT_EQ(dup.pObj, nullptr);
    const Reports::Error *e = reports.last(22002);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pairs.at("module"), "9");
    EXPECT_EQ(e->pairs.at("version"), "0");
    EXPECT_EQ(e->pairs.at("contentType"), kUtf16);

    at(3);
    HandlePair r3 = reader("TEXT/Plain;Charset=UTF-16");  // capitals find the lower-case key
    at(4);
    // A writer of the same type at a later position makes a stream of its own. The reader from
    // position 3 stays with the one written at 2, while the reader at 5 gets the one written at 4.
    HandlePair w1 = writer();
    at(5);
    HandlePair r5 = reader();
    ASSERT_EQ(write(w0, "zero"), kOk);
    ASSERT_EQ(write(w1, "one"), kOk);
    EXPECT_EQ(readAll(r3), "zero");
    EXPECT_EQ(readAll(r5), "one");
    at(4);
    HandlePair r4 = reader();  // a reader at the writer's own position
    // r5 has read the 3 bytes of "one", so a new reader of that stream starts behind them.
    EXPECT_EQ(position(r4), 3u);
    for (HandlePair h : {r3, r4, r5, w0, w1}) close(h);
}

TEST_F(SynthStreamTest, ReaderWithoutAStreamFailsWithATraceOnly) {
    openSet();
    at(3);
    HandlePair w = writer();
    HandlePair r{reinterpret_cast<void *>(8), 5};
    // The only stream is written at 3, and a reader at 2 cannot see a stream from further down the
    // pipeline.
    at(2);
    EXPECT_EQ(open(kUtf16, kStreamRead, &r), kStreamNotFound);  // written after the reader's position
    EXPECT_EQ(r.pObj, nullptr);
    EXPECT_EQ(open("text/plain;charset=depes", kStreamRead, &r), kStreamNotFound);
    // A missing stream leaves no error, only the trace below with the type and the reader's
    // position.
    EXPECT_TRUE(reports.errors.empty());
    EXPECT_TRUE(reports.traced("SYNTHSTREAM ObjOpen for read failed for text/plain;charset=depes 2, not found"));
    close(w);
}

TEST_F(SynthStreamTest, OpenRefusesBadArguments) {
    openSet();
    // 127 characters are the longest type accepted; 128 are refused.
    const std::string longest(127, 'a'), tooLong(128, 'a');
    struct Case {
        const char *type;
        uint32_t mode;
        bool withOutput;
        ResultCode rc;
        uint32_t message;
    };
    // A bad type or a missing output gives message 22006 and an unknown mode gives 22007. The last
    // row is the accepted edge case.
    const Case cases[] = {
        {nullptr, 1, true, kStreamInvalid, 22006},        {"", 1, true, kStreamInvalid, 22006},
        {tooLong.c_str(), 1, true, kStreamInvalid, 22006}, {kUtf16, 1, false, kStreamInvalid, 22006},
        {kUtf16, 3, true, kStreamInvalid, 22007},          {longest.c_str(), 1, true, kOk, 0},
    };
    for (const Case &c : cases) {
        reports.errors.clear();
        HandlePair h{reinterpret_cast<void *>(8), 5};
        EXPECT_EQ(open(c.type, c.mode, c.withOutput ? &h : nullptr, 11), c.rc) << c.mode;
        if (c.rc != kOk) {
            ASSERT_EQ(reports.errors.size(), 1u);
            EXPECT_EQ(reports.errors[0].id, c.message);
            EXPECT_EQ(reports.errors[0].pairs.at("module"), "11");
            if (c.withOutput) {
                EXPECT_EQ(h.pObj, nullptr);
            }
        } else {
            close(h);
        }
    }
    reports.errors.clear();
    HandlePair h{};
    EXPECT_EQ(open(nullptr, 1, &h, 11), kStreamInvalid);
    // The keys are kept in the order they were reported, which the look-up by name in pairs does
    // not show.
    EXPECT_EQ(reports.errors[0].keys, (std::vector<std::string>{"function", "module", "contentType", "phStream"}));
    EXPECT_EQ(reports.errors[0].pairs.at("function"), "StreamOpen");
    EXPECT_EQ(reports.errors[0].pairs.at("contentType"), "");
}

TEST_F(SynthStreamTest, OperationsOfTheWrongSideAreRefused) {
    openPair();
    const void *cp = nullptr;
    void *p = nullptr;
    uint32_t n = 0, end = 0;
    char buf[4];
    struct Case {
        const char *name;
        ResultCode rc;
        uint32_t message;
    };
    // The calls run while this list is initialised. C++ evaluates a braced list from left to
    // right, so report i belongs to case i in the loop below.
    const Case cases[] = {
        {"Read", synthstream_Read(wr.pObj, wr.tag, buf, 4, &n), 22009},
        {"ReadDirectStart", synthstream_ReadDirectStart(wr.pObj, wr.tag, &cp, &n), 22009},
        {"ReadDirectEnd", synthstream_ReadDirectEnd(wr.pObj, wr.tag, 0), 22009},
        {"GetRemaining", synthstream_GetRemaining(wr.pObj, wr.tag, &n, &end), 22009},
        {"Write", synthstream_Write(rd.pObj, rd.tag, "ab", 2), 22008},
        {"WriteDirectStart", synthstream_WriteDirectStart(rd.pObj, rd.tag, &p, 2), 22008},
        {"WriteDirectEnd", synthstream_WriteDirectEnd(rd.pObj, rd.tag, 0), 22008},
        {"WriteCopy", synthstream_WriteCopy(rd.pObj, rd.tag, rd.pObj, rd.tag, 1, &n), 22008},
    };
    ASSERT_EQ(reports.errors.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].rc, kStreamInvalid) << cases[i].name;
        EXPECT_EQ(reports.errors[i].id, cases[i].message) << cases[i].name;
        EXPECT_EQ(reports.errors[i].pairs.at("function"), cases[i].name);
        EXPECT_EQ(reports.errors[i].pairs.at("contentType"), kUtf16);
    }
    EXPECT_EQ(n, 0u);  // GetRemaining on a writer: 0 and the end flag 1
    EXPECT_EQ(end, 1u);

    // Cleared so that the count below covers just the seven calls with a null pointer, one message
    // each.
    reports.errors.clear();
    EXPECT_EQ(synthstream_Read(rd.pObj, rd.tag, nullptr, 4, &n), kStreamInvalid);
    EXPECT_EQ(synthstream_Write(wr.pObj, wr.tag, nullptr, 4), kStreamInvalid);
    EXPECT_EQ(synthstream_GetPosition(wr.pObj, wr.tag, nullptr), kStreamInvalid);
    EXPECT_EQ(synthstream_GetRemaining(rd.pObj, rd.tag, nullptr, nullptr), kStreamInvalid);
    EXPECT_EQ(synthstream_ReadDirectStart(rd.pObj, rd.tag, nullptr, &n), kStreamInvalid);
    EXPECT_EQ(synthstream_WriteDirectStart(wr.pObj, wr.tag, nullptr, 4), kStreamInvalid);
    EXPECT_EQ(synthstream_WriteCopy(wr.pObj, wr.tag, rd.pObj, rd.tag, 4, nullptr), kStreamInvalid);
    EXPECT_EQ(reports.count(22006), 7);
    EXPECT_EQ(reports.last(22006)->pairs.at("function"), "WriteCopy");
}

TEST_F(SynthStreamTest, DirectReadOverrunConsumesWhatIsThere) {
    openPair();
    ASSERT_EQ(write(wr, "abcd"), kOk);
    const void *p = nullptr;
    uint32_t available = 0;
    ASSERT_EQ(synthstream_ReadDirectStart(rd.pObj, rd.tag, &p, &available), kOk);
    EXPECT_EQ(std::string(static_cast<const char *>(p), available), "abcd");
    // The reader claims 10 bytes of the 4 available. The call fails but is not without effect: it
    // consumes those 4, so nothing is left and the position is 4.
    EXPECT_EQ(synthstream_ReadDirectEnd(rd.pObj, rd.tag, 10), kStreamInvalid);
    const Reports::Error *e = reports.last(22004);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pairs.at("bytesAvailable"), "4");
    EXPECT_EQ(e->pairs.at("bytesRead"), "10");
    EXPECT_EQ(remaining(rd), 0u);
    EXPECT_EQ(position(rd), 4u);
}

TEST_F(SynthStreamTest, DirectWriteCommitsInPlaceAndRefusesAnOverrun) {
    openPair();
    void *p = nullptr;
    ASSERT_EQ(synthstream_WriteDirectStart(wr.pObj, wr.tag, &p, 6), kOk);
    ASSERT_NE(p, nullptr);
    // The room handed out is zeroed, so bytes of earlier contents do not show through to the
    // caller.
    EXPECT_EQ(std::string(static_cast<char *>(p), 6), std::string(6, '\0'));
    std::memcpy(p, "hello!", 6);
    EXPECT_EQ(remaining(rd), 0u);  // nothing committed yet
    // Fewer bytes may be committed than were asked for: 5 of the 6 reach the reader, and the "!"
    // does not.
    ASSERT_EQ(synthstream_WriteDirectEnd(wr.pObj, wr.tag, 5), kOk);
    EXPECT_EQ(readAll(rd), "hello");
    // A commit beyond the room adds nothing and the position stays at 5, unlike a read overrun,
    // which still consumes what is there.
    EXPECT_EQ(synthstream_WriteDirectEnd(wr.pObj, wr.tag, 5000), kStreamInvalid);
    const Reports::Error *e = reports.last(22005);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pairs.at("bytesWritten"), "5000");
    EXPECT_EQ(position(wr), 5u);
}

TEST_F(SynthStreamTest, PositionsRemainingAndEndOfStream) {
    openPair();
    ASSERT_EQ(write(wr, "abcdef"), kOk);
    std::string got;
    ASSERT_EQ(read(rd, &got, 2), kOk);
    EXPECT_EQ(got, "ab");
    uint32_t end = 9;
    EXPECT_EQ(remaining(rd, &end), 4u);
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(position(rd), 2u);
    EXPECT_EQ(position(wr), 6u);
    closePair(&wr);
    // The end flag says that no writer will add more, not that all has been read: it is 1 here
    // with 4 bytes still waiting. A consumer must test both.
    EXPECT_EQ(remaining(rd, &end), 4u);
    EXPECT_EQ(end, 1u);
    EXPECT_EQ(readAll(rd), "cdef");
    EXPECT_EQ(readAll(rd), "");  // nothing available: 0 bytes, success
    HandlePair late = reader();  // readers may attach after the close, from the furthest read
    EXPECT_EQ(position(late), 6u);
    close(late);
}

TEST_F(SynthStreamTest, WritesAreTracedFromLevelSix) {
    openPair();
    // At level 5 the trace of the call's begin appears but the one with the data does not, so the
    // contents are logged from level 6 on.
    reports.level = 5;
    ASSERT_EQ(write(wr, "abc"), kOk);
    EXPECT_FALSE(reports.traced("writing"));
    EXPECT_TRUE(reports.traced("SYNTHSTREAM Write : Begin"));
    reports.level = 6;
    ASSERT_EQ(write(wr, "def"), kOk);
    // The writer ID is the module number 7 that open() passes by default. The position in the
    // trace already counts the bytes of this write: 3 from "abc" and 3 from "def".
    EXPECT_TRUE(reports.traced("writerID=7, szContentType=text/plain;charset=utf-16, pipelinePos=0, refCount=3, "
                               "writePos=6, bufPos=0, eos=0, writing 3 bytes [def]"));
}

TEST_F(SynthStreamTest, WriteCopyMovesBytesBetweenStreams) {
    openSet();
    at(1);
    HandlePair in = writer("text/plain;charset=utf-8");
    at(2);
    HandlePair src = reader("text/plain;charset=utf-8");
    HandlePair out = writer();
    HandlePair dst = reader();
    ASSERT_EQ(write(in, "copy me"), kOk);
    uint32_t moved = 99;
    // The count is an upper limit. Of the 7 bytes, 4 go first, then the 3 that are left although
    // 100 were asked for, then 0, which is still a success.
    ASSERT_EQ(synthstream_WriteCopy(out.pObj, out.tag, src.pObj, src.tag, 4, &moved), kOk);
    EXPECT_EQ(moved, 4u);
    ASSERT_EQ(synthstream_WriteCopy(out.pObj, out.tag, src.pObj, src.tag, 100, &moved), kOk);
    EXPECT_EQ(moved, 3u);
    ASSERT_EQ(synthstream_WriteCopy(out.pObj, out.tag, src.pObj, src.tag, 100, &moved), kOk);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(readAll(dst), "copy me");
    EXPECT_EQ(remaining(src), 0u);

    // A stream copied onto itself would read from a buffer the write moves.
    HandlePair self = reader();
    ASSERT_EQ(write(out, "xy"), kOk);
    // The refusal also sets the moved count to 0, replacing the 0 or other value of an earlier
    // call, so a caller can add it up without looking at the code first.
    EXPECT_EQ(synthstream_WriteCopy(out.pObj, out.tag, self.pObj, self.tag, 2, &moved), kStreamInvalid);
    EXPECT_EQ(moved, 0u);
    const void *p = nullptr;  // so would a write of the stream's own bytes
    uint32_t available = 0;
    ASSERT_EQ(synthstream_ReadDirectStart(self.pObj, self.tag, &p, &available), kOk);
    EXPECT_EQ(synthstream_Write(out.pObj, out.tag, p, available), kStreamInvalid);
    // The 7 bytes copied and the 2 of "xy": neither refused call moved the position.
    EXPECT_EQ(position(out), 9u);
    for (HandlePair h : {self, dst, out, src, in}) close(h);
}

TEST_F(SynthStreamTest, ResetDropsOnlyUnreferencedStreamsFromThePosition) {
    openSet();
    // The memory of a set without streams, taken before any is opened, so the last check can show
    // that the resets left nothing of them.
    const long emptySet = host.outstanding();
    at(1);
    HandlePair closedAt1 = writer("a/one");
    at(2);
    HandlePair openAt2 = writer("a/two");
    HandlePair closedAt2 = writer("a/three");
    close(closedAt1);
    close(closedAt2);
    reports.traces.clear();
    // Two conditions must hold for a stream to go: written at 2 or later, and no longer open.
    // "a/one" is closed but written at 1, "a/two" is at 2 but open, and "a/three" meets both.
    ASSERT_EQ(synthstream_Reset(hSet.pObj, hSet.tag, 2), kOk);
    EXPECT_TRUE(reports.traced("Keep stream a/one 0"));
    EXPECT_TRUE(reports.traced("Keep stream a/two 0"));
    EXPECT_TRUE(reports.traced("Clear stream a/three 0"));
    // Moves past all the writers, so that a stream not found below is one that is gone and not one
    // that is out of sight.
    at(9);
    HandlePair r{};
    EXPECT_EQ(open("a/one", kStreamRead, &r), kOk);
    close(r);
    EXPECT_EQ(open("a/two", kStreamRead, &r), kOk);
    close(r);
    EXPECT_EQ(open("a/three", kStreamRead, &r), kStreamNotFound);
    close(openAt2);
    // With all handles closed and the reset starting at 0, both remaining streams go as well.
    ASSERT_EQ(synthstream_Reset(hSet.pObj, hSet.tag, 0), kOk);
    EXPECT_EQ(host.outstanding(), emptySet);
}

TEST_F(SynthStreamTest, CloseReportsWhatIsStillOpenAndFreesEverything) {
    openSet();
    HandlePair w = writer("text/plain;charset=utf-8", kStreamWrite);
    // The handle is dropped on purpose: the close of the set has to deal with a reader that nobody
    // closed.
    reader("text/plain;charset=utf-8");
    ASSERT_EQ(write(w, "left over"), kOk);
    // Open streams do not make the close fail. They are reported and freed, and their handles must
    // not be used afterwards.
    ASSERT_EQ(synthstream_ObjClose(hSet.pObj, hSet.tag), kOk);
    hSet = HandlePair{};
    ASSERT_EQ(reports.count(22001), 3);
    std::vector<std::string> firstKeys;
    for (const Reports::Error &e : reports.errors)
        if (e.id == 22001) firstKeys.push_back(e.keys[0]);
    // The reports differ by their first key: one begins with "writer" and two begin with "module".
    EXPECT_EQ(firstKeys, (std::vector<std::string>{"writer", "module", "module"}));
    EXPECT_EQ(reports.last(22001)->pairs.at("version"), "0");
}

// ---------------------------------------------------------------------------
// Marker streams

class MarkerStreamTest : public SynthStreamTest {
protected:
    // A marker with text only borrows the caller's string, which must live until the write has
    // copied it. Without text it carries the number 43, so its type must be one whose value is not
    // a string.
    PpMarker marker(uint32_t type, uint32_t pos, const std::u16string *text) {
        PpMarker m{type, pos, 0, pos, 0, {}};
        if (text != nullptr)
            m.value.pString = const_cast<WChar *>(reinterpret_cast<const WChar *>(text->c_str()));
        else
            m.value.number = 43;
        return m;
    }
    // The length is passed in bytes, not in markers: three markers are 96 bytes with 8-byte
    // pointers.
    ResultCode writeMarkers(HandlePair h, const std::vector<PpMarker> &list) {
        return synthstream_Write(h.pObj, h.tag, list.data(), static_cast<uint32_t>(list.size() * sizeof(PpMarker)));
    }
    // Starts a direct read and does not end it, so nothing is consumed and the same markers can be
    // seen again. The records returned are flat copies: their strings belong to the stream and are
    // valid only as long as it keeps the elements.
    std::vector<PpMarker> peek(HandlePair r) {
        const void *p = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(synthstream_ReadDirectStart(r.pObj, r.tag, &p, &n), kOk);
        EXPECT_EQ(n % sizeof(PpMarker), 0u);
        const auto *m = static_cast<const PpMarker *>(p);
        return std::vector<PpMarker>(m, m + n / sizeof(PpMarker));
    }
    // Reads up to the terminating zero, so the marker must hold a string and the pointer must not
    // be null.
    static std::u16string str(const PpMarker &m) {
        return std::u16string(reinterpret_cast<const char16_t *>(m.value.pString));
    }
};

TEST_F(MarkerStreamTest, StringsAreTheStreamsOwnAndFreedWhenDiscarded) {
    // The lowest threshold, so that the buffer is given back as soon as its contents are discarded
    // and the final memory check can count it.
    param("synthstreamminmemfree", "1");
    openPair(kStreamTypeMarkers);
    const long before = host.outstanding();
    std::u16string fr = u"fr", bm = u"mark";
    ASSERT_EQ(writeMarkers(wr, {marker(MARKER_SET_LANG, 0, &fr), marker(MARKER_INSERT_BOOKMARK, 2, &bm),
                               marker(MARKER_SET_TYPE_OF_INPUT, 4, nullptr)}),
              kOk);
    const std::vector<PpMarker> got = peek(rd);
    ASSERT_EQ(got.size(), 3u);
    // The stream holds a copy at an address of its own, not the caller's pointer.
    EXPECT_NE(got[0].value.pString, reinterpret_cast<const WChar *>(fr.c_str()));
    EXPECT_EQ(str(got[0]), u"fr");
    EXPECT_EQ(str(got[1]), u"mark");
    EXPECT_EQ(got[2].value.number, 43u);
    EXPECT_EQ(host.outstanding(), before + 3);  // the buffer and two strings
    ASSERT_EQ(synthstream_ReadDirectEnd(rd.pObj, rd.tag, 3 * sizeof(PpMarker)), kOk);
    EXPECT_EQ(host.outstanding(), before);  // discarded, strings freed, buffer released
}

TEST_F(MarkerStreamTest, ALateReaderGetsNoElementsAlreadyFreed) {
    // Committed without a reader, the markers are discarded at once (their
    // strings freed) though their bytes stay below the move threshold. A
    // reader attached afterwards must not be handed those husks.
    openSet();
    at(1);
    HandlePair w = writer(kStreamTypeMarkers);
    std::u16string fr = u"fr";
    const std::vector<PpMarker> list = {marker(MARKER_SET_LANG, 0, &fr), marker(MARKER_SET_LANG, 2, &fr)};
    void *p = nullptr;
    ASSERT_EQ(synthstream_WriteDirectStart(w.pObj, w.tag, &p, 2 * sizeof(PpMarker)), kOk);
    std::memcpy(p, list.data(), 2 * sizeof(PpMarker));
    // The commit replaces the caller's string pointers with copies and, as there is no reader,
    // frees those at once. Only the position keeps a record of the two markers.
    ASSERT_EQ(synthstream_WriteDirectEnd(w.pObj, w.tag, 2 * sizeof(PpMarker)), kOk);
    at(2);
    HandlePair r = reader(kStreamTypeMarkers);
    const void *got = nullptr;
    uint32_t available = 0;
    EXPECT_EQ(synthstream_ReadDirectStart(r.pObj, r.tag, &got, &available), kStreamNoLongerBuffered);
    EXPECT_EQ(available, 0u);
    const Reports::Error *e = reports.last(22011);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pairs.at("readPosition"), "0");
    // Both markers count as gone: with 8-byte pointers the buffer starts at 64 while the reader
    // stands at 0.
    EXPECT_EQ(e->pairs.at("bufferPosition"), std::to_string(2 * sizeof(PpMarker)));
    close(r);
    close(w);
}

TEST_F(MarkerStreamTest, PoolStringsSharedInAListArriveAsSeparateCopies) {
    PpTagContainer *c = nullptr;
    ASSERT_EQ(pptag_ObjOpen(hContext, &c), kOk);
    ASSERT_EQ(pptag_AddTag(c, kPpTagStringPool, 2, 16), kOk);
    std::vector<PpMarker> list = {marker(MARKER_SET_LANG, 0, nullptr), marker(MARKER_SET_LANG, 2, nullptr)};
    const std::u16string latin = u"latin";
    for (PpMarker &m : list)
        ASSERT_EQ(ppmarker_PoolSetValue(c, &m, reinterpret_cast<const WChar *>(latin.c_str())), kOk);
    TagArray *pool = nullptr;
    ASSERT_EQ(pptag_GetArray(c, kPpTagStringPool, 1, &pool), kOk);
    // Turns the pool references of the list into pointers. Equal strings share one pool entry, so
    // both markers now point to the same memory.
    ASSERT_EQ(ppmarker_PoolToPointers(list.data(), 2, pool), kOk);
    ASSERT_EQ(list[0].value.pString, list[1].value.pString);  // one pool entry

    openPair(kStreamTypeMarkers);
    ASSERT_EQ(writeMarkers(wr, list), kOk);
    const std::vector<PpMarker> got = peek(rd);
    ASSERT_EQ(got.size(), 2u);
    // Each element is freed on its own later. Had both kept one shared string, it would be freed
    // twice.
    EXPECT_NE(got[0].value.pString, got[1].value.pString);
    EXPECT_NE(got[0].value.pString, list[0].value.pString);
    EXPECT_EQ(str(got[0]), u"latin");
    EXPECT_EQ(str(got[1]), u"latin");
    EXPECT_EQ(pptag_ObjClose(c), kOk);
}

TEST_F(MarkerStreamTest, ResetFreesTheStringsOfADroppedStream) {
    openSet();
    const long emptySet = host.outstanding();
    at(1);
    HandlePair w = writer(kStreamTypeMarkers);
    at(2);
    HandlePair r = reader(kStreamTypeMarkers);
    std::u16string a = u"a", b = u"b";
    ASSERT_EQ(writeMarkers(w, {marker(MARKER_SET_TN, 0, &a), marker(MARKER_SET_VOICE, 2, &b)}), kOk);
    close(r);
    close(w);
    // Reset starts at position 2 and the stream was written at 1, so it stays with its unread
    // markers and their strings. The reset from 0 below must free all of it.
    ASSERT_EQ(synthstream_Reset(hSet.pObj, hSet.tag, 2), kOk);  // written at 1: kept
    EXPECT_GT(host.outstanding(), emptySet);
    ASSERT_EQ(synthstream_Reset(hSet.pObj, hSet.tag, 0), kOk);
    EXPECT_EQ(host.outstanding(), emptySet);
}

TEST_F(MarkerStreamTest, MarkerTypeInCapitalsStillDeepCopies) {
    openSet();
    // The type is matched without regard to capitals both for the key and for the choice of marker
    // handling. If only the key were folded, the bytes would be stored flat and the pointer below
    // would be the writer's.
    HandlePair w = writer("Application/X-Lumaspeak-Markers-PP;Version=4.0");
    HandlePair r = reader(kStreamTypeMarkers);
    auto *text = new std::u16string(u"latin");
    const auto *own = reinterpret_cast<const WChar *>(text->c_str());
    ASSERT_EQ(writeMarkers(w, {marker(MARKER_SET_LANG, 0, text)}), kOk);
    const std::vector<PpMarker> got = peek(r);
    ASSERT_EQ(got.size(), 1u);
    // Compared before the delete, because the address of freed memory must not be used afterwards.
    EXPECT_NE(got[0].value.pString, own);
    delete text;  // the writer's own string may go at once
    EXPECT_EQ(str(got[0]), u"latin");
    close(r);
    close(w);
}

TEST_F(MarkerStreamTest, NullStringsArriveEmpty) {
    openPair(kStreamTypeMarkers);
    // The empty braces leave the string pointer null. The copy must be a real empty string, as a
    // reader may follow the pointer without a check.
    PpMarker m{MARKER_SET_LANG, 0, 0, 0, 0, {}};
    ASSERT_EQ(writeMarkers(wr, {m}), kOk);
    const std::vector<PpMarker> got = peek(rd);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(str(got[0]), u"");
}

TEST_F(MarkerStreamTest, FailingCopyCommitsNothing) {
    openPair(kStreamTypeMarkers);
    std::u16string a = u"a", b = u"b", c = u"c";
    const std::vector<PpMarker> list = {marker(MARKER_SET_TN, 0, &a), marker(MARKER_SET_TN, 2, &b),
                                        marker(MARKER_SET_TN, 4, &c)};
    ASSERT_EQ(writeMarkers(wr, {marker(MARKER_WORD, 0, nullptr)}), kOk);  // the buffer exists
    const long before = host.outstanding();
    // The buffer has room from the marker written before, so the requests counted here are the
    // strings: the first copy succeeds and the second fails.
    host.failNth(2);  // the second string
    EXPECT_EQ(writeMarkers(wr, list), kStreamNoMemory);
    host.resetCounts();
    EXPECT_EQ(host.outstanding(), before);  // the first copy was freed again
    // All or nothing: the position and what the reader sees still cover just the one marker
    // written at first.
    EXPECT_EQ(position(wr), sizeof(PpMarker));
    EXPECT_EQ(remaining(rd), sizeof(PpMarker));

    // The same for a direct write, whose copies are made in place.
    void *p = nullptr;
    ASSERT_EQ(synthstream_WriteDirectStart(wr.pObj, wr.tag, &p, 3 * sizeof(PpMarker)), kOk);
    std::memcpy(p, list.data(), 3 * sizeof(PpMarker));
    // Two strings are already copied in place when the third fails. Both must be freed, and none
    // of the three markers becomes visible.
    host.failNth(3);
    EXPECT_EQ(synthstream_WriteDirectEnd(wr.pObj, wr.tag, 3 * sizeof(PpMarker)), kStreamNoMemory);
    host.resetCounts();
    EXPECT_EQ(host.outstanding(), before);
    EXPECT_EQ(remaining(rd), sizeof(PpMarker));
    // Written again, the room commits, the caller keeping its own strings.
    std::memcpy(p, list.data(), 3 * sizeof(PpMarker));
    ASSERT_EQ(synthstream_WriteDirectEnd(wr.pObj, wr.tag, 3 * sizeof(PpMarker)), kOk);
    const std::vector<PpMarker> got = peek(rd);
    // The marker from the start and the three now committed.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(str(got[3]), u"c");
    EXPECT_NE(got[3].value.pString, reinterpret_cast<const WChar *>(c.c_str()));
}

TEST_F(MarkerStreamTest, PartialElementsAreRefused) {
    openPair(kStreamTypeMarkers);
    PpMarker m{MARKER_WORD, 0, 0, 0, 0, {}};
    // One byte short of a record. An incomplete element could be neither copied nor freed, so the
    // length must be a multiple of the record size for both kinds of write.
    EXPECT_EQ(synthstream_Write(wr.pObj, wr.tag, &m, sizeof(m) - 1), kStreamInvalid);
    void *p = nullptr;
    ASSERT_EQ(synthstream_WriteDirectStart(wr.pObj, wr.tag, &p, sizeof(m)), kOk);
    EXPECT_EQ(synthstream_WriteDirectEnd(wr.pObj, wr.tag, 4), kStreamInvalid);
    EXPECT_EQ(position(wr), 0u);
}

TEST_F(MarkerStreamTest, PlainReadCopiesPointersAndNeverCompacts) {
    param("synthstreamminmemfree", "1");
    openPair(kStreamTypeMarkers);
    std::u16string s = u"tn";
    ASSERT_EQ(writeMarkers(wr, {marker(MARKER_SET_TN, 0, &s)}), kOk);
    PpMarker got{};
    uint32_t n = 0;
    ASSERT_EQ(synthstream_Read(rd.pObj, rd.tag, &got, sizeof(got), &n), kOk);
    EXPECT_EQ(n, sizeof(got));
    // Such a read is allowed but reported, because the reader gets the stream's own pointers and
    // not copies.
    EXPECT_EQ(reports.count(22014), 1);
    EXPECT_EQ(str(got), u"tn");  // still the stream's string, not freed by a compaction
}

TEST_F(MarkerStreamTest, DroppedAndRemainingElementsAreFreed) {
    param("synthstreamminmemalloc", "1");
    openPair(kStreamTypeMarkers);
    std::u16string s = u"x";
    ASSERT_EQ(writeMarkers(wr, {marker(MARKER_SET_TN, 0, &s)}), kOk);  // buffered: capacity one marker
    // From here on there is no reader, so a write is buffered only if it fits the room that exists
    // and is dropped otherwise.
    closePair(&rd);
    ASSERT_EQ(writeMarkers(wr, {marker(MARKER_SET_TN, 0, &s)}), kOk);  // dropped, the first freed with it
    ASSERT_EQ(writeMarkers(wr, {marker(MARKER_SET_TN, 0, &s)}), kOk);  // fits again without a reader
    closePair(&wr);
    // The set's close frees what is still buffered (the fixture checks).
}

// Marker elements whose copies and frees are counted, to tell when and how
// often the stream frees what it owns.
struct ElementCounts {
    // Copies are counted when they are tried, and frees when they are made; equal numbers at the
    // end mean that each element was freed exactly once.
    int copies = 0;
    int frees = 0;
};
// Global because the copy and free functions get only the element and the heap. Each test must
// clear it before it opens its streams.
ElementCounts gCounts;

int countedCopy(const void *pSrc, Heap *pHeap, void *pDst) {
    ++gCounts.copies;
    return synthstream_MarkerCopy(pSrc, pHeap, pDst);
}
void countedFree(void *pElem, Heap *pHeap) {
    ++gCounts.frees;
    synthstream_MarkerFree(pElem, pHeap);
}
// Wraps the marker functions, so the elements behave like ordinary markers while the calls are
// counted.
constexpr StreamElementDesc kCountedMarkers = {sizeof(PpMarker), countedCopy, countedFree};
// A type of its own, so that the element handling comes from the description given to the writer
// and not from the built-in marker type.
constexpr char kCountedType[] = "application/x-counted-markers";

TEST_F(MarkerStreamTest, StringsFromAPlainReadStayValidUntilTheStreamGoes) {
    // A plain read hands out the stream's own string pointers: whatever
    // happens to the stream afterwards short of its destruction, the string
    // stays allocated and intact.
    enum class After { WriteNeedingRoom, OtherReaderEndsItsDirectRead, ReaderClosesThenWriteWithoutReader };
    struct Case {
        const char *name;
        After after;
    } cases[] = {
        {"a write past the buffer", After::WriteNeedingRoom},
        {"another reader's direct read end", After::OtherReaderEndsItsDirectRead},
        {"the reader's close, then a write without reader", After::ReaderClosesThenWriteWithoutReader},
    };
    // With all three thresholds at 1 the stream makes room, moves and frees at the first chance.
    // The string must survive because of the plain read and not because a threshold was not
    // reached.
    param("synthstreamminmemalloc", "1");  // the buffer holds exactly what was written
    param("synthstreamminmemmove", "1");
    param("synthstreamminmemfree", "1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gCounts = {};
        openSet();
        HandlePair w{}, a{}, b{};
        // Only the writer passes the description; the readers below are opened without one.
        ASSERT_EQ(open(kCountedType, kStreamWrite, &w, 7, &kCountedMarkers), kOk);
        ASSERT_EQ(open(kCountedType, kStreamRead, &a), kOk);
        if (c.after == After::OtherReaderEndsItsDirectRead) {
            ASSERT_EQ(open(kCountedType, kStreamRead, &b), kOk);
        }
        std::u16string tn = u"tn", more = u"more";
        ASSERT_EQ(writeMarkers(w, {marker(MARKER_SET_TN, 0, &tn)}), kOk);
        PpMarker got{};
        uint32_t n = 0;
        // This read hands out the stream's own pointer in got. From here on the element must not
        // be freed while the stream exists.
        ASSERT_EQ(synthstream_Read(a.pObj, a.tag, &got, sizeof(got), &n), kOk);
        ASSERT_EQ(n, sizeof(got));
        switch (c.after) {
            case After::WriteNeedingRoom:
                ASSERT_EQ(writeMarkers(w, {marker(MARKER_SET_TN, 2, &more)}), kOk);
                break;
            case After::OtherReaderEndsItsDirectRead:
                ASSERT_EQ(peek(b).size(), 1u);
                // The second reader consumes the element properly. That alone would allow it to be
                // freed, had the first reader not taken its pointer.
                ASSERT_EQ(synthstream_ReadDirectEnd(b.pObj, b.tag, sizeof(PpMarker)), kOk);
                break;
            case After::ReaderClosesThenWriteWithoutReader:
                close(a);
                // Cleared so that the loop after the switch does not close this reader again.
                a = HandlePair{};
                ASSERT_EQ(writeMarkers(w, {marker(MARKER_SET_TN, 2, &more)}), kOk);
                break;
        }
        EXPECT_EQ(gCounts.frees, 0);
        // Follows the pointer after the event, so a string freed too early would show as damage
        // even if the count missed it.
        EXPECT_EQ(str(got), u"tn");
        for (HandlePair h : {a, b, w}) {
            if (h.pObj != nullptr) close(h);
        }
        ASSERT_EQ(synthstream_ObjClose(hSet.pObj, hSet.tag), kOk);
        hSet = HandlePair{};
        // Closing the set ends the promise: now each copy is freed, and none more than once.
        EXPECT_EQ(gCounts.frees, gCounts.copies);  // each copy freed once, with the stream
        EXPECT_EQ(host.outstanding(), baseline);
    }
}

TEST_F(MarkerStreamTest, CompactionDiscardsWholeElementsOnly) {
    // A reader that has consumed part of an element does not let it go:
    // the element is freed once it is consumed whole, exactly once, and
    // what follows is read as whole records.
    param("synthstreamminmemfree", "1");
    gCounts = {};
    openSet();
    HandlePair w{}, r{};
    ASSERT_EQ(open(kCountedType, kStreamWrite, &w, 7, &kCountedMarkers), kOk);
    ASSERT_EQ(open(kCountedType, kStreamRead, &r), kOk);
    std::u16string one = u"one", two = u"two";
    ASSERT_EQ(writeMarkers(w, {marker(MARKER_SET_TN, 6, &one), marker(MARKER_SET_VOICE, 4, &two)}), kOk);
    constexpr uint32_t kPart = 10;
    static_assert(kPart < sizeof(PpMarker));
    // Ends a read of 10 bytes, which lies inside the first record. The position of a reader need
    // not fall on a record boundary.
    ASSERT_EQ(synthstream_ReadDirectEnd(r.pObj, r.tag, kPart), kOk);
    EXPECT_EQ(gCounts.frees, 0);
    const void *p = nullptr;
    uint32_t available = 0;
    ASSERT_EQ(synthstream_ReadDirectStart(r.pObj, r.tag, &p, &available), kOk);
    // Two records less the 10 bytes: 54 with 8-byte pointers.
    ASSERT_EQ(available, 2 * sizeof(PpMarker) - kPart);
    PpMarker rest{};
    // Puts the remaining bytes at their place in the record. The first 10 stay zero, so only
    // fields that lie behind them can be checked.
    std::memcpy(reinterpret_cast<uint8_t *>(&rest) + kPart, p, sizeof(PpMarker) - kPart);
    EXPECT_EQ(rest.curPos, 6u);
    EXPECT_EQ(str(rest), u"one");  // the part read is still the stream's live element
    // The rest of the first record, 22 bytes with 8-byte pointers. Now it is consumed whole and is
    // freed, once.
    ASSERT_EQ(synthstream_ReadDirectEnd(r.pObj, r.tag, sizeof(PpMarker) - kPart), kOk);
    EXPECT_EQ(gCounts.frees, 1);
    const std::vector<PpMarker> got = peek(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, static_cast<uint32_t>(MARKER_SET_VOICE));
    EXPECT_EQ(got[0].refPos, 4u);
    EXPECT_EQ(str(got[0]), u"two");
    ASSERT_EQ(synthstream_ReadDirectEnd(r.pObj, r.tag, sizeof(PpMarker)), kOk);
    EXPECT_EQ(gCounts.frees, 2);
    close(r);
    close(w);
    ASSERT_EQ(synthstream_ObjClose(hSet.pObj, hSet.tag), kOk);
    hSet = HandlePair{};
    // Both elements were freed as they were consumed, so the close of the set finds none to free
    // again.
    EXPECT_EQ(gCounts.frees, 2);
    EXPECT_EQ(gCounts.copies, 2);
}

// ---------------------------------------------------------------------------
// Long runs against a model

struct Thresholds {
    // Names the instance of the test. The other members are parameter values as text, and null
    // leaves that parameter unset.
    const char *name;
    const char *alloc;
    const char *move;
    const char *free;
};

class StreamModelTest : public SynthStreamTest, public ::testing::WithParamInterface<Thresholds> {};

// The model holds all bytes written so far, and each reader keeps its own offset into it. What a
// reader gets must equal the model from that offset on, however the stream has moved or shrunk its
// buffer.
TEST_P(StreamModelTest, InterleavedWritesAndReadsMatchAModel) {
    const Thresholds &t = GetParam();
    if (t.alloc != nullptr) param("synthstreamminmemalloc", t.alloc);
    if (t.move != nullptr) param("synthstreamminmemmove", t.move);
    if (t.free != nullptr) param("synthstreamminmemfree", t.free);
    openSet();
    at(1);
    HandlePair w = writer("application/octet-stream");
    at(2);
    HandlePair plain = reader("application/octet-stream");  // reads with synthstream_Read
    HandlePair direct = reader("application/octet-stream"); // reads in place
    std::string model;
    uint32_t plainPos = 0, directPos = 0;
    // A fixed seed, so a failing step comes again in the next run.
    std::mt19937 rng(12345);
    auto size = [&rng](uint32_t max) { return std::uniform_int_distribution<uint32_t>(0, max)(rng); };
    for (int step = 0; step < 3000; ++step) {
        // Every hundredth step may write up to 9000 bytes, which forces the buffer to grow. Length
        // 0 is possible too and must work.
        const uint32_t n = size(step % 100 == 0 ? 9000 : 700);
        std::string chunk(n, '\0');
        for (char &ch : chunk) ch = static_cast<char>('a' + size(25));
        if (size(1) == 0) {
            ASSERT_EQ(write(w, chunk), kOk);
        } else {
            void *p = nullptr;
            // Asks for up to 50 bytes more than it commits, so the part not used must not reach
            // the readers.
            ASSERT_EQ(synthstream_WriteDirectStart(w.pObj, w.tag, &p, n + size(50)), kOk);
            if (n != 0) std::memcpy(p, chunk.data(), n);
            ASSERT_EQ(synthstream_WriteDirectEnd(w.pObj, w.tag, n), kOk);
        }
        model += chunk;
        ASSERT_EQ(position(w), model.size());

        std::string got;
        const uint32_t want = size(900);
        ASSERT_EQ(read(plain, &got, want), kOk);
        ASSERT_EQ(got, model.substr(plainPos, got.size())) << step;
        // A read gives the smaller of what was asked and what is unread. It may be short only when
        // the stream has run dry.
        ASSERT_EQ(got.size(), std::min<size_t>(want, model.size() - plainPos));
        plainPos += static_cast<uint32_t>(got.size());

        // The direct reader takes part in about two of three steps and often takes only a part. It
        // falls behind the plain reader, so the buffer has to keep bytes that only one of them
        // still needs.
        if (size(2) != 0) {
            const void *p = nullptr;
            uint32_t available = 0;
            ASSERT_EQ(synthstream_ReadDirectStart(direct.pObj, direct.tag, &p, &available), kOk);
            ASSERT_EQ(available, model.size() - directPos);
            const uint32_t take = std::min(available, size(1200));
            ASSERT_EQ(std::string(static_cast<const char *>(p), take), model.substr(directPos, take)) << step;
            ASSERT_EQ(synthstream_ReadDirectEnd(direct.pObj, direct.tag, take), kOk);
            directPos += take;
        }
    }
    // These handles are locals that TearDown does not know, so they are closed here; the set
    // itself is left to it.
    close(w);
    close(plain);
    close(direct);
}

// "One" makes the stream rearrange its buffer at nearly every chance and "Large" seldom, so the
// same steps run through different paths with the same expected bytes.
INSTANTIATE_TEST_SUITE_P(Thresholds, StreamModelTest,
                         ::testing::Values(Thresholds{"Defaults", nullptr, nullptr, nullptr},
                                           Thresholds{"Small", "16", "8", "32"}, Thresholds{"One", "1", "1", "1"},
                                           Thresholds{"Large", "5000", "3000", "100000"}),
                         [](const ::testing::TestParamInfo<Thresholds> &p) { return std::string(p.param.name); });

TEST_F(SynthStreamTest, KeptStreamKeepsEverythingForALateReader) {
    openSet();
    // The mode that keeps: without a reader an ordinary stream would drop writes that do not fit,
    // but here all 200 writes of 37 bytes, 7400 in all, must still be there for the reader.
    HandlePair w = writer(kUtf16, kStreamWriteKeep);
    std::string model;
    for (int i = 0; i < 200; ++i) {
        const std::string chunk(37, static_cast<char>('A' + i % 26));
        ASSERT_EQ(write(w, chunk), kOk);
        model += chunk;
    }
    HandlePair r = reader();
    EXPECT_EQ(readAll(r), model);
    close(r);
    close(w);
}

// ---------------------------------------------------------------------------
// Every allocation failing in turn

TEST_F(SynthStreamTest, EveryAllocationFailureIsClean) {
    // Small thresholds make the buffer grow and shrink within a few writes, which brings those
    // allocations within reach of the failures.
    param("synthstreamminmemalloc", "16");
    param("synthstreamminmemfree", "8");
    for (long k = 1;; ++k) {
        host.failNth(k);
        HandlePair set{}, w{}, r{}, m{}, mr{};
        ResultCode rc = synthstream_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &set);
        // Keeps the first failure and ignores later results. The calls below still need their own
        // check of rc, since an argument is evaluated before step can refuse it.
        auto step = [&rc](ResultCode next) {
            if (rc_Ok(rc)) rc = next;
        };
        std::u16string s = u"str";
        PpMarker mk{MARKER_SET_LANG, 0, 0, 0, 0, {}};
        mk.value.pString = const_cast<WChar *>(reinterpret_cast<const WChar *>(s.c_str()));
        if (rc_Ok(rc)) step(synthstream_StreamOpen(set.pObj, set.tag, 1, kUtf16, nullptr, 1, &w));
        if (rc_Ok(rc)) step(synthstream_StreamOpen(set.pObj, set.tag, 2, kUtf16, nullptr, 0, &r));
        if (rc_Ok(rc)) step(synthstream_StreamOpen(set.pObj, set.tag, 3, kStreamTypeMarkers, nullptr, 1, &m));
        if (rc_Ok(rc)) step(synthstream_StreamOpen(set.pObj, set.tag, 4, kStreamTypeMarkers, nullptr, 0, &mr));
        // Each round writes 20 bytes and reads 15, so 5 more stay behind every time and the buffer
        // has to make room again.
        for (int i = 0; i < 4 && rc_Ok(rc); ++i) {
            step(synthstream_Write(w.pObj, w.tag, "0123456789abcdef0123", 20));
            char buf[32];
            uint32_t n = 0;
            if (rc_Ok(rc)) step(synthstream_Read(r.pObj, r.tag, buf, 15, &n));
            if (rc_Ok(rc)) step(synthstream_Write(m.pObj, m.tag, &mk, sizeof(mk)));
        }
        const void *p = nullptr;
        uint32_t available = 0;
        if (rc_Ok(rc)) step(synthstream_ReadDirectStart(mr.pObj, mr.tag, &p, &available));
        // Consumes all the markers written, so that their strings and the buffer are freed while a
        // failure may still be armed.
        if (rc_Ok(rc)) step(synthstream_ReadDirectEnd(mr.pObj, mr.tag, available));
        // Read before resetCounts, which clears the request count.
        const bool failed = host.requests() >= k;
        host.resetCounts();
        // The streams are left open on purpose: closing the set must free them in whatever state
        // the failure left them. If the set itself failed to open, its handle is null.
        if (set.pObj != nullptr) {
            EXPECT_EQ(synthstream_ObjClose(set.pObj, set.tag), kOk);
        }
        EXPECT_EQ(host.outstanding(), baseline) << k;
        // The whole sequence made fewer than k requests, so each allocation has had its turn and
        // this last run must have succeeded.
        if (!failed) {
            EXPECT_EQ(rc, kOk);
            break;
        }
        // A buffer that cannot shrink stays as it is; every other failure
        // is out of memory.
        if (rc_Failed(rc)) {
            EXPECT_TRUE(rc == kStreamNoMemory || rc == kMapErrNoMemory) << k << " " << std::hex << rc;
        }
    }
}

}  // namespace
}  // namespace nlex
