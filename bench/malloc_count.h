// Bytes the process holds from malloc, for the front ends of the comparison
// that take their memory from it directly. The comparison program replaces
// malloc and its relatives with counting wrappers around the C library's
// own (malloc_count.cpp); without them (a sanitizer build) nothing counts.
#ifndef NLEX_BENCH_MALLOC_COUNT_H
#define NLEX_BENCH_MALLOC_COUNT_H

#include <cstdint>

namespace nlexbench {

// False when the wrappers are not linked in.
bool mallocCounted();
int64_t mallocOutstanding();
// The peak since the last reset; a reset starts it from what is held now.
int64_t mallocPeak();
void mallocResetPeak();

}  // namespace nlexbench

#endif
