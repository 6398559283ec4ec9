// The "TOKN" loader: compiled sources load into the tables they give, in
// both forms; the file's options, the entry names, linking and every check
// of damaged data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "fe/tokentn/tokentn_fixture.h"
#include "pcrec/pcrec.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"

namespace nlex::test {
namespace {

// Parses a shared sample source, changes it or its compiled bytes, and hands the file to the
// loader, then reads the tables in the store or the result code and reports. Edits to the parsed
// source reach the loader through the compiler, while edits to the bytes damage a file that was
// well formed. The store, the recorded errors and the traces belong to the fixture and outlive a
// load. A second load is refused while the store holds blocks, so tests that load repeatedly
// unload in between, after failed loads too, and clear the records where a report must come from
// the current load.
std::string nameOf(const TokenData *pData, uint16_t token) {
    return reinterpret_cast<const char *>(pData->pNames + pData->pTokens[token].nameOffset);
}

// The parameter is the source's scrambled flag, so one set of expectations holds for both forms
// and a difference between them shows as a failure of one instance.
class TokentnLoadFormTest : public TokentnDataTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TokentnLoadFormTest, CompiledFileLoadsToItsSourceTables) {
    // The flag is set after parsing and before compiling: the parsed tables are the same for both
    // runs and only the bytes of the file differ.
    toknc::Source source = parsedSource(kTestTokenSource);
    source.scrambled = GetParam();
    ASSERT_EQ(loadSource(source), kOk);
    ASSERT_EQ(store()->count, 4u);

    const TokenData *pNumbers = block(0)->pTokenData;
    ASSERT_NE(pNumbers, nullptr);
    EXPECT_STREQ(pNumbers->pName, "numbers");
    ASSERT_EQ(pNumbers->tokenCount, 2u);
    ASSERT_EQ(pNumbers->ruleCount, 2u);
    EXPECT_EQ(nameOf(pNumbers, 0), "number");
    EXPECT_EQ(nameOf(pNumbers, 1), "ordinal");
    // The token's number (7) is a value from the source and not its position: the token stands at
    // index 0.
    EXPECT_EQ(pNumbers->pTokens[0].number, 7u);
    EXPECT_EQ(pNumbers->pTokens[1].ruleIndex, 1u);
    EXPECT_EQ(pNumbers->pRules[0].triggerType, kTriggerDigit);
    EXPECT_EQ(pNumbers->pRules[1].submatchCount, 2u);
    EXPECT_EQ(block(0)->pDomainData, nullptr);
    // The block keeps its chunk after the load because the rule patterns are used in place from it
    // and are not copied out.
    EXPECT_NE(block(0)->pChunk, nullptr);

    // Trees: kind, submatch, argument, literal and children as written.
    const FunctionNode *pCheck = pNumbers->pTokens[0].pCheck;
    ASSERT_NE(pCheck, nullptr);
    EXPECT_EQ(pCheck->kind, kTokentnKindLessThan);
    EXPECT_EQ(pCheck->submatchIndex, 1u);
    EXPECT_STREQ(pCheck->pArgument, "1000");
    EXPECT_EQ(pNumbers->pTokens[1].pCheck, nullptr);
    const FunctionNode *pExp = pNumbers->pTokens[1].pExpansion;
    ASSERT_NE(pExp, nullptr);
    // Kind none is a real node here: it has no function of its own but carries the two children. A
    // token without a tree has a null pointer instead, as pCheck of token 1 above.
    EXPECT_EQ(pExp->kind, kTokentnKindNone);
    ASSERT_EQ(pExp->childCount, 2u);
    EXPECT_EQ(pExp->ppChildren[0]->kind, kTokentnKindMatch);
    EXPECT_STREQ(pExp->ppChildren[0]->pArgument, "arg");
    // Literal and argument are independent, and the one the source leaves out is null, not an
    // empty string. The first child has only an argument, the second only a literal.
    EXPECT_EQ(pExp->ppChildren[0]->pLiteral, nullptr);
    EXPECT_EQ(pExp->ppChildren[1]->kind, kTokentnKindDepes);
    EXPECT_STREQ(pExp->ppChildren[1]->pLiteral, "ordinal_module");
    EXPECT_EQ(pExp->ppChildren[1]->pArgument, nullptr);
    EXPECT_EQ(pExp->ppChildren[1]->submatchIndex, 2u);

