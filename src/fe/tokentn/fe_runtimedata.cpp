// Per-sentence store of the token normaliser: active domains and the pooled,
// ordered match list.
#include "fe/tokentn/fe_runtimedata.h"

#include <cstring>

#include "fe/tokentn/strbuf.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/vector.h"

namespace nlex {

namespace {

// Holds the matches of a sentence in a doubly linked list whose records are carved from fixed-size
// memory blocks, beside a vector of domain ranges addressed by index. ObjOpen has to succeed
// first, since the lookup, delete and domain functions use the runtime pointer unchecked. Adding a
// match takes the next pool slot, copies span and body into it and links it in sorted position,
// and the searches rely on that order to stop early. Deleting merely unlinks a record; its space
// comes back when FreeMatches rewinds the pool, which also ends the life of body pointers handed
// out earlier.
constexpr uint16_t kDomainGrowStep = 5;
// The extra byte pairs with the >= test in getRecord: without it the last record of a block would
// count as not fitting, and a block would hold one record fewer than kMatchRecordsPerBlock.
constexpr uint32_t kBlockBytes = kMatchRecordsPerBlock * sizeof(MatchRecord) + 1;

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }
Heap *heapOf(const TokenTn *pObj) { return pObj->pContext->pHeap; }

void trace(const TokenTn *pObj, const char *pText) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "fe_runtimedata : %s", pText);
}
void traceEnd(const TokenTn *pObj, const char *pOp, ResultCode rc) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "fe_runtimedata : %s End (%x)", pOp, rc);
}

// Logs and hands back the error code in one step, so a failing allocation can be reported in a
// single return or assignment.
ResultCode noMemory(const TokenTn *pObj) {
    log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
    return kTokentnErrNoMemory;
}

bool sameSpan(const MatchSpan &a, const MatchSpan &b) { return a.start == b.start && a.end == b.end; }

// Takes a record out of the list but leaves its memory in the pool and matchCount as it was. The
// record's own links are cleared, so a caller that walks on must save pNext beforehand.
void unlink(FeRuntimeData *pData, MatchRecord *pRec) {
    if (pRec->pPrev != nullptr) pRec->pPrev->pNext = pRec->pNext;
    else pData->pHead = pRec->pNext;
    if (pRec->pNext != nullptr) pRec->pNext->pPrev = pRec->pPrev;
    pRec->pNext = nullptr;
    pRec->pPrev = nullptr;
}

// Needs the store as well as the two records, because placing a record before the first one
// changes pHead.
void insertBefore(FeRuntimeData *pData, MatchRecord *pAt, MatchRecord *pRec) {
    pRec->pNext = pAt;
    pRec->pPrev = pAt->pPrev;
    if (pAt->pPrev != nullptr) pAt->pPrev->pNext = pRec;
    else pData->pHead = pRec;
    pAt->pPrev = pRec;
}

// Never touches pHead: pAt is already in the list, so the new record cannot become the first.
void insertAfter(MatchRecord *pAt, MatchRecord *pRec) {
    pRec->pPrev = pAt;
    pRec->pNext = pAt->pNext;
    if (pAt->pNext != nullptr) pAt->pNext->pPrev = pRec;
    pAt->pNext = pRec;
}

// The insertion walk: by start, then end; see the header.
void insertOrdered(FeRuntimeData *pData, MatchRecord *pRec) {
    // The empty case sets nothing but pHead, so the record must arrive with both links null.
    if (pData->pHead == nullptr) {
        pData->pHead = pRec;
        return;
    }
    MatchRecord *pAt = pData->pHead;
    MatchRecord *pLast = nullptr;
    while (pAt != nullptr && pAt->span.start < pRec->span.start) {
        pLast = pAt;
        pAt = pAt->pNext;
    }
    // Reached when all starts are smaller than the new one. The list was not empty, so the loop
    // ran at least once and pLast is set.
    if (pAt == nullptr) {
        insertAfter(pLast, pRec);
        return;
    }
    // Here pAt is the first record whose start is not below the new one. A larger start, or an
    // equal start with a larger end, means the new record belongs directly in front of it.
    if (pAt->span.start > pRec->span.start || pAt->span.end > pRec->span.end) {
        insertBefore(pData, pAt, pRec);
        return;
    }
    // pAt now shares the start and ends no later than the new record, so the walk passes the
    // remaining shorter ones. With (3,4) and (3,8) listed, a new (3,6) stops at (3,4) and goes
    // between them. Records with equal spans end up adjacent but not in order of arrival: adding
    // A, B, C with one span to an empty list gives A, C, B.
    while (pAt->pNext != nullptr && pAt->pNext->span.start == pRec->span.start &&
           pAt->pNext->span.end < pRec->span.end) {
        pAt = pAt->pNext;
    }
    insertAfter(pAt, pRec);
}

