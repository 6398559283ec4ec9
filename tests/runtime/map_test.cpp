// Ordered map: unique and multi-maps, iterators with erase, clone, callback
// and allocation failures, checked against the standard ordered containers.
#include "runtime/map.h"

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Every entry in iteration order.
Entries entriesOf(Map *pMap) {
    Entries out;
    MapIterator *it = nullptr;
    // A null start key begins the walk at the smallest entry. The check is EXPECT and not ASSERT
    // because gtest's fatal assertions need a function that returns void.
    EXPECT_EQ(map_IterCreate(pMap, nullptr, 0, &it), kOk);
    const void *pKey = nullptr;
    void *pValue = nullptr;
    // Any code other than kOk ends the loop, so a failing iterator shows up as a list that is too
    // short. Both strings are copied, and the result therefore outlives the iterator and later
    // changes to the map.
    while (map_IterNext(it, &pKey, &pValue) == kOk)
        out.emplace_back(static_cast<const char *>(pKey), static_cast<const char *>(pValue));
    EXPECT_EQ(map_IterDestroy(it), kOk);
    return out;
}

// Holds one open heap per test and at most one fixture-owned map. The map pointer stays null in
// tests that build their own maps, and TearDown uses that to decide what to release.
class MapTest : public HostTest {
protected:
    void SetUp() override { ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk); }
    // The map has to go first because its memory comes from the heap that is closed after it. The
    // base class runs last, once both have been given back.
    void TearDown() override {
        if (map != nullptr) { EXPECT_EQ(map_Destroy(map), kOk); }
        if (heap != nullptr) { EXPECT_EQ(heap_Close(heap), kOk); }
        HostTest::TearDown();
    }

    // Keys and values both go through map_StrDup, so the map holds its own copies and callers may
    // pass temporaries such as the c_str() of a loop variable.
    ResultCode createStringMap(int multi, Map **ppMap) {
        return map_Create(heap, multi, map_StrDup, map_StrFree, map_StrCmp, map_StrDup, map_StrFree, ppMap);
    }
    void makeStringMap(int multi) { ASSERT_EQ(createStringMap(multi, &map), kOk); }

    std::string find(const char *key) {
        void *pValue = nullptr;
        if (map_Find(map, key, &pValue) != kOk) return "<none>";
        return static_cast<const char *>(pValue);
    }

    Heap *heap = nullptr;
    Map *map = nullptr;
};

// ---------------------------------------------------------------- basics

TEST_F(MapTest, UniqueMapRefusesAPresentKeyAndKeepsTheStoredValue) {
    makeStringMap(0);
    EXPECT_EQ(map_Insert(map, "a", "1"), kOk);
    // Taken after the first insert, so it covers the heap, the map and the stored entry. An equal
    // count after the refused insert shows that no copy of the second "a" or "2" was left behind.
    long before = host.outstanding();
    EXPECT_EQ(map_Insert(map, "a", "2"), 0x89002002u);
    EXPECT_EQ(host.outstanding(), before);
    EXPECT_EQ(find("a"), "1");
    EXPECT_EQ(map_Count(map), 1u);
}

