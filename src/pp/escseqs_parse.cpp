// Escape-sequence parsing: the named patterns, names, arguments and the
// multi-word state.
//
// A parse sees the text from the ESC to the end of the input block and
// never reads past it: every group offset the matcher reports is checked
// against that length, and the search for an argument's closing backslash
// stops at the block's end.
#include <cstring>

#include "pp/escseqs.h"
#include "runtime/log.h"
#include "runtime/pcrewrap.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

constexpr const char kTag[] = "PP";
constexpr uint32_t kMsgNoData = 1805;
constexpr int kOvecSize = 100;
constexpr WChar kEsc = 0x1B;
constexpr WChar kBackslash = '\\';
constexpr WChar kQuote = '"';

// One match over the sequence's bytes.
struct Match {
    int ov[kOvecSize];
    int groups;  // captured pairs + 1; 0 for no match
};

struct Parse {
    EscSeqs *pObj;
    EscdData *pData;
    const WChar *pText;  // from the ESC
    uint32_t units;      // readable from pText
    const char *pSubject;
    int length;          // bytes, units * 2
    uint32_t S;          // byte offsets of the "esc" match
    uint32_t E;
};

bool groupSet(const Parse &p, const Match &m, int k) {
    if (k >= m.groups) return false;
    const int s = m.ov[2 * k];
    const int e = m.ov[2 * k + 1];
    return s >= 0 && e >= s && e <= p.length;
}
uint32_t groupStart(const Match &m, int k) { return static_cast<uint32_t>(m.ov[2 * k]); }
uint32_t groupEnd(const Match &m, int k) { return static_cast<uint32_t>(m.ov[2 * k + 1]); }

// Runs an image; no match is no failure (m.groups 0). Other failures of the
// matcher are reported and returned.
ResultCode runImage(const Parse &p, const uint8_t *pImage, uint32_t imageSize, const char *pSubject, int length,
                    int start, int options, Match *pMatch) {
    pMatch->groups = 0;
    const int r = pcrewrap_Exec(p.pData->hWrapper, pImage, imageSize, nullptr, pSubject, length, start, options,
                                pMatch->ov, kOvecSize);
    if (r > 0) {
        pMatch->groups = r;
        return kOk;
    }
    if (r == 0) {  // more groups than the vector holds: the ones it holds are set
        pMatch->groups = kOvecSize / 3;
        return kOk;
    }
    const ResultCode rc = pcrewrap_ReportFailure(p.pObj->pContext->pLogger, kTag, r);
    return rc_Condition(rc) == kCondNotFound ? kOk : rc;
}

ResultCode runNamed(const Parse &p, uint32_t which, int start, int options, Match *pMatch) {
    pMatch->groups = 0;
    const EscPatternEntry *pEntry = p.pData->pNamed[which];
    if (pEntry == nullptr) return kOk;
    return runImage(p, p.pData->pPatternBase + pEntry->patternOffset, pEntry->patternSize, p.pSubject, p.length,
                    start, options, pMatch);
}

WChar unitAt(const Parse &p, uint32_t byteOffset) { return p.pText[byteOffset >> 1]; }

struct NameHit {
    uint32_t type;
    uint32_t value;
    bool gaveValue;
};

// The first EMAP entry of `flag` whose name equals the group's units (the
// text's unit lower-cased where the name's unit is ASCII).
NameHit escseqs_LookupName(const Parse &p, const Match &m, int group, uint16_t flag) {
    NameHit hit{0, 0, false};
    if (!groupSet(p, m, group)) return hit;
    const uint32_t first = groupStart(m, group) >> 1;
    const uint32_t count = (groupEnd(m, group) >> 1) - first;
    for (uint16_t i = 0; i < p.pData->mapCount; ++i) {
        const EscMapEntry &e = p.pData->pMap[i];
        if (e.flag != flag || e.nameLen != count) continue;
        bool same = true;
        for (uint32_t u = 0; u < count && same; ++u) {
            const WChar t = p.pText[first + u];
            const WChar n = e.pName[u];
            const WChar lowered = t <= 0xFF ? chr_ToLowerLatin1(static_cast<uint8_t>(t)) : t;
            same = n == t || (n < 0x80 && n == lowered);
        }
        if (!same) continue;
        hit.type = e.type == MARKER_SENTENCE_BOUNDARY ? MARKER_ESC_SENTENCE_BOUNDARY : e.type;
        if (e.value != kEscNoValue) {
            hit.value = e.value;
            hit.gaveValue = true;
        }
        return hit;
    }
    return hit;
}

