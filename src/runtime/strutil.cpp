// Case-insensitive compares, number conversions, code-page lower-casing and
// the fixed quicksort.
#include "runtime/strutil.h"

namespace nlex {
namespace {

// A byte taken as a signed 8-bit value, with 'A'-'Z' folded to lower case.
int foldSigned(char c) {
    const int v = static_cast<int8_t>(c);
    return (v >= 'A' && v <= 'Z') ? v + ('a' - 'A') : v;
}

// Writes `magnitude` in `radix` at `pOut`, NUL-terminated.
void writeDigits(uint32_t magnitude, char *pOut, int radix) {
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char reversed[32];
    size_t n = 0;
    do {
        reversed[n++] = kDigits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    while (n > 0) *pOut++ = reversed[--n];
    *pOut = '\0';
}

bool radixValid(int radix) { return radix >= 2 && radix <= 36; }

// Shared by str_AToInt and str_AToUInt: skips blanks and tabs, takes a sign
// (a '-' only when `allowMinus`) unless it is the last character, and
// accumulates decimal digits modulo 2^32.
uint32_t parseDecimal(const char *pText, bool allowMinus, bool *pNegative) {
    *pNegative = false;
    if (pText == nullptr) return 0;
    while (*pText == ' ' || *pText == '\t') ++pText;
    const bool isSign = *pText == '+' || (allowMinus && *pText == '-');
    if (isSign && pText[1] != '\0') {
        *pNegative = *pText == '-';
        ++pText;
    }
    uint32_t value = 0;
    while (*pText >= '0' && *pText <= '9') {
        value = value * 10u + static_cast<uint32_t>(*pText - '0');
        ++pText;
    }
    return value;
}

void swapBytes(unsigned char *pA, unsigned char *pB, size_t size) {
    for (size_t k = 0; k < size; ++k) {
        const unsigned char t = pA[k];
        pA[k] = pB[k];
        pB[k] = t;
    }
}

}  // namespace

int str_CaseCmp(const char *pA, const char *pB) {
    for (;; ++pA, ++pB) {
        const int a = foldSigned(*pA);
        const int b = foldSigned(*pB);
        if (a != b || a == 0) return a - b;
    }
}

int str_NCaseCmp(const char *pA, const char *pB, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const int a = foldSigned(pA[k]);
        const int b = foldSigned(pB[k]);
        if (a != b || a == 0) return a - b;
    }
    return 0;
}

char *str_IntToA(int32_t value, char *pBuffer, int radix) {
    if (value < 0 && radix == 10) {
        pBuffer[0] = '-';
        writeDigits(0u - static_cast<uint32_t>(value), pBuffer + 1, radix);
        return pBuffer;
    }
    return str_UIntToA(static_cast<uint32_t>(value), pBuffer, radix);
}

char *str_UIntToA(uint32_t value, char *pBuffer, int radix) {
    if (!radixValid(radix)) {
        pBuffer[0] = '\0';
        return pBuffer;
    }
    writeDigits(value, pBuffer, radix);
    return pBuffer;
}

int32_t str_AToInt(const char *pText) {
    bool negative = false;
    const uint32_t magnitude = parseDecimal(pText, true, &negative);
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

uint32_t str_AToUInt(const char *pText) {
    bool negative = false;
    return parseDecimal(pText, false, &negative);
}

uint8_t chr_ToLowerCp437(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 0x20);
    switch (c) {
        case 0x80: return 0x87;
        case 0x8E: return 0x84;
        case 0x8F: return 0x86;
        case 0x90: return 0x82;
        case 0x92: return 0x91;
        case 0x99: return 0x94;
        case 0x9A: return 0x81;
        case 0xA5: return 0xA4;
        default: return c;
    }
}

uint8_t chr_ToLowerLatin1(uint8_t c) {
    const bool shifted = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) ||
                         (c >= 0xD8 && c <= 0xDE);
    if (shifted) return static_cast<uint8_t>(c + 0x20);
    switch (c) {
        case 0x8A: return 0x9A;
        case 0x8C: return 0x9C;
        case 0x9F:
        case 0xDF: return 0xFF;
        default: return c;
    }
}

// Middle pivot, Hoare partition; the pivot element is followed when a swap
// moves it. After the partition the left part is elements 0..j and the right
// part elements i..count-1. They share element i when a swap left i == j;
// then the left part must be sorted first, since that order decides where
// equal elements end up. Disjoint parts are independent, so the smaller one
// is sorted first (recursively) and the loop goes on with the larger: the
// same result with less recursion. The bounds on i and j never bind for a
// consistent comparator; they keep an inconsistent one inside the array.
void util_QSort(void *pBase, size_t count, size_t size, QSortCompare compare) {
    auto *base = static_cast<unsigned char *>(pBase);
    auto at = [&](ptrdiff_t k) { return base + static_cast<size_t>(k) * size; };
    while (count > 1) {
        const auto last = static_cast<ptrdiff_t>(count - 1);
        ptrdiff_t p = static_cast<ptrdiff_t>(count / 2);
        const unsigned char *pivot = at(p);
        ptrdiff_t i = 0;
        ptrdiff_t j = last;
        do {
            while (i < last && compare(at(i), pivot) < 0) ++i;
            while (j > 0 && compare(at(j), pivot) > 0) --j;
            if (i < j) {
                swapBytes(at(i), at(j), size);
                if (p == i) {
                    p = j;
                    pivot = at(j);
                } else if (p == j) {
                    p = i;
                    pivot = at(i);
                }
                ++i;
                --j;
            } else {
                if (i == j) {
                    ++i;
                    --j;
                }
                break;
            }
        } while (i < j);
        // Left part: elements 0..j; right part: elements i..count-1.
        const auto leftCount = static_cast<size_t>(j + 1);
        const auto rightCount = static_cast<size_t>(last + 1 - i);
        unsigned char *right = at(i);
        if (i == j || leftCount <= rightCount) {
            if (leftCount > 1) util_QSort(base, leftCount, size, compare);
            base = right;
            count = rightCount;
        } else {
            if (rightCount > 1) util_QSort(right, rightCount, size, compare);
            count = leftCount;
        }
    }
}

}  // namespace nlex
