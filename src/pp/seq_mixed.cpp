// The sequencer's mixed-script writer: the element's normalised text (one
// depes symbol per UTF-16 unit, with in-band region tags and control
// units) becomes 8-bit depes text, and its markers follow it.
//
// In order: the text is narrowed; the markers are sorted and brought to
// 8-bit positions, those inside a phoneme region moved to its start; the
// region openers 0x1E 'L', 'D' and 'P' become MARKER_SET_LANG markers
// ("latin", "normal") and leave the text; the control symbols go (0x1E '/'
// '+', 0x11, 0x1F; a doubled 0x10 becomes one and every 0x10 a blank); a
// leading blank goes unless a phoneme region starts the element; each
// phoneme region's text becomes one pair blank 0x15 per phoneme word, with
// a MARKER_SET_PHON carrying the text and a MARKER_SET_TN after the pairs;
// the word markers become MARKER_SET_HEXA; language switches standing on
// blanks only are merged or dropped. The e-mail and URL tags are left to
// the readers: their openers 0x1E 'a' 'd' and 0x1E 'u' 'r' stay whole and
// their closers lose only the 0x1F.
//
// Every marker position and length comes from the element's markup, so a
// phoneme region must lie wholly inside the text (else message 1922 and the
// rest of the element is written without phoneme conversion); every other
// position is clamped into the text's range before it is used.
#include <cstring>
#include <iterator>

#include "engine/synthstream.h"
#include "pp/seq.h"
#include "runtime/heap.h"
#include "runtime/log.h"

