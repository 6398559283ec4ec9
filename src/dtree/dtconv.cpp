// Grapheme table and converter: see dtconv.h.
#include "dtree/dtconv.h"

#include <cstring>

#include "dtree/dtbytes.h"
#include "runtime/rtcontainers.h"

namespace nlex {

namespace {

// Binds each object to its size and its destroy function; the Init and Create functions below
// store these in the base, and Destroy casts the base pointer back, so the base must stay the
// first member.
const ClassDescriptor kGraphemeTableClass = {sizeof(GraphemeTable), obj_GetClass, dtgraph_Destroy};
const ClassDescriptor kConverterClass = {sizeof(Converter), obj_GetClass, dtconv_Destroy};

// First characters compare as signed bytes, as the run order of the data
// was made.
int compareFirstChar(const void *pA, const void *pB) {
    const auto *a = static_cast<const DtFirstChar *>(pA);
    const auto *b = static_cast<const DtFirstChar *>(pB);
    // Byte 0xC3 counts as -61 and so sorts before 'a' (97). compareKeyChar must use the same
    // signed order, or the binary search misses runs.
    return static_cast<int8_t>(a->pFirst[0]) - static_cast<int8_t>(b->pFirst[0]);
}

int compareKeyChar(const void *pKey, const void *pElem) {
    const int8_t key = *static_cast<const int8_t *>(pKey);
    return key - static_cast<int8_t>(static_cast<const DtFirstChar *>(pElem)->pFirst[0]);
}

}  // namespace

// Indexes the strings in place: the table keeps pointers into pBlock and Destroy does not free it,
// so the block must outlive the table.
EngineError dtgraph_Init(GraphemeTable *pTable, const Allocator *pAlloc, const uint8_t *pBlock, uint32_t blockSize) {
    obj_Init(&pTable->base);
    pTable->base.pClass = &kGraphemeTableClass;
    pTable->pAllocator = pAlloc;
    pTable->pBlock = pBlock;
    // Both pointers are null before the first return, so Destroy after a failed call finds either
    // null or an allocated array.
    pTable->ppStarts = nullptr;
    pTable->pFirstChars = nullptr;
    pTable->firstCount = pTable->count = 0;
    if (blockSize < 6) return err_InvalidData("grapheme block too small");
    const uint32_t size = dt_U32(pBlock);
    const uint32_t count = dt_U16(pBlock + 4);
    // The stated size may be smaller than blockSize; bytes beyond it are ignored.
    if (size < 6 || size > blockSize) return err_InvalidData("grapheme block size %u", size);
    if (count > kDtMaxGraphemes) return err_InvalidData("%u graphemes", count);
    EngineError e = kErrNone;
    // The extra slot holds the end of the last string, which dtgraph_String needs to work out its
    // length.
    pTable->ppStarts = static_cast<const uint8_t **>(mem_Alloc(pAlloc, (count + 1) * sizeof(const uint8_t *), &e));
    if (pTable->ppStarts == nullptr) return e;
    // One run entry at most per grapheme; one slot even for none.
    pTable->pFirstChars =
        static_cast<DtFirstChar *>(mem_Alloc(pAlloc, (count == 0 ? 1 : count) * sizeof(DtFirstChar), &e));
    if (pTable->pFirstChars == nullptr) return e;
    uint32_t at = 6;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *pStart = pBlock + at;
        const void *pNul = memchr(pStart, 0, size - at);
        if (pNul == nullptr) return err_InvalidData("grapheme %u runs past its block", i);
        // An empty grapheme would match any text without advancing, and dtconv_Convert would never
        // end.
        if (pNul == pStart) return err_InvalidData("grapheme %u is empty", i);
        pTable->ppStarts[i] = pStart;
        // A new run starts where the first byte changes: "ab", "a", "b" give the runs a at 0 and b
        // at 2.
        if (i == 0 || pStart[0] != pTable->ppStarts[i - 1][0]) {
            pTable->pFirstChars[pTable->firstCount].pFirst = pStart;
            pTable->pFirstChars[pTable->firstCount].index = static_cast<uint8_t>(i);
            pTable->firstCount++;
        }
        at = static_cast<uint32_t>(static_cast<const uint8_t *>(pNul) - pBlock) + 1;
        if (at >= size && i + 1 < count) return err_InvalidData("grapheme %u runs past its block", i + 1);
    }
    pTable->ppStarts[count] = pBlock + at;
    // Set only after every string has passed, so a table that failed part way still reports no
    // graphemes.
    pTable->count = static_cast<uint16_t>(count);
    algo_QSort(pTable->pFirstChars, pTable->firstCount, sizeof(DtFirstChar), compareFirstChar);
    return kErrNone;
}

