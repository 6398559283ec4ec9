// The homograph stage: a validation pass that lets the grammar judge every
// member of every group of readings, then a selection pass that keeps one
// record per group.
#include "fe/fe_hmogrph.h"

#include "fe/depes_codes.h"
#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_words.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"

namespace nlex {

namespace {

constexpr char kModuleName[] = "disambiguate_homographs";
constexpr uint8_t kMark = 0x15;
constexpr uint8_t kFiller = '~';
constexpr uint32_t kMaxTagExcess = 10;    // a tag this much longer than the core is rejected
constexpr uint32_t kReversingPos = 0x40;  // part-of-speech marker value that reverses the choice
constexpr int kWordsBefore = 4;           // word starts counted back, the word's own included
constexpr int kWordsAfter = 3;            // word ends counted forward

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::Hmogrph); }

// '_' parts words just like a blank, so "a_b" counts as two words in the context window;
// punctuation does not part words.
bool isSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '_'; }

// The text a reading is judged in.
struct Window {
    // Offsets into the sentence text, with end exclusive.
    uint16_t start;
    uint16_t end;
};

// Three words before the word (the fourth word start met scanning back,
// the word's own counting when a separator precedes it) and three words
// after it (the third word end met scanning on from the character after
// LD_W_TOPOS).
Window contextWindow(const FeSentence &s, uint16_t from, uint16_t to) {
    // Starts out as the whole text, so a side with too few words simply reaches the start or end
    // of the sentence.
    Window w{0, s.length};
    int starts = 0;
    // In "a b c d e f" with from 8 (the 'e'), starts are met at 8, 6, 4 and 2, so the window opens
    // at 2 with "b c d" before the word. Offset 0 is not tested, since nothing precedes it; the
    // default start covers it.
    for (uint32_t q = from; q >= 1; --q) {
        if (q < s.length && !isSeparator(s.pText[q]) && isSeparator(s.pText[q - 1]) && ++starts == kWordsBefore) {
            w.start = static_cast<uint16_t>(q);
            break;
        }
    }
    int ends = 0;
    // LD_W_TOPOS is exclusive, so starting one past it skips the separator that ends the word
    // itself. In "a b c d e f g h i" with to 9, ends are met at 11, 13 and 15, and the window
    // closes at 15, after "f g h".
    for (uint32_t q = static_cast<uint32_t>(to) + 1; q < s.length; ++q) {
        if (isSeparator(s.pText[q]) && !isSeparator(s.pText[q - 1]) && ++ends == kWordsAfter) {
            w.end = static_cast<uint16_t>(q);
            break;
        }
    }
    return w;
}

// What both passes need during one call. It is filled by process and handed on as const; changes
// go to the database, not to this struct.
struct Stage {
    FeObjectHead *pHead;
    FeDb db;
    FeSentence sentence;
    const DepesInterface *pDepes;
    HandlePair hDepes;
    const DctLkpInterface *pLkp;
    HandlePair hLkp;
};

// The record is marked rather than deleted, so the walk in validationPass can go on from it and
// selectionPass still finds a candidate even when each reading of a group was rejected. The answer
// is that of the write, so a rejection is not itself a failure.
ResultCode reject(const Stage &st, uint16_t id) {
    log_Diagnostic(st.pHead->pContext->pLogger, info().pLogTag, kLogLevelDetail, 0, "Homograph validation not OK");
    return fe_WriteU16(st.db, id, LD_W_PRIORITY, 0);
}

