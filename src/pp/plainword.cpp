// The plain word unit and the reference mapping of the element markers.
#include "pp/plainword.h"

#include "pp/ppdata.h"
#include "runtime/heap.h"

namespace nlex {

namespace {

const PpMarker *markerAt(const TagArray *pMarkers, uint32_t i) { return pptag_Data<const PpMarker>(pMarkers) + i; }

// The sums are taken in 64 bits because a position near the 32-bit limit plus its length would
// wrap and make the marker seem to end early.
uint64_t curEnd(const PpMarker &m) { return static_cast<uint64_t>(m.curPos) + m.curLen; }
uint64_t refEnd(const PpMarker &m) { return static_cast<uint64_t>(m.refPos) + m.refLen; }

// Predicate of the insertion: a marker at or after the position.
int atOrAfter(void *pUser, const void *pElement) {
    const uint32_t pos = *static_cast<const uint32_t *>(pUser);
    // Equality counts, so a new marker goes in front of one that starts at the same position.
    return static_cast<const PpMarker *>(pElement)->curPos >= pos ? 1 : 0;
}

}  // namespace

// The shift is the distance between the two ends of the chosen marker. With a marker of ref (10,4)
// and cur (10,2), position 20 becomes 20 + 14 - 12 = 22.
uint32_t utoi_MapToRef(const TagArray *pMarkers, uint32_t pos) {
    if (pMarkers == nullptr || pMarkers->pData == nullptr) return pos;
    const PpMarker *pBest = nullptr;
    for (uint32_t i = 0; i < pMarkers->count; ++i) {
        const PpMarker *m = markerAt(pMarkers, i);
        // A marker that still covers the position is passed over; one of length zero standing
        // exactly at it counts.
        if (m->curPos > pos || curEnd(*m) > pos) continue;
        if (pBest == nullptr || (curEnd(*m) >= curEnd(*pBest) && refEnd(*m) >= refEnd(*pBest))) pBest = m;
    }
    if (pBest == nullptr) return pos;
    // Positions are 32-bit byte offsets; a shift beyond them is cut at the
    // ends rather than wrapped.
    const int64_t mapped = static_cast<int64_t>(pos) + static_cast<int64_t>(refEnd(*pBest)) -
                           static_cast<int64_t>(curEnd(*pBest));
    if (mapped < 0) return 0;
    if (mapped > UINT32_MAX) return UINT32_MAX;
    return static_cast<uint32_t>(mapped);
}

// Start and end are mapped separately, so refLen can differ from curLen when another marker ends
// between the two. The list must not be used after the insertion, which may move it.
ResultCode utoi_InsertMarker(PpTagCursor *pCursor, PpMarker marker) {
    if (pCursor == nullptr) return kPpTagInvalidArg;
    const TagArray *pList = pptag_CursorGetArray(pCursor);
    marker.refPos = utoi_MapToRef(pList, marker.curPos);
    const uint64_t end64 = curEnd(marker);
    const uint32_t refEndPos = utoi_MapToRef(pList, end64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end64));
    // The two ends may be mapped by different markers and come out in reverse order; the length is
    // then zero instead of a wrapped difference.
    marker.refLen = refEndPos > marker.refPos ? refEndPos - marker.refPos : 0;
    uint32_t pos = marker.curPos;
    const ResultCode rc = pptag_CursorFindNext(pCursor, atOrAfter, &pos);
    // Finding no later marker is the normal case for the last word of an element, so it goes on to
    // the insertion.
    if (rc_Failed(rc) && rc != kPpTagNotFound) return rc;
    return pptag_CursorInsert(pCursor, &marker, 1);
}

ResultCode plainword_ObjOpen(void *pContext, uint32_t contextTag, PlainWord **ppObj) {
    if (ppObj == nullptr) return kPpTagInvalidArg;
    *ppObj = nullptr;
    const ServiceContext *pCtx = nullptr;
    if (pContext == nullptr || rc_Failed(ctx_GetFromHandle(pContext, contextTag, &pCtx))) return kPpTagInvalidArg;
    auto *pObj = static_cast<PlainWord *>(heap_Calloc(pCtx->pHeap, 1, sizeof(PlainWord)));
    if (pObj == nullptr) return kPpTagNoMemory;
    pObj->hContext = HandlePair{pContext, contextTag};
    pObj->pContext = pCtx;
    *ppObj = pObj;
    return kOk;
}

ResultCode plainword_ObjClose(PlainWord *pObj) {
    if (pObj != nullptr) heap_Free(pObj->pContext->pHeap, pObj);
    return kOk;
}

ResultCode plainword_Process(PlainWord *pObj, PpTagContainer *pContainer) {
    if (pObj == nullptr || pContainer == nullptr) return kPpTagInvalidArg;
    TagArray *pText = nullptr;
    ResultCode rc = pptag_GetArray(pContainer, kPpTagElementText, 1, &pText);
    if (rc == kPpTagNotFound) return kOk;
    if (rc_Failed(rc)) return rc;
    if (pText->count == 0) return kOk;
    PpTagCursor *pCursor = nullptr;
    rc = pptag_CursorOpen(pObj->hContext, pContainer, kPpTagElementMarkers, &pCursor);
    if (rc_Failed(rc)) return rc;
    TagArray *pList = pptag_CursorGetArray(pCursor);
    // Without a first marker there is no base for the word positions. The cursor is closed on this
    // path as on the normal one.
    if (pList->count == 0 || pList->pData == nullptr) {
        pptag_CursorClose(pCursor);
        return kPpErrFailure;
    }
    // m0 is measured from as a point while the words go in.
    PpMarker *m0 = pptag_Data<PpMarker>(pList);
    const uint32_t base = m0->curPos;
    const uint32_t savedRefLen = m0->refLen;
    const uint32_t savedCurLen = m0->curLen;
    // With its length kept, m0 could cover the words and utoi_MapToRef would skip it. As a point
    // it ends at the base and so counts for every word.
    m0->refLen = 0;
    m0->curLen = 0;
    // Words go after m0, which stays first.
    rc = pptag_CursorSeek(pCursor, 1);
    const uint32_t n = pText->count;
    uint32_t pos = 0;
    // Words are found in ascending order, so the cursor only has to move forward. The first failed
    // insertion ends the loop.
    while (rc_Ok(rc) && pos < n) {
        const WChar *pUnits = pptag_Data<const WChar>(pText);
        if (wtext_IsBlank(pUnits[pos])) {
            ++pos;
            continue;
        }
        const uint32_t start = pos;
        while (pos < n && !wtext_IsBlank(pUnits[pos])) ++pos;
        PpMarker word{};
        word.type = MARKER_WORD;
        // Units are two bytes wide. For "ab cde" at base 100 the words get cur (100,4) and
        // (106,6).
        word.curPos = static_cast<uint32_t>(static_cast<uint64_t>(base) + 2ull * start);
        word.curLen = 2 * (pos - start);
        rc = utoi_InsertMarker(pCursor, word);
    }
    // The array may have moved while it grew.
    m0 = pptag_Data<PpMarker>(pptag_CursorGetArray(pCursor));
    // This also runs after a failed insertion, so m0 gets its lengths back in either case.
    m0->refLen = savedRefLen;
    m0->curLen = savedCurLen;
    pptag_CursorClose(pCursor);
    return rc;
}

}  // namespace nlex
