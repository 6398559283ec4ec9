// Result-code layout, handle checks and the service-context record.
#include "runtime/context.h"

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// Checks three layers that build on each other: the bit layout of a 32-bit result code, the
// validation of a pointer-and-tag pair, and the service-context record reached through such a
// pair. The hex codes expected by the later tests follow the layout tested first, so a change to
// the packing shows in them too. ContextTest opens a heap on the host's memory for each test;
// ctx_Create fills a pair from that heap, ctx_GetFromHandle turns the pair into the record, and
// ctx_Destroy runs before the heap is closed.
TEST(ResultCodeTest, LayoutOfAFailureCode) {
    EXPECT_EQ(rc_Make(Module::ParamC, kCondNotFound), 0x8B702014u);
    EXPECT_EQ(rc_Make(Module::Context, kCondInvalidHandle, 3), 0x81606008u);
    EXPECT_EQ(rc_Restamp(0x8B702014u, Module::ObjC), 0x8B602014u);
    EXPECT_EQ(rc_Restamp(kRcUriAtEnd, Module::ObjC), kRcUriAtEnd);
    EXPECT_TRUE(rc_Ok(kRcUtf8Incomplete));
    EXPECT_TRUE(NLEX_FAILED(0x81606008u));
    // 0x81606008 splits into the failure bit 0x80000000, module 0x16 from bit 20 up, class 3 from
    // bit 13 up (0x6000) and condition 8 in the low bits.
    EXPECT_EQ(NLEX_RC_MODULE(0x81606008u), 0x16u);
    EXPECT_EQ(NLEX_RC_CLASS(0x81606008u), 3u);
    EXPECT_EQ(NLEX_RC_CONDITION(0x81606008u), 8u);
}

TEST(HandleTest, Validate) {
    alignas(8) static const char object[16] = {};
    struct Case {
        const void *p;
        uint32_t tag, expected;
        size_t size;
        ResultCode rc;
    };
    const Case cases[] = {
        {nullptr, 5, 5, 0, kOk},            // size 0 checks the tag only
        {nullptr, 5, 5, 16, 0x81706008u},   // null pointer
        {object, 5, 6, 16, 0x81706008u},    // wrong tag
        {object + 2, 5, 5, 16, 0x81706008u},  // misaligned
        {object, 5, 5, 16, kOk},
    };
    for (const Case &c : cases) EXPECT_EQ(handle_Validate(c.p, c.tag, c.expected, c.size), c.rc);
    int a = 0;
    EXPECT_EQ(handle_IsEqual(&a, 1, &a, 1), 1);
    EXPECT_EQ(handle_IsEqual(&a, 1, &a, 2), 0);
    HandlePair null = handle_SetNull();
    EXPECT_EQ(null.pObj, nullptr);
    EXPECT_EQ(null.tag, 0u);
}

class ContextTest : public HostTest {
protected:
    void SetUp() override { ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk); }
    void TearDown() override {
        heap_Close(heap);
        HostTest::TearDown();
    }
    Heap *heap = nullptr;
};

TEST_F(ContextTest, CreateResolveDestroy) {
    HandlePair h{};
    ASSERT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, &h), kOk);
    EXPECT_EQ(h.tag, kTagContext);
    const ServiceContext *pCtx = nullptr;
    ASSERT_EQ(ctx_GetFromHandle(h, &pCtx), kOk);
    EXPECT_EQ(pCtx, h.pObj);
    EXPECT_EQ(pCtx->pHeap, heap);
    EXPECT_EQ(pCtx->magic, kTagContext);
    EXPECT_EQ(pCtx->pParams, nullptr);
    EXPECT_EQ(ctx_Destroy(h.pObj, h.tag), kOk);
}

TEST_F(ContextTest, BadPairsGiveTheEmptyContext) {
    HandlePair h{};
    ASSERT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, &h), kOk);
    const ServiceContext *pCtx = nullptr;

    EXPECT_EQ(ctx_GetFromHandle(nullptr, 0, &pCtx), kOk);
    ASSERT_NE(pCtx, nullptr);
    EXPECT_EQ(pCtx->magic, kTagContext);
    EXPECT_EQ(pCtx->pHeap, nullptr);
    const ServiceContext *pEmpty = pCtx;

    pCtx = nullptr;
    EXPECT_EQ(ctx_GetFromHandle(h.pObj, 7776, &pCtx), 0x81606008u);
    // The output is set even on failure: it points to the same empty record that the null pair
    // gives.
    EXPECT_EQ(pCtx, pEmpty);
    pCtx = nullptr;
    EXPECT_EQ(ctx_GetFromHandle(static_cast<char *>(h.pObj) + 2, kTagContext, &pCtx), 0x81606008u);
    EXPECT_EQ(pCtx, pEmpty);

    // A record whose magic is gone, or differs from it anywhere in the
    // word, no longer resolves.
    for (uint32_t magic : {0u, kTagContext + 1, kTagContext | 0x10000u, kTagContext | 0x80000000u}) {
        alignas(8) ServiceContext fake{};
        // The tag passed in is right each time, so only the record's own magic can cause the
        // refusal. A comparison of the low 16 bits alone would accept the values with bit 16 or
        // bit 31 added.
        fake.magic = magic;
        pCtx = nullptr;
        EXPECT_EQ(ctx_GetFromHandle(&fake, kTagContext, &pCtx), 0x81606008u) << std::hex << magic;
        EXPECT_EQ(pCtx, pEmpty);
        // The record lives on the stack, so the refusal has to come before anything is freed.
        EXPECT_EQ(ctx_Destroy(&fake, kTagContext), 0x81606008u) << std::hex << magic;
    }

    EXPECT_EQ(ctx_Destroy(nullptr, 0), kOk);
    EXPECT_EQ(ctx_Destroy(h.pObj, h.tag), kOk);
}

TEST_F(ContextTest, CreateFailures) {
    long before = host.outstanding();
    EXPECT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, nullptr), 0x81606006u);
    EXPECT_EQ(host.outstanding(), before);

    host.failNth(1);
    // Starts as a junk pair, so the nulls below prove that a failed create clears it.
    HandlePair h{reinterpret_cast<void *>(8), 9};
    EXPECT_EQ(ctx_Create(heap, nullptr, nullptr, nullptr, &h), 0x8160600Au);
    EXPECT_EQ(h.pObj, nullptr);
    EXPECT_EQ(h.tag, 0u);
}

}  // namespace
}  // namespace nlex
