// K&V+ phoneme strings: the token scanner on the notation's examples and
// faults, the phoneme record, and the sequence conversion with share lists,
// capacities and unknown phonemes through a voice map.
#include "phonmap/kvp.h"

#include <gtest/gtest.h>

#include <string>

#include "phonmap/phonmap_fixture.h"

namespace nlex::test {
namespace {

// One text with the expected outcome of scanning its first token: 0 for a token, 1 for empty or
// blank text, -1 for a syntax error. The offsets are inclusive and span the attributes too, so
// "a:[+12]" ends at 6, on its closing bracket.
struct ScanCase {
    const char *pText;
    int result;
    const char *pName;  // for result 0
    size_t start;
    size_t end;
};

// A name ends where the next character cannot continue it. "a7" yields "a" because a digit cannot
// follow the bare letter, while "a:0" is taken whole. A percent sign joins the name together with
// a suitable character after it: "a!%x:" ends at 3, but "a!%" and "a!%%" end at 1.
TEST(KvPScan, TokensAndSyntaxErrors) {
    const ScanCase cases[] = {
        {" a", 0, "a", 1, 1},
        {"", 1, "", 0, 0},
        {" \t\n\v\r ", 1, "", 0, 0},
        {"\fa", -1, "", 0, 0},
        {"abc(12)", 0, "a", 0, 0},
        {"(", -1, "", 0, 0},
        {"1", -1, "", 0, 0},
        {")", -1, "", 0, 0},
        {"a7", 0, "a", 0, 0},
        {"a:0", 0, "a:0", 0, 2},
        {"a!%x:", 0, "a!%x", 0, 3},
        {"a!%%", 0, "a!", 0, 1},
        {"a!%\"", 0, "a!", 0, 1},
        {"a!", 0, "a!", 0, 1},
        {"a!%", 0, "a!", 0, 1},
        {"Fa", -1, "", 0, 0},
        {"KF", -1, "", 0, 0},
        {"aFK\\`{}~", 0, "aFK\\`{}~", 0, 7},
        {"a<>-+!123456", 0, "", 0, 11},  // a name of 12 characters: unknown
        {"a[1,2]", -1, "", 0, 0},
        {"a[(1,+2)]", -1, "", 0, 0},
        {"a[ ]", -1, "", 0, 0},
        {"a[+]", -1, "", 0, 0},
        {"a[x]", -1, "", 0, 0},
        {"a[(1,2)5]", -1, "", 0, 0},
        {"a[(1,2),(3,4)]", -1, "", 0, 0},
        {"a[5", -1, "", 0, 0},
        {"a[(1,2", -1, "", 0, 0},
        {"a[(+2,3)]", 0, "a", 0, 8},
        {"a[ +5 ( 1 , 2 ) ]", 0, "a", 0, 16},
        {"a:[+12]", 0, "a:", 0, 6},
        {"  e[80(0,120)(40,110)]x", 0, "e", 2, 21},
        {"o[(10,100)]", 0, "o", 0, 10},
        {"a++++++++", 0, "", 0, 8},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.pText);
        PhonemeRecord r{};
        // No row expects 99, so an offset the scanner leaves unwritten fails the comparison.
        size_t start = 99, end = 99;
        ASSERT_EQ(phonmap_ScanKvPToken(c.pText, &r, &start, &end), c.result);
        // For blank text and syntax errors the return code is the whole check; the name and
        // offsets in those rows are not compared.
        if (c.result != 0) continue;
        EXPECT_STREQ(r.name, c.pName);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

// Both scans use the same record, so the second also shows what is left over from the first: the
// two points of "e" must be gone after "a:" is read.
TEST(KvPScan, AttributesOfATokenReachTheRecord) {
    PhonemeRecord r{};
    size_t start = 0, end = 0;
    ASSERT_EQ(phonmap_ScanKvPToken("e[80(0,120)(-40,110)]", &r, &start, &end), 0);
    EXPECT_TRUE(phonmap_RecordValueIsAbsolute(&r));
    EXPECT_EQ(phonmap_RecordValue(&r), 80);
    ASSERT_EQ(phonmap_RecordPointCount(&r), 2);
    EXPECT_EQ(r.points[1].position, -40);
    EXPECT_EQ(r.points[1].value, 110);
    ASSERT_EQ(phonmap_ScanKvPToken("a:[-12]", &r, &start, &end), 0);
    EXPECT_EQ(r.valueKind, kKvPRelative);
    EXPECT_EQ(r.value, -12);
    EXPECT_EQ(r.pointCount, 0);  // the name resets what the last token held
}

TEST(KvPScan, EighthPointIsReadAndDropped) {
    PhonemeRecord r{};
    size_t start = 0, end = 0;
    const std::string text = "a[(1,1)(2,2)(3,3)(4,4)(5,5)(6,6)(7,7)(8,8)]b";
    ASSERT_EQ(phonmap_ScanKvPToken(text.c_str(), &r, &start, &end), 0);
    // The last character is the "b" of the next token, so size minus 2 is the closing bracket: the
    // surplus point is still parsed, and scanning can resume in the right place.
    EXPECT_EQ(end, text.size() - 2);
    ASSERT_EQ(r.pointCount, 7);
    EXPECT_EQ(r.points[6].position, 7);
    EXPECT_EQ(r.points[6].value, 7);  // not overwritten by the eighth
}

// An offset kept in eight bits would wrap here, giving 44 and 47 in place of 300 and 303.
TEST(KvPScan, OffsetsBeyond255Characters) {
    const std::string text = std::string(300, ' ') + "a[5]";
    PhonemeRecord r{};
    size_t start = 0, end = 0;
    ASSERT_EQ(phonmap_ScanKvPToken(text.c_str(), &r, &start, &end), 0);
    EXPECT_EQ(start, 300u);
    EXPECT_EQ(end, 303u);
}

// The sign selects the kind: unsigned digits are absolute, signed ones relative, and a signed zero
// counts as no value at all. Numbers outside the 16-bit range stick at its ends, even when they
// have too many digits for a wider integer.
TEST(KvPRecord, ValuesKindsAndSaturation) {
    struct Case {
        const char *pText;
        uint32_t kind;
        int16_t value;
    } cases[] = {
        {"12", kKvPAbsolute, 12},      {"+12", kKvPRelative, 12},       {"-12", kKvPRelative, -12},
        {"0", kKvPAbsolute, 0},        {"+0", kKvPNoValue, 0},          {"-0", kKvPNoValue, 0},
        {"99999999999", kKvPAbsolute, 32767}, {"-99999999999999999999", kKvPRelative, -32768},
        {"32768", kKvPAbsolute, 32767},
    };
    for (const Case &c : cases) {
        PhonemeRecord r{};
        phonmap_RecordSetValue(&r, c.pText);
        EXPECT_EQ(r.valueKind, c.kind) << c.pText;
        EXPECT_EQ(r.value, c.value) << c.pText;
    }
    PhonemeRecord r{};
    // The point has to exist before its value can be set. The two halves saturate differently: a
    // position is signed and stops at -32768, a point value is unsigned and stops at 65535.
    EXPECT_TRUE(phonmap_RecordAddPoint(&r, "-70000"));
    phonmap_RecordSetPointValue(&r, "70000");
    EXPECT_EQ(r.points[0].position, -32768);
    EXPECT_EQ(r.points[0].value, 65535);
}

TEST(KvPRecord, NamesAndPointLimit) {
    PhonemeRecord r{};
    EXPECT_TRUE(phonmap_RecordSetName(&r, "abcdefgh", 8));
    EXPECT_STREQ(phonmap_RecordName(&r), "abcdefgh");
    // Eight characters is the longest name. The refusal is remembered in the record, and the
    // scanner test sees the same limit: "a++++++++" has nine characters and comes back as a token
    // with an empty name.
    EXPECT_FALSE(phonmap_RecordSetName(&r, "abcdefghi", 9));
    EXPECT_TRUE(r.nameRefused);
    phonmap_RecordSetPointValue(&r, "5");  // no point: nothing to set
    EXPECT_EQ(r.pointCount, 0);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(phonmap_RecordAddPoint(&r, "1"));
    EXPECT_FALSE(phonmap_RecordAddPoint(&r, "1"));
    EXPECT_EQ(phonmap_RecordPointCount(&r), 7);
}

// The conversion through a voice file whose VOIC map holds the targets.
class KvPConvertTest : public PhonMapTest {
protected:
    // After the bar each target symbol has its share in percent, as in "abc|30:40:30". The other
    // entries cover a single symbol, a missing list, a list that is too short, ten symbols and
    // shares above 255. "x" is in both maps with different targets, so the result shows which map
    // was used.
    void SetUp() override {
        PhonMapTest::SetUp();
        const std::vector<phmpw::MapTable> tables = {
            {"VOIC",
             {{"x", "ab|50:50"},
              {"y", "o"},
              {"z", "ab"},
              {"s", "abc|30:40:30"},
              {"w", "abc"},
              {"m", "ab|60"},
              {"q", "abcdefghij|10:10:10:10:10:10:10:10:10:10"},
              {"B", "ab|255:900"}}},
            {"LANG", {{"x", "L"}}},
        };
        usePackage(PackageWriter().entry("phonmap_enu_tom", phmpFile(tables)));
        ASSERT_EQ(open(), kOk);
    }
    std::string convert(const std::string &text, ResultCode *pRc = nullptr, uint16_t capacity = 512) {
        // The fill is not zero, so a missing terminator would show up as stray characters in the
        // returned text.
        std::string out(capacity, '\x7F');
        ResultCode rc = phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapVoice, text.c_str(), capacity,
                                                   out.data());
        if (pRc != nullptr) *pRc = rc;
        return out.c_str();
    }
};

// The expected values fit adding 50 to value times share and dividing by 100 towards zero: +1 at
// 50 percent gives 100 / 100 = 1, and -10 gives -450 / 100 = -4, not -5. Points go to the symbol
// whose span holds them and are counted from its start: with shares 30:40:30 of 100, "b" covers 30
// to 70, so position 50 becomes 20.
TEST_F(KvPConvertTest, SharesOfTwoSymbols) {
    struct Case {
        const char *pIn;
        const char *pOut;
    } cases[] = {
        {"x[+10]", "a[+5]b[+5]"},
        {"x[-10]", "a[-4]b[-4]"},
        {"x[100(30,1)(60,2)]", "a[50(30,1)]b[50(10,2)]"},
        {"x[(5,1)]", "a[(5,1)]b"},
        {"x", "ab"},
        {"x[100(130,1)]", "a[50]b[50]"},  // a point beyond the last span is not written
        {"x[+10(3,4)]", "a[+5(3,4)]b[+5]"},
        {"y[+0]", "o"},
        {"y[+7(1,2)]", "o[+7(1,2)]"},
        {"y[-7]", "o[-7]"},
        {"y[0]", "o[0]"},
        {"s[100(10,1)(50,2)(90,3)]", "a[30(10,1)]b[40(20,2)]c[30(20,3)]"},
        {"x y\tz", "abo" "ab"},
        {"x[+1]", "a[+1]b[+1]"},
        {"x[+3]", "a[+2]b[+2]"},
    };
    for (const auto &c : cases) {
        ResultCode rc = 99;
        EXPECT_EQ(convert(c.pIn, &rc), c.pOut) << c.pIn;
        EXPECT_EQ(rc, kOk) << c.pIn;
    }
}

TEST_F(KvPConvertTest, MissingSharesCountZero) {
    // No share list, a share list shorter than the target, more than eight
    // symbols: every share that is not there counts 0.
    EXPECT_EQ(convert("w[+10]"), "a[0]b[0]c[0]");
    // "a" takes 60 and "b" nothing, so the spans end at 60 and the point at 70 is dropped.
    EXPECT_EQ(convert("m[100(70,1)]"), "a[60]b[0]");
    // All ten listed shares take effect, including those past the eighth symbol.
    EXPECT_EQ(convert("q[+100]"), "a[+10]b[+10]c[+10]d[+10]e[+10]f[+10]g[+10]h[+10]i[+10]j[+10]");
    EXPECT_EQ(convert("B[+100]"), "a[+255]b[+255]");  // shares saturate at 255
}

TEST_F(KvPConvertTest, LongPiecesAreWholeAndCapacityStops) {
    std::string in = "q[30000";
    std::string expected = "a[3000";
    for (int i = 0; i < 7; ++i) {
        in += "(" + std::to_string(1000 + 100 * i) + ",60000)";
        // Each symbol gets 10 percent of 30000, which is 3000. All seven positions lie below that,
        // so they stay with "a" unchanged.
        expected += "(" + std::to_string(1000 + 100 * i) + ",60000)";
    }
    in += "]";
    expected += "]";
    for (char c = 'b'; c <= 'j'; ++c) expected += std::string(1, c) + "[3000]";
    // The text is 154 characters: 91 for "a" with its points and 7 for each of the nine other
    // symbols.
    ASSERT_GT(expected.size(), 127u);
    EXPECT_EQ(convert(in), expected);
    // The capacity includes the terminator. With room for exactly the characters, the piece does
    // not fit and is left out whole, not cut.
    EXPECT_EQ(convert(in, nullptr, static_cast<uint16_t>(expected.size())), "");
    // One more byte lets the first piece in; the "ab" of the next token no longer fits, and what
    // was written before it stays.
    EXPECT_EQ(convert(in + " z", nullptr, static_cast<uint16_t>(expected.size() + 1)), expected);
}

// Two characters and the terminator fill the buffer. Stopping for lack of room still returns kOk,
// so the result code does not tell a caller that output was dropped.
TEST_F(KvPConvertTest, CapacityThreeKeepsTheFirstPiece) {
    ResultCode rc = 99;
    EXPECT_EQ(convert("z z", &rc, 3), "ab");
    EXPECT_EQ(rc, kOk);
}

TEST_F(KvPConvertTest, UnknownPhonemesAndSyntaxErrors) {
    std::string out(64, '\0');
    // Word 10 passes the unknown phoneme on, word 9 answers 0; both convert the rest.
    EXPECT_EQ(phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapVoice, "y u z", 64, out.data()), 1u);
    EXPECT_STREQ(out.c_str(), "oab");
    out.assign(64, '\0');
    EXPECT_EQ(phonmap_KvPToKvTtsSequenceLang(hMap.pObj, hMap.tag, kPhonMapVoice, "y u z", 64, out.data(), nullptr),
              kOk);
    EXPECT_STREQ(out.c_str(), "oab");
    ResultCode rc = 99;
    // A name that is too long is treated as an unknown phoneme: it is traced, gives result 1, and
    // the scan goes on to "y".
    EXPECT_EQ(convert("a++++++++ y", &rc), "o");
    EXPECT_EQ(rc, 1u);
    EXPECT_TRUE(traced("PHONMAP: Wrong K&V+ phoneme"));
    // Syntax errors are skipped without changing the result, in contrast to unknown phonemes: "y"
    // is converted from between the faulty characters.
    EXPECT_EQ(convert("K(y)", &rc), "o");
    EXPECT_EQ(rc, kOk);
    // The language map of the voice file.
    out.assign(64, '\0');
    // A single symbol without a share list takes the whole value, whereas the three symbols of "w"
    // each got 0.
    EXPECT_EQ(phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapLanguage, "x[+4]", 64, out.data()), kOk);
    EXPECT_STREQ(out.c_str(), "L[+4]");
}

