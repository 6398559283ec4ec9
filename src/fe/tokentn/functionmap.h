// Function maps of the token normaliser: the check functions (slot 0, node
// kinds 4-10) and the expansion functions (slot 1, kinds 1 and 2), found by
// the kind of a function-tree node.
//
// Each map is a runtime Map whose keys (the kinds) and values (the
// functions) are stored as they are, without copies; keys are ordered by
// their integer value and unique.
#pragma once

#include "fe/tokentn/tokentn_data.h"

namespace nlex {

inline constexpr uint32_t kFunctionMapChecks = 0;
inline constexpr uint32_t kFunctionMapExpansions = 1;
inline constexpr uint32_t kFunctionMapSlots = 2;

ResultCode fe_functionmap_ObjOpen(TokenTn *pObj);
ResultCode fe_functionmap_CreateMap(TokenTn *pObj, Map **ppMap);
// Stores the map in the slot, which owns it from then on (a map already
// there is destroyed). A slot of 2 or more is refused.
ResultCode fe_functionmap_SetMap(TokenTn *pObj, uint32_t slot, Map *pMap);
// Registers `function` under `kind` in the map (for the stage that fills
// the maps).
ResultCode fe_functionmap_AddFunction(Map *pMap, uint32_t kind, TokentnFunction function);
// The function of `kind` in the slot's map, or null; always 0.
ResultCode fe_functionmap_GetFunction(TokenTn *pObj, uint32_t slot, uint32_t kind, TokentnFunction *pFunction);
ResultCode fe_functionmap_ObjClose(TokenTn *pObj);

}  // namespace nlex
