// Phoneme-map writer: tables checked, 16-bit texts converted, and the maps
// written with the chunk-file writer's string maps.
#include "phmpw/phmpw.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>

#include "riffw/riffw.h"

namespace phmpw {

namespace {

// The blank in "IPA " counts: the id is compared with all four characters of the chunk id.
bool wide(const std::string &id) { return id == "IPA " || id == "SAPI"; }
bool known(const std::string &id) { return id == "LANG" || id == "VOIC" || wide(id); }

// One unit more than the longest text, for its NUL. Callers refuse lengths of 0xFFFF and above
// first, so the largest result is 0xFFFE + 1 = 0xFFFF and the cast loses nothing.
uint16_t widthOf(size_t longest) { return static_cast<uint16_t>(longest + 1); }

bool checkTable(const MapTable &t, std::string *pError) {
    if (!known(t.id)) {
        *pError = "unknown map chunk \"" + t.id + "\"";
        return false;
    }
    // The entry count is a 16-bit field of the map, the one readMap reads back as `count`.
    if (t.entries.size() > 0xFFFF) {
        *pError = "the map \"" + t.id + "\" has more than 65535 entries";
        return false;
    }
    // The set lives for one table, so the same key may stand in LANG and in VOIC but not twice in
    // either.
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

// Widths are taken after the conversion and count 16-bit units, not UTF-8 bytes: a key of one
// two-byte character has length 1 and needs a field of 2 units with its terminator.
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
    // The test is >= and not >, because widthOf still adds the terminator.
    if (keyWidth >= 0xFFFF || valueWidth >= 0xFFFF) {
        *pError = "a text too long in the map \"" + t.id + "\"";
        return false;
    }
    pOut->keyWidth = widthOf(keyWidth);
    pOut->valueWidth = widthOf(valueWidth);
    return true;
}

// Here widths count bytes, and the texts go into the table as they are, with no check of their
// encoding.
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

// The ranges follow the payload bits of one, two and three byte forms: 7, 11 and 16. For example
// 0x259 takes the middle case: 0xC0 | 9 = 0xC9, then 0x80 | 0x19 = 0x99.
void appendUtf8(uint32_t unit, std::string *pOut) {
    if (unit < 0x80) {
        pOut->push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        pOut->push_back(static_cast<char>(0xC0 | unit >> 6));
        pOut->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        pOut->push_back(static_cast<char>(0xE0 | unit >> 12));
        pOut->push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
        pOut->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

// Each unit is converted by itself, and surrogate pairs are not joined. Texts made by utf8ToUtf16
// contain none.
std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) appendUtf8(c, &out);
    return out;
}

// On false, pOut may hold the characters converted before the bad one, so callers must not use it.
bool utf8ToUtf16(const std::string &text, std::u16string *pOut) {
    pOut->clear();
    for (size_t i = 0; i < text.size();) {
        // The lead byte gives the length n and the first payload bits. Leads of four-byte forms
        // and stray continuation bytes end in the last branch, so c stays within 16 bits and fits
        // one unit.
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
        // Must come before the loop below, which reads n - 1 bytes after the lead without a bounds
        // check.
        if (i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            c = c << 6 | (cont & 0x3F);
        }
        const bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800);
        // Overlong means more bytes than the value needs: C1 81 decodes to 0x41, which is below
        // 0x80 and has a one-byte form. Zero is refused because a NUL ends a field, so the text
        // would be read back cut off.
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c == 0) return false;
        pOut->push_back(static_cast<char16_t>(c));
        i += n;
    }
    return true;
}

// Each table is checked and converted before its map is written, and the first bad one ends the
// work. *pBytes is assigned only after the last table, so a failure leaves it unchanged.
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

namespace {

// Offsets count from the start of the file for nested chunks too, so the same alignment rule works
// at each depth.
struct Chunk {
    std::string id;
    size_t data;  // offset of its data
    size_t size;
};

// The chunks laid one after another in [from, to): each begins at the end
// of the one before rounded up to the alignment from the file start.
bool chunksIn(const std::vector<uint8_t> &b, size_t from, size_t to, unsigned alignment, std::vector<Chunk> *pOut) {
    size_t at = from;
    while (at < to) {
        // A header takes eight bytes, four of id and four of size. This test also keeps the
        // subtraction of 8 below from wrapping around.
        if (to - at < 8) return false;
        // The size is little-endian. The top byte is widened before its shift, since shifting it
        // by 24 as an int could overflow the sign bit.
        const size_t size = static_cast<size_t>(b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16) |
                            static_cast<size_t>(b[at + 7]) << 24;
        // Compares the size with what is left instead of adding it to the offset, so a huge size
        // cannot wrap around.
        if (to - at - 8 < size) return false;
        pOut->push_back({std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                                     b.begin() + static_cast<std::ptrdiff_t>(at + 4)),
                         at + 8, size});
        at += 8 + size;
        // With alignment 4, a chunk at 12 with 5 data bytes ends at 12 + 8 + 5 = 25 and the next
        // one begins at 28. Padding that reaches or passes `to` simply ends the loop.
        if (at < to) at = (at + alignment - 1) / alignment * alignment;
    }
    return true;
}


