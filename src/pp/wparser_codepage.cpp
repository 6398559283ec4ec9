// The word parser's code-page encoders over the generated tables and the
// language's transliteration block.
#include "pp/wparser_codepage.h"

#include <cstring>

namespace nlex {

namespace {

// Turns UTF-16 text into double-byte code-page text in its own memory, sorting each unit by range:
// ASCII passes through, ideographs index the caller's block, the table ranges go through a binary
// search, and the rest gives nothing. One record per code page holds the range bounds, and the
// entry count and the encoder both read it, so the size demanded of the block matches the
// indexing. The functions keep no state between calls.
constexpr ResultCode kEncodeInvalidArg = 0x81102007u;
constexpr ResultCode kEncodeNoRoom = 0x81102009u;
constexpr uint16_t kIdeographFirst = 0x4E00;
constexpr uint16_t kNoCode950 = 0x1FFF;

struct Ranges {
    uint16_t tableFirst, tableLast;    // the table's low range
    uint16_t ideographLast;            // from U+4E00
    uint16_t table2First, table2Last;  // the table's high range
};

constexpr Ranges kRanges936{0x00A4, 0x33FF, 0x9FA5, 0xF92C, 0xFFE5};
constexpr Ranges kRanges950{0x00A7, 0x33D5, 0x9FA4, 0xFA0C, 0xFFE5};

const Ranges &rangesOf(WparserCodePage cp) { return cp == WparserCodePage::Cp936 ? kRanges936 : kRanges950; }

uint16_t loadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

uint32_t wparser_XlitEntries(WparserCodePage cp) { return rangesOf(cp).ideographLast - kIdeographFirst + 1u; }

uint16_t wparser_TableCode(WparserCodePage cp, uint16_t unit) {
    // The search needs the pairs in ascending order of unit; a pair out of order could be missed
    // and its character dropped. Zero is the result for a miss, so a pair with code 0 would count
    // as absent.
    const CodePagePair *p = cp == WparserCodePage::Cp936 ? kCp936Pairs : kCp950Pairs;
    uint32_t lo = 0;
    uint32_t hi = cp == WparserCodePage::Cp936 ? kCp936PairCount : kCp950PairCount;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (p[mid].unit == unit) return p[mid].code;
        if (p[mid].unit < unit)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

ResultCode wparser_Encode(WparserCodePage cp, const uint8_t *pXlit, WChar *pText, uint16_t units, uint16_t capacity,
                          uint16_t *pLength) {
    if (pLength == nullptr || (units != 0 && (pText == nullptr || pXlit == nullptr))) return kEncodeInvalidArg;
    *pLength = 0;
    const Ranges &r = rangesOf(cp);
    // Bytes and units share the memory: unit i is read (bytes 2i, 2i+1)
    // before anything is written there, and the output never passes 2i + 2.
    auto *pBytes = reinterpret_cast<uint8_t *>(pText);
    uint32_t out = 0;
    for (uint32_t i = 0; i < units; ++i) {
        WChar unit = 0;
        memcpy(&unit, pBytes + 2ull * i, sizeof(unit));
        uint8_t code[2];
        uint32_t n = 0;
        if (unit == 0xFEFF || unit == 0xFFFE || unit == 0xFFFF) {
            n = 0;
        } else if (unit < 0x80) {
            code[0] = static_cast<uint8_t>(unit);
            n = 1;
        } else if (unit >= kIdeographFirst && unit <= r.ideographLast) {
            // U+4E02 is entry 2, so its code is read from bytes 4 and 5 of the block, low byte
            // first.
            const uint16_t v = loadU16(pXlit + 2u * (unit - kIdeographFirst));
            if (cp == WparserCodePage::Cp936 || v != kNoCode950) {
                code[0] = static_cast<uint8_t>(v >> 8);
                code[1] = static_cast<uint8_t>(v);
                n = 2;
            }
        } else if ((unit >= r.tableFirst && unit <= r.tableLast) || (unit >= r.table2First && unit <= r.table2Last)) {
            const uint16_t v = wparser_TableCode(cp, unit);
            if (v != 0) {
                code[0] = static_cast<uint8_t>(v >> 8);
                code[1] = static_cast<uint8_t>(v);
                n = 2;
            }
        }
        // Checked before the write; a unit that gives no bytes passes even when the output is
        // full. On failure the front of the text is already overwritten and no longer UTF-16.
        if (out + n > capacity) return kEncodeNoRoom;
        for (uint32_t k = 0; k < n; ++k) pBytes[out + k] = code[k];
        out += n;
    }
    *pLength = static_cast<uint16_t>(out);
    return kOk;
}

}  // namespace nlex
