// A fixture with a heap over the test host and an allocator over that heap,
// for the object-style parts (object runtime, runtime containers,
// user-dictionary storage, decision trees) that take all their memory
// through an Allocator. The heap is closed after the test, before the host
// checks that nothing is outstanding.
#pragma once

#include "runtime/heap.h"
#include "runtime/objrt.h"
#include "support/test_host.h"

namespace nlex::test {

class AllocatorTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(mem_InitHeapAllocator(&alloc, heap), kErrNone);
    }
    void TearDown() override {
        heap_Close(heap);
        HostTest::TearDown();
    }
    Heap *heap = nullptr;
    Allocator alloc{};
};

}  // namespace nlex::test
