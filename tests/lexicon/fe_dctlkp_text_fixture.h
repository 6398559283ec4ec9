// The fixture of the lexicon service's text operations: compiled "fecfg"
// dictionaries in data packages, a real linguistic database registered as
// "LINGDB", and shorthands for the sentence, its token records and the
// service's traces.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dictc/dictc.h"
#include "engine/broker_fixture.h"
#include "engine/lingdb.h"
#include "engine/package.h"
#include "lexicon/fe_dctlkp.h"
#include "lexicon/fe_dctlkp_object.h"
#include "pp/marker.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

namespace nlex::test {

inline constexpr ResultCode kInvalidArg = 0x89802007u;
inline constexpr ResultCode kBadHandle = 0x89802008u;

using Entries = std::vector<std::pair<std::string, std::string>>;

inline Entries join(std::initializer_list<Entries> parts) {
    Entries all;
    for (const Entries &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Key `k` with values v[0], v[1], ...: the key itself, then k 0x17 "1", ...
inline Entries withValues(const std::string &key, const std::vector<std::string> &values) {
    Entries e;
    for (size_t i = 0; i < values.size(); ++i)
        e.emplace_back(i == 0 ? key : key + "\x17" + std::to_string(i), values[i]);
    return e;
}

// The "fecfg" of the tokenising tests: the built-in domain's punctuation and
// two domains, "first" and "second" (letters c, d, x, y; the digit 7; the
// punctuation '-').
inline Entries domainConfig() {
    return {{"punc", ".,;!?"},
            {"domdef", "first,second"},
            {"first_alpha", "q"},
            {"second_alpha", "cdxy"},
            {"second_digit", "7"},
            {"second_punc", "-"}};
}

struct Token {
    uint32_t type;
    uint16_t from;
    uint16_t to;
    bool operator==(const Token &o) const { return type == o.type && from == o.from && to == o.to; }
};

inline std::ostream &operator<<(std::ostream &out, const Token &t) {
    return out << "{" << t.type << ", " << t.from << "-" << t.to << "}";
}

inline constexpr uint32_t A = TOKEN_ALPHA, D = TOKEN_DIGIT, P = TOKEN_PUNCT, W = TOKEN_WSPACE;

// A marker at `pos` (the positions the service sees count from the first
// marker's curPos, which these tests put at 40).
inline PpMarker marker(uint32_t type, uint32_t pos, WChar *pString = nullptr) {
    PpMarker m{};
    m.type = type;
    m.curPos = 40 + pos;
    m.value.pString = pString;
    return m;
}

// The broker fixture's context with a parameter container, an object
// container holding an open "LINGDB" (registered with a copy of its table,
// so a test can put a failing operation in it) and the parameters of the
// language entry "sysdct/enu/std".
class DctLkpTextTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        recorder.level = kLogLevelDetail;  // the look-up traces show which maps load
        context->pLogger->maxLevel = kLogLevelDetail;
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pObjects), kOk);
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(lingdb_GetInterface(1, &pIface), kOk);
        table = *lingdb_Ops(pIface);
        ASSERT_EQ(table.common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDb), kOk);
        ObjcRecord db{kObjcKindComponent, &table.common, hDb, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "LINGDB", &db), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "langcode", "ENU"), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "fecfg", "Std"), kOk);
    }

    void TearDown() override {
        closeService();
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, "LINGDB"), kOk);
        EXPECT_EQ(table.common.pfObjClose(hDb.pObj, hDb.tag), kOk);
        EXPECT_EQ(objc_ObjClose(context->pObjects), kOk);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        BrokerTest::TearDown();
    }

    void usePackage(const std::vector<uint8_t> &bytes) {
        closeService();
        if (context->pPackage != nullptr) { EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk); }
        context->pPackage = nullptr;
        ASSERT_EQ(load(bytes, &context->pPackage), kOk);
    }

    // Opens the service over a language entry whose "fecfg" holds `cfg`
    // (fields separated by '|': the domain line holds commas) and `more`.
    void openWith(const Entries &cfg, std::vector<dictc::Dictionary> more = {}) {
        dictc::Options options;
        options.separator = '|';
        more.insert(more.begin(), dictc::Dictionary{"fecfg", cfg, options});
        dictc::Entry e;
        std::string error;
        ASSERT_TRUE(dictc::compile(more, {}, &e, &error)) << error;
        usePackage(PackageWriter().entry("sysdct_enu_std", e.bytes).bytes());
        ASSERT_EQ(fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hLkp), kOk);
    }
    void closeService() {
        if (hLkp.pObj != nullptr) { EXPECT_EQ(fe_dctlkp_ObjClose(hLkp.pObj, hLkp.tag), kOk); }
        hLkp = HandlePair{};
    }
    DctLkp *service() const { return static_cast<DctLkp *>(hLkp.pObj); }

    // A fresh database holding only the sentence, with `text` as its text.
    void setSentence(const std::string &text) {
        ASSERT_EQ(table.pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(table.pfReset(hDb.pObj, hDb.tag), kOk);
        uint16_t written = 0;
        ASSERT_EQ(table.pfWriteField(hDb.pObj, hDb.tag, 1, LD_SE_TEXT, static_cast<uint16_t>(text.size()),
                                     text.data(), &written),
                  kOk);
    }

    ResultCode tokenize(const std::vector<PpMarker> &markers = {}) {
        return fe_dctlkp_Tokenize(hLkp.pObj, hLkp.tag, hDb.pObj, hDb.tag, markers.empty() ? nullptr : markers.data(),
                                  static_cast<uint16_t>(markers.size()));
    }

    // The token chain of the sentence with the three fields of each record.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        uint16_t id = 0;
        EXPECT_EQ(table.pfEnquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id), kOk);
        while (id != 0 && out.size() < 70000) {
            Token t{};
            uint16_t n = 0;
            EXPECT_EQ(table.pfReadField(hDb.pObj, hDb.tag, id, LD_T_TYPE, 1, &t.type, &n), kOk);
            EXPECT_EQ(table.pfReadField(hDb.pObj, hDb.tag, id, LD_T_FROMPOS, 1, &t.from, &n), kOk);
            EXPECT_EQ(table.pfReadField(hDb.pObj, hDb.tag, id, LD_T_TOPOS, 1, &t.to, &n), kOk);
            out.push_back(t);
            EXPECT_EQ(table.pfNext(hDb.pObj, hDb.tag, id, &id), kOk);
        }
        return out;
    }

    std::vector<std::string> traceTexts() const {
        std::vector<std::string> out;
        for (const LogRecorder::Diagnostic &t : traces)
            if (t.tag == kDctLogTag && t.level == kLogLevelTrace) out.push_back(t.text);
        return out;
    }
    int lookupsOf(const std::string &key) const {
        int n = 0;
        for (const LogRecorder::Diagnostic &t : traces)
            if (t.text == "Entering fe_dctlkp_Lookup: searching " + key + " in fecfg") ++n;
        return n;
    }

    LingDbInterface table{};
    HandlePair hDb{};
    HandlePair hLkp{};
};


}  // namespace nlex::test
