// The module registry: the table of library modules, the version rule, the
// cache with its lock, class pairs, and the seam through which tests give a
// registry modules of their own.
#include "engine/registry.h"

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/broker_fixture.h"
#include "engine/instance.h"

namespace nlex {
namespace {

using test::BrokerTest;
using test::LockTable;

// The three refusals the registry's calls are expected to give share the upper half 0x8C10. A code
// carries its module's number shifted left by 20 bits: number 0x11 gives 0x81102001 and number
// 0x50 gives 0x85002001 in the version tests below.
constexpr ResultCode kInvalidArg = 0x8C102007u;
constexpr ResultCode kInvalidHandle = 0x8C102008u;
constexpr ResultCode kNoModule = 0x8C10200Du;

// What the fake modules of these tests count and check; reset per test.
struct FakeState {
    // Atomic because ConcurrentQueriesFetchOnce sends eight threads through the fakes, and a count
    // must not be lost if two of them run at once.
    std::atomic<int> getInterfaceCalls{0};
    std::atomic<int> classOpens{0};
    std::atomic<int> classCloses{0};
    // The number of locks held during the latest GetInterface call, stored and not summed. It
    // stays 0 while pLocks is null.
    std::atomic<int> heldDuringGetInterface{0};
    HandlePair contextSeen{};
    // A failing code here makes fakeClassOpen return it before it counts the open or writes the
    // class pair.
    ResultCode classOpenAnswer = kOk;
    // Optional: the instance test leaves it null, and countCall then skips the lock check.
    LockTable *pLocks = nullptr;
};
// The module functions are plain function pointers without a user argument, so they reach the
// state of the running test through this global. It must be set before the first query of a fake
// and stay valid until the last class is closed.
FakeState *gFake = nullptr;

// Only the address matters: it serves as the class object that fakeClassOpen hands out and
// fakeClassClose expects back.
int gClassToken = 0;

// The context is recorded before the answer is chosen, so a failing open leaves it visible too. A
// failing open is not counted, which keeps opens equal to closes when no class came into being.
ResultCode fakeClassOpen(void *pContext, uint32_t contextTag, HandlePair *phClass) {
    gFake->contextSeen = HandlePair{pContext, contextTag};
    if (rc_Failed(gFake->classOpenAnswer)) return gFake->classOpenAnswer;
    ++gFake->classOpens;
    *phClass = HandlePair{&gClassToken, 4242};
    return kOk;
}

// Checks that the pair handed back is the one fakeClassOpen gave, object and tag, so a mix-up
// between modules or a lost tag shows here.
ResultCode fakeClassClose(void *pClass, uint32_t classTag) {
    EXPECT_EQ(pClass, &gClassToken);
    EXPECT_EQ(classTag, 4242u);
    ++gFake->classCloses;
    return kOk;
}

// All function pointers are null, so a test may compare the address of this table but must not
// call through it. GetInterface hands out its common part, and component_AsStage leads from there
// back to the whole.
constexpr StageInterface kStageTable = {
    {{nullptr, nullptr}, nullptr, nullptr, nullptr, nullptr, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// The one fake table with class functions, so a query for its module also opens a class, once, and
// the registry owes the matching close.
constexpr ComponentInterface kClassTable = {{nullptr, nullptr}, &fakeClassOpen, &fakeClassClose,
                                            nullptr,            nullptr,        nullptr};

// Runs first in each fake GetInterface, so calls that go on to refuse the version are counted as
// well. The callers ignore the result.
ResultCode countCall() {
    ++gFake->getInterfaceCalls;
    if (gFake->pLocks != nullptr) gFake->heldDuringGetInterface = static_cast<int>(gFake->pLocks->held());
    return kOk;
}

// A stage of module number 0x11 that takes versions up to 1.
ResultCode stageGetInterface(uint32_t version, const ComponentInterface **ppIface) {
    countCall();
    return component_GetInterface(version, 1, &kStageTable.common, Module::PpText, ppIface);
}

// A service that takes versions up to 2, like "dcteg".
ResultCode v2GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    countCall();
    // The limit is 2, so version 2 is taken and version 3 is refused with 0x85002001. The table is
    // the same as for "pp/text", as the tests of this module look at codes and not at functions.
    return component_GetInterface(version, 2, &kStageTable.common, Module::DctEg, ppIface);
}

// A module with ClassOpen and ClassClose.
ResultCode classGetInterface(uint32_t version, const ComponentInterface **ppIface) {
    countCall();
    return component_GetInterface(version, 1, &kClassTable, Module::Depes, ppIface);
}

int gScript = 0;
// The first three rows use names of library modules, and the tests expect these tables for them
// whatever brk_ModuleTable holds. Only the last row brings a class pair of its own; the others
// leave it null, so a class can come only from the module's ClassOpen.
const TestModule kFakes[] = {
    {{"pp/text", ModuleKind::Stage, &stageGetInterface}, {nullptr, 0}},
    {{"dcteg", ModuleKind::Service, &v2GetInterface}, {nullptr, 0}},
    {{"fe/fe_depes", ModuleKind::Service, &classGetInterface}, {nullptr, 0}},
    {{"fe/scripted", ModuleKind::Stage, &stageGetInterface}, {&gScript, 77}},
};

// The library's 24 module names, their kinds and the module numbers of their
// refused-version codes.
struct LibraryModule {
    std::string name;
    ModuleKind kind;
    uint32_t number;
};
// The names are unique but the numbers are not: "fe/fe_abbrtn" and "fe/fe_oneword" share 0x9B,
// "xcoder" and "xcoder/mrksync" share 0x81. A module must therefore be looked up by name. The list
// may hold more than brk_ModuleTable does.
const std::vector<LibraryModule> kLibraryModules = {
    {"lingdb", ModuleKind::Service, 0x92},         {"synthstream", ModuleKind::Service, 0x8F},
    {"phonmap", ModuleKind::Service, 0xA7},        {"pp/text", ModuleKind::Stage, 0x11},
    {"fe/fe_abbrtn", ModuleKind::Stage, 0x9B},     {"fe/fe_dctlkp", ModuleKind::Service, 0x98},
    {"fe/fe_depes", ModuleKind::Service, 0x97},    {"fe/fe_global", ModuleKind::Stage, 0xA1},
    {"fe/fe_hmogrph", ModuleKind::Stage, 0x9F},    {"fe/fe_initlingdb", ModuleKind::Stage, 0x99},
    {"fe/fe_oneword", ModuleKind::Stage, 0x9B},    {"fe/fe_phrasing", ModuleKind::Stage, 0xA0},
    {"fe/fe_pos", ModuleKind::Stage, 0x9E},        {"fe/fe_puncsptn", ModuleKind::Stage, 0x9C},
    {"fe/fe_udwl", ModuleKind::Stage, 0xA8},       {"fe/fe_unixlit", ModuleKind::Stage, 0xA6},
    {"fe/fe_normout", ModuleKind::Stage, 0xB8},    {"fe/tokentn", ModuleKind::Stage, 0x96},
    {"inetspi", ModuleKind::Service, 0x4F},        {"pp/wparser_dctmaxwords", ModuleKind::Service, 0xC2},
    {"ttt/re", ModuleKind::Stage, 0x86},           {"xcoder", ModuleKind::Stage, 0x81},
    {"xcoder/mrksync", ModuleKind::Stage, 0x81},   {"dcteg", ModuleKind::Service, 0x50},
};

// Compares whole names with their case, as the registry does, and lets tests tell modules that
// have a row from those that are only listed above.
bool inModuleTable(const std::string &name) {
    size_t count = 0;
    const ModuleRow *pRows = brk_ModuleTable(&count);
    for (size_t i = 0; i < count; ++i)
        if (name == pRows[i].pName) return true;
    return false;
}

// Adds to the broker fixture's registry what the queries need: a package loaded without data, and
// the fake modules.
class RegistryTest : public BrokerTest {
protected:
    // The base goes first because it provides hContext, registry and locks. The fake state is in
    // place before the modules are registered, so no fake can run without it.
    void SetUp() override {
        BrokerTest::SetUp();
        gFake = &fake;
        fake.pLocks = &locks;
        ASSERT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, nullptr, nullptr, &package), kOk);
        ASSERT_EQ(brk_SetTestModules(registry, kFakes, std::size(kFakes)), kOk);
    }
    // The package goes before the registry it refers to. A test may leave an open class in the
    // cache, which is closed only during the base's teardown, so opens and closes are compared
    // after it, and gFake is cleared last because fakeClassClose still needs it.
    void TearDown() override {
        // Null when the test freed the package itself, which would otherwise be freed twice.
        if (package != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(package), kOk);
        }
        BrokerTest::TearDown();
        EXPECT_EQ(fake.classOpens.load(), fake.classCloses.load());
        gFake = nullptr;
    }

