// The lexicon service: opening its three SYS_DCT sources, the cache of
// opened dictionaries, look-ups with continuation keys and the value list,
// raw blocks, dictionary queries, numbered dictionary series and the
// language data's version check. The "fecfg" settings are read in
// fe_dctlkp_settings.cpp; tokenising and canonical forms are in
// fe_dctlkp_tokenize.cpp and fe_dctlkp_canon.cpp.
#include "lexicon/fe_dctlkp.h"

#include <cstring>
#include <string_view>

#include "engine/package.h"
#include "lexicon/fe_dctlkp_object.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {
namespace {

constexpr const char *kLingDbName = "LINGDB";
constexpr const char *kSourceEntries[kDctSourceCount] = {nullptr, "sysdct", "lid"};
constexpr uint16_t kListUnit = 5;
constexpr char kContinuationMark = 0x17;
// The suffix of a continuation key: the mark, three digits and the NUL.
constexpr size_t kKeySuffixRoom = 5;
// The last version of the language data this library reads.
constexpr uint32_t kProductVersion[3] = {5, 2, 1};

Logger *loggerOf(const DctLkp *s) { return s->pContext->pLogger; }
Heap *heapOf(const DctLkp *s) { return s->pContext->pHeap; }
BrokerPackage *packageOf(const DctLkp *s) { return s->pContext->pPackage; }

const char *shown(const char *pText) { return pText != nullptr ? pText : "(null)"; }

DctLkp *fromPair(void *pObj, uint32_t tag) {
    return rc_Ok(handle_Validate(pObj, tag, kTagDctLkp, sizeof(DctLkp))) ? static_cast<DctLkp *>(pObj) : nullptr;
}

void trace(const DctLkp *s, int32_t level, const char *pText) {
    log_Diagnostic(loggerOf(s), kDctLogTag, level, 0, "%s", pText);
}

// Grows a heap array of `T` to `count` elements; the old block stays on
// failure.
template <typename T>
bool growArray(Heap *pHeap, T **ppArray, size_t count) {
    void *p = heap_Realloc(pHeap, *ppArray, count * sizeof(T));
    if (p == nullptr) return false;
    *ppArray = static_cast<T *>(p);
    return true;
}

// --- Sources -----------------------------------------------------------------

const char *entryNameOf(const DctLkp *s, uint8_t source) {
    return source == kDctLanguage ? s->languageEntry : kSourceEntries[source];
}

// Count 1 reads the lid entry for its three kinds of names and the common
// entry for every other; all other counts read the language entry.
uint8_t sourceFor(uint16_t mode, const char *pName) {
    if (mode != kDctLkpCommonFirst) return kDctLanguage;
    std::string_view name(pName);
    if (name == "lidcfg" || name.starts_with("mertfrq") || name.starts_with("merwfrq")) return kDctLid;
    return kDctCommon;
}

// Appends to a name of at most kDctNameMax characters; remembers an overflow.
struct NameBuilder {
    char text[kDctNameMax + 1];
    size_t length;
    bool overflow;

    void append(const char *pPart) {
        size_t n = std::strlen(pPart);
        if (overflow || n > kDctNameMax - length) {
            overflow = true;
            return;
        }
        std::memcpy(text + length, pPart, n);
        length += n;
        text[length] = '\0';
    }
};

// The language entry name from the parameters, with or without the "fecfg"
// part, lower-cased; a missing parameter gives its look-up code and a name
// beyond kDctNameMax characters 0x89802009.
ResultCode buildLanguageName(const DctLkp *s, bool withConfig, char *pOut) {
    ParamContainer *pParams = s->pContext->pParams;
    const char *pPrefix = nullptr, *pLang = nullptr, *pConfig = nullptr;
    paramc_GetString(pParams, "fedataprefix", &pPrefix);
    ResultCode rc = paramc_GetString(pParams, "langcode", &pLang);
    if (rc_Ok(rc) && withConfig) rc = paramc_GetString(pParams, "fecfg", &pConfig);
    if (rc_Failed(rc)) return rc;
    NameBuilder name{{0}, 0, false};
    if (pPrefix != nullptr) name.append(pPrefix);
    name.append("sysdct/");
    name.append(pLang);
    if (withConfig) {
        name.append("/");
        name.append(pConfig);
    }
    if (name.overflow) return kRcDctTooLong;
    for (size_t i = 0; i < name.length; ++i)
        pOut[i] = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(name.text[i])));
    pOut[name.length] = '\0';
    return kOk;
}

