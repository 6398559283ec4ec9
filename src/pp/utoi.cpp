// The mixed-script unit: its object, the SYMD data and the scanner.
#include "pp/utoi.h"

#include <cstring>

#include "pp/plainword.h"
#include "pp/utoi_impl.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"

namespace nlex {

namespace {

// Divides one text element at a time into typed regions through a fixed run of steps over its
// marker list, then hands it to the normaliser together with the merge rules. The object starts
// zeroed and is filled later by the SYMD and MERR load handlers, which receive it as their
// context; processing can start only once patterns are loaded. The scan steps fetch the text and
// marker arrays afresh from the container and pass results on through the marker list alone.
// Marker positions are byte positions counted from marker 0, while text is indexed in two-byte
// units, so the code converts between the two throughout.
constexpr char kTag[] = "PP";
constexpr uint32_t kMsgNoSymbolData = 1810;
// PCRE wants a vector length divisible by three and uses the last third as workspace, so 30 leaves
// room for ten offset pairs. The scanner reads only the first pair.
constexpr int kOvecSize = 30;
constexpr uint32_t kPhonemeMarker = 43;
constexpr uint32_t kPinyinOpener = 62;  // '>'

Heap *heapOf(const Utoi *u) { return u->pContext->pHeap; }

// The terminator is 0, so 0 can never be found as a member; the predicates below test for that
// value separately.
bool inZeroList(const uint32_t *pList, uint32_t v) {
    for (; *pList != 0; ++pList)
        if (*pList == v) return true;
    return false;
}

// Saturates instead of wrapping, so a sum of two large 32-bit marker fields stays at the top of
// the range and does not turn into a small position.
uint32_t clampU32(uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); }

// --- SYMD ----------------------------------------------------------------------

void freeSymd(Utoi *u) {
    heap_Free(heapOf(u), u->pPatterns);
    if (u->pSymdDetached != nullptr) tlvnriff_reader_ReleaseChunkData(u->pSymdDetached);
    u->pSymdDetached = nullptr;
    u->pPatterns = nullptr;
    u->patternCount = 0;
    u->pBlob = nullptr;
    u->blobLength = 0;
}

// Builds the pattern table from the kept chunk `p`. A failure leaves the partial table in the
// object; the caller has to run freeSymd. patternCount is left alone here, so the table is not in
// use until the caller sets it.
ResultCode fillSymd(Utoi *u, const uint8_t *p, const PpPatternHalves &h) {
    u->pPatterns = static_cast<UtoiPattern *>(heap_Calloc(heapOf(u), h.count, sizeof(UtoiPattern)));
    if (u->pPatterns == nullptr) return kPpErrNoMemory;
    for (uint16_t i = 0; i < h.count; ++i) {
        UtoiPattern &pat = u->pPatterns[i];
        // The entry reader writes a 16-bit type while the table field has 32 bits, hence the
        // local.
        uint16_t type = 0;
        const ResultCode rc = ppdata_PatternEntry(p, h, i, &type, &pat.offset, &pat.size);
        if (rc_Failed(rc)) return rc;
        pat.regionType = type;
    }
    return kOk;
}

}  // namespace

const char *utoi_RegionName(uint32_t type) {
    // Indexed directly by region type, so the order must follow the UtoiRegion values: a new type
    // needs its name at the same place.
    static constexpr const char *kNames[] = {
        "UTOI_UNDEF",          "UTOI_BLANK",         "UTOI_ORTH_NATIVE",    "UTOI_ORTH_LATIN",
        "UTOI_ORTH_DIGIT",     "UTOI_ORTH_FW_SYMBOL", "UTOI_ORTH_HW_SYMBOL", "UTOI_ORTH_FW_PUNC",
        "UTOI_ORTH_HW_PUNC",   "UTOI_PHON_ZHU",      "UTOI_PHON_KVP",       "UTOI_PHON_PYT",
        "UTOI_TOKEN_EMAIL_ADDRESS", "UTOI_TOKEN_URL", "UTOI_ORTH_SPELL"};
    // 43 lies beyond the table's end and would otherwise fall to the default name.
    if (type == kPhonemeMarker) return "UTOI_PHONEMEMARKER";
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "UTOI_UNDEF";
}

