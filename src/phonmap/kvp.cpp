// K&V+ phoneme strings: the token scanner, the phoneme record and the
// conversion of a K&V+ text into engine symbols with the shares of a
// target's share list.
#include "phonmap/kvp.h"

#include <cstring>

#include "phonmap/phonmap.h"
#include "runtime/log.h"

namespace nlex {

namespace {

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\r' || c == ' '; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// F and K are left out because isModifier takes them, as it takes 0 to 6 while 7 to 9 are bases.
// The two sets share no character, so the next base ends a token without a separator. strchr also
// matches the terminating zero, hence the last test.
bool isBase(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return c != 'F' && c != 'K';
    return std::strchr("\"#$'.789?@^_", c) != nullptr && c != '\0';
}

bool isModifier(char c) {
    if (c >= '0' && c <= '6') return true;
    return c != '\0' && std::strchr("!+-:<>FK\\`{}~", c) != nullptr;
}

// '!' '%' and a printable character other than '"' and '%': the last modifier.
bool isFinalModifier(const char *p) {
    // The tests run left to right and stop at the first mismatch, so p[2] is not read when the
    // text ends at p[0] or p[1].
    if (p[0] != '!' || p[1] != '%') return false;
    const auto c = static_cast<unsigned char>(p[2]);
    return c >= 0x21 && c <= 0x7E && c != '"' && c != '%';
}

// The terminating zero is not a space, so the loop stops at the end of the text.
size_t skipSpace(const char *pText, size_t at) {
    while (isSpace(pText[at])) ++at;
    return at;
}

// [+-]?digits at `at` (signed) or digits only; the end offset, or 0 when
// there are no digits (a number never starts at offset 0 of a token).
size_t numberEnd(const char *pText, size_t at, bool signAllowed) {
    size_t p = at;
    if (signAllowed && (pText[p] == '+' || pText[p] == '-')) ++p;
    if (!isDigit(pText[p])) return 0;
    while (isDigit(pText[p])) ++p;
    return p;
}

// The attribute group from the '[' at `at`: the offset of its ']', or 0 at a
// syntax error. Fills the record as it goes.
size_t scanGroup(const char *pText, size_t at, PhonemeRecord *pRecord) {
    // An optional value comes first, then any number of points: "[120(0,95)(50,110)]" stores value
    // 120 and points at 0 and 50. An empty "[]" is an error, which `any` tracks.
    size_t p = skipSpace(pText, at + 1);
    bool any = false;
    if (pText[p] == '+' || pText[p] == '-' || isDigit(pText[p])) {
        const size_t end = numberEnd(pText, p, true);
        if (end == 0) return 0;
        phonmap_RecordSetValue(pRecord, pText + p);
        any = true;
        p = skipSpace(pText, end);
    }
    while (pText[p] == '(') {
        p = skipSpace(pText, p + 1);
        const size_t posEnd = numberEnd(pText, p, true);
        if (posEnd == 0) return 0;
        const size_t posAt = p;
        p = skipSpace(pText, posEnd);
        if (pText[p] != ',') return 0;
        p = skipSpace(pText, p + 1);
        const size_t valueEnd = numberEnd(pText, p, false);
        if (valueEnd == 0) return 0;
        const size_t valueAt = p;
        p = skipSpace(pText, valueEnd);
        // The point is stored after its closing parenthesis has been seen, so a malformed point
        // adds nothing, though the value and points before it stay in the record.
        if (pText[p] != ')') return 0;
        // Points beyond the seventh are read and dropped.
        if (phonmap_RecordAddPoint(pRecord, pText + posAt)) phonmap_RecordSetPointValue(pRecord, pText + valueAt);
        any = true;
        p = skipSpace(pText, p + 1);
    }
    if (pText[p] != ']' || !any) return 0;
    return p;
}

}  // namespace

// Reads an optional sign and digits and clamps the result: "-40000" with 16-bit limits gives
// -32768. Text without digits counts as 0 before clamping, and reading stops at the first
// non-digit, so callers may pass a pointer into longer text.
int32_t phonmap_ParseNumber(const char *pText, int32_t minimum, int32_t maximum, const char **pEnd) {
    const char *p = pText;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    for (; isDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        // The cap lies above every int32_t limit, so the clamp below still picks the right bound.
        // The loop goes on through the remaining digits so that *pEnd lands behind the whole
        // number.
        if (value > int64_t{1} << 40) value = int64_t{1} << 40;  // saturated long before any overflow
    }
    if (pEnd != nullptr) *pEnd = p;
    if (negative) value = -value;
    if (value < minimum) return minimum;
    if (value > maximum) return maximum;
    return static_cast<int32_t>(value);
}

// Returns 0 for a token, 1 at the end of the text and -1 at a syntax error. The offsets count from
// pText, *pEnd is that of the token's last character, and both are written only on 0. After -1 the
// record may be partly filled.
int phonmap_ScanKvPToken(const char *pText, PhonemeRecord *pRecord, size_t *pStart, size_t *pEnd) {
    const size_t start = skipSpace(pText, 0);
    if (pText[start] == '\0') return 1;
    if (!isBase(pText[start])) return -1;
    size_t p = start + 1;
    for (;;) {
        // This test must come before isModifier, which would take the '!' alone; the '%' is
        // neither modifier nor base and would cut the token short.
        if (isFinalModifier(pText + p)) {
            p += 3;
            break;
        }
        if (!isModifier(pText[p])) break;
        ++p;
    }
    // Setting the name also clears the value and points, so it has to precede scanGroup. A name
    // that is too long does not stop the scan: the token is still consumed whole and the record
    // carries the refusal.
    phonmap_RecordSetName(pRecord, pText + start, p - start);
    size_t last = p - 1;
    if (pText[p] == '[') {
        last = scanGroup(pText, p, pRecord);
        if (last == 0) return -1;
    }
    *pStart = start;
    *pEnd = last;
    return 0;
}

PhonemeRecord *phonmap_NewPhonemeRecord(Heap *pHeap) {
    return static_cast<PhonemeRecord *>(heap_Calloc(pHeap, 1, sizeof(PhonemeRecord)));
}

void phonmap_FreePhonemeRecord(Heap *pHeap, PhonemeRecord **ppRecord) {
    if (ppRecord == nullptr || *ppRecord == nullptr) return;
    heap_Free(pHeap, *ppRecord);
    *ppRecord = nullptr;
}

// Starts the record afresh for a new token. A name over the limit is refused, not cut, so that it
// cannot match the map entry of a shorter name.
bool phonmap_RecordSetName(PhonemeRecord *pRecord, const char *pText, size_t length) {
    pRecord->valueKind = kKvPNoValue;
    pRecord->value = 0;
    pRecord->pointCount = 0;
    if (length > kKvPNameMax) {
        pRecord->name[0] = '\0';
        pRecord->nameRefused = true;
        return false;
    }
    std::memcpy(pRecord->name, pText, length);
    pRecord->name[length] = '\0';
    pRecord->nameRefused = false;
    return true;
}

// The sign decides the kind: "+20" and "-20" are relative, "20" is absolute, and a plain "0"
// remains an absolute value.
void phonmap_RecordSetValue(PhonemeRecord *pRecord, const char *pText) {
    pRecord->value = static_cast<int16_t>(phonmap_ParseNumber(pText, INT16_MIN, INT16_MAX, nullptr));
    pRecord->valueKind = pText[0] == '+' || pText[0] == '-' ? kKvPRelative : kKvPAbsolute;
    // '+0' and '-0' count as no value.
    if (pRecord->value == 0 && pText[0] != '0') pRecord->valueKind = kKvPNoValue;
}

bool phonmap_RecordAddPoint(PhonemeRecord *pRecord, const char *pText) {
    if (pRecord->pointCount >= kKvPPointMax) return false;
    KvPPoint &point = pRecord->points[pRecord->pointCount++];
    point.position = static_cast<int16_t>(phonmap_ParseNumber(pText, INT16_MIN, INT16_MAX, nullptr));
    point.value = 0;
    return true;
}

// Writes to the point added last. After a refused phonmap_RecordAddPoint it must not be called, or
// it would overwrite the value of the last kept point.
void phonmap_RecordSetPointValue(PhonemeRecord *pRecord, const char *pText) {
    if (pRecord->pointCount == 0) return;
    pRecord->points[pRecord->pointCount - 1].value =
        static_cast<uint16_t>(phonmap_ParseNumber(pText, 0, UINT16_MAX, nullptr));
}

// --- Conversion ---------------------------------------------------------------

namespace {

// A growable piece of output text on the service heap.
struct Piece {
    Heap *pHeap;
    char *pText;
    // Length leaves out the terminating zero, while capacity has to cover it.
    size_t length;
    size_t capacity;
    bool failed;  // out of memory: the piece is unusable

