// The URI fetch component "inetspi": documents opened by URI through the OS
// data access, property maps, and the whole-document fetch.
#include "runtime/inetspi.h"

#include <cstring>
#include <string_view>

#include "runtime/context.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/osdata.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {

// One open document. The record and both strings are separate blocks of the context's heap, freed
// together by documentFree; pFile stays null until the file has been opened.
struct InetDocument {
    char *pAbsoluteName;
    char *pContentType;
    OsFile *pFile;
};

namespace {

constexpr char kTag[] = "INETSPI";

constexpr uint32_t kMsgNoMemory = 100;
constexpr uint32_t kMsgObjNoMemory = 525;
constexpr uint32_t kMsgFetchMode = 526;
constexpr uint32_t kMsgOpenFailed = 527;
constexpr uint32_t kMsgStoreFailed = 528;
constexpr uint32_t kMsgReadFailed = 529;
constexpr uint32_t kMsgCloseFailed = 530;
constexpr uint32_t kMsgBadFetchObject = 12000;
constexpr uint32_t kMsgTooLarge = 12001;
constexpr uint32_t kMsgEmptyDocument = 12003;

// Both the first buffer size when the document's size is unknown and the amount by which readAll
// grows the buffer.
constexpr uint32_t kFetchStep = 4096;
constexpr size_t kFrequencyChars = 16;
// Has room for the longest result: the longest fixed type has 32 characters, and a rate type has
// at most 15 + 16 = 31.
constexpr size_t kContentTypeBytes = 64;

// Keeps only the context's handle. resolveObject looks the context up again on each call, so the
// context has to outlive the object.
struct FetchObject {
    HandlePair hContext;
};

// Fills the table slots this component does not implement, so that calling one gives a result
// code.
ResultCode notSupported(void *, uint32_t) { return kInetErrNotSupported; }

ResultCode resolveObject(void *pObject, uint32_t tag, const ServiceContext **ppCtx) {
    // The handle is checked before the pointer is cast and read.
    ResultCode rc = handle_Validate(pObject, tag, kTagInetFetch, sizeof(FetchObject));
    if (rc_Failed(rc)) return rc;
    return ctx_GetFromHandle(static_cast<FetchObject *>(pObject)->hContext, ppCtx);
}

// A property map's handle holds the Map pointer itself. When the result is null, *pRc holds the
// failure to return; callers test the pointer.
Map *mapOf(void *pMap, uint32_t tag, ResultCode *pRc) {
    *pRc = handle_Validate(pMap, tag, kTagInetProperties, sizeof(void *));
    return rc_Ok(*pRc) ? static_cast<Map *>(pMap) : nullptr;
}

// The text must not be null. The terminator is counted in, so even an empty string asks for one
// byte and is not refused as a zero-sized request.
char *heapCopy(Heap *pHeap, const char *pText) {
    size_t length = std::strlen(pText);
    auto *pCopy = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (pCopy != nullptr) std::memcpy(pCopy, pText, length + 1);
    return pCopy;
}

// --- Property values -----------------------------------------------------

bool typeAccepted(uint32_t type) { return type <= 7 && type != 5 && type != 6; }

// A stored value is one block: the record, then a string value's own copy.
ResultCode propertyCopy(const void *pSource, Heap *pHeap, void **ppCopy) {
    const auto *pFrom = static_cast<const InetProperty *>(pSource);
    // Types 0 to 4 and 7 pass; 5, 6 and anything above 7 are refused. As the map's copy callback
    // this guards each way of storing a value, which is why inetspi_MapSet makes no check of its
    // own.
    if (!typeAccepted(pFrom->type)) return kInetErrNotSupported;
    // Only a string has memory behind its first word; the words of the other types are copied as
    // plain numbers.
    const char *pString = pFrom->type == kInetString ? reinterpret_cast<const char *>(pFrom->words[0]) : nullptr;
    if (pFrom->type == kInetString && pString == nullptr) return kInetErrInvalidArg;
    size_t extra = pString != nullptr ? std::strlen(pString) + 1 : 0;
    auto *pTo = static_cast<InetProperty *>(heap_Malloc(pHeap, sizeof(InetProperty) + extra));
    if (pTo == nullptr) return kInetErrNoMemory;
    *pTo = *pFrom;
    if (pString != nullptr) {
        // The text goes directly behind the record: "abc" takes 4 extra bytes there. One heap_Free
        // then releases both.
        char *pStored = reinterpret_cast<char *>(pTo + 1);
        std::memcpy(pStored, pString, extra);
        // The struct assignment left the caller's pointer here; it is redirected to the copy, so
        // the stored value does not depend on the caller's string.
        pTo->words[0] = reinterpret_cast<uintptr_t>(pStored);
    }
    *ppCopy = pTo;
    return kOk;
}

void propertyFree(void *pCopy, Heap *pHeap) { heap_Free(pHeap, pCopy); }

ResultCode createPropertyMap(Heap *pHeap, Map **ppMap) {
    return map_Create(pHeap, 0, map_StrDup, map_StrFree, map_StrCmp, propertyCopy, propertyFree, ppMap);
}

ResultCode storeNumber(Map *pMap, const char *pKey, uint32_t value) {
    // The record can live on the stack because the map stores the copy made by propertyCopy.
    InetProperty v{kInetNumber, {value, 0, 0, 0, 0}};
    return map_Insert(pMap, pKey, &v);
}

ResultCode storeString(Map *pMap, const char *pKey, const char *pText) {
    // The text needs to stay valid only during the insert, which duplicates it.
    InetProperty v{kInetString, {reinterpret_cast<uintptr_t>(pText), 0, 0, 0, 0}};
    return map_Insert(pMap, pKey, &v);
}

// --- Documents -----------------------------------------------------------

void documentFree(Heap *pHeap, InetDocument *pDoc) {
    // Either string may still be null when documentNames ran out of memory; heap_Free ignores
    // null.
    heap_Free(pHeap, pDoc->pAbsoluteName);
    heap_Free(pHeap, pDoc->pContentType);
    heap_Free(pHeap, pDoc);
}

// Closes the document's file (a failure is reported and then ignored) and
// frees the document.
void documentClose(const ServiceContext *pCtx, InetDocument *pDoc) {
    if (pDoc->pFile != nullptr) {
        ResultCode rc = osspi_FileClose(pDoc->pFile);
        if (rc_Failed(rc)) {
            // The message uses the document's name, so it must be written before the document is
            // freed below.
            log_Error(pCtx->pLogger, kTag, kMsgCloseFailed, "%s%s%s%x", "file", pDoc->pAbsoluteName, "kvError",
                      rc);
        }
        pDoc->pFile = nullptr;
    }
    documentFree(pCtx->pHeap, pDoc);
}

// The document's facts into the caller's output properties.
ResultCode storeFacts(const InetDocument *pDoc, Map *pOut) {
    uint32_t size = 0;
    // An unknown size is not an error: it is stored as 0, which firstBuffer reads as "not known".
    if (rc_Failed(osspi_FileSize(pDoc->pFile, &size))) size = 0;
    ResultCode rc = storeNumber(pOut, kInetSizeBytes, size);
    if (rc_Ok(rc)) rc = storeString(pOut, kInetAbsoluteName, pDoc->pAbsoluteName);
    if (rc_Ok(rc)) rc = storeString(pOut, kInetMimeType, pDoc->pContentType);
    return rc;
}

// The absolute name and content type of a document about to open.
ResultCode documentNames(const ServiceContext *pCtx, const char *pUri, InetDocument *pDoc) {
    const char *pFrequency = nullptr;
    paramc_GetString(pCtx->pParams, "frequencyhz", &pFrequency);
    char contentType[kContentTypeBytes];
    // The frequency matters only for types ending in "rate=". Its text is copied into the local
    // buffer here, so the parameter can be released right after.
    inetspi_ContentType(pUri, pFrequency, contentType, sizeof contentType);
    if (pFrequency != nullptr) paramc_ReleaseValue(pCtx->pParams, pFrequency);
    pDoc->pAbsoluteName = heapCopy(pCtx->pHeap, pUri);
    pDoc->pContentType = heapCopy(pCtx->pHeap, contentType);
    // When only one copy succeeded it stays in the document, and inetspi_Open releases it through
    // documentFree.
    return (pDoc->pAbsoluteName == nullptr || pDoc->pContentType == nullptr) ? kInetErrNoMemory : kOk;
}

// --- Fetch ---------------------------------------------------------------

// What one fetch holds, released in one place.
struct Fetch {
    HandlePair hContext;
    const ServiceContext *pCtx;
    const InetInterface *pFetch;
    HandlePair hObject;
    // Set as soon as the container has handed the object out, so that fetchRelease gives back
    // exactly what was taken.
    bool heldInet;
    bool heldProperties;
    HandlePair hOut;
    HandlePair hMergedIn;  // the clone of "INETPROPERTIES", when made
    InetDocument *pDoc;
    // Not released by fetchRelease: inetspi_FetchUri passes it to its caller on success and frees
    // it on failure.
    uint8_t *pBuffer;
    uint32_t capacity;
    // Bytes read so far, never above capacity.
    uint32_t used;
};

void fetchRelease(Fetch *f) {
    // The document is closed first, because closing calls through the fetch object, which may be
    // the "INET" object released at the end. Each step tests its own field, so a fetch that
    // stopped anywhere can be released.
    if (f->pDoc != nullptr) f->pFetch->pfClose(f->hObject.pObj, f->hObject.tag, f->pDoc);
    if (f->hOut.pObj != nullptr) inetspi_MapDestroy(f->hOut.pObj, f->hOut.tag);
    if (f->hMergedIn.pObj != nullptr) inetspi_MapDestroy(f->hMergedIn.pObj, f->hMergedIn.tag);
    if (f->heldProperties) objc_ReleaseObject(f->pCtx->pObjects, "INETPROPERTIES");
    if (f->heldInet) objc_ReleaseObject(f->pCtx->pObjects, "INET");
}

// The container's "INET": only an object of this component will do, since
// its table is called as a fetch table.
ResultCode takeInet(Fetch *f) {
    ObjcRecord *pRecord = nullptr;
    ResultCode rc = objc_GetObject(f->pCtx->pObjects, "INET", &pRecord);
    if (rc_Failed(rc)) return rc;
    // Recorded before the checks below, so that a refused object is released as well.
    f->heldInet = true;
    const ComponentInterface *pOwn = nullptr;
    inetspi_GetInterface(1, &pOwn);
    // Comparing the table pointer with this component's own proves the layout; the kind alone
    // would also admit other components, whose tables have different functions in these places.
    if ((pRecord->kind & 0xFFu) != kObjcKindComponent || pRecord->pInterface == nullptr ||
        pRecord->pInterface != pOwn) {
        log_Error(f->pCtx->pLogger, kTag, kMsgBadFetchObject, nullptr);
        return kInetErrNotSupported;
    }
    // Undoes the step in inetspi_GetInterface, which hands out the address of the table's common
    // part.
    f->pFetch = reinterpret_cast<const InetInterface *>(pRecord->pInterface);
    f->hObject = pRecord->hObject;
    return kOk;
}

// The input properties: the caller's, or a clone of "INETPROPERTIES" to which
// the caller's are added.
ResultCode inputProperties(Fetch *f, HandlePair hCallerIn, HandlePair *phIn) {
    *phIn = hCallerIn;
    ObjcRecord *pRecord = nullptr;
    // Having no "INETPROPERTIES" object is normal: the caller's properties, possibly a null
    // handle, are then used unchanged.
    if (rc_Failed(objc_GetObject(f->pCtx->pObjects, "INETPROPERTIES", &pRecord))) return kOk;
    f->heldProperties = true;
    // The container's map is shared, so the caller's entries are added to a clone that lasts for
    // this fetch only.
    ResultCode rc = inetspi_MapClone(f->hContext.pObj, f->hContext.tag, pRecord->hObject.pObj, pRecord->hObject.tag,
                                     &f->hMergedIn);
    if (rc_Ok(rc) && hCallerIn.pObj != nullptr) {
        HandlePair hIter{};
        rc = inetspi_IterCreate(hCallerIn.pObj, hCallerIn.tag, &hIter);
        const char *pKey = nullptr;
        const InetProperty *pValue = nullptr;
        // A failing inetspi_IterNext ends the loop without touching rc and counts as the end of
        // the map; a failed insert ends it with rc set.
        while (rc_Ok(rc) && rc_Ok(inetspi_IterNext(hIter.pObj, hIter.tag, &pKey, &pValue)))
            rc = map_Insert(static_cast<Map *>(f->hMergedIn.pObj), pKey, pValue);
        if (hIter.pObj != nullptr) inetspi_IterDestroy(hIter.pObj, hIter.tag);
    }
    if (rc_Failed(rc)) {
        log_Error(f->pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        return rc;
    }
    *phIn = f->hMergedIn;
    return kOk;
}

// Copies a string property of the output map into a heap block.
ResultCode copyProperty(Fetch *f, const char *pKey, char **ppCopy) {
    InetProperty v{};
    // A property that is missing or not a string is no failure: the caller's pointer keeps the
    // null that inetspi_FetchUri gave it.
    if (rc_Failed(inetspi_MapGet(f->hOut.pObj, f->hOut.tag, pKey, &v)) || v.type != kInetString) return kOk;
    *ppCopy = heapCopy(f->pCtx->pHeap, reinterpret_cast<const char *>(v.words[0]));
    // The copy is needed because the string belongs to the output map, which fetchRelease destroys
    // before the caller sees the result.
    if (*ppCopy != nullptr) return kOk;
    log_Error(f->pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
    return kInetErrNoMemory;
}

// The first buffer: the known size + 1, else one step.
ResultCode firstBuffer(Fetch *f) {
    InetProperty v{};
    uint64_t size = kFetchStep;
    bool tooLarge = false;
    // A size of 0 or of another type counts as unknown and leaves the first buffer at one step.
    if (rc_Ok(inetspi_MapGet(f->hOut.pObj, f->hOut.tag, kInetSizeBytes, &v)) && v.type == kInetNumber &&
        v.words[0] != 0) {
        // Compared before the byte is added: a word of every bit set would
        // wrap to 0.
        tooLarge = v.words[0] >= kInetFetchLimitBytes;
        // With the extra byte, a document of 1000 bytes gets 1001, so the buffer is not full after
        // the last byte and the read that finds the end needs no growth.
        size = uint64_t{v.words[0]} + 1;
    }
    if (tooLarge) {
        log_Error(f->pCtx->pLogger, kTag, kMsgTooLarge, "%s%u", "limitBytes", kInetFetchLimitBytes);
        return kInetErrRead;
    }
    f->pBuffer = static_cast<uint8_t *>(heap_Malloc(f->pCtx->pHeap, static_cast<size_t>(size)));
    if (f->pBuffer == nullptr) return kInetErrNoMemory;
    f->capacity = static_cast<uint32_t>(size);
    return kOk;
}

// Reads to the end of the document; the buffer grows by one step whenever
// the reads have filled it.
ResultCode readAll(Fetch *f) {
    for (;;) {
        if (f->used == f->capacity) {
            // The sum is formed in 64 bits, since capacity is a 32-bit value and would wrap. For a
            // document of 10000 bytes and unknown size the capacity goes 4096, 8192, 12288.
            if (uint64_t{f->capacity} + kFetchStep > 0xFFFFFFFFu) {
                log_Error(f->pCtx->pLogger, kTag, kMsgTooLarge, "%s%u", "limitBytes", kInetFetchLimitBytes);
                return kInetErrRead;
            }
            // The result goes to its own variable first: on failure f->pBuffer still names the old
            // block, which inetspi_FetchUri then frees.
            auto *pBigger = static_cast<uint8_t *>(heap_Realloc(f->pCtx->pHeap, f->pBuffer, f->capacity + kFetchStep));
            if (pBigger == nullptr) return kInetErrNoMemory;
            f->pBuffer = pBigger;
            f->capacity += kFetchStep;
        }
        // Goes in as the free space and comes back as the number of bytes delivered.
        uint32_t size = f->capacity - f->used;
        ResultCode rc = f->pFetch->pfRead(f->hObject.pObj, f->hObject.tag, f->pBuffer + f->used, &size, f->pDoc);
        // The end can come as kRcUriAtEnd, which inetspi_Read gives for zero bytes, or as any
        // failure with the end-of-data condition from another fetch table. Both finish the fetch
        // successfully, and the size of such an answer is not counted.
        if (rc == kRcUriAtEnd || (rc_Failed(rc) && rc_Condition(rc) == kCondEndOfData)) return kOk;
        if (rc_Failed(rc)) return rc;
        if (size > f->capacity - f->used) return kInetErrRead;  // a read cannot deliver more than asked
        if (size == 0) return kOk;  // nothing more comes: the end, whatever the answer said
        f->used += size;
    }
}

// Shrinks the buffer to what was read (one byte when nothing was).
void shrinkBuffer(Fetch *f) {
    // heap_Realloc refuses size 0, so an empty document keeps one byte and the caller still gets a
    // non-null block with size 0.
    uint32_t keep = f->used != 0 ? f->used : 1;
    if (keep >= f->capacity) return;
    auto *pSmaller = static_cast<uint8_t *>(heap_Realloc(f->pCtx->pHeap, f->pBuffer, keep));
    // Failing to shrink costs only memory: the larger buffer is kept and the fetch still succeeds.
    if (pSmaller == nullptr) return;
    f->pBuffer = pSmaller;
    f->capacity = keep;
}

ResultCode fetchRun(Fetch *f, const char *pUri, HandlePair hCallerIn, char **ppAbsoluteName, char **ppContentType) {
    // A table given by the caller is used together with the caller's object; only without one is
    // "INET" taken. From here on each step runs only while rc is good, and cleaning up is left to
    // inetspi_FetchUri.
    ResultCode rc = f->pFetch != nullptr ? kOk : takeInet(f);
    const InetInterface *pT = f->pFetch;
    // rc is tested first because pT is null when takeInet failed. Checking all three functions
    // before opening ensures that an opened document can also be read and closed.
    if (rc_Ok(rc) && (pT->pfOpen == nullptr || pT->pfRead == nullptr || pT->pfClose == nullptr))
        rc = kInetErrNotSupported;
    if (rc_Ok(rc)) {
        rc = inetspi_MapCreate(f->hContext.pObj, f->hContext.tag, &f->hOut);
        if (rc_Failed(rc)) log_Error(f->pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
    }
    HandlePair hIn{};
    if (rc_Ok(rc)) rc = inputProperties(f, hCallerIn, &hIn);
    if (rc_Ok(rc)) {
        // The output map goes along so that the open can store size, name and type in it; the
        // steps below read them from there, so they must follow the open.
        rc = f->pFetch->pfOpen(f->hObject.pObj, f->hObject.tag, pUri, 0, nullptr, hIn.pObj, hIn.tag, f->hOut.pObj,
                               f->hOut.tag, &f->pDoc);
        if (rc_Failed(rc)) {
            // Whatever a failed open left in the pointer is dropped, so that fetchRelease does not
            // close a document that was never opened.
            f->pDoc = nullptr;
            log_Diagnostic(f->pCtx->pLogger, kTag, kLogLevelTrace, 0, "Internet fetch failed for URI \"%s\"", pUri);
        }
    }
    if (rc_Ok(rc)) rc = copyProperty(f, kInetMimeType, ppContentType);
    if (rc_Ok(rc) && ppAbsoluteName != nullptr) rc = copyProperty(f, kInetAbsoluteName, ppAbsoluteName);
    if (rc_Ok(rc)) rc = firstBuffer(f);
    if (rc_Ok(rc)) rc = readAll(f);
    if (rc_Ok(rc)) {
        shrinkBuffer(f);
        // An empty document is logged but still counts as fetched; rc is not changed.
        if (f->used == 0) log_Error(f->pCtx->pLogger, kTag, kMsgEmptyDocument, "%s%s", "uri", pUri);
    }
    return rc;
}

// The entries are matched to the members of InetInterface by position, so a change in the order
// there must be repeated here. The unsupported slots have to stay filled to keep the later ones in
// place.
constexpr InetInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, inetspi_ObjOpen, inetspi_ObjClose, inetspi_ObjReopen},
    inetspi_Open,
    inetspi_Close,
    inetspi_Read,
    {notSupported, notSupported},
    inetspi_GetAbsoluteName,
    inetspi_MapCreate,
    inetspi_MapDestroy,
    inetspi_MapClone,
    inetspi_MapGet,
    inetspi_MapSet,
    inetspi_ValueRelease,
    inetspi_MapRemove,
    inetspi_MapCopyEntry,
    notSupported,
    inetspi_IterCreate,
    inetspi_IterDestroy,
    inetspi_IterNext,
    {notSupported, notSupported, notSupported, notSupported, notSupported, notSupported, notSupported,
     notSupported, notSupported, notSupported, notSupported, notSupported, notSupported, notSupported,
     notSupported, notSupported, notSupported, notSupported, notSupported},
};

}  // namespace

ResultCode inetspi_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    // Only the common part of the table is handed out; a user of the fetch functions casts it
    // back, as takeInet does.
    return component_GetInterface(version, 1, &kInterface.common, Module::Inet, ppIface);
}

