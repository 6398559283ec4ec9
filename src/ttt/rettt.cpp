// The stage "ttt/re": its object, the resources it loads and unloads, and
// the request processing that rewrites the text stream in three passes.
#include "ttt/rettt.h"

#include <cstring>

#include "engine/package.h"
#include "engine/synthstream.h"
#include "runtime/inetspi.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"
#include "runtime/utf.h"
#include "runtime/vector.h"
#include "ttt/rettt_internal.h"
#include "ttt/ruleset.h"

namespace nlex {

namespace {

// Holds loaded rule sets and applies them to a request's text. The host opens an object, loads
// sets into it, then calls start, process and end for each request. Start opens a reader and a
// writer on the stream; process waits until the input has ended, converts it from UTF-16 to UTF-8,
// runs the sets over it and writes the result back as UTF-16. The set vector and the two stream
// handles in the object are the state these calls share, and a null stream handle means that there
// is nothing to do or to close.
constexpr char kObjBroker[] = "SYNTHSTREAM";
constexpr char kParamFromMarkup[] = "rulesetsfrommarkup";
constexpr char kLoaderBroker[] = ";loader=broker";

// The null entry ends the list. The array is static, so callers get a pointer they must not free.
constexpr const char *kMimeTypes[] = {kRetttTextType, kRetttBinaryType, nullptr};

// Allocated zeroed, so that destroy can tell which parts a failed open has already acquired.
// fromMarkup is read only at process start, so a change takes effect with the next request.
struct Rettt {
    HandlePair hContext;
    const ServiceContext *pContext;
    RetttExec *pExec;
    // The vector has no element callbacks: removing an element or destroying the vector does not
    // release what a Ruleset owns, so ruleset_Free must come first.
    Vector *pSets;  // Ruleset by value, in load order
    int fromMarkup;
    const SynthStreamInterface *pBroker;
    HandlePair hReader;
    HandlePair hWriter;
};

// A null object or a foreign tag leaves *ppR null and gives kRetttInvalidHandle. Every entry point
// that takes an object goes through here or through a helper that does.
ResultCode resolve(void *pObject, uint32_t tag, Rettt **ppR) {
    *ppR = nullptr;
    if (pObject == nullptr || tag != kTagRettt) return kRetttInvalidHandle;
    *ppR = static_cast<Rettt *>(pObject);
    return kOk;
}

// A null value counts as off, as does any text other than the two accepted forms, for example
// "yes" or "01".
bool flagOn(const char *pValue) {
    return pValue != nullptr && (str_CaseCmp(pValue, "true") == 0 || strcmp(pValue, "1") == 0);
}

// pListener is the object that rettt_ObjOpen registered, so the listener has to be removed before
// that object is freed.
ResultCode rettt_OnParamChange(void *pListener, const char *pName, const char *pValue) {
    auto *r = static_cast<Rettt *>(pListener);
    if (pName != nullptr && strcmp(pName, kParamFromMarkup) == 0) r->fromMarkup = flagOn(pValue) ? 1 : 0;
    return kOk;
}

// The pointer leads into the vector's own block: a later load may move the block, and an unload
// shifts the sets behind it. Fetch it again after either. An index out of range gives null.
Ruleset *setAt(const Rettt *r, size_t index) { return vector_At<Ruleset>(r->pSets, index); }

// The loaded set whose rule vector is the resource's pointer.
ResultCode findSet(const Rettt *r, void *pResource, uint32_t resourceTag, size_t *pIndex) {
    // Sets are identified by their rule vector and not by index, because unloading one set changes
    // the index of those after it. The null test in the loop keeps a null resource from matching a
    // set whose pRules is null.
    if (resourceTag != kTagRetttResource) return kRetttInvalidHandle;
    for (size_t i = 0; i < vector_Size(r->pSets); ++i) {
        const Ruleset *s = setAt(r, i);
        if (s != nullptr && s->pRules == pResource && pResource != nullptr) {
            *pIndex = i;
            return kOk;
        }
    }
    return kRetttSetNotFound;
}

// The set's contents are released before its slot goes, since afterwards the slot holds the next
// set or lies past the end. The slot is removed even when ruleset_Free fails, and that first error
// is the one returned.
ResultCode unloadAt(Rettt *r, size_t index) {
    Ruleset *s = setAt(r, index);
    if (s == nullptr) return kRetttVectorFailed;
    ResultCode rc = ruleset_Free(s);
    if (vector_RemoveAt(r->pSets, index) == 0) {
        log_Error(r->pContext->pLogger, kRetttLogTag, kRetttMsgVectorRemove, nullptr);
        if (rc_Ok(rc)) rc = kRetttVectorFailed;
    }
    return rc;
}

// The handle is cleared whatever the close answers, so a stream is never closed twice. *pFirst
// takes the close error only if it still holds a success, which lets callers pass in the result of
// earlier work without losing it.
void closeStream(const Rettt *r, HandlePair *phStream, ResultCode *pFirst) {
    if (phStream->pObj == nullptr) return;
    const ResultCode rc = r->pBroker->pfStreamClose(phStream->pObj, phStream->tag);
    *phStream = HandlePair{};
    if (rc_Ok(*pFirst) && rc_Failed(rc)) *pFirst = rc;
}

ResultCode closeStreams(Rettt *r) {
    ResultCode rc = kOk;
    closeStream(r, &r->hReader, &rc);
    closeStream(r, &r->hWriter, &rc);
    return rc;
}

// Frees the object itself but neither unloads sets nor removes the parameter listener;
// rettt_ObjClose does both beforehand. A failed open needs neither, because no set is loaded yet
// and adding the listener is its last step that can fail.
void destroy(Rettt *r) {
    const ServiceContext *pCtx = r->pContext;
    if (r->pBroker != nullptr) objc_ReleaseObject(pCtx->pObjects, kObjBroker);
    rettt_ExecClose(r->pExec);
    if (r->pSets != nullptr) vector_Destroy(r->pSets);
    heap_Free(pCtx->pHeap, r);
}

// Acquires the broker first, then the object, then its parts. Until the object exists, a failure
// must release the broker by hand; after that, destroy gives everything back. *phObject stays
// empty unless all steps succeed.
ResultCode rettt_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kRetttInvalidArg;
    *phObject = HandlePair{};
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return kRetttInvalidArg;
    ObjcRecord *pRecord = nullptr;
    rc = objc_GetObject(pCtx->pObjects, kObjBroker, &pRecord);
    if (rc_Failed(rc)) return rc;
    auto *r = static_cast<Rettt *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Rettt)));
    if (r == nullptr) {
        objc_ReleaseObject(pCtx->pObjects, kObjBroker);
        return retttReportNoMemory(pCtx);
    }
    r->hContext = HandlePair{pContext, contextTag};
    r->pContext = pCtx;
    r->pBroker = synthstream_AsInterface(pRecord->pInterface);
    rc = rettt_ExecOpen(pContext, contextTag, &r->pExec);
    // A growth step of 1 keeps the block no larger than the highest number of sets held at once.
    if (rc_Ok(rc) && vector_Create(pCtx->pHeap, sizeof(Ruleset), nullptr, nullptr, 1, &r->pSets) == 0)
        rc = retttReportNoMemory(pCtx);
    if (rc_Ok(rc)) {
        const char *pValue = nullptr;
        // A parameter that cannot be read is created as "0", so it exists with a definite value
        // before the listener is attached.
        if (rc_Ok(paramc_GetString(pCtx->pParams, kParamFromMarkup, &pValue)))
            r->fromMarkup = flagOn(pValue) ? 1 : 0;
        else
            rc = paramc_SetString(pCtx->pParams, kParamFromMarkup, "0");
    }
    if (rc_Ok(rc)) rc = paramc_AddListener(pCtx->pParams, kParamFromMarkup, r, nullptr, rettt_OnParamChange);
    if (rc_Failed(rc)) {
        destroy(r);
        return rc;
    }
    *phObject = HandlePair{r, kTagRettt};
    return kOk;
}

