// The check functions of the token normaliser's check trees (map 0): number
// comparisons of a submatch, the lexicon test "_ISTOKEN", the combinations
// "_AND" and "_OR", and "_NOTNULL". Each appends one word, "TRUE" or
// "FALSE", to the function context's output buffer.
//
// Numbers are read as unsigned 32-bit values that saturate at 4294967295,
// so amounts and years compare as the rules mean them.
#include <cstring>

#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/tokenizer.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"

namespace nlex {

namespace {

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }

// Frees the buffer on every way out of the scope, so the early returns on error need no cleanup of
// their own. The buffer starts zeroed and still has to go through tokentn_StrBufInit before text
// is added.
struct StrBufGuard {
    TokenTn *pObj;
    TokentnStrBuf buf{};
    ~StrBufGuard() { tokentn_StrBufFree(pObj, &buf); }
};

// The common exit of the checks: it sets the optional flag, traces the word and appends it to the
// output buffer. The flag is set before the append, so a caller must look at the return code
// first; a failed append still leaves a flag value behind.
ResultCode writeResult(TokenTn *pObj, bool value, uint32_t *pFlag) {
    const char *pWord = value ? "TRUE" : "FALSE";
    if (pFlag != nullptr) *pFlag = value ? 1 : 0;
    if (pObj->dumpFlag != 0) log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%s", pWord);
    return tokentn_StrBufAppend(pObj, pObj->pFunctionContext->pOut, pWord);
}

// Unset and Bad are kept apart because the checks answer them differently. An unset submatch makes
// a number comparison or "_ISTOKEN" TRUE and "_NOTNULL" FALSE; an index that selects nothing makes
// each of them FALSE.
enum class Selected { Span, Unset, Bad };

// The span a node's submatch index selects.
Selected selectSpan(TokenTn *pObj, MatchSpan *pSpan) {
    const TokentnFunctionContext *pFc = pObj->pFunctionContext;
    // Index 0 means the whole match; index n is held at submatches[n - 1], so index 3 reads
    // element 2. The index must pass both the count of this match and the table size
    // kTokentnMaxSubmatches before the array is read.
    const uint16_t index = pFc->submatchIndex;
    if (index == 0) {
        *pSpan = pFc->span;
    } else if (pFc->pBody != nullptr && index <= pFc->pBody->submatchCount && index <= kTokentnMaxSubmatches) {
        *pSpan = pFc->pBody->submatches[index - 1];
    } else {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadMatchIndex, "%s%d", "index", index);
        return Selected::Bad;
    }
    // A negative start or end marks a span without text. This is tested here for the whole match
    // as well, so callers that get Span may convert both ends to unsigned.
    if (pSpan->start < 0 || pSpan->end < 0) return Selected::Unset;
    return Selected::Span;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The text read as a decimal number; a text with other characters than
// blanks and digits is reported and reads as 0.
uint32_t numberOf(TokenTn *pObj, const char *pText) {
    // The whole text is checked before any digit is used, so "12a" reads as 0 and not as 12. An
    // empty or all-blank text passes this loop and also reads as 0, without a report.
    for (const char *p = pText; *p != '\0'; ++p) {
        if (!isBlank(*p) && (*p < '0' || *p > '9')) {
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadInteger, "%s%s", "string", pText);
            return 0;
        }
    }
    const char *p = pText;
    while (isBlank(*p)) ++p;
    // The sum is kept in 64 bits and capped after every digit. From the cap 4294967295, one more
    // digit gives at most 42949672959, which still fits, so a digit string of any length stays at
    // the cap instead of wrapping round to a small number.
    uint64_t value = 0;
    // Reading stops at the first blank after the digits; "12 34" therefore gives 12.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

// Appends the sentence text of the span.
ResultCode appendSpan(TokenTn *pObj, TokentnStrBuf *pBuf, const MatchSpan &span) {
    // Needs a span that selectSpan returned as Span: a negative position would turn into a huge
    // unsigned one in these casts.
    return tokentn_StrBufAppendRange(pObj, pBuf, static_cast<uint32_t>(span.start), static_cast<uint32_t>(span.end));
}

enum class Compare { Less, Greater, Equal };

// The submatch is the left operand and the node's argument the right one. With the submatch "07"
// and the argument "13", the values are 7 and 13, so Less gives TRUE, Greater and Equal FALSE. An
// error code comes back only when a buffer operation fails; bad input still yields a word.
ResultCode compareNumber(TokenTn *pObj, uint32_t *pFlag, Compare how, const char *pName) {
    const TokentnFunctionContext *pFc = pObj->pFunctionContext;
    const char *pArgument = pFc->pArgument != nullptr ? pFc->pArgument : "";
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%s( %d, %s ) = ", pName, pFc->submatchIndex,
                       pArgument);
    MatchSpan span{};
    const Selected selected = selectSpan(pObj, &span);
    if (selected == Selected::Bad) return writeResult(pObj, false, pFlag);
    // An optional group that took no part in the match does not block the rule: the comparison
    // counts as passed, whatever the argument is.
    if (selected == Selected::Unset) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "NULL SUBMATCH");
        return writeResult(pObj, true, pFlag);
    }
    StrBufGuard text{pObj};
    ResultCode rc = tokentn_StrBufInit(pObj, &text.buf);
    if (rc == kOk) rc = appendSpan(pObj, &text.buf, span);
    if (rc != kOk) return rc;
    const uint32_t value = numberOf(pObj, text.buf.pData);
    // A missing argument was replaced by "" above and so compares as 0, as does one with
    // characters other than blanks and digits.
    const uint32_t limit = numberOf(pObj, pArgument);
    bool result = value == limit;
    if (how == Compare::Less) result = value < limit;
    if (how == Compare::Greater) result = value > limit;
    return writeResult(pObj, result, pFlag);
}

