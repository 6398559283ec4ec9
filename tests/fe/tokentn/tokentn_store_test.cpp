// The store: getters with their range reports, the blocks to search, remap
// look-ups, unloading and releasing, and the holder's open and close.
#include <gtest/gtest.h>

#include <functional>

#include "fe/tokentn/tokentn_fixture.h"

namespace nlex::test {
namespace {

// Exercises the block store through its functions on data compiled from a source text. The usual
// path is parsedSource, an optional edit of the parsed blocks, loadSource, then look-ups that read
// the store held by obj. Getters by number must report an index out of range together with its
// limit, while searches and remaps answer in block order. Later tests unload, reload and release
// the data, and finally close and reopen the holder, which the fixture had already opened.
TEST_F(TokentnDataTest, GettersReportNumbersOutOfRange) {
    ASSERT_EQ(loadSource(parsedSource(kTestTokenSource)), kOk);
    DomainData *pData = nullptr;
    DomainDef *pDef = nullptr;
    PriorityList *pList = nullptr;
    ASSERT_EQ(blockData_GetDomainBlock(&obj, 0, &pData), kOk);
    EXPECT_EQ(pData, nullptr);  // a block without domain data
    ASSERT_EQ(blockData_GetDomainDef(&obj, 2, 1, &pDef), kOk);
    EXPECT_STREQ(pDef->pPool + pDef->nameOffset, "money");
    ASSERT_EQ(blockData_GetPriorityList(&obj, 2, 1, &pList), kOk);
    EXPECT_EQ(pList->count, 3u);

    struct Case {
        // The call is wrapped so that it runs inside the loop, after the errors of the case before
        // have been cleared.
        std::function<ResultCode()> call;
        uint32_t message;
        const char *key;
        const char *value;
        const char *maxValue;
    };
    const Case cases[] = {
        {[&] { return blockData_GetDomainBlock(&obj, 4, &pData); }, kMsgTokentnDomainBlock, "domain", "4", "4"},
        {[&] { return blockData_GetDomainDef(&obj, 9, 0, &pDef); }, kMsgTokentnDomainBlock, "domain", "9", "4"},
        {[&] { return blockData_GetDomainDef(&obj, 2, 2, &pDef); }, kMsgTokentnDomainNumber, "domain", "2", "2"},
        {[&] { return blockData_GetDomainDef(&obj, 0, 0, &pDef); }, kMsgTokentnDomainNumber, "domain", "0", "0"},
        {[&] { return blockData_GetPriorityList(&obj, 4, 0, &pList); }, kMsgTokentnDomainBlock, "domain", "4", "4"},
        {[&] { return blockData_GetPriorityList(&obj, 3, 1, &pList); }, kMsgTokentnPriorityList,
         "priorityListIndex", "1", "1"},
    };
    // The reported "max" is the number of entries, so it is itself the first invalid index: with
    // four blocks, 3 is valid and 4 is not. Block 9 fails on the block number before its domain is
    // looked at, and block 0, which has no domain data, reports a limit of 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        // Several rows expect the same message, so one left from an earlier row could hide a
        // missing report.
        errors.clear();
        EXPECT_EQ(c.call(), kTokentnErrOutOfRange);
        const RecordedError *pError = recorder.last(c.message);
        ASSERT_NE(pError, nullptr);
        EXPECT_EQ(pError->pairs.at(c.key), c.value);
        EXPECT_EQ(pError->pairs.at("max"), c.maxValue);
    }
}

TEST_F(TokentnDataTest, TreeAndNameGettersFollowTheReference) {
    ASSERT_EQ(loadSource(parsedSource(kTestTokenSource)), kOk);
    const PriorityList &list = block(2)->pDomainData->pLists[1];
    const char *pName = nullptr;
    // Starts at a value the getter is not expected to give, so a flag that was never written would
    // be noticed.
    uint16_t flag = 9;
    FunctionNode *pTree = nullptr;
    ASSERT_EQ(blockData_GetCheckTree(&obj, &list.pItems[0], &pName, &flag, &pTree), kOk);
    EXPECT_STREQ(pName, "number");
    EXPECT_EQ(flag, 1u);
    ASSERT_NE(pTree, nullptr);
    EXPECT_EQ(pTree->kind, kTokentnKindLessThan);
    // The flag may be null when the caller does not need it.
    ASSERT_EQ(blockData_GetCheckTree(&obj, &list.pItems[1], &pName, nullptr, &pTree), kOk);
    EXPECT_STREQ(pName, "ordinal");
    // A rule without a check is not an error: the call succeeds, still gives the name, and sets
    // the tree to null.
    EXPECT_EQ(pTree, nullptr);
    ASSERT_EQ(blockData_GetExpansionTree(&obj, &list.pItems[2], &pName, &flag, &pTree), kOk);
    EXPECT_STREQ(pName, "dollar");
    // The variable still held 1 from the first call, so 0 proves that it was written.
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(pTree, nullptr);
    ASSERT_EQ(blockData_GetTokenName(&obj, &list.pItems[2], &pName), kOk);
    EXPECT_STREQ(pName, "dollar");
}

// A file of many domain blocks: the search list keeps at most 299, and in
// file order whatever the order of the identifiers.
TEST_F(TokentnDataTest, BlocksToSearch) {
    toknc::Source source = parsedSource(kTestTokenSource);
    // Copied by value, because adding blocks to the vector can move its elements and would
    // invalidate a reference.
    const toknc::Block smp = source.blocks[3];
    toknc::Block x = source.blocks[3];
    x.domains.identifier = "x";
    source.blocks.push_back(x);
    ASSERT_EQ(loadSource(source), kOk);
    uint16_t blocks[kTokentnMaxSearchBlocks] = {};
    uint16_t count = 0;
    // The identifiers are passed with "smp" first, yet block 2, which belongs to "x", still leads
    // the result.
    char *order[] = {smp_, x_};
    ASSERT_EQ(blockData_BlocksToSearch(&obj, 2, order, blocks, &count, 0), kOk);
    EXPECT_EQ(std::vector<uint16_t>(blocks, blocks + count), (std::vector<uint16_t>{2, 3, 4}));
    count = 0;
    // With just the first identifier in use, the two blocks of "x" drop out.
    ASSERT_EQ(blockData_BlocksToSearch(&obj, 1, order, blocks, &count, 0), kOk);
    EXPECT_EQ(std::vector<uint16_t>(blocks, blocks + count), (std::vector<uint16_t>{3}));
    ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);

