// The token normaliser as a pipeline stage: an engine opened over the
// sample language's data with a pipeline whose first stage writes the
// sentence record, the basic tokens and the user text-normalisation
// records, as the database's first stage does, and "fe/tokentn" after it;
// requests through nlex_Process, checked in the database dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/lingdb.h"
#include "fe/tn_first_stage.h"
#include "pkgbuild/pkgbuild.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

class TokentnEngineTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        const auto manifest = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                              "data" / "sample" / "manifest";
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
        for (const auto &e : entries)
            if (e.name != "pipeline") packageEntries.emplace_back(e.name, std::string(e.data.begin(), e.data.end()));
        realLexicon = true;
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
        addStage("st/initlingdb").process = [this](StageCall &c) { return initLingDb(c); };
    }

    // What the database's first stage leaves: the sentence text, the basic
    // tokens and the user records (one "normal" record over the whole
    // text when none are given), each after the first non-blank token at
    // or after its start.
    ResultCode initLingDb(StageCall &c) {
        *c.pResult = RESULTS_FULL;
        void *pDb = c.hDatabase.pObj;
        const uint32_t tag = c.hDatabase.tag;
        ResultCode rc = LD_reset(pDb, tag);
        if (rc != kOk || !writeText) return rc;
        uint16_t written = 0;
        rc = LD_writeField(pDb, tag, 1, LD_SE_TEXT, static_cast<uint16_t>(sentence.size() + 1), sentence.c_str(),
                           &written);
        if (rc != kOk || !tokenize) return rc;
        rc = tn_WriteBasicTokens(c);
        if (rc != kOk) return rc;
        std::vector<TnUser> records = users;
        if (records.empty()) records.push_back({0, static_cast<uint16_t>(sentence.size()), "normal"});
        bool allPlaced = false;
        rc = tn_WriteUserRecords(pDb, tag, records, &allPlaced);
        if (rc != kOk || !allPlaced) return rc;
        if (corruptFirstToken) {
            const uint16_t from = 3, to = 1;
            rc = LD_writeField(pDb, tag, 2, LD_T_FROMPOS, 1, &from, &written);
            if (rc == kOk) rc = LD_writeField(pDb, tag, 2, LD_T_TOPOS, 1, &to, &written);
        }
        return rc;
    }

    // The engine's logger passes on what its host asked for when it opened;
    // the level the stage reads is the host's at each request.
    ResultCode open(const std::string &langcode = "smp", const std::string &voice = "mia") {
        const uint32_t level = wantedLevel;
        log.setLevel(100);
        const ResultCode rc = openEngine({"st/initlingdb", "fe/tokentn"}, {{"langcode", langcode}, {"fecfg", "main"}, {"voice", voice}});
        log.setLevel(level);
        return rc;
    }
    uint32_t wantedLevel = 1;

    // The dump lines written after fe/tokentn changed the database (the
    // last stage).
    std::vector<std::string> tokentnDump() {
        std::vector<std::string> out;
        bool inside = false;
        for (const auto &d : log.diagnostics()) {
            if (d.level != 100) continue;
            if (d.text.find("fe/tokentn") != std::string::npos) inside = true;
            if (inside) out.push_back(d.text);
        }
        return out;
    }

    // The sample's data also under the names the language codes "enu" and
    // "e" ask for.
    void addLanguageCopies() {
        std::vector<std::pair<std::string, std::string>> copies;
        for (const auto &[name, data] : packageEntries) {
            for (const char *pCode : {"enu", "e"}) {
                std::string n = name;
                const size_t at = n.find("_smp");
                if (at == std::string::npos) continue;
                n.replace(at, 4, std::string("_") + pCode);
                copies.emplace_back(n, data);
            }
        }
        packageEntries.insert(packageEntries.end(), copies.begin(), copies.end());
    }

    std::string dumpText() {
        std::string s;
        for (const std::string &line : tokentnDump()) s += line + "\n";
        return s;
    }

    // The normalised tokens of that dump, "from,to tag =text", in chain
    // order.
    std::vector<std::string> normalised() {
        std::vector<std::string> out;
        std::map<std::string, std::string> fields;
        auto value = [](const std::string &line, const std::string &name) -> std::string {
            const std::string open = "<" + name + "> ";
            const size_t at = line.find(open);
            if (at == std::string::npos) return {};
            const size_t from = at + open.size();
            return line.substr(from, line.find(" </", from) - from);
        };
        for (const std::string &line : tokentnDump()) {
            for (const char *pName : {"LD_T_TYPE", "LD_T_FROMPOS", "LD_T_TOPOS", "LD_T_NORM", "LD_T_TNTAG"})
                if (line.find(std::string("<") + pName + ">") != std::string::npos) fields[pName] = value(line, pName);
            if (line.find("</TokenRecord>") == std::string::npos) continue;
            if (fields["LD_T_TYPE"] == "TOKEN_INT_TN")
                out.push_back(fields["LD_T_FROMPOS"] + "," + fields["LD_T_TOPOS"] + " " + fields["LD_T_TNTAG"] + " =" +
                              fields["LD_T_NORM"]);
            fields.clear();
        }
        return out;
    }

    std::vector<std::string> traces(const std::string &prefix) {
        std::vector<std::string> out;
        for (const auto &d : log.diagnostics())
            if (d.text.find(prefix) != std::string::npos) out.push_back(d.text.substr(d.text.find(prefix)));
        return out;
    }

    std::string sentence;
    std::vector<TnUser> users;
    bool writeText = true;
    bool tokenize = true;
    bool corruptFirstToken = false;
};

