// Compressed user dictionaries compiled by the user-dictionary compiler:
// every key found with its values across the coding features, misses
// missed, the key list, the interfaces and the text conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "lexicon/cdct_fixture.h"

namespace nlex::test {
namespace {

// A source with shared prefixes, keys that extend others, a shared value,
// alternatives and characters of two and three UTF-8 bytes.
const char *const kSource =
    "enu\n"
    "# key, type, value\n"
    "a\t1\tah\n"
    "ab\t1\tab\n"
    "abc\t1\tabk\n"
    "abcd\t1\tabkd\n"
    "abd\t1\tab\n"
    "ace\t1\teis\n"
    "acid\t1\taesid\n"
    "adze\t1\taedz\n"
    "b\t1\tbi\n"
    "bat\t1\tbaet\n"
    "bat\t1\tbat\n"
    "cat\t1\tkaet\n"
    "caterpillar\t1\tkaetrpilr\n"
    "dog\t1\tdog\n"
    "dogs\t1\tdogz\n"
    "zebra\t1\tzibr\n"
    "\xc3\xa9t\xc3\xa9\t1\tete\n"
    "\xe2\x82\xac\t1\teuro\n"
    "\xe2\x82\xac\xe2\x82\xac\t1\ttwo euros\n"
    "x\t1\tone\n"
    "x\t1\ttwo\n"
    "x\t1\tthree\n";

// Parses the source with the compiler's own parser and groups the values by key, in source order.
// The look-ups must give the alternatives in that order: "x" yields "one", "two", "three". The map
// holds each key once and sorted, which the key list check below relies on.
std::map<std::string, std::vector<std::string>> expectedEntries() {
    std::map<std::string, std::vector<std::string>> m;
    udict::Source source;
    std::string error;
    EXPECT_TRUE(udict::parseSource(kSource, &source, &error)) << error;
    for (const auto &e : source.entries) m[e.key].push_back(e.value);
    return m;
}

// One row of the parameter table. The name also becomes the suffix of the test name, so two rows
// must still differ after everything but letters and digits has turned into '_'.
struct Features {
    const char *name;
    udict::Options options;
};

// Starts from the default options and applies one edit, so a row states only where it departs from
// the defaults. The parameter is a plain function pointer: the lambdas of the table convert to it
// because they capture nothing.
udict::Options with(void (*edit)(udict::Options &)) {
    udict::Options o;
    edit(o);
    return o;
}

const Features kFeatures[] = {
    {"defaults", {}},
    {"no chains", with([](udict::Options &o) { o.chains = false; })},
    {"no small links", with([](udict::Options &o) { o.smallLinks = false; })},
    {"absolute only", with([](udict::Options &o) {
         // Small links have to go as well, otherwise links to near nodes would still take the
         // small form and the row would not isolate the absolute one.
         o.smallLinks = false;
         o.escapedLinks = false;
     })},
    {"escaped only", with([](udict::Options &o) {
         o.smallLinks = false;
         o.absoluteLinks = false;
     })},
    {"small and escaped", with([](udict::Options &o) { o.absoluteLinks = false; })},
    {"link shift 3", with([](udict::Options &o) { o.linkShift = 3; })},
    {"link shift 7, no chains", with([](udict::Options &o) {
         o.linkShift = 7;
         o.chains = false;
     })},
    {"u16 group sizes", with([](udict::Options &o) { o.groupSizeBytes = 2; })},
    {"16-bit trees", with([](udict::Options &o) { o.treeWidth = 16; })},
    {"wide addresses", with([](udict::Options &o) { o.addressWidth = 32; })},
    {"terminator high", with([](udict::Options &o) { o.keyTerminatorHigh = true; })},
    {"checks off", with([](udict::Options &o) { o.checks = false; })},
};

class CdctFeatureTest : public CdctTest, public ::testing::WithParamInterface<Features> {};

// A round trip: compile with the options of the row, open, then compare look-ups and key list with
// what the parser read from the same source.
TEST_P(CdctFeatureTest, EveryKeyFindsItsValuesAndMissesMiss) {
    const Features &f = GetParam();
    udict::Report report;
    std::vector<uint8_t> bytes = compileOrDie(kSource, f.options, &report);
    // The check flag follows the option the dictionary was compiled with: 0 for the "checks off"
    // row, 1 for the others.
    uint32_t flag = f.options.checks ? 1 : 0;
    ASSERT_EQ(openDict(bytes, &flag), kErrNone);
    auto expected = expectedEntries();
    for (const auto &[key, values] : expected) {
        Results got = lookupOk(key);
        // An assertion, not an expectation, because the loop below indexes the results by the
        // expected count.
        ASSERT_EQ(got.size(), values.size()) << key;
        for (size_t i = 0; i < values.size(); i++) {
            EXPECT_EQ(got[i].first, kDctResultPhonetic);
            EXPECT_EQ(got[i].second, values[i]) << key;
        }
    }
    // Prefixes, extensions and near keys that are not stored, and keys with
    // a character the dictionary does not have.
    for (const char *miss : {"", "abcde", "ac", "ba", "ca", "caterpilla", "caterpillars", "do", "dogss", "zebr",
                             "zebras", "xx", "\xc3\xa9", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", "q", "aq", "A",
                             "\xe2\x82\xad"}) {
        // A miss is a success with an empty list, not an error code, so both are checked.
        Results got;
        EXPECT_EQ(lookup(miss, &got), kErrNone) << miss;
        EXPECT_TRUE(got.empty()) << miss;
    }
    std::vector<std::string> list;
    ASSERT_EQ(keys(&list), kErrNone);
    // Keys are counted once however many entries they have: "bat" with two values and "x" with
    // three each add one. Together with the sorted comparison this rules out missing, repeated and
    // invented keys.
    EXPECT_EQ(list.size(), expected.size());
    // The list comes in code order, which depends on character frequencies, so a sorted copy is
    // compared with the map's keys, which are already sorted.
    std::vector<std::string> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> names;
    for (const auto &kv : expected) names.push_back(kv.first);
    EXPECT_EQ(sorted, names);
}

// The report shows each feature at work (or absent when switched off).
TEST_P(CdctFeatureTest, TheReportShowsTheFeatureUsed) {
    const Features &f = GetParam();
    udict::Report r;
    compileOrDie(kSource, f.options, &r);
    for (const udict::StoreReport *s : {&r.keys, &r.values}) {
        // Comparing two truth values tests both directions: the feature must occur when it is on
        // and must not when it is off.
        EXPECT_EQ(s->chainNodes > 0, f.options.chains);
        EXPECT_EQ(s->smallLinks > 0, f.options.smallLinks);
        EXPECT_EQ(s->smallStarts, f.options.smallLinks ? 1u : 0u);
        // The value store is too small to show both link kinds at once.
        if (s == &r.keys || !f.options.absoluteLinks) {
            EXPECT_EQ(s->escapedLinks > 0, f.options.escapedLinks);
        }
        // Once the other link kind is switched off, the remaining one has to carry the links, so
        // then the value store can be checked too.
        if (s == &r.keys || !f.options.escapedLinks) {
            EXPECT_EQ(s->absoluteLinks > 0, f.options.absoluteLinks || !f.options.escapedLinks);
        }
        // Each store must hold some link that is not small, whatever the options, so the link
        // checks above cannot pass on a store without such links.
        EXPECT_GT(s->absoluteLinks + s->escapedLinks, 0u);
        EXPECT_EQ(s->groupSizeBytes, f.options.groupSizeBytes);
        EXPECT_EQ(s->linkShift, f.options.linkShift);
        // This source is small enough that no tree needs 16 bits by itself; they appear only when
        // the option asks for them. The large dictionary below covers the other case.
        EXPECT_EQ(s->trees16 > 0, f.options.treeWidth == 16);
    }
    // The width is the least that holds the highest value number: 18 values are numbered 0 to 17,
    // and 4 bits end at 15, so 5 are needed. "ab" and "abd" share one value, which makes it 18 for
    // 19 keys.
    EXPECT_EQ(r.addressWidth, f.options.addressWidth == 32 ? 32u : 5u);  // 18 distinct values
    EXPECT_EQ(r.keyCount, 19u);
    // 19 keys, plus one more entry for the second "bat" and two more for "x".
    EXPECT_EQ(r.entryCount, 22u);
}

INSTANTIATE_TEST_SUITE_P(Features, CdctFeatureTest, ::testing::ValuesIn(kFeatures),
                         [](const ::testing::TestParamInfo<Features> &param) {
                             std::string s = param.param.name;
                             // A test name may hold only letters, digits and '_'. The cast keeps a
                             // negative char from reaching isalnum, which is undefined for it.
                             for (char &c : s) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return s;
                         });

// Characters are coded by frequency (z = 1, a = 2), so the key list follows
// the codes, not the characters; the terminator sorts first (0) or last.
TEST_F(CdctTest, KeysComeInCodeOrder) {
    // z occurs six times and a twice, hence the codes 1 and 2.
    const char *source = "enu\nzz\t4\tA\nzzz\t4\tB\nza\t4\tC\na\t4\tD\n";
    struct Case {
        // With terminator 0, "zz" (1 1 0) sorts before "zzz" (1 1 1 0). With a terminator above
        // all characters "zzz" comes first, since its third code 1 is below the terminator. "za"
        // (1 2) and "a" (2) keep their places either way.
        bool high;
        std::vector<std::string> order;
    } cases[] = {{false, {"zz", "zzz", "za", "a"}}, {true, {"zzz", "zz", "za", "a"}}};
    for (const Case &c : cases) {
        udict::Options o;
        o.keyTerminatorHigh = c.high;
        ASSERT_EQ(openDict(compileOrDie(source, o)), kErrNone);
        std::vector<std::string> list;
        ASSERT_EQ(keys(&list), kErrNone);
        EXPECT_EQ(list, c.order) << c.high;
        EXPECT_EQ(lookupOk("za"), (Results{{kDctResultOrtho, "C"}}));
    }
}

TEST_F(CdctTest, TheKeyListMakesOneBlock) {
    ASSERT_EQ(openDict(compileOrDie(kSource)), kErrNone);
    long before = host.outstanding();
    const DctKeyList *const *pIface = keyListIface();
    char **ppKeys = nullptr;
    uint32_t count = 0;
    ASSERT_EQ((*pIface)->GetKeys(obj, &ppKeys, &count), kErrNone);
    EXPECT_EQ(host.outstanding(), before + 1);
    ASSERT_EQ(count, 19u);
    // The texts follow the pointers, one after the other.
    EXPECT_EQ(ppKeys[0], reinterpret_cast<char *>(ppKeys + count));
    // Each text begins right after the NUL of the one before, so freeing the pointer array frees
    // the texts too.
    for (uint32_t i = 1; i < count; i++) EXPECT_EQ(ppKeys[i], ppKeys[i - 1] + strlen(ppKeys[i - 1]) + 1);
    EXPECT_EQ((*pIface)->FreeKeys(obj, ppKeys), kErrNone);
    // A null list must be accepted: the fixture frees whatever GetKeys left, and that is null for
    // a store without keys.
    EXPECT_EQ((*pIface)->FreeKeys(obj, nullptr), kErrNone);
    EXPECT_EQ(host.outstanding(), before);
}

// Every allocation of the open and of a look-up may fail: the failure is
// answered and nothing leaks.
TEST_F(CdctTest, EveryAllocationFailureIsAnsweredWithoutALeak) {
    std::vector<uint8_t> bytes = compileOrDie(kSource);
    long base = host.outstanding();
    // Fails the first allocation, then the second, and so on, until the open needs fewer than k
    // allocations and succeeds. That way each allocation on the path fails once, without the test
    // knowing their number.
    for (long k = 1;; k++) {
        host.failNth(k);
        EngineError e = openDict(bytes);
        // Disarmed right after the tested call, so that a pending failure cannot hit a later one.
        host.failNth(0);
        if (e == kErrNone) break;
        EXPECT_EQ(e, kErrOutOfMemory) << k;
        EXPECT_EQ(obj, nullptr);
        EXPECT_EQ(host.outstanding(), base) << k;
    }
    ASSERT_NE(obj, nullptr);
    long open = host.outstanding();
    // The same for a look-up. "x" has three alternatives, so the result array and the text block
    // are both needed. The fixture frees the results even after a failure, so the count must be
    // back at its open level in every round.
    for (long k = 1;; k++) {
        host.failNth(k);
        Results r;
        EngineError e = lookup("x", &r);
        host.failNth(0);
        EXPECT_EQ(host.outstanding(), open) << k;
        if (e == kErrNone) {
            EXPECT_EQ(r.size(), 3u);
            break;
        }
        EXPECT_EQ(e, kErrOutOfMemory) << k;
    }
    for (long k = 1;; k++) {
        host.failNth(k);
        std::vector<std::string> list;
        EngineError e = keys(&list);
        host.failNth(0);
        EXPECT_EQ(host.outstanding(), open) << k;
        if (e == kErrNone) break;
        EXPECT_EQ(e, kErrOutOfMemory) << k;
    }
}

// A dictionary of a few thousand keys over a wide alphabet: the trees no
// longer fit 8 bits, links need wider escapes, and every key still finds
// its values.
TEST_F(CdctTest, AThousandsOfKeysDictionaryAnswersEveryKey) {
    std::string source = "tst\n";
    std::map<std::string, std::vector<std::string>> expected;
    // A fixed start value and unsigned wrap-around give the same keys on every run.
    uint32_t x = 7;
    for (int i = 0; i < 3000; i++) {
        std::string key;
        int n = 1 + static_cast<int>((x = x * 1103515245u + 12345u) >> 16) % 9;
        for (int k = 0; k < n; k++) {
            // Every third key draws from 300 characters (0x61 to 0x18C), the others from 20 ('a'
            // to 't'). None is a tab, a backslash or '#', so the keys go into the source without
            // escapes.
            uint32_t c = 0x61 + ((x = x * 1103515245u + 12345u) >> 16) % (i % 3 == 0 ? 300 : 20);
            if (c < 0x80) {
                key.push_back(static_cast<char>(c));
            } else {
                // Two bytes are enough because every character is below 0x800: 0xE9 becomes C3 A9.
                key.push_back(static_cast<char>(0xC0 | (c >> 6)));
                key.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        // Value texts repeat every 700 rounds, so different keys share values.
        std::string value = "v" + std::to_string(i % 700);
        // Short keys come up again and again; at most three values are kept for each. Map and
        // source grow together, so the expected order is the source order.
        if (expected[key].size() < 3) {
            expected[key].push_back(value);
            source += key + "\t1\t" + value + "\n";
        }
    }
    udict::Report report;
    ASSERT_EQ(openDict(compileOrDie(source, {}, &report)), kErrNone);
    EXPECT_GT(report.keys.trees16, 0u);
    for (const auto &[key, values] : expected) {
        Results got = lookupOk(key);
        ASSERT_EQ(got.size(), values.size()) << key;
        for (size_t i = 0; i < values.size(); i++) EXPECT_EQ(got[i].second, values[i]);
    }
    std::vector<std::string> list;
    ASSERT_EQ(keys(&list), kErrNone);
    EXPECT_EQ(list.size(), expected.size());
}

class CdctTextTest : public CdctTest {};

TEST_F(CdctTextTest, Utf8ToUcs2GrowsTheBufferOrRefuses) {
    struct Case {
        const char *text;
        std::vector<uint16_t> chars;
    } cases[] = {
        {"", {}},
        {"a", {0x61}},
        {"\xc3\xa9\xe2\x82\xac\x7f", {0xE9, 0x20AC, 0x7F}},
        {"\xc0\xaf", {0x2F}},  // an overlong form is taken as it is
    };
    for (const Case &c : cases) {
        uint16_t *p = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(cdct_Utf8ToUcs2(&alloc, c.text, &p, &size), kErrNone);
        // The size is in bytes and includes the 16-bit terminator: three characters give 8.
        EXPECT_EQ(size, 2 * c.chars.size() + 2);
        EXPECT_EQ(std::vector<uint16_t>(p, p + c.chars.size() + 1),
                  [&] {
                      auto v = c.chars;
                      v.push_back(0);
                      return v;
                  }());
        mem_Free(&alloc, p);
    }
    // Room for one character and the terminator. "a" fits exactly; "ab" needs 6 bytes, and without
    // an allocator the buffer cannot grow, so it is refused.
    uint16_t small[2];
    uint16_t *p = small;
    uint32_t size = sizeof(small);
    EXPECT_EQ(cdct_Utf8ToUcs2(nullptr, "a", &p, &size), kErrNone);
    EXPECT_EQ(cdct_Utf8ToUcs2(nullptr, "ab", &p, &size), kErrUnsupported);
    for (const char *bad : {"\x80", "\xf0\x9f\x98\x80", "\xe2\x82", "\xc3"}) {
        uint16_t *q = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(cdct_Utf8ToUcs2(&alloc, bad, &q, &n), kErrInvalidArg);
        // A refused text hands out no buffer, so there is nothing to free.
        EXPECT_EQ(q, nullptr);
    }
}

TEST_F(CdctTextTest, Ucs2ToUtf8GrowsTheBufferOrRefuses) {
    const uint16_t text[] = {0x61, 0xE9, 0x20AC, 0};
    char *p = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(cdct_Ucs2ToUtf8(&alloc, text, &p, &size), kErrNone);
    EXPECT_STREQ(p, "a\xc3\xa9\xe2\x82\xac");
    // One, two and three bytes for the characters and one for the NUL.
    EXPECT_EQ(size, 7u);
    mem_Free(&alloc, p);
    // One byte less than the text needs, again without an allocator.
    char small[6];
    char *q = small;
    size = sizeof(small);
    EXPECT_EQ(cdct_Ucs2ToUtf8(nullptr, text, &q, &size), kErrUnsupported);
    const uint16_t empty[] = {0};
    EXPECT_EQ(cdct_Ucs2ToUtf8(nullptr, empty, &q, &size), kErrNone);
    EXPECT_STREQ(q, "");
    // Surrogates are refused, matching the other direction, which refuses four-byte forms.
    const uint16_t surrogate[] = {0x61, 0xD800, 0};
    EXPECT_EQ(cdct_Ucs2ToUtf8(nullptr, surrogate, &q, &size), kErrInvalidArg);
}

TEST(UdictSourceTest, BadSourcesAreRefusedWithTheirLine) {
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"", "no language line"},
        {"english\n", "line 1"},
        {"enu\na\t1\n", "line 2"},
        {"enu\n# c\na\t2\tx\n", "line 3"},
        {"enu\na\t1\t\\q\n", "bad escape"},
        {"enu\n\t1\tx\n", "empty key"},
        {"enu\na\t1\tx\nb\t4\ty\n", "different types"},
        {"enu\n\\xf0\\x9f\\x98\\x80\t1\tx\n", "UTF-8"},
        {"enu\na\t1\tx\\x00y\n", "NUL"},
        {"enu\n", "without entries"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        udict::Report report;
        std::string error;
        EXPECT_FALSE(udict::compileText(c.text, {}, &bytes, &report, &error)) << c.text;
        // Only a part of the message is looked for, so the wording around it may change.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(CdctTest, EscapesAndAFreeSeparator) {
    // '|' occurs in a value, so another byte separates the alternatives.
    ASSERT_EQ(openDict(compileOrDie("enu\na\\tb\t4\tx|y\na\\tb\t4\t\\x01\\n\n")), kErrNone);
    // The look-up must split only at the separator the compiler chose: "x|y" stays whole, and the
    // bytes 0x01 and newline of the second value are kept.
    EXPECT_EQ(lookupOk("a\tb"), (Results{{4, "x|y"}, {4, "\x01\n"}}));
}

}  // namespace
}  // namespace nlex::test
