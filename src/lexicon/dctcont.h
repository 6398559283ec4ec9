// Containers of the editable dictionary store: a growable array
// (`GrowArray`), an AVL tree whose nodes live in one growable pool and refer
// to each other by index (`AvlTree`), and a string multimap (`StrMultiMap`)
// that keeps every key and value in one growable byte area and indexes the
// keys with an `AvlTree`.
//
// All memory comes from an `Allocator` of the object runtime. The tree and
// the multimap link by indices and offsets, never by pointers, so their
// pool and byte area can be reallocated as they grow; a pointer into them
// (a node, a value view) is valid only until the next insertion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/objrt.h"

namespace nlex {

// ---------------------------------------------------------------------------
// GrowArray.
struct GrowArray {
    uint32_t count;  // elements in use
    void *pData;
    uint32_t growth;  // elements added when full
    uint32_t capacity;
    uint32_t elementSize;
    const Allocator *pAllocator;
};

// Empty, no memory.
void garr_Init(GrowArray *pArray, const Allocator *pAlloc, uint32_t elementSize, uint32_t growth);
// Index of the new element, or -1 when the array cannot grow.
int64_t garr_Push(GrowArray *pArray, const void *pElement);
// Pads the count up to a multiple of `alignment` (padding elements zeroed),
// then copies n elements; answers their start index, or -1 when the array
// cannot grow (it is then unchanged).
int64_t garr_AppendAligned(GrowArray *pArray, const void *pElements, uint32_t n, uint32_t alignment);
// Later elements move down by one; an index not below the count gives
// kErrInvalidArg.
EngineError garr_RemoveAt(GrowArray *pArray, uint32_t index);
void garr_Free(GrowArray *pArray);
// Element i (no range check).
inline void *garr_At(const GrowArray *pArray, uint32_t i) {
    return static_cast<uint8_t *>(pArray->pData) + size_t{i} * pArray->elementSize;
}

// ---------------------------------------------------------------------------
// AvlTree: one allocation of capacity + 1 slots; slot 0 is the header, slots
// 1..capacity are tree nodes or free nodes. Index 0 means "none".
struct AvlNode {
    uint32_t first;  // first value (for the multimap a record offset)
    uint32_t last;   // last value
    uint32_t left;   // in a free node: the next free node
    uint32_t right;
    int8_t balance;  // +1 left subtree one level taller, 0 equal, -1 right taller
};

struct AvlHeader {
    uint32_t capacity;  // usable nodes
    uint32_t freeHead;  // first free node, 0 = none
    uint32_t root;      // 0 = empty
    uint32_t growth;    // nodes added when the pool is full
    const Allocator *pAllocator;
};

union AvlSlot {
    AvlHeader header;
    AvlNode node;
};
using AvlTree = AvlSlot;

// The compare context: compareStored orders two stored values (insertion),
// compareKey a key against a stored value (search and removal); each answers
// negative, zero or positive. A node is compared by its last value.
struct AvlCompare {
    int (*compareStored)(void *pUser, uint32_t a, uint32_t b);
    int (*compareKey)(void *pUser, const void *pKey, uint32_t stored);
    void *pUser;
};

inline constexpr uint32_t kAvlInsertFailed = 0xFFFFFFFF;
inline constexpr uint32_t kAvlUnset = 0xFFFFFFFF;  // a first value that the next insertion replaces

// Allocates the header, then grows the pool to `initialCapacity` nodes (0:
// `growth` nodes). Null when that fails or the pool would hold no node.
AvlTree *avl_Create(const Allocator *pAlloc, uint32_t initialCapacity, uint32_t growth);
// Reallocates to newCapacity + 1 slots (0: capacity + growth) and chains the
// added nodes, in index order, as the free list. Only with an empty free
// list and a larger capacity; kErrOutOfMemory when that cannot be had (the
// tree is then unchanged).
EngineError avl_Grow(AvlTree **ppTree, uint32_t newCapacity);
// 0 for a new key; for an existing key its previous last value (its last
// value becomes `value`, and its first value too when that was kAvlUnset);
// kAvlInsertFailed when no node can be had.
uint32_t avl_Insert(AvlTree **ppTree, const AvlCompare *pCompare, uint32_t value);
// The first value of the key, 0 when absent.
uint32_t avl_Find(const AvlTree *pTree, const AvlCompare *pCompare, const void *pKey);
// Removes the key's node and returns it to the free list; *pRemoved is its
// index, 0 when the key is absent.
EngineError avl_Remove(AvlTree *pTree, const AvlCompare *pCompare, const void *pKey, uint32_t *pRemoved);
// Nodes on the path from `node` down that always follows the taller side
// (right when the balance is negative, else left).
uint32_t avl_Height(const AvlTree *pTree, uint32_t node);
// Puts the subtree's nodes on the free list, children first (the link to it
// is the caller's to clear).
void avl_FreeSubtree(AvlTree *pTree, uint32_t node);
void avl_Destroy(AvlTree *pTree);
// Node `index`, null for 0 or beyond the capacity.
const AvlNode *avl_NodeAt(const AvlTree *pTree, uint32_t index);

// In-order iteration (ascending keys) with an explicit stack. `current` is
// the node the iterator stands on, 0 at the end. The tree must not change
// while an iterator walks it.
struct AvlIter {
    const AvlTree *pTree;
    GrowArray stack;  // u32 node indices, growth 64
    uint32_t current;
};

void avl_IterInit(AvlIter *pIter, const AvlTree *pTree);
// kErrOutOfMemory when the stack cannot grow (the iterator is then at the end).
EngineError avl_IterBegin(AvlIter *pIter);
EngineError avl_IterNext(AvlIter *pIter);
void avl_IterFree(AvlIter *pIter);

// ---------------------------------------------------------------------------
// StrMultiMap. A record at byte offset o holds the key and its NUL, padding
// to a multiple of 4, the u32 value length (little-endian), the value bytes,
// padding to a multiple of 4 and the u32 offset of the key's next record
// (0 = last). The area starts with one zero byte, so no record has offset 0;
// a key's tree node holds its first and last record, so its values form a
// chain in insertion order.
inline constexpr uint32_t kSmmCursorIdle = 0xFFFFFFFF;
inline constexpr uint32_t kSmmRemoveFailed = 0xFFFFFFFF;

struct StrMultiMap {
    AvlTree *pTree;
    GrowArray bytes;  // element size 1
    uint32_t cursor;  // the next record smm_Find gives, kSmmCursorIdle when idle
    const Allocator *pAllocator;
};

// A record seen in place: valid until the next insertion.
struct SmmView {
    const char *key;
    const uint8_t *value;
    uint32_t length;
    uint32_t more;  // 1 while the key has further values
};

// The store uses a node growth of 10000 and a byte growth of 50000.
EngineError smm_Init(StrMultiMap *pMap, const Allocator *pAlloc, uint32_t nodeGrowth, uint32_t byteGrowth);
// Adds a value behind the key's earlier ones; *pIsNewKey tells whether the key
// was new. A failure leaves every stored key and value as they were.
EngineError smm_Insert(StrMultiMap *pMap, const char *pKey, const void *pValue, uint32_t length, uint32_t *pIsNewKey);
// With the cursor idle finds the key's first record, otherwise gives the
// record the cursor names; `more` and the cursor then name the next value,
// and after the last one the cursor is idle again. *pNotFound is 1 when the
// key is absent.
EngineError smm_Find(StrMultiMap *pMap, const char *pKey, SmmView *pView, uint32_t *pNotFound);
// Removes the key with all its values (their bytes stay in the area);
// *pStatus 0 removed, 1 absent, kSmmRemoveFailed on failure.
EngineError smm_Remove(StrMultiMap *pMap, const char *pKey, uint32_t *pValueCount, uint32_t *pStatus);
void smm_Destroy(StrMultiMap *pMap);

// Walks the keys in order; smm_IterGet gives their values as smm_Find does,
// and avl_IterNext(&iter.tree) moves to the next key.
struct SmmIter {
    AvlIter tree;
    const StrMultiMap *pMap;
    uint32_t cursor;      // as the map's cursor, for the iterator's key
    uint32_t cursorNode;  // the node the cursor belongs to
};

EngineError smm_IterBegin(SmmIter *pIter, const StrMultiMap *pMap);
// At the end (or for a damaged record) gives kErrInvalidArg and an empty view.
EngineError smm_IterGet(SmmView *pView, SmmIter *pIter);
void smm_IterFree(SmmIter *pIter);

}  // namespace nlex
