// Requests through nlex_Process over the sample language's data with the
// text-normalisation stages: a first stage writes what the database's
// first stage leaves (the sentence text, its markers, the basic tokens and
// the user records, each user record after the first non-blank token of
// its span), the stages under test follow, and a last stage keeps the
// sentence text, markers, token records and value cell B as they are
// then.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "engine/lingdb.h"
#include "fe/depes_interface.h"
#include "fe/tn_first_stage.h"
#include "pkgbuild/pkgbuild.h"
#include "pp/marker.h"
#include "runtime/context.h"
#include "runtime/objc.h"
#include "support/request_fixture.h"
#include "support/sentence_words_stage.h"

namespace nlex::test {

// A record written after the tokens: type, span, tag, normalised text,
// marker offsets.
struct TnToken {
    // The fields stand in the order in which tests brace-initialise an entry, so a new field
    // belongs at the end with a default.
    uint32_t type;
    uint16_t from, to;
    // An empty string here means the field is not written at all, so the stages find it unset and
    // not set to an empty text.
    std::string tag, norm;
    std::vector<uint16_t> mrk;
    std::string langmap = {};
};

// Tests fill the input members below, call open with the stages under test and run a request. The
// request goes through initLingDb, those stages and then keep, which fills the result members the
// test compares. Changes to packageEntries, as made by withoutConfig or useGrammar, belong before
// open.
class TnStagesTest : public RequestTest {
protected:
    // The two stage lambdas hold `this` and read the members when a request runs, so a test may
    // still change the sentence, markers or users after SetUp.
    void SetUp() override {
        RequestTest::SetUp();
        buildSample(sampleDirectory());
        realLexicon = true;
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
        addStage("st/initlingdb").process = [this](StageCall &c) { return initLingDb(c); };
        addStage("st/keep").process = [this](StageCall &c) { return keep(c); };
    }

    static std::filesystem::path sampleDirectory() {
        return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample";
    }

    // The package entries (but the pipeline) built from a sample directory.
    void buildSample(const std::filesystem::path &directory) {
        // The entries are built into a local vector first, so a failed build leaves packageEntries
        // as it was. The ASSERT ends this helper but not the test that called it.
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries((directory / "manifest").string(), &entries, &error)) << error;
        packageEntries.clear();
        // The pipeline entry is left out because open names the components itself. Data bytes go
        // into a std::string by length, so zero bytes in them survive.
        for (const auto &e : entries)
            if (e.name != "pipeline") packageEntries.emplace_back(e.name, std::string(e.data.begin(), e.data.end()));
    }

