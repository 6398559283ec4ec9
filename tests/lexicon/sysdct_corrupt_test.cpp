// Corrupt system dictionaries: header fields out of range, trees that loop,
// windows cut at the entry's end and bytes changed at random. Every window
// is a heap copy of exactly its mapped size and the value buffer has
// exactly its room, so the sanitizer catches any read or write past them.
#include <random>

#include "lexicon/sysdct_test_util.h"

namespace nlex::test {
namespace {

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class SysDctCorrupt : public ::testing::Test {
protected:
    void SetUp() override {
        entries = generateEntries(99, 400);
        dictc::Options o;
        o.pointers = dictc::PointerCoding::Mixed;
        o.alignMask = 3;
        compiled = compileOrFail({{"d", entries, o}});
        layout = compiled.dicts[0];
    }

    // Looks every key and some other texts up; gives the number of keys found.
    size_t lookAll(MemoryEntry &m, const SubDict &d) {
        size_t hits = 0;
        for (const auto &kv : entries) hits += lookupCore(m, d, kv.first).found;
        for (const char *k : {"zz", "a", "abcdefghijkl", "\x85\x85"}) lookupCore(m, d, k);
        return hits;
    }

    // The sub-dictionary fields of the clean entry.
    SubDict cleanFields() {
        MemoryEntry clean(compiled.bytes);
        SubDict d{};
        EXPECT_EQ(openCore(clean, "d", &d), kOk);
        closeCore(clean, &d);
        return d;
    }

    // Looks everything up in a changed copy of the entry. Every node read
    // decodes a child count and a first symbol, so damage to trees and
    // symbol tables 1 and 2 loses every key; steps, counts and pointers are
    // not read on every path.
    void expectLosses(const std::vector<uint8_t> &bytes, int table, const std::string &what) {
        MemoryEntry m(bytes);
        SubDict d{};
        ASSERT_EQ(openCore(m, "d", &d), kOk) << what;
        size_t hits = lookAll(m, d);
        if (table < 2) {
            EXPECT_EQ(hits, 0u) << what;
        } else {
            EXPECT_LT(hits, entries.size()) << what;
        }
        closeCore(m, &d);
    }

    std::vector<std::pair<std::string, std::string>> entries;
    dictc::Entry compiled;
    dictc::DictLayout layout;
};

TEST_F(SysDctCorrupt, HeaderFieldsOutOfRangeRefuseTheSubDictionary) {
    struct Patch {
        const char *what;
        uint32_t at;
        uint32_t size;  // 1, 2 or 4 bytes
        uint32_t value;
    };
    const uint32_t L = layout.regionSize;
    const Patch patches[] = {
        {"region length shorter than the header", 0, 4, 71},
        {"region length other than the mapped size", 0, 4, L + 4},
        {"key range upside down", 4, 1, 0xFF},
        {"pair range upside down", 6, 1, 0xFF},
        {"pointer width 0", 12, 1, 0},
        {"pointer width 33", 12, 1, 33},
        {"count width 33", 13, 1, 33},
        {"pointer shift 32", 14, 1, 32},
        {"alignment mask 2", 15, 1, 2},
        {"fallback bit 8", 17, 1, 8},
        {"value-offset width 0", 19, 1, 0},
        {"value-offset width 33", 19, 1, 33},
        {"node window 0", 50, 2, 0},
        {"value window 0", 52, 2, 0},
        {"offset window 0", 54, 2, 0},
        {"tree 1 beyond the region", 26, 2, 0xFFFF},
        {"tree 5 beyond the region", 34, 2, 0xFFFF},
        {"symbol table 1 beyond the region", 36, 2, 0xFFFF},
        {"symbol table 4 beyond the region", 42, 2, 0xFFFF},
        {"first symbols beyond the region", 46, 2, 0xFFFF},
        {"index section beyond the entry", 60, 4, 0xFFFFFFF0u},
        {"value section beyond the entry", 64, 4, layout.valueSize + 1000},
        {"offset section beyond the entry", 68, 4, layout.offsetSize + 1},
    };
    const uint32_t at = layout.offset;
    const uint64_t available = compiled.bytes.size() - at;
    for (const Patch &p : patches) {
        std::vector<uint8_t> region(compiled.bytes.begin() + at, compiled.bytes.begin() + at + L);
        if (p.size == 1) region[p.at] = static_cast<uint8_t>(p.value);
        if (p.size == 2) put16(region, p.at, p.value);
        if (p.size == 4) put32(region, p.at, p.value);
        SubDict d{};
        EXPECT_EQ(sysdct_DeriveSubDict(ByteWindow{region.data(), L}, at, available, &d), kRcSysDctBadData) << p.what;
    }
    std::vector<uint8_t> region(compiled.bytes.begin() + at, compiled.bytes.begin() + at + L);
    SubDict d{};
    EXPECT_EQ(sysdct_DeriveSubDict(ByteWindow{region.data(), L}, at, available, &d), kOk);
    EXPECT_EQ(sysdct_DeriveSubDict(ByteWindow{region.data(), L - 1}, at, available, &d), kRcSysDctBadData);
    EXPECT_EQ(sysdct_DeriveSubDict(ByteWindow{region.data(), L}, at, available - 1, &d), kRcSysDctBadData);
}

// Every internal node of a tree sent back to the root, or to a node beyond
// it: each walk that reads the tree stops as a miss.
TEST_F(SysDctCorrupt, TreesThatLoopEndAsMisses) {
    const SubDict ref = cleanFields();
    for (int t = 0; t < 5; ++t) {
        if (ref.root[t] == 0) continue;  // a single leaf reads no bit
        for (uint32_t target : {uint32_t{ref.root[t]}, uint32_t{ref.root[t]} + 1}) {
            std::vector<uint8_t> bytes = compiled.bytes;
            uint32_t tree = ref.dictOffset + ref.tableStart[kTabTree1 + t];
            for (uint32_t n = 0; n <= ref.root[t]; ++n) {
                if (bytes[tree + 4 * n] == 0xFF && bytes[tree + 4 * n + 1] == 0xFF) continue;
                put16(bytes, tree + 4 * n, target);
                put16(bytes, tree + 4 * n + 2, target);
            }
            expectLosses(bytes, t, "tree " + std::to_string(t + 1) + " to " + std::to_string(target));
        }
    }
}

// Symbol tables 1-3 said to be empty: every leaf of their trees lies beyond.
TEST_F(SysDctCorrupt, LeavesBeyondTheirSymbolTablesAreMisses) {
    const SubDict ref = cleanFields();
    for (int t = 0; t < 3; ++t) {
        std::vector<uint8_t> bytes = compiled.bytes;
        put16(bytes, ref.dictOffset + 36 + 2 * t, 0);
        expectLosses(bytes, t, "symbol table " + std::to_string(t + 1));
    }
}

// The package cuts windows at the entry's end: a sub-dictionary whose
// sections run past a shortened entry is read only up to where it ends.
TEST_F(SysDctCorrupt, WindowsCutAtTheEntrysEndAreNotReadPast) {
    MemoryEntry m(compiled.bytes);
    SubDict d{};
    ASSERT_EQ(openCore(m, "d", &d), kOk);
    ASSERT_EQ(lookAll(m, d), entries.size());
    const uint32_t cuts[] = {
        d.indexStart + 1, d.indexStart + d.indexSize / 2, d.valueStart, d.valueStart + d.valueSize / 2,
        d.offsetStart, d.offsetStart + d.offsetSize - 1,
    };
    for (uint32_t cut : cuts) {
        m.setLimit(cut);
        size_t hits = lookAll(m, d);
        // Every look-up reads the offset section, the last one.
        if (cut <= d.offsetStart) {
            EXPECT_EQ(hits, 0u) << "cut at " << cut;
        } else {
            EXPECT_GT(hits, 0u) << "cut at " << cut;
            EXPECT_LT(hits, entries.size()) << "cut at " << cut;
        }
    }
    m.setLimit(compiled.bytes.size());
    closeCore(m, &d);
}

// Bytes of a compiled entry changed at random, a fixed seed and number of
// rounds: the reader may find anything or nothing, but reads and writes only
// inside its windows and its value buffer.
TEST_F(SysDctCorrupt, RandomMutationsStayInsideTheData) {
    std::mt19937 rng(20261221);
    const size_t size = compiled.bytes.size();
    const uint32_t at = layout.offset;
    size_t opened = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = compiled.bytes;
        int changes = 1 + static_cast<int>(rng() % 6);
        for (int c = 0; c < changes; ++c) {
            size_t pos;
            switch (rng() % 3) {
                case 0: pos = at + rng() % 72; break;                   // header fields
                case 1: pos = at + rng() % layout.regionSize; break;    // tables
                default: pos = at + rng() % (size - at); break;         // anywhere in the dictionary
            }
            bytes[pos] = static_cast<uint8_t>(rng() % 4 == 0 ? bytes[pos] ^ (1u << (rng() % 8)) : rng());
        }
        MemoryEntry m(bytes);
        SubDict d{};
        if (rc_Failed(openCore(m, "d", &d))) continue;
        ++opened;
        if (round % 5 == 0) m.setLimit(at + layout.regionSize + rng() % (size - at - layout.regionSize));
        lookAll(m, d);
        m.setLimit(size);
        closeCore(m, &d);
    }
    EXPECT_GT(opened, 200u);
}

}  // namespace
}  // namespace nlex::test
