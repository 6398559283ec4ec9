// The rule runner: one token rule at one basic token, its callout, the
// validation of a candidate and the evaluation of check trees.
#include "fe/tokentn/tokenizer.h"

#include <cstring>

#include "engine/lingdb.h"
#include "fe/tokentn/functionmap.h"
#include "fe/tokentn/strbuf.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/map.h"
#include "runtime/pcrewrap.h"

namespace nlex {

namespace {

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }
Heap *heapOf(const TokenTn *pObj) { return pObj->pContext->pHeap; }

ResultCode noMemory(const TokenTn *pObj) {
    log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
    return kTokentnErrNoMemory;
}

// The pair 0,0 stands for "no span held". It cannot be confused with a match at the start of the
// sentence, because the callout refuses empty spans: the shortest match there is 0,1.
bool isNone(const MatchSpan &s) { return s.start == 0 && s.end == 0; }

// Frees the tree from the leaves up, since each pointer is read from the block that holds it. It
// also serves a half-built object: tokenizer_ObjOpen comes here after a failed allocation, and the
// calloc'd blocks leave the pointers not yet filled as null.
void freeTokenizer(TokenTn *pObj, Tokenizer *pTok) {
    if (pTok == nullptr) return;
    CalloutContext *pCallout = pTok->pCallout;
    if (pCallout != nullptr) {
        if (pCallout->pMatch != nullptr) {
            heap_Free(heapOf(pObj), pCallout->pMatch->pPending);
            heap_Free(heapOf(pObj), pCallout->pMatch->pBody);
            heap_Free(heapOf(pObj), pCallout->pMatch);
        }
        heap_Free(heapOf(pObj), pCallout->pExtra);
        heap_Free(heapOf(pObj), pCallout);
    }
    heap_Free(heapOf(pObj), pTok);
}

// Stores the pending span of the run with the context's body.
ResultCode storePending(MatchContext *pMatch, const TokenRef *pRef) {
    // The reference is written just before the add, so the stored body carries the token of the
    // rule that was run.
    pMatch->pBody->pTokenRef = pRef;
    return fe_runtimedata_AddMatch(pMatch->pObj, pMatch->pPending, pMatch->pBody);
}

// Drops the held match once it has been stored or refused. The submatches stay in the body; they
// mean nothing while the span is 0,0 and are overwritten when the next candidate is accepted.
void clearPending(MatchContext *pMatch) {
    *pMatch->pPending = MatchSpan{0, 0};
    // The flag belongs to the span just dropped. Left at 1, it would let a later span pass without
    // its checks.
    pMatch->validated = 0;
    pMatch->pBody->expansionCount = 0;
}

}  // namespace

// Builds the callout context, the PCRE extra block and the match context, then installs the check
// functions. It is all or nothing: on any failure the blocks are freed and pTokenizer does not
// point at them.
ResultCode tokenizer_ObjOpen(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr) return kTokentnErrInvalidArg;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : ObjOpen Begin");
    ResultCode rc = kOk;
    auto *pTok = static_cast<Tokenizer *>(heap_Calloc(heapOf(pObj), 1, sizeof(Tokenizer)));
    CalloutContext *pCallout = nullptr;
    MatchContext *pMatch = nullptr;
    // If the first allocation fails the second is not tried, and freeTokenizer then gets a null
    // pTok and returns at once.
    if (pTok == nullptr ||
        (pCallout = static_cast<CalloutContext *>(heap_Calloc(heapOf(pObj), 1, sizeof(CalloutContext)))) == nullptr) {
        rc = noMemory(pObj);
    } else {
        // Each block is hooked to its parent before the next failure can occur, because
        // freeTokenizer finds blocks only through these links. That is also why pMatch is attached
        // below before it is tested for null.
        pTok->pCallout = pCallout;
        pCallout->pExtra = static_cast<PcreExtra *>(heap_Calloc(heapOf(pObj), 1, sizeof(PcreExtra)));
        pMatch = static_cast<MatchContext *>(heap_Calloc(heapOf(pObj), 1, sizeof(MatchContext)));
        pCallout->pMatch = pMatch;
        if (pCallout->pExtra == nullptr || pMatch == nullptr) {
            rc = noMemory(pObj);
        } else {
            pMatch->pPending = static_cast<MatchSpan *>(heap_Calloc(heapOf(pObj), 1, sizeof(MatchSpan)));
            pMatch->pBody = static_cast<MatchBody *>(heap_Calloc(heapOf(pObj), 1, sizeof(MatchBody)));
            if (pMatch->pPending == nullptr || pMatch->pBody == nullptr) rc = noMemory(pObj);
        }
    }
    if (rc == kOk) {
        pMatch->pObj = pObj;
        // PCRE hands pCalloutData to the callout only when this flag is set in the extra block. It
        // is how tokenizer_Callout gets from a bare PCRE call back to the match context and,
        // through pObj, to the engine.
        pCallout->pExtra->flags = kPcreExtraCalloutData;
        pCallout->pExtra->pCalloutData = pMatch;
        pObj->pTokenizer = pTok;
        rc = InitCheckFunctions(pObj);
        // The object must not keep a pointer to the block that the next step frees.
        if (rc != kOk) pObj->pTokenizer = nullptr;
    }
    if (rc != kOk) freeTokenizer(pObj, pTok);
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : ObjOpen End (%x)", rc);
    return rc;
}

