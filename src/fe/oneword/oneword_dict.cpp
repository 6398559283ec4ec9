// Dictionary grapheme-to-phoneme: the values of one key in the "g2p"
// dictionaries as WORD_DCT words.
//
// A value's fields: 0 transcription (variants after the first joined by
// 0x12), 1 text-normalisation tag, 2 domain list, 3 part of speech, 4
// case-gender, 5 priority, 6 unused here, 7 language.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

// "sysdctlookup" exactly "no" turns the look-ups off.
bool lookupsOff(const OneWord *s) {
    ParamContainer *pParams = s->head.pContext->pParams;
    const char *pValue = nullptr;
    if (rc_Failed(paramc_GetString(pParams, "sysdctlookup", &pValue)) || pValue == nullptr) return false;
    const bool off = std::strcmp(pValue, "no") == 0;
    paramc_ReleaseValue(pParams, pValue);
    return off;
}

// Within the matched part of the working text, blanks become '-', then the
// underscores after the last one replaced.
void joinWords(char *pText, int64_t from, int64_t to) {
    const int64_t length = static_cast<int64_t>(std::strlen(pText));
    if (from < 0) from = 0;
    if (to > length) to = length;
    int64_t last = from;
    for (int64_t i = from; i < to; ++i) {
        if (pText[i] == ' ') {
            pText[i] = '-';
            last = i + 1;
        }
    }
    for (int64_t i = last; i < to; ++i)
        if (pText[i] == '_') pText[i] = '-';
}

// The type and span of a new word.
ResultCode writeSpan(const OneWord *s, HandlePair hDb, uint16_t id, uint16_t start, uint16_t end) {
    ResultCode rc = writeU32(s, hDb, id, LD_W_TYPE, WORD_DCT);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, start);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, end);
    return rc;
}

// The fields of one accepted value, written into the word `id`.
ResultCode writeFields(const OneWord *s, HandlePair hDb, uint16_t id, Fields &f) {
    ResultCode rc = kOk;
    auto *pPhon = const_cast<char *>(f.p[0]);
    char *pVariants = std::strchr(pPhon, static_cast<char>(kLdMultiPhonSeparator));
    if (pVariants != nullptr) {
        *pVariants++ = '\0';
        rc = writeText(s, hDb, id, LD_W_MULTIPHON, pVariants);
    }
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_PHON, pPhon);
    if (rc_Ok(rc) && f.p[3] != nullptr) rc = writeText(s, hDb, id, LD_W_POS, f.p[3][0] != '\0' ? f.p[3] : "*");
    if (rc_Ok(rc) && f.p[4] != nullptr) rc = writeText(s, hDb, id, LD_W_CGN, f.p[4][0] != '\0' ? f.p[4] : "*");
    if (rc_Ok(rc) && f.p[1] != nullptr) rc = writeText(s, hDb, id, LD_W_TNTAG, f.p[1]);
    // A negative priority would wrap to the top rank: it is 0.
    const uint16_t priority = f.p[5] == nullptr ? 1 : saturatedU16(str_AToInt(f.p[5]));
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_PRIORITY, priority);
    const uint8_t language = f.p[7] == nullptr ? 0 : static_cast<uint8_t>(f.p[7][0]);
    if (rc_Ok(rc)) rc = writeU8(s, hDb, id, LD_W_LNG, language);
    return rc;
}

}  // namespace

ResultCode fe_oneword_DictG2P(OneWord *s, char *pWorkText, const char *pKey, const char *pMatched,
                              const char *pSeries, const char *pDomain, uint16_t start, uint16_t anchor,
                              HandlePair hDb, int32_t *pCovered) {
    if (lookupsOff(s)) return kOk;
    detail(s, "G2P look up %s", pKey);
    Values values{};
    ResultCode rc = lookupSeries(s, pSeries, pKey, &values);
    if (rc_Failed(rc) || values.count == 0) return rc;

    const int64_t end = int64_t{start} + static_cast<int64_t>(std::strlen(pMatched));
    for (uint16_t i = 0; i < values.count && rc_Ok(rc); ++i) {
        if (values.ppValues[i] == nullptr) return invalidArg(s);
        Fields f{};
        if (!acceptedValue(s, values.ppValues[i], values.separator, pDomain, &f)) continue;
        // Positions are 16-bit: a match that would end beyond is refused.
        if (end > 0xFFFF) return invalidArg(s);
        *pCovered = static_cast<int32_t>(end);
        uint16_t id = 0;
        rc = lingdb(s)->pfCreatePrev(hDb.pObj, hDb.tag, anchor, &id);
        if (rc_Failed(rc)) return rc;
        anchor = id;
        rc = writeSpan(s, hDb, id, start, static_cast<uint16_t>(end));
        if (rc_Ok(rc) && pWorkText != nullptr) joinWords(pWorkText, int64_t{s->shift} + start, int64_t{s->shift} + end);
        if (rc_Ok(rc)) rc = writeFields(s, hDb, id, f);
    }
    return rc;
}

}  // namespace nlex
