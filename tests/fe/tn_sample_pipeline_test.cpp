// The sample package's whole pipeline seen from the reference host: the
// literal reading, the sentence analysis, the token normaliser and the
// abbreviation and punctuation stages give the normalised orthography.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "pkgbuild/pkgbuild.h"
#include "tools/host_run.h"

namespace {

using nlex::test::HostRun;
using nlex::test::runHost;

TEST(TnSamplePipeline, TheOrthographyHasNumbersDatesSymbolsAndAbbreviationsWrittenOut) {
    const std::filesystem::path manifest =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";
    // A name of this process's own: builds and runs elsewhere may run the
    // same test at once.
    const std::filesystem::path package =
        std::filesystem::temp_directory_path() / ("nlex-tn-sample-pipeline-" + std::to_string(getpid()) + ".qobe");
    std::string error;
    ASSERT_TRUE(pkgbuild::buildPackageFile(manifest.string(), package.string(), &error)) << error;
    const struct {
        const char *text;
        const char *orthography;
    } cases[] = {
        {"Dr. Smith paid 50% for 7 apples on 12/5/2024",
         "doctor Smith paid five zero percent for seven apples on may twelve two zero two four"},
        {"I saw 5 in a box , et al", "I saw five inches a box, and others"},
        {"12 apples", "twelve apples"},
        {"Hello", "Hello"},
        {"two  blanks  and  3rd", "two blanks and third"},
    };
    for (const auto &c : cases) {
        const HostRun r = runHost({package.string(), c.text});
        EXPECT_EQ(r.status, 0) << c.text << "\n" << r.err;
        // The orthography line; the word stages' transcriptions follow it.
        EXPECT_EQ(r.out.rfind(std::string("orthography: ") + c.orthography + "\n", 0), 0u) << c.text << "\n" << r.out;
    }
    std::filesystem::remove(package);
}

}  // namespace
