// Strict UTF-8 / UTF-16 converters with source-offset maps, and the sizes
// their NUL-terminated forms need.
#include "runtime/utf.h"

#include <cstring>

namespace nlex {
namespace {

// The length a UTF-8 lead byte announces (1 for bytes that cannot lead).
size_t announcedLength(uint8_t lead) {
    if (lead < 0xC2) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF8) return 4;
    if (lead < 0xFC) return 5;
    return 6;
}

struct Decoded {
    ResultCode rc;  // kOk, kRcUtf8Incomplete or kRcUtfInvalid
    size_t length;  // bytes of the character when rc is kOk
    WChar unit;
};

// Decodes the character at `p`, of which `avail` (at least 1) bytes are
// there. What is there is checked before more input is asked for: a byte
// that can never begin a convertible character, or a bad byte among the
// continuation bytes present, is invalid even at the end of the input.
// Four-byte and longer forms are never convertible (only the Basic
// Multilingual Plane is), so their lead bytes are invalid at once.
Decoded decodeOne(const uint8_t *p, size_t avail) {
    const uint8_t lead = p[0];
    if (lead < 0x80) return {kOk, 1, lead};
    if (lead < 0xC2 || lead >= 0xF0) return {kRcUtfInvalid, 0, 0};
    const size_t length = announcedLength(lead);
    const size_t present = avail < length ? avail : length;
    for (size_t k = 1; k < present; ++k) {
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (k == 1 && lead == 0xE0) low = 0xA0;   // overlong
        if (k == 1 && lead == 0xED) high = 0x9F;  // surrogate
        if (p[k] < low || p[k] > high) return {kRcUtfInvalid, 0, 0};
    }
    if (present < length) return {kRcUtf8Incomplete, 0, 0};
    if (length == 2) return {kOk, 2, static_cast<WChar>(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu))};
    return {kOk, 3,
            static_cast<WChar>(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu))};
}

size_t utf8Size(WChar unit) { return unit < 0x80 ? 1 : (unit < 0x800 ? 2 : 3); }

// The loop both directions share. `step(in, out, &used, &produced)` converts
// the character at source position `in` to output position `out` (where at
// least one place is free) and returns kOk, or the code that stops the
// conversion; after such a stop a 0 is stored at `out`.
template <typename Unit, typename Step>
ResultCode convert(size_t sourceLength, Unit *pDestination, size_t capacity, size_t *pConsumed,
                   size_t *pWritten, Step step) {
    size_t in = 0;
    size_t out = 0;
    ResultCode rc = kOk;
    while (in < sourceLength) {
        if (out == capacity) {
            rc = kRcUtfBufferSmall;
            break;
        }
        size_t used = 0;
        size_t produced = 0;
        rc = step(in, out, &used, &produced);
        if (rc != kOk) {
            pDestination[out] = 0;
            break;
        }
        in += used;
        out += produced;
    }
    if (pConsumed != nullptr) *pConsumed = in;
    if (pWritten != nullptr) *pWritten = out;
    return rc;
}

}  // namespace

ResultCode utf_Utf8ToUtf16(const char *pSource, size_t sourceLength, size_t *pConsumed,
                           WChar *pDestination, size_t capacity, size_t *pWritten,
                           uint32_t *pMap) {
    const auto *src = reinterpret_cast<const uint8_t *>(pSource);
    auto step = [&](size_t in, size_t out, size_t *pUsed, size_t *pProduced) {
        const Decoded d = decodeOne(src + in, sourceLength - in);
        if (d.rc != kOk) return d.rc;
        if (pMap != nullptr) {
            pMap[2 * out] = static_cast<uint32_t>(in);
            pMap[2 * out + 1] = static_cast<uint32_t>(in);
        }
        pDestination[out] = d.unit;
        *pUsed = d.length;
        *pProduced = 1;
        return kOk;
    };
    return convert(sourceLength, pDestination, capacity, pConsumed, pWritten, step);
}

ResultCode utf_Utf16ToUtf8(const WChar *pSource, size_t sourceLength, size_t *pConsumed,
                           char *pDestination, size_t capacity, size_t *pWritten,
                           uint32_t *pMap) {
    auto *dst = reinterpret_cast<uint8_t *>(pDestination);
    auto step = [&](size_t in, size_t out, size_t *pUsed, size_t *pProduced) {
        const WChar unit = pSource[in];
        const size_t size = utf8Size(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) return kRcUtfInvalid;
        if (size > capacity - out) return kRcUtfBufferSmall;
        for (size_t k = 0; pMap != nullptr && k < size; ++k) {
            pMap[out + k] = static_cast<uint32_t>(in * 2);
        }
        if (size == 1) {
            dst[out] = static_cast<uint8_t>(unit);
        } else if (size == 2) {
            dst[out] = static_cast<uint8_t>(0xC0 | (unit >> 6));
            dst[out + 1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        } else {
            dst[out] = static_cast<uint8_t>(0xE0 | (unit >> 12));
            dst[out + 1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
            dst[out + 2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        }
        *pUsed = 1;
        *pProduced = size;
        return kOk;
    };
    return convert(sourceLength, dst, capacity, pConsumed, pWritten, step);
}

size_t utf_Utf8Units(const char *pSource) {
    const auto *p = reinterpret_cast<const uint8_t *>(pSource);
    size_t units = 1;
    while (*p != 0) {
        const size_t length = announcedLength(*p++);
        for (size_t k = 1; k < length && *p != 0; ++k) ++p;
        ++units;
    }
    return units;
}

size_t utf_Utf16Utf8Size(const WChar *pSource) {
    size_t size = 1;
    for (; *pSource != 0; ++pSource) size += utf8Size(*pSource);
    return size;
}

size_t utf_Utf8ToUtf16Str(const char *pSource, WChar *pDestination) {
    size_t written = 0;
    const ResultCode rc = utf_Utf8ToUtf16(pSource, std::strlen(pSource) + 1, nullptr, pDestination,
                                          utf_Utf8Units(pSource), &written, nullptr);
    // A stop before the end has written a terminator after the output.
    return rc == kOk ? written : written + 1;
}

size_t utf_Utf16ToUtf8Str(const WChar *pSource, char *pDestination) {
    size_t written = 0;
    const ResultCode rc = utf_Utf16ToUtf8(pSource, wcs_Len(pSource) + 1, nullptr, pDestination,
                                          utf_Utf16Utf8Size(pSource), &written, nullptr);
    return rc == kOk ? written : written + 1;
}

}  // namespace nlex