    // Five blocks plus 300 make 305, of which the first two have no domains. That leaves 303
    // candidates, numbered 2 to 304.
    for (int i = 0; i < 300; ++i) source.blocks.push_back(smp);
    ASSERT_EQ(loadSource(source), kOk);
    count = 0;
    // With the last argument set, blocks are taken without any identifier to match. The 299 kept
    // run from block 2, so the last one is 2 + 298 = 300.
    ASSERT_EQ(blockData_BlocksToSearch(&obj, 0, nullptr, blocks, &count, 1), kOk);
    EXPECT_EQ(count, 299u);
    EXPECT_EQ(blocks[298], 300u);
    count = 0;
    ASSERT_EQ(blockData_BlocksToSearch(&obj, 2, identifiers, blocks, &count, 0), kOk);
    EXPECT_EQ(count, 299u);
}

TEST_F(TokentnDataTest, FindRemapGivesTheFirstEntryInBlockOrder) {
    toknc::Source source = parsedSource(kTestTokenSource);
    // A second entry for "cash", in the later block 3, points to another domain. The answer must
    // still come from block 2.
    source.blocks[3].remap.entries.push_back(toknc::Remap{"normal", 4, 0, {"cash"}});
    ASSERT_EQ(loadSource(source), kOk);
    const char *pTarget = nullptr;
    uint16_t domain = 0;
    uint16_t target = 0;
    EXPECT_EQ(blockData_FindRemap(&obj, "cash", &pTarget, &domain, &target), 1);
    EXPECT_STREQ(pTarget, "money");
    EXPECT_EQ(domain, 0u);
    EXPECT_EQ(target, 3u);
    EXPECT_EQ(blockData_FindRemap(&obj, "letters", &pTarget, &domain, &target), 1);
    EXPECT_STREQ(pTarget, "spell");
    // Names are compared with case, and "money" in the next check is a target of a remap, not a
    // name that is remapped.
    EXPECT_EQ(blockData_FindRemap(&obj, "Cash", &pTarget, &domain, &target), 0);
    EXPECT_EQ(blockData_FindRemap(&obj, "money", &pTarget, &domain, &target), 0);
}

