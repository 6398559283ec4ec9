// The word parser "pp/wparser_dctmaxwords": object, initialisation, word
// look-up by maximum matching, Parse with its alignment of inner markers,
// and Spell.
#include "pp/wparser_dctmaxwords.h"

#include <cstring>

#include "lexicon/fe_dctlkp.h"
#include "pp/marker.h"
#include "pp/utoi_impl.h"
#include "pp/wparser.h"
#include "pp/wparser_codepage.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

// Replaces native-script regions by dictionary values: Parse encodes the region's copy to
// code-page bytes, cuts it into the longest words the dictionaries know, gathers their values as
// UTF-16 in the scratch array and then swaps that into the element text. While it cuts, it notes
// where each word began, so that markers inside the region can follow their words into the new
// text. Spell walks the same encoded bytes character by character and only appends to the scratch
// array. The object carries the look-up record, the mapped transliteration block and the alignment
// array between calls. Init must succeed before Parse or Spell will run, and since it frees the
// alignment array, AllocBuffers belongs after it.
constexpr char kTag[] = "WPARSER_IMPL";
constexpr ResultCode kWpNotSupported = rc_Make(Module::WParser, kCondNotSupported);  // 0x8C202001
constexpr ResultCode kWpBadData = rc_Make(Module::WParser, kCondBadData);            // 0x8C202004
constexpr ResultCode kWpInvalidArg = rc_Make(Module::WParser, kCondInvalidArg);      // 0x8C202007
constexpr ResultCode kWpNoMemory = rc_Make(Module::WParser, kCondOutOfMemory);       // 0x8C20200A
constexpr ResultCode kPpInvalidArg = 0x81102007u;
constexpr uint32_t kMsgTranscoder = 1802;
constexpr uint32_t kMsgTranslit = 1804;
constexpr int32_t kLevelTrace = 5;

// The longest key tried in the word dictionaries, seven two-byte characters. The copy size below
// holds 32 two-byte digits, which is the longest digit run taken as one word.
constexpr uint32_t kMaxWordBytes = 14;
constexpr uint32_t kCopyBytes = 64;
constexpr uint32_t kValueBytes = 256;  // a value of this length or more counts as none
constexpr uint32_t kMaxDigits = 32;
// The alignment array grows by this many entries and falls back to this size when Parse ends with
// room for more than kAlignShrinkAbove.
constexpr uint16_t kAlignStep = 10;
constexpr uint16_t kAlignShrinkAbove = 20;

// Spell accepts a result by the range kWord to kSymbol, so a kind that means "has a value" must
// lie between these two.
enum WordKind : int32_t { kNotFound = 0, kWord = 2, kSingleByte = 3, kDigits = 4, kSymbol = 5 };

// Parse adds one entry per word in text order, so sourcePos ascends; replaceRegion depends on
// that. newPos stays 0 until alignWords fills it, and counts only for words that have a
// replacement.
struct AlignEntry {
    uint16_t sourcePos;  // byte offset of the word in the code-page text
    uint32_t deleted;    // the word has no replacement
    uint16_t newPos;     // byte offset of its 0x0010 unit in the replacement
};

// pXlit points into the block mapped through the look-up interface and is not freed here; null
// means that Init has not succeeded. pAlign belongs to the object and comes from the context's
// heap. notAligned is cleared only by a complete alignWords, while alignEnabled is switched off by
// Parse when byte offsets cannot be compared.
struct Wparser {
    HandlePair hContext;
    const ServiceContext *pContext;
    const char *pTag;
    DctLookupRec lookup;
    const uint8_t *pXlit;
    WparserCodePage codePage;
    AlignEntry *pAlign;
    uint16_t alignCount;
    uint16_t alignCapacity;
    uint32_t notAligned;
    uint32_t alignEnabled;
};

// cbOrth tells the caller how far to move on in the source, cbValue how much to append. Both
// buffers have a byte beyond their limit for the final NUL.
struct Word {
    int32_t kind;
    char orth[kCopyBytes + 1];
    uint16_t cbOrth;
    char value[kValueBytes + 1];
    uint16_t cbValue;
};

Logger *logger(const Wparser *w) { return w->pContext->pLogger; }

// Operations on an open object pass through here before using it; on failure *ppW keeps its old
// value and the caller must return.
ResultCode validate(void *pObj, uint32_t tag, Wparser **ppW) {
    const ResultCode rc = handle_Validate(pObj, tag, kTagWparser, sizeof(Wparser));
    if (rc_Failed(rc)) return rc;
    *ppW = static_cast<Wparser *>(pObj);
    return kOk;
}

// --- Dictionaries --------------------------------------------------------------

