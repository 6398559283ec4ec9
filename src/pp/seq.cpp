// The sequencer: opening its parts, the element loop over the input
// stream's direct-read window, and the plain writer.
#include "pp/seq.h"

#include <cstring>

#include "engine/registry.h"
#include "engine/synthstream.h"
#include "lexicon/fe_udwl.h"
#include "pp/stdpp.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"

namespace nlex {

namespace {

constexpr char kTag[] = "PP";
constexpr uint32_t kMsgNoWparserName = 1811;
constexpr int32_t kLevelDump = 5;
constexpr uint16_t kWrapperBlocks = 10;
constexpr uint16_t kWrapperFrames = 50;

Logger *logger(const Sequencer *s) { return s->pContext->pLogger; }

// --- Traces ----------------------------------------------------------------

void seq_DumpText(const Sequencer *s, PpTagContainer *pContainer, const char *pLabel, uint16_t tag) {
    if (s->dump == 0) return;
    TagArray *pView = nullptr;
    // A trace that cannot get its array is dropped silently, so tracing does not change the result
    // of the processing.
    if (rc_Failed(pptag_GetArray(pContainer, tag, 1, &pView))) return;
    char line[kSeqBlockUnits * 2 + 1];
    // A longer text is cut to the buffer, while the len field of the message still shows the full
    // count.
    uint32_t n = pView->count < sizeof(line) - 1 ? pView->count : static_cast<uint32_t>(sizeof(line) - 1);
    const WChar *pUnits = pptag_Data<const WChar>(pView);
    // Only the low byte of each unit is shown, so text outside Latin-1 is unreadable in the trace:
    // 0x4E2D appears as 0x2D, a hyphen.
    for (uint32_t i = 0; i < n; ++i) line[i] = static_cast<char>(pUnits[i] & 0xFF);
    line[n] = '\0';
    log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] %s tag=%u len=%u text=\"%s\"", pLabel, tag, pView->count,
                   line);
}


void keepFirst(ResultCode *pFirst, ResultCode rc) {
    if (rc_Ok(*pFirst) && rc_Failed(rc)) *pFirst = rc;
}

// --- Opening ---------------------------------------------------------------

