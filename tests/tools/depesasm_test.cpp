// The grammar assembler: rule lines to bytecode (the byte examples of the
// pattern and action encodings), the computed per-rule tables, the file
// layout, what it refuses, and raw rules taken as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depesasm/depesasm.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The one rule of a rule set holding `ruleLine`, with the declarations.
depesasm::Rule ruleOf(const std::string &ruleLine, const std::string &decls = "") {
    // Rule sets are numbered from 1 in file order, so r is 1, c1 is 2 and c2 is 3. The two empty
    // sets exist as targets for call.
    depesasm::Grammar g;
    std::string error;
    const std::string text = "layers 2\n" + decls + "ruleset r 0\n" + ruleLine + "\nend\nruleset c1 0\nend\nruleset c2 0\nend\n";
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed parse
    // the default rule is returned and the caller's comparison fails.
    EXPECT_TRUE(depesasm::parse(text, &g, &error)) << error;
    if (g.ruleSets.empty() || g.ruleSets[0].rules.empty()) return {};
    // The last rule, because a switch line in ruleLine is stored as a rule of its own ahead of the
    // one wanted.
    return g.ruleSets[0].rules.back();
}

// Each kind is numbered on its own from 1 in order of declaration: @C and %S both assemble to
// operand 1, $V to 1 and $W to 2.
const char kDecls[] = "class C a b\nset S x y z\nvar V any\nvar W class C\n";

// A program holds the four colon-separated parts in source order, each closed by 255, so an empty
// part is a lone 255. For "a b : x : : keep" that gives a b 255, x 255, 255, then 254 1 255. Group
// operators repeat their code at the end: opt is 245 1 ... 245 0, and alt numbers its branches 246
// 1, 246 2 and closes with 246 0. In the last case \x3A is a colon, escaped so that it does not
// split the parts.
TEST(DepesAsm, PatternsAndActionsAssembleToTheirBytes) {
    const struct {
        const char *pLine;
        Bytes program;
    } cases[] = {
        {"rule 1 0 0 : a : : : b b", {'a', 255, 255, 255, 'b', 'b', 255}},
        {"rule 5 0 0 : a b : x : : keep", {'a', 'b', 255, 'x', 255, 255, 254, 1, 255}},
        {"rule 5 0 0 : a : : opt{ x } y : stop", {'a', 255, 255, 245, 1, 'x', 245, 0, 'y', 255, 254, 2, 255}},
        {"rule 5 0 0 : a : : alt{ a | b } : keep", {'a', 255, 255, 246, 1, 'a', 246, 2, 'b', 246, 0, 255, 254, 1, 255}},
        {"rule 5 0 0 : a : try1,3{ @C } : : keep", {'a', 255, 247, 1, 3, 252, 1, 247, 255, 255, 254, 1, 255}},
        {"rule 5 0 0 : rep0,220 !@C toend : : : keep", {237, 0, 220, 251, 1, 0, 235, 255, 255, 255, 254, 1, 255}},
        {"rule 5 0 0 : one{ @C !$V } any1,2{ %S ^S } : : : keep",
         {247, 252, 1, 234, 1, 247, 244, 1, 2, 250, 1, 248, 1, 244, 255, 255, 255, 254, 1, 255}},
        {"rule 5 0 0 : $V =a !b fill L2 @C Lback : : : keep",
         {253, 1, 243, 'a', 242, 'b', 236, 239, 2, 252, 1, 238, 0, 255, 255, 255, 254, 1, 255}},
        {"rule 5 0 0 : a b c : : : pad x fill", {'a', 'b', 'c', 255, 255, 255, 233, 'x', 236, 255}},
        {"rule 5 0 0 : a : : : ^S $W L2 q Lback", {'a', 255, 255, 255, 248, 1, 253, 2, 239, 2, 'q', 238, 0, 255}},
        {"rule 5 0 0 : \\x3A \\\\ : : : call c2", {':', '\\', 255, 255, 255, 254, 3, 255}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pLine);
        EXPECT_EQ(ruleOf(c.pLine, kDecls).program, c.program);
    }
}

