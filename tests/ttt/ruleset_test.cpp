// Rule sets of "ttt/re" on their own: the header and rule-line scanners,
// loading text sets, long lines, rewriting with one rule, the language
// match, typed segments and the growth limit.
#include "ttt/ruleset.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/vector.h"
#include "support/instance_fixture.h"
#include "ttt/rettt.h"
#include "ttt/rettt_internal.h"
#include "ttt/ruleset_fixture.h"

namespace nlex {
namespace {

using test::RulesetTest;
using test::textSet;

// --- Scanners ------------------------------------------------------------

TEST_F(RulesetTest, HeaderLinesAreScannedOrRefusedWithTheirMessage) {
    struct Case {
        std::string line;
        ResultCode rc;
        uint32_t message;  // 0: none
        std::string pair;  // the message's "message" or "seperator" value
        std::string key, value;
    };
    // Blanks and tabs go before the key, around the separator and before the value, but the value
    // keeps its trailing blank, as in "enu fra ". Only the first = separates, so "Type = a = b"
    // yields "a = b".
    const Case cases[] = {
        {"language = enu", kOk, 0, "", "language", "enu"},
        {"language=enu", kOk, 0, "", "language", "enu"},
        {"\t language   =\tenu fra ", kOk, 0, "", "language", "enu fra "},
        {"Type = a = b", kOk, 0, "", "Type", "a = b"},
        {" \t ", kRetttInvalidArg, 11026, "ruleset_ScanHeaderLine: Blank line", "", ""},
        {"language", kRetttInvalidArg, 11026, "ruleset_ScanHeaderLine: Missing separator", "", ""},
        {"language   ", kRetttInvalidArg, 11026, "ruleset_ScanHeaderLine: Missing separator", "", ""},
        {"language : enu", kRetttInvalidArg, 11011, ": enu", "", ""},
        {"language =  ", kRetttInvalidArg, 11026, "ruleset_ScanHeaderLine: Missing value", "", ""},
    };
    Ruleset *s = emptySet();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Without this, firstError() would return the message of an earlier refused row.
        log.clear();
        std::string buffer = c.line;
        char *pKey = nullptr;
        char *pValue = nullptr;
        EXPECT_EQ(ruleset_ScanHeaderLine(s, buffer.data(), &pKey, &pValue), c.rc);
        if (c.rc == kOk) {
            EXPECT_EQ(std::string(pKey), c.key);
            EXPECT_EQ(std::string(pValue), c.value);
            EXPECT_TRUE(log.errors().empty());
        } else {
            EXPECT_EQ(firstError(), c.message);
            // The report's key is itself spelled "seperator", so the lookup has to use that
            // spelling.
            EXPECT_EQ(pairOf(c.message, c.message == 11011 ? "seperator" : "message"), c.pair);
        }
    }
}

// Unlike a header line, a rule line can report a message and still be accepted: text after the
// target (11018) and an unknown option letter (11016) come back with kOk and a usable pattern and
// target.
TEST_F(RulesetTest, RuleLinesAreScannedOrRefusedWithTheirMessage) {
    struct Case {
        std::string line;
        ResultCode rc;
        uint32_t message;  // the last message reported, 0: none
        std::string pair;
        std::string pattern;
        uint32_t options;
        std::string target;
    };
    // The pattern's first character is its delimiter, which lets "|" stand in for "/", while a
    // digit or a backslash is refused. The letters i, m, s and x together give 15, and blanks
    // between them are passed over. Enclosing quotes are dropped, but backslashes stay in both
    // outputs: the scanner finds the ends and does not resolve escapes. An unquoted target ends at
    // a plain blank, so "b c" gives "b" and reports "c", whereas a tab or an escaped blank belongs
    // to it.
    const Case cases[] = {
        {"/a/ --> b", kOk, 0, "", "a", 0, "b"},
        {"  /a/-->b", kOk, 0, "", "a", 0, "b"},
        {"/a/i m\tsx --> b", kOk, 0, "", "a", 15, "b"},
        {"|a\\|b| --> c", kOk, 0, "", "a\\|b", 0, "c"},
        {"/a/ --> \"x y\"", kOk, 0, "", "a", 0, "x y"},
        {"/a/ --> x\\ y", kOk, 0, "", "a", 0, "x\\ y"},
        {"/a/ --> x\ty", kOk, 0, "", "a", 0, "x\ty"},
        {"/a/ --> \"q\\\"r\"", kOk, 0, "", "a", 0, "q\\\"r"},
        {"/a/ --> b   # why", kOk, 0, "", "a", 0, "b"},
        {"/a/ --> b\\", kOk, 0, "", "a", 0, "b\\"},
        {"/a/ --> b c", kOk, 11018, "c", "a", 0, "b"},
        {"/a/q --> b", kOk, 11016, "q", "a", 0, "b"},
        {"1a1 --> b", kRetttInvalidArg, 11015, "", "", 0, ""},
        {"\\a\\ --> b", kRetttInvalidArg, 11015, "", "", 0, ""},
        {"/a --> b", kRetttInvalidArg, 11026, "ruleset_ScanRuleLine: Missing end tag", "", 0, ""},
        {"/a/", kRetttInvalidArg, 11026, "ruleset_ScanRuleLine: Missing separator", "", 0, ""},
        {"/a/ -> b", kRetttInvalidArg, 11011, "-> b", "", 0, ""},
        {"/a/ -->  ", kRetttInvalidArg, 11026, "ruleset_ScanRuleLine: Missing translation", "", 0, ""},
        {"/a/ --> \"b", kRetttInvalidArg, 11026, "ruleset_ScanRuleLine: Missing end tag", "", 0, ""},
    };
    Ruleset *s = emptySet();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        std::string buffer = c.line;
        char *pPattern = nullptr;
        char *pTarget = nullptr;
        // A value that no row expects, so a scanner that left the output unwritten would fail the
        // rows with options 0.
        uint32_t options = 99;
        EXPECT_EQ(ruleset_ScanRuleLine(s, buffer.data(), &pPattern, &options, &pTarget), c.rc);
        // lastError() gives 0 for an empty log, so a row with message 0 also expects that nothing
        // was reported.
        EXPECT_EQ(lastError(), c.message);
        if (c.message == 11018) {
            EXPECT_EQ(pairOf(11018, "trailingString"), c.pair);
        }
        if (c.message == 11016) {
            EXPECT_EQ(pairOf(11016, "option"), c.pair);
        }
        if (c.message == 11011) {
            EXPECT_EQ(pairOf(11011, "seperator"), c.pair);
        }
        if (c.message == 11026) {
            EXPECT_EQ(pairOf(11026, "message"), c.pair);
        }
        if (c.rc == kOk) {
            EXPECT_EQ(std::string(pPattern), c.pattern);
            EXPECT_EQ(options, c.options);
            EXPECT_EQ(std::string(pTarget), c.target);
        }
    }
}

