// The URI fetch component: documents through an in-memory OS table and the
// library's empty one, content types by extension, property maps and the
// whole-document fetch with its object-container paths.
#include "runtime/inetspi.h"

#include <cstring>
#include <string>

#include "runtime/objc.h"
#include "runtime/osdata.h"
#include "runtime/paramc.h"
#include "support/instance_fixture.h"
#include "support/mem_os.h"

namespace nlex {
namespace {

using test::MemOs;

// An instance whose context reads through a MemOs instead of the empty table.
class InetTest : public test::InstanceFixture {
protected:
    // The order matters: the context has to hold the MemOs access before any document is opened,
    // and the fetch component is opened in the same context, so that its handle is ready for every
    // test. ASSERT stops the setup at the first step that fails.
    void SetUp() override {
        InstanceFixture::SetUp();
        // Kept rather than closed, because TearDown puts it back into the context before the base
        // fixture takes the instance down.
        emptyAccess = ctx->pOsData;
        ASSERT_EQ(osspi_ObjOpen(ctx->pHeap, os.table(), os.user(), &ctx->pOsData), kOk);
        ASSERT_EQ(inetspi_ObjOpen(nullptr, 0, hCtx.pObj, hCtx.tag, &hFetch), kOk);
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(inetspi_GetInterface(1, &pIface), kOk);
        // The cast holds only while the common component entries are the first member of
        // InetInterface. InterfaceLayout pins the positions of the entries that follow them.
        iface = reinterpret_cast<const InetInterface *>(pIface);
    }
    // Undoes SetUp in reverse: the component first, then the MemOs access, then the saved access
    // goes back for the base teardown. The open-file check runs for each test, so a test that
    // leaves a file open on purpose has to call forgetOpenFiles first.
    void TearDown() override {
        EXPECT_EQ(inetspi_ObjClose(hFetch.pObj, hFetch.tag), kOk);
        osspi_ObjClose(ctx->pOsData);
        ctx->pOsData = emptyAccess;
        EXPECT_EQ(os.openFiles(), 0);
        InstanceFixture::TearDown();
    }

    // A copy of what one fetch gave back, made so that the blocks can be freed before the test
    // looks at the results. The absolute name uses "<null>" in the same way as the content type.
    struct Fetched {
        ResultCode rc;
        std::string data;
        std::string contentType;  // "<null>" when none
        std::string absoluteName;
        size_t blockBytes;  // the size of the host block the data came in
    };
    // Runs one whole-document fetch, checks the rule for its outputs, copies them and frees them.
    // A null pFetch also drops the handle, which makes the fetch look for its table under "INET"
    // in the object container. The three results belong to the caller and come from the context's
    // heap.
    Fetched fetch(const char *pUri, const InetInterface *pFetch, HandlePair hIn = {}) {
        char *pAbs = nullptr, *pType = nullptr;
        void *pData = nullptr;
        uint32_t size = 0;
        Fetched out;
        HandlePair hObj = pFetch != nullptr ? hFetch : HandlePair{};
        out.rc = inetspi_FetchUri(hCtx.pObj, hCtx.tag, pFetch, hObj.pObj, hObj.tag, pUri, hIn.pObj, hIn.tag, &pAbs,
                                  &pType, &pData, &size);
        // A failed fetch must hand back nothing at all, so a caller that sees an error has nothing
        // to free.
        if (out.rc != kOk) {
            EXPECT_EQ(pAbs, nullptr);
            EXPECT_EQ(pType, nullptr);
            EXPECT_EQ(pData, nullptr);
            EXPECT_EQ(size, 0u);
        } else {
            EXPECT_NE(pData, nullptr);  // an empty document still has its byte
        }
        // The length comes from size, not from a terminator: the block can be exactly as long as
        // the document, with no room for a closing zero.
        if (pData != nullptr) out.data.assign(static_cast<const char *>(pData), size);
        // Measured before the frees below, while the host still knows the block. For a failed
        // fetch the pointer is null and the size is 0.
        out.blockBytes = host.blockSize(pData);
        out.contentType = pType != nullptr ? pType : "<null>";
        out.absoluteName = pAbs != nullptr ? pAbs : "<null>";
        heap_Free(ctx->pHeap, pAbs);
        heap_Free(ctx->pHeap, pType);
        heap_Free(ctx->pHeap, pData);
        return out;
    }
    // Builds a container record for a component object. pIface may be null when the handle is a
    // plain property map, as in the INETPROPERTIES test.
    ObjcRecord record(const void *pIface, HandlePair h) {
        return ObjcRecord{kObjcKindComponent, static_cast<const ComponentInterface *>(pIface), h, 0, 0};
    }

