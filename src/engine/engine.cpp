// The engine's exported functions: nlex_Open and nlex_Close, the parameter
// lists, resources and the release of what a request returned.
#include "engine/engine.h"

#include <cstring>

#include "engine/api.h"
#include "engine/nbest.h"
#include "engine/package.h"
#include "engine/params_api.h"
#include "engine/pipeline.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/hdr.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/vector.h"

namespace nlex {

namespace {

constexpr char kTag[] = "NLEXAPI";
constexpr uint32_t kMsgNoMemory = 51000;
constexpr uint32_t kMsgParamcOpen = 51003;
constexpr uint32_t kMsgObjcOpen = 51004;
constexpr uint32_t kMsgMultipleDocuments = 51005;
constexpr uint32_t kMsgParseFailed = 51006;
constexpr uint32_t kMsgStreamRegister = 51007;
constexpr uint32_t kMsgLingDbRegister = 51008;
constexpr uint32_t kMsgLingDbRelease = 51009;
constexpr uint32_t kMsgStreamRelease = 51010;
constexpr uint32_t kMsgStreamOpen = 51011;
constexpr uint32_t kMsgLingDbOpen = 51012;

// --- The published configuration values -----------------------------------

struct PublishedValue {
    const char *pKey;         // in "fecfg"
    const char *pParam;       // published as
    const char *pDefault;     // when the key gives no single value
    bool lookupFailureFails;  // a failed look-up fails the open
};

constexpr PublishedValue kPublished[] = {
    {"esctn", "supporteddomaincategories", "normal", false},
    {"esclang", "supportedforeignlanguages", "normal", false},
    {"phonversion", "phonemealphabetversion", "10000", true},
};

// What a look-up answers for an object that is not a lexicon service.
constexpr ResultCode kNotALexicon = rc_Make(Module::DctLkp, kCondInvalidHandle);  // 0x89802008

// --- Small helpers -------------------------------------------------------

Heap *engineHeap(const Engine *pEng) { return pEng->pContext->pHeap; }

// Keeps the first failure of a sequence of steps that all run.
struct FirstFailure {
    ResultCode rc = kOk;
    void keep(ResultCode r) {
        if (rc_Failed(r) && rc_Ok(rc)) rc = r;
    }
    void replace(ResultCode r) {
        if (rc_Failed(r)) rc = r;
    }
};

void reportCode(const Engine *pEng, uint32_t messageId, ResultCode rc) {
    log_Error(pEng->pContext->pLogger, kTag, messageId, "%s%x", "kverror", rc);
}

// --- Opening -------------------------------------------------------------

void setDefaultParameters(ParamContainer *pParams) {
    paramc_SetInt(pParams, "readmode", 1);
    paramc_SetInt(pParams, "infiniteloopdetectlimit", 10000);
    paramc_SetString(pParams, "inputmimetype", "text/plain;charset=utf-8");
    paramc_SetString(pParams, "numberoutputtranscriptions", "5");
    paramc_SetString(pParams, "transcriptionsbetweensilences", "yes");
    paramc_SetString(pParams, "domaincategory", "normal");
    paramc_SetString(pParams, "foreignlanguage", "normal");
}

// The text of the mapped "pipeline" entry as a terminated copy: the entry
// itself has no terminator, so the text ends at its first NUL or its end.
ResultCode copyDefinitionText(Engine *pEng, BrokerPackage *pPackage, char **ppText) {
    PackageEntry *pEntry = nullptr;
    ResultCode rc = brk_DataOpen(pPackage, "pipeline", 0, &pEntry);
    if (rc_Failed(rc)) return rc;
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    rc = brk_DataMap(pPackage, pEntry, 0, &size, &pData);
    if (rc_Ok(rc)) {
        const void *pNul = std::memchr(pData, 0, size);
        size_t length = pNul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(pNul) - pData) : size;
        *ppText = static_cast<char *>(heap_Malloc(engineHeap(pEng), length + 1));
        if (*ppText == nullptr) {
            log_Error(pEng->pContext->pLogger, kTag, kMsgNoMemory, nullptr);
            rc = kApiNoMemory;
        } else {
            std::memcpy(*ppText, pData, length);
            (*ppText)[length] = '\0';
        }
        brk_DataUnmap(pPackage, pEntry, pData);
    }
    brk_DataClose(pPackage, pEntry);
    return rc;
}

// The pipeline definition: exactly one header document.
ResultCode parseDefinition(Engine *pEng, Map **ppDefinition) {
    char *pText = nullptr;
    ResultCode rc = copyDefinitionText(pEng, pEng->pContext->pPackage, &pText);
    if (rc_Failed(rc)) return rc;
    Vector *pDocuments = nullptr;
    rc = hdr_Parse(pEng->hContext.pObj, pEng->hContext.tag, nullptr, pText, ppDefinition, &pDocuments);
    heap_Free(engineHeap(pEng), pText);
    if (rc_Failed(rc)) {
        reportCode(pEng, kMsgParseFailed, rc);
    } else if (pDocuments != nullptr) {
        hdr_FreeHeaderList(pDocuments);
        log_Error(pEng->pContext->pLogger, kTag, kMsgMultipleDocuments, nullptr);
        rc = kApiInvalidArg;
    }
    return rc;
}

// Opens and registers a shared object and takes the engine's reference to
// it; *ppRecord holds that reference.
ResultCode openSharedObject(Engine *pEng, const char *pName, const char *pModule, uint32_t messageId,
                            ObjcRecord **ppRecord) {
    ResultCode rc =
        pipeline_NamedObjOpen(pEng->hContext.pObj, pEng->hContext.tag, pName, pModule, pEng->pNamedObjects);
    ObjcRecord *pRecord = nullptr;
    if (rc_Ok(rc)) rc = objc_GetObject(pEng->pContext->pObjects, pName, &pRecord);
    if (rc_Failed(rc)) {
        reportCode(pEng, messageId, rc);
        return rc;
    }
    *ppRecord = pRecord;
    return kOk;
}

// The single value of `key` in "fecfg" cut at the separator with every '|'
// a blank, or null when the look-up gave no single value. *ppText is the
// engine heap's copy.
ResultCode lookupConfig(Engine *pEng, const char *pKey, char **ppText) {
    const ObjcRecord *pRecord = pEng->pDctLkpRecord;
    const DctLkpInterface *pTable = fe_dctlkp_AsInterface(pRecord->pInterface);
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    *ppText = nullptr;
    // The definition may name any service module as "FE_DCTLKP"; another
    // module's table holds other operations where the look-up stands.
    if (pRecord->hObject.tag != kTagDctLkp || pTable->pfLookup == nullptr) return kNotALexicon;
    ResultCode rc =
        pTable->pfLookup(pRecord->hObject.pObj, pRecord->hObject.tag, "fecfg", pKey, &ppValues, &count, &separator);
    if (rc_Failed(rc) || count != 1 || ppValues == nullptr || ppValues[0] == nullptr) return rc;
    const char *pValue = ppValues[0];
    const char *pEnd = std::strchr(pValue, separator);
    size_t length = pEnd != nullptr && separator != 0 ? static_cast<size_t>(pEnd - pValue) : std::strlen(pValue);
    char *pText = static_cast<char *>(heap_Malloc(engineHeap(pEng), length + 1));
    if (pText == nullptr) {
        log_Error(pEng->pContext->pLogger, kTag, kMsgNoMemory, nullptr);
        return kApiNoMemory;
    }
    for (size_t i = 0; i < length; ++i) pText[i] = pValue[i] == '|' ? ' ' : pValue[i];
    pText[length] = '\0';
    *ppText = pText;
    return kOk;
}

// The three configuration values the engine publishes for the host.
ResultCode publishConfiguration(Engine *pEng) {
    ParamContainer *pParams = pEng->pContext->pParams;
    for (const PublishedValue &v : kPublished) {
        char *pText = nullptr;
        ResultCode rc = lookupConfig(pEng, v.pKey, &pText);
        paramc_SetString(pParams, v.pParam, pText != nullptr ? pText : v.pDefault);
        heap_Free(engineHeap(pEng), pText);
        if (rc_Failed(rc) && (v.lookupFailureFails || rc_Condition(rc) == kCondOutOfMemory)) return rc;
    }
    return kOk;
}

// The engine's own stream set or database, opened through the shared
// object's table.
ResultCode openOwn(Engine *pEng, const ComponentInterface *pIface, uint32_t messageId, HandlePair *phObject) {
    ResultCode rc = pIface->pfObjOpen != nullptr
                        ? pIface->pfObjOpen(nullptr, 0, pEng->hContext.pObj, pEng->hContext.tag, phObject)
                        : kApiNotSupported;
    if (rc_Failed(rc)) {
        *phObject = handle_SetNull();
        reportCode(pEng, messageId, rc);
    }
    return rc;
}

// The containers of the engine context, then the defaults.
ResultCode openContainers(Engine *pEng) {
    ServiceContext *pCtx = pEng->pContext;
    ResultCode rc = paramc_ObjOpen(0, pEng->hContext.pObj, pEng->hContext.tag, &pCtx->pParams);
    if (rc_Failed(rc)) {
        reportCode(pEng, kMsgParamcOpen, rc);
        return rc;
    }
    rc = objc_ObjOpen(0, pEng->hContext.pObj, pEng->hContext.tag, &pCtx->pObjects);
    if (rc_Failed(rc)) {
        reportCode(pEng, kMsgObjcOpen, rc);
        return rc;
    }
    setDefaultParameters(pCtx->pParams);
    return kOk;
}

// The shared objects, the pipeline, the lexicon reference and the
// published values, all from the parsed definition.
ResultCode openPipeline(Engine *pEng, const Map *pDefinition) {
    if (rc_Failed(pipeline_NamedObjListCreate(engineHeap(pEng), &pEng->pNamedObjects))) {
        log_Error(pEng->pContext->pLogger, kTag, kMsgNoMemory, nullptr);
        return kApiNoMemory;
    }
    ResultCode rc =
        openSharedObject(pEng, kObjSynthStream, "synthstream", kMsgStreamRegister, &pEng->pStreamRecord);
    if (rc_Failed(rc)) return rc;
    pEng->pStreamIface = pEng->pStreamRecord->pInterface;
    rc = openSharedObject(pEng, kObjLingDb, "lingdb", kMsgLingDbRegister, &pEng->pLingDbRecord);
    if (rc_Failed(rc)) return rc;
    pEng->pLingDbIface = pEng->pLingDbRecord->pInterface;
    rc = pipeline_ObjOpen(pEng->hContext.pObj, pEng->hContext.tag, pDefinition, pEng->pNamedObjects,
                          &pEng->pPipeline);
    if (rc_Failed(rc)) return rc;
    rc = objc_GetObject(pEng->pContext->pObjects, kObjDctLkp, &pEng->pDctLkpRecord);
    if (rc_Failed(rc)) return rc;
    return publishConfiguration(pEng);
}

// Everything after the engine context, in order; whatever was built stays
// for the caller to take down.
ResultCode engineBuild(Engine *pEng, Instance *pInst, const HostStream *pStream, void *hStream) {
    ServiceContext *pCtx = pEng->pContext;
    ResultCode rc = brk_DataPackageLoad(pEng->hContext.pObj, pEng->hContext.tag, pInst->pRegistry, pStream, hStream,
                                        &pCtx->pPackage);
    if (rc_Ok(rc)) rc = log_Create(pInst->pLogConfig, pCtx->pHeap, &pCtx->pLogger);
    if (rc_Failed(rc)) return rc;
    // Without its host listener the engine works and reports nothing.
    if (pEng->listener.pHostLog != nullptr) log_SetListener(pCtx->pLogger, &pEng->listener, &kApiLogListener);
    rc = openContainers(pEng);
    Map *pDefinition = nullptr;
    if (rc_Ok(rc)) rc = parseDefinition(pEng, &pDefinition);
    if (rc_Ok(rc)) rc = openPipeline(pEng, pDefinition);
    if (pDefinition != nullptr) map_Destroy(pDefinition);
    if (rc_Ok(rc)) rc = openOwn(pEng, pEng->pStreamIface, kMsgStreamOpen, &pEng->hStreams);
    if (rc_Ok(rc)) rc = openOwn(pEng, pEng->pLingDbIface, kMsgLingDbOpen, &pEng->hDatabase);
    return rc;
}

// --- Closing -------------------------------------------------------------

ResultCode closeOwn(const ComponentInterface *pIface, HandlePair *phObject) {
    if (phObject->pObj == nullptr || pIface == nullptr || pIface->pfObjClose == nullptr) return kOk;
    ResultCode rc = pIface->pfObjClose(phObject->pObj, phObject->tag);
    *phObject = handle_SetNull();
    return rc;
}

ResultCode releaseShared(Engine *pEng, const char *pName, ObjcRecord **ppRecord, uint32_t messageId) {
    if (*ppRecord == nullptr) return kOk;
    *ppRecord = nullptr;
    ResultCode rc = objc_ReleaseObject(pEng->pContext->pObjects, pName);
    if (rc_Failed(rc) && messageId != 0) reportCode(pEng, messageId, rc);
    return rc;
}

// Takes down whatever part of the engine exists, in reverse order of
// building, going on past failures.
ResultCode engineTeardown(Engine *pEng) {
    ServiceContext *pCtx = pEng->pContext;
    FirstFailure result;
    releaseShared(pEng, kObjDctLkp, &pEng->pDctLkpRecord, 0);
    result.keep(closeOwn(pEng->pStreamIface, &pEng->hStreams));
    result.keep(closeOwn(pEng->pLingDbIface, &pEng->hDatabase));
    if (pEng->pPipeline != nullptr) result.replace(pipeline_ObjClose(pEng->pPipeline));
    pEng->pPipeline = nullptr;
    result.replace(releaseShared(pEng, kObjLingDb, &pEng->pLingDbRecord, kMsgLingDbRelease));
    result.replace(releaseShared(pEng, kObjSynthStream, &pEng->pStreamRecord, kMsgStreamRelease));
    if (pEng->pNamedObjects != nullptr) {
        result.replace(pipeline_NamedObjCloseAll(pEng->hContext.pObj, pEng->hContext.tag, pEng->pNamedObjects));
        vector_Destroy(pEng->pNamedObjects);
        pEng->pNamedObjects = nullptr;
    }
    if (pCtx->pObjects != nullptr) result.keep(objc_ObjClose(pCtx->pObjects));
    if (pCtx->pParams != nullptr) result.keep(paramc_ObjClose(pCtx->pParams));
    if (pCtx->pLogger != nullptr) result.keep(log_Destroy(pCtx->pLogger));
    pCtx->pLogger = nullptr;  // nothing after this reports into a freed logger
    if (pCtx->pPackage != nullptr) result.keep(brk_DataPackageFree(pCtx->pPackage));
    pCtx->pObjects = nullptr;
    pCtx->pParams = nullptr;
    pCtx->pPackage = nullptr;
    pCtx->pOsData = nullptr;  // the instance's
    Heap *pHeap = pCtx->pHeap;
    Instance *pInst = pEng->pInstance;
    result.keep(ctx_Destroy(pEng->hContext.pObj, pEng->hContext.tag));
    std::memset(pEng, 0, sizeof(*pEng));
    heap_Free(pHeap, pEng);
    result.keep(heap_Close(pHeap));
    instance_EngineClosed(pInst);
    return result.rc;
}

}  // namespace

