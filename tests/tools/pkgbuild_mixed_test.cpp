// The package builder's forms for the mixed-script word parser: tables
// keyed in code page 936 and raw blocks in a system dictionary entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictc/dictc.h"
#include "tools/pkgbuild_fixture.h"

namespace nlex::test {
namespace {

using PkgBuildMixed = PkgBuildTest;

// The entry is what the dictionary compiler makes of the keys in their
// code-page bytes and the block's bytes.
TEST_F(PkgBuildMixed, Cp936KeysAndRawBlocks) {
    file("manifest", "separator 09\nsysdct s word=w.tsv:cp936 block:xlit=x.bin plain=w.tsv\n");
    file("w.tsv", "中文\tzw\nab\tAB\n");
    file("x.bin", std::string("\x01\x00\xff", 3));
    std::vector<pkgbuild::PackageEntry> entries;
    ASSERT_TRUE(build(&entries)) << error;
    ASSERT_EQ(entries.size(), 1u);
    dictc::Options options;
    options.separator = '\t';
    dictc::Dictionary word{"word", {{"\xD6\xD0\xCE\xC4", "zw"}, {"ab", "AB"}}, options};
    dictc::Dictionary plain{"plain", {{"中文", "zw"}, {"ab", "AB"}}, options};
    dictc::Entry expected;
    ASSERT_TRUE(dictc::compile({word, plain}, {{"xlit", std::string("\x01\x00\xff", 3)}}, &expected, &error)) << error;
    EXPECT_EQ(entries[0].data, expected.bytes);
}

TEST_F(PkgBuildMixed, FaultsNameTheTableOrTheBlock) {
    const struct Case {
        const char *pManifest;
        const char *pMessage;
    } cases[] = {
        {"sysdct s word=euro.tsv:cp936\n", "euro.tsv: \"\xE2\x82\xAC\" in \"a\xE2\x82\xAC\" has no two-byte code page 936 code"},
        {"sysdct s word=bad.tsv:cp936\n", "bad.tsv: \"\xFF\" is not UTF-8 text"},
        {"sysdct s block:=x.bin\n", "expected block:NAME=FILE"},
        {"sysdct s block:x=missing.bin\n", "cannot read"},
    };
    file("euro.tsv", "a\xE2\x82\xAC\tv\n");
    file("bad.tsv", "\xFF\tv\n");
    file("x.bin", "1");
    for (const Case &c : cases) {
        file("manifest", c.pManifest);
        std::vector<pkgbuild::PackageEntry> entries;
        error.clear();
        EXPECT_FALSE(build(&entries)) << c.pManifest;
        EXPECT_NE(error.find(c.pMessage), std::string::npos) << error;
        EXPECT_NE(error.find("manifest:1:"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace nlex::test
