// The preprocessing-data and escape-sequence tests' context: the broker
// fixture's heap, context, recording logger and registry, plus a parameter
// container, the preprocessor's tag arrays, a regular-expression wrapper,
// the data registry with the BRKD and ESCD handlers, and helpers that put
// compiled "PP" files into the package and run the processor over text.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/broker_fixture.h"
#include "pp/escseqs.h"
#include "pp/ppdata.h"
#include "pp/seq_brkd.h"
#include "ppc/ppc.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"

namespace nlex::test {

// The escape data of the tests: the sample's forms and a few more (a
// multi-word name without argument, quoted bookmarks and audio, an argument
// pattern, names matched without regard to case).
inline const char kTestEscapes[] = R"SRC(
escape tn arg MARKER_SET_TN -
escape lang arg MARKER_SET_LANG -
escape pause arg MARKER_INSERT_PAUSE -
escape vol arg MARKER_SET_VOLUME_100 50
escape mrk arg MARKER_INSERT_BOOKMARK -
escape audio arg MARKER_INSERT_AUDIO -
escape mw arg MARKER_MULTIWORD -
escape toi arg MARKER_SET_TYPE_OF_INPUT -
escape pitch arg MARKER_SET_PITCH_100 -
escape eos noarg MARKER_SENTENCE_BOUNDARY 1
escape rate noarg MARKER_SET_RATE_100 -
escape voice noarg MARKER_SET_VOICE -
range MARKER_SET_VOLUME_100 50 200
range MARKER_INSERT_PAUSE 0 10000
range MARKER_SET_RATE_100 10 400
argpattern MARKER_SET_TYPE_OF_INPUT char (?s)[a-z]\x00
pattern esc \x1b\x00
pattern enhancedescseq (?s)\\\x00(?|((?:[a-zA-Z]\x00)+)=\x00(?:\\\x00|((?:[^\\].|.[^\x00])+))|(m\x00w\x00)(?=\\\x00))
pattern esccomment (?s)\\\x00!\x00(?:[^\\].|.[^\x00])*\\\x00
pattern esctoi (?s)/\x00(\+\x00)
pattern basicesc (?s)\\\x00((?:[a-zA-Z]\x00)+)\\\x00
pattern basicescwitharg (?s)\\\x00((?:[a-z]\x00)+)(?:((?:[0-9]\x00)+)|"\x00((?:[^"].|.[^\x00])*)"\x00)\\\x00
)SRC";

