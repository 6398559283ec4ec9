// The stream broker "synthstream": typed in-memory streams through which the
// pipeline stages hand data to later stages.
//
// A stream set (one per engine, handle tag 18397) holds any number of
// streams, each keyed by its content type (compared without regard to case:
// stored lower-cased, shorter than 128 characters) and a version. Each stream
// has one writer and any number of readers and buffers what the writer wrote
// until every reader has passed it. A byte stream carries plain bytes; an
// element stream carries fixed-size elements that own memory, copied in and
// freed through its StreamElementDesc. The marker stream
// "application/x-lumaspeak-markers-pp;version=4.0" is such an element stream
// of PpMarker records (synthstream_GetMarkerDesc), chosen automatically when
// a writer opens that type without a description.
//
// Pipeline position: the request processing sets the set's position before
// each stage's ProcessStart. A reader attaches to the latest version of its
// type written at or before its own position; a writer creates the next
// version at its position (a second writer of one type at one position is
// refused). Reset drops the streams no handle refers to any more whose
// position is at least the one given.
//
// Buffering: data is kept once per stream however many readers there are.
// Consumed data is discarded lazily, moving bytes only when the discardable
// amount reaches the thresholds of the parameters "synthstreamminmemalloc"
// (smallest buffer, default 1024), "synthstreamminmemmove" (default 128) and
// "synthstreamminmemfree" (default 4097), read when the set opens. A writer
// opened with mode 2 keeps everything until the stream is destroyed. Any
// other stream without a reader drops a write that does not fit its buffer:
// the write succeeds, the position advances, and every byte held before is
// dropped with it, so a reader attached later fails its read (0x88F02004)
// instead of reading stale bytes.
//
// Elements: a write of an element stream copies each element through the
// description's copy callback, so the stream owns its copies and the writer
// keeps its own; writes and direct-write commits of such a stream take whole
// elements only. A copy that fails midway frees what this call copied and
// commits nothing. Elements are freed when compaction discards them, when a
// dropped write discards them and when the stream is destroyed; a reader
// that attaches before freed elements fails its reads (0x88F02004) rather
// than get them. Read the elements of such a stream with the direct-read
// operations: synthstream_Read copies the raw bytes (pointers included),
// reports message 22014 and from then on the stream discards nothing and
// drops no write (as a kept one), so the owned data the caller copied stays
// valid until the stream is destroyed.
//
// Handles are passed as two arguments, pointer then tag. Codes carry module
// number 0x8F; errors are reported under "SYNTHSTREAM" with the messages
// 22000-22014. The broker takes no lock: a set belongs to one engine.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/heap.h"

namespace nlex {

inline constexpr uint32_t kTagStreamSet = 18397;
inline constexpr uint32_t kTagStream = 18398;

inline constexpr ResultCode kStreamNotSupported = 0x88F02001u;
inline constexpr ResultCode kStreamNoLongerBuffered = 0x88F02004u;
inline constexpr ResultCode kStreamNullOutput = 0x88F02006u;
inline constexpr ResultCode kStreamInvalid = 0x88F02007u;
inline constexpr ResultCode kStreamNoMemory = 0x88F0200Au;
inline constexpr ResultCode kStreamNotFound = 0x88F02014u;

inline constexpr char kStreamTypeMarkers[] = "application/x-lumaspeak-markers-pp;version=4.0";
// Content types are shorter than this.
inline constexpr uint32_t kStreamMaxTypeLen = 128;

enum StreamOpenMode : uint32_t {
    kStreamRead = 0,
    kStreamWrite = 1,
    kStreamWriteKeep = 2,  // a writer whose data stays buffered until the stream is destroyed
};

// How an element stream copies and frees its elements. Copy is called on the
// buffered element after the element's bytes were copied there and replaces
// its owned parts with copies of its own (1 success, 0 failure); free
// releases what an element owns. A description with callbacks has a
// non-zero element size.
struct StreamElementDesc {
    uint32_t elemSize;
    int (*pfCopy)(const void *pSrc, Heap *pHeap, void *pDst);
    void (*pfFree)(void *pElem, Heap *pHeap);
};

// The broker's operation table: the component part, then its operations.
struct SynthStreamInterface {
    ComponentInterface common;
    ResultCode (*pfSetPipelinePos)(void *pSet, uint32_t setTag, uint32_t pos);
    ResultCode (*pfStreamOpen)(void *pSet, uint32_t setTag, uint16_t module, const char *pContentType,
                               const StreamElementDesc *pDesc, uint32_t mode, HandlePair *phStream);
    ResultCode (*pfStreamClose)(void *pStream, uint32_t tag);
    ResultCode (*pfRead)(void *pStream, uint32_t tag, void *pBuf, uint32_t count, uint32_t *pRead);
    ResultCode (*pfReadDirectStart)(void *pStream, uint32_t tag, const void **ppBuf, uint32_t *pAvailable);
    ResultCode (*pfReadDirectEnd)(void *pStream, uint32_t tag, uint32_t count);
    ResultCode (*pfWrite)(void *pStream, uint32_t tag, const void *pData, uint32_t count);
    ResultCode (*pfWriteDirectStart)(void *pStream, uint32_t tag, void **ppBuf, uint32_t count);
    ResultCode (*pfWriteDirectEnd)(void *pStream, uint32_t tag, uint32_t count);
    ResultCode (*pfWriteCopy)(void *pWriter, uint32_t writerTag, void *pReader, uint32_t readerTag, uint32_t count,
                              uint32_t *pWritten);
    ResultCode (*pfGetPosition)(void *pStream, uint32_t tag, uint32_t *pPos);
    ResultCode (*pfGetRemaining)(void *pStream, uint32_t tag, uint32_t *pRemaining, uint32_t *pEnd);
    const StreamElementDesc *(*pfGetMarkerDesc)();
    ResultCode (*pfReset)(void *pSet, uint32_t setTag, uint32_t pos);
};

// The table for versions 0 and 1; 0x88F02001 above.
ResultCode synthstream_GetInterface(uint32_t version, const ComponentInterface **ppIface);
// The table seen with the broker's own operations (from a table that
// synthstream_GetInterface gave, for instance through the object container).
inline const SynthStreamInterface *synthstream_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const SynthStreamInterface *>(pIface);
}

