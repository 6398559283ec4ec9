// Preprocessor markers: type table, string ownership and the marker string
// pool.
#include "pp/marker.h"

#include <cstddef>
#include <cstring>

namespace nlex {

namespace {

// Decides which marker types carry a string and moves such strings between two forms. While a list
// is built, PoolAdd and PoolSetValue store the text once in a shared pool and leave a unit index
// in the marker; PoolToPointers later turns the indexes into pointers into that pool. Copy and
// Free serve records that own heap strings instead, so they must not be given markers still
// holding indexes. The sort orders a list by current position and does not touch the pool.
struct TypeName {
    uint32_t type;
    const char *pName;
};

// Type ids have gaps (14 is followed by 16, and the last is 16384), so the table is searched by id
// and cannot be indexed with it.
constexpr TypeName kTypeNames[] = {
    {MARKER_UNDEF, "MARKER_UNDEF"},
    {MARKER_WORD, "MARKER_WORD"},
    {MARKER_SENTENCE_BOUNDARY, "MARKER_SENTENCE_BOUNDARY"},
    {MARKER_ESC_SENTENCE_BOUNDARY, "MARKER_ESC_SENTENCE_BOUNDARY"},
    {MARKER_PARAGRAPH_BOUNDARY, "MARKER_PARAGRAPH_BOUNDARY"},
    {MARKER_TERM, "MARKER_TERM"},
    {MARKER_SET_TYPE_OF_DOCUMENT, "MARKER_SET_TYPE_OF_DOCUMENT"},
    {MARKER_SET_TYPE_OF_INPUT, "MARKER_SET_TYPE_OF_INPUT"},
    {MARKER_INSERT_PAUSE, "MARKER_INSERT_PAUSE"},
    {MARKER_PUT_SENTENCE_ACCENT, "MARKER_PUT_SENTENCE_ACCENT"},
    {MARKER_PUT_WORD_STRESS_1, "MARKER_PUT_WORD_STRESS_1"},
    {MARKER_PUT_WORD_STRESS_2, "MARKER_PUT_WORD_STRESS_2"},
    {MARKER_SET_DOMAIN, "MARKER_SET_DOMAIN"},
    {MARKER_SET_DEFAULT, "MARKER_SET_DEFAULT"},
    {MARKER_SET_PARTOFSPEECH, "MARKER_SET_PARTOFSPEECH"},
    {MARKER_SET_PITCH_100, "MARKER_SET_PITCH_100"},
    {MARKER_SET_RATE_100, "MARKER_SET_RATE_100"},
    {MARKER_SET_RATE_WPM, "MARKER_SET_RATE_WPM"},
    {MARKER_SET_READ_MODE, "MARKER_SET_READ_MODE"},
    {MARKER_SET_TN, "MARKER_SET_TN"},
    {MARKER_SET_VOICE, "MARKER_SET_VOICE"},
    {MARKER_SET_VOLUME_100, "MARKER_SET_VOLUME_100"},
    {MARKER_SET_WAIT_FACTOR, "MARKER_SET_WAIT_FACTOR"},
    {MARKER_INSERT_AUDIO, "MARKER_INSERT_AUDIO"},
    {MARKER_INSERT_BOOKMARK, "MARKER_INSERT_BOOKMARK"},
    {MARKER_SET_SPELL_PAUSE, "MARKER_SET_SPELL_PAUSE"},
    {MARKER_MULTIWORD, "MARKER_MULTIWORD"},
    {MARKER_PHONEME, "MARKER_PHONEME"},
    {MARKER_SET_PHON, "MARKER_SET_PHON"},
    {MARKER_SET_DOMAIN_END, "MARKER_SET_DOMAIN_END"},
    {MARKER_SET_LANG, "MARKER_SET_LANG"},
    {MARKER_SET_HEXA, "MARKER_SET_HEXA"},
    {MARKER_PHONEME_KVP, "MARKER_PHONEME_KVP"},
    {MARKER_INT_HEXA, "MARKER_INT_HEXA"},
    {MARKER_INSERT_PROMPT, "MARKER_INSERT_PROMPT"},
    {MARKER_SYNC, "MARKER_SYNC"},
};

// Membership here decides how a marker's value is read: as a pointer or pool index for a listed
// type, as a plain number otherwise. Adding a type makes Copy and Free treat its value as a heap
// pointer, so code that stores a number for it must change too.
constexpr uint32_t kStringTypes[] = {
    MARKER_SET_TYPE_OF_DOCUMENT, MARKER_SET_DOMAIN, MARKER_SET_TN,  MARKER_SET_VOICE,
    MARKER_INSERT_AUDIO,         MARKER_INSERT_BOOKMARK, MARKER_SET_PHON, MARKER_SET_LANG,
    MARKER_SET_HEXA,             MARKER_INT_HEXA,        MARKER_INSERT_PROMPT,
    // The K&V+ text of a converted phoneme marker (phonmap/phonmapmrk.h).
    MARKER_PHONEME_KVP,
};

// Length in units of the terminated string at `from`, or -1 when the pool
// ends before its terminator.
int64_t poolStringLen(const TagArray *pPool, uint32_t from) {
    const WChar *pUnits = pptag_Data<const WChar>(pPool);
    // A start at or past count skips the loop and gives -1, which lets callers pass an unchecked
    // index.
    for (uint32_t i = from; i < pPool->count; ++i)
        if (pUnits[i] == 0) return static_cast<int64_t>(i - from);
    return -1;
}

bool poolFind(const TagArray *pPool, const WChar *pString, size_t len, uint32_t *pIndex) {
    const WChar *pUnits = pptag_Data<const WChar>(pPool);
    uint32_t at = 0;
    while (at < pPool->count) {
        const int64_t n = poolStringLen(pPool, at);
        if (n < 0) return false;
        // Lengths are compared first, so a prefix never matches. Only whole entries count: with
        // "ab" at 0 and "c" at 3, a search for "b" fails although its text is the tail of "ab".
        if (static_cast<size_t>(n) == len && std::memcmp(pUnits + at, pString, len * sizeof(WChar)) == 0) {
            *pIndex = at;
            return true;
        }
        // Steps over the text and its NUL: an entry of 2 units at 0 puts the next one at 3.
        at += static_cast<uint32_t>(n) + 1;
    }
    return false;
}

}  // namespace

bool ppmarker_IsStringType(uint32_t type) {
    for (uint32_t t : kStringTypes)
        if (t == type) return true;
    return false;
}

const char *ppmarker_TypeName(uint32_t type) {
    for (const TypeName &n : kTypeNames)
        if (n.type == type) return n.pName;
    return "MARKER_UNDEF";
}

int ppmarker_Copy(const void *pSrc, Heap *pHeap, void *pDst) {
    PpMarker src;
    // Read byte-wise because a stream element may be unaligned.
    std::memcpy(&src, pSrc, sizeof(src));
    if (!ppmarker_IsStringType(src.type)) return 1;
    const size_t len = src.value.pString != nullptr ? wcs_Len(src.value.pString) : 0;
    auto *pCopy = static_cast<WChar *>(heap_Malloc(pHeap, (len + 1) * sizeof(WChar)));
    if (pCopy == nullptr) return 0;
    if (len != 0) std::memcpy(pCopy, src.value.pString, len * sizeof(WChar));
    pCopy[len] = 0;
    src.value.pString = pCopy;
    // Only the value is written, as the other fields came with the earlier byte copy. When the
    // allocation fails this is not reached, and the destination still holds the source's pointer,
    // which it does not own.
    std::memcpy(static_cast<uint8_t *>(pDst) + offsetof(PpMarker, value), &src.value, sizeof(src.value));
    return 1;
}

void ppmarker_Free(void *pMarker, Heap *pHeap) {
    // Stream elements need not be aligned: the record is read and written
    // byte-wise.
    PpMarker rec;
    std::memcpy(&rec, pMarker, sizeof(rec));
    if (!ppmarker_IsStringType(rec.type)) return;
    heap_Free(pHeap, rec.value.pString);
    rec.value.pString = nullptr;
    std::memcpy(static_cast<uint8_t *>(pMarker) + offsetof(PpMarker, value), &rec.value, sizeof(rec.value));
}

ResultCode ppmarker_PoolAdd(PpTagContainer *pContainer, const WChar *pString, uint32_t *pIndex) {
    if (pContainer == nullptr || pString == nullptr || pIndex == nullptr) return kPpTagInvalidArg;
    TagArray *pPool = nullptr;
    ResultCode rc = pptag_GetArray(pContainer, kPpTagStringPool, 1, &pPool);
    if (rc_Failed(rc)) return rc;
    if (pPool->elemSize != sizeof(WChar)) return kPpTagInvalidArg;
    const size_t len = wcs_Len(pString);
    if (poolFind(pPool, pString, len, pIndex)) return kOk;
    const uint32_t at = pPool->count;
    // The pool's count is stored in 16 bits, so the new total may be at most 65535. With 65530
    // units used, a string of 4 fits exactly and one of 5 is refused. The sum is taken in 64 bits
    // so that a huge length cannot wrap past the test.
    if (at + static_cast<uint64_t>(len) + 1u > 0xFFFFu) return kPpTagInvalidArg;
    // The string may lie inside the pool itself (the tail of a pool string):
    // keep its offset, since the growth below may move the pool.
    const auto poolStart = reinterpret_cast<uintptr_t>(pPool->pData);
    const uintptr_t offset = reinterpret_cast<uintptr_t>(pString) - poolStart;  // wraps when before the pool
    // One unsigned comparison covers both sides: an address below the pool wraps to a huge offset
    // and fails like one beyond the capacity.
    const bool inPool = offset < static_cast<uintptr_t>(pPool->capacity) * sizeof(WChar);
    rc = pptag_GetArray(pContainer, kPpTagStringPool, static_cast<uint32_t>(at + len + 1u), &pPool);
    if (rc_Failed(rc)) return rc;
    // Rebases the source on the pool's current address; a byte offset of 6 becomes unit 3.
    if (inPool) pString = pptag_Data<const WChar>(pPool) + offset / sizeof(WChar);
    std::memcpy(pptag_Data<WChar>(pPool) + at, pString, (len + 1) * sizeof(WChar));
    // Count is raised only after the text and its NUL are in place. Appending "ab" to a pool of 5
    // units returns index 5 and leaves count at 8.
    pPool->count = static_cast<uint16_t>(at + len + 1);
    *pIndex = at;
    return kOk;
}

ResultCode ppmarker_PoolSetValue(PpTagContainer *pContainer, PpMarker *pMarker, const WChar *pString) {
    if (pMarker == nullptr) return kPpTagInvalidArg;
    if (!ppmarker_IsStringType(pMarker->type)) return kOk;
    if (pString == nullptr) {
        // A null string gets the reserved index, while an empty string gets a real pool entry, so
        // the two stay distinct.
        pMarker->value.number = kPpMarkerNoString;
        return kOk;
    }
    uint32_t index = 0;
    ResultCode rc = ppmarker_PoolAdd(pContainer, pString, &index);
    // On failure the marker keeps its former value.
    if (rc_Ok(rc)) pMarker->value.number = index;
    return rc;
}

const WChar *ppmarker_PoolString(const TagArray *pPool, uint32_t index) {
    // An index in the middle of an entry is accepted and yields its tail: index 1 of "ab" gives
    // "b".
    if (pPool == nullptr || pPool->elemSize != sizeof(WChar) || poolStringLen(pPool, index) < 0) return nullptr;
    return pptag_Data<const WChar>(pPool) + index;
}

// Run this once per list, after the last PoolAdd: a second run would read pointer bytes as
// indexes, and later growth may move the pool away from the pointers stored here.
ResultCode ppmarker_PoolToPointers(PpMarker *pMarkers, uint32_t count, const TagArray *pPool) {
    if (count != 0 && pMarkers == nullptr) return kPpTagInvalidArg;
    ResultCode rc = kOk;
    for (uint32_t i = 0; i < count; ++i) {
        PpMarker &m = pMarkers[i];
        if (!ppmarker_IsStringType(m.type)) continue;
        // The index must be read before the pointer is stored, because both share the union's
        // storage.
        const uint32_t index = m.value.number;
        const WChar *pString = index == kPpMarkerNoString ? nullptr : ppmarker_PoolString(pPool, index);
        if (index != kPpMarkerNoString && pString == nullptr) rc = kPpTagInvalidArg;
        m.value.pString = const_cast<WChar *>(pString);
    }
    return rc;
}

void ppmarker_SortAfterFirst(PpMarker *pMarkers, uint32_t count) {
    // Starts at 2 because marker 1 alone is already in order; lists of up to two markers are left
    // as they are.
    for (uint32_t i = 2; i < count; ++i) {
        const PpMarker moving = pMarkers[i];
        uint32_t j = i;
        // The strict comparison keeps markers with equal positions in their order, and j > 1
        // protects marker 0. Positions 50, 30, 10, 30 become 50, 10, 30, 30, with the original
        // first 30 still ahead of the second.
        while (j > 1 && pMarkers[j - 1].curPos > moving.curPos) {
            pMarkers[j] = pMarkers[j - 1];
            --j;
        }
        pMarkers[j] = moving;
    }
}

}  // namespace nlex
