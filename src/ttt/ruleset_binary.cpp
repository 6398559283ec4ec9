// The reader of binary rule sets: "USRT" chunk files from memory, their
// language, type and precompiled rules, every record checked before use.
#include <cstring>

#include "runtime/heap.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"
#include "ttt/rettt.h"
#include "ttt/rettt_internal.h"
#include "ttt/ruleset.h"

namespace nlex {

namespace {

constexpr uint32_t kLanguageBuffer = 1024;  // a language list and its NUL

// The offset is that of the record within its chunk, not within the file. The code is returned so
// that callers can report and leave in one statement.
ResultCode badRecord(const Ruleset *s, uint32_t offset, const char *pWhat) {
    log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgReadError, "%s%s%s%u%s%s", "chunk", "RULE", "offset",
              offset, "message", pWhat);
    return kRetttBadData;
}

ResultCode readLanguage(Ruleset *s, RiffReader *pReader, const uint8_t *pData, uint32_t size) {
    char text[kLanguageBuffer];
    uint32_t bufferSize = sizeof(text);
    const ResultCode rc = tlvnriff_reader_ReadString(pReader, pData, size, 0, text, &bufferSize);
    // The read is tested first, so `text` is not examined when nothing valid was put there. An
    // unreadable string and one that is no language list are reported alike.
    if (rc_Failed(rc) || !ruleset_IsLanguageList(s, text)) {
        log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgNoLanguage, nullptr);
        return kRetttInvalidArg;
    }
    if (s->pLanguage != nullptr) {
        log_Error(s->pContext->pLogger, kRetttLogTag, kRetttMsgDuplicateLanguage, nullptr);
        return kRetttInvalidArg;
    }
    const size_t length = strlen(text);
    s->pLanguage = static_cast<char *>(heap_Malloc(s->pContext->pHeap, length + 1));
    if (s->pLanguage == nullptr) return retttReportNoMemory(s->pContext);
    memcpy(s->pLanguage, text, length + 1);
    return kOk;
}

ResultCode readType(Ruleset *s, RiffReader *pReader, const uint8_t *pData, uint32_t size) {
    if (s->pType != nullptr) return kRetttInvalidArg;
    uint32_t needed = 0;
    // Asks for the size with a null buffer. "Buffer too small" is the expected answer and sets
    // `needed`; anything else, even success, gives no usable size and is refused.
    ResultCode rc = tlvnriff_reader_ReadString(pReader, pData, size, 0, nullptr, &needed);
    if (rc_Condition(rc) != kCondBufferSmall) return rc_Failed(rc) ? rc : kRetttBadData;
    s->pType = static_cast<char *>(heap_Malloc(s->pContext->pHeap, needed));
    if (s->pType == nullptr) return retttReportNoMemory(s->pContext);
    // If this read fails, the block stays in s->pType and is released when ruleset_Load empties
    // the set.
    return tlvnriff_reader_ReadString(pReader, pData, size, 0, s->pType, &needed);
}

