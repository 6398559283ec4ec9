// Sentence parser: the object, its EOSD data and the setting parameters.
#include "pp/sparser.h"
#include "pp/sparser_impl.h"

#include <cstring>

#include "lexicon/fe_dctlkp.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"

namespace nlex {

namespace {

constexpr const char *kTag = "PP";
constexpr const char *kDctLkpName = "FE_DCTLKP";

// The low byte comes first and the bytes are read singly, so p needs no alignment: 0x34 0x12 gives
// 0x1234.
uint16_t loadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

Heap *heapOf(const Sparser *pParser) { return pParser->pContext->pHeap; }

// One decimal piece of "ppabbrscanback": blanks and tabs, one sign, digits up
// to the first other character (none: 0).
uint16_t pieceValue(const char *p, const char *pEnd) {
    while (p < pEnd && (*p == ' ' || *p == '\t')) ++p;
    bool negative = false;
    // Only one sign is taken. In "+-5" the minus is then no digit, so the piece gives 0.
    if (p < pEnd && (*p == '+' || *p == '-')) negative = *p++ == '-';
    uint32_t v = 0;
    while (p < pEnd && *p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    // The result is kept modulo 65536: "-3" gives 65533 and "70000" gives 4464. Nothing is
    // reported when a number is too large.
    return static_cast<uint16_t>(negative ? 0u - v : v);
}

// Turns the configuration value into the array pScanBack, with one unit per piece between '|'
// characters. Without a lookup object the array stays null and the count 0, which counts as
// success; a failing lookup is passed on and makes sparser_ObjOpen fail.
ResultCode readScanBack(Sparser *pParser) {
    if (pParser->pDctLkp == nullptr) return kOk;
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    ResultCode rc = pParser->pDctLkp->pfLookup(pParser->hDctLkp.pObj, pParser->hDctLkp.tag, "fecfg",
                                               "ppabbrscanback", &ppValues, &count, &separator);
    if (rc_Failed(rc)) return rc;
    // Anything but exactly one value is treated as not configured, not as an error.
    if (count != 1 || ppValues == nullptr || ppValues[0] == nullptr) return kOk;
    const char *pValue = ppValues[0];
    // The value ends at the lookup's separator byte or at the terminating zero, whichever comes
    // first, so the separator never gets into a piece.
    const char *pEnd = pValue;
    while (*pEnd != '\0' && static_cast<uint8_t>(*pEnd) != separator) ++pEnd;
    // There is one piece more than there are bars: "3|-2|7" makes three units, 3, 65534 and 7. An
    // empty value still makes one unit, 0.
    uint32_t pieces = 1;
    for (const char *p = pValue; p < pEnd; ++p) pieces += *p == '|' ? 1 : 0;
    // scanBackCount is 16 bits wide, so pieces beyond 65535 are dropped here and the loop below
    // stops at the same limit.
    if (pieces > 0xFFFF) pieces = 0xFFFF;
    auto *pList = static_cast<uint16_t *>(heap_Calloc(heapOf(pParser), pieces, sizeof(uint16_t)));
    if (pList == nullptr) return kPpErrNoMemory;
    uint32_t n = 0;
    for (const char *p = pValue; n < pieces; ++n) {
        const char *pBar = p;
        while (pBar < pEnd && *pBar != '|') ++pBar;
        pList[n] = pieceValue(p, pBar);
        // Past the last bar p stays at pEnd, so a trailing bar gives an empty last piece: "5|"
        // becomes 5 and 0.
        p = pBar < pEnd ? pBar + 1 : pEnd;
    }
    pParser->pScanBack = pList;
    pParser->scanBackCount = static_cast<uint16_t>(n);
    return kOk;
}

// Releases everything a load has set up and puts the fields back to their unloaded values. It
// serves a complete load, one that stopped halfway and a parser that never loaded, so it must cope
// with any mix of null and filled fields.
void freeEosd(Sparser *pParser) {
    Heap *pHeap = heapOf(pParser);
    // The studies go first, because their pointers live in the pattern array that is freed next.
    for (uint16_t i = 0; pParser->pPatterns != nullptr && i < pParser->patternCount; ++i)
        pcrewrap_FreeStudy(pParser->pPatterns[i].pStudy);
    heap_Free(pHeap, pParser->pPatterns);
    heap_Free(pHeap, pParser->pList);
    heap_Free(pHeap, pParser->pEndList);
    heap_Free(pHeap, pParser->pBreaks);
    if (pParser->pDetached != nullptr) tlvnriff_reader_ReleaseChunkData(pParser->pDetached);
    pParser->pDetached = nullptr;
    pParser->patternCount = 0;
    pParser->pPatterns = nullptr;
    // pBlob points into the detached chunk data released above, so it is cleared and never freed
    // by itself.
    pParser->pBlob = nullptr;
    pParser->blobLength = 0;
    pParser->pList = nullptr;
    pParser->listCount = 0;
    pParser->pEndList = nullptr;
    pParser->endListCount = 0;
    pParser->pBreaks = nullptr;
    pParser->breakCount = 0;
    pParser->scanMode = 0;
}

// The places of an EOSD chunk's fields, every one checked against its size.
struct EosdLayout {
    PpPatternHalves patterns;
    // The places are byte offsets from the start of the chunk, each to the first item of a list,
    // just past its count.
    uint64_t list;
    uint16_t nList;
    uint64_t endList;
    uint16_t nEndList;
    uint64_t breaks;
    uint16_t nBreak;
    uint16_t scanMode;
};

// Walks the chunk in its stored order: the pattern part, three counted lists, then scanMode. It
// allocates nothing and records offsets, not pointers, so the result found on the reader's data
// can be applied to the detached data as well.
ResultCode eosdLayout(const uint8_t *p, uint32_t size, uint32_t byteOrder, EosdLayout *pOut) {
    const ResultCode rc = ppdata_PatternHalves(p, size, byteOrder, &pOut->patterns);
    if (rc_Failed(rc)) return rc;
    // The position is 64 bits wide, so adding a list's length cannot wrap around before it is
    // compared with the 32-bit size.
    uint64_t at = pOut->patterns.end;
    auto need = [&](uint64_t n) { return at + n <= size; };
    // Each list: its count, then its u16 items.
    uint64_t *places[3] = {&pOut->list, &pOut->endList, &pOut->breaks};
    uint16_t *counts[3] = {&pOut->nList, &pOut->nEndList, &pOut->nBreak};
    for (int i = 0; i < 3; ++i) {
        if (!need(2)) return kPpErrBadData;
        *counts[i] = loadU16(p + at);
        *places[i] = at + 2;
        // With a count of 3 at offset 100, the items start at 102 and the next count is at 108.
        // That the items fit is proved by the next check for two bytes, after the last list by the
        // one for scanMode.
        at = *places[i] + 2ull * *counts[i];
    }
    if (!need(2)) return kPpErrBadData;
    pOut->scanMode = loadU16(p + at);
    return kOk;
}

// Copies n units into heap memory that the parser owns; the `extra` units after them stay 0 from
// the calloc. Null means that the allocation gave nothing, which the caller has to judge for an
// empty list.
uint16_t *copyUnits(Sparser *pParser, const uint8_t *p, uint16_t n, uint32_t extra) {
    auto *pOut = static_cast<uint16_t *>(heap_Calloc(heapOf(pParser), n + extra, sizeof(uint16_t)));
    if (pOut != nullptr)
        for (uint16_t i = 0; i < n; ++i) pOut[i] = loadU16(p + 2u * i);
    return pOut;
}

// Fills the tables from a chunk (at `p`) whose layout passed.
ResultCode fillEosd(Sparser *pParser, const uint8_t *p, const EosdLayout &l) {
    const uint16_t n = l.patterns.count;
    pParser->pPatterns = static_cast<SparserPattern *>(heap_Calloc(heapOf(pParser), n, sizeof(SparserPattern)));
    if (pParser->pPatterns == nullptr) return kPpErrNoMemory;
    pParser->patternCount = n;  // so that a refusal frees what was studied
    // A failure can stop this loop at any entry. The entries not reached still hold the zeros from
    // the calloc, so freeEosd meets no stray study pointers. Of the results of studying, only lack
    // of memory refuses the chunk.
    for (uint16_t i = 0; i < n; ++i) {
        SparserPattern &pat = pParser->pPatterns[i];
        uint16_t group = 0;
        const ResultCode rc = ppdata_PatternEntry(p, l.patterns, i, &group, &pat.offset, &pat.size);
        if (rc_Failed(rc)) return rc;
        pat.group = static_cast<uint8_t>(group);
        // Every pattern is searched for over each text element.
        if (pcrewrap_Study(pParser->hWrapper, pParser->pBlob + pat.offset, pat.size, &pat.pStudy) == kPcreNoMemory)
            return kPpErrNoMemory;
    }
    pParser->pList = copyUnits(pParser, p + l.list, l.nList, 0);
    pParser->pEndList = copyUnits(pParser, p + l.endList, l.nEndList, 0);
    // The extra unit leaves a 0 after the last break and keeps the request above zero bytes, so a
    // null here is an error even when there are no breaks.
    pParser->pBreaks = copyUnits(pParser, p + l.breaks, l.nBreak, 1);
    // For the other two lists null is accepted when they are empty, since a request for zero units
    // may give no memory.
    if ((l.nList != 0 && pParser->pList == nullptr) || (l.nEndList != 0 && pParser->pEndList == nullptr) ||
        pParser->pBreaks == nullptr)
        return kPpErrNoMemory;
    pParser->listCount = l.nList;
    pParser->endListCount = l.nEndList;
    pParser->breakCount = l.nBreak;
    // The items are indexes into pPatterns, so with 5 patterns only 0 to 4 pass. Checking here
    // lets later users index without a test.
    for (uint16_t i = 0; i < l.nList; ++i)
        if (pParser->pList[i] >= n) return kPpErrBadData;
    for (uint16_t i = 0; i < l.nEndList; ++i)
        if (pParser->pEndList[i] >= n) return kPpErrBadData;
    pParser->scanMode = l.scanMode;
    return kOk;
}

// The effective value of the setting marker at `j` over markers j to end-1:
// later markers of its type replace it; for type 7 a later one toggles it.
uint32_t effectiveValue(const PpMarker *pMarkers, uint32_t j, uint32_t end) {
    const uint32_t type = pMarkers[j].type;
    uint32_t value = pMarkers[j].value.number;
    for (uint32_t i = j + 1; i < end; ++i) {
        if (pMarkers[i].type != type) continue;
        // For this type the values 2, 3, 4 run 2, 0, 4: a marker met while the value is nonzero
        // switches it off, and the next one sets its own value. For other types the same markers
        // simply end at 4.
        if (type == MARKER_SET_TYPE_OF_INPUT) value = value != 0 ? 0 : pMarkers[i].value.number;
        else value = pMarkers[i].value.number;
    }
    return value;
}

}  // namespace

// Makes the rule that sparser_SetMarkerParams applies available outside this file. The marker at j
// must exist, since its type and value are read before `end` is looked at.
uint32_t sparser_EffectiveValue(const PpMarker *pMarkers, uint32_t j, uint32_t end) {
    return effectiveValue(pMarkers, j, end);
}

// The index of an entry is also its slot in the `handled` array of sparser_SetMarkerParams. The
// size 4 is repeated in the loops over this table, so a new entry means changing those too.
const SparserSetting kSparserSettings[4] = {{MARKER_SET_TYPE_OF_INPUT, "ppmarkersettypeofinput"},
                                            {MARKER_SET_SPELL_PAUSE, "ppmarkersetspellpause"},
                                            {MARKER_SET_LANG, "ppmarkersetlang"},
                                            {MARKER_SET_TN, "ppmarkersettn"}};

// Returns -1 for a marker type that is no setting, which callers use to skip the marker.
int sparser_SettingIndex(uint32_t type) {
    for (int i = 0; i < 4; ++i)
        if (kSparserSettings[i].type == type) return i;
    return -1;
}

// Two types carry a plain number, with 0 as the default. For the others the value refers to a
// string of the pool, and the default is exactly "normal"; a missing pool or string is not the
// default.
bool sparser_IsDefaultSetting(const TagArray *pPool, uint32_t type, uint32_t value) {
    if (type == MARKER_SET_TYPE_OF_INPUT || type == MARKER_SET_SPELL_PAUSE) return value == 0;
    const WChar *p = pPool != nullptr ? ppmarker_PoolString(pPool, value) : nullptr;
    if (p == nullptr) return false;
    constexpr char16_t kNormal[] = u"normal";
    // Seven characters are compared, the terminating zero included, so "normal2" fails. A shorter
    // string such as "norm" fails at its own zero, before anything behind it is read.
    for (uint32_t i = 0; i < 7; ++i)
        if (p[i] != static_cast<WChar>(kNormal[i])) return false;
    return true;
}

// Guards work that needs EOSD data: a patternCount of 0 means that none is loaded, which is logged
// and returned as an error.
ResultCode sparser_Missing(const Sparser *pParser) {
    if (pParser->patternCount != 0) return kOk;
    log_Error(pParser->pContext->pLogger, kTag, 1808, nullptr);
    return kPpErrInvalidArg;
}

// Builds the parser in steps: context and heap, the optional lookup object, the scan-back list,
// then the chunk handler. The patterns arrive later, when the registry calls sparser_LoadEosd.
// *ppParser is set only after every step has passed, so a caller never receives a half-built
// parser.
ResultCode sparser_ObjOpen(HandlePair hContext, HandlePair hWrapper, Sparser **ppParser,
                           PpDataRegistry *pRegistry) {
    if (ppParser == nullptr) return kPpErrInvalidArg;
    *ppParser = nullptr;
    if (pRegistry == nullptr) return kPpErrInvalidArg;
    const ServiceContext *pCtx = nullptr;
    if (rc_Failed(ctx_GetFromHandle(hContext.pObj, hContext.tag, &pCtx)) || pCtx->pHeap == nullptr)
        return kPpErrInvalidArg;
    // The zeroed memory matters: sparser_ObjClose can then undo a parser from any step, because
    // fields not yet set are null or 0.
    auto *pParser = static_cast<Sparser *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Sparser)));
    if (pParser == nullptr) return kPpErrNoMemory;
    pParser->hContext = hContext;
    pParser->pContext = pCtx;
    pParser->hWrapper = hWrapper;
    pParser->pRegistry = pRegistry;
    ResultCode rc = kOk;
    if (pCtx->pObjects != nullptr) {
        ObjcRecord *pRecord = nullptr;
        // The lookup object is optional. If it is not found, pDctLkp stays null and opening goes
        // on without a scan-back list; other failures end the open.
        const ResultCode rcGet = objc_GetObject(pCtx->pObjects, kDctLkpName, &pRecord);
        if (rc_Ok(rcGet) && pRecord != nullptr) {
            pParser->pDctLkp = fe_dctlkp_AsInterface(pRecord->pInterface);
            pParser->hDctLkp = pRecord->hObject;
        } else if (rc_Condition(rcGet) != kCondNotFound) {
            rc = rcGet;
        }
    }
    if (rc_Ok(rc)) rc = readScanBack(pParser);
    // The handler goes in last, so that a failed open leaves none behind.
    const PpChunkHandler handler{{'E', 'O', 'S', 'D', '\0'}, sparser_LoadEosd, sparser_UnloadEosd, pParser};
    if (rc_Ok(rc)) rc = ppdata_AddHandlers(pRegistry, &handler, 1);
    if (rc_Failed(rc)) {
        sparser_ObjClose(pParser);
        return rc;
    }
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "[SPARSER] opened, %u scan-back units",
                   static_cast<unsigned>(pParser->scanBackCount));
    *ppParser = pParser;
    return kOk;
}

