// The stage "fe/fe_normout": the sentence's orthography rewritten by the
// module "normout", with word records, markers and value cell B following
// the new text.
#include "fe/fe_normout.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/lingdb.h"
#include "fe/depes_codes.h"
#include "fe/depes_grammar.h"
#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_sentence.h"
#include "pp/marker.h"
#include "runtime/log.h"

namespace nlex {
namespace {

// Rewrites a sentence's text by running it through a depes module and carrying the result back
// into the database. Control goes straight down runSentence: the word chain is laid out as
// parallel byte layers, the module runs, its output is cut into words and compared pairwise with
// the words laid out, and then records, text, markers and value cell B are updated. The steps
// share one Work object, which holds old positions beside new ones and a running shift. Database
// writes start after the comparison, so a failure or an unusable mapping before that point leaves
// the records as they were.
constexpr char kModuleName[] = "normout";
constexpr uint32_t kMsgNoMemory = 43000;
constexpr uint32_t kMsgInvalidArg = 43001;
// Layer lengths and database field sizes are passed as uint16_t, so anything longer has to be
// refused before the cast.
constexpr size_t kMaxText = 0xFFFF;  // bytes of LD_SE_TEXT, its NUL included

// Indexes into FeLayers. kSpan doubles as the layer count when the TN tag flag is off, since the
// span layer is the last one and is then left out.
enum Layer : uint32_t { kOrth, kPos, kCgn, kOrthAgain, kSpan, kLayerCount };

// Stands in for the data of an empty layer, so that the depes call gets a valid pointer with
// length 0.
constexpr uint8_t kNothing[1] = {0};

// The head must stay the first member: readFlag and process get a FeObjectHead pointer and cast it
// to this type.
struct NormOutStage {
    FeObjectHead head;
    uint8_t useTnTag;
};

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::NormOut); }

ResultCode readFlag(FeObjectHead *pHead) {
    auto *s = reinterpret_cast<NormOutStage *>(pHead);
    return fe_ReadUseTnTagFlag(*fe_Shared(info(), pHead, kFeDctLkp), &s->useTnTag);
}

constexpr FeModuleSteps kSteps = {readFlag, nullptr, readFlag};

// Decides which records put bytes into the layers. layOut, shiftFor and writeWords all ask it, and
// writeWords counts the same records again to pair them with output words, so the three must keep
// agreeing on the set.
bool laidOutType(uint32_t type) { return type == WORD_DCT || type == WORD_CROSSTOKEN || type == WORD_USER; }

// One word record of the chain. New positions are signed while the words
// are compared and clipped to the new text when written.
struct Entry {
    // The table holds every record of the chain, laid out or not, because records without bytes in
    // the layers still have positions that must follow the text.
    uint16_t id;
    uint32_t type;
    bool hasFrom;
    bool hasTo;
    uint16_t oldFrom;
    uint16_t oldTo;
    int32_t newFrom;
    int32_t newTo;
};

// A word of a cut text: its start and length.
struct Piece {
    uint32_t start;
    uint32_t length;
};

// A case-gender tag found in the output: the record and the tag's place in
// the output copy.
struct TagWrite {
    uint16_t id;
    uint32_t start;
    uint32_t length;
};

// What becomes of a marker's current position.
struct MarkerMove {
    bool fixed;     // a leading marker, or one before the base: never moved
    bool shifted;   // moved by `shift` while the words were compared
    int32_t shift;
};

// The state of one sentence. `text` is the old text, which old positions index; `newText` starts
// as a copy and is edited in place. `shift` is the sum of the length changes so far, so old
// position p after the last changed word lies at p + shift in `newText`.
struct Work {
    const NormOutStage *pStage;
    Heap *pHeap;
    FeDb db;
    uint16_t sentence = 0;
    FeTextRef text{};
    PpMarker *pMarkers = nullptr;
    uint16_t markerCount = 0;
    uint32_t base = 0;
    FeArray<Entry> entries;
    FeLayers layers;
    FeSpan span;
    FeArray<uint8_t> out;        // output layer 0, joins marked, fillers gone
    FeArray<Piece> outWords;
    FeArray<Piece> oldWords;     // the laid-out words, in sentence-text positions
    FeArray<int32_t> origin;     // per byte of layer 0: its sentence-text position, -1 for a mark
    FeArray<uint8_t> joinAfter;  // per output word: 1 when a join mark precedes it
    FeArray<uint8_t> newText;
    FeArray<TagWrite> tags;
    FeArray<MarkerMove> moves;
    int32_t shift = 0;

    Logger *logger() const { return pStage->head.pContext->pLogger; }
    bool detail() const { return log_GetLevel(logger()) >= kLogLevelDetail; }
    // Logs and returns the code in one step, so a caller can write `return w.noMemory()`.
    ResultCode noMemory() const {
        log_Error(logger(), info().pLogTag, kMsgNoMemory, nullptr);
        return fe_Code(info(), kCondOutOfMemory);
    }
    ResultCode invalidArg(const char *pWhat, uint32_t id) const {
        log_Error(logger(), info().pLogTag, kMsgInvalidArg, "%s%s%s%u", "error", pWhat, "record", id);
        return fe_Code(info(), kCondInvalidArg);
    }
    ResultCode wrongGrammar() const {
        log_Error(logger(), info().pLogTag, kMsgInvalidArg, "Wrong normout depes grammar");
        return fe_Code(info(), kCondInvalidArg);
    }
    void trace(const char *pFormat, ...) const __attribute__((format(printf, 2, 3)));
};

