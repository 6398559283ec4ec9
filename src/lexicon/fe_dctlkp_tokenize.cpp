// Tokenising the sentence of the linguistic database by the character
// classes of the token domains: the sentence text is read in place and cut
// into basic token records (letters, digits, punctuation, whitespace) that
// cover it without gaps. The domain starts as the built-in one and follows
// the language markers that stand at a token's start.
#include <cstring>

#include "engine/lingdb.h"
#include "lexicon/fe_dctlkp_object.h"
#include "pp/marker.h"
#include "runtime/log.h"

namespace nlex {
namespace {

// Letter runs are cut into tokens of at most this many characters.
constexpr size_t kMaxLetterRun = 128;

// Whitespace is the same in every domain.
bool isWhitespace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '_'; }

bool inClass(const char *pClass, uint8_t c) {
    return c != 0 && pClass != nullptr && std::strchr(pClass, static_cast<char>(c)) != nullptr;
}

// The class tests of one character in the current domain: a token domain's
// own classes, or the built-in domain's rules (null domain).
struct DomainClasses {
    const DctLkp *pLkp;
    const TokenDomain *pDomain;  // null: the built-in domain 999

    bool isDigit(uint8_t c) const {
        return pDomain == nullptr ? c >= '0' && c <= '9' : inClass(pDomain->pDigit, c);
    }
    bool isPunct(uint8_t c) const {
        return pDomain == nullptr ? dctlkp_IsPunc(pLkp, c) : inClass(pDomain->pPunc, c);
    }
    bool isLetter(uint8_t c) const {
        if (pDomain != nullptr) return inClass(pDomain->pAlpha, c);
        return c != 0 && !isWhitespace(c) && !isPunct(c) && !isDigit(c);
    }
};

// The first token domain named `pName`; null (the built-in domain) when
// none is, or the marker carries no string.
const TokenDomain *domainNamed(const DctLkp *s, const WChar *pName) {
    if (pName == nullptr) return nullptr;
    for (uint16_t i = 0; i < s->domainCount; ++i)
        if (wcs_Cmp(s->pDomains[i].pName, pName) == 0) return &s->pDomains[i];
    return nullptr;
}

// The language markers of the sentence, scanned once as the tokens advance.
// Positions count from the first marker's curPos; a marker changes the
// domain only when it stands exactly at a token's start.
struct LanguageScan {
    const PpMarker *pMarkers;
    uint16_t count;
    uint16_t next;
    const PpMarker *pLatest;