const EscRangeEntry *findRange(const EscdData *pData, uint32_t type) {
    for (uint16_t i = 0; i < pData->rangeCount; ++i)
        if (pData->pRanges[i].type == type) return &pData->pRanges[i];
    return nullptr;
}

const EscArgPatternEntry *findArgPattern(const EscdData *pData, uint32_t type) {
    for (uint16_t i = 0; i < pData->argPatternCount; ++i)
        if (pData->pArgPatterns[i].type == type) return &pData->pArgPatterns[i];
    return nullptr;
}

// The unit index of the argument's closing backslash, searching from unit
// `from` up to the end of the block; false without one (a NUL or an ESC
// ends the search too).
bool escseqs_FindClose(const Parse &p, uint32_t from, uint32_t type, uint32_t *pClose) {
    const bool bookmark = type == MARKER_INSERT_BOOKMARK;
    const bool audio = type == MARKER_INSERT_AUDIO;
    bool quoted = false;
    for (uint32_t i = from; i < p.units; ++i) {
        const WChar u = p.pText[i];
        if (u == 0 || u == kEsc) return false;
        if (!bookmark && !audio) {
            if (u == kBackslash) {
                *pClose = i;
                return true;
            }
            continue;
        }
        if (u == kQuote) {
            quoted = !quoted;
            continue;
        }
        if (u != kBackslash) continue;
        const bool pair = i + 1 < p.units && (p.pText[i + 1] == kBackslash || p.pText[i + 1] == kQuote);
        if (bookmark && pair) {
            ++i;
            continue;
        }
        if (quoted) {
            if (pair) ++i;
            continue;
        }
        *pClose = i;
        return true;
    }
    return false;
}

// A copy of the argument's units [first, first + count) with every
// backslash before a backslash or a double quote removed; an audio value in
// double quotes loses them.
ResultCode escseqs_GetStringArg(const Parse &p, uint32_t first, uint32_t count, uint32_t type, WChar **ppString) {
    Heap *pHeap = p.pObj->pContext->pHeap;
    auto *pOut = static_cast<WChar *>(heap_Malloc(pHeap, (static_cast<size_t>(count) + 1) * sizeof(WChar)));
    if (pOut == nullptr) return kEscErrNoMemory;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const WChar u = p.pText[first + i];
        if (u == kBackslash && i + 1 < count &&
            (p.pText[first + i + 1] == kBackslash || p.pText[first + i + 1] == kQuote)) {
            pOut[n++] = p.pText[first + i + 1];
            ++i;
            continue;
        }
        pOut[n++] = u;
    }
    pOut[n] = 0;
    if (type == MARKER_INSERT_AUDIO && n >= 2 && pOut[0] == kQuote && pOut[n - 1] == kQuote) {
        std::memmove(pOut, pOut + 1, (n - 2) * sizeof(WChar));
        pOut[n - 2] = 0;
    }
    *ppString = pOut;
    return kOk;
}

// A number when the first 10 units (or all, or up to a NUL) are digits or
// spaces: at most 10 units read as a decimal number, in 64 bits so that no
// 10-digit argument wraps before it is clamped to the range.
bool escseqs_GetNumericArg(const Parse &p, uint32_t first, uint32_t count, const EscRangeEntry &range,
                           uint32_t *pValue) {
    const uint32_t limit = count < 10 ? count : 10;
    uint32_t i = 0;
    for (; i < limit; ++i) {
        const WChar u = p.pText[first + i];
        if (u == 0) break;
        if (u != ' ' && (u < '0' || u > '9')) return false;
    }
    const uint32_t end = i;
    uint32_t at = 0;
    while (at < end && p.pText[first + at] == ' ') ++at;
    uint64_t v = 0;
    for (; at < end; ++at) {
        const WChar u = p.pText[first + at];
        if (u < '0' || u > '9') break;
        v = v * 10 + (u - '0');
    }
    if (v < range.minimum) v = range.minimum;
    if (v > range.maximum) v = range.maximum;
    *pValue = static_cast<uint32_t>(v);
    return true;
}

