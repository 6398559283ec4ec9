// The stage "fe/fe_normout" in a real engine: a test stage writes the
// sentence, its markers and word records, the real rule engine runs
// "normout" from a grammar assembled from text, and the new text, the word
// records, the markers and value cell B are read back after the request.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/lingdb.h"
#include "fe/fe_normout.h"
#include "pp/marker.h"
#include "support/sentence_words_stage.h"

namespace nlex::test {
namespace {

// Checks how a rewritten sentence is carried back into the records that describe it: the expected
// results pair the new text with the word spans, marker positions and cell B value that must agree
// with it. Two tables feed parameterised tests, one for runs that succeed and one for input that
// must leave the sentence alone; single tests cover long sentences, failing allocations and the
// bare interface. The engine tests work through the state of the base fixture, so the package and
// `sentence` are set before openStages, and the database is read only after process returns.
const char kKeep[] = "layers 5\nruleset keep 0\nend\nsequence normout keep\n";
const char kNoModule[] = "layers 5\nruleset keep 0\nend\nsequence other keep\n";
// "x" is respelled "ks" (one longer).
const char kRespell[] = "layers 5\nruleset r 0\n  rule 1 0 0 : x : : : k s\nend\nsequence normout r\n";
// "though" becomes "tho" (three shorter).
const char kShorten[] = "layers 5\nruleset r 0\n  rule 1 0 0 : t h o u g h : : : t h o\nend\nsequence normout r\n";
// The gap between "...b" and "c..." asks for a join (0x16 in layer 4).
const char kJoin[] = "layers 5\nruleset r 0\n  rule 1 0 0 : \\x20 : b : c : L4 \\x16\nend\nsequence normout r\n";
// A join asked inside a word: the gap character is the word's own.
const char kJoinInside[] = "layers 5\nruleset r 0\n  rule 1 0 0 : b : b : c : L4 \\x16\nend\nsequence normout r\n";
// Combines a change of length with a join. The join swaps one blank for one hyphen and moves
// nothing, so in "x ab cd" the whole shift of +1 comes from "ks", and the join has to be found one
// place further on.
const char kRespellJoin[] =
    "layers 5\nruleset r 0\n  rule 1 0 0 : x : : : k s\n  rule 1 0 0 : \\x20 : b : c : L4 \\x16\nend\n"
    "sequence normout r\n";
// After "b" a new word "z" appears.
const char kSplit[] = "layers 5\nruleset r 0\n  rule 1 0 0 : b : : : b \\x20 z\nend\nsequence normout r\n";
// The case-gender tag "D" becomes "A".
const char kRetag[] = "layers 5\nruleset r 0\n  rule 1 0 0 : D : : : A\nend\nsequence normout r\n";
// A mark opened and never closed, and one closed with no record for it.
const char kOpenMark[] = "layers 5\nruleset r 0\n  rule 1 0 0 : q : : : \\x1E q\nend\nsequence normout r\n";
// The bytes 0x1E and 0x1F enclose a case-gender tag in layer 1, as the expected trace of "dem"
// shows. The doubled backslash keeps the escape as text inside the grammar instead of putting the
// raw byte there.
const char kStrayMark[] = "layers 5\nruleset r 0\n  rule 1 0 0 : q : : : \\x1E A \\x1F q\nend\nsequence normout r\n";
// Every 'a' becomes four: a long text runs out of room.
const char kOverflow[] = "layers 5\nruleset r 0\n  rule 1 0 0 : a : : : a a a a\nend\nsequence normout r\n";

// Turns a row's sentence into a test name, since googletest accepts no blanks or punctuation
// there: "a join makes one record of two" gives "AJoinMakesOneRecordOfTwo". Names must be unique
// within a suite, so two rows may not differ in punctuation alone.
std::string caseName(const char *pText) {
    std::string name;
    bool upper = true;
    for (const char *p = pText; *p != '\0'; ++p) {
        // The cast matters because the character functions are undefined for negative values,
        // which a plain char may hold.
        if (std::isalnum(static_cast<unsigned char>(*p)) == 0) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
}

// What a record holds afterwards: positions, transcription, tag, pause.
using Word = std::tuple<int, int, std::optional<std::string>, std::optional<std::string>, int>;

// A null pointer becomes an empty optional, which differs from an empty string, so a row can
// demand that a record has no transcription or no tag. The default pause of -1 is what rows expect
// for a record that was given none.
Word wordOf(int from, int to, const char *pPhon, const char *pTag = nullptr, int silDur = -1) {
    return Word{from, to, pPhon != nullptr ? std::optional<std::string>(pPhon) : std::nullopt,
                pTag != nullptr ? std::optional<std::string>(pTag) : std::nullopt, silDur};
}

// Reduces the records to the five compared fields, keeping their order, so one vector comparison
// checks count, order and content together.
std::vector<Word> wordsOf(const std::vector<ReadWord> &read) {
    std::vector<Word> words;
    for (const ReadWord &w : read) words.emplace_back(w.from, w.to, w.phon, w.tntag, w.silDur);
    return words;
}

// Works on its own copy and returns it, so it can wrap dctWord directly inside a table row.
TestWord withPause(TestWord w, uint16_t pause) {
    w.silDur = pause;
    return w;
}

// Rows fill this by position, so a field added or moved here must be added or moved in every row.
// The fields up to cellB describe the sentence before the request, the rest what must be found
// after it.
struct NormCase {
    const char *name;
    const char *grammar;
    bool useTnTag;
    std::string text;
    std::vector<TestMarker> markers;
    std::vector<TestWord> words;
    uint32_t cellB;
    // Afterwards:
    std::string newText;
    std::vector<Word> newWords;
    // Marker positions need not start at 0 as word records do: with the sentence marker at 100,
    // the word at text offset 3 has its marker at 103.
    std::vector<uint32_t> positions;  // the markers' current positions
    uint32_t firstLength;             // the first marker's current length
    // The start value plus the change in text length, in unsigned 32-bit arithmetic. "though it"
    // shrinks from 9 to 6 characters, so 1 - 3 gives 0xFFFFFFFE.
    uint32_t newCellB;
    // Pairs of a layer's prefix and its expected trace; an empty list checks none. A mark takes
    // three places in layer 1, which layer 4 matches with three tildes, so the layers stay
    // aligned.
    std::vector<std::pair<std::string, std::string>> traces;
};

// Makes googletest print the row's name instead of the raw bytes of the struct. It is found
// through the argument's type and so must stay in the same namespace.
void PrintTo(const NormCase &c, std::ostream *pOut) { *pOut << c.name; }

// In "ab xd ef" the "x" at offset 3 becomes "ks". The record 3..5 grows to 3..6 and 6..8 moves to
// 7..9; the marker at 103 stays because it stands before the change, while those at 104 and 106
// move on by one. A join drops a record but no marker: in "ab cd ef" the marker at 3 survives
// although the record there is merged into 0..5, which also takes over the pause of the second
// word.
const NormCase kCases[] = {
    {"output equal to the input changes nothing", kKeep, false, "ab cd",
     {{MARKER_SYNC, 10, 5}, {MARKER_WORD, 10}, {MARKER_WORD, 13}},
     {dctWord(0, 2, "p"), dctWord(3, 5, "q")}, 7,
     "ab cd", {wordOf(0, 2, "p"), wordOf(3, 5, "q")}, {10, 10, 13}, 5, 7,
     {{"L1: ", "ab cd"}, {"L2: ", "NN NN"}, {"L3: ", "mm mm"}, {"L4: ", "ab cd"}, {"L5: ", "<none>"}}},
    {"a longer word moves every later word and marker", kRespell, false, "ab xd ef",
     {{MARKER_SYNC, 100, 8}, {MARKER_WORD, 100}, {MARKER_WORD, 103}, {MARKER_INSERT_PAUSE, 104}, {MARKER_WORD, 106}},
     {dctWord(0, 2, "p"), dctWord(3, 5, "q"), dctWord(6, 8, "r")}, 5,
     "ab ksd ef", {wordOf(0, 2, "p"), wordOf(3, 6, "q"), wordOf(7, 9, "r")}, {100, 100, 103, 105, 107}, 9, 6, {}},
    {"a marker on a one-letter word stays before it", kRespell, false, "a x b",
     {{MARKER_SYNC, 0, 5}, {MARKER_WORD, 2}, {MARKER_WORD, 4}},
     {dctWord(0, 1, "p"), dctWord(2, 3, "q"), dctWord(4, 5, "r")}, 0,
     "a ks b", {wordOf(0, 1, "p"), wordOf(2, 4, "q"), wordOf(5, 6, "r")}, {0, 2, 5}, 6, 1, {}},
    {"a shorter word shifts back and cell B takes the negative shift", kShorten, false, "though it",
     {{MARKER_SYNC, 0, 9}, {MARKER_WORD, 0}, {MARKER_WORD, 7}},
     {dctWord(0, 6, "p"), dctWord(7, 9, "q")}, 1,
     "tho it", {wordOf(0, 3, "p"), wordOf(4, 6, "q")}, {0, 0, 4}, 6, 0xFFFFFFFEu, {}},
    {"a join makes one record of two", kJoin, false, "ab cd ef",
     {{MARKER_SYNC, 0, 8}, {MARKER_WORD, 0}, {MARKER_WORD, 3}, {MARKER_WORD, 6}},
     {dctWord(0, 2, "pa"), withPause(dctWord(3, 5, "pc"), 50), dctWord(6, 8, "pe")}, 3,
     "ab-cd ef", {wordOf(0, 5, "pa-pc", nullptr, 50), wordOf(6, 8, "pe")}, {0, 0, 3, 6}, 8, 3, {}},
    {"markers after a join follow an earlier respelling", kRespellJoin, false, "x ab cd",
     {{MARKER_SYNC, 0, 7}, {MARKER_WORD, 0}, {MARKER_WORD, 2}, {MARKER_WORD, 5}},
     {dctWord(0, 1, "p0"), dctWord(2, 4, "p1"), dctWord(5, 7, "p2")}, 0,
     "ks ab-cd", {wordOf(0, 2, "p0"), wordOf(3, 8, "p1-p2")}, {0, 0, 3, 6}, 8, 1, {}},
    // Adjacent words: the separator laid out before "cd" repeats the "b" of
    // "ab", so the output cannot be placed in the text, which stays.
    {"words whose layout cannot be placed in the text leave it unchanged", kJoinInside, false, "x abcd",
     {{MARKER_SYNC, 0, 6}},
     {dctWord(0, 1, "px"), dctWord(2, 4, "pa"), dctWord(4, 6, "pc")}, 0,
     "x abcd", {wordOf(0, 1, "px"), wordOf(2, 4, "pa"), wordOf(4, 6, "pc")}, {0}, 6, 0, {}},
    // Only the transcribed words are laid out: the output is compared with
    // them, so untranscribed words and punctuation keep their places.
    {"untranscribed words and punctuation keep their places", kRespell, false, "I x, b.",
     {{MARKER_SYNC, 0, 7}, {MARKER_WORD, 0}, {MARKER_WORD, 2}, {MARKER_WORD, 5}},
     {dctWord(2, 3, "p"), dctWord(5, 6, "q")}, 0,
     "I ks, b.", {wordOf(2, 4, "p"), wordOf(6, 7, "q")}, {0, 0, 2, 6}, 8, 1, {}},
    {"output words beyond the old ones are ignored", kSplit, false, "ab cd",
     {{MARKER_SYNC, 0, 5}, {MARKER_WORD, 3}},
     {dctWord(0, 2, "p"), dctWord(3, 5, "q")}, 0,
     "ab z", {wordOf(0, 2, "p"), wordOf(3, 4, "q")}, {0, 3}, 4, 0xFFFFFFFFu, {}},
    {"a case-gender mark sets the tag of its record", kRetag, false, "dem",
     {{MARKER_SYNC, 0, 3}},
     {dctWord(0, 3, "p"), tagWord(WORD_CASEGENDER, 1, 3, "D")}, 0,
     "dem", {wordOf(0, 3, "p"), wordOf(1, 3, nullptr, "A")}, {0}, 3, 0,
     {{"L1: ", "d\x1E" "D\x1F" "em"}, {"L2: ", "N   NN"}, {"L4: ", "d~~~em"}}},
    {"a case-gender record at its word's start takes the tag", kRetag, false, "dem",
     {{MARKER_SYNC, 0, 3}},
     {dctWord(0, 3, "p"), tagWord(WORD_CASEGENDER, 0, 3, "D")}, 0,
     "dem", {wordOf(0, 3, "p"), wordOf(0, 3, nullptr, "A")}, {0}, 3, 0, {{"L1: ", "\x1E" "D\x1F" "dem"}}},
    {"a case-gender record after its word appends the mark", kKeep, false, "ab cd",
     {{MARKER_SYNC, 0, 5}},
     {dctWord(0, 2, "p"), tagWord(WORD_CASEGENDER, 2, 2, "T"), dctWord(3, 5, "q")}, 0,
     "ab cd", {wordOf(0, 2, "p"), wordOf(2, 2, nullptr, "T"), wordOf(3, 5, "q")}, {0}, 5, 0,
     {{"L1: ", "ab\x1ET\x1F cd"}, {"L4: ", "ab~~~ cd"}}},
    {"the span layer is set with the flag", kKeep, true, "ab cd",
     {{MARKER_SYNC, 0, 5}},
     {tagWord(WORD_INT_TN, 0, 5, "<a>"), dctWord(0, 2, "p"), dctWord(3, 5, "q")}, 0,
     "ab cd", {wordOf(0, 5, nullptr, "<a>"), wordOf(0, 2, "p"), wordOf(3, 5, "q")}, {0}, 5, 0,
     {{"L5: ", "Xa~Ya"}}},
    {"a missing module changes nothing", kNoModule, false, "ab",
     {{MARKER_SYNC, 0, 2}}, {dctWord(0, 2, "p")}, 4,
     "ab", {wordOf(0, 2, "p")}, {0}, 2, 4, {}},
};

class FeNormOutCaseTest : public SentenceStageTest, public ::testing::WithParamInterface<NormCase> {};

TEST_P(FeNormOutCaseTest, RewritesTheOrthographyAndMovesEveryPosition) {
    const NormCase &c = GetParam();
    usePackage(c.grammar, c.useTnTag);
    // Set before the stages are opened and run, as the layer traces compared at the end are
    // produced during the run.
    log.setLevel(5);
    sentence = TestSentence{c.text, c.markers, c.words, 1};
    setCells = true;
    // Starting from values such as 5 or 7 tells a shift added to the cell from one that overwrites
    // it.
    startCellB = c.cellB;
    ASSERT_EQ(openStages({"fe/fe_normout"}), kOk);
    // The argument is not the text under test; that comes from `sentence`.
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(readText(database()), c.newText);
    EXPECT_EQ(wordsOf(readDatabaseWords(database())), c.newWords);
    std::vector<uint32_t> positions;
    const std::vector<TestMarker> markers = readMarkers(database());
    for (const TestMarker &m : markers) positions.push_back(m.curPos);
    EXPECT_EQ(positions, c.positions);
    // Stops here if no marker came back, since the next check reads the first element.
    ASSERT_FALSE(markers.empty());
    EXPECT_EQ(markers[0].curLen, c.firstLength);
    EXPECT_EQ(cellB, c.newCellB);
    for (const auto &[prefix, text] : c.traces) EXPECT_EQ(layerTrace(prefix), text) << prefix;
}

INSTANTIATE_TEST_SUITE_P(Sentences, FeNormOutCaseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NormCase> &p) { return caseName(p.param.name); });

struct RefusalCase {
    const char *name;
    const char *grammar;
    std::string text;
    std::vector<TestMarker> markers;
    std::vector<TestWord> words;
    ResultCode rc;  // kOk: the stage succeeds and leaves the sentence as it was
    uint32_t message;  // reported on the way
};

void PrintTo(const RefusalCase &c, std::ostream *pOut) { *pOut << c.name; }

// The first three rows share one result code and message although their causes differ: two are
// produced by the rules, while the word 0..3 in a text of two letters is wrong before any rule
// applies. The overflow row is the exception to failing: 300 letters would become 1200, yet the
// request succeeds, reports 42005 and keeps the old text.
const RefusalCase kRefusals[] = {
    {"a mark without its closing byte", kOpenMark, "aq", {{MARKER_SYNC, 0, 2}}, {dctWord(0, 2, "p")}, 0x8B802007u,
     43001},
    {"a mark without a case-gender record", kStrayMark, "aq", {{MARKER_SYNC, 0, 2}}, {dctWord(0, 2, "p")},
     0x8B802007u, 43001},
    {"a word outside the text", kKeep, "aq", {{MARKER_SYNC, 0, 2}}, {dctWord(0, 3, "p")}, 0x8B802007u, 43001},
    {"a sentence without markers", kKeep, "aq", {}, {dctWord(0, 2, "p")}, 0x89203E0Eu, 20017},
    {"a run that overflows", kOverflow, std::string(300, 'a'), {{MARKER_SYNC, 0, 300}}, {dctWord(0, 300, "p")},
     kOk, 42005},
};

class FeNormOutRefusalTest : public SentenceStageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FeNormOutRefusalTest, LeavesTheSentenceAsItWas) {
    const RefusalCase &c = GetParam();
    usePackage(c.grammar);
    sentence = TestSentence{c.text, c.markers, c.words, 1};
    setCells = true;
    startCellB = 9;
    ASSERT_EQ(openStages({"fe/fe_normout"}), kOk);
    EXPECT_EQ(process("x"), c.rc);
    if (c.message != 0) {
        EXPECT_TRUE(log.hasError(c.message));
    }
    EXPECT_EQ(readText(database()), c.text);
    // Reads the first record unconditionally, so every row needs at least one word.
    EXPECT_EQ(readDatabaseWords(database())[0].from, 0);
    // Cell B is compared only where the request succeeds, which here is the overflow row; for a
    // failed request nothing is asserted about it.
    if (rc_Ok(c.rc)) {
        EXPECT_EQ(cellB, 9u);
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, FeNormOutRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &p) { return caseName(p.param.name); });

class FeNormOutTest : public SentenceStageTest {
protected:
    // `words` one-letter words "a" joined by blanks, with `letters`
    // replacing the words at their ordinals.
    void manyWords(size_t words, const std::vector<std::pair<size_t, char>> &letters) {
        // Word i covers 2i to 2i+1, so n words make a text of 2n-1 characters. Each transcription
        // carries its ordinal, which shows afterwards which records were merged. Positions are
        // cast to 16 bits, so the count must not exceed 32768. If an ordinal is listed twice in
        // `letters`, the later entry wins.
        std::string text;
        sentence = TestSentence{};
        for (size_t i = 0; i < words; ++i) {
            char letter = 'a';
            for (const auto &[at, c] : letters)
                if (at == i) letter = c;
            if (i != 0) text += ' ';
            const auto from = static_cast<uint16_t>(text.size());
            text += letter;
            sentence.words.push_back(dctWord(from, static_cast<uint16_t>(from + 1), "p" + std::to_string(i)));
        }
        sentence.text = text;
        sentence.markers = {{MARKER_SYNC, 0, static_cast<uint32_t>(text.size())}};
    }
};

// Ordinal 260 equals 4 in eight bits, so a "b" is placed at both. Only the one followed by "c" may
// join; a truncated ordinal would merge words 4 and 5 instead.
TEST_F(FeNormOutTest, JoinsWordsOfAnyOrdinal) {
    usePackage(kJoin);
    manyWords(300, {{4, 'b'}, {260, 'b'}, {261, 'c'}});
    ASSERT_EQ(openStages({"fe/fe_normout"}), kOk);
    ASSERT_EQ(process("x"), kOk);
    const std::vector<ReadWord> words = readDatabaseWords(database());
    ASSERT_EQ(words.size(), 299u);
    EXPECT_EQ(words[4].phon, "p4");
    EXPECT_EQ(words[5].phon, "p5");
    EXPECT_EQ(words[260].phon, "p260-p261");
    // Word 260 starts at 2 * 260 = 520, and its partner 261 ends at 523. One join leaves 299 of
    // the 300 records, so p262 moves up to index 261.
    EXPECT_EQ(words[260].from, 520);
    EXPECT_EQ(words[260].to, 523);
    EXPECT_EQ(words[261].phon, "p262");
    EXPECT_EQ(readText(database())->substr(518, 7), "a b-c a");
}

TEST_F(FeNormOutTest, JoinsMoreThanAHundredAndTwentyEightPairs) {
    // Every blank between two "a" words asks for a join, so 200 words collapse through 199 joins
    // into one record over all 399 characters.
    const char kJoinAll[] = "layers 5\nruleset r 0\n  rule 1 0 0 : \\x20 : a : a : L4 \\x16\nend\nsequence normout r\n";
    usePackage(kJoinAll);
    manyWords(200, {});
    ASSERT_EQ(openStages({"fe/fe_normout"}), kOk);
    ASSERT_EQ(process("x"), kOk);
    const std::vector<ReadWord> words = readDatabaseWords(database());
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].from, 0);
    EXPECT_EQ(words[0].to, 399);
    std::string phon = "p0";
    for (int i = 1; i < 200; ++i) phon += "-p" + std::to_string(i);
    EXPECT_EQ(words[0].phon, phon);
    std::string text = "a";
    for (int i = 1; i < 200; ++i) text += "-a";
    EXPECT_EQ(readText(database()), text);
}

