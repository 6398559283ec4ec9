// The stream broker "synthstream": stream sets, streams keyed by content type
// and version, reader and writer handles, buffering with lazy compaction.
//
// The set's map orders the streams by key so that a type's versions are
// adjacent; it borrows keys and streams. The set owns its streams through a
// list of its own, so that reset and close need no allocation.
#include "engine/synthstream.h"

#include <cstdio>
#include <cstring>

#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/log.h"
#include "runtime/map.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"
#include "runtime/vector.h"

namespace nlex {

namespace {

constexpr char kLogTag[] = "SYNTHSTREAM";

// The smallest capacity a growing buffer gets: a first write of 10 bytes allocates 1024, one of
// 3000 bytes allocates 3000.
constexpr uint32_t kDefaultMinAlloc = 1024;
// The discard, in bytes, from which a write that lacks room moves the buffer's contents down even
// if that alone does not make enough room.
constexpr uint32_t kDefaultMinMove = 128;
// The discard or spare room, in bytes, from which memory is given back after reads and direct
// writes. Below it the bytes stay where they are, which saves a move for each small read.
constexpr uint32_t kDefaultMinFree = 4097;

enum MessageId : uint32_t {
    kMsgNoMemory = 22000,
    kMsgOpenAtClose = 22001,
    kMsgDuplicate = 22002,
    kMsgReaderNotListed = 22003,
    kMsgReadOverrun = 22004,
    kMsgWriteOverrun = 22005,
    kMsgBadArgs = 22006,
    kMsgBadMode = 22007,
    kMsgNotForReader = 22008,
    kMsgNotForWriter = 22009,
    kMsgNoLongerBuffered = 22011,
    kMsgDeepCopiedRead = 22014,
};

struct StreamSet;
struct StreamHandle;

// Orders first by type, then by version. The type is borrowed, so a key must not outlive the text
// it points to.
struct StreamKey {
    const char *pType;
    uint16_t version;
};

// All positions count bytes from the stream's very first byte and do not go back; only bufStart
// ties them to memory. With bufStart 300 and writePos 500 the buffer holds 200 bytes, and a reader
// at 350 finds its next byte at pBuf + 50. The object must stay at its address, because the map
// borrows `key`, and `key` points into `type`.
struct Stream {
    StreamSet *pSet;
    Heap *pHeap;
    Stream *pPrev;  // the set's list
    Stream *pNext;
    StreamKey key;  // points at `type`
    // Null once the writer has closed. There is one at most, since each open for writing makes a
    // new stream.
    StreamHandle *pWriter;
    Vector *pReaders;  // StreamHandle *, in registration order
    uint32_t pipelinePos;
    // One reference for the set itself plus one for each open handle, so 1 means that nobody has
    // the stream open.
    uint16_t refCount;
    uint16_t writerModule;
    StreamElementDesc desc;
    bool keep;
    bool pinned;  // a plain read handed out the elements' owned pointers
    bool text;
    // Set when the writer closes. Data may still be waiting to be read.
    bool eos;
    bool inMap;
    uint32_t writePos;      // bytes written, dropped ones included
    uint32_t furthestRead;  // by any reader
    // Advances only on streams with a free callback and in dropWrite. It can run ahead of
    // bufStart, when elements were freed but their bytes were too few to move.
    uint32_t freedPos;      // elements before it have been freed
    uint32_t bufStart;      // position of the buffer's first byte
    uint8_t *pBuf;
    uint32_t capacity;
    char type[kStreamMaxTypeLen];  // lower-cased
};

// What a caller holds as a stream's handle, together with kTagStream. For a writer readPos has no
// meaning; its position is the stream's writePos.
struct StreamHandle {
    uint32_t mode;
    uint16_t module;
    Stream *pStream;
    uint32_t readPos;
};

struct StreamSet {
    HandlePair hContext;
    const ServiceContext *pCtx;
    uint32_t pipelinePos;
    Map *pStreams;
    // The most recently created stream comes first, as createStream adds at the head. This list,
    // not the map, decides which streams are destroyed at close.
    Stream *pFirst;
    uint32_t minAlloc;
    uint32_t minMove;
    uint32_t minFree;
};

// --- Map callbacks: keys and streams are borrowed ------------------------

ResultCode borrow(const void *p, Heap *, void **ppCopy) {
    *ppCopy = const_cast<void *>(p);
    return kOk;
}
void unborrow(void *, Heap *) {}

// The version breaks ties between equal types, so one type's versions lie side by side in rising
// order, which findCandidate needs for its walk.
int compareKeys(const void *pA, const void *pB) {
    const auto *a = static_cast<const StreamKey *>(pA);
    const auto *b = static_cast<const StreamKey *>(pB);
    const int c = std::strcmp(a->pType, b->pType);
    if (c != 0) return c;
    return a->version < b->version ? -1 : (a->version > b->version ? 1 : 0);
}

// --- Reporting ------------------------------------------------------------

Logger *loggerOf(const StreamSet *pSet) { return pSet->pCtx->pLogger; }
Logger *loggerOf(const Stream *pStream) { return loggerOf(pStream->pSet); }

void reportNoMemory(const StreamSet *pSet) { log_Error(loggerOf(pSet), kLogTag, kMsgNoMemory, nullptr); }

// 22006 with the operation, the handle's module and type, and up to three
// arguments, each given as text.
struct ArgText {
    // The value is kept as text so that pointers and numbers can go through the same "%s%s" pair
    // in the report.
    const char *pKey;
    char value[24];
};

ArgText argPtr(const char *pKey, const void *p) {
    ArgText a{pKey, {}};
    std::snprintf(a.value, sizeof(a.value), "%p", p);
    return a;
}

ArgText argNum(const char *pKey, uint32_t n) {
    ArgText a{pKey, {}};
    std::snprintf(a.value, sizeof(a.value), "%u", n);
    return a;
}

// Each number of arguments needs its own format, because the format names every key and value that
// follows. `pC` counts only when `pB` is given too.
void reportBadArgs(Logger *pLogger, const char *pFn, uint32_t module, const char *pType, const ArgText &a,
                   const ArgText *pB = nullptr, const ArgText *pC = nullptr) {
    if (pC != nullptr && pB != nullptr)
        log_Error(pLogger, kLogTag, kMsgBadArgs, "%s%s%s%u%s%s%s%s%s%s%s%s", "function", pFn, "module", module,
                  "contentType", pType, a.pKey, a.value, pB->pKey, pB->value, pC->pKey, pC->value);
    else if (pB != nullptr)
        log_Error(pLogger, kLogTag, kMsgBadArgs, "%s%s%s%u%s%s%s%s%s%s", "function", pFn, "module", module,
                  "contentType", pType, a.pKey, a.value, pB->pKey, pB->value);
    else
        log_Error(pLogger, kLogTag, kMsgBadArgs, "%s%s%s%u%s%s%s%s", "function", pFn, "module", module,
                  "contentType", pType, a.pKey, a.value);
}

void reportHandle(const StreamHandle *pH, uint32_t id, const char *pFn) {
    log_Error(loggerOf(pH->pStream), kLogTag, id, "%s%s%s%u%s%s", "function", pFn, "module", pH->module,
              "contentType", pH->pStream->type);
}

// Called after the positions have been updated, so the trace shows the state that follows the
// write or close. The level is checked first, which spares the formatting when nobody listens.
void traceWrite(const Stream *pS, const void *pData, uint32_t count, bool close) {
    Logger *pLogger = loggerOf(pS);
    if (pLogger == nullptr || log_GetLevel(pLogger) < kLogLevelDetail2) return;
    if (close) {
        log_Diagnostic(pLogger, kLogTag, kLogLevelDetail2, 0,
                       "writerID=%u, szContentType=%s, pipelinePos=%u, refCount=%u, writePos=%u, bufPos=%u, eos=%d",
                       pS->writerModule, pS->type, pS->pipelinePos, pS->refCount, pS->writePos, pS->bufStart,
                       pS->eos ? 1 : 0);
        return;
    }
    // A precision that does not fit an int would turn negative and let the
    // text run past the data.
    const int shown = count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(count);
    // Only narrow text may be printed through "%.*s"; other content is traced by its size alone.
    if (pS->text)
        log_Diagnostic(pLogger, kLogTag, kLogLevelDetail2, 0,
                       "writerID=%u, szContentType=%s, pipelinePos=%u, refCount=%u, writePos=%u, bufPos=%u, eos=%d"
                       ", writing %u bytes [%.*s]",
                       pS->writerModule, pS->type, pS->pipelinePos, pS->refCount, pS->writePos, pS->bufStart,
                       pS->eos ? 1 : 0, count, shown, static_cast<const char *>(pData));
    else
        log_Diagnostic(pLogger, kLogTag, kLogLevelDetail2, 0,
                       "writerID=%u, szContentType=%s, pipelinePos=%u, refCount=%u, writePos=%u, bufPos=%u, eos=%d"
                       ", writing %u bytes",
                       pS->writerModule, pS->type, pS->pipelinePos, pS->refCount, pS->writePos, pS->bufStart,
                       pS->eos ? 1 : 0, count);
    // Twelve bytes hold any 32-bit number in decimal with its terminator; a writer id needs five
    // digits at most.
    char id[12];
    log_Content(pLogger, kLogTag, kLogLevelContent, 0, str_UIntToA(pS->writerModule, id, 10), pS->type, pData,
                count);
}

// --- Handles ----------------------------------------------------------------

ResultCode getSet(void *pObj, uint32_t tag, StreamSet **ppSet) {
    ResultCode rc = handle_Validate(pObj, tag, kTagStreamSet, sizeof(StreamSet));
    if (rc_Ok(rc)) *ppSet = static_cast<StreamSet *>(pObj);
    return rc;
}

ResultCode getHandle(void *pObj, uint32_t tag, StreamHandle **ppH) {
    ResultCode rc = handle_Validate(pObj, tag, kTagStream, sizeof(StreamHandle));
    if (rc_Ok(rc)) *ppH = static_cast<StreamHandle *>(pObj);
    return rc;
}

bool isReader(const StreamHandle *pH) { return pH->mode == kStreamRead; }

// Read operations need a reader (22009 otherwise), write operations a
// writer (22008).
ResultCode needReader(const StreamHandle *pH, const char *pFn) {
    if (isReader(pH)) return kOk;
    reportHandle(pH, kMsgNotForWriter, pFn);
    return kStreamInvalid;
}

ResultCode needWriter(const StreamHandle *pH, const char *pFn) {
    if (!isReader(pH)) return kOk;
    reportHandle(pH, kMsgNotForReader, pFn);
    return kStreamInvalid;
}

// --- Buffer -----------------------------------------------------------------

uint32_t held(const Stream *pS) { return pS->writePos - pS->bufStart; }

// skip
size_t readerCount(const Stream *pS) { return vector_Size(pS->pReaders); }

StreamHandle *readerAt(const Stream *pS, size_t i) { return *vector_At<StreamHandle *>(pS->pReaders, i); }

// Such streams must be written in whole elements. createStream clears both callbacks when the
// element size is 0, so a true result also means that elemSize can be divided by.
bool ownsElements(const Stream *pS) { return pS->desc.pfCopy != nullptr || pS->desc.pfFree != nullptr; }

// A kept stream, and an element stream with a copy callback once read with
// synthstream_Read (whose caller holds copies of the pointers its elements
// own), discard nothing and drop no write until the stream is destroyed.
bool keepsAll(const Stream *pS) { return pS->keep || pS->pinned; }

// Frees the buffered elements that start before `end`.
void freeElementsBefore(Stream *pS, uint32_t end) {
    // Without a free callback freedPos stays behind, which is why checkBuffered compares it with
    // bufStart and takes the larger.
    if (pS->desc.pfFree == nullptr || pS->pBuf == nullptr) return;
    const uint32_t size = pS->desc.elemSize;
    // The sum is formed in 64 bits because freedPos + size could pass the 32-bit range. Only
    // elements that end at or before `end` go: with elemSize 40, freedPos 80 and end 200, those at
    // 80, 120 and 160 are freed and freedPos becomes 200.
    while (static_cast<uint64_t>(pS->freedPos) + size <= end) {
        pS->desc.pfFree(pS->pBuf + (pS->freedPos - pS->bufStart), pS->pHeap);
        pS->freedPos += size;
    }
}

// Discards what no reader (and not the writer) still needs, when enough can
// go: `need` > 0 when a write lacks that much room, 0 (shrink mode) after
// reads and direct writes.
void compact(Stream *pS, uint32_t need) {
    if (keepsAll(pS) || pS->pBuf == nullptr) return;
    // Starting from writePos means that a stream without readers may discard everything it holds.
    uint32_t lowest = pS->writePos;
    for (size_t i = 0; i < readerCount(pS); ++i)
        if (readerAt(pS, i)->readPos < lowest) lowest = readerAt(pS, i)->readPos;
    if (lowest < pS->bufStart) lowest = pS->bufStart;
    uint32_t discard = lowest - pS->bufStart;
    // The cut must fall between elements, or the buffer would begin in the middle of one. With
    // elemSize 40 a discard of 100 becomes 80.
    if (pS->desc.elemSize > 1) discard -= discard % pS->desc.elemSize;
    // Elements are freed even if the test below then leaves their bytes in place; freedPos
    // remembers it, so they are not freed twice.
    freeElementsBefore(pS, pS->bufStart + discard);
    const StreamSet *pSet = pS->pSet;
    // With the default limits and need 200, a discard of 100 changes nothing, while 150 is moved
    // although the buffer must still grow. With need 50, a discard of 60 is enough. In shrink mode
    // nothing below 4097 bytes is moved.
    if (need > 0 ? (discard < need && discard < pSet->minMove) : discard < pSet->minFree) return;
    const uint32_t kept = held(pS) - discard;
    std::memmove(pS->pBuf, pS->pBuf + discard, kept);
    pS->bufStart += discard;
    // A write that needs room wants the capacity kept, so only shrink mode goes on to give memory
    // back.
    if (need > 0) return;
    if (kept == 0 || discard == pS->capacity) {
        heap_Free(pS->pHeap, pS->pBuf);
        pS->pBuf = nullptr;
        pS->capacity = 0;
        return;
    }
    // The kept bytes already lie at the front, so cutting the tail loses none of them. If the
    // reallocation fails, the old buffer and its capacity remain valid and the call simply saves
    // no memory.
    void *pSmaller = heap_Realloc(pS->pHeap, pS->pBuf, pS->capacity - discard);
    if (pSmaller == nullptr) return;
    pS->pBuf = static_cast<uint8_t *>(pSmaller);
    pS->capacity -= discard;
}

// A write that no one will read: everything held goes with it, so that the
// positions of what a late reader could find always match their bytes.
void dropWrite(Stream *pS, uint32_t count) {
    // Must come before the positions move, since it finds the elements through bufStart.
    // Afterwards the buffer is empty but keeps its capacity for later writes.
    freeElementsBefore(pS, pS->writePos);
    pS->writePos += count;
    pS->bufStart = pS->writePos;
    pS->freedPos = pS->writePos;
}

enum class Room { Ready, Dropped };

// Room for `count` more bytes after the write position. With `mayDrop`, a
// stream that is not kept and has no reader drops the write instead of
// growing.
ResultCode makeRoom(Stream *pS, uint32_t count, bool mayDrop, Room *pRoom) {
    *pRoom = Room::Ready;
    // Positions are 32-bit, so a stream can carry at most 0xFFFFFFFF bytes in its whole life,
    // discarded ones included. The checks below may therefore narrow their sums without losing
    // anything.
    if (static_cast<uint64_t>(pS->writePos) + count > 0xFFFFFFFFu) return kStreamInvalid;
    if (static_cast<uint64_t>(held(pS)) + count <= pS->capacity) return kOk;
    // Reached only when the buffer is full, so data written while no reader is attached is first
    // collected up to the capacity, and a reader that opens in time still finds it.
    if (mayDrop && !keepsAll(pS) && readerCount(pS) == 0) {
        *pRoom = Room::Dropped;
        return kOk;
    }
    // Passes the missing amount: with capacity 1024, 1000 bytes held and 100 to write, `need` is
    // 76. The room is then worked out again, because compact may have moved bufStart.
    compact(pS, static_cast<uint32_t>(held(pS) + static_cast<uint64_t>(count) - pS->capacity));
    const uint64_t want = static_cast<uint64_t>(held(pS)) + count;
    if (want <= pS->capacity) return kOk;
    const uint32_t capacity = static_cast<uint32_t>(want > pS->pSet->minAlloc ? want : pS->pSet->minAlloc);
    // Growth goes to exactly what is wanted, or to minAlloc if that is more. pBuf is still null
    // for a stream's first buffer. On failure the old buffer stays in place and the stream is
    // unchanged.
    void *pGrown = heap_Realloc(pS->pHeap, pS->pBuf, capacity);
    if (pGrown == nullptr) {
        reportNoMemory(pS->pSet);
        return kStreamNoMemory;
    }
    pS->pBuf = static_cast<uint8_t *>(pGrown);
    pS->capacity = capacity;
    return kOk;
}

// Gives the `count` bytes at `pDst` (byte copies of `pSrc`, possibly the same
// place) their own owned parts; on a failure frees the copies made so far.
bool copyElements(Stream *pS, uint8_t *pDst, const uint8_t *pSrc, uint32_t count) {
    if (pS->desc.pfCopy == nullptr) return true;
    const uint32_t size = pS->desc.elemSize;
    for (uint32_t at = 0; at < count; at += size) {
        // A zero from pfCopy means failure. Only the elements before `at` are undone, and nothing
        // at all when the stream has no free callback.
        if (pS->desc.pfCopy(pSrc + at, pS->pHeap, pDst + at) != 0) continue;
        for (uint32_t back = 0; back < at && pS->desc.pfFree != nullptr; back += size)
            pS->desc.pfFree(pDst + back, pS->pHeap);
        return false;
    }
    return true;
}

// Streams without callbacks take any count. With callbacks and elemSize 40, 80 bytes are accepted
// and 100 refused.
bool wholeElements(const Stream *pS, uint32_t count) { return !ownsElements(pS) || count % pS->desc.elemSize == 0; }

// --- Streams ----------------------------------------------------------------

void destroyStream(Stream *pS) {
    freeElementsBefore(pS, pS->writePos);
    heap_Free(pS->pHeap, pS->pBuf);
    vector_Destroy(pS->pReaders);
    heap_Free(pS->pHeap, pS);
}

void unlinkStream(Stream *pS) {
    StreamSet *pSet = pS->pSet;
    if (pS->pPrev != nullptr) pS->pPrev->pNext = pS->pNext;
    if (pS->pNext != nullptr) pS->pNext->pPrev = pS->pPrev;
    if (pSet->pFirst == pS) pSet->pFirst = pS->pNext;
    pS->pPrev = pS->pNext = nullptr;
}

// When the last reference goes, the map entry is removed first, as the map compares keys that lie
// inside the stream, then the list entry, and the memory last.
void dropReference(Stream *pS) {
    if (--pS->refCount != 0) return;
    if (pS->inMap) map_Remove(pS->pSet->pStreams, &pS->key);
    unlinkStream(pS);
    destroyStream(pS);
}

// Decides whether traces may show the content as narrow text: "text/plain;charset=utf-8"
// qualifies, a wide-character type does not. The type must already be in lower case.
bool isTextType(const char *pType) {
    return std::strncmp(pType, "text/", 5) == 0 && std::strstr(pType, "charset=wchar_t") == nullptr;
}

// The latest version of `pType` written before the current position (for
// a reader: at or before it). Versions are walked upward from version 0.
ResultCode findCandidate(StreamSet *pSet, const char *pType, bool reader, Stream **ppCandidate) {
    *ppCandidate = nullptr;
    const StreamKey first{pType, 0};
    MapIterator *pIter = nullptr;
    ResultCode rc = map_IterCreate(pSet->pStreams, &first, 1, &pIter);
    if (rc == kMapErrNotFound) return kOk;
    if (rc_Failed(rc)) {
        reportNoMemory(pSet);
        return kStreamNoMemory;
    }
    const void *pKey = nullptr;
    void *pValue = nullptr;
    while (rc_Ok(map_IterNext(pIter, &pKey, &pValue))) {
        auto *pS = static_cast<Stream *>(pValue);
        if (std::strcmp(static_cast<const StreamKey *>(pKey)->pType, pType) != 0) break;
        // A reader also accepts the current position, a writer does not, as it must open the next
        // version after its input. With version 0 written at position 1 and version 1 at position
        // 3, a reader at 2 gets version 0, a reader at 3 gets version 1, and a writer at 4 creates
        // version 2.
        const bool qualifies = pS->pipelinePos < pSet->pipelinePos || (reader && pS->pipelinePos == pSet->pipelinePos);
        // The walk can stop here because later versions are created at later positions.
        if (!qualifies) break;
        *ppCandidate = pS;
    }
    map_IterDestroy(pIter);
    return kOk;
}

ResultCode createStream(StreamSet *pSet, uint16_t module, const char *pType, const StreamElementDesc *pDesc,
                        uint32_t mode, const Stream *pCandidate, Stream **ppStream) {
    Heap *pHeap = pSet->pCtx->pHeap;
    auto *pS = static_cast<Stream *>(heap_Calloc(pHeap, 1, sizeof(Stream)));
    if (pS == nullptr || vector_Create(pHeap, sizeof(StreamHandle *), nullptr, nullptr, 4, &pS->pReaders) == 0) {
        heap_Free(pHeap, pS);
        reportNoMemory(pSet);
        return kStreamNoMemory;
    }
    pS->pSet = pSet;
    pS->pHeap = pHeap;
    // Fits, because streamOpen has refused types that do not leave room for the terminator.
    std::strcpy(pS->type, pType);
    // Follows the latest version written at an earlier position. A second writer at the same
    // position finds the same candidate and so arrives at the same version, which the map then
    // refuses as a duplicate.
    pS->key = StreamKey{pS->type, static_cast<uint16_t>(pCandidate != nullptr ? pCandidate->key.version + 1 : 0)};
    pS->pipelinePos = pSet->pipelinePos;
    // The set's own reference. It keeps a closed stream alive for readers of later stages until
    // synthstream_Reset drops it or the set is closed.
    pS->refCount = 1;
    pS->writerModule = module;
    // The marker description is chosen on the lower-cased type, as the key.
    if (pDesc != nullptr && pDesc->elemSize != 0)
        pS->desc = *pDesc;
    else if (std::strcmp(pType, kStreamTypeMarkers) == 0)
        pS->desc = *synthstream_GetMarkerDesc();
    // Callbacks without an element size are discarded, since freeing and copying step through the
    // buffer by elemSize and would not advance with 0.
    if (pS->desc.elemSize == 0) pS->desc = StreamElementDesc{0, nullptr, nullptr};
    pS->keep = mode == kStreamWriteKeep;
    pS->text = isTextType(pType);

    ResultCode rc = map_Insert(pSet->pStreams, &pS->key, pS);
    if (rc_Failed(rc)) {
        if (rc == kMapErrDuplicate)
            log_Error(loggerOf(pSet), kLogTag, kMsgDuplicate, "%s%u%s%s%s%u", "module", module, "contentType", pType,
                      "version", pS->key.version);
        else
            reportNoMemory(pSet);
        // The stream is in neither the map nor the list yet, so it is destroyed directly and not
        // through dropReference.
        destroyStream(pS);
        return rc == kMapErrDuplicate ? rc : kStreamNoMemory;
    }
    pS->inMap = true;
    pS->pNext = pSet->pFirst;
    if (pSet->pFirst != nullptr) pSet->pFirst->pPrev = pS;
    pSet->pFirst = pS;
    *ppStream = pS;
    return kOk;
}

ResultCode makeHandle(StreamSet *pSet, Stream *pS, uint16_t module, uint32_t mode, HandlePair *phStream) {
    auto *pH = static_cast<StreamHandle *>(heap_Calloc(pS->pHeap, 1, sizeof(StreamHandle)));
    // vector_Add comes last in the chain, so no other check can fail after the handle is listed
    // and leave a freed pointer among the readers. The limit keeps the 16-bit reference count from
    // wrapping to 0.
    const bool listed = pH != nullptr && pS->refCount < 0xFFFF && (mode != kStreamRead || vector_Add(pS->pReaders, &pH));
    if (!listed) {
        heap_Free(pS->pHeap, pH);
        reportNoMemory(pSet);
        return kStreamNoMemory;
    }
    *pH = StreamHandle{mode, module, pS, pS->furthestRead};
    // Only readers stand in pReaders; a writer is found through this pointer, so it does not hold
    // back compaction.
    if (mode != kStreamRead) pS->pWriter = pH;
    ++pS->refCount;
    *phStream = HandlePair{pH, kTagStream};
    return kOk;
}

ResultCode streamOpen(StreamSet *pSet, uint16_t module, const char *pContentType, const StreamElementDesc *pDesc,
                      uint32_t mode, HandlePair *phStream) {
    if (phStream != nullptr) *phStream = handle_SetNull();
    // The length is capped, so a text without a terminator in the first kStreamMaxTypeLen bytes is
    // refused and not read further.
    const size_t len = pContentType != nullptr ? strnlen(pContentType, kStreamMaxTypeLen) : 0;
    char type[kStreamMaxTypeLen] = {};
    // Copies at most one byte less than the array holds, and the array starts zeroed, so `type` is
    // terminated even when it goes into the error report below.
    if (len != 0) std::memcpy(type, pContentType, len < kStreamMaxTypeLen ? len : kStreamMaxTypeLen - 1);
    if (len == 0 || len >= kStreamMaxTypeLen || phStream == nullptr) {
        log_Error(loggerOf(pSet), kLogTag, kMsgBadArgs, "%s%s%s%u%s%s%s%p", "function", "StreamOpen", "module", module,
                  "contentType", type, "phStream", static_cast<void *>(phStream));
        return kStreamInvalid;
    }
    // Keys, marker detection and the text test all work on this lower-cased copy, which makes
    // content types match without regard to case.
    for (size_t i = 0; i < len; ++i) type[i] = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(type[i])));
    if (mode > kStreamWriteKeep) {
        log_Error(loggerOf(pSet), kLogTag, kMsgBadMode, "%s%u%s%u%s%s", "openMode", mode, "module", module,
                  "contentType", type);
        return kStreamInvalid;
    }
    const bool reader = mode == kStreamRead;
    Stream *pS = nullptr;
    ResultCode rc = findCandidate(pSet, type, reader, &pS);
    if (rc_Failed(rc)) return rc;
    // A reader does not wait for a stream or create one: it must be opened after its writer, and
    // only a warning is logged when there is none.
    if (reader && pS == nullptr) {
        log_Diagnostic(loggerOf(pSet), kLogTag, kLogLevelWarning, 0,
                       "SYNTHSTREAM ObjOpen for read failed for %s %u, not found", type, pSet->pipelinePos);
        return kStreamNotFound;
    }
    if (!reader) {
        const Stream *pCandidate = pS;
        rc = createStream(pSet, module, type, pDesc, mode, pCandidate, &pS);
        if (rc_Failed(rc)) return rc;
    }
    return makeHandle(pSet, pS, module, mode, phStream);
}

