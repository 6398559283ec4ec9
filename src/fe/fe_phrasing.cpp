// The phrasing stage: regions by their heads, runs of regions joined by the
// configuration, one depes run per stretch, pauses from its '#' marks and
// from the input's pause markers.
#include "fe/fe_phrasing.h"

#include <cstring>

#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "fe/fe_words.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex {

namespace {

constexpr char kModuleName[] = "phrasing";
constexpr char kKeyPrefix[] = "phrasing_";
constexpr char kDurationPrefix[] = "tnpausedur";
constexpr size_t kMaxDurationTag = 245;  // longer tags build no parameter name
constexpr uint8_t kFiller = '~';
constexpr uint8_t kPauseMark = '#';
constexpr uint16_t kDefaultPause = 200;
constexpr uint32_t kMaxPause = 0xFFFF;
// Ten digits reach at most 9999999999, which a uint64_t holds without overflow before clampPause
// cuts it down.
constexpr int kMaxPauseDigits = 10;

const FeModuleInfo &info() { return fe_ModuleInfo(FeModule::Phrasing); }

uint16_t clampPause(uint64_t value) { return static_cast<uint16_t>(value > kMaxPause ? kMaxPause : value); }

// One word record of the sentence, in chain order.
struct Rec {
    // Byte offsets into the sentence text, half-open: a word of length to - from starts at from,
    // and its last character is at to - 1.
    uint16_t id;
    uint32_t type;
    uint16_t from;
    uint16_t to;
};

// buildLayers and the walk in phraseStretch must skip the same records, since the walk pairs words
// of the module's output with records purely by their order.
bool considered(const Rec &r) { return fe_IsTranscribedWord(r.type); }

struct Stage {
    FeObjectHead *pHead;
    FeDb db;
    FeSentence sentence;
    const PpMarker *pMarkers;
    uint16_t markerCount;
    // First marker not yet used. It carries over from stretch to stretch, so a marker passed in
    // one is not applied again in the next.
    uint16_t markerIndex;
    const DctLkpInterface *pLkp;
    HandlePair hLkp;
    const FeSharedObject *pDepes;
};

// The one value of "phrasing_" + tag, cut at the dictionary's separator;
// `*pOne` is false unless the key has exactly one value.
ResultCode phrasingValue(const Stage &st, const FeText &tag, FeText &value, bool *pOne) {
    *pOne = false;
    FeText key(info(), st.pHead);
    ResultCode rc = key.append(reinterpret_cast<const uint8_t *>(kKeyPrefix), sizeof(kKeyPrefix) - 1);
    if (rc_Ok(rc)) rc = key.append(tag.data(), tag.length());
    if (rc_Ok(rc)) rc = key.terminate();
    if (rc_Failed(rc)) return rc;
    char **ppValues = nullptr;
    // Goes in as the request for all values and comes back as the number found, which the test
    // below compares with one.
    uint16_t count = kDctLkpAllValues;
    uint8_t separator = 0;
    rc = st.pLkp->pfLookup(st.hLkp.pObj, st.hLkp.tag, "fecfg", key.chars(), &ppValues, &count, &separator);
    // A key without exactly one value is no error: the successful code is returned and *pOne stays
    // false. A failed lookup leaves through the same line with its own code.
    if (rc_Failed(rc) || count != 1 || ppValues == nullptr || ppValues[0] == nullptr) return rc;
    const char *pValue = ppValues[0];
    size_t length = 0;
    while (pValue[length] != '\0' && static_cast<uint8_t>(pValue[length]) != separator) ++length;
    rc = value.assign(pValue, length);
    *pOne = rc_Ok(rc);
    return rc;
}

bool sameText(const FeText &a, const FeText &b) {
    // Comparing the lengths first keeps memcmp within both texts. The match is by bytes, so case
    // counts.
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

// Whether the region of tag B belongs to the run of tag A.
ResultCode joins(const Stage &st, const FeText &a, bool aOne, const FeText &aValue, const FeText &b, bool *pJoin) {
    *pJoin = sameText(a, b);
    if (*pJoin) return kOk;
    FeText bValue(info(), st.pHead);
    bool bOne = false;
    // Only B's value is looked up here; A's stays the same for the whole run and comes from
    // walkRegions. If just one tag has a value, that value must name the other tag: B "city" with
    // the value "name" joins a run of "name" that has none. If both have one, only equal values
    // join, even when A's value is B's tag.
    const ResultCode rc = phrasingValue(st, b, bValue, &bOne);
    if (rc_Failed(rc)) return rc;
    *pJoin = (bOne && !aOne && sameText(bValue, a)) || (aOne && !bOne && sameText(aValue, b)) ||
             (aOne && bOne && sameText(aValue, bValue));
    return kOk;
}

// The parameter "tnpausedur" + tag as a saturated number, 0 when absent.
uint16_t configuredDuration(const Stage &st, const FeText &tag) {
    if (tag.length() >= kMaxDurationTag) return 0;
    // The prefix has 10 characters, so the longest accepted tag, 244, fills 10 + 244 + 1 = 255 of
    // these 256 bytes.
    char name[sizeof(kDurationPrefix) + kMaxDurationTag];
    std::memcpy(name, kDurationPrefix, sizeof(kDurationPrefix) - 1);
    std::memcpy(name + sizeof(kDurationPrefix) - 1, tag.data(), tag.length());
    name[sizeof(kDurationPrefix) - 1 + tag.length()] = '\0';
    const char *pValue = nullptr;
    ParamContainer *pParams = st.pHead->pContext->pParams;
    if (rc_Failed(paramc_GetString(pParams, name, &pValue)) || pValue == nullptr) return 0;
    const char *p = pValue;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+') ++p;
    uint64_t value = 0;
    // Parsing stops at the first non-digit, so "150ms" gives 150 and "-5" gives 0. Saturating
    // after each digit keeps the next multiplication small, so a digit string of any length cannot
    // overflow.
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > kMaxPause) value = kMaxPause;
    }
    // Released only after parsing, because p walks through the same string.
    paramc_ReleaseValue(pParams, pValue);
    return clampPause(value);
}