TEST_F(FeNormOutTest, RefusesANewTextBeyondTheFieldBeforeWritingAnything) {
    // Five laid-out words each become 200 letters long; the rest of the
    // text is one long word no layer holds.
    std::string grammar = "layers 5\nruleset r 0\n  rule 1 0 0 : x : : :";
    for (int i = 0; i < 200; ++i) grammar += " x";
    grammar += "\nend\nsequence normout r\n";
    usePackage(grammar);
    // The text has 10 + 65000 = 65010 characters. Each "x" grows by 199, adding 995, and the
    // resulting 66005 exceeds 65535, the largest 16-bit value.
    std::string text = "x x x x x " + std::string(65000, 'y');
    sentence = TestSentence{text, {{MARKER_SYNC, 0, static_cast<uint32_t>(text.size())}}, {}, 1};
    for (uint16_t i = 0; i < 5; ++i)
        sentence.words.push_back(dctWord(static_cast<uint16_t>(2 * i), static_cast<uint16_t>(2 * i + 1), "p"));
    setCells = true;
    startCellB = 9;
    ASSERT_EQ(openStages({"fe/fe_normout"}), kOk);
    EXPECT_EQ(process("x"), 0x8B802007u);
    EXPECT_TRUE(log.hasError(43001));
    EXPECT_EQ(readText(database()), text);
    // The last short word still ends at 9 and the marker keeps its old length, which shows that no
    // record was updated before the size was refused.
    EXPECT_EQ(readDatabaseWords(database())[4].to, 9);
    EXPECT_EQ(readMarkers(database())[0].curLen, text.size());
}