// Opens the language entry under one form of its name; the name is kept
// also when the entry cannot be opened, for the report of a failed reopen.
ResultCode openLanguageAs(DctLkp *s, bool withConfig) {
    char name[kDctNameMax + 1];
    ResultCode rc = buildLanguageName(s, withConfig, name);
    if (rc_Failed(rc)) return rc;
    std::memcpy(s->languageEntry, name, sizeof(name));
    DctSource &src = s->sources[kDctLanguage];
    return sysdct_Open(&src.reader, name, &src.dirSize);
}

ResultCode openLanguageSource(DctLkp *s) {
    s->languageEntry[0] = '\0';
    ResultCode rc = openLanguageAs(s, true);
    // Out of memory is no sign that the full name is wrong: it is returned.
    if (rc_Failed(rc) && rc_Condition(rc) != kCondOutOfMemory) rc = openLanguageAs(s, false);
    if (rc_Failed(rc)) s->sources[kDctLanguage].dirSize = 0;
    return rc;
}

// The answer of every request of the language entry after a reopen that
// could not open it: the reopen's code, reported with the entry name tried
// at the first request only. Without this each request would open the
// entry again by an empty name and report that anew.
ResultCode languageUnavailable(DctLkp *s) {
    if (!s->languageFailureReported) {
        log_Error(loggerOf(s), kDctLogTag, kMsgDctDataOpenFailed, "%s%s%s%x", "data", s->languageEntry, "kverror",
                  s->languageFailure);
        s->languageFailureReported = true;
    }
    return s->languageFailure;
}

void closeSource(DctLkp *s, uint8_t source) {
    sysdct_Close(&s->sources[source].reader);
    s->sources[source].dirSize = 0;
}

// --- Buffers -------------------------------------------------------------------

void shareValueBuffer(DctLkp *s) {
    for (DctSource &src : s->sources) sysdct_SetValueBuffer(&src.reader, s->pValueBuffer, s->valueBufferSize);
}

// Gives the value buffer and every string of the value list room for values
// of `maxLength` bytes and a NUL. What grew stays grown on failure.
bool ensureValueRoom(DctLkp *s, uint16_t maxLength) {
    uint32_t need = uint32_t{maxLength} + 1u;
    if (s->valueBufferSize < need) {
        if (!growArray(heapOf(s), &s->pValueBuffer, need)) return false;
        s->valueBufferSize = need;
        shareValueBuffer(s);
    }
    // A list without a unit (its first growth failed) holds no strings yet.
    if (s->listUnits == 0 || s->stringSize >= need) return true;
    size_t strings = size_t{s->listUnits} * kListUnit - 1;
    for (size_t i = 0; i < strings; ++i)
        if (!growArray(heapOf(s), &s->ppValueList[i], need)) return false;
    s->stringSize = need;
    return true;
}

// Adds one unit of 5 slots to the value list: the old last slot and the new
// ones but the last get strings. Nothing changes on failure.
bool growValueList(DctLkp *s) {
    size_t oldSlots = size_t{s->listUnits} * kListUnit;
    size_t newSlots = oldSlots + kListUnit;
    if (newSlots > 0xFFFFu * size_t{kListUnit} || !growArray(heapOf(s), &s->ppValueList, newSlots)) return false;
    if (s->listUnits == 0) s->stringSize = uint32_t{s->maxValueLength} + 1u;
    size_t first = oldSlots == 0 ? 0 : oldSlots - 1;
    for (size_t i = first; i < newSlots; ++i) s->ppValueList[i] = nullptr;
    for (size_t i = first; i + 1 < newSlots; ++i) {
        s->ppValueList[i] = static_cast<char *>(heap_Calloc(heapOf(s), 1, s->stringSize));
        if (s->ppValueList[i] != nullptr) continue;
        for (size_t j = first; j < i; ++j) {
            heap_Free(heapOf(s), s->ppValueList[j]);
            s->ppValueList[j] = nullptr;
        }
        return false;
    }
    s->listUnits = static_cast<uint16_t>(s->listUnits + 1);
    return true;
}

