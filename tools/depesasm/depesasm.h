// Grammar assembler: depes grammar files from a readable text form.
//
// The text form (docs/depes.md) declares the layer count, symbol classes,
// ordered sets, variables, rule sets with their rules and module sequences;
// the assembler turns each rule into its bytecode, computes the per-rule
// tables (replacement length, group extent, required symbols) and lays the
// grammar out as one "fe_depes" blob in a grammar file, exactly as the rule
// engine reads it. It refuses what the engine cannot run: a first-symbol
// scan mode whose focus does not begin with a literal, a call of a rule set
// outside 3 to S, a sequence of more than 100 rule sets, a context that
// could hold 49 choice points or more, a rewrite that would put a byte
// above 175 into layer 0. A raw rule line takes a rule's table bytes and
// bytecode as written, unchecked, for pinned byte examples and damaged
// fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace depesasm {

struct Rule {
    uint8_t mode = 0;
    uint8_t minLeft = 0;
    uint8_t minRight = 0;
    uint8_t replacementLength = 0;
    uint8_t skipAfter = 0;
    uint8_t groupExtent = 0;
    uint8_t required1 = 14;
    uint8_t required2 = 14;
    std::vector<uint8_t> program;  // the bytes after the scan-mode byte
};

struct RuleSet {
    uint8_t kind = 0;
    std::string name;
    std::vector<Rule> rules;
};

struct SymbolSet {
    std::string name;
    std::vector<uint8_t> members;  // in order (the position within an ordered set)
};

struct Variable {
    std::string name;
    uint8_t kind = 0;  // 4 class, 5 ordered set, 0 unconstrained
    uint8_t row = 0;
};

struct Sequence {
    std::string name;
    std::vector<uint8_t> ruleSets;  // 1-based
};

struct Grammar {
    uint32_t layers = 1;
    std::vector<SymbolSet> classes;
    std::vector<SymbolSet> orderedSets;
    std::vector<Variable> variables;
    std::vector<RuleSet> ruleSets;
    std::vector<Sequence> sequences;
};

// Parses and assembles the text; false with "line N: ..." for the first
// fault.
bool parse(const std::string &text, Grammar *pGrammar, std::string *pError);

// The "fe_depes" blob of a grammar.
std::vector<uint8_t> writeBlob(const Grammar &grammar);

// A grammar file holding the named blobs, in order.
std::vector<uint8_t> writeFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &blobs);

// parse, writeBlob and writeFile with the one blob "fe_depes".
bool assemble(const std::string &text, std::vector<uint8_t> *pFile, std::string *pError);

}  // namespace depesasm