// --- Reading and writing ------------------------------------------------

// A compaction may free elements that no reader needs before it moves their
// bytes; those are gone for a reader that attaches later as well.
ResultCode checkBuffered(const StreamHandle *pH, const char *pFn) {
    const Stream *pS = pH->pStream;
    // The larger of the two limits the readable part: freedPos where elements were freed but not
    // moved, bufStart where bytes were discarded.
    const uint32_t start = pS->freedPos > pS->bufStart ? pS->freedPos : pS->bufStart;
    if (pH->readPos >= start) return kOk;
    log_Error(loggerOf(pS), kLogTag, kMsgNoLongerBuffered, "%s%s%s%u%s%s%s%u%s%u", "function", pFn, "module",
              pH->module, "contentType", pS->type, "readPosition", pH->readPos, "bufferPosition", start);
    return kStreamNoLongerBuffered;
}

void advanceReader(StreamHandle *pH, uint32_t count) {
    pH->readPos += count;
    // Remembered in the stream because a reader opened later starts here: after one reader has
    // taken 300 of 500 bytes, the next one begins at 300.
    if (pH->readPos > pH->pStream->furthestRead) pH->pStream->furthestRead = pH->readPos;
}

// Lends a pointer into the stream's buffer without moving the position; readDirectEnd does that. A
// write to the stream, or another reader's progress, may move or free the buffer in between and
// make the pointer stale.
ResultCode readDirectStart(StreamHandle *pH, const void **ppBuf, uint32_t *pAvailable) {
    ResultCode rc = checkBuffered(pH, "ReadDirectStart");
    if (rc_Failed(rc)) return rc;
    const Stream *pS = pH->pStream;
    *ppBuf = pS->pBuf != nullptr ? pS->pBuf + (pH->readPos - pS->bufStart) : nullptr;
    *pAvailable = pS->writePos - pH->readPos;
    return kOk;
}