// The whole argument [first, first + count) against an argument pattern.
ResultCode escseqs_CheckArgPattern(const Parse &p, const EscArgPatternEntry &e, uint32_t first, uint32_t count,
                                   bool *pMatched) {
    *pMatched = false;
    Match m{};
    const int bytes = static_cast<int>(count * 2);
    ResultCode rc = runImage(p, p.pData->pPatternBase + e.patternOffset, e.patternSize,
                             reinterpret_cast<const char *>(p.pText + first), bytes, 0, kPcreAnchored, &m);
    if (rc_Failed(rc)) return rc;
    *pMatched = m.groups > 0 && m.ov[0] == 0 && m.ov[1] == bytes;
    return kOk;
}

// The value an argument pattern's match gives: kind 0 the first unit's low
// byte, kind 1 the argument as a string, any other kind the EMAP value.
ResultCode valueFromPattern(const Parse &p, const EscArgPatternEntry &e, uint32_t first, uint32_t count,
                            const NameHit &hit, EscParsed *pOut) {
    if (e.kind == 0) {
        pOut->marker.value.number = count != 0 ? (p.pText[first] & 0xFFu) : 0;
        return kOk;
    }
    if (e.kind == 1) {
        pOut->hasString = 1;
        return escseqs_GetStringArg(p, first, count, pOut->marker.type, &pOut->pString);
    }
    pOut->marker.value.number = hit.value;
    return kOk;
}

bool isTrimmed(WChar u) { return u == ' ' || u == '\t' || u == '\n' || u == '\r'; }

// The argument [first, close) with trailing blanks trimmed; *pUsed false
// when the marker type takes no argument (the sequence then stands as a
// MARKER_SYNC).
ResultCode escseqs_ParseArgument(const Parse &p, uint32_t first, uint32_t close, const NameHit &hit,
                                 EscParsed *pOut, bool *pAccepted) {
    *pAccepted = true;
    uint32_t count = close - first;
    while (count != 0 && isTrimmed(p.pText[first + count - 1])) --count;
    const uint32_t type = pOut->marker.type;
    if (const EscArgPatternEntry *pPat = findArgPattern(p.pData, type)) {
        bool matched = false;
        ResultCode rc = escseqs_CheckArgPattern(p, *pPat, first, count, &matched);
        if (rc_Failed(rc)) return rc;
        if (matched) return valueFromPattern(p, *pPat, first, count, hit, pOut);
        if (hit.gaveValue) {
            pOut->marker.value.number = hit.value;
            return kOk;
        }
        *pAccepted = false;
        return kOk;
    }
    if (ppmarker_IsStringType(type) || type == 0) {
        pOut->hasString = 1;
        return escseqs_GetStringArg(p, first, count, type, &pOut->pString);
    }
    if (const EscRangeEntry *pRange = findRange(p.pData, type)) {
        uint32_t v = 0;
        if (escseqs_GetNumericArg(p, first, count, *pRange, &v))
            pOut->marker.value.number = v;
        else if (hit.gaveValue)
            pOut->marker.value.number = hit.value;
        else
            *pAccepted = false;
        return kOk;
    }
    pOut->marker.type = 0;  // the argument is not used: the sequence is removed
    pOut->marker.value.number = 0;
    return kOk;
}

