// The operation table of the rule-engine service, object "FE_DEPES".
//
// One service object per engine, shared by every stage that runs grammars:
// its aligned layers, marker array and two value cells pass from stage to
// stage. A stage sets layer 0 first (it defines the length and blanks the
// other layers), then the other layers it fills and optionally the markers,
// runs a module by name and reads the layers back. Every operation takes the
// object's pair first; layers are 0-based and carry no terminator.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr char kDepesObjectName[] = "FE_DEPES";

using DepesInitModuleFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pGrammarName, uint16_t *pLayerCount);
using DepesExitModuleFn = ResultCode (*)(void *pObj, uint32_t tag);
using DepesSetLayerFn = ResultCode (*)(void *pObj, uint32_t tag, int32_t layer, const uint8_t *pText,
                                       uint16_t length);
using DepesGetLayerFn = ResultCode (*)(void *pObj, uint32_t tag, int32_t layer, uint8_t **ppText,
                                       uint16_t *pLength);
using DepesExecModuleFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pModuleName);
using DepesSetMarkerFn = ResultCode (*)(void *pObj, uint32_t tag, const uint8_t *pMarkers, int32_t length);
using DepesGetMarkerFn = ResultCode (*)(void *pObj, uint32_t tag, uint8_t **ppMarkers, uint16_t *pLength);
using DepesSetValueFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t value, int32_t selector);
using DepesGetValueFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t *pValue, int32_t selector);

// Selector of the value cells: 1 cell A, any other cell B.
inline constexpr int32_t kDepesCellA = 1;
inline constexpr int32_t kDepesCellB = 2;

// Words 4 to 6 are ObjOpen, ObjClose and ObjReopen; the service's own
// operations are words 7 to 16, in this order.
struct DepesInterface {
    ComponentInterface common;
    DepesInitModuleFn pfInitModule;
    DepesExitModuleFn pfExitModule;
    DepesSetLayerFn pfSetLayer;
    DepesGetLayerFn pfGetLayer;
    DepesExecModuleFn pfExecModule;
    DepesSetMarkerFn pfSetMarker;
    DepesGetMarkerFn pfGetMarker;
    DepesSetValueFn pfSetValue;
    DepesGetValueFn pfGetValue;
    DepesSetLayerFn pfSetLayerEx;  // a layer the grammar lacks is no error
};

static_assert(offsetof(DepesInterface, pfInitModule) == 7 * sizeof(void *));
static_assert(offsetof(DepesInterface, pfSetLayerEx) == 16 * sizeof(void *));
static_assert(sizeof(DepesInterface) == 17 * sizeof(void *));

// The table of a component record taken from the object container.
inline const DepesInterface *fe_depes_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const DepesInterface *>(pIface);
}

}  // namespace nlex
