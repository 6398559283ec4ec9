// The token normaliser stage: its operation table, open and close of the
// stage object and its sub-modules, the identifiers, and the per-sentence
// work (set-up, the loop over the basic tokens, tear-down).
#include "fe/tokentn/tokentn.h"

#include <cstring>

#include "engine/lingdb.h"
#include "fe/depes_interface.h"
#include "fe/tokentn/fe_runtimedata.h"
#include "fe/tokentn/functionmap.h"
#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/textnormalizer.h"
#include "fe/tokentn/tokenizer.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

constexpr char kDctLkpObjectName[] = "FE_DCTLKP";

// What the outer handle points at.
struct TokentnHandle {
    // The tag stored here is checked in its turn by checkHandle, so a handle is accepted only when
    // both the outer block and the stage object behind it validate.
    HandlePair hObject;  // {stage object, 58765}
};

// Everything one sentence needs, made in one block at its start.
struct SentenceWork {
    // Seven buffers serve eight pointers of TokenTn: sentenceSetup hands buffer 0 out under two
    // names and buffers 1 to 6 under one each. The numbering lives only there, so a buffer added
    // here needs its pointer set in sentenceSetup and cleared in sentenceTeardown.
    TokentnStrBuf buffers[7];
    TokentnWordArrays words;
    TokentnClashList clashList;
    TokentnClashValues clashValues;
    ExpansionContext expansion;
    TokentnFunctionContext functions;
};

// The stage object: the normaliser object of the sub-modules and the
// stage's own fields.
struct TokentnObject {
    // The sub-modules are given the address of this member and know nothing of the fields after
    // it, so whatever they must share has to live in TokenTn.
    TokenTn tn;
    const ComponentInterface *pLingDbIface;
    const ComponentInterface *pDctLkpIface;
    // Each flag records a reference that is owed back to the object container. locObjClose
    // releases only what is flagged, which lets it clean up after an open that stopped half way.
    bool dctLkpFetched;
    bool depesFetched;
    bool lingDbFetched;
    bool pcreOpen;
    // Both frame settings are read once at open and passed to pcrewrap_Init at each ProcessStart.
    uint16_t maxFrameBlocks;
    uint16_t framesInBlock;
    SentenceWork *pWork;
    // The outer block is kept here so that locObjClose, which receives only the stage object, can
    // free both.
    TokentnHandle *pHandle;
};

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }
Heap *heapOf(const TokenTn *pObj) { return pObj->pContext->pHeap; }

void trace(const TokenTn *pObj, const char *pText) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokentn : %s", pText);
}
void traceEnd(const TokenTn *pObj, const char *pOp, ResultCode rc) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokentn : %s End (%x)", pOp, rc);
}

// The stage object behind the outer pair, or null with *pRc 0x89602008.
TokentnObject *checkHandle(void *pObj, uint32_t tag, ResultCode *pRc) {
    *pRc = kTokentnErrInvalidHandle;
    // The outer block is validated before it is read, because the inner pointer and tag are taken
    // from it. The error code is set beforehand, so both early returns carry it and only the full
    // pass replaces it with kOk.
    if (rc_Failed(handle_Validate(pObj, tag, kTagTokentn, sizeof(TokentnHandle)))) return nullptr;
    const auto *pHandle = static_cast<const TokentnHandle *>(pObj);
    if (rc_Failed(handle_Validate(pHandle->hObject.pObj, pHandle->hObject.tag, kTagTokentnObject,
                                  sizeof(TokentnObject))))
        return nullptr;
    *pRc = kOk;
    return static_cast<TokentnObject *>(pHandle->hObject.pObj);
}

// Returns a parameter as 16 bits, or the fallback when there is no parameter container, the read
// fails, or the value is 0 or above 65535. The range test comes before the cast: 70000 would
// otherwise be cut to 4464 instead of giving the fallback.
uint16_t paramOr(const ServiceContext *pCtx, const char *pName, uint16_t fallback) {
    uint32_t value = 0;
    if (pCtx->pParams == nullptr || rc_Failed(paramc_GetUInt(pCtx->pParams, pName, &value)) || value == 0 ||
        value > 0xFFFFu)
        return fallback;
    return static_cast<uint16_t>(value);
}

// Gets a named object from the container and sets *pFetched, which obliges locObjClose to release
// it. A message of 0 means that a failure is returned without being logged here, and a null
// phObject means that the caller wants the interface alone.
ResultCode fetch(TokentnObject *pStage, const char *pName, uint32_t message, HandlePair *phObject,
                 const ComponentInterface **ppIface, bool *pFetched) {
    TokenTn *pObj = &pStage->tn;
    ObjcRecord *pRecord = nullptr;
    const ResultCode rc = objc_GetObject(pObj->pContext->pObjects, pName, &pRecord);
    if (rc_Failed(rc)) {
        if (message != 0) log_Error(loggerOf(pObj), kTokentnTag, message, nullptr);
        return rc;
    }
    *pFetched = true;
    if (phObject != nullptr) *phObject = pRecord->hObject;
    *ppIface = pRecord->pInterface;
    return kOk;
}

