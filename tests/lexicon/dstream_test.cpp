// Sectioned stream container: round trips of every section shape, the
// layout the writer produces, sizes and sums, section look-up, version
// compatibility, the writer's limits and the stream callbacks' failures.
#include "lexicon/dstream.h"

#include <cstring>

#include "lexicon/dstream_fixture.h"

namespace nlex {
namespace {

using test::bytesOf;
using test::ContainerDesc;
using test::DstreamTest;
using test::get16;
using test::get32;
using test::MemDstream;
using test::pattern;
using test::SectionDesc;

// The first character of a tag sits in the low byte, so "EDKE" is 0x454B4445. A tag stored low
// byte first therefore reads forwards in the file, which the layout test checks with "EDCO".
constexpr uint32_t kTypeA = dstream_Type("EDKE");
constexpr uint32_t kTypeB = dstream_Type("EDEC");

// Builds a plain section. `nested` stays empty, and that is what sends writeSections down the
// block writer path. The default version equals the one in SectionDesc.
SectionDesc data(uint32_t type, std::vector<uint8_t> bytes, uint32_t version = 0x10000) {
    SectionDesc s;
    s.type = type;
    s.version = version;
    s.data = std::move(bytes);
    return s;
}

// Builds a section holding one container. writeSections picks the nested path because `nested` has
// an element, not because of the version. The version is set all the same, since readSections
// reports kDstreamNested and the comparison covers it.
SectionDesc nested(uint32_t type, ContainerDesc inner) {
    SectionDesc s;
    s.type = type;
    s.version = kDstreamNested;
    s.nested.push_back(std::move(inner));
    return s;
}

TEST(DstreamSums, Adler32MatchesKnownValuesAndTheSlowForm) {
    struct Case {
        std::string text;
        uint32_t adler;
    };
    // Worked for "abc": the low half is 1 + 97 + 98 + 99 = 295 = 0x127, the high half is 98 + 196
    // + 295 = 589 = 0x24D. Empty text gives back the start value 1.
    const Case cases[] = {{"", 1}, {"a", 0x00620062}, {"abc", 0x024D0127}, {"Wikipedia", 0x11E60398}};
    for (const Case &c : cases)
        EXPECT_EQ(
            dstream_Adler32(1, reinterpret_cast<const uint8_t *>(c.text.data()), static_cast<uint32_t>(c.text.size())),
            c.adler)
            << c.text;
    // Long runs of 0xFF exercise the deferred modulo.
    std::vector<uint8_t> ff(100000, 0xFF);
    // With bytes of 0xFF the unreduced high half would pass 32 bits after roughly 5800 bytes, so
    // 100000 of them go wrong unless the library reduces often enough on the way.
    EXPECT_EQ(dstream_Adler32(1, ff.data(), static_cast<uint32_t>(ff.size())),
              test::referenceAdler(ff.data(), ff.size()));
    // Continuing a sum equals summing at once.
    std::vector<uint8_t> p = pattern(20000);
    // The first argument carries the running sum: 1 starts a new one, and the result over the
    // first 7000 bytes continues it over the other 13000.
    uint32_t part = dstream_Adler32(1, p.data(), 7000);
    EXPECT_EQ(dstream_Adler32(part, p.data() + 7000, 13000), test::referenceAdler(p.data(), p.size()));
}

TEST(DstreamSizes, StoredSizeAndPayloadLength) {
    struct Case {
        uint32_t payload;
        uint32_t stored;
    };
    // Each started block of 16384 payload bytes adds a 4-byte check word. 40000 bytes are two full
    // blocks and one of 7232, so 40000 + 3 * 4 = 40012 are stored; 16385 bytes need a second block
    // for a single byte and become 16393.
    const Case cases[] = {{0, 0},         {1, 5},         {16383, 16387}, {16384, 16388},
                          {16385, 16393}, {32768, 32776}, {40000, 40012}};
    for (const Case &c : cases) {
        EXPECT_EQ(dstream_StoredSize(c.payload, kDstreamBlockSize), c.stored) << c.payload;
        uint32_t length = 0;
        // The way back splits by 16388: 40012 leaves 7236 after two full blocks, and 7236 - 4 =
        // 7232 is the payload of the last one.
        EXPECT_TRUE(dstream_PayloadLength(c.stored, kDstreamBlockSize, &length)) << c.stored;
        EXPECT_EQ(length, c.payload);
    }
    // A remainder of 1 to 4 by B + 4 is no payload's stored size.
    for (uint32_t stored : {1u, 2u, 3u, 4u, 16389u, 16392u, 32777u, 32780u}) {
        // A last block holds at least one payload byte beside its check word, so the smallest
        // remainder other than 0 is 5. Here 16389 leaves 1 and 32780 leaves 4.
        uint32_t length = 0xAAAA;
        EXPECT_FALSE(dstream_PayloadLength(stored, kDstreamBlockSize, &length)) << stored;
    }
    uint32_t length = 0;
    // Block size 0 means no check words, so the stored size is the payload length and 3, refused
    // above, is accepted.
    EXPECT_TRUE(dstream_PayloadLength(3, 0, &length));
    EXPECT_EQ(length, 3u);
}

TEST(DstreamVersions, Compatibility) {
    struct Case {
        uint32_t found, expected;
        bool compatible;
    };
    // The cases fix the rule part by part. The upper 16 bits must agree (0x10100 against 0x20100
    // fails), the next byte found may not exceed the one expected (0x10100 passes for 0x10200 but
    // not for 0x10000), and the lowest byte does not count (0x100FF passes for 0x10000).
    const Case cases[] = {
        {0x10100, 0x10200, true}, {0x10100, 0x10100, true}, {0x10100, 0x10000, false},        {0x10100, 0x20100, false},
        {0x100FF, 0x10000, true}, {0x10000, 0x100FF, true}, {kDstreamNested, 0x10000, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dstream_IsVersionCompatible(c.found, c.expected), c.compatible)
            << std::hex << c.found << " " << c.expected;
}

// Every section shape reads back as written, with checks on and off.
TEST_F(DstreamTest, RoundTripsEverySectionShape) {
    ContainerDesc inner;
    inner.formatId = 0x17271BC2;
    inner.sections = {data(kTypeB, pattern(100, 3)), data(kTypeA, pattern(20000, 4))};
    ContainerDesc deep;
    deep.sections = {nested(kTypeA, inner), data(kTypeB, bytesOf("x"))};

    // Element 0 keeps its defaults and covers a container with no sections at all.
    std::vector<ContainerDesc> descs(8);
    descs[1].sections = {data(kTypeA, {})};
    descs[2].sections = {data(kTypeA, bytesOf("one block"))};
    // The next two payloads sit on either side of the block limit: 16384 bytes fill one block
    // exactly, 16385 open a second one.
    descs[3].sections = {data(kTypeA, pattern(16384))};
    descs[4].sections = {data(kTypeA, pattern(16385))};
    // kTypeA occurs twice here, so reading back works only if the sections are looked up by type
    // and position among their type, as readSections does. The 49169 bytes of the first one also
    // make the 1000-byte writes straddle block ends.
    descs[5].sections = {data(kTypeA, pattern(3 * 16384 + 17)), data(kTypeB, pattern(5)), data(kTypeA, {})};
    descs[6].sections = {data(kTypeB, bytesOf("before")), nested(kTypeA, inner), data(kTypeB, bytesOf("after"))};
    descs[7].sections = {nested(kTypeA, deep)};
    for (bool checks : {true, false}) {
        for (size_t i = 0; i < descs.size(); i++) {
            std::vector<uint8_t> bytes = written(descs[i], checks);
            ContainerDesc back;
            uint32_t flag = checks ? 1 : 0;
            ASSERT_EQ(read(bytes, &back, &flag), kErrNone) << i << " checks " << checks;
            // The comparison leaves out maxSections, which readSections sets to 0, so a
            // description with the default of 10 still compares equal.
            EXPECT_EQ(back, descs[i]) << i << " checks " << checks;
            EXPECT_EQ(get32(bytes, 8), bytes.size()) << "total size " << i;
            // A container written without checks is read with checks on too.
            ASSERT_EQ(read(bytes, &back, nullptr), kErrNone) << i;
            EXPECT_EQ(back, descs[i]) << i;
        }
    }
}

// The stored sizes of the payloads, in the table and the section head.
TEST_F(DstreamTest, StoredSizesOfCheckedSections) {
    struct Case {
        size_t payload;
        bool checks;
        uint32_t stored;
    };
    const Case cases[] = {
        {0, true, 0}, {16384, true, 16388}, {16385, true, 16393}, {16385, false, 16385}, {1, true, 5}};
    for (const Case &c : cases) {
        ContainerDesc desc;
        // One table entry keeps the sums short. The table is 4 + 12 = 16 bytes, or 20 with its
        // check word, so the section head starts at 56 or 60.
        desc.maxSections = 1;
        desc.sections = {data(kTypeA, pattern(c.payload))};
        std::vector<uint8_t> bytes = written(desc, c.checks);
        uint32_t tableStored = get16(bytes, 18);
        EXPECT_EQ(tableStored, c.checks ? 4 + 12 + 4 : 4 + 12u);
        // An entry is type, stored size, offset, 4 bytes each, hence + 4 for the size and + 8 for
        // the offset. The head repeats type and size, and both copies must agree.
        EXPECT_EQ(get32(bytes, test::entryAt(bytes, 0) + 4), c.stored) << c.payload;
        uint32_t head = get32(bytes, test::entryAt(bytes, 0) + 8);
        EXPECT_EQ(head, 40 + tableStored);
        EXPECT_EQ(get32(bytes, head + 4), c.stored);
        // The 12 bytes are the section head. For 16385 checked bytes the file ends at 60 + 12 +
        // 16393 = 16465, with no padding behind the last section.
        EXPECT_EQ(bytes.size(), head + 12 + c.stored);
    }
}

// The exact bytes of a small container, field by field.
TEST_F(DstreamTest, WritesTheDocumentedLayout) {
    ContainerDesc desc;
    desc.formatId = 0x17271BC2;
    desc.version = 0x10203;
    desc.maxSections = 2;
    desc.sections = {data(dstream_Type("EDCO"), bytesOf("abc"), 0x10100)};
    std::vector<uint8_t> bytes = written(desc, true);

    // The expected bytes are put together by hand, without the writer or the fixture's patch
    // helpers, so a mistake in the writer cannot cancel itself out.
    std::vector<uint8_t> want;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) want.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint32_t v) {
        want.push_back(static_cast<uint8_t>(v));
        want.push_back(static_cast<uint8_t>(v >> 8));
    };
    // With two entries the table is 28 bytes, 32 with its check word, and the whole container is
    // 40 + 32 + 12 + 3 + 4 = 91 bytes. All of these sizes appear in the header, so they must be
    // known before the first field is written.
    const uint32_t tableNet = 4 + 12 * 2, tableStored = tableNet + 4;
    const uint32_t total = 40 + tableStored + 12 + 3 + 4;
    u32(0x17271BC2);   // format id
    u32(0x10203);      // content version
    u32(total);        // total size
    u16(4);            // written as 4
    u16(1);            // byte order mark
    u16(16384);        // check block size
    u16(tableStored);  // stored table size
    u32(0);
    // The sum covers the fields in front of it, with the 16-bit ones added as numbers of their
    // own. The three words that follow are not part of it.
    u32(0x17271BC2 + 0x10203 + total + 4 + 1 + 16384 + tableStored);  // header sum
    u32(0x10181018);                                                  // magic
    u32(tableStored);                                                 // table size again
    u32(0x10000);                                                     // container format version
    // Marks where the table begins, so that its check word can be computed over exactly the 28
    // bytes pushed from here on.
    size_t tableAt = want.size();
    u32(1);                     // section count
    u32(dstream_Type("EDCO"));  // type, in file order
    u32(3 + 4);                 // stored size
    u32(40 + tableStored);      // head offset
    // The table has room for maxSections entries however many are used. Unused ones stay zero and
    // still count in the table's size and check word.
    u32(0), u32(0), u32(0);     // the reserved entry
    u32(test::referenceAdler(want.data() + tableAt, tableNet));
    u32(dstream_Type("EDCO"));  // head: type, stored size, version
    u32(3 + 4);
    u32(0x10100);
    want.insert(want.end(), {'a', 'b', 'c'});
    u32(0x024D0127);  // Adler-32 of "abc"
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(std::string(bytes.begin() + 40 + tableStored, bytes.begin() + 40 + tableStored + 4), "EDCO");

