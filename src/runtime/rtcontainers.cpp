// Containers and algorithms of the object runtime.
#include "runtime/rtcontainers.h"

#include <cstring>

namespace nlex {

namespace {

// The byte size of `count` elements of `width` bytes, refused (out of memory)
// when it does not fit the allocator's u32 size.
EngineError byteSize(uint64_t count, uint64_t width, uint32_t *pSize) {
    // A u64 product can itself wrap, so it is divided back by the count before the u32 limit is
    // tested; the test for a count of 0 comes first to keep that division defined.
    uint64_t size = count * width;
    if (count != 0 && size / count != width) return err_OutOfMemory("size overflow");
    if (size > UINT32_MAX) return err_OutOfMemory("size %llu", static_cast<unsigned long long>(size));
    *pSize = static_cast<uint32_t>(size);
    return kErrNone;
}

// The length of a message's copy: the data with the terminators its type asks
// for.
uint32_t copyLength(const uint8_t *pBytes, uint32_t length, uint32_t type) {
    // A word's copy ends in at least one NUL, a transcription's in at least two, and NULs the
    // caller already counted are not added again. For a transcription "ab" (2) gives 4, "ab" with
    // one NUL (3) gives 4 and with two (4) stays 4. An empty word gives 1, an empty transcription
    // 2.
    bool lastNul = length > 0 && pBytes[length - 1] == 0;
    if (type == kMsgTypeWord) return lastNul ? length : length + 1;
    if (type != kMsgTypeTranscription) return length;
    if (!lastNul) return length + 2;
    bool twoNuls = length >= 2 && pBytes[length - 2] == 0;
    return twoNuls ? length : length + 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Message.
EngineError msg_Init(Message *pMsg, const Allocator *pDataAlloc, const void *pBytes, uint32_t length,
                     uint32_t type, uint32_t tag) {
    // Null bytes are accepted with length 0: the result is then an empty message, or just
    // terminators for the types that need them.
    if (pMsg == nullptr || (pBytes == nullptr && length > 0)) return err_InvalidArg("msg_Init");
    // copyLength adds up to 2, which must not wrap the u32.
    if (length > UINT32_MAX - 2) return err_InvalidArg("message length %u", length);
    const uint8_t *pSrc = static_cast<const uint8_t *>(pBytes);
    uint32_t n = copyLength(pSrc, length, type);
    uint8_t *pCopy = nullptr;
    if (n > 0) {
        EngineError e = kErrNone;
        // The block comes zeroed, so the terminators beyond the copied bytes need no writing of
        // their own. *pMsg is filled in after the last step that can fail and is untouched on an
        // error.
        pCopy = static_cast<uint8_t *>(mem_Calloc(pDataAlloc, 1, n, &e));
        if (pCopy == nullptr) return e;
        // With length 0 the source may be null, which memcpy does not allow even for zero bytes.
        if (length > 0) memcpy(pCopy, pSrc, length);
    }
    *pMsg = Message{pDataAlloc, pCopy, n, type, tag, 0};
    return kErrNone;
}

// The record comes from pObjAlloc and its bytes from pDataAlloc. The message remembers the data
// allocator but not the other, so msg_Delete has to be given the same pObjAlloc again.
EngineError msg_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, const void *pBytes,
                       uint32_t length, uint32_t type, uint32_t tag, Message **ppMsg) {
    if (ppMsg == nullptr) return err_InvalidArg("ppMsg");
    *ppMsg = nullptr;
    EngineError e = kErrNone;
    auto *pMsg = static_cast<Message *>(mem_Alloc(pObjAlloc, sizeof(Message), &e));
    if (pMsg == nullptr) return e;
    e = msg_Init(pMsg, pDataAlloc, pBytes, length, type, tag);
    if (e != kErrNone) {
        // msg_Init has no data left allocated when it fails, so the record alone is freed and
        // *ppMsg stays null.
        mem_Free(pObjAlloc, pMsg);
        return e;
    }
    *ppMsg = pMsg;
    return kErrNone;
}

EngineError msg_FreeData(Message *pMsg) {
    if (pMsg == nullptr) return err_InvalidArg("msg");
    // msg_Init stores the copy's length, terminators included, so a length above 0 means that a
    // block exists. Resetting both fields afterwards lets a second call, or msg_Delete after this
    // one, free nothing twice.
    if (pMsg->length > 0) mem_Free(pMsg->pAllocator, pMsg->pData);
    pMsg->pData = nullptr;
    pMsg->length = 0;
    return kErrNone;
}

// Null is accepted and counts as done, unlike in msg_FreeData.
EngineError msg_Delete(const Allocator *pObjAlloc, Message *pMsg) {
    if (pMsg == nullptr) return kErrNone;
    msg_FreeData(pMsg);
    mem_Free(pObjAlloc, pMsg);
    return kErrNone;
}

// ---------------------------------------------------------------------------
// PtrVector.
namespace {

const ClassDescriptor kPtrVectorClass = {sizeof(PtrVector), obj_GetClass, ptrvec_Destroy};

// Makes room for one more element: the array grows to max(capacity + growth,
// count + 1) slots. A failure leaves the vector as it was.
EngineError ptrvec_Reserve1(PtrVector *pVec) {
    // The 1ull widens the sum to 64 bits; in u32 a full count of UINT32_MAX would wrap to 0 and
    // look like free room.
    if (pVec->count + 1ull <= pVec->capacity) return kErrNone;
    uint64_t slots = static_cast<uint64_t>(pVec->capacity) + pVec->growth;
    // Takes effect with growth 0: capacity 4 holding 4 elements goes to 5 slots, so such a vector
    // reallocates on each push past its capacity.
    if (slots < pVec->count + 1ull) slots = pVec->count + 1ull;
    uint32_t size = 0;
    EngineError e = slots > UINT32_MAX ? err_OutOfMemory("vector full") : byteSize(slots, sizeof(void *), &size);
    if (e != kErrNone) return e;
    // The new address is kept apart until it is known to be non-null; assigning it straight to
    // ppData would lose the old array on a failure.
    void *pNew = mem_Realloc(pVec->pAllocator, pVec->ppData, size, &e);
    if (pNew == nullptr) return e;
    pVec->ppData = static_cast<void **>(pNew);
    pVec->capacity = static_cast<uint32_t>(slots);
    return kErrNone;
}

}  // namespace

const ClassDescriptor *ptrvec_GetClass() { return &kPtrVectorClass; }

EngineError ptrvec_Init(PtrVector *pVec, const Allocator *pAlloc, uint32_t initialCapacity, uint32_t growth) {
    if (pVec == nullptr) return err_InvalidArg("vec");
    EngineError e = obj_Init(&pVec->base);
    if (e != kErrNone) return e;
    // Set after obj_Init so that this descriptor is the one that stands.
    pVec->base.pClass = &kPtrVectorClass;
    // The fields describe a valid empty vector before anything is allocated, so a failure further
    // down leaves a null array with capacity 0.
    pVec->ppData = nullptr;
    pVec->count = 0;
    pVec->capacity = 0;
    pVec->growth = growth;
    pVec->pAllocator = pAlloc;
    // No array yet: the first push allocates it through ptrvec_Reserve1.
    if (initialCapacity == 0) return kErrNone;
    // The larger of the two is taken: initial capacity 2 with growth 8 starts with 8 slots.
    uint32_t slots = initialCapacity > growth ? initialCapacity : growth;
    uint32_t size = 0;
    e = byteSize(slots, sizeof(void *), &size);
    if (e != kErrNone) return e;
    pVec->ppData = static_cast<void **>(mem_Realloc(pAlloc, nullptr, size, &e));
    if (pVec->ppData == nullptr) return e;
    pVec->capacity = slots;
    return kErrNone;
}

EngineError ptrvec_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, uint32_t initialCapacity,
                          uint32_t growth, PtrVector **ppVec) {
    if (ppVec == nullptr) return err_InvalidArg("ppVec");
    *ppVec = nullptr;
    EngineError e = kErrNone;
    auto *pVec = static_cast<PtrVector *>(mem_Alloc(pObjAlloc, sizeof(PtrVector), &e));
    if (pVec == nullptr) return e;
    e = ptrvec_Init(pVec, pDataAlloc, initialCapacity, growth);
    if (e != kErrNone) {
        // ptrvec_Init's last failing step is the array's own allocation, so there is no array to
        // free here.
        mem_Free(pObjAlloc, pVec);
        return e;
    }
    *ppVec = pVec;
    return kErrNone;
}

// Stores the pointer itself; what it points to stays the caller's, and the vector's functions
// never free it.
EngineError ptrvec_PushBack(PtrVector *pVec, void *p) {
    EngineError e = ptrvec_Reserve1(pVec);
    if (e != kErrNone) return e;
    pVec->ppData[pVec->count++] = p;
    return kErrNone;
}

EngineError ptrvec_PushFront(PtrVector *pVec, void *p) {
    EngineError e = ptrvec_Reserve1(pVec);
    if (e != kErrNone) return e;
    // Runs after the reservation because it writes one slot past the old end. Source and
    // destination overlap, hence memmove; the cost grows with the count.
    memmove(pVec->ppData + 1, pVec->ppData, pVec->count * sizeof(void *));
    pVec->ppData[0] = p;
    pVec->count++;
    return kErrNone;
}

// The caller keeps i below the count.
void *ptrvec_Get(const PtrVector *pVec, uint32_t i) { return pVec->ppData[i]; }
uint32_t ptrvec_Size(const PtrVector *pVec) { return pVec->count; }
// The array and its capacity are kept, so later pushes reuse the slots.
void ptrvec_Clear(PtrVector *pVec) { pVec->count = 0; }

// Removes the first match and stops; later duplicates stay. The order of the rest is kept, and a
// value that is not found changes nothing.
void ptrvec_RemoveValue(PtrVector *pVec, const void *p) {
    for (uint32_t i = 0; i < pVec->count; i++) {
        if (pVec->ppData[i] != p) continue;
        // Closes the gap: removing index 1 of 3 moves 3 - 1 - 1 = 1 pointer down, removing the
        // last element moves none.
        memmove(pVec->ppData + i, pVec->ppData + i + 1, (pVec->count - i - 1) * sizeof(void *));
        pVec->count--;
        return;
    }
}

// The elements sorted are the slots, so compare receives the addresses of two stored pointers and
// must dereference once to reach the objects. Equal elements may change their relative order.
void ptrvec_Sort(PtrVector *pVec, int (*compare)(const void *, const void *, void *), void *pCtx) {
    if (pVec->count == 0) return;
    algo_QSortCtx(pVec->ppData, pVec->count, sizeof(void *), pCtx, compare);
}

// The cast relies on base lying at the start of PtrVector. The array goes back to the allocator
// given to ptrvec_Init; the objects pointed to are left alone.
EngineError ptrvec_Destroy(Object *pObj) {
    auto *pVec = reinterpret_cast<PtrVector *>(pObj);
    mem_Free(pVec->pAllocator, pVec->ppData);
    pVec->ppData = nullptr;
    pVec->count = pVec->capacity = 0;
    return obj_Destroy(pObj);
}

// ---------------------------------------------------------------------------
// PtrQueue.
namespace {
const ClassDescriptor kPtrQueueClass = {sizeof(PtrQueue), obj_GetClass, PtrQueue_Destroy};
}  // namespace

EngineError PtrQueue_Init(PtrQueue *pQueue, const Allocator *pAlloc, uint32_t capacity, uint32_t growth) {
    if (pQueue == nullptr) return err_InvalidArg("queue");
    EngineError e = obj_Init(&pQueue->base);
    if (e != kErrNone) return e;
    pQueue->base.pClass = &kPtrQueueClass;
    pQueue->capacity = capacity;
    pQueue->growth = growth;
    pQueue->pAllocator = pAlloc;
    // The same allocator serves the vector's record and its array, which is why PtrQueue_Destroy
    // can delete the vector with pAllocator. If this fails, pItems is null and the queue reads as
    // empty.
    return ptrvec_Create(pAlloc, pAlloc, capacity, growth, &pQueue->pItems);
}

EngineError PtrQueue_Push(PtrQueue *pQueue, void *p) {
    if (pQueue->pItems == nullptr) return err_InvalidArg("queue not initialised");
    // Growth 0 makes a queue of fixed size. The limit has to be enforced here, since the vector
    // below would still grow by one slot: with capacity 2 and growth 0 the third push is refused.
    // With another growth the capacity is no limit.
    if (pQueue->growth == 0 && pQueue->pItems->count >= pQueue->capacity) return err_Unsupported("PtrQueue is full");
    return ptrvec_PushBack(pQueue->pItems, p);
}

// Drops the oldest element without returning it, so callers read PtrQueue_Front first.
EngineError PtrQueue_Pop(PtrQueue *pQueue) {
    if (PtrQueue_IsEmpty(pQueue)) return err_QueueEmpty("PtrQueue is empty");
    PtrVector *pVec = pQueue->pItems;
    // The front is index 0 of the array, so a pop shifts all remaining elements down. The empty
    // check above keeps count - 1 from wrapping.
    memmove(pVec->ppData, pVec->ppData + 1, (pVec->count - 1) * sizeof(void *));
    pVec->count--;
    return kErrNone;
}

// Null also comes back when a null pointer was pushed; PtrQueue_IsEmpty tells the two cases apart.
void *PtrQueue_Front(const PtrQueue *pQueue) {
    return PtrQueue_IsEmpty(pQueue) ? nullptr : pQueue->pItems->ppData[0];
}

bool PtrQueue_IsEmpty(const PtrQueue *pQueue) { return PtrQueue_Size(pQueue) == 0; }

// A queue without its vector counts as size 0, and PtrQueue_Pop and PtrQueue_Front rely on this,
// through PtrQueue_IsEmpty, before they touch pItems.
uint32_t PtrQueue_Size(const PtrQueue *pQueue) { return pQueue->pItems == nullptr ? 0 : pQueue->pItems->count; }

EngineError PtrQueue_Destroy(Object *pObj) {
    auto *pQueue = reinterpret_cast<PtrQueue *>(pObj);
    EngineError e = obj_Delete(pQueue->pAllocator, reinterpret_cast<Object *>(pQueue->pItems));
    // On a failure pItems stays set and the base is not destroyed.
    if (e != kErrNone) return e;
    pQueue->pItems = nullptr;
    return obj_Destroy(pObj);
}

// ---------------------------------------------------------------------------
// IndexStack.
namespace {
const ClassDescriptor kIndexStackClass = {sizeof(IndexStack), obj_GetClass, idxstack_Destroy};
}  // namespace

EngineError idxstack_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, uint32_t growth,
                            IndexStack **ppStack) {
    // Growth 0 is refused because idxstack_Push enlarges the array to count + growth entries:
    // nothing would be gained and the value would land past the end.
    if (ppStack == nullptr || growth == 0) return err_InvalidArg("idxstack_Create");
    *ppStack = nullptr;
    EngineError e = kErrNone;
    auto *pStack = static_cast<IndexStack *>(mem_Alloc(pObjAlloc, sizeof(IndexStack), &e));
    if (pStack == nullptr) return e;
    obj_Init(&pStack->base);
    pStack->base.pClass = &kIndexStackClass;
    pStack->pAllocator = pDataAlloc;
    pStack->growth = growth;
    pStack->capacity = 0;
    pStack->count = 0;
    pStack->pValues = nullptr;
    *ppStack = pStack;
    return kErrNone;
}