// The common close of ObjClose and a failed ObjOpen: the latest failing
// sub-module close is returned.
ResultCode locObjClose(TokentnObject *pStage) {
    TokenTn *pObj = &pStage->tn;
    trace(pObj, "loc ObjClose Begin");
    ResultCode rc = kOk;
    // A later success does not wipe out an earlier failure, and a failure does not stop the closes
    // that follow it.
    auto keep = [&rc](ResultCode r) {
        if (rc_Failed(r)) rc = r;
    };
    // Each close is guarded by the trace its open left behind, a pointer or a flag, so this works
    // on a stage opened only in part. The function maps must outlast the text normaliser's close,
    // since their pointer is what guards that call; it can therefore run even when
    // textnormalizer_ObjOpen was never reached.
    if (pObj->pTokenizer != nullptr) keep(tokenizer_ObjClose(pObj));
    if (pObj->ppFunctionMaps != nullptr) keep(textnormalizer_ObjClose(pObj));
    if (pStage->pcreOpen) keep(pcrewrap_ObjClose(pObj->hPcre));
    if (pObj->pData != nullptr) keep(fe_data_ObjClose(pObj));
    if (pObj->pRuntime != nullptr) keep(fe_runtimedata_ObjClose(pObj));
    if (pObj->ppFunctionMaps != nullptr) keep(fe_functionmap_ObjClose(pObj));
    ObjContainer *pObjects = pObj->pContext->pObjects;
    if (pStage->dctLkpFetched) objc_ReleaseObject(pObjects, kDctLkpObjectName);
    if (pStage->depesFetched) objc_ReleaseObject(pObjects, kDepesObjectName);
    if (pStage->lingDbFetched) objc_ReleaseObject(pObjects, "LINGDB");
    tokentn_FreeIdentifiers(pObj);
    heap_Free(heapOf(pObj), pObj->escNormal.pName);
    // The heap and the logger are both reached through the stage object, so they are taken out
    // before it is freed. For the same reason the last message calls log_Diagnostic directly
    // instead of going through trace, which would read the freed object.
    Heap *pHeap = heapOf(pObj);
    Logger *pLogger = loggerOf(pObj);
    heap_Free(pHeap, pStage->pHandle);
    heap_Free(pHeap, pStage);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : loc ObjClose End (%x)", rc);
    return rc;
}

// Opens the parts in order and stops at the first failure without undoing anything;
// tokentn_ObjOpen then calls locObjClose, which reads from the pointers and flags how far this
// got. A new part therefore needs a mark of its own that the close can test.
ResultCode openParts(TokentnObject *pStage) {
    TokenTn *pObj = &pStage->tn;
    ResultCode rc = pcrewrap_ObjOpen(pObj->hContext.pObj, pObj->hContext.tag, &pObj->hPcre);
    if (rc_Failed(rc)) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnOpenPcre, nullptr);
        return rc;
    }
    pStage->pcreOpen = true;
    // This identifier goes in first and so has index 0. That is why BuildIdentifiers is called
    // with withX false further down, whereas ObjReopen, having freed the whole list, passes true.
    rc = tokentn_AddIdentifier(pObj, "x", 1, false);
    if (rc == kOk)
        rc = fetch(pStage, kDctLkpObjectName, kMsgTokentnOpenDictionary, &pObj->hDctLkp, &pStage->pDctLkpIface,
                   &pStage->dctLkpFetched);
    const ComponentInterface *pDepes = nullptr;
    if (rc == kOk)
        rc = fetch(pStage, kDepesObjectName, kMsgTokentnOpenDepes, &pObj->hDepes, &pDepes, &pStage->depesFetched);
    if (rc == kOk) {
        // The interface pointer is filled only by a successful fetch, so the conversion has to
        // stay inside this branch.
        pObj->pDepes = fe_depes_AsInterface(pDepes);
        rc = fetch(pStage, "LINGDB", 0, nullptr, &pStage->pLingDbIface, &pStage->lingDbFetched);
    }
    if (rc == kOk) rc = fe_data_ObjOpen(pObj);
    if (rc == kOk) rc = fe_runtimedata_ObjOpen(pObj);
    if (rc == kOk) rc = fe_functionmap_ObjOpen(pObj);
    if (rc == kOk) rc = tokenizer_ObjOpen(pObj);
    if (rc == kOk) rc = textnormalizer_ObjOpen(pObj);
    if (rc == kOk) rc = tokentn_BuildIdentifiers(pObj, false);
    if (rc == kOk && pObj->identifierCount == 0) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoIdentifiers, nullptr);
        rc = kTokentnErrFailure;
    }
    // The data blocks are chosen by the identifier list, so loading comes after the list is
    // complete and after the data module is open.
    if (rc == kOk) rc = blockData_LoadData(pObj, pObj->identifierCount, pObj->ppIdentifiers);
    return rc;
}

