// The data package reader under damaged streams: packages built by the
// writer are mutated at random (fixed seed, fixed number of rounds) and every
// load must end with one of its own codes, nothing left allocated, and, when
// it succeeds, entries whose every byte can be mapped and read.
#include <cstring>
#include <random>

#include "engine/broker_fixture.h"
#include "engine/package.h"

namespace nlex {
namespace {

using test::BrokerTest;
using test::PackageWriter;

constexpr ResultCode kBadData = 0x8C102004u;
constexpr ResultCode kNoMemory = 0x8C10200Au;

std::vector<uint8_t> samplePackage() {
    std::string blob(700, '\0');
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 13 + 1);
    return PackageWriter()
        .entry("pipeline", "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><A/></HEADER></TALVORIN>", {{1, 0, 4}})
        .entry("sysdct_en", blob, {{2, 8, 100}, {4, 0, 175}, {0, 700, 0}})
        .entry("x", "y")
        .entry("tokn_rules", std::string(70000, 'r'), {{255, 100, 200}})
        .bytes();
}

// One random change: a byte, a little-endian word of a telling value, a cut,
// a removed or repeated stretch, or inserted bytes.
void mutate(std::vector<uint8_t> *pBytes, std::mt19937 *pRandom) {
    std::vector<uint8_t> &b = *pBytes;
    std::mt19937 &r = *pRandom;
    auto at = [&](size_t limit) { return limit == 0 ? size_t{0} : static_cast<size_t>(r() % limit); };
    static constexpr uint32_t kWords[] = {0, 1, 2, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                          0xFFFFFFF7u, 700, 701};
    if (b.empty()) b.push_back(0);
    switch (r() % 7) {
    case 0:
        b[at(b.size())] ^= static_cast<uint8_t>(1u << (r() % 8));
        break;
    case 1:
        b[at(b.size())] = static_cast<uint8_t>(r());
        break;
    case 2: {
        uint32_t w = kWords[r() % std::size(kWords)];
        size_t pos = at(b.size());
        for (size_t i = 0; i < 4 && pos + i < b.size(); ++i) b[pos + i] = static_cast<uint8_t>(w >> (8 * i));
        break;
    }
    case 3:
        b.resize(at(b.size()));
        break;
    case 4: {
        size_t pos = at(b.size());
        size_t n = at(b.size() - pos + 1);
        if (n > 64) n = 64;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos), b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        break;
    }
    case 5: {
        size_t pos = at(b.size());
        size_t n = at(b.size() - pos + 1);
        if (n > 64) n = 64;
        std::vector<uint8_t> copy(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                  b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at(b.size() + 1)), copy.begin(), copy.end());
        break;
    }
    default: {
        size_t n = 1 + at(8);
        std::vector<uint8_t> noise(n);
        for (uint8_t &c : noise) c = static_cast<uint8_t>(r());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at(b.size() + 1)), noise.begin(), noise.end());
        break;
    }
    }
}

class PackageMutationTest : public BrokerTest {
protected:
    // Opens every entry of a loaded package by its stored name and maps it
    // whole and in two windows, reading each mapped byte.
    void walk(BrokerPackage *pPkg) {
        for (uint32_t i = 0; i < pPkg->count; ++i) {
            PackageEntry *pEntry = &pPkg->pEntries[i];
            ASSERT_NE(pEntry->pName, nullptr);
            ASSERT_NE(pEntry->pData, nullptr);
            ASSERT_GT(pEntry->size, 0u);
            (void)std::strlen(pEntry->pName);
            for (uint32_t offset : {0u, pEntry->size / 2, pEntry->size - 1}) {
                uint32_t size = 0;
                const uint8_t *pData = nullptr;
                ASSERT_EQ(brk_DataMap(pPkg, pEntry, offset, &size, &pData), kOk);
                ASSERT_EQ(size, pEntry->size - offset);
                unsigned sum = 0;
                for (uint32_t k = 0; k < size; ++k) sum += pData[k];
                (void)sum;
                EXPECT_EQ(brk_DataUnmap(pPkg, pEntry, pData), kOk);
            }
            uint32_t size = 0;
            const uint8_t *pData = nullptr;
            EXPECT_EQ(brk_DataMap(pPkg, pEntry, pEntry->size, &size, &pData), kBadData);
            PackageEntry *pFound = nullptr;
            ResultCode rc = brk_DataOpen(pPkg, pEntry->pName, kDataOpenQuiet, &pFound);
            EXPECT_EQ(rc == kOk, pFound != nullptr);
        }
    }
};

TEST_F(PackageMutationTest, DamagedPackagesFailCleanly) {
    const std::vector<uint8_t> original = samplePackage();
    std::mt19937 random(20261221);
    const long baseline = host.outstanding();
    int loaded = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> bytes = original;
        int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) mutate(&bytes, &random);
        // Now and then an allocation fails as well.
        long failAt = random() % 5 == 0 ? 1 + static_cast<long>(random() % 12) : 0;
        host.failNth(failAt);
        BrokerPackage *pPkg = nullptr;
        ResultCode rc = load(bytes, &pPkg);
        host.failNth(0);
        ASSERT_TRUE(rc == kOk || rc == kBadData || rc == kNoMemory) << std::hex << rc << " round " << std::dec << round;
        // The stream's status is asked once whenever reading began, that is
        // unless the package record itself could not be had.
        EXPECT_EQ(lastStatusCalls, failAt == 1 ? 0 : 1) << "round " << round;
        if (rc == kOk) {
            ++loaded;
            ASSERT_NE(pPkg, nullptr);
            walk(pPkg);
            EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
        } else {
            EXPECT_EQ(pPkg, nullptr) << "round " << round;
        }
        ASSERT_EQ(host.outstanding(), baseline) << "round " << round;
    }
    // Some mutations leave a readable package (a changed data byte, a lower
    // count): the successful path is exercised too.
    EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace nlex
