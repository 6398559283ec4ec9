// The grammar file reader over assembled grammars in data packages: the
// header check, the directory walk, the tables a loaded grammar points at,
// the read traces, and every damaged file refused with its code.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "engine/broker_fixture.h"
#include "fe/depes_codes.h"
#include "fe/depes_grammar.h"

namespace nlex::test {
namespace {

// The code expected when the package holds no entry of the asked name. depes_CheckHeader hands it
// on as it is, without turning it into one of the depes codes.
constexpr ResultCode kPkgNoEntry = 0x8C102003u;

// A grammar that uses every table: two classes, an ordered set, variables
// of the three kinds, rule sets of kinds 0 to 3 (one empty), a group, a
// layer switch and three sequences.
const char kGrammar[] = R"(
layers 4
class vowel a e i o u
class digit 0 1 2 3
set ord x y z
var V any
var W class digit
var S set ord
ruleset main 0
  rule 1 0 0 : a : : : b b
  switch 2 2
  rule 5 1 2 skip 1 : @vowel c : x : : c
end
ruleset - 2
end
ruleset lookup 3
end
ruleset grouped 1
  group 9 0 0
    rule : q : : : r
    rule : s t : : : keep
  endgroup
end
sequence abc main grouped
sequence ABCD 1
sequence x 4 3 1
)";

// Returns a value, so it can't use the ASSERT macros. A grammar that fails to assemble is recorded
// with the assembler's message and the caller goes on with whatever bytes are there.
std::vector<uint8_t> assembled(const std::string &text) {
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(depesasm::assemble(text, &file, &error)) << error;
    return file;
}

// Joins four bytes, lowest first. The top byte is widened to unsigned before its shift, because 24
// places could push it into the sign bit of an int. Nothing checks the range, so at + 3 must lie
// inside the vector.
uint32_t get32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Writes the lowest byte first, the reverse of get32: 71 goes in as 47 00 00 00. It overwrites in
// place, so the file keeps its size and the later offsets stay valid.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Where the fields of the one blob of an assembled file lie (file offsets),
// following the blob layout field by field.
struct Layout {
    // Each of these counts from the start of the file, not of the blob, so a patch can index the
    // file with it directly.
    size_t blob, table, counts, kinds, names, first, last, classes, variables, offsets, bytecode;
    // T is the byte length of the sequence table. S sizes the kinds, the names and both 16-bit
    // rule arrays, A, B and C size the class and set rows, and V and R size the variable and
    // per-rule tables.
    uint32_t T, S, A, B, C, V, R;
};

// Rounds v up to a multiple of n by whole division, so n need not be a power of two but must not
// be 0. For example align(29, 4) is 32 / 4 * 4 = 32, and align(32, 4) stays 32.
size_t align(size_t v, size_t n) { return (v + n - 1) / n * n; }

// Expects an undamaged file with one directory entry. That entry starts at byte 72 with its name,
// padded to four bytes, then the blob's offset and size. A name of eight characters ends with its
// NUL at 81, so the offset word is at 84. The strlen calls rely on NULs being present, so the
// layout has to be taken before a patch removes them.
Layout layoutOf(const std::vector<uint8_t> &f) {
    Layout l{};
    const size_t nameEnd = align(72 + std::strlen(reinterpret_cast<const char *>(f.data() + 72)) + 1, 4);
    l.blob = get32(f, nameEnd);
    l.T = get32(f, l.blob);
    l.table = l.blob + 4;
    // The table follows its own length word and is padded to four bytes from the blob start: with
    // T = 25 the counts begin at 32. They are eight words: the layer count, S, A, B, C, V, R and
    // the bytecode length. That is why the kinds start 32 bytes further on.
    l.counts = l.blob + align(4 + l.T, 4);
    l.S = get32(f, l.counts + 4);
    l.A = get32(f, l.counts + 8);
    l.B = get32(f, l.counts + 12);
    l.C = get32(f, l.counts + 16);
    l.V = get32(f, l.counts + 20);
    l.R = get32(f, l.counts + 24);
    l.kinds = l.counts + 32;
    l.names = l.kinds + l.S;
    size_t p = l.names;
    // Names lie back to back with no padding, and an unnamed rule set still takes its NUL. The
    // four names of kGrammar take 5 + 1 + 7 + 8 = 21 bytes.
    for (uint32_t k = 0; k < l.S; ++k) p += std::strlen(reinterpret_cast<const char *>(f.data() + p)) + 1;
    // Alignment is measured from the blob start, since the blob itself may begin at a file offset
    // that isn't a multiple of the unit. The same holds for the tables below.
    l.first = l.blob + align(p - l.blob, 2);
    l.last = l.blob + align(l.first + 2 * l.S - l.blob, 2);
    l.classes = l.last + 2 * l.S;
    // A class is one row of 162 bytes, indexed by symbol minus 14. An ordered set has two such
    // rows, membership and index, and C member bytes. With two classes and one set of width 3 that
    // gives 162 * 4 + 3 = 651 bytes before the variables.
    l.variables = l.classes + 162 * (l.A + 2 * l.B) + l.B * l.C;
    l.offsets = l.blob + align(l.variables + 2 * l.V - l.blob, 4);
    // The 32-bit rule offsets are followed by seven byte tables of R entries each: the two minimum
    // contexts, replacement length, skip, group extent and the two required symbols.
    l.bytecode = l.offsets + 4 * l.R + 7 * l.R;
    return l;
}

// Keeps at most one package, one open entry and one loaded grammar at a time. A test goes from
// usePackage to open to depes_LoadGrammar, or lets loadFile do all three, and unload takes the
// steps back in reverse. The loaded flag and a non-null entry tell unload what there is to
// release, so both must follow the real state.
class DepesGrammarTest : public BrokerTest {
protected:
    // The entry is closed through context->pPackage, so this has to come before the base class
    // takes its own state down.
    void TearDown() override {
        unload();
        BrokerTest::TearDown();
    }

