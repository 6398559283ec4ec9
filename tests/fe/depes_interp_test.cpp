// The rule interpreter and its pattern matcher on grammars assembled from
// text: each case sets layers and markers, runs the module "m" and checks
// the layers, the length, the markers and the run's status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "engine/broker_fixture.h"
#include "fe/depes_codes.h"
#include "fe/depes_grammar.h"
#include "fe/depes_interp.h"

// Cases leave the trailing fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nlex::test {
namespace {

// One row of the table below, which RunsTheModule turns into a grammar, a text and the checks on
// its result. The first expected layer is required, as its size is the expected length. Empty
// markers mean zeros on input and no check on output. The layer count is used when the grammar
// text doesn't begin with its own "layers" line.
struct Case {
    const char *name;
    std::string grammar;                 // body after "layers N"; the module is "m"
    std::vector<std::string> layers;     // layer 0 first; the others padded with blanks
    std::vector<uint8_t> markers;        // empty: all 0
    std::vector<std::string> expected;   // expected layers up to the length (fewer: unchecked)
    std::vector<uint8_t> expectedMarkers;  // empty: unchecked
    DepesStatus status = DepesStatus::Ok;
    uint16_t layerCount = 4;
};

// Owns the memory the interpreter works on: loadGrammar sizes the layer and marker buffers for the
// grammar and points the grammar at them, run fills them and starts the module, and layer reads
// the result back. The grammar holds plain pointers into these members, so they must not be
// resized between loading and running.
class DepesInterpTest : public BrokerTest {
protected:
    void TearDown() override {
        unload();
        BrokerTest::TearDown();
    }

    // Goes from the inside out: the grammar, then the entry it was read from, then the package the
    // entry belongs to. Each step resets its own state, so a second call finds nothing left to
    // release.
    void unload() {
        if (loaded) depes_FreeGrammar(&grammar);
        loaded = false;
        if (entry != nullptr) {
            EXPECT_EQ(brk_DataClose(context->pPackage, entry), kOk);
        }
        entry = nullptr;
        if (context->pPackage != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
            context->pPackage = nullptr;
        }
    }

    // An ASSERT that fails here leaves this helper but not the test that called it, so callers
    // have to look at HasFatalFailure before they run anything.
    void loadGrammar(const std::string &text) {
        unload();
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(depesasm::assemble(text, &file, &error)) << error;
        ASSERT_EQ(load(PackageWriter().entry("depes_t", file).bytes(), &context->pPackage), kOk);
        uint32_t directorySize = 0;
        ASSERT_EQ(depes_CheckHeader(context->pPackage, context->pLogger, "depes/t", &entry, &directorySize), kOk);
        grammar = DepesGrammar{};
        grammar.pHeap = heap;
        grammar.pLogger = context->pLogger;
        ASSERT_EQ(depes_LoadGrammar(&grammar, context->pPackage, entry, directorySize, kDepesBlobName), kOk);
        // Set as soon as the load has succeeded, so that unload frees the grammar whatever happens
        // next.
        loaded = true;
        // Every layer has the full capacity from the start and is filled with blanks. Rules that
        // lengthen the text can write beyond its first length, and layers that a case doesn't give
        // read as blanks.
        buffers.assign(static_cast<size_t>(grammar.layerCount), std::vector<uint8_t>(capacity, ' '));
        for (int l = 0; l < grammar.layerCount; ++l) grammar.ppLayers[l] = buffers[static_cast<size_t>(l)].data();
        markers.assign(capacity, 0);
        grammar.pMarkers = markers.data();
        // The grammar gets the address of the fixture's own member, so the limit it sees is the
        // same 8192 that sized the buffers.
        grammar.pCapacity = &capacity;
    }

