// Rewriting with rule sets: one rule over a text (global replacement with
// expanded targets), one set over a text (the language match, typed
// segments), all on UTF-8 text with explicit lengths.
#include <cstring>

#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/vector.h"
#include "ttt/rettt.h"
#include "ttt/rettt_internal.h"
#include "ttt/ruleset.h"

namespace nlex {

namespace {

// Buffer capacities are rounded up to multiples of this step.
constexpr uint32_t kGrowStep = 128;
// Texts stay below this length, so the length plus its closing zero still fits the capacity cap
// and offsets fit an int.
constexpr uint32_t kMaxLength = 0x7FFFFFFF;
// PCRE fills offset pairs in two thirds of the vector and uses the last third as workspace, so 30
// entries hold ten pairs: the whole match and groups 1 to 9.
constexpr int kOffsetCount = 30;
constexpr char kEscapeLead[] = "\x1B\\tn";
constexpr uint32_t kEscapeLeadLength = 4;

// The first occurrence of `needle` in the `length` bytes at `p`, else null.
const char *findBytes(const char *p, uint32_t length, const char *pNeedle, uint32_t needleLength) {
    if (needleLength == 0) return p;
    // Since i is below length, the subtraction cannot wrap, and memcmp never reads past the end.
    // An empty needle was answered above with the start of the text.
    for (uint32_t i = 0; i < length && needleLength <= length - i; ++i)
        if (p[i] == pNeedle[0] && memcmp(p + i, pNeedle, needleLength) == 0) return p + i;
    return nullptr;
}

// Returns -1 for a character that is no hex digit. The closing zero is one of these, so a digit
// scan stops at the end of a target.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte an escape stands for; `*ppText` points at the character after
// the backslash and moves past the escape.
char sub_ReadEscape(const char **ppText) {
    const char *p = *ppText;
    char c = *p++;
    switch (c) {
        case 'n': c = 10; break;
        case 't': c = 9; break;
        case 'r': c = 13; break;
        case 'f': c = 12; break;
        case 'v': c = 11; break;
        case 'b': c = 8; break;
        case 'a': c = 7; break;
        case 'e': c = 27; break;
        case 'x': {
            int value = 0;
            // At most two digits are taken: "\x41" gives 4 * 16 + 1 = 65, "A", and in "\x412" the
            // 2 stays as ordinary text. With no digit the result is a zero byte, which the buffers
            // can hold because they carry explicit lengths.
            for (int i = 0; i < 2 && hexValue(*p) >= 0; ++i) value = value * 16 + hexValue(*p++);
            c = static_cast<char>(value);
            break;
        }
        default:
            // Up to three octal digits in all: "\101" gives (1 * 8 + 0) * 8 + 1 = 65. Three digits
            // can exceed a byte, so "\777" = 511 is cut to 255. A character with no special
            // meaning stands for itself, which is how a target writes a literal dollar sign as
            // "\$".
            if (c >= '0' && c <= '7') {
                int value = c - '0';
                for (int i = 0; i < 2 && *p >= '0' && *p <= '7'; ++i) value = value * 8 + (*p++ - '0');
                c = static_cast<char>(value & 0xFF);
            }
    }
    *ppText = p;
    return c;
}

// Gives an empty buffer its first 128 bytes, so that every result has text.
ResultCode ensureStorage(RetttExec *x, SubBuffer *pBuffer) {
    // Appending nothing allocates nothing, so a result that stayed empty can still have a null
    // pointer here. The zeroed block then serves as an empty, terminated string.
    if (pBuffer->pData != nullptr) return kOk;
    pBuffer->pData = static_cast<char *>(heap_Calloc(x->pContext->pHeap, 1, kGrowStep));
    if (pBuffer->pData == nullptr) {
        log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgOutOfMemory, nullptr);
        return kRetttExecNoMemory;
    }
    pBuffer->capacity = kGrowStep;
    pBuffer->length = 0;
    return kOk;
}

// Replaces the buffer's text by the `length` bytes at `pText`.
ResultCode setText(RetttExec *x, SubBuffer *pBuffer, const char *pText, uint32_t length) {
    pBuffer->length = 0;
    if (pBuffer->pData != nullptr) pBuffer->pData[0] = '\0';
    ResultCode rc = sub_Append(x, pBuffer, pText, length, length);
    return rc_Ok(rc) ? ensureStorage(x, pBuffer) : rc;
}

// Exchanges ownership of the storage without copying text; both buffers still have to be freed
// once.
void swapBuffers(SubBuffer *pA, SubBuffer *pB) {
    const SubBuffer t = *pA;
    *pA = *pB;
    *pB = t;
}

// A segment's escape: where its value starts and ends (the backslash that
// closes it), when the segment starts with a well-formed domain escape.
bool escapeValue(const char *pSegment, uint32_t length, const char **ppValue, const char **ppClose) {
    if (length < kEscapeLeadLength + 1 || pSegment[kEscapeLeadLength] != '=') return false;
    const char *pValue = pSegment + kEscapeLeadLength + 1;
    const auto *pClose =
        static_cast<const char *>(memchr(pValue, '\\', length - (kEscapeLeadLength + 1)));
    if (pClose == nullptr) return false;
    *ppValue = pValue;
    *ppClose = pClose;
    return true;
}

// Replace leaves the escapes in the text so that later rules of the set can still recognise their
// segments; Strip therefore has to follow the last rule.
enum class TypedStep { Replace, Strip };

// One rule over the segments marked for the set's type (Replace), or the
// removal of the escapes that mark them (Strip). A segment runs from an
// escape lead to the next lead or the end; it is marked when its escape's
// value contains the type text.
ResultCode ruleset_ApplyTyped(Ruleset *s, TypedStep step, const RetttRule *pRule, const char *pText,
                              uint32_t length, uint32_t limitBase, SubBuffer *pResult) {
    RetttExec *x = s->pExec;
    if (s->pName == nullptr) return kRetttNameState;
    const uint32_t typeLength = static_cast<uint32_t>(strlen(s->pType));
    pResult->length = 0;
    const char *pLead = findBytes(pText, length, kEscapeLead, kEscapeLeadLength);
    // Text ahead of the first lead belongs to no segment and is copied unchanged. Without a lead
    // that is the whole text, and the loop below is not entered.
    const uint32_t before = pLead != nullptr ? static_cast<uint32_t>(pLead - pText) : length;
    ResultCode rc = sub_Append(x, pResult, pText, before, limitBase);
    SubBuffer piece{};
    for (uint32_t at = before; rc_Ok(rc) && at < length;) {
        const char *pSegment = pText + at;
        // `at` always stands on a lead, so at least four bytes remain and the subtraction cannot
        // wrap. Searching behind the lead keeps the segment from finding itself.
        const char *pNext = findBytes(pSegment + kEscapeLeadLength, length - at - kEscapeLeadLength, kEscapeLead,
                                      kEscapeLeadLength);
        const uint32_t segmentLength = pNext != nullptr ? static_cast<uint32_t>(pNext - pSegment) : length - at;
        const char *pValue = nullptr;
        const char *pClose = nullptr;
        // The type may stand anywhere in the value: type "abc" also marks a segment whose value is
        // "xabcy".
        const bool marked = escapeValue(pSegment, segmentLength, &pValue, &pClose) &&
                            findBytes(pValue, static_cast<uint32_t>(pClose - pValue), s->pType, typeLength) != nullptr;
        if (!marked) {
            rc = sub_Append(x, pResult, pSegment, segmentLength, limitBase);
        } else if (step == TypedStep::Strip) {
            // The escape includes its closing backslash. For ESC "\tn=abc\hello" it is 9 of 14
            // bytes, so the 5 bytes of "hello" are kept.
            const uint32_t escapeLength = static_cast<uint32_t>(pClose - pSegment) + 1;
            rc = sub_Append(x, pResult, pClose + 1, segmentLength - escapeLength, limitBase);
        } else {
            // The rule sees the segment as a text of its own, escape included: anchors refer to
            // the segment's ends, and a match cannot run into the next segment. `piece` is reused
            // from one segment to the next and freed after the loop.
            rc = rettt_ApplyRule(x, pRule, pSegment, segmentLength, limitBase, &piece);
            if (rc_Ok(rc)) rc = sub_Append(x, pResult, piece.pData, piece.length, limitBase);
        }
        at += segmentLength;
    }
    sub_Free(x->pContext->pHeap, &piece);
    return rc_Ok(rc) ? ensureStorage(x, pResult) : rc;
}

void lowerAscii(char *p) {
    for (; *p != '\0'; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
}

// The closing zero is not a separator, so skipping separators stops at the end of the list.
bool isListSeparator(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r' || c == ','; }

}  // namespace

// Clearing the structure leaves an empty buffer that can be filled again.
void sub_Free(Heap *pHeap, SubBuffer *pBuffer) {
    heap_Free(pHeap, pBuffer->pData);
    *pBuffer = SubBuffer{};
}

// On refusal or failed allocation the buffer keeps its earlier text and stays owned by the caller.
// `pBytes` must not point into the buffer, since growing may move it.
ResultCode sub_Append(RetttExec *x, SubBuffer *b, const char *pBytes, uint32_t n, uint32_t limitBase) {
    if (b == nullptr || (pBytes == nullptr && n != 0)) {
        log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgAppendArg, nullptr);
        return kRetttExecInvalidArg;
    }
    if (n == 0) return kOk;
    // The sum is formed in 64 bits so that two 32-bit lengths cannot wrap past the checks below.
    const uint64_t newLength = static_cast<uint64_t>(b->length) + n;
    // Growth is refused only when the result has reached the growth limit and is also more than
    // twice the base. Short texts may therefore grow by a larger factor, and a long text may still
    // double.
    if (newLength >= kMaxLength ||
        (newLength >= kRetttGrowthLimit && newLength > 2 * static_cast<uint64_t>(limitBase))) {
        log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgLimit, "%s%llu", "bufferLimitBytes",
                  static_cast<unsigned long long>(newLength));
        return kRetttExecLimit;
    }
    if (newLength + 1 > b->capacity) {
        // Steps of 128 bytes, at least doubling, so that a long result is
        // not copied again for every step whatever the host's realloc does.
        uint64_t capacity = (newLength / kGrowStep + 1) * kGrowStep;
        // With capacity 256 and a new length of 300, rounding gives 384 and doubling raises it to
        // 512. The rounding always leaves room for the closing zero: length 128 gives 256, not
        // 128.
        if (capacity < 2ull * b->capacity) capacity = 2ull * b->capacity;
        if (capacity > kMaxLength) capacity = kMaxLength;
        auto *p = static_cast<char *>(heap_Realloc(x->pContext->pHeap, b->pData, static_cast<size_t>(capacity)));
        if (p == nullptr) {
            log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgOutOfMemory, nullptr);
            return kRetttExecNoMemory;
        }
        b->pData = p;
        b->capacity = static_cast<uint32_t>(capacity);
    }
    memcpy(b->pData + b->length, pBytes, n);
    b->length = static_cast<uint32_t>(newLength);
    b->pData[b->length] = '\0';
    return kOk;
}