// The pause of the mark at `*pAt` ('#'), which is passed with its "[n"; the
// region's duration when it has one, else n, else 200.
uint16_t markPause(const uint8_t *pOut, uint16_t length, uint16_t *pAt, uint16_t duration) {
    // Callers have checked that *pAt lies below length, so adding one cannot wrap.
    uint16_t at = static_cast<uint16_t>(*pAt + 1);
    bool numbered = false;
    uint64_t number = 0;
    if (at < length && pOut[at] == '[') {
        ++at;
        for (int digits = 0; digits < kMaxPauseDigits && at < length && pOut[at] >= '0' && pOut[at] <= '9';
             ++digits, ++at) {
            number = number * 10 + static_cast<uint64_t>(pOut[at] - '0');
            numbered = true;
        }
    }
    *pAt = at;
    // The number was parsed first even when a duration overrides it, so that *pAt is past it
    // either way. With no duration, "#[300]" gives 300, "#[0]" gives 0, and "#" or "#[]" gives
    // 200. *pAt then rests on the ']', which betweenWords passes.
    if (duration != 0) return duration;
    return numbered ? clampPause(number) : kDefaultPause;
}

// Gives a word no pause unless it has one.
ResultCode keepOrClearPause(const Stage &st, uint16_t id) {
    bool set = false;
    uint16_t value = 0;
    // Asks whether the field is set before reading it. A missing or zero pause ends up as an
    // explicit 0, a non-zero one is left untouched.
    ResultCode rc = fe_IsSet(st.db, id, LD_W_SILDUR, &set);
    if (rc_Ok(rc) && set) rc = fe_ReadU16(st.db, id, LD_W_SILDUR, &value);
    if (rc_Failed(rc) || value != 0) return rc;
    return fe_WriteU16(st.db, id, LD_W_SILDUR, 0);
}

// '#' ends a word but is not in betweenWords, so the walk stops on it and can read it as a pause
// mark.
bool endsWord(uint8_t c) { return c == 0 || c == kFiller || c == ' ' || c == '_' || c == kPauseMark; }
bool betweenWords(uint8_t c) { return c == kFiller || c == ' ' || c == '_' || c == ']'; }

// The question rule: the last '?' of the text becomes '.', unless it is the
// first character or follows a blank.
void questionToStatement(const Stage &st) {
    uint8_t *pText = st.sentence.pText;
    // i is one past the character looked at, so the unsigned count can run down to 0. "Ja?"
    // becomes "Ja." and "Ja ?" stays; either way no earlier '?' is tried. The edit is in place and
    // keeps the length, so word spans remain valid and later stretches read the changed text.
    for (uint32_t i = st.sentence.length; i > 0; --i) {
        if (pText[i - 1] != '?') continue;
        if (i - 1 > 0 && pText[i - 2] != ' ') pText[i - 1] = '.';
        return;
    }
}

