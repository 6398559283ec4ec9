// The parameter container: an ordered map from name to value entry, the
// listener lists and the open backup points, under one lock per container.
#include "runtime/paramc.h"

#include <cstring>

#include "runtime/map.h"
#include "runtime/strutil.h"
#include "runtime/vector.h"

namespace nlex {

namespace {

// Keeps named byte values and lets callers watch, veto and undo changes to them. The public calls
// change a value only through storeLocked or deleteLocked, under the container's lock, and a
// restore replays saved values through the same two. A store has a fixed order: compare with the
// current value, ask the listeners, save the old value in the open backup points, write, then
// notify. Live and saved values use the same kind of map, with the same copy and free callbacks.
// Integers are kept as text and turned into numbers only when read.
struct ParamListener {
    void *pContext;
    ParamCheckFn pfCheck;
    ParamNotifyFn pfNotify;
};

// A stored value with its own listeners, or a value saved in a backup point
// (no listeners; size 0 records that the name did not exist).
struct ParamValue {
    uint8_t *pData;
    uint32_t size;
    Vector *pListeners;  // of ParamListener; made on the first listener
};

// What map_Insert is given for a new value: the bytes to copy.
struct ParamSource {
    const void *pData;
    uint32_t size;  // 0: the name did not exist (backup points only)
};

}  // namespace

// Owned by the container's pBackupPoints; callers hold its address as a handle, which is looked up
// in that vector before a restore or a free uses it.
struct ParamBackupPoint {
    Map *pSaved;  // name -> ParamValue
};

// Starts zeroed, so both vectors are null until the first listener or backup point needs them. The
// callbacks run with pLock held, and the functions named ...Locked expect their caller to hold it.
struct ParamContainer {
    Heap *pHeap;
    CritSec *pLock;
    Map *pNames;                // name -> ParamValue
    Vector *pGlobalListeners;   // of ParamListener; made on the first one
    Vector *pBackupPoints;      // of ParamBackupPoint *, oldest first
};

namespace {

// Map value callbacks: the value given to map_Insert is a ParamSource; the
// stored ParamValue owns a copy of its bytes and its listener list.
ResultCode valueCopy(const void *pValue, Heap *pHeap, void **ppCopy) {
    const auto *pSource = static_cast<const ParamSource *>(pValue);
    auto *pCopy = static_cast<ParamValue *>(heap_Calloc(pHeap, 1, sizeof(ParamValue)));
    if (pCopy == nullptr) return kMapErrNoMemory;
    // With size 0 no block is made and the entry keeps a null pData and size 0, which is the mark
    // restoreLocked reads as "delete this name".
    if (pSource->size > 0) {
        pCopy->pData = static_cast<uint8_t *>(heap_Malloc(pHeap, pSource->size));
        if (pCopy->pData == nullptr) {
            heap_Free(pHeap, pCopy);
            return kMapErrNoMemory;
        }
        std::memcpy(pCopy->pData, pSource->pData, pSource->size);
        pCopy->size = pSource->size;
    }
    *ppCopy = pCopy;
    return kOk;
}

// The listener list goes with the value. deleteLocked refuses a name that still has listeners, so
// only closing the container drops registered ones this way.
void valueFree(void *pCopy, Heap *pHeap) {
    auto *pValue = static_cast<ParamValue *>(pCopy);
    vector_Destroy(pValue->pListeners);
    heap_Free(pHeap, pValue->pData);
    heap_Free(pHeap, pValue);
}

// Used for the live names and for each backup point, which is why findValue and the ParamValue
// cast work on both.
ResultCode nameMapCreate(Heap *pHeap, Map **ppMap) {
    return map_Create(pHeap, 0, map_StrDup, map_StrFree, map_StrCmp, valueCopy, valueFree, ppMap);
}

// Gives null for any failed look-up, not just for an absent name. The entry belongs to the map and
// must not be used after the name is removed.
ParamValue *findValue(const Map *pMap, const char *pName) {
    void *pValue = nullptr;
    return rc_Ok(map_Find(pMap, pName, &pValue)) ? static_cast<ParamValue *>(pValue) : nullptr;
}

ParamBackupPoint *backupPointAt(const ParamContainer *pContainer, size_t index) {
    ParamBackupPoint **ppPoint = vector_At<ParamBackupPoint *>(pContainer->pBackupPoints, index);
    return ppPoint != nullptr ? *ppPoint : nullptr;
}

// Index of an open backup point, or the number of open ones when it is not.
size_t backupPointIndex(const ParamContainer *pContainer, const ParamBackupPoint *pPoint) {
    // Compares addresses without reading through pPoint, so a handle that is no longer in the
    // vector can be rejected without being dereferenced.
    size_t count = vector_Size(pContainer->pBackupPoints);
    for (size_t i = 0; i < count; ++i) {
        if (backupPointAt(pContainer, i) == pPoint) return i;
    }
    return count;
}

void backupPointDestroy(Heap *pHeap, ParamBackupPoint *pPoint) {
    map_Destroy(pPoint->pSaved);
    heap_Free(pHeap, pPoint);
}

// Calls `call(listener)` for the entry's own listeners, then the global
// ones, each in registration order; stops at the first failure it returns.
template <typename Call>
ResultCode forEachListener(const ParamContainer *pContainer, const ParamValue *pEntry, Call call) {
    // A null entry means a name that is about to be created: it has no listeners of its own yet,
    // so just the global ones are called.
    const Vector *lists[2] = {pEntry != nullptr ? pEntry->pListeners : nullptr, pContainer->pGlobalListeners};
    for (const Vector *pList : lists) {
        // The count is taken once per list, so the walk relies on callbacks leaving the lists
        // alone.
        size_t count = vector_Size(pList);
        for (size_t i = 0; i < count; ++i) {
            ResultCode rc = call(*vector_At<ParamListener>(pList, i));
            if (rc_Failed(rc)) return rc;
        }
    }
    return kOk;
}

ResultCode runChecks(const ParamContainer *pContainer, const ParamValue *pEntry, const char *pName,
                     const char *pNewValue) {
    return forEachListener(pContainer, pEntry, [&](const ParamListener &listener) -> ResultCode {
        if (listener.pfCheck == nullptr) return kOk;
        // Reset for each listener, so one that does not touch the flag accepts. The first refusal
        // or failing code ends the walk, and later listeners are not asked.
        int accept = 1;
        ResultCode rc = listener.pfCheck(listener.pContext, pName, pNewValue, &accept);
        if (rc_Failed(rc)) return rc;
        return accept != 0 ? kOk : kParamcVetoed;
    });
}

// Must run after the write and needs a non-null entry: the value passed on is read from the entry
// itself, so listeners see the stored copy and not the caller's buffer.
void runNotifications(const ParamContainer *pContainer, const ParamValue *pEntry, const char *pName) {
    const char *pValue = reinterpret_cast<const char *>(pEntry->pData);
    forEachListener(pContainer, pEntry, [&](const ParamListener &listener) -> ResultCode {
        listener.pfNotify(listener.pContext, pName, pValue);  // the answer is ignored
        return kOk;
    });
}

// Saves the current value of the name (null entry: it does not exist) in
// every open backup point that has nothing saved for it yet.
ResultCode recordInBackupPoints(const ParamContainer *pContainer, const char *pName, const ParamValue *pEntry) {
    ParamSource saved{pEntry != nullptr ? pEntry->pData : nullptr, pEntry != nullptr ? pEntry->size : 0u};
    size_t count = vector_Size(pContainer->pBackupPoints);
    for (size_t i = 0; i < count; ++i) {
        ParamBackupPoint *pPoint = backupPointAt(pContainer, i);
        // The first record wins, because it holds the value from when the point was set. Say point
        // A is set at "1", the value becomes "2", point B is set, and the value becomes "3": A
        // keeps "1" and B keeps "2".
        if (findValue(pPoint->pSaved, pName) != nullptr) continue;
        ResultCode rc = map_Insert(pPoint->pSaved, pName, &saved);
        // Points handled before the failure keep their record. That does no harm: the caller gives
        // up the change, so the recorded value is still the current one.
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Puts the new bytes into an existing entry; the old value stays on failure.
ResultCode replaceValue(Heap *pHeap, ParamValue *pEntry, const void *pData, uint32_t size) {
    // The size field is also the only known capacity. After 8 bytes shrink to 3 in place, a later
    // value of 5 bytes takes a new block although the old one had room. The move tolerates a
    // source that overlaps the entry's own bytes.
    if (size <= pEntry->size) {
        std::memmove(pEntry->pData, pData, size);
    } else {
        // A fresh block rather than a reallocation, so that data read out of
        // this very entry stays valid while it is copied.
        auto *pNew = static_cast<uint8_t *>(heap_Malloc(pHeap, size));
        if (pNew == nullptr) return kParamcNoMemory;
        std::memcpy(pNew, pData, size);
        heap_Free(pHeap, pEntry->pData);
        pEntry->pData = pNew;
    }
    pEntry->size = size;
    return kOk;
}

// The store, with the lock held.
ResultCode storeLocked(ParamContainer *pContainer, const char *pName, const void *pData, uint32_t size) {
    ParamValue *pEntry = findValue(pContainer->pNames, pName);
    // Sizes are compared first, so the byte comparison stays within both blocks. An equal value
    // returns here without checks, backup records or notifications.
    if (pEntry != nullptr && pEntry->size == size && std::memcmp(pEntry->pData, pData, size) == 0) return kOk;
    ResultCode rc = runChecks(pContainer, pEntry, pName, static_cast<const char *>(pData));
    // Comes after the checks, so a vetoed change leaves no record, and before the write, because
    // replaceValue overwrites or frees the old bytes that are copied here.
    if (rc_Ok(rc)) rc = recordInBackupPoints(pContainer, pName, pEntry);
    if (rc_Failed(rc)) return rc;
    if (pEntry != nullptr) {
        rc = replaceValue(pContainer->pHeap, pEntry, pData, size);
    } else {
        ParamSource fresh{pData, size};
        rc = rc_Restamp(map_Insert(pContainer->pNames, pName, &fresh), Module::ParamC);
        // The map stores its own copy made by valueCopy, so the new entry has to be looked up
        // before the listeners can be told. After a failed insert the next line returns before
        // pEntry is used.
        pEntry = findValue(pContainer->pNames, pName);
    }
    if (rc_Failed(rc)) return rc;
    runNotifications(pContainer, pEntry, pName);
    return kOk;
}

// The delete, with the lock held.
ResultCode deleteLocked(ParamContainer *pContainer, const char *pName) {
    ParamValue *pEntry = findValue(pContainer->pNames, pName);
    if (pEntry == nullptr) return kParamcNotFound;
    // Tests the number of listeners and not the pointer: a list emptied by paramc_RemoveListener
    // remains allocated but no longer blocks the delete.
    if (vector_Size(pEntry->pListeners) > 0) return kParamcBusy;
    // Must precede map_Remove, which frees the entry and the bytes being saved.
    ResultCode rc = recordInBackupPoints(pContainer, pName, pEntry);
    if (rc_Failed(rc)) return rc;
    return rc_Restamp(map_Remove(pContainer->pNames, pName), Module::ParamC);
}

// Puts back every value the backup point saved, with the lock held; see
// paramc_RestoreBackupPoint.
ResultCode restoreLocked(ParamContainer *pContainer, ParamBackupPoint *pBackupPoint) {
    if (backupPointIndex(pContainer, pBackupPoint) >= vector_Size(pContainer->pBackupPoints))
        return kParamcInvalidArg;
    MapIterator *pIter = nullptr;
    ResultCode rc = map_IterCreate(pBackupPoint->pSaved, nullptr, 0, &pIter);
    if (rc_Failed(rc)) return rc_Restamp(rc, Module::ParamC);
    ResultCode first = kOk;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    while (rc_Ok(map_IterNext(pIter, &pKey, &pValue))) {
        const char *pName = static_cast<const char *>(pKey);
        const auto *pSaved = static_cast<const ParamValue *>(pValue);
        // A stored value has at least 1 byte, so size 0 can only mean that the name did not exist
        // when it was first changed.
        if (pSaved->size >= 1) {
            rc = storeLocked(pContainer, pName, pSaved->pData, pSaved->size);
        } else {
            rc = deleteLocked(pContainer, pName);
            // Listeners hold the name: it becomes the empty text instead.
            if (rc_Failed(rc) && rc_Condition(rc) == kCondBusy) rc = storeLocked(pContainer, pName, "", 1);
            else if (rc_Failed(rc) && rc_Condition(rc) == kCondNotFound) rc = kOk;
        }
        // Later failures do not replace the first one, and the remaining names are still put back.
        if (rc_Failed(rc) && rc_Ok(first)) first = rc;
    }
    map_IterDestroy(pIter);
    return first;
}

// Decimal text within `size` bytes (up to a NUL), wrapping modulo 2^32.
uint32_t parseDecimal(const uint8_t *pText, uint32_t size, bool allowMinus) {
    uint32_t i = 0;
    while (i < size && (pText[i] == ' ' || pText[i] == '\t')) ++i;
    bool negative = false;
    // Without allowMinus a '-' is not consumed, so the digit loop stops on it at once and "-5"
    // gives 0.
    if (i < size && (pText[i] == '+' || (allowMinus && pText[i] == '-'))) {
        negative = pText[i] == '-';
        ++i;
    }
    uint32_t value = 0;
    for (; i < size && pText[i] >= '0' && pText[i] <= '9'; ++i) value = value * 10u + (pText[i] - '0');
    return negative ? 0u - value : value;
}

// The size test leaves out the empty text, whose only byte is the NUL; "7" has size 2 and is
// parsed. The output is written on failure too, as 0.
ResultCode getNumber(ParamContainer *pContainer, const char *pName, bool allowMinus, uint32_t *pValue) {
    const void *pData = nullptr;
    uint32_t size = 0;
    ResultCode rc = paramc_GetParam(pContainer, pName, &pData, &size);
    *pValue = (rc_Ok(rc) && size >= 2) ? parseDecimal(static_cast<const uint8_t *>(pData), size, allowMinus) : 0;
    return rc;
}

// Returns the address of the list pointer, so that paramc_AddListener can create the list in
// place. Null comes back only together with kParamcNotFound; the list itself may still be null.
Vector **listenerListFor(ParamContainer *pContainer, const char *pName, ResultCode *pRc) {
    *pRc = kOk;
    if (pName == nullptr || pName[0] == '\0') return &pContainer->pGlobalListeners;
    ParamValue *pEntry = findValue(pContainer->pNames, pName);
    if (pEntry == nullptr) {
        *pRc = kParamcNotFound;
        return nullptr;
    }
    return &pEntry->pListeners;
}

}  // namespace

// The output is set only once the container is complete; until then it is null.
ResultCode paramc_ObjOpen(uint32_t, void *pContext, uint32_t contextTag, ParamContainer **ppContainer) {
    if (ppContainer == nullptr) return kParamcInvalidArg;
    *ppContainer = nullptr;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    auto *pContainer = static_cast<ParamContainer *>(heap_Calloc(pCtx->pHeap, 1, sizeof(ParamContainer)));
    if (pContainer == nullptr) return kParamcNoMemory;
    pContainer->pHeap = pCtx->pHeap;
    rc = critsec_Create(pCtx->pLocks, pCtx->pHeap, &pContainer->pLock);
    if (rc_Ok(rc)) rc = nameMapCreate(pCtx->pHeap, &pContainer->pNames);
    // Because the container was zeroed, a null pLock tells that the lock was never made. The name
    // map is created last, so on failure there is no finished map to destroy.
    if (rc_Failed(rc)) {
        if (pContainer->pLock != nullptr) critsec_Destroy(pContainer->pLock);
        heap_Free(pCtx->pHeap, pContainer);
        return rc;
    }
    *ppContainer = pContainer;
    return kOk;
}

ResultCode paramc_ObjClose(ParamContainer *pContainer) {
    if (pContainer == nullptr) return kParamcInvalidArg;
    Heap *pHeap = pContainer->pHeap;
    size_t count = vector_Size(pContainer->pBackupPoints);
    // The vector holds plain pointers, so the points have to be destroyed one by one before the
    // vector goes.
    for (size_t i = 0; i < count; ++i) backupPointDestroy(pHeap, backupPointAt(pContainer, i));
    vector_Destroy(pContainer->pBackupPoints);
    // Each field is cleared once its content is freed, so that a second close after a failed lock
    // destroy finds nothing left to free twice.
    pContainer->pBackupPoints = nullptr;
    vector_Destroy(pContainer->pGlobalListeners);
    pContainer->pGlobalListeners = nullptr;
    if (pContainer->pNames != nullptr) map_Destroy(pContainer->pNames);
    pContainer->pNames = nullptr;
    if (pContainer->pLock != nullptr) {
        // A lock the host fails to destroy stays usable: the emptied
        // container keeps it for another close.
        ResultCode rc = critsec_Destroy(pContainer->pLock);
        if (rc_Failed(rc)) return rc;
        pContainer->pLock = nullptr;
    }
    heap_Free(pHeap, pContainer);
    return kOk;
}

ResultCode paramc_SetParam(ParamContainer *pContainer, const char *pName, const void *pData, uint32_t size) {
    // Size 0 is refused because it is the mark for a missing name in backup points; a restore
    // would delete such a value.
    if (pContainer == nullptr || pName == nullptr || pData == nullptr || size < 1) return kParamcInvalidArg;
    return critsec_Run(pContainer->pLock, [&]() { return storeLocked(pContainer, pName, pData, size); });
}

ResultCode paramc_SetString(ParamContainer *pContainer, const char *pName, const char *pText) {
    if (pText == nullptr) return kParamcInvalidArg;
    size_t length = std::strlen(pText);
    // Keeps length + 1 within 32 bits: the longest text allowed has UINT32_MAX - 1 characters and
    // a stored size of UINT32_MAX. "abc" is stored with size 4.
    if (length >= UINT32_MAX) return kParamcInvalidArg;
    return paramc_SetParam(pContainer, pName, pText, static_cast<uint32_t>(length + 1));
}

ResultCode paramc_SetInt(ParamContainer *pContainer, const char *pName, int32_t value) {
    // The largest value, 4294967295, has 10 digits and with its NUL takes 11 of the 12 bytes. No
    // room for a sign is needed because the bits are written as unsigned.
    char text[12];
    str_UIntToA(static_cast<uint32_t>(value), text, 10);
    return paramc_SetString(pContainer, pName, text);
}

// The outputs are cleared before the lock is taken, so a failing lock also leaves them null and 0.
// The pointer leads into the live entry, and a later store of the same or a smaller size
// overwrites those bytes in place.
ResultCode paramc_GetParam(ParamContainer *pContainer, const char *pName, const void **ppData, uint32_t *pSize) {
    if (pContainer == nullptr || pName == nullptr || ppData == nullptr) return kParamcInvalidArg;
    *ppData = nullptr;
    if (pSize != nullptr) *pSize = 0;
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        void *pValue = nullptr;
        ResultCode rc = map_Find(pContainer->pNames, pName, &pValue);
        if (rc_Failed(rc)) return rc_Restamp(rc, Module::ParamC);
        const auto *pEntry = static_cast<const ParamValue *>(pValue);
        *ppData = pEntry->pData;
        if (pSize != nullptr) *pSize = pEntry->size;
        return kOk;
    });
}

ResultCode paramc_GetString(ParamContainer *pContainer, const char *pName, const char **ppText) {
    if (ppText == nullptr) return kParamcInvalidArg;
    const void *pData = nullptr;
    ResultCode rc = paramc_GetParam(pContainer, pName, &pData, nullptr);
    *ppText = static_cast<const char *>(pData);
    return rc;
}

// There is nothing to release because paramc_GetString hands out the stored bytes and no copy.
ResultCode paramc_ReleaseValue(ParamContainer *pContainer, const char *) {
    return pContainer == nullptr ? kParamcInvalidArg : kOk;
}

// Reverses paramc_SetInt: the text "4294967295" parses to 0xFFFFFFFF and the cast makes it -1. A
// negative text such as "-1" gives the same result.
ResultCode paramc_GetInt(ParamContainer *pContainer, const char *pName, int32_t *pValue) {
    if (pValue == nullptr) return kParamcInvalidArg;
    uint32_t value = 0;
    ResultCode rc = getNumber(pContainer, pName, true, &value);
    *pValue = static_cast<int32_t>(value);
    return rc;
}

ResultCode paramc_GetUInt(ParamContainer *pContainer, const char *pName, uint32_t *pValue) {
    if (pValue == nullptr) return kParamcInvalidArg;
    return getNumber(pContainer, pName, false, pValue);
}

ResultCode paramc_DeleteParam(ParamContainer *pContainer, const char *pName) {
    if (pContainer == nullptr || pName == nullptr) return kParamcInvalidArg;
    return critsec_Run(pContainer->pLock, [&]() { return deleteLocked(pContainer, pName); });
}

ResultCode paramc_AddListener(ParamContainer *pContainer, const char *pName, void *pListenerContext,
                              ParamCheckFn pfCheck, ParamNotifyFn pfNotify) {
    if (pContainer == nullptr || pfNotify == nullptr) return kParamcInvalidArg;
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        ResultCode rc = kOk;
        Vector **ppList = listenerListFor(pContainer, pName, &rc);
        // Only reached for a named parameter that does not exist. A name must be set before it can
        // be listened to.
        if (ppList == nullptr) return rc;
        if (*ppList == nullptr && vector_Create(pContainer->pHeap, sizeof(ParamListener), nullptr, nullptr, 1,
                                                ppList) == 0)
            return kParamcNoMemory;
        ParamListener listener{pListenerContext, pfCheck, pfNotify};
        // Duplicates are not looked for: the same three words registered twice are called twice
        // per change and need two removals.
        return vector_Add(*ppList, &listener) != 0 ? kOk : kParamcNoMemory;
    });
}