// Returns before formatting when the log level is below detail. Longer lines are cut to the buffer
// by vsnprintf.
void Work::trace(const char *pFormat, ...) const {
    if (!detail()) return;
    char line[2048];
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(line, sizeof(line), pFormat, args);
    va_end(args);
    log_Diagnostic(logger(), info().pLogTag, kLogLevelDetail, 0, "%s", line);
}

void traceMarkers(const Work &w, const char *pTitle) {
    if (!w.detail()) return;
    w.trace("%s", pTitle);
    for (uint16_t i = 0; i < w.markerCount; ++i) {
        const PpMarker &m = w.pMarkers[i];
        if (m.type == MARKER_SYNC) {
            w.trace("Marker [type=SYNC] Ref (%d,%d) Cur(%d,%d)", static_cast<int>(m.refPos), static_cast<int>(m.refLen),
                    static_cast<int>(m.curPos), static_cast<int>(m.curLen));
        } else {
            w.trace("Marker [type=%5u] Ref (%d,%d) Cur(%d,%d)", m.type, static_cast<int>(m.refPos),
                    static_cast<int>(m.refLen), static_cast<int>(m.curPos), static_cast<int>(m.curLen));
        }
    }
}

const DepesInterface *depesOf(const Work &w, HandlePair *ph) {
    const FeSharedObject &depes = *fe_Shared(info(), &w.pStage->head, kFeDepes);
    *ph = depes.hObject;
    return fe_depes_AsInterface(depes.pIface);
}

// --- Laying the words out ---------------------------------------------

struct LastWord {
    bool present = false;
    uint16_t from = 0;
    uint16_t to = 0;
    size_t start = 0;  // layer position of its text
};

// Gives the one byte that is repeated over a word's width in the part-of-speech and case-gender
// layers; an empty field gives the filler.
uint8_t firstChar(const FeTextRef &t) { return t.length != 0 ? t.pText[0] : kDepesFiller; }

// Adds one word to all layers, preceded by a separator unless it is the first. `origin` must grow
// by exactly as many entries as layer 0 grows, because laidOutWords later looks up each layer byte
// there. A word at 5..8 pushes 5, 6 and 7. Returns false when memory runs out.
bool appendWord(Work &w, const Entry &e, bool first, const FeTextRef &pos, const FeTextRef &cgn, LastWord *pLast) {
    FeLayers &l = w.layers;
    if (!first) {
        // The separator is the text byte just before the word, whatever it is; a word at position
        // 0 has none, so it gets a blank with origin -1.
        const uint8_t sep = e.oldFrom > 0 ? w.text.pText[e.oldFrom - 1] : kDepesBlank;
        if (!l.mark(&sep, 1, kDepesBlank) || !w.origin.push(e.oldFrom > 0 ? e.oldFrom - 1 : -1)) return false;
        l.layer[kOrthAgain][l.length() - 1] = sep;
    }
    // Runs after the separator has been added, so the span starts at its first word and not at the
    // blank before it.
    if (w.span.open && !w.span.begun && e.oldFrom >= w.span.from) {
        w.span.begun = true;
        w.span.start = l.length();
    }
    const size_t start = l.length();
    const size_t width = e.oldTo - e.oldFrom;
    const uint8_t *pWord = w.text.pText + e.oldFrom;
    for (size_t i = 0; i < width; ++i)
        if (!w.origin.push(static_cast<int32_t>(e.oldFrom + i))) return false;
    const bool ok = l.layer[kOrth].append(pWord, width) && l.layer[kPos].appendRepeat(firstChar(pos), width) &&
                    l.layer[kCgn].appendRepeat(firstChar(cgn), width) && l.layer[kOrthAgain].append(pWord, width) &&
                    l.padFrom(kSpan, l.length(), kDepesBlank);
    *pLast = LastWord{true, e.oldFrom, e.oldTo, start};
    return ok;
}