bool ensureKeyRoom(DctLkp *s, size_t keyLength) {
    size_t need = keyLength + kKeySuffixRoom;
    if (need <= static_cast<size_t>(s->keyBufferSize)) return true;
    if (!growArray(heapOf(s), &s->pKeyBuffer, need)) return false;
    s->keyBufferSize = static_cast<int16_t>(need);
    return true;
}

// --- Opened dictionaries -----------------------------------------------------

OpenedDict *findOpened(DctLkp *s, uint8_t source, const char *pName) {
    for (uint16_t i = 0; i < s->dictCount; ++i) {
        OpenedDict &d = s->pDicts[i];
        if (d.source == source && std::strcmp(d.pName, pName) == 0) return &d;
    }
    return nullptr;
}

bool isOpened(const DctLkp *s, const char *pName) {
    for (uint16_t i = 0; i < s->dictCount; ++i)
        if (std::strcmp(s->pDicts[i].pName, pName) == 0) return true;
    return false;
}

// Releases one dictionary's header region and entry handle and frees it.
void releaseDict(DctLkp *s, uint8_t source, SubDict *pDict, PackageEntry *pEntry) {
    SysDctReader *pReader = &s->sources[source].reader;
    SysDctMemo *pMemo = pDict != nullptr ? pDict->pMemo : nullptr;  // the release clears the record
    if (pDict != nullptr && pDict->pRegion != nullptr) {
        sysdct_SelectDict(pReader, pDict);
        sysdct_DictRelease(pReader, pEntry);
    }
    heap_Free(heapOf(s), pMemo);
    if (pEntry != nullptr) brk_DataClose(packageOf(s), pEntry);
    heap_Free(heapOf(s), pDict);
}

// Opens `pName` in the source's directory and adds it to the cache. A name
// the directory lacks gives 0 and no dictionary, found by a directory search
// alone (a look-up of a missing name is frequent and makes nothing); every
// failure releases what this call made.
ResultCode openDict(DctLkp *s, uint8_t source, const char *pName, OpenedDict **ppOpened) {
    *ppOpened = nullptr;
    DctSource &src = s->sources[source];
    uint32_t exists = 0;
    if (rc_Ok(sysdct_DictExists(&src.reader, pName, src.dirSize, &exists)) && exists == 0) return kOk;
    if (s->dictCount == UINT16_MAX || !growArray(heapOf(s), &s->pDicts, size_t{s->dictCount} + 1u))
        return dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    PackageEntry *pEntry = nullptr;
    ResultCode rc = brk_DataOpen(packageOf(s), entryNameOf(s, source), 0, &pEntry);
    if (rc_Failed(rc)) return rc;
    auto *pDict = static_cast<SubDict *>(heap_Calloc(heapOf(s), 1, sizeof(SubDict)));
    char *pCopy = nullptr;
    if (pDict == nullptr) {
        rc = dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    } else {
        rc = sysdct_DictOpen(&src.reader, pName, src.dirSize, pEntry, pDict);
    }
    if (rc_Ok(rc) && pDict->maxValueLength == 0) rc = dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    if (rc_Ok(rc)) {
        // Words recur: the memo answers a repeated look-up without a walk.
        pDict->pMemo = static_cast<SysDctMemo *>(heap_Calloc(heapOf(s), 1, sizeof(SysDctMemo)));
        if (pDict->pMemo == nullptr) rc = dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    }
    if (rc_Ok(rc) && pDict->maxValueLength > s->maxValueLength && !ensureValueRoom(s, pDict->maxValueLength))
        rc = dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    if (rc_Ok(rc)) {
        pCopy = dctlkp_CopyText(s, pName, std::strlen(pName));
        if (pCopy == nullptr) rc = dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    }
    if (rc_Failed(rc) || pCopy == nullptr) {
        releaseDict(s, source, pDict, pEntry);
        return rc == kRcSysDctNotFound ? kOk : rc;
    }
    if (pDict->maxValueLength > s->maxValueLength) s->maxValueLength = pDict->maxValueLength;
    OpenedDict &d = s->pDicts[s->dictCount];
    d = OpenedDict{pCopy, source, pDict, pEntry};
    s->dictCount = static_cast<uint16_t>(s->dictCount + 1);
    *ppOpened = &d;
    return kOk;
}

