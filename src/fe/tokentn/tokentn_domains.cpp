// The active domains of a sentence: which domain of the loaded data runs
// its rules on which stretch, from the TOKEN_USER_TN records' tags, with
// remaps, the ESC-normal domain, duplicates removed and adjacent stretches
// of one domain joined.
#include <cstring>

#include "engine/lingdb.h"
#include "fe/tokentn/fe_runtimedata.h"
#include "fe/tokentn/tokentn.h"
#include "runtime/log.h"

namespace nlex {

namespace {

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }

// A definition holds an offset into its text pool rather than a pointer to its name. The callers
// pass the result to strlen, strcmp and %s, so the name must end in a NUL inside the pool.
const char *domainName(const DomainDef &def) { return def.pPool + def.nameOffset; }

// A tag read in place (no terminator needed) against a name.
bool tagIs(const char *pTag, uint16_t length, const char *pName) {
    // The lengths are compared first, so a tag that is merely the beginning of a name does not
    // match, and memcmp stays inside the tag's bytes. A null name matches no tag, which covers a
    // missing ESC name.
    return pName != nullptr && std::strlen(pName) == length && std::memcmp(pTag, pName, length) == 0;
}

// Takes a new slot from the runtime data and fills it whole. The initialiser lists domain before
// block, the reverse of the parameter order, so take care when changing either.
ResultCode addDomain(TokenTn *pObj, uint16_t block, uint16_t domain, uint16_t from, uint16_t to) {
    ActiveDomain *pEntry = nullptr;
    const ResultCode rc = fe_runtimedata_NewDomainEntry(pObj, &pEntry, nullptr);
    if (rc != kOk) return rc;
    *pEntry = ActiveDomain{from, to, domain, block, 1};
    return kOk;
}

// Adds the ESC-normal domain for a stretch. Its block and domain come from pObj->escNormal, not
// from the block being searched.
ResultCode addEscNormal(TokenTn *pObj, uint16_t from, uint16_t to) {
    log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelDetail, 0, "Set Active Domain[(NOR) block %d: domain%d] range %d,%d",
                   pObj->escNormal.block, pObj->escNormal.domain, from, to);
    return addDomain(pObj, pObj->escNormal.block, pObj->escNormal.domain, from, to);
}

// The domains one user record activates in one domain of a searched block.
ResultCode activate(TokenTn *pObj, uint16_t block, const DomainData &data, uint16_t d, const char *pTag,
                    uint16_t tagLength, uint16_t from, uint16_t to) {
    Logger *pLogger = loggerOf(pObj);
    const DomainDef &def = data.pDomains[d];
    const char *pName = domainName(def);
    const char *pEsc = pObj->escNormal.pName;
    const char *pTarget = nullptr;
    uint16_t targetDomain = 0;
    uint16_t targetBlock = 0;
    // Only a return of 1 counts as a remap. The target name, domain and block are used nowhere
    // below unless this flag is true.
    const bool remapped = blockData_FindRemap(pObj, pName, &pTarget, &targetDomain, &targetBlock) == 1;
    if (remapped)
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "domain %s is remappable to %s", pName, pTarget);
    const bool named = tagIs(pTag, tagLength, pName);
    const bool escTag = tagIs(pTag, tagLength, pEsc);
    ResultCode rc = kOk;
    // The domain starts either because the tag is its own name, or because the tag is the ESC name
    // and the domain is marked as remapped to normal.
    if (named || (def.remappedToNormal != 0 && escTag)) {
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelDetail, 0, "Set Active Domain[%s:%s] range %d,%d",
                       data.pIdentifier, remapped ? pTarget : pName, from, to);
        // A remap replaces the domain: the target's block and index are stored and the domain that
        // was named gets no entry of its own.
        rc = remapped ? addDomain(pObj, targetBlock, targetDomain, from, to) : addDomain(pObj, block, d, from, to);
        if (rc != kOk) return rc;
    }
    // From here on the ESC-normal domain is added next to the entry made above. That is for a tag
    // naming this domain; an ESC tag has already been dealt with, and without an ESC name there is
    // nothing to add.
    if (pEsc == nullptr || escTag || !named) return kOk;
    // A tag naming such a domain on range 4,9 gives two entries for 4,9: the domain or its remap
    // target, and the ESC-normal domain.
    if (def.remappedToNormal != 0) {
        rc = addEscNormal(pObj, from, to);
        if (rc != kOk) return rc;
    }
    if (remapped) {
        DomainDef *pTargetDef = nullptr;
        rc = blockData_GetDomainDef(pObj, targetBlock, targetDomain, &pTargetDef);
        if (rc != kOk) return rc;
        // When both the domain and its target carry the flag, the same ESC-normal entry is added
        // twice. The first pass of mergeDomainsOnSentence turns the second one off.
        if (pTargetDef->remappedToNormal != 0) rc = addEscNormal(pObj, from, to);
    }
    return rc;
}

