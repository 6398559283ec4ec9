// Function maps: two runtime maps from node kinds to functions.
#include "fe/tokentn/functionmap.h"

#include <cstdint>

#include "runtime/log.h"
#include "runtime/map.h"

namespace nlex {

namespace {

constexpr ResultCode kMapCallbackNull = kTokentnErrInvalidArg;  // 0x89602007

// Keys and values are stored as given: the map holds no copies.
ResultCode storeAsIs(const void *pItem, Heap * /*pHeap*/, void **ppCopy) {
    if (pItem == nullptr || ppCopy == nullptr) return kMapCallbackNull;
    *ppCopy = const_cast<void *>(pItem);
    return kOk;
}

// Pairs with storeAsIs: the map holds bare values and not allocations, so dropping an entry or
// destroying the map has nothing to free.
void releaseNothing(void * /*pItem*/, Heap * /*pHeap*/) {}

// Orders keys by the integer held in the pointer, without dereferencing it. It compares instead of
// subtracting because the difference of two uintptr_t values may not fit in an int.
int compareKinds(const void *pA, const void *pB) {
    const auto a = reinterpret_cast<uintptr_t>(pA);
    const auto b = reinterpret_cast<uintptr_t>(pB);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A kind as a key: 0 would be a null key, which the map refuses, so every
// kind is stored one higher.
const void *keyOf(uint32_t kind) { return reinterpret_cast<const void *>(static_cast<uintptr_t>(kind) + 1); }

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }

}  // namespace

ResultCode fe_functionmap_ObjOpen(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr) return kTokentnErrInvalidArg;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "fe_functionmap : ObjOpen Begin");
    ResultCode rc = kOk;
    // Zeroed memory makes both slots null, which SetMap relies on to tell an empty slot from one
    // whose map must be destroyed.
    pObj->ppFunctionMaps = static_cast<Map **>(heap_Calloc(pObj->pContext->pHeap, kFunctionMapSlots, sizeof(Map *)));
    if (pObj->ppFunctionMaps == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
        rc = kTokentnErrNoMemory;
    }
    log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "fe_functionmap : ObjOpen End (%x)", rc);
    return rc;
}

ResultCode fe_functionmap_CreateMap(TokenTn *pObj, Map **ppMap) {
    if (pObj == nullptr || pObj->pContext == nullptr || ppMap == nullptr) return kTokentnErrInvalidArg;
    // The same copy and release pair serves keys and values, so the map owns neither. The new map
    // belongs to the caller until SetMap puts it in a slot.
    const ResultCode rc = map_Create(pObj->pContext->pHeap, 0, storeAsIs, releaseNothing, compareKinds, storeAsIs,
                                     releaseNothing, ppMap);
    if (rc_Failed(rc)) log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnFunctionMap, "%s%x", "kverror", rc);
    return rc;
}

ResultCode fe_functionmap_SetMap(TokenTn *pObj, uint32_t slot, Map *pMap) {
    if (pObj == nullptr || pObj->ppFunctionMaps == nullptr || slot >= kFunctionMapSlots) return kTokentnErrInvalidArg;
    // Setting the map that is already there must not destroy it, or the slot would keep a dangling
    // pointer. Passing null destroys the old map and leaves the slot empty.
    if (pObj->ppFunctionMaps[slot] != nullptr && pObj->ppFunctionMaps[slot] != pMap)
        map_Destroy(pObj->ppFunctionMaps[slot]);
    pObj->ppFunctionMaps[slot] = pMap;
    return kOk;
}

ResultCode fe_functionmap_AddFunction(Map *pMap, uint32_t kind, TokentnFunction function) {
    if (pMap == nullptr || function == nullptr) return kTokentnErrInvalidArg;
    // Kind 4 goes in under key 5. GetFunction has to build its key through the same keyOf, or the
    // lookup misses by one.
    return map_Insert(pMap, keyOf(kind), reinterpret_cast<const void *>(function));
}

ResultCode fe_functionmap_GetFunction(TokenTn *pObj, uint32_t slot, uint32_t kind, TokentnFunction *pFunction) {
    if (pFunction == nullptr) return kOk;
    *pFunction = nullptr;
    // The output is already null here, so bad arguments and an unknown kind look the same: kOk
    // with no function. Callers must test the pointer, not the result.
    if (pObj == nullptr || pObj->ppFunctionMaps == nullptr || slot >= kFunctionMapSlots) return kOk;
    void *pValue = nullptr;
    if (rc_Ok(map_Find(pObj->ppFunctionMaps[slot], keyOf(kind), &pValue)) && pValue != nullptr)
        *pFunction = reinterpret_cast<TokentnFunction>(pValue);
    return kOk;
}

ResultCode fe_functionmap_ObjClose(TokenTn *pObj) {
    if (pObj == nullptr || pObj->ppFunctionMaps == nullptr) return kTokentnErrInvalidHandle;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "fe_functionmap : ObjClose Begin");
    // The maps go before the array that holds their pointers. Clearing the field afterwards makes
    // a second close return kTokentnErrInvalidHandle.
    for (uint32_t i = 0; i < kFunctionMapSlots; ++i) map_Destroy(pObj->ppFunctionMaps[i]);
    log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "fe_functionmap : ObjClose End (%x)", kOk);
    heap_Free(pObj->pContext->pHeap, pObj->ppFunctionMaps);
    pObj->ppFunctionMaps = nullptr;
    return kOk;
}

}  // namespace nlex
