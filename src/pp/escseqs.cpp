// Escape-sequence processor: objects, positions and the scan over one
// input block.
#include "pp/escseqs.h"

#include <cstring>

#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

// Turns a block of 16-bit input into plain text plus position markers that stand for the escape
// sequences cut out of it. escseqs_Process looks for ESC units, has escseqs_ParseAt read a
// sequence, copies the text in between with appendUnits and records the result with
// escseqs_AddMarker. refBase and outBase carry the byte positions in input and output from one
// call to the next. A sequence cut off by the end of a block stays in the input array until more
// text has been read. escseqs_ObjOpen comes first, since it registers the loader that fills the
// pattern tables.
constexpr const char kTag[] = "PP";
constexpr WChar kEsc = 0x1B;
constexpr WChar kBackslash = '\\';
constexpr WChar kQuote = '"';
// Units that an unknown kind of sequence needs in the block, its ESC
// included, before it is taken as complete.
constexpr uint32_t kMinOtherSequence = 12;

Heap *heapOf(const EscSeqs *pObj) { return pObj->pContext->pHeap; }

// Whether the sequence at `esc` ends inside the block's `n` units.
bool sequenceComplete(const WChar *pUnits, uint32_t esc, uint32_t n) {
    // The two units after the ESC choose the form. When the block ends before both can be read,
    // neither delimited form is recognised and the length rule at the bottom answers.
    if (esc + 2 < n && pUnits[esc + 1] == kBackslash && pUnits[esc + 2] != kBackslash && pUnits[esc + 2] != kQuote) {
        // Backslash form: up to a backslash outside quotes that is followed
        // by a unit other than a backslash or a quote; those two pairs are
        // passed over as one unit everywhere.
        bool quoted = false;
        for (uint32_t i = esc + 2; i < n; ++i) {
            const WChar u = pUnits[i];
            if (u == kQuote) {
                // A single backslash inside quotes does not close the sequence, so a quoted
                // argument may contain one.
                quoted = !quoted;
            } else if (u == kBackslash) {
                if (i + 1 >= n) return false;  // the unit after it is not read yet
                const WChar next = pUnits[i + 1];
                if (next == kBackslash || next == kQuote)
                    ++i;
                else if (!quoted)
                    return true;
            }
        }
        return false;
    }
    if (esc + 2 < n && pUnits[esc + 1] == '/' && pUnits[esc + 2] == '+') {
        // Starting on the plus of the opening pair keeps the opening slash from being taken for
        // the closing one.
        for (uint32_t i = esc + 2; i + 1 < n; ++i)
            if (pUnits[i] == '/' && pUnits[i + 1] == '+') return true;
        return false;
    }
    // With n = 100, an ESC at 88 has exactly 12 units and passes, while one at 89 has 11 and must
    // wait for more text.
    return n - esc >= kMinOtherSequence;
}

ResultCode appendUnits(PpTagContainer *pContainer, const WChar *pUnits, uint32_t count, uint32_t *pAppended) {
    if (count == 0) return kOk;
    TagArray *pOut = nullptr;
    // This first fetch serves to learn how many units are held. The second asks for the new total,
    // and the copy goes through the pointer it returns, in case the array has moved.
    ResultCode rc = pptag_GetArray(pContainer, kPpTagTextBlock, 1, &pOut);
    if (rc_Failed(rc)) return rc;
    const uint64_t want = static_cast<uint64_t>(pOut->count) + count;
    // The array's count is stored in 16 bits, so a larger total would be cut by the cast below:
    // 65000 units held and 600 more make 65600, which is refused.
    if (want > 0xFFFFu) return kEscErrNoMemory;
    rc = pptag_GetArray(pContainer, kPpTagTextBlock, static_cast<uint32_t>(want), &pOut);
    if (rc_Failed(rc)) return rc_Condition(rc) == kCondOutOfMemory ? kEscErrNoMemory : rc;
    std::memcpy(pptag_Data<WChar>(pOut) + pOut->count, pUnits, count * sizeof(WChar));
    pOut->count = static_cast<uint16_t>(want);
    *pAppended += count * 2;
    return kOk;
}

