// The stage "fe/fe_phrasing" (log tag "FE_PHRASING", handle tag 62343,
// messages 37000-37001): sets the pauses of the sentence (LD_W_SILDUR of
// the "WORD_DCT", "WORD_CROSSTOKEN" and "WORD_USER" records).
//
// The sentence is divided into regions, each headed by a "WORD_USER_TN"
// record whose LD_W_TNTAG names its domain. A region takes in the regions
// after it while their tags are equal, or while the "fecfg" keys "phrasing_"
// + tag (counted only with exactly one value) tie the two tags together.
// Each such stretch becomes two layers for the depes module "phrasing" (run
// as "phrasing_" + tag first unless the tag is "normal"): the orthography,
// canonicalised for the region's domain, and the parts of speech, each word
// padded with '~' to the longer of the two. A '#' right after a word in the
// module's layer 0 gives that word a pause ('#' at the very start gives it
// to the word before the stretch): the region's duration when it has one
// (parameter "tnpausedur" + tag, or in a "spell" region the last
// "MARKER_SET_SPELL_PAUSE" before the region's end), else the number of a
// following "[n]", else 200. A word without a mark keeps a pause it has.
// When the first stretch starts the text and its layer 2 holds a 'W', the
// sentence's last '?' becomes '.' (unless first or after a blank).
// "MARKER_INSERT_PAUSE" markers of the input give their value to the word
// before them. Every duration is clamped to 65535.
//
// Word spans outside the text are refused (37001, 0x8A002007); a failed
// allocation reports 37000 (0x8A00200A); database, lexicon and depes
// failures end the stage as they came, pauses written so far staying.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagPhrasing = 62343;

// Versions 0 and 1 give the stage's table; a higher version 0x8A002001.
ResultCode fe_phrasing_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
