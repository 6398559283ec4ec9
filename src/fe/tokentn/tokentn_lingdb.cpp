// The token normaliser and the linguistic database: the token field
// readers, the token dump that also checks every token's positions, and
// the expanded tokens: the TOKEN_INT_TN record of each resolved match, put
// where the covered basic tokens stood, which are then deleted.
#include <cstring>

#include "engine/lingdb.h"
#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/textnormalizer.h"
#include "fe/tokentn/tokentn.h"
#include "runtime/log.h"

namespace nlex {

namespace {

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }
void *db(const TokenTn *pObj) { return pObj->hDatabase.pObj; }
uint32_t dbTag(const TokenTn *pObj) { return pObj->hDatabase.tag; }

// A chain holds at most 65535 records; walks stop there whatever the links
// say.
constexpr uint32_t kMaxWalk = 0x10000u;

// Reads one position. An unset field, a failed read and a count other than 1 are all logged under
// the caller's message and returned as a failure, with *pValue left as it was.
ResultCode readPosition(TokenTn *pObj, uint16_t id, uint8_t field, uint32_t message, uint16_t *pValue) {
    uint16_t set = 0;
    uint16_t read = 0;
    uint16_t value = 0;
    if (LD_enquireField(db(pObj), dbTag(pObj), id, field, &set) != kOk || set == 0 ||
        LD_readField(db(pObj), dbTag(pObj), id, field, 1, &value, &read) != kOk || read != 1) {
        log_Error(loggerOf(pObj), kTokentnTag, message, nullptr);
        return kTokentnErrFailure;
    }
    *pValue = value;
    return kOk;
}

// Finds the head of the sentence's token chain. The id is cleared first, so the walks see 0 and do
// nothing when no token is found.
ResultCode firstToken(TokenTn *pObj, uint16_t *pId) {
    *pId = 0;
    uint16_t sentence = 0;
    const ResultCode rc = LD_findChild(db(pObj), dbTag(pObj), LD_SENTENCE_REC, 0, &sentence);
    if (rc != kOk) return rc;
    return LD_findChild(db(pObj), dbTag(pObj), LD_TOKEN_REC, sentence, pId);
}

// Only the space character separates words here. A tab or a line end counts as part of a word.
bool isBlank(char c) { return c == ' '; }

// Expects from <= to <= sentenceLength, which the dump checks before calling. The copy into the
// scratch buffer needs to - from + 1 bytes; without that buffer the text is logged as empty.
void dumpLine(TokenTn *pObj, const char *pPrefix, uint16_t id, uint16_t from, uint16_t to, uint32_t type) {
    const char *pText = "";
    if (pObj->pScratch != nullptr) {
        std::memcpy(pObj->pScratch, pObj->pSentenceText + from, to - from);
        pObj->pScratch[to - from] = '\0';
        pText = pObj->pScratch;
    }
    Logger *pLogger = loggerOf(pObj);
    // Types up to TOKEN_DCT are logged by their type name. Of the types above it, the user and the
    // expanded tokens get a line and the others are left out.
    if (type <= TOKEN_DCT) {
        const char *pName = "UNKNOWN";
        LD_getTokenTypeName(type, &pName);
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "%s[dbId=%d] %3d,%3d %-15s \"%s\"", pPrefix, id, from,
                       to, pName, pText);
        return;
    }
    if (type != TOKEN_USER_TN && type != TOKEN_INT_TN) return;
    const char *pTag = nullptr;
    uint16_t tagLength = 0;
    tokentn_ReadTokenTag(pObj, id, &pTag, &tagLength);
    if (type == TOKEN_USER_TN) {
        // The tag is read in place and may lack a terminator, so its length is passed as the
        // precision.
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "%s[dbId=%d] %3d,%3d ESC(%-9.*s) \"%s\" ", pPrefix, id,
                       from, to, static_cast<int>(tagLength), pTag, pText);
        return;
    }
    const char *pNorm = nullptr;
    uint16_t normLength = 0;
    const char *pMap = nullptr;
    uint16_t mapLength = 0;
    tokentn_ReadTokenText(pObj, id, LD_T_NORM, &pNorm, &normLength);
    tokentn_ReadTokenText(pObj, id, LD_T_LANGMAP, &pMap, &mapLength);
    // The 7 is the length of "(empty)", the text shown when there is no map. A missing norm text
    // has length 0 and prints as nothing.
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "%s[dbId=%d] %3d,%3d %-15.*s \"%s\" \"%.*s\" langMap=\"%.*s\"",
                   pPrefix, id, from, to, static_cast<int>(tagLength), pTag, pText, static_cast<int>(normLength),
                   pNorm != nullptr ? pNorm : "", pMap != nullptr ? static_cast<int>(mapLength) : 7,
                   pMap != nullptr ? pMap : "(empty)");
}

}  // namespace

