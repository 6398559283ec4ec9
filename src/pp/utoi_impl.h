// Helpers shared by the mixed-script scanner and normaliser: the element
// arrays, region spans checked against the text, and text edits that keep
// the element's markers in place.
#pragma once

#include <cstdint>

#include "pp/marker.h"
#include "pp/ppdata.h"
#include "pp/tagarray.h"

namespace nlex {

// The element arrays: text (1020) and markers (1021, led by m0).
struct UtoiElement {
    PpTagContainer *pContainer;
    TagArray *pText;
    TagArray *pList;
};

// Fetches both arrays; a list that is empty or not led by a MARKER_SYNC
// 0x81102000.
ResultCode utoi_GetElement(PpTagContainer *pContainer, UtoiElement *pElem);

inline PpMarker *utoi_Markers(const UtoiElement &e) { return pptag_Data<PpMarker>(e.pList); }
inline WChar *utoi_Units(const UtoiElement &e) { return pptag_Data<WChar>(e.pText); }
inline uint32_t utoi_Base(const UtoiElement &e) { return utoi_Markers(e)[0].curPos; }
inline bool utoi_IsRegion(const PpMarker &m) { return m.type == MARKER_SET_TYPE_OF_INPUT; }

// The units [*pStart, *pStart + *pUnits) of marker `index`: its curPos must
// lie on a unit at or after m0 and its end inside the element text, else
// 0x81102007.
ResultCode utoi_Span(const UtoiElement &e, uint32_t index, uint32_t *pStart, uint32_t *pUnits);

// Replaces units [at, at + oldUnits) of the text by `newUnits` units (which
// must not point into the text). The markers after `index` in the list
// move: one at or after the old end by the change, one inside the old
// stretch to its start. `at` and the stretch must lie inside the text.
ResultCode utoi_ReplaceText(UtoiElement *pElem, uint32_t index, uint32_t at, uint32_t oldUnits,
                            const WChar *pNew, uint32_t newUnits);

// Inserts a region marker of `type` at list place `seekTo` through the
// cursor, which then stands behind it; the element's list view follows.
ResultCode utoi_InsertRegion(UtoiElement *pElem, PpTagCursor *pCursor, uint32_t seekTo, uint32_t curPos,
                             uint32_t curLen, uint32_t type);

// Removes marker `index` from the list.
void utoi_RemoveMarker(UtoiElement *pElem, uint32_t index);

// Traces the text and every marker at level 5 under a title.
void utoi_Dump(const ServiceContext *pContext, const UtoiElement &e, const char *pTitle);

inline constexpr int32_t kUtoiTraceLevel = 5;

}  // namespace nlex