// Writes to the log and changes no domain entry. A block that cannot be read is skipped here;
// walkUserRecords asks for the same block again and does return the error.
void listDomains(TokenTn *pObj, const uint16_t *pBlocks, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        DomainData *pData = nullptr;
        if (blockData_GetDomainBlock(pObj, pBlocks[i], &pData) != kOk || pData == nullptr) continue;
        for (uint16_t j = 0; j < pData->domainCount; ++j) {
            const DomainDef &def = pData->pDomains[j];
            log_Diagnostic(loggerOf(pObj), kTokentnTag, kLogLevelTrace, 0, "tokentn : domain[%d,%d,%s,type=%d] marker \"%s\"%s %s",
                           i, j, pData->pIdentifier, static_cast<int>(pData->blockType), domainName(def),
                           def.remappedToNormal == 1 ? "(remapped to normal)" : "",
                           tokentn_DomainRules(pObj, pBlocks[i], def) == nullptr ? "(VIRTUAL)" : "");
        }
    }
}

ResultCode walkUserRecords(TokenTn *pObj, const uint16_t *pBlocks, uint16_t count) {
    void *pDb = pObj->hDatabase.pObj;
    const uint32_t tag = pObj->hDatabase.tag;
    uint16_t sentence = 0;
    uint16_t id = 0;
    // The sentence record is looked up under parent 0 and the tokens under the sentence. An id of
    // 0 means there is no record, which ends the walk with kOk.
    ResultCode rc = LD_findChild(pDb, tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc == kOk) rc = LD_findChild(pDb, tag, LD_TOKEN_REC, sentence, &id);
    // Record ids are 16 bits wide, so the step limit ends the walk even if the links form a ring.
    for (uint32_t steps = 0; rc == kOk && id != 0 && steps < 0x10000u; ++steps) {
        // tokentn_ReadTokenType leaves this value alone when the record has no type, so the preset
        // makes such a record count as an ordinary token and not as a user record.
        uint32_t type = TOKEN_ALPHA;
        rc = tokentn_ReadTokenType(pObj, id, &type);
        if (rc != kOk) return rc;
        if (type == TOKEN_USER_TN) {
            uint16_t from = 0;
            uint16_t to = 0;
            rc = tokentn_ReadTokenFrom(pObj, id, &from);
            if (rc == kOk) rc = tokentn_ReadTokenTo(pObj, id, &to);
            if (rc != kOk) return rc;
            const char *pTag = nullptr;
            uint16_t tagLength = 0;
            tokentn_ReadTokenTag(pObj, id, &pTag, &tagLength);
            for (uint16_t i = 0; i < count; ++i) {
                DomainData *pData = nullptr;
                rc = blockData_GetDomainBlock(pObj, pBlocks[i], &pData);
                if (rc != kOk) return rc;
                if (pData == nullptr) continue;
                for (uint16_t d = 0; d < pData->domainCount; ++d) {
                    // The record is tried against all domains of the searched blocks with no stop
                    // at the first hit, so one record can activate several domains.
                    rc = activate(pObj, pBlocks[i], *pData, d, pTag, tagLength, from, to);
                    if (rc != kOk) return rc;
                }
            }
        }
        rc = LD_nextInSent(pDb, tag, id, &id);
    }
    return rc;
}

}  // namespace

// Returns null when the block cannot be read, when the list index is out of range and when the
// list is empty. Callers take null to mean a virtual domain, one with no rules to run.
const PriorityList *tokentn_DomainRules(TokenTn *pObj, uint16_t block, const DomainDef &def) {
    DomainData *pData = nullptr;
    if (blockData_GetDomainBlock(pObj, block, &pData) != kOk || pData == nullptr) return nullptr;
    if (def.ruleListIndex >= pData->listCount) return nullptr;
    const PriorityList *pList = &pData->pLists[def.ruleListIndex];
    return pList->count != 0 ? pList : nullptr;
}

ResultCode setDomainsOnSentence(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr || pObj->pRuntime == nullptr) return kTokentnErrInvalidArg;
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : setDomainsOnSentence Begin");
    // The dump checks every token's positions, on every sentence.
    ResultCode rc = dumpTokenRecordsInLingDB(pObj, "TRACE", 1);
    // A token with bad positions makes the dump fail, and then no domain is activated for the
    // sentence.
    if (rc == kOk) {
        uint16_t blocks[kTokentnMaxSearchBlocks] = {};
        uint16_t count = 0;
        rc = blockData_BlocksToSearch(pObj, pObj->identifierCount, pObj->ppIdentifiers, blocks, &count, 0);
        if (rc == kOk) {
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : %d block(s) to search in", count);
            // With no block to search the sentence gets no new entries and the result is still
            // kOk.
            if (count != 0) {
                listDomains(pObj, blocks, count);
                rc = walkUserRecords(pObj, blocks, count);
            }
        }
    }
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : setDomainsOnSentence End (%x)", rc);
    return rc;
}

