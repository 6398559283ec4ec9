// The word stage's sentence pass (Process).
//
// 1. The token pass turns the normalised tokens (user, internal and
//    case-gender spans) into word records and removes every token; with the
//    data version it also builds the language markers the tokenizer reads
//    ("latin" regions).
// 2. The lexicon tokenizes the text again; the merge pass makes one word per
//    basic token, in position order, a token that starts a user span coming
//    before the span's word.
// 3. The chain pass hands every user span to the word chain (or, tagged
//    "phon", to the phonetic input); what the chain adds to the text moves
//    the markers and words behind it and the rule engine's running count.
// 4. The basic words go; the word pass gives dictionary and cross-token
//    words their tree variants, applies the hexadecimal, sentence-accent and
//    part-of-speech markers and splits cross-token words at their blanks.
#include <cstring>

#include "fe/oneword/oneword_impl.h"
#include "pp/marker.h"
#include "runtime/log.h"
#include "runtime/map.h"

namespace nlex {

using namespace oneword;

namespace {

// The language markers point straight at these two arrays, so the marker block owns no strings and
// freeing it is enough.
constexpr WChar kNormalW[] = {'n', 'o', 'r', 'm', 'a', 'l', 0};
constexpr WChar kLatinW[] = {'l', 'a', 't', 'i', 'n', 0};
// The language markers grow by this many records at a time.
constexpr uint32_t kLangStep = 10;
// Alternatives a part-of-speech group may discard.
constexpr uint32_t kMaxDiscard = 128;
constexpr uint32_t kBufHexa = 4;
// The token pass keeps a token's tag here while the norm text goes to kBufPos; the split step
// later uses the same buffers for a word's fields. A text in them lasts only until the next step
// that fills its buffer.
constexpr uint32_t kBufPhon = 5;
constexpr uint32_t kBufPos = 6;
constexpr uint32_t kBufCgn = 7;

// Compares lengths first, so "phonx" does not match "phon" and the text needs no NUL.
bool equals(const Text &t, const char *p) { return t.length == std::strlen(p) && std::memcmp(t.p, p, t.length) == 0; }

// What one Process keeps.
struct Pass {
    // Created once in process(), which also frees pWork and pLang at its end. The passes hand
    // their results on through this struct and through the shift and resumeWord of the OneWord
    // object.
    OneWord *s;
    HandlePair hDb;
    uint16_t sentence;
    // Owned here, but given to the chain by address so that it can be replaced. Don't keep a copy
    // of this pointer across chainPass.
    char *pWork;          // the working text
    // Valid until process() writes the edited text back to LD_SE_TEXT. The phonetic input reads it
    // because the span positions count in this unedited text.
    const char *pStored;  // LD_SE_TEXT in place, before the edits
    uint32_t storedLength;
    OwMarkers markers;
    uint16_t leading;  // the markers at the base
    char defaultLanguage[256];
    // The tokenizer's language markers (data version 1).
    PpMarker *pLang;
    // Usable records; the block itself has room for one more.
    uint32_t langCapacity;
    uint32_t langCount;
    // The kind of region the newest marker opened, so that a marker is added only where the kind
    // changes.
    bool latin;
};

ResultCode addLanguageMarker(Pass &p, uint32_t pos, bool latin) {
    if (p.langCount >= p.langCapacity) {
        // The first call asks for 0 + 10 + 1 = 11 records and sets the capacity to 10. The limit
        // keeps the count within the 16 bits in which it is passed to the tokenizer.
        const uint64_t records = uint64_t{p.langCapacity} + kLangStep + 1;
        if (records > 0xFFFF) return noMemory(p.s);
        // The result goes to a separate pointer: if it fails, p.pLang still holds the old block
        // and process() can free it.
        auto *pNew = static_cast<PpMarker *>(
            heap_Realloc(p.s->head.pContext->pHeap, p.pLang, static_cast<size_t>(records) * sizeof(PpMarker)));
        if (pNew == nullptr) return noMemory(p.s);
        p.pLang = pNew;
        p.langCapacity += kLangStep;
    }
    PpMarker &m = p.pLang[p.langCount++];
    m = PpMarker{};
    m.type = MARKER_SET_LANG;
    m.curPos = pos;
    m.value.pString = const_cast<WChar *>(latin ? kLatinW : kNormalW);
    return kOk;
}

// Leaves two records at the base: a MARKER_SYNC at index 0 and the "normal" language marker at
// index 1. tokenPass relies on that index when a span starts at position 0.
ResultCode startLanguageMarkers(Pass &p) {
    ResultCode rc = addLanguageMarker(p, p.markers.base, false);
    if (rc_Ok(rc)) rc = addLanguageMarker(p, p.markers.base, false);
    if (rc_Ok(rc)) {
        p.pLang[0].type = MARKER_SYNC;
        p.pLang[0].value.number = 0;
    }
    p.latin = false;
    return rc;
}

// A user token's language: "latin", or a tag ending in "_latin" that is
// neither "phon" nor the default language.
bool isLatinTag(const Pass &p, const Text &tag) {
    // Tested before the default language, so "latin" counts as latin even when it is the default
    // itself.
    if (equals(tag, "latin")) return true;
    if (equals(tag, "phon") || equals(tag, p.defaultLanguage)) return false;
    // The length test keeps the pointer from going in front of the tag; for "abc_latin" the last
    // six of nine bytes are compared.
    return tag.length >= 6 && std::memcmp(tag.p + tag.length - 6, "_latin", 6) == 0;
}

// Runs before the tokenizer, which puts its own tokens under the same sentence; the old ones must
// be gone by then, or mergePass would read them as basic tokens.
ResultCode tokenPass(Pass &p) {
    OneWord *s = p.s;
    const LingDbInterface *pLd = lingdb(s);
    const HandlePair hDb = p.hDb;
    uint16_t token = 0;
    ResultCode rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, p.sentence, &token);
    uint16_t last = 0;
    while (rc_Ok(rc) && token != 0) {
        uint32_t type = 0;
        rc = readU32(s, hDb, token, LD_T_TYPE, &type);
        if (rc_Failed(rc)) return rc;
        if (type == TOKEN_USER_TN || type == TOKEN_INT_TN || type == TOKEN_CASEGENDER) {
            uint16_t from = 0;
            uint16_t to = 0;
            uint16_t id = 0;
            rc = readU16(s, hDb, token, LD_T_FROMPOS, &from);
            if (rc_Ok(rc)) rc = readU16(s, hDb, token, LD_T_TOPOS, &to);
            // The first word becomes the sentence's child and later ones go behind the last, so
            // the words keep the order of their tokens.
            if (rc_Ok(rc))
                rc = last == 0 ? pLd->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, p.sentence, &id)
                               : pLd->pfCreateNext(hDb.pObj, hDb.tag, last, &id);
            if (rc_Failed(rc)) return rc;
            last = id;
            // The token's type number is stored unchanged and later passes test it as a word type,
            // for example as WORD_USER_TN. The two sets of constants must therefore agree for
            // these kinds.
            rc = writeU32(s, hDb, id, LD_W_TYPE, type);
            if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, from);
            if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, to);
            bool tagSet = false;
            if (rc_Ok(rc)) rc = copyText(s, hDb, token, LD_T_TNTAG, kBufPhon, &tagSet);
            if (rc_Ok(rc) && tagSet) rc = writeText(s, hDb, id, LD_W_TNTAG, buffer(s, kBufPhon).pText);
            if (rc_Failed(rc)) return rc;
            // This view points into kBufPhon, so the buffer must not be refilled before the
            // language test below is done.
            const Text tag{buffer(s, kBufPhon).pText, buffer(s, kBufPhon).length, tagSet};
            // For a "phon" span the token's norm is the pronunciation the host gave. It moves to
            // LD_W_PHON, where the phonetic input looks for it once the token is deleted.
            if (equals(tag, "phon")) {
                bool normSet = false;
                rc = copyText(s, hDb, token, LD_T_NORM, kBufPos, &normSet);
                if (rc_Ok(rc) && normSet) rc = writeText(s, hDb, id, LD_W_PHON, buffer(s, kBufPos).pText);
                if (rc_Failed(rc)) return rc;
            }
            if (p.pLang != nullptr && type == TOKEN_USER_TN) {
                const bool latin = isLatinTag(p, tag);
                // Text behind a latin span stays latin until a user token with another kind of tag
                // follows, because a marker is written only at a change.
                if (latin != p.latin) {
                    // The marker at index 1 already stands at the base, so it is changed in place;
                    // a second one at the same position is not added.
                    if (from == 0) {
                        p.pLang[1].value.pString = const_cast<WChar *>(latin ? kLatinW : kNormalW);
                    } else {
                        // Token positions count from the start of the sentence text, marker
                        // positions from the base: from 12 with base 100 gives 112.
                        rc = addLanguageMarker(p, static_cast<uint32_t>(uint64_t{from} + p.markers.base), latin);
                        if (rc_Failed(rc)) return rc;
                    }
                    p.latin = latin;
                }
            }
        }
        uint16_t next = 0;
        // The successor has to be fetched before the record is deleted.
        rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, token, &next);
        if (rc_Ok(rc)) rc = pLd->pfDeleteRec(hDb.pObj, hDb.tag, token);
        token = next;
    }
    return rc;
}

