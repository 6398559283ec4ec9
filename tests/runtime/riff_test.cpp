// The chunk reader: files written by the chunk-file writer read back in both
// forms from every source; form type and version checks; chunk bounds near
// 2^32 and past their parents; find modes; strings and ids; detached data;
// quiet modes; exhausted memory; and damaged files that must be refused
// without reading outside the data.
#include "runtime/riff.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/riff_fixture.h"
#include "runtime/vector.h"

namespace nlex {
namespace {

using riffw::RiffForm;
using riffw::RiffWriter;
using test::Source;
using test::sourceName;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The major number sits in the low byte of the packed value: VersionBlockChecks tests
// `callerVersion & 0xFF` to see whether a major was given, so riff_Version(0, 9, 9) counts as
// none.
constexpr uint32_t kV500 = riff_Version(5, 0, 0);

// Lower-case hex, high digit first and no separator, so the byte 0x7a gives "7a". kSampleWalk is
// written in this form.
std::string hex(const uint8_t *p, uint32_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Overwrites four bytes at `at`, lowest byte first: 28 becomes 1c 00 00 00. The vector is not
// grown, so at + 4 must lie within it. The bounds tests use this to damage a size field, which
// starts 4 bytes after the start of a chunk header.
void patchU32(std::vector<uint8_t> *pFile, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*pFile)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Every chunk inside the innermost open chunk: "ID(size)hex" for leaves,
// "ID{...}" for "NEST" chunks, joined by ' '.
std::string walk(RiffReader *pReader) {
    // Each OpenChunk works inside the innermost open chunk, so the recursive call for a "NEST"
    // reads its children until none is left, and the CloseChunk below then steps past it to the
    // next sibling. The loop stops at any failure, not just at the end, so a caller that wants to
    // tell them apart has to look at the reported errors as well.
    std::string out;
    char id[5];
    uint32_t size = 0;
    while (tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr) == kOk) {
        if (!out.empty()) out += ' ';
        out += id;
        if (std::strcmp(id, "NEST") == 0) {
            out += "{" + walk(pReader) + "}";
        } else {
            const uint8_t *pData = nullptr;
            EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, size, &pData), kOk) << id;
            out += "(" + std::to_string(size) + ")" + (pData != nullptr ? hex(pData, size) : "?");
        }
        EXPECT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    }
    return out;
}

// A file with a version block, a string chunk, odd-sized chunks (padding),
// nesting two deep and an empty chunk.
RiffWriter sampleFile(unsigned alignment) {
    // The string chunk is 8 bytes: 2 for the u16 and 6 for "hello" with its terminator. The odd
    // sizes 3 and 1 inside the nest force padding at each alignment, and "NIL " checks that a
    // chunk of no bytes can be opened and closed. "LAST" must stay last and stay 10 bytes long,
    // since CutFilesAreRefusedFromEverySource finds its data by counting back from the end of the
    // file.
    RiffWriter w("TOKN", alignment);
    w.version("5.0.0");
    w.begin("STR ").u16(7).string("hello").end();
    w.chunk("ONE ", "abcdef");
    w.begin("NEST").chunk("KID1", "xyz").begin("NEST").chunk("KID2", "q").end().chunk("NIL ", "").end();
    w.chunk("LAST", "0123456789");
    return w;
}

// Must be kept in step with sampleFile. The comparison starts at "ONE", so the "STR " entry, which
// spells hello in letters instead of hex, is not matched against the output of walk.
const char *const kSampleWalk =
    "STR (8)0700hello00 ONE (6)616263646566 NEST{KID1(3)78797a NEST{KID2(1)71} NIL (0)} "
    "LAST(10)30313233343536373839";

class RiffTest : public test::RiffTestBase {
protected:
    // Opens `file` from memory as the form "PP", without a version check.
    RiffReader *openPp(const std::vector<uint8_t> &file) {
        // The reader uses memory buffers in place, so the fixture's buffer has to stay as it is
        // until the returned reader is closed.
        place(Source::Memory, "pp", file);
        char formType[5] = "PP";
        // Stays null when the open fails, and the EXPECT below does not stop the test. That is why
        // callers follow with ASSERT_NE before they use the reader, and why closing it is left to
        // them.
        RiffReader *pReader = nullptr;
        EXPECT_EQ(open(Source::Memory, "pp", formType, 0, &pReader), kOk);
        return pReader;
    }
};

TEST_F(RiffTest, WrittenFilesReadBackInBothFormsFromEverySource) {
    // "STR " holds u16 7 and "hello": the walk shows its plain bytes in the
    // plain form only, so the string is checked through ReadString below.
    const std::string plainWalk = std::string(kSampleWalk);
    // Three alignments, two forms and four sources make 24 runs, all of which must give the same
    // walk: neither padding, masking nor the way the bytes arrive may show in what the reader
    // returns.
    for (unsigned alignment : {2u, 4u, 8u}) {
        for (RiffForm form : {RiffForm::Plain, RiffForm::Scrambled}) {
            for (Source source : {Source::Package, Source::OsMapped, Source::OsRead, Source::Memory}) {
                SCOPED_TRACE(std::string(sourceName(source)) + " align " + std::to_string(alignment) +
                             (form == RiffForm::Scrambled ? " scrambled" : " plain"));
                std::string name = "tokn_" + std::to_string(alignment) + (form == RiffForm::Scrambled ? "s" : "p");
                place(source, name, sampleFile(alignment).bytes(form));
                char formType[5] = "TOKN";
                RiffReader *pReader = nullptr;
                // The version given has a major of 5, so the version block is checked for the OS
                // and memory sources too, and the reader is left just after it.
                ASSERT_EQ(open(source, name, formType, kV500, &pReader), kOk);
                EXPECT_EQ(pReader->scrambled, form == RiffForm::Scrambled);
                EXPECT_EQ(pReader->alignment, alignment);
                // A find or check made during the open must close what it opened. If the version
                // LIST were still open here, the searches below would run inside it.
                EXPECT_EQ(vector_Size(pReader->pStack), 1u);  // only the RIFF chunk

                // The string chunk, unscrambled by the reader.
                uint32_t size = 0;
                const uint8_t *pData = nullptr;
                // With no top-level chunk open, the search for the next one starts at the current
                // position, which is the "STR " chunk right after the version block.
                ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "STR ", kRiffFindNextTop, &size, &pData), kOk);
                ASSERT_EQ(size, 8u);
                char text[16];
                // In and out: the room in the buffer going in, the bytes needed with the
                // terminator coming out, here 5 + 1 = 6. The string starts at offset 2, after the
                // u16.
                uint32_t textSize = sizeof(text);
                ASSERT_EQ(tlvnriff_reader_ReadString(pReader, pData, size, 2, text, &textSize), kOk);
                EXPECT_STREQ(text, "hello");
                EXPECT_EQ(textSize, 6u);
                EXPECT_EQ(pData[0] | pData[1] << 8, 7);  // other data stays plain

                // The rest of the file, walked chunk by chunk.
                ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
                std::string rest = walk(pReader);
                // Searching for " ONE" with its leading space and adding 1 drops the separator, so
                // that the expected text starts at "ONE" as the walk does.
                EXPECT_EQ(rest, plainWalk.substr(plainWalk.find(" ONE") + 1));
                // The walk ended on a failed open, yet nothing may be reported: running out of
                // chunks is an ordinary end, not an error.
                EXPECT_TRUE(errors.empty());
                EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
            }
        }
    }
}

