// The N-best transcription output: the sentence's word records read once
// into a table, then a depth-first walk over that table with one frame per
// word that fills an array of the N cheapest sentence transcriptions.
#include "engine/nbest.h"

#include <cstring>

#include "engine/api.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

constexpr char kTag[] = "NLEXAPI";
constexpr uint32_t kMsgOutOfMemory = 51000;
constexpr uint16_t kSentenceId = 1;

// One transcribable word, as read from its record.
struct Word {
    const char *pPhon;  // rank 0
    uint32_t phonLen;
    const char *pMulti;  // further ranks, pieces split at 0x12; null for none
    uint32_t multiLen;
    uint16_t cover;  // words the further ranks stand for beyond this one
    bool pause;
    bool user;
};

// The walk's frame of one word: the next rank to try and what the path
// brought to this word.
struct Frame {
    uint32_t nextRank;
    uint32_t pieceOffset;  // where the piece of nextRank (>= 1) starts
    uint32_t cost;
    uint64_t length;
    uint16_t covering;
};

// The text chosen for a word's slot on the current path.
struct Slot {
    const char *pText;  // null: none
    uint32_t length;
    bool pause;
};

struct Walk {
    Heap *pHeap;
    Logger *pLogger;
    const NBestRequest *pRequest;
    Word *pWords;
    Frame *pFrames;
    Slot *pSlots;
    uint32_t wordCount;
    Transcription *pArray;
    uint32_t built;  // records made and kept before the last position
    uint32_t worst;
    char *pScratch;  // a path's text before it becomes a record
    size_t scratchSize;
};

ResultCode noMemory(Logger *pLogger) {
    log_Error(pLogger, kTag, kMsgOutOfMemory, nullptr);
    return kApiNoMemory;
}

// The bytes of a text field up to its first NUL, within its size. A set
// field of no bytes is the empty text, as one holding only its NUL.
ResultCode readText(const LingDbInterface *pDb, HandlePair hDb, uint16_t id, uint8_t field, const char **ppText,
                    uint32_t *pLength) {
    void *pData = nullptr;
    uint16_t count = 0;
    ResultCode rc = pDb->pfReadDirectField(hDb.pObj, hDb.tag, id, field, &pData, &count);
    if (rc_Failed(rc)) return rc;
    *ppText = pData == nullptr ? "" : static_cast<const char *>(pData);
    *pLength = static_cast<uint32_t>(strnlen(*ppText, count));
    return kOk;
}

ResultCode readOptionalText(const LingDbInterface *pDb, HandlePair hDb, uint16_t id, uint8_t field,
                            const char **ppText, uint32_t *pLength) {
    uint16_t set = 0;
    *ppText = nullptr;
    *pLength = 0;
    ResultCode rc = pDb->pfEnquireField(hDb.pObj, hDb.tag, id, field, &set);
    if (rc_Failed(rc) || set == 0) return rc;
    return readText(pDb, hDb, id, field, ppText, pLength);
}

ResultCode readU16(const LingDbInterface *pDb, HandlePair hDb, uint16_t id, uint8_t field, uint16_t *pValue) {
    uint16_t read = 0;
    return pDb->pfReadField(hDb.pObj, hDb.tag, id, field, 1, pValue, &read);
}

bool isTranscribable(uint32_t type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

// Calls `visit(id, type)` for every word record of the sentence, in order.
template <typename Visit>
ResultCode forEachWord(const LingDbInterface *pDb, HandlePair hDb, Visit visit) {
    uint16_t id = 0;
    ResultCode rc = pDb->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, kSentenceId, &id);
    while (rc_Ok(rc) && id != 0) {
        uint32_t type = 0;
        uint16_t read = 0;
        rc = pDb->pfReadField(hDb.pObj, hDb.tag, id, LD_W_TYPE, 1, &type, &read);
        if (rc_Ok(rc)) rc = visit(id, type);
        if (rc_Ok(rc)) rc = pDb->pfNext(hDb.pObj, hDb.tag, id, &id);
    }
    return rc;
}

