// nlex_Initialize and nlex_UnInitialize: building and taking down the library
// instance over the host's memory, lock and log callbacks.
#include "engine/instance.h"

#include <atomic>

#include "engine/api.h"
#include "engine/package.h"
#include "runtime/log.h"
#include "runtime/msgcat.h"
#include "runtime/objc.h"
#include "runtime/osdata.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

bool memoryInterfaceComplete(const HostMemoryInterface *p) {
    return p != nullptr && p->pfAlloc != nullptr && p->pfCalloc != nullptr && p->pfRealloc != nullptr &&
           p->pfFree != nullptr;
}

// Takes down whatever part of the instance exists, in reverse order of
// building, going on past failures; returns the first failure.
ResultCode instanceTeardown(Instance *pInst) {
    ResultCode first = kOk;
    auto keep = [&first](ResultCode rc) {
        if (rc_Failed(rc) && rc_Ok(first)) first = rc;
    };
    ServiceContext *pCtx = pInst->pContext;
    Heap *pHeap = pCtx->pHeap;
    CritSecProvider *pLocks = pCtx->pLocks;
    if (pCtx->pObjects != nullptr) keep(objc_ObjClose(pCtx->pObjects));
    if (pInst->listener.hCatalogue != 0) keep(msgcat_Close(&pInst->listener.hCatalogue));
    if (pCtx->pLogger != nullptr) keep(log_Destroy(pCtx->pLogger));
    // What the later steps close (the package's module cache runs the
    // classes' ClassClose) reports nowhere rather than into a freed logger.
    pCtx->pLogger = nullptr;
    if (pInst->pLogConfig != nullptr) keep(log_ConfigDestroy(pInst->pLogConfig));
    if (pCtx->pParams != nullptr) keep(paramc_ObjClose(pCtx->pParams));
    // The instance's package empties the registry's cache before the
    // registry closes.
    if (pCtx->pPackage != nullptr) keep(brk_DataPackageFree(pCtx->pPackage));
    pCtx->pPackage = nullptr;
    if (pInst->pRegistry != nullptr) keep(brk_ObjClose(pInst->pRegistry));
    if (pCtx->pOsData != nullptr) keep(osspi_ObjClose(pCtx->pOsData));
    pCtx->pOsData = nullptr;
    keep(ctx_Destroy(pInst->hContext.pObj, pInst->hContext.tag));
    heap_Free(pHeap, pInst);
    keep(critsec_ObjClose(&pLocks));
    keep(heap_Close(pHeap));
    return first;
}

// The services of the instance context that follow the context itself, in
// the order later ones rely on: the OS data access (over the empty operation
// table, so it opens nothing), the module registry, the empty data
// package, the parameter container, the logger with its host listener and
// catalogue, the object container.
ResultCode instanceOpenServices(Instance *pInst) {
    ServiceContext *pCtx = pInst->pContext;
    void *pCtxObj = pInst->hContext.pObj;
    uint32_t ctxTag = pInst->hContext.tag;
    ResultCode rc = osspi_ObjOpen(pCtx->pHeap, &kOsEmptyOperations, nullptr, &pCtx->pOsData);
    if (rc_Ok(rc)) rc = brk_ObjOpen(pCtxObj, ctxTag, nullptr, nullptr, &pInst->pRegistry);
    if (rc_Ok(rc)) rc = brk_DataPackageLoad(pCtxObj, ctxTag, pInst->pRegistry, nullptr, nullptr, &pCtx->pPackage);
    if (rc_Ok(rc)) rc = paramc_ObjOpen(0, pCtxObj, ctxTag, &pCtx->pParams);
    if (rc_Ok(rc)) rc = log_ConfigCreate(pCtxObj, ctxTag, 0, &pInst->pLogConfig);
    if (rc_Ok(rc)) rc = log_Create(pInst->pLogConfig, pCtx->pHeap, &pCtx->pLogger);
    if (rc_Failed(rc)) return rc;
    if (pInst->listener.pHostLog != nullptr) {
        // Without these two the instance works and reports less.
        log_SetListener(pCtx->pLogger, &pInst->listener, &kApiLogListener);
        msgcat_Open(pCtx->pHeap, 0, 0, &pInst->listener.hCatalogue);
    }
    return objc_ObjOpen(0, pCtxObj, ctxTag, &pCtx->pObjects);
}

}  // namespace