void releaseDicts(DctLkp *s) {
    for (uint16_t i = 0; i < s->dictCount; ++i) {
        OpenedDict &d = s->pDicts[i];
        releaseDict(s, d.source, d.pDict, d.pEntry);
        heap_Free(heapOf(s), d.pName);
    }
    heap_Free(heapOf(s), s->pDicts);
    s->pDicts = nullptr;
    s->dictCount = 0;
}

void releaseBlocks(DctLkp *s) {
    for (uint32_t i = 0; i < s->blockCount; ++i) brk_DataUnmap(packageOf(s), s->pBlockEntry, s->ppBlocks[i]);
    heap_Free(heapOf(s), s->ppBlocks);
    s->ppBlocks = nullptr;
    s->blockCount = 0;
    if (s->pBlockEntry != nullptr) brk_DataClose(packageOf(s), s->pBlockEntry);
    s->pBlockEntry = nullptr;
}

// Everything look-ups and blocks have made: the counts return to 0.
void releaseLoaded(DctLkp *s) {
    releaseDicts(s);
    if (s->ppValueList != nullptr) {
        for (size_t i = 0; i + 1 < size_t{s->listUnits} * kListUnit; ++i) heap_Free(heapOf(s), s->ppValueList[i]);
        heap_Free(heapOf(s), s->ppValueList);
    }
    s->ppValueList = nullptr;
    s->listUnits = 0;
    s->stringSize = 0;
    heap_Free(heapOf(s), s->pKeyBuffer);
    s->pKeyBuffer = nullptr;
    s->keyBufferSize = 0;
    heap_Free(heapOf(s), s->pValueBuffer);
    s->pValueBuffer = nullptr;
    s->valueBufferSize = 0;
    s->maxValueLength = 0;
    shareValueBuffer(s);
    releaseBlocks(s);
}

// --- Look-up -------------------------------------------------------------------

// Writes the look-up key of value `index` into the key buffer: the key, then
// for index > 0 the mark and the decimal number. Gives the key's length.
size_t buildKey(DctLkp *s, const char *pKey, size_t keyLength, uint32_t index) {
    std::memcpy(s->pKeyBuffer, pKey, keyLength);
    size_t length = keyLength;
    if (index > 0) {
        char digits[12];
        str_UIntToA(index, digits, 10);
        s->pKeyBuffer[length++] = kContinuationMark;
        for (const char *p = digits; *p != '\0'; ++p) s->pKeyBuffer[length++] = *p;
    }
    s->pKeyBuffer[length] = '\0';
    return length;
}

// The value loop: value i of the key goes into string i of the list until
// the first miss, the first value in the single-value modes, or the last
// continuation number the key buffer holds.
ResultCode readValues(DctLkp *s, OpenedDict *pOpened, const char *pKey, size_t keyLength, bool firstOnly,
                      uint16_t *pCount) {
    SysDctReader *pReader = &s->sources[pOpened->source].reader;
    sysdct_SelectDict(pReader, pOpened->pDict);
    for (uint32_t i = 0; i <= kDctMaxContinuation; ++i) {
        size_t length = buildKey(s, pKey, keyLength, i);
        int16_t valueLength = 0;
        if (length == 0 || !sysdct_LookupWord(pReader, s->pKeyBuffer, 0, static_cast<int16_t>(length - 1),
                                              &valueLength)) {
            break;
        }
        // The reader never decodes beyond the buffer nor the dictionary's
        // maximum value length; a value that still does not fit is bad data.
        if (valueLength < 0 || static_cast<uint32_t>(valueLength) >= s->stringSize) {
            *pCount = 0;
            return kRcSysDctBadData;
        }
        if (i + 2 > size_t{s->listUnits} * kListUnit && !growValueList(s)) {
            *pCount = 0;
            return dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
        }
        std::memcpy(s->ppValueList[i], s->pValueBuffer, static_cast<size_t>(valueLength));
        s->ppValueList[i][valueLength] = '\0';
        *pCount = static_cast<uint16_t>(i + 1);
        if (firstOnly) break;
    }
    return kOk;
}

