// The grammar fuzz target's body over its seeds and a few hundred seeded
// mutations of each (byte changes, cuts, extreme u32 values), so that every
// build runs what the fuzzer runs.
#include <gtest/gtest.h>

#include <random>

#include "fuzz/depes_grammar_fuzz.h"

namespace {

TEST(DepesGrammarFuzz, SeedsLoadAndMutationsStayInsideTheEntry) {
    const auto seeds = nlex::fuzz::depesFuzzSeeds();
    ASSERT_EQ(seeds.size(), 3u);
    std::mt19937 rng(20261226);
    int loaded = 0;
    for (const auto &seed : seeds) {
        EXPECT_EQ(nlex::fuzz::fuzzDepesGrammar(seed.data(), seed.size()), 1);
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> m = seed;
            const size_t at = 72 + rng() % (m.size() - 72);
            switch (i % 4) {
                case 0: m[at] = static_cast<uint8_t>(rng()); break;
                case 1: m.resize(at); break;
                case 2:
                    if (at + 4 <= m.size()) {
                        const uint32_t v = (rng() & 1) ? 0xFFFFFFFFu : static_cast<uint32_t>(rng() % 70000);
                        for (int b = 0; b < 4; ++b) m[at + b] = static_cast<uint8_t>(v >> (8 * b));
                    }
                    break;
                default:
                    for (int k = 0; k < 8; ++k) m[72 + rng() % (m.size() - 72)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            }
            loaded += nlex::fuzz::fuzzDepesGrammar(m.data(), m.size());
        }
    }
    // Some mutations leave a loadable grammar, most do not.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 900);
}

}  // namespace
