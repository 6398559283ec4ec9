// RIFF chunk reader: walks the nested chunks of a chunk file read from the
// data package, the OS data access or a caller's buffer, mapping what it
// reads in place.
//
// The reader keeps one mapping of its source at a time. Small reads (chunk
// headers) map at least kMinMap bytes so that the next header is usually
// covered too; a chunk asked for with its data is mapped whole. Offsets and
// ends are kept in 64 bits while they are checked, so no size from the file
// can wrap past a bound; the chunk stack stores them as u32 once they are
// known to fit.
#include "runtime/riff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine/package.h"
#include "runtime/log.h"
#include "runtime/map.h"
#include "runtime/osdata.h"
#include "runtime/vector.h"

namespace nlex {

namespace {

constexpr const char *kTag = "RIFFREADER";
// An 8-byte header read asks for 32 bytes, so a header that follows a small chunk is often already
// in the window.
constexpr uint64_t kMinMap = 32;
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;
constexpr uint64_t kHeaderSize = 8;
// The 8-byte header of the outermost chunk plus its 4-byte form type, so the first child starts at
// offset 12.
constexpr uint64_t kFirstChunk = 12;
constexpr uint16_t kStackGrowth = 4;
// Counts the terminator, so a version text can have at most 15 characters.
constexpr uint32_t kVersionText = 16;

// What an empty detached range points to (aligned for any unit size).
alignas(8) constexpr uint8_t kNoBytes[8] = {};

// Assembles the value byte by byte in little-endian order, so neither the host's byte order nor
// the alignment of `p` matters. The bytes 10 02 00 00 give 0x210, which is 528.
uint32_t readU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Rounds up to a multiple of `alignment`, which must not be 0 because it divides. With alignment
// 2, 21 becomes 22 and 22 stays 22; with alignment 8, 21 becomes 24.
uint64_t alignUp(uint64_t offset, uint16_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// The space is allowed because shorter ids are padded with it to four characters. openChunkAt
// applies this test after unscrambling, so it sees the plain id.
bool isIdChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

Logger *loggerOf(const ServiceContext *pCtx) { return pCtx != nullptr ? pCtx->pLogger : nullptr; }

void traceBegin(const ServiceContext *pCtx, const char *pOp, const void *pObject) {
    log_Diagnostic(loggerOf(pCtx), kTag, 4, 0, "%s : Begin (%p)", pOp, pObject);
}

// Hands `rc` back so that a public operation can wrap its whole result in one return. The wrapped
// call is an argument and so has finished before the End line is logged.
ResultCode traceEnd(const ServiceContext *pCtx, const char *pOp, ResultCode rc) {
    log_Diagnostic(loggerOf(pCtx), kTag, 4, 0, "%s : End (%x)", pOp, rc);
    return rc;
}

void reportOutOfMemory(const RiffReader *pReader) { log_Error(loggerOf(pReader->pContext), kTag, 27000, nullptr); }

// Reads 4 bytes at `p` and writes 5 at `pId`, counting the terminator. The scrambling is a plain
// XOR with one mask byte, so applying it again restores the original.
void copyId(const RiffReader *pReader, const uint8_t *p, char *pId) {
    for (int i = 0; i < 4; ++i) pId[i] = static_cast<char>(pReader->scrambled ? p[i] ^ kRiffScrambleMask : p[i]);
    pId[4] = '\0';
}

// Null when no chunk is open. Otherwise the result points at the element on the stack, so callers
// take what they need from it before they pop.
RiffChunk *innermost(const RiffReader *pReader) {
    void *pTop = nullptr;
    return vector_Top(pReader->pStack, &pTop) != 0 ? static_cast<RiffChunk *>(pTop) : nullptr;
}

// Leaves the stack alone when it is already at `depth` or shallower. `position` is not touched;
// callers set it themselves.
void popTo(RiffReader *pReader, size_t depth) {
    while (vector_Size(pReader->pStack) > depth) vector_Pop(pReader->pStack);
}

// --- The data source ------------------------------------------------------

ResultCode openSource(RiffMapping *pMap, const char *pName, bool quiet) {
    const ServiceContext *pCtx = pMap->pContext;
    // Does nothing when the handle for the source is already set, nor for Memory, which has no
    // handle. On success exactly the handle that fits the source is filled in.
    if (pMap->source == RiffSource::Package && pMap->pEntry == nullptr) {
        return brk_DataOpen(pCtx->pPackage, pName, quiet ? kDataOpenQuiet : 0, &pMap->pEntry);
    }
    if (pMap->source != RiffSource::OsData || pMap->pOsData != nullptr) return kOk;
    ResultCode rc = osspi_DataOpen(pCtx->pOsData, pCtx->pHeap, pName, &pMap->pOsData);
    // `quiet` only lowers the log entry from an error to a diagnostic; the caller gets the same
    // failure code either way.
    if (rc_Failed(rc) && quiet) {
        log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "osspi_DataOpen failed for %s, %x", pName, rc);
    } else if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, 27002, "%s%s%s%x", "file", pName, "kverror", rc);
    }
    return rc;
}