    // Without checks: block size 0, no check words, still a sum.
    std::vector<uint8_t> plain = written(desc, false);
    EXPECT_EQ(get16(plain, 16), 0u);
    // This is 83 bytes against 91 above: the check word of the table and that of the section are
    // both gone.
    EXPECT_EQ(plain.size(), 40 + tableNet + 12 + 3u);
    EXPECT_NE(get32(plain, 24), 0u);
}

TEST_F(DstreamTest, ReadSectionWholeAndItsRules) {
    ContainerDesc desc;
    desc.sections = {data(kTypeA, pattern(40000)),
                     data(kTypeB, bytesOf("b1")),
                     data(kTypeB, bytesOf("b2")),
                     data(dstream_Type("EDCO"), {}),
                     data(dstream_Type("EDDC"), bytesOf("v"), 0x10100),
                     nested(dstream_Type("EDVA"), ContainerDesc{})};
    desc.sections[5].nested[0].sections = {data(kTypeA, bytesOf("in"))};
    std::vector<uint8_t> bytes = written(desc);
    MemDstream in(bytes);
    DstreamReader *r = nullptr;
    ASSERT_EQ(dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r), kErrNone);
    struct Case {
        uint32_t type;
        uint32_t expected;
        EngineError e;
        std::vector<uint8_t> data;
        bool buffer;
    };
    // Success does not promise a buffer: a type that is absent or occurs more than once returns
    // kErrNone with no data, so a caller has to test the pointer too. An empty section has an
    // error code of its own, and the same stored version 0x10100 fails for 0x10000 but passes for
    // 0x10200.
    const Case cases[] = {
        {kTypeA, 0x10000, kErrNone, pattern(40000), true},
        {kTypeB, 0x10000, kErrNone, {}, false},  // twice: no data, success
        {dstream_Type("NONE"), 0x10000, kErrNone, {}, false},
        {dstream_Type("EDCO"), 0x10000, kErrZeroSize, {}, false},
        {dstream_Type("EDDC"), 0x10000, kErrVersionMismatch, {}, false},
        {dstream_Type("EDDC"), 0x10200, kErrNone, bytesOf("v"), true},
        {dstream_Type("EDVA"), 0x10000, kErrInvalidData, {}, false},  // nested
    };
    for (const Case &c : cases) {
        // Both outputs start with junk, so the checks below show that they are reset to null and 0
        // even when the call fails.
        void *p = reinterpret_cast<void *>(8);
        uint32_t length = 77;
        EXPECT_EQ(dstream_ReadSection(r, &alloc, c.type, 0, c.expected, &p, &length), c.e) << std::hex << c.type;
        EXPECT_EQ(p != nullptr, c.buffer);
        EXPECT_EQ(length, c.data.size());
        if (p != nullptr) {
            EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(p), static_cast<uint8_t *>(p) + length), c.data);
            // The buffer belongs to the caller and goes back to the allocator that was passed to
            // the read.
            mem_Free(&alloc, p);
        }
    }
    // The n-th of a type, and kinds that do not fit.
    uint32_t size = 0, version = 0, offset = 0;
    // Positions count from 0 within a type, so 1 is the second kTypeB section and 2 is already
    // past the end. The size reported is the stored one, 2 + 4 = 6, and the offset points at the
    // payload behind the section head.
    EXPECT_EQ(dstream_FindSection(r, kTypeB, 1, &size, &version, &offset), kErrNone);
    EXPECT_EQ(size, 2 + 4u);
    EXPECT_EQ(std::string(bytes.begin() + offset, bytes.begin() + offset + 2), "b2");
    EXPECT_EQ(dstream_FindSection(r, kTypeB, 2, &size, &version, &offset), kErrInvalidData);
    BlockReader *br = nullptr;
    EXPECT_EQ(dstream_OpenSection(r, dstream_Type("EDVA"), 0, &br, &version), kErrInvalidData);
    EXPECT_EQ(br, nullptr);
    // The junk start value shows that a refused open clears the output. Plain and nested sections
    // each refuse the other kind's open call.
    DstreamReader *nestedReader = reinterpret_cast<DstreamReader *>(8);
    EXPECT_EQ(dstream_OpenNestedReader(r, kTypeA, 0, &nestedReader), kErrInvalidData);
    EXPECT_EQ(nestedReader, nullptr);
    ASSERT_EQ(dstream_OpenNestedReader(r, dstream_Type("EDVA"), 0, &nestedReader), kErrNone);
    void *p = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(dstream_ReadSection(nestedReader, &alloc, kTypeA, 0, 0x10000, &p, &length), kErrNone);
    EXPECT_EQ(std::string(static_cast<char *>(p), length), "in");
    mem_Free(&alloc, p);
    // The nested reader works on the outer reader's stream, so it is released first, while that
    // stream is still in use.
    EXPECT_EQ(dstream_ReleaseReader(nullptr, nestedReader), kErrNone);
    EXPECT_EQ(in.finishedCalls(), 0);  // only the outermost reader finishes
    EXPECT_EQ(dstream_ReleaseReader(nullptr, r), kErrNone);
    EXPECT_EQ(in.finishedCalls(), 1);
}

