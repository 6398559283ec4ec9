// Token-normalisation data store: the holder and its three parts, the
// getters the normaliser's other parts use, and how blocks are freed.
#include <cstring>

#include "fe/tokentn/tokentn_data.h"
#include "runtime/log.h"
#include "runtime/riff.h"

namespace nlex {

namespace {

// Owns the heap memory behind the token-normalisation data and hands out pointers into it.
// fe_data_ObjOpen hangs a zeroed holder with three stores on pObj, and fe_data_ObjClose takes them
// down again; loaded blocks sit in the block store and are addressed by their number. Getters that
// take a block number check its range through blockAt, while those that take a TokenRef go through
// recordOf, which trusts the reference to be linked already. Getters copy nothing, so what they
// return lasts no longer than the block it points into.
Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext != nullptr ? pObj->pContext->pLogger : nullptr; }
// Needs pObj and its pContext to be set, which fe_data_ObjOpen checks before anything is
// allocated.
Heap *heapOf(const TokenTn *pObj) { return pObj->pContext->pHeap; }

// The text goes in as an argument of "%s", so a percent sign in it is not taken as a format.
void trace(const TokenTn *pObj, const char *pText) { log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "%s", pText); }
// Hands rc straight back, so that a caller can log its end and return in one statement.
ResultCode traceEnd(const TokenTn *pObj, const char *pPart, const char *pOp, ResultCode rc) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "%s : %s End (%x)", pPart, pOp, rc);
    return rc;
}

ResultCode noMemory(const TokenTn *pObj) {
    log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
    return kTokentnErrNoMemory;
}

// Null when any link from pObj to the block store is missing, which lets callers test the whole
// chain once.
BlockData *blockStore(const TokenTn *pObj) {
    return pObj != nullptr && pObj->pData != nullptr ? pObj->pData->pBlockData : nullptr;
}

// Logs only if the logger can be reached, but returns the error code in either case. The ObjOpen
// functions also use it for a null ppStore.
ResultCode missingStore(const TokenTn *pObj) {
    if (pObj != nullptr && pObj->pContext != nullptr)
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
    return kTokentnErrInvalidArg;
}

// The strings go before the array that holds their pointers. A null array is accepted whatever the
// count says.
void freeStrings(Heap *pHeap, char **ppStrings, uint32_t count) {
    if (ppStrings == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) heap_Free(pHeap, ppStrings[i]);
    heap_Free(pHeap, ppStrings);
}

// Frees both trees of each token record, children included, before the record array they hang
// from. pNames and pPatterns are not freed here.
void freeTokenData(Heap *pHeap, TokenData *pData) {
    if (pData == nullptr) return;
    heap_Free(pHeap, pData->pName);
    if (pData->pTokens != nullptr) {
        for (uint16_t i = 0; i < pData->tokenCount; ++i) {
            tokentn_FreeTree(pHeap, pData->pTokens[i].pCheck);
            tokentn_FreeTree(pHeap, pData->pTokens[i].pExpansion);
        }
    }
    heap_Free(pHeap, pData->pTokens);
    heap_Free(pHeap, pData->pRules);
    heap_Free(pHeap, pData);
}

// Each domain owns its pool and each priority list its items, so these go first, while the arrays
// that point to them can still be read.
void freeDomainData(Heap *pHeap, DomainData *pData) {
    if (pData == nullptr) return;
    heap_Free(pHeap, pData->pIdentifier);
    freeStrings(pHeap, pData->ppNames, pData->nameCount);
    if (pData->pDomains != nullptr)
        for (uint16_t i = 0; i < pData->domainCount; ++i) heap_Free(pHeap, pData->pDomains[i].pPool);
    heap_Free(pHeap, pData->pDomains);
    if (pData->pLists != nullptr)
        for (uint16_t i = 0; i < pData->listCount; ++i) heap_Free(pHeap, pData->pLists[i].pItems);
    heap_Free(pHeap, pData->pLists);
    heap_Free(pHeap, pData);
}

// Each entry owns its target and its source strings; both go before the entry array.
void freeRemapData(Heap *pHeap, RemapData *pData) {
    if (pData == nullptr) return;
    if (pData->pEntries != nullptr) {
        for (uint16_t i = 0; i < pData->entryCount; ++i) {
            heap_Free(pHeap, pData->pEntries[i].pTarget);
            freeStrings(pHeap, pData->pEntries[i].ppSources, pData->pEntries[i].sourceCount);
        }
    }
    heap_Free(pHeap, pData->pEntries);
    heap_Free(pHeap, pData);
}

