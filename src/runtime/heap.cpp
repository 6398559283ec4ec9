// Heap and lock provider: thin wrappers over the host callbacks that refuse
// zero-sized requests and pass the host's lock results through unchanged.
#include "runtime/heap.h"

namespace nlex {

namespace {
constexpr ResultCode kHeapInvalidArg = rc_Make(Module::Heap, kCondInvalidArg);
constexpr ResultCode kHeapNoMemory = rc_Make(Module::Heap, kCondOutOfMemory);
constexpr ResultCode kLockInvalidArg = rc_Make(Module::Lock, kCondInvalidArg);
constexpr ResultCode kLockNoMemory = rc_Make(Module::Lock, kCondOutOfMemory);
}  // namespace

ResultCode heap_Open(const HostMemoryInterface *pIface, void *pUser, Heap **ppHeap) {
    if (pIface == nullptr || ppHeap == nullptr || pIface->pfCalloc == nullptr) return kHeapInvalidArg;
    *ppHeap = nullptr;
    auto *pHeap = static_cast<Heap *>(pIface->pfCalloc(pUser, 1, sizeof(Heap)));
    if (pHeap == nullptr) return kHeapNoMemory;
    pHeap->pIface = pIface;
    pHeap->pUser = pUser;
    *ppHeap = pHeap;
    return kOk;
}

ResultCode heap_Close(Heap *pHeap) {
    if (pHeap == nullptr) return kHeapInvalidArg;
    const HostMemoryInterface *pIface = pHeap->pIface;
    void *pUser = pHeap->pUser;
    pIface->pfFree(pUser, pHeap);
    return kOk;
}

void *heap_Malloc(Heap *pHeap, size_t size) {
    if (pHeap == nullptr || size == 0) return nullptr;
    return pHeap->pIface->pfAlloc(pHeap->pUser, size);
}

void *heap_Calloc(Heap *pHeap, size_t count, size_t size) {
    if (pHeap == nullptr || count == 0 || size == 0) return nullptr;
    return pHeap->pIface->pfCalloc(pHeap->pUser, count, size);
}

void *heap_Realloc(Heap *pHeap, void *pBlock, size_t size) {
    if (pHeap == nullptr || size == 0) return nullptr;
    if (pBlock == nullptr) return pHeap->pIface->pfAlloc(pHeap->pUser, size);
    return pHeap->pIface->pfRealloc(pHeap->pUser, pBlock, size);
}

void heap_Free(Heap *pHeap, void *pBlock) {
    if (pHeap == nullptr || pBlock == nullptr) return;
    pHeap->pIface->pfFree(pHeap->pUser, pBlock);
}

ResultCode critsec_ObjOpen(Heap *pHeap, const HostCritSecInterface *pIface, void *pUser,
                           CritSecProvider **ppProvider) {
    if (pIface == nullptr || ppProvider == nullptr) return kLockInvalidArg;
    *ppProvider = nullptr;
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
    if (pProvider->pIface->pfCreate != nullptr) {
        rc = pProvider->pIface->pfCreate(pProvider->pUser, pHeap, &pLock->pHostLock);
        if (rc_Failed(rc)) {
            heap_Free(pHeap, pLock);
            return rc;
        }
    }
    *ppLock = pLock;
    return rc;
}

ResultCode critsec_Destroy(CritSec *pLock) {
    if (pLock == nullptr) return kLockInvalidArg;
    ResultCode rc = kOk;
    if (pLock->pProvider->pIface->pfDestroy != nullptr) {
        rc = pLock->pProvider->pIface->pfDestroy(pLock->pHostLock);
        if (rc_Failed(rc)) return rc;  // the lock stays usable
    }
    heap_Free(pLock->pHeap, pLock);
    return rc;
}

ResultCode critsec_Enter(CritSec *pLock) {
    if (pLock == nullptr) return kLockInvalidArg;
    auto pfEnter = pLock->pProvider->pIface->pfEnter;
    return pfEnter != nullptr ? pfEnter(pLock->pHostLock) : kOk;
}

ResultCode critsec_Leave(CritSec *pLock) {
    if (pLock == nullptr) return kLockInvalidArg;
    auto pfLeave = pLock->pProvider->pIface->pfLeave;
    return pfLeave != nullptr ? pfLeave(pLock->pHostLock) : kOk;
}

}  // namespace nlex