// Also cleans up after an ObjOpen that failed halfway, so each member is tested before use. Block
// memory goes before the array that points to it, and the array before the store itself.
void freeData(TokenTn *pObj, FeRuntimeData *pData) {
    if (pData == nullptr) return;
    if (pData->pDomains != nullptr) vector_Destroy(pData->pDomains);
    if (pData->pBlocks != nullptr) {
        // The array has kMatchBlockLimit + 1 slots, hence the <= bound. Slots that were never
        // filled are still null from heap_Calloc, and heap_Free is called for them too.
        for (uint32_t i = 0; i <= kMatchBlockLimit; ++i) heap_Free(heapOf(pObj), pData->pBlocks[i].pMemory);
        heap_Free(heapOf(pObj), pData->pBlocks);
    }
    heap_Free(heapOf(pObj), pData);
}

// The next record of the pool.
ResultCode getRecord(TokenTn *pObj, FeRuntimeData *pData, MatchRecord **ppRec) {
    *ppRec = nullptr;
    // blockCount becomes 1 only once the first block has memory, so zero marks a pool that was not
    // set up.
    if (pData->blockCount == 0 || pData->pBlocks == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnGetMemUninit, nullptr);
        return kTokentnErrFailure;
    }
    MatchPoolBlock *pBlock = &pData->pBlocks[pData->currentBlock];
    // With 100-byte records and 4 per block the capacity is 401. The fourth record gives 300 + 100
    // = 400 and fits; the fifth gives 500 and moves on to the next block.
    if (static_cast<uint64_t>(pBlock->used) + pData->recordSize >= pBlock->capacity) {
        // Growth ends once blockCount + 1 reaches blockLimit, so a limit of 4 allows three blocks
        // in use. The match is then refused with an error and the existing ones stay intact.
        if (static_cast<uint32_t>(pData->blockCount) + 1 >= pData->blockLimit) {
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnMaxBlocks, "%s%d", "maxBlocks", pData->blockLimit);
            return kTokentnErrFailure;
        }
        const uint16_t next = static_cast<uint16_t>(pData->currentBlock + 1);
        MatchPoolBlock *pNext = &pData->pBlocks[next];
        // Blocks after the first are allocated on demand. If that fails, currentBlock and
        // blockCount are unchanged, so the pool remains consistent.
        if (pNext->pMemory == nullptr) {
            pNext->pMemory = static_cast<uint8_t *>(heap_Malloc(heapOf(pObj), kBlockBytes));
            if (pNext->pMemory == nullptr) return noMemory(pObj);
            pNext->capacity = kBlockBytes;
            pNext->used = 0;
            ++pData->blockCount;
        }
        pData->currentBlock = next;
        pBlock = pNext;
    }
    *ppRec = reinterpret_cast<MatchRecord *>(pBlock->pMemory + pBlock->used);
    // used advances by whole records from the start of the block, which keeps the next record
    // aligned for MatchRecord.
    pBlock->used += pData->recordSize;
    return kOk;
}

}  // namespace

