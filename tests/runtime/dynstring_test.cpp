// Growable string: reserve and set, growth without shrinking, failures.
#include "runtime/dynstring.h"

#include <cstdint>

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// Exercises a growable string whose object and buffer come from a heap opened on the test host.
// The host counts requests and can fail a chosen one, which lets the tests tell a reused buffer
// from a new one and check that a failed call changes nothing. The string is destroyed before its
// heap, and the null checks in TearDown cover a SetUp that stopped halfway, because TearDown still
// runs then.
class DynStringTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(dynstr_Create(heap, &str), kOk);
    }
    void TearDown() override {
        if (str != nullptr) { EXPECT_EQ(dynstr_Destroy(str), kOk); }
        if (heap != nullptr) { EXPECT_EQ(heap_Close(heap), kOk); }
        HostTest::TearDown();
    }
    Heap *heap = nullptr;
    DynString *str = nullptr;
};

TEST_F(DynStringTest, ANewStringHasNoBuffer) {
    EXPECT_EQ(dynstr_GetBuffer(str), nullptr);
    EXPECT_EQ(dynstr_GetLength(str), 0u);
}

TEST_F(DynStringTest, SettingNullOnANewStringAllocatesOneByte) {
    host.resetCounts();
    // A null text counts as empty, but it still needs one byte for the terminator.
    ASSERT_EQ(dynstr_Set(str, nullptr), kOk);
    EXPECT_EQ(host.requests(), 1);
    ASSERT_NE(dynstr_GetBuffer(str), nullptr);
    EXPECT_STREQ(dynstr_GetBuffer(str), "");
    EXPECT_EQ(dynstr_GetLength(str), 0u);
}

TEST_F(DynStringTest, TheBufferGrowsAndNeverShrinks) {
    ASSERT_EQ(dynstr_Reserve(str, 19), kOk);  // capacity 20
    EXPECT_STREQ(dynstr_GetBuffer(str), "");  // a first buffer starts empty
    host.resetCounts();
    EXPECT_EQ(dynstr_Reserve(str, 10), kOk);
    EXPECT_EQ(dynstr_Reserve(str, 19), kOk);
    // 19 characters and the terminator fill the 20 bytes exactly, so no request is made.
    ASSERT_EQ(dynstr_Set(str, "nineteen characters"), kOk);
    EXPECT_EQ(host.requests(), 0);

    // 21 characters need 22 bytes, two more than the buffer has.
    ASSERT_EQ(dynstr_Set(str, "twenty-one characters"), kOk);
    EXPECT_EQ(host.requests(), 1);
    EXPECT_STREQ(dynstr_GetBuffer(str), "twenty-one characters");
    EXPECT_EQ(dynstr_GetLength(str), 21u);

    ASSERT_EQ(dynstr_Set(str, "x"), kOk);
    ASSERT_EQ(dynstr_Reserve(str, 21), kOk);
    EXPECT_EQ(host.requests(), 1);
    EXPECT_STREQ(dynstr_GetBuffer(str), "x");
    EXPECT_EQ(dynstr_GetLength(str), 1u);
}

TEST_F(DynStringTest, SetFromItsOwnBuffer) {
    ASSERT_EQ(dynstr_Set(str, "prefix:value"), kOk);
    // The source lies inside the buffer being written, 7 characters in, just after "prefix:". A
    // set that cleared or released the buffer before copying would lose it.
    ASSERT_EQ(dynstr_Set(str, dynstr_GetBuffer(str) + 7), kOk);
    EXPECT_STREQ(dynstr_GetBuffer(str), "value");
    EXPECT_EQ(dynstr_GetLength(str), 5u);
}

TEST_F(DynStringTest, AFailedGrowthLeavesTheContent) {
    ASSERT_EQ(dynstr_Set(str, "keep"), kOk);
    host.failNth(1);
    EXPECT_EQ(dynstr_Set(str, "a longer text"), 0x8A40200Au);
    host.failNth(1);
    EXPECT_EQ(dynstr_Reserve(str, 100), 0x8A40200Au);
    // Room for the terminator would wrap SIZE_MAX + 1 to 0, which must not pass as a size that
    // already fits. No host failure is armed for this call.
    EXPECT_EQ(dynstr_Reserve(str, SIZE_MAX), 0x8A40200Au);
    EXPECT_STREQ(dynstr_GetBuffer(str), "keep");
    EXPECT_EQ(dynstr_GetLength(str), 4u);
}

TEST_F(DynStringTest, FailuresOfCreateAndNullArguments) {
    // A non-null start value shows that the failed create writes null.
    DynString *other = reinterpret_cast<DynString *>(8);
    host.failNth(1);
    EXPECT_EQ(dynstr_Create(heap, &other), 0x8A40200Au);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(dynstr_Create(heap, nullptr), 0x8A402007u);
    EXPECT_EQ(dynstr_Destroy(nullptr), 0x8A402007u);
    EXPECT_EQ(dynstr_Reserve(nullptr, 1), 0x8A402007u);
    EXPECT_EQ(dynstr_Set(nullptr, "x"), 0x8A402007u);
    EXPECT_EQ(dynstr_GetBuffer(nullptr), nullptr);
    EXPECT_EQ(dynstr_GetLength(nullptr), 0u);
}

}  // namespace
}  // namespace nlex