ResultCode lookup(DctLkp *s, const char *pDictName, const char *pKey, char ***ppValues, uint16_t *pCount,
                  uint8_t *pSeparator) {
    uint16_t mode = *pCount;
    *pCount = 0;
    *ppValues = s->ppValueList;
    uint8_t source = sourceFor(mode, pDictName);
    if (source == kDctLanguage && rc_Failed(s->languageFailure)) return languageUnavailable(s);
    if (source != kDctLanguage && s->sources[source].dirSize == 0) {
        log_Error(loggerOf(s), kDctLogTag, kMsgDctNoCommon, "%s%s", "dictionary", pDictName);
        return kRcDctInvalidArg;
    }
    OpenedDict *pOpened = findOpened(s, source, pDictName);
    ResultCode rc = kOk;
    if (pOpened == nullptr) rc = openDict(s, source, pDictName, &pOpened);
    if (rc_Failed(rc) || pOpened == nullptr) return rc;
    *pSeparator = pOpened->pDict->separator;
    // A key that cannot be held with its suffix in the key buffer's s16
    // size has no entry.
    size_t keyLength = std::strlen(pKey);
    if (keyLength > 0x7FFFu - kKeySuffixRoom) return kOk;
    if (!ensureKeyRoom(s, keyLength) || (s->listUnits == 0 && !growValueList(s)))
        return dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    bool firstOnly = mode == kDctLkpCommonFirst || mode == kDctLkpFirstValue;
    rc = readValues(s, pOpened, pKey, keyLength, firstOnly, pCount);
    // Handed out last: the loop may have moved the list.
    *ppValues = s->ppValueList;
    return rc;
}

// --- Version --------------------------------------------------------------------

// Reads "major.minor.patch" with major at least 1, followed by the end or a
// '.'; false for any other form.
bool parseVersion(std::string_view text, uint32_t version[3]) {
    size_t pos = 0;
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        size_t start = pos;
        uint64_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10u + static_cast<uint64_t>(text[pos] - '0');
            if (value > 0xFFFFFFFFu) return false;
            ++pos;
        }
        if (pos == start) return false;
        version[part] = static_cast<uint32_t>(value);
    }
    return version[0] >= 1 && (pos == text.size() || text[pos] == '.');
}

int compareVersion(const uint32_t a[3], const uint32_t b[3]) {
    for (int i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

constexpr DctLkpInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, &fe_dctlkp_ObjOpen, &fe_dctlkp_ObjClose, &fe_dctlkp_ObjReopen},
    &fe_dctlkp_Lookup,
    &fe_dctlkp_ConvertToCanonicalToken,
    &fe_dctlkp_ConvertToCanonicalWord,
    &fe_dctlkp_LookupMultiword,
    &fe_dctlkp_Tokenize,
    &fe_dctlkp_IsPunctuation,
    &fe_dctlkp_ConvertToExtCanonicalToken,
    &fe_dctlkp_ConvertToExtCanonicalWord,
    &fe_dctlkp_MapDictBlock,
    &fe_dctlkp_QueryDictExists,
    &fe_dctlkp_LookupInDictSeries,
    &fe_dctlkp_CheckVersionInfo,
};

}  // namespace

// --- Shared helpers ----------------------------------------------------------

ResultCode dctlkp_Report(const DctLkp *pLkp, uint32_t messageId, ResultCode rc) {
    log_Error(loggerOf(pLkp), kDctLogTag, messageId, nullptr);
    return rc;
}

char *dctlkp_CopyText(const DctLkp *pLkp, const char *pText, size_t length) {
    auto *pCopy = static_cast<char *>(heap_Malloc(heapOf(pLkp), length + 1));
    if (pCopy == nullptr) return nullptr;
    std::memcpy(pCopy, pText, length);
    pCopy[length] = '\0';
    return pCopy;
}

size_t dctlkp_FieldLength(const char *pValue, uint8_t separator) {
    size_t n = 0;
    while (pValue[n] != '\0' && static_cast<uint8_t>(pValue[n]) != separator) ++n;
    return n;
}

// --- Operations ------------------------------------------------------------------

ResultCode fe_dctlkp_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kInterface.common, Module::DctLkp, ppIface);
}

