// The stage "fe/fe_udwl": its object, the dictionaries it loads (itself or
// through the manager) and the look-up of one word in its five forms.
#include "lexicon/fe_udwl.h"

#include <cstring>

#include "lexicon/cdct.h"
#include "lexicon/dctvalue.h"
#include "lexicon/edct.h"
#include "lexicon/fe_udwl_object.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"
#include "runtime/utf.h"

namespace nlex {

namespace {

constexpr char kObjBroker[] = "SYNTHSTREAM";
constexpr char kLoaderBroker[] = ";loader=broker";
// Offered first in kMimeTypes. The text after ';' makes ResourceLoad fetch the data from a package
// entry, and isType ignores it when it compares types.
constexpr char kEdctBrokerType[] = "application/edct-bin-dictionary;loader=broker";
constexpr uint16_t kDefaultMaxDictRet = 128;
constexpr uint16_t kDefaultMaxLookupLen = 128;
constexpr uint16_t kDefaultResultCount = 1;
constexpr int kFormCount = 5;

// The closing null marks the end of the list, because fe_udwl_GetMimeTypes hands out the array
// without a count.
constexpr const char *kMimeTypes[] = {kEdctBrokerType, kDctTypeEdct, kDctTypeCdct, kDctTypePointer, nullptr};

// A u16 parameter read as an unsigned number, its default when unreadable;
// larger values stay at 65535.
uint16_t readU16(const ServiceContext *pCtx, const char *pName, uint16_t fallback) {
    uint32_t value = 0;
    if (rc_Failed(paramc_GetUInt(pCtx->pParams, pName, &value))) return fallback;
    return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value);
}

// ObjOpen and ObjReopen share this, so a reopened stage gets the same defaults as a new one when a
// parameter is unreadable.
void readParams(Udwl *u) {
    u->maxDictRet = readU16(u->pContext, "udctmaxdictretlen", kDefaultMaxDictRet);
    u->maxLookupLen = readU16(u->pContext, "udctmaxlookuplen", kDefaultMaxLookupLen);
    u->resultCount = readU16(u->pContext, "numberoutputtranscriptions", kDefaultResultCount);
}

// Unmaps before closing, since the mapping belongs to the open entry. Clearing both fields lets a
// second call find nothing to do, which matters because dropDictionary also runs when no package
// entry is held.
void releasePackageBlock(Udwl *u) {
    BrokerPackage *pPackage = u->pContext->pPackage;
    if (u->pEntry != nullptr) {
        if (u->pMapped != nullptr) brk_DataUnmap(pPackage, u->pEntry, u->pMapped);
        brk_DataClose(pPackage, u->pEntry);
    }
    u->pEntry = nullptr;
    u->pMapped = nullptr;
}

// Drops the dictionary the stage holds and its package block.
void dropDictionary(Udwl *u) {
    // The dictionary goes first and its package block last, because a dictionary loaded from a
    // package entry reads from the mapped bytes. Destroying the object and freeing its memory are
    // separate steps, both needed.
    if (u->pEdct != nullptr) {
        edct_Destroy(u->pEdct);
        mem_Free(&u->allocator, u->pEdct);
    }
    if (u->pCdct != nullptr) {
        cdct_Destroy(u->pCdct);
        mem_Free(&u->allocator, u->pCdct);
    }
    u->pEdct = nullptr;
    u->pCdct = nullptr;
    // The stage does not own what this points to: it is either an interface of the object
    // destroyed above or a pointer lent by the host, so it is only forgotten.
    u->ppLookup = nullptr;
    releasePackageBlock(u);
}

// Gives back the references taken in ObjOpen. With a stage, the manager is released only if the
// stage kept it, since otherwise ObjOpen holds no reference to it.
void releaseObjects(const ServiceContext *pCtx, const Udwl *u) {
    objc_ReleaseObject(pCtx->pObjects, kObjBroker);
    objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
    if (u == nullptr || u->pManager != nullptr) objc_ReleaseObject(pCtx->pObjects, kDctegObjectName);
}

// Takes references to the stream broker and "FE_DEPES", both required, and to the manager, which
// is optional. Each early return after a reference was taken must give it back, as no stage exists
// yet that ObjClose could clean up.
ResultCode fe_udwl_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kUdwlInvalidArg;
    *phObject = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    ObjcRecord *pBroker = nullptr;
    ObjcRecord *pDepes = nullptr;
    ObjcRecord *pManager = nullptr;
    rc = objc_GetObject(pCtx->pObjects, kObjBroker, &pBroker);
    if (rc_Failed(rc)) return rc;
    rc = objc_GetObject(pCtx->pObjects, kDepesObjectName, &pDepes);
    if (rc_Failed(rc)) {
        objc_ReleaseObject(pCtx->pObjects, kObjBroker);
        return rc;
    }
    // A missing manager is no error; the stage then holds its dictionary itself. An object without
    // an interface counts as missing and is released at once, so from here on a non-null pManager
    // means a reference is held.
    if (rc_Ok(objc_GetObject(pCtx->pObjects, kDctegObjectName, &pManager)) && pManager->pInterface == nullptr) {
        objc_ReleaseObject(pCtx->pObjects, kDctegObjectName);
        pManager = nullptr;
    }
    // The zeroed memory is relied on: closeStreams, dropDictionary and the manager tests all read
    // null as "nothing held".
    auto *u = static_cast<Udwl *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Udwl)));
    if (u == nullptr) {
        log_Error(pCtx->pLogger, kUdwlLogTag, kUdwlMsgNoMemory, nullptr);
        objc_ReleaseObject(pCtx->pObjects, kObjBroker);
        objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
        if (pManager != nullptr) objc_ReleaseObject(pCtx->pObjects, kDctegObjectName);
        return kUdwlNoMemory;
    }
    u->hContext = HandlePair{pContext, contextTag};
    u->pContext = pCtx;
    u->pBroker = synthstream_AsInterface(pBroker->pInterface);
    u->pDepes = fe_depes_AsInterface(pDepes->pInterface);
    u->hDepes = pDepes->hObject;
    if (pManager != nullptr) {
        u->pManager = dcteg_AsInterface(pManager->pInterface);
        u->hManager = pManager->hObject;
    }
    readParams(u);
    u->checkWord = 0;
    const EngineError err = mem_InitHeapAllocator(&u->allocator, pCtx->pHeap);
    *phObject = HandlePair{u, kTagUdwl};
    if (err != kErrNone) {
        log_Error(pCtx->pLogger, kUdwlLogTag, kUdwlMsgAllocator, nullptr);
        // The engine error is folded into the stage's failure code. For an error of 1, 0x8A802000
        // | 0x1EA1 gives 0x8A803EA1. loadHeld and lookupHeld build their codes in the same way.
        return kUdwlFailure | (0x1EA0u + err);
    }
    return kOk;
}

