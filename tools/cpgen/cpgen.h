// Code-page table generator: takes the two-byte codes of Windows code pages
// 936 and 950 from the platform's iconv ("CP936", "CP950") and writes them
// out in the forms the library and the language data use.
//
// - tablesSource: the C++ source of the word parser's static tables
//   (src/pp/wparser_cptables.cpp), one sorted {unit, code} pair per
//   character of the encoder's own ranges (936: U+00A4-U+33FF and
//   U+F92C-U+FFE5; 950: U+00A7-U+33D5 and U+FA0C-U+FFE5) that the code page
//   maps to exactly two bytes. A character it maps to one byte (U+20AC in
//   936) or not at all gets no pair; the encoder drops it.
// - xlitBlock: the ideograph block "xlit23": one little-endian u16 per
//   character U+4E00-U+9FA5, its code-page 936 code with the lead byte high.
//   A character without a two-byte code would be refused (none is).
//
// The tables are generated once and committed; a test regenerates them and
// compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cpgen {

struct Pair {
    uint16_t unit;
    uint16_t code;  // lead byte high
};

// The two-byte codes of `pCodePage` (an iconv name) for the units
// first..last; false with a message when iconv does not know the code page.
bool twoBytePairs(const char *pCodePage, uint32_t first, uint32_t last, std::vector<Pair> *pPairs,
                  std::string *pError);

bool tablesSource(std::string *pOut, std::string *pError);
bool xlitBlock(std::string *pOut, std::string *pError);

// A UTF-8 text in code page 936 as the word parser encodes it: ASCII as
// it is, every other character by its two-byte code; false with a message
// for text that is not UTF-8 or a character without a two-byte code.
bool cp936Text(const std::string &utf8, std::string *pOut, std::string *pError);

}  // namespace cpgen
