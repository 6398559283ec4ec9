// The module registry: looks modules up by name, fetches their tables and
// class pairs once and keeps them in a locked cache for the instance's life.
#include "engine/registry.h"

#include <cstring>

#include "engine/api.h"
#include "engine/package.h"
#include "runtime/log.h"
#include "runtime/map.h"

namespace nlex {

namespace {

constexpr const char *kTag = "NLEXAPI";

constexpr uint32_t kMsgOutOfMemory = 200;
constexpr uint32_t kMsgModuleFailed = 263;
constexpr uint32_t kMsgLockFailed = 298;
constexpr uint32_t kMsgCacheFailed = 300;

// A cached module: its table and the class pair of its ClassOpen.
struct ModuleRecord {
    // The record borrows the table: neither recordCopy nor recordFree copies or frees what this
    // points to.
    const ComponentInterface *pIface;
    HandlePair hClass;
};

// Copying a record into the cache moves its class pair: the source's becomes
// null, so that exactly one record closes the class.
ResultCode recordCopy(const void *pValue, Heap *pHeap, void **ppCopy) {
    auto *pSource = static_cast<ModuleRecord *>(const_cast<void *>(pValue));
    auto *pCopy = static_cast<ModuleRecord *>(heap_Calloc(pHeap, 1, sizeof(ModuleRecord)));
    // On this failure the source still holds its class pair, so fetchLocked can close it after the
    // failed insertion.
    if (pCopy == nullptr) return kApiNoMemory;
    *pCopy = *pSource;
    pSource->hClass = handle_SetNull();
    *ppCopy = pCopy;
    return kOk;
}

// Closes a class at most once per record: the pair is nulled afterwards, and a record whose pair
// has been moved out, or whose table has no ClassClose, goes through without a call. recordFree
// and the failure path of fetchLocked both rely on this.
void recordClassClose(ModuleRecord *pRecord) {
    if (pRecord->pIface != nullptr && pRecord->pIface->pfClassClose != nullptr && pRecord->hClass.pObj != nullptr)
        pRecord->pIface->pfClassClose(pRecord->hClass.pObj, pRecord->hClass.tag);
    pRecord->hClass = handle_SetNull();
}

void recordFree(void *pValue, Heap *pHeap) {
    auto *pRecord = static_cast<ModuleRecord *>(pValue);
    recordClassClose(pRecord);
    heap_Free(pHeap, pRecord);
}

}  // namespace

// Allocated zeroed by brk_ObjOpen, so a part that has not been made yet is null and closeParts can
// tell what there is to destroy. hContext is the pair handed to each module's ClassOpen.
struct ModuleRegistry {
    HandlePair hContext;
    const ServiceContext *pContext;
    CritSec *pLock;
    Map *pCache;
    const TestModule *pTestModules;
    size_t testModuleCount;
};

namespace {

// The row of `pName`: the test modules first, then the library's table.
const ModuleRow *findRow(const ModuleRegistry *pReg, const char *pName, HandlePair *phTestClass) {
    *phTestClass = handle_SetNull();
    // A linear search in which the first match wins, so a test row hides a library row of the same
    // name. A test row with a null name is passed over.
    for (size_t i = 0; i < pReg->testModuleCount; ++i) {
        const TestModule &m = pReg->pTestModules[i];
        if (m.row.pName != nullptr && std::strcmp(m.row.pName, pName) == 0) {
            *phTestClass = m.hClass;
            return &m.row;
        }
    }
    size_t count = 0;
    const ModuleRow *pRows = brk_ModuleTable(&count);
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(pRows[i].pName, pName) == 0) return &pRows[i];
    return nullptr;
}

// Fetches and caches the module of `pName`; called with the lock held.
ResultCode fetchLocked(ModuleRegistry *pReg, Logger *pLogger, const char *pName, uint32_t version,
                       ModuleRecord *pOut) {
    void *pCached = nullptr;
    // The key is the name alone: once a module is cached, `version` is not looked at again, and
    // neither GetInterface nor ClassOpen runs a second time.
    if (rc_Ok(map_Find(pReg->pCache, pName, &pCached))) {
        *pOut = *static_cast<ModuleRecord *>(pCached);
        return kOk;
    }
    HandlePair hTestClass;
    const ModuleRow *pRow = findRow(pReg, pName, &hTestClass);
    // Nothing is cached for a name that is not found, so test modules set later can still supply
    // it. A row without a GetInterface counts as not found.
    if (pRow == nullptr || pRow->pfGetInterface == nullptr) return kApiNoModule;

    ModuleRecord record = {nullptr, handle_SetNull()};
    ResultCode rc = pRow->pfGetInterface(version, &record.pIface);
    // A GetInterface that reports success but leaves the table null becomes a failure here,
    // because the next step reads through pIface.
    if (rc_Ok(rc) && record.pIface == nullptr) rc = kApiNoModule;
    // A module with a ClassOpen makes its class pair from the registry's context. One without
    // takes the pair of its test row, which findRow leaves null for a library module.
    if (rc_Ok(rc) && record.pIface->pfClassOpen != nullptr)
        rc = record.pIface->pfClassOpen(pReg->hContext.pObj, pReg->hContext.tag, &record.hClass);
    else if (rc_Ok(rc))
        record.hClass = hTestClass;
    if (rc_Failed(rc)) {
        log_Error(pLogger, kTag, kMsgModuleFailed, "%s%s%s%x", "module", pName, "kverror", rc);
        return rc;
    }
    // The cache keeps its own copy; what stays here is the record as handed
    // out (its class pair moved into the cache on success).
    ModuleRecord handed = record;
    rc = map_Insert(pReg->pCache, pName, &record);
    if (rc_Failed(rc)) {
        log_Error(pLogger, kTag, kMsgOutOfMemory, "%s%s%s%x", "module", pName, "kverror", rc);
        // Once recordCopy has run, the pair in `record` is null and this does nothing; it closes
        // the class only when the pair never left this function.
        recordClassClose(&record);
        return rc;
    }
    *pOut = handed;
    return kOk;
}

// Takes down a registry at any stage of its construction, skipping parts that are null. The
// results of the two destroy calls are dropped, so brk_ObjClose, which must report them, destroys
// the parts itself first.
void closeParts(ModuleRegistry *pReg) {
    Heap *pHeap = pReg->pContext->pHeap;
    if (pReg->pCache != nullptr) map_Destroy(pReg->pCache);
    if (pReg->pLock != nullptr) critsec_Destroy(pReg->pLock);
    heap_Free(pHeap, pReg);
}

}  // namespace