// Skips handles that are not open and nulls each one it closes, so it can run at any time and more
// than once. The result is that of the last stream closed, or kOk when none was open.
ResultCode closeStreams(Udwl *u) {
    ResultCode last = kOk;
    for (HandlePair &h : u->streams) {
        if (h.pObj == nullptr) continue;
        last = u->pBroker->pfStreamClose(h.pObj, h.tag);
        h = handle_SetNull();
    }
    return last;
}

// Streams are closed while the broker reference is still held, because pfStreamClose goes through
// its table. The dictionary needs the stage's allocator, so it too must go before the stage's
// memory is freed.
ResultCode fe_udwl_ObjClose(void *pObj, uint32_t tag) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    const ServiceContext *pCtx = u->pContext;
    closeStreams(u);
    dropDictionary(u);
    releaseObjects(pCtx, u);
    heap_Free(pCtx->pHeap, u);
    return kOk;
}

// Only the parameters are read again; a loaded dictionary and any open streams stay as they are.
ResultCode fe_udwl_ObjReopen(void *pObj, uint32_t tag) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    readParams(u);
    return kOk;
}

ResultCode fe_udwl_GetMimeTypes(void *pObj, uint32_t tag, const char *const **ppTypes) {
    if (udwl_Resolve(pObj, tag) == nullptr) return kUdwlInvalidHandle;
    if (ppTypes == nullptr) return kUdwlInvalidArg;
    *ppTypes = kMimeTypes;
    return kOk;
}

