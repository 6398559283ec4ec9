// Tag arrays, cursors and wide-text spans of the preprocessor. Every entry is
// a block of its own, so the views handed out stay put when tags are added.
#include "pp/tagarray.h"

#include <cstddef>
#include <cstring>

#include "pp/marker.h"

namespace nlex {

// Keeps a set of growable arrays, each found by its tag, and offers cursors that edit them and
// functions that move positions through 16-bit text. A container must be opened and its tags added
// before an array or cursor can be had; growth then swaps an entry's data block, while the view
// inside the entry keeps its address. Cursors borrow that view and share its count with direct
// users of the array, so one cursor's insert or remove leaves other cursors' positions unadjusted.
// The text functions need only a view and change nothing but the caller's positions.
struct PpTagEntry {
    uint16_t growthStep;
    TagArray view;
};

// Owns the entry list, the entries and their data blocks, all taken from pHeap. Entries are
// appended and stay until pptag_ObjClose, so an entry's index is the order in which its tag was
// added.
struct PpTagContainer {
    HandlePair hContext;
    Heap *pHeap;
    uint16_t count;
    PpTagEntry **ppEntries;
};

namespace {

Heap *heapOf(HandlePair hContext) {
    const ServiceContext *pCtx = nullptr;
    if (rc_Failed(ctx_GetFromHandle(hContext, &pCtx))) return nullptr;
    return pCtx->pHeap;
}

// Linear search; pptag_AddTag refuses a tag already present, so the first match is the sole one.
// On a miss *pIndex is left as it was.
PpTagEntry *findEntry(const PpTagContainer *pContainer, uint16_t tag, uint16_t *pIndex) {
    for (uint16_t i = 0; i < pContainer->count; ++i) {
        if (pContainer->ppEntries[i]->view.tag == tag) {
            if (pIndex != nullptr) *pIndex = i;
            return pContainer->ppEntries[i];
        }
    }
    return nullptr;
}

// Grows the data block and leaves the view unchanged on failure. With a step of 100, a minimum of
// 250 gives (2 + 1) * 100 = 300, while a minimum of 300 gives 400, because an exact multiple moves
// on to the next step.
ResultCode growEntry(Heap *pHeap, PpTagEntry *pEntry, uint32_t minCapacity) {
    TagArray &v = pEntry->view;
    if (minCapacity <= v.capacity) return kOk;
    const uint32_t step = pEntry->growthStep;
    // The new capacity is at most minCapacity + step, so this bound keeps it within 65535 and
    // makes the 16-bit cast below lossless.
    if (minCapacity > 65535u - step) return kPpTagInvalidArg;
    const uint32_t capacity = (minCapacity / step + 1) * step;
    void *pData = heap_Realloc(pHeap, v.pData, static_cast<size_t>(capacity) * v.elemSize);
    if (pData == nullptr) return kPpTagNoMemory;
    auto *pBytes = static_cast<uint8_t *>(pData);
    // Clearing starts at count, not at the old capacity, so leftovers of removed elements vanish
    // too. Elements a caller has written but not yet counted are also wiped, so count must be
    // updated before the array is grown again.
    std::memset(pBytes + static_cast<size_t>(v.count) * v.elemSize, 0,
                static_cast<size_t>(capacity - v.count) * v.elemSize);
    v.pData = pData;
    v.capacity = static_cast<uint16_t>(capacity);
    return kOk;
}

uint8_t *elementAt(const TagArray *pView, uint32_t index) {
    return static_cast<uint8_t *>(pView->pData) + static_cast<size_t>(index) * pView->elemSize;
}

// Searches [from, count) forward or [0, from] backward; -1 when nothing hits.
int32_t searchForward(const TagArray *pView, uint32_t from, PpTagPredicate pred, void *pUser) {
    for (uint32_t i = from; i < pView->count; ++i)
        if (pred(pUser, elementAt(pView, i)) != 0) return static_cast<int32_t>(i);
    return -1;
}

int32_t searchBackward(const TagArray *pView, uint32_t from, PpTagPredicate pred, void *pUser) {
    // Without this test, count - 1u would wrap for an empty array and the search would read
    // outside it.
    if (pView->count == 0) return -1;
    uint32_t i = from < pView->count ? from : pView->count - 1u;
    for (;;) {
        if (pred(pUser, elementAt(pView, i)) != 0) return static_cast<int32_t>(i);
        // Index 0 has to be tested before the decrement, since the unsigned index would wrap
        // instead of going negative.
        if (i == 0) return -1;
        --i;
    }
}

bool cursorOk(const PpTagCursor *pCursor) { return pCursor != nullptr && pCursor->pView != nullptr; }

}  // namespace

ResultCode pptag_ObjOpen(HandlePair hContext, PpTagContainer **ppContainer) {
    if (ppContainer == nullptr) return kPpTagInvalidArg;
    *ppContainer = nullptr;
    Heap *pHeap = heapOf(hContext);
    if (pHeap == nullptr) return kPpTagInvalidArg;
    // The zeroed block gives a count of 0 and a null entry list, which pptag_AddTag relies on when
    // it reallocates the list for the first tag.
    auto *pContainer = static_cast<PpTagContainer *>(heap_Calloc(pHeap, 1, sizeof(PpTagContainer)));
    if (pContainer == nullptr) return kPpTagNoMemory;
    pContainer->hContext = hContext;
    pContainer->pHeap = pHeap;
    *ppContainer = pContainer;
    return kOk;
}

ResultCode pptag_ObjClose(PpTagContainer *pContainer) {
    if (pContainer == nullptr) return kOk;
    Heap *pHeap = pContainer->pHeap;
    // Frees from the inside out: the data pointers live in the entries and the entry pointers in
    // the list, so each holder has to outlast what it points to.
    for (uint16_t i = 0; i < pContainer->count; ++i) {
        heap_Free(pHeap, pContainer->ppEntries[i]->view.pData);
        heap_Free(pHeap, pContainer->ppEntries[i]);
    }
    heap_Free(pHeap, pContainer->ppEntries);
    heap_Free(pHeap, pContainer);
    return kOk;
}

ResultCode pptag_AddTag(PpTagContainer *pContainer, uint16_t tag, uint16_t elemSize, uint16_t growthStep) {
    // A step of 0 would divide by zero in growEntry, and a count of 0xFFFF would wrap to 0 when
    // the new entry is appended.
    if (pContainer == nullptr || elemSize == 0 || growthStep == 0 || pContainer->count == 0xFFFF)
        return kPpTagInvalidArg;
    if (findEntry(pContainer, tag, nullptr) != nullptr) return kPpTagPresent;
    Heap *pHeap = pContainer->pHeap;
    auto *pEntry = static_cast<PpTagEntry *>(heap_Calloc(pHeap, 1, sizeof(PpTagEntry)));
    // The entry is allocated before the list is resized, so once the resize succeeds nothing else
    // can fail and the new list pointer is sure to be stored. If the entry allocation fails, the
    // list is not touched.
    void *pGrown = pEntry == nullptr ? nullptr
                                     : heap_Realloc(pHeap, pContainer->ppEntries,
                                                    (pContainer->count + 1u) * sizeof(PpTagEntry *));
    if (pGrown == nullptr) {
        heap_Free(pHeap, pEntry);
        return kPpTagNoMemory;
    }
    pEntry->growthStep = growthStep;
    pEntry->view.tag = tag;
    pEntry->view.elemSize = elemSize;
    pContainer->ppEntries = static_cast<PpTagEntry **>(pGrown);
    pContainer->ppEntries[pContainer->count++] = pEntry;
    return kOk;
}

ResultCode pptag_FindTag(const PpTagContainer *pContainer, uint16_t tag, uint16_t *pIndex) {
    if (pContainer == nullptr || pIndex == nullptr) return kPpTagInvalidArg;
    return findEntry(pContainer, tag, pIndex) != nullptr ? kOk : kPpTagNotFound;
}

// Asking for 1 element is enough to get the view, but on a new array it already allocates a block:
// with a step of 64, (1 / 64 + 1) * 64 = 64 elements. On failure *ppView is null.
ResultCode pptag_GetArray(PpTagContainer *pContainer, uint16_t tag, uint32_t minCapacity, TagArray **ppView) {
    if (ppView != nullptr) *ppView = nullptr;
    if (pContainer == nullptr || ppView == nullptr || minCapacity == 0) return kPpTagInvalidArg;
    PpTagEntry *pEntry = findEntry(pContainer, tag, nullptr);
    if (pEntry == nullptr) return kPpTagNotFound;
    ResultCode rc = growEntry(pContainer->pHeap, pEntry, minCapacity);
    if (rc_Failed(rc)) return rc;
    *ppView = &pEntry->view;
    return kOk;
}

// The cursor is allocated from the heap of hContext, not from the container's, and keeps the
// handle so that pptag_CursorClose finds the same heap again. It starts at position 0 and must not
// be used once the container is closed.
ResultCode pptag_CursorOpen(HandlePair hContext, PpTagContainer *pContainer, uint16_t tag, PpTagCursor **ppCursor) {
    if (ppCursor == nullptr) return kPpTagInvalidArg;
    *ppCursor = nullptr;
    Heap *pHeap = heapOf(hContext);
    if (pContainer == nullptr || pHeap == nullptr) return kPpTagInvalidArg;
    PpTagEntry *pEntry = findEntry(pContainer, tag, nullptr);
    if (pEntry == nullptr) return kPpTagNotFound;
    auto *pCursor = static_cast<PpTagCursor *>(heap_Calloc(pHeap, 1, sizeof(PpTagCursor)));
    if (pCursor == nullptr) return kPpTagNoMemory;
    pCursor->hContext = hContext;
    pCursor->pContainer = pContainer;
    pCursor->pView = &pEntry->view;
    *ppCursor = pCursor;
    return kOk;
}

// Looks the heap up through the stored context, which must therefore still be open. The container
// is not touched here, so it may already be closed.
ResultCode pptag_CursorClose(PpTagCursor *pCursor) {
    if (pCursor == nullptr) return kOk;
    heap_Free(heapOf(pCursor->hContext), pCursor);
    return kOk;
}

ResultCode pptag_CursorSeek(PpTagCursor *pCursor, int32_t pos) {
    if (!cursorOk(pCursor)) return kPpTagInvalidArg;
    const int64_t count = pCursor->pView->count;
    const int64_t target = pos < 0 ? count + pos : pos;
    // The end itself is a legal target. With 10 elements, -3 gives 7, -10 gives 0 and 10 gives the
    // end, while -11 and 11 are refused and the position stays.
    if (target < 0 || target > count) return kPpTagOutOfRange;
    pCursor->pos = static_cast<uint16_t>(target);
    return kOk;
}

uint16_t pptag_CursorGetCount(const PpTagCursor *pCursor) { return cursorOk(pCursor) ? pCursor->pView->count : 0; }

ResultCode pptag_CursorGetPos(const PpTagCursor *pCursor, uint16_t *pPos) {
    if (!cursorOk(pCursor) || pPos == nullptr) return kPpTagInvalidArg;
    if (pptag_CursorAtEnd(pCursor)) return kPpTagOutOfRange;
    *pPos = pCursor->pos;
    return kOk;
}

// An unusable cursor counts as being at the end, so a loop on this test stops. The comparison is
// >= because callers may lower the array's count directly and leave the position beyond it.
int pptag_CursorAtEnd(const PpTagCursor *pCursor) {
    return (!cursorOk(pCursor) || pCursor->pos >= pCursor->pView->count) ? 1 : 0;
}

TagArray *pptag_CursorGetArray(const PpTagCursor *pCursor) { return cursorOk(pCursor) ? pCursor->pView : nullptr; }

ResultCode pptag_CursorGetElement(const PpTagCursor *pCursor, uint16_t index, void **ppElement) {
    if (ppElement != nullptr) *ppElement = nullptr;
    if (!cursorOk(pCursor) || ppElement == nullptr) return kPpTagInvalidArg;
    // The special index cannot hide a real element: a 16-bit count allows indexes up to 65534 at
    // most.
    const uint16_t i = index == kPpTagCursorPos ? pCursor->pos : index;
    if (i >= pCursor->pView->count) return kPpTagOutOfRange;
    *ppElement = elementAt(pCursor->pView, i);
    return kOk;
}

ResultCode pptag_FindNextFrom(const PpTagCursor *pCursor, PpTagPredicate pred, void *pUser, uint16_t *pIndex) {
    if (!cursorOk(pCursor) || pred == nullptr || pIndex == nullptr) return kPpTagInvalidArg;
    const int32_t hit = searchForward(pCursor->pView, pCursor->pos, pred, pUser);
    if (hit < 0) return kPpTagNotFound;
    *pIndex = static_cast<uint16_t>(hit);
    return kOk;
}

ResultCode pptag_FindPrevFrom(const PpTagCursor *pCursor, PpTagPredicate pred, void *pUser, uint16_t *pIndex) {
    if (!cursorOk(pCursor) || pred == nullptr || pIndex == nullptr) return kPpTagInvalidArg;
    const int32_t hit = searchBackward(pCursor->pView, pCursor->pos, pred, pUser);
    if (hit < 0) return kPpTagNotFound;
    *pIndex = static_cast<uint16_t>(hit);
    return kOk;
}

// The element at the current position is tested too, so repeating the call after a hit finds the
// same element again; step past it with pptag_CursorSeek first.
ResultCode pptag_CursorFindNext(PpTagCursor *pCursor, PpTagPredicate pred, void *pUser) {
    uint16_t index = 0;
    ResultCode rc = pptag_FindNextFrom(pCursor, pred, pUser, &index);
    // Not-found is answered only after the cursor has passed its checks, so it can be dereferenced
    // here; an invalid cursor gives a different code.
    if (rc == kPpTagNotFound) pCursor->pos = pCursor->pView->count;
    if (rc_Ok(rc)) pCursor->pos = index;
    return rc;
}

// Unlike the forward search, a miss leaves the position where it was.
ResultCode pptag_CursorFindPrev(PpTagCursor *pCursor, PpTagPredicate pred, void *pUser) {
    uint16_t index = 0;
    ResultCode rc = pptag_FindPrevFrom(pCursor, pred, pUser, &index);
    if (rc_Ok(rc)) pCursor->pos = index;
    return rc;
}

ResultCode pptag_CursorInsert(PpTagCursor *pCursor, const void *pElements, uint32_t n) {
    if (!cursorOk(pCursor)) return kPpTagInvalidArg;
    if (n == 0) return kOk;
    TagArray *pView = pCursor->pView;
    if (pElements == nullptr) return kPpTagInvalidArg;
    // A caller may have lowered count below the position; the length of the tail moved below would
    // then be negative.
    if (pCursor->pos > pView->count) return kPpTagOutOfRange;
    // No 16-bit array holds more than 65535 elements; the check also keeps
    // count + n from wrapping before the array's own growth check sees it.
    if (n > 0xFFFFu) return kPpTagInvalidArg;
    TagArray *pGrown = nullptr;
    // Growth changes the shared view in place, so pView already shows the new block afterwards and
    // pGrown is not needed. A refusal returns before any element has moved.
    ResultCode rc = pptag_GetArray(pCursor->pContainer, pView->tag, static_cast<uint32_t>(pView->count) + n, &pGrown);
    if (rc_Failed(rc)) return rc;
    const size_t size = pView->elemSize;
    // This address must be taken after the growth, which may have moved the data. With 5 elements,
    // position 2 and n = 3, elements 2 to 4 move to 5 to 7, the new ones fill 2 to 4, and the
    // position becomes 5.
    uint8_t *pAt = elementAt(pView, pCursor->pos);
    std::memmove(pAt + n * size, pAt, (pView->count - pCursor->pos) * size);
    std::memcpy(pAt, pElements, n * size);
    pView->count = static_cast<uint16_t>(pView->count + n);
    pCursor->pos = static_cast<uint16_t>(pCursor->pos + n);
    return kOk;
}

ResultCode pptag_CursorRemove(PpTagCursor *pCursor, uint16_t index, uint32_t n) {
    if (!cursorOk(pCursor)) return kPpTagInvalidArg;
    TagArray *pView = pCursor->pView;
    if (index >= pView->count) return kPpTagOutOfRange;
    if (n == 0) return kOk;
    const uint32_t left = pView->count - index;
    // Asking for too many is not an error: with 10 elements, index 8 and n = 5 remove 2. Capacity
    // stays, and the vacated slots keep their old bytes.
    if (n > left) n = left;
    const size_t size = pView->elemSize;
    uint8_t *pAt = elementAt(pView, index);
    std::memmove(pAt, pAt + n * size, (left - n) * size);
    pView->count = static_cast<uint16_t>(pView->count - n);
    // Keeps the cursor on the same element where that survives. Removing 3 from index 4 turns
    // position 9 into 6 and 7 into 4; 5 falls inside the range and becomes 4; 4 or less stays.
    if (pCursor->pos >= index + n)
        pCursor->pos = static_cast<uint16_t>(pCursor->pos - n);
    else if (pCursor->pos > index)
        pCursor->pos = index;
    return kOk;
}

// ---------------------------------------------------------------------------
// Wide-text spans

namespace {

bool textOk(const TagArray *pText) { return pText != nullptr && pText->elemSize == 2; }

uint16_t unitAt(const TagArray *pText, uint32_t pos) { return pptag_Data<const uint16_t>(pText)[pos]; }

// A position beyond the text stands at its last unit (0 for empty text).
uint32_t clampPos(const TagArray *pText, uint32_t pos) {
    if (pText->count == 0) return 0;
    return pos < pText->count ? pos : pText->count - 1u;
}

bool isIn(uint16_t unit, const uint16_t *pSet, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (pSet[i] == unit) return true;
    return false;
}

// The list ends at its NUL, so a text unit of 0 never counts as a break.
bool isBreak(const uint16_t *pBreaks, uint16_t unit) {
    if (pBreaks == nullptr) return false;
    for (; *pBreaks != 0; ++pBreaks)
        if (*pBreaks == unit) return true;
    return false;
}

// A full stop at the starting position is passed over, so a scan begun on a sentence's own final
// '.' goes on to an earlier stop. Other stop characters do count there.
bool isStopAt(const TagArray *pText, uint32_t i, uint32_t start, const uint16_t *pStops, uint32_t nStops) {
    const uint16_t unit = unitAt(pText, i);
    if (i == start && unit == u'.') return false;
    return isIn(unit, pStops, nStops);
}

// Moves forward while the unit's blankness equals `blank`.
ResultCode skipForward(const TagArray *pText, uint32_t *pPos, uint32_t end, bool blank) {
    if (!textOk(pText) || pPos == nullptr) return kPpTagInvalidArg;
    if (end > pText->count) end = pText->count;
    uint32_t p = *pPos;
    while (p < end && wtext_IsBlank(unitAt(pText, p)) == blank) ++p;
    if (p > *pPos) *pPos = p;
    return kOk;
}

}  // namespace

// These five units are the complete set; others such as U+00A0 or U+3000 end a run of blanks.
bool wtext_IsBlank(uint16_t unit) {
    return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ' || unit == 0xFEFF;
}

ResultCode wtext_SkipLeadingBlanks(const TagArray *pText, uint32_t *pCount, const TagArray *pMarkers,
                                   uint32_t *pMarkerIndex) {
    if (!textOk(pText) || pCount == nullptr) return kPpTagInvalidArg;
    if (pMarkers != nullptr && (pMarkerIndex == nullptr || pMarkers->elemSize != sizeof(PpMarker)))
        return kPpTagInvalidArg;
    uint32_t count = 0;
    while (count < pText->count && wtext_IsBlank(unitAt(pText, count))) ++count;
    *pCount = count;
    if (pMarkers == nullptr) return kOk;
    auto curPosOf = [pMarkers](uint32_t i) { return pptag_Data<const PpMarker>(pMarkers)[i].curPos; };
    uint32_t index = 0;
    if (pMarkers->count > 0) {
        // The first marker's curPos is taken as the byte position of unit 0, at two bytes a unit.
        // If it is 100 and 3 blanks lead, the limit is 106, so markers at 100, 104 and 106 give
        // index 2. The sum is 64-bit so that it cannot wrap.
        const uint64_t first = static_cast<uint64_t>(curPosOf(0)) + 2ull * count;
        while (index < pMarkers->count && curPosOf(index) < first) ++index;
    }
    *pMarkerIndex = index;
    return kOk;
}

ResultCode wtext_SkipBlanks(const TagArray *pText, uint32_t *pPos, uint32_t end) {
    return skipForward(pText, pPos, end, true);
}

// Paired with wtext_SkipBlanks this walks word by word: in "ab  cd" it goes from 0 to 2, and
// skipping blanks then gives 4. A position already at or past the end is left alone.
ResultCode wtext_SkipNonBlanks(const TagArray *pText, uint32_t *pPos, uint32_t end) {
    return skipForward(pText, pPos, end, false);
}

// Stops on the last non-blank unit at or before the position, or on unit 0 even if that one is
// blank.
ResultCode wtext_SkipBlanksBack(const TagArray *pText, uint32_t *pPos) {
    if (!textOk(pText) || pPos == nullptr) return kPpTagInvalidArg;
    if (pText->count == 0) return kOk;
    uint32_t p = clampPos(pText, *pPos);
    while (p > 0 && wtext_IsBlank(unitAt(pText, p))) --p;
    *pPos = p;
    return kOk;
}

// With stops given, the result is the unit after the stop found, or the start itself if a stop
// stands there. In "Hi. Go." from 6, the final '.' is passed over, the one at 2 is found and the
// result is 3. Without stops it lands on the nearest blank, or on 0.
ResultCode wtext_ScanBackToStop(const TagArray *pText, uint32_t *pPos, const uint16_t *pStops, uint32_t nStops) {
    if (!textOk(pText) || pPos == nullptr || (nStops != 0 && pStops == nullptr)) return kPpTagInvalidArg;
    if (pText->count == 0 || *pPos == 0) {
        *pPos = 0;
        return kOk;
    }
    const uint32_t start = clampPos(pText, *pPos);
    if (nStops == 0) {
        uint32_t p = start;
        while (p > 0 && !wtext_IsBlank(unitAt(pText, p))) --p;
        *pPos = p;
        return kOk;
    }
    // Stands when no stop is met; the loop ends at unit 1, so unit 0 is never tested.
    uint32_t result = 1;
    for (uint32_t i = start; i >= 1; --i) {
        if (isStopAt(pText, i, start, pStops, nStops)) {
            result = i == start ? start : i + 1;
            break;
        }
    }
    *pPos = result;
    return kOk;
}

// Differs from wtext_ScanBackToStop in landing on the stop itself, in giving 0 when there is none,
// and in also stopping at units from U+4E00 to U+9FFF, even at the start. In "Hi. Go." from 6 it
// gives 2.
ResultCode wtext_ScanBackToStopCjk(const TagArray *pText, uint32_t *pPos, const uint16_t *pStops, uint32_t nStops) {
    if (!textOk(pText) || pPos == nullptr || (nStops != 0 && pStops == nullptr)) return kPpTagInvalidArg;
    uint32_t result = 0;
    if (pText->count != 0) {
        const uint32_t start = clampPos(pText, *pPos);
        for (uint32_t i = start; i >= 1; --i) {
            const uint16_t unit = unitAt(pText, i);
            const bool stop = nStops != 0 ? isStopAt(pText, i, start, pStops, nStops) : wtext_IsBlank(unit);
            if (stop || (unit >= 0x4E00 && unit <= 0x9FFF)) {
                result = i;
                break;
            }
        }
    }
    *pPos = result;
    return kOk;
}

ResultCode wtext_BackToBreak(const uint16_t *pBreaks, const TagArray *pText, uint32_t *pPos) {
    if (!textOk(pText) || pPos == nullptr) return kPpTagInvalidArg;
    if (pText->count == 0) {
        *pPos = 0;
        return kOk;
    }
    uint32_t p = clampPos(pText, *pPos);
    while (p > 0 && wtext_IsBlank(unitAt(pText, p))) --p;
    while (p > 0 && !wtext_IsBlank(unitAt(pText, p)) && !isBreak(pBreaks, unitAt(pText, p))) --p;
    // The walk so far may have ended on a mere blank. A listed break further back is preferred,
    // however far; without one the blank stays. In "one, two three" from the last unit, p is 8
    // here and becomes 3, the comma.
    if (!isBreak(pBreaks, unitAt(pText, p))) {
        uint32_t q = p;
        while (q > 0 && !isBreak(pBreaks, unitAt(pText, q))) --q;
        if (isBreak(pBreaks, unitAt(pText, q))) p = q;
    }
    *pPos = p;
    return kOk;
}

ResultCode wtext_CutAtBreak(const uint16_t *pBreaks, const TagArray *pText, uint32_t start, uint32_t *pEnd) {
    if (!textOk(pText) || pEnd == nullptr) return kPpTagInvalidArg;
    if (*pEnd <= start) return kOk;
    // Turns the byte distance into a unit index, which the calls below clamp to the text. For
    // "one, two three" with a comma break, start 100 and end 128 give 14; the break is found at 3,
    // and the new end is 100 + 2 * 4 = 108, just after the comma.
    uint32_t p = (*pEnd - start) / 2;
    ResultCode rc = wtext_BackToBreak(pBreaks, pText, &p);
    if (rc_Ok(rc)) rc = wtext_SkipBlanksBack(pText, &p);
    const uint64_t end = start + 2ull * (p + 1);
    // A p of 0 means no usable place was found, so the caller's end is kept rather than cut down
    // to a single unit. The 64-bit end is checked before it is narrowed.
    if (rc_Ok(rc) && p > 0 && end <= 0xFFFFFFFFu) *pEnd = static_cast<uint32_t>(end);
    return rc;
}

}  // namespace nlex
