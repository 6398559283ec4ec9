// A fixture with a heap, a lock provider and a service context over the test
// host, for tests of the services that live in a context.
#pragma once

#include "runtime/context.h"
#include "support/test_host.h"

namespace nlex::test {

class ServiceTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(critsec_ObjOpen(heap, locks.iface(), locks.user(), &provider), kOk);
        ASSERT_EQ(ctx_Create(heap, provider, nullptr, nullptr, &hContext), kOk);
        context = static_cast<ServiceContext *>(hContext.pObj);
    }
    void TearDown() override {
        if (hContext.pObj != nullptr) {
            EXPECT_EQ(ctx_Destroy(hContext.pObj, hContext.tag), kOk);
        }
        if (provider != nullptr) {
            EXPECT_EQ(critsec_ObjClose(&provider), kOk);
        }
        if (heap != nullptr) {
            EXPECT_EQ(heap_Close(heap), kOk);
        }
        HostTest::TearDown();
    }

    Heap *heap = nullptr;
    CritSecProvider *provider = nullptr;
    HandlePair hContext{};
    ServiceContext *context = nullptr;
};

}  // namespace nlex::test
