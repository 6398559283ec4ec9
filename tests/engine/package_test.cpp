// The data package: reading it from a host stream, its checks, finding
// entries by normalised name and mapping windows in place, and loads of
// randomly damaged packages.
#include "engine/package.h"

#include <cstring>
#include <random>

#include "engine/broker_fixture.h"

namespace nlex {
namespace {

using test::BrokerTest;
using test::MemStream;
using test::PackageWriter;
using test::RegionRecord;

constexpr ResultCode kEndOfData = 0x8C102003u;
constexpr ResultCode kBadData = 0x8C102004u;
constexpr ResultCode kInvalidArg = 0x8C102007u;
constexpr ResultCode kInvalidHandle = 0x8C102008u;
constexpr ResultCode kNoMemory = 0x8C10200Au;

std::string bytesOf(size_t n, char first) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i);
    return s;
}

// Two entries with region records, the second longer than one data chunk
// would need, so that cuts fall into every field.
std::vector<uint8_t> twoEntryPackage() {
    return PackageWriter()
        .entry("pipeline", "<TALVORIN/>", {{1, 0, 11}})
        .entry("sysdct_en", bytesOf(40, 'a'), {{2, 4, 18}, {0, 40, 0}})
        .bytes();
}

class PackageTest : public BrokerTest {};

TEST_F(PackageTest, EntriesOpenByNameAndMapInPlace) {
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(twoEntryPackage(), &pPkg), kOk);
    ASSERT_NE(pPkg, nullptr);
    EXPECT_EQ(lastStatusCalls, 1);
    ASSERT_EQ(pPkg->count, 2u);

    PackageEntry *pEntry = nullptr;
    ASSERT_EQ(brk_DataOpen(pPkg, "SYSDCT/EN", 0, &pEntry), kOk);
    EXPECT_EQ(pEntry, &pPkg->pEntries[1]);
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    ASSERT_EQ(brk_DataMap(pPkg, pEntry, 3, &size, &pData), kOk);
    EXPECT_EQ(size, 37u);
    EXPECT_EQ(pData, pEntry->pData + 3);  // the package's own bytes, no copy
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pData), size), bytesOf(40, 'a').substr(3));
    EXPECT_EQ(brk_DataUnmap(pPkg, pEntry, pData), kOk);
    EXPECT_EQ(brk_DataClose(pPkg, pEntry), kOk);
    EXPECT_TRUE(traced("NLEXAPI: brk_DataOpen : SYSDCT/EN, "));
    EXPECT_TRUE(traced("NLEXAPI: brk_DataMap : "));
    EXPECT_TRUE(traced("NLEXAPI: brk_DataUnmap : "));
    EXPECT_TRUE(traced("NLEXAPI: brk_DataClose : "));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

TEST_F(PackageTest, VersionAtMost521) {
    struct Case {
        uint8_t major, minor, patch;
        bool accepted;
    };
    const Case cases[] = {{5, 2, 1, true},  {4, 9, 9, true},  {5, 1, 255, true}, {0, 0, 0, true},
                          {5, 2, 2, false}, {5, 3, 0, false}, {6, 0, 0, false}};
    for (const Case &c : cases) {
        BrokerPackage *pPkg = nullptr;
        ResultCode rc = load(PackageWriter().version(c.major, c.minor, c.patch).entry("a", "x").bytes(), &pPkg);
        EXPECT_EQ(rc, c.accepted ? kOk : kBadData) << int(c.major) << "." << int(c.minor) << "." << int(c.patch);
        EXPECT_EQ(pPkg != nullptr, c.accepted);
        EXPECT_EQ(lastStatusCalls, 1);
        if (pPkg != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
        }
    }
}

TEST_F(PackageTest, WrongMagicIsRefused) {
    BrokerPackage *pPkg = nullptr;
    EXPECT_EQ(load(PackageWriter().magic("QOBF").entry("a", "x").bytes(), &pPkg), kBadData);
    EXPECT_EQ(load(PackageWriter().magic("qobe").entry("a", "x").bytes(), &pPkg), kBadData);
    EXPECT_EQ(pPkg, nullptr);
}

