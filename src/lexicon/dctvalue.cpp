// The value of a user-dictionary look-up as UTF-16 text.
#include "lexicon/dctvalue.h"

#include <cstring>

#include "runtime/utf.h"

namespace nlex {

namespace {

// Turns look-up results into a zero-terminated unit string, with the first result's type choosing
// the branch. Phonetic texts are measured in full before the first unit is written, so a buffer
// that is too small stays untouched there; a replacement goes straight through the UTF-8
// converter.
WChar widenByte(char c) { return static_cast<WChar>(static_cast<int16_t>(static_cast<int8_t>(c))); }

uint32_t textLength(const DctResult &r) {
    if (r.text == nullptr) return 0;
    // The search is bounded by the length, so a text without a NUL is not read past its end.
    const void *pNul = memchr(r.text, '\0', r.length);
    return pNul != nullptr ? static_cast<uint32_t>(static_cast<const char *>(pNul) - r.text) : r.length;
}

}  // namespace

DctValueWrite dctvalue_WriteUtf16(const DctResult *pResults, uint32_t count, uint32_t wanted, WChar *pOut,
                                  uint16_t *pLength) {
    const uint32_t capacity = *pLength;
    if (pResults[0].type == kDctResultPhonetic) {
        const uint32_t n = count < wanted ? count : wanted;
        uint64_t units = 0;
        // Texts of 3 and 2 bytes give 3 + 1 + 2 = 6 units and need a capacity of 7.
        for (uint32_t i = 0; i < n; ++i) units += textLength(pResults[i]) + (i > 0 ? 1 : 0);
        if (units + 1 > capacity) return DctValueWrite::BufferSmall;
        uint32_t at = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) pOut[at++] = kDctJoinUnit;
            const uint32_t len = textLength(pResults[i]);
            // Sign extension turns byte 0xE9 into unit 0xFFE9, not 0x00E9.
            for (uint32_t k = 0; k < len; ++k) pOut[at++] = widenByte(pResults[i].text[k]);
        }
        pOut[at] = 0;
        *pLength = static_cast<uint16_t>(at);
        return DctValueWrite::Ok;
    }
    if (pResults[0].type != kDctResultOrtho) return DctValueWrite::OtherType;
    // Must precede the conversion: capacity - 1 would wrap to a huge limit.
    if (capacity == 0) return DctValueWrite::BufferSmall;
    size_t written = 0;
    const ResultCode rc =
        utf_Utf8ToUtf16(pResults[0].text, textLength(pResults[0]), nullptr, pOut, capacity - 1, &written, nullptr);
    if (rc == kRcUtfBufferSmall) return DctValueWrite::BufferSmall;
    if (rc_Failed(rc)) return DctValueWrite::BadText;  // also a value cut inside a character
    pOut[written] = 0;
    *pLength = static_cast<uint16_t>(written);
    return DctValueWrite::Ok;
}

}  // namespace nlex