ResultCode tokentn_ReadTokenFrom(TokenTn *pObj, uint16_t id, uint16_t *pFrom) {
    return readPosition(pObj, id, LD_T_FROMPOS, kMsgTokentnReadFrom, pFrom);
}

ResultCode tokentn_ReadTokenTo(TokenTn *pObj, uint16_t id, uint16_t *pTo) {
    return readPosition(pObj, id, LD_T_TOPOS, kMsgTokentnReadTo, pTo);
}

// A record without a type is not an error: the result is kOk and *pType keeps the caller's value.
// Callers must therefore set a default before the call.
ResultCode tokentn_ReadTokenType(TokenTn *pObj, uint16_t id, uint32_t *pType) {
    uint16_t set = 0;
    // If the enquiry itself fails, the read below is still tried, and its result decides.
    if (LD_enquireField(db(pObj), dbTag(pObj), id, LD_T_TYPE, &set) == kOk && set == 0) return kOk;
    uint32_t type = 0;
    uint16_t read = 0;
    if (LD_readField(db(pObj), dbTag(pObj), id, LD_T_TYPE, 1, &type, &read) != kOk || read != 1) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadType, nullptr);
        return kTokentnErrFailure;
    }
    *pType = type;
    return kOk;
}

// Hands out the pointer obtained from the database without copying the text. Use it together with
// the length, as a terminator is not guaranteed. An unset or unreadable field gives null and 0,
// with no error.
void tokentn_ReadTokenText(TokenTn *pObj, uint16_t id, uint8_t field, const char **ppText, uint16_t *pLength) {
    *ppText = nullptr;
    *pLength = 0;
    uint16_t set = 0;
    void *pData = nullptr;
    uint16_t count = 0;
    if (LD_enquireField(db(pObj), dbTag(pObj), id, field, &set) != kOk || set == 0 ||
        LD_readDirectField(db(pObj), dbTag(pObj), id, field, &pData, &count) != kOk || pData == nullptr)
        return;
    // The stored text counts its NUL; a text stored without one ends at its
    // count.
    const auto *pText = static_cast<const char *>(pData);
    *ppText = pText;
    *pLength = static_cast<uint16_t>(strnlen(pText, count));
}

// Replaces null by an empty text of length 0, so callers can compare or print the tag without
// testing the pointer.
void tokentn_ReadTokenTag(TokenTn *pObj, uint16_t id, const char **ppTag, uint16_t *pLength) {
    tokentn_ReadTokenText(pObj, id, LD_T_TNTAG, ppTag, pLength);
    if (*ppTag == nullptr) *ppTag = "";
}

