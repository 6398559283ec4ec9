// The platform clock over the POSIX time queries.
#include "platform/clock.h"

#include <sys/resource.h>
#include <time.h>

namespace nlex {

namespace {

// Reads the thread's CPU times and the monotonic clock and converts both to one tick unit.
constexpr uint64_t k100nsPerSecond = 10000000;

// 1 s and 250000 µs give 10000000 + 2500000 = 12500000 ticks.
uint64_t fromTimeval(const timeval &tv) {
    return static_cast<uint64_t>(tv.tv_sec) * k100nsPerSecond + static_cast<uint64_t>(tv.tv_usec) * 10;
}

void platformRead(void *, ClockReading *pReading) { clock_Read(pReading); }

}  // namespace

const ClockSource kPlatformClock = {&platformRead, nullptr};

void clock_Read(ClockReading *pReading) {
    *pReading = ClockReading{};
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) == 0) {
        pReading->user = fromTimeval(usage.ru_utime);
        pReading->kernel = fromTimeval(usage.ru_stime);
    }
    timespec now{};
    // Nanoseconds are cut to whole ticks: 2 s and 350 ns give 20000003.
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
        pReading->real =
            static_cast<uint64_t>(now.tv_sec) * k100nsPerSecond + static_cast<uint64_t>(now.tv_nsec) / 100;
}

}  // namespace nlex
