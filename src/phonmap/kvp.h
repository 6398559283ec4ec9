// K&V+ phoneme strings: the scanner of one phoneme token, the record it
// fills, and the sequence conversion of a K&V+ text into engine symbols
// through a language or voice map.
//
// A token: leading white space (tab, LF, VT, CR, blank; a form feed is an
// error), a name (a base character, then modifiers; '!' '%' and a printable
// character other than '"' and '%' end it as the last modifier), then an
// optional attribute group directly after the name:
//
//     '[' value? point* ']'     value  [+-]?digits (a sign: relative)
//                               point  '(' [+-]?digits ',' digits ')'
//
// with white space anywhere between the parts; a group holds a value or at
// least one point. 'a', 'a:[+12]', 'e[80(0,120)(40,110)]', 'o[(10,100)]'.
//
// Numbers saturate at the bounds of the 16-bit field they go into (value and
// position signed, point value unsigned) and never overflow. Offsets are
// full-width. A name of more than kKvPNameMax characters is an unknown
// phoneme; points beyond the seventh are read and dropped.
//
// Conversion (phonmap_ConvertKvPSequence): every token's name is looked up
// in the map; its target text is one or more engine symbols, optionally '|'
// and a share list of decimal percentages separated by ':' ('ab|60:40').
// Without attributes the symbols are written; with them, a single symbol
// gets the group back, and several symbols share the value (and, for an
// absolute value, the points by position) by their shares. A share missing
// from the list counts 0, a share above 255 counts 255. Unknown phonemes
// write nothing and make the result 1; a syntax error skips one character.
// The output stops, without failure, at the last piece that fits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/heap.h"
#include "runtime/result.h"

namespace nlex {

inline constexpr size_t kKvPNameMax = 8;
inline constexpr uint8_t kKvPPointMax = 7;

enum KvPValueKind : uint32_t { kKvPNoValue = 0, kKvPAbsolute = 1, kKvPRelative = 2 };

struct KvPPoint {
    uint16_t value;
    int16_t position;
};

struct PhonemeRecord {
    char name[kKvPNameMax + 1];
    bool nameRefused;  // the token's name was too long: an unknown phoneme
    uint32_t valueKind;  // KvPValueKind
    int16_t value;
    uint8_t pointCount;
    KvPPoint points[kKvPPointMax];
};

// Reads one token from the start of `pText` into the record: 0 with
// *pStart the offset of its first character (after the white space) and
// *pEnd that of its last; 1 when only white space is left; -1 at a syntax
// error. The text is not changed.
int phonmap_ScanKvPToken(const char *pText, PhonemeRecord *pRecord, size_t *pStart, size_t *pEnd);

PhonemeRecord *phonmap_NewPhonemeRecord(Heap *pHeap);
void phonmap_FreePhonemeRecord(Heap *pHeap, PhonemeRecord **ppRecord);
// Names longer than kKvPNameMax characters are refused (false, the record
// then marked as refused); otherwise the name is copied and kind and count
// become 0. `length` characters of pText are taken.
bool phonmap_RecordSetName(PhonemeRecord *pRecord, const char *pText, size_t length);
// The signed decimal text: kind 1, or 2 when it begins with '+' or '-';
// kind 0 when the value is 0 and the text does not begin with '0'.
void phonmap_RecordSetValue(PhonemeRecord *pRecord, const char *pText);
// A new point at the position the text gives; false when 7 are held.
bool phonmap_RecordAddPoint(PhonemeRecord *pRecord, const char *pText);
// The last point's value; nothing without a point.
void phonmap_RecordSetPointValue(PhonemeRecord *pRecord, const char *pText);

inline const char *phonmap_RecordName(const PhonemeRecord *r) { return r->name; }
inline bool phonmap_RecordHasValue(const PhonemeRecord *r) { return r->valueKind != kKvPNoValue; }
inline bool phonmap_RecordValueIsAbsolute(const PhonemeRecord *r) { return r->valueKind == kKvPAbsolute; }
inline int16_t phonmap_RecordValue(const PhonemeRecord *r) { return r->value; }
inline uint8_t phonmap_RecordPointCount(const PhonemeRecord *r) { return r->pointCount; }
inline const KvPPoint *phonmap_RecordPoints(const PhonemeRecord *r) { return r->points; }

// Decimal text with an optional sign, saturated to [minimum, maximum];
// *pEnd (may be null) gets the first character after the digits.
int32_t phonmap_ParseNumber(const char *pText, int32_t minimum, int32_t maximum, const char **pEnd);

// The worker of words 9 and 10 of "PHONMAP" (phonmap/phonmap.h): 0 when
// every phoneme was found, 1 when one was not, or a failure.
ResultCode phonmap_ConvertKvPSequence(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                      uint16_t capacity, char *pOut, const char *pLanguage);

}  // namespace nlex
