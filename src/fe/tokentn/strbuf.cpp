// String buffers and scratch arrays of the token normaliser.
#include "fe/tokentn/strbuf.h"

#include <cstring>

#include "runtime/log.h"

namespace nlex {

namespace {

// Both scratch arrays start with room for this many entries, and prepare() brings a larger one
// back to it when exactly this many are asked for.
constexpr uint32_t kClashRoom = 3;

// Size refusals end here too, so a text too long for a buffer looks to the caller just like a
// failed allocation.
ResultCode noMemory(const TokenTn *pObj) {
    log_Error(pObj->pContext->pLogger, kTokentnTag, kMsgTokentnNoMemory, nullptr);
    return kTokentnErrNoMemory;
}

Heap *heapOf(const TokenTn *pObj) { return pObj->pContext->pHeap; }

bool usable(const TokenTn *pObj, const void *p) { return pObj != nullptr && pObj->pContext != nullptr && p != nullptr; }

// Grows the buffer to capacity `n` when `needed` (length + what comes)
// reaches its capacity.
ResultCode growFor(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t needed, uint32_t n) {
    // The comparison is strict because a block made by Init or Reset has exactly `capacity` bytes:
    // with capacity 16, a text of 15 leaves a byte for its NUL and one of 16 does not.
    if (needed < pBuf->capacity) return kOk;
    return tokentn_StrBufGrow(pObj, pBuf, n);
}

// The block of a scratch array: (n + 1) entries of `size` bytes, room for n.
template <typename T>
ResultCode prepare(TokenTn *pObj, T **ppEntries, uint16_t *pCapacity, uint16_t *pCount, uint32_t n) {
    // With capacity 10, asking for 5 gives room 5, asking for 3 gives room 3, and asking for 2
    // keeps the 10. The array can therefore shrink as well as grow.
    uint32_t room = *pCapacity;
    if (n > kClashRoom) room = n;
    else if (n == kClashRoom && *pCapacity > kClashRoom) room = kClashRoom;
    // Keeps both the room and the spare entry behind it countable in 16 bits.
    if (room > 0xFFFEu) return noMemory(pObj);
    if (room != *pCapacity) {
        auto *pGrown = static_cast<T *>(heap_Realloc(heapOf(pObj), *ppEntries, (static_cast<size_t>(room) + 1) * sizeof(T)));
        // Pointer, capacity and count are still the old ones on this return, so the array remains
        // usable and owned.
        if (pGrown == nullptr) return noMemory(pObj);
        *ppEntries = pGrown;
        *pCapacity = static_cast<uint16_t>(room);
    }
    *pCount = 0;
    return kOk;
}

template <typename T>
ResultCode create(TokenTn *pObj, T **ppEntries, uint16_t *pCapacity, uint16_t *pCount) {
    *ppEntries = static_cast<T *>(heap_Calloc(heapOf(pObj), kClashRoom + 1, sizeof(T)));
    *pCount = 0;
    *pCapacity = 0;
    // The capacity is still 0 here, so a failed creation leaves an array that claims no room.
    if (*ppEntries == nullptr) return noMemory(pObj);
    *pCapacity = kClashRoom;
    return kOk;
}

}  // namespace

// The struct is overwritten without being read, so a buffer that still owns a block must go
// through StrBufFree first or that block is lost.
ResultCode tokentn_StrBufInit(TokenTn *pObj, TokentnStrBuf *pBuf) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    *pBuf = TokentnStrBuf{};
    const uint16_t initial = pObj->initStrLen;
    if (initial == 0 || initial > kTokentnStrBufMax) return noMemory(pObj);
    pBuf->pData = static_cast<char *>(heap_Calloc(heapOf(pObj), initial, 1));
    if (pBuf->pData == nullptr) return noMemory(pObj);
    pBuf->capacity = initial;
    pBuf->initialCapacity = initial;
    return kOk;
}

// Makes `n` the capacity even when that is less than before; a longer text is then cut, so length
// 12 with `n` 8 keeps the first 8 bytes. The block has n + 1 bytes, which puts the last possible
// NUL at index `n`.
ResultCode tokentn_StrBufGrow(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t n) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (n > kTokentnStrBufMax) return noMemory(pObj);  // the u16 fields could not say it
    auto *pGrown = static_cast<char *>(heap_Realloc(heapOf(pObj), pBuf->pData, static_cast<size_t>(n) + 1));
    if (pGrown == nullptr) return noMemory(pObj);
    if (pBuf->pData == nullptr) pGrown[0] = '\0';
    pBuf->pData = pGrown;
    pBuf->capacity = static_cast<uint16_t>(n);
    if (pBuf->length > n) pBuf->length = static_cast<uint16_t>(n);
    pBuf->pData[pBuf->length] = '\0';
    return kOk;
}

