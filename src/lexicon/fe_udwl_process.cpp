// The request processing of "fe/fe_udwl": one element's UTF-16 text and
// markers in, the text with the user's replacements and the markers with
// the user's transcriptions out.
//
// Positions: a marker's relative position is its curPos minus the first
// marker's (bytes); its text index is half of that. `shift` is the number
// of bytes by which the output text has grown so far (negative when it
// shrank); every marker passed to the output gets it added. Positions and
// the shift are computed in 64-bit arithmetic, so elements of any length
// keep their markers where they belong.
#include <cstring>

#include "lexicon/dctvalue.h"
#include "lexicon/fe_udwl_object.h"
#include "pp/marker.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// Rewrites one element at a time. fe_udwl_Process obtains the text and markers, passes them
// through if no dictionary is active, and otherwise gives them to rewriteElement. That builds a
// Work, finds the multi-word spans and walks the text: each key is looked up, and its text,
// replacement or transcription is written straight to the text stream. Markers gather in an output
// list and are written after the whole text. The code depends on passing a key's markers before
// the look-up, since they set the reading mode, and on changing `shift` only after markers that
// belong before the change were passed.
constexpr WChar kTnNormal[] = {'n', 'o', 'r', 'm', 'a', 'l', 0};
constexpr WChar kTnSpell[] = {'s', 'p', 'e', 'l', 'l', 0};
constexpr WChar kEmpty[] = {0};
constexpr WChar kDummyWord[] = {0x20, 0x15};  // a blank and the placeholder
// Zero can mean "no span" because a stored end is greater than its start and therefore at least 1.
constexpr uint32_t kNoSpan = 0;

// Two parallel arrays under one count and capacity; entry i of pOwned describes entry i of pItems.
struct OutList {
    PpMarker *pItems;
    uint8_t *pOwned;  // 1: the stage made the marker and owns its string
    uint32_t count;
    uint32_t capacity;
};

// The state of one element. It starts zeroed, so freeWork can run after a partial allocation, and
// no reading mode carries over to the next element.
struct Work {
    Udwl *u;
    Heap *pHeap;
    Logger *pLogger;
    bool tracing;
    const WChar *pText;
    uint32_t units;      // W
    // A copy is needed because realign moves positions and rewriteElement clears the length of
    // word markers.
    PpMarker *pMarkers;  // the working copy of the input markers
    uint32_t markerCount;
    uint32_t next;  // the first marker not yet passed
    int64_t base;
    int64_t shift;
    // The value of the last MARKER_SET_TN that took effect. It points to a constant or to the
    // marker's own string and is not owned by Work.
    const WChar *pTn;
    bool phonetic;
    bool spell;
    OutList out;
    WChar *pKey;
    WChar *pResult;
    size_t resultUnits;
    char *pNarrow;
    size_t narrowSize;
    // Indexed by text unit. The extra entry lets a start marker stand at index W, just behind the
    // text.
    uint32_t *pSpans;  // W + 1 entries: the end of the span starting there, or kNoSpan
};

// The result is negative for a marker that lies before the first one, so callers have to allow for
// values below zero.
int64_t relativeOf(const Work &w, const PpMarker &m) { return int64_t{m.curPos} - w.base; }

// Positions are stored in 32 bits, so results outside that range stick to the nearest end: -4
// becomes 0.
uint32_t clampPosition(int64_t v) {
    if (v < 0) return 0;
    return v > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(v);
}

// The units as 8-bit text for the traces (units above 0xFF as '?').
const char *narrow(Work *w, const WChar *p, size_t n) {
    // Longer text is cut to leave room for the terminator. All calls share one buffer, so a result
    // lasts only until the next call.
    if (n >= w->narrowSize) n = w->narrowSize - 1;
    for (size_t i = 0; i < n; ++i) w->pNarrow[i] = p[i] > 0xFF ? '?' : static_cast<char>(p[i]);
    w->pNarrow[n] = '\0';
    return w->pNarrow;
}

void traceMarkers(const Work &w, const char *pTitle, const PpMarker *pList, uint32_t count) {
    // Leaves before the loop when detail logging is off, so a long marker list costs nothing then.
    if (!w.tracing) return;
    log_Diagnostic(w.pLogger, kUdwlLogTag, kLogLevelDetail, 0, "%s", pTitle);
    for (uint32_t i = 0; i < count; ++i) {
        const PpMarker &m = pList[i];
        if (m.type == MARKER_SYNC)
            log_Diagnostic(w.pLogger, kUdwlLogTag, kLogLevelDetail, 0, "Marker [type=SYNC] Ref (%u,%u) Cur(%u,%u)",
                           m.refPos, m.refLen, m.curPos, m.curLen);
        else
            log_Diagnostic(w.pLogger, kUdwlLogTag, kLogLevelDetail, 0, "Marker [type=%5u] Ref (%u,%u) Cur(%u,%u)",
                           m.type, m.refPos, m.refLen, m.curPos, m.curLen);
    }
}

