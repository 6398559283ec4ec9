// Little-endian loads for the decision-tree engine. Tree data is mapped in
// place from the package and may lie at any alignment, so every number is
// read byte by byte.
#pragma once

#include <cstdint>

namespace nlex {

inline uint16_t dt_U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t dt_U32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A leaf entry: u8 cost, u16 code (bit 0 last entry, bit 1 substitute mark,
// bits 2-15 the pseudo-phoneme).
inline constexpr uint32_t kDtLeafEntrySize = 3;
inline constexpr uint16_t kDtLeafLast = 0x0001;
inline constexpr uint16_t kDtLeafSubstitute = 0x0002;
inline uint8_t dt_EntryCost(const uint8_t *pEntry) { return pEntry[0]; }
inline uint16_t dt_EntryCode(const uint8_t *pEntry) { return dt_U16(pEntry + 1); }
inline uint16_t dt_EntryPseudo(const uint8_t *pEntry) { return static_cast<uint16_t>(dt_EntryCode(pEntry) >> 2); }

}  // namespace nlex
