// Sectioned stream container: the writer.
//
// The header and an empty table go out when the writer is created, so that
// sections can follow at once; every section's size is patched into its head
// when it ends, and finishing rewrites header and table with the final
// sizes. A nested section holds a container written by a writer of its own
// at the section's data, stored raw (its stored size is the nested
// container's size), which is how readers read nested data. A failed stream
// write sticks: later sections fail, and the finish leaves the header as it
// was and reports the failure.
#include <cstring>

#include "lexicon/dstream_io.h"

namespace nlex {

using namespace dstream_detail;

namespace {

// Writes a container front to back: a section's head goes out first, then its data through a block
// writer or a nested container writer, and its size last. The table grows in memory while
// position, counted from baseOffset, marks the end of what is recorded. One section can be open at
// a time, and it must be ended before the next begins. Finishing ends a section still open,
// rewrites header and table and, for the outermost writer, calls pffinished; destroying a writer
// finishes it first.
const RefObjectClass kDstreamWriterClass = {
    {sizeof(DstreamWriter), refobj_GetClass, dstream_WriterDestroy},
    refobj_AddRef,
    refobj_Release,
    refobj_GetRefCount,
};

// Returns e unchanged so that callers can record and return a failure in one statement. Passing
// kErrNone does not clear an earlier failure.
EngineError dstream_WriterFail(DstreamWriter *pWriter, EngineError e) {
    if (e != kErrNone) pWriter->failed = 1;
    return e;
}

// Writes the header built from the writer's fields and the table through a
// block writer behind it.
EngineError dstream_WriterWriteHeader(DstreamWriter *pWriter) {
    uint8_t header[kDstreamHeaderSize];
    store32(header, pWriter->formatId);
    store32(header + 4, pWriter->version);
    // position serves as the total size: header plus table when the writer is created, the end of
    // the last section when it finishes.
    store32(header + 8, pWriter->position);
    store16(header + 12, pWriter->word12);
    store16(header + 14, 1);
    store16(header + 16, pWriter->checks != 0 ? kDstreamBlockSize : 0);
    store16(header + 18, pWriter->tableStoredSize);
    store32(header + 20, 0);
    // The word at offset 20 is written as 0 and left out here. The reader's dstream_HeaderSum adds
    // it, which gives the same value.
    uint32_t sum = load32(header) + load32(header + 4) + load32(header + 8) + load16(header + 12) +
                   load16(header + 14) + load16(header + 16) + load16(header + 18);
    store32(header + 24, sum);
    store32(header + 28, kDstreamMagic);
    store32(header + 32, pWriter->tableStoredSize);
    store32(header + 36, kDstreamFormatVersion);
    EngineError e = dstream_Seek(&pWriter->callbacks, pWriter->hStream, pWriter->baseOffset);
    if (e == kErrNone) e = dstream_WriteExact(&pWriter->callbacks, pWriter->hStream, header, sizeof(header));
    if (e != kErrNone) return e;
    BlockWriter *pTable = nullptr;
    e = dstream_BlockWriterCreate(pWriter->pAllocator, pWriter->pAllocator, &pWriter->callbacks, pWriter->hStream,
                                  pWriter->checks, kDstreamBlockSize, pWriter->baseOffset + kDstreamHeaderSize,
                                  &pTable);
    if (e != kErrNone) return e;
    // The whole table is written, unused entries included. Its stored size therefore stays as
    // computed in dstream_WriterInit, and the rewrite at the finish does not run into the first
    // section.
    e = dstream_BlockWrite(pTable, pWriter->pTable, pWriter->tableNetSize);
    if (e == kErrNone) e = dstream_BlockWriterFinish(pTable);
    dstream_ReleaseObject(&pTable->base);
    return e;
}

EngineError dstream_WriterInit(DstreamWriter *pWriter, const Allocator *pDataAlloc, const DstreamCallbacks *pCallbacks,
                               void *hStream, const uint32_t *pCheckFlag, uint32_t formatId, uint32_t version,
                               uint16_t maxSections, uint32_t baseOffset) {
    if (maxSections > kDstreamMaxSections) return err_Unsupported("table of %u sections", maxSections);
    EngineError e = refobj_Init(&pWriter->base, 1);
    if (e != kErrNone) return e;
    pWriter->base.base.pClass = &kDstreamWriterClass.base;
    pWriter->pAllocator = pDataAlloc;
    pWriter->callbacks = *pCallbacks;
    pWriter->hStream = hStream;
    pWriter->checkFlag = pCheckFlag == nullptr ? 1 : *pCheckFlag;
    pWriter->checks = pWriter->checkFlag != 0 ? 1 : 0;
    pWriter->baseOffset = baseOffset;
    pWriter->formatId = formatId;
    pWriter->version = version;
    pWriter->word12 = 4;
    // Room for all sections is fixed here, as the data follows directly behind the table: three
    // sections take 4 + 12 * 3 = 40 net bytes.
    pWriter->tableNetSize = 4 + 12 * uint32_t{maxSections};
    pWriter->tableStoredSize =
        static_cast<uint32_t>(dstream_StoredSize(pWriter->tableNetSize, pWriter->checks != 0 ? kDstreamBlockSize : 0));
    pWriter->sectionCount = 0;
    pWriter->maxSections = maxSections;
    pWriter->position = kDstreamHeaderSize + pWriter->tableStoredSize;
    if (uint64_t{baseOffset} + pWriter->position > UINT32_MAX) return err_Unsupported("container beyond 4 GiB");
    // Zeroed because this table is written at once and has to announce 0 sections.
    pWriter->pTable = static_cast<uint8_t *>(mem_Calloc(pDataAlloc, 1, pWriter->tableNetSize, &e));
    if (pWriter->pTable == nullptr) return e;
    return dstream_WriterWriteHeader(pWriter);
}

EngineError dstream_WriterCreateIn(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                   const DstreamCallbacks *pCallbacks, void *hStream, const uint32_t *pCheckFlag,
                                   uint32_t formatId, uint32_t version, uint16_t maxSections, uint32_t baseOffset,
                                   DstreamWriter **ppWriter) {
    if (ppWriter == nullptr) return err_InvalidArg("ppWriter");
    *ppWriter = nullptr;
    if (!dstream_CallbacksUsable(pCallbacks, true)) return err_InvalidArg("callbacks");
    EngineError e = kErrNone;
    auto *pWriter = static_cast<DstreamWriter *>(mem_Alloc(pObjAlloc, sizeof(DstreamWriter), &e));
    if (pWriter == nullptr) return e;
    memset(pWriter, 0, sizeof(*pWriter));
    e = dstream_WriterInit(pWriter, pDataAlloc, pCallbacks, hStream, pCheckFlag, formatId, version, maxSections,
                           baseOffset);
    // Freed directly, not released: destroying the object would run dstream_WriterFinish and write
    // to the stream again.
    if (e != kErrNone) {
        mem_Free(pDataAlloc, pWriter->pTable);
        mem_Free(pObjAlloc, pWriter);
        return e;
    }
    pWriter->outermost = baseOffset == 0 ? 1 : 0;
    pWriter->base.pOwner = pObjAlloc;
    *ppWriter = pWriter;
    return kErrNone;
}

// Checks that a section can begin and writes its head {type, 0, version} at
// the current position.
EngineError dstream_WriterBeginHead(DstreamWriter *pWriter, uint32_t type, uint32_t version) {
    if (pWriter->finished != 0 || pWriter->section.open != 0) return err_InvalidArg("section open or finished");
    if (pWriter->failed != 0) return err_StreamIo("an earlier write failed");
    if (pWriter->sectionCount >= pWriter->maxSections)
        return err_InvalidData("more than %u sections", pWriter->maxSections);
    if (uint64_t{pWriter->baseOffset} + pWriter->position + 12 > UINT32_MAX)
        return err_Unsupported("container beyond 4 GiB");
    uint8_t head[12];
    store32(head, type);
    store32(head + 4, 0);
    store32(head + 8, version);
    // position does not move here. If creating the section's writer fails afterwards without
    // marking the container failed, the table does not list this head and the next section
    // overwrites it.
    EngineError e =
        dstream_Seek(&pWriter->callbacks, pWriter->hStream, uint64_t{pWriter->baseOffset} + pWriter->position);
    if (e == kErrNone) e = dstream_WriteExact(&pWriter->callbacks, pWriter->hStream, head, sizeof(head));
    return dstream_WriterFail(pWriter, e);
}

// Records the section whose head was just written: its table entry, the
// section writer handed out, and the position behind the head.
void dstream_WriterOpenSection(DstreamWriter *pWriter, uint32_t type, uint32_t version, void *pSectionWriter,
                               bool nestedWriter) {
    // The count before the increment is the index of the new entry: with one section present, the
    // entry starts at byte 4 + 12 = 16. The count at the front of the table is kept in step.
    uint8_t *pEntry = pWriter->pTable + 4 + 12 * pWriter->sectionCount;
    store32(pEntry, type);
    store32(pEntry + 4, 0);
    store32(pEntry + 8, pWriter->position);
    pWriter->sectionCount++;
    store32(pWriter->pTable, pWriter->sectionCount);
    pWriter->section.type = type;
    pWriter->section.version = version;
    pWriter->section.storedSize = 0;
    pWriter->section.open = 1;
    // Kept because position moves past the head below, while dstream_WriterCloseSection still has
    // to find the size field in it.
    pWriter->section.headOffset = pWriter->position;
    pWriter->section.pSectionWriter = pSectionWriter;
    pWriter->section.nestedWriter = nestedWriter ? 1 : 0;
    pWriter->position += 12;
}

// Stores the ended section's size in its head and its table entry and moves
// behind its data.
EngineError dstream_WriterCloseSection(DstreamWriter *pWriter, uint32_t storedSize, EngineError e) {
    // Closed before the error is looked at: the callers have already released the section's
    // writer, so the pointer must not be found again by dstream_WriterFinish.
    pWriter->section.open = 0;
    pWriter->section.pSectionWriter = nullptr;
    if (e != kErrNone) return dstream_WriterFail(pWriter, e);
    pWriter->section.storedSize = storedSize;
    // The section being closed is the last one recorded, hence the count less 1; the further 4
    // skips its type. For the first section this is byte 8 of the table.
    store32(pWriter->pTable + 4 + 12 * (pWriter->sectionCount - 1) + 4, storedSize);
    uint8_t size[4];
    store32(size, storedSize);
    // With the head at 100 and 50 stored bytes, the size goes to 104 and position moves from 112
    // to 162. The second seek returns the stream there from the patched head.
    e = dstream_Seek(&pWriter->callbacks, pWriter->hStream,
                     uint64_t{pWriter->baseOffset} + pWriter->section.headOffset + 4);
    if (e == kErrNone) e = dstream_WriteExact(&pWriter->callbacks, pWriter->hStream, size, 4);
    pWriter->position += storedSize;
    if (e == kErrNone)
        e = dstream_Seek(&pWriter->callbacks, pWriter->hStream, uint64_t{pWriter->baseOffset} + pWriter->position);
    return dstream_WriterFail(pWriter, e);
}

// Accepts only the very writer handed out for the open section, and only in its own kind, since
// the two end functions treat the pointer as different types.
bool dstream_IsOpenSection(const DstreamWriter *pWriter, const void *pSectionWriter, bool nested) {
    return pWriter->section.open != 0 && pSectionWriter != nullptr &&
           pWriter->section.pSectionWriter == pSectionWriter && (pWriter->section.nestedWriter != 0) == nested;
}

}  // namespace

EngineError dstream_WriterCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                 const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag,
                                 uint32_t formatId, uint32_t version, uint16_t maxSections, DstreamWriter **ppWriter) {
    return dstream_WriterCreateIn(pObjAlloc, pDataAlloc, pCallbacks, hStream, pCheckFlag, formatId, version,
                                  maxSections, 0, ppWriter);
}