// "enhancedescseq": group 1 the name (flag 1), group 2 the argument.
ResultCode escseqs_ParseEnhanced(const Parse &p, const Match &m, EscParsed *pOut, bool *pFound) {
    *pFound = false;
    const NameHit hit = escseqs_LookupName(p, m, 1, 1);
    pOut->marker.type = hit.type;
    pOut->marker.value.number = hit.value;
    const bool hasArg = groupSet(p, m, 2) && groupEnd(m, 2) > groupStart(m, 2);
    const uint32_t argFirst = (groupSet(p, m, 2) ? groupStart(m, 2) : groupEnd(m, 0)) >> 1;
    if (hit.type == MARKER_MULTIWORD) {
        uint32_t close = 0;
        if (!escseqs_FindClose(p, argFirst, hit.type, &close)) return kOk;
        p.pData->multiword ^= 1u;
        pOut->marker.value.number = p.pData->multiword;
        pOut->marker.refLen = (close + 1) * 2 - p.S;
        *pFound = true;
        return kOk;
    }
    if (!hasArg) {
        if (findRange(p.pData, hit.type) != nullptr) {
            pOut->marker.value.number = 0;
        } else if (ppmarker_IsStringType(hit.type)) {
            // An empty string when an '=' stands between the name and the end.
            const uint32_t nameEnd = groupSet(p, m, 1) ? groupEnd(m, 1) >> 1 : p.S >> 1;
            for (uint32_t u = nameEnd; u < (p.E >> 1); ++u) {
                if (p.pText[u] == '=') {
                    pOut->hasString = 1;
                    ResultCode rc = escseqs_GetStringArg(p, u, 0, hit.type, &pOut->pString);
                    if (rc_Failed(rc)) return rc;
                    break;
                }
            }
        }
        *pFound = true;
        return kOk;
    }
    uint32_t close = 0;
    if (!escseqs_FindClose(p, argFirst, hit.type, &close)) return kOk;
    bool accepted = false;
    ResultCode rc = escseqs_ParseArgument(p, argFirst, close, hit, pOut, &accepted);
    if (rc_Failed(rc) || !accepted) return rc;
    pOut->marker.refLen = (close + 1) * 2 - p.S;
    *pFound = true;
    return kOk;
}

// "basicescwitharg": group 1 the name (flag 0), group 2 (or 3) the argument.
ResultCode escseqs_ParseBasicWithArg(const Parse &p, const Match &m, EscParsed *pOut, bool *pFound) {
    *pFound = false;
    const NameHit hit = escseqs_LookupName(p, m, 1, 0);
    pOut->marker.type = hit.type;
    pOut->marker.value.number = hit.value;
    const bool real2 = groupSet(p, m, 2);
    const int g = real2 ? 2 : 3;
    if (!groupSet(p, m, g)) return kOk;
    const uint32_t argStart = groupStart(m, g);
    uint32_t end = p.E;
    uint32_t argEnd = groupEnd(m, g);
    if (hit.type == MARKER_SET_PARTOFSPEECH || hit.type == MARKER_SET_READ_MODE) {
        end = argStart + 2;
        if (end > static_cast<uint32_t>(p.length)) return kOk;
        argEnd = end;
    }
    const uint32_t first = argStart >> 1;
    const uint32_t count = argEnd > argStart ? (argEnd >> 1) - first : 0;
    if (const EscArgPatternEntry *pPat = findArgPattern(p.pData, hit.type)) {
        const uint32_t toEnd = end > argStart ? (end >> 1) - first : 0;
        bool matched = false;
        ResultCode rc = escseqs_CheckArgPattern(p, *pPat, first, toEnd, &matched);
        if (rc_Failed(rc) || !matched) return rc;
        rc = valueFromPattern(p, *pPat, first, toEnd, hit, pOut);
        if (rc_Failed(rc)) return rc;
    } else if (ppmarker_IsStringType(hit.type)) {
        if (!real2) return kOk;
        pOut->hasString = 1;
        ResultCode rc = escseqs_GetStringArg(p, first, count, hit.type, &pOut->pString);
        if (rc_Failed(rc)) return rc;
    } else if (const EscRangeEntry *pRange = findRange(p.pData, hit.type)) {
        uint32_t v = 0;
        if (!escseqs_GetNumericArg(p, first, count, *pRange, &v)) {
            if (!hit.gaveValue) return kOk;
            v = hit.value;
        }
        pOut->marker.value.number = v;
    } else {
        return kOk;
    }
    pOut->marker.refLen = end - p.S;
    *pFound = true;
    return kOk;
}