    // The registry refuses a null table output, so the helper passes a local one when the test
    // does not care. The class output may stay null. Version 1 is accepted by all the fakes.
    ResultCode query(const char *pName, uint32_t version = 1, HandlePair *phClass = nullptr,
                     const ComponentInterface **ppIface = nullptr) {
        const ComponentInterface *pIface = nullptr;
        return brk_InterfaceQuery(package, pName, version, phClass, ppIface != nullptr ? ppIface : &pIface);
    }

    // GoogleTest builds a new fixture object for each test, so the counters start at zero without
    // a reset.
    FakeState fake;
    BrokerPackage *package = nullptr;  // an engine-like package of this registry
};

// The library's table holds only module names of the library, each once,
// with the kind that name has.
TEST(ModuleTableTest, RowsAreLibraryModulesOfTheirKind) {
    // Starts above the 24 names of the list, so a call that leaves the count unwritten fails the
    // next check.
    size_t count = 99;
    const ModuleRow *pRows = brk_ModuleTable(&count);
    EXPECT_LE(count, kLibraryModules.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        ASSERT_NE(pRows[i].pName, nullptr);
        EXPECT_NE(pRows[i].pfGetInterface, nullptr) << pRows[i].pName;
        // The second part of the result is false when the name was already in the set, which is
        // how a duplicate row shows.
        EXPECT_TRUE(seen.insert(pRows[i].pName).second) << pRows[i].pName;
        bool known = false;
        for (const LibraryModule &m : kLibraryModules)
            if (m.name == pRows[i].pName) {
                known = true;
                EXPECT_EQ(pRows[i].kind, m.kind) << m.name;
            }
        EXPECT_TRUE(known) << pRows[i].pName;
    }
}

