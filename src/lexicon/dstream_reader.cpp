// Sectioned stream container: the reader (header, section table, nested
// containers and section look-up).
//
// The header and the table are checked as a whole when the reader opens:
// besides the sum, the magic and the versions, the table must fit the
// container, and every section must lie inside the container after the
// table (checked in 64 bits), so that nothing a section look-up later reads
// can fall outside it. A nested container must lie inside its section.
#include <cstring>

#include "lexicon/dstream_io.h"

namespace nlex {

using namespace dstream_detail;

namespace {

// Turns a seekable stream into a table of typed sections and hands out block readers, whole
// buffers or readers of nested containers. Opening checks the header and then loads the table;
// later calls pick an entry by type and occurrence and compare the 12-byte head in the stream with
// it before the data behind it is opened. Nested readers share the stream handle with a base
// offset of their own, so header and head reads seek first instead of relying on the current
// position.
EngineError dstream_ReaderDestroy(Object *pObj);

const RefObjectClass kDstreamReaderClass = {
    {sizeof(DstreamReader), refobj_GetClass, dstream_ReaderDestroy},
    refobj_AddRef,
    refobj_Release,
    refobj_GetRefCount,
};

// The cast needs the object base at the very start of DstreamReader. The reader's own memory is
// freed by dstream_ReleaseObject only after this returns, which is why its fields can still be
// read behind refobj_Destroy.
EngineError dstream_ReaderDestroy(Object *pObj) {
    DstreamReader *pReader = reinterpret_cast<DstreamReader *>(pObj);
    mem_Free(pReader->pAllocator, pReader->pSections);
    pReader->pSections = nullptr;
    pReader->sectionCount = 0;
    EngineError e = refobj_Destroy(pObj);
    // Only a reader opened at offset 0 reports to pffinished, so releasing a nested reader does
    // not end the stream its parent still uses. A nonzero answer replaces the result of
    // refobj_Destroy.
    if (pReader->outermost != 0 && pReader->callbacks.pffinished != nullptr &&
        pReader->callbacks.pffinished(pReader->hStream) != 0)
        return err_StreamIo("pffinished");
    return e;
}

// Adds the fields of the first 24 header bytes, each at its own width, wrapping at 32 bits. The
// widths matter: 16-bit words 4 and 1 at offsets 12 and 14 add 5, whereas one 32-bit load of the
// same bytes would add 0x00010004.
uint32_t dstream_HeaderSum(const uint8_t *pHeader) {
    return load32(pHeader) + load32(pHeader + 4) + load32(pHeader + 8) + load16(pHeader + 12) + load16(pHeader + 14) +
           load16(pHeader + 16) + load16(pHeader + 18) + load32(pHeader + 20);
}

// Checks every table entry against the container: the head and the stored
// data lie after the table and inside the total size.
EngineError dstream_CheckEntries(const DstreamReader *pReader) {
    // Table offsets count from the container's start. With a stored table of 28 bytes the first
    // possible head is at 40 + 28 = 68.
    uint64_t first = uint64_t{kDstreamHeaderSize} + pReader->tableStoredSize;
    for (uint32_t i = 0; i < pReader->sectionCount; i++) {
        const DstreamSectionEntry &entry = pReader->pSections[i];
        // The 12 is the section head in front of the data. In a container of 200 bytes, an entry
        // at offset 100 may store 88 bytes; 89 gives 201 and is refused.
        if (entry.offset < first || uint64_t{entry.offset} + 12 + entry.storedSize > pReader->totalSize)
            return err_InvalidData("section %u outside the container", i);
    }
    return kErrNone;
}

// Reads the section table (at base + 40) into the reader.
EngineError dstream_ReadTable(DstreamReader *pReader, uint32_t *pStatus) {
    uint32_t payload = 0;
    if (!dstream_PayloadLength(pReader->tableStoredSize, pReader->checkBlockSize, &payload))
        return err_InvalidData("table size %u", pReader->tableStoredSize);
    // The table must stay below one block and have at least the 4 bytes of its entry count, which
    // is loaded below without another length test.
    if (payload >= kDstreamBlockSize || payload < 4) return err_Unsupported("table of %u bytes", payload);
    BlockReader *pTable = nullptr;
    EngineError e =
        dstream_BlockReaderCreate(pReader->pAllocator, pReader->pAllocator, &pReader->callbacks, pReader->hStream,
                                  pReader->baseOffset + kDstreamHeaderSize, pReader->tableStoredSize, pReader->checks,
                                  pReader->checkBlockSize, &pTable);
    if (e != kErrNone) return e;
    uint8_t *pBytes = static_cast<uint8_t *>(mem_Alloc(pReader->pAllocator, payload, &e));
    if (pBytes != nullptr) {
        uint32_t read = 0, status = 0;
        e = dstream_BlockRead(pTable, pBytes, payload, &read, &status);
        // Only a failed check changes the status here; a 2 set while reading the header otherwise
        // stays.
        if (status == 1) *pStatus = 1;
        if (e == kErrNone && read != payload) e = err_InvalidData("table cut short");
    }
    dstream_ReleaseSectionReader(nullptr, pTable);
    if (e == kErrNone) {
        uint32_t count = load32(pBytes);
        // The count comes from the stream, so it is measured against the payload before it sizes
        // an allocation. A payload of 28 bytes holds (28 - 4) / 12 = 2 entries; a count of 3 needs
        // 40 and fails. Spare room is accepted.
        if (4 + 12 * uint64_t{count} > payload)
            e = err_InvalidData("table count %u", count);
        else if (count > 0) {
            pReader->pSections = static_cast<DstreamSectionEntry *>(
                mem_Alloc(pReader->pAllocator, count * static_cast<uint32_t>(sizeof(DstreamSectionEntry)), &e));
            if (pReader->pSections != nullptr) {
                for (uint32_t i = 0; i < count; i++) {
                    const uint8_t *p = pBytes + 4 + 12 * i;
                    pReader->pSections[i] = DstreamSectionEntry{load32(p), load32(p + 4), load32(p + 8)};
                }
                // dstream_CheckEntries loops over this count, so it is set first. If the check
                // fails, the array stays in the reader and dstream_ReaderCreateIn frees it.
                pReader->sectionCount = count;
                e = dstream_CheckEntries(pReader);
            }
        }
    }
    mem_Free(pReader->pAllocator, pBytes);
    return e;
}

// Opens the container at `baseOffset`, which may occupy at most `limit`
// bytes. A header or table whose checks fail sets status 1 and fails.
EngineError dstream_ReaderInit(DstreamReader *pReader, const Allocator *pDataAlloc, const DstreamCallbacks *pCallbacks,
                               void *hStream, const uint32_t *pCheckFlag, uint32_t baseOffset, uint32_t limit,
                               uint32_t *pStatus) {
    EngineError e = refobj_Init(&pReader->base, 1);
    if (e != kErrNone) return e;
    pReader->base.base.pClass = &kDstreamReaderClass.base;
    pReader->pAllocator = pDataAlloc;
    pReader->callbacks = *pCallbacks;
    pReader->hStream = hStream;
    // Without a flag pointer, checks are on. The flag is kept as given so that nested readers can
    // be opened with the same value.
    pReader->checkFlag = pCheckFlag == nullptr ? 1 : *pCheckFlag;
    pReader->checks = pReader->checkFlag != 0 ? 1 : 0;
    pReader->baseOffset = baseOffset;
    pReader->limit = limit;
    pReader->outermost = 0;  // set by the creator once the open succeeded
    pReader->sectionCount = 0;
    pReader->pSections = nullptr;

    uint8_t header[kDstreamHeaderSize];
    e = dstream_Seek(pCallbacks, hStream, baseOffset);
    if (e == kErrNone) e = dstream_ReadExact(pCallbacks, hStream, header, 28);
    if (e != kErrNone) return e;
    pReader->formatId = load32(header);
    pReader->version = load32(header + 4);
    pReader->totalSize = load32(header + 8);
    pReader->word12 = load16(header + 12);
    pReader->checkBlockSize = load16(header + 16);
    pReader->tableStoredSize = load16(header + 18);
    uint32_t sum = load32(header + 24);
    *pStatus = 0;
    // Status 2 means that the sum was not compared, because checks are off or the stored sum is 0.
    // It is no failure, and the tests below still apply.
    if (pReader->checks == 0 || sum == 0)
        *pStatus = 2;
    else if (sum != dstream_HeaderSum(header)) {
        *pStatus = 1;
        return err_InvalidData("header sum");
    }
    if (load16(header + 14) != 1) return err_InvalidData("byte order mark");

    e = dstream_ReadExact(pCallbacks, hStream, header + 28, 12);
    if (e != kErrNone) return e;
    // The table size is stored twice, in 16 bits at offset 18 and in 32 bits at offset 32, and
    // both must agree.
    if (load32(header + 28) != kDstreamMagic || load32(header + 32) != pReader->tableStoredSize) {
        *pStatus = 1;
        return err_InvalidData("magic or table size");
    }
    if (load32(header + 36) != kDstreamFormatVersion) return err_InvalidData("container format version");
    // With a limit of 100 and a stored table of 28 bytes, totals from 68 to 100 pass.
    // dstream_CheckEntries measures against this total, so it has to be bounded before the table
    // is read.
    if (pReader->totalSize > limit || uint64_t{kDstreamHeaderSize} + pReader->tableStoredSize > pReader->totalSize)
        return err_InvalidData("total size %u", pReader->totalSize);
    return dstream_ReadTable(pReader, pStatus);
}

// Creates a reader; a failing open frees everything again.
EngineError dstream_ReaderCreateIn(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                   const DstreamCallbacks *pCallbacks, void *hStream, const uint32_t *pCheckFlag,
                                   uint32_t baseOffset, uint32_t limit, uint32_t *pStatus, DstreamReader **ppReader) {
    uint32_t statusDummy = 0;
    if (pStatus == nullptr) pStatus = &statusDummy;
    *pStatus = 0;
    if (ppReader == nullptr) return err_InvalidArg("ppReader");
    *ppReader = nullptr;
    if (!dstream_CallbacksUsable(pCallbacks, false)) return err_InvalidArg("callbacks");
    EngineError e = kErrNone;
    auto *pReader = static_cast<DstreamReader *>(mem_Alloc(pObjAlloc, sizeof(DstreamReader), &e));
    if (pReader == nullptr) return e;
    // Zeroed so that pSections is null on the failure path below even if the open stops before
    // setting it.
    memset(pReader, 0, sizeof(*pReader));
    e = dstream_ReaderInit(pReader, pDataAlloc, pCallbacks, hStream, pCheckFlag, baseOffset, limit, pStatus);
    // The parts are freed directly instead of through a release, so dstream_ReaderDestroy does not
    // run and pffinished is not called for a reader that never opened.
    if (e != kErrNone) {
        mem_Free(pDataAlloc, pReader->pSections);
        mem_Free(pObjAlloc, pReader);
        return e;
    }
    pReader->outermost = baseOffset == 0 ? 1 : 0;
    pReader->base.pOwner = pObjAlloc;
    *ppReader = pReader;
    return kErrNone;
}

// Finds the n-th entry of a type, counting from 0 in table order. n goes down only on a match:
// with types 7, 9, 7, a search for type 7 and n = 1 returns index 2. Without a match the answer is
// null and *pIndex is untouched.
const DstreamSectionEntry *dstream_NthEntry(const DstreamReader *pReader, uint32_t type, uint32_t n, uint32_t *pIndex) {
    for (uint32_t i = 0; i < pReader->sectionCount; i++) {
        if (pReader->pSections[i].type != type) continue;
        if (n-- == 0) {
            *pIndex = i;
            return &pReader->pSections[i];
        }
    }
    return nullptr;
}

}  // namespace

EngineError dstream_ReaderCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                 const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag,
                                 uint32_t baseOffset, uint32_t *pStatus, DstreamReader **ppReader) {
    // The limit is the room left below the highest 32-bit offset, so base plus total size stays
    // within 32 bits.
    return dstream_ReaderCreateIn(pObjAlloc, pDataAlloc, pCallbacks, hStream, pCheckFlag, baseOffset,
                                  UINT32_MAX - baseOffset, pStatus, ppReader);
}

