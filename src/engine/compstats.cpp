// Component timing statistics: nested timers over the platform clock and the
// report the pipeline writes after its open, its close and every request.
#include "engine/compstats.h"

#include <cstring>

#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

// Keeps a stack of timers in which the innermost one runs while the timers it interrupted, except
// timer 0, stand paused. Start and stop share two primitives that turn clock readings into
// accumulated 32-bit differences, and each uses the opposite primitive to pause or resume the
// enclosing timer. Stops must therefore come in the reverse order of starts. The report only reads
// the accumulators, so an interval still running is missing from it.
constexpr char kTag[] = "CompStats";
constexpr uint32_t kMsgNoMemory = 2688;
constexpr uint32_t kMsgStartInvalid = 2689;
constexpr uint32_t kMsgStackOverflow = 2690;
constexpr uint32_t kMsgStopInvalid = 2691;
constexpr uint32_t kMsgStopUnmatched = 2692;
constexpr double kDivisor = 10000.0;

constexpr char kSeparator[] = "--------------------------------------------------------------";
static_assert(sizeof(kSeparator) == 63);

// Writes *ppStats only on success, so callers must test the code before they use the pointer.
ResultCode resolve(void *pStats, uint32_t tag, CompStats **ppStats) {
    if (pStats == nullptr) return kCompStatsInvalidArg;
    ResultCode rc = handle_Validate(pStats, tag, kTagCompStats, sizeof(CompStats));
    if (rc_Ok(rc)) *ppStats = static_cast<CompStats *>(pStats);
    return rc;
}

// Assigning an empty record would also zero the divisors, and the report divides by them; they are
// saved and put back.
void resetTimer(CompStatsTimer *pTimer) {
    double cpu = pTimer->cpuDivisor;
    double real = pTimer->realDivisor;
    *pTimer = CompStatsTimer{};
    pTimer->cpuDivisor = cpu;
    pTimer->realDivisor = real;
}

// The reading starts zeroed, so a field the source leaves alone counts as 0. pClock and its pfRead
// can be called untested because compstats_SetClock never stores a source that lacks either.
ClockReading readClock(const CompStats *pStats) {
    ClockReading now{};
    pStats->pClock->pfRead(pStats->pClock->pUser, &now);
    return now;
}

// Refuses a running timer before touching it, since a second start would overwrite the start
// readings and lose the time since the first.
ResultCode timerStart(CompStats *pStats, uint32_t timer) {
    CompStatsTimer *pTimer = &pStats->pTimers[timer];
    if (pTimer->running != 0) return kCompStatsBusy;
    ClockReading now = readClock(pStats);
    pTimer->running = 1;
    pTimer->startUser = static_cast<uint32_t>(now.user);
    pTimer->startKernel = static_cast<uint32_t>(now.kernel);
    pTimer->startReal = static_cast<uint32_t>(now.real);
    return kOk;
}

ResultCode timerStop(CompStats *pStats, uint32_t timer) {
    CompStatsTimer *pTimer = &pStats->pTimers[timer];
    if (pTimer->running == 0) return kCompStatsBusy;
    ClockReading now = readClock(pStats);
    // Unsigned subtraction stays right when the low 32 bits wrap once between the readings: start
    // 0xFFFFFFF0 and stop 0x10 give 0x20, or 32 units. An interval of 2^32 units, about 429
    // seconds, or longer loses the full turns.
    pTimer->accUser += static_cast<uint32_t>(now.user) - pTimer->startUser;
    pTimer->accKernel += static_cast<uint32_t>(now.kernel) - pTimer->startKernel;
    pTimer->accReal += static_cast<uint32_t>(now.real) - pTimer->startReal;
    // A pause ends a cycle too: a timer interrupted once by a nested one shows 2 cycles after its
    // own stop.
    pTimer->cycles++;
    pTimer->startUser = pTimer->startKernel = pTimer->startReal = 0;
    pTimer->running = 0;
    return kOk;
}

// The innermost running timer when it is one that nesting pauses (not 0).
bool pausableTop(const CompStats *pStats, uint32_t *pTimer) {
    // The depth test must come first, because depth - 1 would wrap on an empty stack.
    if (pStats->depth == 0 || pStats->stack[pStats->depth - 1] == 0) return false;
    *pTimer = pStats->stack[pStats->depth - 1];
    return true;
}

// --- The report ----------------------------------------------------------

struct Times {
    uint32_t cpu;  // user plus kernel
    uint32_t real;
};

Times timesOf(const CompStatsTimer &t) { return Times{t.accUser + t.accKernel, t.accReal}; }

