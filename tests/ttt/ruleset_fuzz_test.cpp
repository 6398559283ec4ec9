// The rule-set fuzz target's body over its seeds and a few hundred seeded
// mutations of them, on the test host (so every run must free what it
// allocates) and under the sanitizers in that build.
#include <random>
#include <vector>

#include "fuzz/fuzz_ruleset_input.h"
#include "fuzz/fuzz_ruleset_seeds.h"
#include "ttt/ruleset_fixture.h"

namespace nlex {
namespace {

using test::RulesetTest;

// Derives damaged inputs from valid rule-set seeds and checks how the fuzz body takes them. mutate
// works on its own copy, so the seed list stays whole, and applies one to four random edits, each
// to the result of the one before. The test runs the untouched seeds first, then 400 mutants
// through the same exec, drawing them from one generator with a fixed start.
std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937 &random) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < steps && !bytes.empty(); ++i) {
        const size_t at = random() % bytes.size();
        switch (random() % 5) {
            case 0: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
            case 1: bytes[at] = static_cast<uint8_t>(random()); break;
            // At least one byte stays, so no edit can empty the vector.
            case 2: bytes.resize(at + 1); break;
            case 3:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), random() % 8,
                             static_cast<uint8_t>(random()));
                break;
            default: {
                const size_t n = random() % (bytes.size() - at) + 1;
                // Copied out first, because a vector must not insert a range of its own elements.
                std::vector<uint8_t> slice(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(random() % bytes.size()), slice.begin(),
                             slice.end());
            }
        }
    }
    return bytes;
}

TEST_F(RulesetTest, FuzzBodyLoadsItsSeedsAndSurvivesTheirMutations) {
    const std::vector<std::vector<uint8_t>> seeds = fuzz::fuzz_RulesetSeeds();
    ASSERT_GE(seeds.size(), 8u);
    for (const auto &seed : seeds) EXPECT_EQ(fuzz::fuzz_RulesetInput(exec, seed.data(), seed.size()), kOk);
    std::mt19937 random(20261226);
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        const std::vector<uint8_t> input = mutate(seeds[random() % seeds.size()], random);
        if (rc_Failed(fuzz::fuzz_RulesetInput(exec, input.data(), input.size()))) ++refused;
    }
    // Both bounds matter: no refusal would mean the edits change too little, 400 that no mutant
    // gets through.
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 400);
}

}  // namespace
}  // namespace nlex
