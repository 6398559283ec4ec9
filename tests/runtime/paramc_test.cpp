// The parameter container: store and read, integer forms, listeners with
// veto, delete rules, nested backup points and their restore.
#include "runtime/paramc.h"

#include <functional>
#include <string>
#include <vector>

#include "runtime/service_fixture.h"

namespace nlex {
namespace {

// A listener that records its calls and can veto or fail its check.
struct Recorder {
    // Both callbacks append here, so one list shows the checks and the notifications in the order
    // in which the container made them.
    std::vector<std::string> calls;
    std::string tag;
    std::string vetoName;  // its check clears the accept flag for this name
    // Handed back by check whatever the accept flag says, so a test can produce a failing check
    // without a veto.
    ResultCode checkRc = kOk;

    // The call is recorded before the veto is applied, so a vetoed name still shows up in calls.
    // The flag is cleared but not set to 1 here: the container must pass it in as accepting. An
    // empty vetoName equals no real name, so by default nothing is vetoed.
    static ResultCode check(void *pSelf, const char *pName, const char *pValue, int *pAccept) {
        auto *self = static_cast<Recorder *>(pSelf);
        self->calls.push_back(self->tag + "check " + pName + "=" + pValue);
        if (self->vetoName == pName) *pAccept = 0;
        return self->checkRc;
    }
    // Answers a failing code on purpose. Stores watched by a Recorder are still expected to return
    // kOk, which shows that a notification cannot undo or fail a change that was already made.
    static ResultCode notify(void *pSelf, const char *pName, const char *pValue) {
        auto *self = static_cast<Recorder *>(pSelf);
        self->calls.push_back(self->tag + "notify " + pName + "=" + pValue);
        return 0x80000001u;  // ignored
    }
};

class ParamcTest : public test::ServiceTest {
protected:
    // The base fixture has to run first, because the container is opened on its context. A fatal
    // failure here makes the test body be skipped, while TearDown still runs.
    void SetUp() override {
        ServiceTest::SetUp();
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &params), kOk);
    }
    // A test that closes the container itself sets params to null, so it is not closed twice. The
    // close has to come before the base TearDown, while the context and its services still exist.
    void TearDown() override {
        if (params != nullptr) {
            EXPECT_EQ(paramc_ObjClose(params), kOk);
        }
        ServiceTest::TearDown();
    }
    // The value as text, or "<absent>".
    std::string get(const char *pName) {
        const char *pText = nullptr;
        ResultCode rc = paramc_GetString(params, pName, &pText);
        // Absence is the one failure allowed here. Any other code is reported as a test failure
        // but still comes back as "<absent>", so the caller's comparison goes on.
        if (rc_Failed(rc)) {
            EXPECT_EQ(rc, 0x8B702014u);
            EXPECT_EQ(pText, nullptr);
            return "<absent>";
        }
        // The conversion to std::string copies the text, so the result stays valid when a later
        // store reuses or replaces the container's buffer.
        return pText;
    }
    // Registers the same object and function pair that unlisten passes for removal. A null name
    // stands for the list that hears about all names.
    ResultCode listen(const char *pName, Recorder *pRecorder) {
        return paramc_AddListener(params, pName, pRecorder, Recorder::check, Recorder::notify);
    }
    ResultCode unlisten(const char *pName, Recorder *pRecorder) {
        return paramc_RemoveListener(params, pName, pRecorder, Recorder::check, Recorder::notify);
    }

    ParamContainer *params = nullptr;
};

TEST_F(ParamcTest, StoreAndReadInPlace) {
    EXPECT_EQ(get("langcode"), "<absent>");
    ASSERT_EQ(paramc_SetString(params, "langcode", "enu"), kOk);
    const void *pData = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(paramc_GetParam(params, "langcode", &pData, &size), kOk);
    // The three letters and the terminator: a text store counts the zero byte in the size.
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(static_cast<const char *>(pData), "enu");
    // Shorter values reuse the buffer, longer ones get a new one.
    ASSERT_EQ(paramc_SetString(params, "langcode", "e"), kOk);
    EXPECT_EQ(get("langcode"), "e");
    ASSERT_EQ(paramc_SetString(params, "langcode", "a much longer value"), kOk);
    EXPECT_EQ(get("langcode"), "a much longer value");
    ASSERT_EQ(paramc_SetString(params, "empty", ""), kOk);
    ASSERT_EQ(paramc_GetParam(params, "empty", &pData, &size), kOk);
    // An empty text is a stored value of one byte, its terminator, and so differs from an absent
    // name.
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(get("LANGCODE"), "<absent>");  // names are case-sensitive
    // Both outputs still hold the results for "empty", so the null and the 0 below show that the
    // failing read clears them.
    ASSERT_EQ(paramc_GetParam(params, "nothing", &pData, &size), 0x8B702014u);
    EXPECT_EQ(pData, nullptr);
    EXPECT_EQ(size, 0u);
    // Releasing a null value is allowed as long as the container is given; a null container is
    // refused in ArgumentChecks.
    EXPECT_EQ(paramc_ReleaseValue(params, nullptr), kOk);
}

