// Morphological decomposition: the MDE settings of a domain, and the
// dictionary decomposition of one token into pieces that the "mde" and
// "g2p" dictionaries know.
//
// The search tries, from each position, the longest piece first, "mde"
// values before "g2p" values and values in dictionary order, and ends at the
// first complete decomposition whose category sequence "fecfg" lists
// ("mde_<domain>_<categories>" or "mde_<categories>"). It builds three
// aligned texts in work buffers 5 (pieces joined by '+'; a transcribed piece
// between two 0x11), 6 (categories) and 7 (case-gender). Its depth is at
// most "mdemaxnrmorph" and its look-ups per token at most kOwMdeLookupCap.
// Every value list is copied before the search looks up again: the
// lexicon's list lives only until its next look-up.
#include <cstdio>
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kMark = 0x11;
constexpr uint32_t kTrans = kOwBufLayer1;
constexpr uint32_t kCats = kOwBufLayer2;
constexpr uint32_t kCases = kOwBufLayer3;
constexpr uint32_t kPieceOut = 4;  // the text "one_word" made of a piece
constexpr char kOneWord[] = "one_word";

// The keys of the settings, in reading order.
enum MdeKey { kMinLength, kMaxLength, kMaxPieces, kFirstLetter, kType, kEmptyAffix, kRuleSplit, kRuleLookup };
constexpr const char *kKeys[] = {"mdeminwrdlen", "mdemaxwrdlen", "mdemaxnrmorph", "mdefirstletter",
                                 "mdetype",      "mdeemptyafx",  "mdenondctdps",  "mdedps"};

// A number of 8 bits: larger values saturate, negative ones give 0.
uint8_t saturatedU8(int32_t value) {
    if (value < 0) return 0;
    return value > 0xFF ? 0xFF : static_cast<uint8_t>(value);
}

void applySetting(MdeConfig *c, MdeKey key, const char *pValue) {
    const bool yes = std::strcmp(pValue, "yes") == 0;
    switch (key) {
        case kMinLength: c->minLength = saturatedU8(str_AToInt(pValue)); break;
        case kMaxLength: c->maxLength = saturatedU8(str_AToInt(pValue)); break;
        case kMaxPieces: c->maxPieces = saturatedU8(str_AToInt(pValue)); break;
        case kFirstLetter: c->capitalRequired = std::strcmp(pValue, "upper") == 0 ? 1 : 0; break;
        case kType:
            if (std::strcmp(pValue, "stemafx") == 0) c->stemAffix = 1;
            break;
        case kEmptyAffix: c->emptyAffix = yes ? 1 : 0; break;
        case kRuleSplit: c->ruleSplit = yes ? 1 : 0; break;
        case kRuleLookup: c->ruleLookup = yes ? 1 : 0; break;
    }
}

struct Search {
    OneWord *s;
    char *pWord;  // a writable copy of the canonical token
    uint32_t length;
    const char *pDomain;
    uint32_t found;
    LookupBudget budget;

    bool done() const { return found != 0 || budget.capped; }
};

// "mde_" [domain "_"] + the categories without blanks, cut at 255
// characters.
void sequenceKey(OneWord *s, const char *pDomain, char (&key)[256]) {
    size_t n = static_cast<size_t>(std::snprintf(key, sizeof(key), "mde_%s%s", pDomain != nullptr ? pDomain : "",
                                                 pDomain != nullptr ? "_" : ""));
    if (n >= sizeof(key)) n = sizeof(key) - 1;
    const OwBuffer &cats = buffer(s, kCats);
    for (uint32_t i = 0; i < cats.length && n < sizeof(key) - 1; ++i)
        if (cats.pText[i] != ' ') key[n++] = cats.pText[i];
    key[n] = '\0';
}

// At the word's end: is the category sequence listed?
ResultCode checkSequence(Search &q) {
    const char *const domains[2] = {q.pDomain, nullptr};
    for (const char *pDomain : domains) {
        if (!q.budget.take()) return kOk;
        char key[256];
        sequenceKey(q.s, pDomain, key);
        detail(q.s, "Checking %s", key);
        Values values{};
        const ResultCode rc = lookup(q.s, "fecfg", key, kDctLkpFirstValue, &values);
        if (rc_Failed(rc)) return rc;
        if (values.count != 0) {
            q.found = 1;
            detail(q.s, "MDE succeeds");
            return kOk;
        }
    }
    detail(q.s, "MDE fails");
    return kOk;
}

// The lengths of the three texts, to cut back to.
struct Mark {
    uint32_t trans, cats, cases;
};
Mark markOf(OneWord *s) {
    return Mark{buffer(s, kTrans).length, buffer(s, kCats).length, buffer(s, kCases).length};
}
void cutBack(OneWord *s, const Mark &m) {
    cut(s, kTrans, m.trans);
    cut(s, kCats, m.cats);
    cut(s, kCases, m.cases);
}