// Closing goes on after an error, so everything is released in any case, and the first error is
// returned.
ResultCode rettt_ObjClose(void *pObject, uint32_t tag) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    if (rc_Failed(rc)) return rc;
    // Going from the last set to the first keeps n - 1 a valid index while the vector shrinks, and
    // no later sets have to be moved down.
    for (size_t n = vector_Size(r->pSets); n > 0; --n) {
        const ResultCode rcUnload = unloadAt(r, n - 1);
        if (rc_Ok(rc)) rc = rcUnload;
    }
    const ResultCode rcStreams = closeStreams(r);
    if (rc_Ok(rc)) rc = rcStreams;
    // Must precede destroy: a parameter change arriving later would otherwise call back into freed
    // memory.
    paramc_RemoveListener(r->pContext->pParams, kParamFromMarkup, r, nullptr, rettt_OnParamChange);
    destroy(r);
    return rc;
}

ResultCode rettt_GetSupportedMimeTypes(void *pObject, uint32_t tag, const char *const **ppTypes) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    if (rc_Failed(rc)) return rc;
    if (ppTypes == nullptr) return kRetttInvalidArg;
    *ppTypes = kMimeTypes;
    return kOk;
}

// Whether a set already loaded under `pUri` refuses a new load.
bool uriTaken(const Rettt *r, const char *pUri) {
    // An alternative set blocks its own name; a set with an absolute name blocks both names,
    // whatever its kind. A set that is neither alternative nor has an absolute name blocks
    // nothing, so the same URI can be loaded again beside it.
    for (size_t i = 0; i < vector_Size(r->pSets); ++i) {
        const Ruleset *s = setAt(r, i);
        if (s == nullptr || s->pName == nullptr) continue;
        if (s->alternative != 0 && strcmp(s->pName, pUri) == 0) return true;
        if (s->pAbsoluteName != nullptr &&
            (strcmp(s->pName, pUri) == 0 || strcmp(s->pAbsoluteName, pUri) == 0))
            return true;
    }
    return false;
}

