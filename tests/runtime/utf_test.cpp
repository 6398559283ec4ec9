// Strict UTF-8 / UTF-16 conversion with offset maps.
#include "runtime/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nlex {
namespace {

constexpr WChar kFillUnit = 0xBEEF;
constexpr char kFillByte = 'X';
constexpr uint32_t kFillMap = 0xDEADBEEF;

struct Utf8Case {
    std::string_view bytes;
    size_t capacity;
    ResultCode rc;
    size_t consumed;
    std::vector<WChar> units;    // the units written
    std::vector<uint32_t> map;   // their map entries, two per unit
    bool terminated;             // a 0 unit follows the written ones
};

std::vector<uint32_t> pairs(std::initializer_list<uint32_t> offsets) {
    std::vector<uint32_t> m;
    for (uint32_t o : offsets) m.insert(m.end(), {o, o});
    return m;
}

// Runs one table case of either converter and checks all it wrote: the
// output, the terminator or its absence, the map, and nothing past the
// capacities (one spare place after the output and after the map).
template <typename Src, typename Dst>
void checkConversion(ResultCode (*convert)(const Src *, size_t, size_t *, Dst *, size_t, size_t *,
                                           uint32_t *),
                     const std::vector<Src> &source, size_t capacity, size_t entriesPerPlace,
                     ResultCode rc, size_t consumed, const std::vector<Dst> &output,
                     const std::vector<uint32_t> &map, bool terminated, Dst fill) {
    std::vector<Dst> dst(capacity + 1, fill);
    std::vector<uint32_t> offsets(entriesPerPlace * (capacity + 1), kFillMap);
    size_t used = 99;
    size_t written = 99;
    EXPECT_EQ(convert(source.data(), source.size(), &used, dst.data(), capacity, &written,
                      offsets.data()),
              rc);
    EXPECT_EQ(used, consumed);
    ASSERT_EQ(written, output.size());
    EXPECT_EQ(std::vector<Dst>(dst.begin(), dst.begin() + written), output);
    EXPECT_EQ(dst[written], terminated ? Dst(0) : fill);
    for (size_t k = written + 1; k < dst.size(); ++k) EXPECT_EQ(dst[k], fill);
    const size_t mapped = entriesPerPlace * written;
    EXPECT_EQ(std::vector<uint32_t>(offsets.begin(), offsets.begin() + mapped), map);
    for (size_t k = entriesPerPlace * capacity; k < offsets.size(); ++k) EXPECT_EQ(offsets[k], kFillMap);

    // The counts and the map are optional.
    std::vector<Dst> again(capacity + 1, fill);
    EXPECT_EQ(convert(source.data(), source.size(), nullptr, again.data(), capacity, nullptr,
                      nullptr),
              rc);
    EXPECT_EQ(again, dst);
}

TEST(Utf8ToUtf16, StrictConversionWithOffsetMap) {
    using namespace std::string_view_literals;
    const Utf8Case cases[] = {
        {"\xC3\xA9", 4, kOk, 2, {0x00E9}, pairs({0}), false},
        {"a\xC3\xA9\xE2\x82\xAC" "b", 8, kOk, 7, {'a', 0xE9, 0x20AC, 'b'}, pairs({0, 1, 3, 6}), false},
        {"\xE0\xA0\x80\xEF\xBF\xBF\xED\x9F\xBF", 4, kOk, 9, {0x0800, 0xFFFF, 0xD7FF}, pairs({0, 3, 6}), false},
        {"\xC2\x80\xDF\xBF", 4, kOk, 4, {0x80, 0x7FF}, pairs({0, 2}), false},
        {"a\0b"sv, 4, kOk, 3, {'a', 0, 'b'}, pairs({0, 1, 2}), false},
        {"", 4, kOk, 0, {}, {}, false},
        {"", 0, kOk, 0, {}, {}, false},
        // Invalid sequences stop at their first byte, with a 0 after the output.
        {"\xE0\x9F\x80", 4, kRcUtfInvalid, 0, {}, {}, true},      // overlong
        {"\xED\xA0\x80", 4, kRcUtfInvalid, 0, {}, {}, true},      // surrogate
        {"\xF0\x9F\x98\x80", 4, kRcUtfInvalid, 0, {}, {}, true},  // outside the BMP
        {"\xC0\x80", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xC1\xBF", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"ab\x80" "cd", 4, kRcUtfInvalid, 2, {'a', 'b'}, pairs({0, 1}), true},
        {"a\xC3\x41", 4, kRcUtfInvalid, 1, {'a'}, pairs({0}), true},
        {"\xE2\x82\xC0", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xF8\x88\x80\x80\x80", 4, kRcUtfInvalid, 0, {}, {}, true},
        // Input ending inside a character that could still be valid.
        {"\xC3", 4, kRcUtf8Incomplete, 0, {}, {}, true},
        {"a\xC3", 4, kRcUtf8Incomplete, 1, {'a'}, pairs({0}), true},
        {"\xE2\x82", 4, kRcUtf8Incomplete, 0, {}, {}, true},
        {"\xE0\xA0", 4, kRcUtf8Incomplete, 0, {}, {}, true},
        // ... but what is there is checked first: these can never become valid.
        {"\xF8", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"a\xFF", 4, kRcUtfInvalid, 1, {'a'}, pairs({0}), true},
        {"\xFC\x80", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xE2\x41", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xE0\x9F", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xED\xA0", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xF0", 4, kRcUtfInvalid, 0, {}, {}, true},
        {"\xF0\x9F\x98", 4, kRcUtfInvalid, 0, {}, {}, true},
        // The output holding its full capacity: no terminator.
        {"abc", 3, kOk, 3, {'a', 'b', 'c'}, pairs({0, 1, 2}), false},
        {"\xC3\xA9\xE2\x82\xAC", 2, kOk, 5, {0xE9, 0x20AC}, pairs({0, 2}), false},
        {"abcd", 3, kRcUtfBufferSmall, 3, {'a', 'b', 'c'}, pairs({0, 1, 2}), false},
        {"a\xC3", 1, kRcUtfBufferSmall, 1, {'a'}, pairs({0}), false},
        {"a\x80", 1, kRcUtfBufferSmall, 1, {'a'}, pairs({0}), false},
        {"a", 0, kRcUtfBufferSmall, 0, {}, {}, false},
    };
    for (const Utf8Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        checkConversion(utf_Utf8ToUtf16, std::vector<char>(c.bytes.begin(), c.bytes.end()),
                        c.capacity, 2, c.rc, c.consumed, c.units, c.map, c.terminated, kFillUnit);
    }
}

// The caller keeps an incomplete tail and converts it with the rest later:
// however the input is cut, the pieces give the whole conversion.
TEST(Utf8ToUtf16, IncompleteTailResumesAtItsLeadByte) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC" "b\xEF\xBF\xBF";
    std::vector<WChar> whole(16);
    std::vector<uint32_t> wholeMap(32);
    size_t wholeUnits = 0;
    ASSERT_EQ(utf_Utf8ToUtf16(text.data(), text.size(), nullptr, whole.data(), whole.size(),
                              &wholeUnits, wholeMap.data()),
              kOk);
    ASSERT_EQ(wholeUnits, 5u);

    for (size_t cut = 0; cut <= text.size(); ++cut) {
        std::vector<WChar> units(16);
        std::vector<uint32_t> map(32);
        size_t consumed = 0;
        size_t first = 0;
        const ResultCode rc = utf_Utf8ToUtf16(text.data(), cut, &consumed, units.data(),
                                              units.size(), &first, map.data());
        ASSERT_TRUE(rc == kOk || rc == kRcUtf8Incomplete) << cut;
        EXPECT_EQ(rc == kOk, consumed == cut) << cut;
        size_t second = 0;
        ASSERT_EQ(utf_Utf8ToUtf16(text.data() + consumed, text.size() - consumed, nullptr,
                                  units.data() + first, units.size() - first, &second,
                                  map.data() + 2 * first),
                  kOk);
        for (size_t k = 2 * first; k < 2 * (first + second); ++k) map[k] += static_cast<uint32_t>(consumed);
        EXPECT_EQ(first + second, wholeUnits);
        EXPECT_EQ(units, whole) << cut;
        EXPECT_EQ(map, wholeMap) << cut;
    }
}

struct Utf16Case {
    std::vector<WChar> units;
    size_t capacity;
    ResultCode rc;
    size_t consumed;
    std::string_view bytes;      // the bytes written
    std::vector<uint32_t> map;   // one entry per byte written
    bool terminated;
};

TEST(Utf16ToUtf8, ConversionWithOffsetMap) {
    using namespace std::string_view_literals;
    const Utf16Case cases[] = {
        {{'a', 0xE9, 0x20AC}, 8, kOk, 3, "a\xC3\xA9\xE2\x82\xAC", {0, 2, 2, 4, 4, 4}, false},
        {{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, 16, kOk, 5,
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", {0, 2, 2, 4, 4, 6, 6, 6, 8, 8, 8}, false},
        {{0xDC00}, 4, kOk, 1, "\xED\xB0\x80", {0, 0, 0}, false},  // a lone low surrogate
        {{0, 'a'}, 4, kOk, 2, "\0a"sv, {0, 2}, false},
        {{}, 0, kOk, 0, "", {}, false},
        {{0xD83D, 0xDE00}, 8, kRcUtfInvalid, 0, "", {}, true},
        {{'a', 0xDBFF}, 8, kRcUtfInvalid, 1, "a", {0}, true},
        // Exactly full, then one unit too many, then a character too big for the rest.
        {{'a', 0xE9}, 3, kOk, 2, "a\xC3\xA9", {0, 2, 2}, false},
        {{'a', 'b', 'c'}, 2, kRcUtfBufferSmall, 2, "ab", {0, 2}, false},
        {{'a', 0xE9}, 2, kRcUtfBufferSmall, 1, "a", {0}, true},
        {{'a', 0x20AC}, 3, kRcUtfBufferSmall, 1, "a", {0}, true},
        {{0x20AC}, 0, kRcUtfBufferSmall, 0, "", {}, false},
    };
    for (const Utf16Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.units));
        checkConversion(utf_Utf16ToUtf8, c.units, c.capacity, 1, c.rc, c.consumed,
                        std::vector<char>(c.bytes.begin(), c.bytes.end()), c.map, c.terminated,
                        kFillByte);
    }
}

// Every BMP unit but the surrogates survives the round trip; lone low
// surrogates encode but do not decode, so strict decoding stays strict.
TEST(Utf16ToUtf8, RoundTripOverTheWholePlane) {
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
        const WChar unit = static_cast<WChar>(u);
        char bytes[3];
        size_t size = 0;
        const ResultCode rc = utf_Utf16ToUtf8(&unit, 1, nullptr, bytes, 3, &size, nullptr);
        if (u >= 0xD800 && u <= 0xDBFF) {
            ASSERT_EQ(rc, kRcUtfInvalid) << u;
            continue;
        }
        ASSERT_EQ(rc, kOk) << u;
        WChar back = 0;
        size_t units = 0;
        const ResultCode rcBack = utf_Utf8ToUtf16(bytes, size, nullptr, &back, 1, &units, nullptr);
        if (u >= 0xDC00 && u <= 0xDFFF) {
            ASSERT_EQ(rcBack, kRcUtfInvalid) << u;
        } else {
            ASSERT_EQ(rcBack, kOk) << u;
            ASSERT_EQ(back, unit) << u;
        }
    }
}

TEST(UtfSizes, CountTheTerminatorToo) {
    struct Case {
        const char *text;
        size_t units;
    };
    const Case cases[] = {
        {"", 1},
        {"a\xC3\xA9", 3},
        {"\xC3", 2},  // the NUL is never skipped
        {"\xE2\x82", 2},
        {"\xF0\x9F\x98\x80x", 3},
        {"\x80\x80", 3},
        {"\xFC\x80\x80\x80\x80\x80\x80", 3},
    };
    for (const Case &c : cases) EXPECT_EQ(utf_Utf8Units(c.text), c.units) << c.text;

    const WChar empty[] = {0};
    const WChar mixed[] = {'a', 0xE9, 0x20AC, 0xD800, 0};
    EXPECT_EQ(utf_Utf16Utf8Size(empty), 1u);
    EXPECT_EQ(utf_Utf16Utf8Size(mixed), 10u);
}

// The converters without a capacity never write past the size the sizing
// functions give (the buffers below are exactly that size), and always leave
// a terminated text.
TEST(UtfStr, StaysWithinTheComputedSize) {
    struct Case {
        const char *text;
        std::vector<WChar> expected;  // with the terminator
    };
    const Case cases[] = {
        {"", {0}},
        {"a\xC3\xA9", {'a', 0xE9, 0}},
        {"a\x80" "bc", {'a', 0}},
        {"ab\xC3", {'a', 'b', 0}},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", {0x20AC, 0}},
    };
    for (const Case &c : cases) {
        std::vector<WChar> dst(utf_Utf8Units(c.text), kFillUnit);
        const size_t n = utf_Utf8ToUtf16Str(c.text, dst.data());
        ASSERT_EQ(n, c.expected.size()) << c.text;
        EXPECT_EQ(std::vector<WChar>(dst.begin(), dst.begin() + n), c.expected) << c.text;
    }

    const WChar valid[] = {'a', 0xE9, 0x20AC, 0};
    std::vector<char> bytes(utf_Utf16Utf8Size(valid), kFillByte);
    ASSERT_EQ(utf_Utf16ToUtf8Str(valid, bytes.data()), 7u);
    EXPECT_EQ(std::string(bytes.data()), "a\xC3\xA9\xE2\x82\xAC");

    const WChar invalid[] = {'a', 0xD800, 'b', 0};
    bytes.assign(utf_Utf16Utf8Size(invalid), kFillByte);
    ASSERT_EQ(utf_Utf16ToUtf8Str(invalid, bytes.data()), 2u);
    EXPECT_EQ(std::string(bytes.data()), "a");
}

}  // namespace
}  // namespace nlex