// --- Predicates ------------------------------------------------------------------

int utoi_IsTypeInList(void *pUser, const void *pMarker) {
    if (pUser == nullptr || pMarker == nullptr) return 0;
    const auto *m = static_cast<const PpMarker *>(pMarker);
    return m->type == MARKER_UNDEF || inZeroList(static_cast<const uint32_t *>(pUser), m->type) ? 1 : 0;
}

// Not the plain negation of utoi_IsRegionNotInList: a marker that is no region gives 0 from both,
// while any region gives 1 from exactly one of them for the same list.
int utoi_IsRegionInList(void *pUser, const void *pMarker) {
    if (pUser == nullptr || pMarker == nullptr) return 0;
    const auto *m = static_cast<const PpMarker *>(pMarker);
    if (!utoi_IsRegion(*m)) return 0;
    return m->value.number == 0 || inZeroList(static_cast<const uint32_t *>(pUser), m->value.number) ? 1 : 0;
}

int utoi_IsRegionNotInList(void *pUser, const void *pMarker) {
    if (pUser == nullptr || pMarker == nullptr) return 0;
    const auto *m = static_cast<const PpMarker *>(pMarker);
    if (!utoi_IsRegion(*m)) return 0;
    return m->value.number != 0 && !inZeroList(static_cast<const uint32_t *>(pUser), m->value.number) ? 1 : 0;
}

int utoi_IsAtOrAfter(void *pUser, const void *pMarker) {
    if (pUser == nullptr || pMarker == nullptr) return 0;
    return static_cast<const PpMarker *>(pMarker)->curPos >= *static_cast<const uint32_t *>(pUser) ? 1 : 0;
}

// Changes the caller's counter, so it must be set again before each new search. With a count of 2,
// successive calls return 0, 0, 1 and then stay at 1. A call with a missing marker does not count.
int utoi_Skip(void *pUser, const void *pMarker) {
    if (pUser == nullptr || pMarker == nullptr) return 0;
    auto *pLeft = static_cast<uint32_t *>(pUser);
    if (*pLeft == 0) return 1;
    --*pLeft;
    return 0;
}

// --- Element helpers ---------------------------------------------------------------

ResultCode utoi_GetElement(PpTagContainer *pContainer, UtoiElement *pElem) {
    if (pContainer == nullptr || pElem == nullptr) return kPpErrInvalidArg;
    pElem->pContainer = pContainer;
    ResultCode rc = pptag_GetArray(pContainer, kPpTagElementText, 1, &pElem->pText);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pElem->pList);
    if (rc_Failed(rc)) return rc;
    // Marker 0 supplies the base for every position calculation, so an element without it is
    // turned away here and the other helpers index it unchecked.
    if (pElem->pList->count == 0 || utoi_Markers(*pElem)[0].type != MARKER_SYNC) return kPpErrFailure;
    return kOk;
}

// Converts a marker's byte range to units. With base 100, curPos 106 and curLen 4 give start 3 and
// 2 units; that fits a text of 5 units, while curLen 6 would end at 6 and fail. An empty range at
// the very end of the text passes. The outputs are written only on success.
ResultCode utoi_Span(const UtoiElement &e, uint32_t index, uint32_t *pStart, uint32_t *pUnits) {
    if (index >= e.pList->count) return kPpErrInvalidArg;
    const PpMarker &m = utoi_Markers(e)[index];
    const uint32_t base = utoi_Base(e);
    if (m.curPos < base || (m.curPos - base) % 2 != 0 || m.curLen % 2 != 0) return kPpErrInvalidArg;
    // Held in 64 bits so that the sum in the end check cannot wrap.
    const uint64_t start = (m.curPos - base) / 2;
    const uint64_t units = m.curLen / 2;
    if (start + units > e.pText->count) return kPpErrInvalidArg;
    *pStart = static_cast<uint32_t>(start);
    *pUnits = static_cast<uint32_t>(units);
    return kOk;
}