// '+' between pieces, with a blank under it.
ResultCode appendJoin(OneWord *s) {
    if (buffer(s, kTrans).length == 0) return kOk;
    ResultCode rc = appendRepeat(s, kTrans, '+', 1);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCats, ' ', 1);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCases, ' ', 1);
    return rc;
}

// An annotation over n characters: the text and n - 1 blanks (nothing more
// for n = 0).
ResultCode appendOver(OneWord *s, uint32_t index, const char *pText, size_t textLength, size_t n) {
    if (n == 0) return kOk;
    ResultCode rc = append(s, index, pText, textLength);
    if (rc_Ok(rc)) rc = appendRepeat(s, index, ' ', n - 1);
    return rc;
}

// A transcribed piece: 0x11 text 0x11, the annotations between blanks.
ResultCode appendMarked(OneWord *s, const char *pText, size_t length, const char *pCat, size_t catLength,
                        const char *pCase, size_t caseLength) {
    ResultCode rc = appendRepeat(s, kTrans, kMark, 1);
    if (rc_Ok(rc)) rc = append(s, kTrans, pText, length);
    if (rc_Ok(rc)) rc = appendRepeat(s, kTrans, kMark, 1);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCats, ' ', 1);
    if (rc_Ok(rc)) rc = appendOver(s, kCats, pCat, catLength, length);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCats, ' ', 1);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCases, ' ', 1);
    if (rc_Ok(rc)) rc = appendOver(s, kCases, pCase, caseLength, length);
    if (rc_Ok(rc)) rc = appendRepeat(s, kCases, ' ', 1);
    return rc;
}

const char *orStar(const char *pField) { return pField != nullptr && pField[0] != '\0' ? pField : "*"; }

ResultCode search(Search &q, uint32_t p, uint32_t depth);

// The values of `pDict` for the piece word[p, e), copied.
ResultCode piecesValues(Search &q, const char *pDict, uint32_t p, uint32_t e, ValueCopy *pCopy) {
    *pCopy = ValueCopy{};
    if (!q.budget.take()) return kOk;
    const char saved = q.pWord[e];
    q.pWord[e] = '\0';
    Values values{};
    ResultCode rc = std::strcmp(pDict, "mde") == 0 ? lookup(q.s, pDict, q.pWord + p, kDctLkpAllValues, &values)
                                                   : lookupSeries(q.s, pDict, q.pWord + p, &values);
    if (rc_Ok(rc)) rc = copyValues(q.s, values, pCopy);
    q.pWord[e] = saved;
    return rc;
}

// One "mde" value for the piece word[p, e), then the rest of the word.
ResultCode tryMdeValue(Search &q, uint32_t p, uint32_t e, uint32_t depth, char *pValue, uint8_t separator) {
    OneWord *s = q.s;
    Fields f{};
    splitFields(pValue, separator, &f);
    const char *pCat = orStar(f.p[0]);
    const char *pCase = orStar(f.p[3]);
    const Mark m = markOf(s);
    ResultCode rc = appendJoin(s);
    const uint32_t n = e - p;
    if (rc_Failed(rc)) return rc;
    if (f.p[2] != nullptr && f.p[2][0] != '\0') {
        rc = appendMarked(s, f.p[2], std::strlen(f.p[2]), pCat, std::strlen(pCat), pCase, std::strlen(pCase));
    } else if (f.p[1] != nullptr && std::strcmp(f.p[1], "yes") == 0) {
        rc = setLayer(s, kOneWord, 0, q.pWord + p, n);
        if (rc_Ok(rc)) {
            const FeSharedObject &d = depes(s);
            rc = fe_depes_AsInterface(d.pIface)->pfExecModule(d.hObject.pObj, d.hObject.tag, kOneWord);
        }
        if (rc_Ok(rc)) rc = readLayer0(s, kOneWord, kPieceOut);
        if (rc_Ok(rc)) {
            const OwBuffer &out = buffer(s, kPieceOut);
            rc = appendMarked(s, out.pText, out.length, pCat, 1, pCase, 1);
        }
    } else {
        rc = append(s, kTrans, q.pWord + p, n);
        if (rc_Ok(rc)) rc = appendOver(s, kCats, pCat, std::strlen(pCat), n);
        if (rc_Ok(rc)) rc = appendOver(s, kCases, pCase, std::strlen(pCase), n);
    }
    if (rc_Ok(rc)) rc = search(q, e, depth + 1);
    if (rc_Ok(rc) && !q.found) cutBack(s, m);
    return rc;
}

