// Runs the container reader's fuzz target over its seeds and a few hundred
// seeded mutations of them, so that the ordinary suite exercises it.
#define NLEX_FUZZ_NO_ENTRY
#include <gtest/gtest.h>

#include <random>

#include "fuzz/fuzz_dstream.cpp"

namespace nlex {
namespace {

TEST(DstreamFuzz, SeedsAndMutationsRunClean) {
    std::vector<std::vector<uint8_t>> seeds = fuzz::fuzz_dstream_Seeds();
    ASSERT_EQ(seeds.size(), 8u);
    std::mt19937 rng(20261226);
    for (const auto &seed : seeds) {
        EXPECT_EQ(fuzz::fuzz_dstream_Run(seed.data(), seed.size()), 0);
        for (int m = 0; m < 40; m++) {
            std::vector<uint8_t> v = seed;
            switch (rng() % 4) {
                case 0:  // flip bytes
                    for (int i = 0; i < 1 + static_cast<int>(rng() % 4); i++)
                        v[rng() % v.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                    break;
                case 1:  // cut
                    v.resize(rng() % v.size());
                    break;
                case 2: {  // a field of the header or the table set to an extreme
                    size_t at = 1 + (rng() % 30) * 4;
                    uint32_t x = (rng() % 2) ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
                    for (int i = 0; i < 4 && at + i < v.size(); i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
                    break;
                }
                default:  // toggle the check flag and damage one byte
                    v[0] ^= 1;
                    v[1 + rng() % (v.size() - 1)] ^= 0x80;
                    break;
            }
            fuzz::fuzz_dstream_Run(v.data(), v.size());
        }
    }
}

}  // namespace
}  // namespace nlex
