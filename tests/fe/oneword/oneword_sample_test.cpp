// The word stage in a request over the sample package: a feeding stage
// writes the depes text and markers the stage ahead of "fe/fe_initlingdb"
// writes, and nlex_Process gives the orthography with its multiword joins
// and the N-best transcriptions from the dictionaries, the trees' variants
// and the phonetic input.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/synthstream.h"
#include "fe/fe_initlingdb.h"
#include "pkgbuild/pkgbuild.h"
#include "pp/marker.h"
#include "support/instance_fixture.h"
#include "support/mem_stream.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

std::filesystem::path sampleManifest() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "data" /
           "sample" / "manifest";
}

// A marker after the element's sync marker, its position in the element.
struct Mark {
    uint32_t type;
    uint32_t pos;
    std::u16string text;
};

class OneWordSampleTest : public RequestTest {
protected:
    ResultCode open() {
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        EXPECT_TRUE(pkgbuild::buildEntries(sampleManifest().string(), &entries, &error)) << error;
        for (const auto &e : entries)
            if (e.name != "pipeline") packageEntries.emplace_back(e.name, std::string(e.data.begin(), e.data.end()));
        realLexicon = true;
        extraObjects = {{"PHONMAP", "phonmap"}, {"FE_DEPES", "fe/fe_depes"}};
        FakeStage &feed = addStage("st/feed");
        feed.start = [](StageCall &c) {
            HandlePair h{};
            ResultCode rc = openStream(c, kStreamTypeDepes, kStreamWrite, &h);
            if (rc_Ok(rc)) rc = openStream(c, kStreamTypeMarkers, kStreamWrite, &h);
            return rc;
        };
        feed.process = [this](StageCall &c) {
            // The text and its markers, then the end of the input.
            std::vector<PpMarker> list{PpMarker{MARKER_SYNC, 0, 0, 0, static_cast<uint32_t>(text.size() + 1), {}}};
            for (Mark &m : marks) {
                PpMarker p{m.type, 0, 0, m.pos, 0, {}};
                p.value.pString = reinterpret_cast<WChar *>(m.text.data());
                list.push_back(p);
            }
            HandlePair hText = c.pStage->open[0];
            HandlePair hMarkers = c.pStage->open[1];
            ResultCode rc = synthstream_Write(hText.pObj, hText.tag, text.c_str(), static_cast<uint32_t>(text.size() + 1));
            if (rc_Ok(rc))
                rc = synthstream_Write(hMarkers.pObj, hMarkers.tag, list.data(),
                                       static_cast<uint32_t>(list.size() * sizeof(PpMarker)));
            for (HandlePair h : c.pStage->open) synthstream_StreamClose(h.pObj, h.tag);
            c.pStage->open.clear();
            *c.pResult = RESULTS_FULL;
            return rc;
        };
        return openEngine({"st/feed", "fe/fe_initlingdb", "fe/fe_oneword"},
                          {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "mia"}});
    }

    // "cost text" of each transcription, best first.
    std::vector<std::string> transcriptions() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i)
            out.push_back(std::to_string(array[i].cost) + " " + std::string(array[i].text, array[i].length));
        return out;
    }

    std::string text;
    std::vector<Mark> marks;
};

