// The string-map reader: maps written by the chunk-file writer read back in
// both forms; exact, reverse and longest-prefix look-ups; kinds and tables a
// look-up needs; damaged headers and tables; fields without terminators;
// tables that outlive their reader; exhausted memory.
#include "runtime/stringmap.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/riff_fixture.h"

namespace nlex {
namespace {

using riffw::RiffForm;
using riffw::RiffWriter;
using riffw::StringMapTables16;
using riffw::StringMapTables8;
using test::Source;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each char is widened by itself, so a byte above 0x7F would come out sign-extended where char is
// signed; the callers pass ASCII.
std::u16string u(const std::string &s) { return std::u16string(s.begin(), s.end()); }
// The 0 unit is appended because the look-ups take no text length. In calls such as w("3").data()
// the vector lives until the end of the full expression, long enough for the call but not for a
// pointer kept after it.
std::vector<WChar> w(const std::string &s) {
    std::vector<WChar> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}
// Stops at the first 0 unit and keeps the low byte of each unit, so it suits ASCII results; the
// pointer must not be null.
std::string narrow(const WChar *p) {
    std::string s;
    while (*p != 0) s += static_cast<char>(*p++);
    return s;
}

// Holds at most one open reader and one open map. Tests that open several files in a row call
// reset() in between, because openReader and openMap overwrite the pointers without closing what
// they held.
class StringMapTest : public test::RiffTestBase {
protected:
    // The handles are closed before the base class is torn down, since they were opened on
    // hContext, which comes from it.
    void TearDown() override {
        reset();
        RiffTestBase::TearDown();
    }

    // Closes the map and the reader that are open.
    void reset() {
        // The guard is needed because closing a null map is itself an error, kRiffErrInvalidArg,
        // as OpenArgumentsAreChecked shows.
        if (map != nullptr) {
            EXPECT_EQ(stringmap_reader_ObjClose(map), kOk);
        }
        if (reader != nullptr) {
            EXPECT_EQ(tlvnriff_reader_ObjClose(reader), kOk);
        }
        // Nulling both makes reset() repeatable: TearDown calls it again after tests that have
        // already used it, and must not close a handle twice.
        map = nullptr;
        reader = nullptr;
    }

    // Opens `file` from `source` and positions the reader at its first
    // top-level chunk.
    void openReader(const std::vector<uint8_t> &file, Source source = Source::Memory) {
        place(source, "phmp", file);
        char formType[5] = "PHMP";
        ASSERT_EQ(open(source, "phmp", formType, riff_Version(1, 0, 0), &reader), kOk);
    }
    // Returns the code instead of asserting it, so the tests for damaged files can compare it with
    // the failure they expect. openReader has to be a void function because ASSERT_EQ leaves with
    // a plain return.
    ResultCode openMap(const std::vector<uint8_t> &file, Source source = Source::Memory) {
        openReader(file, source);
        return stringmap_reader_ObjOpen(hContext.pObj, hContext.tag, "phmp", reader, &map);
    }
    // The version written here is the one openReader asks for with riff_Version(1, 0, 0); change
    // both together.
    static RiffWriter writer() {
        RiffWriter w("PHMP");
        w.version("1.0.0");
        return w;
    }
    // A map file with a hand-made header and forward table.
    static std::vector<uint8_t> rawMap(uint16_t kind, uint16_t keyWidth, uint16_t valueWidth, uint16_t count,
                                       const std::string &table) {
        // STMC is five 16-bit fields, ten bytes: kind, key width, value width, forward count and
        // reverse count, the last fixed at 0 here. Nothing reconciles the count or the widths with
        // the table, so a test can make them disagree.
        return writer()
            .begin("STMC").u16(kind).u16(keyWidth).u16(valueWidth).u16(count).u16(0).end()
            .chunk("STMF", table)
            .bytes();
    }