// A case-gender mark: inside the last word at the place of its position,
// else after everything laid out so far.
ResultCode layCaseGender(Work &w, const Entry &e, const LastWord &last) {
    FeTextRef tag{};
    const ResultCode rc = fe_ReadText(w.db, e.id, LD_W_TNTAG, &tag);
    if (rc_Failed(rc)) return rc;
    FeArray<uint8_t> bytes(w.pHeap);
    const uint8_t open = kDepesTagOpen, close = kDepesTagClose;
    if (!bytes.push(open) || !bytes.append(tag.pText, tag.length) || !bytes.push(close)) return w.noMemory();
    const size_t n = bytes.size();
    FeLayers &l = w.layers;
    size_t at = l.length();
    // With the last word at 10..15 in the text and at 20 in the layer, a mark at position 12 goes
    // in at 20 + (12 - 10) = 22.
    if (last.present && e.oldFrom >= last.from && e.oldFrom < last.to) at = last.start + (e.oldFrom - last.from);
    bool ok = w.origin.insertRepeat(at, -1, n) && l.layer[kOrth].insert(at, bytes.data(), n) &&
              l.layer[kPos].insertRepeat(at, kDepesBlank, n) &&
              l.layer[kCgn].insertRepeat(at, kDepesBlank, n) && l.layer[kOrthAgain].insertRepeat(at, kDepesFiller, n);
    // The span layer may still be shorter than the others, so the insert position is limited to
    // its current size.
    if (ok && l.count > kSpan) ok = l.layer[kSpan].insertRepeat(at < l.layer[kSpan].size() ? at : l.layer[kSpan].size(), kDepesBlank, n);
    return ok ? kOk : w.noMemory();
}

// Makes the record the current span. The previous one is closed first, unless the new one starts
// before its end; in that case the new span simply takes its place. The span begins in the layers
// when appendWord meets the first word at or after its start.
ResultCode openSpan(Work &w, const Entry &e) {
    FeTextRef tag{};
    const ResultCode rc = fe_ReadText(w.db, e.id, LD_W_TNTAG, &tag);
    if (rc_Failed(rc)) return rc;
    if (!(w.span.open && e.oldFrom < w.span.to) && !fe_CloseSpan(&w.layers, &w.span)) return w.noMemory();
    w.span = FeSpan{true, false, e.oldFrom, e.oldTo, tag, 0};
    return kOk;
}

// One record of the chain into the table, its positions checked.
ResultCode readEntry(Work &w, uint16_t id, Entry *pEntry) {
    *pEntry = Entry{id, 0, false, false, 0, 0, 0, 0};
    ResultCode rc = fe_ReadU32(w.db, id, LD_W_TYPE, &pEntry->type);
    if (rc_Ok(rc)) rc = fe_IsSet(w.db, id, LD_W_FROMPOS, &pEntry->hasFrom);
    if (rc_Ok(rc)) rc = fe_IsSet(w.db, id, LD_W_TOPOS, &pEntry->hasTo);
    if (rc_Ok(rc) && pEntry->hasFrom) rc = fe_ReadU16(w.db, id, LD_W_FROMPOS, &pEntry->oldFrom);
    if (rc_Ok(rc) && pEntry->hasTo) rc = fe_ReadU16(w.db, id, LD_W_TOPOS, &pEntry->oldTo);
    if (rc_Failed(rc)) return rc;
    // These records are used by both ends, so a missing position is an error for them. An INT_TN
    // record counts here only when the flag makes it open a span; other types may lack either
    // position.
    const bool needsSpan = laidOutType(pEntry->type) || (pEntry->type == WORD_INT_TN && w.pStage->useTnTag != 0);
    if (needsSpan && !(pEntry->hasFrom && pEntry->hasTo)) {
        // The database's own report for the missing field.
        uint16_t value = 0;
        rc = fe_ReadU16(w.db, id, pEntry->hasFrom ? LD_W_TOPOS : LD_W_FROMPOS, &value);
        return rc_Failed(rc) ? rc : w.invalidArg("word without positions", id);
    }
    // Later code adds these positions to the text pointer and subtracts one from the other without
    // checking again. An end equal to the text length and an empty word (from equal to to) are
    // accepted.
    if ((pEntry->hasFrom && pEntry->oldFrom > w.text.length) || (pEntry->hasTo && pEntry->oldTo > w.text.length) ||
        (pEntry->hasFrom && pEntry->hasTo && pEntry->oldFrom > pEntry->oldTo))
        return w.invalidArg("word outside the sentence text", id);
    // A case-gender record needs a start to be placed. Reading the unset field makes the database
    // report it, and its code is returned.
    if (pEntry->type == WORD_CASEGENDER && !pEntry->hasFrom) {
        uint16_t value = 0;
        return fe_ReadU16(w.db, id, LD_W_FROMPOS, &value);
    }
    // New positions start equal to the old ones; shiftFor then changes them word by word.
    pEntry->newFrom = pEntry->oldFrom;
    pEntry->newTo = pEntry->oldTo;
    return kOk;
}

