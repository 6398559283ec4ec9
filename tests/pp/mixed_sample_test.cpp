// The mixed-script sample language (data/sample-mixed) through nlex_Process:
// "pp/text" with the word parser "pp/wparser_dctmaxwords" over the code
// page 936 dictionaries, the user dictionary of the package's resources,
// and a recording stage after it that reads the depes text and the markers
// as the next stage would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cpgen/cpgen.h"
#include "engine/synthstream.h"
#include "pkgbuild/pkgbuild.h"
#include "pp/marker.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

// A marker as the next stage reads it: type, position, curLen, string.
struct Read {
    uint32_t type;
    uint32_t pos;
    uint32_t len;
    std::string text;
    bool operator==(const Read &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Read &r) {
    return os << "{" << r.type << ", " << r.pos << ", " << r.len << ", \"" << r.text << "\"}";
}

class MixedSampleTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
        generated = std::filesystem::temp_directory_path() / ("nlex-mixed-" + std::to_string(getpid()));
        std::filesystem::create_directories(generated);
        std::string block;
        std::string error;
        ASSERT_TRUE(cpgen::xlitBlock(&block, &error)) << error;
        std::ofstream(generated / "xlit23.bin", std::ios::binary) << block;
        std::vector<pkgbuild::PackageEntry> entries;
        ASSERT_TRUE(pkgbuild::buildEntries((root / "data" / "sample-mixed" / "manifest").string(), &entries, &error,
                                           {generated.string()}))
            << error;
        for (const pkgbuild::PackageEntry &e : entries)
            if (e.name != "pipeline") packageEntries.emplace_back(e.name, std::string(e.data.begin(), e.data.end()));
        realLexicon = true;
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}, {"FE_UDWL", "fe/fe_udwl"}};
        resources = {{"application/edct-bin-dictionary;loader=broker", "udict/mix/phon"}};
        FakeStage &rec = addStage("st/rec");
        rec.start = [this](StageCall &c) {
            ResultCode rc = openStream(c, "text/plain;charset=depes", kStreamRead, &hDepes);
            if (rc_Failed(rc)) return rc;
            rc = openStream(c, kStreamTypeMarkers, kStreamRead, &hMarkers);
            if (rc_Failed(rc)) {
                // A failed start gets no end: close what it opened.
                synthstream_StreamClose(hDepes.pObj, hDepes.tag);
                c.pStage->open.clear();
            }
            return rc;
        };
        rec.process = [this](StageCall &c) {
            std::string bytes;
            ResultCode rc = readAll(hDepes, &bytes);
            if (rc_Ok(rc)) depes += bytes;
            if (rc_Ok(rc)) rc = readAll(hMarkers, &bytes);
            // The strings belong to the stream: read them while it is open.
            for (size_t at = 0; rc_Ok(rc) && at + sizeof(PpMarker) <= bytes.size(); at += sizeof(PpMarker)) {
                PpMarker m;
                memcpy(&m, bytes.data() + at, sizeof(m));
                std::string s;
                if (ppmarker_IsStringType(m.type) && m.value.pString != nullptr)
                    for (const WChar *p = m.value.pString; *p != 0; ++p) s += static_cast<char>(*p);
                markers.push_back(Read{m.type, m.curPos, m.curLen, s});
            }
            *c.pResult = RESULTS_FULL;
            return rc;
        };
        ASSERT_EQ(open(), kOk);
    }
    ResultCode open() {
        return openEngine({"xcoder", "pp/text", "st/rec"}, {{"langcode", "mix"}, {"fecfg", "main"}, {"voice", "v1"}});
    }
    void TearDown() override {
        RequestTest::TearDown();
        std::filesystem::remove_all(generated);
    }

    std::filesystem::path generated;
    HandlePair hDepes{};
    HandlePair hMarkers{};
    std::string depes;
    std::vector<Read> markers;
};

constexpr uint32_t kSync = MARKER_SYNC;
constexpr uint32_t kLang = MARKER_SET_LANG;
constexpr uint32_t kHexa = MARKER_SET_HEXA;
constexpr uint32_t kPhon = MARKER_SET_PHON;
constexpr uint32_t kTn = MARKER_SET_TN;

