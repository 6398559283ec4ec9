// Transcriptions in IPA: see ipaconv.h.
#include "ipa/ipaconv.h"

#include <algorithm>
#include <regex>

#include "phmpw/phmpw.h"

namespace ipaconv {

namespace {

// Turns transcriptions in engine symbols into IPA with the phoneme maps of a language package.
// fromPackage reads the language code and the voice from the pipeline entry, loads the two maps
// they name and joins them on the phoneme name into one table from engine symbol to IPA. toIpa
// walks a transcription with that table, so the converter has to be filled first, and convertLine
// applies toIpa to the text part of a numbered cost line. The lookup helpers answer a miss with a
// null pointer or an empty string, which becomes an error message.
const pkgbuild::PackageEntry *findEntry(const std::vector<pkgbuild::PackageEntry> &entries, const std::string &name) {
    const std::string stored = pkgbuild::storedName(name);
    for (const auto &e : entries)
        if (e.name == stored) return &e;
    return nullptr;
}

// Blanks around the value are dropped, but none may stand inside it: "<voice> x </voice>" gives
// "x", while "<voice>x y</voice>" does not match and gives the empty string, just like a missing
// element.
std::string parameter(const std::string &pipeline, const std::string &name) {
    const std::regex re("<" + name + ">\\s*([^<\\s]+)\\s*</" + name + ">");
    std::smatch m;
    return std::regex_search(pipeline, m, re) ? m[1].str() : std::string();
}

const phmpw::MapTable *table(const phmpw::PhonemeMapFile &file, const char *pId) {
    for (const auto &t : file.tables)
        if (t.id == pId) return &t;
    return nullptr;
}

// Accepts the null pointer of a failed findEntry, so fromPackage can chain both loads and stop at
// the first message.
bool readMaps(const pkgbuild::PackageEntry *pEntry, const std::string &name, phmpw::PhonemeMapFile *pFile,
              std::string *pError) {
    if (pEntry == nullptr) {
        *pError = "the package has no entry \"" + name + "\"";
        return false;
    }
    std::string error;
    if (!phmpw::readFile(pEntry->data, pFile, &error)) {
        *pError = name + ": " + error;
        return false;
    }
    return true;
}

}  // namespace

bool fromPackage(const std::vector<pkgbuild::PackageEntry> &entries, Converter *pConverter, std::string *pError) {
    const pkgbuild::PackageEntry *pPipeline = findEntry(entries, "pipeline");
    if (pPipeline == nullptr) {
        *pError = "the package has no pipeline";
        return false;
    }
    const std::string text(pPipeline->data.begin(), pPipeline->data.end());
    const std::string language = parameter(text, "langcode");
    const std::string voice = parameter(text, "voice");
    if (language.empty() || voice.empty()) {
        *pError = "the pipeline names no \"langcode\" or no \"voice\"";
        return false;
    }
    const std::string voiceName = "phonmap/" + language + "/" + voice;
    const std::string ipaName = "phonmap_ipa/" + language;
    phmpw::PhonemeMapFile voiceMaps, ipaMaps;
    if (!readMaps(findEntry(entries, voiceName), voiceName, &voiceMaps, pError) ||
        !readMaps(findEntry(entries, ipaName), ipaName, &ipaMaps, pError))
        return false;
    const phmpw::MapTable *pLang = table(voiceMaps, "LANG");
    const phmpw::MapTable *pIpa = table(ipaMaps, "IPA ");
    if (pLang == nullptr || pIpa == nullptr) {
        *pError = pLang == nullptr ? voiceName + " has no \"LANG\" map" : ipaName + " has no \"IPA \" map";
        return false;
    }
    std::map<std::string, std::string> nameToIpa;
    for (const auto &[ipa, name] : pIpa->entries) nameToIpa.emplace(name, ipa);  // the first IPA of a name
    // Cleared only after every check has passed, so a failed call leaves the converter as it was.
    pConverter->engineToIpa.clear();
    pConverter->longest = 0;
    for (const auto &[name, engine] : pLang->entries) {
        const auto it = nameToIpa.find(name);
        // A phoneme without IPA text gets no table entry. An empty symbol could never match, as
        // toIpa looks up at least one byte.
        if (it == nameToIpa.end() || engine.empty()) continue;
        pConverter->engineToIpa.emplace(engine, it->second);
        pConverter->longest = std::max(pConverter->longest, engine.size());
    }
    return true;
}

std::string toIpa(const Converter &converter, const std::string &transcription) {
    std::string out;
    size_t from = 0, to = transcription.size();
    while (from < to && transcription[from] == '#') ++from;
    while (to > from && transcription[to - 1] == '#') --to;
    for (size_t i = from; i < to;) {
        const char c = transcription[i];
        if (c == '_' || c == '#') {
            out += c == '_' ? " " : " | ";
            ++i;
            continue;
        }
        // Tries the longest candidate first, cut to what is left. With "a" -> "x" and "ab" -> "y"
        // (longest 2), "abac" gives "y" for "ab", then "ac" fails and "a" gives "x", and "c" is
        // copied: "yxc".
        size_t n = std::min(converter.longest, to - i);
        for (; n > 0; --n) {
            const auto it = converter.engineToIpa.find(transcription.substr(i, n));
            if (it != converter.engineToIpa.end()) {
                out += it->second;
                break;
            }
        }
        if (n == 0) {
            out += c;
            // Steps over the copied byte; with n still 0 the loop would never end.
            n = 1;
        }
        i += n;
    }
    return out;
}

std::string convertLine(const Converter &converter, const std::string &line) {
    static const std::regex re("^(\\d+ cost \\d+: )(.*)$");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return line;
    return m[1].str() + toIpa(converter, m[2].str());
}

}  // namespace ipaconv
