// The part-of-speech stage: a building pass that writes the three layers,
// one run of "partofspeech", and a write-back pass that gives the decision
// to the matching alternatives of each position and settles the others.
#include "fe/fe_pos.h"

#include <cstring>

#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_words.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// The same name selects the module to run and labels the layer dumps.
constexpr char kModuleName[] = "partofspeech";
constexpr uint8_t kFiller = '~';
constexpr uint8_t kJoin = '\\';

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::Pos); }

// A distinct alternative of one position; the texts lie in the database.
struct Entry {
    // The lengths tell what is still to be written: enter() stores 0 for a text that an earlier
    // entry of the position already brought, and closePosition() skips texts of length 0.
    const uint8_t *pPos;
    uint16_t posLength;
    const uint8_t *pCgn;
    uint16_t cgnLength;
    uint16_t priority;
};

bool sameText(const uint8_t *pA, uint16_t aLength, const uint8_t *pB, uint16_t bLength) {
    // The length test comes first, so memcmp reads no further than either text; two empty texts
    // are equal without a look at their pointers.
    return aLength == bLength && (aLength == 0 || std::memcmp(pA, pB, aLength) == 0);
}

struct Stage {
    FeObjectHead *pHead;
    FeDb db;
    FeSentence sentence;
};

// What a considered record holds.
struct Word {
    // The span is [from, to), so to - from is the word's length in the orthography layer.
    uint16_t from;
    uint16_t to;
    uint8_t *pPos;
    uint16_t posLength;
    uint8_t *pCgn;
    uint16_t cgnLength;
    uint16_t priority;
};

// The type of a record; `*pConsidered` is false for the records both
// passes skip.
ResultCode readType(const Stage &st, uint16_t id, bool *pConsidered) {
    uint32_t type = 0;
    // A failed read leaves *pConsidered false, which looks like a skipped record, so both passes
    // test the return code before they look at the flag.
    const ResultCode rc = fe_ReadU32(st.db, id, LD_W_TYPE, &type);
    *pConsidered = rc_Ok(rc) && fe_IsTranscribedWord(type);
    return rc;
}

ResultCode readWord(const Stage &st, uint16_t id, Word *pWord) {
    *pWord = Word{};
    ResultCode rc = fe_ReadWordSpan(info(), st.pHead, st.db, id, st.sentence.length, &pWord->from, &pWord->to);
    if (rc_Ok(rc)) rc = fe_ReadText(st.db, id, LD_W_POS, &pWord->pPos, &pWord->posLength);
    if (rc_Ok(rc)) rc = fe_ReadText(st.db, id, LD_W_CGN, &pWord->pCgn, &pWord->cgnLength);
    bool hasPriority = false;
    // The priority is optional: when unset it stays at the 0 of Word{}, which sorts behind any
    // priority above 0. The two texts before it have no such default, and a failure to read them
    // ends the pass.
    if (rc_Ok(rc)) rc = fe_IsSet(st.db, id, LD_W_PRIORITY, &hasPriority);
    if (rc_Ok(rc) && hasPriority) rc = fe_ReadU16(st.db, id, LD_W_PRIORITY, &pWord->priority);
    return rc;
}

// The three layers of the sentence being built.
struct Layers {
    // All three have the same length whenever closePosition() has succeeded, so a place in one
    // layer stands for the same place in the others.
    FeText orth;
    FeText pos;
    FeText cgn;
    Layers(const FeModuleInfo &i, const FeObjectHead *pHead) : orth(i, pHead), pos(i, pHead), cgn(i, pHead) {}
};

// A new alternative adds an entry unless its two texts are both known.
ResultCode enter(FeList<Entry> &entries, const Word &w) {
    // The two texts are looked up separately, each against all entries so far. Alternatives (N, m)
    // and (N, f) of equal priority give the entries (N, m) and (empty, f), so the layers show N
    // once and m\f. A known text keeps the priority of the entry that first brought it, even if w
    // ranks higher.
    bool posKnown = false;
    bool cgnKnown = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        posKnown = posKnown || sameText(entries[i].pPos, entries[i].posLength, w.pPos, w.posLength);
        cgnKnown = cgnKnown || sameText(entries[i].pCgn, entries[i].cgnLength, w.pCgn, w.cgnLength);
    }
    if (posKnown && cgnKnown) return kOk;
    return entries.push(Entry{w.pPos, posKnown ? uint16_t{0} : w.posLength, w.pCgn,
                              cgnKnown ? uint16_t{0} : w.cgnLength, w.priority});
}

