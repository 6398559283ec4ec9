// The mixed-script normaliser: opening, the MERR rules, region tags and the
// order of the steps (the steps themselves are in utoin_steps.cpp).
#include "pp/utoin.h"

#include <cstring>

#include "lexicon/fe_dctlkp.h"
#include "pp/ppdata.h"
#include "pp/utoi_impl.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

// Sets up a Utoin from the configuration, the dictionary service and a word parser, then runs its
// steps over one element's text and markers. Opening has to succeed first; ProcessStart then
// supplies the parser's buffers and the language code that the steps read, and ProcessEnd gives
// both up. The merge rules live outside the object: LoadMerr builds them from a chunk and Process
// is handed them on each call. EffectiveType and RegionTag hold no state, so a step that walks the
// regions carries the running type itself.
constexpr char kTag[] = "PP";
constexpr uint32_t kMsgNoTranscoder = 1801;
constexpr uint32_t kMsgNoTranslit = 1803;
constexpr uint32_t kMsgNoWparser = 1806;
constexpr uint32_t kMsgWparserInit = 1807;
constexpr uint32_t kMsgNoWordDict = 1809;
constexpr ResultCode kNoWordDict = 0x8110210Au;
constexpr uint32_t kMaxWordDicts = 0xFFFF;

// Reads byte by byte, so p needs no alignment: the bytes 0x34 0x12 give 0x1234. Callers check
// beforehand that two bytes are left.
uint16_t loadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// "fecfg" `pKey`: exactly one value sets the name (up to the separator);
// none or several keep the default. A failed look-up, no value at all, or a
// name that does not fit 7 characters is refused.
ResultCode readName(Utoin *n, const char *pKey, uint32_t messageId, char (&name)[kUtoinMaxNameChars + 1]) {
    const DctLkpInterface *pLkp = n->lookup.pInterface;
    char **ppValues = nullptr;
    uint16_t count = kDctLkpAllValues;
    uint8_t separator = 0;
    // Starts as a failure, so a service without a table or without pfLookup ends like a failed
    // look-up.
    ResultCode rc = kPpErrFailure;
    if (pLkp != nullptr && pLkp->pfLookup != nullptr)
        rc = pLkp->pfLookup(n->lookup.hObject.pObj, n->lookup.hObject.tag, "fecfg", pKey, &ppValues, &count,
                            &separator);
    if (rc_Ok(rc) && count == 0) rc = kPpErrFailure;
    if (rc_Ok(rc) && count == 1) {
        const char *pValue = ppValues != nullptr ? ppValues[0] : nullptr;
        uint32_t length = 0;
        // The length may reach 8, one past the limit, which exposes an overlong name without
        // reading the rest of it: a 7-character value stops at 7 and is kept, a 9-character one
        // stops at 8 and is refused.
        while (pValue != nullptr && pValue[length] != '\0' && static_cast<uint8_t>(pValue[length]) != separator &&
               length <= kUtoinMaxNameChars)
            ++length;
        if (pValue == nullptr || length > kUtoinMaxNameChars) {
            rc = kPpErrFailure;
        } else {
            memcpy(name, pValue, length);
            name[length] = '\0';
        }
    }
    // The caller gets kPpErrFailure whatever the look-up returned; messageId is what tells the two
    // names apart in the log.
    if (rc_Failed(rc)) {
        log_Error(n->pContext->pLogger, kTag, messageId, nullptr);
        return kPpErrFailure;
    }
    return kOk;
}

// An unnumbered "word" counts as one dictionary and ends the search. Otherwise the numbered names
// are probed until the first gap, so word0, word1 and word3 give 2. A failing query ends the count
// with its own code, unlike a plain absence.
ResultCode countWordDicts(Utoin *n) {
    const DctLkpInterface *pLkp = n->lookup.pInterface;
    if (pLkp == nullptr || pLkp->pfQueryDictExists == nullptr) return kPpErrInvalidArg;
    auto exists = [&](const char *pName, uint32_t *pExists) {
        return pLkp->pfQueryDictExists(n->lookup.hObject.pObj, n->lookup.hObject.tag, pName, pExists);
    };
    uint32_t found = 0;
    ResultCode rc = exists("word", &found);
    if (rc_Failed(rc)) return rc;
    uint32_t count = found != 0 ? 1 : 0;
    if (count == 0) {
        for (uint32_t i = 0; i < kMaxWordDicts; ++i) {
            // "word", at most five digits (65534 is the highest number tried) and the NUL take 10
            // of the 16 bytes.
            char name[16] = "word";
            str_UIntToA(i, name + 4, 10);
            rc = exists(name, &found);
            if (rc_Failed(rc)) return rc;
            if (found == 0) break;
            ++count;
        }
    }
    if (count == 0) {
        log_Error(n->pContext->pLogger, kTag, kMsgNoWordDict, nullptr);
        return kNoWordDict;
    }
    // The loop bound of 0xFFFF keeps the count within 16 bits, so the cast loses nothing.
    n->lookup.wordDictCount = static_cast<uint16_t>(count);
    return kOk;
}

