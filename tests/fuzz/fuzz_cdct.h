// The fuzz target of the compressed user dictionary, shared by the
// libFuzzer binary and the ordinary test suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nlex::fuzz {

// Opens the bytes as a compressed user dictionary (checks on or off by the
// first byte) and, when it opens, lists its keys, looks each up and looks
// up a few keys that are not there.
int fuzz_cdct_Run(const uint8_t *pData, size_t size);
// Dictionaries written by the user-dictionary compiler in several coding
// forms, each behind its check-flag byte.
std::vector<std::vector<uint8_t>> fuzz_cdct_Seeds();

}  // namespace nlex::fuzz
