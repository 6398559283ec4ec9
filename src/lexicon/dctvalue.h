// The value of a user-dictionary look-up as UTF-16 text, shared by the
// user-dictionary manager and the user-dictionary stage.
//
// A phonetic value is the transcriptions of the first `wanted` results
// joined by 0x12, each byte widened with its sign as every 8-bit text is; a
// replacement is the first result's UTF-8 text converted. A result's text
// ends at its first NUL or its length, whichever comes first.
#pragma once

#include <cstdint>

#include "lexicon/dctiface.h"
#include "runtime/wstr.h"

namespace nlex {

// The separator of joined transcriptions.
constexpr WChar kDctJoinUnit = 0x12;

enum class DctValueWrite : uint8_t {
    Ok,
    BufferSmall,  // the value and its terminator do not fit
    BadText,      // a replacement that is no complete UTF-8 text
    OtherType,    // neither a phonetic value nor a replacement
};

// Writes the value of `count` (>= 1) results into pOut with a terminating 0.
// *pLength: in, the capacity of pOut in units, the terminator included;
// out, on Ok, the units written before the terminator. Nothing is written
// past the capacity.
DctValueWrite dctvalue_WriteUtf16(const DctResult *pResults, uint32_t count, uint32_t wanted, WChar *pOut,
                                  uint16_t *pLength);

}  // namespace nlex
