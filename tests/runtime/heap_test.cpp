// Heap and lock provider over the host callbacks.
#include "runtime/heap.h"

#include <cstdint>
#include <cstring>

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;
using test::LockTable;
using test::TestHost;

class HeapTest : public HostTest {
protected:
    void SetUp() override { ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk); }
    void TearDown() override {
        if (heap != nullptr) {
            EXPECT_EQ(heap_Close(heap), kOk);
        }
        HostTest::TearDown();
    }
    Heap *heap = nullptr;
};

TEST_F(HeapTest, ZeroSizedRequestsNeverReachTheHost) {
    host.resetCounts();
    EXPECT_EQ(heap_Malloc(heap, 0), nullptr);
    EXPECT_EQ(heap_Calloc(heap, 0, 8), nullptr);
    EXPECT_EQ(heap_Calloc(heap, 8, 0), nullptr);
    EXPECT_EQ(heap_Malloc(nullptr, 8), nullptr);
    EXPECT_EQ(host.requests(), 0);

    void *p = heap_Malloc(heap, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap_Realloc(heap, p, 0), nullptr);  // the block stays valid
    EXPECT_EQ(host.outstanding(), 2);
    p = heap_Realloc(heap, p, 64);
    ASSERT_NE(p, nullptr);
    heap_Free(heap, p);
    heap_Free(heap, nullptr);
    heap_Free(nullptr, p);  // no heap: nothing happens

    void *q = heap_Realloc(heap, nullptr, 8);  // a null block allocates
    ASSERT_NE(q, nullptr);
    heap_Free(heap, q);
}