// Edits the text first and then shifts marker positions. With base 100, replacing 3 units at 2 by
// 1 unit gives an old stretch of 104 to 110 and a change of -4: a marker at 112 moves to 108, one
// at 106 drops to 104, and one at 104 stays. Only curPos changes; no marker's curLen is adjusted.
ResultCode utoi_ReplaceText(UtoiElement *pElem, uint32_t index, uint32_t at, uint32_t oldUnits, const WChar *pNew,
                            uint32_t newUnits) {
    const uint32_t count = pElem->pText->count;
    if (static_cast<uint64_t>(at) + oldUnits > count) return kPpErrInvalidArg;
    const uint64_t grown = static_cast<uint64_t>(count) - oldUnits + newUnits;
    // The array keeps its count in 16 bits, so a longer text could not be recorded.
    if (grown > 0xFFFF) return kPpErrInvalidArg;
    // Growing comes before any edit, so a failure leaves text and markers unchanged. The call may
    // hand back another array, which is why the unit pointer is taken only afterwards.
    if (newUnits > oldUnits) {
        const ResultCode rc =
            pptag_GetArray(pElem->pContainer, kPpTagElementText, static_cast<uint32_t>(grown), &pElem->pText);
        if (rc_Failed(rc)) return rc;
    }
    WChar *pUnits = utoi_Units(*pElem);
    if (pUnits != nullptr) {
        // The tail has to move before the new units are copied in, or a longer replacement would
        // overwrite it. Source and target can overlap, hence memmove.
        memmove(pUnits + at + newUnits, pUnits + at + oldUnits, 2ull * (count - at - oldUnits));
        if (newUnits != 0) memcpy(pUnits + at, pNew, 2ull * newUnits);
    }
    pElem->pText->count = static_cast<uint16_t>(grown);
    // The markers after `index`.
    const uint32_t base = utoi_Base(*pElem);
    // Text offsets are doubled because markers count bytes. These limits describe the text before
    // the edit, as the markers still do at this point.
    const uint64_t oldStart = base + 2ull * at;
    const uint64_t oldEnd = oldStart + 2ull * oldUnits;
    const int64_t delta = 2 * (static_cast<int64_t>(newUnits) - static_cast<int64_t>(oldUnits));
    PpMarker *m = utoi_Markers(*pElem);
    for (uint32_t i = index + 1; i < pElem->pList->count; ++i) {
        if (m[i].curPos >= oldEnd) {
            const int64_t moved = static_cast<int64_t>(m[i].curPos) + delta;
            m[i].curPos = moved < 0 ? 0 : clampU32(static_cast<uint64_t>(moved));
        } else if (m[i].curPos > oldStart) {
            m[i].curPos = static_cast<uint32_t>(oldStart);
        }
    }
    return kOk;
}

ResultCode utoi_InsertRegion(UtoiElement *pElem, PpTagCursor *pCursor, uint32_t seekTo, uint32_t curPos,
                             uint32_t curLen, uint32_t type) {
    // Zero-initialised, so an inserted region carries refPos and refLen 0: it has a place in the
    // current text but none in the source.
    PpMarker region{};
    region.type = MARKER_SET_TYPE_OF_INPUT;
    region.curPos = curPos;
    region.curLen = curLen;
    region.value.number = type;
    ResultCode rc = pptag_CursorSeek(pCursor, static_cast<int32_t>(seekTo));
    if (rc_Ok(rc)) rc = utoi_InsertMarker(pCursor, region);
    // Refetched even when the insertion failed, so that the element does not keep a list pointer
    // the cursor has replaced.
    pElem->pList = pptag_CursorGetArray(pCursor);
    return rc;
}

