// The word stage's object: opening, reopening and closing on the front-end
// frame, its configuration reads, and ProcessStart, which hands the pruning
// parameters to the decision trees.
#include "fe/oneword/fe_oneword.h"

#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/map.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

// "nrpart_g2p": the first value's low byte; 1 without the key.
ResultCode readNrPartG2P(OneWord *s) {
    // The default is set before the look-up, so it also holds when the look-up fails or finds no
    // value.
    s->nrPartG2P = 1;
    Values values{};
    const ResultCode rc = lookup(s, "fecfg", "nrpart_g2p", kDctLkpFirstValue, &values);
    if (rc_Failed(rc)) return rc;
    const char *pValue = firstField(values);
    // Only the low byte is kept, so 257 counts as 1 and 256 as 0.
    if (pValue != nullptr) s->nrPartG2P = static_cast<uint8_t>(str_AToInt(pValue) & 0xFF);
    return kOk;
}

// The configuration of the domain "normal", read at open and reopen.
ResultCode readConfiguration(OneWord *s) {
    // A domain left over from earlier processing is dropped here, so a reopened stage starts from
    // "normal" again.
    std::strcpy(s->domain, "normal");
    ResultCode rc = fe_oneword_LoadMdeConfig(s, "normal");
    if (rc_Ok(rc)) rc = readNrPartG2P(s);
    return rc;
}

// The order matters: the table must exist and the allocator must be ready before loadTrees fills
// the one and builds nodes with the other. The cast relies on the object head being the first
// member of OneWord.
ResultCode configure(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<OneWord *>(pHead);
    s->hContext = HandlePair{const_cast<ServiceContext *>(pHead->pContext), kTagContext};
    ResultCode rc = fe_ReadDataVersionFlag(dctlkp(s), &s->dataVersion);
    if (rc_Failed(rc)) return rc;
    // All nine work buffers exist from here on, so later steps only have to grow them.
    for (uint32_t i = 0; i < kOwBufferCount; ++i) {
        rc = reserve(s, i, kOwBufferInitial);
        if (rc_Failed(rc)) return rc;
    }
    rc = readConfiguration(s);
    if (rc_Failed(rc)) return rc;
    rc = createTreeTable(s);
    if (rc_Failed(rc)) return rc;
    const EngineError e = mem_InitHeapAllocator(&s->allocator, pHead->pContext->pHeap);
    if (e != kErrNone) return treeError(s, e);
    return loadTrees(s);
}

// The trees are freed before the table that names them. Clearing pTrees makes fe_oneword_FindTree
// answer null from then on, and each buffer slot is zeroed so that no freed pointer stays behind.
void release(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<OneWord *>(pHead);
    freeTrees(s);
    map_Destroy(s->pTrees);
    s->pTrees = nullptr;
    for (OwBuffer &b : s->buffers) {
        heap_Free(pHead->pContext->pHeap, b.pText);
        b = OwBuffer{};
    }
}

// The settings are read before the old trees are freed, so a failed read leaves those trees in
// place. The buffers, the table and the allocator made by configure are kept.
ResultCode reread(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<OneWord *>(pHead);
    ResultCode rc = fe_ReadDataVersionFlag(dctlkp(s), &s->dataVersion);
    if (rc_Ok(rc)) rc = readConfiguration(s);
    if (rc_Failed(rc)) return rc;
    freeTrees(s);
    return loadTrees(s);
}

constexpr FeModuleSteps kSteps{&configure, &release, &reread};

// The pruning parameters, in the order they reach the trees, with the
// node's parameter ids.
struct PruningParam {
    const char *pName;
    uint32_t id;
};
// The index of an entry is also its index in the `present` and `values` arrays of
// fe_oneword_ProcessStart. Those arrays and their loops are fixed at 4, so adding an entry means
// changing them too.
constexpr PruningParam kPruning[] = {
    {"decisiontreescorepruning", kDtgScoreThreshold},
    {"decisiontreehistogrampruning", kDtgHistogramMax},
    {"decisiontreevariantpruning", kDtgVariantThreshold},
    {"numberoutputtranscriptions", kDtgTranscriptions},
};