// The type is always read; a null pFrom or pTo skips that position.
ResultCode readSpan(const OneWord *s, HandlePair hDb, uint16_t id, uint32_t *pType, uint16_t *pFrom, uint16_t *pTo) {
    ResultCode rc = readU32(s, hDb, id, LD_W_TYPE, pType);
    if (rc_Ok(rc) && pFrom != nullptr) rc = readU16(s, hDb, id, LD_W_FROMPOS, pFrom);
    if (rc_Ok(rc) && pTo != nullptr) rc = readU16(s, hDb, id, LD_W_TOPOS, pTo);
    return rc;
}

// One word per basic token, placed by position; a token starting where a
// user span starts comes before the span's word.
ResultCode mergePass(Pass &p) {
    // `current` is the insertion point and moves only forward, so this relies on the tokens coming
    // in ascending position.
    OneWord *s = p.s;
    const LingDbInterface *pLd = lingdb(s);
    const HandlePair hDb = p.hDb;
    uint16_t token = 0;
    uint16_t current = 0;
    ResultCode rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, p.sentence, &token);
    if (rc_Ok(rc)) rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, p.sentence, &current);
    bool first = true;
    while (rc_Ok(rc) && token != 0) {
        uint32_t type = 0;
        uint16_t from = 0;
        uint16_t to = 0;
        rc = readU32(s, hDb, token, LD_T_TYPE, &type);
        if (rc_Ok(rc)) rc = readU16(s, hDb, token, LD_T_FROMPOS, &from);
        if (rc_Ok(rc)) rc = readU16(s, hDb, token, LD_T_TOPOS, &to);
        if (rc_Failed(rc)) return rc;
        uint16_t id = 0;
        if (current == 0) {
            // A sentence without a normalised token: its basic words alone.
            rc = pLd->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, p.sentence, &id);
            current = id;
        } else {
            // Take a user span word at 5 and tokens at 0, 5 and 10. Token 0 goes before the span,
            // token 5 directly before it because the starts are equal, and token 10 behind it. The
            // result is 0, 5, span, 10.
            uint32_t wordType = 0;
            uint16_t wordFrom = 0;
            rc = readSpan(s, hDb, current, &wordType, &wordFrom, nullptr);
            // Only the first token can lie before the first word: once it is placed, `current`
            // starts at or before each later token.
            if (rc_Ok(rc) && first && wordFrom > from) {
                // Before the first word: the token becomes the first word.
                rc = pLd->pfCreatePrev(hDb.pObj, hDb.tag, current, &id);
                current = id;
            } else if (rc_Ok(rc)) {
                // On to the last word that starts at or before the token.
                for (;;) {
                    uint16_t next = 0;
                    rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, current, &next);
                    if (rc_Failed(rc) || next == 0) break;
                    uint32_t nextType = 0;
                    uint16_t nextFrom = 0;
                    rc = readSpan(s, hDb, next, &nextType, &nextFrom, nullptr);
                    // A word that starts exactly at the token is still stepped onto, which is how
                    // a span with the token's own start becomes `current`.
                    if (rc_Failed(rc) || nextFrom > from) break;
                    current = next;
                    wordType = nextType;
                    wordFrom = nextFrom;
                }
                if (rc_Ok(rc) && wordType == WORD_USER_TN && wordFrom == from) {
                    // `current` stays on the span's word, so the next token is placed behind the
                    // span and not between this word and it.
                    rc = pLd->pfCreatePrev(hDb.pObj, hDb.tag, current, &id);
                } else if (rc_Ok(rc)) {
                    rc = pLd->pfCreateNext(hDb.pObj, hDb.tag, current, &id);
                    current = id;
                }
            }
        }
        first = false;
        if (rc_Ok(rc)) rc = writeU32(s, hDb, id, LD_W_TYPE, type);
        if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, from);
        if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_TOPOS, to);
        uint16_t next = 0;
        if (rc_Ok(rc)) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, token, &next);
        // The word now carries the token's type and positions, so the token can go; its successor
        // was read first.
        if (rc_Ok(rc)) rc = pLd->pfDeleteRec(hDb.pObj, hDb.tag, token);
        token = next;
    }
    return rc;
}

