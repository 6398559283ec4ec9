// The sample language's token-normalisation data as the package builder
// makes it from data/sample ("tokentn/smp/main"), loaded through the store
// and its rules run from the package.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "fe/tokentn/tokentn_fixture.h"
#include "pkgbuild/pkgbuild.h"
#include "runtime/pcrewrap.h"

namespace nlex::test {
namespace {

// Builds the sample package from the repository's data, hands it to the context and runs the rules
// of one priority list against texts they should match. The fixture stops after loading the
// package and choosing the "main" configuration; the test makes the loadData call itself, so its
// error records can be checked. From there the test goes through the store: blocks to search, a
// remap, the priority list, then the compiled pattern of each list item, which is passed to a
// matcher object opened for the test.
class TokentnSampleTest : public TokentnDataTest {
protected:
    void SetUp() override {
        TokentnDataTest::SetUp();
        // Four parent steps lead from tests/fe/tokentn/ plus the file name up to the repository
        // root. Moving this source to another depth means changing their number.
        const auto manifest = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                              "data" / "sample" / "manifest";
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
        ASSERT_EQ(load(pkgbuild::writePackage(entries), &context->pPackage), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "fecfg", "main"), kOk);
    }
};

TEST_F(TokentnSampleTest, LoadsAndItsRulesMatch) {
    ASSERT_EQ(loadData(), kOk);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(store()->count, 4u);
    EXPECT_STREQ(obj.escNormal.pName, "normal");

    uint16_t blocks[kTokentnMaxSearchBlocks] = {};
    uint16_t count = 0;
    ASSERT_EQ(blockData_BlocksToSearch(&obj, 2, identifiers, blocks, &count, 0), kOk);
    EXPECT_EQ(std::vector<uint16_t>(blocks, blocks + count), (std::vector<uint16_t>{2, 3}));
    const char *pTarget = nullptr;
    uint16_t domain = 0;
    uint16_t target = 0;
    // The look-up answers 1 for found and 0 for not found, so it is not compared with kOk.
    ASSERT_EQ(blockData_FindRemap(&obj, "cash", &pTarget, &domain, &target), 1);
    EXPECT_STREQ(pTarget, "money");
    EXPECT_EQ(target, 2u);

    // The normal domain's list, highest priority first, runs from the
    // package: each rule matches its own text.
    PriorityList *pList = nullptr;
    ASSERT_EQ(blockData_GetPriorityList(&obj, 2, 0, &pList), kOk);
    ASSERT_EQ(pList->count, 8u);
    HandlePair hWrapper{};
    ASSERT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper), kOk);
    ASSERT_EQ(pcrewrap_Init(hWrapper, 5, 20), kOk);
    // Rows are paired with list items by index, so they must stand in priority order and number
    // exactly the eight asserted above. A rule added to the sample needs a row at its own rank.
    const struct {
        const char *subject;
        const char *token;
        int end;
    } cases[] = {{"12:30", "clock", 5}, {"$25", "dollars", 3}, {"3rd", "ordinal", 3}, {"1984", "cardinal", 4},
                 {"5 kg", "measure", 4}, {"12/5/2024", "date", 9},
                 {"12", "number", 2},    {"%", "percent", 1}};
    for (uint16_t i = 0; i < pList->count; ++i) {
        const uint8_t *pPattern = nullptr;
        uint32_t size = 0;
        uint16_t submatches = 0;
        const char *pName = nullptr;
        uint32_t trigger = 0;
        ASSERT_EQ(blockData_GetRuleInfo(&obj, &pList->pItems[i], &pPattern, &size, &submatches, &pName, &trigger),
                  kOk);
        EXPECT_STREQ(pName, cases[i].token);
        // On an 8-byte boundary in memory too, so the match needs no copy.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pPattern) % 8, 0u) << cases[i].token;
        int offsets[30] = {};
        // The match is anchored at offset 0, and offsets[1] is the end of the whole match. For
        // "12/5/2024" it must be 9, so a rule that stopped after "12" would fail.
        const int n = pcrewrap_Exec(hWrapper, pPattern, size, nullptr, cases[i].subject,
                                    static_cast<int>(std::strlen(cases[i].subject)), 0, kPcreAnchored, offsets, 30);
        EXPECT_GT(n, 0) << cases[i].token;
        EXPECT_EQ(offsets[1], cases[i].end) << cases[i].token;
    }
    // The matcher's set-up is undone before its object is closed, the reverse of the opening
    // order.
    EXPECT_EQ(pcrewrap_DeInit(hWrapper), kOk);
    EXPECT_EQ(pcrewrap_ObjClose(hWrapper), kOk);
}

}  // namespace
}  // namespace nlex::test
