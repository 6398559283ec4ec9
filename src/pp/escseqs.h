// Escape-sequence processor: in-band instructions in the input text.
//
// An ESC (U+001B) in the text opens an escape sequence that names an
// instruction and may give it an argument (set the language or the
// text-normalisation type, insert a pause or a bookmark, read a span as
// phonetic input). The processor runs over each input block the sequencer
// reads (tag array 1000): it copies the ordinary text to the text block
// (1010), removes every complete sequence and puts a PpMarker in its place
// (1011, strings in the marker string pool 1012).
//
// Which sequences exist, their names, their markers and the form of their
// arguments come from the ESCD chunk of the language's preprocessing data:
// compiled patterns matched against the UTF-16LE bytes of the text (so byte
// offsets, two per unit) and the tables that map names to marker types. The
// processor fixes how far a sequence reaches before it is handed to the
// patterns, the order in which the patterns are tried ("esc", then anchored
// at its end "enhancedescseq", "esccomment", "esctoi", "basicesc",
// "basicescwitharg") and how a match becomes a marker.
//
// ESCD (little-endian sub-chunks; other ids passed over; the first ESCD
// that loads wins):
//   EMAP  u16 count; entries {u16 flag (1: name takes an argument), u16 n,
//         n UTF-16 units of the lower-case name, u16 marker type, u32 value
//         (9999: none)}
//   ENRG  u16 count; entries {u16 marker type, u32 minimum, u32 maximum}
//   EPAT  u16 count; entries {u16 marker type, u32 pattern offset, u16 kind
//         (0: the argument's first character, 1: the argument as a string)}
//   EVDN  u32 A, u32 B; the little-endian patterns at [8 + B, P = 8 + B + A);
//         at P u32 C, u32 D; the big-endian patterns at [P + 8 + D,
//         T = P + 8 + D + C); at T u16 N and N entries {u16 L, L bytes of
//         name, u16 field, u32 pattern offset}: the first N/2 serve the
//         little-endian half, the others the big-endian one. Pattern
//         offsets (also EPAT's) count from the start of the kept half.
// Every count and offset is checked against its sub-chunk and its half, and
// every pattern image with pcrewrap_PatternSize against the bytes left in
// its half; a chunk that fails is refused whole. EVDN's data is detached
// from the reader and kept until the unload, since the patterns run in
// place.
//
// Codes carry module number 0: 0x80002007 invalid argument or data not
// loaded, 0x80002009 more text must be read first, 0x8000200A out of memory,
// 0x80002019 an input block not of 16-bit units. Reports go out under "PP":
// 1805 (an ESC met without escape data), 11002 and 11027 (matcher
// failures); traces begin with "[ESCSEQS]".
#pragma once

#include <cstdint>

#include "pp/marker.h"
#include "pp/ppdata.h"
#include "pp/tagarray.h"