bool append(Work *w, const PpMarker &m, uint8_t owned) {
    OutList &o = w->out;
    if (o.count == o.capacity) {
        // Doubling plus 8 also works from a capacity of 0: 0 grows to 8, and 8 to 24. The sum is
        // made in 64 bits so that it cannot wrap before the limit test.
        const uint64_t grown = uint64_t{o.capacity} * 2 + 8;
        if (grown > UINT32_MAX / sizeof(PpMarker)) return false;
        auto *pItems = static_cast<PpMarker *>(heap_Realloc(w->pHeap, o.pItems, sizeof(PpMarker) * grown));
        if (pItems == nullptr) return false;
        // Stored at once, because the old block is gone after a successful realloc. If the second
        // realloc fails, freeWork still finds the valid pointer, and the unchanged capacity still
        // fits both arrays.
        o.pItems = pItems;
        auto *pOwned = static_cast<uint8_t *>(heap_Realloc(w->pHeap, o.pOwned, grown));
        if (pOwned == nullptr) return false;
        o.pOwned = pOwned;
        o.capacity = static_cast<uint32_t>(grown);
    }
    o.pItems[o.count] = m;
    o.pOwned[o.count] = owned;
    ++o.count;
    return true;
}

bool wcsEqual(const WChar *pA, const WChar *pB) {
    if (pA == nullptr) pA = kEmpty;  // a marker without a string
    while (*pA != 0 && *pA == *pB) ++pA, ++pB;
    // The loop ends at the first difference or at the end of pA, so equality here means that both
    // strings ended together.
    return *pA == *pB;
}

// Passes one marker: the state it sets, the shift, the output list.
bool pass(Work *w, PpMarker m) {
    if (m.type == MARKER_SET_TYPE_OF_INPUT) {
        // Each marker of this type flips the mode; its value is not looked at. In phonetic mode
        // the next two branches are closed, so spell and TN markers are still passed on but change
        // no state.
        w->phonetic = !w->phonetic;
    } else if (!w->phonetic && m.type == MARKER_SET_SPELL_PAUSE) {
        w->spell = m.value.number != 0;
    } else if (!w->phonetic && !w->spell && m.type == MARKER_SET_TN) {
        // A marker without a string sets the empty string, so pTn is never null when it is
        // compared or copied later.
        w->pTn = m.value.pString != nullptr ? m.value.pString : kEmpty;
    }
    // Only the parameter, a copy, is shifted. The working list keeps input positions, which
    // relativeOf needs for later comparisons. With a shift of -4, position 20 goes out as 16.
    m.curPos = clampPosition(int64_t{m.curPos} + w->shift);
    return append(w, m, 0);
}

// Passes the markers in order while their relative position is at most
// `limit`.
bool passUpTo(Work *w, int64_t limit) {
    // Stops at the first marker beyond the limit, even if a later one lies lower, so input markers
    // leave in input order. `next` only moves forward, so no marker is passed twice.
    for (; w->next < w->markerCount && relativeOf(*w, w->pMarkers[w->next]) <= limit; ++w->next)
        if (!pass(w, w->pMarkers[w->next])) return false;
    return true;
}

// A marker of the stage's own at an output position, owning a copy of the
// n units of `pText`.
bool appendOwn(Work *w, uint32_t type, int64_t position, const WChar *pText, size_t n) {
    // One extra unit holds the terminator, so an empty text still gets a valid string.
    auto *pCopy = static_cast<WChar *>(heap_Malloc(w->pHeap, sizeof(WChar) * (n + 1)));
    if (pCopy == nullptr) return false;
    memcpy(pCopy, pText, sizeof(WChar) * n);
    pCopy[n] = 0;
    PpMarker m{};
    m.type = type;
    // `position` is an output position with the shift already in it; append adds nothing to it.
    m.refPos = clampPosition(position);
    m.curPos = m.refPos;
    m.value.pString = pCopy;
    if (!append(w, m, 1)) {
        // The list did not take the marker, so freeWork would not find this copy.
        heap_Free(w->pHeap, pCopy);
        return false;
    }
    return true;
}