// Builds the store in stages and publishes it in pRuntime at the end; on failure the partial store
// is freed and pRuntime becomes null, which ObjClose, FreeMatches and AddMatch test for.
ResultCode fe_runtimedata_ObjOpen(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr) return kTokentnErrInvalidArg;
    trace(pObj, "ObjOpen Begin");
    ResultCode rc = kOk;
    // Zeroed memory matters here: freeData tells by null pointers which stages were reached, and
    // pHead, matchCount, currentBlock and the used count of block 0 start out right without being
    // set.
    auto *pData = static_cast<FeRuntimeData *>(heap_Calloc(heapOf(pObj), 1, sizeof(FeRuntimeData)));
    if (pData == nullptr) {
        rc = noMemory(pObj);
    } else if (vector_Create(heapOf(pObj), sizeof(ActiveDomain), nullptr, nullptr, kDomainGrowStep,
                             &pData->pDomains) == 0) {
        rc = noMemory(pObj);
    } else {
        pData->recordsPerBlock = kMatchRecordsPerBlock;
        pData->recordSize = sizeof(MatchRecord);
        pData->blockLimit = kMatchBlockLimit;
        pData->pBlocks = static_cast<MatchPoolBlock *>(
            heap_Calloc(heapOf(pObj), kMatchBlockLimit + 1, sizeof(MatchPoolBlock)));
        if (pData->pBlocks == nullptr) {
            rc = noMemory(pObj);
        } else {
            // The first block is allocated up front and kept until ObjClose, so a sentence with
            // few matches needs no further pool allocation.
            pData->pBlocks[0].pMemory = static_cast<uint8_t *>(heap_Malloc(heapOf(pObj), kBlockBytes));
            if (pData->pBlocks[0].pMemory == nullptr) {
                rc = noMemory(pObj);
            } else {
                pData->pBlocks[0].capacity = kBlockBytes;
                pData->blockCount = 1;
            }
        }
    }
    if (rc != kOk) {
        freeData(pObj, pData);
        pData = nullptr;
    }
    pObj->pRuntime = pData;
    traceEnd(pObj, "ObjOpen", rc);
    return rc;
}

ResultCode fe_runtimedata_ObjClose(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pRuntime == nullptr) return kTokentnErrInvalidHandle;
    trace(pObj, "ObjClose Begin");
    freeData(pObj, pObj->pRuntime);
    pObj->pRuntime = nullptr;
    traceEnd(pObj, "ObjClose", kOk);
    return kOk;
}

// Resets the store between uses. Afterwards record and body pointers obtained earlier must not be
// used, as their blocks are freed or will be overwritten. The domain vector is emptied when all is
// exactly 1; other values keep it.
ResultCode FreeMatches(TokenTn *pObj, uint32_t all) {
    if (pObj == nullptr || pObj->pRuntime == nullptr) return kTokentnErrInvalidHandle;
    FeRuntimeData *pData = pObj->pRuntime;
    trace(pObj, "FreeMatches Begin");
    for (uint32_t i = 1; i <= kMatchBlockLimit; ++i) {
        heap_Free(heapOf(pObj), pData->pBlocks[i].pMemory);
        // Clearing the slot makes getRecord allocate it afresh later and keeps freeData from
        // freeing the same memory twice.
        pData->pBlocks[i] = MatchPoolBlock{};
    }
    pData->pBlocks[0].used = 0;
    pData->blockCount = 1;
    pData->currentBlock = 0;
    pData->pHead = nullptr;
    pData->matchCount = 0;
    if (all == 1) vector_Clear(pData->pDomains);
    traceEnd(pObj, "FreeMatches", kOk);
    return kOk;
}

// Stores copies of the span and body structures, so the caller may reuse its own. Duplicate spans
// are accepted and kept as separate records.
ResultCode fe_runtimedata_AddMatch(TokenTn *pObj, const MatchSpan *pSpan, const MatchBody *pBody) {
    if (pObj == nullptr || pObj->pRuntime == nullptr || pSpan == nullptr || pBody == nullptr) {
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    MatchRecord *pRec = nullptr;
    const ResultCode rc = getRecord(pObj, pObj->pRuntime, &pRec);
    if (rc != kOk) return rc;
    // Pool memory is not cleared and may hold an old record after a rewind, so the links must be
    // nulled before insertOrdered runs.
    pRec->pNext = nullptr;
    pRec->pPrev = nullptr;
    pRec->span = *pSpan;
    pRec->body = *pBody;
    insertOrdered(pObj->pRuntime, pRec);
    ++pObj->pRuntime->matchCount;
    return kOk;
}

// Gives the number of matches added since the last FreeMatches. Unlinked records still count, so
// it can exceed the length of the list.
uint16_t fe_runtimedata_MatchCount(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pRuntime == nullptr) {
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return 0;
    }
    return pObj->pRuntime->matchCount;
}