ResultCode readDirectEnd(StreamHandle *pH, uint32_t count) {
    ResultCode rc = checkBuffered(pH, "ReadDirectEnd");
    if (rc_Failed(rc)) return rc;
    Stream *pS = pH->pStream;
    const uint32_t available = pS->writePos - pH->readPos;
    // Claiming too much is an error, but the reader still moves to the end of the data: with 40
    // bytes available and a count of 50 it advances by 40 and kStreamInvalid is returned.
    if (count > available) {
        log_Error(loggerOf(pS), kLogTag, kMsgReadOverrun, "%s%u%s%s%s%u%s%u", "module", pH->module, "contentType",
                  pS->type, "bytesAvailable", available, "bytesRead", count);
        count = available;
        rc = kStreamInvalid;
    }
    advanceReader(pH, count);
    // The bytes just read may now be unneeded by every reader, so the pointer from the matching
    // start must not be used after this.
    compact(pS, 0);
    return rc;
}

ResultCode write(StreamHandle *pH, const void *pData, uint32_t count) {
    Stream *pS = pH->pStream;
    const auto *pBytes = static_cast<const uint8_t *>(pData);
    const uintptr_t at = reinterpret_cast<uintptr_t>(pBytes), own = reinterpret_cast<uintptr_t>(pS->pBuf);
    // Data that starts inside the stream's own buffer is refused, because makeRoom may move or
    // free that buffer before the copy.
    const bool intoOwnBuffer = pS->pBuf != nullptr && at >= own && at - own < pS->capacity;
    if (!wholeElements(pS, count) || intoOwnBuffer) return kStreamInvalid;
    Room room = Room::Ready;
    ResultCode rc = makeRoom(pS, count, true, &room);
    if (rc_Failed(rc)) return rc;
    // A dropped write succeeds for the caller and still advances the write position. The element
    // callbacks are not run on its data.
    if (room == Room::Dropped) {
        dropWrite(pS, count);
        traceWrite(pS, pData, count, false);
        return kOk;
    }
    uint8_t *pAt = pS->pBuf + held(pS);
    std::memcpy(pAt, pData, count);
    // writePos has not moved yet, so after a failed copy the bytes lie beyond the stream's end and
    // the next write overwrites them.
    if (!copyElements(pS, pAt, pBytes, count)) return kStreamNoMemory;
    pS->writePos += count;
    traceWrite(pS, pData, count, false);
    return kOk;
}

