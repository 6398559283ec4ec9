// The pipeline: builds the stages and shared objects of a pipeline
// definition, routes resources to the stages and takes everything down.
#include "engine/pipeline.h"

#include <cstring>
#include <string_view>

#include "engine/api.h"
#include "engine/compstats.h"
#include "engine/package.h"
#include "engine/registry.h"
#include "runtime/context.h"
#include "runtime/hdr.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

// Turns a parsed definition into a running chain of stages and later takes it down.
// pipeline_ObjOpen drives buildPipeline, which fetches the stage tables, stores parameters, opens
// named objects and stages and at last loads resources, with the Build record carrying what the
// steps share. A failed build is taken down by pipeline_ObjClose, so each step must leave the
// Pipeline in a state that function can handle. Resource calls pick a stage by content type or ask
// the open stages in turn. Named objects live in the context's object container, not in the
// Pipeline, and are closed through their own list.
constexpr char kTag[] = "NLEXAPI";

constexpr ResultCode kPipeNullPointer = rc_Make(Module::Api, kCondNullPointer);  // 0x8C102006
constexpr ResultCode kPipeNotFound = rc_Make(Module::Api, kCondNotFound);        // 0x8C102014

// Reports pass key and value in turn: "%s%s%s%x" with "component", a name, "kverror" and a code
// makes two pairs.
constexpr uint32_t kMsgNoMemory = 16000;
// Also used when a named object cannot be re-opened or registered, not just when an open operation
// fails.
constexpr uint32_t kMsgOpenFailed = 16001;
constexpr uint32_t kMsgCloseFailed = 16002;
constexpr uint32_t kMsgLoadFailed = 16038;
constexpr uint32_t kMsgLoadUnsupported = 16039;
constexpr uint32_t kMsgUnloadFailed = 16041;
constexpr uint32_t kMsgNoComponents = 16072;
constexpr uint32_t kMsgLoadNoStage = 16077;
constexpr uint32_t kMsgComponentTag = 16091;
// Covers a COMPONENT without text, one too many of them, and a module that is not a stage.
constexpr uint32_t kMsgComponentValue = 16092;
constexpr uint32_t kMsgResourceTag = 16093;
constexpr uint32_t kMsgResourceUri = 16094;
constexpr uint32_t kMsgResourceType = 16095;
constexpr uint32_t kMsgObjectSyntax = 16099;
constexpr uint32_t kMsgObjectClose = 16100;
constexpr uint32_t kMsgObjectUnregister = 16101;

// A stage failure that quiet resource loads keep to themselves.
constexpr uint32_t kCondQuietLoad = 0x40C;

// The result goes unchecked because pipeline_ObjOpen stores the handle only after resolving it.
// The context must therefore outlive the pipeline: callers use the returned pointer without a null
// test.
const ServiceContext *contextOf(const Pipeline *p) {
    const ServiceContext *pCtx = nullptr;
    ctx_GetFromHandle(p->hContext, &pCtx);
    return pCtx;
}

// Valid only for a table whose module kind is Stage, which fetchStage checks before it fetches
// pIface. The mime type and resource operations are reached through this view.
const StageInterface *stageTable(const PipelineStage *pStage) { return component_AsStage(pStage->pIface); }

// Walks the children of a section in map order; `visit` answers a code
// that ends the walk when it fails. The iteration's own failure (a section
// without children gives the map's invalid-argument code) is returned.
template <typename Visit>
ResultCode forEachChild(const HdrElement *pSection, Visit visit) {
    MapIterator *pIter = nullptr;
    ResultCode rc = map_IterCreate(pSection->pChildren, nullptr, 0, &pIter);
    const void *pKey = nullptr;
    void *pValue = nullptr;
    // rc is tested first, so a failed creation never reaches map_IterNext and a failing visit ends
    // the walk before the next step. The end of the map also shows as a failure of map_IterNext,
    // but that code is not put into rc, so a complete walk returns what the last visit answered.
    while (rc_Ok(rc) && rc_Ok(map_IterNext(pIter, &pKey, &pValue)))
        rc = visit(static_cast<const char *>(pKey), static_cast<const HdrElement *>(pValue));
    if (pIter != nullptr) map_IterDestroy(pIter);
    return rc;
}

// --- Timing --------------------------------------------------------------
//
// The pipeline's timing statistics (timer 0 the whole operation, timer i + 2
// stage i; timers 1 and count + 2 are named "TTSEG input CB" and "TTSEG
// output CB" and never run) are created, run and reported by these hooks,
// and only while hStats is set: when the logger's level is at least 2 as the
// pipeline opens. Timing never fails the operation it measures, so every
// result is ignored; statistics that cannot be had are simply not kept.