ResultCode sub_AppendSubstitute(RetttExec *x, SubBuffer *b, const char *pTarget, const char *pSubject,
                                const int *pOffsets, uint32_t groupCount, uint32_t limitBase) {
    if (b == nullptr || pTarget == nullptr || pSubject == nullptr || pOffsets == nullptr) {
        log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgSubstituteArg, nullptr);
        return kRetttExecInvalidArg;
    }
    ResultCode rc = kOk;
    for (const char *p = pTarget; rc_Ok(rc) && *p != '\0';) {
        if (p[0] == '$' && p[1] >= '0' && p[1] <= '9') {
            uint32_t group = 0;
            // All following digits belong to the reference, so "$12" is group 12 and never group 1
            // followed by "2"; a target writes the latter as "$1\x32". Accumulation stops once the
            // number is out of range, which keeps a long digit run from overflowing.
            for (++p; *p >= '0' && *p <= '9'; ++p)
                if (group < groupCount) group = group * 10 + static_cast<uint32_t>(*p - '0');
            // A group that took no part in the match has negative offsets in PCRE. Like a number
            // beyond the available groups, it adds nothing, and the reference itself disappears
            // from the output.
            if (group < groupCount && pOffsets[2 * group] >= 0 && pOffsets[2 * group + 1] >= pOffsets[2 * group])
                rc = sub_Append(x, b, pSubject + pOffsets[2 * group],
                                static_cast<uint32_t>(pOffsets[2 * group + 1] - pOffsets[2 * group]), limitBase);
        } else if (p[0] == '\\' && p[1] != '\0') {
            ++p;
            const char c = sub_ReadEscape(&p);
            rc = sub_Append(x, b, &c, 1, limitBase);
        } else {
            // Any other byte, a '$' before a non-digit and a backslash that
            // ends the target are copied as they stand.
            rc = sub_Append(x, b, p, 1, limitBase);
            ++p;
        }
    }
    return rc;
}

