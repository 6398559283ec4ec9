// The package builder's ppdata instruction: a preprocessing source compiled
// into its entry, and the compiler's faults named with file and line.
#include <filesystem>
#include <fstream>
#include <string>

#include "pkgbuild/pkgbuild.h"
#include "tools/pkgbuild_fixture.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using PkgBuildPpData = test::PkgBuildTest;

// Builds a one-line ppdata manifest in the fixture's temporary folder, once from a valid source
// whose entry bytes are inspected, then from a series of faulty sources whose messages are
// compared. Each build reads the manifest and s.txt from disk, so both must be written before
// build is called.
TEST_F(PkgBuildPpData, SourceBecomesAPpChunkFile) {
    file("manifest", "ppdata pp/SMP s.txt\n");
    // The doubled backslashes put the escapes into the file as text for the pattern compiler. A
    // real zero byte would end the C string early.
    file("s.txt", "mode plain\nwparser pp/x\nescape tn arg MARKER_SET_TN -\npattern esc \\x1b\\x00\n");
    std::vector<pkgbuild::PackageEntry> entries;
    ASSERT_TRUE(build(&entries)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "pp_smp");
    const std::string bytes(entries[0].data.begin(), entries[0].data.end());
    EXPECT_EQ(bytes.substr(0, 4), "RIF4");
    // The explicit length keeps the two zero bytes; without it the expected string would be just
    // "PP" and never equal four bytes.
    EXPECT_EQ(bytes.substr(8, 4), std::string("PP\0\0", 4));
    EXPECT_NE(bytes.find("BRKD"), std::string::npos);
    EXPECT_NE(bytes.find("EVDN"), std::string::npos);
}

TEST_F(PkgBuildPpData, FaultsNameTheManifestLineAndTheSourceLine) {
    struct Case {
        const char *source;
        const char *message;
    };
    const Case cases[] = {
        {"mode plain\nescape tn maybe MARKER_SET_TN -\n", "manifest:1: s.txt: line 2: expected arg or noarg"},
        {"escape tn arg MARKER_NONE -\n", "line 1: unknown marker type \"MARKER_NONE\""},
        {"\n\npattern esc (unclosed\n", "s.txt: line 3: pattern \"(unclosed\""},
        {"range MARKER_INSERT_PAUSE 9 1\n", "line 1: expected a range MIN MAX"},
        {"bogus line\n", "line 1: unknown or incomplete line"},
        {"eos sometimes 1 x\n", "line 1: expected list, endlist or both"},
        {"eos list 254 x\n", "line 1: expected a group 0-253, start or end"},
        {"\neos both end (x\n", "s.txt: line 2: pattern \"(x\""},
        {"eosbreak ab\n", "line 1: expected one character or U+XXXX"},
        {"eosbreak U+12G4\n", "line 1: expected one character or U+XXXX"},
        {"eosscanmode 0\n", "line 1: expected a scan mode 1-65535"},
    };
    file("manifest", "ppdata pp/smp s.txt\n");
    for (const Case &c : cases) {
        // The manifest stays as it is; writing s.txt again replaces the previous case's source.
        file("s.txt", c.source);
        std::vector<pkgbuild::PackageEntry> entries;
        EXPECT_FALSE(build(&entries)) << c.source;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    file("manifest", "ppdata pp/smp missing.txt\n");
    std::vector<pkgbuild::PackageEntry> entries;
    EXPECT_FALSE(build(&entries));
    // With no source to read there is no source line to report, so the message carries the
    // manifest's line alone.
    EXPECT_NE(error.find("manifest:1: cannot read"), std::string::npos) << error;
}

}  // namespace
}  // namespace nlex