// Frees what tokenizer_ObjOpen allocated. The map of check functions is not touched here, as its
// slot took it over in InitCheckFunctions. A second close finds pTokenizer null and returns the
// invalid-handle code.
ResultCode tokenizer_ObjClose(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pTokenizer == nullptr) return kTokentnErrInvalidHandle;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : ObjClose Begin");
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : loc ObjClose Begin");
    freeTokenizer(pObj, pObj->pTokenizer);
    pObj->pTokenizer = nullptr;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : loc ObjClose End (%x)", kOk);
    return kOk;
}

// Fills a fresh map with the check functions and installs it in the kFunctionMapChecks slot, where
// applyChecks looks functions up by node kind. The first failure ends the filling, so a partly
// filled map is not installed.
ResultCode InitCheckFunctions(TokenTn *pObj) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : InitCheckFunctions Begin");
    // A node kind absent from this table has no function in the map: applyChecks then logs an
    // error and the node yields empty text, which does not count as "TRUE".
    static constexpr struct {
        uint32_t kind;
        TokentnFunction function;
    } kChecks[] = {
        {kTokentnKindLessThan, tokentn_LessThan}, {kTokentnKindGreaterThan, tokentn_GreaterThan},
        {kTokentnKindEqualTo, tokentn_EqualTo},   {kTokentnKindIsToken, tokentn_IsToken},
        {kTokentnKindAnd, tokentn_And},           {kTokentnKindOr, tokentn_Or},
        {kTokentnKindNotNull, tokentn_NotNull},
    };
    Map *pMap = nullptr;
    ResultCode rc = fe_functionmap_CreateMap(pObj, &pMap);
    for (size_t i = 0; rc == kOk && i < sizeof kChecks / sizeof kChecks[0]; ++i)
        rc = fe_functionmap_AddFunction(pMap, kChecks[i].kind, kChecks[i].function);
    if (rc == kOk) {
        rc = fe_functionmap_SetMap(pObj, kFunctionMapChecks, pMap);
        if (rc == kOk) pMap = nullptr;  // the slot owns it
    }
    // Still set only if a step failed before the slot took ownership. After a successful SetMap
    // the pointer is null, which prevents destroying a map that is in use.
    if (pMap != nullptr) map_Destroy(pMap);
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokenizer : InitCheckFunctions End (%x)", rc);
    return rc;
}

