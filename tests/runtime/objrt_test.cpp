// Object runtime: allocators, reference counting, interfaces and the
// two-step creation of a class with two interfaces.
#include "runtime/objrt.h"

#include <cstring>

#include "support/test_host.h"
#include "support/allocator_fixture.h"

namespace nlex {
namespace {

using test::AllocatorTest;

// An allocator that counts the calls that reach it and answers from the heap.
struct CountingAlloc {
    Heap *pHeap = nullptr;
    // Goes up for alloc, calloc and realloc. Frees are passed on without being counted.
    int calls = 0;
    Allocator alloc{};

    void init(Heap *heap) {
        pHeap = heap;
        // The allocator carries this as its context and the callbacks cast it back, so the object
        // must not be moved or copied once init has run.
        mem_InitAllocator(
            &alloc,
            [](void *c, size_t n) { auto *s = static_cast<CountingAlloc *>(c); s->calls++; return heap_Malloc(s->pHeap, n); },
            [](void *c, size_t k, size_t n) {
                auto *s = static_cast<CountingAlloc *>(c);
                s->calls++;
                return heap_Calloc(s->pHeap, k, n);
            },
            [](void *c, void *p, size_t n) {
                auto *s = static_cast<CountingAlloc *>(c);
                s->calls++;
                return heap_Realloc(s->pHeap, p, n);
            },
            [](void *c, void *p) { heap_Free(static_cast<CountingAlloc *>(c)->pHeap, p); }, this);
    }
};

// Tests use alloc from the base fixture for ordinary work, and counting where they must know
// whether a request got as far as the allocator.
class ObjRtTest : public AllocatorTest {
protected:
    void SetUp() override {
        AllocatorTest::SetUp();
        // The heap comes from the base fixture, so this has to follow its SetUp.
        counting.init(heap);
    }
    CountingAlloc counting;
};

TEST_F(ObjRtTest, ZeroSizesAndAllocatorAnswers) {
    EngineError e = kErrNone;
    EXPECT_EQ(mem_Alloc(&counting.alloc, 0, &e), nullptr);
    EXPECT_EQ(e, kErrZeroSize);
    EXPECT_EQ(mem_Calloc(&counting.alloc, 0, 8, &e), nullptr);
    EXPECT_EQ(e, kErrZeroSize);
    EXPECT_EQ(mem_Realloc(&counting.alloc, nullptr, 0, &e), nullptr);
    EXPECT_EQ(e, kErrZeroSize);
    // All three zero-size requests were answered before the allocator was asked. A calloc with
    // count 0 belongs to them even though its element size is 8.
    EXPECT_EQ(counting.calls, 0);

    // Count 1 and size 0 is not tested here: it reaches the allocator, and
    // the heap's null answer is out of memory.
    EXPECT_EQ(mem_Calloc(&counting.alloc, 1, 0, &e), nullptr);
    EXPECT_EQ(e, kErrOutOfMemory);
    EXPECT_EQ(counting.calls, 1);

    host.failNth(1);
    EXPECT_EQ(mem_Alloc(&alloc, 16, &e), nullptr);
    EXPECT_EQ(e, kErrOutOfMemory);
    // The size is valid here, so the error can come from the missing allocator alone.
    EXPECT_EQ(mem_Alloc(nullptr, 16, &e), nullptr);
    EXPECT_EQ(e, kErrInvalidArg);
    mem_Free(&alloc, nullptr);
}

TEST_F(ObjRtTest, FailedReallocKeepsTheOldBlock) {
    EngineError e = kErrNone;
    auto *p = static_cast<char *>(mem_Realloc(&alloc, nullptr, 8, &e));  // a null block allocates
    ASSERT_NE(p, nullptr);
    // Eight bytes are the seven letters and the terminator, which the string comparisons below
    // need.
    memcpy(p, "abcdefg", 8);
    host.failNth(1);
    EXPECT_EQ(mem_Realloc(&alloc, p, 4096, &e), nullptr);
    EXPECT_EQ(e, kErrOutOfMemory);
    // After a failed realloc the caller still owns the old block with its content. Code that
    // overwrites its pointer with the result before testing it would lose that block.
    EXPECT_STREQ(p, "abcdefg");
    p = static_cast<char *>(mem_Realloc(&alloc, p, 4096, &e));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");
    mem_Free(&alloc, p);
}

TEST(EngineErrorTest, RaisersAndResultCodes) {
    // Every raiser returns the code for its own error, so a caller can raise and return in one
    // statement.
    EXPECT_EQ(err_OutOfMemory("%s", "alloc"), kErrOutOfMemory);
    EXPECT_EQ(err_QueueEmpty("x"), kErrQueueEmpty);
    EXPECT_EQ(err_InvalidArg("%d", 3), kErrInvalidArg);
    EXPECT_EQ(err_InvalidData("x"), kErrInvalidData);
    EXPECT_EQ(err_VersionMismatch("x"), kErrVersionMismatch);
    EXPECT_EQ(err_StreamIo("x"), kErrStreamIo);
    EXPECT_EQ(err_Unsupported("x"), kErrUnsupported);
    EXPECT_EQ(err_NotImplemented("x"), kErrNotImplemented);
    EXPECT_EQ(err_ZeroSize("x"), kErrZeroSize);
    // The upper half of the result varies with the module and the lower half with the error. Out
    // of memory ends in 3EA1 for both modules, while zero size ends in 3EA9.
    EXPECT_EQ(err_ToResult(Module::Udwl, kErrOutOfMemory), 0x8A803EA1u);
    EXPECT_EQ(err_ToResult(Module::Udwl, kErrZeroSize), 0x8A803EA9u);
    EXPECT_EQ(err_ToResult(Module::AbbrTn, kErrOutOfMemory), 0x89B03EA1u);
    // No error becomes plain kOk, with nothing of the module left in it.
    EXPECT_EQ(err_ToResult(Module::AbbrTn, kErrNone), kOk);
}

// A RefObject whose Destroy counts its calls and can be made to fail.
struct Probe {
    // Must stay the first member, because probe_Destroy casts the Object pointer straight back to
    // Probe.
    RefObject base;
    // The counter lives outside the probe so that a test can read it after the probe's memory has
    // been freed.
    int *pDestroyed;
    EngineError destroyResult;
};

EngineError probe_Destroy(Object *pObj) {
    auto *p = reinterpret_cast<Probe *>(pObj);
    // The call is counted before the result is looked at, so a Destroy that is made to fail counts
    // too. In that case the base Destroy is skipped and the object stays whole for another try.
    ++*p->pDestroyed;
    if (p->destroyResult != kErrNone) return p->destroyResult;
    return refobj_Destroy(pObj);
}

// Destroy is the one slot the probe replaces. The super getter and the counting functions are
// those of the base class.
const RefObjectClass kProbeClass = {
    {sizeof(Probe), refobj_GetClass, probe_Destroy}, refobj_AddRef, refobj_Release, refobj_GetRefCount};

Probe *newProbe(const Allocator *pAlloc, int *pDestroyed, bool owned) {
    EngineError e = kErrNone;
    auto *p = static_cast<Probe *>(mem_Alloc(pAlloc, sizeof(Probe), &e));
    if (p == nullptr) return nullptr;
    refobj_Init(&p->base, 1);
    // The class is set after refobj_Init, so that the probe's record is the one in place when the
    // object is released or deleted.
    p->base.base.pClass = &kProbeClass.base;
    // With an owner the last release also frees the memory. Without one the caller has to free it,
    // for example by passing the allocator to obj_Delete.
    if (owned) p->base.pOwner = pAlloc;
    p->pDestroyed = pDestroyed;
    p->destroyResult = kErrNone;
    return p;
}

TEST_F(ObjRtTest, ReleaseDestroysAtTheLastReference) {
    int destroyed = 0;
    Probe *p = newProbe(&alloc, &destroyed, true);
    ASSERT_NE(p, nullptr);
    Object *o = &p->base.base;
    refobj_AddRef(o);
    refobj_AddRef(o);
    // The count starts at 1 from refobj_Init, and two more references make 3.
    EXPECT_EQ(refobj_GetRefCount(o), 3u);
    EXPECT_EQ(refobj_Release(o), kErrNone);
    EXPECT_EQ(refobj_Release(o), kErrNone);
    // Two releases took the count from 3 to 1, and one reference still keeps the object alive.
    EXPECT_EQ(destroyed, 0);
    long before = host.outstanding();
    EXPECT_EQ(refobj_Release(o), kErrNone);  // the owner frees it
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(host.outstanding(), before - 1);

    // Without an owner only the class Destroy runs; the count stays 1.
    Probe embedded{};
    // This probe is on the stack and was zeroed, so it has no owner and a release must not try to
    // free it.
    refobj_Init(&embedded.base, 1);
    embedded.base.base.pClass = &kProbeClass.base;
    embedded.pDestroyed = &destroyed;
    EXPECT_EQ(refobj_Release(&embedded.base.base), kErrNone);
    EXPECT_EQ(destroyed, 2);
    // The count is not lowered to 0 on this path, so a further release would run Destroy again.
    EXPECT_EQ(embedded.base.refCount, 1u);

    // A release at count 0 would wrap: refused, nothing destroyed.
    embedded.base.refCount = 0;
    EXPECT_EQ(refobj_Release(&embedded.base.base), kErrInvalidArg);
    EXPECT_EQ(embedded.base.refCount, 0u);
    EXPECT_EQ(destroyed, 2);
}

TEST_F(ObjRtTest, DeleteKeepsTheMemoryWhenDestroyFails) {
    int destroyed = 0;
    Probe *p = newProbe(&alloc, &destroyed, false);
    ASSERT_NE(p, nullptr);
    p->destroyResult = kErrInvalidData;
    long before = host.outstanding();
    EXPECT_EQ(obj_Delete(&alloc, &p->base.base), kErrInvalidData);
    // A failing Destroy leaves the block with the caller, who can delete it again once the cause
    // is gone.
    EXPECT_EQ(host.outstanding(), before);
    p->destroyResult = kErrNone;
    EXPECT_EQ(obj_Delete(&alloc, &p->base.base), kErrNone);
    EXPECT_EQ(host.outstanding(), before - 1);
    // Both attempts reached Destroy, the refused one and the one that freed the block.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(obj_Delete(&alloc, nullptr), kErrNone);
}

TEST(ObjRtClassTest, SuperChainAndBaseRecords) {
    EXPECT_EQ(obj_GetClass()->GetSuper(), nullptr);
    EXPECT_EQ(refobj_GetClass()->GetSuper(), obj_GetClass());
    EXPECT_EQ(ifobj_GetClass()->GetSuper(), refobj_GetClass());
    EXPECT_EQ(obj_NoSuper(), nullptr);
    EXPECT_EQ(ifobj_GetClass()->size, sizeof(InterfaceObject));

    InterfaceObject o{};
    ASSERT_EQ(ifobj_Init(&o), kErrNone);
    EXPECT_EQ(o.base.refCount, 1u);
    EXPECT_EQ(o.value, 0u);
    // Starting from a non-null value shows that the query writes null for an id it does not know.
    void *pIface = reinterpret_cast<void *>(1);
    EXPECT_EQ(ifobj_QueryInterface(&o.base.base, 0x12345678, &pIface), kErrNone);
    EXPECT_EQ(pIface, nullptr);  // callers test the pointer, not the result
    ASSERT_EQ(ifobj_QueryInterface(&o.base.base, kIidBase, &pIface), kErrNone);
    // An interface pointer is the address of a word inside the object, and that word points to the
    // function table. This is why it is dereferenced once before a call.
    auto *ppBase = static_cast<const BaseInterface *const *>(pIface);
    EXPECT_EQ(iface_Object(ppBase), &o.base.base);

    (*ppBase)->SetValue(iface_Object(ppBase), 77);
    uint32_t v = 0;
    (*ppBase)->GetValue(iface_Object(ppBase), &v);
    EXPECT_EQ(v, 77u);

    // Unique below 2 references, counts 0 and 1 included.
    const uint32_t counts[] = {0, 1, 2, 5};
    const bool unique[] = {true, true, false, false};
    // The count is written by hand, which is harmless for a stack object that is not released
    // afterwards.
    for (int i = 0; i < 4; i++) {
        o.base.refCount = counts[i];
        EXPECT_EQ(ifobj_IsUnique(&o.base.base), unique[i]) << counts[i];
    }
}

// ---------------------------------------------------------------------------
// A class with two interfaces: the base interface and a counter interface,
// with an owned buffer from the data allocator. It overrides GetRefCount to
// show that IsUnique asks through the class record.
constexpr uint32_t kIidCounter = 0x00C0FFEE;

struct CounterIface {
    EngineError (*Add)(Object *pObj, uint32_t n);
    uint32_t (*Total)(Object *pObj);
    // Distance from the start of the object to the interface word. iface_Object needs it to get
    // from an interface pointer back to the object.
    uint32_t offset;
};

struct Counter {
    // First member, so that Object, InterfaceObject and Counter pointers to one object share an
    // address and can be cast into each other.
    InterfaceObject base;
    const CounterIface *pCounterIface;  // second interface word
    // Kept so that Destroy can give the buffer back to the allocator it came from, which may
    // differ from the one that holds the object.
    const Allocator *pDataAlloc;
    uint32_t *pHistory;                 // owned
    uint32_t extraRefs;                 // added to the count GetRefCount answers
};

struct CounterClass {
    // The base record comes first, so a pointer to the class descriptor can be cast to this wider
    // type to reach Reset.
    InterfaceObjectClass base;
    EngineError (*Reset)(Object *pObj);  // the class's own operation
    CounterIface counterIface;
};

EngineError counter_Destroy(Object *pObj);
EngineError counter_QueryInterface(Object *pObj, uint32_t id, void **ppIface);
uint32_t counter_GetRefCount(Object *pObj) {
    return refobj_GetRefCount(pObj) + reinterpret_cast<Counter *>(pObj)->extraRefs;
}
// The running total is kept in the first of the four history elements. It is unsigned and wraps
// past 32 bits without an error.
EngineError counter_Add(Object *pObj, uint32_t n) {
    reinterpret_cast<Counter *>(pObj)->pHistory[0] += n;
    return kErrNone;
}
uint32_t counter_Total(Object *pObj) { return reinterpret_cast<Counter *>(pObj)->pHistory[0]; }
EngineError counter_Reset(Object *pObj) {
    reinterpret_cast<Counter *>(pObj)->pHistory[0] = 0;
    return kErrNone;
}
const ClassDescriptor *counter_GetSuper() { return ifobj_GetClass(); }

// The slots are filled by position. The class part takes AddRef before Release, while the
// interface table takes Release before AddRef. The overriding GetRefCount is entered in both
// places, so that both routes give the same count.
const CounterClass kCounterClass = {
    {{{sizeof(Counter), counter_GetSuper, counter_Destroy}, refobj_AddRef, refobj_Release, counter_GetRefCount},
     {counter_QueryInterface, ifobj_SetValue, ifobj_GetValue, refobj_Release, refobj_AddRef, counter_GetRefCount,
      ifobj_IsUnique, offsetof(Counter, base.pBaseIface)}},
    counter_Reset,
    {counter_Add, counter_Total, offsetof(Counter, pCounterIface)},
};

EngineError counter_Destroy(Object *pObj) {
    auto *c = reinterpret_cast<Counter *>(pObj);
    // The buffer goes before the base part is torn down. The object's own memory is not freed
    // here; that is left to the owner or to obj_Delete.
    mem_Free(c->pDataAlloc, c->pHistory);
    return refobj_Destroy(pObj);
}

// Ids other than the counter's are passed to the base query, which handles kIidBase and writes
// null for the rest. The counter branch adds no reference, so a caller who keeps the pointer must
// call AddRef.
EngineError counter_QueryInterface(Object *pObj, uint32_t id, void **ppIface) {
    if (id == kIidCounter) {
        *ppIface = &reinterpret_cast<Counter *>(pObj)->pCounterIface;
        return kErrNone;
    }
    return ifobj_QueryInterface(pObj, id, ppIface);
}

EngineError counter_Init(Counter *c, const Allocator *pDataAlloc) {
    EngineError e = ifobj_Init(&c->base);
    if (e != kErrNone) return e;
    // The class and interface words are set after ifobj_Init so that Counter's own tables replace
    // those of the base class.
    c->base.base.base.pClass = &kCounterClass.base.base.base;
    c->base.pBaseIface = &kCounterClass.base.baseIface;
    c->pCounterIface = &kCounterClass.counterIface;
    c->pDataAlloc = pDataAlloc;
    c->extraRefs = 0;
    // This is the last step that can fail. When it does, nothing has been acquired, so the caller
    // just frees the object's memory.
    c->pHistory = static_cast<uint32_t *>(mem_Calloc(pDataAlloc, 4, sizeof(uint32_t), &e));
    return e;
}

EngineError counter_Create(const Allocator *pObjAlloc, const Allocator *pDataAlloc, Counter **ppOut) {
    *ppOut = nullptr;
    EngineError e = kErrNone;
    auto *c = static_cast<Counter *>(mem_Alloc(pObjAlloc, sizeof(Counter), &e));
    if (c == nullptr) return e;
    e = counter_Init(c, pDataAlloc);
    if (e != kErrNone) {
        // The memory is freed directly, without Destroy, because a failed init leaves no buffer to
        // give back.
        mem_Free(pObjAlloc, c);
        return e;
    }
    // The owner is set once init has succeeded. From here on the last release frees the object,
    // and the caller has no separate free to make.
    c->base.base.pOwner = pObjAlloc;
    *ppOut = c;
    return kErrNone;
}

TEST_F(ObjRtTest, ClassWithTwoInterfaces) {
    Counter *c = nullptr;
    ASSERT_EQ(counter_Create(&alloc, &alloc, &c), kErrNone);
    Object *o = &c->base.base.base;
    EXPECT_EQ(o->pClass->GetSuper(), ifobj_GetClass());

    // Both interfaces through the base interface, each leading back to the
    // same object by its own offset word.
    void *pBase = nullptr;
    void *pCounter = nullptr;
    ASSERT_EQ(obj_ClassAs<InterfaceObjectClass>(o)->baseIface.QueryInterface(o, kIidBase, &pBase), kErrNone);
    auto *ppBase = static_cast<const BaseInterface *const *>(pBase);
    ASSERT_EQ((*ppBase)->QueryInterface(iface_Object(ppBase), kIidCounter, &pCounter), kErrNone);
    ASSERT_NE(pCounter, nullptr);
    // The two interfaces are different words of one object, so their addresses differ although
    // both lead back to o.
    EXPECT_NE(pCounter, pBase);
    auto *ppCounter = static_cast<const CounterIface *const *>(pCounter);
    EXPECT_EQ(iface_Object(ppCounter), o);
    EXPECT_EQ(iface_Object(ppBase), o);

    (*ppCounter)->Add(iface_Object(ppCounter), 5);
    (*ppCounter)->Add(iface_Object(ppCounter), 7);
    EXPECT_EQ((*ppCounter)->Total(iface_Object(ppCounter)), 12u);
    // Reset is in neither interface and is reached through the class record.
    obj_ClassAs<CounterClass>(o)->Reset(o);
    EXPECT_EQ((*ppCounter)->Total(iface_Object(ppCounter)), 0u);

    // An unknown id: null, result 0.
    void *pNone = pBase;
    EXPECT_EQ((*ppBase)->QueryInterface(o, 42, &pNone), kErrNone);
    EXPECT_EQ(pNone, nullptr);

    // IsUnique asks the overriding GetRefCount.
    EXPECT_TRUE((*ppBase)->IsUnique(o));
    // One real reference and one extra make 2, which is no longer unique. Had IsUnique read the
    // stored count directly, it would still answer true.
    c->extraRefs = 1;
    EXPECT_FALSE((*ppBase)->IsUnique(o));
    // Put back to 0, since the count of 2 expected below must come from real references.
    c->extraRefs = 0;

    // The last release through the base interface frees object and buffer.
    (*ppBase)->AddRef(o);
    EXPECT_EQ((*ppBase)->GetRefCount(o), 2u);
    EXPECT_EQ((*ppBase)->Release(o), kErrNone);
    EXPECT_EQ((*ppBase)->Release(o), kErrNone);
}

TEST_F(ObjRtTest, CreationFailsCleanlyAtEveryAllocation) {
    for (long k = 1;; k++) {
        // Taken anew in each round, before the failure is armed, so it holds what the object and
        // its buffer must leave behind.
        long before = host.outstanding();
        host.failNth(k);
        // A non-null start shows that creation clears its output before anything can fail.
        Counter *c = reinterpret_cast<Counter *>(8);
        EngineError e = counter_Create(&alloc, &alloc, &c);
        host.resetCounts();
        if (e == kErrNone) {
            EXPECT_EQ(k, 3);  // two allocations, the third request succeeds
            EXPECT_EQ(refobj_Release(&c->base.base.base), kErrNone);
            break;
        }
        EXPECT_EQ(e, kErrOutOfMemory);
        EXPECT_EQ(c, nullptr);
        // Run 1 fails on the object itself. Run 2 fails on the buffer when the object already
        // exists, so this check covers the free inside counter_Create.
        EXPECT_EQ(host.outstanding(), before);
    }
}

}  // namespace
}  // namespace nlex
