// Object runtime: a small single-inheritance class system written as plain
// records and constant tables of functions.
//
// It serves the user-dictionary storage and the decision-tree engine. Every
// object begins with a pointer to its class record (`ClassDescriptor`); a
// derived class's record begins with its parent's record, entry for entry,
// and appends its own operations and interface tables. Objects are created in
// two steps through an `Allocator` (X_Create allocates, X_Init initialises, a
// failing Init frees the block again); every Init calls its parent's Init
// first and every Destroy ends with its parent's Destroy. Destroy releases
// what the object owns, never the object's own memory: `obj_Delete` does that.
//
// Interfaces. An interface table is a record of operation pointers followed by
// one u32, the byte offset inside the object of the interface word that points
// to the table. An interface pointer handed out is the address of that word;
// `iface_Object` turns it back into the object, and every interface operation
// takes the object. `BaseInterface` (`kIidBase`) is implemented by every
// `InterfaceObject`.
//
// Nothing here logs, locks or keeps state. Operations answer small
// `EngineError` codes; the components that own such objects turn a code e
// into a result code of their own module with `err_ToResult`.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/heap.h"
#include "runtime/result.h"

namespace nlex {

// 0 is success.
enum EngineError : uint32_t {
    kErrNone = 0,
    kErrOutOfMemory = 1,
    kErrQueueEmpty = 2,
    kErrInvalidArg = 3,  // also an empty index stack
    kErrInvalidData = 4,
    kErrVersionMismatch = 5,
    kErrStreamIo = 6,
    kErrUnsupported = 7,  // also a full fixed-size queue
    kErrNotImplemented = 8,
    kErrZeroSize = 9,
};

// Raisers: each takes a diagnostic text (the failing callback, argument or
// data error) and answers its code. The text is not reported anywhere; it
// documents the failure at the raising site.
#define NLEX_ERR_RAISER(name) EngineError name(const char *pFormat, ...) __attribute__((format(printf, 1, 2)))
NLEX_ERR_RAISER(err_OutOfMemory);
NLEX_ERR_RAISER(err_QueueEmpty);
NLEX_ERR_RAISER(err_InvalidArg);
NLEX_ERR_RAISER(err_InvalidData);
NLEX_ERR_RAISER(err_VersionMismatch);
NLEX_ERR_RAISER(err_StreamIo);
NLEX_ERR_RAISER(err_Unsupported);
NLEX_ERR_RAISER(err_NotImplemented);
NLEX_ERR_RAISER(err_ZeroSize);
#undef NLEX_ERR_RAISER
EngineError err_InvalidArgV(const char *pFormat, va_list args) __attribute__((format(printf, 1, 0)));

// The result code of `module` for a non-zero code e: class 1, condition
// 0x1EA0 + e (out of memory becomes condition 0x1EA1). 0 stays 0.
constexpr ResultCode err_ToResult(Module module, EngineError e) {
    return e == kErrNone ? kOk : rc_Make(module, 0x1EA0u + e);
}

// ---------------------------------------------------------------------------
// Allocator: four functions over a context word.
struct Allocator {
    void *(*pfnAlloc)(void *pCtx, size_t size);
    void *(*pfnCalloc)(void *pCtx, size_t count, size_t size);
    void *(*pfnRealloc)(void *pCtx, void *pBlock, size_t size);
    void (*pfnFree)(void *pCtx, void *pBlock);
    void *pCtx;
};

EngineError mem_InitAllocator(Allocator *pAlloc, void *(*pfnAlloc)(void *, size_t),
                              void *(*pfnCalloc)(void *, size_t, size_t),
                              void *(*pfnRealloc)(void *, void *, size_t), void (*pfnFree)(void *, void *),
                              void *pCtx);
// The usual allocator of an engine: heap_Malloc, heap_Calloc, heap_Realloc and
// heap_Free with the heap as context.
EngineError mem_InitHeapAllocator(Allocator *pAlloc, Heap *pHeap);

// Size (or count) 0 gives kErrZeroSize and null without calling the
// allocator; a null answer gives kErrOutOfMemory. A null allocator is an
// invalid argument. `pErr` may be null.
void *mem_Alloc(const Allocator *pAlloc, uint32_t size, EngineError *pErr);
void *mem_Calloc(const Allocator *pAlloc, uint32_t count, uint32_t size, EngineError *pErr);
// A null block allocates; a failure leaves the old block valid and the
// caller's.
void *mem_Realloc(const Allocator *pAlloc, void *pBlock, uint32_t size, EngineError *pErr);
void mem_Free(const Allocator *pAlloc, void *pBlock);

// ---------------------------------------------------------------------------
// Classes.
struct Object;

struct ClassDescriptor {
    uint32_t size;                            // instance size in bytes
    const ClassDescriptor *(*GetSuper)();     // the parent's record, null for Object
    EngineError (*Destroy)(Object *pObj);     // releases what the object owns
};

struct Object {
    const ClassDescriptor *pClass;
};

// The class record of `pObj`, seen as the record type of one of its ancestors.
template <class Record>
const Record *obj_ClassAs(const Object *pObj) {
    return reinterpret_cast<const Record *>(pObj->pClass);
}

EngineError obj_Init(Object *pObj);
EngineError obj_Destroy(Object *pObj);
// Calls the class Destroy; frees the memory through `pAlloc` only when that
// succeeded (a failing Destroy keeps the memory and answers its code). A null
// object gives 0.
EngineError obj_Delete(const Allocator *pAlloc, Object *pObj);
const ClassDescriptor *obj_NoSuper();
const ClassDescriptor *obj_GetClass();

// ---------------------------------------------------------------------------
// Reference-counted objects.
struct RefObject {
    Object base;
    uint32_t refCount;
    const Allocator *pOwner;  // frees the object at its last release; null when embedded
};

struct RefObjectClass {
    ClassDescriptor base;
    void (*AddRef)(Object *pObj);
    EngineError (*Release)(Object *pObj);
    uint32_t (*GetRefCount)(Object *pObj);
};

EngineError refobj_Init(RefObject *pObj, uint32_t count);
EngineError refobj_Destroy(Object *pObj);
void refobj_AddRef(Object *pObj);
// Count above 1: one less, 0. Count 1: the object goes (obj_Delete through its
// owner, or only its class Destroy without one) and the count stays 1; the
// answer is that result. Count 0: nothing, kErrInvalidArg.
EngineError refobj_Release(Object *pObj);
uint32_t refobj_GetRefCount(Object *pObj);
const ClassDescriptor *refobj_GetClass();

// ---------------------------------------------------------------------------
// Interfaces.
inline constexpr uint32_t kIidBase = 0x0F47E6EC;  // DCT_IID_BASE

// The object behind an interface pointer (the address of the interface word
// inside the object), through the offset word that ends the table.
template <class Table>
Object *iface_Object(const Table *const *ppIface) {
    const Table *pTable = *ppIface;
    return reinterpret_cast<Object *>(reinterpret_cast<uintptr_t>(ppIface) - pTable->offset);
}

struct BaseInterface {
    EngineError (*QueryInterface)(Object *pObj, uint32_t id, void **ppIface);
    EngineError (*SetValue)(Object *pObj, uint32_t value);
    EngineError (*GetValue)(Object *pObj, uint32_t *pValue);
    EngineError (*Release)(Object *pObj);
    void (*AddRef)(Object *pObj);
    uint32_t (*GetRefCount)(Object *pObj);
    bool (*IsUnique)(Object *pObj);
    uint32_t offset;
};

struct InterfaceObject {
    RefObject base;
    const BaseInterface *pBaseIface;  // the base interface word
    uint32_t value;                   // a word for the object's user
};

struct InterfaceObjectClass {
    RefObjectClass base;
    BaseInterface baseIface;
};

EngineError ifobj_Init(InterfaceObject *pObj);
// kIidBase yields the base interface word; every other id yields null, still
// with 0 (callers test the pointer). Derived classes answer their own ids
// first and hand the others to this one.
EngineError ifobj_QueryInterface(Object *pObj, uint32_t id, void **ppIface);
EngineError ifobj_SetValue(Object *pObj, uint32_t value);
EngineError ifobj_GetValue(Object *pObj, uint32_t *pValue);
// True when the count (asked through the class record) is below 2.
bool ifobj_IsUnique(Object *pObj);
const ClassDescriptor *ifobj_GetClass();

// The class records, for derived classes that start from them.
extern const ClassDescriptor kObjectClass;
extern const RefObjectClass kRefObjectClass;
extern const InterfaceObjectClass kInterfaceObjectClass;

}  // namespace nlex
