// Chunk-file writer: one growing byte image with the offsets of the open
// chunks' headers (their sizes are patched when they end) and the ranges
// that the scrambled form XORs with the reader's mask.
#include "riffw/riffw.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/riff.h"

namespace nlex::riffw {

namespace {

// Builds the chunk file in one byte vector, starting with a 12-byte head from the constructor.
// begin pushes a header with a zero size on the stack of open chunks, and end pops it and patches
// the size, so chunks nest and must be closed innermost first. Ids and strings are noted as ranges
// to scramble, while sizes, numbers and raw data stay plain. bytes finishes a copy once no chunk
// is open. Misuse throws std::invalid_argument.
void putU16(std::vector<uint8_t> *pOut, uint16_t value) {
    pOut->push_back(static_cast<uint8_t>(value));
    pOut->push_back(static_cast<uint8_t>(value >> 8));
}

void putU32(std::vector<uint8_t> *pOut, uint32_t value) {
    for (int i = 0; i < 4; ++i) pOut->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Takes 64 bits so that a size that does not fit is rejected before it is narrowed.
void patchU32(std::vector<uint8_t> *pOut, size_t at, uint64_t value) {
    if (value > 0xFFFFFFFFu) throw std::invalid_argument("chunk larger than 4 GiB");
    for (int i = 0; i < 4; ++i) (*pOut)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void checkId(std::string_view id) {
    if (id.size() != 4) throw std::invalid_argument("a chunk id has four bytes: " + std::string(id));
}

// One field: the string's units, then NULs up to the width, little-endian.
template <typename Text>
void putField(std::vector<uint8_t> *pOut, const Text &text, uint16_t width) {
    // Equality is refused as well, which leaves room for at least one NUL: a field of width 8
    // takes at most 7 units.
    if (text.size() >= width) throw std::invalid_argument("string too long for its string-map field");
    for (size_t i = 0; i < width; ++i) {
        // Going through the unsigned type keeps a negative char from being sign-extended: 0xE9
        // becomes 0x00E9, not 0xFFE9.
        auto unit = static_cast<uint16_t>(i < text.size() ? static_cast<std::make_unsigned_t<typename Text::value_type>>(text[i]) : 0);
        if constexpr (sizeof(typename Text::value_type) == 1) {
            pOut->push_back(static_cast<uint8_t>(unit));
        } else {
            putU16(pOut, unit);
        }
    }
}

}  // namespace

RiffWriter::RiffWriter(std::string_view formType, unsigned alignment) : alignment_(alignment) {
    const char *pMagic = alignment == 2 ? "RIFF" : alignment == 4 ? "RIF4" : alignment == 8 ? "RIF8" : nullptr;
    if (pMagic == nullptr) throw std::invalid_argument("alignment must be 2, 4 or 8");
    if (formType.size() > 4) throw std::invalid_argument("a form type has at most four characters");
    append(pMagic, 4, true);
    putU32(&bytes_, 0);  // patched by bytes()
    // A shorter form type is filled up with NULs to four bytes.
    char form[4] = {};
    std::copy(formType.begin(), formType.end(), form);
    append(form, 4, true);
}

void RiffWriter::append(const void *pData, size_t size, bool scrambled) {
    const auto *p = static_cast<const uint8_t *>(pData);
    // The range must be noted before the insert, while bytes_.size() is still the offset where the
    // data will start.
    if (scrambled && size != 0) scrambled_.emplace_back(bytes_.size(), bytes_.size() + size);
    bytes_.insert(bytes_.end(), p, p + size);
}

// Padding waits for the next write after a chunk's end, so it is not counted in that chunk's size,
// and nothing is added behind the last chunk. Between two children it does count towards the
// parent's size.
void RiffWriter::padIfAfterChunk() {
    if (afterChunk_) {
        while (bytes_.size() % alignment_ != 0) bytes_.push_back(0);
    }
    afterChunk_ = false;
}

RiffWriter &RiffWriter::version(std::string_view text) {
    // Twelve bytes means that only the head has been written.
    if (bytes_.size() != 12 || !open_.empty()) throw std::invalid_argument("the version block comes first");
    begin("LIST").id("INFO");
    begin("VERS").string(text).end();
    return end();
}

RiffWriter &RiffWriter::begin(std::string_view id) {
    checkId(id);
    padIfAfterChunk();
    open_.push_back(Open{bytes_.size()});
    append(id.data(), 4, true);
    putU32(&bytes_, 0);  // patched by end()
    return *this;
}

RiffWriter &RiffWriter::end() {
    if (open_.empty()) throw std::invalid_argument("end() without an open chunk");
    size_t header = open_.back().header;
    open_.pop_back();
    // The size leaves out the 8-byte header: a chunk with its header at 12 that ends at 27 gets 7.
    // With alignment 4, the next write then adds one zero to reach 28.
    patchU32(&bytes_, header + 4, bytes_.size() - header - 8);
    afterChunk_ = true;
    return *this;
}

RiffWriter &RiffWriter::chunk(std::string_view id, std::span<const uint8_t> data) { return begin(id).raw(data).end(); }

RiffWriter &RiffWriter::chunk(std::string_view id, std::string_view data) { return begin(id).raw(data).end(); }

RiffWriter &RiffWriter::raw(std::span<const uint8_t> data) {
    padIfAfterChunk();
    append(data.data(), data.size(), false);
    return *this;
}

RiffWriter &RiffWriter::raw(std::string_view data) {
    padIfAfterChunk();
    append(data.data(), data.size(), false);
    return *this;
}

RiffWriter &RiffWriter::u8(uint8_t value) { return raw(std::span<const uint8_t>(&value, 1)); }

RiffWriter &RiffWriter::u16(uint16_t value) {
    padIfAfterChunk();
    putU16(&bytes_, value);
    return *this;
}

RiffWriter &RiffWriter::u32(uint32_t value) {
    padIfAfterChunk();
    putU32(&bytes_, value);
    return *this;
}

RiffWriter &RiffWriter::string(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("a string holds no NUL");
    padIfAfterChunk();
    append(text.data(), text.size(), true);
    // Appends the literal's own NUL as the terminator, which is scrambled along with the text.
    append("", 1, true);
    return *this;
}

RiffWriter &RiffWriter::id(std::string_view fourBytes) {
    checkId(fourBytes);
    padIfAfterChunk();
    append(fourBytes.data(), 4, true);
    return *this;
}

// Writes the counts and widths in STMC, then the records sorted by key in STMF and, if asked for,
// sorted by value with the value first in STMR. An empty map gets no STMR even when the reverse
// table is wanted, since its count is zero.
template <typename Tables>
RiffWriter &RiffWriter::writeStringMap(const Tables &tables, uint16_t kind) {
    if (tables.entries.size() > 0xFFFF) throw std::invalid_argument("a string map holds at most 65535 records");
    auto forward = tables.entries;
    std::sort(forward.begin(), forward.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    auto reverse = tables.entries;
    std::sort(reverse.begin(), reverse.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    const auto count = static_cast<uint16_t>(tables.entries.size());
    const uint16_t reverseCount = tables.reverse ? count : 0;

    begin("STMC").u16(kind).u16(tables.keyWidth).u16(tables.valueWidth).u16(count).u16(reverseCount).end();
    std::vector<uint8_t> table;
    for (const auto &[key, value] : forward) {
        putField(&table, key, tables.keyWidth);
        putField(&table, value, tables.valueWidth);
    }
    chunk("STMF", table);
    if (reverseCount != 0) {
        table.clear();
        for (const auto &[key, value] : reverse) {
            putField(&table, value, tables.valueWidth);
            putField(&table, key, tables.keyWidth);
        }
        chunk("STMR", table);
    }
    return *this;
}

RiffWriter &RiffWriter::stringMap(const StringMapTables8 &tables) { return writeStringMap(tables, 0); }

RiffWriter &RiffWriter::stringMap(const StringMapTables16 &tables) { return writeStringMap(tables, 1); }

// Works on a copy, so the writer can be asked again for the other form or be given more chunks.
std::vector<uint8_t> RiffWriter::bytes(RiffForm form) const {
    if (!open_.empty()) throw std::invalid_argument("bytes() with a chunk still open");
    std::vector<uint8_t> out = bytes_;
    // The total leaves out the magic and the size field itself, 8 bytes together.
    patchU32(&out, 4, out.size() - 8);
    if (form == RiffForm::Scrambled) {
        // The ranges do not overlap, because append notes each one at the growing end; a second
        // XOR would restore the plain byte.
        for (const auto &[from, to] : scrambled_) {
            for (size_t i = from; i < to; ++i) out[i] ^= kRiffScrambleMask;
        }
    }
    return out;
}

}  // namespace nlex::riffw
