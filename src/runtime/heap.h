// Heap and locks over the host's callbacks.
//
// The library allocates no memory and creates no lock of its own: every block
// comes from the host memory interface and every lock from the host critical-
// section interface given to nlex_Initialize. The instance has one heap and
// one lock provider; each engine has its own heap over the same memory
// interface (with its own user pointer) and shares the instance's provider.
#pragma once

#include <cstddef>

#include "runtime/result.h"

namespace nlex {

// Size classes of a caching heap: 16-byte steps up to 256 bytes, then four
// steps per power of two up to 64 KiB. Larger blocks go to the host each
// time.
inline constexpr size_t kHeapClasses = 48;
inline constexpr size_t kHeapLargestClass = 65536;

struct Heap {
    const HostMemoryInterface *pIface;
    void *pUser;
    // A caching heap keeps the blocks it is given back, one free list per
    // size class, and hands them out again, so that work which allocates
    // and frees the same shapes over and over (every request of an engine)
    // stops reaching the host once it has run once. The blocks go back to
    // the host when the heap closes.
    bool cached;
    size_t liveBlocks;             // blocks handed out and not yet freed
    void *pFree[kHeapClasses];     // the free lists, linked through the blocks
};

struct CritSecProvider {
    Heap *pHeap;
    const HostCritSecInterface *pIface;
    void *pUser;
};

struct CritSec {
    CritSecProvider *pProvider;
    Heap *pHeap;      // the heap this record was allocated from
    void *pHostLock;  // the host's lock word
};

ResultCode heap_Open(const HostMemoryInterface *pIface, void *pUser, Heap **ppHeap);
// Returns the cached blocks to the host and frees the heap record.
ResultCode heap_Close(Heap *pHeap);
// Makes the heap a caching one. Only a heap that has handed out no block
// yet can change (a block from before would lack the class header that
// caching puts in front of every block): otherwise invalid argument.
// A caching heap serves one thread at a time, like the engine it belongs to.
ResultCode heap_EnableCache(Heap *pHeap);

// A size or count of 0, or a null heap, is a failed allocation: the host is
// not called.
void *heap_Malloc(Heap *pHeap, size_t size);
void *heap_Calloc(Heap *pHeap, size_t count, size_t size);
// Size 0 gives null and leaves the block allocated; a null block allocates.
void *heap_Realloc(Heap *pHeap, void *pBlock, size_t size);
void heap_Free(Heap *pHeap, void *pBlock);

ResultCode critsec_ObjOpen(Heap *pHeap, const HostCritSecInterface *pIface, void *pUser,
                           CritSecProvider **ppProvider);
ResultCode critsec_ObjClose(CritSecProvider **ppProvider);
ResultCode critsec_Create(CritSecProvider *pProvider, Heap *pHeap, CritSec **ppLock);
ResultCode critsec_Destroy(CritSec *pLock);
ResultCode critsec_Enter(CritSec *pLock);
ResultCode critsec_Leave(CritSec *pLock);

// Holds a lock for a scope. `rc` tells whether entering succeeded; the lock
// is left only when it was entered.
class CritSecGuard {
public:
    explicit CritSecGuard(CritSec *pLock) : pLock_(pLock), rc_(critsec_Enter(pLock)) {}
    ~CritSecGuard() {
        if (rc_Ok(rc_)) critsec_Leave(pLock_);
    }
    CritSecGuard(const CritSecGuard &) = delete;
    CritSecGuard &operator=(const CritSecGuard &) = delete;
    ResultCode rc() const { return rc_; }

private:
    CritSec *pLock_;
    ResultCode rc_;
};

// Runs `work()` (returning a ResultCode) with the lock held. A failure to
// enter is returned with nothing done; a failure to leave replaces a
// success only.
template <typename Work>
ResultCode critsec_Run(CritSec *pLock, Work work) {
    ResultCode rc = critsec_Enter(pLock);
    if (rc_Failed(rc)) return rc;
    rc = work();
    ResultCode rcLeave = critsec_Leave(pLock);
    return (rc_Ok(rc) && rc_Failed(rcLeave)) ? rcLeave : rc;
}

}  // namespace nlex
