// The literal reading of one text element: characters to depes bytes,
// markers acted on at their characters, phonetic spans, and the language
// runs of the output.
//
// Positions. The running difference between output bytes and UTF-16 input
// bytes is never stored: it is outLength - 2 * consumed at every moment,
// in 64-bit arithmetic. A marker handled before character k (relative
// position r <= 2k, r clamped to 0 below the base) takes the output offset
// r + outLength - 2k, clamped to [0, outLength], so no position leaves the
// text; the output itself stops at kUnixLitMaxOutput bytes.
#include "fe/unixlit_convert.h"

#include <cstring>
#include <initializer_list>

#include "fe/depes_codes.h"
#include "fe/fe_unixlit.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

constexpr char kTag[] = "FE_UNIXLIT";
constexpr char kDictionary[] = "unixlit";
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kMapGrowth = 32;
constexpr WChar kEmpty[] = {0};

enum CharClass : uint8_t { kClassNormal = 0, kClassLatin = 1, kClassNeutral = 2 };

ResultCode noMemory(const UnixLitWork *w) {
    log_Error(w->pContext->pLogger, kTag, kMsgUnixLitNoMemory, nullptr);
    return kRcUnixLitNoMemory;
}

Heap *heapOf(const UnixLitWork *w) { return w->pContext->pHeap; }

WChar unitAt(const UnixLitWork *w, uint32_t k) {
    WChar u = 0;
    std::memcpy(&u, w->pText + 2 * static_cast<size_t>(k), sizeof(u));
    return u;
}

const WChar *valueOf(const PpMarker &m) { return m.value.pString != nullptr ? m.value.pString : kEmpty; }

bool wideIs(const WChar *p, const char *pAscii) {
    for (; *pAscii != '\0'; ++p, ++pAscii)
        if (*p != static_cast<uint8_t>(*pAscii)) return false;
    return *p == 0;
}

bool isDigit(WChar c) { return c >= '0' && c <= '9'; }
bool isLetter(WChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ASCII punctuation and the blank, which restricted spelling drops.
bool isPunctuationOrBlank(WChar c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7F);
}

bool isFinalPunctuation(WChar c) { return c == '.' || c == '?' || c == ';' || c == '!'; }

// The spelling a MARKER_SET_TN value selects.
enum class SpellKind { None, All, Restricted };

SpellKind spellKindOf(const WChar *pValue) {
    for (const char *p : {"spell", "spell:strict", "characters"})
        if (wideIs(pValue, p)) return SpellKind::All;
    for (const char *p : {"spell:alphanumeric", "alphanumeric", "digits"})
        if (wideIs(pValue, p)) return SpellKind::Restricted;
    return SpellKind::None;
}

size_t wideLength(const WChar *p) {
    size_t n = 0;
    while (p[n] != 0) ++n;
    return n;
}

void toSync(PpMarker *m) {
    m->type = MARKER_SYNC;
    m->value.pString = nullptr;
}

// --- Output ----------------------------------------------------------------

ResultCode grow(UnixLitWork *w) {
    uint32_t want = w->outCapacity + (w->outCapacity / 2 > kMapGrowth ? w->outCapacity / 2 : kMapGrowth);
    if (want > kUnixLitMaxOutput) want = kUnixLitMaxOutput;
    auto *pOut = static_cast<uint8_t *>(heap_Realloc(heapOf(w), w->pOut, want));
    if (pOut == nullptr) return noMemory(w);
    w->pOut = pOut;
    auto *pMap = static_cast<UnixLitMapEntry *>(heap_Realloc(heapOf(w), w->pMap, want * sizeof(UnixLitMapEntry)));
    if (pMap == nullptr) return noMemory(w);
    w->pMap = pMap;
    w->outCapacity = want;
    return kOk;
}

// One output byte. Room for the NUL is always kept, so the whole text with
// its NUL stays within kUnixLitMaxOutput.
ResultCode emit(UnixLitWork *w, uint8_t byte, int32_t language, uint32_t blank) {
    if (w->outLength + 2 > kUnixLitMaxOutput) {
        log_Error(w->pContext->pLogger, kTag, kMsgUnixLitInvalidArg, "%s%u%s%u", "maxLength", kUnixLitMaxOutput,
                  "character", w->consumed);
        return kRcUnixLitInvalidArg;
    }
    if (w->outLength + 1 >= w->outCapacity) {
        const ResultCode rc = grow(w);
        if (rc_Failed(rc)) return rc;
    }
    w->pOut[w->outLength] = byte;
    w->pMap[w->outLength] = UnixLitMapEntry{language, blank};
    ++w->outLength;
    return kOk;
}

