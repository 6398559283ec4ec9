// The record pool of the linguistic database ("LD_Heap").
//
// A bump allocator over a chain of zeroed blocks from the context heap:
// every record and variable field block of the database comes from it, and
// nothing is freed one by one. Rewinding hands every block's space out again
// (zeroed) and keeps the blocks, so a request that needs no more than the
// earlier ones makes no host allocation; only ldheap_Free gives the blocks
// back. Every piece is aligned to alignof(std::max_align_t), so records
// holding pointers, 64-bit values or PpMarker arrays are properly aligned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/heap.h"

namespace nlex {

struct Logger;

inline constexpr size_t kLdPoolAlign = alignof(std::max_align_t);

struct LdPoolBlock;

struct LdPool {
    Heap *pHeap;
    const char *pName;     // for the traces
    LdPoolBlock *pFirst;   // blocks in chain order
    LdPoolBlock *pLast;
    uint64_t reserved;     // bytes of all blocks
    uint64_t handedOut;    // bytes given out since the last rewind
    uint32_t initialSize;  // the first block's size
    uint32_t growSize;     // every further block's size
    uint32_t blocks;
};

// An empty pool over `pHeap`; no block is made yet.
void ldheap_Init(LdPool *pPool, Heap *pHeap, const char *pName, uint32_t initialSize, uint32_t growSize);
// `size` zeroed bytes, aligned to kLdPoolAlign, from the first block with
// room, else from a new block appended to the chain (of the initial size
// when it is the first and larger than the request, else of the growth size
// when that is larger, else of the request's own size). Null for size 0 and
// when the new block cannot be allocated.
void *ldheap_Alloc(LdPool *pPool, size_t size);
// Zeroes what was handed out and makes every block's space free again; the
// blocks stay. Traces the pool's figures at level 5 first.
void ldheap_Reset(LdPool *pPool, Logger *pLogger);
// Gives every block back to the heap; the pool is empty (and usable) again.
// Traces the pool's figures at level 5 first.
void ldheap_Free(LdPool *pPool, Logger *pLogger);

}  // namespace nlex
