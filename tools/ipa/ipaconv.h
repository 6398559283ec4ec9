// Transcriptions in IPA: a language package's phoneme maps turn the
// engine's symbols back into IPA text, for people to read what `nlex`
// prints. The voice's map ("phonmap/<langcode>/<voice>", "LANG": phoneme
// name -> engine symbols) is read backwards to the phoneme names, the
// language's IPA map ("phonmap_ipa/<langcode>", "IPA ": IPA -> phoneme name)
// backwards again to IPA. The language code and the voice come from the
// package's pipeline.
//
// A transcription's symbols are matched longest first; '_' between words
// becomes a blank, '#' inside a transcription (a pause) " | ", '#' at its
// edges goes, and a character no map knows is copied as it stands.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkgbuild/pkgbuild.h"

namespace ipaconv {

struct Converter {
    std::map<std::string, std::string> engineToIpa;  // engine symbols -> IPA
    size_t longest = 0;                              // the longest engine symbol
};

// The converter of the package's entries; false with a message when the
// pipeline, either map or the parameters that name them are missing.
bool fromPackage(const std::vector<pkgbuild::PackageEntry> &entries, Converter *pConverter, std::string *pError);

std::string toIpa(const Converter &converter, const std::string &transcription);

// A line as `nlex` prints it: "N cost C: TEXT" gets TEXT converted, any
// other line is given back unchanged.
std::string convertLine(const Converter &converter, const std::string &line);

}  // namespace ipaconv