// A caller's memory buffer is left in place, since the reader did not map it. When the source
// refuses the unmap, the recorded window stays as it was, so the mapping still describes what is
// held.
ResultCode unmapCurrent(RiffMapping *pMap) {
    if (pMap->pData == nullptr || pMap->source == RiffSource::Memory) return kOk;
    log_Diagnostic(loggerOf(pMap->pContext), kTag, 3, 0, "Unmap %p (%u - %u)", static_cast<const void *>(pMap->pData),
                   pMap->start, pMap->end);
    ResultCode rc = kOk;
    if (pMap->pEntry != nullptr) {
        rc = brk_DataUnmap(pMap->pContext->pPackage, pMap->pEntry, pMap->pData);
    } else if (pMap->pOsData != nullptr) {
        rc = osspi_DataUnmap(pMap->pOsData, pMap->pData);
    }
    if (rc_Failed(rc)) return rc;
    pMap->pData = nullptr;
    pMap->start = pMap->end = 0;
    return kOk;
}

// Asks the source for `want` bytes at `offset`; the package and the OS data
// may give fewer at the end of the data.
ResultCode mapFromSource(RiffMapping *pMap, uint32_t offset, uint32_t want) {
    log_Diagnostic(loggerOf(pMap->pContext), kTag, 3, 0, "Map offset %u, %u bytes", offset, want);
    // `got` goes in as the number of bytes wanted and comes back as the number supplied.
    uint32_t got = want;
    const uint8_t *pData = nullptr;
    ResultCode rc = kOk;
    if (pMap->source == RiffSource::Package) {
        rc = brk_DataMap(pMap->pContext->pPackage, pMap->pEntry, offset, &got, &pData);
    } else {
        const void *pWindow = nullptr;
        rc = osspi_DataMap(pMap->pOsData, offset, &got, &pWindow);
        pData = static_cast<const uint8_t *>(pWindow);
    }
    if (rc_Failed(rc)) return rc;
    pMap->pData = pData;
    pMap->start = offset;
    // An answer larger than the request is cut to `want`, so the window never claims more than was
    // asked for. mapRange has already limited offset + want to kMaxOffset, so this 32-bit sum
    // cannot wrap. A shorter answer only lowers `end`, which mapRange then checks.
    pMap->end = offset + (got <= want ? got : want);
    return kOk;
}

// A detached window does not count even if it spans the range: it belongs to the detached data,
// which may be released while the reader is still in use.
bool covers(const RiffMapping *pMap, uint64_t offset, uint64_t end) {
    return pMap->pData != nullptr && !pMap->detached && offset >= pMap->start && end <= pMap->end;
}

// A pointer to `size` bytes at `offset`. `exact` maps exactly that range
// (for detaching); otherwise at least kMinMap bytes are asked for.
ResultCode mapRange(RiffReader *pReader, uint64_t offset, uint64_t size, bool exact, const uint8_t **ppData) {
    *ppData = nullptr;
    RiffMapping *pMap = &pReader->mapping;
    const uint64_t end = offset + size;
    // The window is the whole buffer and starts at 0, so the file offset indexes it directly and
    // nothing is ever remapped. `exact` makes no difference here.
    if (pMap->source == RiffSource::Memory) {
        if (end > pMap->end) return kRiffErrBadData;
        *ppData = pMap->pData + offset;
        return kOk;
    }
    // An ordinary read is served from any window that spans it: with 0 to 32 mapped, a header at
    // 12 needs 12 to 20 and costs no new mapping. An exact read must match both edges, because the
    // whole window is about to be handed over.
    bool reuse = exact ? (covers(pMap, offset, end) && pMap->start == offset && pMap->end == end)
                       : covers(pMap, offset, end);
    if (reuse) {
        *ppData = pMap->pData + (offset - pMap->start);
        return kOk;
    }
    // Checked before the casts to 32 bits below. Rounding up an end near the top of the range can
    // push an offset past it.
    if (end > kMaxOffset) return kRiffErrBadData;
    // A header of 8 bytes asks for 32, a chunk of 100 bytes asks for 100, and an exact request is
    // never widened.
    uint64_t want = exact || size >= kMinMap ? size : kMinMap;
    // Widening to kMinMap may run past the last offset, so it is clipped: 8 bytes at 0xFFFFFFF0
    // ask for 15 bytes rather than 32. The range really needed still fits, since `end` was checked
    // above.
    if (offset + want > kMaxOffset) want = kMaxOffset - offset;
    if (want == 0) return kRiffErrBadData;  // only an empty range at the very top of the offsets

    ResultCode rc = kOk;
    if (pMap->detached) {
        // The detached data owns the old handles; start over with new ones.
        *pMap = RiffMapping{pMap->pContext, pMap->source, false, nullptr, nullptr, nullptr, 0, 0};
        // Reopens the source by name, which is why the reader keeps its own copy of the name. The
        // open is not quiet even for a reader opened quietly: the data was there before, so its
        // absence now is an error.
        rc = openSource(pMap, pReader->pName, false);
    } else {
        // The old window goes before the new one is mapped, so pointers handed out from it must
        // not be used after a later read has moved the window.
        rc = unmapCurrent(pMap);
    }
    if (rc_Ok(rc)) rc = mapFromSource(pMap, static_cast<uint32_t>(offset), static_cast<uint32_t>(want));
    // The source may give less than `want` near the end of the data, and that is fine while the
    // needed part is there. If 8 bytes are needed and 32 asked for, 10 will do but 6 is bad data.
    // The short window is dropped, and bad data is the answer even if that unmap fails.
    if (rc_Ok(rc) && pMap->end < end) {
        unmapCurrent(pMap);
        rc = kRiffErrBadData;
    }
    if (rc_Failed(rc)) return rc;
    *ppData = pMap->pData + (offset - pMap->start);
    return kOk;
}

// Not meant for Memory, which would fall through to the OS data call; detachRest checks the source
// first.
ResultCode freezeSource(RiffMapping *pMap) {
    if (pMap->source == RiffSource::Package) return brk_DataFreeze(pMap->pContext->pPackage, pMap->pEntry);
    return osspi_DataFreeze(pMap->pOsData);
}

