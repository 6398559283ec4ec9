// Match resolution: at each start position only the longest span stays,
// and among the matches of exactly that span one, chosen by the block type
// of their domain data, else by the domains' priority lists, else the first.
//
// The losers are deleted as the very records the clash list holds, so two
// matches that share a token reference (two domains with one priority list)
// never take the winner with them.
#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/tokenizer.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// Walks a sentence from left to right and thins its recorded matches until each position it
// settles keeps one match. ResolveMatches finds the matches at a position, settles on the longest
// span and gathers the matches of that span in the clash list, which it shares with
// tokentn_ResolveClash through pObj. That function only picks an index into the list and deletes
// nothing; ResolveMatches then deletes the other records. The entries of pClashValues are working
// space, filled anew for each clash.
Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }


}  // namespace

// Gives back an index into the clash list, not a match record. A block type held by one match
// alone decides at once; only a tie there brings in the priority lists.
ResultCode tokentn_ResolveClash(TokenTn *pObj, uint16_t *pWinner) {
    const TokentnClashList *pList = pObj->pClashList;
    TokentnClashValues *pValues = pObj->pClashValues;
    if (pList == nullptr || pValues == nullptr || pWinner == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    const uint16_t n = pList->count;
    *pWinner = 0;
    ResultCode rc = tokentn_PrepareClashValues(pObj, pValues, n);
    if (rc != kOk) return rc;
    pValues->count = n;

    // A block without domain data counts as type 0. Types 1, 3, 2 make match 1 the winner at once,
    // while 1, 3, 3 leave two at the top and go on to the priority lists, where match 0 takes part
    // again as well.
    uint32_t highest = 0;
    for (uint16_t i = 0; i < n; ++i) {
        DomainData *pDomains = nullptr;
        rc = blockData_GetDomainBlock(pObj, pList->ppEntries[i]->domainBlock, &pDomains);
        if (rc != kOk) return rc;
        const uint32_t type = pDomains != nullptr ? pDomains->blockType : 0;
        pValues->pEntries[i] = TokentnClashValue{kTokentnNoChoice, type};
        if (type > highest) highest = type;
    }
    uint16_t withHighest = 0;
    uint16_t highestEntry = 0;
    for (uint16_t i = 0; i < n; ++i) {
        if (pValues->pEntries[i].blockType == highest) {
            if (withHighest++ == 0) highestEntry = i;
        }
    }
    if (withHighest == 1) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "priority list resolution by domain type : match %d", highestEntry);
        *pWinner = highestEntry;
        return kOk;
    }

    uint16_t best = kTokentnNoChoice;
    const PriorityList *pLast = nullptr;
    for (uint16_t i = 0; i < n; ++i) {
        pValues->pEntries[i].choice = kTokentnNoChoice;
        const MatchBody *pBody = pList->ppEntries[i];
        DomainDef *pDef = nullptr;
        rc = blockData_GetDomainDef(pObj, pBody->domainBlock, pBody->domainNumber, &pDef);
        if (rc != kOk) return rc;
        // Only for a domain of type 1 is ruleListIndex used as the number of a priority list.
        if (pDef == nullptr || pDef->type != 1) continue;
        PriorityList *pPriorities = nullptr;
        rc = blockData_GetPriorityList(pObj, pBody->domainBlock, pDef->ruleListIndex, &pPriorities);
        if (rc != kOk) return rc;
        // A second pass over the list just used would give the same choice. Only that one list is
        // remembered, so the order A, B, A reads A twice.
        if (pPriorities == nullptr || pPriorities == pLast) continue;
        pLast = pPriorities;
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "using priority list from match %d, to resolve", i);
        // A lower index in the list is a higher priority, and limit is the lowest index found so
        // far. With items X, Y, Z and matches holding Z, X, match 0 sets limit to 2, then match 1
        // is found at 0 and takes over. On equal indexes the earlier match stays, because k must
        // be below limit. Since limit starts over with each list, the last list that ranks a match
        // sets best.
        uint32_t limit = pPriorities->count;
        for (uint16_t j = 0; j < n; ++j) {
            const TokenRef *pRef = pList->ppEntries[j]->pTokenRef;
            if (pRef == nullptr) continue;
            for (uint32_t k = 0; k < pPriorities->count; ++k) {
                const TokenRef &item = pPriorities->pItems[k];
                if (item.block != pRef->block || item.tokenIndex != pRef->tokenIndex) continue;
                log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "token [%d] priority = %d", j, static_cast<int>(k));
                if (k < limit) {
                    limit = k;
                    pValues->pEntries[i].choice = j;
                    best = j;
                }
                break;
            }
        }
    }
    // *pWinner still holds the 0 set at the start.
    if (best == kTokentnNoChoice) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "no priority list resolution : return default match %d", 0);
        return kOk;
    }
    // A conflict is logged but changes nothing: if one list chose match 0 and a later one match 1,
    // best is already 1 and stays 1.
    bool conflict = false;
    for (uint16_t i = 0; i < n; ++i) {
        const uint16_t choice = pValues->pEntries[i].choice;
        if (choice != kTokentnNoChoice && choice != best) {
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "priority lists conflict in resolution : solution %d and %d", choice, best);
            conflict = true;
        }
    }
    if (conflict)
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "priority list resolution : conflict found, so choosing match %d", best);
    else
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "priority list resolution : match %d", best);
    *pWinner = best;
    return kOk;
}

