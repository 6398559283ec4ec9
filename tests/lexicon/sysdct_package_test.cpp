// The system dictionary reader over a data package: opening entries,
// directory search, sub-dictionaries, look-ups and raw blocks, and the
// refusal of broken or cut entries.
#include <algorithm>
#include <cstring>

#include "engine/broker_fixture.h"
#include "lexicon/sysdct_test_util.h"

namespace nlex::test {
namespace {

constexpr ResultCode kPkgNoEntry = 0x8C102003u;

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Item offsets whose data cannot lie inside an entry of `size` bytes: at its
// end, with a length field running past it, and offsets that wrap around in
// 32-bit arithmetic once the length field is added.
std::vector<uint32_t> offsetsOutside(size_t size) {
    auto n = static_cast<uint32_t>(size);
    return {n, n + 100u, n - 3u, n - 1u, 0xFFFFFFFDu, 0xFFFFFFFFu};
}

class SysDctPackageTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        words = generateEntries(42, 600);
        dictc::Options o;
        o.separator = ';';
        compiled = compileOrFail({{"Words", words, o}, {"fecfg", {{"punc", ".,;"}, {"langcode", "enu"}}, {}}},
                                 {{"WParserTable", "block bytes"}});
    }
    void TearDown() override {
        EXPECT_EQ(sysdct_Close(&reader), kOk);
        BrokerTest::TearDown();
    }

    // A package whose entry "sysdct" holds `entry`, set on the reader.
    void usePackage(const std::vector<uint8_t> &entry) {
        if (context->pPackage != nullptr) {
            EXPECT_EQ(sysdct_Close(&reader), kOk);
            EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
            context->pPackage = nullptr;
        }
        ASSERT_EQ(load(PackageWriter().entry("other", "x").entry("sysdct", entry).bytes(), &context->pPackage), kOk);
        sysdct_SetPackage(&reader, context->pPackage);
        sysdct_SetValueBuffer(&reader, buffer, sizeof(buffer));
    }

    PackageEntry *entryHandle() {
        PackageEntry *e = nullptr;
        EXPECT_EQ(brk_DataOpen(context->pPackage, "sysdct", 0, &e), kOk);
        return e;
    }

    std::string lookup(const std::string &text, int16_t first, int16_t last) {
        int16_t len = -1;
        if (!sysdct_LookupWord(&reader, text.c_str(), first, last, &len)) return "<miss>";
        return std::string(reinterpret_cast<char *>(buffer), static_cast<size_t>(len));
    }

    std::vector<std::pair<std::string, std::string>> words;
    dictc::Entry compiled;
    SysDctReader reader{};
    uint8_t buffer[256] = {};
};

TEST_F(SysDctPackageTest, OpensLooksUpAndReleases) {
    usePackage(compiled.bytes);
    uint32_t dirSize = 0;
    ASSERT_EQ(sysdct_Open(&reader, "SYSDCT", &dirSize), kOk);
    EXPECT_EQ(dirSize, compiled.dicts[0].offset - 40u);  // the directory ends where the first item starts
    uint32_t exists = 7;
    for (const char *name : {"words", "WORDS", "FeCfg", "wparsertable"}) {
        EXPECT_EQ(sysdct_DictExists(&reader, name, dirSize, &exists), kOk);
        EXPECT_EQ(exists, 1u) << name;
    }
    EXPECT_EQ(sysdct_DictExists(&reader, "word", dirSize, &exists), kOk);
    EXPECT_EQ(exists, 0u);

    PackageEntry *e1 = entryHandle(), *e2 = entryHandle();
    SubDict wordsDict{}, cfg{};
    ASSERT_EQ(sysdct_DictOpen(&reader, "wOrDs", dirSize, e1, &wordsDict), kOk);
    EXPECT_EQ(sysdct_GetSeparator(&reader), ';');
    ASSERT_EQ(sysdct_DictOpen(&reader, "fecfg", dirSize, e2, &cfg), kOk);
    EXPECT_EQ(sysdct_GetSeparator(&reader), ',');
    EXPECT_EQ(sysdct_GetMaxValueLength(&reader), 3u);
    EXPECT_EQ(lookup("xpuncx", 1, 4), ".,;");
    EXPECT_EQ(lookup("langcode", 0, 7), "enu");
    EXPECT_EQ(lookup("langcode", 0, 6), "<miss>");

    sysdct_SelectDict(&reader, &wordsDict);
    for (const auto &[k, v] : words) {
        std::string text = "##" + k + "#";
        ASSERT_EQ(lookup(text, 2, static_cast<int16_t>(1 + k.size())), v) << k;
    }
    EXPECT_EQ(lookup("ab", 1, 0), "<miss>");  // last before first
    EXPECT_EQ(lookup("ab", -1, 1), "<miss>");

    EXPECT_EQ(sysdct_DictRelease(&reader, e1), kOk);
    EXPECT_EQ(wordsDict.pRegion, nullptr);
    EXPECT_EQ(lookup(words[0].first, 0, static_cast<int16_t>(words[0].first.size() - 1)), "<miss>");
    sysdct_SelectDict(&reader, &cfg);
    EXPECT_EQ(sysdct_DictRelease(&reader, e2), kOk);
    EXPECT_EQ(sysdct_Close(&reader), kOk);
    EXPECT_EQ(reader.pEntry, nullptr);
}