// --- Chunks -----------------------------------------------------------------

ResultCode openChunkAt(RiffReader *pReader, char *pId, uint32_t *pSize, const uint8_t **ppData) {
    const RiffChunk *pParent = innermost(pReader);
    Logger *pLog = loggerOf(pReader->pContext);
    // With nothing open, reading starts at the beginning of the file whatever `position` holds.
    // Closing the outermost chunk and opening again therefore starts over.
    const uint64_t at = pParent != nullptr ? pReader->position : 0;
    // Fewer than 8 bytes before the parent's end cannot hold a header. This is the normal end of a
    // walk, so it is traced rather than logged as an error, and a few leftover bytes are
    // tolerated.
    if (pParent != nullptr && at + kHeaderSize > pParent->end) {
        log_Diagnostic(pLog, kTag, 3, 0, "Chunk open failed: no more chunks");
        return kRiffErrNotFound;
    }
    const uint8_t *pHeader = nullptr;
    ResultCode rc = mapRange(pReader, at, kHeaderSize, false, &pHeader);
    if (rc_Failed(rc)) {
        // Failing to read the very first header means the source is no chunk file at all, which is
        // worth an error. Further in, only the code is returned.
        if (pParent == nullptr) log_Error(pLog, kTag, 27004, "%s%s", "file", pReader->pName);
        return rc;
    }
    if (pParent == nullptr) {
        // The first byte of a plain file is 'R' or 'I'; of a scrambled one it
        // becomes so once unscrambled.
        uint8_t first = pHeader[0];
        uint8_t plain = first ^ kRiffScrambleMask;
        // Decided once, on the outermost header, and used for every later id and string. It has to
        // be set before the copyId below, or the first id would be taken in its scrambled form.
        pReader->scrambled = first != 'R' && first != 'I' && (plain == 'R' || plain == 'I');
    }
    RiffChunk chunk{};
    copyId(pReader, pHeader, chunk.id);
    // The size is stored plainly even in a scrambled file; only ids and strings are unscrambled.
    const uint32_t size = readU32(pHeader + 4);
    for (int i = 0; i < 4; ++i) {
        if (isIdChar(chunk.id[i])) continue;
        if (pParent != nullptr) {
            log_Error(pLog, kTag, 27011, "%s%s%s%s%s%u", "file", pReader->pName, "parentChunk", pParent->id,
                      "fileOffset", static_cast<uint32_t>(at));
        } else {
            log_Error(pLog, kTag, 27004, "%s%s", "file", pReader->pName);
        }
        return kRiffErrBadData;
    }
    const uint64_t start = at + kHeaderSize;
    const uint64_t end = start + size;
    // A child must end within its parent, and the outermost chunk within 32 bits. The sum is done
    // in 64 bits: a size of 0xFFFFFFF0 at offset 12 gives an end of 0x100000004 and is refused,
    // where a 32-bit sum would wrap to 4. Passing this check is what makes the narrowing to 32
    // bits below lossless.
    if (end > (pParent != nullptr ? pParent->end : kMaxOffset)) {
        log_Error(pLog, kTag, 27012, "%s%s%s%s", "file", pReader->pName, "chunk", chunk.id);
        return kRiffErrBadData;
    }
    const uint8_t *pData = nullptr;
    if (ppData != nullptr) {
        // May replace the window that `pHeader` points into, so the id and size were copied out
        // first. It also comes before the push, so a failure here leaves the stack and `position`
        // as they were.
        rc = mapRange(pReader, start, size, false, &pData);
        if (rc_Failed(rc)) return rc;
    }
    chunk.start = static_cast<uint32_t>(start);
    chunk.end = static_cast<uint32_t>(end);
    if (vector_Add(pReader->pStack, &chunk) == 0) {
        reportOutOfMemory(pReader);
        return kRiffErrNoMemory;
    }
    // The next open therefore reads a header from the start of this chunk's data. A chunk whose
    // data begins with a type id needs those 4 bytes skipped first, as readFormType and
    // readVersionText do.
    pReader->position = start;
    std::memcpy(pId, chunk.id, 5);
    *pSize = size;
    if (ppData != nullptr) *ppData = pData;
    return kOk;
}

// Skips whatever was left unread and moves to the next sibling. With alignment 2, a chunk at 12
// with 5 bytes of data ends at 25 and the next starts at 26. Padding after the last child may
// carry `position` past the parent's end, which openChunkAt reports as no more chunks.
ResultCode closeChunk(RiffReader *pReader) {
    const RiffChunk *pTop = innermost(pReader);
    if (pTop == nullptr) {
        log_Error(loggerOf(pReader->pContext), kTag, 27015, "%s%s", "file", pReader->pName);
        return kRiffErrFailure;
    }
    // Worked out before the pop, since `pTop` points at the element that the pop removes.
    const uint64_t next = alignUp(pTop->end, pReader->alignment);
    if (vector_Pop(pReader->pStack) == 0) {
        log_Error(loggerOf(pReader->pContext), kTag, 27016, "%s%s", "file", pReader->pName);
        return kRiffErrBadStack;
    }
    pReader->position = next;
    return kOk;
}