// Whether the content type is `pWanted`, parameters after ';' and letter
// case aside.
bool isType(const char *pType, const char *pWanted) {
    size_t n = 0;
    while (pType[n] != '\0' && pType[n] != ';') ++n;
    // The lengths must agree before the characters are compared, so a mere prefix does not match.
    // "application/edct-bin-dictionary;loader=broker" is cut at 31 characters and then equals the
    // plain type.
    return strlen(pWanted) == n && str_NCaseCmp(pType, pWanted, n) == 0;
}

// Loads the dictionary without the manager; on success the stage holds it
// (the one held before is dropped) and *phResource is its pair.
ResultCode loadHeld(Udwl *u, const char *pType, const void *pData, uint32_t size, HandlePair *phResource) {
    Object *pObject = nullptr;
    EngineError err = kErrNone;
    void *pIface = nullptr;
    bool cdct = false;
    // Both binary formats follow the same path: wrap the bytes in the stage's memory stream,
    // create the object from it, then ask it for the look-up interface. The flag cdct records
    // which family of functions must later destroy it.
    if (isType(pType, kDctTypeEdct)) {
        dctmem_Init(&u->stream, pData, size);
        err = edct_Create(&u->allocator, &u->allocator, nullptr, dctmem_Callbacks(), &u->stream, &u->checkWord, 1,
                          &pObject);
        if (err == kErrNone) err = edct_QueryInterface(pObject, kIidLookup, &pIface);
    } else if (isType(pType, kDctTypeCdct)) {
        cdct = true;
        dctmem_Init(&u->stream, pData, size);
        err = cdct_Create(&u->allocator, &u->allocator, dctmem_Callbacks(), &u->stream, nullptr, &pObject);
        if (err == kErrNone) err = cdct_QueryInterface(pObject, kIidLookup, &pIface);
    } else if (isType(pType, kDctTypePointer)) {
        if (pData == nullptr) {
            log_Error(u->pContext->pLogger, kUdwlLogTag, kUdwlMsgInvalidArg, nullptr);
            return kUdwlInvalidArg;
        }
        // No object is created here and *phResource stays null. The stage borrows the host's
        // interface pointer, which must stay valid until it is replaced or the stage closes.
        dropDictionary(u);
        u->ppLookup = static_cast<const DctLookup *const *>(pData);
        return kOk;
    } else {
        return kOk;  // not a dictionary type: nothing to load
    }
    // A query that reports success but yields no interface is treated as bad data, because
    // ppLookup must not be null once a load has succeeded.
    if (err == kErrNone && pIface == nullptr) err = kErrInvalidData;
    if (err != kErrNone) {
        // Creation may have worked and only the query failed, so the object has to be undone here
        // with the destroy function of its own format.
        if (pObject != nullptr) {
            if (cdct)
                cdct_Destroy(pObject);
            else
                edct_Destroy(pObject);
            mem_Free(&u->allocator, pObject);
        }
        return kUdwlFailure | (0x1EA0u + err);
    }
    // Must come before the new pointers are stored, since it destroys whatever pEdct and pCdct
    // hold and clears ppLookup. It also closes the package entry of the previous dictionary.
    dropDictionary(u);
    (cdct ? u->pCdct : u->pEdct) = pObject;
    u->ppLookup = static_cast<const DctLookup *const *>(pIface);
    *phResource = HandlePair{pObject, kTagUdwl};
    return kOk;
}

