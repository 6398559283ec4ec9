// Shared by the parts of the user-dictionary compiler: the source checks,
// the memory stream the container writer writes into, and the string-store
// writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lexicon/dctiface.h"
#include "lexicon/dstream.h"
#include "udict/udict.h"

namespace udict::detail {

// Format id of the nested containers (string stores, codes, tables).
inline constexpr uint32_t kCdctCodeFormat = nlex::kCdctFormatId;

// A growing memory stream for the container writer.
struct MemOut {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};
nlex::DstreamCallbacks memOutCallbacks();
const nlex::Allocator *mallocAllocator();

// The checks every kind of dictionary makes of a source: entries, the
// language, one result type of 1 or 4, keys and values.
bool checkSource(const Source &source, std::string *pError);

// compileFile of an edct: the source text saved straight into the file.
bool saveEdctFile(const std::string &sourcePath, const std::string &text, const std::string &outputPath,
                  const Options &options, Report *pReport, std::string *pError);

// Writes a raw section.
bool writeSection(nlex::DstreamWriter *pWriter, const char (&type)[5], const std::vector<uint8_t> &bytes,
                  std::string *pError);

// Writes the string store as the nested section `type` of pWriter.
bool writeStore(nlex::DstreamWriter *pWriter, const char (&type)[5], const std::vector<std::vector<uint16_t>> &sequences,
                uint16_t terminator, const Options &options, StoreReport *pReport, std::string *pError);

}  // namespace udict::detail
