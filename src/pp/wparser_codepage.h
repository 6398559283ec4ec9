// The word parser's code-page encoders: UTF-16 units to the bytes of
// Windows code page 936 or 950, in place.
//
// Each unit gives 0, 1 or 2 bytes: U+FEFF, U+FFFE and U+FFFF are dropped;
// U+0000-U+007F give their own byte; the ideographs (936: U+4E00-U+9FA5,
// 950: U+4E00-U+9FA4) take their code from the language's transliteration
// block (little-endian u16 per character from U+4E00, lead byte high; in
// 950 the value 0x1FFF means no code and the unit is dropped); the code
// page's other two-byte characters (936: U+00A4-U+33FF and U+F92C-U+FFE5,
// 950: U+00A7-U+33D5 and U+FA0C-U+FFE5) come from the static tables that
// tools/cpgen generates from the platform's conversions
// (wparser_cptables.cpp); every other unit is dropped, as is a character
// the code page maps to one byte or not at all.
#pragma once

#include <cstdint>

#include "runtime/result.h"
#include "runtime/wstr.h"

namespace nlex {

struct CodePagePair {
    uint16_t unit;
    uint16_t code;  // lead byte high
};

extern const CodePagePair kCp936Pairs[];
extern const uint32_t kCp936PairCount;
extern const CodePagePair kCp950Pairs[];
extern const uint32_t kCp950PairCount;

enum class WparserCodePage : uint32_t { Cp936, Cp950 };

// The number of transliteration entries the code page needs (936: 20902,
// 950: 20901).
uint32_t wparser_XlitEntries(WparserCodePage codePage);

// The two-byte code of `unit` in the code page's own table, or 0.
uint16_t wparser_TableCode(WparserCodePage codePage, uint16_t unit);

// Converts `units` units at `pText` into code-page bytes over the same
// memory and gives their count in *pLength. `pXlit` holds at least
// wparser_XlitEntries entries (checked when the block is mapped). Output
// that would pass `capacity` bytes with units left: 0x81102009. Missing
// text (with units) or length: 0x81102007.
ResultCode wparser_Encode(WparserCodePage codePage, const uint8_t *pXlit, WChar *pText, uint16_t units,
                          uint16_t capacity, uint16_t *pLength);

}  // namespace nlex