    // Sets the layers (the length is the longest) and runs module "m".
    int32_t run(const std::vector<std::string> &layers, const std::vector<uint8_t> &marks) {
        int32_t length = 0;
        // Copies over the blanks without adding a NUL, so a layer shorter than the longest one
        // stays padded: "#one # is red" has 13 symbols and sets the length for both layers. A case
        // may give at most as many layers as the grammar has, each within the capacity.
        for (size_t l = 0; l < layers.size(); ++l) {
            std::memcpy(buffers[l].data(), layers[l].data(), layers[l].size());
            length = std::max(length, static_cast<int32_t>(layers[l].size()));
        }
        std::copy(marks.begin(), marks.end(), markers.begin());
        const uint8_t *pIndices = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(depes_FindSequence(&grammar, "m", &pIndices, &count), kOk);
        // The length goes in as the size of the text and comes back as the size after the
        // rewriting. The cases that end in Overflow expect it to be 0.
        depes_RunModule(&grammar, pIndices, count, &length);
        return length;
    }

    // Takes the length as an argument because the buffer is longer than the text. What lies beyond
    // it, such as the rest of a text that was shortened, is left out.
    std::string layer(size_t l, int32_t length) const {
        return std::string(reinterpret_cast<const char *>(buffers[l].data()), static_cast<size_t>(length));
    }