// A total of 0 is replaced by 1 to avoid dividing by zero, so an unused set of timers prints 0.0%.
double percent(uint32_t part, uint32_t total) {
    return 100.0 * static_cast<double>(part) / static_cast<double>(total == 0 ? 1 : total);
}

// `timer` supplies only the divisors; times and cycles come separately so that the "Other" row,
// which has no timer of its own, can use the same format.
void reportLine(Logger *pLogger, const char *pName, Times t, const CompStatsTimer &timer, Times total,
                uint32_t cycles) {
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%-25s %7.1f / %7.1f, %6.1f%% / %6.1f%% (%4u)", pName,
                   t.cpu / timer.cpuDivisor, t.real / timer.realDivisor, percent(t.cpu, total.cpu),
                   percent(t.real, total.real), cycles);
}

void reportPipelineName(const CompStats *pStats, Logger *pLogger) {
    const char *pName = nullptr;
    ParamContainer *pParams = pStats->pContext->pParams;
    // After a failed look-up there is no value to release, hence the return ahead of
    // paramc_ReleaseValue.
    if (pParams == nullptr || rc_Failed(paramc_GetString(pParams, "pipeline", &pName))) return;
    if (pName[0] != '\0') log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "Pipeline %s", pName);
    paramc_ReleaseValue(pParams, pName);
}

}  // namespace

