// The component interface: the one operation table through which every
// component of the library is reached.
//
// Each module hands out one constant table from its GetInterface. The table
// is a row of pointer-sized words: two reserved words, then the operations
// every component has (ClassOpen, ClassClose, ObjOpen, ObjClose, ObjReopen).
// Pipeline stages continue with the stage operations (StageInterface below);
// service components continue with operations of their own, in a table type
// their module declares with a ComponentInterface as its first member. An
// operation a module lacks is a null word: callers test a word before they
// call it. Handles are passed as two arguments, pointer then tag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/result.h"

namespace nlex {

// What a stage's Process stores for the Process loop; the loop sets it to
// RESULTS_NONE_NEED_MORE_INPUT before each call.
enum ProcessResult : uint32_t {
    RESULTS_NONE_NEED_MORE_INPUT = 0,
    RESULTS_FULL = 1,
    RESULTS_PARTIAL = 2,
    RESULTS_PIPELINE_RESET = 3,
    RESULTS_NONE_NEED_MORE_TIME = 4,
};

using ClassOpenFn = ResultCode (*)(void *pContext, uint32_t contextTag, HandlePair *phClass);
using ClassCloseFn = ResultCode (*)(void *pClass, uint32_t classTag);
using ObjOpenFn = ResultCode (*)(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                                 HandlePair *phObject);
using ObjCloseFn = ResultCode (*)(void *pObject, uint32_t objectTag);
using ObjReopenFn = ResultCode (*)(void *pObject, uint32_t objectTag);

struct ComponentInterface {
    const void *pReserved[2];  // always null
    ClassOpenFn pfClassOpen;
    ClassCloseFn pfClassClose;
    ObjOpenFn pfObjOpen;
    ObjCloseFn pfObjClose;
    ObjReopenFn pfObjReopen;
};

// Stage operations. GetMimeTypes gives a list of content types ended by a
// null entry. ResourceUnload answers a code with condition 8 (invalid handle)
// for a resource that is not this stage's. Nothing in the library calls
// ResourceEnable or ResourceDisable.
using GetMimeTypesFn = ResultCode (*)(void *pObject, uint32_t objectTag, const char *const **ppTypes);
using ResourceLoadFn = ResultCode (*)(void *pObject, uint32_t objectTag, const char *pContentType,
                                      const char *pUri, const void *pData, uint32_t size, void *pReserved,
                                      uint32_t reservedTag, HandlePair *phResource);
using ResourceOpFn = ResultCode (*)(void *pObject, uint32_t objectTag, void *pResource, uint32_t resourceTag);
using ProcessStartFn = ResultCode (*)(void *pObject, uint32_t objectTag, void *pStreams, uint32_t streamsTag);
using ProcessFn = ResultCode (*)(void *pObject, uint32_t objectTag, void *pDatabase, uint32_t databaseTag,
                                 ProcessResult *pResult);
using ProcessEndFn = ResultCode (*)(void *pObject, uint32_t objectTag);

struct StageInterface {
    ComponentInterface common;
    GetMimeTypesFn pfGetMimeTypes;
    ResourceLoadFn pfResourceLoad;
    ResourceOpFn pfResourceUnload;
    ResourceOpFn pfResourceEnable;
    ResourceOpFn pfResourceDisable;
    ProcessStartFn pfProcessStart;
    ProcessFn pfProcess;
    ProcessEndFn pfProcessEnd;
};

// The word layout is part of the interface: one pointer-sized word each.
static_assert(sizeof(ClassOpenFn) == sizeof(void *));
static_assert(offsetof(ComponentInterface, pfClassOpen) == 2 * sizeof(void *));
static_assert(offsetof(ComponentInterface, pfObjReopen) == 6 * sizeof(void *));
static_assert(sizeof(ComponentInterface) == 7 * sizeof(void *));
static_assert(offsetof(StageInterface, pfGetMimeTypes) == 7 * sizeof(void *));
static_assert(offsetof(StageInterface, pfProcessEnd) == 14 * sizeof(void *));

// A stage's table seen through its common part; valid only for a table that
// is a StageInterface (every module of kind stage hands one out).
inline const StageInterface *component_AsStage(const ComponentInterface *pIface) {
    return reinterpret_cast<const StageInterface *>(pIface);
}

// GetInterface(version, out table): one per module.
using GetInterfaceFn = ResultCode (*)(uint32_t version, const ComponentInterface **ppIface);

// The version rule every GetInterface follows: a version of at most
// `maxVersion` (1 for every module but "dcteg", which takes 2) writes the
// module's table and gives 0; a higher version gives the module's condition-1
// failure and writes nothing. The output is required.
inline ResultCode component_GetInterface(uint32_t version, uint32_t maxVersion, const ComponentInterface *pTable,
                                         Module module, const ComponentInterface **ppIface) {
    if (ppIface == nullptr) return rc_Make(module, kCondInvalidArg);
    if (version > maxVersion) return rc_Make(module, kCondNotSupported);
    *ppIface = pTable;
    return kOk;
}

}  // namespace nlex