EngineError idxstack_Push(IndexStack *pStack, uint32_t value) {
    if (pStack->count + 1ull > pStack->capacity) {
        // The stack is full here, so count equals capacity: with growth 4 the array goes from 0 to
        // 4 to 8 entries.
        uint64_t entries = static_cast<uint64_t>(pStack->count) + pStack->growth;
        uint32_t size = 0;
        EngineError e = entries > UINT32_MAX ? err_OutOfMemory("stack full") : byteSize(entries, 4, &size);
        if (e != kErrNone) return e;
        void *pNew = mem_Realloc(pStack->pAllocator, pStack->pValues, size, &e);
        if (pNew == nullptr) return e;
        pStack->pValues = static_cast<uint32_t *>(pNew);
        pStack->capacity = static_cast<uint32_t>(entries);
    }
    pStack->pValues[pStack->count++] = value;
    return kErrNone;
}

EngineError idxstack_Pop(IndexStack *pStack) {
    if (pStack->count == 0) return err_InvalidArg("IndexStack is empty");
    // The value is not returned and the array does not shrink; a caller that needs the top reads
    // it before popping.
    pStack->count--;
    return kErrNone;
}

EngineError idxstack_Destroy(Object *pObj) {
    auto *pStack = reinterpret_cast<IndexStack *>(pObj);
    mem_Free(pStack->pAllocator, pStack->pValues);
    pStack->pValues = nullptr;
    pStack->count = pStack->capacity = 0;
    return obj_Destroy(pObj);
}