ResultCode emitBlank(UnixLitWork *w) { return emit(w, kDepesBlank, kUnixLitNoLanguage, 1); }

// The output offset of a marker at `curPos` handled now.
uint32_t offsetNow(const UnixLitWork *w, uint32_t curPos) {
    int64_t relative = static_cast<int64_t>(curPos) - w->base;
    if (relative < 0) relative = 0;
    int64_t offset = relative + w->outLength - 2 * static_cast<int64_t>(w->consumed);
    if (offset < 0) offset = 0;
    if (offset > w->outLength) offset = w->outLength;
    return static_cast<uint32_t>(offset);
}

void reposition(const UnixLitWork *w, PpMarker *m) { m->curPos = unixlit_Position(w, offsetNow(w, m->curPos)); }

// The marker stands after everything written so far.
void moveToEnd(const UnixLitWork *w, PpMarker *m) { m->curPos = unixlit_Position(w, w->outLength); }

// --- Languages -------------------------------------------------------------

ResultCode addLanguage(UnixLitWork *w, const char *pName, uint32_t length, int32_t *pIndex) {
    for (uint32_t i = 0; i < w->languageCount; ++i) {
        const UnixLitLanguage &l = w->pLanguages[i];
        if (l.length == length && std::memcmp(l.pName, pName, length) == 0) {
            *pIndex = static_cast<int32_t>(i);
            return kOk;
        }
    }
    if (w->languageCount == w->languageCapacity) {
        const uint32_t want = w->languageCapacity == 0 ? 8 : 2 * w->languageCapacity;
        auto *p = static_cast<UnixLitLanguage *>(
            heap_Realloc(heapOf(w), w->pLanguages, static_cast<size_t>(want) * sizeof(UnixLitLanguage)));
        if (p == nullptr) return noMemory(w);
        w->pLanguages = p;
        w->languageCapacity = want;
    }
    auto *pCopy = static_cast<char *>(heap_Malloc(heapOf(w), static_cast<size_t>(length) + 1));
    auto *pWide = static_cast<WChar *>(heap_Malloc(heapOf(w), (static_cast<size_t>(length) + 1) * sizeof(WChar)));
    if (pCopy == nullptr || pWide == nullptr) {
        heap_Free(heapOf(w), pCopy);
        heap_Free(heapOf(w), pWide);
        return noMemory(w);
    }
    for (uint32_t i = 0; i < length; ++i) {
        pCopy[i] = pName[i];
        pWide[i] = static_cast<uint8_t>(pName[i]);
    }
    pCopy[length] = '\0';
    pWide[length] = 0;
    w->pLanguages[w->languageCount] = UnixLitLanguage{pCopy, pWide, length};
    *pIndex = static_cast<int32_t>(w->languageCount++);
    return kOk;
}

// --- The reading state ------------------------------------------------------

struct Reader {
    UnixLitWork *w;
    uint32_t cursor;  // next marker to handle, in array order
    bool spell;
    bool restricted;
    uint32_t pause;   // the spell-pause value, 0 when none is active
    const WChar *pTn; // the current text-normalisation value
    int32_t language; // the current language, or none
    bool phonetic;
    bool nothingWritten;
    uint8_t previousClass;
    // The open phonetic span.
    bool inSpan;
    uint32_t spanMarker;
    uint32_t spanStart;
    uint32_t spanWords;
    bool endedOnHash;  // the last non-blank of the span is a '#' that ended a word
    // After a span: blanks up to a final punctuation character are taken
    // with it.
    bool absorbing;
    uint32_t absorbEnd;
    uint32_t closingMarker;
    bool blankFollowed;
};