// Runs the rule's pattern once from startOffset. The results do not come back through PCRE's
// return value: tokenizer_Callout stores finished matches during the run and leaves the last one
// pending in the match context, and this function stores that one after the run.
ResultCode tokenizer_ApplyRule(TokenTn *pObj, CalloutContext *pCallout) {
    // The length is checked against the sentence so that PCRE stays inside the text, and against
    // 0x7FFFFFFF because both length and offset are cast to int for the call.
    if (pObj == nullptr || pCallout == nullptr || pCallout->pMatch == nullptr || pCallout->pPattern == nullptr ||
        pObj->pSentenceText == nullptr || pCallout->subjectLength > pObj->sentenceLength ||
        pCallout->subjectLength > 0x7FFFFFFFu || pCallout->startOffset > pCallout->subjectLength) {
        if (pObj != nullptr && pObj->pContext != nullptr)
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    MatchContext *pMatch = pCallout->pMatch;
    // A cheap test on the start bytes spares the PCRE run. When it rules the position out, the
    // function returns before it looks at a pending span or an earlier error.
    if (!tokenizer_MayStartAt(pCallout->pStartBytes, pObj->pSentenceText, pCallout->startOffset,
                              pCallout->subjectLength))
        return kOk;
    // An error already recorded in the context skips the run and is returned below.
    if (pMatch->error == kOk) {
        int offsets[kTokenizerOffsetCount];
        for (int &o : offsets) o = -1;
        // The whole sentence is passed with a start offset, not a pointer moved forward. Positions
        // therefore stay relative to the sentence, as the range and the token records need, and a
        // lookbehind can see the text before the start.
        const int result = pcrewrap_Match(pObj->hPcre, pCallout->pPattern, pCallout->patternSize, pCallout->pExtra,
                                          pObj->pSentenceText, static_cast<int>(pCallout->subjectLength),
                                          static_cast<int>(pCallout->startOffset), pCallout->options, offsets,
                                          kTokenizerOffsetCount, tokenizer_Callout);
        if (result >= 0) {
            // The callout refuses every end it sees; a pattern that matched
            // anyway is not run again with the same arguments.
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0,
                           "token %s matched without its callout refusing (%d); rule run ended",
                           pCallout->pTokenName != nullptr ? pCallout->pTokenName : "", result);
        } else {
            // "No match" is the normal end of a run, because the callout refuses each end it is
            // shown. Other failures are returned.
            const ResultCode rc = pcrewrap_ReportFailure(loggerOf(pObj), kTokentnTag, result);
            if (rc != kOk && rc != kPcreNoMatch) return rc;
        }
    }
    // The callout can only tell PCRE to go on or to fail, so it parks its result code in the
    // context, and this is where the code reaches the caller.
    if (pMatch->error != kOk) return pMatch->error;
    if (isNone(*pMatch->pPending)) return kOk;
    const char *pName = pCallout->pTokenName != nullptr ? pCallout->pTokenName : "";
    uint32_t valid = 0;
    // The callout sets this flag with each span it keeps, which saves running the check tree a
    // second time on the same span.
    if (pMatch->validated != 0) {
        log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "token %s already validated", pName);
        valid = 1;
    } else {
        const ResultCode rc = validateCurrentMatch(pObj, pMatch->pBody, pMatch->pPending, pMatch->pText, pName,
                                                   pCallout->pTokenRef, &valid);
        if (rc != kOk) return rc;
    }
    if (valid != 0) return storePending(pMatch, pCallout->pTokenRef);
    // Expansions recorded for a refused span must not be carried into the next match that uses
    // this body.
    pMatch->pBody->expansionCount = 0;
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "token %s invalidated.", pName);
    return kOk;
}