ResultCode instance_Resolve(void *pInstance, uint32_t tag, Instance **ppInstance) {
    if (!api_HandleOk(pInstance, tag, NLEX_TAG_INSTANCE)) return kApiInvalidHandle;
    *ppInstance = static_cast<Instance *>(pInstance);
    return kOk;
}

void instance_EngineOpened(Instance *pInstance) {
    std::atomic_ref<uint32_t>(pInstance->openEngines).fetch_add(1, std::memory_order_acq_rel);
}

void instance_EngineClosed(Instance *pInstance) {
    std::atomic_ref<uint32_t>(pInstance->openEngines).fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace nlex

using namespace nlex;

extern "C" NLEX_API ResultCode nlex_Initialize(const InstallInfo *pInstall, HandlePair *phInstance) {
    if (pInstall == nullptr || phInstance == nullptr) return kApiInvalidArg;
    if (pInstall->version != NLEX_INSTALL_VERSION) return kApiNotSupported;
    if (!memoryInterfaceComplete(pInstall->pMemory) || pInstall->pCritSec == nullptr) return kApiInvalidArg;
    *phInstance = handle_SetNull();

    Heap *pHeap = nullptr;
    ResultCode rc = heap_Open(pInstall->pMemory, pInstall->pMemoryUser, &pHeap);
    if (rc_Failed(rc)) return rc;

    CritSecProvider *pLocks = nullptr;
    rc = critsec_ObjOpen(pHeap, pInstall->pCritSec, pInstall->pCritSecUser, &pLocks);
    if (rc_Failed(rc)) {
        heap_Close(pHeap);
        return rc;
    }

    auto *pInst = static_cast<Instance *>(heap_Calloc(pHeap, 1, sizeof(Instance)));
    if (pInst == nullptr) {
        critsec_ObjClose(&pLocks);
        heap_Close(pHeap);
        return kApiNoMemory;
    }
    pInst->pMemory = pInstall->pMemory;
    pInst->cacheEngineHeaps = true;
    pInst->listener.pHostLog = pInstall->pLog;
    pInst->listener.pHostLogUser = pInstall->pLogUser;
    pInst->listener.pHeap = pHeap;

    rc = ctx_Create(pHeap, pLocks, nullptr, nullptr, &pInst->hContext);
    if (rc_Failed(rc)) {
        heap_Free(pHeap, pInst);
        critsec_ObjClose(&pLocks);
        heap_Close(pHeap);
        return rc;
    }
    pInst->pContext = static_cast<ServiceContext *>(pInst->hContext.pObj);

    // From here on a failure takes the instance down through the same path
    // as nlex_UnInitialize.
    *phInstance = HandlePair{pInst, NLEX_TAG_INSTANCE};
    rc = instanceOpenServices(pInst);
    if (rc_Failed(rc)) {
        instanceTeardown(pInst);
        *phInstance = handle_SetNull();
    }
    return rc;
}

extern "C" NLEX_API ResultCode nlex_UnInitialize(void *pInstance, uint32_t instanceTag) {
    Instance *pInst = nullptr;
    ResultCode rc = instance_Resolve(pInstance, instanceTag, &pInst);
    if (rc_Failed(rc)) return rc;
    // Engines use the instance's lock provider, registry and heap: refuse to
    // take those down while any engine is still open.
    if (std::atomic_ref<uint32_t>(pInst->openEngines).load(std::memory_order_acquire) != 0) return kApiBusy;
    return instanceTeardown(pInst);
}
