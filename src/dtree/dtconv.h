// Grapheme table and grapheme converter of the decision-tree engine.
//
// The grapheme table indexes a tree's grapheme block: where each grapheme
// string starts, and one entry per run of graphemes sharing a first
// character, sorted by that character, so that the converter finds the
// candidates for a text position by binary search. The converter cuts a word
// into grapheme indices (u8), trying the graphemes of a run in list order.
#pragma once

#include <cstdint>

#include "runtime/objrt.h"

namespace nlex {

// The most graphemes a table holds: indices are u8.
inline constexpr uint32_t kDtMaxGraphemes = 256;

struct DtFirstChar {
    const uint8_t *pFirst;  // the first grapheme string of the run
    uint8_t index;          // its index
};

struct GraphemeTable {
    Object base;
    const Allocator *pAllocator;
    const uint8_t *pBlock;
    const uint8_t **ppStarts;  // count + 1: each string's start, then one past the last NUL
    DtFirstChar *pFirstChars;
    uint16_t firstCount;
    uint16_t count;  // graphemes
};

// Indexes the grapheme block of `blockSize` bytes (the block's extent in the
// model). A size field outside the extent, more than 256 graphemes, an empty
// grapheme or one whose NUL lies beyond the block give kErrInvalidData.
EngineError dtgraph_Init(GraphemeTable *pTable, const Allocator *pAlloc, const uint8_t *pBlock, uint32_t blockSize);
EngineError dtgraph_Destroy(Object *pObj);
// The string of grapheme `index` and its length (without the NUL).
const uint8_t *dtgraph_String(const GraphemeTable *pTable, uint32_t index, uint32_t *pLength);

struct Converter {
    Object base;
    const Allocator *pAllocator;
    const GraphemeTable *pTable;
    uint8_t *pIndices;
    uint32_t capacity;
    uint32_t count;
};

EngineError dtconv_Create(const Allocator *pAlloc, const GraphemeTable *pTable, Converter **ppConv);
EngineError dtconv_Destroy(Object *pObj);
// Cuts a NUL-terminated text into grapheme indices. A position no grapheme
// matches gives kErrInvalidData and leaves 0 graphemes.
EngineError dtconv_Convert(Converter *pConv, const char *pText);

}  // namespace nlex
