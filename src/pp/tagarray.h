// Tag arrays and wide-text spans of the preprocessor.
//
// The parts of the preprocessing stage hand text and markers to each other
// through a few growable arrays held in one container per stage object, each
// known by a 16-bit tag: the input block, the escape-processed text block and
// its markers, the marker string pool, the element's text and markers, and a
// byte array of the mixed-script normaliser. Callers fetch an array's view
// (`TagArray`) with pptag_GetArray, which also grows it, and read and write
// its count and final flag directly; the data pointer may change whenever
// the array grows, the view itself stays where it is for the container's
// life. Cursors walk, search, insert into and remove from one array.
//
// Growth: an array asked for a minimum capacity it lacks gets
// (minimum / step + 1) * step elements, so always more than the minimum; the
// new elements read as 0. A minimum above 65535 - step is refused, so counts
// and capacities never wrap their 16 bits.
//
// The wide-text span operations move unit positions over UTF-16 text by
// blanks (TAB, LF, CR, space and U+FEFF), words and stop characters. A
// position at or beyond the text's count stands for its last unit.
//
// Failures carry module number 0x11.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

inline constexpr ResultCode kPpTagInvalidArg = 0x81102007u;
inline constexpr ResultCode kPpTagNoMemory = 0x8110200Au;
inline constexpr ResultCode kPpTagOutOfRange = 0x8110200Fu;
inline constexpr ResultCode kPpTagNotFound = 0x81102014u;
inline constexpr ResultCode kPpTagPresent = 0x81102018u;

// The arrays of the preprocessing stage.
inline constexpr uint16_t kPpTagInputBlock = 1000;     // UTF-16 units read from the input stream
inline constexpr uint16_t kPpTagTextBlock = 1010;      // escape-processed text
inline constexpr uint16_t kPpTagTextMarkers = 1011;    // PpMarker records of the text block
inline constexpr uint16_t kPpTagStringPool = 1012;     // marker string pool (UTF-16 units)
inline constexpr uint16_t kPpTagElementText = 1020;    // the element's text
inline constexpr uint16_t kPpTagElementMarkers = 1021; // the element's markers
inline constexpr uint16_t kPpTagNormBytes = 1029;      // byte array of the mixed-script normaliser

// An array seen from its tag. `count` and `final` belong to the callers;
// `count` must stay at or below `capacity`.
struct TagArray {
    uint16_t tag;
    uint16_t elemSize;
    void *pData;
    uint16_t count;
    uint16_t capacity;
    uint32_t final;
};

struct PpTagContainer;

// A position in one array: 0 to count, count meaning the end.
struct PpTagCursor {
    HandlePair hContext;
    PpTagContainer *pContainer;
    TagArray *pView;
    uint16_t pos;
};

// Answers non-zero for the element searched for.
using PpTagPredicate = int (*)(void *pUser, const void *pElement);

ResultCode pptag_ObjOpen(HandlePair hContext, PpTagContainer **ppContainer);
// Frees every array's data, the entries and the container (null: nothing).
ResultCode pptag_ObjClose(PpTagContainer *pContainer);
// A new empty array (capacity 0); size and step must not be 0.
ResultCode pptag_AddTag(PpTagContainer *pContainer, uint16_t tag, uint16_t elemSize, uint16_t growthStep);
ResultCode pptag_FindTag(const PpTagContainer *pContainer, uint16_t tag, uint16_t *pIndex);
// The array's view, grown to hold at least `minCapacity` (at least 1)
// elements. The count is never changed here.
ResultCode pptag_GetArray(PpTagContainer *pContainer, uint16_t tag, uint32_t minCapacity, TagArray **ppView);
inline constexpr uint32_t pptag_UnitSize() { return 2; }

// Elements of a view, typed; `T` must match the element size.
template <typename T>
T *pptag_Data(const TagArray *pView) {
    return static_cast<T *>(pView->pData);
}

