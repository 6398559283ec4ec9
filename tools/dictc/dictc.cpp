// Dictionary compiler: the entry header, the directory and each
// sub-dictionary's header region (header fields and fifteen tables) around
// the trie and value sections built by dictc_trie.cpp and dictc_values.cpp.
#include "dictc/dictc.h"

#include <algorithm>
#include <set>

#include "dictc/dictc_internal.h"

namespace dictc {
namespace detail {
namespace {

// Zero-pads the region to a multiple of 4 before adding the table, never after it: a region of 75
// bytes grows to 76 and the table starts there. The tail stays unpadded, so a caller that needs an
// aligned end must pad it itself.
void appendAligned(Bytes &region, const Bytes &table) {
    region.resize((region.size() + 3) & ~size_t{3}, 0);
    region.insert(region.end(), table.begin(), table.end());
}

Bytes u16Table(const std::vector<uint32_t> &values) {
    Bytes out(2 * values.size());
    for (size_t i = 0; i < values.size(); ++i) put16(out, 2 * i, values[i]);
    return out;
}

Bytes u32Table(const std::vector<uint32_t> &values) {
    Bytes out(4 * values.size());
    for (size_t i = 0; i < values.size(); ++i) put32(out, 4 * i, values[i]);
    return out;
}

// Fields of `width` bits in little-endian u16 words, field k at bit k*width.
Bytes packedTable(const std::vector<uint32_t> &values, unsigned width) {
    BitWriter w;
    for (size_t i = 0; i < values.size(); ++i) w.field(i * width, values[i], width);
    // Rounds up to whole 16-bit words, so 5 values of 13 bits (65 bits) take 5 words, or 10 bytes,
    // with the spare bits zero.
    size_t words = (values.size() * width + 15) / 16;
    w.bytes.resize(2 * words, 0);
    return w.bytes;
}

Bytes symbolTable8(const HuffTree &t) {
    Bytes out(t.a.size());
    for (size_t i = 0; i < t.a.size(); ++i) out[i] = static_cast<uint8_t>(t.leafValue[i]);
    return out;
}

// symbols and entryOfRank run in parallel, indexed by a key's rank in sorted order. low and high
// start crossed over so that the first key byte sets both.
struct Keys {
    std::vector<Bytes> symbols;        // sorted, each ending with end of key
    std::vector<size_t> entryOfRank;   // input entry of each rank
    uint8_t low = 0xFF, high = 0;
    size_t maxLength = 0;
};

bool mapKeys(const Dictionary &d, Keys *pKeys, std::string *pError) {
    const Options &opt = d.options;
    if (d.entries.empty()) {
        *pError = "dictionary without keys: " + d.name;
        return false;
    }
    // Symbols are computed modulo 256, where only an odd multiplier is one-to-one. With 2, the
    // bytes 1 and 129 would both give 2, and different keys could collide.
    if ((opt.keyMul & 1u) == 0) {
        *pError = "the key map multiplier must be odd";
        return false;
    }
    std::vector<std::pair<Bytes, size_t>> keyed;
    for (size_t e = 0; e < d.entries.size(); ++e) {
        const std::string &k = d.entries[e].first;
        if (k.empty() || k.size() > 0x7FFF) {
            *pError = "empty or too long key in " + d.name;
            return false;
        }
        Bytes s;
        for (unsigned char c : k) {
            // The cast keeps the low 8 bits: with multiplier 3 and addend 5, byte 97 gives 296,
            // stored as 40.
            auto sym = static_cast<uint8_t>(opt.keyMul * c + opt.keyAdd);
            // The end symbol may stand only at the end of a key, so a key that contains it is
            // refused.
            if (sym == opt.endOfKey) {
                *pError = "a key byte maps to the end-of-key symbol";
                return false;
            }
            s.push_back(sym);
            // The range is kept in raw key bytes, not symbols, because the key map is indexed by
            // the raw byte.
            pKeys->low = std::min<uint8_t>(pKeys->low, c);
            pKeys->high = std::max<uint8_t>(pKeys->high, c);
        }
        s.push_back(opt.endOfKey);
        pKeys->maxLength = std::max(pKeys->maxLength, k.size());
        keyed.emplace_back(std::move(s), e);
    }
    // Ranks follow the mapped symbols, not the original bytes. Sorting also makes equal keys
    // neighbours, which the duplicate check below relies on.
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i > 0 && keyed[i].first == keyed[i - 1].first) {
            *pError = "duplicate key in " + d.name;
            return false;
        }
        pKeys->symbols.push_back(keyed[i].first);
        pKeys->entryOfRank.push_back(keyed[i].second);
    }
    return true;
}

// Value offsets in key order, most significant bit first.
Bytes offsetSection(const std::vector<uint32_t> &offsets, unsigned width) {
    // Fields are packed without gaps and may cross bytes: with width 5, offset 3 starts at bit 15,
    // so its top bit is the lowest bit of byte 1 and the rest opens byte 2.
    Bytes out((offsets.size() * width + 7) / 8, 0);
    for (size_t r = 0; r < offsets.size(); ++r) {
        for (unsigned i = 0; i < width; ++i) {
            size_t bit = r * width + i;
            if ((offsets[r] >> (width - 1 - i)) & 1u) out[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
    return out;
}

// Builds values and trie first, since the header and tables are derived from their results. The
// output bytes are assigned only after the last check, but the layout may already be partly filled
// on failure.
bool compileDict(const Dictionary &d, Bytes *pOut, DictLayout *pLayout, std::string *pError) {
    const Options &opt = d.options;
    Keys keys;
    if (!mapKeys(d, &keys, pError)) return false;
    if (keys.maxLength + static_cast<size_t>(std::max(0, opt.extraKeyLength)) > 0x7FFF) {
        *pError = "maximum key length beyond its field";
        return false;
    }

    // Values: identical values are stored once.
    std::vector<std::string> distinct;
    std::map<std::string, size_t> valueId;
    for (const auto &[k, v] : d.entries) {
        // A new value takes the next index and a repeated one keeps its first: values x, y, x get
        // ids 0, 1, 0.
        if (valueId.emplace(v, distinct.size()).second) distinct.push_back(v);
    }
    ValueOutput vals;
    if (!values_Build(distinct, opt, &vals, pLayout, pError)) return false;

    TrieOutput trie;
    TrieInput in{keys.symbols, &opt};
    if (!trie_Build(in, &trie, pLayout, pError)) return false;

    std::vector<uint32_t> offsets;
    uint32_t maxOffset = 0;
    // Walks the keys by rank, not input order, so that field r of the offset section belongs to
    // the key of rank r.
    for (size_t e : keys.entryOfRank) {
        offsets.push_back(vals.offsetOf[valueId[d.entries[e].second]]);
        maxOffset = std::max(maxOffset, offsets.back());
    }
    unsigned ow = bitsFor(maxOffset);

    // Reserves the 72-byte header, filled in last because it holds sizes known only once the
    // tables are in place. The order of the appends below fixes where each table lies.
    Bytes region(72, 0);
    Bytes keyMap;
    // Covers only the bytes from low to high, so the entry for byte c is at c - low. The unsigned
    // counter lets the loop end even when high is 255.
    for (unsigned c = keys.low; c <= keys.high; ++c) keyMap.push_back(static_cast<uint8_t>(opt.keyMul * c + opt.keyAdd));
    appendAligned(region, keyMap);
    appendAligned(region, vals.pairTable);
    appendAligned(region, trie.firstSymbols);
    appendAligned(region, u32Table(trie.starts));
    appendAligned(region, u32Table(trie.firstCounts));
    for (const HuffTree &t : trie.trees) appendAligned(region, t.nodeTable());
    std::vector<uint32_t> sym1(trie.trees[0].leafValue.begin(), trie.trees[0].leafValue.end());
    appendAligned(region, u16Table(sym1));
    appendAligned(region, symbolTable8(trie.trees[1]));
    appendAligned(region, symbolTable8(trie.trees[2]));
    const std::vector<uint32_t> &counts = trie.trees[3].leafValue;
    // Counts of up to 16 bits get a whole word each; wider ones are bit-packed. Either way the
    // table is a whole number of words, which the word count at header offset 42 needs.
    Bytes sym4 = trie.countWidth <= 16 ? u16Table(counts) : packedTable(counts, trie.countWidth);
    appendAligned(region, sym4);
    appendAligned(region, packedTable(trie.sym5, trie.pointerWidth));
    // Makes the region size itself a multiple of 4, so the trie section starts exactly at the size
    // stored in the header.
    region.resize((region.size() + 3) & ~size_t{3}, 0);

    Bytes &h = region;
    put32(h, 0, static_cast<uint32_t>(region.size()));
    h[4] = keys.low;
    h[5] = keys.high;
    h[6] = vals.lowPair;
    h[7] = vals.highPair;
    h[8] = opt.endCode;
    h[9] = opt.separator;
    h[10] = vals.lowRef;
    h[11] = vals.highRef;
    h[12] = static_cast<uint8_t>(trie.pointerWidth);
    h[13] = static_cast<uint8_t>(trie.countWidth);
    h[14] = opt.pointerShift;
    h[15] = opt.alignMask;
    h[16] = opt.endOfKey;
    // The fallback bit position is split in two: bit 29 is stored as 5 here and as byte 3 at
    // offset 56.
    h[17] = static_cast<uint8_t>(trie.fallbackBit % 8);
    h[18] = opt.threshold;
    h[19] = static_cast<uint8_t>(ow);
    put16(h, 22, static_cast<uint32_t>(keys.maxLength + static_cast<size_t>(std::max(0, opt.extraKeyLength))));
    put16(h, 24, trie.maxBranch);
    for (int t = 0; t < 5; ++t) put16(h, 26 + 2 * t, trie.trees[t].root());
    for (int t = 0; t < 3; ++t) put16(h, 36 + 2 * t, static_cast<uint32_t>(trie.trees[t].a.size()));
    put16(h, 42, static_cast<uint32_t>(sym4.size() / 2));
    put16(h, 46, static_cast<uint32_t>(trie.firstSymbols.size()));
    put16(h, 48, vals.maxLength);
    put16(h, 50, trie.nodeWindow);
    put16(h, 52, vals.window);
    // The most bytes one offset field can touch when it starts at the last bit of a byte: for
    // width 10, 7 + 10 bits span 3 bytes, and (10 + 14) / 8 is 3.
    put16(h, 54, (ow + 7 + 7) / 8);
    put32(h, 56, trie.fallbackBit / 8);
    Bytes offs = offsetSection(offsets, ow);
    // These sizes leave out the padding between sections; each section starts at the previous end
    // rounded up to 4. An index of 10 bytes puts the values 12 bytes after its start.
    put32(h, 60, static_cast<uint32_t>(trie.index.size()));
    put32(h, 64, static_cast<uint32_t>(vals.section.size()));
    put32(h, 68, static_cast<uint32_t>(offs.size()));
    if (trie.firstSymbols.size() > 0xFFFF || region.size() > 0xFFFFFFFFu) {
        *pError = "too many first symbols";
        return false;
    }

    pLayout->regionSize = static_cast<uint32_t>(region.size());
    pLayout->indexSize = static_cast<uint32_t>(trie.index.size());
    pLayout->valueSize = static_cast<uint32_t>(vals.section.size());
    pLayout->offsetSize = static_cast<uint32_t>(offs.size());
    Bytes &out = *pOut;
    out = region;
    appendAligned(out, trie.index);
    appendAligned(out, vals.section);
    appendAligned(out, offs);
    return true;
}

}  // namespace
}  // namespace detail

// Lays out the directory with empty offset fields first, because its size decides where the items
// begin, then appends the items and fills in their offsets. The caller's entry is replaced only on
// success.
bool compile(const std::vector<Dictionary> &dicts, const std::vector<Block> &blocks, Entry *pOut,
             std::string *pError) {
    using namespace detail;
    std::set<std::string> names;
    Bytes directory;
    std::vector<size_t> offsetFields;
    // Names end in a zero byte, so one inside a name is refused. Dictionaries and blocks share one
    // name set. The name "ab" takes 3 bytes, is padded to 4, has its offset field at 4, and the
    // next name starts at 8.
    auto addItem = [&](const std::string &name) {
        if (name.empty() || name.find('\0') != std::string::npos || !names.insert(name).second) return false;
        directory.insert(directory.end(), name.begin(), name.end());
        directory.push_back(0);
        directory.resize((directory.size() + 3) & ~size_t{3}, 0);  // starts at 40, a multiple of 4
        offsetFields.push_back(directory.size());
        directory.resize(directory.size() + 4, 0);
        return true;
    };
    for (const Dictionary &d : dicts) {
        if (!addItem(d.name)) {
            *pError = "empty or duplicate item name: " + d.name;
            return false;
        }
    }
    for (const Block &b : blocks) {
        if (!addItem(b.name)) {
            *pError = "empty or duplicate item name: " + b.name;
            return false;
        }
    }

    Entry entry;
    Bytes &e = entry.bytes;
    e.assign(40, 0);
    put32(e, 0, 0x0000FEFFu);
    std::copy_n("TALVORIN", 8, e.begin() + 4);
    // Copies the seven characters and the terminating zero.
    std::copy_n("SYS_DCT", 8, e.begin() + 12);
    put32(e, 20, static_cast<uint32_t>(40 + directory.size()));
    size_t dirAt = e.size();
    e.insert(e.end(), directory.begin(), directory.end());
    // Runs on through both loops, so items must be written in the order in which their names were
    // added, dictionaries before blocks.
    size_t item = 0;
    for (const Dictionary &d : dicts) {
        DictLayout layout;
        Bytes sub;
        if (!compileDict(d, &sub, &layout, pError)) {
            *pError = d.name + ": " + *pError;
            return false;
        }
        // Aligning the start here keeps the sub-dictionary's own 4-byte alignment valid within the
        // whole entry.
        e.resize((e.size() + 3) & ~size_t{3}, 0);
        layout.offset = static_cast<uint32_t>(e.size());
        put32(e, dirAt + offsetFields[item++], layout.offset);
        e.insert(e.end(), sub.begin(), sub.end());
        entry.dicts.push_back(layout);
    }
    for (const Block &b : blocks) {
        e.resize((e.size() + 3) & ~size_t{3}, 0);
        put32(e, dirAt + offsetFields[item++], static_cast<uint32_t>(e.size()));
        // A block's directory offset points at this 4-byte length, with the data right behind it.
        size_t at = e.size();
        e.resize(at + 4, 0);
        put32(e, at, static_cast<uint32_t>(b.data.size()));
        e.insert(e.end(), b.data.begin(), b.data.end());
    }
    // No stored offset or block length exceeds the final size, so this one check covers all the
    // 32-bit casts above.
    if (e.size() > 0xFFFFFFFFu) {
        *pError = "entry too large";
        return false;
    }
    *pOut = std::move(entry);
    return true;
}

}  // namespace dictc