    // Releases the grammar and entry of the previous package before freeing that package, which
    // lets tests call this in a loop. The default name has underscores where open asks with
    // slashes: "depes/enu/std" finds the entry "depes_enu_std".
    void usePackage(const std::vector<uint8_t> &file, const char *pName = "depes_enu_std") {
        unload();
        if (context->pPackage != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
            context->pPackage = nullptr;
        }
        ASSERT_EQ(load(PackageWriter().entry(pName, file).bytes(), &context->pPackage), kOk);
    }

    ResultCode open(const char *pName = "depes/enu/std") {
        return depes_CheckHeader(context->pPackage, context->pLogger, pName, &entry, &directorySize);
    }

    // Header check and load of "fe_depes".
    ResultCode loadFile(const std::vector<uint8_t> &file) {
        usePackage(file);
        ResultCode rc = open();
        // After a failed header check no load is tried. The loaded flag is already false from the
        // unload in usePackage, but the grammar struct still holds its earlier contents.
        if (rc_Failed(rc)) return rc;
        // Starting from an empty struct keeps pointers of an earlier load out of this one. The
        // heap and logger must be set before the call, since the loader allocates and traces with
        // them.
        grammar = DepesGrammar{};
        grammar.pHeap = heap;
        grammar.pLogger = context->pLogger;
        rc = depes_LoadGrammar(&grammar, context->pPackage, entry, directorySize, kDepesBlobName);
        // Set on success alone, so a failed load is not followed by depes_FreeGrammar. The loader
        // has to clean up after itself in that case.
        loaded = rc_Ok(rc);
        return rc;
    }

    // Can be called repeatedly: the flag and the pointer are reset, so a second call does nothing.
    // The grammar is freed while its entry is still open.
    void unload() {
        if (loaded) depes_FreeGrammar(&grammar);
        loaded = false;
        if (entry != nullptr) { EXPECT_EQ(brk_DataClose(context->pPackage, entry), kOk); }
        entry = nullptr;
    }

