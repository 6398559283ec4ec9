// Messages, pointer vectors and queues, index stacks, binary search and
// quicksort of the object runtime.
#include "runtime/rtcontainers.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_host.h"
#include "support/allocator_fixture.h"

namespace nlex {
namespace {

using test::AllocatorTest;

class RtContainersTest : public AllocatorTest {
protected:
};

TEST_F(RtContainersTest, MessageTerminators) {
    struct Case {
        std::string data;
        uint32_t type;
        std::string copy;  // expected copy, terminators included
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {""s, kMsgTypeWord, "\0"s},
        {"ab"s, kMsgTypeWord, "ab\0"s},
        {"ab\0"s, kMsgTypeWord, "ab\0"s},
        {""s, kMsgTypeTranscription, "\0\0"s},
        {"\0"s, kMsgTypeTranscription, "\0\0"s},
        {"ab"s, kMsgTypeTranscription, "ab\0\0"s},
        {"ab\0"s, kMsgTypeTranscription, "ab\0\0"s},
        {"ab\0\0"s, kMsgTypeTranscription, "ab\0\0"s},  // copied without additions
        {"ab"s, 7, "ab"s},                               // other types as given
        {""s, 7, ""s},
    };
    for (const Case &c : cases) {
        Message m{};
        ASSERT_EQ(msg_Init(&m, &alloc, c.data.data(), static_cast<uint32_t>(c.data.size()), c.type, 99),
                  kErrNone);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(m.pData), m.length), c.copy) << c.type << " " << c.data;
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.tag, 99u);
        EXPECT_EQ(m.score, 0u);
        EXPECT_EQ(msg_FreeData(&m), kErrNone);
    }
}

TEST_F(RtContainersTest, MessageFailures) {
    Message m{};
    m.tag = 5;
    host.failNth(1);
    EXPECT_EQ(msg_Init(&m, &alloc, "ab", 2, kMsgTypeWord, 1), kErrOutOfMemory);
    EXPECT_EQ(m.tag, 5u);  // the record stays unset
    EXPECT_EQ(msg_Init(&m, &alloc, nullptr, 2, kMsgTypeWord, 1), kErrInvalidArg);
    EXPECT_EQ(msg_Init(&m, &alloc, "ab", UINT32_MAX, kMsgTypeTranscription, 1), kErrInvalidArg);

    for (long k = 1; k <= 2; k++) {
        host.failNth(k);
        Message *p = reinterpret_cast<Message *>(8);
        EXPECT_EQ(msg_Create(&alloc, &alloc, "w", 1, kMsgTypeWord, 0, &p), kErrOutOfMemory);
        EXPECT_EQ(p, nullptr);
    }
    host.resetCounts();
    Message *p = nullptr;
    ASSERT_EQ(msg_Create(&alloc, &alloc, "w", 1, kMsgTypeWord, 0, &p), kErrNone);
    EXPECT_EQ(p->length, 2u);
    EXPECT_EQ(msg_Delete(&alloc, p), kErrNone);
}