ResultCode readWord(const LingDbInterface *pDb, HandlePair hDb, uint16_t id, uint32_t type, Word *pWord) {
    pWord->user = type == WORD_USER;
    ResultCode rc = readText(pDb, hDb, id, LD_W_PHON, &pWord->pPhon, &pWord->phonLen);
    if (rc_Ok(rc)) rc = readOptionalText(pDb, hDb, id, LD_W_MULTIPHON, &pWord->pMulti, &pWord->multiLen);
    if (rc_Ok(rc) && pWord->multiLen == 0) pWord->pMulti = nullptr;
    uint16_t set = 0;
    if (rc_Ok(rc)) rc = pDb->pfEnquireField(hDb.pObj, hDb.tag, id, LD_W_SILDUR, &set);
    if (rc_Ok(rc) && set != 0) {
        uint16_t silence = 0;
        rc = readU16(pDb, hDb, id, LD_W_SILDUR, &silence);
        pWord->pause = silence != 0;
    }
    if (rc_Ok(rc) && pWord->user && pWord->pMulti != nullptr) {
        uint16_t priority = 0;
        rc = readU16(pDb, hDb, id, LD_W_PRIORITY, &priority);
        // Priority 0 or 1: the alternative stands for this word alone.
        pWord->cover = priority == 0 ? 0 : static_cast<uint16_t>(priority - 1);
    }
    return rc;
}

// The record's text from the slots; `pText` holds wordCount + length + 2
// bytes.
uint32_t composeText(const Walk &w, char *pText) {
    size_t n = 0;
    const bool edges = w.pRequest->sentenceEdges;
    if (edges) pText[n++] = '#';
    for (uint32_t s = 0; s < w.wordCount; ++s) {
        const Slot &slot = w.pSlots[s];
        if (slot.pText == nullptr || (slot.length == 1 && slot.pText[0] == '_')) continue;
        memcpy(pText + n, slot.pText, slot.length);
        n += slot.length;
        pText[n++] = slot.pause ? '#' : '_';
    }
    if (n > 0 && (pText[n - 1] == '_' || pText[n - 1] == '#')) {
        if (edges)
            pText[n - 1] = '#';
        else
            --n;
    }
    // Runs of '#' become one.
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (pText[i] == '#' && out > 0 && pText[out - 1] == '#') continue;
        pText[out++] = pText[i];
    }
    pText[out] = '\0';
    if (char *pTq = strstr(pText, "\\TQ\\"); pTq != nullptr) {
        memmove(pTq, pTq + 4, strlen(pTq + 4) + 1);
        out -= 4;
    }
    return static_cast<uint32_t>(out);
}

bool arrayFull(const Walk &w) { return w.pArray[w.pRequest->maxCount - 1].length != 0; }

// No path no cheaper than the worst record of a full array goes on: records
// of equal cost keep the one found first.
bool pruned(const Walk &w, uint32_t cost) { return arrayFull(w) && cost >= w.worst; }

// A complete path that survived pruning: a record of its slots, in the next
// free place or in place of the worst. Two paths can spell one text (a
// word's variants repeat its transcription when the trees found it too): the
// text is kept once, at the cheaper cost.
ResultCode makeRecord(Walk &w, uint32_t cost, uint64_t length) {
    const uint32_t n = w.pRequest->maxCount;
    const size_t size = static_cast<size_t>(w.wordCount + length + 2);
    if (size > w.scratchSize) {
        void *pText = heap_Realloc(w.pHeap, w.pScratch, size);
        if (pText == nullptr) return noMemory(w.pLogger);
        w.pScratch = static_cast<char *>(pText);
        w.scratchSize = size;
    }
    const uint32_t textLen = composeText(w, w.pScratch);
    const uint32_t kept = arrayFull(w) ? n : w.built;
    for (uint32_t i = 0; i < kept; ++i) {
        Transcription &old = w.pArray[i];
        if (old.length != textLen || memcmp(old.text, w.pScratch, textLen) != 0) continue;
        if (cost < old.cost) {
            old.cost = cost;
            util_QSort(w.pArray, kept, sizeof(Transcription), nlex_CompareTranscriptionCost);
            if (kept == n) w.worst = w.pArray[n - 1].cost;
        }
        return kOk;
    }
    const uint32_t pos = w.built < n ? w.built : n - 1;
    Transcription &rec = w.pArray[pos];
    rec.flag = pos == 0 ? 0 : 1;
    rec.cost = cost;
    void *pText = heap_Realloc(w.pHeap, rec.text, static_cast<size_t>(textLen) + 1);
    if (pText == nullptr) return noMemory(w.pLogger);
    rec.text = static_cast<char *>(pText);
    memcpy(rec.text, w.pScratch, static_cast<size_t>(textLen) + 1);
    rec.length = textLen;
    uint32_t sorted = n;
    if (w.built < n - 1) sorted = ++w.built;
    util_QSort(w.pArray, sorted, sizeof(Transcription), nlex_CompareTranscriptionCost);
    w.worst = w.pArray[sorted - 1].cost;
    return kOk;
}

