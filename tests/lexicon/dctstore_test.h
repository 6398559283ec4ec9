// Helpers of the dictionary store and image tests: entries from strings,
// answers of a store as comparable text, and the hand-made images that pin
// the image layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lexicon/dctstore.h"

namespace nlex::test {

// The entry points at `text`, which must outlive it.
inline StoreEntry storeEntry(uint32_t kind, std::string_view text, const char *language = nullptr,
                             const uint8_t *acmod = nullptr, const char *engineVersion = nullptr) {
    uint32_t encoding = kind == 2 ? 2 : kind == 0 ? 0 : 1;
    return StoreEntry{kind, encoding, kStoreAny, language, acmod, engineVersion,
                      reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size())};
}

inline std::string entryText(const StoreEntry &e) {
    std::string s = std::to_string(e.kind) + "/" + std::to_string(e.encoding) + ":";
    s += e.language != nullptr ? e.language : "-";
    s += ":";
    s += e.acmod != nullptr ? std::string(reinterpret_cast<const char *>(e.acmod), 0, 128).c_str() : "-";
    s += ":";
    s += e.engineVersion != nullptr ? e.engineVersion : "-";
    s += "=" + std::string(reinterpret_cast<const char *>(e.text), e.length);
    return s;
}

// Every value of the key, as texts; "ERR n" for a failing look-up.
inline std::vector<std::string> lookupTexts(DctStore *pStore, const char *pKey, const SearchSpec *pSpec = nullptr) {
    StoreEntry *pEntries = nullptr;
    uint32_t count = 0;
    EngineError e = dctstore_Lookup(pStore, pKey, pSpec, &pEntries, &count);
    if (e != kErrNone) return {"ERR " + std::to_string(e)};
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; i++) out.push_back(entryText(pEntries[i]));
    dctstore_ReleaseEntries(pStore, pEntries, count);
    return out;
}

// The whole enumeration: "key|first|value;value..." per step.
inline std::vector<std::string> enumerateTexts(const Allocator *pAlloc, DctStore *pStore) {
    DctStoreIter *pIter = nullptr;
    EngineError e = dctstore_IterCreate(pAlloc, pStore, &pIter);
    if (e != kErrNone) return {"ERR " + std::to_string(e)};
    std::vector<std::string> out;
    uint32_t atEnd = 0;
    while (dctstore_IterIsEnd(pIter, &atEnd) == kErrNone && !atEnd) {
        const char *pKey = nullptr;
        StoreEntry *pEntries = nullptr;
        uint32_t count = 0, first = 0;
        e = dctstore_IterGet(pIter, &pKey, &pEntries, &count, &first);
        if (e != kErrNone) {
            out.push_back("ERR " + std::to_string(e));
            break;
        }
        std::string line = std::string(pKey) + "|" + std::to_string(first) + "|";
        for (uint32_t i = 0; i < count; i++) line += entryText(pEntries[i]) + ";";
        out.push_back(line);
        if (dctstore_IterNext(pIter) != kErrNone) break;
    }
    dctstore_IterDestroy(pIter);
    return out;
}

// Little-endian words and texts appended to an image under construction.
struct ImageBytes {
    std::vector<uint8_t> bytes;
    ImageBytes &u32(uint32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ImageBytes &u16(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    ImageBytes &raw(std::initializer_list<uint8_t> b) {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    ImageBytes &text(const std::string &s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    ImageBytes &pad(size_t alignment) {
        while (bytes.size() % alignment != 0) bytes.push_back(0xAA);
        return *this;
    }
};

// The empty image: header, two empty header texts, padding, no offsets.
inline std::vector<uint8_t> emptyImage() {
    ImageBytes b;
    b.u32(6).u32(28).u32(0).u32(0).u32(0).u32(0);  // format, size, reserved, keys, entries, sub-dictionaries
    b.text("").text("").pad(4);                    // header texts 1 and 2
    return b.bytes;
}

// One sub-dictionary of kind 0 without texts, holding key "a" with the given
// values (one: a single value; several: a run).
inline std::vector<uint8_t> oneKeyImage(const std::vector<std::string> &values) {
    ImageBytes data;
    data.raw({0xAA});  // filler at offset 0
    int32_t record = 1;
    if (values.size() == 1) {
        data.bytes.insert(data.bytes.end(), values[0].begin(), values[0].end());
    } else {
        record = -1;
        for (const std::string &v : values) {
            data.pad(2).u16(static_cast<uint32_t>(v.size()));
            data.bytes.insert(data.bytes.end(), v.begin(), v.end());
        }
        data.pad(2);
    }
    uint32_t dataSize = static_cast<uint32_t>(data.bytes.size());
    uint32_t recordSize = 48 + 8 + 2 + 2 + 8 + dataSize;  // header, key offsets, key, padding, records, data
    ImageBytes b;
    b.u32(6).u32(32 + recordSize).u32(0).u32(1).u32(static_cast<uint32_t>(values.size())).u32(1);
    b.text("").text("").pad(4);
    b.u32(0);  // sub-dictionary 0 right behind the offset table
    b.u32(recordSize).u32(0);                       // record size, 8-bit keys
    b.u32(0).u32(0).u32(kStoreAny);                 // kind, encoding, variant
    b.u32(0).u32(0).u32(0);                         // no language, acmod, engine version
    b.u32(1).u32(static_cast<uint32_t>(values.size()));  // keys, entries
    b.u32(2).u32(dataSize);                         // key area, data area
    b.u32(0).u32(2);                                // key offsets
    b.text("a").pad(4);                             // key area
    b.u32(static_cast<uint32_t>(record)).u32(dataSize);  // record table
    b.bytes.insert(b.bytes.end(), data.bytes.begin(), data.bytes.end());
    return b.bytes;
}

}  // namespace nlex::test