// Each operation reaches the one host entry it stands for, or none at all:
// a reallocation of no block is an allocation, and a host that never saw the
// block must not be asked to reallocate it.
TEST_F(HeapTest, EachOperationCallsItsOwnHostEntry) {
    using Entry = TestHost::Entry;
    struct Case {
        const char *what;
        // Runs on a live 16-byte block; a case that consumes it sets it null.
        void *(*op)(Heap *heap, void **ppLive);
        long alloc, zeroed, realloc, release;
        size_t resultSize;  // 0: no block comes back
    };
    const Case cases[] = {
        {"malloc", [](Heap *h, void **) { return heap_Malloc(h, 24); }, 1, 0, 0, 0, 24},
        {"calloc", [](Heap *h, void **) { return heap_Calloc(h, 3, 8); }, 0, 1, 0, 0, 24},
        {"realloc of null", [](Heap *h, void **) { return heap_Realloc(h, nullptr, 24); }, 1, 0, 0, 0, 24},
        {"realloc of a block",
         [](Heap *h, void **pp) {
             void *p = heap_Realloc(h, *pp, 40);
             if (p != nullptr) *pp = nullptr;
             return p;
         },
         0, 0, 1, 0, 40},
        {"free",
         [](Heap *h, void **pp) {
             heap_Free(h, *pp);
             *pp = nullptr;
             return static_cast<void *>(nullptr);
         },
         0, 0, 0, 1, 0},
        {"realloc to 0", [](Heap *h, void **pp) { return heap_Realloc(h, *pp, 0); }, 0, 0, 0, 0, 0},
        {"realloc of null to 0", [](Heap *h, void **) { return heap_Realloc(h, nullptr, 0); }, 0, 0, 0, 0, 0},
        {"malloc 0", [](Heap *h, void **) { return heap_Malloc(h, 0); }, 0, 0, 0, 0, 0},
        {"calloc 0 x 8", [](Heap *h, void **) { return heap_Calloc(h, 0, 8); }, 0, 0, 0, 0, 0},
        {"calloc 8 x 0", [](Heap *h, void **) { return heap_Calloc(h, 8, 0); }, 0, 0, 0, 0, 0},
        {"free of null",
         [](Heap *h, void **) {
             heap_Free(h, nullptr);
             return static_cast<void *>(nullptr);
         },
         0, 0, 0, 0, 0},
        {"no heap",
         [](Heap *, void **pp) {
             heap_Free(nullptr, *pp);
             void *p = heap_Malloc(nullptr, 8);
             if (p == nullptr) p = heap_Calloc(nullptr, 1, 8);
             if (p == nullptr) p = heap_Realloc(nullptr, *pp, 8);
             return p;
         },
         0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        void *pLive = heap_Malloc(heap, 16);
        ASSERT_NE(pLive, nullptr);
        host.resetCounts();
        void *pResult = c.op(heap, &pLive);
        EXPECT_EQ(host.calls(Entry::Alloc), c.alloc) << c.what;
        EXPECT_EQ(host.calls(Entry::Calloc), c.zeroed) << c.what;
        EXPECT_EQ(host.calls(Entry::Realloc), c.realloc) << c.what;
        EXPECT_EQ(host.calls(Entry::Free), c.release) << c.what;
        EXPECT_EQ(pResult != nullptr, c.resultSize != 0) << c.what;
        EXPECT_EQ(host.blockSize(pResult), c.resultSize) << c.what;
        if (pLive != nullptr) {
            EXPECT_EQ(host.blockSize(pLive), 16u) << c.what << ": the block stays";
        }
        heap_Free(heap, pResult);
        heap_Free(heap, pLive);
    }

    // The heap record itself comes zeroed and goes back through release.
    Heap *other = nullptr;
    host.resetCounts();
    ASSERT_EQ(heap_Open(host.memory(), host.user(), &other), kOk);
    EXPECT_EQ(host.calls(Entry::Calloc), 1);
    EXPECT_EQ(host.calls(Entry::Alloc), 0);
    EXPECT_EQ(heap_Close(other), kOk);
    EXPECT_EQ(host.calls(Entry::Free), 1);
}

TEST_F(HeapTest, OpenFailures) {
    Heap *other = nullptr;
    EXPECT_EQ(heap_Open(nullptr, nullptr, &other), 0x80B02007u);
    host.failNth(1);
    EXPECT_EQ(heap_Open(host.memory(), host.user(), &other), 0x80B0200Au);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(heap_Close(nullptr), 0x80B02007u);
}

// --- The caching heap ------------------------------------------------------------

class CachingHeapTest : public HeapTest {
protected:
    void SetUp() override {
        HeapTest::SetUp();
        ASSERT_EQ(heap_EnableCache(heap), kOk);
    }
};

TEST_F(HeapTest, OnlyAHeapWithoutBlocksTurnsCaching) {
    void *p = heap_Malloc(heap, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(heap_EnableCache(heap), 0x80B02007u);  // that block has no class header
    EXPECT_FALSE(heap->cached);
    heap_Free(heap, p);
    EXPECT_EQ(heap_EnableCache(heap), kOk);
    EXPECT_EQ(heap_EnableCache(nullptr), 0x80B02007u);
}

// A freed block serves the next request of its class without the host, at
// every class boundary; its whole class size is usable; above the largest
// class every request goes to the host.
TEST_F(CachingHeapTest, AFreedBlockServesTheNextRequestOfItsClass) {
    struct Case {
        size_t first, second;  // two sizes of one class
    };
    const Case cases[] = {{1, 16},      {17, 32},      {241, 256},    {257, 320},   {321, 384},
                          {449, 512},   {513, 640},    {3073, 3584},  {57345, 65536}};
    for (const Case &c : cases) {
        auto *p = static_cast<unsigned char *>(heap_Malloc(heap, c.first));
        ASSERT_NE(p, nullptr) << c.first;
        std::memset(p, 0xA5, c.second);  // the class size is the block's capacity
        heap_Free(heap, p);
        host.resetCounts();
        void *q = heap_Malloc(heap, c.second);
        EXPECT_EQ(q, p) << c.first << " and " << c.second << " share a class";
        EXPECT_EQ(host.requests(), 0) << c.second;
        void *r = heap_Malloc(heap, c.second + 1);  // the next class: a block of its own
        EXPECT_NE(r, p) << c.second + 1;
        EXPECT_EQ(host.requests(), 1) << c.second + 1;
        heap_Free(heap, r);
        heap_Free(heap, q);
    }
    for (int round = 0; round < 2; ++round) {
        host.resetCounts();
        void *big = heap_Malloc(heap, 65537);
        ASSERT_NE(big, nullptr);
        heap_Free(heap, big);
        EXPECT_EQ(host.calls(TestHost::Entry::Alloc), 1) << "round " << round;
        EXPECT_EQ(host.calls(TestHost::Entry::Free), 1) << "round " << round;
    }
}

TEST_F(CachingHeapTest, ACachedBlockComesZeroedFromCalloc) {
    auto *p = static_cast<unsigned char *>(heap_Malloc(heap, 96));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xFF, 96);
    heap_Free(heap, p);
    auto *q = static_cast<unsigned char *>(heap_Calloc(heap, 12, 8));
    ASSERT_EQ(q, p);
    for (int i = 0; i < 96; ++i) ASSERT_EQ(q[i], 0) << i;
    heap_Free(heap, q);
    host.resetCounts();
    EXPECT_EQ(heap_Calloc(heap, SIZE_MAX / 4, 8), nullptr);  // count x size wraps
    EXPECT_EQ(host.requests(), 0);
}

// A resize keeps the contents: in place within the class, by a copy into
// another class, and through the host's own resize above the largest class.
TEST_F(CachingHeapTest, AResizeKeepsTheContents) {
    auto fill = [](void *p, size_t n) {
        for (size_t i = 0; i < n; ++i) static_cast<unsigned char *>(p)[i] = static_cast<unsigned char>(i * 7);
    };
    auto same = [](const void *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (static_cast<const unsigned char *>(p)[i] != static_cast<unsigned char>(i * 7)) return false;
        return true;
    };
    void *p = heap_Malloc(heap, 40);
    ASSERT_NE(p, nullptr);
    fill(p, 40);
    host.resetCounts();
    EXPECT_EQ(heap_Realloc(heap, p, 48), p);  // one class
    EXPECT_EQ(host.requests(), 0);
    void *q = heap_Realloc(heap, p, 1000);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(same(q, 40));
    fill(q, 1000);
    void *big = heap_Realloc(heap, q, 100000);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(same(big, 1000));
    fill(big, 100000);
    host.resetCounts();
    void *bigger = heap_Realloc(heap, big, 200000);
    ASSERT_NE(bigger, nullptr);
    EXPECT_EQ(host.calls(TestHost::Entry::Realloc), 1);
    EXPECT_TRUE(same(bigger, 100000));
    void *small = heap_Realloc(heap, bigger, 24);  // back into a class: a copy
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(same(small, 24));
    EXPECT_EQ(heap_Realloc(heap, small, 0), nullptr);  // the block stays
    heap_Free(heap, small);
}

// A host that fails leaves the request failed and the block it was to
// replace untouched; closing gives every cached block back (the fixture
// checks that nothing is left).
TEST_F(CachingHeapTest, HostFailuresLeaveBlocksAsTheyWere) {
    void *p = heap_Malloc(heap, 100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 100);
    host.failFrom(1);
    EXPECT_EQ(heap_Malloc(heap, 100), nullptr);
    EXPECT_EQ(heap_Calloc(heap, 1, 5000), nullptr);
    EXPECT_EQ(heap_Realloc(heap, p, 5000), nullptr);
    EXPECT_EQ(heap_Realloc(heap, p, 70000), nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(p)[99], 0x5A);
    host.failNth(0);
    void *more[3] = {heap_Malloc(heap, 100), heap_Malloc(heap, 100), heap_Malloc(heap, 70000)};
    for (void *m : more) ASSERT_NE(m, nullptr);
    for (void *m : more) heap_Free(heap, m);
    heap_Free(heap, p);
    EXPECT_EQ(heap->liveBlocks, 0u);
    EXPECT_GT(host.outstanding(), 1);  // the heap record and the cached blocks
}

TEST_F(HeapTest, LocksPassHostResultsThrough) {
    CritSecProvider *provider = nullptr;
    ASSERT_EQ(critsec_ObjOpen(heap, locks.iface(), locks.user(), &provider), kOk);
    CritSec *lock = nullptr;
    ASSERT_EQ(critsec_Create(provider, heap, &lock), kOk);
    EXPECT_EQ(locks.live(), 1);
    EXPECT_EQ(critsec_Enter(lock), kOk);
    EXPECT_EQ(critsec_Leave(lock), kOk);

    locks.failNth(LockTable::Op::Enter, 1, 0x81402000u);
    EXPECT_EQ(critsec_Enter(lock), 0x81402000u);

    // A failing host destroy leaves the lock usable.
    locks.failNth(LockTable::Op::Destroy, 1, 0x81402011u);
    EXPECT_EQ(critsec_Destroy(lock), 0x81402011u);
    EXPECT_EQ(critsec_Enter(lock), kOk);
    EXPECT_EQ(critsec_Leave(lock), kOk);
    EXPECT_EQ(critsec_Destroy(lock), kOk);

    // A failing host create frees the record and returns the host's code.
    locks.failNth(LockTable::Op::Create, 1, 0x81402000u);
    lock = reinterpret_cast<CritSec *>(8);
    EXPECT_EQ(critsec_Create(provider, heap, &lock), 0x81402000u);
    EXPECT_EQ(lock, nullptr);

    host.failNth(1);
    EXPECT_EQ(critsec_Create(provider, heap, &lock), 0x8140200Au);

    EXPECT_EQ(critsec_ObjClose(&provider), kOk);
    EXPECT_EQ(provider, nullptr);
}

TEST_F(HeapTest, NullLockEntriesAreNoOps) {
    const HostCritSecInterface empty{};
    CritSecProvider *provider = nullptr;
    ASSERT_EQ(critsec_ObjOpen(heap, &empty, nullptr, &provider), kOk);
    CritSec *lock = nullptr;
    ASSERT_EQ(critsec_Create(provider, heap, &lock), kOk);
    EXPECT_EQ(lock->pHostLock, nullptr);
    EXPECT_EQ(critsec_Enter(lock), kOk);
    EXPECT_EQ(critsec_Leave(lock), kOk);
    EXPECT_EQ(critsec_Destroy(lock), kOk);
    EXPECT_EQ(critsec_ObjClose(&provider), kOk);
}

TEST_F(HeapTest, LockArgumentChecks) {
    CritSecProvider *provider = nullptr;
    EXPECT_EQ(critsec_ObjOpen(heap, nullptr, nullptr, &provider), 0x81402007u);
    EXPECT_EQ(critsec_ObjClose(nullptr), 0x81402007u);
    EXPECT_EQ(critsec_ObjClose(&provider), 0x81402007u);
    CritSec *lock = nullptr;
    EXPECT_EQ(critsec_Create(nullptr, heap, &lock), 0x81402007u);
    EXPECT_EQ(critsec_Destroy(nullptr), 0x81402007u);
    EXPECT_EQ(critsec_Enter(nullptr), 0x81402007u);
    EXPECT_EQ(critsec_Leave(nullptr), 0x81402007u);
    host.failNth(1);
    EXPECT_EQ(critsec_ObjOpen(heap, locks.iface(), nullptr, &provider), 0x8140200Au);
    EXPECT_EQ(provider, nullptr);
}

}  // namespace
}  // namespace nlex
