// Counting replacements of malloc and its relatives: each call goes to the
// C library's own allocator (its __libc_ entry points) and adds or removes
// the usable size of the block it returns or takes, so that the peak the
// comparison reports for a front end that calls malloc directly is exact.
#include "malloc_count.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pBlock, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pBlock);
}

namespace {

std::atomic<int64_t> gOutstanding{0};
std::atomic<int64_t> gPeak{0};

void note(int64_t delta) {
    const int64_t now = gOutstanding.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (now > peak && !gPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void *counted(void *pBlock) {
    if (pBlock != nullptr) note(static_cast<int64_t>(malloc_usable_size(pBlock)));
    return pBlock;
}

}  // namespace

extern "C" {

void *malloc(size_t size) { return counted(__libc_malloc(size)); }

void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

void free(void *pBlock) {
    if (pBlock == nullptr) return;
    note(-static_cast<int64_t>(malloc_usable_size(pBlock)));
    __libc_free(pBlock);
}

void *realloc(void *pBlock, size_t size) {
    const int64_t old = pBlock != nullptr ? static_cast<int64_t>(malloc_usable_size(pBlock)) : 0;
    void *pNew = __libc_realloc(pBlock, size);
    if (pNew == nullptr && size != 0) return nullptr;  // the old block stays
    note(-old);
    return counted(pNew);
}

void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }

int posix_memalign(void **ppBlock, size_t alignment, size_t size) {
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = counted(__libc_memalign(alignment, size));
    if (p == nullptr) return ENOMEM;
    *ppBlock = p;
    return 0;
}

void *valloc(size_t size) { return counted(__libc_memalign(4096, size)); }

void *pvalloc(size_t size) { return counted(__libc_memalign(4096, (size + 4095) & ~static_cast<size_t>(4095))); }

}  // extern "C"

namespace nlexbench {

bool mallocCounted() { return true; }
int64_t mallocOutstanding() { return gOutstanding.load(std::memory_order_relaxed); }
int64_t mallocPeak() { return gPeak.load(std::memory_order_relaxed); }
void mallocResetPeak() { gPeak.store(gOutstanding.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace nlexbench
