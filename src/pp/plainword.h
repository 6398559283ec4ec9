// The plain word unit: the word markers of an element in the plain mode.
//
// After the sentence parser has cut an element into the element arrays
// (1020 text, 1021 markers led by the MARKER_SYNC m0 at the element's byte
// position), the unit marks each run of non-blank units with a MARKER_WORD
// whose reference position and length are mapped back to the input through
// the element's other markers (utoi_MapToRef). The mapping and the ordered
// insertion are shared with the mixed-script unit.
#pragma once

#include <cstdint>

#include "pp/marker.h"
#include "pp/tagarray.h"

namespace nlex {

struct PlainWord {
    HandlePair hContext;
    const ServiceContext *pContext;
};

// Null output or a context that does not resolve 0x81102007; out of memory
// 0x8110200A.
ResultCode plainword_ObjOpen(void *pContext, uint32_t contextTag, PlainWord **ppObj);
// Frees the object (null: nothing).
ResultCode plainword_ObjClose(PlainWord *pObj);
// Adds one MARKER_WORD per blank-separated run of the element text. No
// element text array: success; an empty text: nothing.
ResultCode plainword_Process(PlainWord *pObj, PpTagContainer *pContainer);

// The reference position of element position `pos` (bytes) by the markers
// of `pMarkers` that end at or before it: of those, the one ending last in
// both coordinates (later markers winning ties) shifts it; none: `pos`.
uint32_t utoi_MapToRef(const TagArray *pMarkers, uint32_t pos);
// Sets the marker's refPos and refLen by utoi_MapToRef over the cursor's
// array and inserts it in front of the first marker, from the cursor on,
// whose curPos is at or after its own; the cursor stands behind it then.
ResultCode utoi_InsertMarker(PpTagCursor *pCursor, PpMarker marker);

}  // namespace nlex
