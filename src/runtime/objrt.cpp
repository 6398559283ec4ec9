// Object runtime: allocators, the Object, RefObject and InterfaceObject
// classes and the EngineError raisers.
#include "runtime/objrt.h"

namespace nlex {

// ---------------------------------------------------------------------------
// Raisers. The diagnostic text is not reported: the owners of runtime objects
// turn the code into their own result code and report that.
#define NLEX_ERR_RAISER(name, code)                  \
    EngineError name(const char *pFormat, ...) {     \
        (void)pFormat;                               \
        return code;                                 \
    }
NLEX_ERR_RAISER(err_OutOfMemory, kErrOutOfMemory)
NLEX_ERR_RAISER(err_QueueEmpty, kErrQueueEmpty)
NLEX_ERR_RAISER(err_InvalidArg, kErrInvalidArg)
NLEX_ERR_RAISER(err_InvalidData, kErrInvalidData)
NLEX_ERR_RAISER(err_VersionMismatch, kErrVersionMismatch)
NLEX_ERR_RAISER(err_StreamIo, kErrStreamIo)
NLEX_ERR_RAISER(err_Unsupported, kErrUnsupported)
NLEX_ERR_RAISER(err_NotImplemented, kErrNotImplemented)
NLEX_ERR_RAISER(err_ZeroSize, kErrZeroSize)
#undef NLEX_ERR_RAISER

EngineError err_InvalidArgV(const char *pFormat, va_list args) {
    (void)pFormat;
    (void)args;
    return kErrInvalidArg;
}

// ---------------------------------------------------------------------------
// Allocators.
namespace {

// These four adapters give the heap functions the shape the Allocator record asks for. Each turns
// the untyped context word back into a Heap, so they may only be installed with a Heap as pCtx, as
// mem_InitHeapAllocator does.
void *heapAlloc(void *pCtx, size_t size) { return heap_Malloc(static_cast<Heap *>(pCtx), size); }
void *heapCalloc(void *pCtx, size_t count, size_t size) {
    return heap_Calloc(static_cast<Heap *>(pCtx), count, size);
}
void *heapRealloc(void *pCtx, void *pBlock, size_t size) {
    return heap_Realloc(static_cast<Heap *>(pCtx), pBlock, size);
}
void heapFree(void *pCtx, void *pBlock) { heap_Free(static_cast<Heap *>(pCtx), pBlock); }

void setErr(EngineError *pErr, EngineError e) {
    if (pErr != nullptr) *pErr = e;
}

// The answer of an allocator: null is out of memory.
void *answer(void *pBlock, EngineError *pErr) {
    // The code is written on success too, so a caller need not preset its error variable.
    setErr(pErr, pBlock == nullptr ? err_OutOfMemory("allocator returned NULL") : kErrNone);
    return pBlock;
}

}  // namespace

// Stores the functions as given, without testing them. A null entry is accepted here and shows up
// when the matching mem_ call is made.
EngineError mem_InitAllocator(Allocator *pAlloc, void *(*pfnAlloc)(void *, size_t),
                              void *(*pfnCalloc)(void *, size_t, size_t),
                              void *(*pfnRealloc)(void *, void *, size_t), void (*pfnFree)(void *, void *),
                              void *pCtx) {
    if (pAlloc == nullptr) return err_InvalidArg("allocator");
    *pAlloc = Allocator{pfnAlloc, pfnCalloc, pfnRealloc, pfnFree, pCtx};
    return kErrNone;
}

EngineError mem_InitHeapAllocator(Allocator *pAlloc, Heap *pHeap) {
    return mem_InitAllocator(pAlloc, heapAlloc, heapCalloc, heapRealloc, heapFree, pHeap);
}

namespace {

// Refuses a call before it reaches the allocator: no allocator function
// (invalid argument) or a size of 0 (zero size).
bool refused(bool hasFunction, uint32_t size, const char *pWhat, EngineError *pErr) {
    // The function test comes first, so a null allocator asked for 0 bytes answers kErrInvalidArg,
    // not kErrZeroSize.
    if (!hasFunction) {
        setErr(pErr, err_InvalidArg("%s: no allocator", pWhat));
        return true;
    }
    if (size == 0) {
        setErr(pErr, err_ZeroSize("%s of 0", pWhat));
        return true;
    }
    return false;
}

}  // namespace

void *mem_Alloc(const Allocator *pAlloc, uint32_t size, EngineError *pErr) {
    // The && keeps a null pAlloc from being read, and a refusal returns before the next line
    // dereferences it.
    if (refused(pAlloc != nullptr && pAlloc->pfnAlloc != nullptr, size, "mem_Alloc", pErr)) return nullptr;
    return answer(pAlloc->pfnAlloc(pAlloc->pCtx, size), pErr);
}

// Only the count is tested for 0: a count of 1 and size 0 reaches the
// allocator.
void *mem_Calloc(const Allocator *pAlloc, uint32_t count, uint32_t size, EngineError *pErr) {
    if (refused(pAlloc != nullptr && pAlloc->pfnCalloc != nullptr, count, "mem_Calloc", pErr)) return nullptr;
    // Count and size go on as two separate values; their product is not formed here, so any
    // overflow check belongs to the allocator function.
    return answer(pAlloc->pfnCalloc(pAlloc->pCtx, count, size), pErr);
}

// A size of 0 is refused rather than treated as a free: the block stays allocated and still has to
// go through mem_Free.
void *mem_Realloc(const Allocator *pAlloc, void *pBlock, uint32_t size, EngineError *pErr) {
    if (refused(pAlloc != nullptr && pAlloc->pfnRealloc != nullptr, size, "mem_Realloc", pErr)) return nullptr;
    return answer(pAlloc->pfnRealloc(pAlloc->pCtx, pBlock, size), pErr);
}

void mem_Free(const Allocator *pAlloc, void *pBlock) {
    if (pAlloc == nullptr || pAlloc->pfnFree == nullptr || pBlock == nullptr) return;
    pAlloc->pfnFree(pAlloc->pCtx, pBlock);
}

// ---------------------------------------------------------------------------
// Object.
const ClassDescriptor kObjectClass = {sizeof(Object), obj_NoSuper, obj_Destroy};

// Ends the GetSuper chain. Starting at the InterfaceObject record, the steps are refobj_GetClass,
// obj_GetClass, obj_NoSuper, then null.
const ClassDescriptor *obj_NoSuper() { return nullptr; }
const ClassDescriptor *obj_GetClass() { return &kObjectClass; }

EngineError obj_Init(Object *pObj) {
    if (pObj == nullptr) return err_InvalidArg("obj");
    pObj->pClass = &kObjectClass;
    return kErrNone;
}

EngineError obj_Destroy(Object *pObj) {
    (void)pObj;
    return kErrNone;
}

EngineError obj_Delete(const Allocator *pAlloc, Object *pObj) {
    if (pObj == nullptr) return kErrNone;
    // Dispatches through the class record, so the most derived Destroy runs. The object must have
    // been through an Init, since pClass is read without a test.
    EngineError e = pObj->pClass->Destroy(pObj);
    // The memory goes last because Destroy still works on the object.
    if (e == kErrNone) mem_Free(pAlloc, pObj);
    return e;
}

// ---------------------------------------------------------------------------
// RefObject.
const RefObjectClass kRefObjectClass = {
    {sizeof(RefObject), obj_GetClass, refobj_Destroy},
    refobj_AddRef,
    refobj_Release,
    refobj_GetRefCount,
};

// The address of the embedded descriptor is also the address of the whole RefObjectClass, because
// base is its first member. obj_ClassAs depends on this to get back to the larger record.
const ClassDescriptor *refobj_GetClass() { return &kRefObjectClass.base; }

namespace {
// Both casts rely on the parent being the first member at each level, so all views of an object
// share one address. Nothing checks the class; the caller must pass an object of that class or a
// derived one.
RefObject *asRef(Object *pObj) { return reinterpret_cast<RefObject *>(pObj); }
InterfaceObject *asIf(Object *pObj) { return reinterpret_cast<InterfaceObject *>(pObj); }
}  // namespace

EngineError refobj_Init(RefObject *pObj, uint32_t count) {
    if (pObj == nullptr) return err_InvalidArg("obj");
    EngineError e = obj_Init(&pObj->base);
    if (e != kErrNone) return e;
    // Must follow obj_Init, which has just stored kObjectClass here. In the other order the object
    // would be destroyed and queried as a plain Object.
    pObj->base.pClass = &kRefObjectClass.base;
    pObj->refCount = count;
    // Init knows no allocator, so an object that should be freed at its last release needs pOwner
    // set afterwards.
    pObj->pOwner = nullptr;
    return kErrNone;
}

EngineError refobj_Destroy(Object *pObj) { return obj_Destroy(pObj); }

// A plain increment, not an atomic one: callers sharing an object between threads must serialise
// AddRef and Release themselves.
void refobj_AddRef(Object *pObj) { asRef(pObj)->refCount++; }

// Starting from a count of 3, two calls leave 2 and then 1, and the third destroys the object. If
// that Destroy fails, the object still has its one reference and the release can be repeated.
EngineError refobj_Release(Object *pObj) {
    RefObject *pRef = asRef(pObj);
    if (pRef->refCount == 0) return err_InvalidArg("release of an object without references");
    if (pRef->refCount != 1) {
        pRef->refCount--;
        return kErrNone;
    }
    // The last reference: the count stays 1 and the object goes.
    if (pRef->pOwner != nullptr) return obj_Delete(pRef->pOwner, pObj);
    // Without an owner the memory belongs to whatever embeds the object, so only its contents are
    // released.
    return pObj->pClass->Destroy(pObj);
}

uint32_t refobj_GetRefCount(Object *pObj) { return asRef(pObj)->refCount; }

// ---------------------------------------------------------------------------
// InterfaceObject.
const InterfaceObjectClass kInterfaceObjectClass = {
    {{sizeof(InterfaceObject), refobj_GetClass, refobj_Destroy}, refobj_AddRef, refobj_Release,
     refobj_GetRefCount},
    {ifobj_QueryInterface, ifobj_SetValue, ifobj_GetValue, refobj_Release, refobj_AddRef, refobj_GetRefCount,
     ifobj_IsUnique, offsetof(InterfaceObject, pBaseIface)},
};

const ClassDescriptor *ifobj_GetClass() { return &kInterfaceObjectClass.base.base; }

EngineError ifobj_Init(InterfaceObject *pObj) {
    if (pObj == nullptr) return err_InvalidArg("obj");
    // The creator starts out holding the one reference.
    EngineError e = refobj_Init(&pObj->base, 1);
    if (e != kErrNone) return e;
    pObj->base.base.pClass = &kInterfaceObjectClass.base.base;
    // The address of this field, not its value, is what serves as the interface pointer. With
    // 8-byte pointers the field lies at offset 24, so for an object at 0x1000 the interface
    // pointer is 0x1018, and iface_Object subtracts 24 to return to 0x1000.
    pObj->pBaseIface = &kInterfaceObjectClass.baseIface;
    pObj->value = 0;
    return kErrNone;
}

// No reference is added for the pointer handed out; a caller that keeps it beyond its own
// reference must call AddRef.
EngineError ifobj_QueryInterface(Object *pObj, uint32_t id, void **ppIface) {
    if (ppIface == nullptr) return err_InvalidArg("ppIface");
    *ppIface = id == kIidBase ? static_cast<void *>(&asIf(pObj)->pBaseIface) : nullptr;
    return kErrNone;
}

EngineError ifobj_SetValue(Object *pObj, uint32_t value) {
    asIf(pObj)->value = value;
    return kErrNone;
}

EngineError ifobj_GetValue(Object *pObj, uint32_t *pValue) {
    if (pValue == nullptr) return err_InvalidArg("pValue");
    *pValue = asIf(pObj)->value;
    return kErrNone;
}

// Going through the record respects a derived class that supplies its own GetRefCount. Counts 0
// and 1 both answer true.
bool ifobj_IsUnique(Object *pObj) { return obj_ClassAs<RefObjectClass>(pObj)->GetRefCount(pObj) < 2; }

}  // namespace nlex