// The three parts' opens and closes.
ResultCode functionData_ObjOpen(TokenTn *pObj, FunctionData **ppStore) {
    trace(pObj, "functionData : ObjOpen Begin");
    ResultCode rc = kOk;
    // A null ppStore takes the error branch instead of returning early, so the End line is still
    // traced.
    if (ppStore == nullptr) {
        rc = missingStore(pObj);
    } else {
        *ppStore = static_cast<FunctionData *>(heap_Calloc(heapOf(pObj), 1, sizeof(FunctionData)));
        // After a failed allocation *ppStore is null, which functionData_ObjClose accepts. On
        // success the zeroed store has count 0 and no node table, so it can be closed at once.
        if (*ppStore == nullptr) rc = noMemory(pObj);
    }
    return traceEnd(pObj, "functionData", "ObjOpen", rc);
}

// Accepts a null store, which is what fe_data_ObjOpen leaves for a part it never got to open.
ResultCode functionData_ObjClose(TokenTn *pObj, FunctionData *pStore) {
    trace(pObj, "functionData : ObjClose Begin");
    if (pStore != nullptr) {
        // Each node the table held goes, without its children (they belong
        // to the trees of the token records).
        if (pStore->ppNodes != nullptr) {
            for (uint16_t i = 0; i < pStore->count; ++i) {
                FunctionNode *pNode = pStore->ppNodes[i];
                if (pNode == nullptr) continue;
                heap_Free(heapOf(pObj), pNode->pArgument);
                heap_Free(heapOf(pObj), pNode->pLiteral);
                heap_Free(heapOf(pObj), pNode->ppChildren);
                heap_Free(heapOf(pObj), pNode);
            }
        }
        heap_Free(heapOf(pObj), pStore->ppNodes);
        heap_Free(heapOf(pObj), pStore);
    }
    return traceEnd(pObj, "functionData", "ObjClose", kOk);
}

ResultCode domainDefs_ObjOpen(TokenTn *pObj, DomainDefs **ppStore) {
    trace(pObj, "domainDefs : ObjOpen Begin");
    ResultCode rc = kOk;
    if (ppStore == nullptr) {
        rc = missingStore(pObj);
    } else {
        *ppStore = static_cast<DomainDefs *>(heap_Calloc(heapOf(pObj), 1, sizeof(DomainDefs)));
        if (*ppStore == nullptr) rc = noMemory(pObj);
    }
    return traceEnd(pObj, "domainDefs", "ObjOpen", rc);
}

// Frees the store record alone, nothing that it may point to.
ResultCode domainDefs_ObjClose(TokenTn *pObj, DomainDefs *pStore) {
    trace(pObj, "domainDefs : ObjClose Begin");
    heap_Free(heapOf(pObj), pStore);
    return traceEnd(pObj, "domainDefs", "ObjClose", kOk);
}

ResultCode blockData_ObjOpen(TokenTn *pObj, BlockData **ppStore) {
    trace(pObj, "blockData : ObjOpen Begin");
    ResultCode rc = kOk;
    if (ppStore == nullptr) {
        rc = missingStore(pObj);
    } else {
        *ppStore = static_cast<BlockData *>(heap_Calloc(heapOf(pObj), 1, sizeof(BlockData)));
        if (*ppStore == nullptr) rc = noMemory(pObj);
    }
    return traceEnd(pObj, "blockData", "ObjOpen", rc);
}

// Frees the blocks with their store and answers kOk whatever the chunk releases return.
// blockData_UnloadBlocks is the way to empty the store and learn of a failed release.
ResultCode blockData_ObjClose(TokenTn *pObj, BlockData *pStore) {
    trace(pObj, "blockData : ObjClose Begin");
    if (pStore != nullptr) {
        if (pStore->ppBlocks != nullptr)
            for (uint16_t i = 0; i < pStore->count; ++i) tokentn_FreeBlock(pObj, pStore->ppBlocks[i]);
        heap_Free(heapOf(pObj), pStore->ppBlocks);
        heap_Free(heapOf(pObj), pStore);
    }
    return traceEnd(pObj, "blockData", "ObjClose", kOk);
}