uint32_t timerCount(const Pipeline *p) { return uint32_t{p->stageCount} + 3; }

// Clears both fields after freeing what they hold, so a second call finds nothing left to free. It
// needs stageCount to know how many names there are and the context for the heap, so it must run
// before the Pipeline itself is freed.
void timingDestroy(Pipeline *p) {
    Heap *pHeap = contextOf(p)->pHeap;
    if (p->ppTimerNames != nullptr) {
        for (uint32_t i = 0; i < timerCount(p); ++i) heap_Free(pHeap, p->ppTimerNames[i]);
        heap_Free(pHeap, p->ppTimerNames);
        p->ppTimerNames = nullptr;
    }
    if (p->hStats.pObj != nullptr) compstats_Destroy(p->hStats.pObj, p->hStats.tag);
    p->hStats = handle_SetNull();
}

// Made once the stage count is known, while the open is under way: its
// total starts at once.
void timingCreate(Pipeline *p, const ServiceContext *pCtx) {
    if (log_GetLevel(pCtx->pLogger) < kLogLevelTiming) return;
    const uint32_t count = timerCount(p);
    if (rc_Failed(compstats_Create(p->hContext.pObj, p->hContext.tag, count, &p->hStats))) return;
    // Zeroed, since the stage names are filled in one by one later and a build that stops early
    // leaves the rest null.
    p->ppTimerNames = static_cast<char **>(heap_Calloc(pCtx->pHeap, count, sizeof(char *)));
    if (p->ppTimerNames == nullptr) {
        timingDestroy(p);
        return;
    }
    p->ppTimerNames[0] = pipeline_StrDup(pCtx->pHeap, "Total");
    p->ppTimerNames[1] = pipeline_StrDup(pCtx->pHeap, "TTSEG input CB");
    // With 3 stages count is 6: index 0 is the total, 1 the input, 2 to 4 the stages and 5 this
    // last one.
    p->ppTimerNames[count - 1] = pipeline_StrDup(pCtx->pHeap, "TTSEG output CB");
    // The start of timer 0 in pipeline_ObjOpen comes before hStats exists and does nothing, so the
    // total is started here. The matching stop is in pipeline_ObjOpen.
    compstats_Start(p->hStats.pObj, p->hStats.tag, 0);
}
void timingNameStage(Pipeline *p, uint16_t i, const char *pModuleName) {
    if (p->ppTimerNames != nullptr)
        p->ppTimerNames[uint32_t{i} + 2] = pipeline_StrDup(contextOf(p)->pHeap, pModuleName);
}
void timingStart(Pipeline *p, uint32_t timer) {
    if (p->hStats.pObj != nullptr) compstats_Start(p->hStats.pObj, p->hStats.tag, timer);
}
void timingStop(Pipeline *p, uint32_t timer) {
    if (p->hStats.pObj != nullptr) compstats_Stop(p->hStats.pObj, p->hStats.tag, timer);
}
void timingReset(Pipeline *p) {
    if (p->hStats.pObj != nullptr) compstats_Reset(p->hStats.pObj, p->hStats.tag);
}
void timingReport(Pipeline *p, const char *pTitle) {
    if (p->hStats.pObj != nullptr)
        compstats_Report(p->hStats.pObj, p->hStats.tag, contextOf(p)->pLogger, pTitle, p->ppTimerNames, 0);
}

// Skips the total and the input timer: stage 0 runs on timer 2, stage 1 on timer 3.
uint32_t stageTimer(uint16_t i) { return uint32_t{i} + 2; }

// --- Building --------------------------------------------------------------

// The build's state besides the pipeline itself.
struct Build {
    // Belongs to the build until pipeline_ObjOpen either hands it to the caller or closes it.
    Pipeline *pPipe;
    const ServiceContext *pCtx;
    const Map *pDef;
    const char *pName;  // BROKERSTRING
    // One class handle per stage, written by fetchStage and read by openStages. The array is freed
    // when the open ends, whatever its result.
    HandlePair *pClasses;
};

