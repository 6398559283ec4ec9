// The lexicon service's settings from the language's "fecfg" dictionary,
// read at open and reopen: the punctuation string, whether the canonical map
// follows the domain of each call, the token domains and the canonical map
// with its usage. Keys are built in buffers of kDctNameMax + 1 bytes; what
// does not fit is refused, never cut.
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "lexicon/fe_dctlkp_object.h"
#include "runtime/log.h"

namespace nlex {
namespace {

constexpr size_t kLineMax = 255;  // longest "domdef" or class value
// The order pairs with the classes array in loadClasses, so index k must mean the same class in
// both.
constexpr const char *kClassSuffixes[3] = {"_alpha", "_digit", "_punc"};

Heap *heapOf(const DctLkp *s) { return s->pContext->pHeap; }

// One look-up in "fecfg" of the language entry.
struct CfgValues {
    char **ppValues = nullptr;
    uint16_t count = 0;
    uint8_t separator = 0;
};

// The count field works both ways: the mode goes in through it and the number of values comes
// back. A missing key therefore shows as success with a count of 0, and callers test that before
// they touch ppValues[0]. The values sit in the service's shared value list, so text needed after
// the next look-up has to be copied first.
ResultCode lookupCfg(DctLkp *s, const char *pKey, uint16_t mode, CfgValues *pOut) {
    pOut->count = mode;
    return fe_dctlkp_Lookup(s, kTagDctLkp, "fecfg", pKey, &pOut->ppValues, &pOut->count, &pOut->separator);
}

// The parts joined into a key in a buffer of kDctNameMax + 1 bytes; false
// when they do not fit.
bool joinKey(char *pOut, std::initializer_list<std::string_view> parts) {
    size_t length = 0;
    for (std::string_view part : parts) {
        // length never exceeds kDctNameMax, so the subtraction cannot wrap, and one byte always
        // remains for the NUL.
        if (part.size() > kDctNameMax - length) return false;
        std::memcpy(pOut + length, part.data(), part.size());
        length += part.size();
    }
    pOut[length] = '\0';
    return true;
}

// First field of the first value, as a heap copy.
ResultCode copyField(DctLkp *s, const CfgValues &v, char **ppOut) {
    *ppOut = dctlkp_CopyText(s, v.ppValues[0], dctlkp_FieldLength(v.ppValues[0], v.separator));
    return *ppOut != nullptr ? kOk : dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
}

ResultCode loadPunctuation(DctLkp *s) {
    CfgValues v;
    ResultCode rc = lookupCfg(s, "punc", kDctLkpFirstValue, &v);
    if (rc_Failed(rc)) return rc;
    if (v.count == 0) {
        log_Diagnostic(s->pContext->pLogger, kDctLogTag, kLogLevelWarning, 0,
                       "fe_dctlkp: no \"punc\" in the \"fecfg\" dictionary of %s", s->languageEntry);
        return kRcDctMissing;
    }
    return copyField(s, v, &s->pPunctuation);
}

// Also takes a half-built domain: classes that were not found or not yet read are still null.
// Clearing the record afterwards leaves no stale pointers behind.
void freeDomain(DctLkp *s, TokenDomain *pDomain) {
    heap_Free(heapOf(s), pDomain->pName);
    heap_Free(heapOf(s), pDomain->pAlpha);
    heap_Free(heapOf(s), pDomain->pDigit);
    heap_Free(heapOf(s), pDomain->pPunc);
    *pDomain = TokenDomain{};
}

void freeDomains(DctLkp *s) {
    for (uint16_t i = 0; i < s->domainCount; ++i) freeDomain(s, &s->pDomains[i]);
    heap_Free(heapOf(s), s->pDomains);
    s->pDomains = nullptr;
    s->domainCount = 0;
}

ResultCode reportLineTooLong(DctLkp *s) { return dctlkp_Report(s, kMsgDctLineTooLong, kRcDctFailure); }

// The three character classes of domain `name`.
ResultCode loadClasses(DctLkp *s, std::string_view name, TokenDomain *pDomain) {
    char **classes[3] = {&pDomain->pAlpha, &pDomain->pDigit, &pDomain->pPunc};
    for (int k = 0; k < 3; ++k) {
        char key[kDctNameMax + 1];
        // The longest suffix has six characters and is tried first, so a name of 249 characters
        // still fits (249 + 6 = 255) and one of 250 is refused before any look-up.
        if (!joinKey(key, {name, kClassSuffixes[k]})) return reportLineTooLong(s);
        CfgValues v;
        ResultCode rc = lookupCfg(s, key, kDctLkpAllValues, &v);
        if (rc_Failed(rc)) return rc;
        // No value, or more than one, leaves this class null and is not an error by itself.
        if (v.count != 1) continue;
        // The whole value is measured, not just the first field that copyField keeps.
        if (std::strlen(v.ppValues[0]) > kLineMax) return reportLineTooLong(s);
        rc = copyField(s, v, classes[k]);
        if (rc_Failed(rc)) return rc;
    }
    if (pDomain->pAlpha != nullptr || pDomain->pDigit != nullptr || pDomain->pPunc != nullptr) return kOk;
    char text[kDctNameMax + 1];
    // The view has no NUL of its own, so it is copied for the %s below. It fits, because the same
    // name was already joined with a longer suffix.
    joinKey(text, {name});
    log_Error(s->pContext->pLogger, kDctLogTag, kMsgDctDomainEmpty, "%s%s", text, " missing domain token definitions");
    return kRcDctFailure;
}

// One domain of the "domdef" line, appended after its classes are read.
ResultCode addDomain(DctLkp *s, std::string_view name) {
    // The domain is built in a local record and joins the array only when complete. On any failure
    // the local record is freed, and the array and its count stay as they were.
    TokenDomain domain{};
    domain.pName = static_cast<WChar *>(heap_Malloc(heapOf(s), (name.size() + 1) * sizeof(WChar)));
    ResultCode rc = kOk;
    if (domain.pName == nullptr) {
        rc = dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    } else {
        wcs_NCopyA(domain.pName, name.data(), name.size());
        domain.pName[name.size()] = 0;
        rc = loadClasses(s, name, &domain);
    }
    void *pGrown = nullptr;
    if (rc_Ok(rc)) {
        pGrown = heap_Realloc(heapOf(s), s->pDomains, (size_t{s->domainCount} + 1) * sizeof(TokenDomain));
        if (pGrown == nullptr) rc = dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    }
    if (rc_Failed(rc)) {
        freeDomain(s, &domain);
        return rc;
    }
    s->pDomains = static_cast<TokenDomain *>(pGrown);
    // The array takes over the four heap strings here, so the local record must not be freed after
    // this point.
    s->pDomains[s->domainCount] = domain;
    // The count cannot overflow: a line of 255 bytes holds at most 128 names, with 127 commas
    // between them.
    s->domainCount = static_cast<uint16_t>(s->domainCount + 1);
    return kOk;
}

ResultCode loadCanonEntries(DctLkp *s, const CfgValues &v) {
    if (v.count == 0) return kOk;
    if (s->ppCanonMap == nullptr) {
        s->ppCanonMap = static_cast<char **>(heap_Calloc(heapOf(s), kCanonMapSize, sizeof(char *)));
        if (s->ppCanonMap == nullptr) return dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    }
    for (uint16_t j = 0; j < v.count; ++j) {
        const char *pValue = v.ppValues[j];
        size_t length = std::strlen(pValue);
        // A value such as "A=bc" maps byte 65 to "bc". With exactly two bytes, as in "A=", the
        // entry becomes an empty string, which mapAndLower treats as a mapping that removes the
        // byte, whereas null means unmapped.
        if (length < 2) continue;
        auto c = static_cast<uint8_t>(pValue[0]);
        // The load stops here, but entries stored from earlier values remain in the map.
        if (c >= kCanonMapSize) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
        // The first value wins, both within one list and across domains, since loading another
        // domain does not clear the map. Overwriting the pointer would also leak the string it
        // holds.
        if (s->ppCanonMap[c] != nullptr) continue;
        s->ppCanonMap[c] = dctlkp_CopyText(s, pValue + 2, length - 2);
        if (s->ppCanonMap[c] == nullptr) return dctlkp_Report(s, kMsgDctNoMemory, kRcDctNoMemory);
    }
    return kOk;
}

// The domain's own key, else the common one ("canonmap", "canonmapusage").
ResultCode lookupForDomain(DctLkp *s, const char *pCommon, const char *pDomain, uint16_t mode, CfgValues *pOut) {
    char key[kDctNameMax + 1];
    if (!joinKey(key, {pCommon, "_", pDomain})) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    ResultCode rc = lookupCfg(s, key, mode, pOut);
    // The map and the usage fall back separately, so a domain may have its own map and still take
    // the common usage. A failed look-up is returned without trying the common key.
    if (rc_Ok(rc) && pOut->count == 0) rc = lookupCfg(s, pCommon, mode, pOut);
    return rc;
}

void setUsage(DctLkp *s, const CfgValues &v) {
    if (v.count == 0) return;
    std::string_view usage(v.ppValues[0], dctlkp_FieldLength(v.ppValues[0], v.separator));
    // The match is exact and case-sensitive, so "All" changes nothing.
    if (usage == "all") s->usage = CanonUsage::All;
    if (usage == "g2pdct") s->usage = CanonUsage::G2pDct;
    if (usage == "nocaseconv") s->usage = CanonUsage::NoCaseConv;
}

}  // namespace

ResultCode dctlkp_LoadTokenDomains(DctLkp *s) {
    freeDomains(s);
    CfgValues v;
    ResultCode rc = lookupCfg(s, "domdef", kDctLkpFirstValue, &v);
    if (rc_Failed(rc) || v.count == 0) return rc;
    // Checking the full value also bounds its first field, so the copy below fits in line.
    if (std::strlen(v.ppValues[0]) > kLineMax) return reportLineTooLong(s);
    // The line is copied: every class look-up reuses the value list.
    char line[kLineMax + 1];
    size_t length = dctlkp_FieldLength(v.ppValues[0], v.separator);
    std::memcpy(line, v.ppValues[0], length);
    std::string_view rest(line, length);
    while (rc_Ok(rc) && !rest.empty()) {
        size_t comma = rest.find(',');
        // For "a,,b" the items are "a", an empty one that is skipped, and "b". Without a comma,
        // substr takes all that is left and rest becomes empty, which ends the loop.
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (!item.empty()) rc = addDomain(s, item);
    }
    return rc;
}

ResultCode dctlkp_LoadCanonMap(DctLkp *s, const char *pDomain) {
    // This limit makes the longest key fit exactly: "canonmapusage_" has 14 characters, and 14 +
    // 241 = 255.
    if (std::strlen(pDomain) > kMapDomainMax) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    CfgValues v;
    ResultCode rc = lookupForDomain(s, "canonmap", pDomain, kDctLkpAllValues, &v);
    if (rc_Ok(rc)) rc = loadCanonEntries(s, v);
    if (rc_Ok(rc)) rc = lookupForDomain(s, "canonmapusage", pDomain, kDctLkpFirstValue, &v);
    if (rc_Ok(rc)) setUsage(s, v);
    return rc;
}

ResultCode dctlkp_LoadSettings(DctLkp *s) {
    ResultCode rc = loadPunctuation(s);
    CfgValues v;
    if (rc_Ok(rc)) rc = lookupCfg(s, "canonmapdomain", kDctLkpFirstValue, &v);
    if (rc_Failed(rc)) return rc;
    // The flag is only ever cleared here, so it must already be true on entry for the map to
    // follow the domains.
    if (v.count > 0) s->followDomain = false;
    dctlkp_LoadTokenDomains(s);
    // Recording the name lets switchDomain skip a reload when a call names "normal".
    std::memcpy(s->mapDomain, "normal", sizeof("normal"));
    return dctlkp_LoadCanonMap(s, s->mapDomain);
}

void dctlkp_FreeSettings(DctLkp *s) {
    heap_Free(heapOf(s), s->pPunctuation);
    s->pPunctuation = nullptr;
    freeDomains(s);
    if (s->ppCanonMap != nullptr) {
        // Each replacement is its own heap copy, so the strings go before the array that points to
        // them.
        for (size_t c = 0; c < kCanonMapSize; ++c) heap_Free(heapOf(s), s->ppCanonMap[c]);
        heap_Free(heapOf(s), s->ppCanonMap);
    }
    s->ppCanonMap = nullptr;
}

}  // namespace nlex
