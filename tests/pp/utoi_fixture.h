// The mixed-script unit's tests' context: the preprocessing-data fixture
// plus the element arrays, a scripted lexicon ("fecfg" values and the word
// dictionaries it reports), a scripted user-dictionary service and a
// scripted word parser, and helpers that run one element through the unit.
#pragma once

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lexicon/fe_dctlkp.h"
#include "lexicon/fe_udwl.h"
#include "pp/ppdata_fixture.h"
#include "pp/utoi.h"
#include "pp/utoi_impl.h"
#include "pp/wparser.h"
#include "support/scripted_mixed.h"

namespace nlex::test {

// Region patterns for UTF-16LE text.
inline const char kTestSymbols[] = R"SRC(
symbol UTOI_TOKEN_EMAIL_ADDRESS (?s)(?:[a-z]\x00)+@\x00(?:[a-z.]\x00)+
symbol UTOI_BLANK (?s)(?: \x00)+
symbol UTOI_ORTH_LATIN (?s)(?:[a-zA-Z]\x00)+
symbol UTOI_ORTH_DIGIT (?s)(?:[0-9]\x00)+
symbol UTOI_ORTH_NATIVE (?s)(?:[\x00-\xff][\x4e-\x9f])+
symbol UTOI_ORTH_HW_PUNC (?s)(?:[.,!?]\x00)+
symbol UTOI_ORTH_FW_PUNC (?s)\x02\x30
)SRC";

// A region or marker as the tests compare it: type (the region type for a
// region marker), curPos relative to m0 and curLen, in bytes.
struct Span {
    uint32_t type, pos, len;
    bool operator==(const Span &) const = default;
};
inline std::ostream &operator<<(std::ostream &os, const Span &s) {
    return os << "{" << s.type << ", " << s.pos << ", " << s.len << "}";
}

// 8-bit text with escapes as UTF-16 (each byte one unit).
inline std::u16string bytes16(const std::string &s) {
    std::u16string out;
    for (char c : s) out += static_cast<char16_t>(static_cast<uint8_t>(c));
    return out;
}

class UtoiTest : public PpDataTest {
public:
    // A marker after m0 (positions relative to it).
    static PpMarker marker(uint32_t type, uint32_t pos, uint32_t len, uint32_t value) {
        PpMarker m{};
        m.type = type;
        m.refPos = pos;
        m.curPos = pos;
        m.curLen = len;
        m.value.number = value;
        return m;
    }

protected:
    static constexpr uint32_t kBase = 100;

