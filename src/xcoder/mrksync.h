// The marker mapper "xcoder/mrksync": marker positions of the preprocessor
// mapped back to byte offsets of the host's input through the transcoder's
// sync stream (what it does is described with the transcoder, in
// xcoder/xcoder.h).
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

// Registry name "xcoder/mrksync": the stage table for versions 0 and 1
// (ObjOpen, ObjClose, ProcessStart, Process, ProcessEnd); 0x88102001 above.
ResultCode mrksync_GetInterface(uint32_t version, const ComponentInterface **ppIface);

// Maps the UTF-16 byte position `pos` through the sync entries
// `pEntries[0 .. count-1]`, the first of which is entry number `first` of
// the stream: inside them, the entry; at or beyond their end, the last
// entry + 1; before them, the first entry. With no entry, `pos` itself.
// `*pOutside` tells whether pos lay outside the entries (for the trace).
uint32_t mrksync_MapPosition(const uint8_t *pEntries, uint32_t count, uint32_t first, uint32_t pos, int *pOutside);

}  // namespace nlex
