// Timing statistics over a fake clock: nesting pauses the enclosing stage
// but never the total, misuse is refused with its message, and the report
// prints the table the pipeline writes after each operation.
#include "engine/compstats.h"

#include <string>
#include <vector>

#include "engine/log_listener.h"
#include "runtime/paramc.h"
#include "support/test_host.h"

namespace nlex {
namespace {

// A clock the test moves by hand: every reading gives the current values.
struct FakeClock {
    ClockReading now{};
    // The source holds a pointer to this very object, so a copied FakeClock would still read the
    // original's time.
    ClockSource source{&FakeClock::read, this};
    // Static so that it fits the plain function pointer of ClockSource; the object comes back
    // through pUser.
    static void read(void *pUser, ClockReading *pReading) { *pReading = static_cast<FakeClock *>(pUser)->now; }
    void advance(uint64_t user, uint64_t kernel, uint64_t real) {
        now.user += user;
        now.kernel += kernel;
        now.real += real;
    }
};

// Builds the service environment by hand around a recording log and the fake clock. The stats
// object is not made in SetUp, because tests differ in timer count and some exercise the creation
// itself.
class CompStatsTest : public test::HostTest {
protected:
    void SetUp() override {
        log.setLevel(2);
        // The heap comes first because the listener record, the lock provider and the context are
        // all set up with it; TearDown closes it after the provider and the context.
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        listener = LogListenerRecord{log.iface(), log.user(), 0, heap};
        logger.pHeap = heap;
        logger.maxLevel = 1;
        ASSERT_EQ(log_SetListener(&logger, &listener, &kApiLogListener), kOk);
        ASSERT_EQ(critsec_ObjOpen(heap, locks.iface(), locks.user(), &provider), kOk);
        ASSERT_EQ(ctx_Create(heap, provider, nullptr, &logger, &hContext), kOk);
        context = static_cast<ServiceContext *>(hContext.pObj);
    }
    void TearDown() override {
        // Stays null in tests that never create the object or whose creation fails, so there is
        // nothing to destroy then.
        if (hStats.pObj != nullptr) {
            EXPECT_EQ(compstats_Destroy(hStats.pObj, hStats.tag), kOk);
        }
        // Only the report test that prints a pipeline name opens a parameter store. It hangs on
        // the context, so it must be closed before the context goes.
        if (context->pParams != nullptr) {
            EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        }
        EXPECT_EQ(ctx_Destroy(hContext.pObj, hContext.tag), kOk);
        EXPECT_EQ(critsec_ObjClose(&provider), kOk);
        EXPECT_EQ(heap_Close(heap), kOk);
        HostTest::TearDown();
    }
    void create(uint32_t count) {
        ASSERT_EQ(compstats_Create(hContext.pObj, hContext.tag, count, &hStats), kOk);
        // The clock is replaced before any timer starts; otherwise a start could be read from the
        // platform clock and its stop from the fake one.
        ASSERT_EQ(compstats_SetClock(hStats.pObj, hStats.tag, &clock.source), kOk);
    }
    CompStats *stats() { return static_cast<CompStats *>(hStats.pObj); }
    // Looks straight into the object's array, so it needs a prior create() and an index below the
    // count given there.
    const CompStatsTimer &timer(uint32_t i) { return stats()->pTimers[i]; }
    ResultCode start(uint32_t t) { return compstats_Start(hStats.pObj, hStats.tag, t); }
    ResultCode stop(uint32_t t) { return compstats_Stop(hStats.pObj, hStats.tag, t); }
    std::vector<uint32_t> errorIds() {
        std::vector<uint32_t> ids;
        for (const auto &e : log.errors()) ids.push_back(e.id);
        return ids;
    }
    // The report's lines without the "CompStats: " prefix.
    std::vector<std::string> reportLines() {
        std::vector<std::string> lines;
        for (const auto &d : log.diagnostics()) {
            EXPECT_EQ(d.level, 2u);
            EXPECT_EQ(d.text.rfind("CompStats: ", 0), 0u) << d.text;
            // The prefix checked above is 11 characters long, including the space after the colon.
            lines.push_back(d.text.substr(11));
        }
        return lines;
    }

