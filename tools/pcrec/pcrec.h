// Pattern compiler: turns pattern text into the compiled images that
// language data holds, in either byte order.
//
// It compiles through the library's regular-expression wrapper, so an image
// is exactly what the library itself would compile (the same options, no
// automatic possessification, the CRC trailer that loaders verify), on a
// heap of its own over the C heap. Used by
// tests and by the data compilers that write the little-endian and
// big-endian halves of pattern chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pcrec {

enum class ByteOrder { Little, Big, Host };

struct Compiled {
    bool ok = false;
    std::vector<uint8_t> image;  // the whole image, its header's size long
    std::string error;           // the compiler's message when !ok
    int errorOffset = 0;
};

// `options` are the wrapper's option bits (kPcreCaseless, kPcreUtf8, ...).
Compiled compile(const std::string &pattern, int options = 0, ByteOrder order = ByteOrder::Host);

// The image turned to the other byte order (empty when it is not an image).
std::vector<uint8_t> swapped(const std::vector<uint8_t> &image);

}  // namespace pcrec