TEST_F(RegistryTest, UnknownNamesWithoutReport) {
    // Null with a count of 0 takes the fakes away, so the names below are looked up in the
    // library's own table only.
    ASSERT_EQ(brk_SetTestModules(registry, nullptr, 0), kOk);
    // The capitals and the trailing blank show that a name must match exactly, without folding or
    // trimming.
    for (const char *name : {"no/such", "", "PP/TEXT", "pp/text ", "logfile"}) {
        // Both outputs start non-null, so the checks below prove that a failed query clears them.
        HandlePair hClass{&gScript, 9};
        const ComponentInterface *pIface = &kClassTable;
        EXPECT_EQ(query(name, 1, &hClass, &pIface), kNoModule) << name;
        EXPECT_EQ(pIface, nullptr);
        EXPECT_EQ(hClass.pObj, nullptr);
        EXPECT_EQ(hClass.tag, 0u);
    }
    // A library module that is not built yet answers like an unknown name.
    for (const LibraryModule &m : kLibraryModules) {
        if (!inModuleTable(m.name)) {
            EXPECT_EQ(query(m.name.c_str()), kNoModule) << m.name;
        }
    }
    // An unknown name leaves no report, while a refused version leaves message 263. Callers can
    // therefore probe for a module quietly.
    EXPECT_TRUE(errors.empty());
}