TEST_F(RtContainersTest, VectorOrderGrowthAndRemoval) {
    PtrVector *v = nullptr;
    ASSERT_EQ(ptrvec_Create(&alloc, &alloc, 0, 0, &v), kErrNone);
    EXPECT_EQ(v->capacity, 0u);
    int a, b, c;
    ASSERT_EQ(ptrvec_PushBack(v, &b), kErrNone);
    EXPECT_EQ(v->capacity, 1u);  // growth 0 grows one slot at a time
    ASSERT_EQ(ptrvec_PushFront(v, &a), kErrNone);
    ASSERT_EQ(ptrvec_PushBack(v, &c), kErrNone);
    ASSERT_EQ(ptrvec_PushBack(v, &a), kErrNone);
    EXPECT_EQ(v->capacity, 4u);
    ASSERT_EQ(ptrvec_Size(v), 4u);
    EXPECT_EQ(ptrvec_Get(v, 0), &a);
    EXPECT_EQ(ptrvec_Get(v, 1), &b);
    EXPECT_EQ(ptrvec_Get(v, 2), &c);

    ptrvec_RemoveValue(v, &a);  // the first one only
    ASSERT_EQ(ptrvec_Size(v), 3u);
    EXPECT_EQ(ptrvec_Get(v, 0), &b);
    EXPECT_EQ(ptrvec_Get(v, 2), &a);
    ptrvec_RemoveValue(v, nullptr);
    EXPECT_EQ(ptrvec_Size(v), 3u);

    // A failed growth leaves the vector as it was.
    ASSERT_EQ(ptrvec_PushBack(v, &c), kErrNone);  // full: 4 of 4
    host.failNth(1);
    EXPECT_EQ(ptrvec_PushFront(v, &c), kErrOutOfMemory);
    ASSERT_EQ(ptrvec_Size(v), 4u);
    EXPECT_EQ(ptrvec_Get(v, 0), &b);
    EXPECT_EQ(ptrvec_Get(v, 3), &c);
    host.resetCounts();

    ptrvec_Clear(v);
    EXPECT_EQ(ptrvec_Size(v), 0u);
    EXPECT_EQ(v->capacity, 4u);
    EXPECT_EQ(obj_Delete(&alloc, &v->base), kErrNone);

    // An initial capacity takes at least the growth.
    ASSERT_EQ(ptrvec_Create(&alloc, &alloc, 2, 6, &v), kErrNone);
    EXPECT_EQ(v->capacity, 6u);
    EXPECT_EQ(v->base.pClass, ptrvec_GetClass());
    EXPECT_EQ(obj_Delete(&alloc, &v->base), kErrNone);

    for (long k = 1; k <= 2; k++) {
        host.failNth(k);
        v = reinterpret_cast<PtrVector *>(8);
        EXPECT_EQ(ptrvec_Create(&alloc, &alloc, 3, 3, &v), kErrOutOfMemory);
        EXPECT_EQ(v, nullptr);
    }
}

TEST_F(RtContainersTest, VectorSortUsesTheContext) {
    PtrVector v{};
    ASSERT_EQ(ptrvec_Init(&v, &alloc, 4, 4), kErrNone);
    ptrvec_Sort(&v, nullptr, nullptr);  // empty: compare never called
    int values[] = {4, 1, 3, 2, 5};
    for (int &x : values) ASSERT_EQ(ptrvec_PushBack(&v, &x), kErrNone);
    int descending = -1;
    ptrvec_Sort(
        &v,
        [](const void *a, const void *b, void *ctx) {
            int l = **static_cast<int *const *>(a), r = **static_cast<int *const *>(b);
            return (l - r) * *static_cast<int *>(ctx);
        },
        &descending);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(*static_cast<int *>(ptrvec_Get(&v, i)), 5 - static_cast<int>(i));
    EXPECT_EQ(v.base.pClass->Destroy(&v.base), kErrNone);
}

TEST_F(RtContainersTest, QueueOrderAndLimits) {
    int items[12];
    PtrQueue q{};
    ASSERT_EQ(PtrQueue_Init(&q, &alloc, 5, 5), kErrNone);
    EXPECT_TRUE(PtrQueue_IsEmpty(&q));
    EXPECT_EQ(PtrQueue_Front(&q), nullptr);
    EXPECT_EQ(PtrQueue_Pop(&q), kErrQueueEmpty);
    for (int &x : items) ASSERT_EQ(PtrQueue_Push(&q, &x), kErrNone);  // never full
    EXPECT_EQ(PtrQueue_Size(&q), 12u);
    for (int &x : items) {
        EXPECT_EQ(PtrQueue_Front(&q), &x);
        EXPECT_EQ(PtrQueue_Pop(&q), kErrNone);
    }
    EXPECT_TRUE(PtrQueue_IsEmpty(&q));
    EXPECT_EQ(PtrQueue_Destroy(&q.base), kErrNone);

    // Growth 0: a fixed-size queue.
    ASSERT_EQ(PtrQueue_Init(&q, &alloc, 2, 0), kErrNone);
    ASSERT_EQ(PtrQueue_Push(&q, &items[0]), kErrNone);
    ASSERT_EQ(PtrQueue_Push(&q, &items[1]), kErrNone);
    EXPECT_EQ(PtrQueue_Push(&q, &items[2]), kErrUnsupported);
    EXPECT_EQ(PtrQueue_Size(&q), 2u);
    EXPECT_EQ(PtrQueue_Pop(&q), kErrNone);
    EXPECT_EQ(PtrQueue_Push(&q, &items[2]), kErrNone);
    EXPECT_EQ(PtrQueue_Front(&q), &items[1]);
    EXPECT_EQ(q.base.pClass->Destroy(&q.base), kErrNone);

    // A failing Init leaves a queue that ends safely.
    for (long k = 1; k <= 2; k++) {
        host.failNth(k);
        EXPECT_EQ(PtrQueue_Init(&q, &alloc, 5, 5), kErrOutOfMemory);
        EXPECT_TRUE(PtrQueue_IsEmpty(&q));
        EXPECT_EQ(PtrQueue_Push(&q, &items[0]), kErrInvalidArg);
        EXPECT_EQ(PtrQueue_Destroy(&q.base), kErrNone);
    }
}