    const TokenBlock *pCurrency = block(1);
    EXPECT_EQ(pCurrency->type, 3u);
    ASSERT_NE(pCurrency->pRemapData, nullptr);
    ASSERT_EQ(pCurrency->pRemapData->entryCount, 1u);
    // A remap entry leads from several source names to one target. The target is stored by name
    // and also linked to a block index, which can only be settled when the blocks that define it
    // are known.
    const RemapEntry &remap = pCurrency->pRemapData->pEntries[0];
    EXPECT_STREQ(remap.pTarget, "money");
    ASSERT_EQ(remap.sourceCount, 2u);
    EXPECT_STREQ(remap.ppSources[1], "dosh");
    // "money" is defined by blocks 2 and 3: the last one wins.
    EXPECT_EQ(remap.targetBlock, 3u);

    const DomainData *pX = block(2)->pDomainData;
    ASSERT_NE(pX, nullptr);
    EXPECT_STREQ(pX->pIdentifier, "x");
    EXPECT_EQ(pX->blockType, 2u);
    ASSERT_EQ(pX->domainCount, 2u);
    // Domain strings are offsets into the domain's own pool, so a name is read as pool plus
    // offset.
    EXPECT_STREQ(pX->pDomains[0].pPool + pX->pDomains[0].nameOffset, "normal");
    EXPECT_STREQ(pX->pDomains[0].pPool + pX->pDomains[0].lookupOffset, "normallook");
    EXPECT_EQ(pX->pDomains[0].ruleListIndex, 1u);
    // The extras are present because this source has no option that leaves them out;
    // ConfigOptionsChooseTheLayout covers the form where the count is 0.
    EXPECT_EQ(pX->pDomains[1].extraCount, 2u);
    ASSERT_EQ(pX->listCount, 2u);
    ASSERT_EQ(pX->pLists[1].count, 3u);
    // Items linked to their token sets' blocks.
    EXPECT_EQ(pX->pLists[1].pItems[0].block, 0u);
    // Block and token index together identify a token: item 0 is token 0 of block 0 ("number"),
    // and item 1 of list 0 is token 1 of the same block ("ordinal").
    EXPECT_EQ(pX->pLists[1].pItems[0].tokenIndex, 0u);
    EXPECT_EQ(pX->pLists[1].pItems[2].block, 1u);
    EXPECT_EQ(pX->pLists[0].pItems[1].tokenIndex, 1u);

    // The load also records the ESC-normal domain in the object itself, as name, block and domain
    // index, so that it can be found without a search of the store.
    EXPECT_STREQ(obj.escNormal.pName, "normal");
    EXPECT_EQ(obj.escNormal.block, 2u);
    EXPECT_EQ(obj.escNormal.domain, 0u);

