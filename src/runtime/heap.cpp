// Heap and lock provider: thin wrappers over the host callbacks that refuse
// zero-sized requests and pass the host's lock results through unchanged.
//
// A caching heap puts a 16-byte header in front of every block with its
// size class (or, above the largest class, its size) and keeps freed
// blocks of a class on a list of their own, linked through their first
// bytes. Under AddressSanitizer a listed block is poisoned, so that a use
// after its free is still caught.
#include "runtime/heap.h"

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. That test has an
// #if of its own because a preprocessor without __has_feature could not parse it in a combined
// condition.
#define NLEX_HEAP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NLEX_HEAP_ASAN 1
#endif
#endif
#ifdef NLEX_HEAP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace nlex {

namespace {
constexpr ResultCode kHeapInvalidArg = rc_Make(Module::Heap, kCondInvalidArg);
constexpr ResultCode kHeapNoMemory = rc_Make(Module::Heap, kCondOutOfMemory);
constexpr ResultCode kLockInvalidArg = rc_Make(Module::Lock, kCondInvalidArg);
constexpr ResultCode kLockNoMemory = rc_Make(Module::Lock, kCondOutOfMemory);

// --- The caching heap ---------------------------------------------------------

constexpr size_t kHeader = 16;
constexpr uint32_t kLarge = UINT32_MAX;  // the class of a block above the largest

// Sits directly in front of the pointer the caller gets. The class stays in place while the block
// is on a free list, so a recycled block needs no new header.
struct BlockHeader {
    uint32_t cls;
    uint32_t reserved;
    uint64_t size;  // the requested size of a large block
};
static_assert(sizeof(BlockHeader) == kHeader, "the header keeps blocks 16-byte aligned");

// The value must not be 0, for which __builtin_clzll is undefined; classOf passes 256 or more.
constexpr uint32_t floorLog2(size_t v) { return 63u - static_cast<uint32_t>(__builtin_clzll(v)); }

// The class of a request of 1..kHeapLargestClass bytes.
uint32_t classOf(size_t size) {
    // Rounds up to 16-byte steps: 1..16 give class 0, 17 gives class 1 (32 bytes), 256 gives class
    // 15.
    if (size <= 256) return static_cast<uint32_t>((size + 15) / 16 - 1);
    const uint32_t p = floorLog2(size - 1);  // 8..15
    // The two bits below the leading one pick the quarter. Working on size - 1 keeps an exact
    // class size in its own class: 320 gives p = 8, quarter 0, class 16, while 321 gives quarter
    // 1, class 17.
    const uint32_t quarter = static_cast<uint32_t>(((size - 1) >> (p - 2)) & 3u);
    return 16u + (p - 8u) * 4u + quarter;
}

// The inverse of classOf, giving the upper end of a class: class 16 is 5 << 6 = 320 bytes, class
// 17 is 6 << 6 = 384, and class 47 is 8 << 13 = 65536, the largest.
size_t classSize(uint32_t cls) {
    if (cls < 16) return (size_t{cls} + 1) * 16;
    const uint32_t p = 8u + (cls - 16u) / 4u;
    const uint32_t quarter = (cls - 16u) % 4u;
    return size_t{5u + quarter} << (p - 2u);
}

void poison(void *p, size_t size) {
#ifdef NLEX_HEAP_ASAN
    ASAN_POISON_MEMORY_REGION(p, size);
#else
    (void)p;
    (void)size;
#endif
}

void unpoison(void *p, size_t size) {
#ifdef NLEX_HEAP_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, size);
#else
    (void)p;
    (void)size;
#endif
}

BlockHeader *headerOf(void *pBlock) { return reinterpret_cast<BlockHeader *>(static_cast<char *>(pBlock) - kHeader); }

// A block of `size` bytes (1 or more) with its header; its contents are
// undefined.
void *cacheAlloc(Heap *pHeap, size_t size) {
    if (size > kHeapLargestClass) {
        // Without this test the sum with the header would wrap and a tiny block would pass for a
        // huge one.
        if (size > SIZE_MAX - kHeader) return nullptr;
        void *pRaw = pHeap->pIface->pfAlloc(pHeap->pUser, kHeader + size);
        if (pRaw == nullptr) return nullptr;
        *static_cast<BlockHeader *>(pRaw) = BlockHeader{kLarge, 0, size};
        return static_cast<char *>(pRaw) + kHeader;
    }
    const uint32_t cls = classOf(size);
    void *pBlock = pHeap->pFree[cls];
    if (pBlock != nullptr) {
        // The link to the next free block lies inside the poisoned bytes, so they must be opened
        // before the memcpy below reads it.
        unpoison(pBlock, classSize(cls));
        std::memcpy(&pHeap->pFree[cls], pBlock, sizeof(void *));
        return pBlock;
    }
    // The full class size is allocated, not the requested one, so that the block can later serve
    // any request of its class: a 20-byte request gets 32 bytes.
    void *pRaw = pHeap->pIface->pfAlloc(pHeap->pUser, kHeader + classSize(cls));
    if (pRaw == nullptr) return nullptr;
    *static_cast<BlockHeader *>(pRaw) = BlockHeader{cls, 0, 0};
    return static_cast<char *>(pRaw) + kHeader;
}

// Large blocks go straight back to the host; the others are pushed on the front of their class
// list, so the block freed last is handed out first.
void cacheFree(Heap *pHeap, void *pBlock) {
    BlockHeader *pHeader = headerOf(pBlock);
    if (pHeader->cls == kLarge) {
        pHeap->pIface->pfFree(pHeap->pUser, pHeader);
        return;
    }
    const uint32_t cls = pHeader->cls;
    // The link must be written before the block is poisoned. The smallest class has 16 bytes, so a
    // pointer always fits.
    std::memcpy(pBlock, &pHeap->pFree[cls], sizeof(void *));
    pHeap->pFree[cls] = pBlock;
    poison(pBlock, classSize(cls));
}

// The bytes a block can hold.
size_t capacityOf(void *pBlock) {
    const BlockHeader *pHeader = headerOf(pBlock);
    return pHeader->cls == kLarge ? static_cast<size_t>(pHeader->size) : classSize(pHeader->cls);
}

// Resizes in place where it can: a class block stays as long as the size fits its class, even when
// it shrinks, and a large block that stays large is left to the host. Every other change moves the
// data to a new block.
void *cacheRealloc(Heap *pHeap, void *pBlock, size_t size) {
    const size_t capacity = capacityOf(pBlock);
    BlockHeader *pHeader = headerOf(pBlock);
    if (pHeader->cls != kLarge && size <= capacity) return pBlock;
    if (pHeader->cls == kLarge && size > kHeapLargestClass) {
        if (size > SIZE_MAX - kHeader) return nullptr;
        void *pRaw = pHeap->pIface->pfRealloc(pHeap->pUser, pHeader, kHeader + size);
        if (pRaw == nullptr) return nullptr;
        // The host carries the header along with the data, so only the recorded size has to
        // change; the class is still kLarge.
        static_cast<BlockHeader *>(pRaw)->size = size;
        return static_cast<char *>(pRaw) + kHeader;
    }
    void *pNew = cacheAlloc(pHeap, size);
    if (pNew == nullptr) return nullptr;
    // Copies the smaller of the two sizes: a 32-byte class block growing to 100 bytes copies 32, a
    // large block of 100000 shrinking to 5000 copies 5000. The old block is freed only after this,
    // so a failed allocation above leaves it untouched.
    std::memcpy(pNew, pBlock, capacity < size ? capacity : size);
    cacheFree(pHeap, pBlock);
    return pNew;
}

// Walks the free lists only; a block still handed out is on no list and is not returned here.
void cacheRelease(Heap *pHeap) {
    for (uint32_t cls = 0; cls < kHeapClasses; ++cls) {
        void *pBlock = pHeap->pFree[cls];
        while (pBlock != nullptr) {
            unpoison(pBlock, classSize(cls));
            void *pNext = nullptr;
            // The link is read before the block goes to the host, since its bytes may not be
            // touched afterwards.
            std::memcpy(&pNext, pBlock, sizeof(void *));
            pHeap->pIface->pfFree(pHeap->pUser, headerOf(pBlock));
            pBlock = pNext;
        }
        pHeap->pFree[cls] = nullptr;
    }
}

}  // namespace

