// The object container: registration, reference counts, the refusals that
// protect referenced objects, and allocation and lock failures.
#include "runtime/objc.h"

#include <functional>

#include "runtime/service_fixture.h"

namespace nlex {
namespace {

// Each test gets an empty container, opened on the context that the base fixture set up. A test
// must leave no record held at its end, because the close in TearDown is refused while a count is
// above 0.
class ObjcTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &objects), kOk);
    }
    void TearDown() override {
        // A test that closes the container itself sets objects to null. Without that, this close
        // would run on a container that is already gone.
        if (objects != nullptr) {
            EXPECT_EQ(objc_ObjClose(objects), kOk);
        }
        // The base fixture goes last because the container was opened on its context.
        ServiceTest::TearDown();
    }
    ResultCode registerName(const char *pName) {
        // The record is a local that dies on return, so this helper relies on the container
        // keeping its own copy of the words.
        ObjcRecord w = words(0x1000, 1);
        return objc_RegisterObject(objects, pName, &w);
    }
    // The object address is invented and is compared, not followed. The 77 is a count that
    // registration must ignore: after one get the first test expects 1, not 78.
    static ObjcRecord words(uintptr_t object, uint32_t tag) {
        return ObjcRecord{kObjcKindComponent, nullptr, HandlePair{reinterpret_cast<void *>(object), tag}, 0, 77};
    }

    ObjContainer *objects = nullptr;
};

TEST_F(ObjcTest, RegisteringTwiceReplacesTheWordsAndKeepsTheCount) {
    ObjcRecord first = words(0x1000, 1);
    ASSERT_EQ(objc_RegisterObject(objects, "LINGDB", &first), kOk);
    ObjcRecord *pHeld = nullptr;
    ASSERT_EQ(objc_GetObject(objects, "LINGDB", &pHeld), kOk);
    EXPECT_EQ(pHeld->refCount, 1u);  // the registrant's count is not taken over
    ObjcRecord second = words(0x2000, 2);
    // Registering over a held name is allowed, although unregistering one is refused. The record
    // is updated in place, so pHeld stays valid.
    ASSERT_EQ(objc_RegisterObject(objects, "LINGDB", &second), kOk);
    EXPECT_EQ(pHeld->hObject.pObj, reinterpret_cast<void *>(0x2000));  // the holder sees the new words
    EXPECT_EQ(pHeld->hObject.tag, 2u);
    EXPECT_EQ(pHeld->refCount, 1u);
    // One get was made, so one release is enough for the unregister to pass. The second
    // registration added no count of its own.
    EXPECT_EQ(objc_ReleaseObject(objects, "LINGDB"), kOk);
    EXPECT_EQ(objc_UnregisterObject(objects, "LINGDB"), kOk);
}

TEST_F(ObjcTest, CountsRiseAndFallAndReleaseBelowZeroIsRefused) {
    ASSERT_EQ(registerName("FE_DEPES"), kOk);
    ObjcRecord *p = nullptr;
    EXPECT_EQ(objc_GetObject(objects, "FE_DEPES", &p), kOk);
    EXPECT_EQ(objc_GetObject(objects, "FE_DEPES", &p), kOk);
    EXPECT_EQ(p->refCount, 2u);
    EXPECT_EQ(objc_ReleaseObject(objects, "FE_DEPES"), kOk);
    EXPECT_EQ(objc_ReleaseObject(objects, "FE_DEPES"), kOk);
    // Two gets were matched by two releases, so this third one finds the count at 0. It is refused
    // rather than wrapped, and p can still be read because the record stays until it is
    // unregistered.
    EXPECT_EQ(objc_ReleaseObject(objects, "FE_DEPES"), 0x8B602011u);
    EXPECT_EQ(p->refCount, 0u);
    EXPECT_EQ(objc_GetObject(objects, "FE_DEPES", &p), kOk);  // still registered at 0
    EXPECT_EQ(objc_ReleaseObject(objects, "FE_DEPES"), kOk);
}

