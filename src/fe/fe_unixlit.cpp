// The stage "fe/fe_unixlit": its frame row, its streams, and the Process
// call that takes one text element through the literal reading
// (unixlit_convert.cpp) and writes the depes text and the markers.
#include "fe/fe_unixlit.h"

#include <cstring>

#include "engine/synthstream.h"
#include "fe/depes_codes.h"
#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/unixlit_convert.h"
#include "lexicon/fe_dctlkp.h"
#include "pp/marker.h"
#include "runtime/heap.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// Each Process call looks at how much input is waiting: without text it forwards the markers,
// otherwise it converts all readable text and markers as one element. ProcessStart must run first,
// because it opens the four streams and zeroes the two depes cells; with an input stream closed,
// Process succeeds and does nothing. Between calls the state lives in the stream pairs, where a
// null object means closed, and in depes cell 0, to which each converted element adds its
// difference. The working data of an element belongs to one call and is freed before that call
// returns.
constexpr char kTag[] = "FE_UNIXLIT";

// Slots of the shared objects, in the frame's fetch order.
enum : size_t { kSlotStreams = 0, kSlotDepes = 1, kSlotDctLkp = 2 };
// The order matters: the two outputs stand together at the end, so closeStreams can close just
// them as the range from kTextOut to kStreamCount.
enum : size_t { kTextIn, kMarkersIn, kTextOut, kMarkersOut, kStreamCount };

// The head must stay the first member, because checked and configure cast between a pointer to the
// head and a pointer to the whole stage.
struct UnixLitStage {
    FeObjectHead head;
    HandlePair streams[kStreamCount];
    uint32_t latin;  // "uselatin" holds exactly one value beginning with '1'
};

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::UnixLit); }

static_assert(kRcUnixLitInvalidArg == rc_Make(Module::UnixLit, kCondInvalidArg));
static_assert(kRcUnixLitNoMemory == rc_Make(Module::UnixLit, kCondOutOfMemory));
static_assert(kRcUnixLitInvalidHandle == rc_Make(Module::UnixLit, kCondInvalidHandle));

// A null return means the handle was refused and *pRc holds the code the caller must return.
UnixLitStage *checked(void *pObj, uint32_t tag, ResultCode *pRc) {
    return reinterpret_cast<UnixLitStage *>(fe_CheckHandle(info(), pObj, tag, pRc));
}

const SynthStreamInterface *brokerOf(const UnixLitStage *s) {
    return synthstream_AsInterface(s->head.shared[kSlotStreams].pIface);
}

Logger *loggerOf(const UnixLitStage *s) { return s->head.pContext->pLogger; }

ResultCode noMemory(const UnixLitStage *s) {
    log_Error(loggerOf(s), kTag, kMsgUnixLitNoMemory, nullptr);
    return kRcUnixLitNoMemory;
}

ResultCode configure(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<UnixLitStage *>(pHead);
    const FeSharedObject &lkp = s->head.shared[kSlotDctLkp];
    char **ppValues = nullptr;
    // Asking for all values, not just one, is what lets the count test below turn down a setting
    // with several values.
    uint16_t count = kDctLkpAllValues;
    uint8_t separator = 0;
    const ResultCode rc = fe_dctlkp_AsInterface(lkp.pIface)->pfLookup(lkp.hObject.pObj, lkp.hObject.tag, "fecfg",
                                                                      "uselatin", &ppValues, &count, &separator);
    if (rc_Failed(rc)) return rc;
    // Only the first character is looked at, so "1" and "10" both switch it on, while two values
    // of "1" leave it off. A failed lookup is an error, not an "off".
    s->latin = (count == 1 && ppValues != nullptr && ppValues[0] != nullptr && ppValues[0][0] == '1') ? 1 : 0;
    return kOk;
}

constexpr FeModuleSteps kSteps = {configure, nullptr, nullptr};

ResultCode unixlit_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(info(), kSteps, sizeof(UnixLitStage), pContext, contextTag, phObject);
}

ResultCode unixlit_ObjClose(void *pObj, uint32_t tag) { return fe_ObjClose(info(), kSteps, pObj, tag); }

ResultCode unixlit_ObjReopen(void *pObj, uint32_t tag) { return fe_ObjReopen(info(), kSteps, pObj, tag); }

// Closes the open streams (pairs reset); the result of the last close, 0
// when none was open.
ResultCode closeStreams(UnixLitStage *s, size_t first, size_t end) {
    ResultCode rc = kOk;
    for (size_t i = first; i < end; ++i) {
        if (s->streams[i].pObj == nullptr) continue;
        rc = brokerOf(s)->pfStreamClose(s->streams[i].pObj, s->streams[i].tag);
        // The pair is reset even when the close failed, so a later call does not close the same
        // stream twice.
        s->streams[i] = HandlePair{};
    }
    return rc;
}