    uint16_t capacity = 8192;
    PackageEntry *entry = nullptr;
    DepesGrammar grammar{};
    bool loaded = false;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> markers;
};

// The extra text goes first, so that classes, sets and variables are declared before the rules
// that name them. There is no "layers" line here; RunsTheModule puts one in front.
std::string rules(const std::string &body, const std::string &extra = "") {
    return extra + "ruleset main 0\n" + body + "\nend\nsequence m main\n";
}

// A main rule set calling rule sets declared from number 3 on.
std::string calls(const std::string &body, const std::string &callees, uint16_t layers = 4) {
    // The empty rule set "spare" takes number 2. This text carries its own "layers" line, so a
    // case built with it sets its layer count through the last argument and not through the field
    // of Case.
    return "layers " + std::to_string(layers) + "\nruleset main 0\n" + body + "\nend\nruleset spare 1\nend\n" +
           callees + "sequence m main\n";
}

// In "Mode7StopsAndSkips" the first rule turns a into x and skips one rule, so b stays and c
// becomes z: "xbz". Shortening adds the markers of the dropped positions to the next one: for
// "abcd" with 1 2 3 4, replacing "abc" by "x" leaves 1 and 2 + 3 + 4 = 9. Lengthening gives the
// new positions 0, so 5 6 becomes 5 0 0 6. Dashes are numbered from the right: "a-b-c" gets 2 and
// then 1 in the last layer.
const Case kCases[] = {
    {"NoMatchLeavesTextAsItWas", rules("rule 1 0 0 : q : : : z"), {"abc"}, {1, 2, 3}, {"abc", "   "}, {1, 2, 3}},
    {"Mode1RewritesEveryOccurrenceOnce", rules("rule 1 0 0 : a : : : b b"), {"aaa"}, {}, {"bbbbbb"}},
    {"Mode3RewritesTheFirstOnly", rules("rule 3 0 0 : a : : : b b"), {"aaa"}, {}, {"bbaa"}},
    {"Mode2ScansFromTheEndWithLeftContext", rules("rule 2 0 0 : a : b : : c"), {"aba"}, {}, {"abc"}},
    {"Mode4StopsAfterTheLastOne", rules("rule 4 0 0 : a : : : c"), {"aaa"}, {}, {"aac"}},
    {"Mode5GenericFocus", rules("rule 5 0 0 : @v : : : x", "class v a e\n"), {"bae"}, {}, {"bxx"}},
    {"Mode6Backward", rules("rule 6 0 0 : a : : a : x"), {"aaa"}, {}, {"axa"}},
    {"Mode7StopsAndSkips", rules("rule 7 0 0 skip 1 : a : : : x\nrule 5 0 0 : b : : : y\nrule 5 0 0 : c : : : z"),
     {"abc"}, {}, {"xbz"}},
    {"Mode8Backward", rules("rule 8 0 0 : a : : : x"), {"aaa"}, {}, {"aax"}},
    {"Mode9GroupEveryRule", rules("group 9 0 0\nrule : a : : : x\nrule : x : : : y\nendgroup"), {"ab"}, {},
     {"yb"}},
    {"Mode10GroupBackward", rules("group 10 0 0\nrule : a : : : x\nrule : b : : : y\nendgroup"), {"ab"}, {},
     {"xy"}},
    {"Mode11GroupStops", rules("group 11 0 0 skip 1\nrule : a : : : x\nrule : b : : : y\nendgroup"), {"aba"}, {},
     {"xba"}},
    {"Mode12GroupBackwardStops", rules("group 12 0 0 skip 1\nrule : a : : : x\nrule : b : : : y\nendgroup"), {"aba"},
     {}, {"abx"}},
    {"Mode13UntilOneApplies", rules("group 13 0 0\nrule : a : : : x\nrule : x : : : y\nendgroup"), {"ax"}, {},
     {"xy"}},
    {"Mode14UntilOneBackward", rules("group 14 0 0\nrule : a : : : x\nrule : a : : : y\nendgroup"), {"aa"}, {},
     {"xx"}},
    {"Mode15UntilOneStops", rules("group 15 0 0 skip 1\nrule : a : : : x\nrule : b : : : y\nendgroup"), {"bab"}, {},
     {"yab"}},
    {"Mode16UntilOneBackwardStops", rules("group 16 0 0 skip 1\nrule : a : : : x\nrule : b : : : y\nendgroup"),
     {"bab"}, {}, {"bay"}},
    {"FillersInsideAFocus", rules("rule 1 0 0 : a b : : : x y"), {"a~~bc"}, {}, {"xyc"}},
    {"GenericFocusDoesNotStartOnAFiller", rules("rule 5 0 0 : a : : : y"), {"~a"}, {}, {"~y"}},
    {"FillElementStartsOnAFiller", rules("rule 5 0 0 : fill a : : : y"), {"~ab"}, {}, {"yb"}},
    {"LeftContextStepsBackOverFillers", rules("rule 1 0 0 : a : x : : b"), {"x~a"}, {}, {"x~b"}},
    {"LeftContextBoundaryAtSegmentStart", rules("rule 1 0 0 : a : \\x0E : : b"), {"aa"}, {}, {"ba"}},
    {"NegatedTestFailsOnTheBoundary", rules("rule 1 0 0 : a : !x : : b"), {"aa"}, {}, {"ab"}},
    {"OptionalGroupLeftOutFirst", rules("rule 1 0 0 : a : : opt{ x } y : b"), {"ayaxyaz"}, {}, {"bybxyaz"}},
    {"AlternativeTriedAtTheSamePosition", rules("rule 1 0 0 : a : : alt{ x | x y } z : b"), {"axyzaxzay"}, {},
     {"bxyzbxzay"}},
    {"BacktrackingRepetitionExtends", rules("rule 1 0 0 : a : : try1,3{ @d } z : b", "class d 1 2 3\n"),
     {"a12za1za1234z"}, {}, {"b12zb1za1234z"}},
    {"CountedRepetitionUpTo2200", rules("rule 1 0 0 : a rep0,220 =c : : \\x0E : b"),
     {"a" + std::string(2100, 'c')}, {}, {"b"}},
    {"VariableBoundInFocusMatchedInContext", rules("rule 1 0 0 : a $V : : $V : x y", "var V any\n"),
     {"abbacd"}, {}, {"xybacd"}},
    {"NotVariableFailsOnEqualSymbol", rules("rule 1 0 0 : a $V : : !$V : x y", "var V any\n"), {"abbacd"}, {},
     {"abbxyd"}},
    {"OrderedSetIndexWritesTheMember",
     rules("rule 5 0 0 : ^low : : : ^up", "set low a b c\nset up A B C\n"), {"cab"}, {}, {"CAB"}},
    {"ShorterReplacementAddsMarkersForward", rules("rule 1 0 0 : a b c : : : x"), {"abcd"}, {1, 2, 3, 4},
     {"xd"}, {1, 9}},
    {"PadKeepsTheLength", rules("rule 1 0 0 : a b c : : : pad x fill"), {"abcd"}, {}, {"x~~d"}},
    {"LongerReplacementGivesInsertedPositionsNoMarker", rules("rule 1 0 0 : a : : : x y z"), {"ab"}, {5, 6},
     {"xyzb"}, {5, 0, 0, 6}},
    {"LayerSwitchRuleMatchesInLayer2", rules("switch 2 1\nrule 5 0 0 : q : : : x"), {"aaa", " q "}, {},
     {"axa", " q "}},
    {"ByteAboveTheRangeIsOverflow", rules("rule 1 0 0 : a : : : b"), {"a\xC8"}, {}, {""}, {},
     DepesStatus::Overflow},
    {"SelfCallingRuleSetEndsInOverflow",
     calls("rule 1 0 0 : a : : : call loop", "ruleset loop 0\nrule 1 0 0 : a : : : call loop\nend\n"),
     {"a"}, {}, {""}, {}, DepesStatus::Overflow},
    {"EmptyFocusInsertingForEverEndsInOverflow", rules("rule 5 0 0 : : : : x"), {"ab"}, {}, {""}, {},
     DepesStatus::Overflow},
    {"EmptyFocusWithNegativeAdvanceMovesOn", rules("rule 5 0 0 : : : : keep"), {"ab"}, {}, {"ab"}},
    {"DashNumbering",
     calls("rule 1 0 0 : a toend : : : call dash", "ruleset dash 4\nend\n"),
     {"a-b-c"}, {}, {"a-b-c", "     ", "     ", " 2 1 "}},
    {"DashNumberingOnTooFewLayersIsOverflow",
     calls("rule 1 0 0 : a toend : : : call dash", "ruleset dash 4\nend\n", 2),
     {"a-b"}, {}, {""}, {}, DepesStatus::Overflow},
    {"CopyIntoLayer1",
     calls("rule 1 0 0 : a toend : : : call cp", "ruleset cp 5\nend\n", 2),
     {"abc"}, {}, {"abc", "abc"}},
    {"QuestionTagBeforeTheLastThreeWords",
     calls("rule 1 0 0 : # toend : : : call qt", "ruleset qt 6\nend\n"),
     {"# is it red", "         ? "}, {}, {"# \\TQ\\is it red", "  ~~~~       ? "}},
    {"QuestionTagAfterAPhraseBreak",
     calls("rule 1 0 0 : # toend : : : call qt", "ruleset qt 6\nend\n"),
     {"#one # is red", "           ? "}, {}, {"#one # \\TQ\\is red"}},
    {"QuestionTagNeedsAQuestionMark",
     calls("rule 1 0 0 : # toend : : : call qt", "ruleset qt 6\nend\n"),
     {"# is it red", "         . "}, {}, {"# is it red"}},
    // Each call peels one symbol off the front: 60 nest within the limit,
    // 100 do not.
    {"NestedCallsWithinTheDepthLimit",
     calls("rule 7 0 0 : toend : a : : call peel", "ruleset peel 0\nrule 7 0 0 : toend : a : : call peel\nend\n"),
     {std::string(60, 'a')}, {}, {std::string(60, 'a')}},
    {"NestedCallsBeyondTheDepthLimitAreOverflow",
     calls("rule 7 0 0 : toend : a : : call peel", "ruleset peel 0\nrule 7 0 0 : toend : a : : call peel\nend\n"),
     {std::string(100, 'a')}, {}, {""}, {}, DepesStatus::Overflow},
    {"FocusDoesNotReachPastTheSegment", rules("rule 1 0 0 : a \\x0E any0,9{ !q } : : : x"), {"ba"}, {}, {"ba"}},
    // Twenty groups of two equal alternatives before a failing symbol
    // would take a million tries.
    {"BacktrackingHasABudget",
     rules("rule 1 0 0 : a : : " + [] {
         // Both alternatives match the same x, and the text has one x for each group, so all the
         // groups succeed and just the missing z fails. Each retry then goes through the choices
         // again: 2 to the power of 20 is 1048576 ways.
         std::string groups;
         for (int i = 0; i < 20; ++i) groups += "alt{ x | x } ";
         return groups;
     }() + "z : b"),
     {"a" + std::string(20, 'x')}, {}, {""}, {}, DepesStatus::Overflow},
    {"BacktrackingWithinTheBudget",
     rules("rule 1 0 0 : a : : " + [] {
         // Ten groups give 2 to the power of 10, or 1024 ways, and all of them fail for want of a
         // z. Here the search is allowed to finish, so the status is Ok and the text stays as it
         // was.
         std::string groups;
         for (int i = 0; i < 10; ++i) groups += "alt{ x | x } ";
         return groups;
     }() + "z : b"),
     {"a" + std::string(10, 'x')}, {}, {"a" + std::string(10, 'x')}},
    // Raw rules: what the assembler never writes, the interpreter refuses
    // or bounds.
    {"ActionStopsAtTheReplacementLength", rules("raw 1 0 0 0 0 1 14 14 : 61 FF FF FF 78 79 7A FF"), {"ab"}, {},
     {"xb"}},
    {"ActionByteAboveTheRangeIsOverflow", rules("raw 1 0 0 0 0 1 14 14 : 61 FF FF FF C8 FF"), {"ab"}, {}, {""}, {},
     DepesStatus::Overflow},
    {"CallTargetOutOfRangeIsOverflow", rules("raw 1 0 0 0 0 0 14 14 : 61 FF FF FF FE 09 FF"), {"ab"}, {}, {""},
     {}, DepesStatus::Overflow},
    {"ClassNumberOutOfRangeIsOverflow", rules("raw 5 0 0 0 0 1 14 14 : FC 05 FF FF FF 78 FF"), {"ab"}, {}, {""},
     {}, DepesStatus::Overflow},
    {"LayerOperandOutOfRangeIsOverflow", rules("raw 5 0 0 0 0 1 14 14 : EF 09 61 FF FF FF 78 FF"), {"ab"}, {},
     {""}, {}, DepesStatus::Overflow},
    {"FiftyChoicePointsAreOverflow",
     rules("raw 1 0 0 0 0 1 14 14 : 61 FF FF" + [] {
         // Writes the same five bytes fifty times into one pattern, each copy starting with a
         // blank because raw bytes are separated by blanks. The case expects the run to end in
         // Overflow with no text.
         std::string groups;
         for (int i = 0; i < 50; ++i) groups += " F5 01 78 F5 00";
         return groups;
     }() + " FF 62 FF"),
     {"ab"}, {}, {""}, {}, DepesStatus::Overflow},
    {"BytecodeEndReadsAsTheClosingByte", rules("raw 1 0 0 0 0 0 14 14 : 61"), {"ab"}, {}, {"b"}},
    {"CalledRuleSetRewritesTheFocusOnly",
     calls("rule 1 0 0 : ( one{ !) } ) : : : call in", "ruleset in 0\nrule 5 0 0 : b : : : x x x\nend\n"),
     {"b(b)b"}, {}, {"b(xxx)b"}},
};

// Each case gets a fixture object of its own, so buffers, markers and the loaded grammar don't
// pass from one case to the next.
class DepesInterpCases : public DepesInterpTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DepesInterpCases, RunsTheModule) {
    const Case &c = GetParam();
    std::string text = c.grammar;
    // Searching backwards from position 0 can match there and nowhere else, so this asks whether
    // the text starts with "layers". Texts made by calls do, and those made by rules get the line
    // added here.
    if (text.rfind("layers", 0) != 0) text = "layers " + std::to_string(c.layerCount) + "\n" + text;
    loadGrammar(text);
    // Without a loaded grammar the buffers are empty and the layer pointers unset, so running the
    // module would make no sense.
    if (HasFatalFailure()) return;
    const int32_t length = run(c.layers, c.markers);
    EXPECT_EQ(grammar.run.status, c.status);
    // Stops the test here because the next line reads the first expected layer without a check.
    ASSERT_FALSE(c.expected.empty());
    EXPECT_EQ(length, static_cast<int32_t>(c.expected[0].size()));
    // The interpreter keeps all layers the same length, so each is compared up to the common one.
    // When the question tag puts four symbols into layer 0, layer 1 gets four fillers at the same
    // place, and both grow from 11 to 15. An expected text longer than the length is cut to it
    // before the comparison.
    for (size_t l = 0; l < c.expected.size(); ++l) EXPECT_EQ(layer(l, length), c.expected[l].substr(0, length)) << l;
    // Compares as many markers as the case lists, so a case can check the first few and leave the
    // rest.
    for (size_t i = 0; i < c.expectedMarkers.size(); ++i) EXPECT_EQ(markers[i], c.expectedMarkers[i]) << i;
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores, as the test library requires.
INSTANTIATE_TEST_SUITE_P(Grammars, DepesInterpCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace nlex::test