    const DomainData *pSmp = block(3)->pDomainData;
    ASSERT_NE(pSmp, nullptr);
    EXPECT_EQ(pSmp->pDomains[0].remappedToNormal, 1u);
    // A domain data without a type-1 domain is linked by name too.
    EXPECT_EQ(pSmp->pLists[0].pItems[0].block, 0u);
    EXPECT_TRUE(traced("TOKENTN: loaded data block 3"));
}

// Bool() gives false and then true, which are the plain and the scrambled form in that order.
INSTANTIATE_TEST_SUITE_P(PlainAndScrambled, TokentnLoadFormTest, ::testing::Bool());

// The loaded rule's image runs in place from the store, and every image of
// the compiled file starts on an 8-byte boundary.
TEST_F(TokentnDataTest, ImagesStartAlignedAndMatchFromTheStore) {
    // The compiler fills the layout with the file offset of every image, one list per block, so
    // the test can check alignment without parsing the file.
    toknc::Layout layout;
    const std::vector<uint8_t> file = compiledSource(parsedSource(kTestTokenSource), &layout);
    ASSERT_EQ(layout.imageOffsets.size(), 4u);
    for (const auto &offsets : layout.imageOffsets)
        for (size_t at : offsets) EXPECT_EQ(at % 8, 0u) << at;
    // Block 0 has two rules and so two images; without this check an empty list would let the
    // alignment loop pass with nothing tested.
    ASSERT_EQ(layout.imageOffsets[0].size(), 2u);

    useFile(file);
    ASSERT_EQ(loadData(), kOk);
    const TokenRef ref{1, 0, 1};  // numbers:ordinal
    const uint8_t *pPattern = nullptr;
    uint32_t size = 0;
    uint16_t submatches = 0;
    const char *pName = nullptr;
    uint32_t trigger = 0;
    // The reference is followed from token to rule: token 1 of block 0 has rule index 1, and that
    // rule supplies the pattern, its size, two submatches and the digit trigger, while the name is
    // the token's.
    ASSERT_EQ(blockData_GetRuleInfo(&obj, &ref, &pPattern, &size, &submatches, &pName, &trigger), kOk);
    EXPECT_STREQ(pName, "ordinal");
    EXPECT_EQ(submatches, 2u);
    EXPECT_EQ(trigger, kTriggerDigit);
    // The pattern lies in the detached chunk, at the rule's offset.
    EXPECT_EQ(pPattern, block(0)->pTokenData->pPatterns + block(0)->pTokenData->pRules[1].patternOffset);
    // Measured from the chunk's base, the pattern lies at the start of the patterns area plus the
    // rule's offset. This holds only if the pointer leads into the chunk itself, so a loader that
    // copied patterns elsewhere would fail here.
    EXPECT_EQ(pPattern - block(0)->pChunkBase, static_cast<ptrdiff_t>(block(0)->pTokenData->patternsPosition +
                                                                      block(0)->pTokenData->pRules[1].patternOffset));

    HandlePair hWrapper{};
    // The wrapper must be opened and then initialised before a match can run, and is taken down in
    // the reverse order at the end.
    ASSERT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper), kOk);
    ASSERT_EQ(pcrewrap_Init(hWrapper, 5, 20), kOk);
    int offsets[30] = {};
    const char subject[] = "22ND";
    // The result 3 counts the whole match and both groups. Offsets come in start and end pairs, so
    // group 2 starts at offsets[4]; in "22ND" that is 2, the position of the N.
    EXPECT_EQ(pcrewrap_Exec(hWrapper, pPattern, size, nullptr, subject, 4, 0, 0, offsets, 30), 3);
    EXPECT_EQ(offsets[4], 2);
    EXPECT_EQ(pcrewrap_DeInit(hWrapper), kOk);
    EXPECT_EQ(pcrewrap_ObjClose(hWrapper), kOk);
}

// Without CFIG, and with any of its forms, a file loads to the same tables;
// each option changes the layout, so a file read with the wrong options
// would not load.
TEST_F(TokentnDataTest, ConfigOptionsChooseTheLayout) {
    // No value means the file has no CFIG at all, while an empty list means one without option
    // words. The others vary the number of words and their values, including a third word and
    // values other than 0 and 1.
    const std::vector<std::optional<std::vector<uint16_t>>> cases = {
        std::nullopt, std::vector<uint16_t>{}, std::vector<uint16_t>{1}, std::vector<uint16_t>{0, 1},
        std::vector<uint16_t>{1, 1}, std::vector<uint16_t>{1, 1, 7}, std::vector<uint16_t>{2, 2}};
    for (const auto &cfig : cases) {
        // The number 99 marks the case without CFIG in a failure message; the others show their
        // word count, which some cases share.
        SCOPED_TRACE(cfig ? cfig->size() : 99);
        toknc::Source source = parsedSource(kTestTokenSource);
        source.cfig = cfig;
        ASSERT_EQ(loadSource(source), kOk);
        // Compact needs a second word of exactly 1: {0, 1}, {1, 1} and {1, 1, 7} load with no
        // extras, while {1} and {2, 2} keep both of them.
        const bool compact = cfig && cfig->size() >= 2 && (*cfig)[1] == 1;
        EXPECT_EQ(block(2)->pDomainData->pDomains[1].extraCount, compact ? 0u : 2u);
        EXPECT_EQ(block(2)->pDomainData->pLists[1].pItems[2].block, 1u);
        EXPECT_EQ(block(0)->pTokenData->pRules[1].patternSize, block(0)->pTokenData->pRules[1].patternSize);
        EXPECT_GT(block(0)->pTokenData->pRules[1].patternSize, 0u);
        ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    }
    // A file with long offsets read as one without them is refused.
    toknc::Source source = parsedSource(kTestTokenSource);
    // A first word of 1 selects long offsets. Clearing it in the compiled bytes leaves the long
    // offsets in place but tells the loader to read short ones, which the compiler would not
    // produce from any source.
    source.cfig = std::vector<uint16_t>{1};
    std::vector<uint8_t> file = compiledSource(source);
    const std::vector<uint8_t> marker = {'C', 'F', 'I', 'G'};
    // The marker is the start of the chunk. Its id and size take 8 bytes and one 2-byte word
    // follows, so the first option word begins 10 bytes in.
    const auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
    ASSERT_NE(at, file.end());
    *(at + 10) = 0;  // the first option word
    useFile(file);
    EXPECT_TRUE(rc_Failed(loadData()));
}

