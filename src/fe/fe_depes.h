// The rule-engine service "fe/fe_depes" (object "FE_DEPES", tag 62334).
//
// One object per engine holds the aligned layers, the marker array, the
// common text length, two value cells and the grammars of the language and,
// optionally, of the voice; every stage that runs grammars fetches it by
// name (operation table: fe/depes_interface.h). The grammar entries are
//   [fedataprefix] "depes/" langcode "/" fecfg            (language)
//   [fedataprefix] "depes/" langcode "/" voice "/" fecfg  (voice)
// lower-cased, each tried again without the "fecfg" part; "voice" must be
// set. The module "global" of a voice grammar replaces the language's; every
// other module comes from the language grammar.
//
// Every layer buffer and the marker array hold the capacity, 1024 bytes
// after open; a text of length n grows them to 3n, and 3n must stay below
// 32768 (a longer text is refused with 42001, 0x89702007).
//
// Messages 42000-42006: 42000 out of memory (0x8970200A), 42001 invalid
// argument (0x89702007), 42002 no grammar file (0x89702014), 42003 layer
// counts differ (0x89702019), 42005 overflow (0x89702000), 42006 wrong file
// header (0x89702019). An unknown module is traced only (0x89702014).
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/result.h"

namespace nlex {

inline constexpr uint32_t kTagDepes = 62334;
inline constexpr uint16_t kDepesInitialCapacity = 1024;
inline constexpr uint32_t kDepesCapacityLimit = 32768;  // three times a text length stays below

// Versions 0 and 1 give the table; a higher version 0x89702001.
ResultCode fe_depes_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
