// The user-dictionary manager: its entries, the priority list and the
// look-up in list order.
#include "lexicon/dcteg.h"

#include <cstring>

#include "lexicon/cdct.h"
#include "lexicon/dctiface.h"
#include "lexicon/dctmem.h"
#include "lexicon/dctvalue.h"
#include "lexicon/edct.h"
#include "runtime/context.h"
#include "runtime/inetspi.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"
#include "runtime/utf.h"

namespace nlex {

namespace {

constexpr char kTag[] = "DCTEG";
constexpr char kUnknown[] = "Unknown";

constexpr uint32_t kMsgNoMemory = 4400;
constexpr uint32_t kMsgLoadType = 4403;
constexpr uint32_t kMsgLoadNoData = 4408;
constexpr uint32_t kMsgUnloadList = 4410;
constexpr uint32_t kMsgEnableMove = 4411;
constexpr uint32_t kMsgDisableMove = 4412;
constexpr uint32_t kMsgLookupType = 4413;
constexpr uint32_t kMsgNoFetchedType = 4415;
constexpr uint32_t kMsgListAdd = 4418;
constexpr uint32_t kMsgValueType = 4476;

constexpr uint32_t kCondPriorityInUse = 0x419;

// One loaded dictionary; its address is what the entry handle carries. The content type is one of
// the constants mapType answers, so the code compares it by address. At most one of pEdct and
// pCdct is set, and neither for a host's interface.
struct DctegEntry {
    char *pName;
    const char *pContentType;  // one of the three constant type texts
    uint32_t enabled;
    void *pData;  // owned copy (edct, cdct) or the host's interface pointer
    uint32_t size;
    // Reads pData for the dictionary object and is handed over by address, so the entry must not
    // move while that object lives.
    DctMemStream stream;
    Object *pEdct;
    Object *pCdct;
    const DctLookup *const *ppLookup;
};

// One node for each loaded entry. The list order is the order in which dcteg_Lookup asks the
// entries.
struct PriorityNode {
    // kDctegNoPriority, or a number that no other node of the list holds.
    uint32_t priority;
    DctegEntry *pEntry;
    PriorityNode *pNext;
};

// Singly linked, with the tail kept for appending. Both ends are null when the list is empty, and
// the last node's pNext is null.
struct PriorityList {
    Heap *pHeap;
    PriorityNode *pFirst;
    PriorityNode *pLast;
};

// Made by the first load that needs it and shared by all entries. The dictionaries get the
// allocator by address, so it has to outlive them.
struct DctegEnvironment {
    HandlePair hContext;
    Allocator allocator;  // over the engine heap: objects and their data
    uint32_t checkWord;   // 0: an edct is read without check words
};

// The manager behind a handle. It keeps the pointer to the service context, not a copy, so the
// context must stay open until dcteg_ObjClose has returned.
struct Dcteg {
    HandlePair hContext;
    const ServiceContext *pContext;
    PriorityList list;
    DctegEnvironment *pEnv;
    DctegFallbackFn pfFallback;
    void *pFallbackContext;
};

const char *orUnknown(const char *p) { return p != nullptr ? p : kUnknown; }

Dcteg *resolve(void *pObj, uint32_t tag) {
    if (rc_Failed(handle_Validate(pObj, tag, kTagDcteg, sizeof(Dcteg)))) return nullptr;
    return static_cast<Dcteg *>(pObj);
}

ResultCode reportNoMemory(const Dcteg *d) {
    log_Error(d->pContext->pLogger, kTag, kMsgNoMemory, nullptr);
    return kDctegNoMemory;
}

// The constant type text of a content type (its parameters after ';' and
// letter case aside), or null for a type the manager does not take.
const char *mapType(const char *pType) {
    if (pType == nullptr) return nullptr;
    size_t n = 0;
    while (pType[n] != '\0' && pType[n] != ';') ++n;
    struct Row {
        const char *pText;
        const char *pMapped;
    };
    // The octets type is taken as an edct, so both give the same constant. The answers are the
    // constants themselves and not the caller's text, so they can be kept and compared by address.
    constexpr Row kRows[] = {{kDctTypeEdct, kDctTypeEdct},
                             {kDctTypeOctets, kDctTypeEdct},
                             {kDctTypeCdct, kDctTypeCdct},
                             {kDctTypePointer, kDctTypePointer}};
    // The length test keeps a type from matching a row of which it is only the beginning.
    for (const Row &row : kRows)
        if (strlen(row.pText) == n && str_NCaseCmp(pType, row.pText, n) == 0) return row.pMapped;
    return nullptr;
}

// --- Priority list -----------------------------------------------------------

PriorityNode *nodeOf(const PriorityList &list, const void *pEntry, PriorityNode **ppPrev) {
    // An entry that is not in the list gives null and leaves *ppPrev as it was. Only addresses are
    // compared, so pEntry itself is not read.
    PriorityNode *pPrev = nullptr;
    for (PriorityNode *n = list.pFirst; n != nullptr; pPrev = n, n = n->pNext)
        if (n->pEntry == pEntry) {
            if (ppPrev != nullptr) *ppPrev = pPrev;
            return n;
        }
    return nullptr;
}

// pPrev must be the node right before pNode, null for the first. The node itself is left for the
// caller to free or link again.
void unlink(PriorityList *pList, PriorityNode *pNode, PriorityNode *pPrev) {
    (pPrev != nullptr ? pPrev->pNext : pList->pFirst) = pNode->pNext;
    if (pList->pLast == pNode) pList->pLast = pPrev;
    pNode->pNext = nullptr;
}

// Expects a node that is in no list; a null pAfter puts it first.
void linkAfter(PriorityList *pList, PriorityNode *pNode, PriorityNode *pAfter) {
    if (pAfter == nullptr) {
        pNode->pNext = pList->pFirst;
        pList->pFirst = pNode;
    } else {
        pNode->pNext = pAfter->pNext;
        pAfter->pNext = pNode;
    }
    if (pNode->pNext == nullptr) pList->pLast = pNode;
}

// A new node without priority: at the head while the first node has none,
// else behind the last node.
bool prio_Add(PriorityList *pList, DctegEntry *pEntry) {
    auto *pNode = static_cast<PriorityNode *>(heap_Calloc(pList->pHeap, 1, sizeof(PriorityNode)));
    if (pNode == nullptr) return false;
    pNode->priority = kDctegNoPriority;
    pNode->pEntry = pEntry;
    // Loading A and then B gives the order B, A. Once the first node has a priority, a further C
    // goes to the end, behind the entries already listed.
    const bool head = pList->pFirst == nullptr || pList->pFirst->priority == kDctegNoPriority;
    linkAfter(pList, pNode, head ? nullptr : pList->pLast);
    return true;
}

// 0, or the condition: 0x419 the priority is another entry's, 0x14 no node.
uint32_t prio_SetPriority(PriorityList *pList, const DctegEntry *pEntry, uint32_t priority) {
    PriorityNode *pPrev = nullptr;
    PriorityNode *pNode = nodeOf(*pList, pEntry, &pPrev);
    if (pNode == nullptr) return kCondNotFound;
    if (pNode->priority == priority) return 0;
    // Several entries may lack a priority, but no two may share one. The test comes before the
    // unlinking, so a refusal leaves the list as it was.
    if (priority != kDctegNoPriority)
        for (const PriorityNode *n = pList->pFirst; n != nullptr; n = n->pNext)
            if (n != pNode && n->priority == priority) return kCondPriorityInUse;
    // Taken out before the place is sought; otherwise the scan could choose the node as its own
    // predecessor and tie it into a loop.
    unlink(pList, pNode, pPrev);
    PriorityNode *pAfter = nullptr;
    if (priority == kDctegNoPriority) {
        pAfter = pList->pLast;
    } else {
        // Finds the last node in list order whose priority is not above the new one. With 10 and
        // 30 listed, 20 goes behind 10; with no such node the entry becomes the first.
        for (PriorityNode *n = pList->pFirst; n != nullptr; n = n->pNext)
            if (n->priority <= priority) pAfter = n;
    }
    linkAfter(pList, pNode, pAfter);
    pNode->priority = priority;
    return 0;
}

// --- Entries -------------------------------------------------------------------

void closeEntryDictionary(const Dcteg *d, DctegEntry *e) {
    // openEntryDictionary runs only after the environment exists, so without one there is nothing
    // to close.
    if (d->pEnv == nullptr) return;
    const Allocator *pAlloc = &d->pEnv->allocator;
    if (e->pEdct != nullptr) {
        edct_Destroy(e->pEdct);
        mem_Free(pAlloc, e->pEdct);
    }
    if (e->pCdct != nullptr) {
        cdct_Destroy(e->pCdct);
        mem_Free(pAlloc, e->pCdct);
    }
    e->pEdct = nullptr;
    e->pCdct = nullptr;
    e->ppLookup = nullptr;
}

// Takes an entry at whatever stage its loading stopped, since unset fields are zero. It does not
// touch the list, so the caller must see to it that no node is followed to this entry afterwards.
void freeEntry(const Dcteg *d, DctegEntry *e) {
    Heap *pHeap = d->pContext->pHeap;
    // The dictionary goes first, because its stream reads pData.
    closeEntryDictionary(d, e);
    // A host's interface pointer was not copied and stays the host's.
    if (e->pContentType != kDctTypePointer) heap_Free(pHeap, e->pData);
    heap_Free(pHeap, e->pName);
    heap_Free(pHeap, e);
}

// Builds the dictionary object for the entry's type over its data and fetches the look-up
// interface from it. On failure the object is gone again, while the data stays for freeEntry.
ResultCode openEntryDictionary(const Dcteg *d, DctegEntry *e) {
    DctegEnvironment *pEnv = d->pEnv;
    dctmem_Init(&e->stream, e->pData, e->size);
    EngineError err = kErrNone;
    void *pIface = nullptr;
    if (e->pContentType == kDctTypeEdct) {
        err = edct_Create(&pEnv->allocator, &pEnv->allocator, nullptr, dctmem_Callbacks(), &e->stream,
                          &pEnv->checkWord, 1, &e->pEdct);
        if (err == kErrNone) err = edct_QueryInterface(e->pEdct, kIidLookup, &pIface);
    } else if (e->pContentType == kDctTypeCdct) {
        err = cdct_Create(&pEnv->allocator, &pEnv->allocator, dctmem_Callbacks(), &e->stream, nullptr, &e->pCdct);
        if (err == kErrNone) err = cdct_QueryInterface(e->pCdct, kIidLookup, &pIface);
    } else if (e->pContentType == kDctTypePointer) {
        // No object is made here; the host's pointer is itself the interface, and it must stay
        // valid until the entry is unloaded.
        pIface = e->pData;
    } else {
        log_Error(d->pContext->pLogger, kTag, kMsgLoadType, "%s%s", "contentType", orUnknown(e->pContentType));
        return kDctegTypeNotSupported;
    }
    // Success without an interface is turned into an error, so ppLookup is not null once this
    // function has answered kOk.
    if (err == kErrNone && pIface == nullptr) err = kErrInvalidData;
    if (err != kErrNone) {
        closeEntryDictionary(d, e);
        return err_ToResult(Module::DctEg, err);
    }
    e->ppLookup = static_cast<const DctLookup *const *>(pIface);
    return kOk;
}

char *copyText(Heap *pHeap, const char *pText) {
    const size_t n = strlen(pText) + 1;
    auto *p = static_cast<char *>(heap_Malloc(pHeap, n));
    if (p != nullptr) memcpy(p, pText, n);
    return p;
}

bool nameLoaded(const Dcteg *d, const char *pName) {
    for (const PriorityNode *n = d->list.pFirst; n != nullptr; n = n->pNext)
        if (n->pEntry->pName != nullptr && strcmp(n->pEntry->pName, pName) == 0) return true;
    return false;
}

// Fills the entry's type, data and size from the URI fetch.
ResultCode fetchEntry(const Dcteg *d, const DctegLoadDesc *pDesc, DctegEntry *e) {
    Heap *pHeap = d->pContext->pHeap;
    char *pFetchedType = nullptr;
    void *pData = nullptr;
    uint32_t size = 0;
    ResultCode rc = inetspi_FetchUri(d->hContext.pObj, d->hContext.tag, nullptr, nullptr, 0, pDesc->pName,
                                     pDesc->hFetchProperties.pObj, pDesc->hFetchProperties.tag, nullptr,
                                     &pFetchedType, &pData, &size);
    if (rc_Failed(rc)) return rc;
    // A type in the descriptor outranks the one the fetch reports, which counts only when the
    // descriptor gives none or an empty text.
    const bool given = pDesc->pContentType != nullptr && pDesc->pContentType[0] != '\0';
    const char *pType = given ? pDesc->pContentType : pFetchedType;
    if (pType == nullptr || pType[0] == '\0') {
        log_Error(d->pContext->pLogger, kTag, kMsgNoFetchedType, "%s%s", "uri", pDesc->pName);
        rc = kDctegNoFetchedType;
    } else {
        e->pContentType = mapType(pType);
        // Fetched bytes are never taken for a host's interface pointer.
        if (e->pContentType == nullptr || e->pContentType == kDctTypePointer) {
            log_Error(d->pContext->pLogger, kTag, kMsgLoadType, "%s%s%s%s", "name", pDesc->pName, "contentType",
                      pType);
            rc = kDctegTypeNotSupported;
        }
    }
    // Freed only now because pType may point to it. The entry holds a constant from mapType, so it
    // does not lose its type.
    heap_Free(pHeap, pFetchedType);
    if (rc_Failed(rc)) {
        // The entry has not taken the data over yet, so freeEntry would not find it.
        heap_Free(pHeap, pData);
        e->pContentType = nullptr;
        return rc;
    }
    e->pData = pData;
    e->size = size;
    return kOk;
}

// Fills the entry's type, data and size from the descriptor's memory.
ResultCode copyEntry(const Dcteg *d, const DctegLoadDesc *pDesc, DctegEntry *e) {
    e->pContentType = mapType(pDesc->pContentType);
    if (e->pContentType == nullptr) {
        log_Error(d->pContext->pLogger, kTag, kMsgLoadType, "%s%s%s%s", "name", kUnknown, "contentType",
                  orUnknown(pDesc->pContentType));
        return kDctegTypeNotSupported;
    }
    if (e->pContentType == kDctTypePointer) {
        e->pData = const_cast<void *>(pDesc->pData);
        e->size = sizeof(void *);
        return kOk;
    }
    // A size of 0 leads to the same result as a failed allocation, kDctegNoMemory.
    e->pData = pDesc->size != 0 ? heap_Malloc(d->pContext->pHeap, pDesc->size) : nullptr;
    if (e->pData == nullptr) {
        e->pContentType = nullptr;
        return reportNoMemory(d);
    }
    memcpy(e->pData, pDesc->pData, pDesc->size);
    e->size = pDesc->size;
    return kOk;
}

ResultCode createEnvironment(Dcteg *d) {
    if (d->pEnv != nullptr) return kOk;
    auto *pEnv = static_cast<DctegEnvironment *>(heap_Calloc(d->pContext->pHeap, 1, sizeof(DctegEnvironment)));
    if (pEnv == nullptr) return reportNoMemory(d);
    const EngineError err = mem_InitHeapAllocator(&pEnv->allocator, d->pContext->pHeap);
    if (err != kErrNone) {
        heap_Free(d->pContext->pHeap, pEnv);
        return err_ToResult(Module::DctEg, err);
    }
    pEnv->hContext = d->hContext;
    pEnv->checkWord = 0;
    // Set last, so a failed attempt leaves no half-made environment and the next load tries again.
    d->pEnv = pEnv;
    return kOk;
}

// --- Operations ----------------------------------------------------------------

ResultCode dcteg_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (pContext == nullptr || phObject == nullptr) return kDctegInvalidArg;
    *phObject = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    if (rc_Failed(ctx_GetFromHandle(pContext, contextTag, &pCtx))) return kDctegInvalidArg;
    auto *d = static_cast<Dcteg *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Dcteg)));
    if (d == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgNoMemory, nullptr);
        return kDctegNoMemory;
    }
    d->hContext = HandlePair{pContext, contextTag};
    d->pContext = pCtx;
    d->list.pHeap = pCtx->pHeap;
    *phObject = HandlePair{d, kTagDcteg};
    return kOk;
}