// Markers not yet passed whose relative position lies in (low, high] (or
// (low, high) when `inclusive` is false) move to the relative position
// `low`, and are passed there with the shift as it stands before the key's
// own change: they land on the key's start in the output.
bool realign(Work *w, int64_t low, int64_t high, bool inclusive) {
    // With base 100 and a key at unit 3, `low` is 6 and the target is 106; a marker at 110,
    // relative 10, moves there. The target is an input position, and pass adds the shift
    // afterwards.
    const uint32_t target = clampPosition(w->base + low);
    // Goes through all the remaining markers instead of stopping at the first one beyond `high`,
    // so the list need not be sorted by position.
    for (uint32_t i = w->next; i < w->markerCount; ++i) {
        PpMarker &m = w->pMarkers[i];
        const int64_t rel = relativeOf(*w, m);
        if (rel > low && (inclusive ? rel <= high : rel < high)) {
            log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                           "realign Markers in midword postions to start of word Mrk[%u].posCur from %u to %u", i,
                           m.curPos, target);
            m.curPos = target;
        }
    }
    return passUpTo(w, low);
}

ResultCode writeText(const Work &w, const WChar *p, size_t n) {
    // An empty piece, such as the missing blanks before the first word, causes no call to the
    // stream.
    if (n == 0) return kOk;
    const HandlePair &h = w.u->streams[kUdwlTextOut];
    return w.u->pBroker->pfWrite(h.pObj, h.tag, p, static_cast<uint32_t>(sizeof(WChar) * n));
}

// Callers add 1 to get the number of words, so "new  york city" has 2 runs and 3 words, the double
// blank counting once. Blanks at either end would count as a further word.
uint32_t blankRuns(const WChar *p, size_t n) {
    uint32_t runs = 0;
    for (size_t i = 0; i < n; ++i)
        if (udwl_IsBlank(p[i]) && (i == 0 || !udwl_IsBlank(p[i - 1]))) ++runs;
    return runs;
}

// '_' before the first 0x12: the phonetic words of the first transcription
// less one.
uint32_t underscores(const WChar *p, size_t n) {
    uint32_t count = 0;
    for (size_t i = 0; i < n && p[i] != kDctJoinUnit; ++i)
        if (p[i] == '_') ++count;
    return count;
}

// The multi-word spans of the element, from its MARKER_MULTIWORD pairs.
void buildSpans(Work *w) {
    const uint32_t W = w->units;
    bool open = false;
    uint32_t start = 0;
    for (uint32_t i = 0; i < w->markerCount; ++i) {
        const PpMarker &m = w->pMarkers[i];
        const int64_t rel = relativeOf(*w, m);
        const int64_t index = rel / 2;
        if (m.type == MARKER_MULTIWORD && m.value.number != 0) {
            // The sign is tested on the byte distance, not on the index, because -1 / 2 gives 0
            // and would look like a position inside the element.
            if (rel < 0 || index > W) continue;  // outside the element
            if (open)
                log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                               "Warning : Ignoring multiword start tag at position %u - nested tag found at position "
                               "%u, using this as start position",
                               start, static_cast<uint32_t>(index));
            // A second start replaces the first one, so for nested pairs the innermost start
            // counts.
            open = true;
            start = static_cast<uint32_t>(index);
        } else if (m.type == MARKER_MULTIWORD) {
            if (!open) {
                log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                               "Warning : Ignoring multiword end tag at position %u - start position missing (or "
                               "ignored)",
                               clampPosition(index));
                continue;
            }
            // The pair is used up here even if no span results, so a further end marker without a
            // new start is ignored.
            open = false;
            int64_t e = index < 0 ? 0 : (index > W ? W : index);
            // The end is pulled back over trailing blanks. In "new york x" an end at index 8
            // stands on the blank, steps back to the "k" at 7 and becomes 8 again as the exclusive
            // end. An end at W is first moved to W - 1 if the text ends in a blank, so that the
            // loop reads inside the text.
            if (e == W && W > 0 && udwl_IsBlank(w->pText[W - 1])) e = W - 1;
            if (e != W) {
                while (e > 0 && udwl_IsBlank(w->pText[e])) --e;
                if (!udwl_IsBlank(w->pText[e])) ++e;
            }
            // Spans left empty by the trimming are dropped. The word loop relies on this, because
            // an end at or before the start would keep it from moving on.
            if (e > start) w->pSpans[start] = static_cast<uint32_t>(e);
        } else if (open && (m.type == MARKER_SET_TN || m.type == MARKER_SET_TYPE_OF_INPUT || m.type == MARKER_SET_PHON)) {
            log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                           "Warning : Ignoring multiword tag at position %u - contains internal tags (tn, phon)",
                           start);
            // A span that contains its own TN, input type or phonetic marker is given up, and its
            // end marker then counts as one without a start.
            open = false;
        }
    }
    if (open)
        log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                       "Warning : Ignoring multiword tag at position %u - no closing tag", start);
}