ResultCode brk_ObjOpen(void *pContext, uint32_t contextTag, void *, void *, ModuleRegistry **ppRegistry) {
    if (ppRegistry == nullptr) return kApiInvalidArg;
    *ppRegistry = nullptr;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    auto *pReg = static_cast<ModuleRegistry *>(heap_Calloc(pCtx->pHeap, 1, sizeof(ModuleRegistry)));
    if (pReg == nullptr) return kApiNoMemory;
    pReg->hContext = HandlePair{pContext, contextTag};
    pReg->pContext = pCtx;

    rc = critsec_Create(pCtx->pLocks, pCtx->pHeap, &pReg->pLock);
    if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, kMsgLockFailed, "%s%x", "kverror", rc);
        closeParts(pReg);
        return rc;
    }
    rc = map_Create(pCtx->pHeap, 0, &map_StrDup, &map_StrFree, &map_StrCmp, &recordCopy, &recordFree,
                    &pReg->pCache);
    if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, kMsgCacheFailed, "%s%x", "kverror", rc);
        closeParts(pReg);
        return rc;
    }
    *ppRegistry = pReg;
    return kOk;
}

// Stops at the first failure and returns its code with the registry still allocated. Each pointer
// is nulled after its part is destroyed, so that the final closeParts does not destroy it again
// and only frees the memory.
ResultCode brk_ObjClose(ModuleRegistry *pRegistry) {
    if (pRegistry == nullptr) return kApiInvalidHandle;
    ResultCode rc = map_Destroy(pRegistry->pCache);
    if (rc_Failed(rc)) return rc;
    pRegistry->pCache = nullptr;
    rc = critsec_Destroy(pRegistry->pLock);
    if (rc_Failed(rc)) return rc;
    pRegistry->pLock = nullptr;
    closeParts(pRegistry);
    return kOk;
}