TEST_F(TokentnDataTest, UnloadTracesEveryBlockAndEmptiesTheStore) {
    toknc::Source source = parsedSource(kTestTokenSource);
    ASSERT_EQ(loadSource(source), kOk);
    traces.clear();
    ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    EXPECT_TRUE(traced("TOKENTN: removing block numbers ..."));
    EXPECT_TRUE(traced("TOKENTN: removing block currency ..."));
    int empty = 0;
    // A block without a name leaves two spaces in its trace line. Two of the four blocks are like
    // that.
    for (const auto &t : traces) empty += t.line() == "TOKENTN: removing block  ..." ? 1 : 0;
    EXPECT_EQ(empty, 2);
    EXPECT_EQ(store()->count, 0u);
    EXPECT_EQ(store()->ppBlocks, nullptr);
    // The escape's name has to go together with the blocks, or it would outlive the data it was
    // loaded with.
    EXPECT_EQ(obj.escNormal.pName, nullptr);
    // Loaded again after the unload, and released before the close.
    ASSERT_EQ(loadData(), kOk);
    ASSERT_EQ(blockData_ReleaseChunks(&obj), kOk);
    EXPECT_EQ(block(0)->pChunk, nullptr);
    EXPECT_EQ(block(0)->pChunkBase, nullptr);
    // Releasing again finds null chunk pointers and succeeds, so a repeated release is harmless.
    ASSERT_EQ(blockData_ReleaseChunks(&obj), kOk);
}

TEST_F(TokentnDataTest, HolderOpenAndClose) {
    ASSERT_EQ(fe_data_ObjClose(&obj), kOk);
    EXPECT_EQ(obj.pData, nullptr);
    EXPECT_TRUE(traced("TOKENTN: blockData : ObjClose End (0)"));
    // The first close cleared pData, and a second one is refused instead of freeing anything
    // twice.
    EXPECT_EQ(fe_data_ObjClose(&obj), kTokentnErrInvalidHandle);
    EXPECT_EQ(blockData_ReleaseChunks(&obj), kTokentnErrInvalidArg);
    EXPECT_TRUE(reported(kMsgTokentnInvalidArg));
    // Without a store the look-up answers "not found" and does not write through the null outputs.
    EXPECT_EQ(blockData_FindRemap(&obj, "cash", nullptr, nullptr, nullptr), 0);
    // Each of the four allocations of the open may fail: 24048, nothing kept.
    for (long k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        errors.clear();
        host.failNth(k);
        EXPECT_EQ(fe_data_ObjOpen(&obj), kTokentnErrNoMemory);
        host.failNth(0);
        EXPECT_TRUE(reported(kMsgTokentnNoMemory));
        EXPECT_EQ(obj.pData, nullptr);
    }
    traces.clear();
    ASSERT_EQ(fe_data_ObjOpen(&obj), kOk);
    const char *order[] = {"fe_data : ObjOpen Begin", "functionData : ObjOpen Begin", "domainDefs : ObjOpen Begin",
                           "blockData : ObjOpen Begin", "fe_data : ObjOpen End (0)"};
    size_t at = 0;
    // The index moves on when the next expected line turns up. Other traces may lie between, but
    // lines in the wrong order would leave it short of the end.
    for (const auto &t : traces)
        if (at < std::size(order) && t.line() == std::string("TOKENTN: ") + order[at]) ++at;
    EXPECT_EQ(at, std::size(order));
}

}  // namespace
}  // namespace nlex::test