// --- Fetch object ----------------------------------------------------------

ResultCode inetspi_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kInetErrInvalidArg;
    *phObject = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    auto *pObj = static_cast<FetchObject *>(heap_Calloc(pCtx->pHeap, 1, sizeof(FetchObject)));
    if (pObj == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgObjNoMemory, nullptr);
        return kInetErrNoMemory;
    }
    // Nothing is taken from the context but its handle, which resolveObject uses to find the heap
    // and the logger later.
    pObj->hContext = HandlePair{pContext, contextTag};
    *phObject = HandlePair{pObj, kTagInetFetch};
    return kOk;
}

ResultCode inetspi_ObjClose(void *pObject, uint32_t objectTag) {
    const ServiceContext *pCtx = nullptr;
    // The context has to resolve before anything is freed, because the object's heap is reached
    // through it. If it does not, the object stays allocated and the code is returned.
    ResultCode rc = resolveObject(pObject, objectTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    heap_Free(pCtx->pHeap, pObject);
    return kOk;
}

ResultCode inetspi_ObjReopen(void *pObject, uint32_t objectTag) {
    // There is no state to reset, so reopening only checks the handle.
    return handle_Validate(pObject, objectTag, kTagInetFetch, sizeof(FetchObject));
}

ResultCode inetspi_Open(void *pObject, uint32_t objectTag, const char *pUri, uint32_t fetchMode, void *,
                        void *, uint32_t, void *pOutProps, uint32_t outPropsTag, InetDocument **ppDocument) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = resolveObject(pObject, objectTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (pUri == nullptr || ppDocument == nullptr) return kInetErrInvalidArg;
    *ppDocument = nullptr;
    Map *pOut = nullptr;
    // The output map is optional, but one that is given must be valid; mapOf sets rc for the early
    // return.
    if (pOutProps != nullptr && (pOut = mapOf(pOutProps, outPropsTag, &rc)) == nullptr) return rc;
    if (fetchMode != 0) {
        log_Error(pCtx->pLogger, kTag, kMsgFetchMode, "%s%u", "fetchMode", fetchMode);
        return kInetErrNotSupported;
    }
    // Zeroed memory matters here: documentFree may meet the record before its strings or file are
    // set.
    auto *pDoc = static_cast<InetDocument *>(heap_Calloc(pCtx->pHeap, 1, sizeof(InetDocument)));
    if (pDoc == nullptr || rc_Failed(documentNames(pCtx, pUri, pDoc))) {
        log_Error(pCtx->pLogger, kTag, kMsgObjNoMemory, nullptr);
        if (pDoc != nullptr) documentFree(pCtx->pHeap, pDoc);
        return kInetErrNoMemory;
    }
    // The URI is the file name as given: the OS operation table decides what
    // it may open (the library's own table opens nothing).
    rc = osspi_FileOpen(pCtx->pOsData, pCtx->pHeap, pDoc->pAbsoluteName, "rb", &pDoc->pFile);
    if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, kMsgOpenFailed, "%s%s%s%x", "file", pDoc->pAbsoluteName, "kvError", rc);
        // No file is open yet, so freeing is enough. It comes after the log call, which still uses
        // the name.
        documentFree(pCtx->pHeap, pDoc);
        return rc;
    }
    if (pOut != nullptr) rc = storeFacts(pDoc, pOut);
    if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, kMsgStoreFailed, "%s%s%s%x", "file", pDoc->pAbsoluteName, "kvError", rc);
        // The file is open by now, so it must be closed along with freeing the document.
        // *ppDocument is still null for the caller.
        documentClose(pCtx, pDoc);
        return rc;
    }
    *ppDocument = pDoc;
    return kOk;
}