// Fetches into a local record under the lock and writes the outputs after the lock has been left,
// so a failure of either step leaves them cleared. A caller that passes no phClass still causes
// the module's ClassOpen on the first fetch.
ResultCode brk_InterfaceQueryEx(BrokerPackage *pPackage, const char *pModuleName, uint32_t version, uintptr_t,
                                HandlePair *phClass, const ComponentInterface **ppIface) {
    if (pPackage == nullptr || pPackage->pRegistry == nullptr) return kApiInvalidHandle;
    if (ppIface != nullptr) *ppIface = nullptr;
    if (phClass != nullptr) *phClass = handle_SetNull();
    if (pModuleName == nullptr || ppIface == nullptr) return kApiInvalidArg;

    ModuleRegistry *pReg = pPackage->pRegistry;
    ResultCode rc = critsec_Enter(pReg->pLock);
    if (rc_Failed(rc)) return rc;
    ModuleRecord record = {nullptr, handle_SetNull()};
    rc = fetchLocked(pReg, pPackage->pContext->pLogger, pModuleName, version, &record);
    ResultCode rcLeave = critsec_Leave(pReg->pLock);
    // The first failure counts: the code of a failed leave is returned only when the fetch itself
    // succeeded.
    if (rc_Ok(rc) && rc_Failed(rcLeave)) rc = rcLeave;
    if (rc_Failed(rc)) return rc;

    *ppIface = record.pIface;
    if (phClass != nullptr) *phClass = record.hClass;
    return kOk;
}

ResultCode brk_InterfaceQuery(BrokerPackage *pPackage, const char *pModuleName, uint32_t version,
                              HandlePair *phClass, const ComponentInterface **ppIface) {
    return brk_InterfaceQueryEx(pPackage, pModuleName, version, 0, phClass, ppIface);
}

// Works from the rows alone, so asking for a kind neither opens the module nor puts it into the
// cache.
ResultCode brk_ModuleKindOf(BrokerPackage *pPackage, const char *pModuleName, ModuleKind *pKind) {
    if (pPackage == nullptr || pPackage->pRegistry == nullptr) return kApiInvalidHandle;
    if (pModuleName == nullptr || pKind == nullptr) return kApiInvalidArg;
    HandlePair hTestClass{};
    const ModuleRow *pRow = findRow(pPackage->pRegistry, pModuleName, &hTestClass);
    if (pRow == nullptr) return kApiNoModule;
    *pKind = pRow->kind;
    return kOk;
}

ResultCode brk_InterfaceRelease(BrokerPackage *pPackage, const ComponentInterface *pIface) {
    if (pPackage == nullptr) return kApiInvalidHandle;
    if (pIface == nullptr) return kApiInvalidArg;
    return kOk;
}

ResultCode brk_ConfigSectionOpen(BrokerPackage *, const char *, void **) { return kApiNotSupported; }

ResultCode brk_ConfigSectionNext(BrokerPackage *, void *, const char **, const char **) {
    return kApiNotSupported;
}

ResultCode brk_ConfigSectionClose(BrokerPackage *, void *) { return kApiNotSupported; }

ResultCode brk_ReleaseInstancePackage(ModuleRegistry *pRegistry, const BrokerPackage *pPackage,
                                      bool *pLockFailed) {
    *pLockFailed = false;
    // Any other package has no claim on the cache, and a null registry has none to empty; both
    // succeed without taking the lock.
    if (pRegistry == nullptr || pRegistry->pContext->pPackage != pPackage) return kOk;
    ResultCode rc = critsec_Enter(pRegistry->pLock);
    if (rc_Failed(rc)) {
        *pLockFailed = true;
        return rc;
    }
    // Emptying the cache closes the class of each entry through recordFree, so class pairs handed
    // out earlier must no longer be in use. The registry itself stays usable, and a later query
    // fetches its module afresh.
    rc = map_Clear(pRegistry->pCache);
    ResultCode rcLeave = critsec_Leave(pRegistry->pLock);
    return rc_Failed(rc) ? rc : rcLeave;
}

// Keeps the caller's array without copying it. A null array with count 0 takes the test modules
// away again, but entries already cached remain.
ResultCode brk_SetTestModules(ModuleRegistry *pRegistry, const TestModule *pModules, size_t count) {
    if (pRegistry == nullptr) return kApiInvalidHandle;
    if (pModules == nullptr && count != 0) return kApiInvalidArg;
    pRegistry->pTestModules = pModules;
    pRegistry->testModuleCount = count;
    return kOk;
}

}  // namespace nlex
