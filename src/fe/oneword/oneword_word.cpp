// Per-word processing: an orthographic word the dictionary look-ups did not
// cover wholly becomes one WORD_CROSSTOKEN word.
//
// 1. The orthography string (work buffer 0): the word's text without its
//    leading and trailing punctuation, '+' where two alphabetic records
//    meet, each dictionary or morphological part between two 0x11 bytes.
//    Of several alternatives of one part the one of the highest priority
//    stays (the later of equal ones); the parts list keeps at most 128
//    parts, the text of further ones stays plain.
// 2. "acronym_detection" (for a word with an uncovered record) marks the
//    parts to spell (0x12 ... 0x12) and to transcribe by rule (0x15 ...
//    0x15) in work buffer 4.
// 3. The marked output is transcribed into the four layer strings: spelled
//    parts through "spell_acronym" and the spelled-text transcription (the
//    spelled form replaces the part in the working text, and the markers
//    and words behind it move), rule parts through the stem-and-affix
//    analysis, the domain's tree or "one_word" (then the tree "normal",
//    then "one_word" under its plain name), dictionary parts from their
//    words, every other byte lower-cased as itself.
// 4. "cross_token" runs over every blank-separated piece; a rule part that
//    is the whole word and that a tree transcribed keeps the tree's word
//    instead.
//
// Positions of records not yet shifted are those of the text before the
// edits: position p is at p + shift in the working text. Every position and
// length is checked against the working text before it is used.
#include <cstring>
#include <initializer_list>

#include "fe/fe_sentence.h"
#include "fe/oneword/oneword_impl.h"
#include "pp/marker.h"
#include "runtime/strutil.h"