ResultCode seq_OpenWordParser(Sequencer *s) {
    // The name comes from the BRKD data, which must be loaded before this call. It is lower-cased
    // in place, ASCII letters only, before the registry is asked for it.
    char *pName = s->brkd.pWparserName;
    if (pName == nullptr || pName[0] == '\0') {
        log_Error(logger(s), kTag, kMsgNoWparserName, nullptr);
        // The missing name is reported, yet opening goes on without a word parser.
        return kOk;
    }
    for (char *p = pName; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    const ComponentInterface *pIface = nullptr;
    HandlePair hClass{};
    ResultCode rc = brk_InterfaceQueryEx(s->pContext->pPackage, pName, 1, 0, &hClass, &pIface);
    if (rc_Condition(rc) == kCondNoModule) return kOk;  // a name the registry does not know: no word parser
    if (rc_Failed(rc)) return rc;
    if (pIface == nullptr) return kOk;
    // Interface and class are stored before the object is opened, so that seq_CloseWordParser can
    // release the interface even when pfObjOpen fails.
    s->pWparserIface = pIface;
    s->hWparserClass = hClass;
    if (pIface->pfObjOpen == nullptr) return kOk;
    return pIface->pfObjOpen(hClass.pObj, hClass.tag, s->hContext.pObj, s->hContext.tag, &s->hWparser);
}

ResultCode seq_CloseWordParser(Sequencer *s) {
    ResultCode rc = kOk;
    if (s->pWparserIface != nullptr) {
        // The object goes first because its close function belongs to the interface that is
        // released next. The cleared fields make a second call do nothing.
        if (s->hWparser.pObj != nullptr && s->pWparserIface->pfObjClose != nullptr)
            rc = s->pWparserIface->pfObjClose(s->hWparser.pObj, s->hWparser.tag);
        const ResultCode rcRel = brk_InterfaceRelease(s->pContext->pPackage, s->pWparserIface);
        if (rc_Ok(rc)) rc = rcRel;
    }
    s->pWparserIface = nullptr;
    s->hWparser = HandlePair{};
    s->hWparserClass = HandlePair{};
    return rc;
}

// Takes a shared object from the container; one that is not registered
// leaves the record empty.
ResultCode seq_TakeObject(Sequencer *s, const char *pName, UtoiService *pService) {
    *pService = UtoiService{};
    if (s->pContext->pObjects == nullptr) return kOk;
    ObjcRecord *pRecord = nullptr;
    const ResultCode rc = objc_GetObject(s->pContext->pObjects, pName, &pRecord);
    // An absent object is accepted here; the service then keeps its null interface, which is how
    // later code tells that nothing was taken.
    if (rc_Condition(rc) == kCondNotFound) return kOk;
    if (rc_Failed(rc)) return rc;
    if (pRecord == nullptr) return kOk;
    pService->pInterface = pRecord->pInterface;
    pService->hObject = pRecord->hObject;
    return kOk;
}

ResultCode seq_ReleaseObject(Sequencer *s, const char *pName, UtoiService *pService) {
    ResultCode rc = kOk;
    // The interface pointer is the sign that an object was taken, so a service that stayed empty
    // is not released.
    if (pService->pInterface != nullptr && s->pContext->pObjects != nullptr)
        rc = objc_ReleaseObject(s->pContext->pObjects, pName);
    *pService = UtoiService{};
    return rc;
}

// The mode comes from the BRKD data and is fixed here until the unit is opened again. The plain
// mode needs only its own object; the mixed one first takes the two shared objects and then passes
// them, with the word parser, to its unit.
ResultCode seq_OpenWordUnit(Sequencer *s) {
    s->mixed = s->brkd.mode != 0 ? 1 : 0;
    ResultCode rc = seq_OpenWordParser(s);
    if (rc_Failed(rc)) return rc;
    if (s->mixed == 0) return plainword_ObjOpen(s->hContext.pObj, s->hContext.tag, &s->pPlainWord);
    rc = seq_TakeObject(s, kUdwlObjectName, &s->udwl);
    if (rc_Ok(rc)) rc = seq_TakeObject(s, "FE_DCTLKP", &s->dctlkp);
    if (rc_Ok(rc))
        rc = utoi_ObjOpen(s->hContext, s->hWrapper, &s->pUtoi, s->udwl, s->dctlkp, s->pRegistry, s->pWparserIface,
                          s->hWparser);
    return rc;
}

// Closes the word unit and what it used; every step runs.
ResultCode seq_CloseWordUnit(Sequencer *s) {
    ResultCode rc = plainword_ObjClose(s->pPlainWord);
    s->pPlainWord = nullptr;
    // The handlers of the unit must leave the registry before the unit is freed, or a later load
    // or unload would call into it. When the whole sequencer closes, the registry is already gone
    // and its pointer null.
    if (s->pUtoi != nullptr && s->pRegistry != nullptr) keepFirst(&rc, ppdata_RemoveHandlers(s->pRegistry, s->pUtoi));
    keepFirst(&rc, utoi_ObjClose(s->pUtoi));
    s->pUtoi = nullptr;
    // The shared objects and the word parser were handed to the unit when it was opened, so they
    // are given up only after it is closed.
    keepFirst(&rc, seq_ReleaseObject(s, kUdwlObjectName, &s->udwl));
    keepFirst(&rc, seq_ReleaseObject(s, "FE_DCTLKP", &s->dctlkp));
    const ResultCode rcUnload = seq_UnloadBrkd(&s->brkd);
    if (rc_Ok(rc)) rc = rcUnload;
    const ResultCode rcParser = seq_CloseWordParser(s);
    if (rc_Ok(rc)) rc = rcParser;
    return rc;
}

ResultCode seq_LoadBrkdAlone(Sequencer *s) {
    // The mode is reset first, so data without a BRKD chunk means the plain mode and not that of
    // an earlier load.
    s->brkd.mode = 0;
    return ppdata_LoadChunk(s->pRegistry, "BRKD", s->byteOrder);
}

// --- Reading ---------------------------------------------------------------

ResultCode getArray(PpTagContainer *pContainer, uint16_t tag, TagArray **ppView) {
    return pptag_GetArray(pContainer, tag, 1, ppView);
}

// This only forgets the window. Where a direct read is open, seq_GetTextBlock and
// seq_ConsumeElement end it at the stream before they call this.
void seq_ClearWindow(Sequencer *s) {
    s->pWindow = nullptr;
    s->windowBytes = 0;
    s->copiedUnits = 0;
    s->readActive = 0;
    s->askedMore = 0;
    s->endSeen = 0;
    s->consumedBytes = 0;
}

// Besides the first read this serves the repeated one after kSeqNeedMoreInput. copiedUnits is left
// alone, so copying goes on in the new window where it stopped in the old one.
ResultCode seq_StartDirectRead(Sequencer *s) {
    const uint32_t oldBytes = s->windowBytes;
    const void *pBuf = nullptr;
    uint32_t available = 0;
    ResultCode rc = s->pBroker->pfReadDirectStart(s->hInput.pObj, s->hInput.tag, &pBuf, &available);
    if (rc_Failed(rc)) return rc;
    s->pWindow = static_cast<const uint8_t *>(pBuf);
    s->windowBytes = pBuf == nullptr ? 0 : available;
    s->readActive = 1;
    log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] pfReadDirectStart returns cTextInStream %u bytes",
                   s->windowBytes);
    int32_t resetLen = 0;
    // "ppresetlen" holds the byte count that seq_ConsumeElement gave when it ended the previous
    // read. Zero or no value means that no such read came before.
    if (rc_Failed(paramc_GetInt(s->pContext->pParams, "ppresetlen", &resetLen))) resetLen = 0;
    if (resetLen != 0) {
        uint32_t position = 0;
        rc = s->pBroker->pfGetPosition(s->hInput.pObj, s->hInput.tag, &position);
        if (rc_Failed(rc)) return rc;
        log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] pfGetPosition is %u bytes - sync marker position",
                       position);
        // A window read again after asking for more keeps the bases that were set for it the first
        // time.
        if (s->askedMore == 0) escseqs_SetBases(s->pEsc, position);
    } else {
        escseqs_SetResetFlag(s->pEsc);
    }
    // A window that has not grown since more was asked for marks the end of the input: 100 bytes
    // and again 100 sets endSeen, whereas 160 clears askedMore and copying continues. An old
    // window of zero bytes does not count as the end.
    if (s->askedMore != 0 && oldBytes != 0 && s->windowBytes == oldBytes)
        s->endSeen = 1;
    else
        s->askedMore = 0;
    return kOk;
}