// The first word of a user span: the basic words that the merge pass put
// before the span's word at its start.
ResultCode spanFirstWord(const OneWord *s, HandlePair hDb, uint16_t spanWord, uint16_t spanStart, uint16_t *pFirst) {
    *pFirst = spanWord;
    // Going backwards, the search ends at the sentence start, at a word that is not basic, or at
    // one with another start. If nothing qualifies, the span's word itself is the result.
    for (;;) {
        uint16_t prev = 0;
        ResultCode rc = lingdb(s)->pfPrevInSent(hDb.pObj, hDb.tag, *pFirst, &prev);
        if (rc_Failed(rc) || prev == 0) return rc;
        uint32_t type = 0;
        uint16_t from = 0;
        rc = readSpan(s, hDb, prev, &type, &from, nullptr);
        if (rc_Failed(rc) || !isBasicWord(type) || from != spanStart) return rc;
        *pFirst = prev;
    }
}

ResultCode chainPass(Pass &p) {
    OneWord *s = p.s;
    const LingDbInterface *pLd = lingdb(s);
    const HandlePair hDb = p.hDb;
    uint16_t word = 0;
    ResultCode rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, p.sentence, &word);
    // The default for a sentence without spans; the span handlers move it on. applyShift starts at
    // this word, so it must never name a deleted record.
    s->resumeWord = word;
    while (rc_Ok(rc) && word != 0) {
        uint32_t type = 0;
        uint16_t from = 0;
        uint16_t to = 0;
        rc = readSpan(s, hDb, word, &type, &from, &to);
        if (rc_Failed(rc)) return rc;
        uint16_t next = 0;
        // An empty span has no text to transcribe, so its word is merely passed.
        if (type == WORD_USER_TN && from != to) {
            Text tag{};
            rc = readText(s, hDb, word, LD_W_TNTAG, &tag);
            if (rc_Failed(rc)) return rc;
            // The tag is copied, cut at 255 bytes if longer, because the calls below change the
            // word records it was read from.
            char domain[256];
            const uint32_t n = tag.length < sizeof(domain) ? tag.length : sizeof(domain) - 1;
            std::memcpy(domain, tag.p, n);
            domain[n] = '\0';
            // On the way in, `at` is the first word of the span; on the way out it is the word
            // where the walk continues.
            uint16_t at = 0;
            rc = spanFirstWord(s, hDb, word, from, &at);
            if (rc_Ok(rc) && std::strcmp(domain, "phon") == 0) {
                rc = fe_oneword_PhoneticInput(s, p.pStored, p.storedLength, from, to, hDb, &at, &p.markers);
            } else if (rc_Ok(rc)) {
                // Works on the edited text, unlike the phonetic input above, and may lengthen or
                // shorten it; the difference gathers in s->shift.
                rc = fe_oneword_TranscribeSpan(s, &p.pWork, from, to, domain, hDb, &at, &p.markers);
            }
            if (rc_Failed(rc)) return rc;
            next = at;
            // The walk never comes back to the span's word.
            if (next == word) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, word, &next);
        } else {
            rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, word, &next);
        }
        word = next;
    }
    return rc;
}

// What the chain added to the text moves the markers and words behind it.
ResultCode applyShift(Pass &p) {
    OneWord *s = p.s;
    // A spelled form shorter than its acronym shortens the text: the shift
    // moves positions back as well as forward.
    if (s->shift == 0) return kOk;
    // Markers before the cursor were already moved while their spans were handled; moving them
    // again would count the shift twice.
    for (uint32_t i = p.markers.cursor; i < p.markers.count; ++i) {
        PpMarker &m = p.markers.pArray[i];
        const int64_t moved = int64_t{m.curPos} + s->shift;
        // With shift -3, a marker at 2 is held at 0, since the unsigned position would otherwise
        // wrap to a huge value.
        m.curPos = static_cast<uint32_t>(moved < 0 ? 0 : moved);
    }
    const uint32_t length = static_cast<uint32_t>(std::strlen(p.pWork));
    const HandlePair hDb = p.hDb;
    // Words before this one already have their final positions.
    uint16_t word = s->resumeWord;
    ResultCode rc = kOk;
    while (rc_Ok(rc) && word != 0) {
        uint32_t type = 0;
        uint16_t from = 0;
        uint16_t to = 0;
        rc = readSpan(s, hDb, word, &type, &from, &to);
        if (rc_Failed(rc)) return rc;
        // The type test leaves out the kinds of word that are not to be moved by the shift.
        if (isShiftedWord(type) && from <= length) {
            const int64_t newFrom = int64_t{from} + s->shift;
            const int64_t newTo = int64_t{to} + s->shift;
            // Positions are 16-bit: a text edited past them is refused.
            if (newFrom < 0 || newTo < newFrom || newTo > 0xFFFF) return invalidArg(s);
            rc = writeU16(s, hDb, word, LD_W_FROMPOS, static_cast<uint16_t>(newFrom));
            if (rc_Ok(rc)) rc = writeU16(s, hDb, word, LD_W_TOPOS, static_cast<uint16_t>(newTo));
        }
        if (rc_Ok(rc)) rc = lingdb(s)->pfNextInSent(hDb.pObj, hDb.tag, word, &word);
    }
    return rc;
}