namespace nlex {

using namespace oneword;

namespace {

constexpr char kDictMark = 0x11;
constexpr char kSpellMark = 0x12;
constexpr char kRuleMark = 0x15;
constexpr uint32_t kOrth = kOwBufOrth;
constexpr uint32_t kDetect = 4;
constexpr uint32_t kSpelled = 3;
constexpr uint32_t kMaxParts = 128;
constexpr int64_t kMaxPosition = 0xFFFF;
constexpr char kDetection[] = "acronym_detection";
constexpr char kSpell[] = "spell_acronym";
constexpr char kOneWord[] = "one_word";
constexpr char kCrossToken[] = "cross_token";

// What one call keeps.
struct Word {
    OneWord *s;
    char **ppWork;
    uint32_t workLength;  // of the working text, kept up by its edits
    const char *pDomain;
    HandlePair hDb;
    OwMarkers *pMarkers;
    uint16_t startRecord;  // the first record of the word, its first dictionary word included
    uint16_t endRecord;
    int64_t recordStart;  // the word-start record's start and the word-end record's end
    int64_t recordEnd;
    int64_t start;  // the word without its leading and trailing punctuation
    int64_t end;
    uint16_t parts[kMaxParts];
    uint32_t partCount;
    uint32_t nextPart;
    uint16_t partPriority;
    uint16_t lastPriority;
    uint8_t language;
    int64_t textPos;
    int32_t entryShift;  // the shift before this word's edits
    bool spelled;
    uint16_t treeWord;  // the word a tree transcribed the whole output into
};

const LingDbInterface *ld(const Word &w) { return lingdb(w.s); }

// The character at position `pos` (not yet shifted), 0 outside the text.
uint8_t charAt(const Word &w, int64_t pos) {
    const int64_t at = pos + w.s->shift;
    if (at < 0 || at >= int64_t{w.workLength}) return 0;
    return static_cast<uint8_t>((*w.ppWork)[at]);
}

// The text [from, to) (positions not yet shifted) appended to work buffer
// 0, cut to the working text. The bytes that mark parts in the orthography
// string (the text holds 0x11 around spelled forms) come in as '+', one for
// one: they join the forms of one word and cannot be taken for parts.
ResultCode appendWork(Word &w, int64_t from, int64_t to) {
    const int64_t length = w.workLength;
    int64_t a = from + w.s->shift;
    int64_t b = to + w.s->shift;
    if (a < 0) a = 0;
    if (b > length) b = length;
    if (a >= b) return kOk;
    OwBuffer &orth = buffer(w.s, kOrth);
    const uint32_t at = orth.length;
    const ResultCode rc = append(w.s, kOrth, *w.ppWork + a, static_cast<uint64_t>(b - a));
    if (rc_Failed(rc)) return rc;
    for (uint32_t i = at; i < orth.length; ++i)
        if (orth.pText[i] == kDictMark || orth.pText[i] == kSpellMark || orth.pText[i] == kRuleMark) orth.pText[i] = '+';
    return kOk;
}

// Deletes a word; a resume word that goes hands its role to the next word.
ResultCode deleteWord(Word &w, uint16_t id) {
    OneWord *s = w.s;
    if (id == s->resumeWord) {
        uint16_t next = 0;
        const ResultCode rc = ld(w)->pfNextInSent(w.hDb.pObj, w.hDb.tag, id, &next);
        if (rc_Failed(rc)) return rc;
        s->resumeWord = next;
    }
    return ld(w)->pfDeleteRec(w.hDb.pObj, w.hDb.tag, id);
}

// --- 1. Bounds -------------------------------------------------------------------

ResultCode bounds(Word &w) {
    const LingDbInterface *pLd = ld(w);
    uint16_t value = 0;
    ResultCode rc = readU16(w.s, w.hDb, w.startRecord, LD_W_FROMPOS, &value);
    if (rc_Failed(rc)) return rc;
    w.recordStart = value;
    // The dictionary words made for the first record stand before it.
    for (;;) {
        uint16_t prev = 0;
        rc = pLd->pfPrevInSent(w.hDb.pObj, w.hDb.tag, w.startRecord, &prev);
        if (rc_Failed(rc)) return rc;
        if (prev == 0) break;
        rc = readU16(w.s, w.hDb, prev, LD_W_FROMPOS, &value);
        if (rc_Failed(rc)) return rc;
        if (value != w.recordStart) break;
        w.startRecord = prev;
    }
    fe_oneword_ClearLayers(w.s);
    rc = readU16(w.s, w.hDb, w.endRecord, LD_W_TOPOS, &value);
    if (rc_Failed(rc)) return rc;
    w.recordEnd = value;
    const int64_t size = w.recordEnd - w.recordStart + 20;
    if (size > 0 && size <= kOwBufferLimit) {
        rc = fe_oneword_GrowStemAffixBuffers(w.s, static_cast<uint32_t>(size));
        if (rc_Failed(rc)) return rc;
    }
    // Without the leading and trailing punctuation; one character stays.
    w.start = w.recordStart;
    w.end = w.recordEnd;
    while (w.start + 1 < w.end && isPunctuation(w.s, charAt(w, w.start))) ++w.start;
    while (w.end > w.start + 1 && isPunctuation(w.s, charAt(w, w.end - 1))) --w.end;
    return kOk;
}

// --- 2. Orthography string --------------------------------------------------------

ResultCode appendPart(Word &w, int64_t &cursor, uint16_t id, uint16_t priority, int64_t from, int64_t to) {
    OneWord *s = w.s;
    if (w.partCount >= kMaxParts) {
        // Beyond the list: the word goes and its text stays plain.
        detail(s, "Word %u has more than %u parts: its text stays plain", static_cast<unsigned>(id), kMaxParts);
        return deleteWord(w, id);
    }
    w.parts[w.partCount++] = id;
    w.partPriority = priority;
    ResultCode rc = appendWork(w, cursor, from);
    if (rc_Ok(rc)) rc = appendRepeat(s, kOrth, kDictMark, 1);
    if (rc_Ok(rc)) rc = appendWork(w, from, to);
    if (rc_Ok(rc)) rc = appendRepeat(s, kOrth, kDictMark, 1);
    if (to > cursor) cursor = to;
    return rc;
}

// A further alternative of the last part: the higher priority stays, the
// later of equal ones.
ResultCode alternative(Word &w, uint16_t id, uint16_t priority) {
    if (priority < w.partPriority) return deleteWord(w, id);
    uint16_t &kept = w.parts[w.partCount - 1];
    const uint16_t old = kept;
    kept = id;
    w.partPriority = priority;
    if (old == w.startRecord) w.startRecord = id;
    return deleteWord(w, old);
}

ResultCode orthography(Word &w) {
    OneWord *s = w.s;
    clear(s, kOrth);
    ResultCode rc = reserve(s, kOrth, 1);
    int64_t cursor = w.start;
    bool prevAlpha = false;
    uint16_t id = w.startRecord;
    while (rc_Ok(rc) && id != 0 && id != w.endRecord) {
        uint32_t type = 0;
        uint16_t next = 0;
        rc = readU32(s, w.hDb, id, LD_W_TYPE, &type);
        // The next word first: this one may go.
        if (rc_Ok(rc)) rc = ld(w)->pfNextInSent(w.hDb.pObj, w.hDb.tag, id, &next);
        if (rc_Failed(rc)) return rc;
        if (type == WORD_ALPHA) {
            uint16_t from = 0;
            rc = readU16(s, w.hDb, id, LD_W_FROMPOS, &from);
            // A record inside a part already written gets no join.
            if (rc_Ok(rc) && prevAlpha && from >= cursor) {
                rc = appendWork(w, cursor, from);
                if (rc_Ok(rc)) rc = appendRepeat(s, kOrth, '+', 1);
                cursor = from;
            }
            prevAlpha = true;
        } else if (type == WORD_DCT || type == WORD_MDE) {
            uint16_t from = 0;
            uint16_t to = 0;
            uint16_t priority = 1;
            rc = readU16(s, w.hDb, id, LD_W_FROMPOS, &from);
            if (rc_Ok(rc)) rc = readU16(s, w.hDb, id, LD_W_TOPOS, &to);
            if (rc_Ok(rc)) rc = fe_ReadU16Or(feDb(s, w.hDb), id, LD_W_PRIORITY, 1, &priority);
            if (rc_Failed(rc)) return rc;
            w.lastPriority = priority;
            if (to != cursor) {
                rc = appendPart(w, cursor, id, priority, from, to);
            } else if (w.partCount != 0) {
                rc = alternative(w, id, priority);
            }
            prevAlpha = false;
        } else {
            prevAlpha = false;
        }
        id = next;
    }
    if (rc_Failed(rc)) return rc;
    uint32_t endType = 0;
    rc = readU32(s, w.hDb, w.endRecord, LD_W_TYPE, &endType);
    if (rc_Ok(rc) && endType == WORD_ALPHA && prevAlpha) {
        uint16_t from = 0;
        rc = readU16(s, w.hDb, w.endRecord, LD_W_FROMPOS, &from);
        if (rc_Ok(rc) && from >= cursor) {
            rc = appendWork(w, cursor, from);
            if (rc_Ok(rc)) rc = appendRepeat(s, kOrth, '+', 1);
            cursor = from;
        }
    }
    if (rc_Ok(rc)) rc = appendWork(w, cursor, w.end);
    return rc;
}

// --- 3. Detection -------------------------------------------------------------------

ResultCode detection(Word &w, uint8_t uncovered) {
    OneWord *s = w.s;
    const OwBuffer &orth = buffer(s, kOrth);
    clear(s, kDetect);
    if (uncovered == 0) return append(s, kDetect, orth.pText, orth.length);
    bool first = false;
    ResultCode rc = setLayer(s, kDetection, 0, orth.pText, orth.length);
    if (rc_Ok(rc)) rc = execByDomain(s, kDetection, w.pDomain, &first);
    if (rc_Ok(rc)) rc = readLayer0(s, kDetection, kDetect);
    return rc;
}

// --- 4.1 Spelled parts -------------------------------------------------------------

// Markers and words behind the part [pos, e) (positions before the edits)
// follow a change of its length by d.
ResultCode followEdit(Word &w, int64_t e, int64_t d) {
    OneWord *s = w.s;
    const LingDbInterface *pLd = ld(w);
    OwMarkers &mk = *w.pMarkers;
    while (mk.cursor < mk.count && int64_t{mk.pArray[mk.cursor].curPos} - mk.base < e) {
        PpMarker &m = mk.pArray[mk.cursor++];
        const int64_t moved = int64_t{m.curPos} + s->shift;
        m.curPos = static_cast<uint32_t>(moved < 0 ? 0 : moved);
    }
    // Words before the resume word count the edits already.
    uint16_t sentence = 0;
    uint16_t id = 0;
    ResultCode rc = pLd->pfFindChild(w.hDb.pObj, w.hDb.tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc_Ok(rc)) rc = pLd->pfEnquireChild(w.hDb.pObj, w.hDb.tag, LD_WORD_REC, sentence, &id);
    while (rc_Ok(rc) && id != 0 && id != s->resumeWord) {
        uint32_t type = 0;
        uint16_t to = 0;
        rc = readU32(s, w.hDb, id, LD_W_TYPE, &type);
        if (rc_Ok(rc) && isShiftedWord(type)) {
            rc = readU16(s, w.hDb, id, LD_W_TOPOS, &to);
            if (rc_Ok(rc) && int64_t{to} - s->shift >= e) {
                const int64_t moved = int64_t{to} + d;
                if (moved < 0 || moved > kMaxPosition) return invalidArg(s);
                rc = writeU16(s, w.hDb, id, LD_W_TOPOS, static_cast<uint16_t>(moved));
            }
        }
        if (rc_Ok(rc)) rc = pLd->pfNextInSent(w.hDb.pObj, w.hDb.tag, id, &id);
    }
    // Words from the resume word on that start inside the word now count
    // the edit. The whole word is walked, not only up to the edit: the rule
    // split puts a word's later pieces before the span word that starts
    // with it, so the chain is in position order only word by word.
    while (rc_Ok(rc) && s->resumeWord != 0) {
        uint32_t type = 0;
        uint16_t from = 0;
        uint16_t to = 0;
        const uint16_t word = s->resumeWord;
        rc = readU16(s, w.hDb, word, LD_W_FROMPOS, &from);
        if (rc_Failed(rc) || int64_t{from} >= w.recordEnd) break;
        rc = readU32(s, w.hDb, word, LD_W_TYPE, &type);
        if (rc_Ok(rc) && isShiftedWord(type)) {
            rc = readU16(s, w.hDb, word, LD_W_TOPOS, &to);
            const int64_t newFrom = int64_t{from} + s->shift + (int64_t{from} >= e ? d : 0);
            const int64_t newTo = int64_t{to} + s->shift + (int64_t{to} >= e ? d : 0);
            if (rc_Ok(rc) && (newFrom < 0 || newTo < 0 || newFrom > kMaxPosition || newTo > kMaxPosition))
                return invalidArg(s);
            if (rc_Ok(rc)) rc = writeU16(s, w.hDb, word, LD_W_FROMPOS, static_cast<uint16_t>(newFrom));
            if (rc_Ok(rc)) rc = writeU16(s, w.hDb, word, LD_W_TOPOS, static_cast<uint16_t>(newTo));
        }
        if (rc_Ok(rc)) rc = pLd->pfNextInSent(w.hDb.pObj, w.hDb.tag, word, &s->resumeWord);
    }
    return rc;
}

// The spelled text in work buffer 3 replaces the part [pos, pos + length)
// of the working text.
ResultCode editSentence(Word &w, int64_t length) {
    OneWord *s = w.s;
    const OwBuffer &spelled = buffer(s, kSpelled);
    const int64_t pos = w.textPos;
    const int64_t e = pos + length;
    const int64_t d = int64_t{spelled.length} - length;
    const int64_t total = w.workLength;
    const int64_t at = pos + s->shift;
    const int64_t atEnd = e + s->shift;
    // The part must be text of this word; the sentence stays within the
    // database's 16-bit positions.
    if (pos < w.recordStart || e > w.recordEnd || at < 0 || atEnd > total || total + d + 1 > kMaxPosition)
        return invalidArg(s);
    if (d > 0) {
        auto *pGrown = static_cast<char *>(
            heap_Realloc(s->head.pContext->pHeap, *w.ppWork, static_cast<size_t>(total + d + 1)));
        if (pGrown == nullptr) return noMemory(s);
        *w.ppWork = pGrown;
    }
    char *pWork = *w.ppWork;
    std::memmove(pWork + atEnd + d, pWork + atEnd, static_cast<size_t>(total - atEnd + 1));
    std::memcpy(pWork + at, spelled.pText, spelled.length);
    w.workLength = static_cast<uint32_t>(total + d);
    detail(s, "Normalizing to: %s", pWork);
    w.textPos = e;
    ResultCode rc = followEdit(w, e, d);
    if (rc_Failed(rc)) return rc;
    s->shift = static_cast<int32_t>(int64_t{s->shift} + d);
    w.spelled = true;
    return kOk;
}

ResultCode spellPart(Word &w, char *pPart) {
    OneWord *s = w.s;
    const int64_t length = static_cast<int64_t>(std::strlen(pPart));
    const FeSharedObject &d = dctlkp(s);
    ResultCode rc =
        fe_dctlkp_AsInterface(d.pIface)->pfConvertToCanonicalToken(d.hObject.pObj, d.hObject.tag, w.pDomain, pPart);
    if (rc_Failed(rc)) return rc;
    clear(s, kOrth);
    rc = appendText(s, kOrth, pPart);
    bool first = false;
    if (rc_Ok(rc)) rc = setLayer(s, kSpell, 0, buffer(s, kOrth).pText, buffer(s, kOrth).length);
    if (rc_Ok(rc)) rc = execByDomain(s, kSpell, w.pDomain, &first);
    if (rc_Ok(rc)) rc = readLayer0(s, kSpell, kSpelled);
    if (rc_Ok(rc)) rc = editSentence(w, length);
    uint8_t language = ' ';
    if (rc_Ok(rc)) rc = fe_oneword_SpelledG2P(s, w.pDomain, buffer(s, kSpelled).pText, &language);
    if (rc_Ok(rc)) w.language = language;
    return rc;
}

// --- 4.2 Rule parts ----------------------------------------------------------------

// The analysis texts, kept while trees and rules use the work buffers.
struct RuleInput {
    Heap *pHeap;
    char *pBlock = nullptr;
    const char *pOrth = nullptr, *pCats = nullptr, *pClasses = nullptr;
    uint32_t length = 0;
    ~RuleInput() { heap_Free(pHeap, pBlock); }
};

ResultCode keepInput(OneWord *s, RuleInput *pIn) {
    const uint32_t length = buffer(s, 0).length;
    // The analysis keeps its three texts of one length.
    if (buffer(s, 1).length != length || buffer(s, 2).length != length) return invalidArg(s);
    pIn->pBlock = static_cast<char *>(heap_Malloc(pIn->pHeap, 3 * (uint64_t{length} + 1)));
    if (pIn->pBlock == nullptr) return noMemory(s);
    char *pAt = pIn->pBlock;
    const char **targets[3] = {&pIn->pOrth, &pIn->pCats, &pIn->pClasses};
    for (uint32_t i = 0; i < 3; ++i) {
        std::memcpy(pAt, buffer(s, i).pText, length + 1);
        *targets[i] = pAt;
        pAt += length + 1;
    }
    pIn->length = length;
    return kOk;
}

ResultCode setRuleInput(OneWord *s, const RuleInput &in) {
    ResultCode rc = setLayer(s, kOneWord, 0, in.pOrth, in.length);
    if (rc_Ok(rc)) rc = setLayer(s, kOneWord, 2, in.pCats, in.length);
    if (rc_Ok(rc)) rc = setLayer(s, kOneWord, 3, in.pClasses, in.length);
    return rc;
}

// A tree on the analysed part: *pDone when it appended something.
ResultCode treePart(Word &w, const RuleInput &in, G2PNode *pNode, bool whole, bool *pDone) {
    OneWord *s = w.s;
    *pDone = false;
    clear(s, kOrth);
    ResultCode rc = append(s, kOrth, in.pOrth, in.length);
    if (rc_Failed(rc)) return rc;
    const uint32_t before = buffer(s, kOwBufLayer1).length;
    uint16_t id = 0;
    if (whole) {
        rc = ld(w)->pfCreatePrev(w.hDb.pObj, w.hDb.tag, w.startRecord, &id);
        if (rc_Failed(rc)) return rc;
    }
    rc = fe_oneword_TreeG2P(s, id, w.hDb, pNode, 1);
    if (rc_Failed(rc)) return rc;
    *pDone = buffer(s, kOwBufLayer1).length > before;
    // A tree that found nothing leaves the part to the rules.
    if (whole && !*pDone) return deleteWord(w, id);
    if (whole) w.treeWord = id;
    return kOk;
}

// The first token of an output layer: leading blanks and '~' skipped, cut
// at the next blank or '~', into work buffer `index`.
ResultCode firstToken(OneWord *s, const char *pText, uint32_t length, uint32_t index) {
    uint32_t a = 0;
    while (a < length && (pText[a] == ' ' || pText[a] == '~')) ++a;
    uint32_t b = a;
    while (b < length && pText[b] != ' ' && pText[b] != '~') ++b;
    clear(s, index);
    ResultCode rc = reserve(s, index, 1);
    if (rc_Ok(rc)) rc = append(s, index, pText + a, b - a);
    return rc;
}

// The output of "one_word" into the layer strings.
ResultCode appendRuleOutput(Word &w) {
    OneWord *s = w.s;
    const char *pText = nullptr;
    uint32_t length = 0;
    ResultCode rc = readLayer(s, kOneWord, 0, &pText, &length);
    clear(s, kSpelled);
    if (rc_Ok(rc)) rc = reserve(s, kSpelled, 1);
    if (rc_Ok(rc)) rc = append(s, kSpelled, pText, length);
    if (rc_Ok(rc)) rc = readLayer(s, kOneWord, 2, &pText, &length);
    if (rc_Ok(rc)) rc = firstToken(s, pText, length, 1);
    if (rc_Ok(rc)) rc = readLayer(s, kOneWord, 4, &pText, &length);
    if (rc_Ok(rc)) rc = firstToken(s, pText, length, 2);
    if (rc_Failed(rc)) return rc;
    return fe_oneword_AppendLayers(s, buffer(s, kSpelled).pText, buffer(s, 1).pText, buffer(s, 2).pText, w.language,
                                   1);
}

ResultCode rulePart(Word &w, char *pPart, bool whole) {
    OneWord *s = w.s;
    // The text position follows the part's own characters, not the '+' and
    // '@' of its analysis.
    const int64_t length = static_cast<int64_t>(std::strlen(pPart));
    ResultCode rc = fe_oneword_StemAffixAnalysis(s, w.pDomain, pPart);
    if (rc_Failed(rc)) return rc;
    w.textPos += length;
    RuleInput in{s->head.pContext->pHeap};
    rc = keepInput(s, &in);
    if (rc_Ok(rc)) rc = setRuleInput(s, in);
    if (rc_Failed(rc)) return rc;

    bool done = false;
    G2PNode *pTree = fe_oneword_FindTree(s, w.pDomain);
    if (pTree != nullptr) {
        rc = treePart(w, in, pTree, whole, &done);
        if (rc_Failed(rc)) return rc;
        if (done) {
            w.language = domainCharacter(s, w.pDomain);
            return kOk;
        }
        rc = setRuleInput(s, in);
        if (rc_Failed(rc)) return rc;
    }
    if (rc_Ok(execFirstName(s, kOneWord, w.pDomain))) {
        w.language = domainCharacter(s, w.pDomain);
        return appendRuleOutput(w);
    }
    G2PNode *pNormal = fe_oneword_FindTree(s, "normal");
    if (pNormal != nullptr && pNormal != pTree) {
        rc = treePart(w, in, pNormal, whole, &done);
        if (rc_Failed(rc) || done) return rc;
    }
    rc = setRuleInput(s, in);
    if (rc_Ok(rc)) rc = execFirstName(s, kOneWord, "normal");
    if (rc_Ok(rc)) rc = appendRuleOutput(w);
    return rc;
}

// --- 4.3 Dictionary parts and literal characters ---------------------------------

ResultCode dictionaryPart(Word &w) {
    OneWord *s = w.s;
    // A mark the parts list has no word for: the grammar made it up.
    if (w.nextPart >= w.partCount) return invalidArg(s);
    const uint16_t id = w.parts[w.nextPart++];
    uint32_t type = 0;
    ResultCode rc = copyText(s, w.hDb, id, LD_W_PHON, 1, nullptr);
    if (rc_Ok(rc)) rc = copyText(s, w.hDb, id, LD_W_POS, 2, nullptr);
    if (rc_Ok(rc)) rc = copyText(s, w.hDb, id, LD_W_CGN, kSpelled, nullptr);
    if (rc_Ok(rc)) rc = readU32(s, w.hDb, id, LD_W_TYPE, &type);
    uint8_t language = 0;
    if (rc_Ok(rc)) rc = fe_ReadU8Or(feDb(s, w.hDb), id, LD_W_LNG, 0, &language);
    if (rc_Failed(rc)) return rc;
    w.language = language != 0 ? language : ' ';
    return fe_oneword_AppendLayers(s, buffer(s, 1).pText, buffer(s, 2).pText, buffer(s, kSpelled).pText, w.language,
                                   type == WORD_DCT ? 1 : 0);
}

ResultCode literal(Word &w, char c) {
    const char text[] = {static_cast<char>(chr_ToLowerCp437(static_cast<uint8_t>(c))), '\0'};
    char pos[] = "";
    char cgn[] = "";
    w.textPos += 1;
    return fe_oneword_AppendLayers(w.s, text, pos, cgn, ' ', 0);
}

ResultCode parts(Word &w) {
    OneWord *s = w.s;
    OwBuffer &out = buffer(s, kDetect);
    char *pOut = out.pText;
    const uint32_t length = out.length;
    w.textPos = w.start;
    ResultCode rc = kOk;
    uint32_t i = 0;
    while (i < length && rc_Ok(rc)) {
        const char c = pOut[i];
        if (c != kSpellMark && c != kRuleMark && c != kDictMark) {
            rc = literal(w, c);
            ++i;
            continue;
        }
        // The part runs to the next mark of its kind or the end.
        uint32_t j = i + 1;
        while (j < length && pOut[j] != c) ++j;
        if (j < length) pOut[j] = '\0';
        char *pPart = pOut + i + 1;
        const uint32_t partLength = j - i - 1;
        if (c == kDictMark) {
            w.textPos += partLength;
            rc = dictionaryPart(w);
        } else if (partLength != 0 && c == kSpellMark) {
            rc = spellPart(w, pPart);
        } else if (partLength != 0) {
            rc = rulePart(w, pPart, i == 0 && j + 1 >= length);
        }
        i = j + 1;
    }
    return rc;
}

// --- 5 and 6. Cross-token rules -------------------------------------------------

// `length` bytes of an output layer without its '~'.
ResultCode appendWithoutFillers(OneWord *s, uint32_t index, const char *pText, uint32_t length) {
    ResultCode rc = kOk;
    uint32_t a = 0;
    while (a < length && rc_Ok(rc)) {
        uint32_t b = a;
        while (b < length && pText[b] != '~') ++b;
        rc = append(s, index, pText + a, b - a);
        a = b + 1;
    }
    return rc;
}

// The first token of an output layer, or "*".
ResultCode appendToken(OneWord *s, uint32_t index, const char *pText, uint32_t length) {
    uint32_t a = 0;
    while (a < length && (pText[a] == ' ' || pText[a] == '~')) ++a;
    uint32_t b = a;
    while (b < length && pText[b] != ' ' && pText[b] != '~') ++b;
    return b > a ? append(s, index, pText + a, b - a) : appendText(s, index, "*");
}

ResultCode crossTokenPiece(Word &w, uint32_t from, uint32_t to, bool firstPiece) {
    OneWord *s = w.s;
    ResultCode rc = kOk;
    if (!firstPiece)
        for (uint32_t index : {kOwBufLayer1, kOwBufLayer2, kOwBufLayer3})
            if (rc_Ok(rc)) rc = appendRepeat(s, index, ' ', 1);
    const uint64_t n = to - from;
    for (int32_t layer = 0; layer < 3 && rc_Ok(rc); ++layer)
        rc = setLayer(s, kCrossToken, layer, buffer(s, static_cast<uint32_t>(layer)).pText + from, n);
    if (rc_Failed(rc)) return rc;
    // The fourth layer only when the grammar has it.
    const auto *pFourth = reinterpret_cast<const uint8_t *>(buffer(s, 3).pText + from);
    fe_DumpLayer(info(), &s->head, kCrossToken, 'L', 4, pFourth, static_cast<uint16_t>(n));
    const FeSharedObject &d = depes(s);
    rc = fe_depes_AsInterface(d.pIface)->pfSetLayerEx(d.hObject.pObj, d.hObject.tag, 3, pFourth,
                                                      static_cast<uint16_t>(n));
    bool first = false;
    if (rc_Ok(rc)) rc = execByDomain(s, kCrossToken, w.pDomain, &first);
    if (rc_Failed(rc)) return rc;
    if (first && w.language == 0) w.language = domainCharacter(s, w.pDomain);
    const char *pOut[3] = {nullptr, nullptr, nullptr};
    uint32_t lengths[3] = {0, 0, 0};
    for (int32_t layer = 0; layer < 3 && rc_Ok(rc); ++layer) rc = readLayer(s, kCrossToken, layer, &pOut[layer], &lengths[layer]);
    if (rc_Ok(rc)) rc = appendWithoutFillers(s, kOwBufLayer1, pOut[0], lengths[0]);
    if (rc_Ok(rc)) rc = appendToken(s, kOwBufLayer2, pOut[1], lengths[1]);
    if (rc_Ok(rc)) rc = appendToken(s, kOwBufLayer3, pOut[2], lengths[2]);
    return rc;
}

ResultCode crossToken(Word &w) {
    OneWord *s = w.s;
    const uint32_t length = buffer(s, kOwBufLayer1).length;
    ResultCode rc = kOk;
    for (uint32_t i = 0; i < 4 && rc_Ok(rc); ++i) {
        clear(s, i);
        rc = reserve(s, i, 1);
        if (rc_Ok(rc)) rc = append(s, i, buffer(s, kOwBufLayer1 + i).pText, buffer(s, kOwBufLayer1 + i).length);
    }
    if (rc_Failed(rc)) return rc;
    for (uint32_t index : {kOwBufLayer1, kOwBufLayer2, kOwBufLayer3}) clear(s, index);
    if (w.language == ' ') w.language = 0;
    const char *pLayer1 = buffer(s, 0).pText;
    uint32_t from = 0;
    for (uint32_t i = 0; i <= length && rc_Ok(rc); ++i) {
        if (i < length && !isWordSeparator(pLayer1[i])) continue;
        rc = crossTokenPiece(w, from, i, from == 0);
        from = i + 1;
    }
    return rc;
}

// --- 7. The word --------------------------------------------------------------------

ResultCode writeWord(Word &w, uint16_t id) {
    OneWord *s = w.s;
    const int64_t from = w.recordStart + (w.spelled ? w.entryShift : 0);
    const int64_t to = w.recordEnd + (w.spelled ? s->shift : 0);
    if (from < 0 || to < from || to > kMaxPosition) return invalidArg(s);
    const OwBuffer &phon = buffer(s, kOwBufLayer1);
    const OwBuffer &pos = buffer(s, kOwBufLayer2);
    const OwBuffer &cgn = buffer(s, kOwBufLayer3);
    ResultCode rc = writeU16(s, w.hDb, id, LD_W_FROMPOS, static_cast<uint16_t>(from));
    if (rc_Ok(rc)) rc = writeU32(s, w.hDb, id, LD_W_TYPE, WORD_CROSSTOKEN);
    if (rc_Ok(rc)) rc = writeU16(s, w.hDb, id, LD_W_TOPOS, static_cast<uint16_t>(to));
    if (rc_Ok(rc)) rc = writeBytes(s, w.hDb, id, LD_W_PHON, phon.pText, uint64_t{phon.length} + 1);
    if (rc_Ok(rc)) rc = writeBytes(s, w.hDb, id, LD_W_POS, pos.pText, uint64_t{pos.length} + 1);
    if (rc_Ok(rc)) rc = writeBytes(s, w.hDb, id, LD_W_CGN, cgn.pText, uint64_t{cgn.length} + 1);
    if (rc_Ok(rc)) rc = writeU16(s, w.hDb, id, LD_W_PRIORITY, w.lastPriority);
    if (rc_Ok(rc)) rc = writeU8(s, w.hDb, id, LD_W_LNG, w.language == ' ' ? 0 : w.language);
    return rc;
}

ResultCode processWord(Word &w, uint8_t uncovered) {
    OneWord *s = w.s;
    ResultCode rc = bounds(w);
    if (rc_Ok(rc)) rc = orthography(w);
    if (rc_Ok(rc)) rc = detection(w, uncovered);
    if (rc_Ok(rc)) rc = parts(w);
    if (rc_Failed(rc)) return rc;
    uint16_t id = w.treeWord;
    if (id != 0) {
        // The tree's word: one part of speech and one case-gender.
        cut(s, kOwBufLayer2, 1);
        cut(s, kOwBufLayer3, 1);
    } else {
        rc = crossToken(w);
        if (rc_Ok(rc)) rc = ld(w)->pfCreatePrev(w.hDb.pObj, w.hDb.tag, w.startRecord, &id);
        if (rc_Failed(rc)) return rc;
    }
    rc = writeWord(w, id);
    for (uint32_t i = 0; i < w.partCount && rc_Ok(rc); ++i) rc = deleteWord(w, w.parts[i]);
    return rc;
}

}  // namespace

ResultCode fe_oneword_ProcessWord(OneWord *s, char **ppWork, const char *pDomain, HandlePair hDb, uint16_t wordStart,
                                  uint16_t wordEnd, OwMarkers *pMarkers, uint8_t uncovered) {
    Word w{};
    w.s = s;
    w.ppWork = ppWork;
    w.workLength = static_cast<uint32_t>(std::strlen(*ppWork));
    w.pDomain = pDomain;
    w.hDb = hDb;
    w.pMarkers = pMarkers;
    w.startRecord = wordStart;
    w.endRecord = wordEnd;
    w.lastPriority = 1;
    w.language = ' ';
    w.entryShift = s->shift;
    return processWord(w, uncovered);
}

}  // namespace nlex
