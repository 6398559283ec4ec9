// The rule-driven morphological steps: "nondctbased_mde" cuts alphabetic
// words where its result has a '+', and "dctbased_mde" proposes a stem and
// pairs of endings whose keys are looked up in the "g2p" dictionaries.
//
// The result of "dctbased_mde": ['{' X '}'] S '{' A '+' B [',' A '+' B]...
// ['}'], "0" standing for the empty text; the first ten pairs are read.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kMark = 0x11;
constexpr char kSplitModule[] = "nondctbased_mde";
constexpr char kLookupModule[] = "dctbased_mde";
constexpr uint32_t kRuleOut = 4;  // the module's result
// acceptValues builds each word's text in this buffer and writeRuleWord stores it from there, so
// nothing between the two may use the same buffer.
constexpr uint32_t kTrans = kOwBufLayer1;
constexpr size_t kMaxPairs = 10;

// Runs the module on the layers that setLayer has filled; the caller then fetches the result with
// readLayer0. Both callers take a failure here as "the rules have nothing to say" and return kOk.
ResultCode execModule(const OneWord *s, const char *pModule, const char *pDomain) {
    return fe_ExecDepesModule(info(), &s->head, depes(s), pModule, pDomain);
}

// A part of the rule result: `length` bytes at `p`.
struct Part {
    // Points into a text owned elsewhere and has no NUL at its end, so use it with `length` and no
    // longer than that text lives.
    const char *p;
    size_t length;
    bool isEmpty() const { return length == 0 || (length == 1 && p[0] == '0'); }
};

// a[i] and b[i] belong together, and `pairs` says how many are filled. hasPrefix is kept apart
// from the prefix text, since "{0}" gives a prefix that is present but empty.
struct RuleResult {
    bool hasPrefix;
    Part prefix;
    Part stem;
    Part a[kMaxPairs];
    Part b[kMaxPairs];
    size_t pairs;
};

// False when the text has no pair group.
bool parseResult(const char *pText, size_t length, RuleResult *pOut) {
    *pOut = RuleResult{};
    // For "{ge}mach{t+en,0+st}" the prefix is "ge", the stem "mach", and the pairs are "t" with
    // "en" and "0" with "st".
    const char *p = pText;
    const char *pEnd = pText + length;
    if (p < pEnd && *p == '{') {
        const char *pClose = static_cast<const char *>(std::memchr(p + 1, '}', static_cast<size_t>(pEnd - p - 1)));
        // A leading '{' without its '}' makes the whole result unusable, while the pair group
        // further down may lack its '}' and then runs to the end of the text.
        if (pClose == nullptr) return false;
        pOut->hasPrefix = true;
        pOut->prefix = Part{p + 1, static_cast<size_t>(pClose - p - 1)};
        p = pClose + 1;
    }
    const char *pOpen = static_cast<const char *>(std::memchr(p, '{', static_cast<size_t>(pEnd - p)));
    if (pOpen == nullptr) return false;
    pOut->stem = Part{p, static_cast<size_t>(pOpen - p)};
    p = pOpen + 1;
    const char *pClose = static_cast<const char *>(std::memchr(p, '}', static_cast<size_t>(pEnd - p)));
    const char *pGroupEnd = pClose != nullptr ? pClose : pEnd;
    while (p < pGroupEnd && pOut->pairs < kMaxPairs) {
        const char *pComma = static_cast<const char *>(std::memchr(p, ',', static_cast<size_t>(pGroupEnd - p)));
        const char *pPairEnd = pComma != nullptr ? pComma : pGroupEnd;
        const char *pPlus = static_cast<const char *>(std::memchr(p, '+', static_cast<size_t>(pPairEnd - p)));
        const char *pAEnd = pPlus != nullptr ? pPlus : pPairEnd;
        pOut->a[pOut->pairs] = Part{p, static_cast<size_t>(pAEnd - p)};
        // A pair without '+' is all A: its B is empty, with a valid pointer and length 0.
        pOut->b[pOut->pairs] = pPlus != nullptr ? Part{pPlus + 1, static_cast<size_t>(pPairEnd - pPlus - 1)}
                                                : Part{pPairEnd, 0};
        ++pOut->pairs;
        // After a trailing comma p equals the group end and the loop stops, so "a+b," is one pair.
        // Two commas in a row do give a pair with both parts empty.
        p = pComma != nullptr ? pComma + 1 : pGroupEnd;
    }
    return pOut->pairs != 0;
}

// Appends a part unless it stands for the empty text.
size_t putPart(char *pKey, size_t n, const Part &part) {
    if (part.isEmpty()) return n;
    std::memcpy(pKey + n, part.p, part.length);
    return n + part.length;
}

