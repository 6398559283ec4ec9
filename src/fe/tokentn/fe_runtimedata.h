// Per-sentence store of the token normaliser ("fe_runtimedata"): the list of
// active domains (which domain is active on which stretch of the sentence)
// and the matches found at the basic token being processed.
//
// Matches live in a pool of fixed-size records, taken five at a time from
// blocks that are emptied, not freed, between tokens; the first block stays
// from open to close. At most 49 blocks (245 records) exist at once. The
// records form a list ordered by start, then end, both ascending; records
// with equal spans keep the insertion walk's order (see AddMatch).
//
// Positions are held in 32 bits: sentences reach 65535 bytes. (-1, -1)
// marks an unset submatch. Failures carry module number 0x96.
#pragma once

#include "fe/tokentn/tokentn_data.h"

namespace nlex {

struct Vector;

inline constexpr uint32_t kMsgTokentnGetMemUninit = 24035;
inline constexpr uint32_t kMsgTokentnMaxBlocks = 24036;
inline constexpr uint32_t kMsgTokentnDomainIndex = 24037;
inline constexpr uint32_t kMsgTokentnActiveDomain = 24038;

inline constexpr uint16_t kMatchRecordsPerBlock = 5;
inline constexpr uint16_t kMatchBlockLimit = 50;
inline constexpr uint16_t kMatchMaxExpansions = 10;

struct ActiveDomain {
    int32_t from;
    int32_t to;
    uint16_t domain;
    uint16_t block;           // of the domain data block
    uint32_t active;          // 1 active, 0 to be removed
};

struct MatchSpan {
    int32_t start;
    int32_t end;              // exclusive
};

struct MatchExpansion {
    uint16_t submatchIndex;
    uint16_t offset;          // in the sentence's expansion list
};

struct MatchBody {
    MatchExpansion expansions[kMatchMaxExpansions];
    uint16_t expansionCount;
    MatchSpan submatches[kTokentnMaxSubmatches];
    uint8_t submatchCount;
    const TokenRef *pTokenRef;
    uint16_t domainBlock;
    uint16_t domainNumber;
};

struct MatchRecord {
    MatchRecord *pNext;
    MatchRecord *pPrev;
    MatchSpan span;
    MatchBody body;
};

struct MatchPoolBlock {
    uint8_t *pMemory;
    uint32_t capacity;        // bytes
    uint32_t used;            // bytes
};

struct FeRuntimeData {
    Vector *pDomains;         // ActiveDomain entries
    MatchRecord *pHead;
    uint16_t matchCount;      // records added since the store was emptied
    MatchPoolBlock *pBlocks;  // kMatchBlockLimit + 1 descriptors
    uint16_t blockCount;
    uint16_t recordsPerBlock;
    uint16_t recordSize;
    uint16_t currentBlock;
    uint16_t blockLimit;
};

ResultCode fe_runtimedata_ObjOpen(TokenTn *pObj);
ResultCode fe_runtimedata_ObjClose(TokenTn *pObj);
// Empties the match store (and with `all` 1 the domain list too).
ResultCode FreeMatches(TokenTn *pObj, uint32_t all);

ResultCode fe_runtimedata_AddMatch(TokenTn *pObj, const MatchSpan *pSpan, const MatchBody *pBody);
uint16_t fe_runtimedata_MatchCount(TokenTn *pObj);
// 1 with the span and body of the first record starting at `position`, else 0.
int fe_runtimedata_FindMatchByStart(TokenTn *pObj, int32_t position, MatchSpan *pSpan, MatchBody **ppBody);
// The start of the first record (in list order) that starts after
// `position`, or -1: the next position at which FindMatchByStart can find a
// record, since every position before it finds none.
int32_t fe_runtimedata_NextStartAfter(TokenTn *pObj, int32_t position);
void fe_runtimedata_LongestEndAt(TokenTn *pObj, MatchSpan *pSpan);
void fe_runtimedata_DeleteOverlapped(TokenTn *pObj, int32_t start, int32_t end);
// Fills the normaliser's clash list with the bodies of the records at the
// head of the list whose span is `span`.
ResultCode fe_runtimedata_CollectEqualMatches(TokenTn *pObj, const MatchSpan *pSpan);
// Unlinks the record that holds `pBody` when it has the span; answers 1 when
// it did.
int fe_runtimedata_DeleteMatch(TokenTn *pObj, const MatchSpan *pSpan, const MatchBody *pBody);

ResultCode fe_runtimedata_NewDomainEntry(TokenTn *pObj, ActiveDomain **ppEntry, uint16_t *pIndex);
ResultCode fe_runtimedata_GetDomainEntry(TokenTn *pObj, uint16_t index, ActiveDomain **ppEntry);
ResultCode fe_runtimedata_SetDomainEnd(TokenTn *pObj, uint16_t index, int32_t to);
ResultCode fe_runtimedata_GetDomainRef(TokenTn *pObj, uint16_t index, uint16_t *pBlock, uint16_t *pDomain);
uint16_t fe_runtimedata_DomainCount(TokenTn *pObj);
ResultCode fe_runtimedata_ListDomainsCovering(TokenTn *pObj, uint16_t *pIndexes, uint16_t *pCount, int32_t from,
                                              int32_t to, uint32_t all);
ResultCode fe_runtimedata_FinalDomains(TokenTn *pObj);

ResultCode DumpMatches(TokenTn *pObj, const char *pTitle, uint32_t prefix);
void fe_runtimedata_DumpMatch(TokenTn *pObj, const MatchBody *pBody, const MatchSpan *pSpan, uint32_t prefix);

}  // namespace nlex
