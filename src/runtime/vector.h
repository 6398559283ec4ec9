// Dynamic array: a growable array of fixed-size elements.
//
// Elements lie contiguously in index order; an element's address stays valid
// until the array grows or an element before it is removed. Optional copy and
// free callbacks (given together or not at all) let elements own further
// memory: the copy callback deepens a byte copy already made into the
// destination, the free callback releases what an element owns (never the
// element's own bytes).
//
// Capacity grows in multiples of the growth step given at creation (1 for
// small lists, larger for lists that grow) and never shrinks, not even on
// clear or remove. All memory comes from the vector's heap.
//
// Unlike the other runtime services these operations answer 1 (done) or 0
// (failed), never a ResultCode, and do not say why they failed; callers turn
// a 0 into their own code. Every operation answers 0 for a null vector or a
// null required output. A failed add or clone leaves the vector as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/heap.h"

namespace nlex {

// Deepens the byte copy in pDst of the element pSrc; 1 done, 0 failed.
using VectorCopyFn = int (*)(const void *pSrc, Heap *pHeap, void *pDst);
// Releases what the element owns.
using VectorFreeFn = void (*)(void *pElem, Heap *pHeap);

struct Vector;

// 0 when exactly one of the callbacks is given, when the element size or the
// growth step is 0, when ppVector is null or when the allocation fails.
int vector_Create(Heap *pHeap, size_t elemSize, VectorCopyFn pfCopy, VectorFreeFn pfFree,
                  uint16_t growStep, Vector **ppVector);
// Frees every element, the data block and the record.
int vector_Destroy(Vector *pVector);

// A new last slot (bytes undefined) whose address goes to *ppElem.
int vector_AddSlot(Vector *pVector, void **ppElem);
// Appends a byte copy of *pElem deepened by the copy callback; pElem may be
// one of the vector's own elements, even when the block has to grow.
int vector_Add(Vector *pVector, const void *pElem);
// Frees the element and moves the later ones down by one.
int vector_RemoveAt(Vector *pVector, size_t index);
// The same for the stored element at pElem; 0 for any other address.
int vector_Remove(Vector *pVector, const void *pElem);
// Removes the last element; 0 when empty.
int vector_Pop(Vector *pVector);
int vector_Top(const Vector *pVector, void **ppElem);
int vector_GetAt(const Vector *pVector, size_t index, void **ppElem);
// The number of elements; 0 for a null vector.
size_t vector_Size(const Vector *pVector);
// Frees every element; the data block and capacity stay.
int vector_Clear(Vector *pVector);
// A copy with the same element size, callbacks, growth step, heap and
// capacity. 0, with *ppClone null, when the source never held an element
// (its capacity is 0), when allocation fails or when a copy answers 0.
int vector_Clone(const Vector *pVector, Vector **ppClone);

// Typed access for vectors of records of type T held by value.
template <typename T>
T *vector_At(const Vector *pVector, size_t index) {
    void *pElem = nullptr;
    return vector_GetAt(pVector, index, &pElem) != 0 ? static_cast<T *>(pElem) : nullptr;
}

}  // namespace nlex
