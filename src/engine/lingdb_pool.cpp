// The record pool of the linguistic database: a bump allocator over zeroed
// blocks that survive rewinds.
#include "engine/lingdb_pool.h"

#include <cstring>

#include "runtime/log.h"

namespace nlex {

// The header sits at the front of the same allocation as the space it manages, so freeing the
// header's address frees the whole block.
struct LdPoolBlock {
    LdPoolBlock *pNext;
    uint8_t *pStart;  // first aligned byte after this header
    uint8_t *pFree;   // next byte to hand out; bytes from here on are zero
    uint8_t *pEnd;
};

namespace {

// The mask works because an alignment is a power of two. With 16, 1 becomes 16, 16 stays 16 and 17
// becomes 32.
constexpr uint64_t roundUp(uint64_t n) { return (n + kLdPoolAlign - 1) & ~static_cast<uint64_t>(kLdPoolAlign - 1); }

// The largest request a block can be made for; far above what the database
// asks (at most 65535 elements of a marker record).
constexpr uint64_t kMaxPiece = 0x7FFFFFFFu;

// Expects a size already rounded by roundUp, which keeps pFree aligned for the next piece. Without
// enough room the block is left untouched.
void *takeFrom(LdPoolBlock *pBlock, uint64_t size) {
    if (static_cast<uint64_t>(pBlock->pEnd - pBlock->pFree) < size) return nullptr;
    void *p = pBlock->pFree;
    pBlock->pFree += size;
    return p;
}

// A first request above the initial size falls through to the growth size: with 4096 and 16384, a
// first request of 5008 makes a block of 16384.
LdPoolBlock *newBlock(LdPool *pPool, uint64_t size) {
    uint64_t bytes = size;
    if (pPool->pFirst == nullptr && pPool->initialSize > size) {
        bytes = pPool->initialSize;
    } else if (pPool->growSize > size) {
        bytes = pPool->growSize;
    }
    bytes = roundUp(bytes);
    // Room for the header and for aligning the start, whatever alignment the
    // host gives.
    const uint64_t total = sizeof(LdPoolBlock) + kLdPoolAlign - 1 + bytes;
    // Zeroed memory establishes the rule that bytes from pFree on are zero, and also leaves pNext
    // null for the new tail.
    auto *pRaw = static_cast<uint8_t *>(heap_Calloc(pPool->pHeap, 1, static_cast<size_t>(total)));
    if (pRaw == nullptr) return nullptr;
    auto *pBlock = reinterpret_cast<LdPoolBlock *>(pRaw);
    const uintptr_t after = reinterpret_cast<uintptr_t>(pRaw + sizeof(LdPoolBlock));
    // With alignment 16, an address ending in 0x28 moves up to 0x30. At most kLdPoolAlign - 1
    // bytes are skipped, which the extra room in total covers.
    const uintptr_t start = (after + kLdPoolAlign - 1) & ~static_cast<uintptr_t>(kLdPoolAlign - 1);
    pBlock->pStart = pRaw + (start - reinterpret_cast<uintptr_t>(pRaw));
    pBlock->pFree = pBlock->pStart;
    pBlock->pEnd = pBlock->pStart + bytes;
    if (pPool->pLast != nullptr) {
        pPool->pLast->pNext = pBlock;
    } else {
        pPool->pFirst = pBlock;
    }
    pPool->pLast = pBlock;
    pPool->reserved += bytes;
    pPool->blocks += 1;
    return pBlock;
}

void trace(const LdPool *pPool, Logger *pLogger, const char *pWhat) {
    log_Diagnostic(pLogger, "LINGDB", kLogLevelDetail, 0,
                   "LD_Heap %s %s: alloc=%lu pool=%lu initial=%lu grow=%lu blocks=%lu", pPool->pName, pWhat,
                   static_cast<unsigned long>(pPool->handedOut), static_cast<unsigned long>(pPool->reserved),
                   static_cast<unsigned long>(pPool->initialSize), static_cast<unsigned long>(pPool->growSize),
                   static_cast<unsigned long>(pPool->blocks));
}

}  // namespace

void ldheap_Init(LdPool *pPool, Heap *pHeap, const char *pName, uint32_t initialSize, uint32_t growSize) {
    *pPool = LdPool{};
    pPool->pHeap = pHeap;
    pPool->pName = pName;
    pPool->initialSize = initialSize;
    pPool->growSize = growSize;
}

void *ldheap_Alloc(LdPool *pPool, size_t size) {
    if (size == 0 || size > kMaxPiece) return nullptr;
    const uint64_t rounded = roundUp(size);
    void *p = nullptr;
    // Searches from the first block each time, so small pieces can still fill room left in earlier
    // blocks.
    for (LdPoolBlock *pBlock = pPool->pFirst; pBlock != nullptr && p == nullptr; pBlock = pBlock->pNext)
        p = takeFrom(pBlock, rounded);
    if (p == nullptr) {
        LdPoolBlock *pBlock = newBlock(pPool, rounded);
        if (pBlock == nullptr) return nullptr;
        // Cannot fail, since newBlock makes every block at least as large as the rounded request.
        p = takeFrom(pBlock, rounded);
    }
    pPool->handedOut += rounded;
    return p;
}

// Pointers handed out earlier must not be used afterwards, as their space is zeroed and given out
// again.
void ldheap_Reset(LdPool *pPool, Logger *pLogger) {
    trace(pPool, pLogger, "before ResetPool");
    for (LdPoolBlock *pBlock = pPool->pFirst; pBlock != nullptr; pBlock = pBlock->pNext) {
        // Clearing up to pFree is enough, because the bytes beyond it are still zero.
        std::memset(pBlock->pStart, 0, static_cast<size_t>(pBlock->pFree - pBlock->pStart));
        pBlock->pFree = pBlock->pStart;
    }
    pPool->handedOut = 0;
}

void ldheap_Free(LdPool *pPool, Logger *pLogger) {
    trace(pPool, pLogger, "before FreePool");
    LdPoolBlock *pBlock = pPool->pFirst;
    while (pBlock != nullptr) {
        // Read before the free, since the link lies inside the block being released.
        LdPoolBlock *pNext = pBlock->pNext;
        heap_Free(pPool->pHeap, pBlock);
        pBlock = pNext;
    }
    // The arguments are copied before the pool is cleared, so heap, name and sizes survive while
    // chain and counters return to zero.
    ldheap_Init(pPool, pPool->pHeap, pPool->pName, pPool->initialSize, pPool->growSize);
}

}  // namespace nlex