// Writes one position's entries, highest priority first (equal priorities
// in the order met), and pads the three layers to one width.
ResultCode closePosition(Layers &l, FeList<Entry> &entries, uint32_t wordLength) {
    // Insertion sort. The strict < stops at an equal priority, so 1, 3, 3 comes out as 3, 3, 1
    // with the two 3s in their first order.
    for (size_t i = 1; i < entries.size(); ++i) {
        const Entry e = entries[i];
        size_t j = i;
        for (; j > 0 && entries[j - 1].priority < e.priority; --j) entries[j] = entries[j - 1];
        entries[j] = e;
    }
    // The layers already hold the earlier positions, so this position's widths are measured from
    // here, with each '\' included.
    const uint32_t posBefore = l.pos.length();
    const uint32_t cgnBefore = l.cgn.length();
    ResultCode rc = kOk;
    for (size_t i = 0; rc_Ok(rc) && i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (e.posLength > 0) {
            if (i > 0) rc = l.pos.push(kJoin);
            if (rc_Ok(rc)) rc = l.pos.append(e.pPos, e.posLength);
        }
        if (rc_Ok(rc) && e.cgnLength > 0) {
            if (i > 0 && l.cgn.length() > 0) rc = l.cgn.push(kJoin);
            if (rc_Ok(rc)) rc = l.cgn.append(e.pCgn, e.cgnLength);
        }
    }
    if (rc_Failed(rc)) return rc;
    const uint32_t p = l.pos.length() - posBefore;
    const uint32_t c = l.cgn.length() - cgnBefore;
    // The orthography already holds the word, so when both texts fit, the word's own length is the
    // width.
    if (p <= wordLength && c <= wordLength) {
        rc = l.pos.fill(kFiller, wordLength - p);
        if (rc_Ok(rc)) rc = l.cgn.fill(kFiller, wordLength - c);
        return rc;
    }
    // At least one text is longer than the word, so the word is padded too. With word 3, part of
    // speech 5 and case-gender 2 the width is 5: orth gets 2 fillers, cgn 3 and pos none.
    const uint32_t widest = p > c ? p : c;
    rc = l.orth.fill(kFiller, widest - wordLength);
    if (rc_Ok(rc)) rc = p < c ? l.pos.fill(kFiller, c - p) : l.cgn.fill(kFiller, p - c);
    return rc;
}

// A position is closed only when a record with another from-position turns up, since nothing marks
// its last alternative. Alternatives must therefore be neighbours among the considered records: a
// from-position met again after a different one opens a new position.
ResultCode buildingPass(const Stage &st, Layers &l) {
    FeList<Entry> entries(info(), st.pHead);
    const uint8_t *pText = st.sentence.pText;
    bool first = true;
    uint16_t positionFrom = 0;
    uint32_t wordLength = 0;
    uint16_t id = 0;
    ResultCode rc = fe_FirstWord(st.db, st.sentence.id, &id);
    for (; rc_Ok(rc) && id != 0; rc = fe_NextWord(st.db, id, &id)) {
        bool considered = false;
        rc = readType(st, id, &considered);
        if (rc_Failed(rc)) return rc;
        // The loop header still steps to the next record, so a skipped record neither closes nor
        // splits a position.
        if (!considered) continue;
        Word w;
        rc = readWord(st, id, &w);
        if (rc_Failed(rc)) return rc;
        // The flag is needed beside positionFrom because 0 is a real from-position.
        if (first || w.from != positionFrom) {
            if (!first) {
                // The finished position must be padded before the separators go in, or its padding
                // would land behind them.
                rc = closePosition(l, entries, wordLength);
                // The one character before the word; a word at the text's
                // start has none, a blank keeps the layers aligned.
                if (rc_Ok(rc)) rc = l.orth.push(w.from > 0 ? pText[w.from - 1] : ' ');
                if (rc_Ok(rc)) rc = l.pos.push(' ');
                if (rc_Ok(rc)) rc = l.cgn.push(' ');
            }
            // The first alternative's span supplies the word and its width; the ends of later
            // alternatives are not compared with it.
            if (rc_Ok(rc)) rc = l.orth.append(pText + w.from, w.to - w.from);
            if (rc_Failed(rc)) return rc;
            entries.clear();
            first = false;
            positionFrom = w.from;
            wordLength = w.to - w.from;
        }
        rc = enter(entries, w);
        if (rc_Failed(rc)) return rc;
    }
    // No later record closes the last position, so it is done here. A sentence without a
    // considered record leaves the layers empty.
    if (rc_Ok(rc) && !first) rc = closePosition(l, entries, wordLength);
    return rc;
}

