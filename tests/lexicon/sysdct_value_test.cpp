// Value decoding: byte-pair expansion, prefix borrowing through reference
// codes, and the limits that stop bad values.
#include <string>
#include <vector>

#include "lexicon/sysdct.h"
#include "support/test_host.h"

namespace nlex {
namespace {

// A sub-dictionary with only what decoding reads: pair codes 0x80-0x84,
// end code 0, reference codes 0x90-0xBF.
struct ValueDict {
    std::vector<uint8_t> region;
    SubDict d{};

    ValueDict() {
        region = {
            'a', 'b',    // 0x80 = "ab"
            0x80, 'c',   // 0x81 = "abc", through 0x80
            0, 0,        // 0x82 stands for itself
            0x83, 'x',   // 0x83: its first code is itself again
            'q', 0x84,   // 0x84: grows by one "q" with every expansion
        };
        d.pRegion = region.data();
        d.tableStart[kTabPairs] = 0;
        d.lowPair = 0x80;
        d.highPair = 0x84;
        d.endCode = 0;
        d.lowRef = 0x90;
        d.highRef = 0xBF;
        d.maxValueLength = 200;
    }
};

struct Case {
    const char *what;
    std::vector<uint8_t> codes;
    uint32_t room;
    bool ok;
    std::string value;
};

std::vector<uint8_t> withTail(std::vector<uint8_t> head, size_t n) {
    for (size_t i = 0; i < n; ++i) head.push_back(static_cast<uint8_t>('A' + i % 26));
    head.push_back(0);
    return head;
}

TEST(SysDctValue, DecodesAndRefuses) {
    const std::string abc44 = std::string(reinterpret_cast<const char *>(withTail({}, 44).data()), 44);
    const Case cases[] = {
        {"plain codes", {'x', 'y', 0, 'z'}, 10, true, "xy"},
        {"nested pairs", {0x81, 'd', 0}, 10, true, "abcd"},
        {"a literal of the pair range", {0x82, 0}, 10, true, "\x82"},
        {"the first code whatever it is", {0, 'a', 0}, 10, true, std::string("\0a", 2)},
        {"borrowing after the end code", {0x91, 'm', 0, 'd', 'o', 'g', 's', 0}, 10, true, "dogm"},
        {"a borrowed block drops what its last pair adds", {0x90, 'z', 0, 0x81, 'q', 0}, 10, true, "abz"},
        {"a covered reference is skipped", {0x91, 'z', 0x92, 'x', 0x91, 'm', 0, 'd', 0x80, 's', 0}, 10, true,
         "dabz"},
        {"a longer borrow reads through the next value", {0x92, 'x', 0x91, 'm', 'a', 0, 'd', 'o', 'g', 0}, 10,
         true, "dogmx"},
        {"a block of 44 bytes", withTail({0xBA, 0}, 44), 50, true, abc44},
        {"a block of 45 bytes", withTail({0xBB, 0}, 45), 50, false, ""},
        {"no stopping code inside the window", {'a', 'b'}, 10, false, ""},
        {"a block running out of the window", {0x91, 'm', 0, 'd'}, 10, false, ""},
        {"a search running out of the window", {0x91, 'm', 0x95, 'q'}, 10, false, ""},
        {"a pair whose first code loops", {0x83, 0}, 10, false, ""},
        {"a pair that grows without end", {0x84, 0}, 10, false, ""},
        {"an expansion beyond the room", {'a', 0x81, 0}, 3, false, ""},
        {"an expansion that just fits", {'a', 0x81, 0}, 4, true, "aabc"},
        {"a borrow beyond the room", {0x91, 'm', 0, 'd', 'o', 'g', 0}, 3, false, ""},
        {"an empty window", {}, 10, false, ""},
    };
    ValueDict vd;
    for (const Case &c : cases) {
        std::vector<uint8_t> codes = c.codes;  // exactly the window: reads past it are caught
        std::vector<uint8_t> out(c.room);
        uint32_t len = 0;
        bool ok = sysdct_DecodeValue(&vd.d, ByteWindow{codes.data(), static_cast<uint32_t>(codes.size())},
                                     out.data(), c.room, &len);
        ASSERT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + len), c.value) << c.what;
        }
    }
}

// Only value codes stand for pairs: a reference code or the end code inside
// the pair range keeps its meaning whatever its pair-table entry holds.
TEST(SysDctValue, ReferenceAndEndCodesAreNeverExpanded) {
    ValueDict vd;
    vd.region.resize(2 * (0x92 - 0x80 + 1), 'q');  // every code up to 0x92 has a pair "qq"
    vd.region[0] = 'a';
    vd.region[1] = 'b';  // 0x80 = "ab"
    vd.d.pRegion = vd.region.data();
    vd.d.highPair = 0x92;
    vd.d.endCode = 0x8F;
    const Case cases[] = {
        {"a reference code first borrows", {0x91, 'm', 0x8F, 'd', 'o', 'g', 0x8F}, 10, true, "dogm"},
        {"the end code first stays itself", {0x8F, 0x80, 0x8F}, 10, true, "\x8F" "ab"},
        {"a borrowed block keeps its reference code", {0x92, 'x', 0x91, 'm', 0x8F, 'd', 'o', 'g', 0x8F}, 10, true,
         "dogmx"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> codes = c.codes;
        std::vector<uint8_t> out(c.room);
        uint32_t len = 0;
        bool ok = sysdct_DecodeValue(&vd.d, ByteWindow{codes.data(), static_cast<uint32_t>(codes.size())},
                                     out.data(), c.room, &len);
        ASSERT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(std::string(out.begin(), out.begin() + len), c.value) << c.what;
    }
}

TEST(SysDctValue, MaximumValueLengthBoundsTheRoom) {
    ValueDict vd;
    vd.d.maxValueLength = 3;
    std::vector<uint8_t> codes = {'a', 0x81, 0};
    std::vector<uint8_t> out(100);
    uint32_t len = 0;
    EXPECT_FALSE(sysdct_DecodeValue(&vd.d, ByteWindow{codes.data(), 3}, out.data(), 100, &len));
    vd.d.maxValueLength = 0;
    codes = {'a', 0};
    EXPECT_FALSE(sysdct_DecodeValue(&vd.d, ByteWindow{codes.data(), 2}, out.data(), 100, &len));
}

}  // namespace
}  // namespace nlex