// Settles where the bytes come from (caller, URI or package entry), then passes the description to
// the manager if there is one and otherwise to loadHeld. *phResource is nulled early, so kOk with
// a null pair means nothing was loaded that can be unloaded by handle.
ResultCode fe_udwl_ResourceLoad(void *pObj, uint32_t tag, const char *pContentType, const char *pUri,
                                const void *pData, uint32_t size, void *, uint32_t, HandlePair *phResource) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    if (phResource == nullptr) return kUdwlInvalidArg;
    *phResource = handle_SetNull();
    const bool haveUri = pUri != nullptr && pUri[0] != '\0';
    // Accepts a URI, a non-empty block, or both. A size without data is refused even when there is
    // a URI, and a block of size 0 counts only if a URI comes with it.
    if (pContentType == nullptr || (!haveUri && (pData == nullptr || size == 0)) || (pData == nullptr && size != 0)) {
        log_Error(u->pContext->pLogger, kUdwlLogTag, kUdwlMsgInvalidArg, nullptr);
        return kUdwlInvalidArg;
    }
    DctegLoadDesc desc{};
    const bool dataGiven = pData != nullptr && size != 0;
    // Given bytes win over the URI: the name is passed on only when there is no usable block.
    desc.pName = dataGiven ? nullptr : pUri;
    desc.pData = pData;
    desc.size = size;
    desc.pContentType = pContentType;
    // A package entry named by the URI, mapped whole.
    PackageEntry *pEntry = nullptr;
    const uint8_t *pMapped = nullptr;
    BrokerPackage *pPackage = u->pContext->pPackage;
    // The size is 0 here, so the check above has made sure that pUri is a non-empty string. Unlike
    // isType, this search is case-sensitive.
    if (size == 0 && strstr(pContentType, kLoaderBroker) != nullptr) {
        if (rc_Failed(brk_DataOpen(pPackage, pUri, kDataOpenQuiet, &pEntry))) {
            // A package without the entry is not a failure. The caller gets kOk, a null pair and a
            // warning in the log.
            log_Diagnostic(u->pContext->pLogger, kUdwlLogTag, kLogLevelWarning, 0,
                           "fe_udwl_ResourceLoad: no package entry %s, nothing loaded", pUri);
            return kOk;
        }
        uint32_t mappedSize = 0;
        ResultCode rc = brk_DataMap(pPackage, pEntry, 0, &mappedSize, &pMapped);
        if (rc_Failed(rc)) {
            brk_DataClose(pPackage, pEntry);
            return rc;
        }
        // From here on it is an ordinary load from memory. The type is set to the edct one
        // whatever stood before ";loader=broker".
        desc.pName = nullptr;
        desc.pData = pMapped;
        desc.size = mappedSize;
        desc.pContentType = kDctTypeEdct;
    }
    ResultCode rc = kOk;
    if (u->pManager != nullptr) {
        rc = u->pManager->pfLoadDictionary(u->hManager.pObj, u->hManager.tag, &desc, phResource);
        if (pEntry != nullptr) {  // the manager keeps its own copy
            brk_DataUnmap(pPackage, pEntry, pMapped);
            brk_DataClose(pPackage, pEntry);
        }
        return rc;
    }
    // Without a manager a URI alone cannot be loaded, because this stage opens names only as
    // package entries.
    if (desc.pData == nullptr) {
        log_Error(u->pContext->pLogger, kUdwlLogTag, kUdwlMsgNoUri, "%s%s", "uri", pUri);
        rc = kUdwlNotSupported;
    } else {
        rc = loadHeld(u, desc.pContentType, desc.pData, desc.size, phResource);
    }
    if (pEntry != nullptr) {
        // The entry is kept only if an object now reads from it. loadHeld has by then dropped the
        // former dictionary with its own entry, so the two fields are free to be overwritten. In
        // the other cases the new mapping is closed here.
        if (rc_Ok(rc) && u->ppLookup != nullptr && (u->pEdct != nullptr || u->pCdct != nullptr)) {
            u->pEntry = pEntry;  // stays mapped while the dictionary holds it
            u->pMapped = pMapped;
        } else {
            brk_DataUnmap(pPackage, pEntry, pMapped);
            brk_DataClose(pPackage, pEntry);
        }
    }
    return rc;
}

