// The comparison without counting wrappers (sanitizer builds, whose runtime
// owns malloc): no peak for the front ends that call malloc directly.
#include "malloc_count.h"

namespace nlexbench {

bool mallocCounted() { return false; }
int64_t mallocOutstanding() { return 0; }
int64_t mallocPeak() { return 0; }
void mallocResetPeak() {}

}  // namespace nlexbench
