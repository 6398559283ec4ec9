// The object container: an ordered map from object name to ObjcRecord under
// one lock per container.
#include "runtime/objc.h"

#include <cstring>

#include "runtime/map.h"

namespace nlex {

// Counts the references to each named record, so that a name cannot be withdrawn while someone
// holds it. The operations on an open container do their map work in a lambda that critsec_Run
// executes under the lock, and get, release and unregister share their lookup in onRecord. Two
// counts move together: referencedRecords changes only when a record's refCount leaves or reaches
// 0, so records with counts 2, 0 and 1 give 2. Once a close has set pNames to null, the container
// is fit only for another close.
struct ObjContainer {
    HandlePair hContext;
    const ServiceContext *pContext;
    Heap *pHeap;
    CritSec *pLock;
    Map *pNames;
    uint32_t referencedRecords;  // records whose count is above 0: close needs no walk
};

namespace {

// The map calls this to make its own copy of a value, which is why registration can pass a local
// variable. The copy is flat: the interface and handle are shared with the registrant.
ResultCode recordCopy(const void *pValue, Heap *pHeap, void **ppCopy) {
    auto *pCopy = static_cast<ObjcRecord *>(heap_Malloc(pHeap, sizeof(ObjcRecord)));
    if (pCopy == nullptr) return kMapErrNoMemory;
    std::memcpy(pCopy, pValue, sizeof(ObjcRecord));
    *ppCopy = pCopy;
    return kOk;
}

// Frees the record alone; the object behind its handle is left untouched.
void recordFree(void *pCopy, Heap *pHeap) { heap_Free(pHeap, pCopy); }

// Hands out a pointer to the map's stored record, so changes through it are lasting and need the
// lock held. On failure *ppRecord is not written.
ResultCode findRecord(const ObjContainer *pContainer, const char *pName, ObjcRecord **ppRecord) {
    void *pValue = nullptr;
    ResultCode rc = map_Find(pContainer->pNames, pName, &pValue);
    if (rc_Ok(rc)) *ppRecord = static_cast<ObjcRecord *>(pValue);
    return rc;
}

// Runs `work(record)` under the lock on the record of the name. An absent
// name gives the map's not-found code, restamped as the container's when
// `restamp` is set.
template <typename Work>
ResultCode onRecord(ObjContainer *pContainer, const char *pName, bool restamp, Work work) {
    // Lookup and work share one hold of the lock, so the record cannot be removed between them.
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        ObjcRecord *pRecord = nullptr;
        ResultCode rc = findRecord(pContainer, pName, &pRecord);
        // Restamping turns the map's 0x89002014 into the container's 0x8B602014.
        if (rc_Failed(rc)) return restamp ? rc_Restamp(rc, Module::ObjC) : rc;
        return work(pRecord);
    });
}

}  // namespace

ResultCode objc_ObjOpen(uint32_t, void *pContext, uint32_t contextTag, ObjContainer **ppContainer) {
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (ppContainer == nullptr) return kObjcInvalidArg;
    *ppContainer = nullptr;
    // Zeroed memory starts referencedRecords at 0, matching the empty map.
    auto *pContainer = static_cast<ObjContainer *>(heap_Calloc(pCtx->pHeap, 1, sizeof(ObjContainer)));
    if (pContainer == nullptr) return kObjcNoMemory;
    pContainer->hContext = HandlePair{pContext, contextTag};
    pContainer->pContext = pCtx;
    pContainer->pHeap = pCtx->pHeap;
    rc = critsec_Create(pCtx->pLocks, pCtx->pHeap, &pContainer->pLock);
    if (rc_Failed(rc)) {
        heap_Free(pCtx->pHeap, pContainer);
        return rc;
    }
    rc = map_Create(pCtx->pHeap, 0, map_StrDup, map_StrFree, map_StrCmp, recordCopy, recordFree,
                    &pContainer->pNames);
    // Undoes the steps in reverse order. The caller's pointer is still null here, as it is set
    // only once the container is complete.
    if (rc_Failed(rc)) {
        critsec_Destroy(pContainer->pLock);
        heap_Free(pCtx->pHeap, pContainer);
        return kObjcNoMemory;
    }
    *ppContainer = pContainer;
    return kOk;
}