// One "g2p" value for the piece, then the rest of the word.
ResultCode tryG2pValue(Search &q, uint32_t e, uint32_t depth, char *pValue, uint8_t separator) {
    OneWord *s = q.s;
    Fields f{};
    if (!acceptedValue(s, pValue, separator, q.pDomain, &f)) return kOk;
    if (f.p[6] != nullptr && std::strcmp(f.p[6], "0") == 0) {
        detail(s, "G2P MDE usage validation not OK");
        return kOk;
    }
    const Mark m = markOf(s);
    ResultCode rc = kOk;
    if (f.p[0][0] != '\0') {
        const char *pCat = orStar(f.p[3]);
        const char *pCase = orStar(f.p[4]);
        rc = appendJoin(s);
        if (rc_Ok(rc))
            rc = appendMarked(s, f.p[0], std::strlen(f.p[0]), pCat, std::strlen(pCat), pCase, std::strlen(pCase));
    }
    if (rc_Ok(rc)) rc = search(q, e, depth + 1);
    if (rc_Ok(rc) && !q.found) cutBack(s, m);
    return rc;
}

ResultCode search(Search &q, uint32_t p, uint32_t depth) {
    if (p == q.length) return checkSequence(q);
    if (depth >= q.s->mde.maxPieces) return kOk;
    ResultCode rc = kOk;
    for (uint32_t e = q.length; e > p && !q.done() && rc_Ok(rc); --e) {
        ValueCopy copy{};
        rc = piecesValues(q, "mde", p, e, &copy);
        for (uint16_t i = 0; i < copy.count && !q.done() && rc_Ok(rc); ++i)
            if (copy.ppValues[i] != nullptr) rc = tryMdeValue(q, p, e, depth, copy.ppValues[i], copy.separator);
        freeValues(q.s, &copy);
        if (q.done() || rc_Failed(rc)) break;

        rc = piecesValues(q, "g2p", p, e, &copy);
        for (uint16_t i = 0; i < copy.count && !q.done() && rc_Ok(rc); ++i) {
            if (copy.ppValues[i] == nullptr) {
                rc = invalidArg(q.s);
                break;
            }
            rc = tryG2pValue(q, e, depth, copy.ppValues[i], copy.separator);
        }
        freeValues(q.s, &copy);
    }
    return rc;
}

}  // namespace

ResultCode fe_oneword_LoadMdeConfig(OneWord *s, const char *pDomain) {
    s->mde = MdeConfig{0, 0, 16, 0, 0, 0, 0, 1};
    for (size_t k = 0; k < sizeof(kKeys) / sizeof(kKeys[0]); ++k) {
        char key[16 + 256];
        std::snprintf(key, sizeof(key), "%s_%s", kKeys[k], pDomain);
        Values values{};
        ResultCode rc = lookup(s, "fecfg", key, kDctLkpFirstValue, &values);
        if (rc_Ok(rc) && values.count == 0) rc = lookup(s, "fecfg", kKeys[k], kDctLkpFirstValue, &values);
        if (rc_Failed(rc)) return rc;
        const char *pValue = firstField(values);
        if (pValue != nullptr) applySetting(&s->mde, static_cast<MdeKey>(k), pValue);
    }
    return kOk;
}

ResultCode fe_oneword_MdeDecomposeToken(OneWord *s, const char *pCanonical, const char *pToken, const char *pDomain,
                                        uint16_t start, uint16_t word, HandlePair hDb, int32_t *pCovered) {
    const size_t tokenLength = std::strlen(pToken);
    const MdeConfig &c = s->mde;
    if (c.stemAffix != 0 || !mdeApplies(c, tokenLength, static_cast<uint8_t>(pToken[0]))) {
        detail(s, "Mde cfg settings do not apply on %s", pCanonical);
        return kOk;
    }
    clear(s, kTrans);
    clear(s, kCats);
    clear(s, kCases);
    const size_t length = std::strlen(pCanonical);
    Heap *pHeap = s->head.pContext->pHeap;
    auto *pWord = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (pWord == nullptr) return noMemory(s);
    std::memcpy(pWord, pCanonical, length + 1);
    Search q{s, pWord, static_cast<uint32_t>(length), pDomain, 0, {0, false}};
    ResultCode rc = search(q, 0, 0);
    heap_Free(pHeap, pWord);
    if (rc_Failed(rc)) return rc;
    if (q.budget.capped) {
        detail(s, "Mde search stopped after %u look-ups on %s", kOwMdeLookupCap, pCanonical);
        return kOk;
    }
    if (q.found == 0) return kOk;

    const int64_t end = int64_t{start} + static_cast<int64_t>(tokenLength);
    if (end > 0xFFFF) return invalidArg(s);
    uint16_t id = 0;
    rc = lingdb(s)->pfCreatePrev(hDb.pObj, hDb.tag, word, &id);
    if (rc_Failed(rc)) return rc;
    *pCovered = static_cast<int32_t>(end);
    rc = writeU32(s, hDb, id, LD_W_TYPE, WORD_MDE);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, start);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, static_cast<uint16_t>(end));
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_PHON, buffer(s, kTrans).pText);
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_POS, buffer(s, kCats).pText);
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_CGN, buffer(s, kCases).pText);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_PRIORITY, 1);
    if (rc_Ok(rc)) rc = writeU8(s, hDb, id, LD_W_LNG, 0);
    return rc;
}

}  // namespace nlex