    PackageEntry *entry = nullptr;
    uint32_t directorySize = 0;
    DepesGrammar grammar{};
    bool loaded = false;
};

// Compares two routes from the same text: parse gives the expected model, while assemble, package
// and loader give the tables. An error shared by the parser and the assembler would not show here,
// so names, kinds and ranges are also checked against written-out values.
TEST_F(DepesGrammarTest, AssembledGrammarLoadsToTheTablesItWasWrittenWith) {
    depesasm::Grammar g;
    std::string error;
    ASSERT_TRUE(depesasm::parse(kGrammar, &g, &error)) << error;
    ASSERT_EQ(loadFile(assembled(kGrammar)), kOk);

    EXPECT_EQ(grammar.layerCount, 4);
    ASSERT_EQ(grammar.ruleSetCount, 4u);
    EXPECT_EQ(grammar.classCount, 2u);
    EXPECT_EQ(grammar.orderedSetCount, 1u);
    EXPECT_EQ(grammar.orderedSetWidth, 3u);
    EXPECT_EQ(grammar.variableCount, 3u);
    // The layer switch takes a rule number of its own, while the group and endgroup lines take
    // none. So "main" holds rules 1 to 3 and "grouped" holds 4 and 5.
    ASSERT_EQ(grammar.ruleCount, 5u);
    const char *names[] = {"main", "", "lookup", "grouped"};
    const uint8_t kinds[] = {0, 2, 3, 1};
    // Rule numbers start at 1, which leaves 0 to 0 as the range of a rule set without rules.
    const uint16_t first[] = {1, 0, 0, 4};
    const uint16_t last[] = {3, 0, 0, 5};
    for (uint32_t k = 1; k <= 4; ++k) {
        EXPECT_STREQ(grammar.ppRuleSetNames[k - 1], names[k - 1]);
        EXPECT_EQ(grammar.pRuleSetKinds[k - 1], kinds[k - 1]);
        EXPECT_EQ(depes_FirstRule(&grammar, k), first[k - 1]) << k;
        EXPECT_EQ(depes_LastRule(&grammar, k), last[k - 1]) << k;
    }
    // Every rule's scan-mode byte, program and per-rule tables as assembled.
    uint32_t r = 1;
    // The rule number r runs on across rule sets and starts at 1, while the per-rule arrays start
    // at 0, hence r - 1. The scan-mode byte sits just before the program the offset points at.
    for (const depesasm::RuleSet &rs : g.ruleSets) {
        for (const depesasm::Rule &rule : rs.rules) {
            const uint32_t offset = depes_RuleOffset(&grammar, r);
            EXPECT_EQ(grammar.pBytecode[offset - 1], rule.mode) << r;
            EXPECT_EQ(0, std::memcmp(grammar.pBytecode + offset, rule.program.data(), rule.program.size())) << r;
            EXPECT_EQ(grammar.pMinLeft[r - 1], rule.minLeft);
            EXPECT_EQ(grammar.pMinRight[r - 1], rule.minRight);
            EXPECT_EQ(grammar.pReplacementLength[r - 1], rule.replacementLength);
            EXPECT_EQ(grammar.pSkipAfter[r - 1], rule.skipAfter);
            EXPECT_EQ(grammar.pGroupExtent[r - 1], rule.groupExtent);
            EXPECT_EQ(grammar.pRequired1[r - 1], rule.required1);
            EXPECT_EQ(grammar.pRequired2[r - 1], rule.required2);
            ++r;
        }
    }
    // Rows: class "vowel" holds 'a' and not 'b'; 'y' is the second of "ord".
    EXPECT_EQ(grammar.pClasses['a' - 14], 1);
    EXPECT_EQ(grammar.pClasses['b' - 14], 0);
    // Skips the whole first row to reach the second class, "digit".
    EXPECT_EQ(grammar.pClasses[162 + '2' - 14], 1);
    EXPECT_EQ(grammar.pSetMembership['y' - 14], 1);
    // Positions in the index row count from 1, but the member array counts from 0: 'y' has index
    // 2, while pSetMembers[2] is the third member, 'z'.
    EXPECT_EQ(grammar.pSetIndex['y' - 14], 2);
    EXPECT_EQ(grammar.pSetMembers[2], 'z');
    // Two bytes for each variable, its kind and then a number counted from 0. W refers to "digit",
    // the second class, so its number is 1, and S refers to the first set.
    const uint8_t variables[] = {0, 0, kVariableClass, 1, kVariableOrderedSet, 0};
    EXPECT_EQ(0, std::memcmp(grammar.pVariables, variables, sizeof(variables)));

    const uint8_t *pIndices = nullptr;
    uint32_t count = 0;
    // Names are found without regard to case, and the indices are rule-set numbers from 1: "main
    // grouped" becomes 1 and 4. The lookup of "ab" further down shows that a mere prefix isn't a
    // match.
    ASSERT_EQ(depes_FindSequence(&grammar, "ABC", &pIndices, &count), kOk);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(pIndices[0], 1);
    EXPECT_EQ(pIndices[1], 4);
    ASSERT_EQ(depes_FindSequence(&grammar, "x", &pIndices, &count), kOk);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(depes_FindSequence(&grammar, "abcd", &pIndices, &count), kOk);
    EXPECT_EQ(depes_FindSequence(&grammar, "ab", &pIndices, &count), kRcDepesNotFound);
    EXPECT_NE(grammar.ppLayers, nullptr);
    EXPECT_NE(grammar.pVariableCells, nullptr);
    EXPECT_EQ(host.blockSize(grammar.pVariableCells), 4u);  // V + 1
    EXPECT_EQ(host.blockSize(grammar.ppLayers), 4 * sizeof(uint8_t *));
}

TEST_F(DepesGrammarTest, SequenceNamesArePaddedToFourBytesFromTheTableStart) {
    // The two names sit on either side of the padding rule. Three letters and a NUL fill four
    // bytes exactly, while four letters and a NUL end at 17 and have to be padded to 20.
    const std::vector<uint8_t> f = assembled("ruleset a 0\nend\nsequence abc 1 1 1 1\nsequence abcd 1\n");
    const Layout l = layoutOf(f);
    // "abc" NUL and at once its count at 4, indices 8-11; "abcd" at 12, its
    // NUL and 3 zero bytes, the count at 20, the index at 24.
    EXPECT_EQ(l.T, 25u);
    EXPECT_EQ(0, std::memcmp(f.data() + l.table, "abc\0\x04\0\0\0\x01\x01\x01\x01", 12));
    EXPECT_EQ(0, std::memcmp(f.data() + l.table + 12, "abcd\0\0\0\0\x01\0\0\0\x01", 13));
    ASSERT_EQ(loadFile(f), kOk);
    const uint8_t *pIndices = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(depes_FindSequence(&grammar, "abcd", &pIndices, &count), kOk);
    EXPECT_EQ(count, 1u);
}

TEST_F(DepesGrammarTest, LoadingTracesEveryReadAtLevelFive) {
    // The logger and the recorder each have a level of their own, and both are raised before the
    // load so that its detail traces are recorded.
    context->pLogger->maxLevel = kLogLevelDetail;
    recorder.level = kLogLevelDetail;
    ASSERT_EQ(loadFile(assembled(kGrammar)), kOk);
    EXPECT_TRUE(traced("FE_DEPES: Offset before alignment is 0"));
    EXPECT_TRUE(traced("FE_DEPES: Offset after alignment to 4 bytes is 0"));
    EXPECT_TRUE(traced("FE_DEPES: Reading U32 at offset 0"));
    EXPECT_TRUE(traced("FE_DEPES: Reading U8 buffer of size 4 at offset"));  // the kinds
    // Buffer sizes in the traces count elements, not bytes: the 4 is one 16-bit number for each of
    // the four rule sets, and the 5 below is one offset for each rule.
    EXPECT_TRUE(traced("FE_DEPES: Reading U16 buffer of size 4 at offset"));
    EXPECT_TRUE(traced("FE_DEPES: Reading U32 buffer of size 5 at offset"));
}

// Header cases: {patch, entry cut, code, 42006 reported}.
struct HeaderCase {
    const char *pWhat;
    void (*patch)(std::vector<uint8_t> &);
    ResultCode rc;
    bool reported;
};

TEST_F(DepesGrammarTest, HeaderChecks) {
    // The patches work on fixed places: the mark at byte 0, the tag from byte 4, the kind from
    // byte 12 and the total size at byte 20. A wrong mark, tag or kind is reported as a message,
    // while wrong lengths just return their code. Sizes of 71 and of one more than the entry test
    // both ends of the range.
    const HeaderCase cases[] = {
        {"lower-case tag, mixed-case kind", [](std::vector<uint8_t> &f) { std::memcpy(&f[4], "talvorinDePeS", 13); },
         kOk, false},
        {"wrong mark", [](std::vector<uint8_t> &f) { f[0] = 0xFE; }, kRcDepesBadHeader, true},
        {"wrong tag", [](std::vector<uint8_t> &f) { f[7] = 'X'; }, kRcDepesBadHeader, true},
        {"wrong kind", [](std::vector<uint8_t> &f) { f[16] = 'z'; }, kRcDepesBadHeader, true},
        {"entry shorter than the header", [](std::vector<uint8_t> &f) { f.resize(71); }, kRcDepesTruncated, false},
        {"total size below 72", [](std::vector<uint8_t> &f) { put32(f, 20, 71); }, kRcDepesBadData, false},
        {"total size beyond the entry",
         [](std::vector<uint8_t> &f) { put32(f, 20, static_cast<uint32_t>(f.size() + 1)); }, kRcDepesTruncated, false},
        {"total size wrapping", [](std::vector<uint8_t> &f) { put32(f, 20, 0xFFFFFFFFu); }, kRcDepesTruncated, false},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.pWhat);
        std::vector<uint8_t> f = assembled(kGrammar);
        c.patch(f);
        // Without this a header message from an earlier case would count for the present one.
        errors.clear();
        usePackage(f);
        EXPECT_EQ(open(), c.rc);
        EXPECT_EQ(reported(kMsgDepesWrongHeader), c.reported);
        // A refused header must leave no entry behind, because unload closes whatever non-null
        // entry it finds.
        if (rc_Failed(c.rc)) { EXPECT_EQ(entry, nullptr); }
    }
}