TEST_F(ParamcTest, IntegerForms) {
    // The integer is stored as unsigned decimal text: -1 becomes 4294967295, which is 2^32 - 1.
    // Reading it as signed wraps it back to -1.
    ASSERT_EQ(paramc_SetInt(params, "n", -1), kOk);
    EXPECT_EQ(get("n"), "4294967295");
    // Both outputs start nonzero, so a later 0 can only have been written by the call.
    int32_t i = 7;
    uint32_t u = 7;
    EXPECT_EQ(paramc_GetInt(params, "n", &i), kOk);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(paramc_GetUInt(params, "n", &u), kOk);
    EXPECT_EQ(u, 0xFFFFFFFFu);

    // One text with the results of both readers. Even a text without digits is expected to be read
    // with kOk and the value 0; failure is kept for absent names.
    struct Case {
        const char *text;
        int32_t asInt;
        uint32_t asUInt;
    };
    // Leading blanks and tabs and one sign are skipped, and reading stops at the first other
    // character. Values wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 is
    // 2^31, which is INT32_MIN when signed. A minus sign is no number for the unsigned reader, so
    // "-12abc" gives 0 there and -12 as signed.
    const Case cases[] = {
        {"", 0, 0},           {" \t-12abc", -12, 0}, {"+5", 5, 5},       {"abc", 0, 0},
        {"4294967297", 1, 1}, {"-", 0, 0},           {" 2147483648", INT32_MIN, 2147483648u},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(paramc_SetString(params, "v", c.text), kOk);
        EXPECT_EQ(paramc_GetInt(params, "v", &i), kOk);
        EXPECT_EQ(i, c.asInt) << c.text;
        EXPECT_EQ(paramc_GetUInt(params, "v", &u), kOk);
        EXPECT_EQ(u, c.asUInt) << c.text;
    }
    // Set back to 7 so that the 0 checked below proves that the output is written for an absent
    // name too.
    i = 7;
    EXPECT_EQ(paramc_GetInt(params, "absent", &i), 0x8B702014u);
    EXPECT_EQ(i, 0);
}

TEST_F(ParamcTest, NumbersAreReadWithinTheStoredSize) {
    // Three bytes without a terminator: the reader must stop at the size.
    ASSERT_EQ(paramc_SetParam(params, "raw", "12345", 3), kOk);
    int32_t i = 0;
    EXPECT_EQ(paramc_GetInt(params, "raw", &i), kOk);
    // The result is 123 and not 12345, because the stored size of 3 cuts off the last two digits.
    EXPECT_EQ(i, 123);
}

TEST_F(ParamcTest, UnchangedValueCallsNoListenerAndSavesOnce) {
    ASSERT_EQ(paramc_SetString(params, "readmode", "1"), kOk);
    Recorder r;
    // The listener is added after the first store, so its list begins with the change to "2".
    ASSERT_EQ(listen("readmode", &r), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    ASSERT_EQ(paramc_SetString(params, "readmode", "2"), kOk);
    ASSERT_EQ(paramc_SetString(params, "readmode", "2"), kOk);
    // Two stores of "2" give one check and one notification, since the second finds the value
    // already there.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"check readmode=2", "notify readmode=2"}));
    // A second real change under the same backup point. It must not replace the saved "1" with
    // "2", or the restore would stop halfway.
    ASSERT_EQ(paramc_SetString(params, "readmode", "3"), kOk);
    ASSERT_EQ(paramc_RestoreBackupPoint(params, bp), kOk);
    EXPECT_EQ(get("readmode"), "1");  // the value before the first change
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), kOk);
    // The recorder is a local object, so it is taken off the list before it goes out of scope and
    // the container is closed.
    EXPECT_EQ(unlisten("readmode", &r), kOk);
}

