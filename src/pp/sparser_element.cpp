// Sentence parser: whether the text block holds a complete element, and
// cutting it out into the element arrays.
#include <cstring>

#include "pp/sparser.h"
#include "pp/sparser_impl.h"
#include "runtime/log.h"

namespace nlex {

namespace {

constexpr const char *kTag = "PP";

const WChar *unitsOf(const TagArray *pText) { return pptag_Data<const WChar>(pText); }

bool isHardBreak(const PpMarker &m) {
    return ((m.type == MARKER_SENTENCE_BOUNDARY || m.type == MARKER_ESC_SENTENCE_BOUNDARY) && m.value.number == 1) ||
           m.type == MARKER_SET_DOMAIN;
}

bool isHardSentenceBoundary(const PpMarker &m) {
    return (m.type == MARKER_SENTENCE_BOUNDARY || m.type == MARKER_ESC_SENTENCE_BOUNDARY) && m.value.number == 1;
}

bool isInsertion(uint32_t type) {
    return type == MARKER_INSERT_AUDIO || type == MARKER_INSERT_BOOKMARK || type == MARKER_INSERT_PROMPT;
}

// The marker list's view; an array that does not exist is an empty list.
ResultCode markerList(PpTagContainer *pContainer, TagArray **ppList) {
    *ppList = nullptr;
    const ResultCode rc = pptag_GetArray(pContainer, kPpTagTextMarkers, 1, ppList);
    if (rc_Condition(rc) == kCondNotFound) return kOk;
    return rc;
}

// The unit index at which `m` lies.
uint32_t unitIndex(const PpMarker &m, uint32_t base) { return sparser_Rel(m.curPos, base) / 2; }

// The first marker from `k` at or after byte `bytes` from the base.
uint32_t markersBefore(const PpMarker *pMarkers, uint32_t count, uint32_t k, uint32_t base, uint32_t bytes) {
    while (k < count && sparser_Rel(pMarkers[k].curPos, base) < bytes) ++k;
    return k;
}

// Where an element that found no end of its own is cut in a block that has
// reached kSparserMaxUnits: at its last blank after the start before the
// bound, or at the bound.
uint32_t forcedEnd(const TagArray *pText, uint32_t s) {
    const uint32_t bound = pText->count < kSparserMaxUnits ? pText->count : kSparserMaxUnits;
    for (uint32_t i = bound; i > s + 1; --i)
        if (wtext_IsBlank(unitsOf(pText)[i - 1])) return i - 1;
    return bound;
}

}  // namespace

ResultCode sparser_IsTextElementComplete(Sparser *pParser, PpTagContainer *pContainer, uint32_t *pComplete) {
    if (pParser == nullptr || pContainer == nullptr || pComplete == nullptr) return kPpErrInvalidArg;
    *pComplete = 0;
    ResultCode rc = sparser_Missing(pParser);
    if (rc_Failed(rc)) return rc;
    TagArray *pText = nullptr;
    rc = pptag_GetArray(pContainer, kPpTagTextBlock, 1, &pText);
    if (rc_Condition(rc) == kCondNotFound) return kOk;
    if (rc_Failed(rc)) return rc;
    TagArray *pList = nullptr;
    rc = markerList(pContainer, &pList);
    if (rc_Failed(rc)) return rc;
    uint32_t s = 0;
    rc = wtext_SkipLeadingBlanks(pText, &s, nullptr, nullptr);
    if (rc_Failed(rc)) return rc;
    const uint32_t count = pText->count;
    const bool final = pText->final != 0;
    const uint32_t markers = pList != nullptr ? pList->count : 0;
    const PpMarker *pMarkers = pList != nullptr ? pptag_Data<const PpMarker>(pList) : nullptr;
    const uint32_t base = markers > 0 ? pMarkers[0].curPos : 0;
    uint32_t complete = 0;
    switch (sparser_ReadMode(pParser)) {
        case kSparserReadChar: complete = s < count ? 1 : 0; break;
        case kSparserReadWord:
            if (final) {
                complete = s < count ? 1 : 0;
            } else {
                uint32_t p = s;
                rc = wtext_SkipNonBlanks(pText, &p, count);
                complete = rc_Ok(rc) && p < count ? 1 : 0;
            }
            break;
        default:
            if (final) {
                complete = s < count ? 1 : 0;
            } else {
                for (uint32_t i = 0; i < markers && complete == 0; ++i) {
                    const uint32_t rel = sparser_Rel(pMarkers[i].curPos, base);
                    if (rel > 2 * s && isHardBreak(pMarkers[i])) complete = 1;
                }
            }
            break;
    }
    if (rc_Failed(rc)) return rc;
    if (complete == 0 && final) {
        for (uint32_t i = 0; i < markers && complete == 0; ++i)
            if (isInsertion(pMarkers[i].type)) complete = 1;
    }
    // A block that grows on without an end would take its positions past 16
    // bits: it is cut before the next read could get there.
    if (complete == 0 && count >= kSparserMaxUnits) complete = 1;
    *pComplete = complete;
    return kOk;
}

namespace {

// The parts of one cut.
struct Cut {
    TagArray *pText;
    TagArray *pList;
    TagArray *pPool;
    TagArray *pElemText;
    TagArray *pElemList;
    uint32_t e;  // units of the element
    uint32_t k;  // markers of the element
};

// Steps 2 to 4: where the element ends.
void findEnd(const Sparser *pParser, Cut *pCut) {
    const TagArray *pText = pCut->pText;
    const auto *pMarkers = pptag_Data<const PpMarker>(pCut->pList);
    const uint32_t markers = pCut->pList->count;
    const uint32_t base = pMarkers[0].curPos;
    const uint32_t count = pText->count;
    uint32_t s = 0;
    uint32_t k = 0;
    wtext_SkipLeadingBlanks(pText, &s, pCut->pList, &k);
    if (s == 0) k = 0;

    // Only markers among the leading blanks: boundary, insertion, boundary.
    int state = 0;
    for (uint32_t i = 0; i < k; ++i) {
        const PpMarker &m = pMarkers[i];
        if (state == 0 && isHardSentenceBoundary(m)) {
            state = 1;
        } else if (state == 1 && isInsertion(m.type)) {
            state = 2;
        } else if (state == 2 && isHardSentenceBoundary(m)) {
            pCut->e = unitIndex(m, base);
            pCut->k = i;
            return;
        }
    }

    uint32_t e = 0;
    bool open = false;  // no end of its own found
    switch (sparser_ReadMode(pParser)) {
        case kSparserReadChar:
            if (s >= count) {
                e = s;
                k = markers;
            } else {
                e = s + 1;
                k = markersBefore(pMarkers, markers, k, base, 2 * e);
            }
            break;
        case kSparserReadWord:
            e = s;
            wtext_SkipNonBlanks(pText, &e, count);
            if (e == s) {
                k = markers;
            } else {
                open = e == count;
                k = markersBefore(pMarkers, markers, k, base, 2 * e);
            }
            break;
        default: {
            uint32_t i = k;
            while (i < markers && !(sparser_Rel(pMarkers[i].curPos, base) > 2 * s && isHardBreak(pMarkers[i]))) ++i;
            if (i < markers) {
                e = unitIndex(pMarkers[i], base);
                k = i;
            } else {
                e = count;
                k = markers;
                open = true;
            }
            break;
        }
    }
    if (e > count) e = count;  // a marker past the text ends it at the text's end
    if (open && pText->final == 0 && count >= kSparserMaxUnits) {
        e = forcedEnd(pText, s);
        k = markersBefore(pMarkers, markers, 0, base, 2 * e);
    }
    pCut->e = e;
    pCut->k = k;
}

// Step 11: settings carried over and the consumed markers removed from the
// text block.
ResultCode carrySettings(const Sparser *pParser, PpTagContainer *pContainer, Cut *pCut, uint32_t *pMarkerInputLength) {
    auto *pMarkers = pptag_Data<PpMarker>(pCut->pList);
    const uint32_t k = pCut->k;
    PpMarker copies[4];
    uint32_t nCopies = 0;
    for (uint32_t j = 1; j < k; ++j) {
        PpMarker &m = pMarkers[j];
        if (m.type != MARKER_SENTENCE_BOUNDARY) *pMarkerInputLength += m.refLen / 2;
        if (sparser_SettingIndex(m.type) < 0) continue;
        const uint32_t value = sparser_EffectiveValue(pMarkers, j, k);
        for (uint32_t i = j + 1; i < k; ++i)
            if (pMarkers[i].type == m.type) pMarkers[i].type = MARKER_UNDEF;
        if (!sparser_IsDefaultSetting(pCut->pPool, m.type, value)) {
            PpMarker c{};
            c.type = m.type;
            c.refPos = pMarkers[0].refPos;
            c.curPos = pMarkers[0].curPos;
            c.value.number = value;
            copies[nCopies++] = c;
        }
    }
    if (k <= 1 && nCopies == 0) return kOk;
    PpTagCursor *pCursor = nullptr;
    ResultCode rc = pptag_CursorOpen(pParser->hContext, pContainer, kPpTagTextMarkers, &pCursor);
    if (rc_Failed(rc)) return rc;
    if (k > 1) rc = pptag_CursorRemove(pCursor, 1, k - 1);
    if (rc_Ok(rc) && nCopies > 0) {
        rc = pptag_CursorSeek(pCursor, 1);
        if (rc_Ok(rc)) rc = pptag_CursorInsert(pCursor, copies, nCopies);
    }
    const ResultCode rcClose = pptag_CursorClose(pCursor);
    return rc_Failed(rc) ? rc : rcClose;
}

// Step 14: the element's leading blanks trimmed, with a sync marker for the
// input they took.
ResultCode trimLeadingBlanks(PpTagContainer *pContainer, Cut *pCut) {
    TagArray *pText = pCut->pElemText;
    uint32_t b = 0;
    ResultCode rc = wtext_SkipLeadingBlanks(pText, &b, nullptr, nullptr);
    if (rc_Failed(rc) || b == 0) return rc;
    auto *pUnits = pptag_Data<WChar>(pText);
    std::memmove(pUnits, pUnits + b, (pText->count - b) * sizeof(WChar));
    pText->count = static_cast<uint16_t>(pText->count - b);
    TagArray *pList = pCut->pElemList;
    rc = pptag_GetArray(pContainer, kPpTagElementMarkers, pList->count + 1u, &pList);
    if (rc_Failed(rc)) return rc;
    auto *pMarkers = pptag_Data<PpMarker>(pList);
    const uint32_t count = pList->count;
    const uint32_t base = pMarkers[0].curPos;
    const uint32_t trimmed = base + 2 * b;
    uint32_t q = 1;
    while (q < count && sparser_Rel(pMarkers[q].curPos, base) < 2 * b) ++q;
    PpMarker r = pMarkers[q - 1];
    if (q == 1) r.refLen = r.curLen = 0;
    const uint32_t t = trimmed - (r.curPos + r.curLen) + (r.refPos + r.refLen) - pMarkers[0].refPos;
    uint32_t i = 1;
    while (i < count && pMarkers[i].curPos == base && pMarkers[i].curLen == 0 &&
           pMarkers[i].refPos == pMarkers[0].refPos && pMarkers[i].refLen < t)
        ++i;
    std::memmove(pMarkers + i + 1, pMarkers + i, (count - i) * sizeof(PpMarker));
    PpMarker sync{};
    sync.type = MARKER_SYNC;
    sync.refPos = pMarkers[0].refPos;
    sync.refLen = t;
    sync.curPos = base;
    pMarkers[i] = sync;
    pList->count = static_cast<uint16_t>(count + 1);
    for (uint32_t j = i + 1; j < pList->count; ++j) {
        const uint32_t rel = sparser_Rel(pMarkers[j].curPos, base);
        pMarkers[j].curPos = rel > 2 * b ? pMarkers[j].curPos - 2 * b : base;
    }
    pMarkers[0].curLen = pMarkers[0].curLen > 2 * b ? pMarkers[0].curLen - 2 * b : 0;
    return kOk;
}

// Step 5 and 7: the voice switch that is immediate takes its marker into the
// element and publishes the voice.
ResultCode immediateSwitch(Sparser *pParser, PpTagContainer *pContainer, Cut *pCut, uint32_t j,
                           uint32_t *pImmediate, const char *pWhy) {
    *pImmediate = 1;
    log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelTrace, 0, "%s", pWhy);
    pCut->k = j + 1;
    const PpMarker voice = pptag_Data<const PpMarker>(pCut->pList)[j];
    return sparser_SetParamFromMarker(pParser, pContainer, &voice, "pipelineswitchvoice");
}

}  // namespace

