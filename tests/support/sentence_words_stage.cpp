// The sentence-writing test stage and the database read-back helpers.
#include "support/sentence_words_stage.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "depesasm/depesasm.h"
#include "dictc/dictc.h"
#include "engine/engine.h"
#include "engine/lingdb.h"
#include "fe/depes_interface.h"
#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/objc.h"

namespace nlex::test {

namespace {

// The count includes the NUL, so "ab" is written as 3 bytes. An empty string still writes its NUL
// and sets the field, while an absent one writes nothing. The count has 16 bits, which limits a
// text to 65534 bytes.
ResultCode writeText(HandlePair h, uint16_t id, uint8_t field, const std::optional<std::string> &text) {
    if (!text) return kOk;
    uint16_t written = 0;
    return LD_writeField(h.pObj, h.tag, id, field, static_cast<uint16_t>(text->size() + 1), text->c_str(), &written);
}

// `T` follows from the optional's type, so the members of `TestWord` must keep the widths of their
// database fields.
template <typename T>
ResultCode writeValue(HandlePair h, uint16_t id, uint8_t field, const std::optional<T> &value) {
    if (!value) return kOk;
    uint16_t written = 0;
    T v = *value;
    return LD_writeField(h.pObj, h.tag, id, field, 1, &v, &written);
}

// Writing stops at the first failure, and fields written before it stay in the record.
ResultCode writeWord(HandlePair h, uint16_t id, const TestWord &w) {
    // The type is a plain number, so `T` has to be named for it to convert to an optional. It is
    // therefore written even when it is 0.
    ResultCode rc = writeValue<uint32_t>(h, id, LD_W_TYPE, w.type);
    if (rc_Ok(rc)) rc = writeValue(h, id, LD_W_FROMPOS, w.from);
    if (rc_Ok(rc)) rc = writeValue(h, id, LD_W_TOPOS, w.to);
    if (rc_Ok(rc)) rc = writeText(h, id, LD_W_PHON, w.phon);
    if (rc_Ok(rc)) rc = writeText(h, id, LD_W_POS, w.pos);
    if (rc_Ok(rc)) rc = writeText(h, id, LD_W_CGN, w.cgn);
    if (rc_Ok(rc)) rc = writeText(h, id, LD_W_TNTAG, w.tntag);
    if (rc_Ok(rc)) rc = writeText(h, id, LD_W_HEXA, w.hexa);
    if (rc_Ok(rc)) rc = writeValue(h, id, LD_W_PRIORITY, w.priority);
    if (rc_Ok(rc)) rc = writeValue(h, id, LD_W_SILDUR, w.silDur);
    if (rc_Ok(rc)) rc = writeValue(h, id, LD_W_LNG, w.lng);
    return rc;
}

// A failed read looks the same as an unset field. One closing NUL is removed, and NULs inside the
// text are kept.
std::optional<std::string> readTextField(HandlePair h, uint16_t id, uint8_t field) {
    uint16_t set = 0;
    if (rc_Failed(LD_enquireField(h.pObj, h.tag, id, field, &set)) || set == 0) return std::nullopt;
    void *p = nullptr;
    uint16_t count = 0;
    if (rc_Failed(LD_readDirectField(h.pObj, h.tag, id, field, &p, &count))) return std::nullopt;
    std::string s(static_cast<const char *>(p), count);
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// The result is an int so that -1 can stand for unset or unreadable without clashing with a stored
// value from 0 to 65535.
int readU16Field(HandlePair h, uint16_t id, uint8_t field) {
    uint16_t set = 0, value = 0, read = 0;
    if (rc_Failed(LD_enquireField(h.pObj, h.tag, id, field, &set)) || set == 0) return -1;
    if (rc_Failed(LD_readField(h.pObj, h.tag, id, field, 1, &value, &read))) return -1;
    return value;
}

// On success the object has been acquired from the context's object table. The caller must release
// it under the same name through the context returned in `ppCtx`, as both cell functions do.
const DepesInterface *depesObject(HandlePair hContext, const ServiceContext **ppCtx, HandlePair *ph) {
    if (rc_Failed(ctx_GetFromHandle(hContext.pObj, hContext.tag, ppCtx))) return nullptr;
    ObjcRecord *pRecord = nullptr;
    if (rc_Failed(objc_GetObject((*ppCtx)->pObjects, kDepesObjectName, &pRecord))) return nullptr;
    *ph = pRecord->hObject;
    return fe_depes_AsInterface(pRecord->pInterface);
}

}  // namespace

// The path climbs from this source file through tests/support and tests to the root, so it depends
// on the path the compiler gives to `__FILE__`. If the file can't be opened, the result is an
// empty string.
std::string sampleGrammar() {
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" /
                      "depes_smp.txt";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TestWord dctWord(uint16_t from, uint16_t to, const std::string &phon, const std::string &pos, const std::string &cgn) {
    TestWord w;
    w.type = WORD_DCT;
    w.from = from;
    w.to = to;
    w.phon = phon;
    w.pos = pos;
    w.cgn = cgn;
    return w;
}

// Since it builds on dctWord, the record also carries the default part of speech "N" and
// case-gender text "m", whatever its type.
TestWord typedWord(uint32_t type, uint16_t from, uint16_t to, const std::string &phon) {
    TestWord w = dctWord(from, to, phon);
    w.type = type;
    return w;
}

// Transcription, part of speech and case-gender text stay unset, so a stage sees a record with
// nothing but type, span and tag.
TestWord tagWord(uint32_t type, uint16_t from, uint16_t to, const std::string &tag) {
    TestWord w;
    w.type = type;
    w.from = from;
    w.to = to;
    w.tntag = tag;
    return w;
}

// The reset comes first, so nothing from an earlier stage or request remains. The sentence record
// found after it is the parent of the words. A failure stops the writing and leaves the part
// already written in the database.
ResultCode writeSentence(HandlePair h, const TestSentence &s) {
    ResultCode rc = LD_reset(h.pObj, h.tag);
    uint16_t sentence = 0;
    if (rc_Ok(rc)) rc = LD_findChild(h.pObj, h.tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc_Ok(rc)) rc = writeText(h, sentence, LD_SE_TEXT, s.text);
    // An empty list leaves the field unset, which differs from a field that holds no markers.
    if (rc_Ok(rc) && !s.markers.empty()) {
        std::vector<PpMarker> markers;
        for (const TestMarker &m : s.markers) {
            PpMarker p{};
            p.type = m.type;
            // Reference and current positions start out equal, as for a text that no stage has
            // changed yet.
            p.refPos = m.curPos;
            p.refLen = m.curLen;
            p.curPos = m.curPos;
            p.curLen = m.curLen;
            p.value.number = m.value;
            markers.push_back(p);
        }
        uint16_t written = 0;
        rc = LD_writeField(h.pObj, h.tag, sentence, LD_SE_MARKERS, static_cast<uint16_t>(markers.size()),
                           markers.data(), &written);
    }
    if (rc_Ok(rc)) rc = writeValue(h, sentence, LD_SE_EOS, s.eos);
    // 0 means that no word exists yet. The first word is created as a child of the sentence and
    // each later one behind its predecessor, so words A, B and C form the chain A, B, C.
    uint16_t previous = 0;
    for (const TestWord &w : s.words) {
        // This check also catches failures from before the loop, so no word is created after a
        // failed text, marker or end field.
        if (rc_Failed(rc)) break;
        uint16_t id = 0;
        rc = previous == 0 ? LD_createChild(h.pObj, h.tag, LD_WORD_REC, sentence, &id)
                           : LD_createNext(h.pObj, h.tag, previous, &id);
        if (rc_Ok(rc)) rc = writeWord(h, id, w);
        previous = id;
    }
    return rc;
}

// The sentence must outlive the requests, since just its address is kept. An earlier Process hook
// of the stage is replaced, while its start and end hooks are untouched.
void useSentenceStage(FakeStage &stage, const TestSentence *pSentence) {
    stage.process = [pSentence](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        return writeSentence(c.hDatabase, *pSentence);
    };
}

HandlePair engineDatabase(HandlePair hEngine) { return static_cast<Engine *>(hEngine.pObj)->hDatabase; }

// Following LD_next from the first word child, the loop ends at id 0 or at a failed step, and the
// records read up to then are returned.
std::vector<ReadWord> readDatabaseWords(HandlePair h) {
    std::vector<ReadWord> words;
    uint16_t id = 0;
    if (rc_Failed(LD_enquireChild(h.pObj, h.tag, LD_WORD_REC, 1, &id))) return words;
    while (id != 0) {
        ReadWord w;
        w.id = id;
        uint16_t read = 0;
        // The type is read without asking whether it is set, so a read that stores nothing leaves
        // the default 0.
        LD_readField(h.pObj, h.tag, id, LD_W_TYPE, 1, &w.type, &read);
        w.from = readU16Field(h, id, LD_W_FROMPOS);
        w.to = readU16Field(h, id, LD_W_TOPOS);
        w.silDur = readU16Field(h, id, LD_W_SILDUR);
        w.phon = readTextField(h, id, LD_W_PHON);
        w.tntag = readTextField(h, id, LD_W_TNTAG);
        words.push_back(w);
        if (rc_Failed(LD_next(h.pObj, h.tag, id, &id))) break;
    }
    return words;
}

std::optional<std::string> readText(HandlePair h) { return readTextField(h, 1, LD_SE_TEXT); }

// The markers are copied out, so the result stays valid when the database is reset. An unreadable
// field gives an empty list.
std::vector<TestMarker> readMarkers(HandlePair h) {
    std::vector<TestMarker> markers;
    void *p = nullptr;
    uint16_t count = 0;
    if (rc_Failed(LD_readDirectField(h.pObj, h.tag, 1, LD_SE_MARKERS, &p, &count))) return markers;
    const auto *pMarkers = static_cast<const PpMarker *>(p);
    // A marker of a string type has no number to compare, so its value is reported as 0.
    for (uint16_t i = 0; i < count; ++i)
        markers.push_back(TestMarker{pMarkers[i].type, pMarkers[i].curPos, pMarkers[i].curLen,
                                     ppmarker_IsStringType(pMarkers[i].type) ? 0 : pMarkers[i].value.number});
    return markers;
}

// Cell B is read just when cell A could be, so after a failure the outputs may be partly filled.
ResultCode depesCells(HandlePair hContext, uint32_t *pCellA, uint32_t *pCellB) {
    const ServiceContext *pCtx = nullptr;
    HandlePair h{};
    const DepesInterface *pDepes = depesObject(hContext, &pCtx, &h);
    if (pDepes == nullptr) return 0x80000000u;
    ResultCode rc = pDepes->pfGetValue(h.pObj, h.tag, pCellA, kDepesCellA);
    if (rc_Ok(rc)) rc = pDepes->pfGetValue(h.pObj, h.tag, pCellB, kDepesCellB);
    // The release runs whether or not the reads succeeded, which balances the acquisition in
    // depesObject on both paths.
    objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
    return rc;
}

// The cells are set one after the other, so if the second call fails, cell A may already hold its
// new value.
ResultCode setDepesCells(HandlePair hContext, uint32_t cellA, uint32_t cellB) {
    const ServiceContext *pCtx = nullptr;
    HandlePair h{};
    const DepesInterface *pDepes = depesObject(hContext, &pCtx, &h);
    if (pDepes == nullptr) return 0x80000000u;
    ResultCode rc = pDepes->pfSetValue(h.pObj, h.tag, cellA, kDepesCellA);
    if (rc_Ok(rc)) rc = pDepes->pfSetValue(h.pObj, h.tag, cellB, kDepesCellB);
    objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
    return rc;
}

// Call this before openStages, because the entries are taken up when the engine opens. A failed
// assertion leaves just this method and the test body carries on, so a test that must stop has to
// check for the failure itself.
void SentenceStageTest::usePackage(const std::string &grammar, bool useTnTag) {
    std::vector<uint8_t> file;
    std::string error;
    ASSERT_TRUE(depesasm::assemble(grammar, &file, &error)) << error;
    // The entry names use the same "smp" and "main" that openStages passes as "langcode" and
    // "fecfg", so keep them in step.
    packageEntries.emplace_back("depes_smp_main", std::string(file.begin(), file.end()));
    dictc::Options options;
    options.separator = '\t';
    dictc::Dictionary fecfg{"fecfg", {{"punc", ".,;:!?"}}, options};
    if (useTnTag) fecfg.entries.emplace_back("usetntag", "1");
    dictc::Entry entry;
    ASSERT_TRUE(dictc::compile({fecfg}, {}, &entry, &error)) << error;
    packageEntries.emplace_back("sysdct_smp_main", std::string(entry.bytes.begin(), entry.bytes.end()));
    // The fake lexicon finds nothing, so the dictionary compiled above would have no effect
    // without this switch.
    realLexicon = true;
    // This assignment replaces the whole list, so a test that needs further objects must add them
    // after this call.
    extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
}

// The two fake stages enclose the stages under test: the first prepares their input and the last
// captures the cell values they leave behind. The hooks read the fixture's members at each
// request, so a test can change `sentence` or the start cells between requests.
ResultCode SentenceStageTest::openStages(const std::vector<std::string> &stages) {
    addStage("st/words").process = [this](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        ResultCode rc = writeSentence(c.hDatabase, sentence);
        // The start values are set before the stages under test run, and just when the sentence
        // was written in full.
        if (rc_Ok(rc) && setCells) rc = setDepesCells(c.hContext, startCellA, startCellB);
        return rc;
    };
    FakeStage &cells = addStage("st/cells");
    cells.process = [this](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        return depesCells(c.hContext, &cellA, &cellB);
    };
    std::vector<std::string> components{"st/words"};
    components.insert(components.end(), stages.begin(), stages.end());
    components.push_back("st/cells");
    std::map<std::string, std::string> all = params;
    // Inserting into a map keeps existing keys, so a "langcode" given in `params` wins over "smp"
    // here.
    all.insert({{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}});
    return openEngine(components, all);
}

std::string SentenceStageTest::layerTrace(const std::string &prefix) const {
    std::string found = "<none>";
    for (const LogSink::Diagnostic &d : log.diagnostics()) {
        const size_t at = d.text.find(prefix);
        if (at != std::string::npos) found = d.text.substr(at + prefix.size());
    }
    return found;
}

}  // namespace nlex::test
