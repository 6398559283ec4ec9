// The word chain's driver: the basic words of one user span grouped into
// orthographic words and each given what the dictionaries know of it.
//
// At a word's first record the driver tries the multiword entries that
// begin with the word ("femwg2p" counts, longest first), the word itself and
// its canonical form, then the rule split; at every record not yet covered
// the record's own canonical text and the morphological steps. Digits and
// punctuation no dictionary knows get an empty WORD_DCT word (34003). A
// word that ends in a record no match covers goes to per-word processing.
//
// Positions of the word records are those of the text before the chain's
// edits; the character at position p is at p + shift in the working text.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kSeries[] = "g2p";
constexpr char kCountDict[] = "femwg2p";
// Word buffers hold 127 characters and the terminator; fe_oneword_CopySpan relies on its caller's
// buffer having this size.
constexpr uint32_t kWordBuffer = 128;
// fe_oneword_CopyWords writes up to this many bytes, so the buffer passed to it must be at least
// this large.
constexpr uint32_t kCandidateBuffer = 256;

bool isUserSpanType(uint32_t type) { return type == WORD_USER_TN || type == WORD_INT_TN || type == WORD_CASEGENDER; }

// Converts in place: `pBuffer` holds the text on entry and its canonical form on success. After a
// failure the callers discard or rewrite the buffer and do not use what is left in it. `word`
// selects the whole-word conversion, otherwise that of a single token.
ResultCode canonical(const OneWord *s, bool word, const char *pDomain, char *pBuffer, uint16_t size) {
    const FeSharedObject &d = dctlkp(s);
    const DctLkpInterface *pIface = fe_dctlkp_AsInterface(d.pIface);
    return word ? pIface->pfConvertToExtCanonicalWord(d.hObject.pObj, d.hObject.tag, pDomain, pBuffer, size)
                : pIface->pfConvertToExtCanonicalToken(d.hObject.pObj, d.hObject.tag, pDomain, pBuffer, size);
}

// The length of `pText` without the punctuation at its end, so that a match
// by canonical form (which drops it) leaves that punctuation to the word's
// own processing.
size_t withoutTrailingPunctuation(const OneWord *s, const char *pText) {
    const FeSharedObject &d = dctlkp(s);
    const DctLkpInterface *pIface = fe_dctlkp_AsInterface(d.pIface);
    size_t length = std::strlen(pText);
    // One character is kept even when it is punctuation, so "..." gives length 1 and a match never
    // shrinks to nothing. An empty text gives 0.
    while (length > 1 &&
           pIface->pfIsPunctuation(d.hObject.pObj, d.hObject.tag, static_cast<uint8_t>(pText[length - 1])) != 0)
        --length;
    return length;
}

// The next record of the sentence that is no user span word, 0 for none.
ResultCode nextBasic(const OneWord *s, HandlePair hDb, uint16_t id, uint16_t *pNext, uint32_t *pType) {
    *pNext = 0;
    *pType = WORD_WSPACE;
    ResultCode rc = lingdb(s)->pfNextInSent(hDb.pObj, hDb.tag, id, &id);
    while (rc_Ok(rc) && id != 0) {
        uint32_t type = 0;
        rc = readU32(s, hDb, id, LD_W_TYPE, &type);
        if (rc_Failed(rc)) return rc;
        if (!isUserSpanType(type)) {
            *pNext = id;
            *pType = type;
            return kOk;
        }
        rc = lingdb(s)->pfNextInSent(hDb.pObj, hDb.tag, id, &id);
    }
    return rc;
}