    // The OsData opened in SetUp works through this object's table, so it has to outlive that
    // access. As a fixture member it is destroyed only after TearDown has run.
    MemOs os;
    HandlePair hFetch{};
    OsData *emptyAccess = nullptr;
    const InetInterface *iface = nullptr;
};

// Callers reach entries by position, so the offsets are part of the contract. They are counted in
// pointers to hold for any pointer size: with 8-byte pointers pfOpen sits at byte 56 and the whole
// table takes 352 bytes.
TEST_F(InetTest, InterfaceLayout) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(inetspi_GetInterface(2, &p), 0x84F02001u);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(offsetof(InetInterface, pfOpen), 7 * sizeof(void *));
    EXPECT_EQ(offsetof(InetInterface, pfGetAbsoluteName), 12 * sizeof(void *));
    EXPECT_EQ(offsetof(InetInterface, pfIterNext), 24 * sizeof(void *));
    EXPECT_EQ(sizeof(InetInterface), 44 * sizeof(void *));
    EXPECT_EQ(iface->common.pfClassOpen, nullptr);
    // Unused slots hold a function that returns an error, not null, so a call through one of them
    // fails with a code instead of crashing. pfClassOpen above is the exception and is null.
    EXPECT_EQ(iface->pfNone1[1](hFetch.pObj, hFetch.tag), 0x84F02001u);
    EXPECT_EQ(iface->pfNone3[18](hFetch.pObj, hFetch.tag), 0x84F02001u);
    EXPECT_EQ(iface->common.pfObjReopen(hFetch.pObj, hFetch.tag), kOk);
    // The pointer is right but the tag is that of a property map. The tag alone decides the
    // refusal.
    EXPECT_EQ(iface->common.pfObjReopen(hFetch.pObj, kTagInetProperties), 0x81706008u);
}

// Only the text after the last dot of the last path part counts, in either case, and an unknown or
// absent extension falls back to application/octet-stream. The frequency matters only for .pcm and
// .l16, where null and empty both mean 8000.
TEST_F(InetTest, ContentTypeByExtension) {
    struct Case {
        const char *uri;
        const char *frequency;
        const char *type;
    };
    const Case cases[] = {
        {"user.DCB", nullptr, "application/edct-bin-dictionary"},
        {"x/y.bdc", nullptr, "application/edct-bin-dictionary"},
        {"a.b/readme", nullptr, "application/octet-stream"},  // the last dot is in a folder name
        {"readme", nullptr, "application/octet-stream"},
        {"t.Tdc", nullptr, "application/edct-text-dictionary"},
        {"s.alaw", nullptr, "audio/x-alaw-basic"},
        {"s.MULAW", nullptr, "audio/basic"},
        {"s.wav", nullptr, "audio/x-wav"},
        {"s.txt", nullptr, "text/plain"},
        {"s.xml", nullptr, "text/xml"},
        {"s.ssml", nullptr, "application/synthesis+ssml"},
        {"s.pcm", "16000", "audio/L16;rate=16000"},
        {"s.l16", "", "audio/L16;rate=8000"},
        {"s.L16", nullptr, "audio/L16;rate=8000"},
        {"s.pcm", "12345678901234567890", "audio/L16;rate=1234567890123456"},  // at most 16 characters
        {"s.wav.gz", nullptr, "application/octet-stream"},
    };
    for (const Case &c : cases) {
        // The longest result here is "audio/L16;rate=" with 15 characters plus a rate cut to 16,
        // so 32 bytes with the terminator.
        char buf[64];
        inetspi_ContentType(c.uri, c.frequency, buf, sizeof buf);
        EXPECT_STREQ(buf, c.type) << c.uri;
    }
    // Six bytes hold five characters and the terminator, so "text/plain" is cut to "text/" and
    // stays a valid string.
    char small[6];
    inetspi_ContentType("s.txt", nullptr, small, sizeof small);
    EXPECT_STREQ(small, "text/");
}

TEST_F(InetTest, OpenReadCloseThroughTheTable) {
    os.addFile("d/voice.pcm", "abcdef");
    // Has to be set before the open, which works out the content type of a .pcm file from this
    // parameter.
    ASSERT_EQ(paramc_SetString(ctx->pParams, "frequencyhz", "16000"), kOk);
    HandlePair hOut{};
    ASSERT_EQ(inetspi_MapCreate(hCtx.pObj, hCtx.tag, &hOut), kOk);
    InetDocument *pDoc = nullptr;
    ASSERT_EQ(inetspi_Open(hFetch.pObj, hFetch.tag, "d/voice.pcm", 0, nullptr, nullptr, 0, hOut.pObj, hOut.tag,
                           &pDoc),
              kOk);
    EXPECT_EQ(os.opened().back(), "d/voice.pcm");  // the URI as given
    // The open stored three facts in the output map. A number sits directly in words[0]; for a
    // string that word holds the address of the text, hence the casts below.
    InetProperty v{};
    ASSERT_EQ(inetspi_MapGet(hOut.pObj, hOut.tag, kInetSizeBytes, &v), kOk);
    EXPECT_EQ(v.type, kInetNumber);
    EXPECT_EQ(v.words[0], 6u);
    ASSERT_EQ(inetspi_MapGet(hOut.pObj, hOut.tag, kInetMimeType, &v), kOk);
    EXPECT_STREQ(reinterpret_cast<const char *>(v.words[0]), "audio/L16;rate=16000");
    ASSERT_EQ(inetspi_MapGet(hOut.pObj, hOut.tag, kInetAbsoluteName, &v), kOk);
    EXPECT_STREQ(reinterpret_cast<const char *>(v.words[0]), "d/voice.pcm");

    char buf[4];
    // size is the capacity on the way in and the byte count on the way out, so it must be set
    // again before each read. Six bytes through a 4-byte buffer come as 4, then 2; the short read
    // is still kOk, and only the next call reports the end with size 0.
    uint32_t size = sizeof buf;
    EXPECT_EQ(inetspi_Read(hFetch.pObj, hFetch.tag, buf, &size, pDoc), kOk);
    EXPECT_EQ(std::string(buf, size), "abcd");
    size = sizeof buf;
    EXPECT_EQ(inetspi_Read(hFetch.pObj, hFetch.tag, buf, &size, pDoc), kOk);
    EXPECT_EQ(std::string(buf, size), "ef");
    size = sizeof buf;
    EXPECT_EQ(inetspi_Read(hFetch.pObj, hFetch.tag, buf, &size, pDoc), kRcUriAtEnd);
    EXPECT_EQ(size, 0u);
    // A host read error gets the component's own code and a log entry, and size is set to 0 so
    // that no stale count is taken for data.
    os.failReads(true);
    size = sizeof buf;
    EXPECT_EQ(inetspi_Read(hFetch.pObj, hFetch.tag, buf, &size, pDoc), 0x84F02004u);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(log.hasError(529));
    os.failClose(true);
    EXPECT_EQ(inetspi_Close(hFetch.pObj, hFetch.tag, pDoc), kOk);  // reported, then ignored
    EXPECT_TRUE(log.hasError(530));
    os.failClose(false);
    EXPECT_EQ(inetspi_MapDestroy(hOut.pObj, hOut.tag), kOk);
    // The failed close left the host's file open; MemOs frees it with itself.
    EXPECT_EQ(os.openFiles(), 1);
    // Without this the check in TearDown would count the file that the failed close left behind.
    os.forgetOpenFiles();
}

// Each refusal has its own code: an unsupported fetch mode, a wrong tag, and a missing file, for
// which the OS table's code comes back unchanged. pDoc stays null throughout.
TEST_F(InetTest, OpenRefusals) {
    InetDocument *pDoc = nullptr;
    EXPECT_EQ(inetspi_Open(hFetch.pObj, hFetch.tag, "x", 1, nullptr, nullptr, 0, nullptr, 0, &pDoc), 0x84F02001u);
    EXPECT_EQ(pairOf(526, "fetchMode"), "1");
    EXPECT_EQ(inetspi_Open(hFetch.pObj, kTagInetIterator, "x", 0, nullptr, nullptr, 0, nullptr, 0, &pDoc),
              0x81706008u);
    EXPECT_EQ(inetspi_Open(hFetch.pObj, hFetch.tag, "missing", 0, nullptr, nullptr, 0, nullptr, 0, &pDoc),
              MemOs::kNotFound);
    EXPECT_EQ(pairOf(527, "file"), "missing");
    EXPECT_EQ(pDoc, nullptr);
    // A property already present makes the store fail; the document closes.
    os.addFile("f.txt", "x");
    HandlePair hOut{};
    ASSERT_EQ(inetspi_MapCreate(hCtx.pObj, hCtx.tag, &hOut), kOk);
    ASSERT_EQ(inetspi_MapSet(hOut.pObj, hOut.tag, kInetMimeType, kInetNumber, 1, 0, 0, 0, 0), kOk);
    EXPECT_EQ(inetspi_Open(hFetch.pObj, hFetch.tag, "f.txt", 0, nullptr, nullptr, 0, hOut.pObj, hOut.tag, &pDoc),
              kMapErrDuplicate);
    EXPECT_TRUE(log.hasError(528));
    EXPECT_EQ(os.openFiles(), 0);
    char name[8];
    // "f.txt" needs 6 bytes with its terminator. A buffer of 8 is enough; 5 is refused, and size
    // then tells the caller how much to bring.
    uint32_t size = sizeof name;
    EXPECT_EQ(inetspi_GetAbsoluteName(hFetch.pObj, hFetch.tag, "f.txt", nullptr, nullptr, &size, name), kOk);
    EXPECT_STREQ(name, "f.txt");
    size = 5;
    EXPECT_EQ(inetspi_GetAbsoluteName(hFetch.pObj, hFetch.tag, "f.txt", nullptr, nullptr, &size, name), 0x84F02009u);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(inetspi_MapDestroy(hOut.pObj, hOut.tag), kOk);
}

// Follows one map through set, get, copy, clone, remove and iteration. A set never replaces an
// existing key: the caller has to remove the key first.
TEST_F(InetTest, PropertyMaps) {
    HandlePair h{};
    ASSERT_EQ(inetspi_MapCreate(hCtx.pObj, hCtx.tag, &h), kOk);
    EXPECT_EQ(h.tag, kTagInetProperties);
    char text[] = "first";
    ASSERT_EQ(inetspi_MapSet(h.pObj, h.tag, "s", kInetString, reinterpret_cast<uintptr_t>(text), 0, 0, 0, 0), kOk);
    std::strcpy(text, "XXXXX");  // the map holds its own copy
    EXPECT_EQ(inetspi_MapSet(h.pObj, h.tag, "s", kInetNumber, 9, 0, 0, 0, 0), kMapErrDuplicate);
    InetProperty v{};
    ASSERT_EQ(inetspi_MapGet(h.pObj, h.tag, "s", &v), kOk);
    EXPECT_EQ(v.type, kInetString);
    EXPECT_STREQ(reinterpret_cast<const char *>(v.words[0]), "first");
    for (uint32_t type : {1u, 3u, 4u, 7u})
        EXPECT_EQ(inetspi_MapSet(h.pObj, h.tag, ("t" + std::to_string(type)).c_str(), type, 1, 2, 3, 4, 5), kOk);
    // A type outside the accepted set is refused before anything is stored, so key "r" does not
    // turn up in the iteration below.
    for (uint32_t type : {5u, 6u, 8u, 100u})
        EXPECT_EQ(inetspi_MapSet(h.pObj, h.tag, "r", type, 0, 0, 0, 0, 0), 0x84F02001u) << type;
    ASSERT_EQ(inetspi_MapGet(h.pObj, h.tag, "t7", &v), kOk);
    EXPECT_EQ(v.words[4], 5u);
    // A stale value put there on purpose: a failed lookup must clear the type, not leave the
    // earlier result in place.
    v.type = 99;
    EXPECT_EQ(inetspi_MapGet(h.pObj, h.tag, "absent", &v), kMapErrNotFound);
    EXPECT_EQ(v.type, 0u);

    // The destination map and key come first, the source last. Both maps may be the same, as here.
    ASSERT_EQ(inetspi_MapCopyEntry(h.pObj, h.tag, "copy", h.pObj, h.tag, "s"), kOk);
    // The clone is taken before "s" is removed and the source map destroyed. That its strings can
    // still be read afterwards shows that it shares no storage with the source.
    HandlePair hClone{};
    ASSERT_EQ(inetspi_MapClone(hCtx.pObj, hCtx.tag, h.pObj, h.tag, &hClone), kOk);
    EXPECT_EQ(inetspi_MapRemove(h.pObj, h.tag, "s"), kOk);
    EXPECT_EQ(inetspi_MapRemove(h.pObj, h.tag, "s"), kMapErrNotFound);
    EXPECT_EQ(inetspi_MapDestroy(h.pObj, h.tag), kOk);

    HandlePair hIter{};
    ASSERT_EQ(inetspi_IterCreate(hClone.pObj, hClone.tag, &hIter), kOk);
    EXPECT_EQ(hIter.tag, kTagInetIterator);
    std::string keys;
    const char *pKey = nullptr;
    const InetProperty *pValue = nullptr;
    // The key and value are only lent by the map, so nothing is freed in the loop. Any code other
    // than kOk ends it.
    while (inetspi_IterNext(hIter.pObj, hIter.tag, &pKey, &pValue) == kOk) {
        keys += std::string(pKey) + ",";
        if (std::string(pKey) == "copy") {
            EXPECT_STREQ(reinterpret_cast<const char *>(pValue->words[0]), "first");
        }
    }
    // The order is by key, not by insertion: "copy" was added last and comes first.
    EXPECT_EQ(keys, "copy,s,t1,t3,t4,t7,");
    EXPECT_EQ(inetspi_IterDestroy(hIter.pObj, hIter.tag), kOk);
    EXPECT_EQ(inetspi_ValueRelease(hClone.pObj, hClone.tag), kOk);
    EXPECT_EQ(inetspi_MapGet(hClone.pObj, kTagInetIterator, "s", &v), 0x81706008u);
    EXPECT_EQ(inetspi_MapDestroy(hClone.pObj, hClone.tag), kOk);
}

TEST_F(InetTest, FetchWithTheLibrarysEmptyTableFails) {
    // hFetch was opened while MemOs was in place, yet the fetch below meets the empty table: the
    // component takes the OS access from the context at the time of the call.
    osspi_ObjClose(ctx->pOsData);
    ctx->pOsData = emptyAccess;
    Fetched f = fetch("/etc/passwd", iface);
    EXPECT_EQ(f.rc, kOsErrNotSupported);
    EXPECT_EQ(pairOf(527, "file"), "/etc/passwd");
    // TearDown closes whatever the context holds and then reinstalls emptyAccess. If emptyAccess
    // were still in place, it would be closed and then put back as a dead pointer.
    EXPECT_EQ(osspi_ObjOpen(ctx->pHeap, os.table(), os.user(), &ctx->pOsData), kOk);  // for TearDown
}

TEST_F(InetTest, FetchWholeDocuments) {
    // With reads limited to 700 bytes this document takes at least 8 of them, 7 x 700 being only
    // 4900. The different last byte shows up a lost tail.
    std::string big(5000, 'q');
    big[4999] = 'z';
    os.addFile("big.dcb", big);
    os.addFile("empty.txt", "");
    os.limitReads(700);
    Fetched f = fetch("big.dcb", iface);
    ASSERT_EQ(f.rc, kOk);
    EXPECT_EQ(f.data, big);
    EXPECT_EQ(f.contentType, "application/edct-bin-dictionary");
    EXPECT_EQ(f.absoluteName, "big.dcb");

    f = fetch("empty.txt", iface);
    EXPECT_EQ(f.rc, kOk);
    EXPECT_EQ(f.data, "");
    // An empty document is reported in the log, but the fetch still succeeds.
    EXPECT_EQ(pairOf(12003, "uri"), "empty.txt");

    f = fetch("missing", iface);
    EXPECT_EQ(f.rc, MemOs::kNotFound);
    bool traced = false;
    for (const auto &d : log.diagnostics())
        traced |= d.text == "INETSPI: Internet fetch failed for URI \"missing\"";
    EXPECT_TRUE(traced);
}

// A fetch table whose open does not tell the size: the buffer grows in
// steps and ends at what was read.
ResultCode openWithoutFacts(void *pObject, uint32_t objectTag, const char *pUri, uint32_t fetchMode, void *pReserved,
                            void *pIn, uint32_t inTag, void *, uint32_t, InetDocument **ppDocument) {
    // Passes no output map on, so neither size, content type nor absolute name reaches the fetch.
    return inetspi_Open(pObject, objectTag, pUri, fetchMode, pReserved, pIn, inTag, nullptr, 0, ppDocument);
}

TEST_F(InetTest, FetchWithoutAKnownSize) {
    std::string data(5000, 'w');
    os.addFile("u", data);
    os.limitReads(1000);
    // A copy, because the component's own table is const and shared. Only the open is swapped; the
    // reads and the close still run through the real entries.
    InetInterface table = *iface;
    table.pfOpen = openWithoutFacts;
    Fetched f = fetch("u", &table);
    ASSERT_EQ(f.rc, kOk);
    EXPECT_EQ(f.data, data);
    EXPECT_EQ(f.contentType, "<null>");

    InetInterface noRead = *iface;
    // A table without a read entry is refused with an error code; the null pointer is never
    // called.
    noRead.pfRead = nullptr;
    EXPECT_EQ(fetch("u", &noRead).rc, 0x84F02001u);
}

// The data ends in a block of exactly the document's size (one byte for an
// empty one), whether the buffer was made for the announced size or grew in
// steps past it.
TEST_F(InetTest, FetchedDataEndsInABlockOfItsOwnSize) {
    InetInterface unknownSize = *iface;
    unknownSize.pfOpen = openWithoutFacts;
    // The sizes lie on and around 4096 and 8192, where a buffer that grows in steps could end with
    // spare bytes, plus the empty and the one-byte document.
    for (size_t n : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{5000}, size_t{8192}}) {
        std::string data(n, 'd');
        // The guard is needed because n - 1 would wrap for the empty document.
        if (n > 0) data[n - 1] = 'e';
        // The same name is used each round, and the new contents take the place of the old.
        os.addFile("doc", data);
        os.limitReads(1000);
        for (const InetInterface *pTable : {iface, static_cast<const InetInterface *>(&unknownSize)}) {
            const char *how = pTable == iface ? "known size" : "unknown size";
            Fetched f = fetch("doc", pTable);
            ASSERT_EQ(f.rc, kOk) << n << ", " << how;
            EXPECT_EQ(f.data, data) << n << ", " << how;
            EXPECT_EQ(f.blockBytes, n != 0 ? n : 1) << n << ", " << how;
        }
    }
}