TEST_F(RtContainersTest, IndexStack) {
    IndexStack *s = nullptr;
    EXPECT_EQ(idxstack_Create(&alloc, &alloc, 0, &s), kErrInvalidArg);
    host.failNth(1);
    EXPECT_EQ(idxstack_Create(&alloc, &alloc, 1, &s), kErrOutOfMemory);
    EXPECT_EQ(s, nullptr);
    host.resetCounts();
    ASSERT_EQ(idxstack_Create(&alloc, &alloc, 2, &s), kErrNone);
    EXPECT_EQ(idxstack_Pop(s), kErrInvalidArg);
    for (uint32_t i = 0; i < 5; i++) ASSERT_EQ(idxstack_Push(s, 10 + i), kErrNone);
    EXPECT_EQ(s->capacity, 6u);
    EXPECT_EQ(s->pValues[s->count - 1], 14u);
    ASSERT_EQ(idxstack_Push(s, 15), kErrNone);

    // The push that needs a new array fails: the old entries stay.
    host.failNth(1);
    EXPECT_EQ(idxstack_Push(s, 16), kErrOutOfMemory);
    ASSERT_EQ(s->count, 6u);
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(s->pValues[i], 10 + i);
    host.resetCounts();

    EXPECT_EQ(idxstack_Pop(s), kErrNone);
    EXPECT_EQ(s->pValues[s->count - 1], 14u);
    EXPECT_EQ(obj_Delete(&alloc, &s->base), kErrNone);
}

int cmpInt(const void *a, const void *b) {
    int l = *static_cast<const int *>(a), r = *static_cast<const int *>(b);
    return (l > r) - (l < r);
}

TEST(AlgoTest, BinarySearchGivesTheInsertionPosition) {
    uint32_t index = 77;
    int key = 5;
    EXPECT_EQ(algo_BSearch(&key, nullptr, 0, sizeof(int), cmpInt, &index), nullptr);
    EXPECT_EQ(index, 0u);

    // Odd keys in arrays of every length up to 12, searched for every key
    // from below the first to above the last.
    for (uint32_t n = 1; n <= 12; n++) {
        std::vector<int> a;
        for (uint32_t i = 0; i < n; i++) a.push_back(2 * static_cast<int>(i) + 1);
        for (int k = 0; k <= 2 * static_cast<int>(n) + 1; k++) {
            const void *p = algo_BSearch(&k, a.data(), n, sizeof(int), cmpInt, &index);
            uint32_t expected = static_cast<uint32_t>(std::lower_bound(a.begin(), a.end(), k) - a.begin());
            EXPECT_EQ(index, expected) << "n=" << n << " key=" << k;
            if (k % 2 == 1 && k < 2 * static_cast<int>(n)) {
                ASSERT_NE(p, nullptr) << "n=" << n << " key=" << k;
                EXPECT_EQ(*static_cast<const int *>(p), k);
            } else {
                EXPECT_EQ(p, nullptr) << "n=" << n << " key=" << k;
            }
        }
    }

    // Among equal elements one of them is found.
    const int dup[] = {1, 3, 3, 3, 3, 8};
    key = 3;
    const void *p = algo_BSearch(&key, dup, 6, sizeof(int), cmpInt, &index);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*static_cast<const int *>(p), 3);
    EXPECT_EQ(static_cast<const int *>(p), dup + index);
}

// Elements with a key and a payload that tells equal keys apart; only the
// key is compared.
struct Keyed {
    int32_t key;
    char payload;
};