// Each call adds at most kSeqBlockUnits units to the input block. When the window runs dry, the
// first call asks for more, the next reads the window again, and if that brought nothing new the
// block is marked final. A call on a final block answers kSeqExhausted.
ResultCode seq_GetTextBlock(Sequencer *s, PpTagContainer *pContainer) {
    if (s->readActive == 0 || (s->askedMore != 0 && s->endSeen == 0)) {
        const ResultCode rc = seq_StartDirectRead(s);
        if (rc_Failed(rc)) return rc;
    }
    TagArray *pIn = nullptr;
    ResultCode rc = getArray(pContainer, kPpTagInputBlock, &pIn);
    if (rc_Failed(rc)) return rc;
    if (pIn->final != 0) {
        if (s->readActive != 0) {
            // The block was already final, so the whole window counts as used.
            rc = s->pBroker->pfReadDirectEnd(s->hInput.pObj, s->hInput.tag, s->windowBytes);
            seq_ClearWindow(s);
            if (rc_Failed(rc)) return rc;
        }
        rc = stdpp_DeleteParams(s->pContext->pParams);
        return rc_Failed(rc) ? rc : kSeqExhausted;
    }
    const uint64_t copiedBytes = 2ull * s->copiedUnits;
    // The difference is guarded because a window read anew could be shorter than what was already
    // copied.
    const uint64_t left = s->windowBytes > copiedBytes ? s->windowBytes - copiedBytes : 0;
    // A single odd byte is not a unit and stays behind: of 7 bytes, 3 units are copied and the
    // last byte waits for more input.
    if (left >= 2) {
        const uint32_t units = static_cast<uint32_t>((left < 2 * kSeqBlockUnits ? left : 2 * kSeqBlockUnits) / 2);
        // The request makes room for a full block behind the units already there. It also sets pIn
        // again, since the array may move when it grows.
        rc = pptag_GetArray(pContainer, kPpTagInputBlock, static_cast<uint32_t>(pIn->count) + kSeqBlockUnits, &pIn);
        if (rc_Failed(rc)) return rc;
        // The window need not be aligned for 16-bit units.
        memcpy(pptag_Data<WChar>(pIn) + pIn->count, s->pWindow + copiedBytes, 2ull * units);
        pIn->count = static_cast<uint16_t>(pIn->count + units);
        s->copiedUnits += units;
        return kOk;
    }
    if (s->endSeen == 0 && s->askedMore == 0) {
        // askedMore makes the next call start another direct read, whose size then decides between
        // more text and the end.
        s->askedMore = 1;
        return kSeqNeedMoreInput;
    }
    // The final flag goes out with a successful answer so that the rest of the text can still be
    // processed; the following call ends the request.
    pIn->final = 1;
    return kOk;
}