// The one value of `pKey` in `pDict` (count 0xFFFF), copied into `pOut`
// (kValueBytes + 1 bytes); *pFound is 0 without exactly one value or for a
// value of kValueBytes bytes or more.
ResultCode lookUp(Wparser *w, const char *pDict, const char *pKey, char *pOut, uint32_t *pFound, uint8_t *pSep) {
    *pFound = 0;
    const DctLkpInterface *pLkp = w->lookup.pInterface;
    if (pLkp == nullptr || pLkp->pfLookup == nullptr) return kPpInvalidArg;
    char **ppValues = nullptr;
    // Goes in as the request for a first value and comes back as the number of values found.
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    const ResultCode rc = pLkp->pfLookup(w->lookup.hObject.pObj, w->lookup.hObject.tag, pDict, pKey, &ppValues,
                                         &count, &separator);
    // A failed look-up is an error for the caller, while a missing, multiple or overlong value is
    // a success with *pFound at 0.
    if (rc_Failed(rc)) return rc;
    if (count != 1 || ppValues == nullptr || ppValues[0] == nullptr) return kOk;
    // The scan stops at 256 bytes, so 255 is the longest value accepted and the copy with its NUL
    // fits pOut.
    const size_t length = strnlen(ppValues[0], kValueBytes);
    if (length >= kValueBytes) return kOk;
    memcpy(pOut, ppValues[0], length);
    pOut[length] = '\0';
    if (pSep != nullptr) *pSep = separator;
    *pFound = 1;
    return kOk;
}

// "word" (one dictionary) or "word0".."word<n-1>": the first that gives
// one value answers; a failing one of a series is passed over, the last
// one's answer stands when none gives a value.
ResultCode lookUpWordDicts(Wparser *w, const char *pKey, char *pOut, uint32_t *pFound) {
    *pFound = 0;
    const uint16_t n = w->lookup.wordDictCount;
    if (n == 0) return kOk;
    if (n == 1) return lookUp(w, "word", pKey, pOut, pFound, nullptr);
    ResultCode rc = kOk;
    for (uint32_t i = 0; i < n; ++i) {
        // The index is written over the NUL after "word": with three dictionaries the names are
        // "word0", "word1" and "word2". At most five digits follow, well within 16 bytes.
        char name[16] = "word";
        str_UIntToA(i, name + 4, 10);
        rc = lookUp(w, name, pKey, pOut, pFound, nullptr);
        if (rc_Ok(rc) && *pFound != 0) return kOk;
    }
    return rc;
}

// A value "#N" becomes the one byte N (1-255); any other number: no value.
bool resolveHash(char *pValue) {
    // "#65" becomes "A" and a value without the sign is left as it is. Zero is refused because the
    // result would be an empty string, and 256 because it does not fit one byte.
    if (pValue[0] != '#') return true;
    const int32_t code = str_AToInt(pValue + 1);
    if (code < 1 || code > 255) return false;
    pValue[0] = static_cast<char>(code);
    pValue[1] = '\0';
    return true;
}

enum class CharForm { Parse, Spell };

// "char": the part before the separator (Parse), or after it (Spell; the
// part before when the separator ends the value, nothing without one).
ResultCode lookUpChar(Wparser *w, const char *pChar, CharForm form, char *pOut, uint32_t *pFound) {
    uint8_t separator = 0;
    ResultCode rc = lookUp(w, "char", pChar, pOut, pFound, &separator);
    if (rc_Failed(rc) || *pFound == 0) return rc;
    // With "|" as separator, "a|b" gives "a" to Parse and "b" to Spell, "a|" gives "a" to both,
    // and a plain "a" gives Spell nothing. "|b" leaves Parse an empty string, which nextWord
    // treats as not found.
    char *pSep = separator != 0 ? strchr(pOut, static_cast<char>(separator)) : nullptr;
    if (form == CharForm::Parse) {
        if (pSep != nullptr) *pSep = '\0';
    } else if (pSep == nullptr) {
        *pFound = 0;
    } else if (pSep[1] == '\0') {
        *pSep = '\0';
    } else {
        // Source and target overlap in the same buffer, hence memmove; the extra byte carries the
        // NUL along.
        memmove(pOut, pSep + 1, strlen(pSep + 1) + 1);
    }
    return kOk;
}

void setValue(Word *pWord, const char *pValue) {
    const size_t n = strnlen(pValue, kValueBytes);
    memcpy(pWord->value, pValue, n);
    pWord->value[n] = '\0';
    pWord->cbValue = static_cast<uint16_t>(n);
}