TEST_F(DstreamTest, BlockReadsAcrossBlocks) {
    ContainerDesc desc;
    std::vector<uint8_t> payload = pattern(2 * 16384 + 100);
    desc.sections = {data(kTypeA, payload)};
    std::vector<uint8_t> bytes = written(desc);
    MemDstream in(bytes);
    DstreamReader *r = nullptr;
    ASSERT_EQ(dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r), kErrNone);
    BlockReader *br = nullptr;
    uint32_t version = 0;
    ASSERT_EQ(dstream_OpenSection(r, kTypeA, 0, &br, &version), kErrNone);
    EXPECT_EQ(dstream_BlockReaderDataSize(br), payload.size());
    EXPECT_EQ(dstream_BlockReaderBufferSize(br), 16384u);
    // Uneven pieces; the last read is cut at the payload's end.
    std::vector<uint8_t> back;
    // The positions reached are 1, 16383, 16385, 32770 and 32868. The third read crosses the first
    // block end at 16384 and the fourth crosses 32768. The last asks for 5000 bytes and gets the
    // 98 that remain.
    for (uint32_t piece : {1u, 16382u, 2u, 16385u, 5000u}) {
        std::vector<uint8_t> buf(piece);
        uint32_t got = 0, status = 9;
        ASSERT_EQ(dstream_BlockRead(br, buf.data(), piece, &got, &status), kErrNone);
        EXPECT_EQ(status, 0u);
        back.insert(back.end(), buf.begin(), buf.begin() + got);
    }
    EXPECT_EQ(back, payload);
    // Reading at the end of the payload is no error: the call succeeds and `got` drops from its
    // preset 5 to 0, which is how a reading loop knows to stop.
    uint32_t got = 5, status = 0;
    uint8_t one = 0;
    EXPECT_EQ(dstream_BlockRead(br, &one, 1, &got, &status), kErrNone);
    EXPECT_EQ(got, 0u);
    dstream_ReleaseSectionReader(nullptr, br);
    dstream_ReleaseReader(nullptr, r);
}

