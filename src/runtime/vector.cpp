// Dynamic array of fixed-size elements with optional element callbacks.
#include "runtime/vector.h"

#include <cstring>

namespace nlex {

struct Vector {
    unsigned char *pData;  // null until the first element
    size_t elemSize;
    VectorCopyFn pfCopy;
    VectorFreeFn pfFree;
    size_t capacity;  // in elements
    size_t count;
    uint16_t growStep;
    Heap *pHeap;
};

namespace {

unsigned char *elementAt(const Vector *pVector, size_t index) { return pVector->pData + index * pVector->elemSize; }

void freeElements(const Vector *pVector, size_t from, size_t to) {
    if (pVector->pfFree == nullptr) return;
    for (size_t i = from; i < to; ++i) pVector->pfFree(elementAt(pVector, i), pVector->pHeap);
}

// Room for one more element: the capacity becomes the smallest multiple of
// the growth step above the count.
// Whether pElem lies inside the stored elements; *pOffset is then its byte
// offset from the start of the data block. Integer arithmetic: the address
// may lie outside the block.
bool storedOffset(const Vector *pVector, const void *pElem, size_t *pOffset) {
    if (pVector->pData == nullptr) return false;
    const auto base = reinterpret_cast<uintptr_t>(pVector->pData);
    const auto addr = reinterpret_cast<uintptr_t>(pElem);
    if (addr < base || addr - base >= pVector->count * pVector->elemSize) return false;
    *pOffset = addr - base;
    return true;
}

int reserveOneMore(Vector *pVector) {
    if (pVector->count < pVector->capacity) return 1;
    size_t step = pVector->growStep;
    size_t newCapacity = (pVector->count / step + 1) * step;
    if (newCapacity <= pVector->count || newCapacity > SIZE_MAX / pVector->elemSize) return 0;
    void *pData = heap_Realloc(pVector->pHeap, pVector->pData, newCapacity * pVector->elemSize);
    if (pData == nullptr) return 0;
    pVector->pData = static_cast<unsigned char *>(pData);
    pVector->capacity = newCapacity;
    return 1;
}

}  // namespace

int vector_Create(Heap *pHeap, size_t elemSize, VectorCopyFn pfCopy, VectorFreeFn pfFree, uint16_t growStep,
                  Vector **ppVector) {
    if (ppVector == nullptr) return 0;
    *ppVector = nullptr;
    if ((pfCopy == nullptr) != (pfFree == nullptr) || elemSize == 0 || growStep == 0) return 0;
    auto *pVector = static_cast<Vector *>(heap_Calloc(pHeap, 1, sizeof(Vector)));
    if (pVector == nullptr) return 0;
    pVector->elemSize = elemSize;
    pVector->pfCopy = pfCopy;
    pVector->pfFree = pfFree;
    pVector->growStep = growStep;
    pVector->pHeap = pHeap;
    *ppVector = pVector;
    return 1;
}

int vector_Destroy(Vector *pVector) {
    if (pVector == nullptr) return 0;
    freeElements(pVector, 0, pVector->count);
    heap_Free(pVector->pHeap, pVector->pData);
    heap_Free(pVector->pHeap, pVector);
    return 1;
}

int vector_AddSlot(Vector *pVector, void **ppElem) {
    if (pVector == nullptr || ppElem == nullptr || reserveOneMore(pVector) == 0) return 0;
    *ppElem = elementAt(pVector, pVector->count);
    pVector->count += 1;
    return 1;
}

int vector_Add(Vector *pVector, const void *pElem) {
    void *pSlot = nullptr;
    if (pVector == nullptr || pElem == nullptr) return 0;
    // One of the vector's own elements is read again from where growing the
    // block has moved it.
    size_t ownOffset = 0;
    const bool own = storedOffset(pVector, pElem, &ownOffset);
    if (vector_AddSlot(pVector, &pSlot) == 0) return 0;
    if (own) pElem = pVector->pData + ownOffset;
    std::memcpy(pSlot, pElem, pVector->elemSize);
    if (pVector->pfCopy != nullptr && pVector->pfCopy(pElem, pVector->pHeap, pSlot) == 0) {
        pVector->count -= 1;
        return 0;
    }
    return 1;
}

int vector_RemoveAt(Vector *pVector, size_t index) {
    if (pVector == nullptr || index >= pVector->count) return 0;
    freeElements(pVector, index, index + 1);
    size_t tail = (pVector->count - index - 1) * pVector->elemSize;
    if (tail != 0) std::memmove(elementAt(pVector, index), elementAt(pVector, index + 1), tail);
    pVector->count -= 1;
    return 1;
}

int vector_Remove(Vector *pVector, const void *pElem) {
    size_t offset = 0;
    if (pVector == nullptr || pElem == nullptr || !storedOffset(pVector, pElem, &offset)) return 0;
    if (offset % pVector->elemSize != 0) return 0;
    return vector_RemoveAt(pVector, offset / pVector->elemSize);
}

int vector_Pop(Vector *pVector) {
    if (pVector == nullptr || pVector->count == 0) return 0;
    return vector_RemoveAt(pVector, pVector->count - 1);
}

int vector_Top(const Vector *pVector, void **ppElem) {
    if (pVector == nullptr || pVector->count == 0) return 0;
    return vector_GetAt(pVector, pVector->count - 1, ppElem);
}

int vector_GetAt(const Vector *pVector, size_t index, void **ppElem) {
    if (pVector == nullptr || ppElem == nullptr || index >= pVector->count) return 0;
    *ppElem = elementAt(pVector, index);
    return 1;
}

size_t vector_Size(const Vector *pVector) { return pVector == nullptr ? 0 : pVector->count; }

int vector_Clear(Vector *pVector) {
    if (pVector == nullptr) return 0;
    freeElements(pVector, 0, pVector->count);
    pVector->count = 0;
    return 1;
}

int vector_Clone(const Vector *pVector, Vector **ppClone) {
    if (ppClone == nullptr) return 0;
    *ppClone = nullptr;
    if (pVector == nullptr) return 0;
    Vector *pCopy = nullptr;
    if (vector_Create(pVector->pHeap, pVector->elemSize, pVector->pfCopy, pVector->pfFree, pVector->growStep,
                      &pCopy) == 0)
        return 0;
    // The source's capacity times its element size was allocated once, so
    // the product cannot wrap; a capacity of 0 is a failed allocation.
    pCopy->pData = static_cast<unsigned char *>(heap_Malloc(pCopy->pHeap, pVector->capacity * pVector->elemSize));
    int ok = pCopy->pData != nullptr ? 1 : 0;
    if (ok != 0) {
        pCopy->capacity = pVector->capacity;
        if (pVector->count != 0) std::memcpy(pCopy->pData, pVector->pData, pVector->count * pVector->elemSize);
    }
    // The count grows only over elements whose copy succeeded, so that on
    // failure exactly those are freed.
    while (ok != 0 && pCopy->count < pVector->count) {
        size_t i = pCopy->count;
        if (pCopy->pfCopy != nullptr && pCopy->pfCopy(elementAt(pVector, i), pCopy->pHeap, elementAt(pCopy, i)) == 0)
            ok = 0;
        else
            pCopy->count += 1;
    }
    if (ok == 0) {
        vector_Destroy(pCopy);
        return 0;
    }
    *ppClone = pCopy;
    return 1;
}

}  // namespace nlex