// One field of `width` units at `at`, up to its first NUL.
std::string fieldAt(const std::vector<uint8_t> &b, size_t at, uint16_t width, bool wideText) {
    // The caller must have checked that the whole field lies inside the bytes. A field without a
    // NUL gives all its `width` units.
    std::string out;
    for (uint16_t i = 0; i < width; ++i) {
        const uint32_t c = wideText ? static_cast<uint32_t>(b[at + 2 * i] | b[at + 2 * i + 1] << 8) : b[at + i];
        if (c == 0) break;
        if (wideText)
            appendUtf8(c, &out);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

bool readMap(const std::vector<uint8_t> &b, const Chunk &map, unsigned alignment, MapTable *pTable) {
    std::vector<Chunk> parts;
    // The first part describes the layout and the second holds the rows; parts after these two are
    // not looked at.
    if (!chunksIn(b, map.data, map.data + map.size, alignment, &parts) || parts.size() < 2 ||
        parts[0].id != "STMC" || parts[0].size < 10 || parts[1].id != "STMF")
        return false;
    auto u16 = [&](size_t p) { return static_cast<uint16_t>(b[p] | b[p + 1] << 8); };
    // Four little-endian 16-bit values are used from this part: the text form (1 means 16-bit
    // units), key width, value width and entry count.
    const size_t c = parts[0].data;
    const bool wideText = u16(c) == 1;
    const uint16_t keyWidth = u16(c + 2), valueWidth = u16(c + 4), count = u16(c + 6);
    const size_t unit = wideText ? 2 : 1;
    // Widths count units, so a wide map with widths 5 and 4 has rows of (5 + 4) * 2 = 18 bytes,
    // the value starting at byte 10 of the row.
    const size_t row = (static_cast<size_t>(keyWidth) + valueWidth) * unit;
    // This one test covers each field read in the loop, because fieldAt does not check its bounds.
    if (parts[1].size < row * count) return false;
    for (uint16_t i = 0; i < count; ++i) {
        const size_t at = parts[1].data + row * i;
        pTable->entries.emplace_back(fieldAt(b, at, keyWidth, wideText),
                                     fieldAt(b, at + keyWidth * unit, valueWidth, wideText));
    }
    return true;
}

}  // namespace

bool readFile(const std::vector<uint8_t> &bytes, PhonemeMapFile *pFile, std::string *pError) {
    *pError = "not a phoneme-map file";
    if (bytes.size() < 12 || memcmp(bytes.data() + 8, "PHMP", 4) != 0) return false;
    // The magic tells the chunk alignment. Zero marks an unknown magic and is tested before
    // chunksIn runs, since chunksIn divides by it.
    const unsigned alignment = memcmp(bytes.data(), "RIFF", 4) == 0   ? 2
                               : memcmp(bytes.data(), "RIF4", 4) == 0 ? 4
                               : memcmp(bytes.data(), "RIF8", 4) == 0 ? 8
                                                                      : 0;
    std::vector<Chunk> top;
    if (alignment == 0 || !chunksIn(bytes, 12, bytes.size(), alignment, &top)) return false;
    pFile->version.clear();
    pFile->tables.clear();
    for (const Chunk &c : top) {
        if (c.id == "LIST") {
            std::vector<Chunk> info;
            // The first four data bytes of a LIST are its type, so its chunks begin after them. A
            // list that does not start with VERS is passed over without an error.
            if (c.size >= 4 && chunksIn(bytes, c.data + 4, c.data + c.size, alignment, &info) && !info.empty() &&
                info[0].id == "VERS")
                pFile->version = fieldAt(bytes, info[0].data, static_cast<uint16_t>(info[0].size), false);
            continue;
        }
        if (!known(c.id)) continue;
        MapTable table{c.id, {}};
        if (!readMap(bytes, c, alignment, &table)) {
            *pError = "a damaged map \"" + c.id + "\"";
            return false;
        }
        pFile->tables.push_back(std::move(table));
    }
    pError->clear();
    return true;
}

// Adds to the tables already in pFile and leaves the version alone. Duplicate and empty keys pass
// here; writeFile refuses them.
bool parseSource(const std::string &text, PhonemeMapFile *pFile, std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab1 = line.find('\t');
        // Without a first tab, tab2 takes npos as well, so the single test below covers both
        // missing tabs.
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
        // Looked up afresh for each line, because adding a table can move the others and would
        // leave an older pointer dangling.
        MapTable *pTable = nullptr;
        for (MapTable &t : pFile->tables)
            if (t.id == id) pTable = &t;
        if (pTable == nullptr) pTable = &pFile->tables.emplace_back(MapTable{id, {}});
        // The value runs from the second tab to the end of the line, further tabs included.
        pTable->entries.emplace_back(line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1));
    }
    return true;
}

}  // namespace phmpw
