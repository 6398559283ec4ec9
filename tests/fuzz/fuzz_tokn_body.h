// The body of the "TOKN" fuzz target, shared by the fuzz build
// (fuzz_tokn.cpp) and the ordinary test suite (tests/fe/tokentn): the bytes
// are the package entry "tokentn/smp"; the loader reads them into the store,
// and when they load, every getter runs over every block, domain, list and
// linked token, each rule's image is matched from the store and every tree
// is walked. Everything is closed again; any read outside the data shows
// under the sanitizers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/package.h"
#include "engine/registry.h"
#include "fe/tokentn/tokentn_data.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"

namespace nlex::fuzz {

// Requests go straight to the C allocator and its result comes back unchanged, null included. The
// lambdas ignore the user pointer, so heap_Open below is given null for it.
inline const HostMemoryInterface kToknFuzzHeap = {
    [](void *, size_t size) { return std::malloc(size); },
    [](void *, size_t count, size_t size) { return std::calloc(count, size); },
    [](void *, void *p, size_t size) { return std::realloc(p, size); },
    [](void *, void *p) { std::free(p); },
};
// Value-initialised, so each lock callback is null; the body starts no thread of its own.
inline const HostCritSecInterface kToknFuzzLocks = {};

// The number of nodes of a tree (every text read once).
inline uint32_t fuzzToknWalk(const FunctionNode *pNode) {
    if (pNode == nullptr) return 0;
    // The sum grows by one for the node and by the length of each text, so it is more than a node
    // count: a leaf with argument "ab" and no literal gives 1 + 2 + 0 = 3. strlen runs up to the
    // terminator, so an unterminated text shows as a read outside its data.
    uint32_t n = 1 + (pNode->pArgument != nullptr ? static_cast<uint32_t>(std::strlen(pNode->pArgument)) : 0) +
                 (pNode->pLiteral != nullptr ? static_cast<uint32_t>(std::strlen(pNode->pLiteral)) : 0);
    // The recursion goes as deep as the tree; a null child adds 0.
    for (uint8_t i = 0; i < pNode->childCount; ++i) n += fuzzToknWalk(pNode->ppChildren[i]);
    return n;
}

// Every getter over the loaded store.
inline void fuzzToknQuery(TokenTn *pObj, HandlePair hWrapper) {
    const BlockData *pStore = pObj->pData->pBlockData;
    uint16_t blocks[kTokentnMaxSearchBlocks] = {};
    uint16_t count = 0;
    // This search and the remap lookup below are made for the reads they do; their results are not
    // looked at.
    blockData_BlocksToSearch(pObj, pObj->identifierCount, pObj->ppIdentifiers, blocks, &count, 1);
    const char *pTarget = nullptr;
    uint16_t domain = 0;
    uint16_t target = 0;
    blockData_FindRemap(pObj, "cash", &pTarget, &domain, &target);
    for (uint16_t b = 0; b < pStore->count; ++b) {
        DomainData *pData = nullptr;
        if (rc_Failed(blockData_GetDomainBlock(pObj, b, &pData)) || pData == nullptr) continue;
        for (uint16_t d = 0; d < pData->domainCount; ++d) {
            DomainDef *pDef = nullptr;
            // Both names are offsets into the definition's pool, so following each to its
            // terminator exercises the offset as well as the text.
            if (rc_Ok(blockData_GetDomainDef(pObj, b, d, &pDef)))
                (void)(std::strlen(pDef->pPool + pDef->nameOffset) + std::strlen(pDef->pPool + pDef->lookupOffset));
        }
        for (uint16_t l = 0; l < pData->listCount; ++l) {
            PriorityList *pList = nullptr;
            if (rc_Failed(blockData_GetPriorityList(pObj, b, l, &pList))) continue;
            for (uint16_t i = 0; i < pList->count; ++i) {
                const TokenRef *pRef = &pList->pItems[i];
                const char *pName = nullptr;
                uint16_t flag = 0;
                FunctionNode *pTree = nullptr;
                if (rc_Ok(blockData_GetCheckTree(pObj, pRef, &pName, &flag, &pTree))) fuzzToknWalk(pTree);
                if (rc_Ok(blockData_GetExpansionTree(pObj, pRef, &pName, &flag, &pTree))) fuzzToknWalk(pTree);
                const uint8_t *pPattern = nullptr;
                uint32_t size = 0;
                uint16_t submatches = 0;
                uint32_t trigger = 0;
                if (rc_Ok(blockData_GetRuleInfo(pObj, pRef, &pPattern, &size, &submatches, &pName, &trigger))) {
                    int offsets[33] = {};
                    const char subject[] = "The 3rd of $25 at 12:30, 1984 CE.";
                    // The subject length leaves out the NUL and happens to be 33 bytes; the last
                    // 33 is instead the number of ints in `offsets` and must follow that array's
                    // size.
                    pcrewrap_Exec(hWrapper, pPattern, size, nullptr, subject, sizeof(subject) - 1, 0, 0, offsets, 33);
                }
            }
        }
    }
}

// *pLoaded (when given) tells whether the file loaded.
inline int fuzzToknOne(const uint8_t *pData, size_t size, bool *pLoaded = nullptr) {
    // Cleared before the first early return, so each path that stops short of a load reports
    // false.
    if (pLoaded != nullptr) *pLoaded = false;
    // An input of exactly 1 << 20 = 1048576 bytes is still taken; an empty or longer one is turned
    // away before anything is opened.
    if (size == 0 || size > (1u << 20)) return 0;
    Heap *pHeap = nullptr;
    CritSecProvider *pLocks = nullptr;
    HandlePair hContext{};
    if (rc_Failed(heap_Open(&kToknFuzzHeap, nullptr, &pHeap))) return 0;
    // The context is created only once the locks are open, so a non-null pLocks in the failure
    // branch means they must be closed before the heap.
    if (rc_Failed(critsec_ObjOpen(pHeap, &kToknFuzzLocks, nullptr, &pLocks)) ||
        rc_Failed(ctx_Create(pHeap, pLocks, nullptr, nullptr, &hContext))) {
        if (pLocks != nullptr) critsec_ObjClose(&pLocks);
        heap_Close(pHeap);
        return 0;
    }
    auto *pCtx = static_cast<ServiceContext *>(hContext.pObj);
    ModuleRegistry *pModules = nullptr;
    HandlePair hWrapper{};
    // The chain stops at the first failure and leaves the later handles null. The teardown
    // therefore tests each handle and not `ready`, which cannot tell how far the opening got.
    bool ready = rc_Ok(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &pModules)) &&
                 rc_Ok(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &pCtx->pParams)) &&
                 rc_Ok(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper)) &&
                 rc_Ok(pcrewrap_Init(hWrapper, 5, 20));
    if (ready) {
        test::MemStream stream(
            test::PackageWriter().entry("tokentn_smp", std::vector<uint8_t>(pData, pData + size)).bytes());
        ready = rc_Ok(brk_DataPackageLoad(hContext.pObj, hContext.tag, pModules, stream.iface(), stream.handle(),
                                          &pCtx->pPackage));
    }
    char x[] = "x";
    char smp[] = "smp";
    // langIndex 1 picks out "smp" in this array, the same name that ends the package entry
    // "tokentn_smp". The strings are local arrays because the element type is a pointer to
    // writable char.
    char *identifiers[] = {x, smp};
    TokenTn obj{};
    obj.hContext = hContext;
    obj.pContext = pCtx;
    obj.identifierCount = 2;
    obj.ppIdentifiers = identifiers;
    obj.langIndex = 1;
    if (ready && rc_Ok(fe_data_ObjOpen(&obj))) {
        if (rc_Ok(blockData_LoadData(&obj, 2, identifiers))) {
            if (pLoaded != nullptr) *pLoaded = true;
            fuzzToknQuery(&obj, hWrapper);
        }
        // Runs after a failed load too, so blocks and chunks read before the failure are given
        // back while the data object is still open.
        blockData_UnloadBlocks(&obj);
        blockData_ReleaseChunks(&obj);
        fe_data_ObjClose(&obj);
    }
    heap_Free(pHeap, obj.escNormal.pName);
    if (hWrapper.pObj != nullptr) {
        pcrewrap_DeInit(hWrapper);
        pcrewrap_ObjClose(hWrapper);
    }
    // pCtx points into the context object, so its package and parameters are closed before
    // ctx_Destroy; the locks and the heap, opened first, go last.
    if (pCtx->pPackage != nullptr) brk_DataPackageFree(pCtx->pPackage);
    if (pCtx->pParams != nullptr) paramc_ObjClose(pCtx->pParams);
    if (pModules != nullptr) brk_ObjClose(pModules);
    ctx_Destroy(hContext.pObj, hContext.tag);
    critsec_ObjClose(&pLocks);
    heap_Close(pHeap);
    return 0;
}

}  // namespace nlex::fuzz