// The block `block` of the store, or the report of a number out of range.
ResultCode blockAt(TokenTn *pObj, uint16_t block, TokenBlock **ppBlock) {
    BlockData *pStore = blockStore(pObj);
    if (pStore == nullptr) return missingStore(pObj);
    // Valid numbers run from 0 to count - 1. With 3 blocks, number 3 is refused and logged with
    // max 3. *ppBlock is left unwritten on failure.
    if (block >= pStore->count) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnDomainBlock, "%s%d%s%d", "domain", block, "max",
                  pStore->count);
        return kTokentnErrOutOfRange;
    }
    *ppBlock = pStore->ppBlocks[block];
    return kOk;
}

// The token record and token data a linked reference names.
const TokenRecord *recordOf(const TokenTn *pObj, const TokenRef *pRef, const TokenData **ppData) {
    // Nothing is checked here: callers have made sure of the block store and of pRef, but the
    // block number and token index must be in range and the block must have token data.
    const TokenData *pData = pObj->pData->pBlockData->ppBlocks[pRef->block]->pTokenData;
    *ppData = pData;
    return &pData->pTokens[pRef->tokenIndex];
}

// nameOffset counts bytes from the start of pNames. The result points into that table.
const char *tokenName(const TokenData *pData, const TokenRecord *pRecord) {
    return reinterpret_cast<const char *>(pData->pNames + pRecord->nameOffset);
}

}  // namespace

// Works from the leaves up, since the child pointers are needed until each child is freed. The
// recursion goes as deep as the tree.
void tokentn_FreeTree(Heap *pHeap, FunctionNode *pNode) {
    if (pNode == nullptr) return;
    if (pNode->ppChildren != nullptr) {
        for (uint8_t i = 0; i < pNode->childCount; ++i) tokentn_FreeTree(pHeap, pNode->ppChildren[i]);
        heap_Free(pHeap, pNode->ppChildren);
    }
    heap_Free(pHeap, pNode->pArgument);
    heap_Free(pHeap, pNode->pLiteral);
    heap_Free(pHeap, pNode);
}

// Does not take the block out of the store, so the caller must drop its pointer. The result of the
// chunk release is ignored, and a chunk released earlier must have been cleared to null, or it
// would be released twice.
void tokentn_FreeBlock(TokenTn *pObj, TokenBlock *pBlock) {
    if (pBlock == nullptr) return;
    Heap *pHeap = heapOf(pObj);
    freeTokenData(pHeap, pBlock->pTokenData);
    freeDomainData(pHeap, pBlock->pDomainData);
    freeRemapData(pHeap, pBlock->pRemapData);
    if (pBlock->pChunk != nullptr) tlvnriff_reader_ReleaseChunkData(pBlock->pChunk);
    heap_Free(pHeap, pBlock);
}

// Overwrites pObj->pData, so an open holder must be closed first.
ResultCode fe_data_ObjOpen(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr || pObj->pContext->pHeap == nullptr) return kTokentnErrInvalidArg;
    trace(pObj, "fe_data : ObjOpen Begin");
    ResultCode rc = kOk;
    auto *pData = static_cast<FeData *>(heap_Calloc(heapOf(pObj), 1, sizeof(FeData)));
    if (pData == nullptr) {
        rc = noMemory(pObj);
    } else {
        // Attached before the parts are opened, because fe_data_ObjClose finds the holder through
        // pObj. If the second part fails, the third is still null from heap_Calloc and the close
        // passes over it.
        pObj->pData = pData;
        rc = functionData_ObjOpen(pObj, &pData->pFunctionData);
        if (rc_Ok(rc)) rc = domainDefs_ObjOpen(pObj, &pData->pDomainDefs);
        if (rc_Ok(rc)) rc = blockData_ObjOpen(pObj, &pData->pBlockData);
        if (rc_Failed(rc)) fe_data_ObjClose(pObj);
    }
    return traceEnd(pObj, "fe_data", "ObjOpen", rc);
}

