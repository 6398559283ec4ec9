// The stage "fe_deinitlingdb": the sentence's text, markers and phoneme
// text written from the database into three streams.
#include "fe/fe_deinitlingdb.h"

#include <cstdio>
#include <cstring>

#include "engine/lingdb.h"
#include "engine/synthstream.h"
#include "fe/depes_codes.h"
#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_sentence.h"
#include "pp/marker.h"
#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex {
namespace {

// Turns one sentence of the linguistic database at a time into stream output. processStart opens
// the three streams and process then runs per sentence: writeStreams writes the text, and for a
// non-empty text writeSentence follows with phonemes and markers. buildWords runs before the
// markers are moved, because it records the phoneme offsets they are moved to. The streams stay
// open across sentences until one carries an end flag of 1, or until processEnd, release or a new
// processStart closes them.
constexpr uint32_t kMsgNoMemory = 31000;
constexpr char kEmptyText[] = "##";  // written with its NUL
constexpr uint8_t kPromptOpen[] = {0x10, 0x12};
constexpr uint8_t kPromptClose[] = {0x12, 0x10};
constexpr uint8_t kRecPromptOpen[] = {0x10, 0x13};
constexpr uint8_t kRecPromptClose[] = {0x13, 0x10};

enum Stream { kText, kMarkers, kPhonemes, kStreamCount };
constexpr const char *kStreamTypes[kStreamCount] = {kDepesContentType, kStreamTypeMarkers, kPhonemeContentType};

// The head has to stay the first member, since the frame hands back a FeObjectHead pointer that is
// cast to this type. A null pObj in a stream handle means that the stream is closed.
struct DeinitStage {
    FeObjectHead head;
    HandlePair hStreams[kStreamCount];
    uint32_t useWordOrthography;
};

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::DeinitLingDb); }

const SynthStreamInterface *streamsOf(const DeinitStage *s) {
    return synthstream_AsInterface(fe_Shared(info(), &s->head, kFeSynthStream)->pIface);
}

// Logs the failure and returns the code for it, so a caller can return the result directly.
ResultCode noMemory(const DeinitStage *s) {
    log_Error(s->head.pContext->pLogger, info().pLogTag, kMsgNoMemory, nullptr);
    return fe_Code(info(), kCondOutOfMemory);
}

ResultCode configure(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<DeinitStage *>(pHead);
    uint32_t value = 0;
    const ResultCode rc = paramc_GetUInt(pHead->pContext->pParams, "usewordorthography", &value);
    // A parameter that cannot be read counts as 0, so a missing setting does not fail the open;
    // values other than 1 also mean off.
    s->useWordOrthography = rc_Ok(rc) && value == 1 ? 1 : 0;
    return kOk;
}

// Can be called repeatedly: each handle is reset after closing, so a second call finds nothing to
// close. Results of the close calls are dropped.
void closeStreams(DeinitStage *s) {
    for (HandlePair &h : s->hStreams) {
        if (h.pObj != nullptr) streamsOf(s)->pfStreamClose(h.pObj, h.tag);
        h = HandlePair{};
    }
}

void release(FeObjectHead *pHead) { closeStreams(reinterpret_cast<DeinitStage *>(pHead)); }

constexpr FeModuleSteps kSteps = {configure, release, nullptr};

bool phonemeWordType(uint32_t type) {
    // The range test relies on the numeric order of the word types, so a type added between these
    // two bounds is accepted too.
    return type == WORD_DCT || (type >= WORD_CROSSTOKEN && type <= WORD_BEG_REC_PROMPT);
}

// Where a word's transcription starts in the phoneme text.
struct WordAt {
    bool hasFrom;
    uint16_t from;
    uint32_t offset;
};

// State for one process call. pMarkers points at what the database's direct read returned and is
// not freed here. base is the first marker's position; subtracting it makes a marker position
// comparable with a word's from-position.
struct Work {
    DeinitStage *pStage;
    FeDb db;
    uint16_t sentence = 0;
    const PpMarker *pMarkers = nullptr;
    uint16_t markerCount = 0;
    uint32_t base = 0;
    FeArray<uint8_t> phon;
    FeArray<WordAt> words;
    FeArray<uint8_t> scratch;
};

bool appendText(FeArray<uint8_t> *pOut, const char *pText) {
    return pOut->append(reinterpret_cast<const uint8_t *>(pText), std::strlen(pText));
}