// The records of one "RULE" chunk. A record must hold its header, its image
// and its target inside the chunk, and the image must be sound and no
// longer than its stated length.
ResultCode readRules(Ruleset *s, RiffReader *pReader, const uint8_t *pData, uint32_t size) {
    Heap *pHeap = s->pContext->pHeap;
    // Kept in 64 bits so that adding a record's lengths to an offset near the top of the 32-bit
    // range cannot wrap round and pass the checks against `size`.
    uint64_t offset = 0;
    while (offset < size) {
        if (offset + 4 > size) return badRecord(s, static_cast<uint32_t>(offset), "record header");
        // The length is stored low byte first: the bytes 0x34 0x12 give 0x1234. The header's other
        // two bytes are not read.
        const uint32_t length = static_cast<uint32_t>(pData[offset]) | static_cast<uint32_t>(pData[offset + 1]) << 8;
        const uint64_t imageAt = offset + 4;
        if (imageAt + length > size) return badRecord(s, static_cast<uint32_t>(offset), "pattern length");
        uint32_t imageSize = 0;
        // A zero length is refused before the image is looked at, and pcrewrap_PatternSize is told
        // how many bytes it may read.
        if (length == 0 || rc_Failed(pcrewrap_PatternSize(pData + imageAt, length, &imageSize)) || imageSize > length)
            return badRecord(s, static_cast<uint32_t>(offset), "pattern image");
        const uint32_t targetAt = static_cast<uint32_t>(imageAt + length);
        uint32_t needed = 0;
        ResultCode rc = tlvnriff_reader_ReadString(pReader, pData, size, targetAt, nullptr, &needed);
        if (rc_Condition(rc) != kCondBufferSmall) return rc_Failed(rc) ? rc : kRetttBadData;
        auto *pTarget = static_cast<char *>(heap_Malloc(pHeap, static_cast<size_t>(needed) + 1));
        if (pTarget == nullptr) return retttReportNoMemory(s->pContext);
        rc = tlvnriff_reader_ReadString(pReader, pData, size, targetAt, pTarget, &needed);
        // Passes the size found in the image, not the stated length. The rule is copied, so the
        // target buffer is freed on success and failure alike and nothing points into the chunk
        // afterwards.
        if (rc_Ok(rc)) rc = ruleset_AddRule(s, pData + imageAt, imageSize, pTarget);
        heap_Free(pHeap, pTarget);
        if (rc_Failed(rc)) return rc;
        const uint64_t used = static_cast<uint64_t>(length) + needed;
        // Pads image and target together to a multiple of 4. With an image of 10 bytes and
        // `needed` at 3, 13 bytes are used and 3 added, so a record at 0 is followed by one at 4 +
        // 16 = 20. Padding missing after the last record does no harm, as the loop then simply
        // ends.
        offset = imageAt + used + (4 - used % 4) % 4;
    }
    return kOk;
}

}  // namespace

ResultCode ruleset_ReadBinaryRules(Ruleset *s, const void *pData, uint32_t size) {
    char formType[8] = "USRT";
    RiffReader *pReader = nullptr;
    // The reader gets a fixed name when the set was loaded without one.
    const char *pName = s->pName != nullptr && s->pName[0] != '\0' ? s->pName : "rettt";
    ResultCode rc = tlvnriff_reader_ObjOpen(s->hContext.pObj, s->hContext.tag, kRiffModeMemory, pName, pData, size,
                                            formType, riff_Version(5, 2, 0), &pReader);
    if (rc_Failed(rc)) return rc;
    // Chunks may come in any order, and several "RULE" chunks add to the same vector. Rules added
    // before a failure remain until ruleset_Load empties the set.
    for (;;) {
        char id[8] = {};
        uint32_t chunkSize = 0;
        const uint8_t *pChunk = nullptr;
        rc = tlvnriff_reader_OpenChunk(pReader, id, &chunkSize, &pChunk);
        if (rc_Failed(rc)) break;
        if (strcmp(id, "LANG") == 0) {
            rc = readLanguage(s, pReader, pChunk, chunkSize);
        } else if (strcmp(id, "TYPE") == 0) {
            rc = readType(s, pReader, pChunk, chunkSize);
        } else if (strcmp(id, "RULE") == 0) {
            rc = readRules(s, pReader, pChunk, chunkSize);
        } else {
            // An unknown chunk is only traced; it is closed like the others and the reading goes
            // on.
            log_Diagnostic(s->pContext->pLogger, kRetttLogTag, kLogLevelTrace, 0,
                           "ruleset_ReadBinaryRules unknown chunk type: '%s'", id);
        }
        // Closed even if its contents were refused; the close result counts only when nothing
        // failed before it.
        const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
        if (rc_Ok(rc)) rc = rcClose;
        if (rc_Failed(rc)) break;
    }
    // The loop is left through a failure code alone, and "not found" is how the reader tells that
    // no chunk is left, so it becomes success. A file without a "LANG" chunk passes here with a
    // null language.
    if (rc_Condition(rc) == kCondNotFound) rc = kOk;
    // Reached from every way out of the loop, so the reader is released after failures too; the
    // earlier failure takes precedence over the one from closing.
    const ResultCode rcClose = tlvnriff_reader_ObjClose(pReader);
    return rc_Ok(rc) ? rcClose : rc;
}

}  // namespace nlex