// Besides logging, this returns a failure at the first token whose positions are unset or out of
// range. setDomainsOnSentence relies on that result, while the expansion code calls it for the log
// alone.
ResultCode dumpTokenRecordsInLingDB(TokenTn *pObj, const char *pTitle, uint32_t mode) {
    if (pObj == nullptr || pObj->pContext == nullptr || pObj->pSentenceText == nullptr) {
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    const char *pPrefix = mode == 1 ? "<LOGFE> " : "";
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "%stokentn : dumpTokenRecordsInLingDB : Begin : %s", pPrefix,
                   pTitle != nullptr ? pTitle : "");
    uint16_t id = 0;
    ResultCode rc = firstToken(pObj, &id);
    for (uint32_t steps = 0; rc == kOk && id != 0 && steps < kMaxWalk; ++steps) {
        uint16_t from = 0;
        uint16_t to = 0;
        uint32_t type = 0;
        rc = tokentn_ReadTokenFrom(pObj, id, &from);
        if (rc == kOk) rc = tokentn_ReadTokenTo(pObj, id, &to);
        if (rc == kOk) rc = tokentn_ReadTokenType(pObj, id, &type);
        if (rc != kOk) break;
        // This test comes first so that to - from cannot be negative in dumpLine. An empty token
        // with from equal to to passes.
        if (to < from) {
            log_Error(pLogger, kTokentnTag, kMsgTokentnBadPosition, "%s%d%s%d", "fromPos=", from, " toPos=", to);
            rc = kTokentnErrFailure;
        } else if (to > pObj->sentenceLength) {
            log_Error(pLogger, kTokentnTag, kMsgTokentnBadPosition, "%s%d%s%d", "toPos=", to, " sentLen=",
                      static_cast<int>(pObj->sentenceLength));
            rc = kTokentnErrFailure;
        } else {
            // The position checks above run at any log level. Only the copying and the extra field
            // reads of the line itself depend on the detail level.
            if (log_GetLevel(pLogger) >= kLogLevelDetail) dumpLine(pObj, pPrefix, id, from, to, type);
            rc = LD_nextInSent(db(pObj), dbTag(pObj), id, &id);
        }
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "%stokentn : dumpTokenRecordsInLingDB End (%x)", pPrefix, rc);
    return rc;
}

// Counts one word plus one for each run of blanks after the leading ones. " a  bc " gives 3,
// because the trailing blank also opens a word, and an empty text gives 1.
uint32_t tokentn_WordCount(const char *pText, uint32_t length) {
    uint32_t i = 0;
    while (i < length && isBlank(pText[i])) ++i;
    uint32_t words = 1;
    while (i < length) {
        if (isBlank(pText[i])) {
            ++words;
            while (i < length && isBlank(pText[i])) ++i;
        } else {
            ++i;
        }
    }
    return words;
}

// Records where each word of the span starts and marks its output position as unassigned. "12 kg"
// at 4,9 gives the starts 4 and 7. A trailing blank adds a last start equal to to, which agrees
// with tokentn_WordCount.
void tokentn_SetWordStarts(TokenTn *pObj, uint32_t from, uint32_t to) {
    TokentnWordArrays *pWords = pObj->pWords;
    pWords->count = 0;
    const char *pText = pObj->pSentenceText;
    uint32_t i = from;
    while (i < to && isBlank(pText[i])) ++i;
    auto add = [&](uint32_t position) {
        // The arrays hold the sentence's word count + 1 entries, as many as
        // any span of it has word starts.
        if (pWords->count < pWords->capacity) {
            pWords->pStarts[pWords->count] = static_cast<uint16_t>(position);
            pWords->pPositions[pWords->count] = kTokentnUnassigned;
            ++pWords->count;
        }
    };
    // A span of blanks alone leaves no starts at all, although tokentn_WordCount returns 1 for it.
    if (i >= to) return;
    add(i);
    while (i < to) {
        if (!isBlank(pText[i])) {
            ++i;
            continue;
        }
        while (i < to && isBlank(pText[i])) ++i;
        add(i);
    }
}