    Heap *heap = nullptr;
    CritSecProvider *provider = nullptr;
    LogListenerRecord listener{};
    Logger logger{};
    HandlePair hContext{};
    ServiceContext *context = nullptr;
    HandlePair hStats{};
    FakeClock clock;
};

using Ids = std::vector<uint32_t>;

TEST_F(CompStatsTest, CreateChecksItsArguments) {
    // The handle starts with a junk pointer so that the null check further down proves that a
    // failed Create overwrites it.
    HandlePair h{reinterpret_cast<void *>(8), 5};
    EXPECT_EQ(compstats_Create(hContext.pObj, hContext.tag, 0, &h), kCompStatsInvalidArg);
    EXPECT_EQ(compstats_Create(hContext.pObj, hContext.tag, 3, nullptr), kCompStatsInvalidArg);
    // A context that does not resolve gives the context's own code.
    EXPECT_EQ(compstats_Create(hContext.pObj, 1234, 3, &h), 0x81606008u);
    EXPECT_EQ(h.pObj, nullptr);
    // A live handle of another kind is refused through its tag, and the context survives: TearDown
    // still destroys it successfully.
    EXPECT_EQ(compstats_Destroy(hContext.pObj, hContext.tag), 0x81706008u);
    EXPECT_EQ(compstats_Start(nullptr, kTagCompStats, 0), kCompStatsInvalidArg);
    EXPECT_EQ(compstats_Stop(nullptr, kTagCompStats, 0), kCompStatsInvalidArg);
    EXPECT_EQ(compstats_Reset(nullptr, kTagCompStats), kCompStatsInvalidArg);
    // Bad arguments and unresolved handles are answered by the result code alone, without a log
    // message.
    EXPECT_TRUE(errorIds().empty());
}

TEST_F(CompStatsTest, EachFailedAllocationReportsOutOfMemory) {
    // Create makes two allocations, and failing either one must give the same code, the same
    // message and a null handle.
    for (long k = 1; k <= 2; ++k) {
        log.clear();
        host.failNth(k);
        EXPECT_EQ(compstats_Create(hContext.pObj, hContext.tag, 4, &hStats), kCompStatsNoMemory) << k;
        EXPECT_EQ(hStats.pObj, nullptr);
        EXPECT_EQ(errorIds(), Ids{2688});
    }
    host.failNth(0);
    create(4);
    EXPECT_EQ(hStats.tag, kTagCompStats);
    // The last timer is checked to show that initialisation reaches the end of the array. A
    // divisor of 10000 turns clock units of 100 ns into milliseconds.
    EXPECT_EQ(timer(3).cpuDivisor, 10000.0);
    EXPECT_EQ(timer(3).realDivisor, 10000.0);
}

TEST_F(CompStatsTest, NestedStagePausesItsEnclosingStageButNotTheTotal) {
    create(5);
    ASSERT_EQ(start(0), kOk);
    clock.advance(10, 1, 100);
    // Timer 0 is the total and keeps running beneath the stages; only stages pause one another.
    ASSERT_EQ(start(2), kOk);
    clock.advance(20, 2, 200);
    ASSERT_EQ(start(3), kOk);  // timer 2 pauses
    EXPECT_EQ(timer(2).running, 0u);
    EXPECT_EQ(timer(0).running, 1u);
    clock.advance(40, 4, 400);
    ASSERT_EQ(stop(3), kOk);  // timer 2 resumes
    EXPECT_EQ(timer(2).running, 1u);
    clock.advance(80, 8, 800);
    ASSERT_EQ(stop(2), kOk);
    // No stage is open during this step, so it reaches timer 0 alone.
    clock.advance(1, 1, 1);
    ASSERT_EQ(stop(0), kOk);

    EXPECT_EQ(timer(3).accUser, 40u);
    EXPECT_EQ(timer(3).accKernel, 4u);
    EXPECT_EQ(timer(3).accReal, 400u);
    EXPECT_EQ(timer(3).cycles, 1u);
    // Timer 2 ran before and after timer 3: two cycles, without timer 3's time.
    EXPECT_EQ(timer(2).accUser, 100u);
    EXPECT_EQ(timer(2).accKernel, 10u);
    EXPECT_EQ(timer(2).accReal, 1000u);
    EXPECT_EQ(timer(2).cycles, 2u);
    // Timer 0 takes in all five steps: 10 + 20 + 40 + 80 + 1 = 151 user units. Since it was never
    // paused it has one cycle, whereas a resumed stage counts another.
    EXPECT_EQ(timer(0).accUser, 151u);
    EXPECT_EQ(timer(0).accReal, 1501u);
    EXPECT_EQ(timer(0).cycles, 1u);
    EXPECT_EQ(stats()->depth, 0u);
    EXPECT_TRUE(errorIds().empty());
}

TEST_F(CompStatsTest, TimesWrapInThirtyTwoBits) {
    create(1);
    // The readings sit just below a 32-bit boundary. User time goes from 0xFFFFFFF0 to 0x10 in its
    // low 32 bits, and unsigned subtraction still gives 0x20. This holds for intervals shorter
    // than 2^32 units.
    clock.now = ClockReading{0x1FFFFFFF0ull, 0x2FFFFFFFFull, 0xFFFFFFFFull};
    ASSERT_EQ(start(0), kOk);
    clock.advance(0x20, 0x1, 0x10);
    ASSERT_EQ(stop(0), kOk);
    EXPECT_EQ(timer(0).accUser, 0x20u);
    EXPECT_EQ(timer(0).accKernel, 0x1u);
    EXPECT_EQ(timer(0).accReal, 0x10u);
}

TEST_F(CompStatsTest, SixtyFifthNestedStartOverflowsTheStack) {
    // With 70 timers, index 64 is valid, so the refusal below can come only from the stack depth
    // of 64.
    create(70);
    for (uint32_t t = 0; t < 64; ++t) ASSERT_EQ(start(t), kOk) << t;
    EXPECT_EQ(start(64), kCompStatsBusy);
    EXPECT_EQ(errorIds(), Ids{2690});
    EXPECT_EQ(stats()->depth, 64u);
    EXPECT_EQ(timer(64).running, 0u);
    // A refused start must leave the innermost timer running, not paused for a stage that never
    // began.
    EXPECT_EQ(timer(63).running, 1u);
    // Stops have to come in reverse order of the starts, from 63 down to 0.
    for (uint32_t t = 64; t-- > 0;) ASSERT_EQ(stop(t), kOk) << t;
    EXPECT_EQ(timer(0).cycles, 1u);
    // One cycle shows that the refused start did not pause and resume timer 63; that would have
    // counted a second one.
    EXPECT_EQ(timer(63).cycles, 1u);
}

TEST_F(CompStatsTest, MisuseIsRefusedWithItsMessage) {
    create(4);
    struct Case {
        const char *what;
        bool isStart;
        uint32_t timer;
        ResultCode expected;
        Ids messages;
    };
    // The stack now holds 0 and then 2, so 2 is the only timer that may be stopped, and 3 has
    // never run.
    ASSERT_EQ(start(0), kOk);
    ASSERT_EQ(start(2), kOk);
    // Starting a timer that already runs is the one misuse in this table that returns its code
    // without a message.
    const Case cases[] = {
        {"start beyond the count", true, 4, kCompStatsInvalidArg, {2689}},
        {"stop beyond the count", false, 9, kCompStatsInvalidArg, {2691}},
        {"stop of an outer timer", false, 0, kCompStatsBusy, {2692}},
        {"stop of a timer never started", false, 3, kCompStatsBusy, {2692}},
        {"start of a running timer", true, 0, kCompStatsBusy, {}},
    };
    for (const Case &c : cases) {
        log.clear();
        EXPECT_EQ(c.isStart ? start(c.timer) : stop(c.timer), c.expected) << c.what;
        EXPECT_EQ(errorIds(), c.messages) << c.what;
        // A refused call leaves the stack untouched, which is why the two regular stops after the
        // loop still succeed.
        EXPECT_EQ(stats()->depth, 2u) << c.what;
    }
    ASSERT_EQ(stop(2), kOk);
    ASSERT_EQ(stop(0), kOk);
    log.clear();
    EXPECT_EQ(stop(0), kCompStatsBusy);  // the stack is empty
    EXPECT_EQ(errorIds(), Ids{2692});
}

TEST_F(CompStatsTest, ResetClearsTimersAndStackButKeepsDivisors) {
    create(3);
    ASSERT_EQ(start(0), kOk);
    clock.advance(5, 5, 5);
    ASSERT_EQ(start(1), kOk);
    clock.advance(5, 5, 5);
    ASSERT_EQ(stop(1), kOk);
    // Timers 0 and 2 are both still open when Reset is called, so it has a non-empty stack to
    // clear as well as the times gathered so far.
    ASSERT_EQ(start(2), kOk);
    ASSERT_EQ(compstats_Reset(hStats.pObj, hStats.tag), kOk);
    EXPECT_EQ(stats()->depth, 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(timer(i).running, 0u);
        EXPECT_EQ(timer(i).cycles, 0u);
        EXPECT_EQ(timer(i).accUser + timer(i).accKernel + timer(i).accReal, 0u);
        EXPECT_EQ(timer(i).startUser + timer(i).startKernel + timer(i).startReal, 0u);
        EXPECT_EQ(timer(i).cpuDivisor, 10000.0);
    }
    // Everything can run again after the reset.
    EXPECT_EQ(start(2), kOk);
    // The stop succeeds only if the stack holds timer 2 alone; entries left from before the reset
    // would show up as a wrong depth or a refused start.
    EXPECT_EQ(stop(2), kOk);
}

TEST_F(CompStatsTest, ReportPrintsEveryTimerOtherAndTotals) {
    ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
    // This parameter supplies the "Pipeline tts" line; without a parameter store the report leaves
    // that line out.
    ASSERT_EQ(paramc_SetString(context->pParams, "pipeline", "tts"), kOk);
    create(4);
    ASSERT_EQ(start(0), kOk);
    clock.advance(20000, 10000, 50000);  // 3 ms CPU, 5 ms real outside the stages
    ASSERT_EQ(start(2), kOk);
    clock.advance(50000, 20000, 150000);  // 7 ms CPU, 15 ms real in "stage"
    ASSERT_EQ(stop(2), kOk);
    ASSERT_EQ(stop(0), kOk);
    // Names are matched to timers by index. The first is never printed, because timer 0 appears as
    // the TOTAL line.
    const char *names[] = {"Total", "TTSEG input CB", "stage", "TTSEG output CB"};
    // The last argument is the input length in bytes: 10 ms CPU and 20 ms real over 4 bytes give
    // the 2.50 and 5.00 per byte.
    ASSERT_EQ(compstats_Report(hStats.pObj, hStats.tag, &logger, "Text-to-Phoneme", names, 4), kOk);
    // "Other" is the total minus the stages: 10 - 7 = 3 ms CPU and 20 - 15 = 5 ms real.
    // Percentages are shares of the total, so "stage" has 7 / 10 = 70% and 15 / 20 = 75%. Timers
    // that never started are still listed, with zeros.
    const std::vector<std::string> expected = {
        "====================Compstats Text-to-Phoneme Report Start====================",
        "Pipeline tts",
        "<CPU msec> / <real-time msec>, <% CPU> / <% real-time> (# timer starts)",
        std::string(62, '-'),
        "TTSEG input CB                0.0 /     0.0,    0.0% /    0.0% (   0)",
        "stage                         7.0 /    15.0,   70.0% /   75.0% (   1)",
        "TTSEG output CB               0.0 /     0.0,    0.0% /    0.0% (   0)",
        "Other                         3.0 /     5.0,   30.0% /   25.0% (   0)",
        std::string(62, '-'),
        "TOTAL                        10.0 /    20.0",
        std::string(62, '-'),
        "Input text length (bytes)       4",
        "Msec per byte of input       2.50 /    5.00",
        "====================Compstats Text-to-Phoneme Report End====================",
    };
    EXPECT_EQ(reportLines(), expected);
}

TEST_F(CompStatsTest, ReportOfNothingPrintsZerosAndEmptyNames) {
    create(3);
    // Null names give blank labels for timers 1 and 2. A total of zero must print as 0.0% rather
    // than divide by zero, and an input length of 0 drops the two lines about input bytes.
    ASSERT_EQ(compstats_Report(hStats.pObj, hStats.tag, &logger, "Pipeline Open", nullptr, 0), kOk);
    const std::vector<std::string> expected = {
        "====================Compstats Pipeline Open Report Start====================",
        "<CPU msec> / <real-time msec>, <% CPU> / <% real-time> (# timer starts)",
        std::string(62, '-'),
        "                              0.0 /     0.0,    0.0% /    0.0% (   0)",
        "                              0.0 /     0.0,    0.0% /    0.0% (   0)",
        "Other                         0.0 /     0.0,    0.0% /    0.0% (   0)",
        std::string(62, '-'),
        "TOTAL                         0.0 /     0.0",
        "====================Compstats Pipeline Open Report End====================",
    };
    EXPECT_EQ(reportLines(), expected);
    EXPECT_EQ(compstats_Report(hStats.pObj, hStats.tag, nullptr, "x", nullptr, 0), kCompStatsInvalidArg);
    EXPECT_EQ(compstats_Report(nullptr, kTagCompStats, &logger, "x", nullptr, 0), kCompStatsInvalidArg);
}

// The platform clock: the real time never goes back, and a thread that
// keeps busy sees its CPU time grow.
TEST(PlatformClock, RealTimeIsMonotonicAndThreadTimeGrows) {
    ClockReading first{};
    clock_Read(&first);
    ClockReading now = first;
    // Volatile keeps the compiler from removing the busy loop, whose only purpose is to use CPU
    // time.
    volatile uint64_t sink = 0;
    const uint64_t limit = first.real + 20000000;  // 2 s
    // Thread time may advance in coarse steps, so the loop works until it moves. The real-time
    // limit makes a stuck CPU clock fail the check after the loop instead of hanging the test.
    while (now.user + now.kernel == first.user + first.kernel && now.real < limit) {
        for (int i = 0; i < 10000; ++i) sink = sink + static_cast<uint64_t>(i);
        ClockReading next{};
        // The first reading came from clock_Read and this one goes through the source's function
        // pointer, so both must share one time base.
        kPlatformClock.pfRead(kPlatformClock.pUser, &next);
        // Equal readings are allowed, since two calls can fall within the same clock step.
        EXPECT_GE(next.real, now.real);
        now = next;
    }
    EXPECT_GT(now.user + now.kernel, first.user + first.kernel);
    EXPECT_GT(now.real, first.real);
}

}  // namespace
}  // namespace nlex
