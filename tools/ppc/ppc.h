// Preprocessing-data compiler: writes the "PP" chunk file that the
// preprocessor's data loader reads, from a readable source (the form is
// described in docs/ppdata.md).
//
//     ppc::Source src;
//     std::string error;
//     if (!ppc::parse(text, &src, &error)) ...
//     ppc::Chunks chunks;
//     if (!ppc::compile(src, &chunks, &error)) ...
//     std::vector<uint8_t> file = ppc::writeFile(chunks);
//
// Patterns are compiled with tools/pcrec, each twice (little-endian half
// and big-endian half of EVDN; the big-endian half mirrors the
// little-endian one, offset for offset). Tests may change the compiled
// sub-chunks in `Chunks` before writeFile to build damaged data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ppc {

struct Escape {
    std::u16string name;   // lower case
    bool takesArgument = false;
    uint32_t type = 0;
    uint32_t value = 9999;  // 9999: no value
};

struct Range {
    uint32_t type = 0;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
};

struct ArgPattern {
    uint32_t type = 0;
    uint16_t kind = 0;  // 0: first character, 1: string
    std::string pattern;
    int line = 0;  // in the source, for messages
};

struct NamedPattern {
    std::string name;
    uint16_t field = 0;
    std::string pattern;
    int line = 0;
};

// An end-of-sentence pattern: the boundary it gives (a capture group 0-253,
// 254 the match start, 255 the match end) and the lists it joins.
struct EosPattern {
    uint8_t group = 255;
    bool list = false;
    bool endList = false;
    std::string pattern;
    int line = 0;
};

// A mixed-script symbol pattern and the region type its matches get.
struct SymbolPattern {
    uint16_t regionType = 0;
    std::string pattern;
    int line = 0;
};

// A mixed-script merge rule: anchor type, new type, mode and three lists.
struct MergeRule {
    uint16_t anchor = 0, newType = 0, mode = 0;
    std::vector<uint16_t> left, right, second;
};

struct Source {
    std::optional<uint16_t> mode;        // BRKD is written when a mode is given
    std::optional<std::string> wparser;  // the word parser's module name
    std::vector<Escape> escapes;
    std::vector<Range> ranges;
    std::vector<ArgPattern> argPatterns;
    std::vector<NamedPattern> patterns;
    std::vector<EosPattern> eosPatterns;  // EOSD is written when any is given
    std::vector<uint16_t> eosBreaks;
    uint16_t eosScanMode = 1;
    std::vector<SymbolPattern> symbols;  // SYMD is written when any is given
    std::vector<MergeRule> merges;       // MERR is written when any is given
    std::string version = "5.2.1";
};

// The compiled pieces: chunk data without headers (empty optionals are not
// written). EVDN's layout can be padded (the B and D gaps).
struct Chunks {
    std::optional<std::vector<uint8_t>> brkd;
    bool escd = false;
    std::optional<std::vector<uint8_t>> emap, enrg, epat, evdn;
    std::optional<std::vector<uint8_t>> eosd;
    std::optional<std::vector<uint8_t>> symd, merr;
    std::string version = "5.2.1";
};

struct Options {
    uint32_t gapB = 0;  // bytes between EVDN's first header and the first half
    uint32_t gapD = 0;  // bytes between the second header and the second half
    uint32_t alignment = 4;  // of the chunk file: 2, 4 or 8
    uint32_t eosSkip = 0;    // EOSD's skip0 and skip1 (bytes before each blob)
    uint32_t symdSkip = 0;   // SYMD's skip0 and skip1
};

// The source's lines; false with "line N: ..." for the first fault.
bool parse(const std::string &text, Source *pSource, std::string *pError);
// False with a message ("line N: ..." for a parsed source) for a pattern
// that does not compile or a value out
// of its field's range.
bool compile(const Source &source, Chunks *pChunks, std::string *pError, const Options &options = {});
std::vector<uint8_t> writeFile(const Chunks &chunks, const Options &options = {});
// parse, compile and writeFile.
bool compileText(const std::string &text, std::vector<uint8_t> *pFile, std::string *pError);

// The region type of a name ("UTOI_ORTH_LATIN") or a decimal number.
std::optional<uint16_t> regionType(const std::string &text);

// The marker type of a name ("MARKER_SET_LANG") or a decimal number.
std::optional<uint32_t> markerType(const std::string &text);

}  // namespace ppc
