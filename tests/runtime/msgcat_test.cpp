// The message catalogue: exact look-up, the "UNKNOWN" answer and the
// argument checks of its handle operations.
#include "runtime/msgcat.h"

#include <string>

#include "support/test_host.h"

namespace nlex {
namespace {

// Needs a non-null text that ends in a zero unit. Units of 0x80 and above become '?', so
// unexpected characters show up as a mismatch.
std::string narrow(const WChar *pText) {
    std::string out;
    for (; *pText != 0; ++pText) out.push_back(*pText < 0x80 ? static_cast<char>(*pText) : '?');
    return out;
}

TEST(MsgCatTest, LooksUpExactIds) {
    struct Case {
        uint32_t id;
        const char *text;
        uint32_t severity;
    };
    // Two ids may share one text, as 51000 and 100 do. An unknown id, including both ends of the
    // 32-bit range, is not an error: the call succeeds with "UNKNOWN" and severity 2.
    const Case cases[] = {
        {51021, "Could not get a parameter, the output buffer is too small", 2},
        {51000, "Out of memory", 2},
        {100, "Out of memory", 2},
        {527, "File open for read failed", 3},
        {530, "File close failed", 3},
        {51023, "UNKNOWN", 2},  // neighbours of known ids are not known
        {99, "UNKNOWN", 2},
        {0, "UNKNOWN", 2},
        {0xFFFFFFFFu, "UNKNOWN", 2},
    };
    for (const Case &c : cases) {
        const WChar *pText = nullptr;
        // No case expects 0, so a call that forgot to write the severity would be caught.
        uint32_t severity = 0;
        EXPECT_EQ(msgcat_GetText(c.id, &pText, &severity), kOk);
        // Fatal, because narrow reads through the pointer.
        ASSERT_NE(pText, nullptr);
        EXPECT_EQ(narrow(pText), c.text) << c.id;
        EXPECT_EQ(severity, c.severity) << c.id;
    }
}

TEST(MsgCatTest, RegistryIdsWithoutTextAnswerUnknown) {
    for (uint32_t id : {286u, 298u, 300u}) {
        const WChar *pText = nullptr;
        uint32_t severity = 0;
        // The same fallback has to work through the handle-based call.
        EXPECT_EQ(msgcat_GetMessage(kMsgCatHandle, "NLEXAPI", id, &pText, &severity), kOk);
        EXPECT_EQ(narrow(pText), "UNKNOWN") << id;
        EXPECT_EQ(severity, 2u) << id;
    }
}

TEST(MsgCatTest, HandleOperationsCheckTheirArguments) {
    // A zeroed record is enough here; no heap is opened for it.
    Heap heap{};
    uint32_t handle = 0;
    EXPECT_EQ(msgcat_Open(nullptr, 0, 0, &handle), 0x84B02007u);
    EXPECT_EQ(msgcat_Open(&heap, 0, 0, nullptr), 0x84B02007u);
    EXPECT_EQ(msgcat_Open(&heap, 0, 0, &handle), kOk);
    EXPECT_EQ(handle, 56506u);

    const WChar *pText = nullptr;
    uint32_t severity = 0;
    // One bad argument per call, with the others valid, so each check is tested separately. Zero
    // is not a valid handle.
    EXPECT_EQ(msgcat_GetMessage(0, "T", 51000, &pText, &severity), 0x84B02007u);
    EXPECT_EQ(msgcat_GetMessage(handle, nullptr, 51000, &pText, &severity), 0x84B02007u);
    EXPECT_EQ(msgcat_GetMessage(handle, "T", 51000, nullptr, &severity), 0x84B02007u);
    EXPECT_EQ(msgcat_GetMessage(handle, "T", 51000, &pText, nullptr), 0x84B02007u);

    EXPECT_EQ(msgcat_Close(&handle), kOk);
    uint32_t none = 0;
    // Close takes the handle's address, and refuses both a zero handle and a null address.
    EXPECT_EQ(msgcat_Close(&none), 0x84B02007u);
    EXPECT_EQ(msgcat_Close(nullptr), 0x84B02007u);
}

}  // namespace
}  // namespace nlex
