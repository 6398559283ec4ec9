// The marker stage phonmapmrk: phoneme markers converted to K&V+ markers on
// their way from one version of the marker stream to the next.
#include "phonmap/phonmapmrk.h"

#include <cstring>

#include "engine/synthstream.h"
#include "phonmap/phonmap.h"
#include "pp/marker.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

// Copies markers from the input stream to the output stream, swapping phoneme markers for ones
// that carry a name string. Opening takes the stream broker and, when it can, the phoneme map from
// the object registry; closing releases them. Between those calls, a start opens both streams,
// each process call moves the whole records then available, and an end closes what is still open.
// The stream handles in the object are the shared state: a null input handle is how processing
// knows that the start chose not to run.
constexpr ResultCode kMrkInvalidArg = rc_Make(Module::PhonMap, kCondInvalidArg);      // 0x8A702007
constexpr ResultCode kMrkBadHandle = rc_Make(Module::PhonMap, kCondInvalidHandle);    // 0x8A702008
constexpr ResultCode kMrkNoMemory = rc_Make(Module::PhonMap, kCondOutOfMemory);       // 0x8A70200A
constexpr uint32_t kMsgNoBroker = 45101;
constexpr uint32_t kMsgNoPhonMap = 45102;
constexpr uint32_t kMsgInputOpen = 45103;
constexpr uint32_t kMsgOutputOpen = 45104;
constexpr uint32_t kMsgRead = 45105;
constexpr uint32_t kMsgWrite = 45106;
constexpr const char *kBrokerName = "SYNTHSTREAM";
constexpr const char *kPhonMapName = "PHONMAP";
constexpr uint32_t kMarkerSize = sizeof(PpMarker);

struct PhonMapMrk {
    HandlePair hContext;
    const ServiceContext *pContext;
    const PhonMapInterface *pPhonMap;  // null: "PHONMAP" is not registered, the stage stays inactive
    // Set together with pPhonMap and passed to its calls; both stay zero when the lookup in
    // mrkObjOpen fails.
    HandlePair hPhonMap;
    const SynthStreamInterface *pBroker;
    // Null unless mrkProcessStart opened the streams, so mrkProcess uses it as the test for an
    // active stage.
    HandlePair hIn;
    HandlePair hOut;
};

// Gives null when the handle check fails, which the entry points turn into kMrkBadHandle before
// they touch the object.
PhonMapMrk *fromPair(void *pObj, uint32_t tag) {
    return rc_Ok(handle_Validate(pObj, tag, kTagPhonMapMrk, sizeof(PhonMapMrk))) ? static_cast<PhonMapMrk *>(pObj)
                                                                                 : nullptr;
}

Logger *loggerOf(const PhonMapMrk *m) { return m->pContext->pLogger; }

// Does nothing on a null handle and clears the handle even when the close fails, so a stream is
// closed once however many exit paths come through here. Only the first failure is kept in
// *pFirst, which must therefore be initialised by the caller.
void closeStream(const PhonMapMrk *m, HandlePair *ph, ResultCode *pFirst) {
    if (ph->pObj == nullptr) return;
    const ResultCode rc = m->pBroker->pfStreamClose(ph->pObj, ph->tag);
    if (rc_Ok(*pFirst) && rc_Failed(rc)) *pFirst = rc;
    *ph = HandlePair{};
}

ResultCode mrkObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kMrkInvalidArg;
    *phObject = HandlePair{nullptr, 0};
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "Entering phonmapmrk_ObjOpen");
    // Zeroed memory matters here: null stream handles and a null pPhonMap mean "not open" and "not
    // registered" to the other methods.
    auto *m = static_cast<PhonMapMrk *>(heap_Calloc(pCtx->pHeap, 1, sizeof(PhonMapMrk)));
    if (m == nullptr) {
        rc = kMrkNoMemory;
    } else {
        m->hContext = HandlePair{pContext, contextTag};
        m->pContext = pCtx;
        ObjcRecord *pRecord = nullptr;
        rc = objc_GetObject(pCtx->pObjects, kBrokerName, &pRecord);
        if (rc_Failed(rc)) {
            log_Error(pCtx->pLogger, kPhonMapLogTag, kMsgNoBroker, nullptr);
            // *phObject is still the null pair at this point, so the caller gets no handle to the
            // freed object.
            heap_Free(pCtx->pHeap, m);
        } else {
            m->pBroker = synthstream_AsInterface(pRecord->pInterface);
            // Without "PHONMAP" the stage opens and stays inactive.
            if (rc_Ok(objc_GetObject(pCtx->pObjects, kPhonMapName, &pRecord))) {
                m->pPhonMap = phonmap_AsInterface(pRecord->pInterface);
                m->hPhonMap = pRecord->hObject;
            } else {
                // The failed lookup is logged but not stored in rc, so the open still succeeds.
                log_Error(pCtx->pLogger, kPhonMapLogTag, kMsgNoPhonMap, nullptr);
            }
            *phObject = HandlePair{m, kTagPhonMapMrk};
        }
    }
    log_Diagnostic(pCtx->pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "Leaving phonmapmrk_ObjOpen: %x", rc);
    return rc;
}