// Moves to where `mode` starts a search; the chunks it leaves are closed.
ResultCode seekFindStart(RiffReader *pReader, const char *pId, uint32_t mode) {
    Logger *pLog = loggerOf(pReader->pContext);
    RiffChunk *pTop = innermost(pReader);
    switch (mode) {
        case kRiffFindFirstTop:
            // Keeps only the outermost chunk open, so the search runs over its direct children
            // from the first one.
            popTo(pReader, 1);
            pReader->position = kFirstChunk;
            return kOk;
        case kRiffFindNextTop:
            // Element 1 is the direct child of the outermost chunk that is open now, however deep
            // the reader stands in it. The search goes on behind it, and its end is read before
            // popTo removes it. With no such child open, the search goes on from the current
            // position.
            if (vector_Size(pReader->pStack) > 1) {
                const RiffChunk *pTopLevel = vector_At<RiffChunk>(pReader->pStack, 1);
                if (pTopLevel == nullptr) break;
                pReader->position = alignUp(pTopLevel->end, pReader->alignment);
                popTo(pReader, 1);
            }
            return kOk;
        case kRiffFindFirstChild:
            if (pTop == nullptr) break;
            // The RIFF chunk's data begins with the form type; its children
            // follow it.
            pReader->position = vector_Size(pReader->pStack) == 1 ? kFirstChunk : pTop->start;
            return kOk;
        case kRiffFindHere:
            return kOk;
        default:
            log_Error(pLog, kTag, 27014, "%s%s", "chunk", pId);
            return kRiffErrNotFound;
    }
    log_Error(pLog, kTag, 27013, "%s%s", "chunk", pId);
    return kRiffErrNotFound;
}

// Walks siblings by opening and closing them until the id matches. The match stays open with
// `position` at its data. On failure the stack and position stay where the walk stopped;
// tlvnriff_reader_FindChunk puts them back.
ResultCode findFrom(RiffReader *pReader, const char *pId, uint32_t mode, uint32_t *pSize, const uint8_t **ppData) {
    ResultCode rc = seekFindStart(pReader, pId, mode);
    // Every chunk opened moves the position on by at least its header, so
    // the walk ends at the parent's end.
    while (rc_Ok(rc)) {
        char id[5];
        uint32_t size = 0;
        // Opened without data, so chunks that are passed over cost only their headers. The data is
        // mapped once the id matches.
        rc = openChunkAt(pReader, id, &size, nullptr);
        if (rc_Failed(rc)) break;
        if (std::strcmp(id, pId) == 0) {
            if (ppData != nullptr) rc = mapRange(pReader, pReader->position, size, false, ppData);
            *pSize = size;
            return rc;
        }
        rc = closeChunk(pReader);
    }
    return rc;
}

// Moves the mapping of the rest of the innermost chunk into new detached
// data.
ResultCode detachRest(RiffReader *pReader, RiffDetached **ppDetached, const uint8_t **ppData) {
    RiffMapping *pMap = &pReader->mapping;
    const RiffChunk *pTop = innermost(pReader);
    if (pMap->pData == nullptr) return kRiffErrNoMapping;
    if (pTop == nullptr) {
        log_Error(loggerOf(pReader->pContext), kTag, 27013, "%s%s", "file", pReader->pName);
        return kRiffErrFailure;
    }
    // Closing a child may leave `position` in the padding beyond this chunk's end. The check also
    // keeps the subtraction for `size` below from going negative.
    if (pReader->position < pTop->start || pReader->position > pTop->end) return kRiffErrBadData;
    Heap *pHeap = pReader->pContext->pHeap;
    // Allocated before the exact mapping is made, so running out of memory leaves the reader's
    // window untouched.
    auto *pDetached = static_cast<RiffDetached *>(heap_Calloc(pHeap, 1, sizeof(RiffDetached)));
    if (pDetached == nullptr) {
        reportOutOfMemory(pReader);
        return kRiffErrNoMemory;
    }
    const uint64_t size = pTop->end - pReader->position;
    // An empty range still gets a non-null pointer, because tlvnriff_reader_ReleaseChunkData
    // refuses detached data whose `pData` is null.
    const uint8_t *pData = kNoBytes;
    ResultCode rc = kOk;
    if (size == 0) {
        // Nothing to keep mapped: the detached data holds no handle.
        pDetached->mapping = RiffMapping{pMap->pContext, RiffSource::Memory, false, nullptr, nullptr, kNoBytes, 0, 0};
    } else {
        // Exact, so the detached data holds the rest of this chunk and nothing of its neighbours.
        // If the last detach gave the handles away, this call opens new ones first.
        rc = mapRange(pReader, pReader->position, size, true, &pData);
        // The source must stay readable once the reader's handle is gone.
        if (rc_Ok(rc) && pMap->source != RiffSource::Memory) rc = freezeSource(pMap);
        if (rc_Ok(rc)) {
            // The copy is taken before the flag is set, so the detached data has `detached` false
            // and closes the handles, while the reader has it true and leaves them alone. In the
            // other order neither side would close them. Memory has no handles, so there the
            // reader simply keeps using the buffer.
            pDetached->mapping = *pMap;
            pMap->detached = pMap->source != RiffSource::Memory;
        }
    }
    if (rc_Failed(rc)) {
        heap_Free(pHeap, pDetached);
        return rc;
    }
    *ppDetached = pDetached;
    *ppData = pData;
    return kOk;
}

// --- Ids and strings --------------------------------------------------------

ResultCode readIdAt(const RiffReader *pReader, const uint8_t *pData, uint32_t size, uint32_t offset,
                    char *pId) {
    pId[0] = '\0';
    // Added in 64 bits, so an offset such as 0xFFFFFFFE cannot wrap round and pass. The id's
    // characters are not checked here, unlike in openChunkAt.
    if (static_cast<uint64_t>(offset) + 4 > size) return kRiffErrInvalidArg;
    copyId(pReader, pData + offset, pId);
    return kOk;
}