// Several elements can be taken from one window. It is ended only when the consumed bytes pass the
// threshold or the element ended on a voice switch; otherwise *pRc stays as the caller set it.
void seq_ConsumeElement(Sequencer *s, PpTagContainer *pContainer, uint32_t elementLength,
                        uint32_t markerInputLength, uint32_t endOnVoiceSwitch, ResultCode *pRc) {
    seq_DumpText(s, pContainer, "Element", kPpTagElementText);
    // Both lengths count two-byte units: 10 units of text and 3 of markers add 26 bytes. The total
    // stops at the 32-bit maximum instead of wrapping.
    const uint64_t consumed = s->consumedBytes + 2ull * elementLength + 2ull * markerInputLength;
    s->consumedBytes = consumed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(consumed);
    if (endOnVoiceSwitch == 0 && s->consumedBytes <= s->threshold) return;
    // Never more back than the window holds.
    const uint32_t back = s->consumedBytes < s->windowBytes ? s->consumedBytes : s->windowBytes;
    ResultCode rc = s->pBroker->pfReadDirectEnd(s->hInput.pObj, s->hInput.tag, back);
    if (rc_Ok(rc)) rc = sparser_SetMarkerParams(s->pParser, pContainer);
    // seq_StartDirectRead reads this value back to decide how the escape-sequence part continues
    // in the next window.
    if (rc_Ok(rc)) rc = paramc_SetInt(s->pContext->pParams, "ppresetlen", static_cast<int32_t>(back));
    // The window is dropped even if a step above failed, because the read may no longer be open.
    // The next seq_Process then starts with empty block arrays.
    seq_ClearWindow(s);
    TagArray *pIn = nullptr;
    if (rc_Ok(getArray(pContainer, kPpTagInputBlock, &pIn))) pIn->final = 0;
    *pRc = rc;
}

}  // namespace

// --- Open and close ----------------------------------------------------------

ResultCode seq_ObjOpen(HandlePair hContext, const SynthStreamInterface *pBroker, Sequencer **ppSeq) {
    if (ppSeq == nullptr) return kPpErrInvalidArg;
    *ppSeq = nullptr;
    const ServiceContext *pCtx = nullptr;
    if (pBroker == nullptr || hContext.pObj == nullptr || rc_Failed(ctx_GetFromHandle(hContext, &pCtx)))
        return kPpErrInvalidArg;
    // The zeroed memory lets seq_ObjClose take down an object at any stage of the opening, since
    // parts not yet opened are null.
    auto *s = static_cast<Sequencer *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Sequencer)));
    if (s == nullptr) return kPpErrNoMemory;
    s->hContext = hContext;
    s->pContext = pCtx;
    s->pBroker = pBroker;
    s->byteOrder = kPpDataLittleEndian;
    s->brkd.pHeap = pCtx->pHeap;
    s->threshold = kSeqDefaultThreshold;
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "%s", "set LE Machine");
    // The order matters: the registry and the pattern wrapper come first because the parts are
    // opened with them. Loading everything comes last, when each part has had the chance to
    // register its handlers.
    ResultCode rc = ppdata_ObjOpen(hContext, &s->pRegistry);
    if (rc_Ok(rc)) rc = pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &s->hWrapper);
    if (rc_Ok(rc)) rc = pcrewrap_Init(s->hWrapper, kWrapperBlocks, kWrapperFrames);
    if (rc_Ok(rc)) rc = escseqs_ObjOpen(hContext, s->hWrapper, &s->pEsc, s->pRegistry);
    if (rc_Ok(rc)) {
        // The handler record is local and copied by the registry, but it refers to the brkd
        // member, which lives as long as the sequencer.
        const PpChunkHandler handler = seq_BrkdHandler(&s->brkd);
        rc = ppdata_AddHandlers(s->pRegistry, &handler, 1);
    }
    // The BRKD chunk is loaded on its own because its mode and parser name decide which word unit
    // is opened in the next step. The full load below hands it on once more.
    if (rc_Ok(rc)) rc = seq_LoadBrkdAlone(s);
    if (rc_Ok(rc)) rc = seq_OpenWordUnit(s);
    if (rc_Ok(rc)) rc = sparser_ObjOpen(hContext, s->hWrapper, &s->pParser, s->pRegistry);
    if (rc_Ok(rc)) rc = ppdata_LoadAll(s->pRegistry, s->byteOrder);
    if (rc_Failed(rc)) {
        // The caller's pointer is still null here, so it does not see the object that is freed.
        seq_ObjClose(s);
        return rc;
    }
    *ppSeq = s;
    return kOk;
}