// Lead "%#" with pause 200 gives "%#[200]". The longest result, two lead characters and a
// ten-digit number in brackets, is 14 characters and fits the buffer.
bool appendPause(FeArray<uint8_t> *pOut, const char *pLead, uint32_t pause) {
    char text[24];
    std::snprintf(text, sizeof(text), "%s[%u]", pLead, pause);
    return appendText(pOut, text);
}

// The first marker is leading by definition, as base is its own position.
bool leadingMarker(const Work &w, uint16_t i) { return w.pMarkers[i].curPos == w.base; }

// Every '*' that is not the first character and not after '-' becomes '-'.
bool rewriteStars(uint8_t *pText, size_t length) {
    bool changed = false;
    for (size_t i = 1; i < length; ++i) {
        // The previous character is tested after its own rewrite, so "a**b" becomes "a-*b": the
        // first star turns into a dash, which then protects the second.
        if (pText[i] == '*' && pText[i - 1] != kDepesDash) {
            pText[i] = kDepesDash;
            changed = true;
        }
    }
    return changed;
}

// The transcription of a word as it goes into the phoneme text: rewritten
// (and written back) unless the word orthography is kept.
ResultCode wordPhon(Work &w, uint16_t id, FeTextRef *pPhon) {
    ResultCode rc = fe_ReadTextOr(w.db, id, LD_W_PHON, pPhon);
    if (rc_Failed(rc) || pPhon->length == 0 || w.pStage->useWordOrthography != 0) return rc;
    w.scratch.clear();
    // The closing NUL is part of the scratch size, so it is stored with the field when the text is
    // written back.
    if (!w.scratch.append(pPhon->pText, pPhon->length) || !w.scratch.push(0)) return noMemory(w.pStage);
    // With nothing rewritten the database is left alone and pPhon still refers to the text read
    // above.
    if (!rewriteStars(w.scratch.data(), pPhon->length)) return kOk;
    uint16_t written = 0;
    rc = w.db.pOps->pfWriteField(w.db.pObj, w.db.tag, id, LD_W_PHON, static_cast<uint16_t>(w.scratch.size()),
                                 w.scratch.data(), &written);
    // Read again so that pPhon refers to the rewritten text, not to the one read before the write.
    if (rc_Ok(rc)) rc = fe_ReadText(w.db, id, LD_W_PHON, pPhon);
    return rc;
}

// "#", the words' transcriptions with their separators and prompt marks.
ResultCode buildWords(Work &w) {
    FeArray<uint8_t> &out = w.phon;
    bool ok = out.push(kDepesPhraseBreak);
    // The first pause marker at the sentence start goes right after the opening "#", as in
    // "#[300]"; further ones at that position are ignored.
    for (uint16_t i = 0; ok && i < w.markerCount && leadingMarker(w, i); ++i) {
        if (w.pMarkers[i].type == MARKER_INSERT_PAUSE) {
            ok = appendPause(&out, "", w.pMarkers[i].value.number);
            break;
        }
    }
    if (!ok) return noMemory(w.pStage);
    // Type of the word that opened the current prompt, or 0 when none is open.
    uint32_t openPrompt = 0;
    bool first = true;
    uint16_t prevPause = 0;
    uint16_t id = 0;
    ResultCode rc = w.db.pOps->pfEnquireChild(w.db.pObj, w.db.tag, LD_WORD_REC, w.sentence, &id);
    while (rc_Ok(rc) && id != 0) {
        uint32_t type = 0;
        rc = fe_ReadU32(w.db, id, LD_W_TYPE, &type);
        FeTextRef phon{};
        if (rc_Ok(rc) && phonemeWordType(type)) {
            // A phoneme word that does not continue the prompt closes it, even if its own
            // transcription is empty. This happens before the separator is written, so the closing
            // mark sits directly behind the prompt's last word. A second opening word also closes
            // the first prompt.
            if (openPrompt == WORD_BEG_PROMPT && type != WORD_PROMPT) {
                ok = out.append(kPromptClose, sizeof(kPromptClose));
                openPrompt = 0;
            }
            if (ok && openPrompt == WORD_BEG_REC_PROMPT && type != WORD_REC_PROMPT) {
                ok = out.append(kRecPromptClose, sizeof(kRecPromptClose));
                openPrompt = 0;
            }
            rc = ok ? wordPhon(w, id, &phon) : noMemory(w.pStage);
        }
        // Words of other types were not read and have length 0 here, so they add neither text nor
        // separator.
        if (rc_Ok(rc) && phon.length != 0) {
            WordAt at{};
            uint16_t pause = 0;
            rc = fe_IsSet(w.db, id, LD_W_FROMPOS, &at.hasFrom);
            if (rc_Ok(rc) && at.hasFrom) rc = fe_ReadU16(w.db, id, LD_W_FROMPOS, &at.from);
            if (rc_Ok(rc)) rc = fe_ReadU16Or(w.db, id, LD_W_SILDUR, 0, &pause);
            if (rc_Ok(rc)) {
                // The separator depends on the pause of the word before: 200 gives "%#[200]", none
                // gives "-*". The last word's pause is therefore not written.
                if (!first) ok = prevPause != 0 ? appendPause(&out, "%#", prevPause) : appendText(&out, "-*");
                if (ok && type == WORD_BEG_PROMPT) {
                    ok = out.append(kPromptOpen, sizeof(kPromptOpen));
                    openPrompt = type;
                }
                if (ok && type == WORD_BEG_REC_PROMPT) {
                    ok = out.append(kRecPromptOpen, sizeof(kRecPromptOpen));
                    openPrompt = type;
                }
                // Taken after separator and prompt mark, so a marker lands on the transcription
                // itself. For "#abc-*de" the offsets are 1 and 6.
                at.offset = static_cast<uint32_t>(out.size());
                ok = ok && w.words.push(at) && out.append(phon.pText, phon.length);
                if (!ok) rc = noMemory(w.pStage);
            }
            first = false;
            prevPause = pause;
        }
        if (rc_Ok(rc)) rc = w.db.pOps->pfNextInSent(w.db.pObj, w.db.tag, id, &id);
    }
    // A prompt that runs to the end of the sentence is still open here and needs its closing mark
    // before the final "#".
    if (rc_Ok(rc) && openPrompt == WORD_BEG_PROMPT && !out.append(kPromptClose, sizeof(kPromptClose)))
        rc = noMemory(w.pStage);
    if (rc_Ok(rc) && openPrompt == WORD_BEG_REC_PROMPT && !out.append(kRecPromptClose, sizeof(kRecPromptClose)))
        rc = noMemory(w.pStage);
    return rc;
}