namespace {

// Gives null instead of an error when the definition cannot be found, so the joining pass skips
// that entry and goes on.
const char *entryName(TokenTn *pObj, const ActiveDomain &e) {
    DomainDef *pDef = nullptr;
    if (blockData_GetDomainDef(pObj, e.block, e.domain, &pDef) != kOk || pDef == nullptr) return nullptr;
    return domainName(*pDef);
}

}  // namespace

ResultCode mergeDomainsOnSentence(TokenTn *pObj) {
    if (pObj == nullptr || pObj->pContext == nullptr || pObj->pRuntime == nullptr) return kTokentnErrInvalidArg;
    Logger *pLogger = loggerOf(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : mergeDomainsOnSentence Begin");
    const uint16_t n = fe_runtimedata_DomainCount(pObj);
    ResultCode rc = kOk;
    // The first failed lookup is kept in rc and later calls then return null without asking again.
    // The loops stop on the null pointer, and rc carries the reason out.
    auto entry = [&](uint16_t i) {
        ActiveDomain *p = nullptr;
        if (rc == kOk) rc = fe_runtimedata_GetDomainEntry(pObj, i, &p);
        return p;
    };
    // First pass: of equal entries the earliest stays active. pI is not tested for being active,
    // because an entry turned off here has an earlier twin that has already turned off the later
    // copies.
    for (uint16_t i = 0; rc == kOk && i < n; ++i) {
        const ActiveDomain *pI = entry(i);
        for (uint16_t j = static_cast<uint16_t>(i + 1); pI != nullptr && j < n; ++j) {
            ActiveDomain *pJ = entry(j);
            if (pJ == nullptr) break;
            if (pJ->active != 0 && pJ->block == pI->block && pJ->domain == pI->domain && pJ->from == pI->from &&
                pJ->to == pI->to) {
                pJ->active = 0;
                log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : Remove duplicate domain %d,%d RANGE %d,%d ?",
                               1, pJ->domain, pJ->from, pJ->to);
            }
        }
    }
    // Second pass: each active entry with rules takes in later entries of its name. It needs the
    // first pass done, so that exact copies are already off.
    for (uint16_t i = 0; rc == kOk && i < n; ++i) {
        ActiveDomain *pI = entry(i);
        if (pI == nullptr || pI->active == 0) continue;
        DomainDef *pDef = nullptr;
        rc = blockData_GetDomainDef(pObj, pI->block, pI->domain, &pDef);
        if (rc != kOk) break;
        if (tokentn_DomainRules(pObj, pI->block, *pDef) == nullptr) continue;  // virtual: never joined
        const char *pName = domainName(*pDef);
        const ActiveDomain original = *pI;
        int32_t end = pI->to;
        log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : Modify domain \"%s\" RANGE %d,%d ?", pName,
                       pI->from, pI->to);
        // The list is passed once and end moves along with it. Entries 0,5 then 5,9 then 9,12 of
        // one name become 0,12: end goes from 5 to 9 to 12 and the last two are turned off.
        for (uint16_t j = i; j < n; ++j) {
            if (j == i) continue;
            ActiveDomain *pJ = entry(j);
            if (pJ == nullptr) break;
            if (pJ->active == 0) continue;
            const char *pOther = entryName(pObj, *pJ);
            // Names are compared, not block and index, so domains of the same name in different
            // blocks can be joined.
            if (pOther == nullptr || std::strcmp(pOther, pName) != 0) continue;
            if (pJ->from != end && !(pJ->from == original.from && pJ->to == original.to)) continue;
            pJ->active = 0;
            end = pJ->to;
            log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0,
                           "tokentn : Modify domain \"%s\" RANGE %d,%d -> %d %d (merge with %s)", pName, original.from,
                           original.to, original.from, end, pOther);
        }
        // The new end is stored after the inner loop, so pI->to keeps its old value while the
        // later entries are compared. A failed lookup in the loop prevents the write.
        if (rc == kOk && end != pI->to) rc = fe_runtimedata_SetDomainEnd(pObj, i, end);
    }
    // Runs after both passes and only if they succeeded, since the active flags and ends are not
    // settled before that.
    if (rc == kOk) rc = fe_runtimedata_FinalDomains(pObj);
    log_Diagnostic(pLogger, kTokentnTag, kLogLevelTrace, 0, "tokentn : mergeDomainsOnSentence End (%x)", rc);
    return rc;
}

}  // namespace nlex
