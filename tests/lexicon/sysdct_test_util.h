// Test support for the system dictionary reader: an entry in memory that
// hands out every window as a heap copy of exactly the mapped size (so the
// sanitizer catches any read past a window), generated dictionaries and the
// core open sequence (header, directory, sub-dictionary header region).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dictc/dictc.h"
#include "lexicon/sysdct.h"

namespace nlex::test {

class MemoryEntry {
public:
    explicit MemoryEntry(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), limit_(bytes_.size()) {}

    // Windows end at `limit` bytes, as a package cuts them at an entry's end.
    void setLimit(size_t limit) { limit_ = std::min(limit, bytes_.size()); }
    std::vector<uint8_t> &bytes() { return bytes_; }
    long live() const { return static_cast<long>(windows_.size()); }
    long maps() const { return maps_; }
    // Lowest entry offset a window was asked for since the last reset.
    uint32_t lowestOffset() const { return lowest_; }
    void resetCounts() {
        maps_ = 0;
        lowest_ = UINT32_MAX;
    }

    SysDctMapper mapper() { return SysDctMapper{this, &MemoryEntry::map, &MemoryEntry::unmap}; }

    // A window of the entry kept by the test (header region, directory).
    ByteWindow window(uint32_t offset, uint32_t size) {
        ByteWindow w{};
        EXPECT_EQ(map(this, offset, size, &w), kOk);
        return w;
    }

    ~MemoryEntry() { EXPECT_TRUE(windows_.empty()) << "windows left mapped"; }

private:
    static ResultCode map(void *pUser, uint32_t offset, uint32_t size, ByteWindow *pWindow) {
        auto *self = static_cast<MemoryEntry *>(pUser);
        EXPECT_GT(size, 0u) << "a window of size 0 maps the rest of the entry";
        self->maps_++;
        self->lowest_ = std::min(self->lowest_, offset);
        if (offset >= self->limit_) return 0x8C102004u;
        size_t n = std::min<size_t>(size, self->limit_ - offset);
        auto copy = std::make_unique<uint8_t[]>(n);
        std::copy_n(self->bytes_.data() + offset, n, copy.get());
        *pWindow = ByteWindow{copy.get(), static_cast<uint32_t>(n)};
        self->windows_.emplace(copy.get(), std::move(copy));
        return kOk;
    }
    static void unmap(void *pUser, ByteWindow w) {
        auto *self = static_cast<MemoryEntry *>(pUser);
        EXPECT_EQ(self->windows_.erase(w.pData), 1u) << "unmap of a window never mapped";
    }