void utoi_RemoveMarker(UtoiElement *pElem, uint32_t index) {
    TagArray *pList = pElem->pList;
    if (index >= pList->count) return;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    // Moves the markers within the same array, so pointers to those before `index` stay valid;
    // utois_ScanTaggedText relies on this. For the last marker the length is 0.
    memmove(m + index, m + index + 1, sizeof(PpMarker) * (pList->count - index - 1u));
    --pList->count;
}

void utoi_Dump(const ServiceContext *pContext, const UtoiElement &e, const char *pTitle) {
    Logger *pLogger = pContext->pLogger;
    // Leaves before the text is formatted, so the calls ahead of each step cost little when
    // tracing is off.
    if (log_GetLevel(pLogger) < kUtoiTraceLevel) return;
    char line[512];
    // Keeps one byte for the terminator: at most 511 units are shown, while the logged length is
    // still the full count.
    const uint32_t n = e.pText->count < sizeof(line) - 1 ? e.pText->count : static_cast<uint32_t>(sizeof(line) - 1);
    for (uint32_t i = 0; i < n; ++i) {
        const WChar c = utoi_Units(e)[i];
        line[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
    line[n] = '\0';
    log_Diagnostic(pLogger, kTag, kUtoiTraceLevel, 0, "[UTOI] %s len=%u text=\"%s\"", pTitle, e.pText->count, line);
    for (uint32_t i = 0; i < e.pList->count; ++i) {
        const PpMarker &m = utoi_Markers(e)[i];
        log_Diagnostic(pLogger, kTag, kUtoiTraceLevel, 0, "[UTOI] Marker [type=%5d %s]  Ref (%u,%u) Cur(%u,%u)",
                       static_cast<int>(m.type),
                       utoi_IsRegion(m) ? utoi_RegionName(m.value.number) : ppmarker_TypeName(m.type), m.refPos,
                       m.refLen, m.curPos, m.curLen);
    }
}

// --- Object ----------------------------------------------------------------------

ResultCode utoi_ObjOpen(HandlePair hContext, HandlePair hWrapper, Utoi **ppUtoi, const UtoiService &udwl,
                        const UtoiService &dctlkp, PpDataRegistry *pRegistry, const ComponentInterface *pWparser,
                        HandlePair hWparser) {
    if (ppUtoi == nullptr) return kPpErrInvalidArg;
    *ppUtoi = nullptr;
    const ServiceContext *pCtx = nullptr;
    if (pRegistry == nullptr || hContext.pObj == nullptr || rc_Failed(ctx_GetFromHandle(hContext, &pCtx)) ||
        pCtx->pHeap == nullptr)
        return kPpErrInvalidArg;
    // Zeroed memory matters here: patternCount 0 means no SYMD yet, and the error path below can
    // close a half-built object.
    auto *u = static_cast<Utoi *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Utoi)));
    if (u == nullptr) return kPpErrNoMemory;
    u->hContext = hContext;
    u->pContext = pCtx;
    u->hWrapper = hWrapper;
    ResultCode rc = utoin_ObjOpen(hContext, &u->pNorm, udwl, dctlkp, pWparser, hWparser);
    if (rc_Ok(rc)) {
        // The registry receives the object's address as handler context, so this comes after
        // everything else that can fail.
        const PpChunkHandler handlers[] = {{{'S', 'Y', 'M', 'D', '\0'}, utoi_LoadSymd, utoi_UnloadSymd, u},
                                           {{'M', 'E', 'R', 'R', '\0'}, utoi_LoadMerr, utoi_UnloadMerr, u}};
        rc = ppdata_AddHandlers(pRegistry, handlers, 2);
    }
    if (rc_Failed(rc)) {
        utoi_ObjClose(u);  // the handlers went in last: none is left behind
        return rc;
    }
    *ppUtoi = u;
    return kOk;
}

