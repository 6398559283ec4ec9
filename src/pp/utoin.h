// The mixed-script normaliser `utoin`: the second half of the unit `utoi`.
//
// It rewrites the element text (1020, UTF-16) and its region markers region
// by region into the form the depes grammars expect, in seven steps: blanks
// inside native-script text are dropped; user-dictionary words (the
// "FE_UDWL" stage as a look-up service) replace text; the MERR rules merge
// neighbouring regions; equal neighbours collapse; blanks between regions
// of different kinds are dropped; every region's text is normalised (native
// text through the word parser, which keeps each word's source bytes in a
// MARKER_INT_HEXA marker; Latin, digits, symbols and phonetic input mapped
// to 8-bit characters; spell regions spelled; other text removed); and
// in-band region tags (0x1E opens, 0x1F closes, then up to two letters) go
// in. Inside the text 0x0010 opens and 0x0011 closes a word.
//
// Opening reads "fecfg" "transcoder" (default "win936") and "translitdef"
// (default "xlit23"); a value longer than 7 characters is refused like a
// missing one (messages 1801, 1803). It counts the word dictionaries
// ("word", or "word0" up to the first missing one; none: message 1809,
// 0x8110210A) and initialises the word parser (message 1806 without one,
// 1807 when its Init fails).
//
// MERR chunk (little-endian, no padding): u16 rule count, then per rule u16
// anchor type A, u16 new type B, u16 mode C, u16 left count and the left
// types, u16 right count and the right types, u16 second count and the
// second right types. Every count is checked against the chunk, or the
// chunk is refused (0x81102004) and the rules in force stay. The last MERR
// that loads wins.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "pp/tagarray.h"
#include "pp/wparser.h"
#include "runtime/wstr.h"

namespace nlex {

struct RiffReader;

// A shared object's table and handle (an empty record: no table).
struct UtoiService {
    const ComponentInterface *pInterface;
    HandlePair hObject;
};

struct UtoiMergeRule {
    uint16_t anchor;   // A
    uint16_t newType;  // B
    uint16_t mode;     // C: 1 applies once, at the first region
    uint16_t leftCount, rightCount, secondCount;
    uint16_t *pLeft, *pRight, *pSecond;
};

struct UtoiMergeRules {
    uint16_t count;
    UtoiMergeRule *pRules;
};

// The longest user-dictionary key and value the normaliser handles, in units.
inline constexpr uint32_t kUtoinMaxKeyUnits = 32;
inline constexpr uint32_t kUtoinMaxValueUnits = 256;
inline constexpr uint32_t kUtoinMaxNameChars = 7;

struct Utoin {
    HandlePair hContext;
    const ServiceContext *pContext;
    DctLookupRec lookup;
    uint32_t trace;
    UtoiService udwl;
    const WparserInterface *pWparser;
    HandlePair hWparser;
    char *pLangcode;  // from ProcessStart to ProcessEnd
    char transcoder[kUtoinMaxNameChars + 1];
    char translit[kUtoinMaxNameChars + 1];
};

ResultCode utoin_ObjOpen(HandlePair hContext, Utoin **ppNorm, const UtoiService &udwl, const UtoiService &dctlkp,
                         const ComponentInterface *pWparser, HandlePair hWparser);
ResultCode utoin_ObjClose(Utoin *pNorm);
// The trace flag, the word parser's buffers and "langcode" (required).
ResultCode utoin_ProcessStart(Utoin *pNorm);
ResultCode utoin_ProcessEnd(Utoin *pNorm);
// The seven steps over the element arrays; the first failure ends it.
ResultCode utoin_Process(Utoin *pNorm, PpTagContainer *pContainer, const UtoiMergeRules *pRules);

// MERR: validates the chunk whole, then replaces `*pRules`.
ResultCode utoin_LoadMerr(Heap *pHeap, UtoiMergeRules *pRules, uint32_t size, const uint8_t *pData);
void utoin_UnloadMerr(Heap *pHeap, UtoiMergeRules *pRules);

// The effective type after a region of type `type`, and the region tag
// between the effective type `previous` and `type` (8-bit, NUL-terminated,
// at most 15 bytes; empty when the effective type does not change).
uint32_t utoin_EffectiveType(uint32_t previous, uint32_t type);
void utoin_RegionTag(uint32_t previous, uint32_t type, char (&tag)[16]);

// The normaliser's steps.
ResultCode utoin_RemoveNativeBlanks(Utoin *pNorm, PpTagContainer *pContainer);
ResultCode utoin_LookUpWords(Utoin *pNorm, PpTagContainer *pContainer);
ResultCode utoin_MergeRegions(Utoin *pNorm, PpTagContainer *pContainer, const UtoiMergeRules *pRules);
ResultCode utoin_CollapseIdenticalRegions(Utoin *pNorm, PpTagContainer *pContainer);
ResultCode utoin_RemoveBlanksAtRegionBoundary(Utoin *pNorm, PpTagContainer *pContainer);
ResultCode utoin_Normalize(Utoin *pNorm, PpTagContainer *pContainer);
ResultCode utoin_InsertRegionTags(Utoin *pNorm, PpTagContainer *pContainer);

}  // namespace nlex