// The required symbols are the first two different literals of the match, with 14 filling a place
// left over: "a a b" gives a and b, a lone "a" gives a and 14. The length counts symbols written,
// so keep gives 0.
TEST(DepesAsm, ReplacementLengthAndRequiredSymbols) {
    const struct {
        const char *pLine;
        uint8_t length, required1, required2;
    } cases[] = {
        {"rule 1 0 0 : a : : : b b", 2, 'a', 14},
        {"rule 1 0 0 : a a b : : : keep", 0, 'a', 'b'},
        {"rule 5 0 0 : @C : : : x", 1, 14, 14},          // no literal: 14
        {"rule 5 0 0 : L2 a Lback b : : : x", 1, 'b', 14},  // 'a' is matched in layer 2
        {"rule 5 0 0 : a b c : : : pad x fill", 1, 'a', 'b'},
        {"rule 5 0 0 : a : : : x y L2 p q r", 5, 'a', 14},  // every written symbol, in any layer
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pLine);
        const depesasm::Rule r = ruleOf(c.pLine, kDecls);
        EXPECT_EQ(r.replacementLength, c.length);
        EXPECT_EQ(r.required1, c.required1);
        EXPECT_EQ(r.required2, c.required2);
    }
    // After a layer switch to match layer 2, literals no longer count.
    const depesasm::Rule afterSwitch = ruleOf("switch 2 1\nrule 5 0 0 : a : : : keep", kDecls);
    // The rule does match the literal 'a', but in layer 2, so nothing is required.
    EXPECT_EQ(afterSwitch.required1, 14);
}

TEST(DepesAsm, GroupsLayerSwitchesAndRuleSetTables) {
    depesasm::Grammar g;
    std::string error;
    ASSERT_TRUE(depesasm::parse("layers 2\nruleset r 0\n  switch 2 1\n  group 13 1 2 skip 3\n    rule : a : : : b\n"
                                "    rule : c : : : d\n    rule : e : : : f\n  endgroup\n  rule 3 0 0 skip 2 : a : : : b\n"
                                "end\nruleset d 3\nend\nruleset - 5\nend\nsequence s r d 3\n",
                                &g, &error))
        << error;
    ASSERT_EQ(g.ruleSets.size(), 3u);
    const auto &rules = g.ruleSets[0].rules;
    // ASSERT, because the checks below index up to rules[4]. The five are the switch, the three
    // group members and the closing rule.
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].mode, 99);
    EXPECT_EQ(rules[0].program, (Bytes{2, 1}));
    // The group occupies indices 1 to 3. Its first rule alone carries the extent, 2 for the
    // members that follow it, and the group's skip of 3; the last rule has its own skip of 2.
    const uint8_t extents[] = {0, 2, 0, 0, 0};
    const uint8_t skips[] = {0, 3, 0, 0, 2};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(rules[i].groupExtent, extents[i]) << i;
        EXPECT_EQ(rules[i].skipAfter, skips[i]) << i;
    }
    // A rule inside a group is written without numbers and takes mode 13 and the minimums 1 and 2
    // from the group line.
    EXPECT_EQ(rules[2].mode, 13);
    EXPECT_EQ(rules[2].minLeft, 1);
    EXPECT_EQ(rules[2].minRight, 2);
    EXPECT_EQ(g.ruleSets[1].kind, 3);
    EXPECT_EQ(g.ruleSets[1].name, "d");
    // A name of "-" in the source stands for no name.
    EXPECT_EQ(g.ruleSets[2].name, "");
    ASSERT_EQ(g.sequences.size(), 1u);
    // Names resolve to 1-based rule set numbers, and a plain number such as 3 is taken as it is.
    EXPECT_EQ(g.sequences[0].ruleSets, (Bytes{1, 2, 3}));
}

