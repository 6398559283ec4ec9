// The phoneme-map service: open, reopen and close, the language-map cache,
// and the eight mapping operations of its table. The maps are loaded in
// phonmap_file.cpp, the K&V+ sequence conversion is in kvp.cpp.
#include "phonmap/phonmap.h"

#include <cstring>

#include "phonmap/kvp.h"
#include "runtime/log.h"
#include "runtime/map.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

Logger *loggerOf(const PhonMap *s) { return s->pContext->pLogger; }

void trace(const PhonMap *s, const char *pText) {
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "%s", pText);
}

// The cache stores the map pointer itself; the cache never frees a map.
ResultCode storePointer(const void *pValue, Heap *, void **ppCopy) {
    *ppCopy = const_cast<void *>(pValue);
    return kOk;
}
// Because this does nothing, an entry can leave the cache without its map being closed. Closing
// stays with the code that owns the map: phonmap_GetLanguageMap until the map is in ppCached,
// destroy after that.
void forgetPointer(void *, Heap *) {}

// An absent map leaves *pLast as it was, so only real closes count towards the result of destroy.
// Clearing the pointer keeps the same map from being closed twice.
ResultCode closeMap(StringMap **ppMap, ResultCode *pLast) {
    if (*ppMap == nullptr) return kOk;
    *pLast = stringmap_reader_ObjClose(*ppMap);
    *ppMap = nullptr;
    return *pLast;
}

// Closes everything the object holds and frees it; the last close's result.
ResultCode destroy(PhonMap *s) {
    // Also runs on a half-built object from a failed open. The object was zeroed on allocation, so
    // maps not yet loaded are null, the cached count is 0 and the cache pointer may still be null.
    ResultCode last = kOk;
    closeMap(&s->pLanguage, &last);
    closeMap(&s->pVoice, &last);
    closeMap(&s->pIpa, &last);
    closeMap(&s->pSapi, &last);
    // The cached maps are closed from the object's own list: an iterator
    // over the cache would take memory a close may not get.
    for (uint32_t i = 0; i < s->cachedCount; ++i) closeMap(&s->ppCached[i], &last);
    heap_Free(s->pContext->pHeap, s->ppCached);
    if (s->pCache != nullptr) map_Destroy(s->pCache);
    // Must come last: the heap is reached through s->pContext, and every step above reads the
    // object.
    heap_Free(s->pContext->pHeap, s);
    return last;
}

// Reads "voice" and loads the maps with it; a missing "voice" gives the
// container's failure and loads nothing.
ResultCode loadWithVoice(PhonMap *s) {
    const char *pVoice = nullptr;
    ResultCode rc = paramc_GetString(s->pContext->pParams, "voice", &pVoice);
    // At a reopen this return comes before phonmap_LoadMaps, so the four maps of the previous load
    // stay in place and usable.
    if (rc_Failed(rc)) return rc;
    rc = phonmap_LoadMaps(s, pVoice);
    // Released only after the load, which still builds the voice file name from this text.
    paramc_ReleaseValue(s->pContext->pParams, pVoice);
    return rc;
}

// Gives the "%s" of a trace an empty text in place of a null pointer, which printf-style
// formatting does not allow.
const char *shown(const char *pText) { return pText != nullptr ? pText : ""; }

// Longest-match conversion of words 12 and 14.
ResultCode longestMatch(const StringMap *pMap, const WChar *pText, uint32_t capacity, WChar *pOut) {
    const size_t total = wcs_Len(pText);
    size_t at = 0;
    size_t written = 0;
    while (at < total) {
        uint16_t length = 0;
        const WChar *pValue = nullptr;
        ResultCode rc = stringmap_reader_LongestMatchW(pMap, pText + at, &length, &pValue);
        if (rc_Failed(rc)) return rc;
        // An empty key would match forever without moving on.
        if (length == 0) return kRiffErrNotFound;
        at += length;
        const size_t valueLength = wcs_Len(pValue);
        // The terminator is counted and one more unit must stay free. With capacity 4 and nothing
        // written, a value of 2 units passes (2 + 0 + 1 = 3), while one of 3 gives 4 and is
        // refused. The check precedes the copy, so a refused value writes nothing.
        if (valueLength + written + 1 >= capacity) return kPhonMapBufferSmall;
        std::memcpy(pOut + written, pValue, valueLength * sizeof(WChar));
        written += valueLength;
        pOut[written] = 0;
    }
    return kOk;
}

}  // namespace