// The empty dictionary word of a digit or punctuation no dictionary knows,
// made before `anchor`.
ResultCode emptyDictWord(OneWord *s, HandlePair hDb, uint16_t anchor, uint16_t start, int32_t end, uint8_t language,
                         uint16_t *pId) {
    log_Error(s->head.pContext->pLogger, kLogTag, kMsgOwNotInDictionary, nullptr);
    // Positions are stored in 16 bits. The check comes before the record is made, so a word ending
    // too far out leaves no record behind.
    if (end > 0xFFFF) return invalidArg(s);
    ResultCode rc = lingdb(s)->pfCreatePrev(hDb.pObj, hDb.tag, anchor, pId);
    if (rc_Failed(rc)) return rc;
    const uint16_t id = *pId;
    // The first write that fails skips the rest, and its code is what the caller gets.
    rc = writeU32(s, hDb, id, LD_W_TYPE, WORD_DCT);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, start);
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, static_cast<uint16_t>(end));
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_PHON, "");
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_POS, "*");
    if (rc_Ok(rc)) rc = writeText(s, hDb, id, LD_W_CGN, "*");
    if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_PRIORITY, 1);
    if (rc_Ok(rc)) rc = writeU8(s, hDb, id, LD_W_LNG, language);
    return rc;
}

// What the driver keeps for one span.
struct Span {
    OneWord *s;
    // Held by address because per-word processing is given the same pointer; read `*ppWork` anew
    // after each such call.
    char **ppWork;
    // The length of `*ppWork`, measured again after each processed word; the bounds checks on
    // positions depend on it.
    uint32_t workLength;
    uint16_t end;
    const char *pDomain;
    HandlePair hDb;
    OwMarkers *pMarkers;
    // The position just past the last match, in record positions without the shift. Signed,
    // because it starts one below the span's start and that start may be 0.
    int32_t covered;
    // A record id, not a text position; per-word processing gets it as the word's beginning.
    uint16_t wordStart;
    // Becomes 1 when a part of the current word stays without a match, and is handed on to
    // per-word processing.
    uint8_t uncovered;
    char first[kWordBuffer];           // the word's first orthographic word
    char firstCanonical[kWordBuffer];  // its canonical form, "" when none was made
    bool firstTaken;                   // the first word fitted its buffer
    uint32_t firstLength;              // its length, also when it did not fit
};

// `pKey` is looked up, while `pMatched` is the stretch of text it stands for; the two differ when
// the key is a canonical form. A hit shows in `sp.covered`, so callers test covers() afterwards,
// not the result code.
ResultCode dictG2P(Span &sp, const char *pKey, const char *pMatched, uint16_t start, uint16_t anchor) {
    return fe_oneword_DictG2P(sp.s, *sp.ppWork, pKey, pMatched, kSeries, sp.pDomain, start, anchor, sp.hDb,
                              &sp.covered);
}

// The end is exclusive: with `covered` at 8, a record starting at 7 is covered and one starting at
// 8 is not.
bool covers(const Span &sp, uint16_t start) { return int32_t{start} < sp.covered; }

ResultCode processWord(Span &sp, uint16_t wordEnd) {
    const ResultCode rc = fe_oneword_ProcessWord(sp.s, sp.ppWork, sp.pDomain, sp.hDb, sp.wordStart, wordEnd,
                                                 sp.pMarkers, sp.uncovered);
    sp.workLength = static_cast<uint32_t>(std::strlen(*sp.ppWork));
    return rc;
}

