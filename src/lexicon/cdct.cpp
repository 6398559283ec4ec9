// Compressed user dictionary (see cdct.h): opening, look-up and key list.
#include "lexicon/cdct.h"

#include <cstring>

#include "runtime/rtcontainers.h"

namespace nlex {

namespace {

constexpr uint32_t kCdctKeyStore = dstream_Type("EDKE");
constexpr uint32_t kCdctCharTable = dstream_Type("EDEC");
constexpr uint32_t kCdctParams = dstream_Type("EDCO");
constexpr uint32_t kCdctValueStore = dstream_Type("EDVA");
constexpr uint32_t kCdctAddresses = dstream_Type("EDAD");
constexpr uint32_t kCdctByteTable = dstream_Type("EDDC");
constexpr uint32_t kCdctParamsSize = 24;
constexpr uint32_t kCdctMaxKeyCodes = 65536;  // longest key the key list decodes, terminator included

inline uint16_t load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

struct CdctKeyBaseClass {
    InterfaceObjectClass base;
    CdctMarker marker;
};

struct CdctBaseClass {
    CdctKeyBaseClass base;
};

struct CdctClass {
    CdctBaseClass base;
    DctLookup lookup;
    DctKeyList keyList;
};

Object *cdct_Self(Object *pObj) { return pObj; }

const CdctKeyBaseClass *cdctKeyBase_GetClassRecord();
const CdctBaseClass *cdctBase_GetClassRecord();
const ClassDescriptor *cdctKeyBase_GetClass() { return &cdctKeyBase_GetClassRecord()->base.base.base; }
const ClassDescriptor *cdctBase_GetClass() { return &cdctBase_GetClassRecord()->base.base.base.base; }
EngineError cdctKeyBase_Destroy(Object *pObj);
EngineError cdctBase_Destroy(Object *pObj);

constexpr InterfaceObjectClass cdct_IfClass(uint32_t size, const ClassDescriptor *(*pfnSuper)(),
                                            EngineError (*pfnDestroy)(Object *),
                                            EngineError (*pfnQuery)(Object *, uint32_t, void **)) {
    return {{{size, pfnSuper, pfnDestroy}, refobj_AddRef, refobj_Release, refobj_GetRefCount},
            {pfnQuery, ifobj_SetValue, ifobj_GetValue, refobj_Release, refobj_AddRef, refobj_GetRefCount,
             ifobj_IsUnique, offsetof(InterfaceObject, pBaseIface)}};
}

const CdctKeyBaseClass kCdctKeyBaseClass = {
    cdct_IfClass(sizeof(CdctKeyBase), ifobj_GetClass, cdctKeyBase_Destroy, ifobj_QueryInterface),
    {cdct_Self, offsetof(CdctKeyBase, pMarker)}};

const CdctBaseClass kCdctBaseClass = {
    {cdct_IfClass(sizeof(CdctBase), cdctKeyBase_GetClass, cdctBase_Destroy, ifobj_QueryInterface),
     {cdct_Self, offsetof(CdctKeyBase, pMarker)}}};

const CdctClass kCdctClass = {
    {{cdct_IfClass(sizeof(Cdct), cdctBase_GetClass, cdct_Destroy, cdct_QueryInterface),
      {cdct_Self, offsetof(CdctKeyBase, pMarker)}}},
    {cdct_Lookup, cdct_FreeResults, cdct_GetInfo, cdct_GetBase, offsetof(Cdct, pLookup)},
    {cdct_GetSummary, cdct_FreeSummary, cdct_GetKeys, cdct_FreeKeys, offsetof(Cdct, pKeyList)},
};

const CdctKeyBaseClass *cdctKeyBase_GetClassRecord() { return &kCdctKeyBaseClass; }
const CdctBaseClass *cdctBase_GetClassRecord() { return &kCdctBaseClass; }

Cdct *asCdct(Object *pObj) { return reinterpret_cast<Cdct *>(pObj); }

// Reads a whole section that must be present once.
EngineError cdct_ReadRequired(DstreamReader *pReader, const Allocator *pAlloc, uint32_t type, uint8_t **ppBuffer,
                              uint32_t *pLength) {
    void *pBuffer = nullptr;
    EngineError e = dstream_ReadSection(pReader, pAlloc, type, 0, kDctVersion, &pBuffer, pLength);
    *ppBuffer = static_cast<uint8_t *>(pBuffer);
    if (e == kErrNone && pBuffer == nullptr) return err_InvalidData("section missing or present twice");
    return e;
}

EngineError cdct_CheckFormat(const DstreamReader *pReader) {
    if (pReader->formatId != kCdctFormatId) return err_InvalidData("format id %08x", pReader->formatId);
    if (!dstream_IsVersionCompatible(pReader->version, kDctVersion))
        return err_VersionMismatch("version %08x", pReader->version);
    return kErrNone;
}

EngineError cdctKeyBase_Init(CdctKeyBase *pObj, const Allocator *pAlloc, DstreamReader *pReader) {
    EngineError e = ifobj_Init(&pObj->base);
    if (e != kErrNone) return e;
    pObj->base.base.base.pClass = &kCdctKeyBaseClass.base.base.base;
    pObj->base.pBaseIface = &kCdctKeyBaseClass.base.baseIface;
    pObj->pMarker = &kCdctKeyBaseClass.marker;
    pObj->pAllocator = pAlloc;
    e = cdct_CheckFormat(pReader);
    if (e != kErrNone) return e;
    DstreamReader *pNested = nullptr;
    e = dstream_OpenNestedReader(pReader, kCdctKeyStore, 0, &pNested);
    if (e != kErrNone) return e;
    e = fsstore_Create(pAlloc, pAlloc, pNested, &pObj->pKeys);
    dstream_ReleaseReader(nullptr, pNested);
    if (e != kErrNone) return e;
    uint32_t length = 0;
    e = cdct_ReadRequired(pReader, pAlloc, kCdctCharTable, &pObj->pCharTable, &length);
    if (e != kErrNone) return e;
    if (length % 4 != 0) return err_InvalidData("character table of %u bytes", length);
    pObj->charCount = length / 4;
    pObj->pChars = pObj->pCharTable;
    pObj->pCodes = pObj->pCharTable + uint64_t{pObj->charCount} * 2;
    void *pBuffer = nullptr;
    e = dstream_ReadSection(pReader, pAlloc, kCdctParams, 0, kDctVersion, &pBuffer, &length);
    pObj->pParamBuffer = static_cast<uint8_t *>(pBuffer);
    if (e != kErrNone) return e;
    if (pBuffer == nullptr || length != kCdctParamsSize) return err_InvalidArg("coding parameters of %u bytes", length);
    const uint8_t *p = pObj->pParamBuffer;
    CdctCodingParams &params = pObj->params;
    params.addressWidth = load16(p);
    params.separator = load16(p + 2);
    params.maxValueCodes = load16(p + 4);
    params.keyTerminator = load16(p + 8);
    params.keyCount = static_cast<uint32_t>(load16(p + 10)) << 16 | load16(p + 12);
    params.entryCount = static_cast<uint32_t>(load16(p + 14)) << 16 | load16(p + 16);
    params.resultType = load16(p + 22);
    pObj->hasParams = 1;
    if (params.addressWidth < 1 || params.addressWidth > 32)
        return err_InvalidData("value address width %u", params.addressWidth);
    return kErrNone;
}

EngineError cdctBase_Init(CdctBase *pObj, const Allocator *pAlloc, const DstreamCallbacks *pCallbacks,
                          void *hStream, uint32_t *pCheckFlag) {
    DstreamReader *pReader = nullptr;
    EngineError e = dstream_OpenReader(pAlloc, pAlloc, pCallbacks, hStream, pCheckFlag, &pReader);
    if (e != kErrNone) return e;
    e = cdctKeyBase_Init(&pObj->keyBase, pAlloc, pReader);
    if (e == kErrNone) {
        pObj->keyBase.base.base.base.pClass = &kCdctBaseClass.base.base.base.base;
        pObj->keyBase.base.pBaseIface = &kCdctBaseClass.base.base.baseIface;
        pObj->keyBase.pMarker = &kCdctBaseClass.base.marker;
        e = cdct_CheckFormat(pReader);
    }
    DstreamReader *pNested = nullptr;
    if (e == kErrNone) e = dstream_OpenNestedReader(pReader, kCdctValueStore, 0, &pNested);
    if (e == kErrNone) {
        e = fsstore_Create(pAlloc, pAlloc, pNested, &pObj->pValues);
        dstream_ReleaseReader(nullptr, pNested);
    }
    if (e == kErrNone) e = cdct_ReadRequired(pReader, pAlloc, kCdctAddresses, &pObj->pAddresses, &pObj->addressLength);
    if (e == kErrNone) e = bits_Create(pAlloc, pObj->pAddresses, pObj->addressLength, &pObj->pAddressReader);
    if (e == kErrNone) e = cdct_ReadRequired(pReader, pAlloc, kCdctByteTable, &pObj->pByteTable, &pObj->byteTableLength);
    if (e == kErrNone) {
        memcpy(pObj->language, pObj->keyBase.pParamBuffer + 18, 3);
        pObj->language[3] = '\0';
    }
    EngineError eRelease = dstream_ReleaseReader(nullptr, pReader);
    return e != kErrNone ? e : eRelease;
}

// The code of a UCS-2 character, by binary search in the sorted characters.
int cdct_CompareChar(const void *pA, const void *pB) {
    uint16_t a = load16(static_cast<const uint8_t *>(pA));
    uint16_t b = load16(static_cast<const uint8_t *>(pB));
    return a < b ? -1 : a > b ? 1 : 0;
}

// The character of a code, by a scan of the code array.
bool cdct_CodeToChar(const CdctKeyBase *pObj, uint16_t code, uint16_t *pChar) {
    for (uint32_t i = 0; i < pObj->charCount; i++) {
        if (load16(pObj->pCodes + uint64_t{i} * 2) == code) {
            *pChar = load16(pObj->pChars + uint64_t{i} * 2);
            return true;
        }
    }
    return false;
}

// Key rank i as a terminated UCS-2 text in *ppText (grown as needed).
EngineError cdct_KeyText(CdctKeyBase *pObj, uint32_t rank, uint16_t **ppText, uint32_t *pCapacity) {
    const Allocator *pAlloc = pObj->pAllocator;
    FsStore *pKeys = pObj->pKeys;
    const auto *pClass = obj_ClassAs<FsStoreClass>(&pKeys->base);
    uint32_t m = 0;
    EngineError e = pClass->Decode(pKeys, rank, nullptr, kCdctMaxKeyCodes, &m);
    if (e != kErrNone) return e;
    if (*pCapacity < m + 1) {
        void *pNew = mem_Realloc(pAlloc, *ppText, (m + 1) * 2, &e);
        if (pNew == nullptr) return e;
        *ppText = static_cast<uint16_t *>(pNew);
        *pCapacity = m + 1;
    }
    uint16_t *pText = *ppText;
    memset(pText, 0, (m + 1) * 2);
    uint32_t again = 0;
    e = pClass->Decode(pKeys, rank, pText, m + 1, &again);
    if (e != kErrNone) return e;
    if (again != m) return err_InvalidData("key %u decodes differently", rank);
    for (uint32_t i = 0; i < m; i++)
        if (!cdct_CodeToChar(pObj, pText[i], &pText[i])) return err_InvalidData("key code %u", pText[i]);
    pText[m] = 0;
    return kErrNone;
}

// Cuts the value bytes at the separator into the results.
EngineError cdct_SplitValue(const CdctBase *pObj, char *pBytes, uint32_t m, DctResult *pResults, uint32_t count) {
    const CdctCodingParams &params = pObj->keyBase.params;
    auto separator = static_cast<char>(params.separator & 0xFF);
    uint32_t pieces = 0, from = 0;
    for (uint32_t i = 0; i <= m; i++) {
        if (i < m && pBytes[i] != separator) continue;
        if (i > from) {
            if (pieces == count) return err_InvalidData("value pieces");
            pResults[pieces++] = {params.resultType, pBytes + from, i - from};
        }
        pBytes[i] = '\0';
        from = i + 1;
    }
    if (pieces != count) return err_InvalidData("value with an empty alternative");
    return kErrNone;
}

// Steps 5-9 of a look-up: the value of key rank r.
EngineError cdct_Value(CdctBase *pObj, uint32_t rank, DctResult **ppResults, uint32_t *pCount) {
    const Allocator *pAlloc = pObj->keyBase.pAllocator;
    const CdctCodingParams &params = pObj->keyBase.params;
    uint64_t at = uint64_t{rank} * params.addressWidth;
    if (at + params.addressWidth > uint64_t{pObj->addressLength} * 8)
        return err_InvalidData("value address of key %u outside the table", rank);
    bits_Seek(pObj->pAddressReader, at);
    uint32_t valueNumber = bits_Read(pObj->pAddressReader, params.addressWidth);

    FsStore *pValues = pObj->pValues;
    const auto *pClass = obj_ClassAs<FsStoreClass>(&pValues->base);
    uint32_t m = 0;
    EngineError e = pClass->Decode(pValues, valueNumber, nullptr, params.maxValueCodes, &m);
    if (e != kErrNone) return e;
    auto *pCodes = static_cast<uint16_t *>(mem_Alloc(pAlloc, (m + 1) * 2, &e));
    if (pCodes == nullptr) return e;
    uint32_t again = 0;
    e = pClass->Decode(pValues, valueNumber, pCodes, m + 1, &again);
    if (e == kErrNone && again != m) e = err_InvalidData("value %u decodes differently", valueNumber);
    char *pBytes = nullptr;
    if (e == kErrNone) pBytes = static_cast<char *>(mem_Alloc(pAlloc, m + 1, &e));
    uint32_t count = 1;
    for (uint32_t i = 0; i < m && e == kErrNone; i++) {
        if (pCodes[i] >= pObj->byteTableLength) {
            e = err_InvalidData("value code %u beyond the byte table", pCodes[i]);
            break;
        }
        pBytes[i] = static_cast<char>(pObj->pByteTable[pCodes[i]]);
        if (static_cast<uint8_t>(pBytes[i]) == (params.separator & 0xFF)) count++;
    }
    mem_Free(pAlloc, pCodes);
    DctResult *pResults = nullptr;
    if (e == kErrNone) {
        pBytes[m] = '\0';
        pResults = static_cast<DctResult *>(mem_Calloc(pAlloc, count, sizeof(DctResult), &e));
    }
    if (e == kErrNone) e = cdct_SplitValue(pObj, pBytes, m, pResults, count);
    if (e != kErrNone) {
        mem_Free(pAlloc, pResults);
        mem_Free(pAlloc, pBytes);
        return e;
    }
    *ppResults = pResults;
    *pCount = count;
    return kErrNone;
}

EngineError cdctBase_Destroy(Object *pObj) {
    auto *pBase = reinterpret_cast<CdctBase *>(pObj);
    const Allocator *pAlloc = pBase->keyBase.pAllocator;
    mem_Free(pAlloc, pBase->pByteTable);
    mem_Free(pAlloc, pBase->pAddresses);
    bits_Delete(pAlloc, pBase->pAddressReader);
    fsstore_Delete(pAlloc, pBase->pValues);
    pBase->pByteTable = nullptr;
    pBase->pAddresses = nullptr;
    pBase->pAddressReader = nullptr;
    pBase->pValues = nullptr;
    return cdctKeyBase_Destroy(pObj);
}

EngineError cdctKeyBase_Destroy(Object *pObj) {
    auto *pKeyBase = reinterpret_cast<CdctKeyBase *>(pObj);
    const Allocator *pAlloc = pKeyBase->pAllocator;
    mem_Free(pAlloc, pKeyBase->pParamBuffer);
    mem_Free(pAlloc, pKeyBase->pCharTable);
    fsstore_Delete(pAlloc, pKeyBase->pKeys);
    pKeyBase->pParamBuffer = nullptr;
    pKeyBase->hasParams = 0;
    pKeyBase->pCharTable = nullptr;
    pKeyBase->pChars = pKeyBase->pCodes = nullptr;
    pKeyBase->charCount = 0;
    pKeyBase->pKeys = nullptr;
    return refobj_Destroy(pObj);
}

}  // namespace

EngineError cdct_Init(Cdct *pObj, const Allocator *pEngineAlloc, const DstreamCallbacks *pCallbacks, void *hStream,
                      uint32_t *pCheckFlag) {
    EngineError e = cdctBase_Init(&pObj->cdctBase, pEngineAlloc, pCallbacks, hStream, pCheckFlag);
    if (e != kErrNone) return e;
    InterfaceObject &ifobj = pObj->cdctBase.keyBase.base;
    ifobj.base.base.pClass = &kCdctClass.base.base.base.base.base;
    ifobj.pBaseIface = &kCdctClass.base.base.base.baseIface;
    pObj->cdctBase.keyBase.pMarker = &kCdctClass.base.base.marker;
    pObj->pLookup = &kCdctClass.lookup;
    pObj->pKeyList = &kCdctClass.keyList;
    pObj->pInfo = static_cast<DctInfo *>(mem_Calloc(pEngineAlloc, 1, sizeof(DctInfo), &e));
    if (pObj->pInfo == nullptr) return e;
    pObj->pInfo->language = pObj->cdctBase.language;
    return kErrNone;
}

EngineError cdct_Create(const Allocator *pObjAlloc, const Allocator *pEngineAlloc, const DstreamCallbacks *pCallbacks,
                        void *hStream, uint32_t *pCheckFlag, Object **ppObj) {
    if (ppObj == nullptr) return err_InvalidArg("ppObj");
    *ppObj = nullptr;
    if (pObjAlloc == nullptr || pEngineAlloc == nullptr || pCallbacks == nullptr)
        return err_InvalidArg("allocator or callbacks");
    EngineError e = kErrNone;
    auto *pObj = static_cast<Cdct *>(mem_Calloc(pObjAlloc, 1, sizeof(Cdct), &e));
    if (pObj == nullptr) return e;
    e = cdct_Init(pObj, pEngineAlloc, pCallbacks, hStream, pCheckFlag);
    if (e != kErrNone) {
        // The class record in place is the deepest level whose Init ran; its
        // Destroy frees what the levels below got.
        if (pObj->cdctBase.keyBase.base.base.base.pClass != nullptr)
            pObj->cdctBase.keyBase.base.base.base.pClass->Destroy(&pObj->cdctBase.keyBase.base.base.base);
        mem_Free(pObjAlloc, pObj);
        return e;
    }
    pObj->cdctBase.keyBase.base.base.pOwner = pObjAlloc;
    *ppObj = &pObj->cdctBase.keyBase.base.base.base;
    return kErrNone;
}

EngineError cdct_Destroy(Object *pObj) {
    Cdct *pCdct = asCdct(pObj);
    mem_Free(pCdct->cdctBase.keyBase.pAllocator, pCdct->pInfo);
    pCdct->pInfo = nullptr;
    return cdctBase_Destroy(pObj);
}

EngineError cdct_QueryInterface(Object *pObj, uint32_t id, void **ppIface) {
    if (ppIface == nullptr) return err_InvalidArg("ppIface");
    Cdct *pCdct = asCdct(pObj);
    if (id == kIidKeyList) {
        *ppIface = &pCdct->pKeyList;
        return kErrNone;
    }
    if (id == kIidLookup) {
        *ppIface = &pCdct->pLookup;
        return kErrNone;
    }
    return ifobj_QueryInterface(pObj, id, ppIface);
}

EngineError cdct_Lookup(Object *pObj, const char *pKey, DctResult **ppResults, uint32_t *pCount) {
    if (ppResults == nullptr || pCount == nullptr) return err_InvalidArg("results");
    *ppResults = nullptr;
    *pCount = 0;
    if (pKey == nullptr) return err_InvalidArg("key");
    CdctBase *pBase = &asCdct(pObj)->cdctBase;
    CdctKeyBase *pKeyBase = &pBase->keyBase;
    const Allocator *pAlloc = pKeyBase->pAllocator;
    uint16_t *pText = nullptr;
    uint32_t size = 0;
    EngineError e = cdct_Utf8ToUcs2(pAlloc, pKey, &pText, &size);
    if (e != kErrNone) return e;
    uint32_t n = 0;
    while (pText[n] != 0) n++;
    // Characters become codes in place; the terminator code takes the NUL.
    bool known = true;
    for (uint32_t i = 0; i < n && known; i++) {
        uint8_t key[2] = {static_cast<uint8_t>(pText[i]), static_cast<uint8_t>(pText[i] >> 8)};
        uint32_t index = 0;
        known = algo_BSearch(key, pKeyBase->pChars, pKeyBase->charCount, 2, cdct_CompareChar, &index) != nullptr;
        if (known) pText[i] = load16(pKeyBase->pCodes + uint64_t{index} * 2);
    }
    pText[n] = pKeyBase->params.keyTerminator;
    uint32_t rank = 0;
    if (known && fsstore_Search(pKeyBase->pKeys, pText, n + 1, &rank, nullptr))
        e = cdct_Value(pBase, rank, ppResults, pCount);
    mem_Free(pAlloc, pText);
    return e;
}

EngineError cdct_FreeResults(Object *pObj, DctResult *pResults) {
    if (pResults == nullptr) return kErrNone;
    const Allocator *pAlloc = asCdct(pObj)->cdctBase.keyBase.pAllocator;
    mem_Free(pAlloc, const_cast<char *>(pResults[0].text));
    mem_Free(pAlloc, pResults);
    return kErrNone;
}

EngineError cdct_GetInfo(Object *pObj, DctInfo **ppInfo) {
    if (ppInfo == nullptr) return err_InvalidArg("ppInfo");
    *ppInfo = asCdct(pObj)->pInfo;
    return kErrNone;
}

const BaseInterface *const *cdct_GetBase(Object *pObj) { return &asCdct(pObj)->cdctBase.keyBase.base.pBaseIface; }

EngineError cdct_GetSummary(Object *pObj, DctSummary **ppSummary) {
    if (ppSummary == nullptr) return err_InvalidArg("ppSummary");
    *ppSummary = nullptr;
    Cdct *pCdct = asCdct(pObj);
    EngineError e = kErrNone;
    auto *pSummary = static_cast<DctSummary *>(
        mem_Calloc(pCdct->cdctBase.keyBase.pAllocator, 1, sizeof(DctSummary), &e));
    if (pSummary == nullptr) return e;
    pSummary->language = pCdct->cdctBase.language;
    pSummary->keyCount = pCdct->cdctBase.keyBase.params.keyCount;
    pSummary->entryCount = pCdct->cdctBase.keyBase.params.entryCount;
    *ppSummary = pSummary;
    return kErrNone;
}

EngineError cdct_FreeSummary(Object *pObj, DctSummary *pSummary) {
    mem_Free(asCdct(pObj)->cdctBase.keyBase.pAllocator, pSummary);
    return kErrNone;
}

EngineError cdct_GetKeys(Object *pObj, char ***pppKeys, uint32_t *pCount) {
    if (pppKeys == nullptr || pCount == nullptr) return err_InvalidArg("keys");
    *pppKeys = nullptr;
    *pCount = 0;
    CdctKeyBase *pKeyBase = &asCdct(pObj)->cdctBase.keyBase;
    const Allocator *pAlloc = pKeyBase->pAllocator;
    uint32_t count = pKeyBase->params.keyCount;
    if (uint64_t{count} != pKeyBase->pKeys->pHash->total)
        return err_InvalidData("key count %u against the key store", count);
    if (count == 0) return kErrNone;
    uint16_t *pText = nullptr;
    uint32_t capacity = 0;
    uint64_t textBytes = 0;
    EngineError e = kErrNone;
    for (uint32_t i = 0; i < count && e == kErrNone; i++) {
        e = cdct_KeyText(pKeyBase, i, &pText, &capacity);
        uint64_t length = 0;
        if (e == kErrNone && !cdct_Ucs2Utf8Length(pText, &length)) e = err_InvalidArg("surrogate in key %u", i);
        textBytes += length + 1;
    }
    uint64_t blockSize = uint64_t{count} * sizeof(char *) + textBytes;
    if (e == kErrNone && blockSize > UINT32_MAX) e = err_OutOfMemory("key list of %llu bytes",
                                                                    static_cast<unsigned long long>(blockSize));
    char **ppKeys = nullptr;
    if (e == kErrNone) ppKeys = static_cast<char **>(mem_Calloc(pAlloc, 1, static_cast<uint32_t>(blockSize), &e));
    char *pNext = ppKeys == nullptr ? nullptr : reinterpret_cast<char *>(ppKeys + count);
    uint64_t left = textBytes;
    for (uint32_t i = 0; i < count && e == kErrNone; i++) {
        e = cdct_KeyText(pKeyBase, i, &pText, &capacity);
        if (e != kErrNone) break;
        // The same data decodes the same way, but a bound is kept anyway.
        uint32_t room = static_cast<uint32_t>(left);
        char *pAt = pNext;
        e = cdct_Ucs2ToUtf8(nullptr, pText, &pAt, &room);
        if (e != kErrNone) break;
        size_t written = strlen(pAt) + 1;
        ppKeys[i] = pAt;
        pNext += written;
        left -= written;
    }
    mem_Free(pAlloc, pText);
    if (e != kErrNone) {
        mem_Free(pAlloc, ppKeys);
        return e;
    }
    *pppKeys = ppKeys;
    *pCount = count;
    return kErrNone;
}

EngineError cdct_FreeKeys(Object *pObj, char **ppKeys) {
    mem_Free(asCdct(pObj)->cdctBase.keyBase.pAllocator, ppKeys);
    return kErrNone;
}

}  // namespace nlex