ResultCode writeDirectEnd(StreamHandle *pH, uint32_t count) {
    Stream *pS = pH->pStream;
    // The room ends where the buffer or the 32-bit positions end.
    const uint32_t positionsLeft = 0xFFFFFFFFu - pS->writePos;
    // A direct write may commit any count up to this, whether more or less than the start call
    // asked for. With capacity 1024 and 1000 bytes held, 24 bytes are left.
    const uint32_t room = pS->capacity - held(pS) < positionsLeft ? pS->capacity - held(pS) : positionsLeft;
    if (count > room) {
        log_Error(loggerOf(pS), kLogTag, kMsgWriteOverrun, "%s%u%s%s%s%u%s%u", "module", pH->module, "contentType",
                  pS->type, "bytesAvailable", room, "bytesWritten", count);
        return kStreamInvalid;
    }
    if (!wholeElements(pS, count)) return kStreamInvalid;
    uint8_t *pAt = pS->pBuf + held(pS);
    // Source and target are the same place: the caller has put the elements there with pointers to
    // its own data, and each copy replaces them with parts that the stream owns.
    if (count != 0 && !copyElements(pS, pAt, pAt, count)) return kStreamNoMemory;
    pS->writePos += count;
    traceWrite(pS, pAt, count, false);
    // Gives back room that was reserved and not used. With default limits, 8192 bytes reserved on
    // an empty stream and 100 committed leave 8092 spare, so the buffer is cut to 100. A failed
    // reallocation just keeps the larger buffer.
    if (pS->capacity - held(pS) >= pS->pSet->minFree) {
        if (held(pS) == 0) {
            heap_Free(pS->pHeap, pS->pBuf);
            pS->pBuf = nullptr;
            pS->capacity = 0;
        } else if (void *pExact = heap_Realloc(pS->pHeap, pS->pBuf, held(pS)); pExact != nullptr) {
            pS->pBuf = static_cast<uint8_t *>(pExact);
            pS->capacity = held(pS);
        }
    }
    compact(pS, 0);
    return kOk;
}