// Frees the entries with the manager, so the entry handles it gave out are dead afterwards.
ResultCode dcteg_ObjClose(void *pObj, uint32_t tag) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr) return kDctegInvalidHandle;
    Heap *pHeap = d->pContext->pHeap;
    // The entries go before the environment, whose allocator closeEntryDictionary needs. The
    // successor is read before its node is freed.
    for (PriorityNode *n = d->list.pFirst; n != nullptr;) {
        PriorityNode *pNext = n->pNext;
        freeEntry(d, n->pEntry);
        heap_Free(pHeap, n);
        n = pNext;
    }
    heap_Free(pHeap, d->pEnv);
    heap_Free(pHeap, d);
    return kOk;
}

// A descriptor with a name is fetched from that URI and its pData ignored; without a name, pData
// is the dictionary. The entry is then opened, named and listed, and a failure on the way frees it
// whole and leaves *phEntry null.
ResultCode dcteg_LoadDictionary(void *pObj, uint32_t tag, const DctegLoadDesc *pDesc, HandlePair *phEntry) {
    if (pDesc == nullptr || phEntry == nullptr) return kDctegInvalidArg;
    *phEntry = handle_SetNull();
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr) return kDctegInvalidHandle;
    const ServiceContext *pCtx = nullptr;
    // Only the validity of the context matters here; the manager goes on with the pointer it
    // stored.
    if (rc_Failed(ctx_GetFromHandle(d->hContext, &pCtx))) return kDctegInvalidHandle;
    const bool named = pDesc->pName != nullptr && pDesc->pName[0] != '\0';
    if (named && nameLoaded(d, pDesc->pName)) {
        log_Diagnostic(d->pContext->pLogger, kTag, kLogLevelWarning, 0,
                       "dcteg_LoadDictionary failed, already loaded: %s", pDesc->pName);
        return kDctegAlreadyLoaded;
    }
    if (!named && pDesc->pData == nullptr) {
        log_Error(d->pContext->pLogger, kTag, kMsgLoadNoData, nullptr);
        return kDctegInvalidArg;
    }
    // Zeroed so that freeEntry can undo the steps below from wherever they stop.
    auto *e = static_cast<DctegEntry *>(heap_Calloc(d->pContext->pHeap, 1, sizeof(DctegEntry)));
    if (e == nullptr) return reportNoMemory(d);
    ResultCode rc = named ? fetchEntry(d, pDesc, e) : copyEntry(d, pDesc, e);
    if (rc_Ok(rc)) rc = createEnvironment(d);
    if (rc_Ok(rc)) rc = openEntryDictionary(d, e);
    if (rc_Ok(rc)) {
        e->pName = copyText(d->pContext->pHeap, named ? pDesc->pName : kUnknown);
        if (e->pName == nullptr) rc = reportNoMemory(d);
    }
    if (rc_Ok(rc)) {
        e->enabled = 1;
        // Listing is the last step that can fail, so a failed entry is not in the list and needs
        // no unlinking.
        if (!prio_Add(&d->list, e)) {
            log_Error(d->pContext->pLogger, kTag, kMsgListAdd, "%s%s", "name", e->pName);
            rc = kDctegNoMemory;
        }
    }
    if (rc_Failed(rc)) {
        freeEntry(d, e);
        return rc;
    }
    *phEntry = HandlePair{e, kTagDctegEntry};
    return kOk;
}

