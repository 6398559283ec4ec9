// String buffers and scratch arrays of the token normaliser, made per
// sentence by the stage and shared by matching, checks, resolution and
// expansion.
//
// A TokentnStrBuf holds a NUL-terminated text; it grows by reallocation
// (to capacity + 1 bytes) and holds at most kTokentnStrBufMax bytes of text:
// a growth beyond is refused like a failed allocation (24048), leaving the
// buffer as it was. Every size is computed in 32 bits before it is checked.
#pragma once

#include "fe/tokentn/tokentn_data.h"

namespace nlex {

inline constexpr uint32_t kTokentnStrBufMax = 65534;

struct TokentnStrBuf {
    char *pData;
    uint16_t capacity;
    uint16_t length;          // bytes appended since the last emptying
    uint16_t initialCapacity;
};

ResultCode tokentn_StrBufInit(TokenTn *pObj, TokentnStrBuf *pBuf);
ResultCode tokentn_StrBufGrow(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t n);
ResultCode tokentn_StrBufReset(TokenTn *pObj, TokentnStrBuf *pBuf);
ResultCode tokentn_StrBufClear(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t n);
void tokentn_StrBufFree(TokenTn *pObj, TokentnStrBuf *pBuf);
ResultCode tokentn_StrBufAppend(TokenTn *pObj, TokentnStrBuf *pBuf, const char *pText);
ResultCode tokentn_StrBufAppendBuf(TokenTn *pObj, TokentnStrBuf *pDest, const TokentnStrBuf *pSource);
// `n` bytes of `pData` (a text without terminator, such as a rule-engine
// layer), grown as Append grows.
ResultCode tokentn_StrBufAppendN(TokenTn *pObj, TokentnStrBuf *pBuf, const char *pData, uint32_t n);
// The sentence text (pObj->pSentenceText, sentenceLength bytes) from `from`
// to `to`, stopping early at a NUL or the text's end.
ResultCode tokentn_StrBufAppendRange(TokenTn *pObj, TokentnStrBuf *pBuf, uint32_t from, uint32_t to);
ResultCode tokentn_StrBufAppendZ(TokenTn *pObj, TokentnStrBuf *pBuf, const char *pText);

// Clash resolution's scratch arrays.
struct TokentnClashValue {
    uint16_t choice;          // a clash-list index, or 999 for none
    uint32_t blockType;
};

struct TokentnClashValues {
    TokentnClashValue *pEntries;
    uint16_t capacity;
    uint16_t count;
};

struct TokentnClashList {
    MatchBody **ppEntries;
    uint16_t capacity;
    uint16_t count;
};

ResultCode tokentn_CreateClashValues(TokenTn *pObj, TokentnClashValues *pValues);
void tokentn_FreeClashValues(TokenTn *pObj, TokentnClashValues *pValues);
ResultCode tokentn_PrepareClashValues(TokenTn *pObj, TokentnClashValues *pValues, uint32_t n);
ResultCode tokentn_CreateClashList(TokenTn *pObj, TokentnClashList *pList);
void tokentn_FreeClashList(TokenTn *pObj, TokentnClashList *pList);
ResultCode tokentn_PrepareClashList(TokenTn *pObj, TokentnClashList *pList, uint32_t n);

// The word starts of the current match and their output positions.
struct TokentnWordArrays {
    uint16_t *pStarts;
    uint16_t *pPositions;
    uint32_t capacity;        // word count + 1
    uint16_t count;
};

ResultCode tokentn_CreateWordArrays(TokenTn *pObj, TokentnWordArrays *pArrays, uint16_t wordCount);
void tokentn_FreeWordArrays(TokenTn *pObj, TokentnWordArrays *pArrays);
void tokentn_ResetMarkerCounts(TokentnWordArrays *pArrays);

}  // namespace nlex