    void append(const char *pPart, size_t n) {
        // A failure sticks and turns later appends into no-ops, so the building code need not
        // check each call; the converter tests the flag once per piece.
        if (failed) return;
        if (length + n + 1 > capacity) {
            size_t grown = capacity == 0 ? 64 : capacity;
            while (grown < length + n + 1) grown *= 2;
            void *p = heap_Realloc(pHeap, pText, grown);
            if (p == nullptr) {
                failed = true;
                return;
            }
            pText = static_cast<char *>(p);
            capacity = grown;
        }
        std::memcpy(pText + length, pPart, n);
        length += n;
        pText[length] = '\0';
    }
    void put(char c) { append(&c, 1); }
    void number(int32_t v, bool plus) {
        char digits[16];
        size_t n = 0;
        // Negating in unsigned arithmetic keeps INT32_MIN from overflowing. The digits come out
        // lowest first and are written back in reverse.
        uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (v < 0) put('-');
        else if (plus && v > 0) put('+');
        while (n > 0) put(digits[--n]);
    }
    void point(int32_t position, uint16_t value) {
        put('(');
        number(position, false);
        put(',');
        number(value, false);
        put(')');
    }
};

// The share of symbol `index` in the share list after '|' (null: none): the
// decimal number of that field, 0 when the list has no such field, at most
// 255.
uint8_t shareOf(const char *pShares, size_t index) {
    if (pShares == nullptr) return 0;
    const char *p = pShares;
    // With the shares "60:40", index 1 skips one ':' and reads 40; the number ends by itself at
    // the next ':'.
    for (size_t i = 0; i < index; ++i) {
        p = std::strchr(p, ':');
        if (p == nullptr) return 0;
        ++p;
    }
    return static_cast<uint8_t>(phonmap_ParseNumber(p, 0, 255, nullptr));
}

// (v * p + 50) / 100, truncated towards zero and kept in 16 bits.
int16_t shareValue(int16_t v, uint8_t share) {
    // A value of 25 with share 50 gives (1250 + 50) / 100 = 13. The product is formed in 32 bits,
    // since 32767 * 255 does not fit in 16.
    return static_cast<int16_t>((int32_t{v} * share + 50) / 100);
}

// The piece of one phoneme; false when its name is not in the map.
bool buildPiece(const StringMap *pMap, const PhonemeRecord &r, Piece *pPiece) {
    // A map target is a run of one-character symbols, optionally followed by '|' and their shares.
    // What the record holds decides how value and points are spread over those symbols. On a false
    // return nothing has been appended.
    const char *pTarget = nullptr;
    if (r.nameRefused || pMap == nullptr || rc_Failed(stringmap_reader_Lookup(pMap, r.name, &pTarget))) return false;
    const char *pBar = std::strchr(pTarget, '|');
    const size_t n = pBar != nullptr ? static_cast<size_t>(pBar - pTarget) : std::strlen(pTarget);
    const char *pShares = pBar != nullptr ? pBar + 1 : nullptr;
    const bool hasValue = phonmap_RecordHasValue(&r);
    if (!hasValue && r.pointCount == 0) {
        pPiece->append(pTarget, n);
        return true;
    }
    // A single symbol takes the value and points undivided, so its share is not consulted.
    if (n < 2) {
        pPiece->append(pTarget, n);
        pPiece->put('[');
        if (hasValue) pPiece->number(r.value, r.valueKind == kKvPRelative);
        for (uint8_t j = 0; j < r.pointCount; ++j) pPiece->point(r.points[j].position, r.points[j].value);
        pPiece->put(']');
        return true;
    }
    // Without a value there is no span to divide, so the first symbol takes all points unchanged:
    // target "ab" with point (0,95) gives "a[(0,95)]b".
    if (!hasValue) {
        pPiece->put(pTarget[0]);
        pPiece->put('[');
        for (uint8_t j = 0; j < r.pointCount; ++j) pPiece->point(r.points[j].position, r.points[j].value);
        pPiece->put(']');
        pPiece->append(pTarget + 1, n - 1);
        return true;
    }
    // A change of +20 on "ab" with shares "60:40" gives "a[+12]b[+8]"; any points go to the first
    // symbol with their positions unchanged.
    if (r.valueKind == kKvPRelative) {
        for (size_t i = 0; i < n; ++i) {
            pPiece->put(pTarget[i]);
            pPiece->put('[');
            pPiece->number(shareValue(r.value, shareOf(pShares, i)), true);
            if (i == 0)
                for (uint8_t j = 0; j < r.pointCount; ++j) pPiece->point(r.points[j].position, r.points[j].value);
            pPiece->put(']');
        }
        return true;
    }
    // Absolute: the value's span is shared out, each point goes to the
    // symbol whose span holds its position, relative to that span's start.
    int32_t spanStart = 0;
    // j runs on across the symbols and does not go back, so points are expected in ascending
    // position.
    uint8_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        const int16_t d = shareValue(r.value, shareOf(pShares, i));
        pPiece->put(pTarget[i]);
        pPiece->put('[');
        pPiece->number(d, false);
        // For value 100 and shares "60:40", the first span ends at 60 and the second at 100. A
        // point at 20 stays with the first symbol; one at 80 goes to the second as 80 - 60 = 20. A
        // point exactly on a boundary belongs to the earlier symbol.
        while (j < r.pointCount && r.points[j].position <= spanStart + d) {
            pPiece->point(r.points[j].position - spanStart, r.points[j].value);
            ++j;
        }
        pPiece->put(']');
        spanStart += d;
    }
    return true;
}

}  // namespace