ResultCode addNumberMarker(EscSeqs *pObj, PpTagContainer *pContainer, uint32_t type, uint32_t value) {
    EscParsed parsed{};
    // Both positions are the start of the current block, and the zero lengths say that no input
    // text was replaced.
    parsed.marker = PpMarker{type, pObj->refBase, 0, pObj->outBase, 0, {}};
    parsed.marker.value.number = value;
    return escseqs_AddMarker(pObj, pContainer, &parsed);
}

// The markers of the parameters that a new read of the input starts with.
ResultCode addParameterMarkers(EscSeqs *pObj, PpTagContainer *pContainer) {
    ParamContainer *pParams = pObj->pContext->pParams;
    Logger *pLogger = pObj->pContext->pLogger;
    struct NumberParam {
        uint32_t type;
        const char *pName;
    };
    constexpr NumberParam kNumbers[] = {{MARKER_SET_TYPE_OF_INPUT, "ppmarkersettypeofinput"},
                                        {MARKER_SET_SPELL_PAUSE, "ppmarkersetspellpause"}};
    for (const NumberParam &np : kNumbers) {
        uint32_t v = 0;
        ResultCode rc = paramc_GetUInt(pParams, np.pName, &v);
        // A parameter that is not set yields no marker at all, not one with a default value.
        if (rc == kParamcNotFound) continue;
        if (rc_Failed(rc)) return rc;
        log_Diagnostic(pLogger, kTag, 4, 0, "[ESCSEQS] GET PARAM marker:%d param=%s val=%d", static_cast<int>(np.type),
                       np.pName, static_cast<int>(v));
        rc = addNumberMarker(pObj, pContainer, np.type, v);
        if (rc_Failed(rc)) return rc;
    }
    constexpr NumberParam kTexts[] = {{MARKER_SET_LANG, "ppmarkersetlang"}, {MARKER_SET_TN, "ppmarkersettn"}};
    for (const NumberParam &tp : kTexts) {
        const char *pText = nullptr;
        ResultCode rc = paramc_GetString(pParams, tp.pName, &pText);
        if (rc == kParamcNotFound) continue;
        if (rc_Failed(rc)) return rc;
        log_Diagnostic(pLogger, kTag, 4, 0, "[ESCSEQS] GET PARAM marker:%d param=%s val=%s", static_cast<int>(tp.type),
                       tp.pName, pText);
        EscParsed parsed{};
        parsed.marker = PpMarker{tp.type, pObj->refBase, 0, pObj->outBase, 0, {}};
        // The narrow text is widened into a heap copy, terminator included, because
        // escseqs_AddMarker frees the string it is given.
        parsed.pString = static_cast<WChar *>(heap_Malloc(heapOf(pObj), (std::strlen(pText) + 1) * sizeof(WChar)));
        if (parsed.pString == nullptr) return kEscErrNoMemory;
        wcs_CopyA(parsed.pString, pText);
        parsed.hasString = 1;
        rc = escseqs_AddMarker(pObj, pContainer, &parsed);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Question and exclamation marks count as well, and U+FF0E is the full-width full stop.
bool isPeriod(WChar u) { return u == '.' || u == 0xFF0E || u == '?' || u == '!'; }

// The opening and the closing marker of a region look the same here, so the caller has to tell
// them apart by counting.
bool isRegionMarker(const PpMarker &m) { return m.type == MARKER_SET_TYPE_OF_INPUT && m.value.number == '+'; }

// A MARKER_SYNC between the two markers of a phonetic region moves ahead of
// the opening one, taking its positions, so that the region's markers stand
// together.
void pairPhoneticRegions(PpMarker *pList, uint32_t count) {
    uint32_t regions = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (isRegionMarker(pList[i])) {
            ++regions;
            continue;
        }
        // At least two markers must stand before the opening one (i is 3 or more), and the sync
        // needs a successor to compare with.
        if (pList[i].type != MARKER_SYNC || i < 3 || i + 1 >= count) continue;
        // An odd count means that the marker before the sync opened a region. An even one means
        // that the sync lies between two regions, where it stays.
        if (!isRegionMarker(pList[i - 1]) || !isRegionMarker(pList[i + 1]) || regions % 2 == 0) continue;
        PpMarker sync = pList[i];
        // With the list sync, other, open, sync, close, the sync at index 3 changes places with
        // the opening marker at index 2. It takes over that marker's positions so that positions
        // still do not run backwards at the swap.
        sync.refPos = pList[i - 1].refPos;
        sync.curPos = pList[i - 1].curPos;
        pList[i] = pList[i - 1];
        pList[i - 1] = sync;
    }
}

}  // namespace

