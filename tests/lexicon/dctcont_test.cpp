// Containers of the editable dictionary store: the growable array, the AVL
// tree in its node pool (against a reference map under random churn, with
// every balance checked) and the string multimap's value chains.
#include "lexicon/dctcont.h"

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/allocator_fixture.h"

namespace nlex {
namespace {

using test::AllocatorTest;

class DctContTest : public AllocatorTest {
protected:
};

// ---------------------------------------------------------------------------
// GrowArray.
TEST_F(DctContTest, GrowArrayPushAppendRemove) {
    GrowArray a;
    garr_Init(&a, &alloc, 2, 3);
    for (uint16_t i = 0; i < 7; i++) EXPECT_EQ(garr_Push(&a, &i), i);
    EXPECT_EQ(a.capacity, 9u);  // grew by 3 at a time
    // Aligned to 4: the count 7 is padded to 8 with a zero element.
    const uint16_t more[5] = {100, 101, 102, 103, 104};
    EXPECT_EQ(garr_AppendAligned(&a, more, 5, 4), 8);
    EXPECT_EQ(a.count, 13u);
    EXPECT_EQ(a.capacity, 13u);  // 9 + 3 was short: exactly what is needed
    EXPECT_EQ(*static_cast<uint16_t *>(garr_At(&a, 7)), 0);
    EXPECT_EQ(*static_cast<uint16_t *>(garr_At(&a, 12)), 104);
    EXPECT_EQ(garr_RemoveAt(&a, 13), kErrInvalidArg);  // index equal to the count
    EXPECT_EQ(garr_RemoveAt(&a, 0), kErrNone);
    EXPECT_EQ(a.count, 12u);
    EXPECT_EQ(*static_cast<uint16_t *>(garr_At(&a, 0)), 1);
    EXPECT_EQ(*static_cast<uint16_t *>(garr_At(&a, 11)), 104);
    uint16_t x = 9;
    EXPECT_EQ(garr_Push(&a, &x), 12);  // fills the capacity
    host.failNth(1);
    EXPECT_EQ(garr_AppendAligned(&a, more, 5, 1), -1);
    EXPECT_EQ(a.count, 13u);  // unchanged
    EXPECT_EQ(*static_cast<uint16_t *>(garr_At(&a, 12)), 9);
    host.failNth(0);
    garr_Free(&a);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.pData, nullptr);
}

// ---------------------------------------------------------------------------
// AvlTree over u32 keys (the values are the keys).
int compareU32(void *, uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
int compareKeyU32(void *, const void *pKey, uint32_t b) {
    uint32_t a = *static_cast<const uint32_t *>(pKey);
    return a < b ? -1 : a > b ? 1 : 0;
}
const AvlCompare kU32 = {compareU32, compareKeyU32, nullptr};

// The height of a subtree, checking every balance and the order on the way;
// counts the nodes into *pCount.
int checkedHeight(const AvlTree *t, uint32_t i, uint64_t lo, uint64_t hi, size_t *pCount) {
    if (i == 0) return 0;
    const AvlNode *n = avl_NodeAt(t, i);
    EXPECT_NE(n, nullptr);
    EXPECT_TRUE(n->last >= lo && n->last <= hi) << "order at node " << i;
    ++*pCount;
    int l = checkedHeight(t, n->left, lo, uint64_t{n->last} - 1, pCount);
    int r = checkedHeight(t, n->right, uint64_t{n->last} + 1, hi, pCount);
    EXPECT_EQ(n->balance, l - r) << "balance at node " << i;
    EXPECT_LE(std::abs(l - r), 1);
    EXPECT_EQ(avl_Height(t, i), static_cast<uint32_t>(1 + std::max(l, r)));
    return 1 + std::max(l, r);
}

size_t freeCount(const AvlTree *t) {
    size_t n = 0;
    for (uint32_t i = t[0].header.freeHead; i != 0; i = t[i].node.left) n++;
    return n;
}

TEST_F(DctContTest, AvlAscendingInsertsAreBalanced) {
    AvlTree *t = avl_Create(&alloc, 0, 16);
    ASSERT_NE(t, nullptr);
    for (uint32_t k = 1; k <= 7; k++) EXPECT_EQ(avl_Insert(&t, &kU32, k), 0u);
    size_t count = 0;
    EXPECT_EQ(checkedHeight(t, t[0].header.root, 0, UINT32_MAX, &count), 3);
    EXPECT_EQ(count, 7u);
    for (uint32_t i = 1; i <= 7; i++) EXPECT_EQ(t[i].node.balance, 0) << i;
    avl_Destroy(t);
}

TEST_F(DctContTest, AvlAgainstAReferenceUnderChurn) {
    std::mt19937 rng(1234);
    AvlTree *t = avl_Create(&alloc, 8, 8);
    ASSERT_NE(t, nullptr);
    std::set<uint32_t> ref;
    for (int step = 0; step < 20000; step++) {
        uint32_t k = rng() % 600 + 1;
        if (rng() % 3 != 0) {
            uint32_t got = avl_Insert(&t, &kU32, k);
            ASSERT_NE(got, kAvlInsertFailed);
            EXPECT_EQ(got, ref.count(k) ? k : 0u) << step;  // an existing key gives its last value
            ref.insert(k);
        } else {
            uint32_t removed = 99;
            ASSERT_EQ(avl_Remove(t, &kU32, &k, &removed), kErrNone);
            EXPECT_EQ(removed != 0, ref.erase(k) == 1) << step;
        }
        uint32_t probe = rng() % 600 + 1;
        EXPECT_EQ(avl_Find(t, &kU32, &probe), ref.count(probe) ? probe : 0u);
        if (step % 500 == 0 || step > 19900) {
            size_t count = 0;
            checkedHeight(t, t[0].header.root, 0, UINT32_MAX, &count);
            ASSERT_EQ(count, ref.size()) << step;
            // Removed nodes are reused: the pool holds the live nodes and the free list.
            EXPECT_EQ(count + freeCount(t), t[0].header.capacity);
            ASSERT_FALSE(HasFailure()) << step;
        }
    }
    EXPECT_LE(t[0].header.capacity, 608u);  // never more than the most keys at once, rounded to the growth
    // In-order iteration gives the reference order.
    AvlIter it;
    avl_IterInit(&it, t);
    std::vector<uint32_t> seen;
    ASSERT_EQ(avl_IterBegin(&it), kErrNone);
    while (it.current != 0) {
        seen.push_back(avl_NodeAt(t, it.current)->last);
        ASSERT_EQ(avl_IterNext(&it), kErrNone);
    }
    avl_IterFree(&it);
    EXPECT_EQ(seen, std::vector<uint32_t>(ref.begin(), ref.end()));
    // Removing everything empties the tree and frees every node.
    for (uint32_t k : std::vector<uint32_t>(ref.begin(), ref.end())) {
        uint32_t removed = 0;
        ASSERT_EQ(avl_Remove(t, &kU32, &k, &removed), kErrNone);
        EXPECT_NE(removed, 0u);
    }
    EXPECT_EQ(t[0].header.root, 0u);
    EXPECT_EQ(freeCount(t), t[0].header.capacity);
    avl_Destroy(t);
}

TEST_F(DctContTest, AvlPoolGrowthAndFailures) {
    AvlTree *t = avl_Create(&alloc, 0, 10000);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[0].header.capacity, 10000u);
    for (uint32_t k = 1; k <= 10001; k++) ASSERT_EQ(avl_Insert(&t, &kU32, k), 0u);
    EXPECT_EQ(t[0].header.capacity, 20000u);  // grew once
    avl_Destroy(t);

    EXPECT_EQ(avl_Create(&alloc, 0, 0), nullptr);
    host.failNth(2);  // the pool's growth
    EXPECT_EQ(avl_Create(&alloc, 4, 4), nullptr);
    host.failNth(0);
    // A full fixed pool refuses a new key but keeps taking existing ones.
    t = avl_Create(&alloc, 2, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(avl_Insert(&t, &kU32, 1), 0u);
    EXPECT_EQ(avl_Insert(&t, &kU32, 2), 0u);
    EXPECT_EQ(avl_Insert(&t, &kU32, 3), kAvlInsertFailed);
    EXPECT_EQ(avl_Insert(&t, &kU32, 2), 2u);
    // Freeing a subtree returns its nodes.
    avl_FreeSubtree(t, t[0].header.root);
    t[0].header.root = 0;
    EXPECT_EQ(freeCount(t), 2u);
    avl_Destroy(t);
    // A growth that fails leaves the tree as it was.
    t = avl_Create(&alloc, 1, 1);
    EXPECT_EQ(avl_Insert(&t, &kU32, 5), 0u);
    host.failNth(1);
    EXPECT_EQ(avl_Insert(&t, &kU32, 6), kAvlInsertFailed);
    uint32_t five = 5;
    EXPECT_EQ(avl_Find(t, &kU32, &five), 5u);
    EXPECT_EQ(t[0].header.capacity, 1u);
    host.failNth(0);
    avl_Destroy(t);
}

// The first value of a node stays, the last follows the insertions; an
// unset first value takes the next one.
TEST_F(DctContTest, AvlFirstAndLastValues) {
    // Values 10*key + n compare by key.
    auto byKey = [](void *, uint32_t a, uint32_t b) { return static_cast<int>(a / 10) - static_cast<int>(b / 10); };
    auto keyByKey = [](void *, const void *k, uint32_t b) {
        return static_cast<int>(*static_cast<const uint32_t *>(k)) - static_cast<int>(b / 10);
    };
    AvlCompare cmp{byKey, keyByKey, nullptr};
    AvlTree *t = avl_Create(&alloc, 4, 4);
    EXPECT_EQ(avl_Insert(&t, &cmp, 31), 0u);
    EXPECT_EQ(avl_Insert(&t, &cmp, 32), 31u);
    EXPECT_EQ(avl_Insert(&t, &cmp, 33), 32u);
    uint32_t three = 3;
    EXPECT_EQ(avl_Find(t, &cmp, &three), 31u);
    t[t[0].header.root].node.first = kAvlUnset;
    EXPECT_EQ(avl_Insert(&t, &cmp, 34), 33u);
    EXPECT_EQ(avl_Find(t, &cmp, &three), 34u);
    avl_Destroy(t);
}

// ---------------------------------------------------------------------------
// StrMultiMap.
std::string viewValue(const SmmView &v) { return std::string(reinterpret_cast<const char *>(v.value), v.length); }

TEST_F(DctContTest, MultimapValueChains) {
    StrMultiMap m;
    ASSERT_EQ(smm_Init(&m, &alloc, 4, 16), kErrNone);
    uint32_t isNew = 9;
    EXPECT_EQ(smm_Insert(&m, "b", "B", 1, &isNew), kErrNone);
    EXPECT_EQ(isNew, 1u);
    EXPECT_EQ(smm_Insert(&m, "a", "V1", 2, &isNew), kErrNone);
    EXPECT_EQ(isNew, 1u);
    EXPECT_EQ(smm_Insert(&m, "c", "", 0, &isNew), kErrNone);  // an empty value
    EXPECT_EQ(smm_Insert(&m, "a", "V2", 2, &isNew), kErrNone);
    EXPECT_EQ(isNew, 0u);
    EXPECT_EQ(smm_Insert(&m, "a", "V3 longer", 9, &isNew), kErrNone);

    SmmView v{};
    uint32_t notFound = 9;
    const char *want[] = {"V1", "V2", "V3 longer"};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(smm_Find(&m, "a", &v, &notFound), kErrNone);
        EXPECT_EQ(notFound, 0u);
        EXPECT_STREQ(v.key, "a");
        EXPECT_EQ(viewValue(v), want[i]);
        EXPECT_EQ(v.more, i < 2 ? 1u : 0u);
    }
    EXPECT_EQ(m.cursor, kSmmCursorIdle);
    ASSERT_EQ(smm_Find(&m, "c", &v, &notFound), kErrNone);
    EXPECT_EQ(v.length, 0u);
    EXPECT_EQ(v.more, 0u);
    ASSERT_EQ(smm_Find(&m, "zz", &v, &notFound), kErrNone);
    EXPECT_EQ(notFound, 1u);
    // Record offsets are aligned and never 0.
    EXPECT_EQ(static_cast<const uint8_t *>(m.bytes.pData)[0], 0);

    // Iteration: keys in order, each with its chain.
    SmmIter it;
    ASSERT_EQ(smm_IterBegin(&it, &m), kErrNone);
    std::vector<std::string> seen;
    while (it.tree.current != 0) {
        do {
            ASSERT_EQ(smm_IterGet(&v, &it), kErrNone);
            seen.push_back(std::string(v.key) + "=" + viewValue(v));
        } while (v.more);
        ASSERT_EQ(avl_IterNext(&it.tree), kErrNone);
    }
    EXPECT_EQ(smm_IterGet(&v, &it), kErrInvalidArg);
    smm_IterFree(&it);
    EXPECT_EQ(seen, (std::vector<std::string>{"a=V1", "a=V2", "a=V3 longer", "b=B", "c="}));

    uint32_t count = 9, status = 9;
    EXPECT_EQ(smm_Remove(&m, "a", &count, &status), kErrNone);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(smm_Remove(&m, "a", &count, &status), kErrNone);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(smm_Find(&m, "a", &v, &notFound), kErrNone);
    EXPECT_EQ(notFound, 1u);
    // A key removed and inserted again starts a new chain.
    EXPECT_EQ(smm_Insert(&m, "a", "again", 5, &isNew), kErrNone);
    EXPECT_EQ(isNew, 1u);
    ASSERT_EQ(smm_Find(&m, "a", &v, &notFound), kErrNone);
    EXPECT_EQ(viewValue(v), "again");
    EXPECT_EQ(v.more, 0u);
    smm_Destroy(&m);
}

// Many keys and values against a reference multimap, with the pools
// growing under them.
TEST_F(DctContTest, MultimapAgainstAReference) {
    StrMultiMap m;
    ASSERT_EQ(smm_Init(&m, &alloc, 7, 50), kErrNone);
    std::map<std::string, std::vector<std::string>> ref;
    std::mt19937 rng(99);
    for (int i = 0; i < 3000; i++) {
        std::string key = "k" + std::to_string(rng() % 300);
        if (rng() % 5 == 0) {
            uint32_t count = 0, status = 0;
            ASSERT_EQ(smm_Remove(&m, key.c_str(), &count, &status), kErrNone);
            EXPECT_EQ(count, ref.count(key) ? ref[key].size() : 0u);
            EXPECT_EQ(status, ref.erase(key) ? 0u : 1u);
            continue;
        }
        std::string value(rng() % 9, static_cast<char>('a' + rng() % 26));
        uint32_t isNew = 0;
        ASSERT_EQ(smm_Insert(&m, key.c_str(), value.data(), static_cast<uint32_t>(value.size()), &isNew), kErrNone);
        EXPECT_EQ(isNew, ref.count(key) ? 0u : 1u);
        ref[key].push_back(value);
    }
    for (const auto &[key, values] : ref) {
        std::vector<std::string> got;
        SmmView v{};
        uint32_t notFound = 0;
        do {
            ASSERT_EQ(smm_Find(&m, key.c_str(), &v, &notFound), kErrNone);
            ASSERT_EQ(notFound, 0u);
            got.push_back(viewValue(v));
        } while (v.more);
        EXPECT_EQ(got, values) << key;
    }
    smm_Destroy(&m);
}

// A chain whose next-record word does not lead further on ends there, so a
// damaged area cannot make a walk loop.
TEST_F(DctContTest, MultimapChainsOnlyRunForward) {
    StrMultiMap m;
    ASSERT_EQ(smm_Init(&m, &alloc, 4, 64), kErrNone);
    uint32_t isNew = 0;
    ASSERT_EQ(smm_Insert(&m, "k", "v1", 2, &isNew), kErrNone);
    ASSERT_EQ(smm_Insert(&m, "k", "v2", 2, &isNew), kErrNone);
    // The second record's next word (the area's last four bytes) back to the first record.
    uint8_t *pBytes = static_cast<uint8_t *>(m.bytes.pData);
    pBytes[m.bytes.count - 4] = 1;
    SmmView v{};
    uint32_t notFound = 0;
    ASSERT_EQ(smm_Find(&m, "k", &v, &notFound), kErrNone);
    EXPECT_EQ(v.more, 1u);
    ASSERT_EQ(smm_Find(&m, "k", &v, &notFound), kErrNone);
    EXPECT_EQ(viewValue(v), "v2");
    EXPECT_EQ(v.more, 0u);
    EXPECT_EQ(m.cursor, kSmmCursorIdle);
    uint32_t count = 0, status = 0;
    ASSERT_EQ(smm_Remove(&m, "k", &count, &status), kErrNone);
    EXPECT_EQ(count, 2u);
    smm_Destroy(&m);
}

TEST_F(DctContTest, MultimapAllocationFailuresKeepWhatIsStored) {
    for (long k = 1; k <= 3; k++) {
        host.failNth(k);
        StrMultiMap m;
        EngineError e = smm_Init(&m, &alloc, 2, 8);
        if (e == kErrNone)
            smm_Destroy(&m);
        else
            EXPECT_EQ(e, kErrOutOfMemory);
    }
    host.failNth(0);
    StrMultiMap m;
    ASSERT_EQ(smm_Init(&m, &alloc, 1, 1), kErrNone);  // every insertion grows something
    uint32_t isNew = 0;
    ASSERT_EQ(smm_Insert(&m, "key", "v0", 2, &isNew), kErrNone);
    size_t stored = 1;
    for (long k = 1; k <= 4; k++) {
        host.failNth(k);
        EngineError e = smm_Insert(&m, "key", "v1", 2, &isNew);
        host.failNth(0);
        if (e == kErrNone) {
            stored++;
        } else {
            EXPECT_EQ(e, kErrOutOfMemory) << k;
        }
        // Whatever failed, the chain of "key" reads whole and in order.
        std::vector<std::string> got;
        SmmView v{};
        uint32_t notFound = 0;
        do {
            ASSERT_EQ(smm_Find(&m, "key", &v, &notFound), kErrNone);
            got.push_back(viewValue(v));
        } while (v.more);
        ASSERT_EQ(got.size(), stored) << k;
        EXPECT_EQ(got.front(), "v0");
        for (size_t i = 1; i < got.size(); i++) EXPECT_EQ(got[i], "v1");
    }
    // A new key whose node cannot be had leaves no key and no bytes behind:
    // the byte area has room, the node pool is full and cannot grow.
    m.bytes.growth = 4096;
    ASSERT_EQ(smm_Insert(&m, "g", "x", 1, &isNew), kErrNone);
    m.pTree[0].header.growth = 1;
    while (m.pTree[0].header.freeHead != 0) {
        std::string filler = "f" + std::to_string(m.pTree[0].header.freeHead);
        ASSERT_EQ(smm_Insert(&m, filler.c_str(), "x", 1, &isNew), kErrNone);
    }
    uint32_t bytesBefore = m.bytes.count;
    ASSERT_GT(m.bytes.capacity, bytesBefore + 16);
    host.failFrom(1);
    EXPECT_EQ(smm_Insert(&m, "zzz", "x", 1, &isNew), kErrOutOfMemory);
    host.failNth(0);
    EXPECT_EQ(m.bytes.count, bytesBefore);  // the record is taken back
    SmmView v{};
    uint32_t notFound = 0;
    ASSERT_EQ(smm_Find(&m, "zzz", &v, &notFound), kErrNone);
    EXPECT_EQ(notFound, 1u);
    smm_Destroy(&m);
}

}  // namespace
}  // namespace nlex