TEST_F(DepesGrammarTest, AbsentEntryIsReportedByNobody) {
    usePackage(assembled(kGrammar), "something_else");
    EXPECT_EQ(open(), kPkgNoEntry);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DepesGrammarTest, DirectoryWithoutTheBlobIsNotFound) {
    // The second name begins with the whole blob name and goes on, so a comparison that stopped at
    // the length of the wanted name would wrongly accept it.
    const std::vector<uint8_t> f = depesasm::writeFile({{"other", {1, 2, 3, 4}}, {"fe_depes_x", {1}}});
    EXPECT_EQ(loadFile(f), kRcDepesNotFound);
    EXPECT_TRUE(errors.empty());
    // An empty directory (total size 72) finds nothing either.
    std::vector<uint8_t> bare = depesasm::writeFile({});
    EXPECT_EQ(bare.size(), 72u);
    EXPECT_EQ(loadFile(bare), kRcDepesNotFound);
}

TEST_F(DepesGrammarTest, BlobNamesAreComparedWithoutCase) {
    depesasm::Grammar g;
    std::string error;
    ASSERT_TRUE(depesasm::parse(kGrammar, &g, &error));
    // The wanted blob comes second, after a one-byte blob with a short name, so the walk has to
    // step over a padded entry before it compares the mixed-case name.
    EXPECT_EQ(loadFile(depesasm::writeFile({{"x", {0}}, {"FE_Depes", depesasm::writeBlob(g)}})), kOk);
    EXPECT_EQ(grammar.ruleSetCount, 4u);
}