// First pass over COMPONENTS: every child a COMPONENT naming a module.
ResultCode countComponents(Build *b, const HdrElement **ppSection, uint16_t *pCount) {
    Logger *pLog = b->pCtx->pLogger;
    uint32_t count = 0;
    ResultCode rc = hdr_FindElement(b->pDef, "COMPONENTS", ppSection);
    if (rc_Ok(rc)) {
        rc = forEachChild(*ppSection, [&](const char *pTagName, const HdrElement *pChild) {
            if (std::strcmp(pTagName, "COMPONENT") != 0) {
                log_Error(pLog, kTag, kMsgComponentTag, "%s%s%s%s", "pipeline", b->pName, "tag", pTagName);
                return kApiBadData;
            }
            // A child without text is refused before it is counted. The limit keeps the cast to
            // uint16_t below exact: component 65536 is refused, where the cast would have given 0.
            if (pChild->pText[0] == '\0' || ++count > UINT16_MAX) {
                log_Error(pLog, kTag, kMsgComponentValue, "%s%s", "pipeline", b->pName);
                return kApiBadData;
            }
            return kOk;
        });
    }
    // kApiBadData from the visits was already reported there. This covers the remaining failures,
    // such as a missing section or one without children.
    if (rc_Failed(rc) && rc != kApiBadData) log_Error(pLog, kTag, kMsgNoComponents, "%s%s", "pipeline", b->pName);
    *pCount = static_cast<uint16_t>(count);
    return rc;
}

