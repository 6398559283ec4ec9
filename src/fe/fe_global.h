// The stage "fe/fe_global" (log tag "FE_GLOBAL", handle tag 62344): the
// language's sentence-level pronunciation rules.
//
// Process lays the whole sentence out in aligned depes layers, runs the
// depes module "global" over them (the voice grammar's when it has one) and
// cuts the rewritten transcription layer back into the words' LD_W_PHON:
//
//   0  transcriptions with group, pause, separator and case-gender marks
//   1  orthography (the words' text), canonicalised with the domain "normal"
//   2  first character of LD_W_POS over the word's width
//   3  first character of LD_W_CGN over the word's width
//   4  LD_W_LNG as a character ('~' for none) over the word's width
//   5  LD_W_HEXA
//   6  text-normalisation spans ('X' and 'Y' span texts of "WORD_INT_TN"
//      records), only when "fecfg" sets "usetntag"
//
// The words laid out are those of types 4 and 9 to 14 with a transcription;
// "WORD_CASEGENDER" records add a mark 0x1E tag 0x1F (before the single '*'
// of the word they fall inside, else after it). The output is cleaned (0x13
// becomes '"' or an apostrophe, '~' goes, 0xAD becomes '~'), a question
// gets the question tag before its last three words, and each laid-out word
// takes the next output token (up to ' ' or '#', a leading '-' dropped).
//
// Layers grow as they are built, so every mark, second transcription part,
// span text and the question tag fits; a layer of more than 65535 bytes is
// refused (38001, 0x8A102007), as is a word whose positions lie outside the
// sentence text. Messages: 38000 out of memory (0x8A10200A), 38001 invalid
// argument. Database, lexicon and rule-engine failures are returned as they
// come; words already rewritten stay so.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagFeGlobal = 62344;

// Versions 0 and 1 give the stage table; a higher version 0x8A102001.
ResultCode fe_global_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