// The word at `pText` (NUL-terminated code-page text).
ResultCode nextWord(Wparser *w, const uint8_t *pText, Word *pWord) {
    // Clearing the whole record leaves kind at kNotFound and both strings terminated, whatever
    // length is copied next.
    memset(pWord, 0, sizeof(*pWord));
    const size_t length = strnlen(reinterpret_cast<const char *>(pText), kCopyBytes);
    memcpy(pWord->orth, pText, length);
    // A zero byte in the encoded text ends up here: cbOrth stays 0, and Parse takes that as the
    // end of the region.
    if (length == 0) return kOk;
    const auto *u = reinterpret_cast<const uint8_t *>(pWord->orth);
    uint32_t digits = 0;
    // Digit pairs come before any dictionary, and both bytes must be present. A3 B1 A3 B2 gives
    // the value "12" with cbOrth 4 and cbValue 2, since 0xB1 - 0x80 is '1'. A run of more than 32
    // digits is continued by the next call as a separate word.
    while (digits < kMaxDigits && 2 * digits + 1 < length && u[2 * digits] == 0xA3 && u[2 * digits + 1] >= 0xB0 &&
           u[2 * digits + 1] <= 0xB9)
        ++digits;
    if (digits != 0) {
        pWord->kind = kDigits;
        pWord->orth[2 * digits] = '\0';
        pWord->cbOrth = static_cast<uint16_t>(2 * digits);
        for (uint32_t i = 0; i < digits; ++i) pWord->value[i] = static_cast<char>(u[2 * i + 1] - 0x80);
        pWord->cbValue = static_cast<uint16_t>(digits);
        return kOk;
    }
    pWord->kind = kWord;
    uint32_t cut = length < kMaxWordBytes ? static_cast<uint32_t>(length) : kMaxWordBytes;
    pWord->orth[cut] = '\0';
    char value[kValueBytes + 1];
    // Maximum matching: the longest prefix is tried first and shortened by one two-byte character
    // a time. With 14 bytes or more the keys have 14, 12 and so on down to 2 bytes; with five
    // bytes left they have 5, 3 and 1. The test against 2 keeps the unsigned length from wrapping
    // below zero.
    for (uint32_t prefix = cut; prefix > 0; prefix = prefix > 2 ? prefix - 2 : 0) {
        char key[kMaxWordBytes + 1];
        memcpy(key, pWord->orth, prefix);
        key[prefix] = '\0';
        uint32_t found = 0;
        const ResultCode rc = lookUpWordDicts(w, key, value, &found);
        if (rc_Failed(rc)) return rc;
        // An empty dictionary value still counts as found here, so the word is replaced by nothing
        // but keeps its tags. The "#N" form is not resolved for word dictionaries, only for
        // "char".
        if (found != 0) {
            pWord->orth[prefix] = '\0';
            pWord->cbOrth = static_cast<uint16_t>(prefix);
            setValue(pWord, value);
            return kOk;
        }
    }
    // One character of two bytes, whatever they are.
    pWord->orth[2] = '\0';
    // Set to 2 even when a single byte is left; the cleared buffer then has a NUL in second place,
    // and Parse measures the real length with strnlen.
    pWord->cbOrth = 2;
    uint32_t found = 0;
    const ResultCode rc = lookUpChar(w, pWord->orth, CharForm::Parse, value, &found);
    if (rc_Failed(rc)) return rc;
    // The tests on the first byte look at the value as stored, since resolveHash runs last and
    // rewrites it. A value refused here makes the character a deleted word, not an error.
    if (found == 0 || value[0] == '\0' || static_cast<uint8_t>(value[0]) == 0xAC || !resolveHash(value)) {
        pWord->kind = kNotFound;
        return kOk;
    }
    setValue(pWord, value);
    // The lead byte of the source decides this kind, and only once a value was found; Parse and
    // Spell handle it like kWord.
    if (u[0] >= 0xA1 && u[0] <= 0xA3) pWord->kind = kSymbol;
    return kOk;
}

// The character at `pText` for Spell: one byte below 0x7F, else two.
ResultCode nextSpellChar(Wparser *w, const uint8_t *pText, Word *pWord) {
    memset(pWord, 0, sizeof(*pWord));
    const size_t length = strnlen(reinterpret_cast<const char *>(pText), kMaxWordBytes);
    if (length == 0) return kOk;
    // 0x7F itself already takes the two-byte path. A lead byte with nothing after it is looked up
    // alone, so cbOrth never passes the end of the text.
    const bool single = pText[0] < 0x7F;
    const size_t n = single || length < 2 ? 1 : 2;
    memcpy(pWord->orth, pText, n);
    pWord->cbOrth = static_cast<uint16_t>(n);
    pWord->kind = single ? kSingleByte : kWord;
    char value[kValueBytes + 1];
    uint32_t found = 0;
    const ResultCode rc = lookUpChar(w, pWord->orth, CharForm::Spell, value, &found);
    if (rc_Failed(rc)) return rc;
    if (found == 0 || value[0] == '\0' || !resolveHash(value)) {
        pWord->kind = kNotFound;
        return kOk;
    }
    setValue(pWord, value);
    if (pText[0] >= 0xA1 && pText[0] <= 0xA3) pWord->kind = kSymbol;
    return kOk;
}

// --- Buffers -------------------------------------------------------------------