// Must follow applyShift: s->resumeWord may be a basic word, and the walk there could not start
// from a deleted record.
ResultCode deleteBasicWords(Pass &p) {
    const LingDbInterface *pLd = lingdb(p.s);
    uint16_t word = 0;
    ResultCode rc = pLd->pfEnquireChild(p.hDb.pObj, p.hDb.tag, LD_WORD_REC, p.sentence, &word);
    while (rc_Ok(rc) && word != 0) {
        uint32_t type = 0;
        uint16_t next = 0;
        rc = readU32(p.s, p.hDb, word, LD_W_TYPE, &type);
        // The link to the next word is read while this record still exists.
        if (rc_Ok(rc)) rc = pLd->pfNextInSent(p.hDb.pObj, p.hDb.tag, word, &next);
        if (rc_Ok(rc) && isBasicWord(type)) rc = pLd->pfDeleteRec(p.hDb.pObj, p.hDb.tag, word);
        word = next;
    }
    return rc;
}

// --- Word pass -----------------------------------------------------------------

struct SpanDomain {
    // The positions are kept for a quick test; the tag is read through `id` only when a span
    // matches.
    uint16_t from;
    uint16_t to;
    uint16_t id;
};

// What the word pass needs of the sentence.
struct Sentence {
    OneWord *s;
    HandlePair hDb;
    uint16_t sentence;
    const char *pWork;
    uint32_t workLength;  // the word pass does not edit the text
    // A reference to the caller's struct, so the cursor that markerStep advances is the caller's
    // own.
    OwMarkers &markers;
};

// State carried from word to word. groupStart begins at -1, which no word position equals, so the
// first word always opens a group.
struct WordPass {
    Sentence p;
    SpanDomain *pSpans;
    uint32_t spanCount;
    // The alternatives of one word: the words of one start.
    int32_t groupStart;
    uint32_t groupSize;
    // Set when some alternative of the group allows the requested part of speech; without it
    // settleGroup deletes nothing.
    bool matched;
    char requested;  // the part of speech a marker asks for, 0 for none
    // Words are collected here and deleted when their group has ended, so the walk never has to
    // step on from a deleted record.
    uint16_t discard[kMaxDiscard];
    uint32_t discardCount;
    // The words a split made, which need no trees of their own.
    int32_t splitFrom;
    // splitFrom and splitTo are -1 until the first split, so the test in treeStep matches no word
    // before that.
    int32_t splitTo;
};

ResultCode collectSpans(WordPass &w) {
    OneWord *s = w.p.s;
    const HandlePair hDb = w.p.hDb;
    const LingDbInterface *pLd = lingdb(s);
    uint32_t count = 0;
    uint16_t word = 0;
    ResultCode rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, w.p.sentence, &word);
    // The first round counts the spans and the second fills an array of exactly that size. The
    // walk leaves `word` at 0, which is why the first word is looked up again in between.
    for (int pass = 0; pass < 2 && rc_Ok(rc); ++pass) {
        if (pass == 1) {
            // pSpans stays null and spanCount 0, so domainOf answers "normal" for each word.
            if (count == 0) return kOk;
            w.pSpans = static_cast<SpanDomain *>(heap_Malloc(s->head.pContext->pHeap, count * sizeof(SpanDomain)));
            if (w.pSpans == nullptr) return noMemory(s);
            rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, w.p.sentence, &word);
        }
        while (rc_Ok(rc) && word != 0) {
            uint32_t type = 0;
            uint16_t from = 0;
            uint16_t to = 0;
            rc = readSpan(s, hDb, word, &type, &from, &to);
            if (rc_Ok(rc) && type == WORD_USER_TN) {
                if (pass == 1 && w.spanCount < count) w.pSpans[w.spanCount++] = SpanDomain{from, to, word};
                if (pass == 0) ++count;
            }
            if (rc_Ok(rc)) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, word, &word);
        }
    }
    return rc;
}

// The domain of a word: the tag of the user span that holds its start,
// "normal" when none does.
ResultCode domainOf(const WordPass &w, uint16_t start, char domain[256]) {
    std::strcpy(domain, "normal");
    for (uint32_t i = 0; i < w.spanCount; ++i) {
        const SpanDomain &d = w.pSpans[i];
        // The end is exclusive: a span at 5 to 9 holds starts 5 to 8. If spans overlap, the first
        // in sentence order wins.
        if (start < d.from || start >= d.to) continue;
        Text tag{};
        const ResultCode rc = readText(w.p.s, w.p.hDb, d.id, LD_W_TNTAG, &tag);
        if (rc_Failed(rc)) return rc;
        if (!tag.set) return kOk;
        const uint32_t n = tag.length < 255 ? tag.length : 255;
        std::memcpy(domain, tag.p, n);
        domain[n] = '\0';
        return kOk;
    }
    return kOk;
}