// Finds the first record at a position, which by the sort order is the one with the smallest end.
// The body is returned by pointer into the pool, so changes through it alter the stored match. On
// a result of 0 the outputs are left untouched.
int fe_runtimedata_FindMatchByStart(TokenTn *pObj, int32_t position, MatchSpan *pSpan, MatchBody **ppBody) {
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr; p = p->pNext) {
        // Starts never decrease along the list, so nothing further on can match.
        if (p->span.start > position) return 0;
        if (p->span.start == position) {
            *pSpan = p->span;
            *ppBody = &p->body;
            return 1;
        }
    }
    return 0;
}

// The first start beyond the position is also the nearest one, thanks to the ordering; -1 says
// there is none.
int32_t fe_runtimedata_NextStartAfter(TokenTn *pObj, int32_t position) {
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr; p = p->pNext)
        if (p->span.start > position) return p->span.start;
    return -1;
}

void fe_runtimedata_LongestEndAt(TokenTn *pObj, MatchSpan *pSpan) {
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr; p = p->pNext) {
        // No early exit: ends rise among records with the same start, so the last assignment
        // leaves the longest. For (2,4) and (2,9) the end becomes 4, then 9. If nothing starts
        // there, the caller's end is kept.
        if (p->span.start == pSpan->start) pSpan->end = p->span.end;
    }
}

// Clears competitors of a chosen span, keeping records with exactly that span. For 5 to 10 it
// unlinks (5,7), (8,12) and (5,12), but keeps (3,7), which begins earlier, and (10,12), which
// begins at the end.
void fe_runtimedata_DeleteOverlapped(TokenTn *pObj, int32_t start, int32_t end) {
    MatchRecord *p = pObj->pRuntime->pHead;
    while (p != nullptr) {
        // Read before the possible unlink, which nulls the record's own pNext.
        MatchRecord *pNext = p->pNext;
        const MatchSpan &s = p->span;
        const bool self = s.start == start && s.end == end;
        if (!self && s.start >= start && (s.end <= end || (s.start < end && s.end > end)))
            unlink(pObj->pRuntime, p);
        p = pNext;
    }
}

// Gathers the bodies of the matches that share the span at the head of the list. Counting starts
// at the head and stops at the first different span, so a span found only further down yields zero
// entries.
ResultCode fe_runtimedata_CollectEqualMatches(TokenTn *pObj, const MatchSpan *pSpan) {
    if (pObj->pClashList == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    uint32_t n = 0;
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr && sameSpan(p->span, *pSpan); p = p->pNext) ++n;
    // The list is sized from a first pass, then filled by a second identical walk, which still
    // respects the capacity.
    const ResultCode rc = tokentn_PrepareClashList(pObj, pObj->pClashList, n);
    if (rc != kOk) return rc;
    TokentnClashList *pList = pObj->pClashList;
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr && sameSpan(p->span, *pSpan); p = p->pNext) {
        if (pList->count >= pList->capacity) break;
        // Entries point at bodies inside the pool rather than at copies, so the clash list must
        // not outlive the next FreeMatches.
        pList->ppEntries[pList->count++] = &p->body;
    }
    return kOk;
}

int fe_runtimedata_DeleteMatch(TokenTn *pObj, const MatchSpan *pSpan, const MatchBody *pBody) {
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr; p = p->pNext) {
        if (p->span.start > pSpan->start) return 0;
        // Several records may share a span, so the body's address decides which one goes. The
        // caller must pass the pointer obtained from this store, not a copy of the body.
        if (&p->body == pBody && sameSpan(p->span, *pSpan)) {
            unlink(pObj->pRuntime, p);
            return 1;
        }
    }
    return 0;
}

ResultCode fe_runtimedata_NewDomainEntry(TokenTn *pObj, ActiveDomain **ppEntry, uint16_t *pIndex) {
    const ActiveDomain zero{};
    Vector *pDomains = pObj->pRuntime->pDomains;
    // The size cap keeps the highest index at 65534 and the count at 65535, so both fit in
    // uint16_t. Reaching it is reported in the same way as a failed allocation.
    if (vector_Size(pDomains) >= 0xFFFFu || vector_Add(pDomains, &zero) == 0) return noMemory(pObj);
    const size_t index = vector_Size(pDomains) - 1;
    *ppEntry = vector_At<ActiveDomain>(pDomains, index);
    if (pIndex != nullptr) *pIndex = static_cast<uint16_t>(index);
    return kOk;
}

