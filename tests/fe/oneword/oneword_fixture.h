// The word stage's tests' context: an engine opened over the sample
// package (data/sample), whose entries a test may replace first (its
// dictionaries, grammar or trees, written by the package builder from text),
// the stage opened through its operation table in the engine's context, and
// the engine's database with a sentence to write words into.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "detrw/detrw.h"
#include "engine/engine.h"
#include "engine/lingdb.h"
#include "fe/oneword/fe_oneword.h"
#include "pkgbuild/pkgbuild.h"
#include "runtime/paramc.h"
#include "support/instance_fixture.h"
#include "support/mem_stream.h"

namespace nlex::test {

inline std::filesystem::path sampleDir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "data" / "sample";
}

inline std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The sample's "fecfg" without the word stage's keys, for tests that set
// their own.
inline std::string baseFecfg() {
    std::istringstream in(readText(sampleDir() / "fecfg.tsv"));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("mde", 0) == 0 || line.rfind("nrpart_g2p", 0) == 0 || line.rfind("dtkvp2kvtts", 0) == 0)
            continue;
        out += line + "\n";
    }
    return out;
}

// One word record as the tests compare it; "-" for a text field never
// written.
struct Word {
    uint32_t type = 0;
    uint16_t from = 0, to = 0;
    std::string phon = "-", pos = "-", cgn = "-", tntag = "-", multiphon = "-";
    int priority = -1;  // -1 not written
    int lng = -1;
    bool operator==(const Word &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Word &w) {
    auto shown = [](const std::string &s) {
        std::string out;
        for (unsigned char c : s) {
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%02X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    };
    return os << "{type " << w.type << " " << w.from << "-" << w.to << " phon '" << shown(w.phon) << "' pos '"
              << shown(w.pos) << "' cgn '" << shown(w.cgn) << "' tn '" << w.tntag << "' multi '" << shown(w.multiphon)
              << "' prio " << w.priority << " lng " << w.lng << "}";
}

// Runs `attempt` after `prepare` with the k-th allocation of the attempt
// failing, for k = 1, 2, ..., until an attempt makes fewer than k requests
// and so failed none; `checkFailure` judges the result of every attempt that
// failed. Gives the result of the attempt that failed nothing (a test
// failure when `limit` attempts did not reach it).
template <class Prepare, class Attempt, class CheckFailure>
ResultCode failEachAllocation(TestHost &host, long limit, Prepare prepare, Attempt attempt, CheckFailure checkFailure) {
    ResultCode rc = kOk;
    for (long k = 1; k <= limit; ++k) {
        prepare();
        host.failNth(k);
        rc = attempt();
        const bool failedNone = host.requests() < k;
        host.failNth(0);
        if (failedNone) return rc;
        if (rc_Failed(rc)) checkFailure(rc);
    }
    ADD_FAILURE() << "the attempt still failed after " << limit << " allocations";
    return rc;
}

class OneWordTest : public InstanceFixture {
protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        log.setLevel(5);  // the stage's detail traces
        static const std::vector<pkgbuild::PackageEntry> sample = [] {
            std::vector<pkgbuild::PackageEntry> out;
            std::string error;
            EXPECT_TRUE(pkgbuild::buildEntries((sampleDir() / "manifest").string(), &out, &error)) << error;
            return out;
        }();
        entries = sample;
        // The engine runs no word stage of its own: the tests open theirs.
        for (auto &e : entries) {
            if (e.name != "pipeline") continue;
            std::string text(e.data.begin(), e.data.end());
            const std::string stage = "<COMPONENT>fe/fe_oneword</COMPONENT>";
            if (const size_t at = text.find(stage); at != std::string::npos) text.erase(at, stage.size());
            e.data.assign(text.begin(), text.end());
        }
        dir = std::filesystem::temp_directory_path() /
              ("oneword-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        closeStage();
        if (hEngine.pObj != nullptr) {
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        }
        std::filesystem::remove_all(dir);
        InstanceFixture::TearDown();
    }

public:  // for the cases' set-up functions

    // --- The package ---------------------------------------------------------
    void setEntry(const std::string &name, std::vector<uint8_t> data) {
        for (auto &e : entries)
            if (e.name == name) {
                e.data = std::move(data);
                return;
            }
        entries.push_back({name, std::move(data)});
    }
    void removeEntry(const std::string &name) {
        std::erase_if(entries, [&](const pkgbuild::PackageEntry &e) { return e.name == name; });
    }
    // Entries built by the package builder from a manifest and its files.
    void build(const std::string &manifest, const std::vector<std::pair<std::string, std::string>> &files) {
        for (const auto &[name, text] : files) std::ofstream(dir / name, std::ios::binary) << text;
        std::ofstream(dir / "manifest") << manifest;
        std::vector<pkgbuild::PackageEntry> built;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries((dir / "manifest").string(), &built, &error)) << error;
        for (auto &e : built) setEntry(e.name, std::move(e.data));
    }
    // The language's system dictionary with these tables ("fecfg" among
    // them); fields separated by a tab.
    void setDictionaries(const std::vector<std::pair<std::string, std::string>> &tables) {
        std::string line = "separator 09\nsysdct sysdct/smp/main";
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto &[dict, text] : tables) {
            line += " " + dict + "=" + dict + ".tsv";
            files.push_back({dict + ".tsv", text});
        }
        build(line + "\n", files);
    }
    void setGrammar(const std::string &source) { build("depes depes/smp/main g.dep\n", {{"g.dep", source}}); }
    // The tree file: one tree per (name, model block).
    void setTrees(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &models) {
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(detrw::writeDetrFile(models, &file, &error)) << error;
        setEntry("dt_smp_main", file);
    }
    static std::vector<uint8_t> model(const std::string &source) {
        detrw::TreeSource tree;
        std::vector<uint8_t> block;
        std::string error;
        EXPECT_TRUE(detrw::parseTreeSource(source, &tree, &error)) << error;
        EXPECT_TRUE(detrw::writeModel(tree, &block, &error)) << error;
        return block;
    }

