// The stage "fe/fe_global" in a real engine: a test stage writes the
// sentence and its word records, the stage lays them out, the real rule
// engine runs "global" from a grammar assembled from text, and the words'
// transcriptions are read back after the request. The layers the stage set
// are seen in its level-5 traces.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/lingdb.h"
#include "fe/fe_global.h"
#include "pp/marker.h"
#include "support/sentence_words_stage.h"

namespace nlex::test {
namespace {

// No rule: the output is layer 0 as laid out.
const char kKeep[] = "layers 7\nruleset keep 0\nend\nsequence global keep\n";
// 'n' before a word starting with 'b' becomes 'm' (across the word gap).
const char kAssimilate[] = "layers 7\nruleset r 0\n  rule 1 0 0 : n : : \\x20 b : m\nend\nsequence global r\n";
// 'q' becomes the quotation code, 'k' the literal-tilde code.
const char kQuotes[] =
    "layers 7\nruleset r 0\n  rule 1 0 0 : q : : : \\x13\n  rule 1 0 0 : k : : : \\xAD\nend\nsequence global r\n";
// The rule set is that of kKeep, but the sequence has another name, so the stage's run of "global"
// finds nothing to run.
const char kNoGlobal[] = "layers 7\nruleset keep 0\nend\nsequence other keep\n";

// A test name from a case's description.
std::string caseName(const char *pText) {
    // Test names may hold only letters and digits here, so other characters are dropped and the
    // next letter is raised: "a word starting after its end" becomes AWordStartingAfterItsEnd. Two
    // descriptions differing only in punctuation would collide, and the framework refuses
    // duplicate names.
    std::string name;
    bool upper = true;
    for (const char *p = pText; *p != '\0'; ++p) {
        const char c = *p;
        // The cast is needed because isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

using Phons = std::vector<std::optional<std::string>>;
using Traces = std::vector<std::pair<std::string, std::string>>;

// These helpers take and return a copy, so they can be nested inside a table row. A pause on "a"
// before "b" gives "a # b" in layer 1 and "a   b" in layer 2: the mark takes its own column and
// blank, and the other layers stay blank there.
TestWord withPause(TestWord w, uint16_t pause) {
    w.silDur = pause;
    return w;
}
// This text takes part in the word's width. For the text "ab", the transcription "a" and "abcd"
// here, the widths are 2, 1 and 4, so the word takes 4 columns: "ab~~", "a~~~" and "abcd".
TestWord withHexa(TestWord w, const std::string &hexa) {
    w.hexa = hexa;
    return w;
}
// The one letter is repeated over the whole word in layer 5, so 'e' on a word five columns wide
// gives "eeeee".
TestWord withLng(TestWord w, uint8_t lng) {
    w.lng = lng;
    return w;
}

// One sentence with what must come back. Marks the stage adds widen the sentence in every layer:
// for the user words "u" and "v", layer 1 opens with the three characters \x11/+ and closes the
// group with the same three, while layer 2 reads "   u v    d", blank under both.
struct GlobalCase {
    const char *name;
    const char *grammar;
    bool useTnTag;
    std::string text;
    std::vector<TestWord> words;
    // A record without a transcription is nullopt, unlike an empty one. The question tag is seen
    // here: in "a-b c-d" dashes and blanks both part words, giving a, b, c and d, so the tag goes
    // before the last three and the first record becomes a-\TQ\b. With fewer than three words it
    // goes to the start.
    Phons phons;    // every record's LD_W_PHON afterwards, in chain order
    Traces traces;  // layer traces: prefix, text
};

// The framework finds this by argument lookup and prints the name in messages in place of the
// object's raw bytes.
void PrintTo(const GlobalCase &c, std::ostream *pOut) { *pOut << c.name; }

class FeGlobalTest : public SentenceStageTest {};

class FeGlobalCaseTest : public SentenceStageTest, public ::testing::WithParamInterface<GlobalCase> {
protected:
    // The package is built and the sentence set before the stages are opened and run. Everything
    // is read back from the database afterwards, so the rows test what was stored and not only
    // what was traced.
    void run(const GlobalCase &c) {
        SCOPED_TRACE(c.name);
        usePackage(c.grammar, c.useTnTag);
        // Layer traces are written at level 5, so without this layerTrace would find none.
        log.setLevel(5);
        // The single marker spans the whole text, from 0 to its size.
        sentence = TestSentence{c.text, {{MARKER_SYNC, 0, static_cast<uint32_t>(c.text.size())}}, c.words, 1};
        ASSERT_EQ(openStages({"fe/fe_global"}), kOk);
        // The input is of no account: the test stage supplies the sentence set above, whatever was
        // sent.
        ASSERT_EQ(process("x"), kOk);
        Phons phons;
        // Each record gives one entry, with or without a transcription, so comparing the lists
        // also catches a record added, lost or moved.
        for (const ReadWord &w : readDatabaseWords(database())) phons.push_back(w.phon);
        EXPECT_EQ(phons, c.phons);
        for (const auto &[prefix, text] : c.traces) EXPECT_EQ(layerTrace(prefix), text) << prefix;
    }
};

// The layers of a sentence are kept column for column. A word takes the width of its longest
// layer, '~' fills the shorter ones, and the gap between words is a blank in each. So "an bo" has
// "NN VV" in layer 3 and "~~ ~~" in layer 5. The filling does not reach the result: "a~~~" comes
// back as "a". Case-gender marks take columns too: \x1E, "dat" and \x1F add five to the four of
// "ha*s", so layer 2 is "haus" and five blanks.
const GlobalCase kCases[] = {
        {"a rule across the word gap", kAssimilate, false, "an bo",
         {dctWord(0, 2, "an", "N", "m"), dctWord(3, 5, "bo", "V", "f")},
         {"am", "bo"},
         {{"global L1: ", "an bo"}, {"global L2: ", "an bo"}, {"global L3: ", "NN VV"}, {"global L4: ", "mm ff"},
          {"global L5: ", "~~ ~~"}, {"global L6: ", "~~ ~~"}, {"global O1: ", "am bo"}, {"global L7: ", "<none>"}}},
        {"a word takes the width of its longest layer", kKeep, false, "cat",
         {withHexa(withLng(dctWord(0, 3, "kaeta"), 'e'), "x")},
         {"kaeta"},
         {{"global L1: ", "kaeta"}, {"global L2: ", "cat~~"}, {"global L3: ", "NNNNN"}, {"global L5: ", "eeeee"},
          {"global L6: ", "x~~~~"}}},
        {"the hexadecimal text can be the widest", kKeep, false, "ab",
         {withHexa(dctWord(0, 2, "a"), "abcd")},
         {"a"},
         {{"global L1: ", "a~~~"}, {"global L2: ", "ab~~"}, {"global L6: ", "abcd"}}},
        {"user words are grouped, the group closed after the run", kKeep, false, "u v d",
         {typedWord(WORD_USER, 0, 1, "u"), typedWord(WORD_USER, 2, 3, "v"), dctWord(4, 5, "d")},
         {"\x11/+u", "v\x11/+", "d"},
         {{"global L1: ", "\x11/+u v\x11/+ d"}, {"global L2: ", "   u v    d"}}},
        {"a user word at the end closes its group", kKeep, false, "d u",
         {dctWord(0, 1, "d"), typedWord(WORD_USER, 2, 3, "u")},
         {"d", "\x11/+u\x11/+"},
         {{"global L1: ", "d \x11/+u\x11/+"}}},
        {"prompts are grouped from the opening prompt", kKeep, false, "p r d",
         {typedWord(WORD_BEG_PROMPT, 0, 1, "p"), typedWord(WORD_PROMPT, 2, 3, "r"), dctWord(4, 5, "d")},
         {"\x10\x12p", "r\x12\x10", "d"},
         {{"global L1: ", "\x10\x12p r\x12\x10 d"}}},
        {"a pause is marked before the next word", kKeep, false, "a b",
         {withPause(dctWord(0, 1, "a"), 200), dctWord(2, 3, "b")},
         {"a", "b"},
         {{"global L1: ", "a # b"}, {"global L2: ", "a   b"}}},
        {"a second transcription part follows the padded first", kKeep, false, "xyz",
         {dctWord(0, 3, "ab\x1E" "cd")},
         {"ab\x1E" "cd"},
         {{"global L1: ", "ab~\x1E" "cd"}, {"global L2: ", "xyz~~~"}, {"global L3: ", "NNNNNN"}}},
        {"a case-gender mark goes before the one '*' of its word", kKeep, false, "haus",
         {dctWord(0, 4, "ha*s"), tagWord(WORD_CASEGENDER, 2, 4, "dat")},
         {"ha\x1E" "dat\x1F*s", std::nullopt},
         {{"global L1: ", "ha\x1E" "dat\x1F*s"}, {"global L2: ", "haus     "}, {"global L3: ", "NN     NN"}}},
        {"a case-gender mark without a single '*' is appended", kKeep, false, "haus",
         {dctWord(0, 4, "h*a*s"), tagWord(WORD_CASEGENDER, 1, 4, "dat")},
         {"h*a*s\x1E" "dat\x1F", std::nullopt},
         {{"global L1: ", "h*a*s\x1E" "dat\x1F"}}},
        {"a case-gender mark at the word's last character is appended", kKeep, false, "haus",
         {dctWord(0, 4, "ha*s"), tagWord(WORD_CASEGENDER, 3, 4, "dat")},
         {"ha*s\x1E" "dat\x1F", std::nullopt},
         {}},
        {"words without a transcription, and other types, are passed over", kKeep, false, "a b c",
         {dctWord(0, 1, ""), typedWord(WORD_PUNCT, 2, 3, "zz"), dctWord(4, 5, "c")},
         {"", "zz", "c"},
         {{"global L1: ", "c"}, {"global L2: ", "c"}}},
        {"a sentence without transcriptions runs on empty layers", kKeep, false, "a",
         {dctWord(0, 1, "")},
         {""},
         {{"global L1: ", ""}, {"global O1: ", ""}}},
        {"the quotation code is an apostrophe, the tilde code a '~'", kQuotes, false, "a b",
         {dctWord(0, 1, "qa"), dctWord(2, 3, "kb")},
         {"'a", "~b"},
         {}},
        {"the quotation code is a double quote when the output has one", kQuotes, false, "a b",
         {dctWord(0, 1, "qa"), dctWord(2, 3, "\"b")},
         {"\"a", "\"b"},
         {}},
        {"a leading '-' of an output token is dropped", kKeep, false, "a b",
         {dctWord(0, 1, "-a"), dctWord(2, 3, "b-c")},
         {"a", "b-c"},
         {}},
        {"a question gets the tag before its last three words", kKeep, false, "w x y z?",
         {dctWord(0, 1, "w"), dctWord(2, 3, "x"), dctWord(4, 5, "y"), dctWord(6, 7, "z")},
         {"w", "\\TQ\\x", "y", "z"},
         {}},
        {"the tag goes right after a pause mark", kKeep, false, "w y z?",
         {withPause(dctWord(0, 1, "w"), 100), dctWord(2, 3, "y"), dctWord(4, 5, "z")},
         {"w", "\\TQ\\y", "z"},
         {}},
        {"dashes count as word gaps for the tag", kKeep, false, "w y?",
         {dctWord(0, 1, "a-b"), dctWord(2, 3, "c-d")},
         {"a-\\TQ\\b", "c-d"},
         {}},
        {"a short question gets the tag at its start", kKeep, false, "y z?",
         {dctWord(0, 1, "y"), dctWord(2, 3, "z")},
         {"\\TQ\\y", "z"},
         {}},
        {"a question that has the tag gets no second one", kKeep, false, "y?",
         {dctWord(0, 1, "\\TQ\\y")},
         {"\\TQ\\y"},
         {}},
        {"spans of the normalisation records fill layer 7", kKeep, true, "abcdefghij k",
         {tagWord(WORD_INT_TN, 0, 10, "<a>"), dctWord(0, 10, "p"), dctWord(11, 12, "q")},
         {std::nullopt, "p", "q"},
         {{"global L7: ", "Xa~~~~~~Ya  "}, {"global L1: ", "p~~~~~~~~~ q"}}},
        {"a span text wider than its words widens every layer", kKeep, true, "ab cd",
         {tagWord(WORD_INT_TN, 0, 5, "<sms>"), dctWord(0, 2, "p"), dctWord(3, 5, "q")},
         {std::nullopt, "p", "q"},
         {{"global L7: ", "XsmsYsms"}, {"global L1: ", "p~ q~~~~"}, {"global L3: ", "NN NN~~~"}}},
        {"marks before a span's first word stay blank", kKeep, true, "a b",
         {dctWord(0, 1, "a"), tagWord(WORD_INT_TN, 2, 3, "<x>"), withPause(dctWord(2, 3, "bbbb"), 1)},
         {"a", std::nullopt, "bbbb"},
         {{"global L7: ", "  XxYx"}}},
        {"a record inside an open span replaces it, the width gathered stays blank", kKeep, true, "ab cd ef",
         {tagWord(WORD_INT_TN, 0, 8, "<u>"), dctWord(0, 2, "ab"), tagWord(WORD_INT_TN, 3, 8, "<v>"),
          dctWord(3, 5, "cd"), dctWord(6, 8, "ef")},
         {std::nullopt, "ab", std::nullopt, "cd", "ef"},
         {{"global L7: ", "   Xv~Yv"}}},
        {"without the flag the normalisation records are passed over", kKeep, false, "ab",
         {tagWord(WORD_INT_TN, 0, 2, "<sms>"), dctWord(0, 2, "ab")},
         {std::nullopt, "ab"},
         {{"global L7: ", "<none>"}, {"global L6: ", "~~"}}},
};

// The span rows are easiest to check by counting. A span needs X and its text at the start and Y
// and its text at the end, so "<sms>" needs 8 columns. The words "ab" and "cd" with their gap give
// 5, so the last word is widened by 3 and layer 1 becomes "p~ q~~~~". With "<a>" over a word of 10
// columns nothing is widened, and six '~' fill the middle of "Xa~~~~~~Ya".
TEST_P(FeGlobalCaseTest, RunsTheSentenceRulesOverTheLaidOutWords) { run(GetParam()); }

// Each row becomes a test of its own, named from its description, so one failing layout does not
// hide the others.
INSTANTIATE_TEST_SUITE_P(Layouts, FeGlobalCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GlobalCase> &p) { return caseName(p.param.name); });

// One sentence the stage must refuse, with the code the whole request returns and the error number
// to look for in the log.
struct FailureCase {
    const char *name;
    const char *grammar;
    std::vector<TestWord> words;
    ResultCode rc;
    uint32_t message;  // 0: none expected
};

// The member pointer lets one helper remove any optional text of a word. The field is then absent,
// which is not the same as empty: an empty transcription is passed over without an error.
TestWord without(TestWord w, std::optional<std::string> TestWord::*field) {
    (w.*field).reset();
    return w;
}

// The text is "ab" in each row, so valid positions end at 2. A word from 0 to 3 ends past it, one
// from 2 to 1 is reversed, and a case-gender record at 3 lies outside. Those three give the
// stage's own code, an absent field gives 0x89203E0E with message 20017, and the last row passes
// the rule engine's code on.
const FailureCase kFailures[] = {
        {"a word ending after the text", kKeep, {dctWord(0, 3, "ab")}, 0x8A102007u, 38001},
        {"a word starting after its end", kKeep, {dctWord(2, 1, "ab")}, 0x8A102007u, 38001},
        {"a case-gender record after the text", kKeep, {dctWord(0, 2, "ab"), tagWord(WORD_CASEGENDER, 3, 3, "x")},
         0x8A102007u, 38001},
        {"a laid-out word without a part of speech", kKeep, {without(dctWord(0, 2, "ab"), &TestWord::pos)},
         0x89203E0Eu, 20017},
        {"a laid-out word without a case-gender text", kKeep, {without(dctWord(0, 2, "ab"), &TestWord::cgn)},
         0x89203E0Eu, 20017},
        {"a case-gender record without a tag", kKeep,
         {dctWord(0, 2, "ab"), without(tagWord(WORD_CASEGENDER, 0, 2, "x"), &TestWord::tntag)}, 0x89203E0Eu, 20017},
        {"a grammar without the module", kNoGlobal, {dctWord(0, 2, "ab")}, 0x89702014u, 0},
};

void PrintTo(const FailureCase &c, std::ostream *pOut) { *pOut << c.name; }

class FeGlobalFailureTest : public SentenceStageTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FeGlobalFailureTest, RefusesWhatItCannotLayOut) {
    const FailureCase &c = GetParam();
    usePackage(c.grammar);
    sentence = TestSentence{"ab", {}, c.words, 1};
    // Opening succeeds in each row, even with the grammar that has no "global". The fault shows
    // only when a sentence is processed.
    ASSERT_EQ(openStages({"fe/fe_global"}), kOk);
    EXPECT_EQ(process("x"), c.rc);
    if (c.message != 0) {
        EXPECT_TRUE(log.hasError(c.message));
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, FeGlobalFailureTest, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &p) { return caseName(p.param.name); });

// Both an absent and an empty text end the work early with success, and the word record keeps its
// transcription.
TEST_F(FeGlobalTest, ASentenceWithoutTextIsLeftAlone) {
    usePackage(kAssimilate);
    sentence = TestSentence{std::nullopt, {}, {dctWord(0, 0, "an")}, 1};
    ASSERT_EQ(openStages({"fe/fe_global"}), kOk);
    EXPECT_EQ(process("x"), kOk);
    EXPECT_EQ(readDatabaseWords(database())[0].phon, "an");
    // The stages stay open, so the second request runs through the same objects with only the
    // sentence changed.
    sentence.text = "";
    EXPECT_EQ(process("x"), kOk);
    EXPECT_EQ(readDatabaseWords(database())[0].phon, "an");
}

TEST_F(FeGlobalTest, ChecksItsHandleAndTakesInterfaceVersionsUpToOne) {
    const ComponentInterface *pIface = nullptr;
    // Version 2 is refused with the output still null, so the table used below comes from the call
    // with version 1.
    EXPECT_EQ(fe_global_GetInterface(2, &pIface), 0x8A102001u);
    ASSERT_EQ(fe_global_GetInterface(1, &pIface), kOk);
    const StageInterface *pStage = component_AsStage(pIface);
    // This is no stage object, only an address to pair with a wrong tag. The tag has to be refused
    // before anything is read through the pointer.
    int object = 0;
    // The preset lets the check after the loop show that a refused call leaves the result as it
    // was.
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    // One pair has a usable address with a wrong tag, the other the right tag with a null. Each
    // entry that takes a handle must refuse both with the same code.
    for (const HandlePair h : {HandlePair{&object, 62387}, HandlePair{nullptr, kTagFeGlobal}}) {
        EXPECT_EQ(pStage->common.pfObjClose(h.pObj, h.tag), 0x8A102008u);
        EXPECT_EQ(pStage->common.pfObjReopen(h.pObj, h.tag), 0x8A102008u);
        EXPECT_EQ(pStage->pfProcessStart(h.pObj, h.tag, nullptr, 0), 0x8A102008u);
        EXPECT_EQ(pStage->pfProcess(h.pObj, h.tag, nullptr, 0, &result), 0x8A102008u);
        EXPECT_EQ(pStage->pfProcessEnd(h.pObj, h.tag), 0x8A102008u);
    }
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
    // The context is null too, and the answer is the code for a bad argument.
    EXPECT_EQ(pStage->common.pfObjOpen(nullptr, 0, nullptr, 0, nullptr), 0x8A102007u);
    // The stage has no such entry, so a caller must test it for null before calling.
    EXPECT_EQ(pStage->pfResourceLoad, nullptr);
}

// The first "In" stands before "bQks" and becomes "Im", while the second stands before "It" and
// stays. The test thus covers both the change across a word gap and its absence where the next
// word does not call for it.
TEST_F(FeGlobalTest, TheSampleGrammarAssimilatesAcrossWords) {
    usePackage(sampleGrammar());
    sentence = TestSentence{"in box in it", {}, {dctWord(0, 2, "In"), dctWord(3, 6, "bQks"), dctWord(7, 9, "In"),
                                                   dctWord(10, 12, "It")}, 1};
    ASSERT_EQ(openStages({"fe/fe_global"}), kOk);
    ASSERT_EQ(process("x"), kOk);
    Phons phons;
    for (const ReadWord &w : readDatabaseWords(database())) phons.push_back(w.phon);
    EXPECT_EQ(phons, (Phons{"Im", "bQks", "In", "It"}));
}

}  // namespace
}  // namespace nlex::test