// The status is dropped here; a caller that must know whether the header sum was compared has to
// use dstream_ReaderCreate.
EngineError dstream_OpenReader(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                               const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag,
                               DstreamReader **ppReader) {
    uint32_t status = 0;
    return dstream_ReaderCreate(pObjAlloc, pDataAlloc, pCallbacks, hStream, pCheckFlag, 0, &status, ppReader);
}

EngineError dstream_ReadSectionHead(DstreamReader *pReader, uint32_t index, uint32_t *pStoredSize, uint32_t *pVersion,
                                    uint32_t *pDataOffset, uint32_t *pStatus) {
    if (pStatus != nullptr) *pStatus = 0;
    if (pReader == nullptr || index >= pReader->sectionCount) return err_InvalidArg("section index");
    const DstreamSectionEntry &entry = pReader->pSections[index];
    uint64_t head = uint64_t{pReader->baseOffset} + entry.offset;
    uint8_t bytes[12];
    EngineError e = dstream_Seek(&pReader->callbacks, pReader->hStream, head);
    if (e == kErrNone) e = dstream_ReadExact(&pReader->callbacks, pReader->hStream, bytes, 12);
    if (e != kErrNone) return e;
    // The head repeats the type and stored size of the table entry. The version is kept in the
    // head alone, which is why each look-up has to read the stream.
    if (load32(bytes) != entry.type || load32(bytes + 4) != entry.storedSize) {
        if (pStatus != nullptr) *pStatus = 1;
        return err_InvalidData("section head does not match its entry");
    }
    if (pStoredSize != nullptr) *pStoredSize = entry.storedSize;
    if (pVersion != nullptr) *pVersion = load32(bytes + 8);
    // This is an absolute stream offset. The cast loses nothing, because the entry was checked
    // against the total size and the total against the limit.
    if (pDataOffset != nullptr) *pDataOffset = static_cast<uint32_t>(head + 12);
    return kErrNone;
}