TEST_F(RiffTest, WriterLayoutIsPinnedByteForByte) {
    // "RIF4", size, "PP\0\0", one chunk "AB  " of 3 bytes, padding to 4, "CD  ".
    const std::vector<uint8_t> expected = {
        'R', 'I', 'F', '4', 28, 0, 0, 0,  // magic, size of the rest (36 - 8)
        'P', 'P', 0, 0,                   // form type, NUL-padded
        'A', 'B', ' ', ' ', 3, 0, 0, 0,   // first chunk at 12 whatever the alignment
        'x', 'y', 'z', 0,                 // its data, then one byte of padding to 24
        'C', 'D', ' ', ' ', 4, 0, 0, 0,   // next chunk at 24
        'a', 'b', 'c', 0,                 // "abc" as a string, its terminator counted
    };
    // chunk() stores its text as plain data with no terminator, so "xyz" has size 3, while
    // string() counts one, so "abc" has size 4. The same difference decides what gets masked
    // below.
    RiffWriter w("PP", 4);
    w.chunk("AB  ", "xyz").begin("CD  ").string("abc").end();
    EXPECT_EQ(w.bytes(), expected);

    // Scrambled: ids, form type and strings XOR-ed with the mask; sizes,
    // data and padding plain.
    std::vector<uint8_t> scrambled = expected;
    // The ranges are the magic at 0 to 3, the form type at 8 to 11, the chunk ids at 12 to 15 and
    // 24 to 27, and the string at 32 to 35. NUL bytes inside them are masked too, both the form
    // type's padding and the string's terminator. "xyz" at 20 to 22 is data and stays plain, as do
    // the padding byte at 23 and both sizes.
    for (size_t i : {0, 1, 2, 3, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 32, 33, 34, 35})
        scrambled[i] ^= kRiffScrambleMask;
    EXPECT_EQ(w.bytes(RiffForm::Scrambled), scrambled);
}

TEST_F(RiffTest, Rif4ChunkAfterSixBytesStartsAt28) {
    RiffWriter w("PP", 4);
    w.chunk("SIX ", "123456").chunk("NEXT", "n");
    std::vector<uint8_t> file = w.bytes();
    // Checks the writer's layout first, so that a failure further down points at the reader.
    ASSERT_EQ(std::string(file.begin() + 28, file.begin() + 32), "NEXT");
    RiffReader *pReader = openPp(file);
    ASSERT_NE(pReader, nullptr);
    uint32_t size = 0;
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "SIX ", kRiffFindFirstTop, &size, nullptr), kOk);
    // Opening a chunk leaves the position at its data: the header at 12 plus its 8 bytes.
    EXPECT_EQ(pReader->position, 20u);
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    EXPECT_EQ(pReader->position, 28u);  // 12 + 8 + 6 = 26, rounded up
    char id[5];
    ASSERT_EQ(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr), kOk);
    EXPECT_STREQ(id, "NEXT");
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, VersionBlockChecks) {
    // The expected message tells the refusals apart: 27006 for a version block that is absent or
    // cannot be read, 27008 for text that is not a version, 27009 for a file newer than the
    // caller.
    struct Case {
        const char *pFileVersion;  // null: no version block
        Source source;
        uint32_t callerVersion;
        ResultCode expected;
        uint32_t message;  // 0: none
    };
    // A file may be older than or equal to the caller, never newer, compared from the major down:
    // 4.9.9 passes for 5.0.0, 5.1.1 fails for 5.1.0. Package files are checked in every row, the
    // others only when the caller gives a major. Parts after the third are allowed and do not make
    // a file newer. "5.1.0x" is tried with caller 9.0.0 so that only its text can be the cause.
    // Fifteen characters and a terminator just fill 16 bytes; one more does not fit.
    const Case cases[] = {
        {nullptr, Source::Package, kV500, kRiffErrBadData, 27006},
        {nullptr, Source::OsMapped, riff_Version(0, 9, 9), kOk, 0},  // major 0: not checked
        {nullptr, Source::Memory, riff_Version(0, 0, 0), kOk, 0},
        {nullptr, Source::Memory, kV500, kRiffErrBadData, 27006},
        {"5.1.0", Source::Package, riff_Version(5, 0, 9), kRiffErrBadData, 27009},
        {"5.1.0", Source::Package, riff_Version(5, 1, 0), kOk, 0},
        {"5.1.0", Source::Package, riff_Version(6, 0, 0), kOk, 0},
        {"5.1.1", Source::Package, riff_Version(5, 1, 0), kRiffErrBadData, 27009},
        {"4.9.9", Source::OsMapped, kV500, kOk, 0},
        {"5.1.0", Source::Memory, riff_Version(0, 0, 0), kOk, 0},  // not checked
        {"5.1.0.7", Source::Package, riff_Version(5, 1, 0), kOk, 0},
        {"5.1", Source::Package, kV500, kRiffErrBadData, 27008},
        {"0.1.0", Source::Package, kV500, kRiffErrBadData, 27008},
        {"5.1.0x", Source::Package, riff_Version(9, 0, 0), kRiffErrBadData, 27008},
        {"a.b.c", Source::Package, kV500, kRiffErrBadData, 27008},
        {"5..0", Source::Package, kV500, kRiffErrBadData, 27008},
        {"5.0.-1", Source::Package, kV500, kRiffErrBadData, 27008},
        {"5.0.0.0.0.0.0.0", Source::Package, kV500, kOk, 0},         // 15 characters
        {"5.0.0.0.0.0.0.00", Source::Package, kV500, kRiffErrBadData, 27006},  // too long for 16 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pFileVersion != nullptr ? c.pFileVersion : "none") + " " + sourceName(c.source));
        // The list grows over the whole test, so it is emptied for each row. Otherwise lastError()
        // could return a message from an earlier one.
        errors.clear();
        RiffWriter w("DETR");
        if (c.pFileVersion != nullptr) w.version(c.pFileVersion);
        w.chunk("TREE", "t");
        place(c.source, "detr", w.bytes());
        char formType[5] = "DETR";
        // A non-null value that is never followed: if the open failed without writing its output,
        // the null check below would catch it.
        RiffReader *pReader = reinterpret_cast<RiffReader *>(16);
        EXPECT_EQ(open(c.source, "detr", formType, c.callerVersion, &pReader), c.expected);
        if (c.message != 0) {
            ASSERT_NE(lastError(), nullptr);
            EXPECT_EQ(lastError()->id, c.message);
            EXPECT_EQ(pReader, nullptr);
            // A failed open gives no reader, so there is nothing to close.
            continue;
        }
        EXPECT_TRUE(errors.empty());
        ASSERT_NE(pReader, nullptr);
        // Positioned after the version block, with the RIFF chunk open only.
        EXPECT_EQ(vector_Size(pReader->pStack), 1u);
        // Positioned after the version block when it was checked, else after
        // the form type.
        const bool checked = c.source == Source::Package || (c.callerVersion & 0xFF) != 0;
        uint32_t size = 0;
        char id[5];
        EXPECT_EQ(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr), kOk);
        EXPECT_STREQ(id, c.pFileVersion != nullptr && !checked ? "LIST" : "TREE");
        EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
    }
}

TEST_F(RiffTest, NewerFileReportsBothVersions) {
    // Minor 1 beats minor 0 although the caller's patch is 9, so the numbers are compared in order
    // and not one by one. The message gives the caller's version first, and exactly one message is
    // expected.
    place(Source::Package, "detr", RiffWriter("DETR").version("5.1.0").bytes());
    char formType[5] = "DETR";
    RiffReader *pReader = nullptr;
    EXPECT_EQ(open(Source::Package, "detr", formType, riff_Version(5, 0, 9), &pReader), kRiffErrBadData);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 27009u);
    EXPECT_EQ(errors[0].pairs, (Pairs{{"productVersion", "5.0.9"}, {"fileVersion", "5.1.0"}}));
}

