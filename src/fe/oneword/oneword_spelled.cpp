// Spelled-text transcription: the text "spell_acronym" makes of an acronym
// (letters, letter names, digits separated by blanks or punctuation) into
// the four layer strings.
//
// Each unit (the bytes between two separators or punctuation characters)
// takes the best "g2p" value that admits the domain: the highest priority
// above 0, the first of equal ones, a missing or empty priority counting 1.
// A unit without such a value goes to the rule module "one_word" by the
// domain rule. Units are appended in separate form, the separators between
// them as literal entries, so a blank between two letters stays a blank.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kSeries[] = "g2p";
constexpr char kOneWord[] = "one_word";

bool endsUnit(const OneWord *s, char c) { return c == '\0' || isWordSeparator(c) || isPunctuation(s, static_cast<uint8_t>(c)); }

// A value's priority here: missing or empty counts 1.
int32_t priorityOf(const Fields &f) {
    if (f.p[5] == nullptr || f.p[5][0] == '\0') return 1;
    return str_AToInt(f.p[5]);
}

// The best value of the unit in work buffer 0, appended; false in *pFound
// when no value passed.
ResultCode dictionaryUnit(OneWord *s, const char *pDomain, bool *pFound, uint8_t *pLanguage) {
    *pFound = false;
    Values values{};
    ResultCode rc = lookupSeries(s, kSeries, buffer(s, kOwBufOrth).pText, &values);
    if (rc_Failed(rc) || values.count == 0) return rc;
    const char *pBest = nullptr;
    const char *pBestLanguage = nullptr;
    const char *pOtherLanguage = nullptr;
    int32_t bestPriority = 0;
    for (uint16_t i = 0; i < values.count; ++i) {
        if (values.ppValues[i] == nullptr) return invalidArg(s);
        Fields f{};
        if (!acceptedValue(s, values.ppValues[i], values.separator, pDomain, &f)) continue;
        const bool hasLanguage = f.p[7] != nullptr && f.p[7][0] != '\0';
        if (hasLanguage && pOtherLanguage == nullptr) pOtherLanguage = f.p[7];
        const int32_t priority = priorityOf(f);
        if (priority > bestPriority) {
            bestPriority = priority;
            pBest = f.p[0];
            pBestLanguage = hasLanguage ? f.p[7] : nullptr;
        }
    }
    if (pBest == nullptr) return kOk;
    // The best value's language, else that of the first passing value with
    // one.
    const char *pLanguageField = pBestLanguage != nullptr ? pBestLanguage : pOtherLanguage;
    if (pLanguageField != nullptr) *pLanguage = static_cast<uint8_t>(pLanguageField[0]);
    // Only the main variant.
    char *pVariant = std::strchr(const_cast<char *>(pBest), static_cast<char>(kLdMultiPhonSeparator));
    if (pVariant != nullptr) *pVariant = '\0';
    *pFound = true;
    char pos[] = "*";
    char cgn[] = "*";
    return fe_oneword_AppendLayers(s, pBest, pos, cgn, *pLanguage, 1);
}

// The unit in work buffer 0 through "one_word".
ResultCode ruleUnit(OneWord *s, const char *pDomain, uint8_t *pLanguage) {
    const OwBuffer &unit = buffer(s, kOwBufOrth);
    ResultCode rc = setLayer(s, kOneWord, 0, unit.pText, unit.length);
    bool first = false;
    if (rc_Ok(rc)) rc = execByDomain(s, kOneWord, pDomain, &first);
    if (rc_Failed(rc)) return rc;
    *pLanguage = first ? domainCharacter(s, pDomain) : ' ';
    // The output takes the unit's place in work buffer 0.
    rc = readLayer0(s, kOneWord, kOwBufOrth);
    if (rc_Failed(rc)) return rc;
    char pos[] = "*";
    char cgn[] = "*";
    return fe_oneword_AppendLayers(s, buffer(s, kOwBufOrth).pText, pos, cgn, *pLanguage, 1);
}

ResultCode spellUnit(OneWord *s, const char *pDomain, const char *pUnit, size_t length, uint8_t *pLanguage) {
    clear(s, kOwBufOrth);
    ResultCode rc = append(s, kOwBufOrth, pUnit, length);
    if (rc_Failed(rc)) return rc;
    *pLanguage = ' ';
    detail(s, "G2P look up %s", buffer(s, kOwBufOrth).pText);
    bool found = false;
    rc = dictionaryUnit(s, pDomain, &found, pLanguage);
    if (rc_Ok(rc) && !found) rc = ruleUnit(s, pDomain, pLanguage);
    return rc;
}

}  // namespace

ResultCode fe_oneword_SpelledG2P(OneWord *s, const char *pDomain, const char *pSpelled, uint8_t *pLanguage) {
    *pLanguage = ' ';
    Heap *pHeap = s->head.pContext->pHeap;
    const size_t length = std::strlen(pSpelled);
    auto *pCopy = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (pCopy == nullptr) return noMemory(s);
    std::memcpy(pCopy, pSpelled, length + 1);

    ResultCode rc = kOk;
    uint8_t language = ' ';
    size_t unitStart = 0;
    for (size_t i = 0; i <= length && rc_Ok(rc); ++i) {
        const char c = pCopy[i];
        if (!endsUnit(s, c)) continue;
        if (i > unitStart) rc = spellUnit(s, pDomain, pCopy + unitStart, i - unitStart, &language);
        if (rc_Ok(rc) && c != '\0') {
            const char literal[] = {c, '\0'};
            char pos[] = "";
            char cgn[] = "";
            rc = fe_oneword_AppendLayers(s, literal, pos, cgn, ' ', 0);
        }
        unitStart = i + 1;
    }
    heap_Free(pHeap, pCopy);
    if (rc_Ok(rc)) *pLanguage = language;
    return rc;
}

}  // namespace nlex
