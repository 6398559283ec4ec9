// Look-up edge cases of the system dictionary reader: keys refused before
// the index is read, prefix keys, chains left early, the fallback start.
#include "lexicon/sysdct_test_util.h"

namespace nlex::test {
namespace {

struct Expect {
    const char *key;
    const char *value;  // null: not found
};

void expectAll(MemoryEntry &m, const SubDict &d, std::initializer_list<Expect> cases) {
    for (const Expect &c : cases) {
        Found f = lookupCore(m, d, c.key);
        EXPECT_EQ(f.found, c.value != nullptr) << c.key;
        if (c.value != nullptr) {
            EXPECT_EQ(f.value, c.value) << c.key;
        }
    }
}

TEST(SysDctCore, KeysOutsideTheHeaderLimitsReadNoIndex) {
    dictc::Entry e = compileOrFail({{"d", {{"bc", "1"}, {"bcd", "2"}}, {}}});
    MemoryEntry m(e.bytes);
    SubDict d{};
    ASSERT_EQ(openCore(m, "d", &d), kOk);
    ASSERT_EQ(d.maxKeyLength, 3);
    for (const std::string &key : std::vector<std::string>{"", "bcdb", "a", "bce", std::string("b\0", 2)}) {
        m.resetCounts();
        EXPECT_FALSE(lookupCore(m, d, key).found) << key;
        EXPECT_EQ(m.maps(), 0) << key;
    }
    m.resetCounts();
    EXPECT_TRUE(lookupCore(m, d, "bcd").found);
    EXPECT_GT(m.maps(), 0);
    closeCore(m, &d);
}

TEST(SysDctCore, PrefixKeysAndTheirRanks) {
    for (bool chains : {false, true}) {
        dictc::Options o;
        o.chains = chains;
        o.endOfKey = 'n';  // the end of key sorts among the letters of the keys
        dictc::Entry e = compileOrFail({{"d",
                                         {{"do", "v-do"},
                                          {"dog", "v-dog"},
                                          {"dogs", "v-dogs"},
                                          {"dot", "v-dot"},
                                          {"a", "v-a"},
                                          {"dogma", "v-dogma"}},
                                         o}});
        MemoryEntry m(e.bytes);
        SubDict d{};
        ASSERT_EQ(openCore(m, "d", &d), kOk);
        expectAll(m, d,
                  {{"a", "v-a"}, {"do", "v-do"}, {"dog", "v-dog"}, {"dogs", "v-dogs"}, {"dogma", "v-dogma"},
                   {"dot", "v-dot"}, {"d", nullptr}, {"dogm", nullptr}, {"dox", nullptr}, {"dogsa", nullptr}});
        closeCore(m, &d);
    }
}

TEST(SysDctCore, ChainIsCrossedByAllItsSymbols) {
    dictc::Options o;
    o.extraKeyLength = 4;  // let longer keys reach the trie
    dictc::Entry e = compileOrFail({{"d", {{"abcdefgh", "long"}, {"abcdefghij", "longer"}, {"x", "y"}}, o}});
    ASSERT_GE(e.dicts[0].chainNodes, 1u);
    MemoryEntry m(e.bytes);
    SubDict d{};
    ASSERT_EQ(openCore(m, "d", &d), kOk);
    expectAll(m, d,
              {{"abcdefgh", "long"}, {"abcdefghij", "longer"}, {"x", "y"}, {"abcd", nullptr}, {"abcdefgx", nullptr},
               {"abcdefghi", nullptr}, {"abcdefghijk", nullptr}, {"abcxefgh", nullptr}, {"xx", nullptr}});
    closeCore(m, &d);
}

TEST(SysDctCore, FallbackStartAndAnyTableStartAtOrBelowTheThreshold) {
    dictc::Options o;
    o.fallbackStart = true;
    o.threshold = 3;
    dictc::Entry e = compileOrFail({{"d", {{"ab", "1"}, {"b", "2"}, {"ba", "3"}}, o}});
    ASSERT_TRUE(e.dicts[0].fallbackUsed);
    MemoryEntry m(e.bytes);
    SubDict d{};
    ASSERT_EQ(openCore(m, "d", &d), kOk);
    EXPECT_NE(d.fallbackBit, 0u);
    expectAll(m, d, {{"ab", "1"}, {"b", "2"}, {"ba", "3"}, {"a", nullptr}});

    // 'a' is the fallback symbol; a start entry of 0, 1, 2 or 3 means the same.
    const uint32_t at = d.dictOffset + d.tableStart[kTabStarts];
    for (uint8_t start : {0, 1, 2}) {
        m.bytes()[at] = start;
        closeCore(m, &d);
        ASSERT_EQ(openCore(m, "d", &d), kOk);
        expectAll(m, d, {{"ab", "1"}, {"ba", "3"}});
    }
    // A start above the threshold is taken as it stands: here the wrong node.
    m.bytes()[at] = 4;
    closeCore(m, &d);
    ASSERT_EQ(openCore(m, "d", &d), kOk);
    EXPECT_FALSE(lookupCore(m, d, "ab").found);
    closeCore(m, &d);
}

}  // namespace
}  // namespace nlex::test
