// 16-bit string functions, widening and narrowing, and wcstol/wcstoul on
// 16-bit text, without the C library's wchar_t functions or the locale.
#include "runtime/wstr.h"

namespace nlex {
namespace {

// A byte taken as a signed 8-bit value, low 16 bits kept: 0x80-0xFF become
// U+FF80-U+FFFF.
WChar widen(char c) { return static_cast<WChar>(static_cast<int16_t>(static_cast<int8_t>(c))); }

bool isBlank(WChar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of a digit or letter, or 36 for anything else.
uint32_t digitValue(WChar c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10u;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10u;
    return 36;
}

// A "0x" or "0X" prefix followed by a hex digit.
bool hasHexPrefix(const WChar *p) {
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16;
}

}  // namespace

WChar *wcs_Copy(WChar *pDst, const WChar *pSrc) {
    WChar *out = pDst;
    while ((*out++ = *pSrc++) != 0) {
    }
    return pDst;
}

size_t wcs_Len(const WChar *pText) {
    size_t n = 0;
    while (pText[n] != 0) ++n;
    return n;
}

const WChar *wcs_Chr(const WChar *pText, WChar c) {
    for (;; ++pText) {
        if (*pText == c) return pText;
        if (*pText == 0) return nullptr;
    }
}

WChar *wcs_Chr(WChar *pText, WChar c) {
    return const_cast<WChar *>(wcs_Chr(static_cast<const WChar *>(pText), c));
}

WChar *wcs_NCopy(WChar *pDst, const WChar *pSrc, size_t n) {
    size_t k = 0;
    for (; k < n && pSrc[k] != 0; ++k) pDst[k] = pSrc[k];
    for (; k < n; ++k) pDst[k] = 0;
    return pDst;
}

int wcs_Cmp(const WChar *pA, const WChar *pB) {
    for (;; ++pA, ++pB) {
        if (*pA != *pB) return *pA < *pB ? -1 : 1;
        if (*pA == 0) return 0;
    }
}

WChar *wcs_CopyA(WChar *pDst, const char *pSrc) {
    WChar *out = pDst;
    while ((*out++ = widen(*pSrc++)) != 0) {
    }
    return pDst;
}

WChar *wcs_CatA(WChar *pDst, const char *pSrc) {
    wcs_CopyA(pDst + wcs_Len(pDst), pSrc);
    return pDst;
}

WChar *wcs_NCopyA(WChar *pDst, const char *pSrc, size_t n) {
    size_t k = 0;
    for (; k < n && pSrc[k] != '\0'; ++k) pDst[k] = widen(pSrc[k]);
    for (; k < n; ++k) pDst[k] = 0;
    return pDst;
}

char *str_CopyW(char *pDst, const WChar *pSrc) {
    char *out = pDst;
    for (; *pSrc != 0; ++pSrc) *out++ = *pSrc > 0xFF ? '?' : static_cast<char>(*pSrc);
    *out = '\0';
    return pDst;
}

char *str_NCopyW(char *pDst, const WChar *pSrc, size_t n) {
    size_t k = 0;
    for (; k < n && (pSrc[k] & 0xFF) != 0; ++k) pDst[k] = static_cast<char>(pSrc[k] & 0xFF);
    for (; k < n; ++k) pDst[k] = '\0';
    return pDst;
}

int32_t wcs_ToLongEx(const WChar *pText, const WChar **ppEnd, int radix, uint32_t flags) {
    const bool isUnsigned = (flags & kWcsUnsigned) != 0;
    const WChar *p = pText;
    const WChar *end = pText;
    uint32_t value = 0;
    if (radix == 0 || (radix >= 2 && radix <= 36)) {
        while (isBlank(*p)) ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        if (radix == 0) radix = hasHexPrefix(p) ? 16 : (p[0] == '0' ? 8 : 10);
        if (radix == 16 && hasHexPrefix(p)) p += 2;

        // Saturate at the limit of the result's range; the magnitude of the
        // signed minimum is one more than that of the maximum.
        const uint64_t limit = isUnsigned ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
        const auto base = static_cast<uint64_t>(radix);
        uint64_t magnitude = 0;
        bool overflow = false;
        for (uint32_t d; (d = digitValue(*p)) < base; ++p) {
            magnitude = magnitude * base + d;
            if (magnitude > limit) {
                overflow = true;
                magnitude = limit;
            }
            end = p + 1;
        }
        const auto m = static_cast<uint32_t>(magnitude);
        value = (negative && !overflow) ? 0u - m : m;
    }
    if (ppEnd != nullptr) *ppEnd = end;
    return static_cast<int32_t>(value);
}

uint32_t wcs_ToULong(const WChar *pText, const WChar **ppEnd, int radix) {
    return static_cast<uint32_t>(wcs_ToLongEx(pText, ppEnd, radix, kWcsUnsigned));
}

}  // namespace nlex