ResultCode unixlit_ProcessStart(void *pObj, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    ResultCode rc = kOk;
    UnixLitStage *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    closeStreams(s, 0, kStreamCount);  // what a failed request may have left open
    const SynthStreamInterface *b = brokerOf(s);
    struct Open {
        const char *pType;
        const StreamElementDesc *pDesc;
        uint32_t mode;
    };
    // Rows follow the stream enum, since one index picks both the row and the slot in s->streams
    // that receives the handle.
    const Open opens[kStreamCount] = {
        {kUnixLitTextIn, nullptr, kStreamRead},
        {kStreamTypeMarkers, nullptr, kStreamRead},
        {kDepesContentType, nullptr, kStreamWrite},
        {kStreamTypeMarkers, b->pfGetMarkerDesc(), kStreamWrite},
    };
    for (size_t i = 0; i < kStreamCount && rc_Ok(rc); ++i)
        rc = b->pfStreamOpen(pStreams, streamsTag, kUnixLitWriterId, opens[i].pType, opens[i].pDesc, opens[i].mode,
                             &s->streams[i]);
    const FeSharedObject &depes = s->head.shared[kSlotDepes];
    const DepesInterface *pDepes = fe_depes_AsInterface(depes.pIface);
    if (rc_Ok(rc)) rc = pDepes->pfSetValue(depes.hObject.pObj, depes.hObject.tag, 0, kDepesCellA);
    if (rc_Ok(rc)) rc = pDepes->pfSetValue(depes.hObject.pObj, depes.hObject.tag, 0, 0);
    // Covers a failed open as well as a failed cell write: streams already open are closed, the
    // rest are skipped as null, and rc keeps the first failure because the close result is
    // dropped.
    if (rc_Failed(rc)) closeStreams(s, 0, kStreamCount);
    return rc;
}

ResultCode unixlit_ProcessEnd(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    UnixLitStage *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    // The outputs may already have been closed by passMarkers at the end of the input; their null
    // pairs are then skipped.
    return closeStreams(s, 0, kStreamCount);
}

// --- Traces ------------------------------------------------------------------

void traceMarker(Logger *pLogger, const PpMarker &m) {
    if (m.type == MARKER_SYNC) {
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "Marker [type=SYNC] Ref (%u,%u) Cur(%u,%u)", m.refPos,
                       m.refLen, m.curPos, m.curLen);
    } else if (m.type == MARKER_SET_LANG) {
        char name[64] = {};
        // Stops at 63 characters so the last byte of the zero-filled buffer stays the terminator.
        // Each wide character is cut to its low byte, which affects the trace only.
        for (size_t i = 0; i + 1 < sizeof(name) && m.value.pString != nullptr && m.value.pString[i] != 0; ++i)
            name[i] = static_cast<char>(m.value.pString[i] & 0xFF);
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "Marker [type=SET_LANG(%s)] Ref (%u,%u) Cur(%u,%u)", name,
                       m.refPos, m.refLen, m.curPos, m.curLen);
    } else {
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "Marker [type=%5u] Ref (%u,%u) Cur(%u,%u)", m.type,
                       m.refPos, m.refLen, m.curPos, m.curLen);
    }
}

void traceMarkers(Logger *pLogger, const char *pTitle, const PpMarker *pMarkers, uint32_t count) {
    if (log_GetLevel(pLogger) < kLogLevelDetail) return;
    log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, " ");
    log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "%s", pTitle);
    for (uint32_t i = 0; i < count; ++i) traceMarker(pLogger, pMarkers[i]);
}

// --- Process -------------------------------------------------------------------

// No text: the markers that came pass on unchanged; at the end of the
// marker stream both outputs close.
ResultCode passMarkers(UnixLitStage *s, uint32_t ended, ProcessResult *pResult) {
    const SynthStreamInterface *b = brokerOf(s);
    HandlePair &in = s->streams[kMarkersIn];
    const void *pData = nullptr;
    uint32_t bytes = 0;
    ResultCode rc = b->pfReadDirectStart(in.pObj, in.tag, &pData, &bytes);
    if (rc_Failed(rc)) return rc;
    // Rounds down to whole markers: with 32-byte markers, 70 waiting bytes give 64, and the other
    // 6 stay in the stream for a later call.
    const uint32_t whole = bytes / sizeof(PpMarker) * static_cast<uint32_t>(sizeof(PpMarker));
    if (whole != 0) {
        const HandlePair &out = s->streams[kMarkersOut];
        // Once the output is closed, markers that still arrive are consumed without being written.
        if (out.pObj != nullptr) rc = b->pfWrite(out.pObj, out.tag, pData, whole);
        if (rc_Ok(rc)) rc = b->pfReadDirectEnd(in.pObj, in.tag, whole);
        if (rc_Failed(rc)) return rc;
    }
    // The input streams stay open until ProcessEnd, so further calls still come through here.
    if (ended != 0) return closeStreams(s, kTextOut, kStreamCount);
    // More input is asked for only when not even one whole marker was there; otherwise the
    // RESULTS_FULL set by unixlit_Process stands.
    if (whole == 0) *pResult = RESULTS_NONE_NEED_MORE_INPUT;
    return kOk;
}