ResultCode seq_ObjClose(Sequencer *s) {
    if (s == nullptr) return kOk;
    // Every step runs, so that nothing leaks behind a failing one; the first
    // failure is the answer.
    ResultCode rc = kOk;
    // The registry goes first because closing it calls the unload functions of the parts, which
    // must still exist. The null pointer then tells seq_CloseWordUnit that there are no handlers
    // left to remove.
    keepFirst(&rc, ppdata_ObjClose(s->pRegistry));
    s->pRegistry = nullptr;
    keepFirst(&rc, seq_CloseWordUnit(s));
    keepFirst(&rc, sparser_ObjClose(s->pParser));
    keepFirst(&rc, escseqs_ObjClose(s->pEsc));
    // The wrapper outlives the word unit, the parser and the escape-sequence part, which were all
    // opened with its handle.
    if (s->hWrapper.pObj != nullptr) {
        keepFirst(&rc, pcrewrap_DeInit(s->hWrapper));
        keepFirst(&rc, pcrewrap_ObjClose(s->hWrapper));
    }
    keepFirst(&rc, stdpp_DeleteParams(s->pContext->pParams));
    heap_Free(s->pContext->pHeap, s);
    return rc;
}

// Only the data and the word unit are renewed, so a changed language or mode takes effect; the
// other parts keep their objects and handlers. On failure the sequencer itself is closed and
// freed, and the caller must not use the pointer again.
ResultCode seq_ObjReopen(HandlePair, Sequencer *s) {
    if (s == nullptr) return kPpErrInvalidArg;
    ResultCode rc = ppdata_UnloadAll(s->pRegistry);
    keepFirst(&rc, seq_CloseWordUnit(s));
    // A failure while closing the old unit also prevents the new one from being opened.
    if (rc_Ok(rc)) rc = seq_LoadBrkdAlone(s);
    if (rc_Ok(rc)) rc = seq_OpenWordUnit(s);
    if (rc_Ok(rc)) rc = ppdata_LoadAll(s->pRegistry, s->byteOrder);
    if (rc_Failed(rc)) seq_ObjClose(s);
    return rc;
}

// --- Per request ---------------------------------------------------------------

ResultCode seq_ProcessStart(Sequencer *s, HandlePair hInput) {
    if (s == nullptr) return kPpErrInvalidArg;
    s->hInput = hInput;
    int32_t eos = 1;
    // Detection is switched off only by a readable value of 0; a missing parameter or any other
    // number leaves it on.
    s->eosDetection = rc_Ok(paramc_GetInt(s->pContext->pParams, "eosdetection", &eos)) && eos == 0 ? 0 : 1;
    // The log level is sampled once per request, so a change during a request does not affect its
    // traces.
    s->dump = log_GetLevel(s->pContext->pLogger) >= kLevelDump ? 1 : 0;
    seq_ClearWindow(s);
    uint32_t size = 0;
    s->threshold = kSeqDefaultThreshold;
    // A size below kSeqMinThreshold is ignored and the default stays in force.
    if (rc_Ok(paramc_GetUInt(s->pContext->pParams, "ppreaddirectsize", &size)) && size >= kSeqMinThreshold)
        s->threshold = size;
    escseqs_ClearBases(s->pEsc);
    return s->pUtoi != nullptr ? utoi_ProcessStart(s->pUtoi) : kOk;
}

ResultCode seq_ProcessEnd(Sequencer *s) {
    if (s == nullptr) return kPpErrInvalidArg;
    return s->pUtoi != nullptr ? utoi_ProcessEnd(s->pUtoi) : kOk;
}

