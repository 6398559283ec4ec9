// Binary rule sets: what the compiler writes rewrites as the text form
// does, in both chunk-file forms; a set without a language loads but does
// not apply; damaged "USRT" files are refused without reading outside them.
#include <cstring>
#include <string>
#include <vector>

#include "rettt_c/retttc.h"
#include "pcrec/pcrec.h"
#include "riffw/riffw.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"
#include "runtime/vector.h"
#include "ttt/ruleset_fixture.h"

namespace nlex {
namespace {

using test::RulesetTest;
using test::textSet;

// The flag `scrambled` picks the second chunk-file form. A failed compile is recorded with
// `EXPECT_TRUE` because the fatal `ASSERT_` macros cannot be used in a function that returns a
// value, so the caller goes on with whatever `bytes` then holds.
std::vector<uint8_t> compiled(const std::string &text, bool scrambled = false) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(retttc::compile(text, &bytes, &error, scrambled)) << error;
    return bytes;
}

// One rule set with the texts to run through it. No expected output is stored: the result of the
// text form is the reference for both binary forms.
struct Equivalence {
    const char *name;
    std::string set;
    std::vector<std::string> texts;
};

const Equivalence kEquivalent[] = {
    {"plain rules", textSet("enu", {"/a/ --> b", "/x*/ --> -", "/(b)(c)?/ --> <$2$1\\x41\\101>"}),
     {"banana", "", "abc", "caf\xC3\xA9"}},
    {"options and quoted targets", textSet("eng, enu", {"/HELLO/i --> \"hi there\"", "|^w|m --> W", "/a b/x --> c\\"}),
     {"Hello\nworld", "ab hello"}},
    {"unicode", textSet("en*", {"/\xC3\xA9+/ --> e", "/[\xE2\x82\xAC]/ --> EUR"}), {"\xC3\xA9\xC3\xA9 5\xE2\x82\xAC"}},
    {"typed", textSet("*", {"/1/ --> one", "/one/ --> 1 "}, "date"),
     {"1 \x1B\\tn=date\\1 \x1B\\tn=spell\\1", "no escape 1"}},
    {"other language", textSet("deu", {"/a/ --> b"}), {"a"}},
    {"no rules", textSet("enu", {}), {"abc"}},
};

TEST_F(RulesetTest, CompiledSetsRewriteAsTheirTextDoes) {
    for (const Equivalence &e : kEquivalent) {
        SCOPED_TRACE(e.name);
        Ruleset *text = loadText(e.set);
        ASSERT_NE(text, nullptr);
        for (bool scrambled : {false, true}) {
            Ruleset *binary = loadBinary(compiled(e.set, scrambled));
            ASSERT_NE(binary, nullptr);
            EXPECT_EQ(vector_Size(binary->pRules), vector_Size(text->pRules));
            EXPECT_STREQ(binary->pLanguage, text->pLanguage);
            // The type is optional, so only its presence is compared here; the language is
            // compared as a string above.
            EXPECT_EQ(binary->pType == nullptr, text->pType == nullptr);
            for (const std::string &t : e.texts) EXPECT_EQ(apply(binary, t), apply(text, t)) << t;
        }
    }
}

// The compiler refuses what the reader would report and skip.
TEST(RetttCompilerTest, RefusesWhatTheReaderWouldSkip) {
    // Each entry has one thing wrong, in this order: no header, a language that is not a code, no
    // data section, a stray header line, an unknown option `q`, an unquoted target with a space,
    // an unclosed group, a wrong arrow, and a target of 1100 characters.
    const std::string cases[] = {
        "[data]\n/a/ --> b\n",
        "[header]\nlanguage = english\n[data]\n",
        "[header]\nlanguage = enu\n",
        "[header]\nlanguage = enu\nbogus\n[data]\n",
        textSet("enu", {"/a/q --> b"}),
        textSet("enu", {"/a/ --> b c"}),
        textSet("enu", {"/(/ --> b"}),
        textSet("enu", {"/a/ -> b"}),
        textSet("enu", {"/a/ --> " + std::string(1100, 'b')}),
    };
    for (const std::string &text : cases) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_FALSE(retttc::compile(text, &bytes, &error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// One record of a "RULE" chunk as it is laid out, for damaged files.
struct Record {
    // Kept apart from `image.size()` so that a test can state a length the bytes do not have.
    uint16_t length;  // the stated image length
    std::vector<uint8_t> image;
    std::string target;
    // When false, the target is written raw, without its closing zero byte.
    bool terminated = true;
    size_t padding = 0;
};

// Builds a sound record: the pattern is compiled to a little-endian image, and the stated length
// matches it. The image must fit the 16-bit length.
Record record(const std::string &pattern, const std::string &target) {
    pcrec::Compiled c = pcrec::compile(pattern, kPcreUtf8, pcrec::ByteOrder::Little);
    EXPECT_TRUE(c.ok);
    Record r{static_cast<uint16_t>(c.image.size()), c.image, target};
    // Image, target and terminator are filled up to a multiple of four; the 4-byte record header
    // does not change that. With an image of 51 bytes and the target "b" the sum is 53, remainder
    // 1, so 3 bytes follow. The outer `% 4` turns a result of 4 into 0 when the sum already fits.
    r.padding = (4 - (c.image.size() + target.size() + 1) % 4) % 4;
    return r;
}

// A null `pLanguage` leaves out the "LANG" chunk; the "RULE" chunk is written even without
// records.
std::vector<uint8_t> usrt(const std::vector<Record> &records, const char *pLanguage = "enu",
                          const char *pVersion = "5.2.0", const char *pForm = "USRT") {
    riffw::RiffWriter w(pForm, 4);
    w.version(pVersion);
    if (pLanguage != nullptr) w.begin("LANG").string(pLanguage).end();
    w.begin("RULE");
    for (const Record &r : records) {
        // The header is two 16-bit values, the stated length and a zero. The length comes from the
        // record, not from the image, so a false one reaches the file unchanged.
        w.u16(r.length).u16(0).raw(r.image);
        if (r.terminated)
            w.string(r.target);
        else
            w.raw(r.target);
        for (size_t i = 0; i < r.padding; ++i) w.u8(0);
    }
    w.end();
    return w.bytes();
}

TEST_F(RulesetTest, ABinarySetWithoutLanguageLoadsButDoesNotApply) {
    Ruleset *s = loadBinary(usrt({record("a", "b")}, nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vector_Size(s->pRules), 1u);
    ResultCode rc = kOk;
    apply(s, "a", &rc);
    EXPECT_EQ(rc, kRetttInvalidArg);
}

TEST_F(RulesetTest, BinaryLanguageAndTypeChunksAreChecked) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        ResultCode rc;
        uint32_t message;
    };
    // Takes a vector of pairs rather than a map, since the order matters and an id must be able to
    // occur twice.
    auto withChunks = [](std::vector<std::pair<std::string, std::string>> chunks) {
        riffw::RiffWriter w("USRT", 4);
        w.version("5.2.0");
        for (const auto &[id, text] : chunks) w.begin(id).string(text).end();
        return w.bytes();
    };
    const Case cases[] = {
        {"list and type", withChunks({{"LANG", "enu deu"}, {"TYPE", "date"}, {"XTRA", "ignored"}}), kOk, 0},
        {"not a list", withChunks({{"LANG", "english"}}), kRetttInvalidArg, 11022},
        {"second language", withChunks({{"LANG", "enu"}, {"LANG", "deu"}}), kRetttInvalidArg, 11021},
        {"second type", withChunks({{"LANG", "enu"}, {"TYPE", "a"}, {"TYPE", "b"}}), kRetttInvalidArg, 0},
        {"language too long", withChunks({{"LANG", std::string(1500, 'a')}}), kRetttInvalidArg, 11022},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect message 11022, so a report left from an earlier case could otherwise
        // satisfy a later one.
        log.clear();
        loadBinary(c.bytes, c.rc);
        if (c.message != 0) {
            EXPECT_TRUE(log.hasError(c.message));
        }
    }
}

// Every way a record can lie about its size refuses the set, and no byte
// outside the file is read (the sanitizer build checks the latter).
TEST_F(RulesetTest, DamagedBinarySetsAreRefused) {
    const Record good = record("a", "b");
    Record tooLong = good;
    tooLong.length = 0xFFFF;
    Record shortLength = good;
    // Four bytes short still lies inside the chunk, so the bounds check passes and the image check
    // has to refuse it.
    shortLength.length = static_cast<uint16_t>(good.image.size() - 4);
    Record badCrc = good;
    // Flips one bit in the first byte after the image header. All sizes stay right, so only a
    // check of the content can notice.
    badCrc.image[kPcreImageHeaderSize] ^= 0x40;
    Record unterminated = good;
    unterminated.terminated = false;
    // Padding bytes are zeros, and the first would serve as the missing terminator.
    unterminated.padding = 0;
    Record zero = good;
    zero.length = 0;
    zero.image.clear();
    // Stray bytes after the last record: a record header cut short, the
    // chunk being the last thing in the file.
    auto cutHeader = [&](size_t stray) {
        riffw::RiffWriter w("USRT", 4);
        w.version("5.2.0");
        w.begin("LANG").string("enu").end();
        w.begin("RULE").u16(good.length).u16(0).raw(good.image).string(good.target);
        for (size_t i = 0; i < good.padding; ++i) w.u8(0);
        for (size_t i = 0; i < stray; ++i) w.u8(8);
        w.end();
        return w.bytes();
    };
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        ResultCode rc;  // 0: any failure
        const char *what = "";  // the report's "message" for bad data
    };
    const std::vector<uint8_t> whole = usrt({good, good});
    // Where a good record comes first, the failure strikes after one rule was readable, which
    // gives the checks for an empty set below their point.
    const Case cases[] = {
        {"length beyond the chunk", usrt({good, tooLong}), kRetttBadData, "pattern length"},
        {"length shorter than the image", usrt({shortLength}), kRetttBadData, "pattern image"},
        {"image damaged", usrt({badCrc}), kRetttBadData, "pattern image"},
        {"empty image", usrt({zero}), kRetttBadData, "pattern image"},
        {"record header cut to 1 byte", cutHeader(1), kRetttBadData, "record header"},
        {"record header cut to 3 bytes", cutHeader(3), kRetttBadData, "record header"},
        {"target without terminator", usrt({good, unterminated}), kRiffErrBadData},
        {"newer version", usrt({good}, "enu", "5.3.0"), kRiffErrBadData},
        {"other form type", usrt({good}, "enu", "5.2.0", "USRX"), kRiffErrBadData},
        {"cut file", std::vector<uint8_t>(whole.begin(), whole.end() - 9), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The set is made here and loaded directly, so that it can still be inspected after the
        // load has failed.
        Ruleset *s = emptySet();
        // An exact copy on the heap, so that a read past the end is caught.
        std::vector<uint8_t> exact(c.bytes);
        const ResultCode rc =
            ruleset_Load(s, "", nullptr, kRetttBinaryType, exact.data(), static_cast<uint32_t>(exact.size()));
        if (c.rc != 0) {
            EXPECT_EQ(rc, c.rc);
        } else {
            EXPECT_TRUE(rc_Failed(rc));
        }
        if (c.rc == kRetttBadData) {
            EXPECT_EQ(pairOf(11010, "message"), c.what);
        }
        // "LANG" stands before "RULE" in these files, so a failed load must also leave no language
        // behind, not just no rules.
        EXPECT_EQ(vector_Size(s->pRules), 0u);
        EXPECT_EQ(s->pLanguage, nullptr);
    }
    // The undamaged file loads, which shows that the refusals come from the damage and not from
    // the layout these helpers write.
    EXPECT_NE(loadBinary(whole), nullptr);
}

// Every cut of a sound file is refused or loads only what lies inside it.
TEST_F(RulesetTest, EveryCutOfABinarySetIsSafe) {
    const std::vector<uint8_t> whole = compiled(textSet("enu", {"/a/ --> b", "/(c)d/i --> [$1]"}, "date"));
    // Runs over the proper prefixes from one byte to one short of the whole.
    for (size_t n = 1; n < whole.size(); ++n) {
        Ruleset *s = emptySet();
        // A copy of just `n` bytes; passing `whole.data()` with a smaller size would leave the
        // bytes after the cut readable and hide an overrun.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const ResultCode rc =
            ruleset_Load(s, "", nullptr, kRetttBinaryType, cut.data(), static_cast<uint32_t>(cut.size()));
        EXPECT_TRUE(rc_Failed(rc)) << n;
    }
}

}  // namespace
}  // namespace nlex