// Closing goes on when releasing the lookup object fails: the memory is freed all the same and the
// release's code is returned. A null parser is accepted.
ResultCode sparser_ObjClose(Sparser *pParser) {
    if (pParser == nullptr) return kOk;
    ResultCode rc = kOk;
    if (pParser->pDctLkp != nullptr && pParser->pContext->pObjects != nullptr)
        rc = objc_ReleaseObject(pParser->pContext->pObjects, kDctLkpName);
    freeEosd(pParser);
    heap_Free(heapOf(pParser), pParser->pScanBack);
    // The parser goes last, because the heap is reached through its own context pointer.
    heap_Free(heapOf(pParser), pParser);
    return rc;
}

// Checks the layout on the reader's data, detaches the chunk, then fills the tables from the
// detached bytes. Any failure undoes the whole load, which leaves patternCount at 0, so a later
// EOSD chunk can still be taken.
ResultCode sparser_LoadEosd(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                            uint32_t byteOrder) {
    auto *pParser = static_cast<Sparser *>(pContext);
    if (pParser == nullptr || pReader == nullptr || pData == nullptr) return kPpErrInvalidArg;
    if (pParser->patternCount != 0) return kOk;  // the first EOSD loaded wins
    EosdLayout layout{};
    ResultCode rc = eosdLayout(pData, size, byteOrder, &layout);
    // A scanMode of 0 is refused; freeEosd uses the same value for the unloaded state.
    if (rc_Ok(rc) && layout.scanMode == 0) rc = kPpErrInvalidArg;
    const uint8_t *pKept = nullptr;
    if (rc_Ok(rc)) {
        // The patterns run in place: the chunk's data must outlive the reader.
        rc = tlvnriff_reader_DetachChunkData(pReader, &pParser->pDetached, &pKept);
        // Makes sure that the cleanup below does not release data that was never detached.
        if (rc_Failed(rc)) pParser->pDetached = nullptr;
    }
    if (rc_Ok(rc)) {
        // This has to be set before fillEosd, which finds each pattern to study as an offset from
        // pBlob.
        pParser->pBlob = pKept + layout.patterns.blob;
        pParser->blobLength = layout.patterns.blobLength;
        rc = fillEosd(pParser, pKept, layout);
    }
    if (rc_Failed(rc)) {
        log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelWarning, 0, "[SPARSER] EOSD refused (%x)", rc);
        freeEosd(pParser);
        return rc;
    }
    pParser->patternCount = layout.patterns.count;
    log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelTrace, 0,
                   "[SPARSER] EOSD loaded: %u patterns, %u LIST, %u ENDLIST, scanMode %u",
                   static_cast<unsigned>(pParser->patternCount), static_cast<unsigned>(pParser->listCount),
                   static_cast<unsigned>(pParser->endListCount), static_cast<unsigned>(pParser->scanMode));
    return kOk;
}