// One call delivers one element. Blocks of input run through the escape-sequence part and the
// sentence parser until an element is complete; it is then cut out, its input is accounted for and
// the word unit adds its markers. Text read beyond the element waits in the block arrays for the
// next call.
ResultCode seq_Process(Sequencer *s, PpTagContainer *pContainer, uint32_t *pImmediate) {
    if (s == nullptr || pContainer == nullptr || pImmediate == nullptr) return kPpErrInvalidArg;
    *pImmediate = 0;
    ResultCode rc = kOk;
    {
        const uint16_t element[] = {kPpTagElementText, kPpTagElementMarkers};
        const uint16_t block[] = {kPpTagInputBlock, kPpTagTextBlock, kPpTagTextMarkers};
        for (uint16_t tag : element) {
            TagArray *p = nullptr;
            if (rc_Failed(rc = getArray(pContainer, tag, &p))) return rc;
            p->count = 0;
            p->final = 0;
        }
        // While a direct read is open the block arrays may hold text that was copied but not yet
        // delivered, so they are emptied only when no window is active.
        if (s->readActive == 0) {
            for (uint16_t tag : block) {
                TagArray *p = nullptr;
                if (rc_Failed(rc = getArray(pContainer, tag, &p))) return rc;
                p->count = 0;
                p->final = 0;
            }
        }
    }
    uint32_t remaining = 0;
    uint32_t ended = 0;
    rc = s->pBroker->pfGetRemaining(s->hInput.pObj, s->hInput.tag, &remaining, &ended);
    if (rc_Failed(rc)) return rc;
    // Both conditions are needed: a stream without remaining bytes may still receive more until it
    // has ended.
    if (ended != 0 && remaining == 0) return kSeqExhausted;

    uint32_t complete = 0;
    // Text left from the previous call may already hold a complete element, in which case no input
    // is read.
    rc = sparser_IsTextElementComplete(s->pParser, pContainer, &complete);
    while (rc_Ok(rc) && complete == 0) {
        rc = seq_GetTextBlock(s, pContainer);
        if (rc_Failed(rc)) return rc;
        seq_DumpText(s, pContainer, "AFTER seq_GetTextBlock", kPpTagInputBlock);
        seq_DumpText(s, pContainer, "BEFORE escseqs_Process TAG_ESCSEQS_OUT_TEXT", kPpTagTextBlock);
        rc = escseqs_Process(s->pEsc, pContainer);
        if (rc == kEscNeedMoreText) {
            rc = kOk;
            // Nothing new can be scanned yet, so the loop fetches another block; complete is still
            // 0.
            continue;
        }
        if (rc_Failed(rc)) return rc;
        seq_DumpText(s, pContainer, "AFTER esc loop", kPpTagTextBlock);
        seq_DumpMarkers(s, pContainer, "AFTER esc loop", kPpTagTextMarkers, false);
        // Without end-of-sentence detection the scan is left out, and the completeness check alone
        // decides where the element ends.
        if (s->eosDetection != 0) rc = sparser_ScanTextElement(s->pParser, pContainer);
        if (rc_Ok(rc)) rc = sparser_IsTextElementComplete(s->pParser, pContainer, &complete);
    }
    if (rc_Failed(rc)) return rc;

    seq_DumpMarkers(s, pContainer, "BEFORE sparser_GetTextElement", kPpTagTextMarkers, false);
    uint32_t elementLength = 0;
    uint32_t markerInputLength = 0;
    uint32_t endOnVoiceSwitch = 0;
    rc = sparser_GetTextElement(s->pParser, pContainer, &elementLength, &markerInputLength, &endOnVoiceSwitch,
                                pImmediate);
    if (rc_Failed(rc)) return rc;
    // The input is accounted for before the word unit runs, so an immediate voice switch below has
    // its bytes counted as well. rc changes only if this ends the direct read.
    seq_ConsumeElement(s, pContainer, elementLength, markerInputLength, endOnVoiceSwitch, &rc);
    if (rc_Failed(rc)) return rc;
    if (*pImmediate != 0) {
        log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] bImmediateVoiceSwitch - immediate return");
        // The element is returned without word markers; the caller learns of it through
        // *pImmediate.
        return kOk;
    }
    if (endOnVoiceSwitch != 0)
        log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] bEndOnVoiceSwitch - continue processing");
    if (s->mixed != 0) {
        TagArray *pPool = nullptr;
        rc = getArray(pContainer, kPpTagStringPool, &pPool);
        if (rc_Failed(rc)) return rc;
        // The pool's fill level is noted as it stands before utoi_Process runs.
        s->poolLength = pPool->count;
        rc = seq_loc_AlignMarkers(pContainer, kPpTagTextMarkers);
        if (rc_Ok(rc)) {
            seq_DumpMarkers(s, pContainer, "AFTER seq_loc_AlignMarkers", kPpTagTextMarkers, false);
            rc = utoi_Process(s->pUtoi, pContainer);
        }
    } else {
        rc = plainword_Process(s->pPlainWord, pContainer);
    }
    if (rc_Failed(rc)) return rc;
    TagArray *pList = nullptr;
    // The list is fetched again because the word unit may have enlarged and moved it.
    rc = getArray(pContainer, kPpTagElementMarkers, &pList);
    if (rc_Failed(rc)) return rc;
    seq_DropExtraSyncMarkers(pList);
    seq_DumpMarkers(s, pContainer, "AFTER seq_DropExtraSyncMarkers", kPpTagElementMarkers, false);
    return kOk;
}

