// The mixed-script normaliser's seven steps over the element arrays.
#include <cstring>
#include <initializer_list>

#include "lexicon/fe_udwl.h"
#include "pp/plainword.h"
#include "pp/utoi.h"
#include "pp/utoi_impl.h"
#include "runtime/heap.h"
#include "runtime/log.h"

namespace nlex {

namespace {

// Rewrites an element's text region by region while keeping its marker list in step with it. Text
// offsets count 16-bit units from the start of the text, whereas curPos, curLen and refLen count
// bytes and curPos includes the element's base, so values are converted whenever they cross over.
// utoi_ReplaceText shifts the markers behind the given index but leaves the length of the region
// itself to the caller, which is why the helpers set curLen themselves. The walks start at marker
// 1, and those that add or remove markers read the count again or run backwards.
constexpr char kTag[] = "PP";

bool isRegionOf(const UtoiElement &e, uint32_t i, uint32_t type) {
    const PpMarker &m = utoi_Markers(e)[i];
    return utoi_IsRegion(m) && m.value.number == type;
}
// Does not check the marker's kind; callers test utoi_IsRegion first, since the number of another
// marker means something else, such as a pool index.
uint32_t regionType(const UtoiElement &e, uint32_t i) { return utoi_Markers(e)[i].value.number; }
bool oneOf(uint32_t v, std::initializer_list<uint32_t> list) {
    for (uint32_t x : list)
        if (x == v) return true;
    return false;
}
bool inList(uint32_t v, const uint16_t *pList, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
        if (pList[i] == v) return true;
    return false;
}

// Removes a region marker and its text; the markers after it move back.
ResultCode deleteRegion(UtoiElement *pElem, uint32_t i) {
    uint32_t start = 0;
    uint32_t units = 0;
    const ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    // The text goes while marker i still exists, because the replacement is addressed by that
    // index; only then is the marker dropped.
    const ResultCode rcText = utoi_ReplaceText(pElem, i, start, units, nullptr, 0);
    if (rc_Failed(rcText)) return rcText;
    utoi_RemoveMarker(pElem, i);
    return kOk;
}

// The region's text replaced; its curLen follows the new text.
ResultCode replaceRegionText(UtoiElement *pElem, uint32_t i, const WChar *pNew, uint32_t newUnits) {
    uint32_t start = 0;
    uint32_t units = 0;
    ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    // With equal lengths no marker has to move, so the units are overwritten in place.
    if (newUnits == units) {
        if (units != 0) memcpy(utoi_Units(*pElem) + start, pNew, 2ull * units);
    } else {
        rc = utoi_ReplaceText(pElem, i, start, units, pNew, newUnits);
        if (rc_Failed(rc)) return rc;
    }
    // Two bytes per unit. refLen stays as it is, because the source stretch behind the region has
    // not changed.
    utoi_Markers(*pElem)[i].curLen = 2 * newUnits;
    return kOk;
}

// The region's text removed: markers inside move to its start, losing the
// region's length; later ones move back.
ResultCode deleteRegionText(UtoiElement *pElem, uint32_t i) {
    uint32_t start = 0;
    uint32_t units = 0;
    ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    PpMarker *m = utoi_Markers(*pElem);
    const uint64_t from = m[i].curPos;
    const uint64_t to = from + m[i].curLen;
    // Has to run before the text is cut, while the positions still show which markers lie strictly
    // inside. For a region at 100 with 20 bytes, a marker at 104 with length 30 keeps 10, and one
    // with length 8 drops to 0.
    for (uint32_t k = i + 1; k < pElem->pList->count; ++k)
        if (m[k].curPos > from && m[k].curPos < to) m[k].curLen = m[k].curLen > m[i].curLen ? m[k].curLen - m[i].curLen : 0;
    rc = utoi_ReplaceText(pElem, i, start, units, nullptr, 0);
    if (rc_Failed(rc)) return rc;
    utoi_Markers(*pElem)[i].curLen = 0;
    return kOk;
}

// A writable copy of the region's units with a spare zeroed unit.
WChar *copyUnits(Heap *pHeap, const UtoiElement &e, uint32_t start, uint32_t units) {
    // The spare unit also keeps the request above zero for an empty region, so a null result means
    // that memory ran out. The caller frees the copy.
    auto *p = static_cast<WChar *>(heap_Calloc(pHeap, static_cast<size_t>(units) + 1, sizeof(WChar)));
    if (p != nullptr && units != 0) memcpy(p, utoi_Units(e) + start, 2ull * units);
    return p;
}

// False as long as no language code is loaded, that is outside ProcessStart and ProcessEnd.
bool isJpj(const Utoin *n) { return n->pLangcode != nullptr && strcmp(n->pLangcode, "jpj") == 0; }

// --- User dictionary ---------------------------------------------------------------

struct WordResult {
    uint32_t type;  // 0: no result
    WChar out[kUtoinMaxValueUnits];
    uint32_t length;
};

// Turns one dictionary answer into a region type and its text. units must not exceed
// kUtoinMaxKeyUnits, the size of the key buffer; both callers see to that. A hit with empty text
// still sets a type, so callers can tell it from a miss.
void lookUpWord(Utoin *n, const WChar *pUnits, uint32_t units, WordResult *pResult) {
    pResult->type = 0;
    pResult->length = 0;
    const auto *pIface = reinterpret_cast<const UdwlInterface *>(n->udwl.pInterface);
    WChar key[kUtoinMaxKeyUnits + 1];
    memcpy(key, pUnits, 2ull * units);
    key[units] = 0;
    uint32_t kind = 0;
    // Goes in as the room in out and comes back as the length of the value; it is capped again
    // below, and one counted trailing NUL is taken off.
    uint16_t length = kUtoinMaxValueUnits;
    const ResultCode rc =
        pIface->pfLookup(n->udwl.hObject.pObj, n->udwl.hObject.tag, 0, key, &kind, pResult->out, &length);
    if (rc != kOk) return;
    uint32_t len = length < kUtoinMaxValueUnits ? length : kUtoinMaxValueUnits;
    if (len > 0 && pResult->out[len - 1] == 0) --len;
    WChar *o = pResult->out;
    if (kind != 4) {
        pResult->type = UTOI_PHON_KVP;
    } else if (len >= 7 && o[0] == 0x11 && o[1] == '/' && o[2] == '>' && o[len - 3] == 0x11 && o[len - 2] == '/' &&
               o[len - 1] == '>') {
        // Phonetic input of the second alphabet, wrapped in 0x11 "/>".
        const uint32_t inner = len - 6;
        // The three units in front shrink to a single 0x10 and the three behind to a single 0x11.
        // A value of 7 units has 1 inner unit, which moves from index 3 to 1, and the result is 3
        // units long.
        memmove(o + 1, o + 3, 2ull * inner);
        o[0] = 0x10;
        o[inner + 1] = 0x11;
        len = inner + 2;
        pResult->type = UTOI_PHON_PYT;
    } else {
        pResult->type = UTOI_ORTH_NATIVE;
    }
    pResult->length = len;
}

// Prefix look-ups over a region of type 2, 3 or 5. *pIndex comes back on
// the last region marker the walk produced.
ResultCode lookUpRegion(Utoin *n, UtoiElement *pElem, PpTagCursor *pCursor, uint32_t *pIndex, WordResult *pResult) {
    uint32_t ri = *pIndex;
    uint32_t s0 = 0;
    uint32_t units = 0;
    ResultCode rc = utoi_Span(*pElem, ri, &s0, &units);
    if (rc_Failed(rc)) return rc;
    uint32_t s = s0;
    uint32_t end = s0 + units;
    while (s < end) {
        // The longest key is tried first, so a long entry wins over a shorter one that starts it.
        uint32_t len = end - s < kUtoinMaxKeyUnits ? end - s : kUtoinMaxKeyUnits;
        for (; len > 0; --len) {
            lookUpWord(n, utoi_Units(*pElem) + s, len, pResult);
            if (pResult->type != 0) break;
        }
        const uint32_t t = pResult->type;
        // Phonetic input of the second alphabet is refused for "jpj", and native text is accepted
        // for "jpj" alone. A refused hit moves the walk on by one unit; shorter keys at the same
        // place are not tried.
        const bool apply = len > 0 && (t == UTOI_PHON_KVP || (t == UTOI_PHON_PYT && !isJpj(n)) ||
                                       (t == UTOI_ORTH_NATIVE && isJpj(n)));
        if (!apply) {
            ++s;
            continue;
        }
        const uint32_t out = pResult->length;
        rc = utoi_ReplaceText(pElem, ri, s, len, pResult->out, out);
        if (rc_Failed(rc)) return rc;
        PpMarker *m = utoi_Markers(*pElem);
        const uint32_t oldType = m[ri].value.number;
        // Signed 64-bit arithmetic, since a shorter replacement makes the difference negative: 40
        // bytes with 5 units replaced by 3 become 36.
        m[ri].curLen = static_cast<uint32_t>(static_cast<int64_t>(m[ri].curLen) + 2 * (static_cast<int64_t>(out) - len));
        const uint32_t base = utoi_Base(*pElem);
        const uint32_t matchPos = base + 2 * s;
        // The end moves with the text and s steps over the replacement, so inserted text is not
        // looked up again. An empty replacement leaves s in place but shortens the rest, so the
        // loop still ends.
        end = end + out - len;
        s += out;
        // Without a change of type the region stays whole, and the walk goes on in it with the
        // same s0.
        if (out == 0 || oldType == t) continue;
        // Split: the part before keeps the old type, the replacement takes
        // the result's, the part after is a region of the old type again.
        const uint32_t regionEnd = m[ri].curPos + m[ri].curLen;
        const uint32_t afterPos = matchPos + 2 * out;
        // A match at the very start leaves no front part, so the existing marker becomes the
        // replacement instead of an empty region being kept. Its source length is that of the
        // matched key, not of the new text.
        if (s - out == s0) {
            m[ri].value.number = t;
            m[ri].refLen = 2 * len;
            m[ri].curLen = 2 * out;
            rc = pptag_CursorSeek(pCursor, static_cast<int32_t>(ri + 1));
            if (rc_Failed(rc)) return rc;
        } else {
            m[ri].curLen = matchPos - m[ri].curPos;
            m[ri].refLen = 0;
            const uint32_t savedCurLen = m[ri].curLen;
            m[ri].curLen = 0;
            // The mapping reads the marker list and sees this region with both lengths at 0, so
            // the result does not rest on the lengths being worked out here. The front part's
            // source then ends where the match begins.
            const uint32_t refEnd = utoi_MapToRef(pElem->pList, matchPos);
            m[ri].curLen = savedCurLen;
            m[ri].refLen = refEnd > m[ri].refPos ? refEnd - m[ri].refPos : 0;
            rc = utoi_InsertRegion(pElem, pCursor, ri + 1, matchPos, 2 * out, t);
            if (rc_Failed(rc)) return rc;
        }
        // The cursor stands behind the last marker of the replacement.
        if (regionEnd <= afterPos) {
            *pIndex = pCursor->pos > 0 ? pCursor->pos - 1u : ri;
            return kOk;
        }
        rc = utoi_InsertRegion(pElem, pCursor, pCursor->pos, afterPos, regionEnd - afterPos, oldType);
        if (rc_Failed(rc)) return rc;
        ri = pCursor->pos - 1u;  // the part after is the region the walk goes on in
        // The next match is compared with the start of the remaining part, to tell whether that
        // part has a front of its own.
        s0 = s;
    }
    *pIndex = ri;
    return kOk;
}

// The region has to match as one key; one longer than 32 units is left alone. Unlike the prefix
// walk, this takes a result of whatever type, without regard to the language.
ResultCode lookUpWholeRegion(Utoin *n, UtoiElement *pElem, uint32_t i, WordResult *pResult) {
    uint32_t start = 0;
    uint32_t units = 0;
    const ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    if (units == 0 || units > kUtoinMaxKeyUnits) return kOk;
    lookUpWord(n, utoi_Units(*pElem) + start, units, pResult);
    if (pResult->type == 0) return kOk;
    utoi_Markers(*pElem)[i].value.number = pResult->type;
    return replaceRegionText(pElem, i, pResult->out, pResult->length);
}

// --- Normalisation handlers -----------------------------------------------------------

uint8_t narrowUnit(WChar u) {
    // These three come first because the general rules would give something else: 0x3002 would
    // turn into 0x22 and 0x00B7 would pass through unchanged.
    if (u == 0x3002 || u == 0x00B7 || u == 0x2026) return '.';
    if (u < 0x100) return static_cast<uint8_t>(u);
    // Full-width forms lie 0x20 below their 8-bit counterparts in the low byte: 0xFF21 gives 0x41
    // (A), and the wide blank 0x3000 gives 0x20.
    if ((u & 0xFF00) == 0x3000 || (u & 0xFF00) == 0xFF00) return static_cast<uint8_t>((u & 0xFF) + 0x20);
    return 0;
}

// Builds the new text aside, because the element's units are still being read. The output stays 16
// bits wide with one 8-bit value per unit; when tagged, three units that all convert become five,
// 0x10 and 0x11 included, and curLen 10.
ResultCode narrowRegion(Utoin *n, UtoiElement *pElem, uint32_t i, bool tagged) {
    uint32_t start = 0;
    uint32_t units = 0;
    ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    // Two units beyond the region leave room for the pair of word marks.
    auto *pOut = static_cast<WChar *>(heap_Calloc(n->pContext->pHeap, static_cast<size_t>(units) + 2, sizeof(WChar)));
    if (pOut == nullptr) return kPpErrNoMemory;
    uint32_t k = 0;
    if (tagged) pOut[k++] = 0x10;
    for (uint32_t j = 0; j < units; ++j) {
        // A unit without an 8-bit form is dropped alone; the rest of the
        // region stays.
        const uint8_t b = narrowUnit(utoi_Units(*pElem)[start + j]);
        if (b != 0) pOut[k++] = b;
    }
    if (tagged) pOut[k++] = 0x11;
    rc = replaceRegionText(pElem, i, pOut, k);
    heap_Free(n->pContext->pHeap, pOut);
    return rc;
}

// Hands a native or symbol region to the word parser, which writes the new text through the
// cursors and adds one string per word to the pool. The strings are then tied to their words by
// markers. The cursors are closed on the failure paths behind their opening as well.
ResultCode parseRegion(Utoin *n, UtoiElement *pElem, uint32_t i, bool tagged) {
    uint32_t start = 0;
    uint32_t units = 0;
    ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    if (n->pWparser->pfParse == nullptr) return kPpErrFailure;
    TagArray *pScratch = nullptr;
    TagArray *pPool = nullptr;
    rc = pptag_GetArray(pElem->pContainer, kPpTagNormBytes, 1, &pScratch);
    if (rc_Ok(rc)) rc = pptag_GetArray(pElem->pContainer, kPpTagStringPool, 1, &pPool);
    if (rc_Failed(rc)) return rc;
    pScratch->count = 0;
    // Strings below this index belong to regions parsed earlier, so the matching of words to
    // strings starts here.
    const uint32_t poolBefore = pPool->count;
    // The parser reads from a copy because it is also given a cursor on the element text that the
    // region lies in.
    WChar *pCopy = copyUnits(n->pContext->pHeap, *pElem, start, units);
    if (pCopy == nullptr) return kPpErrNoMemory;
    PpTagCursor *pText = nullptr;
    PpTagCursor *pMarks = nullptr;
    rc = pptag_CursorOpen(n->hContext, pElem->pContainer, kPpTagElementText, &pText);
    if (rc_Ok(rc)) rc = pptag_CursorOpen(n->hContext, pElem->pContainer, kPpTagElementMarkers, &pMarks);
    if (rc_Ok(rc)) rc = pptag_CursorSeek(pText, static_cast<int32_t>(start));
    if (rc_Ok(rc)) rc = pptag_CursorSeek(pMarks, static_cast<int32_t>(i));
    uint16_t replacementBytes = 0;
    if (rc_Ok(rc))
        rc = n->pWparser->pfParse(n->hWparser.pObj, n->hWparser.tag, pCopy, static_cast<uint16_t>(units),
                                  static_cast<uint16_t>(2 * units), pText, pMarks, pScratch, pElem->pContainer, pPool,
                                  kPpTagStringPool, &replacementBytes, tagged ? 1 : 0);
    heap_Free(n->pContext->pHeap, pCopy);
    pScratch->count = 0;
    // Each 0x0010 of the new text takes the next string the parse added to
    // the pool; a non-empty one becomes a MARKER_INT_HEXA at that unit.
    uint32_t newStart = 0;
    uint32_t newUnits = 0;
    // The parse has rewritten the region, so its start and length are read again.
    if (rc_Ok(rc)) rc = utoi_Span(*pElem, i, &newStart, &newUnits);
    if (rc_Ok(rc)) rc = pptag_CursorSeek(pMarks, static_cast<int32_t>(i + 1));
    uint32_t next = poolBefore;
    // Stays within both the reported replacement and the region: 10 bytes reported and 8 units in
    // the region give 5 units to scan.
    const uint32_t scanned = replacementBytes / 2u < newUnits ? replacementBytes / 2u : newUnits;
    for (uint32_t k = 0; rc_Ok(rc) && k < scanned; ++k) {
        if (utoi_Units(*pElem)[newStart + k] != 0x10) continue;
        const WChar *pString = ppmarker_PoolString(pPool, next);
        if (pString == nullptr) break;  // no string left for this word
        uint32_t length = 0;
        while (pString[length] != 0) ++length;
        const uint32_t index = next;
        // An empty string uses up its place too, otherwise later words would get the wrong one.
        // With the pool at 40 and the strings AB, empty and C, the words take indexes 40, 41 and
        // 44, less the 1 that does not apply: 40, 43 and 44.
        next += length + 1;
        if (length == 0) continue;
        PpMarker hexa{};
        hexa.type = MARKER_INT_HEXA;
        // The position is that of the word's 0x0010, in bytes from the element's base. The length
        // is that of the pooled string, not of the word in the text.
        hexa.curPos = utoi_Base(*pElem) + 2 * (newStart + k);
        hexa.curLen = 2 * length;
        hexa.value.number = index;
        rc = utoi_InsertMarker(pMarks, hexa);
        // Takes the list from the cursor again, so that this loop and the caller work on the array
        // as it stands after the insertion.
        pElem->pList = pptag_CursorGetArray(pMarks);
    }
    if (pText != nullptr) pptag_CursorClose(pText);
    if (pMarks != nullptr) pptag_CursorClose(pMarks);
    return rc;
}

// Unlike the parser's other call, spelling returns its text in the scratch array, and the region
// is replaced here. The array is shared with parseRegion, so it is emptied before and after use.
ResultCode spellRegion(Utoin *n, UtoiElement *pElem, uint32_t i) {
    uint32_t start = 0;
    uint32_t units = 0;
    ResultCode rc = utoi_Span(*pElem, i, &start, &units);
    if (rc_Failed(rc)) return rc;
    if (n->pWparser->pfSpell == nullptr) return kPpErrFailure;
    TagArray *pScratch = nullptr;
    rc = pptag_GetArray(pElem->pContainer, kPpTagNormBytes, 1, &pScratch);
    if (rc_Failed(rc)) return rc;
    pScratch->count = 0;
    WChar *pCopy = copyUnits(n->pContext->pHeap, *pElem, start, units);
    if (pCopy == nullptr) return kPpErrNoMemory;
    rc = n->pWparser->pfSpell(n->hWparser.pObj, n->hWparser.tag, pCopy, static_cast<uint16_t>(units),
                              static_cast<uint16_t>(2 * units), pScratch, pElem->pContainer);
    heap_Free(n->pContext->pHeap, pCopy);
    if (rc_Ok(rc)) {
        // The scratch array counts bytes, so 12 of them make 6 units.
        const uint32_t outUnits = pScratch->count / 2u;
        auto *pOut = static_cast<WChar *>(heap_Calloc(n->pContext->pHeap, static_cast<size_t>(outUnits) + 1, sizeof(WChar)));
        if (pOut == nullptr) {
            rc = kPpErrNoMemory;
        } else {
            if (outUnits != 0) memcpy(pOut, pScratch->pData, 2ull * outUnits);
            rc = replaceRegionText(pElem, i, pOut, outUnits);
            heap_Free(n->pContext->pHeap, pOut);
        }
    }
    pScratch->count = 0;
    return rc;
}

}  // namespace

// --- Steps ---------------------------------------------------------------------------

ResultCode utoin_RemoveNativeBlanks(Utoin *, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    // Types 1, 2, 5, 6 and 8 do not end the stretch around a native region in which blanks are
    // dropped; a region of some other type does.
    auto bounds = [&](uint32_t type) { return !oneOf(type, {1, 2, 5, 6, 8}); };
    bool changed = true;
    while (changed) {
        changed = false;
        for (uint32_t i = 1; i < e.pList->count && !changed; ++i) {
            if (!isRegionOf(e, i, UTOI_ORTH_NATIVE)) continue;
            // When no bounding region turns up on the left, the stretch begins at the native
            // region itself and blanks before it stay. On the right it then runs to the end of the
            // list.
            uint32_t from = i;
            for (uint32_t j = i - 1; j >= 1; --j) {
                if (utoi_IsRegion(utoi_Markers(e)[j]) && bounds(regionType(e, j))) {
                    from = j + 1;
                    break;
                }
            }
            uint32_t to = e.pList->count;
            for (uint32_t j = i + 1; j < e.pList->count; ++j) {
                if (utoi_IsRegion(utoi_Markers(e)[j]) && bounds(regionType(e, j))) {
                    to = j;
                    break;
                }
            }
            for (uint32_t b = from; b < to; ++b) {
                if (!isRegionOf(e, b, UTOI_BLANK)) continue;
                rc = deleteRegion(&e, b);
                if (rc_Failed(rc)) return rc;
                // A deletion shifts the indexes, so the search starts over from marker 1. Each
                // further pass has removed one region, so the loop comes to an end.
                changed = true;
                break;
            }
        }
    }
    return kOk;
}

ResultCode utoin_LookUpWords(Utoin *n, PpTagContainer *pContainer) {
    // The user dictionary is optional: no service, missing entry points or no dictionary loaded
    // leave the text as it is and count as success.
    if (n->udwl.pInterface == nullptr) return kOk;
    const auto *pIface = reinterpret_cast<const UdwlInterface *>(n->udwl.pInterface);
    if (pIface->pfHasUserDictionary == nullptr || pIface->pfLookup == nullptr) return kOk;
    uint32_t present = 0;
    ResultCode rc = pIface->pfHasUserDictionary(n->udwl.hObject.pObj, n->udwl.hObject.tag, &present);
    if (rc_Failed(rc)) return rc;
    if (present == 0) return kOk;
    UtoiElement e{};
    rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    auto *pResult = static_cast<WordResult *>(heap_Calloc(n->pContext->pHeap, 1, sizeof(WordResult)));
    if (pResult == nullptr) return kPpErrNoMemory;
    PpTagCursor *pCursor = nullptr;
    rc = pptag_CursorOpen(n->hContext, pContainer, kPpTagElementMarkers, &pCursor);
    for (uint32_t i = 1; rc_Ok(rc) && i < e.pList->count; ++i) {
        if (!utoi_IsRegion(utoi_Markers(e)[i])) continue;
        const uint32_t t = regionType(e, i);
        if (oneOf(t, {2, 3, 5}))
            rc = lookUpRegion(n, &e, pCursor, &i, pResult);
        else if (oneOf(t, {4, 6}))
            rc = lookUpWholeRegion(n, &e, i, pResult);
    }
    if (pCursor != nullptr) pptag_CursorClose(pCursor);
    heap_Free(n->pContext->pHeap, pResult);
    return rc;
}

ResultCode utoin_MergeRegions(Utoin *n, PpTagContainer *pContainer, const UtoiMergeRules *pRules) {
    if (pRules == nullptr || pRules->count == 0) return kOk;
    UtoiElement e{};
    const ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    // Can be read once, since merging changes types but neither adds nor removes markers.
    const uint32_t count = e.pList->count;
    // Rules apply in chunk order, and each one sees the types that the earlier ones have written.
    for (uint16_t r = 0; r < pRules->count; ++r) {
        const UtoiMergeRule &rule = pRules->pRules[r];
        uint32_t leftBound = 0;
        uint32_t search = 1;
        while (search < count) {
            uint32_t anchor = search;
            while (anchor < count && !(utoi_IsRegion(utoi_Markers(e)[anchor]) &&
                                       (rule.mode == 1 || regionType(e, anchor) == rule.anchor)))
                ++anchor;
            if (anchor >= count) break;
            uint32_t left = anchor;
            if (rule.leftCount != 0) {
                // Walks left over listed types, passing over markers that are not regions, and
                // stops at the end of the previous merge so that finished regions are not drawn in
                // again.
                for (uint32_t j = anchor - 1; j > leftBound; --j) {
                    if (!utoi_IsRegion(utoi_Markers(e)[j])) continue;
                    if (!inList(regionType(e, j), rule.pLeft, rule.leftCount)) break;
                    left = j;
                }
            }
            uint32_t right = anchor;
            if (rule.rightCount != 0) {
                for (uint32_t j = anchor + 1; j < count; ++j) {
                    if (!utoi_IsRegion(utoi_Markers(e)[j])) continue;
                    if (!inList(regionType(e, j), rule.pRight, rule.rightCount)) break;
                    right = j;
                }
            } else if (rule.secondCount != 0 && anchor + 1 < count) {
                // Only a region marker right after the anchor extends the
                // rule; any other marker there leaves it as it is.
                if (utoi_IsRegion(utoi_Markers(e)[anchor + 1]) &&
                    inList(regionType(e, anchor + 1), rule.pSecond, rule.secondCount))
                    right = anchor + 1;
            }
            // An anchor that found no listed neighbour keeps its type.
            if (left != right) {
                log_Diagnostic(n->pContext->pLogger, kTag, kUtoiTraceLevel, 0,
                               "[UTOI] (applying mergeRule %d between markers %u and %u)", static_cast<int>(r), left,
                               right);
                for (uint32_t j = left; j <= right; ++j) {
                    PpMarker &m = utoi_Markers(e)[j];
                    // Blanks inside the span stay blanks, so later steps can still treat them as
                    // such.
                    if (utoi_IsRegion(m) && m.value.number != UTOI_BLANK) m.value.number = rule.newType;
                }
                // With anchor 5, new type 7 and 3 in both lists, region markers 1 to 4 of types 3,
                // 5, 3, 5 become 7, 7, 7, 5. The second 5 cannot reach back to marker 3, so it is
                // left as it is.
                leftBound = right;
            }
            if (rule.mode == 1) break;
            search = (left != right ? right : anchor) + 1;
        }
    }
    return kOk;
}

ResultCode utoin_CollapseIdenticalRegions(Utoin *, PpTagContainer *pContainer) {
    UtoiElement e{};
    const ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    for (uint32_t i = 1; i < e.pList->count; ++i) {
        if (!utoi_IsRegion(utoi_Markers(e)[i])) continue;
        const uint32_t t = regionType(e, i);
        // 0 can stand for no equal neighbour, because j starts at 2 or higher.
        uint32_t last = 0;
        for (uint32_t j = i + 1; j < e.pList->count; ++j) {
            if (!utoi_IsRegion(utoi_Markers(e)[j])) continue;
            if (regionType(e, j) != t) break;
            last = j;
        }
        if (last == 0) continue;
        PpMarker *m = utoi_Markers(e);
        const uint64_t refEnd = static_cast<uint64_t>(m[last].refPos) + m[last].refLen;
        const uint64_t curEnd = static_cast<uint64_t>(m[last].curPos) + m[last].curLen;
        // The first region is stretched to the end of the last one, in the source as well as in
        // the text, which itself is not touched. Regions at 100, 110 and 116 with lengths 10, 6
        // and 4 become one of length 20.
        m[i].refLen = refEnd > m[i].refPos ? static_cast<uint32_t>(refEnd - m[i].refPos) : 0;
        m[i].curLen = curEnd > m[i].curPos ? static_cast<uint32_t>(curEnd - m[i].curPos) : 0;
        // Runs backwards so that a removal does not shift the markers still to be visited. Sync
        // markers inside the joined stretch go too, while other kinds stay.
        for (uint32_t j = last; j > i; --j) {
            const PpMarker &x = utoi_Markers(e)[j];
            if (utoi_IsRegion(x) || x.type == MARKER_SYNC) utoi_RemoveMarker(&e, j);
        }
    }
    return kOk;
}

ResultCode utoin_RemoveBlanksAtRegionBoundary(Utoin *, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    // Types 1, 5, 6 and 8 are looked through when the neighbours of a blank are sought.
    auto counts = [&](uint32_t j) {
        return utoi_IsRegion(utoi_Markers(e)[j]) && !oneOf(regionType(e, j), {1, 5, 6, 8});
    };
    uint32_t i = 1;
    while (i < e.pList->count) {
        if (!isRegionOf(e, i, UTOI_BLANK)) {
            ++i;
            continue;
        }
        uint32_t p = 0;
        for (uint32_t j = i - 1; j >= 1 && p == 0; --j)
            if (counts(j)) p = j;
        uint32_t q = 0;
        for (uint32_t j = i + 1; j < e.pList->count && q == 0; ++j)
            if (counts(j)) q = j;
        // Both neighbours must exist, so blanks at the edges of the element stay. They also stay
        // between equal types, next to type 0 and in front of a spell region.
        const bool drop = p != 0 && q != 0 && regionType(e, p) != regionType(e, q) && regionType(e, p) != 0 &&
                          regionType(e, q) != 0 && regionType(e, q) != UTOI_ORTH_SPELL;
        if (!drop) {
            ++i;
            continue;
        }
        // Clears all the blanks between the two neighbours at once, from the back so that the
        // lower indexes hold.
        for (uint32_t j = q - 1; j > p; --j) {
            if (!isRegionOf(e, j, UTOI_BLANK)) continue;
            rc = deleteRegion(&e, j);
            if (rc_Failed(rc)) return rc;
        }
        // The old indexes behind p are no longer valid, so the walk resumes right after it.
        i = p + 1;
    }
    return kOk;
}

ResultCode utoin_Normalize(Utoin *n, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    // Follows the same running type that InsertRegionTags computes later, so the word marks set
    // here agree with the tags added there.
    uint32_t effective = 0;
    for (uint32_t i = 1; rc_Ok(rc) && i < e.pList->count; ++i) {
        const PpMarker &m = utoi_Markers(e)[i];
        if (!utoi_IsRegion(m)) continue;
        // Copied out because a handler may insert markers, after which the reference m should not
        // be relied on.
        const uint32_t t = m.value.number;
        log_Diagnostic(n->pContext->pLogger, kTag, kUtoiTraceLevel, 0, "[UTOI] (normalize region %s %u,%u)",
                       utoi_RegionName(t), m.curPos, m.curLen);
        // Symbols and half-width punctuation get their own word marks only at the start or after
        // phonetic input of the second alphabet; elsewhere they join the text around them.
        const bool plainContext = effective == 0 || effective == UTOI_PHON_PYT;
        switch (t) {
            case UTOI_BLANK: {
                // Ends the current word and starts the next one: ab, blank, cd becomes ab 0x11
                // 0x10 cd. The outer marks come from elsewhere, for types 3 and 4 from the region
                // tag.
                const WChar blank[] = {0x11, 0x10};
                rc = replaceRegionText(&e, i, blank, 2);
                break;
            }
            case UTOI_ORTH_NATIVE:
            case UTOI_ORTH_FW_PUNC: rc = parseRegion(n, &e, i, true); break;
            case UTOI_ORTH_FW_SYMBOL: rc = parseRegion(n, &e, i, plainContext); break;
            case UTOI_ORTH_LATIN:
            case UTOI_ORTH_DIGIT:
            case UTOI_PHON_KVP:
            case UTOI_PHON_PYT: rc = narrowRegion(n, &e, i, false); break;
            case UTOI_ORTH_HW_SYMBOL:
            case UTOI_ORTH_HW_PUNC: rc = narrowRegion(n, &e, i, plainContext); break;
            case UTOI_ORTH_SPELL: rc = spellRegion(n, &e, i); break;
            default: rc = deleteRegionText(&e, i); break;
        }
        effective = utoin_EffectiveType(effective, t);
    }
    if (rc_Failed(rc)) return rc;
    // Regions of types 2, 5 and 7 that ended up empty would still be considered for a tag in the
    // next step. Going backwards keeps the indexes still to be visited valid.
    for (uint32_t i = e.pList->count; i > 1; --i) {
        const PpMarker &m = utoi_Markers(e)[i - 1];
        if (utoi_IsRegion(m) && m.curLen == 0 && oneOf(m.value.number, {2, 5, 7})) {
            log_Diagnostic(n->pContext->pLogger, kTag, kUtoiTraceLevel, 0,
                           "[UTOI] (deleted zero length entry, marker %d)", static_cast<int>(i - 1));
            utoi_RemoveMarker(&e, i - 1);
        }
    }
    return kOk;
}

ResultCode utoin_InsertRegionTags(Utoin *, PpTagContainer *pContainer) {
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    if (rc_Failed(rc)) return rc;
    uint32_t effective = 0;
    auto insertTag = [&](uint32_t index, uint32_t at, const char (&tag)[16]) {
        WChar units[16];
        uint32_t k = 0;
        // The step through uint8_t keeps a signed char from being sign-extended into the 16-bit
        // unit.
        for (; tag[k] != '\0'; ++k) units[k] = static_cast<uint8_t>(tag[k]);
        return k == 0 ? kOk : utoi_ReplaceText(&e, index, at, 0, units, k);
    };
    for (uint32_t i = 1; i < e.pList->count; ++i) {
        if (!utoi_IsRegion(utoi_Markers(e)[i])) continue;
        const uint32_t t = regionType(e, i);
        char tag[16];
        // The tag needs the running type from before this region, so it is built before effective
        // moves on.
        utoin_RegionTag(effective, t, tag);
        effective = utoin_EffectiveType(effective, t);
        uint32_t start = 0;
        uint32_t units = 0;
        rc = utoi_Span(e, i, &start, &units);
        // Every marker from the region's on moves behind the tag.
        if (rc_Ok(rc)) rc = insertTag(i - 1, start, tag);
        if (rc_Failed(rc)) return rc;
    }
    char tag[16];
    // Type 0 opens nothing, so this only closes the last region. Types 3 and 2 give 0x1E L 0x10 at
    // the front, 0x11 0x1F 0x1E P between them and 0x1F at the end.
    utoin_RegionTag(effective, 0, tag);
    return insertTag(e.pList->count, e.pText->count, tag);
}

}  // namespace nlex