ResultCode allocateStages(Build *b, uint16_t count) {
    Heap *pHeap = b->pCtx->pHeap;
    b->pPipe->ppStages = static_cast<PipelineStage **>(heap_Calloc(pHeap, count, sizeof(PipelineStage *)));
    b->pClasses = static_cast<HandlePair *>(heap_Calloc(pHeap, count, sizeof(HandlePair)));
    if (b->pPipe->ppStages == nullptr || b->pClasses == nullptr) {
        log_Error(b->pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        return kApiNoMemory;
    }
    // Set only when both arrays exist, because pipeline_ObjClose indexes ppStages up to this
    // count. The timers come after it, as their number is worked out from stageCount.
    b->pPipe->stageCount = count;
    timingCreate(b->pPipe, b->pCtx);
    return kOk;
}

// Stage i: its record, its module name and its table. Only a stage module
// will do: a service's table continues with other operations than a stage's.
ResultCode fetchStage(Build *b, uint16_t i, const char *pModuleName) {
    Heap *pHeap = b->pCtx->pHeap;
    auto *pStage = static_cast<PipelineStage *>(heap_Calloc(pHeap, 1, sizeof(PipelineStage)));
    // Stored before the checks, null included: pipeline_ObjClose skips a null slot and frees a
    // half-filled record.
    b->pPipe->ppStages[i] = pStage;
    if (pStage != nullptr) pStage->pModuleName = pipeline_StrDup(pHeap, pModuleName);
    if (pStage == nullptr || pStage->pModuleName == nullptr) {
        log_Error(b->pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        return kApiNoMemory;
    }
    // The kind is asked before the table is fetched, so a refused module leaves pIface null and
    // there is no interface to release. A table that was fetched is given back by
    // pipeline_ObjClose.
    ModuleKind kind = ModuleKind::Service;
    ResultCode rc = brk_ModuleKindOf(b->pCtx->pPackage, pModuleName, &kind);
    if (rc_Ok(rc) && kind != ModuleKind::Stage) {
        log_Error(b->pCtx->pLogger, kTag, kMsgComponentValue, "%s%s", "pipeline", b->pName);
        rc = kApiBadData;
    }
    if (rc_Ok(rc)) rc = brk_InterfaceQuery(b->pCtx->pPackage, pModuleName, 1, &b->pClasses[i], &pStage->pIface);
    return rc;
}

// Second pass over COMPONENTS, in document order.
ResultCode fetchStages(Build *b, const HdrElement *pSection) {
    uint16_t i = 0;
    return forEachChild(pSection, [&](const char *, const HdrElement *pChild) {
        // The index follows the walk. countComponents accepted every child of this same section,
        // so i stays below stageCount and each slot is filled once.
        timingNameStage(b->pPipe, i, pChild->pText);
        timingStart(b->pPipe, stageTimer(i));
        ResultCode rc = fetchStage(b, i, pChild->pText);
        timingStop(b->pPipe, stageTimer(i));
        i++;
        return rc;
    });
}

// The pipeline's name, then PARAMETERS; the results are not checked.
void storeParameters(Build *b) {
    ParamContainer *pParams = b->pCtx->pParams;
    paramc_SetString(pParams, "pipeline", b->pName);
    const HdrElement *pSection = nullptr;
    if (rc_Failed(hdr_FindElement(b->pDef, "PARAMETERS", &pSection)) || pSection->pChildren == nullptr) return;
    forEachChild(pSection, [&](const char *pName, const HdrElement *pChild) {
        // An unnamed child is passed over and the visit answers kOk regardless, so one rejected
        // parameter does not keep the next from being set.
        if (pName[0] != '\0') paramc_SetString(pParams, pName, pChild->pText);
        return kOk;
    });
}

// OBJECTS is optional: a section that is missing or has no children counts as success. Objects
// opened before a failing child stay open and, when a list was given, stay recorded there.
// pipeline_ObjClose does not touch them, so the caller has to close them through
// pipeline_NamedObjCloseAll.
ResultCode openObjects(Build *b, Vector *pNamedObjects) {
    const HdrElement *pSection = nullptr;
    if (rc_Failed(hdr_FindElement(b->pDef, "OBJECTS", &pSection)) || pSection->pChildren == nullptr) return kOk;
    return forEachChild(pSection, [&](const char *pName, const HdrElement *pChild) {
        if (pName[0] == '\0' || pChild->pText[0] == '\0') {
            log_Error(b->pCtx->pLogger, kTag, kMsgObjectSyntax, "%s%s%s%s", "pipeline", b->pName, "tag", pName);
            return kApiBadData;
        }
        return pipeline_NamedObjOpen(b->pPipe->hContext.pObj, b->pPipe->hContext.tag, pName, pChild->pText,
                                     pNamedObjects);
    });
}

// Opens the stages in order, handing each its class handle and the context, and stops at the first
// failure. A table without an open operation fails with kApiNotSupported.
ResultCode openStages(Build *b) {
    Pipeline *p = b->pPipe;
    for (uint16_t i = 0; i < p->stageCount; ++i) {
        PipelineStage *pStage = p->ppStages[i];
        timingStart(p, stageTimer(i));
        log_Diagnostic(b->pCtx->pLogger, kTag, kLogLevelTrace, 0, "Open component: %s", pStage->pModuleName);
        HandlePair hObject{};
        ResultCode rc = kApiNotSupported;
        if (pStage->pIface->pfObjOpen != nullptr)
            rc = pStage->pIface->pfObjOpen(b->pClasses[i].pObj, b->pClasses[i].tag, p->hContext.pObj,
                                           p->hContext.tag, &hObject);
        timingStop(p, stageTimer(i));
        if (rc_Failed(rc)) {
            log_Error(b->pCtx->pLogger, kTag, kMsgOpenFailed, "%s%s%s%x", "component", pStage->pModuleName,
                      "kverror", rc);
            return rc;
        }
        // Kept only after a successful open: a non-null pObj is how pipeline_ObjClose and the
        // resource calls recognise an open stage.
        pStage->hObject = hObject;
    }
    return kOk;
}

// RESOURCES: invalid children are reported and skipped; a missing content
// type fails the build once every child was tried.
ResultCode loadResources(Build *b) {
    Logger *pLog = b->pCtx->pLogger;
    const HdrElement *pSection = nullptr;
    ResultCode rc = hdr_FindElement(b->pDef, "RESOURCES", &pSection);
    bool missingType = false;
    if (rc_Ok(rc)) {
        rc = forEachChild(pSection, [&](const char *pTagName, const HdrElement *pChild) {
            void *pType = nullptr;
            if (std::strcmp(pTagName, "RESOURCE") != 0) {
                log_Error(pLog, kTag, kMsgResourceTag, "%s%s%s%s", "pipeline", b->pName, "tag", pTagName);
            } else if (pChild->pText[0] == '\0') {
                log_Error(pLog, kTag, kMsgResourceUri, "%s%s", "pipeline", b->pName);
            } else if (rc_Failed(map_Find(pChild->pAttributes, "content-type", &pType)) ||
                       static_cast<const char *>(pType)[0] == '\0') {
                log_Error(pLog, kTag, kMsgResourceType, "%s%s", "pipeline", b->pName);
                missingType = true;
            } else {
                const char *pContentType = static_cast<const char *>(pType);
                log_Diagnostic(pLog, kTag, kLogLevelTrace, 0, "ResourceLoad: %s, %s", pChild->pText, pContentType);
                // The result is dropped, so a resource that cannot be loaded does not fail the
                // open. pipeline_ResourceLoad reports it, save for the one condition that quiet
                // mode holds back. No output is passed, so the resource handle is not kept either.
                pipeline_ResourceLoad(b->pPipe, 1, pContentType, pChild->pText, nullptr, 0, nullptr, 0, nullptr);
            }
            return kOk;
        });
    }
    uint32_t cond = rc_Condition(rc);
    // RESOURCES may be absent: the visits answer kOk, so these conditions come from the look-up or
    // the iteration and count as success.
    if (rc_Failed(rc) && (cond == kCondNoModule || cond == kCondNotFound)) rc = kOk;
    if (rc_Ok(rc) && missingType) rc = kApiBadData;
    return rc;
}

// Each step relies on the ones before it. All stage tables are fetched before anything is opened,
// so an unusable module ends the build with no object to close. Resources come last because only
// open stages are considered for a content type.
ResultCode buildPipeline(Build *b, Vector *pNamedObjects) {
    const HdrElement *pComponents = nullptr;
    uint16_t count = 0;
    ResultCode rc = countComponents(b, &pComponents, &count);
    if (rc_Ok(rc)) rc = allocateStages(b, count);
    if (rc_Ok(rc)) rc = fetchStages(b, pComponents);
    if (rc_Ok(rc)) {
        // Stored before anything is opened, so objects and stages can find the parameters in the
        // context while they open. A failure later in the build does not take them back.
        storeParameters(b);
        rc = openObjects(b, pNamedObjects);
    }
    if (rc_Ok(rc)) rc = openStages(b);
    if (rc_Ok(rc)) rc = loadResources(b);
    return rc;
}

// --- Named objects -----------------------------------------------------------

int nameCopy(const void *pSrc, Heap *pHeap, void *pDst) {
    // The list's elements are char pointers, so source and destination are pointers to pointers.
    // Each element owns a copy, and callers need not keep their name alive; 0 tells the vector
    // that memory ran out.
    const char *pName = *static_cast<const char *const *>(pSrc);
    char *pCopy = pipeline_StrDup(pHeap, pName != nullptr ? pName : "");
    *static_cast<char **>(pDst) = pCopy;
    return pCopy != nullptr ? 1 : 0;
}

void nameFree(void *pElem, Heap *pHeap) { heap_Free(pHeap, *static_cast<char **>(pElem)); }

// An object already registered under the name: re-opened, not opened again.
ResultCode reopenObject(const ServiceContext *pCtx, const char *pObjectName, const char *pModuleName,
                        ObjcRecord *pRecord) {
    ResultCode rc = kOk;
    const ComponentInterface *pIface = pRecord->pInterface;
    // A table without a re-open operation is accepted as it is. The module name serves the report
    // alone and is not compared with the module the object came from.
    if (pIface != nullptr && pIface->pfObjReopen != nullptr) {
        log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "Reopen object: %s", pObjectName);
        rc = pIface->pfObjReopen(pRecord->hObject.pObj, pRecord->hObject.tag);
        if (rc_Failed(rc))
            log_Error(pCtx->pLogger, kTag, kMsgOpenFailed, "%s%s%s%x", "component", pModuleName, "kverror", rc);
    }
    // Balances the objc_GetObject of pipeline_NamedObjOpen, after success and failure alike. The
    // name is not added to the caller's list, so sharing an object does not make that list close
    // it.
    objc_ReleaseObject(pCtx->pObjects, pObjectName);
    return rc;
}

}  // namespace