// Damaged files: each patch of the assembled grammar and its code.
struct CorruptCase {
    const char *pWhat;
    // The layout passed in is that of the file before the damage, so a patch can find a field even
    // when it is about to ruin what leads there.
    void (*patch)(std::vector<uint8_t> &, const Layout &);
    ResultCode rc;
};

TEST_F(DepesGrammarTest, EveryCorruptGrammarIsRefused) {
    // Many patches use the nearest value outside the range. With five rules a first rule of 6 is
    // refused, with two classes number 2, and in a set of three members index 4. The sequence
    // "abc" has its count at table + 4 and its indices from table + 8. A count of 101 is bad in
    // itself, while 60 is refused because the table is too short for it. A cut directory gives
    // "not found", since no complete entry is left to match.
    const CorruptCase cases[] = {
        {"blob cut one byte short",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.blob - 4, get32(f, l.blob - 4) - 1); },
         kRcDepesTruncated},
        {"blob beyond the file",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.blob - 4, get32(f, l.blob - 4) + 1); },
         kRcDepesTruncated},
        {"blob offset wrapping",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.blob - 8, 0xFFFFFFF0u); }, kRcDepesTruncated},
        {"empty blob", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.blob - 4, 0); }, kRcDepesTruncated},
        {"directory name without its NUL",
         [](std::vector<uint8_t> &f, const Layout &) { put32(f, 20, 72 + 6); }, kRcDepesNotFound},
        {"directory fields cut", [](std::vector<uint8_t> &f, const Layout &) { put32(f, 20, 72 + 12); },
         kRcDepesNotFound},
        {"sequence table beyond the blob",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.blob, 0x7FFFFFFFu); }, kRcDepesTruncated},
        {"layer count 0", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts, 0); }, kRcDepesBadData},
        {"layer count 32768", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts, 32768); },
         kRcDepesBadData},
        {"V 32768", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts + 20, 32768); }, kRcDepesBadData},
        {"R x 4 of 65536", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts + 24, 16384); },
         kRcDepesBadData},
        {"S beyond the blob", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts + 4, 0xFFFFFFFFu); },
         kRcDepesTruncated},
        {"A x 162 wrapping 32 bits",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts + 8, 0x1947AE15u); }, kRcDepesTruncated},
        {"B x C beyond the blob",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts + 16, 0xFFFFFFFFu); }, kRcDepesTruncated},
        {"P beyond the blob", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.counts + 28, 1000); },
         kRcDepesTruncated},
        {"rule-set names without their NUL",
         [](std::vector<uint8_t> &f, const Layout &l) {
             // Replaces each zero byte up to the end of the file, not just the NULs of the names,
             // because a zero in a later table would end the last name as well.
             for (size_t i = l.names; i < f.size(); ++i)
                 if (f[i] == 0) f[i] = 'n';
         },
         kRcDepesTruncated},
        {"first rule above R", [](std::vector<uint8_t> &f, const Layout &l) { put16(f, l.first, 6); }, kRcDepesBadData},
        {"last rule above R", [](std::vector<uint8_t> &f, const Layout &l) { put16(f, l.last + 6, 0xFFFF); },
         kRcDepesBadData},
        {"rule offset 0", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.offsets, 0); }, kRcDepesBadData},
        {"rule offset at the bytecode end",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.offsets + 4, get32(f, l.counts + 28)); },
         kRcDepesBadData},
        {"class variable beyond the classes",
         [](std::vector<uint8_t> &f, const Layout &l) { f[l.variables + 3] = 2; }, kRcDepesBadData},
        {"set variable beyond the sets", [](std::vector<uint8_t> &f, const Layout &l) { f[l.variables + 5] = 1; },
         kRcDepesBadData},
        {"ordered-set index beyond its row",
         [](std::vector<uint8_t> &f, const Layout &l) { f[l.classes + 2 * 162 + 162 + ('x' - 14)] = 4; },
         kRcDepesBadData},
        {"sequence index 0", [](std::vector<uint8_t> &f, const Layout &l) { f[l.table + 8] = 0; }, kRcDepesBadData},
        {"sequence index above S", [](std::vector<uint8_t> &f, const Layout &l) { f[l.table + 9] = 5; },
         kRcDepesBadData},
        {"sequence of 101", [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.table + 4, 101); },
         kRcDepesBadData},
        {"sequence count beyond its table",
         [](std::vector<uint8_t> &f, const Layout &l) { put32(f, l.table + 4, 60); }, kRcDepesTruncated},
        {"sequence name without its NUL",
         [](std::vector<uint8_t> &f, const Layout &l) {
             // Counts and indices are overwritten too, which leaves no zero byte within the T
             // bytes of the table to end the name.
             for (size_t i = l.table; i < l.table + l.T; ++i) f[i] = 'n';
         },
         kRcDepesTruncated},
    };
    for (const CorruptCase &c : cases) {
        SCOPED_TRACE(c.pWhat);
        std::vector<uint8_t> f = assembled(kGrammar);
        c.patch(f, layoutOf(f));
        EXPECT_EQ(loadFile(f), c.rc);
        EXPECT_FALSE(loaded);
        // Tests of a refused file must see these pointers cleared, whatever stage the load had
        // reached.
        EXPECT_EQ(grammar.pBlob, nullptr);
        EXPECT_EQ(grammar.ppRuleSetNames, nullptr);
        unload();
    }
}

