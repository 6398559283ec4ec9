// Sectioned stream container: the storage format of both user-dictionary
// kinds (the editable dictionary writes and reads it, the compressed one
// reads it).
//
// A container is a 40-byte header, a table of sections and the sections. A
// section has a 4-character type, a version and its data; a section of
// version kDstreamNested holds a complete container of its own. With checks
// on, the header carries an additive sum, and the table and every section's
// data are cut into blocks of 16384 bytes, each followed by its Adler-32.
// The container never touches a file or memory itself: it reads, writes and
// seeks through four stream callbacks (`DstreamCallbacks`).
//
// Every reader and writer is a `RefObject` created through an `Allocator`
// with a count of 1; every failure is an `EngineError`. The data is
// untrusted: every size and offset the header, the table and the section
// heads give is checked against the container's total size (and a nested
// container's against its section) in 64-bit arithmetic, a stored size that
// no payload can have is refused, and a check word that does not match
// fails the read; nothing outside the container is read.
//
// Release the objects with dstream_ReleaseReader, dstream_ReleaseSectionReader
// and dstream_ReleaseWriter: when the last release's stream work fails (the
// final write of a writer, `pffinished`) they still free the object and
// answer the failure.
#pragma once

#include <cstdint>

#include "runtime/objrt.h"

namespace nlex {

// The four stream callbacks, copied by every reader and writer. The first
// slot is `pfread` for readers and `pfwrite` for writers: set the one the
// callbacks are used for.
struct DstreamCallbacks {
    union {
        // Elements read; fewer than `count` only at the end of the data or on
        // an error (which `pferror` then tells).
        uint32_t (*pfread)(void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream);
        // Elements written.
        uint32_t (*pfwrite)(const void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream);
    };
    // 0 on success. The container only seeks from the start (origin 0).
    int32_t (*pfseek)(void *hStream, int64_t offset, int32_t origin);
    // Non-zero when the last short read was a stream error.
    int32_t (*pferror)(void *hStream);
    // 0 on success; called once when the outermost reader or writer goes.
    int32_t (*pffinished)(void *hStream);
};

inline constexpr uint32_t kDstreamNested = 0xFFFFFFFF;  // version of a nested section
inline constexpr uint32_t kDstreamBlockSize = 16384;    // check block size with checks
inline constexpr uint32_t kDstreamHeaderSize = 40;
inline constexpr uint32_t kDstreamMagic = 0x10181018;
inline constexpr uint32_t kDstreamFormatVersion = 0x10000;
inline constexpr uint32_t kDstreamMaxSections = 1364;  // the table stays below one block

// The four characters of a section type, in file order.
constexpr uint32_t dstream_Type(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24;
}

struct DstreamSectionEntry {
    uint32_t type;
    uint32_t storedSize;  // of the section's data, check words included
    uint32_t offset;      // of the section head, from the container's start
};

struct DstreamReader {
    RefObject base;
    const Allocator *pAllocator;
    DstreamCallbacks callbacks;
    void *hStream;
    uint32_t checks;      // 1: sums and check words are verified
    uint32_t checkFlag;   // the caller's flag (1 when none was given)
    uint32_t baseOffset;  // start of this container in the stream
    uint32_t limit;       // bytes the container may occupy from its base
    uint32_t outermost;   // calls pffinished when it goes
    uint32_t formatId;
    uint32_t version;
    uint32_t totalSize;
    uint16_t word12;  // the u16 at offset 12, kept as read
    uint16_t checkBlockSize;
    uint32_t tableStoredSize;
    uint32_t sectionCount;
    DstreamSectionEntry *pSections;
};

struct BlockReader {
    RefObject base;
    uint32_t checks;
    uint8_t *pBuffer;  // of dstream_BlockReadBuffered, allocated on first use
    uint32_t bufferCapacity;
    uint32_t startOffset;  // in the stream
    uint32_t checkBlockSize;
    uint32_t payloadLength;
    uint32_t storedSize;
    DstreamCallbacks callbacks;
    void *hStream;
    uint32_t payloadLeft;
    uint32_t blockLeft;
    uint32_t adler;
    uint32_t consumed;  // stored bytes read so far (the next read's place)
    uint32_t failed;    // a check word did not match: every later read fails
    const Allocator *pAllocator;
};

struct BlockWriter {
    RefObject base;
    uint32_t written;  // stored bytes, check words included
    const Allocator *pAllocator;
    DstreamCallbacks callbacks;
    void *hStream;
    uint32_t checks;  // 1: blocks with check words; 0: raw
    uint32_t startOffset;
    uint32_t checkBlockSize;
    uint32_t blockLeft;
    uint32_t adler;
    uint32_t finished;
    uint32_t failed;  // a write failed: every later write and the finish fail
};

struct DstreamWriter {
    RefObject base;
    uint32_t position;  // bytes written so far, from the base
    const Allocator *pAllocator;
    DstreamCallbacks callbacks;
    void *hStream;
    uint32_t checkFlag;
    uint32_t checks;
    uint32_t baseOffset;
    uint32_t outermost;
    uint32_t formatId;
    uint32_t version;
    uint16_t word12;
    uint8_t *pTable;  // count and the reserved entries, as stored
    uint32_t tableNetSize;
    uint32_t tableStoredSize;
    uint32_t sectionCount;
    uint32_t maxSections;
    struct {
        uint32_t type;
        uint32_t version;
        uint32_t storedSize;
        uint32_t open;
        uint32_t headOffset;    // from the base
        void *pSectionWriter;   // the BlockWriter or nested DstreamWriter handed out
        uint32_t nestedWriter;  // 1: pSectionWriter is a DstreamWriter
    } section;
    uint32_t finished;
    uint32_t failed;  // a write failed: the container is not finished
};

// ---------------------------------------------------------------------------
// Reading.

// Reads the container at stream offset 0. A bad header sum, a wrong magic or
// table size, or a table check failure give kErrInvalidData.
EngineError dstream_OpenReader(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                               const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag,
                               DstreamReader **ppReader);
// The same at any base offset. *pStatus tells what the header showed: 0 sum
// verified, 1 sum or structure mismatch (the open then fails with
// kErrInvalidData), 2 header without a sum (or checks off).
EngineError dstream_ReaderCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                 const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag,
                                 uint32_t baseOffset, uint32_t *pStatus, DstreamReader **ppReader);
