// Canonical forms: tokens, words and multi-word keys are brought into the
// form in which the dictionaries store them, by the canonical map and usage
// of the domain a call names (the map follows that domain unless "fecfg"
// holds "canonmapdomain"). Lower-casing is the code-page-437 rule, one byte
// at a time. Every conversion works in place in the caller's buffer; the
// extended forms may lengthen the text up to the buffer size, the plain
// forms never lengthen it. A conversion that fails part-way leaves the text
// partly converted.
#include <cstring>

#include "lexicon/fe_dctlkp_object.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {
namespace {

// The largest buffer size the extended forms take.
constexpr size_t kMaxBufferSize = 0xFFFF;

const char *const kTokenName = "fe_dctlkp_ConvertToCanonicalToken";
const char *const kExtTokenName = "fe_dctlkp_ConvertToExtCanonicalToken";
// Both word forms trace under the plain form's name.
const char *const kWordName = "fe_dctlkp_ConvertToCanonicalWord";
const char *const kMultiwordName = "fe_dctlkp_LookupMultiword";

ResultCode invalidArg(const DctLkp *s) { return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg); }

void traceOperation(const DctLkp *s, const char *pWhat, const char *pName) {
    log_Diagnostic(s->pContext->pLogger, kDctLogTag, kLogLevelTrace, 0, "%s%s", pWhat, pName);
}

// Loads the map of `pDomain` when the map follows the domains and the name
// is not the current map domain; the name becomes the current one only once
// its map is loaded.
ResultCode switchDomain(DctLkp *s, const char *pDomain) {
    if (!s->followDomain) return kOk;
    if (pDomain == nullptr) return invalidArg(s);
    size_t length = strnlen(pDomain, kMapDomainMax + 1);
    if (length > kMapDomainMax) return invalidArg(s);
    if (std::strcmp(pDomain, s->mapDomain) == 0) return kOk;
    ResultCode rc = dctlkp_LoadCanonMap(s, pDomain);
    if (rc_Failed(rc)) return rc;
    std::memcpy(s->mapDomain, pDomain, length + 1);
    return kOk;
}

void lowerCase(char *pText, size_t length) {
    for (size_t i = 0; i < length; ++i)
        pText[i] = static_cast<char>(chr_ToLowerCp437(static_cast<uint8_t>(pText[i])));
}

const char *mapEntry(const DctLkp *s, uint8_t c) {
    return s->ppCanonMap != nullptr && c < kCanonMapSize ? s->ppCanonMap[c] : nullptr;
}

// Maps and lower-cases the `length` bytes at `offset` of a NUL-terminated
// text in a buffer of `size` bytes. A replacement must leave room for the
// whole text (what lies before `offset` included) and its NUL; the scan goes
// on after the first byte of an inserted replacement.
ResultCode mapAndLower(const DctLkp *s, char *pBuffer, size_t size, size_t offset, size_t length) {
    size_t end = offset + length;  // the NUL's position
    for (size_t i = offset; i < end; ++i) {
        const char *pEntry = mapEntry(s, static_cast<uint8_t>(pBuffer[i]));
        if (pEntry == nullptr) {
            pBuffer[i] = static_cast<char>(chr_ToLowerCp437(static_cast<uint8_t>(pBuffer[i])));
            continue;
        }
        size_t entryLength = std::strlen(pEntry);
        if (size < entryLength + end) return invalidArg(s);
        std::memmove(pBuffer + i + entryLength, pBuffer + i + 1, end - i);
        std::memcpy(pBuffer + i, pEntry, entryLength);
        end = end + entryLength - 1;
    }
    return kOk;
}

// The length of the NUL-terminated text in a buffer of `size` bytes; a
// buffer without its NUL is refused.
ResultCode bufferText(const DctLkp *s, const char *pBuffer, size_t size, size_t *pLength) {
    *pLength = strnlen(pBuffer, size);
    return *pLength < size ? kOk : invalidArg(s);
}