TEST_F(DepesGrammarTest, EachFailedAllocationFailsTheLoadAndLeavesNothing) {
    const std::vector<uint8_t> f = assembled(kGrammar);
    usePackage(f);
    ASSERT_EQ(open(), kOk);
    // Fails the first allocation, then the second and so on, with a complete load each time. The
    // loop has no upper limit: it ends when k is larger than the number of allocations a load
    // makes, so that nothing fails any more.
    for (long k = 1;; ++k) {
        SCOPED_TRACE(k);
        // Taken with the entry already open, so that the comparison below covers just what the
        // load itself allocated.
        const long before = host.outstanding();
        errors.clear();
        grammar = DepesGrammar{};
        grammar.pHeap = heap;
        grammar.pLogger = context->pLogger;
        host.failNth(k);
        const ResultCode rc = depes_LoadGrammar(&grammar, context->pPackage, entry, directorySize, kDepesBlobName);
        // Turns the failure off again before anything else can allocate.
        host.failNth(0);
        if (rc_Ok(rc)) {
            // Set before the assertion, which may leave the test, so that TearDown still frees the
            // grammar. A k above 2 proves that at least two separate failures were tried.
            loaded = true;
            ASSERT_GT(k, 2);
            break;
        }
        EXPECT_EQ(rc, kRcDepesNoMemory);
        EXPECT_TRUE(reported(kMsgDepesNoMemory));
        EXPECT_EQ(host.outstanding(), before);
    }
}

}  // namespace
}  // namespace nlex::test