ResultCode tokentn_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kTokentnErrInvalidArg;
    *phObject = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : ObjOpen Begin");
    // Both blocks are zeroed, and the clean-up relies on it: null pointers and false flags are
    // what tell locObjClose that a part was not opened. The stage object is allocated only if the
    // handle was, so a null pStage covers the failure of either.
    auto *pHandle = static_cast<TokentnHandle *>(heap_Calloc(pCtx->pHeap, 1, sizeof(TokentnHandle)));
    auto *pStage = pHandle != nullptr
                       ? static_cast<TokentnObject *>(heap_Calloc(pCtx->pHeap, 1, sizeof(TokentnObject)))
                       : nullptr;
    if (pStage == nullptr) {
        if (pHandle == nullptr) log_Error(pCtx->pLogger, kTokentnTag, kMsgTokentnNoMemory, nullptr);
        heap_Free(pCtx->pHeap, pHandle);
        rc = kTokentnErrNoMemory;
    } else {
        TokenTn *pObj = &pStage->tn;
        pObj->hContext = HandlePair{pContext, contextTag};
        pObj->pContext = pCtx;
        pObj->initStrLen = paramOr(pCtx, "tokentninitstrlen", 32);
        // A length above the buffer limit goes back to the default of 32 and is not clamped to the
        // limit.
        if (pObj->initStrLen > kTokentnStrBufMax) pObj->initStrLen = 32;
        pStage->maxFrameBlocks = paramOr(pCtx, "tokentnmaxpcreframeblocks", 5);
        pStage->framesInBlock = paramOr(pCtx, "tokentnnumframesinblock", 20);
        // The two blocks are linked before openParts runs, because locObjClose frees the handle
        // through the stage object if the open fails. The caller's pair stays null until
        // everything has succeeded.
        pStage->pHandle = pHandle;
        pHandle->hObject = HandlePair{pStage, kTagTokentnObject};
        rc = openParts(pStage);
        if (rc_Ok(rc)) {
            *phObject = HandlePair{pHandle, kTagTokentn};
        } else {
            locObjClose(pStage);
        }
    }
    log_Diagnostic(pCtx->pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : ObjOpen End (%x)", rc);
    return rc;
}

ResultCode tokentn_ObjClose(void *pHandle, uint32_t tag) {
    ResultCode rc = kOk;
    TokentnObject *pStage = checkHandle(pHandle, tag, &rc);
    if (pStage == nullptr) return rc;
    // The logger is fetched now because locObjClose frees the stage object, and the closing
    // message is written after that.
    Logger *pLogger = loggerOf(&pStage->tn);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : ObjClose Begin");
    // The chunks are released while the data module is still open, since locObjClose closes it.
    // Without data there is nothing to release and the result is kOk.
    rc = pStage->tn.pData != nullptr ? blockData_ReleaseChunks(&pStage->tn) : kOk;
    locObjClose(pStage);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : ObjClose End (%x)", rc);
    return rc;
}

ResultCode tokentn_ObjReopen(void *pHandle, uint32_t tag) {
    ResultCode rc = kOk;
    TokentnObject *pStage = checkHandle(pHandle, tag, &rc);
    if (pStage == nullptr) return rc;
    TokenTn *pObj = &pStage->tn;
    trace(pObj, "ObjReopen Begin");
    // The new identifiers are built before the old blocks are unloaded, so a missing language or
    // voice parameter ends the reopen with the loaded blocks untouched. In that case the
    // identifier list has already been replaced by whatever was built up to the failure.
    tokentn_FreeIdentifiers(pObj);
    rc = tokentn_BuildIdentifiers(pObj, true);
    if (rc == kOk) rc = blockData_UnloadBlocks(pObj);
    if (rc == kOk) rc = blockData_LoadData(pObj, pObj->identifierCount, pObj->ppIdentifiers);
    traceEnd(pObj, "ObjReopen", rc);
    return rc;
}

ResultCode tokentn_ProcessStart(void *pHandle, uint32_t tag, void *, uint32_t) {
    ResultCode rc = kOk;
    TokentnObject *pStage = checkHandle(pHandle, tag, &rc);
    if (pStage == nullptr) return rc;
    TokenTn *pObj = &pStage->tn;
    trace(pObj, "ProcessStart Begin");
    if (pObj->identifierCount == 0) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoIdentifiers, nullptr);
        rc = kTokentnErrFailure;
    } else {
        // Matching memory is set up here and given back by pcrewrap_DeInit in ProcessEnd, so the
        // rules of tokentn_Process run between the two calls.
        rc = pcrewrap_Init(pObj->hPcre, pStage->maxFrameBlocks, pStage->framesInBlock);
        if (rc_Failed(rc)) log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInitPcre, nullptr);
    }
    traceEnd(pObj, "ProcessStart", rc);
    return rc;
}