// Both objects start zeroed, so closing before any data was loaded finds null tables. The output
// is filled in last, which leaves it null after a failure past the first check.
ResultCode escseqs_ObjOpen(HandlePair hContext, HandlePair hWrapper, EscSeqs **ppObj, PpDataRegistry *pRegistry) {
    if (ppObj == nullptr) return kEscErrInvalidArg;
    *ppObj = nullptr;
    const ServiceContext *pCtx = nullptr;
    if (pRegistry == nullptr || rc_Failed(ctx_GetFromHandle(hContext, &pCtx)) || pCtx->pHeap == nullptr)
        return kEscErrInvalidArg;
    auto *pObj = static_cast<EscSeqs *>(heap_Calloc(pCtx->pHeap, 1, sizeof(EscSeqs)));
    auto *pData = static_cast<EscdData *>(heap_Calloc(pCtx->pHeap, 1, sizeof(EscdData)));
    if (pObj == nullptr || pData == nullptr) {
        heap_Free(pCtx->pHeap, pObj);
        heap_Free(pCtx->pHeap, pData);
        return kEscErrNoMemory;
    }
    pData->hContext = hContext;
    pData->pContext = pCtx;
    pData->pRegistry = pRegistry;
    pData->hWrapper = hWrapper;
    // The registry gets the data object, not the processor, as handler context, so that object has
    // to outlive any call the registry can still make.
    const PpChunkHandler handler{{'E', 'S', 'C', 'D', '\0'}, escd_Load, escd_Unload, pData};
    const ResultCode rc = ppdata_AddHandlers(pRegistry, &handler, 1);
    if (rc_Failed(rc)) {
        heap_Free(pCtx->pHeap, pObj);
        heap_Free(pCtx->pHeap, pData);
        return rc_Condition(rc) == kCondOutOfMemory ? kEscErrNoMemory : kEscErrInvalidArg;
    }
    pObj->hContext = hContext;
    pObj->pContext = pCtx;
    pObj->pData = pData;
    *ppObj = pObj;
    return kOk;
}

// Unloading again after the registry has done so is harmless, because the tables are nulled when
// freed. The processor object goes last, since the heap is reached through it.
ResultCode escseqs_ObjClose(EscSeqs *pObj) {
    if (pObj == nullptr) return kEscErrInvalidArg;
    if (pObj->pData != nullptr) escd_Unload(pObj->pData);
    heap_Free(heapOf(pObj), pObj->pData);
    heap_Free(heapOf(pObj), pObj);
    return kOk;
}

void escseqs_ClearBases(EscSeqs *pObj) {
    if (pObj == nullptr) return;
    pObj->refBase = 0;
    pObj->outBase = 0;
    pObj->resetFlag = 0;
}

// Input and output positions start out equal here, and the raised flag makes the next
// escseqs_Process add the parameter markers again.
void escseqs_SetBases(EscSeqs *pObj, uint32_t position) {
    if (pObj == nullptr) return;
    pObj->refBase = position;
    pObj->outBase = position;
    pObj->resetFlag = 1;
}