TEST_F(TokentnEngineTest, NumbersADateAndASymbolBecomeNormalisedTokensInTheDump) {
    ASSERT_EQ(open(), kOk);
    log.setLevel(100);
    sentence = "On 12/5/2024 I paid 50% for 7 and 3rd.";
    ASSERT_EQ(process(sentence), kOk);
    // A date (the tn look-ups and the grammar's "digits"), a cardinal
    // spelt by the grammar, the symbol, a small number and an ordinal from
    // tn; the covered basic tokens are gone, the user record stays.
    EXPECT_EQ(normalised(), (std::vector<std::string>{"3,12 date =may twelve two zero two four",
                                                      "20,22 cardinal =five zero", "22,23 percent =percent",
                                                      "28,29 number =seven", "34,37 ordinal =third"}));
    const std::string dump = dumpText();
    EXPECT_EQ(dump.find("TOKEN_DIGIT"), std::string::npos) << dump;
    EXPECT_NE(dump.find("TOKEN_USER_TN"), std::string::npos) << dump;
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(TokentnEngineTest, IdentifiersComeFromTheLanguageCodeAndTheVoice) {
    const struct {
        const char *langcode;
        const char *voice;
        std::vector<std::string> identifiers;
        ResultCode open;
    } cases[] = {
        {"ENU", "Voice2", {"x", "enx", "enu", "voice2"}, kOk},
        {"smp", "mia", {"x", "smx", "smp", "mia"}, kOk},
        {"smp", "SMP", {"x", "smx", "smp"}, kOk},
        {"smp", "abcdefghijklmnopqrstuvwxyz0", {"x", "smx", "smp"}, 0x89602000u},
        {"e", "v", {"x", "e", "v"}, kOk},
    };
    addLanguageCopies();
    wantedLevel = 5;
    for (const auto &c : cases) {
        const ResultCode rc = open(c.langcode, c.voice);
        EXPECT_EQ(rc, c.open) << c.langcode << " " << c.voice;
        std::vector<std::string> seen;
        for (const std::string &t : traces("tokentn : identifier=\""))
            seen.push_back(t.substr(22, t.size() - 23));
        EXPECT_EQ(seen, c.identifiers) << c.langcode << " " << c.voice;
        if (rc == kOk) {
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        }
        hEngine = HandlePair{};
        log.clear();
    }
}

TEST_F(TokentnEngineTest, SentenceWithoutTextIsLeftAlone) {
    ASSERT_EQ(open(), kOk);
    writeText = false;
    EXPECT_EQ(process("12"), kOk);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(TokentnEngineTest, TextWithoutTokenRecordsFailsTheSentence) {
    ASSERT_EQ(open(), kOk);
    tokenize = false;
    sentence = "12";
    EXPECT_EQ(process(sentence), 0x89203E08u);
}

TEST_F(TokentnEngineTest, ReversedTokenPositionsFailWhateverTheLogLevel) {
    ASSERT_EQ(open(), kOk);
    corruptFirstToken = true;
    sentence = "12 and 7";
    EXPECT_EQ(process(sentence), 0x89602000u);
    EXPECT_TRUE(log.hasError(24055));
}

TEST_F(TokentnEngineTest, EveryActiveDomainOfALongListRuns) {
    // More domains cover the first token than the 300 a fixed table holds:
    // 151 user records start there, each activating the normal domain and
    // the remapped "time", and none joins another.
    ASSERT_EQ(open(), kOk);
    sentence = "7";
    for (int i = 0; i < 100; ++i) sentence += " ab";
    sentence += " 12:30";
    for (uint16_t i = 0; i <= 150; ++i) users.push_back({0, static_cast<uint16_t>(2 * i + 1), "normal"});
    users.push_back({302, static_cast<uint16_t>(sentence.size()), "normal"});
    log.setLevel(100);
    ASSERT_EQ(process(sentence), kOk);
    EXPECT_EQ(normalised(), (std::vector<std::string>{"0,1 number =seven", "302,307 clock =12 30"}));
}

TEST_F(TokentnEngineTest, RequestFailsCleanlyWhereverMemoryRunsOut) {
    ASSERT_EQ(open(), kOk);
    sentence = "On 12/5/2024 I paid 50% for 7.";
    ASSERT_EQ(process(sentence), kOk);
    freeOutputs();
    const long baseline = host.outstanding();
    host.resetCounts();
    ASSERT_EQ(process(sentence), kOk);
    const long requests = host.requests();
    freeOutputs();
    ASSERT_EQ(host.outstanding(), baseline);
    for (long k = 1; k <= requests; ++k) {
        host.failNth(k);
        const ResultCode rc = process(sentence);
        host.failNth(0);
        freeOutputs();
        EXPECT_TRUE(rc == kOk || rc_Condition(rc) == kCondOutOfMemory) << k << ": " << std::hex << rc;
        // A failed request may leave the engine's pools smaller, never
        // larger.
        EXPECT_LE(host.outstanding(), baseline) << k;
    }
    // The engine still works, with what it held before.
    log.setLevel(100);
    log.clear();
    ASSERT_EQ(process(sentence), kOk);
    freeOutputs();
    EXPECT_EQ(host.outstanding(), baseline);
    EXPECT_EQ(normalised().size(), 4u);
}

}  // namespace
}  // namespace nlex::test