TEST_F(RegistryTest, FetchedOnceThenCached) {
    const ComponentInterface *pFirst = nullptr;
    const ComponentInterface *pSecond = nullptr;
    ASSERT_EQ(query("pp/text", 1, nullptr, &pFirst), kOk);
    ASSERT_EQ(query("pp/text", 1, nullptr, &pSecond), kOk);
    EXPECT_EQ(pFirst, &kStageTable.common);
    EXPECT_EQ(pSecond, pFirst);
    // The second query was answered from the cache: one GetInterface call for two queries. The
    // count is still 1 after the release and the third query below.
    EXPECT_EQ(fake.getInterfaceCalls.load(), 1);
    // A cached entry is matched with its case as well. The query fails without asking the module
    // again.
    EXPECT_EQ(query("PP/TEXT"), kNoModule);
    // Releasing keeps the module cached.
    EXPECT_EQ(brk_InterfaceRelease(package, pFirst), kOk);
    EXPECT_EQ(query("pp/text"), kOk);
    EXPECT_EQ(fake.getInterfaceCalls.load(), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(RegistryTest, VersionRule) {
    struct Case {
        const char *name;
        uint32_t version;
        ResultCode rc;
    };
    // The order matters, since a cached module answers any version. The refused versions of each
    // name come before its accepted one: "dcteg" is asked for 3 before 2, and "pp/text" for 2 and
    // 0xFFFFFFFF before 0.
    const Case cases[] = {
        {"pp/text", 2, 0x81102001u}, {"pp/text", 0xFFFFFFFFu, 0x81102001u}, {"dcteg", 3, 0x85002001u},
        {"dcteg", 2, kOk},           {"pp/text", 0, kOk},
    };
    for (const Case &c : cases) {
        errors.clear();
        EXPECT_EQ(query(c.name, c.version), c.rc) << c.name << " " << c.version;
        if (rc_Failed(c.rc)) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].id, 263u);
            std::vector<std::pair<std::string, std::string>> pairs = {{"module", c.name}, {"kverror", ""}};
            char code[16];
            // The report carries the code in lower-case hexadecimal without a prefix, such as
            // "81102001". Eight digits and the terminator take 9 of the 16 bytes.
            std::snprintf(code, sizeof(code), "%x", c.rc);
            pairs[1].second = code;
            EXPECT_EQ(errors[0].pairs, pairs);
        } else {
            EXPECT_TRUE(errors.empty());
        }
    }
}

// Every built module of the library, reached through its row: a version
// above its highest is refused with the module's own condition-1 code after
// message 263, and version 1 gives its table. (The refused version is asked
// first: a cached module answers any version.)
TEST_F(RegistryTest, BuiltModulesFollowTheVersionRuleWithTheirOwnNumbers) {
    // Without this the fakes would answer for "pp/text", "dcteg" and "fe/fe_depes" in place of the
    // library's rows.
    ASSERT_EQ(brk_SetTestModules(registry, nullptr, 0), kOk);
    size_t built = 0;
    for (const LibraryModule &m : kLibraryModules) {
        if (!inModuleTable(m.name)) continue;
        ++built;
        // The lowest version above the module's highest: "dcteg" takes up to 2, the others up to
        // 1.
        const uint32_t refused = m.name == "dcteg" ? 3 : 2;
        errors.clear();
        // The expected code is built from the number in the list: 0x8F, for "synthstream", gives
        // 0x88F02001.
        EXPECT_EQ(query(m.name.c_str(), refused), rc_Make(static_cast<Module>(m.number), kCondNotSupported))
            << m.name;
        EXPECT_TRUE(reported(263)) << m.name;
        const ComponentInterface *pIface = nullptr;
        EXPECT_EQ(query(m.name.c_str(), 1, nullptr, &pIface), kOk) << m.name;
        EXPECT_NE(pIface, nullptr) << m.name;
    }
    // Keeps the test from passing with nothing checked when the table is empty.
    EXPECT_GT(built, 0u);
}

