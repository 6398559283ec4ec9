// The sample language's rules run by the matcher over its own lexicon:
// the checks find their words in the sample's "tnlab" and "tn" tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "fe/tokentn/tokmatch_fixture.h"
#include "pkgbuild/pkgbuild.h"

namespace nlex::test {
namespace {

class SampleMatchTest : public TokMatchTest {
protected:
    void SetUp() override {
        TokMatchTest::SetUp();
        const auto manifest = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                              "data" / "sample" / "manifest";
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
        ASSERT_EQ(load(pkgbuild::writePackage(entries), &context->pPackage), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "fecfg", "main"), kOk);
        ASSERT_EQ(loadData(), kOk);
        ASSERT_EQ(fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &obj.hDctLkp), kOk);
    }
};

TEST_F(SampleMatchTest, NormalDomainRulesMatchAndCheck) {
    // Items of the normal domain's list (store block 2, domain 0, list 0).
    const struct {
        const char *sentence;
        uint16_t item;
        std::vector<Stored> expected;
    } cases[] = {
        {"12:30", 0, {{0, 5, "clock", {{0, 2}, {3, 5}}, {}}}},
        {"25:30", 0, {}},
        {"1984", 3, {{0, 4, "cardinal", {{0, 4}}, {}}}},
        {"5 kg", 4, {{0, 4, "measure", {{0, 1}, {2, 4}}, {}}}},
        {"5 lb", 4, {{0, 4, "measure", {{0, 1}, {2, 4}}, {"pound"}}}},
        {"5 m", 4, {}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(FreeMatches(&obj, 0), kOk);
        ASSERT_EQ(tokentn_StrBufReset(&obj, &expansionList), kOk);
        setSentence(c.sentence);
        EXPECT_EQ(runRule(2, 0, 0, c.item, 0, static_cast<int32_t>(sentence.size())), kOk) << c.sentence;
        EXPECT_EQ(stored(), c.expected) << c.sentence;
    }
}

}  // namespace
}  // namespace nlex::test