void escseqs_SetResetFlag(EscSeqs *pObj) {
    if (pObj != nullptr) pObj->resetFlag = 1;
}

ResultCode escseqs_AddMarker(EscSeqs *pObj, PpTagContainer *pContainer, EscParsed *pParsed) {
    if (pObj == nullptr || pContainer == nullptr || pParsed == nullptr) return kEscErrInvalidArg;
    PpMarker marker = pParsed->marker;
    ResultCode rc = kOk;
    if (ppmarker_IsStringType(marker.type)) {
        rc = ppmarker_PoolSetValue(pContainer, &marker, pParsed->hasString != 0 ? pParsed->pString : nullptr);
    } else if (pParsed->hasString != 0) {
        marker.value.number = 0;  // a string the type cannot carry is dropped
    }
    // Freed before the result is looked at, so the string is released whether or not the pool
    // accepted it.
    escseqs_FreeParsed(pObj, pParsed);
    if (rc_Failed(rc)) return rc_Condition(rc) == kCondOutOfMemory ? kEscErrNoMemory : rc;
    TagArray *pList = nullptr;
    rc = pptag_GetArray(pContainer, kPpTagTextMarkers, 1, &pList);
    if (rc_Failed(rc)) return rc;
    // The marker is copied in as raw bytes, so an array with another element size must be turned
    // away before the write.
    if (pList->elemSize != sizeof(PpMarker)) return kEscErrInvalidArg;
    rc = pptag_GetArray(pContainer, kPpTagTextMarkers, static_cast<uint32_t>(pList->count) + 1, &pList);
    if (rc_Failed(rc)) return rc_Condition(rc) == kCondOutOfMemory ? kEscErrNoMemory : rc;
    std::memcpy(pptag_Data<PpMarker>(pList) + pList->count, &marker, sizeof(PpMarker));
    ++pList->count;
    return kOk;
}

