// The stage "fe/fe_abbrtn" (log tag "FE_ABBRTN", handle tag 62338,
// messages 32000-32002): abbreviations and multi-word expressions
// normalised by dictionary.
//
// Inside every user text-normalisation region (TOKEN_USER_TN) whose tag is
// none of "phon", "raw", "RAW" and holds no "spell", each word start offers
// candidates to the lexicon's dictionary "tn": the multi-word groups whose
// word counts "femwtn" lists for the first word (longest first, so the
// longest dictionary match wins), the word, its canonical form and, for a
// token that is only part of a word, the token's canonical form. A "tn"
// value is checked by domain, case, final punctuation, context (the depes
// module "disambiguate_abbreviations", four words each side) and priority;
// exactly one valid value becomes a TOKEN_DCT record before the token.
// A region's tokens are taken by position: from the first token record
// whose from-position reaches the region's start (the user record itself
// may stand after it) while from-positions stay below the region's end.
// Afterwards every basic token is deleted and overlapping normalised
// tokens are resolved: a later token that strictly covers the one before
// replaces it, any other overlapping one goes.
//
// Failures: 32000 out of memory (0x89B0200A), 32001 a null value in a "tn"
// value list or a token span outside the text (0x89B02007), 32002 a region
// with nothing but user tokens up to the chain's end (0x89B02000); database,
// lexicon and depes failures as they came, records already created or
// deleted staying.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/result.h"

namespace nlex {

inline constexpr uint32_t kTagAbbrTn = 62338;
inline constexpr uint32_t kMsgAbbrTnOnlyUserTokens = 32002;
inline constexpr ResultCode kAbbrTnErrOnlyUserTokens = rc_Make(Module::AbbrTn, kCondFailure);  // 0x89B02000
inline constexpr ResultCode kAbbrTnErrInvalidArg = rc_Make(Module::AbbrTn, kCondInvalidArg);   // 0x89B02007

// Versions 0 and 1 give the stage's table; a higher version 0x89B02001.
ResultCode fe_abbrtn_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