// The lists go before the array because their pointers are stored in it. LoadMerr also calls this
// on a partly read array: it was allocated zeroed, so the lists not yet reached are null.
void freeRules(Heap *pHeap, UtoiMergeRule *pRules, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        heap_Free(pHeap, pRules[i].pLeft);
        heap_Free(pHeap, pRules[i].pRight);
        heap_Free(pHeap, pRules[i].pSecond);
    }
    heap_Free(pHeap, pRules);
}

// One u16 list at *pAt: its count, then the items.
ResultCode readList(Heap *pHeap, const uint8_t *p, uint32_t size, uint64_t *pAt, uint16_t *pCount,
                    uint16_t **ppList) {
    // The position is 64 bits wide, so these sums cannot wrap and slip past the check against
    // size.
    if (*pAt + 2 > size) return kPpErrBadData;
    const uint16_t count = loadU16(p + *pAt);
    *pAt += 2;
    // Checked before the allocation. With the count at offset 8 and a value of 3, the items take
    // bytes 10 to 15, so size must be at least 16.
    if (*pAt + 2ull * count > size) return kPpErrBadData;
    *pCount = count;
    *ppList = nullptr;
    // An empty list stays null with count 0, and only the count's two bytes are passed over.
    if (count != 0) {
        *ppList = static_cast<uint16_t *>(heap_Calloc(pHeap, count, sizeof(uint16_t)));
        if (*ppList == nullptr) return kPpErrNoMemory;
        for (uint16_t i = 0; i < count; ++i) (*ppList)[i] = loadU16(p + *pAt + 2u * i);
    }
    *pAt += 2ull * count;
    return kOk;
}

}  // namespace

// --- Open and close ------------------------------------------------------------------

ResultCode utoin_ObjOpen(HandlePair hContext, Utoin **ppNorm, const UtoiService &udwl, const UtoiService &dctlkp,
                         const ComponentInterface *pWparser, HandlePair hWparser) {
    if (ppNorm == nullptr) return kPpErrInvalidArg;
    *ppNorm = nullptr;
    const ServiceContext *pCtx = nullptr;
    if (hContext.pObj == nullptr || rc_Failed(ctx_GetFromHandle(hContext, &pCtx)) || pCtx->pHeap == nullptr)
        return kPpErrInvalidArg;
    // Zeroed memory matters here: pWparser and pLangcode are null until they are set.
    auto *n = static_cast<Utoin *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Utoin)));
    if (n == nullptr) return kPpErrNoMemory;
    n->hContext = hContext;
    n->pContext = pCtx;
    n->udwl = udwl;
    n->lookup.pInterface = fe_dctlkp_AsInterface(dctlkp.pInterface);
    n->lookup.hObject = dctlkp.hObject;
    // Seven bytes are the six letters and the NUL. The defaults go in before readName, which
    // leaves them alone when the configuration has several values.
    memcpy(n->transcoder, "win936", 7);
    memcpy(n->translit, "xlit23", 7);
    ResultCode rc = kOk;
    if (pWparser == nullptr || hWparser.pObj == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgNoWparser, nullptr);
        rc = kPpErrFailure;
    }
    if (rc_Ok(rc)) rc = readName(n, "transcoder", kMsgNoTranscoder, n->transcoder);
    if (rc_Ok(rc)) rc = readName(n, "translitdef", kMsgNoTranslit, n->translit);
    // Has to come before pfInit, which is given the address of n->lookup and should find
    // wordDictCount filled in.
    if (rc_Ok(rc)) rc = countWordDicts(n);
    if (rc_Ok(rc)) {
        const WparserInterface *pIface = wparser_AsInterface(pWparser);
        // The parser takes the translit name before the transcoder name, the reverse of the order
        // in which they were read.
        rc = pIface->pfInit == nullptr ? kPpErrFailure
                                       : pIface->pfInit(hWparser.pObj, hWparser.tag, &n->lookup, n->translit,
                                                        n->transcoder);
        if (rc_Failed(rc)) log_Error(pCtx->pLogger, kTag, kMsgWparserInit, nullptr);
        n->pWparser = pIface;
        n->hWparser = hWparser;
    }
    if (rc_Failed(rc)) {
        n->pWparser = nullptr;  // nothing of the word parser to release yet
        heap_Free(pCtx->pHeap, n);
        return rc;
    }
    *ppNorm = n;
    return kOk;
}