TEST_F(ParamcTest, ListenersOfTheNameRunBeforeGlobalOnesAndSeeNewNames) {
    ASSERT_EQ(paramc_SetString(params, "voice", "a"), kOk);
    Recorder own, global;
    own.tag = "own ";
    global.tag = "all ";
    // A listener can be tied only to a name that exists, and "nothing" was not stored.
    EXPECT_EQ(listen("nothing", &own), 0x8B702014u);
    ASSERT_EQ(listen(nullptr, &global), kOk);
    ASSERT_EQ(listen("voice", &own), kOk);
    ASSERT_EQ(paramc_SetString(params, "voice", "b"), kOk);
    // This name did not exist before and has no list of its own, so the recorder for all names
    // hears of it and the one on "voice" does not.
    ASSERT_EQ(paramc_SetString(params, "fresh", "x"), kOk);
    EXPECT_EQ(own.calls, (std::vector<std::string>{"own check voice=b", "own notify voice=b"}));
    EXPECT_EQ(global.calls, (std::vector<std::string>{"all check voice=b", "all notify voice=b", "all check fresh=x",
                                                      "all notify fresh=x"}));
    // A listener without a check is told only; one without notify is refused.
    EXPECT_EQ(paramc_AddListener(params, "", &own, Recorder::check, nullptr), 0x8B702007u);
    // Registered with a null name and removed with an empty one: both address the list for all
    // names. The repeated removal finds nothing and answers the code for absence.
    EXPECT_EQ(unlisten("", &global), kOk);
    EXPECT_EQ(unlisten("", &global), 0x8B702014u);
    EXPECT_EQ(unlisten("voice", &own), kOk);
    EXPECT_EQ(unlisten("voice", &own), 0x8B702014u);
    // A name that was never stored gives the same answer as a known name without this listener.
    EXPECT_EQ(unlisten("gone", &own), 0x8B702014u);
}

TEST_F(ParamcTest, VetoAndFailingCheckLeaveTheValue) {
    ASSERT_EQ(paramc_SetString(params, "readmode", "1"), kOk);
    Recorder r;
    r.vetoName = "readmode";
    ASSERT_EQ(listen("readmode", &r), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    // The check itself returns kOk here. The cleared accept flag alone makes the store fail with
    // its own code for a veto.
    EXPECT_EQ(paramc_SetString(params, "readmode", "2"), 0x8B70200Fu);
    EXPECT_EQ(get("readmode"), "1");
    r.vetoName.clear();
    // Now the flag stays set but the check fails, and the store hands the check's code through
    // unchanged.
    r.checkRc = 0x81234567u;
    EXPECT_EQ(paramc_SetString(params, "readmode", "3"), 0x81234567u);
    EXPECT_EQ(get("readmode"), "1");
    // Neither refused store went on to its notification, so a listener is not told of a change
    // that did not happen.
    for (const std::string &call : r.calls) EXPECT_EQ(call.find("notify"), std::string::npos) << call;
    // Nothing was recorded either: the restore has nothing to do.
    r.calls.clear();
    // A recorded change would be stored again here and pass through the check, so an empty call
    // list shows that the refused stores saved nothing.
    EXPECT_EQ(paramc_RestoreBackupPoint(params, bp), kOk);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), kOk);
    EXPECT_EQ(unlisten("readmode", &r), kOk);
}

TEST_F(ParamcTest, DeleteRules) {
    EXPECT_EQ(paramc_DeleteParam(params, "absent"), 0x8B702014u);
    ASSERT_EQ(paramc_SetString(params, "p", "v"), kOk);
    Recorder r;
    ASSERT_EQ(listen("p", &r), kOk);
    // A listener on the name blocks the delete, and the value stays readable.
    EXPECT_EQ(paramc_DeleteParam(params, "p"), 0x8B702011u);
    EXPECT_EQ(get("p"), "v");
    ASSERT_EQ(unlisten("p", &r), kOk);
    EXPECT_EQ(paramc_DeleteParam(params, "p"), kOk);  // an emptied list does not block
    EXPECT_EQ(get("p"), "<absent>");
    EXPECT_TRUE(r.calls.empty());  // listeners are neither asked nor told
}