ResultCode readStringAt(const RiffReader *pReader, const uint8_t *pData, uint32_t size, uint32_t offset,
                        char *pBuffer, uint32_t *pBufferSize) {
    // A size of 0 with a null buffer is a query: the call fails with kRiffErrBufferSmall and
    // leaves the needed size in `pBufferSize`.
    if (*pBufferSize != 0 && pBuffer == nullptr) return kRiffErrInvalidArg;
    if (offset > size) return kRiffErrBadData;
    // A zero byte XORed with the mask is the mask itself, so the end can be found in the raw bytes
    // before anything is unscrambled.
    const uint8_t terminator = pReader->scrambled ? kRiffScrambleMask : 0;
    const auto *pEnd = static_cast<const uint8_t *>(std::memchr(pData + offset, terminator, size - offset));
    // A string must end inside the data given. An offset equal to `size` passes the check above
    // but leaves nothing to search, so it ends here too.
    if (pEnd == nullptr) return kRiffErrBadData;
    const uint32_t length = static_cast<uint32_t>(pEnd - (pData + offset));
    // Saved because the next line overwrites it with the size needed. For "1.2.3" that is 6, so a
    // buffer of 4 comes back as an empty string with `pBufferSize` set to 6.
    const uint32_t have = *pBufferSize;
    *pBufferSize = length + 1;
    if (have < length + 1) {
        if (have != 0) pBuffer[0] = '\0';
        return kRiffErrBufferSmall;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = pData[offset + i];
        pBuffer[i] = static_cast<char>(pReader->scrambled ? c ^ kRiffScrambleMask : c);
    }
    pBuffer[length] = '\0';
    return kOk;
}

// --- Opening ----------------------------------------------------------------

ResultCode readFormType(RiffReader *pReader, char *pFormType) {
    // Opens the outermost chunk and leaves it open as the bottom of the stack, where the find
    // modes expect it.
    Logger *pLog = loggerOf(pReader->pContext);
    char id[5];
    uint32_t size = 0;
    ResultCode rc = openChunkAt(pReader, id, &size, nullptr);
    if (rc_Failed(rc)) return rc;
    static constexpr struct {
        const char *pId;
        uint16_t alignment;
    } kForms[] = {{"RIFF", 2}, {"RIF4", 4}, {"RIF8", 8}};
    // 0 marks an unknown outer id. It must not outlive this function, since alignUp divides by it;
    // the failure below makes the open give the reader up.
    pReader->alignment = 0;
    for (const auto &form : kForms) {
        if (std::strcmp(id, form.pId) == 0) pReader->alignment = form.alignment;
    }
    const uint8_t *pData = nullptr;
    // Asking for 4 bytes through the public call also checks that the chunk is long enough to hold
    // a form type.
    if (pReader->alignment == 0 || rc_Failed(tlvnriff_reader_GetChunkData(pReader, 4, &pData))) {
        log_Error(pLog, kTag, 27004, "%s%s", "file", pReader->pName);
        return kRiffErrBadData;
    }
    char formType[5];
    copyId(pReader, pData, formType);
    // `pFormType` works both ways: an empty string accepts any type, otherwise the file's must be
    // equal. The type found is written back, so the caller's buffer needs room for 5 bytes.
    if (pFormType[0] != '\0' && std::strcmp(pFormType, formType) != 0) {
        log_Error(pLog, kTag, 27005, "%s%s", "file", pReader->pName);
        return kRiffErrBadData;
    }
    std::memcpy(pFormType, formType, sizeof(formType));
    // Steps over the form type, from 8 to 12, which is kFirstChunk.
    pReader->position += 4;
    return kOk;
}

// The text of the version block, which is left open (LIST and VERS).
// Anything but running out of memory means the block is not there.
ResultCode readVersionText(RiffReader *pReader, char *pText) {
    char id[5];
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    char listType[5] = {};
    ResultCode rc = openChunkAt(pReader, id, &size, &pData);
    // A list of 4 bytes or fewer has room for its type at most and no chunk after it.
    if (rc_Ok(rc) && (std::strcmp(id, "LIST") != 0 || size <= 4)) rc = kRiffErrBadData;
    if (rc_Ok(rc)) rc = readIdAt(pReader, pData, size, 0, listType);
    if (rc_Ok(rc) && std::strcmp(listType, "INFO") != 0) rc = kRiffErrBadData;
    if (rc_Ok(rc)) {
        // Steps over the list type so that the search starts at the first chunk inside: for a list
        // at 12, the data is at 20 and the chunks begin at 24.
        pReader->position += 4;
        rc = findFrom(pReader, "VERS", kRiffFindHere, &size, &pData);
    }
    uint32_t textSize = kVersionText;
    // From here `pData` and `size` describe the VERS chunk, not the list. A text too long for the
    // buffer fails as too small, which the return below turns into bad data.
    if (rc_Ok(rc)) rc = readStringAt(pReader, pData, size, 0, pText, &textSize);
    if (rc == kRiffErrNoMemory) return rc;
    return rc_Ok(rc) ? kOk : kRiffErrBadData;
}

// major.minor.patch, each a decimal number; the text ends after the patch or
// goes on with '.'.
bool parseVersion(const char *pText, long parts[3]) {
    const char *p = pText;
    for (int i = 0; i < 3; ++i) {
        char *pEnd = nullptr;
        parts[i] = std::strtol(p, &pEnd, 10);
        if (pEnd == p) return false;
        p = pEnd;
        if (i < 2 && *p++ != '.') return false;
    }
    return (*p == '\0' || *p == '.') && parts[0] >= 1 && parts[1] >= 0 && parts[2] >= 0;
}