ResultCode objc_ObjClose(ObjContainer *pContainer) {
    if (pContainer == nullptr) return kObjcInvalidArg;
    ResultCode rc = kOk;
    if (pContainer->pNames != nullptr) {  // null: emptied by a close whose lock destroy failed
        rc = critsec_Run(pContainer->pLock, [&]() -> ResultCode {
            // Checked under the same lock as the destroy, so no get can add a reference in
            // between.
            if (pContainer->referencedRecords > 0) return kObjcBusy;
            map_Destroy(pContainer->pNames);
            pContainer->pNames = nullptr;
            return kOk;
        });
        // The map pointer decides, not rc: if leaving the lock failed after the map was destroyed,
        // rc is a failure but the close must still go on.
        if (pContainer->pNames != nullptr) return rc;  // refused, or the lock could not be taken
    }
    ResultCode rcDestroy = critsec_Destroy(pContainer->pLock);
    // An earlier failure to leave the lock takes precedence over this one. A repeated close finds
    // pNames null and comes straight back to the destroy.
    if (rc_Failed(rcDestroy)) return rc_Ok(rc) ? rcDestroy : rc;  // the lock stays for another close
    heap_Free(pContainer->pHeap, pContainer);
    return rc;
}

ResultCode objc_RegisterObject(ObjContainer *pContainer, const char *pName, const ObjcRecord *pWords) {
    if (pContainer == nullptr || pName == nullptr || pWords == nullptr) return kObjcInvalidArg;
    return critsec_Run(pContainer->pLock, [&]() -> ResultCode {
        ObjcRecord *pRecord = nullptr;
        if (rc_Ok(findRecord(pContainer, pName, &pRecord))) {
            // The assignment below overwrites the whole record, count included. With 3 holders,
            // losing the count would make their later releases fail as busy.
            uint16_t count = pRecord->refCount;
            *pRecord = *pWords;
            pRecord->refCount = count;
            return kOk;
        }
        ObjcRecord fresh = *pWords;
        // The registrant's count is dropped, because a new record starting above 0 would not be
        // included in referencedRecords.
        fresh.refCount = 0;
        return map_Insert(pContainer->pNames, pName, &fresh);
    });
}

ResultCode objc_GetObject(ObjContainer *pContainer, const char *pName, ObjcRecord **ppRecord) {
    if (pContainer == nullptr || pName == nullptr || ppRecord == nullptr) return kObjcInvalidArg;
    return onRecord(pContainer, pName, true, [&](ObjcRecord *pRecord) -> ResultCode {
        // The count must not wrap: at 0 the object could be closed under a
        // holder.
        if (pRecord->refCount == kObjcMaxReferences) return kObjcBusy;
        // The test sees the old count: going from 0 to 1 adds a referenced record, going from 1 to
        // 2 does not.
        if (pRecord->refCount++ == 0) ++pContainer->referencedRecords;
        *ppRecord = pRecord;
        return kOk;
    });
}

ResultCode objc_ReleaseObject(ObjContainer *pContainer, const char *pName) {
    if (pContainer == nullptr || pName == nullptr) return kObjcInvalidArg;
    return onRecord(pContainer, pName, true, [&](ObjcRecord *pRecord) -> ResultCode {
        // Without this check an extra release would wrap the count from 0 to 65535 and block
        // unregistering.
        if (pRecord->refCount == 0) return kObjcBusy;
        if (--pRecord->refCount == 0) --pContainer->referencedRecords;
        return kOk;
    });
}

ResultCode objc_UnregisterObject(ObjContainer *pContainer, const char *pName) {
    if (pContainer == nullptr || pName == nullptr) return kObjcInvalidArg;
    return onRecord(pContainer, pName, false, [&](ObjcRecord *pRecord) -> ResultCode {
        // Only records at count 0 get past this, so referencedRecords needs no change on removal.
        if (pRecord->refCount > 0) return kObjcBusy;
        return map_Remove(pContainer->pNames, pName);
    });
}

}  // namespace nlex