PhonMap *phonmap_FromPair(void *pObj, uint32_t tag) {
    // Null hides the reason for the refusal. The public operations therefore call handle_Validate
    // once more on null, to return its own code.
    return rc_Ok(handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap))) ? static_cast<PhonMap *>(pObj) : nullptr;
}

bool phonmap_BuildName(char *pOut, const char *const *ppParts, size_t partCount) {
    size_t length = 0;
    for (size_t i = 0; i < partCount; ++i) {
        const size_t n = std::strlen(ppParts[i]);
        // Compared as a remainder so that the sum cannot overflow; `length` never exceeds 127, so
        // the subtraction cannot wrap. After "phonmap/" (8 characters) 119 are left: a language of
        // 119 characters fits, one of 120 is refused.
        if (n > kPhonMapNameBuffer - 1 - length) {
            pOut[0] = '\0';
            return false;
        }
        std::memcpy(pOut + length, ppParts[i], n);
        length += n;
    }
    pOut[length] = '\0';
    return true;
}

ResultCode phonmap_SelectMap(PhonMap *s, uint32_t which, const char *pLanguage, StringMap **ppMap) {
    *ppMap = nullptr;
    // The voice map is taken without looking at pLanguage; a language matters only to the language
    // selector.
    if (which == kPhonMapVoice) {
        *ppMap = s->pVoice;
        return kOk;
    }
    if (which != kPhonMapLanguage) return kPhonMapInvalidArg;
    // Null means the engine's own language map. Its place may be empty, and the result is still
    // kOk with a null map, so callers must allow for that.
    if (pLanguage == nullptr) {
        *ppMap = s->pLanguage;
        return kOk;
    }
    return phonmap_GetLanguageMap(s, pLanguage, ppMap);
}

// On a miss, opens the package entry, reads its first "LANG" chunk and stores the map in both the
// cache and ppCached. A failure stores nothing, so the next call for that language tries the file
// again.
ResultCode phonmap_GetLanguageMap(PhonMap *s, const char *pLanguage, StringMap **ppLanguageMap) {
    void *pCached = nullptr;
    if (rc_Ok(map_Find(s->pCache, pLanguage, &pCached))) {
        *ppLanguageMap = static_cast<StringMap *>(pCached);
        return kOk;
    }
    char name[kPhonMapNameBuffer];
    const char *parts[] = {"phonmap/", pLanguage};
    if (!phonmap_BuildName(name, parts, 2)) return kPhonMapInvalidArg;
    char form[5] = "PHMP";
    RiffReader *pReader = nullptr;
    ResultCode rc = tlvnriff_reader_ObjOpenFile(s->hContext.pObj, s->hContext.tag, kRiffModePackage, name, form,
                                                kPhonMapVersion, &pReader);
    if (rc_Failed(rc)) return rc;
    StringMap *pMap = nullptr;
    rc = kRiffErrNotFound;  // no "LANG" chunk
    for (;;) {
        char id[5];
        uint32_t size = 0;
        // The end of the chunks and a read failure both end the loop here. If no "LANG" chunk was
        // met by then, rc still says not found.
        if (rc_Failed(tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr))) break;
        const bool isLang = std::strcmp(id, "LANG") == 0;
        // The map is read from the chunk that is open now, so this has to happen before
        // CloseChunk.
        if (isLang) rc = stringmap_reader_ObjOpen(s->hContext.pObj, s->hContext.tag, name, pReader, &pMap);
        ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
        // A close failure is kept only after a good read, so that an earlier failure is not
        // overwritten.
        if (rc_Ok(rc) && rc_Failed(rcClose)) rc = rcClose;
        if (isLang) break;
    }
    if (rc_Ok(rc) && s->cachedCount == s->cachedCapacity) {
        // Room in the list first, so that a map in the cache is always in it.
        const uint32_t grown = s->cachedCapacity == 0 ? 4 : s->cachedCapacity * 2;
        void *pGrown = heap_Realloc(s->pContext->pHeap, s->ppCached, grown * sizeof(StringMap *));
        if (pGrown == nullptr) {
            rc = kPhonMapNoMemory;
        } else {
            s->ppCached = static_cast<StringMap **>(pGrown);
            s->cachedCapacity = grown;
        }
    }
    if (rc_Ok(rc)) rc = map_Insert(s->pCache, pLanguage, pMap);
    ResultCode rcClose = tlvnriff_reader_ObjClose(pReader);
    if (rc_Ok(rc) && rc_Failed(rcClose)) {
        // The map is closed just below, so its entry must go first; otherwise the next look-up
        // would return a closed map.
        map_Remove(s->pCache, pLanguage);
        rc = rcClose;
    }
    if (rc_Failed(rc)) {
        if (pMap != nullptr) stringmap_reader_ObjClose(pMap);
        return rc;
    }
    // Nothing can fail from here on: the room was reserved before the insert, and the object now
    // owns the map until destroy.
    s->ppCached[s->cachedCount++] = pMap;
    *ppLanguageMap = pMap;
    return kOk;
}