ResultCode pptag_CursorOpen(HandlePair hContext, PpTagContainer *pContainer, uint16_t tag, PpTagCursor **ppCursor);
ResultCode pptag_CursorClose(PpTagCursor *pCursor);
// A negative position counts from the end (count + pos, not below 0).
ResultCode pptag_CursorSeek(PpTagCursor *pCursor, int32_t pos);
uint16_t pptag_CursorGetCount(const PpTagCursor *pCursor);
// kPpTagOutOfRange when the cursor stands at the end.
ResultCode pptag_CursorGetPos(const PpTagCursor *pCursor, uint16_t *pPos);
int pptag_CursorAtEnd(const PpTagCursor *pCursor);
TagArray *pptag_CursorGetArray(const PpTagCursor *pCursor);
// Index kPpTagCursorPos means the cursor's position.
inline constexpr uint16_t kPpTagCursorPos = 0xFFFF;
ResultCode pptag_CursorGetElement(const PpTagCursor *pCursor, uint16_t index, void **ppElement);

// Forward from the position to the end; the cursor stops on the first hit,
// or at the end with kPpTagNotFound.
ResultCode pptag_CursorFindNext(PpTagCursor *pCursor, PpTagPredicate pred, void *pUser);
// Backward from the position (the last element when at the end) to element 0.
ResultCode pptag_CursorFindPrev(PpTagCursor *pCursor, PpTagPredicate pred, void *pUser);
// The same searches, giving the hit's index and leaving the cursor alone.
ResultCode pptag_FindNextFrom(const PpTagCursor *pCursor, PpTagPredicate pred, void *pUser, uint16_t *pIndex);
ResultCode pptag_FindPrevFrom(const PpTagCursor *pCursor, PpTagPredicate pred, void *pUser, uint16_t *pIndex);

// Inserts n elements at the position (the array grows as pptag_GetArray
// grows it, so more than it can ever hold is refused with kPpTagInvalidArg);
// the cursor then stands after them. `pElements` must not point into the
// array itself.
ResultCode pptag_CursorInsert(PpTagCursor *pCursor, const void *pElements, uint32_t n);
// Removes up to n elements from `index`; a position inside the range moves
// to `index`, one after it moves back by the number removed.
ResultCode pptag_CursorRemove(PpTagCursor *pCursor, uint16_t index, uint32_t n);

// Wide-text spans over 16-bit arrays; positions are unit indexes.
bool wtext_IsBlank(uint16_t unit);
// Leading blanks of the text; with a marker array, also the index of the
// first marker at or after the first non-blank unit (the marker count when
// there is none).
ResultCode wtext_SkipLeadingBlanks(const TagArray *pText, uint32_t *pCount, const TagArray *pMarkers,
                                   uint32_t *pMarkerIndex);
ResultCode wtext_SkipBlanks(const TagArray *pText, uint32_t *pPos, uint32_t end);
ResultCode wtext_SkipNonBlanks(const TagArray *pText, uint32_t *pPos, uint32_t end);
ResultCode wtext_SkipBlanksBack(const TagArray *pText, uint32_t *pPos);
ResultCode wtext_ScanBackToStop(const TagArray *pText, uint32_t *pPos, const uint16_t *pStops, uint32_t nStops);
ResultCode wtext_ScanBackToStopCjk(const TagArray *pText, uint32_t *pPos, const uint16_t *pStops, uint32_t nStops);
// `pBreaks` is a NUL-terminated list of break characters, or null for none.
ResultCode wtext_BackToBreak(const uint16_t *pBreaks, const TagArray *pText, uint32_t *pPos);
// `start` and `*pEnd` are byte positions; unit 0 of the text lies at `start`.
ResultCode wtext_CutAtBreak(const uint16_t *pBreaks, const TagArray *pText, uint32_t start, uint32_t *pEnd);

}  // namespace nlex