TEST_F(PackageTest, EmptyPackageHasNoEntries) {
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(PackageWriter().bytes(), &pPkg), kOk);
    PackageEntry *pEntry = reinterpret_cast<PackageEntry *>(16);
    EXPECT_EQ(brk_DataOpen(pPkg, "pipeline", 0, &pEntry), kEndOfData);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 275u);
    EXPECT_EQ(errors[0].pairs,
              (std::vector<std::pair<std::string, std::string>>{{"data", "pipeline"}, {"kverror", "8c102003"}}));

    // Quiet: only a trace.
    EXPECT_EQ(brk_DataOpen(pPkg, "sysdct", kDataOpenQuiet, &pEntry), kEndOfData);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(traced("NLEXAPI: brk_DataOpen : failed: sysdct, 8c102003"));
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

// Only the quiet flag alone keeps a missing entry from being reported; any
// other flags, quiet among them or not, report it as message 275. Found
// entries open alike whatever the flags.
TEST_F(PackageTest, OnlyTheQuietFlagAloneSilencesAMissingEntry) {
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(PackageWriter().entry("e", "abc").bytes(), &pPkg), kOk);
    struct Case {
        uint16_t flags;
        bool reported;
    };
    const Case cases[] = {{0, true}, {1, false}, {2, true}, {3, true}, {0x8001, true}, {0xFFFF, true}};
    for (const Case &c : cases) {
        errors.clear();
        traces.clear();
        PackageEntry *pEntry = nullptr;
        EXPECT_EQ(brk_DataOpen(pPkg, "missing", c.flags, &pEntry), kEndOfData) << c.flags;
        if (c.reported) {
            ASSERT_EQ(errors.size(), 1u) << c.flags;
            EXPECT_EQ(errors[0].id, 275u);
            EXPECT_EQ(errors[0].pairs, (std::vector<std::pair<std::string, std::string>>{{"data", "missing"},
                                                                                        {"kverror", "8c102003"}}));
            EXPECT_FALSE(traced("NLEXAPI: brk_DataOpen : failed: ")) << c.flags;
        } else {
            EXPECT_TRUE(errors.empty()) << c.flags;
            EXPECT_TRUE(traced("NLEXAPI: brk_DataOpen : failed: missing, 8c102003")) << c.flags;
        }
        errors.clear();
        EXPECT_EQ(brk_DataOpen(pPkg, "E", c.flags, &pEntry), kOk) << c.flags;
        EXPECT_EQ(pEntry, &pPkg->pEntries[0]);
        EXPECT_TRUE(errors.empty()) << c.flags;
    }
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

TEST_F(PackageTest, NoStreamGivesTheEmptyPackage) {
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, nullptr, nullptr, &pPkg), kOk);
    EXPECT_EQ(pPkg->count, 0u);
    EXPECT_EQ(pPkg->pRegistry, registry);
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

TEST_F(PackageTest, NameIsLowerCasedWithUnderscoresForSlashes) {
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(PackageWriter()
                       .entry("SYSDCT/ENU", "upper")  // never found: requests are normalised
                       .entry("sysdct_enu", "first")
                       .entry("sysdct_enu", "second")
                       .entry("dt_\xe9t\xe9\xff", "latin")
                       .entry("a/b", "slash")
                       .bytes(),
                   &pPkg),
              kOk);
    struct Case {
        const char *request;
        int index;  // -1: not found
    };
    const Case cases[] = {
        {"SYSDCT/ENU", 1}, {"sysdct/enu", 1},     {"SysDct_Enu", 1},     {"sysdct_enu", 1},
        {"DT/\xc9T\xc9\xdf", 3},  // 0xC9 lowers to 0xE9, 0xDF to 0xFF
        {"a/b", -1},       {"A_B", -1},         {"sysdct/enu/", -1},   {"", -1},
    };
    for (const Case &c : cases) {
        PackageEntry *pEntry = nullptr;
        ResultCode rc = brk_DataOpen(pPkg, c.request, kDataOpenQuiet, &pEntry);
        if (c.index < 0) {
            EXPECT_EQ(rc, kEndOfData) << c.request;
        } else {
            EXPECT_EQ(rc, kOk) << c.request;
            EXPECT_EQ(pEntry, &pPkg->pEntries[c.index]) << c.request;
        }
    }
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