TEST_F(ParamcTest, RestoreBringsBackOldValuesAndRemovesNewNames) {
    ASSERT_EQ(paramc_SetString(params, "old", "before"), kOk);
    ASSERT_EQ(paramc_SetString(params, "gone", "here"), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    // Four kinds of change follow under the backup point: "old" is overwritten, "new" and "held"
    // are created, and "gone" is deleted.
    ASSERT_EQ(paramc_SetString(params, "old", "during"), kOk);
    ASSERT_EQ(paramc_SetString(params, "new", "made"), kOk);
    ASSERT_EQ(paramc_SetString(params, "held", "made"), kOk);
    ASSERT_EQ(paramc_DeleteParam(params, "gone"), kOk);
    Recorder r;
    // Added after "held" was stored, so the calls compared below come from the restore alone.
    ASSERT_EQ(listen("held", &r), kOk);
    ASSERT_EQ(paramc_RestoreBackupPoint(params, bp), kOk);
    EXPECT_EQ(get("old"), "before");
    EXPECT_EQ(get("new"), "<absent>");
    // "held" did not exist at the backup point and should be deleted, but its listener blocks
    // that. The restore stores an empty text instead, which passes through check and notify like
    // any other store.
    EXPECT_EQ(get("held"), "");  // a listener keeps the name: it becomes the empty text
    EXPECT_EQ(get("gone"), "here");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"check held=", "notify held="}));
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), kOk);
    // Once freed, the point is no longer known to the container: freeing or restoring it again is
    // answered as an invalid argument.
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), 0x8B702007u);
    EXPECT_EQ(paramc_RestoreBackupPoint(params, bp), 0x8B702007u);
    EXPECT_EQ(unlisten("held", &r), kOk);
}

TEST_F(ParamcTest, RestoreWalksNamesInOrderAndGoesOnPastAVeto) {
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(paramc_SetString(params, name, "0"), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    // The changes are made in the order c, b, a, while the calls below come as a, b, c. The walk
    // thus follows the names and not the order of the changes.
    for (const char *name : {"c", "b", "a"}) ASSERT_EQ(paramc_SetString(params, name, "1"), kOk);
    Recorder r;
    r.vetoName = "b";
    ASSERT_EQ(listen(nullptr, &r), kOk);
    // The veto on "b" becomes the answer of the whole restore although "a" and "c" were put back.
    // A caller cannot conclude from a failure that nothing was restored.
    EXPECT_EQ(paramc_RestoreBackupPoint(params, bp), 0x8B70200Fu);
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"check a=0", "notify a=0", "check b=0", "check c=0", "notify c=0"}));
    EXPECT_EQ(get("a"), "0");
    EXPECT_EQ(get("b"), "1");  // the vetoed name keeps its changed value
    EXPECT_EQ(get("c"), "0");
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), kOk);
    EXPECT_EQ(unlisten(nullptr, &r), kOk);
}

TEST_F(ParamcTest, NestedBackupPointsEachRestoreTheirOwnState) {
    ASSERT_EQ(paramc_SetString(params, "x", "0"), kOk);
    ParamBackupPoint *a = nullptr;
    ParamBackupPoint *b = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &a), kOk);
    ASSERT_EQ(paramc_SetString(params, "x", "1"), kOk);
    ASSERT_EQ(paramc_SetString(params, "y", "1"), kOk);
    ASSERT_EQ(paramc_SetBackupPoint(params, &b), kOk);
    // Point b saves x as "1", the value at its own start. Point a already holds "0" from the first
    // change and must keep it.
    ASSERT_EQ(paramc_SetString(params, "x", "2"), kOk);
    ASSERT_EQ(paramc_SetString(params, "z", "2"), kOk);  // saved in both as not existing

    // Undoes what happened after b was set: x goes from "2" to "1" and z disappears, while y was
    // made earlier and stays.
    ASSERT_EQ(paramc_RestoreBackupPoint(params, b), kOk);
    EXPECT_EQ(get("x"), "1");
    EXPECT_EQ(get("y"), "1");
    EXPECT_EQ(get("z"), "<absent>");
    // The inner point is freed before the outer one is restored, so the outer one must hold all it
    // needs by itself.
    ASSERT_EQ(paramc_FreeBackupPoint(params, b), kOk);
    ASSERT_EQ(paramc_RestoreBackupPoint(params, a), kOk);
    EXPECT_EQ(get("x"), "0");
    // y was created between the two points, so a alone knows that it did not exist, and it goes
    // only now.
    EXPECT_EQ(get("y"), "<absent>");
    EXPECT_EQ(get("z"), "<absent>");
    ASSERT_EQ(paramc_FreeBackupPoint(params, a), kOk);
}

