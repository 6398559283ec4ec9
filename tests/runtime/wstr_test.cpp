// 16-bit string functions, widening, narrowing and wcstol/wcstoul.
#include "runtime/wstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace nlex {
namespace {

// A NUL-terminated 16-bit string from a char16_t literal.
std::vector<WChar> W(std::u16string_view text) {
    // The view's length leaves out the literal's terminator, so it is appended by hand.
    std::vector<WChar> v(text.begin(), text.end());
    v.push_back(0);
    return v;
}

// A non-zero unit that no test text contains, so a slot still holding it was not written.
constexpr WChar kFill = 0xBEEF;

TEST(WcsBasics, CopyLenChrCmp) {
    // Three units from different ranges: ASCII, one above 0x7F and the largest possible. The
    // length counts units without the terminator.
    const std::vector<WChar> src = W(u"a\u00E9\uFFFF");
    EXPECT_EQ(wcs_Len(src.data()), 3u);
    EXPECT_EQ(wcs_Len(W(u"").data()), 0u);

    std::vector<WChar> dst(6, kFill);
    EXPECT_EQ(wcs_Copy(dst.data(), src.data()), dst.data());
    // Three units and the terminator make four, so index 4 is the first slot that must stay
    // untouched.
    EXPECT_EQ(std::vector<WChar>(dst.begin(), dst.begin() + 4), src);
    EXPECT_EQ(dst[4], kFill);

    EXPECT_EQ(wcs_Chr(src.data(), 0x00E9), src.data() + 1);
    EXPECT_EQ(wcs_Chr(src.data(), 0), src.data() + 3);  // the terminator
    EXPECT_EQ(wcs_Chr(src.data(), 'b'), nullptr);
    WChar *mutableText = dst.data();
    EXPECT_EQ(wcs_Chr(mutableText, 0xFFFF), dst.data() + 2);

    struct Case {
        std::u16string_view a, b;
        int expected;
    };
    // The answer is exactly -1, 0 or 1 and not the difference of the units: a against z gives -1,
    // not -25.
    const Case cases[] = {
        {u"abc", u"abc", 0}, {u"a", u"z", -1},     {u"z", u"a", 1},
        {u"ab", u"abc", -1}, {u"abc", u"ab", 1},   {u"", u"", 0},
        {u"\uFFFF", u"A", 1},  // unsigned units: 0xFFFF is the largest
        {u"\u8000", u"\u7FFF", 1},
    };
    // The temporary vectors live until the end of the full expression, so the pointers stay valid
    // during the call.
    for (const Case &c : cases) EXPECT_EQ(wcs_Cmp(W(c.a).data(), W(c.b).data()), c.expected);
}

TEST(WcsNCopy, PadsWithZerosAndOmitsTheTerminatorWhenFull) {
    std::vector<WChar> dst(6, kFill);
    // Two units are copied and three zeros fill up to n = 5; the sixth slot lies beyond n.
    wcs_NCopy(dst.data(), W(u"ab").data(), 5);
    EXPECT_EQ(dst, (std::vector<WChar>{'a', 'b', 0, 0, 0, kFill}));

    dst.assign(6, kFill);
    EXPECT_EQ(wcs_NCopy(dst.data(), W(u"abcdef").data(), 3), dst.data());
    EXPECT_EQ(dst, (std::vector<WChar>{'a', 'b', 'c', kFill, kFill, kFill}));
}

TEST(WcsWidening, SignExtendsHighBytes) {
    std::vector<WChar> dst(8, kFill);
    // Bytes from 0x80 up get a high byte of 0xFF: 0xE9 becomes 0xFFE9, not 0x00E9, while 0x7F
    // stays as it is.
    EXPECT_EQ(wcs_CopyA(dst.data(), "a\x7F\x80\xE9\xFF"), dst.data());
    EXPECT_EQ(dst, (std::vector<WChar>{'a', 0x7F, 0xFF80, 0xFFE9, 0xFFFF, 0, kFill, kFill}));

    dst = W(u"xy");
    // The text takes three slots with its terminator. Appending overwrites that terminator at
    // index 2 and writes a new one at index 4, leaving the last slot alone.
    dst.resize(6, kFill);
    EXPECT_EQ(wcs_CatA(dst.data(), "\xE9z"), dst.data());
    EXPECT_EQ(dst, (std::vector<WChar>{'x', 'y', 0xFFE9, 'z', 0, kFill}));

    dst.assign(6, kFill);
    wcs_NCopyA(dst.data(), "\xE9", 4);
    EXPECT_EQ(dst, (std::vector<WChar>{0xFFE9, 0, 0, 0, kFill, kFill}));
    dst.assign(6, kFill);
    wcs_NCopyA(dst.data(), "abcd", 2);
    EXPECT_EQ(dst, (std::vector<WChar>{'a', 'b', kFill, kFill, kFill, kFill}));
}

TEST(WcsNarrowing, CopyWMarksWideUnitsNCopyWKeepsTheLowByte) {
    // 0xFFE9 and 0x00E9 share a low byte but only the second fits in one, and 0x0100 has a low
    // byte of zero. These units tell the two narrowing functions apart.
    const std::vector<WChar> src = {'a', 0xFFE9, 0x00E9, 0x0100, 'b', 0};
    char dst[8];
    std::fill(std::begin(dst), std::end(dst), 'X');
    EXPECT_EQ(str_CopyW(dst, src.data()), dst);
    // Both views have explicit lengths, so the terminator is compared too. 0xFFE9 and 0x0100 turn
    // into question marks, 0x00E9 into the byte 0xE9.
    EXPECT_EQ(std::string_view(dst, 6), std::string_view("a?\xE9?b\0", 6));
    EXPECT_EQ(dst[6], 'X');

    // U+0100 has a zero low byte: it ends the copy like the terminator.
    std::fill(std::begin(dst), std::end(dst), 'X');
    // After three bytes the copy ends, zeros fill up to n = 7, and the eighth byte keeps its X.
    EXPECT_EQ(str_NCopyW(dst, src.data(), 7), dst);
    EXPECT_EQ(std::string_view(dst, 8), std::string_view("a\xE9\xE9\0\0\0\0X", 8));

    std::fill(std::begin(dst), std::end(dst), 'X');
    str_NCopyW(dst, src.data(), 2);  // n units copied: no terminator
    EXPECT_EQ(std::string_view(dst, 3), "a\xE9X");
}

TEST(WcsToLongEx, FollowsWcstolOn16BitText) {
    struct Case {
        std::u16string_view text;
        int radix;
        // In this table 1 asks for the unsigned reading and 0 for the signed one.
        uint32_t flags;
        // Wide enough to hold both INT32_MIN and UINT32_MAX.
        int64_t expected;  // compared as the 32-bit result
        // Counts all units read, including blanks, sign and prefix. It is 0 when no digit was
        // found, even if blanks or a sign came first.
        size_t endOffset;
    };
    // Radix 0 takes the base from the prefix: 019 is octal, so reading stops at the 9 with value
    // 1. In radix 36 zZ is 35 * 36 + 35 = 1295. An unsigned -4294967295 gives 2^32 - 4294967295 =
    // 1. Radixes 1, 37 and -2 are refused with value 0 and the end at the start.
    const Case cases[] = {
        {u"  123x", 10, 0, 123, 5},
        {u"\t\n\v\f\r 5", 10, 0, 5, 7},
        {u"-123", 10, 0, -123, 4},
        {u"+7", 10, 0, 7, 2},
        {u"0x1F", 0, 0, 31, 4},
        {u"0X1f", 16, 0, 31, 4},
        {u"1f", 16, 0, 31, 2},
        {u"-0x10", 0, 0, -16, 5},
        {u"017", 0, 0, 15, 3},
        {u"019", 0, 0, 1, 2},
        {u"0", 0, 0, 0, 1},
        {u"0x", 0, 0, 0, 1},   // a prefix without a hex digit is the digit 0
        {u"0xg", 16, 0, 0, 1},
        {u"abc", 10, 0, 0, 0},  // no digit: the end stays at the start
        {u"  -", 10, 0, 0, 0},
        {u"zZ", 36, 0, 1295, 2},
        {u"1012", 2, 0, 5, 3},
        {u"2147483647", 10, 0, INT32_MAX, 10},
        {u"2147483648", 10, 0, INT32_MAX, 10},  // saturates, digits still read
        {u"-2147483648", 10, 0, INT32_MIN, 11},
        {u"-2147483649", 10, 0, INT32_MIN, 11},
        {u"99999999999999999999z", 10, 0, INT32_MAX, 20},
        {u"4294967295", 10, 1, UINT32_MAX, 10},
        {u"4294967296", 10, 1, UINT32_MAX, 10},
        {u"-99999999999", 10, 1, UINT32_MAX, 12},
        {u"-1", 10, 1, UINT32_MAX, 2},
        {u"-5", 10, 1, 0xFFFFFFFBu, 2},
        // Unsigned: a negative magnitude that fits is negated modulo 2^32;
        // only one that does not fit saturates.
        {u"-4294967295", 10, 1, 1, 11},
        {u"-4294967296", 10, 1, UINT32_MAX, 11},
        {u"-2147483648", 10, 1, 0x80000000u, 11},
        {u"-0xFFFFFFFF", 16, 1, 1, 11},
        {u"-2147483647", 10, 0, -2147483647, 11},
        {u"12", 1, 0, 0, 0},
        {u"12", 37, 0, 0, 0},
        {u"12", -2, 0, 0, 0},
        // Only units below 0x100 are blanks, digits or letters.
        {u"1\uFF11", 10, 0, 1, 1},
        {u"1\u0130", 10, 0, 1, 1},  // low byte '0'
        {u"\u00A05", 10, 0, 0, 0},
        {u"\u20205", 10, 0, 0, 0},  // low byte ' '
    };
    for (const Case &c : cases) {
        // Kept in a variable because end points into it after the call.
        const std::vector<WChar> text = W(c.text);
        const WChar *end = nullptr;
        const int32_t value = wcs_ToLongEx(text.data(), &end, c.radix, c.flags);
        // Both sides are reduced to 32 bits, so an expected -5 and 0xFFFFFFFB count as the same
        // result.
        EXPECT_EQ(static_cast<uint32_t>(value), static_cast<uint32_t>(c.expected))
            << "case " << (&c - cases);
        EXPECT_EQ(end, text.data() + c.endOffset) << "case " << (&c - cases);
    }
}

TEST(WcsToULong, IsTheUnsignedForm) {
    // Eight hex digits already make 0xFFFFFFFF. The ninth overflows, so the value saturates, yet
    // the end still moves past it to offset 9.
    const std::vector<WChar> text = W(u"fFfFfFfF1");
    const WChar *end = nullptr;
    EXPECT_EQ(wcs_ToULong(text.data(), &end, 16), UINT32_MAX);
    EXPECT_EQ(end, text.data() + 9);
    // Fits unsigned but is one more than INT32_MAX, so the signed call on the next line saturates.
    // A null end pointer is accepted.
    EXPECT_EQ(wcs_ToULong(W(u"0x80000000").data(), nullptr, 0), 0x80000000u);
    EXPECT_EQ(wcs_ToLongEx(W(u"0x80000000").data(), nullptr, 0, 0), INT32_MAX);
    EXPECT_EQ(wcs_ToULong(W(u"-4294967295").data(), nullptr, 10), 1u);  // wraps, not saturated
}

}  // namespace
}  // namespace nlex
