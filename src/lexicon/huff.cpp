// Huffman decoder (see huff.h).
#include "lexicon/huff.h"

#include <cstring>

namespace nlex {

namespace {

// Loads a Huffman tree and its packed leaf values from two sections and turns bits into values.
// The tree is an array of child pairs with the root last, in 8-bit or 16-bit entries, and a walker
// and a leaf reader sit on top of the loaded buffers. Loading checks the tree first, because the
// walk itself does no bounds checks. Decoding resets the walker, steps it one bit at a time until
// it stands on a leaf, then uses that node's index to fetch the value. The current node is kept in
// the decoder, so two walks on one decoder must not overlap.
inline uint16_t load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A 1 bit takes the first entry of the pair and a 0 bit the second. Returns true while the node
// reached is internal. After false the caller must reset before stepping again, since a leaf's
// marker would be taken as a child index. With nodes {FF,x} {FF,x} {0,1}, root 2, bit 1 leads to
// node 0 and bit 0 to node 1, both leaves.
bool huff_Step8(HuffWalker *pWalker, uint32_t bit) {
    const uint8_t *pNode = pWalker->pNodes + 2 * uint64_t{pWalker->current};
    pWalker->current = bit != 0 ? pNode[0] : pNode[1];
    return pWalker->pNodes[2 * uint64_t{pWalker->current}] != 0xFF;
}

bool huff_Step16(HuffWalker *pWalker, uint32_t bit) {
    const uint8_t *pNode = pWalker->pNodes + 4 * uint64_t{pWalker->current};
    pWalker->current = load16(bit != 0 ? pNode : pNode + 2);
    return load16(pWalker->pNodes + 4 * uint64_t{pWalker->current}) != 0xFFFF;
}

const HuffWalkerClass kHuffWalker8Class = {{sizeof(HuffWalker), obj_GetClass, obj_Destroy}, huff_Step8};
const HuffWalkerClass kHuffWalker16Class = {{sizeof(HuffWalker), obj_GetClass, obj_Destroy}, huff_Step16};

// Values are packed without padding, lowest bit first. With width 5, index 3 starts at bit 15: bit
// 7 of byte 1 gives the lowest bit, and bits 0 to 3 of byte 2 give the rest. Width 0 reads no data
// and gives 0.
uint32_t huff_LeafGet(const HuffLeafReader *pReader, uint32_t index) {
    uint64_t at = uint64_t{index} * pReader->width;
    uint32_t value = 0;
    for (uint32_t i = 0; i < pReader->width; i++, at++)
        value |= static_cast<uint32_t>((pReader->pData[at >> 3] >> (at & 7)) & 1u) << i;
    return value;
}

uint32_t huff_LeafGetWidth(const HuffLeafReader *pReader) { return pReader->width; }

const HuffLeafReaderClass kHuffLeafReaderClass = {{sizeof(HuffLeafReader), obj_GetClass, obj_Destroy},
                                                  huff_LeafGet,
                                                  huff_LeafGetWidth};

const ClassDescriptor kHuffDecoderClass = {sizeof(HuffDecoder), obj_GetClass, huff_Destroy};

const HuffWalkerClass *walkerClass(const HuffWalker *pWalker) { return obj_ClassAs<HuffWalkerClass>(&pWalker->base); }

// Only the first entry marks a leaf. The marker can't clash with a child index, because a tree has
// at most 255 nodes in 8-bit form and 65535 in 16-bit form, so the highest indexes are 254 and
// 65534.
bool huff_IsLeaf(const uint8_t *pNodes, uint32_t width, uint32_t i) {
    return width == 8 ? pNodes[i * 2] == 0xFF : load16(pNodes + uint64_t{i} * 4) == 0xFFFF;
}

uint32_t huff_Child(const uint8_t *pNodes, uint32_t width, uint32_t i, uint32_t which) {
    return width == 8 ? pNodes[i * 2 + which] : load16(pNodes + uint64_t{i} * 4 + 2 * which);
}

// Walks the tree from the root: every child reached lies in the tree and is
// reached once. The marks and the stack come from the allocator.
EngineError huff_CheckTree(const Allocator *pAlloc, const uint8_t *pNodes, uint32_t count, uint32_t width) {
    EngineError e = kErrNone;
    auto *pSeen = static_cast<uint8_t *>(mem_Calloc(pAlloc, count, 1, &e));
    if (pSeen == nullptr) return e;
    auto *pStack = static_cast<uint32_t *>(mem_Alloc(pAlloc, count * 4, &e));
    if (pStack == nullptr) {
        mem_Free(pAlloc, pSeen);
        return e;
    }
    uint32_t depth = 0;
    // The root is the last node, so the count must not be 0 here; huff_LoadTree rejects that
    // before the call.
    pStack[depth++] = count - 1;
    pSeen[count - 1] = 1;
    while (depth > 0 && e == kErrNone) {
        uint32_t node = pStack[--depth];
        if (huff_IsLeaf(pNodes, width, node)) continue;
        for (uint32_t which = 0; which < 2; which++) {
            uint32_t child = huff_Child(pNodes, width, node, which);
            // Refusing a node already seen rules out cycles and shared children, which is what
            // bounds the walk in huff_Decode. It also keeps the stack within its count entries.
            if (child >= count || pSeen[child] != 0) {
                e = err_InvalidData("huffman tree node %u: child %u", node, child);
                break;
            }
            pSeen[child] = 1;
            pStack[depth++] = child;  // each node is pushed at most once
        }
    }
    mem_Free(pAlloc, pStack);
    mem_Free(pAlloc, pSeen);
    return e;
}

EngineError huff_LoadTree(HuffDecoder *pDecoder, const Allocator *pAlloc, DstreamReader *pNested,
                          uint32_t *pCount) {
    void *pBuffer = nullptr;
    uint32_t length = 0;
    EngineError e = dstream_ReadSection(pNested, pAlloc, kHuffTreeSection, 0, kHuffVersion, &pBuffer, &length);
    if (e != kErrNone) return e;
    // Stored before the checks, so that huff_Destroy can release the buffer when one of them
    // fails.
    pDecoder->pTree = static_cast<uint8_t *>(pBuffer);
    if (pBuffer == nullptr || length < 4) return err_InvalidData("huffman tree section missing or cut");
    const uint8_t *p = pDecoder->pTree;
    uint32_t count = load16(p);
    uint32_t width = load16(p + 2);
    if (width != 8 && width != 16) return err_InvalidData("invalid width of huffman tree buffer");
    if (count == 0 || (width == 8 && count > 255)) return err_InvalidData("huffman tree of %u nodes", count);
    // The header takes 4 bytes and a node two entries: 3 nodes need 10 bytes at width 8 and 16 at
    // width 16.
    if (4 + uint64_t{count} * 2 * (width / 8) > length) return err_InvalidData("huffman tree cut");
    e = huff_CheckTree(pAlloc, p + 4, count, width);
    if (e != kErrNone) return e;
    pDecoder->pWalker = static_cast<HuffWalker *>(mem_Calloc(pAlloc, 1, sizeof(HuffWalker), &e));
    if (pDecoder->pWalker == nullptr) return e;
    obj_Init(&pDecoder->pWalker->base);
    pDecoder->pWalker->base.pClass = width == 8 ? &kHuffWalker8Class.base : &kHuffWalker16Class.base;
    pDecoder->pWalker->root = count - 1;
    pDecoder->pWalker->current = count - 1;
    // The walker points into the tree buffer and doesn't own it, so the buffer must outlive the
    // walker.
    pDecoder->pWalker->pNodes = p + 4;
    *pCount = count;
    return kErrNone;
}

// Needs the node count from huff_LoadTree, since leaf values are indexed by node number and
// internal nodes take up a slot too.
EngineError huff_LoadLeaves(HuffDecoder *pDecoder, const Allocator *pAlloc, DstreamReader *pNested, uint32_t count) {
    void *pBuffer = nullptr;
    uint32_t length = 0;
    EngineError e = dstream_ReadSection(pNested, pAlloc, kHuffLeafSection, 0, kHuffVersion, &pBuffer, &length);
    if (e != kErrNone) return e;
    pDecoder->pLeaves = static_cast<uint8_t *>(pBuffer);
    if (pBuffer == nullptr || length < 2) return err_InvalidData("huffman leaf section missing or cut");
    uint32_t width = load16(pDecoder->pLeaves);
    if (width > 32) return err_InvalidData("huffman leaf width %u", width);
    // The bit total is rounded up to whole bytes: 3 nodes of width 5 make 15 bits, so 2 bytes
    // after the 2-byte width.
    if (2 + (uint64_t{count} * width + 7) / 8 > length) return err_InvalidData("huffman leaf values cut");
    pDecoder->pLeafReader = static_cast<HuffLeafReader *>(mem_Calloc(pAlloc, 1, sizeof(HuffLeafReader), &e));
    if (pDecoder->pLeafReader == nullptr) return e;
    obj_Init(&pDecoder->pLeafReader->base);
    pDecoder->pLeafReader->base.pClass = &kHuffLeafReaderClass.base;
    pDecoder->pLeafReader->pData = pDecoder->pLeaves + 2;
    pDecoder->pLeafReader->width = width;
    return kErrNone;
}

}  // namespace

EngineError huff_Init(HuffDecoder *pDecoder, const Allocator *pAlloc, DstreamReader *pNested) {
    obj_Init(&pDecoder->base);
    pDecoder->base.pClass = &kHuffDecoderClass;
    pDecoder->pAllocator = pAlloc;
    // The pointers are cleared before anything can fail, so a decoder left half loaded can still
    // be destroyed. On failure, that cleanup is the caller's task.
    pDecoder->pTree = nullptr;
    pDecoder->pWalker = nullptr;
    pDecoder->pLeaves = nullptr;
    pDecoder->pLeafReader = nullptr;
    uint32_t count = 0;
    EngineError e = huff_LoadTree(pDecoder, pAlloc, pNested, &count);
    if (e == kErrNone) e = huff_LoadLeaves(pDecoder, pAlloc, pNested, count);
    return e;
}

// The decoder struct comes from pObjAlloc, its buffers and helper objects from pAlloc. On failure
// *ppDecoder stays null.
EngineError huff_Create(const Allocator *pObjAlloc, const Allocator *pAlloc, DstreamReader *pNested,
                        HuffDecoder **ppDecoder) {
    *ppDecoder = nullptr;
    EngineError e = kErrNone;
    auto *pDecoder = static_cast<HuffDecoder *>(mem_Calloc(pObjAlloc, 1, sizeof(HuffDecoder), &e));
    if (pDecoder == nullptr) return e;
    e = huff_Init(pDecoder, pAlloc, pNested);
    if (e != kErrNone) {
        huff_Delete(pObjAlloc, pDecoder);
        return e;
    }
    *ppDecoder = pDecoder;
    return kErrNone;
}

EngineError huff_Destroy(Object *pObj) {
    auto *pDecoder = reinterpret_cast<HuffDecoder *>(pObj);
    // Contents go back to the allocator remembered by huff_Init, which may differ from the one
    // holding the decoder itself.
    const Allocator *pAlloc = pDecoder->pAllocator;
    if (pDecoder->pWalker != nullptr) obj_Delete(pAlloc, &pDecoder->pWalker->base);
    mem_Free(pAlloc, pDecoder->pTree);
    if (pDecoder->pLeafReader != nullptr) obj_Delete(pAlloc, &pDecoder->pLeafReader->base);
    mem_Free(pAlloc, pDecoder->pLeaves);
    pDecoder->pWalker = nullptr;
    pDecoder->pTree = nullptr;
    pDecoder->pLeafReader = nullptr;
    pDecoder->pLeaves = nullptr;
    return obj_Destroy(pObj);
}

void huff_Delete(const Allocator *pObjAlloc, HuffDecoder *pDecoder) {
    if (pDecoder != nullptr) obj_Delete(pObjAlloc, &pDecoder->base);
}

void huff_Reset(HuffDecoder *pDecoder) { pDecoder->pWalker->current = pDecoder->pWalker->root; }

// For callers that supply the bits themselves: call huff_Reset first, then step until the result
// is false. A tree whose root is a leaf must not be stepped at all.
bool huff_Step(HuffDecoder *pDecoder, uint32_t bit) {
    return walkerClass(pDecoder->pWalker)->Step(pDecoder->pWalker, bit);
}

// Meaningful only once the walk has reached a leaf; the index is the walker's current node.
uint32_t huff_LeafValue(const HuffDecoder *pDecoder) {
    const HuffLeafReader *pReader = pDecoder->pLeafReader;
    return obj_ClassAs<HuffLeafReaderClass>(&pReader->base)->Get(pReader, pDecoder->pWalker->current);
}

uint32_t huff_LeafWidth(const HuffDecoder *pDecoder) {
    const HuffLeafReader *pReader = pDecoder->pLeafReader;
    return obj_ClassAs<HuffLeafReaderClass>(&pReader->base)->Width(pReader);
}

uint32_t huff_Decode(HuffDecoder *pDecoder, BitReader *pReader) {
    huff_Reset(pDecoder);
    HuffWalker *pWalker = pDecoder->pWalker;
    const HuffWalkerClass *pClass = walkerClass(pWalker);
    // A root that is a leaf is a code of 0 bits. The tree was checked at
    // load, so the walk ends at a leaf within N steps.
    bool internal = pClass == &kHuffWalker8Class ? pWalker->pNodes[2 * uint64_t{pWalker->root}] != 0xFF
                                                 : load16(pWalker->pNodes + 4 * uint64_t{pWalker->root}) != 0xFFFF;
    while (internal) internal = pClass->Step(pWalker, bits_Read(pReader, 1));
    // With a single-node tree the loop is skipped, so the root's value is returned and no bit is
    // consumed.
    return huff_LeafValue(pDecoder);
}

}  // namespace nlex
