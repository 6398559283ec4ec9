// End-of-sentence detection: sentence boundaries in the sentence parser's
// text block.
//
// The LIST patterns (every match) and the ENDLIST patterns (first match
// only, over the text up to each prompt insertion and up to the region's
// end) run over the stretches of the block outside phonetic input. The
// subject is always the block from its unit 0, as bytes in the machine's
// order, the stretch given by the subject length and the start offset, so
// patterns may look behind the stretch. A boundary falls at the start of the
// pattern's capture group (group 254: the match start, 255: its end), on a
// unit boundary, and not after a non-final abbreviation ("neosnbs"). Then
// "maxinputlength" (bytes, 1 to 65534; any other value means no limit)
// forces boundaries into sentences that are longer, after the last break
// character or word that fits, never inside phonetic input.
//
// A pattern whose scan stops advancing (an empty match where the scan
// stands) ends its scan, and a forced boundary that would not move the
// length limit forward ends the limit. Matcher failures other than no match
// are reported (11002, 11027 under "PP") and end that pattern's scan.
#include <cstring>

#include "lexicon/fe_dctlkp.h"
#include "pp/sparser.h"
#include "pp/sparser_impl.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"

namespace nlex {

namespace {

constexpr const char *kTag = "PP";
constexpr int kOvecSize = 30;
constexpr uint32_t kNoLimit = 65535;
constexpr uint32_t kMaxAbbrUnits = 15;

const PpMarker *markersOf(const TagArray *pList) { return pptag_Data<const PpMarker>(pList); }
uint32_t baseOf(const TagArray *pList) { return pList->count > 0 ? markersOf(pList)[0].curPos : 0; }
uint32_t relOf(const TagArray *pList, uint32_t curPos) { return sparser_Rel(curPos, baseOf(pList)); }

bool isHardBreak(const PpMarker &m) {
    return ((m.type == MARKER_SENTENCE_BOUNDARY || m.type == MARKER_ESC_SENTENCE_BOUNDARY) && m.value.number == 1) ||
           m.type == MARKER_SET_DOMAIN;
}
bool opensPhonetic(const PpMarker &m) {
    return m.type == MARKER_SET_TYPE_OF_INPUT && m.value.number == kUtoiPhonemeMarker;
}

// One scan of the block.
struct Scan {
    Sparser *pParser;
    TagArray *pText;
    TagArray *pList;
    PpTagCursor *pCursor;
    uint32_t c;  // the marker index every pattern pass starts from
};

// Runs one pattern of the list over [start, end) units.
ResultCode patternPass(Scan *pScan, uint16_t number, uint32_t start, uint32_t end, bool endList, uint32_t listPos,
                       uint32_t listLength) {
    Sparser *pParser = pScan->pParser;
    const SparserPattern &pat = pParser->pPatterns[number];
    ResultCode rc = pptag_CursorSeek(pScan->pCursor, static_cast<int32_t>(pScan->c));
    if (rc_Failed(rc)) return rc;
    const int length = static_cast<int>(2 * end);
    int offset = static_cast<int>(2 * start);
    const auto *pSubject = static_cast<const char *>(pScan->pText->pData);
    bool first = true;
    PcreExtra extra{};
    extra.flags = kPcreExtraStudyData;
    extra.pStudy = pat.pStudy;
    while (offset < length) {
        int ov[kOvecSize];
        int r = pcrewrap_Exec(pParser->hWrapper, pParser->pBlob + pat.offset, pat.size, &extra, pSubject, length,
                              offset, 0, ov, kOvecSize);
        if (r < 0) {
            pcrewrap_ReportFailure(pParser->pContext->pLogger, kTag, r);
            return kOk;
        }
        if (r == 0) r = kOvecSize / 3;  // more groups than the vector holds: these are set
        log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelDetail, 0,
                       "[SPARSER] regex %d matched at pos %u (iSb=%d) %s %d : (of %d)", static_cast<int>(number),
                       static_cast<unsigned>(offset), static_cast<int>(pat.group),
                       endList ? "using ENDLIST" : "using LIST", static_cast<int>(listPos),
                       static_cast<int>(listLength));
        int boundary = 0;
        int boundaryLength = 0;
        int next = 0;
        if (pat.group <= 253) {
            if (pat.group >= r || ov[2 * pat.group] < 0 || ov[2 * pat.group + 1] < ov[2 * pat.group]) return kOk;
            boundary = ov[2 * pat.group];
            boundaryLength = ov[2 * pat.group + 1] - boundary;
            next = ov[2 * pat.group + 1];
        } else {
            boundary = pat.group == 254 ? ov[0] : ov[1];
            next = ov[1];
        }
        // A match that leaves the scan where it stands was found before.
        if (!first && static_cast<uint16_t>(next) <= offset) return kOk;
        first = false;
        const uint32_t b16 = static_cast<uint16_t>(boundary);
        if (b16 < static_cast<uint32_t>(length) && b16 % 2 == 0 && boundaryLength % 2 == 0 &&
            !sparser_IsNonFinalAbbr(pParser, pScan->pText, b16)) {
            PpMarker m{};
            m.type = MARKER_SENTENCE_BOUNDARY;
            m.curPos = baseOf(pScan->pList) + b16;
            m.curLen = static_cast<uint32_t>(boundaryLength);
            m.value.number = 1;
            rc = sparser_InsertMarker(pScan->pCursor, m, -1);
            if (rc_Failed(rc)) return rc;
        }
        if (endList) return kOk;
        next = static_cast<uint16_t>(next);
        if (next <= offset) return kOk;  // an empty match where the scan stands would repeat
        offset = next;
    }
    return kOk;
}

ResultCode listPass(Scan *pScan, const uint16_t *pList, uint16_t count, uint32_t start, uint32_t end, bool endList) {
    for (uint16_t i = 0; i < count; ++i) {
        const ResultCode rc = patternPass(pScan, pList[i], start, end, endList, i, count);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Region detection over [a, b).
ResultCode detectRegion(Scan *pScan, uint32_t a, uint32_t b) {
    const Sparser *pParser = pScan->pParser;
    uint32_t c = 0;
    for (uint32_t i = pScan->pList->count; i > 0; --i) {
        if (relOf(pScan->pList, markersOf(pScan->pList)[i - 1].curPos) < 2 * a) {
            c = i - 1;
            break;
        }
    }
    pScan->c = c;
    ResultCode rc = listPass(pScan, pParser->pList, pParser->listCount, a, b, false);
    if (rc_Failed(rc)) return rc;
    // The ENDLIST patterns see the text end at every prompt insertion.
    uint32_t p = a;
    for (;;) {
        const TagArray *pList = pScan->pList;
        uint32_t i = pScan->c;
        while (i < pList->count && relOf(pList, markersOf(pList)[i].curPos) <= 2 * p) ++i;
        while (i < pList->count && relOf(pList, markersOf(pList)[i].curPos) < 2 * b &&
               markersOf(pList)[i].type != MARKER_INSERT_PROMPT)
            ++i;
        if (i >= pList->count || relOf(pList, markersOf(pList)[i].curPos) >= 2 * b) break;
        const uint32_t prompt = relOf(pList, markersOf(pList)[i].curPos) / 2;
        if (prompt <= p) break;
        p = prompt;
        rc = listPass(pScan, pParser->pEndList, pParser->endListCount, a, p, true);
        if (rc_Failed(rc)) return rc;
    }
    return listPass(pScan, pParser->pEndList, pParser->endListCount, a, b, true);
}

// The stretches outside phonetic input, one after another: a type-7 marker
// of value 43 opens phonetic input and the next type-7 marker of any value
// closes it.
struct Regions {
    uint32_t next;  // the marker to look at next
    bool inside;
    uint32_t start;
};

bool nextRegion(const Scan *pScan, Regions *pR, uint32_t *pA, uint32_t *pB) {
    const TagArray *pList = pScan->pList;
    const uint32_t count = pScan->pText->count;
    while (pR->next < pList->count) {
        const PpMarker &m = markersOf(pList)[pR->next++];
        if (m.type != MARKER_SET_TYPE_OF_INPUT) continue;
        uint32_t at = relOf(pList, m.curPos) / 2;
        if (at > count) at = count;
        if (pR->inside) {
            pR->inside = false;
            pR->start = at;
        } else if (opensPhonetic(m)) {
            pR->inside = true;
            if (at > pR->start) {
                *pA = pR->start;
                *pB = at;
                return true;
            }
        }
    }
    if (pR->inside || pR->start >= count) return false;
    *pA = pR->start;
    *pB = count;
    pR->start = count;
    return true;
}

bool inBreakList(const Sparser *pParser, WChar unit) {
    for (uint16_t i = 0; i < pParser->breakCount; ++i)
        if (pParser->pBreaks[i] == unit) return true;
    return false;
}

// The forced boundary's byte offset from the step start (counted from unit
// w): right after a break character or the last word that fits in `limit`
// bytes, or the limit itself.
uint32_t forcedOffset(const Sparser *pParser, const TagArray *pText, uint32_t w, uint32_t limit) {
    const WChar *pUnits = pptag_Data<const WChar>(pText);
    uint32_t i = limit / 2;
    if (w + i >= pText->count) i = pText->count > w ? pText->count - w - 1 : 0;
    auto unit = [&](uint32_t k) { return pUnits[w + k]; };
    while (i > 0 && wtext_IsBlank(unit(i))) --i;
    while (i > 0 && !wtext_IsBlank(unit(i)) && !inBreakList(pParser, unit(i))) --i;
    if (!inBreakList(pParser, unit(i))) {
        uint32_t j = i;
        while (j > 0 && !inBreakList(pParser, unit(j))) --j;
        if (inBreakList(pParser, unit(j))) i = j;
    }
    while (i > 0 && wtext_IsBlank(unit(i))) --i;
    return i > 0 ? 2 * (i + 1) : limit;
}

// Forced boundaries by "maxinputlength" over the first `endUnits` units.
ResultCode lengthLimit(Scan *pScan, uint32_t endUnits) {
    Sparser *pParser = pScan->pParser;
    if (sparser_ReadMode(pParser) == kSparserReadChar || sparser_ReadMode(pParser) == kSparserReadWord) return kOk;
    ParamContainer *pParams = pParser->pContext->pParams;
    if (pParams == nullptr) return kOk;
    int32_t value = 0;
    const ResultCode rcParam = paramc_GetInt(pParams, "maxinputlength", &value);
    if (rc_Condition(rcParam) == kCondNotFound) return kOk;
    if (rc_Failed(rcParam)) return rcParam;
    // The limit is a byte count below 65535; anything else means none.
    if (value <= 0 || value >= static_cast<int32_t>(kNoLimit)) return kOk;
    const uint32_t limit = static_cast<uint32_t>(value);
    TagArray *pList = pScan->pList;
    const uint32_t end = static_cast<uint16_t>(2 * endUnits);
    uint32_t done = 0;
    while (done < end) {
        const uint32_t base = baseOf(pList);
        const uint32_t p = base + done;
        uint32_t u = done / 2;
        ResultCode rc = wtext_SkipBlanks(pScan->pText, &u, pScan->pText->count);
        if (rc_Failed(rc)) return rc;
        const uint32_t s = 2 * u;
        const PpMarker *pMarkers = markersOf(pList);
        uint32_t i = 0;
        if (s != 0)
            while (i < pList->count && relOf(pList, pMarkers[i].curPos) <= s) ++i;
        while (i < pList->count && (pMarkers[i].curPos == base || !isHardBreak(pMarkers[i]))) ++i;
        uint32_t stepEnd = 0;
        if (i < pList->count && static_cast<uint16_t>(pMarkers[i].curPos - p) <= limit + 8) {
            stepEnd = pMarkers[i].curPos;
        } else if (i >= pList->count && 2u * pScan->pText->count - s <= limit + 32) {
            return kOk;  // the rest fits
        } else {
            uint32_t x = p + forcedOffset(pParser, pScan->pText, done / 2, limit);
            // Inside phonetic input the boundary moves before it.
            uint32_t opened = 0;
            uint32_t last = 0;
            for (uint32_t k = 0; k < pList->count; ++k) {
                if (relOf(pList, pMarkers[k].curPos) > relOf(pList, x)) break;
                if (opensPhonetic(pMarkers[k])) {
                    ++opened;
                    last = k;
                }
            }
            int32_t fixed = -1;
            if (opened % 2 == 1) {
                x = pMarkers[last].curPos;
                fixed = static_cast<int32_t>(last);
            }
            // A boundary that does not move the limit on would repeat.
            if (relOf(pList, x) <= done) return kOk;
            if (fixed < 0) {
                uint32_t at = 0;
                for (uint32_t k = pList->count; k > 0; --k) {
                    const PpMarker &m = pMarkers[k - 1];
                    if (relOf(pList, m.curPos + m.curLen) <= relOf(pList, x)) {
                        at = k - 1;
                        break;
                    }
                }
                rc = pptag_CursorSeek(pScan->pCursor, static_cast<int32_t>(at));
                if (rc_Failed(rc)) return rc;
            }
            PpMarker m{};
            m.type = MARKER_SENTENCE_BOUNDARY;
            m.curPos = x;
            m.value.number = 1;
            rc = sparser_InsertMarker(pScan->pCursor, m, fixed);
            if (rc_Failed(rc)) return rc;
            stepEnd = x;
        }
        const uint32_t step = static_cast<uint16_t>(stepEnd - p);
        if (step == 0) return kOk;
        done += step;
    }
    return kOk;
}

// A unit at which the abbreviation test's backward scan stops: one of the
// scan-back list (a blank when it is empty), or in the other scan modes a
// CJK ideograph.
bool isScanStop(const Sparser *pParser, WChar unit) {
    if (pParser->scanMode != 1 && unit >= 0x4E00 && unit <= 0x9FFF) return true;
    if (pParser->scanBackCount == 0) return wtext_IsBlank(unit);
    for (uint16_t i = 0; i < pParser->scanBackCount; ++i)
        if (pParser->pScanBack[i] == unit) return true;
    return false;
}

}  // namespace

uint32_t sparser_MapToRef(const TagArray *pMarkers, uint32_t pos) {
    if (pMarkers == nullptr || pMarkers->count == 0) return pos;
    const uint32_t rel = relOf(pMarkers, pos);
    const PpMarker *pList = markersOf(pMarkers);
    const PpMarker *pBest = nullptr;
    uint32_t bestEnd = 0;
    for (uint32_t i = 0; i < pMarkers->count; ++i) {
        const PpMarker &m = pList[i];
        const uint32_t end = relOf(pMarkers, m.curPos + m.curLen);
        if (relOf(pMarkers, m.curPos) > rel || end > rel) continue;
        if (pBest == nullptr || end >= bestEnd) {
            pBest = &m;
            bestEnd = end;
        }
    }
    if (pBest == nullptr) return pos;
    return pos + (pBest->refPos + pBest->refLen) - (pBest->curPos + pBest->curLen);
}

ResultCode sparser_InsertMarker(PpTagCursor *pCursor, PpMarker marker, int32_t fixedIndex) {
    if (pCursor == nullptr) return kPpErrInvalidArg;
    const TagArray *pList = pptag_CursorGetArray(pCursor);
    if (pList == nullptr) return kPpErrInvalidArg;
    marker.refPos = sparser_MapToRef(pList, marker.curPos);
    marker.refLen = sparser_MapToRef(pList, marker.curPos + marker.curLen) - marker.refPos;
    ResultCode rc = kOk;
    if (fixedIndex >= 0 && static_cast<uint32_t>(fixedIndex) < pList->count) {
        rc = pptag_CursorSeek(pCursor, fixedIndex);
    } else {
        uint16_t pos = 0;
        if (rc_Failed(pptag_CursorGetPos(pCursor, &pos))) pos = pList->count;
        const uint32_t rel = relOf(pList, marker.curPos);
        while (pos < pList->count && relOf(pList, markersOf(pList)[pos].curPos) <= rel) ++pos;
        rc = pptag_CursorSeek(pCursor, pos);
    }
    if (rc_Ok(rc)) rc = pptag_CursorInsert(pCursor, &marker, 1);
    return rc;
}

bool sparser_IsNonFinalAbbr(Sparser *pParser, const TagArray *pText, uint32_t boundary) {
    if (pParser == nullptr || pParser->pDctLkp == nullptr || pText == nullptr || boundary < 2) return false;
    const uint32_t n = boundary / 2;
    if (n > pText->count) return false;
    const WChar *pUnits = pptag_Data<const WChar>(pText);
    if (pUnits[n - 1] != u'.' && pUnits[n - 1] != 0xFF0E) return false;
    uint32_t s = n - 1;
    ResultCode rc = kOk;
    // A scan that meets no stop begins the candidate at unit 0 when that is
    // no stop either: the first sentence of an input has no blank before it.
    const bool stopAtZero = isScanStop(pParser, pUnits[0]);
    if (pParser->scanMode == 1) {
        rc = wtext_ScanBackToStop(pText, &s, pParser->pScanBack, pParser->scanBackCount);
        if (s == 1 && n - 1 > 1 && pParser->scanBackCount != 0 && !stopAtZero) s = 0;
    } else {
        rc = wtext_ScanBackToStopCjk(pText, &s, pParser->pScanBack, pParser->scanBackCount);
        s = s == 0 && !stopAtZero ? 0 : s + 1;
    }
    if (rc_Ok(rc)) rc = wtext_SkipBlanks(pText, &s, n);
    if (rc_Failed(rc) || s > n || n - s < 2 || n - s > kMaxAbbrUnits) return false;
    char candidate[kMaxAbbrUnits + 1];
    char key[4 * kMaxAbbrUnits + 1];
    constexpr char kHex[] = "0123456789abcdef";
    const uint32_t length = n - s;
    for (uint32_t i = 0; i < length; ++i) {
        WChar u = pUnits[s + i];
        const bool fullwidth = u == 0xFF0E || (u >= 0xFF21 && u <= 0xFF3A) || (u >= 0xFF41 && u <= 0xFF5A);
        if (fullwidth) u = static_cast<WChar>((u & 0xFF) + 0x20);
        const bool ascii = u == u'.' || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
        if (!ascii) return false;
        candidate[i] = static_cast<char>(u);
        for (int d = 0; d < 4; ++d) key[4 * i + d] = kHex[(u >> (12 - 4 * d)) & 0xF];
    }
    candidate[length] = '\0';
    key[4 * length] = '\0';
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    rc = pParser->pDctLkp->pfLookup(pParser->hDctLkp.pObj, pParser->hDctLkp.tag, "neosnbs", key, &ppValues, &count,
                                    &separator);
    const bool answer = rc_Ok(rc) && count == 1;
    Logger *pLogger = pParser->pContext->pLogger;
    log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "[SPARSER] abbreviation candidate %s key %s (%u, %u)", candidate,
                   key, static_cast<unsigned>(s), static_cast<unsigned>(n));
    log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "[SPARSER] non-final abbreviation: %s", answer ? "yes" : "no");
    return answer;
}