// A transcription for the key [start, end): a MARKER_SET_PHON at its start,
// dummy words for phonetic words the text lacks, hyphens between the
// orthographic words a span has too many of, and a MARKER_SET_TN after it.
ResultCode applyTranscription(Work *w, bool multi, uint32_t start, uint32_t end, uint16_t valueUnits) {
    const uint32_t keyUnits = end - start;
    // Appended before any realign or passUpTo below, so the marker comes ahead of moved markers
    // that share its position.
    if (!appendOwn(w, MARKER_SET_PHON, w->base + w->shift + 2 * int64_t{start}, w->pResult, valueUnits))
        return udwl_ReportNoMemory(w->u);
    const uint32_t bars = underscores(w->pResult, valueUnits);
    uint32_t dummies = 0;
    if (!multi) {
        // A single word counts as one orthographic word, so each '_' calls for one dummy: "a_b_c"
        // needs two.
        dummies = bars;
    } else {
        const uint32_t runs = blankRuns(w->pKey, keyUnits);
        const uint32_t ortho = runs + 1;
        const uint32_t phon = bars + 1;
        if (phon > ortho) {
            // "new york" with "a_b_c" has 2 words against 3, so one dummy word follows the key.
            dummies = phon - ortho;
            log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                           "TYPE1 modification : insert %u dummy words (%u orthographic words, %u phonetic words)",
                           dummies, ortho, phon);
        } else if (phon < ortho) {
            log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                           "TYPE2 modification : hypenate words (%u orthographic words, %u phonetic words)", runs,
                           bars);
            // From the span's end, whole runs of blanks become hyphens.
            uint32_t missing = ortho - phon;
            // "new york city" with "a_b" has 3 words against 2, so one run is joined from the
            // right: "new york-city". Every blank of a run becomes a hyphen, so the length and the
            // shift stay the same.
            size_t i = keyUnits;
            while (i > 0 && missing > 0) {
                if (!udwl_IsBlank(w->pKey[i - 1])) {
                    --i;
                    continue;
                }
                while (i > 0 && udwl_IsBlank(w->pKey[i - 1])) w->pKey[--i] = '-';
                --missing;
            }
            log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0, "TYPE2 modification : now \"%s\"",
                           narrow(w, w->pKey, keyUnits));
            // The joined words now count as one, so markers between them move to the span's start.
            // Those exactly on the end keep their place, because the upper bound is excluded.
            if (!realign(w, 2 * int64_t{start}, 2 * int64_t{end}, false)) return udwl_ReportNoMemory(w->u);
        }
    }
    // The text is the key itself, changed at most by hyphens; the transcription travels in the
    // marker alone.
    ResultCode rc = writeText(*w, w->pKey, keyUnits);
    for (uint32_t i = 0; i < dummies && rc_Ok(rc); ++i) rc = writeText(*w, kDummyWord, 2);
    if (rc_Failed(rc)) return rc;
    if (end < w->units) {
        // Markers up to the key's end are passed with the old shift, so they stay ahead of the
        // dummy words. This may also change pTn, which is why the closing marker below is made
        // afterwards.
        if (!passUpTo(w, 2 * int64_t{end})) return udwl_ReportNoMemory(w->u);
        // With base 100, shift 0, a key from unit 4 to 7 and one dummy, the phonetic marker stands
        // at 108 and this one at 100 + 14 + 4 = 118, behind the dummy. A key that ends the element
        // gets no closing marker.
        const int64_t at = w->base + w->shift + 2 * int64_t{end} + 4 * int64_t{dummies};
        if (!appendOwn(w, MARKER_SET_TN, at, w->pTn, wcs_Len(w->pTn))) return udwl_ReportNoMemory(w->u);
    }
    // A dummy word is two units, hence 4 bytes. It is added last, because the positions above were
    // computed with the old shift.
    w->shift += 4 * int64_t{dummies};
    return kOk;
}