// Stops at the first failing call, and positions handled before it stay resolved. A null
// pClashValues is noticed only at the first clash, by tokentn_ResolveClash.
ResultCode ResolveMatches(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pRuntime == nullptr || pObj->pSentenceText == nullptr ||
        pObj->pClashList == nullptr) {
        // The logger is reached through pContext, so without one the error is returned unlogged.
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    if (pObj->dumpFlag != 0 && pObj->pRuntime->pHead != nullptr) DumpMatches(pObj, "Dump at start of ResolveMatches", 0);
    uint32_t p = 0;
    while (p < pObj->sentenceLength) {
        const auto position = static_cast<int32_t>(p);
        MatchSpan span{};
        MatchBody *pFirst = nullptr;
        if (fe_runtimedata_FindMatchByStart(pObj, position, &span, &pFirst) == 0) {
            // Straight on to the next position that has a match: a walk of
            // the list per byte of the sentence would make long sentences
            // cost the square of their length.
            const int32_t next = fe_runtimedata_NextStartAfter(pObj, position);
            if (next < 0) break;
            p = static_cast<uint32_t>(next);
            continue;
        }
        // The span needs its final end before the overlapped matches are deleted and before the
        // matches of exactly this span are collected.
        fe_runtimedata_LongestEndAt(pObj, &span);
        fe_runtimedata_DeleteOverlapped(pObj, span.start, span.end);
        ResultCode rc = fe_runtimedata_CollectEqualMatches(pObj, &span);
        if (rc != kOk) return rc;
        TokentnClashList *pList = pObj->pClashList;
        if (pList->count > 1) {
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "applying token priority lists to resolve %d token clashes at position %d,%d",
                   pList->count, span.start, span.end);
            if (pObj->dumpFlag != 0) {
                for (uint16_t i = 0; i < pList->count; ++i) {
                    const char *pName = "";
                    if (pList->ppEntries[i]->pTokenRef != nullptr)
                        blockData_GetTokenName(pObj, pList->ppEntries[i]->pTokenRef, &pName);
                    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "[%d] = token %s", i,
                                   pName != nullptr ? pName : "");
                }
            }
            uint16_t winner = 0;
            rc = tokentn_ResolveClash(pObj, &winner);
            if (rc != kOk) return rc;
            for (uint16_t i = 0; i < pList->count; ++i) {
                if (i == winner) continue;
                log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "deleting match %d", i);
                fe_runtimedata_DeleteMatch(pObj, &span, pList->ppEntries[i]);
            }
        }
        // Must follow the deletions, which still read the list. The walk then goes on at span.end,
        // so starts inside the span are not visited: after a span from 4 to 9 comes position 9.
        rc = tokentn_PrepareClashList(pObj, pList, 0);
        if (rc != kOk) return rc;
        // Stored spans are never empty; the walk advances all the same.
        p = span.end > position ? static_cast<uint32_t>(span.end) : p + 1;
    }
    if (pObj->dumpFlag != 0 && pObj->pRuntime->pHead != nullptr) DumpMatches(pObj, "Dump at end of ResolveMatches", 0);
    return kOk;
}

}  // namespace nlex