// Empties the buffer and gives back what it grew by, whereas StrBufClear keeps the larger block.
// If the shrinking fails, the text and its length stay untouched.
ResultCode tokentn_StrBufReset(TokenTn *pObj, TokentnStrBuf *pBuf) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (pBuf->capacity > pBuf->initialCapacity && pBuf->initialCapacity != 0) {
        auto *pShrunk = static_cast<char *>(heap_Realloc(heapOf(pObj), pBuf->pData, pBuf->initialCapacity));
        if (pShrunk == nullptr) return noMemory(pObj);
        pBuf->pData = pShrunk;
        pBuf->capacity = pBuf->initialCapacity;
    }
    pBuf->length = 0;
    if (pBuf->pData != nullptr) pBuf->pData[0] = '\0';
    return kOk;
}

// Empties the buffer and leaves room for at least `n` bytes and a NUL, so a caller can write that
// many straight into pData, as the depes call does with its markers. The length stays 0 after such
// a write.
ResultCode tokentn_StrBufClear(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t n) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (pBuf->capacity <= n) {
        const ResultCode rc = tokentn_StrBufGrow(pObj, pBuf, n);
        if (rc_Failed(rc)) return rc;
    }
    pBuf->length = 0;
    if (pBuf->pData != nullptr) pBuf->pData[0] = '\0';
    return kOk;
}

// The buffer can be used again afterwards: with capacity 0 the next append must go through
// StrBufGrow, which allocates a new block.
void tokentn_StrBufFree(TokenTn *pObj, TokentnStrBuf *pBuf) {
    if (!usable(pObj, pBuf)) return;
    if (pBuf->pData != nullptr && pBuf->capacity != 0) heap_Free(heapOf(pObj), pBuf->pData);
    pBuf->pData = nullptr;
    pBuf->capacity = 0;
    pBuf->length = 0;
}

// `pText` must not point into this buffer, because the growth may move the block before the copy.
// Growing by `add` on top of the capacity is enough, as the length does not exceed the capacity.
ResultCode tokentn_StrBufAppend(TokenTn *pObj, TokentnStrBuf *pBuf, const char *pText) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (pText == nullptr) return kOk;
    const size_t n = std::strlen(pText);
    if (n > kTokentnStrBufMax) return noMemory(pObj);
    const auto add = static_cast<uint32_t>(n);
    ResultCode rc = growFor(pObj, pBuf, pBuf->length + add, pBuf->capacity + add);
    if (rc_Failed(rc)) return rc;
    std::memcpy(pBuf->pData + pBuf->length, pText, n + 1);
    pBuf->length = static_cast<uint16_t>(pBuf->length + add);
    return kOk;
}

// A buffer may be appended to itself: the length is taken before the growth and pSource->pData is
// read only after it, so a moved block is seen.
ResultCode tokentn_StrBufAppendBuf(TokenTn *pObj, TokentnStrBuf *pDest, const TokentnStrBuf *pSource) {
    if (!usable(pObj, pDest) || pSource == nullptr) return kTokentnErrInvalidArg;
    if (pSource->length == 0 || pSource->pData == nullptr) return kOk;
    const uint32_t add = pSource->length;
    ResultCode rc = growFor(pObj, pDest, pDest->length + add, pDest->capacity + add);
    if (rc_Failed(rc)) return rc;
    std::memmove(pDest->pData + pDest->length, pSource->pData, add);
    pDest->length = static_cast<uint16_t>(pDest->length + add);
    pDest->pData[pDest->length] = '\0';
    return kOk;
}

ResultCode tokentn_StrBufAppendN(TokenTn *pObj, TokentnStrBuf *pBuf, const char *pData, uint32_t n) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (n == 0 || pData == nullptr) return kOk;
    if (n > kTokentnStrBufMax) return noMemory(pObj);
    ResultCode rc = growFor(pObj, pBuf, pBuf->length + n, pBuf->capacity + n);
    if (rc_Failed(rc)) return rc;
    std::memmove(pBuf->pData + pBuf->length, pData, n);
    pBuf->length = static_cast<uint16_t>(pBuf->length + n);
    pBuf->pData[pBuf->length] = '\0';
    return kOk;
}

ResultCode tokentn_StrBufAppendRange(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t from, uint32_t to) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (to <= from || pObj->pSentenceText == nullptr) return kOk;
    const uint32_t span = to - from;
    // Room is made for the whole span even if the copy below stops early.
    ResultCode rc = growFor(pObj, pBuf, static_cast<uint32_t>(pBuf->length) + span, pBuf->length + span);
    if (rc_Failed(rc)) return rc;
    // Only what lies inside the sentence text and before its NUL is copied,
    // and only that is counted.
    uint32_t copied = 0;
    // A `from` at or behind the sentence's end copies nothing and still succeeds.
    for (uint32_t i = from; i < to && i < pObj->sentenceLength && pObj->pSentenceText[i] != '\0'; ++i)
        pBuf->pData[pBuf->length + copied++] = pObj->pSentenceText[i];
    pBuf->length = static_cast<uint16_t>(pBuf->length + copied);
    pBuf->pData[pBuf->length] = '\0';
    return kOk;
}