ResultCode utoi_ObjClose(Utoi *u) {
    if (u == nullptr) return kOk;
    freeSymd(u);
    utoin_UnloadMerr(heapOf(u), &u->merge);
    // The result is held until the object has been freed, so a failing normaliser close is
    // reported but does not leak the object.
    const ResultCode rc = utoin_ObjClose(u->pNorm);
    heap_Free(heapOf(u), u);
    return rc;
}

// Patterns come in through the load handler, so the data must be loaded between opening the object
// and this call.
ResultCode utoi_ProcessStart(Utoi *u) {
    if (u == nullptr) return kPpErrInvalidArg;
    if (u->patternCount == 0) {
        log_Error(u->pContext->pLogger, kTag, kMsgNoSymbolData, nullptr);
        return kPpErrInvalidArg;
    }
    return utoin_ProcessStart(u->pNorm);
}

ResultCode utoi_ProcessEnd(Utoi *u) { return u == nullptr ? kPpErrInvalidArg : utoin_ProcessEnd(u->pNorm); }

ResultCode utoi_Process(Utoi *u, PpTagContainer *pContainer) {
    if (u == nullptr || pContainer == nullptr) return kPpErrInvalidArg;
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    using Step = ResultCode (*)(Utoi *, PpTagContainer *);
    // The order matters. Pairing comes first because inserted regions have the same marker type
    // and would be taken for openers or closers. Spell regions precede the patterns so that those
    // skip spelled text. Gaps can be found only once all other regions stand, and sorting comes
    // last because insertions leave other markers out of position order.
    static constexpr struct {
        Step pfStep;
        const char *pName;
    } kSteps[] = {{utois_ScanTaggedText, "BEFORE utois_ScanTaggedText"},
                  {utois_ScanTextForSpell, "BEFORE utois_ScanTextForSpell"},
                  {utois_ScanUntaggedText, "BEFORE utois_ScanUntaggedText"},
                  {utois_MarkUnknownRegions, "BEFORE utois_MarkUnknownRegions"},
                  {utois_AlignMarkers, "BEFORE utois_AlignMarkers"}};
    for (const auto &step : kSteps) {
        // Fetched again for each trace, since the previous step may have replaced the arrays this
        // view points to.
        if (rc_Ok(utoi_GetElement(pContainer, &e))) utoi_Dump(u->pContext, e, step.pName);
        rc = step.pfStep(u, pContainer);
        if (rc_Failed(rc)) return rc;
    }
    return utoin_Process(u->pNorm, pContainer, &u->merge);
}

// --- Data handlers -----------------------------------------------------------------

ResultCode utoi_LoadSymd(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                         uint32_t byteOrder) {
    auto *u = static_cast<Utoi *>(pContext);
    if (u == nullptr || pReader == nullptr || pData == nullptr) return kPpErrInvalidArg;
    if (u->patternCount != 0) return kOk;  // the first SYMD loaded wins
    PpPatternHalves halves{};
    ResultCode rc = ppdata_PatternHalves(pData, size, byteOrder, &halves);
    const uint8_t *pKept = nullptr;
    if (rc_Ok(rc)) {
        // The patterns run in place: the chunk's data must outlive the reader.
        rc = tlvnriff_reader_DetachChunkData(pReader, &u->pSymdDetached, &pKept);
        // Cleared so that freeSymd below does not try to release a chunk that was never detached.
        if (rc_Failed(rc)) u->pSymdDetached = nullptr;
    }
    if (rc_Ok(rc)) {
        // The offsets were worked out on the reader's data but are applied to the kept copy, which
        // remains available after loading.
        u->pBlob = pKept + halves.blob;
        u->blobLength = halves.blobLength;
        rc = fillSymd(u, pKept, halves);
    }
    if (rc_Failed(rc)) {
        log_Diagnostic(u->pContext->pLogger, kTag, kLogLevelWarning, 0, "[UTOI] SYMD refused (%x)", rc);
        freeSymd(u);
        return rc;
    }
    // Set last: a nonzero count marks the table as complete, both for utoi_ProcessStart and for
    // the check that ignores later chunks.
    u->patternCount = halves.count;
    log_Diagnostic(u->pContext->pLogger, kTag, kLogLevelTrace, 0, "[UTOI] SYMD loaded: %u patterns",
                   static_cast<unsigned>(u->patternCount));
    return kOk;
}

