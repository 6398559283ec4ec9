// The per-sentence match store: pool limits, list order, the pruning
// operations of resolution and the active-domain list.
#include "fe/tokentn/fe_runtimedata.h"

#include <gtest/gtest.h>

#include <vector>

#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/tokentn_fixture.h"

namespace nlex::test {
namespace {

// Checks the match store through its public calls and by walking its linked list directly. Each
// test starts with an open, empty store and a clash list that obj points to; add puts in a match
// and list gives the chain back in order. The number in a match's body serves as a tag that tells
// apart matches with equal spans. Allocation failures are set through the host, and the recorder
// and traces show what was reported.
class RuntimeDataTest : public TokentnDataTest {
protected:
    void SetUp() override {
        TokentnDataTest::SetUp();
        ASSERT_EQ(fe_runtimedata_ObjOpen(&obj), kOk);
        ASSERT_EQ(tokentn_CreateClashList(&obj, &clash), kOk);
        obj.pClashList = &clash;
    }
    // A test may have closed the store itself, so it is closed here only while pRuntime is set.
    // EXPECT is used so that the base TearDown still runs after a failure.
    void TearDown() override {
        tokentn_FreeClashList(&obj, &clash);
        if (obj.pRuntime != nullptr) {
            EXPECT_EQ(fe_runtimedata_ObjClose(&obj), kOk);
        }
        TokentnDataTest::TearDown();
    }

    // Adds a match with the span; the body's domain number tags it.
    ResultCode add(int32_t start, int32_t end, uint16_t tag) {
        // Span and body are locals; list and the clash entries look at the copies held inside the
        // record.
        MatchSpan span{start, end};
        MatchBody body{};
        body.domainNumber = tag;
        return fe_runtimedata_AddMatch(&obj, &span, &body);
    }
    // The list as (start, end, tag) triples.
    std::vector<std::vector<int>> list() const {
        std::vector<std::vector<int>> out;
        for (MatchRecord *p = obj.pRuntime->pHead; p != nullptr; p = p->pNext)
            out.push_back({p->span.start, p->span.end, p->body.domainNumber});
        return out;
    }