ResultCode appendUnits(PpTagContainer *pContainer, TagArray *pScratch, const WChar *pUnits, uint32_t n) {
    // The scratch array counts bytes, and its counter has 16 bits, so a longer replacement is
    // refused before anything is written.
    const uint64_t need = pScratch->count + 2ull * n;
    if (need > 0xFFFF) return kPpInvalidArg;
    TagArray *pView = pScratch;
    const ResultCode rc = pptag_GetArray(pContainer, kPpTagNormBytes, static_cast<uint32_t>(need), &pView);
    if (rc_Failed(rc)) return rc;
    // The data pointer is read after pptag_GetArray, because making room may move the data. Parse
    // measures what was added through pScratch->count, so the view must be that same array.
    memcpy(static_cast<uint8_t *>(pView->pData) + pView->count, pUnits, 2ull * n);
    pView->count = static_cast<uint16_t>(need);
    return kOk;
}

ResultCode appendUnit(PpTagContainer *pContainer, TagArray *pScratch, WChar unit) {
    return appendUnits(pContainer, pScratch, &unit, 1);
}

// Each byte of `pBytes` as one unit.
ResultCode appendBytes(PpTagContainer *pContainer, TagArray *pScratch, const char *pBytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        // Going through uint8_t keeps a high byte from being sign-extended: 0xB0 becomes unit
        // 0x00B0, not 0xFFB0.
        const ResultCode rc = appendUnit(pContainer, pScratch, static_cast<uint8_t>(pBytes[i]));
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// The source bytes as lower-case hexadecimal, two digits per byte, and a
// zero unit.
ResultCode appendPoolHex(PpTagContainer *pContainer, TagArray *pPool, uint16_t poolTag, const char *pBytes,
                         uint32_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The pool counts units, not bytes. The source bytes B0 A1 become "b0a1" and a zero, five
    // units.
    const uint64_t need = pPool->count + 2ull * n + 1;
    if (need > 0xFFFF) return kPpInvalidArg;
    TagArray *pView = pPool;
    const ResultCode rc = pptag_GetArray(pContainer, poolTag, static_cast<uint32_t>(need), &pView);
    if (rc_Failed(rc)) return rc;
    WChar *p = pptag_Data<WChar>(pView) + pView->count;
    for (uint32_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(pBytes[i]);
        *p++ = static_cast<WChar>(kHex[b >> 4]);
        *p++ = static_cast<WChar>(kHex[b & 0xF]);
    }
    *p = 0;
    // The count is raised last, so a failure above leaves the pool's visible content unchanged.
    pView->count = static_cast<uint16_t>(need);
    return kOk;
}

ResultCode addAlignEntry(Wparser *w, uint16_t sourcePos, uint32_t deleted) {
    if (w->alignCount >= w->alignCapacity) {
        const uint32_t capacity = w->alignCapacity + static_cast<uint32_t>(kAlignStep);
        if (capacity > 0xFFFF) return kWpNoMemory;
        // The result goes to a local first: if the heap refuses, the object still owns its old
        // array with the entries in it.
        auto *p = static_cast<AlignEntry *>(heap_Realloc(w->pContext->pHeap, w->pAlign, capacity * sizeof(AlignEntry)));
        if (p == nullptr) return kWpNoMemory;
        w->pAlign = p;
        w->alignCapacity = static_cast<uint16_t>(capacity);
    }
    w->pAlign[w->alignCount++] = AlignEntry{sourcePos, deleted, 0};
    return kOk;
}

// Null and zero must go together: AllocBuffers takes a null pointer as the sign to allocate, and
// addAlignEntry compares the count with the capacity.
void freeAlign(Wparser *w) {
    heap_Free(w->pContext->pHeap, w->pAlign);
    w->pAlign = nullptr;
    w->alignCount = 0;
    w->alignCapacity = 0;
}

// Forgets the entries but keeps the array for the next region. Alignment is assumed to have failed
// until alignWords proves otherwise.
void resetAlign(Wparser *w) {
    w->alignCount = 0;
    w->notAligned = 1;
    w->alignEnabled = 1;
}

// --- Parse ---------------------------------------------------------------------

void traceScratch(Wparser *w, const TagArray *pScratch) {
    char text[256];
    // At most 255 units are shown, and only their low bytes; appendBytes gives units below 0x100,
    // so nothing is lost for text it wrote.
    const uint32_t units = pScratch->count / 2u;
    uint32_t n = 0;
    for (uint32_t i = 0; i < units && n + 1 < sizeof(text); ++i) {
        WChar u = 0;
        memcpy(&u, static_cast<const uint8_t *>(pScratch->pData) + 2ull * i, sizeof(u));
        text[n++] = static_cast<char>(u & 0xFF);
    }
    text[n] = '\0';
    log_Diagnostic(logger(w), kTag, kLevelTrace, 0, "[UTOI] SUB (%s) len=%d (w_char *) \"%s\"", "replacement string",
                   static_cast<int>(pScratch->count), text);
}

// Gives each 0x0010 unit of the replacement to the next word that was
// found; alignment holds only when every one finds its word.
void alignWords(Wparser *w, const TagArray *pScratch, bool dump) {
    // Take words at source bytes 0, 4 and 6, the second one without a value, and the replacement
    // 0x10 a 0x11 0x10 b 0x11. The tags stand at units 0 and 3, so the first word gets newPos 0,
    // the second is skipped, and the third gets 6.
    const uint32_t units = pScratch->count / 2u;
    uint32_t next = 0;
    uint32_t opened = 0;
    bool complete = true;
    for (uint32_t k = 0; k < units; ++k) {
        WChar u = 0;
        memcpy(&u, static_cast<const uint8_t *>(pScratch->pData) + 2ull * k, sizeof(u));
        if (u != 0x10) continue;
        ++opened;
        while (next < w->alignCount && w->pAlign[next].deleted != 0) ++next;
        if (next >= w->alignCount) {
            log_Diagnostic(logger(w), kTag, kLevelTrace, 0,
                           "[UTOI] cant find non-deleted word to align new word number %d with",
                           static_cast<int>(opened));
            complete = false;
            break;
        }
        w->pAlign[next++].newPos = static_cast<uint16_t>(2 * k);
    }
    if (dump)
        for (uint32_t i = 0; i < w->alignCount; ++i)
            log_Diagnostic(logger(w), kTag, kLevelTrace, 0, "[UTOI] [%d] origWordPos=%d, newPos=%d, bDeleted=%d",
                           static_cast<int>(i), w->pAlign[i].sourcePos, w->pAlign[i].newPos,
                           static_cast<int>(w->pAlign[i].deleted));
    // Without 0x10 units the loop also ends complete, with newPos at 0 throughout; inner markers
    // then gather at the start of the region.
    if (complete) w->notAligned = 0;
}

// Replaces the region's text by the scratch content and moves the markers
// after the region marker.
ResultCode replaceRegion(Wparser *w, PpTagContainer *pContainer, uint32_t index, TagArray *pScratch) {
    // The region's place is taken from the container by marker index, not from Parse's text
    // pointer, which is only a working copy.
    UtoiElement e{};
    ResultCode rc = utoi_GetElement(pContainer, &e);
    uint32_t start = 0;
    uint32_t oldUnits = 0;
    if (rc_Ok(rc)) rc = utoi_Span(e, index, &start, &oldUnits);
    if (rc_Failed(rc)) return rc;
    const uint32_t newUnits = pScratch->count / 2u;
    const uint32_t count = e.pText->count;
    // With 20 units of text, a region of 4 at unit 5 and a replacement of 7, the text grows to 23:
    // the 11 units of the tail move from 9 to 12, and later markers shift by 6 bytes.
    const uint64_t grown = static_cast<uint64_t>(count) - oldUnits + newUnits;
    if (grown > 0xFFFF) return kPpInvalidArg;
    // Room is made before anything moves, and utoi_Units is called afterwards because the text may
    // have a new address.
    if (grown > count) {
        rc = pptag_GetArray(pContainer, kPpTagElementText, static_cast<uint32_t>(grown), &e.pText);
        if (rc_Failed(rc)) return rc;
    }
    WChar *pUnits = utoi_Units(e);
    if (pUnits != nullptr) {
        // The tail must move before the replacement is copied, or a longer one would overwrite it.
        // Its length comes from the old count, which is why e.pText->count is set only afterwards.
        memmove(pUnits + start + newUnits, pUnits + start + oldUnits, 2ull * (count - start - oldUnits));
        if (newUnits != 0) memcpy(pUnits + start, pScratch->pData, 2ull * newUnits);
    }
    e.pText->count = static_cast<uint16_t>(grown);
    PpMarker *m = utoi_Markers(e);
    const uint32_t r = m[index].curPos;
    const uint32_t b = m[0].curPos;
    // The old end has to be computed before curLen is replaced below; it separates markers behind
    // the region from those inside it. Marker positions are bytes, hence the factor 2 in delta.
    const uint64_t oldEnd = static_cast<uint64_t>(r) + m[index].curLen;
    const int64_t delta = 2 * (static_cast<int64_t>(newUnits) - static_cast<int64_t>(oldUnits));
    m[index].curLen = 2 * newUnits;
    const bool aligned = w->alignEnabled != 0 && w->alignCount != 0 && w->notAligned == 0;
    for (uint32_t k = index + 1; k < e.pList->count; ++k) {
        const uint32_t c = m[k].curPos;
        if (c >= oldEnd) {
            const int64_t moved = static_cast<int64_t>(c) + delta;
            m[k].curPos = moved < 0 ? 0 : static_cast<uint32_t>(moved);
            continue;
        }
        uint32_t n = 0;
        // The entries ascend, so the last one at or before the marker wins. With the region at
        // byte 10, the text's first marker at 0 and a word of source byte 4 moved to 8, a marker
        // at 15 goes to 10 + 8 + 2 = 20. A marker in a deleted word falls back to the region's
        // start.
        if (aligned && c >= r) {
            for (uint32_t j = 0; j < w->alignCount; ++j)
                if (static_cast<uint64_t>(w->pAlign[j].sourcePos) + r <= c)
                    n = w->pAlign[j].deleted != 0 ? 0 : w->pAlign[j].newPos;
        }
        // The two bytes step over the unit at the word's start, normally its 0x10 tag. They are
        // left out when the target is the position of the list's first marker.
        m[k].curPos = r + n + (r + n == b ? 0 : 2);
    }
    return kOk;
}

// --- Operations ------------------------------------------------------------------

ResultCode wparser_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    if (phObject == nullptr) return kWpInvalidArg;
    *phObject = HandlePair{};
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    if (pCtx->pHeap == nullptr) return kWpInvalidArg;
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "WPARSER_IMPL ObjOpen: Begin");
    // Zeroed memory leaves pXlit null, so Parse and Spell refuse to work until Init has mapped the
    // block.
    auto *w = static_cast<Wparser *>(heap_Calloc(pCtx->pHeap, 1, sizeof(Wparser)));
    if (w == nullptr) {
        rc = kWpNoMemory;
    } else {
        w->hContext = HandlePair{pContext, contextTag};
        w->pContext = pCtx;
        w->pTag = kTag;
        w->notAligned = 1;
        w->alignEnabled = 1;
        *phObject = HandlePair{w, kTagWparser};
    }
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "WPARSER_IMPL ObjOpen: End (%x)", rc);
    return rc;
}

