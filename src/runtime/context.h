// Handles and service contexts.
//
// A HandlePair {object pointer, type tag} passes every object and lets each
// operation check what it was given. A ServiceContext is the record behind
// every library instance and every engine: it gives each component its heap,
// lock provider, data package, logger, parameter and object containers and
// OS data access. The context does not own its services; whoever created
// them destroys them, in reverse order, before the context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/heap.h"

namespace nlex {

struct BrokerPackage;
struct Logger;
struct ParamContainer;
struct ObjContainer;
struct OsData;

inline constexpr uint32_t kTagContext = 7777;

struct ServiceContext {
    uint32_t magic;  // kTagContext, the upper 16 bits 0; compared whole
    Heap *pHeap;
    CritSecProvider *pLocks;
    BrokerPackage *pPackage;
    Logger *pLogger;
    ParamContainer *pParams;
    ObjContainer *pObjects;
    OsData *pOsData;
};

ResultCode handle_Validate(const void *pObj, uint32_t tag, uint32_t expectedTag, size_t objectSize);
int handle_IsEqual(const void *pA, uint32_t tagA, const void *pB, uint32_t tagB);
HandlePair handle_SetNull();

ResultCode ctx_Create(Heap *pHeap, CritSecProvider *pLocks, BrokerPackage *pPackage, Logger *pLogger,
                      HandlePair *phContext);
// Always writes *ppContext: the record, or the constant empty context (all
// services null) for the null pair and for every failed resolution. The view
// is read-only; only a context's creator (who holds the record from
// ctx_Create) stores services into it.
ResultCode ctx_GetFromHandle(const void *pObj, uint32_t tag, const ServiceContext **ppContext);
ResultCode ctx_Destroy(void *pObj, uint32_t tag);

inline ResultCode ctx_GetFromHandle(HandlePair h, const ServiceContext **ppContext) {
    return ctx_GetFromHandle(h.pObj, h.tag, ppContext);
}

}  // namespace nlex
