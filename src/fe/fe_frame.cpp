// The front-end module frame: the module table, the generic component
// operations built from a module's row, and the helpers the modules share.
#include "fe/fe_frame.h"

#include <cstring>

#include "fe/depes_interface.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"
#include "runtime/objc.h"

namespace nlex {

namespace {

// Drives each module's open, close, reopen and handle check from that module's constant row, so a
// module adds only its own steps. Opening gathers the shared objects and the zeroed block in the
// order the row asks for, and a failure on the way gives back just what was obtained so far. The
// head filled at open carries the service context and the shared slots that later calls depend on,
// which is why close and reopen go through fe_CheckHandle before reading it. The remaining helpers
// use those slots to read configuration flags and run depes modules, and the context for heap and
// logger.
constexpr uint32_t kNoMessage = 0;

// Every module of the frame, in FeModule order. Shared objects are listed
// in fetch order.
constexpr FeModuleInfo kModules[] = {
    {"fe/fe_depes", "FE_DEPES", Module::Depes, 0x97, 62334, 42000, 42006, 42000, 42001,
     {kFeDctLkp, nullptr, nullptr, nullptr}, 1, false, kCondInvalidArg, false},
    {"fe/fe_initlingdb", "FE_INITLINGDB", Module::InitLingDb, 0x99, 62336, 30000, 30005, 30000, 30001,
     {kFeLingDb, kFeSynthStream, kFeDctLkp, nullptr}, 3, false, kCondInvalidArg, false},
    {nullptr, "FE_DEINITLINGDB", Module::DeinitLingDb, 0x9A, 62337, 31000, 31001, 31000, 31001,
     {kFeLingDb, kFeSynthStream, kFeDepes, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/fe_global", "FE_GLOBAL", Module::Global, 0xA1, 62344, 38000, 38001, 38000, 38001,
     {kFeLingDb, kFeDepes, kFeDctLkp, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/fe_hmogrph", "FE_HMOGRPH", Module::Hmogrph, 0x9F, 62342, 36000, 36001, 36000, 36001,
     {kFeLingDb, kFeDctLkp, kFeDepes, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/fe_normout", "FE_NORMOUT", Module::NormOut, 0xB8, 62387, 43000, 43001, 43000, 43001,
     {kFeLingDb, kFeDepes, kFeDctLkp, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/fe_phrasing", "FE_PHRASING", Module::Phrasing, 0xA0, 62343, 37000, 37001, 37000, 37001,
     {kFeLingDb, kFeDepes, kFeDctLkp, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/fe_pos", "FE_POS", Module::Pos, 0x9E, 62341, 35000, 35001, 35000, 35001,
     {kFeLingDb, kFeDepes, nullptr, nullptr}, 2, false, kCondInvalidArg, false},
    {"fe/fe_abbrtn", "FE_ABBRTN", Module::AbbrTn, 0x9B, 62338, 32000, 32002, 32000, 32001,
     {kFeLingDb, kFeDctLkp, kFeDepes, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/fe_puncsptn", "FE_PUNCSPTN", Module::PuncSpTn, 0x9C, 62339, 33000, 33004, 33000, 33001,
     {kFeLingDb, kFeDepes, kFeDctLkp, nullptr}, 3, false, kCondInvalidArg, false},
    {"fe/tokentn", "TOKENTN", Module::TokenTn, 0x96, 58764, 24001, 24061, 24048, 24049,
     {kFeDctLkp, kFeDepes, kFeLingDb, nullptr}, 3, true, kCondInvalidArg, false},
    {"fe/fe_unixlit", "FE_UNIXLIT", Module::UnixLit, 0xA6, 62345, 39000, 39001, 39000, 39001,
     {kFeSynthStream, kFeDepes, kFeDctLkp, nullptr}, 3, false, kCondInvalidArg, false},
    // The header says 0x9D; the result codes carry 0x9B, as fe_abbrtn's.
    {"fe/fe_oneword", "FE_ONEWORD", Module::AbbrTn, 0x9D, 62340, 34000, 34004, 34000, 34001,
     {kFeLingDb, kFeDctLkp, kFeDepes, kFePhonMap}, 4, false, kCondInvalidArg, false},
    {"phonmap", "PHONMAP", Module::PhonMap, 0xA7, 29348, 29000, 29000, 29000, kNoMessage,
     {nullptr, nullptr, nullptr, nullptr}, 0, false, kCondNullPointer, true},
    {nullptr, "PHONMAP", Module::PhonMap, 0xA7, 29349, 45101, 45106, 45101, 45102,
     {kFeSynthStream, kFePhonMap, nullptr, nullptr}, 2, false, kCondInvalidArg, false},
};
// fe_ModuleInfo indexes the table by enumerator, so a new FeModule value needs its row here. Only
// the number of rows is checked: two rows swapped would still compile and hand each module the
// other's tags and messages.
static_assert(sizeof(kModules) / sizeof(kModules[0]) == static_cast<size_t>(FeModule::Count));

// Evaluated at compile time. The shared count must fit the four slots of an object head, and the
// out-of-memory id must lie in the row's own block, as TOKENTN's 24048 does between 24001 and
// 24061.
constexpr bool rowsConsistent() {
    for (const FeModuleInfo &m : kModules) {
        if (m.sharedCount > kFeMaxShared) return false;
        if (m.outOfMemoryMessage < m.firstMessage || m.outOfMemoryMessage > m.lastMessage) return false;
    }
    return true;
}
static_assert(rowsConsistent());

// Releases the first `count` shared objects of the module, in fetch order.
void releaseShared(const FeModuleInfo &info, const ServiceContext *pCtx, size_t count) {
    for (size_t i = 0; i < count; ++i) objc_ReleaseObject(pCtx->pObjects, info.shared[i]);
}

// Fetches every shared object into the head; on failure none stays fetched.
ResultCode fetchShared(const FeModuleInfo &info, const ServiceContext *pCtx, FeSharedObject *pSlots) {
    for (size_t i = 0; i < info.sharedCount; ++i) {
        ObjcRecord *pRecord = nullptr;
        const ResultCode rc = objc_GetObject(pCtx->pObjects, info.shared[i], &pRecord);
        if (rc_Failed(rc)) {
            // The entry at i was not fetched, so i is also the number to give back: a failure on
            // the third name, i = 2, releases the first two.
            releaseShared(info, pCtx, i);
            return rc;
        }
        // The record's values are copied, so the slot does not need pRecord later; releasing goes
        // by name.
        pSlots[i] = FeSharedObject{pRecord->hObject, pRecord->pInterface};
    }
    return kOk;
}

}  // namespace

// The module must be below FeModule::Count; the index is not checked.
const FeModuleInfo &fe_ModuleInfo(FeModule module) { return kModules[static_cast<size_t>(module)]; }

ModuleHeader fe_ModuleHeader(FeModule module) {
    const FeModuleInfo &info = fe_ModuleInfo(module);
    ModuleHeader header{};
    // The record was zeroed and at most one byte less than the array is copied, so both strings
    // stay terminated even at full length.
    std::strncpy(header.name, info.pLogTag, sizeof(header.name) - 1);
    std::strncpy(header.version, "5.0", sizeof(header.version) - 1);
    header.id = info.headerId;
    return header;
}

ResultCode fe_GetInterface(const FeModuleInfo &info, const ComponentInterface *pTable, uint32_t version,
                           const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, pTable, info.module, ppIface);
}

FeObjectHead *fe_CheckHandle(const FeModuleInfo &info, void *pObj, uint32_t tag, ResultCode *pRc) {
    const ResultCode rc = handle_Validate(pObj, tag, info.handleTag, sizeof(FeObjectHead));
    if (rc_Failed(rc)) {
        *pRc = info.passesHandleFailure ? rc : fe_Code(info, kCondInvalidHandle);
        return nullptr;
    }
    *pRc = kOk;
    return static_cast<FeObjectHead *>(pObj);
}

ResultCode fe_ObjOpen(const FeModuleInfo &info, const FeModuleSteps &steps, size_t objectSize, void *pContext,
                      uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return fe_Code(info, info.nullOutputCondition);
    *phObject = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;

    // Rows without fetchAfterAllocation fetch before the object exists, so the slots wait on the
    // stack until the head can take them.
    FeSharedObject slots[kFeMaxShared] = {};
    if (!info.fetchAfterAllocation) {
        rc = fetchShared(info, pCtx, slots);
        if (rc_Failed(rc)) return rc;
    }
    // The head is written below whatever size the caller gives, so the block is never smaller than
    // the head.
    const size_t size = objectSize < sizeof(FeObjectHead) ? sizeof(FeObjectHead) : objectSize;
    auto *pHead = static_cast<FeObjectHead *>(heap_Calloc(pCtx->pHeap, 1, size));
    if (pHead == nullptr) {
        log_Error(pCtx->pLogger, info.pLogTag, info.outOfMemoryMessage, nullptr);
        // With fetchAfterAllocation nothing has been fetched yet, and a release here would have no
        // matching fetch.
        if (!info.fetchAfterAllocation) releaseShared(info, pCtx, info.sharedCount);
        return fe_Code(info, kCondOutOfMemory);
    }
    if (info.fetchAfterAllocation) {
        rc = fetchShared(info, pCtx, slots);
        if (rc_Failed(rc)) {
            // fetchShared has already undone its partial fetch; only the block is left.
            heap_Free(pCtx->pHeap, pHead);
            return rc;
        }
    }
    pHead->pContext = pCtx;
    for (size_t i = 0; i < kFeMaxShared; ++i) pHead->shared[i] = slots[i];

    // Configure sees a complete head, so it may call the shared objects and use the context.
    rc = steps.pfConfigure != nullptr ? steps.pfConfigure(pHead) : kOk;
    if (rc_Failed(rc)) {
        releaseShared(info, pCtx, info.sharedCount);
        // Runs after the shared objects are released and possibly on a half-configured object, so
        // a release step must not call them and must accept fields still at 0.
        if (steps.pfRelease != nullptr) steps.pfRelease(pHead);
        heap_Free(pCtx->pHeap, pHead);
        return rc;
    }
    *phObject = HandlePair{pHead, info.handleTag};
    return kOk;
}

ResultCode fe_ObjClose(const FeModuleInfo &info, const FeModuleSteps &steps, void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    FeObjectHead *pHead = fe_CheckHandle(info, pObj, tag, &rc);
    if (pHead == nullptr) return rc;
    const ServiceContext *pCtx = pHead->pContext;
    releaseShared(info, pCtx, info.sharedCount);
    if (steps.pfRelease != nullptr) steps.pfRelease(pHead);
    heap_Free(pCtx->pHeap, pHead);
    return kOk;
}

// The object and its fetched shared objects stay as they are, also when the re-read step fails; a
// module without that step succeeds after the handle check.
ResultCode fe_ObjReopen(const FeModuleInfo &info, const FeModuleSteps &steps, void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    FeObjectHead *pHead = fe_CheckHandle(info, pObj, tag, &rc);
    if (pHead == nullptr) return rc;
    return steps.pfReread != nullptr ? steps.pfReread(pHead) : kOk;
}

// Names and slots share one index, so the info must be the row the object was opened with. The
// pointer leads into the head and is valid only while the object is open.
const FeSharedObject *fe_Shared(const FeModuleInfo &info, const FeObjectHead *pHead, const char *pName) {
    for (size_t i = 0; i < info.sharedCount; ++i)
        if (std::strcmp(info.shared[i], pName) == 0) return &pHead->shared[i];
    return nullptr;
}

ResultCode fe_ReadDataVersionFlag(const FeSharedObject &dctLkp, uint8_t *pFlag) {
    *pFlag = 0;
    const DctLkpInterface *pLkp = fe_dctlkp_AsInterface(dctLkp.pIface);
    uint32_t supported = 0;
    uint32_t found = 0;
    const ResultCode rc = pLkp->pfCheckVersionInfo(dctLkp.hObject.pObj, dctLkp.hObject.tag, &supported, &found);
    // The flag was cleared on entry, so a failed check leaves 0 rather than an old value.
    if (rc_Failed(rc)) return rc;
    *pFlag = (supported == 1 && found == 1) ? 1 : 0;
    return kOk;
}

ResultCode fe_ReadUseTnTagFlag(const FeSharedObject &dctLkp, uint8_t *pFlag) {
    *pFlag = 0;
    const DctLkpInterface *pLkp = fe_dctlkp_AsInterface(dctLkp.pIface);
    char **ppValues = nullptr;
    // Goes in as the request for all values and is read afterwards as the number found: a single
    // "1" or "1x" sets the flag, while "0" or two values leave it 0.
    uint16_t count = kDctLkpAllValues;
    uint8_t separator = 0;
    const ResultCode rc =
        pLkp->pfLookup(dctLkp.hObject.pObj, dctLkp.hObject.tag, "fecfg", "usetntag", &ppValues, &count, &separator);
    if (rc_Failed(rc)) return rc;
    *pFlag = (count == 1 && ppValues != nullptr && ppValues[0] != nullptr && ppValues[0][0] == '1') ? 1 : 0;
    return kOk;
}

ResultCode fe_ExecDepesModule(const FeModuleInfo &info, const FeObjectHead *pHead, const FeSharedObject &depes,
                              const char *pModuleName, const char *pDomain) {
    const DepesInterface *pDepes = fe_depes_AsInterface(depes.pIface);
    void *pObj = depes.hObject.pObj;
    const uint32_t tag = depes.hObject.tag;
    if (pDomain != nullptr && std::strcmp(pDomain, "normal") != 0) {
        const size_t nameLength = std::strlen(pModuleName);
        const size_t domainLength = std::strlen(pDomain);
        Heap *pHeap = pHead->pContext->pHeap;
        // Room for the underscore and the terminator: "global" with a domain of three letters
        // takes 6 + 1 + 3 + 1 = 11 bytes.
        auto *pName = static_cast<char *>(heap_Malloc(pHeap, nameLength + 1 + domainLength + 1));
        if (pName == nullptr) {
            log_Error(pHead->pContext->pLogger, info.pLogTag, info.outOfMemoryMessage, nullptr);
            return fe_Code(info, kCondOutOfMemory);
        }
        std::memcpy(pName, pModuleName, nameLength);
        pName[nameLength] = '_';
        std::memcpy(pName + nameLength + 1, pDomain, domainLength + 1);
        const ResultCode rc = pDepes->pfExecModule(pObj, tag, pName);
        heap_Free(pHeap, pName);
        // Any failure leads to the plain name, not only an unknown module; the first code is
        // dropped.
        if (rc_Ok(rc)) return rc;
    }
    return pDepes->pfExecModule(pObj, tag, pModuleName);
}

void fe_DumpLayer(const FeModuleInfo &info, const FeObjectHead *pHead, const char *pModuleName, char kind,
                  uint32_t number, const uint8_t *pText, uint16_t length) {
    Logger *pLogger = pHead->pContext->pLogger;
    // Tested before formatting, so at a lower log level a dump costs no more than this check.
    if (log_GetLevel(pLogger) < kLogLevelDetail || pText == nullptr) return;
    log_Diagnostic(pLogger, info.pLogTag, kLogLevelDetail, 0, "%s %c%u: %.*s", pModuleName, kind, number,
                   static_cast<int>(length), reinterpret_cast<const char *>(pText));
}

}  // namespace nlex