// Scans from left to right, appending the text between matches and then the expanded target.
// Replaced text is not searched again by the same rule. `pResult` must not be the buffer behind
// `pText`, because it is emptied first.
ResultCode rettt_ApplyRule(RetttExec *x, const RetttRule *pRule, const char *pText, uint32_t length,
                           uint32_t limitBase, SubBuffer *pResult) {
    if (x == nullptr || pRule == nullptr || pText == nullptr || pResult == nullptr) return kRetttExecInvalidArg;
    // PCRE takes lengths and offsets as int, so the length must fit one.
    if (length >= 0x80000000u) {
        log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgTextTooLong, "%s%u", "bufferBytes", length);
        return kRetttExecLimit;
    }
    pResult->length = 0;
    if (pResult->pData != nullptr) pResult->pData[0] = '\0';
    int offsets[kOffsetCount];
    const int textLength = static_cast<int>(length);
    int start = 0;
    int copied = 0;  // the end of the previous match: what is appended so far
    int previousStart = -1;
    int previousEnd = -1;
    ResultCode rc = kOk;
    for (;;) {
        // The text is checked as UTF-8 by the first search only: every later
        // one starts on a character boundary of the same text.
        int answer = pcrewrap_Exec(x->hPcre, pRule->pPattern, pRule->patternSize, nullptr, pText, textLength, start,
                                   previousEnd < 0 ? 0 : kPcreNoUtf8Check, offsets, kOffsetCount);
        // Without this step an empty match would be found at the same place forever. Pattern "x*"
        // with target "-" on "ab" matches empty at 0, again at 0, then at 1 after the step, and
        // finally at 2, giving "-a-b-".
        if (answer >= 0 && offsets[0] == previousStart && offsets[1] == previousEnd) {
            // An empty match where the last one was: look again one whole
            // character further on.
            int next = previousEnd + 1;
            while (next < textLength && (static_cast<uint8_t>(pText[next]) & 0xC0) == 0x80) ++next;
            answer = pcrewrap_Exec(x->hPcre, pRule->pPattern, pRule->patternSize, nullptr, pText, textLength, next,
                                   kPcreNoUtf8Check, offsets, kOffsetCount);
        }
        if (answer < 0) {
            // No further match is the normal end of the loop; other negative answers make the
            // whole call fail.
            if (pcrewrap_MapError(answer) != kPcreNoMatch) rc = pcrewrap_ReportFailure(x->pContext->pLogger,
                                                                                       kRetttLogTag, answer);
            break;
        }
        // PCRE answers 0 when the pattern has more groups than the vector can hold; the ten pairs
        // that fit are then filled.
        const uint32_t groups = answer == 0 ? kOffsetCount / 3 : static_cast<uint32_t>(answer);
        rc = sub_Append(x, pResult, pText + copied, static_cast<uint32_t>(offsets[0] - copied), limitBase);
        if (rc_Ok(rc)) rc = sub_AppendSubstitute(x, pResult, pRule->pTarget, pText, offsets, groups, limitBase);
        if (rc_Failed(rc)) break;
        copied = offsets[1];
        start = offsets[1];
        previousStart = offsets[0];
        previousEnd = offsets[1];
        // A match that reaches the end finishes the scan, so "a*" with target "-" turns "aa" into
        // "-" without a second, empty match at the end. It also keeps the step after an empty
        // match within the text.
        if (offsets[1] >= textLength) break;
    }
    // Adds what follows the last match, which is the whole text if nothing matched.
    if (rc_Ok(rc)) rc = sub_Append(x, pResult, pText + copied, static_cast<uint32_t>(textLength - copied), limitBase);
    return rc_Ok(rc) ? ensureStorage(x, pResult) : rc;
}

