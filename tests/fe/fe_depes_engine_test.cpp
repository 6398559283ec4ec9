// The rule engine as the stages meet it: an engine opened from a package
// whose pipeline shares "FE_DEPES"; a stage fetches the object by name,
// sets layers and markers, runs a module of a grammar assembled from text
// and reads the result, and the layers pass on to the next request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "fe/depes_interface.h"
#include "runtime/context.h"
#include "runtime/objc.h"
#include "support/request_fixture.h"

namespace nlex::test {
namespace {

// Module "mark": every 'a' becomes "bb"; its marker stays on the first
// 'b' and the inserted position gets none.
const char kGrammar[] = R"(
layers 5
ruleset mark 0
  rule 1 0 0 : a : : : b b
end
sequence mark mark
)";

std::string assembled(const char *pText) {
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(depesasm::assemble(pText, &file, &error)) << error;
    return std::string(file.begin(), file.end());
}

class FeDepesEngineTest : public RequestTest {};

TEST_F(FeDepesEngineTest, AStageRunsAModuleOnTheSharedObject) {
    packageEntries = {{"depes_smp_main", assembled(kGrammar)}};
    extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
    std::vector<std::string> seen;
    addStage("st/rules").process = [&seen](StageCall &c) {
        const ServiceContext *pCtx = nullptr;
        EXPECT_EQ(ctx_GetFromHandle(c.hContext.pObj, c.hContext.tag, &pCtx), kOk);
        ObjcRecord *pRecord = nullptr;
        EXPECT_EQ(objc_GetObject(pCtx->pObjects, kDepesObjectName, &pRecord), kOk);
        if (pRecord == nullptr) return kOk;
        const DepesInterface *pDepes = fe_depes_AsInterface(pRecord->pInterface);
        const HandlePair h = pRecord->hObject;
        uint8_t *pText = nullptr;
        uint16_t length = 0;
        if (c.call == 0 && seen.size() == 1) {
            // The second request finds what the first left.
            EXPECT_EQ(pDepes->pfGetLayer(h.pObj, h.tag, 0, &pText, &length), kOk);
            seen.emplace_back(reinterpret_cast<char *>(pText), length);
        } else if (seen.empty()) {
            const uint8_t text[] = {'c', 'a', 't'};
            const uint8_t marks[] = {0, 7, 0};
            EXPECT_EQ(pDepes->pfSetLayer(h.pObj, h.tag, 0, text, 3), kOk);
            EXPECT_EQ(pDepes->pfSetMarker(h.pObj, h.tag, marks, 3), kOk);
            EXPECT_EQ(pDepes->pfExecModule(h.pObj, h.tag, "MARK"), kOk);
            EXPECT_EQ(pDepes->pfGetLayer(h.pObj, h.tag, 0, &pText, &length), kOk);
            seen.emplace_back(reinterpret_cast<char *>(pText), length);
            uint8_t *pMarks = nullptr;
            EXPECT_EQ(pDepes->pfGetMarker(h.pObj, h.tag, &pMarks, &length), kOk);
            EXPECT_EQ(std::vector<uint8_t>(pMarks, pMarks + length), (std::vector<uint8_t>{0, 7, 0, 0}));
        }
        objc_ReleaseObject(pCtx->pObjects, kDepesObjectName);
        *c.pResult = RESULTS_FULL;
        return kOk;
    };
    ASSERT_EQ(openEngine({"st/rules"}, {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}}), kOk);
    EXPECT_EQ(process("one"), kOk);
    EXPECT_EQ(process("two"), kOk);
    EXPECT_EQ(seen, (std::vector<std::string>{"cbbt", "cbbt"}));
}

TEST_F(FeDepesEngineTest, AnEngineWithoutAGrammarDoesNotOpen) {
    extraObjects = {{"FE_DEPES", "fe/fe_depes"}};
    addStage("st/idle");
    EXPECT_TRUE(rc_Failed(openEngine({"st/idle"}, {{"langcode", "smp"}, {"fecfg", "main"}, {"voice", "v1"}})));
    EXPECT_TRUE(log.hasError(42002));
}

}  // namespace
}  // namespace nlex::test
