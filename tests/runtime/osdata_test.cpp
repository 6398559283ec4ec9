// The OS data access over the library's empty table and over an in-memory
// table: files, mapped and read-backed data, one mapping at a time.
#include "runtime/osdata.h"

#include <algorithm>
#include <string>

#include "engine/instance.h"
#include "support/mem_os.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;
using test::MemOs;
using test::TestHost;

// Each test opens its provider over the operation table it needs, or leaves it null. Memory comes
// from one heap on the counting host, so a block left behind can be noticed.
class OsDataTest : public HostTest {
protected:
    void SetUp() override { ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk); }
    void TearDown() override {
        // The provider was allocated from the heap and must go before it. Some tests end with a
        // null provider, so this close also has to accept null.
        osspi_ObjClose(provider);
        heap_Close(heap);
        HostTest::TearDown();
    }
    void open(const OsOperationTable *pTable, void *pUser) {
        ASSERT_EQ(osspi_ObjOpen(heap, pTable, pUser, &provider), kOk);
    }
    // Maps a window, copies it and unmaps it again, so the object is free for the next mapping.
    // The size goes in as the wanted length and comes back as the delivered one. A failure gives
    // an empty string, and its code goes to pRc if the caller passed one.
    std::string window(OsDataObject *pData, uint32_t offset, uint32_t size, ResultCode *pRc = nullptr) {
        const void *p = nullptr;
        ResultCode rc = osspi_DataMap(pData, offset, &size, &p);
        if (pRc != nullptr) *pRc = rc;
        if (rc != kOk) {
            EXPECT_EQ(p, nullptr);
            return "";
        }
        // The copy is made before the unmap, because a read-backed object may give its buffer back
        // there.
        std::string s(static_cast<const char *>(p), size);
        EXPECT_EQ(osspi_DataUnmap(pData, p), kOk);
        return s;
    }

    Heap *heap = nullptr;
    OsData *provider = nullptr;
};

TEST_F(OsDataTest, EmptyTableOpensNothing) {
    open(&kOsEmptyOperations, nullptr);
    // The marker value 1 shows that a failed open clears the output instead of leaving it alone.
    OsFile *pFile = reinterpret_cast<OsFile *>(1);
    EXPECT_EQ(osspi_FileOpen(provider, heap, "any", "rb", &pFile), kOsErrNotSupported);
    EXPECT_EQ(pFile, nullptr);
    OsDataObject *pData = reinterpret_cast<OsDataObject *>(1);
    long before = host.outstanding();
    EXPECT_EQ(osspi_DataOpen(provider, heap, "any", &pData), kOsErrNotSupported);
    EXPECT_EQ(pData, nullptr);
    // The failed open must also have returned any record it allocated on the way.
    EXPECT_EQ(host.outstanding(), before);
}

TEST_F(OsDataTest, Arguments) {
    EXPECT_EQ(osspi_ObjOpen(heap, nullptr, nullptr, &provider), kOsErrInvalidArg);
    EXPECT_EQ(osspi_ObjOpen(heap, &kOsEmptyOperations, nullptr, nullptr), kOsErrInvalidArg);
    host.failNth(1);
    // The table and the output are valid this time, so the failing allocation is what decides the
    // answer.
    EXPECT_EQ(osspi_ObjOpen(heap, &kOsEmptyOperations, nullptr, &provider), kOsErrNoMemory);
    EXPECT_EQ(provider, nullptr);
    OsFile *pFile = nullptr;
    EXPECT_EQ(osspi_FileOpen(nullptr, heap, "a", "rb", &pFile), kOsErrInvalidArg);
    EXPECT_EQ(osspi_FileClose(nullptr), kOsErrInvalidArg);
    // A read answers with an element count, so a missing file is reported by a special count and
    // not by a result code.
    EXPECT_EQ(osspi_FileRead(&pFile, 1, 1, nullptr), kOsReadError);
    uint32_t size = 7;
    EXPECT_EQ(osspi_FileSize(nullptr, &size), kOsErrInvalidArg);
    EXPECT_EQ(osspi_DataMap(nullptr, 0, &size, nullptr), kOsErrInvalidArg);
    EXPECT_EQ(osspi_DataClose(nullptr), kOsErrInvalidArg);
}

