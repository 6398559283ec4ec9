// The body of the "PP" chunk-file fuzz target, shared by the fuzz build
// (fuzz_ppdata.cpp) and the ordinary test suite (tests/pp): the bytes are
// the package entry "pp"; the loader reads them with the BRKD, ESCD and
// EOSD handlers, and when escape data loaded, a marked-up text runs through
// the processor in blocks of several sizes; when end-of-sentence data
// loaded too, the sentence parser scans every block and cuts its elements,
// and when SYMD data loaded, each element runs through the mixed-script unit
// (SYMD and MERR from the same data, scripted services around it).
// Everything is closed again; any read outside the data shows under the
// sanitizers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/package.h"
#include "engine/registry.h"
#include "pp/escseqs.h"
#include "pp/ppdata.h"
#include "pp/seq_brkd.h"
#include "pp/sparser.h"
#include "pp/utoi.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"
#include "support/scripted_mixed.h"

namespace nlex::fuzz {

inline const HostMemoryInterface kFuzzHeap = {
    [](void *, size_t size) { return std::malloc(size); },
    [](void *, size_t count, size_t size) { return std::calloc(count, size); },
    [](void *, void *p, size_t size) { return std::realloc(p, size); },
    [](void *, void *p) { std::free(p); },
};
inline const HostCritSecInterface kFuzzLocks = {};

// Scans the text block and cuts every complete element (a bounded number),
// each through the mixed-script unit when one is given.
inline bool fuzzCutElements(Sparser *pParser, PpTagContainer *pTags, Utoi *pUtoi = nullptr) {
    if (rc_Failed(sparser_ScanTextElement(pParser, pTags))) return false;
    for (int guard = 0; guard < 200; ++guard) {
        uint32_t complete = 0;
        if (rc_Failed(sparser_IsTextElementComplete(pParser, pTags, &complete)) || complete == 0) return true;
        uint32_t length = 0, input = 0, onVoice = 0, immediate = 0;
        if (rc_Failed(sparser_GetTextElement(pParser, pTags, &length, &input, &onVoice, &immediate))) return false;
        if (rc_Failed(sparser_SetMarkerParams(pParser, pTags))) return false;
        if (pUtoi != nullptr) utoi_Process(pUtoi, pTags);
    }
    return true;
}

// Runs the text through the processor in blocks of `step` units, and
// through the sentence parser when it is given.
inline void fuzzRunText(EscSeqs *pEsc, PpTagContainer *pTags, const std::u16string &text, size_t step,
                        Sparser *pParser = nullptr, Utoi *pUtoi = nullptr) {
    TagArray *pIn = nullptr;
    for (uint16_t tag : {kPpTagInputBlock, kPpTagTextBlock, kPpTagTextMarkers, kPpTagStringPool,
                         kPpTagElementText, kPpTagElementMarkers}) {
        if (rc_Ok(pptag_GetArray(pTags, tag, 1, &pIn))) pIn->count = 0;
    }
    escseqs_ClearBases(pEsc);
    escseqs_SetResetFlag(pEsc);
    size_t at = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        const size_t n = std::min(step, text.size() - at);
        if (rc_Failed(pptag_GetArray(pTags, kPpTagInputBlock, 1, &pIn))) return;
        const uint32_t count = pIn->count;
        if (rc_Failed(pptag_GetArray(pTags, kPpTagInputBlock, static_cast<uint32_t>(count + n + 1), &pIn))) return;
        if (n != 0) std::memcpy(pptag_Data<WChar>(pIn) + count, text.data() + at, n * sizeof(WChar));
        pIn->count = static_cast<uint16_t>(count + n);
        at += n;
        pIn->final = at == text.size() ? 1 : 0;
        const ResultCode rc = escseqs_Process(pEsc, pTags);
        if (rc_Failed(rc) && rc != kEscNeedMoreText) return;
        if (pParser != nullptr && !fuzzCutElements(pParser, pTags, pUtoi)) return;
        if (pIn->final != 0) return;
    }
}

