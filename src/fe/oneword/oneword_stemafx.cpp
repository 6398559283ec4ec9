// Stem-and-affix analysis (MDE type "stemafx"): a part to transcribe by
// rule as one stem of "mdestem" followed by affixes of "mdeafx".
//
// The analysis writes three aligned texts for the rule engine: work buffer
// 0 the morphemes joined by '+' (a stem in the orthography its entry gives,
// an affix in its letters, the empty affix as '@'), buffer 1 each
// morpheme's category and buffer 2 its class, '~' under every '+' and after
// every morpheme each text padded with '~' to the longest of the three.
//
// The search starts with the longest stem, tries values in dictionary
// order, each affix first under the stem's class ("ed_c7") and then under
// the class reduced to its first character ("ed_c*"), and ends at the first
// analysis whose category sequence "fecfg" lists ("mde_<domain>_<cats>" or
// "mde_<cats>"). Every value list is copied before the search looks up
// again, and a part makes at most kOwMdeLookupCap look-ups.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "fe/oneword/oneword_impl.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr uint32_t kOrth = kOwBufOrth;
constexpr uint32_t kCats = 1;
constexpr uint32_t kClasses = 2;
constexpr char kFill = '~';
constexpr char kEmptyAffix[] = "@";

struct Search {
    OneWord *s;
    char *pWord;  // the canonical part, cut and restored around look-ups
    uint32_t length;
    const char *pDomain;
    bool found;
    LookupBudget budget;

    bool done() const { return found || budget.capped; }
};

struct Mark {
    uint32_t orth, cats, classes;
};
Mark markOf(OneWord *s) { return Mark{buffer(s, kOrth).length, buffer(s, kCats).length, buffer(s, kClasses).length}; }
void cutBack(OneWord *s, const Mark &m) {
    cut(s, kOrth, m.orth);
    cut(s, kCats, m.cats);
    cut(s, kClasses, m.classes);
}

// The three texts padded with '~' to the longest.
ResultCode pad(OneWord *s) {
    uint32_t longest = buffer(s, kOrth).length;
    for (uint32_t index : {kCats, kClasses})
        if (buffer(s, index).length > longest) longest = buffer(s, index).length;
    ResultCode rc = kOk;
    for (uint32_t index : {kOrth, kCats, kClasses})
        if (rc_Ok(rc)) rc = appendRepeat(s, index, kFill, longest - buffer(s, index).length);
    return rc;
}

// One morpheme, after a '+' when the analysis has one already.
ResultCode appendMorpheme(OneWord *s, const char *pLetters, size_t length, const char *pCat, const char *pClass) {
    ResultCode rc = kOk;
    if (buffer(s, kOrth).length != 0) {
        rc = appendRepeat(s, kOrth, '+', 1);
        if (rc_Ok(rc)) rc = appendRepeat(s, kCats, kFill, 1);
        if (rc_Ok(rc)) rc = appendRepeat(s, kClasses, kFill, 1);
    }
    if (rc_Ok(rc)) rc = append(s, kOrth, pLetters, length);
    if (rc_Ok(rc)) rc = appendText(s, kCats, pCat);
    if (rc_Ok(rc)) rc = appendText(s, kClasses, pClass);
    if (rc_Ok(rc)) rc = pad(s);
    return rc;
}

const char *orEmpty(const char *pField) { return pField != nullptr ? pField : ""; }

// A key of its own heap block: the parts joined.
struct Key {
    Heap *pHeap;
    char *p = nullptr;
    ~Key() { heap_Free(pHeap, p); }
};
ResultCode makeKey(OneWord *s, Key *pKey, std::initializer_list<std::pair<const char *, size_t>> parts) {
    size_t size = 1;
    for (const auto &part : parts) size += part.second;
    pKey->p = static_cast<char *>(heap_Malloc(pKey->pHeap, size));
    if (pKey->p == nullptr) return noMemory(s);
    size_t n = 0;
    for (const auto &part : parts) {
        std::memcpy(pKey->p + n, part.first, part.second);
        n += part.second;
    }
    pKey->p[n] = '\0';
    return kOk;
}