EngineError dstream_FindSection(DstreamReader *pReader, uint32_t type, uint32_t n, uint32_t *pStoredSize,
                                uint32_t *pVersion, uint32_t *pDataOffset) {
    if (pReader == nullptr) return err_InvalidArg("reader");
    uint32_t index = 0;
    if (dstream_NthEntry(pReader, type, n, &index) == nullptr) return err_InvalidData("section not found");
    return dstream_ReadSectionHead(pReader, index, pStoredSize, pVersion, pDataOffset, nullptr);
}

EngineError dstream_OpenNestedReader(DstreamReader *pReader, uint32_t type, uint32_t n, DstreamReader **ppNested) {
    if (ppNested == nullptr) return err_InvalidArg("ppNested");
    *ppNested = nullptr;
    uint32_t size = 0, version = 0, offset = 0;
    EngineError e = dstream_FindSection(pReader, type, n, &size, &version, &offset);
    if (e != kErrNone) return e;
    if (version != kDstreamNested) return err_InvalidData("section is not nested");
    uint32_t flag = pReader->checkFlag;
    uint32_t status = 0;
    // The section's stored size becomes the nested limit. The new reader copies the callbacks and
    // takes no reference on pReader, but the stream handle must stay usable for as long as it
    // lives.
    return dstream_ReaderCreateIn(pReader->pAllocator, pReader->pAllocator, &pReader->callbacks, pReader->hStream,
                                  &flag, offset, size, &status, ppNested);
}