// A marker as the tests compare it: the five numbers and the value, a
// string-valued marker's value read from the pool ("<none>" for none).
struct SeenMarker {
    uint32_t type, refPos, refLen, curPos, curLen;
    uint32_t number;
    std::u16string text;
    bool operator==(const SeenMarker &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const SeenMarker &m) {
    os << "{" << m.type << ", " << m.refPos << ", " << m.refLen << ", " << m.curPos << ", " << m.curLen << ", ";
    if (ppmarker_IsStringType(m.type))
        os << "\"" << std::string(m.text.begin(), m.text.end()) << "\"}";
    else
        os << m.number << "}";
    return os;
}

// Expected markers: numbers, or strings for string-valued types.
inline SeenMarker num(uint32_t type, uint32_t refPos, uint32_t refLen, uint32_t curPos, uint32_t value) {
    return SeenMarker{type, refPos, refLen, curPos, 0, value, {}};
}
inline SeenMarker str(uint32_t type, uint32_t refPos, uint32_t refLen, uint32_t curPos, std::u16string text) {
    return SeenMarker{type, refPos, refLen, curPos, 0, 0, std::move(text)};
}
inline SeenMarker sync(uint32_t refPos, uint32_t refLen, uint32_t curPos) {
    return num(MARKER_SYNC, refPos, refLen, curPos, 0);
}

class PpDataTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        ASSERT_EQ(pptag_ObjOpen(hContext, &tags), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagInputBlock, 2, 64), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagTextBlock, 2, 64), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagTextMarkers, sizeof(PpMarker), 8), kOk);
        ASSERT_EQ(pptag_AddTag(tags, kPpTagStringPool, 2, 16), kOk);
        ASSERT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper), kOk);
        ASSERT_EQ(pcrewrap_Init(hWrapper, 10, 50), kOk);
        ASSERT_EQ(ppdata_ObjOpen(hContext, &ppRegistry), kOk);
        brkd.pHeap = heap;
        const PpChunkHandler h = seq_BrkdHandler(&brkd);
        ASSERT_EQ(ppdata_AddHandlers(ppRegistry, &h, 1), kOk);
        ASSERT_EQ(escseqs_ObjOpen(hContext, hWrapper, &esc, ppRegistry), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "langcode", "smp"), kOk);
    }
    void TearDown() override {
        EXPECT_EQ(ppdata_ObjClose(ppRegistry), kOk);
        EXPECT_EQ(escseqs_ObjClose(esc), kOk);
        EXPECT_EQ(pcrewrap_DeInit(hWrapper), kOk);
        EXPECT_EQ(pcrewrap_ObjClose(hWrapper), kOk);
        EXPECT_EQ(pptag_ObjClose(tags), kOk);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        context->pParams = nullptr;
        BrokerTest::TearDown();
    }

    static std::vector<uint8_t> compiled(const std::string &source, const ppc::Options &options = {}) {
        ppc::Source src;
        ppc::Chunks chunks;
        std::string error;
        EXPECT_TRUE(ppc::parse(source, &src, &error)) << error;
        EXPECT_TRUE(ppc::compile(src, &chunks, &error, options)) << error;
        return ppc::writeFile(chunks, options);
    }
    static ppc::Chunks chunksOf(const std::string &source) {
        ppc::Source src;
        ppc::Chunks chunks;
        std::string error;
        EXPECT_TRUE(ppc::parse(source, &src, &error)) << error;
        EXPECT_TRUE(ppc::compile(src, &chunks, &error)) << error;
        return chunks;
    }

    // The package of the context holds exactly these entries.
    void usePackage(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &entries) {
        if (context->pPackage != nullptr) {
            ASSERT_EQ(brk_DataPackageFree(context->pPackage), kOk);
        }
        context->pPackage = nullptr;
        PackageWriter w;
        for (const auto &[name, data] : entries) w.entry(name, data);
        ASSERT_EQ(load(w.bytes(), &context->pPackage), kOk);
    }
    // "pp_smp" holds the test escapes; everything loaded.
    void loadTestEscapes() {
        usePackage({{"pp_smp", compiled(kTestEscapes)}});
        ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        ASSERT_EQ(esc->pData->loaded, 1u);
    }

    TagArray *array(uint16_t tag) {
        TagArray *view = nullptr;
        EXPECT_EQ(pptag_GetArray(tags, tag, 1, &view), kOk);
        return view;
    }
    // Appends units to the input block and sets its final flag.
    void feed(const std::u16string &units, bool final) {
        TagArray *in = array(kPpTagInputBlock);
        const uint32_t count = in->count;
        ASSERT_EQ(pptag_GetArray(tags, kPpTagInputBlock, count + static_cast<uint32_t>(units.size()) + 1, &in), kOk);
        std::memcpy(pptag_Data<WChar>(in) + count, units.data(), units.size() * 2);
        in->count = static_cast<uint16_t>(count + units.size());
        in->final = final ? 1 : 0;
    }
    std::u16string text() {
        TagArray *t = array(kPpTagTextBlock);
        return std::u16string(reinterpret_cast<const char16_t *>(t->pData), t->count);
    }
    std::u16string input() {
        TagArray *t = array(kPpTagInputBlock);
        return std::u16string(reinterpret_cast<const char16_t *>(t->pData), t->count);
    }
    std::vector<SeenMarker> markers() {
        TagArray *list = array(kPpTagTextMarkers);
        TagArray *pool = array(kPpTagStringPool);
        std::vector<SeenMarker> out;
        for (uint16_t i = 0; i < list->count; ++i) {
            const PpMarker &m = pptag_Data<PpMarker>(list)[i];
            SeenMarker s{m.type, m.refPos, m.refLen, m.curPos, m.curLen, 0, {}};
            if (ppmarker_IsStringType(m.type)) {
                const WChar *p = m.value.number == kPpMarkerNoString ? nullptr : ppmarker_PoolString(pool, m.value.number);
                s.text = p == nullptr ? u"<none>" : std::u16string(reinterpret_cast<const char16_t *>(p));
            } else {
                s.number = m.value.number;
            }
            out.push_back(s);
        }
        return out;
    }
    // The whole text as one final block.
    ResultCode processAll(const std::u16string &units) {
        feed(units, true);
        return escseqs_Process(esc, tags);
    }

    PpTagContainer *tags = nullptr;
    HandlePair hWrapper{};
    PpDataRegistry *ppRegistry = nullptr;
    SeqBrkd brkd{};
    EscSeqs *esc = nullptr;
};

}  // namespace nlex::test