// --- Loading text sets ------------------------------------------------------

TEST_F(RulesetTest, TextSetsLoadOrFailWithTheirCodeAndMessage) {
    struct Case {
        const char *name;
        std::string text;
        ResultCode rc;
        uint32_t message;  // expected among the reports; 0: none of 11020-11022
        size_t rules;
    };
    // Header and data differ in how strict they are: the refused header line "bogus" is skipped
    // and the set still loads, but one bad rule line fails the whole set. Another section, such as
    // [other], ends the header, so a text without [data] loads with no rules, while a text that
    // stops inside the header gives kRetttEndOfData. A repeated type fails like a repeated
    // language, though without message 11021.
    const Case cases[] = {
        {"comments, blanks, CRLF and text before the header",
         "junk line\n# comment\n[ header ] trailing\r\n  # indented comment\n\f\t\nlanguage = enu\n"
         "[data]\n/a/ --> b\r\n\n/c/ --> d\n",
         kOk, 0, 2},
        {"no data section", "[header]\nlanguage = enu\n[other]\n/a/ --> b\n", kOk, 0, 0},
        {"lines between header and data ignored", "[header]\nlanguage=enu\n[x]\nnot a rule\n[data]\n/a/ --> b", kOk,
         0, 1},
        {"no header", "language = enu\n[data]\n/a/ --> b\n", kRetttInvalidArg, 11020, 0},
        {"language not a list", "[header]\nlanguage = english\n[data]\n", kRetttInvalidArg, 11022, 0},
        {"no language", "[header]\ntype = date\n[data]\n", kRetttInvalidArg, 11022, 0},
        {"second language", "[header]\nlanguage = enu\nlanguage = deu\n[data]\n", kRetttInvalidArg, 11021, 0},
        {"second type", "[header]\nlanguage = enu\ntype = a\ntype = b\n[data]\n", kRetttInvalidArg, 0, 0},
        {"header line refused and skipped", "[header]\nbogus\nlanguage = enu\n[data]\n/a/ --> b\n", kOk, 0, 1},
        {"data ends inside the header", "[header]\nlanguage = enu\n", kRetttEndOfData, 0, 0},
        {"pattern does not compile", "[header]\nlanguage = enu\n[data]\n/(/ --> x\n/a/ --> b\n",
         kRetttCompileFailed, 11006, 0},
        {"a bad rule line fails the set", "[header]\nlanguage = enu\n[data]\n/a/ --> b\n/a/ -> b\n/c/ --> d\n",
         kRetttInvalidArg, 11011, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // Each row needs its own set, since a loaded one refuses another load.
        Ruleset *s = emptySet();
        // Called directly and not through load(), which returns null after a failure, while the
        // checks below look into the failed set.
        EXPECT_EQ(ruleset_Load(s, "", nullptr, kRetttTextType, c.text.data(), static_cast<uint32_t>(c.text.size())),
                  c.rc);
        if (c.message != 0) {
            EXPECT_TRUE(log.hasError(c.message));
        } else {
            // Other messages are allowed here: the line "bogus" has no separator and is reported
            // by the header scanner although the load succeeds.
            for (uint32_t id : {11020u, 11021u, 11022u}) EXPECT_FALSE(log.hasError(id)) << id;
        }
        // Holds for failures too: in the last row /a/ --> b comes before the bad line, yet the set
        // must end up with no rules.
        EXPECT_EQ(vector_Size(s->pRules), c.rules);
        if (c.rc != kOk) {
            EXPECT_EQ(s->pName, nullptr);
            EXPECT_EQ(s->pLanguage, nullptr);
        }
        if (c.message == 11006) {
            EXPECT_EQ(pairOf(11006, "regularExpression"), "(");
            // The pattern is one character long, so position 1 is its end, where the closing
            // parenthesis is missed.
            EXPECT_EQ(pairOf(11006, "characterPosition"), "1");
        }
    }
}

TEST_F(RulesetTest, ALoadedSetRefusesASecondLoad) {
    Ruleset *s = loadText(textSet("enu", {"/a/ --> b"}));
    ASSERT_NE(s, nullptr);
    const std::string text = textSet("enu", {"/a/ --> c"});
    EXPECT_EQ(ruleset_Load(s, "", nullptr, kRetttTextType, text.data(), static_cast<uint32_t>(text.size())),
              kRetttNameState);
    // The set is still loaded, so this code instead of kRetttNameState shows that the arguments
    // are checked before the state.
    EXPECT_EQ(ruleset_Load(s, "", nullptr, kRetttTextType, nullptr, 5), kRetttInvalidArg);
}

// A line that needs more than 1023 bytes with its line feed is skipped with
// message 11008; the last line may hold 1023 bytes without one.
TEST_F(RulesetTest, LinesOfMoreThan1022CharactersAreSkipped) {
    // Builds a valid rule of exactly n bytes. For n = 1022 the 8-byte prefix and 1013 padding
    // bytes make 1021, the two insertions make 1023, and substr drops one padding byte. The target
    // lands at index 8 and the blank at 9, which sets it apart from the comment.
    auto ruleOfLength = [](size_t n, char target) {
        std::string line = "/a/ --> ";
        line += std::string(n - line.size() - 1, '#');  // padding in a trailing comment
        line.insert(8, 1, target);
        line.insert(9, 1, ' ');
        return line.substr(0, n);
    };
    struct Case {
        size_t length;
        bool lastWithoutFeed;
        bool read;
    };
    const Case cases[] = {{1022, false, true}, {1023, false, false}, {1023, true, true}, {1024, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + (c.lastWithoutFeed ? " at the end" : ""));
        log.clear();
        const std::string line = ruleOfLength(c.length, 'x');
        ASSERT_EQ(line.size(), c.length);
        std::string text = "[header]\nlanguage = enu\n[data]\n";
        if (c.lastWithoutFeed)
            text += "/c/ --> d\n" + line;
        else
            text += line + "\n/c/ --> d\n";
        Ruleset *s = loadText(text);
        ASSERT_NE(s, nullptr);
        // The short rule /c/ --> d is there in each row, so a count of 1 means that only the long
        // line was lost and the load went on.
        EXPECT_EQ(vector_Size(s->pRules), c.read ? 2u : 1u);
        EXPECT_EQ(log.hasError(11008), !c.read);
        if (!c.read) {
            EXPECT_EQ(pairOf(11008, "maximumCharacters"), "1023");
            EXPECT_EQ(pairOf(11008, "line"), line.substr(0, 1023));
        }
        // The targets tell the rules apart: x comes from the long line and d from the short one.
        EXPECT_EQ(apply(s, "abc"), c.read ? "xbd" : "abd");
    }
}

// --- One rule -------------------------------------------------------------

TEST_F(RulesetTest, ARuleReplacesEveryMatchWithItsExpandedTarget) {
    struct Case {
        std::string rule;
        std::string text;
        std::string expected;
    };
    // An empty match still moves on by one character, so x* on "ab" matches at 0, 1 and 2. A group
    // that does not exist or took no part in the match expands to nothing, and $10 means group 10,
    // not group 1 and a zero. A $ without a digit stays as text. \x takes at most two hex digits,
    // so \x4a1 is J and then 1. Octal 101 is 65, the letter A, and octal 777, which is 511, ends
    // up as the byte 0xFF.
    const Case cases[] = {
        {"/a/ --> b", "banana", "bbnbnb"},
        {"/x*/ --> -", "ab", "-a-b-"},
        {"/x*/ --> -", "", "-"},
        {"/x*/ --> -", "\xC3\xA9\xE2\x82\xAC", "-\xC3\xA9-\xE2\x82\xAC-"},  // the step goes by whole characters
        {"/(b)/ --> <$1>", "abc", "a<b>c"},
        {"/(b)/ --> $0$0", "abc", "abbc"},
        {"/(b)/ --> $5", "abc", "ac"},
        {"/(b)/ --> $a", "abc", "a$ac"},
        {"/(b)/ --> $", "abc", "a$c"},
        {"/(x)?b/ --> [$1]", "abc", "a[]c"},
        {"/(b)/ --> $10", "abc", "ac"},
        {"/b/ --> \\x41", "abc", "aAc"},
        {"/b/ --> \\101", "abc", "aAc"},
        {"/b/ --> \\x4a1", "abc", "aJ1c"},
        {"/b/ --> \\n\\t\\r\\f\\v\\b\\a\\e", "abc", "a\n\t\r\f\v\b\a\x1B" "c"},
        {"/b/ --> \\q\\$1", "abc", "aq$1c"},
        {"/b/ --> \\777", "abc", "a\xFF" "c"},
        {"/b/ --> x\\", "abc", "ax\\c"},  // a lone backslash at the end stays
        {"/b/ --> \"\"", "abc", "ac"},
        {"/B/i --> x", "abc", "axc"},
        {"/^b/m --> x", "a\nbc", "a\nxc"},
        {"/a.b/s --> x", "a\nb", "x"},
        {"/a b/x --> x", "ab", "x"},
        {"/\xC3\xA9/ --> e", "caf\xC3\xA9!", "cafe!"},
        {"/z/ --> y", "abc", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule + " on " + c.text);
        Ruleset *s = loadText(textSet("enu", {c.rule}));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(apply(s, c.text), c.expected);
    }
}

TEST_F(RulesetTest, RulesApplyInOrderEachToThePreviousResult) {
    // On "ab" the first rule gives "bb", the second turns both into "cccc", including the b that
    // the first one made, and the last matches once at the start.
    Ruleset *s = loadText(textSet("enu", {"/a/ --> b", "/b/ --> cc", "/^/ --> >"}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(apply(s, "ab"), ">cccc");
}

// A result may not grow past 1,000,000 bytes when it is also more than
// twice the text the set was given, also through a chain of rules that each
// only double their own input.
TEST_F(RulesetTest, ResultsStopAtTheGrowthLimit) {
    struct Case {
        std::vector<std::string> rules;
        size_t length;
        ResultCode rc;
    };
    // Both conditions must hold. 400,000 bytes tripled are 1,200,000, over the limit and over
    // twice the input. 600,000 doubled are as many, but exactly twice the input, so they pass. In
    // the chain, 300,000 grow to 600,000 and then to 1,200,000: the second rule only doubles, but
    // the comparison is with the 300,000 the set was given.
    const Case cases[] = {
        {{"/a/ --> aaa"}, 400000, kRetttExecLimit},
        {{"/a/ --> aa"}, 600000, kOk},
        {{"/a/ --> aaa"}, 300000, kOk},  // 900,000 bytes
        {{"/a/ --> aa", "/a/ --> aa"}, 300000, kRetttExecLimit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length));
        log.clear();
        Ruleset *s = loadText(textSet("enu", c.rules));
        ASSERT_NE(s, nullptr);
        ResultCode rc = kOk;
        // The code is handed out through rc because without it apply() would itself expect
        // success.
        const std::string out = apply(s, std::string(c.length, 'a'), &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(log.hasError(11001), c.rc != kOk);
        if (c.rc == kOk) {
            EXPECT_EQ(out.size(), c.length * (c.rules[0] == "/a/ --> aa" ? 2 : 3));
        }
    }
}

TEST_F(RulesetTest, AppendAndSubstituteRefuseMissingArguments) {
    SubBuffer b{};
    int offsets[2] = {0, 0};
    EXPECT_EQ(sub_Append(exec, nullptr, "a", 1, 1), kRetttExecInvalidArg);
    EXPECT_TRUE(log.hasError(11000));
    EXPECT_EQ(sub_AppendSubstitute(exec, &b, nullptr, "a", offsets, 1, 1), kRetttExecInvalidArg);
    EXPECT_TRUE(log.hasError(11003));
    // An append of no bytes succeeds without allocating, so the buffer still has no data.
    EXPECT_EQ(sub_Append(exec, &b, "abc", 0, 1), kOk);
    EXPECT_EQ(b.pData, nullptr);
    ASSERT_EQ(sub_Append(exec, &b, "abc", 3, 1), kOk);
    // Capacity comes in steps of 128: (3 / 128 + 1) x 128 is 128.
    EXPECT_EQ(b.capacity, 128u);
    EXPECT_EQ(std::string(b.pData, b.length), "abc");
    const std::string more(200, 'x');
    ASSERT_EQ(sub_Append(exec, &b, more.data(), 200, 1), kOk);
    EXPECT_EQ(b.capacity, 256u);  // (203 / 128 + 1) x 128
    // The fixture frees only the sets it made, so this buffer is the test's to free.
    sub_Free(ctx->pHeap, &b);
}

// --- Language ------------------------------------------------------------

TEST_F(RulesetTest, ASetAppliesWhenItsLanguageServesTheLangcode) {
    struct Case {
        std::string language;
        std::string langcode;
        bool applies;
    };
    // A code must match an entry as a whole, ignoring case on both sides: "en" and "enux" do not
    // match "enu", nor does its tail "nu". Entries are separated by commas or blanks, and a
    // trailing comma does no harm. A star at the end accepts whatever follows the letters before
    // it, but those must all be there, so "e" fails against "en*".
    const Case cases[] = {
        {"en*", "enu", true},   {"en*", "eng", true},      {"en*", "deu", false},   {"EN*", "enu", true},
        {"*", "deu", true},     {"*", "", true},           {"enu", "enu", true},    {"enu", "ENU", true},
        {"ENU", "enu", true},   {"enu", "nu", false},      {"enu", "en", false},    {"eng,enu", "enu", true},
        {"eng enu,", "eng", true}, {"eng, deu", "enu", false}, {"en*", "e", false}, {"enu", "enux", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language + " for " + c.langcode);
        ASSERT_EQ(paramc_SetString(ctx->pParams, "langcode", c.langcode.c_str()), kOk);
        Ruleset *s = loadText(textSet(c.language, {"/a/ --> b"}));
        ASSERT_NE(s, nullptr);
        // A set for another language is no error: apply() expects kOk and the text comes back
        // unchanged.
        EXPECT_EQ(apply(s, "a"), c.applies ? "b" : "a");
    }
}

// At namespace scope because the listener is a plain function registered with null for its object,
// so it has nowhere else to keep a count. The test resets it before use.
int gLangcodeNotices = 0;
ResultCode countNotice(void *, const char *, const char *) {
    ++gLangcodeNotices;
    return kOk;
}

// The langcode is lowered through the parameter container, so listeners
// hear of it; a missing langcode is the container's failure.
TEST_F(RulesetTest, TheLangcodeIsLoweredThroughTheContainer) {
    // Set before the listener is added, so the one notice counted below comes from the lowering.
    ASSERT_EQ(paramc_SetString(ctx->pParams, "langcode", "ENU"), kOk);
    gLangcodeNotices = 0;
    ASSERT_EQ(paramc_AddListener(ctx->pParams, "langcode", nullptr, nullptr, countNotice), kOk);
    Ruleset *s = loadText(textSet("enu", {"/a/ --> b"}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(apply(s, "a"), "b");
    EXPECT_EQ(gLangcodeNotices, 1);
    const char *pValue = nullptr;
    ASSERT_EQ(paramc_GetString(ctx->pParams, "langcode", &pValue), kOk);
    EXPECT_STREQ(pValue, "enu");
    EXPECT_EQ(apply(s, "a"), "b");
    EXPECT_EQ(gLangcodeNotices, 1);  // already lower case: not set again
    ASSERT_EQ(paramc_RemoveListener(ctx->pParams, "langcode", nullptr, nullptr, countNotice), kOk);
    ASSERT_EQ(paramc_DeleteParam(ctx->pParams, "langcode"), kOk);
    ResultCode rc = kOk;
    apply(s, "a", &rc);
    EXPECT_EQ(rc, kParamcNotFound);
    Ruleset *star = loadText(textSet("*", {"/a/ --> b"}));
    EXPECT_EQ(apply(star, "a"), "b");  // "*" needs no langcode
}

// --- Typed sets ------------------------------------------------------------

#define ESC "\x1B\\tn="

TEST_F(RulesetTest, TypedSetsRewriteOnlyTheSegmentsTheirEscapeMarks) {
    struct Case {
        const char *name;
        std::string text;
        std::string expected;
    };
    // A segment runs from one escape to the next, and its value only has to contain the type, as
    // "xdatex" does. In the second row "a1 " stands before the first escape and keeps its 1, the
    // date segment " 1 x " becomes " one x " and loses its escape, and the normal segment keeps
    // both. Two blanks therefore meet after "a1". An escape that is never closed marks nothing.
    const Case cases[] = {
        {"no escape", "1 date 1", "1 date 1"},
        {"marked segment rewritten, escape removed", "a1 " ESC "date\\ 1 x " ESC "normal\\ 1",
         "a1  one x " ESC "normal\\ 1"},
        {"value containing the type", ESC "xdatex\\1", "one"},
        {"type only in the user text", ESC "normal\\ my date 1\\ 1", ESC "normal\\ my date 1\\ 1"},
        {"user backslash kept", ESC "date\\ 1 \\ 1", " one \\ one"},
        {"two marked segments", ESC "date\\1" ESC "date\\1", "oneone"},
        {"escape without closing backslash", ESC "date 1", ESC "date 1"},
        {"lead without value", "\x1B\\tn 1", "\x1B\\tn 1"},
    };
    Ruleset *s = loadText(textSet("enu", {"/1/ --> one"}, "date"));
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply(s, c.text), c.expected);
    }
}

// The pattern of a typed set sees the escape of its segment too.
TEST_F(RulesetTest, TypedRulesSeeTheEscapeOfTheirSegment) {
    Ruleset *s = loadText(textSet("enu", {"/=date\\\\(\\d)/ --> =date\\\\<$1>"}, "date"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(apply(s, "x " ESC "date\\5 6"), "x <5> 6");
}

TEST_F(RulesetTest, ApplyingNeedsANameAndALanguage) {
    Ruleset *s = emptySet();
    SubBuffer out{};
    // emptySet() initialises a set but loads nothing into it, so it has neither of the two and the
    // call is refused for its state.
    EXPECT_EQ(ruleset_Apply(s, "a", 1, &out), kRetttNameState);
    sub_Free(ctx->pHeap, &out);
}

}  // namespace
}  // namespace nlex