ResultCode utoi_UnloadSymd(void *pContext) {
    auto *u = static_cast<Utoi *>(pContext);
    if (u == nullptr) return kPpErrInvalidArg;
    freeSymd(u);
    return kOk;
}

ResultCode utoi_LoadMerr(void *pContext, RiffReader *, uint32_t size, const uint8_t *pData, uint32_t) {
    auto *u = static_cast<Utoi *>(pContext);
    if (u == nullptr || pData == nullptr) return kPpErrInvalidArg;
    const ResultCode rc = utoin_LoadMerr(heapOf(u), &u->merge, size, pData);
    if (rc_Failed(rc))
        log_Diagnostic(u->pContext->pLogger, kTag, kLogLevelWarning, 0, "[UTOI] MERR refused (%x)", rc);
    return rc;
}

ResultCode utoi_UnloadMerr(void *pContext) {
    auto *u = static_cast<Utoi *>(pContext);
    if (u == nullptr) return kPpErrInvalidArg;
    utoin_UnloadMerr(heapOf(u), &u->merge);
    return kOk;
}

// --- Scanner ---------------------------------------------------------------------

ResultCode utois_ScanTaggedText(Utoi *, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    uint32_t i = 1;
    while (i < e.pList->count) {
        PpMarker *m = utoi_Markers(e);
        if (!utoi_IsRegion(m[i])) {
            ++i;
            continue;
        }
        // Markers of other types between opener and closer stay in the list.
        uint32_t j = i + 1;
        while (j < e.pList->count && !utoi_IsRegion(m[j])) ++j;
        PpMarker &open = m[i];
        // The source range moves past the escape sequence itself: an opener with refPos 10 and
        // refLen 5 and a closer at refPos 22 give refPos 15 and refLen 7.
        open.refPos = clampU32(static_cast<uint64_t>(open.refPos) + open.refLen);
        uint64_t refEnd = 0;
        uint64_t curEnd = 0;
        if (j < e.pList->count) {
            refEnd = m[j].refPos;
            curEnd = m[j].curPos;
        } else {
            // An opener without a partner extends to the end of marker 0, that is, of the whole
            // element.
            refEnd = static_cast<uint64_t>(m[0].refPos) + m[0].refLen;
            curEnd = static_cast<uint64_t>(m[0].curPos) + m[0].curLen;
        }
        // Positions from markup may run backwards; such a region is empty.
        open.refLen = refEnd > open.refPos ? clampU32(refEnd - open.refPos) : 0;
        open.curLen = curEnd > open.curPos ? clampU32(curEnd - open.curPos) : 0;
        open.value.number = open.value.number == kPinyinOpener ? UTOI_PHON_PYT : UTOI_PHON_KVP;
        if (j < e.pList->count) utoi_RemoveMarker(&e, j);
        // After the removal, index j holds the marker that stood behind the closer, so the search
        // for the next pair resumes there.
        i = j;
    }
    return kOk;
}