TEST_F(ObjcTest, UnregisterAndCloseWaitForTheLastRelease) {
    ASSERT_EQ(registerName("SYNTHSTREAM"), kOk);
    ObjcRecord *p = nullptr;
    ASSERT_EQ(objc_GetObject(objects, "SYNTHSTREAM", &p), kOk);
    EXPECT_EQ(objc_UnregisterObject(objects, "SYNTHSTREAM"), 0x8B602011u);
    // A refused close leaves the container open, so the calls below may go on using it.
    EXPECT_EQ(objc_ObjClose(objects), 0x8B602011u);
    EXPECT_EQ(p->hObject.pObj, reinterpret_cast<void *>(0x1000));  // left whole and usable
    ASSERT_EQ(objc_ReleaseObject(objects, "SYNTHSTREAM"), kOk);
    EXPECT_EQ(objc_UnregisterObject(objects, "SYNTHSTREAM"), kOk);
    // The address 8 is a marker that is not followed. Finding it unchanged shows that a failed get
    // does not write its output.
    ObjcRecord *untouched = reinterpret_cast<ObjcRecord *>(8);
    EXPECT_EQ(objc_GetObject(objects, "SYNTHSTREAM", &untouched), 0x8B602014u);
    EXPECT_EQ(untouched, reinterpret_cast<ObjcRecord *>(8));
}

TEST_F(ObjcTest, CloseWithRecordsLeftUnreferencedFreesThem) {
    ASSERT_EQ(registerName("A"), kOk);
    ASSERT_EQ(registerName("B"), kOk);
    ObjcRecord *p = nullptr;
    ASSERT_EQ(objc_GetObject(objects, "A", &p), kOk);
    // A was taken and given back, B was not taken at all. Both stand at 0, so neither holds up the
    // close.
    ASSERT_EQ(objc_ReleaseObject(objects, "A"), kOk);
    EXPECT_EQ(objc_ObjClose(objects), kOk);
    objects = nullptr;
}

TEST_F(ObjcTest, NeverRegisteredNamesAndCase) {
    ObjcRecord *p = nullptr;
    EXPECT_EQ(objc_UnregisterObject(objects, "INET"), 0x89002014u);  // the map's own code
    // Get and release report an absent name with the container's code, while unregister passes on
    // a different one. A caller that tests for absence by the whole code must know which call it
    // made.
    EXPECT_EQ(objc_GetObject(objects, "INET", &p), 0x8B602014u);
    EXPECT_EQ(objc_ReleaseObject(objects, "INET"), 0x8B602014u);
    ASSERT_EQ(registerName("LINGDB"), kOk);
    // Names are compared with case, so the lower-case spelling counts as absent.
    EXPECT_EQ(objc_GetObject(objects, "lingdb", &p), 0x8B602014u);
    EXPECT_EQ(objc_UnregisterObject(objects, "LINGDB"), kOk);
}

TEST_F(ObjcTest, CountStopsAtItsLimitInsteadOfWrapping) {
    ASSERT_EQ(registerName("PHONMAP"), kOk);
    ObjcRecord *p = nullptr;
    // The loop brings the count to 65535, the highest value it may take. ASSERT ends the test at
    // the first failure instead of reporting thousands.
    for (uint32_t i = 0; i < 0xFFFF; ++i) ASSERT_EQ(objc_GetObject(objects, "PHONMAP", &p), kOk) << i;
    EXPECT_EQ(p->refCount, 0xFFFFu);
    ObjcRecord *untouched = nullptr;
    EXPECT_EQ(objc_GetObject(objects, "PHONMAP", &untouched), 0x8B602011u);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(p->refCount, 0xFFFFu);
    EXPECT_EQ(objc_UnregisterObject(objects, "PHONMAP"), 0x8B602011u);  // still held
    // Exactly 65535 releases bring the count back to 0, which the unregister below needs. The
    // refused get must not have added one.
    for (uint32_t i = 0; i < 0xFFFF; ++i) ASSERT_EQ(objc_ReleaseObject(objects, "PHONMAP"), kOk) << i;
    EXPECT_EQ(objc_UnregisterObject(objects, "PHONMAP"), kOk);
}

