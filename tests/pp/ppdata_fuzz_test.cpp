// The "PP" fuzz target's body over seeded mutations, so that the ordinary
// test suite (and its sanitizer run) exercises it: sound files compiled by
// the preprocessing-data compiler, each mutated a few hundred times by byte
// flips, overwritten counts and offsets, cuts and insertions, anywhere in
// the file: damaged pattern code is refused at load by its image checksum.
// The sample's and two more seeds hold end-of-sentence data as well, and
// the last also mixed-script symbols and merge rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "fuzz/fuzz_ppdata_body.h"
#include "pp/ppdata_fixture.h"
#include "pp/utoi_fixture.h"
#include "ppc/ppc.h"

namespace nlex {
namespace {

std::vector<uint8_t> seedFrom(const std::string &source, const ppc::Options &options = {}) {
    ppc::Source src;
    ppc::Chunks chunks;
    std::string error;
    EXPECT_TRUE(ppc::parse(source, &src, &error)) << error;
    EXPECT_TRUE(ppc::compile(src, &chunks, &error, options)) << error;
    return ppc::writeFile(chunks, options);
}

std::string sampleSource() {
    const auto path =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "pp_smp.txt";
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937 &rng) {
    if (b.empty()) return b;
    std::uniform_int_distribution<size_t> at(0, b.size() - 1);
    const size_t i = at(rng);
    const int kind = static_cast<int>(rng() % 5);
    switch (kind) {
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

TEST(PpDataFuzzBody, SoundSeedsLoadAndMutationsNeverEscapeTheData) {
    ppc::Options gaps;
    gaps.gapB = 6;
    gaps.gapD = 10;
    gaps.eosSkip = 5;
    const std::vector<std::vector<uint8_t>> seeds = {
        seedFrom(sampleSource()), seedFrom(std::string("mode mixed\n") + test::kTestEscapes, gaps),
        seedFrom(std::string(test::kTestEscapes) +
                     "eos both 1 (?s)[.!?]\\x00()[ ]\\x00\neos endlist start (?s)[.!?]\\x00$\neosbreak ,\neosscanmode 2\n",
                 gaps),
        seedFrom(std::string("mode mixed\n") + test::kTestEscapes + test::kTestSymbols +
                     "eos list 1 (?s)[.!?]\\x00()[ ]\\x00\n"
                     "merge UTOI_ORTH_LATIN UTOI_ORTH_NATIVE 0 UTOI_ORTH_DIGIT UTOI_ORTH_DIGIT -\n"
                     "merge UTOI_ORTH_DIGIT UTOI_ORTH_LATIN 1 - - UTOI_ORTH_LATIN,UTOI_BLANK\n",
                 [] {
                     ppc::Options o;
                     o.symdSkip = 3;
                     return o;
                 }())};
    const bool withEos[] = {true, false, true, true};
    const bool withSymd[] = {false, false, false, true};
    std::mt19937 rng(20261226);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::vector<uint8_t> &seed = seeds[i];
        bool loaded = false;
        bool eosLoaded = false;
        bool symdLoaded = false;
        EXPECT_EQ(fuzz::fuzzPpdataOne(seed.data(), seed.size(), &loaded, &eosLoaded, &symdLoaded), 0);
        EXPECT_TRUE(loaded);
        EXPECT_EQ(eosLoaded, withEos[i]) << i;
        EXPECT_EQ(symdLoaded, withSymd[i]) << i;
        for (int n = 0; n < 300; ++n) {
            std::vector<uint8_t> m = mutate(seed, rng);
            EXPECT_EQ(fuzz::fuzzPpdataOne(m.data(), m.size()), 0);
        }
    }
}

}  // namespace
}  // namespace nlex