// A value string of n units (and its NUL) that this work makes for marker
// `index`; the caller fills it.
WChar *ownValue(Reader &r, uint32_t index, size_t n) {
    UnixLitWork *w = r.w;
    auto *p = static_cast<WChar *>(heap_Malloc(heapOf(w), (n + 1) * sizeof(WChar)));
    if (p == nullptr) return nullptr;
    p[n] = 0;
    if (index < w->ownedCount) {
        heap_Free(heapOf(w), w->ppOwned[index]);
        w->ppOwned[index] = p;
    }
    w->pMarkers[index].value.pString = p;
    return p;
}

ResultCode retypeAsTn(Reader &r, uint32_t index) {
    r.w->pMarkers[index].type = MARKER_SET_TN;
    const size_t n = wideLength(r.pTn);
    WChar *p = ownValue(r, index, n);
    if (p == nullptr) return noMemory(r.w);
    if (n != 0) std::memcpy(p, r.pTn, n * sizeof(WChar));
    return kOk;
}

// MARKER_SET_LANG outside a spell pause: the narrowed, lower-cased name
// becomes the current language ("normal": none).
ResultCode setLanguage(Reader &r, const WChar *pValue) {
    UnixLitWork *w = r.w;
    const size_t n = wideLength(pValue);
    if (n >= UINT32_MAX) return noMemory(w);
    auto *pName = static_cast<char *>(heap_Malloc(heapOf(w), n + 1));
    if (pName == nullptr) return noMemory(w);
    for (size_t i = 0; i < n; ++i) pName[i] = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(pValue[i])));
    pName[n] = '\0';
    ResultCode rc = kOk;
    if (std::strcmp(pName, "normal") == 0) r.language = kUnixLitNoLanguage;
    else rc = addLanguage(w, pName, static_cast<uint32_t>(n), &r.language);
    heap_Free(heapOf(w), pName);
    return rc;
}

ResultCode openSpan(Reader &r, uint32_t index, uint32_t k) {
    UnixLitWork *w = r.w;
    if (k > 0 && unitAt(w, k - 1) != ' ') {
        const ResultCode rc = emitBlank(w);
        if (rc_Failed(rc)) return rc;
        moveToEnd(w, &w->pMarkers[index]);
    }
    r.inSpan = true;
    r.spanMarker = index;
    r.spanStart = k;
    r.spanWords = 0;
    r.endedOnHash = false;
    r.absorbing = false;
    return kOk;
}

// The span's marks count as written text, so that the blanks after the
// span are kept as the separator they are.
ResultCode emitPhoneticWord(Reader &r) {
    r.nothingWritten = false;
    if (r.spanWords > 0) {
        const ResultCode rc = emitBlank(r.w);
        if (rc_Failed(rc)) return rc;
    }
    ++r.spanWords;
    return emit(r.w, kDepesPhoneticMark, kUnixLitNoLanguage, 0);
}

// Ends the span before character `kEnd`, by the marker `closing` or (kNone)
// at the end of the text.
ResultCode closeSpan(Reader &r, uint32_t kEnd, uint32_t closing) {
    UnixLitWork *w = r.w;
    ResultCode rc = kOk;
    if (!r.endedOnHash) rc = emitPhoneticWord(r);
    if (rc_Failed(rc)) return rc;
    r.inSpan = false;
    PpMarker &open = w->pMarkers[r.spanMarker];
    open.type = MARKER_SET_PHON;
    WChar *pText = ownValue(r, r.spanMarker, kEnd - r.spanStart);
    if (pText == nullptr) return noMemory(w);
    for (uint32_t k = r.spanStart; k < kEnd; ++k) pText[k - r.spanStart] = unitAt(w, k);
    if (closing != kNone) {
        PpMarker &close = w->pMarkers[closing];
        moveToEnd(w, &close);
        if (r.pause != 0) {
            close.type = MARKER_SET_SPELL_PAUSE;
            close.value.pString = nullptr;
            close.value.number = r.pause;
        } else {
            rc = retypeAsTn(r, closing);
            if (rc_Failed(rc)) return rc;
        }
    }
    uint32_t j = kEnd;
    while (j < w->length && unitAt(w, j) == ' ') ++j;
    r.blankFollowed = j > kEnd;
    if (j + 1 == w->length && isFinalPunctuation(unitAt(w, j))) {
        r.absorbing = true;
        r.absorbEnd = j;
        r.closingMarker = closing;
        return kOk;
    }
    return r.blankFollowed ? kOk : emitBlank(w);
}