TEST_F(DstreamTest, WriterLimitsAndSectionOrder) {
    MemDstream out;
    DstreamWriter *w = nullptr;
    // 1365 entries would make a table of 4 + 12 * 1365 = 16384 bytes, a whole check block even
    // before its check word. Creation refuses that and hands out no writer.
    EXPECT_EQ(dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), nullptr, 1, 0x10000, 1365, &w),
              kErrUnsupported);
    EXPECT_EQ(w, nullptr);
    ASSERT_EQ(dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), nullptr, 1, 0x10000, 2, &w), kErrNone);
    BlockWriter *a = nullptr, *b = nullptr;
    ASSERT_EQ(dstream_BeginSection(w, kTypeA, 0x10000, &a), kErrNone);
    EXPECT_EQ(dstream_BeginSection(w, kTypeB, 0x10000, &b), kErrInvalidArg);  // one open at a time
    EXPECT_EQ(dstream_BlockWrite(a, "aaa", 3), kErrNone);
    // `b` does not name the open section, so ending it is refused. Section `a` stays open and
    // usable after both refused calls.
    EXPECT_EQ(dstream_EndSection(w, b), kErrInvalidArg);
    ASSERT_EQ(dstream_EndSection(w, a), kErrNone);
    ASSERT_EQ(dstream_BeginSection(w, kTypeB, 0x10000, &b), kErrNone);
    EXPECT_EQ(dstream_BlockWrite(b, "bb", 2), kErrNone);
    ASSERT_EQ(dstream_EndSection(w, b), kErrNone);
    BlockWriter *c = nullptr;
    EXPECT_EQ(dstream_BeginSection(w, kTypeA, 0x10000, &c), kErrInvalidData);  // beyond the maximum
    EXPECT_EQ(c, nullptr);
    // The refused calls leave no lasting error in the writer: the release succeeds, and the
    // container reads back with just the two completed sections.
    EXPECT_EQ(dstream_ReleaseWriter(w), kErrNone);
    EXPECT_EQ(out.finishedCalls(), 1);
    ContainerDesc back;
    ASSERT_EQ(read(out.bytes(), &back), kErrNone);
    ContainerDesc want;
    want.formatId = 1;
    want.sections = {data(kTypeA, bytesOf("aaa")), data(kTypeB, bytesOf("bb"))};
    EXPECT_EQ(back, want);
}

