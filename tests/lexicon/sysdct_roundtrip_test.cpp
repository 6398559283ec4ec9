// Round trips through the dictionary compiler and the reader's decoding
// core: every key is found with its value and non-keys are misses, for
// every combination of the coding features.
#include <algorithm>
#include <random>

#include "lexicon/sysdct_test_util.h"

namespace nlex::test {
namespace {

using dictc::Options;
using dictc::PointerCoding;

struct Combo {
    unsigned bits;  // one bit per on/off feature
    PointerCoding pointers;
};

// The on/off features, and numeric settings that vary with the combination.
Options optionsFor(const Combo &c) {
    Options o;
    o.chains = c.bits & 1u;
    o.inlinePointers = c.bits & 2u;
    o.pairCodes = c.bits & 4u;
    o.borrowPrefixes = c.bits & 8u;
    o.fallbackStart = c.bits & 16u;
    o.wideCounts = c.bits & 32u;
    o.pointers = c.pointers;
    unsigned v = c.bits + 7u * static_cast<unsigned>(c.pointers);
    o.pointerShift = static_cast<uint8_t>(v % 3);           // 0, 1, 2
    o.alignMask = static_cast<uint8_t>((1u << (v % 4)) - 1);  // 0, 1, 3, 7
    o.threshold = static_cast<uint8_t>(1 + v % 5);
    if (v % 2) {  // a key map that reorders the key bytes, end of key at the top
        o.keyMul = 5;
        o.keyAdd = 17;
        o.endOfKey = 0xFF;
    }
    return o;
}

std::string comboName(const ::testing::TestParamInfo<Combo> &info) {
    const char *p[] = {"coded", "raw", "mixed"};
    return "f" + std::to_string(info.param.bits) + "_" + p[static_cast<int>(info.param.pointers)];
}

std::vector<Combo> allCombos() {
    std::vector<Combo> out;
    for (PointerCoding p : {PointerCoding::Coded, PointerCoding::Raw, PointerCoding::Mixed}) {
        for (unsigned bits = 0; bits < 64; ++bits) out.push_back({bits, p});
    }
    return out;
}

class RoundTrip : public ::testing::TestWithParam<Combo> {};

TEST_P(RoundTrip, EveryKeyFoundAndNonKeysMissed) {
    Options opt = optionsFor(GetParam());
    auto entries = generateEntries(1000 + GetParam().bits, 2500);
    dictc::Entry e = compileOrFail({{"Words", entries, opt}});
    ASSERT_EQ(e.dicts.size(), 1u);
    const dictc::DictLayout &lay = e.dicts[0];
    // The features asked for were really used.
    EXPECT_EQ(lay.chainNodes > 0, opt.chains);
    EXPECT_EQ(lay.inlinePointers > 0, opt.inlinePointers);
    EXPECT_EQ(lay.codedPointers > 0, opt.pointers != PointerCoding::Raw);
    EXPECT_EQ(lay.rawPointers > 0, opt.pointers != PointerCoding::Coded);
    EXPECT_EQ(lay.pairCodes > 0, opt.pairCodes);
    EXPECT_EQ(lay.borrowingValues > 0, opt.borrowPrefixes);
    EXPECT_EQ(lay.countWidth > 16, opt.wideCounts);
    EXPECT_GT(lay.firstSymbols, 1u);

    MemoryEntry m(e.bytes);
    SubDict d{};
    ASSERT_EQ(openCore(m, "words", &d), kOk);
    for (const auto &[k, v] : entries) {
        Found f = lookupCore(m, d, k);
        ASSERT_TRUE(f.found) << "key " << k;
        ASSERT_EQ(f.value, v) << "key " << k;
    }
    std::set<std::string> keys;
    for (const auto &kv : entries) keys.insert(kv.first);
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string k = entries[rng() % entries.size()].first;
        switch (rng() % 3) {
            case 0: k.push_back("abz\x01"[rng() % 4]); break;
            case 1: k[rng() % k.size()] = "mqz\x7F"[rng() % 4]; break;
            default: k.resize(rng() % (k.size() + 1)); break;
        }
        if (keys.count(k)) continue;
        EXPECT_FALSE(lookupCore(m, d, k).found) << "non-key " << k;
    }
    closeCore(m, &d);
}

INSTANTIATE_TEST_SUITE_P(AllCodings, RoundTrip, ::testing::ValuesIn(allCombos()), comboName);

}  // namespace
}  // namespace nlex::test