ResultCode mrkObjClose(void *pObj, uint32_t tag) {
    PhonMapMrk *m = fromPair(pObj, tag);
    if (m == nullptr) return kMrkBadHandle;
    const ServiceContext *pCtx = m->pContext;
    log_Diagnostic(pCtx->pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "Entering phonmapmrk_ObjClose");
    ResultCode rc = kOk;
    closeStream(m, &m->hIn, &rc);
    closeStream(m, &m->hOut, &rc);
    if (m->pBroker != nullptr) rc = objc_ReleaseObject(pCtx->pObjects, kBrokerName);
    // Released only if the open obtained it, which keeps gets and releases paired.
    if (m->pPhonMap != nullptr) {
        const ResultCode rcRelease = objc_ReleaseObject(pCtx->pObjects, kPhonMapName);
        if (rc_Ok(rc)) rc = rcRelease;
    }
    heap_Free(pCtx->pHeap, m);
    log_Diagnostic(pCtx->pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "Leaving phonmapmrk_ObjClose: %x", rc);
    return rc;
}

ResultCode mrkProcessStart(void *pObj, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    PhonMapMrk *m = fromPair(pObj, tag);
    if (m == nullptr) return kMrkBadHandle;
    if (m->pPhonMap == nullptr) return kOk;
    ParamContainer *pParams = m->pContext->pParams;
    uint32_t markerMode = 0;
    ResultCode rc = paramc_GetUInt(pParams, "markermode", &markerMode);
    if (rc_Failed(rc)) return rc;
    // Tests one bit, not the whole value: 6 (4 + 2) passes, 3 (2 + 1) leaves the stage inactive
    // with kOk.
    if ((markerMode & 4u) == 0) return kOk;
    int32_t enabled = 1;
    // The switch is optional: when it can't be read, the stage runs, and only a value of 0 that
    // was read turns it off.
    if (rc_Ok(paramc_GetInt(pParams, "phonmapmrkenabled", &enabled)) && enabled == 0) return kOk;
    rc = m->pBroker->pfStreamOpen(pStreams, streamsTag, kPhonMapMrkWriterId, kStreamTypeMarkers, nullptr,
                                  kStreamRead, &m->hIn);
    if (rc_Failed(rc)) {
        log_Error(loggerOf(m), kPhonMapLogTag, kMsgInputOpen, "%s%s", "contentType", kStreamTypeMarkers);
        // Cleared so that neither mrkProcess nor a later close takes a failed open for a live
        // stream.
        m->hIn = HandlePair{};
        return rc;
    }
    rc = m->pBroker->pfStreamOpen(pStreams, streamsTag, kPhonMapMrkWriterId, kStreamTypeMarkers,
                                  m->pBroker->pfGetMarkerDesc(), kStreamWrite, &m->hOut);
    if (rc_Failed(rc)) {
        log_Error(loggerOf(m), kPhonMapLogTag, kMsgOutputOpen, "%s%s", "contentType", kStreamTypeMarkers);
        m->hOut = HandlePair{};
        // The caller should see why the output failed to open, so a close error is dropped here.
        ResultCode ignored = kOk;
        closeStream(m, &m->hIn, &ignored);  // no ProcessEnd follows a failed start
    }
    return rc;
}

// Hands rc back unchanged so that callers can log and return in one statement.
ResultCode reportStream(const PhonMapMrk *m, uint32_t messageId, ResultCode rc) {
    log_Error(loggerOf(m), kPhonMapLogTag, messageId, "%s%x", "kvError", rc);
    return rc;
}

// The K&V+ name of the engine symbol in the marker's low byte, or null.
const char *kvpOf(const PhonMapMrk *m, uint32_t value) {
    // The lookup wants a string, so the low byte becomes a one-character one: a value of 0x0141
    // gives 0x41, "A".
    const char symbol[2] = {static_cast<char>(value & 0xFFu), '\0'};
    const char *pKvP = nullptr;
    if (rc_Failed(m->pPhonMap->pfKvTtsToKvPSym(m->hPhonMap.pObj, m->hPhonMap.tag, kPhonMapVoice, symbol, &pKvP,
                                               nullptr)))
        return nullptr;
    return pKvP;
}

// Copies `count` records into the reserved output room; the K&V+ texts of
// the converted phoneme markers are widened into `pTexts` (borrowed: the
// commit gives the stream its own copies).
void copyRecords(const PhonMapMrk *m, const uint8_t *pIn, uint32_t count, uint8_t *pOut, WChar *pTexts) {
    // The record count stays the same, with record i of the input landing at record i of the
    // output. Only the text pointer advances unevenly, by each name's length plus its terminator.
    for (uint32_t i = 0; i < count; ++i) {
        PpMarker marker{};
        // The stream hands out plain bytes, so records go through a local copy rather than a cast
        // pointer that might be misaligned.
        std::memcpy(&marker, pIn + size_t{i} * kMarkerSize, kMarkerSize);
        if (marker.type == MARKER_PHONEME) {
            const char *pKvP = kvpOf(m, marker.value.number);
            marker.type = MARKER_PHONEME_KVP;
            marker.value.pString = nullptr;
            if (pKvP != nullptr) {
                wcs_CopyA(pTexts, pKvP);
                marker.value.pString = pTexts;
                pTexts += std::strlen(pKvP) + 1;
            }
        }
        std::memcpy(pOut + size_t{i} * kMarkerSize, &marker, kMarkerSize);
    }
}