ResultCode checkVersion(RiffReader *pReader, uint32_t version) {
    Logger *pLog = loggerOf(pReader->pContext);
    char text[kVersionText] = {};
    ResultCode rc = readVersionText(pReader, text);
    // Running out of memory is passed on without this message, because it does not say that the
    // version block is missing.
    if (rc == kRiffErrBadData) log_Error(pLog, kTag, 27006, "%s%s", "file", pReader->pName);
    if (rc_Failed(rc)) return rc;
    long file[3] = {};
    if (!parseVersion(text, file)) {
        log_Error(pLog, kTag, 27008, "%s%s", "version", text);
        return kRiffErrBadData;
    }
    // `version` carries the major number in its lowest byte, then minor, then patch: 0x00030201 is
    // 1.2.3.
    const long ours[3] = {static_cast<long>(version & 0xFF), static_cast<long>((version >> 8) & 0xFF),
                          static_cast<long>((version >> 16) & 0xFF)};
    bool newer = false;
    // The first part that differs decides. Against 1.2.9, a file of 1.3.0 is newer and refused,
    // while 1.1.12 is older and accepted; equal versions are accepted too.
    for (int i = 0; i < 3; ++i) {
        if (file[i] != ours[i]) {
            newer = file[i] > ours[i];
            break;
        }
    }
    if (newer) {
        char product[16];
        std::snprintf(product, sizeof(product), "%ld.%ld.%ld", ours[0], ours[1], ours[2]);
        log_Error(pLog, kTag, 27009, "%s%s%s%s", "productVersion", product, "fileVersion", text);
        return kRiffErrBadData;
    }
    // Both chunks that readVersionText left open are closed, innermost first. Closing the list
    // skips anything else in it, so the caller starts at the first chunk after the version block
    // with only the outermost chunk open.
    rc = closeChunk(pReader);  // VERS
    return rc_Ok(rc) ? closeChunk(pReader) : rc;  // LIST
}

bool validOpenArguments(uint32_t mode, const char *pName, const void *pMemory, uint32_t memorySize,
                        const char *pFormType) {
    if (mode > kRiffModeMemory || pName == nullptr || pName[0] == '\0' || pFormType == nullptr) return false;
    // A package file must be opened for a stated form type; the other sources may pass an empty
    // string and learn the type from the file.
    if ((mode == kRiffModePackage || mode == kRiffModePackageQuiet) && pFormType[0] == '\0') return false;
    return mode != kRiffModeMemory || (pMemory != nullptr && memorySize != 0);
}

RiffSource sourceOf(uint32_t mode) {
    if (mode == kRiffModeMemory) return RiffSource::Memory;
    return (mode == kRiffModeOsData || mode == kRiffModeOsDataQuiet) ? RiffSource::OsData : RiffSource::Package;
}

ResultCode allocateReader(const ServiceContext *pCtx, const char *pName, RiffReader **ppReader) {
    Heap *pHeap = pCtx->pHeap;
    auto *pReader = static_cast<RiffReader *>(heap_Calloc(pHeap, 1, sizeof(RiffReader)));
    void *pCopy = nullptr;
    Vector *pStack = nullptr;
    // The steps stop at the first failure. The stack is created last, so when anything fails there
    // is no stack to destroy, only the reader and the name copy.
    if (pReader == nullptr || rc_Failed(map_StrDup(pName, pHeap, &pCopy)) ||
        vector_Create(pHeap, sizeof(RiffChunk), nullptr, nullptr, kStackGrowth, &pStack) == 0) {
        heap_Free(pHeap, pReader);
        map_StrFree(pCopy, pHeap);
        log_Error(pCtx->pLogger, kTag, 27000, nullptr);
        return kRiffErrNoMemory;
    }
    pReader->pName = static_cast<char *>(pCopy);
    pReader->pStack = pStack;
    *ppReader = pReader;
    return kOk;
}

ResultCode closeMapping(RiffMapping *pMap) {
    // Shared by readers and detached data. Resetting the struct drops the pointers without closing
    // anything, so a second close finds nothing to do.
    if (pMap->detached || pMap->source == RiffSource::Memory) {
        // Detached: the detached data owns the handles. Memory: nothing is
        // ever opened.
        *pMap = RiffMapping{pMap->pContext, pMap->source, false, nullptr, nullptr, nullptr, 0, 0};
        return kOk;
    }
    // Every step is tried; the first failure is the answer. A package entry
    // whose close fails stays for another close; the OS data object is gone
    // after its close whatever it answers.
    ResultCode rc = unmapCurrent(pMap);
    // Unmapping comes first because it needs the handle that is closed next.
    if (pMap->pEntry != nullptr) {
        ResultCode rcClose = brk_DataClose(pMap->pContext->pPackage, pMap->pEntry);
        if (rc_Ok(rcClose)) pMap->pEntry = nullptr;
        if (rc_Ok(rc)) rc = rcClose;
    }
    if (pMap->pOsData != nullptr) {
        ResultCode rcClose = osspi_DataClose(pMap->pOsData);
        pMap->pOsData = nullptr;
        if (rc_Ok(rc)) rc = rcClose;
    }
    // Covers an unmap that failed although the handles were then closed: the window would
    // otherwise still look usable.
    if (pMap->pEntry == nullptr && pMap->pOsData == nullptr) {
        pMap->pData = nullptr;  // nothing is left that it could point into
        pMap->start = pMap->end = 0;
    }
    return rc;
}