// A replacement for the key [start, end).
ResultCode applyReplacement(Work *w, bool multi, uint32_t start, uint32_t end, uint16_t valueUnits) {
    const uint32_t keyUnits = end - start;
    const uint32_t keyWords = blankRuns(w->pKey, keyUnits) + 1;
    const uint32_t valueWords = blankRuns(w->pResult, valueUnits) + 1;
    // With equal word counts a single word's inner markers stay where they are. Otherwise there is
    // no matching word to hold them, so they go to the start, together with one exactly on the
    // end.
    if (keyWords != valueWords || multi) {
        log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0, "mismatch in number of words lookup(%u) returned(%u)",
                       keyWords, valueWords);
        if (!realign(w, 2 * int64_t{start}, 2 * int64_t{end}, true)) return udwl_ReportNoMemory(w->u);
    }
    const ResultCode rc = writeText(*w, w->pResult, valueUnits);
    // Replacing 3 units by 6 adds 6 bytes and replacing 6 by 3 takes 6 away. Markers passed from
    // here on use the new value.
    if (rc_Ok(rc)) w->shift += 2 * (int64_t{valueUnits} - int64_t{keyUnits});
    return rc;
}

// The word loop over the element's text.
ResultCode applyDictionaries(Work *w) {
    Udwl *u = w->u;
    const WChar *T = w->pText;
    const uint32_t W = w->units;
    uint32_t p = 0;
    bool skipSpans = false;
    while (p < W) {
        // Each round handles the blanks from p to q and then one key, either a span or the word at
        // q.
        uint32_t q = p;
        while (q < W && udwl_IsBlank(T[q])) ++q;
        uint32_t s = W;
        // Only starts among the blanks or on the first unit of the next word are looked for, so a
        // span that begins inside a word is not used.
        if (!skipSpans)
            for (uint32_t i = p; i <= q && i < W; ++i)
                if (w->pSpans[i] != kNoSpan) {
                    s = i;
                    break;
                }
        skipSpans = false;
        const bool multi = s < W;
        // A span may begin among the blanks. Only those before it are written here, because the
        // others are part of its key.
        ResultCode rc = writeText(*w, T + p, (multi && s < q ? s : q) - p);
        if (rc_Failed(rc)) return rc;
        // Blanks at the end of the text have just been written, and no word follows them.
        if (!multi && q == W) break;
        uint32_t start = q;
        uint32_t end = q;
        if (multi) {
            start = s;
            end = w->pSpans[s];
            log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0, "SET MW %u %u", start, end);
            // A span may fill maxLookupLen, while a single word must stay one unit below it: with
            // a limit of 32, spans reach 32 units and words 31. Longer keys are copied unchanged,
            // and their markers wait for the next passUpTo.
            if (end - start > u->maxLookupLen) {
                log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0,
                               "MW lookup len %u  exceeds maxLookupLen %u - skipping", end - start, u->maxLookupLen);
                rc = writeText(*w, T + start, end - start);
                if (rc_Failed(rc)) return rc;
                p = end;
                continue;
            }
        } else {
            while (end < W && !udwl_IsBlank(T[end])) ++end;
            if (int64_t{end} - start > int64_t{u->maxLookupLen} - 1) {
                rc = writeText(*w, T + start, end - start);
                if (rc_Failed(rc)) return rc;
                p = end;
                continue;
            }
        }
        const uint32_t keyUnits = end - start;
        memcpy(w->pKey, T + start, sizeof(WChar) * keyUnits);
        w->pKey[keyUnits] = 0;
        // Has to come before the mode test below, since a marker right at the key's start can
        // switch the mode for this very key.
        if (!passUpTo(w, 2 * int64_t{start})) return udwl_ReportNoMemory(u);
        bool looked = false;
        ResultCode rcLookup = kOk;
        // Goes in as the limit for the result and is read afterwards as the length of the value.
        uint16_t valueUnits = u->maxDictRet;
        uint32_t kind = 0;
        // Text that is to be spelled or is already phonetic is never looked up and goes out as it
        // stands.
        if (!wcsEqual(w->pTn, kTnSpell) && !w->phonetic && !w->spell) {
            if (w->tracing)
                log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0, "lookup = \"%s\"",
                               narrow(w, w->pKey, keyUnits));
            memset(w->pResult, 0, sizeof(WChar) * w->resultUnits);
            rcLookup = fe_udwl_Lookup(u, kTagUdwl, 0, w->pKey, &kind, w->pResult, &valueUnits);
            looked = true;
            // The look-up may have lower-cased the key in place: the text
            // written below is the element's own.
            memcpy(w->pKey, T + start, sizeof(WChar) * keyUnits);
        }
        // An empty value is not used, and one must leave room for its terminator: with maxDictRet
        // 256, at most 255 units are accepted.
        const bool use = looked && rc_Ok(rcLookup) && valueUnits >= 1 && valueUnits + 1 <= u->maxDictRet &&
                         (kind == kDctResultPhonetic || kind == kDctResultOrtho);
        if (!use && multi && looked && rc_Failed(rcLookup)) {
            // p returns to the span's start, where everything before it is already written.
            // Without skipSpans the next round would find the same span again and never end. The
            // flag lasts for one round, so a span that starts further on can still be used.
            p = start;  // the span's words one by one
            skipSpans = true;
            continue;
        }
        if (!use) {
            rc = writeText(*w, w->pKey, keyUnits);
        } else {
            if (w->tracing)
                log_Diagnostic(w->pLogger, kUdwlLogTag, kLogLevelDetail, 0, "return string = \"%s\"",
                               narrow(w, w->pResult, valueUnits));
            rc = kind == kDctResultPhonetic ? applyTranscription(w, multi, start, end, valueUnits)
                                            : applyReplacement(w, multi, start, end, valueUnits);
        }
        if (rc_Failed(rc)) return rc;
        if (multi && !passUpTo(w, 2 * int64_t{end})) return udwl_ReportNoMemory(u);
        p = end;
    }
    return kOk;
}