TEST_F(RiffTest, VersionBlockMustBeListInfoVers) {
    struct Case {
        const char *pWhat;
        RiffWriter file;
    };
    // The cases are built in place: each push_back adds a bare file, and the line after it fills
    // that file through back(), which is good only until the next push_back.
    std::vector<Case> cases;
    cases.push_back({"LIST of other type", RiffWriter("DETR")});
    // The version sits where it should, but the list type is wrong, so the type must be compared
    // before the contents are used.
    cases.back().file.begin("LIST").id("INFX").begin("VERS").string("5.0.0").end().end();
    cases.push_back({"LIST without VERS", RiffWriter("DETR")});
    cases.back().file.begin("LIST").id("INFO").chunk("VERX", "5.0.0").end();
    cases.push_back({"LIST of 4 bytes", RiffWriter("DETR")});
    // The list ends right after its type, and a good "VERS" follows as its sibling. The search has
    // to stop at the end of the list, or this file would pass.
    cases.back().file.begin("LIST").id("INFO").end().begin("VERS").string("5.0.0").end();
    cases.push_back({"VERS after another chunk", RiffWriter("DETR")});
    // A correct block that is not the first chunk does not count: the open looks at the first
    // chunk only and does not search for the list.
    cases.back().file.chunk("TREE", "").begin("LIST").id("INFO").begin("VERS").string("5.0.0").end().end();
    cases.push_back({"VERS text without terminator", RiffWriter("DETR")});
    // chunk() adds no terminator, so the text runs to the very end of the chunk. It must be
    // refused, not read on into what follows.
    cases.back().file.begin("LIST").id("INFO").chunk("VERS", "5.0.0").end();
    // VERS found after another sub-chunk of the list.
    cases.push_back({"VERS second in the list", RiffWriter("DETR")});
    cases.back().file.begin("LIST").id("INFO").chunk("NAME", "x").begin("VERS").string("5.0.0").end().end();
    for (Case &c : cases) {
        SCOPED_TRACE(c.pWhat);
        errors.clear();
        place(Source::Package, "detr", c.file.bytes());
        char formType[5] = "DETR";
        RiffReader *pReader = nullptr;
        ResultCode rc = open(Source::Package, "detr", formType, kV500, &pReader);
        // The label decides which case is expected to open, so renaming it in the table means
        // renaming it here as well.
        if (std::strcmp(c.pWhat, "VERS second in the list") == 0) {
            EXPECT_EQ(rc, kOk);
            EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
            continue;
        }
        EXPECT_EQ(rc, kRiffErrBadData);
        ASSERT_NE(lastError(), nullptr);
        EXPECT_EQ(lastError()->id, 27006u);
        // One message covers all the bad layouts, and it names only the file, so a maintainer
        // cannot tell from it which part of the block was wrong.
        EXPECT_EQ(lastError()->pairs, (Pairs{{"file", "detr"}}));
    }
}

TEST_F(RiffTest, FormTypeIsCheckedOrGiven) {
    // The scrambled form shows that the form type is unmasked before it is compared or handed
    // back.
    place(Source::Memory, "pp", RiffWriter("PP").chunk("DATA", "d").bytes(RiffForm::Scrambled));
    char wrong[5] = "TOKN";
    RiffReader *pReader = nullptr;
    EXPECT_EQ(open(Source::Memory, "pp", wrong, 0, &pReader), kRiffErrBadData);
    ASSERT_NE(lastError(), nullptr);
    EXPECT_EQ(lastError()->id, 27005u);
    EXPECT_EQ(lastError()->pairs, (Pairs{{"file", "pp"}}));

    // An empty form type asks the reader to fill it in, where a non-empty one is compared. Five
    // bytes leave room for four characters and the terminator.
    char given[5] = {};
    ASSERT_EQ(open(Source::Memory, "pp", given, 0, &pReader), kOk);
    EXPECT_STREQ(given, "PP");  // unscrambled, NUL padding read as the end
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);

    // The package modes need a form type to check.
    place(Source::Package, "pp", RiffWriter("PP").version("1.0.0").bytes());
    // The same empty form type that memory accepts is an argument error for a package. The file
    // itself is a good one, so nothing else can be the cause.
    char empty[5] = {};
    EXPECT_EQ(open(Source::Package, "pp", empty, kV500, &pReader), kRiffErrInvalidArg);
}

TEST_F(RiffTest, OpenArgumentsAreChecked) {
    const uint8_t buffer[16] = {};
    char formType[5] = "PP";
    char emptyForm[5] = {};
    RiffReader *pReader = reinterpret_cast<RiffReader *>(16);
    // Each row breaks one argument and keeps the rest usable, so a refusal can be traced to that
    // argument.
    struct Case {
        uint32_t mode;
        const char *pName;
        const void *pMemory;
        uint32_t size;
        char *pForm;
    };
    // In order: a mode past the last one, a null name, an empty name, no form type buffer, an
    // empty form type, then for mode 4 (memory) a null buffer with a size and a buffer with size
    // 0.
    const Case cases[] = {
        {5, "pp", buffer, 16, formType},
        {0, nullptr, nullptr, 0, formType},
        {0, "", nullptr, 0, formType},
        {1, "pp", nullptr, 0, nullptr},
        {2, "pp", nullptr, 0, emptyForm},
        {4, "pp", nullptr, 16, formType},
        {4, "pp", buffer, 0, formType},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tlvnriff_reader_ObjOpen(hContext.pObj, hContext.tag, c.mode, c.pName, c.pMemory, c.size, c.pForm,
                                          0, &pReader),
                  kRiffErrInvalidArg)
            << "mode " << c.mode;
        EXPECT_EQ(pReader, nullptr);
        // The call has just set the pointer to null, so the marker is put back. Without it the
        // next row would pass even if the reader left its output alone.
        pReader = reinterpret_cast<RiffReader *>(16);
    }
    // With no place to return the reader, the call must refuse before it opens anything, since
    // nobody could close the result.
    EXPECT_EQ(tlvnriff_reader_ObjOpen(hContext.pObj, hContext.tag, 4, "pp", buffer, 16, formType, 0, nullptr),
              kRiffErrInvalidArg);
    // Wrong arguments are answered by the result code alone; messages are kept for trouble with
    // files.
    EXPECT_TRUE(errors.empty());
}