// PCRE calls this when the pattern reaches its callout point, with a possible match from
// startMatch to currentPosition. Each path returns 1, which makes PCRE treat that point as failed
// and backtrack, so a single run goes through the other ends and starts too. A candidate that
// passes validation is held as pending; it is stored once a candidate arrives that starts at or
// after its end, or by tokenizer_ApplyRule when the run is over.
int tokenizer_Callout(const PcreCallout *pCallout) {
    if (pCallout == nullptr || pCallout->pCalloutData == nullptr) return 1;
    auto *pMatch = static_cast<MatchContext *>(pCallout->pCalloutData);
    TokenTn *pObj = pMatch->pObj;
    // After an error the remaining calls of this run do no more work, and the first error code is
    // kept.
    if (pMatch->error != kOk) return 1;
    Logger *pLogger = loggerOf(pObj);
    const char *pName = pMatch->pTokenName != nullptr ? pMatch->pTokenName : "";

    // The captures the candidate records: all of the rule's when it names a
    // count, never more than the body holds or the offset vector carries.
    int top = pCallout->captureTop;
    // The count includes the whole match, hence the one added. With 4 submatches named by the
    // rule, top is 5 even if captureTop is only 3, so trailing groups that took no part still get
    // an entry.
    if (pMatch->submatches != 0) top = pMatch->submatches + 1;
    if (top > kTokentnMaxSubmatches + 1) top = kTokentnMaxSubmatches + 1;
    // The loop below reads offsets up to index 2 * top - 1, so this bound keeps it inside the
    // vector that tokenizer_ApplyRule supplies.
    if (top > kTokenizerOffsetCount / 2) top = kTokenizerOffsetCount / 2;
    if (top < 1) top = 1;
    const int start = pCallout->startMatch;
    const int position = pCallout->currentPosition;
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT top=%d: (numsubmatches=%d) (match=%d,%d) token=%s",
                   top, pMatch->submatches, start, position, pName);

    MatchSpan *pPending = pMatch->pPending;
    if (!isNone(*pPending)) {
        // With 3,7 pending, a candidate 5,12 is refused although it is longer, and so is 3,9 from
        // the same start. A candidate 7,9 only touches the pending span and goes on, so 3,7 is
        // stored first. The order in which PCRE tries the ends therefore matters.
        if (start < pPending->end) {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0,
                           "CALLOUT Match invalidated as start position %d is <= key \"to\" position %d", start,
                           pPending->end);
            return 1;
        }
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT non-overlapping longestMatch found...validating...");
        uint32_t valid = pMatch->validated;
        if (valid == 0) {
            // This validates the pending span with its own body, not the new candidate, which is
            // looked at only after the pending one has been settled.
            const ResultCode rc = validateCurrentMatch(pObj, pMatch->pBody, pPending, pMatch->pText, pName,
                                                       pMatch->pBody->pTokenRef, &valid);
            if (rc != kOk) {
                pMatch->error = rc;
                return 1;
            }
        }
        if (valid != 0) {
            // The store has to come before clearPending and before the new candidate is copied in,
            // since both reuse the same span and body.
            const ResultCode rc = fe_runtimedata_AddMatch(pObj, pPending, pMatch->pBody);
            if (rc != kOk) {
                pMatch->error = rc;
                return 1;
            }
        } else {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT token invalidated");
        }
        // The span is dropped whether it was stored or refused, which makes room for the candidate
        // now being offered.
        clearPending(pMatch);
    }
    if (isNone(*pPending) || position - start > pPending->end - pPending->start) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0,
                       "CALLOUT - Longest Match Found %d,%d (num submatches=%d)...validating...", start, position,
                       top - 1);
        if (position <= start) {
            // An empty span would stall the walk over the sentence.
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT - empty match refused");
            return 1;
        }
        // Both ends of the range may be touched. For a range 10,20 the span 10,20 passes, while
        // 9,12 and 18,21 are refused. Refusing still lets PCRE go on to a shorter end or a later
        // start.
        if (start < pMatch->rangeStart || position > pMatch->rangeEnd) {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT - this match is out of domain...");
            return 1;
        }
        // The candidate is built in a local body, so the checks can record expansions in it
        // without touching the held body. Only an accepted candidate is copied over.
        MatchBody candidate{};
        candidate.pTokenRef = pMatch->pBody->pTokenRef;
        // The checks take their dictionary domain from the body they are given, so the candidate
        // needs the block and number of the held one.
        candidate.domainBlock = pMatch->pBody->domainBlock;
        candidate.domainNumber = pMatch->pBody->domainNumber;
        candidate.submatchCount = static_cast<uint8_t>(top - 1);
        for (int i = 0; i < top - 1; ++i) {
            // Pair 0 of the offset vector is the whole match, so group i + 1 sits at 2 + 2 * i:
            // the first submatch is read from 2 and 3, the second from 4 and 5. Without a vector
            // both ends become -1, PCRE's mark for an unset group.
            candidate.submatches[i].start = pCallout->pOffsets != nullptr ? pCallout->pOffsets[2 + 2 * i] : -1;
            candidate.submatches[i].end = pCallout->pOffsets != nullptr ? pCallout->pOffsets[3 + 2 * i] : -1;
        }
        const MatchSpan span{start, position};
        uint32_t valid = 0;
        const ResultCode rc =
            validateCurrentMatch(pObj, &candidate, &span, pMatch->pText, pName, candidate.pTokenRef, &valid);
        if (rc != kOk) {
            pMatch->error = rc;
            return 1;
        }
        if (valid == 0) {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT - INVALIDATING this longest match...");
            clearPending(pMatch);
            return 1;
        }
        // The checks may have recorded expansions in the local candidate, which is gone on return.
        // The array and its count have to move together.
        std::memcpy(pMatch->pBody->expansions, candidate.expansions, sizeof candidate.expansions);
        pMatch->pBody->expansionCount = candidate.expansionCount;
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT - VALIDATING longest match. saving...");
        *pPending = span;
        pMatch->validated = 1;
        pMatch->pBody->submatchCount = candidate.submatchCount;
        for (int i = 0; i < candidate.submatchCount; ++i) {
            pMatch->pBody->submatches[i] = candidate.submatches[i];
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail2, 0, "CALLOUT - setting longest match submatch[%d] = %d,%d",
                           i, candidate.submatches[i].start, candidate.submatches[i].end);
        }
    }
    return 1;
}