TEST_F(OsDataTest, FileReadSizeClose) {
    MemOs os;
    os.addFile("f", "hello");
    open(os.table(), os.user());
    OsFile *pFile = nullptr;
    // The host's own code reaches the caller unchanged.
    EXPECT_EQ(osspi_FileOpen(provider, heap, "missing", "rb", &pFile), MemOs::kNotFound);
    EXPECT_EQ(pFile, nullptr);
    ASSERT_EQ(osspi_FileOpen(provider, heap, "f", "rb", &pFile), kOk);
    uint32_t size = 0;
    EXPECT_EQ(osspi_FileSize(pFile, &size), kOk);
    EXPECT_EQ(size, 5u);
    char buf[8] = {};
    // The file has 5 bytes and the call asks for 4 elements of 2. Two elements are complete, and
    // the fifth byte does not make a third, so it is not counted.
    EXPECT_EQ(osspi_FileRead(buf, 2, 4, pFile), 2u);  // two whole elements of 2
    EXPECT_EQ(std::string(buf, 4), "hell");
    EXPECT_EQ(osspi_FileClose(pFile), kOk);
    EXPECT_EQ(os.openFiles(), 0);
}

// A close the host fails, or cannot do at all, still frees the library's
// record and answers the host's code; the fixture's end finds no block left.
TEST_F(OsDataTest, ClosesFreeTheirRecordWhateverTheHostAnswers) {
    MemOs os;
    os.addFile("f", "hello");
    os.addFile("r", "read");
    // With mapping refused, "r" is opened by reading while "f" is mapped. One table thus serves
    // both kinds of data object.
    os.refuseMapping("r");
    // A copy of the table without its two close entries. The provider keeps a pointer to the table
    // it was given, so this copy has to outlive every provider opened over it.
    OsOperationTable withoutClose = *os.table();
    withoutClose.pfClose = nullptr;
    withoutClose.pfMapClose = nullptr;
    enum class What { File, MappedData, ReadData };
    struct Case {
        const char *name;
        What what;
        bool hostFails;  // else the table lacks the close entry
        ResultCode rc;
    };
    const Case cases[] = {
        {"file, close fails", What::File, true, MemOs::kHostFailure},
        {"file, no close", What::File, false, kOsErrNotSupported},
        {"mapped data, map-close fails", What::MappedData, true, MemOs::kHostFailure},
        {"mapped data, no map-close", What::MappedData, false, kOsErrNotSupported},
        {"read data, close fails", What::ReadData, true, MemOs::kHostFailure},
        {"read data, no close", What::ReadData, false, kOsErrNotSupported},
    };
    for (const Case &c : cases) {
        open(c.hostFails ? os.table() : &withoutClose, os.user());
        // Measured with the provider already open, so the difference at the end is the file or
        // data record alone.
        const long before = host.outstanding();
        ResultCode rc = kOk;
        if (c.what == What::File) {
            OsFile *pFile = nullptr;
            ASSERT_EQ(osspi_FileOpen(provider, heap, "f", "rb", &pFile), kOk) << c.name;
            // Switched on after the open, so that the close is the step that fails.
            os.failClose(c.hostFails);
            rc = osspi_FileClose(pFile);
        } else {
            OsDataObject *pData = nullptr;
            ASSERT_EQ(osspi_DataOpen(provider, heap, c.what == What::MappedData ? "f" : "r", &pData), kOk)
                << c.name;
            EXPECT_EQ(window(pData, 0, 2).size(), 2u) << c.name;  // a read-backed object holds its buffer
            os.failClose(c.hostFails);
            rc = osspi_DataClose(pData);
        }
        // Switched off again so that the next case starts with a working host.
        os.failClose(false);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(host.outstanding(), before) << c.name;
        osspi_ObjClose(provider);
        // The next case opens a new provider over its own table. The null also keeps TearDown from
        // closing this one a second time if an assertion ends the test early.
        provider = nullptr;
    }
}

TEST_F(OsDataTest, MappedData) {
    MemOs os;
    os.addFile("d", "0123456789");
    open(os.table(), os.user());
    OsDataObject *pData = nullptr;
    ASSERT_EQ(osspi_DataOpen(provider, heap, "d", &pData), kOk);
    // The host's map is opened together with the object and stays until the close. No file handle
    // is needed beside it.
    EXPECT_EQ(os.openMaps(), 1);
    EXPECT_EQ(os.openFiles(), 0);
    EXPECT_EQ(window(pData, 3, 4), "3456");
    // Size 0 asks for everything up to the end: from offset 8 of 10 bytes that is "89".
    EXPECT_EQ(window(pData, 8, 0), "89");
    const void *p = nullptr;
    uint32_t size = 2;
    ASSERT_EQ(osspi_DataMap(pData, 0, &size, &p), kOk);
    // Any non-null address will do here; the refused mapping must replace it with null.
    const void *q = &size;
    EXPECT_EQ(osspi_DataMap(pData, 0, &size, &q), kOsErrBusy);  // one mapping at a time
    EXPECT_EQ(q, nullptr);
    EXPECT_EQ(osspi_DataUnmap(pData, p), kOk);
    // Unmapping with nothing mapped gives the same busy code as mapping twice.
    EXPECT_EQ(osspi_DataUnmap(pData, p), kOsErrBusy);
    EXPECT_EQ(osspi_DataFreeze(pData), kOk);
    EXPECT_EQ(osspi_DataClose(pData), kOk);
    EXPECT_EQ(os.openMaps(), 0);
}

