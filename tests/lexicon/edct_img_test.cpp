// The dictionary image: the writer's exact layout against hand-made images,
// their reading in both modes, the prefix, and images that lie.
#include "lexicon/edct_img.h"

#include <algorithm>
#include <cstring>

#include "lexicon/dctstore_test.h"
#include "support/allocator_fixture.h"

namespace nlex {
namespace {

using test::lookupTexts;
using test::storeEntry;

class EdctImgTest : public test::AllocatorTest {
protected:
    static EngineError addOne(DctStore *p, const char *pKey, const std::string &value) {
        StoreEntry entry = storeEntry(0, value);
        return dctstore_AddEntries(p, pKey, &entry, 1);
    }
    EngineError open(std::vector<uint8_t> &img, uint32_t readOnly, DctStore **pp) {
        return dctstore_Create(&alloc, img.data(), static_cast<uint32_t>(img.size()), readOnly, pp);
    }
    std::vector<uint8_t> write(DctStore *p) {
        uint32_t size = 0;
        EXPECT_EQ(img_Write(p, nullptr, &size), kErrNone);
        std::vector<uint8_t> out(size);
        EXPECT_EQ(img_Write(p, out.data(), &size), kErrNone);
        return out;
    }
    // The look-ups of "a" in both modes, which must agree.
    std::vector<std::string> valuesOfA(std::vector<uint8_t> img) {
        std::vector<std::string> answers[2];
        for (uint32_t mode = 0; mode < 2; mode++) {
            std::vector<uint8_t> copy = img;
            DctStore *p = nullptr;
            EXPECT_EQ(open(copy, mode, &p), kErrNone);
            if (p == nullptr) return {"ERR"};
            answers[mode] = lookupTexts(p, "a");
            dctstore_Destroy(p);
        }
        EXPECT_EQ(answers[0], answers[1]);
        return answers[0];
    }
};

TEST_F(EdctImgTest, WriterProducesTheHandMadeImages) {
    struct Case {
        std::vector<std::string> values;
        std::vector<uint8_t> image;
    } cases[] = {
        {{}, test::emptyImage()},
        {{"x"}, test::oneKeyImage({"x"})},
        {{"x", "yz"}, test::oneKeyImage({"x", "yz"})},
    };
    for (const Case &c : cases) {
        DctStore *p = nullptr;
        ASSERT_EQ(dctstore_Create(&alloc, nullptr, 0, 0, &p), kErrNone);
        for (const std::string &v : c.values) ASSERT_EQ(addOne(p, "a", v), kErrNone);
        EXPECT_EQ(write(p), c.image) << c.values.size();
        dctstore_Destroy(p);
        std::vector<std::string> want;
        for (const std::string &v : c.values) want.push_back("0/0:-:-:-=" + v);
        EXPECT_EQ(valuesOfA(c.image), want);
    }
    EXPECT_EQ(test::emptyImage().size(), 28u);
}

TEST_F(EdctImgTest, ShortBufferFailsAndNullCursorIsRefused) {
    DctStore *p = nullptr;
    ASSERT_EQ(dctstore_Create(&alloc, nullptr, 0, 0, &p), kErrNone);
    ASSERT_EQ(addOne(p, "a", "x"), kErrNone);
    uint32_t size = 0;
    ASSERT_EQ(img_Write(p, nullptr, &size), kErrNone);
    std::vector<uint8_t> buffer(size);
    uint32_t shortSize = size - 1;
    EXPECT_EQ(img_Write(p, buffer.data(), &shortSize), kErrInvalidArg);
    dctstore_Destroy(p);
    uint32_t used = 0;
    BlockCursor c{};
    EXPECT_EQ(blk_Init(nullptr, 4, nullptr), kErrInvalidArg);
    EXPECT_EQ(blk_Used(nullptr, &used), kErrInvalidArg);
    ASSERT_EQ(blk_Init(&c, 4, buffer.data()), kErrNone);
    EXPECT_EQ(blk_Used(&c, nullptr), kErrInvalidArg);
    uint8_t *out = nullptr;
    EXPECT_EQ(blk_Take(&c, 3, &out), kErrNone);
    EXPECT_EQ(out, buffer.data());
    EXPECT_EQ(blk_Take(&c, 2, &out), kErrInvalidArg);  // passes the capacity
    EXPECT_EQ(blk_Align(&c, 4), kErrNone);
    EXPECT_EQ(blk_Align(&c, 8), kErrInvalidArg);
    BlockCursor counting{};
    ASSERT_EQ(blk_Init(&counting, 0, nullptr), kErrNone);
    EXPECT_EQ(blk_Take(&counting, 100, &out), kErrNone);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(blk_Used(&counting, &used), kErrNone);
    EXPECT_EQ(used, 100u);
}

TEST_F(EdctImgTest, FormatWordAndReservedWord) {
    struct Case {
        uint32_t offset, value;
        EngineError readWrite, readOnly;
    } cases[] = {
        {0, 0x01000006, kErrNone, kErrNone},  // only bits 0-23 count
        {0, 7, kErrInvalidData, kErrInvalidArg},
        {8, 1, kErrInvalidData, kErrInvalidArg},
        {4, 1000, kErrInvalidData, kErrInvalidArg},  // larger than the bytes there are
        {4, 23, kErrInvalidData, kErrInvalidArg},    // smaller than a header
    };
    for (const Case &c : cases) {
        for (uint32_t mode = 0; mode < 2; mode++) {
            std::vector<uint8_t> img = test::oneKeyImage({"x"});
            for (int i = 0; i < 4; i++) img[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
            DctStore *p = nullptr;
            EXPECT_EQ(open(img, mode, &p), mode ? c.readOnly : c.readWrite) << c.offset << " " << c.value;
            if (p != nullptr) {
                EXPECT_EQ(lookupTexts(p, "a"), std::vector<std::string>{"0/0:-:-:-=x"});
                dctstore_Destroy(p);
            }
        }
    }
}

TEST_F(EdctImgTest, PrefixedImagesReadAsThePlainOne) {
    std::vector<uint8_t> plain = test::oneKeyImage({"x", "yz"});
    auto prefixed = [&](char tag, bool scramble) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(tag), 'K', 'V', 'S', 0, 0, 0, 0};
        uint32_t size = static_cast<uint32_t>(plain.size() + 8);
        for (int i = 0; i < 4; i++) out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        out.insert(out.end(), plain.begin(), plain.end());
        if (scramble) img_Scramble(out.data() + 8, static_cast<uint32_t>(plain.size()));
        return out;
    };
    std::vector<std::string> want = valuesOfA(plain);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(valuesOfA(prefixed('-', false)), want);
    std::vector<uint8_t> scrambled = prefixed('_', true);
    EXPECT_NE(std::vector<uint8_t>(scrambled.begin() + 8, scrambled.end()), plain);
    EXPECT_EQ(valuesOfA(scrambled), want);
    // Unscrambled in place: the tag now says plain, and the bytes are.
    uint8_t *p = scrambled.data();
    uint32_t size = static_cast<uint32_t>(scrambled.size()), kind = 0;
    ASSERT_EQ(img_StripPrefix(&p, &size, &kind), kErrNone);
    EXPECT_EQ(kind, 2u);
    EXPECT_EQ(scrambled[0], '-');
    EXPECT_EQ(std::vector<uint8_t>(p, p + size), plain);
    // A prefix whose size claims more than there is unscrambles only what is.
    std::vector<uint8_t> lying = prefixed('_', true);
    lying[7] = 0x7F;
    p = lying.data();
    size = static_cast<uint32_t>(lying.size());
    ASSERT_EQ(img_StripPrefix(&p, &size, &kind), kErrNone);
    EXPECT_EQ(size, plain.size());
    EXPECT_EQ(std::vector<uint8_t>(p, p + size), plain);
}

// 16-bit keys load into a read-write store as UTF-8; the read-only store
// takes only 8-bit keys.
TEST_F(EdctImgTest, WideKeysLoadReadWriteOnly) {
    // One sub-dictionary with the 16-bit key U+00E9 and the value "x".
    test::ImageBytes b;
    b.u32(6).u32(0).u32(0).u32(1).u32(1).u32(1);
    b.text("").text("").pad(4);
    b.u32(0);
    uint32_t recordStart = static_cast<uint32_t>(b.bytes.size());
    b.u32(0).u32(1);                  // record size (below), 16-bit keys
    b.u32(0).u32(0).u32(kStoreAny);   // kind, encoding, variant
    b.u32(0).u32(0).u32(0);           // no texts
    b.u32(1).u32(1).u32(4).u32(2);    // keys, entries, key area, data area
    b.u32(0).u32(4);                  // key offsets
    b.u16(0x00E9).u16(0);             // key U+00E9
    b.u32(1).u32(2);                  // record table
    b.raw({0xAA, 'x'});               // data
    uint32_t recordSize = static_cast<uint32_t>(b.bytes.size()) - recordStart;
    for (int i = 0; i < 4; i++) {
        b.bytes[4 + i] = static_cast<uint8_t>(b.bytes.size() >> (8 * i));
        b.bytes[recordStart + i] = static_cast<uint8_t>(recordSize >> (8 * i));
    }
    std::vector<uint8_t> img = b.bytes;
    DctStore *p = nullptr;
    ASSERT_EQ(open(img, 0, &p), kErrNone);
    EXPECT_EQ(lookupTexts(p, "\xC3\xA9"), std::vector<std::string>{"0/0:-:-:-=x"});
    dctstore_Destroy(p);
    EXPECT_EQ(open(img, 1, &p), kErrInvalidArg);
    EXPECT_EQ(p, nullptr);
}

// Images that lie about their layout are refused in both modes (read-only
// with 3, read-write with 4) and never read out of bounds.
TEST_F(EdctImgTest, CorruptImagesAreRefused) {
    std::vector<uint8_t> good = test::oneKeyImage({"x", "yz"});
    // Offsets into the one-key image: sub-dictionary record at 32, its key
    // offsets at 80, key area at 88, record table at 92, data at 100.
    struct Case {
        const char *what;
        uint32_t offset, value;
    } cases[] = {
        {"record offset past the end", 28, 1000},
        {"record size past the image", 32, 1000},
        {"record size below its header", 32, 40},
        {"language flag: the tables move and no longer fit", 52, 1},
        {"key count past the record", 64, 0x40000000},
        {"key offset past the key area", 80, 3},
        {"key area past the record", 84, 1000},
        {"record entry past the data", 92, static_cast<uint32_t>(-20)},
        {"data size past the record", 96, 1000},
        {"data size negative", 96, 0x80000000},
        {"run value past its span", 102, 9},
        {"sub-dictionaries past the table", 20, 1000},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 4; i++) bad[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        if (c.offset == 102) bad[c.offset + 1] = 0;  // a u16 length
        for (uint32_t mode = 0; mode < 2; mode++) {
            std::vector<uint8_t> copy = bad;
            DctStore *p = nullptr;
            EngineError e = open(copy, mode, &p);
            EXPECT_EQ(e, mode ? kErrInvalidArg : kErrInvalidData) << c.what;
            if (p != nullptr) dctstore_Destroy(p);
        }
    }
    // A key area claiming more than its record, over bytes without a NUL:
    // the key is not looked for beyond the record.
    std::vector<uint8_t> unterminated = good;
    for (size_t i = 88; i < unterminated.size(); i++) unterminated[i] = 'b';
    unterminated[84] = 0xE8;  // key area size 1000
    unterminated[85] = 0x03;
    for (uint32_t mode = 0; mode < 2; mode++) {
        std::vector<uint8_t> copy = unterminated;
        DctStore *p = nullptr;
        EXPECT_EQ(open(copy, mode, &p), mode ? kErrInvalidArg : kErrInvalidData);
    }
    // Every truncation is refused.
    for (size_t n = 1; n < good.size(); n++) {
        for (uint32_t mode = 0; mode < 2; mode++) {
            std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
            DctStore *p = nullptr;
            EXPECT_NE(dctstore_Create(&alloc, cut.data(), static_cast<uint32_t>(n), mode, &p), kErrNone) << n;
            EXPECT_EQ(p, nullptr);
        }
    }
    // Every single byte changed: refused, or read without harm.
    for (size_t i = 0; i < good.size(); i++) {
        for (uint8_t v : {uint8_t{0}, uint8_t{0x7F}, uint8_t{0xFF}}) {
            for (uint32_t mode = 0; mode < 2; mode++) {
                std::vector<uint8_t> copy = good;
                copy[i] = v;
                DctStore *p = nullptr;
                if (open(copy, mode, &p) != kErrNone) continue;
                lookupTexts(p, "a");
                test::enumerateTexts(&alloc, p);
                dctstore_Destroy(p);
            }
        }
    }
}

TEST_F(EdctImgTest, UnsortedKeysAreRefusedReadOnly) {
    DctStore *p = nullptr;
    ASSERT_EQ(dctstore_Create(&alloc, nullptr, 0, 0, &p), kErrNone);
    ASSERT_EQ(addOne(p, "a", "x"), kErrNone);
    ASSERT_EQ(addOne(p, "b", "y"), kErrNone);
    std::vector<uint8_t> img = write(p);
    dctstore_Destroy(p);
    // The key area "a\0b\0" becomes "b\0a\0".
    auto at = std::search(img.begin(), img.end(), std::begin("a\0b"), std::end("a\0b") - 1);
    ASSERT_NE(at, img.end());
    at[0] = 'b';
    at[2] = 'a';
    EXPECT_EQ(open(img, 1, &p), kErrInvalidArg);
}

// A record entry that is not the last bounds the value before it: one byte
// past the data area is refused.
TEST_F(EdctImgTest, ValueSpansStayInsideTheDataArea) {
    DctStore *p = nullptr;
    ASSERT_EQ(dctstore_Create(&alloc, nullptr, 0, 0, &p), kErrNone);
    ASSERT_EQ(addOne(p, "a", "x"), kErrNone);
    ASSERT_EQ(addOne(p, "b", "y"), kErrNone);
    std::vector<uint8_t> img = write(p);
    dctstore_Destroy(p);
    // The data area "\xAA x y" ends the image; the record table {1, 2, 3}
    // precedes it.
    size_t records = img.size() - 3 - 12;
    ASSERT_EQ(img[records], 1);
    ASSERT_EQ(img[records + 8], 3);
    for (uint8_t entry : {uint8_t{3}, uint8_t{4}}) {
        for (uint32_t mode = 0; mode < 2; mode++) {
            std::vector<uint8_t> copy = img;
            copy[records + 4] = entry;  // where "a" ends and "b" starts
            EngineError e = open(copy, mode, &p);
            if (entry == 3) {
                ASSERT_EQ(e, kErrNone);
                EXPECT_EQ(lookupTexts(p, "a"), std::vector<std::string>{"0/0:-:-:-=xy"});
                EXPECT_EQ(lookupTexts(p, "b"), std::vector<std::string>{"0/0:-:-:-="});
                dctstore_Destroy(p);
            } else {
                EXPECT_EQ(e, mode ? kErrInvalidArg : kErrInvalidData);
            }
        }
    }
}

}  // namespace
}  // namespace nlex
