// The word parser "pp/wparser_dctmaxwords" (log tag "WPARSER_IMPL", module
// number 0xC2, handle tag 87652): the dictionary work of the mixed-script
// mode of "pp/text".
//
// Parse takes one region of the element text, converts it in place to the
// language's double-byte code page (936 or 950, pp/wparser_codepage.h) and
// divides it into words by maximum matching: a run of fullwidth digits is
// one word (its value the ASCII digits); otherwise the longest prefix of at
// most 14 bytes, shortened two bytes at a time, that a word dictionary
// ("word", or "word0".."word<n-1>") knows, and failing that one two-byte
// character from "char" (the part of its value before the separator; a
// value beginning with 0xAC counts as none). The region's text is replaced
// by the words' values (each between 0x0010 and 0x0011 with the tag flag),
// each word's source bytes go to the marker string pool as lower-case
// hexadecimal, two digits per byte, and the markers inside the region move
// to the words they stood on when the code-page text is as long as the
// region (else to the region's start). A value beginning with '#' stands
// for the one byte whose code is the decimal number after it (1-255; any
// other number counts as no value). Values of 256 bytes or more count as
// not found.
//
// Spell replaces a region by the spell-out values of its characters (the
// part of the "char" value after the separator; the part before when the
// separator ends the value; none without a separator), each followed by a
// blank, the first also preceded by one.
//
// Init chooses the encoder by the transcoder name ("win936" or "win950",
// exactly; message 1802 and 0x8C202007 otherwise) and maps the
// transliteration block through the lexicon; a block that cannot be mapped
// (its code) or that is shorter than the ideograph range needs (0x8C202004)
// reports message 1804.
//
// Codes carry module number 0xC2 (0x8C20xxxx) for the component's own
// failures; the encoder's and the element arrays' come from module 0x11.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagWparser = 87652;

// Versions 0 and 1 give the table (a WparserInterface, pp/wparser.h); a
// higher one 0x8C202001.
ResultCode wparser_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