// --- Open and close ------------------------------------------------------------

ResultCode pipeline_ObjOpen(void *pContext, uint32_t contextTag, const Map *pDefinition, Vector *pNamedObjects,
                            Pipeline **ppPipeline) {
    if (ppPipeline == nullptr) return kApiInvalidArg;
    *ppPipeline = nullptr;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    const HdrElement *pBroker = nullptr;
    if (pDefinition == nullptr || rc_Failed(hdr_FindElement(pDefinition, "BROKERSTRING", &pBroker)))
        return kApiInvalidArg;
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "pipeline_ObjOpen : Begin %s", pBroker->pText);

    Build b{nullptr, pCtx, pDefinition, pBroker->pText, nullptr};
    b.pPipe = static_cast<Pipeline *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Pipeline)));
    if (b.pPipe == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        rc = kApiNoMemory;
    } else {
        b.pPipe->hContext = HandlePair{pContext, contextTag};
        timingStart(b.pPipe, 0);
        rc = buildPipeline(&b, pNamedObjects);
        timingStop(b.pPipe, 0);
        if (rc_Ok(rc)) timingReport(b.pPipe, "Pipeline Open");
    }
    heap_Free(pCtx->pHeap, b.pClasses);
    // The result of the close is dropped so that the caller gets the reason the build failed. The
    // output stays null in that case.
    if (rc_Failed(rc) && b.pPipe != nullptr) pipeline_ObjClose(b.pPipe);
    if (rc_Ok(rc)) *ppPipeline = b.pPipe;
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "pipeline_ObjOpen : End (%x)", rc);
    return rc;
}