// Returns 1 if either end of the match falls strictly inside a token record of type 3 or lower.
// With a record 4,9, the match 4,6 cuts it and so does 7,12, while 4,9, 2,12 and 9,12 do not. A
// missing database, an empty chain or a failed read gives 0, so the match is not refused on that
// account.
int tokentn_MatchBisectsToken(TokenTn *pObj, int32_t from, int32_t to) {
    void *pDb = pObj->hDatabase.pObj;
    const uint32_t tag = pObj->hDatabase.tag;
    if (pDb == nullptr) return 0;
    uint16_t id = 0;
    if (LD_findChild(pDb, tag, LD_TOKEN_REC, 1, &id) != kOk) return 0;
    // A chain holds at most 65535 records; the bound keeps a damaged chain
    // from looping.
    for (uint32_t steps = 0; id != 0 && steps < 0x10000u; ++steps) {
        uint32_t type = 0;
        uint16_t recFrom = 0;
        uint16_t recTo = 0;
        uint16_t read = 0;
        if (LD_readField(pDb, tag, id, LD_T_TYPE, 1, &type, &read) != kOk ||
            LD_readField(pDb, tag, id, LD_T_FROMPOS, 1, &recFrom, &read) != kOk ||
            LD_readField(pDb, tag, id, LD_T_TOPOS, 1, &recTo, &read) != kOk)
            return 0;
        // Stopping here relies on the records being in order of start position: once one begins
        // after the match ends, later ones cannot be cut by it.
        if (recFrom > to) return 0;
        if (type <= 3 && !(recFrom == from && recTo == to) &&
            ((from > recFrom && from < recTo) || (to > recFrom && to < recTo))) {
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "Regex match %d,%d bisects basic token %d,%d",
                           from, to, recFrom, recTo);
            return 1;
        }
        if (LD_next(pDb, tag, id, &id) != kOk) return 0;
    }
    return 0;
}