TEST_F(PackageTest, MapWindows) {
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(PackageWriter().entry("e", bytesOf(100, 0)).bytes(), &pPkg), kOk);
    PackageEntry *pEntry = &pPkg->pEntries[0];
    struct Case {
        uint32_t offset, size;
        ResultCode rc;
        uint32_t window;
    };
    const Case cases[] = {
        {10, 0, kOk, 90},      {10, 200, kOk, 90}, {10, 5, kOk, 5},          {0, 0, kOk, 100},
        {99, 0, kOk, 1},       {0, 100, kOk, 100}, {100, 0, kBadData, 0},    {100, 1, kBadData, 1},
        {0xFFFFFFFFu, 1, kBadData, 1},
        // Cut against the rest from the offset, not against the whole entry.
        {10, 95, kOk, 90},     {10, 91, kOk, 90},  {10, 90, kOk, 90},        {10, 89, kOk, 89},
        {99, 2, kOk, 1},       {99, 1, kOk, 1},    {0, 101, kOk, 100},       {1, 0xFFFFFFFFu, kOk, 99},
    };
    for (const Case &c : cases) {
        uint32_t size = c.size;
        const uint8_t *pData = reinterpret_cast<const uint8_t *>(16);
        errors.clear();
        EXPECT_EQ(brk_DataMap(pPkg, pEntry, c.offset, &size, &pData), c.rc) << c.offset << "," << c.size;
        EXPECT_EQ(size, c.window) << c.offset << "," << c.size;
        if (c.rc == kOk) {
            EXPECT_EQ(pData, pEntry->pData + c.offset);
            EXPECT_TRUE(errors.empty());
        } else {
            EXPECT_EQ(pData, nullptr);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].id, 286u);
            EXPECT_EQ(errors[0].pairs.size(), 4u);
            EXPECT_EQ(errors[0].pairs[3], (std::pair<std::string, std::string>{"kvError", "8c102004"}));
        }
    }
    // By size: the same window, the caller's size untouched.
    const uint8_t *pData = nullptr;
    EXPECT_EQ(brk_DataMapBySize(pPkg, pEntry, 10, 200, &pData), kOk);
    EXPECT_EQ(pData, pEntry->pData + 10);
    EXPECT_EQ(brk_DataMapBySize(pPkg, pEntry, 100, 0, &pData), kBadData);
    EXPECT_EQ(pData, nullptr);
    EXPECT_EQ(brk_DataFreeze(pPkg, pEntry), kOk);
    EXPECT_TRUE(traced("NLEXAPI: brk_DataFreeze : "));
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

TEST_F(PackageTest, DataHandlesAreChecked) {
    BrokerPackage *pA = nullptr;
    BrokerPackage *pB = nullptr;
    ASSERT_EQ(load(PackageWriter().entry("e", "abc").entry("f", "def").bytes(), &pA), kOk);
    ASSERT_EQ(load(PackageWriter().entry("e", "abc").bytes(), &pB), kOk);
    PackageEntry *pOther = &pB->pEntries[0];
    auto *pInside = reinterpret_cast<PackageEntry *>(reinterpret_cast<char *>(&pA->pEntries[0]) + 4);
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    for (PackageEntry *pBad : {static_cast<PackageEntry *>(nullptr), pOther, pInside, &pA->pEntries[2]}) {
        EXPECT_EQ(brk_DataMap(pA, pBad, 0, &size, &pData), kInvalidHandle);
        EXPECT_EQ(brk_DataMapBySize(pA, pBad, 0, 0, &pData), kInvalidHandle);
        EXPECT_EQ(brk_DataUnmap(pA, pBad, pA->pEntries[0].pData), kInvalidHandle);
        EXPECT_EQ(brk_DataClose(pA, pBad), kInvalidHandle);
        EXPECT_EQ(brk_DataFreeze(pA, pBad), kInvalidHandle);
    }
    PackageEntry *pEntry = &pA->pEntries[1];
    EXPECT_EQ(brk_DataMap(nullptr, pEntry, 0, &size, &pData), kInvalidHandle);
    EXPECT_EQ(brk_DataMap(pA, pEntry, 0, nullptr, &pData), kInvalidArg);
    EXPECT_EQ(brk_DataMap(pA, pEntry, 0, &size, nullptr), kInvalidArg);
    EXPECT_EQ(brk_DataUnmap(pA, pEntry, nullptr), kInvalidArg);
    EXPECT_EQ(brk_DataClose(nullptr, pEntry), kInvalidHandle);
    EXPECT_EQ(brk_DataFreeze(nullptr, pEntry), kInvalidHandle);
    EXPECT_EQ(brk_DataOpen(nullptr, "e", 0, &pEntry), kInvalidArg);
    EXPECT_EQ(brk_DataOpen(pA, nullptr, 0, &pEntry), kInvalidArg);
    EXPECT_EQ(brk_DataOpen(pA, "e", 0, nullptr), kInvalidArg);
    EXPECT_EQ(brk_DataOpenDefault(pA, "f", &pEntry), kOk);
    EXPECT_EQ(pEntry, &pA->pEntries[1]);
    EXPECT_EQ(brk_DataPackageFree(pA), kOk);
    EXPECT_EQ(brk_DataPackageFree(pB), kOk);
    EXPECT_EQ(brk_DataPackageFree(nullptr), kInvalidHandle);
}