// Walks the sentence's word chain once, in chain order, filling the entry table and the layers
// together. Id 0 ends the chain. The next id is fetched only after the current record has
// succeeded, so the first error stops the walk and is returned.
ResultCode layOut(Work &w) {
    uint16_t id = 0;
    LastWord last;
    bool first = true;
    ResultCode rc = w.db.pOps->pfEnquireChild(w.db.pObj, w.db.tag, LD_WORD_REC, w.sentence, &id);
    while (rc_Ok(rc) && id != 0) {
        Entry e{};
        rc = readEntry(w, id, &e);
        if (rc_Ok(rc) && !w.entries.push(e)) rc = w.noMemory();
        if (rc_Ok(rc) && laidOutType(e.type)) {
            FeTextRef pos{}, cgn{};
            rc = fe_ReadText(w.db, id, LD_W_POS, &pos);
            if (rc_Ok(rc)) rc = fe_ReadText(w.db, id, LD_W_CGN, &cgn);
            // The open span has to be closed before a word at or past its end is added, otherwise
            // that word's bytes would already be in the layers when the span is closed.
            if (rc_Ok(rc) && w.span.open && e.oldFrom >= w.span.to && !fe_CloseSpan(&w.layers, &w.span))
                rc = w.noMemory();
            if (rc_Ok(rc) && !appendWord(w, e, first, pos, cgn, &last)) rc = w.noMemory();
            first = false;
        } else if (rc_Ok(rc) && e.type == WORD_CASEGENDER) {
            rc = layCaseGender(w, e, last);
        } else if (rc_Ok(rc) && e.type == WORD_INT_TN && w.pStage->useTnTag != 0) {
            rc = openSpan(w, e);
        }
        if (rc_Ok(rc)) rc = w.db.pOps->pfNextInSent(w.db.pObj, w.db.tag, id, &id);
    }
    // A span that reaches the last word has no following word to close it, so it is closed here.
    if (rc_Ok(rc) && !fe_CloseSpan(&w.layers, &w.span)) rc = w.noMemory();
    return rc;
}

// Hands the layers to the depes object. The first four go through pfSetLayer and the span layer
// through pfSetLayerEx; the flag decides whether the fifth exists.
ResultCode setLayers(Work &w) {
    HandlePair h{};
    const DepesInterface *pDepes = depesOf(w, &h);
    ResultCode rc = kOk;
    for (uint32_t i = 0; rc_Ok(rc) && i < w.layers.count; ++i) {
        const FeArray<uint8_t> &layer = w.layers.layer[i];
        if (layer.size() > kMaxText) return w.invalidArg("layer too long", i + 1);
        const uint8_t *pText = layer.empty() ? kNothing : layer.data();
        const auto length = static_cast<uint16_t>(layer.size());
        w.trace("L%u: %.*s", i + 1, static_cast<int>(length), reinterpret_cast<const char *>(pText));
        rc = i < kSpan ? pDepes->pfSetLayer(h.pObj, h.tag, static_cast<int32_t>(i), pText, length)
                       : pDepes->pfSetLayerEx(h.pObj, h.tag, static_cast<int32_t>(i), pText, length);
    }
    return rc;
}

// --- Reading the output -----------------------------------------------

ResultCode readOutput(Work &w) {
    HandlePair h{};
    const DepesInterface *pDepes = depesOf(w, &h);
    uint8_t *pO1 = nullptr, *pO4 = nullptr;
    uint16_t length1 = 0, length4 = 0;
    ResultCode rc = pDepes->pfGetLayer(h.pObj, h.tag, kOrth, &pO1, &length1);
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(h.pObj, h.tag, kOrthAgain, &pO4, &length4);
    if (rc_Failed(rc)) return rc;
    if (length1 != 0 && (pO1 == nullptr || !w.out.append(pO1, length1))) return w.noMemory();
    w.trace("O1     : %.*s", static_cast<int>(length1), reinterpret_cast<const char *>(pO1));
    w.trace("O4     : %.*s", static_cast<int>(length4), reinterpret_cast<const char *>(pO4));
    // Joins are matched by index, so this must come before the fillers are dropped. With 'f' for a
    // filler, "abfcd" and a join byte at index 2 of layer 3 gives "ab", 0x16, "cd": the filler is
    // overwritten and survives the next loop. The shorter length bounds the loop.
    const size_t both = length1 < length4 ? length1 : length4;
    for (size_t i = 0; pO4 != nullptr && i < both; ++i)
        if (pO4[i] == kDepesJoin) w.out[i] = kDepesJoin;
    // Compacts in place; `kept` is never ahead of `i`, so no byte is overwritten before it has
    // been read.
    size_t kept = 0;
    for (size_t i = 0; i < w.out.size(); ++i)
        if (w.out[i] != kDepesFiller) w.out[kept++] = w.out[i];
    w.out.truncate(kept);
    return kOk;
}

bool isCut(uint8_t c) { return c == kDepesBlank || c == '_' || c == kDepesJoin; }

// The words of a text between runs of ' ', '_' and 0x16; with `pJoins`, a
// flag per word: 1 when a run holding 0x16 comes before it.
bool cutWords(const uint8_t *pText, size_t length, FeArray<Piece> *pWords, FeArray<uint8_t> *pJoins) {
    size_t i = 0;
    bool join = false;
    while (i < length) {
        if (isCut(pText[i])) {
            join = join || pText[i] == kDepesJoin;
            ++i;
            continue;
        }
        const size_t start = i;
        while (i < length && !isCut(pText[i])) ++i;
        if (!pWords->push(Piece{static_cast<uint32_t>(start), static_cast<uint32_t>(i - start)})) return false;
        if (pJoins != nullptr && !pJoins->push(join && pWords->size() > 1 ? 1 : 0)) return false;
        join = false;
    }
    return true;
}