// Where a load's data comes from and what must be given back.
struct LoadSource {
    // pData is only a view of the bytes to load. The broker path fills pEntry and pMapped, the
    // fetch path the three strings, and data given by the caller none of them, so closeSource
    // leaves the caller's data alone.
    const void *pData;
    uint32_t size;
    PackageEntry *pEntry;
    const uint8_t *pMapped;
    char *pFetched;
    char *pAbsoluteName;
    char *pFetchedType;
};

// The content type decides the path: with the loader marker anywhere in it the URI is opened and
// mapped through the package, otherwise it is fetched. A failure can leave some fields filled, for
// example an open entry whose mapping failed, so the caller must run closeSource on failure too.
ResultCode openSource(const Rettt *r, const char *pContentType, const char *pUri, LoadSource *pSource) {
    BrokerPackage *pPackage = r->pContext->pPackage;
    if (strstr(pContentType, kLoaderBroker) != nullptr) {
        ResultCode rc = brk_DataOpen(pPackage, pUri, 0, &pSource->pEntry);
        uint32_t size = 0;
        if (rc_Ok(rc)) rc = brk_DataMap(pPackage, pSource->pEntry, 0, &size, &pSource->pMapped);
        pSource->pData = pSource->pMapped;
        pSource->size = size;
        return rc;
    }
    void *pData = nullptr;
    ResultCode rc = inetspi_FetchUri(r->hContext.pObj, r->hContext.tag, nullptr, nullptr, 0, pUri, nullptr, 0,
                                     &pSource->pAbsoluteName, &pSource->pFetchedType, &pData, &pSource->size);
    pSource->pFetched = static_cast<char *>(pData);
    pSource->pData = pData;
    return rc;
}

