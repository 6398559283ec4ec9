// Dictionary compiler: builds a SYS_DCT package entry from a list of
// dictionaries (each a list of (key, value) byte-string pairs) and raw
// blocks.
//
// Every coding feature of the format can be chosen per dictionary: chain
// nodes, children placed directly after their node ("inline" pointers),
// Huffman-coded or raw absolute pointers, a pointer shift, inline alignment,
// the fallback start of a first symbol, wide (packed) key counts, a key map
// that reorders the key bytes, byte-pair codes and values that borrow their
// beginning from the value stored after them. The layout facts of each
// compiled dictionary are reported, so a test can check that the features it
// asked for were really used.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dictc {

enum class PointerCoding {
    Coded,  // every absolute pointer has its own Huffman code
    Raw,    // every absolute pointer is written out in pointer-width bits
    Mixed,  // alternately coded and raw
};

struct Options {
    // Key byte b becomes symbol (keyMul * b + keyAdd) mod 256; keyMul odd.
    uint8_t keyMul = 1;
    uint8_t keyAdd = 0;
    uint8_t endOfKey = 0;    // no key byte may map to it
    int extraKeyLength = 0;  // header's maximum key length above the longest key

    bool chains = true;      // runs of single children become chain nodes
    unsigned minChain = 2;   // shorter runs stay branch nodes
    unsigned maxChain = 40;
    bool inlinePointers = true;  // one child of each node follows it directly
    // Coded and Mixed fall back to Raw for a dictionary whose coded pointers
    // would pass the node limit of their Huffman tree (32766 coded pointers).
    PointerCoding pointers = PointerCoding::Mixed;
    uint8_t threshold = 1;     // pointer values 1..threshold mean "follows directly"
    uint8_t pointerShift = 0;  // absolute pointers count units of 2^shift bits
    uint8_t alignMask = 0;     // inline nodes start at bit numbers with (bit & mask) == 0
    bool fallbackStart = false;  // the first first symbol starts at the fallback position
    bool wideCounts = false;     // key counts wider than 16 bits (packed table)

    uint8_t endCode = 0;
    uint8_t separator = ',';
    bool pairCodes = true;
    uint8_t pairLow = 0x80, pairHigh = 0xBF;  // value bytes in this range stay literals
    bool borrowPrefixes = true;
    uint8_t refLow = 0xC0, refHigh = 0xEA;  // no value byte may lie in this range
    unsigned maxBorrowRun = 6;  // values in a row that borrow from the next
};

struct Dictionary {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    Options options;
};

struct Block {
    std::string name;
    std::string data;
};

// What one compiled dictionary holds and which features it used.
struct DictLayout {
    uint32_t offset = 0;      // of the sub-dictionary in the entry
    uint32_t regionSize = 0;  // header region
    uint32_t indexSize = 0, valueSize = 0, offsetSize = 0;
    unsigned firstSymbols = 0;
    unsigned branchNodes = 0, chainNodes = 0;
    unsigned inlinePointers = 0, codedPointers = 0, rawPointers = 0;
    unsigned pairCodes = 0, literalPairCodes = 0, borrowingValues = 0;
    bool fallbackUsed = false;
    unsigned countWidth = 0, pointerWidth = 0;
};

struct Entry {
    std::vector<uint8_t> bytes;
    std::vector<DictLayout> dicts;  // in input order
};

// False with a message for input the format cannot hold (an empty or
// duplicate key, an empty value, a byte that collides with a code, sizes
// beyond the header fields).
bool compile(const std::vector<Dictionary> &dicts, const std::vector<Block> &blocks, Entry *pOut,
             std::string *pError);

}  // namespace dictc