// Has lasting effects beyond the answer: the stored "langcode" and the set's own language list are
// both turned to lower case, so the comparisons below can be exact. Callers must check the result
// code first, as `*pMatches` may be true even when storing the code failed.
ResultCode ruleset_MatchesLanguage(Ruleset *s, bool *pMatches) {
    *pMatches = false;
    if (s->pLanguage == nullptr) return kRetttInvalidArg;
    // A set for every language is accepted before "langcode" is read, so it works even when that
    // parameter is absent.
    if (strcmp(s->pLanguage, "*") == 0) {
        *pMatches = true;
        return kOk;
    }
    ParamContainer *pParams = s->pContext->pParams;
    const char *pStored = nullptr;
    ResultCode rc = paramc_GetString(pParams, "langcode", &pStored);
    if (rc_Failed(rc)) return rc;
    Heap *pHeap = s->pContext->pHeap;
    const size_t codeLength = strlen(pStored);
    auto *pCode = static_cast<char *>(heap_Malloc(pHeap, codeLength + 1));
    if (pCode == nullptr) return retttReportNoMemory(s->pContext);
    memcpy(pCode, pStored, codeLength + 1);
    lowerAscii(pCode);
    if (strcmp(pCode, pStored) != 0) rc = paramc_SetString(pParams, "langcode", pCode);
    lowerAscii(s->pLanguage);
    const char *pList = s->pLanguage;
    const size_t listLength = strlen(pList);
    // A list that consists of two letters and a star compares only those letters: "en*" accepts
    // "en" as well as "enu".
    if (listLength == 3 && pList[2] == '*') {
        *pMatches = codeLength >= 2 && pList[0] == pCode[0] && pList[1] == pCode[1];
    } else {
        for (const char *p = pList; *p != '\0' && !*pMatches;) {
            while (isListSeparator(*p)) ++p;
            // Words must equal the code in full, so "en" in a list does not accept "enu". The
            // length test also keeps the empty word after a trailing separator from matching an
            // empty code.
            const char *pWord = p;
            while (*p != '\0' && !isListSeparator(*p)) ++p;
            const size_t wordLength = static_cast<size_t>(p - pWord);
            *pMatches = wordLength != 0 && wordLength == codeLength && memcmp(pWord, pCode, wordLength) == 0;
        }
    }
    heap_Free(pHeap, pCode);
    return rc;
}