// The word made of one accepted value.
ResultCode writeRuleWord(OneWord *s, HandlePair hDb, uint16_t id, const Fields &f, uint16_t start, uint16_t end) {
    ResultCode rc = writeU32(s, hDb, id, LD_W_TYPE, WORD_MDE);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, start);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, end);
    // The length includes the closing NUL, so the stored text can be read back as a C string.
    if (rc_Ok(rc)) rc = writeBytes(s, hDb, id, LD_W_PHON, buffer(s, kTrans).pText, uint64_t{buffer(s, kTrans).length} + 1);
    // A missing field leaves the record's field unset, but a field that is there and empty is
    // stored as "*".
    if (rc_Ok(rc) && f.p[3] != nullptr) rc = writeText(s, hDb, id, LD_W_POS, f.p[3][0] != '\0' ? f.p[3] : "*");
    if (rc_Ok(rc) && f.p[4] != nullptr) rc = writeText(s, hDb, id, LD_W_CGN, f.p[4][0] != '\0' ? f.p[4] : "*");
    const uint16_t priority = f.p[5] == nullptr ? 1 : saturatedU16(str_AToUInt(f.p[5]));
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_PRIORITY, priority);
    const uint8_t language = f.p[7] == nullptr ? 0 : static_cast<uint8_t>(f.p[7][0]);
    if (rc_Ok(rc)) rc = writeU8(s, hDb, id, LD_W_LNG, language);
    return rc;
}

// The values of one key: each accepted one a WORD_MDE word whose text is
// [X] 0x11 transcription 0x11 B.
ResultCode acceptValues(OneWord *s, const Values &values, const Part *pLetters, const Part &ending,
                        const char *pToken, const char *pDomain, uint16_t start, uint16_t word, HandlePair hDb,
                        int32_t *pCovered) {
    // Summed in 64 bits so the range test below works: start 65530 with a token of 10 bytes gives
    // 65540, which a 16-bit position would wrap to 4.
    const int64_t end = int64_t{start} + static_cast<int64_t>(std::strlen(pToken));
    ResultCode rc = kOk;
    for (uint16_t i = 0; i < values.count && rc_Ok(rc); ++i) {
        if (values.ppValues[i] == nullptr) return invalidArg(s);
        Fields f{};
        if (!acceptedValue(s, values.ppValues[i], values.separator, pDomain, &f)) continue;
        if (f.p[6] != nullptr && std::strcmp(f.p[6], "0") == 0) {
            detail(s, "G2P MDE usage validation not OK");
            continue;
        }
        // Tested after the value is accepted, so a token that ends too far fails only when a word
        // would really be made for it.
        if (end > 0xFFFF) return invalidArg(s);
        clear(s, kTrans);
        if (pLetters != nullptr && !pLetters->isEmpty()) rc = append(s, kTrans, pLetters->p, pLetters->length);
        // Both marks are written even when the letters or the ending are empty, which keeps the
        // transcription between the first and the second mark.
        if (rc_Ok(rc)) rc = appendRepeat(s, kTrans, kMark, 1);
        if (rc_Ok(rc)) rc = appendText(s, kTrans, f.p[0]);
        if (rc_Ok(rc)) rc = appendRepeat(s, kTrans, kMark, 1);
        if (rc_Ok(rc) && !ending.isEmpty()) rc = append(s, kTrans, ending.p, ending.length);
        if (rc_Failed(rc)) return rc;
        *pCovered = static_cast<int32_t>(end);
        uint16_t id = 0;
        rc = lingdb(s)->pfCreatePrev(hDb.pObj, hDb.tag, word, &id);
        if (rc_Failed(rc)) return rc;
        // The next value's word is created before this one, so the words of values 0, 1, 2 stand
        // in the order 2, 1, 0 ahead of the caller's word.
        word = id;
        rc = writeRuleWord(s, hDb, id, f, start, static_cast<uint16_t>(end));
    }
    return rc;
}

}  // namespace

