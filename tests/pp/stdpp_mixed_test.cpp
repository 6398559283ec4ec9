// "pp/text" in the mixed-script mode in a real engine: the data's BRKD names
// the mode and a word parser (a scripted one, registered through the
// registry's test seam), "FE_UDWL" takes the user dictionaries handed to the
// stage, and every element runs through the mixed-script unit and is
// written as depes text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "dictc/dictc.h"
#include "engine/engine.h"
#include "engine/pipeline.h"
#include "engine/synthstream.h"
#include "ppc/ppc.h"
#include "support/request_fixture.h"
#include "support/scripted_mixed.h"
#include "udict/udict.h"

namespace nlex::test {
namespace {

// Runs requests through an engine and checks result codes, "[UTOI]" traces and what the scripted
// parser was handed. SetUp compiles sources into package entries and registers the parser module,
// but opens no engine itself, so a test can still change entries or modules before it does. The
// fixture's single parser object gathers the values and counts that the tests compare. The symbol
// patterns match UTF-16 units as byte pairs, low byte first: U+4E2D, bytes 2D 4E, matches
// UTOI_ORTH_NATIVE.
const char kMixedSource[] = R"SRC(
mode mixed
wparser PP/WParser_Test
eos list 1 (?s)[.!?]\x00()[ \t\r\n]\x00
symbol UTOI_BLANK (?s)(?: \x00)+
symbol UTOI_ORTH_LATIN (?s)(?:[a-zA-Z_]\x00)+
symbol UTOI_ORTH_NATIVE (?s)(?:[\x00-\xff][\x4e-\x9f])+
)SRC";

std::string bytesOf(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// The scripted word parser as a registry module: its class pair is the
// script, which ObjOpen hands back as the object.
const WparserInterface kModuleWparser = [] {
    // Works on a copy, so kScriptedWparser keeps its own open and close functions.
    WparserInterface t = kScriptedWparser;
    t.common.pfObjOpen = [](void *pClass, uint32_t, void *, uint32_t, HandlePair *phObject) {
        *phObject = HandlePair{pClass, 87652};
        return kOk;
    };
    // Nothing to release: the object is the fixture's own parser, which outlives the engine's use
    // of it.
    t.common.pfObjClose = [](void *, uint32_t) { return kOk; };
    return t;
}();

ResultCode wparserInterface(uint32_t, const ComponentInterface **ppIface) {
    *ppIface = &kModuleWparser.common;
    return kOk;
}

class StdPpMixedTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        log.setLevel(5);
        ppc::Source src;
        ppc::Chunks chunks;
        std::string error;
        ASSERT_TRUE(ppc::parse(kMixedSource, &src, &error)) << error;
        ASSERT_TRUE(ppc::compile(src, &chunks, &error)) << error;
        // Has to stay the first entry added here, because WithoutSymbolDataARequestFails drops
        // this data by erasing the front of the list.
        packageEntries.emplace_back("pp_smp", bytesOf(ppc::writeFile(chunks)));
        dictc::Options options;
        options.separator = '\t';
        // The transcoder and translitdef values come back in the parser's transcoder and translit
        // fields, where the first test compares them.
        dictc::Dictionary fecfg{
            "fecfg", {{"punc", ".,;:!?"}, {"transcoder", "win936"}, {"translitdef", "xlit23"}}, options};
        dictc::Dictionary word{"word", {{"x", "y"}}, options};
        dictc::Entry e;
        ASSERT_TRUE(dictc::compile({fecfg, word}, {}, &e, &error)) << error;
        packageEntries.emplace_back("sysdct_smp_main", bytesOf(e.bytes));
        std::vector<uint8_t> grammar;
        ASSERT_TRUE(depesasm::assemble("layers 5\nruleset r 0\nend\nsequence m r\n", &grammar, &error)) << error;
        packageEntries.emplace_back("depes_smp_main", bytesOf(grammar));
        realLexicon = true;
        extraObjects = {{"FE_DEPES", "fe/fe_depes"}, {"FE_UDWL", "fe/fe_udwl"}};
        // The key is lower case while the data says "PP/WParser_Test", so opening the engine also
        // covers a name that differs in case. The class pair carries the address of wparser, which
        // the module's ObjOpen returns as the object.
        extraModules = {{{"pp/wparser_test", ModuleKind::Service, &wparserInterface}, {&wparser, 1}}};
        FakeStage &rec = addStage("st/rec");
        rec.start = [this](StageCall &c) {
            // The result is kept instead of returned, so a stream that can't be opened shows up in
            // depesOpen and doesn't fail the request.
            depesOpen = openStream(c, "text/plain;charset=depes", kStreamRead, &hDepes);
            return kOk;
        };
    }

    // Turns every error logged by the open into a test failure, with its id and pairs. Tests in
    // which the open is meant to fail call openEngine directly.
    ResultCode open() {
        const ResultCode rc =
            openEngine({"xcoder", "pp/text", "st/rec"}, {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}});
        for (const auto &err : log.errors()) {
            std::string pairs;
            for (const auto &[k, v] : err.pairs) pairs += " " + k + "=" + v;
            ADD_FAILURE() << "error " << err.id << pairs;
        }
        return rc;
    }
    bool traced(const std::string &text) const {
        for (const auto &d : log.diagnostics())
            if (d.text.find(text) != std::string::npos) return true;
        return false;
    }

    ScriptedWparser wparser;
    // Starts at a value other than kOk, so a recording stage that was never started can't pass for
    // a successful open.
    ResultCode depesOpen = 1;
    HandlePair hDepes{};
};