// Where the variants list holds the trees' mark, it ends: before a 0x12
// that the mark follows, else at the mark.
ResultCode cutTreeMark(OneWord *s, HandlePair hDb, uint16_t word) {
    bool set = false;
    ResultCode rc = copyText(s, hDb, word, LD_W_MULTIPHON, kOwBufVariants, &set);
    if (rc_Failed(rc) || !set) return rc;
    OwBuffer &b = buffer(s, kOwBufVariants);
    // The longer form is searched first so that no separator is left at the end: "a", 0x12, "b",
    // 0x12, ";_" becomes "a", 0x12, "b". A list "a;_" without the separator becomes "a".
    const char mark[] = {static_cast<char>(kLdMultiPhonSeparator), ';', '_', '\0'};
    const char *pAt = std::strstr(b.pText, mark);
    if (pAt == nullptr) pAt = std::strstr(b.pText, ";_");
    if (pAt == nullptr) return kOk;
    cut(s, kOwBufVariants, static_cast<uint32_t>(pAt - b.pText));
    return writeBytes(s, hDb, word, LD_W_MULTIPHON, b.pText, uint64_t{b.length} + 1);
}

// Adds the tree variants to a word, unless its list already carries the ";_" mark, and then
// removes the mark. It has to run before splitStep, while the record still covers the whole
// cross-token word.
ResultCode treeStep(WordPass &w, uint16_t word, uint32_t type, uint16_t start, uint16_t end) {
    OneWord *s = w.p.s;
    const HandlePair hDb = w.p.hDb;
    // The parts of a split word have had the whole word's variants.
    const bool split = type == WORD_CROSSTOKEN && start > w.splitFrom && start < w.splitTo;
    // The lower bound in `split` is strict, so another alternative that starts where the split
    // word starts still gets its variants.
    if (map_Count(s->pTrees) != 0 && !split) {
        Text variants{};
        ResultCode rc = readText(s, hDb, word, LD_W_MULTIPHON, &variants);
        if (rc_Failed(rc)) return rc;
        bool done = false;
        for (uint32_t i = 0; i + 1 < variants.length && !done; ++i)
            done = variants.p[i] == ';' && variants.p[i + 1] == '_';
        if (!done) {
            char domain[256];
            rc = domainOf(w, start, domain);
            if (rc_Failed(rc)) return rc;
            // A domain without a tree of its own falls back on the "normal" tree; the canonical
            // form below is still made for the word's real domain.
            G2PNode *pNode = fe_oneword_FindTree(s, domain);
            if (pNode == nullptr) pNode = fe_oneword_FindTree(s, "normal");
            if (pNode != nullptr) {
                // Cut to the working text, so a word that reaches past it reads nothing beyond the
                // end; if it starts there, the buffer stays empty.
                const uint32_t to = end < w.p.workLength ? end : w.p.workLength;
                clear(s, kOwBufOrth);
                if (start < to) rc = append(s, kOwBufOrth, w.p.pWork + start, to - start);
                if (rc_Ok(rc)) {
                    const FeSharedObject &d = dctlkp(s);
                    rc = fe_dctlkp_AsInterface(d.pIface)->pfConvertToCanonicalWord(d.hObject.pObj, d.hObject.tag,
                                                                                    domain, buffer(s, kOwBufOrth).pText);
                }
                if (rc_Failed(rc)) return rc;
                // The conversion rewrites the text inside the buffer without touching its length,
                // so the length is measured again before the tree step uses it.
                buffer(s, kOwBufOrth).length = static_cast<uint32_t>(std::strlen(buffer(s, kOwBufOrth).pText));
                rc = fe_oneword_TreeG2P(s, word, hDb, pNode, 0);
                if (rc_Failed(rc)) return rc;
            }
        }
    }
    // Also reached by words that skipped the trees, so a mark that was already in their list is
    // removed too.
    return cutTreeMark(s, hDb, word);
}

// The alternatives of the group that ends: with more than one and one that
// allows the requested part of speech, those that do not go.
ResultCode settleGroup(WordPass &w) {
    // With three alternatives of which one matches, the other two are deleted. If none matches, or
    // the word stands alone, nothing is deleted, so a position never loses its last word here.
    ResultCode rc = kOk;
    if (w.groupSize > 1 && w.matched)
        for (uint32_t i = 0; i < w.discardCount && rc_Ok(rc); ++i)
            rc = lingdb(w.p.s)->pfDeleteRec(w.p.hDb.pObj, w.p.hDb.tag, w.discard[i]);
    w.discardCount = 0;
    w.groupSize = 0;
    w.matched = false;
    return rc;
}

// Stores the marker's text without its blanks, taking the low byte of each character: "2B 41"
// becomes "2B41". An empty text is still written.
ResultCode hexaMarker(WordPass &w, uint16_t word, const PpMarker &m) {
    OneWord *s = w.p.s;
    if (m.value.pString == nullptr) return kOk;
    clear(s, kBufHexa);
    ResultCode rc = kOk;
    for (const WChar *pAt = m.value.pString; *pAt != 0 && rc_Ok(rc); ++pAt) {
        const char c = static_cast<char>(*pAt & 0xFF);
        if (c != ' ') rc = append(s, kBufHexa, &c, 1);
    }
    if (rc_Ok(rc)) rc = writeText(s, w.p.hDb, word, LD_W_HEXA, buffer(s, kBufHexa).pText);
    return rc;
}

ResultCode accentMarker(WordPass &w, uint16_t word) {
    Text phon{};
    const ResultCode rc = readText(w.p.s, w.p.hDb, word, LD_W_PHON, &phon);
    if (rc_Failed(rc) || phon.length == 0) return rc;
    auto *pQuote = static_cast<char *>(std::memchr(const_cast<char *>(phon.p), '\'', phon.length));
    // Only the first stress mark is changed, and straight in the bytes readText returned. One byte
    // replaces one byte, so no length changes and no write follows.
    if (pQuote != nullptr) *pQuote = 0x13;
    return kOk;
}