// The element's markers copied out of the stream (MARKER_WORD with curLen
// 0) and the owned-values array.
ResultCode copyMarkers(UnixLitStage *s, const uint8_t *pData, uint32_t count, UnixLitWork *w) {
    Heap *pHeap = s->head.pContext->pHeap;
    // A marker array of up to 4 GiB / 32: the sizes fit a size_t here.
    const size_t n = count == 0 ? 1 : count;
    w->pMarkers = static_cast<PpMarker *>(heap_Calloc(pHeap, n, sizeof(PpMarker)));
    if (w->pMarkers == nullptr) return noMemory(s);
    for (uint32_t i = 0; i < count; ++i) {
        // Copied bytewise, since the stream data is a plain byte pointer with no promised
        // alignment; the copy can then be changed without touching the stream.
        std::memcpy(&w->pMarkers[i], pData + static_cast<size_t>(i) * sizeof(PpMarker), sizeof(PpMarker));
        if (w->pMarkers[i].type == MARKER_WORD) w->pMarkers[i].curLen = 0;
    }
    w->markerCount = count;
    w->ppOwned = static_cast<WChar **>(heap_Calloc(pHeap, n, sizeof(WChar *)));
    // Nothing is freed here on failure: unixlit_Process frees the work data whatever
    // convertElement returns.
    if (w->ppOwned == nullptr) return noMemory(s);
    w->ownedCount = count;
    return kOk;
}

// Reads the cells, converts the element and writes text and markers; the
// inputs are consumed only after both writes.
ResultCode convertElement(UnixLitStage *s, UnixLitWork *w) {
    const SynthStreamInterface *b = brokerOf(s);
    const FeSharedObject &depes = s->head.shared[kSlotDepes];
    const DepesInterface *pDepes = fe_depes_AsInterface(depes.pIface);
    uint32_t cellA = 0;
    uint32_t cellB = 0;
    ResultCode rc = pDepes->pfGetValue(depes.hObject.pObj, depes.hObject.tag, &cellA, kDepesCellA);
    // Kept until the very end, where the new value of cell 0 is this one plus the element's
    // difference.
    if (rc_Ok(rc)) rc = pDepes->pfGetValue(depes.hObject.pObj, depes.hObject.tag, &cellB, 0);
    if (rc_Failed(rc)) return rc;

    HandlePair &textIn = s->streams[kTextIn];
    HandlePair &markersIn = s->streams[kMarkersIn];
    const void *pText = nullptr;
    uint32_t textBytes = 0;
    rc = b->pfReadDirectStart(textIn.pObj, textIn.tag, &pText, &textBytes);
    if (rc_Failed(rc)) return rc;
    const void *pMarkerData = nullptr;
    uint32_t markerBytes = 0;
    rc = b->pfReadDirectStart(markersIn.pObj, markersIn.tag, &pMarkerData, &markerBytes);
    if (rc_Failed(rc)) return rc;
    const uint32_t markerCount = markerBytes / static_cast<uint32_t>(sizeof(PpMarker));
    rc = copyMarkers(s, static_cast<const uint8_t *>(pMarkerData), markerCount, w);
    if (rc_Failed(rc)) return rc;

    w->pText = static_cast<const uint8_t *>(pText);
    w->length = textBytes / 2;
    // Drops zero characters at the end: 10 bytes are 5 characters, and if the last two are zero
    // the length becomes 3. A text of zeros alone goes on with length 0.
    while (w->length > 0) {
        WChar last = 0;
        std::memcpy(&last, w->pText + 2 * static_cast<size_t>(w->length - 1), sizeof(last));
        if (last != 0) break;
        --w->length;
    }
    // An element without markers, or whose element marker stands at 0,
    // counts from 0 with cell A 0.
    if (markerCount == 0 || w->pMarkers[0].curPos == 0) {
        rc = pDepes->pfSetValue(depes.hObject.pObj, depes.hObject.tag, 0, kDepesCellA);
        if (rc_Failed(rc)) return rc;
        w->base = 0;
        w->cellA = 0;
    } else {
        // The first marker's position is saved before the conversion, which works on the same
        // marker array.
        w->base = w->pMarkers[0].curPos;
        w->cellA = cellA;
    }
    w->latin = s->latin;
    traceMarkers(loggerOf(s), "Markers IN", w->pMarkers, w->markerCount);

    rc = unixlit_Convert(w);
    if (rc_Ok(rc)) rc = unixlit_MarkLanguages(w);
    if (rc_Failed(rc)) return rc;

    // One byte more than outLength is written, so even an empty result puts a byte into the
    // stream.
    rc = b->pfWrite(s->streams[kTextOut].pObj, s->streams[kTextOut].tag, w->pOut, w->outLength + 1);
    // The full textBytes are consumed, including the zeros cut off above. This has to wait until
    // after the conversion, because w->pText points straight into the stream.
    if (rc_Ok(rc)) rc = b->pfReadDirectEnd(textIn.pObj, textIn.tag, textBytes);
    if (rc_Failed(rc)) return rc;
    traceMarkers(loggerOf(s), "Markers OUT", w->pMarkers, w->markerCount);
    if (w->markerCount != 0) {
        // At most kUnixLitMaxOutput language runs are added to a count that
        // came in 32-bit bytes: the byte count is checked all the same.
        const uint64_t bytes = static_cast<uint64_t>(w->markerCount) * sizeof(PpMarker);
        // The product is formed in 64 bits because 134217728 markers of 32 bytes already make
        // 2^32, which a 32-bit count would turn into 0.
        if (bytes > UINT32_MAX) return noMemory(s);
        rc = b->pfWrite(s->streams[kMarkersOut].pObj, s->streams[kMarkersOut].tag, w->pMarkers,
                        static_cast<uint32_t>(bytes));
    }
    // Uses the count that came in, not w->markerCount, which may have grown: with 3 markers read
    // and 2 added, 5 are written and 3 consumed.
    if (rc_Ok(rc) && markerCount != 0)
        rc = b->pfReadDirectEnd(markersIn.pObj, markersIn.tag, markerCount * static_cast<uint32_t>(sizeof(PpMarker)));
    if (rc_Failed(rc)) return rc;
    // The sum is taken modulo 2^32, so a negative difference lowers the cell: 10 with a difference
    // of -3 gives 7. It is reached only after all stream calls succeeded, so an earlier failure
    // leaves cell 0 as it was.
    return pDepes->pfSetValue(depes.hObject.pObj, depes.hObject.tag,
                              cellB + static_cast<uint32_t>(static_cast<uint64_t>(w->difference)), 0);
}