ResultCode inetspi_Close(void *pObject, uint32_t objectTag, InetDocument *pDocument) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = resolveObject(pObject, objectTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (pDocument == nullptr) return kInetErrInvalidArg;
    // The document is gone after this even when closing its file fails; that failure is only
    // logged, and the caller gets kOk.
    documentClose(pCtx, pDocument);
    return kOk;
}

ResultCode inetspi_Read(void *pObject, uint32_t objectTag, void *pBuffer, uint32_t *pSize, InetDocument *pDocument) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = resolveObject(pObject, objectTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (pBuffer == nullptr || pSize == nullptr || pDocument == nullptr) return kInetErrInvalidArg;
    // With an element size of 1, the result counts bytes, and *pSize is the most that may be
    // written to the buffer.
    uint32_t got = osspi_FileRead(pBuffer, 1, *pSize, pDocument->pFile);
    // The error marker has to be caught before the result is stored, or it would reach the caller
    // as a byte count.
    if (got == kOsReadError) {
        log_Error(pCtx->pLogger, kTag, kMsgReadFailed, "%s%s%s%x", "file", pDocument->pAbsoluteName, "kvError",
                  kInetErrRead);
        *pSize = 0;
        return kInetErrRead;
    }
    *pSize = got;
    // The end is reported by a read that delivers nothing; a short read before it still gives kOk.
    return got == 0 ? kRcUriAtEnd : kOk;
}