// Puts rank `rank` of frame `f`'s word into its slot and gives what the path
// carries on with. False when the word has no such rank.
bool takeRank(Walk &w, uint32_t index, uint32_t *pCost, uint64_t *pLength, uint16_t *pCovering) {
    Frame &f = w.pFrames[index];
    const Word &word = w.pWords[index];
    Slot &slot = w.pSlots[index];
    const uint32_t rank = f.nextRank;
    slot.pause = word.pause;
    if (rank == 0) {
        f.nextRank = 1;
        f.pieceOffset = 0;
        slot.pText = f.covering == 0 ? word.pPhon : nullptr;
        slot.length = f.covering == 0 ? word.phonLen : 0;
        *pCost = f.cost;
        *pLength = f.length + slot.length;
        *pCovering = f.covering == 0 ? 0 : static_cast<uint16_t>(f.covering - 1);
        return true;
    }
    if (word.pMulti == nullptr || f.pieceOffset > word.multiLen) return false;
    const char *pPiece = word.pMulti + f.pieceOffset;
    const void *pEnd = memchr(pPiece, kLdMultiPhonSeparator, word.multiLen - f.pieceOffset);
    const uint32_t pieceLen = pEnd == nullptr ? word.multiLen - f.pieceOffset
                                              : static_cast<uint32_t>(static_cast<const char *>(pEnd) - pPiece);
    f.pieceOffset += pieceLen + 1;  // past the separator; beyond the end after the last piece
    f.nextRank = rank + 1;
    slot.pText = pPiece;
    slot.length = pieceLen;
    *pCost = f.cost + rank;
    *pLength = f.length + pieceLen;
    *pCovering = word.cover;
    return true;
}

// The depth-first enumeration: frame i stands for word i; the walk tries the
// ranks of the deepest frame in order and goes one word deeper after each.
ResultCode nlex_BuildTranscriptions(Walk &w) {
    uint32_t depth = 0;
    w.pFrames[0] = Frame{0, 0, 0, 0, 0};
    for (;;) {
        uint32_t cost = 0;
        uint64_t length = 0;
        uint16_t covering = 0;
        if (!takeRank(w, depth, &cost, &length, &covering)) {
            if (depth == 0) return kOk;
            --depth;
            continue;
        }
        if (pruned(w, cost)) continue;
        if (depth + 1 < w.wordCount) {
            ++depth;
            w.pFrames[depth] = Frame{0, 0, cost, length, covering};
            continue;
        }
        ResultCode rc = makeRecord(w, cost, length);
        if (rc_Failed(rc)) return rc;
    }
}

// The words' table and the walk's arrays, then the walk.
ResultCode buildRecords(Walk &w, const LingDbInterface *pDb, HandlePair hDb, uint32_t *pKind) {
    bool anyUser = false;
    bool anyOther = false;
    uint32_t next = 0;
    ResultCode rc = forEachWord(pDb, hDb, [&](uint16_t id, uint32_t type) -> ResultCode {
        if (!isTranscribable(type)) return kOk;
        if (type == WORD_USER)
            anyUser = true;
        else
            anyOther = true;
        if (next >= w.wordCount) return kApiBadData;  // the chain grew since it was counted
        return readWord(pDb, hDb, id, type, &w.pWords[next++]);
    });
    if (rc_Failed(rc)) return rc;
    *pKind = anyUser && anyOther ? 2 : (anyUser ? 0 : 1);
    return nlex_BuildTranscriptions(w);
}

ResultCode countWords(const LingDbInterface *pDb, HandlePair hDb, uint32_t *pCount) {
    *pCount = 0;
    return forEachWord(pDb, hDb, [&](uint16_t, uint32_t type) -> ResultCode {
        if (isTranscribable(type)) ++*pCount;
        return kOk;
    });
}