// ---------------------------------------------------------------------------
// Binary search.
const void *algo_BSearch(const void *pKey, const void *pBase, uint32_t count, uint32_t width, CompareFn compare,
                         uint32_t *pIndex) {
    // The elements must be in ascending order under compare, which gets the key first. On a miss
    // the result is null and *pIndex is where the key would be inserted: for 10 20 30 40 and key
    // 25, index 1 (20) is below, then index 2 (30) is above, and lo ends at 2. Among equal
    // elements whichever is probed first is returned, not necessarily the first one.
    const uint8_t *pBytes = static_cast<const uint8_t *>(pBase);
    auto at = [&](int64_t i) { return pBytes + static_cast<uint64_t>(i) * width; };
    // Element indices; hi may go one below lo (to -1) when the key is below
    // every element.
    int64_t lo = 0;
    // Signed 64 bits let a count of 0 give -1, so the loop is skipped and the index is 0.
    int64_t hi = static_cast<int64_t>(count) - 1;
    int64_t n = count;
    const void *pFound = nullptr;
    while (pFound == nullptr && lo <= hi && n > 0) {
        // n is the number of elements in [lo, hi]. An odd n has half on either side of mid; an
        // even n has half - 1 below and half above, which is what the updates of n below follow.
        int64_t half = n / 2;
        if (half != 0) {
            int64_t mid = lo + ((n & 1) ? half : half - 1);
            int r = compare(pKey, at(mid));
            if (r == 0) {
                lo = mid;
                pFound = at(mid);
            } else if (r < 0) {
                hi = mid - 1;
                n = (n & 1) ? half : half - 1;
            } else {
                lo = mid + 1;
                n = half;
            }
        } else {
            // One element is left. Moving hi or lo past it ends the loop, and lo is then the
            // insertion index.
            int r = compare(pKey, at(lo));
            if (r == 0) {
                pFound = at(lo);
            } else if (r < 0) {
                hi--;
            } else {
                lo++;
            }
        }
    }
    if (pIndex != nullptr) *pIndex = static_cast<uint32_t>(lo);
    return pFound;
}