int cmpKeyed(const void *a, const void *b) {
    return cmpInt(&static_cast<const Keyed *>(a)->key, &static_cast<const Keyed *>(b)->key);
}

// One element per digit of `keys`, with the payloads 'a', 'b', ... in order.
std::vector<Keyed> keyedOf(std::string_view keys) {
    std::vector<Keyed> v;
    for (size_t i = 0; i < keys.size(); i++)
        v.push_back(Keyed{keys[i] - '0', static_cast<char>(i < 26 ? 'a' + i : 'A' + (i - 26))});
    return v;
}

std::string payloadsOf(const std::vector<Keyed> &v) {
    std::string s;
    for (const Keyed &k : v) s += k.payload;
    return s;
}

// Where equal elements end up is part of the contract: each expected order
// was worked out step by step through the selection passes and partitions.
// (Which of two equal-sized parts is stacked cannot show in the result: the
// parts are disjoint.)
struct SortCase {
    const char *keys;
    const char *order;  // the payloads after the sort
};

TEST(AlgoTest, ShortSortKeepsTheFirstOfEqualMaxima) {
    // Each pass swaps the first of the greatest keys to the end.
    const SortCase cases[] = {
        {"2121", "bdca"},         {"1212", "cadb"},         {"2211", "cdba"},
        {"333", "bca"},           {"12121212", "gceafdhb"}, {"11111111", "bcdefgha"},
    };
    for (const SortCase &c : cases) {
        std::vector<Keyed> v = keyedOf(c.keys);
        auto *pLo = reinterpret_cast<uint8_t *>(v.data());
        algo_ShortSort(pLo, pLo + (v.size() - 1) * sizeof(Keyed), sizeof(Keyed), cmpKeyed);
        EXPECT_EQ(payloadsOf(v), c.order) << c.keys;
    }
}

TEST(AlgoTest, QuickSortPlacesEqualElementsAsTraced) {
    const SortCase cases[] = {
        {"12121212", "gceafdhb"},  // 8 elements: the short sort alone
        {"555555555", "ebcdafghi"},  // the pivot swapped to the front stays there
        {"132312312", "ehacfigdb"},  // empty left part, right part short-sorted
        {"2121212121", "fbdhjgaiec"},
        {"3122321232", "bgdcfhjiea"},  // a swap, a stacked right part and a popped one
        {"3333333322", "jidcaghbef"},
        {"212121212121212121212121", "lbxdvfthjnrpiokgqescuawm"},
        {"201201201201201201201", "kbtehqniflcuorjgmasdp"},
        {"1111111112222222220000000", "stuywxvcdgfebiharponlkjqm"},
    };
    for (const SortCase &c : cases) {
        std::vector<Keyed> v = keyedOf(c.keys);
        algo_QSort(v.data(), static_cast<uint32_t>(v.size()), sizeof(Keyed), cmpKeyed);
        EXPECT_EQ(payloadsOf(v), c.order) << c.keys;
        // The context form is the same sort.
        std::vector<Keyed> w = keyedOf(c.keys);
        int calls = 0;
        algo_QSortCtx(w.data(), static_cast<uint32_t>(w.size()), sizeof(Keyed), &calls,
                      [](const void *a, const void *b, void *ctx) {
                          ++*static_cast<int *>(ctx);
                          return cmpKeyed(a, b);
                      });
        EXPECT_EQ(payloadsOf(w), c.order) << c.keys;
        EXPECT_GT(calls, 0);
    }
}