namespace nlex {

namespace {

constexpr char kTag[] = "PP";
constexpr uint32_t kMsgMisalignedPhoneme = 1922;
constexpr uint32_t kPhonemeRegion = 10;  // the region type of phonetic input
constexpr uint8_t kOpen = 0x1E;
constexpr uint8_t kClose = 0x1F;
constexpr uint8_t kWordOpen = 0x10;
constexpr uint8_t kWordClose = 0x11;
constexpr uint8_t kPlaceholder = 0x15;

bool isPhonemeRegion(const PpMarker &m) { return m.type == MARKER_SET_TYPE_OF_INPUT && m.value.number == kPhonemeRegion; }
bool isSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A marker's position relative to m0, never before it.
uint32_t rel(const PpMarker &m, uint32_t base) { return m.curPos > base ? m.curPos - base : 0; }

ResultCode growText(SeqText *t, uint64_t length) {
    if (length + 1 <= t->capacity) return kOk;
    if (length > 0xFFFFFFu) return kPpErrInvalidArg;
    const uint64_t capacity = length + 1 + 64;
    auto *p = static_cast<uint8_t *>(heap_Realloc(t->pHeap, t->pBytes, static_cast<size_t>(capacity)));
    if (p == nullptr) return kPpErrNoMemory;
    t->pBytes = p;
    t->capacity = static_cast<uint32_t>(capacity);
    return kOk;
}

// Replaces `oldN` bytes at `at` by `newN` bytes of `pNew` (null: blanks).
ResultCode replaceBytes(SeqText *t, uint32_t at, uint32_t oldN, const uint8_t *pNew, uint32_t newN) {
    if (static_cast<uint64_t>(at) + oldN > t->length) return kPpErrInvalidArg;
    const uint64_t length = static_cast<uint64_t>(t->length) - oldN + newN;
    const ResultCode rc = growText(t, length);
    if (rc_Failed(rc)) return rc;
    memmove(t->pBytes + at + newN, t->pBytes + at + oldN, t->length - at - oldN);
    if (newN != 0) {
        if (pNew != nullptr)
            memcpy(t->pBytes + at, pNew, newN);
        else
            memset(t->pBytes + at, ' ', newN);
    }
    t->length = static_cast<uint32_t>(length);
    t->pBytes[t->length] = 0;
    return kOk;
}

// Moves the markers (but m0 and `skip`) for an edit at relative position q
// that replaced oldN bytes by newN: those after the old stretch shift, those
// inside it go to q, and a phoneme region that holds the whole stretch
// follows it with its length.
void shiftMarkers(TagArray *pList, uint32_t q, uint32_t oldN, uint32_t newN, uint32_t skip = 0) {
    PpMarker *m = pptag_Data<PpMarker>(pList);
    const uint32_t base = m[0].curPos;
    const uint64_t end = static_cast<uint64_t>(q) + oldN;
    for (uint32_t i = 1; i < pList->count; ++i) {
        if (i == skip) continue;
        const uint32_t r = rel(m[i], base);
        if (isPhonemeRegion(m[i]) && r <= q && oldN != 0 && static_cast<uint64_t>(r) + m[i].curLen >= end)
            m[i].curLen = static_cast<uint32_t>(m[i].curLen - oldN + newN);
        if (r >= end && oldN != newN)
            m[i].curPos = static_cast<uint32_t>(base + (r - oldN + newN));
        else if (r > q && r < end)
            m[i].curPos = base + q;
    }
}

ResultCode insertMarker(PpTagContainer *pContainer, TagArray **ppList, uint32_t index, const PpMarker &marker) {
    TagArray *pList = *ppList;
    if (index > pList->count) index = pList->count;
    const ResultCode rc = pptag_GetArray(pContainer, kPpTagElementMarkers, pList->count + 1u, ppList);
    if (rc_Failed(rc)) return rc;
    pList = *ppList;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    memmove(m + index + 1, m + index, sizeof(PpMarker) * (pList->count - index));
    m[index] = marker;
    ++pList->count;
    return kOk;
}

void removeMarker(TagArray *pList, uint32_t index) {
    PpMarker *m = pptag_Data<PpMarker>(pList);
    memmove(m + index, m + index + 1, sizeof(PpMarker) * (pList->count - index - 1u));
    --pList->count;
}

// Removes every language switch (after the base marker) for which
// `drop(previous switch kept, switch)` holds; the first switch stays.
template <typename Drop>
void dropLanguageSwitches(TagArray *pList, Drop drop) {
    PpMarker *m = pptag_Data<PpMarker>(pList);
    int32_t previous = -1;
    for (uint32_t i = 1; i < pList->count;) {
        if (m[i].type != MARKER_SET_LANG) {
            ++i;
            continue;
        }
        if (previous >= 0 && drop(m[previous], m[i])) {
            removeMarker(pList, i);
            continue;
        }
        previous = static_cast<int32_t>(i);
        ++i;
    }
}

// Adds the n bytes, one unit each, as a pool string; a text too long for
// the stack goes through the heap.
ResultCode poolAddBytes(Heap *pHeap, PpTagContainer *pContainer, const uint8_t *pBytes, uint32_t n,
                        uint32_t *pIndex) {
    WChar small[64];
    WChar *p = small;
    if (static_cast<uint64_t>(n) + 1 > std::size(small)) {
        p = static_cast<WChar *>(heap_Calloc(pHeap, static_cast<size_t>(n) + 1, sizeof(WChar)));
        if (p == nullptr) return kPpErrNoMemory;
    }
    for (uint32_t i = 0; i < n; ++i) p[i] = pBytes[i];
    p[n] = 0;
    const ResultCode rc = ppmarker_PoolAdd(pContainer, p, pIndex);
    if (p != small) heap_Free(pHeap, p);
    return rc;
}

bool wEqual(const WChar *a, const WChar *b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr WChar kLatin[] = {'l', 'a', 't', 'i', 'n', 0};
constexpr WChar kNormal[] = {'n', 'o', 'r', 'm', 'a', 'l', 0};

bool isLatin(const WChar *p) { return wEqual(p, kLatin); }

// --- Region tags -------------------------------------------------------------------

// Every occurrence of 0x1E `letter` gives a MARKER_SET_LANG with the pool
// string `value` and leaves the text.
ResultCode tagToMarkers(PpTagContainer *pContainer, TagArray **ppList, SeqText *t, uint8_t letter, uint32_t value) {
    for (uint32_t q = 0; q + 1 < t->length;) {
        if (t->pBytes[q] != kOpen || t->pBytes[q + 1] != letter) {
            ++q;
            continue;
        }
        TagArray *pList = *ppList;
        PpMarker *m = pptag_Data<PpMarker>(pList);
        const uint32_t base = m[0].curPos;
        uint32_t at = 1;
        while (at < pList->count && rel(m[at], base) <= q) ++at;
        PpMarker lang{};
        lang.type = MARKER_SET_LANG;
        lang.refPos = 2 * q;
        lang.refLen = 2 * 2;
        lang.curPos = base + q;
        lang.value.number = value;
        ResultCode rc = insertMarker(pContainer, ppList, at, lang);
        if (rc_Failed(rc)) return rc;
        shiftMarkers(*ppList, q, 2, 0, at);
        rc = replaceBytes(t, q, 2, nullptr, 0);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Replaces every occurrence of `pFind` (n bytes) by `pBy` (k bytes).
ResultCode replaceAll(TagArray *pList, SeqText *t, const uint8_t *pFind, uint32_t n, const uint8_t *pBy, uint32_t k) {
    for (uint32_t q = 0; q + n <= t->length;) {
        if (memcmp(t->pBytes + q, pFind, n) != 0) {
            ++q;
            continue;
        }
        const ResultCode rc = replaceBytes(t, q, n, pBy, k);
        if (rc_Failed(rc)) return rc;
        shiftMarkers(pList, q, n, k);
        q += k;
    }
    return kOk;
}

ResultCode removeControlSymbols(TagArray *pList, SeqText *t) {
    static constexpr uint8_t kPhonOpen[] = {kOpen, '/', '+'};
    static constexpr uint8_t kWordClose1[] = {kWordClose};
    static constexpr uint8_t kDoubleOpen[] = {kWordOpen, kWordOpen};
    static constexpr uint8_t kWordOpen1[] = {kWordOpen};
    static constexpr uint8_t kBlank[] = {' '};
    static constexpr uint8_t kClose1[] = {kClose};
    ResultCode rc = replaceAll(pList, t, kPhonOpen, 3, nullptr, 0);
    if (rc_Ok(rc)) rc = replaceAll(pList, t, kWordClose1, 1, nullptr, 0);
    if (rc_Ok(rc)) rc = replaceAll(pList, t, kDoubleOpen, 2, kWordOpen1, 1);
    if (rc_Ok(rc)) rc = replaceAll(pList, t, kWordOpen1, 1, kBlank, 1);
    if (rc_Ok(rc)) rc = replaceAll(pList, t, kClose1, 1, nullptr, 0);
    return rc;
}

// The phoneme region at list index i: its text becomes n pairs blank 0x15,
// the marker a MARKER_SET_PHON with the text, and a MARKER_SET_TN follows
// the pairs. *pIndex moves past a marker inserted before it.
ResultCode convertPhonemeSpan(Heap *pHeap, PpTagContainer *pContainer, TagArray **ppList, SeqText *t,
                              uint32_t *pIndex, uint32_t normal) {
    PpMarker *m = pptag_Data<PpMarker>(*ppList);
    const uint32_t base = m[0].curPos;
    const uint32_t i = *pIndex;
    const uint32_t start = m[i].curPos - base;
    const uint32_t spanLength = m[i].curLen;
    uint32_t from = start;
    uint32_t to = start + spanLength;
    while (from < to && t->pBytes[from] == ' ') ++from;
    while (to > from && isSpace(t->pBytes[to - 1])) --to;
    const uint32_t words = seq_loc_CountPhonemeWords(t->pBytes + from, to - from);
    uint32_t value = 0;
    ResultCode rc = poolAddBytes(pHeap, pContainer, t->pBytes + from, to - from, &value);
    if (rc_Failed(rc)) return rc;
    const uint64_t pairs = 2ull * words;
    if (pairs > 0xFFFFu) return kPpErrInvalidArg;
    uint8_t *pPairs = nullptr;
    if (pairs != 0) {
        pPairs = static_cast<uint8_t *>(heap_Malloc(pHeap, static_cast<size_t>(pairs)));
        if (pPairs == nullptr) return kPpErrNoMemory;
        for (uint32_t k = 0; k < words; ++k) {
            pPairs[2 * k] = ' ';
            pPairs[2 * k + 1] = kPlaceholder;
        }
    }
    rc = replaceBytes(t, start, spanLength, pPairs, static_cast<uint32_t>(pairs));
    heap_Free(pHeap, pPairs);
    if (rc_Failed(rc)) return rc;
    m = pptag_Data<PpMarker>(*ppList);
    m[i].type = MARKER_SET_PHON;
    m[i].value.number = value;
    m[i].curLen = 0;
    // The markers after the span follow the new length.
    for (uint32_t k = 1; k < (*ppList)->count; ++k) {
        if (k == i) continue;
        const uint32_t r = rel(m[k], base);
        if (r >= start + spanLength)
            m[k].curPos = static_cast<uint32_t>(base + (r - spanLength + pairs));
        else if (r > start)
            m[k].curPos = base + start;
    }
    // A MARKER_SET_TN right after the pairs, with the setting in force there.
    const uint32_t p = static_cast<uint32_t>(m[i].curPos + pairs);
    uint32_t tnValue = normal;
    bool present = false;
    uint32_t at = (*ppList)->count;
    for (uint32_t k = 1; k < (*ppList)->count; ++k) {
        if (m[k].type == MARKER_SET_TN && m[k].curPos == p) present = true;
        if (m[k].type == MARKER_SET_TN && m[k].curPos <= p) tnValue = m[k].value.number;
        if (at == (*ppList)->count && m[k].curPos > p) at = k;
    }
    if (present) return kOk;
    PpMarker tn{};
    tn.type = MARKER_SET_TN;
    tn.refPos = 2 * p;
    tn.curPos = p;
    tn.value.number = tnValue;
    rc = insertMarker(pContainer, ppList, at, tn);
    if (rc_Ok(rc) && at <= i) ++*pIndex;
    return rc;
}

}  // namespace

uint32_t seq_loc_CountPhonemeWords(const uint8_t *p, uint32_t n) {
    uint32_t words = 0;
    uint8_t previous = '_';  // the span's start ends no word
    uint8_t last = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        if (c == '\\' && i + 1 < n && p[i + 1] == 'T') {
            // A tone or tag escape up to the next backslash.
            uint32_t k = i + 2;
            while (k < n && p[k] != '\\') ++k;
            i = k;
            previous = '\\';
            last = '\\';
            continue;
        }
        if ((c == '_' || c == '#') && previous != '_' && previous != '#') ++words;
        previous = c;
        if (!isSpace(c)) last = c;
    }
    if (last != 0 && last != '_' && last != '#') ++words;
    return words;
}

ResultCode seq_loc_ProcessWparserMarkers(TagArray *pList, const SeqText &text) {
    if (pList == nullptr || pList->count == 0) return kPpErrFailure;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    const uint32_t base = m[0].curPos;
    uint32_t kept = 1;
    for (uint32_t i = 1; i < pList->count; ++i) {
        PpMarker k = m[i];
        if (k.type == MARKER_SET_TYPE_OF_INPUT && k.value.number == kPhonemeRegion) {
            const uint32_t p = rel(k, base) / 2;
            if (p < 3 || p > text.length || text.pBytes[p - 3] != kOpen || text.pBytes[p - 2] != '/' ||
                text.pBytes[p - 1] != '+')
                continue;
            uint32_t end = p;
            while (end < text.length && text.pBytes[end] != kClose) ++end;
            k.curPos = base + p;
            k.curLen = end < text.length ? end - p : k.curLen / 2;
        } else if (k.type == MARKER_SET_TYPE_OF_INPUT && k.value.number != 0) {
            continue;
        } else {
            // Positions and lengths in UTF-16 bytes become 8-bit symbols.
            k.curPos = base + rel(k, base) / 2;
            if (k.type == MARKER_SET_TYPE_OF_INPUT) k.curLen /= 2;
        }
        m[kept++] = k;
    }
    pList->count = static_cast<uint16_t>(kept);
    // Markers inside a phoneme region go to its start.
    for (uint32_t i = 1; i < pList->count; ++i) {
        if (isPhonemeRegion(m[i])) continue;
        for (uint32_t r = 1; r < pList->count; ++r) {
            if (!isPhonemeRegion(m[r])) continue;
            const uint64_t from = m[r].curPos;
            if (m[i].curPos >= from && m[i].curPos < from + m[r].curLen) {
                m[i].curPos = m[r].curPos;
                break;
            }
        }
    }
    return kOk;
}

ResultCode seq_loc_ConvertRegionTags(const ServiceContext *pContext, PpTagContainer *pContainer, SeqText *t) {
    uint32_t latin = 0;
    uint32_t normal = 0;
    ResultCode rc = ppmarker_PoolAdd(pContainer, kLatin, &latin);
    if (rc_Ok(rc)) rc = ppmarker_PoolAdd(pContainer, kNormal, &normal);
    TagArray *pList = nullptr;
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pList);
    if (rc_Ok(rc)) rc = tagToMarkers(pContainer, &pList, t, 'L', latin);
    if (rc_Ok(rc)) rc = tagToMarkers(pContainer, &pList, t, 'D', latin);
    if (rc_Ok(rc)) rc = tagToMarkers(pContainer, &pList, t, 'P', normal);
    if (rc_Ok(rc)) rc = removeControlSymbols(pList, t);
    if (rc_Failed(rc)) return rc;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    const uint32_t base = m[0].curPos;
    bool phonemeAtStart = false;
    for (uint32_t i = 1; i < pList->count; ++i) phonemeAtStart = phonemeAtStart || (isPhonemeRegion(m[i]) && m[i].curPos == base);
    if (t->length > 1 && t->pBytes[0] == ' ' && !phonemeAtStart) {
        rc = replaceBytes(t, 0, 1, nullptr, 0);
        if (rc_Failed(rc)) return rc;
        for (uint32_t i = 1; i < pList->count; ++i)
            if (m[i].curPos > base) --m[i].curPos;
    }
    for (uint32_t i = 1; i < pList->count; ++i) {
        m = pptag_Data<PpMarker>(pList);
        if (!isPhonemeRegion(m[i])) continue;
        // The span must lie wholly inside the text.
        if (m[i].curPos < base || m[i].curLen == 0 ||
            static_cast<uint64_t>(m[i].curPos - base) + m[i].curLen > t->length) {
            log_Error(pContext->pLogger, kTag, kMsgMisalignedPhoneme, nullptr);
            break;
        }
        rc = convertPhonemeSpan(pContext->pHeap, pContainer, &pList, t, &i, normal);
        if (rc_Failed(rc)) return rc;
    }
    pptag_Data<PpMarker>(pList)[0].curLen = t->length;
    return kOk;
}

void seq_loc_PostProcessMarkers(TagArray *pList) {
    if (pList == nullptr || pList->count == 0) return;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    const uint32_t base = m[0].curPos;
    for (uint32_t i = 1; i < pList->count; ++i) {
        if (m[i].type != MARKER_INT_HEXA) continue;
        m[i].type = MARKER_SET_HEXA;
        if (m[i].curPos != base) ++m[i].curPos;
        m[i].refLen = m[i].curLen;
    }
    ppmarker_SortAfterFirst(m, pList->count);
    // At one position a language switch goes before the other markers.
    for (uint32_t i = 1; i + 1 < pList->count;) {
        if (m[i].curPos == m[i + 1].curPos && m[i + 1].type == MARKER_SET_LANG && m[i].type != MARKER_SYNC &&
            m[i].type != MARKER_SET_LANG) {
            const PpMarker swap = m[i];
            m[i] = m[i + 1];
            m[i + 1] = swap;
            if (i > 1) --i;
            continue;
        }
        ++i;
    }
    // Of two switches at one position with different languages the first stands.
    dropLanguageSwitches(pList, [](const PpMarker &previous, const PpMarker &current) {
        return previous.curPos == current.curPos && !wEqual(previous.value.pString, current.value.pString);
    });
}

void seq_loc_RemoveBlankLatinRegions(TagArray *pList, const SeqText &text) {
    if (pList == nullptr || pList->count == 0) return;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    const uint32_t base = m[0].curPos;
    // Blanks only from `from` to `to` (relative, `to` excluded), within the text.
    auto blanks = [&](uint32_t from, uint64_t to) {
        if (to > text.length) to = text.length;
        for (uint64_t k = from; k < to; ++k)
            if (!isSpace(text.pBytes[k])) return false;
        return true;
    };
    for (uint32_t i = 1; i < pList->count;) {
        if (m[i].type != MARKER_SET_LANG || !isLatin(m[i].value.pString)) {
            ++i;
            continue;
        }
        uint32_t j = i + 1;
        while (j < pList->count && m[j].type != MARKER_SET_LANG) ++j;
        const uint32_t from = rel(m[i], base);
        if (j < pList->count) {
            if (!isLatin(m[j].value.pString) && blanks(from, static_cast<uint64_t>(rel(m[j], base)) + 1)) {
                m[j].refLen += m[i].refLen;
                m[j].curLen += m[i].curLen;
                m[j].refPos = m[i].refPos;
                m[j].curPos = m[i].curPos;
                removeMarker(pList, i);
                continue;
            }
        } else if (blanks(from, m[0].curLen)) {
            removeMarker(pList, i);
            continue;
        }
        ++i;
    }
    dropLanguageSwitches(pList, [](const PpMarker &previous, const PpMarker &current) {
        return wEqual(previous.value.pString, current.value.pString);
    });
}

void seq_FreeText(SeqText *t) {
    if (t == nullptr) return;
    heap_Free(t->pHeap, t->pBytes);
    t->pBytes = nullptr;
    t->length = 0;
    t->capacity = 0;
}

ResultCode seq_MixedElement(const ServiceContext *pContext, PpTagContainer *pContainer, uint32_t position,
                            SeqText *t) {
    if (pContext == nullptr || pContainer == nullptr || t == nullptr) return kPpErrInvalidArg;
    *t = SeqText{pContext->pHeap, nullptr, 0, 0};
    TagArray *pText = nullptr;
    TagArray *pList = nullptr;
    TagArray *pPool = nullptr;
    ResultCode rc = pptag_GetArray(pContainer, kPpTagElementText, 1, &pText);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pList);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool);
    if (rc_Failed(rc)) return rc;
    if (pList->count == 0 || pptag_Data<const PpMarker>(pList)[0].type != MARKER_SYNC) return kPpErrFailure;
    PpMarker *m = pptag_Data<PpMarker>(pList);
    const uint32_t shift = m[0].curPos - position;
    for (uint16_t i = 0; i < pList->count; ++i) m[i].curPos -= shift;
    // One depes symbol per unit.
    rc = growText(t, pText->count);
    if (rc_Failed(rc)) return rc;
    const WChar *pUnits = pptag_Data<const WChar>(pText);
    for (uint32_t i = 0; i < pText->count; ++i) t->pBytes[i] = static_cast<uint8_t>(pUnits[i] & 0xFF);
    t->length = pText->count;
    t->pBytes[t->length] = 0;
    log_Diagnostic(pContext->pLogger, kTag, 4, 0, "L0:%s", reinterpret_cast<const char *>(t->pBytes));
    rc = seq_loc_AlignMarkers(pContainer, kPpTagElementMarkers);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pList);
    if (rc_Ok(rc)) rc = seq_loc_ProcessWparserMarkers(pList, *t);
    if (rc_Ok(rc)) rc = seq_loc_ConvertRegionTags(pContext, pContainer, t);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pList);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool);
    if (rc_Ok(rc)) rc = ppmarker_PoolToPointers(pptag_Data<PpMarker>(pList), pList->count, pPool);
    if (rc_Failed(rc)) {
        seq_FreeText(t);
        return rc;
    }
    seq_loc_PostProcessMarkers(pList);
    seq_loc_RemoveBlankLatinRegions(pList, *t);
    return kOk;
}