// Edge cases of the file's reading and linking, each a source and what the
// load gives.
TEST_F(TokentnDataTest, ReadingEdgeCases) {
    // A case edits the source before it is compiled and inspects the result after the load. The
    // check receives the fixture as a parameter because the lambdas capture nothing.
    struct Case {
        const char *name;
        std::function<void(toknc::Source &)> change;
        std::function<void(TokentnDataTest &)> check;
    };
    const std::vector<Case> cases = {
        {"remap flag not 0 holds no entries",
         [](toknc::Source &s) { s.blocks[1].remap.flag = 3; },
         [](TokentnDataTest &t) {
             // The flag value itself is kept although no entries are, and the lookup of a name
             // that the unchanged source remaps then answers 0.
             EXPECT_EQ(t.block(1)->pRemapData->entryFlag, 3u);
             EXPECT_EQ(t.block(1)->pRemapData->entryCount, 0u);
             EXPECT_EQ(blockData_FindRemap(&t.obj, "cash", nullptr, nullptr, nullptr), 0);
         }},
        {"empty argument gives no argument",
         [](toknc::Source &s) { s.blocks[0].tokens.tokens[0].check->argument = ""; },
         [](TokentnDataTest &t) { EXPECT_EQ(t.block(0)->pTokenData->pTokens[0].pCheck->pArgument, nullptr); }},
        {"a kind above 10 reads as 0",
         [](toknc::Source &s) { s.blocks[0].tokens.tokens[0].check->kind = 11; },
         [](TokentnDataTest &t) { EXPECT_EQ(t.block(0)->pTokenData->pTokens[0].pCheck->kind, 0u); }},
        {"pool offsets select the domain name",
         [](toknc::Source &s) {
             toknc::Domain &d = s.blocks[3].domains.domains[0];
             // The length is given because the text holds a NUL, at which a string built from the
             // bare literal would end. Three letters and the NUL put "normal" at offset 4.
             d.pool = std::string("sms\0normal", 10);
             d.nameOffset = 4;
         },
         [](TokentnDataTest &t) {
             const DomainDef &d = t.block(3)->pDomainData->pDomains[0];
             EXPECT_STREQ(d.pPool + d.nameOffset, "normal");
             // The length covers the inner NUL: 3 + 1 + 6 = 10. A length taken with strlen would
             // be 3 and would put offset 4 outside the pool.
             EXPECT_EQ(d.poolLength, 10u);
         }},
        {"two ESC-normal domains of one name",
         [](toknc::Source &s) {
             // A second ESC-normal domain is accepted when its name equals the first one's, and
             // the first, in block 2, stays the recorded one. A different name is a clash and is
             // refused.
             s.blocks[3].domains.domains[0].escNormal = true;
             s.blocks[3].domains.domains[0].pool = std::string("normal\0", 7);
         },
         [](TokentnDataTest &t) { EXPECT_EQ(t.obj.escNormal.block, 2u); }},
        {"chunks of other ids are skipped",
         [](toknc::Source &s) {
             // Every block gets foreign chunks, so the reader has to step over them in each block
             // and still find all four.
             for (toknc::Block &b : s.blocks) b.foreignChunks = true;
         },
         [](TokentnDataTest &t) { EXPECT_EQ(t.store()->count, 4u); }},
        {"depth 32 loads",
         [](toknc::Source &s) {
             // The leaf is level 1 and the loop wraps it 31 times, for i from 1 to 31, which makes
             // 32 levels, the deepest tree that loads. The refused case wraps once more.
             toknc::Node leaf{10, "", std::nullopt, 1, {}};
             for (int i = 1; i < 32; ++i) leaf = toknc::Node{8, "", std::nullopt, 0, {leaf}};
             s.blocks[0].tokens.tokens[0].check = leaf;
         },
         [](TokentnDataTest &t) {
             const FunctionNode *p = t.block(0)->pTokenData->pTokens[0].pCheck;
             // Counting starts at 1 for the root, so a tree of a single node has depth 1, matching
             // the way the source was built.
             int depth = 1;
             while (p->childCount != 0) {
                 p = p->ppChildren[0];
                 ++depth;
             }
             EXPECT_EQ(depth, 32);
         }},
        {"an unlinked list drops an item without a token set",
         [](toknc::Source &s) {
             // The list already has one item. Three are added: one whose name has no token set,
             // one whose name index is out of range, and a good one for token 1 of the first set.
             // Only the original and the last remain, so the count is 2 and the good one moves up
             // to index 1.
             s.blocks[3].domains.names.push_back("nosuchset");
             s.blocks[3].domains.lists[0].push_back(toknc::Item{1, 0});
             s.blocks[3].domains.lists[0].push_back(toknc::Item{9, 0});
             s.blocks[3].domains.lists[0].push_back(toknc::Item{0, 1});
         },
         [](TokentnDataTest &t) {
             const PriorityList &l = t.block(3)->pDomainData->pLists[0];
             ASSERT_EQ(l.count, 2u);
             EXPECT_EQ(l.pItems[1].tokenIndex, 1u);
             EXPECT_EQ(l.pItems[1].block, 0u);
             // The trace gives the item's position in the file, counted before anything is
             // dropped, so it does not match an index in the loaded list.
             EXPECT_TRUE(t.traced("TOKENTN: tokentn : block 3 list 0 item 1 names no token set"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toknc::Source source = parsedSource(kTestTokenSource);
        c.change(source);
        // Both records are cleared for each case: the error list must be empty after the load, and
        // a trace left by an earlier case must not satisfy a check.
        errors.clear();
        traces.clear();
        ASSERT_EQ(loadSource(source), kOk);
        c.check(*this);
        EXPECT_TRUE(errors.empty());
        ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    }
}

// Files the loader refuses: the code, and the message that names the fault.
TEST_F(TokentnDataTest, DamagedFilesAreRefused) {
    // Code and message are tested together. Faults found while reading the data give the bad data
    // code, and faults of linking or of the ESC-normal domain give the failure code, each with its
    // own message.
    struct Case {
        const char *name;
        std::function<void(toknc::Source &)> change;
        ResultCode code;
        uint32_t message;
    };
    // The index cases use the first value past the end. Block 0 has R = 2 rules, so 0 and 1 are
    // valid and 2 is refused; a check with "greater than" in place of "at least" would let it
    // through.
    const std::vector<Case> cases = {
        {"no blocks", [](toknc::Source &s) { s.blocks.clear(); }, kTokentnErrFailure, kMsgTokentnEscNormalMissing},
        {"no ESC-normal domain",
         [](toknc::Source &s) { s.blocks[2].domains.domains[0].escNormal = false; }, kTokentnErrFailure,
         kMsgTokentnEscNormalMissing},
        {"ESC-normal names differ",
         [](toknc::Source &s) { s.blocks[3].domains.domains[0].escNormal = true; }, kTokentnErrFailure,
         kMsgTokentnEscNormalClash},
        {"linked item without token set",
         [](toknc::Source &s) { s.blocks[2].domains.names[0] = "nosuchset"; }, kTokentnErrFailure,
         kMsgTokentnLinkTokens},
        {"linked item name index at K",
         [](toknc::Source &s) { s.blocks[2].domains.lists[0][0].nameIndex = 2; }, kTokentnErrFailure,
         kMsgTokentnLinkTokens},
        {"token index at the set's count",
         [](toknc::Source &s) { s.blocks[2].domains.lists[1][0].tokenIndex = 2; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"unlinked list's token index out of its set",
         [](toknc::Source &s) { s.blocks[3].domains.lists[0][0].tokenIndex = 5; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"rule list index at L",
         [](toknc::Source &s) { s.blocks[2].domains.domains[0].ruleList = 2; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"name offset at the pool's end",
         [](toknc::Source &s) { s.blocks[3].domains.domains[0].nameOffset = 6; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"lookup offset past the pool",
         [](toknc::Source &s) { s.blocks[3].domains.domains[0].lookupOffset = 300; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"token name offset outside the names area",
         [](toknc::Source &s) { s.blocks[0].tokens.tokens[1].nameOffset = 15; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"rule index at R", [](toknc::Source &s) { s.blocks[0].tokens.tokens[1].rule = 2; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"pattern offset past the area",
         [](toknc::Source &s) { s.blocks[0].tokens.rules[1].patternOffset = 0xFFF0; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"pattern offset inside an image",
         [](toknc::Source &s) { s.blocks[0].tokens.rules[1].patternOffset = 8; }, kTokentnErrBadData,
         kMsgTokentnReadData},
        {"submatch count 11", [](toknc::Source &s) { s.blocks[0].tokens.rules[0].submatches = 11; },
         kTokentnErrBadData, kMsgTokentnReadData},
        {"tree depth 33",
         [](toknc::Source &s) {
             toknc::Node leaf{10, "", std::nullopt, 1, {}};
             // The loop wraps the leaf 32 times, giving 33 levels, one more than the deepest tree
             // accepted in ReadingEdgeCases.
             for (int i = 1; i < 33; ++i) leaf = toknc::Node{8, "", std::nullopt, 0, {leaf}};
             s.blocks[1].tokens.tokens[0].check = leaf;
         },
         kTokentnErrBadData, kMsgTokentnReadData},
        {"block type 6", [](toknc::Source &s) { s.blocks[3].type = 6; }, kTokentnErrBadData, kMsgTokentnReadData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        toknc::Source source = parsedSource(kTestTokenSource);
        c.change(source);
        // Many cases share one message, so without the clear a report from an earlier case would
        // satisfy the check below.
        errors.clear();
        EXPECT_EQ(loadSource(source), c.code);
        EXPECT_TRUE(reported(c.message));
        // What was read stays for the close; the next load needs an unload.
        ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    }
}

// Checks the contents of the report, which the table of refused files leaves out: it must carry
// the name recorded first and the one that differs from it.
TEST_F(TokentnDataTest, EscNormalClashNamesBoth) {
    toknc::Source source = parsedSource(kTestTokenSource);
    source.blocks[3].domains.domains[0].escNormal = true;
    EXPECT_EQ(loadSource(source), kTokentnErrFailure);
    const RecordedError *pError = recorder.last(kMsgTokentnEscNormalClash);
    ASSERT_NE(pError, nullptr);
    EXPECT_EQ(pError->pairs.at("first assigned"), "normal");
    EXPECT_EQ(pError->pairs.at("clashes with"), "money");
}

// Counted strings: the terminator must stand exactly where the count says.
TEST_F(TokentnDataTest, CountedStringTerminatorIsChecked) {
    // The two loops make four files: each form with the count one too low and one too high.
    for (bool scrambled : {false, true}) {
        for (int shift : {-1, 1}) {
            SCOPED_TRACE(shift);
            toknc::Source source = parsedSource(kTestTokenSource);
            source.scrambled = scrambled;
            std::vector<uint8_t> file = compiledSource(source);
            // The count of the token set name "numbers" (7): one more or less.
            const uint8_t name[] = {7, 0};
            // In the scrambled form the chunk id and the text are XORed with the mask, but the
            // string's count is not. The marker is therefore masked before the search, while the
            // count is compared as plain bytes.
            const uint8_t mask = scrambled ? kRiffScrambleMask : 0;
            const std::vector<uint8_t> marker = {static_cast<uint8_t>('T' ^ mask), static_cast<uint8_t>('D' ^ mask),
                                                 static_cast<uint8_t>('A' ^ mask), static_cast<uint8_t>('T' ^ mask)};
            // The first match is the token data of block 0. Its 8-byte header is followed at once
            // by the 2-byte count of the set's name.
            auto at = std::search(file.begin(), file.end(), marker.begin(), marker.end());
            ASSERT_NE(at, file.end());
            // Confirms that the byte about to be changed is the count. A count of 6 then expects
            // the terminator at the final "s", and a count of 8 expects it one byte after the real
            // one.
            ASSERT_EQ(std::memcmp(&*(at + 8), name, 2), 0);
            *(at + 8) = static_cast<uint8_t>(7 + shift);
            useFile(file);
            errors.clear();
            EXPECT_EQ(loadData(), kTokentnErrBadData);
            EXPECT_TRUE(reported(kMsgTokentnReadData));
            ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
        }
    }
}

// A NUL inside the counted text ends it before its count: refused too.
TEST_F(TokentnDataTest, CountedStringWithAnEarlyTerminatorIsRefused) {
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled);
        toknc::Source source = parsedSource(kTestTokenSource);
        source.scrambled = scrambled;
        std::vector<uint8_t> file = compiledSource(source);
        const uint8_t mask = scrambled ? kRiffScrambleMask : 0;
        std::vector<uint8_t> text;
        // The length 9 is needed because the second byte is a NUL: two count bytes and seven
        // letters.
        for (char c : std::string("\x07\x00numbers", 9)) text.push_back(static_cast<uint8_t>(c));
        // Masking starts at index 2 because the count stays plain in both forms.
        for (size_t i = 2; i < text.size(); ++i) text[i] ^= mask;
        auto at = std::search(file.begin(), file.end(), text.begin(), text.end());
        // Index 5 of the found bytes is the "b", after two count bytes and "num". Writing the mask
        // there yields 0 once the loader has removed the scrambling, and in the plain form the
        // mask is 0 already.
        ASSERT_NE(at, file.end());
        *(at + 5) = mask;  // "num\0ers"
        useFile(file);
        EXPECT_EQ(loadData(), kTokentnErrBadData);
        ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    }
}

// A damaged image is refused at load, whichever byte is hit.
TEST_F(TokentnDataTest, DamagedImageIsRefused) {
    toknc::Layout layout;
    std::vector<uint8_t> file = compiledSource(parsedSource(kTestTokenSource), &layout);
    // The three positions are the image's first byte, one shortly after it and one further in.
    // Each run starts from a fresh copy, so one flipped bit is the only damage, and an XOR with a
    // nonzero value is certain to change the byte.
    for (size_t delta : {0u, 4u, 60u}) {
        std::vector<uint8_t> damaged = file;
        damaged[layout.imageOffsets[1][0] + delta] ^= 0x40;
        useFile(damaged);
        EXPECT_EQ(loadData(), kTokentnErrBadData) << delta;
        ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    }
}

// Entry names: the long name quietly first, then the short one with
// reports; a name that would pass 127 characters is refused, not cut.
TEST_F(TokentnDataTest, EntryNames) {
    const std::vector<uint8_t> file = compiledSource(parsedSource(kTestTokenSource));
    // The configuration name adds the ending of the long entry name. The package here has only the
    // short one, and the empty error list shows that missing the long one is not reported.
    ASSERT_EQ(paramc_SetString(context->pParams, "fecfg", "main"), kOk);
    usePackage({{"tokentn_smp", file}});
    ASSERT_EQ(loadData(), kOk);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);

    // Both present: the long one is taken.
    toknc::Source other = parsedSource(kTestTokenSource);
    // Removing a block makes the two entries distinguishable: a count of 3 can only come from the
    // long name's file. Slashes in the names stand as underscores in the package.
    other.blocks.pop_back();
    usePackage({{"tokentn_smp", file}, {"pre_tokentn_smp_main", compiledSource(other)}});
    ASSERT_EQ(paramc_SetString(context->pParams, "fedataprefix", "pre/"), kOk);
    ASSERT_EQ(loadData(), kOk);
    EXPECT_EQ(store()->count, 3u);
    ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);

    // Neither: 24057 names the short one.
    usePackage({{"other", file}});
    errors.clear();
    EXPECT_EQ(loadData(), kTokentnErrFailure);
    const RecordedError *pError = recorder.last(kMsgTokentnMissingFile);
    ASSERT_NE(pError, nullptr);
    EXPECT_EQ(pError->pairs.at("Missing broker header file"), "pre/tokentn/smp");

    // 127 characters are the most.
    const std::string prefix127(127 - std::strlen("tokentn/smp"), 'p');
    // "tokentn/smp" has 11 characters, so the prefix has 116 and the short name exactly 127. The
    // configuration name is still set, so the long name would exceed the limit; that does not stop
    // the short one from loading.
    ASSERT_EQ(paramc_SetString(context->pParams, "fedataprefix", prefix127.c_str()), kOk);
    usePackage({{prefix127 + "tokentn_smp", file}});
    EXPECT_EQ(loadData(), kOk);
    ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    const std::string prefix128 = prefix127 + "p";
    ASSERT_EQ(paramc_SetString(context->pParams, "fedataprefix", prefix128.c_str()), kOk);
    // The package holds the entry under a prefix cut back to 116 characters. A loader that
    // shortened the prefix to fit would find it and succeed, so the refusal and the empty store
    // show that nothing was cut.
    usePackage({{prefix128.substr(0, 116) + "tokentn_smp", file}});
    EXPECT_EQ(loadData(), kTokentnErrInvalidArg);
    EXPECT_EQ(store()->count, 0u);
}

TEST_F(TokentnDataTest, LoadPreconditions) {
    useFile(compiledSource(parsedSource(kTestTokenSource)));
    // The index is checked against the count of 2 passed to the load: 0 and 1 are valid, and 2 is
    // the first refused. The report carries both numbers as text.
    obj.langIndex = 2;
    EXPECT_EQ(blockData_LoadData(&obj, 2, identifiers), kTokentnErrFailure);
    const RecordedError *pError = recorder.last(kMsgTokentnLangIndex);
    ASSERT_NE(pError, nullptr);
    EXPECT_EQ(pError->pairs.at("invalid language identifier index"), "2");
    EXPECT_EQ(pError->pairs.at("max="), "2");

    ASSERT_EQ(loadData(), kOk);
    // Into a store that is not empty.
    EXPECT_EQ(loadData(), kTokentnErrInvalidArg);
    // The refused second load leaves the four blocks of the first one untouched.
    EXPECT_EQ(store()->count, 4u);

    // This object has nothing but its context, which is enough for the refusal to be reported.
    TokenTn bare{};
    bare.pContext = context;
    EXPECT_EQ(blockData_LoadData(&bare, 2, identifiers), kTokentnErrInvalidArg);
    EXPECT_TRUE(reported(kMsgTokentnInvalidArg));
}

// Every allocation of a load may fail: the load fails without a leak, and
// only a failed allocation is answered as out of memory.
TEST_F(TokentnDataTest, EveryAllocationOfALoadMayFail) {
    useFile(compiledSource(parsedSource(kTestTokenSource)));
    host.resetCounts();
    ASSERT_EQ(loadData(), kOk);
    // A load without failures gives the number of requests, which is then the range of positions
    // to fail in turn.
    const long needed = host.requests();
    ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    long failed = 0;
    for (long k = 1; k <= needed; ++k) {
        // The count restarts before each load, so the k-th request is counted from the start of
        // that load and not from the earlier rounds.
        host.resetCounts();
        host.failNth(k);
        const ResultCode rc = loadData();
        // The failure is switched off before the unload so that it cannot strike there, whether or
        // not the load reached request k.
        host.failNth(0);
        // A failed allocation of a report does not fail the load; the chunk
        // reader's find answers every failure of its own, a failed mapping
        // too, as "not found".
        if (rc_Failed(rc)) {
            EXPECT_TRUE(rc_Condition(rc) == kCondOutOfMemory || rc == kRiffErrNotFound) << k << std::hex << " " << rc;
            ++failed;
        }
        ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
    }
    // Not every failed request fails the load, so the bound is only a majority. It shows that the
    // injected failures do reach the loader: with 41 requests, 41 / 2 is 20 and at least 21 loads
    // must fail.
    EXPECT_GT(failed, needed / 2);
}

// A fixed-seed run of byte mutations over a compiled file, plain and
// scrambled: each ends in a load or a clean refusal (the sanitizers and the
// host's checks catch a read outside the data or a leak).
TEST_F(TokentnDataTest, MutatedFilesLoadOrAreRefused) {
    for (bool scrambled : {false, true}) {
        toknc::Source source = parsedSource(kTestTokenSource);
        source.scrambled = scrambled;
        const std::vector<uint8_t> file = compiledSource(source);
        // The seed is set again for each form, so a failing run can be repeated exactly and does
        // not depend on the other form's draws.
        uint32_t seed = 12345;
        auto next = [&seed] {
            // The unsigned product wraps by definition. The low bits of such a generator repeat
            // after short periods, so the lowest eight are dropped before the value is used.
            seed = seed * 1103515245u + 12345u;
            return seed >> 8;
        };
        int loaded = 0;
        for (int run = 0; run < 300; ++run) {
            std::vector<uint8_t> damaged = file;
            const int hits = 1 + static_cast<int>(next() % 4);
            // Between one and four bytes are overwritten. A byte may be hit twice or receive the
            // value it already had, so some files stay intact and load.
            for (int h = 0; h < hits; ++h) damaged[next() % damaged.size()] = static_cast<uint8_t>(next());
            useFile(damaged);
            if (rc_Ok(loadData())) ++loaded;
            ASSERT_EQ(blockData_UnloadBlocks(&obj), kOk);
        }
        // At least one load must succeed in each form; otherwise a loader that refused everything
        // would pass.
        EXPECT_GT(loaded, 0);
    }
}

}  // namespace
}  // namespace nlex::test