// Unloading with nothing loaded succeeds, and so does a second unload. The parser itself stays
// open and can load again.
ResultCode sparser_UnloadEosd(void *pContext) {
    auto *pParser = static_cast<Sparser *>(pContext);
    if (pParser == nullptr) return kPpErrInvalidArg;
    if (pParser->patternCount != 0 || pParser->pDetached != nullptr) freeEosd(pParser);
    return kOk;
}

// A missing parser, parameter container or value falls back to sentence reading instead of
// failing.
uint32_t sparser_ReadMode(const Sparser *pParser) {
    if (pParser == nullptr || pParser->pContext->pParams == nullptr) return kSparserReadSentence;
    const void *pData = nullptr;
    uint32_t size = 0;
    if (rc_Failed(paramc_GetParam(pParser->pContext->pParams, "readmode", &pData, &size)) || pData == nullptr ||
        size == 0)
        return kSparserReadSentence;
    // Only the first character counts and it is not checked: "2" and "25" both give 2, while "a"
    // gives 49. Callers cannot rely on a range of 0 to 9.
    return static_cast<uint32_t>(static_cast<const char *>(pData)[0] - '0');
}

// Looks up the marker's value in the container's string pool and stores that string as the
// parameter pName. A container without a pool ends in the same error as a value with no string.
ResultCode sparser_SetParamFromMarker(Sparser *pParser, PpTagContainer *pContainer, const PpMarker *pMarker,
                                      const char *pName) {
    if (pParser == nullptr || pContainer == nullptr || pMarker == nullptr || pName == nullptr ||
        pParser->pContext->pParams == nullptr)
        return kPpErrInvalidArg;
    TagArray *pPool = nullptr;
    if (rc_Failed(pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool))) pPool = nullptr;
    const WChar *pString = pPool != nullptr ? ppmarker_PoolString(pPool, pMarker->value.number) : nullptr;
    if (pString == nullptr) return kPpErrInvalidArg;  // no string of the pool
    const size_t length = wcs_Len(pString);
    auto *pText = static_cast<char *>(heap_Malloc(heapOf(pParser), length + 1));
    if (pText == nullptr) return kPpErrNoMemory;
    // Only the low 8 bits of a character survive, so 0x0141 is stored as 0x41.
    for (size_t i = 0; i < length; ++i) pText[i] = static_cast<char>(pString[i] & 0xFF);
    pText[length] = '\0';
    const ResultCode rc = paramc_SetString(pParser->pContext->pParams, pName, pText);
    if (rc_Ok(rc))
        log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelTrace, 0, "[SPARSER] SET PARAM marker:%d param=%s val=%s",
                       static_cast<int>(pMarker->type), pName, pText);
    // The text is freed only here because the log call above still prints it.
    heap_Free(heapOf(pParser), pText);
    return rc;
}

