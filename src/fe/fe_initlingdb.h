// The stage "fe/fe_initlingdb" (log tag "FE_INITLINGDB", handle tag 62336):
// the first stage that works on the linguistic database.
//
// For each text element it reads the depes text ("text/plain;charset=depes",
// one NUL-terminated element) and the element's markers from the stream
// broker (both opened as reader, writer id 14, at ProcessStart), resets the
// database and writes the sentence record: LD_SE_TEXT (the text with its
// NUL), LD_SE_MARKERS (the element's markers) and LD_SE_EOS (1 once the
// input has ended with nothing left). The lexicon service cuts the text into
// basic token records (fe_dctlkp_Tokenize); then every stretch of text
// between the markers that set the text-normalisation type
// (MARKER_SET_TN), the language (MARKER_SET_LANG), spelling
// (MARKER_SET_SPELL_PAUSE) or a phonetic input (MARKER_SET_PHON) gets one
// TOKEN_USER_TN record whose LD_T_TNTAG names the domain later stages use:
// "normal", a type ("spell", "sms", ...), a type, '_' and a language, a
// language alone, or "phon" (with the phonetic text in LD_T_NORM).
//
// Positions: the first marker's curPos is the element's base; every token
// position is relative to it. A marker before the base or past the text
// counts as standing at the text's start or end (positions never wrap), and
// an element without markers has base 0. A marker that sets a tag and stands
// on blanks is moved forward over them (stopping at the text end), so the
// span before it ends at the last non-blank character.
//
// The tag text of a type T and a language L goes through "fecfg": with the
// data-version flag a type is first mapped to its base type (a type with
// ':' then warns, 30005); a type is checked against the '|'-separated
// fields of "esctn" (whole fields only), or without that key against the
// built-in list, and falls back with a warning (30004); the finished tag
// text is mapped again when "fecfg" has it as a key, and the parameter
// "tnpausedur" + tag text is then copied to "tnpausedur" + the mapped tag
// (names of at most 255 bytes; longer ones are skipped).
//
// Process stores RESULTS_NONE_NEED_MORE_INPUT only when both streams hold
// nothing and have not ended, otherwise RESULTS_FULL. A second element in
// one request fails with the database's refusal to reset (20003): the host
// hands over one sentence per request.
//
// Codes carry module number 0x99: 0x89902001 unsupported interface
// version, 0x89902007 an element of 65535 bytes or more (its positions would
// not fit the database's 16-bit fields) or of more than 65535 markers
// (message 30001), 0x89902008 invalid handle, 0x8990200A out of memory
// (30000). Database writes that fail report 30002, token reads 30003; the
// callee's code is returned.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagInitLingDb = 62336;
// The writer id the stage gives the broker for its readers.
inline constexpr uint16_t kInitLingDbStreamModule = 14;
inline constexpr char kStreamTypeDepes[] = "text/plain;charset=depes";

inline constexpr ResultCode kInitLingDbNotSupported = rc_Make(Module::InitLingDb, kCondNotSupported);
inline constexpr ResultCode kInitLingDbInvalidArg = rc_Make(Module::InitLingDb, kCondInvalidArg);
inline constexpr ResultCode kInitLingDbInvalidHandle = rc_Make(Module::InitLingDb, kCondInvalidHandle);
inline constexpr ResultCode kInitLingDbNoMemory = rc_Make(Module::InitLingDb, kCondOutOfMemory);

inline constexpr uint32_t kMsgInitLingDbNoMemory = 30000;
inline constexpr uint32_t kMsgInitLingDbInvalidArg = 30001;
inline constexpr uint32_t kMsgInitLingDbWrite = 30002;
inline constexpr uint32_t kMsgInitLingDbRead = 30003;
inline constexpr uint32_t kMsgInitLingDbTypeUnsupported = 30004;
inline constexpr uint32_t kMsgInitLingDbBaseType = 30005;

// Versions 0 and 1 give the stage table; a higher version 0x89902001.
ResultCode fe_initlingdb_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