ResultCode fe_dctlkp_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kRcDctInvalidArg;
    *phObject = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kDctLogTag, kLogLevelTrace, 0, "Entering fe_dctlkp_ObjOpen");
    ObjcRecord *pDatabase = nullptr;
    rc = objc_GetObject(pCtx->pObjects, kLingDbName, &pDatabase);
    if (rc_Failed(rc)) return rc;
    auto *s = static_cast<DctLkp *>(heap_Calloc(pCtx->pHeap, 1, sizeof(DctLkp)));
    if (s == nullptr) {
        log_Error(pCtx->pLogger, kDctLogTag, kMsgDctNoMemory, nullptr);
        objc_ReleaseObject(pCtx->pObjects, kLingDbName);
        return kRcDctNoMemory;
    }
    s->pContext = pCtx;
    s->pDatabase = pDatabase->pInterface;
    s->usage = CanonUsage::G2pDct;
    s->followDomain = true;
    for (DctSource &src : s->sources) sysdct_SetPackage(&src.reader, pCtx->pPackage);
    *phObject = HandlePair{s, kTagDctLkp};

    rc = openLanguageSource(s);
    if (rc_Ok(rc)) {
        for (uint8_t source : {uint8_t{kDctCommon}, uint8_t{kDctLid}}) {
            DctSource &src = s->sources[source];
            if (rc_Failed(sysdct_Open(&src.reader, kSourceEntries[source], &src.dirSize))) src.dirSize = 0;
        }
        rc = dctlkp_LoadSettings(s);
    }
    if (rc_Failed(rc)) {
        fe_dctlkp_ObjClose(s, kTagDctLkp);
        *phObject = handle_SetNull();
        return rc;
    }
    log_Diagnostic(pCtx->pLogger, kDctLogTag, kLogLevelTrace, 0, "Leaving fe_dctlkp_ObjOpen");
    return kOk;
}

ResultCode fe_dctlkp_ObjClose(void *pObj, uint32_t tag) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    trace(s, kLogLevelTrace, "Entering fe_dctlkp_ObjClose");
    objc_ReleaseObject(s->pContext->pObjects, kLingDbName);
    releaseLoaded(s);
    for (uint8_t source = 0; source < kDctSourceCount; ++source) closeSource(s, source);
    dctlkp_FreeSettings(s);
    trace(s, kLogLevelTrace, "Leaving fe_dctlkp_ObjClose");
    heap_Free(heapOf(s), s);
    return kOk;
}

ResultCode fe_dctlkp_ObjReopen(void *pObj, uint32_t tag) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    trace(s, kLogLevelTrace, "Entering fe_dctlkp_ObjReopen");
    releaseLoaded(s);
    closeSource(s, kDctLanguage);
    dctlkp_FreeSettings(s);
    s->followDomain = true;
    s->usage = CanonUsage::G2pDct;
    ResultCode rc = openLanguageSource(s);
    s->languageFailure = rc;
    s->languageFailureReported = false;
    if (rc_Ok(rc)) rc = dctlkp_LoadSettings(s);
    if (rc_Ok(rc)) trace(s, kLogLevelTrace, "Leaving fe_dctlkp_ObjReopen");
    return rc;
}

ResultCode fe_dctlkp_Lookup(void *pObj, uint32_t tag, const char *pDictName, const char *pKey, char ***ppValues,
                            uint16_t *pCount, uint8_t *pSeparator) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    log_Diagnostic(loggerOf(s), kDctLogTag, kLogLevelDetail, 0, "Entering fe_dctlkp_Lookup: searching %s in %s",
                   shown(pKey), shown(pDictName));
    if (pDictName == nullptr || pKey == nullptr || ppValues == nullptr || pCount == nullptr || pSeparator == nullptr)
        return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    ResultCode rc = lookup(s, pDictName, pKey, ppValues, pCount, pSeparator);
    trace(s, kLogLevelTrace, "Leaving fe_dctlkp_Lookup");
    return rc;
}

