// The three word stages in the order a pipeline runs them, on the sample
// language's data as the package builder makes it from data/sample (its
// grammar and its "fecfg"), over a scripted sentence with the word records
// the word stage would leave: the homograph reading its context asks for,
// the part of speech chosen from a value list, and the phrasing rules'
// pause in the transcription.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pkgbuild/pkgbuild.h"
#include "word_stage_fixture.h"

namespace nlex::test {
namespace {

class WordStagesSampleTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        const auto manifest = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" /
                              "sample" / "manifest";
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
        for (const pkgbuild::PackageEntry &e : entries)
            if (e.name != "pipeline") packageEntries.emplace_back(e.name, std::string(e.data.begin(), e.data.end()));
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
        realLexicon = true;
        addStage("st/words").process = writer(&script);
    }

    SentenceScript script;
};

WordRecord dct(uint16_t from, uint16_t to, const std::string &pos, const std::string &phon) {
    return word(WORD_DCT, from, to).withPos(pos).withPhon(phon).withPriority(1);
}

void sampleSentence(SentenceScript *pScript) {
    //                 0    5    10   15   20   25   30
    pScript->text = "they lead the record and the lead";
    const auto lead = [](uint16_t from, const char *tag, const char *pos, const char *phon, uint16_t priority) {
        return word(WORD_DCT, from, static_cast<uint16_t>(from + 4)).withTag(tag).withPos(pos).withPhon(phon)
            .withPriority(priority);
    };
    pScript->words = {word(WORD_USER_TN, 0, 33).withTag("normal"),
                    dct(0, 4, "P", "D eI"),
                    lead(5, "noun", "N", "l e d", 3),
                    lead(5, "verb", "V", "l i: d", 2),
                    dct(10, 13, "D", "D @"),
                    dct(14, 20, "N\\V", "r e k O: d"),
                    dct(21, 24, "C", "{ n d"),
                    dct(25, 28, "D", "D @"),
                    lead(29, "noun", "N", "l e d", 2),
                    lead(29, "verb", "V", "l i: d", 3)};
}

const char kSampleTranscription[] = "#D eI_l i: d_D @_r e k O: d#{ n d_D @_l e d#";

TEST_F(WordStagesSampleTest, ContextPicksTheReadingThePartOfSpeechAndThePause) {
    sampleSentence(&script);
    ASSERT_EQ(openEngine({"st/words", "fe/fe_hmogrph", "fe/fe_pos", "fe/fe_phrasing"},
                         {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "mia"}}),
              kOk);
    ASSERT_EQ(process("x"), kOk);

    std::vector<std::string> seen;
    for (const WordRecord &w : readWords(hEngine)) {
        if (w.type != WORD_DCT) continue;
        seen.push_back(std::to_string(*w.from) + ":" + w.tntag.value_or("") + ":" + w.pos.value_or("?") + ":" +
                       std::to_string(w.sildur.value_or(9999)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"0::P:0", "5:verb:V:0", "10::D:0", "14::N:200", "21::C:0",
                                              "25::D:0", "29:noun:N:0"}));
    ASSERT_GE(count, 1u);
    EXPECT_STREQ(array[0].text, kSampleTranscription);
}

TEST_F(WordStagesSampleTest, EveryFailedAllocationOfARequestFailsItCleanly) {
    sampleSentence(&script);
    ASSERT_EQ(openEngine({"st/words", "fe/fe_hmogrph", "fe/fe_pos", "fe/fe_phrasing"},
                         {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "mia"}}),
              kOk);
    host.resetCounts();
    ASSERT_EQ(process("x"), kOk);
    const long requests = host.requests();
    freeOutputs();
    for (long k = 1; k <= requests; ++k) {
        host.failNth(k);
        const ResultCode rc = process("x");
        host.failNth(0);
        freeOutputs();
        // A failed allocation fails the request or is absorbed by a pool.
        if (rc_Ok(rc)) continue;
        EXPECT_EQ(rc & 0x1FFFu, kCondOutOfMemory) << k << ": " << std::hex << rc;
        ASSERT_EQ(process("x"), kOk) << k;
        ASSERT_EQ(count, 1u) << k;
        EXPECT_STREQ(array[0].text, kSampleTranscription) << k;
    }
}

}  // namespace
}  // namespace nlex::test
