// The sample language's preprocessing data as the package builder makes it
// from data/sample: its mode and word parser, and the escape sequences a
// request and a host write.
#include <filesystem>

#include "pkgbuild/pkgbuild.h"
#include "pp/ppdata_fixture.h"

namespace nlex {
namespace {

using test::num;
using test::SeenMarker;
using test::str;
using test::sync;

// Runs the sample language's data from manifest to markers: the package is built from data/sample,
// loaded through the registry and applied to text with escapes. SetUp opens the package but loads
// no preprocessing data, so each test calls ppdata_LoadAll before it looks at brkd or esc.
class PpSampleTest : public test::PpDataTest {
protected:
    void SetUp() override {
        test::PpDataTest::SetUp();
        const auto manifest =
            std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
        ASSERT_EQ(load(pkgbuild::writePackage(entries), &context->pPackage), kOk);
    }
};

TEST_F(PpSampleTest, PlainModeWithAWordParserTheRegistryDoesNotKnow) {
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    // Plain mode is stored as 0. The parser name is just kept as text at load, so a name nobody
    // has registered raises no error.
    EXPECT_EQ(brkd.mode, 0u);
    ASSERT_NE(brkd.pWparserName, nullptr);
    EXPECT_STREQ(brkd.pWparserName, "pp/wparser_none");
    EXPECT_EQ(esc->pData->loaded, 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(PpSampleTest, RequestAndHostEscapesBecomeMarkers) {
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    ASSERT_EQ(processAll(u"\x1b\\tn=spell\\\x1b\\lang=fr\\Hello \x1b\\pause=300\\world\x1b\\mrk=b1\\. "
                         u"\x1b\\eos\\\x1b/+h@l@U\x1b/+"),
              kOk);
    EXPECT_EQ(text(), u"Hello world. h@l@U");
    // Positions and lengths are in bytes, two per unit. The tn escape has 11 units, hence length
    // 22, and lang starts at 22. Pause starts at 54, after 22 + 20 + 12 for "Hello ", while its
    // output position is 12 because escapes leave no text. The value 43 is the character '+'.
    EXPECT_EQ(markers(), (std::vector<SeenMarker>{
                             sync(0, 0, 0),
                             str(MARKER_SET_TN, 0, 22, 0, u"spell"),
                             str(MARKER_SET_LANG, 22, 20, 0, u"fr"),
                             num(MARKER_INSERT_PAUSE, 54, 24, 12, 300),
                             str(MARKER_INSERT_BOOKMARK, 88, 18, 22, u"b1"),
                             num(MARKER_ESC_SENTENCE_BOUNDARY, 110, 12, 26, 1),
                             num(MARKER_SET_TYPE_OF_INPUT, 122, 6, 26, 43),
                             num(MARKER_SET_TYPE_OF_INPUT, 138, 6, 36, 43),
                         }));
}

}  // namespace
}  // namespace nlex