void freeWork(Work *w) {
    // Must run before the two arrays are freed, because it reads both. Strings of passed input
    // markers are left alone.
    for (uint32_t i = 0; i < w->out.count; ++i)
        if (w->out.pOwned[i] != 0) heap_Free(w->pHeap, w->out.pItems[i].value.pString);
    heap_Free(w->pHeap, w->out.pItems);
    heap_Free(w->pHeap, w->out.pOwned);
    heap_Free(w->pHeap, w->pKey);
    heap_Free(w->pHeap, w->pResult);
    heap_Free(w->pHeap, w->pNarrow);
    heap_Free(w->pHeap, w->pMarkers);
    heap_Free(w->pHeap, w->pSpans);
}

ResultCode allocWork(Work *w) {
    Udwl *u = w->u;
    const uint64_t results = u->resultCount != 0 ? u->resultCount : 1;
    const uint64_t W = w->units;
    // Room for each result with one unit after it, plus a final one: maxDictRet 255 and 2 results
    // give 513 units. A result count of 0 is treated as 1.
    w->resultUnits = static_cast<size_t>((uint64_t{u->maxDictRet} + 1) * results + 1);
    w->narrowSize = static_cast<size_t>(((W > u->maxDictRet ? W : u->maxDictRet) + 1) * results + 1);
    w->pKey = static_cast<WChar *>(heap_Malloc(w->pHeap, sizeof(WChar) * (size_t{u->maxLookupLen} + 1)));
    w->pResult = static_cast<WChar *>(heap_Malloc(w->pHeap, sizeof(WChar) * w->resultUnits));
    w->pNarrow = static_cast<char *>(heap_Malloc(w->pHeap, w->narrowSize));
    // Zeroed memory equals kNoSpan in every entry, so buildSpans only has to write the spans it
    // finds.
    w->pSpans = static_cast<uint32_t *>(heap_Calloc(w->pHeap, static_cast<size_t>(W) + 1, sizeof(uint32_t)));
    // Holds all input markers and eight of the stage's own before append has to grow the arrays.
    w->out.capacity = w->markerCount + 8;
    w->out.pItems = static_cast<PpMarker *>(heap_Malloc(w->pHeap, sizeof(PpMarker) * w->out.capacity));
    w->out.pOwned = static_cast<uint8_t *>(heap_Malloc(w->pHeap, w->out.capacity));
    if (w->markerCount != 0)
        w->pMarkers = static_cast<PpMarker *>(heap_Malloc(w->pHeap, sizeof(PpMarker) * w->markerCount));
    if (w->pKey == nullptr || w->pResult == nullptr || w->pNarrow == nullptr || w->pSpans == nullptr ||
        w->out.pItems == nullptr || w->out.pOwned == nullptr || (w->markerCount != 0 && w->pMarkers == nullptr))
        return udwl_ReportNoMemory(u);
    return kOk;
}