// Converts token by token, building each phoneme in a reusable piece before copying it to pOut.
// The capacity includes the terminating zero. When the argument, handle or map checks fail, pOut
// is left untouched.
ResultCode phonmap_ConvertKvPSequence(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                      uint16_t capacity, char *pOut, const char *pLanguage) {
    if (pKvP == nullptr || pKvP[0] == '\0' || capacity == 0 || pOut == nullptr) return kPhonMapInvalidArg;
    PhonMap *s = phonmap_FromPair(pObj, tag);
    if (s == nullptr) return handle_Validate(pObj, tag, kTagPhonMap, sizeof(PhonMap));
    StringMap *pMap = nullptr;
    ResultCode rc = phonmap_SelectMap(s, which, pLanguage, &pMap);
    if (rc_Failed(rc)) return rc;
    Logger *pLogger = s->pContext->pLogger;
    Heap *pHeap = s->pContext->pHeap;
    pOut[0] = '\0';
    log_Diagnostic(pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP KvPToKvTtsSequence : Begin (%s)", pKvP);
    PhonemeRecord *pRecord = phonmap_NewPhonemeRecord(pHeap);
    Piece piece{pHeap, nullptr, 0, 0, false};
    size_t written = 0;
    if (pRecord == nullptr) rc = kPhonMapNoMemory;
    const size_t total = std::strlen(pKvP);
    size_t at = 0;
    while (rc_Ok(rc) && at < total) {
        size_t start = 0;
        size_t end = 0;
        const int scanned = phonmap_ScanKvPToken(pKvP + at, pRecord, &start, &end);
        if (scanned == 1) break;
        if (scanned < 0) {
            // Scanning resumes one character further on, so the rest of a malformed token is tried
            // again: in "a[x]" the group fails, '[' is skipped and "x" is read as a phoneme of its
            // own.
            ++at;
            continue;
        }
        piece.length = 0;
        if (!buildPiece(pMap, *pRecord, &piece)) rc = 1;
        if (piece.failed) {
            rc = kPhonMapNoMemory;
            break;
        }
        // A piece goes in whole or not at all. Equality also stops, because the terminating zero
        // needs a byte: 5 written plus 3 new do not fit a capacity of 8.
        if (piece.length + written >= capacity) break;  // full: keep what was written
        // The piece has no buffer yet if the first name is not in the map, so an empty piece skips
        // the copy.
        if (piece.length != 0) std::memcpy(pOut + written, piece.pText, piece.length);
        written += piece.length;
        pOut[written] = '\0';
        // The end offset is inclusive and counts from the current position, hence the added 1.
        at += end + 1;
    }
    heap_Free(pHeap, piece.pText);
    phonmap_FreePhonemeRecord(pHeap, &pRecord);
    // Running out of memory discards the partial text, unlike a full output buffer, which keeps
    // the pieces already written.
    if (rc == kPhonMapNoMemory) {
        log_Error(pLogger, kPhonMapLogTag, kMsgPhonMapNoMemory, nullptr);
        pOut[0] = '\0';
    }
    log_Diagnostic(pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "PHONMAP KvPToKvTtsSequence : End (%x, %s)", rc,
                   rc_Failed(rc) ? "" : pOut);
    if (rc == 1) log_Diagnostic(pLogger, kPhonMapLogTag, kLogLevelTrace, 0, "Wrong K&V+ phoneme");
    return rc;
}

}  // namespace nlex