    // Null means not open. The reader may be closed before the map, because the map's tables do
    // not depend on it.
    RiffReader *reader = nullptr;
    StringMap *map = nullptr;
};

// The widths include the terminator: "zzz" fills its 4 bytes and "Z Z" takes 4 of 6. The entries
// are not in key order ("sh" stands before "e"), and one key has a byte above 0x7F. The last
// member asks for a reverse table.
const StringMapTables8 kPhonemes8 = {
    4, 6, {{"a", "AA"}, {"ch", "CH"}, {"sh", "SH"}, {"e", "EH"}, {"\xe9", "EY"}, {"zzz", "Z Z"}}, true};

TEST_F(StringMapTest, EightBitMapReadsBackInBothFormsFromEverySource) {
    for (RiffForm form : {RiffForm::Plain, RiffForm::Scrambled}) {
        for (Source source : {Source::Package, Source::OsMapped, Source::OsRead, Source::Memory}) {
            SCOPED_TRACE(test::sourceName(source));
            RiffWriter file = writer();
            // The HEAD chunk in front means the reader has to be moved on first; the map is then
            // read from a position behind the file's first chunk.
            file.chunk("HEAD", "h").stringMap(kPhonemes8);
            openReader(file.bytes(form), source);
            uint32_t size = 0;
            ASSERT_EQ(tlvnriff_reader_FindChunk(reader, "HEAD", kRiffFindNextTop, &size, nullptr), kOk);
            ASSERT_EQ(tlvnriff_reader_CloseChunk(reader), kOk);
            ASSERT_EQ(stringmap_reader_ObjOpen(hContext.pObj, hContext.tag, "phmp", reader, &map), kOk);
            // The tables are detached: they outlive the reader.
            ASSERT_EQ(tlvnriff_reader_ObjClose(reader), kOk);
            // Nulled at once, or TearDown would close the reader a second time.
            reader = nullptr;
            // Six entries with six different keys and six different values, so each direction has
            // exactly one right answer per entry.
            EXPECT_EQ(map->forwardCount, 6u);
            EXPECT_EQ(map->reverseCount, 6u);
            for (const auto &[key, value] : kPhonemes8.entries) {
                const char *pValue = nullptr;
                ASSERT_EQ(stringmap_reader_Lookup(map, key.c_str(), &pValue), kOk) << key;
                EXPECT_STREQ(pValue, value.c_str());
                const char *pKey = nullptr;
                ASSERT_EQ(stringmap_reader_ReverseLookup(map, value.c_str(), &pKey), kOk) << value;
                EXPECT_STREQ(pKey, key.c_str());
            }
            // Near misses: "c" is the start of "ch", "chx" goes on after it, "b" falls between two
            // keys, and "zzzz" fills the whole key width where the stored "zzz" ends with its
            // terminator.
            for (const char *pAbsent : {"", "b", "c", "chx", "zzzz", "\xff"}) {
                // Preset to something other than null, so the check below proves that a failed
                // look-up clears the output.
                const char *pValue = "x";
                EXPECT_EQ(stringmap_reader_Lookup(map, pAbsent, &pValue), kRiffErrNotFound) << pAbsent;
                EXPECT_EQ(pValue, nullptr);
            }
            const char *pKey = "x";
            // "A" is the start of the value "AA"; a reverse look-up needs the whole value.
            EXPECT_EQ(stringmap_reader_ReverseLookup(map, "A", &pKey), kRiffErrNotFound);
            EXPECT_EQ(pKey, nullptr);
            // Closed inside the loop because the next round overwrites the pointer.
            EXPECT_EQ(stringmap_reader_ObjClose(map), kOk);
            map = nullptr;
        }
    }
    // Checked once for all eight rounds, two forms times four sources: neither the opens nor the
    // look-ups that found nothing may report an error.
    EXPECT_TRUE(errors.empty());
}

// The calls here go from value to key; forward look-ups in 16-bit maps are exercised by the
// LongestMatch tests.
TEST_F(StringMapTest, SixteenBitMapLooksUpBothWays) {
    StringMapTables16 tables{5, 5, {}, true};
    for (const auto &[k, v] : Pairs{{"a", "1"}, {"ab", "2"}, {"abc", "3"}, {"b", "4"}}) {
        tables.entries.emplace_back(u(k), u(v));
    }
    tables.entries.emplace_back(u"\u00e9\u4e2d", u"\uffff");  // units above 0x7F and 0xFF order unsigned
    RiffWriter file = writer();
    file.stringMap(tables);
    ASSERT_EQ(openMap(file.bytes(RiffForm::Scrambled)), kOk);
    const WChar *pKey = nullptr;
    ASSERT_EQ(stringmap_reader_ReverseLookupW(map, w("3").data(), &pKey), kOk);
    EXPECT_EQ(narrow(pKey), "abc");
    // Spelt out as units because what w() makes of a byte above 0x7F depends on the signedness of
    // char.
    const WChar kWide[] = {0xFFFF, 0};
    ASSERT_EQ(stringmap_reader_ReverseLookupW(map, kWide, &pKey), kOk);
    EXPECT_EQ(pKey[0], 0x00E9);
    EXPECT_EQ(pKey[1], 0x4E2D);
    // pKey still points at the previous result here, so the null check after this call is a real
    // one.
    EXPECT_EQ(stringmap_reader_ReverseLookupW(map, w("5").data(), &pKey), kRiffErrNotFound);
    EXPECT_EQ(pKey, nullptr);
}

// Two maps are tried: an 8-bit one without a reverse table, then a 16-bit one with it. A call the
// map cannot serve gives kRiffErrNotSupported, a null argument kRiffErrInvalidArg.
TEST_F(StringMapTest, LookupsNeedTheirKindAndTable) {
    StringMapTables8 noReverse = kPhonemes8;
    noReverse.reverse = false;
    RiffWriter file = writer();
    file.stringMap(noReverse);
    ASSERT_EQ(openMap(file.bytes()), kOk);
    EXPECT_EQ(map->pReverse, nullptr);
    const char *pOut = "x";
    EXPECT_EQ(stringmap_reader_ReverseLookup(map, "AA", &pOut), kRiffErrNotSupported);
    EXPECT_EQ(pOut, nullptr);
    const WChar *pWide = nullptr;
    // Starts at 9 so that the later check for 0 shows the refused call resets it.
    uint16_t length = 9;
    // Refused on two counts: the map is 8-bit and has no reverse table.
    EXPECT_EQ(stringmap_reader_ReverseLookupW(map, w("AA").data(), &pWide), kRiffErrNotSupported);
    EXPECT_EQ(stringmap_reader_LongestMatchW(map, w("a").data(), &length, &pWide), kRiffErrNotSupported);
    EXPECT_EQ(length, 0u);
    // The missing reverse table does not affect forward look-ups.
    EXPECT_EQ(stringmap_reader_Lookup(map, "a", &pOut), kOk);
    EXPECT_EQ(stringmap_reader_Lookup(nullptr, "a", &pOut), kRiffErrInvalidArg);
    EXPECT_EQ(stringmap_reader_Lookup(map, nullptr, &pOut), kRiffErrInvalidArg);
    EXPECT_EQ(stringmap_reader_Lookup(map, "a", nullptr), kRiffErrInvalidArg);
    EXPECT_EQ(stringmap_reader_LongestMatchW(map, w("a").data(), nullptr, &pWide), kRiffErrInvalidArg);
    EXPECT_EQ(stringmap_reader_ObjClose(map), kOk);
    map = nullptr;

    StringMapTables16 wide{3, 3, {{u"a", u"b"}}, true};
    RiffWriter wideFile = writer();
    wideFile.stringMap(wide);
    // The map is already closed and nulled, so this closes just the reader, which openMap is about
    // to overwrite.
    reset();
    ASSERT_EQ(openMap(wideFile.bytes()), kOk);
    // Both strings are in this map and it has a reverse table; the 16-bit kind alone rules out the
    // 8-bit calls.
    EXPECT_EQ(stringmap_reader_Lookup(map, "a", &pOut), kRiffErrNotSupported);
    EXPECT_EQ(stringmap_reader_ReverseLookup(map, "b", &pOut), kRiffErrNotSupported);
}

// The longest key that is a prefix of the text, by brute force.
std::string longestPrefix(const std::vector<std::string> &keys, const std::string &text) {
    std::string best;
    for (const std::string &k : keys) {
        // compare() clips the range to the text, so a key longer than the text never matches:
        // "abc" against "ab" compares unequal. Empty keys are skipped because an empty result
        // stands for no match.
        if (!k.empty() && text.compare(0, k.size(), k) == 0 && k.size() > best.size()) best = k;
    }
    return best;
}

TEST_F(StringMapTest, LongestMatchGivesTheLongestPrefix) {
    struct Case {
        std::vector<std::string> keys;
        std::string text;
        std::string expected;  // empty: no key is a prefix
    };
    const Case cases[] = {
        {{"a", "ab", "abc"}, "abcd", "abc"},
        {{"a", "ab", "abc"}, "b", ""},
        {{"a", "ab", "abc"}, "ab", "ab"},
        {{"a", "ab", "abc"}, "", ""},
        // Keys between the prefixes: a walk from "ab" stops at "aba".
        {{"a", "ab", "aba", "abc"}, "abcd", "abc"},
        {{"a", "ab", "aba", "abb", "abc"}, "abcd", "abc"},
        {{"a", "aa", "ab", "abc", "abd", "b"}, "abcx", "abc"},
        {{"abc", "abd", "b"}, "abx", ""},
        {{"x", "xa", "xb", "xc", "xd", "xe", "xf", "xfg"}, "xfgh", "xfg"},
        {{"a", "b", "c"}, "c", "c"},
        {{"abcd"}, "abc", ""},  // a key longer than the text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A key width of 6 leaves room to spare; the value width of 4 is exactly "v", two
        // characters and the terminator.
        StringMapTables16 tables{6, 4, {}, false};
        // Values are cut to two key characters to fit their width, so "ab" and "abc" both carry
        // "vab". The length check below is what tells these two apart.
        for (const std::string &k : c.keys) tables.entries.emplace_back(u(k), u("v" + k.substr(0, 2)));
        RiffWriter file = writer();
        file.stringMap(tables);
        reset();
        ASSERT_EQ(openMap(file.bytes()), kOk);
        // Both outputs start with values no correct call leaves behind. The address 16 is never
        // dereferenced; it is there to be overwritten.
        uint16_t length = 99;
        const WChar *pValue = reinterpret_cast<const WChar *>(16);
        ResultCode rc = stringmap_reader_LongestMatchW(map, w(c.text).data(), &length, &pValue);
        if (c.expected.empty()) {
            EXPECT_EQ(rc, kRiffErrNotFound);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(pValue, nullptr);
            continue;
        }
        ASSERT_EQ(rc, kOk);
        // The length counts key units without the terminator: 3 for "abc".
        EXPECT_EQ(length, c.expected.size());
        EXPECT_EQ(narrow(pValue), "v" + c.expected.substr(0, 2));
    }
}

TEST_F(StringMapTest, LongestMatchAgreesWithBruteForceOnRandomKeys) {
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::string> keys;
        StringMapTables16 tables{5, 5, {}, false};
        int count = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < count; ++i) {
            std::string k;
            // Three letters and lengths of 1 to 4 allow just 120 different keys, so keys that are
            // prefixes of one another come up often. The length is drawn once, in the loop's
            // initializer.
            for (unsigned n = 1 + rng() % 4; n > 0; --n) k += static_cast<char>('a' + rng() % 3);
            // A repeated key is dropped rather than redrawn, so the table may hold fewer than
            // count entries; keys and table stay in step.
            if (std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
            keys.push_back(k);
            // Each value equals its key, so the value returned names the key that matched. Four
            // letters and the terminator fill the width of 5.
            tables.entries.emplace_back(u(k), u(k));
        }
        RiffWriter file = writer();
        file.stringMap(tables);
        reset();
        ASSERT_EQ(openMap(file.bytes()), kOk);
        for (int t = 0; t < 30; ++t) {
            std::string text;
            // Texts have 0 to 6 letters: some are empty, and some run on past the longest possible
            // key.
            for (unsigned n = rng() % 7; n > 0; --n) text += static_cast<char>('a' + rng() % 3);
            std::string expected = longestPrefix(keys, text);
            uint16_t length = 0;
            const WChar *pValue = nullptr;
            ResultCode rc = stringmap_reader_LongestMatchW(map, w(text).data(), &length, &pValue);
            ASSERT_EQ(rc, expected.empty() ? kRiffErrNotFound : kOk) << text;
            if (rc == kOk) {
                EXPECT_EQ(narrow(pValue), expected) << text;
                EXPECT_EQ(length, expected.size()) << text;
            }
        }
    }
}

TEST_F(StringMapTest, DamagedMapsAreRefused) {
    struct Case {
        const char *pWhat;
        std::vector<uint8_t> file;
        ResultCode expected;
        // With 0 the open must fail without reporting anything, and pChunk is not looked at.
        uint32_t message;  // 0: none
        const char *pChunk;
    };
    // The explicit length is needed because the literal contains zero bytes. Key "a" and three
    // zeros make 4 bytes, "AA" and four zeros make 6.
    const std::string oneRecord8 = std::string("a\0\0\0AA\0\0\0\0", 10);  // key width 4, value width 6
    std::vector<Case> cases;
    // Ten bytes is the right size for STMC, so the chunk's name is what the open objects to.
    cases.push_back({"no STMC", writer().chunk("STMX", std::string(10, '\0')).bytes(), kRiffErrBadData, 28001,
                     "STMC"});
    cases.push_back({"STMC of 9 bytes", writer().chunk("STMC", std::string(9, '\0')).bytes(), kRiffErrBadData,
                     28002, "STMC"});
    // With a count of 0 the empty table has the right size, which leaves the zero width as the
    // reason for refusal; EmptyForwardTableOpens opens the same shape with widths of 2.
    cases.push_back({"key width 0", rawMap(0, 0, 6, 0, ""), kRiffErrBadData, 28002, "STMC"});
    cases.push_back({"value width 0", rawMap(0, 4, 0, 0, ""), kRiffErrBadData, 28002, "STMC"});
    // The table would be valid for kind 0, one record of 4 + 6 bytes; the kind is what is refused.
    cases.push_back({"unknown kind", rawMap(2, 4, 6, 1, oneRecord8), kRiffErrBadData, 28002, "STMC"});
    // Two records need 2 * (4 + 6) = 20 bytes and the table has 10.
    cases.push_back({"STMF one record short", rawMap(0, 4, 6, 2, oneRecord8), kRiffErrBadData, 28002, "STMF"});
    // Widths count units, so one 16-bit record takes (2 + 3) * 2 = 10 bytes. Taken as bytes, the
    // widths would ask for 5 and these 9 would pass.
    cases.push_back({"16-bit STMF one byte short", rawMap(1, 2, 3, 1, std::string(9, 'x')), kRiffErrBadData,
                     28002, "STMF"});
    cases.push_back({"no STMF", writer().begin("STMC").u16(0).u16(4).u16(6).u16(1).u16(0).end()
                                    .chunk("STMX", oneRecord8).bytes(),
                     kRiffErrBadData, 28001, "STMF"});
    // Differs from the case above: a wrong chunk in the place of STMF is reported with message
    // 28001, while the end of the file gives kRiffErrNotFound and no message.
    cases.push_back({"nothing after STMC", writer().begin("STMC").u16(0).u16(4).u16(6).u16(1).u16(0).end().bytes(),
                     kRiffErrNotFound, 0, ""});
    cases.push_back({"reverse count without STMR",
                     writer().begin("STMC").u16(0).u16(4).u16(6).u16(1).u16(1).end().chunk("STMF", oneRecord8)
                         .bytes(),
                     kRiffErrNotFound, 0, ""});
    // The forward table is good by the time STMR is refused, so this also checks that a late
    // failure hands out no half-built map.
    cases.push_back({"STMR short", writer().begin("STMC").u16(0).u16(4).u16(6).u16(1).u16(1).end()
                                       .chunk("STMF", oneRecord8).chunk("STMR", "AA").bytes(),
                     kRiffErrBadData, 28002, "STMR"});
    for (Case &c : cases) {
        SCOPED_TRACE(c.pWhat);
        errors.clear();
        reset();
        EXPECT_EQ(openMap(c.file), c.expected);
        // The next reset() relies on this too: it would close whatever the pointer holds.
        EXPECT_EQ(map, nullptr);
        if (c.message == 0) {
            EXPECT_TRUE(errors.empty());
            continue;
        }
        // An ASSERT, because errors[0] is read next.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].id, c.message);
        EXPECT_EQ(errors[0].pairs, (Pairs{{"file", "phmp"}, {"chunk", c.pChunk}}));
    }
}

TEST_F(StringMapTest, FieldsWithoutTerminatorAreBoundedByTheirWidth) {
    // Key width 2, value width 3, the forward table last in the file and the
    // file exactly as large as the memory source: a compare or value read
    // beyond a field's width reaches outside the buffer.
    //   "ab" + "xyz": neither field terminated
    //   "b\0" + "ok\0"
    const std::string table = std::string("abxyz", 5) + std::string("b\0ok\0", 5);
    // Two records of 2 + 3 bytes, ten in total, match the table exactly.
    ASSERT_EQ(openMap(rawMap(0, 2, 3, 2, table)), kOk);
    const char *pValue = "x";
    // The key fills its field: it is the string "ab", and no longer one.
    EXPECT_EQ(stringmap_reader_Lookup(map, "abc", &pValue), kRiffErrNotFound);
    EXPECT_EQ(pValue, nullptr);
    // Its value has no terminator: it is not handed out as a string.
    EXPECT_EQ(stringmap_reader_Lookup(map, "ab", &pValue), kRiffErrBadData);
    EXPECT_EQ(pValue, nullptr);
    // "ok" and its terminator fill the 3 bytes, the longest value this width can hand out.
    EXPECT_EQ(stringmap_reader_Lookup(map, "b", &pValue), kOk);
    EXPECT_STREQ(pValue, "ok");
    // The stored key "b" ends at its terminator inside the field, so "bc" differs at the second
    // byte.
    EXPECT_EQ(stringmap_reader_Lookup(map, "bc", &pValue), kRiffErrNotFound);
}

TEST_F(StringMapTest, SixteenBitFieldsWithoutTerminatorAreBoundedToo) {
    // Key width 1: the key "a" fills its field; value width 2: "zz" too.
    const std::string table = std::string("a\0z\0z\0", 6);
    // Units are stored low byte first: one for the key and two for the value, (1 + 2) * 2 = 6
    // bytes.
    ASSERT_EQ(openMap(rawMap(1, 1, 2, 1, table)), kOk);
    uint16_t length = 0;
    const WChar *pValue = nullptr;
    // "a" is a prefix of "abc", so the key does match; the unterminated value turns the result
    // into kRiffErrBadData rather than kRiffErrNotFound, and the length is withheld as well.
    EXPECT_EQ(stringmap_reader_LongestMatchW(map, w("abc").data(), &length, &pValue), kRiffErrBadData);
    EXPECT_EQ(pValue, nullptr);
    EXPECT_EQ(length, 0u);
}

TEST_F(StringMapTest, EmptyForwardTableOpens) {
    // A count of 0 is valid as long as both widths are not 0; look-ups then simply find nothing.
    ASSERT_EQ(openMap(rawMap(1, 2, 2, 0, "")), kOk);
    uint16_t length = 0;
    const WChar *pValue = nullptr;
    EXPECT_EQ(stringmap_reader_LongestMatchW(map, w("a").data(), &length, &pValue), kRiffErrNotFound);
}

TEST_F(StringMapTest, OpenArgumentsAreChecked) {
    openReader(writer().stringMap(kPhonemes8).bytes());
    EXPECT_EQ(stringmap_reader_ObjOpen(hContext.pObj, hContext.tag, "phmp", reader, nullptr), kRiffErrInvalidArg);
    // A dummy address shows that the open nulls the output even when it refuses its arguments.
    // Were it left in place, TearDown would try to close it.
    map = reinterpret_cast<StringMap *>(16);
    EXPECT_EQ(stringmap_reader_ObjOpen(hContext.pObj, hContext.tag, nullptr, reader, &map), kRiffErrInvalidArg);
    EXPECT_EQ(map, nullptr);
    EXPECT_EQ(stringmap_reader_ObjOpen(hContext.pObj, hContext.tag, "phmp", nullptr, &map), kRiffErrInvalidArg);
    EXPECT_EQ(stringmap_reader_ObjClose(nullptr), kRiffErrInvalidArg);
}

TEST_F(StringMapTest, ExhaustedMemoryFailsCleanlyAtEveryAllocation) {
    RiffWriter file = writer();
    file.stringMap(kPhonemes8);
    place(Source::Package, "phmp", file.bytes(RiffForm::Scrambled));
    // Taken with the file placed and no reader open; each round has to come back to this number.
    const long baseline = host.outstanding();
    bool done = false;
    // k is the allocation that is made to fail. Rounds go on until an open succeeds, and the limit
    // of 100 ends the loop if none does.
    for (long k = 1; !done && k < 100; ++k) {
        char formType[5] = "PHMP";
        ASSERT_EQ(open(Source::Package, "phmp", formType, riff_Version(1, 0, 0), &reader), kOk);
        // Armed after the reader is open and disarmed right after the map open, so k counts the
        // allocations of the map open alone.
        host.failNth(k);
        ResultCode rc = stringmap_reader_ObjOpen(hContext.pObj, hContext.tag, "phmp", reader, &map);
        host.failNth(0);
        // Closed on success and failure alike, before the count is compared; an open reader's
        // memory would otherwise look like a leak.
        ASSERT_EQ(tlvnriff_reader_ObjClose(reader), kOk);
        reader = nullptr;
        if (rc == kOk) {
            // The successful round must also give a working map, now that its reader is gone.
            const char *pValue = nullptr;
            EXPECT_EQ(stringmap_reader_Lookup(map, "ch", &pValue), kOk);
            EXPECT_EQ(stringmap_reader_ObjClose(map), kOk);
            map = nullptr;
            done = true;
        } else {
            // Ours, or the package's when the reader opens its entry anew
            // after detaching the forward table.
            EXPECT_TRUE(rc == kRiffErrNoMemory || rc == 0x8C10200Au) << std::hex << rc << " at allocation " << k;
            EXPECT_EQ(map, nullptr);
        }
        EXPECT_EQ(host.outstanding(), baseline) << "at allocation " << k;
    }
    // Tells a loop ended by a successful open from one that ran into its limit.
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace nlex