ResultCode seq_loc_AlignMarkers(PpTagContainer *pContainer, uint16_t tag) {
    TagArray *pList = nullptr;
    const ResultCode rc = getArray(pContainer, tag, &pList);
    if (rc_Failed(rc)) return rc;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    // The count is tested first, so an empty list is refused before its first element is read. The
    // sort leaves that first element where it is, and it has to be the sync marker.
    if (pList->count == 0 || m[0].type != MARKER_SYNC) return kPpErrFailure;
    ppmarker_SortAfterFirst(m, pList->count);
    return kOk;
}

// The list is compacted in place and keeps its order; the first marker stays whatever its type.
// SYNC, WORD, SYNC, WORD becomes SYNC, WORD, WORD with a count of 3.
void seq_DropExtraSyncMarkers(TagArray *pList) {
    if (pList == nullptr || pList->count < 2) return;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    uint16_t kept = 1;
    for (uint16_t i = 1; i < pList->count; ++i) {
        if (m[i].type == MARKER_SYNC) continue;
        if (kept != i) m[kept] = m[i];
        ++kept;
    }
    pList->count = kept;
}

void seq_DumpMarkers(const Sequencer *s, PpTagContainer *pContainer, const char *pLabel, uint16_t tag,
                     bool pointers) {
    if (s->dump == 0) return;
    TagArray *pView = nullptr;
    if (rc_Failed(pptag_GetArray(pContainer, tag, 1, &pView))) return;
    log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] %s tag=%u count=%u", pLabel, tag, pView->count);
    for (uint32_t i = 0; i < pView->count; ++i) {
        const PpMarker &m = pptag_Data<const PpMarker>(pView)[i];
        char text[64] = "";
        // A string is followed only when the caller states that the values are pointers, which
        // seq_WritePlain does after ppmarker_PoolToPointers. With the flag false the value is left
        // unread here.
        if (pointers && ppmarker_IsStringType(m.type) && m.value.pString != nullptr) {
            uint32_t k = 0;
            // At most 63 characters are shown, one low byte per unit, which leaves room for the
            // terminator.
            for (; k + 1 < sizeof(text) && m.value.pString[k] != 0; ++k)
                text[k] = static_cast<char>(m.value.pString[k] & 0xFF);
            text[k] = '\0';
        }
        // A region marker shows its region type.
        const char *pName = ppmarker_TypeName(m.type);
        if (m.type == MARKER_SET_TYPE_OF_INPUT)
            pName = m.value.number == kUtoiPhonemeMarker ? "UTOI_PHONEME_MARKER" : utoi_RegionName(m.value.number);
        log_Diagnostic(logger(s), kTag, kLevelDump, 0, "[SEQ] Markers [type=%5u %s]  Ref (%u,%u) Cur(%u,%u) %s",
                       m.type, pName, m.refPos, m.refLen, m.curPos, m.curLen, text);
    }
}

// --- Writing -----------------------------------------------------------------