// A section still open when the writer goes is ended with it.
TEST_F(DstreamTest, DestroyEndsAnOpenSection) {
    for (bool nestedOpen : {false, true}) {
        MemDstream out;
        DstreamWriter *w = nullptr;
        ASSERT_EQ(dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), nullptr, 1, 0x10000, 2, &w),
                  kErrNone);
        if (nestedOpen) {
            // Here a block section is open inside a nested writer inside `w`, and only `w` is
            // released. The sizes read back correctly only if the release ends the inner levels
            // before the outer one.
            DstreamWriter *inner = nullptr;
            ASSERT_EQ(dstream_BeginNestedSection(w, kTypeA, 2, 0x10000, 1, &inner), kErrNone);
            BlockWriter *bw = nullptr;
            ASSERT_EQ(dstream_BeginSection(inner, kTypeB, 0x10000, &bw), kErrNone);
            ASSERT_EQ(dstream_BlockWrite(bw, "xy", 2), kErrNone);
        } else {
            BlockWriter *bw = nullptr;
            ASSERT_EQ(dstream_BeginSection(w, kTypeA, 0x10000, &bw), kErrNone);
            ASSERT_EQ(dstream_BlockWrite(bw, "xy", 2), kErrNone);
        }
        EXPECT_EQ(dstream_ReleaseWriter(w), kErrNone);
        EXPECT_EQ(out.finishedCalls(), 1);
        ContainerDesc back;
        ASSERT_EQ(read(out.bytes(), &back), kErrNone);
        ContainerDesc want;
        want.formatId = 1;
        if (nestedOpen) {
            ContainerDesc inner;
            inner.formatId = 2;
            inner.sections = {data(kTypeB, bytesOf("xy"))};
            want.sections = {nested(kTypeA, inner)};
        } else {
            want.sections = {data(kTypeA, bytesOf("xy"))};
        }
        EXPECT_EQ(back, want) << nestedOpen;
    }
}

