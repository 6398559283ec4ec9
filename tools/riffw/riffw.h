// Chunk-file writer: builds the RIFF chunk files that the library's chunk
// reader (runtime/riff.h) reads, for tests and for the data compilers.
//
// A file is described once and can be written in either form: plain, or
// scrambled (ids, the form type, list types and strings XOR-ed with the
// reader's kRiffScrambleMask, everything else plain).
//
//     RiffWriter w("PHMP", 4);                  // "RIF4": chunks aligned to 4
//     w.version("5.0.0");                       // optional LIST/INFO/VERS block, first
//     w.begin("HEAD").u16(1).string("name").end();
//     w.chunk("DATA", bytes);
//     w.stringMap(StringMapTables16{...});      // "STMC", "STMF", "STMR"
//     std::vector<uint8_t> file = w.bytes(RiffForm::Scrambled);
//
// Data goes into the innermost open chunk (or, with none open, straight
// after the form type). A chunk begins right after the data before it; one
// that follows another chunk begins at that chunk's end rounded up to the
// alignment, counted from the start of the file, with NUL padding. A chunk's
// size covers its data and children, without padding after its last child.
//
// The writer checks what a compiler could get wrong (ids of other than four
// bytes, strings too long for their fields, unbalanced begin/end) and throws
// std::invalid_argument; anything else is written as given, so tests can
// build damaged files from correct ones by patching bytes at offset().
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nlex::riffw {

enum class RiffForm { Plain, Scrambled };

// A string map of 8-bit characters: widths in characters, terminator
// included (a string has at most width - 1 characters).
struct StringMapTables8 {
    uint16_t keyWidth = 0;
    uint16_t valueWidth = 0;
    std::vector<std::pair<std::string, std::string>> entries;  // key, value; any order
    bool reverse = true;  // write the reverse table "STMR"
};

// The same with 16-bit units.
struct StringMapTables16 {
    uint16_t keyWidth = 0;
    uint16_t valueWidth = 0;
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    bool reverse = true;
};

class RiffWriter {
public:
    // `formType` has at most 4 characters; `alignment` is 2 ("RIFF"), 4
    // ("RIF4") or 8 ("RIF8").
    explicit RiffWriter(std::string_view formType, unsigned alignment = 2);

    // The version block "LIST" / "INFO" / "VERS" with `text`; before anything
    // else is written.
    RiffWriter &version(std::string_view text);

    RiffWriter &begin(std::string_view id);
    RiffWriter &end();
    RiffWriter &chunk(std::string_view id, std::span<const uint8_t> data);
    RiffWriter &chunk(std::string_view id, std::string_view data);

    RiffWriter &raw(std::span<const uint8_t> data);
    RiffWriter &raw(std::string_view data);
    RiffWriter &u8(uint8_t value);
    RiffWriter &u16(uint16_t value);
    RiffWriter &u32(uint32_t value);
    // A string as the reader's ReadString reads it: its bytes and a NUL.
    RiffWriter &string(std::string_view text);
    // A four-byte id inside chunk data, such as a list type.
    RiffWriter &id(std::string_view fourBytes);

    // The header "STMC" (kind, widths, counts) and the sorted tables "STMF"
    // and, when asked for and not empty, "STMR".
    RiffWriter &stringMap(const StringMapTables8 &tables);
    RiffWriter &stringMap(const StringMapTables16 &tables);

    // The offset the next byte written will take (padding not yet counted).
    size_t offset() const { return bytes_.size(); }
    // The finished file; every chunk must have been ended.
    std::vector<uint8_t> bytes(RiffForm form = RiffForm::Plain) const;

private:
    void padIfAfterChunk();
    void append(const void *pData, size_t size, bool scrambled);
    template <typename Tables>
    RiffWriter &writeStringMap(const Tables &tables, uint16_t kind);

    struct Open {
        size_t header;  // offset of the chunk's header
    };
    unsigned alignment_;
    std::vector<uint8_t> bytes_;
    std::vector<std::pair<size_t, size_t>> scrambled_;  // [begin, end) ranges
    std::vector<Open> open_;
    bool afterChunk_ = false;  // the last thing written at this level was a chunk
};

}  // namespace nlex::riffw