    // Passes over every marker at or before `p`; true when the latest
    // language marker stands at `p`.
    bool switchesAt(size_t p) {
        for (; next < count; ++next) {
            const PpMarker &m = pMarkers[next];
            int64_t relative = int64_t{m.curPos} - int64_t{pMarkers[0].curPos};
            if (relative > static_cast<int64_t>(p)) break;
            if (m.type == MARKER_SET_LANG) pLatest = &m;
        }
        return pLatest != nullptr && int64_t{pLatest->curPos} - int64_t{pMarkers[0].curPos} == static_cast<int64_t>(p);
    }
};

// The end of the token that starts at `p`, and its type.
size_t tokenEnd(const DctLkp *s, const DomainClasses &classes, const uint8_t *pText, size_t length, size_t p,
                uint32_t *pType) {
    uint8_t c = pText[p];
    size_t end = p + 1;
    if (classes.isLetter(c)) {
        *pType = TOKEN_ALPHA;
        while (end < length && end - p < kMaxLetterRun && classes.isLetter(pText[end])) ++end;
    } else if (classes.isDigit(c)) {
        *pType = TOKEN_DIGIT;
        while (end < length && classes.isDigit(pText[end])) ++end;
    } else if (classes.isPunct(c)) {
        *pType = TOKEN_PUNCT;
    } else if (isWhitespace(c)) {
        *pType = TOKEN_WSPACE;
        while (end < length && isWhitespace(pText[end])) ++end;
    } else {
        log_Diagnostic(s->pContext->pLogger, kDctLogTag, kLogLevelTrace, 0,
                       "Warning - character \"%c\" marked as alpha by default. Assign to domain definitions.", c);
        *pType = TOKEN_ALPHA;
    }
    return end;
}

// Creates the token record after `previous` (the sentence's first token
// when `previous` is 0) and writes its three fields.
ResultCode writeToken(const DctLkp *s, const LingDbInterface *ld, HandlePair db, uint16_t sentence,
                      uint16_t previous, uint32_t type, size_t from, size_t to, uint16_t *pId) {
    ResultCode rc = previous == 0 ? ld->pfCreateChild(db.pObj, db.tag, LD_TOKEN_REC, sentence, pId)
                                  : ld->pfCreateNext(db.pObj, db.tag, previous, pId);
    if (rc_Failed(rc)) return rc;
    // The text is at most 65535 bytes (the field's element count), so both
    // positions fit.
    auto fromPos = static_cast<uint16_t>(from);
    auto toPos = static_cast<uint16_t>(to);
    uint16_t written = 0;
    rc = ld->pfWriteField(db.pObj, db.tag, *pId, LD_T_TYPE, 1, &type, &written);
    if (rc_Ok(rc)) rc = ld->pfWriteField(db.pObj, db.tag, *pId, LD_T_FROMPOS, 1, &fromPos, &written);
    if (rc_Ok(rc)) rc = ld->pfWriteField(db.pObj, db.tag, *pId, LD_T_TOPOS, 1, &toPos, &written);
    if (rc_Failed(rc)) log_Error(s->pContext->pLogger, kDctLogTag, kMsgDctLingDbWrite, nullptr);
    return rc;
}

ResultCode tokenize(const DctLkp *s, HandlePair db, const PpMarker *pMarkers, uint16_t markerCount) {
    const LingDbInterface *ld = lingdb_Ops(s->pDatabase);
    uint16_t sentence = 0;
    ResultCode rc = ld->pfFindChild(db.pObj, db.tag, LD_SENTENCE_REC, 0, &sentence);
    void *pField = nullptr;
    uint16_t fieldCount = 0;
    if (rc_Ok(rc)) rc = ld->pfReadDirectField(db.pObj, db.tag, sentence, LD_SE_TEXT, &pField, &fieldCount);
    if (rc_Failed(rc)) return rc;
    // The text ends at its first NUL or at the end of the field.
    const auto *pText = static_cast<const uint8_t *>(pField);
    size_t length = pText == nullptr ? 0 : strnlen(static_cast<const char *>(pField), fieldCount);

    DomainClasses classes{s, nullptr};
    LanguageScan scan{pMarkers, markerCount, 0, nullptr};
    uint16_t previous = 0;
    for (size_t p = 0; p < length && rc_Ok(rc);) {
        if (scan.switchesAt(p)) classes.pDomain = domainNamed(s, scan.pLatest->value.pString);
        uint32_t type = TOKEN_ALPHA;
        size_t end = tokenEnd(s, classes, pText, length, p, &type);
        rc = writeToken(s, ld, db, sentence, previous, type, p, end, &previous);
        p = end;
    }
    return rc;
}

}  // namespace

ResultCode fe_dctlkp_Tokenize(void *pObj, uint32_t tag, void *pDatabase, uint32_t databaseTag,
                              const PpMarker *pMarkers, uint16_t markerCount) {
    DctLkp *s = dctlkp_FromPair(pObj, tag);
    if (s == nullptr) return kRcDctBadHandle;
    dctlkp_Trace(s, "Entering fe_dctlkp_Tokenize");
    if (pMarkers == nullptr && markerCount != 0) return dctlkp_Report(s, kMsgDctInvalidArg, kRcDctInvalidArg);
    ResultCode rc = tokenize(s, HandlePair{pDatabase, databaseTag}, pMarkers, markerCount);
    if (rc_Ok(rc)) dctlkp_Trace(s, "Leaving fe_dctlkp_Tokenize");
    return rc;
}

}  // namespace nlex
