// The marker mapper "xcoder/mrksync": copies the preprocessor's markers to
// a new version of their stream with the reference positions of the
// positional types mapped through the transcoder's sync stream.
#include "xcoder/mrksync.h"

#include <cstring>

#include "engine/synthstream.h"
#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/log.h"
#include "xcoder/xcoder.h"

namespace nlex {

namespace {

// Rewrites marker records so that their reference positions count bytes of the host's input
// instead of bytes of the UTF-16 text. ProcessStart opens the sync stream, the marker input and
// the marker output; without a sync stream all three stay closed and Process does nothing.
// Otherwise Process hands waiting records to mapAvailable, which reads both inputs, has copyMapped
// map and write the records, and then releases the markers and the sync entries that are finished
// with. The output is closed once the marker input has ended with less than a record left.
constexpr char kTag[] = "XCODER";
constexpr uint32_t kMsgInputOpen = 15026;
constexpr uint32_t kMsgOutputOpen = 15027;
constexpr uint32_t kMsgRemaining = 15028;
constexpr uint32_t kMsgPosition = 15029;
constexpr uint32_t kMsgRead = 15030;
constexpr uint32_t kMsgWrite = 15031;
constexpr uint32_t kSyncEntry = 4;

// Indexes into XcoderStage::streams, which has exactly three slots.
enum : uint32_t { kSyncIn, kMarkersIn, kMarkersOut };  // the streams

struct MrkSync : XcoderStage {};

ResultCode resolve(void *pObject, uint32_t tag, MrkSync **ppM) {
    XcoderStage *pStage = nullptr;
    ResultCode rc = xcoder_StageResolve(pObject, tag, kTagMrkSync, &pStage);
    *ppM = static_cast<MrkSync *>(pStage);
    return rc;
}

// The types whose reference position is a position in the text.
bool isPositional(uint32_t type) {
    // A type not listed here is copied unchanged by copyMapped and has no say in which sync
    // entries are released. A new type with a text position has to be added, or its position stays
    // in UTF-16 bytes.
    switch (type) {
        case MARKER_WORD:
        case MARKER_PARAGRAPH_BOUNDARY:
        case MARKER_INSERT_PAUSE:
        case MARKER_SET_PITCH_100:
        case MARKER_SET_RATE_100:
        case MARKER_SET_RATE_WPM:
        case MARKER_SET_READ_MODE:
        case MARKER_SET_VOICE:
        case MARKER_SET_VOLUME_100:
        case MARKER_INSERT_BOOKMARK:
        case MARKER_SYNC:
            return true;
        default:
            return false;
    }
}

// k counts from the start of the window, not of the stream, and the caller keeps it below the
// entry count. The product is taken in size_t so that it cannot wrap in 32 bits, and memcpy copes
// with an unaligned buffer.
uint32_t entryAt(const uint8_t *pEntries, uint32_t k) {
    uint32_t value = 0;
    memcpy(&value, pEntries + static_cast<size_t>(k) * kSyncEntry, kSyncEntry);
    return value;
}

ResultCode mrksync_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return xcoder_StageOpen(pContext, contextTag, sizeof(MrkSync), kTagMrkSync, phObject);
}

ResultCode mrksync_ObjClose(void *pObject, uint32_t tag) { return xcoder_StageClose(pObject, tag, kTagMrkSync); }

ResultCode mrksync_ProcessStart(void *pObject, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    MrkSync *m = nullptr;
    ResultCode rc = resolve(pObject, tag, &m);
    if (rc_Failed(rc)) return rc;
    // Without this the opens below would overwrite handles that are still open. A failure of these
    // closes is dropped, since the next open sets rc again.
    xcoder_CloseStreams(m, &rc);  // what a failed request left open
    const SynthStreamInterface *b = m->pBroker;
    // No sync stream: no transcoder ran before, nothing to map. Any other
    // failure (memory) is the start's.
    rc = b->pfStreamOpen(pStreams, streamsTag, kXcoderWriterId, kXcoderSyncType, nullptr, kStreamRead,
                         &m->streams[kSyncIn]);
    // The marker handles stay null, which is what makes mrksync_Process return at once.
    if (rc == kStreamNotFound) return kOk;
    if (rc_Failed(rc)) {
        log_Error(m->pContext->pLogger, kTag, kMsgInputOpen, "%s%s", "contentType", kXcoderSyncType);
        return rc;
    }
    // Input and output share content type and writer id, so the reader is opened first, before
    // this stage starts its own version.
    rc = b->pfStreamOpen(pStreams, streamsTag, kXcoderWriterId, kStreamTypeMarkers, nullptr, kStreamRead,
                         &m->streams[kMarkersIn]);
    if (rc_Failed(rc)) {
        log_Error(m->pContext->pLogger, kTag, kMsgInputOpen, "%s%s", "contentType", kStreamTypeMarkers);
    } else {
        rc = b->pfStreamOpen(pStreams, streamsTag, kXcoderWriterId, kStreamTypeMarkers, nullptr, kStreamWrite,
                             &m->streams[kMarkersOut]);
        if (rc_Failed(rc))
            log_Error(m->pContext->pLogger, kTag, kMsgOutputOpen, "%s%s", "contentType", kStreamTypeMarkers);
    }
    if (rc_Failed(rc)) xcoder_CloseStreams(m, &rc);
    return rc;
}

// The sync entries available now.
struct SyncView {
    // Points into the broker's read buffer, so the view holds only until the sync read is ended.
    const uint8_t *pEntries;
    uint32_t count;
    uint32_t first;  // the stream's entry number of pEntries[0]
};

// Maps one position, with the trace of a position outside the entries.
uint32_t mapTraced(const MrkSync *m, const SyncView &v, uint32_t pos) {
    int outside = 0;
    const uint32_t mapped = mrksync_MapPosition(v.pEntries, v.count, v.first, pos, &outside);
    // A position equal to the end of the entries is not traced: it is the normal end of a marker
    // that reaches the last character available.
    if (outside > 0)
        log_Diagnostic(m->pContext->pLogger, kTag, kLogLevelWarning, 0,
                       "Marker text position is beyond the end of the synch object, charPos=%u, maxSyncPos=%u, "
                       "return position=%u",
                       pos, v.first + v.count, mapped);
    else if (outside < 0)
        log_Diagnostic(m->pContext->pLogger, kTag, kLogLevelWarning, 0,
                       "Marker text position is before the synch object, charPos=%u, syncPos=%u, return position=%u",
                       pos, v.first, mapped);
    return mapped;
}

// The start and the end of the marker's reference are mapped alike.
void mapMarker(const MrkSync *m, const SyncView &v, PpMarker *pMarker) {
    // Added in 64 bits and capped, because a sum that wrapped would put the end before the start.
    const uint64_t end64 = static_cast<uint64_t>(pMarker->refPos) + pMarker->refLen;
    const uint32_t endPos = end64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end64);
    // Take a two-byte character followed by a one-byte one, with entries 0, 0, 2, 2. A marker on
    // the second has refPos 2 and refLen 2: the start maps to 2, and the end, 4, lies just past
    // the entries and maps to 2 + 1 = 3. The marker becomes refPos 2, refLen 1.
    const uint32_t from = mapTraced(m, v, pMarker->refPos);
    const uint32_t to = mapTraced(m, v, endPos);
    pMarker->refPos = from;
    pMarker->refLen = to >= from ? to - from : 0;
}

