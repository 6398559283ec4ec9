// The stage "fe/fe_normout" (log tag "FE_NORMOUT", handle tag 62387): the
// normalised orthography the library hands back.
//
// Process lays the sentence's words (types 4, 9 and 10) out in aligned
// depes layers, runs the depes module "normout" and writes the result back:
//
//   0  orthography: each word with the sentence character before it,
//      case-gender marks 0x1E tag 0x1F of "WORD_CASEGENDER" records
//   1  first character of LD_W_POS over each word (blank elsewhere)
//   2  first character of LD_W_CGN likewise
//   3  the orthography again, '~' under the case-gender marks
//   4  text-normalisation spans, only when "fecfg" sets "usetntag"
//
// Output layer 0 is cut into words at ' ', '_' and 0x16 (a 0x16 in output
// layer 3 asks to join the words around it) and compared word by word with
// the old LD_SE_TEXT. A word that differs replaces the old one in the new
// text; the case-gender marks inside it set the tags of the next
// "WORD_CASEGENDER" records; the word table's positions and the markers'
// current positions follow the shift. Joined words become one record (the
// text between them a '-', the transcriptions joined by '-'), and the rule
// engine's value cell B grows by the total shift (two's complement).
//
// Marker positions are relative to the first marker's; the leading markers
// at that position, and any before it, are never moved, and no position
// goes below it or wraps. A module "normout" that is missing or overflows
// changes nothing; an out-of-memory run fails. A new text beyond 65535
// bytes, a case-gender mark without its record or its closing 0x1F ("Wrong
// normout depes grammar") and a word outside the sentence text are refused
// with 43001 (0x8B802007) before anything is written; out of memory is
// 43000 (0x8B80200A). The join list grows as needed: any number of joins,
// for words of any ordinal.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagFeNormOut = 62387;

// Versions 0 and 1 give the stage table; a higher version 0x8B802001.
ResultCode fe_normout_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