// Decides whether a span may stand. It must not cut a basic token and, if its token has a check
// tree, the tree must evaluate to exactly "TRUE"; a span without a tree is valid. The return code
// reports errors only, so callers must read *pValid as well.
ResultCode validateCurrentMatch(TokenTn *pObj, MatchBody *pBody, const MatchSpan *pSpan, const char *pText,
                                const char *pTokenName, const TokenRef *pRef, uint32_t *pValid) {
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokenizer : validateCurrentMatch Begin");
    *pValid = 1;
    if (tokentn_MatchBisectsToken(pObj, pSpan->start, pSpan->end) != 0) {
        *pValid = 0;
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0,
                       "tokenizer : validateCurrentMatch End result=%d (partial match in basic token found)", 0);
        return kOk;
    }
    if (pObj->dumpFlag != 0) fe_runtimedata_DumpMatch(pObj, pBody, pSpan, 0);
    FunctionNode *pTree = nullptr;
    // Without a token reference there is no check tree to fetch, and the test against basic tokens
    // alone decides.
    if (pRef != nullptr) {
        const char *pName = nullptr;
        uint16_t flag = 0;
        const ResultCode rc = blockData_GetCheckTree(pObj, pRef, &pName, &flag, &pTree);
        if (rc != kOk) return rc;
    }
    if (pTree != nullptr) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "Applying check rule for token %s",
                       pTokenName != nullptr ? pTokenName : "");
        TokentnStrBuf *pResult = pObj->pCheckResult;
        TokentnFunctionContext *pFc = pObj->pFunctionContext;
        if (pResult == nullptr || pFc == nullptr) {
            log_Error(pLogger, kTokentnTag, kMsgTokentnInvalidArg, nullptr);
            return kTokentnErrInvalidArg;
        }
        // applyChecks appends to this shared buffer. Text left from the last candidate would turn
        // a new "TRUE" into "TRUETRUE", which fails the comparison below.
        ResultCode rc = tokentn_StrBufReset(pObj, pResult);
        if (rc != kOk) return rc;
        // The check functions get the body and span through the shared context, so both must be
        // set before the tree runs. The body can be the callout's local candidate, so the pointer
        // is good only for this evaluation.
        pFc->pBody = pBody;
        pFc->span = *pSpan;
        // What "_ISTOKEN" records for a candidate that then fails is taken
        // back, so no refused candidate leaves an expansion behind.
        const uint16_t expansions = pBody->expansionCount;
        TokentnStrBuf *pList = pObj->pExpansionList;
        const uint16_t listLength = pList != nullptr ? pList->length : 0;
        rc = applyChecks(pObj, pText, pTree, pResult, 0);
        if (rc != kOk) return rc;
        *pValid = (pResult->pData != nullptr && std::strcmp(pResult->pData, "TRUE") == 0) ? 1 : 0;
        if (*pValid == 0) {
            // Lowering the count is enough to take the expansions back, as entries past it are not
            // in use.
            pBody->expansionCount = expansions;
            // The list is cut back to its old length and terminated there. If it held 12 bytes
            // before the checks and 20 after, byte 12 becomes the terminator. The length test
            // keeps the write inside text that is already there.
            if (pList != nullptr && pList->pData != nullptr && pList->length > listLength) {
                pList->length = listLength;
                pList->pData[listLength] = '\0';
            }
        }
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokenizer : validateCurrentMatch End result=%d",
                   static_cast<int>(*pValid));
    return kOk;
}

namespace {

// Frees its buffer on each way out of applyChecks. The buffer starts zeroed because the destructor
// also runs for one whose init was never reached, such as `argument` when the init of `child`
// fails.
struct StrBufGuard {
    TokenTn *pObj;
    TokentnStrBuf buf{};
    ~StrBufGuard() { tokentn_StrBufFree(pObj, &buf); }
};

// The domain name that dictionary checks of the body's domain use.
ResultCode checkDomainName(TokenTn *pObj, const MatchBody *pBody, const char **ppName, bool *pUsable) {
    *ppName = nullptr;
    *pUsable = false;
    DomainData *pDomains = nullptr;
    const ResultCode rc = blockData_GetDomainBlock(pObj, pBody->domainBlock, &pDomains);
    if (rc != kOk) return rc;
    // A bad domain number is logged but is not an error to the caller. pUsable stays false,
    // applyChecks then adds no text for the node, and the run goes on.
    if (pDomains == nullptr || pBody->domainNumber >= pDomains->domainCount) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnBadDomainNumber, nullptr);
        return kOk;
    }
    const DomainDef &def = pDomains->pDomains[pBody->domainNumber];
    // The name for normal text wins when the domain is remapped to it; otherwise the name is read
    // from the domain's pool, if the offset lies inside it. If neither applies the name stays
    // null, yet the domain still counts as usable.
    if (def.remappedToNormal != 0 && pObj->escNormal.pName != nullptr) *ppName = pObj->escNormal.pName;
    else if (def.pPool != nullptr && def.lookupOffset < def.poolLength) *ppName = def.pPool + def.lookupOffset;
    *pUsable = true;
    return kOk;
}

}  // namespace