void closeSource(const Rettt *r, LoadSource *pSource) {
    BrokerPackage *pPackage = r->pContext->pPackage;
    Heap *pHeap = r->pContext->pHeap;
    // The mapping belongs to the entry and is undone before the entry is closed.
    if (pSource->pEntry != nullptr) {
        if (pSource->pMapped != nullptr) brk_DataUnmap(pPackage, pSource->pEntry, pSource->pMapped);
        brk_DataClose(pPackage, pSource->pEntry);
    }
    heap_Free(pHeap, pSource->pFetched);
    heap_Free(pHeap, pSource->pAbsoluteName);
    heap_Free(pHeap, pSource->pFetchedType);
}

// A set is built in a local Ruleset and becomes part of the object only by the final add, so a
// failed load leaves the loaded sets as they were.
ResultCode rettt_ResourceLoad(void *pObject, uint32_t tag, const char *pContentType, const char *pUri,
                              const void *pData, uint32_t size, void *pReserved, uint32_t, HandlePair *phResource) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    if (rc_Failed(rc)) return rc;
    const bool haveUri = pUri != nullptr && pUri[0] != '\0';
    // Data and size must be given together or not at all, and without a URI there must be data. A
    // URI alone is opened here; a URI with data only names the set.
    if (pContentType == nullptr || phResource == nullptr || (!haveUri && (pData == nullptr || size == 0)) ||
        (pData == nullptr) != (size == 0))
        return kRetttInvalidArg;
    *phResource = HandlePair{};
    // A non-null pReserved skips the duplicate check.
    if (haveUri && pReserved == nullptr && uriTaken(r, pUri)) return kRetttDuplicate;
    LoadSource source{pData, size, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (pData == nullptr) rc = openSource(r, pContentType, pUri, &source);
    Ruleset set{};
    bool initialised = false;
    if (rc_Ok(rc)) {
        rc = ruleset_Init(&set, r->pExec);
        initialised = rc_Ok(rc);
    }
    if (rc_Ok(rc)) rc = ruleset_Load(&set, pUri, source.pAbsoluteName, pContentType, source.pData, source.size);
    // The vector takes a byte copy, which from here on owns what the set holds. The local one is
    // therefore freed only on failure, and its pRules equals the stored one, so it can serve as
    // the handle.
    if (rc_Ok(rc) && vector_Add(r->pSets, &set) == 0) rc = retttReportNoMemory(r->pContext);
    if (rc_Ok(rc))
        *phResource = HandlePair{set.pRules, kTagRetttResource};
    else if (initialised)
        ruleset_Free(&set);
    closeSource(r, &source);
    return rc;
}

ResultCode rettt_ResourceUnload(void *pObject, uint32_t tag, void *pResource, uint32_t resourceTag) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    size_t index = 0;
    if (rc_Ok(rc)) rc = findSet(r, pResource, resourceTag, &index);
    return rc_Ok(rc) ? unloadAt(r, index) : rc;
}

// Asking for the state a set already has is an error: enabling twice gives kRetttAlreadyEnabled,
// while disabling twice gives the same code as an unknown set.
ResultCode setEnabled(void *pObject, uint32_t tag, void *pResource, uint32_t resourceTag, int enabled) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    size_t index = 0;
    if (rc_Ok(rc)) rc = findSet(r, pResource, resourceTag, &index);
    if (rc_Failed(rc)) return rc;
    Ruleset *s = setAt(r, index);
    if (enabled != 0 && s->enabled != 0) return kRetttAlreadyEnabled;
    if (enabled == 0 && s->enabled == 0) return kRetttSetNotFound;
    s->enabled = enabled;
    return kOk;
}

ResultCode rettt_ResourceEnable(void *pObject, uint32_t tag, void *pResource, uint32_t resourceTag) {
    return setEnabled(pObject, tag, pResource, resourceTag, 1);
}

ResultCode rettt_ResourceDisable(void *pObject, uint32_t tag, void *pResource, uint32_t resourceTag) {
    return setEnabled(pObject, tag, pResource, resourceTag, 0);
}