// ---------------------------------------------------------------------------
// Quicksort.
namespace {

void swapBytes(uint8_t *pA, uint8_t *pB, uint32_t width) {
    if (pA == pB) return;
    for (uint32_t i = 0; i < width; i++) {
        uint8_t t = pA[i];
        pA[i] = pB[i];
        pB[i] = t;
    }
}

// The compare of algo_QSort handed through algo_QSortCtx's context.
struct PlainCompare {
    // A function pointer need not convert to void *, so the address of this struct travels as the
    // context instead.
    CompareFn compare;
};
int plainCompare(const void *pA, const void *pB, void *pCtx) {
    return static_cast<PlainCompare *>(pCtx)->compare(pA, pB);
}

// Ranges wait in a stack in the sort's own frame. The larger part is always
// stacked and the smaller one (at most half the range) continued, so the
// range worked on at least halves with every push and the depth stays within
// log2(count) + 1 (33 for u32 counts).
constexpr int kRangeStackDepth = 40;
// Ranges of up to this many elements go to algo_ShortSortCtx instead of being partitioned.
constexpr uint32_t kShortSortLimit = 8;

}  // namespace

// A selection sort in which pHi is the last element itself, not one past it. Each round swaps the
// largest element to the end and shortens the range: 3 1 2 becomes 2 1 3, then 1 2 3. A range of
// one element or none is left as it is.
void algo_ShortSortCtx(uint8_t *pLo, uint8_t *pHi, uint32_t width, void *pCtx, CompareCtxFn compare) {
    while (pHi > pLo) {
        uint8_t *pMax = pLo;
        for (uint8_t *p = pLo + width; p <= pHi; p += width) {
            if (compare(p, pMax, pCtx) > 0) pMax = p;
        }
        swapBytes(pMax, pHi, width);
        pHi -= width;
    }
}