namespace {

// Text goes out first, then the markers, moved to stream positions and with their strings turned
// into pointers.
ResultCode seq_WritePlain(Sequencer *s, PpTagContainer *pContainer, HandlePair hText, HandlePair hMarkers) {
    const SynthStreamInterface *b = s->pBroker;
    uint32_t position = 0;
    // The position is taken before the text is written, since the markers must refer to where this
    // element's text begins in the stream.
    ResultCode rc = b->pfGetPosition(hText.pObj, hText.tag, &position);
    if (rc_Failed(rc)) return rc;
    TagArray *pText = nullptr;
    TagArray *pList = nullptr;
    TagArray *pPool = nullptr;
    if (rc_Failed(rc = getArray(pContainer, kPpTagElementText, &pText)) ||
        rc_Failed(rc = getArray(pContainer, kPpTagElementMarkers, &pList)) ||
        rc_Failed(rc = getArray(pContainer, kPpTagStringPool, &pPool)))
        return rc;
    // An element without text skips this write but still sends its markers.
    if (pText->count != 0) {
        rc = b->pfWrite(hText.pObj, hText.tag, pText->pData, 2u * pText->count);
        if (rc_Failed(rc)) return rc;
    }
    pText->count = 0;
    if (pList->count == 0 || pptag_Data<const PpMarker>(pList)[0].type != MARKER_SYNC) return kPpErrFailure;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    // Every curPos moves by the same amount, so that m0 stands at the stream
    // position; in 32-bit arithmetic, as the positions are.
    const uint32_t shift = m[0].curPos - position;
    for (uint16_t i = 0; i < pList->count; ++i) m[i].curPos -= shift;
    // The markers are written as raw records, so the pointers have to be in place before the write
    // below.
    rc = ppmarker_PoolToPointers(m, pList->count, pPool);
    if (rc_Failed(rc)) return rc;
    seq_DumpMarkers(s, pContainer, "seq_WritePlain", kPpTagElementMarkers, true);
    return b->pfWrite(hMarkers.pObj, hMarkers.tag, m, static_cast<uint32_t>(pList->count * sizeof(PpMarker)));
}

}  // namespace

ResultCode seq_WriteTextAndMarkers(const ServiceContext *, Sequencer *s, PpTagContainer *pContainer,
                                   HandlePair hText, HandlePair hMarkers) {
    if (s == nullptr || pContainer == nullptr) return kPpErrInvalidArg;
    // The mode was fixed when the word unit was opened, so the writer matches the unit that made
    // the markers.
    if (s->mixed != 0) return seq_WriteMixed(s, pContainer, hText, hMarkers);
    return seq_WritePlain(s, pContainer, hText, hMarkers);
}

ResultCode seq_GetMode(const Sequencer *s, uint32_t *pMixed) {
    if (s == nullptr || pMixed == nullptr) return kPpErrInvalidArg;
    *pMixed = s->mixed;
    return kOk;
}

namespace {

// "FE_UDWL"'s stage table, when the mixed-script mode holds it.
const StageInterface *seq_UdwlStage(const Sequencer *s) {
    // A null answer covers both the plain mode and a mixed mode whose shared object was not
    // registered; the resource functions below treat the two alike.
    if (s->mixed == 0 || s->udwl.pInterface == nullptr) return nullptr;
    return &fe_udwl_AsInterface(s->udwl.pInterface)->stage;
}

}  // namespace

ResultCode seq_GetMimeTypes(Sequencer *s, const char *const **ppTypes) {
    if (s == nullptr || ppTypes == nullptr) return kPpErrInvalidArg;
    *ppTypes = nullptr;  // the plain mode takes no resources
    const StageInterface *pStage = seq_UdwlStage(s);
    // Having no stage is no failure here: the caller gets success with a null list.
    if (pStage == nullptr || pStage->pfGetMimeTypes == nullptr) return kOk;
    return pStage->pfGetMimeTypes(s->udwl.hObject.pObj, s->udwl.hObject.tag, ppTypes);
}

ResultCode seq_ResourceLoad(Sequencer *s, const char *pContentType, const char *pUri, const void *pData,
                            uint32_t size, HandlePair *phResource) {
    if (s == nullptr) return kPpErrInvalidArg;
    const StageInterface *pStage = seq_UdwlStage(s);
    // Unlike the query for types, a load without a stage to take it is refused.
    if (pStage == nullptr || pStage->pfResourceLoad == nullptr) return kSeqNotSupported;
    return pStage->pfResourceLoad(s->udwl.hObject.pObj, s->udwl.hObject.tag, pContentType, pUri, pData, size,
                                  nullptr, 0, phResource);
}

ResultCode seq_ResourceUnload(Sequencer *s, HandlePair hResource) {
    if (s == nullptr) return kPpErrInvalidArg;
    const StageInterface *pStage = seq_UdwlStage(s);
    // Without a stage seq_ResourceLoad accepts nothing, so a handle passed in here cannot belong
    // to a loaded resource.
    if (pStage == nullptr || pStage->pfResourceUnload == nullptr)
        return rc_Make(Module::PpText, kCondInvalidHandle);
    return pStage->pfResourceUnload(s->udwl.hObject.pObj, s->udwl.hObject.tag, hResource.pObj, hResource.tag);
}

}  // namespace nlex
