// Checked database reads and the aligned layers of the sentence stages.
#include "fe/fe_sentence.h"

#include <cstring>

#include "fe/depes_codes.h"

namespace nlex {

// Reads database fields, with a check that the field is set where a default is allowed, and builds
// the equally long byte layers of a sentence. The readers with a default store it first and
// overwrite it only when fe_IsSet succeeds and says yes, so an unset field is a success while a
// database error still comes through. Longer reads chain their calls on rc and stop at the first
// failure. On the layer side, fe_CloseSpan extends every layer by the same amount and then
// overwrites the end of the last one, so it keeps them level only if they were level when it was
// called.
ResultCode fe_ReadU16Or(const FeDb &db, uint16_t id, uint8_t field, uint16_t fallback, uint16_t *pValue) {
    bool set = false;
    *pValue = fallback;
    ResultCode rc = fe_IsSet(db, id, field, &set);
    if (rc_Ok(rc) && set) rc = fe_ReadU16(db, id, field, pValue);
    return rc;
}

ResultCode fe_ReadU8Or(const FeDb &db, uint16_t id, uint8_t field, uint8_t fallback, uint8_t *pValue) {
    bool set = false;
    *pValue = fallback;
    ResultCode rc = fe_IsSet(db, id, field, &set);
    if (rc_Ok(rc) && set) {
        uint16_t read = 0;
        rc = db.pOps->pfReadField(db.pObj, db.tag, id, field, 1, pValue, &read);
    }
    return rc;
}

ResultCode fe_ReadText(const FeDb &db, uint16_t id, uint8_t field, FeTextRef *pText) {
    *pText = FeTextRef{};
    uint8_t *pBytes = nullptr;
    uint16_t length = 0;
    const ResultCode rc = fe_ReadText(db, id, field, &pBytes, &length);
    // An empty text keeps the null pointer set above, even if the database handed back a non-null
    // one.
    if (rc_Ok(rc) && length != 0) *pText = FeTextRef{pBytes, length};
    return rc;
}

ResultCode fe_ReadTextOr(const FeDb &db, uint16_t id, uint8_t field, FeTextRef *pText) {
    bool set = false;
    *pText = FeTextRef{};
    ResultCode rc = fe_IsSet(db, id, field, &set);
    if (rc_Ok(rc) && set) rc = fe_ReadText(db, id, field, pText);
    return rc;
}

ResultCode fe_SentenceText(const FeDb &db, uint16_t *pSentence, FeTextRef *pText, bool *pHasText) {
    *pText = FeTextRef{};
    *pHasText = false;
    ResultCode rc = db.pOps->pfFindChild(db.pObj, db.tag, LD_SENTENCE_REC, 0, pSentence);
    if (rc_Ok(rc)) rc = fe_IsSet(db, *pSentence, LD_SE_TEXT, pHasText);
    if (rc_Ok(rc) && *pHasText) rc = fe_ReadText(db, *pSentence, LD_SE_TEXT, pText);
    return rc;
}

ResultCode fe_WordSpan(const FeDb &db, uint16_t id, uint16_t textLength, uint16_t *pFrom, uint16_t *pTo,
                       bool *pInside) {
    *pInside = false;
    ResultCode rc = fe_ReadU16(db, id, LD_W_FROMPOS, pFrom);
    if (rc_Ok(rc)) rc = fe_ReadU16(db, id, LD_W_TOPOS, pTo);
    // Two tests bound both positions: with a text of 10 bytes, 4 to 10 is inside, while 4 to 11
    // and 6 to 5 are not.
    if (rc_Ok(rc)) *pInside = *pFrom <= *pTo && *pTo <= textLength;
    return rc;
}

bool FeLayers::mark(const uint8_t *pBytes, size_t n, uint8_t other) {
    // A failure part way leaves the earlier layers longer, so the layers are no longer aligned
    // after false.
    if (!layer[0].append(pBytes, n)) return false;
    for (uint32_t l = 1; l < count; ++l)
        if (!layer[l].appendRepeat(other, n)) return false;
    return true;
}

bool FeLayers::padFrom(uint32_t first, size_t target, uint8_t fill) {
    for (uint32_t l = first; l < count; ++l) {
        if (layer[l].size() < target && !layer[l].appendRepeat(fill, target - layer[l].size())) return false;
    }
    return true;
}

bool fe_CloseSpan(FeLayers *pLayers, FeSpan *pSpan) {
    const bool begun = pSpan->open && pSpan->begun;
    pSpan->open = false;
    pSpan->begun = false;
    // With a single layer the last one would be the text itself, which must not be overwritten.
    if (!begun || pLayers->count < 2) return true;
    FeArray<uint8_t> &span = pLayers->layer[pLayers->count - 1];
    const size_t end = span.size();
    if (pSpan->start > end) return true;
    const size_t width = end - pSpan->start;
    const size_t inner = pSpan->tag.length > 2 ? pSpan->tag.length - 2u : 0;
    const uint8_t *pInner = inner != 0 ? pSpan->tag.pText + 1 : nullptr;
    // A 6-byte tag gives inner 4 and length 10; over a width of 13, 'Y' lands at 8 after fillers
    // at 5 to 7.
    const size_t textLength = 2 + 2 * inner;
    if (width < textLength) {
        // Room for the whole span text: every layer grows by the difference.
        for (uint32_t l = 0; l + 1 < pLayers->count; ++l)
            if (!pLayers->layer[l].appendRepeat(kDepesFiller, textLength - width)) return false;
        if (!span.appendRepeat(kDepesBlank, textLength - width)) return false;
    }
    // Taken after the append, which may move the layer's storage.
    uint8_t *p = span.data() + pSpan->start;
    const size_t total = width < textLength ? textLength : width;
    size_t at = 0;
    p[at++] = 'X';
    if (inner != 0) std::memcpy(p + at, pInner, inner);
    at += inner;
    for (; at < total - 1 - inner; ++at) p[at] = kDepesFiller;
    p[at++] = 'Y';
    if (inner != 0) std::memcpy(p + at, pInner, inner);
    return true;
}

}  // namespace nlex