ResultCode seq_WriteMixed(Sequencer *s, PpTagContainer *pContainer, HandlePair hText, HandlePair hMarkers) {
    const SynthStreamInterface *b = s->pBroker;
    uint32_t position = 0;
    ResultCode rc = b->pfGetPosition(hText.pObj, hText.tag, &position);
    if (rc_Failed(rc)) return rc;
    SeqText text{};
    rc = seq_MixedElement(s->pContext, pContainer, position, &text);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(s->pContext->pLogger, kTag, 5, 0, "[SEQ] depes text \"%s\"", reinterpret_cast<const char *>(text.pBytes));
    TagArray *pText = nullptr;
    TagArray *pList = nullptr;
    TagArray *pPool = nullptr;
    rc = b->pfWrite(hText.pObj, hText.tag, text.pBytes, text.length + 1);
    seq_FreeText(&text);
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagElementText, 1, &pText);
    if (rc_Ok(rc)) {
        pText->count = 0;
        rc = pptag_GetArray(pContainer, kPpTagElementMarkers, 1, &pList);
    }
    if (rc_Ok(rc)) {
        seq_DumpMarkers(s, pContainer, "seq_WriteMixed", kPpTagElementMarkers, true);
        rc = b->pfWrite(hMarkers.pObj, hMarkers.tag, pList->pData, static_cast<uint32_t>(pList->count * sizeof(PpMarker)));
    }
    // The strings this element added to the pool are the streams' now.
    if (rc_Ok(rc)) rc = pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool);
    if (rc_Ok(rc) && s->poolLength != 0 && s->poolLength < pPool->count) pPool->count = static_cast<uint16_t>(s->poolLength);
    return rc;
}

}  // namespace nlex