ResultCode unixlit_Process(void *pObj, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    ResultCode rc = kOk;
    UnixLitStage *s = checked(pObj, tag, &rc);
    if (s == nullptr) return rc;
    if (pResult == nullptr) {
        log_Error(loggerOf(s), kTag, kMsgUnixLitInvalidArg, nullptr);
        return kRcUnixLitInvalidArg;
    }
    *pResult = RESULTS_FULL;
    const SynthStreamInterface *b = brokerOf(s);
    const HandlePair &textIn = s->streams[kTextIn];
    const HandlePair &markersIn = s->streams[kMarkersIn];
    if (textIn.pObj == nullptr || markersIn.pObj == nullptr) return kOk;  // no request is running
    uint32_t textBytes = 0;
    uint32_t markerBytes = 0;
    uint32_t ended = 0;
    rc = b->pfGetRemaining(textIn.pObj, textIn.tag, &textBytes, &ended);
    // Overwrites the ended flag of the text stream, so the end of input is judged by the marker
    // stream alone.
    if (rc_Ok(rc)) rc = b->pfGetRemaining(markersIn.pObj, markersIn.tag, &markerBytes, &ended);
    if (rc_Failed(rc)) return rc;
    // Fewer than 2 bytes cannot hold one character, so a single stray byte counts as no text.
    if (textBytes < 2) return passMarkers(s, ended, pResult);
    if (s->streams[kTextOut].pObj == nullptr || s->streams[kMarkersOut].pObj == nullptr) {
        log_Error(loggerOf(s), kTag, kMsgUnixLitInvalidArg, nullptr);  // text after the end of the input
        return kRcUnixLitInvalidArg;
    }
    // Zeroed so that unixlit_WorkFree can run even if convertElement stops before it has allocated
    // anything.
    UnixLitWork w{};
    w.pContext = s->head.pContext;
    w.pDctLkp = &s->head.shared[kSlotDctLkp];
    rc = convertElement(s, &w);
    unixlit_WorkFree(&w);
    return rc;
}

constexpr StageInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, unixlit_ObjOpen, unixlit_ObjClose, unixlit_ObjReopen},
    nullptr, nullptr, nullptr, nullptr, nullptr, unixlit_ProcessStart, unixlit_Process, unixlit_ProcessEnd,
};

}  // namespace

ResultCode fe_unixlit_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