// --- Comparing the words ----------------------------------------------

// The words of layer 0 as laid out (cut as the output is), each as the span
// of the sentence text its bytes came from. The grammar's output is compared
// with these, the words that were laid out, and not with the whole sentence
// text, whose untranscribed words and punctuation have no place in the
// layers. False when the spans do not follow each other strictly (a
// separator repeating a word's last character): the sentence then keeps its
// text.
bool laidOutWords(Work &w, bool *pOrdered) {
    FeArray<Piece> pieces(w.pHeap);
    const FeArray<uint8_t> &orth = w.layers.layer[kOrth];
    if (!cutWords(orth.data(), orth.size(), &pieces, nullptr)) return false;
    *pOrdered = true;
    int64_t previousEnd = 0;
    for (size_t k = 0; k < pieces.size(); ++k) {
        int64_t first = -1, last = -1;
        for (uint32_t i = pieces[k].start; i < pieces[k].start + pieces[k].length; ++i) {
            // Bytes of a case-gender mark have origin -1 and are skipped, so a word with origins
            // 5, 6, -1, -1, -1, 7, 8 still maps to start 5, length 4.
            const int32_t at = w.origin[i];
            if (at < 0) continue;
            // Words at 0..3 and 3..5 of "abcde" are laid out as "abccde" with origins 0, 1, 2, 2,
            // 3, 4. The second 2 is below previousEnd, which is 3, so the mapping is refused. The
            // other test refuses a gap within a word.
            if (at < previousEnd || (last >= 0 && at != last + 1)) *pOrdered = false;
            if (first < 0) first = at;
            last = at;
            previousEnd = at + 1;
        }
        if (first < 0) {
            *pOrdered = false;  // a word of marks alone
            continue;
        }
        if (!w.oldWords.push(Piece{static_cast<uint32_t>(first), static_cast<uint32_t>(last + 1 - first)}))
            return false;
    }
    return true;
}



// The output word with its case-gender marks taken out into `tags`; each
// mark goes to the next case-gender record, from `*pCursor` on, that starts
// at or after the old word's start.
ResultCode takeMarks(Work &w, const Piece &piece, uint32_t oldStart, size_t *pCursor, FeArray<uint8_t> *pWord) {
    pWord->clear();
    const uint8_t *p = w.out.data() + piece.start;
    for (uint32_t i = 0; i < piece.length; ++i) {
        if (p[i] != kDepesTagOpen) {
            if (!pWord->push(p[i])) return w.noMemory();
            continue;
        }
        uint32_t close = i + 1;
        while (close < piece.length && p[close] != kDepesTagClose) ++close;
        if (close >= piece.length) return w.wrongGrammar();
        size_t k = *pCursor;
        while (k < w.entries.size() && !(w.entries[k].type == WORD_CASEGENDER && w.entries[k].oldFrom >= oldStart)) ++k;
        if (k >= w.entries.size()) return w.wrongGrammar();
        // The stored place excludes the open and close bytes, and the text stays in `out` until
        // writeTags copies it.
        if (!w.tags.push(TagWrite{w.entries[k].id, piece.start + i + 1, close - i - 1})) return w.noMemory();
        *pCursor = k + 1;
        i = close;
    }
    return kOk;
}

// The table and the markers follow a word of the old text at `oldStart`
// (`oldLength` bytes) that became `d` bytes longer.
void shiftFor(Work &w, uint32_t oldStart, uint32_t oldLength, int32_t d) {
    const int32_t at = static_cast<int32_t>(oldStart) + w.shift;
    const uint32_t oldEnd = oldStart + oldLength;
    // The start of the record that matches the word exactly is the reference; without such a
    // record, for instance for half of "New_York", the word's shifted start is used.
    int32_t reference = at;
    size_t exact = w.entries.size();
    for (size_t k = 0; k < w.entries.size(); ++k) {
        const Entry &e = w.entries[k];
        if (laidOutType(e.type) && e.oldFrom == oldStart && e.oldTo == oldEnd) {
            exact = k;
            reference = e.newFrom;
            break;
        }
    }
    for (size_t k = 0; k < w.entries.size(); ++k) {
        Entry &e = w.entries[k];
        // The changed word itself keeps its start and grows only at its end. Records that start
        // after it move as a whole.
        if (k == exact) {
            e.newTo += d;
        } else if (e.hasFrom && e.newFrom > reference) {
            e.newFrom += d;
            e.newTo += d;
        } else if ((e.type == WORD_USER_TN || e.type == WORD_INT_TN) && e.hasFrom && e.hasTo && e.oldFrom <= oldStart &&
                   static_cast<uint32_t>(e.oldTo) + 1 >= oldEnd) {
            e.newTo += d;
        }
    }
    // Markers before the word's last byte take the shift of the earlier words only and are then
    // settled. For "km" at 7..9 the limit is 8: a marker at 7 ignores this word's change, one at 8
    // waits and includes it. A one-byte word uses its full end, so a marker on it also stays with
    // its start.
    const uint32_t limit = oldLength > 1 ? oldEnd - 1 : oldEnd;
    for (uint16_t i = 0; i < w.markerCount; ++i) {
        MarkerMove &m = w.moves[i];
        if (m.fixed || m.shifted || w.pMarkers[i].curPos - w.base >= limit) continue;
        m.shifted = true;
        m.shift = w.shift;
    }
}