    // obj keeps a pointer to this member, so it has to live as long as the store is used.
    TokentnClashList clash{};
};

// At five records a block, 245 records fill 49 blocks. The 246th would need a fiftieth and is
// refused, with the limit of 50 in the message.
TEST_F(RuntimeDataTest, PoolHolds245RecordsAndRefusesThe246th) {
    // The second round shows that FreeMatches gives back the full capacity. The recorder is not
    // cleared between rounds, hence the expected count of round + 1.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 245; ++i) ASSERT_EQ(add(i, i + 1, 0), kOk) << round << " " << i;
        EXPECT_EQ(fe_runtimedata_MatchCount(&obj), 245u);
        EXPECT_EQ(add(300, 301, 0), kTokentnErrFailure);
        ASSERT_EQ(recorder.count(kMsgTokentnMaxBlocks), round + 1);
        EXPECT_EQ(recorder.last(kMsgTokentnMaxBlocks)->pairs.at("maxBlocks"), "50");
        // The refused match must not be linked into the list.
        EXPECT_EQ(list().size(), 245u);
        // Emptying keeps block 0 and frees the others: the next token can
        // hold as many again.
        ASSERT_EQ(FreeMatches(&obj, 0), kOk);
        EXPECT_EQ(obj.pRuntime->blockCount, 1u);
        EXPECT_EQ(fe_runtimedata_MatchCount(&obj), 0u);
        EXPECT_TRUE(list().empty());
    }
}

TEST_F(RuntimeDataTest, FailedBlockAllocationReportsOutOfMemory) {
    // Five records fit in the block the store already has, so the sixth is the first to need an
    // allocation, the one failNth(1) makes fail.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(add(0, i + 1, 0), kOk);
    host.failNth(1);
    EXPECT_EQ(add(0, 9, 0), kTokentnErrNoMemory);
    host.failNth(0);
    EXPECT_TRUE(reported(kMsgTokentnNoMemory));
    EXPECT_EQ(add(0, 9, 0), kOk);
    // Five records and the repeated sixth: the failed add left nothing behind.
    EXPECT_EQ(list().size(), 6u);
}

TEST_F(RuntimeDataTest, OpenFailsCleanlyOnEveryAllocation) {
    // SetUp has opened the store already, so it is closed before the failing opens. Each k fails a
    // different allocation of the open, and pRuntime must be null afterwards.
    ASSERT_EQ(fe_runtimedata_ObjClose(&obj), kOk);
    for (long k = 1; k <= 4; ++k) {
        host.failNth(k);
        EXPECT_EQ(fe_runtimedata_ObjOpen(&obj), kTokentnErrNoMemory) << k;
        host.failNth(0);
        EXPECT_EQ(obj.pRuntime, nullptr);
    }
    // Leaves an open store, which also shows that the failed attempts do not hinder a later one.
    ASSERT_EQ(fe_runtimedata_ObjOpen(&obj), kOk);
}

// A match whose span is already there goes before the first equal one, but behind it when that one
// is the head. So tag 3 precedes tag 1 in the first case, where (0,3) is the head, while the
// second case gives 1, 3, 2.
TEST_F(RuntimeDataTest, InsertionOrderFollowsStartThenEnd) {
    const struct {
        std::vector<std::vector<int>> adds;  // start, end, tag
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {{{0, 5, 1}, {0, 3, 2}, {0, 5, 3}, {2, 4, 4}}, {{0, 3, 2}, {0, 5, 3}, {0, 5, 1}, {2, 4, 4}}},
        {{{0, 5, 1}, {0, 5, 2}, {0, 5, 3}}, {{0, 5, 1}, {0, 5, 3}, {0, 5, 2}}},
        {{{4, 6, 1}, {0, 2, 2}, {9, 9, 3}, {0, 7, 4}}, {{0, 2, 2}, {0, 7, 4}, {4, 6, 1}, {9, 9, 3}}},
        {{{0, 3, 1}, {0, 4, 2}, {0, 9, 3}, {0, 5, 4}}, {{0, 3, 1}, {0, 4, 2}, {0, 5, 4}, {0, 9, 3}}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(FreeMatches(&obj, 0), kOk);
        for (const auto &a : c.adds) ASSERT_EQ(add(a[0], a[1], static_cast<uint16_t>(a[2])), kOk);
        EXPECT_EQ(list(), c.expected);
    }
}

// Of the matches starting in [0,5) only the exact span stays: (0,3), (0,7) and (2,9) go, although
// two of them reach past 5. (5,6) starts at the end and stays.
TEST_F(RuntimeDataTest, DeleteOverlappedKeepsTheSpanAndWhatStartsAtItsEnd) {
    for (auto [s, e] : std::vector<std::pair<int, int>>{{0, 3}, {0, 5}, {0, 7}, {2, 9}, {5, 6}})
        ASSERT_EQ(add(s, e, 0), kOk);
    fe_runtimedata_DeleteOverlapped(&obj, 0, 5);
    EXPECT_EQ(list(), (std::vector<std::vector<int>>{{0, 5, 0}, {5, 6, 0}}));
}

TEST_F(RuntimeDataTest, FindAndLongestEnd) {
    MatchSpan span{0, 0};
    MatchBody *pBody = nullptr;
    EXPECT_EQ(fe_runtimedata_FindMatchByStart(&obj, 0, &span, &pBody), 0);
    span = {2, 3};
    // With no match at the start, the end passed in is left alone, here 3.
    fe_runtimedata_LongestEndAt(&obj, &span);
    EXPECT_EQ(span.end, 3);
    ASSERT_EQ(add(2, 4, 1), kOk);
    ASSERT_EQ(add(2, 8, 2), kOk);
    ASSERT_EQ(add(5, 6, 3), kOk);
    EXPECT_EQ(fe_runtimedata_FindMatchByStart(&obj, 1, &span, &pBody), 0);
    // The first match in list order is found, which is the one with the smallest end: (2,4) before
    // (2,8).
    ASSERT_EQ(fe_runtimedata_FindMatchByStart(&obj, 2, &span, &pBody), 1);
    EXPECT_EQ(span.end, 4);
    EXPECT_EQ(pBody->domainNumber, 1u);
    // The span still holds (2,4) from the search, and its end is raised to 8.
    fe_runtimedata_LongestEndAt(&obj, &span);
    EXPECT_EQ(span.end, 8);
    span = {3, 3};
    fe_runtimedata_LongestEndAt(&obj, &span);
    EXPECT_EQ(span.end, 3);
}

TEST_F(RuntimeDataTest, CollectEqualMatchesTakesOnlyTheHeadRun) {
    ASSERT_EQ(add(0, 3, 1), kOk);
    ASSERT_EQ(add(0, 5, 2), kOk);
    ASSERT_EQ(add(0, 5, 3), kOk);
    const MatchSpan five{0, 5};
    // (0,3) is at the head, so the collection stops at once and finds neither (0,5). Once
    // DeleteOverlapped has removed (0,3), both are in the head run.
    ASSERT_EQ(fe_runtimedata_CollectEqualMatches(&obj, &five), kOk);
    EXPECT_EQ(clash.count, 0u);
    fe_runtimedata_DeleteOverlapped(&obj, 0, 5);
    ASSERT_EQ(fe_runtimedata_CollectEqualMatches(&obj, &five), kOk);
    ASSERT_EQ(clash.count, 2u);
    // In list order: the second (0,5) went before the first.
    EXPECT_EQ(clash.ppEntries[0]->domainNumber, 3u);
    EXPECT_EQ(clash.ppEntries[1]->domainNumber, 2u);
    // Deleting takes exactly the record that holds the body.
    EXPECT_EQ(fe_runtimedata_DeleteMatch(&obj, &five, clash.ppEntries[1]), 1);
    EXPECT_EQ(list(), (std::vector<std::vector<int>>{{0, 5, 3}}));
    const MatchSpan other{0, 4};
    EXPECT_EQ(fe_runtimedata_DeleteMatch(&obj, &other, clash.ppEntries[0]), 0);
    EXPECT_EQ(list().size(), 1u);
}

TEST_F(RuntimeDataTest, DomainEntries) {
    ActiveDomain *pEntry = nullptr;
    // Starts at 9 so that the expected 0 must have been written by the call.
    uint16_t index = 9;
    ASSERT_EQ(fe_runtimedata_NewDomainEntry(&obj, &pEntry, &index), kOk);
    EXPECT_EQ(index, 0u);
    *pEntry = ActiveDomain{0, 40000, 3, 2, 1};
    ASSERT_EQ(fe_runtimedata_NewDomainEntry(&obj, &pEntry, &index), kOk);
    *pEntry = ActiveDomain{5, 9, 1, 2, 0};
    // Entry 1 now covers 5 to 12; with its first end of 9 it would not cover the query 6 to 10
    // below.
    ASSERT_EQ(fe_runtimedata_SetDomainEnd(&obj, 1, 12), kOk);

    uint16_t block = 0;
    uint16_t domain = 0;
    ASSERT_EQ(fe_runtimedata_GetDomainRef(&obj, 0, &block, &domain), kOk);
    EXPECT_EQ(block, 2u);
    EXPECT_EQ(domain, 3u);
    // Two entries make index 2 the first one out of range.
    EXPECT_EQ(fe_runtimedata_GetDomainRef(&obj, 2, &block, &domain), kTokentnErrFailure);
    EXPECT_EQ(recorder.last(kMsgTokentnActiveDomain)->pairs.at("iDomainIndexID"), "2");
    EXPECT_EQ(fe_runtimedata_SetDomainEnd(&obj, 2, 1), kTokentnErrFailure);
    EXPECT_EQ(recorder.last(kMsgTokentnDomainIndex)->pairs.at("domainIndex"), "2");

    const struct {
        int32_t from, to;
        uint32_t all;
        std::vector<uint16_t> expected;
    } cases[] = {{6, 10, 0, {0, 1}}, {4, 10, 0, {0}}, {6, 13, 0, {0}}, {50000, 50001, 0, {}}, {99, 99, 1, {0, 1}}};
    for (const auto &c : cases) {
        uint16_t indexes[4] = {};
        uint16_t count = 0;
        ASSERT_EQ(fe_runtimedata_ListDomainsCovering(&obj, indexes, &count, c.from, c.to, c.all), kOk);
        EXPECT_EQ(std::vector<uint16_t>(indexes, indexes + count), c.expected) << c.from << "," << c.to;
    }

    // Entry 1 was made with 0 as its last value and is removed as inactive; entry 0 stays.
    ASSERT_EQ(fe_runtimedata_FinalDomains(&obj), kOk);
    EXPECT_EQ(fe_runtimedata_DomainCount(&obj), 1u);
    EXPECT_TRUE(traced("TOKENTN: DomainRange [5,12] INACTIVE - REMOVE"));
    EXPECT_TRUE(traced("TOKENTN: Domain[block=2,num=3] Range [0,40000]"));
    ASSERT_EQ(FreeMatches(&obj, 1), kOk);
    EXPECT_EQ(fe_runtimedata_DomainCount(&obj), 0u);
    ASSERT_EQ(fe_runtimedata_FinalDomains(&obj), kOk);
    EXPECT_TRUE(traced("TOKENTN: No Final Active Domains"));
}

TEST_F(RuntimeDataTest, ClosedStoreAndMissingArguments) {
    const MatchSpan span{0, 1};
    EXPECT_EQ(fe_runtimedata_AddMatch(&obj, &span, nullptr), kTokentnErrInvalidArg);
    EXPECT_TRUE(reported(kMsgTokentnInvalidArg));
    // The store stays closed from here on, and TearDown then skips its own close.
    ASSERT_EQ(fe_runtimedata_ObjClose(&obj), kOk);
    EXPECT_EQ(fe_runtimedata_ObjClose(&obj), kTokentnErrInvalidHandle);
    EXPECT_EQ(fe_runtimedata_MatchCount(&obj), 0u);
    EXPECT_EQ(DumpMatches(&obj, "x", 0), kTokentnErrInvalidArg);
}

}  // namespace
}  // namespace nlex::test