TEST_F(MapTest, MultiMapKeepsEqualKeysInInsertionOrder) {
    makeStringMap(1);
    for (const char *v : {"1", "2", "3"}) ASSERT_EQ(map_Insert(map, "a", v), kOk);
    ASSERT_EQ(map_Insert(map, "0", "x"), kOk);
    ASSERT_EQ(map_Insert(map, "b", "y"), kOk);

    MapIterator *it = nullptr;
    // An exact start on a repeated key must land on the oldest of the equal entries, or the
    // collected values would not begin with "1".
    ASSERT_EQ(map_IterCreate(map, "a", 1, &it), kOk);
    std::vector<std::string> values;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    // The limit of three keeps the walk inside the equal keys. The iterator does not stop when the
    // key changes, and a fourth step would return "b".
    for (int i = 0; i < 3 && map_IterNext(it, &pKey, &pValue) == kOk; ++i) {
        EXPECT_STREQ(static_cast<const char *>(pKey), "a");
        values.emplace_back(static_cast<const char *>(pValue));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(map_IterDestroy(it), kOk);

    EXPECT_EQ(find("a"), "1");
    // Remove takes out a single entry, the oldest of the equal keys, so "2" and "3" stay in their
    // order.
    EXPECT_EQ(map_Remove(map, "a"), kOk);
    EXPECT_EQ(entriesOf(map), (Entries{{"0", "x"}, {"a", "2"}, {"a", "3"}, {"b", "y"}}));
}

// A flag of 2 behaves as a unique map: the second "a" is refused with the same code as with flag
// 0, so the flag is not a plain true or false test.
TEST_F(MapTest, OnlyExactlyOneMakesAMultiMap) {
    makeStringMap(2);
    ASSERT_EQ(map_Insert(map, "a", "1"), kOk);
    EXPECT_EQ(map_Insert(map, "a", "2"), 0x89002002u);
}

TEST_F(MapTest, IteratorStartPositions) {
    struct Case {
        std::vector<const char *> keys;
        const char *start;
        int exact;
        ResultCode rc;
        const char *first;  // first key returned, when rc is success
    };
    // With keys "a" and "c", a start of "b" gives "c" as a lower bound but fails when an exact
    // match is asked for. A start beyond the greatest key, or in an empty map, fails as well; it
    // does not yield an iterator that is already at its end.
    const Case cases[] = {
        {{"a", "c"}, "b", 0, kOk, "c"},
        {{"a", "c"}, "b", 1, 0x89002014u, nullptr},
        {{"a"}, "b", 0, 0x89002014u, nullptr},
        {{"a", "c"}, "a", 0, kOk, "a"},
        {{"a", "c"}, "c", 1, kOk, "c"},
        {{"b", "c"}, "a", 0, kOk, "b"},
        {{}, "a", 0, 0x89002014u, nullptr},
        {{}, "a", 1, 0x89002014u, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + (c.exact ? " exact" : " lower bound"));
        // Each case gets a map of its own, destroyed at the end of the round, so the fixture's map
        // stays null and TearDown skips it.
        Map *m = nullptr;
        ASSERT_EQ(createStringMap(0, &m), kOk);
        for (const char *k : c.keys) ASSERT_EQ(map_Insert(m, k, "v"), kOk);
        MapIterator *it = nullptr;
        EXPECT_EQ(map_IterCreate(m, c.start, c.exact, &it), c.rc);
        // Only a successful create gives an iterator, so stepping and destroying are limited to
        // that case.
        if (c.rc == kOk) {
            const void *pKey = nullptr;
            // The value output may be null when only the key is wanted.
            EXPECT_EQ(map_IterNext(it, &pKey, nullptr), kOk);
            EXPECT_STREQ(static_cast<const char *>(pKey), c.first);
            EXPECT_EQ(map_IterDestroy(it), kOk);
        }
        EXPECT_EQ(map_Destroy(m), kOk);
    }
}

TEST_F(MapTest, LowerBoundInAMultiMapStartsAtTheFirstEqualKey) {
    makeStringMap(1);
    // The repeated key goes in first and the smaller key afterwards, so the equal entries are
    // spread over the tree when "a" arrives. A search that stopped at the first "b" it met could
    // start at "2" or "3" and miss "1".
    for (const char *v : {"1", "2", "3"}) ASSERT_EQ(map_Insert(map, "b", v), kOk);
    for (const char *v : {"4", "5"}) ASSERT_EQ(map_Insert(map, "a", v), kOk);
    MapIterator *it = nullptr;
    ASSERT_EQ(map_IterCreate(map, "b", 0, &it), kOk);
    void *pValue = nullptr;
    EXPECT_EQ(map_IterNext(it, nullptr, &pValue), kOk);
    EXPECT_STREQ(static_cast<const char *>(pValue), "1");
    EXPECT_EQ(map_IterDestroy(it), kOk);
}

TEST_F(MapTest, IterationEndIsSticky) {
    makeStringMap(0);
    MapIterator *it = nullptr;
    ASSERT_EQ(map_IterCreate(map, nullptr, 0, &it), kOk);  // empty map: at its end at once
    for (int i = 0; i < 3; ++i) {
        // Both outputs start out non-null in every round, so the null checks below prove that the
        // failing call itself overwrote them.
        const void *pKey = "junk";
        void *pValue = &pKey;
        EXPECT_EQ(map_IterNext(it, &pKey, &pValue), 0x89002017u);
        EXPECT_EQ(pKey, nullptr);
        EXPECT_EQ(pValue, nullptr);
    }
    // At the end there is no current entry, so erase is refused just as it is before the first
    // step.
    EXPECT_EQ(map_IterErase(it), 0x89002000u);
    EXPECT_EQ(map_IterDestroy(it), kOk);
}

TEST_F(MapTest, EraseEveryEntryWhileIterating) {
    makeStringMap(1);
    std::multimap<std::string, std::string> expected;
    for (int i = 0; i < 200; ++i) {
        // 37 and 50 share no factor, so each run of 50 steps visits all 50 keys once in scattered
        // order: k0, k37, k24 and so on. Over 200 steps each key gets four entries; k0 gets the
        // values 0, 50, 100 and 150.
        std::string k = "k" + std::to_string((i * 37) % 50), v = std::to_string(i);
        ASSERT_EQ(map_Insert(map, k.c_str(), v.c_str()), kOk);
        // std::multimap puts a new entry after those with an equal key, which is the order the map
        // has to reproduce.
        expected.emplace(k, v);
    }
    MapIterator *it = nullptr;
    ASSERT_EQ(map_IterCreate(map, nullptr, 0, &it), kOk);
    EXPECT_EQ(map_IterErase(it), 0x89002000u);  // nothing returned yet
    Entries visited;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    while (map_IterNext(it, &pKey, &pValue) == kOk) {
        // The strings are copied before the erase, because erasing releases the map's copies that
        // pKey and pValue point to.
        visited.emplace_back(static_cast<const char *>(pKey), static_cast<const char *>(pValue));
        // The next step must continue with the successor of the entry removed here, although its
        // node is gone. A skipped or repeated entry would show in the comparison with the
        // reference.
        ASSERT_EQ(map_IterErase(it), kOk);
        EXPECT_EQ(map_IterErase(it), 0x89002000u);  // only once per returned entry
    }
    EXPECT_EQ(map_IterDestroy(it), kOk);
    EXPECT_EQ(visited, Entries(expected.begin(), expected.end()));
    EXPECT_EQ(map_Count(map), 0u);
    EXPECT_EQ(entriesOf(map), Entries{});
    // Only the map record itself is left.
    EXPECT_EQ(host.outstanding(), 2);  // heap + map
}

TEST_F(MapTest, ClearLeavesAUsableEmptyMap) {
    makeStringMap(0);
    for (const char *k : {"m", "c", "x", "a"}) ASSERT_EQ(map_Insert(map, k, k), kOk);
    EXPECT_EQ(map_Clear(map), kOk);
    EXPECT_EQ(map_Count(map), 0u);
    // Two blocks, the heap and the map, are what remains, so Clear has returned the nodes as well
    // as the key and value copies.
    EXPECT_EQ(host.outstanding(), 2);
    EXPECT_EQ(find("m"), "<none>");
    // An insert after Clear shows that the map still has its heap and callbacks and needs no new
    // create.
    ASSERT_EQ(map_Insert(map, "m", "again"), kOk);
    EXPECT_EQ(entriesOf(map), (Entries{{"m", "again"}}));
}

TEST_F(MapTest, FindLeavesTheOutputAloneWhenAbsent) {
    makeStringMap(0);
    ASSERT_EQ(map_Insert(map, "a", "1"), kOk);
    // The variable's own address serves as a marker that no stored string can have, so an
    // unchanged value proves that the failed find wrote nothing.
    void *pValue = &pValue;
    EXPECT_EQ(map_Find(map, "b", &pValue), 0x89002014u);
    EXPECT_EQ(pValue, &pValue);
    // For a present key, map_Lookup returns the stored value just as map_Find does.
    EXPECT_EQ(map_Lookup(map, "a", &pValue), kOk);
    EXPECT_STREQ(static_cast<const char *>(pValue), "1");
    EXPECT_EQ(map_Remove(map, "b"), 0x89002014u);
    EXPECT_EQ(map_Count(map), 1u);
}

TEST_F(MapTest, NullArguments) {
    makeStringMap(0);
    // A made-up non-null pointer that is not dereferenced here. The null check after the create
    // calls shows that a failing map_Create clears its output.
    Map *m = reinterpret_cast<Map *>(8);
    void *pValue = nullptr;
    MapIterator *it = nullptr;
    const ResultCode kNull = 0x89002007u;
    EXPECT_EQ(map_Create(heap, 0, nullptr, map_StrFree, map_StrCmp, map_StrDup, map_StrFree, &m), kNull);
    EXPECT_EQ(map_Create(heap, 0, map_StrDup, nullptr, map_StrCmp, map_StrDup, map_StrFree, &m), kNull);
    EXPECT_EQ(map_Create(heap, 0, map_StrDup, map_StrFree, nullptr, map_StrDup, map_StrFree, &m), kNull);
    EXPECT_EQ(map_Create(heap, 0, map_StrDup, map_StrFree, map_StrCmp, nullptr, map_StrFree, &m), kNull);
    EXPECT_EQ(map_Create(heap, 0, map_StrDup, map_StrFree, map_StrCmp, map_StrDup, nullptr, &m), kNull);
    EXPECT_EQ(map_Create(heap, 0, map_StrDup, map_StrFree, map_StrCmp, map_StrDup, map_StrFree, nullptr), kNull);
    // A null heap is reported with the code of a failed allocation, not with the null-argument
    // code that the other parameters give.
    EXPECT_EQ(map_Create(nullptr, 0, map_StrDup, map_StrFree, map_StrCmp, map_StrDup, map_StrFree, &m),
              0x8900200Au);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(map_Clone(nullptr, &m), kNull);
    EXPECT_EQ(map_Clone(map, nullptr), kNull);
    EXPECT_EQ(map_Destroy(nullptr), kNull);
    EXPECT_EQ(map_Insert(nullptr, "a", "1"), kNull);
    EXPECT_EQ(map_Insert(map, nullptr, "1"), kNull);
    EXPECT_EQ(map_Insert(map, "a", nullptr), kNull);
    EXPECT_EQ(map_Find(nullptr, "a", &pValue), kNull);
    EXPECT_EQ(map_Find(map, nullptr, &pValue), kNull);
    EXPECT_EQ(map_Find(map, "a", nullptr), kNull);
    EXPECT_EQ(map_Remove(nullptr, "a"), kNull);
    EXPECT_EQ(map_Remove(map, nullptr), kNull);
    EXPECT_EQ(map_Clear(nullptr), kNull);
    // map_Count returns a plain number and has no way to report an error, so a null map counts as
    // empty.
    EXPECT_EQ(map_Count(nullptr), 0u);
    // Here the map is the offending argument. A null start key is valid and means the beginning,
    // which is why no case expects it to fail.
    EXPECT_EQ(map_IterCreate(nullptr, nullptr, 0, &it), kNull);
    EXPECT_EQ(map_IterCreate(map, nullptr, 0, nullptr), kNull);
    EXPECT_EQ(map_IterNext(nullptr, nullptr, nullptr), kNull);
    EXPECT_EQ(map_IterErase(nullptr), kNull);
    EXPECT_EQ(map_IterDestroy(nullptr), kNull);
    // None of the refused calls may have left an entry behind.
    EXPECT_EQ(map_Count(map), 0u);
}

TEST_F(MapTest, StringCallbacks) {
    // Null sorts before every string, even the empty one, and two nulls are equal, so the order
    // stays total.
    EXPECT_EQ(map_StrCmp(nullptr, ""), -1);
    EXPECT_EQ(map_StrCmp("", nullptr), 1);
    EXPECT_EQ(map_StrCmp(nullptr, nullptr), 0);
    EXPECT_LT(map_StrCmp("A", "a"), 0);  // byte order, case-sensitive
    // 0xE4 is 228 and "z" is 122. With signed chars the first would be -28 and the order would
    // turn round.
    EXPECT_GT(map_StrCmp("\xE4", "z"), 0);  // bytes compare unsigned
    EXPECT_EQ(map_StrCmp("abc", "abc"), 0);

    void *pCopy = &pCopy;
    EXPECT_EQ(map_StrDup(nullptr, heap, &pCopy), 0x89002007u);
    EXPECT_EQ(map_StrDup("x", nullptr, &pCopy), 0x89002007u);
    EXPECT_EQ(map_StrDup("x", heap, nullptr), 0x89002007u);
    // Only the next allocation fails. The copy of the empty string below succeeds without a reset.
    host.failNth(1);
    EXPECT_EQ(map_StrDup("x", heap, &pCopy), 0x8900200Au);
    ASSERT_EQ(map_StrDup("", heap, &pCopy), kOk);  // one byte for the NUL
    EXPECT_STREQ(static_cast<const char *>(pCopy), "");
    map_StrFree(pCopy, heap);
    // Freeing null must be harmless.
    map_StrFree(nullptr, heap);
}

// ---------------------------------------------------------------- reference runs

// Compare calls made by one find bound the path length, so they show whether
// the tree stays balanced through ascending inserts and removals.
int gCompareCalls = 0;
// The two comparisons give -1, 0 or 1. Subtracting b from a would overflow for values far apart,
// such as INT_MIN and 1.
int countingIntCompare(const void *pA, const void *pB) {
    ++gCompareCalls;
    int a = *static_cast<const int *>(pA), b = *static_cast<const int *>(pB);
    return (a > b) - (a < b);
}
// Sorts exactly as map_StrCmp does, so a map built with it can be checked against std::string
// order while its compares are counted.
int countingStrCmp(const void *pA, const void *pB) {
    ++gCompareCalls;
    return map_StrCmp(pA, pB);
}

// A red-black tree of n entries is at most 2 log2(n + 1) deep.
int heightBound(size_t n) { return static_cast<int>(2 * std::log2(static_cast<double>(n) + 1.0)) + 1; }

// Random insert/remove/iterate/erase runs against std::map or std::multimap.
// Keys come from a small range so that duplicates are frequent; each value is
// unique, so the order of equal keys is checked too.
template <typename Reference>
void runAgainstReference(Map *pMap, unsigned seed, int multi) {
    // The fixed seed makes a failing run repeatable. The same generator also drives the choices
    // inside the iteration branch, so adding or moving a draw changes every later step.
    std::mt19937 rng(seed);
    Reference ref;
    auto keyOf = [&](unsigned n) { return "k" + std::to_string(n); };
    int serial = 0;
    for (int step = 0; step < 4000; ++step) {
        // Half of the steps insert, 30 in 100 remove, 10 find and 10 iterate. With only 60
        // possible keys the map fills up and soon meets both duplicates and absent keys.
        unsigned op = rng() % 100;
        std::string key = keyOf(rng() % 60);
        if (op < 50) {
            // The serial number goes up even when a unique map refuses the insert, so no value is
            // used twice.
            std::string value = std::to_string(serial++);
            ResultCode rc = map_Insert(pMap, key.c_str(), value.c_str());
            // Looked up before the reference changes, so it tells whether the key was there when
            // map_Insert ran.
            bool present = ref.find(key) != ref.end();
            if (multi == 0 && present) {
                ASSERT_EQ(rc, 0x89002002u);
            } else {
                ASSERT_EQ(rc, kOk);
                ref.emplace(key, value);  // a multimap appends after equal keys
            }
        } else if (op < 80) {
            auto pos = ref.lower_bound(key);  // the first of the equal keys
            // For an absent key lower_bound gives the next greater one, which must not be taken
            // for a match.
            if (pos != ref.end() && pos->first != key) pos = ref.end();
            ResultCode rc = map_Remove(pMap, key.c_str());
            ASSERT_EQ(rc, pos == ref.end() ? 0x89002014u : kOk);
            // Erasing by position removes one entry. Erasing by key would drop all equal entries
            // from a multimap and no longer match map_Remove.
            if (pos != ref.end()) ref.erase(pos);
        } else if (op < 90) {
            void *pValue = nullptr;
            auto pos = ref.lower_bound(key);
            bool present = pos != ref.end() && pos->first == key;
            gCompareCalls = 0;
            ASSERT_EQ(map_Find(pMap, key.c_str(), &pValue), present ? kOk : 0x89002014u);
            // A find that went on through a run of equal keys outside its path could exceed this
            // bound, as could an unbalanced tree.
            ASSERT_LE(gCompareCalls, heightBound(ref.size()));  // one path from the root
            if (present) { ASSERT_STREQ(static_cast<const char *>(pValue), pos->second.c_str()); }
        } else {
            // Walk from a lower bound or an exact key, erasing about one entry in three.
            int exact = static_cast<int>(rng() % 2);
            auto pos = ref.lower_bound(key);
            // A lower-bound start needs some entry that is not less than the key; an exact start
            // needs the key itself.
            bool startExists = pos != ref.end() && (exact == 0 || pos->first == key);
            MapIterator *it = nullptr;
            ASSERT_EQ(map_IterCreate(pMap, key.c_str(), exact, &it), startExists ? kOk : 0x89002014u);
            // A failed create changes nothing and leaves no iterator, so the step can end here
            // without the count check.
            if (!startExists) continue;
            const void *pKey = nullptr;
            void *pValue = nullptr;
            while (map_IterNext(it, &pKey, &pValue) == kOk) {
                ASSERT_NE(pos, ref.end());
                ASSERT_STREQ(static_cast<const char *>(pKey), pos->first.c_str());
                ASSERT_STREQ(static_cast<const char *>(pValue), pos->second.c_str());
                if (rng() % 3 == 0) {
                    ASSERT_EQ(map_IterErase(it), kOk);
                    // The reference's erase returns the following entry, which is where the
                    // iterator must be after its own erase, so both sides stay in step.
                    pos = ref.erase(pos);
                } else {
                    ++pos;
                }
            }
            // The map's iterator must not stop early either: the reference has to be used up at
            // the same moment.
            ASSERT_EQ(pos, ref.end());
            ASSERT_EQ(map_IterDestroy(it), kOk);
        }
        ASSERT_EQ(map_Count(pMap), ref.size());
    }
    EXPECT_EQ(entriesOf(pMap), Entries(ref.begin(), ref.end()));
}

TEST_F(MapTest, UniqueMapMatchesStdMap) {
    ASSERT_EQ(map_Create(heap, 0, map_StrDup, map_StrFree, countingStrCmp, map_StrDup, map_StrFree, &map), kOk);
    // The reference type and the flag have to agree. std::map would silently drop a duplicate that
    // a multi-map accepts, and the counts would part.
    runAgainstReference<std::map<std::string, std::string>>(map, 20261221u, 0);
}

TEST_F(MapTest, MultiMapMatchesStdMultimap) {
    ASSERT_EQ(map_Create(heap, 1, map_StrDup, map_StrFree, countingStrCmp, map_StrDup, map_StrFree, &map), kOk);
    runAgainstReference<std::multimap<std::string, std::string>>(map, 424242u, 1);
}

// Serves as the copy callback for keys and values alike. The output is written only after the
// allocation succeeded, and the copy belongs to the map, which releases it through intFree.
ResultCode intCopy(const void *pKey, Heap *pHeap, void **ppCopy) {
    auto *p = static_cast<int *>(heap_Malloc(pHeap, sizeof(int)));
    if (p == nullptr) return kMapErrNoMemory;
    *p = *static_cast<const int *>(pKey);
    *ppCopy = p;
    return kOk;
}
// Only swaps the arguments: the callback gets the pointer first, heap_Free the heap.
void intFree(void *pCopy, Heap *pHeap) { heap_Free(pHeap, pCopy); }

TEST_F(MapTest, TreeStaysBalanced) {
    ASSERT_EQ(map_Create(heap, 0, intCopy, intFree, countingIntCompare, intCopy, intFree, &map), kOk);
    const int n = 4095;
    // The address of the loop variable is enough for both key and value because intCopy stores the
    // number. Ascending keys are the worst case for a tree without rebalancing, which would become
    // a list of 4095 nodes.
    for (int i = 0; i < n; ++i) ASSERT_EQ(map_Insert(map, &i, &i), kOk);
    // Remove every other key, from the front, to force delete rebalancing.
    for (int i = 0; i < n; i += 2) ASSERT_EQ(map_Remove(map, &i), kOk);
    // The removal takes 2048 even keys and leaves 2047, so each find below may make at most 23
    // compares.
    const int bound = heightBound(map_Count(map));
    for (int i = 1; i < n; i += 2) {
        gCompareCalls = 0;
        void *pValue = nullptr;
        ASSERT_EQ(map_Find(map, &i, &pValue), kOk);
        ASSERT_EQ(*static_cast<int *>(pValue), i);
        ASSERT_LE(gCompareCalls, bound) << "key " << i;
    }
}

// ---------------------------------------------------------------- clone

TEST_F(MapTest, CloneCopiesEveryEntryInOrder) {
    makeStringMap(1);
    for (const char *v : {"1", "2", "3"}) ASSERT_EQ(map_Insert(map, "b", v), kOk);
    ASSERT_EQ(map_Insert(map, "a", "0"), kOk);
    Map *copy = nullptr;
    ASSERT_EQ(map_Clone(map, &copy), kOk);
    EXPECT_EQ(entriesOf(copy), entriesOf(map));
    ASSERT_EQ(map_Insert(copy, "b", "4"), kOk);  // still a multi-map
    // Removes "1" from the original only; the copy still lists it below.
    EXPECT_EQ(map_Remove(map, "b"), kOk);        // the copies are independent
    EXPECT_EQ(entriesOf(copy), (Entries{{"a", "0"}, {"b", "1"}, {"b", "2"}, {"b", "3"}, {"b", "4"}}));
    EXPECT_EQ(map_Destroy(copy), kOk);
}

// ---------------------------------------------------------------- failure injection

// String callbacks whose copy fails on demand.
struct FailingCopies {
    // Counts the copies that still succeed. At 0 each further copy fails until the counter is
    // reset, so 2 means two good copies and then failures.
    int keyCopiesLeft = -1;  // -1: never fail
    int valueCopiesLeft = -1;
};
FailingCopies gFail;
// Differs from the codes the map itself returns in these tests, so seeing it shows that a
// callback's error is passed on unchanged.
constexpr ResultCode kCallbackFailure = 0x8B702000u;

ResultCode failingKeyCopy(const void *pKey, Heap *pHeap, void **ppCopy) {
    // Fails before anything is allocated or written, so the map must not use or free the output of
    // a failed copy.
    if (gFail.keyCopiesLeft == 0) return kCallbackFailure;
    if (gFail.keyCopiesLeft > 0) --gFail.keyCopiesLeft;
    return map_StrDup(pKey, pHeap, ppCopy);
}
ResultCode failingValueCopy(const void *pValue, Heap *pHeap, void **ppCopy) {
    if (gFail.valueCopiesLeft == 0) return kCallbackFailure;
    if (gFail.valueCopiesLeft > 0) --gFail.valueCopiesLeft;
    return map_StrDup(pValue, pHeap, ppCopy);
}

class MapFailureTest : public MapTest {
protected:
    void SetUp() override {
        MapTest::SetUp();
        // Must come before the inserts below, since the copy callbacks read these counters for
        // each of the seven entries.
        gFail = FailingCopies{};
        ASSERT_EQ(map_Create(heap, 1, failingKeyCopy, map_StrFree, map_StrCmp, failingValueCopy, map_StrFree, &map),
                  kOk);
        // In this order the keys form a full tree of three levels, with "d" at the top. It is a
        // multi-map, so a test can insert "c" again and reach the copy step instead of being
        // refused.
        for (const char *k : {"d", "b", "f", "a", "c", "e", "g"}) ASSERT_EQ(map_Insert(map, k, k), kOk);
    }
    void TearDown() override {
        gFail = FailingCopies{};
        MapTest::TearDown();
    }
};

TEST_F(MapFailureTest, AFailingCopyLeavesTheMapUnchanged) {
    const Entries before = entriesOf(map);
    const long blocks = host.outstanding();
    // The key copy can still succeed here. The block count at the end shows that such a copy is
    // released when the value copy fails, and the second half covers the opposite case.
    gFail.valueCopiesLeft = 0;
    EXPECT_EQ(map_Insert(map, "c", "new"), kCallbackFailure);
    gFail = FailingCopies{};
    gFail.keyCopiesLeft = 0;
    EXPECT_EQ(map_Insert(map, "c", "new"), kCallbackFailure);
    EXPECT_EQ(map_Insert(map, "zz", "new"), kCallbackFailure);
    EXPECT_EQ(entriesOf(map), before);
    EXPECT_EQ(map_Count(map), before.size());
    EXPECT_EQ(host.outstanding(), blocks);
}

TEST_F(MapFailureTest, CloneStopsAtTheFirstFailingCopyAndLeavesThePartialCopy) {
    const Entries before = entriesOf(map);
    // k is the number of copies that succeed first. With k = 0 the partial copy is empty; with k =
    // 2 it holds "a" and "b".
    for (int k = 0; k < static_cast<int>(before.size()); ++k) {
        for (int keySide = 0; keySide < 2; ++keySide) {
            SCOPED_TRACE("failing copy " + std::to_string(k) + (keySide ? " of a key" : " of a value"));
            gFail = FailingCopies{};
            (keySide ? gFail.keyCopiesLeft : gFail.valueCopiesLeft) = k;
            Map *copy = nullptr;
            EXPECT_EQ(map_Clone(map, &copy), kCallbackFailure);
            // A failed clone still hands over the map it had begun, and the caller has to destroy
            // it.
            ASSERT_NE(copy, nullptr);
            gFail = FailingCopies{};
            // The clone copies in key order, so what it managed to store is a prefix of the
            // source. An entry whose key or value failed must not appear.
            EXPECT_EQ(entriesOf(copy), Entries(before.begin(), before.begin() + k));
            EXPECT_EQ(map_Destroy(copy), kOk);
        }
    }
    EXPECT_EQ(entriesOf(map), before);
}

TEST_F(MapTest, EveryAllocationFailureIsCleanAndLeavesNothing) {
    // Create, fill, clone and iterate with each allocation failing in turn.
    auto scenario = [this]() -> ResultCode {
        Map *m = nullptr;
        Map *copy = nullptr;
        MapIterator *it = nullptr;
        ResultCode rc = createStringMap(1, &m);
        for (int i = 0; i < 6 && rc_Ok(rc); ++i) {
            // Six inserts give k0, k1 and k2 two entries each. k1 holds "1" and then "4", which is
            // why the exact start below must return "1".
            std::string k = "k" + std::to_string(i % 3), v = std::to_string(i);
            size_t count = map_Count(m);
            rc = map_Insert(m, k.c_str(), v.c_str());
            if (rc_Failed(rc)) { EXPECT_EQ(map_Count(m), count); }
        }
        if (rc_Ok(rc)) rc = map_Clone(m, &copy);
        if (rc_Ok(rc)) rc = map_IterCreate(copy, "k1", 1, &it);
        if (it != nullptr) {
            void *pValue = nullptr;
            EXPECT_EQ(map_IterNext(it, nullptr, &pValue), kOk);
            EXPECT_STREQ(static_cast<const char *>(pValue), "1");
            map_IterDestroy(it);
        }
        // A clone that failed half-way may have set this pointer too, so it is tested by pointer
        // and not by rc. Otherwise the partial copy would spoil the block count.
        if (copy != nullptr) map_Destroy(copy);
        if (m != nullptr) map_Destroy(m);
        return rc;
    };
    // Taken after SetUp, so the open heap is part of it and each run has to return to exactly this
    // number.
    const long baseline = host.outstanding();
    bool succeeded = false;
    // Run k lets the first k - 1 allocations succeed. The loop ends once k exceeds the number of
    // allocations the scenario makes and nothing fails. The limit of 200 only prevents an endless
    // loop, and the final check reports if it was reached.
    for (long k = 1; k < 200 && !succeeded; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        host.failNth(k);
        ResultCode rc = scenario();
        succeeded = rc == kOk;
        if (!succeeded) { EXPECT_EQ(rc, 0x8900200Au); }
        EXPECT_EQ(host.outstanding(), baseline);
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
}  // namespace nlex
