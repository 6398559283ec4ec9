// The scripted sentence writer and the word-record reader.
#include "support/sentence_stage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"
#include "engine/lingdb.h"
#include "pp/marker.h"

namespace nlex::test {

namespace {

ResultCode writeText(void *pDb, uint32_t tag, uint16_t id, uint8_t field, const std::string &text) {
    uint16_t written = 0;
    return LD_writeField(pDb, tag, id, field, static_cast<uint16_t>(text.size() + 1), text.c_str(), &written);
}

template <typename T>
ResultCode writeFixed(void *pDb, uint32_t tag, uint16_t id, uint8_t field, T value) {
    uint16_t written = 0;
    return LD_writeField(pDb, tag, id, field, 1, &value, &written);
}

ResultCode writeWord(void *pDb, uint32_t tag, uint16_t id, const WordRecord &w) {
    ResultCode rc = kOk;
    auto keep = [&rc](ResultCode r) {
        if (rc_Ok(rc)) rc = r;
    };
    if (w.type) keep(writeFixed(pDb, tag, id, LD_W_TYPE, *w.type));
    if (w.from) keep(writeFixed(pDb, tag, id, LD_W_FROMPOS, *w.from));
    if (w.to) keep(writeFixed(pDb, tag, id, LD_W_TOPOS, *w.to));
    if (w.phon) keep(writeText(pDb, tag, id, LD_W_PHON, *w.phon));
    if (w.tntag) keep(writeText(pDb, tag, id, LD_W_TNTAG, *w.tntag));
    if (w.pos) keep(writeText(pDb, tag, id, LD_W_POS, *w.pos));
    if (w.cgn) keep(writeText(pDb, tag, id, LD_W_CGN, *w.cgn));
    if (w.priority) keep(writeFixed(pDb, tag, id, LD_W_PRIORITY, *w.priority));
    if (w.sildur) keep(writeFixed(pDb, tag, id, LD_W_SILDUR, *w.sildur));
    if (w.lng) keep(writeFixed(pDb, tag, id, LD_W_LNG, *w.lng));
    return rc;
}

ResultCode writeScript(void *pDb, uint32_t tag, const SentenceScript &s) {
    ResultCode rc = LD_reset(pDb, tag);
    if (rc_Failed(rc)) return rc;
    const uint16_t sentence = 1;
    if (s.text) rc = writeText(pDb, tag, sentence, LD_SE_TEXT, *s.text);
    if (rc_Ok(rc) && s.markers) {
        std::vector<PpMarker> markers;
        PpMarker sync{};
        sync.type = MARKER_SYNC;
        sync.curPos = s.markerBase;
        markers.push_back(sync);
        for (const ScriptMarker &m : s.marks) {
            PpMarker p{};
            p.type = m.type;
            p.curPos = s.markerBase + m.curPos;
            p.value.number = m.value;
            markers.push_back(p);
        }
        uint16_t written = 0;
        rc = LD_writeField(pDb, tag, sentence, LD_SE_MARKERS, static_cast<uint16_t>(markers.size()),
                           markers.data(), &written);
    }
    uint16_t last = 0;
    for (const WordRecord &w : s.words) {
        if (rc_Failed(rc)) break;
        uint16_t id = 0;
        rc = last == 0 ? LD_createChild(pDb, tag, LD_WORD_REC, sentence, &id) : LD_createNext(pDb, tag, last, &id);
        if (rc_Ok(rc)) rc = writeWord(pDb, tag, id, w);
        last = id;
    }
    return rc;
}

template <typename T>
std::optional<T> readFixed(void *pDb, uint32_t tag, uint16_t id, uint8_t field) {
    uint16_t set = 0;
    if (LD_enquireField(pDb, tag, id, field, &set) != kOk || set == 0) return std::nullopt;
    T value{};
    uint16_t read = 0;
    EXPECT_EQ(LD_readField(pDb, tag, id, field, 1, &value, &read), kOk);
    return value;
}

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
    return std::string(p, strnlen(p, count));
}

}  // namespace

WordRecord word(uint32_t type, uint16_t from, uint16_t to) {
    WordRecord w;
    w.type = type;
    w.from = from;
    w.to = to;
    if (type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER) w.phon = "p";
    return w;
}

StageHook writer(const SentenceScript *pScript) {
    return [pScript](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        return writeScript(c.hDatabase.pObj, c.hDatabase.tag, *pScript);
    };
}

std::vector<WordRecord> readWords(HandlePair hEngine) {
    const HandlePair hDb = static_cast<Engine *>(hEngine.pObj)->hDatabase;
    std::vector<WordRecord> out;
    uint16_t id = 0;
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
        if (LD_nextInSent(hDb.pObj, hDb.tag, id, &id) != kOk) break;
    }
    return out;
}

std::string readSentenceText(HandlePair hEngine) {
    const HandlePair hDb = static_cast<Engine *>(hEngine.pObj)->hDatabase;
    std::optional<std::string> text = readText(hDb.pObj, hDb.tag, 1, LD_SE_TEXT);
    return text ? *text : std::string();
}

}  // namespace nlex::test