// Closes all three parts even if one reports a failure, then returns the first failure in the
// order domainDefs, blockData, functionData. pData is null afterwards, so a second call gets
// kTokentnErrInvalidHandle.
ResultCode fe_data_ObjClose(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pData == nullptr) return kTokentnErrInvalidHandle;
    trace(pObj, "fe_data : ObjClose Begin");
    FeData *pData = pObj->pData;
    const ResultCode rcFunctions = functionData_ObjClose(pObj, pData->pFunctionData);
    const ResultCode rcBlocks = blockData_ObjClose(pObj, pData->pBlockData);
    const ResultCode rcDomains = domainDefs_ObjClose(pObj, pData->pDomainDefs);
    heap_Free(heapOf(pObj), pData);
    pObj->pData = nullptr;
    ResultCode rc = rcDomains;
    if (rc_Ok(rc)) rc = rcBlocks;
    if (rc_Ok(rc)) rc = rcFunctions;
    return traceEnd(pObj, "fe_data", "ObjClose", rc);
}

// Lets go of the chunk objects while the blocks stay in the store. It stops at the first failed
// release, but that block's pointers are cleared by then, so a repeated call goes on with the
// blocks after it.
ResultCode blockData_ReleaseChunks(TokenTn *pObj) {
    BlockData *pStore = blockStore(pObj);
    if (pStore == nullptr) return missingStore(pObj);
    for (uint16_t i = 0; i < pStore->count; ++i) {
        TokenBlock *pBlock = pStore->ppBlocks[i];
        if (pBlock->pChunk == nullptr) continue;
        const ResultCode rc = tlvnriff_reader_ReleaseChunkData(pBlock->pChunk);
        // The object is gone whatever the release answered.
        pBlock->pChunk = nullptr;
        pBlock->pChunkBase = nullptr;
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Empties the store but keeps the store object itself. Each removal lowers the numbers of the
// remaining blocks by one, so block numbers kept from before no longer fit.
ResultCode blockData_UnloadBlocks(TokenTn *pObj) {
    BlockData *pStore = blockStore(pObj);
    if (pStore == nullptr) return missingStore(pObj);
    while (pStore->count != 0) {
        // From the front, so that the blocks left after a failed release
        // are still numbered from 0 on.
        TokenBlock *pBlock = pStore->ppBlocks[0];
        log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "removing block %s ...",
                       pBlock->pTokenData != nullptr ? pBlock->pTokenData->pName : "");
        // Released here and not left to tokentn_FreeBlock, which would drop the result. Clearing
        // pChunk keeps that function from releasing it again. After a failure the block is still
        // in the store without its chunk, and the next call frees it.
        if (pBlock->pChunk != nullptr) {
            const ResultCode rc = tlvnriff_reader_ReleaseChunkData(pBlock->pChunk);
            pBlock->pChunk = nullptr;
            pBlock->pChunkBase = nullptr;
            if (rc_Failed(rc)) return rc;
        }
        tokentn_FreeBlock(pObj, pBlock);
        // Lowered first, so that count is the number of pointers to move: with 3 blocks it becomes
        // 2, and entries 1 and 2 move to 0 and 1. For the last block nothing is moved.
        --pStore->count;
        std::memmove(pStore->ppBlocks, pStore->ppBlocks + 1, pStore->count * sizeof(TokenBlock *));
    }
    // Array, count and capacity all return to the state of a newly opened store.
    heap_Free(heapOf(pObj), pStore->ppBlocks);
    pStore->ppBlocks = nullptr;
    pStore->capacity = 0;
    // The reset clears the freed name pointer, so a second unload does not free it again.
    heap_Free(heapOf(pObj), pObj->escNormal.pName);
    pObj->escNormal = EscNormalDomain{};
    return kOk;
}

// A block without domain data gives kOk and a null *ppDomainData, so callers must test the pointer
// as well as the result.
ResultCode blockData_GetDomainBlock(TokenTn *pObj, uint16_t block, DomainData **ppDomainData) {
    if (ppDomainData == nullptr) return kTokentnErrInvalidArg;
    TokenBlock *pBlock = nullptr;
    const ResultCode rc = blockAt(pObj, block, &pBlock);
    if (rc_Failed(rc)) return rc;
    *ppDomainData = pBlock->pDomainData;
    return kOk;
}

ResultCode blockData_GetDomainDef(TokenTn *pObj, uint16_t block, uint16_t domain, DomainDef **ppDef) {
    if (ppDef == nullptr) return kTokentnErrInvalidArg;
    TokenBlock *pBlock = nullptr;
    const ResultCode rc = blockAt(pObj, block, &pBlock);
    if (rc_Failed(rc)) return rc;
    const DomainData *pData = pBlock->pDomainData;
    // Missing domain data counts as 0 domains, so every domain number is then out of range and
    // pData is not read below.
    const uint16_t count = pData != nullptr ? pData->domainCount : 0;
    if (domain >= count) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnDomainNumber, "%s%d%s%d", "domain", domain, "max", count);
        return kTokentnErrOutOfRange;
    }
    *ppDef = &pData->pDomains[domain];
    return kOk;
}