ResultCode engine_Resolve(void *pEngine, uint32_t tag, Engine **ppEngine) {
    if (!api_HandleOk(pEngine, tag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    *ppEngine = static_cast<Engine *>(pEngine);
    return kOk;
}

}  // namespace nlex

using namespace nlex;

extern "C" NLEX_API ResultCode nlex_Open(void *pInstance, uint32_t instanceTag, void *pMemoryUser, void *pLogUser,
                                         const HostStream *pStream, void *hStream, HandlePair *phEngine) {
    if (pStream == nullptr || hStream == nullptr || phEngine == nullptr) return kApiInvalidArg;
    Instance *pInst = nullptr;
    ResultCode rc = instance_Resolve(pInstance, instanceTag, &pInst);
    if (rc_Failed(rc)) return rc;
    *phEngine = handle_SetNull();

    Heap *pHeap = nullptr;
    rc = heap_Open(pInst->pMemory, pMemoryUser, &pHeap);
    if (rc_Failed(rc)) return rc;
    // The engine's heap keeps what a request frees for the next one: once an
    // engine has served a request, the next of the same shape takes nothing
    // from the host.
    if (pInst->cacheEngineHeaps) heap_EnableCache(pHeap);
    auto *pEng = static_cast<Engine *>(heap_Calloc(pHeap, 1, sizeof(Engine)));
    if (pEng == nullptr) {
        heap_Close(pHeap);
        return kApiNoMemory;
    }
    pEng->pInstance = pInst;
    pEng->listener =
        LogListenerRecord{pInst->listener.pHostLog, pLogUser, pInst->listener.hCatalogue, pInst->listener.pHeap};
    rc = ctx_Create(pHeap, pInst->pContext->pLocks, nullptr, nullptr, &pEng->hContext);
    if (rc_Failed(rc)) {
        heap_Free(pHeap, pEng);
        heap_Close(pHeap);
        return rc;
    }
    pEng->pContext = static_cast<ServiceContext *>(pEng->hContext.pObj);
    pEng->pContext->pOsData = pInst->pContext->pOsData;

    // From here on the engine counts in its instance, and a failure takes it
    // down through the same path as nlex_Close.
    instance_EngineOpened(pInst);
    *phEngine = HandlePair{pEng, NLEX_TAG_ENGINE};
    rc = engineBuild(pEng, pInst, pStream, hStream);
    if (rc_Failed(rc)) {
        engineTeardown(pEng);
        *phEngine = handle_SetNull();
    }
    return rc;
}

extern "C" NLEX_API ResultCode nlex_Close(void *pEngine, uint32_t engineTag) {
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (rc_Failed(rc)) return rc;
    return engineTeardown(pEng);
}

extern "C" NLEX_API ResultCode nlex_SetParamList(void *pEngine, uint32_t engineTag, const ParamRecord *pParams,
                                                 uint32_t count) {
    if (pParams == nullptr || count == 0) return kApiInvalidArg;
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (rc_Failed(rc)) return rc;
    return params_SetList(pEng->pContext->pParams, pEng->pContext->pLogger, pParams, count);
}

extern "C" NLEX_API ResultCode nlex_GetParamList(void *pEngine, uint32_t engineTag, ParamRecord *pParams,
                                                 uint32_t count) {
    if (pParams == nullptr || count == 0) return kApiInvalidArg;
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (rc_Failed(rc)) return rc;
    return params_GetList(pEng->pContext->pParams, pEng->pContext->pLogger, pParams, count);
}

extern "C" NLEX_API ResultCode nlex_ResourceLoad(void *pEngine, uint32_t engineTag, const char *pContentType,
                                                 uint32_t size, const void *pData, HandlePair *phResource) {
    if (pContentType == nullptr || pContentType[0] == '\0' || size == 0 || pData == nullptr ||
        phResource == nullptr)
        return kApiInvalidArg;
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (rc_Failed(rc)) return rc;
    *phResource = handle_SetNull();
    HandlePair hResource{};
    rc = pipeline_ResourceLoad(pEng->pPipeline, 0, pContentType, nullptr, pData, size, nullptr, 0, &hResource);
    if (rc_Ok(rc)) *phResource = hResource;
    return rc;
}

extern "C" NLEX_API ResultCode nlex_ResourceUnload(void *pEngine, uint32_t engineTag, void *pResource,
                                                   uint32_t resourceTag) {
    // A null resource is an invalid handle, like an invalid engine.
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (pResource == nullptr || rc_Failed(rc)) return kApiInvalidHandle;
    return pipeline_ResourceUnload(pEng->pPipeline, pResource, resourceTag);
}

extern "C" NLEX_API ResultCode nlex_FreeTranscriptions(void *pEngine, uint32_t engineTag,
                                                       Transcription *pTranscriptions, uint32_t count) {
    if (pTranscriptions == nullptr) return kApiInvalidArg;
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (rc_Failed(rc)) return rc;
    nbest_FreeTranscriptions(engineHeap(pEng), pTranscriptions, count);
    return kOk;
}

extern "C" NLEX_API ResultCode nlex_FreeNormOrth(void *pEngine, uint32_t engineTag, char *pText) {
    if (pText == nullptr) return kApiInvalidArg;
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    if (rc_Failed(rc)) return rc;
    heap_Free(engineHeap(pEng), pText);
    return kOk;
}