// A fetch table whose open announces a size of every bit set: one more byte
// would wrap to an empty buffer.
ResultCode openWithHugeSize(void *pObject, uint32_t objectTag, const char *pUri, uint32_t fetchMode, void *pReserved,
                            void *pIn, uint32_t inTag, void *pOut, uint32_t outTag, InetDocument **ppDocument) {
    // The real open gets no output map, because it would store the true size first and the set
    // below would then fail as a duplicate.
    ResultCode rc = inetspi_Open(pObject, objectTag, pUri, fetchMode, pReserved, pIn, inTag, nullptr, 0, ppDocument);
    if (rc == kOk) rc = inetspi_MapSet(pOut, outTag, kInetSizeBytes, kInetNumber, UINTPTR_MAX, 0, 0, 0, 0);
    return rc;
}

TEST_F(InetTest, AnnouncedSizeBeyondTheLimitIsTooLarge) {
    os.addFile("u", "abc");
    InetInterface table = *iface;
    table.pfOpen = openWithHugeSize;
    // The file has only 3 bytes; the announced size alone makes the fetch fail. TearDown also
    // checks that the document, already open by then, was closed.
    EXPECT_EQ(fetch("u", &table).rc, 0x84F02004u);
    // The limit is 4294967295 - 4096, so the largest 32-bit size is itself beyond it.
    EXPECT_EQ(pairOf(12001, "limitBytes"), "4294963199");
}