TEST_F(RiffTest, BadHeadersAreRefused) {
    struct Case {
        const char *pWhat;
        std::vector<uint8_t> file;
    };
    // One good file is the base of four of the cases, each with a single change, so the change is
    // what gets refused.
    std::vector<uint8_t> good = RiffWriter("PP").chunk("DATA", "d").bytes();
    std::vector<Case> cases;
    cases.push_back({"other magic", good});
    // Byte 3 is the last character of the magic. 'X' still makes a well-formed id, only not a
    // known magic, while '#' in the next case is a character no id may hold. Both give the same
    // message.
    cases.back().file[3] = 'X';
    cases.push_back({"id with '#'", good});
    cases.back().file[3] = '#';
    // One byte short of the 8 that hold the magic and the size.
    cases.push_back({"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 7)});
    cases.push_back({"no room for the form type", RiffWriter("PP").bytes()});
    // The size counts what follows the first 8 bytes, and the form type alone needs 4. A size of 3
    // is therefore too small, although the four bytes are there in the file.
    patchU32(&cases.back().file, 4, 3);
    // The opposite case: the size promises a form type, but only two of its four bytes are in the
    // data.
    cases.push_back({"form type missing", std::vector<uint8_t>(good.begin(), good.begin() + 10)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pWhat);
        errors.clear();
        place(Source::Memory, "pp", c.file);
        char formType[5] = "PP";
        RiffReader *pReader = nullptr;
        EXPECT_EQ(open(Source::Memory, "pp", formType, 0, &pReader), kRiffErrBadData);
        EXPECT_EQ(pReader, nullptr);
        ASSERT_NE(lastError(), nullptr);
        EXPECT_EQ(lastError()->id, 27004u);
        EXPECT_EQ(lastError()->pairs, (Pairs{{"file", "pp"}}));
    }
}

// A file "PP": "HEAD" (4 bytes) then "NEST" holding "KID1" (5 bytes) and
// "KID2" (3 bytes, so that padding follows its parent's end), then "TAIL"
// (3 bytes). Offsets of the headers are kept.
struct BoundsFile {
    std::vector<uint8_t> bytes;
    size_t head, nest, kid1, kid2, tail;
};

BoundsFile boundsFile() {
    // The offsets come out as HEAD 12, NEST 24, KID1 32, KID2 46 and TAIL 58. KID2's data runs
    // from 54 to 57, which is also where NEST ends, and one padding byte follows before TAIL.
    RiffWriter w("PP");
    BoundsFile f{};
    // Each offset is read just before its chunk is written, so it points at the chunk's header.
    f.head = w.offset();
    w.chunk("HEAD", "head");
    f.nest = w.offset();
    w.begin("NEST");
    f.kid1 = w.offset();
    w.chunk("KID1", "kid-1");
    // The writer's offset is 45 here, before the padding that the next chunk brings. The + 1 holds
    // only for an odd size and an alignment of 2, so changing either the contents or the alignment
    // means working out these two offsets again.
    f.kid2 = w.offset() + 1;  // after one byte of padding
    w.chunk("KID2", "k2x").end();
    f.tail = w.offset() + 1;
    w.chunk("TAIL", "end");
    f.bytes = w.bytes();
    return f;
}

TEST_F(RiffTest, ChunkSizesAreCheckedIn64Bits) {
    const BoundsFile f = boundsFile();
    // Header offset plus 8, so 40. The wrap case uses it to choose its size: 0xFFFFFFFF - 40 + 5
    // is 4294967260, and adding 40 gives 2^32 + 4.
    const uint32_t kid1Data = static_cast<uint32_t>(f.kid1 + 8);
    struct Case {
        const char *pWhat;
        size_t at;       // size field patched
        uint32_t size;
        bool inNest;     // the damaged chunk is a child of "NEST"
        uint32_t message;
        ResultCode expected;
    };
    // The two middle cases miss by a single byte. KID2 with size 4 would end at 58 where NEST ends
    // at 57, though the file does have a byte there; TAIL with size 4 would end at 70, past the
    // last byte. The HEAD case wraps as well: its data starts at 20, and 20 + 0xFFFFFFF0 is 2^32 +
    // 4.
    const Case cases[] = {
        {"size 2^32 - 1", f.kid1 + 4, 0xFFFFFFFFu, true, 27012, kRiffErrBadData},
        // start + size wraps to 4 in 32 bits: below every end, unless the
        // sum is kept in 64 bits.
        {"end wraps past 2^32", f.kid1 + 4, 0xFFFFFFFFu - kid1Data + 5, true, 27012, kRiffErrBadData},
        {"child one byte past its parent", f.kid2 + 4, 4, true, 27012, kRiffErrBadData},
        {"top-level chunk past the file", f.tail + 4, 4, false, 27012, kRiffErrBadData},
        {"top-level size near 2^32", f.head + 4, 0xFFFFFFF0u, false, 27012, kRiffErrBadData},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pWhat);
        errors.clear();
        std::vector<uint8_t> file = f.bytes;
        patchU32(&file, c.at, c.size);
        RiffReader *pReader = openPp(file);
        ASSERT_NE(pReader, nullptr);
        uint32_t size = 0;
        // Opening "NEST" first makes the loop below run over its children. For the other cases it
        // runs over the top-level chunks.
        if (c.inNest) {
            ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindFirstTop, &size, nullptr), kOk);
        }
        // Taken before the walk, so the check after it can only ask for a position no smaller:
        // sound chunks before the damaged one move the reader forward.
        const uint64_t position = pReader->position;
        const size_t depth = vector_Size(pReader->pStack);
        // Walk to the damaged chunk: open and close the ones before it.
        char id[5];
        // A marker that is never read through; the failed open must replace it with null.
        const uint8_t *pData = reinterpret_cast<const uint8_t *>(16);
        ResultCode rc = kOk;
        // The walk has to end at the damaged chunk. Had the reader accepted the size, the loop
        // would end at "no more chunks" with a different result code and fail the check below.
        while ((rc = tlvnriff_reader_OpenChunk(pReader, id, &size, &pData)) == kOk) {
            ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
        }
        EXPECT_EQ(rc, c.expected);
        // On failure all three outputs are cleared, so a caller that overlooks the result code is
        // not left with the id or size of the refused chunk.
        EXPECT_STREQ(id, "");
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(pData, nullptr);
        // The refused chunk must not be left on the stack. If it were, its false end would bound
        // every later read and the next close would take the wrong chunk.
        EXPECT_EQ(vector_Size(pReader->pStack), depth);
        EXPECT_GE(pReader->position, position);
        ASSERT_NE(lastError(), nullptr);
        EXPECT_EQ(lastError()->id, c.message);
        EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
    }
}

TEST_F(RiffTest, RiffSizeNear2To32IsRefused) {
    std::vector<uint8_t> file = RiffWriter("PP").chunk("DATA", "d").bytes();
    patchU32(&file, 4, 0xFFFFFFFFu);  // 8 + size does not fit in 32 bits
    place(Source::Memory, "pp", file);
    char formType[5] = "PP";
    RiffReader *pReader = nullptr;
    // Kept in 32 bits, 8 + 0xFFFFFFFF would be 7, a small and harmless-looking end. The refusal is
    // the one for chunk bounds, 27012, not the 27004 of a bad header.
    EXPECT_EQ(open(Source::Memory, "pp", formType, 0, &pReader), kRiffErrBadData);
    ASSERT_NE(lastError(), nullptr);
    EXPECT_EQ(lastError()->id, 27012u);
    EXPECT_EQ(lastError()->pairs, (Pairs{{"file", "pp"}, {"chunk", "RIFF"}}));
}