// The buffer size the plain forms hand to the extended ones: the text and
// its NUL, which must fit the extended forms' 16-bit size.
ResultCode plainSize(const DctLkp *s, const char *pText, size_t *pSize) {
    size_t length = strnlen(pText, kMaxBufferSize);
    if (length >= kMaxBufferSize) return invalidArg(s);
    *pSize = length + 1;
    return kOk;
}

ResultCode extToken(DctLkp *s, char *pBuffer, size_t size) {
    size_t length = 0;
    ResultCode rc = bufferText(s, pBuffer, size, &length);
    if (rc_Failed(rc) || s->usage == CanonUsage::NoCaseConv || length <= 1) return rc;
    return mapAndLower(s, pBuffer, size, 0, length);
}

// The word between the leading and the trailing punctuation of a text of
// `length` bytes: its start and its length. The trailing cut never takes the
// word's first byte; a text of punctuation only leaves an empty word.
void trimPunctuation(const DctLkp *s, const char *pText, size_t length, size_t *pStart, size_t *pLength) {
    size_t start = 0;
    while (start < length && dctlkp_IsPunc(s, static_cast<uint8_t>(pText[start]))) ++start;
    size_t end = length;
    while (end > start + 1 && dctlkp_IsPunc(s, static_cast<uint8_t>(pText[end - 1]))) --end;
    *pStart = start;
    *pLength = start < length ? end - start : 0;
}

// Cuts the trailing punctuation, maps (when `map`) and lower-cases the word
// when it has more than one byte, then moves it to the start of the buffer.
ResultCode wordForm(DctLkp *s, char *pBuffer, size_t size, bool map) {
    size_t length = 0;
    ResultCode rc = bufferText(s, pBuffer, size, &length);
    if (rc_Failed(rc)) return rc;
    size_t start = 0, wordLength = 0;
    trimPunctuation(s, pBuffer, length, &start, &wordLength);
    pBuffer[start + wordLength] = '\0';
    if (s->usage != CanonUsage::NoCaseConv && wordLength > 1) {
        if (!map) {
            lowerCase(pBuffer + start, wordLength);
        } else {
            rc = mapAndLower(s, pBuffer, size, start, wordLength);
            if (rc_Failed(rc)) return rc;
            wordLength = std::strlen(pBuffer + start);
        }
    }
    std::memmove(pBuffer, pBuffer + start, wordLength + 1);
    return kOk;
}

// The plain word form: under "all" the extended form within the text's own
// bytes, otherwise trimmed and (unless "nocaseconv") lower-cased.
ResultCode plainWord(DctLkp *s, char *pText) {
    if (s->usage != CanonUsage::All) return wordForm(s, pText, std::strlen(pText) + 1, false);
    size_t size = 0;
    ResultCode rc = plainSize(s, pText, &size);
    return rc_Ok(rc) ? wordForm(s, pText, size, true) : rc;
}

// The plain token form: under "all" the extended form within the text's own
// bytes, under "g2pdct" lower-cased when longer than one byte, under
// "nocaseconv" unchanged.
ResultCode plainToken(DctLkp *s, char *pText) {
    if (s->usage == CanonUsage::All) {
        size_t size = 0;
        ResultCode rc = plainSize(s, pText, &size);
        return rc_Ok(rc) ? extToken(s, pText, size) : rc;
    }
    size_t length = std::strlen(pText);
    if (s->usage == CanonUsage::G2pDct && length > 1) lowerCase(pText, length);
    return kOk;
}

}  // namespace

DctLkp *dctlkp_FromPair(void *pObj, uint32_t tag) {
    return rc_Ok(handle_Validate(pObj, tag, kTagDctLkp, sizeof(DctLkp))) ? static_cast<DctLkp *>(pObj) : nullptr;
}

void dctlkp_Trace(const DctLkp *pLkp, const char *pText) {
    log_Diagnostic(pLkp->pContext->pLogger, kDctLogTag, kLogLevelTrace, 0, "%s", pText);
}

