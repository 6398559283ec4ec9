// CRC-32 of byte runs: the common reflected CRC with polynomial 0xEDB88320,
// initial value and final complement 0xFFFFFFFF (the check value of the
// ASCII digits "123456789" is 0xCBF43926).
//
// Data files use it to tell a damaged image from a sound one; it guards
// against accidental change, not against a deliberate forgery. The routine
// is table-driven over a constant table and keeps no state, so library code
// and tools may call it from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nlex {

// The CRC of `size` bytes at `pData` continued from `crc`, the CRC of the
// bytes before them (0 to start): crc32_Update(crc32_Update(0, a), b) is the
// CRC of a followed by b. A null `pData` is allowed with size 0.
uint32_t crc32_Update(uint32_t crc, const void *pData, size_t size);

}  // namespace nlex