// Closes the data and frees the name copy and the chunk stack; the reader
// itself goes when the close succeeded or `always` is set.
ResultCode releaseReader(RiffReader *pReader, bool always) {
    const ServiceContext *pCtx = pReader->pContext;
    Heap *pHeap = pCtx->pHeap;
    // Closed first, while the reader is intact. If that fails and `always` is not set, the reader
    // stays allocated with its mapping but without name or stack, so it is fit only for being
    // closed again. The two pointers are nulled so that such a second close does not free them
    // twice.
    ResultCode rc = tlvnriff_reader_CloseData(&pReader->mapping);
    heap_Free(pHeap, pReader->pName);
    pReader->pName = nullptr;
    vector_Destroy(pReader->pStack);
    pReader->pStack = nullptr;
    if (rc_Ok(rc) || always) heap_Free(pHeap, pReader);
    return rc;
}

}  // namespace

// --- Public operations ----------------------------------------------------

ResultCode tlvnriff_reader_ObjOpen(void *pContext, uint32_t contextTag, uint32_t mode, const char *pName,
                                   const void *pMemory, uint32_t memorySize, char *pFormType, uint32_t version,
                                   RiffReader **ppReader) {
    if (ppReader == nullptr) return kRiffErrInvalidArg;
    *ppReader = nullptr;
    if (!validOpenArguments(mode, pName, pMemory, memorySize, pFormType)) return kRiffErrInvalidArg;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;

    const RiffSource source = sourceOf(mode);
    const bool quiet = mode == kRiffModePackageQuiet || mode == kRiffModeOsDataQuiet;
    RiffMapping mapping{pCtx, source, false, nullptr, nullptr, nullptr, 0, 0};
    if (source == RiffSource::Memory) {
        // The buffer is used in place, so it must outlive the reader and any data detached from
        // it.
        mapping.pData = static_cast<const uint8_t *>(pMemory);
        mapping.end = memorySize;
    }
    // Opened into a local mapping before the reader exists, so a missing file costs no allocation.
    // Until the mapping is copied into the reader, a failure has to close it here.
    rc = openSource(&mapping, pName, quiet);
    if (rc_Failed(rc)) return rc;

    RiffReader *pReader = nullptr;
    rc = allocateReader(pCtx, pName, &pReader);
    if (rc_Failed(rc)) {
        closeMapping(&mapping);
        return rc;
    }
    pReader->hContext = HandlePair{pContext, contextTag};
    pReader->pContext = pCtx;
    pReader->source = source;
    pReader->quiet = quiet;
    pReader->alignment = 2;
    // From here on the reader owns the handles, and releaseReader closes them on failure; the
    // local copy must not be closed as well.
    pReader->mapping = mapping;
    traceBegin(pReader->pContext, "tlvnriff_reader_ObjOpen", pReader);

    rc = readFormType(pReader, pFormType);
    // A package file is always checked. The other sources are checked only when the caller gives a
    // non-zero major number. Since a file's major is at least 1, a package opened with major 0 is
    // refused as too new.
    if (rc_Ok(rc) && (source == RiffSource::Package || (version & 0xFF) != 0)) rc = checkVersion(pReader, version);
    traceEnd(pReader->pContext, "tlvnriff_reader_ObjOpen", rc);
    if (rc_Failed(rc)) {
        // The caller never gets this reader, so nothing of it may stay, even
        // when closing its data fails too; the open's failure is the answer.
        releaseReader(pReader, true);
        return rc;
    }
    *ppReader = pReader;
    return kOk;
}

ResultCode tlvnriff_reader_ObjOpenFile(void *pContext, uint32_t contextTag, uint32_t mode, const char *pName,
                                       char *pFormType, uint32_t version, RiffReader **ppReader) {
    // Passes no buffer, so kRiffModeMemory is refused here as an invalid argument.
    return tlvnriff_reader_ObjOpen(pContext, contextTag, mode, pName, nullptr, 0, pFormType, version, ppReader);
}

ResultCode tlvnriff_reader_ObjClose(RiffReader *pReader) {
    if (pReader == nullptr) return kRiffErrInvalidArg;
    // Taken out first because releaseReader may free the reader before the End line is logged.
    const ServiceContext *pCtx = pReader->pContext;
    traceBegin(pCtx, "tlvnriff_reader_ObjClose", pReader);
    return traceEnd(pCtx, "tlvnriff_reader_ObjClose", releaseReader(pReader, false));
}

ResultCode tlvnriff_reader_OpenChunk(RiffReader *pReader, char *pId, uint32_t *pSize, const uint8_t **ppData) {
    if (pReader == nullptr || pId == nullptr || pSize == nullptr) return kRiffErrInvalidArg;
    traceBegin(pReader->pContext, "tlvnriff_reader_OpenChunk", pReader);
    pId[0] = '\0';
    *pSize = 0;
    if (ppData != nullptr) *ppData = nullptr;
    return traceEnd(pReader->pContext, "tlvnriff_reader_OpenChunk", openChunkAt(pReader, pId, pSize, ppData));
}

ResultCode tlvnriff_reader_CloseChunk(RiffReader *pReader) {
    if (pReader == nullptr) return kRiffErrInvalidArg;
    traceBegin(pReader->pContext, "tlvnriff_reader_CloseChunk", pReader);
    return traceEnd(pReader->pContext, "tlvnriff_reader_CloseChunk", closeChunk(pReader));
}