ResultCode wparser_ObjClose(void *pObj, uint32_t tag) {
    Wparser *w = nullptr;
    const ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    // Fetched before the object is freed, since the heap and the logger are still needed after
    // that.
    const ServiceContext *pCtx = w->pContext;
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "WPARSER_IMPL ObjClose : Begin");
    freeAlign(w);
    heap_Free(pCtx->pHeap, w);
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "WPARSER_IMPL ObjClose : End (%x)", kOk);
    return kOk;
}

// Only validates and logs: the dictionaries, the code page and the alignment array stay as they
// were.
ResultCode wparser_ObjReopen(void *pObj, uint32_t tag) {
    Wparser *w = nullptr;
    const ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(logger(w), kTag, 4, 0, "WPARSER_IMPL ObjReopen : Begin");
    log_Diagnostic(logger(w), kTag, 4, 0, "WPARSER_IMPL ObjReopen : End (%x)", kOk);
    return kOk;
}

ResultCode wparser_Init(void *pObj, uint32_t tag, const DctLookupRec *pLookup, const char *pTranslitName,
                        const char *pTranscoderName) {
    Wparser *w = nullptr;
    ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    if (pLookup == nullptr || pTranslitName == nullptr || pTranscoderName == nullptr) return kWpInvalidArg;
    // The record is copied, so the caller's own may go away, but the interface and object it names
    // must outlive this parser's use.
    w->lookup = *pLookup;
    if (strcmp(pTranscoderName, "win936") == 0) {
        w->codePage = WparserCodePage::Cp936;
    } else if (strcmp(pTranscoderName, "win950") == 0) {
        w->codePage = WparserCodePage::Cp950;
    } else {
        log_Error(logger(w), kTag, kMsgTranscoder, "%s%s", "not implemented : ", pTranscoderName);
        return kWpInvalidArg;
    }
    const DctLkpInterface *pLkp = w->lookup.pInterface;
    const uint8_t *pData = nullptr;
    uint32_t size = 0;
    // A missing interface or mapping function joins the same error path as a failed mapping. The
    // block must have at least 41804 bytes for 936 and 41802 for 950, two for each ideograph.
    rc = pLkp == nullptr || pLkp->pfMapDictBlock == nullptr
             ? kWpInvalidArg
             : pLkp->pfMapDictBlock(w->lookup.hObject.pObj, w->lookup.hObject.tag, pTranslitName, &pData, &size);
    // The encoder indexes the block by the ideograph's code: it must hold
    // an entry for every ideograph of the range.
    if (rc_Ok(rc) && (pData == nullptr || size < 2ull * wparser_XlitEntries(w->codePage))) rc = kWpBadData;
    if (rc_Failed(rc)) {
        log_Error(logger(w), kTag, kMsgTranslit, "%s%s", "xlit data : ", pTranslitName);
        // Clears the block of an earlier Init too, so that text is not encoded with one that no
        // longer fits the code page.
        w->pXlit = nullptr;
        return rc;
    }
    w->pXlit = pData;
    freeAlign(w);
    resetAlign(w);
    return kOk;
}

