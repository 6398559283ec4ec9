// The marker stage phonmapmrk: copies the preprocessor's marker stream to a
// new version of it and turns every MARKER_PHONEME (one engine symbol in the
// value's low byte) into a MARKER_PHONEME_KVP holding the K&V+ name of that
// symbol in the voice map of "PHONMAP", as its own UTF-16 text (null when
// the voice map does not know the symbol; the stream's copy of a null text
// is the empty text, as for every string marker).
//
// The stage has no GetInterface and no registry name, so no pipeline opens
// it; phonmapmrk_Table gives its table to whoever builds one by hand. It
// works only when "PHONMAP" is registered, the parameter "markermode" (which
// must be set) has bit value 4, and "phonmapmrkenabled" is not set to 0.
//
// Records are counted in sizeof(PpMarker) and only whole records are copied;
// a partial record stays in the input until it is complete. Log tag
// "PHONMAP", handle tag 29349, codes of module 0xA7 (0x8A702007 invalid
// argument, 0x8A702008 invalid handle, 0x8A70200A out of memory), messages
// 45101-45106.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagPhonMapMrk = 29349;
inline constexpr uint16_t kPhonMapMrkWriterId = 167;

const StageInterface *phonmapmrk_Table();

}  // namespace nlex