TEST(DepesAsm, RefusesWhatTheEngineCannotRun) {
    // Pairs of texts on either side of a limit: 48 groups in one rule pass and 49 fail, whether
    // side by side or nested. A sequence of 101 entries is likewise refused.
    std::string opt48;
    for (int i = 0; i < 48; ++i) opt48 += " opt{ x }";
    const std::string opt49 = opt48 + " opt{ x }";
    std::string nested49;
    for (int i = 0; i < 49; ++i) nested49 += " opt{";
    nested49 += " x";
    for (int i = 0; i < 49; ++i) nested49 += " }";
    std::string seq101 = "sequence s";
    for (int i = 0; i < 101; ++i) seq101 += " 1";
    // For the call cases, recall that keep and stop assemble to 254 1 and 254 2. A call shares the
    // code 254, so its targets start at 3 and end at the number of rule sets: with three sets
    // "call c" passes, while 1, 2 and 4 are refused. \xB0 is 176, the first value past the limit
    // for layer 0.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"ruleset r 0\nrule 1 0 0 : @C : : : keep\nend\n", false},  // first-symbol mode, no literal
        {"ruleset r 0\nrule 2 0 0 : fill a : : : keep\nend\n", false},
        {"ruleset r 0\nrule 101 0 0 : !a : : : keep\nend\n", false},
        {"ruleset r 0\nrule 1 0 0 : a : : : keep\nend\n", true},
        {"ruleset r 0\nrule 5 0 0 : a : : : call r\nend\nruleset b 0\nend\nruleset c 0\nend\n", false},  // 1
        {"ruleset r 0\nrule 5 0 0 : a : : : call 2\nend\nruleset b 0\nend\nruleset c 0\nend\n", false},
        {"ruleset r 0\nrule 5 0 0 : a : : : call 4\nend\nruleset b 0\nend\nruleset c 0\nend\n", false},  // > S
        {"ruleset r 0\nrule 5 0 0 : a : : : call c\nend\nruleset b 0\nend\nruleset c 0\nend\n", true},
        {"ruleset r 0\nend\n" + seq101 + "\n", false},
        {"ruleset r 0\nend\nsequence s 2\n", false},
        {"ruleset r 0\nrule 5 0 0 : a : :" + opt48 + " : keep\nend\n", true},
        {"ruleset r 0\nrule 5 0 0 : a : :" + opt49 + " : keep\nend\n", false},
        {"ruleset r 0\nrule 5 0 0 : a :" + nested49 + " : : keep\nend\n", false},
        {"ruleset r 0\nrule 5 0 0 : a : : : \\xB0\nend\n", false},  // above 175 into layer 0
        {"ruleset r 0\nrule 5 0 0 : a : : : L2 \\xB0\nend\n", true},
        {"ruleset r 0\nrule 5 0 0 : @nothing : : : keep\nend\n", false},
        {"ruleset r 0\nrule 5 0 0 : a : : opt{ x : keep\nend\n", false},
        {"ruleset r 0\nrule 5 0 0 : opt{ a } : : : keep\nend\n", false},  // groups only in contexts
        {"ruleset r 0\nrule 9 0 0 : a : : : keep\nend\n", false},  // group modes need a group
        {"ruleset r 3\nrule 5 0 0 : a : : : keep\nend\n", false},  // dictionary rule sets have no rules
        {"ruleset r 0\nrule 5 0 0 : a : : : keep\n", false},       // not closed
        {"class C a \\x0D\n", false},                               // below the alphabet
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        depesasm::Grammar g;
        std::string error;
        EXPECT_EQ(depesasm::parse("layers 2\nclass K a\n" + c.text, &g, &error), c.ok) << error;
        // rfind from position 0 tests the prefix alone: each refusal has to begin with the line it
        // concerns.
        if (!c.ok) { EXPECT_EQ(error.rfind("line ", 0), 0u) << error; }
    }
}

TEST(DepesAsm, RawRulesAreTakenAsWritten) {
    // The eight numbers go straight into the fields checked below, and the hex bytes into the
    // program. The values contradict what would be computed, for example a length of 5 where a
    // single 0x62 is written, so any recalculation would show.
    const depesasm::Rule r = ruleOf("raw 7 1 2 3 4 5 6 0 : 61 FF 09 FF FF 62 FF");
    EXPECT_EQ(r.mode, 7);
    EXPECT_EQ(r.minLeft, 1);
    EXPECT_EQ(r.minRight, 2);
    EXPECT_EQ(r.skipAfter, 3);
    EXPECT_EQ(r.groupExtent, 4);
    EXPECT_EQ(r.replacementLength, 5);
    EXPECT_EQ(r.required1, 6);
    EXPECT_EQ(r.required2, 0);
    EXPECT_EQ(r.program, (Bytes{0x61, 0xFF, 0x09, 0xFF, 0xFF, 0x62, 0xFF}));
}

TEST(DepesAsm, FileLayout) {
    const Bytes blobA = {1, 2, 3};
    const Bytes blobB = {9};
    const Bytes f = depesasm::writeFile({{"abc", blobA}, {"fe_depes", blobB}});
    const Bytes head = {0xFF, 0xFE, 0, 0, 'T', 'A', 'L', 'V', 'O', 'R', 'I', 'N', 'd', 'e', 'p', 'e', 's'};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), f.begin()));
    // Little-endian, like the file's fields.
    auto u32 = [&](size_t at) { return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (f[at + 3] << 24); };
    EXPECT_EQ(u32(20), f.size());
    // "abc" NUL at 72, fields at 76; "fe_depes" NUL at 84, padding to 96.
    EXPECT_EQ(u32(76) % 4, 0u);
    // Each entry is its name, padding to a multiple of 4, the blob's offset and the blob's size.
    // This is the size field, 3 for blobA.
    EXPECT_EQ(u32(80), 3u);
    EXPECT_EQ(u32(96) % 4, 0u);
    EXPECT_EQ(u32(100), 1u);
    // Offsets count from the start of the file, so following them must land on each blob's first
    // byte.
    EXPECT_EQ(f[u32(76)], 1);
    EXPECT_EQ(f[u32(96)], 9);
}

}  // namespace