// Tries the named patterns in their order; *pFound tells whether one of
// them made a sequence.
ResultCode escseqs_Parse(Parse &p, EscParsed *pOut, bool *pFound) {
    *pFound = false;
    Match m{};
    ResultCode rc = runNamed(p, kEscPatEsc, 0, 0, &m);
    if (rc_Failed(rc) || m.groups == 0 || !groupSet(p, m, 0)) return rc;
    p.S = groupStart(m, 0);
    p.E = groupEnd(m, 0);
    const int at = static_cast<int>(p.E);
    pOut->marker = PpMarker{0, p.S, 0, p.S, 0, {}};

    rc = runNamed(p, kEscPatEnhanced, at, kPcreAnchored, &m);
    if (rc_Failed(rc)) return rc;
    if (m.groups != 0) {
        p.E = groupEnd(m, 0);
        pOut->marker.refLen = p.E - p.S;
        return escseqs_ParseEnhanced(p, m, pOut, pFound);
    }
    rc = runNamed(p, kEscPatComment, at, kPcreAnchored, &m);
    if (rc_Failed(rc)) return rc;
    if (m.groups != 0) {
        p.E = groupEnd(m, 0);
        pOut->marker.refLen = p.E - p.S;
        *pFound = true;
        return kOk;
    }
    rc = runNamed(p, kEscPatToi, at, kPcreAnchored, &m);
    if (rc_Failed(rc)) return rc;
    if (m.groups != 0) {
        p.E = groupEnd(m, 0);
        pOut->marker.type = MARKER_SET_TYPE_OF_INPUT;
        pOut->marker.value.number = groupSet(p, m, 1) && groupStart(m, 1) < static_cast<uint32_t>(p.length)
                                        ? (unitAt(p, groupStart(m, 1)) & 0xFFu)
                                        : 0;
        pOut->marker.refLen = p.E - p.S;
        *pFound = true;
        return kOk;
    }
    rc = runNamed(p, kEscPatBasic, at, kPcreAnchored, &m);
    if (rc_Failed(rc)) return rc;
    if (m.groups != 0) {
        p.E = groupEnd(m, 0);
        const NameHit hit = escseqs_LookupName(p, m, 1, 0);
        pOut->marker.type = hit.type;
        pOut->marker.value.number = hit.value;
        pOut->marker.refLen = p.E - p.S;
        *pFound = true;
        return kOk;
    }
    rc = runNamed(p, kEscPatBasicWithArg, at, kPcreAnchored, &m);
    if (rc_Failed(rc)) return rc;
    if (m.groups != 0) {
        p.E = groupEnd(m, 0);
        return escseqs_ParseBasicWithArg(p, m, pOut, pFound);
    }
    return kOk;
}

}  // namespace

void escseqs_FreeParsed(EscSeqs *pObj, EscParsed *pParsed) {
    if (pObj == nullptr || pParsed == nullptr) return;
    heap_Free(pObj->pContext->pHeap, pParsed->pString);
    pParsed->pString = nullptr;
    pParsed->hasString = 0;
}

ResultCode escseqs_ParseAt(EscSeqs *pObj, const WChar *pText, uint32_t units, EscParsed *pParsed) {
    if (pObj == nullptr || pText == nullptr || pParsed == nullptr || units == 0) return kEscErrInvalidArg;
    *pParsed = EscParsed{};
    EscdData *pData = pObj->pData;
    if (pData == nullptr || pData->loaded == 0) {
        log_Error(pObj->pContext->pLogger, kTag, kMsgNoData, nullptr);
        return kEscErrInvalidArg;
    }
    Parse p{pObj, pData, pText, units, reinterpret_cast<const char *>(pText), static_cast<int>(units * 2), 0, 0};
    bool found = false;
    ResultCode rc = escseqs_Parse(p, pParsed, &found);
    if (rc_Ok(rc) && !found) rc = kEscErrNoSequence;
    if (rc_Failed(rc)) escseqs_FreeParsed(pObj, pParsed);
    return rc;
}

}  // namespace nlex