TEST_F(ObjcTest, ArgumentChecks) {
    ObjcRecord w = words(0x1000, 1);
    ObjcRecord *p = nullptr;
    EXPECT_EQ(objc_RegisterObject(nullptr, "A", &w), 0x8B602007u);
    EXPECT_EQ(objc_RegisterObject(objects, nullptr, &w), 0x8B602007u);
    EXPECT_EQ(objc_RegisterObject(objects, "A", nullptr), 0x8B602007u);
    // No record "A" exists here, yet the answer is the argument error and not the one for an
    // absent name. The output pointer is therefore checked before the lookup.
    EXPECT_EQ(objc_GetObject(objects, "A", nullptr), 0x8B602007u);
    EXPECT_EQ(objc_GetObject(nullptr, "A", &p), 0x8B602007u);
    EXPECT_EQ(objc_ReleaseObject(objects, nullptr), 0x8B602007u);
    EXPECT_EQ(objc_UnregisterObject(objects, nullptr), 0x8B602007u);
    EXPECT_EQ(objc_ObjClose(nullptr), 0x8B602007u);
}

TEST_F(ObjcTest, OpenResolvesItsContext) {
    ObjContainer *other = reinterpret_cast<ObjContainer *>(8);
    // A pair with the wrong tag is refused by the context check, the output
    // untouched; the null pair resolves to the empty context, which has no
    // heap.
    EXPECT_EQ(objc_ObjOpen(0, hContext.pObj, 1234, &other), 0x81606008u);
    EXPECT_EQ(other, reinterpret_cast<ObjContainer *>(8));
    EXPECT_EQ(objc_ObjOpen(0, nullptr, 0, &other), 0x8B60200Au);
    EXPECT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, nullptr), 0x8B602007u);
}

TEST_F(ObjcTest, EveryAllocationFailureOfOpenAndRegisterIsClean) {
    // The fixture's own container is already open, so its blocks are part of this baseline.
    const long before = host.outstanding();
    // Run k makes the k-th allocation fail. If open and register together need n allocations, runs
    // 1 to n fail and run n + 1 succeeds and ends the loop.
    for (long k = 1;; ++k) {
        host.failNth(k);
        ObjContainer *other = nullptr;
        ResultCode rc = objc_ObjOpen(0, hContext.pObj, hContext.tag, &other);
        if (rc_Ok(rc)) {
            ObjcRecord w = words(0x1000, 1);
            rc = objc_RegisterObject(other, "LINGDB", &w);
        }
        // Fewer than k requests means the planned failure was not reached. The count is read
        // before the close below can touch the host.
        bool done = host.requests() < k;
        host.failNth(0);
        // The container exists here when open succeeded, even if register then failed. It must
        // close normally, or the block count would not return to the baseline.
        if (other != nullptr) {
            EXPECT_EQ(objc_ObjClose(other), kOk);
        }
        if (done) {
            EXPECT_EQ(rc, kOk);
            break;
        }
        EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << k;
        EXPECT_EQ(host.outstanding(), before) << k;
    }
}

TEST_F(ObjcTest, LockFailureIsReturnedAndChangesNothing) {
    ASSERT_EQ(registerName("A"), kOk);
    ObjcRecord *p = nullptr;
    locks.failNth(test::LockTable::Op::Enter, 1, 0x81402000u);
    EXPECT_EQ(objc_GetObject(objects, "A", &p), 0x81402000u);
    EXPECT_EQ(p, nullptr);
    // A release at count 0 is refused, which proves that the count did not move. Had the get
    // counted before it failed, this would answer kOk.
    EXPECT_EQ(objc_ReleaseObject(objects, "A"), 0x8B602011u);  // the failed get took nothing
    locks.failNth(test::LockTable::Op::Enter, 1, 0x81402000u);
    EXPECT_EQ(objc_UnregisterObject(objects, "A"), 0x81402000u);
    ASSERT_EQ(objc_GetObject(objects, "A", &p), kOk);  // still registered
    EXPECT_EQ(objc_ReleaseObject(objects, "A"), kOk);
}