TEST(AlgoTest, BinarySearchFindsTheEqualElementTheHalvingReachesFirst) {
    struct Case {
        std::vector<int> keys;
        int key;
        uint32_t index;
    };
    const Case cases[] = {
        {{1, 3, 3, 3, 3, 8}, 3, 2},           // even count: the lower middle
        {{3, 3}, 3, 0},
        {{3, 3, 3, 3, 3, 3, 3}, 3, 3},        // odd count: the middle
        {{4, 4, 4, 4, 4}, 4, 2},
        {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 7, 5},
        {{2, 2, 2, 2, 5, 5, 5, 5, 5, 5}, 2, 1},  // below the middle, then the lower middle of four
        {{2, 2, 2, 2, 5, 5, 5, 5, 5, 5}, 5, 4},
        {{1, 1, 1, 2, 2, 2}, 2, 4},           // above the middle, then the middle of three
        {{1, 1, 2, 2}, 2, 2},
        {{2, 2, 2, 3}, 2, 1},
        {{0, 4, 4, 4, 4, 4, 4, 4, 4, 9}, 4, 4},
    };
    for (const Case &c : cases) {
        std::vector<Keyed> v;
        for (size_t i = 0; i < c.keys.size(); i++) v.push_back(Keyed{c.keys[i], static_cast<char>('a' + i)});
        const Keyed key{c.key, '?'};
        uint32_t index = 77;
        const void *p = algo_BSearch(&key, v.data(), static_cast<uint32_t>(v.size()), sizeof(Keyed), cmpKeyed, &index);
        EXPECT_EQ(p, v.data() + c.index) << "case " << (&c - cases);
        EXPECT_EQ(index, c.index) << "case " << (&c - cases);
    }
}

struct CountedCompare {
    int calls = 0;
};

TEST(AlgoTest, QuickSortEdgeCases) {
    // Nine equal elements: the partition must still end.
    int equal[9] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
    CountedCompare counter;
    auto counted = [](const void *a, const void *b, void *ctx) {
        static_cast<CountedCompare *>(ctx)->calls++;
        return cmpInt(a, b);
    };
    algo_QSortCtx(equal, 9, sizeof(int), &counter, counted);
    EXPECT_GT(counter.calls, 0);
    for (int x : equal) EXPECT_EQ(x, 4);

    // Eight elements are finished by the short sort alone: its selection
    // passes make 7 + 6 + ... + 1 comparisons.
    int eight[8] = {5, 2, 8, 1, 7, 3, 6, 4};
    counter.calls = 0;
    algo_QSortCtx(eight, 8, sizeof(int), &counter, counted);
    EXPECT_EQ(counter.calls, 28);
    for (int i = 0; i < 8; i++) EXPECT_EQ(eight[i], i + 1);

    // Nothing to do for fewer than two elements or width 0.
    int one[2] = {2, 1};
    algo_QSort(one, 1, sizeof(int), cmpInt);
    algo_QSort(one, 2, 0, cmpInt);
    EXPECT_EQ(one[0], 2);
    algo_QSort(one, 2, sizeof(int), cmpInt);
    EXPECT_EQ(one[0], 1);
}

TEST(AlgoTest, QuickSortAgreesWithTheStandardSort) {
    std::mt19937 rng(7);
    auto check = [](std::vector<int> v, const char *what) {
        std::vector<int> expected = v;
        std::sort(expected.begin(), expected.end());
        algo_QSort(v.data(), static_cast<uint32_t>(v.size()), sizeof(int), cmpInt);
        EXPECT_EQ(v, expected) << what << " n=" << v.size();
    };
    for (int n : {9, 10, 17, 33, 100, 1000}) {
        std::vector<int> v(n);
        for (int &x : v) x = static_cast<int>(rng() % 50);
        check(v, "random");
    }
    // Orders that defeat poor pivots; the range stack must not overflow.
    const int big = 200000;
    std::vector<int> ascending(big), descending(big), organ(big);
    for (int i = 0; i < big; i++) {
        ascending[i] = i;
        descending[i] = big - i;
        organ[i] = i < big / 2 ? i : big - i;
    }
    check(ascending, "ascending");
    check(descending, "descending");
    check(organ, "organ pipe");

    // Elements wider than a word move as a whole.
    struct Wide {
        int key;
        char text[13];
    };
    std::vector<Wide> w;
    for (int i = 0; i < 40; i++) {
        Wide x{(i * 17) % 40, {}};
        snprintf(x.text, sizeof x.text, "item%d", x.key);
        w.push_back(x);
    }
    algo_QSort(w.data(), 40, sizeof(Wide), [](const void *a, const void *b) {
        return cmpInt(&static_cast<const Wide *>(a)->key, &static_cast<const Wide *>(b)->key);
    });
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(w[i].key, i);
        EXPECT_EQ(std::string(w[i].text), "item" + std::to_string(i));
    }
}

}  // namespace
}  // namespace nlex
