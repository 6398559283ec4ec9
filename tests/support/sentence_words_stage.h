// A sentence with its markers and word records, written into the engine's
// linguistic database by a fake stage ahead of the stages under test, and
// read back after them.
//
//     TestSentence s{"ab cd", {{MARKER_SYNC, 0, 5}}, {dctWord(0, 2, "ab"), dctWord(3, 5, "cd")}};
//     useSentenceStage(addStage("st/words"), &s);
//     ... openEngine({"st/words", "fe/fe_global"}) ... process("x");
//     std::vector<ReadWord> words = readDatabaseWords(engineDatabase(hEngine));
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/component.h"
#include "support/request_fixture.h"

namespace nlex::test {

// A word record: fields left empty are not written.
struct TestWord {
    uint32_t type = 0;
    std::optional<uint16_t> from, to;
    std::optional<std::string> phon, pos, cgn, tntag, hexa;
    std::optional<uint16_t> silDur, priority;
    std::optional<uint8_t> lng;
};

struct TestMarker {
    uint32_t type;
    uint32_t curPos;
    uint32_t curLen = 0;
    uint32_t value = 0;  // the number of a numeric marker
    bool operator==(const TestMarker &) const = default;
};

struct TestSentence {
    std::optional<std::string> text;  // written with its NUL
    std::vector<TestMarker> markers;  // written when not empty
    std::vector<TestWord> words;      // in chain order
    std::optional<uint32_t> eos;
};

// The sample language's grammar source (data/sample/depes_smp.txt).
std::string sampleGrammar();

// A laid-out dictionary word with a part of speech and case-gender text.
TestWord dctWord(uint16_t from, uint16_t to, const std::string &phon, const std::string &pos = "N",
                 const std::string &cgn = "m");
TestWord typedWord(uint32_t type, uint16_t from, uint16_t to, const std::string &phon);
// A "WORD_CASEGENDER" or "WORD_INT_TN" record with its tag.
TestWord tagWord(uint32_t type, uint16_t from, uint16_t to, const std::string &tag);

// Resets the database and writes the sentence.
ResultCode writeSentence(HandlePair hDatabase, const TestSentence &sentence);

// The stage writes `*pSentence` at every Process (the pointer is read then).
void useSentenceStage(FakeStage &stage, const TestSentence *pSentence);

// What a word record holds after the stages ran; -1 or absent for unset
// fields.
struct ReadWord {
    uint16_t id = 0;
    uint32_t type = 0;
    int from = -1, to = -1;
    std::optional<std::string> phon, tntag;
    int silDur = -1;
};

HandlePair engineDatabase(HandlePair hEngine);
std::vector<ReadWord> readDatabaseWords(HandlePair hDatabase);
// The sentence text without its NUL; absent when not set.
std::optional<std::string> readText(HandlePair hDatabase);
std::vector<TestMarker> readMarkers(HandlePair hDatabase);

// The value cells of the engine's "FE_DEPES" (from a stage's context).
ResultCode depesCells(HandlePair hContext, uint32_t *pCellA, uint32_t *pCellB);
ResultCode setDepesCells(HandlePair hContext, uint32_t cellA, uint32_t cellB);

// A request fixture for the sentence stages: a package with a depes grammar
// assembled from text (entry "depes/smp/main") and a "fecfg" holding "punc"
// and, when asked, "usetntag" 1, the real lexicon and rule engine, and the
// pipeline "st/words" (writing `sentence`), the stages under test, then
// "st/cells" (keeping the rule engine's value cells in cellA and cellB).
class SentenceStageTest : public RequestTest {
protected:
    void usePackage(const std::string &grammar, bool useTnTag = false);
    ResultCode openStages(const std::vector<std::string> &stages);
    HandlePair database() const { return engineDatabase(hEngine); }
    // The text after `prefix` in the last diagnostic holding it ("<none>").
    std::string layerTrace(const std::string &prefix) const;

    TestSentence sentence;
    // Set into the rule engine's value cells by "st/words" when `setCells`.
    bool setCells = false;
    uint32_t startCellA = 0, startCellB = 0;
    uint32_t cellA = 0, cellB = 0;
    // Further engine parameters for openStages.
    std::map<std::string, std::string> params;
};

}  // namespace nlex::test