ResultCode wparser_Parse(void *pObj, uint32_t tag, WChar *pText, uint16_t units, uint16_t bytes,
                         PpTagCursor *, PpTagCursor *pMarkerCursor, TagArray *pScratch, PpTagContainer *pContainer,
                         TagArray *pPool, uint16_t poolTag, uint16_t *pReplacementBytes, uint32_t tagFlag) {
    Wparser *w = nullptr;
    ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    // The scratch array should arrive empty, because its whole content becomes the replacement,
    // not just what this call appends.
    if (pMarkerCursor == nullptr || pScratch == nullptr || pContainer == nullptr || pPool == nullptr ||
        pReplacementBytes == nullptr || w->pXlit == nullptr)
        return kPpInvalidArg;
    uint16_t length = 0;
    rc = wparser_Encode(w->codePage, w->pXlit, pText, units, bytes, &length);
    if (rc_Failed(rc)) return rc;
    auto *pBytes = reinterpret_cast<uint8_t *>(pText);
    // Ends the byte text for the strnlen calls in nextWord. When each unit gives two bytes, length
    // equals the original byte count, and this write falls on the spare unit.
    if (pBytes != nullptr) pBytes[length] = 0;  // the copy has a spare byte after its units
    resetAlign(w);
    const bool dump = log_GetLevel(logger(w)) >= kLevelTrace;
    uint16_t index = 0;
    PpMarker *pRegion = nullptr;
    rc = pptag_CursorGetPos(pMarkerCursor, &index);
    if (rc_Ok(rc)) rc = pptag_CursorGetElement(pMarkerCursor, kPpTagCursorPos, reinterpret_cast<void **>(&pRegion));
    if (rc_Failed(rc)) return rc;
    // Marker positions count UTF-16 bytes, sourcePos counts code-page bytes; they can be compared
    // only if both lengths agree. Three ideographs give 6 and 6, but with one ASCII letter added
    // it is 8 against 7, and inner markers go to the region's start.
    if (length != 0 && length != pRegion->curLen) w->alignEnabled = 0;
    log_Diagnostic(logger(w), kTag, kLevelTrace, 0, "[UTOI] (normalizing %d bytes - region length %d %s)",
                   static_cast<int>(length), static_cast<int>(pRegion->curLen),
                   w->alignEnabled == 0 ? "- aborting alignment" : "");
    UtoiElement e{};
    if (dump && rc_Ok(utoi_GetElement(pContainer, &e))) utoi_Dump(w->pContext, e, "START of normalization");

    for (uint32_t p = 0; p < length;) {
        Word word;
        rc = nextWord(w, pBytes + p, &word);
        if (rc_Failed(rc)) return rc;
        const bool found = word.kind == kWord || word.kind == kDigits || word.kind == kSymbol;
        // Differs from cbOrth when a single byte was left for a two-byte character, and keeps p
        // from passing the end.
        const uint32_t advance = static_cast<uint32_t>(strnlen(word.orth, word.cbOrth));
        if (found) {
            // The difference in count includes the tags: the value "12" with tags is four units
            // and adds 8 bytes to *pReplacementBytes.
            const uint16_t before = pScratch->count;
            if (tagFlag != 0) rc = appendUnit(pContainer, pScratch, 0x10);
            if (rc_Ok(rc)) rc = appendBytes(pContainer, pScratch, word.value, word.cbValue);
            if (rc_Ok(rc) && tagFlag != 0) rc = appendUnit(pContainer, pScratch, 0x11);
            if (rc_Failed(rc)) return rc;
            *pReplacementBytes = static_cast<uint16_t>(*pReplacementBytes + (pScratch->count - before));
            rc = appendPoolHex(pContainer, pPool, poolTag, word.orth, advance);
            if (rc_Failed(rc)) return rc;
        } else {
            log_Diagnostic(logger(w), kTag, kLevelTrace, 0, "[UTOI] position %d (word.cbOrth=%d) not in dict",
                           static_cast<int>(p), static_cast<int>(word.cbOrth));
        }
        if (w->alignEnabled != 0) {
            // Words without a value are recorded as well, or a marker inside one would be taken
            // for part of the word before it.
            rc = addAlignEntry(w, static_cast<uint16_t>(p), found ? 0 : 1);
            if (rc_Failed(rc)) return rc;
        }
        // No progress means a zero byte in the text; jumping to the end avoids an endless loop and
        // drops what follows.
        p = advance == 0 ? length : p + advance;
    }
    if (length != 0) {
        if (pScratch->count != 0) {
            if (dump) traceScratch(w, pScratch);
            if (w->alignEnabled != 0) alignWords(w, pScratch, dump);
        } else {
            log_Diagnostic(logger(w), kTag, kLevelTrace, 0, "[UTOI] deleting region, no replacement text found");
        }
    }
    // Also runs with an empty scratch array, which removes the region's text and sets its marker's
    // length to 0.
    rc = replaceRegion(w, pContainer, index, pScratch);
    if (rc_Failed(rc)) return rc;
    // The next region uses the same array and must not inherit this replacement.
    pScratch->count = 0;
    if (dump && rc_Ok(utoi_GetElement(pContainer, &e))) utoi_Dump(w->pContext, e, "END of normalization");
    // Gives memory back after a long region: 25 words raise the capacity from 10 to 30, and it
    // returns to 10. The count is cut as well, so that it never exceeds the capacity.
    if (w->alignCapacity > kAlignShrinkAbove) {
        auto *pSmall =
            static_cast<AlignEntry *>(heap_Realloc(w->pContext->pHeap, w->pAlign, kAlignStep * sizeof(AlignEntry)));
        if (pSmall == nullptr) return kWpNoMemory;
        w->pAlign = pSmall;
        w->alignCapacity = kAlignStep;
        if (w->alignCount > kAlignStep) w->alignCount = kAlignStep;
    }
    return kOk;
}