ResultCode closeHandle(StreamHandle *pH) {
    Stream *pS = pH->pStream;
    ResultCode rc = kOk;
    if (!isReader(pH)) {
        // Closing the writer marks the end of the data but keeps the stream, so that readers can
        // still open it and read on.
        if (pS->pWriter == pH) pS->pWriter = nullptr;
        pS->eos = true;
        traceWrite(pS, nullptr, 0, true);
    } else {
        size_t i = 0;
        while (i < readerCount(pS) && readerAt(pS, i) != pH) ++i;
        if (i < readerCount(pS)) {
            vector_RemoveAt(pS->pReaders, i);
        } else {
            // The handle is still released after this report; only the returned code tells the
            // caller that the list did not know it.
            log_Error(loggerOf(pS), kLogTag, kMsgReaderNotListed, nullptr);
            rc = kStreamInvalid;
        }
    }
    // Taken out beforehand, since the stream may not be readable once its reference is dropped.
    Heap *pHeap = pS->pHeap;
    dropReference(pS);  // may destroy the stream
    heap_Free(pHeap, pH);
    return rc;
}

void reportOpenAtClose(const Stream *pS, const char *pKey, uint32_t module) {
    log_Error(loggerOf(pS), kLogTag, kMsgOpenAtClose, "%s%u%s%s%s%u", pKey, module, "contentType", pS->type,
              "version", pS->key.version);
}

