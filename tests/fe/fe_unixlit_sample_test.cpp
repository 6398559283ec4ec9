// "fe/fe_unixlit" in the sample language package, seen from the reference
// host: the sample's "unixlit" table reads punctuation and its few non-ASCII
// characters, and a spelled span of markup spells them. The depes text shows
// in the stream broker's level-6 write trace, the markers in the stage's
// level-5 "Markers OUT" list.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nlex/nlex_host.h"
#include "pkgbuild/pkgbuild.h"
#include "tools/host_run.h"

namespace {

const std::filesystem::path kSampleManifest =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";

using nlex::test::HostRun;
using nlex::test::runHost;

class UnixLitSample : public ::testing::Test {
protected:
    void SetUp() override {
        package = std::filesystem::temp_directory_path() /
                  (std::string("nlex-unixlit-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::string error;
        ASSERT_TRUE(pkgbuild::buildPackageFile(kSampleManifest.string(), package.string(), &error)) << error;
    }
    void TearDown() override { std::filesystem::remove(package); }

    // The depes text the stage wrote, from the broker's trace.
    static std::string depesText(const std::string &err) {
        const std::string key = "szContentType=text/plain;charset=depes";
        for (size_t at = err.find(key); at != std::string::npos; at = err.find(key, at + 1)) {
            const size_t open = err.find(" bytes [", at);
            const size_t eol = err.find('\n', at);
            if (open == std::string::npos || open > eol) continue;
            const size_t close = err.rfind(']', eol);
            return err.substr(open + 8, close - open - 8);
        }
        return "<none>";
    }

    // The "Markers OUT" lines of the stage.
    static std::vector<std::string> markersOut(const std::string &err) {
        std::vector<std::string> out;
        size_t at = err.find("FE_UNIXLIT: Markers OUT\n");
        if (at == std::string::npos) return out;
        const std::string prefix = "[5] FE_UNIXLIT: Marker ";
        for (at = err.find('\n', at) + 1; err.compare(at, prefix.size(), prefix) == 0;) {
            const size_t eol = err.find('\n', at);
            out.push_back(err.substr(at + prefix.size(), eol - at - prefix.size()));
            at = eol + 1;
        }
        return out;
    }

    std::filesystem::path package;
};

TEST_F(UnixLitSample, PunctuationAndAccentsAreReadThroughTheSamplesTable) {
    const HostRun r = runHost({package.string(), "-v", "6", "Pay 5% to Zo\xC3\xAB & Ren\xC3\xA9 \xE2\x82\xAC" "5."});
    EXPECT_EQ(r.status, 0) << r.err;
    // U+00EB has no entry and is dropped; '&' and the euro sign read with
    // blanks around them.
    EXPECT_EQ(depesText(r.err), "Pay 5 percent to Zo  and  Rene  euro 5.") << r.err;
    // The orthography is normalised further on: numbers written out,
    // separators collapsed (the transcriptions follow it).
    EXPECT_EQ(r.out.rfind("orthography: Pay five percent to Zo and Rene euro five.\n", 0), 0u) << r.out;
}

TEST_F(UnixLitSample, ASpelledSpanOfMarkupSpellsItsCharacters) {
    const HostRun r = runHost({package.string(), "-v", "6", "Say \x1b\\tn=spell\\I.B.M\x1b\\tn=normal\\ now."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(depesText(r.err), "Say I\x11period\x11" "B\x11period\x11" "M  now.") << r.err;
    // The element (29 bytes now), the words, the spell marker at the 'I',
    // "normal" after the blank written before it, and one language run.
    EXPECT_EQ(markersOut(r.err), (std::vector<std::string>{
                                     "[type=SYNC] Ref (0,37) Cur(0,29)",
                                     "[type=    1] Ref (0,3) Cur(0,0)",
                                     "[type=SET_LANG(normal)] Ref (0,0) Cur(0,0)",
                                     "[type=    1] Ref (15,17) Cur(4,0)",
                                     "[type=   21] Ref (8,22) Cur(4,0)",
                                     "[type=   21] Ref (40,24) Cur(24,0)",
                                     "[type=    1] Ref (33,4) Cur(25,0)",
                                 }))
        << r.err;
}

}  // namespace