ResultCode wparser_Spell(void *pObj, uint32_t tag, WChar *pText, uint16_t units, uint16_t bytes, TagArray *pScratch,
                         PpTagContainer *pContainer) {
    Wparser *w = nullptr;
    ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    if (pScratch == nullptr || pContainer == nullptr || w->pXlit == nullptr) return kPpInvalidArg;
    uint16_t length = 0;
    rc = wparser_Encode(w->codePage, w->pXlit, pText, units, bytes, &length);
    if (rc_Failed(rc)) return rc;
    auto *pBytes = reinterpret_cast<uint8_t *>(pText);
    if (pBytes != nullptr) pBytes[length] = 0;
    for (uint32_t p = 0; p < length;) {
        Word c;
        rc = nextSpellChar(w, pBytes + p, &c);
        if (rc_Failed(rc)) return rc;
        // Unlike Parse, this range lets in kSingleByte, so ASCII characters with an entry in
        // "char" are spelled too.
        if (c.kind >= kWord && c.kind <= kSymbol) {
            // Room for a leading space, the value and a trailing space. Two characters with the
            // values "a" and "b" give " a b "; if the first has no value, the leading space is
            // missing.
            char out[kValueBytes + 3];
            uint32_t n = 0;
            if (p == 0) out[n++] = ' ';
            memcpy(out + n, c.value, c.cbValue);
            n += c.cbValue;
            out[n++] = ' ';
            rc = appendBytes(pContainer, pScratch, out, n);
            if (rc_Failed(rc)) return rc;
        } else {
            log_Diagnostic(logger(w), kTag, kLevelTrace, 0, "[UTOI] (utoi position %d len %d not in dict",
                           static_cast<int>(p), static_cast<int>(c.cbOrth));
        }
        p = c.cbOrth == 0 ? length : p + c.cbOrth;
    }
    // The text stays in the scratch array for the caller, who also has to empty it; Parse, in
    // contrast, clears it itself.
    return kOk;
}