ResultCode buildLayers(const Stage &st, const Rec *pRecs, size_t first, size_t end, FeText &orth, FeText &pos) {
    const uint8_t *pText = st.sentence.pText;
    bool any = false;
    ResultCode rc = kOk;
    for (size_t k = first; rc_Ok(rc) && k < end; ++k) {
        const Rec &r = pRecs[k];
        if (!considered(r)) continue;
        uint8_t *pPos = nullptr;
        uint16_t posLength = 0;
        rc = fe_ReadText(st.db, r.id, LD_W_POS, &pPos, &posLength);
        if (rc_Failed(rc)) return rc;
        if (any) {
            // The separator is the character just before the word in the text, whatever it is; the
            // parts-of-speech layer gets a blank so both layers keep the same length.
            rc = orth.push(r.from > 0 ? pText[r.from - 1] : ' ');
            if (rc_Ok(rc)) rc = pos.push(' ');
        }
        any = true;
        const uint32_t wordLength = static_cast<uint32_t>(r.to - r.from);
        if (rc_Ok(rc)) rc = orth.append(pText + r.from, wordLength);
        if (rc_Ok(rc)) rc = pos.append(pPos, posLength);
        // The shorter side is padded: the word "to" with the part of speech "PREP" yields "to~~"
        // beside "PREP", so the next word starts at the same offset in both layers.
        if (rc_Ok(rc) && wordLength < posLength) rc = orth.fill(kFiller, posLength - wordLength);
        if (rc_Ok(rc) && posLength < wordLength) rc = pos.fill(kFiller, wordLength - posLength);
    }
    // The canonical conversion and strnlen in phraseStretch take this buffer as a C string, so it
    // needs its closing zero.
    if (rc_Ok(rc)) rc = orth.terminate();
    return rc;
}

