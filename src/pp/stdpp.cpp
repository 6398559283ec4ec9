// The "pp/text" stage: its object, its streams and the ProcessResult of
// each Process call; the work is the sequencer's.
#include "pp/stdpp.h"

#include "engine/engine.h"
#include "engine/synthstream.h"
#include "pp/seq.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

constexpr char kTag[] = "STDPP";
constexpr uint32_t kMsgInputOpen = 1900;
constexpr uint32_t kMsgOutputOpen = 1901;
constexpr uint32_t kMsgMarkerOpen = 1902;
constexpr uint32_t kMsgInputType = 1903;
constexpr uint32_t kMsgInvalidArg = 1924;
constexpr char kTypeUtf16[] = "text/plain;charset=utf-16";
constexpr char kTypeDepes[] = "text/plain;charset=depes";

constexpr ResultCode kStdPpInvalidArg = rc_Make(Module::PpText, kCondInvalidArg);
constexpr ResultCode kStdPpInvalidHandle = rc_Make(Module::PpText, kCondInvalidHandle);
constexpr ResultCode kStdPpNoMemory = rc_Make(Module::PpText, kCondOutOfMemory);
constexpr ResultCode kStdPpNotStarted = rc_Make(Module::PpText, kCondBusy);
// Pins the two full code values, so a change to the rc_Make layout, the module number or either
// condition number breaks the build instead of silently altering what callers receive.
static_assert(kStdPpNotStarted == 0x81102011u && kSeqExhausted == 0x81102017u);

// The arrays: tag, element size, growth step.
struct TagRow {
    uint16_t tag;
    uint16_t size;
    uint16_t step;
};
// The table drives two places: stdpp_ObjOpen registers one array per row, and stdpp_ProcessStart
// empties each of them again. An array the stage needs must have its row here, or it is neither
// created nor reset between requests.
constexpr TagRow kTags[] = {
    {kPpTagInputBlock, 2, 64},
    {kPpTagTextBlock, 2, 64},
    {kPpTagTextMarkers, sizeof(PpMarker), 8},
    {kPpTagStringPool, 2, 16},
    {kPpTagElementText, 2, 64},
    {kPpTagElementMarkers, sizeof(PpMarker), 8},
    {kPpTagNormBytes, 1, 64},
};

// The names stdpp_DeleteParams removes. The first five are the ones the sentence parser publishes:
// its four settings and the voice of a switch.
constexpr const char *kPpParams[] = {
    "ppmarkersettypeofinput", "ppmarkersetspellpause", "ppmarkersetlang",  "ppmarkersettn",
    "pipelineswitchvoice",    "ppreaddirectsize",      "ppresetlen",
};

// State of one stage. stdpp_ObjOpen allocates it zeroed, so a null pointer or an empty handle
// means "not held", and the clean-up code relies on that.
struct StdPp {
    HandlePair hContext;
    const ServiceContext *pContext;
    const SynthStreamInterface *pBroker;  // "SYNTHSTREAM", held from open to close
    // A null pObj here means that no request is running; stdpp_Process refuses to work then.
    HandlePair hInput;
    HandlePair hText;
    HandlePair hMarkers;
    PpTagContainer *pTags;
    // Null after a failed reopen; resolveWithSeq turns that into an error for the calls that need
    // a sequencer.
    Sequencer *pSeq;
};

// The handle's tag first, then the object and its sequencer.
ResultCode resolve(void *pObject, uint32_t tag, StdPp **ppObj) {
    // The tag is compared before the pointer is used as a StdPp, so a handle of another kind is
    // refused without being read.
    if (tag != kTagStdPp) return kStdPpInvalidHandle;
    if (pObject == nullptr) return kStdPpInvalidArg;
    *ppObj = static_cast<StdPp *>(pObject);
    return kOk;
}

// For the calls that use the sequencer. stdpp_ObjClose goes through plain resolve instead, so that
// a stage whose reopen failed can still be closed and freed.
ResultCode resolveWithSeq(void *pObject, uint32_t tag, StdPp **ppObj) {
    ResultCode rc = resolve(pObject, tag, ppObj);
    if (rc_Ok(rc) && (*ppObj)->pSeq == nullptr) rc = kStdPpInvalidArg;
    return rc;
}