// Takes down a complete or a partly built pipeline. A failing stage does not stop the others: the
// first failure is returned, and the Pipeline is freed all the same, so the pointer must not be
// used again.
ResultCode pipeline_ObjClose(Pipeline *pPipeline) {
    if (pPipeline == nullptr) return kPipeNullPointer;
    const ServiceContext *pCtx = contextOf(pPipeline);
    ResultCode first = kOk;
    // Clears the earlier figures, so the report below covers the close alone.
    timingReset(pPipeline);
    timingStart(pPipeline, 0);
    // Last stage first, the reverse of opening: a count of 3 visits 2, 1, 0, and a count of 0,
    // left by a build that failed early, visits none.
    for (uint16_t i = pPipeline->stageCount; i-- > 0;) {
        PipelineStage *pStage = pPipeline->ppStages[i];
        if (pStage == nullptr) continue;
        if (pStage->hObject.pObj != nullptr && pStage->pIface->pfObjClose != nullptr) {
            log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "Close component: %s", pStage->pModuleName);
            timingStart(pPipeline, stageTimer(i));
            ResultCode rc = pStage->pIface->pfObjClose(pStage->hObject.pObj, pStage->hObject.tag);
            timingStop(pPipeline, stageTimer(i));
            if (rc_Failed(rc)) {
                log_Error(pCtx->pLogger, kTag, kMsgCloseFailed, "%s%s%s%x", "component", pStage->pModuleName,
                          "kverror", rc);
                if (rc_Ok(first)) first = rc;
            }
        }
        // The close operation is called through this table, so the release has to come after it. A
        // stage that was fetched but never opened reaches this line too.
        if (pStage->pIface != nullptr) brk_InterfaceRelease(pCtx->pPackage, pStage->pIface);
        heap_Free(pCtx->pHeap, pStage->pModuleName);
        heap_Free(pCtx->pHeap, pStage);
    }
    timingStop(pPipeline, 0);
    timingReport(pPipeline, "Pipeline Close");
    heap_Free(pCtx->pHeap, pPipeline->ppStages);
    timingDestroy(pPipeline);
    heap_Free(pCtx->pHeap, pPipeline);
    return first;
}

// --- Resources -----------------------------------------------------------------

ResultCode pipeline_FindComponentByMimeType(Pipeline *pPipeline, const char *pContentType, PipelineStage **ppStage) {
    if (pPipeline == nullptr || pContentType == nullptr || pContentType[0] == '\0' || ppStage == nullptr)
        return kApiInvalidArg;
    *ppStage = nullptr;
    std::string_view wanted(pContentType);
    // Stages are tried in pipeline order and the first match wins. A stage that is not open,
    // declares no types or fails to answer is passed over.
    for (uint16_t i = 0; i < pPipeline->stageCount; ++i) {
        PipelineStage *pStage = pPipeline->ppStages[i];
        if (pStage == nullptr || pStage->hObject.pObj == nullptr || stageTable(pStage)->pfGetMimeTypes == nullptr)
            continue;
        const char *const *ppTypes = nullptr;
        if (rc_Failed(stageTable(pStage)->pfGetMimeTypes(pStage->hObject.pObj, pStage->hObject.tag, &ppTypes)) ||
            ppTypes == nullptr)
            continue;
        for (; *ppTypes != nullptr; ++ppTypes) {
            std::string_view declared(*ppTypes);
            // Parameters after the type are ignored: a declared "text/plain" matches
            // "text/plain;charset=utf-8", where character 10 is the ';', but not "text/plainer".
            // The comparison is case-sensitive, and a space before the ';' prevents a match. The
            // index is in range, since a longer text with this prefix has a character there.
            if (wanted.starts_with(declared) &&
                (wanted.size() == declared.size() || wanted[declared.size()] == ';')) {
                *ppStage = pStage;
                return kOk;
            }
        }
    }
    return kPipeNotFound;
}