std::string compiledDictionary(const std::string &source) {
    udict::Options options;
    options.kind = udict::Kind::Cdct;
    std::vector<uint8_t> bytes;
    udict::Report report;
    std::string error;
    // EXPECT and not ASSERT, since a fatal assertion needs a function returning void; after a
    // failed compile the caller still gets whatever bytes were produced.
    EXPECT_TRUE(udict::compileText(source, options, &bytes, &report, &error)) << error;
    return bytesOf(bytes);
}

TEST_F(StdPpMixedTest, UserDictionariesReachTheUnitThroughTheStage) {
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(wparser.transcoder, "win936");
    EXPECT_EQ(wparser.translit, "xlit23");
    EXPECT_EQ(wparser.wordDicts, 1u);
    // Maps "new" to "n_u". Both have three characters, so the len=3 in the traces is the same with
    // and without the dictionary and only the quoted text tells them apart.
    const std::string cdct = compiledDictionary("smp\nnew\t1\tn_u\n");
    HandlePair hRes{};
    ASSERT_EQ(nlex_ResourceLoad(hEngine.pObj, hEngine.tag, "application/cdct-bin-dictionary",
                                static_cast<uint32_t>(cdct.size()), cdct.data(), &hRes),
              kOk);
    EXPECT_EQ(hRes.tag, kTagUdwl);
    // The element went through the scanner and the normaliser, the word
    // replaced by its transcription, and was written.
    EXPECT_EQ(process("new"), kOk);
    EXPECT_EQ(depesOpen, kOk);  // the stage writes depes text in this mode
    EXPECT_TRUE(traced("[UTOI] BEFORE utoin_MergeRegions len=3 text=\"n_u\""));
    EXPECT_TRUE(traced("[UTOI] (normalize region UTOI_PHON_KVP"));
    EXPECT_EQ(wparser.allocs, 1);
    EXPECT_EQ(wparser.frees, 1);
    EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, hRes.pObj, hRes.tag), kOk);
    // Drops the first request's traces, so the match below can only come from the request made
    // after the unload.
    log.clear();
    EXPECT_EQ(process("new"), kOk);
    EXPECT_TRUE(traced("[UTOI] BEFORE utoin_MergeRegions len=3 text=\"new\""));
}

TEST_F(StdPpMixedTest, WithoutSymbolDataARequestFails) {
    packageEntries.erase(packageEntries.begin());
    ppc::Source src;
    ppc::Chunks chunks;
    std::string error;
    ASSERT_TRUE(ppc::parse("mode mixed\nwparser pp/wparser_test\n", &src, &error)) << error;
    ASSERT_TRUE(ppc::compile(src, &chunks, &error)) << error;
    // This replacement names the mode and the parser but has no symbol or eos lines. The open
    // still succeeds, and the lack shows only once a request is processed.
    packageEntries.emplace_back("pp_smp", bytesOf(ppc::writeFile(chunks)));
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(process("new"), 0x81102007u);
    EXPECT_TRUE(log.hasError(1810));
}

TEST_F(StdPpMixedTest, AWordParserTheRegistryDoesNotKnowFailsTheOpen) {
    // Must come before the open: the data still names the parser, but its module is no longer
    // registered.
    extraModules.clear();
    EXPECT_EQ(openEngine({"xcoder", "pp/text"}, {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}}), kPpErrFailure);
    EXPECT_TRUE(log.hasError(1806));
    hEngine = HandlePair{};
}

TEST_F(StdPpMixedTest, AReopenAndEveryFailedAllocationLeaveNothingBehind) {
    // Counting starts before the open, so the total read further down covers the open, the reopen
    // and the request.
    host.resetCounts();
    ASSERT_EQ(open(), kOk);
    const Pipeline *pPipe = static_cast<Engine *>(hEngine.pObj)->pPipeline;
    for (uint16_t i = 0; i < pPipe->stageCount; ++i) {
        if (std::string(pPipe->ppStages[i]->pModuleName) != "pp/text") continue;
        // The reopen goes straight to the stage's interface with the handle the pipeline holds,
        // leaving the other stages as they are.
        const HandlePair h = pPipe->ppStages[i]->hObject;
        EXPECT_EQ(pPipe->ppStages[i]->pIface->pfObjReopen(h.pObj, h.tag), kOk);
    }
    log.clear();
    // The reopened unit has its data once again, and nothing of the old one.
    EXPECT_EQ(process("new"), kOk);
    // No user dictionary is loaded here, so "new" stays Latin text and isn't turned into a
    // UTOI_PHON_KVP region as in the first test.
    EXPECT_TRUE(traced("[UTOI] (normalize region UTOI_ORTH_LATIN"));
    const long requests = host.requests();
    freeOutputs();
    ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    hEngine = HandlePair{};
    // Taken after the first engine is closed, so blocks that outlive an engine count as the
    // baseline and not as a leak.
    const long before = host.outstanding();
    expectEachFailedAllocationLeavesNothing(requests, before, [this] {
        // Uses openEngine because open() would report the errors logged by the forced allocation
        // failures. A request is made only if the open succeeded.
        const ResultCode rc =
            openEngine({"xcoder", "pp/text", "st/rec"}, {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}});
        return rc_Ok(rc) ? process("new") : rc;
    });
}

}  // namespace
}  // namespace nlex::test
