// Growable string: a NUL-terminated 8-bit string in a buffer that grows on
// demand and never shrinks.
//
// The buffer is null until the first dynstr_Reserve or dynstr_Set and is
// always NUL-terminated once it exists. All memory comes from the string's
// heap. Operations return ResultCodes of module 0xA4: a null string (or
// output) 0x8A402007, out of memory 0x8A40200A; a failed reserve or set
// leaves the content as it was.
#pragma once

#include <cstddef>

#include "runtime/heap.h"

namespace nlex {

struct DynString;

inline constexpr ResultCode kDynStrErrNullArg = rc_Make(Module::DynStr, kCondInvalidArg);
inline constexpr ResultCode kDynStrErrNoMemory = rc_Make(Module::DynStr, kCondOutOfMemory);

// An empty string without a buffer.
ResultCode dynstr_Create(Heap *pHeap, DynString **ppString);
ResultCode dynstr_Destroy(DynString *pString);
// The buffer (null before the first reserve or set, and for a null string).
// A caller may write into it up to the reserved capacity; dynstr_GetLength
// then still tells the length of the last dynstr_Set.
char *dynstr_GetBuffer(const DynString *pString);
// The length in bytes without the NUL; 0 for a null string.
size_t dynstr_GetLength(const DynString *pString);
// Ensures room for `length` characters and the NUL.
ResultCode dynstr_Reserve(DynString *pString, size_t length);
// Copies `pText` (a null text gives the empty string).
ResultCode dynstr_Set(DynString *pString, const char *pText);

}  // namespace nlex