    // --- Engine and stage ---------------------------------------------------------
    ResultCode openEngine() {
        stream = std::make_unique<MemStream>(pkgbuild::writePackage(entries));
        const ResultCode rc = nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream->iface(),
                                        stream->handle(), &hEngine);
        if (rc_Ok(rc)) engine = static_cast<Engine *>(hEngine.pObj);
        return rc;
    }
    ResultCode openStage() {
        const ComponentInterface *pIface = nullptr;
        EXPECT_EQ(fe_oneword_GetInterface(1, &pIface), kOk);
        table = component_AsStage(pIface);
        hStage = HandlePair{reinterpret_cast<void *>(0x40), 1};  // overwritten first
        return table->common.pfObjOpen(nullptr, 0, engine->hContext.pObj, engine->hContext.tag, &hStage);
    }
    // Engine and stage, both required to open.
    void open() {
        ASSERT_EQ(openEngine(), kOk);
        ASSERT_EQ(openStage(), kOk);
    }
    void closeStage() {
        if (hStage.pObj == nullptr || table == nullptr) return;
        EXPECT_EQ(table->common.pfObjClose(hStage.pObj, hStage.tag), kOk);
        hStage = HandlePair{};
    }
    OneWord *stage() const { return static_cast<OneWord *>(hStage.pObj); }
    ParamContainer *params() const { return engine->pContext->pParams; }
    void setParam(const char *pName, const std::string &value) {
        ASSERT_EQ(paramc_SetString(params(), pName, value.c_str()), kOk);
    }

    // --- The database -------------------------------------------------------------
    const LingDbInterface *ld() const { return lingdb_Ops(engine->pLingDbIface); }
    HandlePair db() const { return engine->hDatabase; }
    // An empty sentence and one word `type` from..to as the anchor.
    uint16_t anchorWord(uint32_t type = WORD_ALPHA, uint16_t from = 0, uint16_t to = 0) {
        EXPECT_EQ(ld()->pfClear(db().pObj, db().tag), kOk);
        EXPECT_EQ(ld()->pfReset(db().pObj, db().tag), kOk);
        uint16_t id = 0;
        EXPECT_EQ(ld()->pfCreateChild(db().pObj, db().tag, LD_WORD_REC, 1, &id), kOk);
        writeWord(id, type, from, to);
        return id;
    }
    uint16_t wordAfter(uint16_t prev, uint32_t type, uint16_t from, uint16_t to) {
        const uint16_t id = recordAfter(prev, LD_WORD_REC);
        writeWord(id, type, from, to);
        return id;
    }
    // A new record after `prev`, or with `prev` 0 the first `recordType`
    // child of the sentence (id 1).
    uint16_t recordAfter(uint16_t prev, uint16_t recordType) {
        uint16_t id = 0;
        if (prev == 0) {
            EXPECT_EQ(ld()->pfCreateChild(db().pObj, db().tag, recordType, 1, &id), kOk);
        } else {
            EXPECT_EQ(ld()->pfCreateNext(db().pObj, db().tag, prev, &id), kOk);
        }
        return id;
    }
    void writeWord(uint16_t id, uint32_t type, uint16_t from, uint16_t to) {
        uint16_t n = 0;
        EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_W_TYPE, 1, &type, &n), kOk);
        EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_W_FROMPOS, 1, &from, &n), kOk);
        EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_W_TOPOS, 1, &to, &n), kOk);
    }
    void writeText(uint16_t id, uint8_t field, const std::string &text) {
        uint16_t n = 0;
        EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, field, static_cast<uint16_t>(text.size() + 1),
                                     text.c_str(), &n),
                  kOk);
    }
    std::string text(uint16_t id, uint8_t field) const {
        uint16_t set = 0;
        EXPECT_EQ(ld()->pfEnquireField(db().pObj, db().tag, id, field, &set), kOk);
        if (set == 0) return "-";
        void *p = nullptr;
        uint16_t count = 0;
        EXPECT_EQ(ld()->pfReadDirectField(db().pObj, db().tag, id, field, &p, &count), kOk);
        std::string s(static_cast<const char *>(p), count);
        EXPECT_TRUE(!s.empty() && s.back() == '\0') << "field " << int(field) << " without its NUL";
        if (!s.empty() && s.back() == '\0') s.pop_back();
        return s;
    }
    template <class T>
    int number(uint16_t id, uint8_t field) const {
        uint16_t set = 0;
        EXPECT_EQ(ld()->pfEnquireField(db().pObj, db().tag, id, field, &set), kOk);
        if (set == 0) return -1;
        T value{};
        uint16_t n = 0;
        EXPECT_EQ(ld()->pfReadField(db().pObj, db().tag, id, field, 1, &value, &n), kOk);
        return static_cast<int>(value);
    }
    Word word(uint16_t id) const {
        Word w;
        w.type = static_cast<uint32_t>(number<uint32_t>(id, LD_W_TYPE));
        w.from = static_cast<uint16_t>(number<uint16_t>(id, LD_W_FROMPOS));
        w.to = static_cast<uint16_t>(number<uint16_t>(id, LD_W_TOPOS));
        w.phon = text(id, LD_W_PHON);
        w.pos = text(id, LD_W_POS);
        w.cgn = text(id, LD_W_CGN);
        w.tntag = text(id, LD_W_TNTAG);
        w.multiphon = text(id, LD_W_MULTIPHON);
        w.priority = number<uint16_t>(id, LD_W_PRIORITY);
        w.lng = number<uint8_t>(id, LD_W_LNG);
        return w;
    }
    // Every word of the sentence, in chain order, and their ids.
    std::vector<Word> words(std::vector<uint16_t> *pIds = nullptr) const {
        std::vector<Word> out;
        uint16_t id = 0;
        EXPECT_EQ(ld()->pfEnquireChild(db().pObj, db().tag, LD_WORD_REC, 1, &id), kOk);
        while (id != 0) {
            out.push_back(word(id));
            if (pIds != nullptr) pIds->push_back(id);
            EXPECT_EQ(ld()->pfNext(db().pObj, db().tag, id, &id), kOk);
        }
        return out;
    }
    // The words but the anchor (the last of the chain).
    std::vector<Word> made() const {
        std::vector<Word> all = words();
        if (!all.empty()) all.pop_back();
        return all;
    }

    bool traced(const std::string &text) const {
        for (const auto &d : log.diagnostics())
            if (d.text.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<pkgbuild::PackageEntry> entries;
    std::filesystem::path dir;
    std::unique_ptr<MemStream> stream;
    HandlePair hEngine{};
    Engine *engine = nullptr;
    const StageInterface *table = nullptr;
    HandlePair hStage{};
};

}  // namespace nlex::test