EngineError dstream_BeginSection(DstreamWriter *pWriter, uint32_t type, uint32_t version, BlockWriter **ppSection) {
    if (ppSection == nullptr) return err_InvalidArg("ppSection");
    *ppSection = nullptr;
    if (pWriter == nullptr) return err_InvalidArg("writer");
    EngineError e = dstream_WriterBeginHead(pWriter, type, version);
    if (e != kErrNone) return e;
    // Nested data is stored raw, as readers read it.
    uint32_t checks = version == kDstreamNested ? 0 : pWriter->checks;
    // The data offset is absolute and includes the 12 head bytes, because
    // dstream_WriterOpenSection advances position only after this creation has succeeded.
    e = dstream_BlockWriterCreate(pWriter->pAllocator, pWriter->pAllocator, &pWriter->callbacks, pWriter->hStream,
                                  checks, kDstreamBlockSize, pWriter->baseOffset + pWriter->position + 12, ppSection);
    if (e != kErrNone) return e;
    dstream_WriterOpenSection(pWriter, type, version, *ppSection, false);
    return kErrNone;
}

EngineError dstream_EndSection(DstreamWriter *pWriter, BlockWriter *pSection) {
    if (pWriter == nullptr || !dstream_IsOpenSection(pWriter, pSection, false))
        return err_InvalidArg("not the open section");
    EngineError e = dstream_BlockWriterFinish(pSection);
    // The size is read after the finish, when the block writer has put out its data, and before
    // the release, which may free pSection.
    uint32_t stored = pSection->written;
    dstream_ReleaseObject(&pSection->base);
    return dstream_WriterCloseSection(pWriter, stored, e);
}

