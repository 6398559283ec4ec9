// Growable array and string multimap of the editable dictionary store.
#include "lexicon/dctcont.h"

#include <cstring>

namespace nlex {

// ---------------------------------------------------------------------------
// GrowArray.
namespace {

// Makes room for `needed` elements: the capacity grows by the growth, or to
// exactly what is needed when that is still short.
bool garr_Reserve(GrowArray *pArray, uint64_t needed) {
    if (needed <= pArray->capacity) return true;
    // The growth is added in 64 bits so that the sum cannot wrap. With capacity 100 and growth 50,
    // a need of 120 gives 150 and a need of 200 gives exactly 200.
    uint64_t capacity = uint64_t{pArray->capacity} + pArray->growth;
    if (capacity < needed) capacity = needed;
    uint64_t bytes = capacity * pArray->elementSize;
    // mem_Realloc takes a 32-bit size and the capacity field is 32 bits wide too, so both limits
    // are tested before anything changes. A byte total of 0, from an element size of 0, is refused
    // as well.
    if (capacity > UINT32_MAX || bytes > UINT32_MAX || bytes == 0) return false;
    EngineError e = kErrNone;
    void *pData = mem_Realloc(pArray->pAllocator, pArray->pData, static_cast<uint32_t>(bytes), &e);
    if (pData == nullptr) return false;
    pArray->pData = pData;
    pArray->capacity = static_cast<uint32_t>(capacity);
    return true;
}

}  // namespace

void garr_Init(GrowArray *pArray, const Allocator *pAlloc, uint32_t elementSize, uint32_t growth) {
    *pArray = GrowArray{0, nullptr, growth, 0, elementSize, pAlloc};
}

int64_t garr_Push(GrowArray *pArray, const void *pElement) { return garr_AppendAligned(pArray, pElement, 1, 1); }

// The source must not lie inside the array itself: the reserve step may move the block before the
// elements are copied from it.
int64_t garr_AppendAligned(GrowArray *pArray, const void *pElements, uint32_t n, uint32_t alignment) {
    if (alignment == 0) alignment = 1;
    // Rounds the count up to the alignment, in elements rather than bytes: count 5 with alignment
    // 4 starts at 8 and leaves elements 5 to 7 to be zeroed.
    uint64_t start = (uint64_t{pArray->count} + alignment - 1) / alignment * alignment;
    if (!garr_Reserve(pArray, start + n)) return -1;
    uint8_t *pBase = static_cast<uint8_t *>(pArray->pData);
    size_t width = pArray->elementSize;
    if (start > pArray->count)
        memset(pBase + size_t{pArray->count} * width, 0, static_cast<size_t>(start - pArray->count) * width);
    // With n of 0 the source is not read, so it may be null; only the padding is then added.
    if (n > 0) memcpy(pBase + start * width, pElements, size_t{n} * width);
    pArray->count = static_cast<uint32_t>(start + n);
    return static_cast<int64_t>(start);
}

EngineError garr_RemoveAt(GrowArray *pArray, uint32_t index) {
    if (index >= pArray->count) return err_InvalidArg("pThis");
    uint8_t *pBase = static_cast<uint8_t *>(pArray->pData);
    size_t width = pArray->elementSize;
    memmove(pBase + size_t{index} * width, pBase + (size_t{index} + 1) * width,
            (size_t{pArray->count} - index - 1) * width);
    pArray->count--;
    return kErrNone;
}

void garr_Free(GrowArray *pArray) {
    mem_Free(pArray->pAllocator, pArray->pData);
    pArray->pData = nullptr;
    pArray->count = 0;
    pArray->capacity = 0;
}

// ---------------------------------------------------------------------------
// StrMultiMap.
namespace {

const uint8_t *smm_Bytes(const StrMultiMap *pMap) { return static_cast<const uint8_t *>(pMap->bytes.pData); }

// A stored value is the offset of a record, which begins with its NUL-terminated key, so the
// offset alone is enough to find the string. The base is fetched at each call because the byte
// area may have moved.
int smm_CompareStored(void *pUser, uint32_t a, uint32_t b) {
    const uint8_t *pBytes = smm_Bytes(static_cast<const StrMultiMap *>(pUser));
    return strcmp(reinterpret_cast<const char *>(pBytes + a), reinterpret_cast<const char *>(pBytes + b));
}

int smm_CompareKey(void *pUser, const void *pKey, uint32_t stored) {
    const uint8_t *pBytes = smm_Bytes(static_cast<const StrMultiMap *>(pUser));
    return strcmp(static_cast<const char *>(pKey), reinterpret_cast<const char *>(pBytes + stored));
}

AvlCompare smm_Compare(const StrMultiMap *pMap) {
    // Carries the map rather than its byte pointer, so the comparison survives a reallocation of
    // the area. The cast only serves the untyped user pointer; both callbacks read the map as
    // const.
    return AvlCompare{smm_CompareStored, smm_CompareKey, const_cast<StrMultiMap *>(pMap)};
}

uint32_t load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void store32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The record at offset o: its view (more not set) and the offset of its
// next-record word. False when the record does not lie inside the area.
bool smm_Record(const StrMultiMap *pMap, uint32_t o, SmmView *pView, uint64_t *pNextAt) {
    const uint8_t *pBytes = smm_Bytes(pMap);
    uint64_t end = pMap->bytes.count;
    if (o == 0 || o >= end) return false;
    const void *pNul = memchr(pBytes + o, 0, static_cast<size_t>(end - o));
    if (pNul == nullptr) return false;
    // Rounds up past the NUL to a multiple of 4. For the key cat at offset 1 the NUL is at 4 and
    // the length word at 8; a value of 5 bytes then fills 12 to 16 and the next-record word lies
    // at 20.
    uint64_t lengthAt = ((static_cast<const uint8_t *>(pNul) - pBytes) + 1 + uint64_t{3}) & ~uint64_t{3};
    if (lengthAt + 4 > end) return false;
    uint32_t length = load32(pBytes + lengthAt);
    uint64_t nextAt = (lengthAt + 4 + length + 3) & ~uint64_t{3};
    if (nextAt + 4 > end) return false;
    *pView = SmmView{reinterpret_cast<const char *>(pBytes + o), pBytes + lengthAt + 4, length, 0};
    *pNextAt = nextAt;
    return true;
}

// Fills the view of record `o` and moves `*pCursor` to the key's next record
// (idle after the last). A later record always lies further on, which keeps
// a chain from looping.
bool smm_Step(const StrMultiMap *pMap, uint32_t o, SmmView *pView, uint32_t *pCursor) {
    uint64_t nextAt = 0;
    *pCursor = kSmmCursorIdle;
    if (!smm_Record(pMap, o, pView, &nextAt)) {
        *pView = SmmView{};
        return false;
    }
    uint32_t next = load32(smm_Bytes(pMap) + nextAt);
    if (next > o) {
        pView->more = 1;
        *pCursor = next;
    }
    return true;
}

}  // namespace

EngineError smm_Init(StrMultiMap *pMap, const Allocator *pAlloc, uint32_t nodeGrowth, uint32_t byteGrowth) {
    pMap->pAllocator = pAlloc;
    pMap->cursor = kSmmCursorIdle;
    garr_Init(&pMap->bytes, pAlloc, 1, byteGrowth);
    pMap->pTree = avl_Create(pAlloc, 0, nodeGrowth);
    if (pMap->pTree == nullptr) return err_OutOfMemory("multimap tree");
    const uint8_t zero = 0;
    if (garr_Push(&pMap->bytes, &zero) < 0) {
        avl_Destroy(pMap->pTree);
        pMap->pTree = nullptr;
        return err_OutOfMemory("multimap bytes");
    }
    return kErrNone;
}

// Appends the record to the byte area, enters its offset in the tree and, for a known key, links
// it behind the key's last record. Key and value must not point into the map's own area, which may
// move during the appends.
EngineError smm_Insert(StrMultiMap *pMap, const char *pKey, const void *pValue, uint32_t length, uint32_t *pIsNewKey) {
    if (pKey == nullptr || (pValue == nullptr && length > 0)) return err_InvalidArg("smm_Insert");
    if (pIsNewKey != nullptr) *pIsNewKey = 0;
    size_t keyLength = strlen(pKey);
    GrowArray &bytes = pMap->bytes;
    uint32_t before = bytes.count;
    // The record whole before the tree refers to it, so that a failing
    // insertion leaves only unreferenced bytes behind.
    uint8_t word[4];
    store32(word, length);
    const uint8_t zero[4] = {0, 0, 0, 0};
    int64_t o =
        keyLength >= UINT32_MAX ? -1 : garr_AppendAligned(&bytes, pKey, static_cast<uint32_t>(keyLength) + 1, 1);
    // The next-record word starts as 0, so the new record is the end of its chain. The count test
    // keeps offsets below the value that stands for a failed insertion and an idle cursor.
    if (o < 0 || garr_AppendAligned(&bytes, word, 4, 4) < 0 || garr_AppendAligned(&bytes, pValue, length, 1) < 0 ||
        garr_AppendAligned(&bytes, zero, 4, 4) < 0 || bytes.count >= kAvlInsertFailed) {
        bytes.count = before;
        return err_OutOfMemory("multimap bytes");
    }
    AvlCompare compare = smm_Compare(pMap);
    // The tree pointer goes in by address because taking a node may reallocate the pool. The tree
    // compares through the new offset, so the key must already be in the area.
    uint32_t previous = avl_Insert(&pMap->pTree, &compare, static_cast<uint32_t>(o));
    if (previous == kAvlInsertFailed) {
        bytes.count = before;
        return err_OutOfMemory("multimap node");
    }
    // A non-zero answer is the key's former last record. The tree already names the new one as
    // last, so only the old next-record word remains to be set.
    if (previous != 0) {
        SmmView view{};
        uint64_t nextAt = 0;
        if (!smm_Record(pMap, previous, &view, &nextAt)) return err_InvalidData("multimap record");
        store32(static_cast<uint8_t *>(bytes.pData) + nextAt, static_cast<uint32_t>(o));
    }
    if (pIsNewKey != nullptr) *pIsNewKey = previous == 0 ? 1 : 0;
    return kErrNone;
}

// While the cursor is set the key is ignored, even a null one. For values A and B the first call
// gives A with more 1, the second B with more 0, and a third starts over at A. A search left
// midway goes on with the old key.
EngineError smm_Find(StrMultiMap *pMap, const char *pKey, SmmView *pView, uint32_t *pNotFound) {
    *pView = SmmView{};
    if (pNotFound != nullptr) *pNotFound = 0;
    uint32_t o = pMap->cursor;
    if (o == kSmmCursorIdle) {
        if (pKey == nullptr) return err_InvalidArg("key");
        AvlCompare compare = smm_Compare(pMap);
        o = avl_Find(pMap->pTree, &compare, pKey);
        if (o == 0) {
            if (pNotFound != nullptr) *pNotFound = 1;
            return kErrNone;
        }
    }
    if (!smm_Step(pMap, o, pView, &pMap->cursor)) return err_InvalidData("multimap record");
    return kErrNone;
}

EngineError smm_Remove(StrMultiMap *pMap, const char *pKey, uint32_t *pValueCount, uint32_t *pStatus) {
    uint32_t countDummy = 0, statusDummy = 0;
    if (pValueCount == nullptr) pValueCount = &countDummy;
    if (pStatus == nullptr) pStatus = &statusDummy;
    *pValueCount = 0;
    *pStatus = 1;
    if (pKey == nullptr) return err_InvalidArg("key");
    AvlCompare compare = smm_Compare(pMap);
    uint32_t o = avl_Find(pMap->pTree, &compare, pKey);
    if (o == 0) return kErrNone;
    uint32_t count = 0;
    for (uint32_t cursor = o; cursor != kSmmCursorIdle; count++) {
        SmmView view{};
        // The step receives the offset by value and sets cursor idle before it reads, so the loop
        // also ends at a record that cannot be read; that record is still counted.
        smm_Step(pMap, cursor, &view, &cursor);
    }
    EngineError e = avl_Remove(pMap->pTree, &compare, pKey, nullptr);
    if (e != kErrNone) {
        *pStatus = kSmmRemoveFailed;
        return e;
    }
    // The cursor might name a record of the removed key, so a running smm_Find sequence is ended.
    // An absent key leaves the cursor alone.
    pMap->cursor = kSmmCursorIdle;
    *pValueCount = count;
    *pStatus = 0;
    return kErrNone;
}

void smm_Destroy(StrMultiMap *pMap) {
    avl_Destroy(pMap->pTree);
    pMap->pTree = nullptr;
    garr_Free(&pMap->bytes);
    pMap->cursor = kSmmCursorIdle;
}

EngineError smm_IterBegin(SmmIter *pIter, const StrMultiMap *pMap) {
    pIter->pMap = pMap;
    pIter->cursor = kSmmCursorIdle;
    pIter->cursorNode = 0;
    avl_IterInit(&pIter->tree, pMap->pTree);
    return avl_IterBegin(&pIter->tree);
}

EngineError smm_IterGet(SmmView *pView, SmmIter *pIter) {
    *pView = SmmView{};
    uint32_t current = pIter->tree.current;
    if (current == 0) return err_InvalidArg("iterator at the end");
    // avl_IterNext knows nothing of the value cursor; comparing nodes here notices the move and
    // drops a cursor that belonged to the previous key.
    if (pIter->cursorNode != current) {
        pIter->cursor = kSmmCursorIdle;
        pIter->cursorNode = current;
    }
    // Once the key's last value has been given the cursor is idle, and a further call without
    // avl_IterNext starts again at the first.
    uint32_t o = pIter->cursor != kSmmCursorIdle ? pIter->cursor : avl_NodeAt(pIter->pMap->pTree, current)->first;
    if (!smm_Step(pIter->pMap, o, pView, &pIter->cursor)) return err_InvalidArg("multimap record");
    return kErrNone;
}

void smm_IterFree(SmmIter *pIter) { avl_IterFree(&pIter->tree); }

}  // namespace nlex