ResultCode pipeline_ResourceLoad(Pipeline *pPipeline, int quiet, const char *pContentType, const char *pUri,
                                 const void *pData, uint32_t size, void *pReserved, uint32_t reservedTag,
                                 HandlePair *phResource) {
    if (pPipeline == nullptr || pContentType == nullptr) return kApiInvalidArg;
    const ServiceContext *pCtx = contextOf(pPipeline);
    if (pUri == nullptr) pUri = "";
    if (phResource != nullptr) *phResource = handle_SetNull();
    PipelineStage *pStage = nullptr;
    ResultCode rc = pipeline_FindComponentByMimeType(pPipeline, pContentType, &pStage);
    // An empty content type lands here as well, with kApiInvalidArg; a null one was refused above
    // without a report.
    if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, kMsgLoadNoStage, "%s%s%s%s", "uri", pUri, "contentType", pContentType);
        return rc;
    }
    ResourceLoadFn pfLoad = stageTable(pStage)->pfResourceLoad;
    // The choice of stage is final: one that claims the type but has no load operation ends the
    // call, and later stages are not asked.
    if (pfLoad == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgLoadUnsupported, "%s%s%s%s%s%s", "component", pStage->pModuleName, "uri",
                  pUri, "contentType", pContentType);
        return kApiInvalidArg;
    }
    HandlePair hResource{};
    rc = pfLoad(pStage->hObject.pObj, pStage->hObject.tag, pContentType, pUri, pData, size, pReserved, reservedTag,
                &hResource);
    if (rc_Failed(rc)) {
        // Quiet mode silences this one condition alone, and only in the log: the code is still
        // returned. Other stage failures are reported either way.
        if (quiet == 0 || rc_Condition(rc) != kCondQuietLoad)
            log_Error(pCtx->pLogger, kTag, kMsgLoadFailed, "%s%s%s%s%s%s%s%x", "component", pStage->pModuleName,
                      "uri", pUri, "contentType", pContentType, "kvError", rc);
        return rc;
    }
    // The handle is passed out only on success; until then the caller's output stays null.
    if (phResource != nullptr) *phResource = hResource;
    return kOk;
}

ResultCode pipeline_ResourceUnload(Pipeline *pPipeline, void *pResource, uint32_t resourceTag) {
    if (pPipeline == nullptr) return kApiInvalidArg;
    // The answer when no open stage recognises the handle, or when none has an unload operation.
    ResultCode last = kApiInvalidHandle;
    for (uint16_t i = 0; i < pPipeline->stageCount; ++i) {
        PipelineStage *pStage = pPipeline->ppStages[i];
        if (pStage == nullptr || pStage->hObject.pObj == nullptr) continue;
        ResourceOpFn pfUnload = stageTable(pStage)->pfResourceUnload;
        if (pfUnload == nullptr) continue;
        ResultCode rc = pfUnload(pStage->hObject.pObj, pStage->hObject.tag, pResource, resourceTag);
        if (rc_Ok(rc)) return rc;
        // This condition is read as "not my handle", so the next stage is asked. Any other failure
        // is taken as the owner's answer and ends the search.
        if (rc_Condition(rc) == kCondInvalidHandle) continue;
        last = rc;
        break;
    }
    log_Error(contextOf(pPipeline)->pLogger, kTag, kMsgUnloadFailed, "%s%p%s%x", "handle", pResource, "kvError",
              last);
    return last;
}

// --- Named objects -----------------------------------------------------------

ResultCode pipeline_NamedObjListCreate(Heap *pHeap, Vector **ppList) {
    if (ppList == nullptr) return kApiInvalidArg;
    // The two callbacks make the list own its names, so entries outlive the strings they were
    // added from. vector_Create answers non-zero for success, hence the translation into a
    // ResultCode.
    return vector_Create(pHeap, sizeof(char *), nameCopy, nameFree, 8, ppList) != 0 ? kOk : kApiNoMemory;
}