// The first word that starts at or after a marker, or none (the end).
const WordAt *wordAtOrAfter(const Work &w, uint32_t relative) {
    for (size_t k = 0; k < w.words.size(); ++k)
        if (w.words[k].hasFrom && w.words[k].from >= relative) return &w.words[k];
    // Words without a from-position cannot attract a marker.
    return nullptr;
}

// The test against base comes before the subtraction because the positions are unsigned and a
// smaller one would wrap round.
bool movedToEnd(const Work &w, uint16_t i) {
    const PpMarker &m = w.pMarkers[i];
    return !leadingMarker(w, i) && m.curPos > w.base && wordAtOrAfter(w, m.curPos - w.base) == nullptr;
}

// The phoneme text, the moved markers and the value cells of a sentence
// with text.
ResultCode writeSentence(Work &w, uint32_t textLength) {
    DeinitStage *s = w.pStage;
    const SynthStreamInterface *pStreams = streamsOf(s);
    ResultCode rc = buildWords(w);
    if (rc_Failed(rc)) return rc;
    bool ok = w.phon.push(kDepesPhraseBreak);
    // The first pause marker behind the last word's start goes after the closing "#", for example
    // "#abc#[500]".
    for (uint16_t i = 0; ok && i < w.markerCount; ++i) {
        if (w.pMarkers[i].type == MARKER_INSERT_PAUSE && movedToEnd(w, i)) {
            ok = appendPause(&w.phon, "", w.pMarkers[i].value.number);
            break;
        }
    }
    if (!ok) return noMemory(s);
    // Measured before the NUL is added, as the text length also leaves its NUL out; otherwise the
    // difference would be one too large.
    const uint32_t phonLength = static_cast<uint32_t>(w.phon.size());
    const int64_t difference = static_cast<int64_t>(phonLength) - textLength;

    // The moves are made on a copy, since leadingMarker keeps comparing the original positions.
    FeArray<PpMarker> markers(s->head.pContext->pHeap);
    if (w.markerCount != 0 && !markers.append(w.pMarkers, w.markerCount)) return noMemory(s);
    for (uint16_t i = 0; i < w.markerCount; ++i) {
        PpMarker &m = markers[i];
        if (leadingMarker(w, i) || m.curPos < w.base) continue;
        const WordAt *pWord = wordAtOrAfter(w, m.curPos - w.base);
        // With base 100 and words from 0 and 4 at offsets 1 and 6, a marker at 103 is 3 in
        // relative terms, takes the second word and moves to 106.
        m.curPos = w.base + (pWord != nullptr ? pWord->offset : phonLength);
    }
    if (w.markerCount != 0) {
        // The first marker's length grows or shrinks with the change from text to phonemes, held
        // within 0 and the 32-bit maximum.
        const int64_t length = static_cast<int64_t>(markers[0].curLen) + difference;
        markers[0].curLen = static_cast<uint32_t>(length < 0 ? 0 : length > 0xFFFFFFFF ? 0xFFFFFFFF : length);
        const HandlePair h = s->hStreams[kMarkers];
        rc = pStreams->pfWrite(h.pObj, h.tag, markers.data(), static_cast<uint32_t>(markers.size() * sizeof(PpMarker)));
    }
    if (rc_Ok(rc) && !w.phon.push(0)) rc = noMemory(s);
    if (rc_Ok(rc)) {
        const HandlePair h = s->hStreams[kPhonemes];
        rc = pStreams->pfWrite(h.pObj, h.tag, w.phon.data(), static_cast<uint32_t>(w.phon.size()));
    }
    if (rc_Failed(rc)) return rc;
    const FeSharedObject &depes = *fe_Shared(info(), &s->head, kFeDepes);
    const DepesInterface *pDepes = fe_depes_AsInterface(depes.pIface);
    uint32_t cellA = 0, cellB = 0;
    rc = pDepes->pfGetValue(depes.hObject.pObj, depes.hObject.tag, &cellA, kDepesCellA);
    if (rc_Ok(rc)) rc = pDepes->pfGetValue(depes.hObject.pObj, depes.hObject.tag, &cellB, 0);
    if (rc_Ok(rc)) {
        // A negative difference works through unsigned wraparound: 100, -6 and 4 give 98. The
        // second cell is then set to 0, so its amount is not added again for the next sentence.
        const uint32_t a = cellA + static_cast<uint32_t>(static_cast<int32_t>(difference)) + cellB;
        rc = pDepes->pfSetValue(depes.hObject.pObj, depes.hObject.tag, a, kDepesCellA);
    }
    if (rc_Ok(rc)) rc = pDepes->pfSetValue(depes.hObject.pObj, depes.hObject.tag, 0, 0);
    return rc;
}