TEST_F(RegistryTest, ClassOpenedOnceWithTheRegistryContextAndClosedWithTheInstancePackage) {
    HandlePair hClass{};
    ASSERT_EQ(query("fe/fe_depes", 1, &hClass), kOk);
    EXPECT_EQ(hClass.pObj, &gClassToken);
    EXPECT_EQ(hClass.tag, 4242u);
    // The class is opened with the context the registry was opened on, object and tag, though the
    // query names only the package.
    EXPECT_EQ(fake.contextSeen.pObj, hContext.pObj);
    EXPECT_EQ(fake.contextSeen.tag, hContext.tag);
    HandlePair hAgain{};
    ASSERT_EQ(query("fe/fe_depes", 1, &hAgain), kOk);
    EXPECT_EQ(hAgain.pObj, &gClassToken);
    // The second query got the same pair from the cache, so ClassOpen ran once for both.
    EXPECT_EQ(fake.classOpens.load(), 1);

    // Freeing an engine's package leaves the cache alone.
    EXPECT_EQ(brk_DataPackageFree(package), kOk);
    package = nullptr;
    EXPECT_EQ(fake.classCloses.load(), 0);

    // The instance's package (the one its context holds) empties it.
    ASSERT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, nullptr, nullptr, &context->pPackage), kOk);
    EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
    // The free takes the pointer by value and cannot clear the field, so it is cleared here before
    // anything can follow it to the freed package.
    context->pPackage = nullptr;
    EXPECT_EQ(fake.classCloses.load(), 1);
}

// When the registry's lock cannot be entered, the instance's package is
// left as it was, cache included, and can be freed later.
TEST_F(RegistryTest, InstancePackageStaysWhenTheLockFails) {
    // Puts an open class into the cache, so that the close counts below tell whether the cache was
    // emptied.
    ASSERT_EQ(query("fe/fe_depes"), kOk);
    ASSERT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, nullptr, nullptr, &context->pPackage), kOk);
    // Only the next Enter fails, so the second free below gets through.
    locks.failNth(LockTable::Op::Enter, 1, 0x81402000u);
    EXPECT_EQ(brk_DataPackageFree(context->pPackage), 0x81402000u);
    EXPECT_EQ(fake.classCloses.load(), 0);
    // Reads through the package after the failed free: it must still be allocated and tied to its
    // registry, or the second attempt could not work.
    EXPECT_EQ(context->pPackage->pRegistry, registry);
    EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
    context->pPackage = nullptr;
    EXPECT_EQ(fake.classCloses.load(), 1);
}

TEST_F(RegistryTest, FailingClassOpenIsReportedAndNotCached) {
    fake.classOpenAnswer = 0x89702000u;
    EXPECT_EQ(query("fe/fe_depes"), 0x89702000u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].id, 263u);
    fake.classOpenAnswer = kOk;
    EXPECT_EQ(query("fe/fe_depes"), kOk);
    // One call for the failed query and one for the repeat: after a failing ClassOpen the
    // interface is not cached either.
    EXPECT_EQ(fake.getInterfaceCalls.load(), 2);
}

// The class pair comes from the row in kFakes, as kStageTable has no ClassOpen that could make
// one.
TEST_F(RegistryTest, TestModuleHandsOutItsClassPair) {
    HandlePair hClass{};
    const ComponentInterface *pIface = nullptr;
    ASSERT_EQ(query("fe/scripted", 1, &hClass, &pIface), kOk);
    EXPECT_EQ(hClass.pObj, &gScript);
    EXPECT_EQ(hClass.tag, 77u);
    EXPECT_EQ(component_AsStage(pIface), &kStageTable);
}

