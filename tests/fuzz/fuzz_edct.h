// The fuzz target of the editable dictionary image, shared by the libFuzzer
// binary and the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nlex::fuzz {

// Opens the bytes as an image in both store modes and, wrapped in an edct
// container, as a dictionary in both modes; uses whatever opens.
int fuzz_edct_Run(const uint8_t *pData, size_t size);
// Images written by the store: every shape of value, text and prefix.
std::vector<std::vector<uint8_t>> fuzz_edct_Seeds();

}  // namespace nlex::fuzz