// The object is freed even when the parser fails to release its buffers; that failure is still
// returned. pLangcode is freed here too, for a ProcessStart that had no ProcessEnd.
ResultCode utoin_ObjClose(Utoin *n) {
    if (n == nullptr) return kOk;
    ResultCode rc = kOk;
    if (n->pWparser != nullptr && n->pWparser->pfReleaseBuffers != nullptr)
        rc = n->pWparser->pfReleaseBuffers(n->hWparser.pObj, n->hWparser.tag);
    heap_Free(n->pContext->pHeap, n->pLangcode);
    heap_Free(n->pContext->pHeap, n);
    return rc;
}

ResultCode utoin_ProcessStart(Utoin *n) {
    if (n == nullptr) return kPpErrInvalidArg;
    n->trace = log_GetLevel(n->pContext->pLogger) >= kUtoiTraceLevel ? 1 : 0;
    ResultCode rc = kOk;
    // pWparser is used unchecked because a successful open has set it; the individual entry points
    // may still be absent.
    if (n->pWparser->pfAllocBuffers != nullptr) rc = n->pWparser->pfAllocBuffers(n->hWparser.pObj, n->hWparser.tag, n->trace);
    if (rc_Failed(rc)) return rc;
    // A second start without an end in between would otherwise lose the earlier copy.
    heap_Free(n->pContext->pHeap, n->pLangcode);
    n->pLangcode = nullptr;
    const void *pData = nullptr;
    uint32_t size = 0;
    rc = paramc_GetParam(n->pContext->pParams, "langcode", &pData, &size);
    if (rc_Failed(rc)) return rc;
    // The extra zeroed byte terminates the string, since the parameter comes as bytes with a size:
    // "jpj" of size 3 takes 4 bytes. The steps compare it with strcmp.
    n->pLangcode = static_cast<char *>(heap_Calloc(n->pContext->pHeap, static_cast<size_t>(size) + 1, 1));
    if (n->pLangcode == nullptr) return kPpErrNoMemory;
    if (pData != nullptr && size != 0) memcpy(n->pLangcode, pData, size);
    return kOk;
}

ResultCode utoin_ProcessEnd(Utoin *n) {
    if (n == nullptr) return kPpErrInvalidArg;
    ResultCode rc = kOk;
    if (n->pWparser->pfFreeBuffers != nullptr) rc = n->pWparser->pfFreeBuffers(n->hWparser.pObj, n->hWparser.tag, 0);
    heap_Free(n->pContext->pHeap, n->pLangcode);
    // With the pointer cleared, a later close or start does not free the copy twice.
    n->pLangcode = nullptr;
    return rc;
}

ResultCode utoin_Process(Utoin *n, PpTagContainer *pContainer, const UtoiMergeRules *pRules) {
    if (n == nullptr || pContainer == nullptr) return kPpErrInvalidArg;
    UtoiElement e{};
    ResultCode rc = kOk;
    // Fetches the element anew for each dump so that it shows the arrays as the last step left
    // them. A failed fetch only loses the trace, not the run.
    auto dump = [&](const char *pTitle) {
        if (n->trace != 0 && rc_Ok(utoi_GetElement(pContainer, &e))) utoi_Dump(n->pContext, e, pTitle);
    };
    dump("BEFORE utoin_RemoveNativeBlanks");
    rc = utoin_RemoveNativeBlanks(n, pContainer);
    if (rc_Ok(rc)) {
        dump("BEFORE utoin_LookUpWords");
        rc = utoin_LookUpWords(n, pContainer);
    }
    if (rc_Ok(rc)) {
        dump("BEFORE utoin_MergeRegions");
        // Merging only rewrites region types, so the collapse has to follow it to join the
        // neighbours that now match.
        rc = utoin_MergeRegions(n, pContainer, pRules);
    }
    if (rc_Ok(rc)) {
        dump("BEFORE utoin_CollapseIdenticalRegions");
        rc = utoin_CollapseIdenticalRegions(n, pContainer);
    }
    if (rc_Ok(rc)) {
        dump("BEFORE utoin_RemoveBlanksAtRegionBoundary");
        rc = utoin_RemoveBlanksAtRegionBoundary(n, pContainer);
    }
    if (rc_Ok(rc)) {
        dump("BEFORE utoin_Normalize");
        rc = utoin_Normalize(n, pContainer);
    }
    if (rc_Ok(rc)) {
        dump("BEFORE utoin_InsertRegionTags");
        // Goes last because the tags are control units inside the text, and Normalize would treat
        // them as content of the regions.
        rc = utoin_InsertRegionTags(n, pContainer);
    }
    if (rc_Ok(rc)) dump("AFTER utoin_InsertRegionTags");
    return rc;
}