// "colour" loses one letter, so "to" moves from 9 to 8 and its marker follows. The join then
// merges 8..10 and 11..14 into 8..14 without a further shift.
TEST_F(FeNormOutTest, TheSampleGrammarRespellsAndJoins) {
    usePackage(sampleGrammar());
    sentence = TestSentence{"a colour to day", {{MARKER_SYNC, 0, 15}, {MARKER_WORD, 9}},
                            {dctWord(0, 1, "@"), dctWord(2, 8, "kVl@"), dctWord(9, 11, "tu:"), dctWord(12, 15, "deI")},
                            1};
    ASSERT_EQ(openStages({"fe/fe_normout"}), kOk);
    ASSERT_EQ(process("x"), kOk);
    EXPECT_EQ(readText(database()), "a color to-day");
    EXPECT_EQ(wordsOf(readDatabaseWords(database())), (std::vector<Word>{wordOf(0, 1, "@"), wordOf(2, 7, "kVl@"),
                                                                  wordOf(8, 14, "tu:-deI")}));
    EXPECT_EQ(readMarkers(database())[1].curPos, 8u);
}

TEST_F(FeNormOutTest, EveryAllocationFailureFailsTheRequest) {
    // The dictionary look-up makes the rule engine allocate while "normout"
    // runs; its out of memory must fail the request, not pass for "no change".
    usePackage("layers 5\nruleset r 0\n  rule 1 0 0 : x : : : k s\nend\n"
               "ruleset whole 0\n  rule 5 0 0 : toend : : : call look\nend\nruleset look 3\nend\n"
               "sequence normout whole r\n");
    sentence = TestSentence{"xa", {{MARKER_SYNC, 0, 2}}, {dctWord(0, 2, "p")}, 1};
    long failAt = 0;
    // This stage runs ahead of the tested one in the same request, so the count of allocations
    // starts just before "normout" and leaves out those made while opening. The lambda holds
    // failAt by reference and therefore sees the new value on each pass.
    FakeStage &arm = addStage("st/arm");
    arm.process = [this, &failAt](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        host.failNth(failAt);
        return kOk;
    };
    ASSERT_EQ(openStages({"st/arm", "fe/fe_normout"}), kOk);
    bool succeeded = false;
    // Fails the first allocation, then the second and so on, until a request gets through
    // untouched. A request that reports success must carry the full rewrite "ksa"; unchanged text
    // would mean a failure was swallowed. The limit of 400 ends the loop if no request ever
    // succeeds.
    for (failAt = 1; failAt < 400 && !succeeded; ++failAt) {
        SCOPED_TRACE(failAt);
        const ResultCode rc = process("x");
        // Disarms the failure before the text is read back, because after a successful run the
        // armed number has not been reached yet.
        host.failNth(0);
        if (rc_Failed(rc)) continue;
        succeeded = true;
        EXPECT_EQ(readText(database()), "ksa");
    }
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(log.hasError(42000));
}