namespace {

// The output positions of the words after the expansion: checked, guessed
// where the expansion set none, all 0 when they cannot be right.
void alignOutput(TokenTn *pObj, uint32_t inputWords) {
    TokentnWordArrays *pWords = pObj->pWords;
    const char *pOut = pObj->pExpanded->pData;
    const uint32_t length = pObj->pExpanded->length;
    Logger *pLogger = loggerOf(pObj);
    bool failed = false;
    const uint32_t outputWords = tokentn_WordCount(pOut, length);
    // Words are paired by their number, so with 2 words in and 3 out no pairing can be trusted and
    // all positions end as 0.
    if (outputWords != inputWords) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "mismatch in number of words; in:%d out: %d",
                       static_cast<int>(inputWords), static_cast<int>(outputWords));
        failed = true;
    } else if (inputWords > 1) {
        for (uint16_t k = 0; k < pWords->count && !failed; ++k) {
            // Positions that the expansion has set are kept; only the gaps are guessed.
            if (pWords->pPositions[k] != kTokentnUnassigned) continue;
            // Word 0 at the first non-blank, word k at the first blank of
            // the k-th blank run after the leading blanks.
            uint32_t i = 0;
            while (i < length && isBlank(pOut[i])) ++i;
            uint32_t position = i;
            // For "two kilos" and k = 1, the scan passes "two" and takes position 3, the blank
            // itself, and not 4 where the next word begins.
            for (uint32_t run = 0; run < k; ++run) {
                while (i < length && !isBlank(pOut[i])) ++i;
                position = i;
                while (i < length && isBlank(pOut[i])) ++i;
            }
            // The scan ran off the text before reaching the blank run of word k, so the whole
            // alignment is given up.
            if (position >= length && k > 0) {
                pWords->pPositions[k] = 0;
                log_Error(pLogger, kTokentnTag, kMsgTokentnWordPosition, "%s%d", "position", k);
                failed = true;
                break;
            }
            pWords->pPositions[k] = static_cast<uint16_t>(position);
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "guessing alignment position for word %d to be %d",
                           k, static_cast<int>(position));
        }
    }
    // Positions must be set, lie at or before the end of the text and not run backwards: 0,3,3 is
    // accepted and 0,3,2 is not. A single word left unassigned also fails here, which gives it
    // position 0.
    for (uint16_t k = 0; k < pWords->count && !failed; ++k) {
        const uint16_t p = pWords->pPositions[k];
        if (p == kTokentnUnassigned || p > length || (k > 0 && p < pWords->pPositions[k - 1])) failed = true;
    }
    // One bad position clears them all, so a record does not get a mixture of real and cleared
    // positions.
    if (failed)
        for (uint16_t k = 0; k < pWords->count; ++k) pWords->pPositions[k] = 0;
}

// Keeps only the changes of reading: the first mark and every later mark
// that differs from the one in force. Empty when no mark is left.
void sanitizeMap(TokentnStrBuf *pMap) {
    // Starts as a blank, which equals no mark, so the first mark is kept.
    char current = ' ';
    bool any = false;
    for (uint16_t i = 0; i < pMap->length; ++i) {
        char &c = pMap->pData[i];
        // Marks are overwritten with blanks, not removed, so the map stays in step with the text:
        // "N N L L" becomes "N   L  ". Characters other than N and L stay in place but do not
        // count as marks.
        if (c != ' ' && c == current) {
            c = ' ';
        } else if (c == 'N' || c == 'L') {
            current = c;
            any = true;
        }
    }
    if (!any) {
        pMap->length = 0;
        if (pMap->pData != nullptr) pMap->pData[0] = '\0';
    }
}

// Keeps the buffer for the next match and sets only length and terminator. Both must change, since
// some readers use the length and others the NUL.
void emptyMap(TokentnStrBuf *pMap) {
    pMap->length = 0;
    if (pMap->pData != nullptr) pMap->pData[0] = '\0';
}