// The restore holds the lock over its whole walk (the saved map is read
// under it), not only inside each store and delete it makes.
TEST_F(ParamcTest, RestoreHoldsTheLockForTheWholeWalk) {
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(paramc_SetString(params, name, "0"), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    for (const char *name : {"a", "b", "c", "d"}) ASSERT_EQ(paramc_SetString(params, name, "1"), kOk);
    // Notes how often the lock is held at the moment of each check, which lets the test look
    // inside a running restore.
    struct Watch {
        test::LockTable *pLocks;
        std::vector<long> held;
        static ResultCode check(void *pSelf, const char *, const char *, int *) {
            auto *self = static_cast<Watch *>(pSelf);
            self->held.push_back(self->pLocks->held());
            return kOk;
        }
        static ResultCode notify(void *, const char *, const char *) { return kOk; }
    } watch{&locks, {}};
    ASSERT_EQ(paramc_AddListener(params, nullptr, &watch, Watch::check, Watch::notify), kOk);
    // Taken after the listener was added, so the differences below count the restore alone.
    const long enters = locks.count(test::LockTable::Op::Enter);
    const long leaves = locks.count(test::LockTable::Op::Leave);
    EXPECT_EQ(paramc_RestoreBackupPoint(params, bp), kOk);
    // Three stores and one delete share a single enter. Locking for each name would also show the
    // lock as held inside the checks, so this count is what tells the two apart.
    EXPECT_EQ(locks.count(test::LockTable::Op::Enter) - enters, 1);
    EXPECT_EQ(locks.count(test::LockTable::Op::Leave) - leaves, 1);
    EXPECT_EQ(watch.held, (std::vector<long>{1, 1, 1}));  // a, b, c stored again; d deleted unasked
    EXPECT_EQ(get("a") + get("b") + get("c") + get("d"), "000<absent>");
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), kOk);
    EXPECT_EQ(paramc_RemoveListener(params, nullptr, &watch, Watch::check, Watch::notify), kOk);
}

// A lock that fails to leave (the host still leaves it) makes a successful
// operation fail with the host's code; an operation that failed already
// keeps its own code. The work is done either way.
TEST_F(ParamcTest, FailingLockLeaveReplacesASuccessOnly) {
    constexpr ResultCode kLeave = 0x81402003u;
    Recorder r;
    r.vetoName = "vetoed";
    ParamBackupPoint *bp = nullptr;
    const char *pText = nullptr;
    int32_t number = 0;
    // The operation is kept as a callable so that it runs inside the loop, after the lock failure
    // for its row has been armed.
    struct Case {
        const char *name;
        std::function<ResultCode()> op;
        ResultCode rc;
    };
    // The rows depend on each other and must keep this order: "set" makes the p that later rows
    // read and delete, "listen to all" installs the veto for "set vetoed", and "set backup point"
    // fills bp, which the lambdas capture by reference.
    const Case cases[] = {
        {"set", [&] { return paramc_SetString(params, "p", "v"); }, kLeave},
        {"set unchanged", [&] { return paramc_SetString(params, "p", "v"); }, kLeave},
        {"get", [&] { return paramc_GetString(params, "p", &pText); }, kLeave},
        {"get absent", [&] { return paramc_GetString(params, "absent", &pText); }, 0x8B702014u},
        {"get int absent", [&] { return paramc_GetInt(params, "absent", &number); }, 0x8B702014u},
        {"listen to all", [&] { return listen(nullptr, &r); }, kLeave},
        {"set vetoed", [&] { return paramc_SetString(params, "vetoed", "v"); }, 0x8B70200Fu},
        {"listen to absent", [&] { return listen("absent", &r); }, 0x8B702014u},
        {"set backup point", [&] { return paramc_SetBackupPoint(params, &bp); }, kLeave},
        {"set during it", [&] { return paramc_SetString(params, "q", "w"); }, kLeave},
        {"delete absent", [&] { return paramc_DeleteParam(params, "absent"); }, 0x8B702014u},
        {"delete", [&] { return paramc_DeleteParam(params, "p"); }, kLeave},
        {"restore", [&] { return paramc_RestoreBackupPoint(params, bp); }, kLeave},
        {"free backup point", [&] { return paramc_FreeBackupPoint(params, bp); }, kLeave},
        {"free it again", [&] { return paramc_FreeBackupPoint(params, bp); }, 0x8B702007u},
        {"unlisten", [&] { return unlisten(nullptr, &r); }, kLeave},
        {"unlisten again", [&] { return unlisten(nullptr, &r); }, 0x8B702014u},
    };
    for (const Case &c : cases) {
        // Armed anew for each row, so the first leave made by that operation is the one that
        // fails.
        locks.failNth(test::LockTable::Op::Leave, 1, kLeave);
        EXPECT_EQ(c.op(), c.rc) << c.name;
        // The lock is free again after the failed leave, otherwise the next row would start with
        // it held.
        EXPECT_EQ(locks.held(), 0) << c.name;
    }
    // p was deleted and q created under the backup point, so both values show that the restore did
    // its work although it answered a failure.
    EXPECT_EQ(get("p"), "v");  // the restore put it back
    EXPECT_EQ(get("q"), "<absent>");
    EXPECT_EQ(get("vetoed"), "<absent>");
}