ResultCode inetspi_GetAbsoluteName(void *pObject, uint32_t objectTag, const char *pUri, void *, void *,
                                   uint32_t *pSize, char *pBuffer) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = resolveObject(pObject, objectTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (pUri == nullptr || pSize == nullptr) return kInetErrInvalidArg;
    uint64_t need = uint64_t{std::strlen(pUri)} + 1;
    if (need > 0xFFFFFFFFu) return kInetErrInvalidArg;
    // Lets a caller ask for the size first. "a.txt" needs 6 bytes with its terminator: a null
    // buffer or a *pSize of 5 gives kInetErrBufferSmall, writes no text and sets *pSize to 6.
    bool fits = pBuffer != nullptr && need <= *pSize;
    if (fits) std::memcpy(pBuffer, pUri, static_cast<size_t>(need));
    *pSize = static_cast<uint32_t>(need);
    return fits ? kOk : kInetErrBufferSmall;
}

// --- Content types ---------------------------------------------------------

void inetspi_ContentType(const char *pUri, const char *pFrequencyHz, char *pBuffer, size_t capacity) {
    // Extensions include the dot and are compared without regard to case. A type ending in "rate="
    // is completed with the frequency below, so a new entry with that ending gets a rate as well.
    static constexpr struct {
        const char *pExtension;
        const char *pType;
    } kTypes[] = {
        {".alaw", "audio/x-alaw-basic"},
        {".ulaw", "audio/basic"},
        {".mulaw", "audio/basic"},
        {".wav", "audio/x-wav"},
        {".L16", "audio/L16;rate="},
        {".pcm", "audio/L16;rate="},
        {".txt", "text/plain"},
        {".xml", "text/xml"},
        {".ssml", "application/synthesis+ssml"},
        {".bdc", "application/edct-bin-dictionary"},
        {".dcb", "application/edct-bin-dictionary"},
        {".dct", "application/edct-text-dictionary"},
        {".tdc", "application/edct-text-dictionary"},
    };
    // Without room for even the terminator, nothing is written.
    if (capacity == 0) return;
    const char *pType = "application/octet-stream";
    // Takes everything from the last dot, so "a.TXT" gives text/plain, but "a.wav?x=1" gives
    // ".wav?x=1", matches no entry and keeps the default type.
    const char *pDot = pUri != nullptr ? std::strrchr(pUri, '.') : nullptr;
    for (const auto &t : kTypes) {
        if (pDot != nullptr && str_CaseCmp(pDot, t.pExtension) == 0) pType = t.pType;
    }
    std::string_view type(pType);
    std::string_view rate;
    if (type.ends_with("rate=")) {
        // A missing or empty frequency counts as 8000, so "x.pcm" gives "audio/L16;rate=8000".
        rate = (pFrequencyHz != nullptr && pFrequencyHz[0] != '\0') ? std::string_view(pFrequencyHz) : "8000";
        rate = rate.substr(0, kFrequencyChars);
    }
    size_t n = 0;
    for (std::string_view part : {type, rate}) {
        for (char c : part) {
            // Keeps one byte for the terminator and silently drops what does not fit: "text/plain"
            // in 8 bytes becomes "text/pl".
            if (n + 1 < capacity) pBuffer[n++] = c;
        }
    }
    pBuffer[n] = '\0';
}