// Judges one reading in the window; a rejected one gets priority 0.
ResultCode validate(const Stage &st, uint16_t id, Window w, FeText &l1, FeText &l2) {
    bool hasTag = false;
    ResultCode rc = fe_IsSet(st.db, id, LD_W_TNTAG, &hasTag);
    // A reading without a tag, or with an empty one, cannot be judged and keeps its priority.
    if (rc_Failed(rc) || !hasTag) return rc;
    uint8_t *pTag = nullptr;
    uint16_t tagLength = 0;
    rc = fe_ReadText(st.db, id, LD_W_TNTAG, &pTag, &tagLength);
    if (rc_Failed(rc) || tagLength == 0) return rc;
    uint16_t from = 0;
    uint16_t to = 0;
    rc = fe_ReadWordSpan(info(), st.pHead, st.db, id, st.sentence.length, &from, &to);
    if (rc_Failed(rc)) return rc;

    const uint8_t *pText = st.sentence.pText;
    // Bounded by the word's end: a word made up of punctuation alone gives an empty core at that
    // end, and the steps below still work with length 0.
    uint32_t coreStart = from;
    while (coreStart < to && st.pLkp->pfIsPunctuation(st.hLkp.pObj, st.hLkp.tag, pText[coreStart]) != 0)
        ++coreStart;
    uint32_t coreEnd = to;
    while (coreEnd > coreStart && st.pLkp->pfIsPunctuation(st.hLkp.pObj, st.hLkp.tag, pText[coreEnd - 1]) != 0)
        --coreEnd;
    const uint32_t coreLength = coreEnd - coreStart;
    // With a core of 4 characters, a tag of 13 still goes to the module and one of 14 is rejected
    // here.
    if (tagLength >= coreLength + kMaxTagExcess) return reject(st, id);

    // The window was taken from the group's latest member, whose span may
    // end before this one's: it always holds the whole core.
    const uint32_t start = w.start < coreStart ? w.start : coreStart;
    const uint32_t end = w.end > coreEnd ? w.end : coreEnd;
    // At most one of the two pads is nonzero. They bring core and tag to the same width, so that
    // both marks stand at the same offsets in the two layers.
    const uint32_t tagPad = tagLength > coreLength ? tagLength - coreLength : 0;
    const uint32_t corePad = coreLength > tagLength ? coreLength - tagLength : 0;

    // The buffers are shared by all calls of a pass, so they must be emptied first. Both layers
    // then come out equally long: with start 2, core 8 to 12, end 20 and a tag of 6, layer 0 has
    // 6+1+4+2+1+8 = 22 bytes and layer 1 has 6+1+6+0+1+8 = 22.
    l1.clear();
    l2.clear();
    rc = l1.append(pText + start, coreStart - start);
    if (rc_Ok(rc)) rc = l1.push(kMark);
    if (rc_Ok(rc)) rc = l1.append(pText + coreStart, coreLength);
    if (rc_Ok(rc)) rc = l1.fill(kFiller, tagPad);
    if (rc_Ok(rc)) rc = l1.push(kMark);
    if (rc_Ok(rc)) rc = l1.append(pText + coreEnd, end - coreEnd);
    if (rc_Ok(rc)) rc = l2.fill(' ', coreStart - start);
    if (rc_Ok(rc)) rc = l2.push(kMark);
    if (rc_Ok(rc)) rc = l2.append(pTag, tagLength);
    if (rc_Ok(rc)) rc = l2.fill(kFiller, corePad);
    if (rc_Ok(rc)) rc = l2.push(kMark);
    if (rc_Ok(rc)) rc = l2.fill(' ', end - coreEnd);
    if (rc_Failed(rc)) return rc;

    void *pObj = st.hDepes.pObj;
    const uint32_t tag = st.hDepes.tag;
    // The order matters: setting layer 0 blanks the others, so a tag layer set before it would be
    // lost.
    rc = st.pDepes->pfSetLayer(pObj, tag, 0, l1.data(), l1.length());
    if (rc_Ok(rc)) rc = st.pDepes->pfSetLayer(pObj, tag, 1, l2.data(), l2.length());
    if (rc_Failed(rc)) return rc;
    // The dumps count layers from 1, so dump 1 is depes layer 0.
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 1, l1.data(), l1.length());
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 2, l2.data(), l2.length());
    rc = st.pDepes->pfExecModule(pObj, tag, kModuleName);
    if (rc_Failed(rc)) return rc;
    uint8_t *pOut = nullptr;
    uint16_t outLength = 0;
    rc = st.pDepes->pfGetLayer(pObj, tag, 0, &pOut, &outLength);
    if (rc_Failed(rc)) return rc;
    fe_DumpLayer(info(), st.pHead, kModuleName, 'O', 1, pOut, outLength);
    // One surviving mark is enough to reject; an empty output accepts the reading.
    for (uint16_t i = 0; i < outLength; ++i)
        if (pOut[i] == kMark) return reject(st, id);
    return kOk;
}