ResultCode sparser_GetTextElement(Sparser *pParser, PpTagContainer *pContainer, uint32_t *pElementLength,
                                  uint32_t *pMarkerInputLength, uint32_t *pEndOnVoiceSwitch,
                                  uint32_t *pImmediateVoiceSwitch) {
    if (pParser == nullptr || pContainer == nullptr || pElementLength == nullptr || pMarkerInputLength == nullptr ||
        pEndOnVoiceSwitch == nullptr || pImmediateVoiceSwitch == nullptr)
        return kPpErrInvalidArg;
    ResultCode rc = sparser_Missing(pParser);
    if (rc_Failed(rc)) return rc;
    Cut cut{};
    rc = pptag_GetArray(pContainer, kPpTagTextBlock, 1, &cut.pText);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagTextMarkers, 1, &cut.pList);
    if (rc_Ok(rc) && rc_Failed(pptag_GetArray(pContainer, kPpTagStringPool, 1, &cut.pPool))) cut.pPool = nullptr;
    if (rc_Failed(rc)) return rc;
    if (cut.pList->count == 0) return kPpErrInvalidArg;  // no base marker
    findEnd(pParser, &cut);

    // A voice switch ends the element before it.
    const auto *pMarkers = pptag_Data<const PpMarker>(cut.pList);
    const uint32_t base = pMarkers[0].curPos;
    uint32_t voice = 0;
    for (uint32_t j = 1; j < cut.k && voice == 0; ++j)
        if (pMarkers[j].type == MARKER_SET_VOICE) voice = j;
    if (voice != 0) {
        *pEndOnVoiceSwitch = 1;
        cut.k = voice;
        bool onlySyncs = true;
        for (uint32_t j = 1; j < voice; ++j) onlySyncs = onlySyncs && pMarkers[j].type == MARKER_SYNC;
        cut.e = unitIndex(pMarkers[voice], base);
        if (cut.e > cut.pText->count) cut.e = cut.pText->count;
        if (onlySyncs && pMarkers[voice].curPos == base) {
            rc = immediateSwitch(pParser, pContainer, &cut, voice, pImmediateVoiceSwitch,
                                 "[SPARSER] found immediate voice switch");
            if (rc_Failed(rc)) return rc;
        }
        log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelTrace, 0,
                       "[SPARSER] found voice switch (marker %d); adjusted text length to %u, set iMEnd to %d",
                       static_cast<int>(voice), static_cast<unsigned>(cut.e), static_cast<int>(cut.k));
    }

    // The element's text.
    rc = pptag_GetArray(pContainer, kPpTagElementText, cut.e + 1, &cut.pElemText);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementMarkers, cut.k + 1, &cut.pElemList);
    if (rc_Failed(rc)) return rc;
    auto *pUnits = pptag_Data<WChar>(cut.pText);
    std::memcpy(cut.pElemText->pData, pUnits, cut.e * sizeof(WChar));
    cut.pElemText->count = static_cast<uint16_t>(cut.e);
    std::memmove(pUnits, pUnits + cut.e, (cut.pText->count - cut.e) * sizeof(WChar));
    cut.pText->count = static_cast<uint16_t>(cut.pText->count - cut.e);
    *pElementLength = cut.e;

    // Blanks alone before a voice switch: the switch is immediate after all,
    // unless a marker other than a boundary or a setting waits with it.
    if (*pEndOnVoiceSwitch == 1 && *pImmediateVoiceSwitch == 0) {
        uint32_t blanks = 0;
        wtext_SkipLeadingBlanks(cut.pElemText, &blanks, nullptr, nullptr);
        if (blanks == cut.pElemText->count) {
            bool other = false;
            for (uint32_t j = 1; j < cut.k; ++j) {
                const uint32_t t = pMarkers[j].type;
                other = other || (t != MARKER_SENTENCE_BOUNDARY && sparser_SettingIndex(t) < 0);
            }
            if (other) {
                log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelTrace, 0,
                               "[SPARSER] blank text, but non-eos marker found - continue with sentence");
            } else {
                rc = immediateSwitch(pParser, pContainer, &cut, voice, pImmediateVoiceSwitch,
                                     "[SPARSER] found immediate voice switch, due to blank text");
                if (rc_Failed(rc)) return rc;
            }
        }
    }

    // The element's markers and final flags.
    rc = pptag_GetArray(pContainer, kPpTagElementMarkers, cut.k + 1, &cut.pElemList);
    if (rc_Failed(rc)) return rc;
    pMarkers = pptag_Data<const PpMarker>(cut.pList);
    std::memcpy(cut.pElemList->pData, pMarkers, cut.k * sizeof(PpMarker));
    cut.pElemList->count = static_cast<uint16_t>(cut.k);
    const uint32_t final = cut.pText->final != 0 && cut.pText->count == 0 && cut.pList->final != 0 &&
                                   cut.k == cut.pList->count
                               ? 1
                               : 0;
    cut.pElemText->final = final;
    cut.pElemList->final = final;

    // The element's base marker spans the element's input.
    const PpMarker oldBase = pMarkers[0];
    auto *pElem = pptag_Data<PpMarker>(cut.pElemList);
    if (cut.k > 0) {
        const PpMarker &last = pElem[cut.k - 1];
        const uint32_t lastEnd = last.curPos + last.curLen;
        const uint32_t lastRefEnd = last.refPos + last.refLen;
        pElem[0].curLen = 2 * cut.e;
        pElem[0].refLen = (oldBase.curPos + 2 * cut.e) - lastEnd + lastRefEnd - oldBase.refPos;
    }
    // The new base of the text block: the next marker's place when it lies
    // at the element's end, or else the end of the element's text and of
    // its input (escape sequences inside the element took input bytes that
    // left no text, so the input end is not 2e bytes on).
    auto *pList = pptag_Data<PpMarker>(cut.pList);
    if (cut.k < cut.pList->count && sparser_Rel(pList[cut.k].curPos, base) <= 2 * cut.e) {
        pList[0].refPos = pList[cut.k].refPos;
        pList[0].curPos = pList[cut.k].curPos;
    } else {
        pList[0].refPos += cut.k > 0 ? pElem[0].refLen : 2 * cut.e;
        pList[0].curPos += 2 * cut.e;
    }
    rc = carrySettings(pParser, pContainer, &cut, pMarkerInputLength);
    if (rc_Failed(rc)) return rc;
    // Boundaries have done their work.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < cut.pElemList->count; ++i) {
        const uint32_t t = pElem[i].type;
        if (t == MARKER_SENTENCE_BOUNDARY || t == MARKER_ESC_SENTENCE_BOUNDARY) continue;
        pElem[kept++] = pElem[i];
    }
    cut.pElemList->count = static_cast<uint16_t>(kept);
    if (kept == 0) return kOk;
    return trimLeadingBlanks(pContainer, &cut);
}

}  // namespace nlex
