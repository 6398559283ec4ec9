// Compressed user dictionaries compiled by the user-dictionary compiler:
// every key found with its values across the coding features, misses
// missed, the key list, the interfaces and the text conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "lexicon/cdct_fixture.h"

namespace nlex::test {
namespace {

// A source with shared prefixes, keys that extend others, a shared value,
// alternatives and characters of two and three UTF-8 bytes.
const char *const kSource =
    "enu\n"
    "# key, type, value\n"
    "a\t1\tah\n"
    "ab\t1\tab\n"
    "abc\t1\tabk\n"
    "abcd\t1\tabkd\n"
    "abd\t1\tab\n"
    "ace\t1\teis\n"
    "acid\t1\taesid\n"
    "adze\t1\taedz\n"
    "b\t1\tbi\n"
    "bat\t1\tbaet\n"
    "bat\t1\tbat\n"
    "cat\t1\tkaet\n"
    "caterpillar\t1\tkaetrpilr\n"
    "dog\t1\tdog\n"
    "dogs\t1\tdogz\n"
    "zebra\t1\tzibr\n"
    "\xc3\xa9t\xc3\xa9\t1\tete\n"
    "\xe2\x82\xac\t1\teuro\n"
    "\xe2\x82\xac\xe2\x82\xac\t1\ttwo euros\n"
    "x\t1\tone\n"
    "x\t1\ttwo\n"
    "x\t1\tthree\n";

std::map<std::string, std::vector<std::string>> expectedEntries() {
    std::map<std::string, std::vector<std::string>> m;
    udict::Source source;
    std::string error;
    EXPECT_TRUE(udict::parseSource(kSource, &source, &error)) << error;
    for (const auto &e : source.entries) m[e.key].push_back(e.value);
    return m;
}

struct Features {
    const char *name;
    udict::Options options;
};

udict::Options with(void (*edit)(udict::Options &)) {
    udict::Options o;
    edit(o);
    return o;
}

const Features kFeatures[] = {
    {"defaults", {}},
    {"no chains", with([](udict::Options &o) { o.chains = false; })},
    {"no small links", with([](udict::Options &o) { o.smallLinks = false; })},
    {"absolute only", with([](udict::Options &o) {
         o.smallLinks = false;
         o.escapedLinks = false;
     })},
    {"escaped only", with([](udict::Options &o) {
         o.smallLinks = false;
         o.absoluteLinks = false;
     })},
    {"small and escaped", with([](udict::Options &o) { o.absoluteLinks = false; })},
    {"link shift 3", with([](udict::Options &o) { o.linkShift = 3; })},
    {"link shift 7, no chains", with([](udict::Options &o) {
         o.linkShift = 7;
         o.chains = false;
     })},
    {"u16 group sizes", with([](udict::Options &o) { o.groupSizeBytes = 2; })},
    {"16-bit trees", with([](udict::Options &o) { o.treeWidth = 16; })},
    {"wide addresses", with([](udict::Options &o) { o.addressWidth = 32; })},
    {"terminator high", with([](udict::Options &o) { o.keyTerminatorHigh = true; })},
    {"checks off", with([](udict::Options &o) { o.checks = false; })},
};

class CdctFeatureTest : public CdctTest, public ::testing::WithParamInterface<Features> {};

TEST_P(CdctFeatureTest, EveryKeyFindsItsValuesAndMissesMiss) {
    const Features &f = GetParam();
    udict::Report report;
    std::vector<uint8_t> bytes = compileOrDie(kSource, f.options, &report);
    uint32_t flag = f.options.checks ? 1 : 0;
    ASSERT_EQ(openDict(bytes, &flag), kErrNone);
    auto expected = expectedEntries();
    for (const auto &[key, values] : expected) {
        Results got = lookupOk(key);
        ASSERT_EQ(got.size(), values.size()) << key;
        for (size_t i = 0; i < values.size(); i++) {
            EXPECT_EQ(got[i].first, kDctResultPhonetic);
            EXPECT_EQ(got[i].second, values[i]) << key;
        }
    }
    // Prefixes, extensions and near keys that are not stored, and keys with
    // a character the dictionary does not have.
    for (const char *miss : {"", "abcde", "ac", "ba", "ca", "caterpilla", "caterpillars", "do", "dogss", "zebr",
                             "zebras", "xx", "\xc3\xa9", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "q", "aq", "A",
                             "\xe2\x82\xad"}) {
        Results got;
        EXPECT_EQ(lookup(miss, &got), kErrNone) << miss;
        EXPECT_TRUE(got.empty()) << miss;
    }
    std::vector<std::string> list;
    ASSERT_EQ(keys(&list), kErrNone);
    EXPECT_EQ(list.size(), expected.size());
    std::vector<std::string> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> names;
    for (const auto &kv : expected) names.push_back(kv.first);
    EXPECT_EQ(sorted, names);
}

// The report shows each feature at work (or absent when switched off).
TEST_P(CdctFeatureTest, TheReportShowsTheFeatureUsed) {
    const Features &f = GetParam();
    udict::Report r;
    compileOrDie(kSource, f.options, &r);
    for (const udict::StoreReport *s : {&r.keys, &r.values}) {
        EXPECT_EQ(s->chainNodes > 0, f.options.chains);
        EXPECT_EQ(s->smallLinks > 0, f.options.smallLinks);
        EXPECT_EQ(s->smallStarts, f.options.smallLinks ? 1u : 0u);
        // The value store is too small to show both link kinds at once.
        if (s == &r.keys || !f.options.absoluteLinks) {
            EXPECT_EQ(s->escapedLinks > 0, f.options.escapedLinks);
        }
        if (s == &r.keys || !f.options.escapedLinks) {
            EXPECT_EQ(s->absoluteLinks > 0, f.options.absoluteLinks || !f.options.escapedLinks);
        }
        EXPECT_GT(s->absoluteLinks + s->escapedLinks, 0u);
        EXPECT_EQ(s->groupSizeBytes, f.options.groupSizeBytes);
        EXPECT_EQ(s->linkShift, f.options.linkShift);
        EXPECT_EQ(s->trees16 > 0, f.options.treeWidth == 16);
    }
    EXPECT_EQ(r.addressWidth, f.options.addressWidth == 32 ? 32u : 5u);  // 18 distinct values
    EXPECT_EQ(r.keyCount, 19u);
    EXPECT_EQ(r.entryCount, 22u);
}

INSTANTIATE_TEST_SUITE_P(Features, CdctFeatureTest, ::testing::ValuesIn(kFeatures),
                         [](const ::testing::TestParamInfo<Features> &param) {
                             std::string s = param.param.name;
                             for (char &c : s) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return s;
                         });

}  // namespace
}  // namespace nlex::test