// Reports what is still open and frees the stream's handles.
void closeHandlesAtSetClose(Stream *pS) {
    // A writer left open gives two reports: this one, because the end was not reached, and one for
    // the handle itself.
    if (!pS->eos) reportOpenAtClose(pS, "writer", pS->writerModule);
    if (pS->pWriter != nullptr) {
        reportOpenAtClose(pS, "module", pS->pWriter->module);
        heap_Free(pS->pHeap, pS->pWriter);
        pS->pWriter = nullptr;
    }
    for (size_t i = 0; i < readerCount(pS); ++i) {
        reportOpenAtClose(pS, "module", readerAt(pS, i)->module);
        heap_Free(pS->pHeap, readerAt(pS, i));
    }
    vector_Clear(pS->pReaders);
    // Every handle is gone, so only the set's reference remains. Handle pairs that callers still
    // hold point to freed memory from here on.
    pS->refCount = 1;
}

// The two commit operations: a handle of the right side and a byte count.
ResultCode countOperation(void *pObj, uint32_t tag, uint32_t count, const char *pName, bool reader,
                          ResultCode (*pfOp)(StreamHandle *, uint32_t)) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    // Fetched before the operation and used again for the end trace.
    Logger *pLogger = loggerOf(pH->pStream);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM %s : Begin (%p, %u)", pName, pObj, count);
    rc = reader ? needReader(pH, pName) : needWriter(pH, pName);
    if (rc_Ok(rc)) rc = pfOp(pH, count);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM %s : End (%x)", pName, rc);
    return rc;
}

// A missing parameter store, an unreadable parameter and the value 0 all give the fallback, so the
// limits are never 0.
uint32_t readMemParam(const ServiceContext *pCtx, const char *pName, uint32_t fallback) {
    uint32_t value = 0;
    if (pCtx->pParams != nullptr) paramc_GetUInt(pCtx->pParams, pName, &value);
    return value != 0 ? value : fallback;
}

constexpr StreamElementDesc kMarkerDesc = {sizeof(PpMarker), &synthstream_MarkerCopy, &synthstream_MarkerFree};

}  // namespace

// ---------------------------------------------------------------------------
// Operations

ResultCode synthstream_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phSet) {
    if (phSet == nullptr) return kStreamNullOutput;
    *phSet = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM ObjOpen : Begin");
    auto *pSet = static_cast<StreamSet *>(heap_Calloc(pCtx->pHeap, 1, sizeof(StreamSet)));
    if (pSet == nullptr) {
        log_Error(pCtx->pLogger, kLogTag, kMsgNoMemory, nullptr);
        return kStreamNoMemory;
    }
    pSet->hContext = HandlePair{pContext, contextTag};
    // The context is borrowed for the life of the set: its heap and its logger serve every stream.
    pSet->pCtx = pCtx;
    // The three limits are read once, here; changing the parameters later does not affect a set
    // that is already open.
    pSet->minAlloc = readMemParam(pCtx, "synthstreamminmemalloc", kDefaultMinAlloc);
    pSet->minMove = readMemParam(pCtx, "synthstreamminmemmove", kDefaultMinMove);
    pSet->minFree = readMemParam(pCtx, "synthstreamminmemfree", kDefaultMinFree);
    rc = map_Create(pCtx->pHeap, 0, borrow, unborrow, compareKeys, borrow, unborrow, &pSet->pStreams);
    if (rc_Failed(rc)) {
        // The zeroed pair in phSet stays as it is, so a failed open hands out nothing.
        heap_Free(pCtx->pHeap, pSet);
    } else {
        *phSet = HandlePair{pSet, kTagStreamSet};
    }
    log_Diagnostic(pCtx->pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM ObjOpen : End (%x, %p)", rc,
                   phSet->pObj);
    return rc;
}

ResultCode synthstream_ObjClose(void *pObj, uint32_t tag) {
    StreamSet *pSet = nullptr;
    ResultCode rc = getSet(pObj, tag, &pSet);
    if (rc_Failed(rc)) return rc;
    Logger *pLogger = loggerOf(pSet);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM ObjClose : Begin (%p)", pObj);
    // Only the handles go in this pass. The streams must live on while the map is destroyed,
    // because its keys lie inside them.
    for (Stream *pS = pSet->pFirst; pS != nullptr; pS = pS->pNext) closeHandlesAtSetClose(pS);
    rc = map_Destroy(pSet->pStreams);
    if (rc_Ok(rc)) {
        // Unlinking moves pFirst to the next stream, which is what drives the loop. dropReference
        // is not used, since the map it would remove from no longer exists. If the map could not
        // be destroyed, the streams and the set stay allocated and its code is returned.
        while (pSet->pFirst != nullptr) {
            Stream *pS = pSet->pFirst;
            unlinkStream(pS);
            destroyStream(pS);
        }
        heap_Free(pSet->pCtx->pHeap, pSet);
    }
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM ObjClose : End (%x)", rc);
    return rc;
}