// The row with both a null text and a null object expects the argument error, which fixes that the
// arguments are checked before the handle.
TEST_F(KvPConvertTest, ArgumentsBeforeHandleThenSelector) {
    char out[8] = "keep";
    const struct {
        const char *pIn;
        uint16_t capacity;
        char *pOut;
        uint32_t which;
        void *pObj;
        ResultCode rc;
    } cases[] = {
        {nullptr, 8, out, 0, hMap.pObj, kPhonMapInvalidArg},
        {"", 8, out, 0, hMap.pObj, kPhonMapInvalidArg},
        {"x", 0, out, 0, hMap.pObj, kPhonMapInvalidArg},
        {"x", 8, nullptr, 0, hMap.pObj, kPhonMapInvalidArg},
        {nullptr, 8, out, 0, nullptr, kPhonMapInvalidArg},
        {"x", 8, out, 0, nullptr, 0x81706008u},
        {"x", 8, out, 2, hMap.pObj, kPhonMapInvalidArg},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(phonmap_KvPToKvTtsSequence(c.pObj, hMap.tag, c.which, c.pIn, c.capacity, c.pOut), c.rc);
        EXPECT_STREQ(out, "keep");  // untouched on every refusal
    }
}

TEST_F(KvPConvertTest, OutOfMemoryForTheRecordOrPiece) {
    // The test does not assume how many allocations a conversion makes. If the k-th one is
    // reached, the call must fail with a report and an empty string; otherwise it must succeed.
    for (long k = 1; k <= 3; ++k) {
        std::string out(600, 'z');
        host.failNth(k);
        const ResultCode rc = phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapVoice,
                                                         "q[30000(1,1)(2,2)(3,3)(4,4)(5,5)(6,6)(7,7)]", 600,
                                                         out.data());
        host.failNth(0);
        if (rc == kPhonMapNoMemory) {
            // The buffer held only "z", so an empty string means the failing call wrote a
            // terminator at its start.
            EXPECT_STREQ(out.c_str(), "");
            EXPECT_TRUE(reported(29000));
        } else {
            EXPECT_EQ(rc, kOk) << k;
        }
    }
    // Reports from the loop would satisfy the last check, so they are cleared first.
    errors.clear();
    host.failNth(1);
    std::string out(8, 'z');
    EXPECT_EQ(phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapVoice, "y", 8, out.data()), kPhonMapNoMemory);
    host.failNth(0);
    EXPECT_TRUE(reported(29000));
}

}  // namespace
}  // namespace nlex::test