ResultCode posMarker(WordPass &w, const PpMarker &m) {
    const char c = static_cast<char>(m.value.number & 0xFF);
    // 0x40 asks for nothing, so a request already made for this group stays in force.
    if (m.value.number == 0x40) return kOk;
    const char key[] = {'p', 'o', 's', '_', c, '\0'};
    Values values{};
    const ResultCode rc = lookup(w.p.s, "fecfg", key, kDctLkpFirstValue, &values);
    if (rc_Failed(rc)) return rc;
    const char *pValue = firstField(values);
    // The configured letter for, say, "pos_N" replaces the marker's own; without an entry the
    // marker's letter is used as it is.
    w.requested = pValue != nullptr && pValue[0] != '\0' ? pValue[0] : c;
    return kOk;
}

ResultCode markerStep(WordPass &w, uint16_t word, uint16_t start) {
    OwMarkers &mk = w.p.markers;
    ResultCode rc = kOk;
    // Takes the markers up to the word's start that earlier words left: with base 100, a marker at
    // 112 belongs to a word at 12. Since each is used once, hexadecimal and accent markers reach
    // only the first alternative of a start, while a part of speech lasts for the group through
    // `requested`.
    while (rc_Ok(rc) && mk.cursor < mk.count && int64_t{mk.pArray[mk.cursor].curPos} - mk.base <= start) {
        const PpMarker &m = mk.pArray[mk.cursor++];
        if (m.type == MARKER_SET_HEXA) rc = hexaMarker(w, word, m);
        else if (m.type == MARKER_PUT_SENTENCE_ACCENT) rc = accentMarker(w, word);
        else if (m.type == MARKER_SET_PARTOFSPEECH) rc = posMarker(w, m);
    }
    return rc;
}

ResultCode posStep(WordPass &w, uint16_t word) {
    if (w.requested == 0) return kOk;
    OneWord *s = w.p.s;
    Text pos{};
    ResultCode rc = readText(s, w.p.hDb, word, LD_W_POS, &pos);
    if (rc_Failed(rc)) return rc;
    // The field may list several letters: with "NV", a request for 'V' matches.
    if (pos.length != 0 && std::memchr(pos.p, w.requested, pos.length) != nullptr) {
        w.matched = true;
    } else if (w.discardCount < kMaxDiscard) {
        // Only noted here; whether the word goes is decided when the group ends, since a later
        // alternative may be the one that matches.
        w.discard[w.discardCount++] = word;
    } else {
        detail(s, "Too many alternatives: word %u stays", static_cast<unsigned>(word));
    }
    // The field is narrowed to the requested letter even where it did not match. If no alternative
    // matches, they all stay and all carry this letter.
    const char single[] = {w.requested, '\0'};
    return writeText(s, w.p.hDb, word, LD_W_POS, single);
}

// The next blank-separated part of a text cut in place; the last part is
// given again once the text has no further blank.
char *nextPart(char *&pAt) {
    // "N V" gives "N", then "V", then "V" again, so a list with fewer parts than the word still
    // supplies each piece.
    char *pPart = pAt;
    char *pBlank = std::strchr(pAt, ' ');
    if (pBlank != nullptr) {
        *pBlank = '\0';
        pAt = pBlank + 1;
    }
    return pPart;
}