// A new stream set in the context (class pair unused). Null output
// 0x88F02006; out of memory 0x88F0200A (message 22000); a failure to make
// the stream map is returned as it came.
ResultCode synthstream_ObjOpen(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                               HandlePair *phSet);
// Reports every unfinished stream and every open handle (message 22001),
// frees the open handles, every stream with its remaining elements, and the
// set. Handles still held by callers are invalid afterwards.
ResultCode synthstream_ObjClose(void *pSet, uint32_t setTag);
ResultCode synthstream_SetPipelinePos(void *pSet, uint32_t setTag, uint32_t pos);

// Opens a reader (mode 0) or a writer (1, or 2 to keep the data) of
// `pContentType` at the current position. `pDesc` describes the elements of
// a writer's new stream (null or element size 0: a byte stream, or the
// marker description for the marker content type). A reader without a
// stream to attach to gets 0x88F02014; a second writer of one type at one
// position message 22002 and the map's duplicate code; a bad type, mode or
// output 0x88F02007 (messages 22006, 22007). A failed open leaves the output
// null.
ResultCode synthstream_StreamOpen(void *pSet, uint32_t setTag, uint16_t module, const char *pContentType,
                                  const StreamElementDesc *pDesc, uint32_t mode, HandlePair *phStream);
// A writer's close ends its stream; a reader's leaves its stream's reader
// list. The handle is freed.
ResultCode synthstream_StreamClose(void *pStream, uint32_t tag);

// Copies up to `count` bytes from the read position and advances it; 0
// bytes when nothing is available. A read position that is no longer
// buffered fails with 0x88F02004 (message 22011).
ResultCode synthstream_Read(void *pStream, uint32_t tag, void *pBuf, uint32_t count, uint32_t *pRead);
// The unread bytes in place (nothing consumed). The pointer is valid until
// the next operation on the stream.
ResultCode synthstream_ReadDirectStart(void *pStream, uint32_t tag, const void **ppBuf, uint32_t *pAvailable);
// Consumes `count` bytes; more than available consumes what there is and
// fails with 0x88F02007 (message 22004).
ResultCode synthstream_ReadDirectEnd(void *pStream, uint32_t tag, uint32_t count);

// Appends `count` bytes (whole elements on an element stream). `pData` must
// not point into the stream's own buffer.
ResultCode synthstream_Write(void *pStream, uint32_t tag, const void *pData, uint32_t count);
// Room for `count` bytes after the write position, zero-filled, given in
// place; nothing is committed.
ResultCode synthstream_WriteDirectStart(void *pStream, uint32_t tag, void **ppBuf, uint32_t count);
// Commits `count` bytes written in place (whole elements on an element
// stream); more than the room after the write position (which also ends
// where the 32-bit positions end) fails with 0x88F02007 (message 22005).
// After a failed commit the room's content is undefined: write it again
// before committing.
ResultCode synthstream_WriteDirectEnd(void *pStream, uint32_t tag, uint32_t count);
// Moves up to `count` bytes from the reader's stream to the writer's; the
// two must be different streams. `*pWritten` is the number moved.
ResultCode synthstream_WriteCopy(void *pWriter, uint32_t writerTag, void *pReader, uint32_t readerTag,
                                 uint32_t count, uint32_t *pWritten);

// A writer's write position (bytes written, dropped ones included) or a
// reader's read position.
ResultCode synthstream_GetPosition(void *pStream, uint32_t tag, uint32_t *pPos);
// The bytes written beyond the read position and whether the writer has
// closed (`pEnd` may be null). On a writer handle: 0 and 1 with 0x88F02007.
ResultCode synthstream_GetRemaining(void *pStream, uint32_t tag, uint32_t *pRemaining, uint32_t *pEnd);

// {sizeof(PpMarker), synthstream_MarkerCopy, synthstream_MarkerFree}.
const StreamElementDesc *synthstream_GetMarkerDesc();
// The copy duplicates the UTF-16 string of a string-valued marker (a null
// string becomes an empty one); the free releases and clears it. Other
// types are left alone.
int synthstream_MarkerCopy(const void *pSrc, Heap *pHeap, void *pDst);
void synthstream_MarkerFree(void *pElem, Heap *pHeap);

// Drops every stream that no handle refers to and whose position is at
// least `pos`; the others stay.
ResultCode synthstream_Reset(void *pSet, uint32_t setTag, uint32_t pos);

}  // namespace nlex
