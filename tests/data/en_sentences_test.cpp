// The English sentence ends at the "pp/text" level: "xcoder" and "pp/text"
// over the English package's preprocessing data (data/en/pp_enu.txt) and its
// "fecfg" and "neosnbs" tables, with a recording stage after them that takes
// each element as it arrives. A request carries one sentence once the
// database stages run, so a text of many sentences is tested here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dictc/dictc.h"
#include "engine/synthstream.h"
#include "phmpw/phmpw.h"
#include "pkgbuild/pkgbuild.h"
#include "ppc/ppc.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

// The type under which the recording stage opens its input; its process function relies on it when
// it reads the bytes as 16-bit units.
constexpr char kUtf16[] = "text/plain;charset=utf-16";

// Three steps up from this source: the first drops the file name, the second "data", the third
// "tests", which leaves the project root. Moving this file to another depth changes the number of
// steps needed.
const std::filesystem::path kEnDir =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "en";

// A file that can't be opened reads as an empty string, with no error raised here.
std::string fileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytesOf(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }


// The package is built in memory from the source tables, so these tests don't need the built
// English package.
class EnSentences : public RequestTest {
protected:
    // The package entries and the recording stage have to be in place before openEngine, which
    // therefore comes last.
    void SetUp() override {
        RequestTest::SetUp();
        std::vector<uint8_t> pp;
        std::string error;
        ASSERT_TRUE(ppc::compileText(fileText(kEnDir / "pp_enu.txt"), &pp, &error)) << error;
        packageEntries.emplace_back("pp_enu", bytesOf(pp));
        dictc::Options options;
        options.separator = '\t';
        dictc::Dictionary fecfg{"fecfg", {}, options};
        dictc::Dictionary nbs{"neosnbs", {}, options};
        std::vector<std::pair<std::string, std::string>> pairs;
        ASSERT_TRUE(pkgbuild::parseTable(fileText(kEnDir / "fecfg.tsv"), &pairs, &error)) << error;
        // Only these two rows of the table are taken. With one row for each key, a missing one
        // leaves a single entry and the size check below stops the setup.
        for (const auto &p : pairs)
            if (p.first == "punc" || p.first == "ppabbrscanback") fecfg.entries.push_back(p);
        ASSERT_EQ(fecfg.entries.size(), 2u);
        ASSERT_TRUE(pkgbuild::parseTable(fileText(kEnDir / "neosnbs.tsv"), &pairs, &error)) << error;
        for (const auto &p : pairs) {
            std::string key;
            // Only the key is converted; the value goes into the dictionary as the table has it.
            ASSERT_TRUE(pkgbuild::utf16HexKey(p.first, &key)) << p.first;
            nbs.entries.emplace_back(key, p.second);
        }
        dictc::Entry e;
        ASSERT_TRUE(dictc::compile({fecfg, nbs}, {}, &e, &error)) << error;
        packageEntries.emplace_back("sysdct_enu_main", bytesOf(e.bytes));
        realLexicon = true;
        FakeStage &rec = addStage("st/rec");
        rec.start = [this](StageCall &c) { return openStream(c, kUtf16, kStreamRead, &hText); };
        // Each call appends one string to seen, so the number of strings is the number of elements
        // that reached this stage. The text is recorded even when the read fails, and the failure
        // code is returned.
        rec.process = [this](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            std::string bytes;
            const ResultCode rc = readAll(hText, &bytes);
            // The size is in bytes and two make a unit, so 10 bytes give 5 units. The conversion
            // to UTF-8 lets the result be compared with the literals below.
            seen.push_back(phmpw::utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t *>(bytes.data()), bytes.size() / 2)));
            return rc;
        };
        ASSERT_EQ(openEngine({"xcoder", "pp/text", "st/rec"}, {{"langcode", "enu"}, {"fecfg", "main"}}), kOk);
    }

    HandlePair hText{};
    // Grows over all requests of a test; nothing in the fixture empties it between them.
    std::vector<std::string> seen;
};