// With a manager the pair is passed on unchecked, since the manager issued it. Otherwise it must
// name the very object the stage holds, so a pair from a replaced dictionary is refused unless its
// address was reused.
ResultCode fe_udwl_ResourceUnload(void *pObj, uint32_t tag, void *pResource, uint32_t resourceTag) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    if (u->pManager != nullptr)
        return u->pManager->pfUnloadDictionary(u->hManager.pObj, u->hManager.tag, pResource, resourceTag);
    // A look-up given by pointer has no pair: it stays until another load
    // replaces it or the stage closes.
    const bool held = pResource != nullptr && resourceTag == kTagUdwl &&
                      (pResource == u->pEdct || pResource == u->pCdct);
    if (u->ppLookup == nullptr || !held) return kUdwlInvalidHandle;
    dropDictionary(u);
    return kOk;
}

// Opens text and markers for reading, then text and markers for writing, stopping at the first
// failure. ProcessEnd closes all four.
ResultCode fe_udwl_ProcessStart(void *pObj, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    closeStreams(u);  // what a failed request left open
    const SynthStreamInterface *b = u->pBroker;
    ResultCode rc = b->pfStreamOpen(pStreams, streamsTag, kUdwlOwnerId, "text/plain;charset=utf-16", nullptr,
                                    kStreamRead, &u->streams[kUdwlTextIn]);
    if (rc_Ok(rc))
        rc = b->pfStreamOpen(pStreams, streamsTag, kUdwlOwnerId, kStreamTypeMarkers, nullptr, kStreamRead,
                             &u->streams[kUdwlMarkersIn]);
    if (rc_Ok(rc))
        rc = b->pfStreamOpen(pStreams, streamsTag, kUdwlOwnerId, "text/plain;charset=utf-16", nullptr,
                             kStreamWrite, &u->streams[kUdwlTextOut]);
    if (rc_Ok(rc))
        rc = b->pfStreamOpen(pStreams, streamsTag, kUdwlOwnerId, kStreamTypeMarkers, b->pfGetMarkerDesc(),
                             kStreamWrite, &u->streams[kUdwlMarkersOut]);
    // Closes the streams opened before the failing one. The close result is ignored so that the
    // caller sees the error from opening.
    if (rc_Failed(rc)) closeStreams(u);
    return rc;
}

ResultCode fe_udwl_ProcessEnd(void *pObj, uint32_t tag) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    return closeStreams(u);
}

// --- Look-up -------------------------------------------------------------------

bool isWordChar(WChar c) {
    // The gaps at 0xD7 and 0xF7 leave out the multiplication and division signs. Units above
    // 0x17F, such as Greek or Cyrillic, do not count, so a word made only of them is looked up as
    // a whole and in no further form.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x17F) || c == '.' ||
           c == '+';
}

// Maps one unit to one unit, which lets Forms lower-case a word in place without moving anything.
// Units without a rule, surrogates included, come back unchanged.
WChar lowerUnit(WChar c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xDE)) return c + 0x20;
    // Must stand before the even-number rule, which would otherwise turn 0x130 into 0x131.
    if (c == 0x130) return 0x69;
    if (c == 0x178) return 0xFF;
    const bool even = (c & 1) == 0;
    // In these ranges a capital is directly followed by its small letter: even capitals here, as
    // 0x100 to 0x101, and odd ones in the next rule, as 0x139 to 0x13A.
    if (even && ((c >= 0x100 && c <= 0x136) || (c >= 0x14A && c <= 0x176))) return c + 1;
    if (!even && ((c >= 0x139 && c <= 0x147) || (c >= 0x179 && c <= 0x17D))) return c + 1;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c >= 0x38E && c <= 0x38F) return c + 0x3F;
    if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (even && ((c >= 0x460 && c <= 0x480) || (c >= 0x48C && c <= 0x4BE) || (c >= 0x4D0 && c <= 0x4F4)))
        return c + 1;
    if (c == 0x4C1 || c == 0x4C3 || c == 0x4C7 || c == 0x4CB || c == 0x4F8) return c + 1;
    return c;
}