// The lock is held around GetInterface and left on every path; a failure to
// enter is returned, a failure to leave replaces success.
TEST_F(RegistryTest, LockedFromLookUpToInsertion) {
    // Counted from here because the setup may have entered the lock already. One query must add
    // exactly one Enter.
    long enters = locks.count(LockTable::Op::Enter);
    ASSERT_EQ(query("pp/text"), kOk);
    EXPECT_EQ(fake.heldDuringGetInterface.load(), 1);
    EXPECT_EQ(locks.count(LockTable::Op::Enter), enters + 1);
    EXPECT_EQ(locks.held(), 0);

    // When the lock cannot be entered, the query returns before it reaches the module, so the
    // count of GetInterface calls stays at the 1 of "pp/text".
    locks.failNth(LockTable::Op::Enter, 1, 0x81402000u);
    EXPECT_EQ(query("dcteg"), 0x81402000u);
    EXPECT_EQ(fake.getInterfaceCalls.load(), 1);

}

// A host whose leave fails: the registry of a context over it answers that
// failure in place of success and writes no output.
TEST_F(RegistryTest, FailureToLeaveReplacesSuccess) {
    // A static member function of a local struct gives the plain function pointer the host table
    // needs.
    struct FailingLeave {
        static ResultCode leave(void *) { return 0x81402001u; }
    };
    const HostCritSecInterface failingLeave = {nullptr, nullptr, nullptr, &FailingLeave::leave};
    CritSecProvider *pProvider = nullptr;
    // The failing host needs a provider, a context and a registry of its own, since the fixture's
    // registry works over the fixture's locks. The opening and closing calls are expected to
    // succeed even here; the query is where the failed leave shows.
    ASSERT_EQ(critsec_ObjOpen(heap, &failingLeave, nullptr, &pProvider), kOk);
    HandlePair hOther{};
    ASSERT_EQ(ctx_Create(heap, pProvider, nullptr, context->pLogger, &hOther), kOk);
    ModuleRegistry *pReg = nullptr;
    ASSERT_EQ(brk_ObjOpen(hOther.pObj, hOther.tag, nullptr, nullptr, &pReg), kOk);
    ASSERT_EQ(brk_SetTestModules(pReg, kFakes, std::size(kFakes)), kOk);
    BrokerPackage *pPkg = nullptr;
    ASSERT_EQ(brk_DataPackageLoad(hOther.pObj, hOther.tag, pReg, nullptr, nullptr, &pPkg), kOk);

    // Non-null at the start, so that a table or class left behind by the failed query would be
    // seen.
    HandlePair hClass{&gScript, 1};
    const ComponentInterface *pIface = &kClassTable;
    EXPECT_EQ(brk_InterfaceQuery(pPkg, "dcteg", 1, &hClass, &pIface), 0x81402001u);
    EXPECT_EQ(pIface, nullptr);
    EXPECT_EQ(hClass.pObj, nullptr);
    // An earlier failure stays the answer.
    EXPECT_EQ(brk_InterfaceQuery(pPkg, "no/such", 1, &hClass, &pIface), kNoModule);

    // Taken down in the reverse of the opening order: package, registry, context, then the
    // provider whose locks the registry used.
    EXPECT_EQ(brk_DataPackageFree(pPkg), kOk);
    EXPECT_EQ(brk_ObjClose(pReg), kOk);
    EXPECT_EQ(ctx_Destroy(hOther.pObj, hOther.tag), kOk);
    EXPECT_EQ(critsec_ObjClose(&pProvider), kOk);
}

// Eight threads ask 50 times each, so 400 queries must come down to one GetInterface call and one
// ClassOpen. This holds only if look-up and insertion happen under one hold of the lock.
TEST_F(RegistryTest, ConcurrentQueriesFetchOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const ComponentInterface *pIface = nullptr;
                if (brk_InterfaceQuery(package, "fe/fe_depes", 1, nullptr, &pIface) != kOk ||
                    pIface != &kClassTable)
                    ++failures;
            }
        });
    // The threads use locals of this test by reference, so they must end before it does, and the
    // counts are final only now.
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(fake.getInterfaceCalls.load(), 1);
    EXPECT_EQ(fake.classOpens.load(), 1);
}

