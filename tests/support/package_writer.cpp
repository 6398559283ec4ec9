// The test package writer: little-endian fields, one entry after the other.
#include "support/package_writer.h"

namespace nlex::test {

namespace {

// Serialises test packages. The setters and entry only collect values and return the writer for
// chaining; bytes then writes the header and the entries in the order they were added. It leaves
// the writer unchanged, so it can be called again after more entries. Integers are split by
// shifts, low byte first, whatever the byte order of the machine.
void putU16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    // For example, 0x00010203 is written as 03 02 01 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

PackageWriter &PackageWriter::magic(std::string_view fourBytes) {
    magic_ = std::string(fourBytes.substr(0, 4));
    // A shorter magic is padded with zero bytes and a longer one was cut above, so the fields
    // after it keep their offsets.
    magic_.resize(4, '\0');
    return *this;
}

PackageWriter &PackageWriter::version(uint8_t major, uint8_t minor, uint8_t patch) {
    version_[0] = major;
    version_[1] = minor;
    version_[2] = patch;
    return *this;
}

PackageWriter &PackageWriter::count(uint32_t n) {
    count_ = n;
    return *this;
}

PackageWriter &PackageWriter::entry(std::string_view name, std::string_view data,
                                    std::vector<RegionRecord> regions) {
    const auto *p = reinterpret_cast<const uint8_t *>(data.data());
    return entry(name, std::span<const uint8_t>(p, data.size()), std::move(regions));
}

PackageWriter &PackageWriter::entry(std::string_view name, std::span<const uint8_t> data,
                                    std::vector<RegionRecord> regions) {
    entries_.push_back(Entry{std::string(name), std::vector<uint8_t>(data.begin(), data.end()), std::move(regions)});
    return *this;
}

std::vector<uint8_t> PackageWriter::bytes() const {
    std::vector<uint8_t> out(magic_.begin(), magic_.end());
    out.insert(out.end(), std::begin(version_), std::end(version_));
    // The optional tells an unset count from count(0), which writes 0 even when there are entries.
    putU32(out, count_.value_or(static_cast<uint32_t>(entries_.size())));
    for (const Entry &e : entries_) {
        // The length field has 16 bits, so a name may have at most 65535 bytes.
        putU16(out, static_cast<uint32_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        putU32(out, static_cast<uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
        for (const RegionRecord &r : e.regions) {
            out.push_back(r.n);
            putU32(out, r.offset);
            putU32(out, r.count);
        }
        // Nine bytes are one record: 1 for n and 4 each for offset and count. It is written even
        // when the entry has no regions.
        out.insert(out.end(), 9, 0);  // the closing record
    }
    return out;
}

}  // namespace nlex::test