// One match: expanded, aligned, trimmed and written after the record the
// insertion point gives.
ResultCode expandMatch(TokenTn *pObj, const MatchSpan &span, const MatchBody *pBody, uint16_t *pNewId) {
    Logger *pLogger = loggerOf(pObj);
    const char *pName = nullptr;
    uint16_t flag = 0;
    FunctionNode *pTree = nullptr;
    ResultCode rc = blockData_GetExpansionTree(pObj, pBody->pTokenRef, &pName, &flag, &pTree);
    if (rc != kOk) return rc;
    const auto from = static_cast<uint32_t>(span.start);
    const auto to = static_cast<uint32_t>(span.end);
    const uint32_t inputWords = tokentn_WordCount(pObj->pSentenceText + from, to - from);
    // Must come before applyExpansion: it resets all output positions to unassigned and would wipe
    // those the expansion fills in.
    tokentn_SetWordStarts(pObj, from, to);
    if (pObj->dumpFlag != 0 && pObj->pScratch != nullptr) {
        std::memcpy(pObj->pScratch, pObj->pSentenceText + from, to - from);
        pObj->pScratch[to - from] = '\0';
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0,
                       "DoExpansions : applying expansion for token %3d,%3d %-15s \"%s\" (%d input words)", span.start,
                       span.end, pName, pObj->pScratch, static_cast<int>(inputWords));
    }
    // The lookup can succeed and still give no tree, and that counts as an error because the match
    // then has no text to write.
    if (pTree == nullptr) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnNoExpansion, nullptr);
        return kTokentnErrExpansion;
    }
    TokentnStrBuf *pOut = pObj->pExpanded;
    TokentnStrBuf *pMap = pObj->pLangMap;
    // Both buffers are shared by all matches of the sentence, so they are emptied before the next
    // expansion is built.
    rc = tokentn_StrBufReset(pObj, pOut);
    if (rc == kOk) rc = tokentn_StrBufReset(pObj, pMap);
    if (rc != kOk) return rc;
    ExpansionContext *pCtx = pObj->pExpansion;
    // The context points at the span in DoExpansions' loop, so the pointer is good only while this
    // match is being handled.
    pCtx->pRange = &span;
    pCtx->pBody = pBody;
    pCtx->runningOffset = 0;
    rc = applyExpansion(pObj, pTree, pOut, pMap);
    if (rc != kOk) return rc;
    // Blanks only are no text: trimming would leave nothing.
    uint32_t lead = 0;
    while (lead < pOut->length && isBlank(pOut->pData[lead])) ++lead;
    // Covers an expansion of length 0 as well. Past this test there is a non-blank character at
    // lead, which the trimming below relies on.
    if (lead == pOut->length) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnEmptyExpansion, nullptr);
        return kTokentnErrExpansion;
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "DoExpansions : expansion -> \"%s\"", pOut->pData);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "               langmap   -> \"%s\"", pMap->pData);
    // Aligns against the untrimmed text, since trailing blanks add a word in the input count and
    // must do so in the output count too.
    alignOutput(pObj, inputWords);

    // Has to be taken before trimming. With a text of 6 and a map of 9, cutting both at 5 would
    // make them look equal.
    const bool mapMatches = pMap->length == pOut->length;
    uint32_t end = pOut->length;
    while (end > lead && isBlank(pOut->pData[end - 1])) --end;
    pOut->pData[end] = '\0';
    pOut->length = static_cast<uint16_t>(end);
    if (pMap->length > end) {
        pMap->pData[end] = '\0';
        pMap->length = static_cast<uint16_t>(end);
    }
    TokentnWordArrays *pWords = pObj->pWords;
    // Leading blanks stay in the buffer; saveExpansionInLingDB skips them by the offset lead. Only
    // the word positions have to be moved here.
    if (lead != 0) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "DoExpansions : adjusted expansion -> \"%s\"",
                       pOut->pData + lead);
        // The record keeps the text from its first non-blank on, and the
        // positions count from there.
        if (inputWords > 1) {
            for (uint16_t k = 0; k < pWords->count; ++k) {
                if (pWords->pPositions[k] == 0) continue;
                // With lead 2, the positions 2 and 5 become 0 and 3. A position at or before lead
                // becomes 0 instead of wrapping round in 16 bits.
                pWords->pPositions[k] =
                    static_cast<uint16_t>(pWords->pPositions[k] > lead ? pWords->pPositions[k] - lead : 0);
                log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0,
                               "alignment position for word %d adjusted (by -%d) to %d", k, static_cast<int>(lead),
                               pWords->pPositions[k]);
            }
        }
    }
    // A map that does not fit is logged and dropped, and the token is still written without one.
    if (!mapMatches) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnLangMapMismatch, nullptr);
        emptyMap(pMap);
    }
    sanitizeMap(pMap);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "sanitized langMap=\"%s\"",
                   pMap->length != 0 ? pMap->pData : "(empty)");
    // strlen stops at a NUL inside either text, so this finds a difference that the stored lengths
    // do not show.
    if (pMap->length != 0 && std::strlen(pMap->pData) != std::strlen(pOut->pData)) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnLangMapLength, "%s%s%s%s", "langmap:\"", pMap->pData,
                  "\" is not same length as token:", pOut->pData);
        emptyMap(pMap);
    }

    uint16_t after = 0;
    // The insertion point may be one of the covered tokens. The new record must therefore be
    // created before deleteSubsumedTokens runs, or the id in after would no longer exist.
    rc = tokentn_FindInsertPoint(pObj, static_cast<uint16_t>(from), static_cast<uint16_t>(to), &after);
    if (rc != kOk) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnInsertPoint, nullptr);
        return rc;
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "insert after token rec %d", after);
    rc = saveExpansionInLingDB(pObj, pName, pOut->pData, static_cast<uint16_t>(lead), after, pNewId, &span);
    if (rc != kOk) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnSaveToken, nullptr);
        return rc;
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "DoExpansions : created Token %d", *pNewId);
    if (pObj->dumpFlag != 0) dumpTokenRecordsInLingDB(pObj, "After saving expanded token", 0);
    // If this fails, the new record stays in the database, but DoExpansions does not report its
    // id.
    rc = deleteSubsumedTokens(pObj, static_cast<uint16_t>(from), static_cast<uint16_t>(to));
    if (rc != kOk) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnDeleteSubsumed, nullptr);
        return rc;
    }
    if (pObj->dumpFlag != 0) dumpTokenRecordsInLingDB(pObj, "After deleting subsumed tokens", 0);
    return kOk;
}

}  // namespace