ResultCode synthstream_SetPipelinePos(void *pObj, uint32_t tag, uint32_t pos) {
    StreamSet *pSet = nullptr;
    ResultCode rc = getSet(pObj, tag, &pSet);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(loggerOf(pSet), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM SetPipelinePos : Begin (%p, %u)", pObj,
                   pos);
    // Affects later opens only: a stream keeps the position it was created at, and handles already
    // open are not touched.
    pSet->pipelinePos = pos;
    log_Diagnostic(loggerOf(pSet), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM SetPipelinePos : End (%x)", rc);
    return rc;
}

ResultCode synthstream_StreamOpen(void *pObj, uint32_t tag, uint16_t module, const char *pContentType,
                                  const StreamElementDesc *pDesc, uint32_t mode, HandlePair *phStream) {
    StreamSet *pSet = nullptr;
    ResultCode rc = getSet(pObj, tag, &pSet);
    if (rc_Failed(rc)) return rc;
    Logger *pLogger = loggerOf(pSet);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM StreamOpen : Begin (%u, %s, %p, %d, %u)", module,
                   pContentType != nullptr ? pContentType : "", static_cast<const void *>(pDesc),
                   static_cast<int>(mode), pSet->pipelinePos);
    rc = streamOpen(pSet, module, pContentType, pDesc, mode, phStream);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM StreamOpen : End (%x, %p, %p, %u)", rc,
                   static_cast<void *>(phStream), phStream != nullptr ? phStream->pObj : nullptr, pSet->pipelinePos);
    return rc;
}

ResultCode synthstream_StreamClose(void *pObj, uint32_t tag) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    // Taken now because closeHandle frees the handle through which the logger is reached.
    Logger *pLogger = loggerOf(pH->pStream);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM StreamClose : Begin (%p)", pObj);
    rc = closeHandle(pH);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM StreamClose : End (%x)", rc);
    return rc;
}

ResultCode synthstream_Read(void *pObj, uint32_t tag, void *pBuf, uint32_t count, uint32_t *pRead) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    if (pRead != nullptr) *pRead = 0;
    Stream *pS = pH->pStream;
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM Read : Begin (%p, %p, %u)", pObj, pBuf,
                   count);
    if (pBuf == nullptr || pRead == nullptr) {
        const ArgText b = argNum("cBuf", count), c = argPtr("pcRead", pRead);
        reportBadArgs(loggerOf(pS), "Read", pH->module, pS->type, argPtr("pBuf", pBuf), &b, &c);
        rc = kStreamInvalid;
    }
    if (rc_Ok(rc)) rc = needReader(pH, "Read");
    // Must come before any arithmetic with bufStart: for a reader that has fallen behind, readPos
    // - bufStart would wrap around.
    if (rc_Ok(rc)) rc = checkBuffered(pH, "Read");
    if (rc_Ok(rc)) {
        const uint32_t available = pS->writePos - pH->readPos;
        const uint32_t n = count < available ? count : available;
        // With nothing to read the buffer may be null, so the copy is skipped. Reading fewer bytes
        // than asked for, or none, is a success, and *pRead gives the number.
        if (n != 0) std::memcpy(pBuf, pS->pBuf + (pH->readPos - pS->bufStart), n);
        advanceReader(pH, n);
        *pRead = n;
        if (pS->desc.pfCopy != nullptr) {
            reportHandle(pH, kMsgDeepCopiedRead, "Read");
            // The caller now holds the same owned pointers as the buffer, so freeing elements
            // would leave it with dead ones. From here on keepsAll is true for the stream and
            // compaction does nothing.
            pS->pinned = true;
        } else {
            compact(pS, 0);
        }
    }
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM Read : End (%x, %u)", rc,
                   pRead != nullptr ? *pRead : 0);
    return rc;
}

ResultCode synthstream_ReadDirectStart(void *pObj, uint32_t tag, const void **ppBuf, uint32_t *pAvailable) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    if (ppBuf != nullptr) *ppBuf = nullptr;
    if (pAvailable != nullptr) *pAvailable = 0;
    Stream *pS = pH->pStream;
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM ReadDirectStart : Begin (%p)", pObj);
    if (ppBuf == nullptr || pAvailable == nullptr) {
        const ArgText b = argPtr("pcAvailable", pAvailable);
        reportBadArgs(loggerOf(pS), "ReadDirectStart", pH->module, pS->type, argPtr("ppBuf", ppBuf), &b);
        rc = kStreamInvalid;
    }
    if (rc_Ok(rc)) rc = needReader(pH, "ReadDirectStart");
    if (rc_Ok(rc)) rc = readDirectStart(pH, ppBuf, pAvailable);
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM ReadDirectStart : End (%x, %u)", rc,
                   pAvailable != nullptr ? *pAvailable : 0);
    return rc;
}

ResultCode synthstream_ReadDirectEnd(void *pObj, uint32_t tag, uint32_t count) {
    return countOperation(pObj, tag, count, "ReadDirectEnd", true, readDirectEnd);
}

ResultCode synthstream_Write(void *pObj, uint32_t tag, const void *pData, uint32_t count) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    Stream *pS = pH->pStream;
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM Write : Begin (%p, %p, %u)", pObj, pData,
                   count);
    if (pData == nullptr) {
        const ArgText b = argNum("cWrite", count);
        reportBadArgs(loggerOf(pS), "Write", pH->module, pS->type, argPtr("pBuf", pData), &b);
        rc = kStreamInvalid;
    }
    if (rc_Ok(rc)) rc = needWriter(pH, "Write");
    // A write of 0 bytes succeeds without reaching write, so no buffer is allocated for it.
    if (rc_Ok(rc) && count != 0) rc = write(pH, pData, count);
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM Write : End (%x)", rc);
    return rc;
}

ResultCode synthstream_WriteDirectStart(void *pObj, uint32_t tag, void **ppBuf, uint32_t count) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    if (ppBuf != nullptr) *ppBuf = nullptr;
    Stream *pS = pH->pStream;
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM WriteDirectStart : Begin (%p, %u)", pObj,
                   count);
    if (ppBuf == nullptr) {
        const ArgText b = argNum("cWrite", count);
        reportBadArgs(loggerOf(pS), "WriteDirectStart", pH->module, pS->type, argPtr("ppBuf", ppBuf), &b);
        rc = kStreamInvalid;
    }
    if (rc_Ok(rc)) rc = needWriter(pH, "WriteDirectStart");
    Room room = Room::Ready;
    // Dropping is not allowed here, because the caller needs real memory to fill even when no
    // reader is attached. Growing or compacting may move the buffer, so pointers lent out earlier
    // are stale afterwards.
    if (rc_Ok(rc)) rc = makeRoom(pS, count, false, &room);
    // A count of 0 on a stream without a buffer succeeds and leaves the output null.
    if (rc_Ok(rc) && pS->pBuf != nullptr) {
        uint8_t *pAt = pS->pBuf + held(pS);
        // The caller sees zeroed memory, not the remains of discarded data. Nothing counts as
        // written until WriteDirectEnd commits it.
        std::memset(pAt, 0, count);
        *ppBuf = pAt;
    }
    log_Diagnostic(loggerOf(pS), kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM WriteDirectStart : End (%x, %p)", rc,
                   ppBuf != nullptr ? *ppBuf : nullptr);
    return rc;
}

ResultCode synthstream_WriteDirectEnd(void *pObj, uint32_t tag, uint32_t count) {
    return countOperation(pObj, tag, count, "WriteDirectEnd", false, writeDirectEnd);
}