// A lock that fails to leave (the host still leaves it) makes a successful
// operation fail with the host's code; an operation that failed already
// keeps its own code. The work is done either way.
TEST_F(ObjcTest, FailingLockLeaveReplacesASuccessOnly) {
    constexpr ResultCode kLeave = 0x81402003u;
    ObjcRecord *p = nullptr;
    struct Case {
        const char *name;
        std::function<ResultCode()> op;
        ResultCode rc;
    };
    // The cases share one container and depend on their order. "register" and "get" do their work
    // despite the failing answer, so A is held at 1 for the two "while held" cases, and "release"
    // brings it to 0 for the one after. Moving a case changes the codes expected from the others.
    const Case cases[] = {
        {"register", [&] { return registerName("A"); }, kLeave},
        {"get", [&] { return objc_GetObject(objects, "A", &p); }, kLeave},
        {"get absent", [&] { return objc_GetObject(objects, "B", &p); }, 0x8B602014u},
        {"unregister while held", [&] { return objc_UnregisterObject(objects, "A"); }, 0x8B602011u},
        {"close while held", [&] { return objc_ObjClose(objects); }, 0x8B602011u},
        {"release", [&] { return objc_ReleaseObject(objects, "A"); }, kLeave},
        {"release at 0", [&] { return objc_ReleaseObject(objects, "A"); }, 0x8B602011u},
        {"release absent", [&] { return objc_ReleaseObject(objects, "B"); }, 0x8B602014u},
        {"unregister absent", [&] { return objc_UnregisterObject(objects, "B"); }, 0x89002014u},
        {"unregister", [&] { return objc_UnregisterObject(objects, "A"); }, kLeave},
    };
    for (const Case &c : cases) {
        // The failure is set anew for each case and hits the first leave that follows.
        locks.failNth(test::LockTable::Op::Leave, 1, kLeave);
        EXPECT_EQ(c.op(), c.rc) << c.name;
        EXPECT_EQ(locks.held(), 0) << c.name;
    }
    EXPECT_EQ(objc_GetObject(objects, "A", &p), 0x8B602014u);  // the unregister was done

    // Close: the failing leave is answered and the container is gone.
    ASSERT_EQ(registerName("A"), kOk);
    locks.failNth(test::LockTable::Op::Leave, 1, kLeave);
    EXPECT_EQ(objc_ObjClose(objects), kLeave);
    // After a failing leave alone the container is gone, so this close must not be repeated,
    // unlike one whose lock could not be destroyed.
    objects = nullptr;
}

// A lock the host fails to destroy is answered by the close; the emptied
// container keeps the lock, and another close finishes the work.
TEST_F(ObjcTest, FailingLockDestroyIsAnsweredAndTheCloseCanBeRepeated) {
    constexpr ResultCode kDestroy = 0x81402011u;
    ASSERT_EQ(registerName("A"), kOk);
    locks.failNth(test::LockTable::Op::Destroy, 1, kDestroy);
    EXPECT_EQ(objc_ObjClose(objects), kDestroy);
    // The lock that could not be destroyed is still alive, and it is what the repeated close has
    // to deal with.
    EXPECT_EQ(locks.live(), 1);
    // It fails again: the container is still there for a third close.
    locks.failNth(test::LockTable::Op::Destroy, 1, kDestroy);
    EXPECT_EQ(objc_ObjClose(objects), kDestroy);
    EXPECT_EQ(objc_ObjClose(objects), kOk);
    objects = nullptr;

    ObjContainer *other = nullptr;
    ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &other), kOk);
    // Both failures are armed for one close. The leave comes before the destroy, so its code is
    // the answer, but the lock survives and a second close is still needed.
    locks.failNth(test::LockTable::Op::Leave, 1, 0x81402003u);
    locks.failNth(test::LockTable::Op::Destroy, 1, kDestroy);
    EXPECT_EQ(objc_ObjClose(other), 0x81402003u);  // the first failure
    EXPECT_EQ(objc_ObjClose(other), kOk);
}

}  // namespace
}  // namespace nlex
