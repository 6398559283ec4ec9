// The mixed-script unit `utoi` of "pp/text": region scanner and owner of the
// normaliser.
//
// In the mixed-script mode every element that the sentence parser cuts out
// (1020 text, 1021 markers led by the MARKER_SYNC m0) goes through this
// unit before it is written. The scanner divides the element text into typed
// regions: region markers (MARKER_SET_TYPE_OF_INPUT whose value is a region
// type below) that cover the text without gaps, in ascending position. The
// normaliser (pp/utoin.h) then rewrites the text region by region.
//
// Scanner steps, in order: phonetic input between pairs of escape-sequence
// type-7 markers (value 62 '>' gives UTOI_PHON_PYT, any other
// UTOI_PHON_KVP); spell regions from each MARKER_SET_TN "spell" to the next
// MARKER_SET_TN; the SYMD patterns over the stretches no region covers
// (each tried anchored at every even byte offset, the first match giving a
// region of its type); type 0 for every gap left; markers 1 onward sorted
// stably by position.
//
// SYMD chunk (little-endian, no padding): u32 len0, u32 skip0, skip0 bytes,
// blob 0 (len0 bytes of little-endian pattern images), u32 len1, u32 skip1,
// skip1 bytes, blob 1 (big-endian images), u16 nEntries (2N), 2N x {u16
// region type, u32 offset in its blob}: the first N for blob 0, the last N
// for blob 1. Every span is checked against the chunk and every kept image
// inside its blob, or the chunk is refused (0x81102004). The first SYMD that
// loads wins (the language entry before "pp"). The unit also holds the MERR
// rules of the normaliser, where the last MERR loaded wins.
//
// Positions in the element's markers come from the input's markup, so every
// region is checked against the element text before text is read or moved
// (0x81102007). Codes carry module number 0x11. Traces go out under "PP"
// and begin with "[UTOI]".
#pragma once

#include <cstdint>

#include "pp/marker.h"
#include "pp/ppdata.h"
#include "pp/tagarray.h"
#include "pp/utoin.h"

namespace nlex {

struct RiffDetached;

// Region types: the values of region markers.
enum UtoiRegion : uint32_t {
    UTOI_UNDEF = 0,
    UTOI_BLANK = 1,
    UTOI_ORTH_NATIVE = 2,
    UTOI_ORTH_LATIN = 3,
    UTOI_ORTH_DIGIT = 4,
    UTOI_ORTH_FW_SYMBOL = 5,
    UTOI_ORTH_HW_SYMBOL = 6,
    UTOI_ORTH_FW_PUNC = 7,
    UTOI_ORTH_HW_PUNC = 8,
    UTOI_PHON_ZHU = 9,
    UTOI_PHON_KVP = 10,
    UTOI_PHON_PYT = 11,
    UTOI_TOKEN_EMAIL_ADDRESS = 12,
    UTOI_TOKEN_URL = 13,
    UTOI_ORTH_SPELL = 14,
};

// The region type's trace name ("UTOI_PHONEMEMARKER" for 43, "UTOI_UNDEF"
// for any unnamed value).
const char *utoi_RegionName(uint32_t type);

struct UtoiPattern {
    uint32_t offset;  // in the kept blob
    uint32_t size;    // the image's size, checked at load
    uint32_t regionType;
};

struct Utoi {
    HandlePair hContext;
    const ServiceContext *pContext;
    Utoin *pNorm;
    HandlePair hWrapper;
    // SYMD; patternCount 0 while none is loaded.
    RiffDetached *pSymdDetached;
    uint16_t patternCount;
    UtoiPattern *pPatterns;
    const uint8_t *pBlob;
    uint32_t blobLength;
    UtoiMergeRules merge;
};

// Opens the normaliser with both records and the word parser (its failure
// closes the object and is returned) and registers the SYMD and MERR
// handlers. Missing output or an unusable context 0x81102007; out of memory
// 0x8110200A.
ResultCode utoi_ObjOpen(HandlePair hContext, HandlePair hWrapper, Utoi **ppUtoi, const UtoiService &udwl,
                        const UtoiService &dctlkp, PpDataRegistry *pRegistry, const ComponentInterface *pWparser,
                        HandlePair hWparser);
// Unloads SYMD and MERR, closes the normaliser and frees the object (null:
// nothing). The registry is not touched: its owner removes the handlers
// (ppdata_RemoveHandlers) first, or destroys the registry first.
ResultCode utoi_ObjClose(Utoi *pUtoi);
// Without SYMD patterns message 1810 and 0x81102007; else the normaliser's.
ResultCode utoi_ProcessStart(Utoi *pUtoi);
ResultCode utoi_ProcessEnd(Utoi *pUtoi);
// The scanner, then the normaliser; the first failure is returned.
ResultCode utoi_Process(Utoi *pUtoi, PpTagContainer *pContainer);

ResultCode utoi_LoadSymd(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                         uint32_t byteOrder);
ResultCode utoi_UnloadSymd(void *pContext);
ResultCode utoi_LoadMerr(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                         uint32_t byteOrder);
ResultCode utoi_UnloadMerr(void *pContext);

// The scanner's steps, each over the element arrays.
ResultCode utois_ScanTaggedText(Utoi *pUtoi, PpTagContainer *pContainer);
ResultCode utois_ScanTextForSpell(Utoi *pUtoi, PpTagContainer *pContainer);
ResultCode utois_ScanUntaggedText(Utoi *pUtoi, PpTagContainer *pContainer);
ResultCode utois_MarkUnknownRegions(Utoi *pUtoi, PpTagContainer *pContainer);
// A list that is empty or not led by a MARKER_SYNC 0x81102000.
ResultCode utois_AlignMarkers(Utoi *pUtoi, PpTagContainer *pContainer);

// Marker predicates for the cursors (each false for a missing argument).
// pUser: a zero-terminated uint32_t list of types; MARKER_UNDEF is always in.
int utoi_IsTypeInList(void *pUser, const void *pMarker);
// pUser: a zero-terminated list of region types; a type-7 marker whose value
// is in it (value 0 always is).
int utoi_IsRegionInList(void *pUser, const void *pMarker);
// The same, true when the value is not in the list (value 0 never is).
int utoi_IsRegionNotInList(void *pUser, const void *pMarker);
// pUser: a uint32_t position; curPos at or after it.
int utoi_IsAtOrAfter(void *pUser, const void *pMarker);
// pUser: a uint32_t count; true once it has counted down to 0.
int utoi_Skip(void *pUser, const void *pMarker);

}  // namespace nlex