// Rewrites one element and consumes it; after a failure nothing is consumed
// and the running count stays.
ResultCode rewriteElement(Udwl *u, const WChar *pText, uint32_t units, const void *pMarkers, uint32_t markerCount) {
    Work w{};
    w.u = u;
    w.pHeap = u->pContext->pHeap;
    w.pLogger = u->pContext->pLogger;
    w.tracing = log_GetLevel(w.pLogger) >= kLogLevelDetail;
    w.pText = pText;
    w.units = units;
    w.markerCount = markerCount;
    // Each element starts in normal mode, with phonetic and spell off from the zeroed Work.
    w.pTn = kTnNormal;
    ResultCode rc = allocWork(&w);
    if (rc_Failed(rc)) {
        freeWork(&w);
        return rc;
    }
    // The input arrives as raw bytes, so a copy also gives the markers their proper alignment.
    if (markerCount != 0) memcpy(w.pMarkers, pMarkers, sizeof(PpMarker) * markerCount);
    traceMarkers(w, "Markers IN", w.pMarkers, markerCount);
    for (uint32_t i = 0; i < markerCount; ++i)
        if (w.pMarkers[i].type == MARKER_WORD) w.pMarkers[i].curLen = 0;
    uint32_t count = 0;
    // The running count is read before anything is written, so a failure here leaves the outputs
    // untouched.
    rc = u->pDepes->pfGetValue(u->hDepes.pObj, u->hDepes.tag, &count, 0);
    if (rc_Ok(rc)) {
        // The first marker's position is the zero point of the element. Without markers the base
        // is 0, and the stage's own markers count from there.
        w.base = markerCount != 0 ? int64_t{w.pMarkers[0].curPos} : 0;
        // Markers at the element's start take effect before the first word is looked at.
        if (!passUpTo(&w, 0)) rc = udwl_ReportNoMemory(u);
    }
    if (rc_Ok(rc)) {
        buildSpans(&w);
        rc = applyDictionaries(&w);
    }
    // Passes what is left, such as markers behind the last key, with the final shift.
    if (rc_Ok(rc) && !passUpTo(&w, INT64_MAX)) rc = udwl_ReportNoMemory(u);
    if (rc_Ok(rc)) {
        // The first marker's length grows or shrinks with the text. This has to wait until now,
        // because the shift is final only after the last key.
        if (w.out.count != 0) w.out.pItems[0].curLen = clampPosition(int64_t{w.out.pItems[0].curLen} + w.shift);
        traceMarkers(w, "New Markers OUT", w.out.pItems, w.out.count);
        const HandlePair &h = u->streams[kUdwlMarkersOut];
        if (w.out.count != 0)
            rc = u->pBroker->pfWrite(h.pObj, h.tag, w.out.pItems,
                                     static_cast<uint32_t>(sizeof(PpMarker) * w.out.count));
    }
    if (rc_Ok(rc)) {
        const HandlePair &hText = u->streams[kUdwlTextIn];
        const HandlePair &hMarkers = u->streams[kUdwlMarkersIn];
        rc = u->pBroker->pfReadDirectEnd(hText.pObj, hText.tag, static_cast<uint32_t>(sizeof(WChar) * units));
        if (rc_Ok(rc))
            rc = u->pBroker->pfReadDirectEnd(hMarkers.pObj, hMarkers.tag,
                                             static_cast<uint32_t>(sizeof(PpMarker) * markerCount));
    }
    // A negative shift lowers the count: 500 with a shift of -6 becomes 494.
    if (rc_Ok(rc))
        rc = u->pDepes->pfSetValue(u->hDepes.pObj, u->hDepes.tag, static_cast<uint32_t>(count + w.shift), 0);
    freeWork(&w);
    return rc;
}

// Copies the markers available through unchanged; *pCount how many.
ResultCode copyMarkers(Udwl *u, uint32_t *pCount) {
    const SynthStreamInterface *b = u->pBroker;
    const HandlePair &hIn = u->streams[kUdwlMarkersIn];
    const HandlePair &hOut = u->streams[kUdwlMarkersOut];
    const void *pIn = nullptr;
    uint32_t bytes = 0;
    ResultCode rc = b->pfReadDirectStart(hIn.pObj, hIn.tag, &pIn, &bytes);
    if (rc_Failed(rc)) return rc;
    // Only whole markers are copied and consumed; the bytes of an incomplete one stay in the
    // stream for a later call.
    const uint32_t whole = bytes / static_cast<uint32_t>(sizeof(PpMarker)) * static_cast<uint32_t>(sizeof(PpMarker));
    *pCount = whole / static_cast<uint32_t>(sizeof(PpMarker));
    if (whole != 0) rc = b->pfWrite(hOut.pObj, hOut.tag, pIn, whole);
    return rc_Ok(rc) ? b->pfReadDirectEnd(hIn.pObj, hIn.tag, whole) : rc;
}

bool hasDictionary(const Udwl *u) {
    if (u->ppLookup != nullptr) return true;
    return u->pManager != nullptr && u->pManager->pfHasEnabledDictionary(u->hManager.pObj, u->hManager.tag) != 0;
}

}  // namespace

