// Strict UTF-8 / UTF-16 conversion with source-offset maps.
//
// The input transcoder turns the host's UTF-8 text into UTF-16 and must later
// map positions in its output back to byte offsets of the input; these
// converters fill that map in the same pass. Conversion is strict: no
// overlong forms, no surrogates, and only the Basic Multilingual Plane (every
// four-byte UTF-8 sequence is invalid).
//
// Offset map: one u32 per output byte holding the byte offset, in the
// source, of the character that produced it. UTF-8 to UTF-16 gives each
// output unit two equal entries (the map holds 2 x capacity entries); UTF-16
// to UTF-8 gives each output byte the offset of its source unit, that is
// unit index x 2 (the map holds capacity entries).
//
// Results (module 0xBC):
//   0                    the whole input was converted;
//   kRcUtf8Incomplete    (0x0BC02007, success with information) the UTF-8
//                        input ends inside a character that could still be
//                        valid: the complete characters before it are
//                        converted and the consumed count points at its lead
//                        byte, so the caller can keep those bytes for later;
//   kRcUtfInvalid        (0x8BC02105) an invalid sequence: conversion stops
//                        at its first byte or unit;
//   kRcUtfBufferSmall    (0x8BC02009) the output is full before the input is
//                        consumed.
// After an incomplete or invalid stop, and in UTF-16 to UTF-8 also when a
// character does not fit in the remaining room, a 0 unit or byte is written
// right after the converted output (there is always room for it there); a
// stop because the output holds its full capacity writes none. The consumed
// and written counts are always set when asked for. Nothing is ever written
// beyond the capacities.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/result.h"
#include "runtime/wstr.h"

namespace nlex {

inline constexpr ResultCode kRcUtfInvalid = 0x8BC02105u;
inline constexpr ResultCode kRcUtfBufferSmall = 0x8BC02009u;

// `sourceLength` in bytes, `capacity` in units; `pConsumed` (bytes),
// `pWritten` (units) and `pMap` (2 x capacity entries) may be null.
ResultCode utf_Utf8ToUtf16(const char *pSource, size_t sourceLength, size_t *pConsumed,
                           WChar *pDestination, size_t capacity, size_t *pWritten,
                           uint32_t *pMap);
// `sourceLength` in units, `capacity` in bytes; `pConsumed` (units),
// `pWritten` (bytes) and `pMap` (capacity entries) may be null.
ResultCode utf_Utf16ToUtf8(const WChar *pSource, size_t sourceLength, size_t *pConsumed,
                           char *pDestination, size_t capacity, size_t *pWritten,
                           uint32_t *pMap);

// The number of UTF-16 units, terminator included, that the NUL-terminated
// string converts to: one per lead byte, each lead byte's announced
// continuation bytes skipped (never past the terminator); 1 for "".
size_t utf_Utf8Units(const char *pSource);
// The number of bytes, terminator included, that the NUL-terminated string
// converts to: 1 per unit below 0x80, 2 below 0x800, 3 otherwise, plus 1.
size_t utf_Utf16Utf8Size(const WChar *pSource);

// ---- Internal: converters without a destination capacity ----------------
// Only for callers that sized the destination with `utf_Utf8Units` or
// `utf_Utf16Utf8Size` of the same source; prefer the bounded converters
// above. They convert the NUL-terminated string with its terminator, through
// the bounded converters with exactly that size as capacity, so the
// destination always ends up NUL-terminated: an invalid sequence ends the
// text there. They return the units (bytes) stored, terminator included.
size_t utf_Utf8ToUtf16Str(const char *pSource, WChar *pDestination);
size_t utf_Utf16ToUtf8Str(const WChar *pSource, char *pDestination);

}  // namespace nlex