// A lock the host fails to destroy is answered by the close; the emptied
// container keeps the lock, and another close finishes the work.
TEST_F(ParamcTest, FailingLockDestroyIsAnsweredAndTheCloseCanBeRepeated) {
    constexpr ResultCode kDestroy = 0x81402011u;
    Recorder r;
    // The container is given a value, a listener and a backup point with a saved value, so the
    // first close has one of each to free before it reaches the lock.
    ASSERT_EQ(paramc_SetString(params, "p", "v"), kOk);
    ASSERT_EQ(listen("p", &r), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    ASSERT_EQ(paramc_SetString(params, "p", "w"), kOk);
    locks.failNth(test::LockTable::Op::Destroy, 1, kDestroy);
    EXPECT_EQ(paramc_ObjClose(params), kDestroy);
    // The lock is still alive, which means params must stay a valid container for the second
    // close.
    EXPECT_EQ(locks.live(), 1);
    EXPECT_EQ(paramc_ObjClose(params), kOk);
    // Tells TearDown that the container is gone.
    params = nullptr;
}

TEST_F(ParamcTest, CloseFreesWhatIsStillThere) {
    Recorder r;
    ASSERT_EQ(paramc_SetString(params, "p", "v"), kOk);
    ASSERT_EQ(listen("p", &r), kOk);
    ASSERT_EQ(listen(nullptr, &r), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    // The old value "v" is now held by the backup point alone, so the close has to free the saved
    // values as well as the current ones.
    ASSERT_EQ(paramc_SetString(params, "p", "w"), kOk);
    EXPECT_EQ(paramc_ObjClose(params), kOk);
    params = nullptr;
}

TEST_F(ParamcTest, ArgumentChecks) {
    const char *pText = nullptr;
    int32_t i = 0;
    EXPECT_EQ(paramc_SetString(params, "p", nullptr), 0x8B702007u);
    EXPECT_EQ(paramc_SetString(params, nullptr, "v"), 0x8B702007u);
    EXPECT_EQ(paramc_SetString(nullptr, "p", "v"), 0x8B702007u);
    // A size of 0 is refused. The empty text in StoreAndReadInPlace is accepted because its
    // terminator makes the size 1.
    EXPECT_EQ(paramc_SetParam(params, "p", "v", 0), 0x8B702007u);
    // p is not stored in this test, yet the answer is the argument code and not the one for
    // absence: arguments are checked before the lookup.
    EXPECT_EQ(paramc_GetString(params, "p", nullptr), 0x8B702007u);
    EXPECT_EQ(paramc_GetString(nullptr, "p", &pText), 0x8B702007u);
    EXPECT_EQ(paramc_GetInt(params, "p", nullptr), 0x8B702007u);
    EXPECT_EQ(paramc_GetInt(nullptr, "p", &i), 0x8B702007u);
    EXPECT_EQ(paramc_DeleteParam(params, nullptr), 0x8B702007u);
    EXPECT_EQ(paramc_SetBackupPoint(params, nullptr), 0x8B702007u);
    EXPECT_EQ(paramc_ReleaseValue(nullptr, nullptr), 0x8B702007u);
    EXPECT_EQ(paramc_ObjClose(nullptr), 0x8B702007u);
}

TEST_F(ParamcTest, OpenResolvesItsContext) {
    ParamContainer *other = nullptr;
    EXPECT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, nullptr), 0x8B702007u);
    // The right object with a wrong tag is refused, so the tag has to match and not just the
    // pointer.
    EXPECT_EQ(paramc_ObjOpen(0, hContext.pObj, 1234, &other), 0x81606008u);
    EXPECT_EQ(other, nullptr);
    // Zeroed memory of a context's size and alignment, so the open can read where the tag would
    // be. It finds no 7777 there.
    alignas(8) char notAContext[sizeof(ServiceContext)] = {};
    EXPECT_EQ(paramc_ObjOpen(0, notAContext, 7777, &other), 0x81606008u);
    EXPECT_EQ(paramc_ObjOpen(0, nullptr, 0, &other), 0x8B70200Au);  // the empty context has no heap
}

