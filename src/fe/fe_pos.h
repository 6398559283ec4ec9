// The stage "fe/fe_pos" (log tag "FE_POS", handle tag 62341, messages
// 35000-35001): chooses the part of speech and case-gender of the words.
//
// The considered records ("WORD_DCT", "WORD_CROSSTOKEN", "WORD_USER") with
// one LD_W_FROMPOS, met one after the other, are the alternatives of one
// position. The sentence becomes three aligned layers for the depes module
// "partofspeech": the orthography (the words, each after the one character
// of the text before it), the parts of speech and the case-gender texts of
// each position's distinct alternatives, highest priority first, joined by
// '\', every position padded with '~' to one width in all three layers.
// The module's layers 1 and 2 are read back as tokens (runs without '~',
// ' ' and NUL), one pair per position: an alternative whose LD_W_POS holds
// the token (or either is "*") gets the two tokens as LD_W_POS and
// LD_W_CGN; the others of its position are deleted, or, when none matched,
// kept with both texts cut at their first '\'.
//
// Any number of alternatives and texts of any length are held; the layers
// are sized from the words. A considered record without LD_W_POS or
// LD_W_CGN fails as the database does; a word span outside the text is
// refused (35001, 0x89E02007); a failed allocation reports 35000
// (0x89E0200A).
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagPos = 62341;

// Versions 0 and 1 give the stage's table; a higher version 0x89E02001.
ResultCode fe_pos_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
