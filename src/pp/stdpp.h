// The "pp/text" stage: the preprocessor's shell in the pipeline.
//
// It reads the request's UTF-16 text stream, and for each Process call has
// the sequencer (pp/seq.h) deliver one element (a sentence, or by "readmode"
// a character or a word) with its markers, escape sequences turned into
// markers and each word marked; it writes the element's text to its output
// text stream "text/plain;charset=utf-16" and the element's markers to the
// marker stream (PpMarker records). Every element but the last answers
// RESULTS_PARTIAL; the last answers RESULTS_FULL with both output streams
// closed; an input that needs more text answers
// RESULTS_NONE_NEED_MORE_INPUT; an immediate voice switch
// RESULTS_PIPELINE_RESET. The stage object owns the seven tag arrays.
//
// Handle tag 14357, log tag "STDPP", module number 0x11: 0x81102008 a
// handle of another tag, 0x81102007 a null object or argument (also after a
// failed reopen, which drops the sequencer), 0x81102011 Process without
// ProcessStart, 0x8110200A out of memory. Messages 1900-1903 (streams) and
// 1924 (resource arguments).
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

struct ParamContainer;

inline constexpr uint32_t kTagStdPp = 14357;
inline constexpr uint16_t kStdPpWriterId = 17;

// Registry name "pp/text": versions 0 and 1; 0x81102001 above.
ResultCode stdpp_GetInterface(uint32_t version, const ComponentInterface **ppIface);
// Deletes the pp parameters the sequencer and its parts publish; an absent
// one is passed over, any other failure stops and is returned.
ResultCode stdpp_DeleteParams(ParamContainer *pParams);

}  // namespace nlex
