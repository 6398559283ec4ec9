// The literal-reading stage "fe/fe_unixlit" (log tag "FE_UNIXLIT", handle
// tag 62345, codes 0x8A60xxxx, messages 39000-39001).
//
// It turns the UTF-16 text of one text element and its markers
// ("text/plain;charset=utf-16" and the marker stream, as "pp/text" and the
// stages after it write them) into 8-bit depes text ("text/plain;charset=
// depes": the element's bytes and one NUL) and a new version of the marker
// stream whose positions count bytes of that text. ASCII letters, digits
// and the blank pass unchanged; every other character is replaced by what
// the "unixlit" dictionary gives for its code (the key is the code in
// lower-case hexadecimal, "e9" for U+00E9; a value is "reading", "spelled
// form" and "language", separated by the dictionary's separator) or
// dropped when it has no entry.
//
// The markup's literal reading modes act here: MARKER_SET_TN "spell",
// "spell:strict", "characters" spell every character, "spell:alphanumeric",
// "alphanumeric" and "digits" spell letters and digits only; a spelled form
// longer than one byte is enclosed in two 0x11 bytes. MARKER_SET_SPELL_PAUSE
// spells until its value 0, which leaves as a MARKER_SET_TN restoring the
// type in force before. A MARKER_SET_TYPE_OF_INPUT pair encloses phonetic
// input: the span is written as one 0x15 per phonetic word, the opening
// marker leaves as MARKER_SET_PHON with the span's text. An element of a
// single character is spelled and gets MARKER_SET_TN "spell" and "normal"
// around it. The language of every output byte (MARKER_SET_LANG markers,
// the "unixlit" language field, Latin-script letters when the "fecfg" key
// "uselatin" begins with '1') is written as one MARKER_SET_LANG per run of
// equal language; the stage's own input MARKER_SET_LANG leave as
// MARKER_SYNC.
//
// Positions: a marker is acted on only when its curPos is the element's
// start (the element marker's curPos, 0 without markers) plus twice a
// character index; every marker is handled in array order before the first
// character at or after its position, and a position outside the text is
// clamped to it. Output positions are kept in 32 bits; an element whose
// depes text would pass 65535 bytes with its NUL is refused (39001,
// 0x8A602007) instead of wrapping a 16-bit position.
//
// The value cells of "FE_DEPES": both are set to 0 at ProcessStart; cell A
// is added to every output position, cell B grows by each element's
// difference of output bytes and input bytes.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagUnixLit = 62345;
inline constexpr uint16_t kUnixLitWriterId = 0xA6;
inline constexpr char kUnixLitTextIn[] = "text/plain;charset=utf-16";
// Bytes of one element's depes text, its NUL included.
inline constexpr uint32_t kUnixLitMaxOutput = 65535;

inline constexpr uint32_t kMsgUnixLitNoMemory = 39000;
inline constexpr uint32_t kMsgUnixLitInvalidArg = 39001;
inline constexpr ResultCode kRcUnixLitInvalidArg = 0x8A602007u;
inline constexpr ResultCode kRcUnixLitNoMemory = 0x8A60200Au;
inline constexpr ResultCode kRcUnixLitInvalidHandle = 0x8A602008u;

// Versions 0 and 1 give the stage table; a higher version 0x8A602001.
ResultCode fe_unixlit_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