// The node of a valid entry pair of this manager, or null.
PriorityNode *entryNode(const Dcteg *d, void *pEntry, uint32_t entryTag, PriorityNode **ppPrev) {
    if (rc_Failed(handle_Validate(pEntry, entryTag, kTagDctegEntry, sizeof(DctegEntry)))) return nullptr;
    // Passing the handle check does not show that the entry belongs to this manager; the search of
    // its own list does.
    return nodeOf(d->list, pEntry, ppPrev);
}

ResultCode dcteg_UnloadDictionary(void *pObj, uint32_t tag, void *pEntry, uint32_t entryTag) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr || rc_Failed(handle_Validate(pEntry, entryTag, kTagDctegEntry, sizeof(DctegEntry))))
        return kDctegInvalidHandle;
    PriorityNode *pPrev = nullptr;
    PriorityNode *pNode = entryNode(d, pEntry, entryTag, &pPrev);
    if (pNode == nullptr) {
        // Not ours: its name cannot be read safely.
        log_Error(d->pContext->pLogger, kTag, kMsgUnloadList, "%s%s", "name", kUnknown);
        return kDctegNotFound;
    }
    // Unlinked before anything is freed, so the list does not name a dead entry. The caller must
    // not use the handle pair again.
    unlink(&d->list, pNode, pPrev);
    freeEntry(d, pNode->pEntry);
    heap_Free(d->pContext->pHeap, pNode);
    return kOk;
}