// Copies `count` whole records into the writer with their positions mapped,
// and commits them; *pHighest is the highest refPos before mapping among
// the mapped records.
ResultCode copyMapped(MrkSync *m, const SyncView &v, const PpMarker *pIn, uint32_t count, uint32_t *pHighest,
                      bool *pAnyMapped) {
    const SynthStreamInterface *b = m->pBroker;
    const uint32_t bytes = count * static_cast<uint32_t>(sizeof(PpMarker));
    void *pOut = nullptr;
    ResultCode rc = b->pfWriteDirectStart(m->streams[kMarkersOut].pObj, m->streams[kMarkersOut].tag, &pOut, bytes);
    if (rc_Failed(rc)) {
        xcoder_ReportStream(m->pContext, kMsgWrite, "stream", "marker output", rc);
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        PpMarker marker;
        memcpy(&marker, reinterpret_cast<const uint8_t *>(pIn) + i * sizeof(PpMarker), sizeof(PpMarker));
        if (isPositional(marker.type)) {
            // Noted before mapMarker overwrites it, because entriesDone compares it with entry
            // numbers, which count UTF-16 bytes.
            if (!*pAnyMapped || marker.refPos > *pHighest) *pHighest = marker.refPos;
            *pAnyMapped = true;
            mapMarker(m, v, &marker);
        }
        memcpy(static_cast<uint8_t *>(pOut) + i * sizeof(PpMarker), &marker, sizeof(PpMarker));
    }
    return b->pfWriteDirectEnd(m->streams[kMarkersOut].pObj, m->streams[kMarkersOut].tag, bytes);
}

// Sync entries no later marker can need: those before the highest mapped
// position, keeping at least the last available one.
uint32_t entriesDone(const SyncView &v, bool anyMapped, uint32_t highest) {
    // Releasing entries relies on markers coming in rising refPos order: a later marker that
    // starts before the released point gets the first entry left, with a trace.
    if (!anyMapped || v.count == 0 || highest <= v.first) return 0;
    // With first 100, count 50 and highest 120, 20 entries are done. With highest 200 the
    // difference is 100, so 49 are released and the last stays for positions past the end.
    const uint32_t before = highest - v.first;
    return before < v.count - 1 ? before : v.count - 1;
}