// A stretch of the word, counted in UTF-16 units. fe_udwl_Lookup uses it both to cut out a form
// and to put a replacement back in its place.
struct Span {
    size_t start;
    size_t length;
};

// The five look-up forms of a word of `n` units; false for a form that
// cannot be made (every later one derives from it).
class Forms {
public:
    // Works on the caller's word without copying it. Forms must be made in order from 0, because
    // each span is derived from the one before and form 3 rewrites the units.
    Forms(WChar *pWord, size_t n) : pWord_(pWord), n_(n) {}

    // Form k (0-based) from the previous one in *pSpan; *pSame when it is
    // equal to the previous one.
    bool make(int k, Span *pSpan, bool *pSame) {
        const Span prev = *pSpan;
        *pSame = false;
        switch (k) {
            case 0:
                *pSpan = Span{0, n_};
                return true;
            // Taking "(Dr.)," with 6 units: first is 1, last is 2 and the '.' at 3 is kept, giving
            // {1, 3} or "Dr.". Form 2 then gives "Dr", form 3 "dr." and form 4 "dr".
            case 1: {
                size_t first = 0;
                while (first < n_ && !isWordChar(pWord_[first])) ++first;
                // n_ is no valid index, so it serves as "none found". A word of dots alone, such
                // as "...", has a first word character but no last one and ends the forms here.
                size_t last = n_;
                for (size_t i = n_; i > 0; --i)
                    if (isWordChar(pWord_[i - 1]) && pWord_[i - 1] != '.') {
                        last = i - 1;
                        break;
                    }
                if (first == n_ || last == n_ || last < first) return false;
                size_t end = last + 1;
                if (end < n_ && pWord_[end] == '.') ++end;
                *pSpan = Span{first, end - first};
                break;
            }
            // The same step serves twice, first on the original letters and then on the
            // lower-cased ones.
            case 2:
            case 4:
                while (pSpan->length > 0 && pWord_[pSpan->start + pSpan->length - 1] == '.') --pSpan->length;
                break;
            case 3: {
                // Takes back one '.' that form 2 cut off. Only the preceding form is compared for
                // equality, so an all-lower-case "dr." is looked up again here after "dr".
                if (pSpan->start + pSpan->length < n_ && pWord_[pSpan->start + pSpan->length] == '.')
                    ++pSpan->length;
                bool changed = false;
                // Only units inside the span are lowered, so those around the form keep their case
                // when fe_udwl_Lookup copies them back around a replacement.
                for (size_t i = pSpan->start; i < pSpan->start + pSpan->length; ++i) {
                    const WChar lower = lowerUnit(pWord_[i]);
                    if (lower != pWord_[i]) changed = true;
                    pWord_[i] = lower;
                }
                *pSame = !changed && pSpan->length == prev.length;
                return pSpan->length != 0;
            }
            default:
                return false;
        }
        *pSame = pSpan->start == prev.start && pSpan->length == prev.length;
        return pSpan->length != 0;
    }

private:
    WChar *pWord_;
    size_t n_;
};

// One form through the dictionary the stage holds.
ResultCode lookupHeld(const Udwl *u, const WChar *pForm, size_t formUnits, char *pUtf8, size_t utf8Size,
                      uint32_t wanted, uint32_t *pKind, WChar *pOut, uint16_t *pLength) {
    size_t written = 0;
    // One byte of the buffer is held back for the NUL written below.
    if (utf_Utf16ToUtf8(pForm, formUnits, nullptr, pUtf8, utf8Size - 1, &written, nullptr) != kOk)
        return kUdwlNotFound;  // a form that is no text is a miss
    pUtf8[written] = '\0';
    const DctLookup *pTable = *u->ppLookup;
    // The interface is a pointer to a table pointer: the table gives the functions, and the object
    // they need is recovered from the address of the interface itself.
    Object *pDict = iface_Object(u->ppLookup);
    DctResult *pResults = nullptr;
    uint32_t count = 0;
    // Any engine error counts as a miss, so the next form still gets its turn.
    if (pTable->Lookup(pDict, pUtf8, &pResults, &count) != kErrNone) return kUdwlNotFound;
    ResultCode rc = kUdwlNotFound;
    if (count != 0 && pResults != nullptr) {
        *pKind = pResults[0].type;
        const DctValueWrite w = dctvalue_WriteUtf16(pResults, count, wanted, pOut, pLength);
        if (w == DctValueWrite::Ok) rc = kOk;
        if (w == DctValueWrite::BufferSmall) rc = kUdwlBufferSmall;
    }
    // Runs after the value has been copied to pOut, and also when nothing was found. A failure to
    // free outranks the result of the look-up.
    const EngineError err = pTable->FreeResults(pDict, pResults);
    return err != kErrNone ? kUdwlFailure | (0x1EA0u + err) : rc;
}