// Is the category sequence listed? "mde_<domain>_<cats>" when a domain is
// given, else "mde_<cats>", the categories without blanks and '~'.
ResultCode checkSequence(Search &q, const char *pDomain) {
    if (!q.budget.take()) return kOk;
    OneWord *s = q.s;
    const OwBuffer &cats = buffer(s, kCats);
    Key key{s->head.pContext->pHeap};
    const size_t domainLength = pDomain != nullptr ? std::strlen(pDomain) : 0;
    ResultCode rc = makeKey(s, &key, {{"mde_", 4}, {pDomain != nullptr ? pDomain : "", domainLength},
                                      {"_", pDomain != nullptr ? 1u : 0u}, {cats.pText, cats.length}});
    if (rc_Failed(rc)) return rc;
    // The categories without their blanks and fillers.
    char *pOut = key.p + 4 + domainLength + (pDomain != nullptr ? 1 : 0);
    for (const char *pIn = pOut; *pIn != '\0'; ++pIn)
        if (*pIn != ' ' && *pIn != kFill) *pOut++ = *pIn;
    *pOut = '\0';
    detail(s, "Checking %s", key.p);
    Values values{};
    rc = lookup(s, "fecfg", key.p, kDctLkpFirstValue, &values);
    if (rc_Ok(rc) && values.count != 0) q.found = true;
    return rc;
}

// The class as an affix key or the class column shows it: the class, or
// its first character and '*'.
void classText(const char *pClass, bool reduced, char (&out)[3], const char **ppText) {
    if (!reduced) {
        *ppText = pClass;
        return;
    }
    size_t n = 0;
    if (pClass[0] != '\0') out[n++] = pClass[0];
    out[n++] = '*';
    out[n] = '\0';
    *ppText = out;
}

// The values of "mdeafx" for `letters` + "_" + the class, copied.
ResultCode affixValues(Search &q, const char *pLetters, size_t length, const char *pClass, ValueCopy *pCopy) {
    *pCopy = ValueCopy{};
    if (!q.budget.take()) return kOk;
    OneWord *s = q.s;
    Key key{s->head.pContext->pHeap};
    ResultCode rc = makeKey(s, &key, {{pLetters, length}, {"_", 1}, {pClass, std::strlen(pClass)}});
    Values values{};
    if (rc_Ok(rc)) rc = lookup(s, "mdeafx", key.p, kDctLkpAllValues, &values);
    if (rc_Ok(rc)) rc = copyValues(s, values, pCopy);
    return rc;
}

ResultCode search(Search &q, uint32_t p, uint32_t depth, const char *pClass);

// Affix `pLetters` under the stem's class, then under the reduced class;
// `complete` checks the sequence at once (the empty affix) instead of
// searching on from `end`.
ResultCode tryAffix(Search &q, const char *pLetters, size_t length, uint32_t end, uint32_t depth,
                    const char *pClass, bool complete) {
    OneWord *s = q.s;
    ResultCode rc = kOk;
    for (int reduced = 0; reduced < 2 && !q.done() && rc_Ok(rc); ++reduced) {
        char shortClass[3];
        const char *pShown = nullptr;
        classText(pClass, reduced != 0, shortClass, &pShown);
        ValueCopy copy{};
        rc = affixValues(q, pLetters, length, pShown, &copy);
        for (uint16_t i = 0; i < copy.count && !q.done() && rc_Ok(rc); ++i) {
            if (copy.ppValues[i] == nullptr) continue;
            Fields f{};
            splitFields(copy.ppValues[i], copy.separator, &f);
            const Mark m = markOf(s);
            rc = appendMorpheme(s, pLetters, length, orEmpty(f.p[0]), pShown);
            if (rc_Ok(rc)) rc = complete ? checkSequence(q, nullptr) : search(q, end, depth + 1, pClass);
            if (rc_Ok(rc) && !q.found) cutBack(s, m);
        }
        freeValues(s, &copy);
    }
    return rc;
}