// Goes through the sentence from left to right and expands the match found at each position.
// *pLastId ends as the last record created without error, or 0 if there was none.
ResultCode DoExpansions(TokenTn *pObj, uint16_t *pLastId) {
    *pLastId = 0;
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "textnormalizer : DoExpansions Begin");
    if (pObj->pSentenceText == nullptr || pObj->pExpanded == nullptr || pObj->pLangMap == nullptr ||
        pObj->pExpansion == nullptr || pObj->pWords == nullptr)
        return kTokentnErrInvalidArg;
    if (pObj->dumpFlag != 0) dumpTokenRecordsInLingDB(pObj, "At Start of DoExpansions", 0);
    ResultCode rc = kOk;
    uint32_t p = 0;
    while (rc == kOk && p < pObj->sentenceLength) {
        MatchSpan span{};
        MatchBody *pBody = nullptr;
        // A return of 0 means that no match starts at p.
        if (fe_runtimedata_FindMatchByStart(pObj, static_cast<int32_t>(p), &span, &pBody) == 0) {
            // Straight on to the next position that has a match, as in
            // ResolveMatches: no walk of the list per byte of the sentence.
            const int32_t next = fe_runtimedata_NextStartAfter(pObj, static_cast<int32_t>(p));
            // A negative value means that no match starts later, so the sentence is done.
            if (next < 0) break;
            p = static_cast<uint32_t>(next);
            continue;
        }
        // Stored spans lie inside the sentence and are never empty.
        if (span.end <= span.start || static_cast<uint32_t>(span.end) > pObj->sentenceLength) {
            ++p;
            continue;
        }
        uint16_t id = 0;
        rc = expandMatch(pObj, span, pBody, &id);
        if (rc == kOk) *pLastId = id;
        // Continues at the end of the match, so a match starting inside it is passed over: after
        // 4,9 the search goes on at 9. The sentence text is unchanged, so the offsets of later
        // matches still hold.
        p = static_cast<uint32_t>(span.end);
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "textnormalizer : DoExpansions End (%x)", rc);
    return rc;
}