ResultCode buildOutput(Walk &w, const LingDbInterface *pDb, HandlePair hDb, uint32_t *pKind) {
    ResultCode rc = countWords(pDb, hDb, &w.wordCount);
    if (rc_Failed(rc) || w.wordCount == 0) return rc;
    const uint32_t n = w.pRequest->maxCount;
    w.pArray = static_cast<Transcription *>(heap_Calloc(w.pHeap, n, sizeof(Transcription)));
    w.pWords = static_cast<Word *>(heap_Calloc(w.pHeap, w.wordCount, sizeof(Word)));
    w.pFrames = static_cast<Frame *>(heap_Calloc(w.pHeap, w.wordCount, sizeof(Frame)));
    w.pSlots = static_cast<Slot *>(heap_Calloc(w.pHeap, w.wordCount, sizeof(Slot)));
    if (w.pArray == nullptr || w.pWords == nullptr || w.pFrames == nullptr || w.pSlots == nullptr)
        return noMemory(w.pLogger);
    return buildRecords(w, pDb, hDb, pKind);
}

}  // namespace

int nlex_CompareTranscriptionCost(const void *pA, const void *pB) {
    const uint32_t a = static_cast<const Transcription *>(pA)->cost;
    const uint32_t b = static_cast<const Transcription *>(pB)->cost;
    // The sign of a - b without its 32-bit overflow.
    return (a > b) - (a < b);
}

void nbest_FreeTranscriptions(Heap *pHeap, Transcription *pArray, uint32_t count) {
    if (pArray == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) heap_Free(pHeap, pArray[i].text);
    heap_Free(pHeap, pArray);
}

ResultCode nbest_Build(Heap *pHeap, Logger *pLogger, const LingDbInterface *pDb, HandlePair hDb,
                       const NBestRequest *pRequest, Transcription **ppArray, uint32_t *pCount, char **ppNormOrth,
                       uint32_t *pKind) {
    if (pHeap == nullptr || pDb == nullptr || pRequest == nullptr || pRequest->maxCount == 0 ||
        ppArray == nullptr || pCount == nullptr || pKind == nullptr)
        return kApiInvalidArg;
    *ppArray = nullptr;
    *pCount = 0;
    if (ppNormOrth != nullptr) *ppNormOrth = nullptr;

    uint16_t sentence = 0;
    ResultCode rc = pDb->pfFindChild(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc_Failed(rc) || sentence == 0) return rc;  // no sentence: nothing to give
    const char *pText = nullptr;
    uint32_t textLen = 0;
    // An unset or empty text gives no output; a database that cannot even
    // say whether the text is set fails the request rather than pass for a
    // sentence without output.
    rc = readOptionalText(pDb, hDb, sentence, LD_SE_TEXT, &pText, &textLen);
    if (rc_Failed(rc) || textLen == 0) return rc;

    Walk w{pHeap, pLogger, pRequest, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, nullptr, 0};
    char *pNormOrth = nullptr;
    uint32_t kind = 1;
    if (ppNormOrth != nullptr) {
        pNormOrth = static_cast<char *>(heap_Malloc(pHeap, static_cast<size_t>(textLen) + 1));
        if (pNormOrth == nullptr) rc = noMemory(pLogger);
    }
    if (rc_Ok(rc)) rc = buildOutput(w, pDb, hDb, &kind);
    heap_Free(pHeap, w.pWords);
    heap_Free(pHeap, w.pFrames);
    heap_Free(pHeap, w.pSlots);
    heap_Free(pHeap, w.pScratch);
    if (rc_Failed(rc)) {
        nbest_FreeTranscriptions(pHeap, w.pArray, pRequest->maxCount);
        heap_Free(pHeap, pNormOrth);
        return rc;
    }
    if (pNormOrth != nullptr) {
        memcpy(pNormOrth, pText, textLen);
        pNormOrth[textLen] = '\0';
        *ppNormOrth = pNormOrth;
    }
    if (w.pArray != nullptr) {
        // A last record that came out empty is not counted: its buffer goes
        // now, since the host frees only the records it is given.
        const uint32_t count = arrayFull(w) ? pRequest->maxCount : w.built;
        for (uint32_t i = count; i < pRequest->maxCount; ++i) {
            heap_Free(pHeap, w.pArray[i].text);
            w.pArray[i] = Transcription{};
        }
        if (count == 0) {
            heap_Free(pHeap, w.pArray);  // every transcription came out empty
        } else {
            *ppArray = w.pArray;
            *pCount = count;
        }
    }
    *pKind = kind;
    return kOk;
}

}  // namespace nlex
