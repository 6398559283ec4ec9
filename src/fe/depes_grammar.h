// The depes grammar file: one data-package entry holding named compiled
// grammars ("blobs"), of which the rule engine loads the one named
// "fe_depes".
//
// Layout, integers little-endian, offsets from the entry start:
//   0   u32 byte-order mark 0x0000FEFF (the header at a multiple of 4)
//   4   "TALVORIN" and at 12 "depes", both compared without ASCII case
//   20  u32 total size of the file; bytes 17-19 and 24-71 are not read
//   72  directory: per blob its NUL-terminated name, zero bytes up to the
//       next multiple of 4 (from the directory start), u32 offset of the
//       blob from the file start, u32 blob size; the directory area runs
//       to the end of the file (total size - 72 bytes), and the walk ends
//       at the first entry that cannot be complete within it
// A blob is read with a cursor from 0: every u32 field and u32 array first
// moves the cursor to a multiple of 4, a u16 array to a multiple of 2, byte
// arrays are not aligned. In order: T and the module-sequence table (T
// bytes), the layer count, S rule sets, A classes, B ordered sets, C the
// ordered-set width, V variables, R rules, P bytecode bytes; S rule-set
// kinds, S NUL-terminated names, S first and S last rule indices (u16,
// 1-based), A x 162 class rows, B x 162 membership rows, B x 162 index
// rows, B x C member rows, V x 2 variable bytes (kind, 0-based row), R rule
// offsets (u32, from the bytecode start), R each of minimum left, minimum
// right, replacement length, skip after application, group extent and the
// two required symbols, then the P bytecode bytes. A sequence-table entry
// is a NUL-terminated module name, zero bytes up to a multiple of 4 from the
// table start, u32 N (at most 100) and N 1-based rule-set indices.
//
// The data is untrusted. The header check refuses an entry shorter than the
// header or whose total size lies beyond it (0x89702009), or below 72
// (0x89702004); a wrong mark, tag or kind reports 42006 (0x89702019). The
// loader checks every count and offset in 64-bit arithmetic: a field beyond
// its blob, a blob beyond its file or a sequence entry beyond its table is
// refused with 0x89702009 (a directory walk that reaches the area's end
// without the name is not found, 0x89702014); a layer count outside 1 to 32767, V
// above 32767, R x 4 of 65536 or more, a first or last rule index above R, a
// rule offset outside the bytecode (the byte before it, the scan mode, must
// be there too), a sequence of more than 100 rule sets or an index outside
// 1 to S, a variable whose class or set row lies beyond its table and an
// ordered-set index outside its member row are bad data (0x89702004). Every
// refusal is traced at level 3 with the reason. Nothing is read outside the
// mapped windows, and a grammar that loaded can be walked without further
// bounds checks on its tables; the bytecode itself is bounded by P.
//
// Codes carry the rule engine's module number 0x97 ("FE_DEPES").
#pragma once

#include <cstdint>

#include "fe/depes_codes.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/context.h"

namespace nlex {

struct BrokerPackage;
struct PackageEntry;

inline constexpr ResultCode kRcDepesOverflow = 0x89702000u;
inline constexpr ResultCode kRcDepesBadData = 0x89702004u;
inline constexpr ResultCode kRcDepesInvalidArg = 0x89702007u;
inline constexpr ResultCode kRcDepesBadHandle = 0x89702008u;
inline constexpr ResultCode kRcDepesTruncated = 0x89702009u;
inline constexpr ResultCode kRcDepesNoMemory = 0x8970200Au;
inline constexpr ResultCode kRcDepesNotFound = 0x89702014u;
inline constexpr ResultCode kRcDepesBadHeader = 0x89702019u;

inline constexpr char kDepesLogTag[] = "FE_DEPES";
inline constexpr char kDepesBlobName[] = "fe_depes";
inline constexpr uint32_t kDepesHeaderSize = 72;
inline constexpr uint32_t kDepesByteOrderMark = 0x0000FEFFu;

inline constexpr uint32_t kMsgDepesNoMemory = 42000;
inline constexpr uint32_t kMsgDepesInvalidArg = 42001;
inline constexpr uint32_t kMsgDepesMissingFile = 42002;
inline constexpr uint32_t kMsgDepesLayerCount = 42003;
inline constexpr uint32_t kMsgDepesSequenceNotFound = 42004;
inline constexpr uint32_t kMsgDepesOverflow = 42005;
inline constexpr uint32_t kMsgDepesWrongHeader = 42006;

inline constexpr uint32_t kDepesMaxLayers = 32767;
inline constexpr uint32_t kDepesMaxVariables = 32767;
inline constexpr uint32_t kDepesRuleTableLimit = 65536;  // R x 4 stays below

// The interpreter's state for one module run (depes_interp.cpp) and the
// matcher's (depes_match.cpp); reset at the start of every run.
enum class DepesStatus : uint8_t { Ok, Overflow, NoMemory };

struct DepesChoicePoint {
    uint8_t kind;      // 245, 246 or 247
    uint32_t resume;   // program position to resume at
    int32_t position;  // text position
    bool skip;         // filler-skip flag
    uint16_t layer;    // match layer
    uint16_t counter;  // repetitions go up to 2200
};

struct DepesRun {
    DepesStatus status;
    uint32_t depth;        // nesting of rule-set calls
    int32_t tailStart;     // first position of the parked tail
    uint16_t matchLayer;   // 0-based
    uint16_t savedLayer;
    uint16_t writeLayer;
    bool focusExtends;     // the focus reached the segment end (235)
    bool variableBound;
    uint8_t orderedIndex;  // 1-based index of the last 248 match
    int32_t segmentLast;   // last position of the segment being matched
    DepesChoicePoint choices[kDepesMaxChoicePoints];
    uint32_t choiceCount;
    uint32_t backtracks;   // of the context being matched
};

// A grammar loaded from a grammar file, with what the interpreter needs to
// run it. The tables point into the mapped blob; the u16 and u32 arrays are
// read with byte loads (depes_FirstRule, depes_RuleOffset, ...).
struct DepesGrammar {
    // Set by the owner before loading.
    Heap *pHeap;
    Logger *pLogger;
    HandlePair hDctLkp;
    const DctLkpInterface *pDctLkp;

