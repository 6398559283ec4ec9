// String store of the compressed dictionary (see fsstore.h).
#include "lexicon/fsstore.h"

namespace nlex {

namespace {

// Stores sequences of 16-bit codes as bit-packed tries and turns a sequence into its rank and
// back. The hash table groups the sequences by first code and gives each group's size and trie
// start. A search adds up the sizes of the groups and branches it passes, while decoding subtracts
// them until the wanted branch is reached. Both read the same node layout, which fsstore_SkipNode
// has to follow as well. They move the store's single bit reader, so calls on one store must not
// overlap.
constexpr uint32_t kFsVersion = 0x10000;

// The tables are little-endian and read byte by byte, so they need no alignment: 34 12 gives
// 0x1234.
inline uint16_t load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

Object *fsstore_Self(Object *pObj) { return pObj; }

const FnHashMarker kFnHashMarker = {fsstore_Self, offsetof(FnHash, pMarker)};
const ClassDescriptor kFnHashClass = {sizeof(FnHash), obj_GetClass, fnhash_Destroy};

bool fsstore_FindOp(FsStore *pStore, const uint16_t *pCodes, uint32_t n, uint32_t *pRank) {
    return fsstore_Find(pStore, pCodes, n, pRank);
}

const FsStoreClass kFsStoreClass = {
    {sizeof(FsStore), obj_GetClass, fsstore_Destroy},
    {fsstore_Self, offsetof(FsStore, pMarker)},
    fsstore_FindOp,
    fsstore_Decode,
};

// valueWidth is not a byte count: 1 stands for four-byte sizes and 2 for two-byte ones. The index
// is widened so that the offset cannot wrap.
uint64_t fnhash_Size(const FnHash *pHash, uint32_t i) {
    return pHash->valueWidth == 1 ? load32(pHash->pSizes + uint64_t{i} * 4) : load16(pHash->pSizes + uint64_t{i} * 2);
}

// Reads three parallel tables with one entry per group. Each pointer is stored before its error is
// tested, so that fnhash_Destroy can free whatever was read.
EngineError fnhash_Load(FnHash *pHash, const Allocator *pAlloc, DstreamReader *pReader) {
    void *pBuffer = nullptr;
    uint32_t firstLength = 0, startLength = 0, sizeLength = 0;
    EngineError e = dstream_ReadSection(pReader, pAlloc, dstream_Type("FNEN"), 0, kFsVersion, &pBuffer, &firstLength);
    pHash->pFirst = static_cast<uint8_t *>(pBuffer);
    if (e != kErrNone) return e;
    pBuffer = nullptr;
    e = dstream_ReadSection(pReader, pAlloc, dstream_Type("FNST"), 0, kFsVersion, &pBuffer, &startLength);
    pHash->pStart = static_cast<uint8_t *>(pBuffer);
    if (e != kErrNone) return e;
    pBuffer = nullptr;
    e = dstream_ReadSection(pReader, pAlloc, dstream_Type("FNHA"), 0, kFsVersion, &pBuffer, &sizeLength);
    pHash->pSizes = static_cast<uint8_t *>(pBuffer);
    if (e != kErrNone) return e;
    pHash->count = firstLength / 2;
    if (firstLength % 2 != 0) return err_InvalidData("first-symbol table of odd length");
    // The first-code table sets the group count and the others must match it: 6 bytes there mean 3
    // groups, 12 bytes of starts and 12 or 6 bytes of sizes. An empty table is accepted if the
    // others are empty too.
    if (uint64_t{startLength} != uint64_t{pHash->count} * 4) return err_InvalidData("start values do not fit");
    if (uint64_t{sizeLength} == uint64_t{pHash->count} * 4 && pHash->count != 0)
        pHash->valueWidth = 1;
    else if (uint64_t{sizeLength} == uint64_t{pHash->count} * 2 && pHash->count != 0)
        pHash->valueWidth = 2;
    else if (pHash->count != 0 || sizeLength != 0)
        return err_InvalidData("invalid hash value width");
    pHash->total = 0;
    for (uint32_t i = 0; i < pHash->count; i++) pHash->total += fnhash_Size(pHash, i);
    return kErrNone;
}

// Reads a link: *pSmall tells a small link (its value in *pValue), else
// *pValue is the target's bit position.
void fsstore_ReadLink(FsStore *pStore, bool *pSmall, uint64_t *pValue) {
    const FsStoreParams &p = pStore->params;
    // Zero announces a raw value that follows in the stream. With shift 3 and smallLimit 5, a
    // decoded 3 stays a small link, 20 becomes bit position 160, and 0 followed by a raw 2 gives
    // position 16.
    uint64_t v = huff_Decode(pStore->pCodes[kFsLi], pStore->pReader);
    if (v > p.smallLimit)
        v <<= p.shift;
    else if (v == 0)
        v = uint64_t{bits_Read(pStore->pReader, huff_LeafWidth(pStore->pCodes[kFsLi]))} << p.shift;
    *pSmall = v >= 1 && v <= p.smallLimit;
    *pValue = v;
}

// Reads the entries of a branch node from index `from` to k - 1, after a
// previous symbol `previous`.
void fsstore_SkipEntries(FsStore *pStore, uint32_t from, uint32_t k, uint64_t previous) {
    // Entries have no fixed length, so skipping means decoding every field in order. Symbols after
    // the first are stored as differences, which is why a caller starting in mid-node must give
    // the previous symbol.
    for (uint32_t j = from; j < k && pStore->pReader->overrun == 0; j++) {
        uint64_t symbol = j == 0 ? huff_Decode(pStore->pCodes[kFsEn], pStore->pReader)
                                 : previous + huff_Decode(pStore->pCodes[kFsOf], pStore->pReader);
        previous = symbol;
        // A terminator entry has neither link nor count, so reading on here would take the next
        // entry's bits for them.
        if (symbol == pStore->params.terminator) continue;
        bool small = false;
        uint64_t link = 0;
        fsstore_ReadLink(pStore, &small, &link);
        huff_Decode(pStore->pCodes[kFsHa], pStore->pReader);
    }
}

// The position after `skip` whole nodes from the reader's (aligned) position.
bool fsstore_SkipNodes(FsStore *pStore, uint64_t skip, uint64_t *pPosition) {
    // Nodes carry no length, so the only way past one is to decode it.
    for (uint64_t i = 0; i < skip; i++)
        if (!fsstore_SkipNode(pStore)) return false;
    *pPosition = pStore->pReader->position;
    return pStore->pReader->overrun == 0;
}

// The inline target of a small value v, from the end of the current node
// (the reader stands after its last field): v - 1 nodes are skipped.
bool fsstore_InlineTarget(FsStore *pStore, uint64_t v, uint64_t *pPosition) {
    // Nodes start on aligned positions. A value of 1 means the very next node and 3 skips two.
    // Callers pass only small links, which are at least 1, so the subtraction cannot wrap.
    bits_Align(pStore->pReader, pStore->params.shift);
    return fsstore_SkipNodes(pStore, v - 1, pPosition);
}

// Where a group's trie starts.
bool fsstore_StartPosition(FsStore *pStore, uint32_t start, uint64_t *pPosition) {
    // The reader is kept between calls, and an overrun left by an earlier one would make this walk
    // fail at once.
    pStore->pReader->overrun = 0;
    // A large start is the bit position itself, not shifted as a link is. A small one counts nodes
    // from defaultStart, where 1 is the node right there.
    if (start > pStore->params.smallLimit) {
        *pPosition = start;
        return start < pStore->bitCount;
    }
    if (start == 0) return false;  // no node is skipped a negative number of times
    bits_Seek(pStore->pReader, pStore->params.defaultStart);
    return pStore->pReader->overrun == 0 && fsstore_SkipNodes(pStore, start - 1, pPosition);
}

// The node head at `position`; false when the position lies outside.
bool fsstore_Head(FsStore *pStore, uint64_t position, uint32_t *pK) {
    bits_Seek(pStore->pReader, position);
    *pK = huff_Decode(pStore->pCodes[kFsId], pStore->pReader);
    return pStore->pReader->overrun == 0;
}

}  // namespace

EngineError fnhash_Create(const Allocator *pObjAlloc, const Allocator *pAlloc, DstreamReader *pReader,
                          FnHash **ppHash) {
    *ppHash = nullptr;
    EngineError e = kErrNone;
    // Zeroed memory lets the destroy function run after a load that stopped halfway.
    auto *pHash = static_cast<FnHash *>(mem_Calloc(pObjAlloc, 1, sizeof(FnHash), &e));
    if (pHash == nullptr) return e;
    obj_Init(&pHash->base);
    pHash->base.pClass = &kFnHashClass;
    pHash->pMarker = &kFnHashMarker;
    // Set before loading, because fnhash_Destroy frees the tables with it even when the load
    // fails.
    pHash->pAllocator = pAlloc;
    e = fnhash_Load(pHash, pAlloc, pReader);
    if (e != kErrNone) {
        obj_Delete(pObjAlloc, &pHash->base);
        return e;
    }
    *ppHash = pHash;
    return kErrNone;
}

EngineError fnhash_Destroy(Object *pObj) {
    auto *pHash = reinterpret_cast<FnHash *>(pObj);
    mem_Free(pHash->pAllocator, pHash->pFirst);
    mem_Free(pHash->pAllocator, pHash->pStart);
    mem_Free(pHash->pAllocator, pHash->pSizes);
    pHash->pFirst = pHash->pStart = pHash->pSizes = nullptr;
    pHash->count = 0;
    return obj_Destroy(pObj);
}

bool fnhash_Find(const FnHash *pHash, uint16_t code, uint32_t *pPreceding, uint32_t *pStart) {
    // Relies on first codes in ascending order. With codes 5, 9, 12 and sizes 3, 4, 2, looking for
    // 12 gives 7 preceding sequences, and looking for 10 stops at 12 as not found.
    uint64_t preceding = 0;
    for (uint32_t i = 0; i < pHash->count; i++) {
        uint16_t first = load16(pHash->pFirst + uint64_t{i} * 2);
        if (first < code) {
            preceding += fnhash_Size(pHash, i);
            continue;
        }
        if (first != code) return false;
        *pPreceding = preceding > UINT32_MAX ? 0 : static_cast<uint32_t>(preceding);
        *pStart = load32(pHash->pStart + uint64_t{i} * 4);
        // A sum beyond 32 bits cannot be a rank, so the look-up fails and 0 is stored.
        return preceding <= UINT32_MAX;
    }
    return false;
}

bool fnhash_Locate(const FnHash *pHash, uint32_t *pRank, uint16_t *pFirst, uint32_t *pStart) {
    // Turns the zero-based rank into a one-based count, in 64 bits so that the largest rank does
    // not wrap. With sizes 3, 4, 2, rank 5 becomes 6, leaves 3 after the first group and is
    // returned as the third of the second.
    uint64_t left = uint64_t{*pRank} + 1;
    for (uint32_t i = 0; i < pHash->count; i++) {
        uint64_t size = fnhash_Size(pHash, i);
        if (size < left) {
            left -= size;
            continue;
        }
        *pRank = static_cast<uint32_t>(left);
        if (pFirst != nullptr) *pFirst = load16(pHash->pFirst + uint64_t{i} * 2);
        *pStart = load32(pHash->pStart + uint64_t{i} * 4);
        return true;
    }
    return false;
}

EngineError fsstore_Create(const Allocator *pObjAlloc, const Allocator *pAlloc, DstreamReader *pNested,
                           FsStore **ppStore) {
    *ppStore = nullptr;
    EngineError e = kErrNone;
    // Everything starts as null, so a failure at any later step can go through the common clean-up
    // at the end.
    auto *pStore = static_cast<FsStore *>(mem_Calloc(pObjAlloc, 1, sizeof(FsStore), &e));
    if (pStore == nullptr) return e;
    obj_Init(&pStore->base);
    pStore->base.pClass = &kFsStoreClass.base;
    pStore->pMarker = &kFsStoreClass.marker;
    pStore->pAllocator = pAlloc;

    DstreamReader *pSub = nullptr;
    e = dstream_OpenNestedReader(pNested, dstream_Type("FSFN"), 0, &pSub);
    if (e == kErrNone) {
        e = fnhash_Create(pObjAlloc, pAlloc, pSub, &pStore->pHash);
        // The nested reader is needed only while the table loads and is released whether that
        // worked or not.
        dstream_ReleaseReader(nullptr, pSub);
    }
    void *pBuffer = nullptr;
    uint32_t length = 0;
    if (e == kErrNone) {
        e = dstream_ReadSection(pNested, pAlloc, dstream_Type("FSBM"), 0, kFsVersion, &pBuffer, &length);
        pStore->pBits = static_cast<uint8_t *>(pBuffer);
        // Widened before the multiplication, since the bit count of a large section does not fit
        // 32 bits.
        pStore->bitCount = uint64_t{length} * 8;
    }
    if (e == kErrNone) e = bits_Create(pAlloc, pStore->pBits, pStore->pBits == nullptr ? 0 : length, &pStore->pReader);
    // The order must match the kFs indexes, because the loop stores each code at its place in this
    // list.
    static constexpr uint32_t kCodeTypes[kFsCodeCount] = {dstream_Type("FSID"), dstream_Type("FSEN"),
                                                          dstream_Type("FSOF"), dstream_Type("FSHA"),
                                                          dstream_Type("FSLI")};
    for (uint32_t i = 0; i < kFsCodeCount && e == kErrNone; i++) {
        e = dstream_OpenNestedReader(pNested, kCodeTypes[i], 0, &pSub);
        if (e != kErrNone) break;
        e = huff_Create(pAlloc, pAlloc, pSub, &pStore->pCodes[i]);
        dstream_ReleaseReader(nullptr, pSub);
    }
    if (e == kErrNone) {
        pBuffer = nullptr;
        length = 0;
        e = dstream_ReadSection(pNested, pAlloc, dstream_Type("FSCO"), 0, kFsVersion, &pBuffer, &length);
        pStore->pParamBuffer = static_cast<uint8_t *>(pBuffer);
        // The last parameter ends at byte 10, so 11 bytes are the least that can be read.
        if (e == kErrNone && (pBuffer == nullptr || length < 11)) e = err_InvalidData("store parameters cut");
    }
    if (e == kErrNone) {
        // Unlike the hash tables, the parameters have the high byte first: 00 00 01 00 gives a
        // defaultStart of 256. Byte 3 is not read.
        const uint8_t *p = pStore->pParamBuffer;  // big-endian
        pStore->params.threshold = static_cast<uint16_t>(p[0] << 8 | p[1]);
        pStore->params.shift = p[2];
        pStore->params.terminator = static_cast<uint16_t>(p[4] << 8 | p[5]);
        pStore->params.smallLimit = p[6];
        pStore->params.defaultStart = static_cast<uint32_t>(p[7]) << 24 | static_cast<uint32_t>(p[8]) << 16 |
                                      static_cast<uint32_t>(p[9]) << 8 | p[10];
        // Bounds the shift that fsstore_ReadLink applies to its 64-bit values.
        if (pStore->params.shift > 31) e = err_InvalidData("link shift %u", pStore->params.shift);
    }
    if (e != kErrNone) {
        // The store's destroy function releases the parts made so far, and the caller's pointer
        // stays null.
        fsstore_Delete(pObjAlloc, pStore);
        return e;
    }
    *ppStore = pStore;
    return kErrNone;
}

EngineError fsstore_Destroy(Object *pObj) {
    auto *pStore = reinterpret_cast<FsStore *>(pObj);
    const Allocator *pAlloc = pStore->pAllocator;
    mem_Free(pAlloc, pStore->pParamBuffer);
    pStore->pParamBuffer = nullptr;
    for (uint32_t i = 0; i < kFsCodeCount; i++) {
        huff_Delete(pAlloc, pStore->pCodes[i]);
        pStore->pCodes[i] = nullptr;
    }
    // The reader works on pBits, so it goes before the buffer does.
    bits_Delete(pAlloc, pStore->pReader);
    pStore->pReader = nullptr;
    mem_Free(pAlloc, pStore->pBits);
    pStore->pBits = nullptr;
    if (pStore->pHash != nullptr) obj_Delete(pAlloc, &pStore->pHash->base);
    pStore->pHash = nullptr;
    return obj_Destroy(pObj);
}

void fsstore_Delete(const Allocator *pObjAlloc, FsStore *pStore) {
    if (pStore != nullptr) obj_Delete(pObjAlloc, &pStore->base);
}

bool fsstore_SkipNode(FsStore *pStore) {
    const FsStoreParams &p = pStore->params;
    BitReader *pReader = pStore->pReader;
    // The head tells the node's form. With a threshold of 10, 4 means a branch with four entries
    // and 13 a chain of three symbols.
    uint32_t k = huff_Decode(pStore->pCodes[kFsId], pReader);
    if (k < p.threshold) {
        fsstore_SkipEntries(pStore, 0, k, 0);
    } else {
        uint64_t length = uint64_t{k} - p.threshold;
        // A chain holds at least one symbol; the upper limit keeps damaged data from causing a
        // very long loop.
        if (length == 0 || length > kFsMaxChain) return false;
        uint32_t symbol = 0;
        for (uint64_t j = 0; j < length && pReader->overrun == 0; j++)
            symbol = huff_Decode(pStore->pCodes[kFsEn], pReader);
        // A chain that ends in the terminator is the end of a sequence and has no link after it.
        if (symbol != p.terminator) {
            bool small = false;
            uint64_t link = 0;
            fsstore_ReadLink(pStore, &small, &link);
        }
    }
    bits_Align(pReader, p.shift);
    return pReader->overrun == 0;
}

// On success the rank counts the sequences stored before this one, and *pMatched is n - 1. On a
// miss on the way through the trie, both describe the last stored sequence that ended along the
// path; a *pMatched of 0 means there was none.
bool fsstore_Search(FsStore *pStore, const uint16_t *pCodes, uint32_t n, uint32_t *pRank, uint32_t *pMatched) {
    uint32_t matchedDummy = 0;
    if (pMatched == nullptr) pMatched = &matchedDummy;
    *pRank = 0;
    *pMatched = 0;
    if (pCodes == nullptr || n == 0) return false;
    const FsStoreParams &p = pStore->params;
    BitReader *pReader = pStore->pReader;
    uint32_t preceding = 0, start = 0;
    if (!fnhash_Find(pStore->pHash, pCodes[0], &preceding, &start)) return false;
    uint64_t rank = preceding;
    *pRank = preceding;
    // A single code gets the first rank of its group, and no node is read.
    if (n == 1) return true;
    uint64_t position = 0;
    if (!fsstore_StartPosition(pStore, start, &position)) return false;
    // Remembers the last terminator passed, so a miss further on can still report a shorter
    // sequence that is stored.
    uint64_t lastRank = 0;
    uint32_t lastLength = 0;
    // Every failed exit from the walk goes through here, so a partly added rank never reaches the
    // caller.
    auto miss = [&]() {
        *pRank = static_cast<uint32_t>(lastRank);
        *pMatched = lastLength;
        return false;
    };
    // Behind the last code the walk expects the terminator, which also keeps it from reading past
    // the array.
    auto expectedAt = [&](uint32_t i) -> uint64_t { return i < n ? pCodes[i] : p.terminator; };
    // Every node visited consumes at least one code of the searched sequence
    // or ends the search, so n visits are enough.
    uint32_t i = 1;
    for (uint32_t visit = 0; visit < n; visit++) {
        uint32_t k = 0;
        if (!fsstore_Head(pStore, position, &k)) return miss();
        bool small = false;
        uint64_t link = 0;
        if (k < p.threshold) {
            uint64_t expected = expectedAt(i);
            uint64_t symbol = 0;
            uint32_t j = 0;
            for (; j < k; j++) {
                symbol = j == 0 ? huff_Decode(pStore->pCodes[kFsEn], pReader)
                                : symbol + huff_Decode(pStore->pCodes[kFsOf], pReader);
                if (symbol == p.terminator) {
                    // Noted before the rank is raised: the sequence ending here comes before all
                    // those in the later entries.
                    lastRank = rank;
                    lastLength = i;
                    if (symbol != expected) rank += 1;
                } else {
                    fsstore_ReadLink(pStore, &small, &link);
                    uint64_t count = huff_Decode(pStore->pCodes[kFsHa], pReader);
                    // A passed entry contributes all sequences below it. With counts 2, 3 and 1,
                    // choosing the third entry adds 5. The matching entry adds nothing, since its
                    // sequences are told apart further down.
                    if (symbol != expected) rank += count;
                }
                // Symbols ascend within a node, so once one is equal or greater no later entry can
                // match.
                if (symbol >= expected) break;
            }
            if (pReader->overrun != 0 || j == k || symbol != expected) return miss();
            if (uint64_t{i} + 1 == n) {
                if (rank > UINT32_MAX) return miss();
                *pRank = static_cast<uint32_t>(rank);
                *pMatched = n - 1;
                return true;
            }
            if (symbol == p.terminator) return miss();  // the sequence went on after its end
            if (small) {
                // A small link counts from the end of this node, so its remaining entries must be
                // read first. A large link is a position and needs no such step.
                fsstore_SkipEntries(pStore, j + 1, k, symbol);
                if (!fsstore_InlineTarget(pStore, link, &link)) return miss();
            }
            position = link;
            i++;
        } else {
            uint64_t length = uint64_t{k} - p.threshold;
            // An unusable chain length ends the search as a miss, not as an error.
            if (length == 0 || length > kFsMaxChain) return miss();
            uint32_t symbol = 0;
            // A chain is a single path without alternatives, so the rank does not change in it.
            for (uint64_t j = 0; j < length; j++) {
                uint64_t expected = expectedAt(i);
                symbol = huff_Decode(pStore->pCodes[kFsEn], pReader);
                i++;
                if (pReader->overrun != 0) return miss();
                if (symbol == p.terminator) {
                    lastRank = rank;
                    // i has already moved past the terminator, so the codes before it number i -
                    // 1.
                    lastLength = i - 1;
                }
                if (symbol != expected) return miss();
                if (symbol == p.terminator) {
                    // The terminator must close both the chain and the searched sequence.
                    if (j + 1 != length || i != n) return miss();
                    break;
                }
            }
            if (i == n) {
                if (symbol != p.terminator || rank > UINT32_MAX) return miss();
                *pRank = static_cast<uint32_t>(rank);
                *pMatched = n - 1;
                return true;
            }
            if (i > n) return miss();
            fsstore_ReadLink(pStore, &small, &link);
            if (pReader->overrun != 0) return miss();
            if (small && !fsstore_InlineTarget(pStore, link, &link)) return miss();
            position = link;
        }
    }
    return miss();
}

bool fsstore_Find(FsStore *pStore, const uint16_t *pCodes, uint32_t n, uint32_t *pRank) {
    return fsstore_Search(pStore, pCodes, n, pRank, nullptr);
}

// Walks the same nodes as the search but lets the counts choose the branch. The terminator is
// written too, yet *pLength leaves it out, so a sequence of 3 codes needs a capacity of 4. After
// an error *pLength is 0.
EngineError fsstore_Decode(FsStore *pStore, uint32_t rank, uint16_t *pOut, uint32_t capacity, uint32_t *pLength) {
    *pLength = 0;
    const FsStoreParams &p = pStore->params;
    BitReader *pReader = pStore->pReader;
    uint32_t r = rank;
    uint16_t first = 0;
    uint32_t start = 0;
    // From here r counts from 1 within the group.
    if (!fnhash_Locate(pStore->pHash, &r, &first, &start)) return err_InvalidData("rank %u beyond the store", rank);
    auto put = [&](uint32_t at, uint64_t code) {
        // Symbols are sums of differences and may exceed 16 bits; such a value is refused, not
        // cut. Without a pOut the walk only measures the length.
        if (at >= capacity || code > 0xFFFF) return false;
        if (pOut != nullptr) pOut[at] = static_cast<uint16_t>(code);
        return true;
    };
    if (first == p.terminator) {  // the empty sequence: its group holds it alone
        if (r != 1 || !put(0, first)) return err_InvalidData("empty sequence");
        return kErrNone;
    }
    if (!put(0, first)) return err_InvalidData("sequence longer than %u", capacity);
    uint32_t o = 1;
    uint64_t position = 0;
    if (!fsstore_StartPosition(pStore, start, &position)) return err_InvalidData("group start");
    // Every node visited writes at least one code or ends the sequence, so
    // the capacity bounds the walk.
    for (uint32_t visit = 0; visit <= capacity; visit++) {
        uint32_t k = 0;
        if (!fsstore_Head(pStore, position, &k)) break;
        bool small = false;
        uint64_t link = 0;
        if (k < p.threshold) {
            uint64_t symbol = 0;
            bool taken = false;
            for (uint32_t j = 0; j < k && pReader->overrun == 0; j++) {
                symbol = j == 0 ? huff_Decode(pStore->pCodes[kFsEn], pReader)
                                : symbol + huff_Decode(pStore->pCodes[kFsOf], pReader);
                // A terminator stands for exactly one sequence and has no count in the stream.
                uint64_t count = 1;
                if (symbol != p.terminator) {
                    fsstore_ReadLink(pStore, &small, &link);
                    count = huff_Decode(pStore->pCodes[kFsHa], pReader);
                }
                if (pReader->overrun != 0) break;
                // With counts 2, 3 and 1 and r = 4, the first entry leaves r = 2, which the second
                // one covers. r then goes on counting within that branch.
                if (r > count) {
                    r -= static_cast<uint32_t>(count);
                    continue;
                }
                if (!put(o, symbol)) return err_InvalidData("sequence longer than %u", capacity);
                if (symbol == p.terminator) {
                    *pLength = o;
                    return kErrNone;
                }
                o++;
                if (small) {
                    // As in the search, the rest of the node has to be read before an inline
                    // target can be counted from its end.
                    fsstore_SkipEntries(pStore, j + 1, k, symbol);
                    if (!fsstore_InlineTarget(pStore, link, &link)) return err_InvalidData("inline link");
                }
                taken = true;
                break;
            }
            // No entry covered r, or the stream ended, so the node does not agree with the counts
            // above it.
            if (!taken) break;
            position = link;
        } else {
            uint64_t length = uint64_t{k} - p.threshold;
            if (length == 0 || length > kFsMaxChain) break;
            uint32_t symbol = 0;
            for (uint64_t j = 0; j < length; j++) {
                symbol = huff_Decode(pStore->pCodes[kFsEn], pReader);
                if (pReader->overrun != 0) return err_InvalidData("chain beyond the stream");
                if (!put(o, symbol)) return err_InvalidData("sequence longer than %u", capacity);
                o++;
                // The terminator may only be a chain's last symbol, since nothing can follow the
                // end of a sequence.
                if (symbol == p.terminator && j + 1 != length) return err_InvalidData("terminator inside a chain");
            }
            if (symbol == p.terminator) {
                // Only one sequence ends here, so any other remainder contradicts the counts that
                // led to this node.
                if (r != 1) return err_InvalidData("chain end against the counts");
                *pLength = o - 1;
                return kErrNone;
            }
            fsstore_ReadLink(pStore, &small, &link);
            if (pReader->overrun != 0) break;
            if (small && !fsstore_InlineTarget(pStore, link, &link)) return err_InvalidData("inline link");
            position = link;
        }
    }
    // Reached when a node cannot be read or used, or when the walk takes more nodes than the
    // capacity allows, for example through links that form a circle.
    return err_InvalidData("sequence of rank %u cannot be decoded", rank);
}

}  // namespace nlex