// --- MERR ---------------------------------------------------------------------------

ResultCode utoin_LoadMerr(Heap *pHeap, UtoiMergeRules *pRules, uint32_t size, const uint8_t *pData) {
    if (pHeap == nullptr || pRules == nullptr || pData == nullptr) return kPpErrInvalidArg;
    if (size < 2) return kPpErrBadData;
    const uint16_t count = loadU16(pData);
    // Each rule takes at least 12 bytes: a count beyond the chunk is refused
    // before anything is allocated for it.
    if (2 + 12ull * count > size) return kPpErrBadData;
    UtoiMergeRule *pNew = nullptr;
    if (count != 0) {
        pNew = static_cast<UtoiMergeRule *>(heap_Calloc(pHeap, count, sizeof(UtoiMergeRule)));
        if (pNew == nullptr) return kPpErrNoMemory;
    }
    uint64_t at = 2;
    ResultCode rc = kOk;
    for (uint16_t i = 0; rc_Ok(rc) && i < count; ++i) {
        UtoiMergeRule &r = pNew[i];
        if (at + 6 > size) {
            rc = kPpErrBadData;
            break;
        }
        r.anchor = loadU16(pData + at);
        r.newType = loadU16(pData + at + 2);
        r.mode = loadU16(pData + at + 4);
        at += 6;
        rc = readList(pHeap, pData, size, &at, &r.leftCount, &r.pLeft);
        if (rc_Ok(rc)) rc = readList(pHeap, pData, size, &at, &r.rightCount, &r.pRight);
        if (rc_Ok(rc)) rc = readList(pHeap, pData, size, &at, &r.secondCount, &r.pSecond);
    }
    // The rules in force have not been touched yet, so a failure only discards the new array.
    if (rc_Failed(rc)) {
        freeRules(pHeap, pNew, count);
        return rc;
    }
    // The last MERR loaded is the one in force.
    utoin_UnloadMerr(pHeap, pRules);
    pRules->pRules = pNew;
    pRules->count = count;
    return kOk;
}

// pHeap has to be the heap the rules were loaded from. The count of 0 left behind is what
// MergeRegions takes as nothing to do.
void utoin_UnloadMerr(Heap *pHeap, UtoiMergeRules *pRules) {
    if (pRules == nullptr) return;
    freeRules(pHeap, pRules->pRules, pRules->count);
    pRules->pRules = nullptr;
    pRules->count = 0;
}

// --- Region tags ---------------------------------------------------------------------

uint32_t utoin_EffectiveType(uint32_t previous, uint32_t type) {
    switch (type) {
        case 1:
        case 5:
        case 6:
        case 7:
        case 8:
            return previous == 0 || previous == 10 ? 11 : previous;
        case 2:
        case 9:
            return 11;
        default:
            return type;
    }
}

void utoin_RegionTag(uint32_t previous, uint32_t type, char (&tag)[16]) {
    tag[0] = '\0';
    // The test is on the effective type, but the opening tag below is chosen by the raw type. Type
    // 5 after 3 yields no tag, while 4 after 3 closes and opens again.
    if (utoin_EffectiveType(previous, type) == previous) return;
    const char *pClose = "";
    switch (previous) {
        case 0: pClose = ""; break;
        case 3:
        case 4: pClose = "\x11\x1f"; break;
        // The literal is split because a and d are hex digits and would otherwise be read as part
        // of the \x1f escape.
        case 12: pClose = "\x1f" "ad"; break;
        case 13: pClose = "\x1f" "ur"; break;
        default: pClose = "\x1f"; break;
    }
    const char *pOpen = "";
    switch (type) {
        case 1:
        case 2:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 11: pOpen = "\x1e" "P"; break;
        case 3:
        // Types 3 and 4 open a word together with the region, and their closing tag ends it with
        // 0x11 first.
        case 4: pOpen = "\x1e" "L\x10"; break;
        case 10: pOpen = "\x1e/+"; break;
        case 12: pOpen = "\x1e" "ad"; break;
        case 13: pOpen = "\x1e" "ur"; break;
        default: pOpen = ""; break;
    }
    // The longest pair is three bytes each way, as from 12 to 3, so six bytes and the NUL fit.
    // From 3 to 2 the tag is 0x11 0x1F 0x1E and P.
    const size_t a = strlen(pClose);
    const size_t b = strlen(pOpen);
    memcpy(tag, pClose, a);
    memcpy(tag + a, pOpen, b);
    tag[a + b] = '\0';
}

}  // namespace nlex
