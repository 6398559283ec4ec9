// Growable NUL-terminated 8-bit string.
#include "runtime/dynstring.h"

#include <cstdint>
#include <cstring>

namespace nlex {

// While pBuffer is null, capacity and length are both 0; afterwards capacity is at least length +
// 1.
struct DynString {
    Heap *pHeap;
    size_t capacity;  // bytes, the NUL included
    size_t length;    // bytes, without the NUL
    char *pBuffer;    // null until the first reserve or set
};

ResultCode dynstr_Create(Heap *pHeap, DynString **ppString) {
    if (ppString == nullptr) return kDynStrErrNullArg;
    *ppString = nullptr;
    auto *pString = static_cast<DynString *>(heap_Calloc(pHeap, 1, sizeof(DynString)));
    if (pString == nullptr) return kDynStrErrNoMemory;
    pString->pHeap = pHeap;
    *ppString = pString;
    return kOk;
}

ResultCode dynstr_Destroy(DynString *pString) {
    if (pString == nullptr) return kDynStrErrNullArg;
    // The buffer goes first, since its pointer and the heap are read from the record.
    heap_Free(pString->pHeap, pString->pBuffer);
    heap_Free(pString->pHeap, pString);
    return kOk;
}

char *dynstr_GetBuffer(const DynString *pString) { return pString == nullptr ? nullptr : pString->pBuffer; }

size_t dynstr_GetLength(const DynString *pString) { return pString == nullptr ? 0 : pString->length; }

ResultCode dynstr_Reserve(DynString *pString, size_t length) {
    if (pString == nullptr) return kDynStrErrNullArg;
    if (length == SIZE_MAX) return kDynStrErrNoMemory;  // length + 1 would wrap
    // A new string has capacity 0, so even a reserve of 0 allocates one byte. Growth is exact:
    // reserving 10 gives capacity 11, and reserving 11 then reallocates to 12.
    if (pString->capacity >= length + 1) return kOk;
    const bool first = pString->pBuffer == nullptr;
    auto *pBuffer = static_cast<char *>(heap_Realloc(pString->pHeap, pString->pBuffer, length + 1));
    // Returns before any field changes, so the string keeps its old buffer and capacity.
    if (pBuffer == nullptr) return kDynStrErrNoMemory;
    // Only a first buffer needs this; a grown one carries its NUL over from the old block.
    if (first) pBuffer[0] = '\0';
    pString->pBuffer = pBuffer;
    pString->capacity = length + 1;
    return kOk;
}

ResultCode dynstr_Set(DynString *pString, const char *pText) {
    if (pString == nullptr) return kDynStrErrNullArg;
    size_t length = (pText == nullptr) ? 0 : std::strlen(pText);
    // Text lying inside the buffer already fits its capacity, so this call does not reallocate and
    // pText stays valid for the move.
    ResultCode rc = dynstr_Reserve(pString, length);
    if (rc_Failed(rc)) return rc;
    // memmove: the text may lie inside the buffer itself.
    if (length != 0) std::memmove(pString->pBuffer, pText, length);
    pString->pBuffer[length] = '\0';
    pString->length = length;
    return kOk;
}

}  // namespace nlex
