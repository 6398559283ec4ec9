// AVL tree in a node pool: nodes link by index, so the pool can be
// reallocated as it grows. Insertion rebalances at the deepest node of the
// search path that leaned (one single or double rotation at most); removal
// walks its path back up, rotating where a balance reaches 2 and stopping
// where a subtree's height stayed. Removed nodes go back to the free list.
#include <cstring>

#include "lexicon/dctcont.h"

namespace nlex {

namespace {

// An AVL tree of fewer than 2^32 nodes is less than 47 levels deep.
constexpr uint32_t kAvlMaxDepth = 64;

// Sides: 0 left, 1 right. lean(side) is the balance of a node whose side
// subtree is one level taller.
constexpr int8_t lean(int side) { return side == 0 ? 1 : -1; }

AvlNode &node(AvlTree *pTree, uint32_t i) { return pTree[i].node; }
const AvlNode &node(const AvlTree *pTree, uint32_t i) { return pTree[i].node; }

uint32_t &child(AvlTree *pTree, uint32_t i, int side) { return side == 0 ? pTree[i].node.left : pTree[i].node.right; }

// The link from `parent` on `side` (parent 0: the root).
void setLink(AvlTree *pTree, uint32_t parent, int side, uint32_t to) {
    if (parent == 0)
        pTree[0].header.root = to;
    else
        child(pTree, parent, side) = to;
}

void avl_FreeNode(AvlTree *pTree, uint32_t i) {
    node(pTree, i) = AvlNode{0, 0, pTree[0].header.freeHead, 0, 0};
    pTree[0].header.freeHead = i;
}

// A node off the free list, growing the pool when the list is empty; 0 when
// none can be had.
uint32_t avl_TakeNode(AvlTree **ppTree) {
    if ((*ppTree)[0].header.freeHead == 0 && avl_Grow(ppTree, 0) != kErrNone) return 0;
    AvlTree *pTree = *ppTree;
    uint32_t i = pTree[0].header.freeHead;
    pTree[0].header.freeHead = node(pTree, i).left;
    return i;
}

// Rotates the subtree of `y`, which leans two levels to side o, and answers
// its new root. For a removal *pHeightKept tells whether the subtree kept its
// height (a single rotation over a child that did not lean).
uint32_t avl_Rotate(AvlTree *pTree, uint32_t y, int o, bool *pHeightKept) {
    int d = 1 - o;
    uint32_t x = child(pTree, y, o);
    *pHeightKept = false;
    if (node(pTree, x).balance == lean(d)) {
        uint32_t w = child(pTree, x, d);
        child(pTree, x, d) = child(pTree, w, o);
        child(pTree, w, o) = x;
        child(pTree, y, o) = child(pTree, w, d);
        child(pTree, w, d) = y;
        int8_t bw = node(pTree, w).balance;
        node(pTree, x).balance = bw == lean(d) ? lean(o) : 0;
        node(pTree, y).balance = bw == lean(o) ? lean(d) : 0;
        node(pTree, w).balance = 0;
        return w;
    }
    child(pTree, y, o) = child(pTree, x, d);
    child(pTree, x, d) = y;
    if (node(pTree, x).balance == 0) {
        node(pTree, x).balance = lean(d);
        node(pTree, y).balance = lean(o);
        *pHeightKept = true;
    } else {
        node(pTree, x).balance = 0;
        node(pTree, y).balance = 0;
    }
    return x;
}

}  // namespace

AvlTree *avl_Create(const Allocator *pAlloc, uint32_t initialCapacity, uint32_t growth) {
    EngineError e = kErrNone;
    auto *pTree = static_cast<AvlTree *>(mem_Alloc(pAlloc, sizeof(AvlSlot), &e));
    if (pTree == nullptr) return nullptr;
    pTree[0].header = AvlHeader{0, 0, 0, growth, pAlloc};
    if (avl_Grow(&pTree, initialCapacity) != kErrNone) {
        mem_Free(pAlloc, pTree);
        return nullptr;
    }
    return pTree;
}

EngineError avl_Grow(AvlTree **ppTree, uint32_t newCapacity) {
    AvlHeader &header = (*ppTree)[0].header;
    uint64_t capacity = newCapacity != 0 ? newCapacity : uint64_t{header.capacity} + header.growth;
    if (header.freeHead != 0 || capacity <= header.capacity) return err_OutOfMemory("pool cannot grow");
    uint64_t bytes = (capacity + 1) * sizeof(AvlSlot);
    if (capacity >= UINT32_MAX || bytes > UINT32_MAX)
        return err_OutOfMemory("pool of %llu nodes", static_cast<unsigned long long>(capacity));
    EngineError e = kErrNone;
    auto *pTree = static_cast<AvlTree *>(mem_Realloc(header.pAllocator, *ppTree, static_cast<uint32_t>(bytes), &e));
    if (pTree == nullptr) return e;
    uint32_t oldCapacity = pTree[0].header.capacity;
    uint32_t newCap = static_cast<uint32_t>(capacity);
    for (uint32_t i = oldCapacity + 1; i <= newCap; i++) pTree[i].node = AvlNode{0, 0, i < newCap ? i + 1 : 0, 0, 0};
    pTree[0].header.freeHead = oldCapacity + 1;
    pTree[0].header.capacity = newCap;
    *ppTree = pTree;
    return kErrNone;
}

uint32_t avl_Insert(AvlTree **ppTree, const AvlCompare *pCompare, uint32_t value) {
    AvlTree *pTree = *ppTree;
    uint32_t critical = pTree[0].header.root;  // the deepest leaning node of the path
    uint32_t criticalParent = 0;
    uint32_t p = critical;
    int side = 0;
    while (p != 0) {
        int c = pCompare->compareStored(pCompare->pUser, value, node(pTree, p).last);
        if (c == 0) {
            AvlNode &n = node(pTree, p);
            uint32_t previous = n.last;
            n.last = value;
            if (n.first == kAvlUnset) n.first = value;
            return previous;
        }
        side = c < 0 ? 0 : 1;
        uint32_t q = child(pTree, p, side);
        if (q != 0 && node(pTree, q).balance != 0) {
            criticalParent = p;
            critical = q;
        }
        if (q == 0) break;
        p = q;
    }
    uint32_t fresh = avl_TakeNode(ppTree);
    if (fresh == 0) return kAvlInsertFailed;
    pTree = *ppTree;
    node(pTree, fresh) = AvlNode{value, value, 0, 0, 0};
    if (p == 0) {
        pTree[0].header.root = fresh;
        return 0;
    }
    child(pTree, p, side) = fresh;

    // Below the critical node every node on the path was balanced and now
    // leans towards the new node.
    int criticalSide = pCompare->compareStored(pCompare->pUser, value, node(pTree, critical).last) < 0 ? 0 : 1;
    for (uint32_t r = child(pTree, critical, criticalSide); r != fresh;) {
        int s = pCompare->compareStored(pCompare->pUser, value, node(pTree, r).last) < 0 ? 0 : 1;
        node(pTree, r).balance = lean(s);
        r = child(pTree, r, s);
    }
    AvlNode &crit = node(pTree, critical);
    if (crit.balance == 0) {
        crit.balance = lean(criticalSide);
    } else if (crit.balance == -lean(criticalSide)) {
        crit.balance = 0;
    } else {
        bool kept = false;
        uint32_t top = avl_Rotate(pTree, critical, criticalSide, &kept);
        int parentSide = criticalParent != 0 && child(pTree, criticalParent, 1) == critical ? 1 : 0;
        setLink(pTree, criticalParent, parentSide, top);
    }
    return 0;
}

uint32_t avl_Find(const AvlTree *pTree, const AvlCompare *pCompare, const void *pKey) {
    uint32_t p = pTree[0].header.root;
    while (p != 0) {
        int c = pCompare->compareKey(pCompare->pUser, pKey, node(pTree, p).last);
        if (c == 0) return node(pTree, p).first;
        p = c < 0 ? node(pTree, p).left : node(pTree, p).right;
    }
    return 0;
}

EngineError avl_Remove(AvlTree *pTree, const AvlCompare *pCompare, const void *pKey, uint32_t *pRemoved) {
    uint32_t removedDummy = 0;
    if (pRemoved == nullptr) pRemoved = &removedDummy;
    *pRemoved = 0;
    // The path: path[k] is a node, sides[k] the side taken from it; path[0]
    // stands for the root link.
    uint32_t path[kAvlMaxDepth + 1];
    int sides[kAvlMaxDepth + 1];
    uint32_t k = 0;
    path[k] = 0;
    sides[k++] = 0;
    uint32_t p = pTree[0].header.root;
    while (p != 0) {
        int c = pCompare->compareKey(pCompare->pUser, pKey, node(pTree, p).last);
        if (c == 0) break;
        if (k == kAvlMaxDepth) return err_InvalidData("tree deeper than %u", kAvlMaxDepth);
        path[k] = p;
        sides[k] = c < 0 ? 0 : 1;
        p = child(pTree, p, sides[k++]);
    }
    if (p == 0) return kErrNone;

    AvlNode &target = node(pTree, p);
    if (target.right == 0) {
        setLink(pTree, path[k - 1], sides[k - 1], target.left);
    } else {
        uint32_t r = target.right;
        if (node(pTree, r).left == 0) {
            // The right child takes the node's place.
            node(pTree, r).left = target.left;
            node(pTree, r).balance = target.balance;
            setLink(pTree, path[k - 1], sides[k - 1], r);
            path[k] = r;
            sides[k++] = 1;
        } else {
            // The smallest node of the right subtree takes the node's place.
            uint32_t j = k++;
            uint32_t s = 0;
            for (;;) {
                if (k == kAvlMaxDepth) return err_InvalidData("tree deeper than %u", kAvlMaxDepth);
                path[k] = r;
                sides[k++] = 0;
                s = node(pTree, r).left;
                if (node(pTree, s).left == 0) break;
                r = s;
            }
            node(pTree, s).left = target.left;
            node(pTree, r).left = node(pTree, s).right;
            node(pTree, s).right = target.right;
            node(pTree, s).balance = target.balance;
            setLink(pTree, path[j - 1], sides[j - 1], s);
            path[j] = s;
            sides[j] = 1;
        }
    }
    avl_FreeNode(pTree, p);
    *pRemoved = p;

    // Back up the path: the side taken from path[k] lost one level.
    while (--k > 0) {
        uint32_t y = path[k];
        int d = sides[k];
        AvlNode &n = node(pTree, y);
        n.balance = static_cast<int8_t>(n.balance - lean(d));
        if (n.balance == -lean(d)) break;  // was balanced: height kept
        if (n.balance == 0) continue;      // was leaning to d: one level lower
        bool kept = false;
        uint32_t top = avl_Rotate(pTree, y, 1 - d, &kept);
        setLink(pTree, path[k - 1], sides[k - 1], top);
        if (kept) break;
    }
    return kErrNone;
}

uint32_t avl_Height(const AvlTree *pTree, uint32_t i) {
    uint32_t height = 0;
    while (i != 0) {
        height++;
        const AvlNode &n = node(pTree, i);
        i = n.balance < 0 ? n.right : n.left;
    }
    return height;
}

void avl_FreeSubtree(AvlTree *pTree, uint32_t i) {
    if (i == 0) return;
    uint32_t left = node(pTree, i).left;
    uint32_t right = node(pTree, i).right;
    avl_FreeSubtree(pTree, left);
    avl_FreeSubtree(pTree, right);
    avl_FreeNode(pTree, i);
}

void avl_Destroy(AvlTree *pTree) {
    if (pTree == nullptr) return;
    const Allocator *pAlloc = pTree[0].header.pAllocator;
    mem_Free(pAlloc, pTree);
}

const AvlNode *avl_NodeAt(const AvlTree *pTree, uint32_t index) {
    if (pTree == nullptr || index == 0 || index > pTree[0].header.capacity) return nullptr;
    return &pTree[index].node;
}

// ---------------------------------------------------------------------------
// Iteration.
namespace {

// Pushes `i` and its chain of left children; the iterator then stands on the
// top of the stack.
EngineError avl_IterDescend(AvlIter *pIter, uint32_t i) {
    for (; i != 0; i = node(pIter->pTree, i).left) {
        if (garr_Push(&pIter->stack, &i) < 0) {
            pIter->stack.count = 0;
            pIter->current = 0;
            return err_OutOfMemory("iterator stack");
        }
    }
    GrowArray &stack = pIter->stack;
    if (stack.count == 0) {
        pIter->current = 0;
        return kErrNone;
    }
    memcpy(&pIter->current, garr_At(&stack, stack.count - 1), sizeof(uint32_t));
    stack.count--;
    return kErrNone;
}

}  // namespace

void avl_IterInit(AvlIter *pIter, const AvlTree *pTree) {
    pIter->pTree = pTree;
    garr_Init(&pIter->stack, pTree[0].header.pAllocator, sizeof(uint32_t), 64);
    pIter->current = 0;
}

EngineError avl_IterBegin(AvlIter *pIter) {
    pIter->stack.count = 0;
    return avl_IterDescend(pIter, pIter->pTree[0].header.root);
}

EngineError avl_IterNext(AvlIter *pIter) {
    if (pIter->current == 0) return kErrNone;
    return avl_IterDescend(pIter, node(pIter->pTree, pIter->current).right);
}

void avl_IterFree(AvlIter *pIter) {
    garr_Free(&pIter->stack);
    pIter->current = 0;
}

}  // namespace nlex