// --- Property maps -----------------------------------------------------------

ResultCode inetspi_MapCreate(void *pContext, uint32_t contextTag, HandlePair *phMap) {
    if (phMap == nullptr) return kInetErrInvalidArg;
    *phMap = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    Map *pMap = nullptr;
    rc = createPropertyMap(pCtx->pHeap, &pMap);
    // The handle is filled only on success, so the caller never holds a tag for a map that does
    // not exist.
    if (rc_Ok(rc)) *phMap = HandlePair{pMap, kTagInetProperties};
    return rc;
}

ResultCode inetspi_MapDestroy(void *pMap, uint32_t mapTag) {
    ResultCode rc = kOk;
    Map *p = mapOf(pMap, mapTag, &rc);
    return p != nullptr ? map_Destroy(p) : rc;
}

ResultCode inetspi_MapClone(void *pContext, uint32_t contextTag, void *pSource, uint32_t sourceTag,
                            HandlePair *phClone) {
    if (phClone == nullptr) return kInetErrInvalidArg;
    *phClone = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    // The context is only checked: the clone is made from the source map alone, without the
    // context's heap being passed on.
    Map *pFrom = rc_Ok(rc) ? mapOf(pSource, sourceTag, &rc) : nullptr;
    if (pFrom == nullptr) return rc;
    Map *pClone = nullptr;
    rc = map_Clone(pFrom, &pClone);
    if (rc_Failed(rc)) {
        // A clone that failed partway may have left a map behind, which is destroyed here so the
        // caller gets only the null handle.
        if (pClone != nullptr) map_Destroy(pClone);
        return rc;
    }
    *phClone = HandlePair{pClone, kTagInetProperties};
    return kOk;
}