    std::vector<uint8_t> bytes_;
    size_t limit_;
    std::map<const uint8_t *, std::unique_ptr<uint8_t[]>> windows_;
    long maps_ = 0;
    uint32_t lowest_ = UINT32_MAX;
};

// Opens a sub-dictionary of a memory entry with the core checks, the way
// the entry operations do. The header region stays mapped.
inline ResultCode openCore(MemoryEntry &m, const char *pName, SubDict *pDict) {
    auto mapper = m.mapper();
    uint32_t size = static_cast<uint32_t>(m.bytes().size());
    ByteWindow head;
    ResultCode rc = mapper.map(&m, 0, kSysDctHeaderSize, &head);
    if (rc_Failed(rc)) return rc;
    uint32_t dirSize = 0;
    rc = sysdct_CheckHeader(head, size, &dirSize);
    mapper.unmap(&m, head);
    if (rc_Failed(rc)) return rc;
    if (dirSize == 0) return kRcSysDctNotFound;
    ByteWindow dir;
    rc = mapper.map(&m, kSysDctHeaderSize, dirSize, &dir);
    if (rc_Failed(rc)) return rc;
    uint32_t offset = 0;
    rc = dir.size == dirSize ? sysdct_FindInDirectory(dir, pName, &offset) : kRcSysDctBadData;
    mapper.unmap(&m, dir);
    if (rc_Failed(rc)) return rc;
    ByteWindow lenWin;
    rc = mapper.map(&m, offset, 4, &lenWin);
    if (rc_Failed(rc)) return rc;
    uint32_t regionSize = lenWin.size == 4 ? lenWin.pData[0] | lenWin.pData[1] << 8 | lenWin.pData[2] << 16 |
                                                 static_cast<uint32_t>(lenWin.pData[3]) << 24
                                           : 0;
    mapper.unmap(&m, lenWin);
    if (regionSize == 0) return kRcSysDctBadData;
    ByteWindow region;
    rc = mapper.map(&m, offset, regionSize, &region);
    if (rc_Failed(rc)) return rc;
    rc = sysdct_DeriveSubDict(region, offset, size - offset, pDict);
    if (rc_Failed(rc)) {
        mapper.unmap(&m, region);
        return rc;
    }
    return rc;
}

inline void closeCore(MemoryEntry &m, SubDict *pDict) {
    auto mapper = m.mapper();
    mapper.unmap(&m, ByteWindow{pDict->pRegion, pDict->regionSize});
}

// The value of a key, or nullopt-like {false, ""}.
struct Found {
    bool found;
    std::string value;
};

// The look-up of `key` by `lookup` (sysdct_LookupCore or sysdct_LookupMemo).
inline Found lookupCore(MemoryEntry &m, const SubDict &d, const std::string &key,
                        decltype(&sysdct_LookupCore) lookup = sysdct_LookupCore) {
    auto mapper = m.mapper();
    std::vector<uint8_t> buf(std::max<size_t>(1, d.maxValueLength));  // exactly the room
    uint32_t len = 0;
    SysDctBitCursor cursor{};
    int hit = lookup(&d, &mapper, reinterpret_cast<const uint8_t *>(key.data()), static_cast<uint32_t>(key.size()),
                     buf.data(), static_cast<uint32_t>(buf.size()), &len, &cursor);
    EXPECT_EQ(m.live(), 1) << "a look-up left a window mapped";
    return hit ? Found{true, std::string(buf.begin(), buf.begin() + len)} : Found{false, ""};
}

// Keys of 1-12 bytes with shared prefixes (prefix keys included) and values
// of comma-separated fields from a small vocabulary, so that values share
// beginnings and byte pairs; some value bytes lie in the pair range.
inline std::vector<std::pair<std::string, std::string>> generateEntries(unsigned seed, size_t count) {
    std::mt19937 rng(seed);
    const std::string alphabet = "abcdeilmnorstuy'-\x85\xE9";
    const std::vector<std::string> words = {"noun", "verb", "adj", "p1", "k@t", "\x85" "s", "dog", "do", "dOg"};
    std::set<std::string> keys;
    std::vector<std::pair<std::string, std::string>> out;
    while (out.size() < count) {
        std::string k;
        if (!out.empty() && rng() % 4 == 0) {
            k = out[rng() % out.size()].first;  // extend or cut an existing key
            if (rng() % 2 && k.size() > 1) k.resize(1 + rng() % (k.size() - 1));
            else k.push_back(alphabet[rng() % alphabet.size()]);
        } else {
            size_t n = 1 + rng() % 12;
            for (size_t i = 0; i < n; ++i) k.push_back(alphabet[rng() % alphabet.size()]);
        }
        if (k.size() > 12 || !keys.insert(k).second) continue;
        std::string v;
        size_t fields = 1 + rng() % 3;
        for (size_t f = 0; f < fields; ++f) {
            if (f) v.push_back(',');
            v += words[rng() % words.size()];
            if (rng() % 3 == 0) v += std::to_string(rng() % 50);
        }
        out.emplace_back(k, v);
    }
    return out;
}

// The position of the offset field of the directory item `name` (as stored)
// in a compiled entry: after the name, its NUL and the padding to a multiple
// of 4.
inline size_t itemField(const std::vector<uint8_t> &entry, const std::string &name) {
    const std::string stored = name + '\0';
    auto at = std::search(entry.begin() + kSysDctHeaderSize, entry.end(), stored.begin(), stored.end());
    EXPECT_NE(at, entry.end()) << "no item " << name;
    return (static_cast<size_t>(at - entry.begin()) + stored.size() + 3) & ~size_t{3};
}

inline dictc::Entry compileOrFail(const std::vector<dictc::Dictionary> &dicts,
                                  const std::vector<dictc::Block> &blocks = {}) {
    dictc::Entry e;
    std::string error;
    EXPECT_TRUE(dictc::compile(dicts, blocks, &e, &error)) << error;
    return e;
}

}  // namespace nlex::test