// The decision layers read as tokens: runs of characters other than '~',
// ' ' and NUL; a NUL ends the layer.
struct Tokens {
    const uint8_t *pText;
    uint16_t length;
    // The cursor stays at length once the text is used up, so each further call gives an empty
    // token: "N~~ V" yields N, then V, then empty tokens.
    uint16_t at;

    void next(const uint8_t **ppToken, uint16_t *pLength) {
        while (at < length && (pText[at] == kFiller || pText[at] == ' ')) ++at;
        // Going straight to length makes the NUL final; later calls cannot pick up what lies
        // behind it.
        if (at < length && pText[at] == 0) at = length;
        const uint16_t start = at;
        while (at < length && pText[at] != kFiller && pText[at] != ' ' && pText[at] != 0) ++at;
        *ppToken = pText + start;
        *pLength = static_cast<uint16_t>(at - start);
    }
};

bool contains(const uint8_t *pText, uint16_t length, const uint8_t *pToken, uint16_t tokenLength) {
    // An empty token is found in any text, so a position past the module's last token matches each
    // of its alternatives.
    if (tokenLength == 0) return true;
    // The index is 32 bits wide so that the sum cannot wrap at 65536. This is a substring test,
    // not a test of whole alternatives between '\': N is found in A\N and also in NP.
    for (uint32_t i = 0; i + tokenLength <= length; ++i)
        if (std::memcmp(pText + i, pToken, tokenLength) == 0) return true;
    return false;
}

bool isWildcard(const uint8_t *pText, uint16_t length) { return length == 1 && pText[0] == '*'; }

// A text field cut at its first '\'.
ResultCode cutAtJoin(const Stage &st, uint16_t id, uint8_t field) {
    uint8_t *pText = nullptr;
    uint16_t length = 0;
    const ResultCode rc = fe_ReadText(st.db, id, field, &pText, &length);
    if (rc_Failed(rc)) return rc;
    const void *pJoin = std::memchr(pText, kJoin, length);
    if (pJoin == nullptr) return kOk;
    // Only a text with a '\' is rewritten: N\A becomes N, and a text that starts with '\' becomes
    // empty.
    return fe_WriteText(info(), st.pHead, st.db, id, field, pText,
                        static_cast<size_t>(static_cast<const uint8_t *>(pJoin) - pText));
}

// The records of a position that did not match: deleted when another of
// the position matched, else kept with their texts cut.
ResultCode settle(const Stage &st, const FeList<uint16_t> &pending, bool matched) {
    // The records were held back until the position was complete, because their fate depends on
    // alternatives that may come later in the chain.
    ResultCode rc = kOk;
    for (size_t i = 0; rc_Ok(rc) && i < pending.size(); ++i) {
        if (matched) {
            rc = st.db.pOps->pfDeleteRec(st.db.pObj, st.db.tag, pending[i]);
        } else {
            rc = cutAtJoin(st, pending[i], LD_W_POS);
            if (rc_Ok(rc)) rc = cutAtJoin(st, pending[i], LD_W_CGN);
        }
    }
    return rc;
}