// Nested data handed to a section of version kDstreamNested is stored raw,
// so a container built elsewhere reads back as a nested container even
// when the outer one is checked.
TEST_F(DstreamTest, RawNestedDataReadsBack) {
    ContainerDesc innerDesc;
    innerDesc.formatId = 9;
    innerDesc.sections = {data(kTypeB, pattern(20000, 7))};
    // The inner container is finished on a stream of its own and carries its own check words,
    // which must survive the copy unchanged.
    std::vector<uint8_t> inner = written(innerDesc, true);
    MemDstream out;
    DstreamWriter *w = nullptr;
    ASSERT_EQ(dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), nullptr, 1, 0x10000, 1, &w), kErrNone);
    BlockWriter *bw = nullptr;
    ASSERT_EQ(dstream_BeginSection(w, kTypeA, kDstreamNested, &bw), kErrNone);
    ASSERT_EQ(dstream_BlockWrite(bw, inner.data(), static_cast<uint32_t>(inner.size())), kErrNone);
    ASSERT_EQ(dstream_EndSection(w, bw), kErrNone);
    ASSERT_EQ(dstream_ReleaseWriter(w), kErrNone);
    // The inner container takes 40 + 128 + 12 + 20008 = 20188 bytes. Check words of the outer
    // container would have raised this to 20196.
    EXPECT_EQ(get32(out.bytes(), test::entryAt(out.bytes(), 0) + 4), inner.size());  // stored size = nested size
    ContainerDesc back;
    ASSERT_EQ(read(out.bytes(), &back), kErrNone);
    ContainerDesc want;
    want.formatId = 1;
    want.sections = {nested(kTypeA, innerDesc)};
    EXPECT_EQ(back, want);
}