ResultCode escseqs_Process(EscSeqs *pObj, PpTagContainer *pContainer) {
    if (pObj == nullptr || pContainer == nullptr) return kEscErrInvalidArg;
    TagArray *pIn = nullptr;
    if (rc_Failed(pptag_GetArray(pContainer, kPpTagInputBlock, 1, &pIn))) return kEscErrInvalidArg;
    if (pIn->elemSize != sizeof(WChar)) return kEscErrNotUnits;

    // Added before any text is looked at, so the markers this call finds come after a sync at the
    // block's start.
    ResultCode rc = addNumberMarker(pObj, pContainer, MARKER_SYNC, 0);
    if (rc_Failed(rc)) return rc;
    // Lowering the flag here gives one set of parameter markers per reset, not one per block.
    if (pObj->resetFlag != 0) {
        pObj->resetFlag = 0;
        rc = addParameterMarkers(pObj, pContainer);
        if (rc_Failed(rc)) return rc;
    }

    const uint32_t n = pIn->count;
    const uint32_t final = pIn->final;
    uint32_t pos = 0;        // where the search for the next ESC goes on
    uint32_t textStart = 0;  // the first unit not yet appended or consumed
    uint32_t stop = n;       // the end of what this call consumes
    uint32_t appended = 0;   // bytes appended to 1010 in this call
    while (pos < n) {
        const WChar *pUnits = pptag_Data<const WChar>(pIn);
        uint32_t esc = pos;
        while (esc < n && pUnits[esc] != kEsc) ++esc;
        if (esc == n) break;
        // In the final block nothing more can arrive, so a cut-off sequence goes to the patterns
        // as it is.
        if (final == 0 && !sequenceComplete(pUnits, esc, n)) {
            // With the ESC at the very start there is nothing ahead of it to hand on, so the bases
            // and the input stay put. Otherwise the text before it is processed and the ESC opens
            // the next call's block.
            if (esc == 0) return kEscNeedMoreText;
            stop = esc;
            break;
        }
        // The text goes out before the parse, so that `appended` already is the output position at
        // which the marker belongs.
        rc = appendUnits(pContainer, pUnits + textStart, esc - textStart, &appended);
        if (rc_Failed(rc)) return rc;
        EscParsed parsed{};
        rc = escseqs_ParseAt(pObj, pUnits + esc, n - esc, &parsed);
        if (rc == kEscErrNoSequence || rc == kEscErrInvalidArg) {
            // No sequence here (or no data to tell): the ESC stays text.
            textStart = esc;
            pos = esc + 1;
            continue;
        }
        if (rc_Failed(rc)) return rc;
        // A sequence covers at least its ESC and never more than the block.
        uint64_t units = (static_cast<uint64_t>(parsed.marker.refLen) + 1) / 2;
        // An odd byte length is rounded up, so 5 bytes make 3 units and are stored as 6. At least
        // one unit is needed for the scan to move past the ESC and end.
        if (units == 0) units = 1;
        if (units > n - esc) units = n - esc;
        parsed.marker.refLen = static_cast<uint32_t>(units * 2);
        // For "Hi " followed by a 12-unit sequence with both bases 0, refPos and curPos are both 6
        // and refLen is 24. The text after it starts at input byte 30 but output byte 6.
        parsed.marker.refPos = esc * 2 + pObj->refBase;
        parsed.marker.curPos = appended + pObj->outBase;
        parsed.marker.curLen = 0;
        if (parsed.marker.type == 0) parsed.marker.type = MARKER_SYNC;
        rc = escseqs_AddMarker(pObj, pContainer, &parsed);
        if (rc_Failed(rc)) return rc;
        pos = esc + static_cast<uint32_t>(units);
        textStart = pos;
    }
    if (stop < textStart) stop = textStart;
    rc = appendUnits(pContainer, pptag_Data<const WChar>(pIn) + textStart, stop - textStart, &appended);
    if (rc_Failed(rc)) return rc;

    TagArray *pText = nullptr;
    TagArray *pList = nullptr;
    TagArray *pPool = nullptr;
    if (rc_Failed(pptag_GetArray(pContainer, kPpTagTextBlock, 1, &pText)) ||
        rc_Failed(pptag_GetArray(pContainer, kPpTagTextMarkers, 1, &pList)) ||
        rc_Failed(pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool)))
        return kEscErrInvalidArg;
    pText->final = final;
    pList->final = final;
    pPool->final = final;

    // The end of the input resets the positions, so the next block counts from zero as a new
    // stream.
    if (final != 0) {
        pObj->refBase = 0;
        pObj->outBase = 0;
        pObj->resetFlag = 0;
    } else {
        // The input base moves by what was consumed and the output base by what was appended. They
        // drift apart by the bytes of the removed sequences.
        pObj->refBase += stop * 2;
        pObj->outBase += appended;
    }

    ResultCode answer = kOk;
    const WChar *pOut = pptag_Data<const WChar>(pText);
    // "Yes. " has 5 units and asks for more text, while "A. " has 3 and does not. Unlike the early
    // return for a cut-off sequence, this answer comes with the block already consumed and the
    // bases moved.
    if (final == 0 && pText->count > 3 && isPeriod(pOut[pText->count - 2]) && wtext_IsBlank(pOut[pText->count - 1])) {
        log_Diagnostic(pObj->pContext->pLogger, kTag, 4, 0, "[ESCSEQS] text ends in period-space; get more text");
        answer = kEscNeedMoreText;
    }

    pairPhoneticRegions(pptag_Data<PpMarker>(pList), pList->count);

    WChar *pUnits = pptag_Data<WChar>(pIn);
    // Source and destination may overlap, hence memmove. With n = 100 and stop = 90, the last 10
    // units move to the front and new text can follow them.
    if (stop != 0) std::memmove(pUnits, pUnits + stop, (n - stop) * sizeof(WChar));
    pIn->count = static_cast<uint16_t>(n - stop);
    return answer;
}

}  // namespace nlex