// Every member of every group, once; a record without a fellow is left.
ResultCode validationPass(const Stage &st) {
    FeText l1(info(), st.pHead);
    FeText l2(info(), st.pHead);
    uint16_t id = 0;
    ResultCode rc = fe_FirstWord(st.db, st.sentence.id, &id);
    bool seenDct = false;
    uint16_t groupFrom = 0;
    uint16_t firstId = 0;
    bool firstValidated = false;
    for (; rc_Ok(rc) && id != 0; rc = fe_NextWord(st.db, id, &id)) {
        uint32_t type = 0;
        rc = fe_ReadU32(st.db, id, LD_W_TYPE, &type);
        if (rc_Failed(rc)) return rc;
        if (type != WORD_DCT) continue;
        uint16_t from = 0;
        uint16_t to = 0;
        rc = fe_ReadWordSpan(info(), st.pHead, st.db, id, st.sentence.length, &from, &to);
        if (rc_Failed(rc)) return rc;
        // A new position opens a group. Its first record is only remembered, because it needs
        // judging only if a second one with the same position turns up.
        if (!seenDct || from != groupFrom) {
            seenDct = true;
            groupFrom = from;
            firstId = id;
            firstValidated = false;
            continue;
        }
        // Taken from the current member and used for the first one too, although their ends may
        // differ; validate widens it where needed.
        const Window w = contextWindow(st.sentence, from, to);
        if (!firstValidated) {
            rc = validate(st, firstId, w, l1, l2);
            if (rc_Failed(rc)) return rc;
            firstValidated = true;
        }
        rc = validate(st, id, w, l1, l2);
        if (rc_Failed(rc)) return rc;
    }
    return rc;
}

// The current choice of a group.
struct Choice {
    uint16_t id;
    uint16_t priority;
    uint8_t language;
    bool languageDiffered;  // from the reference language when it was chosen
};