const StageInterface kTable = {
    {{nullptr, nullptr}, nullptr, nullptr, &fe_oneword_ObjOpen, &fe_oneword_ObjClose, &fe_oneword_ObjReopen},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &fe_oneword_ProcessStart,
    &fe_oneword_Process,
    &fe_oneword_ProcessEnd,
};

}  // namespace

ResultCode fe_oneword_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kTable.common, version, ppIface);
}

OneWord *fe_oneword_FromPair(void *pObj, uint32_t tag, ResultCode *pRc) {
    return reinterpret_cast<OneWord *>(fe_CheckHandle(info(), pObj, tag, pRc));
}

ResultCode fe_oneword_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(info(), kSteps, sizeof(OneWord), pContext, contextTag, phObject);
}

ResultCode fe_oneword_ObjClose(void *pObj, uint32_t tag) { return fe_ObjClose(info(), kSteps, pObj, tag); }

ResultCode fe_oneword_ObjReopen(void *pObj, uint32_t tag) { return fe_ObjReopen(info(), kSteps, pObj, tag); }

// Works in two passes: the parameters are read and converted once, then the ones found are set on
// every tree in the table. Without trees the parameters are not read at all.
ResultCode fe_oneword_ProcessStart(void *pObj, uint32_t tag, void *, uint32_t) {
    ResultCode rc = kOk;
    OneWord *s = fe_oneword_FromPair(pObj, tag, &rc);
    if (s == nullptr) return rc;
    if (map_Count(s->pTrees) == 0) return kOk;

    // Each parameter present, as a number; absent ones leave the trees as
    // they are.
    bool present[4] = {};
    int32_t values[4] = {};
    ParamContainer *pParams = s->head.pContext->pParams;
    for (size_t i = 0; i < 4; ++i) {
        const char *pText = nullptr;
        // A parameter that is missing or cannot be read is skipped and does not fail the start.
        if (rc_Failed(paramc_GetString(pParams, kPruning[i].pName, &pText)) || pText == nullptr) continue;
        present[i] = true;
        values[i] = str_AToInt(pText);
        // The text is given back only after its number has been stored, and must not be used after
        // this call.
        paramc_ReleaseValue(pParams, pText);
    }

    MapIterator *pIter = nullptr;
    rc = map_IterCreate(s->pTrees, nullptr, 1, &pIter);
    if (rc_Failed(rc)) return rc;
    void *pValue = nullptr;
    // The iterator's own failure is the normal end of the loop and is not kept in rc. Testing rc
    // first ends the walk after the first tree that refuses a parameter.
    while (rc_Ok(rc) && rc_Ok(map_IterNext(pIter, nullptr, &pValue))) {
        G2PNode *pNode = static_cast<OwTree *>(pValue)->pNode;
        for (size_t i = 0; i < 4 && rc_Ok(rc); ++i) {
            if (!present[i]) continue;
            const NodeParam param{kPruning[i].id, static_cast<uint32_t>(values[i])};
            // Each parameter is set by a call of its own, in table order; trees and parameters
            // handled before a failure keep their new values.
            const EngineError e = dtg2p_SetParamList(&pNode->base, &param, 1);
            if (e != kErrNone) rc = treeError(s, e);
        }
    }
    // Reached after a tree error as well, so the iterator is released on both outcomes and rc
    // still carries the error.
    map_IterDestroy(pIter);
    return rc;
}

// Only the code from the handle check matters here; the object itself is not touched.
ResultCode fe_oneword_ProcessEnd(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    fe_oneword_FromPair(pObj, tag, &rc);
    return rc;
}

// A missing table, an unknown name and an empty entry all give null. The node still belongs to the
// stage, and reopening frees the trees, so a caller must look it up again afterwards.
G2PNode *fe_oneword_FindTree(const OneWord *pStage, const char *pName) {
    void *pValue = nullptr;
    if (pStage->pTrees == nullptr || rc_Failed(map_Find(pStage->pTrees, pName, &pValue)) || pValue == nullptr)
        return nullptr;
    return static_cast<OwTree *>(pValue)->pNode;
}

}  // namespace nlex
