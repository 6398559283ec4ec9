// A heap and a service context over the test host, for the preprocessor's
// tag-array and marker tests.
#pragma once

#include <string>

#include "runtime/context.h"
#include "runtime/wstr.h"
#include "support/test_host.h"

namespace nlex::test {

class PpContextTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, &hContext), kOk);
    }
    void TearDown() override {
        EXPECT_EQ(ctx_Destroy(hContext.pObj, hContext.tag), kOk);
        EXPECT_EQ(heap_Close(heap), kOk);
        HostTest::TearDown();
    }

    Heap *heap = nullptr;
    HandlePair hContext{};
};

inline std::u16string wide(const WChar *p) {
    return p == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(p));
}
inline const WChar *units(const std::u16string &s) { return reinterpret_cast<const WChar *>(s.c_str()); }

}  // namespace nlex::test