// Sizes of nested containers whose remainder by 16388 is 1 to 4 are fine:
// nested data is raw.
TEST_F(DstreamTest, NestedSizesOfAnyRemainder) {
    for (uint32_t extra : {0u, 1u, 2u, 3u, 4u, 5u}) {
        ContainerDesc inner;
        inner.maxSections = 1;
        // 40 + 20 (table) + 12 + stored = 16388 + extra
        uint32_t stored = 16388 + extra - 72;
        // The payload of 16312 + extra fits one block, so the inner section has a single check
        // word and the inner container comes to exactly 16388 + extra bytes. For extra 1 to 4
        // dstream_PayloadLength would refuse such a size, so the nested path must not apply it; 0
        // and 5 are the neighbours on either side.
        inner.sections = {data(kTypeB, pattern(stored - 4))};
        ContainerDesc outer;
        outer.sections = {nested(kTypeA, inner)};
        std::vector<uint8_t> bytes = written(outer);
        EXPECT_EQ(get32(bytes, test::entryAt(bytes, 0) + 4), 16388 + extra);
        ContainerDesc back;
        ASSERT_EQ(read(bytes, &back), kErrNone) << extra;
        EXPECT_EQ(back, outer);
    }
}

TEST_F(DstreamTest, StreamFailuresWhileWriting) {
    ContainerDesc desc;
    ContainerDesc inner;
    inner.sections = {data(kTypeB, pattern(300))};
    desc.sections = {data(kTypeA, pattern(17000)), nested(kTypeB, inner)};
    std::vector<uint8_t> good = written(desc);
    // Every cut of the stream: the failure is reported, pffinished runs once
    // whenever the writer came to exist, and nothing leaks (the fixture
    // checks the host) until the budget covers the whole job.
    bool done = false;
    for (size_t n = 0; !done; n += 97) {
        MemDstream out;
        out.failAfter(n);
        // A null check flag means checks are on, so a successful run can be compared byte for byte
        // with `good`, which was written with the flag set.
        EngineError e = write(out, desc, nullptr);
        EXPECT_LE(out.finishedCalls(), 1) << n;
        // 168 bytes are the header and the checked table for the default ten entries. With at
        // least that budget the writer is sure to exist, so the count must be exactly one; below
        // it, creation may fail first and the count may be 0.
        if (n >= 40 + 124 + 4) {
            EXPECT_EQ(out.finishedCalls(), 1) << n;
        }
        if (e == kErrNone) {
            EXPECT_EQ(out.bytes(), good);
            done = true;
        } else {
            ASSERT_EQ(e, kErrStreamIo) << n;
            // Ends the test if no budget is ever enough, since the loop itself has no upper limit.
            ASSERT_LT(n, 4 * good.size());
        }
    }
    MemDstream out;
    out.failSeeks(true);
    DstreamWriter *w = nullptr;
    EXPECT_EQ(dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), nullptr, 1, 0x10000, 1, &w),
              kErrStreamIo);
    EXPECT_EQ(w, nullptr);
    // A failing pffinished fails the release, and the writer is freed all the same.
    MemDstream fin;
    fin.setFinishedResult(5);
    // All sections are written here without error, so the result that write() returns is the
    // release's own.
    EXPECT_EQ(write(fin, desc, nullptr), kErrStreamIo);
    EXPECT_EQ(fin.finishedCalls(), 1);
}

TEST_F(DstreamTest, StreamFailuresWhileReading) {
    ContainerDesc desc;
    ContainerDesc inner;
    inner.sections = {data(kTypeB, pattern(300))};
    desc.sections = {data(kTypeA, pattern(17000)), nested(kTypeB, inner)};
    std::vector<uint8_t> bytes = written(desc);
    // A stream error at any point is a stream error; the end of the data
    // at any point is bad data.
    for (size_t n = 0; n < bytes.size(); n += 53) {
        MemDstream in(bytes);
        in.failAfter(n);
        DstreamReader *r = nullptr;
        ContainerDesc back;
        // Opened by hand instead of through read(), because the failure has to be set on this very
        // stream before it is used.
        EngineError e = dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r);
        if (e == kErrNone) {
            e = readSections(r, &back);
            dstream_ReleaseReader(nullptr, r);
        }
        // The last section runs to the container's last byte, so any budget below the full size
        // must fail somewhere, either in the open or while the sections are read.
        EXPECT_EQ(e, kErrStreamIo) << n;

        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_EQ(read(cut, &back), kErrInvalidData) << n;
    }
    MemDstream fin(bytes);
    fin.setFinishedResult(1);
    DstreamReader *r = nullptr;
    ASSERT_EQ(dstream_OpenReader(&alloc, &alloc, fin.reader(), fin.handle(), nullptr, &r), kErrNone);
    EXPECT_EQ(dstream_ReleaseReader(nullptr, r), kErrStreamIo);
    EXPECT_EQ(fin.finishedCalls(), 1);
}

