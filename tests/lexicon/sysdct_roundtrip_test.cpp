// Round trips through the dictionary compiler and the reader's decoding
// core: every key is found with its value and non-keys are misses, for
// every combination of the coding features, and a pronunciation dictionary
// of real size through the reader over a data package.
#include <algorithm>
#include <random>
#include <unordered_set>

#include "engine/broker_fixture.h"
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

using Entries = std::vector<std::pair<std::string, std::string>>;

// Words of 3 to 11 letters with transcriptions of 2 to 9 phonemes (some with
// a stress digit), the shape of a pronunciation dictionary.
Entries pronunciations(unsigned seed, size_t count, std::unordered_set<std::string> *pKeys) {
    static const char *const kPhonemes[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D",  "DH",
                                            "EH", "ER", "EY", "F",  "G",  "HH", "IH", "IY", "JH", "K",
                                            "L",  "M",  "N",  "NG", "OW", "OY", "P",  "R",  "S",  "SH",
                                            "T",  "TH", "UH", "UW", "V",  "W",  "Y",  "Z",  "ZH"};
    std::mt19937 rng(seed);
    Entries out;
    out.reserve(count);
    while (out.size() < count) {
        std::string word(3 + rng() % 9, ' ');
        for (char &c : word) c = static_cast<char>('a' + rng() % 26);
        if (!pKeys->insert(word).second) continue;
        std::string phones;
        for (size_t i = 0, n = 2 + rng() % 8; i < n; ++i) {
            if (i > 0) phones.push_back(' ');
            phones += kPhonemes[rng() % std::size(kPhonemes)];
            if (rng() % 3 == 0) phones.push_back(static_cast<char>('0' + rng() % 3));
        }
        out.emplace_back(std::move(word), std::move(phones));
    }
    return out;
}

// The pronunciation dictionary of real size, compiled once per test binary
// and shared by the shards below.
struct RealSizeDictionary {
    std::unordered_set<std::string> keys;
    Entries entries;
    dictc::Entry compiled;
};

const RealSizeDictionary &realSizeDictionary() {
    static const RealSizeDictionary dict = [] {
        RealSizeDictionary d;
        d.entries = pronunciations(20260101, 134723, &d.keys);
        d.compiled = compileOrFail({{"cmu", d.entries, {}}});
        return d;
    }();
    return dict;
}

constexpr unsigned kShards = 3;

// Each shard looks up every third key (and every third non-key), so the
// sanitizer run of the whole dictionary is spread over processes.
class RealSize : public BrokerTest, public ::testing::WithParamInterface<unsigned> {};

// A dictionary of 134,723 keys is more than Huffman-coded pointers can
// serve (each is a leaf of its own, and a tree holds at most 32768): the
// compiler writes the pointer field raw, and every key comes back exactly
// through the reader over a data package.
TEST_P(RealSize, PronunciationDictionaryRoundTripsThroughThePackageReader) {
    const unsigned shard = GetParam();
    const RealSizeDictionary &dict = realSizeDictionary();
    const dictc::Entry &e = dict.compiled;
    ASSERT_EQ(e.dicts.size(), 1u);
    EXPECT_EQ(e.dicts[0].codedPointers, 0u);
    EXPECT_GT(e.dicts[0].rawPointers, 32768u);

    context->pLogger->maxLevel = 0;  // no traces of the windows
    ASSERT_EQ(load(PackageWriter().entry("sysdct", e.bytes).bytes(), &context->pPackage), kOk);
    SysDctReader reader{};
    std::vector<uint8_t> buffer(256);
    sysdct_SetPackage(&reader, context->pPackage);
    sysdct_SetValueBuffer(&reader, buffer.data(), static_cast<uint32_t>(buffer.size()));
    uint32_t dirSize = 0;
    ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
    PackageEntry *pEntry = nullptr;
    ASSERT_EQ(brk_DataOpen(context->pPackage, "sysdct", 0, &pEntry), kOk);
    SubDict subDict{};
    ASSERT_EQ(sysdct_DictOpen(&reader, "cmu", dirSize, pEntry, &subDict), kOk);
    auto lookup = [&](const std::string &key) {
        int16_t length = 0;
        if (!sysdct_LookupWord(&reader, key.c_str(), 0, static_cast<int16_t>(key.size() - 1), &length))
            return std::string("<miss>");
        return std::string(reinterpret_cast<const char *>(buffer.data()), static_cast<size_t>(length));
    };
    size_t wrong = 0;
    for (size_t i = shard; i < dict.entries.size(); i += kShards) {
        const auto &[k, v] = dict.entries[i];
        if (lookup(k) == v) continue;
        if (++wrong <= 5) ADD_FAILURE() << "key " << k;
    }
    EXPECT_EQ(wrong, 0u);
    // Words that are no keys: keys cut by their last letter or extended by
    // one.
    std::mt19937 rng(5 + shard);
    size_t misses = 0;
    for (size_t i = 0; i < 20000 / kShards; ++i) {
        std::string k = dict.entries[rng() % dict.entries.size()].first;
        if (i % 2) k.pop_back();
        else k.push_back(static_cast<char>('a' + rng() % 26));
        if (dict.keys.count(k) != 0) continue;
        ++misses;
        if (lookup(k) != "<miss>") ADD_FAILURE() << "non-key " << k;
    }
    EXPECT_GT(misses, 3000u);
    EXPECT_EQ(sysdct_DictRelease(&reader, pEntry), kOk);
    EXPECT_EQ(brk_DataClose(context->pPackage, pEntry), kOk);
    EXPECT_EQ(sysdct_Close(&reader), kOk);
}

INSTANTIATE_TEST_SUITE_P(Shards, RealSize, ::testing::Range(0u, kShards));

// The pointer coding asked for is kept while tree 5 can hold the coded
// pointers; beyond that the dictionary's pointers are all raw. Either way
// the keys round-trip.
TEST(PointerCodingAtSize, FallsBackToRawOnlyWhereTheTreeWouldOverflow) {
    using dictc::PointerCoding;
    struct Case {
        PointerCoding asked;
        size_t keys;
        bool codedKept;
    };
    const Case cases[] = {
        {PointerCoding::Coded, 3000, true},
        {PointerCoding::Mixed, 40000, true},  // about 18,000 coded pointers
        {PointerCoding::Coded, 40000, false},  // about 36,000 would be coded
        {PointerCoding::Raw, 3000, false},
    };
    for (const Case &c : cases) {
        std::unordered_set<std::string> keys;
        const Entries entries = pronunciations(77, c.keys, &keys);
        dictc::Options opt;
        opt.pointers = c.asked;
        dictc::Entry e = compileOrFail({{"d", entries, opt}});
        ASSERT_EQ(e.dicts.size(), 1u) << c.keys;
        const dictc::DictLayout &lay = e.dicts[0];
        EXPECT_EQ(lay.codedPointers > 0, c.codedKept) << c.keys;
        EXPECT_LE(lay.codedPointers, 32766u);
        EXPECT_EQ(lay.rawPointers > 0, c.asked != PointerCoding::Coded || !c.codedKept) << c.keys;
        MemoryEntry m(e.bytes);
        SubDict d{};
        ASSERT_EQ(openCore(m, "d", &d), kOk);
        for (size_t i = 0; i < entries.size(); i += 7) {
            Found f = lookupCore(m, d, entries[i].first);
            ASSERT_TRUE(f.found) << entries[i].first;
            ASSERT_EQ(f.value, entries[i].second);
        }
        closeCore(m, &d);
    }
}

}  // namespace
}  // namespace nlex::test
