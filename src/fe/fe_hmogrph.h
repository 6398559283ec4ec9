// The stage "fe/fe_hmogrph" (log tag "FE_HMOGRPH", handle tag 62342,
// messages 36000-36001): chooses one reading of each homograph.
//
// A word with several readings arrives as consecutive "WORD_DCT" records of
// the word chain with one LD_W_FROMPOS (records of other types between them
// do not end the group), each with its reading's tag (LD_W_TNTAG) and rank
// (LD_W_PRIORITY). Each member of a group is judged in its context by the
// depes module "disambiguate_homographs": layer 0 holds the text from three
// words before to three words after the word, with 0x15 around the word's
// core (the word without leading and trailing punctuation of "fecfg"
// "punc"), layer 1 the reading's tag between 0x15 marks under the core,
// '~' padding the shorter of core and tag. A reading whose marks survive
// the module is rejected: its priority becomes 0. A tag ten or more
// characters longer than the core is rejected without running the module.
// Layers 2 and up are blank when the module runs (setting layer 0 blanks
// them).
//
// Then each group keeps one record: the highest priority (on equal
// priorities, a reading without language wins over a chosen one whose
// language differed from the running reference language); a
// "MARKER_SET_PARTOFSPEECH" marker of value 0x40 at or before the group's
// position reverses the choice. A "WORD_DCT" record without LD_W_LNG counts
// as language 0. The others are deleted once the walk has passed them.
//
// Word spans outside the sentence text are refused (36001, 0x89F02007); a
// failed buffer growth reports 36000 (0x89F0200A); database and depes
// failures end the stage as they came.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagHmogrph = 62342;

// Versions 0 and 1 give the stage's table; a higher version 0x89F02001.
ResultCode fe_hmogrph_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