// One record per group; deletions wait until the walk has moved on.
ResultCode selectionPass(const Stage &st, const PpMarker *pMarkers, uint16_t markerCount) {
    // Relies on the priorities left by validationPass and walks the chain once, holding the best
    // record so far for the current group.
    uint16_t id = 0;
    ResultCode rc = fe_FirstWord(st.db, st.sentence.id, &id);
    uint16_t markerIndex = 0;
    bool reversed = false;
    bool seenDct = false;
    uint16_t lastDctFrom = 0;
    uint8_t reference = 1;
    Choice choice{};
    uint16_t pendingDelete = 0;
    while (rc_Ok(rc) && id != 0) {
        uint32_t type = 0;
        uint16_t from = 0;
        rc = fe_ReadU32(st.db, id, LD_W_TYPE, &type);
        if (rc_Ok(rc)) rc = fe_ReadU16(st.db, id, LD_W_FROMPOS, &from);
        if (rc_Failed(rc)) return rc;
        const bool newGroup = !seenDct || from != lastDctFrom;
        // Must come before the marker loop: a reversing marker taken up for this very record would
        // otherwise be cleared at once. Later members of the group keep the flag.
        if (newGroup) reversed = false;
        // The index only moves forward, so each marker is looked at once, by the first record
        // whose position reaches it. This relies on markers being in order of position.
        for (; markerIndex < markerCount && fe_MarkerPos(pMarkers, markerIndex) <= from; ++markerIndex) {
            const PpMarker &m = pMarkers[markerIndex];
            if (m.type == MARKER_SET_PARTOFSPEECH && m.value.number == kReversingPos) reversed = true;
        }
        if (type == WORD_DCT) {
            uint16_t priority = 0;
            uint8_t language = 0;
            bool hasLanguage = false;
            rc = fe_ReadU16(st.db, id, LD_W_PRIORITY, &priority);
            if (rc_Ok(rc)) rc = fe_IsSet(st.db, id, LD_W_LNG, &hasLanguage);
            if (rc_Ok(rc) && hasLanguage) rc = fe_ReadU8(st.db, id, LD_W_LNG, &language);
            if (rc_Failed(rc)) return rc;
            // Compared before the reference changes below, so the flag tells how the language
            // stood against the choices made earlier.
            const Choice member{id, priority, language, language != reference};
            if (newGroup) {
                choice = member;
                if (language != 0) reference = language;
            } else {
                const bool ranksHigher =
                    priority > choice.priority || (priority == choice.priority && choice.languageDiffered &&
                                                   language == 0 && choice.language != 0);
                // Without reversal a member must rank higher to replace the choice, so ties keep
                // the earlier one; with reversal it replaces the choice unless it ranks higher.
                // Priorities 3, 5, 2 keep the 5 normally and the 2 when reversed.
                if (ranksHigher != reversed) {
                    pendingDelete = choice.id;
                    choice = member;
                    // A choice without a language puts the reference back to its initial 1,
                    // whereas a group's first member without one leaves it alone.
                    reference = language != 0 ? language : 1;
                } else {
                    pendingDelete = id;
                }
            }
            seenDct = true;
            lastDctFrom = from;
        }
        rc = fe_NextWord(st.db, id, &id);
        // The loser may be the record just visited, whose link is needed to find the next one, so
        // it goes only after the step. Each step yields at most one loser, and 0 can stand for
        // none because it also ends the chain.
        if (rc_Ok(rc) && pendingDelete != 0) {
            rc = st.db.pOps->pfDeleteRec(st.db.pObj, st.db.tag, pendingDelete);
            pendingDelete = 0;
        }
    }
    return rc;
}

// Validation has to finish before selection, which compares the priorities it may have set to 0. A
// failure in either ends the call with the database changes made so far left in place.
ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    Stage st{};
    st.pHead = pHead;
    st.db = fe_Db(info(), pHead, pDb, dbTag);
    const FeSharedObject *pDepes = fe_Shared(info(), pHead, kFeDepes);
    const FeSharedObject *pLkp = fe_Shared(info(), pHead, kFeDctLkp);
    st.pDepes = fe_depes_AsInterface(pDepes->pIface);
    st.hDepes = pDepes->hObject;
    st.pLkp = fe_dctlkp_AsInterface(pLkp->pIface);
    st.hLkp = pLkp->hObject;

    ResultCode rc = fe_ReadSentence(st.db, &st.sentence);
    if (rc_Failed(rc) || st.sentence.length == 0) return rc;
    const PpMarker *pMarkers = nullptr;
    uint16_t markerCount = 0;
    rc = fe_ReadMarkers(st.db, st.sentence.id, &pMarkers, &markerCount);
    if (rc_Ok(rc)) rc = validationPass(st);
    if (rc_Ok(rc)) rc = selectionPass(st, pMarkers, markerCount);
    return rc;
}

constexpr FeModuleSteps kSteps = {nullptr, nullptr, nullptr};

// The object is no larger than the common head because nothing is kept between calls; process
// builds its Stage anew each time.
constexpr const StageInterface &kInterface = kFeDatabaseStage<FeModule::Hmogrph, kSteps, sizeof(FeObjectHead), process>;

}  // namespace

ResultCode fe_hmogrph_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