TEST_F(RiffTest, HeaderMustFitInItsParent) {
    // "NEST" holds one chunk and 7 further bytes: too few for a header.
    RiffWriter w("PP");
    // "ab" has an even size, so no padding comes between it and the seven loose bytes. A header
    // takes 8.
    w.begin("NEST").chunk("KID1", "ab").raw("1234567").end();
    RiffReader *pReader = openPp(w.bytes());
    ASSERT_NE(pReader, nullptr);
    char id[5];
    uint32_t size = 0;
    // Two opens in a row go down a level: the second looks inside the chunk that the first one
    // opened.
    ASSERT_EQ(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr), kOk);  // NEST
    ASSERT_EQ(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr), kOk);  // KID1
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    // The leftover bytes count as the end of the list and not as damage, so the answer is "not
    // found", with a trace line but no reported error.
    EXPECT_EQ(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr), kRiffErrNotFound);
    EXPECT_TRUE(traced("RIFFREADER: Chunk open failed: no more chunks"));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, CorruptChildIdIsReportedWithItsParentAndOffset) {
    BoundsFile f = boundsFile();
    // Turns "KID2" into "KI#2", which is no valid id. The size behind it is left sound, so only
    // the id can be the reason for the refusal.
    f.bytes[f.kid2 + 2] = '#';
    RiffReader *pReader = openPp(f.bytes);
    ASSERT_NE(pReader, nullptr);
    uint32_t size = 0;
    // FindChunk meets the damaged chunk on its way: it fails and restores.
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindFirstTop, &size, nullptr), kOk);
    const uint64_t position = pReader->position;
    // The search steps over KID1 and stops at the bad id. The caller sees plain "not found"; that
    // the file is damaged shows only in the reported message, which gives the parent and the
    // offset of the chunk's header, 46, in decimal.
    EXPECT_EQ(tlvnriff_reader_FindChunk(pReader, "KID3", kRiffFindFirstChild, &size, nullptr), kRiffErrNotFound);
    EXPECT_EQ(pReader->position, position);
    ASSERT_NE(lastError(), nullptr);
    EXPECT_EQ(lastError()->id, 27011u);
    EXPECT_EQ(lastError()->pairs, (Pairs{{"file", "pp"}, {"parentChunk", "NEST"},
                                         {"fileOffset", std::to_string(f.kid2)}}));
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, ChunkDataNeverReachesPastTheInnermostChunk) {
    const BoundsFile f = boundsFile();
    RiffReader *pReader = openPp(f.bytes);
    ASSERT_NE(pReader, nullptr);
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindFirstTop, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "KID1", kRiffFindFirstChild, &size, nullptr), kOk);
    EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, 5, &pData), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), 5), "kid-1");
    // The file goes on, the chunk does not.
    EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, 6, &pData), kRiffErrBadData);
    EXPECT_EQ(pData, nullptr);
    // Position 40 plus this count passes 2^32, so the request must be compared without letting the
    // sum wrap.
    EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, 0xFFFFFFFFu, &pData), kRiffErrBadData);

    // KID2 (3 bytes) ends its parent; closing it moves past the parent's end
    // by the padding: nothing there belongs to the parent.
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    // KID1 was just closed, so the position is already at KID2's header and a search from here
    // finds it.
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "KID2", kRiffFindHere, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    // Index 0 is the RIFF chunk and index 1 the top-level chunk inside it. After the close of KID2
    // the position is 57 rounded up to 58, one past this chunk's end.
    const RiffChunk *pNest = vector_At<RiffChunk>(pReader->pStack, 1);
    ASSERT_NE(pNest, nullptr);
    ASSERT_GT(pReader->position, pNest->end);
    // Even zero bytes are refused, because the position itself is outside the chunk. Code that
    // computes "end minus position" here would get a huge unsigned number, so the order has to be
    // checked first.
    EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, 0, &pData), kRiffErrBadData);
    RiffDetached *pDetached = nullptr;
    EXPECT_EQ(tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData), kRiffErrBadData);
    EXPECT_EQ(pDetached, nullptr);
    char id[5];
    EXPECT_EQ(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr), kRiffErrNotFound);
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, FindModes) {
    const BoundsFile f = boundsFile();
    RiffReader *pReader = openPp(f.bytes);
    ASSERT_NE(pReader, nullptr);

    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    // Mode 0 from deep inside: the first top-level chunk of that id.
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindFirstTop, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "KID2", kRiffFindFirstChild, &size, &pData), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), size), "k2x");
    // RIFF, NEST and KID2 are open. The next find goes back to the top level and drops the last
    // two, leaving RIFF and HEAD.
    EXPECT_EQ(vector_Size(pReader->pStack), 3u);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "HEAD", kRiffFindFirstTop, &size, &pData), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), size), "head");
    EXPECT_EQ(vector_Size(pReader->pStack), 2u);
    // Mode 1: after the open top-level chunk, even from inside a child.
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindNextTop, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "KID1", kRiffFindFirstChild, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "TAIL", kRiffFindNextTop, &size, &pData), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), size), "end");
    EXPECT_EQ(vector_Size(pReader->pStack), 2u);
    // Mode 1 does not look back; mode 3 searches from the position only.
    EXPECT_EQ(tlvnriff_reader_FindChunk(pReader, "HEAD", kRiffFindNextTop, &size, nullptr), kRiffErrNotFound);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "HEAD", kRiffFindFirstTop, &size, nullptr), kOk);
    // Closing HEAD puts the position at NEST, so the search from here has to step over a whole
    // chunk with children before it meets TAIL.
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "TAIL", kRiffFindHere, &size, nullptr), kOk);
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, FailedFindLeavesTheReaderAsItWas) {
    const BoundsFile f = boundsFile();
    RiffReader *pReader = openPp(f.bytes);
    ASSERT_NE(pReader, nullptr);
    uint32_t size = 0;
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindFirstTop, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "KID1", kRiffFindFirstChild, &size, nullptr), kOk);
    // Writes down everything a search may move: the position, and each open chunk with its id,
    // start and end. Comparing the text shows at once which of them a failed find did not put
    // back.
    auto state = [&] {
        std::string s = std::to_string(pReader->position);
        for (size_t i = 0; i < vector_Size(pReader->pStack); ++i) {
            const RiffChunk *c = vector_At<RiffChunk>(pReader->pStack, i);
            s += std::string(" ") + c->id + ":" + std::to_string(c->start) + "-" + std::to_string(c->end);
        }
        return s;
    };
    const std::string before = state();
    struct Case {
        const char *pId;
        uint32_t mode;
        uint32_t message;
    };
    // KID1 is the innermost chunk. "HEAD" does exist, but not among its children, so that row
    // shows that the mode limits the search. Mode 4 is not a find mode: it is refused with a
    // message, yet with the same "not found" as a real miss.
    const Case cases[] = {
        {"ZZZZ", kRiffFindFirstChild, 0}, {"ZZZZ", kRiffFindFirstTop, 0}, {"ZZZZ", kRiffFindNextTop, 0},
        {"ZZZZ", kRiffFindHere, 0},       {"KID1", 4, 27014},             {"HEAD", kRiffFindFirstChild, 0},
    };
    for (const Case &c : cases) {
        errors.clear();
        const uint8_t *pData = reinterpret_cast<const uint8_t *>(16);
        // Any non-zero value does; it only has to differ from the 0 that a failed find writes.
        size = 99;
        EXPECT_EQ(tlvnriff_reader_FindChunk(pReader, c.pId, c.mode, &size, &pData), kRiffErrNotFound)
            << c.pId << " mode " << c.mode;
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(pData, nullptr);
        EXPECT_EQ(state(), before) << c.pId << " mode " << c.mode;
        if (c.message != 0) {
            ASSERT_NE(lastError(), nullptr);
            EXPECT_EQ(lastError()->id, c.message);
            EXPECT_EQ(lastError()->pairs, (Pairs{{"chunk", c.pId}}));
        } else {
            // A missing chunk is a normal answer that callers may probe for, so it must not be
            // reported as an error.
            EXPECT_TRUE(errors.empty());
        }
    }
    // The size output is required, while the data output may be null, as the successful calls
    // elsewhere show.
    EXPECT_EQ(tlvnriff_reader_FindChunk(pReader, "KID1", 0, nullptr, nullptr), kRiffErrInvalidArg);
    EXPECT_EQ(tlvnriff_reader_FindChunk(nullptr, "KID1", 0, &size, nullptr), kRiffErrInvalidArg);
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, ClosingWithoutOpenChunkIsReported) {
    RiffReader *pReader = openPp(RiffWriter("PP").bytes());
    ASSERT_NE(pReader, nullptr);
    // The chunk that the open itself leaves open can be closed like any other. After this the
    // stack is empty, and the rest of the test asks what each call answers in that state.
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);  // the RIFF chunk
    EXPECT_EQ(tlvnriff_reader_CloseChunk(pReader), kRiffErrFailure);
    ASSERT_NE(lastError(), nullptr);
    EXPECT_EQ(lastError()->id, 27015u);
    EXPECT_EQ(lastError()->pairs, (Pairs{{"file", "pp"}}));
    uint32_t size = 0;
    // Each call has its own answer when no chunk is open: an argument error here, a failure with
    // message 27013 for detaching, bad data for GetChunkData. Callers may tell them apart, so a
    // shared check must not level them.
    EXPECT_EQ(tlvnriff_reader_FindChunk(pReader, "DATA", 0, &size, nullptr), kRiffErrInvalidArg);
    const uint8_t *pData = nullptr;
    RiffDetached *pDetached = nullptr;
    EXPECT_EQ(tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData), kRiffErrFailure);
    EXPECT_EQ(lastError()->id, 27013u);
    EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, 1, &pData), kRiffErrBadData);
    EXPECT_EQ(tlvnriff_reader_CloseChunk(nullptr), kRiffErrInvalidArg);
    // An empty stack does not keep the reader from being closed.
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, ReadString) {
    // "abc" then "" in one chunk; a second chunk without a terminator that
    // the next chunk's NUL bytes follow.
    RiffWriter w("PP");
    // The "STRS" chunk holds "abc", its terminator and a lone terminator, 5 bytes in all.
    w.begin("STRS").string("abc").string("").end().chunk("NOTE", "xyz").chunk("ZERO", std::string(4, '\0'));
    // In the scrambled form the terminator is masked as well, so the stored byte is not 0. The
    // scan for the end must look at unmasked bytes, and the results have to be the same in both
    // forms.
    for (RiffForm form : {RiffForm::Plain, RiffForm::Scrambled}) {
        RiffReader *pReader = openPp(w.bytes(form));
        ASSERT_NE(pReader, nullptr);
        uint32_t size = 0;
        const uint8_t *pData = nullptr;
        ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "STRS", kRiffFindFirstTop, &size, &pData), kOk);
        ASSERT_EQ(size, 5u);
        struct Case {
            uint32_t offset;
            uint32_t bufferSize;
            ResultCode expected;
            const char *pText;  // buffer content afterwards
            uint32_t needed;
        };
        // The size needed counts from the offset to the terminator: 4 for "abc", 3 from offset 1,
        // 1 for the empty string at offset 4. A buffer that is too small is emptied, but one of
        // size 0 has no room even for that and is left alone. Where the data has no terminator,
        // neither the buffer nor the size is touched.
        const Case cases[] = {
            {0, 16, kOk, "abc", 4},   {0, 4, kOk, "abc", 4},      {0, 3, kRiffErrBufferSmall, "", 4},
            {0, 0, kRiffErrBufferSmall, "unchanged", 4},           {1, 16, kOk, "bc", 3},
            {4, 16, kOk, "", 1},      {5, 16, kRiffErrBadData, "unchanged", 16},  // at the end: no terminator
            {6, 16, kRiffErrBadData, "unchanged", 16},                            // past the end
        };
        for (const Case &c : cases) {
            // Filled with a known word for each row, so that "emptied" and "not touched" can be
            // told apart.
            char buffer[16] = "unchanged";
            uint32_t bufferSize = c.bufferSize;
            EXPECT_EQ(tlvnriff_reader_ReadString(pReader, pData, size, c.offset, buffer, &bufferSize), c.expected)
                << c.offset << "/" << c.bufferSize;
            EXPECT_STREQ(buffer, c.pText) << c.offset << "/" << c.bufferSize;
            EXPECT_EQ(bufferSize, c.needed) << c.offset << "/" << c.bufferSize;
        }
        uint32_t bufferSize = 4;
        // A null buffer that claims 4 bytes is an error, while a null buffer of size 0 is the way
        // to ask how much room is needed; here the answer is 4.
        EXPECT_EQ(tlvnriff_reader_ReadString(pReader, pData, size, 0, nullptr, &bufferSize), kRiffErrInvalidArg);
        bufferSize = 0;
        EXPECT_EQ(tlvnriff_reader_ReadString(pReader, pData, size, 0, nullptr, &bufferSize), kRiffErrBufferSmall);
        EXPECT_EQ(bufferSize, 4u);

        // A string without its terminator inside the chunk, though NULs
        // follow in the file.
        ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NOTE", kRiffFindNextTop, &size, &pData), kOk);
        char buffer[16];
        bufferSize = sizeof(buffer);
        EXPECT_EQ(tlvnriff_reader_ReadString(pReader, pData, size, 0, buffer, &bufferSize), kRiffErrBadData);
        EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
    }
}

