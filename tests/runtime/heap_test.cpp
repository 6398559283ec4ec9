// Heap and lock provider over the host callbacks.
#include "runtime/heap.h"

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