    void SetUp() override {
        PpDataTest::SetUp();
        ASSERT_EQ(pptag_AddTag(tags, kPpTagElementText, 2, 64), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagElementMarkers, sizeof(PpMarker), 8), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagNormBytes, 1, 64), kOk);
    }
    void TearDown() override {
        closeUnit();
        PpDataTest::TearDown();
    }

    UtoiService udwlRecord() {
        return UtoiService{&kScriptedUdwl.stage.common, HandlePair{&udwl, kTagUdwl}};
    }
    UtoiService lexiconRecord() { return UtoiService{&kScriptedLexicon.common, HandlePair{&lexicon, kTagDctLkp}}; }

    ResultCode openUnit(bool withUdwl = true, bool withWparser = true) {
        return utoi_ObjOpen(hContext, hWrapper, &unit, withUdwl ? udwlRecord() : UtoiService{}, lexiconRecord(),
                            ppRegistry, withWparser ? &kScriptedWparser.common : nullptr,
                            withWparser ? HandlePair{&wparser, 87652} : HandlePair{});
    }
    void closeUnit() {
        if (started) {
            EXPECT_EQ(utoi_ProcessEnd(unit), kOk);
        }
        started = false;
        if (unit != nullptr) {
            EXPECT_EQ(ppdata_RemoveHandlers(ppRegistry, unit), kOk);
            EXPECT_EQ(utoi_ObjClose(unit), kOk);
        }
        unit = nullptr;
    }
    // Opens the unit over "pp_smp" compiled from the symbols and `more`,
    // loads everything and starts a request.
    void start(const std::string &more = "", const char *pLangcode = "smp", bool testSymbols = true) {
        ASSERT_EQ(paramc_SetString(context->pParams, "langcode", pLangcode), kOk);
        usePackage({{std::string("pp_") + pLangcode, compiled((testSymbols ? std::string(kTestSymbols) : "") + more)}});
        ASSERT_EQ(openUnit(), kOk);
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        ASSERT_EQ(utoi_ProcessStart(unit), kOk);
        started = true;
    }

    // The element: `text` and m0 at kBase, then `extra` (curPos relative).
    void setElement(const std::u16string &text, const std::vector<PpMarker> &extra = {}) {
        TagArray *t = array(kPpTagElementText);
        ASSERT_EQ(pptag_GetArray(tags, kPpTagElementText, static_cast<uint32_t>(text.size() + 1), &t), kOk);
        memcpy(t->pData, text.data(), 2 * text.size());
        t->count = static_cast<uint16_t>(text.size());
        TagArray *l = array(kPpTagElementMarkers);
        ASSERT_EQ(pptag_GetArray(tags, kPpTagElementMarkers, static_cast<uint32_t>(extra.size() + 1), &l), kOk);
        PpMarker m0{};
        m0.type = MARKER_SYNC;
        m0.refPos = kBase;
        m0.refLen = static_cast<uint32_t>(2 * text.size());
        m0.curPos = kBase;
        m0.curLen = static_cast<uint32_t>(2 * text.size());
        pptag_Data<PpMarker>(l)[0] = m0;
        for (size_t i = 0; i < extra.size(); ++i) {
            PpMarker m = extra[i];
            m.curPos += kBase;
            m.refPos += kBase;
            pptag_Data<PpMarker>(l)[i + 1] = m;
        }
        l->count = static_cast<uint16_t>(extra.size() + 1);
    }
    PpMarker tnMarker(uint32_t pos, const char16_t *pValue) {
        PpMarker m = marker(MARKER_SET_TN, pos, 0, 0);
        EXPECT_EQ(ppmarker_PoolSetValue(tags, &m, reinterpret_cast<const WChar *>(pValue)), kOk);
        return m;
    }

    std::u16string elementText() {
        TagArray *t = array(kPpTagElementText);
        return std::u16string(reinterpret_cast<const char16_t *>(t->pData), t->count);
    }
    // Markers after m0 of the given type (7: regions with their region type).
    std::vector<Span> spans(uint32_t type = MARKER_SET_TYPE_OF_INPUT) {
        TagArray *l = array(kPpTagElementMarkers);
        std::vector<Span> out;
        for (uint16_t i = 1; i < l->count; ++i) {
            const PpMarker &m = pptag_Data<PpMarker>(l)[i];
            if (m.type != type) continue;
            out.push_back(Span{type == MARKER_SET_TYPE_OF_INPUT ? m.value.number : m.type, m.curPos - kBase, m.curLen});
        }
        return out;
    }
    // The pool strings of the MARKER_INT_HEXA markers, in list order.
    std::vector<std::u16string> hexaStrings() {
        TagArray *l = array(kPpTagElementMarkers);
        TagArray *pool = array(kPpTagStringPool);
        std::vector<std::u16string> out;
        for (uint16_t i = 1; i < l->count; ++i) {
            const PpMarker &m = pptag_Data<PpMarker>(l)[i];
            if (m.type != MARKER_INT_HEXA) continue;
            const WChar *p = ppmarker_PoolString(pool, m.value.number);
            out.emplace_back(p == nullptr ? u"<none>" : reinterpret_cast<const char16_t *>(p));
        }
        return out;
    }

    ScriptedLexicon lexicon;
    ScriptedUdwl udwl;
    ScriptedWparser wparser;
    Utoi *unit = nullptr;
    bool started = false;
};

}  // namespace nlex::test
