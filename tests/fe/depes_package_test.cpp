// Grammars kept as text and packaged by the package builder's "depes"
// instruction load into the grammar the interpreter runs; a grammar source
// with a fault fails the build with the manifest's and the source's lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "engine/broker_fixture.h"
#include "fe/depes_grammar.h"
#include "pkgbuild/pkgbuild.h"

namespace nlex::test {
namespace {

// Builds grammar packages from text files on disk and checks both outcomes. SetUp makes a scratch
// directory, write() puts a grammar and its manifest there, and buildEntries turns the manifest
// into named entries. The first test loads these through the broker and reads the grammar's
// tables; the second looks at the error text of failed builds. The base fixture is set up first
// and torn down last, after the directory is gone.
class DepesPackageTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // The process id and the test's name keep parallel runs out of each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("depespkg-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        BrokerTest::TearDown();
    }
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the builder opens the file.
    void write(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }

    std::filesystem::path dir;
};

TEST_F(DepesPackageTest, PackagedGrammarLoadsWithItsTables) {
    write("enu.dep", "layers 2\nclass V a e\nruleset main 0\n  rule 1 0 0 : a : : : b b\nend\n"
                     "ruleset lookup 3\nend\nsequence Global main lookup\n");
    write("manifest", "# grammar\ndepes depes/ENU/std enu.dep\n");
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    // The manifest's "depes/ENU/std" is lowered and its slashes become underscores, yet the lookup
    // below takes the form with slashes.
    EXPECT_EQ(entries[0].name, "depes_enu_std");
    ASSERT_EQ(load(pkgbuild::writePackage(entries), &context->pPackage), kOk);

    PackageEntry *pEntry = nullptr;
    uint32_t directorySize = 0;
    ASSERT_EQ(depes_CheckHeader(context->pPackage, context->pLogger, "depes/enu/std", &pEntry, &directorySize), kOk);
    DepesGrammar g{};
    g.pHeap = heap;
    g.pLogger = context->pLogger;
    ASSERT_EQ(depes_LoadGrammar(&g, context->pPackage, pEntry, directorySize, kDepesBlobName), kOk);
    EXPECT_EQ(g.layerCount, 2);
    ASSERT_EQ(g.ruleSetCount, 2u);
    EXPECT_STREQ(g.ppRuleSetNames[1], "lookup");
    EXPECT_EQ(g.pRuleSetKinds[1], 3);
    ASSERT_EQ(g.ruleCount, 1u);
    // Rule numbers start at 1 here, while the arrays start at 0: rule 1 has its replacement
    // length, 2 for "b b", at index 0.
    const uint32_t offset = depes_RuleOffset(&g, 1);
    EXPECT_EQ(g.pBytecode[offset - 1], 1);
    EXPECT_EQ(g.pBytecode[offset], 'a');
    EXPECT_EQ(g.pReplacementLength[0], 2);
    EXPECT_EQ(g.pRequired1[0], 'a');
    EXPECT_EQ(g.pClasses['e' - 14], 1);
    const uint8_t *pIndices = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(depes_FindSequence(&g, "global", &pIndices, &count), kOk);
    ASSERT_EQ(count, 2u);
    // Sequences also count rule sets from 1, so "lookup", at index 1 among the names, is stored as
    // 2.
    EXPECT_EQ(pIndices[1], 2);
    depes_FreeGrammar(&g);
    EXPECT_EQ(brk_DataClose(context->pPackage, pEntry), kOk);
}

TEST_F(DepesPackageTest, GrammarFaultsNameTheManifestAndSourceLines) {
    write("bad.dep", "layers 1\nruleset r 0\n  rule 1 0 0 : @nope : : : x\nend\n");
    write("manifest", "\ndepes depes/x bad.dep\n");
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    EXPECT_FALSE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error));
    EXPECT_NE(error.find("manifest:2:"), std::string::npos) << error;
    EXPECT_NE(error.find("bad.dep: line 3"), std::string::npos) << error;
    write("manifest", "depes depes/x missing.dep\n");
    EXPECT_FALSE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace nlex::test