TEST_F(PackageTest, LoadArgumentChecks) {
    BrokerPackage *pPkg = nullptr;
    MemStream stream(PackageWriter().bytes());
    EXPECT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, nullptr, stream.iface(), stream.handle(), &pPkg),
              kInvalidArg);
    EXPECT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, stream.iface(), stream.handle(), nullptr),
              kInvalidArg);
    HostStream noRead = *stream.iface();
    noRead.pfRead = nullptr;
    EXPECT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, &noRead, stream.handle(), &pPkg), kInvalidArg);
    int notAContext = 0;
    EXPECT_EQ(rc_Failed(brk_DataPackageLoad(&notAContext, 5, registry, nullptr, nullptr, &pPkg)), true);
    EXPECT_EQ(pPkg, nullptr);
    EXPECT_EQ(stream.statusCalls(), 0);
}

TEST_F(PackageTest, FailingStatusFailsACompletePackage) {
    const long baseline = host.outstanding();
    BrokerPackage *pPkg = nullptr;
    EXPECT_EQ(load(twoEntryPackage(), &pPkg, 1), kBadData);
    EXPECT_EQ(pPkg, nullptr);
    EXPECT_EQ(lastStatusCalls, 1);
    EXPECT_EQ(host.outstanding(), baseline);
}

// Every cut of a package fails as bad data, asks the status once and leaves
// nothing allocated.
TEST_F(PackageTest, EveryTruncationFailsCleanly) {
    const std::vector<uint8_t> whole = twoEntryPackage();
    const long baseline = host.outstanding();
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        BrokerPackage *pPkg = reinterpret_cast<BrokerPackage *>(16);
        ResultCode rc = load(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), &pPkg);
        EXPECT_EQ(rc, kBadData) << "cut at " << cut;
        EXPECT_EQ(pPkg, nullptr) << "cut at " << cut;
        EXPECT_EQ(lastStatusCalls, 1) << "cut at " << cut;
        EXPECT_EQ(host.outstanding(), baseline) << "cut at " << cut;
    }
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(whole, &pPkg), kOk);
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

TEST_F(PackageTest, EveryAllocationFailureIsClean) {
    const long baseline = host.outstanding();
    for (long k = 1;; ++k) {
        host.failNth(k);
        BrokerPackage *pPkg = nullptr;
        ResultCode rc = load(twoEntryPackage(), &pPkg);
        if (rc_Ok(rc)) {
            EXPECT_GT(k, 5);  // package, table, two names, two data blocks
            host.resetCounts();
            EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
            break;
        }
        EXPECT_EQ(rc, 0x8C10200Au) << "allocation " << k;
        EXPECT_EQ(pPkg, nullptr) << "allocation " << k;
        EXPECT_EQ(host.outstanding(), baseline) << "allocation " << k;
    }
}

// An entry of size 0 fails the load as bad data, not as out of memory.
TEST_F(PackageTest, EmptyEntryIsBadData) {
    BrokerPackage *pPkg = nullptr;
    EXPECT_EQ(load(PackageWriter().entry("a", "x").entry("empty", "").bytes(), &pPkg), kBadData);
    EXPECT_EQ(pPkg, nullptr);
}

