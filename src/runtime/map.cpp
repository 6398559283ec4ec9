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

}  // namespace

struct MapNode {
    MapNode *pLeft;
    MapNode *pRight;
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

void rotateLeft(Map *pMap, MapNode *x) {
    MapNode *nil = nilOf(pMap);
    MapNode *y = x->pRight;
    x->pRight = y->pLeft;
    if (y->pLeft != nil) y->pLeft->pParent = x;
    y->pParent = x->pParent;
    if (x->pParent == nil)
        pMap->pRoot = y;
    else if (x == x->pParent->pLeft)
        x->pParent->pLeft = y;
    else
        x->pParent->pRight = y;
    y->pLeft = x;
    x->pParent = y;
}

void rotateRight(Map *pMap, MapNode *x) {
    MapNode *nil = nilOf(pMap);
    MapNode *y = x->pLeft;
    x->pLeft = y->pRight;
    if (y->pRight != nil) y->pRight->pParent = x;
    y->pParent = x->pParent;
    if (x->pParent == nil)
        pMap->pRoot = y;
    else if (x == x->pParent->pRight)
        x->pParent->pRight = y;
    else
        x->pParent->pLeft = y;
    y->pRight = x;
    x->pParent = y;
}

void insertFixup(Map *pMap, MapNode *z) {
    while (z->pParent->colour == kRed) {
        MapNode *p = z->pParent;
        MapNode *g = p->pParent;
        if (p == g->pLeft) {
            MapNode *uncle = g->pRight;
            if (uncle->colour == kRed) {
                p->colour = kBlack;
                uncle->colour = kBlack;
                g->colour = kRed;
                z = g;
                continue;
            }
            if (z == p->pRight) {
                z = p;
                rotateLeft(pMap, z);
                p = z->pParent;
            }
            p->colour = kBlack;
            g->colour = kRed;
            rotateRight(pMap, g);
        } else {
            MapNode *uncle = g->pLeft;
            if (uncle->colour == kRed) {
                p->colour = kBlack;
                uncle->colour = kBlack;
                g->colour = kRed;
                z = g;
                continue;
            }
            if (z == p->pLeft) {
                z = p;
                rotateRight(pMap, z);
                p = z->pParent;
            }
            p->colour = kBlack;
            g->colour = kRed;
            rotateLeft(pMap, g);
        }
    }
    pMap->pRoot->colour = kBlack;
}

// Puts v (possibly the sentinel) where u was under u's parent.
void transplant(Map *pMap, MapNode *u, MapNode *v) {
    if (u->pParent == nilOf(pMap))
        pMap->pRoot = v;
    else if (u == u->pParent->pLeft)
        u->pParent->pLeft = v;
    else
        u->pParent->pRight = v;
    v->pParent = u->pParent;
}

MapNode *leftmost(const Map *pMap, MapNode *x) {
    while (x->pLeft != nilOf(pMap)) x = x->pLeft;
    return x;
}

void deleteFixup(Map *pMap, MapNode *x) {
    while (x != pMap->pRoot && x->colour == kBlack) {
        MapNode *p = x->pParent;
        if (x == p->pLeft) {
            MapNode *w = p->pRight;
            if (w->colour == kRed) {
                w->colour = kBlack;
                p->colour = kRed;
                rotateLeft(pMap, p);
                w = p->pRight;
            }
            if (w->pLeft->colour == kBlack && w->pRight->colour == kBlack) {
                w->colour = kRed;
                x = p;
                continue;
            }
            if (w->pRight->colour == kBlack) {
                w->pLeft->colour = kBlack;
                w->colour = kRed;
                rotateRight(pMap, w);
                w = p->pRight;
            }
            w->colour = p->colour;
            p->colour = kBlack;
            w->pRight->colour = kBlack;
            rotateLeft(pMap, p);
            x = pMap->pRoot;
        } else {
            MapNode *w = p->pLeft;
            if (w->colour == kRed) {
                w->colour = kBlack;
                p->colour = kRed;
                rotateRight(pMap, p);
                w = p->pLeft;
            }
            if (w->pRight->colour == kBlack && w->pLeft->colour == kBlack) {
                w->colour = kRed;
                x = p;
                continue;
            }
            if (w->pLeft->colour == kBlack) {
                w->pRight->colour = kBlack;
                w->colour = kRed;
                rotateLeft(pMap, w);
                w = p->pLeft;
            }
            w->colour = p->colour;
            p->colour = kBlack;
            w->pLeft->colour = kBlack;
            rotateRight(pMap, p);
            x = pMap->pRoot;
        }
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
    if (z->pLeft == nil) {
        x = z->pRight;
        transplant(pMap, z, z->pRight);
    } else if (z->pRight == nil) {
        x = z->pLeft;
        transplant(pMap, z, z->pLeft);
    } else {
        y = leftmost(pMap, z->pRight);
        yColour = y->colour;
        x = y->pRight;
        if (y->pParent == z) {
            x->pParent = y;  // also when x is the sentinel: the fix-up climbs from it
        } else {
            transplant(pMap, y, y->pRight);
            y->pRight = z->pRight;
            y->pRight->pParent = y;
        }
        transplant(pMap, z, y);
        y->pLeft = z->pLeft;
        y->pLeft->pParent = y;
        y->colour = z->colour;
    }
    if (yColour == kBlack) deleteFixup(pMap, x);
    nil->pParent = nil;
    pMap->count -= 1;
    freeEntry(pMap, z);
}

void freeSubtree(Map *pMap, MapNode *x) {
    if (x == nilOf(pMap)) return;
    freeSubtree(pMap, x->pLeft);
    freeSubtree(pMap, x->pRight);
    freeEntry(pMap, x);
}

MapNode *successor(const Map *pMap, MapNode *x) {
    MapNode *nil = nilOf(pMap);
    if (x->pRight != nil) return leftmost(pMap, x->pRight);
    MapNode *p = x->pParent;
    while (p != nil && x == p->pRight) {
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
            x = x->pLeft;
        } else if (cmp > 0) {
            x = x->pRight;
        } else {
            pHit = x;
            if (pMap->multi != 1) break;
            x = x->pLeft;  // an earlier equal entry may lie to the left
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
            x = x->pLeft;
        } else {
            x = x->pRight;
        }
    }
    return pCandidate;
}

// Copies key and value (a null value is kept null) and links the new entry.
// On failure everything made here is released and the map is unchanged.
ResultCode insertEntry(Map *pMap, const void *pKey, const void *pValue) {
    Heap *pHeap = pMap->pHeap;
    MapNode *nil = nilOf(pMap);
    auto *z = static_cast<MapNode *>(heap_Calloc(pHeap, 1, sizeof(MapNode)));
    if (z == nullptr) return kMapErrNoMemory;
    ResultCode rc = (pValue != nullptr) ? pMap->pfValueCopy(pValue, pHeap, &z->pValue) : kOk;
    if (rc_Failed(rc)) {
        heap_Free(pHeap, z);
        return rc;
    }
    // Equal keys go right, so a multi-map keeps them in insertion order.
    MapNode *pParent = nil;
    int cmp = 0;
    for (MapNode *x = pMap->pRoot; x != nil;) {
        pParent = x;
        cmp = pMap->pfKeyCompare(pKey, x->pKey);
        if (cmp == 0 && pMap->multi != 1) {
            rc = kMapErrDuplicate;
            break;
        }
        x = (cmp < 0) ? x->pLeft : x->pRight;
    }
    if (rc_Ok(rc)) rc = pMap->pfKeyCopy(pKey, pHeap, &z->pKey);
    if (rc_Failed(rc)) {
        if (z->pValue != nullptr) pMap->pfValueFree(z->pValue, pHeap);
        heap_Free(pHeap, z);
        return rc;
    }
    z->pParent = pParent;
    z->pLeft = z->pRight = nil;
    z->colour = kRed;
    if (pParent == nil)
        pMap->pRoot = z;
    else if (cmp < 0)
        pParent->pLeft = z;
    else
        pParent->pRight = z;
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
    pMap->nil.pLeft = pMap->nil.pRight = pMap->nil.pParent = &pMap->nil;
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