ResultCode inetspi_MapGet(void *pMap, uint32_t mapTag, const char *pKey, InetProperty *pValue) {
    ResultCode rc = kOk;
    Map *p = mapOf(pMap, mapTag, &rc);
    if (p == nullptr) return rc;
    if (pKey == nullptr || pValue == nullptr) return kInetErrInvalidArg;
    *pValue = InetProperty{};
    void *pStored = nullptr;
    rc = map_Find(p, pKey, &pStored);
    // Copies the record but not a string behind it: words[0] then points into the map's own block
    // and is good only while the entry exists. A caller that needs the text for longer must copy
    // it, as copyProperty does.
    if (rc_Ok(rc)) *pValue = *static_cast<const InetProperty *>(pStored);
    return rc;
}

ResultCode inetspi_MapSet(void *pMap, uint32_t mapTag, const char *pKey, uint32_t type, uintptr_t w0, uintptr_t w1,
                          uintptr_t w2, uintptr_t w3, uintptr_t w4) {
    ResultCode rc = kOk;
    Map *p = mapOf(pMap, mapTag, &rc);
    if (p == nullptr) return rc;
    if (pKey == nullptr) return kInetErrInvalidArg;
    // For kInetString w0 is the address of the text, which is copied during the insert; a null
    // address is refused there.
    InetProperty value{type, {w0, w1, w2, w3, w4}};
    return map_Insert(p, pKey, &value);
}