// With no sets loaded and the markup flag off, no stream is opened, and rettt_Process then reports
// full results at once.
ResultCode rettt_ProcessStart(void *pObject, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    Rettt *r = nullptr;
    if (rc_Failed(resolve(pObject, tag, &r))) return kRetttInvalidHandle;
    ResultCode rc = closeStreams(r);  // what a failed request left open
    if (vector_Size(r->pSets) == 0 && r->fromMarkup == 0) return rc;
    const SynthStreamInterface *b = r->pBroker;
    rc = b->pfStreamOpen(pStreams, streamsTag, kRetttOwnerId, kRetttStreamType, nullptr, kStreamRead, &r->hReader);
    if (rc_Ok(rc))
        rc = b->pfStreamOpen(pStreams, streamsTag, kRetttOwnerId, kRetttStreamType, nullptr, kStreamWrite,
                             &r->hWriter);
    // If only the writer failed to open, the reader is closed again. The close result is dropped
    // so that the open error is returned.
    if (rc_Failed(rc)) closeStreams(r);
    return rc;
}

// Applies the sets of one pass to *pText, swapping with *pSpare.
struct Passes {
    Rettt *r;
    SubBuffer *pText;
    SubBuffer *pSpare;
};

// ruleset_Apply writes into the spare buffer, and the swap then exchanges only the descriptors,
// not the text. After success *pSpare holds the text from before this set, which typedPass
// compares against; after a failure *pText is still the old text.
ResultCode applySet(Passes *p, Ruleset *s) {
    ResultCode rc = ruleset_Apply(s, p->pText->pData, p->pText->length, p->pSpare);
    if (rc_Ok(rc)) {
        const SubBuffer t = *p->pText;
        *p->pText = *p->pSpare;
        *p->pSpare = t;
    }
    return rc;
}

// The sets without a type, last loaded first, whose alternative flag is
// `alternative`.
ResultCode untypedPass(Passes *p, int alternative) {
    ResultCode rc = kOk;
    for (size_t n = vector_Size(p->r->pSets); n > 0 && rc_Ok(rc); --n) {
        Ruleset *s = setAt(p->r, n - 1);
        // Both flags are reduced to true or false before they are compared, so any non-zero
        // alternative value counts as set.
        if (s != nullptr && s->enabled != 0 && s->pType == nullptr && (s->alternative != 0) == (alternative != 0))
            rc = applySet(p, s);
    }
    return rc;
}

// The typed sets in load order, started again whenever one changes the
// text; after kRetttMaxTypedRestarts restarts the text stands as it is.
ResultCode typedPass(Passes *p) {
    // With typed sets A, B and C, a change made by B leads back to A, and C runs only once A and B
    // both leave the text alone. The pass ends after a full round without change, so at most
    // kRetttMaxTypedRestarts + 1 rounds are run.
    const size_t count = vector_Size(p->r->pSets);
    for (uint32_t restarts = 0;; ++restarts) {
        bool changed = false;
        for (size_t i = 0; i < count && !changed; ++i) {
            Ruleset *s = setAt(p->r, i);
            if (s == nullptr || s->enabled == 0 || s->pType == nullptr) continue;
            ResultCode rc = applySet(p, s);
            if (rc_Failed(rc)) return rc;
            // The lengths are compared first, so memcmp runs only on texts of equal length and
            // stays inside both.
            changed = p->pText->length != p->pSpare->length ||
                      memcmp(p->pText->pData, p->pSpare->pData, p->pText->length) != 0;
        }
        if (!changed) return kOk;
        if (restarts == kRetttMaxTypedRestarts) {
            log_Diagnostic(p->r->pContext->pLogger, kRetttLogTag, kLogLevelWarning, 0,
                           "rettt_Process: typed rule sets still change the text after %u restarts; text kept as it "
                           "stands",
                           kRetttMaxTypedRestarts);
            // Reaching the limit is not an error: the request goes on with the text reached so
            // far.
            return kOk;
        }
    }
}

