// Table-driven CRC-32, one byte a step.
#include "runtime/crc32.h"

#include <array>

namespace nlex {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        // Eight shifts, one per bit. For n = 128, seven shifts bring c to 1 and the eighth gives
        // 0xEDB88320.
        for (int bit = 0; bit < 8; bit++) c = (c & 1u) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32_Update(uint32_t crc, const void *pData, size_t size) {
    const auto *p = static_cast<const uint8_t *>(pData);
    // Undoes the previous call's final complement, so runs chain; a crc of 0 starts the register
    // at 0xFFFFFFFF.
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; i++) c = kTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

}  // namespace nlex