ResultCode inetspi_ValueRelease(void *pMap, uint32_t mapTag) {
    // inetspi_MapGet only lends its values, so there is nothing to free and only the handle is
    // checked.
    return handle_Validate(pMap, mapTag, kTagInetProperties, sizeof(void *));
}

ResultCode inetspi_MapRemove(void *pMap, uint32_t mapTag, const char *pKey) {
    ResultCode rc = kOk;
    Map *p = mapOf(pMap, mapTag, &rc);
    return p != nullptr ? map_Remove(p, pKey) : rc;
}

ResultCode inetspi_MapCopyEntry(void *pDest, uint32_t destTag, const char *pDestKey, void *pSource,
                                uint32_t sourceTag, const char *pSourceKey) {
    ResultCode rc = kOk;
    Map *pTo = mapOf(pDest, destTag, &rc);
    // The source is looked at only when the destination is valid, so a null pFrom covers both
    // failures and rc tells which.
    Map *pFrom = rc_Ok(rc) ? mapOf(pSource, sourceTag, &rc) : nullptr;
    if (pFrom == nullptr) return rc;
    if (pDestKey == nullptr || pSourceKey == nullptr) return kInetErrInvalidArg;
    void *pStored = nullptr;
    rc = map_Find(pFrom, pSourceKey, &pStored);
    // The insert copies the stored value, string included, so the two entries are independent
    // afterwards.
    return rc_Ok(rc) ? map_Insert(pTo, pDestKey, pStored) : rc;
}