TEST_F(RiffTest, ReadChunkIdStaysInsideItsData) {
    RiffWriter w("PP");
    w.begin("LIST").id("INFO").id("ABCD").end();
    for (RiffForm form : {RiffForm::Plain, RiffForm::Scrambled}) {
        RiffReader *pReader = openPp(w.bytes(form));
        ASSERT_NE(pReader, nullptr);
        uint32_t size = 0;
        const uint8_t *pData = nullptr;
        ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "LIST", kRiffFindFirstTop, &size, &pData), kOk);
        char id[5] = "xxxx";
        EXPECT_EQ(tlvnriff_reader_ReadChunkId(pReader, pData, size, 0, id), kOk);
        EXPECT_STREQ(id, "INFO");
        // The id at offset 4 ends exactly at the data's end, 4 + 4 = 8, and is allowed. At offset
        // 5 it would end at 9 and is refused.
        EXPECT_EQ(tlvnriff_reader_ReadChunkId(pReader, pData, size, 4, id), kOk);
        EXPECT_STREQ(id, "ABCD");
        EXPECT_EQ(tlvnriff_reader_ReadChunkId(pReader, pData, size, 5, id), kRiffErrInvalidArg);
        EXPECT_STREQ(id, "");
        // Added in 32 bits, 0xFFFFFFFE + 4 would be 2 and pass as lying inside the 8 bytes.
        EXPECT_EQ(tlvnriff_reader_ReadChunkId(pReader, pData, size, 0xFFFFFFFEu, id), kRiffErrInvalidArg);
        EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
    }
}

TEST_F(RiffTest, DetachedDataOutlivesTheReader) {
    for (Source source : {Source::Package, Source::OsMapped, Source::OsRead, Source::Memory}) {
        SCOPED_TRACE(sourceName(source));
        std::string name = std::string("detached_") + (source == Source::OsRead ? "r" : "m");
        RiffWriter w("PP");
        w.version("1.0.0").chunk("HEAD", "head").chunk("DATA", "payload-bytes").chunk("MORE", "more");
        place(source, name, w.bytes(RiffForm::Scrambled));
        char formType[5] = "PP";
        RiffReader *pReader = nullptr;
        // The caller's version equals the file's, so the check passes for every source.
        ASSERT_EQ(open(source, name, formType, riff_Version(1, 0, 0), &pReader), kOk);
        uint32_t size = 0;
        ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "DATA", kRiffFindFirstTop, &size, nullptr), kOk);
        RiffDetached *pDetached = nullptr;
        const uint8_t *pData = nullptr;
        // The bytes are now held by the detached object, not by the reader. They stay readable
        // until ReleaseChunkData, whatever happens to the reader in between.
        ASSERT_EQ(tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData), kOk);
        ASSERT_NE(pDetached, nullptr);
        // Counted after the detach and before the next find, so the difference below is what it
        // costs the reader to go on.
        const size_t opensBefore = os.opened().size();

        // The reader reads on through a mapping of its own.
        const uint8_t *pMore = nullptr;
        ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "MORE", kRiffFindNextTop, &size, &pMore), kOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pMore), size), "more");
        // The OS data opened anew (read-backed data asks map-open first).
        const size_t reopens = source == Source::OsMapped ? 1 : source == Source::OsRead ? 2 : 0;
        EXPECT_EQ(os.opened().size(), opensBefore + reopens);
        // The reader goes first on purpose: the comparison on the next line then reads data that
        // only the detached object keeps alive.
        ASSERT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), 13), "payload-bytes");
        EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(pDetached), kOk);
    }
    EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(nullptr), kRiffErrInvalidArg);
    EXPECT_TRUE(errors.empty());
}

TEST_F(RiffTest, DetachTakesTheRestOfTheChunkFromThePosition) {
    RiffWriter w("PP", 4);
    // With alignment 4, DATA's header is at 12 and KID1's at 20. KID1's single byte at 28 is
    // padded to 32, and the four loose bytes follow there.
    w.begin("DATA").chunk("KID1", "a").raw("rest").end().chunk("NIL ", "");
    RiffReader *pReader = openPp(w.bytes());
    ASSERT_NE(pReader, nullptr);
    uint32_t size = 0;
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "DATA", kRiffFindFirstTop, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "KID1", kRiffFindFirstChild, &size, nullptr), kOk);
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);  // past KID1 and its padding
    RiffDetached *pDetached = nullptr;
    const uint8_t *pData = nullptr;
    // The range runs from the position, not from the start of the chunk, to the chunk's end:
    // offsets 32 to 36.
    ASSERT_EQ(tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData), kOk);
    EXPECT_EQ(pData, memory.data() + 32);  // memory buffers are used in place
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), 4), "rest");
    EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(pDetached), kOk);

    // An empty chunk detaches as an empty range.
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "NIL ", kRiffFindNextTop, &size, nullptr), kOk);
    // An empty range still gives a non-null pointer and an object that has to be released, so
    // callers need no special case for a chunk of size 0.
    ASSERT_EQ(tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData), kOk);
    EXPECT_NE(pData, nullptr);
    EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(pDetached), kOk);
    EXPECT_EQ(tlvnriff_reader_DetachChunkData(pReader, nullptr, &pData), kRiffErrInvalidArg);
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

