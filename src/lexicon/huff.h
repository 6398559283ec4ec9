// Huffman decoder of the compressed dictionary's string stores.
//
// Every field kind of a string store has its own code, kept as a nested
// container with a tree section "HUTR" and a leaf-value section "HULE". The
// tree is {N, node field width 8 or 16, N x {first, second}}, the root is
// node N - 1, a set bit moves to the first child and a clear bit to the
// second, and a node whose first field is all ones is a leaf; the leaf
// values are W-bit fields indexed by node.
//
// The tree comes from data, so it is checked when the code is loaded: at
// least one node, every child reached from the root inside the tree and
// reached once (no cycle, no shared node), and the leaf values inside
// "HULE". A root that is a leaf is a code of 0 bits. A walk from the root
// then ends at a leaf within N steps whatever the bits.
#pragma once

#include <cstdint>

#include "lexicon/bits.h"
#include "lexicon/dstream.h"

namespace nlex {

inline constexpr uint32_t kHuffTreeSection = dstream_Type("HUTR");
inline constexpr uint32_t kHuffLeafSection = dstream_Type("HULE");
inline constexpr uint32_t kHuffVersion = 0x10000;

// Tree walker: one class for 8-bit and one for 16-bit node fields.
struct HuffWalker {
    Object base;
    uint32_t root;     // N - 1
    uint32_t current;  // node reached
    const uint8_t *pNodes;
};

struct HuffWalkerClass {
    ClassDescriptor base;
    // Moves to the first (bit 1) or second (bit 0) child; true when the
    // node reached is internal.
    bool (*Step)(HuffWalker *pWalker, uint32_t bit);
};

struct HuffLeafReader {
    Object base;
    const uint8_t *pData;  // the packed values
    uint32_t width;        // W
};

struct HuffLeafReaderClass {
    ClassDescriptor base;
    uint32_t (*Get)(const HuffLeafReader *pReader, uint32_t index);
    uint32_t (*Width)(const HuffLeafReader *pReader);
};

struct HuffDecoder {
    Object base;
    uint8_t *pTree;  // "HUTR"
    HuffWalker *pWalker;
    uint8_t *pLeaves;  // "HULE"
    HuffLeafReader *pLeafReader;
    const Allocator *pAllocator;
};

// Reads and checks "HUTR" and "HULE" of the code's container. A missing or
// doubled section, a width other than 8 or 16, a tree that is empty, cut,
// leaves the node array or has a cycle, a leaf width above 32 and leaf
// values beyond "HULE" give kErrInvalidData.
EngineError huff_Init(HuffDecoder *pDecoder, const Allocator *pAlloc, DstreamReader *pNested);
EngineError huff_Create(const Allocator *pObjAlloc, const Allocator *pAlloc, DstreamReader *pNested,
                        HuffDecoder **ppDecoder);
EngineError huff_Destroy(Object *pObj);
void huff_Delete(const Allocator *pObjAlloc, HuffDecoder *pDecoder);

void huff_Reset(HuffDecoder *pDecoder);
bool huff_Step(HuffDecoder *pDecoder, uint32_t bit);
uint32_t huff_LeafValue(const HuffDecoder *pDecoder);
uint32_t huff_LeafWidth(const HuffDecoder *pDecoder);
// One symbol from the reader's position, which is left just after the code.
// Bits past the reader's end read as 0 (and raise its overrun flag).
uint32_t huff_Decode(HuffDecoder *pDecoder, BitReader *pReader);

}  // namespace nlex