// The look-ups at a word's first record.
ResultCode wordStartLookups(Span &sp, uint16_t start, uint16_t record) {
    OneWord *s = sp.s;
    const char *pWork = *sp.ppWork;
    // Computed in 64 bits so that a negative shift cannot wrap: shift -3 and start 2 give -1,
    // which the range check below turns away.
    const int64_t at = int64_t{s->shift} + start;
    sp.firstTaken = false;
    sp.first[0] = '\0';
    sp.firstCanonical[0] = '\0';
    sp.firstLength = 0;
    if (at < 0 || at > sp.workLength) return kOk;
    uint32_t n = 0;
    while (pWork[at + n] != '\0' && !isWordSeparator(pWork[at + n])) ++n;
    sp.firstLength = n;
    // `firstLength` is already set here because the driver needs it for digits of any length: a
    // lone number of 130 digits gets no look-up but still an empty word of 130 characters.
    if (n >= kWordBuffer) return kOk;  // too long for any look-up
    std::memcpy(sp.first, pWork + at, n);
    sp.first[n] = '\0';
    sp.firstTaken = true;

    uint8_t counts[kOwMaxWordCounts];
    uint8_t countCount = 0;
    ResultCode rc = fe_oneword_GetWordCounts(s, sp.first, kCountDict, counts, &countCount);
    if (rc_Failed(rc)) return rc;
    char candidate[kCandidateBuffer];
    char key[kCandidateBuffer];
    // The span's end moved into the working text, so that a multiword candidate cannot reach
    // beyond the span.
    const uint32_t spanEnd = static_cast<uint32_t>(int64_t{s->shift} + sp.end);
    // Counts come in descending order, and the first hit ends the loop: with 4 and 2, two words
    // are tried only if four did not match.
    for (uint8_t i = 0; i < countCount && !covers(sp, start); ++i) {
        // Too few words before the span's end, or too long a candidate, rules out only this count;
        // a smaller one may still fit.
        if (fe_oneword_CopyWords(static_cast<uint32_t>(at), pWork, candidate, counts[i], spanEnd) != 1) continue;
        // The key is converted in place, so `candidate` keeps the text as written for the matched
        // part.
        std::memcpy(key, candidate, sizeof(key));
        if (rc_Failed(canonical(s, true, sp.pDomain, key, sizeof(key)))) continue;
        // For "New York," the matched part becomes "New York", and the comma remains uncovered.
        candidate[withoutTrailingPunctuation(s, candidate)] = '\0';
        rc = dictG2P(sp, key, candidate, start, record);
        if (rc_Failed(rc)) return rc;
    }
    if (!covers(sp, start)) {
        // The word as written goes first, punctuation included, so an entry such as "etc." can
        // match with its full stop.
        rc = dictG2P(sp, sp.first, sp.first, start, record);
        if (rc_Failed(rc)) return rc;
    }
    // Made even when the word is already covered, because the driver compares later tokens with it
    // to avoid a repeated look-up.
    std::memcpy(sp.firstCanonical, sp.first, n + 1);
    if (rc_Failed(canonical(s, true, sp.pDomain, sp.firstCanonical, sizeof(sp.firstCanonical)))) {
        // A failed conversion is no error for the span; the empty string just means there is
        // nothing to compare with.
        sp.firstCanonical[0] = '\0';
    } else if (!covers(sp, start) && std::strcmp(sp.firstCanonical, sp.first) != 0) {
        char matched[kWordBuffer];
        std::memcpy(matched, sp.first, n + 1);
        matched[withoutTrailingPunctuation(s, matched)] = '\0';
        rc = dictG2P(sp, sp.firstCanonical, matched, start, record);
    }
    return rc;
}

// The dictionary-based morphological steps of an alphabetic token.
ResultCode morphology(Span &sp, const char *pCanonical, const char *pToken, uint16_t start, uint16_t record) {
    OneWord *s = sp.s;
    ResultCode rc = kOk;
    if (s->mde.ruleLookup != 0)
        rc = fe_oneword_MdeRuleLookup(s, pCanonical, pToken, kSeries, sp.pDomain, start, record, sp.hDb, &sp.covered);
    if (rc_Ok(rc) && !covers(sp, start))
        rc = fe_oneword_MdeDecomposeToken(s, pCanonical, pToken, sp.pDomain, start, record, sp.hDb, &sp.covered);
    return rc;
}

}  // namespace

