// 16-bit (UTF-16) string functions and their 8-bit counterparts.
//
// Wide text in this library is always 16-bit code units, whatever the width
// of the platform's wchar_t: a wide string is a NUL-terminated array of
// `WChar` (uint16_t). These replace the C library's wcs* functions, which
// work on wchar_t and partly depend on the locale.
//
// Widening an 8-bit string takes each byte as a signed 8-bit value and keeps
// its low 16 bits: 0x00-0x7F become U+0000-U+007F, 0x80-0xFF become
// U+FF80-U+FFFF (not U+0080-U+00FF). Stored data relies on this.
//
// Plain functions: no result codes, no pointer checks, no allocation; callers
// pass valid strings and buffers large enough for the result.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nlex {

using WChar = uint16_t;

// wcscpy: copies `pSrc` with its terminator; returns `pDst`.
WChar *wcs_Copy(WChar *pDst, const WChar *pSrc);
// wcslen: the number of units before the terminator.
size_t wcs_Len(const WChar *pText);
// wcschr: the first unit equal to `c`, or null; a search for 0 finds the
// terminator.
const WChar *wcs_Chr(const WChar *pText, WChar c);
WChar *wcs_Chr(WChar *pText, WChar c);
// wcsncpy: at most `n` units, zero-padded to `n`; no terminator when the
// source has `n` units or more. Returns `pDst`.
WChar *wcs_NCopy(WChar *pDst, const WChar *pSrc, size_t n);
// Compares units as unsigned 16-bit values; returns -1, 0 or 1.
int wcs_Cmp(const WChar *pA, const WChar *pB);

// Copies (`wcs_CopyA`) or appends at the destination's terminator
// (`wcs_CatA`) the 8-bit string, widened unit by unit, with a terminator.
// Return `pDst`.
WChar *wcs_CopyA(WChar *pDst, const char *pSrc);
WChar *wcs_CatA(WChar *pDst, const char *pSrc);
// The same widening for at most `n` bytes, zero-padded to `n` units; no
// terminator when the source has `n` bytes or more. Returns `pDst`.
WChar *wcs_NCopyA(WChar *pDst, const char *pSrc, size_t n);

// Narrows each unit: a unit above 0xFF becomes '?', any other its low byte;
// NUL-terminated. Returns `pDst`.
char *str_CopyW(char *pDst, const WChar *pSrc);
// Copies the low byte of at most `n` units; the copy ends at the first unit
// whose low byte is 0 (so U+0100 ends it like the terminator), and the rest
// of the `n` bytes is zero-filled; no terminator when `n` units are copied.
// Returns `pDst`.
char *str_NCopyW(char *pDst, const WChar *pSrc, size_t n);

// wcstol (flags 0) and wcstoul (flags 1) on 16-bit text with 32-bit results:
// leading blanks (space, \t \n \v \f \r), one sign, then digits in `radix`.
// Radix 0 chooses 16 for a "0x"/"0X" prefix, 8 for a leading "0", else 10;
// radix 16 also skips a "0x" prefix. A prefix counts only when a hex digit
// follows it. Overflow saturates (0x7FFFFFFF or 0x80000000 signed,
// 0xFFFFFFFF unsigned); in the unsigned form a '-' negates the value
// modulo 2^32. `*ppEnd` (when `ppEnd` is not null) points after the last
// digit, or at `pText` when no digit was read. A radix of 1, above 36 or
// negative gives 0 with the end at `pText`. Only units below 0x100 can be
// blanks, digits or letters.
inline constexpr uint32_t kWcsUnsigned = 1;
int32_t wcs_ToLongEx(const WChar *pText, const WChar **ppEnd, int radix, uint32_t flags);
// `wcs_ToLongEx` with flags 1.
uint32_t wcs_ToULong(const WChar *pText, const WChar **ppEnd, int radix);

}  // namespace nlex