ResultCode utois_ScanTextForSpell(Utoi *u, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    TagArray *pPool = nullptr;
    rc = pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool);
    if (rc_Failed(rc)) return rc;
    PpTagCursor *pCursor = nullptr;
    rc = pptag_CursorOpen(u->hContext, pContainer, kPpTagElementMarkers, &pCursor);
    if (rc_Failed(rc)) return rc;
    static constexpr char16_t kSpell[] = u"spell";
    const uint64_t elementEnd = utoi_Base(e) + 2ull * e.pText->count;
    for (uint32_t i = 1; rc_Ok(rc) && i < e.pList->count; ++i) {
        const PpMarker *m = utoi_Markers(e);
        if (m[i].type != MARKER_SET_TN) continue;
        const WChar *pText = ppmarker_PoolString(pPool, m[i].value.number);
        if (pText == nullptr) continue;
        bool spell = true;
        // Six comparisons for five letters: the last one matches the terminator, so "spelling" is
        // rejected. The loop stops at the first difference and so never reads beyond the end of a
        // shorter string.
        for (uint32_t k = 0; k < 6 && spell; ++k) spell = pText[k] == static_cast<WChar>(kSpell[k]);
        if (!spell) continue;
        uint64_t end = elementEnd;
        for (uint32_t j = i + 1; j < e.pList->count; ++j) {
            if (m[j].type == MARKER_SET_TN) {
                end = m[j].curPos;
                break;
            }
        }
        // Copied out before the insertion, which may replace the array `m` points into. A
        // following marker that lies earlier in the text gives an empty region.
        const uint32_t start = m[i].curPos;
        rc = utoi_InsertRegion(&e, pCursor, i + 1, start, end > start ? clampU32(end - start) : 0, UTOI_ORTH_SPELL);
        // On to the marker behind the new region.
        if (rc_Ok(rc) && pCursor->pos > 0) i = pCursor->pos - 1u;
    }
    pptag_CursorClose(pCursor);
    return rc;
}

namespace {

// Types one stretch [from, to) of the text by the SYMD patterns; the
// regions go in through the cursor, their number into *pInserted.
ResultCode scanStretch(Utoi *u, UtoiElement *pElem, PpTagCursor *pCursor, uint32_t from, uint32_t to,
                       uint32_t *pInserted) {
    // Offsets in this function are bytes from the start of the stretch, as PCRE counts them, not
    // units.
    const int length = static_cast<int>(2 * (to - from));
    int offset = 0;
    while (offset < length) {
        const auto *pSubject = reinterpret_cast<const char *>(utoi_Units(*pElem) + from);
        bool matched = false;
        // Table order is priority: the first pattern that matches at an offset decides the type,
        // even if a later one would match more text.
        for (uint16_t p = 0; p < u->patternCount; ++p) {
            const UtoiPattern &pat = u->pPatterns[p];
            int ov[kOvecSize];
            const int r = pcrewrap_Exec(u->hWrapper, u->pBlob + pat.offset, pat.size, nullptr, pSubject, length,
                                        offset, kPcreAnchored, ov, kOvecSize);
            // Only "no match" leads on to the next pattern; any other negative code ends the scan
            // with an error.
            if (r == kPcreErrorNoMatch) continue;
            if (r < 0) return pcrewrap_ReportFailure(u->pContext->pLogger, kTag, r);
            // An empty match (or one that does not start where asked) moves
            // on like no match, so that the scan always advances.
            if (ov[0] != offset || ov[1] <= offset) break;
            // Rounds an odd end up to a whole unit, so 5 becomes 6. This keeps the next offset
            // even and the region length acceptable to utoi_Span.
            int end = ov[1] + (ov[1] % 2);
            if (end > length) end = length;
            PpMarker region{};
            region.type = MARKER_SET_TYPE_OF_INPUT;
            region.curPos = static_cast<uint32_t>(utoi_Base(*pElem) + 2ull * from + static_cast<uint32_t>(offset));
            region.curLen = static_cast<uint32_t>(end - offset);
            region.value.number = pat.regionType;
            const ResultCode rc = utoi_InsertMarker(pCursor, region);
            if (rc_Failed(rc)) return rc;
            pElem->pList = pptag_CursorGetArray(pCursor);
            ++*pInserted;
            offset = end;
            matched = true;
            break;
        }
        // No region is made for this unit; utois_MarkUnknownRegions later covers it as part of a
        // gap.
        if (!matched) offset += 2;
    }
    return kOk;
}

}  // namespace

