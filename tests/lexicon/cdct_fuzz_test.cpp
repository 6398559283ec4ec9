// Runs the compressed user dictionary's fuzz target over its seeds and
// seeded mutations of them. Checks stay on for most mutations of a checked
// seed only where the mutation keeps the check words right, so the rounds
// mostly turn checks off: then damaged bytes reach the dictionary itself.
#define NLEX_FUZZ_NO_ENTRY
#include <gtest/gtest.h>

#include <random>

#include "fuzz/fuzz_cdct.cpp"

namespace nlex {
namespace {

TEST(CdctFuzz, SeedsAndMutationsRunClean) {
    std::vector<std::vector<uint8_t>> seeds = fuzz::fuzz_cdct_Seeds();
    ASSERT_EQ(seeds.size(), 6u);
    std::mt19937 rng(20261226);
    for (const auto &seed : seeds) {
        EXPECT_EQ(fuzz::fuzz_cdct_Run(seed.data(), seed.size()), 0);
        for (int m = 0; m < 200; m++) {
            std::vector<uint8_t> v = seed;
            v[0] = 0;  // checks off: the damage reaches the sections
            size_t body = v.size() - 1;
            switch (rng() % 4) {
                case 0:  // flip bytes
                    for (int i = 0; i < 1 + static_cast<int>(rng() % 3); i++)
                        v[1 + rng() % body] ^= static_cast<uint8_t>(1 + rng() % 255);
                    break;
                case 1:  // flip one bit
                    v[1 + rng() % body] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 2: {  // a word set to an extreme
                    size_t at = 1 + rng() % (body - 4);
                    uint32_t x = (rng() % 2) ? 0xFFFFFFFFu : static_cast<uint32_t>(rng() % 64);
                    for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
                    break;
                }
                default:  // cut
                    v.resize(1 + rng() % body);
                    break;
            }
            fuzz::fuzz_cdct_Run(v.data(), v.size());
        }
    }
}

}  // namespace
}  // namespace nlex