EngineError dtgraph_Destroy(Object *pObj) {
    auto *pTable = reinterpret_cast<GraphemeTable *>(pObj);
    mem_Free(pTable->pAllocator, pTable->ppStarts);
    mem_Free(pTable->pAllocator, pTable->pFirstChars);
    pTable->ppStarts = nullptr;
    pTable->pFirstChars = nullptr;
    pTable->count = pTable->firstCount = 0;
    return obj_Destroy(pObj);
}

// The length comes from neighbouring starts less the NUL: "ab" at offset 6 with the next string at
// 9 gives 9 - 6 - 1 = 2.
const uint8_t *dtgraph_String(const GraphemeTable *pTable, uint32_t index, uint32_t *pLength) {
    if (index >= pTable->count) {
        *pLength = 0;
        return nullptr;
    }
    *pLength = static_cast<uint32_t>(pTable->ppStarts[index + 1] - pTable->ppStarts[index]) - 1;
    return pTable->ppStarts[index];
}

EngineError dtconv_Create(const Allocator *pAlloc, const GraphemeTable *pTable, Converter **ppConv) {
    EngineError e = kErrNone;
    auto *pConv = static_cast<Converter *>(mem_Alloc(pAlloc, sizeof(Converter), &e));
    if (pConv == nullptr) return e;
    obj_Init(&pConv->base);
    pConv->base.pClass = &kConverterClass;
    pConv->pAllocator = pAlloc;
    // The table is borrowed, not copied, and must outlive the converter.
    pConv->pTable = pTable;
    pConv->pIndices = nullptr;
    pConv->capacity = pConv->count = 0;
    *ppConv = pConv;
    return kErrNone;
}

EngineError dtconv_Destroy(Object *pObj) {
    auto *pConv = reinterpret_cast<Converter *>(pObj);
    mem_Free(pConv->pAllocator, pConv->pIndices);
    pConv->pIndices = nullptr;
    pConv->capacity = pConv->count = 0;
    return obj_Destroy(pObj);
}

// Splits the text greedily from left to right into table indices. The first match in table order
// wins, without backtracking, so "sch" must stand before "s" to be found at all.
EngineError dtconv_Convert(Converter *pConv, const char *pText) {
    // Cleared first, so an empty word succeeds with no indices and a failed one leaves none from
    // the previous call.
    pConv->count = 0;
    const size_t length = strlen(pText);
    if (length == 0) return kErrNone;
    if (length > 0xFFFFFFFEu) return err_InvalidArg("word too long");
    // Each grapheme takes at least one byte, so one slot per text byte is enough.
    if (length >= pConv->capacity) {
        EngineError e = kErrNone;
        auto *pGrown = static_cast<uint8_t *>(mem_Realloc(pConv->pAllocator, pConv->pIndices,
                                                          static_cast<uint32_t>(length), &e));
        // The old buffer and its capacity stay in place on failure, for Destroy to release.
        if (pGrown == nullptr) return e;
        pConv->pIndices = pGrown;
        pConv->capacity = static_cast<uint32_t>(length);
    }
    memset(pConv->pIndices, 0, pConv->capacity);
    const GraphemeTable *pTable = pConv->pTable;
    size_t at = 0;
    uint32_t count = 0;
    while (at < length) {
        const DtFirstChar *pRun = static_cast<const DtFirstChar *>(
            algo_BSearch(pText + at, pTable->pFirstChars, pTable->firstCount, sizeof(DtFirstChar), compareKeyChar,
                         nullptr));
        if (pRun == nullptr) return err_InvalidData("Unknown grapheme");
        uint32_t index = pRun->index;
        uint32_t graphemeLength = 0;
        for (; index < pTable->count; index++) {
            const uint8_t *pString = dtgraph_String(pTable, index, &graphemeLength);
            // strncmp stops at the text's NUL, so a grapheme longer than the remaining text fails
            // to match without reading past it.
            if (strncmp(reinterpret_cast<const char *>(pString), pText + at, graphemeLength) == 0) break;
        }
        if (index >= pTable->count) return err_InvalidData("Unknown grapheme");
        pConv->pIndices[count++] = static_cast<uint8_t>(index);
        at += graphemeLength;
    }
    pConv->count = count;
    return kErrNone;
}

}  // namespace nlex