// Returns a pointer to the element in the vector, so writes through it change the stored domain.
// An index out of range is logged and leaves ppEntry unset.
ResultCode fe_runtimedata_GetDomainEntry(TokenTn *pObj, uint16_t index, ActiveDomain **ppEntry) {
    void *pElem = nullptr;
    if (vector_GetAt(pObj->pRuntime->pDomains, index, &pElem) == 0) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnDomainIndex, "%s%d", "domainIndex", index);
        return kTokentnErrFailure;
    }
    *ppEntry = static_cast<ActiveDomain *>(pElem);
    return kOk;
}

ResultCode fe_runtimedata_SetDomainEnd(TokenTn *pObj, uint16_t index, int32_t to) {
    ActiveDomain *pEntry = nullptr;
    const ResultCode rc = fe_runtimedata_GetDomainEntry(pObj, index, &pEntry);
    if (rc == kOk) pEntry->to = to;
    return rc;
}

// Does its own lookup rather than calling GetDomainEntry, so a bad index is logged under a
// different message, and copies out the two identifying numbers instead of exposing the entry.
ResultCode fe_runtimedata_GetDomainRef(TokenTn *pObj, uint16_t index, uint16_t *pBlock, uint16_t *pDomain) {
    void *pElem = nullptr;
    if (vector_GetAt(pObj->pRuntime->pDomains, index, &pElem) == 0) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnActiveDomain, "%s%d", "iDomainIndexID", index);
        return kTokentnErrFailure;
    }
    const auto *pEntry = static_cast<const ActiveDomain *>(pElem);
    *pBlock = pEntry->block;
    *pDomain = pEntry->domain;
    return kOk;
}

uint16_t fe_runtimedata_DomainCount(TokenTn *pObj) {
    return static_cast<uint16_t>(vector_Size(pObj->pRuntime->pDomains));
}

// Appends to pIndexes from the current *pCount, so the caller must initialise the count and leave
// room for as many further entries as there are domains.
ResultCode fe_runtimedata_ListDomainsCovering(TokenTn *pObj, uint16_t *pIndexes, uint16_t *pCount, int32_t from,
                                              int32_t to, uint32_t all) {
    const uint16_t n = fe_runtimedata_DomainCount(pObj);
    for (uint16_t i = 0; i < n; ++i) {
        const ActiveDomain *pEntry = vector_At<ActiveDomain>(pObj->pRuntime->pDomains, i);
        // A domain must enclose the whole range: for 5 to 10, a domain from 0 to 20 qualifies and
        // one from 6 to 20 does not. A nonzero all skips this test.
        if (all != 0 || (pEntry->from <= from && pEntry->to >= to)) pIndexes[(*pCount)++] = i;
    }
    return kOk;
}

// Drops inactive domains and logs what remains. Removal moves later entries down, so domain
// indexes saved before this call may no longer refer to the same entry.
ResultCode fe_runtimedata_FinalDomains(TokenTn *pObj) {
    Vector *pDomains = pObj->pRuntime->pDomains;
    size_t i = 0;
    while (i < vector_Size(pDomains)) {
        const ActiveDomain *pEntry = vector_At<ActiveDomain>(pDomains, i);
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "DomainRange [%d,%d] %s", pEntry->from,
                       pEntry->to, pEntry->active == 1 ? "ACTIVE" : "INACTIVE - REMOVE");
        // The index advances only past a kept entry, since after a removal the next one sits at
        // the same position. With active flags 1, 0, 1 the third entry is examined at index 1 and
        // two remain.
        if (pEntry->active != 0) {
            ++i;
        } else if (vector_RemoveAt(pDomains, i) == 0) {
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnActiveDomain, "%s%d", "domain range index",
                      static_cast<int>(i));
            // Leaving the loop is needed here: the entry is still at i, so continuing would try
            // the same removal forever.
            break;
        }
    }
    const size_t n = vector_Size(pDomains);
    if (n == 0) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "No Final Active Domains");
        return kOk;
    }
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "%d Final Active Domains", static_cast<int>(n));
    for (size_t k = 0; k < n; ++k) {
        const ActiveDomain *pEntry = vector_At<ActiveDomain>(pDomains, k);
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "Domain[block=%d,num=%d] Range [%d,%d]",
                       pEntry->block, pEntry->domain, pEntry->from, pEntry->to);
    }
    return kOk;
}