ResultCode tlvnriff_reader_FindChunk(RiffReader *pReader, const char *pId, uint32_t mode, uint32_t *pSize,
                                     const uint8_t **ppData) {
    if (pReader == nullptr || pSize == nullptr) return kRiffErrInvalidArg;
    *pSize = 0;
    if (ppData != nullptr) *ppData = nullptr;
    // At least the outermost chunk must be open, since the search modes are relative to it.
    if (pId == nullptr || vector_Size(pReader->pStack) == 0) return kRiffErrInvalidArg;
    traceBegin(pReader->pContext, "tlvnriff_reader_FindChunk", pReader);
    Vector *pSaved = nullptr;
    // The search pops and pushes on the live stack, so a copy is the only way back to the chunks
    // that were open before.
    if (vector_Clone(pReader->pStack, &pSaved) == 0) {
        reportOutOfMemory(pReader);
        return traceEnd(pReader->pContext, "tlvnriff_reader_FindChunk", kRiffErrNoMemory);
    }
    const uint64_t savedPosition = pReader->position;
    ResultCode rc = findFrom(pReader, pId, mode, pSize, ppData);
    if (rc_Failed(rc)) {
        // A failed find leaves the reader as it was.
        std::swap(pReader->pStack, pSaved);
        pReader->position = savedPosition;
        *pSize = 0;
        if (ppData != nullptr) *ppData = nullptr;
        // Every failure of the search, damaged data included, is reported as not found. Only the
        // stack and position are restored: the window may have moved, so data pointers obtained
        // before the call may no longer be valid even though the find failed.
        rc = kRiffErrNotFound;
    }
    // Frees whichever stack is not in use: the copy after a success, or after the swap the one the
    // search changed.
    vector_Destroy(pSaved);
    return traceEnd(pReader->pContext, "tlvnriff_reader_FindChunk", rc);
}

// Does not move `position`, so repeated calls return the same bytes, and a larger `size` can
// follow a smaller one. The pointer holds only until the window moves.
ResultCode tlvnriff_reader_GetChunkData(RiffReader *pReader, uint32_t size, const uint8_t **ppData) {
    if (pReader == nullptr || ppData == nullptr) return kRiffErrInvalidArg;
    *ppData = nullptr;
    traceBegin(pReader->pContext, "tlvnriff_reader_GetChunkData", pReader);
    ResultCode rc = kOk;
    const RiffChunk *pTop = innermost(pReader);
    if (pReader->mapping.pData == nullptr) {
        rc = kRiffErrNoMapping;
    } else if (pTop == nullptr || pReader->position < pTop->start || pReader->position + size > pTop->end) {
        rc = kRiffErrBadData;  // never past the innermost open chunk
    } else {
        rc = mapRange(pReader, pReader->position, size, false, ppData);
    }
    return traceEnd(pReader->pContext, "tlvnriff_reader_GetChunkData", rc);
}

ResultCode tlvnriff_reader_DetachChunkData(RiffReader *pReader, RiffDetached **ppDetached, const uint8_t **ppData) {
    if (pReader == nullptr || ppDetached == nullptr || ppData == nullptr) return kRiffErrInvalidArg;
    *ppDetached = nullptr;
    *ppData = nullptr;
    traceBegin(pReader->pContext, "tlvnriff_reader_DetachChunkData", pReader);
    return traceEnd(pReader->pContext, "tlvnriff_reader_DetachChunkData", detachRest(pReader, ppDetached, ppData));
}

ResultCode tlvnriff_reader_ReleaseChunkData(RiffDetached *pDetached) {
    if (pDetached == nullptr || pDetached->mapping.pData == nullptr) return kRiffErrInvalidArg;
    // Read before the object is freed. The detached data relies on this context for its heap and
    // its source, so the context must outlive it, though the reader need not.
    const ServiceContext *pCtx = pDetached->mapping.pContext;
    traceBegin(pCtx, "tlvnriff_reader_ReleaseChunkData", pDetached);
    // Once its data is closed, as far as that goes, nothing could release
    // the object later: it goes whatever the close answered.
    ResultCode rc = tlvnriff_reader_CloseData(&pDetached->mapping);
    heap_Free(pCtx->pHeap, pDetached);
    return traceEnd(pCtx, "tlvnriff_reader_ReleaseChunkData", rc);
}

// `pData` and `size` come from the caller, usually from an earlier chunk read; the reader itself
// supplies only the scrambling state and the log.
ResultCode tlvnriff_reader_ReadChunkId(RiffReader *pReader, const uint8_t *pData, uint32_t size, uint32_t offset,
                                       char *pId) {
    if (pReader == nullptr || pData == nullptr || pId == nullptr) return kRiffErrInvalidArg;
    traceBegin(pReader->pContext, "tlvnriff_reader_ReadChunkId", pReader);
    return traceEnd(pReader->pContext, "tlvnriff_reader_ReadChunkId", readIdAt(pReader, pData, size, offset, pId));
}

ResultCode tlvnriff_reader_ReadString(RiffReader *pReader, const uint8_t *pData, uint32_t size, uint32_t offset,
                                      char *pBuffer, uint32_t *pBufferSize) {
    if (pReader == nullptr || pData == nullptr || pBufferSize == nullptr) return kRiffErrInvalidArg;
    traceBegin(pReader->pContext, "tlvnriff_reader_ReadString", pReader);
    return traceEnd(pReader->pContext, "tlvnriff_reader_ReadString",
                    readStringAt(pReader, pData, size, offset, pBuffer, pBufferSize));
}

ResultCode tlvnriff_reader_CloseData(RiffMapping *pMapping) {
    if (pMapping == nullptr) return kRiffErrInvalidArg;
    return closeMapping(pMapping);
}

}  // namespace nlex