void algo_ShortSort(uint8_t *pLo, uint8_t *pHi, uint32_t width, CompareFn compare) {
    PlainCompare plain{compare};
    algo_ShortSortCtx(pLo, pHi, width, &plain, plainCompare);
}

void algo_QSortCtx(void *pBase, uint32_t count, uint32_t width, void *pCtx, CompareCtxFn compare) {
    if (count < 2 || width == 0) return;
    uint8_t *pBytes = static_cast<uint8_t *>(pBase);
    auto at = [&](int64_t i) { return pBytes + static_cast<uint64_t>(i) * width; };
    struct Range {
        int64_t lo, hi;
    };
    // Bounds are inclusive element indices, signed so that an empty left part can end at lo - 1.
    Range stack[kRangeStackDepth];
    int depth = 0;
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(count) - 1;
    for (;;) {
        int64_t size = hi - lo + 1;
        bool more = false;  // continue on [lo, hi] without popping
        if (size <= kShortSortLimit) {
            algo_ShortSortCtx(at(lo), at(hi), width, pCtx, compare);
        } else {
            // Taking the middle element as pivot splits input that is already sorted about evenly.
            swapBytes(at(lo + size / 2), at(lo), width);  // the pivot stays at lo
            // Both indices start one step outside the elements to scan, because the loops move
            // before they compare.
            int64_t lower = lo;
            int64_t upper = hi + 1;
            for (;;) {
                do {
                    // Both scans step over elements equal to the pivot. If all are equal, lower
                    // runs to hi + 1 and upper to lo, both parts are empty and the range is done
                    // in one pass.
                    lower++;
                } while (lower <= hi && compare(at(lower), at(lo), pCtx) <= 0);
                do {
                    upper--;
                } while (upper > lo && compare(at(upper), at(lo), pCtx) >= 0);
                if (upper < lower) break;
                swapBytes(at(lower), at(upper), width);
            }
            // Puts the pivot in its final place. Elements strictly between upper and lower were
            // passed by both scans, so they equal the pivot and belong to neither part. Example: 5
            // 3 8 1 5 9 2 5 7 becomes 1 3 2 5 5 9 8 5 7 with upper 3 and lower 5, leaving [0, 2]
            // and [5, 8] to sort.
            swapBytes(at(lo), at(upper), width);
            // Left part [lo, upper - 1], right part [lower, hi].
            int64_t leftSize = upper - lo;
            int64_t rightSize = hi - lower + 1;
            Range left{lo, upper - 1};
            Range right{lower, hi};
            Range bigger = leftSize >= rightSize ? left : right;
            Range smaller = leftSize >= rightSize ? right : left;
            // A part with fewer than two elements is already sorted and is dropped.
            if (bigger.hi - bigger.lo + 1 >= 2) stack[depth++] = bigger;
            if (smaller.hi - smaller.lo + 1 >= 2) {
                lo = smaller.lo;
                hi = smaller.hi;
                more = true;
            }
        }
        if (more) continue;
        // The current range is finished; an empty stack means that no other range is waiting.
        if (depth == 0) return;
        depth--;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
    }
}

void algo_QSort(void *pBase, uint32_t count, uint32_t width, CompareFn compare) {
    // The wrapper can live in this frame because the sort uses it only until it returns.
    PlainCompare plain{compare};
    algo_QSortCtx(pBase, count, width, &plain, plainCompare);
}

}  // namespace nlex
