// Small 8-bit text helpers shared by every module: case-insensitive compares,
// integer to text and back, lower-casing of one byte in two code pages, and
// the one quicksort whose order of equal elements later modules rely on.
//
// These are plain functions: they return no result code and do not check
// their pointers; callers pass valid, NUL-terminated strings and buffers that
// are large enough. None of them allocates or depends on the C locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nlex {

// Compares byte by byte after folding 'A'-'Z' to 'a'-'z'. Every byte counts as
// a signed 8-bit value, so bytes 0x80-0xFF are negative (and are not folded)
// and order before 0x01-0x7F. Stops at the first difference or at the end of
// `pA`; returns the difference of the two folded values there (0 when equal).
int str_CaseCmp(const char *pA, const char *pB);
// The same over at most `n` bytes: 0 when the first `n` bytes match or both
// strings end equal within them.
int str_NCaseCmp(const char *pA, const char *pB, size_t n);

// Writes `value` in `radix` (2 to 36) with digits '0'-'9' then 'a'-'z', most
// significant first, NUL-terminated, and returns `pBuffer`; 0 gives "0".
// In radix 10 a negative value is written as '-' and its magnitude; in any
// other radix it is written as its 32-bit two's complement pattern. A radix
// outside 2-36 writes the empty string. The buffer must hold at least 12
// bytes for radix 10 and 33 for radix 2.
char *str_IntToA(int32_t value, char *pBuffer, int radix);
char *str_UIntToA(uint32_t value, char *pBuffer, int radix);

// Decimal text to a number: 0 for a null text; leading blanks and tabs are
// skipped, then one sign unless it is the last character, then the digits up
// to the first non-digit (the rest is ignored); no digit gives 0. The value is
// accumulated in 32 bits and wraps on overflow. `str_AToUInt` takes only '+'
// as a sign: a '-' gives 0.
int32_t str_AToInt(const char *pText);
uint32_t str_AToUInt(const char *pText);

// Lower case of one byte in code page 437: 'A'-'Z', and the accented capitals
// 0x80 (to 0x87), 0x8E (0x84), 0x8F (0x86), 0x90 (0x82), 0x92 (0x91),
// 0x99 (0x94), 0x9A (0x81), 0xA5 (0xA4); every other byte unchanged.
uint8_t chr_ToLowerCp437(uint8_t c);
// Lower case of one byte in Windows-1252: 'A'-'Z', 0xC0-0xD6 and 0xD8-0xDE
// plus 0x20; 0x8A to 0x9A, 0x8C to 0x9C, 0x9F to 0xFF, and 0xDF to 0xFF
// (stored package names and keys were built with this rule); every other
// byte unchanged, including 0x8E and 0xD7.
uint8_t chr_ToLowerLatin1(uint8_t c);

// compare(address a, address b): negative, 0 or positive.
using QSortCompare = int (*)(const void *pA, const void *pB);

// Sorts `count` elements of `size` bytes in place with a fixed quicksort
// (middle pivot, Hoare partition). It is not stable, and the order it leaves
// equal elements in is part of its contract: the N-best output shows it.
void util_QSort(void *pBase, size_t count, size_t size, QSortCompare compare);

}  // namespace nlex