// Copies `n` words with the separators between them and returns 1, or 0 when the text, the span or
// the buffer ends first. From "New York is" with n = 2 it copies "New York".
uint8_t fe_oneword_CopyWords(uint32_t pos, const char *pText, char *pOut, uint8_t n, uint32_t end) {
    uint32_t copied = 0;
    uint32_t words = 0;
    pOut[0] = '\0';
    while (pos < end && pText[pos] != '\0') {
        if (copied >= kCandidateBuffer - 1) {
            pOut[copied] = '\0';
            return 0;
        }
        const char c = pText[pos++];
        pOut[copied++] = c;
        const char next = pText[pos];
        // A word counts once its last character is copied. The character after it is examined even
        // at `end`, so a word cut by the span's end is not counted: "New York" with end 6 yields
        // one word, not two.
        if (!isWordSeparator(c) && (next == '\0' || isWordSeparator(next))) ++words;
        if (words == n) break;
    }
    pOut[copied] = '\0';
    return words == n ? 1 : 0;
}

// Copies the characters from `from` up to but not including `to`. An empty range succeeds with "",
// and a refused one leaves `pOut` untouched.
uint8_t fe_oneword_CopySpan(uint32_t from, uint32_t to, const char *pText, uint32_t textLength, char *pOut) {
    // `to < from` must be tested first, since the unsigned difference would wrap. From 5 to 132 is
    // 127 characters and fits; to 133 is refused.
    if (to < from || to - from >= kWordBuffer || to > textLength) return 0;
    std::memcpy(pOut, pText + from, to - from);
    pOut[to - from] = '\0';
    return 1;
}

// Fills `counts` with the word counts of the multiword entries beginning with `pFirst`. No entry,
// or a word too long for the key, is a success with `*pCount` 0.
ResultCode fe_oneword_GetWordCounts(OneWord *s, const char *pFirst, const char *pDict,
                                    uint8_t counts[kOwMaxWordCounts], uint8_t *pCount) {
    std::memset(counts, 0, kOwMaxWordCounts);
    *pCount = 0;
    // The look-up may change its key in place.
    char key[kWordBuffer];
    const size_t length = std::strlen(pFirst);
    if (length >= sizeof(key)) return kOk;
    std::memcpy(key, pFirst, length + 1);
    const FeSharedObject &d = dctlkp(s);
    char **ppValues = nullptr;
    uint16_t count = kDctLkpAllValues;
    const ResultCode rc = fe_dctlkp_AsInterface(d.pIface)->pfLookupMultiword(d.hObject.pObj, d.hObject.tag, key, pDict,
                                                                           &ppValues, &count);
    // Success with no value list means that no multiword entry begins with this word.
    if (rc_Failed(rc) || ppValues == nullptr) return rc;
    uint8_t n = 0;
    for (uint16_t i = 0; i < count && n < kOwMaxWordCounts; ++i) {
        if (ppValues[i] == nullptr) continue;
        const uint32_t value = str_AToUInt(ppValues[i]);
        // The upper bound also ensures that the value fits the 8-bit array; 0 would name no words
        // at all.
        if (value == 0 || value >= kOwMaxWordCounts) continue;
        // Insert in descending order: the longest match is tried first.
        uint8_t j = n++;
        // Values 3, 4, 2 become {3}, then {4, 3}, then {4, 3, 2}. Equal values are both kept, side
        // by side.
        while (j > 0 && counts[j - 1] < value) {
            counts[j] = counts[j - 1];
            --j;
        }
        counts[j] = static_cast<uint8_t>(value);
    }
    *pCount = n;
    return kOk;
}