EngineError dstream_OpenSection(DstreamReader *pReader, uint32_t type, uint32_t n, BlockReader **ppSection,
                                uint32_t *pVersion) {
    if (ppSection == nullptr) return err_InvalidArg("ppSection");
    *ppSection = nullptr;
    uint32_t size = 0, version = 0, offset = 0;
    EngineError e = dstream_FindSection(pReader, type, n, &size, &version, &offset);
    if (e != kErrNone) return e;
    // Version kDstreamNested marks a container, which has to be opened with
    // dstream_OpenNestedReader instead.
    if (version == kDstreamNested) return err_InvalidData("section is nested");
    e = dstream_BlockReaderCreate(pReader->pAllocator, pReader->pAllocator, &pReader->callbacks, pReader->hStream,
                                  offset, size, pReader->checks, static_cast<uint16_t>(pReader->checkBlockSize),
                                  ppSection);
    if (e == kErrNone && pVersion != nullptr) *pVersion = version;
    return e;
}

EngineError dstream_ReadSection(DstreamReader *pReader, const Allocator *pDataAlloc, uint32_t type, uint32_t n,
                                uint32_t expectedVersion, void **ppBuffer, uint32_t *pLength) {
    if (pReader == nullptr || ppBuffer == nullptr || pLength == nullptr) return err_InvalidArg("dstream_ReadSection");
    *ppBuffer = nullptr;
    *pLength = 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < pReader->sectionCount; i++) count += pReader->pSections[i].type == type ? 1 : 0;
    // No section of the type, or more than one, is answered with success, a null buffer and length
    // 0, so callers have to test the buffer as well as the error.
    if (count != 1) return kErrNone;
    BlockReader *pSection = nullptr;
    uint32_t version = 0;
    EngineError e = dstream_OpenSection(pReader, type, n, &pSection, &version);
    if (e != kErrNone) return e;
    void *pBuffer = nullptr;
    uint32_t length = dstream_BlockReaderDataSize(pSection);
    if (!dstream_IsVersionCompatible(version, expectedVersion))
        e = err_VersionMismatch("section version %x, expected %x", version, expectedVersion);
    else
        pBuffer = mem_Alloc(pDataAlloc, length, &e);
    if (pBuffer != nullptr) e = dstream_BlockReadAll(pSection, pBuffer);
    EngineError eRelease = dstream_ReleaseSectionReader(nullptr, pSection);
    // A failing release counts only if reading went well; either error frees the buffer, so the
    // caller gets one to free only on success.
    if (e == kErrNone) e = eRelease;
    if (e != kErrNone) {
        mem_Free(pDataAlloc, pBuffer);
        return e;
    }
    *ppBuffer = pBuffer;
    *pLength = length;
    return kErrNone;
}

// The upper 16 bits must be equal, the next byte may not exceed the expected one, and the lowest
// byte is ignored. Expecting 0x00010200 accepts 0x000101FF but refuses 0x00010300 and 0x00020000.
bool dstream_IsVersionCompatible(uint32_t found, uint32_t expected) {
    return (found >> 16) == (expected >> 16) && ((found >> 8) & 0xFF) <= ((expected >> 8) & 0xFF);
}

EngineError dstream_ReleaseReader(void *pUnused, DstreamReader *pReader) {
    (void)pUnused;
    return dstream_ReleaseObject(pReader == nullptr ? nullptr : &pReader->base);
}

}  // namespace nlex