    BrokerPackage *pPackage;
    PackageEntry *pEntry;
    const uint8_t *pBlob;  // mapped, blobSize bytes
    uint32_t blobSize;

    const uint8_t *pSequences;  // the module-sequence table
    uint32_t sequenceTableSize;
    int16_t layerCount;
    uint32_t ruleSetCount;       // S
    uint32_t classCount;         // A
    uint32_t orderedSetCount;    // B
    uint32_t orderedSetWidth;    // C
    uint16_t variableCount;      // V
    uint16_t ruleCount;          // R
    uint32_t bytecodeSize;       // P

    const uint8_t *pRuleSetKinds;     // S
    const char **ppRuleSetNames;      // S pointers into the blob (allocated array)
    const uint8_t *pFirstRule;        // S x u16
    const uint8_t *pLastRule;         // S x u16
    const uint8_t *pClasses;          // A x 162
    const uint8_t *pSetMembership;    // B x 162
    const uint8_t *pSetIndex;         // B x 162
    const uint8_t *pSetMembers;       // B x C
    const uint8_t *pVariables;        // V x 2
    const uint8_t *pRuleOffsets;      // R x u32
    const uint8_t *pMinLeft;          // R each
    const uint8_t *pMinRight;
    const uint8_t *pReplacementLength;
    const uint8_t *pSkipAfter;
    const uint8_t *pGroupExtent;
    const uint8_t *pRequired1;
    const uint8_t *pRequired2;
    const uint8_t *pBytecode;         // P

    uint8_t **ppLayers;         // one per layer, pointed at the service's buffers
    uint8_t *pMarkers;          // the service's marker array
    const uint16_t *pCapacity;  // the service's capacity field
    uint8_t *pVariableCells;    // V + 1 cells
    DepesRun run;
};

// Opens the entry quietly and checks its header; on success *ppEntry is the
// open entry and *pDirectorySize its total size minus 72. On failure the
// entry is closed and *ppEntry null; an absent entry gives the data
// package's 0x8C102003 without a report.
ResultCode depes_CheckHeader(BrokerPackage *pPackage, Logger *pLogger, const char *pEntryName,
                             PackageEntry **ppEntry, uint32_t *pDirectorySize);

// Loads the blob `pBlobName` of an entry that passed the header check into
// `pGrammar` (whose owner fields are set). On failure nothing stays
// allocated or mapped. Not found 0x89702014 (no report); see above for the
// rest; out of memory reports 42000 (0x8970200A).
ResultCode depes_LoadGrammar(DepesGrammar *pGrammar, BrokerPackage *pPackage, PackageEntry *pEntry,
                             uint32_t directorySize, const char *pBlobName);

// Frees the grammar's tables and unmaps its blob; the owner fields and the
// entry stay. Nothing for a grammar that is not loaded.
void depes_FreeGrammar(DepesGrammar *pGrammar);

// Table accessors of a loaded grammar; indices are 1-based as in the file
// and must be in range (1 to S, 1 to R).
uint16_t depes_FirstRule(const DepesGrammar *pGrammar, uint32_t ruleSet);
uint16_t depes_LastRule(const DepesGrammar *pGrammar, uint32_t ruleSet);
uint32_t depes_RuleOffset(const DepesGrammar *pGrammar, uint32_t rule);

// The rule-set indices of the module `pName` (ASCII case-insensitive), in
// place; not found 0x89702014.
ResultCode depes_FindSequence(const DepesGrammar *pGrammar, const char *pName, const uint8_t **ppIndices,
                              uint32_t *pCount);

}  // namespace nlex
