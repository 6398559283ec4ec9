// Runs the editable dictionary image's fuzz target over its seeds and a few
// hundred seeded mutations of them, so that the ordinary suite exercises it.
#define NLEX_FUZZ_NO_ENTRY
#include <gtest/gtest.h>

#include <random>

#include "fuzz/fuzz_edct.cpp"

namespace nlex {
namespace {

TEST(EdctFuzz, SeedsAndMutationsRunClean) {
    std::vector<std::vector<uint8_t>> seeds = fuzz::fuzz_edct_Seeds();
    ASSERT_EQ(seeds.size(), 8u);
    std::mt19937 rng(20261226);
    for (const auto &seed : seeds) {
        EXPECT_EQ(fuzz::fuzz_edct_Run(seed.data(), seed.size()), 0);
        for (int m = 0; m < 50; m++) {
            std::vector<uint8_t> v = seed;
            switch (rng() % 3) {
                case 0:  // flip bytes
                    for (int i = 0; i < 1 + static_cast<int>(rng() % 4); i++)
                        v[rng() % v.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                    break;
                case 1:  // cut
                    v.resize(1 + rng() % v.size());
                    break;
                default: {  // a word set to an extreme
                    size_t at = (rng() % (v.size() / 4)) * 4;
                    uint32_t x = (rng() % 2) ? 0xFFFFFFFFu : static_cast<uint32_t>(rng() % 256);
                    for (int i = 0; i < 4 && at + i < v.size(); i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
                    break;
                }
            }
            fuzz::fuzz_edct_Run(v.data(), v.size());
        }
    }
}

}  // namespace
}  // namespace nlex