// Brings the four setting parameters into line with the markers: each type is handled once, at its
// first marker, with the value its later markers lead to. Types with no marker get their parameter
// deleted, so nothing stays behind from an earlier call.
ResultCode sparser_SetMarkerParams(Sparser *pParser, PpTagContainer *pContainer) {
    if (pParser == nullptr || pContainer == nullptr) return kPpErrInvalidArg;
    ParamContainer *pParams = pParser->pContext->pParams;
    if (pParams == nullptr) return kPpErrInvalidArg;
    TagArray *pList = nullptr;
    ResultCode rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pList);
    if (rc_Failed(rc)) return rc;
    TagArray *pPool = nullptr;
    if (rc_Failed(pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool))) pPool = nullptr;
    bool handled[4] = {false, false, false, false};
    ResultCode first = kOk;
    // One failing parameter does not stop the others; the first real failure is returned at the
    // end. Not-found is ignored, because deleting a parameter that was never set is normal here.
    auto keep = [&first](ResultCode r) {
        if (rc_Failed(r) && rc_Condition(r) != kCondNotFound && rc_Ok(first)) first = r;
    };
    const auto *pMarkers = pptag_Data<const PpMarker>(pList);
    // The scan starts at 1, so the marker at index 0 is never taken as a setting.
    for (uint32_t j = 1; j < pList->count; ++j) {
        const int s = sparser_SettingIndex(pMarkers[j].type);
        if (s < 0 || handled[s]) continue;
        handled[s] = true;
        const uint32_t type = pMarkers[j].type;
        const uint32_t value = effectiveValue(pMarkers, j, pList->count);
        const char *pParam = kSparserSettings[s].pParam;
        // A default is expressed by the parameter's absence. Type-of-input markers with 2 and then
        // 3, for example, come to 0, so the parameter is deleted and not set to 0.
        if (sparser_IsDefaultSetting(pPool, type, value)) {
            keep(paramc_DeleteParam(pParams, pParam));
        } else if (type == MARKER_SET_TYPE_OF_INPUT || type == MARKER_SET_SPELL_PAUSE) {
            const ResultCode r = paramc_SetInt(pParams, pParam, static_cast<int32_t>(value));
            if (rc_Ok(r))
                log_Diagnostic(pParser->pContext->pLogger, kTag, kLogLevelTrace, 0,
                               "[SPARSER] SET PARAM marker:%d param=%s val=%u", static_cast<int>(type), pParam,
                               static_cast<unsigned>(value));
            keep(r);
        } else {
            // The string is looked up through a marker, so a copy carries the effective value and
            // the marker in the list stays as it was.
            PpMarker m = pMarkers[j];
            m.value.number = value;
            keep(sparser_SetParamFromMarker(pParser, pContainer, &m, pParam));
        }
        pMarkers = pptag_Data<const PpMarker>(pList);
    }
    for (int s = 0; s < 4; ++s)
        if (!handled[s]) keep(paramc_DeleteParam(pParams, kSparserSettings[s].pParam));
    return first;
}

}  // namespace nlex