// Calls the interface directly, without an engine. Version 2 is refused, and the table is used
// only once version 1 has been accepted.
TEST_F(FeNormOutTest, ChecksItsHandleAndTakesInterfaceVersionsUpToOne) {
    const ComponentInterface *pIface = nullptr;
    EXPECT_EQ(fe_normout_GetInterface(2, &pIface), 0x8B802001u);
    ASSERT_EQ(fe_normout_GetInterface(1, &pIface), kOk);
    const StageInterface *pStage = component_AsStage(pIface);
    int object = 0;
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    // Covers both halves of the handle check: a valid pointer with a foreign tag, and the right
    // tag with a null pointer. Each entry point must refuse either one.
    for (const HandlePair h : {HandlePair{&object, 62344}, HandlePair{nullptr, kTagFeNormOut}}) {
        EXPECT_EQ(pStage->common.pfObjClose(h.pObj, h.tag), 0x8B802008u);
        EXPECT_EQ(pStage->common.pfObjReopen(h.pObj, h.tag), 0x8B802008u);
        EXPECT_EQ(pStage->pfProcessStart(h.pObj, h.tag, nullptr, 0), 0x8B802008u);
        EXPECT_EQ(pStage->pfProcess(h.pObj, h.tag, nullptr, 0, &result), 0x8B802008u);
        EXPECT_EQ(pStage->pfProcessEnd(h.pObj, h.tag), 0x8B802008u);
    }
    // The value set before the loop must survive, so pfProcess has to refuse the handle before it
    // writes a result.
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
    EXPECT_EQ(pStage->common.pfObjOpen(nullptr, 0, nullptr, 0, nullptr), 0x8B802007u);
    EXPECT_EQ(pStage->pfResourceLoad, nullptr);
}

}  // namespace
}  // namespace nlex::test