// Counts the terminator as part of the length, so texts lie one behind the other and each can be
// read by its offset: "ab" then "c" start at 0 and 3 and leave the length at 5. An empty text
// still takes one byte.
ResultCode tokentn_StrBufAppendZ(TokenTn *pObj, TokentnStrBuf *pBuf, const char *pText) {
    if (!usable(pObj, pBuf)) return kTokentnErrInvalidArg;
    if (pText == nullptr) return kOk;
    const size_t n = std::strlen(pText);
    if (n > kTokentnStrBufMax) return noMemory(pObj);
    const uint32_t sum = pBuf->length + static_cast<uint32_t>(n) + 1;
    ResultCode rc = growFor(pObj, pBuf, sum, sum);
    if (rc_Failed(rc)) return rc;
    std::memcpy(pBuf->pData + pBuf->length, pText, n + 1);
    pBuf->length = static_cast<uint16_t>(sum);
    pBuf->pData[pBuf->length] = '\0';
    return kOk;
}

ResultCode tokentn_CreateClashValues(TokenTn *pObj, TokentnClashValues *pValues) {
    if (!usable(pObj, pValues)) return kTokentnErrInvalidArg;
    return create(pObj, &pValues->pEntries, &pValues->capacity, &pValues->count);
}

void tokentn_FreeClashValues(TokenTn *pObj, TokentnClashValues *pValues) {
    if (!usable(pObj, pValues)) return;
    heap_Free(heapOf(pObj), pValues->pEntries);
    *pValues = TokentnClashValues{};
}

ResultCode tokentn_PrepareClashValues(TokenTn *pObj, TokentnClashValues *pValues, uint32_t n) {
    if (!usable(pObj, pValues)) return kTokentnErrInvalidArg;
    return prepare(pObj, &pValues->pEntries, &pValues->capacity, &pValues->count, n);
}

ResultCode tokentn_CreateClashList(TokenTn *pObj, TokentnClashList *pList) {
    if (!usable(pObj, pList)) return kTokentnErrInvalidArg;
    return create(pObj, &pList->ppEntries, &pList->capacity, &pList->count);
}

// Releases the array of pointers only; the match bodies they point to are not touched.
void tokentn_FreeClashList(TokenTn *pObj, TokentnClashList *pList) {
    if (!usable(pObj, pList)) return;
    heap_Free(heapOf(pObj), pList->ppEntries);
    *pList = TokentnClashList{};
}

ResultCode tokentn_PrepareClashList(TokenTn *pObj, TokentnClashList *pList, uint32_t n) {
    if (!usable(pObj, pList)) return kTokentnErrInvalidArg;
    return prepare(pObj, &pList->ppEntries, &pList->capacity, &pList->count, n);
}

ResultCode tokentn_CreateWordArrays(TokenTn *pObj, TokentnWordArrays *pArrays, uint16_t wordCount) {
    if (!usable(pObj, pArrays)) return kTokentnErrInvalidArg;
    *pArrays = TokentnWordArrays{};
    // Added in 32 bits, since 65535 words need 65536 entries, which a 16-bit sum would turn into
    // 0.
    const uint32_t entries = static_cast<uint32_t>(wordCount) + 1;
    pArrays->pStarts = static_cast<uint16_t *>(heap_Calloc(heapOf(pObj), entries, sizeof(uint16_t)));
    pArrays->pPositions = static_cast<uint16_t *>(heap_Calloc(heapOf(pObj), entries, sizeof(uint16_t)));
    // Either allocation may have failed alone, so both pointers go through the common release and
    // the struct ends up zeroed.
    if (pArrays->pStarts == nullptr || pArrays->pPositions == nullptr) {
        tokentn_FreeWordArrays(pObj, pArrays);
        return noMemory(pObj);
    }
    pArrays->capacity = entries;
    return kOk;
}

void tokentn_FreeWordArrays(TokenTn *pObj, TokentnWordArrays *pArrays) {
    if (!usable(pObj, pArrays)) return;
    heap_Free(heapOf(pObj), pArrays->pStarts);
    heap_Free(heapOf(pObj), pArrays->pPositions);
    *pArrays = TokentnWordArrays{};
}

// Starts and positions stay in memory, but tokentn_WordStartIndex looks only below the count, so
// no old word is found.
void tokentn_ResetMarkerCounts(TokentnWordArrays *pArrays) {
    if (pArrays != nullptr) pArrays->count = 0;
}

}  // namespace nlex
