// The stage "fe_deinitlingdb" (log tag "FE_DEINITLINGDB", handle tag
// 62337): the linguistic database of a sentence turned back into streams.
//
// It has no registry name, so no pipeline opens it and its parameter
// "usewordorthography" has no effect on the library; its operation table is
// reached only through fe_deinitlingdb_Interface.
//
// ProcessStart opens three writers (writer id 154), in this order:
//   "text/plain;charset=depes"                       the sentence text and its NUL
//   "application/x-lumaspeak-markers-pp;version=4.0" the sentence's markers
//   "text/x-lumaspeak-phonemes;charset=tts"          the phoneme text
// Process writes them from the database and then clears it:
//   - phoneme text: "#" (with "[pause]" when the leading markers hold a
//     MARKER_INSERT_PAUSE), the transcriptions of the words of types 4, 9
//     to 14 joined by "-*", or by "%#[pause]" after a word with a pause,
//     prompt spans in 0x10 0x12 / 0x12 0x10 (types 13 and 11) and 0x10 0x13
//     / 0x13 0x10 (types 14 and 12), then "#" (with "[pause]" when a marker
//     after the last word is a pause) and a NUL. Unless
//     "usewordorthography" is 1, every '*' of a transcription that is not
//     its first character and not after '-' becomes '-', in the database
//     too.
//   - markers: each moved to the phoneme-text position of the first word
//     that starts at or after it (after the last word: the end); the
//     leading markers stay at the base, and the first marker's length
//     grows by the difference between the phoneme text and the sentence
//     text. Cell A of the rule engine grows by that difference and cell B,
//     and cell B becomes 0.
//   - a sentence text shorter than 2 bytes gives the text "##" alone; a
//     sentence without text gives "##" and its markers unchanged.
// When LD_SE_EOS is 1 the streams are closed; ProcessEnd closes them too.
//
// Out of memory is message 31000 (0x89A0200A); stream and database
// failures are returned as they come.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagFeDeinitLingDb = 62337;
inline constexpr uint16_t kDeinitLingDbWriterId = 154;
inline constexpr char kPhonemeContentType[] = "text/x-lumaspeak-phonemes;charset=tts";

// The stage's operation table.
const ComponentInterface *fe_deinitlingdb_Interface();

}  // namespace nlex