// Pairs output words with old words by index and edits `newText` for each pair that differs. Where
// the counts differ, the surplus words on either side are ignored. Text between the words is left
// alone, because replacements cover word spans only.
ResultCode compareWords(Work &w) {
    FeArray<uint8_t> word(w.pHeap);
    size_t cursor = 0;
    const size_t pairs = w.outWords.size() < w.oldWords.size() ? w.outWords.size() : w.oldWords.size();
    for (size_t k = 0; k < pairs; ++k) {
        const Piece &o = w.oldWords[k];
        const Piece &n = w.outWords[k];
        const char *pOld = reinterpret_cast<const char *>(w.text.pText + o.start);
        const char *pNew = reinterpret_cast<const char *>(w.out.data() + n.start);
        w.trace("COMPARE WORD[%d] \"%.*s\" and \"%.*s\"", static_cast<int>(k), static_cast<int>(o.length), pOld,
                static_cast<int>(n.length), pNew);
        if (o.length == n.length && std::memcmp(pOld, pNew, o.length) == 0) continue;
        // An output word holding a mark differs from the sentence text even if its letters are the
        // same, so its tag is still collected here; the replacement then has d = 0.
        ResultCode rc = takeMarks(w, n, o.start, &cursor, &word);
        if (rc_Failed(rc)) return rc;
        w.trace("   UPDATE WORD[%d] \"%.*s\" and \"%.*s\"", static_cast<int>(k), static_cast<int>(o.length), pOld,
                static_cast<int>(word.size()), reinterpret_cast<const char *>(word.data()));
        // Old starts count in the original text, while `newText` has already been changed to the
        // left of this word, so the shift so far is added.
        const int64_t at = static_cast<int64_t>(o.start) + w.shift;
        if (at < 0 || static_cast<uint64_t>(at) + o.length > w.newText.size())
            return w.invalidArg("word outside the new text", w.sentence);
        if (!w.newText.replace(static_cast<size_t>(at), o.length, word.data(), word.size())) return w.noMemory();
        const int32_t d = static_cast<int32_t>(word.size()) - static_cast<int32_t>(o.length);
        shiftFor(w, o.start, o.length, d);
        w.shift += d;
    }
    // The new text and its NUL must fit the sentence field.
    return w.newText.size() >= kMaxText ? w.invalidArg("new text too long", w.sentence) : kOk;
}

// --- Writing back -------------------------------------------------------

uint16_t clip(int32_t position, size_t length) {
    if (position < 0) return 0;
    return static_cast<size_t>(position) > length ? static_cast<uint16_t>(length) : static_cast<uint16_t>(position);
}

ResultCode writeU16(const Work &w, uint16_t id, uint8_t field, uint16_t value) {
    uint16_t written = 0;
    return w.db.pOps->pfWriteField(w.db.pObj, w.db.tag, id, field, 1, &value, &written);
}

