// Containers and algorithms of the object runtime: the `Message` that
// processing nodes pass on, a growable vector of pointers (`PtrVector`), a
// first-in first-out queue of pointers built on it (`PtrQueue`), a growable
// stack of u32 values (`IndexStack`), a binary search that also gives the
// insertion position and a quicksort with an explicit range stack.
//
// They allocate only through an `Allocator` and answer `EngineError` codes; a
// failed allocation leaves every container as it was before the call.
// Containers never own the pointers they hold. Nothing is logged.
#pragma once

#include <cstdint>

#include "runtime/objrt.h"

namespace nlex {

// ---------------------------------------------------------------------------
// Message: a plain record (no class record) with its own copy of the bytes.
inline constexpr uint32_t kMsgTypeTranscription = 1;  // text ending in two NULs
inline constexpr uint32_t kMsgTypeWord = 4;           // text ending in one NUL

struct Message {
    const Allocator *pAllocator;  // holds the copy
    uint8_t *pData;               // null when length is 0
    uint32_t length;              // of the copy, terminators included
    uint32_t type;
    uint32_t tag;    // the creator's word
    uint32_t score;  // 0 at creation
};

// Copies `length` bytes and adds the terminators of a word (one NUL) or a
// transcription (two NULs) where the data lacks them; other types are copied
// as given (length 0 then makes an empty message without a copy). A failure
// leaves the record unset.
EngineError msg_Init(Message *pMsg, const Allocator *pDataAlloc, const void *pBytes, uint32_t length,
                     uint32_t type, uint32_t tag);
EngineError msg_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, const void *pBytes,
                       uint32_t length, uint32_t type, uint32_t tag, Message **ppMsg);
EngineError msg_FreeData(Message *pMsg);
// Frees the copy and the record (the record through `pObjAlloc`). Null gives 0.
EngineError msg_Delete(const Allocator *pObjAlloc, Message *pMsg);

// ---------------------------------------------------------------------------
// PtrVector.
struct PtrVector {
    Object base;
    void **ppData;
    uint32_t count;
    uint32_t capacity;
    uint32_t growth;  // 0 grows one slot at a time
    const Allocator *pAllocator;
};

EngineError ptrvec_Init(PtrVector *pVec, const Allocator *pAlloc, uint32_t initialCapacity, uint32_t growth);
EngineError ptrvec_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, uint32_t initialCapacity,
                          uint32_t growth, PtrVector **ppVec);
EngineError ptrvec_PushBack(PtrVector *pVec, void *p);
EngineError ptrvec_PushFront(PtrVector *pVec, void *p);
// No range check: i must be below the count.
void *ptrvec_Get(const PtrVector *pVec, uint32_t i);
uint32_t ptrvec_Size(const PtrVector *pVec);
void ptrvec_Clear(PtrVector *pVec);
// Removes the first element equal to p; nothing when p is absent.
void ptrvec_RemoveValue(PtrVector *pVec, const void *p);
// compare receives pointers to two elements of the array (void *const *).
void ptrvec_Sort(PtrVector *pVec, int (*compare)(const void *, const void *, void *), void *pCtx);
EngineError ptrvec_Destroy(Object *pObj);
const ClassDescriptor *ptrvec_GetClass();

// ---------------------------------------------------------------------------
// PtrQueue: front at index 0. Users embed queues and end them with their class
// Destroy; the queued elements stay whoever queued them.
struct PtrQueue {
    Object base;
    PtrVector *pItems;
    uint32_t capacity;
    uint32_t growth;  // 0: a fixed-size queue of `capacity` elements
    const Allocator *pAllocator;
};

// A failing Init leaves a queue that PtrQueue_Destroy ends safely.
EngineError PtrQueue_Init(PtrQueue *pQueue, const Allocator *pAlloc, uint32_t capacity, uint32_t growth);
// A full fixed-size queue gives kErrUnsupported and nothing changes.
EngineError PtrQueue_Push(PtrQueue *pQueue, void *p);
// An empty queue gives kErrQueueEmpty.
EngineError PtrQueue_Pop(PtrQueue *pQueue);
void *PtrQueue_Front(const PtrQueue *pQueue);  // null when empty
bool PtrQueue_IsEmpty(const PtrQueue *pQueue);
uint32_t PtrQueue_Size(const PtrQueue *pQueue);
EngineError PtrQueue_Destroy(Object *pObj);

// ---------------------------------------------------------------------------
// IndexStack: bottom at index 0; users read the top as pValues[count - 1].
struct IndexStack {
    Object base;
    const Allocator *pAllocator;
    uint32_t growth;
    uint32_t capacity;
    uint32_t count;
    uint32_t *pValues;
};

// Growth must be at least 1 (0 is an invalid argument).
EngineError idxstack_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, uint32_t growth,
                            IndexStack **ppStack);
// A failed reallocation keeps the old array and its entries.
EngineError idxstack_Push(IndexStack *pStack, uint32_t value);
// An empty stack gives kErrInvalidArg.
EngineError idxstack_Pop(IndexStack *pStack);
EngineError idxstack_Destroy(Object *pObj);

// ---------------------------------------------------------------------------
// Algorithms.
using CompareFn = int (*)(const void *pA, const void *pB);
using CompareCtxFn = int (*)(const void *pA, const void *pB, void *pCtx);

// Binary search over `count` elements sorted ascending by compare(key,
// element). Answers the element found (among equal ones, the one the halving
// reaches first) or null; *pIndex is its position, or where the key would be
// inserted to keep the order.
const void *algo_BSearch(const void *pKey, const void *pBase, uint32_t count, uint32_t width, CompareFn compare,
                         uint32_t *pIndex);
// Quicksort with a middle pivot, Hoare partition and an explicit range stack;
// ranges of 8 elements or fewer are finished by the short sort. No recursion,
// no allocation, not stable.
void algo_QSort(void *pBase, uint32_t count, uint32_t width, CompareFn compare);
void algo_QSortCtx(void *pBase, uint32_t count, uint32_t width, void *pCtx, CompareCtxFn compare);
// Selection sort from the end over [pLo, pHi] (both inclusive).
void algo_ShortSort(uint8_t *pLo, uint8_t *pHi, uint32_t width, CompareFn compare);
void algo_ShortSortCtx(uint8_t *pLo, uint8_t *pHi, uint32_t width, void *pCtx, CompareCtxFn compare);

}  // namespace nlex