ResultCode tokentn_ProcessEnd(void *pHandle, uint32_t tag) {
    ResultCode rc = kOk;
    TokentnObject *pStage = checkHandle(pHandle, tag, &rc);
    if (pStage == nullptr) return rc;
    trace(&pStage->tn, "ProcessEnd Begin");
    rc = pcrewrap_DeInit(pStage->tn.hPcre);
    traceEnd(&pStage->tn, "ProcessEnd", rc);
    return kOk;
}

// The sentence text in place, or none when the record has no text.
ResultCode readSentence(TokenTn *pObj) {
    trace(pObj, "ReadSentence Begin");
    void *pDb = pObj->hDatabase.pObj;
    const uint32_t tag = pObj->hDatabase.tag;
    // The text is cleared first, so a null pointer together with kOk means that the sentence has
    // no text, which tokentn_Process treats as finished work and not as an error.
    pObj->pSentenceText = nullptr;
    pObj->sentenceLength = 0;
    uint16_t sentence = 0;
    uint16_t set = 0;
    ResultCode rc = LD_findChild(pDb, tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc == kOk && sentence != 0) rc = LD_enquireField(pDb, tag, sentence, LD_SE_TEXT, &set);
    if (rc == kOk && set != 0) {
        void *pText = nullptr;
        uint16_t count = 0;
        rc = LD_readDirectField(pDb, tag, sentence, LD_SE_TEXT, &pText, &count);
        if (rc == kOk && pText != nullptr) {
            // The text ends at its NUL, and never past what is stored.
            pObj->pSentenceText = static_cast<const char *>(pText);
            pObj->sentenceLength = static_cast<uint32_t>(strnlen(pObj->pSentenceText, count));
        }
    }
    // Whatever code the database gave, the caller sees the one general failure code.
    if (rc != kOk) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoSentence, nullptr);
        rc = kTokentnErrFailure;
    }
    traceEnd(pObj, "ReadSentence", rc);
    return rc;
}

// Runs after a failed set-up as well as after a processed sentence. pWork may then be null, or
// hold buffers and lists that were never initialised and are still zeroed from the allocation, so
// the free functions called here have to accept zeroed members.
void sentenceTeardown(TokentnObject *pStage) {
    TokenTn *pObj = &pStage->tn;
    SentenceWork *pWork = pStage->pWork;
    if (pWork != nullptr) {
        for (TokentnStrBuf &b : pWork->buffers) tokentn_StrBufFree(pObj, &b);
        tokentn_FreeWordArrays(pObj, &pWork->words);
        tokentn_FreeClashList(pObj, &pWork->clashList);
        tokentn_FreeClashValues(pObj, &pWork->clashValues);
        heap_Free(heapOf(pObj), pWork);
    }
    pStage->pWork = nullptr;
    heap_Free(heapOf(pObj), pObj->pScratch);
    pObj->pScratch = nullptr;
    // These pointers lead into the block just freed. They are cleared together so that none of
    // them outlives its sentence.
    pObj->pCheckResult = pObj->pExpanded = pObj->pLangMap = pObj->pMarkerInput = nullptr;
    pObj->pExpansionList = pObj->pCurrentExpansion = pObj->pWordCopy = pObj->pLookupKey = nullptr;
    pObj->pWords = nullptr;
    pObj->pClashList = nullptr;
    pObj->pClashValues = nullptr;
    pObj->pExpansion = nullptr;
    pObj->pFunctionContext = nullptr;
}

ResultCode sentenceSetup(TokentnObject *pStage) {
    TokenTn *pObj = &pStage->tn;
    // One byte more than the text, which leaves room for a terminating NUL.
    pObj->pScratch = static_cast<char *>(heap_Malloc(heapOf(pObj), pObj->sentenceLength + 1));
    if (pObj->pScratch == nullptr) return kTokentnErrNoMemory;
    pObj->wordCount = static_cast<uint16_t>(tokentn_WordCount(pObj->pSentenceText, pObj->sentenceLength));
    auto *pWork = static_cast<SentenceWork *>(heap_Calloc(heapOf(pObj), 1, sizeof(SentenceWork)));
    if (pWork == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
        return kTokentnErrNoMemory;
    }
    // The block is attached to the stage before its members are made. If one of them fails,
    // sentenceTeardown can still find and free those already made.
    pStage->pWork = pWork;
    ResultCode rc = kOk;
    for (TokentnStrBuf &b : pWork->buffers)
        if (rc == kOk) rc = tokentn_StrBufInit(pObj, &b);
    if (rc == kOk) rc = tokentn_CreateWordArrays(pObj, &pWork->words, pObj->wordCount);
    if (rc == kOk) rc = tokentn_CreateClashList(pObj, &pWork->clashList);
    if (rc == kOk) rc = tokentn_CreateClashValues(pObj, &pWork->clashValues);
    if (rc != kOk) return rc;
    // Both names stand for the same buffer, so text written through one replaces what was read
    // through the other. Code that needs a check result after an expansion has to copy it first.
    pObj->pCheckResult = pObj->pExpanded = &pWork->buffers[0];
    pObj->pLangMap = &pWork->buffers[1];
    pObj->pMarkerInput = &pWork->buffers[2];
    pObj->pExpansionList = &pWork->buffers[3];
    pObj->pCurrentExpansion = &pWork->buffers[4];
    pObj->pWordCopy = &pWork->buffers[5];
    pObj->pLookupKey = &pWork->buffers[6];
    pObj->pWords = &pWork->words;
    pObj->pClashList = &pWork->clashList;
    pObj->pClashValues = &pWork->clashValues;
    pObj->pExpansion = &pWork->expansion;
    pObj->pFunctionContext = &pWork->functions;
    return kOk;
}