ResultCode ruleset_Apply(Ruleset *s, const char *pText, uint32_t length, SubBuffer *pResult) {
    if (s->pName == nullptr) return kRetttNameState;
    if (s->pLanguage == nullptr) return kRetttInvalidArg;
    RetttExec *x = s->pExec;
    bool matchesLanguage = false;
    ResultCode rc = ruleset_MatchesLanguage(s, &matchesLanguage);
    if (rc_Failed(rc)) return rc;
    // A set for another language is no error: the text passes through unchanged.
    if (!matchesLanguage) return setText(x, pResult, pText, length);
    Heap *pHeap = x->pContext->pHeap;
    // One base serves all rules of the set, so the allowance does not compound from rule to rule:
    // with a base of 1000, twice the base stays 2000 however many rules run.
    const uint32_t limitBase = x->baseLength != 0 ? x->baseLength : length;
    SubBuffer current{};
    SubBuffer next{};
    rc = setText(x, &current, pText, length);
    const size_t ruleCount = vector_Size(s->pRules);
    // A typed set first runs all its rules and then goes over them again to remove the escapes.
    // With no rules neither pass does anything, and the escapes stay.
    const int passes = s->pType != nullptr ? 2 : 1;
    for (int pass = 0; pass < passes && rc_Ok(rc); ++pass) {
        for (size_t i = 0; i < ruleCount && rc_Ok(rc); ++i) {
            const RetttRule *pRule = vector_At<RetttRule>(s->pRules, i);
            if (pRule == nullptr) {
                log_Error(x->pContext->pLogger, kRetttLogTag, kRetttMsgVectorGet, nullptr);
                rc = kRetttVectorFailed;
            } else if (s->pType == nullptr) {
                rc = rettt_ApplyRule(x, pRule, current.pData, current.length, limitBase, &next);
            } else {
                rc = ruleset_ApplyTyped(s, pass == 0 ? TypedStep::Replace : TypedStep::Strip, pRule, current.pData,
                                        current.length, limitBase, &next);
            }
            // Each rule works on the output of the one before, so order matters: "a" to "b"
            // followed by "b" to "c" turns "a" into "c". The old input buffer becomes the next
            // output and keeps its storage.
            if (rc_Ok(rc)) swapBuffers(&current, &next);
        }
    }
    if (rc_Ok(rc)) {
        // Once the language has matched, `pResult` is not touched before this point, so a failing
        // rule leaves its earlier content in place.
        rc = setText(x, pResult, current.pData, current.length);
        if (rc == kRetttExecNoMemory) rc = kRetttNoMemory;
    }
    sub_Free(pHeap, &current);
    sub_Free(pHeap, &next);
    return rc;
}

}  // namespace nlex