ResultCode compstats_Create(void *pContext, uint32_t contextTag, uint32_t count, HandlePair *phStats) {
    if (count == 0 || phStats == nullptr) return kCompStatsInvalidArg;
    *phStats = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    auto *pStats = static_cast<CompStats *>(heap_Calloc(pCtx->pHeap, 1, sizeof(CompStats)));
    CompStatsTimer *pTimers = nullptr;
    if (pStats != nullptr)
        pTimers = static_cast<CompStatsTimer *>(heap_Calloc(pCtx->pHeap, count, sizeof(CompStatsTimer)));
    // Covers both failures, as the timers are not requested when the first allocation fails.
    if (pTimers == nullptr) {
        heap_Free(pCtx->pHeap, pStats);
        log_Error(pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        return kCompStatsNoMemory;
    }
    pStats->hContext = HandlePair{pContext, contextTag};
    // The context is kept by pointer and later supplies the heap, logger and parameters, so it
    // must outlive the statistics.
    pStats->pContext = pCtx;
    pStats->count = count;
    pStats->pTimers = pTimers;
    pStats->pClock = &kPlatformClock;
    for (uint32_t i = 0; i < count; ++i) {
        pTimers[i].cpuDivisor = kDivisor;
        pTimers[i].realDivisor = kDivisor;
    }
    *phStats = HandlePair{pStats, kTagCompStats};
    // Reset keeps the divisors set in the loop above.
    return compstats_Reset(pStats, kTagCompStats);
}

ResultCode compstats_Destroy(void *pStats, uint32_t tag) {
    ResultCode rc = handle_Validate(pStats, tag, kTagCompStats, sizeof(CompStats));
    if (rc_Failed(rc)) return rc;
    auto *p = static_cast<CompStats *>(pStats);
    // The heap pointer is fetched first because it is reached through the object being freed.
    Heap *pHeap = p->pContext->pHeap;
    heap_Free(pHeap, p->pTimers);
    heap_Free(pHeap, p);
    return kOk;
}

ResultCode compstats_Reset(void *pStats, uint32_t tag) {
    CompStats *p = nullptr;
    ResultCode rc = resolve(pStats, tag, &p);
    if (rc_Failed(rc)) return rc;
    p->depth = 0;
    std::memset(p->stack, 0, sizeof(p->stack));
    for (uint32_t i = 0; i < p->count; ++i) resetTimer(&p->pTimers[i]);
    return kOk;
}

ResultCode compstats_Start(void *pStats, uint32_t tag, uint32_t timer) {
    CompStats *p = nullptr;
    ResultCode rc = resolve(pStats, tag, &p);
    if (rc_Failed(rc)) return rc;
    if (timer >= p->count) {
        log_Error(p->pContext->pLogger, kTag, kMsgStartInvalid, nullptr);
        return kCompStatsInvalidArg;
    }
    // Checked before the timer starts, so that no timer is left running without a stack entry to
    // stop it by.
    if (p->depth == kCompStatsStackDepth) {
        log_Error(p->pContext->pLogger, kTag, kMsgStackOverflow, nullptr);
        return kCompStatsBusy;
    }
    // The new timer starts first: if it is already running, the call ends with the enclosing timer
    // and the stack untouched.
    rc = timerStart(p, timer);
    if (rc_Failed(rc)) return rc;
    uint32_t enclosing = 0;
    // Must look at the stack before the push, while the enclosing timer is still on top.
    if (pausableTop(p, &enclosing)) rc = timerStop(p, enclosing);
    p->stack[p->depth++] = timer;
    return rc;
}

// Example: timer 0 starts at 0, timer 1 at 10 and timer 2 at 30; they stop at 100, 80 and 70.
// Timer 2 gets 40, timer 1 gets 20 + 10 = 30 and timer 0 gets 100, which leaves 30 for "Other".
ResultCode compstats_Stop(void *pStats, uint32_t tag, uint32_t timer) {
    CompStats *p = nullptr;
    ResultCode rc = resolve(pStats, tag, &p);
    if (rc_Failed(rc)) return rc;
    if (timer >= p->count) {
        log_Error(p->pContext->pLogger, kTag, kMsgStopInvalid, nullptr);
        return kCompStatsInvalidArg;
    }
    if (p->depth == 0 || p->stack[p->depth - 1] != timer) {
        log_Error(p->pContext->pLogger, kTag, kMsgStopUnmatched, nullptr);
        return kCompStatsBusy;
    }
    rc = timerStop(p, timer);
    p->stack[--p->depth] = 0;
    uint32_t enclosing = 0;
    // Runs after the pop, so the top is now the enclosing timer; it takes a fresh start reading,
    // and the paused stretch is never added.
    if (pausableTop(p, &enclosing)) rc = timerStart(p, enclosing);
    return rc;
}

ResultCode compstats_Report(void *pStats, uint32_t tag, Logger *pLogger, const char *pTitle,
                            const char *const *ppNames, uint32_t inputLength) {
    CompStats *p = nullptr;
    if (pLogger == nullptr) return kCompStatsInvalidArg;
    ResultCode rc = resolve(pStats, tag, &p);
    if (rc_Failed(rc)) return rc;
    if (pTitle == nullptr) pTitle = "";
    const CompStatsTimer &total = p->pTimers[0];
    Times totals = timesOf(total);
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0,
                   "====================Compstats %s%s Report Start====================", pTitle, "");
    reportPipelineName(p, pLogger);
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0,
                   "<CPU msec> / <real-time msec>, <%% CPU> / <%% real-time> (# timer starts)");
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%s", kSeparator);
    Times accounted{0, 0};
    // Starts at 1 because timer 0 is the total the other rows are measured against.
    for (uint32_t i = 1; i < p->count; ++i) {
        const char *pName = (ppNames != nullptr && ppNames[i] != nullptr) ? ppNames[i] : "";
        Times t = timesOf(p->pTimers[i]);
        accounted.cpu += t.cpu;
        accounted.real += t.real;
        reportLine(pLogger, pName, t, p->pTimers[i], totals, p->pTimers[i].cycles);
    }
    // What timer 0 measured outside all other timers. With a CPU total of 500000 units and 420000
    // accounted for, the row shows 8.0 ms and 16.0%.
    reportLine(pLogger, "Other", Times{totals.cpu - accounted.cpu, totals.real - accounted.real}, total, totals, 0);
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%s", kSeparator);
    double cpuMs = totals.cpu / total.cpuDivisor;
    double realMs = totals.real / total.realDivisor;
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%-25s %7.1f / %7.1f", "TOTAL", cpuMs, realMs);
    // Also keeps the per-byte division below from dividing by zero.
    if (inputLength != 0) {
        log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%s", kSeparator);
        log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%-25s %7u", "Input text length (bytes)", inputLength);
        log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0, "%-25s %7.2f / %7.2f", "Msec per byte of input",
                       cpuMs / inputLength, realMs / inputLength);
    }
    log_Diagnostic(pLogger, kTag, kLogLevelTiming, 0,
                   "====================Compstats %s%s Report End====================", pTitle, "");
    return kOk;
}

ResultCode compstats_SetClock(void *pStats, uint32_t tag, const ClockSource *pClock) {
    CompStats *p = nullptr;
    ResultCode rc = resolve(pStats, tag, &p);
    // A source without a read function falls back to the platform clock as well. Start readings
    // already taken are not converted, so change the clock only while no timer runs.
    if (rc_Ok(rc)) p->pClock = (pClock != nullptr && pClock->pfRead != nullptr) ? pClock : &kPlatformClock;
    return rc;
}

}  // namespace nlex