// The handle is emptied even when the close fails, which makes a second call on it a successful
// no-op. The overlapping closes in Process, ProcessEnd, ProcessStart and ObjClose therefore never
// close one stream twice.
ResultCode closeStream(const StdPp *p, HandlePair *phStream) {
    if (phStream->pObj == nullptr) return kOk;
    const ResultCode rc = p->pBroker->pfStreamClose(phStream->pObj, phStream->tag);
    *phStream = HandlePair{};
    return rc;
}

// The text stream is closed only if the marker stream closed without failure; otherwise it stays
// open until closeAllStreams reaches it. The input stream is left alone here and stays open until
// the request ends.
ResultCode stdpp_CloseOutputStreams(StdPp *p) {
    ResultCode rc = closeStream(p, &p->hMarkers);
    if (rc_Ok(rc)) rc = closeStream(p, &p->hText);
    return rc;
}

// Closes all three streams, each whatever the others answer; the first
// failure is returned.
ResultCode closeAllStreams(StdPp *p) {
    ResultCode rc = closeStream(p, &p->hMarkers);
    const ResultCode rcText = closeStream(p, &p->hText);
    if (rc_Ok(rc)) rc = rcText;
    const ResultCode rcInput = closeStream(p, &p->hInput);
    if (rc_Ok(rc)) rc = rcInput;
    return rc;
}

// Everything the object holds, whatever a step answers.
void stdpp_Free(StdPp *p) {
    // A failed open also comes here, with pTags or pSeq still null if their step was not reached.
    pptag_ObjClose(p->pTags);
    seq_ObjClose(p->pSeq);
    // Released only if the look-up succeeded, and after the sequencer, which was opened with this
    // same interface pointer.
    if (p->pBroker != nullptr) objc_ReleaseObject(p->pContext->pObjects, kObjSynthStream);
    heap_Free(p->pContext->pHeap, p);
}

ResultCode stdpp_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kStdPpInvalidArg;
    *phObject = HandlePair{};
    const ServiceContext *pCtx = nullptr;
    // The context has to resolve first because the object itself is allocated from its heap.
    if (pContext == nullptr || rc_Failed(ctx_GetFromHandle(pContext, contextTag, &pCtx))) return kStdPpInvalidArg;
    auto *p = static_cast<StdPp *>(heap_Calloc(pCtx->pHeap, 1, sizeof(StdPp)));
    if (p == nullptr) return kStdPpNoMemory;
    p->hContext = HandlePair{pContext, contextTag};
    p->pContext = pCtx;
    ObjcRecord *pRecord = nullptr;
    ResultCode rc = objc_GetObject(pCtx->pObjects, kObjSynthStream, &pRecord);
    if (rc_Ok(rc)) {
        // Stored before the sequencer is opened, so that stdpp_Free gives the broker back if that
        // or a later step fails.
        p->pBroker = synthstream_AsInterface(pRecord->pInterface);
        rc = seq_ObjOpen(p->hContext, p->pBroker, &p->pSeq);
    }
    if (rc_Ok(rc)) rc = pptag_ObjOpen(p->hContext, &p->pTags);
    // An earlier failure leaves the loop at its first row, so rc keeps the first error and no tag
    // is added to a container that was not opened.
    for (const TagRow &row : kTags) {
        if (rc_Failed(rc)) break;
        rc = pptag_AddTag(p->pTags, row.tag, row.size, row.step);
    }
    if (rc_Failed(rc)) {
        stdpp_Free(p);
        return rc;
    }
    *phObject = HandlePair{p, kTagStdPp};
    return kOk;
}

