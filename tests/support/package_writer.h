// Builds data packages in memory for tests: the magic, three version bytes,
// an entry count and the entries, each with its name, data and region
// records, in the byte layout the library reads from a host stream.
//
// Every field can be set to a value the library must refuse (another magic,
// any version, a count that does not match the entries, region records
// outside their entry, empty data); bytes() gives the finished package and
// truncating it gives every cut package.
//
//     auto bytes = PackageWriter().entry("pipeline", text).entry("sysdct", blob).bytes();
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nlex::test {

// One region record {u8 n, u32 offset, u32 count}. The writer ends every
// entry's records with the all-zero record itself.
struct RegionRecord {
    uint8_t n;
    uint32_t offset;
    uint32_t count;
};

class PackageWriter {
public:
    // Defaults: magic "QOBE", version 5.2.1, the count of the added entries.
    PackageWriter &magic(std::string_view fourBytes);
    PackageWriter &version(uint8_t major, uint8_t minor, uint8_t patch);
    // Write `n` as the entry count instead of the number of entries added.
    PackageWriter &count(uint32_t n);

    // Entry names are written exactly as given (the library finds an entry
    // by its lower-case name with '_' for '/').
    PackageWriter &entry(std::string_view name, std::string_view data, std::vector<RegionRecord> regions = {});
    PackageWriter &entry(std::string_view name, std::span<const uint8_t> data,
                         std::vector<RegionRecord> regions = {});

    std::vector<uint8_t> bytes() const;

private:
    struct Entry {
        std::string name;
        std::vector<uint8_t> data;
        std::vector<RegionRecord> regions;
    };
    std::string magic_ = "QOBE";
    uint8_t version_[3] = {5, 2, 1};
    std::optional<uint32_t> count_;
    std::vector<Entry> entries_;
};

}  // namespace nlex::test