ResultCode sparser_ScanTextElement(Sparser *pParser, PpTagContainer *pContainer) {
    if (pParser == nullptr || pContainer == nullptr) return kPpErrInvalidArg;
    ResultCode rc = sparser_Missing(pParser);
    if (rc_Failed(rc)) return rc;
    Scan scan{pParser, nullptr, nullptr, nullptr, 0};
    rc = pptag_GetArray(pContainer, kPpTagTextBlock, 1, &scan.pText);
    if (rc_Condition(rc) == kCondNotFound) return kOk;
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagTextMarkers, 1, &scan.pList);
    if (rc_Ok(rc)) rc = pptag_CursorOpen(pParser->hContext, pContainer, kPpTagTextMarkers, &scan.pCursor);
    if (rc_Failed(rc)) return rc;
    if (scan.pList->count == 0) {
        pptag_CursorClose(scan.pCursor);
        return kPpErrInvalidArg;  // no base marker
    }
    Regions regions{1, false, 0};
    uint32_t a = 0;
    uint32_t b = 0;
    while (rc_Ok(rc) && nextRegion(&scan, &regions, &a, &b)) {
        // Boundaries go in before the marker that ended the region.
        const uint32_t before = scan.pList->count;
        rc = detectRegion(&scan, a, b);
        regions.next += scan.pList->count - before;
    }
    if (rc_Ok(rc)) rc = lengthLimit(&scan, scan.pText->count);
    const ResultCode rcClose = pptag_CursorClose(scan.pCursor);
    return rc_Failed(rc) ? rc : rcClose;
}

}  // namespace nlex