// Converts the UTF-8 result to UTF-16 and writes it to the output.
ResultCode writeResult(Rettt *r, const SubBuffer &text) {
    if (text.length == 0) return kOk;
    Heap *pHeap = r->pContext->pHeap;
    // One unit per byte is enough, since each valid character takes one to three bytes and gives
    // one unit.
    auto *pUnits = static_cast<WChar *>(heap_Malloc(pHeap, sizeof(WChar) * static_cast<size_t>(text.length)));
    if (pUnits == nullptr) return retttReportNoMemory(r->pContext);
    size_t written = 0;
    ResultCode rc = utf_Utf8ToUtf16(text.pData, text.length, nullptr, pUnits, text.length, &written, nullptr);
    void *pRoom = nullptr;
    const uint64_t bytes = 2ull * text.length;
    // Tests for kOk itself, because an incomplete last character is reported as a success code and
    // must not pass as finished text. Room is reserved for the largest size and the end call
    // states the real one: the two bytes C3 A9 reserve 4 bytes and commit 2.
    if (rc == kOk)
        rc = r->pBroker->pfWriteDirectStart(r->hWriter.pObj, r->hWriter.tag, &pRoom, static_cast<uint32_t>(bytes));
    else if (rc_Ok(rc))
        rc = kRcUtfInvalid;  // the text ends inside a character
    if (rc_Ok(rc)) {
        memcpy(pRoom, pUnits, written * sizeof(WChar));
        rc = r->pBroker->pfWriteDirectEnd(r->hWriter.pObj, r->hWriter.tag, static_cast<uint32_t>(written * 2));
    }
    heap_Free(pHeap, pUnits);
    return rc;
}

// Takes the whole input, rewrites it and writes the result.
ResultCode rewrite(Rettt *r) {
    const SynthStreamInterface *b = r->pBroker;
    Heap *pHeap = r->pContext->pHeap;
    const void *pIn = nullptr;
    uint32_t available = 0;
    ResultCode rc = b->pfReadDirectStart(r->hReader.pObj, r->hReader.tag, &pIn, &available);
    if (rc_Failed(rc)) return rc;
    const uint32_t units = available / 2;
    // A unit needs at most 3 bytes, so 4 per unit is ample, and the extra byte is for the
    // terminator. For 3 units that is 13 bytes, of which the converter may use 12 and needs at
    // most 9.
    const uint64_t utf8Capacity = 4ull * units + 1;
    auto *pUnits = static_cast<WChar *>(heap_Malloc(pHeap, sizeof(WChar) * (static_cast<size_t>(units) + 1)));
    auto *pUtf8 = static_cast<char *>(heap_Malloc(pHeap, static_cast<size_t>(utf8Capacity)));
    if (pUnits == nullptr || pUtf8 == nullptr) {
        heap_Free(pHeap, pUnits);
        heap_Free(pHeap, pUtf8);
        // Ends the read with nothing consumed, so the input stays in the stream.
        b->pfReadDirectEnd(r->hReader.pObj, r->hReader.tag, 0);
        return retttReportNoMemory(r->pContext);
    }
    if (units != 0) memcpy(pUnits, pIn, 2ull * units);
    size_t length = 0;
    rc = utf_Utf16ToUtf8(pUnits, units, nullptr, pUtf8, static_cast<size_t>(utf8Capacity - 1), &length, nullptr);
    // The input is consumed even if its conversion failed, for example on a surrogate; the
    // conversion error takes precedence. An odd last byte is not counted, as units was rounded
    // down.
    const ResultCode rcConsume = b->pfReadDirectEnd(r->hReader.pObj, r->hReader.tag, 2 * units);
    if (rc_Ok(rc)) rc = rcConsume;
    heap_Free(pHeap, pUnits);
    SubBuffer text{};
    SubBuffer spare{};
    if (rc_Ok(rc) && length >= 0x80000000u) {
        log_Error(r->pContext->pLogger, kRetttLogTag, kRetttMsgTextTooLong, "%s%llu", "bufferBytes",
                  static_cast<unsigned long long>(length));
        rc = kRetttExecLimit;
    }
    if (rc_Ok(rc)) {
        text.pData = pUtf8;
        text.length = static_cast<uint32_t>(length);
        text.capacity = static_cast<uint32_t>(utf8Capacity > 0x7FFFFFFF ? 0x7FFFFFFF : utf8Capacity);
        text.pData[text.length] = '\0';
        // The buffer now belongs to text, and the swaps may move it to spare. Clearing the pointer
        // keeps the cleanup below from freeing it twice.
        pUtf8 = nullptr;
        // Records the length before the first pass, for use while the sets run, and is set back to
        // 0 afterwards on success and failure alike.
        r->pExec->baseLength = text.length;
        Passes p{r, &text, &spare};
        // The order is fixed: untyped alternative sets, then typed sets, then the remaining
        // untyped ones, each pass working on the result of the one before.
        rc = untypedPass(&p, 1);
        if (rc_Ok(rc)) rc = typedPass(&p);
        if (rc_Ok(rc)) rc = untypedPass(&p, 0);
        r->pExec->baseLength = 0;
        if (rc_Ok(rc)) {
            log_Diagnostic(r->pContext->pLogger, kRetttLogTag, kLogLevelDetail, 0, "rettt_Process: '%s'", text.pData);
            rc = writeResult(r, text);
        }
    }
    heap_Free(pHeap, pUtf8);
    sub_Free(pHeap, &text);
    sub_Free(pHeap, &spare);
    return rc;
}