// A result that lets the next form be tried.
bool isMiss(ResultCode rc) {
    // A success code other than kOk also counts as a miss. Any other failure, such as a buffer
    // that is too small, ends the search in fe_udwl_Lookup.
    if (rc_Ok(rc)) return rc != kOk;
    return rc_Condition(rc) == kCondNotFound || rc_Condition(rc) == 0x404;
}

}  // namespace

Udwl *udwl_Resolve(void *pObj, uint32_t tag) {
    if (rc_Failed(handle_Validate(pObj, tag, kTagUdwl, sizeof(Udwl)))) return nullptr;
    return static_cast<Udwl *>(pObj);
}

ResultCode udwl_ReportNoMemory(const Udwl *u) {
    log_Error(u->pContext->pLogger, kUdwlLogTag, kUdwlMsgNoMemory, nullptr);
    return kUdwlNoMemory;
}

ResultCode fe_udwl_HasUserDictionary(void *pObj, uint32_t tag, uint32_t *pPresent) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    if (pPresent == nullptr) return kUdwlInvalidArg;
    *pPresent = u->ppLookup != nullptr ? 1 : 0;
    // The manager is asked only if the stage holds no look-up itself.
    if (*pPresent == 0 && u->pManager != nullptr)
        *pPresent = u->pManager->pfHasEnabledDictionary(u->hManager.pObj, u->hManager.tag) != 0 ? 1 : 0;
    return kOk;
}