ResultCode inetspi_IterCreate(void *pMap, uint32_t mapTag, HandlePair *phIter) {
    ResultCode rc = kOk;
    Map *p = mapOf(pMap, mapTag, &rc);
    if (p == nullptr) return rc;
    if (phIter == nullptr) return kInetErrInvalidArg;
    *phIter = handle_SetNull();
    MapIterator *pIter = nullptr;
    rc = map_IterCreate(p, nullptr, 0, &pIter);
    // Iterators have a tag of their own, so the checks in the other functions can tell them from
    // maps.
    if (rc_Ok(rc)) *phIter = HandlePair{pIter, kTagInetIterator};
    return rc;
}

ResultCode inetspi_IterDestroy(void *pIter, uint32_t iterTag) {
    ResultCode rc = handle_Validate(pIter, iterTag, kTagInetIterator, sizeof(void *));
    return rc_Ok(rc) ? map_IterDestroy(static_cast<MapIterator *>(pIter)) : rc;
}

ResultCode inetspi_IterNext(void *pIter, uint32_t iterTag, const char **ppKey, const InetProperty **ppValue) {
    ResultCode rc = handle_Validate(pIter, iterTag, kTagInetIterator, sizeof(void *));
    if (rc_Failed(rc)) return rc;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    rc = map_IterNext(static_cast<MapIterator *>(pIter), &pKey, &pValue);
    // Either output may be omitted. Key and value are lent from the map rather than copied, so the
    // caller must not free them.
    if (ppKey != nullptr) *ppKey = static_cast<const char *>(pKey);
    if (ppValue != nullptr) *ppValue = static_cast<const InetProperty *>(pValue);
    return rc;
}

// --- Whole-document fetch ----------------------------------------------------

ResultCode inetspi_FetchUri(void *pContext, uint32_t contextTag, const InetInterface *pFetch, void *pObject,
                            uint32_t objectTag, const char *pUri, void *pInProps, uint32_t inPropsTag,
                            char **ppAbsoluteName, char **ppContentType, void **ppData, uint32_t *pSize) {
    if (pUri == nullptr || ppContentType == nullptr || ppData == nullptr || pSize == nullptr)
        return kInetErrInvalidArg;
    // Outputs are cleared before anything can fail, because copyProperty leaves a missing
    // property's output as it finds it and the failure path below frees what they hold.
    if (ppAbsoluteName != nullptr) *ppAbsoluteName = nullptr;
    *ppContentType = nullptr;
    *ppData = nullptr;
    *pSize = 0;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;

    // Starts all zero, which is what lets fetchRelease skip whatever was never acquired.
    Fetch f{};
    f.hContext = HandlePair{pContext, contextTag};
    f.pCtx = pCtx;
    f.pFetch = pFetch;
    f.hObject = HandlePair{pObject, objectTag};
    rc = fetchRun(&f, pUri, HandlePair{pInProps, inPropsTag}, ppAbsoluteName, ppContentType);
    // Runs after success and failure alike. The buffer and the copied strings are separate blocks
    // and survive it.
    fetchRelease(&f);
    if (rc_Failed(rc)) {
        // Any of these may still be null, depending on how far the fetch came; heap_Free ignores
        // null.
        heap_Free(pCtx->pHeap, f.pBuffer);
        heap_Free(pCtx->pHeap, *ppContentType);
        *ppContentType = nullptr;
        if (ppAbsoluteName != nullptr) {
            heap_Free(pCtx->pHeap, *ppAbsoluteName);
            *ppAbsoluteName = nullptr;
        }
        return rc;
    }
    *ppData = f.pBuffer;
    *pSize = f.used;
    // The data and the strings now belong to the caller and came from the context's heap. The data
    // has no terminator added, so only *pSize tells where it ends.
    return kOk;
}

}  // namespace nlex