ResultCode heap_Open(const HostMemoryInterface *pIface, void *pUser, Heap **ppHeap) {
    if (pIface == nullptr || ppHeap == nullptr || pIface->pfCalloc == nullptr) return kHeapInvalidArg;
    *ppHeap = nullptr;
    // The record itself comes from the host. Its zeroed memory is a valid start: caching off, no
    // live blocks and every free list empty.
    auto *pHeap = static_cast<Heap *>(pIface->pfCalloc(pUser, 1, sizeof(Heap)));
    if (pHeap == nullptr) return kHeapNoMemory;
    pHeap->pIface = pIface;
    pHeap->pUser = pUser;
    *ppHeap = pHeap;
    return kOk;
}

ResultCode heap_Close(Heap *pHeap) {
    if (pHeap == nullptr) return kHeapInvalidArg;
    // Must come before the record is freed, because the list heads are stored in it.
    if (pHeap->cached) cacheRelease(pHeap);
    const HostMemoryInterface *pIface = pHeap->pIface;
    void *pUser = pHeap->pUser;
    pIface->pfFree(pUser, pHeap);
    return kOk;
}

ResultCode heap_EnableCache(Heap *pHeap) {
    // A heap whose blocks have all been freed again passes too, as the count is then back at 0.
    if (pHeap == nullptr || pHeap->liveBlocks != 0) return kHeapInvalidArg;
    pHeap->cached = true;
    return kOk;
}

void *heap_Malloc(Heap *pHeap, size_t size) {
    if (pHeap == nullptr || size == 0) return nullptr;
    void *p = pHeap->cached ? cacheAlloc(pHeap, size) : pHeap->pIface->pfAlloc(pHeap->pUser, size);
    if (p != nullptr) ++pHeap->liveBlocks;
    return p;
}