ResultCode dcteg_SetFallbackLookup(void *pObj, uint32_t tag, DctegFallbackFn pfFallback, void *pContext) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr) return kDctegInvalidHandle;
    d->pfFallback = pfFallback;
    d->pFallbackContext = pfFallback != nullptr ? pContext : nullptr;
    return kOk;
}

uint32_t dcteg_HasEnabledDictionary(void *pObj, uint32_t tag) {
    const Dcteg *d = resolve(pObj, tag);
    if (d == nullptr) return 0;
    for (const PriorityNode *n = d->list.pFirst; n != nullptr; n = n->pNext)
        if (n->pEntry->enabled != 0 && n->pEntry->pContentType != nullptr) return 1;
    // A fallback counts like an enabled dictionary, since dcteg_Lookup can answer through it.
    return d->pfFallback != nullptr ? 1 : 0;
}

ResultCode dcteg_EnableDictionary(void *pObj, uint32_t tag, void *pEntry, uint32_t entryTag, uint32_t priority) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr || rc_Failed(handle_Validate(pEntry, entryTag, kTagDctegEntry, sizeof(DctegEntry))))
        return kDctegInvalidHandle;
    PriorityNode *pNode = entryNode(d, pEntry, entryTag, nullptr);
    if (pNode == nullptr) {
        log_Error(d->pContext->pLogger, kTag, kMsgEnableMove, "%s%s", "name", kUnknown);
        return rc_Make(Module::DctEg, kCondNotFound);
    }
    DctegEntry *e = pNode->pEntry;
    // A loaded entry starts enabled, so to give it a priority the caller first disables it and
    // then enables it with the new one.
    if (e->enabled != 0) {
        log_Diagnostic(d->pContext->pLogger, kTag, kLogLevelWarning, 0,
                       "dcteg_EnableDictionary failed, already enabled: %s", orUnknown(e->pName));
        return kDctegAlreadyEnabled;
    }
    // Placed before it is enabled: when the priority is taken, the entry stays disabled and in its
    // old place.
    const uint32_t cond = prio_SetPriority(&d->list, e, priority);
    if (cond != 0) {
        log_Error(d->pContext->pLogger, kTag, kMsgEnableMove, "%s%s", "name", orUnknown(e->pName));
        return rc_Make(Module::DctEg, cond);
    }
    e->enabled = 1;
    return kOk;
}