// Walks existing regions and scans the text between them. `t` is the first unit not yet dealt with
// and `mi` the list place behind the last region passed. For 10 units with a region over units 4
// and 5, it scans 0 to 4, sets t to 6 and scans 6 to 10.
ResultCode utois_ScanUntaggedText(Utoi *u, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    PpTagCursor *pCursor = nullptr;
    rc = pptag_CursorOpen(u->hContext, pContainer, kPpTagElementMarkers, &pCursor);
    if (rc_Failed(rc)) return rc;
    const uint32_t n = e.pText->count;
    uint32_t t = 0;
    uint32_t mi = 1;
    while (rc_Ok(rc) && t < n) {
        uint32_t r = mi;
        while (r < e.pList->count && !utoi_IsRegion(utoi_Markers(e)[r])) ++r;
        // Without a further region, the stretch runs to the end of the text.
        uint32_t start = n;
        uint32_t units = 0;
        if (r < e.pList->count) {
            rc = utoi_Span(e, r, &start, &units);
            if (rc_Failed(rc)) break;
        }
        if (start > t) {
            uint32_t inserted = 0;
            rc = pptag_CursorSeek(pCursor, static_cast<int32_t>(mi));
            if (rc_Ok(rc)) rc = scanStretch(u, &e, pCursor, t, start, &inserted);
            // New regions went in ahead of the region at r and pushed it back by their number.
            r += inserted;
        }
        if (r >= e.pList->count) break;
        // Only moves forward, so a region that overlaps or precedes an earlier one does not cause
        // text to be scanned twice.
        if (start + units > t) t = start + units;
        mi = r + 1;
    }
    pptag_CursorClose(pCursor);
    return rc;
}

ResultCode utois_MarkUnknownRegions(Utoi *u, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    PpTagCursor *pCursor = nullptr;
    rc = pptag_CursorOpen(u->hContext, pContainer, kPpTagElementMarkers, &pCursor);
    if (rc_Failed(rc)) return rc;
    const uint32_t base = utoi_Base(e);
    // The end of the text covered so far, as a byte position. With base 100, 10 units and one
    // region from 104 to 112, the gaps inserted are 100 to 104 and 112 to 120.
    uint64_t covered = base;
    const uint64_t end = base + 2ull * e.pText->count;
    auto gap = [&](uint64_t from, uint64_t to, uint32_t at) {
        return utoi_InsertRegion(&e, pCursor, at, clampU32(from), clampU32(to - from), UTOI_UNDEF);
    };
    uint32_t i = 1;
    for (; rc_Ok(rc) && i < e.pList->count; ++i) {
        const PpMarker &m = utoi_Markers(e)[i];
        if (!utoi_IsRegion(m)) continue;
        const uint64_t regionEnd = static_cast<uint64_t>(m.curPos) + m.curLen;
        if (m.curPos > covered) {
            // `covered` is advanced before the insertion because `m` may no longer be valid after
            // it; the gap's start is saved first.
            const uint64_t from = covered;
            covered = regionEnd;
            rc = gap(from, utoi_Markers(e)[i].curPos, i);
            ++i;  // the region now stands one further on
        } else if (regionEnd > covered) {
            covered = regionEnd;
        }
    }
    // Text behind the last region, or the whole text if there was none, becomes one untyped region
    // at the end of the list.
    if (rc_Ok(rc) && covered < end) rc = gap(covered, end, e.pList->count);
    pptag_CursorClose(pCursor);
    return rc;
}

ResultCode utois_AlignMarkers(Utoi *, PpTagContainer *pContainer) {
    UtoiElement e{};
    const ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    // Marker 0 is kept out of the sort, since it must stay in front as the base for positions.
    ppmarker_SortAfterFirst(utoi_Markers(e), e.pList->count);
    return kOk;
}

}  // namespace nlex