// Every allocation failing in turn: the operation fails as out of memory
// and nothing leaks, until enough allocations succeed.
TEST_F(DstreamTest, EveryAllocationFailingInTurn) {
    ContainerDesc inner;
    inner.sections = {data(kTypeB, pattern(300))};
    ContainerDesc desc;
    desc.sections = {data(kTypeA, pattern(17000)), nested(kTypeB, inner), data(kTypeB, bytesOf("z"))};
    std::vector<uint8_t> good = written(desc);
    // Allocations alive before the loop, `good` and the fixture's own included as far as the host
    // counts them. Each round has to come back to this number, whether it failed or not.
    long base = host.outstanding();
    bool wrote = false, readBack = false;
    // Writing and reading need different numbers of allocations, so each has its own flag and the
    // loop goes on until both have succeeded once. The limit of 200 keeps it finite, and the
    // checks after the loop catch a side that never got through.
    for (long k = 1; k < 200 && !(wrote && readBack); k++) {
        MemDstream out;
        host.failNth(k);
        EngineError e = write(out, desc, nullptr);
        EXPECT_TRUE(e == kErrNone || e == kErrOutOfMemory) << k << " " << e;
        EXPECT_EQ(host.outstanding(), base) << k;
        if (e == kErrNone) {
            EXPECT_EQ(out.bytes(), good);
            wrote = true;
        }
        // Set again so that the read meets its own k-th allocation, independent of how many the
        // write made.
        host.failNth(k);
        ContainerDesc back;
        e = read(good, &back);
        EXPECT_TRUE(e == kErrNone || e == kErrOutOfMemory) << k << " " << e;
        EXPECT_EQ(host.outstanding(), base) << k;
        if (e == kErrNone) {
            EXPECT_EQ(back, desc);
            readBack = true;
        }
    }
    host.failNth(0);
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(readBack);
}

TEST_F(DstreamTest, ArgumentsAndCallbacks) {
    MemDstream in(written(ContainerDesc{}));
    DstreamReader *r = reinterpret_cast<DstreamReader *>(8);
    // A callback table with nothing set is refused just like a null table, and the junk in `r` is
    // cleared on that path.
    DstreamCallbacks none{};
    EXPECT_EQ(dstream_OpenReader(&alloc, &alloc, &none, in.handle(), nullptr, &r), kErrInvalidArg);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(dstream_OpenReader(&alloc, &alloc, nullptr, in.handle(), nullptr, &r), kErrInvalidArg);
    EXPECT_EQ(dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, nullptr), kErrInvalidArg);
    // A reader at a base offset: the same container behind 5 bytes.
    std::vector<uint8_t> shifted(5, 0xEE);
    std::vector<uint8_t> c = written(ContainerDesc{});
    shifted.insert(shifted.end(), c.begin(), c.end());
    MemDstream at(shifted);
    uint32_t status = 9;
    // Offsets inside a container count from its own start, so the base of 5 is all the reader
    // needs to find the header, table and sections behind the filler bytes.
    ASSERT_EQ(dstream_ReaderCreate(&alloc, &alloc, at.reader(), at.handle(), nullptr, 5, &status, &r), kErrNone);
    EXPECT_EQ(status, 0u);
    // The count is that of sections written, not of the ten entries the table has room for.
    EXPECT_EQ(r->sectionCount, 0u);
    EXPECT_EQ(dstream_ReleaseReader(nullptr, r), kErrNone);
    EXPECT_EQ(at.finishedCalls(), 0);  // not the outermost reader
    // Releasing a null reader succeeds and does nothing, so cleanup code need not test for it.
    EXPECT_EQ(dstream_ReleaseReader(nullptr, nullptr), kErrNone);
}

}  // namespace
}  // namespace nlex