TEST_F(InetTest, FetchThroughTheContainersInet) {
    os.addFile("a.txt", "abc");
    // No "INET": the container's not-found code.
    EXPECT_EQ(fetch("a.txt", nullptr).rc, kObjcNotFound);

    ObjcRecord r = record(iface, hFetch);
    ASSERT_EQ(objc_RegisterObject(ctx->pObjects, "INET", &r), kOk);
    Fetched f = fetch("a.txt", nullptr);
    EXPECT_EQ(f.rc, kOk);
    EXPECT_EQ(f.data, "abc");

    // Another component's object under "INET" is refused, not called.
    static const ComponentInterface kOther = {};
    // Registering under a name already in use replaces the record, so no unregister is needed in
    // between. Every entry of kOther is null, so a call through it would crash; the table has to
    // be recognised before use.
    r = record(&kOther, hFetch);
    ASSERT_EQ(objc_RegisterObject(ctx->pObjects, "INET", &r), kOk);
    EXPECT_EQ(fetch("a.txt", nullptr).rc, 0x84F02001u);
    EXPECT_TRUE(log.hasError(12000));
    r = record(iface, hFetch);
    // The right table is not enough: a record of another kind is refused as well.
    r.kind = 2;
    ASSERT_EQ(objc_RegisterObject(ctx->pObjects, "INET", &r), kOk);
    EXPECT_EQ(fetch("a.txt", nullptr).rc, 0x84F02001u);
    // Every reference taken was released.
    EXPECT_EQ(objc_UnregisterObject(ctx->pObjects, "INET"), kOk);
}