// Fifty sentences as a reader cuts them: abbreviations that end no
// sentence, periods inside numbers, times and addresses, closing quotes
// and parentheses that go with their sentence, ellipses, '!' and '?'.
const std::vector<std::string> kFifty = {
    "Dr. Smith lives on Elm Street.",
    "He met Mr. and Mrs. Jones at noon.",
    "Pi is about 3.14, or so they say.",
    "The meeting starts at 10.30 sharp.",
    "Visit www.example.com for details.",
    "Write to info@example.org today.",
    "She said, \"Go home.\"",
    "Then she left.",
    "\"Stop!\" he shouted.",
    "(It was late.)",
    "We walked on.",
    "Is it true?",
    "Yes!",
    "Wait...",
    "Where is he?",
    "The U.S. team won 3 medals.",
    "Room No. 5 is free.",
    "Bring fruit, e.g. apples and pears.",
    "It is approx. ten miles away.",
    "St. Louis is on the river.",
    "Prof. Green and Gen. Lee spoke.",
    "The price rose 2.5 percent.",
    "He paid $3.50 for it.",
    "It opens at 5 p.m. on Fridays.",
    "Well\u2026",
    "Let's go.",
    "The file is report.txt now.",
    "Version 2.0 came out in 2024.",
    "They arrived on Dec. 25 by train.",
    "J. K. Rowling wrote it.",
    "Smith et al. wrote the paper.",
    "It was the 1st of May.",
    "What a day!",
    "He asked, \"Are you sure?\"",
    "I was.",
    "The score was 2-1.",
    "Call 555-123-4567 now.",
    "The temperature fell to -5 degrees.",
    "Mr. Brown Jr. was there too.",
    "It ended, i.e. nobody won.",
    "\u201cReally?\u201d",
    "She laughed.",
    "Add 1.5 cups of flour.",
    "Mix well.",
    "Bake at 350 degrees.",
    "The end is near.",
    "Or is it?",
    "Nobody knows.",
    "Good night.",
    "The last one ends the text.",
};

TEST_F(EnSentences, FiftySentencesAreCutWhereAReaderEndsThem) {
    // Keeps the list in step with the test's name when a sentence is added or removed.
    ASSERT_EQ(kFifty.size(), 50u);
    std::string text;
    for (size_t i = 0; i < kFifty.size(); ++i) {
        // Sentences 7, 14 and so on up to 49 follow a line feed and the others a blank, so 7 of
        // the 49 joints are line ends.
        if (i != 0) text += i % 7 == 0 ? "\n" : " ";
        text += kFifty[i];
    }
    ASSERT_EQ(process(text), kOk);
    // Compares number, order and text at once: a wrong cut or a missed one shifts the elements
    // after it. The joining blanks and line feeds belong to no element.
    EXPECT_EQ(seen, kFifty);
}

// Each case is one text and the elements it becomes.
TEST_F(EnSentences, PeriodsThatEndNoSentence) {
    const struct {
        const char *text;
        // Some cases expect no cut: "Go now! run." stays whole before a lower-case word, and "5
        // p.m. Then we ate." isn't divided after the abbreviation.
        std::vector<std::string> elements;
    } cases[] = {
        {"Dr. Smith came. He sat.", {"Dr. Smith came.", "He sat."}},
        {"It was 3.14. Then 2.71.", {"It was 3.14.", "Then 2.71."}},
        {"See www.test.org. It helps.", {"See www.test.org.", "It helps."}},
        {"It is approx. five. Good.", {"It is approx. five.", "Good."}},
        {"He left at 5 p.m. Then we ate.", {"He left at 5 p.m. Then we ate."}},
        {"Go now! run.", {"Go now! run."}},
        {"No. 7 won. No. He lost.", {"No. 7 won.", "No. He lost."}},
        {"\"Yes.\" \"No.\"", {"\"Yes.\"", "\"No.\""}},
    };
    for (const auto &c : cases) {
        // Without this the second case would still hold "Dr. Smith came." and "He sat." from the
        // first.
        seen.clear();
        ASSERT_EQ(process(c.text), kOk) << c.text;
        EXPECT_EQ(seen, c.elements) << c.text;
    }
}

}  // namespace
}  // namespace nlex::test