// Every allocation of a first query may fail: the failure is reported
// (message 200), the class opened for it is closed again and nothing stays.
TEST_F(RegistryTest, EveryAllocationFailureOfAQueryIsClean) {
    const long baseline = host.outstanding();
    // The loop has no upper bound: k rises until the query needs fewer than k allocations and
    // succeeds.
    for (long k = 1;; ++k) {
        host.failNth(k);
        errors.clear();
        ResultCode rc = query("fe/fe_depes");
        if (rc_Ok(rc)) {
            // Success at k = 1 would mean that no failure was tried at all.
            EXPECT_GT(k, 1);
            break;
        }
        EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << "allocation " << k;
        EXPECT_TRUE(reported(200)) << "allocation " << k;
        EXPECT_EQ(fake.classOpens.load(), fake.classCloses.load()) << "allocation " << k;
        EXPECT_EQ(host.outstanding(), baseline) << "allocation " << k;
    }
    // In the last round the armed failure was not reached. It is taken back here so that it cannot
    // hit the teardown.
    host.resetCounts();
}

TEST_F(RegistryTest, ArgumentChecks) {
    const ComponentInterface *pIface = &kClassTable;
    HandlePair hClass{&gScript, 1};
    // The package is checked first and gives the handle code; the name and the table output give
    // the argument code.
    EXPECT_EQ(brk_InterfaceQueryEx(nullptr, "pp/text", 1, 0, &hClass, &pIface), kInvalidHandle);
    EXPECT_EQ(brk_InterfaceQueryEx(package, nullptr, 1, 0, &hClass, &pIface), kInvalidArg);
    EXPECT_EQ(pIface, nullptr);
    EXPECT_EQ(hClass.pObj, nullptr);
    EXPECT_EQ(brk_InterfaceQueryEx(package, "pp/text", 1, 0, &hClass, nullptr), kInvalidArg);
    // The class output is optional and the table output is not, even for a module that has no
    // class.
    EXPECT_EQ(brk_InterfaceQueryEx(package, "pp/text", 1, 0, nullptr, &pIface), kOk);
    EXPECT_EQ(brk_InterfaceRelease(nullptr, pIface), kInvalidHandle);
    EXPECT_EQ(brk_InterfaceRelease(package, nullptr), kInvalidArg);
    EXPECT_EQ(brk_ObjClose(nullptr), kInvalidHandle);
    EXPECT_EQ(brk_SetTestModules(nullptr, kFakes, 1), kInvalidHandle);
    // Null is refused only together with a count above 0. Null with 0 is the accepted way to
    // remove the test modules.
    EXPECT_EQ(brk_SetTestModules(registry, nullptr, 1), kInvalidArg);
}

TEST_F(RegistryTest, NoConfigurationSections) {
    void *pSection = nullptr;
    const char *pKey = nullptr;
    const char *pValue = nullptr;
    EXPECT_EQ(brk_ConfigSectionOpen(package, "logging", &pSection), 0x8C102001u);
    EXPECT_EQ(brk_ConfigSectionNext(package, pSection, &pKey, &pValue), 0x8C102001u);
    EXPECT_EQ(brk_ConfigSectionClose(package, pSection), 0x8C102001u);
    // Even null arguments get the same answer, so no argument check comes before the refusal.
    EXPECT_EQ(brk_ConfigSectionOpen(nullptr, nullptr, nullptr), 0x8C102001u);
}

// Uses the broker fixture directly, because its test opens registries itself and needs neither the
// fakes nor a package.
class RegistryOpenTest : public BrokerTest {};