bool dctlkp_IsPunc(const DctLkp *pLkp, uint8_t c) {
    return c != 0 && pLkp->pPunctuation != nullptr && std::strchr(pLkp->pPunctuation, static_cast<char>(c)) != nullptr;
}

ResultCode fe_dctlkp_ConvertToCanonicalToken(void *pObj, uint32_t tag, const char *pDomain, char *pText) {
    DctLkp *s = dctlkp_FromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    traceOperation(s, "Entering ", kTokenName);
    if (pText == nullptr) return invalidArg(s);
    ResultCode rc = switchDomain(s, pDomain);
    if (rc_Ok(rc)) rc = plainToken(s, pText);
    if (rc_Ok(rc)) traceOperation(s, "Leaving ", kTokenName);
    return rc;
}

ResultCode fe_dctlkp_ConvertToExtCanonicalToken(void *pObj, uint32_t tag, const char *pDomain, char *pBuffer,
                                                uint16_t bufferSize) {
    DctLkp *s = dctlkp_FromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    traceOperation(s, "Entering ", kExtTokenName);
    if (pBuffer == nullptr) return invalidArg(s);
    ResultCode rc = switchDomain(s, pDomain);
    if (rc_Ok(rc)) rc = extToken(s, pBuffer, bufferSize);
    if (rc_Ok(rc)) traceOperation(s, "Leaving ", kExtTokenName);
    return rc;
}

ResultCode fe_dctlkp_ConvertToCanonicalWord(void *pObj, uint32_t tag, const char *pDomain, char *pText) {
    DctLkp *s = dctlkp_FromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    traceOperation(s, "Entering ", kWordName);
    if (pText == nullptr) return invalidArg(s);
    ResultCode rc = kOk;
    if (pText[0] != '\0') rc = switchDomain(s, pDomain);
    if (rc_Ok(rc) && pText[0] != '\0') rc = plainWord(s, pText);
    if (rc_Ok(rc)) traceOperation(s, "Leaving ", kWordName);
    return rc;
}

ResultCode fe_dctlkp_ConvertToExtCanonicalWord(void *pObj, uint32_t tag, const char *pDomain, char *pBuffer,
                                               uint16_t bufferSize) {
    DctLkp *s = dctlkp_FromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    traceOperation(s, "Entering ", kWordName);
    if (pBuffer == nullptr) return invalidArg(s);
    ResultCode rc = switchDomain(s, pDomain);
    if (rc_Ok(rc)) rc = wordForm(s, pBuffer, bufferSize, true);
    if (rc_Ok(rc)) traceOperation(s, "Leaving ", kWordName);
    return rc;
}

ResultCode fe_dctlkp_LookupMultiword(void *pObj, uint32_t tag, char *pKey, const char *pDictName, char ***ppValues,
                                     uint16_t *pCount) {
    DctLkp *s = dctlkp_FromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    traceOperation(s, "Entering ", kMultiwordName);
    if (pKey == nullptr || ppValues == nullptr || pCount == nullptr) return invalidArg(s);
    size_t start = 0;
    while (dctlkp_IsPunc(s, static_cast<uint8_t>(pKey[start]))) ++start;
    size_t length = std::strlen(pKey + start);
    if (s->usage != CanonUsage::NoCaseConv) lowerCase(pKey + start, length);
    std::memmove(pKey, pKey + start, length + 1);
    *pCount = kDctLkpAllValues;
    uint8_t separator = 0;
    ResultCode rc = fe_dctlkp_Lookup(s, kTagDctLkp, pDictName, pKey, ppValues, pCount, &separator);
    if (rc_Ok(rc)) traceOperation(s, "Leaving ", kMultiwordName);
    return rc;
}

uint8_t fe_dctlkp_IsPunctuation(void *pObj, uint32_t tag, uint8_t c) {
    const DctLkp *s = dctlkp_FromPair(pObj, tag);
    return s != nullptr && dctlkp_IsPunc(s, c) ? 1 : 0;
}

}  // namespace nlex