ResultCode fe_dctlkp_MapDictBlock(void *pObj, uint32_t tag, const char *pName, const uint8_t **ppData,
                                  uint32_t *pSize) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    if (pName == nullptr || ppData == nullptr || pSize == nullptr)
        return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    *ppData = nullptr;
    *pSize = 0;
    if (rc_Failed(s->languageFailure)) return languageUnavailable(s);
    if (!growArray(heapOf(s), &s->ppBlocks, size_t{s->blockCount} + 1u))
        return dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    ResultCode rc = kOk;
    if (s->pBlockEntry == nullptr) rc = brk_DataOpen(packageOf(s), s->languageEntry, 0, &s->pBlockEntry);
    if (rc_Failed(rc)) return rc;
    DctSource &src = s->sources[kDctLanguage];
    const uint8_t *pData = nullptr;
    uint32_t size = 0;
    rc = sysdct_MapBlock(&src.reader, pName, src.dirSize, s->pBlockEntry, &pData, &size);
    if (rc_Failed(rc)) return rc;
    if (pData != nullptr) s->ppBlocks[s->blockCount++] = pData;
    *ppData = pData;
    *pSize = size;
    return kOk;
}

ResultCode fe_dctlkp_QueryDictExists(void *pObj, uint32_t tag, const char *pName, uint32_t *pExists) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    if (pExists != nullptr) *pExists = 0;
    if (pName == nullptr || pExists == nullptr) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    log_Diagnostic(loggerOf(s), kDctLogTag, kLogLevelTrace, 0, "Entering fe_dctlkp_QueryDictExists : %s?", pName);
    if (isOpened(s, pName)) {
        *pExists = 1;
        return kOk;
    }
    DctSource &language = s->sources[kDctLanguage];
    ResultCode rc = sysdct_DictExists(&language.reader, pName, language.dirSize, pExists);
    DctSource &common = s->sources[kDctCommon];
    if (rc_Ok(rc) && *pExists == 0 && common.dirSize != 0)
        rc = sysdct_DictExists(&common.reader, pName, common.dirSize, pExists);
    return rc;
}

ResultCode fe_dctlkp_LookupInDictSeries(void *pObj, uint32_t tag, const char *pBaseName, const char *pKey,
                                        char ***ppValues, uint16_t *pCount, uint8_t *pSeparator,
                                        uint8_t seriesLength) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    if (seriesLength == 0) {
        if (pCount != nullptr) *pCount = 0;
        return kOk;
    }
    if (seriesLength == 1) return fe_dctlkp_Lookup(pObj, tag, pBaseName, pKey, ppValues, pCount, pSeparator);
    if (pBaseName == nullptr || pCount == nullptr) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    uint16_t mode = *pCount;
    ResultCode rc = kOk;
    for (uint32_t i = 0; i < seriesLength; ++i) {
        char digits[12];
        NameBuilder name{{0}, 0, false};
        name.append(pBaseName);
        name.append(str_UIntToA(i, digits, 10));
        if (name.overflow) {
            *pCount = 0;
            return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
        }
        *pCount = mode;
        rc = fe_dctlkp_Lookup(pObj, tag, name.text, pKey, ppValues, pCount, pSeparator);
        if (rc_Failed(rc) || *pCount > 0) break;
    }
    return rc;
}

ResultCode fe_dctlkp_CheckVersionInfo(void *pObj, uint32_t tag, uint32_t *pSupported, uint32_t *pFound) {
    DctLkp *s = fromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    if (pSupported == nullptr || pFound == nullptr) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    *pSupported = 0;
    *pFound = 0;
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    ResultCode rc = fe_dctlkp_Lookup(pObj, tag, "fecfg", "versioninfo", &ppValues, &count, &separator);
    if (rc_Failed(rc) || count == 0) return rc;
    *pFound = 1;
    const char *pValue = ppValues[0];
    uint32_t version[3] = {};
    if (!parseVersion(std::string_view(pValue, dctlkp_FieldLength(pValue, separator)), version))
        return dctlkp_Report(s, kMsgDctBadVersion, kRcDctFailure);
    constexpr uint32_t kFirstVersion[3] = {1, 0, 0};
    if (compareVersion(version, kProductVersion) > 0) {
        log_Diagnostic(loggerOf(s), kDctLogTag, kLogLevelDetail, 0, "productVersion %d.%d.%d dctVersion %s",
                       static_cast<int>(kProductVersion[0]), static_cast<int>(kProductVersion[1]),
                       static_cast<int>(kProductVersion[2]), pValue);
    } else if (compareVersion(version, kFirstVersion) != 0) {
        *pSupported = 1;
    }
    return rc;
}

}  // namespace nlex