// Works on the text of its argument, which must be two words separated by one or more blanks.
// "TRUE FALSE" gives FALSE for "_AND" and TRUE for "_OR".
ResultCode combine(TokenTn *pObj, uint32_t *pFlag, bool both, const char *pName) {
    const char *pArgument = pObj->pFunctionContext->pArgument != nullptr ? pObj->pFunctionContext->pArgument : "";
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "%s( %s ) = ", pName, pArgument);
    const char *pBlank = std::strchr(pArgument, ' ');
    const char *pSecond = pBlank;
    while (pSecond != nullptr && *pSecond == ' ') ++pSecond;
    // Refuses a single word, a missing second word and any blank after the second word, so "TRUE
    // TRUE " with a trailing blank is reported and gives FALSE. The null test comes first because
    // pSecond is null too when there is no blank.
    if (pBlank == nullptr || *pSecond == '\0' || std::strchr(pSecond, ' ') != nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadOperands, "%s%s", "string", pArgument);
        return writeResult(pObj, false, pFlag);
    }
    // The first word is not terminated, so its length is compared as well as its characters. A
    // word other than "TRUE" counts as false without a report.
    const bool first = static_cast<size_t>(pBlank - pArgument) == 4 && std::strncmp(pArgument, "TRUE", 4) == 0;
    const bool second = std::strcmp(pSecond, "TRUE") == 0;
    return writeResult(pObj, both ? (first && second) : (first || second), pFlag);
}

// Field `n` (from 1) of the value, split at the separator: its start and
// length. Fields beyond the last separator are empty.
void fieldOf(const char *pValue, char separator, uint32_t n, const char **ppField, size_t *pLength) {
    // The result points into the value and is not terminated; callers must use the length. With
    // the separator "|", field 2 of "a|b|c" is "b" with length 1, and field 4 is the end of the
    // string with length 0.
    const char *p = pValue;
    for (uint32_t i = 1; i < n; ++i) {
        const char *pNext = std::strchr(p, separator);
        if (pNext == nullptr) {
            *ppField = p + std::strlen(p);
            *pLength = 0;
            return;
        }
        p = pNext + 1;
    }
    const char *pEnd = std::strchr(p, separator);
    *ppField = p;
    *pLength = pEnd != nullptr ? static_cast<size_t>(pEnd - p) : std::strlen(p);
}

// The layout of one dictionary's values: which field holds the label compared with the node's
// argument, which the domain, and which the replacement text. Field numbers count from 1, as
// fieldOf expects.
struct DictSpec {
    const char *pName;
    uint32_t labelField;
    uint32_t domainField;
    uint32_t orthField;  // 0 none
};

