// String store of the compressed dictionary: a compressed trie of code
// sequences (u16 codes, every sequence ending with the terminator code E)
// that answers the rank of a sequence among all stored ones in code order
// (fsstore_Search) and the sequence of a rank (fsstore_Decode).
//
// A store is a nested container: the first-symbol table "FSFN" (a nested
// container of "FNEN" first codes, "FNST" start values and "FNHA" group
// sizes), the node bit stream "FSBM", five Huffman codes ("FSID" node head,
// "FSEN" first entry and chain symbols, "FSOF" symbol differences, "FSHA"
// counts, "FSLI" links) and the big-endian parameters "FSCO" {T chain
// threshold, S link shift, -, E terminator, L small-link limit, default
// start}.
//
// A node starts at a multiple of 2^S bits with its head k: k < T is a branch
// of k entries in ascending symbol order (an E entry has nothing more, any
// other has a link and a count), k >= T a chain of k - T symbols followed by
// a link unless the last is E. A link v above L is the node at v x 2^S, 0
// escapes to the next (leaf width of "FSLI") bits times 2^S, and 1 to L is
// a small link: the node where the current one ends, skipping v - 1 whole
// nodes from there. A start value not above L is the same from the default
// start position. Search and decode read small values alike.
//
// The data is untrusted: every read stays inside its section, every walk is
// bounded (a search by the length of the searched sequence, a decode by its
// capacity, a chain by kFsMaxChain symbols, a skip by L nodes), and a walk
// that leaves the stream, loops or contradicts the counts misses (search) or
// fails with kErrInvalidData (decode).
#pragma once

#include <cstdint>

#include "lexicon/bits.h"
#include "lexicon/dstream.h"
#include "lexicon/huff.h"

namespace nlex {

inline constexpr uint32_t kFsMaxChain = 65535;  // longest chain a walk follows

// First-symbol table: for the first code of a sequence, how many sequences
// precede its group and where the group's trie starts.
struct FnHashMarker {
    Object *(*GetObject)(Object *pObj);
    uint32_t offset;
};

struct FnHash {
    Object base;
    const FnHashMarker *pMarker;
    uint8_t *pFirst;  // "FNEN": n u16
    uint8_t *pStart;  // "FNST": n u32
    uint8_t *pSizes;  // "FNHA": n u32 or n u16
    uint32_t count;   // n
    uint32_t valueWidth;  // 1: u32 group sizes, 2: u16
    uint64_t total;       // all group sizes
    const Allocator *pAllocator;
};

EngineError fnhash_Create(const Allocator *pObjAlloc, const Allocator *pAlloc, DstreamReader *pReader,
                          FnHash **ppHash);
EngineError fnhash_Destroy(Object *pObj);
// 1 when `code` is a first code: *pPreceding = the sizes of the groups
// before it (0 when more than 2^32 - 1), *pStart = its start value.
bool fnhash_Find(const FnHash *pHash, uint16_t code, uint32_t *pPreceding, uint32_t *pStart);
// The group of the rank (from 0): *pRank becomes the 1-based position in
// the group. False for a rank beyond the group sizes.
bool fnhash_Locate(const FnHash *pHash, uint32_t *pRank, uint16_t *pFirst, uint32_t *pStart);

struct FsStoreParams {
    uint16_t threshold;  // T
    uint8_t shift;       // S
    uint16_t terminator;  // E
    uint8_t smallLimit;  // L
    uint32_t defaultStart;
};

enum FsCode : uint32_t { kFsId = 0, kFsEn = 1, kFsOf = 2, kFsHa = 3, kFsLi = 4, kFsCodeCount = 5 };

struct FsStore {
    Object base;
    const FnHashMarker *pMarker;
    FnHash *pHash;
    uint8_t *pBits;  // "FSBM"
    uint64_t bitCount;
    BitReader *pReader;
    HuffDecoder *pCodes[kFsCodeCount];  // "FSID", "FSEN", "FSOF", "FSHA", "FSLI"
    uint8_t *pParamBuffer;              // "FSCO"
    FsStoreParams params;
    const Allocator *pAllocator;
};

struct FsStoreClass {
    ClassDescriptor base;
    FnHashMarker marker;
    bool (*Find)(FsStore *pStore, const uint16_t *pCodes, uint32_t n, uint32_t *pRank);
    EngineError (*Decode)(FsStore *pStore, uint32_t rank, uint16_t *pOut, uint32_t capacity, uint32_t *pLength);
};

// Reads the store from its nested container. Missing or damaged parts give
// kErrInvalidData (an "FSCO" under 11 bytes or with S above 31, an "FNST"
// that is not 4 bytes per first code, an "FNHA" not 2 or 4), the
// container's and the codes' failures theirs.
EngineError fsstore_Create(const Allocator *pObjAlloc, const Allocator *pAlloc, DstreamReader *pNested,
                           FsStore **ppStore);
EngineError fsstore_Destroy(Object *pObj);
void fsstore_Delete(const Allocator *pObjAlloc, FsStore *pStore);

// Searches codes[0 .. n-1] (the last being E). Found: 1 with its rank. Not
// found: 0 with the rank and length (*pMatched, may be null) of the longest
// stored sequence that is a prefix of the searched one (0 when none).
bool fsstore_Search(FsStore *pStore, const uint16_t *pCodes, uint32_t n, uint32_t *pRank, uint32_t *pMatched);
bool fsstore_Find(FsStore *pStore, const uint16_t *pCodes, uint32_t n, uint32_t *pRank);
// The sequence of `rank`: *pLength = the number m of codes before its
// terminator; with pOut, the m codes and E at index m. The sequence and its
// terminator must fit `capacity` codes (also without pOut), else
// kErrInvalidData, as for a rank beyond the store or a walk the data does
// not support.
EngineError fsstore_Decode(FsStore *pStore, uint32_t rank, uint16_t *pOut, uint32_t capacity, uint32_t *pLength);
// Reads one node at the reader's position and aligns after it; false when
// the node does not fit the stream.
bool fsstore_SkipNode(FsStore *pStore);

}  // namespace nlex
