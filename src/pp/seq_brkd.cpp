// The sequencer's BRKD handler: mode and word-parser name.
#include "pp/seq_brkd.h"

#include "runtime/riff.h"

namespace nlex {

namespace {

constexpr uint32_t kBrkdHeader = 10;

// Built byte by byte, so the value does not depend on the host's byte order or on the alignment of
// p; four bytes must be readable.
uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

PpChunkHandler seq_BrkdHandler(SeqBrkd *pBrkd) {
    return PpChunkHandler{{'B', 'R', 'K', 'D', '\0'}, seq_LoadBrkd, seq_UnloadBrkd, pBrkd};
}

ResultCode seq_LoadBrkd(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                        uint32_t /*byteOrder*/) {
    auto *pBrkd = static_cast<SeqBrkd *>(pContext);
    if (pBrkd == nullptr || pData == nullptr) return kPpErrInvalidArg;
    // The name alone marks BRKD as loaded, so the mode of a later chunk is ignored too.
    if (pBrkd->pWparserName != nullptr) return kOk;
    if (size < kBrkdHeader) return kPpErrInvalidArg;
    // Stored before the name is checked: a failure further down leaves the new mode in place with
    // a null name.
    pBrkd->mode = static_cast<uint16_t>(pData[0] | pData[1] << 8);
    const uint32_t n = loadU32(pData + 2);
    const uint32_t k = loadU32(pData + 6);
    // The name must lie inside the chunk before anything is read of it.
    if (static_cast<uint64_t>(kBrkdHeader) + k + n > size || n == 0xFFFFFFFFu) return kPpErrInvalidArg;
    // With n = 5 and k = 2 the name starts at 12, the chunk needs 17 bytes and the buffer gets 6.
    auto *pName = static_cast<char *>(heap_Malloc(pBrkd->pHeap, static_cast<size_t>(n) + 1));
    if (pName == nullptr) return kPpErrNoMemory;
    uint32_t bufferSize = n + 1;
    const ResultCode rc = tlvnriff_reader_ReadString(pReader, pData, size, kBrkdHeader + k, pName, &bufferSize);
    if (rc_Failed(rc) || pName[0] == '\0') {
        heap_Free(pBrkd->pHeap, pName);
        return kPpErrInvalidArg;
    }
    // The record owns the buffer from here until seq_UnloadBrkd.
    pBrkd->pWparserName = pName;
    return kOk;
}

ResultCode seq_UnloadBrkd(void *pContext) {
    auto *pBrkd = static_cast<SeqBrkd *>(pContext);
    if (pBrkd == nullptr) return kPpErrInvalidArg;
    heap_Free(pBrkd->pHeap, pBrkd->pWparserName);
    // Null lets seq_LoadBrkd accept a chunk again; the mode keeps its value.
    pBrkd->pWparserName = nullptr;
    return kOk;
}

}  // namespace nlex
