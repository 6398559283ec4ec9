// Heap and lock provider over the host callbacks.
#include "runtime/heap.h"

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;
using test::LockTable;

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