ResultCode dcteg_DisableDictionary(void *pObj, uint32_t tag, void *pEntry, uint32_t entryTag) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr || rc_Failed(handle_Validate(pEntry, entryTag, kTagDctegEntry, sizeof(DctegEntry))))
        return kDctegInvalidHandle;
    PriorityNode *pNode = entryNode(d, pEntry, entryTag, nullptr);
    if (pNode == nullptr) {
        log_Error(d->pContext->pLogger, kTag, kMsgDisableMove, "%s%s", "name", kUnknown);
        return rc_Make(Module::DctEg, kCondNotFound);
    }
    DctegEntry *e = pNode->pEntry;
    if (e->enabled == 0) {
        log_Diagnostic(d->pContext->pLogger, kTag, kLogLevelWarning, 0,
                       "dcteg_DisableDictionary failed, already disabled: %s", orUnknown(e->pName));
        return kDctegAlreadyDisabled;
    }
    // Gives up the priority so that another entry can take it, and moves the node to the end
    // unless it had none.
    const uint32_t cond = prio_SetPriority(&d->list, e, kDctegNoPriority);
    if (cond != 0) {
        log_Error(d->pContext->pLogger, kTag, kMsgDisableMove, "%s%s", "name", orUnknown(e->pName));
        return rc_Make(Module::DctEg, cond);
    }
    e->enabled = 0;
    return kOk;
}