ResultCode writeTags(Work &w) {
    FeArray<uint8_t> tag(w.pHeap);
    for (size_t i = 0; i < w.tags.size(); ++i) {
        const TagWrite &t = w.tags[i];
        tag.clear();
        if (!tag.append(w.out.data() + t.start, t.length) || !tag.push(0)) return w.noMemory();
        uint16_t written = 0;
        const ResultCode rc = w.db.pOps->pfWriteField(w.db.pObj, w.db.tag, t.id, LD_W_TNTAG,
                                                      static_cast<uint16_t>(tag.size()), tag.data(), &written);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// `survivor` takes over `e`: its transcription, end and pause; `e` goes.
// The character between the two becomes '-' (never one of the survivor's
// own).
ResultCode join(Work &w, Entry &survivor, const Entry &e) {
    const uint16_t end = clip(e.newTo, w.newText.size());
    const uint16_t from = clip(e.newFrom, w.newText.size());
    // With the survivor at 0..2 and `e` at 3..5 in "ab cd", byte 2 becomes '-', giving "ab-cd". If
    // the two words touch, from - 1 lies inside the survivor and nothing is replaced.
    if (from > 0 && from - 1 >= clip(survivor.newTo, w.newText.size())) w.newText[from - 1] = kDepesDash;
    // Kept up to date in the table so that a third word joined to the same survivor is checked
    // against the new end.
    survivor.newTo = e.newTo;
    FeTextRef first{}, second{};
    ResultCode rc = fe_ReadTextOr(w.db, survivor.id, LD_W_PHON, &first);
    if (rc_Ok(rc)) rc = fe_ReadTextOr(w.db, e.id, LD_W_PHON, &second);
    if (rc_Failed(rc)) return rc;
    // The joined transcription is built in its own buffer before the write, since both parts are
    // still references to what the database returned.
    FeArray<uint8_t> phon(w.pHeap);
    const uint8_t dash = kDepesDash, nul = 0;
    if (!phon.append(first.pText, first.length) || !phon.push(dash) || !phon.append(second.pText, second.length) ||
        !phon.push(nul))
        return w.noMemory();
    if (phon.size() > kMaxText) return w.invalidArg("joined transcription too long", e.id);
    uint16_t written = 0;
    rc = w.db.pOps->pfWriteField(w.db.pObj, w.db.tag, survivor.id, LD_W_PHON, static_cast<uint16_t>(phon.size()),
                                 phon.data(), &written);
    if (rc_Ok(rc)) rc = writeU16(w, survivor.id, LD_W_TOPOS, end);
    bool hasPause = false;
    if (rc_Ok(rc)) rc = fe_IsSet(w.db, e.id, LD_W_SILDUR, &hasPause);
    // The survivor's own pause stays unless the record that goes has one.
    if (rc_Ok(rc) && hasPause) {
        uint16_t pause = 0;
        rc = fe_ReadU16(w.db, e.id, LD_W_SILDUR, &pause);
        if (rc_Ok(rc)) rc = writeU16(w, survivor.id, LD_W_SILDUR, pause);
    }
    if (rc_Ok(rc)) rc = w.db.pOps->pfDeleteRec(w.db.pObj, w.db.tag, e.id);
    return rc;
}

// Writes the positions of every record that has them, then handles joins. The n-th laid-out record
// is matched with the flag of the n-th output word; other record types do not advance the ordinal.
ResultCode writeWords(Work &w) {
    size_t ordinal = 0;
    size_t survivor = w.entries.size();
    for (size_t k = 0; k < w.entries.size(); ++k) {
        const Entry &e = w.entries[k];
        const uint16_t from = clip(e.newFrom, w.newText.size());
        const uint16_t to = clip(e.newTo, w.newText.size());
        if (e.hasFrom || e.hasTo) w.trace("WORDREC[%d] %d,%d --> %d,%d", e.id, e.oldFrom, e.oldTo, from, to);
        ResultCode rc = e.hasFrom ? writeU16(w, e.id, LD_W_FROMPOS, from) : kOk;
        if (rc_Ok(rc) && e.hasTo) rc = writeU16(w, e.id, LD_W_TOPOS, to);
        if (rc_Failed(rc)) return rc;
        if (!laidOutType(e.type)) continue;
        const bool joins = ordinal < w.joinAfter.size() && w.joinAfter[ordinal] != 0 && survivor < w.entries.size();
        ++ordinal;
        // The survivor changes only at a word that is not joined, so a run of joined words all
        // merges into the first one.
        if (!joins) {
            survivor = k;
            continue;
        }
        rc = join(w, w.entries[survivor], e);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Edits the markers in place through the pointer read from the database; no field write follows.
// Markers that no changed word settled lie after the changes and take the final shift.
void moveMarkers(Work &w) {
    for (uint16_t i = 0; i < w.markerCount; ++i) {
        const MarkerMove &m = w.moves[i];
        if (m.fixed) continue;
        PpMarker &marker = w.pMarkers[i];
        // Computed in 64 bits and limited to 0..room, so that adding the base cannot wrap around.
        const int64_t relative = static_cast<int64_t>(marker.curPos - w.base) + (m.shifted ? m.shift : w.shift);
        const int64_t room = static_cast<int64_t>(0xFFFFFFFFu - w.base);
        marker.curPos = w.base + static_cast<uint32_t>(relative < 0 ? 0 : relative > room ? room : relative);
    }
    // The first marker is always a fixed one, so its position stays, but its length must cover the
    // whole new text without the NUL.
    if (w.markerCount != 0) w.pMarkers[0].curLen = static_cast<uint32_t>(w.newText.size());
}

ResultCode writeBack(Work &w) {
    // writeWords has to run before the text is written, because join still puts dashes into
    // `newText`.
    ResultCode rc = writeTags(w);
    if (rc_Ok(rc)) rc = writeWords(w);
    if (rc_Failed(rc)) return rc;
    w.trace("new SE_TEXT : %.*s", static_cast<int>(w.newText.size()), reinterpret_cast<const char *>(w.newText.data()));
    if (!w.newText.push(0)) return w.noMemory();
    uint16_t written = 0;
    rc = w.db.pOps->pfWriteField(w.db.pObj, w.db.tag, w.sentence, LD_SE_TEXT, static_cast<uint16_t>(w.newText.size()),
                                 w.newText.data(), &written);
    // Drops the NUL again, since moveMarkers uses the size as the text length.
    w.newText.truncate(w.newText.size() - 1);
    if (rc_Failed(rc)) return rc;
    moveMarkers(w);
    traceMarkers(w, "Markers OUT");
    return kOk;
}

// --- The sentence -------------------------------------------------------

ResultCode readMarkers(Work &w) {
    void *pData = nullptr;
    ResultCode rc = w.db.pOps->pfReadDirectField(w.db.pObj, w.db.tag, w.sentence, LD_SE_MARKERS, &pData, &w.markerCount);
    if (rc_Failed(rc)) return rc;
    w.pMarkers = static_cast<PpMarker *>(pData);
    if (w.pMarkers == nullptr) w.markerCount = 0;
    w.base = w.markerCount != 0 ? w.pMarkers[0].curPos : 0;
    if (!w.moves.reserve(w.markerCount)) return w.noMemory();
    bool leading = true;
    for (uint16_t i = 0; i < w.markerCount; ++i) {
        const uint32_t pos = w.pMarkers[i].curPos;
        // With base 100 and markers at 100, 100, 105, 100, only the first two are leading. Markers
        // before the base are fixed as well, so the unsigned `curPos - base` elsewhere cannot wrap
        // for one that moves.
        leading = leading && pos == w.base;
        // The push is not checked because the reserve above has made room for every marker.
        w.moves.push(MarkerMove{leading || pos < w.base, false, 0});
    }
    traceMarkers(w, "Markers IN");
    return kOk;
}

// Processes the one sentence of the database. Success does not mean that the text changed: an
// empty text, an absent module, an overflow and an unusable mapping all return kOk with the
// records untouched.
ResultCode runSentence(const NormOutStage *s, const FeDb &db) {
    HandlePair h{};
    Work w{};
    w.pStage = s;
    w.pHeap = s->head.pContext->pHeap;
    w.db = db;
    w.entries.setHeap(w.pHeap);
    w.origin.setHeap(w.pHeap);
    w.out.setHeap(w.pHeap);
    w.outWords.setHeap(w.pHeap);
    w.oldWords.setHeap(w.pHeap);
    w.joinAfter.setHeap(w.pHeap);
    w.newText.setHeap(w.pHeap);
    w.tags.setHeap(w.pHeap);
    w.moves.setHeap(w.pHeap);
    w.layers.init(w.pHeap, s->useTnTag != 0 ? kLayerCount : kSpan);
    const DepesInterface *pDepes = depesOf(w, &h);
    uint32_t cellB = 0;
    // Cell B is read before the module runs, and the shift is added to this earlier value at the
    // end.
    ResultCode rc = pDepes->pfGetValue(h.pObj, h.tag, &cellB, kDepesCellB);
    bool hasText = false;
    if (rc_Ok(rc)) rc = fe_SentenceText(db, &w.sentence, &w.text, &hasText);
    if (rc_Failed(rc) || w.text.length == 0) return rc;
    w.trace("ORIG   : %.*s", static_cast<int>(w.text.length), reinterpret_cast<const char *>(w.text.pText));
    rc = readMarkers(w);
    if (rc_Ok(rc)) rc = layOut(w);
    if (rc_Ok(rc)) rc = setLayers(w);
    if (rc_Ok(rc)) {
        rc = pDepes->pfExecModule(h.pObj, h.tag, kModuleName);
        // A grammar without the module, or a run that overflows, leaves the
        // sentence as it is.
        if (rc == kRcDepesNotFound || rc == kRcDepesOverflow) return kOk;
    }
    if (rc_Ok(rc)) rc = readOutput(w);
    bool ordered = true;
    // The three calls report only memory failures through their results; the usability of the
    // mapping comes back separately in `ordered`.
    if (rc_Ok(rc) && !(cutWords(w.out.data(), w.out.size(), &w.outWords, &w.joinAfter) && laidOutWords(w, &ordered) &&
                       w.newText.append(w.text.pText, w.text.length)))
        rc = w.noMemory();
    if (rc_Failed(rc)) return rc;
    const FeArray<uint8_t> &origL1 = w.layers.layer[kOrth];
    w.trace("ORIGL1 : %.*s", static_cast<int>(origL1.size()), reinterpret_cast<const char *>(origL1.data()));
    if (!ordered) {
        w.trace("Laid-out words do not map onto the sentence text: text kept");
        return kOk;
    }
    w.trace("comparing O1 (%d words) and ORIGL1 (%d words) ", static_cast<int>(w.outWords.size()),
            static_cast<int>(w.oldWords.size()));
    if (w.outWords.size() != w.oldWords.size())
        w.trace("Mismatch number of orthographic words and number of phonetic words");
    rc = compareWords(w);
    if (rc_Ok(rc)) rc = writeBack(w);
    // A text that got shorter gives a negative shift, which works through unsigned wrap-around: 50
    // with a shift of -3 becomes 47. The cell is set only after all database writes have
    // succeeded.
    if (rc_Ok(rc)) rc = pDepes->pfSetValue(h.pObj, h.tag, cellB + static_cast<uint32_t>(w.shift), kDepesCellB);
    return rc;
}

ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    return runSentence(reinterpret_cast<const NormOutStage *>(pHead), fe_Db(info(), pHead, pDb, dbTag));
}

constexpr const StageInterface &kTable = kFeDatabaseStage<FeModule::NormOut, kSteps, sizeof(NormOutStage), process>;

}  // namespace

ResultCode fe_normout_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kTable.common, version, ppIface);
}

}  // namespace nlex