TEST_F(InetTest, FetchAddsInetPropertiesToTheInput) {
    os.addFile("a.txt", "abc");
    HandlePair hShared{}, hIn{};
    ASSERT_EQ(inetspi_MapCreate(hCtx.pObj, hCtx.tag, &hShared), kOk);
    ASSERT_EQ(inetspi_MapCreate(hCtx.pObj, hCtx.tag, &hIn), kOk);
    ASSERT_EQ(inetspi_MapSet(hShared.pObj, hShared.tag, "k", kInetNumber, 1, 0, 0, 0, 0), kOk);
    ASSERT_EQ(inetspi_MapSet(hIn.pObj, hIn.tag, "j", kInetNumber, 2, 0, 0, 0, 0), kOk);
    // No interface goes with this record, since the fetch only needs the handle of the map.
    ObjcRecord r = record(nullptr, hShared);
    ASSERT_EQ(objc_RegisterObject(ctx->pObjects, "INETPROPERTIES", &r), kOk);
    // The keys "k" and "j" differ, so the two maps merge. The merge does not touch hIn itself: the
    // next line can still add "k" to it, which would be a duplicate if the shared entry had been
    // written there.
    EXPECT_EQ(fetch("a.txt", iface, hIn).rc, kOk);
    // A key in both fails the fetch.
    ASSERT_EQ(inetspi_MapSet(hIn.pObj, hIn.tag, "k", kInetNumber, 3, 0, 0, 0, 0), kOk);
    EXPECT_EQ(fetch("a.txt", iface, hIn).rc, kMapErrDuplicate);
    EXPECT_TRUE(log.hasError(100));
    // The container's record refers to hShared, so it goes before the map is destroyed.
    EXPECT_EQ(objc_UnregisterObject(ctx->pObjects, "INETPROPERTIES"), kOk);
    EXPECT_EQ(inetspi_MapDestroy(hShared.pObj, hShared.tag), kOk);
    EXPECT_EQ(inetspi_MapDestroy(hIn.pObj, hIn.tag), kOk);
}

