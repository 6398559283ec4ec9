// Component timing statistics: how much of the calling thread's CPU time and
// of the real time each pipeline stage takes.
//
// A CompStats holds n timers. Each timer accumulates the user, kernel and
// real time between its starts and stops, and counts its start/stop cycles.
// Timers nest: starting a timer inside a running one pauses the enclosing
// timer, and stopping the inner one resumes it, so a stage's time never
// includes the time of a stage it runs inside. Timer 0 is the exception: it
// is never paused, so it measures the whole operation around the others.
//
// A pipeline's statistics have n = stage count + 3 timers: 0 "Total",
// 1 "TTSEG input CB", i + 2 stage i, n - 1 "TTSEG output CB" (timers 1 and
// n - 1 are named but never run). compstats_Report writes a table of every
// timer's CPU and real milliseconds, its share of timer 0 and its cycle
// count to the log at level 2 under the tag "CompStats".
//
// Times are kept in units of 100 nanoseconds in 32 bits: the low 32 bits of
// the clock's readings, every difference and sum wrapping modulo 2^32. The
// readings come from a ClockSource, the platform's (platform/clock.h) unless
// compstats_SetClock gives another.
//
// Timing never fails the operation it measures: callers ignore the results.
// Misuse is reported under "CompStats": 2688 "Out of memory", 2689 "Invalid
// clock for compstats_Start", 2690 "Clock start stack overflow", 2691
// "Invalid clock for compstats_Stop", 2692 "Clock stop with no matching
// start". Codes carry module number 0x84: 0x88402007 invalid argument,
// 0x88402011 wrong state, 0x8840200A out of memory. A CompStats is used by
// one thread at a time.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "runtime/context.h"

namespace nlex {

inline constexpr uint32_t kTagCompStats = 61435;
inline constexpr uint32_t kCompStatsStackDepth = 64;

inline constexpr ResultCode kCompStatsInvalidArg = rc_Make(Module::CompStats, kCondInvalidArg);  // 0x88402007
inline constexpr ResultCode kCompStatsNoMemory = rc_Make(Module::CompStats, kCondOutOfMemory);   // 0x8840200A
inline constexpr ResultCode kCompStatsBusy = rc_Make(Module::CompStats, kCondBusy);              // 0x88402011

struct CompStatsTimer {
    uint32_t cycles;  // completed start/stop cycles
    uint32_t startUser;
    uint32_t startKernel;
    uint32_t startReal;
    uint32_t running;
    uint32_t accUser;
    uint32_t accKernel;
    uint32_t accReal;
    double cpuDivisor;   // 10000.0: 100 ns units to milliseconds
    double realDivisor;  // 10000.0
};

struct CompStats {
    HandlePair hContext;
    const ServiceContext *pContext;
    uint32_t stack[kCompStatsStackDepth];  // running timers, innermost last
    uint32_t depth;
    uint32_t count;
    CompStatsTimer *pTimers;
    const ClockSource *pClock;
};

// Statistics of `count` timers in the context (whose heap and logger they
// use). Count 0 or null output 0x88402007; a context that does not resolve
// gives its code; out of memory 2688 and 0x8840200A. *phStats receives
// {object, 61435}, or the null pair on failure.
ResultCode compstats_Create(void *pContext, uint32_t contextTag, uint32_t count, HandlePair *phStats);
// Frees the statistics; the pair is checked against the tag 61435.
ResultCode compstats_Destroy(void *pStats, uint32_t tag);
// Empties the stack and zeroes every timer (the divisors stay).
ResultCode compstats_Reset(void *pStats, uint32_t tag);
// Starts `timer` and pushes it, pausing the enclosing timer unless that is
// timer 0. A timer number not below the count: 2689 and 0x88402007; a full
// stack: 2690 and 0x88402011; a timer already running 0x88402011 (no report).
ResultCode compstats_Start(void *pStats, uint32_t tag, uint32_t timer);
// Stops `timer`, which must be the innermost running one, pops it and
// resumes the enclosing timer unless that is timer 0. A timer number not
// below the count: 2691 and 0x88402007; an empty stack or another innermost
// timer: 2692 and 0x88402011.
ResultCode compstats_Stop(void *pStats, uint32_t tag, uint32_t timer);
// Writes the report titled `pTitle` to `pLogger` at level 2. `ppNames` holds
// the count's timer names (null, or a null name, prints an empty name); an
// input length other than 0 adds the per-byte lines. The parameter
// "pipeline" of the statistics' context, when set, names the pipeline. Null
// statistics or logger 0x88402007.
ResultCode compstats_Report(void *pStats, uint32_t tag, Logger *pLogger, const char *pTitle,
                            const char *const *ppNames, uint32_t inputLength);
// Takes the readings from `pClock` from now on (null: the platform clock).
// The source must outlive the statistics.
ResultCode compstats_SetClock(void *pStats, uint32_t tag, const ClockSource *pClock);

}  // namespace nlex