// Marker `index`, whose position is character k's.
ResultCode act(Reader &r, uint32_t index, uint32_t k) {
    UnixLitWork *w = r.w;
    PpMarker *m = &w->pMarkers[index];
    if (r.inSpan) {
        if (m->type == MARKER_SET_TYPE_OF_INPUT) return closeSpan(r, k, index);
        reposition(w, m);
        if (m->type == MARKER_SET_TN || m->type == MARKER_SET_SPELL_PAUSE || m->type == MARKER_SET_LANG) toSync(m);
        return kOk;
    }
    reposition(w, m);
    ResultCode rc = kOk;
    if (m->type == MARKER_SET_TN) {
        if (r.pause != 0) toSync(m);
        else r.pTn = valueOf(*m);
    } else if (m->type == MARKER_SET_LANG) {
        if (r.pause == 0) rc = setLanguage(r, valueOf(*m));
        toSync(m);
        if (rc_Failed(rc)) return rc;
    }
    const bool blankBefore = m->type == MARKER_SET_TN || m->type == MARKER_SET_SPELL_PAUSE ||
                             (m->type == MARKER_INSERT_PAUSE && !r.spell);
    if (blankBefore && k > 0 && unitAt(w, k - 1) != ' ') {
        rc = emitBlank(w);
        if (rc_Failed(rc)) return rc;
        moveToEnd(w, m);
    }
    if (m->type == MARKER_SET_PHON) r.phonetic = true;
    else if (m->type == MARKER_SET_TN) r.phonetic = false;
    if (m->type == MARKER_SET_TN) {
        const SpellKind kind = spellKindOf(valueOf(*m));
        if (kind != SpellKind::None) {
            r.spell = true;
            r.restricted = kind == SpellKind::Restricted;
        } else if (r.spell && r.pause == 0) {
            r.spell = false;
            r.restricted = false;
        }
    } else if (m->type == MARKER_SET_SPELL_PAUSE) {
        if (m->value.number != 0) {
            r.spell = true;
            r.pause = m->value.number;
        } else if (r.pause != 0) {
            r.spell = false;
            r.pause = 0;
            return retypeAsTn(r, index);
        }
    } else if (m->type == MARKER_SET_TYPE_OF_INPUT) {
        return openSpan(r, index, k);
    }
    return kOk;
}