// Each call leaves out one required argument: the URI, the content type pointer, the size pointer.
// No file "u" exists, so getting 0x84F02007 and not the not-found code shows that the arguments
// are checked before the open.
TEST_F(InetTest, FetchArguments) {
    char *pType = nullptr;
    void *pData = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(inetspi_FetchUri(hCtx.pObj, hCtx.tag, iface, hFetch.pObj, hFetch.tag, nullptr, nullptr, 0, nullptr,
                               &pType, &pData, &size),
              0x84F02007u);
    EXPECT_EQ(inetspi_FetchUri(hCtx.pObj, hCtx.tag, iface, hFetch.pObj, hFetch.tag, "u", nullptr, 0, nullptr,
                               nullptr, &pData, &size),
              0x84F02007u);
    EXPECT_EQ(inetspi_FetchUri(hCtx.pObj, hCtx.tag, iface, hFetch.pObj, hFetch.tag, "u", nullptr, 0, nullptr, &pType,
                               &pData, nullptr),
              0x84F02007u);
}

// One undisturbed fetch counts the host requests, then the fetch is repeated with each of them
// failing in turn. Every round must give back all memory and close the file.
TEST_F(InetTest, EveryAllocationFailureOfAFetchIsClean) {
    os.addFile("a.txt", std::string(100, 'a'));
    long base = host.outstanding();
    host.resetCounts();
    ASSERT_EQ(fetch("a.txt", iface).rc, kOk);
    long requests = host.requests();
    // Guards against an empty loop, which would pass without testing anything.
    ASSERT_GT(requests, 4);
    for (long k = 1; k <= requests; ++k) {
        host.failNth(k);
        Fetched f = fetch("a.txt", iface);
        // Switches the failure off again before the checks, so that it cannot reach into the next
        // round.
        host.failNth(0);
        EXPECT_EQ(host.outstanding(), base) << "at allocation " << k;
        EXPECT_EQ(os.openFiles(), 0) << "at allocation " << k;
        // A fetch may survive a failed allocation, but then its data must be complete.
        if (f.rc == kOk) {
            EXPECT_EQ(f.data, std::string(100, 'a'));
        } else {
            // The failure can come up from different layers, each with its own code, such as
            // 0x80B0200A from the heap and 0x8140200A from the locks. Only the condition they
            // share is compared.
            EXPECT_EQ(rc_Condition(f.rc), kCondOutOfMemory) << std::hex << f.rc << " at " << std::dec << k;
        }
    }
}

}  // namespace
}  // namespace nlex