TEST_F(RegistryOpenTest, OpenChecksAndFailures) {
    // An address that is no registry, so that a failed open which does not clear its output is
    // noticed.
    ModuleRegistry *pReg = reinterpret_cast<ModuleRegistry *>(16);
    EXPECT_EQ(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, nullptr), kInvalidArg);
    int notAContext = 0;
    // A pair that is not a context gets a code outside the registry's own 0x8C10 range.
    EXPECT_EQ(brk_ObjOpen(&notAContext, 3, nullptr, nullptr, &pReg), 0x81606008u);

    const long baseline = host.outstanding();
    // The lock is one of the things an open creates. When that fails, its code is handed on
    // unchanged, message 298 is reported and the memory taken so far is given back.
    locks.failNth(LockTable::Op::Create, 1, 0x81402000u);
    EXPECT_EQ(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &pReg), 0x81402000u);
    EXPECT_EQ(pReg, nullptr);
    EXPECT_TRUE(reported(298));
    EXPECT_EQ(host.outstanding(), baseline);

    for (long k = 1;; ++k) {
        host.failNth(k);
        ResultCode rc = brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &pReg);
        if (rc_Ok(rc)) {
            // The unused failure is taken back before the registry is closed.
            host.resetCounts();
            EXPECT_EQ(brk_ObjClose(pReg), kOk);
            break;
        }
        EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << "allocation " << k;
        EXPECT_EQ(pReg, nullptr) << "allocation " << k;
        EXPECT_EQ(host.outstanding(), baseline) << "allocation " << k;
        // A lock created before the failing allocation must be destroyed again, or more than one
        // would be alive here.
        EXPECT_EQ(locks.live(), 1) << "allocation " << k;  // the fixture's registry
    }
    EXPECT_TRUE(reported(300));
}

// The instance opens its registry and its empty package; tests reach the
// registry through the instance to add their modules.
class InstanceRegistryTest : public test::HostTest {};

TEST_F(InstanceRegistryTest, InstanceHasRegistryAndEmptyPackage) {
    FakeState state;
    // The state is a local of this test and has no lock table. It must outlive nlex_UnInitialize,
    // which still calls fakeClassClose.
    gFake = &state;
    InstallInfo info = install();
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    auto *pInst = static_cast<Instance *>(h.pObj);
    BrokerPackage *pPkg = pInst->pContext->pPackage;
    ASSERT_NE(pPkg, nullptr);
    EXPECT_EQ(pPkg->count, 0u);
    EXPECT_EQ(pPkg->pRegistry, pInst->pRegistry);

    ASSERT_EQ(brk_SetTestModules(pInst->pRegistry, kFakes, std::size(kFakes)), kOk);
    HandlePair hClass{};
    // The missing table output is refused even though a class output is given. The report check
    // below also shows that this refusal is not logged.
    ASSERT_EQ(brk_InterfaceQuery(pPkg, "fe/fe_depes", 1, &hClass, nullptr), kInvalidArg);
    const ComponentInterface *pIface = nullptr;
    ASSERT_EQ(brk_InterfaceQuery(pPkg, "fe/fe_depes", 1, &hClass, &pIface), kOk);
    EXPECT_EQ(state.contextSeen.pObj, pInst->hContext.pObj);

    // Reports of the package reach the host with their catalogue text.
    PackageEntry *pEntry = nullptr;
    // The instance's package has no entries, so opening data in it fails, and this one failure is
    // the only report expected.
    EXPECT_EQ(brk_DataOpen(pPkg, "pipeline", 0, &pEntry), 0x8C102003u);
    std::vector<test::LogSink::Error> reports = log.errors();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, 275u);
    EXPECT_EQ(reports[0].text, "Cannot load a data component, OS data open failed");
    EXPECT_EQ(reports[0].severity, 2u);
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
    // Shutting the instance down empties the registry's cache and so closes the class that the
    // query opened.
    EXPECT_EQ(state.classCloses.load(), 1);
    gFake = nullptr;
}

}  // namespace
}  // namespace nlex