ResultCode blockData_GetPriorityList(TokenTn *pObj, uint16_t block, uint16_t list, PriorityList **ppList) {
    if (ppList == nullptr) return kTokentnErrInvalidArg;
    TokenBlock *pBlock = nullptr;
    const ResultCode rc = blockAt(pObj, block, &pBlock);
    if (rc_Failed(rc)) return rc;
    const DomainData *pData = pBlock->pDomainData;
    // As with domains, a block without domain data has 0 lists and refuses every index.
    const uint16_t count = pData != nullptr ? pData->listCount : 0;
    if (list >= count) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnPriorityList, "%s%d%s%d", "priorityListIndex", list, "max",
                  count);
        return kTokentnErrOutOfRange;
    }
    *ppList = &pData->pLists[list];
    return kOk;
}

// Adds to what pBlocks already holds: *pCount is read as well as written, so the caller must set
// it beforehand. Only the value 1 for `all` takes every block that has domain data; with any other
// value the identifiers decide.
ResultCode blockData_BlocksToSearch(TokenTn *pObj, uint16_t identifierCount, char **ppIdentifiers,
                                    uint16_t *pBlocks, uint16_t *pCount, uint32_t all) {
    BlockData *pStore = blockStore(pObj);
    if (pStore == nullptr) return missingStore(pObj);
    if (pBlocks == nullptr || pCount == nullptr || (all != 1 && identifierCount != 0 && ppIdentifiers == nullptr))
        return kTokentnErrInvalidArg;
    auto append = [&](uint16_t block) {
        // The last slot of kTokentnMaxSearchBlocks is never filled: with a limit of 10, at most 9
        // numbers are stored. Further blocks are dropped without an error.
        if (*pCount + 1 < kTokentnMaxSearchBlocks) pBlocks[(*pCount)++] = block;
    };
    for (uint16_t b = 0; b < pStore->count; ++b) {
        const DomainData *pData = pStore->ppBlocks[b]->pDomainData;
        if (pData == nullptr) continue;
        if (all == 1) {
            append(b);
            continue;
        }
        // The result follows block order, not the order of the identifiers. The loop does not stop
        // at a hit, so an identifier given twice adds its block twice.
        for (uint16_t i = 0; i < identifierCount; ++i)
            if (ppIdentifiers[i] != nullptr && std::strcmp(pData->pIdentifier, ppIdentifiers[i]) == 0) append(b);
    }
    return kOk;
}

// The first hit in block, entry and source order wins, so an earlier block hides the same name in
// a later one. Names are compared case-sensitively. Null outputs are skipped, and on a miss,
// answered with 0, none is written.
int blockData_FindRemap(TokenTn *pObj, const char *pName, const char **ppTarget, uint16_t *pTargetDomain,
                        uint16_t *pTargetBlock) {
    const BlockData *pStore = blockStore(pObj);
    if (pStore == nullptr || pName == nullptr) return 0;
    for (uint16_t b = 0; b < pStore->count; ++b) {
        const RemapData *pRemap = pStore->ppBlocks[b]->pRemapData;
        if (pRemap == nullptr) continue;
        for (uint16_t e = 0; e < pRemap->entryCount; ++e) {
            const RemapEntry &entry = pRemap->pEntries[e];
            for (uint16_t s = 0; s < entry.sourceCount; ++s) {
                if (std::strcmp(entry.ppSources[s], pName) != 0) continue;
                if (ppTarget != nullptr) *ppTarget = entry.pTarget;
                if (pTargetDomain != nullptr) *pTargetDomain = entry.targetDomain;
                if (pTargetBlock != nullptr) *pTargetBlock = entry.targetBlock;
                return 1;
            }
        }
    }
    return 0;
}