// Walks from `word` to the first white-space word or the end of the sentence. *pFirstNew gets the
// first word created in the whole walk and stays 0 when nothing was cut.
ResultCode fe_oneword_MdeRuleSplit(OneWord *s, uint16_t start, const char *pText, const char *pDomain, uint16_t word,
                                   uint16_t *pFirstNew, HandlePair hDb) {
    *pFirstNew = 0;
    const LingDbInterface *pLd = lingdb(s);
    const size_t textLength = std::strlen(pText);
    uint32_t type = 0;
    ResultCode rc = word != 0 ? readU32(s, hDb, word, LD_W_TYPE, &type) : kOk;
    while (rc_Ok(rc) && word != 0 && type != WORD_WSPACE) {
        if (type == WORD_ALPHA) {
            uint16_t from = 0;
            uint16_t to = 0;
            rc = readU16(s, hDb, word, LD_W_FROMPOS, &from);
            if (rc_Ok(rc)) rc = readU16(s, hDb, word, LD_W_TOPOS, &to);
            if (rc_Failed(rc)) return rc;
            // Only a word that lies inside the given text is cut.
            if (from >= start && to > from && size_t{to} - start <= textLength) {
                rc = setLayer(s, kSplitModule, 0, pText + (from - start), to - from);
                if (rc_Failed(rc)) return rc;
                // Words cut earlier in the walk stay as they are; the failure just ends the
                // cutting.
                if (rc_Failed(execModule(s, kSplitModule, pDomain))) return kOk;
                rc = readLayer0(s, kSplitModule, kRuleOut);
                if (rc_Failed(rc)) return rc;
                // Each '+' is a boundary: the characters before it count, the
                // '+' do not. A boundary must lie inside the word and beyond
                // the last one; any other '+' is passed over.
                const OwBuffer &out = buffer(s, kRuleOut);
                // For a word at 10 to 17 and the result "ab+cde+fg" the boundaries are 10 + 2 = 12
                // and 12 + 3 = 15, giving words at 10-12, 12-15 and 15-17.
                uint32_t boundary = from;
                uint32_t run = 0;
                for (uint32_t i = 0; i < out.length && rc_Ok(rc); ++i) {
                    if (out.pText[i] != '+') {
                        ++run;
                        continue;
                    }
                    const uint32_t at = boundary + run;
                    run = 0;
                    if (at <= boundary || at >= to) continue;
                    boundary = at;
                    rc = writeU16(s, hDb, word, LD_W_TOPOS, static_cast<uint16_t>(at));
                    uint16_t id = 0;
                    if (rc_Ok(rc)) rc = pLd->pfCreateNext(hDb.pObj, hDb.tag, word, &id);
                    if (rc_Failed(rc)) return rc;
                    // The new word holds the rest up to `to`, so the next '+' cuts that one. After
                    // the loop the walk goes on behind the last piece and no piece is sent to the
                    // module again.
                    word = id;
                    rc = writeU32(s, hDb, word, LD_W_TYPE, WORD_ALPHA);
                    if (rc_Ok(rc)) rc = writeU16(s, hDb, word, LD_W_FROMPOS, static_cast<uint16_t>(at));
                    if (rc_Ok(rc)) rc = writeU16(s, hDb, word, LD_W_TOPOS, to);
                    if (*pFirstNew == 0) *pFirstNew = word;
                }
                if (rc_Failed(rc)) return rc;
            }
        }
        rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, word, &word);
        if (rc_Ok(rc) && word != 0) rc = readU32(s, hDb, word, LD_W_TYPE, &type);
    }
    return rc;
}

// Builds a key from each pair and stops at the first one the dictionaries know. *pCovered is
// written only when a value of that key is accepted, so the caller must set it beforehand.
ResultCode fe_oneword_MdeRuleLookup(OneWord *s, const char *pCanonical, const char *pToken, const char *pSeries,
                                    const char *pDomain, uint16_t start, uint16_t word, HandlePair hDb,
                                    int32_t *pCovered) {
    ResultCode rc = setLayer(s, kLookupModule, 0, pCanonical, std::strlen(pCanonical));
    if (rc_Ok(rc)) rc = setLayer(s, kLookupModule, 1, pToken, std::strlen(pToken));
    if (rc_Failed(rc)) return rc;
    if (rc_Failed(execModule(s, kLookupModule, pDomain))) return kOk;
    rc = readLayer0(s, kLookupModule, kRuleOut);
    if (rc_Failed(rc)) return rc;

    // The result is kept apart from the work buffer, which the words' texts
    // use; every key is at most as long as the result.
    const OwBuffer &out = buffer(s, kRuleOut);
    Heap *pHeap = s->head.pContext->pHeap;
    const size_t length = out.length;
    // One block holds the copied result and, behind it, the key, each with room for a NUL.
    auto *pBlock = static_cast<char *>(heap_Malloc(pHeap, 2 * (length + 1)));
    if (pBlock == nullptr) return noMemory(s);
    char *pResult = pBlock;
    char *pKey = pBlock + length + 1;
    // The parts in `r` point into this copy, so the block must live until the last acceptValues
    // call has returned.
    std::memcpy(pResult, out.pText, length + 1);

    RuleResult r{};
    if (parseResult(pResult, length, &r)) {
        bool foundKey = false;
        // With a prefix, the keys that contain it are tried first and then those without it. For
        // "{ge}mach{t+en,0+st}" the order is "gemacht", "gemach", "macht", "mach".
        for (int alternative = 0; alternative < (r.hasPrefix ? 2 : 1) && !foundKey && rc_Ok(rc); ++alternative) {
            const bool prefixInKey = r.hasPrefix && alternative == 0;
            for (size_t i = 0; i < r.pairs && !foundKey && rc_Ok(rc); ++i) {
                size_t n = prefixInKey ? putPart(pKey, 0, r.prefix) : 0;
                n = putPart(pKey, n, r.stem);
                n = putPart(pKey, n, r.a[i]);
                pKey[n] = '\0';
                detail(s, "G2P look up %s", pKey);
                Values values{};
                rc = lookupSeries(s, pSeries, pKey, &values);
                if (rc_Failed(rc) || values.count == 0) continue;
                // Set as soon as the key has values, even if acceptValues then rejects them: no
                // further key is tried.
                foundKey = true;
                // The prefix letters go into the word's text only if the key was found without
                // them; otherwise the looked-up transcription already covers them.
                const Part *pLetters = r.hasPrefix && alternative == 1 ? &r.prefix : nullptr;
                rc = acceptValues(s, values, pLetters, r.b[i], pToken, pDomain, start, word, hDb, pCovered);
            }
        }
    }
    heap_Free(pHeap, pBlock);
    return rc;
}

}  // namespace nlex