// Walks the records from `*pWord` until one reaches `spanEnd` or the sentence ends. On success
// `*pWord` is the record to continue from, 0 at the sentence's end. Covered records are passed
// over but still update the previous type, so the next word's start is recognised.
ResultCode fe_oneword_TranscribeSpan(OneWord *s, char **ppWork, uint16_t spanStart, uint16_t spanEnd,
                                     const char *pDomain, HandlePair hDb, uint16_t *pWord, OwMarkers *pMarkers) {
    const LingDbInterface *pLd = lingdb(s);
    ResultCode rc = kOk;
    // The configuration is loaded only when the domain changes. The name is stored after the load
    // succeeds, so a failed load is tried again for the next span.
    if (std::strcmp(pDomain, s->domain) != 0) {
        rc = fe_oneword_LoadMdeConfig(s, pDomain);
        if (rc_Failed(rc)) return rc;
        const size_t length = strnlen(pDomain, sizeof(s->domain) - 1);
        std::memcpy(s->domain, pDomain, length);
        s->domain[length] = '\0';
    }

    // The first basic record from the given word on.
    uint16_t current = *pWord;
    uint32_t type = 0;
    // On leaving this loop `type` belongs to `current`; the main loop takes it as the first
    // record's type.
    while (current != 0) {
        rc = readU32(s, hDb, current, LD_W_TYPE, &type);
        if (rc_Failed(rc)) return rc;
        if (!isUserSpanType(type)) break;
        rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, current, &current);
        if (rc_Failed(rc)) return rc;
    }
    *pWord = current;
    if (current == 0) return kOk;

    Span sp{};
    sp.s = s;
    sp.ppWork = ppWork;
    sp.workLength = static_cast<uint32_t>(std::strlen(*ppWork));
    sp.end = spanEnd;
    sp.pDomain = pDomain;
    sp.hDb = hDb;
    sp.pMarkers = pMarkers;
    // One below the start, so that nothing in the span counts as covered yet.
    sp.covered = int32_t{spanStart} - 1;
    sp.wordStart = current;
    sp.uncovered = 1;

    // The span's start counts as a space, which lets its first record begin a word.
    uint32_t prevType = WORD_WSPACE;
    int32_t lastEnd = 0;
    char token[kWordBuffer];
    char tokenCanonical[kWordBuffer];
    while (int32_t{spanEnd} > lastEnd && current != 0) {
        uint16_t next = 0;
        uint32_t nextType = WORD_WSPACE;
        uint16_t start = 0;
        // Fetched before new records are made: an empty word goes in front of `current`, so this
        // successor still holds afterwards.
        rc = nextBasic(s, hDb, current, &next, &nextType);
        if (rc_Ok(rc)) rc = readU16(s, hDb, current, LD_W_FROMPOS, &start);
        if (rc_Failed(rc)) return rc;

        if (!covers(sp, start)) {
            // Only the first record after a space begins a word. In "B2B", split into "B", "2" and
            // "B", the whole-word look-ups run at the first "B" alone.
            const bool wordStarts = type != WORD_WSPACE && prevType == WORD_WSPACE;
            if (wordStarts) {
                sp.wordStart = current;
                sp.uncovered = 0;
                rc = wordStartLookups(sp, start, current);
                if (rc_Failed(rc)) return rc;
                if (!covers(sp, start) && sp.firstTaken && s->mde.ruleSplit != 0) {
                    uint16_t firstNew = 0;
                    rc = fe_oneword_MdeRuleSplit(s, start, sp.first, pDomain, current, &firstNew, hDb);
                    if (rc_Failed(rc)) return rc;
                    // The walk continues with the new records. Setting the next type to WORD_ALPHA
                    // also makes `oneRecord` false and keeps the word from being closed at the
                    // present record.
                    if (firstNew != 0) {
                        next = firstNew;
                        nextType = WORD_ALPHA;
                    }
                }
            }
            if (!covers(sp, start)) {
                // The word consists of this record alone, with a space or the edge of the walk on
                // both sides.
                const bool oneRecord = prevType == WORD_WSPACE && nextType == WORD_WSPACE;
                uint16_t end = 0;
                const int64_t from = int64_t{s->shift} + start;
                // The end is needed only where the token's text is used. A lone number takes its
                // length from `firstLength` instead.
                if (type == WORD_ALPHA || (!oneRecord && type == WORD_DIGIT)) {
                    rc = readU16(s, hDb, current, LD_W_TOPOS, &end);
                    if (rc_Failed(rc)) return rc;
                }
                const int64_t to = int64_t{s->shift} + end;
                const bool tokenTaken =
                    from >= 0 && to >= 0 &&
                    fe_oneword_CopySpan(static_cast<uint32_t>(from), static_cast<uint32_t>(to), *ppWork,
                                        sp.workLength, token) == 1;
                if (oneRecord) {
                    // The whole-word look-ups have already failed here, so only morphology is
                    // left. Per-word processing follows whether or not morphology finds something.
                    if (type == WORD_ALPHA) {
                        if (tokenTaken) {
                            std::memcpy(tokenCanonical, token, sizeof(token));
                            if (rc_Ok(canonical(s, false, pDomain, tokenCanonical, sizeof(tokenCanonical)))) {
                                rc = morphology(sp, tokenCanonical, token, start, current);
                                if (rc_Failed(rc)) return rc;
                            }
                            if (!covers(sp, start)) sp.uncovered = 1;
                        }
                        rc = processWord(sp, current);
                        if (rc_Failed(rc)) return rc;
                    } else if (type == WORD_DIGIT || type == WORD_PUNCT) {
                        uint16_t id = 0;
                        // A number at 10 with four characters is covered up to 14.
                        sp.covered = static_cast<int32_t>(start + sp.firstLength);
                        rc = emptyDictWord(s, hDb, current, start, sp.covered, 0, &id);
                        if (rc_Failed(rc)) return rc;
                        // The bottom of the loop then reads the end position from the new word,
                        // while `next` still leads on past the old record.
                        current = id;
                    }
                } else {
                    if ((type == WORD_ALPHA || type == WORD_DIGIT) && tokenTaken) {
                        std::memcpy(tokenCanonical, token, sizeof(token));
                        if (rc_Ok(canonical(s, false, pDomain, tokenCanonical, sizeof(tokenCanonical)))) {
                            // The same canonical form was already looked up for the whole word, as
                            // when "word," and its token "word" convert alike.
                            if (std::strcmp(tokenCanonical, sp.firstCanonical) != 0) {
                                rc = dictG2P(sp, tokenCanonical, token, start, current);
                                if (rc_Failed(rc)) return rc;
                            }
                        } else {
                            // The failed conversion may have altered the buffer; morphology then
                            // works on the token as written.
                            std::memcpy(tokenCanonical, token, sizeof(token));
                        }
                        if (!covers(sp, start) && type == WORD_ALPHA) {
                            rc = morphology(sp, tokenCanonical, token, start, current);
                            if (rc_Failed(rc)) return rc;
                        } else if (!covers(sp, start)) {
                            uint16_t id = 0;
                            sp.covered = static_cast<int32_t>(start + std::strlen(token));
                            rc = emptyDictWord(s, hDb, current, start, sp.covered, 1, &id);
                            // Steps from the new word back to the record it was placed before, so
                            // that per-word processing still gets a basic record as the word's
                            // end.
                            if (rc_Ok(rc)) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, id, &current);
                            if (rc_Failed(rc)) return rc;
                        }
                        // Only ever set here, never cleared, so one unmatched part marks the word
                        // even if later parts match.
                        if (!covers(sp, start)) sp.uncovered = 1;
                    }
                    // The word's last record closes it, from `sp.wordStart` to here. A word whose
                    // last record was covered beforehand does not reach this point.
                    if (type != WORD_WSPACE && nextType == WORD_WSPACE) {
                        rc = processWord(sp, current);
                        if (rc_Failed(rc)) return rc;
                    }
                }
            }
        }

        // The record handled last; on to the next one.
        uint16_t end = 0;
        rc = readU16(s, hDb, current, LD_W_TOPOS, &end);
        if (rc_Failed(rc)) return rc;
        // Taken from covered records too; this is what ends the loop at the span's end.
        lastEnd = end;
        current = next;
        prevType = type;
        type = nextType;
    }
    *pWord = current;
    return kOk;
}

}  // namespace nlex