// The rules of one active domain at one basic token.
ResultCode runDomain(TokenTn *pObj, uint16_t k, uint16_t index, uint16_t from, uint16_t to, uint32_t type) {
    Logger *pLogger = loggerOf(pObj);
    ActiveDomain *pEntry = nullptr;
    ResultCode rc = fe_runtimedata_GetDomainEntry(pObj, index, &pEntry);
    uint16_t block = 0;
    uint16_t domain = 0;
    if (rc == kOk) rc = fe_runtimedata_GetDomainRef(pObj, index, &block, &domain);
    if (rc != kOk) return rc;
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "Domain %d : range %d,%d", k, pEntry->from, pEntry->to);
    DomainData *pData = nullptr;
    rc = blockData_GetDomainBlock(pObj, block, &pData);
    if (rc != kOk) return rc;
    // A missing block counts as having no domains, so the range test below rejects it before pData
    // is read. With 3 domains, numbers 0 to 2 pass and 3 fails.
    const uint16_t domains = pData != nullptr ? pData->domainCount : 0;
    if (domain >= domains) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnInvalidDomain, "%s%d%s%d", "domain", domain, "numDomains", domains);
        return kTokentnErrFailure;
    }
    const DomainDef &def = pData->pDomains[domain];
    const PriorityList *pList = tokentn_DomainRules(pObj, block, def);
    const uint16_t rules = pList != nullptr ? pList->count : 0;
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "doing domain %d, Domain[%s:%s] (applying %d rules)", k,
                   pData->pIdentifier, def.pPool + def.nameOffset, rules);
    CalloutContext *pCallout = pObj->pTokenizer->pCallout;
    MatchContext *pMatch = pCallout->pMatch;
    for (uint16_t r = 0; r < rules; ++r) {
        const TokenRef *pRef = &pList->pItems[r];
        const char *pName = nullptr;
        uint32_t trigger = 0;
        // The pattern, its size and the submatch count go straight into the shared callout
        // context, even for a rule that the filters then skip. This does no harm, as the next rule
        // overwrites them before a run.
        rc = blockData_GetRuleInfo(pObj, pRef, &pCallout->pPattern, &pCallout->patternSize, &pCallout->submatches,
                                   &pName, &trigger);
        if (rc != kOk) return rc;
        if (tokentn_TriggerMatches(trigger, type) == 0) {
            const char *pType = "UNKNOWN";
            LD_getTokenTypeName(type, &pType);
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "rule %s (token %s, %d,%d) blocked by triggerType %s",
                           pName, pType, from, to, tokentn_TriggerName(trigger));
            continue;
        }
        const PcreStartBytes *pStartBytes = blockData_GetRuleStartBytes(pObj, pRef);
        // Looking at a single byte is enough because the run is anchored: a match can begin only
        // at startOffset, which is this same position. The test uses subjectLength, so
        // allInOneLoop must set it before the first rule.
        if (!tokenizer_MayStartAt(pStartBytes, pObj->pSentenceText, from, pCallout->subjectLength)) continue;
        *pMatch->pBody = MatchBody{};
        // The body has just been cleared, so nothing captured by the previous rule can show up
        // under this one. What identifies the rule and its domain is filled in before the run,
        // because the callout works on this body while the match is in progress.
        pMatch->pBody->pTokenRef = pRef;
        pMatch->pBody->domainBlock = block;
        pMatch->pBody->domainNumber = domain;
        pMatch->pText = pObj->pSentenceText;
        pMatch->pTokenName = pName;
        pMatch->submatches = pCallout->submatches;
        pMatch->rangeStart = pEntry->from;
        pMatch->rangeEnd = pEntry->to;
        pMatch->error = kOk;
        pMatch->validated = 0;
        pCallout->pTokenName = pName;
        pCallout->startOffset = from;
        pCallout->rangeEnd = pEntry->to;
        pCallout->pTokenRef = pRef;
        pCallout->pStartBytes = pStartBytes;
        // The pending span and the validated flag are reset before the result is looked at, so a
        // failed run leaves nothing behind for a later one either.
        rc = tokenizer_ApplyRule(pObj, pCallout);
        *pMatch->pPending = MatchSpan{0, 0};
        pMatch->validated = 0;
        if (rc != kOk) return rc;
    }
    return kOk;
}

