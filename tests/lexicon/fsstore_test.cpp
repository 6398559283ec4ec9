// The string store: a hand-made store whose small links skip nodes, and
// stores written by the user-dictionary compiler searched and decoded rank
// by rank.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "lexicon/dstream_fixture.h"
#include "lexicon/fsstore.h"
#include "udict/udict.h"

namespace nlex::test {
namespace {

using Seq = std::vector<uint16_t>;

SectionDesc raw(uint32_t type, std::vector<uint8_t> data) { return {type, 0x10000, std::move(data), {}}; }
SectionDesc nestedOf(uint32_t type, std::vector<SectionDesc> sections) {
    ContainerDesc inner;
    inner.sections = std::move(sections);
    return {type, kDstreamNested, {}, {inner}};
}
SectionDesc code(const char (&type)[5], std::vector<uint8_t> tree, std::vector<uint8_t> leaves) {
    return nestedOf(dstream_Type(type), {raw(kHuffTreeSection, std::move(tree)), raw(kHuffLeafSection, std::move(leaves))});
}

class FsStoreTest : public DstreamTest {
protected:
    void TearDown() override {
        fsstore_Delete(&alloc, store);
        DstreamTest::TearDown();
    }
    // Opens the store held by the first section of the container.
    EngineError openStore(const std::vector<uint8_t> &bytes) {
        fsstore_Delete(&alloc, store);
        store = nullptr;
        data = bytes;
        MemDstream in(data);
        DstreamReader *r = nullptr;
        EngineError e = dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r);
        if (e != kErrNone) return e;
        DstreamReader *nested = nullptr;
        e = dstream_OpenNestedReader(r, r->pSections[0].type, 0, &nested);
        if (e == kErrNone) {
            e = fsstore_Create(&alloc, &alloc, nested, &store);
            dstream_ReleaseReader(nullptr, nested);
        }
        dstream_ReleaseReader(nullptr, r);
        return e;
    }
    Seq decode(uint32_t rank) {
        uint32_t m = 0;
        EXPECT_EQ(fsstore_Decode(store, rank, nullptr, 1000, &m), kErrNone) << rank;
        Seq out(m + 1, 0xEEEE);
        uint32_t again = 0;
        EXPECT_EQ(fsstore_Decode(store, rank, out.data(), m + 1, &again), kErrNone);
        EXPECT_EQ(again, m);
        return out;
    }
    std::vector<uint8_t> data;
    FsStore *store = nullptr;
};

// Group 1 (start value 1: the default start) holds 1 5 8 E, 1 6 E, 1 7 9 E;
// group 2 (start value 2: one node skipped from the default start) holds
// 2 E. T = 4, S = 0, E = 0, L = 3, default start 0.
// R at 0: branch of 3 ("11"): 5 ("11") link 3 ("11"), +1 link 1 ("10"),
//   +1 link 2 ("0"); counts of 0 bits (1). Ends at 9.
// X at 9: branch of 1 ("10"): E ("10"). Ends at 13.
// Y at 13: chain of 2 ("0"): 9 ("00"), E ("10"). Ends at 18.
// Z at 18: chain of 2 ("0"): 8 ("01"), E ("10"). Ends at 23.
// Link 1 from R reaches X, link 2 skips X to Y, link 3 skips X and Y to Z.
ContainerDesc skippingStore() {
    ContainerDesc d;
    d.sections = {nestedOf(
        dstream_Type("FSTO"),
        {nestedOf(dstream_Type("FSFN"), {raw(dstream_Type("FNEN"), {1, 0, 2, 0}),
                                         raw(dstream_Type("FNST"), {1, 0, 0, 0, 2, 0, 0, 0}),
                                         raw(dstream_Type("FNHA"), {3, 0, 0, 0, 1, 0, 0, 0})}),
         raw(dstream_Type("FSBM"), {0x7F, 0x0A, 0x31}),
         // Leaves 3, 1, 6 (= T + 2); node 3 = {0, 1}; root 4 = {3, 2}.
         code("FSID", {5, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 1, 3, 2}, {3, 0, 0x8B, 0x01}),
         // Leaves 5, 0, 8, 9; node 4 = {0, 1}, node 5 = {2, 3}, root 6 = {4, 5}.
         code("FSEN", {7, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 1, 2, 3, 4, 5}, {4, 0, 0x05, 0x98, 0, 0}),
         code("FSOF", {1, 0, 8, 0, 0xFF, 0}, {1, 0, 1}), code("FSHA", {1, 0, 8, 0, 0xFF, 0}, {1, 0, 1}),
         // Leaves 3, 1, 2; node 3 = {0, 1}; root 4 = {3, 2}.
         code("FSLI", {5, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 1, 3, 2}, {2, 0, 0x27, 0}),
         raw(dstream_Type("FSCO"), {0, 4, 0, 0, 0, 0, 3, 0, 0, 0, 0})})};
    return d;
}

TEST_F(FsStoreTest, SmallLinksAndStartsAboveOneSkipNodesInBothWalks) {
    ASSERT_EQ(openStore(written(skippingStore())), kErrNone);
    const Seq stored[] = {{1, 5, 8, 0}, {1, 6, 0}, {1, 7, 9, 0}, {2, 0}};
    for (uint32_t rank = 0; rank < 4; rank++) {
        EXPECT_EQ(decode(rank), stored[rank]) << rank;
        uint32_t found = 99, matched = 99;
        EXPECT_TRUE(fsstore_Search(store, stored[rank].data(), static_cast<uint32_t>(stored[rank].size()), &found,
                                   &matched));
        EXPECT_EQ(found, rank);
        EXPECT_EQ(matched, stored[rank].size() - 1);
    }
    uint32_t m = 0;
    EXPECT_EQ(fsstore_Decode(store, 4, nullptr, 1000, &m), kErrInvalidData);
}

TEST_F(FsStoreTest, RanksFindTheirGroupAndNoneLiesBeyond) {
    ASSERT_EQ(openStore(written(skippingStore())), kErrNone);
    struct Case {
        uint32_t rank;
        bool found;
        uint32_t inGroup;
        uint16_t first;
        uint32_t start;
    } cases[] = {{0, true, 1, 1, 1}, {2, true, 3, 1, 1}, {3, true, 1, 2, 2}, {4, false, 0, 0, 0},
                 {0xFFFFFFFF, false, 0, 0, 0}};
    for (const Case &c : cases) {
        uint32_t rank = c.rank, start = 0;
        uint16_t first = 0;
        ASSERT_EQ(fnhash_Locate(store->pHash, &rank, &first, &start), c.found) << c.rank;
        if (!c.found) continue;
        EXPECT_EQ(rank, c.inGroup);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(start, c.start);
    }
    uint32_t preceding = 0, start = 0;
    EXPECT_TRUE(fnhash_Find(store->pHash, 2, &preceding, &start));
    EXPECT_EQ(preceding, 3u);
    EXPECT_FALSE(fnhash_Find(store->pHash, 0, &preceding, &start));
    EXPECT_FALSE(fnhash_Find(store->pHash, 3, &preceding, &start));
}

TEST_F(FsStoreTest, MissesTellTheLongestStoredPrefix) {
    ASSERT_EQ(openStore(written(skippingStore())), kErrNone);
    struct Case {
        Seq codes;
        uint32_t rank, matched;
    } cases[] = {
        {{1, 5, 8, 8, 0}, 0, 3},  // an extension of 1 5 8
        {{1, 7, 9, 1, 0}, 2, 3},  // an extension of 1 7 9
        {{2, 3, 0}, 3, 1},        // an extension of 2
        {{1, 5, 0}, 0, 0},        // a prefix of a stored sequence
        {{1, 0}, 0, 0},
        {{1, 8, 0}, 0, 0},
        {{3, 0}, 0, 0},  // no such first code
    };
    for (const Case &c : cases) {
        uint32_t rank = 99, matched = 99;
        EXPECT_FALSE(fsstore_Search(store, c.codes.data(), static_cast<uint32_t>(c.codes.size()), &rank, &matched));
        EXPECT_EQ(rank, c.rank) << c.codes.size();
        EXPECT_EQ(matched, c.matched) << c.codes.size();
    }
}

TEST_F(FsStoreTest, DecodingNeedsTheCapacity) {
    ASSERT_EQ(openStore(written(skippingStore())), kErrNone);
    uint32_t m = 0;
    EXPECT_EQ(fsstore_Decode(store, 0, nullptr, 4, &m), kErrNone);
    EXPECT_EQ(m, 3u);
    Seq out(3);
    EXPECT_EQ(fsstore_Decode(store, 0, out.data(), 3, &m), kErrInvalidData);  // no room for the terminator
    EXPECT_EQ(fsstore_Decode(store, 0, nullptr, 3, &m), kErrInvalidData);
}

// Compiled stores of random sequences, in every link form: each rank
// decodes to the sorted sequences, each is found at its rank, and its
// extensions are missed with its rank and length.
TEST_F(FsStoreTest, CompiledStoresAnswerEveryRank) {
    std::mt19937 rng(38);
    for (int round = 0; round < 12; round++) {
        std::set<Seq> set;
        uint16_t e = round % 2 == 0 ? 0 : 9;
        for (int i = 0; i < 150; i++) {
            Seq s;
            size_t n = 1 + rng() % 7;
            for (size_t k = 0; k < n; k++) s.push_back(static_cast<uint16_t>(1 + rng() % (round < 6 ? 4 : 300)));
            if (e != 0) std::replace(s.begin(), s.end(), e, uint16_t{10});
            s.push_back(e);
            set.insert(s);
        }
        std::vector<Seq> seqs(set.begin(), set.end());
        udict::Options o;
        o.chains = round % 3 != 0;
        o.smallLinks = round % 4 != 1;
        o.absoluteLinks = round % 5 != 2;
        o.escapedLinks = round % 5 != 3;
        o.linkShift = static_cast<uint32_t>(round % 4);
        o.groupSizeBytes = round % 2 == 0 ? 2 : 4;
        o.treeWidth = round % 3 == 2 ? 16 : 8;
        std::vector<uint8_t> bytes;
        udict::StoreReport report;
        std::string error;
        ASSERT_TRUE(udict::writeStoreContainer(seqs, e, o, &bytes, &report, &error)) << error;
        ASSERT_EQ(openStore(bytes), kErrNone) << round;
        for (uint32_t r = 0; r < seqs.size(); r++) {
            ASSERT_EQ(decode(r), seqs[r]) << round << " rank " << r;
            uint32_t rank = 0, matched = 0;
            ASSERT_TRUE(fsstore_Search(store, seqs[r].data(), static_cast<uint32_t>(seqs[r].size()), &rank, &matched));
            EXPECT_EQ(rank, r);
            Seq longer = seqs[r];
            longer.back() = 11;
            longer.push_back(e);
            if (set.count(longer) != 0 || std::any_of(seqs.begin(), seqs.end(), [&](const Seq &s) {
                    return s.size() > seqs[r].size() && std::equal(seqs[r].begin(), seqs[r].end() - 1, s.begin()) &&
                           s[seqs[r].size() - 1] == 11;
                }))
                continue;
            EXPECT_FALSE(fsstore_Search(store, longer.data(), static_cast<uint32_t>(longer.size()), &rank, &matched));
            EXPECT_EQ(rank, r);
            EXPECT_EQ(matched, seqs[r].size() - 1);
        }
    }
}

}  // namespace
}  // namespace nlex::test