// Phrases the records [first, end) of one run of regions.
ResultCode phraseStretch(Stage &st, const Rec *pRecs, size_t first, size_t end, const FeText &tag,
                         uint16_t duration) {
    FeText orth(info(), st.pHead);
    FeText pos(info(), st.pHead);
    ResultCode rc = buildLayers(st, pRecs, first, end, orth, pos);
    if (rc_Ok(rc))
        rc = st.pLkp->pfConvertToCanonicalToken(st.hLkp.pObj, st.hLkp.tag, tag.chars(),
                                                reinterpret_cast<char *>(orth.mutableData()));
    if (rc_Failed(rc)) return rc;
    // The conversion rewrote the buffer in place, so the length is measured again, bounded by the
    // old one.
    const auto orthLength = static_cast<uint16_t>(strnlen(orth.chars(), orth.length()));

    const DepesInterface *pDepes = fe_depes_AsInterface(st.pDepes->pIface);
    void *pObj = st.pDepes->hObject.pObj;
    const uint32_t depesTag = st.pDepes->hObject.tag;
    rc = pDepes->pfSetLayer(pObj, depesTag, 0, orth.data(), orthLength);
    if (rc_Ok(rc)) rc = pDepes->pfSetLayer(pObj, depesTag, 1, pos.data(), pos.length());
    if (rc_Failed(rc)) return rc;
    // Dump numbers count from 1 while depes layers count from 0: 'L' 1 is layer 0, and 'O' 3 below
    // is layer 2.
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 1, orth.data(), orthLength);
    fe_DumpLayer(info(), st.pHead, kModuleName, 'L', 2, pos.data(), pos.length());
    rc = fe_ExecDepesModule(info(), st.pHead, *st.pDepes, kModuleName, tag.chars());
    uint8_t *pOut = nullptr;
    uint16_t outLength = 0;
    uint8_t *pOut2 = nullptr;
    uint16_t out2Length = 0;
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, depesTag, 0, &pOut, &outLength);
    if (rc_Ok(rc)) rc = pDepes->pfGetLayer(pObj, depesTag, 2, &pOut2, &out2Length);
    if (rc_Failed(rc)) return rc;
    fe_DumpLayer(info(), st.pHead, kModuleName, 'O', 1, pOut, outLength);
    fe_DumpLayer(info(), st.pHead, kModuleName, 'O', 3, pOut2, out2Length);

    // A mark at the very start belongs to the last word before the stretch.
    // It is passed before the walk, so the stretch's first word does not
    // take it too.
    uint16_t at = 0;
    if (outLength > 0 && pOut[0] == kPauseMark) {
        // Steps back over records that are not transcribed words. If k reaches 0 there is no
        // earlier word: the mark is still passed, but nothing is written.
        size_t k = first;
        while (k > 0 && !considered(pRecs[k - 1])) --k;
        const uint16_t pause = markPause(pOut, outLength, &at, duration);
        if (k > 0) rc = fe_WriteU16(st.db, pRecs[k - 1].id, LD_W_SILDUR, pause);
        if (rc_Failed(rc)) return rc;
    }
    if (first < end && pRecs[first].from == 0 && std::memchr(pOut2, 'W', out2Length) != nullptr)
        questionToStatement(st);

    const Rec *pPrevious = nullptr;
    // Records and output advance together, one considered record per output word. For "good
    // day#[300] all" without a duration, "good" stops at the blank and keeps or clears its pause,
    // "day" stops at '#' and gets 300, then ']' and the blank are passed and "all" follows. If the
    // output runs out early, the remaining words go through keepOrClearPause.
    for (size_t k = first; k < end; ++k) {
        const Rec &r = pRecs[k];
        if (!considered(r)) continue;
        while (at < outLength && !endsWord(pOut[at])) ++at;
        if (at < outLength && pOut[at] == kPauseMark)
            rc = fe_WriteU16(st.db, r.id, LD_W_SILDUR, markPause(pOut, outLength, &at, duration));
        else
            rc = keepOrClearPause(st, r.id);
        if (rc_Failed(rc)) return rc;
        // Set once a separator has been passed. A '#' after that does not touch the word, so it is
        // skipped up to the next ' ' or '_' without giving a pause.
        bool skipped = false;
        while (at < outLength) {
            if (betweenWords(pOut[at])) {
                ++at;
                skipped = true;
            } else if (pOut[at] == kPauseMark && skipped) {
                while (at < outLength && pOut[at] != ' ' && pOut[at] != '_') ++at;
            } else {
                break;
            }
        }
        // Input pause markers before this word (a word of two or more
        // characters: before its last character) go to the word before.
        const int64_t limit = r.to - r.from >= 2 ? r.to - 1 : r.to;
        // Stops at the first marker at or beyond the limit, which relies on the markers being in
        // order of position.
        for (; st.markerIndex < st.markerCount && fe_MarkerPos(st.pMarkers, st.markerIndex) < limit;
             ++st.markerIndex) {
            const PpMarker &m = st.pMarkers[st.markerIndex];
            if (m.type != MARKER_INSERT_PAUSE || pPrevious == nullptr) continue;
            // Comes after the '#' handling of that earlier word, so the input's pause replaces the
            // module's; of several such markers the last wins.
            rc = fe_WriteU16(st.db, pPrevious->id, LD_W_SILDUR, clampPause(m.value.number));
            if (rc_Failed(rc)) return rc;
        }
        // Updated only after the marker loop, so that the loop still sees the word before this
        // one.
        pPrevious = &r;
    }
    return kOk;
}

// Every word record with its type and span, in chain order.
ResultCode collect(const Stage &st, FeList<Rec> &recs) {
    uint16_t id = 0;
    ResultCode rc = fe_FirstWord(st.db, st.sentence.id, &id);
    // An id of 0 ends the chain. All spans are read before walkRegions writes anything, so a bad
    // span fails the stage with the sentence unchanged.
    for (; rc_Ok(rc) && id != 0; rc = fe_NextWord(st.db, id, &id)) {
        Rec r{id, 0, 0, 0};
        rc = fe_ReadU32(st.db, id, LD_W_TYPE, &r.type);
        if (rc_Ok(rc)) rc = fe_ReadWordSpan(info(), st.pHead, st.db, id, st.sentence.length, &r.from, &r.to);
        if (rc_Ok(rc)) rc = recs.push(r);
        if (rc_Failed(rc)) return rc;
    }
    return rc;
}

ResultCode readTag(const Stage &st, uint16_t id, FeText &tag) {
    uint8_t *pTag = nullptr;
    uint16_t length = 0;
    const ResultCode rc = fe_ReadText(st.db, id, LD_W_TNTAG, &pTag, &length);
    if (rc_Failed(rc)) return rc;
    return tag.assign(pTag, length);
}

