// Ordered map over a red-black tree.
//
// One sentinel node, embedded in the map record, stands for every leaf and is
// the root's parent; it is black. Deleting a node with two children relinks
// its in-order successor node into its place instead of moving keys and
// values between nodes, so every other node (and an iterator's next node)
// stays where it is.
#include "runtime/map.h"

#include <cstring>

namespace nlex {

namespace {

enum Colour : int { kRed = 0, kBlack = 1 };

// Children are indexed by side, so that each balancing case and its mirror
// image are one piece of code.
enum Side : int { kLeft = 0, kRight = 1 };

}  // namespace

struct MapNode {
    MapNode *pChild[2];  // kLeft, kRight
    MapNode *pParent;
    int colour;
    void *pKey;
    void *pValue;
};

struct Map {
    MapCopyFn pfKeyCopy;
    MapFreeFn pfKeyFree;
    MapCompareFn pfKeyCompare;
    MapCopyFn pfValueCopy;
    MapFreeFn pfValueFree;
    Heap *pHeap;
    int multi;
    size_t count;
    MapNode *pRoot;
    MapNode nil;  // the sentinel
};

struct MapIterator {
    Map *pMap;
    MapNode *pLast;  // returned last, or null
    MapNode *pNext;  // to return next, or null
};

namespace {

MapNode *nilOf(const Map *pMap) { return const_cast<MapNode *>(&pMap->nil); }

int sideOf(const MapNode *x) { return x == x->pParent->pChild[kLeft] ? kLeft : kRight; }

// Puts v (possibly the sentinel) where u was under u's parent.
void transplant(Map *pMap, MapNode *u, MapNode *v) {
    if (u->pParent == nilOf(pMap))
        pMap->pRoot = v;
    else
        u->pParent->pChild[sideOf(u)] = v;
    v->pParent = u->pParent;
}

// Rotates x down to `side`: its child on the other side takes its place.
void rotate(Map *pMap, MapNode *x, int side) {
    MapNode *y = x->pChild[1 - side];
    x->pChild[1 - side] = y->pChild[side];
    if (y->pChild[side] != nilOf(pMap)) y->pChild[side]->pParent = x;
    transplant(pMap, x, y);
    y->pChild[side] = x;
    x->pParent = y;
}

void insertFixup(Map *pMap, MapNode *z) {
    while (z->pParent->colour == kRed) {
        MapNode *p = z->pParent;
        MapNode *g = p->pParent;
        const int side = sideOf(p);
        MapNode *uncle = g->pChild[1 - side];
        if (uncle->colour == kRed) {
            p->colour = kBlack;
            uncle->colour = kBlack;
            g->colour = kRed;
            z = g;
            continue;
        }
        if (z == p->pChild[1 - side]) {
            z = p;
            rotate(pMap, z, side);
            p = z->pParent;
        }
        p->colour = kBlack;
        g->colour = kRed;
        rotate(pMap, g, 1 - side);
    }
    pMap->pRoot->colour = kBlack;
}

MapNode *leftmost(const Map *pMap, MapNode *x) {
    while (x->pChild[kLeft] != nilOf(pMap)) x = x->pChild[kLeft];
    return x;
}

// x carries an extra black; p is its parent (x may be the sentinel, whose
// parent is then set to p by the unlinking).
void deleteFixup(Map *pMap, MapNode *x) {
    while (x != pMap->pRoot && x->colour == kBlack) {
        MapNode *p = x->pParent;
        const int side = (x == p->pChild[kLeft]) ? kLeft : kRight;
        MapNode *w = p->pChild[1 - side];
        if (w->colour == kRed) {
            w->colour = kBlack;
            p->colour = kRed;
            rotate(pMap, p, side);
            w = p->pChild[1 - side];
        }
        if (w->pChild[kLeft]->colour == kBlack && w->pChild[kRight]->colour == kBlack) {
            w->colour = kRed;
            x = p;
            continue;
        }
        if (w->pChild[1 - side]->colour == kBlack) {
            w->pChild[side]->colour = kBlack;
            w->colour = kRed;
            rotate(pMap, w, 1 - side);
            w = p->pChild[1 - side];
        }
        w->colour = p->colour;
        p->colour = kBlack;
        w->pChild[1 - side]->colour = kBlack;
        rotate(pMap, p, side);
        x = pMap->pRoot;
    }
    x->colour = kBlack;
}

void freeEntry(Map *pMap, MapNode *z) {
    pMap->pfKeyFree(z->pKey, pMap->pHeap);
    if (z->pValue != nullptr) pMap->pfValueFree(z->pValue, pMap->pHeap);
    heap_Free(pMap->pHeap, z);
}

// Unlinks z from the tree, rebalances and frees the entry.
void removeNode(Map *pMap, MapNode *z) {
    MapNode *nil = nilOf(pMap);
    MapNode *y = z;
    int yColour = y->colour;
    MapNode *x = nullptr;
    if (z->pChild[kLeft] == nil || z->pChild[kRight] == nil) {
        x = z->pChild[z->pChild[kLeft] == nil ? kRight : kLeft];
        transplant(pMap, z, x);
    } else {
        y = leftmost(pMap, z->pChild[kRight]);
        yColour = y->colour;
        x = y->pChild[kRight];
        if (y->pParent == z) {
            x->pParent = y;  // also when x is the sentinel: the fix-up climbs from it
        } else {
            transplant(pMap, y, y->pChild[kRight]);
            y->pChild[kRight] = z->pChild[kRight];
            y->pChild[kRight]->pParent = y;
        }
        transplant(pMap, z, y);
        y->pChild[kLeft] = z->pChild[kLeft];
        y->pChild[kLeft]->pParent = y;
        y->colour = z->colour;
    }
    if (yColour == kBlack) deleteFixup(pMap, x);
    nil->pParent = nil;
    pMap->count -= 1;
    freeEntry(pMap, z);
}

void freeSubtree(Map *pMap, MapNode *x) {
    if (x == nilOf(pMap)) return;
    freeSubtree(pMap, x->pChild[kLeft]);
    freeSubtree(pMap, x->pChild[kRight]);
    freeEntry(pMap, x);
}

MapNode *successor(const Map *pMap, MapNode *x) {
    MapNode *nil = nilOf(pMap);
    if (x->pChild[kRight] != nil) return leftmost(pMap, x->pChild[kRight]);
    MapNode *p = x->pParent;
    while (p != nil && x == p->pChild[kRight]) {
        x = p;
        p = p->pParent;
    }
    return p == nil ? nullptr : p;
}

// The first entry in order whose key equals pKey, or null.
MapNode *findFirst(const Map *pMap, const void *pKey) {
    MapNode *nil = nilOf(pMap);
    MapNode *x = pMap->pRoot;
    MapNode *pHit = nullptr;
    while (x != nil) {
        int cmp = pMap->pfKeyCompare(pKey, x->pKey);
        if (cmp < 0) {
            x = x->pChild[kLeft];
        } else if (cmp > 0) {
            x = x->pChild[kRight];
        } else {
            pHit = x;
            if (pMap->multi != 1) break;
            x = x->pChild[kLeft];  // an earlier equal entry may lie to the left
        }
    }
    return pHit;
}

// The first entry in order whose key is not less than pKey, or null.
MapNode *lowerBound(const Map *pMap, const void *pKey) {
    MapNode *nil = nilOf(pMap);
    MapNode *x = pMap->pRoot;
    MapNode *pCandidate = nullptr;
    while (x != nil) {
        int cmp = pMap->pfKeyCompare(pKey, x->pKey);
        if (cmp <= 0) {
            pCandidate = x;
            if (cmp == 0 && pMap->multi != 1) break;
            x = x->pChild[kLeft];
        } else {
            x = x->pChild[kRight];
        }
    }
    return pCandidate;
}

// The parent under which a new entry for pKey goes, and the compare result
// there that picks the side. Equal keys go right, so a multi-map keeps them
// in insertion order; a unique map refuses them.
ResultCode findInsertionPlace(const Map *pMap, const void *pKey, MapNode **ppParent, int *pCmp) {
    MapNode *nil = nilOf(pMap);
    *ppParent = nil;
    *pCmp = 0;
    for (MapNode *x = pMap->pRoot; x != nil;) {
        *ppParent = x;
        *pCmp = pMap->pfKeyCompare(pKey, x->pKey);
        if (*pCmp == 0 && pMap->multi != 1) return kMapErrDuplicate;
        x = x->pChild[*pCmp < 0 ? kLeft : kRight];
    }
    return kOk;
}

// Copies key and value (a null value is kept null) and links the new entry.
// On failure everything made here is released and the map is unchanged.
ResultCode insertEntry(Map *pMap, const void *pKey, const void *pValue) {
    Heap *pHeap = pMap->pHeap;
    MapNode *nil = nilOf(pMap);
    auto *z = static_cast<MapNode *>(heap_Calloc(pHeap, 1, sizeof(MapNode)));
    if (z == nullptr) return kMapErrNoMemory;
    ResultCode rc = kOk;
    bool valueCopied = false;
    if (pValue != nullptr) {
        rc = pMap->pfValueCopy(pValue, pHeap, &z->pValue);
        valueCopied = rc_Ok(rc);
    }
    MapNode *pParent = nil;
    int cmp = 0;
    if (rc_Ok(rc)) rc = findInsertionPlace(pMap, pKey, &pParent, &cmp);
    if (rc_Ok(rc)) rc = pMap->pfKeyCopy(pKey, pHeap, &z->pKey);
    if (rc_Failed(rc)) {
        if (valueCopied && z->pValue != nullptr) pMap->pfValueFree(z->pValue, pHeap);
        heap_Free(pHeap, z);
        return rc;
    }
    z->pParent = pParent;
    z->pChild[kLeft] = z->pChild[kRight] = nil;
    z->colour = kRed;
    if (pParent == nil)
        pMap->pRoot = z;
    else
        pParent->pChild[cmp < 0 ? kLeft : kRight] = z;
    pMap->count += 1;
    insertFixup(pMap, z);
    return kOk;
}

}  // namespace

ResultCode map_Create(Heap *pHeap, int multi, MapCopyFn pfKeyCopy, MapFreeFn pfKeyFree,
                      MapCompareFn pfKeyCompare, MapCopyFn pfValueCopy, MapFreeFn pfValueFree,
                      Map **ppMap) {
    if (ppMap == nullptr || pfKeyCopy == nullptr || pfKeyFree == nullptr || pfKeyCompare == nullptr ||
        pfValueCopy == nullptr || pfValueFree == nullptr)
        return kMapErrNullArg;
    *ppMap = nullptr;
    auto *pMap = static_cast<Map *>(heap_Calloc(pHeap, 1, sizeof(Map)));
    if (pMap == nullptr) return kMapErrNoMemory;
    pMap->pfKeyCopy = pfKeyCopy;
    pMap->pfKeyFree = pfKeyFree;
    pMap->pfKeyCompare = pfKeyCompare;
    pMap->pfValueCopy = pfValueCopy;
    pMap->pfValueFree = pfValueFree;
    pMap->pHeap = pHeap;
    pMap->multi = (multi == 1) ? 1 : 0;
    pMap->nil.pChild[kLeft] = pMap->nil.pChild[kRight] = pMap->nil.pParent = &pMap->nil;
    pMap->nil.colour = kBlack;
    pMap->pRoot = &pMap->nil;
    *ppMap = pMap;
    return kOk;
}

ResultCode map_Clone(const Map *pMap, Map **ppClone) {
    if (pMap == nullptr || ppClone == nullptr) return kMapErrNullArg;
    ResultCode rc = map_Create(pMap->pHeap, pMap->multi, pMap->pfKeyCopy, pMap->pfKeyFree,
                               pMap->pfKeyCompare, pMap->pfValueCopy, pMap->pfValueFree, ppClone);
    if (rc_Failed(rc)) return rc;
    MapNode *x = (pMap->pRoot == nilOf(pMap)) ? nullptr : leftmost(pMap, pMap->pRoot);
    for (; x != nullptr && rc_Ok(rc); x = successor(pMap, x)) rc = insertEntry(*ppClone, x->pKey, x->pValue);
    return rc;
}

ResultCode map_Destroy(Map *pMap) {
    if (pMap == nullptr) return kMapErrNullArg;
    freeSubtree(pMap, pMap->pRoot);
    heap_Free(pMap->pHeap, pMap);
    return kOk;
}

ResultCode map_Insert(Map *pMap, const void *pKey, const void *pValue) {
    if (pMap == nullptr || pKey == nullptr || pValue == nullptr) return kMapErrNullArg;
    return insertEntry(pMap, pKey, pValue);
}

ResultCode map_Find(const Map *pMap, const void *pKey, void **ppValue) {
    if (pMap == nullptr || pKey == nullptr || ppValue == nullptr) return kMapErrNullArg;
    MapNode *pNode = findFirst(pMap, pKey);
    if (pNode == nullptr) return kMapErrNotFound;
    *ppValue = pNode->pValue;
    return kOk;
}

ResultCode map_Lookup(const Map *pMap, const void *pKey, void **ppValue) { return map_Find(pMap, pKey, ppValue); }

ResultCode map_Remove(Map *pMap, const void *pKey) {
    if (pMap == nullptr || pKey == nullptr) return kMapErrNullArg;
    MapNode *pNode = findFirst(pMap, pKey);
    if (pNode == nullptr) return kMapErrNotFound;
    removeNode(pMap, pNode);
    return kOk;
}

size_t map_Count(const Map *pMap) { return pMap == nullptr ? 0 : pMap->count; }

ResultCode map_Clear(Map *pMap) {
    if (pMap == nullptr) return kMapErrNullArg;
    freeSubtree(pMap, pMap->pRoot);
    pMap->pRoot = nilOf(pMap);
    pMap->count = 0;
    return kOk;
}

ResultCode map_IterCreate(Map *pMap, const void *pKey, int exact, MapIterator **ppIter) {
    if (pMap == nullptr || ppIter == nullptr) return kMapErrNullArg;
    MapNode *pStart = nullptr;
    if (pKey == nullptr) {
        if (pMap->pRoot != nilOf(pMap)) pStart = leftmost(pMap, pMap->pRoot);
    } else {
        pStart = (exact != 0) ? findFirst(pMap, pKey) : lowerBound(pMap, pKey);
        if (pStart == nullptr) return kMapErrNotFound;
    }
    auto *pIter = static_cast<MapIterator *>(heap_Calloc(pMap->pHeap, 1, sizeof(MapIterator)));
    if (pIter == nullptr) return kMapErrNoMemory;
    pIter->pMap = pMap;
    pIter->pNext = pStart;
    *ppIter = pIter;
    return kOk;
}

ResultCode map_IterNext(MapIterator *pIter, const void **ppKey, void **ppValue) {
    if (pIter == nullptr) return kMapErrNullArg;
    MapNode *pNode = pIter->pNext;
    if (ppKey != nullptr) *ppKey = pNode != nullptr ? pNode->pKey : nullptr;
    if (ppValue != nullptr) *ppValue = pNode != nullptr ? pNode->pValue : nullptr;
    if (pNode == nullptr) return kMapErrEndOfIter;
    pIter->pLast = pNode;
    pIter->pNext = successor(pIter->pMap, pNode);
    return kOk;
}

ResultCode map_IterErase(MapIterator *pIter) {
    if (pIter == nullptr) return kMapErrNullArg;
    if (pIter->pLast == nullptr) return kMapErrFailure;
    removeNode(pIter->pMap, pIter->pLast);
    pIter->pLast = nullptr;
    return kOk;
}

ResultCode map_IterDestroy(MapIterator *pIter) {
    if (pIter == nullptr) return kMapErrNullArg;
    heap_Free(pIter->pMap->pHeap, pIter);
    return kOk;
}

ResultCode map_StrDup(const void *pString, Heap *pHeap, void **ppCopy) {
    if (pString == nullptr || pHeap == nullptr || ppCopy == nullptr) return kMapErrNullArg;
    size_t size = std::strlen(static_cast<const char *>(pString)) + 1;
    void *pCopy = heap_Malloc(pHeap, size);
    if (pCopy == nullptr) return kMapErrNoMemory;
    std::memcpy(pCopy, pString, size);
    *ppCopy = pCopy;
    return kOk;
}

void map_StrFree(void *pCopy, Heap *pHeap) {
    if (pCopy != nullptr) heap_Free(pHeap, pCopy);
}

int map_StrCmp(const void *pA, const void *pB) {
    if (pA == nullptr) return pB == nullptr ? 0 : -1;
    if (pB == nullptr) return 1;
    return std::strcmp(static_cast<const char *>(pA), static_cast<const char *>(pB));
}

}  // namespace nlex