// A reader over the container held by the n-th section (from 0) of `type`,
// which must be nested (else kErrInvalidData); it must lie inside its section.
EngineError dstream_OpenNestedReader(DstreamReader *pReader, uint32_t type, uint32_t n, DstreamReader **ppNested);
// A reader over the data of the n-th section of `type`; a nested section gives
// kErrInvalidData.
EngineError dstream_OpenSection(DstreamReader *pReader, uint32_t type, uint32_t n, BlockReader **ppSection,
                                uint32_t *pVersion);
// With exactly one section of `type`, reads its payload into a new block of
// `pDataAlloc` that the caller owns; with none or several, null and 0 with
// success. An incompatible version gives kErrVersionMismatch, an empty
// payload kErrZeroSize, a check failure kErrInvalidData.
EngineError dstream_ReadSection(DstreamReader *pReader, const Allocator *pDataAlloc, uint32_t type, uint32_t n,
                                uint32_t expectedVersion, void **ppBuffer, uint32_t *pLength);
// Same major (bits 16-31) and a found minor (bits 8-15) not above the
// expected one; bits 0-7 are ignored.
bool dstream_IsVersionCompatible(uint32_t found, uint32_t expected);
// The n-th section of `type`: its stored data size, version and the stream
// offset of its data. No such section: kErrInvalidData.
EngineError dstream_FindSection(DstreamReader *pReader, uint32_t type, uint32_t n, uint32_t *pStoredSize,
                                uint32_t *pVersion, uint32_t *pDataOffset);
// Reads the head of table entry `index` and checks it against the entry
// (status 1 and kErrInvalidData when they differ).
EngineError dstream_ReadSectionHead(DstreamReader *pReader, uint32_t index, uint32_t *pStoredSize, uint32_t *pVersion,
                                    uint32_t *pDataOffset, uint32_t *pStatus);

// A reader over a checked payload of `storedSize` bytes at `startOffset`
// (check block size 0: stored as it is). A stored size that no payload has
// gives kErrInvalidData.
EngineError dstream_BlockReaderCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                      const DstreamCallbacks *pCallbacks, void *hStream, uint32_t startOffset,
                                      uint32_t storedSize, uint32_t checks, uint16_t checkBlockSize,
                                      BlockReader **ppReader);