EngineError dstream_BeginNestedSection(DstreamWriter *pWriter, uint32_t type, uint32_t formatId, uint32_t version,
                                       uint16_t maxSections, DstreamWriter **ppNested) {
    if (ppNested == nullptr) return err_InvalidArg("ppNested");
    *ppNested = nullptr;
    if (pWriter == nullptr) return err_InvalidArg("writer");
    EngineError e = dstream_WriterBeginHead(pWriter, type, kDstreamNested);
    if (e != kErrNone) return e;
    // The nested writer gets the same check flag, so its own table and sections carry checks
    // although the section around them is raw.
    uint32_t flag = pWriter->checkFlag;
    e = dstream_WriterCreateIn(pWriter->pAllocator, pWriter->pAllocator, &pWriter->callbacks, pWriter->hStream, &flag,
                               formatId, version, maxSections, pWriter->baseOffset + pWriter->position + 12, ppNested);
    if (e != kErrNone) {
        // Only a stream error makes the outer writer unusable. A refused argument, such as too
        // many nested sections, leaves it able to begin another section.
        if (e == kErrStreamIo) pWriter->failed = 1;
        return e;
    }
    dstream_WriterOpenSection(pWriter, type, kDstreamNested, *ppNested, true);
    return kErrNone;
}

EngineError dstream_EndNestedSection(DstreamWriter *pWriter, DstreamWriter *pNested) {
    if (pWriter == nullptr || !dstream_IsOpenSection(pWriter, pNested, true))
        return err_InvalidArg("not the open section");
    // Finishing before the release makes position final while pNested can still be read. The
    // Destroy that follows finds the writer finished and writes nothing more. A nested header of
    // 40, a table of 28 and one section of 12 + 100 bytes give a stored size of 180.
    EngineError e = dstream_WriterFinish(pNested);
    uint32_t stored = pNested->position;
    EngineError eRelease = dstream_ReleaseObject(&pNested->base);
    return dstream_WriterCloseSection(pWriter, stored, e != kErrNone ? e : eRelease);
}