// One basic token: the rules of every domain covering it, the resolution
// and the expansion of what survives. *pCurrent becomes the last record
// created.
ResultCode processToken(TokentnObject *pStage, uint16_t *pCurrent, uint16_t from, uint16_t to, uint32_t type,
                        uint16_t *pIndexes) {
    TokenTn *pObj = &pStage->tn;
    Logger *pLogger = loggerOf(pObj);
    uint16_t count = 0;
    // pIndexes is the array allocated by allInOneLoop with room for every active domain. It is
    // refilled for each token.
    ResultCode rc = fe_runtimedata_ListDomainsCovering(pObj, pIndexes, &count, from, to, 0);
    if (rc != kOk) return rc;
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "START basic token %d,%d ... %d active domains", from, to,
                   count);
    for (uint16_t k = 0; k < count && rc == kOk; ++k) rc = runDomain(pObj, k, pIndexes[k], from, to, type);
    if (rc != kOk) return rc;
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "END of loop for basic token %d,%d", from, to);
    rc = ResolveMatches(pObj);
    // With no surviving match the basic token stays as it is and *pCurrent keeps its id. Otherwise
    // an expansion must have created at least one record, so a last id of 0 counts as a failure
    // even when the code is kOk.
    if (rc == kOk && pObj->pRuntime->pHead != nullptr) {
        uint16_t last = 0;
        rc = DoExpansions(pObj, &last);
        if (rc != kOk || last == 0) {
            log_Error(pLogger, kTokentnTag, kMsgTokentnApplyExpansions, nullptr);
            if (rc == kOk) rc = kTokentnErrFailure;
        } else {
            *pCurrent = last;
        }
    }
    // The matches are dropped even if the expansion failed, and the earlier error takes precedence
    // over one from the clean-up.
    const ResultCode rcFree = FreeMatches(pObj, 0);
    if (rc == kOk) rc = rcFree;
    // The recorded expansions belong to the matches just dropped.
    if (rc == kOk) rc = tokentn_StrBufReset(pObj, pObj->pExpansionList);
    return rc;
}

ResultCode allInOneLoop(TokentnObject *pStage) {
    TokenTn *pObj = &pStage->tn;
    Logger *pLogger = loggerOf(pObj);
    trace(pObj, "AllInOneLoop Begin");
    // The callout function receives nothing but the callout block, so it has to reach the stage
    // through the match context.
    pObj->pTokenizer->pCallout->pMatch->pObj = pObj;
    ResultCode rc = setDomainsOnSentence(pObj);
    if (rc == kOk) rc = mergeDomainsOnSentence(pObj);
    uint16_t *pIndexes = nullptr;
    if (rc == kOk) {
        // Room for every active domain of the sentence, whatever their
        // number.
        const uint16_t n = fe_runtimedata_DomainCount(pObj);
        // The count is taken after the domains have been set and merged. The extra element keeps
        // the request above zero when the sentence has no active domain.
        pIndexes = static_cast<uint16_t *>(heap_Calloc(heapOf(pObj), static_cast<size_t>(n) + 1, sizeof(uint16_t)));
        if (pIndexes == nullptr) {
            log_Error(pLogger, kTokentnTag, kMsgTokentnNoMemory, nullptr);
            rc = kTokentnErrNoMemory;
        }
    }
    uint16_t id = 0;
    if (rc == kOk) {
        CalloutContext *pCallout = pObj->pTokenizer->pCallout;
        pCallout->subjectLength = pObj->sentenceLength;
        // Anchoring ties each run to the start of its basic token; without it a rule could match
        // further on and the start byte filter would no longer be valid.
        pCallout->options = kPcreAnchored;
        uint16_t sentence = 0;
        rc = LD_findChild(pObj->hDatabase.pObj, pObj->hDatabase.tag, LD_SENTENCE_REC, 0, &sentence);
        if (rc == kOk) {
            rc = LD_findChild(pObj->hDatabase.pObj, pObj->hDatabase.tag, LD_TOKEN_REC, sentence, &id);
            if (rc != kOk) log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "no basic token records to process");
        }
    }
    if (rc == kOk && id != 0) trace(pObj, "start loop...");
    // The loop ends at id 0. Ids have 16 bits, so a chain without repeats holds at most 65535
    // records, and the step limit of 65536 stops a chain that runs in a circle.
    for (uint32_t steps = 0; rc == kOk && id != 0 && steps < 0x10000u; ++steps) {
        uint16_t from = 0;
        uint16_t to = 0;
        uint32_t type = TOKEN_WSPACE;
        rc = tokentn_ReadTokenFrom(pObj, id, &from);
        if (rc == kOk) rc = tokentn_ReadTokenTo(pObj, id, &to);
        if (rc == kOk) rc = tokentn_ReadTokenType(pObj, id, &type);
        // Types above TOKEN_PUNCT, white space among them, are stepped over. After an expansion id
        // names the last record created, so the walk goes on behind the new records and does not
        // run the rules on them again.
        if (rc == kOk && type <= TOKEN_PUNCT) rc = processToken(pStage, &id, from, to, type, pIndexes);
        if (rc == kOk) rc = LD_nextInSent(pObj->hDatabase.pObj, pObj->hDatabase.tag, id, &id);
    }
    heap_Free(heapOf(pObj), pIndexes);
    // processToken returns early on some errors without freeing its matches, so this call is made
    // on every way out of the loop.
    FreeMatches(pObj, 1);
    traceEnd(pObj, "AllInOneLoop", rc);
    return rc;
}

