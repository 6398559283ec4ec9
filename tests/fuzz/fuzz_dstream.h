// The fuzz target of the sectioned stream container reader, shared by the
// libFuzzer binary and the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nlex::fuzz {

// Opens the bytes as a container (checks on or off by the first byte),
// walks every section and nested container and reads all data.
int fuzz_dstream_Run(const uint8_t *pData, size_t size);
// Seed containers written by the container writer: every section shape.
std::vector<std::vector<uint8_t>> fuzz_dstream_Seeds();

}  // namespace nlex::fuzz
