// Handle checks and the service-context record.
#include "runtime/context.h"

#include <cstring>

namespace nlex {

namespace {

constexpr ResultCode kHandleInvalid = rc_Make(Module::Handle, kCondInvalidHandle, 3);
constexpr ResultCode kCtxNullPointer = rc_Make(Module::Context, kCondNullPointer, 3);
constexpr ResultCode kCtxNoMemory = rc_Make(Module::Context, kCondOutOfMemory, 3);
constexpr ResultCode kCtxInvalidHandle = rc_Make(Module::Context, kCondInvalidHandle, 3);

// What the null pair and every failed resolution give.
constexpr ServiceContext kEmptyContext = {kTagContext, nullptr, nullptr, nullptr,
                                          nullptr,     nullptr, nullptr, nullptr};

}  // namespace

// Tests the tag first and never reads through pObj, so callers must still check the record's own
// contents. An objectSize of 0 switches the pointer test off; otherwise null and addresses not
// divisible by 4 are refused, such as 0x1002.
ResultCode handle_Validate(const void *pObj, uint32_t tag, uint32_t expectedTag, size_t objectSize) {
    if (tag != expectedTag) return kHandleInvalid;
    if (objectSize != 0 && (pObj == nullptr || (reinterpret_cast<uintptr_t>(pObj) % 4) != 0))
        return kHandleInvalid;
    return kOk;
}

int handle_IsEqual(const void *pA, uint32_t tagA, const void *pB, uint32_t tagB) {
    return (pA == pB && tagA == tagB) ? 1 : 0;
}

HandlePair handle_SetNull() { return HandlePair{nullptr, 0}; }

ResultCode ctx_Create(Heap *pHeap, CritSecProvider *pLocks, BrokerPackage *pPackage, Logger *pLogger,
                      HandlePair *phContext) {
    // Tested before the allocation, so a record is never created without a place to return its
    // handle.
    if (phContext == nullptr) return kCtxNullPointer;
    auto *pCtx = static_cast<ServiceContext *>(heap_Calloc(pHeap, 1, sizeof(ServiceContext)));
    if (pCtx == nullptr) {
        *phContext = handle_SetNull();
        return kCtxNoMemory;
    }
    // ctx_GetFromHandle accepts the record only with this value. The zeroed allocation leaves
    // pParams, pObjects and pOsData null until the creator stores them.
    pCtx->magic = kTagContext;
    pCtx->pHeap = pHeap;
    pCtx->pLocks = pLocks;
    pCtx->pPackage = pPackage;
    pCtx->pLogger = pLogger;
    *phContext = HandlePair{pCtx, kTagContext};
    return kOk;
}

ResultCode ctx_GetFromHandle(const void *pObj, uint32_t tag, const ServiceContext **ppContext) {
    const ServiceContext *pEmpty = &kEmptyContext;
    // Both halves must be empty: a null pointer with kTagContext, or a real pointer with tag 0,
    // goes on to handle_Validate and fails there.
    if (pObj == nullptr && tag == 0) {
        if (ppContext != nullptr) *ppContext = pEmpty;
        return kOk;
    }
    ResultCode rc = handle_Validate(pObj, tag, kTagContext, sizeof(ServiceContext));
    const auto *pCtx = static_cast<const ServiceContext *>(pObj);
    // The order matters: magic is read only after the pointer has passed the null and alignment
    // tests.
    if (rc_Failed(rc) || pCtx->magic != kTagContext) {
        if (ppContext != nullptr) *ppContext = pEmpty;
        return kCtxInvalidHandle;
    }
    if (ppContext != nullptr) *ppContext = pCtx;
    return kOk;
}

ResultCode ctx_Destroy(void *pObj, uint32_t tag) {
    const ServiceContext *pView = nullptr;
    ResultCode rc = ctx_GetFromHandle(pObj, tag, &pView);
    if (rc_Failed(rc)) return rc;
    // The null pair resolves successfully to the constant empty context, so it must leave here,
    // before the wipe and the free.
    if (pObj == nullptr) return kOk;
    auto *pCtx = static_cast<ServiceContext *>(pObj);
    // Saved now because the wipe below also clears pHeap, which heap_Free still needs.
    Heap *pHeap = pCtx->pHeap;
    std::memset(pCtx, 0, sizeof(*pCtx));
    heap_Free(pHeap, pCtx);
    return kOk;
}

}  // namespace nlex