// Tries the forms in order until one hits or a real error occurs. The word must be writable:
// besides the lower-casing, a NUL is placed in it for a moment to end each form.
ResultCode fe_udwl_Lookup(void *pObj, uint32_t tag, uint32_t, WChar *pWord, uint32_t *pKind, WChar *pOut,
                          uint16_t *pLength) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    if (pWord == nullptr || pKind == nullptr || pOut == nullptr || pLength == nullptr) return kUdwlInvalidArg;
    if (u->ppLookup == nullptr && u->pManager == nullptr) return kUdwlNotFound;
    const ServiceContext *pCtx = u->pContext;
    const char *pLangcode = nullptr;
    ResultCode rc = paramc_GetString(pCtx->pParams, "langcode", &pLangcode);
    if (rc_Failed(rc)) return rc;
    const size_t n = wcs_Len(pWord);
    char *pUtf8 = nullptr;
    size_t utf8Size = 0;
    if (u->pManager == nullptr) {
        // A held dictionary answers only if its language equals "langcode", letter case aside. No
        // such test is made here for the manager.
        const DctLookup *pTable = *u->ppLookup;
        DctInfo *pInfo = nullptr;
        if (pTable->GetInfo(iface_Object(u->ppLookup), &pInfo) != kErrNone || pInfo == nullptr ||
            pInfo->language == nullptr || str_CaseCmp(pInfo->language, pLangcode) != 0) {
            paramc_ReleaseValue(pCtx->pParams, pLangcode);
            return kUdwlNotFound;
        }
        // Sized once for the whole word and reused, as no form has more units than the word.
        utf8Size = utf_Utf16Utf8Size(pWord);
        pUtf8 = static_cast<char *>(heap_Malloc(pCtx->pHeap, utf8Size));
        if (pUtf8 == nullptr) {
            paramc_ReleaseValue(pCtx->pParams, pLangcode);
            return kUdwlNoMemory;
        }
    }
    paramc_ReleaseValue(pCtx->pParams, pLangcode);
    uint32_t wanted = 0;
    if (rc_Failed(paramc_GetUInt(pCtx->pParams, "numberoutputtranscriptions", &wanted)) || wanted == 0) wanted = 1;
    // Saved so that each form is offered the full capacity, and so that *pLength changes only on a
    // hit.
    const uint16_t capacity = *pLength;
    *pKind = 0;
    Forms forms(pWord, n);
    Span span{0, 0};
    rc = kUdwlNotFound;
    bool hit = false;
    for (int k = 0; k < kFormCount && !hit; ++k) {
        bool same = false;
        // Later forms build on this one, so the search ends here, whereas an equal form is merely
        // skipped.
        if (!forms.make(k, &span, &same)) break;
        if (same) continue;
        // At most this is the word's own terminator, since a span ends at or before n. The unit is
        // put back right after the call, before the next form or the splice reads it.
        WChar *pEnd = pWord + span.start + span.length;
        const WChar kept = *pEnd;
        *pEnd = 0;
        uint16_t length = capacity;
        uint32_t kind = 0;
        if (u->pManager != nullptr)
            rc = u->pManager->pfLookup(u->hManager.pObj, u->hManager.tag, pWord + span.start, &length, pOut, &kind);
        else
            rc = lookupHeld(u, pWord + span.start, span.length, pUtf8, utf8Size, wanted, &kind, pOut, &length);
        *pEnd = kept;
        if (isMiss(rc)) {
            rc = kUdwlNotFound;
            continue;
        }
        if (rc_Failed(rc)) break;
        hit = true;
        *pKind = kind;
        *pLength = length;
        // Only a replacement is spliced; transcriptions go back as they are. If "Dr." in "(Dr.),"
        // becomes "Doctor", total is 1 + 6 + 2 = 9 units for "(Doctor),", and pOut needs room for
        // 10.
        if (kind == kDctResultOrtho && span.length != n) {
            // The replacement goes back between the word's units around the form.
            const uint64_t total = uint64_t{span.start} + length + (n - span.start - span.length);
            if (total + 1 > capacity) {
                rc = kUdwlBufferSmall;
                break;
            }
            // The replacement moves first, since it lies at the start of pOut where the leading
            // units go next. Old and new places may overlap, hence memmove.
            memmove(pOut + span.start, pOut, sizeof(WChar) * length);
            memcpy(pOut, pWord, sizeof(WChar) * span.start);
            memcpy(pOut + span.start + length, pWord + span.start + span.length,
                   sizeof(WChar) * (n - span.start - span.length));
            pOut[total] = 0;
            *pLength = static_cast<uint16_t>(total);
        }
    }
    heap_Free(pCtx->pHeap, pUtf8);
    return hit || rc_Failed(rc) ? rc : kUdwlNotFound;
}

namespace {

// Entries are matched by position, so their order must follow the structure. The null slots are
// operations this stage does not offer.
constexpr UdwlInterface kUdwlInterface = {
    {
        {{nullptr, nullptr}, nullptr, nullptr, fe_udwl_ObjOpen, fe_udwl_ObjClose, fe_udwl_ObjReopen},
        fe_udwl_GetMimeTypes,
        fe_udwl_ResourceLoad,
        fe_udwl_ResourceUnload,
        nullptr,
        nullptr,
        fe_udwl_ProcessStart,
        fe_udwl_Process,
        fe_udwl_ProcessEnd,
    },
    fe_udwl_HasUserDictionary,
    fe_udwl_Lookup,
};

}  // namespace

// Hands out the address of the table's leading part, which fe_udwl_AsInterface casts back to
// UdwlInterface. That works only while stage stays the first member.
ResultCode fe_udwl_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kUdwlInterface.stage.common, Module::Udwl, ppIface);
}

}  // namespace nlex