ResultCode dcteg_DisableAllDictionaries(void *pObj, uint32_t tag) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr) return kDctegInvalidHandle;
    // Unlike dcteg_DisableDictionary this keeps the order of the nodes, and entries that are
    // disabled already are no error.
    for (PriorityNode *n = d->list.pFirst; n != nullptr; n = n->pNext) {
        n->priority = kDctegNoPriority;
        n->pEntry->enabled = 0;
    }
    return kOk;
}

// The joined transcriptions, or the replacement, into `pOut`.
ResultCode writeValue(const Dcteg *d, const DctResult *pResults, uint32_t count, uint32_t wanted, WChar *pOut,
                      uint16_t *pLength) {
    switch (dctvalue_WriteUtf16(pResults, count, wanted, pOut, pLength)) {
        case DctValueWrite::Ok:
            return kOk;
        case DctValueWrite::BufferSmall:
            return kDctegBufferSmall;
        case DctValueWrite::BadText:
            return kRcUtfInvalid;
        case DctValueWrite::OtherType:
            break;
    }
    log_Error(d->pContext->pLogger, kTag, kMsgValueType, "%s%u", "contentType", pResults[0].type);
    return kDctegNotFound;
}

// Asks one entry. Another language, a failing look-up and an empty result all give kDctegNotFound,
// and dcteg_Lookup then passes on to the next entry.
ResultCode lookupEntry(const Dcteg *d, const DctegEntry *e, const char *pLangcode, const char *pWord, WChar *pOut,
                       uint16_t *pLength, uint32_t *pType) {
    uint32_t wanted = 0;
    if (rc_Failed(paramc_GetUInt(d->pContext->pParams, "numberoutputtranscriptions", &wanted))) wanted = 1;
    // Keeps the low 16 bits, and 0 becomes 1: a setting of 65538 asks for 2 transcriptions, one of
    // 65536 for 1.
    wanted &= 0xFFFF;
    if (wanted == 0) wanted = 1;
    if (pWord[0] == '\0' || pLength == nullptr) return kDctegInvalidArg;
    const DctLookup *pTable = *e->ppLookup;
    Object *pDict = iface_Object(e->ppLookup);
    DctInfo *pInfo = nullptr;
    if (pTable->GetInfo(pDict, &pInfo) != kErrNone || pInfo == nullptr || pInfo->language == nullptr ||
        str_CaseCmp(pInfo->language, pLangcode) != 0)
        return kDctegNotFound;
    DctResult *pResults = nullptr;
    uint32_t count = 0;
    if (pTable->Lookup(pDict, pWord, &pResults, &count) != kErrNone) return kDctegNotFound;
    ResultCode rc = kDctegNotFound;
    if (count != 0 && pResults != nullptr) {
        *pType = pResults[0].type;
        rc = writeValue(d, pResults, count, wanted, pOut, pLength);
    }
    // Called for an empty result too. A failure to release outranks the value, even one already
    // written to pOut.
    const EngineError err = pTable->FreeResults(pDict, pResults);
    return err != kErrNone ? err_ToResult(Module::DctEg, err) : rc;
}