// A checkFlag of 0 gives a null tree even if the record has one, so callers can go by the tree
// alone. pFlag may be null here, unlike in blockData_GetExpansionTree.
ResultCode blockData_GetCheckTree(TokenTn *pObj, const TokenRef *pRef, const char **ppName, uint16_t *pFlag,
                                  FunctionNode **ppTree) {
    if (blockStore(pObj) == nullptr) return missingStore(pObj);
    if (pRef == nullptr || ppName == nullptr || ppTree == nullptr) return kTokentnErrInvalidArg;
    const TokenData *pData = nullptr;
    const TokenRecord *pRecord = recordOf(pObj, pRef, &pData);
    *ppName = tokenName(pData, pRecord);
    if (pFlag != nullptr) *pFlag = pRecord->checkFlag;
    *ppTree = pRecord->checkFlag != 0 ? pRecord->pCheck : nullptr;
    return kOk;
}

// The tree is null when expansionFlag is 0, as with the check tree. It stays owned by the token
// record, so the caller must not free it.
ResultCode blockData_GetExpansionTree(TokenTn *pObj, const TokenRef *pRef, const char **ppName,
                                      uint16_t *pFlag, FunctionNode **ppTree) {
    if (blockStore(pObj) == nullptr) return missingStore(pObj);
    if (pRef == nullptr || ppName == nullptr || pFlag == nullptr || ppTree == nullptr) return kTokentnErrInvalidArg;
    const TokenData *pData = nullptr;
    const TokenRecord *pRecord = recordOf(pObj, pRef, &pData);
    *ppName = tokenName(pData, pRecord);
    *pFlag = pRecord->expansionFlag;
    *ppTree = pRecord->expansionFlag != 0 ? pRecord->pExpansion : nullptr;
    return kOk;
}

// *ppName is written only on success, so a caller that ignores the result should preset it, as
// ResolveMatches does with "".
ResultCode blockData_GetTokenName(TokenTn *pObj, const TokenRef *pRef, const char **ppName) {
    if (blockStore(pObj) == nullptr) return missingStore(pObj);
    if (pRef == nullptr || ppName == nullptr) return kTokentnErrInvalidArg;
    const TokenData *pData = nullptr;
    const TokenRecord *pRecord = recordOf(pObj, pRef, &pData);
    *ppName = tokenName(pData, pRecord);
    return kOk;
}

// Goes from the token record by ruleIndex to its rule, and from there by patternOffset into the
// shared pattern bytes. Offset 40 with size 12 means bytes 40 to 51, so the pattern must be read
// with its size.
ResultCode blockData_GetRuleInfo(TokenTn *pObj, const TokenRef *pRef, const uint8_t **ppPattern,
                                 uint32_t *pPatternSize, uint16_t *pSubmatches, const char **ppName,
                                 uint32_t *pTrigger) {
    if (blockStore(pObj) == nullptr) return missingStore(pObj);
    if (pRef == nullptr || ppPattern == nullptr || pPatternSize == nullptr || pSubmatches == nullptr ||
        ppName == nullptr || pTrigger == nullptr)
        return kTokentnErrInvalidArg;
    const TokenData *pData = nullptr;
    const TokenRecord *pRecord = recordOf(pObj, pRef, &pData);
    const RuleRecord &rule = pData->pRules[pRecord->ruleIndex];
    *ppPattern = pData->pPatterns + rule.patternOffset;
    *pPatternSize = rule.patternSize;
    *pSubmatches = rule.submatchCount;
    *ppName = tokenName(pData, pRecord);
    *pTrigger = rule.triggerType;
    return kOk;
}

// Has no result code: a missing store or a null reference gives null and is not logged. Otherwise
// the pointer leads into the rule record itself.
const PcreStartBytes *blockData_GetRuleStartBytes(TokenTn *pObj, const TokenRef *pRef) {
    if (blockStore(pObj) == nullptr || pRef == nullptr) return nullptr;
    const TokenData *pData = nullptr;
    const TokenRecord *pRecord = recordOf(pObj, pRef, &pData);
    return &pData->pRules[pRecord->ruleIndex].startBytes;
}

}  // namespace nlex