ResultCode tokentn_Process(void *pHandle, uint32_t tag, void *pDb, uint32_t dbTag, ProcessResult *pResult) {
    ResultCode rc = kOk;
    TokentnObject *pStage = checkHandle(pHandle, tag, &rc);
    if (pStage == nullptr) return rc;
    TokenTn *pObj = &pStage->tn;
    Logger *pLogger = loggerOf(pObj);
    trace(pObj, "Process Begin");
    // Up to the set-up a return leaves nothing to tear down. From sentenceSetup on, the code must
    // run through to sentenceTeardown, whatever rc holds.
    if (pResult == nullptr) return kTokentnErrInvalidArg;
    pObj->hDatabase = HandlePair{pDb, dbTag};
    pObj->dumpFlag = log_GetLevel(pLogger) >= kLogLevelDetail ? 1 : 0;
    rc = readSentence(pObj);
    if (rc != kOk) return rc;
    if (pObj->pSentenceText == nullptr) {
        *pResult = RESULTS_FULL;
        traceEnd(pObj, "Process", rc);
        return kOk;
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "<LOGFE> processing sentence : _%s_", pObj->pSentenceText);
    rc = sentenceSetup(pStage);
    if (rc == kOk) rc = allInOneLoop(pStage);
    if (rc == kOk && pObj->dumpFlag != 0) dumpTokenRecordsInLingDB(pObj, "At End of Processing", 1);
    if (rc == kOk) *pResult = RESULTS_FULL;
    sentenceTeardown(pStage);
    // The text was read in place from the database record and is not owned here, so the pointer is
    // dropped once the sentence is done.
    pObj->pSentenceText = nullptr;
    pObj->sentenceLength = 0;
    traceEnd(pObj, "Process", rc);
    return rc;
}

// The entries are matched by position, so their order must follow StageInterface. Callers receive
// the address of the common part from tokentn_GetInterface.
constexpr StageInterface kTokentnStage = {
    {{nullptr, nullptr}, nullptr, nullptr, tokentn_ObjOpen, tokentn_ObjClose, tokentn_ObjReopen},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tokentn_ProcessStart,
    tokentn_Process,
    tokentn_ProcessEnd,
};

// Indexed by trigger number in the same order as the rows of kTypes in tokentn_TriggerMatches; a
// new trigger needs an entry in both.
constexpr const char *kTriggerNames[] = {"NOTDEFINED",   "PUNCT",        "DIGIT", "ALPHA",
                                         "ALPHANUM",     "ALPHAORPUNCT", "DIGITORPUNCT"};

}  // namespace

ResultCode tokentn_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kTokentnStage.common, Module::TokenTn, ppIface);
}

int tokentn_TriggerMatches(uint32_t trigger, uint32_t tokenType) {
    // Bit t of a row: tried at token type t.
    static constexpr uint8_t kTypes[] = {0x0F, 0x04, 0x02, 0x01, 0x03, 0x05, 0x06};
    // Both bounds are checked before the table is read and the value shifted. For example, trigger
    // 5 (ALPHAORPUNCT) has the row 0x05, so type 2 gives (5 >> 2) & 1 = 1 and the rule is tried,
    // while type 1 gives (5 >> 1) & 1 = 0 and it is blocked.
    if (trigger >= sizeof kTypes || tokenType > TOKEN_WSPACE) return 0;
    return (kTypes[trigger] >> tokenType) & 1u;
}

const char *tokentn_TriggerName(uint32_t trigger) {
    return trigger < sizeof kTriggerNames / sizeof kTriggerNames[0] ? kTriggerNames[trigger] : "UNKNOWN";
}