    // The sample built again without the "fecfg" lines starting with `key`.
    void withoutConfig(const std::string &key) {
        // The process id and the test's name keep processes that run at the same time out of each
        // other's directory.
        const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                           ("nlex_tn_sample_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The copy does not overwrite, so a directory left by an earlier aborted run has to go
        // first.
        std::filesystem::remove_all(copy);
        std::filesystem::copy(sampleDirectory(), copy, std::filesystem::copy_options::recursive);
        std::ifstream in(copy / "fecfg.tsv");
        std::string kept;
        // The key is compared as a prefix: "ab" drops a line that starts with "abc" too. Kept
        // lines are written back with a newline each, also a last line that had none.
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) != 0) kept += line + "\n";
        in.close();
        // The stream is a temporary, closed at the end of this statement, so buildSample reads the
        // whole file.
        std::ofstream(copy / "fecfg.tsv") << kept;
        // This replaces all of packageEntries, so a grammar set by useGrammar before this call is
        // lost; call useGrammar after it.
        buildSample(copy);
        std::filesystem::remove_all(copy);
    }

    // The sample grammar with `extra` appended; a module `extra` defines
    // replaces the sample's.
    void useGrammar(const std::string &extra) {
        std::string grammar;
        std::istringstream lines(sampleGrammar());
        for (std::string line; std::getline(lines, line);) {
            // "sequence " has 9 characters, so the search starts at the name and finds the blank
            // behind it. The part compared keeps that blank: "sequence ab " is not found in
            // "sequence abc x".
            const size_t blank = line.find(' ', 9);
            const bool redefined = line.rfind("sequence ", 0) == 0 &&
                                   extra.find(line.substr(0, blank == std::string::npos ? line.size() : blank + 1)) !=
                                       std::string::npos;
            if (!redefined) grammar += line + "\n";
        }
        std::vector<uint8_t> file;
        std::string error;
        // Sample and extra are assembled as one source, so the extra modules can refer to the
        // sample's. On an error the package keeps its former grammar.
        ASSERT_TRUE(depesasm::assemble(grammar + extra, &file, &error)) << error;
        for (auto &[name, data] : packageEntries)
            if (name == "depes_smp_main") data.assign(file.begin(), file.end());
    }

    ResultCode open(const std::vector<std::string> &stages, const std::map<std::string, std::string> &extra = {}) {
        // initLingDb has to run before the stages under test and keep after them, so callers name
        // just the stages between.
        std::vector<std::string> components{"st/initlingdb"};
        components.insert(components.end(), stages.begin(), stages.end());
        components.push_back("st/keep");
        std::map<std::string, std::string> params = extra;
        // insert leaves keys that are already there, so a value in `extra` wins: with "voice"
        // given by the caller, "mia" is not used.
        params.insert({{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "mia"}});
        return openEngine(components, params);
    }

    static ResultCode write16(void *pDb, uint32_t tag, uint16_t id, uint8_t field, uint16_t v) {
        uint16_t written = 0;
        return LD_writeField(pDb, tag, id, field, 1, &v, &written);
    }
    // The count includes the terminating zero, so "normal" is written as 7 characters. The text
    // must stay short enough for that count to fit in 16 bits.
    static ResultCode writeText(void *pDb, uint32_t tag, uint16_t id, uint8_t field, const std::string &s) {
        uint16_t written = 0;
        return LD_writeField(pDb, tag, id, field, static_cast<uint16_t>(s.size() + 1), s.c_str(), &written);
    }
    // The first token has to be made as a child of record 1; later ones are chained behind the
    // last token, which the walk finds by following LD_next until it gives 0.
    static ResultCode createAfterLast(void *pDb, uint32_t tag, uint16_t *pId) {
        uint16_t id = 0, next = 0;
        ResultCode rc = LD_findChild(pDb, tag, LD_TOKEN_REC, 1, &id);
        if (rc != kOk) return rc;
        if (id == 0) return LD_createChild(pDb, tag, LD_TOKEN_REC, 1, pId);
        while (LD_next(pDb, tag, id, &next) == kOk && next != 0) id = next;
        return LD_createNext(pDb, tag, id, pId);
    }

    ResultCode initLingDb(StageCall &c) {
        *c.pResult = RESULTS_FULL;
        void *pDb = c.hDatabase.pObj;
        const uint32_t tag = c.hDatabase.tag;
        // The order matters: the reset comes before anything is written, the text before the
        // tokeniser, which is handed no text but the database, and the tokens before the user
        // records placed among them.
        ResultCode rc = LD_reset(pDb, tag);
        if (rc != kOk) return rc;
        rc = writeText(pDb, tag, 1, LD_SE_TEXT, sentence);
        if (rc == kOk && withMarkers) {
            std::vector<PpMarker> records;
            // The element marker comes first and spans the whole sentence: its position is
            // markerBase and its length the sentence's size in bytes.
            PpMarker element{};
            element.type = MARKER_SYNC;
            element.curPos = markerBase;
            element.curLen = static_cast<uint32_t>(sentence.size());
            records.push_back(element);
            for (const TestMarker &m : markers) {
                PpMarker p{};
                p.type = m.type;
                // Test markers are relative to the sentence: with a markerBase of 100, a marker at
                // 3 is stored at 103. Both positions get the same value.
                p.refPos = markerBase + m.curPos;
                p.curPos = markerBase + m.curPos;
                p.value.number = m.value;
                records.push_back(p);
            }
            uint16_t written = 0;
            rc = LD_writeField(pDb, tag, 1, LD_SE_MARKERS, static_cast<uint16_t>(records.size()), records.data(),
                               &written);
        }
        if (rc == kOk) rc = tn_WriteBasicTokens(c);
        if (rc != kOk) return rc;
        std::vector<TnUser> records = users;
        // The default region covers the whole text. With no users and defaultUser false the list
        // stays empty, which counts as all placed, and the extra tokens still follow.
        if (records.empty() && defaultUser) records.push_back({0, static_cast<uint16_t>(sentence.size()), "normal"});
        bool allPlaced = false;
        rc = tn_WriteUserRecords(pDb, tag, records, &allPlaced);
        // A user entry without a token to stand behind ends the stage here with kOk, so the
        // request goes on but without the extra tokens.
        if (rc != kOk || !allPlaced) return rc;
        // Extra tokens go to the end of the chain in list order, whatever their spans, so a test
        // can build chains that are not sorted by position.
        for (const TnToken &t : extraTokens) {
            uint16_t created = 0, written = 0;
            rc = createAfterLast(pDb, tag, &created);
            if (rc == kOk) rc = LD_writeField(pDb, tag, created, LD_T_TYPE, 1, &t.type, &written);
            if (rc == kOk) rc = write16(pDb, tag, created, LD_T_FROMPOS, t.from);
            if (rc == kOk) rc = write16(pDb, tag, created, LD_T_TOPOS, t.to);
            if (rc == kOk && !t.tag.empty()) rc = writeText(pDb, tag, created, LD_T_TNTAG, t.tag);
            if (rc == kOk && !t.norm.empty()) rc = writeText(pDb, tag, created, LD_T_NORM, t.norm);
            if (rc == kOk && !t.langmap.empty()) rc = writeText(pDb, tag, created, LD_T_LANGMAP, t.langmap);
            if (rc == kOk && !t.mrk.empty())
                rc = LD_writeField(pDb, tag, created, LD_T_MRK, static_cast<uint16_t>(t.mrk.size()), t.mrk.data(),
                                   &written);
            if (rc != kOk) return rc;
        }
        return kOk;
    }

    static std::string typeName(uint32_t type) {
        const char *pName = nullptr;
        // A type without a name is shown as its number, so an unexpected record still appears in a
        // test's output.
        if (LD_getTokenTypeName(type, &pName) != kOk || pName == nullptr) return std::to_string(type);
        return std::string(pName).substr(6);  // without "TOKEN_"
    }

    ResultCode keep(StageCall &c) {
        *c.pResult = RESULTS_FULL;
        void *pDb = c.hDatabase.pObj;
        const uint32_t tag = c.hDatabase.tag;
        // The results of an earlier request are cleared first, so a test that runs several sees
        // just the last one's records.
        tokens.clear();
        text = readText(c.hDatabase);
        keptMarkers.clear();
        uint16_t markersSet = 0;
        // The marker field is read only when it is set, as it may not be when withMarkers is
        // false; keptMarkers then stays empty.
        if (LD_enquireField(pDb, tag, 1, LD_SE_MARKERS, &markersSet) == kOk && markersSet != 0)
            for (const TestMarker &m : readMarkers(c.hDatabase)) keptMarkers.push_back(m.curPos);
        uint16_t id = 0;
        // When the lookup itself fails the stage ends here, and cellB keeps the value it had
        // before.
        if (LD_findChild(pDb, tag, LD_TOKEN_REC, 1, &id) != kOk) return kOk;
        while (id != 0) {
            uint32_t type = 0;
            uint16_t from = 0, to = 0, read = 0;
            LD_readField(pDb, tag, id, LD_T_TYPE, 1, &type, &read);
            LD_readField(pDb, tag, id, LD_T_FROMPOS, 1, &from, &read);
            LD_readField(pDb, tag, id, LD_T_TOPOS, 1, &to, &read);
            std::string s = typeName(type) + " " + std::to_string(from) + "," + std::to_string(to);
            char buffer[1100];
            uint16_t set = 0;
            if (LD_enquireField(pDb, tag, id, LD_T_TNTAG, &set) == kOk && set != 0 &&
                LD_readField(pDb, tag, id, LD_T_TNTAG, sizeof buffer, buffer, &read) == kOk)
                s += " " + std::string(buffer, strnlen(buffer, read));
            if (LD_enquireField(pDb, tag, id, LD_T_NORM, &set) == kOk && set != 0 &&
                LD_readField(pDb, tag, id, LD_T_NORM, sizeof buffer, buffer, &read) == kOk)
                s += " =" + std::string(buffer, strnlen(buffer, read));
            tokens.push_back(s);
            // LD_next puts the following record's id in `id`, and 0 after the last record ends the
            // loop.
            if (LD_next(pDb, tag, id, &id) != kOk) break;
        }
        const ServiceContext *pCtx = nullptr;
        ResultCode rc = ctx_GetFromHandle(c.hContext.pObj, c.hContext.tag, &pCtx);
        ObjcRecord *pDepes = nullptr;
        if (rc == kOk) rc = objc_GetObject(pCtx->pObjects, kDepesObjectName, &pDepes);
        if (rc != kOk) return rc;
        const auto *pOps = reinterpret_cast<const DepesInterface *>(pDepes->pInterface);
        rc = pOps->pfGetValue(pDepes->hObject.pObj, pDepes->hObject.tag, &cellB, kDepesCellB);
        // The object is released after its last use and also when pfGetValue fails, so each
        // successful objc_GetObject has its release.
        objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
        return rc;
    }

    // The kept tokens of the given types' names ("DCT", "INT_TN", ...).
    std::vector<std::string> only(std::initializer_list<const char *> names) const {
        std::vector<std::string> out;
        // The blank added to the name makes it match whole: "INT" does not take "INT_TN 0,5".
        // Chain order is kept.
        for (const std::string &t : tokens)
            for (const char *pName : names)
                if (t.rfind(std::string(pName) + " ", 0) == 0) out.push_back(t);
        return out;
    }

    bool reported(uint32_t id) const {
        for (const auto &e : log.errors())
            if (e.id == id) return true;
        return false;
    }

    bool traced(const std::string &wanted) const {
        // Any part of a diagnostic's text is enough, so `wanted` can leave out what varies.
        for (const auto &d : log.diagnostics())
            if (d.text.find(wanted) != std::string::npos) return true;
        return false;
    }

    std::string sentence;
    bool withMarkers = true;
    // Shifts the element marker and all test markers together, as for a sentence that does not
    // start at position 0 of its input.
    uint32_t markerBase = 0;
    std::vector<TestMarker> markers;  // after the element marker, places relative to it
    std::vector<TnUser> users;        // none: one "normal" region over the text, unless not `defaultUser`
    bool defaultUser = true;
    std::vector<TnToken> extraTokens;
    std::vector<std::string> tokens;  // "TYPE from,to [tag] [=norm]" after the stages
    std::optional<std::string> text;
    std::vector<uint32_t> keptMarkers;  // curPos of every marker after the stages
    // Read from the FE_DEPES object by keep, not from the database.
    uint32_t cellB = 0;
};

}  // namespace nlex::test