// Reads up to n payload bytes (fewer only at the end of the payload). Status
// 0: verified; 2: nothing to verify (no check blocks, or checks off); 1: a
// check word did not match, and the read fails with kErrInvalidData, as does
// every later read.
EngineError dstream_BlockRead(BlockReader *pReader, void *pBuffer, uint32_t n, uint32_t *pRead, uint32_t *pStatus);
// Reads the rest of the payload into the caller's buffer (which must hold
// dstream_BlockReaderDataSize bytes for a fresh reader).
EngineError dstream_BlockReadAll(BlockReader *pReader, void *pBuffer);
// Reads up to 16384 payload bytes into the reader's own buffer.
EngineError dstream_BlockReadBuffered(BlockReader *pReader, const uint8_t **ppBuffer, uint32_t *pLength,
                                      uint32_t *pStatus);
uint32_t dstream_BlockReaderDataSize(const BlockReader *pReader);
uint32_t dstream_BlockReaderBufferSize(const BlockReader *pReader);

// refobj_Release of the second argument; the first word is not read.
EngineError dstream_ReleaseReader(void *pUnused, DstreamReader *pReader);
EngineError dstream_ReleaseSectionReader(void *pUnused, BlockReader *pReader);

// ---------------------------------------------------------------------------
// Writing.

// Writes the header and an empty table of `maxSections` entries at stream
// offset 0 at once. More than kDstreamMaxSections entries could not be read
// back: kErrUnsupported.
EngineError dstream_WriterCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                 const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag,
                                 uint32_t formatId, uint32_t version, uint16_t maxSections, DstreamWriter **ppWriter);
// Opens the next section and hands out a block writer for its data (raw for
// a nested section, version kDstreamNested, so that it reads back as one).
// One section is open at a time (else kErrInvalidArg); more sections than
// the maximum give kErrInvalidData.
EngineError dstream_BeginSection(DstreamWriter *pWriter, uint32_t type, uint32_t version, BlockWriter **ppSection);
EngineError dstream_BlockWrite(BlockWriter *pWriter, const void *pBytes, uint32_t n);
// Finishes and releases the section's block writer and stores its size.
EngineError dstream_EndSection(DstreamWriter *pWriter, BlockWriter *pSection);
// Opens a nested section and hands out a writer for the container inside it
// (same callbacks, handle and checks); dstream_EndNestedSection finishes and
// releases that writer and stores the nested container's size.
EngineError dstream_BeginNestedSection(DstreamWriter *pWriter, uint32_t type, uint32_t formatId, uint32_t version,
                                       uint16_t maxSections, DstreamWriter **ppNested);
EngineError dstream_EndNestedSection(DstreamWriter *pWriter, DstreamWriter *pNested);
// Rewrites header and table with the final sizes, seeks to the end of the
// container and, for the outermost writer, calls pffinished. Destroying the
// writer finishes it when this was not called; a second call gives 0.
EngineError dstream_WriterFinish(DstreamWriter *pWriter);
EngineError dstream_WriterDestroy(Object *pObj);
EngineError dstream_ReleaseWriter(DstreamWriter *pWriter);

EngineError dstream_BlockWriterCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                      const DstreamCallbacks *pCallbacks, void *hStream, uint32_t checks,
                                      uint16_t checkBlockSize, uint32_t startOffset, BlockWriter **ppWriter);
// Writes the check word of a partial last block; a second call gives 0.
EngineError dstream_BlockWriterFinish(BlockWriter *pWriter);

// ---------------------------------------------------------------------------
// Shared by the reader and the writer.

// Adler-32 (initial value 1) continued over n bytes.
uint32_t dstream_Adler32(uint32_t adler, const uint8_t *pBytes, uint32_t n);
// The stored size of a payload of n bytes with check block size b: n plus 4
// for every block, the short last one included (b = 0: n).
uint64_t dstream_StoredSize(uint64_t n, uint32_t checkBlockSize);
// The payload length of a stored size; false for a stored size that no
// payload has (a remainder by b + 4 of 1 to 4).
bool dstream_PayloadLength(uint32_t storedSize, uint32_t checkBlockSize, uint32_t *pLength);

}  // namespace nlex