TEST_F(RiffTest, QuietModesOnlyTraceAMissingSource) {
    struct Case {
        Source source;
        bool quiet;
        ResultCode expected;
        uint32_t message;  // 0: none
    };
    // Quiet and normal modes answer the same code, the one that the source gave; only the report
    // differs. The reader must not turn it into one of its own codes.
    const Case cases[] = {
        {Source::Package, false, 0x8C102003u, 275},
        {Source::Package, true, 0x8C102003u, 0},
        {Source::OsMapped, false, test::MemOs::kNotFound, 27002},
        {Source::OsMapped, true, test::MemOs::kNotFound, 0},
    };
    // Gives the package an entry, so that what is missing is the name asked for and not the
    // package's whole content.
    place(Source::Package, "other", RiffWriter("PP").version("1.0.0").bytes());
    for (const Case &c : cases) {
        errors.clear();
        char formType[5] = "PP";
        RiffReader *pReader = nullptr;
        EXPECT_EQ(tlvnriff_reader_ObjOpen(hContext.pObj, hContext.tag, modeOf(c.source, c.quiet), "missing", nullptr,
                                          0, formType, 0, &pReader),
                  c.expected);
        EXPECT_EQ(pReader, nullptr);
        if (c.message == 0) {
            EXPECT_TRUE(errors.empty()) << sourceName(c.source);
            continue;
        }
        ASSERT_EQ(errors.size(), 1u) << sourceName(c.source);
        EXPECT_EQ(errors[0].id, c.message);
        if (c.message == 27002) {
            EXPECT_EQ(errors[0].pairs, (Pairs{{"file", "missing"}, {"kverror", "80602014"}}));
        }
    }
}

// A file cut short is refused from every source, not only from memory: the
// package and the OS data give fewer bytes than asked at the end, and the
// reader must take that as the end of the data.
TEST_F(RiffTest, CutFilesAreRefusedFromEverySource) {
    const std::vector<uint8_t> good = sampleFile(2).bytes();
    // With alignment 2, counting back from the end is exact because the last size is even. The
    // check below makes sure that the "LAST" header really stands just before this offset, so a
    // changed sampleFile fails here and not in some later case.
    const size_t lastData = good.size() - 10;  // "LAST" holds 10 bytes, no padding after it
    ASSERT_EQ(std::string(good.begin() + static_cast<long>(lastData) - 8, good.begin() + static_cast<long>(lastData) - 4),
              "LAST");
    struct Case {
        const char *pWhat;
        size_t length;     // bytes kept
        uint32_t message;  // of a failed open; 0: the open succeeds
    };
    // A cut at 7 splits the 8-byte header, one at 10 the form type at 8 to 12. At 24 the LIST
    // header and its type are whole but the "VERS" chunk is gone. The last two cuts leave every
    // header intact, so the open cannot notice them and the loss must show when the data is asked
    // for.
    const Case cases[] = {
        {"inside the first header", 7, 27004},
        {"inside the form type", 10, 27004},
        {"inside the version block", 24, 27006},
        {"inside the last chunk's data", lastData + 4, 0},
        {"one byte before the end", good.size() - 1, 0},
    };
    int n = 0;
    for (Source source : {Source::Package, Source::OsMapped, Source::OsRead, Source::Memory}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(sourceName(source)) + ", cut " + c.pWhat);
            errors.clear();
            // A new name for each file, so no source can be asked for a name that already stands
            // for another cut.
            const std::string name = "cut" + std::to_string(n++);
            place(source, name, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(c.length)));
            char formType[5] = "TOKN";
            RiffReader *pReader = nullptr;
            ResultCode rc = open(source, name, formType, kV500, &pReader);
            if (c.message != 0) {
                EXPECT_EQ(rc, kRiffErrBadData);
                EXPECT_EQ(pReader, nullptr);
                ASSERT_NE(lastError(), nullptr);
                EXPECT_EQ(lastError()->id, c.message);
                continue;
            }
            ASSERT_EQ(rc, kOk);
            uint32_t size = 0;
            const uint8_t *pData = nullptr;
            // Asking for the data makes the find depend on it: the header matches, but the bytes
            // cannot be had, so the chunk counts as not found. The second find below leaves the
            // data out and succeeds, giving the size that the header claims.
            EXPECT_EQ(tlvnriff_reader_FindChunk(pReader, "LAST", kRiffFindFirstTop, &size, &pData), kRiffErrNotFound);
            EXPECT_EQ(pData, nullptr);
            // Found without its data, the chunk's bytes still cannot be had.
            ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "LAST", kRiffFindFirstTop, &size, nullptr), kOk);
            EXPECT_EQ(size, 10u);
            EXPECT_EQ(tlvnriff_reader_GetChunkData(pReader, size, &pData), kRiffErrBadData);
            EXPECT_EQ(pData, nullptr);
            EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
        }
    }
}

// An open that fails, over a data source whose close fails too, leaves
// nothing allocated and answers the open's own failure.
TEST_F(RiffTest, FailedOpenWithAFailingSourceCloseLeavesNothing) {
    place(Source::OsRead, "pp", RiffWriter("PP").chunk("DATA", "d").bytes());
    // Taken after the file is in place, so that only what the open allocates is compared.
    const long baseline = host.outstanding();
    os.failClose(true);
    char formType[5] = "TOKN";  // the file is "PP": 27005
    RiffReader *pReader = nullptr;
    // Two things go wrong, the form type and then the close during clean-up. The first must be
    // answered, because it tells the caller what is wrong with the file.
    EXPECT_EQ(open(Source::OsRead, "pp", formType, 0, &pReader), kRiffErrBadData);
    os.failClose(false);
    EXPECT_EQ(pReader, nullptr);
    ASSERT_NE(lastError(), nullptr);
    EXPECT_EQ(lastError()->id, 27005u);
    EXPECT_EQ(host.outstanding(), baseline);
    EXPECT_EQ(os.openFiles(), 1);  // the host kept its file: nothing could close it now
    os.forgetOpenFiles();
}

// A reader whose source fails to close stays for another close, which
// succeeds; detached data whose source fails to close is freed all the same
// (nothing could release it later). Either way the failure is answered.
TEST_F(RiffTest, FailingSourceClosesAreAnsweredAndLeakNothing) {
    const std::vector<uint8_t> file = RiffWriter("PP").chunk("DATA", "data").bytes();
    const long baseline = host.outstanding();
    place(Source::OsRead, "read", file);
    char formType[5] = "PP";
    RiffReader *pReader = nullptr;
    ASSERT_EQ(open(Source::OsRead, "read", formType, 0, &pReader), kOk);
    os.failClose(true);
    // The reader survives this call and the pointer stays valid, so the caller can and must close
    // it again. Freeing it here would make the second close below touch freed memory.
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), test::MemOs::kHostFailure);
    os.failClose(false);
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
    EXPECT_EQ(host.outstanding(), baseline);
    os.forgetOpenFiles();  // the host kept its file

    place(Source::OsMapped, "mapped", file);
    ASSERT_EQ(open(Source::OsMapped, "mapped", formType, 0, &pReader), kOk);
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "DATA", kRiffFindFirstTop, &size, &pData), kOk);
    RiffDetached *pDetached = nullptr;
    ASSERT_EQ(tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData), kOk);
    // This close succeeds without closing the source, which now belongs to the detached data. The
    // failure is switched on only afterwards, so it meets the release.
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);  // the detached data holds the source
    os.failClose(true);
    // Unlike a reader, the detached object is gone after this call even though it failed, so it
    // must not be released a second time. The memory count two lines below proves that it was
    // freed.
    EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(pDetached), test::MemOs::kHostFailure);
    os.failClose(false);
    EXPECT_EQ(host.outstanding(), baseline);
    os.forgetOpenMaps();
}