// Positions are split by the same rule as in buildingPass(), and that agreement alone pairs the
// k-th token of each layer with the k-th position. A change to the filter or to the from-position
// test in one pass must be made in the other too.
ResultCode writeBackPass(const Stage &st, Tokens posTokens, Tokens cgnTokens) {
    FeList<uint16_t> pending(info(), st.pHead);
    bool first = true;
    bool matched = false;
    uint16_t positionFrom = 0;
    const uint8_t *pPosToken = nullptr;
    uint16_t posTokenLength = 0;
    const uint8_t *pCgnToken = nullptr;
    uint16_t cgnTokenLength = 0;
    uint16_t id = 0;
    ResultCode rc = fe_FirstWord(st.db, st.sentence.id, &id);
    for (; rc_Ok(rc) && id != 0; rc = fe_NextWord(st.db, id, &id)) {
        bool considered = false;
        rc = readType(st, id, &considered);
        if (rc_Failed(rc)) return rc;
        if (!considered) continue;
        uint16_t from = 0;
        uint16_t to = 0;
        uint8_t *pPos = nullptr;
        uint16_t posLength = 0;
        rc = fe_ReadWordSpan(info(), st.pHead, st.db, id, st.sentence.length, &from, &to);
        if (rc_Ok(rc)) rc = fe_ReadText(st.db, id, LD_W_POS, &pPos, &posLength);
        if (rc_Failed(rc)) return rc;
        if (first || from != positionFrom) {
            // By now id is the first record of the next position, so only records the walk has
            // left behind are deleted.
            if (!first) rc = settle(st, pending, matched);
            if (rc_Failed(rc)) return rc;
            pending.clear();
            matched = false;
            first = false;
            positionFrom = from;
            // Both readers advance once per position, whatever its number of alternatives, which
            // keeps the two layers in step.
            posTokens.next(&pPosToken, &posTokenLength);
            cgnTokens.next(&pCgnToken, &cgnTokenLength);
        }
        // A match does not end the position: each alternative that holds the token is rewritten.
        // With the token "*" each one matches and receives "*" itself as LD_W_POS.
        if (contains(pPos, posLength, pPosToken, posTokenLength) || isWildcard(pPosToken, posTokenLength) ||
            isWildcard(pPos, posLength)) {
            rc = fe_WriteText(info(), st.pHead, st.db, id, LD_W_POS, pPosToken, posTokenLength);
            if (rc_Ok(rc)) rc = fe_WriteText(info(), st.pHead, st.db, id, LD_W_CGN, pCgnToken, cgnTokenLength);
            matched = true;
        } else {
            rc = pending.push(id);
        }
        if (rc_Failed(rc)) return rc;
    }
    if (rc_Ok(rc) && !first) rc = settle(st, pending, matched);
    return rc;
}

ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    Stage st{pHead, fe_Db(info(), pHead, pDb, dbTag), {}};
    ResultCode rc = fe_ReadSentence(st.db, &st.sentence);
    if (rc_Failed(rc) || st.sentence.length == 0) return rc;

    Layers l(info(), pHead);
    rc = buildingPass(st, l);
    if (rc_Failed(rc)) return rc;

    const FeSharedObject *pSlot = fe_Shared(info(), pHead, kFeDepes);
    const DepesInterface *pDepes = fe_depes_AsInterface(pSlot->pIface);
    void *pObj = pSlot->hObject.pObj;
    const uint32_t tag = pSlot->hObject.tag;
    // All three layers must be in place before the module runs; its results are then read from
    // layers 1 and 2 of the same object.
    rc = pDepes->pfSetLayer(pObj, tag, 0, l.orth.data(), l.orth.length());
    if (rc_Ok(rc)) rc = pDepes->pfSetLayer(pObj, tag, 1, l.pos.data(), l.pos.length());
    if (rc_Ok(rc)) rc = pDepes->pfSetLayer(pObj, tag, 2, l.cgn.data(), l.cgn.length());
    if (rc_Failed(rc)) return rc;
    // The dumps count the layers from 1, the depes interface from 0.
    fe_DumpLayer(info(), pHead, kModuleName, 'L', 1, l.orth.data(), l.orth.length());
    fe_DumpLayer(info(), pHead, kModuleName, 'L', 2, l.pos.data(), l.pos.length());
    fe_DumpLayer(info(), pHead, kModuleName, 'L', 3, l.cgn.data(), l.cgn.length());
    rc = pDepes->pfExecModule(pObj, tag, kModuleName);
    Tokens posTokens{};
    Tokens cgnTokens{};
    uint8_t *pOut = nullptr;
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, tag, 1, &pOut, &posTokens.length);
    // The pointer is stored before the return code is tested; nothing reads it until the check
    // below has passed.
    posTokens.pText = pOut;
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, tag, 2, &pOut, &cgnTokens.length);
    cgnTokens.pText = pOut;
    if (rc_Failed(rc)) return rc;
    fe_DumpLayer(info(), pHead, kModuleName, 'O', 2, posTokens.pText, posTokens.length);
    fe_DumpLayer(info(), pHead, kModuleName, 'O', 3, cgnTokens.pText, cgnTokens.length);
    return writeBackPass(st, posTokens, cgnTokens);
}

constexpr FeModuleSteps kSteps = {nullptr, nullptr, nullptr};

// The stage keeps no data beyond the common head, hence the plain head size and no steps of its
// own.
constexpr const StageInterface &kInterface = kFeDatabaseStage<FeModule::Pos, kSteps, sizeof(FeObjectHead), process>;

}  // namespace

ResultCode fe_pos_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