// The stems of "mdestem" for word[0, end).
ResultCode tryStems(Search &q, uint32_t end, uint32_t depth) {
    OneWord *s = q.s;
    ValueCopy copy{};
    ResultCode rc = kOk;
    if (q.budget.take()) {
        const char saved = q.pWord[end];
        q.pWord[end] = '\0';
        Values values{};
        rc = lookup(s, "mdestem", q.pWord, kDctLkpAllValues, &values);
        if (rc_Ok(rc)) rc = copyValues(s, values, &copy);
        q.pWord[end] = saved;
    }
    for (uint16_t i = 0; i < copy.count && !q.done() && rc_Ok(rc); ++i) {
        if (copy.ppValues[i] == nullptr) continue;
        Fields f{};
        splitFields(copy.ppValues[i], copy.separator, &f);
        const bool spelt = f.p[2] != nullptr && f.p[2][0] != '\0';
        const char *pClass = orEmpty(f.p[1]);
        const Mark m = markOf(s);
        rc = appendMorpheme(s, spelt ? f.p[2] : q.pWord, spelt ? std::strlen(f.p[2]) : end, orEmpty(f.p[0]), pClass);
        if (rc_Ok(rc)) rc = search(q, end, depth + 1, pClass);
        if (rc_Ok(rc) && !q.found) cutBack(s, m);
    }
    freeValues(s, &copy);
    return rc;
}

// From position p on; `pClass` is the stem's class once there is a stem.
ResultCode search(Search &q, uint32_t p, uint32_t depth, const char *pClass) {
    OneWord *s = q.s;
    if (p == q.length) {
        ResultCode rc = checkSequence(q, q.pDomain);
        if (rc_Ok(rc) && !q.found) rc = checkSequence(q, nullptr);
        if (rc_Ok(rc) && !q.done() && s->mde.emptyAffix != 0 && pClass != nullptr)
            rc = tryAffix(q, kEmptyAffix, 1, p, depth, pClass, true);
        return rc;
    }
    if (depth >= s->mde.maxPieces) return kOk;
    ResultCode rc = kOk;
    for (uint32_t e = q.length; e > p && !q.done() && rc_Ok(rc); --e) {
        if (p == 0) {
            rc = tryStems(q, e, depth);
        } else if (pClass != nullptr) {
            rc = tryAffix(q, q.pWord + p, e - p, e, depth, pClass, false);
        }
    }
    return rc;
}

// The part as it is, with blanks under it.
ResultCode unanalysed(OneWord *s, const char *pPart) {
    const size_t length = std::strlen(pPart);
    for (uint32_t index : {kOrth, kCats, kClasses}) clear(s, index);
    ResultCode rc = append(s, kOrth, pPart, length);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCats, ' ', length);
    if (rc_Ok(rc)) rc = appendRepeat(s, kClasses, ' ', length);
    return rc;
}

ResultCode canonicalise(const OneWord *s, const char *pDomain, char *pPart) {
    const FeSharedObject &d = dctlkp(s);
    return fe_dctlkp_AsInterface(d.pIface)->pfConvertToCanonicalToken(d.hObject.pObj, d.hObject.tag, pDomain, pPart);
}

}  // namespace

ResultCode fe_oneword_GrowStemAffixBuffers(OneWord *s, uint32_t size) {
    if (size <= kOwBufferInitial) return kOk;
    ResultCode rc = kOk;
    for (uint32_t index : {kOrth, kCats, kClasses})
        if (rc_Ok(rc)) rc = reserve(s, index, size);
    return rc;
}

ResultCode fe_oneword_StemAffixAnalysis(OneWord *s, const char *pDomain, char *pPart) {
    const size_t length = std::strlen(pPart);
    const MdeConfig &c = s->mde;
    const bool applies = c.stemAffix != 0 && mdeApplies(c, length, static_cast<uint8_t>(pPart[0]));
    if (!applies) detail(s, "Mde stem affix cfg settings do not apply on %s", pPart);
    ResultCode rc = canonicalise(s, pDomain, pPart);
    if (rc_Failed(rc)) return rc;
    if (!applies) return unanalysed(s, pPart);

    for (uint32_t index : {kOrth, kCats, kClasses}) clear(s, index);
    Search q{s, pPart, static_cast<uint32_t>(std::strlen(pPart)), pDomain, false, {0, false}};
    rc = search(q, 0, 0, nullptr);
    if (rc_Failed(rc)) return rc;
    if (q.budget.capped) detail(s, "Mde stem affix search stopped after %u look-ups on %s", kOwMdeLookupCap, pPart);
    if (q.found && !q.budget.capped) return kOk;
    detail(s, "Mde stem affix failed");
    return unanalysed(s, pPart);
}

}  // namespace nlex
