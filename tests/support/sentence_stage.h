// A scripted sentence for tests of the database stages: a fake stage placed
// ahead of the stages under test resets the request's linguistic database
// and writes the sentence text, its markers and word records as a script
// says; after the request the word records are read back from the engine's
// database.
//
//     SentenceScript s;
//     s.text = "the lead pipe";
//     s.words = {dct(0, 3), dct(4, 8).tag("noun").priority(5), ...};
//     addStage("st/words").process = writer(&s);
//     ASSERT_EQ(openEngine({"st/words", "fe/fe_pos"}, params), kOk);
//     EXPECT_EQ(process("x"), kOk);
//     std::vector<WordRecord> out = readWords(hEngine);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/request_fixture.h"
#include "support/sentence_words_stage.h"

namespace nlex::test {

// One word record as written or read back; an empty optional is an unset
// field.
struct WordRecord {
    uint16_t id = 0;
    std::optional<uint32_t> type;
    std::optional<uint16_t> from;
    std::optional<uint16_t> to;
    std::optional<std::string> phon;
    std::optional<std::string> tntag;
    std::optional<std::string> pos;
    std::optional<std::string> cgn;
    std::optional<uint16_t> priority;
    std::optional<uint16_t> sildur;
    std::optional<uint8_t> lng;

    WordRecord &withTag(const std::string &t) { tntag = t; return *this; }
    WordRecord &withPos(const std::string &p, const std::string &c = "") { pos = p; cgn = c; return *this; }
    WordRecord &withPriority(uint16_t p) { priority = p; return *this; }
    WordRecord &withLanguage(uint8_t l) { lng = l; return *this; }
    WordRecord &withPause(uint16_t d) { sildur = d; return *this; }
    WordRecord &withPhon(const std::string &p) { phon = p; return *this; }
};

// A record of the type with its span; "WORD_DCT", "WORD_CROSSTOKEN" and
// "WORD_USER" records get the transcription "p" unless a test gives one.
WordRecord word(uint32_t type, uint16_t from, uint16_t to);

struct ScriptMarker {
    uint32_t type;
    uint32_t curPos;
    uint32_t value;
};

struct SentenceScript {
    std::optional<std::string> text;  // written with its NUL; unset: no LD_SE_TEXT
    bool markers = true;              // false: no LD_SE_MARKERS
    uint32_t markerBase = 0;          // curPos of the leading sync marker
    std::vector<ScriptMarker> marks;  // after the sync marker, positions relative to the base
    std::vector<WordRecord> words;    // in chain order
};

// The Process hook of the writing stage.
StageHook writer(const SentenceScript *pScript);

// The word records of the engine's database, in chain order.
std::vector<WordRecord> readWords(HandlePair hEngine);
// The sentence text of the engine's database, without its NUL.
std::string readSentenceText(HandlePair hEngine);

}  // namespace nlex::test