// Finds the record after which the expanded token goes; 0 means there is none and the token is
// created as a child of the sentence. For 4,9 over tokens 0-3, 3-4, 4-6, 6-7 and 7-9 the answer is
// 4-6, and once the covered tokens are deleted the new one follows 3-4.
ResultCode tokentn_FindInsertPoint(TokenTn *pObj, uint16_t from, uint16_t to, uint16_t *pAfter) {
    *pAfter = 0;
    uint16_t id = 0;
    ResultCode rc = firstToken(pObj, &id);
    if (rc != kOk) return rc;
    struct Fields {
        uint16_t from = 0;
        uint16_t to = 0;
        uint32_t type = 0;
    };
    auto read = [&](uint16_t rec, Fields *pF) {
        ResultCode r = tokentn_ReadTokenTo(pObj, rec, &pF->to);
        if (r == kOk) r = tokentn_ReadTokenFrom(pObj, rec, &pF->from);
        if (r == kOk) r = tokentn_ReadTokenType(pObj, rec, &pF->type);
        return r;
    };
    for (uint32_t steps = 0; id != 0 && steps < kMaxWalk; ++steps) {
        Fields f;
        rc = read(id, &f);
        if (rc != kOk) return rc;
        // A token ending exactly where the match ends is tested first, ahead of the test on the
        // start. User records do not count here.
        if (f.type != TOKEN_USER_TN && f.to == to) {
            *pAfter = id;
            uint16_t next = 0;
            rc = LD_nextInSent(db(pObj), dbTag(pObj), id, &next);
            for (uint32_t n = 0; rc == kOk && next != 0 && n < kMaxWalk; ++n) {
                Fields g;
                rc = read(next, &g);
                if (rc != kOk) return rc;
                // Records with the same start are passed over. An expanded token, or a record
                // starting later, ends the search and leaves the point where it was.
                if (g.type == TOKEN_INT_TN || g.from > from) break;
                // A following record that starts before the match becomes the insertion point, so
                // the new token comes after it.
                if (g.from < from) {
                    *pAfter = next;
                    break;
                }
                rc = LD_nextInSent(db(pObj), dbTag(pObj), next, &next);
            }
            return rc;
        }
        // The first record starting at or after the match. The type is not tested, so a user
        // record that opens at the same place is accepted as the point.
        if (f.from >= from) {
            *pAfter = id;
            uint16_t next = 0;
            rc = LD_nextInSent(db(pObj), dbTag(pObj), id, &next);
            for (uint32_t n = 0; rc == kOk && next != 0 && n < kMaxWalk; ++n) {
                Fields g;
                rc = read(next, &g);
                if (rc != kOk) return rc;
                // Moves on over shorter records with the same start. For a match 4,9 after a user
                // record 4-9, the token 4-6 becomes the point and 6-7 ends the loop.
                if (g.from != from || g.to >= to) break;
                *pAfter = next;
                rc = LD_nextInSent(db(pObj), dbTag(pObj), next, &next);
            }
            return rc;
        }
        // This token starts before the match and ends after it, so the search ends with the point
        // still 0.
        if (f.type != TOKEN_USER_TN && f.to > to) return kOk;
        rc = LD_nextInSent(db(pObj), dbTag(pObj), id, &id);
        if (rc != kOk) return rc;
    }
    return kOk;
}

