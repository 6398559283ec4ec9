// Sectioned stream container: damaged headers, tables, section heads, sizes,
// offsets and check words are refused, and nothing outside the container is
// read; with checks off, sums and check words are not examined.
#include <functional>

#include "lexicon/dstream.h"
#include "lexicon/dstream_fixture.h"

namespace nlex {
namespace {

using test::ContainerDesc;
using test::DstreamTest;
using test::entryAt;
using test::fixSum;
using test::fixTableCheck;
using test::get16;
using test::get32;
using test::MemDstream;
using test::pattern;
using test::put16;
using test::put32;
using test::SectionDesc;

// Type A marks plain data sections, in the outer and the nested container alike; type B marks the
// section that holds the nested container.
constexpr uint32_t kTypeA = dstream_Type("EDKE");
constexpr uint32_t kTypeB = dstream_Type("EDEC");

// Fixture that builds the intact container the damage tables start from. Each case patches a fresh
// copy of it and is then opened or read twice, with checks on and off, so the two expected errors
// tell damage that only a sum or check word reveals from damage the structure itself gives away.
class DstreamCorruptTest : public DstreamTest {
protected:
    // Two sections: A of 20000 bytes (two blocks), then B nested with one
    // section of 10 bytes.
    std::vector<uint8_t> good(bool checks = true) {
        // The inner container has to be complete before section B can take it in; its single
        // section keeps its 10 data bytes in one short block.
        ContainerDesc inner;
        inner.maxSections = 1;
        SectionDesc in;
        in.type = kTypeA;
        in.data = pattern(10, 5);
        inner.sections = {in};
        ContainerDesc desc;
        desc.maxSections = 2;
        SectionDesc a;
        a.type = kTypeA;
        // A block carries 16384 data bytes followed by a 4-byte check word, so 20000 bytes make
        // one full block and a second of 3616.
        a.data = pattern(20000, 6);
        SectionDesc b;
        b.type = kTypeB;
        // This version value marks the section's content as containers, given in nested instead of
        // data.
        b.version = kDstreamNested;
        b.nested = {inner};
        desc.sections = {a, b};
        return written(desc, checks);
    }
};

using Patch = std::function<void(std::vector<uint8_t> &)>;

// Damage to the header or the table: the open fails.
TEST_F(DstreamCorruptTest, DamagedHeadersAndTablesAreRefused) {
    struct Case {
        const char *what;
        Patch patch;
        EngineError checked;    // opened with checks on
        EngineError unchecked;  // opened with checks off
    };
    // Where a patch ends in fixSum or fixTableCheck, the sum or check word is made right again, so
    // the refusal has to come from the test of the field itself and holds with checks off too.
    // Patches without that step and with kErrNone in the last column are seen by the sums alone.
    const Case cases[] = {
        {"header sum", [](auto &v) { v[24] ^= 1; }, kErrInvalidData, kErrNone},
        {"format id under the sum", [](auto &v) { v[0] ^= 1; }, kErrInvalidData, kErrNone},
        {"byte order mark",
         [](auto &v) {
             put16(v, 14, 0x100);
             fixSum(v);
         },
         kErrInvalidData, kErrInvalidData},
        {"magic", [](auto &v) { v[28] ^= 1; }, kErrInvalidData, kErrInvalidData},
        {"second table size", [](auto &v) { put32(v, 32, get32(v, 32) + 1); }, kErrInvalidData, kErrInvalidData},
        {"container version", [](auto &v) { put32(v, 36, 0x10001); }, kErrInvalidData, kErrInvalidData},
        {"total size below the table",
         [](auto &v) {
             // One byte less than header and table need together: the header takes 40 bytes and
             // the table size stands at 18.
             put32(v, 8, 40 + get16(v, 18) - 1);
             fixSum(v);
         },
         kErrInvalidData, kErrInvalidData},
        {"table check word", [](auto &v) { v[40 + 28] ^= 1; }, kErrInvalidData, kErrNone},
        {"table entry under the check", [](auto &v) { v[entryAt(v, 0) + 4] ^= 1; }, kErrInvalidData, kErrNone},
        {"table count beyond its entries",
         [](auto &v) {
             // The table has room for two entries, 4 + 2 x 12 = 28 bytes, while three would need
             // 40.
             put32(v, 40, 3);
             fixTableCheck(v);
         },
         kErrInvalidData, kErrInvalidData},
        {"table of no payload (remainder 4)",
         [](auto &v) {
             // A full block with its check word takes 16388 bytes, so 16392 leaves 4 for a second
             // block: a check word with no data before it. The size stands in the header twice and
             // both places must agree, or the case would only repeat the one of the second table
             // size.
             put16(v, 18, 16392);
             put32(v, 32, 16392);
             fixSum(v);
         },
         kErrInvalidData, kErrInvalidData},
        {"table of 3 bytes",
         [](auto &v) {
             // Seven bytes less the check word leave 3, too few for the 4-byte count. This one is
             // answered as unsupported, not as invalid.
             put16(v, 18, 7);
             put32(v, 32, 7);
             fixSum(v);
         },
         kErrUnsupported, kErrUnsupported},
        {"section inside the table",
         [](auto &v) {
             // The table ends at 40 + 28 + 4 = 72, so a section at 52 would overlap it.
             put32(v, entryAt(v, 1) + 8, 52);
             fixTableCheck(v);
         },
         kErrInvalidData, kErrInvalidData},
        // 12 x count wraps in 32 bits to fit the table.
        {"table count wrapping around",
         [](auto &v) {
             // 12 x 0x15555556 is 2^32 + 8, which leaves 8 in 32 bits and would seem to fit into
             // the 28 bytes.
             put32(v, 40, 0x15555556);
             fixTableCheck(v);
         },
         kErrInvalidData, kErrInvalidData},
        {"section past the total size",
         [](auto &v) {
             // Section B is the last one and ends with the container, so a single byte more
             // already reaches past the end.
             put32(v, entryAt(v, 1) + 4, get32(v, entryAt(v, 1) + 4) + 1);
             fixTableCheck(v);
         },
         kErrInvalidData, kErrInvalidData},
        // Offset + 12 + size wraps in 32 bits.
        {"section wrapping around",
         [](auto &v) {
             // 0xFFFFFFF0 + 12 + 0x20 is 2^32 + 28, so a 32-bit sum would come out as 28, far
             // below the total size.
             put32(v, entryAt(v, 0) + 8, 0xFFFFFFF0u);
             put32(v, entryAt(v, 0) + 4, 0x20);
             fixTableCheck(v);
         },
         kErrInvalidData, kErrInvalidData},
    };
    std::vector<uint8_t> base = good();
    // The unpatched container must open, or the refusals below would prove nothing.
    ASSERT_EQ(open(base), kErrNone);
    for (const Case &c : cases) {
        std::vector<uint8_t> v = base;
        c.patch(v);
        // A pointer to 0 turns the checks off; without the argument they are on.
        uint32_t off = 0;
        EXPECT_EQ(open(v), c.checked) << c.what;
        EXPECT_EQ(open(v, &off), c.unchecked) << c.what;
    }
}

TEST_F(DstreamCorruptTest, HeaderStatus) {
    struct Case {
        const char *what;
        Patch patch;
        uint32_t status;
        EngineError e;
    };
    // Status 0 stands for a good header, 1 for a damaged one and 2 for one without a sum. A sum
    // field of 0 means that no sum was stored, so even a damaged field passes with it, whereas the
    // wrong sum 1 is compared and refused.
    const Case cases[] = {
        {"intact", [](auto &) {}, 0, kErrNone},
        {"no sum", [](auto &v) { put32(v, 24, 0); }, 2, kErrNone},
        {"no sum, damaged field",
         [](auto &v) {
             put32(v, 24, 0);
             put32(v, 4, 7);
         },
         2, kErrNone},
        {"wrong sum", [](auto &v) { put32(v, 24, 1); }, 1, kErrInvalidData},
        {"wrong magic", [](auto &v) { put32(v, 28, 0); }, 1, kErrInvalidData},
        {"table check word", [](auto &v) { v[40 + 28] ^= 1; }, 1, kErrInvalidData},
    };
    std::vector<uint8_t> base = good();
    for (const Case &c : cases) {
        std::vector<uint8_t> v = base;
        c.patch(v);
        MemDstream in(v);
        // Neither start value is a possible answer, so the test sees that status and reader are
        // both set on failure too, the reader to null.
        DstreamReader *r = reinterpret_cast<DstreamReader *>(8);
        uint32_t status = 9;
        EXPECT_EQ(dstream_ReaderCreate(&alloc, &alloc, in.reader(), in.handle(), nullptr, 0, &status, &r), c.e)
            << c.what;
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(r != nullptr, c.e == kErrNone) << c.what;
        if (r != nullptr) dstream_ReleaseReader(nullptr, r);
    }
}

// 1364 entries fill the table to 16372 bytes and read; 1365 would fill a
// whole block of 16384 and are not supported.
TEST_F(DstreamCorruptTest, TableOfOneBlockIsTheLimit) {
    ContainerDesc desc;
    desc.maxSections = kDstreamMaxSections;
    std::vector<uint8_t> v = written(desc, true);
    // 4 + 12 x 1364 = 16372 bytes and the 4-byte check word.
    EXPECT_EQ(get16(v, 18), 16376u);
    EXPECT_EQ(open(v), kErrNone);
    // The same container with room for 1365 entries, built by hand without
    // checks: 4 + 12 x 1365 = 16384 table bytes.
    std::vector<uint8_t> plain = written(desc, false);
    // The room for one more entry goes in right behind the 16372 table bytes. There are no
    // sections, so no offsets have to move with it.
    plain.insert(plain.begin() + 40 + 16372, 12, 0);
    // Both table sizes, the total size and the sum are brought in line, which leaves the limit
    // itself as the only reason to refuse.
    put16(plain, 18, 16384);
    put32(plain, 32, 16384);
    put32(plain, 8, static_cast<uint32_t>(plain.size()));
    fixSum(plain);
    uint32_t off = 0;
    EXPECT_EQ(open(plain, &off), kErrUnsupported);
    EXPECT_EQ(open(plain), kErrUnsupported);
}

// Damage inside sections shows when the section is read.
TEST_F(DstreamCorruptTest, DamagedSectionsAreRefusedWhenRead) {
    struct Case {
        const char *what;
        Patch patch;
        EngineError checked;
        EngineError unchecked;
    };
    // Offsets count from the section head, which takes 12 bytes: type, size and version. The first
    // block's check word thus starts at 12 + 16384, and 12 + 16390 falls on the third byte of the
    // second block.
    const Case cases[] = {
        {"first block's check word", [](auto &v) { v[get32(v, entryAt(v, 0) + 8) + 12 + 16384] ^= 1; }, kErrInvalidData,
         kErrNone},
        {"last block's byte", [](auto &v) { v[get32(v, entryAt(v, 0) + 8) + 12 + 16390] ^= 1; }, kErrInvalidData,
         kErrNone},
        {"head type", [](auto &v) { v[get32(v, entryAt(v, 0) + 8)] ^= 1; }, kErrInvalidData, kErrInvalidData},
        {"head size", [](auto &v) { v[get32(v, entryAt(v, 0) + 8) + 4] ^= 1; }, kErrInvalidData, kErrInvalidData},
        // The stored size 16389 (remainder 1) in the table and the head alike.
        {"stored size without payload",
         [](auto &v) {
             // 16389 is one full block of 16388 and a single byte, too short for a check word.
             // Table and head get the same value, since a difference between them is already the
             // case of the head size.
             put32(v, entryAt(v, 0) + 4, 16389);
             put32(v, get32(v, entryAt(v, 0) + 8) + 4, 16389);
             fixTableCheck(v);
         },
         kErrInvalidData, kErrInvalidData},
        {"nested header sum", [](auto &v) { v[get32(v, entryAt(v, 1) + 8) + 12 + 24] ^= 1; }, kErrInvalidData,
         kErrNone},
        // The nested container claims more than its section holds.
        {"nested total size",
         [](auto &v) {
             // The nested container starts right behind the 12-byte head of section B, and its own
             // offsets count from there.
             size_t base = get32(v, entryAt(v, 1) + 8) + 12;
             put32(v, base + 8, get32(v, base + 8) + 1);
             fixSum(v, base);
         },
         kErrInvalidData, kErrInvalidData},
        {"nested section's check word",
         [](auto &v) {
             size_t base = get32(v, entryAt(v, 1) + 8) + 12;
             // The nested section holds 10 data bytes, so its check word follows at 12 + 10.
             v[base + get32(v, entryAt(v, 0, base) + 8) + 12 + 10] ^= 1;
         },
         kErrInvalidData, kErrNone},
    };
    std::vector<uint8_t> base = good();
    for (const Case &c : cases) {
        std::vector<uint8_t> v = base;
        c.patch(v);
        ContainerDesc back;
        uint32_t off = 0;
        // The open succeeds in every case, even with checks on, since it does not look into the
        // sections; the damage comes out only when they are read.
        EXPECT_EQ(open(v), kErrNone) << c.what;
        EXPECT_EQ(read(v, &back), c.checked) << c.what;
        EXPECT_EQ(read(v, &back, &off), c.unchecked) << c.what;
    }
}

// A mismatching check word fails the read that completes the block, with
// status 1, and every read after it.
TEST_F(DstreamCorruptTest, CheckMismatchFailsTheRead) {
    std::vector<uint8_t> v = good();
    v[get32(v, entryAt(v, 0) + 8) + 12 + 16384] ^= 1;
    MemDstream in(v);
    DstreamReader *r = nullptr;
    ASSERT_EQ(dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r), kErrNone);
    BlockReader *br = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(dstream_OpenSection(r, kTypeA, 0, &br, &version), kErrNone);
    std::vector<uint8_t> buf(20000);
    uint32_t got = 0, status = 0;
    // 16000 bytes stay inside the first block of 16384, so its check word is not reached yet and
    // the data is handed out with status 0. The next 1000 bytes cross the block's end and meet the
    // damaged word.
    EXPECT_EQ(dstream_BlockRead(br, buf.data(), 16000, &got, &status), kErrNone);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(dstream_BlockRead(br, buf.data(), 1000, &got, &status), kErrInvalidData);
    EXPECT_EQ(status, 1u);
    // The failure sticks: asking again neither skips the bad block nor delivers any bytes.
    EXPECT_EQ(dstream_BlockRead(br, buf.data(), 1000, &got, &status), kErrInvalidData);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(got, 0u);
    const uint8_t *p = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(dstream_BlockReadBuffered(br, &p, &length, &status), kErrInvalidData);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(dstream_BlockReadAll(br, buf.data()), kErrInvalidData);
    dstream_ReleaseSectionReader(nullptr, br);
    void *whole = nullptr;
    // Reading the section as a whole fails as well and hands out neither a buffer nor a length,
    // though the second block is intact.
    EXPECT_EQ(dstream_ReadSection(r, &alloc, kTypeA, 0, 0x10000, &whole, &length), kErrInvalidData);
    EXPECT_EQ(whole, nullptr);
    EXPECT_EQ(length, 0u);
    dstream_ReleaseReader(nullptr, r);
}

// Every single-byte change of a checked container is refused, except in
// the section head's version word, which no sum covers (readers compare it
// with the version they expect).
TEST_F(DstreamCorruptTest, NoSingleByteDamagePassesAsGood) {
    ContainerDesc desc;
    // Room for two sections but only one written, so the bytes of the unused table entry are
    // damaged in their turn too.
    desc.maxSections = 2;
    SectionDesc a;
    a.type = kTypeA;
    a.data = pattern(300, 9);
    desc.sections = {a};
    std::vector<uint8_t> base = written(desc, true);
    // The version is the third word of the section head, 8 bytes in.
    size_t versionAt = get32(base, entryAt(base, 0) + 8) + 8;
    for (size_t i = 0; i < base.size(); i++) {
        std::vector<uint8_t> v = base;
        // XOR with a value other than zero changes the byte whatever it held, so no round tests an
        // undamaged copy.
        v[i] ^= 0x5A;
        ContainerDesc back;
        EngineError e = read(v, &back);
        if (i >= versionAt && i < versionAt + 4) {
            EXPECT_EQ(e, kErrNone) << i;
            // The damaged version is passed on as it stands in the file, which is how a reader
            // that compares it can notice.
            EXPECT_NE(back.sections[0].version, 0x10000u) << i;
        } else {
            EXPECT_NE(e, kErrNone) << "damage at " << i << " accepted";
        }
    }
}

}  // namespace
}  // namespace nlex
