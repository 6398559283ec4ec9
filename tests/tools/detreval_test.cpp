// Held-out accuracy through the library's tree engine: transcriptions split
// back into phonemes, the counting of first, N-best and phone accuracy on a
// list whose answers are known, and a floor on the English dictionary when
// it is installed.
#include "detrw/eval.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace nlex::test {
namespace {

TEST(DetrEval, TranscriptionsSplitByLongestMatch) {
    const std::vector<std::string> names = {"AH", "A", "HH", "H", "N", "NG"};
    struct Case {
        const char *text;
        bool ok;
        std::vector<std::string> phonemes;
    } cases[] = {
        {"HHAHNG", true, {"HH", "AH", "NG"}},
        {"AHN", true, {"AH", "N"}},
        {"HAN", true, {"H", "A", "N"}},
        {"", true, {}},
        {"AHX", false, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(detrw::splitTranscription(c.text, names, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got, c.phonemes) << c.text;
        }
    }
}

// Every letter is one phoneme, except 'c', read "k" or "s" in equal parts
// without a letter that tells them apart: the held-out 'c' words are right
// in the first place half the time and within the first two always.
TEST(DetrEval, CountsFirstNBestAndPhoneAccuracyOnHeldOutWords) {
    std::vector<detrw::Pronunciation> list;
    const std::string letters = "abdfgmnoprtu";
    for (size_t i = 0; i < 400; ++i) {
        detrw::Pronunciation p;
        for (size_t k = 0, v = i; k < 3; ++k, v /= letters.size()) p.word += letters[v % letters.size()];
        for (char c : p.word) p.phonemes.push_back(std::string(1, c));
        list.push_back(p);
    }
    for (const char *w : {"ca", "cb", "cd", "cf", "cg", "cm", "cn", "co", "cp", "cr"}) {
        for (const char *ph : {"k", "s"}) list.push_back({w + std::string("x"), {ph, std::string(1, w[1]), "x"}});
    }
    // "zz" (held out) has a letter no training word has: it is not counted.
    list.push_back({"tt", {"t", "t"}});
    list.push_back({"zz", {"z", "z"}});
    detrw::EvalOptions options;
    options.every = 2;
    detrw::EvalResult r;
    std::string error;
    ASSERT_TRUE(detrw::evaluate(list, options, &r, &error)) << error;
    EXPECT_EQ(r.trainWords, 206u);  // 200 + 5 'c' words + "tt"
    EXPECT_EQ(r.heldWords, 205u);
    // Each 'c' word lists both readings, so its first result is right too:
    // every held-out word is right.
    EXPECT_EQ(r.firstRight, 205u);
    EXPECT_EQ(r.nbestRight, 205u);
    EXPECT_DOUBLE_EQ(r.phoneAccuracy(), 1.0);

    // Readings the trees cannot know (a letter read against the rule) cost
    // a phone each and the word.
    for (detrw::Pronunciation &p : list) {
        if (p.word == "bba") p.phonemes = {"b", "b", "e"};
    }
    detrw::EvalResult wrong;
    ASSERT_TRUE(detrw::evaluate(list, options, &wrong, &error)) << error;
    EXPECT_EQ(wrong.heldWords, 205u);
    EXPECT_EQ(wrong.firstRight, 204u);
    EXPECT_EQ(wrong.nbestRight, 204u);
    EXPECT_EQ(wrong.errors, 1u);
    EXPECT_EQ(wrong.phones, r.phones);

    // Held-out 'c' words that list only the reading the tree puts second
    // are right within the N best, not in the first place.
    std::vector<detrw::Pronunciation> second;
    for (const detrw::Pronunciation &p : list) {
        const bool held = p.word == "cbx" || p.word == "cfx" || p.word == "cmx" || p.word == "cox" || p.word == "crx";
        if (!held || p.phonemes[0] == "s") second.push_back(p);
    }
    detrw::EvalResult late;
    ASSERT_TRUE(detrw::evaluate(second, options, &late, &error)) << error;
    EXPECT_EQ(late.heldWords, 205u);
    EXPECT_EQ(late.firstRight, 199u);
    EXPECT_EQ(late.nbestRight, 204u);
    EXPECT_EQ(late.errors, 1u + 5u);

    options.every = 1;
    EXPECT_FALSE(detrw::evaluate(list, options, &r, &error));
}

// The English dictionary (Debian's pocketsphinx-en-us, installed by the
// set-up): trees grown from 20,000 of its words get at least 40 % of 2000
// held-out words exactly right in the first place.
TEST(DetrEval, EnglishDictionaryHeldOutAccuracyHasAFloor) {
    const char *pPath = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";
    if (!std::filesystem::exists(pPath)) GTEST_SKIP() << pPath << " is not installed";
    std::ifstream in(pPath);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<detrw::Pronunciation> list;
    std::string error;
    ASSERT_TRUE(detrw::parseDictionary(text.str(), &list, &error)) << error;
    ASSERT_GT(list.size(), 100000u);
    detrw::EvalOptions options;
    options.train.contextWidth = 4;
    options.train.historyWidth = 2;
    options.train.minCount = 8;
    options.train.costStep = 10;
    options.train.vowelSets = true;
    options.train.skipUnaligned = true;
    options.maxHeld = 2000;
    options.maxTrain = 20000;
    detrw::EvalResult r;
    ASSERT_TRUE(detrw::evaluate(list, options, &r, &error)) << error;
    EXPECT_EQ(r.heldWords, 2000u);
    EXPECT_GE(r.wordAccuracy(), 0.40);
    EXPECT_GE(r.phoneAccuracy(), 0.80);
    EXPECT_GE(r.nbestAccuracy(), 0.65);
}

}  // namespace
}  // namespace nlex::test
