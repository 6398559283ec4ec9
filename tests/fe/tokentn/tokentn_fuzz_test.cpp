// The "TOKN" fuzz target's body over seeded mutations, so that the ordinary
// test suite (and its sanitizer run) exercises it: the fuzz seeds (the
// sample source compiled in both forms and with each option), each mutated
// a few hundred times by byte flips, overwritten counts and offsets, cuts
// and insertions anywhere in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fuzz/fuzz_tokn_body.h"
#include "fuzz/fuzz_tokn_seeds.h"

namespace nlex {
namespace {

std::string sampleSource() {
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                      "data" / "sample" / "tokn_smp.txt";
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937 &rng) {
    if (b.empty()) return b;
    std::uniform_int_distribution<size_t> at(0, b.size() - 1);
    const size_t i = at(rng);
    switch (rng() % 5) {
        case 0: b[i] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1:  // a large count or offset
            for (size_t k = 0; k < 4 && i + k < b.size(); ++k) b[i + k] = static_cast<uint8_t>(rng());
            break;
        case 2: b.resize(i); break;
        case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), static_cast<uint8_t>(rng())); break;
        default:
            for (size_t k = 0; k < 2 && i + k < b.size(); ++k) b[i + k] = 0xFF;
            break;
    }
    return b;
}

TEST(TokentnFuzzBody, SoundSeedsLoadAndMutationsNeverEscapeTheData) {
    std::vector<std::vector<uint8_t>> seeds;
    std::string error;
    ASSERT_TRUE(fuzz::toknSeeds(sampleSource(), &seeds, &error)) << error;
    ASSERT_EQ(seeds.size(), 8u);
    std::mt19937 rng(20261226);
    int loaded = 0;
    for (const std::vector<uint8_t> &seed : seeds) {
        bool ok = false;
        EXPECT_EQ(fuzz::fuzzToknOne(seed.data(), seed.size(), &ok), 0);
        EXPECT_TRUE(ok);
        for (int n = 0; n < 100; ++n) {
            std::vector<uint8_t> m = mutate(seed, rng);
            EXPECT_EQ(fuzz::fuzzToknOne(m.data(), m.size(), &ok), 0);
            loaded += ok ? 1 : 0;
        }
    }
    // Some mutations hit bytes nothing reads; most are refused.
    EXPECT_GT(loaded, 0);
    EXPECT_LT(loaded, 800);
}

}  // namespace
}  // namespace nlex