TEST_F(SysDctPackageTest, RawBlockIsMappedWhole) {
    usePackage(compiled.bytes);
    uint32_t dirSize = 0;
    ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
    const uint8_t *p = nullptr;
    uint32_t size = 0;
    PackageEntry *e = entryHandle();
    ASSERT_EQ(sysdct_MapBlock(&reader, "WPARSERTABLE", dirSize, e, &p, &size), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), size), "block bytes");
    EXPECT_EQ(brk_DataUnmap(context->pPackage, e, p), kOk);
    EXPECT_EQ(sysdct_MapBlock(&reader, "nosuch", dirSize, e, &p, &size), kRcSysDctNotFound);
    uint32_t offset = 0;
    ASSERT_EQ(sysdct_FindItem(&reader, "wparsertable", dirSize, &offset), kOk);

    // A block size running past the entry's end, and a block of no bytes,
    // are refused with a report.
    for (uint32_t blockSize : {static_cast<uint32_t>(compiled.bytes.size()), 0xFFFFFFFFu, 0u}) {
        std::vector<uint8_t> bad = compiled.bytes;
        put32(bad, offset, blockSize);
        usePackage(bad);
        ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
        errors.clear();
        p = compiled.bytes.data();
        size = 9;
        EXPECT_EQ(sysdct_MapBlock(&reader, "wparsertable", dirSize, entryHandle(), &p, &size), kRcSysDctBadData)
            << blockSize;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(reported(286)) << blockSize;
    }
}

// A block item whose offset lies outside the entry is refused as bad data
// with a report, and the reader's entry stays open: the other items still
// answer.
TEST_F(SysDctPackageTest, BlockOutsideTheEntryLeavesTheEntryOpen) {
    for (uint32_t outside : offsetsOutside(compiled.bytes.size())) {
        std::vector<uint8_t> bad = compiled.bytes;
        put32(bad, itemField(bad, "WParserTable"), outside);
        usePackage(bad);
        uint32_t dirSize = 0;
        ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
        errors.clear();
        const uint8_t *p = nullptr;
        uint32_t size = 0;
        PackageEntry *e = entryHandle();
        EXPECT_EQ(sysdct_MapBlock(&reader, "wparsertable", dirSize, e, &p, &size), kRcSysDctBadData) << outside;
        EXPECT_EQ(p, nullptr);
        EXPECT_TRUE(reported(286)) << outside;
        ASSERT_NE(reader.pEntry, nullptr) << outside;
        SubDict d{};
        ASSERT_EQ(sysdct_DictOpen(&reader, "fecfg", dirSize, e, &d), kOk) << outside;
        EXPECT_EQ(lookup("punc", 0, 3), ".,;");
        EXPECT_EQ(sysdct_DictRelease(&reader, e), kOk);
    }
}

TEST_F(SysDctPackageTest, OpenRefusesWhatIsNoSysDctEntry) {
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
        ResultCode rc;
    };
    const Case cases[] = {
        {"byte-order mark", 0, {0xFE, 0xFF, 0, 0}, kRcSysDctBadHeader},
        {"vendor tag", 4, {'T', 'A', 'L', 'V', 'O', 'R', 'I', 'X'}, kRcSysDctBadHeader},
        {"type", 12, {'S', 'Y', 'S', '_', 'D', 'C', 'X'}, kRcSysDctBadHeader},
        {"vendor tag in lower case", 4, {'t', 'a', 'l', 'v', 'o', 'r', 'i', 'n'}, kOk},
        {"type in lower case, any eighth byte", 12, {'s', 'y', 's', '_', 'd', 'c', 't', '!'}, kOk},
        {"directory end before the header's", 20, {39, 0, 0, 0}, kRcSysDctBadData},
        {"directory end beyond the entry", 20, {0xFF, 0xFF, 0, 0}, kRcSysDctBadData},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = compiled.bytes;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
        usePackage(bytes);
        uint32_t dirSize = 0;
        EXPECT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), c.rc) << c.what;
        EXPECT_EQ(reader.pEntry != nullptr, c.rc == kOk) << c.what;
    }
    // Shorter than its header.
    usePackage(std::vector<uint8_t>(compiled.bytes.begin(), compiled.bytes.begin() + 39));
    uint32_t dirSize = 0;
    EXPECT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kRcSysDctBadData);
    // Absent, quietly.
    errors.clear();
    EXPECT_EQ(sysdct_Open(&reader, "lid", &dirSize), kPkgNoEntry);
    EXPECT_FALSE(reported(275));
    EXPECT_EQ(reader.pEntry, nullptr);
    EXPECT_EQ(sysdct_Open(&reader, nullptr, &dirSize), kRcSysDctNullArg);
}

