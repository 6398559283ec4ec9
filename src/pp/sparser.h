// Sentence parser: where one text element of the preprocessor ends.
//
// The sequencer gathers unprocessed text in the text block (tag array 1010,
// UTF-16 units) and its marker list (1011, PpMarker records in ascending
// curPos order, always led by the base marker m0, a MARKER_SYNC whose curPos
// is the byte position of unit 0: unit i lies at m0.curPos + 2i). For each
// element it asks the parser whether the block holds a complete one, lets it
// mark sentence ends (end-of-sentence detection, pp/eos.cpp) and then has it
// move the element into 1020 (text) and 1021 (markers). An element is a
// sentence, or by "readmode" one character (2) or one word (3). The parser
// also carries the element's settings (type of input, spell pause,
// language, text-normalisation domain) over to the rest of the text,
// recognises voice switches and publishes "pipelineswitchvoice" and the four
// "ppmarkerset..." parameters.
//
// A hard break is a MARKER_SENTENCE_BOUNDARY or MARKER_ESC_SENTENCE_BOUNDARY
// of value 1, or a MARKER_SET_DOMAIN. Positions relative to m0 are taken as
// 16-bit numbers; a text block never reaches kSparserMaxUnits +
// kSparserReadUnits units, because a block of kSparserMaxUnits units is
// complete in every read mode and is cut at its last blank before that bound
// (or at the bound) when no other end lies before it.
//
// EOSD chunk (little-endian, no padding): u32 len0, u32 skip0, skip0 bytes,
// blob 0 (len0 bytes of little-endian pattern images), u32 len1, u32 skip1,
// skip1 bytes, blob 1 (the big-endian images), u16 nEntries (2N), 2N x {u16
// group (low byte used), u32 offset in its blob} (entries 0..N-1 for blob 0,
// N..2N-1 for blob 1), u16 nList and nList u16 pattern numbers (LIST),
// u16 nEndList and the ENDLIST numbers, u16 nBreak and the break units, u16
// scanMode (0 refused). A group of 0-253 names the capture whose start is
// the boundary, 254 the match start, 255 the match end. The loader checks
// every span against the chunk, every kept pattern image inside its blob
// (pcrewrap_PatternSize) and every LIST and ENDLIST number below N, and
// refuses the chunk otherwise; the first EOSD that loads wins.
//
// Codes carry module number 0x11: 0x81102007 missing argument, unusable
// context, data not loaded (message 1808) or a refused scanMode,
// 0x81102004 a damaged chunk, 0x8110200A out of memory. Traces go out under
// "PP" and begin with "[SPARSER]".
#pragma once

#include <cstdint>

#include "pp/marker.h"
#include "pp/ppdata.h"
#include "pp/tagarray.h"
#include "runtime/pcrewrap.h"