TEST_F(RiffTest, ExhaustedMemoryFailsCleanlyAtEveryAllocation) {
    RiffWriter w("TOKN");
    // Two nests deep, so the finds below open up to four chunks at once (RIFF, NEST, NEST, DEEP)
    // and any allocation made for the stack is covered too.
    w.version("5.0.0").begin("NEST").begin("NEST").chunk("DEEP", "d").end().end().chunk("DATA", "data");
    place(Source::Package, "tokn", w.bytes(RiffForm::Scrambled));
    const long baseline = host.outstanding();
    bool done = false;
    // Each round refuses the k-th allocation of the same sequence of calls, with k growing by one,
    // so every allocation gets its turn to fail. The limit of 100 only stops a run that would
    // never finish.
    for (long k = 1; !done && k < 100; ++k) {
        host.failNth(k);
        char formType[5] = "TOKN";
        RiffReader *pReader = nullptr;
        ResultCode rc = open(Source::Package, "tokn", formType, kV500, &pReader);
        uint32_t size = 0;
        RiffDetached *pDetached = nullptr;
        const uint8_t *pData = nullptr;
        // Each step runs only if the one before it succeeded, so rc keeps the first failure and
        // the reader is left in whatever state that failure produced.
        if (rc == kOk) rc = tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindNextTop, &size, nullptr);
        if (rc == kOk) rc = tlvnriff_reader_FindChunk(pReader, "NEST", kRiffFindFirstChild, &size, nullptr);
        if (rc == kOk) rc = tlvnriff_reader_FindChunk(pReader, "DEEP", kRiffFindFirstChild, &size, nullptr);
        if (rc == kOk) rc = tlvnriff_reader_FindChunk(pReader, "DATA", kRiffFindFirstTop, &size, nullptr);
        if (rc == kOk) rc = tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData);
        // The close must succeed after any failure above. When the data was detached it also runs
        // before that data is read, which checks once more that it stands on its own.
        if (pReader != nullptr) {
            EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
        }
        if (rc == kOk) {
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), 4), "data");
            EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(pDetached), kOk);
            // A full success does not end the loop by itself, since the refused request may have
            // been one that the code can do without. The loop ends when the run made fewer than k
            // requests, so that none was left to refuse.
            done = host.requests() < k;  // no allocation was refused
        } else {
            // The package's own copy of the name, or ours; a find that runs
            // out of memory on its way answers "not found".
            EXPECT_TRUE(rc == kRiffErrNoMemory || rc == 0x8C10200Au || rc == kRiffErrNotFound)
                << std::hex << rc << " at " << k;
            EXPECT_EQ(pDetached, nullptr);
        }
        // Checked in every round, whichever step failed, so a leak is tied to the allocation that
        // caused it.
        EXPECT_EQ(host.outstanding(), baseline) << "at allocation " << k;
    }
    host.failNth(0);
    // Guards the test itself: without it, reaching the limit before a complete run would pass
    // unnoticed.
    EXPECT_TRUE(done);
}

// Opens every chunk it can inside the innermost open one, with its data,
// reads each byte, and goes down a few levels: what a reader of damaged
// data would do.
uint32_t readEverything(RiffReader *pReader, int depth) {
    // The sum ties the reads to a result. Its value means nothing and the caller drops it.
    uint32_t sum = 0;
    char id[5];
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    // At most 64 chunks on a level and four levels, depth 0 to 3, keep damaged sizes from making
    // the run endless. Any failed open ends a level and leaves the stack as it was, so the
    // caller's chunk is the innermost again when this returns.
    for (int n = 0; n < 64 && tlvnriff_reader_OpenChunk(pReader, id, &size, &pData) == kOk; ++n) {
        for (uint32_t i = 0; i < size; ++i) sum += pData[i];
        char text[16];
        uint32_t textSize = sizeof(text);
        // Success means that at least a terminator was written, so text[0] is always set here.
        if (tlvnriff_reader_ReadString(pReader, pData, size, 0, text, &textSize) == kOk) sum += text[0];
        // Every chunk is treated as if it held others, plain data too: the reader has to stand up
        // to headers made of arbitrary bytes.
        if (depth < 3) sum += readEverything(pReader, depth + 1);
        if (tlvnriff_reader_CloseChunk(pReader) != kOk) break;
    }
    return sum;
}

TEST_F(RiffTest, DamagedFilesNeverReadOutsideTheirData) {
    // Every byte of a file set to a few values, and every cut of it: the
    // memory source holds exactly the file, so any read beyond it shows
    // under the address sanitizer; every open either fails or reads inside.
    std::vector<uint8_t> good = sampleFile(4).bytes(RiffForm::Scrambled);
    std::vector<std::vector<uint8_t>> files;
    for (size_t i = 0; i < good.size(); ++i) {
        // Some of the fixed values may equal the byte already there, which only adds an undamaged
        // file. The last one always differs, and the cast makes 0xFF wrap to 0.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x7F}, static_cast<uint8_t>(good[i] + 1)}) {
            files.push_back(good);
            files.back()[i] = value;
        }
    }
    // Cuts from 1 byte up to one short of the whole. A length of 0 is left out, as the memory mode
    // refuses it as an argument.
    for (size_t n = 1; n < good.size(); ++n) files.emplace_back(good.begin(), good.begin() + n);
    size_t opened = 0;
    const long baseline = host.outstanding();
    for (const std::vector<uint8_t> &file : files) {
        memory = file;
        // Empty, so that a damaged form type is accepted and the reader gets further into the
        // file. It has to be set afresh for each file, because a successful open fills it in and
        // it would then be compared against the next one.
        char formType[5] = {};
        RiffReader *pReader = nullptr;
        if (open(Source::Memory, "fuzz", formType, kV500, &pReader) != kOk) {
            EXPECT_EQ(pReader, nullptr);
            continue;
        }
        ++opened;
        readEverything(pReader, 0);
        uint32_t size = 0;
        // The result is ignored on purpose: found or not, the detach below must work from a valid
        // state and either fail or give a range inside the data.
        tlvnriff_reader_FindChunk(pReader, "LAST", kRiffFindFirstTop, &size, nullptr);
        RiffDetached *pDetached = nullptr;
        const uint8_t *pData = nullptr;
        if (tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pData) == kOk) {
            EXPECT_EQ(tlvnriff_reader_ReleaseChunkData(pDetached), kOk);
        }
        EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
    }
    // Guards against a test that proves nothing: if nearly every file were refused at the open,
    // the reads above would hardly run.
    EXPECT_GT(opened, good.size());  // most changes of data bytes still open
    EXPECT_EQ(host.outstanding(), baseline);
}

TEST_F(RiffTest, FirstChildOfTheRiffChunkIsTheFirstTopLevelChunk) {
    // Only the RIFF chunk is open after the open: its children begin after
    // the form type, not at its data start (which holds the form type).
    RiffReader *pReader = openPp(RiffWriter("PP").chunk("HEAD", "head").chunk("TAIL", "end").bytes());
    ASSERT_NE(pReader, nullptr);
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    // The RIFF chunk's data starts at 8 and its first child at 12. Starting at 8 would take the
    // form type "PP" and its NUL padding for a chunk id.
    ASSERT_EQ(tlvnriff_reader_FindChunk(pReader, "HEAD", kRiffFindFirstChild, &size, &pData), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), size), "head");
    // HEAD is closed first and then the RIFF chunk, since a close always takes the innermost one.
    // Two closes without an error show that the find opened exactly one chunk.
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
    ASSERT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);  // the RIFF chunk
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
}

}  // namespace
}  // namespace nlex