// Every pending marker at or before character k, in array order; at the
// end of the text (`atEnd`) every remaining one, re-positioned only.
ResultCode handleMarkers(Reader &r, uint32_t k, bool atEnd) {
    UnixLitWork *w = r.w;
    const int64_t at = 2 * static_cast<int64_t>(k);
    for (; r.cursor < w->markerCount; ++r.cursor) {
        PpMarker *m = &w->pMarkers[r.cursor];
        const int64_t relative = static_cast<int64_t>(m->curPos) - w->base;
        if (!atEnd && relative > at) break;
        if (atEnd || relative != at) {
            reposition(w, m);
            continue;
        }
        const ResultCode rc = act(r, r.cursor, k);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// --- Characters --------------------------------------------------------------

// What a character stands for: its reading (field 1) and spelled form
// (field 2), with the 0xB0 bytes of field 1 that become blanks, and its
// language and class.
struct Reading {
    const uint8_t *pRead;
    uint32_t readLength;
    bool blankFirst;  // a 0xB0 at the start of the value
    bool blankLast;   // a 0xB0 ending field 1 before a separator
    const uint8_t *pSpell;
    uint32_t spellLength;
    int32_t language;
    uint8_t charClass;
    uint8_t own;  // the character itself, for the ASCII ones
};

uint8_t readByte(const Reading &v, uint32_t i) {
    const uint8_t b = v.pRead[i];
    if (b == kDepesUnixlitBlank && ((i == 0 && v.blankFirst) || (i + 1 == v.readLength && v.blankLast)))
        return kDepesBlank;
    return b;
}

bool readsAsBlank(const Reading &v) { return v.readLength == 1 && readByte(v, 0) == kDepesBlank; }

// Splits a "unixlit" value: field 1, field 2 (to the end when field 1 is
// empty), field 3 (only after a non-empty field 1); an empty or missing
// field 2 is field 1.
ResultCode parseValue(UnixLitWork *w, const char *pValue, uint8_t separator, Reading *v) {
    const auto *p = reinterpret_cast<const uint8_t *>(pValue);
    const size_t length = std::strlen(pValue);
    const auto *pEnd = p + length;
    const auto *pSep = separator != 0 ? static_cast<const uint8_t *>(std::memchr(p, separator, length)) : nullptr;
    v->pRead = p;
    v->readLength = static_cast<uint32_t>((pSep != nullptr ? pSep : pEnd) - p);
    v->blankFirst = true;
    v->blankLast = pSep != nullptr;
    v->pSpell = nullptr;
    v->spellLength = 0;
    v->language = kUnixLitNoLanguage;
    v->charClass = kClassNeutral;
    if (pSep != nullptr) {
        const uint8_t *pSpell = pSep + 1;
        const uint8_t *pSpellEnd = pEnd;
        const uint8_t *pLanguage = nullptr;
        if (v->readLength != 0) {
            const auto *pSep2 = static_cast<const uint8_t *>(std::memchr(pSpell, separator, pEnd - pSpell));
            if (pSep2 != nullptr) {
                pSpellEnd = pSep2;
                pLanguage = pSep2 + 1;
            }
        }
        v->pSpell = pSpell;
        v->spellLength = static_cast<uint32_t>(pSpellEnd - pSpell);
        if (pLanguage != nullptr) {
            const auto *pSep3 = static_cast<const uint8_t *>(std::memchr(pLanguage, separator, pEnd - pLanguage));
            const uint32_t n = static_cast<uint32_t>((pSep3 != nullptr ? pSep3 : pEnd) - pLanguage);
            if (n != 0) {
                const ResultCode rc = addLanguage(w, reinterpret_cast<const char *>(pLanguage), n, &v->language);
                if (rc_Failed(rc)) return rc;
                v->charClass = v->language == kUnixLitNormal  ? kClassNormal
                               : v->language == kUnixLitLatin ? kClassLatin
                                                              : kClassNeutral;
            }
        }
    }
    return kOk;
}

// The character's reading; *pFound false when "unixlit" has no value.
ResultCode readingOf(Reader &r, WChar c, Reading *v, bool *pFound) {
    UnixLitWork *w = r.w;
    *pFound = true;
    *v = Reading{};
    v->language = kUnixLitNoLanguage;
    v->charClass = kClassNeutral;
    if (isDigit(c) || isLetter(c) || c == ' ' || (r.phonetic && c == kDepesPhoneticMark)) {
        v->own = static_cast<uint8_t>(c);
        v->pRead = &v->own;
        v->readLength = 1;
        if (w->latin != 0 && isLetter(c)) {
            v->language = kUnixLitLatin;
            v->charClass = kClassLatin;
        }
        return kOk;
    }
    char key[8];
    str_UIntToA(c, key, 16);
    const DctLkpInterface *pLkp = fe_dctlkp_AsInterface(w->pDctLkp->pIface);
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;
    uint8_t separator = 0;
    const ResultCode rc = pLkp->pfLookup(w->pDctLkp->hObject.pObj, w->pDctLkp->hObject.tag, kDictionary, key,
                                         &ppValues, &count, &separator);
    if (rc_Failed(rc)) return rc;
    if (count == 0 || ppValues == nullptr || ppValues[0] == nullptr) {
        *pFound = false;
        return kOk;
    }
    return parseValue(w, ppValues[0], separator, v);
}

// Reading mode: field 1, or the character itself.
ResultCode writeReading(Reader &r, const Reading &v) {
    UnixLitWork *w = r.w;
    r.nothingWritten = false;
    if (readsAsBlank(v)) {
        const int32_t before = w->outLength > 0 ? w->pMap[w->outLength - 1].language : kUnixLitNoLanguage;
        return emit(w, kDepesBlank, before, 1);
    }
    const int32_t language = r.language != kUnixLitNoLanguage ? r.language : v.language;
    for (uint32_t i = 0; i < v.readLength; ++i) {
        const uint8_t b = readByte(v, i);
        const ResultCode rc = emit(w, b, language, b == kDepesBlank ? 1 : 0);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Spelling: field 2 (or the reading), a form of several bytes between two
// 0x11 bytes.
ResultCode writeSpelled(Reader &r, WChar c, const Reading &v) {
    UnixLitWork *w = r.w;
    if (r.restricted && isPunctuationOrBlank(c)) return kOk;
    const bool spellField = v.spellLength != 0;
    const uint32_t n = spellField ? v.spellLength : v.readLength;
    ResultCode rc = kOk;
    if (n > 1) rc = emit(w, kDepesSpelledMark, kUnixLitNoLanguage, 0);
    for (uint32_t i = 0; i < n && rc_Ok(rc); ++i) {
        const uint8_t b = spellField ? v.pSpell[i] : readByte(v, i);
        rc = emit(w, b, kUnixLitNoLanguage, b == kDepesBlank ? 1 : 0);
    }
    if (n > 1 && rc_Ok(rc)) rc = emit(w, kDepesSpelledMark, kUnixLitNoLanguage, 0);
    return rc;
}

ResultCode normalCharacter(Reader &r, uint32_t k) {
    UnixLitWork *w = r.w;
    const WChar c = unitAt(w, k);
    const bool single = w->single && k == w->singleIndex;
    if (single) w->singleStart = w->singleEnd = w->outLength;
    if (c == ' ' && r.nothingWritten) return kOk;
    Reading v{};
    bool found = false;
    ResultCode rc = readingOf(r, c, &v, &found);
    if (rc_Failed(rc) || !found) return rc;
    if (readsAsBlank(v) && w->outLength == 0) return kOk;
    const bool switchBlank = (r.previousClass == kClassLatin && v.charClass == kClassNormal) ||
                             (r.previousClass == kClassNormal && v.charClass == kClassLatin);
    r.previousClass = v.charClass;
    if (switchBlank) rc = emitBlank(w);
    if (rc_Failed(rc)) return rc;
    if (single) w->singleStart = w->outLength;
    rc = (!r.spell && !w->single) ? writeReading(r, v) : writeSpelled(r, c, v);
    if (single) w->singleEnd = w->outLength;
    return rc;
}

ResultCode spanCharacter(Reader &r, uint32_t k) {
    const WChar c = unitAt(r.w, k);
    if (c == '_' || c == '#') {
        bool ended = false;
        if (k > r.spanStart) {
            const WChar before = unitAt(r.w, k - 1);
            ended = before != ' ' && before != '_' && before != '#' && before != '\\';
        }
        r.endedOnHash = c == '#' && ended;
        if (ended) return emitPhoneticWord(r);
    } else if (c != ' ') {
        r.endedOnHash = false;
    }
    return kOk;
}

// The blanks after a span up to its final punctuation are dropped; the
// punctuation is written and the closing marker moves past it.
ResultCode absorbedCharacter(Reader &r, uint32_t k) {
    UnixLitWork *w = r.w;
    if (k < r.absorbEnd) return kOk;
    r.absorbing = false;
    ResultCode rc = emit(w, static_cast<uint8_t>(unitAt(w, k)), kUnixLitNoLanguage, 0);
    if (rc_Failed(rc)) return rc;
    if (r.closingMarker != kNone) moveToEnd(w, &w->pMarkers[r.closingMarker]);
    if (!r.blankFollowed) rc = emitBlank(w);
    return rc;
}

// The single-character element: the last marker that is not a
// MARKER_SYNC stands at the element's start, the text is one non-blank
// character between blanks, and no MARKER_INSERT_PROMPT or MARKER_SET_PHON
// comes with it.
void detectSingle(UnixLitWork *w) {
    w->single = false;
    uint32_t last = kNone;
    for (uint32_t i = w->markerCount; i-- > 0;) {
        if (w->pMarkers[i].type != MARKER_SYNC) {
            last = i;
            break;
        }
    }
    if (last == kNone || w->pMarkers[last].curPos != w->base) return;
    uint32_t nonBlank = kNone;
    for (uint32_t k = 0; k < w->length; ++k) {
        if (unitAt(w, k) == ' ') continue;
        if (nonBlank != kNone) return;
        nonBlank = k;
    }
    if (nonBlank == kNone) return;
    for (uint32_t i = 0; i < w->markerCount; ++i)
        if (w->pMarkers[i].type == MARKER_INSERT_PROMPT || w->pMarkers[i].type == MARKER_SET_PHON) return;
    w->single = true;
    w->singleIndex = nonBlank;
}

}  // namespace

uint32_t unixlit_Position(const UnixLitWork *w, uint32_t offset) {
    const uint64_t position = static_cast<uint64_t>(w->base) + w->cellA + offset;
    return position > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(position);
}

ResultCode unixlit_Convert(UnixLitWork *w) {
    w->outLength = 0;
    w->consumed = 0;
    const uint64_t capacity = static_cast<uint64_t>(w->length) + kMapGrowth;
    w->outCapacity = capacity > kUnixLitMaxOutput ? kUnixLitMaxOutput : static_cast<uint32_t>(capacity);
    w->pOut = static_cast<uint8_t *>(heap_Malloc(heapOf(w), w->outCapacity));
    w->pMap = static_cast<UnixLitMapEntry *>(heap_Malloc(heapOf(w), w->outCapacity * sizeof(UnixLitMapEntry)));
    if (w->pOut == nullptr || w->pMap == nullptr) return noMemory(w);
    int32_t index = 0;
    ResultCode rc = addLanguage(w, "latin", 5, &index);
    if (rc_Ok(rc)) rc = addLanguage(w, "normal", 6, &index);
    if (rc_Failed(rc)) return rc;
    detectSingle(w);

    static constexpr char kSpell[] = "spell";
    static constexpr char kNormal[] = "normal";
    for (size_t i = 0; i < sizeof(kSpell); ++i) w->spellValue[i] = static_cast<uint8_t>(kSpell[i]);
    for (size_t i = 0; i < sizeof(kNormal); ++i) w->normalValue[i] = static_cast<uint8_t>(kNormal[i]);
    Reader r{};
    r.w = w;
    r.pTn = w->normalValue;
    r.language = kUnixLitNoLanguage;
    r.nothingWritten = true;
    r.previousClass = kClassNeutral;
    r.closingMarker = kNone;
    for (uint32_t k = 0; k < w->length; ++k) {
        rc = handleMarkers(r, k, false);
        if (rc_Failed(rc)) return rc;
        if (r.inSpan) rc = spanCharacter(r, k);
        else if (r.absorbing) rc = absorbedCharacter(r, k);
        else rc = normalCharacter(r, k);
        if (rc_Failed(rc)) return rc;
        ++w->consumed;
    }
    if (r.inSpan) rc = closeSpan(r, w->length, kNone);
    if (rc_Ok(rc)) rc = handleMarkers(r, w->length, true);
    if (rc_Failed(rc)) return rc;
    // The NUL: emit always keeps its room.
    w->pOut[w->outLength] = kDepesEndOfText;
    w->pMap[w->outLength] = UnixLitMapEntry{kUnixLitNoLanguage, 0};
    w->difference = static_cast<int64_t>(w->outLength) - 2 * static_cast<int64_t>(w->length);
    if (w->markerCount != 0) {
        const int64_t length = static_cast<int64_t>(w->pMarkers[0].curLen) + w->difference;
        w->pMarkers[0].curLen = length < 0 ? 0 : length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    }
    return kOk;
}

namespace {

const char *languageName(const UnixLitWork *w, int32_t language) {
    return language >= 0 && static_cast<uint32_t>(language) < w->languageCount ? w->pLanguages[language].pName
                                                                                : "";
}

void traceMap(const UnixLitWork *w, uint32_t entries) {
    Logger *pLogger = w->pContext->pLogger;
    if (log_GetLevel(pLogger) < kLogLevelDetail) return;
    for (uint32_t i = 0; i < entries; ++i)
        log_Diagnostic(pLogger, kTag, kLogLevelDetail, 0, "LANGMAP[%u] = %s [%s]", i,
                       w->pMap[i].blank != 0 ? "sp" : "  ", languageName(w, w->pMap[i].language));
}

PpMarker languageMarker(const UnixLitWork *w, uint32_t position, int32_t language) {
    PpMarker m{};
    m.type = MARKER_SET_LANG;
    m.curPos = position;
    m.value.pString = w->pLanguages[language].pWide;
    return m;
}

PpMarker tnMarker(uint32_t position, WChar *pValue) {
    PpMarker m{};
    m.type = MARKER_SET_TN;
    m.refPos = position;
    m.curPos = position;
    m.value.pString = pValue;
    return m;
}

}  // namespace

ResultCode unixlit_MarkLanguages(UnixLitWork *w) {
    const uint32_t entries = w->outLength + 1;  // the NUL has its entry
    UnixLitMapEntry *map = w->pMap;
    // A word (bytes up to the next blank, with the blanks after it) holding
    // a "latin" byte is "latin" as a whole.
    for (uint32_t i = 0; i < entries;) {
        uint32_t j = i;
        bool latin = false;
        for (; j < entries && map[j].blank == 0; ++j) latin = latin || map[j].language == kUnixLitLatin;
        while (j < entries && map[j].blank != 0) ++j;
        if (latin)
            for (uint32_t x = i; x < j; ++x) map[x].language = kUnixLitLatin;
        i = j;
    }
    uint32_t runs = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (map[i].language == kUnixLitNoLanguage) map[i].language = kUnixLitNormal;
        if (i == 0 || map[i].language != map[i - 1].language) ++runs;
    }
    traceMap(w, entries);

    const bool single = w->single && w->markerCount != 0 && w->pMarkers[0].curLen != 0;
    const uint64_t total = static_cast<uint64_t>(w->markerCount) + runs + (single ? 2 : 0);
    if (total > UINT32_MAX / sizeof(PpMarker)) return noMemory(w);
    auto *pMerged = static_cast<PpMarker *>(heap_Malloc(heapOf(w), static_cast<size_t>(total) * sizeof(PpMarker)));
    // The lowest curPos from each marker on: a run goes after the last
    // marker whose curPos is not above the run's position, which is found
    // by walking these minima (they never fall).
    auto *pLowest = static_cast<uint32_t *>(
        heap_Malloc(heapOf(w), (static_cast<size_t>(w->markerCount) + 1) * sizeof(uint32_t)));
    if (pMerged == nullptr || pLowest == nullptr) {
        heap_Free(heapOf(w), pMerged);
        heap_Free(heapOf(w), pLowest);
        return noMemory(w);
    }
    pLowest[w->markerCount] = UINT32_MAX;
    for (uint32_t i = w->markerCount; i-- > 0;)
        pLowest[i] = w->pMarkers[i].curPos < pLowest[i + 1] ? w->pMarkers[i].curPos : pLowest[i + 1];
    const uint32_t start = w->markerCount != 0 ? w->pMarkers[0].curPos : unixlit_Position(w, 0);
    uint32_t taken = 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (i != 0 && map[i].language == map[i - 1].language) continue;
        const uint64_t sum = static_cast<uint64_t>(start) + i;
        const uint32_t position = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
        // pLowest[taken] <= position: some marker from `taken` on is not
        // above the position, so the run goes after it.
        while (taken < w->markerCount && pLowest[taken] <= position) pMerged[out++] = w->pMarkers[taken++];
        pMerged[out++] = languageMarker(w, position, map[i].language);
    }
    while (taken < w->markerCount) pMerged[out++] = w->pMarkers[taken++];
    if (single) {
        pMerged[out++] = tnMarker(unixlit_Position(w, w->singleStart), w->spellValue);
        pMerged[out++] = tnMarker(unixlit_Position(w, w->singleEnd), w->normalValue);
    }
    heap_Free(heapOf(w), pLowest);
    heap_Free(heapOf(w), w->pMarkers);
    w->pMarkers = pMerged;
    w->markerCount = out;
    return kOk;
}

void unixlit_WorkFree(UnixLitWork *w) {
    Heap *pHeap = heapOf(w);
    for (uint32_t i = 0; i < w->ownedCount; ++i) heap_Free(pHeap, w->ppOwned[i]);
    heap_Free(pHeap, w->ppOwned);
    for (uint32_t i = 0; i < w->languageCount; ++i) {
        heap_Free(pHeap, w->pLanguages[i].pName);
        heap_Free(pHeap, w->pLanguages[i].pWide);
    }
    heap_Free(pHeap, w->pLanguages);
    heap_Free(pHeap, w->pMarkers);
    heap_Free(pHeap, w->pOut);
    heap_Free(pHeap, w->pMap);
    *w = UnixLitWork{};
}

}  // namespace nlex