void *heap_Calloc(Heap *pHeap, size_t count, size_t size) {
    if (pHeap == nullptr || count == 0 || size == 0) return nullptr;
    void *p = nullptr;
    if (!pHeap->cached) {
        p = pHeap->pIface->pfCalloc(pHeap->pUser, count, size);
    } else if (count <= SIZE_MAX / size) {
        p = cacheAlloc(pHeap, count * size);
        // A recycled block still holds its old contents and a list link, so it has to be cleared
        // here.
        if (p != nullptr) std::memset(p, 0, count * size);
    }
    if (p != nullptr) ++pHeap->liveBlocks;
    return p;
}

// The live count stays as it is when a block is resized, since one block takes the place of
// another; only the null-block case adds one, through heap_Malloc.
void *heap_Realloc(Heap *pHeap, void *pBlock, size_t size) {
    if (pHeap == nullptr || size == 0) return nullptr;
    if (pBlock == nullptr) return heap_Malloc(pHeap, size);
    if (pHeap->cached) return cacheRealloc(pHeap, pBlock, size);
    return pHeap->pIface->pfRealloc(pHeap->pUser, pBlock, size);
}

void heap_Free(Heap *pHeap, void *pBlock) {
    if (pHeap == nullptr || pBlock == nullptr) return;
    --pHeap->liveBlocks;
    if (pHeap->cached) {
        cacheFree(pHeap, pBlock);
    } else {
        pHeap->pIface->pfFree(pHeap->pUser, pBlock);
    }
}

ResultCode critsec_ObjOpen(Heap *pHeap, const HostCritSecInterface *pIface, void *pUser,
                           CritSecProvider **ppProvider) {
    if (pIface == nullptr || ppProvider == nullptr) return kLockInvalidArg;
    *ppProvider = nullptr;
    // A null heap is not tested separately: heap_Calloc returns null for it, so it is reported as
    // out of memory.
    auto *pProvider = static_cast<CritSecProvider *>(heap_Calloc(pHeap, 1, sizeof(CritSecProvider)));
    if (pProvider == nullptr) return kLockNoMemory;
    pProvider->pHeap = pHeap;
    pProvider->pIface = pIface;
    pProvider->pUser = pUser;
    *ppProvider = pProvider;
    return kOk;
}

ResultCode critsec_ObjClose(CritSecProvider **ppProvider) {
    if (ppProvider == nullptr || *ppProvider == nullptr) return kLockInvalidArg;
    heap_Free((*ppProvider)->pHeap, *ppProvider);
    *ppProvider = nullptr;
    return kOk;
}

ResultCode critsec_Create(CritSecProvider *pProvider, Heap *pHeap, CritSec **ppLock) {
    if (pProvider == nullptr || pHeap == nullptr || ppLock == nullptr) return kLockInvalidArg;
    *ppLock = nullptr;
    auto *pLock = static_cast<CritSec *>(heap_Calloc(pHeap, 1, sizeof(CritSec)));
    if (pLock == nullptr) return kLockNoMemory;
    pLock->pProvider = pProvider;
    pLock->pHeap = pHeap;
    ResultCode rc = kOk;
    // A host without a create callback gets a lock record whose host lock stays null, and creation
    // succeeds.
    if (pProvider->pIface->pfCreate != nullptr) {
        rc = pProvider->pIface->pfCreate(pProvider->pUser, pHeap, &pLock->pHostLock);
        if (rc_Failed(rc)) {
            heap_Free(pHeap, pLock);
            return rc;
        }
    }
    *ppLock = pLock;
    // Returns the host's own code rather than kOk, so that a success code with extra meaning is
    // kept.
    return rc;
}

ResultCode critsec_Destroy(CritSec *pLock) {
    if (pLock == nullptr) return kLockInvalidArg;
    ResultCode rc = kOk;
    if (pLock->pProvider->pIface->pfDestroy != nullptr) {
        rc = pLock->pProvider->pIface->pfDestroy(pLock->pHostLock);
        if (rc_Failed(rc)) return rc;  // the lock stays usable
    }
    // The record goes back to the heap it came from, which need not be the provider's.
    heap_Free(pLock->pHeap, pLock);
    return rc;
}

ResultCode critsec_Enter(CritSec *pLock) {
    if (pLock == nullptr) return kLockInvalidArg;
    // Without an enter callback, entering succeeds and locks nothing; critsec_Leave treats its
    // callback the same way.
    auto pfEnter = pLock->pProvider->pIface->pfEnter;
    return pfEnter != nullptr ? pfEnter(pLock->pHostLock) : kOk;
}

ResultCode critsec_Leave(CritSec *pLock) {
    if (pLock == nullptr) return kLockInvalidArg;
    auto pfLeave = pLock->pProvider->pIface->pfLeave;
    return pfLeave != nullptr ? pfLeave(pLock->pHostLock) : kOk;
}

}  // namespace nlex