ResultCode writeStreams(Work &w) {
    DeinitStage *s = w.pStage;
    const SynthStreamInterface *pStreams = streamsOf(s);
    bool hasText = false;
    ResultCode rc = w.db.pOps->pfFindChild(w.db.pObj, w.db.tag, LD_SENTENCE_REC, 0, &w.sentence);
    if (rc_Ok(rc)) rc = fe_IsSet(w.db, w.sentence, LD_SE_TEXT, &hasText);
    bool hasMarkers = false;
    if (rc_Ok(rc)) rc = fe_IsSet(w.db, w.sentence, LD_SE_MARKERS, &hasMarkers);
    if (rc_Ok(rc) && hasMarkers) {
        void *pData = nullptr;
        rc = w.db.pOps->pfReadDirectField(w.db.pObj, w.db.tag, w.sentence, LD_SE_MARKERS, &pData, &w.markerCount);
        w.pMarkers = static_cast<const PpMarker *>(pData);
        // Without data the count is forced to 0, which keeps the later loops off the null pointer.
        if (w.pMarkers == nullptr) w.markerCount = 0;
        w.base = w.markerCount != 0 ? w.pMarkers[0].curPos : 0;
    }
    void *pText = nullptr;
    uint16_t count = 0;
    if (rc_Ok(rc) && hasText) rc = w.db.pOps->pfReadDirectField(w.db.pObj, w.db.tag, w.sentence, LD_SE_TEXT, &pText, &count);
    if (rc_Failed(rc)) return rc;
    const HandlePair hText = s->hStreams[kText];
    // A text of fewer than two bytes counts as empty and yields "##" with no phoneme output.
    // Markers are passed on unmoved in this case if the text field is not set at all.
    if (!hasText || count < 2 || pText == nullptr) {
        if (!hasText && w.markerCount != 0) {
            const HandlePair h = s->hStreams[kMarkers];
            rc = pStreams->pfWrite(h.pObj, h.tag, w.pMarkers, static_cast<uint32_t>(w.markerCount * sizeof(PpMarker)));
        }
        if (rc_Ok(rc)) rc = pStreams->pfWrite(hText.pObj, hText.tag, kEmptyText, sizeof(kEmptyText));
        return rc;
    }
    // The text up to its NUL, which is always written.
    const auto *pBytes = static_cast<const uint8_t *>(pText);
    // The search is bounded by the field's size, so a field without a NUL is taken whole.
    const uint32_t length = static_cast<uint32_t>(strnlen(static_cast<const char *>(pText), count));
    const uint8_t nul = 0;
    rc = pStreams->pfWrite(hText.pObj, hText.tag, pBytes, length);
    if (rc_Ok(rc)) rc = pStreams->pfWrite(hText.pObj, hText.tag, &nul, 1);
    return rc_Ok(rc) ? writeSentence(w, length) : rc;
}