TEST_F(OsDataTest, ReadBackedData) {
    MemOs os(false);  // a table that cannot map
    std::string big(3000, 'x');
    big[2999] = 'z';
    os.addFile("d", "0123456789");
    os.addFile("big", big);
    open(os.table(), os.user());
    OsDataObject *pData = nullptr;
    ASSERT_EQ(osspi_DataOpen(provider, heap, "d", &pData), kOk);
    // Without a host map the file itself stays open, since every new window is read from it.
    EXPECT_EQ(os.openFiles(), 1);
    EXPECT_EQ(window(pData, 2, 3), "234");
    EXPECT_EQ(window(pData, 7, 0), "789");  // size 0: up to the end
    // Asking for 50 bytes at offset 7 of 10 is no error. The size comes back as 3.
    EXPECT_EQ(window(pData, 7, 50), "789");  // what the read delivered
    ResultCode rc = kOk;
    // Offset 10 is the length of the file, so nothing can be delivered and the call fails instead
    // of giving an empty window.
    EXPECT_EQ(window(pData, 10, 0, &rc), "");
    EXPECT_EQ(rc, kOsErrBadData);
    // Frozen: the content of the last window stays, the file is closed.
    const void *p = nullptr;
    uint32_t size = 4;
    ASSERT_EQ(osspi_DataMap(pData, 0, &size, &p), kOk);
    // The window is still mapped during the freeze. Its bytes are already in the buffer, so they
    // remain readable after the file has been closed.
    EXPECT_EQ(osspi_DataFreeze(pData), kOk);
    EXPECT_EQ(os.openFiles(), 0);
    EXPECT_EQ(std::string(static_cast<const char *>(p), size), "0123");
    EXPECT_EQ(osspi_DataUnmap(pData, p), kOk);
    // A new window would need the file, which the freeze has closed, so even offset 0 is refused.
    EXPECT_EQ(window(pData, 0, 1, &rc), "");
    EXPECT_EQ(rc, kOsErrBusy);
    EXPECT_EQ(osspi_DataClose(pData), kOk);

    // A large window's buffer is not kept after unmap; the content is right.
    ASSERT_EQ(osspi_DataOpen(provider, heap, "big", &pData), kOk);
    long before = host.outstanding();
    EXPECT_EQ(window(pData, 0, 0), big);
    // The window of 3000 bytes is over the 1024 limit, so its buffer was returned at unmap and the
    // count is back where it was after the open.
    EXPECT_EQ(host.outstanding(), before);
    EXPECT_EQ(window(pData, 2990, 0), big.substr(2990));
    os.failReads(true);
    EXPECT_EQ(window(pData, 0, 5, &rc), "");
    EXPECT_EQ(rc, kOsErrBadData);
    EXPECT_EQ(osspi_DataClose(pData), kOk);
}

