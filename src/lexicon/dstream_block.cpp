// Sectioned stream container: checked block streams (the Adler-32 blocks
// that carry the table and every section's data), their readers and writers,
// and the stream access the reader and the writer share.
#include <cstring>

#include "lexicon/dstream_io.h"

namespace nlex {

using namespace dstream_detail;

namespace {

// Carries a payload over seekable callbacks, either raw or as blocks that each end in an Adler-32
// word. Creating a reader derives the payload length from the stored size; reads then strip and
// verify the words, while a writer inserts them as blocks fill. Both sides keep a stored-byte
// position and seek to it before stream work, so other users of the same handle may move it
// between calls. A check mismatch or a failed write is remembered and refuses later work. A writer
// has to be finished before release, because only finishing adds the word of a partial last block.
constexpr uint32_t kAdlerBase = 65521;
// The largest run of bytes whose sums cannot overflow 32 bits before the
// modulo (as in RFC 1950's reference code).
constexpr uint32_t kAdlerRun = 5552;

}  // namespace

// ---------------------------------------------------------------------------
// Sizes and sums.
uint32_t dstream_Adler32(uint32_t adler, const uint8_t *pBytes, uint32_t n) {
    // The low half sums the bytes and the high half sums the running low sums. From the start
    // value 1, the single byte 0x61 makes both halves 0x62, giving 0x00620062.
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
    while (n > 0) {
        uint32_t run = n < kAdlerRun ? n : kAdlerRun;
        n -= run;
        for (uint32_t i = 0; i < run; i++) {
            a += pBytes[i];
            b += a;
        }
        pBytes += run;
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return (b << 16) | a;
}

// Rounds the block count up, so a short last block also pays for its word: 20000 bytes in blocks
// of 16384 make 2 blocks and 20008 stored bytes. An empty payload has no block and stores 0 bytes.
uint64_t dstream_StoredSize(uint64_t n, uint32_t checkBlockSize) {
    if (checkBlockSize == 0) return n;
    return n + 4 * ((n + checkBlockSize - 1) / checkBlockSize);
}

// A stored size s is k full blocks of b + 4 bytes and a remainder r: r = 0
// ends on a block boundary, r of 5 or more is a short block of r - 4 bytes
// and its check word. r of 1 to 4 would be a block without payload, which no
// writer makes (and the length formula would underflow on it).
bool dstream_PayloadLength(uint32_t storedSize, uint32_t checkBlockSize, uint32_t *pLength) {
    if (checkBlockSize == 0) {
        *pLength = storedSize;
        return true;
    }
    // Inverse of dstream_StoredSize: 20008 by a unit of 16388 is 1 full block and a rest of 3620,
    // so the payload is 16384 + 3616 = 20000. The 64-bit unit keeps the addition of 4 from
    // wrapping.
    uint64_t unit = uint64_t{checkBlockSize} + 4;
    uint64_t full = storedSize / unit;
    uint64_t rest = storedSize % unit;
    if (rest >= 1 && rest <= 4) return false;
    *pLength = static_cast<uint32_t>(full * checkBlockSize + (rest == 0 ? 0 : rest - 4));
    return true;
}

// ---------------------------------------------------------------------------
// Stream access.
namespace dstream_detail {

EngineError dstream_Seek(const DstreamCallbacks *pCallbacks, void *hStream, uint64_t offset) {
    // The callback takes a signed offset, so a larger value would turn negative in the cast.
    if (offset > INT64_MAX) return err_StreamIo("pfseek: offset %llu", static_cast<unsigned long long>(offset));
    if (pCallbacks->pfseek(hStream, static_cast<int64_t>(offset), 0) != 0) return err_StreamIo("pfseek");
    return kErrNone;
}

EngineError dstream_ReadExact(const DstreamCallbacks *pCallbacks, void *hStream, void *pBuffer, uint32_t n) {
    if (n == 0) return kErrNone;
    uint32_t got = pCallbacks->pfread(pBuffer, 1, n, hStream);
    if (got == n) return kErrNone;
    // Separates a stream failure from data that simply ends early. Without a pferror callback, a
    // short read counts as invalid data.
    if (pCallbacks->pferror != nullptr && pCallbacks->pferror(hStream) != 0) return err_StreamIo("pfread");
    return err_InvalidData("not enough data: %u of %u bytes", got, n);
}

EngineError dstream_WriteExact(const DstreamCallbacks *pCallbacks, void *hStream, const void *pBytes, uint32_t n) {
    if (n == 0) return kErrNone;
    // A partial write is a failure too; the rest is not retried.
    if (pCallbacks->pfwrite(pBytes, 1, n, hStream) != n) return err_StreamIo("pfwrite");
    return kErrNone;
}

// Only the seek and the transfer slot are required. pfread and pfwrite share one union slot, so
// this cannot tell whether the caller filled it for the right direction.
bool dstream_CallbacksUsable(const DstreamCallbacks *pCallbacks, bool write) {
    if (pCallbacks == nullptr || pCallbacks->pfseek == nullptr) return false;
    return write ? pCallbacks->pfwrite != nullptr : pCallbacks->pfread != nullptr;
}

// For the last reference it calls Destroy itself, so that the error of the final stream work
// reaches the caller, and frees the memory even if Destroy failed. pOwner is read after Destroy,
// so a class's Destroy must leave that field intact. An object without an owner is destroyed but
// not freed.
EngineError dstream_ReleaseObject(RefObject *pObj) {
    if (pObj == nullptr) return kErrNone;
    if (pObj->refCount != 1) return refobj_Release(&pObj->base);
    EngineError e = pObj->base.pClass->Destroy(&pObj->base);
    if (pObj->pOwner != nullptr) mem_Free(pObj->pOwner, pObj);
    return e;
}

}  // namespace dstream_detail

// ---------------------------------------------------------------------------
// Block reader.
namespace {

// The cast relies on the RefObject being the first member. Only the lazily allocated buffer
// belongs to the reader; the stream handle is left alone.
EngineError dstream_BlockReaderDestroy(Object *pObj) {
    BlockReader *pReader = reinterpret_cast<BlockReader *>(pObj);
    mem_Free(pReader->pAllocator, pReader->pBuffer);
    pReader->pBuffer = nullptr;
    return refobj_Destroy(pObj);
}

const RefObjectClass kBlockReaderClassRecord = {
    {sizeof(BlockReader), refobj_GetClass, dstream_BlockReaderDestroy},
    refobj_AddRef,
    refobj_Release,
    refobj_GetRefCount,
};

// Sizes are checked before the object is initialised, so a refusal leaves nothing to destroy and
// the creator only frees the raw memory.
EngineError dstream_BlockReaderInit(BlockReader *pReader, const Allocator *pDataAlloc,
                                    const DstreamCallbacks *pCallbacks, void *hStream, uint32_t startOffset,
                                    uint32_t storedSize, uint32_t checks, uint16_t checkBlockSize) {
    uint32_t payload = 0;
    if (!dstream_PayloadLength(storedSize, checkBlockSize, &payload))
        return err_InvalidData("stored size %u has no payload", storedSize);
    // Guarantees that startOffset plus any value of consumed fits 32 bits.
    if (uint64_t{startOffset} + storedSize > UINT32_MAX) return err_InvalidData("payload beyond 4 GiB");
    EngineError e = refobj_Init(&pReader->base, 1);
    if (e != kErrNone) return e;
    // Needed for the last release to reach dstream_BlockReaderDestroy and free the buffer.
    pReader->base.base.pClass = &kBlockReaderClassRecord.base;
    pReader->checks = checks != 0 ? 1 : 0;
    pReader->pBuffer = nullptr;
    pReader->bufferCapacity = kDstreamBlockSize;
    pReader->startOffset = startOffset;
    // Kept even with checks off, because the check words still sit in the stream and have to be
    // skipped.
    pReader->checkBlockSize = checkBlockSize;
    pReader->payloadLength = payload;
    pReader->storedSize = storedSize;
    pReader->callbacks = *pCallbacks;
    pReader->hStream = hStream;
    pReader->payloadLeft = payload;
    // A payload of 100 bytes starts with 100 left rather than 16384, so its check word is expected
    // right after byte 100.
    pReader->blockLeft = checkBlockSize == 0 || payload < checkBlockSize ? payload : checkBlockSize;
    pReader->adler = 1;
    pReader->consumed = 0;
    pReader->failed = 0;
    pReader->pAllocator = pDataAlloc;
    return kErrNone;
}

// Reads n stored bytes at the reader's place.
EngineError dstream_BlockReadStored(BlockReader *pReader, void *pBuffer, uint32_t n) {
    EngineError e = dstream_ReadExact(&pReader->callbacks, pReader->hStream, pBuffer, n);
    // Counts check words as well as payload, unlike payloadLeft. It stays put on failure, so the
    // next seek returns to the same place.
    if (e == kErrNone) pReader->consumed += n;
    return e;
}

}  // namespace

EngineError dstream_BlockReaderCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                      const DstreamCallbacks *pCallbacks, void *hStream, uint32_t startOffset,
                                      uint32_t storedSize, uint32_t checks, uint16_t checkBlockSize,
                                      BlockReader **ppReader) {
    if (ppReader == nullptr) return err_InvalidArg("ppReader");
    *ppReader = nullptr;
    if (!dstream_CallbacksUsable(pCallbacks, false)) return err_InvalidArg("callbacks");
    EngineError e = kErrNone;
    auto *pReader = static_cast<BlockReader *>(mem_Alloc(pObjAlloc, sizeof(BlockReader), &e));
    if (pReader == nullptr) return e;
    e = dstream_BlockReaderInit(pReader, pDataAlloc, pCallbacks, hStream, startOffset, storedSize, checks,
                                checkBlockSize);
    if (e != kErrNone) {
        // The object has no owner yet and was never handed out, so its memory is freed directly
        // instead of through a release.
        mem_Free(pObjAlloc, pReader);
        return e;
    }
    // Set last; this is what makes dstream_ReleaseObject return the memory to its allocator.
    pReader->base.pOwner = pObjAlloc;
    *ppReader = pReader;
    return kErrNone;
}

// Bytes are copied out before their block's word is compared, so after a failure the buffer and
// *pRead can hold unverified data that the caller must discard. A read that stops inside a block
// succeeds with that block still unverified; a later read reaching its end checks it.
EngineError dstream_BlockRead(BlockReader *pReader, void *pBuffer, uint32_t n, uint32_t *pRead, uint32_t *pStatus) {
    uint32_t readDummy = 0, statusDummy = 0;
    if (pRead == nullptr) pRead = &readDummy;
    if (pStatus == nullptr) pStatus = &statusDummy;
    *pRead = 0;
    *pStatus = pReader != nullptr && pReader->checks != 0 && pReader->checkBlockSize != 0 ? 0 : 2;
    if (pReader == nullptr || (pBuffer == nullptr && n > 0)) return err_InvalidArg("dstream_BlockRead");
    // After a mismatch the position and sum no longer describe a good block, so the reader does
    // not resume.
    if (pReader->failed != 0) {
        *pStatus = 1;
        return err_InvalidData("check word mismatch");
    }
    // At the end of the payload this gives 0, and the call succeeds with nothing read.
    uint32_t wanted = n < pReader->payloadLeft ? n : pReader->payloadLeft;
    if (wanted == 0) return kErrNone;
    EngineError e =
        dstream_Seek(&pReader->callbacks, pReader->hStream, uint64_t{pReader->startOffset} + pReader->consumed);
    if (e != kErrNone) return e;
    uint8_t *pOut = static_cast<uint8_t *>(pBuffer);
    if (pReader->checkBlockSize == 0) {
        e = dstream_BlockReadStored(pReader, pOut, wanted);
        if (e != kErrNone) return e;
        pReader->payloadLeft -= wanted;
        *pRead = wanted;
        return kErrNone;
    }
    // Reading 17000 of 20000 payload bytes takes a piece of 16384, its word, then 616 more. That
    // leaves 3000 in the second block, whose word is not read yet.
    while (wanted > 0) {
        uint32_t piece = wanted < pReader->blockLeft ? wanted : pReader->blockLeft;
        e = dstream_BlockReadStored(pReader, pOut, piece);
        if (e != kErrNone) return e;
        if (pReader->checks != 0) pReader->adler = dstream_Adler32(pReader->adler, pOut, piece);
        pOut += piece;
        wanted -= piece;
        *pRead += piece;
        pReader->payloadLeft -= piece;
        pReader->blockLeft -= piece;
        if (pReader->blockLeft > 0) continue;
        uint8_t word[4];
        // Read even with checks off: skipping it would hand the word out as payload of the next
        // block.
        e = dstream_BlockReadStored(pReader, word, 4);
        if (e != kErrNone) return e;
        if (pReader->checks != 0 && load32(word) != pReader->adler) {
            pReader->failed = 1;
            *pStatus = 1;
            return err_InvalidData("check word mismatch");
        }
        pReader->adler = 1;
        // The last block may be short; after it both counts are 0 and the loop has ended.
        pReader->blockLeft =
            pReader->payloadLeft < pReader->checkBlockSize ? pReader->payloadLeft : pReader->checkBlockSize;
    }
    return kErrNone;
}

EngineError dstream_BlockReadAll(BlockReader *pReader, void *pBuffer) {
    if (pReader == nullptr) return err_InvalidArg("dstream_BlockReadAll");
    uint32_t read = 0, status = 0;
    // Taken from what is left, not from the total, so a partly used reader delivers just its
    // remainder.
    uint32_t wanted = pReader->payloadLeft;
    EngineError e = dstream_BlockRead(pReader, pBuffer, wanted, &read, &status);
    if (e != kErrNone) return e;
    if (status == 1 || read != wanted) return err_InvalidData("payload");
    return kErrNone;
}

EngineError dstream_BlockReadBuffered(BlockReader *pReader, const uint8_t **ppBuffer, uint32_t *pLength,
                                      uint32_t *pStatus) {
    if (pReader == nullptr || ppBuffer == nullptr || pLength == nullptr)
        return err_InvalidArg("dstream_BlockReadBuffered");
    *ppBuffer = nullptr;
    *pLength = 0;
    // One buffer serves all calls and belongs to the reader: the next buffered read overwrites it
    // and the last release frees it, so callers must not keep or free the pointer.
    if (pReader->pBuffer == nullptr) {
        EngineError e = kErrNone;
        pReader->pBuffer = static_cast<uint8_t *>(mem_Alloc(pReader->pAllocator, pReader->bufferCapacity, &e));
        if (pReader->pBuffer == nullptr) return e;
    }
    // At the end of the payload this succeeds with length 0 and a non-null buffer, so loops should
    // stop on the length.
    EngineError e = dstream_BlockRead(pReader, pReader->pBuffer, pReader->bufferCapacity, pLength, pStatus);
    if (e != kErrNone) {
        *pLength = 0;
        return e;
    }
    *ppBuffer = pReader->pBuffer;
    return kErrNone;
}

// The whole payload's length, which does not shrink as data is read.
uint32_t dstream_BlockReaderDataSize(const BlockReader *pReader) { return pReader->payloadLength; }
uint32_t dstream_BlockReaderBufferSize(const BlockReader *pReader) { return pReader->bufferCapacity; }

EngineError dstream_ReleaseSectionReader(void *pUnused, BlockReader *pReader) {
    (void)pUnused;
    return dstream_ReleaseObject(pReader == nullptr ? nullptr : &pReader->base);
}

// ---------------------------------------------------------------------------
// Block writer.
namespace {

// Does not write a pending check word; dstream_BlockWriterFinish must have run before the release.
EngineError dstream_BlockWriterDestroy(Object *pObj) { return refobj_Destroy(pObj); }

const RefObjectClass kBlockWriterClass = {
    {sizeof(BlockWriter), refobj_GetClass, dstream_BlockWriterDestroy},
    refobj_AddRef,
    refobj_Release,
    refobj_GetRefCount,
};

EngineError dstream_BlockWriterInit(BlockWriter *pWriter, const Allocator *pDataAlloc,
                                    const DstreamCallbacks *pCallbacks, void *hStream, uint32_t checks,
                                    uint16_t checkBlockSize, uint32_t startOffset) {
    EngineError e = refobj_Init(&pWriter->base, 1);
    if (e != kErrNone) return e;
    pWriter->base.base.pClass = &kBlockWriterClass.base;
    // Checks off and block size 0 both mean raw output. Folding them into a checkBlockSize of 0
    // lets the write and finish paths test that one field.
    bool checked = checks != 0 && checkBlockSize != 0;
    pWriter->written = 0;
    pWriter->pAllocator = pDataAlloc;
    pWriter->callbacks = *pCallbacks;
    pWriter->hStream = hStream;
    pWriter->checks = checked ? 1 : 0;
    pWriter->startOffset = startOffset;
    pWriter->checkBlockSize = checked ? checkBlockSize : 0;
    pWriter->blockLeft = pWriter->checkBlockSize;
    pWriter->adler = 1;
    pWriter->finished = 0;
    pWriter->failed = 0;
    return kErrNone;
}

// Writes n stored bytes at the writer's place; a failure sticks.
EngineError dstream_BlockWriteStored(BlockWriter *pWriter, const void *pBytes, uint32_t n) {
    EngineError e = dstream_WriteExact(&pWriter->callbacks, pWriter->hStream, pBytes, n);
    if (e != kErrNone) {
        // Part of the bytes may have reached the stream, so the position is no longer certain and
        // later writes are refused.
        pWriter->failed = 1;
        return e;
    }
    pWriter->written += n;
    return kErrNone;
}

EngineError dstream_BlockWriteCheckWord(BlockWriter *pWriter) {
    uint8_t word[4];
    store32(word, pWriter->adler);
    EngineError e = dstream_BlockWriteStored(pWriter, word, 4);
    pWriter->adler = 1;
    // Back to a full block, since the writer cannot know how much will follow. A full blockLeft is
    // also how the finish recognises that no word is pending.
    pWriter->blockLeft = pWriter->checkBlockSize;
    return e;
}

}  // namespace

EngineError dstream_BlockWriterCreate(const Allocator *pObjAlloc, const Allocator *pDataAlloc,
                                      const DstreamCallbacks *pCallbacks, void *hStream, uint32_t checks,
                                      uint16_t checkBlockSize, uint32_t startOffset, BlockWriter **ppWriter) {
    if (ppWriter == nullptr) return err_InvalidArg("ppWriter");
    *ppWriter = nullptr;
    if (!dstream_CallbacksUsable(pCallbacks, true)) return err_InvalidArg("callbacks");
    EngineError e = kErrNone;
    auto *pWriter = static_cast<BlockWriter *>(mem_Alloc(pObjAlloc, sizeof(BlockWriter), &e));
    if (pWriter == nullptr) return e;
    e = dstream_BlockWriterInit(pWriter, pDataAlloc, pCallbacks, hStream, checks, checkBlockSize, startOffset);
    if (e != kErrNone) {
        mem_Free(pObjAlloc, pWriter);
        return e;
    }
    pWriter->base.pOwner = pObjAlloc;
    *ppWriter = pWriter;
    return kErrNone;
}

EngineError dstream_BlockWrite(BlockWriter *pWriter, const void *pBytes, uint32_t n) {
    if (pWriter == nullptr || (pBytes == nullptr && n > 0)) return err_InvalidArg("dstream_BlockWrite");
    if (pWriter->failed != 0) return err_StreamIo("an earlier write failed");
    if (pWriter->finished != 0) return err_InvalidArg("block writer finished");
    if (n == 0) return kErrNone;
    // The stored bytes after this write, its check words counted generously:
    // the container's offsets are u32.
    uint64_t words = pWriter->checkBlockSize == 0 ? 0 : 4 * (uint64_t{n} / pWriter->checkBlockSize + 2);
    // The reserve also covers the word that finishing may add. With 1 byte left in the open block,
    // 20000 bytes complete it, fill another and leave 3615 over: 3 words, the 20000 / 16384 + 2
    // counted here.
    if (uint64_t{pWriter->startOffset} + pWriter->written + n + words > UINT32_MAX)
        return err_Unsupported("payload beyond 4 GiB");
    EngineError e =
        dstream_Seek(&pWriter->callbacks, pWriter->hStream, uint64_t{pWriter->startOffset} + pWriter->written);
    if (e != kErrNone) {
        pWriter->failed = 1;
        return e;
    }
    const uint8_t *pIn = static_cast<const uint8_t *>(pBytes);
    if (pWriter->checkBlockSize == 0) return dstream_BlockWriteStored(pWriter, pIn, n);
    while (n > 0) {
        uint32_t piece = n < pWriter->blockLeft ? n : pWriter->blockLeft;
        e = dstream_BlockWriteStored(pWriter, pIn, piece);
        if (e != kErrNone) return e;
        pWriter->adler = dstream_Adler32(pWriter->adler, pIn, piece);
        pIn += piece;
        n -= piece;
        pWriter->blockLeft -= piece;
        // The word goes out as soon as the block fills, so a payload that ends on a boundary
        // leaves nothing for the finish.
        if (pWriter->blockLeft == 0) {
            e = dstream_BlockWriteCheckWord(pWriter);
            if (e != kErrNone) return e;
        }
    }
    return kErrNone;
}

EngineError dstream_BlockWriterFinish(BlockWriter *pWriter) {
    if (pWriter == nullptr) return err_InvalidArg("dstream_BlockWriterFinish");
    // Tested before the finished flag, so a writer that failed never reports success here.
    if (pWriter->failed != 0) return err_StreamIo("an earlier write failed");
    if (pWriter->finished != 0) return kErrNone;
    // After 20000 bytes blockLeft is 12768 and a word is due. With no payload, or one of exactly
    // 16384 bytes, it is full and nothing is added, which matches dstream_StoredSize.
    if (pWriter->checkBlockSize != 0 && pWriter->blockLeft != pWriter->checkBlockSize) {
        EngineError e =
            dstream_Seek(&pWriter->callbacks, pWriter->hStream, uint64_t{pWriter->startOffset} + pWriter->written);
        if (e == kErrNone) e = dstream_BlockWriteCheckWord(pWriter);
        if (e != kErrNone) {
            pWriter->failed = 1;
            return e;
        }
    }
    // Reached only when the last word was written; from here dstream_BlockWrite refuses more data.
    pWriter->finished = 1;
    return kErrNone;
}

}  // namespace nlex