ResultCode mapAvailable(MrkSync *m) {
    const SynthStreamInterface *b = m->pBroker;
    const void *pIn = nullptr;
    uint32_t inBytes = 0;
    ResultCode rc = b->pfReadDirectStart(m->streams[kMarkersIn].pObj, m->streams[kMarkersIn].tag, &pIn, &inBytes);
    if (rc_Failed(rc)) {
        xcoder_ReportStream(m->pContext, kMsgRead, "stream", "marker input", rc);
        return rc;
    }
    const uint32_t count = inBytes / static_cast<uint32_t>(sizeof(PpMarker));  // whole records only
    uint32_t syncPos = 0;
    const void *pSync = nullptr;
    uint32_t syncBytes = 0;
    // Earlier calls may have released entries, so the byte position tells which entry the window
    // begins with: at byte 400 it is entry 100.
    rc = b->pfGetPosition(m->streams[kSyncIn].pObj, m->streams[kSyncIn].tag, &syncPos);
    if (rc_Failed(rc)) {
        xcoder_ReportStream(m->pContext, kMsgPosition, "stream", "sync input", rc);
    } else {
        rc = b->pfReadDirectStart(m->streams[kSyncIn].pObj, m->streams[kSyncIn].tag, &pSync, &syncBytes);
        if (rc_Failed(rc)) xcoder_ReportStream(m->pContext, kMsgRead, "stream", "sync input", rc);
    }
    uint32_t highest = 0;
    bool anyMapped = false;
    const SyncView v{static_cast<const uint8_t *>(pSync), syncBytes / kSyncEntry, syncPos / kSyncEntry};
    if (rc_Ok(rc) && count != 0) rc = copyMapped(m, v, static_cast<const PpMarker *>(pIn), count, &highest, &anyMapped);
    // After a failure nothing is consumed and the markers stay in the stream, but the read that
    // was started is still ended.
    const uint32_t consumed = rc_Ok(rc) ? count * static_cast<uint32_t>(sizeof(PpMarker)) : 0;
    ResultCode rcEnd = b->pfReadDirectEnd(m->streams[kMarkersIn].pObj, m->streams[kMarkersIn].tag, consumed);
    if (rc_Ok(rc)) rc = rcEnd;
    // Skipped when the sync read gave nothing. Entries are released only after the markers were
    // written and consumed without failure; rc keeps the first error.
    if (pSync != nullptr || syncBytes != 0) {
        rcEnd = b->pfReadDirectEnd(m->streams[kSyncIn].pObj, m->streams[kSyncIn].tag,
                                   rc_Ok(rc) ? entriesDone(v, anyMapped, highest) * kSyncEntry : 0);
        if (rc_Ok(rc)) rc = rcEnd;
    }
    return rc;
}

ResultCode mrksync_Process(void *pObject, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    MrkSync *m = nullptr;
    ResultCode rc = resolve(pObject, tag, &m);
    if (rc_Failed(rc)) return rc;
    if (pResult == nullptr) return kXcoderInvalidArg;
    *pResult = RESULTS_FULL;
    if (m->streams[kMarkersIn].pObj == nullptr) return kOk;
    uint32_t remaining = 0;
    uint32_t ended = 0;
    rc = m->pBroker->pfGetRemaining(m->streams[kMarkersIn].pObj, m->streams[kMarkersIn].tag, &remaining, &ended);
    if (rc_Failed(rc)) {
        xcoder_ReportStream(m->pContext, kMsgRemaining, "stream", "marker input", rc);
        return rc;
    }
    // Whole records are mapped even when the input has ended; the output is closed by a later call
    // that finds less than a record left.
    if (remaining >= sizeof(PpMarker)) return mapAvailable(m);
    if (ended != 0) xcoder_CloseStream(m->pBroker, &m->streams[kMarkersOut], &rc);
    return rc;
}

ResultCode mrksync_ProcessEnd(void *pObject, uint32_t tag) { return xcoder_StageEnd(pObject, tag, kTagMrkSync); }

constexpr StageInterface kMrkSyncInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, mrksync_ObjOpen, mrksync_ObjClose, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, mrksync_ProcessStart, mrksync_Process, mrksync_ProcessEnd,
};

}  // namespace

ResultCode mrksync_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kMrkSyncInterface.common, Module::Xcoder, ppIface);
}

uint32_t mrksync_MapPosition(const uint8_t *pEntries, uint32_t count, uint32_t first, uint32_t pos, int *pOutside) {
    *pOutside = 0;
    if (count == 0 || pEntries == nullptr) return pos;  // nothing to map through: the position stays
    const uint64_t end = static_cast<uint64_t>(first) + count;
    if (pos < first) {
        *pOutside = -1;
        return entryAt(pEntries, 0);
    }
    // With first 100 and count 50 the entries cover positions 100 to 149. Position 120 takes index
    // 20; 150 gives the last entry + 1 and is not outside; 151 gives the same with *pOutside 1; 99
    // gives the first entry with -1.
    if (pos < end) return entryAt(pEntries, pos - first);
    if (pos > end) *pOutside = 1;
    return entryAt(pEntries, count - 1) + 1;
}

}  // namespace nlex
