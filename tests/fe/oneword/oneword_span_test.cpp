// The word chain's copy routines and the word counts of "femwg2p".
#include <cstring>
#include <string>

#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

// The result is 1 only when all n words were completed. Asking for 4 words of "new york city"
// gives 0, yet the three words found are still copied and terminated. Space, tab and underscore
// separate words, and a double space counts as one separator.
TEST(OneWordCopyTest, CopyWordsCountsWordsUpToTheEnd) {
    struct Case {
        const char *text;
        uint32_t pos, end;
        uint8_t n;
        uint8_t result;
        const char *copied;
    } cases[] = {
        {"new york city", 0, 13, 2, 1, "new york"},
        {"new york city", 0, 13, 3, 1, "new york city"},
        {"new york city", 0, 13, 4, 0, "new york city"},
        {"new york city", 4, 13, 1, 1, "york"},
        // The end cuts the text: a word is counted only before a separator
        // or the text's NUL.
        {"new york city", 0, 10, 3, 0, "new york c"},
        {"new  york", 0, 9, 2, 1, "new  york"},
        {"new_york", 0, 8, 2, 1, "new_york"},
        {"new\tyork.", 0, 9, 2, 1, "new\tyork."},
        {"", 0, 5, 1, 0, ""},
        {"a b", 3, 3, 1, 0, ""},
    };
    for (const Case &c : cases) {
        char out[256];
        // The fill leaves no stray zero byte, so the string comparison below also proves that a
        // NUL was written, even for result 0 and empty text.
        std::memset(out, 'x', sizeof(out));
        EXPECT_EQ(fe_oneword_CopyWords(c.pos, c.text, out, c.n, c.end), c.result) << c.text << " " << int(c.n);
        EXPECT_STREQ(out, c.copied) << c.text << " " << int(c.n);
    }
}

// 255 characters and the NUL fill 256 bytes. At length 256 the copy is cut to 255 and the word
// counts as unfinished, hence 0.
TEST(OneWordCopyTest, CopyWordsStopsAt255CharactersWithItsNul) {
    for (size_t length : {254u, 255u, 256u, 300u}) {
        const std::string text = std::string(length, 'a') + " b";
        char out[257];
        // Guard byte just past those 256 bytes; it must survive each length.
        out[256] = '#';
        const uint8_t got = fe_oneword_CopyWords(0, text.c_str(), out, 1, static_cast<uint32_t>(text.size()));
        EXPECT_EQ(got, length <= 255 ? 1 : 0) << length;
        EXPECT_EQ(std::strlen(out), length <= 255 ? length : 255u) << length;
        EXPECT_EQ(out[256], '#');
    }
}

// A span of 127 characters plus its NUL fills the 128 bytes of `out`. An empty span is accepted,
// and so is one ending exactly at the text's length of 200.
TEST(OneWordCopyTest, CopySpanTakesSpansBelow128InsideTheText) {
    const std::string text = std::string(200, 'a');
    struct Case {
        uint32_t from, to;
        uint8_t result;
    } cases[] = {{0, 127, 1}, {0, 128, 0}, {10, 10, 1}, {10, 5, 0}, {190, 200, 1}, {195, 201, 0}, {250, 260, 0}};
    for (const Case &c : cases) {
        char out[128];
        out[0] = 'x';
        EXPECT_EQ(fe_oneword_CopySpan(c.from, c.to, text.c_str(), 200, out), c.result) << c.from << "-" << c.to;
        if (c.result == 1) {
            EXPECT_EQ(std::strlen(out), c.to - c.from);
        } else {
            // A refused span leaves the buffer untouched.
            EXPECT_EQ(out[0], 'x');
        }
    }
}

TEST_F(OneWordTest, WordCountsAreAtMost64BelowThatLongestFirst) {
    std::string femwg2p = "new\t3\nnew\t64\nnew\t0\nnew\t2\nnew\tx\nnew\t63\n";
    // Gives 1 to 63, then 1 to 7 again: 70 entries with 63 distinct values.
    for (int i = 0; i < 70; ++i) femwg2p += "many\t" + std::to_string(1 + i % 63) + "\n";
    setDictionaries({{"fecfg", readText(sampleDir() / "fecfg.tsv")}, {"g2p", "a\tb\n"}, {"femwg2p", femwg2p}});
    open();
    uint8_t counts[kOwMaxWordCounts];
    uint8_t n = 0;
    // "New" finds the entries of "new"; 64, 0 and "x" are dropped.
    ASSERT_EQ(fe_oneword_GetWordCounts(stage(), "New", "femwg2p", counts, &n), kOk);
    EXPECT_EQ(std::vector<int>(counts, counts + n), (std::vector<int>{63, 3, 2}));
    ASSERT_EQ(fe_oneword_GetWordCounts(stage(), "many", "femwg2p", counts, &n), kOk);
    ASSERT_EQ(n, 64);
    // Any 64 of those entries hold a repeat, so equal neighbours are allowed.
    for (uint8_t i = 1; i < n; ++i) EXPECT_GE(counts[i - 1], counts[i]);
    EXPECT_EQ(counts[0], 63);
    // An unknown word is no error: n goes from 64 back to 0.
    ASSERT_EQ(fe_oneword_GetWordCounts(stage(), "none", "femwg2p", counts, &n), kOk);
    EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace nlex::test
