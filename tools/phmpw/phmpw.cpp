// Phoneme-map writer: tables checked, 16-bit texts converted, and the maps
// written with the chunk-file writer's string maps.
#include "phmpw/phmpw.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "riffw/riffw.h"

namespace phmpw {

namespace {

bool wide(const std::string &id) { return id == "IPA " || id == "SAPI"; }
bool known(const std::string &id) { return id == "LANG" || id == "VOIC" || wide(id); }

uint16_t widthOf(size_t longest) { return static_cast<uint16_t>(longest + 1); }

bool checkTable(const MapTable &t, std::string *pError) {
    if (!known(t.id)) {
        *pError = "unknown map chunk \"" + t.id + "\"";
        return false;
    }
    if (t.entries.size() > 0xFFFF) {
        *pError = "the map \"" + t.id + "\" has more than 65535 entries";
        return false;
    }
    std::set<std::string> keys;
    for (const auto &[key, value] : t.entries) {
        if (key.empty()) {
            *pError = "an empty key in the map \"" + t.id + "\"";
            return false;
        }
        if (!keys.insert(key).second) {
            *pError = "the key \"" + key + "\" twice in the map \"" + t.id + "\"";
            return false;
        }
    }
    return true;
}

bool wideTables(const MapTable &t, nlex::riffw::StringMapTables16 *pOut, std::string *pError) {
    size_t keyWidth = 0, valueWidth = 0;
    for (const auto &[key, value] : t.entries) {
        std::u16string k, v;
        if (!utf8ToUtf16(key, &k) || !utf8ToUtf16(value, &v)) {
            *pError = "text that is not UTF-8 in the map \"" + t.id + "\"";
            return false;
        }
        keyWidth = std::max(keyWidth, k.size());
        valueWidth = std::max(valueWidth, v.size());
        pOut->entries.emplace_back(std::move(k), std::move(v));
    }
    if (keyWidth >= 0xFFFF || valueWidth >= 0xFFFF) {
        *pError = "a text too long in the map \"" + t.id + "\"";
        return false;
    }
    pOut->keyWidth = widthOf(keyWidth);
    pOut->valueWidth = widthOf(valueWidth);
    return true;
}

bool narrowTables(const MapTable &t, nlex::riffw::StringMapTables8 *pOut, std::string *pError) {
    size_t keyWidth = 0, valueWidth = 0;
    for (const auto &[key, value] : t.entries) {
        keyWidth = std::max(keyWidth, key.size());
        valueWidth = std::max(valueWidth, value.size());
        pOut->entries.emplace_back(key, value);
    }
    if (keyWidth >= 0xFFFF || valueWidth >= 0xFFFF) {
        *pError = "a text too long in the map \"" + t.id + "\"";
        return false;
    }
    pOut->keyWidth = widthOf(keyWidth);
    pOut->valueWidth = widthOf(valueWidth);
    return true;
}

}  // namespace

bool utf8ToUtf16(const std::string &text, std::u16string *pOut) {
    pOut->clear();
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t c = 0;
        if (b < 0x80) {
            n = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            n = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            n = 3;
            c = b & 0x0F;
        } else {
            return false;
        }
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = c << 6 | (cont & 0x3F);
        }
        const bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c == 0) return false;
        pOut->push_back(static_cast<char16_t>(c));
        i += n;
    }
    return true;
}

bool writeFile(const PhonemeMapFile &file, std::vector<uint8_t> *pBytes, std::string *pError) {
    nlex::riffw::RiffWriter w("PHMP");
    if (!file.version.empty()) w.version(file.version);
    for (const MapTable &t : file.tables) {
        if (!checkTable(t, pError)) return false;
        w.begin(t.id);
        if (wide(t.id)) {
            nlex::riffw::StringMapTables16 tables;
            if (!wideTables(t, &tables, pError)) return false;
            w.stringMap(tables);
        } else {
            nlex::riffw::StringMapTables8 tables;
            if (!narrowTables(t, &tables, pError)) return false;
            w.stringMap(tables);
        }
        w.end();
    }
    *pBytes = w.bytes();
    return true;
}

bool parseSource(const std::string &text, PhonemeMapFile *pFile, std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab1 = line.find('\t');
        const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) {
            *pError = "line " + std::to_string(number) + ": expected CHUNK<TAB>KEY<TAB>VALUE";
            return false;
        }
        std::string id = line.substr(0, tab1);
        if (id == "IPA") id = "IPA ";
        if (!known(id)) {
            *pError = "line " + std::to_string(number) + ": unknown map \"" + line.substr(0, tab1) + "\"";
            return false;
        }
        MapTable *pTable = nullptr;
        for (MapTable &t : pFile->tables)
            if (t.id == id) pTable = &t;
        if (pTable == nullptr) pTable = &pFile->tables.emplace_back(MapTable{id, {}});
        pTable->entries.emplace_back(line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1));
    }
    return true;
}

}  // namespace phmpw