// The units the converted texts of `count` records take, terminators included.
size_t textUnits(const PhonMapMrk *m, const uint8_t *pIn, uint32_t count) {
    size_t units = 0;
    for (uint32_t i = 0; i < count; ++i) {
        PpMarker marker{};
        std::memcpy(&marker, pIn + size_t{i} * kMarkerSize, kMarkerSize);
        if (marker.type != MARKER_PHONEME) continue;
        if (const char *pKvP = kvpOf(m, marker.value.number); pKvP != nullptr) units += std::strlen(pKvP) + 1;
    }
    return units;
}

ResultCode convertAvailable(PhonMapMrk *m) {
    const SynthStreamInterface *b = m->pBroker;
    const void *pIn = nullptr;
    uint32_t available = 0;
    ResultCode rc = b->pfReadDirectStart(m->hIn.pObj, m->hIn.tag, &pIn, &available);
    if (rc_Failed(rc)) return reportStream(m, kMsgRead, rc);
    // With two and a half records available, count is 2 and bytes covers two records; the half is
    // not consumed.
    const uint32_t count = available / kMarkerSize;  // whole records only
    const uint32_t bytes = count * kMarkerSize;
    const auto *pRecords = static_cast<const uint8_t *>(pIn);
    Heap *pHeap = m->pContext->pHeap;
    const size_t units = textUnits(m, pRecords, count);
    // No buffer is needed when no record yields a name, so a null pTexts is an error only if units
    // is not 0.
    WChar *pTexts = units != 0 ? static_cast<WChar *>(heap_Malloc(pHeap, units * sizeof(WChar))) : nullptr;
    void *pOut = nullptr;
    if (units != 0 && pTexts == nullptr) {
        rc = reportStream(m, kMsgWrite, kMrkNoMemory);
    } else if (rc = b->pfWriteDirectStart(m->hOut.pObj, m->hOut.tag, &pOut, bytes); rc_Failed(rc)) {
        reportStream(m, kMsgWrite, rc);
    } else {
        copyRecords(m, pRecords, count, static_cast<uint8_t *>(pOut), pTexts);
        rc = b->pfWriteDirectEnd(m->hOut.pObj, m->hOut.tag, bytes);
        if (rc_Failed(rc)) reportStream(m, kMsgWrite, rc);
    }
    // Has to follow pfWriteDirectEnd, since until that commit the output records point into this
    // buffer.
    heap_Free(pHeap, pTexts);
    // The read is ended on the failure paths too, but then consumes 0 bytes, so input is not
    // counted as read unless its output was committed.
    const ResultCode rcEnd = b->pfReadDirectEnd(m->hIn.pObj, m->hIn.tag, rc_Ok(rc) ? bytes : 0);
    // A read-end error is reported only if nothing failed earlier; the first error wins.
    if (rc_Ok(rc) && rc_Failed(rcEnd)) rc = reportStream(m, kMsgRead, rcEnd);
    return rc;
}

ResultCode mrkProcess(void *pObj, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    PhonMapMrk *m = fromPair(pObj, tag);
    if (m == nullptr) return kMrkBadHandle;
    if (pResult == nullptr) return kMrkInvalidArg;
    *pResult = RESULTS_FULL;
    if (m->hIn.pObj == nullptr) return kOk;
    uint32_t remaining = 0;
    uint32_t ended = 0;
    ResultCode rc = m->pBroker->pfGetRemaining(m->hIn.pObj, m->hIn.tag, &remaining, &ended);
    if (rc_Failed(rc)) return reportStream(m, kMsgRead, rc);
    // One whole record is enough to convert, and the result stays RESULTS_FULL.
    if (remaining >= kMarkerSize) return convertAvailable(m);
    if (ended == 0) {
        *pResult = RESULTS_NONE_NEED_MORE_INPUT;
    } else {
        // Input has ended, so the output is closed here already; its cleared handle makes the
        // later close in mrkProcessEnd a no-op.
        closeStream(m, &m->hOut, &rc);
    }
    return rc;
}

ResultCode mrkProcessEnd(void *pObj, uint32_t tag) {
    PhonMapMrk *m = fromPair(pObj, tag);
    if (m == nullptr) return kMrkBadHandle;
    ResultCode rc = kOk;
    closeStream(m, &m->hIn, &rc);
    closeStream(m, &m->hOut, &rc);
    return rc;
}

// Filled by position, so the entries must keep the member order of StageInterface.
constexpr StageInterface kPhonMapMrkInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, mrkObjOpen, mrkObjClose, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, mrkProcessStart, mrkProcess, mrkProcessEnd,
};

}  // namespace

const StageInterface *phonmapmrk_Table() { return &kPhonMapMrkInterface; }

}  // namespace nlex
