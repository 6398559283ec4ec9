// The bit reader and the Huffman decoder on small hand-made codes.
#include <gtest/gtest.h>

#include "lexicon/dstream_fixture.h"
#include "lexicon/huff.h"

namespace nlex::test {
namespace {

class HuffTest : public DstreamTest {
protected:
    void TearDown() override {
        huff_Delete(&alloc, decoder);
        bits_Delete(&alloc, bits);
        DstreamTest::TearDown();
    }
    // Loads a code from its two sections.
    EngineError load(const std::vector<uint8_t> &tree, const std::vector<uint8_t> &leaves) {
        ContainerDesc d;
        d.sections = {{kHuffTreeSection, 0x10000, tree, {}}, {kHuffLeafSection, 0x10000, leaves, {}}};
        bytes = written(d);
        MemDstream in(bytes);
        DstreamReader *r = nullptr;
        EXPECT_EQ(dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r), kErrNone);
        EngineError e = huff_Create(&alloc, &alloc, r, &decoder);
        dstream_ReleaseReader(nullptr, r);
        return e;
    }
    void over(const std::vector<uint8_t> &data) {
        stream = data;
        ASSERT_EQ(bits_Create(&alloc, stream.data(), static_cast<uint32_t>(stream.size()), &bits), kErrNone);
    }
    std::vector<uint8_t> bytes, stream;
    HuffDecoder *decoder = nullptr;
    BitReader *bits = nullptr;
};

TEST_F(HuffTest, BitsComeLeastSignificantFirstAndStopAtTheEnd) {
    over({0xB4, 0x01});  // 1011 0100, 0000 0001
    EXPECT_EQ(bits_Read(bits, 3), 4u);   // bits 0-2: 0, 0, 1
    EXPECT_EQ(bits_Read(bits, 6), 0x36u);  // bits 3-8: 0, 1, 1, 0, 1, 1
    EXPECT_EQ(bits->position, 9u);
    bits_Align(bits, 2);
    EXPECT_EQ(bits->position, 12u);
    bits_Align(bits, 2);
    EXPECT_EQ(bits->position, 12u);
    EXPECT_EQ(bits->overrun, 0u);
    EXPECT_EQ(bits_Read(bits, 8), 0u);  // 4 bits left: the rest reads as 0
    EXPECT_EQ(bits->overrun, 1u);
    bits->overrun = 0;
    bits_Seek(bits, 17);
    EXPECT_EQ(bits->overrun, 1u);
    EXPECT_EQ(bits->position, 16u);
}

// Three nodes: leaves 0 and 1, the root 2 = {0, 1}.
TEST_F(HuffTest, ThreeNodesDecodeOneBitEach) {
    ASSERT_EQ(load({3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1}, {4, 0, 0x97, 0x00}), kErrNone);  // values 7, 9
    over({0x02});  // bits 0, 1
    EXPECT_EQ(huff_Decode(decoder, bits), 9u);  // bit 0: the second child
    EXPECT_EQ(bits->position, 1u);
    EXPECT_EQ(huff_Decode(decoder, bits), 7u);  // bit 1: the first child
    EXPECT_EQ(bits->position, 2u);
    EXPECT_EQ(huff_LeafWidth(decoder), 4u);
}

// A chain of nine internal nodes on the clear bit ends in the leaf of a
// 9-bit code; 16-bit fields.
TEST_F(HuffTest, ANineBitCodeFromBitFiveCrossesIntoTheNextByte) {
    // Nodes 0-9 leaves (values 0-9 in 4 bits), nodes 10-18 internal: node
    // 10 + i = {i, 10 + i - 1}, node 10 = {0, 1}. The root 18: eight clear
    // bits lead to node 10, whose clear bit gives leaf 1.
    std::vector<uint8_t> tree = {19, 0, 16, 0};
    for (int i = 0; i < 10; i++) tree.insert(tree.end(), {0xFF, 0xFF, 0, 0});
    for (int i = 0; i < 9; i++) {
        uint16_t first = static_cast<uint16_t>(i == 0 ? 0 : i + 1), second = static_cast<uint16_t>(i == 0 ? 1 : 9 + i);
        tree.insert(tree.end(), {uint8_t(first), uint8_t(first >> 8), uint8_t(second), uint8_t(second >> 8)});
    }
    std::vector<uint8_t> leaves = {4, 0};
    leaves.resize(2 + (19 * 4 + 7) / 8);
    for (int i = 0; i < 10; i++) leaves[2 + i / 2] |= static_cast<uint8_t>(i << (4 * (i % 2)));
    ASSERT_EQ(load(tree, leaves), kErrNone);
    over({0x1F, 0xC0});  // bits 5-7 and 0-5 of the next byte clear, the rest set
    bits_Seek(bits, 5);
    EXPECT_EQ(huff_Decode(decoder, bits), 1u);
    EXPECT_EQ(bits->position, 14u);
}

TEST_F(HuffTest, LeafValuesAreWBitFieldsByNode) {
    // W = 3: node 3's value is bits 9 to 11 (here 5 = 101).
    ASSERT_EQ(load({5, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1, 0xFF, 0, 2, 3}, {3, 0, 0x00, 0x0A}), kErrNone);
    over({0x00});  // bit 0 at the root: node 3
    EXPECT_EQ(huff_Decode(decoder, bits), 5u);
}

TEST_F(HuffTest, ALeafRootIsACodeOfNoBits) {
    ASSERT_EQ(load({1, 0, 8, 0, 0xFF, 0}, {6, 0, 42}), kErrNone);
    over({0xFF});
    EXPECT_EQ(huff_Decode(decoder, bits), 42u);
    EXPECT_EQ(huff_Decode(decoder, bits), 42u);
    EXPECT_EQ(bits->position, 0u);
}

TEST_F(HuffTest, ADecodeAtTheEndReadsZerosAndFlagsTheOverrun) {
    ASSERT_EQ(load({3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1}, {4, 0, 0x97, 0x00}), kErrNone);
    over({});
    EXPECT_EQ(huff_Decode(decoder, bits), 9u);
    EXPECT_EQ(bits->overrun, 1u);
}

TEST_F(HuffTest, DamagedTreesAreRefused) {
    struct Case {
        const char *name;
        std::vector<uint8_t> tree;
        std::vector<uint8_t> leaves;
    };
    const Case cases[] = {
        {"no nodes", {0, 0, 8, 0}, {1, 0, 0}},
        {"width 9", {1, 0, 9, 0, 0xFF, 0}, {1, 0, 0}},
        {"256 nodes of 8 bits", {0, 1, 8, 0}, {1, 0, 0}},
        {"cut", {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0}, {1, 0, 0}},
        {"child out of range", {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 3}, {1, 0, 0}},
        {"cycle", {3, 0, 8, 0, 2, 1, 0xFF, 0, 0, 1}, {1, 0, 0}},
        {"root is its own child", {2, 0, 16, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0}, {1, 0, 0}},
        {"a leaf reached twice", {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 0}, {1, 0, 0}},
        {"leaf width 33", {1, 0, 8, 0, 0xFF, 0}, {33, 0, 0, 0, 0, 0, 0}},
        {"leaf values cut", {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1}, {8, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(load(c.tree, c.leaves), kErrInvalidData) << c.name;
        EXPECT_EQ(decoder, nullptr) << c.name;
    }
}

}  // namespace
}  // namespace nlex::test
