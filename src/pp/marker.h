// Preprocessor markers: the records by which the preprocessing stages tell
// every later stage where an instruction or a structural fact applies in the
// text (a sentence or paragraph boundary, a word, an instruction from an
// escape sequence, the synchronisation point that anchors a list to the
// text). They travel beside the text in the marker stream
// "application/x-lumaspeak-markers-pp;version=4.0" and end up with the
// sentence in the linguistic database.
//
// Positions: `refPos`/`refLen` are byte offsets in the reference text (the
// preprocessor's UTF-16 input stream), `curPos`/`curLen` byte offsets in the
// output text of the stage that wrote the list (`curLen` 0 for a point).
//
// Ownership: a record that is a stream element or a database field owns the
// string of a string-valued type (ppmarker_IsStringType). Copying such a
// record duplicates its string into the destination's heap, a null string
// becoming an empty one; releasing it frees the string. Records of the other
// types own nothing and copy as plain data.
//
// While the preprocessor builds a list, the value of a string-valued marker
// is an index into the marker string pool (tag array 1012: NUL-terminated
// UTF-16 strings back to back, the index being the offset in units of a
// string's first unit; kPpMarkerNoString for a marker without a string). It
// becomes a pointer into the pool just before the list is written out, and
// the stream write then makes the stream's own copies.
#pragma once

#include <cstdint>

#include "pp/tagarray.h"
#include "runtime/heap.h"
#include "runtime/wstr.h"

namespace nlex {

enum PpMarkerType : uint32_t {
    MARKER_UNDEF = 0,
    MARKER_WORD = 1,
    MARKER_SENTENCE_BOUNDARY = 2,
    MARKER_ESC_SENTENCE_BOUNDARY = 3,
    MARKER_PARAGRAPH_BOUNDARY = 4,
    MARKER_TERM = 5,
    MARKER_SET_TYPE_OF_DOCUMENT = 6,
    MARKER_SET_TYPE_OF_INPUT = 7,
    MARKER_INSERT_PAUSE = 8,
    MARKER_PUT_SENTENCE_ACCENT = 9,
    MARKER_PUT_WORD_STRESS_1 = 10,
    MARKER_PUT_WORD_STRESS_2 = 11,
    MARKER_SET_DOMAIN = 12,
    MARKER_SET_DEFAULT = 13,
    MARKER_SET_PARTOFSPEECH = 14,
    MARKER_SET_PITCH_100 = 16,
    MARKER_SET_RATE_100 = 18,
    MARKER_SET_RATE_WPM = 19,
    MARKER_SET_READ_MODE = 20,
    MARKER_SET_TN = 21,
    MARKER_SET_VOICE = 22,
    MARKER_SET_VOLUME_100 = 24,
    MARKER_SET_WAIT_FACTOR = 25,
    MARKER_INSERT_AUDIO = 26,
    MARKER_INSERT_BOOKMARK = 29,
    MARKER_SET_SPELL_PAUSE = 31,
    MARKER_MULTIWORD = 32,
    MARKER_PHONEME = 33,
    MARKER_SET_PHON = 34,
    MARKER_SET_DOMAIN_END = 35,
    MARKER_SET_LANG = 36,
    MARKER_SET_HEXA = 37,
    MARKER_PHONEME_KVP = 38,
    MARKER_INT_HEXA = 39,
    MARKER_INSERT_PROMPT = 40,
    MARKER_SYNC = 16384,
};

// A number, or for a string-valued type a NUL-terminated UTF-16 string
// (null: no string); a pool index while the preprocessor builds a list.
union PpMarkerValue {
    WChar *pString;
    uint32_t number;
};

struct PpMarker {
    uint32_t type;
    uint32_t refPos;
    uint32_t refLen;
    uint32_t curPos;
    uint32_t curLen;
    PpMarkerValue value;
};

// The value takes the pointer's width: every size, stride and descriptor
// uses sizeof(PpMarker).
static_assert(sizeof(void *) != 8 || sizeof(PpMarker) == 32, "PpMarker is 32 bytes with 64-bit pointers");
static_assert(sizeof(void *) != 4 || sizeof(PpMarker) == 24, "PpMarker is 24 bytes with 32-bit pointers");

// Pool index of a string-valued marker without a string.
inline constexpr uint32_t kPpMarkerNoString = 0xFFFFFFFFu;

// True for exactly the types 6, 12, 21, 22, 26, 29, 34, 36, 37, 38, 39 and 40.
bool ppmarker_IsStringType(uint32_t type);
// The type's name for traces and dumps; "MARKER_UNDEF" for an unnamed id.
const char *ppmarker_TypeName(uint32_t type);

// Sorts markers 1 to count-1 by current position, stably (an insertion sort,
// which gives what swapping neighbours until none is out of order gives);
// marker 0, the element's own, stays first.
void ppmarker_SortAfterFirst(PpMarker *pMarkers, uint32_t count);

// Element callbacks of records that own their strings (answer 1 for
// success, 0 when the string cannot be allocated). Copy expects `pDst` to
// hold a byte copy of `pSrc` already (the two may be the same record) and
// gives it its own string; free releases and clears the string.
int ppmarker_Copy(const void *pSrc, Heap *pHeap, void *pDst);
void ppmarker_Free(void *pMarker, Heap *pHeap);

// Marker string pool (the container's array kPpTagStringPool).
// The index of `pString` in the pool: the first identical string from the
// pool's start, or the string appended with its NUL. `pString` may point
// into the pool itself.
ResultCode ppmarker_PoolAdd(PpTagContainer *pContainer, const WChar *pString, uint32_t *pIndex);
// Prepares `*pMarker` for a working list: a string-valued marker gets the
// pool index of `pString` (kPpMarkerNoString when it is null); a marker of
// another type keeps its value.
ResultCode ppmarker_PoolSetValue(PpTagContainer *pContainer, PpMarker *pMarker, const WChar *pString);
// The pool string at `index`, or null when the index does not start inside
// the pool's terminated text.
const WChar *ppmarker_PoolString(const TagArray *pPool, uint32_t index);
// Turns the pool indexes of a list's string-valued markers into pointers
// into the pool (kPpMarkerNoString into null), just before the list is
// written. An index outside the pool becomes null and the answer is
// kPpTagInvalidArg after the whole list is converted.
ResultCode ppmarker_PoolToPointers(PpMarker *pMarkers, uint32_t count, const TagArray *pPool);

}  // namespace nlex