// A cross-token word whose transcription holds blanks becomes one word per
// orthographic word, within its own end.
ResultCode splitStep(WordPass &w, uint16_t word, uint16_t start, uint16_t end) {
    OneWord *s = w.p.s;
    const HandlePair hDb = w.p.hDb;
    const LingDbInterface *pLd = lingdb(s);
    bool posSet = false;
    bool cgnSet = false;
    // The fields are copied because the loop below overwrites them in the same record while it
    // still needs their remaining parts.
    ResultCode rc = copyText(s, hDb, word, LD_W_PHON, kBufPhon, nullptr);
    if (rc_Failed(rc) || std::strchr(buffer(s, kBufPhon).pText, ' ') == nullptr) return rc;
    rc = copyText(s, hDb, word, LD_W_POS, kBufPos, &posSet);
    if (rc_Ok(rc)) rc = copyText(s, hDb, word, LD_W_CGN, kBufCgn, &cgnSet);
    uint16_t set = 0;
    uint16_t priority = 0;
    uint16_t sildur = 0;
    uint8_t language = 0;
    bool prioritySet = false;
    bool languageSet = false;
    bool sildurSet = false;
    // Whether each field is set is remembered apart from its value, so a field missing in the
    // whole word also stays missing in its parts.
    if (rc_Ok(rc)) rc = pLd->pfEnquireField(hDb.pObj, hDb.tag, word, LD_W_PRIORITY, &set);
    if (rc_Ok(rc) && (prioritySet = set != 0)) rc = readU16(s, hDb, word, LD_W_PRIORITY, &priority);
    if (rc_Ok(rc)) rc = pLd->pfEnquireField(hDb.pObj, hDb.tag, word, LD_W_LNG, &set);
    if (rc_Ok(rc) && (languageSet = set != 0)) {
        uint16_t n = 0;
        rc = pLd->pfReadField(hDb.pObj, hDb.tag, word, LD_W_LNG, 1, &language, &n);
    }
    if (rc_Ok(rc)) rc = pLd->pfEnquireField(hDb.pObj, hDb.tag, word, LD_W_SILDUR, &set);
    if (rc_Ok(rc) && (sildurSet = set != 0)) rc = readU16(s, hDb, word, LD_W_SILDUR, &sildur);
    if (rc_Failed(rc)) return rc;

    const char *pWork = w.p.pWork;
    const uint32_t limit = end < w.p.workLength ? end : w.p.workLength;
    // These pointers walk through the buffers and cut them in place, so none of the three buffers
    // may be refilled until the last part is written.
    char *pPhon = buffer(s, kBufPhon).pText;
    char *pPos = buffer(s, kBufPos).pText;
    char *pCgn = buffer(s, kBufCgn).pText;
    uint16_t current = word;
    uint32_t pos = start;
    char *pBlank = std::strchr(pPhon, ' ');
    // For "one two three" at 0 to 13 with the transcription "a b c" the words become 0-3 "a", 4-7
    // "b" and 8-13 "c". With only "one two", the second word keeps "b c".
    while (pBlank != nullptr) {
        uint32_t wordEnd = pos;
        while (wordEnd < limit && !isWordSeparator(pWork[wordEnd])) ++wordEnd;
        uint32_t nextStart = wordEnd;
        while (nextStart < limit && isWordSeparator(pWork[nextStart])) ++nextStart;
        // No further orthographic word inside the word: the rest stays.
        if (nextStart >= limit) break;
        *pBlank = '\0';
        rc = writeU16(s, hDb, current, LD_W_TOPOS, static_cast<uint16_t>(wordEnd));
        if (rc_Ok(rc)) rc = writeText(s, hDb, current, LD_W_PHON, pPhon);
        if (rc_Ok(rc) && posSet) rc = writeText(s, hDb, current, LD_W_POS, nextPart(pPos));
        if (rc_Ok(rc) && cgnSet) rc = writeText(s, hDb, current, LD_W_CGN, nextPart(pCgn));
        // A pause belongs behind the whole word, so the inner parts get 0 and the last part gets
        // the saved duration after the loop.
        if (rc_Ok(rc)) rc = writeU16(s, hDb, current, LD_W_SILDUR, 0);
        // The new word goes after the last word that starts before it.
        uint16_t after = current;
        // Passing the words with a smaller start keeps position order, so alternatives with one
        // start stay next to each other, as the grouping in the word pass needs.
        while (rc_Ok(rc)) {
            uint16_t next = 0;
            uint16_t from = 0;
            uint32_t type = 0;
            rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, after, &next);
            if (rc_Failed(rc) || next == 0) break;
            rc = readSpan(s, hDb, next, &type, &from, nullptr);
            if (rc_Failed(rc) || from >= nextStart) break;
            after = next;
        }
        uint16_t id = 0;
        if (rc_Ok(rc)) rc = pLd->pfCreateNext(hDb.pObj, hDb.tag, after, &id);
        if (rc_Ok(rc)) rc = writeU32(s, hDb, id, LD_W_TYPE, WORD_CROSSTOKEN);
        // Its end is not known yet; the next round writes it, or the code behind the loop for the
        // last part.
        if (rc_Ok(rc)) rc = writeU16(s, hDb, id, LD_W_FROMPOS, static_cast<uint16_t>(nextStart));
        if (rc_Ok(rc) && prioritySet) rc = writeU16(s, hDb, id, LD_W_PRIORITY, priority);
        if (rc_Ok(rc) && languageSet) rc = writeU8(s, hDb, id, LD_W_LNG, language);
        if (rc_Failed(rc)) return rc;
        current = id;
        pos = nextStart;
        pPhon = pBlank + 1;
        pBlank = std::strchr(pPhon, ' ');
    }
    // The last part takes the original end and whatever transcription is left. When the loop made
    // no new word, this is the original word itself.
    rc = writeU16(s, hDb, current, LD_W_TOPOS, end);
    if (rc_Ok(rc)) rc = writeText(s, hDb, current, LD_W_PHON, pPhon);
    if (rc_Ok(rc) && posSet) rc = writeText(s, hDb, current, LD_W_POS, nextPart(pPos));
    if (rc_Ok(rc) && cgnSet) rc = writeText(s, hDb, current, LD_W_CGN, nextPart(pCgn));
    if (rc_Ok(rc) && sildurSet) rc = writeU16(s, hDb, current, LD_W_SILDUR, sildur);
    // Tells treeStep to pass over the new parts, which the word pass reaches later in the same
    // walk.
    w.splitFrom = start;
    w.splitTo = end;
    return rc;
}

}  // namespace

ResultCode fe_oneword_WordPass(OneWord *s, HandlePair hDb, const char *pWork, OwMarkers *pMarkers) {
    const LingDbInterface *pLd = lingdb(s);
    uint16_t sentence = 0;
    ResultCode rc = pLd->pfFindChild(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc_Failed(rc)) return rc;
    const auto workLength = static_cast<uint32_t>(std::strlen(pWork));
    WordPass w{Sentence{s, hDb, sentence, pWork, workLength, *pMarkers}, nullptr, 0, -1, 0, false, 0, {}, 0, -1, -1};
    // The chain used the cursor to move markers. Their positions are final now, so the words take
    // them again from the beginning.
    pMarkers->cursor = 0;
    const Sentence &p = w.p;
    rc = collectSpans(w);
    uint16_t word = 0;
    if (rc_Ok(rc)) rc = pLd->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, p.sentence, &word);
    while (rc_Ok(rc) && word != 0) {
        uint32_t type = 0;
        uint16_t from = 0;
        uint16_t to = 0;
        rc = readSpan(s, hDb, word, &type, &from, &to);
        // Leaves the loop instead of returning, so that the span array is still freed below.
        if (rc_Failed(rc)) break;
        // The order matters: trees first, for the whole word, then markers and part of speech, and
        // the split last, so that the parts inherit what the earlier steps wrote.
        if (type == WORD_DCT || type == WORD_CROSSTOKEN) rc = treeStep(w, word, type, from, to);
        if (rc_Ok(rc) && (type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER)) {
            // A new start closes the previous group. It is settled before this word is counted,
            // and a requested part of speech does not carry over to the new group.
            if (int32_t{from} != w.groupStart) {
                rc = settleGroup(w);
                w.requested = 0;
                w.groupStart = from;
            }
            ++w.groupSize;
            if (rc_Ok(rc)) rc = markerStep(w, word, from);
            if (rc_Ok(rc)) rc = posStep(w, word);
        }
        if (rc_Ok(rc) && type == WORD_CROSSTOKEN) rc = splitStep(w, word, from, to);
        // Read after the split, so the parts it created are visited as well.
        if (rc_Ok(rc)) rc = pLd->pfNextInSent(hDb.pObj, hDb.tag, word, &word);
    }
    // The last group has no following start to close it.
    if (rc_Ok(rc)) rc = settleGroup(w);
    heap_Free(s->head.pContext->pHeap, w.pSpans);
    return rc;
}

