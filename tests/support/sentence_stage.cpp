// The scripted sentence writer (over the sentence writer of
// sentence_words_stage) and the word-record reader.
#include "support/sentence_stage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "engine/lingdb.h"
#include "pp/marker.h"

namespace nlex::test {

namespace {

// The script as the sentence writer takes it: the sync marker at the base
// ahead of the script's markers.
TestSentence sentenceOf(const SentenceScript &s) {
    TestSentence out;
    out.text = s.text;
    // Without markers the list stays empty, and writeSentence then leaves the marker field unset.
    if (s.markers) {
        // Script positions are shifted by the base: with a base of 100, a mark at 5 is written at
        // 105, while the sync marker sits at 100 itself.
        out.markers.push_back(TestMarker{MARKER_SYNC, s.markerBase});
        for (const ScriptMarker &m : s.marks)
            out.markers.push_back(TestMarker{m.type, s.markerBase + m.curPos, 0, m.value});
    }
    for (const WordRecord &w : s.words) {
        TestWord t;
        // The type is not optional in `TestWord`, so an unset type is written as 0 and reads back
        // as set.
        t.type = w.type.value_or(0);
        t.from = w.from;
        t.to = w.to;
        t.phon = w.phon;
        t.tntag = w.tntag;
        t.pos = w.pos;
        t.cgn = w.cgn;
        t.priority = w.priority;
        t.silDur = w.sildur;
        t.lng = w.lng;
        out.words.push_back(t);
    }
    return out;
}

// Asking whether the field is set keeps an unset field apart from a stored 0. `T` must have the
// width of the field, since the database writes straight into `value`.
template <typename T>
std::optional<T> readFixed(void *pDb, uint32_t tag, uint16_t id, uint8_t field) {
    uint16_t set = 0;
    if (LD_enquireField(pDb, tag, id, field, &set) != kOk || set == 0) return std::nullopt;
    T value{};
    uint16_t read = 0;
    EXPECT_EQ(LD_readField(pDb, tag, id, field, 1, &value, &read), kOk);
    return value;
}

// An unset field gives no value, while a set field without data gives an empty string.
std::optional<std::string> readText(void *pDb, uint32_t tag, uint16_t id, uint8_t field) {
    uint16_t set = 0;
    if (LD_enquireField(pDb, tag, id, field, &set) != kOk || set == 0) return std::nullopt;
    void *pData = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(LD_readDirectField(pDb, tag, id, field, &pData, &count), kOk);
    if (pData == nullptr) return std::string();
    const char *p = static_cast<const char *>(pData);
    // Every stage writes its texts with one NUL, counted.
    EXPECT_GT(count, 0u);
    EXPECT_EQ(p[count - 1], '\0') << "text field " << unsigned(field) << " of record " << id;
    // The text ends at the first NUL within the counted bytes, so "ab" stored with a count of 3
    // comes back as 2 characters.
    return std::string(p, strnlen(p, count));
}

}  // namespace

WordRecord word(uint32_t type, uint16_t from, uint16_t to) {
    WordRecord w;
    w.type = type;
    w.from = from;
    w.to = to;
    // Other types keep the transcription unset, so the field is not written for them.
    if (type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER) w.phon = "p";
    return w;
}

// The hook keeps the pointer and converts the script at each call. The script must outlive the
// requests, and changes made between them take effect.
StageHook writer(const SentenceScript *pScript) {
    return [pScript](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        return writeSentence(c.hDatabase, sentenceOf(*pScript));
    };
}

// The engine must still be open, because the records are read from its live database. Record 1,
// whose word children are followed here, is the sentence.
std::vector<WordRecord> readWords(HandlePair hEngine) {
    const HandlePair hDb = static_cast<Engine *>(hEngine.pObj)->hDatabase;
    std::vector<WordRecord> out;
    uint16_t id = 0;
    // A failed enquiry gives an empty list, the same result as a sentence without words.
    if (LD_enquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id) != kOk) return out;
    while (id != 0) {
        WordRecord w;
        w.id = id;
        w.type = readFixed<uint32_t>(hDb.pObj, hDb.tag, id, LD_W_TYPE);
        w.from = readFixed<uint16_t>(hDb.pObj, hDb.tag, id, LD_W_FROMPOS);
        w.to = readFixed<uint16_t>(hDb.pObj, hDb.tag, id, LD_W_TOPOS);
        w.phon = readText(hDb.pObj, hDb.tag, id, LD_W_PHON);
        w.tntag = readText(hDb.pObj, hDb.tag, id, LD_W_TNTAG);
        w.pos = readText(hDb.pObj, hDb.tag, id, LD_W_POS);
        w.cgn = readText(hDb.pObj, hDb.tag, id, LD_W_CGN);
        w.priority = readFixed<uint16_t>(hDb.pObj, hDb.tag, id, LD_W_PRIORITY);
        w.sildur = readFixed<uint16_t>(hDb.pObj, hDb.tag, id, LD_W_SILDUR);
        w.lng = readFixed<uint8_t>(hDb.pObj, hDb.tag, id, LD_W_LNG);
        out.push_back(w);
        // The record is stored before the step to the next one, so a failing step ends the list
        // but keeps what was read. An id of 0 marks the end of the chain.
        if (LD_nextInSent(hDb.pObj, hDb.tag, id, &id) != kOk) break;
    }
    return out;
}

// An unset text and an empty one both come back as an empty string. The readText overload taking a
// database handle tells them apart.
std::string readSentenceText(HandlePair hEngine) {
    const HandlePair hDb = static_cast<Engine *>(hEngine.pObj)->hDatabase;
    std::optional<std::string> text = readText(hDb.pObj, hDb.tag, 1, LD_SE_TEXT);
    return text ? *text : std::string();
}

}  // namespace nlex::test