ResultCode paramc_RemoveListener(ParamContainer *pContainer, const char *pName, void *pListenerContext,
                                 ParamCheckFn pfCheck, ParamNotifyFn pfNotify) {
    if (pContainer == nullptr) return kParamcInvalidArg;
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        ResultCode rc = kOk;
        Vector **ppList = listenerListFor(pContainer, pName, &rc);
        if (ppList == nullptr) return rc;
        size_t count = vector_Size(*ppList);
        for (size_t i = 0; i < count; ++i) {
            const ParamListener *pListener = vector_At<ParamListener>(*ppList, i);
            if (pListener->pContext == pListenerContext && pListener->pfCheck == pfCheck &&
                pListener->pfNotify == pfNotify) {
                // Returning right after the removal also keeps the loop from running on with a
                // count and index that no longer fit the shortened list.
                vector_RemoveAt(*ppList, i);
                return kOk;
            }
        }
        return kParamcNotFound;
    });
}

// Setting a point copies no values. Its map starts empty, and recordInBackupPoints fills it as
// names change for the first time.
ResultCode paramc_SetBackupPoint(ParamContainer *pContainer, ParamBackupPoint **ppBackupPoint) {
    if (pContainer == nullptr || ppBackupPoint == nullptr) return kParamcInvalidArg;
    *ppBackupPoint = nullptr;
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        Heap *pHeap = pContainer->pHeap;
        if (pContainer->pBackupPoints == nullptr &&
            vector_Create(pHeap, sizeof(ParamBackupPoint *), nullptr, nullptr, 4, &pContainer->pBackupPoints) == 0)
            return kParamcNoMemory;
        auto *pPoint = static_cast<ParamBackupPoint *>(heap_Calloc(pHeap, 1, sizeof(ParamBackupPoint)));
        if (pPoint == nullptr) return kParamcNoMemory;
        // The vector gets the pointer itself, hence the address of pPoint. If either step fails,
        // the point is not in the vector and can be destroyed here directly.
        if (rc_Failed(nameMapCreate(pHeap, &pPoint->pSaved)) || vector_Add(pContainer->pBackupPoints, &pPoint) == 0) {
            backupPointDestroy(pHeap, pPoint);
            return kParamcNoMemory;
        }
        *ppBackupPoint = pPoint;
        return kOk;
    });
}

ResultCode paramc_RestoreBackupPoint(ParamContainer *pContainer, ParamBackupPoint *pBackupPoint) {
    if (pContainer == nullptr || pBackupPoint == nullptr) return kParamcInvalidArg;
    // The lock is held for the whole walk: the saved map must not change or
    // go away under the iterator.
    return critsec_Run(pContainer->pLock, [&]() { return restoreLocked(pContainer, pBackupPoint); });
}

ResultCode paramc_FreeBackupPoint(ParamContainer *pContainer, ParamBackupPoint *pBackupPoint) {
    if (pContainer == nullptr || pBackupPoint == nullptr) return kParamcInvalidArg;
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        size_t index = backupPointIndex(pContainer, pBackupPoint);
        if (index >= vector_Size(pContainer->pBackupPoints)) return kParamcInvalidArg;
        // Leaves the vector before it is destroyed, so that no later change records into freed
        // memory. Each point holds its own copies, so the other open points keep all they have
        // saved.
        vector_RemoveAt(pContainer->pBackupPoints, index);
        backupPointDestroy(pContainer->pHeap, pBackupPoint);
        return kOk;
    });
}

}  // namespace nlex