// A read buffer of at most 1024 bytes stays for the next window: a second
// window that fits in it makes no host call at all; a larger buffer goes back
// at unmap, and a window larger than the buffer grows it.
TEST_F(OsDataTest, SmallReadBufferServesTheNextWindow) {
    using Entry = TestHost::Entry;
    MemOs os(false);
    std::string bytes(3000, '\0');
    // The repeating alphabet makes the offset visible. A window at 0 starts with 'a' and one at 7
    // with 'h', so stale bytes from the first window would be noticed.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>('a' + i % 26);
    os.addFile("d", bytes);
    open(os.table(), os.user());
    struct Case {
        uint32_t first, second;
        long releasedAtUnmap;             // by the first window's unmap
        long allocated, reallocated;      // by the second window's map
    };
    // Windows of 100 then 200 keep the first buffer and grow it with one realloc. Windows of 1025
    // then 10 free the first buffer at unmap, so even the small second window needs a new
    // allocation. The pairs with 1024 and 1025 mark the limit from both sides.
    const Case cases[] = {
        {100, 100, 0, 0, 0},  {100, 40, 0, 0, 0},   {1024, 1024, 0, 0, 0}, {1024, 10, 0, 0, 0},
        {100, 200, 0, 0, 1},  {1024, 1025, 0, 0, 1}, {1025, 10, 1, 1, 0},   {3000, 3000, 1, 1, 0},
    };
    for (const Case &c : cases) {
        OsDataObject *pData = nullptr;
        ASSERT_EQ(osspi_DataOpen(provider, heap, "d", &pData), kOk);
        const void *p = nullptr;
        uint32_t size = c.first;
        ASSERT_EQ(osspi_DataMap(pData, 0, &size, &p), kOk);
        // Cleared after the first map, so the free counted below can come from the unmap alone.
        host.resetCounts();
        EXPECT_EQ(osspi_DataUnmap(pData, p), kOk);
        EXPECT_EQ(host.calls(Entry::Free), c.releasedAtUnmap) << c.first << ", " << c.second;

        host.resetCounts();
        size = c.second;
        ASSERT_EQ(osspi_DataMap(pData, 7, &size, &p), kOk);
        EXPECT_EQ(host.calls(Entry::Alloc), c.allocated) << c.first << ", " << c.second;
        EXPECT_EQ(host.calls(Entry::Realloc), c.reallocated) << c.first << ", " << c.second;
        EXPECT_EQ(host.calls(Entry::Calloc), 0) << c.first << ", " << c.second;
        EXPECT_EQ(host.calls(Entry::Free), 0) << c.first << ", " << c.second;
        // From offset 7 there are 2993 bytes left, so the second window of 3000 is delivered
        // shorter than asked.
        const uint32_t expected = std::min<uint32_t>(c.second, 3000 - 7);
        ASSERT_EQ(size, expected);
        EXPECT_EQ(std::string(static_cast<const char *>(p), size), bytes.substr(7, expected));
        EXPECT_EQ(osspi_DataUnmap(pData, p), kOk);
        EXPECT_EQ(osspi_DataClose(pData), kOk);
    }
}

TEST_F(OsDataTest, UnmappableNameIsRead) {
    MemOs os;
    os.addFile("d", "abc");
    os.refuseMapping("d");
    open(os.table(), os.user());
    OsDataObject *pData = nullptr;
    ASSERT_EQ(osspi_DataOpen(provider, heap, "d", &pData), kOk);
    // An open file shows that the object fell back to reading after the host refused to map the
    // name.
    EXPECT_EQ(os.openFiles(), 1);
    EXPECT_EQ(window(pData, 1, 0), "bc");
    EXPECT_EQ(osspi_DataClose(pData), kOk);
    // Any other map-open failure is the answer; nothing is read.
    EXPECT_EQ(osspi_DataOpen(provider, heap, "missing", &pData), MemOs::kNotFound);
    EXPECT_EQ(pData, nullptr);
}

TEST_F(OsDataTest, AllocationFailures) {
    MemOs os(false);
    os.addFile("d", "abc");
    open(os.table(), os.user());
    OsDataObject *pData = nullptr;
    // The first allocation of the open fails. The check after it shows that no file stays open
    // behind the failed call.
    host.failNth(1);
    EXPECT_EQ(osspi_DataOpen(provider, heap, "d", &pData), kOsErrNoMemory);
    EXPECT_EQ(os.openFiles(), 0);
    ASSERT_EQ(osspi_DataOpen(provider, heap, "d", &pData), kOk);
    host.failNth(1);
    ResultCode rc = kOk;
    EXPECT_EQ(window(pData, 0, 0, &rc), "");
    EXPECT_EQ(rc, kOsErrNoMemory);
    // A failed window leaves the object usable, and the same request succeeds once memory is
    // available.
    EXPECT_EQ(window(pData, 0, 0), "abc");
    EXPECT_EQ(osspi_DataClose(pData), kOk);
    OsFile *pFile = nullptr;
    host.failNth(1);
    EXPECT_EQ(osspi_FileOpen(provider, heap, "d", "rb", &pFile), kOsErrNoMemory);
    EXPECT_EQ(os.openFiles(), 0);
}

// The instance opens its OS data access over the empty table and shares it
// with nothing that could open a file.
TEST_F(OsDataTest, InstanceHasTheEmptyAccess) {
    InstallInfo info = install();
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    OsData *pOs = static_cast<Instance *>(h.pObj)->pContext->pOsData;
    ASSERT_NE(pOs, nullptr);
    // The address is compared, so the instance must use the library's empty table itself and not a
    // copy.
    EXPECT_EQ(pOs->pTable, &kOsEmptyOperations);
    OsFile *pFile = nullptr;
    // The arguments are valid and the file name is ordinary, so the refusal comes from the empty
    // table.
    EXPECT_EQ(osspi_FileOpen(pOs, heap, "pipeline.hdr", "rb", &pFile), kOsErrNotSupported);
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
}

}  // namespace
}  // namespace nlex