// Evaluates a check tree bottom-up and appends the node's result text to pOut. The children run
// first and their results are joined by blanks; then the function for the node's kind runs with
// its output directed into a local buffer. A null node, or one nested too deep, adds nothing and
// returns kOk.
ResultCode applyChecks(TokenTn *pObj, const char *pText, const FunctionNode *pNode, TokentnStrBuf *pOut,
                       uint32_t level) {
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokenizer : applyChecks Begin (recursionlevel=%d)",
                   static_cast<int>(level));
    // The loader bounds tree depth; this bound holds for any tree.
    if (pNode == nullptr || level > kTokentnMaxTreeDepth) return kOk;
    if (pObj->pFunctionContext == nullptr || pOut == nullptr) {
        log_Error(pLogger, kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    StrBufGuard child{pObj};
    StrBufGuard argument{pObj};
    ResultCode rc = tokentn_StrBufInit(pObj, &child.buf);
    if (rc == kOk) rc = tokentn_StrBufInit(pObj, &argument.buf);
    if (rc != kOk) return rc;
    for (uint32_t i = 0; i < pNode->childCount; ++i) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "level %d Apply Check %d ...", static_cast<int>(level),
                       static_cast<int>(i));
        rc = applyChecks(pObj, pText, pNode->ppChildren[i], &child.buf, level + 1);
        if (rc != kOk) return rc;
        if (child.buf.length != 0)
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "After check %d, result = \"%s\"",
                           static_cast<int>(i), child.buf.pData);
        rc = tokentn_StrBufAppendBuf(pObj, &argument.buf, &child.buf);
        // The blank goes between results only. Two children that both hold give "TRUE TRUE"; if
        // the second yields nothing, the argument is "TRUE " with the blank kept.
        if (rc == kOk && i + 1 < pNode->childCount) rc = tokentn_StrBufAppend(pObj, &argument.buf, " ");
        // The same buffer serves each child in turn, so it has to be emptied or the next result
        // would be appended to this one.
        if (rc == kOk) rc = tokentn_StrBufReset(pObj, &child.buf);
        if (rc != kOk) return rc;
    }
    if (argument.buf.length != 0)
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "doing function calls on expanded string \"%s\"",
                       argument.buf.pData);
    TokentnFunction function = nullptr;
    fe_functionmap_GetFunction(pObj, kFunctionMapChecks, pNode->kind, &function);
    // A kind without a function is logged and skipped, so the node contributes empty text. At the
    // root that leaves the result unequal to "TRUE", and the candidate is refused.
    if (function == nullptr) {
        if (argument.buf.length != 0)
            log_Error(pLogger, kTokentnTag, kMsgTokentnNoCheckFunction, "%s%s", "argstr", argument.buf.pData);
        else
            log_Error(pLogger, kTokentnTag, kMsgTokentnNoCheckFunction, nullptr);
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokenizer : applyChecks End");
        return kOk;
    }
    // The context is one object shared by the whole recursion. Its fields are set only now, after
    // the children have run, because each child writes its own values into them.
    TokentnFunctionContext *pFc = pObj->pFunctionContext;
    pFc->submatchIndex = pNode->submatchIndex;
    // These two kinds work on the children's results. Other kinds take the literal stored in the
    // node and a dictionary domain; their children are still evaluated, but the joined text is not
    // passed on.
    if (pNode->kind == kTokentnKindAnd || pNode->kind == kTokentnKindOr) {
        pFc->pArgument = argument.buf.pData;
        pFc->pDomainName = nullptr;
    } else {
        pFc->pArgument = pNode->pArgument != nullptr ? pNode->pArgument : "";
        bool usable = false;
        rc = checkDomainName(pObj, pFc->pBody, &pFc->pDomainName, &usable);
        if (rc != kOk) return rc;
        if (!usable) {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokenizer : applyChecks End");
            return kOk;
        }
    }
    StrBufGuard out{pObj};
    rc = tokentn_StrBufInit(pObj, &out.buf);
    if (rc != kOk) return rc;
    // The caller's output pointer is put back before the result code is looked at. On an error
    // return, the context would otherwise still point at `out`, which is destroyed when this
    // function ends.
    TokentnStrBuf *pSaved = pFc->pOut;
    pFc->pOut = &out.buf;
    uint32_t flag = 0;
    rc = function(pObj, &flag);
    pFc->pOut = pSaved;
    // The text reaches the caller's buffer only if the function succeeded, so a failed check
    // leaves no partial output there.
    if (rc == kOk) rc = tokentn_StrBufAppendBuf(pObj, pOut, &out.buf);
    if (rc != kOk) return rc;
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokenizer : applyChecks End");
    return kOk;
}

}  // namespace nlex