namespace {

// The sentence text of a span, bounded by the text and at most 255 bytes.
void spanText(const TokenTn *pObj, const MatchSpan &span, char *pOut, size_t room) {
    pOut[0] = '\0';
    // Negative starts are rejected before the casts below, which would turn them into huge
    // unsigned offsets.
    if (pObj->pSentenceText == nullptr || span.start < 0 || span.end < span.start) return;
    const uint64_t start = static_cast<uint64_t>(span.start);
    uint64_t end = static_cast<uint64_t>(span.end);
    // The end is exclusive and clipped to the sentence. With 8 bytes of text, a span of 5 to 12
    // gives the 3 bytes from offset 5; one starting at 8 or later gives an empty string.
    if (end > pObj->sentenceLength) end = pObj->sentenceLength;
    if (start >= end) return;
    size_t n = static_cast<size_t>(end - start);
    if (n >= room) n = room - 1;
    std::memcpy(pOut, pObj->pSentenceText + start, n);
    pOut[n] = '\0';
}

}  // namespace

void fe_runtimedata_DumpMatch(TokenTn *pObj, const MatchBody *pBody, const MatchSpan *pSpan, uint32_t prefix) {
    const char *pPrefix = prefix == 1 ? "<LOGFE> " : "";
    char text[256];
    spanText(pObj, *pSpan, text, sizeof text);
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%s%20s [%d,%d] _%s_ (domainBlockID=%d, domainNum=%d)",
                   pPrefix, text, pSpan->start, pSpan->end, text, pBody->domainBlock, pBody->domainNumber);
    // The stored count is capped at the array size, so a larger value cannot make the loop read
    // past the submatches. The expansions below are treated likewise.
    const uint32_t submatches = pBody->submatchCount < kTokentnMaxSubmatches ? pBody->submatchCount
                                                                            : kTokentnMaxSubmatches;
    for (uint32_t i = 0; i < submatches; ++i) {
        const MatchSpan &s = pBody->submatches[i];
        // A pair of -1 marks a group without text and is printed as _NULL_, which tells it apart
        // from an empty string.
        if (s.start == -1 && s.end == -1) {
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%30s[%d] [%d,%d] _NULL_", "MATCH",
                           static_cast<int>(i + 1), -1, -1);
        } else {
            spanText(pObj, s, text, sizeof text);
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%30s[%d] [%d,%d] _%s_", "MATCH",
                           static_cast<int>(i + 1), s.start, s.end, text);
        }
    }
    const uint32_t expansions =
        pBody->expansionCount < kMatchMaxExpansions ? pBody->expansionCount : kMatchMaxExpansions;
    for (uint32_t i = 0; i < expansions; ++i) {
        const char *pText = "";
        const TokentnStrBuf *pList = pObj->pExpansionList;
        // Expansions are stored as offsets into a shared buffer. An offset outside its length, or
        // a missing buffer, prints as an empty string; otherwise %s reads on to the terminator in
        // the buffer.
        if (pList != nullptr && pList->pData != nullptr && pBody->expansions[i].offset < pList->length)
            pText = pList->pData + pBody->expansions[i].offset;
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%30s[%d] \"%s\"", "EXPANDEDORTH",
                       static_cast<int>(i), pText);
    }
}

// Logs the matches in list order, thus by start and then end. The prefix is added when the
// argument is exactly 1, and a null title is printed as empty.
ResultCode DumpMatches(TokenTn *pObj, const char *pTitle, uint32_t prefix) {
    if (pObj == nullptr || pObj->pRuntime == nullptr) {
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    const char *pPrefix = prefix == 1 ? "<LOGFE> " : "";
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%sfe_runtimedata : DumpMatches Begin %s",
                   pPrefix, pTitle != nullptr ? pTitle : "");
    for (MatchRecord *p = pObj->pRuntime->pHead; p != nullptr; p = p->pNext)
        fe_runtimedata_DumpMatch(pObj, &p->body, &p->span, prefix);
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%sfe_runtimedata : DumpMatches End (%x)",
                   pPrefix, kOk);
    return kOk;
}

}  // namespace nlex