TEST_F(ParamcTest, EveryAllocationFailureLeavesTheOldState) {
    ASSERT_EQ(paramc_SetString(params, "old", "v"), kOk);
    Recorder r;
    ASSERT_EQ(listen(nullptr, &r), kOk);
    ParamBackupPoint *bp = nullptr;
    ASSERT_EQ(paramc_SetBackupPoint(params, &bp), kOk);
    // Round k makes the k-th memory request fail, so each request of the two stores gets its turn.
    // The loop ends with the first k that neither store reaches.
    for (long k = 1;; ++k) {
        host.failNth(k);
        ResultCode rcNew = paramc_SetString(params, "new", "value");
        // Longer than the stored "v", so this store needs a new buffer and cannot reuse the old
        // one.
        ResultCode rcOld = paramc_SetString(params, "old", "a longer value");
        // Fewer than k requests means that the armed failure did not happen. The count is read
        // before the failure is disarmed.
        bool done = host.requests() < k;
        host.failNth(0);
        if (done) {
            EXPECT_EQ(rcNew, kOk);
            EXPECT_EQ(rcOld, kOk);
            break;
        }
        // One failure hits one of the two stores, so the other may still succeed; each result is
        // judged on its own.
        EXPECT_TRUE(rc_Ok(rcNew) || rc_Condition(rcNew) == kCondOutOfMemory) << k;
        EXPECT_TRUE(rc_Ok(rcOld) || rc_Condition(rcOld) == kCondOutOfMemory) << k;
        EXPECT_EQ(get("new"), rc_Ok(rcNew) ? "value" : "<absent>") << k;
        EXPECT_EQ(get("old"), rc_Ok(rcOld) ? "a longer value" : "v") << k;
        // Whatever happened, the backup point restores the state before it.
        EXPECT_EQ(paramc_RestoreBackupPoint(params, bp), kOk) << k;
        EXPECT_EQ(get("new"), "<absent>") << k;
        EXPECT_EQ(get("old"), "v") << k;
    }
    EXPECT_EQ(paramc_FreeBackupPoint(params, bp), kOk);
    EXPECT_EQ(unlisten(nullptr, &r), kOk);
}

TEST_F(ParamcTest, EveryAllocationFailureOfOpenIsClean) {
    const long before = host.outstanding();
    for (long k = 1;; ++k) {
        host.failNth(k);
        // Starts as a non-null value that is no container, so the null checked below must have
        // been written by the failing open.
        ParamContainer *other = reinterpret_cast<ParamContainer *>(8);
        ResultCode rc = paramc_ObjOpen(0, hContext.pObj, hContext.tag, &other);
        bool done = host.requests() < k;
        host.failNth(0);
        if (done) {
            ASSERT_EQ(rc, kOk);
            EXPECT_EQ(paramc_ObjClose(other), kOk);
            break;
        }
        EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << k;
        EXPECT_EQ(other, nullptr) << k;
        // What was allocated before the failing request has been given back.
        EXPECT_EQ(host.outstanding(), before) << k;
    }
}

}  // namespace
}  // namespace nlex