ResultCode pipeline_NamedObjOpen(void *pContext, uint32_t contextTag, const char *pObjectName,
                                 const char *pModuleName, Vector *pNamedObjects) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (pObjectName == nullptr || pModuleName == nullptr) return kApiInvalidArg;
    ObjcRecord *pExisting = nullptr;
    rc = objc_GetObject(pCtx->pObjects, pObjectName, &pExisting);
    if (rc_Ok(rc)) return reopenObject(pCtx, pObjectName, pModuleName, pExisting);
    // Only a name the container does not hold is opened: any other failure
    // of the look-up must not lead to a second registration.
    if (rc_Condition(rc) != kCondNotFound) return rc;

    HandlePair hClass{};
    const ComponentInterface *pIface = nullptr;
    rc = brk_InterfaceQuery(pCtx->pPackage, pModuleName, 1, &hClass, &pIface);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "Open component: %s", pModuleName);
    HandlePair hObject{};
    rc = pIface->pfObjOpen != nullptr ? pIface->pfObjOpen(hClass.pObj, hClass.tag, pContext, contextTag, &hObject)
                                      : kApiNotSupported;
    // Two flags, because the undoing depends on how far this got: the object is closed only if it
    // was opened, while the interface is released after any failure from here on.
    bool opened = rc_Ok(rc);
    bool registered = false;
    if (opened) {
        ObjcRecord record{kObjcKindComponent, pIface, hObject, 0, 0};
        rc = objc_RegisterObject(pCtx->pObjects, pObjectName, &record);
        registered = rc_Ok(rc);
    }
    if (rc_Failed(rc))
        log_Error(pCtx->pLogger, kTag, kMsgOpenFailed, "%s%s%s%x", "component", pModuleName, "kverror", rc);
    // vector_Add takes the address of the element, here of the pointer, and nameCopy duplicates
    // the text. Without a list the object is registered all the same, but nothing records it for
    // pipeline_NamedObjCloseAll.
    if (registered && pNamedObjects != nullptr && vector_Add(pNamedObjects, &pObjectName) == 0) {
        log_Error(pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        // Taken out of the container before the object is closed below, so the name does not lead
        // to a closed object.
        objc_UnregisterObject(pCtx->pObjects, pObjectName);
        rc = kApiNoMemory;
    }
    if (rc_Failed(rc)) {
        // The close goes through the table, so it must come before the release. On success the
        // interface reference is kept, and pipeline_NamedObjCloseAll gives it back.
        if (opened && pIface->pfObjClose != nullptr) pIface->pfObjClose(hObject.pObj, hObject.tag);
        brk_InterfaceRelease(pCtx->pPackage, pIface);
    }
    return rc;
}

ResultCode pipeline_NamedObjCloseAll(void *pContext, uint32_t contextTag, Vector *pNamedObjects) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    ResultCode last = kOk;
    size_t count = vector_Size(pNamedObjects);
    // Newest first, so an object is closed before those opened earlier, which it may build on.
    // This pass does not unregister anything, so the container still answers for the listed names
    // while other objects close.
    for (size_t i = count; i-- > 0;) {
        const char *pName = *vector_At<char *>(pNamedObjects, i);
        ObjcRecord *pRecord = nullptr;
        // A name that is no longer registered is passed over and does not count as a failure.
        if (rc_Failed(objc_GetObject(pCtx->pObjects, pName, &pRecord))) continue;
        objc_ReleaseObject(pCtx->pObjects, pName);
        const ComponentInterface *pIface = pRecord->pInterface;
        rc = (pIface != nullptr && pIface->pfObjClose != nullptr)
                 ? pIface->pfObjClose(pRecord->hObject.pObj, pRecord->hObject.tag)
                 : kOk;
        if (rc_Failed(rc)) {
            log_Error(pCtx->pLogger, kTag, kMsgObjectClose, "%s%x%s%s", "kverror", rc, "object", pName);
            // The last failure is the one returned, where pipeline_ObjClose keeps the first. The
            // interface is released only after a close that did not fail.
            last = rc;
        } else if (pIface != nullptr) {
            brk_InterfaceRelease(pCtx->pPackage, pIface);
        }
    }
    // Removes the names, again newest first, including those whose close failed. The list keeps
    // its entries; freeing it is left to its owner.
    for (size_t i = count; i-- > 0;) {
        const char *pName = *vector_At<char *>(pNamedObjects, i);
        ObjcRecord *pRecord = nullptr;
        if (rc_Failed(objc_GetObject(pCtx->pObjects, pName, &pRecord))) continue;
        objc_ReleaseObject(pCtx->pObjects, pName);
        rc = objc_UnregisterObject(pCtx->pObjects, pName);
        if (rc_Failed(rc)) {
            log_Error(pCtx->pLogger, kTag, kMsgObjectUnregister, "%s%x%s%s", "kverror", rc, "object", pName);
            last = rc;
        }
    }
    return last;
}

// Null text gives null, which the result alone does not tell apart from running out of memory. The
// copy includes the NUL and has to be freed on the same heap.
char *pipeline_StrDup(Heap *pHeap, const char *pText) {
    if (pText == nullptr) return nullptr;
    size_t length = std::strlen(pText);
    auto *pCopy = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (pCopy != nullptr) std::memcpy(pCopy, pText, length + 1);
    return pCopy;
}

}  // namespace nlex