// --- Open, close, reopen ----------------------------------------------------------

ResultCode phonmap_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kPhonMapNullOutput;
    *phObject = HandlePair{nullptr, 0};
    const ServiceContext *pCtx = nullptr;
    // The logger comes from this context, so a failure here is returned without a trace.
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP ObjOpen: Begin");
    auto *s = static_cast<PhonMap *>(heap_Calloc(pCtx->pHeap, 1, sizeof(PhonMap)));
    if (s == nullptr) {
        log_Error(pCtx->pLogger, kPhonMapLogTag, kMsgPhonMapNoMemory, nullptr);
        rc = kPhonMapNoMemory;
    } else {
        s->hContext = HandlePair{pContext, contextTag};
        s->pContext = pCtx;
        rc = loadWithVoice(s);
        if (rc_Ok(rc))
            rc = map_Create(pCtx->pHeap, 0, map_StrDup, map_StrFree, map_StrCmp, storePointer, forgetPointer,
                            &s->pCache);
        if (rc_Failed(rc)) {
            // The result of the clean-up is dropped, so the caller gets the failure that stopped
            // the open.
            destroy(s);
        } else {
            *phObject = HandlePair{s, kTagPhonMap};
        }
    }
    log_Diagnostic(pCtx->pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP ObjOpen: End (%x)", rc);
    return rc;
}

ResultCode phonmap_ObjClose(void *pObj, uint32_t tag) {
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    // Fetched before destroy frees the object, because the closing trace still needs it.
    Logger *pLogger = loggerOf(s);
    log_Diagnostic(pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP ObjClose : Begin");
    const ResultCode rc = destroy(s);
    log_Diagnostic(pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP ObjClose : End (%x)", rc);
    return rc;
}

ResultCode phonmap_ObjReopen(void *pObj, uint32_t tag) {
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    trace(s, "PHONMAP ObjReopen : Begin");
    // Unlike in phonmap_ObjOpen, a failure does not destroy the object: the handle stays valid,
    // the caller must still close it, and operations work with whatever maps are in place.
    const ResultCode rc = loadWithVoice(s);
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP ObjReopen : End (%x)", rc);
    return rc;
}

// --- Mapping operations ---------------------------------------------------------

ResultCode phonmap_KvPToKvTtsSym(void *pObj, uint32_t tag, uint32_t which, const char *pKvP, const char **ppTts) {
    if (pKvP == nullptr || pKvP[0] == '\0' || ppTts == nullptr) return kPhonMapInvalidArg;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP KvPToKvTtsSym : Begin (%s)", pKvP);
    *ppTts = nullptr;
    StringMap *pMap = nullptr;
    ResultCode rc = phonmap_SelectMap(s, which, nullptr, &pMap);
    // An empty map place reaches the reader as null, and the answer is then the reader's code, not
    // kPhonMapNoMap as in the UTF-16 operations.
    if (rc_Ok(rc)) rc = stringmap_reader_Lookup(pMap, pKvP, ppTts);
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP KvPToKvTtsSym : End (%x, %s)", rc,
                   rc_Ok(rc) ? shown(*ppTts) : "");
    return rc;
}

ResultCode phonmap_KvTtsToKvPSym(void *pObj, uint32_t tag, uint32_t which, const char *pTts, const char **ppKvP,
                                 const char *pLanguage) {
    if (pTts == nullptr || pTts[0] == '\0' || ppKvP == nullptr) return kPhonMapInvalidArg;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP KvTtsToKvPSym : Begin (%s)", pTts);
    *ppKvP = nullptr;
    StringMap *pMap = nullptr;
    ResultCode rc = phonmap_SelectMap(s, which, pLanguage, &pMap);
    if (rc_Ok(rc)) rc = stringmap_reader_ReverseLookup(pMap, pTts, ppKvP);
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP KvTtsToKvPSym : End (%x, %s)", rc,
                   rc_Ok(rc) ? shown(*ppKvP) : "");
    return rc;
}

ResultCode phonmap_KvPToKvTtsSequenceLang(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                          uint16_t capacity, char *pOut, const char *pLanguage) {
    const ResultCode rc = phonmap_ConvertKvPSequence(pObj, tag, which, pKvP, capacity, pOut, pLanguage);
    // Only the value 1 is folded into success; real failures pass through unchanged.
    return rc == 1 ? kOk : rc;
}

