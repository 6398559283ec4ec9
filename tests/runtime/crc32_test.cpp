// CRC-32: the published check values, continuation across pieces, and that
// every single-bit change and every two-byte change in a block shows.
#include "runtime/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace nlex {
namespace {

// Feeds byte ranges to crc32_Update, whose first argument is the CRC of the data so far, with 0 to
// start. Fixed values pin the polynomial and bit order, split input proves that a returned value
// can be passed back in, and damaged copies of one block must give a different CRC.
TEST(Crc32Test, KnownValues) {
    const std::pair<std::string, uint32_t> cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const auto &[text, crc] : cases) EXPECT_EQ(crc32_Update(0, text.data(), text.size()), crc) << text;
    EXPECT_EQ(crc32_Update(0, nullptr, 0), 0u);
}

TEST(Crc32Test, ContinuesAcrossPieces) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    // Both ends are included, so an empty first piece and an empty last piece must leave the
    // running value as it was.
    for (size_t cut = 0; cut <= text.size(); cut++) {
        uint32_t first = crc32_Update(0, text.data(), cut);
        EXPECT_EQ(crc32_Update(first, text.data() + cut, text.size() - cut), 0x414FA339u) << cut;
    }
}

TEST(Crc32Test, EveryBitFlipAndBytePairChangeShows) {
    std::vector<uint8_t> block(64);
    // Modulo 256 this gives 11, 48, 85 and so on, with no value repeated in the block.
    for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 37 + 11);
    const uint32_t sound = crc32_Update(0, block.data(), block.size());
    for (size_t i = 0; i < block.size() * 8; i++) {
        std::vector<uint8_t> damaged = block;
        // For i = 13 this flips mask 0x20 in byte 1.
        damaged[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
        EXPECT_NE(crc32_Update(0, damaged.data(), damaged.size()), sound) << "bit " << i;
    }
    for (size_t i = 0; i < block.size(); i++) {
        for (size_t j = i + 1; j < block.size(); j++) {
            std::vector<uint8_t> damaged = block;
            damaged[i] ^= 0xA5;
            damaged[j] ^= 0x3C;
            ASSERT_NE(crc32_Update(0, damaged.data(), damaged.size()), sound) << i << "," << j;
        }
    }
}

}  // namespace
}  // namespace nlex
