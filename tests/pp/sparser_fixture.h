// The sentence parser's tests: the escape-sequence fixture plus an object
// container with a real "LINGDB" and "FE_DCTLKP" over a system dictionary
// compiled by tools/dictc ("fecfg" and the abbreviations "neosnbs", keys in
// the package builder's hexadecimal UTF-16 form), the parser over "PP" data
// holding the test escapes and an EOSD chunk, and a driver that fills the
// tag arrays as the sequencer does (input blocks through the escape
// processor, a scan after every block, one cut per complete element).
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dictc/dictc.h"
#include "engine/lingdb.h"
#include "lexicon/fe_dctlkp.h"
#include "pkgbuild/pkgbuild.h"
#include "pp/ppdata_fixture.h"
#include "pp/sparser.h"
#include "runtime/objc.h"

namespace nlex::test {

// The tests' end-of-sentence data: a boundary right after '.', '!' or '?'
// before a blank (group 1, so that the abbreviation test sees the period),
// break characters ',' and ';'.
inline const char kTestEos[] = R"SRC(
eos list 1 (?s)[.!?]\x00()[ \t\r\n]\x00
eosbreak , ;
eosscanmode 1
)SRC";

// One element as the parser cut it.
struct SeenElement {
    std::u16string text;
    std::vector<SeenMarker> markers;
    uint32_t final = 0;
    bool operator==(const SeenElement &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const SeenElement &e) {
    os << "\"" << std::string(e.text.begin(), e.text.end()) << "\" final " << e.final << " [";
    for (const SeenMarker &m : e.markers) os << m << " ";
    return os << "]";
}

class SparserTest : public PpDataTest {
protected:
    void SetUp() override {
        PpDataTest::SetUp();
        ASSERT_EQ(pptag_AddTag(tags, kPpTagElementText, 2, 64), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagElementMarkers, sizeof(PpMarker), 8), kOk);
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pObjects), kOk);
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(lingdb_GetInterface(1, &pIface), kOk);
        dbTable = *lingdb_Ops(pIface);
        ASSERT_EQ(dbTable.common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDb), kOk);
        ObjcRecord db{kObjcKindComponent, &dbTable.common, hDb, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "LINGDB", &db), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "fecfg", "main"), kOk);
    }
    void TearDown() override {
        // The registry unloads the EOSD data before the parser closes.
        EXPECT_EQ(ppdata_ObjClose(ppRegistry), kOk);
        ppRegistry = nullptr;
        EXPECT_EQ(sparser_ObjClose(parser), kOk);
        closeLexicon();
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, "LINGDB"), kOk);
        EXPECT_EQ(dbTable.common.pfObjClose(hDb.pObj, hDb.tag), kOk);
        EXPECT_EQ(objc_ObjClose(context->pObjects), kOk);
        context->pObjects = nullptr;
        PpDataTest::TearDown();
    }
    void closeLexicon() {
        if (hLkp.pObj == nullptr) return;
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, "FE_DCTLKP"), kOk);
        EXPECT_EQ(fe_dctlkp_ObjClose(hLkp.pObj, hLkp.tag), kOk);
        hLkp = HandlePair{};
    }

    static std::vector<uint8_t> sysdct(const std::vector<std::pair<std::string, std::string>> &fecfg,
                                       const std::vector<std::string> &abbreviations) {
        dictc::Options options;
        options.separator = '\t';
        std::vector<dictc::Dictionary> dicts{dictc::Dictionary{"fecfg", fecfg, options}};
        if (!abbreviations.empty()) {
            dictc::Dictionary n{"neosnbs", {}, options};
            for (const std::string &a : abbreviations) {
                std::string key;
                EXPECT_TRUE(pkgbuild::utf16HexKey(a, &key)) << a;
                n.entries.emplace_back(key, "1");
            }
            dicts.push_back(n);
        }
        dictc::Entry e;
        std::string error;
        EXPECT_TRUE(dictc::compile(dicts, {}, &e, &error)) << error;
        return e.bytes;
    }

    // The package: "sysdct_smp_main" from the configuration and the
    // abbreviations, "pp_smp" from the escapes and `eos`, and `more`
    // entries; then the lexicon and the parser open and the data loads.
    void openWith(const std::string &eos = kTestEos, const std::vector<std::string> &abbreviations = {"Dr.", "Mr."},
                  std::vector<std::pair<std::string, std::string>> fecfg = {{"punc", ".,;:!?"},
                                                                           {"ppabbrscanback", "32|9"}},
                  std::vector<std::pair<std::string, std::vector<uint8_t>>> more = {}) {
        more.insert(more.begin(), {"pp_smp", compiled(std::string(kTestEscapes) + eos)});
        more.insert(more.begin(), {"sysdct_smp_main", sysdct(fecfg, abbreviations)});
        usePackage(more);
        openParser();
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    }
    void openParser() {
        ASSERT_EQ(fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hLkp), kOk);
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(fe_dctlkp_GetInterface(1, &pIface), kOk);
        ObjcRecord rec{kObjcKindComponent, pIface, hLkp, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "FE_DCTLKP", &rec), kOk);
        ASSERT_EQ(sparser_ObjOpen(hContext, hWrapper, &parser, ppRegistry), kOk);
    }

    // Takes the registry, the parser and the lexicon down and opens a new,
    // empty registry, so that a test can open them over other data.
    void reopenAll() {
        EXPECT_EQ(ppdata_ObjClose(ppRegistry), kOk);
        ppRegistry = nullptr;
        EXPECT_EQ(sparser_ObjClose(parser), kOk);
        parser = nullptr;
        closeLexicon();
        ASSERT_EQ(ppdata_ObjOpen(hContext, &ppRegistry), kOk);
    }
    // The parser alone (no "FE_DCTLKP") over a package of these entries; the
    // package may change between calls.
    void loadOnly(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &entries) {
        if (parser != nullptr) {
            ASSERT_EQ(ppdata_UnloadAll(ppRegistry), kOk);
        }
        usePackage(entries);
        if (parser == nullptr) {
            ASSERT_EQ(sparser_ObjOpen(hContext, hWrapper, &parser, ppRegistry), kOk);
        }
        recorder.errors.clear();
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    }

    // Clears every array and the escape processor's bases for a new input.
    void restart() {
        for (uint16_t tag : {kPpTagInputBlock, kPpTagTextBlock, kPpTagTextMarkers, kPpTagStringPool,
                             kPpTagElementText, kPpTagElementMarkers}) {
            array(tag)->count = 0;
            array(tag)->final = 0;
        }
        escseqs_ClearBases(esc);
    }

    // A marker of the block: numbers, or a pool string for string types.
    struct In {
        uint32_t type;
        uint32_t curPos;
        uint32_t value;
        std::u16string text;
    };
    // Fills the text block and its list as the sequencer leaves them: m0 at
    // `base` (reference positions equal to the output positions), then
    // `markers` at base + curPos.
    void setBlock(const std::u16string &text, const std::vector<In> &markers, bool final, uint32_t base = 0) {
        restart();
        TagArray *t = nullptr;
        ASSERT_EQ(pptag_GetArray(tags, kPpTagTextBlock, static_cast<uint32_t>(text.size()) + 1, &t), kOk);
        std::copy(text.begin(), text.end(), pptag_Data<char16_t>(t));
        t->count = static_cast<uint16_t>(text.size());
        t->final = final ? 1 : 0;
        TagArray *list = nullptr;
        ASSERT_EQ(pptag_GetArray(tags, kPpTagTextMarkers, static_cast<uint32_t>(markers.size()) + 2, &list), kOk);
        PpMarker m0{};
        m0.type = MARKER_SYNC;
        m0.refPos = m0.curPos = base;
        pptag_Data<PpMarker>(list)[0] = m0;
        list->count = 1;
        for (const In &in : markers) {
            PpMarker m{};
            m.type = in.type;
            m.refPos = m.curPos = base + in.curPos;
            m.value.number = in.value;
            if (ppmarker_IsStringType(in.type)) {
                ASSERT_EQ(ppmarker_PoolAdd(tags, reinterpret_cast<const WChar *>(in.text.c_str()), &m.value.number),
                          kOk);
            }
            list = array(kPpTagTextMarkers);
            pptag_Data<PpMarker>(list)[list->count++] = m;
        }
        list->final = final ? 1 : 0;
    }
    std::u16string elementText() {
        TagArray *t = array(kPpTagElementText);
        return std::u16string(reinterpret_cast<const char16_t *>(t->pData), t->count);
    }
    std::vector<SeenMarker> listOf(uint16_t tag) {
        TagArray *list = array(tag);
        TagArray *pool = array(kPpTagStringPool);
        std::vector<SeenMarker> out;
        for (uint16_t i = 0; i < list->count; ++i) {
            const PpMarker &m = pptag_Data<PpMarker>(list)[i];
            SeenMarker s{m.type, m.refPos, m.refLen, m.curPos, m.curLen, 0, {}};
            if (ppmarker_IsStringType(m.type)) {
                const WChar *p = ppmarker_PoolString(pool, m.value.number);
                s.text = p == nullptr ? u"<none>" : std::u16string(reinterpret_cast<const char16_t *>(p));
            } else {
                s.number = m.value.number;
            }
            out.push_back(s);
        }
        return out;
    }

    // Adds the next block of the input (at most `blockSize` units; the last
    // one final) through the escape processor, and scans it when `scan`.
    ResultCode addBlock(const std::u16string &input, size_t *pAt, size_t blockSize, bool scan) {
        const size_t n = std::min(blockSize, input.size() - *pAt);
        const bool final = *pAt + n >= input.size();
        feed(input.substr(*pAt, n), final);
        *pAt += n;
        ResultCode rc = escseqs_Process(esc, tags);
        if (rc == kEscNeedMoreText && !final) return kOk;
        if (rc == kEscNeedMoreText) rc = kOk;
        if (rc_Ok(rc) && scan) rc = sparser_ScanTextElement(parser, tags);
        return rc;
    }

    // The whole input cut into elements as the sequencer cuts it.
    std::vector<SeenElement> run(const std::u16string &input, size_t blockSize = 4096, bool scan = true) {
        restart();
        std::vector<SeenElement> out;
        size_t at = 0;
        bool ended = input.empty();
        if (ended) feed(u"", true);
        for (int guard = 0; guard < 100000; ++guard) {
            uint32_t complete = 0;
            EXPECT_EQ(sparser_IsTextElementComplete(parser, tags, &complete), kOk);
            while (complete == 0 && at < input.size()) {
                EXPECT_EQ(addBlock(input, &at, blockSize, scan), kOk);
                EXPECT_EQ(sparser_IsTextElementComplete(parser, tags, &complete), kOk);
            }
            if (complete == 0) break;
            uint32_t length = 0, inputLength = 0, onVoice = 0, immediate = 0;
            EXPECT_EQ(sparser_GetTextElement(parser, tags, &length, &inputLength, &onVoice, &immediate), kOk);
            out.push_back(SeenElement{elementText(), listOf(kPpTagElementMarkers), array(kPpTagElementText)->final});
            if (out.back().final != 0) break;
        }
        return out;
    }

    Sparser *parser = nullptr;
    LingDbInterface dbTable{};
    HandlePair hDb{};
    HandlePair hLkp{};
};

}  // namespace nlex::test