// Each word of the word parser gives a MARKER_SET_HEXA at its first symbol
// with its code-page bytes in hexadecimal (curLen twice the string's length).
TEST_F(MixedSampleTest, MixedInputBecomesDepesTextAndMarkers) {
    const struct Case {
        const char *pInput;
        std::string depes;  // with the element's NUL
        std::vector<Read> markers;
    } cases[] = {
        {"中文", std::string("zhong1wen2\0", 11), {{kSync, 0, 10, ""}, {kLang, 0, 0, "normal"}, {kHexa, 0, 16, "d6d0cec4"}}},
        {"abc", std::string("abc\0", 4), {{kSync, 0, 3, ""}, {kLang, 0, 0, "latin"}}},
        {"ab中文",
         std::string("ab zhong1wen2\0", 14),
         {{kSync, 0, 13, ""}, {kLang, 0, 0, "latin"}, {kLang, 2, 0, "normal"}, {kHexa, 3, 16, "d6d0cec4"}}},
        {"\uFF11\uFF12\uFF13", std::string("123\0", 4),
         {{kSync, 0, 3, ""}, {kLang, 0, 0, "normal"}, {kHexa, 0, 24, "a3b1a3b2a3b3"}}},
        // The user dictionary's transcription of "nlex" is a phoneme span of
        // two words; the unknown 的 is left out.
        {"我是nlex的人。",
         std::string("wo3 shi4 \x15 \x15 ren2 .\0", 20),
         {{kSync, 0, 19, ""},
          {kLang, 0, 0, "normal"},
          {kHexa, 0, 8, "ced2"},
          {kHexa, 4, 8, "cac7"},
          {kPhon, 8, 0, "En_lEks"},
          {kTn, 12, 0, "normal"},
          {kHexa, 13, 8, "c8cb"},
          {kHexa, 18, 8, "a1a3"}}},
        {"\x1b/+ni3_hao3#ma\x1b/+",
         std::string(" \x15 \x15 \x15\0", 7),
         {{kSync, 0, 6, ""}, {kPhon, 0, 0, "ni3_hao3#ma"}, {kTn, 6, 0, "normal"}}},
    };
    for (const Case &c : cases) {
        depes.clear();
        markers.clear();
        ASSERT_EQ(process(c.pInput), kOk) << c.pInput;
        EXPECT_EQ(depes, c.depes) << c.pInput;
        EXPECT_EQ(markers, c.markers) << c.pInput;
    }
}

// Every element ends with its NUL, and the next one's markers count from
// the stream position after it.
TEST_F(MixedSampleTest, TwoElementsFollowEachOtherInTheStream) {
    ASSERT_EQ(process("中文。你好。"), kOk);
    EXPECT_EQ(depes, std::string("zhong1wen2 .\0ni3hao3 .\0", 23));
    const std::vector<Read> expected = {
        {kSync, 0, 12, ""},         {kLang, 0, 0, "normal"}, {kHexa, 0, 16, "d6d0cec4"}, {kHexa, 11, 8, "a1a3"},
        {kSync, 13, 9, ""},         {kLang, 13, 0, "normal"}, {kHexa, 13, 16, "c4e3bac3"}, {kHexa, 21, 8, "a1a3"},
    };
    EXPECT_EQ(markers, expected);
}

// Texts pieced together from everything the mixed-script mode treats
// specially: each request succeeds or fails with a code, and every written
// marker lies inside its element's text.
TEST_F(MixedSampleTest, PiecedTextsKeepEveryMarkerInsideItsElement) {
    const char *const kPieces[] = {"中", "文", "北京大学", "的", "a", "nlex", "1", "２", " ", "\xE3\x80\x80", "。",
                                   "，", ".", "\x1b/+", "ni3_", "#", "\\T1\\", "\x1b\\tn=spell\\",
                                   "\x1b\\tn=normal\\", "\x1b\\mrk=x\\", "\xEF\xBB\xBF", "\x1e", "\x1f", "\x10", "\x11", "€"};
    std::mt19937 random(42);
    int written = 0;
    for (int n = 0; n < 300; ++n) {
        std::string text;
        const int pieces = 1 + static_cast<int>(random() % 12);
        for (int k = 0; k < pieces; ++k) text += kPieces[random() % std::size(kPieces)];
        depes.clear();
        markers.clear();
        const ResultCode rc = process(text);
        if (rc_Failed(rc)) continue;
        written += depes.empty() ? 0 : 1;
        uint32_t end = 0;
        for (const Read &m : markers) {
            if (m.type == kSync) {
                end = m.pos + m.len;
                EXPECT_LT(end, depes.size() + 1) << text;
                if (end < depes.size()) {
                    EXPECT_EQ(depes[end], '\0') << text;
                }
                continue;
            }
            EXPECT_LE(m.pos, end) << text << " marker type " << m.type;
        }
    }
    EXPECT_GT(written, 200);  // most pieced texts are written
}

// A request in the mixed-script mode with any one allocation failing ends
// with nothing held.
TEST_F(MixedSampleTest, EveryFailedAllocationLeavesNothingBehind) {
    freeOutputs();
    ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    hEngine = HandlePair{};
    const long before = host.outstanding();
    host.resetCounts();
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(process("ab中文 nlex１２"), kOk);
    const long requests = host.requests();
    freeOutputs();
    ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    hEngine = HandlePair{};
    expectEachFailedAllocationLeavesNothing(requests, before, [this] {
        const ResultCode rc = open();
        return rc_Ok(rc) ? process("ab中文 nlex１２") : rc;
    });
}

}  // namespace
}  // namespace nlex::test
