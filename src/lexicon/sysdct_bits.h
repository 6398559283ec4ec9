// Byte loads and bit reads shared by the parts of the system dictionary
// reader (header checks, trie walk, value decoding). Private to the reader.
//
// All reads are over a window with its real size; a read that would leave
// the window fails instead of reading on.
#pragma once

#include <cstdint>

#include "lexicon/sysdct.h"

namespace nlex::sysdct_detail {

inline uint16_t load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline constexpr uint64_t align4(uint64_t v) { return (v + 3u) & ~uint64_t{3}; }

// Reads bits from a window, each byte from its lowest bit up; a field of w
// bits takes its first bit as its least significant one. This is both the
// trie's bit order and that of the packed 16-bit-word tables (field k of a
// little-endian u16 stream is bits k*w.. of the bytes in this order).
struct BitReader {
    const uint8_t *pData;
    uint64_t bitSize;  // 8 * window size
    uint64_t pos;      // bit offset from the window start
    bool ok;

    BitReader(ByteWindow w, uint64_t startBit)
        : pData(w.pData), bitSize(uint64_t{w.size} * 8u), pos(startBit), ok(startBit <= bitSize) {}

    uint32_t bit() {
        if (!ok || pos >= bitSize) {
            ok = false;
            return 0;
        }
        uint32_t b = (pData[pos >> 3] >> (pos & 7u)) & 1u;
        ++pos;
        return b;
    }

    // width 0-32; the field's bytes (at most five) are loaded at once, the
    // lowest first, so wide raw pointers and packed table fields cost a
    // few byte loads rather than a read per bit.
    uint32_t bits(uint32_t width) {
        if (!ok || width > 32 || pos > bitSize || bitSize - pos < width) {
            ok = false;
            return 0;
        }
        if (width == 0) return 0;
        uint64_t first = pos >> 3;
        uint64_t acc = 0;
        for (uint64_t i = ((pos + width - 1) >> 3) + 1; i > first; --i) acc = (acc << 8) | pData[i - 1];
        uint64_t v = (acc >> (pos & 7u)) & ((uint64_t{1} << width) - 1u);
        pos += width;
        return static_cast<uint32_t>(v);
    }
};

// Field k of width w (1-32) of a packed table of `size` bytes, read only from
// whole 16-bit words. False when the field does not lie inside them.
inline bool packedField(const uint8_t *pTable, uint32_t size, uint32_t k, uint32_t width,
                        uint32_t *pValue) {
    ByteWindow words{pTable, size & ~1u};
    uint64_t start = uint64_t{k} * width;
    if (width == 0 || width > 32 || start + width > uint64_t{words.size} * 8u) return false;
    BitReader r(words, start);
    *pValue = r.bits(width);
    return r.ok;
}

}  // namespace nlex::sysdct_detail