// Looks the key up in one dictionary; *pFound 1 when a value matches.
ResultCode lookupDict(TokenTn *pObj, const DictSpec &dict, uint32_t *pFound) {
    *pFound = 0;
    const TokentnFunctionContext *pFc = pObj->pFunctionContext;
    const char *pArgument = pFc->pArgument != nullptr ? pFc->pArgument : "";
    const char *pDomain = pFc->pDomainName != nullptr ? pFc->pDomainName : "";
    char **ppValues = nullptr;
    uint16_t count = 0;
    uint8_t separator = 0;
    // The key is the stage's shared buffer, filled by tokentn_IsToken. The second attempt below
    // rewrites it in place, so its content cannot be relied on after this call.
    TokentnStrBuf *pKey = pObj->pLookupKey;
    ResultCode rc = fe_dctlkp_Lookup(pObj->hDctLkp.pObj, pObj->hDctLkp.tag, dict.pName, pKey->pData, &ppValues,
                                     &count, &separator);
    if (rc != kOk) return rc;
    // The text is tried as it stands in the sentence first; only when that finds nothing is it
    // turned into its canonical form and looked up once more.
    if (count == 0) {
        rc = fe_dctlkp_ConvertToCanonicalWord(pObj->hDctLkp.pObj, pObj->hDctLkp.tag, pDomain, pKey->pData);
        if (rc != kOk) return rc;
        // The conversion changes the bytes behind the buffer's back, so the length has to be set
        // again from the terminator. An empty canonical form counts as not found, not as an error.
        pKey->length = static_cast<uint16_t>(std::strlen(pKey->pData));
        if (pKey->length == 0) return kOk;
        count = 0;
        rc = fe_dctlkp_Lookup(pObj->hDctLkp.pObj, pObj->hDctLkp.tag, dict.pName, pKey->pData, &ppValues, &count,
                              &separator);
        if (rc != kOk) return rc;
        if (count == 0) return kOk;
    }
    const char sep = static_cast<char>(separator);
    // The first value that passes all tests decides; later ones are not read. A malformed value is
    // reported and skipped, so it does not spoil the others of the same key.
    for (uint32_t v = 0; ppValues != nullptr && v < count && ppValues[v] != nullptr; ++v) {
        const char *pValue = ppValues[v];
        // The zero separator needs its own test: strchr would find the terminator of any string
        // and let the value through.
        if (sep == '\0' || std::strchr(pValue, sep) == nullptr) {
            const char sepText[2] = {sep, '\0'};
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadDictValue, "%s%s%s%s", "dictionaryStr", pValue,
                      "fieldSeparator", sepText);
            continue;
        }
        const char *pLabel = nullptr;
        size_t labelLength = 0;
        fieldOf(pValue, sep, dict.labelField, &pLabel, &labelLength);
        // The lengths must agree before the characters are compared, or the label "DATE" would
        // pass for the argument "DATES". An empty label never matches, and so neither does an
        // empty argument.
        if (labelLength == 0 || labelLength != std::strlen(pArgument) ||
            std::strncmp(pLabel, pArgument, labelLength) != 0)
            continue;
        const char *pDomainField = nullptr;
        size_t domainLength = 0;
        fieldOf(pValue, sep, dict.domainField, &pDomainField, &domainLength);
        if (domainLength != 0 && std::strstr(pDomainField, pDomain) == nullptr) {
            if (pObj->dumpFlag != 0)
                log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0,
                               "search word \"%s\", domain=\"%s\" - blocked on domain", pArgument, pDomain);
            continue;
        }
        if (dict.orthField != 0) {
            const char *pOrth = nullptr;
            size_t orthLength = 0;
            fieldOf(pValue, sep, dict.orthField, &pOrth, &orthLength);
            if (orthLength == 0) {
                log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnEmptyOrth, "%s%s%s%s", "argStr", pArgument,
                          "dictStr", pValue);
                continue;
            }
            // The field is appended through a bounded copy: the value's
            // own bytes are left as the service keeps them.
            StrBufGuard orth{pObj};
            rc = tokentn_StrBufInit(pObj, &orth.buf);
            // The size is checked while it is still a size_t; after the narrowing to 16 bits
            // below, an overlong field could look short.
            if (rc == kOk && orthLength > kTokentnStrBufMax) rc = kTokentnErrNoMemory;
            if (rc == kOk) rc = tokentn_StrBufGrow(pObj, &orth.buf, static_cast<uint32_t>(orthLength));
            if (rc != kOk) return rc;
            std::memcpy(orth.buf.pData, pOrth, orthLength);
            orth.buf.pData[orthLength] = '\0';
            orth.buf.length = static_cast<uint16_t>(orthLength);
            // The replacement text is left in pCurrentExpansion, which tokentn_IsToken has emptied
            // beforehand and recordExpansion then reads.
            rc = tokentn_StrBufAppendBuf(pObj, pObj->pCurrentExpansion, &orth.buf);
            if (rc != kOk) return rc;
        }
        *pFound = 1;
        return kOk;
    }
    return kOk;
}

// Records the current expansion for the candidate body.
ResultCode recordExpansion(TokenTn *pObj) {
    const TokentnFunctionContext *pFc = pObj->pFunctionContext;
    MatchBody *pBody = pFc->pBody;
    if (pBody == nullptr) return kOk;
    // A full table costs only the expansion: the function still succeeds, so the check itself
    // stays TRUE.
    if (pBody->expansionCount >= kMatchMaxExpansions) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0,
                       "expansion of submatch %d not recorded: the match holds %d already", pFc->submatchIndex,
                       static_cast<int>(kMatchMaxExpansions));
        return kOk;
    }
    TokentnStrBuf *pList = pObj->pExpansionList;
    // Taken before the append, which moves the length: this is where the new text starts in the
    // shared list. An offset also stays valid if the buffer's storage moves.
    const uint16_t offset = pList->length;
    const ResultCode rc = tokentn_StrBufAppendZ(pObj, pList, pObj->pCurrentExpansion->pData);
    if (rc != kOk) return rc;
    pBody->expansions[pBody->expansionCount] = MatchExpansion{pFc->submatchIndex, offset};
    // Counted only after the append has succeeded, so a failure leaves no entry that points at
    // missing text.
    ++pBody->expansionCount;
    return kOk;
}

}  // namespace