// Does its work in a single call once the input has ended; earlier calls consume nothing and ask
// for more input.
ResultCode rettt_Process(void *pObject, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    if (rc_Failed(rc)) return rc;
    if (pResult == nullptr) return kRetttInvalidArg;
    *pResult = RESULTS_FULL;
    if (r->hReader.pObj == nullptr || r->hWriter.pObj == nullptr) return kOk;
    *pResult = RESULTS_NONE_NEED_MORE_INPUT;
    const SynthStreamInterface *b = r->pBroker;
    uint32_t remaining = 0;
    uint32_t ended = 0;
    rc = b->pfGetRemaining(r->hReader.pObj, r->hReader.tag, &remaining, &ended);
    if (rc_Failed(rc) || ended == 0) return rc;
    // Reached when only the markup flag caused the streams to be opened: the input is passed on
    // unchanged, without conversion.
    if (vector_Size(r->pSets) == 0) {
        uint32_t moved = 0;
        rc = remaining != 0 ? b->pfWriteCopy(r->hWriter.pObj, r->hWriter.tag, r->hReader.pObj, r->hReader.tag,
                                             remaining, &moved)
                            : kOk;
    } else {
        rc = rewrite(r);
    }
    // The writer is closed on failure too, and an earlier error is kept. Its cleared handle makes
    // a further call return full results without doing the work again; the reader stays open until
    // rettt_ProcessEnd or the next start.
    closeStream(r, &r->hWriter, &rc);
    *pResult = RESULTS_FULL;
    return rc;
}

ResultCode rettt_ProcessEnd(void *pObject, uint32_t tag) {
    Rettt *r = nullptr;
    ResultCode rc = resolve(pObject, tag, &r);
    return rc_Ok(rc) ? closeStreams(r) : rc;
}

// The entries are matched to the members of StageInterface by position, so their order must follow
// that declaration.
constexpr StageInterface kRetttInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, rettt_ObjOpen, rettt_ObjClose, nullptr},
    rettt_GetSupportedMimeTypes,
    rettt_ResourceLoad,
    rettt_ResourceUnload,
    rettt_ResourceEnable,
    rettt_ResourceDisable,
    rettt_ProcessStart,
    rettt_Process,
    rettt_ProcessEnd,
};

}  // namespace

ResultCode rettt_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kRetttInterface.common, Module::Ttt, ppIface);
}

}  // namespace nlex