ResultCode walkRegions(Stage &st, const FeList<Rec> &recs) {
    FeText tag(info(), st.pHead);
    FeText value(info(), st.pHead);
    FeText other(info(), st.pHead);
    const size_t n = recs.size();
    // First record not yet phrased. A stretch starts here rather than at its head, so words ahead
    // of the first head fall into the first stretch.
    size_t stop = 0;
    size_t i = 0;
    while (i < n) {
        if (recs[i].type != WORD_USER_TN) {
            ++i;
            continue;
        }
        const size_t head = i;
        ResultCode rc = readTag(st, recs[head].id, tag);
        bool oneValue = false;
        if (rc_Ok(rc)) rc = phrasingValue(st, tag, value, &oneValue);
        if (rc_Failed(rc)) return rc;
        uint16_t runEnd = recs[head].to;
        // Each later head is compared with the run's first tag, not with its neighbour's, and the
        // first one that does not join ends the run. Records of other types in between are
        // ignored.
        for (size_t j = head + 1; j < n; ++j) {
            if (recs[j].type != WORD_USER_TN) continue;
            bool join = false;
            rc = readTag(st, recs[j].id, other);
            if (rc_Ok(rc)) rc = joins(st, tag, oneValue, value, other, &join);
            if (rc_Failed(rc)) return rc;
            if (!join) break;
            if (recs[j].to > runEnd) runEnd = recs[j].to;
        }

        // 0 stands for no duration and lets markPause fall back to the mark's own number or the
        // default.
        uint16_t duration = configuredDuration(st, tag);
        if (std::strcmp(tag.chars(), "spell") == 0) {
            // Looks ahead with its own index and leaves st.markerIndex alone, since phraseStretch
            // still has to go through these markers for inserted pauses. There is no early exit,
            // so the last match counts.
            for (uint16_t k = st.markerIndex; k < st.markerCount; ++k) {
                const PpMarker &m = st.pMarkers[k];
                if (m.type == MARKER_SET_SPELL_PAUSE && fe_MarkerPos(st.pMarkers, k) < runEnd)
                    duration = clampPause(m.value.number);
            }
        }

        // With runEnd 12, a record starting at 11 is taken whole even if it ends later, and one
        // starting at 12 opens the next stretch.
        size_t end = stop;
        while (end < n && recs[end].from < runEnd) ++end;
        rc = phraseStretch(st, &recs[0], stop, end, tag, duration);
        if (rc_Failed(rc)) return rc;
        stop = end;
        // Heads already covered by the stretch are skipped; head + 1 guarantees progress when the
        // stretch ended at or before the head.
        i = stop > head + 1 ? stop : head + 1;
    }
    return kOk;
}

ResultCode process(FeObjectHead *pHead, void *pDb, uint32_t dbTag) {
    // Zero-initialised, so markerIndex starts at the first marker for each sentence.
    Stage st{};
    st.pHead = pHead;
    st.db = fe_Db(info(), pHead, pDb, dbTag);
    const FeSharedObject *pLkp = fe_Shared(info(), pHead, kFeDctLkp);
    st.pLkp = fe_dctlkp_AsInterface(pLkp->pIface);
    st.hLkp = pLkp->hObject;
    st.pDepes = fe_Shared(info(), pHead, kFeDepes);

    ResultCode rc = fe_ReadSentence(st.db, &st.sentence);
    // An empty sentence returns success here, before markers or words are read.
    if (rc_Failed(rc) || st.sentence.length == 0) return rc;
    rc = fe_ReadMarkers(st.db, st.sentence.id, &st.pMarkers, &st.markerCount);
    if (rc_Failed(rc)) return rc;
    FeList<Rec> recs(info(), pHead);
    rc = collect(st, recs);
    if (rc_Ok(rc)) rc = walkRegions(st, recs);
    return rc;
}

constexpr FeModuleSteps kSteps = {nullptr, nullptr, nullptr};

// The object is no larger than the common head, so this stage keeps no fields of its own between
// calls; its working state is the local Stage in process.
constexpr const StageInterface &kInterface =
    kFeDatabaseStage<FeModule::Phrasing, kSteps, sizeof(FeObjectHead), process>;

}  // namespace

ResultCode fe_phrasing_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(info(), &kInterface.common, version, ppIface);
}

}  // namespace nlex
