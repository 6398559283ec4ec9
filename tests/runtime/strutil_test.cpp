// 8-bit compares, number conversions, code-page lower-casing and the fixed
// quicksort.
#include "runtime/strutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace nlex {
namespace {

// Checks the exact difference of the first unequal bytes, not just its sign. The byte 0xE9 counts
// as 233 - 256 = -23, so against 'e' (101) the result is -124; unsigned bytes would give +132. "A"
// against "[" gives 97 - 91 = 6, where folding to upper case would give -26.
TEST(StrCaseCmp, FoldsAsciiOnlyAndTakesBytesAsSigned) {
    struct Case {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"ABC", "abd", 'c' - 'd'},
        {"abc", "ABC", 0},
        {"", "", 0},
        {"a", "ab", -'b'},          // stops at the end of a
        {"ab", "a", 'b'},
        {"A", "[", 'a' - '['},      // folds to lower case, not upper
        {"\xE9", "e", -23 - 'e'},   // 0xE9 is negative and not folded
        {"\xC9", "\xE9", -55 + 23}, // no folding above 0x7F
        {"\x80", "\x01", -128 - 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str_CaseCmp(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

// With n = 3 the differing fourth characters are not reached; with n = 4 they decide, 'x' before
// 'y'. With n = 0 nothing is compared and the result is 0.
TEST(StrNCaseCmp, ComparesAtMostNBytes) {
    EXPECT_EQ(str_NCaseCmp("abcX", "ABCy", 3), 0);
    EXPECT_LT(str_NCaseCmp("abcX", "ABCy", 4), 0);
    EXPECT_EQ(str_NCaseCmp("ab", "AB", 10), 0);  // both end within n
    EXPECT_GT(str_NCaseCmp("abd", "ABC", 3), 0);
    EXPECT_LT(str_NCaseCmp("ab", "abc", 3), 0);
    EXPECT_EQ(str_NCaseCmp("x", "y", 0), 0);
}

TEST(StrIntToA, WritesRadixDigitsInLowerCase) {
    struct Case {
        // 64 bits hold both INT32_MIN and UINT32_MAX, so one table serves the signed and the
        // unsigned function.
        int64_t value;  // a uint32_t value when isUnsigned
        bool isUnsigned;
        int radix;
        const char *expected;
    };
    // Radixes 1 and 37 lie outside 2 to 36 and give an empty string. The minus sign belongs to
    // radix 10: -1 in radix 16 is written as its 32-bit pattern.
    const Case cases[] = {
        {0, false, 10, "0"},
        {0, true, 16, "0"},
        {-12, false, 10, "-12"},
        {INT32_MAX, false, 10, "2147483647"},
        {INT32_MIN, false, 10, "-2147483648"},
        {255, false, 16, "ff"},
        {35, false, 36, "z"},
        {5, false, 2, "101"},
        {-1, false, 16, "ffffffff"},  // other radixes write the bit pattern
        {UINT32_MAX, true, 10, "4294967295"},
        {UINT32_MAX, true, 2, "11111111111111111111111111111111"},
        {0xABCDEF, true, 16, "abcdef"},
        {7, false, 1, ""},
        {7, true, 37, ""},
    };
    for (const Case &c : cases) {
        // The longest result is 32 binary digits and a terminator, 33 bytes.
        char buffer[40];
        // The filling makes a missing terminator visible as X characters after the digits.
        std::fill(std::begin(buffer), std::end(buffer), 'X');
        const char *out =
            c.isUnsigned ? str_UIntToA(static_cast<uint32_t>(c.value), buffer, c.radix)
                         : str_IntToA(static_cast<int32_t>(c.value), buffer, c.radix);
        // The return value is the start of the caller's buffer, so the call can be used directly
        // in an expression.
        EXPECT_EQ(out, buffer);
        EXPECT_STREQ(buffer, c.expected) << c.value << " radix " << c.radix;
    }
}

TEST(StrAToInt, ParsesDecimalAndWrapsOnOverflow) {
    struct Case {
        const char *text;
        int32_t expected;
    };
    // Overflow keeps the low 32 bits: 2147483648 is 2^31 and reads as INT32_MIN, and 4294967297 is
    // 2^32 + 1 and reads as 1. Parsing ends at the first character that is not a digit, so " \t+7
    // 8" gives 7.
    const Case cases[] = {
        {"  -12a", -12},
        {"-", 0},
        {"+", 0},
        {"", 0},
        {"x12", 0},
        {" \t+7 8", 7},
        {"- 5", 0},  // the sign must be followed by a digit
        {"--5", 0},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MIN},  // wraps
        {"4294967297", 1},
        {"\n5", 0},  // only blanks and tabs are skipped
    };
    for (const Case &c : cases) EXPECT_EQ(str_AToInt(c.text), c.expected) << c.text;
    EXPECT_EQ(str_AToInt(nullptr), 0);
}

TEST(StrAToUInt, TakesOnlyAPlusSign) {
    struct Case {
        const char *text;
        uint32_t expected;
    };
    // A minus is no sign here but a character that ends the number before it starts, so "-5" gives
    // 0. 99999999999 wraps to 1215752191, the remainder after taking away 2^32 23 times.
    const Case cases[] = {
        {"-5", 0},
        {"+5", 5},
        {" 42z", 42},
        {"4294967295", UINT32_MAX},
        {"4294967296", 0},  // wraps
        {"99999999999", 99999999999ull % 4294967296ull},
    };
    for (const Case &c : cases) EXPECT_EQ(str_AToUInt(c.text), c.expected) << c.text;
    EXPECT_EQ(str_AToUInt(nullptr), 0u);
}

// A byte and the byte its lower-casing must give.
struct LowerCase {
    uint8_t in;
    uint8_t out;
};

// Checks the listed bytes and that every byte not listed stays unchanged.
void expectLowering(uint8_t (*lower)(uint8_t), const std::vector<LowerCase> &changed) {
    // Starts with the ASCII rule for all 256 bytes, then lets the listed pairs override it. An
    // unlisted byte above 0x7F therefore has to map to itself, and a conversion too many fails
    // just like one too few.
    std::vector<int> expected(256);
    for (int c = 0; c < 256; ++c) expected[c] = (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
    for (const LowerCase &l : changed) expected[l.in] = l.out;
    // The counter is an int because a uint8_t would wrap to 0 before reaching 256.
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(lower(static_cast<uint8_t>(c)), expected[c]) << "byte " << c;
    }
}

TEST(ChrToLowerLatin1, LowersWindows1252CapitalsAndSharpS) {
    // These do not follow the + 0x20 rule of the loop below: 0x8A and 0x8C move by 0x10, and 0x9F
    // goes to 0xFF.
    std::vector<LowerCase> changed = {{0x8A, 0x9A}, {0x8C, 0x9C}, {0x9F, 0xFF}, {0xDF, 0xFF}};
    for (int c = 0xC0; c <= 0xDE; ++c) {
        // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
        if (c != 0xD7) changed.push_back({static_cast<uint8_t>(c), static_cast<uint8_t>(c + 0x20)});
    }
    expectLowering(chr_ToLowerLatin1, changed);
    EXPECT_EQ(chr_ToLowerLatin1(0xDF), 0xFF);
    EXPECT_EQ(chr_ToLowerLatin1(0xD7), 0xD7);
    EXPECT_EQ(chr_ToLowerLatin1(0x8E), 0x8E);
}

TEST(ChrToLowerCp437, LowersTheAccentedCapitals) {
    // Code page 437 has no fixed distance between capital and small letters (0x80 goes to 0x87,
    // 0x8E to 0x84), so each pair is listed.
    expectLowering(chr_ToLowerCp437, {{0x80, 0x87},
                                      {0x8E, 0x84},
                                      {0x8F, 0x86},
                                      {0x90, 0x82},
                                      {0x92, 0x91},
                                      {0x99, 0x94},
                                      {0x9A, 0x81},
                                      {0xA5, 0xA4}});
    // 0xE1 is the sharp s of this code page. It stays as it is, unlike 0xDF in the Latin-1
    // function.
    EXPECT_EQ(chr_ToLowerCp437(0xE1), 0xE1);
}

// ---- util_QSort ---------------------------------------------------------

struct Tagged {
    // The comparator sees nothing but the key; the tag shows where each of several equal elements
    // ended up.
    int key;
    char tag;
};

int compareTagged(const void *pA, const void *pB) {
    const int a = static_cast<const Tagged *>(pA)->key;
    const int b = static_cast<const Tagged *>(pB)->key;
    // Compared rather than subtracted, since a difference of two ints can overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Writes key and tag of each element in order, so {1, 'b'}, {1, 'a'} becomes "1b1a".
std::string tags(const std::vector<Tagged> &v) {
    std::string s;
    for (const Tagged &t : v) s += std::to_string(t.key) + t.tag;
    return s;
}

// The order of equal keys is what the N-best output shows for equal costs;
// these results were traced by hand through the partition steps.
TEST(UtilQSort, LeavesEqualKeysInTheFixedOrder) {
    struct Case {
        std::vector<Tagged> in;
        const char *expected;
    };
    // How 1a 1b 1c becomes 1b 1a 1c: the ends are swapped to 1c 1b 1a, and i and j meet on the
    // middle element. The left part 1c 1b is swapped to 1b 1c, then the right part, now 1c 1a, to
    // 1a 1c. The middle place belongs to both parts, so sorting them in the other order would give
    // another result.
    const Case cases[] = {
        {{{1, 'a'}, {1, 'b'}, {1, 'c'}}, "1b1a1c"},
        {{{2, 'a'}, {1, 'a'}, {2, 'b'}, {1, 'b'}, {2, 'c'}}, "1a1b2c2a2b"},
        {{{1, 'a'}, {1, 'b'}}, "1b1a"},
        {{{7, 'a'}}, "7a"},
    };
    for (const Case &c : cases) {
        std::vector<Tagged> v = c.in;
        util_QSort(v.data(), v.size(), sizeof(Tagged), compareTagged);
        EXPECT_EQ(tags(v), c.expected);
    }
    util_QSort(nullptr, 0, sizeof(Tagged), compareTagged);  // nothing to touch
}

// The sort as defined, in its plainest form: the pivot is the middle
// element's value (the library follows the element as swaps move it, which
// compares the same), the partition runs until i and j cross, and the two
// parts are sorted recursively, 0..j first, then i..count-1. The library
// reorders that work; the order of equal elements must not change.
void definedSort(Tagged *base, ptrdiff_t count) {
    // Ends the recursion; empty parts and single elements are already in order.
    if (count < 2) return;
    // A copy, because the swaps below may move another element into the middle place.
    const Tagged pivot = base[count / 2];
    ptrdiff_t i = 0;
    ptrdiff_t j = count - 1;
    for (bool more = true; more;) {
        while (compareTagged(&base[i], &pivot) < 0) ++i;
        while (compareTagged(&base[j], &pivot) > 0) --j;
        // Noted before i and j move: once they have met or crossed, the loop ends whatever the
        // steps below do.
        more = i < j;
        if (i < j) std::swap(base[i], base[j]);
        // When both scans stop on the same element, it equals the pivot and is already in place;
        // stepping past it leaves it out of both parts.
        if (i <= j) {
            ++i;
            --j;
        }
        more = more && i < j;
    }
    // The left part goes first. If i and j met after a swap, the parts share that element, and the
    // right part must start from what the left one put there.
    definedSort(base, j + 1);
    definedSort(base + i, count - i);
}

TEST(UtilQSort, EqualKeysEndAsTheDefinedPartitionLeavesThem) {
    std::mt19937 rng(77);
    // The step is 1 below 20 and then grows by about a twentieth of n, which covers small sizes
    // densely and large ones sparsely.
    for (size_t n = 0; n < 300; n += 1 + n / 20) {
        // Few different keys force many ties, the case where the order could differ.
        for (int range : {2, 3, 7, 50}) {
            std::vector<Tagged> v(n);
            // Tags run over 90 printable characters from '!' to 'z' and repeat after that.
            for (size_t k = 0; k < n; ++k) v[k] = Tagged{static_cast<int>(rng() % range), static_cast<char>('!' + k % 90)};
            std::vector<Tagged> expected = v;
            definedSort(expected.data(), static_cast<ptrdiff_t>(expected.size()));
            util_QSort(v.data(), v.size(), sizeof(Tagged), compareTagged);
            ASSERT_EQ(tags(v), tags(expected)) << "n=" << n << " range=" << range;
        }
    }
}

struct Wide {
    uint32_t key;
    unsigned char payload[21];  // odd size: swapped byte by byte
};

int compareWide(const void *pA, const void *pB) {
    const uint32_t a = static_cast<const Wide *>(pA)->key;
    const uint32_t b = static_cast<const Wide *>(pB)->key;
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Checks the order first, then puts the elements back in their input order to see that none was
// lost, doubled or torn.
TEST(UtilQSort, SortsAnyInputAndKeepsEveryElement) {
    std::mt19937 rng(1234);
    for (size_t n = 0; n < 120; ++n) {
        // A range of 3 gives mostly equal keys, a range of 1000 mostly different ones.
        for (uint32_t range : {3u, 1000u}) {
            std::vector<Wide> v(n);
            for (size_t k = 0; k < n; ++k) {
                v[k].key = rng() % range;
                // The whole payload holds the element's index. n stays below 120, so the index
                // fits a byte and is unique.
                std::fill(std::begin(v[k].payload), std::end(v[k].payload),
                          static_cast<unsigned char>(k));
            }
            std::vector<Wide> before = v;
            util_QSort(v.data(), n, sizeof(Wide), compareWide);
            ASSERT_TRUE(std::is_sorted(v.begin(), v.end(),
                                       [](const Wide &a, const Wide &b) { return a.key < b.key; }))
                << "n=" << n;
            // Every element is still there, whole.
            auto byPayload = [](const Wide &a, const Wide &b) { return a.payload[0] < b.payload[0]; };
            // Sorting by payload restores the input order, so element k lines up with before[k].
            std::sort(v.begin(), v.end(), byPayload);
            for (size_t k = 0; k < n; ++k) {
                ASSERT_EQ(v[k].key, before[k].key);
                // Comparing each payload byte catches an element that was swapped only in part.
                ASSERT_TRUE(std::equal(std::begin(v[k].payload), std::end(v[k].payload),
                                       std::begin(before[k].payload)));
            }
        }
    }
}

int compareInt(const void *pA, const void *pB) {
    const int a = *static_cast<const int *>(pA);
    const int b = *static_cast<const int *>(pB);
    return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(UtilQSort, LargeOrderedAndEqualInputs) {
    // Large enough to expose quadratic work, about 2 * 10^10 compares, or a recursion one level
    // deep per element.
    const size_t n = 200000;
    std::vector<int> ascending(n), descending(n), equal(n, 5);
    for (size_t k = 0; k < n; ++k) {
        ascending[k] = static_cast<int>(k);
        descending[k] = static_cast<int>(n - k);
    }
    // The middle pivot halves ordered input. With equal keys both scans stop at each element, so i
    // and j meet in the middle and the halves stay even.
    for (std::vector<int> *v : {&ascending, &descending, &equal}) {
        util_QSort(v->data(), v->size(), sizeof(int), compareInt);
        EXPECT_TRUE(std::is_sorted(v->begin(), v->end()));
    }
}

// A comparator that contradicts itself must not take the sort outside the
// array or into an endless loop.
TEST(UtilQSort, InconsistentComparatorStaysInside) {
    struct Noise {
        static int compare(const void *pA, const void *pB) {
            // The answer depends on the addresses, not on the values, so the same two elements may
            // compare differently once they have moved.
            const auto a = reinterpret_cast<uintptr_t>(pA);
            const auto b = reinterpret_cast<uintptr_t>(pB);
            // The remainder 0, 1 or 2 is shifted to -1, 0 or 1, so each possible outcome occurs.
            return static_cast<int>(((a * 2654435761u) ^ (b >> 2)) % 3) - 1;
        }
    };
    for (size_t n = 0; n < 64; ++n) {
        std::vector<int> v(n);
        for (size_t k = 0; k < n; ++k) v[k] = static_cast<int>(k);
        util_QSort(v.data(), n, sizeof(int), Noise::compare);
        // No order can be expected from such a comparator. Sorting the result properly must give 0
        // to n - 1 again, which shows that no element was lost, doubled or brought in from
        // outside.
        std::sort(v.begin(), v.end());
        for (size_t k = 0; k < n; ++k) ASSERT_EQ(v[k], static_cast<int>(k));
    }
}

}  // namespace
}  // namespace nlex