ResultCode wparser_ReleaseBuffers(void *pObj, uint32_t tag) {
    Wparser *w = nullptr;
    const ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    freeAlign(w);
    return kOk;
}

ResultCode wparser_AllocBuffers(void *pObj, uint32_t tag, uint32_t) {
    Wparser *w = nullptr;
    const ResultCode rc = validate(pObj, tag, &w);
    if (rc_Failed(rc)) return rc;
    // A repeated call keeps the existing array and its entries; after ReleaseBuffers the pointer
    // is null and a new one is made.
    if (w->pAlign != nullptr) return kOk;
    w->pAlign = static_cast<AlignEntry *>(heap_Calloc(w->pContext->pHeap, kAlignStep, sizeof(AlignEntry)));
    if (w->pAlign == nullptr) return kWpNoMemory;
    w->alignCapacity = kAlignStep;
    w->alignCount = 0;
    return kOk;
}

// The flag makes no difference: this frees the same array as ReleaseBuffers, and the object stays
// open.
ResultCode wparser_FreeBuffers(void *pObj, uint32_t tag, uint32_t) { return wparser_ReleaseBuffers(pObj, tag); }

// The common part comes first in the structure, which lets wparser_AsInterface cast the pointer
// given out below back to the full table.
constexpr WparserInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, &wparser_ObjOpen, &wparser_ObjClose, &wparser_ObjReopen},
    &wparser_Init,
    &wparser_Parse,
    &wparser_Spell,
    &wparser_ReleaseBuffers,
    &wparser_AllocBuffers,
    &wparser_FreeBuffers,
};

}  // namespace

ResultCode wparser_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    if (ppIface == nullptr) return kWpInvalidArg;
    // Versions 0 and 1 get the same table; for a higher one *ppIface is left untouched.
    if (version > 1) return kWpNotSupported;
    *ppIface = &kInterface.common;
    return kOk;
}

}  // namespace nlex