namespace nlex {

struct RiffDetached;

inline constexpr ResultCode kEscErrNoSequence = rc_Make(Module::EscSeq, kCondFailure);      // 0x80002000
inline constexpr ResultCode kEscErrBadData = rc_Make(Module::EscSeq, kCondBadData);         // 0x80002004
inline constexpr ResultCode kEscErrInvalidArg = rc_Make(Module::EscSeq, kCondInvalidArg);   // 0x80002007
inline constexpr ResultCode kEscNeedMoreText = rc_Make(Module::EscSeq, kCondBufferSmall);   // 0x80002009
inline constexpr ResultCode kEscErrNoMemory = rc_Make(Module::EscSeq, kCondOutOfMemory);    // 0x8000200A
inline constexpr ResultCode kEscErrNotUnits = rc_Make(Module::EscSeq, kCondBadHeader);      // 0x80002019

// An EMAP value meaning "no value".
inline constexpr uint32_t kEscNoValue = 9999;

struct EscMapEntry {
    WChar *pName;  // NUL-terminated copy
    uint16_t nameLen;
    uint16_t flag;
    uint32_t type;
    uint32_t value;
};

struct EscRangeEntry {
    uint32_t type;
    uint32_t minimum;
    uint32_t maximum;
};

struct EscArgPatternEntry {
    uint32_t type;
    uint32_t patternOffset;
    uint32_t patternSize;  // checked at load
    uint16_t kind;
};

struct EscPatternEntry {
    uint32_t patternOffset;
    uint32_t patternSize;  // checked at load
    uint16_t field;        // carried, not used
    char *pName;           // NUL-terminated copy
};

// The named patterns, in the order they are tried.
enum EscPatternName : uint32_t {
    kEscPatEsc,
    kEscPatEnhanced,
    kEscPatComment,
    kEscPatToi,
    kEscPatBasic,
    kEscPatBasicWithArg,
    kEscPatCount
};

struct EscdData {
    HandlePair hContext;
    const ServiceContext *pContext;
    PpDataRegistry *pRegistry;
    HandlePair hWrapper;  // shared with the sentence parser
    uint32_t loaded;
    EscMapEntry *pMap;
    uint16_t mapCount;
    EscRangeEntry *pRanges;
    uint16_t rangeCount;
    EscArgPatternEntry *pArgPatterns;
    uint16_t argPatternCount;
    EscPatternEntry *pPatterns;
    uint16_t patternCount;
    const uint8_t *pPatternBase;  // the kept half
    uint32_t patternBytes;        // its size
    RiffDetached *pDetached;      // EVDN's data
    const EscPatternEntry *pNamed[kEscPatCount];
    uint32_t multiword;  // 1 inside a multi-word unit
};

struct EscSeqs {
    HandlePair hContext;
    const ServiceContext *pContext;
    EscdData *pData;
    uint32_t refBase;  // byte offset of the block's start in the input stream
    uint32_t outBase;  // bytes of escape-processed text before the block
    uint32_t resetFlag;
};

// Opens the processor and its ESCD data object and registers the handler
// {"ESCD", escd_Load, escd_Unload, data object} with the registry. Null
// output, registry or a context that does not resolve 0x80002007; out of
// memory 0x8000200A.
ResultCode escseqs_ObjOpen(HandlePair hContext, HandlePair hWrapper, EscSeqs **ppObj, PpDataRegistry *pRegistry);
// Frees both objects, and the tables when they are still loaded: destroy
// the registry (which unloads them) first.
ResultCode escseqs_ObjClose(EscSeqs *pObj);

ResultCode escd_Load(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData, uint32_t byteOrder);
ResultCode escd_Unload(void *pContext);

void escseqs_ClearBases(EscSeqs *pObj);
void escseqs_SetBases(EscSeqs *pObj, uint32_t position);
void escseqs_SetResetFlag(EscSeqs *pObj);

// Processes the input block 1000 into 1010, 1011 and 1012; the unprocessed
// rest of 1000 moves to its start. Success, 0x80002009 (read more text
// first) or a failure.
ResultCode escseqs_Process(EscSeqs *pObj, PpTagContainer *pContainer);

// One parsed sequence: its marker (refPos/refLen relative to the ESC) and,
// for a marker that takes a string, the string (owned until AddMarker).
struct EscParsed {
    PpMarker marker;
    WChar *pString;
    uint32_t hasString;
};

// Parses the sequence at the ESC `pText` (`units` units readable).
// 0x80002000 when there is none; without ESCD data message 1805 and
// 0x80002007; a matcher failure as reported.
ResultCode escseqs_ParseAt(EscSeqs *pObj, const WChar *pText, uint32_t units, EscParsed *pParsed);
// Appends the marker to 1011; a string goes into the pool and the parsed
// copy is freed (also on failure).
ResultCode escseqs_AddMarker(EscSeqs *pObj, PpTagContainer *pContainer, EscParsed *pParsed);
// Frees a parsed string that was not added.
void escseqs_FreeParsed(EscSeqs *pObj, EscParsed *pParsed);

}  // namespace nlex
