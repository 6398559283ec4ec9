// The package builder's udict instruction: a user-dictionary source
// compiled into a compressed user dictionary entry that the library reads,
// and the compiler's faults named with file and line.
#include <filesystem>
#include <fstream>
#include <string>

#include "lexicon/cdct_fixture.h"
#include "pkgbuild/pkgbuild.h"

namespace nlex::test {
namespace {

// Each test writes a manifest and its source text into a private temporary directory, and
// buildEntries turns them into package entries in memory. A successful build is checked by opening
// the entry's bytes with the inherited dictionary helpers and looking keys up. A failed one is
// checked by searching the text left in the shared `error` string, which build() passes on. Files
// written earlier in a test stay on disk, so a later step need only replace the one it changes.
class PkgBuildUdict : public CdctTest {
protected:
    void SetUp() override {
        CdctTest::SetUp();
        dir = std::filesystem::temp_directory_path() /
              ("pkgbuild-udict-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        CdctTest::TearDown();
    }
    void file(const std::string &name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }
    bool build(std::vector<pkgbuild::PackageEntry> *pEntries) {
        return pkgbuild::buildEntries((dir / "manifest").string(), pEntries, &error);
    }
    std::filesystem::path dir;
    std::string error;
};

TEST_F(PkgBuildUdict, SourceBecomesADictionaryEntry) {
    file("manifest", "udict udict/ENU/user u.txt\n");
    // The key "hello" stands on two lines, so one lookup must return both transcriptions, in
    // source order.
    file("u.txt", "enu\nhello\t1\th@l5\nhello\t1\thEl5\nNYC\t1\tEn waI si\n");
    std::vector<pkgbuild::PackageEntry> entries;
    ASSERT_TRUE(build(&entries)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "udict_enu_user");
    ASSERT_EQ(openDict(entries[0].data), kErrNone);
    EXPECT_EQ(lookupOk("hello"), (Results{{1, "h@l5"}, {1, "hEl5"}}));
    // "NY" is only the beginning of the key "NYC"; a lookup has to match a whole key.
    EXPECT_TRUE(lookupOk("NY").empty());
}

TEST_F(PkgBuildUdict, FaultsNameTheManifestLineAndTheSourceLine) {
    file("manifest", "\nudict udict/enu u.txt\n");
    file("u.txt", "enu\nhello\t1\th@l5\nNYC\t4\tNew York City\n");
    std::vector<pkgbuild::PackageEntry> entries;
    EXPECT_FALSE(build(&entries));
    EXPECT_NE(error.find("manifest:2: u.txt: entries of different types"), std::string::npos) << error;
    file("u.txt", "enu\nhello\t7\th@l5\n");
    EXPECT_FALSE(build(&entries));
    EXPECT_NE(error.find("u.txt: line 2: type must be"), std::string::npos) << error;
    file("manifest", "udict udict/enu missing.txt\n");
    EXPECT_FALSE(build(&entries));
    EXPECT_NE(error.find("manifest:1: cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace nlex::test