TEST_F(PackageTest, RegionRecordsMustLieInsideTheirEntry) {
    struct Case {
        RegionRecord record;
        bool accepted;
    };
    const Case cases[] = {
        {{1, 0, 100}, true},
        {{2, 10, 45}, true},             // ends exactly at the end
        {{0, 100, 7}, true},             // empty region at the end
        {{255, 0, 0}, true},
        {{0, 0, 9}, true},               // not the closing record: the next one is read
        {{1, 101, 0}, false},            // starts past the end
        {{1, 50, 51}, false},            // ends past the end
        {{3, 0, 34}, false},             // 102 bytes
        {{16, 0, 0x10000000u}, false},   // n x count is 2^32: wraps to 0 in 32 bits
        {{255, 0xFFFFFFFFu, 0xFFFFFFFFu}, false},
        {{17, 4, 0xF0F0F0F1u}, false},   // offset + n x count wraps to 21 in 32 bits
    };
    for (const Case &c : cases) {
        BrokerPackage *pPkg = nullptr;
        ResultCode rc = load(PackageWriter().entry("e", bytesOf(100, 0), {{1, 0, 1}, c.record}).bytes(), &pPkg);
        EXPECT_EQ(rc, c.accepted ? kOk : kBadData)
            << int(c.record.n) << " " << c.record.offset << " " << c.record.count;
        if (pPkg != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
        }
    }
    // A record with n and offset 0 but a count does not close the list: the
    // record after it is still read and checked.
    BrokerPackage *pPkg = nullptr;
    EXPECT_EQ(load(PackageWriter().entry("e", bytesOf(100, 0), {{0, 0, 9}, {1, 200, 1}}).bytes(), &pPkg),
              kBadData);
    EXPECT_EQ(pPkg, nullptr);
}

// Counts and sizes come from the stream: a large announced count or size in
// a short stream fails as bad data, without a block of that size.
TEST_F(PackageTest, AnnouncedCountsAndSizesAreNotTrusted) {
    BrokerPackage *pPkg = nullptr;
    EXPECT_EQ(load(PackageWriter().count(0xFFFFFFFFu).entry("a", "x").bytes(), &pPkg), kBadData);
    EXPECT_EQ(load(PackageWriter().count(3).entry("a", "x").bytes(), &pPkg), kBadData);

    std::vector<uint8_t> bigData = PackageWriter().entry("a", "xyz").bytes();
    const size_t sizeField = 11 + 2 + 1;
    for (int i = 0; i < 4; ++i) bigData[sizeField + i] = 0xFF;
    EXPECT_EQ(load(bigData, &pPkg), kBadData);

    // A count lower than the entries written leaves the rest unread.
    ASSERT_EQ(load(PackageWriter().count(1).entry("a", "x").entry("b", "y").bytes(), &pPkg), kOk);
    EXPECT_EQ(pPkg->count, 1u);
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

// Entries larger than one read chunk arrive whole.
TEST_F(PackageTest, LargeEntryArrivesWhole) {
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(load(PackageWriter().entry("big", big).entry("small", "s").bytes(), &pPkg), kOk);
    ASSERT_EQ(pPkg->pEntries[0].size, big.size());
    EXPECT_EQ(std::memcmp(pPkg->pEntries[0].pData, big.data(), big.size()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(pPkg->pEntries[1].pData), 1), "s");
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
}

// A stream that claims more elements than it was asked for is refused.
TEST_F(PackageTest, OverlongReadAnswerIsRefused) {
    struct Liar {
        static uint32_t read(void *pBuffer, uint32_t size, uint32_t count, void *) {
            std::memset(pBuffer, 0, static_cast<size_t>(size) * count);
            return count + 1;
        }
        static int status(void *) { return 0; }
    };
    const HostStream liar = {&Liar::read, nullptr, nullptr, &Liar::status};
    BrokerPackage *pPkg = nullptr;
    int handle = 0;
    EXPECT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, &liar, &handle, &pPkg), kBadData);
    EXPECT_EQ(pPkg, nullptr);
}

// Packages built by the writer, mutated at random (fixed seed, fixed number
// of rounds): every load ends with one of its own codes and nothing left
// allocated and, when it succeeds, gives entries whose every byte can be
// mapped and read.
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

class PackageMutationTest : public PackageTest {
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