ResultCode objOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(info(), kSteps, sizeof(DeinitStage), pContext, contextTag, phObject);
}
ResultCode objClose(void *pObj, uint32_t tag) { return fe_ObjClose(info(), kSteps, pObj, tag); }
ResultCode objReopen(void *pObj, uint32_t tag) { return fe_ObjReopen(info(), kSteps, pObj, tag); }

ResultCode processStart(void *pObj, uint32_t tag, void *pSet, uint32_t setTag) {
    ResultCode rc = kOk;
    auto *s = reinterpret_cast<DeinitStage *>(fe_CheckHandle(info(), pObj, tag, &rc));
    if (s == nullptr) return rc;
    // Streams left from an earlier run are closed first, or their handles would be overwritten and
    // lost.
    closeStreams(s);
    const SynthStreamInterface *pStreams = streamsOf(s);
    for (int i = 0; rc_Ok(rc) && i < kStreamCount; ++i) {
        const StreamElementDesc *pDesc = i == kMarkers ? pStreams->pfGetMarkerDesc() : nullptr;
        rc = pStreams->pfStreamOpen(pSet, setTag, kDeinitLingDbWriterId, kStreamTypes[i], pDesc, kStreamWrite,
                                    &s->hStreams[i]);
    }
    // Either all three streams are open or none, which lets process test the text stream alone.
    if (rc_Failed(rc)) closeStreams(s);
    return rc;
}

ResultCode process(void *pObj, uint32_t tag, void *pDb, uint32_t dbTag, ProcessResult *pResult) {
    ResultCode rc = kOk;
    auto *s = reinterpret_cast<DeinitStage *>(fe_CheckHandle(info(), pObj, tag, &rc));
    if (s == nullptr) return rc;
    if (pResult != nullptr) *pResult = RESULTS_FULL;
    // Without open streams the call succeeds and leaves the database as it is; this also holds
    // after the end flag has closed them.
    if (s->hStreams[kText].pObj == nullptr) return kOk;
    Heap *pHeap = s->head.pContext->pHeap;
    Work w{};
    w.pStage = s;
    w.db = fe_Db(info(), &s->head, pDb, dbTag);
    w.phon.setHeap(pHeap);
    w.words.setHeap(pHeap);
    w.scratch.setHeap(pHeap);
    uint16_t sentence = 0;
    uint32_t eos = 0;
    bool hasEos = false;
    rc = w.db.pOps->pfFindChild(w.db.pObj, w.db.tag, LD_SENTENCE_REC, 0, &sentence);
    if (rc_Ok(rc)) rc = fe_IsSet(w.db, sentence, LD_SE_EOS, &hasEos);
    if (rc_Ok(rc) && hasEos) rc = fe_ReadU32(w.db, sentence, LD_SE_EOS, &eos);
    if (rc_Ok(rc)) rc = writeStreams(w);
    // Done even if writing failed, so the last sentence does not leave streams open.
    if (eos == 1) closeStreams(s);
    // Clearing comes last because the marker and text pointers come from direct reads of this
    // database. It also runs after a failure, whose code takes precedence over the clearing
    // result.
    const ResultCode cleared = w.db.pOps->pfClear(w.db.pObj, w.db.tag);
    return rc_Ok(rc) ? cleared : rc;
}

ResultCode processEnd(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    auto *s = reinterpret_cast<DeinitStage *>(fe_CheckHandle(info(), pObj, tag, &rc));
    if (s != nullptr) closeStreams(s);
    return rc;
}

constexpr StageInterface kTable = {
    {{nullptr, nullptr}, nullptr, nullptr, objOpen, objClose, objReopen},
    nullptr, nullptr, nullptr, nullptr, nullptr, processStart, process, processEnd,
};

}  // namespace

const ComponentInterface *fe_deinitlingdb_Interface() { return &kTable.common; }

}  // namespace nlex