namespace {

ResultCode process(OneWord *s, HandlePair hDb) {
    const LingDbInterface *pLd = lingdb(s);
    Pass p{};
    p.s = s;
    p.hDb = hDb;
    ResultCode rc = pLd->pfFindChild(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 0, &p.sentence);
    if (rc_Failed(rc)) return rc;
    Text text{};
    rc = readText(s, hDb, p.sentence, LD_SE_TEXT, &text);
    if (rc_Failed(rc)) return rc;
    // An unset or empty text: nothing to do.
    if (!text.set || text.length == 0) return kOk;
    Heap *pHeap = s->head.pContext->pHeap;
    p.pStored = text.p;
    p.storedLength = text.length;
    // The chain edits this copy, so the stored text stays as it was until the result is written
    // back; the extra byte is for the NUL.
    p.pWork = static_cast<char *>(heap_Malloc(pHeap, uint64_t{text.length} + 1));
    if (p.pWork == nullptr) return noMemory(s);
    std::memcpy(p.pWork, text.p, text.length);
    p.pWork[text.length] = '\0';

    // The markers in place: the base is the first one's position, and the
    // chain starts after those at the base.
    uint16_t set = 0;
    rc = pLd->pfEnquireField(hDb.pObj, hDb.tag, p.sentence, LD_SE_MARKERS, &set);
    if (rc_Ok(rc) && set != 0) {
        void *pData = nullptr;
        uint16_t count = 0;
        rc = pLd->pfReadDirectField(hDb.pObj, hDb.tag, p.sentence, LD_SE_MARKERS, &pData, &count);
        if (rc_Ok(rc) && pData != nullptr && count != 0) {
            // The array is used where the database keeps it, so position changes made by the later
            // passes need no write of their own.
            p.markers.pArray = static_cast<PpMarker *>(pData);
            p.markers.count = count;
            p.markers.base = p.markers.pArray[0].curPos;
            while (p.markers.cursor < count && p.markers.pArray[p.markers.cursor].curPos == p.markers.base)
                ++p.markers.cursor;
        }
    }
    // Must be reset before chainPass: a value left from the previous sentence would move this
    // one's markers and words.
    s->shift = 0;
    uint32_t running = 0;
    const FeSharedObject &d = depes(s);
    const DepesInterface *pDepes = fe_depes_AsInterface(d.pIface);
    if (rc_Ok(rc)) rc = pDepes->pfGetValue(d.hObject.pObj, d.hObject.tag, &running, 0);
    Values values{};
    if (rc_Ok(rc)) rc = lookup(s, "fecfg", "normal", kDctLkpFirstValue, &values);
    if (rc_Ok(rc)) {
        const char *pName = firstField(values);
        if (pName == nullptr) pName = "normal";
        // At most 255 bytes are taken, which leaves room for the NUL.
        const size_t n = strnlen(pName, sizeof(p.defaultLanguage) - 1);
        std::memcpy(p.defaultLanguage, pName, n);
        p.defaultLanguage[n] = '\0';
    }
    // From here on a non-null pLang is the sign for language markers: tokenPass adds to them and
    // the tokenizer gets them in place of the sentence's markers.
    if (rc_Ok(rc) && s->dataVersion == 1) rc = startLanguageMarkers(p);

    if (rc_Ok(rc)) rc = tokenPass(p);
    if (rc_Ok(rc)) {
        const FeSharedObject &lex = dctlkp(s);
        const bool language = p.pLang != nullptr;
        rc = fe_dctlkp_AsInterface(lex.pIface)
                 ->pfTokenize(lex.hObject.pObj, lex.hObject.tag, hDb.pObj, hDb.tag,
                              language ? p.pLang : p.markers.pArray,
                              language ? static_cast<uint16_t>(p.langCount) : p.markers.count);
    }
    if (rc_Ok(rc)) rc = mergePass(p);
    if (rc_Ok(rc)) rc = chainPass(p);
    if (rc_Ok(rc)) rc = applyShift(p);
    if (rc_Ok(rc)) {
        const uint64_t workLength = std::strlen(p.pWork);
        // The text is stored with its NUL and a 16-bit length, so 65534 bytes are the longest that
        // pass.
        if (workLength + 1 > 0xFFFF) rc = invalidArg(s);
        const int64_t count = int64_t{running} + s->shift;
        if (rc_Ok(rc)) rc = pDepes->pfSetValue(d.hObject.pObj, d.hObject.tag, static_cast<uint32_t>(count), 0);
        // The first marker carries the length of the sentence text, which the edits may have
        // changed.
        if (rc_Ok(rc) && p.markers.count != 0) p.markers.pArray[0].curLen = static_cast<uint32_t>(workLength);
        // From here p.pStored must not be used any more, because the field it points into is
        // rewritten.
        if (rc_Ok(rc)) rc = writeBytes(s, hDb, p.sentence, LD_SE_TEXT, p.pWork, workLength + 1);
    }
    if (rc_Ok(rc)) rc = deleteBasicWords(p);
    if (rc_Ok(rc)) rc = fe_oneword_WordPass(s, hDb, p.pWork, &p.markers);
    // Errors since pWork was allocated are carried in rc down to this point, so both blocks are
    // freed on failure too.
    heap_Free(pHeap, p.pLang);
    heap_Free(pHeap, p.pWork);
    return rc;
}

}  // namespace

ResultCode fe_oneword_Process(void *pObj, uint32_t tag, void *pDb, uint32_t dbTag, ProcessResult *pResult) {
    ResultCode rc = kOk;
    OneWord *s = fe_oneword_FromPair(pObj, tag, &rc);
    if (s == nullptr) return rc;
    // Set before the work starts, so the caller sees RESULTS_FULL even when process() then fails.
    if (pResult != nullptr) *pResult = RESULTS_FULL;
    return process(s, HandlePair{pDb, dbTag});
}

}  // namespace nlex