ResultCode phonmap_KvPToKvTtsSequence(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                      uint16_t capacity, char *pOut) {
    return phonmap_ConvertKvPSequence(pObj, tag, which, pKvP, capacity, pOut, nullptr);
}

namespace {

// Words 11 and 13: the reverse look-up in `pMap` (absent: 0x8A702001).
ResultCode reverseW(PhonMap *s, const StringMap *pMap, const WChar *pKvP, const WChar **ppOut, const char *pName) {
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP %s : Begin", pName);
    *ppOut = nullptr;
    const ResultCode rc = pMap == nullptr ? kPhonMapNoMap : stringmap_reader_ReverseLookupW(pMap, pKvP, ppOut);
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP %s : End (%x)", pName, rc);
    return rc;
}

// Words 12 and 14.
ResultCode sequenceW(PhonMap *s, const StringMap *pMap, const WChar *pText, uint32_t capacity, WChar *pOut,
                     const char *pName) {
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP %s : Begin", pName);
    const ResultCode rc = pMap == nullptr ? kPhonMapNoMap : longestMatch(pMap, pText, capacity, pOut);
    log_Diagnostic(loggerOf(s), kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP %s : End (%x)", pName, rc);
    return rc;
}

bool emptyW(const WChar *pText) { return pText == nullptr || pText[0] == 0; }

}  // namespace

ResultCode phonmap_KvPToIpaSym(void *pObj, uint32_t tag, const WChar *pKvP, const WChar **ppIpa) {
    if (emptyW(pKvP) || ppIpa == nullptr) return kPhonMapInvalidArg;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    // The IPA map is keyed by IPA text with K&V+ names as values, so this direction needs the
    // reverse look-up and phonmap_IpaToKvPSequence the forward one.
    return reverseW(s, s->pIpa, pKvP, ppIpa, "KvPToIpaSym");
}

ResultCode phonmap_KvPToSapi5Sym(void *pObj, uint32_t tag, const WChar *pKvP, const WChar **ppSapi) {
    if (emptyW(pKvP) || ppSapi == nullptr) return kPhonMapInvalidArg;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    // Without a SAPI map the IPA map answers, so the symbol returned is then IPA text.
    // kPhonMapNoMap comes back only when both are absent.
    return reverseW(s, s->pSapi != nullptr ? s->pSapi : s->pIpa, pKvP, ppSapi, "KvPToSapi5Sym");
}

ResultCode phonmap_IpaToKvPSequence(void *pObj, uint32_t tag, const WChar *pIpa, uint32_t capacity, WChar *pOut) {
    if (emptyW(pIpa) || capacity == 0 || pOut == nullptr) return kPhonMapInvalidArg;
    // Cleared before the handle check, so even a bad handle leaves the caller with an empty,
    // terminated text.
    pOut[0] = 0;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    return sequenceW(s, s->pIpa, pIpa, capacity, pOut, "IpaToKvPSequence");
}

ResultCode phonmap_Sapi5ToKvPSequence(void *pObj, uint32_t tag, const WChar *pSapi, uint32_t capacity,
                                      WChar *pOut) {
    if (emptyW(pSapi) || capacity == 0 || pOut == nullptr) return kPhonMapInvalidArg;
    pOut[0] = 0;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    return sequenceW(s, s->pSapi != nullptr ? s->pSapi : s->pIpa, pSapi, capacity, pOut, "Sapi5ToKvPSequence");
}

namespace {

// Filled by position, so the order must match PhonMapInterface. The two UTF-16 symbol functions
// share one type, as do the two UTF-16 sequence functions; swapping either pair would still
// compile and answer with the wrong alphabet.
constexpr PhonMapInterface kPhonMapInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, phonmap_ObjOpen, phonmap_ObjClose, phonmap_ObjReopen},
    phonmap_KvPToKvTtsSym,
    phonmap_KvTtsToKvPSym,
    phonmap_KvPToKvTtsSequenceLang,
    phonmap_KvPToKvTtsSequence,
    phonmap_KvPToIpaSym,
    phonmap_IpaToKvPSequence,
    phonmap_KvPToSapi5Sym,
    phonmap_Sapi5ToKvPSequence,
};

}  // namespace

ResultCode phonmap_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    // Hands out the first member of a constant table. phonmap_AsInterface casts that pointer back
    // to the whole table, which works only while `common` stays first.
    return component_GetInterface(version, 1, &kPhonMapInterface.common, Module::PhonMap, ppIface);
}

}  // namespace nlex
