// Pronouncing-dictionary converter. A language's phoneme inventory names,
// per dictionary phoneme, its engine symbol, its IPA text and its SAPI 5
// phone:
//
//     # DICTIONARY ENGINE IPA SAPI      (tab-separated)
//     AA	a	ɑ	aa
//
// From it and a pronouncing dictionary ("word PH PH ...", variants
// "word(2)", detrw::parseDictionary) the converter writes
// - the "g2p" table of the package builder: one line per word, its
//   pronunciations in engine symbols in the dictionary's order joined by
//   the byte 0x12, then the entry's other fields (tab-separated);
// - the trainer's list: "word<TAB>symbols" per pronunciation, the symbols
//   separated by blanks;
// - the phoneme-map sources: "LANG" (K&V+ phoneme -> engine symbol) and
//   "IPA " and "SAPI" (IPA and SAPI text -> K&V+ phoneme).
// A phoneme's K&V+ name, which user dictionaries and phonetic input write,
// is its engine symbol, so each symbol must be one K&V+ token (a base
// character and modifiers). Engine symbols are written one after another
// in a transcription, so no symbol may be the start of another. The
// inventory is refused otherwise.
#pragma once

#include <string>
#include <vector>

#include "detrw/detrw.h"

namespace lexconv {

struct Phoneme {
    std::string name;  // as the dictionary writes it
    std::string engine;
    std::string ipa;   // UTF-8
    std::string sapi;
};

bool parseInventory(const std::string &text, std::vector<Phoneme> *pInventory, std::string *pError);

struct Outputs {
    std::string g2p;       // package-builder table
    std::string training;  // trainer list
    std::string langMap;   // phmp source: LANG
    std::string ipaMap;    // phmp source: IPA and SAPI
    size_t words = 0;
};

// Overrides are whole "g2p" lines (WORD<TAB>...) written by hand, such as a
// homograph's readings with their tags and parts of speech: they replace
// the dictionary's line of their word (words the dictionary lacks are
// added at the end). Fails naming the first word with a phoneme the
// inventory lacks.
bool convert(const std::vector<detrw::Pronunciation> &dictionary, const std::vector<Phoneme> &inventory,
             const std::vector<std::string> &overrides, Outputs *pOut, std::string *pError);

// The lines of an overrides file: comments ('#') and empty lines dropped.
std::vector<std::string> parseOverrides(const std::string &text);

}  // namespace lexconv