ResultCode synthstream_WriteCopy(void *pWriter, uint32_t writerTag, void *pReader, uint32_t readerTag, uint32_t count,
                                 uint32_t *pWritten) {
    StreamHandle *pW = nullptr;
    StreamHandle *pR = nullptr;
    ResultCode rc = getHandle(pWriter, writerTag, &pW);
    if (rc_Ok(rc)) rc = getHandle(pReader, readerTag, &pR);
    if (rc_Failed(rc)) return rc;
    if (pWritten != nullptr) *pWritten = 0;
    Logger *pLogger = loggerOf(pW->pStream);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM WriteCopy : Begin (%p, %p, %u)", pWriter, pReader,
                   count);
    if (pWritten == nullptr) {
        const ArgText b = argNum("cWrite", count);
        reportBadArgs(pLogger, "WriteCopy", pW->module, pW->pStream->type, argPtr("pcWritten", pWritten), &b);
        rc = kStreamInvalid;
    }
    if (rc_Ok(rc)) rc = needWriter(pW, "WriteCopy");
    if (rc_Ok(rc)) rc = needReader(pR, "WriteCopy");
    // Writing may move the writer's buffer, which must not be the source.
    if (rc_Ok(rc) && pW->pStream == pR->pStream) rc = kStreamInvalid;
    const void *pData = nullptr;
    uint32_t available = 0;
    if (rc_Ok(rc)) rc = readDirectStart(pR, &pData, &available);
    // Copies what there is, up to `count`: with 30 bytes available and a count of 100, 30 are
    // copied. After an earlier failure `available` is still 0, so nothing happens.
    const uint32_t n = count < available ? count : available;
    if (rc_Ok(rc) && n != 0) {
        const ResultCode rcWrite = write(pW, pData, n);
        // Called even when the write failed, then with 0, so that the reader keeps its position
        // and can try the same bytes again.
        rc = readDirectEnd(pR, rc_Ok(rcWrite) ? n : 0);
        // The write's own failure takes precedence over the result of ending the read.
        if (rc_Failed(rcWrite)) rc = rcWrite;
        if (rc_Ok(rc)) *pWritten = n;
    }
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM WriteCopy : End (%x, %u)", rc,
                   pWritten != nullptr ? *pWritten : 0);
    return rc;
}

ResultCode synthstream_GetPosition(void *pObj, uint32_t tag, uint32_t *pPos) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    Logger *pLogger = loggerOf(pH->pStream);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM GetPosition : Begin (%p)", pObj);
    if (pPos == nullptr) {
        reportBadArgs(pLogger, "GetPosition", pH->module, pH->pStream->type, argPtr("pu32CurPos", pPos));
        rc = kStreamInvalid;
    } else {
        *pPos = isReader(pH) ? pH->readPos : pH->pStream->writePos;
    }
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM GetPosition : End (%x, %u)", rc,
                   pPos != nullptr ? *pPos : 0);
    return rc;
}

ResultCode synthstream_GetRemaining(void *pObj, uint32_t tag, uint32_t *pRemaining, uint32_t *pEnd) {
    StreamHandle *pH = nullptr;
    ResultCode rc = getHandle(pObj, tag, &pH);
    if (rc_Failed(rc)) return rc;
    const Stream *pS = pH->pStream;
    Logger *pLogger = loggerOf(pS);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM GetRemaining : Begin (%p)", pObj);
    if (pRemaining == nullptr) {
        if (pEnd != nullptr) *pEnd = 0;
        reportBadArgs(pLogger, "GetRemaining", pH->module, pS->type, argPtr("pu32Remaining", pRemaining));
        rc = kStreamInvalid;
    } else {
        // Data has run out for good only when *pRemaining is 0 and *pEnd is 1. A remaining count
        // of 0 with *pEnd 0 means that the writer may still add more. A writer's handle gets 0 and
        // 1 along with the error.
        rc = needReader(pH, "GetRemaining");
        *pRemaining = rc_Ok(rc) ? pS->writePos - pH->readPos : 0;
        if (pEnd != nullptr) *pEnd = rc_Ok(rc) ? (pS->eos ? 1 : 0) : 1;
    }
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM GetRemaining : End (%x, %u)", rc,
                   pRemaining != nullptr ? *pRemaining : 0);
    return rc;
}

const StreamElementDesc *synthstream_GetMarkerDesc() { return &kMarkerDesc; }

int synthstream_MarkerCopy(const void *pSrc, Heap *pHeap, void *pDst) { return ppmarker_Copy(pSrc, pHeap, pDst); }

void synthstream_MarkerFree(void *pElem, Heap *pHeap) { ppmarker_Free(pElem, pHeap); }

ResultCode synthstream_Reset(void *pObj, uint32_t tag, uint32_t pos) {
    StreamSet *pSet = nullptr;
    ResultCode rc = getSet(pObj, tag, &pSet);
    if (rc_Failed(rc)) return rc;
    Logger *pLogger = loggerOf(pSet);
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM Reset : Begin (%p, %u)", pObj, pos);
    Stream *pNext = nullptr;
    for (Stream *pS = pSet->pFirst; pS != nullptr; pS = pNext) {
        // Saved first, because dropReference may free pS and its link with it.
        pNext = pS->pNext;
        // A count of 1 means that no handle is open; a stream still in use is kept whatever its
        // position. Reset to 2 keeps the streams created at positions 0 and 1, and reset to 0
        // clears every stream without handles.
        const bool clear = pS->refCount == 1 && pS->pipelinePos >= pos;
        log_Diagnostic(pLogger, kLogTag, kLogLevelWarning, 0, "%s stream %s %u", clear ? "Clear" : "Keep", pS->type,
                       pS->key.version);
        if (clear) dropReference(pS);
    }
    log_Diagnostic(pLogger, kLogTag, kLogLevelTrace, 0, "SYNTHSTREAM Reset : End (%x)", rc);
    return rc;
}

namespace {

// Filled in by position, so the entries must stay in the order in which SynthStreamInterface
// declares its members.
constexpr SynthStreamInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, synthstream_ObjOpen, synthstream_ObjClose, nullptr},
    synthstream_SetPipelinePos,
    synthstream_StreamOpen,
    synthstream_StreamClose,
    synthstream_Read,
    synthstream_ReadDirectStart,
    synthstream_ReadDirectEnd,
    synthstream_Write,
    synthstream_WriteDirectStart,
    synthstream_WriteDirectEnd,
    synthstream_WriteCopy,
    synthstream_GetPosition,
    synthstream_GetRemaining,
    synthstream_GetMarkerDesc,
    synthstream_Reset,
};

}  // namespace

ResultCode synthstream_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kInterface.common, Module::Stream, ppIface);
}

}  // namespace nlex