ResultCode stdpp_ObjClose(void *pObject, uint32_t tag) {
    StdPp *p = nullptr;
    const ResultCode rc = resolve(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    // Must come before stdpp_Free, since closing a stream goes through the broker that stdpp_Free
    // releases. The results are dropped: the object is gone afterwards whatever they were.
    closeAllStreams(p);
    stdpp_Free(p);
    return kOk;
}

ResultCode stdpp_ObjReopen(void *pObject, uint32_t tag) {
    StdPp *p = nullptr;
    const ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    // A failed reopen has closed the sequencer: the stage keeps none, and
    // its later calls fail with 0x81102007.
    const ResultCode rcReopen = seq_ObjReopen(p->hContext, p->pSeq);
    if (rc_Failed(rcReopen)) p->pSeq = nullptr;
    return rcReopen;
}

ResultCode stdpp_GetMimeTypes(void *pObject, uint32_t tag, const char *const **ppTypes) {
    StdPp *p = nullptr;
    const ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    if (ppTypes == nullptr) return kStdPpInvalidArg;
    return seq_GetMimeTypes(p->pSeq, ppTypes);
}

ResultCode stdpp_ResourceLoad(void *pObject, uint32_t tag, const char *pContentType, const char *pUri,
                              const void *pData, uint32_t size, void *, uint32_t, HandlePair *phResource) {
    StdPp *p = nullptr;
    const ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    // A resource comes by URI, by data, or by both. A URI with null data and size 0 passes; null
    // data with size 10 is refused even with a URI, and data with size 0 is refused without one.
    const bool given = pUri != nullptr || (pData != nullptr && size != 0);
    if (pContentType == nullptr || phResource == nullptr || !given || (pData == nullptr && size != 0)) {
        log_Error(p->pContext->pLogger, kTag, kMsgInvalidArg, nullptr);
        return kStdPpInvalidArg;
    }
    return seq_ResourceLoad(p->pSeq, pContentType, pUri, pData, size, phResource);
}

ResultCode stdpp_ResourceUnload(void *pObject, uint32_t tag, void *pResource, uint32_t resourceTag) {
    StdPp *p = nullptr;
    const ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    return seq_ResourceUnload(p->pSeq, HandlePair{pResource, resourceTag});
}

// Picks the message for an input stream that would not open: 1903 with the type when
// "inputmimetype" holds a non-empty string, otherwise the plain 1900.
void reportInputOpen(const StdPp *p) {
    const char *pType = nullptr;
    if (rc_Ok(paramc_GetString(p->pContext->pParams, "inputmimetype", &pType)) && pType != nullptr &&
        pType[0] != '\0') {
        log_Error(p->pContext->pLogger, kTag, kMsgInputType, "%s%s", "mimeContentType", pType);
    } else {
        log_Error(p->pContext->pLogger, kTag, kMsgInputOpen, nullptr);
    }
    // The string is handed back on both paths, including when it was empty.
    if (pType != nullptr) paramc_ReleaseValue(p->pContext->pParams, pType);
}

// Stops at the first stream that fails and leaves those already open in the object;
// stdpp_ProcessStart closes them.
ResultCode openStreams(StdPp *p, void *pStreams, uint32_t streamsTag) {
    const SynthStreamInterface *b = p->pBroker;
    ResultCode rc =
        b->pfStreamOpen(pStreams, streamsTag, kStdPpWriterId, kTypeUtf16, nullptr, kStreamRead, &p->hInput);
    if (rc_Failed(rc)) {
        reportInputOpen(p);
        return rc;
    }
    // The mixed-script mode writes depes text.
    uint32_t mixed = 0;
    // The result is not looked at: mixed starts at 0, so UTF-16 output is used unless the call
    // sets it.
    seq_GetMode(p->pSeq, &mixed);
    const char *pOutType = mixed != 0 ? kTypeDepes : kTypeUtf16;
    rc = b->pfStreamOpen(pStreams, streamsTag, kStdPpWriterId, pOutType, nullptr, kStreamWrite, &p->hText);
    if (rc_Failed(rc)) {
        log_Error(p->pContext->pLogger, kTag, kMsgOutputOpen, "%s%s", "mimeType", pOutType);
        return rc;
    }
    rc = b->pfStreamOpen(pStreams, streamsTag, kStdPpWriterId, kStreamTypeMarkers, b->pfGetMarkerDesc(),
                         kStreamWrite, &p->hMarkers);
    if (rc_Failed(rc)) log_Error(p->pContext->pLogger, kTag, kMsgMarkerOpen, nullptr);
    return rc;
}

ResultCode stdpp_ProcessStart(void *pObject, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    StdPp *p = nullptr;
    ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    closeAllStreams(p);  // what an earlier request left open
    rc = openStreams(p, pStreams, streamsTag);
    for (const TagRow &row : kTags) {
        if (rc_Failed(rc)) break;
        TagArray *pView = nullptr;
        rc = pptag_GetArray(p->pTags, row.tag, 1, &pView);
        if (rc_Ok(rc)) {
            // Both fields must go: leftover units would join the new request's text, and a
            // leftover final flag would make the sentence parser treat the first text as the last.
            pView->count = 0;
            pView->final = 0;
        }
    }
    if (rc_Ok(rc)) rc = seq_ProcessStart(p->pSeq, p->hInput);
    // A stage whose start failed gets no ProcessEnd, and the stream set
    // goes before the stages at the engine's close: no handle may outlive
    // the request.
    if (rc_Failed(rc)) closeAllStreams(p);
    return rc;
}

// Runs the sequencer once and translates its answer into a ProcessResult. Text and markers are
// written only when it succeeded without reporting an immediate switch.
ResultCode stdpp_Process(void *pObject, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    StdPp *p = nullptr;
    ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    if (pResult == nullptr) return kStdPpInvalidArg;
    if (p->hInput.pObj == nullptr) return kStdPpNotStarted;
    Logger *pLogger = p->pContext->pLogger;
    log_Diagnostic(pLogger, kTag, 4, 0, "Entering stdpp_Process");
    *pResult = RESULTS_PARTIAL;
    uint32_t immediate = 0;
    rc = seq_Process(p->pSeq, p->pTags, &immediate);
    // This code and kSeqNeedMoreInput are outcomes rather than errors, so both are compared before
    // the general failure test.
    if (rc == kSeqExhausted) {
        *pResult = RESULTS_FULL;
        return stdpp_CloseOutputStreams(p);
    }
    if (rc == kSeqNeedMoreInput) {
        *pResult = RESULTS_NONE_NEED_MORE_INPUT;
        return kOk;
    }
    if (rc_Failed(rc)) {
        // The close result is dropped so that the caller gets the sequencer's own failure.
        stdpp_CloseOutputStreams(p);
        *pResult = RESULTS_FULL;
        return rc;
    }
    if (immediate != 0) {
        *pResult = RESULTS_PIPELINE_RESET;
        return kOk;
    }
    rc = seq_WriteTextAndMarkers(p->pContext, p->pSeq, p->pTags, p->hText, p->hMarkers);
    if (rc_Failed(rc)) return rc;
    TagArray *pList = nullptr;
    rc = pptag_GetArray(p->pTags, kPpTagElementMarkers, 1, &pList);
    if (rc_Ok(rc)) pList->count = 0;
    TagArray *pText = nullptr;
    if (rc_Ok(rc)) rc = pptag_GetArray(p->pTags, kPpTagElementText, 1, &pText);
    // An element text array that cannot be had is a failure, not the end.
    if (rc_Failed(rc)) return rc;
    // sparser_GetTextElement sets this flag only when the element used up a final text block,
    // units and markers alike. With 12 units left, an element of 7 leaves 5 and is not final; one
    // of 12 can be.
    if (pText->final != 0) {
        *pResult = RESULTS_FULL;
        rc = stdpp_CloseOutputStreams(p);
    }
    log_Diagnostic(pLogger, kTag, 4, 0, "Leaving stdpp_Process");
    return rc;
}

ResultCode stdpp_ProcessEnd(void *pObject, uint32_t tag) {
    StdPp *p = nullptr;
    ResultCode rc = resolveWithSeq(pObject, tag, &p);
    if (rc_Failed(rc)) return rc;
    // Every stream is closed even after a failure, for the same reason.
    rc = seq_ProcessEnd(p->pSeq);
    const ResultCode rcClose = closeAllStreams(p);
    // A failure of the sequencer takes precedence over one from closing the streams.
    return rc_Ok(rc) ? rcClose : rc;
}

// Filled by position, so the order of entries has to follow StageInterface, empty slots included.
constexpr StageInterface kStdPpInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, stdpp_ObjOpen, stdpp_ObjClose, stdpp_ObjReopen},
    stdpp_GetMimeTypes,
    stdpp_ResourceLoad,
    stdpp_ResourceUnload,
    nullptr,
    nullptr,
    stdpp_ProcessStart,
    stdpp_Process,
    stdpp_ProcessEnd,
};

}  // namespace

ResultCode stdpp_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kStdPpInterface.common, Module::PpText, ppIface);
}

ResultCode stdpp_DeleteParams(ParamContainer *pParams) {
    if (pParams == nullptr) return kOk;
    for (const char *pName : kPpParams) {
        const ResultCode rc = paramc_DeleteParam(pParams, pName);
        // A parameter that was not set counts as deleted; another failure stops the loop and
        // leaves the later names in place.
        if (rc_Failed(rc) && rc_Condition(rc) != kCondNotFound) return rc;
    }
    return kOk;
}

}  // namespace nlex
