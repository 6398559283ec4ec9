// The look-up memo of a sub-dictionary: a repeated key is answered without
// a walk of the trie, with the same value or miss as the walk, whatever
// other keys took its slot in between; keys longer than the memo holds are
// always walked.
#include <memory>
#include <random>
#include <set>

#include "lexicon/sysdct_test_util.h"

namespace nlex::test {
namespace {

Found lookupMemo(MemoryEntry &m, const SubDict &d, const std::string &key) {
    return lookupCore(m, d, key, sysdct_LookupMemo);
}

class SysDctMemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        entries = generateEntries(77, 3000);  // three keys a slot: every slot is taken over
        for (const std::string &k : {std::string(kSysDctMemoKey, 'a'), std::string(kSysDctMemoKey + 1, 'a'),
                                     std::string(kSysDctMemoKey + 9, 'b')})
            entries.push_back({k, "long " + std::to_string(k.size())});
        for (const auto &kv : entries) keys.insert(kv.first);
        dictc::Entry e = compileOrFail({{"Words", entries, dictc::Options{}}});
        m = std::make_unique<MemoryEntry>(e.bytes);
        ASSERT_EQ(openCore(*m, "words", &d), kOk);
        memo = std::make_unique<SysDctMemo>();
        d.pMemo = memo.get();
    }
    void TearDown() override { closeCore(*m, &d); }

    std::vector<std::pair<std::string, std::string>> entries;
    std::set<std::string> keys;
    std::unique_ptr<MemoryEntry> m;
    std::unique_ptr<SysDctMemo> memo;
    SubDict d{};
};

TEST_F(SysDctMemoTest, AnswersAsTheWalkDoesInAnyOrder) {
    // Keys, their cut and extended forms (mostly misses) and the long keys,
    // in three shuffled rounds.
    std::vector<std::string> probes;
    for (const auto &kv : entries) {
        probes.push_back(kv.first);
        probes.push_back(kv.first + "z");
        probes.push_back(kv.first.substr(0, kv.first.size() / 2));
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 3; ++round) {
        std::shuffle(probes.begin(), probes.end(), rng);
        for (const std::string &k : probes) {
            Found walked = lookupCore(*m, d, k);
            Found memoed = lookupMemo(*m, d, k);
            ASSERT_EQ(memoed.found, walked.found) << k << " round " << round;
            ASSERT_EQ(memoed.value, walked.value) << k << " round " << round;
            ASSERT_EQ(walked.found, keys.count(k) == 1) << k;
        }
    }
}

TEST_F(SysDctMemoTest, ARepeatedKeyIsNotWalkedAgain) {
    struct Case {
        std::string key;
        bool found;
        bool remembered;
    };
    const Case cases[] = {
        {entries[0].first, true, true},
        {entries[0].first + "\x01", false, true},            // a miss is remembered too
        {std::string(kSysDctMemoKey, 'a'), true, true},      // the longest key the memo holds
        {std::string(kSysDctMemoKey + 1, 'a'), true, false},  // one byte more: walked each time
        {std::string(kSysDctMemoKey + 9, 'b'), true, false},
    };
    for (const Case &c : cases) {
        Found first = lookupMemo(*m, d, c.key);
        EXPECT_EQ(first.found, c.found) << c.key;
        m->resetCounts();
        Found again = lookupMemo(*m, d, c.key);
        EXPECT_EQ(again.found, first.found) << c.key;
        EXPECT_EQ(again.value, first.value) << c.key;
        // A walk maps the index section, which lies before the values; a
        // remembered key maps only its value, or nothing for a miss.
        const bool walked = m->maps() > (c.found ? 1 : 0);
        EXPECT_EQ(walked, !c.remembered) << c.key;
    }
    // Without a memo every look-up walks.
    d.pMemo = nullptr;
    m->resetCounts();
    EXPECT_TRUE(lookupMemo(*m, d, entries[0].first).found);
    EXPECT_GT(m->maps(), 1);
}

}  // namespace
}  // namespace nlex::test
