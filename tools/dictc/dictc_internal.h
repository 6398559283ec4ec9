// Pieces of the dictionary compiler: bit writing, Huffman trees, the trie
// and the value section.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dictc/dictc.h"

namespace dictc::detail {

using Bytes = std::vector<uint8_t>;

// Writes bits at any position, each byte from its lowest bit up; a field's
// first bit is its least significant one.
struct BitWriter {
    Bytes bytes;
    void put(uint64_t pos, bool bit) {
        if (bytes.size() <= pos / 8) bytes.resize(pos / 8 + 1, 0);
        if (bit) bytes[pos / 8] |= static_cast<uint8_t>(1u << (pos % 8));
    }
    uint64_t field(uint64_t pos, uint64_t value, unsigned width) {
        for (unsigned i = 0; i < width; ++i) put(pos + i, (value >> i) & 1u);
        return pos + width;
    }
};

inline unsigned bitsFor(uint64_t v) {
    unsigned n = 1;
    while (n < 64 && (v >> n) != 0) ++n;
    return n;
}

inline void put16(Bytes &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A Huffman tree over u32 values: leaves first, root last; node i is
// {a, b} with a = 0xFFFF for a leaf; bit 1 goes to a, bit 0 to b.
struct HuffTree {
    std::vector<uint16_t> a, b;
    std::vector<uint32_t> leafValue;  // per node index (0 for inner nodes)
    std::map<uint32_t, std::vector<bool>> code;
    std::map<uint32_t, uint16_t> leafOf;

    uint16_t root() const { return static_cast<uint16_t>(a.size() - 1); }
    unsigned length(uint32_t value) const { return static_cast<unsigned>(code.at(value).size()); }
    uint64_t write(BitWriter &w, uint64_t pos, uint32_t value) const {
        for (bool bit : code.at(value)) w.put(pos++, bit);
        return pos;
    }
    Bytes nodeTable() const;
};

// Builds the tree of the values with their frequencies (an empty map gives a
// single dummy leaf). False when the tree has more nodes than a u16 indexes.
bool huff_Build(const std::map<uint32_t, uint64_t> &freq, HuffTree *pTree, std::string *pError);

// The trie section of one dictionary.
struct TrieInput {
    std::vector<Bytes> keys;  // symbol strings ending with the end-of-key symbol, sorted
    const Options *pOptions;
};

struct TrieOutput {
    Bytes index;
    HuffTree trees[5];
    std::vector<uint32_t> sym5;  // pointer value per node of tree 5
    std::vector<uint8_t> firstSymbols;
    std::vector<uint32_t> starts, firstCounts;
    uint16_t maxBranch = 1;
    unsigned pointerWidth = 1, countWidth = 1;
    uint32_t fallbackBit = 0;  // bit position of the fallback start
    uint32_t nodeWindow = 1;
};

bool trie_Build(const TrieInput &in, TrieOutput *pOut, DictLayout *pLayout, std::string *pError);

// The value section of one dictionary.
struct ValueOutput {
    Bytes section;
    std::vector<uint32_t> offsetOf;  // per input value
    Bytes pairTable;                 // {first, second} per code lowPair..highPair
    uint8_t lowPair = 0, highPair = 0, lowRef = 1, highRef = 0;
    uint32_t maxLength = 0;
    uint32_t window = 1;
};

bool values_Build(const std::vector<std::string> &values, const Options &opt, ValueOutput *pOut,
                  DictLayout *pLayout, std::string *pError);

}  // namespace dictc::detail
