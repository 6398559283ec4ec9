// Token-normalisation data compiler: writes the "TOKN" chunk file that the
// token normaliser's loader reads (src/fe/tokentn/), from a readable source
// (the form is described in docs/tokn.md) or from a Source built in code.
//
//     toknc::Source src;
//     std::string error;
//     if (!toknc::parse(text, &src, &error)) ...
//     std::vector<uint8_t> file;
//     if (!toknc::compile(src, &file, &error)) ...
//
// Patterns are compiled with tools/pcrec (little-endian images). The file is
// a "RIF8" file with the version block; the pattern area of every token set
// and every image in it start on an 8-byte boundary of the file, so that
// the images run in place. The Source is written as it stands: offsets,
// indexes and counts may be set to anything a field holds, so tests can
// build damaged files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace toknc {

struct Node {
    uint16_t kind = 0;              // written as given (a kind above 10 reads as 0)
    std::string literal;            // kind 3: the depes module
    std::optional<std::string> argument;
    uint16_t submatch = 0;
    std::vector<Node> children;
};

struct Rule {
    std::string name;               // source only
    std::string pattern;
    int options = 0;                // the wrapper's option bits
    uint16_t submatches = 0;
    uint16_t trigger = 0;
    std::optional<uint32_t> patternOffset;  // instead of the image's own
};

struct Token {
    uint16_t number = 0;
    std::string name;
    uint16_t rule = 0;
    std::optional<Node> check;
    std::optional<Node> expansion;
    std::optional<uint16_t> nameOffset;  // instead of the name's own
};

struct TokenSet {
    std::string name;
    std::vector<Rule> rules;
    std::vector<Token> tokens;
};

struct Domain {
    std::string pool;               // NUL-separated strings, written as they stand
    uint16_t nameOffset = 0;
    uint16_t lookupOffset = 0;
    bool remapped = false;
    bool escNormal = false;
    uint16_t type = 0;
    uint16_t ruleList = 0;          // type 1 only
    uint16_t extra = 0;             // without compact lists only
};

struct Item {
    uint16_t nameIndex = 0;
    uint16_t tokenIndex = 0;
};

struct DomainSet {
    std::string identifier;
    uint16_t blockType = 0;
    std::vector<std::string> names;  // token set names the items select
    std::vector<Domain> domains;
    std::vector<std::vector<Item>> lists;
};

struct Remap {
    std::string target;
    uint16_t domain = 0;
    uint16_t block = 0;
    std::vector<std::string> sources;
};

struct RemapSet {
    uint16_t flag = 0;              // not 0: the chunk holds no entries
    std::vector<Remap> entries;
};

// A block: its type (0-5) says which of the three parts are written (a part
// the type asks for and the block lacks is written empty).
struct Block {
    uint16_t type = 0;
    RemapSet remap;
    TokenSet tokens;
    DomainSet domains;
    bool foreignChunks = false;     // a chunk of another id after each of the block's chunks
};

struct Source {
    std::optional<std::vector<uint16_t>> cfig;  // the option words; none: no CFIG
    bool scrambled = false;
    std::string version = "5.2.1";
    std::vector<Block> blocks;
};

// Where the images went: per block, the file offset of each rule's image.
struct Layout {
    std::vector<std::vector<size_t>> imageOffsets;
};

bool hasRemap(uint16_t type);
bool hasTokens(uint16_t type);
bool hasDomains(uint16_t type);
bool longPatternOffsets(const Source &source);
bool compactLists(const Source &source);

// The source's lines; false with "line N: ..." for the first fault.
bool parse(const std::string &text, Source *pSource, std::string *pError);
// False with a message for a pattern that does not compile or a value that
// does not fit its field.
bool compile(const Source &source, std::vector<uint8_t> *pFile, std::string *pError, Layout *pLayout = nullptr);
// parse and compile.
bool compileText(const std::string &text, std::vector<uint8_t> *pFile, std::string *pError);

}  // namespace toknc
