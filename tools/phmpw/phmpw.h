// Phoneme-map writer: the "PHMP" chunk files that the phoneme-map service
// (src/phonmap/phonmap.h) reads, from tables of (key, value) pairs.
//
// A file holds top-level map chunks in the order given:
//
//   "LANG", "VOIC"   8-bit maps: K&V+ phoneme name -> engine symbols, the
//                    target text (symbols, optionally '|' and a share list
//                    such as "ab|60:40")
//   "IPA ", "SAPI"   UTF-16 maps: IPA or SAPI 5 text -> K&V+ name, given
//                    here as UTF-8 and converted (Basic Multilingual Plane)
//
// always after the version block ("5.2.1" unless another is given), which
// the library requires of files read from a package. Field widths are the
// longest key and value plus the terminator. Both tables are written, so
// every map answers look-ups by key and by value.
//
// The text form read by parseSource (the package builder's "phmp" sources):
// one "CHUNK<TAB>KEY<TAB>VALUE" per line, CHUNK one of LANG, VOIC, IPA,
// SAPI; blank lines and lines that begin with '#' are skipped. Chunks are
// written in the order of their first line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace phmpw {

struct MapTable {
    std::string id;  // "LANG", "VOIC", "IPA " or "SAPI"
    std::vector<std::pair<std::string, std::string>> entries;  // key, value (UTF-8 for the 16-bit maps)
};

struct PhonemeMapFile {
    std::string version = "5.2.1";  // empty: no version block (the package refuses such a file)
    std::vector<MapTable> tables;
};

// UTF-8 to UTF-16 (no surrogates, no overlong forms); false for bad input.
bool utf8ToUtf16(const std::string &text, std::u16string *pOut);
// The UTF-8 form of a unit of the Basic Multilingual Plane, appended.
void appendUtf8(uint32_t unit, std::string *pOut);
// UTF-16 units of the Basic Multilingual Plane to UTF-8.
std::string utf16ToUtf8(std::u16string_view text);

// The file's bytes; false with a message for an unknown chunk id, an empty
// key, a key given twice in one table, text that is not UTF-8 in a 16-bit
// table, or a table of more than 65535 entries.
bool writeFile(const PhonemeMapFile &file, std::vector<uint8_t> *pBytes, std::string *pError);

// The maps of a file in the form writeFile writes (plain, aligned to 2, 4
// or 8; the reverse tables skipped, 16-bit texts as UTF-8); false with a
// message for bytes of another form or cut short.
bool readFile(const std::vector<uint8_t> &bytes, PhonemeMapFile *pFile, std::string *pError);

// The tables of the text form; false with a message naming the line.
bool parseSource(const std::string &text, PhonemeMapFile *pFile, std::string *pError);

}  // namespace phmpw
