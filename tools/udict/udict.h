// User-dictionary compiler: writes compressed user dictionaries ("cdct")
// from the readable source form of docs/udict.md, through the library's own
// container writer, or editable ones ("edct") through the library's own
// edct (its AddEntry, then its Save). Used by the tests, the package
// builder and the nlex-udict command.
//
// The coding features the reader understands can be chosen one by one
// (chain nodes, small, absolute and escaped links, the link shift, u16 or
// u32 group sizes, 8- or 16-bit trees, the width of the value address
// table), and the report tells which were used, so that a test can check
// that a dictionary exercises what it means to. Small links and small
// start values are written only with the value 1, and every node lies
// beyond (L + 1) x 2^S bits, so that no absolute or escaped position can be
// read as a small one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lexicon/dstream.h"

namespace udict {

struct Entry {
    std::string key;    // UTF-8
    uint32_t type = 0;  // 1 transcription, 4 replacement text
    std::string value;  // bytes
};

struct Source {
    std::string language;  // three characters
    std::vector<Entry> entries;
};

// The source text: the language line, then "key<TAB>type<TAB>value" lines
// (docs/udict.md). False with a message naming the line.
bool parseSource(const std::string &text, Source *pSource, std::string *pError);

// The kind of dictionary written.
enum class Kind { Cdct, Edct };

struct Options {
    Kind kind = Kind::Cdct;
    // The coding features below shape a cdct only; `checks` serves both.
    bool chains = true;
    bool smallLinks = true;
    bool absoluteLinks = true;
    bool escapedLinks = true;
    uint32_t linkShift = 0;       // S, 0 to 7
    uint32_t groupSizeBytes = 4;  // 2: u16 group sizes where they fit
    uint32_t treeWidth = 8;       // 8: 8-bit trees where they fit, else 16
    uint32_t addressWidth = 0;    // bits of a value address; 0: as few as needed
    bool keyTerminatorHigh = false;  // the key terminator sorts after every character
    bool checks = true;              // container check words
};

// What one string store used.
struct StoreReport {
    uint32_t sequences = 0;
    uint32_t branchNodes = 0;
    uint32_t chainNodes = 0;
    uint32_t smallLinks = 0;
    uint32_t absoluteLinks = 0;
    uint32_t escapedLinks = 0;
    uint32_t smallStarts = 0;
    uint32_t absoluteStarts = 0;
    uint32_t trees8 = 0;
    uint32_t trees16 = 0;
    uint32_t leafRoots = 0;  // codes of 0 bits
    uint32_t groupSizeBytes = 0;
    uint32_t linkShift = 0;
    uint32_t smallLimit = 0;
};

struct Report {
    StoreReport keys;
    StoreReport values;
    uint32_t keyCount = 0;
    uint32_t entryCount = 0;
    uint32_t addressWidth = 0;
    uint8_t separator = 0;
};

// The container bytes of the dictionary of `options.kind`. False with a
// message for an empty source, mixed result types, an empty key or value, a
// key that is not UTF-8 of one to three bytes a character, a value with a
// NUL byte or longer than 65534 bytes, no free separator byte (a cdct), or
// options out of range. An edct's report has only the key and entry counts.
bool compile(const Source &source, const Options &options, std::vector<uint8_t> *pOut, Report *pReport,
             std::string *pError);
bool compileText(const std::string &text, const Options &options, std::vector<uint8_t> *pOut, Report *pReport,
                 std::string *pError);
bool compileFile(const std::string &sourcePath, const std::string &outputPath, const Options &options,
                 Report *pReport, std::string *pError);

// The edct of the source, saved through `pCallbacks` (write side) and
// `hStream`; the key and entry counts in *pReport. Same faults as compile.
bool writeEdct(const Source &source, const Options &options, const nlex::DstreamCallbacks *pCallbacks,
               void *hStream, Report *pReport, std::string *pError);

// A report as text, one "name value" per line.
std::string describe(const Report &report);

// --- Lower level, for the tests of the string store itself.

// A nested-container writer target: the bytes of one string store over the
// sorted distinct sequences (each ending with `terminator`), written as a
// container of its own.
bool writeStoreContainer(const std::vector<std::vector<uint16_t>> &sequences, uint16_t terminator,
                         const Options &options, std::vector<uint8_t> *pOut, StoreReport *pReport,
                         std::string *pError);

}  // namespace udict