// Converts the word to UTF-8 once and asks the enabled entries in list order until one answers;
// when none does, the fallback gets the original UTF-16 word. An entry that fails to answer does
// not end the search.
ResultCode dcteg_Lookup(void *pObj, uint32_t tag, const WChar *pWord, uint16_t *pLength, WChar *pOut,
                        uint32_t *pType) {
    Dcteg *d = resolve(pObj, tag);
    if (d == nullptr) return kDctegInvalidHandle;
    if (pWord == nullptr || pLength == nullptr || pOut == nullptr || pType == nullptr) return kDctegInvalidArg;
    Heap *pHeap = d->pContext->pHeap;
    const size_t utf8Size = utf_Utf16Utf8Size(pWord);
    auto *pUtf8 = static_cast<char *>(heap_Malloc(pHeap, utf8Size));
    if (pUtf8 == nullptr) return kDctegNoMemory;
    // A word that cannot be converted is not an error here: the entries are passed over and the
    // fallback may still answer.
    const bool converted = rc_Ok(utf_Utf16ToUtf8(pWord, wcs_Len(pWord), nullptr, pUtf8, utf8Size - 1, nullptr,
                                                 nullptr));
    if (converted) pUtf8[utf8Size - 1] = '\0';
    const char *pLangcode = nullptr;
    bool langRead = false;
    ResultCode rc = kOk;
    ResultCode lastFailure = kOk;
    bool answered = false;
    for (const PriorityNode *n = d->list.pFirst; n != nullptr && !answered && rc_Ok(rc); n = n->pNext) {
        const DctegEntry *e = n->pEntry;
        // An entry without a type ends the whole look-up, and the fallback is not asked.
        if (e->pContentType == nullptr) {
            log_Error(d->pContext->pLogger, kTag, kMsgLookupType, "%s%s%s%s", "name", orUnknown(e->pName),
                      "contentType", kUnknown);
            rc = kDctegInvalidArg;
            break;
        }
        if (e->enabled == 0 || e->ppLookup == nullptr || !converted) continue;
        // The language is read once, at the first entry that can be asked, so a list with no such
        // entry works without the parameter. If reading fails, neither the other entries nor the
        // fallback are tried.
        if (!langRead) {
            rc = paramc_GetString(d->pContext->pParams, "langcode", &pLangcode);
            langRead = true;
            if (rc_Failed(rc)) break;
        }
        const ResultCode rcEntry = lookupEntry(d, e, pLangcode, pUtf8, pOut, pLength, pType);
        if (rc_Ok(rcEntry)) {
            rc = rcEntry;
            answered = true;
        } else {
            // Only the latest failure is kept: kDctegBufferSmall from one entry is replaced by
            // kDctegNotFound from the next.
            lastFailure = rcEntry;
        }
    }
    if (rc_Ok(rc) && !answered) {
        if (d->pfFallback != nullptr)
            rc = d->pfFallback(d->pFallbackContext, pWord, pLength, pOut);
        else
            rc = rc_Failed(lastFailure) ? lastFailure : kDctegNotFound;
    }
    if (pLangcode != nullptr) paramc_ReleaseValue(d->pContext->pParams, pLangcode);
    heap_Free(pHeap, pUtf8);
    return rc;
}

// The functions stand in the member order of DctegInterface. The common block comes first and is
// the part that dcteg_GetInterface hands out.
constexpr DctegInterface kDctegInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, dcteg_ObjOpen, dcteg_ObjClose, nullptr},
    dcteg_LoadDictionary,
    dcteg_UnloadDictionary,
    dcteg_SetFallbackLookup,
    dcteg_HasEnabledDictionary,
    dcteg_EnableDictionary,
    dcteg_DisableDictionary,
    dcteg_DisableAllDictionaries,
    dcteg_Lookup,
};

}  // namespace

ResultCode dcteg_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 2, &kDctegInterface.common, Module::DctEg, ppIface);
}

}  // namespace nlex
