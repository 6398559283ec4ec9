// The code-page generator: the committed tables of the word parser are what
// the generator writes from the platform's conversions today, and the
// ideograph block holds every ideograph of the range.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cpgen/cpgen.h"

namespace {

std::string committedTables() {
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "src" / "pp" /
                      "wparser_cptables.cpp";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CodePageGenerator, TheCommittedTablesMatchARegeneration) {
    std::string generated;
    std::string error;
    ASSERT_TRUE(cpgen::tablesSource(&generated, &error)) << error;
    EXPECT_EQ(generated, committedTables());
}

// A character the code page writes in one byte has no pair; the others
// have their two-byte codes, lead byte high.
TEST(CodePageGenerator, OnlyTwoByteCodesArePaired) {
    struct Case {
        const char *pCodePage;
        uint16_t unit;
        uint16_t code;  // 0: no pair
    } cases[] = {
        {"CP936", 0x20AC, 0},       // euro: one byte in 936
        {"CP950", 0x20AC, 0xA3E1},  // two bytes in 950
        {"CP936", 0x3002, 0xA1A3},
        {"CP936", 0xFF11, 0xA3B1},  // fullwidth digit one
        {"CP950", 0x3000, 0xA140},
        {"CP936", 0x33FF, 0},
    };
    for (const Case &c : cases) {
        std::vector<cpgen::Pair> pairs;
        std::string error;
        ASSERT_TRUE(cpgen::twoBytePairs(c.pCodePage, c.unit, c.unit, &pairs, &error)) << error;
        if (c.code == 0) {
            EXPECT_TRUE(pairs.empty()) << c.pCodePage << " " << c.unit;
        } else {
            ASSERT_EQ(pairs.size(), 1u) << c.pCodePage << " " << c.unit;
            EXPECT_EQ(pairs[0].code, c.code) << c.pCodePage << " " << c.unit;
        }
    }
    std::vector<cpgen::Pair> pairs;
    std::string error;
    EXPECT_FALSE(cpgen::twoBytePairs("NO-SUCH-CODE-PAGE", 0x41, 0x41, &pairs, &error));
    EXPECT_NE(error.find("NO-SUCH-CODE-PAGE"), std::string::npos);
}

TEST(CodePageGenerator, TheIdeographBlockCoversTheRangeLittleEndian) {
    std::string block;
    std::string error;
    ASSERT_TRUE(cpgen::xlitBlock(&block, &error)) << error;
    ASSERT_EQ(block.size(), 2u * (0x9FA5 - 0x4E00 + 1));
    auto at = [&](uint32_t unit) {
        const size_t i = 2 * (unit - 0x4E00);
        return static_cast<uint16_t>(static_cast<uint8_t>(block[i]) | static_cast<uint8_t>(block[i + 1]) << 8);
    };
    EXPECT_EQ(at(0x4E00), 0xD2BB);  // 一
    EXPECT_EQ(at(0x4E2D), 0xD6D0);  // 中
    EXPECT_EQ(at(0x6587), 0xCEC4);  // 文
}

}  // namespace