TEST_F(OneWordSampleTest, DictionaryWordsAndTreeVariants) {
    ASSERT_EQ(open(), kOk);
    struct Case {
        const char *text;
        std::vector<Mark> marks;
        const char *orth;
        std::vector<std::string> transcriptions;
    } cases[] = {
        // "new york" by the count 2 of "new"; "read" and "the" with their
        // dictionary variants and the tree's after them (the sample's tree
        // reads "the" and "sun" as the dictionary does: a sentence text that
        // a second path spells again is given once).
        {"read the new york sun", {}, "read the new-york sun",
         {"0 #ri:d_D@_nu:jO:k_sVn#", "1 #ri:d_Di:_nu:jO:k_sVn#", "1 #red_D@_nu:jO:k_sVn#",
          "2 #red_Di:_nu:jO:k_sVn#"}},
        {"42", {}, "42", {"0 #fO:ti:tu:#"}},
        // The phonetic span "\x15" becomes the mapped transcription.
        {"the \x15 sun", {{MARKER_SET_PHON, 4, u"h@'lo"}, {MARKER_SET_TN, 5, u"normal"}}, "the \x15 sun",
         {"0 #D@_h@1lo_sVn#", "1 #Di:_h@1lo_sVn#"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        text = c.text;
        marks = c.marks;
        setParam("numberoutputtranscriptions", "4");
        ASSERT_EQ(process("x"), kOk);
        ASSERT_NE(normOrth, nullptr);
        EXPECT_EQ(std::string(normOrth), c.orth);
        EXPECT_EQ(transcriptions(), c.transcriptions);
    }
}

// The sample package with its own pipeline through nlex_Process: every
// word of each sentence gets a transcription, from the dictionary, by
// spelling, by a morphological step or by the trees.
class OneWordSamplePipelineTest : public InstanceFixture {
protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(sampleManifest().string(), &entries, &error)) << error;
        stream = std::make_unique<MemStream>(pkgbuild::writePackage(entries));
        ASSERT_EQ(nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream->iface(), stream->handle(),
                            &hEngine),
                  kOk);
    }
    void TearDown() override {
        EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        InstanceFixture::TearDown();
    }
    // The orthography and the cheapest transcription of `text`.
    ResultCode process(const std::string &text, std::string *pOrth, std::string *pBest) {
        Transcription *pArray = nullptr;
        uint32_t count = 0;
        char *pOrthography = nullptr;
        uint32_t kind = 9;
        const ResultCode rc = nlex_Process(hEngine.pObj, hEngine.tag, text.c_str(), &pArray, &count, &pOrthography, &kind);
        if (rc_Ok(rc)) {
            *pOrth = pOrthography != nullptr ? pOrthography : "";
            *pBest = count != 0 ? std::string(pArray[0].text, pArray[0].length) : "";
            EXPECT_EQ(nlex_FreeTranscriptions(hEngine.pObj, hEngine.tag, pArray, count), kOk);
            EXPECT_EQ(nlex_FreeNormOrth(hEngine.pObj, hEngine.tag, pOrthography), kOk);
        }
        return rc;
    }

    std::unique_ptr<MemStream> stream;
    HandlePair hEngine{};
};

TEST_F(OneWordSamplePipelineTest, EveryWordOfASentenceIsTranscribed) {
    struct Case {
        const char *name;
        std::string text;
        const char *orth;
        const char *best;
    } cases[] = {
        // Words no dictionary holds, by the tree "normal".
        {"trees", "This is a test.", "This is a test.", "#DIs_Iz_@_test#"},
        // An acronym spelled letter by letter: the orthography follows the
        // spelled text, each letter its own word (the phrasing pause before
        // "and").
        {"acronym", "IBM and the cat.", "i b m and the cat.", "#aI_bi:_em#and_D@_kat#"},
        {"acronym among numbers", "The FBI read 42 books.", "The f b i read four two books.",
         "#D@_ef_bi:_aI_ri:d_fO:_tu:_bUkz#"},
        // A compound cut by the rules into two dictionary words, and the
        // sentence's period: one transcription.
        {"compound", "the football.", "the football.", "#D@_fUtbO:l#"},
        // A stem the rule look-up found and its ending read by the
        // cross-token rules.
        {"stem and ending", "I walked.", "I walked.", "#aI_wO:kt#"},
        {"prefix, stem and ending", "undone", "undone", "#Vndu:n#"},
        // The domain "sms": the stem-and-affix analysis read by its rules,
        // and its own tree.
        {"stem and affix", "\x1b\\tn=sms\\walked thx", "walked thx", "#wO:kt_T@Nks#"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string orth, best;
        ASSERT_EQ(process(c.text, &orth, &best), kOk);
        EXPECT_EQ(orth, c.orth);
        EXPECT_EQ(best, c.best);
        // No word without a transcription.
        for (const char *pEmpty : {"__", "#_", "_#", "##"}) EXPECT_EQ(best.find(pEmpty), std::string::npos) << best;
    }
}

}  // namespace
}  // namespace nlex::test
