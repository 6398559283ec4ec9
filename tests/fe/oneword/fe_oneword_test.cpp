// The word stage's object over the sample package: what it reads when it
// opens and reopens, the trees of its tree file (and the files it refuses,
// with nothing left behind), the handle checks, and ProcessStart, which hands
// the pruning parameters to every tree.
#include <cstring>

#include "fe/oneword/oneword_fixture.h"
#include "runtime/map.h"
#include "runtime/objc.h"

namespace nlex::test {
namespace {

// A tree whose word "a" reads "a:", "i:" or "u:".
const char kTree[] =
    "graphemes # a b\nphonemes a: i: u:\nparam transcriptions 3\nparam threshold 1000\n"
    "tree\n(cur a [0 a: | 10 i: | 20 u:] [0 u:])\n";

// Extends the fixture with two readings the tests compare before and after an operation: how often
// the shared objects are held, and which parameter values a tree's node holds.
class OneWordObjectTest : public OneWordTest {
public:
    // The reference counts of the stage's shared objects.
    std::vector<int> refs() {
        std::vector<int> out;
        for (const char *pName : {"LINGDB", "FE_DCTLKP", "FE_DEPES", "PHONMAP"}) {
            ObjcRecord *pRecord = nullptr;
            if (rc_Failed(objc_GetObject(engine->pContext->pObjects, pName, &pRecord))) {
                // A missing object takes the value -1 instead of being skipped, so each position
                // in the result keeps meaning the same object and two results can be compared.
                out.push_back(-1);
                continue;
            }
            // The look-up above takes a reference of its own, so one is subtracted: a count of 3
            // read here means 2 holders besides this function. The release that follows gives that
            // reference back.
            out.push_back(static_cast<int>(pRecord->refCount) - 1);
            objc_ReleaseObject(engine->pContext->pObjects, pName);
        }
        return out;
    }
    // Reads the values straight from the tree's node, so it shows what the tree holds now and not
    // what the parameters say. The result is ordered by the ids 0, 1, 2 and 5, so index 3 is id 5.
    // An unknown tree is a test failure and gives an empty result.
    std::vector<uint32_t> treeParams(const char *pTree) {
        G2PNode *pNode = fe_oneword_FindTree(stage(), pTree);
        EXPECT_NE(pNode, nullptr) << pTree;
        if (pNode == nullptr) return {};
        NodeParam p[] = {{0, 0}, {1, 0}, {2, 0}, {5, 0}};
        EXPECT_EQ(dtg2p_GetParamList(&pNode->base, p, 4), kErrNone);
        return {p[0].value, p[1].value, p[2].value, p[3].value};
    }
};

TEST_F(OneWordObjectTest, OpensOverTheSampleWithItsTreesAndConfiguration) {
    ASSERT_EQ(openEngine(), kOk);
    // Taken with the engine open but not yet the stage, so later differences are the stage's own
    // references.
    const std::vector<int> before = refs();
    ASSERT_EQ(openStage(), kOk);
    EXPECT_EQ(hStage.tag, 62340u);
    OneWord *s = stage();
    EXPECT_EQ(map_Count(s->pTrees), 2u);
    EXPECT_NE(fe_oneword_FindTree(s, "normal"), nullptr);
    EXPECT_NE(fe_oneword_FindTree(s, "sms"), nullptr);
    EXPECT_STREQ(s->domain, "normal");
    EXPECT_EQ(s->nrPartG2P, 1);
    EXPECT_EQ(s->dtKvp2KvTts, 0);
    EXPECT_EQ(s->dataVersion, 1);  // the sample declares "versioninfo"
    const MdeConfig &c = s->mde;
    EXPECT_EQ((std::vector<int>{c.minLength, c.maxLength, c.maxPieces, c.capitalRequired, c.stemAffix}),
              (std::vector<int>{4, 20, 4, 0, 0}));
    EXPECT_EQ((std::vector<uint32_t>{c.emptyAffix, c.ruleSplit, c.ruleLookup}), (std::vector<uint32_t>{0, 1, 1}));
    for (const OwBuffer &b : s->buffers) {
        ASSERT_NE(b.pText, nullptr);
        EXPECT_EQ(b.capacity, 128u);
    }
    // An open stage must hold exactly one more reference on each of the four objects, and its
    // close must bring every count back to the earlier value.
    std::vector<int> held = before;
    for (int &r : held) ++r;
    EXPECT_EQ(refs(), held);
    closeStage();
    EXPECT_EQ(refs(), before);
}

TEST_F(OneWordObjectTest, InterfaceAndHandleChecks) {
    open();
    // Starts as null so that the check below shows a refused interface version leaves the output
    // unset.
    const ComponentInterface *pIface = nullptr;
    EXPECT_EQ(fe_oneword_GetInterface(2, &pIface), 0x89B02001u);
    EXPECT_EQ(pIface, nullptr);
    EXPECT_NE(table->pfProcess, nullptr);
    EXPECT_EQ(table->pfResourceLoad, nullptr);
    // The right object with a wrong tag, a null object with the right tag, and the right tag with
    // a pointer two bytes into the object. Each must be refused by every operation called in the
    // loop.
    HandlePair bad[] = {{hStage.pObj, 62338}, {nullptr, 62340}, {static_cast<char *>(hStage.pObj) + 2, 62340}};
    for (const HandlePair &h : bad) {
        EXPECT_EQ(table->pfProcessStart(h.pObj, h.tag, nullptr, 0), kOwBadHandle);
        EXPECT_EQ(table->pfProcessEnd(h.pObj, h.tag), kOwBadHandle);
        EXPECT_EQ(table->common.pfObjReopen(h.pObj, h.tag), kOwBadHandle);
        EXPECT_EQ(table->common.pfObjClose(h.pObj, h.tag), kOwBadHandle);
    }
    // The real handle still works here, so the refused closes above did not touch the stage.
    EXPECT_EQ(table->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
    EXPECT_EQ(table->common.pfObjOpen(nullptr, 0, engine->hContext.pObj, engine->hContext.tag, nullptr), kOwInvalidArg);
}

// Tree files and what the open makes of them.
struct TreeFileCase {
    const char *name;
    // Runs before the engine opens, because the package is written from the entries at that
    // moment; a later change to them would not reach the stage.
    std::function<void(OneWordObjectTest &)> setUp;
    ResultCode rc;
    // Compared only when the open succeeds; after a failure there is no stage to ask.
    size_t trees;
    bool treeErrorReported;
};

// Works on its own copy of the block and overwrites bytes 8 to 11, low byte first: version 5
// becomes 05 00 00 00.
std::vector<uint8_t> withVersion(std::vector<uint8_t> block, uint32_t version) {
    for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<uint8_t>(version >> (8 * i));
    return block;
}

// A package without a tree file is no error and opens with no trees, while a damaged file fails
// the whole open. The case of another version pairs the bad "normal" with a valid "sms", so one
// good tree does not save the open.
const TreeFileCase kTreeFiles[] = {
    {"TheSampleTrees", [](OneWordObjectTest &) {}, kOk, 2, false},
    {"NoTreeFile", [](OneWordObjectTest &t) { t.removeEntry("dt_smp_main"); }, kOk, 0, false},
    {"TwoChunksOfOneName",
     [](OneWordObjectTest &t) {
         // The writer refuses the same name twice: the second is renamed in
         // the file.
         t.setTrees({{"normal", t.model(kTree)}, {"normaX", t.model(kTree)}});
         for (auto &e : t.entries)
             if (e.name == "dt_smp_main") {
                 const std::string bytes(e.data.begin(), e.data.end());
                 // The explicit length 7 keeps the closing NUL in the search text; built without
                 // it, the string would end before the NUL and could match a longer name.
                 const size_t at = bytes.find(std::string("normaX\0", 7));
                 ASSERT_NE(at, std::string::npos);
                 // Offset 5 is the "X" of "normaX", so the second chunk is now called "normal"
                 // too. The length is unchanged and nothing else in the file moves.
                 e.data[at + 5] = 'l';
             }
     },
     0x89002002u, 0, false},
    {"AChunkTooShortForTheModelHeader",
     [](OneWordObjectTest &t) { t.setTrees({{"normal", std::vector<uint8_t>(0x38, 0)}}); }, 0x89B03EA4u, 0, true},
    {"AModelClaimingMoreThanItsChunk",
     [](OneWordObjectTest &t) {
         std::vector<uint8_t> block = t.model(kTree);
         // Four bytes more than the block has, so a block of 100 bytes would claim 104. The loop
         // stores this in bytes 4 to 7, low byte first.
         const uint32_t total = static_cast<uint32_t>(block.size()) + 4;
         for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<uint8_t>(total >> (8 * i));
         t.setTrees({{"normal", block}});
     },
     0x89B03EA4u, 0, true},
    {"AModelOfAnotherVersion",
     [](OneWordObjectTest &t) { t.setTrees({{"sms", t.model(kTree)}, {"normal", withVersion(t.model(kTree), 5)}}); },
     0x89B03EA5u, 0, true},
    {"OneTreeWithALongName",
     [](OneWordObjectTest &t) { t.setTrees({{std::string(200, 'n'), t.model(kTree)}}); }, kOk, 1, false},
};

// Built on the object test class because the set-up functions of the cases take a reference to it
// and change its entries.
class OneWordTreeFileTest : public OneWordObjectTest, public ::testing::WithParamInterface<TreeFileCase> {};

TEST_P(OneWordTreeFileTest, OpensWithItsTreesOrFailsLeavingNothing) {
    const TreeFileCase &c = GetParam();
    c.setUp(*this);
    ASSERT_EQ(openEngine(), kOk);
    // Both baselines are taken after the engine opens, so the engine's own references and memory
    // do not count as left behind.
    const std::vector<int> before = refs();
    const long blocks = host.outstanding();
    const ResultCode rc = openStage();
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(log.hasError(34004), c.treeErrorReported);
    if (rc_Failed(rc)) {
        // The fixture fills the handle with a dummy pointer and tag before the open, so null and 0
        // here prove that the failing open cleared it.
        EXPECT_EQ(hStage.pObj, nullptr);
        EXPECT_EQ(hStage.tag, 0u);
        EXPECT_EQ(refs(), before);
        EXPECT_EQ(host.outstanding(), blocks);
        return;
    }
    EXPECT_EQ(map_Count(stage()->pTrees), c.trees);
    // Must also succeed with no trees to hand parameters to, as in the case without a tree file.
    EXPECT_EQ(table->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, OneWordTreeFileTest, ::testing::ValuesIn(kTreeFiles),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(OneWordObjectTest, TheTreeFileNameIsBuiltAtFullLength) {
    // "dt/" + langcode + "/" + fecfg beyond 256 characters, upper case in
    // the parameter: the entry of that name, lower-cased, holds the trees.
    const std::string cfg(300, 'Q');
    setTrees({{"normal", model(kTree)}});
    for (auto &e : entries)
        if (e.name == "dt_smp_main") e.name = "dt_smp_" + std::string(300, 'q');
    // The first open still uses the sample's own "fecfg", whose entry "dt_smp_main" was just
    // renamed, so it finds no trees.
    ASSERT_EQ(openEngine(), kOk);
    ASSERT_EQ(openStage(), kOk);
    EXPECT_EQ(map_Count(stage()->pTrees), 0u);
    setParam("fecfg", cfg);
    // The name is now 7 + 300 = 307 characters long. A name cut short, or left in upper case,
    // would miss the entry and the count would stay 0.
    ASSERT_EQ(table->common.pfObjReopen(hStage.pObj, hStage.tag), kOk);
    EXPECT_EQ(map_Count(stage()->pTrees), 1u);
}

TEST_F(OneWordObjectTest, AMissingLanguageParameterFailsTheOpen) {
    ASSERT_EQ(openEngine(), kOk);
    // Removed only after the engine has opened, so the failure belongs to the stage's open.
    ASSERT_EQ(paramc_DeleteParam(params(), "langcode"), kOk);
    const ResultCode rc = openStage();
    EXPECT_TRUE(rc_Failed(rc));
    // The error comes from the parameter container and is passed on, not replaced by a code of the
    // stage.
    EXPECT_EQ(rc_ModuleOf(rc), static_cast<uint32_t>(Module::ParamC));
    EXPECT_EQ(hStage.pObj, nullptr);
}

TEST_F(OneWordObjectTest, ReopenReadsTheConfigurationAndTheTreesAgain) {
    open();
    setParam("decisiontreescorepruning", "3");
    ASSERT_EQ(table->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
    EXPECT_EQ(treeParams("normal")[1], 3u);
    // These three fields get values that differ from the configuration, so finding the configured
    // ones after the reopen proves they were read again.
    std::strcpy(stage()->domain, "sms");
    stage()->nrPartG2P = 9;
    stage()->mde.maxLength = 0;
    ASSERT_EQ(table->common.pfObjReopen(hStage.pObj, hStage.tag), kOk);
    EXPECT_STREQ(stage()->domain, "normal");
    EXPECT_EQ(stage()->nrPartG2P, 1);
    EXPECT_EQ(stage()->mde.maxLength, 20);
    EXPECT_EQ(map_Count(stage()->pTrees), 2u);
    EXPECT_NE(treeParams("normal")[1], 3u);  // a new node: the tree's own value

    // A configuration without trees: the reopen leaves none.
    setParam("langcode", "xyz");
    ASSERT_EQ(table->common.pfObjReopen(hStage.pObj, hStage.tag), kOk);
    EXPECT_EQ(map_Count(stage()->pTrees), 0u);
    EXPECT_EQ(table->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
}

// The pruning parameters as every tree holds them after ProcessStart: ids
// 0 (transcriptions), 1 (score), 2 (histogram) and 5 (variants).
struct PruningCase {
    // Shown in the failure messages, to tell which pass of the loop went wrong.
    const char *name;
    std::vector<std::pair<const char *, const char *>> params;
    std::vector<uint32_t> normal;  // -1: the tree's own value
};

TEST_F(OneWordObjectTest, ProcessStartHandsThePruningValuesToEveryTree) {
    setTrees({{"normal", model(kTree)}, {"sms", model(kTree)}});
    open();
    // Read before the first ProcessStart, while the nodes still hold the values from their model.
    const std::vector<uint32_t> own = treeParams("normal");
    const uint32_t keep = 0xFFFFFFFF;
    const PruningCase cases[] = {
        {"only the default transcriptions", {}, {5, keep, keep, keep}},
        {"score pruning 0", {{"decisiontreescorepruning", "0"}}, {5, 0, keep, keep}},
        {"every parameter",
         {{"decisiontreescorepruning", "40"},
          {"decisiontreehistogrampruning", "7"},
          {"decisiontreevariantpruning", "9"},
          {"numberoutputtranscriptions", "2"}},
         {2, 40, 7, 9}},
    };
    for (const PruningCase &c : cases) {
        // The reopen makes new nodes. Without it, values set by one case would stay in the trees,
        // and the next case could not expect the tree's own value where it sets no parameter.
        ASSERT_EQ(table->common.pfObjReopen(hStage.pObj, hStage.tag), kOk);
        for (const char *pName : {"decisiontreescorepruning", "decisiontreehistogrampruning",
                                  "decisiontreevariantpruning"})
            paramc_DeleteParam(params(), pName);
        // The default comes first, so a case may override it: the last one ends with 2 instead of
        // 5.
        setParam("numberoutputtranscriptions", "5");
        for (const auto &[name, value] : c.params) setParam(name, value);
        ASSERT_EQ(table->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk) << c.name;
        std::vector<uint32_t> expected = c.normal;
        // Puts the tree's own value where the case marks one, so the first case expects 5 followed
        // by own[1], own[2] and own[3].
        for (size_t i = 0; i < 4; ++i)
            if (expected[i] == keep) expected[i] = own[i];
        EXPECT_EQ(treeParams("normal"), expected) << c.name;
        EXPECT_EQ(treeParams("sms"), expected) << c.name;
    }
    // A value stays until it is set again: the parameter's removal changes
    // nothing.
    paramc_DeleteParam(params(), "decisiontreescorepruning");
    ASSERT_EQ(table->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
    EXPECT_EQ(treeParams("sms")[1], 40u);
}

// A close gets no memory it could be refused: with every request failing,
// the trees and everything else still go.
TEST_F(OneWordObjectTest, ACloseWithoutMemoryStillFreesEveryTree) {
    ASSERT_EQ(openEngine(), kOk);
    const long blocks = host.outstanding();
    ASSERT_EQ(openStage(), kOk);
    ASSERT_EQ(map_Count(stage()->pTrees), 2u);
    host.failNth(1);
    // Read after the failure is armed and compared once the close is done: equal counts mean that
    // the close asked for no memory at all.
    const long before = host.requests();
    closeStage();
    EXPECT_EQ(host.requests(), before);
    host.failNth(0);
    EXPECT_EQ(host.outstanding(), blocks);
}

TEST_F(OneWordObjectTest, EveryFailedAllocationOfTheOpenIsAnErrorWithNothingLeft) {
    ASSERT_EQ(openEngine(), kOk);
    const long blocks = host.outstanding();
    for (long k = 1;; ++k) {
        host.failNth(k);
        const ResultCode rc = openStage();
        // Fewer than k requests means the armed failure was never reached. If an open makes 50
        // requests, k = 51 is the first attempt that runs undisturbed.
        const bool failedAll = host.requests() < k;
        host.failNth(0);
        // Leaves the stage open for the tree count after the loop; the fixture's tear-down closes
        // it.
        if (rc_Ok(rc) && failedAll) break;
        if (rc_Ok(rc)) {
            // The tree file's open failed: the stage opens without trees.
            EXPECT_EQ(map_Count(stage()->pTrees), 0u) << k;
            // Closed before the next attempt, so that each one starts from the same memory
            // baseline.
            closeStage();
            EXPECT_EQ(host.outstanding(), blocks) << k;
            continue;
        }
        EXPECT_EQ(hStage.pObj, nullptr) << k;
        EXPECT_EQ(host.outstanding(), blocks) << k;
        // Keeps an open that goes on failing from looping forever.
        ASSERT_LT(k, 2000);
    }
    EXPECT_EQ(map_Count(stage()->pTrees), 2u);
}

}  // namespace
}  // namespace nlex::test