ResultCode saveExpansionInLingDB(TokenTn *pObj, const char *pTokenName, const char *pExpanded, uint16_t lead,
                                 uint16_t after, uint16_t *pNewId, const MatchSpan *pSpan) {
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : saveExpansionInLingDB Begin (%s)", pExpanded);
    *pNewId = 0;
    ResultCode rc = kOk;
    // With an insertion point the record is linked in after it; without one it is made as a child
    // of the sentence record.
    if (after != 0) {
        rc = LD_createNext(db(pObj), dbTag(pObj), after, pNewId);
    } else {
        uint16_t sentence = 0;
        rc = LD_findChild(db(pObj), dbTag(pObj), LD_SENTENCE_REC, 0, &sentence);
        if (rc == kOk) rc = LD_createChild(db(pObj), dbTag(pObj), LD_TOKEN_REC, sentence, pNewId);
    }
    // The field table below holds addresses, so these values need variables that live until the
    // writes are done.
    const uint32_t type = TOKEN_INT_TN;
    const auto from = static_cast<uint16_t>(pSpan->start);
    const auto to = static_cast<uint16_t>(pSpan->end);
    const char *pNorm = pExpanded + lead;
    // The map is cut by the same lead as the text, so both start at the same character. A map no
    // longer than lead has nothing left and is not written.
    const char *pMap = pObj->pLangMap->length > lead ? pObj->pLangMap->pData + lead : nullptr;
    const TokentnWordArrays *pWords = pObj->pWords;
    // Text counts include the NUL, so "ten" is written with 4. Word positions are written for two
    // or more words, and the map only if it is not empty.
    struct Field {
        uint8_t id;
        uint16_t count;
        const void *pData;
        bool write;
    } fields[] = {
        {LD_T_TYPE, 1, &type, true},
        {LD_T_FROMPOS, 1, &from, true},
        {LD_T_TOPOS, 1, &to, true},
        {LD_T_TNTAG, static_cast<uint16_t>(std::strlen(pTokenName) + 1), pTokenName, true},
        {LD_T_NORM, static_cast<uint16_t>(std::strlen(pNorm) + 1), pNorm, true},
        {LD_T_MRK, pWords->count, pWords->pPositions, pWords->count > 1},
        {LD_T_LANGMAP, static_cast<uint16_t>(pMap != nullptr ? std::strlen(pMap) + 1 : 0), pMap,
         pMap != nullptr && pMap[0] != '\0'},
    };
    for (const Field &f : fields) {
        // Also skips all writes when creating the record failed, since rc still holds that error.
        if (rc != kOk) break;
        if (!f.write) continue;
        uint16_t written = 0;
        rc = LD_writeField(db(pObj), dbTag(pObj), *pNewId, f.id, f.count, f.pData, &written);
        // A write that stores fewer items than asked is treated as a failure even if the call
        // itself returns kOk.
        if (rc == kOk && written != f.count) rc = kTokentnErrFailure;
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : saveExpansionInLingDB End (%x) ", rc);
    return rc;
}

// Walks the chain and deletes the tokens lying wholly inside the span, taking care to find its
// place again after each deletion.
ResultCode deleteSubsumedTokens(TokenTn *pObj, uint16_t from, uint16_t to) {
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : deleteSubsumedTokens (between %d,%d) Begin ",
                   from, to);
    uint16_t id = 0;
    ResultCode rc = firstToken(pObj, &id);
    // The last record passed and not deleted. It is the place to resume from, because a deleted id
    // can no longer give its successor.
    uint16_t kept = 0;
    for (uint32_t steps = 0; rc == kOk && id != 0 && steps < kMaxWalk; ++steps) {
        uint16_t recFrom = 0;
        uint16_t recTo = 0;
        uint32_t type = 0;
        rc = tokentn_ReadTokenFrom(pObj, id, &recFrom);
        if (rc == kOk) rc = tokentn_ReadTokenTo(pObj, id, &recTo);
        if (rc == kOk) rc = tokentn_ReadTokenType(pObj, id, &type);
        // A record starting at or after to ends the walk, which relies on the chain being ordered
        // by start.
        if (rc != kOk || recFrom >= to) break;
        // Only types up to TOKEN_WSPACE are deleted, and only if both ends lie in the span. For
        // 4,9 the token 4-6 goes, while 3-5 stays.
        if (type <= TOKEN_WSPACE && recFrom >= from && recTo <= to) {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "deleting key %d", id);
            rc = LD_deleteRec(db(pObj), dbTag(pObj), id);
            if (rc != kOk) {
                log_Error(pLogger, kTokentnTag, kMsgTokentnDeleteToken, "%s%d", "tokenRecId", id);
                break;
            }
            // With nothing kept so far the deleted record was the head of the chain, so the first
            // token is looked up again from the sentence.
            if (kept != 0) {
                rc = LD_nextInSent(db(pObj), dbTag(pObj), kept, &id);
            } else {
                uint16_t sentence = 0;
                rc = LD_findChild(db(pObj), dbTag(pObj), LD_SENTENCE_REC, 0, &sentence);
                if (rc == kOk) rc = LD_enquireChild(db(pObj), dbTag(pObj), LD_TOKEN_REC, sentence, &id);
            }
        } else {
            kept = id;
            rc = LD_nextInSent(db(pObj), dbTag(pObj), id, &id);
        }
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : deleteSubsumedTokens End (%x) ", rc);
    return rc;
}

}  // namespace nlex