// *pLoaded (when given) tells whether the escape data loaded in both byte
// orders, *pEosLoaded whether the end-of-sentence data did, *pSymdLoaded
// whether the symbol data did.
inline int fuzzPpdataOne(const uint8_t *pData, size_t size, bool *pLoaded = nullptr, bool *pEosLoaded = nullptr,
                         bool *pSymdLoaded = nullptr) {
    if (pLoaded != nullptr) *pLoaded = false;
    if (pEosLoaded != nullptr) *pEosLoaded = false;
    if (pSymdLoaded != nullptr) *pSymdLoaded = false;
    if (size == 0 || size > (1u << 20)) return 0;
    Heap *pHeap = nullptr;
    CritSecProvider *pLocks = nullptr;
    HandlePair hContext{};
    if (rc_Failed(heap_Open(&kFuzzHeap, nullptr, &pHeap))) return 0;
    if (rc_Failed(critsec_ObjOpen(pHeap, &kFuzzLocks, nullptr, &pLocks)) ||
        rc_Failed(ctx_Create(pHeap, pLocks, nullptr, nullptr, &hContext))) {
        if (pLocks != nullptr) critsec_ObjClose(&pLocks);
        heap_Close(pHeap);
        return 0;
    }
    auto *pCtx = static_cast<ServiceContext *>(hContext.pObj);
    ModuleRegistry *pModules = nullptr;
    PpTagContainer *pTags = nullptr;
    HandlePair hWrapper{};
    PpDataRegistry *pRegistry = nullptr;
    EscSeqs *pEsc = nullptr;
    Sparser *pParser = nullptr;
    Utoi *pUtoi = nullptr;
    test::ScriptedLexicon lexicon;
    test::ScriptedUdwl udwl;
    udwl.entries[u"ab"] = {1, u"a_b"};
    udwl.entries[u"\u4e2d\u6587"] = {4, u"\x11/>zhong1\x11/>"};
    test::ScriptedWparser wparser;
    SeqBrkd brkd{};
    brkd.pHeap = pHeap;
    bool ready = rc_Ok(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &pModules)) &&
                 rc_Ok(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &pCtx->pParams)) &&
                 rc_Ok(paramc_SetString(pCtx->pParams, "langcode", "smp")) &&
                 rc_Ok(paramc_SetString(pCtx->pParams, "maxinputlength", "24"));
    if (ready) {
        test::MemStream stream(test::PackageWriter()
                                   .entry("pp", std::vector<uint8_t>(pData, pData + size))
                                   .bytes());
        ready = rc_Ok(brk_DataPackageLoad(hContext.pObj, hContext.tag, pModules, stream.iface(), stream.handle(),
                                          &pCtx->pPackage));
    }
    ready = ready && rc_Ok(pptag_ObjOpen(hContext, &pTags)) &&
            rc_Ok(pptag_AddTag(pTags, kPpTagInputBlock, 2, 64)) && rc_Ok(pptag_AddTag(pTags, kPpTagTextBlock, 2, 64)) &&
            rc_Ok(pptag_AddTag(pTags, kPpTagTextMarkers, sizeof(PpMarker), 8)) &&
            rc_Ok(pptag_AddTag(pTags, kPpTagStringPool, 2, 16)) &&
            rc_Ok(pptag_AddTag(pTags, kPpTagElementText, 2, 64)) &&
            rc_Ok(pptag_AddTag(pTags, kPpTagElementMarkers, sizeof(PpMarker), 8)) &&
            rc_Ok(pptag_AddTag(pTags, kPpTagNormBytes, 1, 64)) &&
            rc_Ok(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper)) &&
            rc_Ok(pcrewrap_Init(hWrapper, 10, 50)) && rc_Ok(ppdata_ObjOpen(hContext, &pRegistry));
    if (ready) {
        const PpChunkHandler h = seq_BrkdHandler(&brkd);
        ready = rc_Ok(ppdata_AddHandlers(pRegistry, &h, 1)) &&
                rc_Ok(escseqs_ObjOpen(hContext, hWrapper, &pEsc, pRegistry)) &&
                rc_Ok(sparser_ObjOpen(hContext, hWrapper, &pParser, pRegistry)) &&
                rc_Ok(utoi_ObjOpen(hContext, hWrapper, &pUtoi,
                                   UtoiService{&test::kScriptedUdwl.stage.common, HandlePair{&udwl, kTagUdwl}},
                                   UtoiService{&test::kScriptedLexicon.common, HandlePair{&lexicon, kTagDctLkp}},
                                   pRegistry, &test::kScriptedWparser.common, HandlePair{&wparser, 87652}));
    }
    if (ready) {
        int loads = 0;
        int eosLoads = 0;
        int symdLoads = 0;
        for (uint32_t order : {kPpDataLittleEndian, kPpDataBigEndian}) {
            ppdata_LoadAll(pRegistry, order);
            Sparser *pScan = pParser->patternCount != 0 ? pParser : nullptr;
            eosLoads += pScan != nullptr ? 1 : 0;
            Utoi *pMixed = rc_Ok(utoi_ProcessStart(pUtoi)) ? pUtoi : nullptr;
            symdLoads += pMixed != nullptr ? 1 : 0;
            if (pEsc->pData->loaded != 0) {
                ++loads;
                const std::u16string text =
                    u"Hi \x1b\\tn=spell\\ there. \x1b\\mrk=\"a\\\\\"b\"\\x\x1b/+p a\x1b/+ \x1b\\eos\\\x1b\\!c\\\x1b"
                    u" Dr. Who? Yes! A longer sentence without any end at all, cut by the limit."
                    u" \u4e2d \u6587 ab@cd.ef 12ab34 \x1b\\toi=>\\ni3 \x1b\\tn=spell\\xy\uff41\u3002";
                for (size_t step : {size_t{1}, size_t{5}, size_t{128}})
                    fuzzRunText(pEsc, pTags, text, step, pScan, pScan != nullptr ? pMixed : nullptr);
            }
            if (pMixed != nullptr) utoi_ProcessEnd(pMixed);
            ppdata_UnloadAll(pRegistry);
        }
        if (pLoaded != nullptr) *pLoaded = loads == 2;
        if (pEosLoaded != nullptr) *pEosLoaded = eosLoads == 2;
        if (pSymdLoaded != nullptr) *pSymdLoaded = symdLoads == 2;
    }
    if (pRegistry != nullptr) ppdata_ObjClose(pRegistry);
    if (pUtoi != nullptr) utoi_ObjClose(pUtoi);
    if (pEsc != nullptr) escseqs_ObjClose(pEsc);
    if (pParser != nullptr) sparser_ObjClose(pParser);
    if (hWrapper.pObj != nullptr) {
        pcrewrap_DeInit(hWrapper);
        pcrewrap_ObjClose(hWrapper);
    }
    if (pTags != nullptr) pptag_ObjClose(pTags);
    if (pCtx->pPackage != nullptr) brk_DataPackageFree(pCtx->pPackage);
    if (pCtx->pParams != nullptr) paramc_ObjClose(pCtx->pParams);
    if (pModules != nullptr) brk_ObjClose(pModules);
    ctx_Destroy(hContext.pObj, hContext.tag);
    critsec_ObjClose(&pLocks);
    heap_Close(pHeap);
    return 0;
}

}  // namespace nlex::fuzz