namespace nlex {

struct RiffDetached;
struct DctLkpInterface;

// A text block of this many units is complete whatever else holds, so that
// with the sequencer's next read (kSparserReadUnits) no relative byte
// position reaches 65536.
inline constexpr uint32_t kSparserReadUnits = 128;
inline constexpr uint32_t kSparserMaxUnits = 32768 - kSparserReadUnits;

// Read modes ("readmode", its first character minus '0').
inline constexpr uint32_t kSparserReadSentence = 1;
inline constexpr uint32_t kSparserReadChar = 2;
inline constexpr uint32_t kSparserReadWord = 3;

// The value of a MARKER_SET_TYPE_OF_INPUT that opens phonetic input.
inline constexpr uint32_t kUtoiPhonemeMarker = 43;

struct SparserPattern {
    uint32_t offset;  // in the kept blob
    uint32_t size;    // the image's size, checked at load
    uint8_t group;
    PcreStudy *pStudy;  // where the pattern can start, for the searches (may be null)
};

struct Sparser {
    HandlePair hContext;
    const ServiceContext *pContext;
    HandlePair hWrapper;  // shared with the sequencer
    // "FE_DCTLKP" (null table while it is not held).
    const DctLkpInterface *pDctLkp;
    HandlePair hDctLkp;
    uint16_t *pScanBack;  // "ppabbrscanback" units
    uint16_t scanBackCount;
    PpDataRegistry *pRegistry;
    // EOSD data; patternCount 0 while none is loaded.
    RiffDetached *pDetached;
    uint16_t patternCount;
    SparserPattern *pPatterns;
    const uint8_t *pBlob;
    uint32_t blobLength;
    uint16_t *pList;
    uint16_t listCount;
    uint16_t *pEndList;
    uint16_t endListCount;
    uint16_t *pBreaks;  // NUL-terminated
    uint16_t breakCount;
    uint32_t scanMode;
};

// Opens the parser, registers {"EOSD", sparser_LoadEosd, sparser_UnloadEosd}
// with the registry, takes "FE_DCTLKP" from the object container (without
// it the parser works, but knows no abbreviations) and reads the scan-back
// list from "fecfg" "ppabbrscanback" (split at '|', decimal codes; a key
// without exactly one value leaves the list empty). A failing look-up fails
// the open.
ResultCode sparser_ObjOpen(HandlePair hContext, HandlePair hWrapper, Sparser **ppParser,
                           PpDataRegistry *pRegistry);
// Releases "FE_DCTLKP", frees the list and the object (null: nothing). The
// EOSD data is freed by its unloader: destroy the registry first.
ResultCode sparser_ObjClose(Sparser *pParser);

ResultCode sparser_LoadEosd(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                            uint32_t byteOrder);
ResultCode sparser_UnloadEosd(void *pContext);

// "readmode" read anew: 1 when absent.
uint32_t sparser_ReadMode(const Sparser *pParser);

// *pComplete 1 when the text block holds a complete element. A text block
// array that does not exist answers 0 with success.
ResultCode sparser_IsTextElementComplete(Sparser *pParser, PpTagContainer *pContainer, uint32_t *pComplete);
// Cuts the element into 1020 and 1021. The caller clears the last three
// outputs first; *pMarkerInputLength grows by the input length (units) of
// the element's markers.
ResultCode sparser_GetTextElement(Sparser *pParser, PpTagContainer *pContainer, uint32_t *pElementLength,
                                  uint32_t *pMarkerInputLength, uint32_t *pEndOnVoiceSwitch,
                                  uint32_t *pImmediateVoiceSwitch);
// Publishes the element's four settings from 1021 (a default value deletes
// its parameter; so does a setting the element lacks).
ResultCode sparser_SetMarkerParams(Sparser *pParser, PpTagContainer *pContainer);
// Sets `pName` to the marker's pool string, each unit cut to its low byte.
ResultCode sparser_SetParamFromMarker(Sparser *pParser, PpTagContainer *pContainer, const PpMarker *pMarker,
                                      const char *pName);

// End-of-sentence detection over the text block: MARKER_SENTENCE_BOUNDARY
// markers of value 1 where the LIST and ENDLIST patterns find sentence ends
// (outside phonetic input, not after a non-final abbreviation), then forced
// boundaries by "maxinputlength".
ResultCode sparser_ScanTextElement(Sparser *pParser, PpTagContainer *pContainer);
// Inserts a marker through the cursor over 1011, its reference position and
// length mapped from its curPos and curLen. With `fixedIndex` below the
// marker count it goes there; otherwise the cursor moves forward to the first
// marker with a greater curPos and it goes before that (at the end without).
ResultCode sparser_InsertMarker(PpTagCursor *pCursor, PpMarker marker, int32_t fixedIndex);
// The reference position of the output position `pos` by the marker that
// ends last at or before it (pos itself without one).
uint32_t sparser_MapToRef(const TagArray *pMarkers, uint32_t pos);
// True when the word before byte offset `boundary` of the text block ends
// with a period and is listed in "neosnbs".
bool sparser_IsNonFinalAbbr(Sparser *pParser, const TagArray *pText, uint32_t boundary);

}  // namespace nlex
