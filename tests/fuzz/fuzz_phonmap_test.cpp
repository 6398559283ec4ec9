// The phoneme-map fuzz target's body over its seeds and a few hundred
// deterministic mutations of them (byte values, bit flips, cuts, large
// numbers at word offsets), so that the normal test run covers what the
// fuzzer starts from.
#include <gtest/gtest.h>

#include "fuzz/fuzz_phonmap_body.h"
#include "fuzz/fuzz_phonmap_seeds.h"

namespace nlex::fuzz {
namespace {

TEST(FuzzPhonMap, SeedsAndTheirMutationsLeaveNothingBehind) {
    const std::vector<std::vector<uint8_t>> seeds = phonmapSeeds();
    ASSERT_GE(seeds.size(), 5u);
    uint32_t state = 1729;
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (const std::vector<uint8_t> &seed : seeds) ASSERT_TRUE(phonmapFuzzOne(seed.data(), seed.size()));
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> input = seeds[next(static_cast<uint32_t>(seeds.size()))];
        const uint32_t edits = 1 + next(4);
        for (uint32_t k = 0; k < edits; ++k) {
            const size_t at = next(static_cast<uint32_t>(input.size()));
            switch (next(5)) {
            case 0: input[at] = static_cast<uint8_t>(next(256)); break;
            case 1: input[at] ^= static_cast<uint8_t>(1u << next(8)); break;
            case 2: input.resize(at + 1); break;
            case 3:
                if (at + 2 <= input.size()) {
                    const uint16_t v = next(2) != 0 ? 0xFFFFu : static_cast<uint16_t>(next(64));
                    input[at] = static_cast<uint8_t>(v);
                    input[at + 1] = static_cast<uint8_t>(v >> 8);
                }
                break;
            default: input[at] = input[next(static_cast<uint32_t>(input.size()))]; break;
            }
        }
        ASSERT_TRUE(phonmapFuzzOne(input.data(), input.size())) << "round " << round;
    }
}

}  // namespace
}  // namespace nlex::fuzz