// Appends a copy of the text, lowered on request, unless the list already holds it; a duplicate
// returns kOk and leaves the count alone. The list therefore has no repeats, and the order of the
// calls decides the indexes.
ResultCode tokentn_AddIdentifier(TokenTn *pObj, const char *pText, size_t length, bool lower) {
    char item[kTokentnMaxVoice + 1] = {};
    if (length > kTokentnMaxVoice) return kTokentnErrFailure;
    for (size_t i = 0; i < length; ++i)
        item[i] = lower ? static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(pText[i]))) : pText[i];
    item[length] = '\0';
    for (uint16_t i = 0; i < pObj->identifierCount; ++i)
        if (std::strcmp(pObj->ppIdentifiers[i], item) == 0) return kOk;
    if (pObj->identifierCount == 0xFFFFu) return kTokentnErrFailure;
    Heap *pHeap = heapOf(pObj);
    auto *pCopy = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    auto *ppGrown = static_cast<char **>(
        heap_Realloc(pHeap, pObj->ppIdentifiers, (static_cast<size_t>(pObj->identifierCount) + 1) * sizeof(char *)));
    // The grown array is stored even when the copy could not be allocated, because the
    // reallocation may have moved the block and the old pointer would be stale. The count is
    // raised only at the end, so a failure leaves the list as it was.
    if (ppGrown != nullptr) pObj->ppIdentifiers = ppGrown;
    if (pCopy == nullptr || ppGrown == nullptr) {
        heap_Free(pHeap, pCopy);
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
        return kTokentnErrNoMemory;
    }
    std::memcpy(pCopy, item, length + 1);
    pObj->ppIdentifiers[pObj->identifierCount++] = pCopy;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "tokentn : identifier=\"%s\"", pCopy);
    return kOk;
}

void tokentn_FreeIdentifiers(TokenTn *pObj) {
    for (uint16_t i = 0; i < pObj->identifierCount; ++i) heap_Free(heapOf(pObj), pObj->ppIdentifiers[i]);
    heap_Free(heapOf(pObj), pObj->ppIdentifiers);
    // The null pointer and zero count let tokentn_AddIdentifier start a new list on the same
    // object, which ObjReopen depends on.
    pObj->ppIdentifiers = nullptr;
    pObj->identifierCount = 0;
    pObj->langIndex = 0;
}

// Adds the family, language and voice identifiers in that order, after "x". With langcode "ENG"
// the list becomes "x", "enx", "eng" and then the lowered voice name, and langIndex is 2.
ResultCode tokentn_BuildIdentifiers(TokenTn *pObj, bool withX) {
    ResultCode rc = withX ? tokentn_AddIdentifier(pObj, "x", 1, false) : kOk;
    ParamContainer *pParams = pObj->pContext->pParams;
    const char *pLang = nullptr;
    const char *pVoice = nullptr;
    // Without a parameter container this already fails, so the voice is read only when pParams is
    // not null.
    if (rc == kOk) rc = pParams != nullptr ? paramc_GetString(pParams, "langcode", &pLang) : kTokentnErrFailure;
    if (rc == kOk) rc = paramc_GetString(pParams, "voice", &pVoice);
    if (rc != kOk) return rc;
    // At most three characters of the language code are used, which is also why four bytes are
    // enough for the lowered copy below.
    const size_t langLength = strnlen(pLang, 3);
    const size_t voiceLength = std::strlen(pVoice);
    // A code shorter than three characters gives its own characters; one
    // of fewer than two gives no family identifier.
    if (langLength >= 2) {
        const char family[3] = {pLang[0], pLang[1], 'x'};
        rc = tokentn_AddIdentifier(pObj, family, 3, true);
    }
    if (rc == kOk && langLength != 0) {
        const uint16_t before = pObj->identifierCount;
        rc = tokentn_AddIdentifier(pObj, pLang, langLength, true);
        // The language identifier's index; an identifier already listed is
        // found where it stands.
        if (rc == kOk) {
            // The old count is the right index only if the identifier was really appended. With
            // langcode "enx" the family identifier is the same text at index 1, the add changes
            // nothing, and the search corrects the index from 2 to 1. It stops at 256 entries
            // because langIndex has 8 bits.
            pObj->langIndex = static_cast<uint8_t>(before);
            char lowered[4] = {};
            for (size_t i = 0; i < langLength; ++i)
                lowered[i] = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(pLang[i])));
            for (uint16_t i = 0; i < pObj->identifierCount && i < 0x100; ++i)
                if (std::strcmp(pObj->ppIdentifiers[i], lowered) == 0) pObj->langIndex = static_cast<uint8_t>(i);
        }
    }
    if (rc == kOk && voiceLength > kTokentnMaxVoice) rc = kTokentnErrFailure;
    if (rc == kOk) rc = tokentn_AddIdentifier(pObj, pVoice, voiceLength, true);
    return rc;
}

}  // namespace nlex
