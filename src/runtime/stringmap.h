// String-map reader: sorted tables of fixed-width string records kept in a
// chunk file, searched in place.
//
// A string map is three chunks that follow one another in a chunk file
// (integers little-endian):
//
//   "STMC"  u16 character kind (0 8-bit, 1 16-bit), u16 key width, u16 value
//           width (widths in characters), u16 forward count, u16 reverse count
//   "STMF"  forward records: key field then value field, sorted by key
//   "STMR"  reverse records: value field then key field, sorted by value;
//           present only when the reverse count is not 0
//
// Each field holds a NUL-terminated string padded with NULs to its width.
// Order is strcmp byte order (8-bit) or unsigned unit order (16-bit).
//
// stringmap_reader_ObjOpen loads the map from a reader positioned at
// "STMC"; the tables stay mapped (detached chunk data, never copied) until
// the map is closed, whatever the reader does afterwards. Look-ups only read
// the tables and may run on any thread.
//
// The data is not trusted: widths of 0 and unknown kinds are refused, every
// compare stops at the field's width, and a look-up whose answer field has no
// terminator within its width answers 0x8A202004 instead of handing out an
// unbounded string. A 16-bit table must lie at an even address (it does in
// every chunk file from the package).
//
// Codes carry module number 0xA2, class 1; reports go out under
// "STRINGMAPREADER" (messages 28000-28002).
#pragma once

#include <cstdint>

#include "runtime/riff.h"
#include "runtime/wstr.h"

namespace nlex {

inline constexpr uint16_t kStringMapKind8 = 0;
inline constexpr uint16_t kStringMapKind16 = 1;

struct StringMap {
    HandlePair hContext;
    const ServiceContext *pContext;
    char *pName;  // the name it was loaded under (for messages)
    uint16_t kind;
    uint16_t keyWidth;
    uint16_t valueWidth;
    uint16_t forwardCount;
    const uint8_t *pForward;
    RiffDetached *pForwardData;
    uint16_t reverseCount;
    const uint8_t *pReverse;
    RiffDetached *pReverseData;
};

// Loads the map at the reader's position. A missing or wrong chunk 0x8A202004
// (message 28001), a chunk too small for its records, a width of 0 or an
// unknown kind 0x8A202004 (28002); a failing chunk open or detach gives its
// code; out of memory 0x8A20200A (28000). On failure *ppMap is null and
// nothing stays.
ResultCode stringmap_reader_ObjOpen(void *pContext, uint32_t contextTag, const char *pName, RiffReader *pReader,
                                    StringMap **ppMap);
// Releases the tables and frees the map; the first failure is returned and
// the map then stays, its tables released, for another close.
ResultCode stringmap_reader_ObjClose(StringMap *pMap);

// Exact look-ups: *ppValue / *ppKey points to the answer field in the table.
// A map of the other kind, or without the table searched, 0x8A202001; no
// match 0x8A202014 with the output null.
ResultCode stringmap_reader_Lookup(const StringMap *pMap, const char *pKey, const char **ppValue);
ResultCode stringmap_reader_ReverseLookup(const StringMap *pMap, const char *pValue, const char **ppKey);
ResultCode stringmap_reader_ReverseLookupW(const StringMap *pMap, const WChar *pValue, const WChar **ppKey);

// The forward record whose key is the longest prefix of `pText` (16-bit
// maps): *pLength its length in units, *ppValue its value field. No key is a
// prefix: 0x8A202014 with both outputs 0.
ResultCode stringmap_reader_LongestMatchW(const StringMap *pMap, const WChar *pText, uint16_t *pLength,
                                          const WChar **ppValue);

}  // namespace nlex