EngineError dstream_WriterFinish(DstreamWriter *pWriter) {
    if (pWriter == nullptr) return err_InvalidArg("writer");
    // A repeated finish answers success even if the first one failed, so the first result is the
    // one to keep.
    if (pWriter->finished != 0) return kErrNone;
    EngineError e = kErrNone;
    // A section still open ends here: its writer was the container's to end.
    if (pWriter->section.open != 0) {
        void *pSection = pWriter->section.pSectionWriter;
        // Ending a nested section finishes its writer, which in turn ends its own open section, so
        // deeper containers are completed before the sizes around them are patched.
        e = pWriter->section.nestedWriter != 0
                ? dstream_EndNestedSection(pWriter, static_cast<DstreamWriter *>(pSection))
                : dstream_EndSection(pWriter, static_cast<BlockWriter *>(pSection));
    }
    if (pWriter->failed == 0) {
        // This has to come after the open section has ended, since only then do position and the
        // table hold its final size. The seek leaves the stream behind the container instead of
        // behind the table.
        EngineError eHeader = dstream_WriterWriteHeader(pWriter);
        if (eHeader == kErrNone)
            eHeader =
                dstream_Seek(&pWriter->callbacks, pWriter->hStream, uint64_t{pWriter->baseOffset} + pWriter->position);
        dstream_WriterFail(pWriter, eHeader);
        if (e == kErrNone) e = eHeader;
    } else if (e == kErrNone) {
        e = err_StreamIo("an earlier write failed");
    }
    // Set after failures too, so that a later release does not try to write the container again.
    pWriter->finished = 1;
    // The test of e stands last so that pffinished is called even after an earlier error, which
    // then remains the one returned.
    if (pWriter->outermost != 0 && pWriter->callbacks.pffinished != nullptr &&
        pWriter->callbacks.pffinished(pWriter->hStream) != 0 && e == kErrNone)
        e = err_StreamIo("pffinished");
    return e;
}

// A writer released without an explicit finish is completed here. The table is freed only
// afterwards because finishing still writes it, and an error from finishing goes before one from
// the base.
EngineError dstream_WriterDestroy(Object *pObj) {
    DstreamWriter *pWriter = reinterpret_cast<DstreamWriter *>(pObj);
    EngineError e = dstream_WriterFinish(pWriter);
    mem_Free(pWriter->pAllocator, pWriter->pTable);
    pWriter->pTable = nullptr;
    EngineError eBase = refobj_Destroy(pObj);
    return e != kErrNone ? e : eBase;
}

// The last release may still write the end of the container, so its result can carry a stream
// error that no earlier call has reported.
EngineError dstream_ReleaseWriter(DstreamWriter *pWriter) {
    return dstream_ReleaseObject(pWriter == nullptr ? nullptr : &pWriter->base);
}

}  // namespace nlex