TEST_F(SysDctPackageTest, DictOpenRefusesMissingNamesAndBrokenItems) {
    usePackage(compiled.bytes);
    uint32_t dirSize = 0;
    ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
    SubDict d{};
    EXPECT_EQ(sysdct_DictOpen(&reader, "nosuch", dirSize, entryHandle(), &d), kRcSysDctNotFound);
    EXPECT_EQ(sysdct_DictOpen(&reader, "words", 0, entryHandle(), &d), kRcSysDctNotFound);

    // An item offset outside the entry is bad data, reported; the reader's
    // entry stays open and the other sub-dictionaries still answer.
    uint32_t offset = 0;
    ASSERT_EQ(sysdct_FindItem(&reader, "words", dirSize, &offset), kOk);
    std::vector<uint8_t> bad;
    for (uint32_t outside : offsetsOutside(compiled.bytes.size())) {
        bad = compiled.bytes;
        put32(bad, itemField(bad, "Words"), outside);
        usePackage(bad);
        ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
        errors.clear();
        PackageEntry *e = entryHandle();
        EXPECT_EQ(sysdct_DictOpen(&reader, "words", dirSize, e, &d), kRcSysDctBadData) << outside;
        EXPECT_TRUE(reported(286)) << outside;
        EXPECT_FALSE(reported(275)) << outside;
        ASSERT_NE(reader.pEntry, nullptr) << outside;
        uint32_t exists = 0;
        EXPECT_EQ(sysdct_DictExists(&reader, "fecfg", dirSize, &exists), kOk);
        EXPECT_EQ(exists, 1u);
        ASSERT_EQ(sysdct_DictOpen(&reader, "fecfg", dirSize, e, &d), kOk) << outside;
        EXPECT_EQ(lookup("langcode", 0, 7), "enu");
        EXPECT_EQ(sysdct_DictRelease(&reader, e), kOk);
    }

    // A header region longer than the rest of the entry.
    bad = compiled.bytes;
    put32(bad, offset, static_cast<uint32_t>(bad.size()));
    usePackage(bad);
    ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
    EXPECT_EQ(sysdct_DictOpen(&reader, "words", dirSize, entryHandle(), &d), kRcSysDctBadData);

    // A directory whose last item runs out of it.
    bad = compiled.bytes;
    put32(bad, 20, 40 + 6);
    usePackage(bad);
    ASSERT_EQ(sysdct_Open(&reader, "sysdct", &dirSize), kOk);
    EXPECT_EQ(sysdct_DictOpen(&reader, "nosuch", dirSize, entryHandle(), &d), kRcSysDctBadData);
}

// Every cut of the entry is refused or read only inside what is left; the
// package holds each entry in a block of exactly its size.
TEST_F(SysDctPackageTest, CutEntriesAreRefusedCleanly) {
    const size_t size = compiled.bytes.size();
    size_t opened = 0;
    for (size_t cut = 1; cut < size; cut += (cut < 400 ? 1 : 97)) {
        usePackage(std::vector<uint8_t>(compiled.bytes.begin(), compiled.bytes.begin() + static_cast<long>(cut)));
        uint32_t dirSize = 0;
        if (rc_Failed(sysdct_Open(&reader, "sysdct", &dirSize))) continue;
        PackageEntry *e = entryHandle();
        SubDict d{};
        for (const char *name : {"words", "fecfg"}) {
            if (rc_Failed(sysdct_DictOpen(&reader, name, dirSize, e, &d))) continue;
            ++opened;
            for (const auto &[k, v] : words) lookup(k, 0, static_cast<int16_t>(k.size() - 1));
            EXPECT_EQ(sysdct_DictRelease(&reader, e), kOk);
        }
    }
    EXPECT_GT(opened, 0u);  // "words" precedes "fecfg": cuts inside "fecfg" leave "words" whole
}

}  // namespace
}  // namespace nlex::test
