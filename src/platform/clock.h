// The platform clock: the calling thread's CPU times and a monotonic real-
// time clock, all in units of 100 nanoseconds.
//
// This is the one place that asks the operating system for time; the timing
// statistics (engine/compstats.h) read it through a ClockSource so that tests
// can put a fake clock of their own in its place. On Linux the thread times
// come from getrusage(RUSAGE_THREAD) and the real time from
// clock_gettime(CLOCK_MONOTONIC). Where a query fails, its values read 0.
#pragma once

#include <cstdint>

namespace nlex {

// One reading: user and kernel CPU time of the calling thread since it
// started, and the monotonic clock (from an arbitrary fixed origin).
struct ClockReading {
    uint64_t user;
    uint64_t kernel;
    uint64_t real;
};

// A source of readings: pfRead(pUser, out reading). The platform's source is
// kPlatformClock; a test supplies its own function and user word.
struct ClockSource {
    void (*pfRead)(void *pUser, ClockReading *pReading);
    void *pUser;
};

extern const ClockSource kPlatformClock;

// The platform's reading now.
void clock_Read(ClockReading *pReading);

}  // namespace nlex