ResultCode tokentn_LessThan(TokenTn *pObj, uint32_t *pFlag) {
    return compareNumber(pObj, pFlag, Compare::Less, "_LESSTHAN");
}
ResultCode tokentn_GreaterThan(TokenTn *pObj, uint32_t *pFlag) {
    return compareNumber(pObj, pFlag, Compare::Greater, "_GREATERTHAN");
}
ResultCode tokentn_EqualTo(TokenTn *pObj, uint32_t *pFlag) {
    return compareNumber(pObj, pFlag, Compare::Equal, "_EQUALTO");
}
ResultCode tokentn_And(TokenTn *pObj, uint32_t *pFlag) { return combine(pObj, pFlag, true, "_AND"); }
ResultCode tokentn_Or(TokenTn *pObj, uint32_t *pFlag) { return combine(pObj, pFlag, false, "_OR"); }

ResultCode tokentn_NotNull(TokenTn *pObj, uint32_t *pFlag) {
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "_NOTNULL( %d ) = ",
                       pObj->pFunctionContext->submatchIndex);
    MatchSpan span{};
    // An index that selects nothing is reported by selectSpan and gives FALSE, just like an unset
    // submatch.
    return writeResult(pObj, selectSpan(pObj, &span) == Selected::Span, pFlag);
}

ResultCode tokentn_IsToken(TokenTn *pObj, uint32_t *pFlag) {
    const TokentnFunctionContext *pFc = pObj->pFunctionContext;
    const char *pArgument = pFc->pArgument != nullptr ? pFc->pArgument : "";
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "_ISTOKEN( %d, %s ) = ", pFc->submatchIndex,
                       pArgument);
    MatchSpan span{};
    const Selected selected = selectSpan(pObj, &span);
    if (selected == Selected::Bad) return writeResult(pObj, false, pFlag);
    if (selected == Selected::Unset) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "NULL SUBMATCH");
        return writeResult(pObj, true, pFlag);
    }
    TokentnStrBuf *pKey = pObj->pLookupKey;
    TokentnStrBuf *pCopy = pObj->pWordCopy;
    // The resets run only after the null tests, as the operands are evaluated from left to right.
    // A failing reset is reported as an invalid handle too.
    if (pKey == nullptr || pCopy == nullptr || pObj->pCurrentExpansion == nullptr || pObj->pExpansionList == nullptr ||
        tokentn_StrBufReset(pObj, pKey) != kOk || tokentn_StrBufReset(pObj, pCopy) != kOk)
        return kTokentnErrInvalidHandle;
    ResultCode rc = appendSpan(pObj, pKey, span);
    // A second copy of the text is kept because a lookup may overwrite the key with its canonical
    // form.
    if (rc == kOk) rc = appendSpan(pObj, pCopy, span);
    if (rc != kOk) return rc;
    if (pObj->dumpFlag != 0)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "search word \"%s\", domain=\"%s\"",
                       pKey->pData, pFc->pDomainName != nullptr ? pFc->pDomainName : "");
    rc = tokentn_StrBufReset(pObj, pObj->pCurrentExpansion);
    if (rc != kOk) return rc;

    // The order is the precedence: a match in an earlier dictionary ends the search. Only "tn" has
    // a replacement field, so a word already found in "tnlab" records no expansion.
    static constexpr DictSpec kDicts[] = {{"tnlab", 1, 2, 0}, {"tn", 2, 3, 1}, {"g2p", 2, 3, 0}};
    for (size_t d = 0; d < sizeof kDicts / sizeof kDicts[0]; ++d) {
        if (d != 0) {
            // Restores the sentence text, so that each dictionary is first asked for the original
            // spelling and not for the canonical form left by the one before.
            rc = tokentn_StrBufReset(pObj, pKey);
            if (rc == kOk) rc = tokentn_StrBufAppendBuf(pObj, pKey, pCopy);
            if (rc != kOk) return rc;
        }
        uint32_t found = 0;
        rc = lookupDict(pObj, kDicts[d], &found);
        // A failing lookup ends the check with its error code and no word is written; a word that
        // is merely absent goes on to the next dictionary.
        if (rc != kOk) return rc;
        if (found == 0) continue;
        if (kDicts[d].orthField != 0) {
            rc = recordExpansion(pObj);
            if (rc != kOk) return rc;
        }
        return writeResult(pObj, true, pFlag);
    }
    return writeResult(pObj, false, pFlag);
}

}  // namespace nlex