ResultCode fe_udwl_Process(void *pObj, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    Udwl *u = udwl_Resolve(pObj, tag);
    if (u == nullptr) return kUdwlInvalidHandle;
    if (pResult == nullptr) return kUdwlInvalidArg;
    *pResult = RESULTS_FULL;
    // All four streams must be open. Closing the outputs below sets their handles to null, so
    // later calls end here without doing anything.
    for (const HandlePair &h : u->streams)
        if (h.pObj == nullptr) return kOk;  // no request started
    const SynthStreamInterface *b = u->pBroker;
    const HandlePair &hText = u->streams[kUdwlTextIn];
    const HandlePair &hMarkers = u->streams[kUdwlMarkersIn];
    uint32_t textBytes = 0;
    uint32_t markerBytes = 0;
    uint32_t ended = 0;
    ResultCode rc = b->pfGetRemaining(hText.pObj, hText.tag, &textBytes, nullptr);
    if (rc_Ok(rc)) rc = b->pfGetRemaining(hMarkers.pObj, hMarkers.tag, &markerBytes, &ended);
    if (rc_Failed(rc)) return rc;
    // Less than one whole unit counts as no text. Markers are still passed on, so they do not wait
    // for text that may never come.
    if (textBytes < sizeof(WChar)) {
        uint32_t copied = 0;
        rc = copyMarkers(u, &copied);
        if (rc_Failed(rc)) return rc;
        if (ended == 0) {
            // More input is asked for only if this call moved nothing at all.
            if (copied == 0) *pResult = RESULTS_NONE_NEED_MORE_INPUT;
            return kOk;
        }
        // Both outputs are closed and forgotten even if the first close fails; the first error is
        // the one returned.
        ResultCode rcClose = b->pfStreamClose(u->streams[kUdwlTextOut].pObj, u->streams[kUdwlTextOut].tag);
        u->streams[kUdwlTextOut] = handle_SetNull();
        rc = b->pfStreamClose(u->streams[kUdwlMarkersOut].pObj, u->streams[kUdwlMarkersOut].tag);
        u->streams[kUdwlMarkersOut] = handle_SetNull();
        return rc_Failed(rcClose) ? rcClose : rc;
    }
    const void *pText = nullptr;
    const void *pMarkers = nullptr;
    rc = b->pfReadDirectStart(hText.pObj, hText.tag, &pText, &textBytes);
    if (rc_Ok(rc)) rc = b->pfReadDirectStart(hMarkers.pObj, hMarkers.tag, &pMarkers, &markerBytes);
    if (rc_Failed(rc)) return rc;
    // An odd last byte is neither processed nor consumed, because all later sizes are derived from
    // the whole units.
    const uint32_t units = textBytes / static_cast<uint32_t>(sizeof(WChar));
    const uint32_t markerCount = markerBytes / static_cast<uint32_t>(sizeof(PpMarker));
    // Without a dictionary the input goes out unchanged and is consumed after both writes; the
    // running count needs no update as the length stays the same.
    if (!hasDictionary(u)) {
        const HandlePair &hTextOut = u->streams[kUdwlTextOut];
        const HandlePair &hMarkersOut = u->streams[kUdwlMarkersOut];
        rc = b->pfWrite(hTextOut.pObj, hTextOut.tag, pText, units * static_cast<uint32_t>(sizeof(WChar)));
        if (rc_Ok(rc) && markerCount != 0)
            rc = b->pfWrite(hMarkersOut.pObj, hMarkersOut.tag, pMarkers,
                            markerCount * static_cast<uint32_t>(sizeof(PpMarker)));
        if (rc_Ok(rc)) rc = b->pfReadDirectEnd(hText.pObj, hText.tag, units * static_cast<uint32_t>(sizeof(WChar)));
        if (rc_Ok(rc))
            rc = b->pfReadDirectEnd(hMarkers.pObj, hMarkers.tag,
                                    markerCount * static_cast<uint32_t>(sizeof(PpMarker)));
        return rc;
    }
    // The text is read in place where it is aligned for its units.
    WChar *pCopy = nullptr;
    const WChar *pUnits = static_cast<const WChar *>(pText);
    if (reinterpret_cast<uintptr_t>(pText) % alignof(WChar) != 0) {
        pCopy = static_cast<WChar *>(heap_Malloc(u->pContext->pHeap, sizeof(WChar) * (size_t{units} + 1)));
        if (pCopy == nullptr) return udwl_ReportNoMemory(u);
        memcpy(pCopy, pText, sizeof(WChar) * units);
        pUnits = pCopy;
    }
    rc = rewriteElement(u, pUnits, units, pMarkers, markerCount);
    heap_Free(u->pContext->pHeap, pCopy);
    return rc;
}

}  // namespace nlex
