// nlex_Initialize / nlex_UnInitialize and the argument-before-handle rule of
// every exported function.
#include "engine/instance.h"

#include "engine/registry.h"
#include "runtime/log.h"
#include "runtime/msgcat.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// The tests below take host, log, locks and install() from HostTest; the fixture adds no state of
// its own.
class InstanceTest : public HostTest {};

TEST_F(InstanceTest, InitialiseAndUninitialise) {
    InstallInfo info = install();
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    EXPECT_NE(h.pObj, nullptr);
    EXPECT_EQ(h.tag, NLEX_TAG_INSTANCE);
    // Blocks counted as outstanding here show that the instance was built from the host's own
    // memory interface.
    EXPECT_GT(host.outstanding(), 0);
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
}

TEST_F(InstanceTest, WithoutLogInterface) {
    InstallInfo info = install(false);
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(InstanceTest, InstallInfoChecks) {
    HandlePair h{};
    InstallInfo info = install();
    EXPECT_EQ(nlex_Initialize(nullptr, &h), 0x8C102007u);
    EXPECT_EQ(nlex_Initialize(&info, nullptr), 0x8C102007u);
    // Both neighbours of 0x500 are refused, so a newer host is turned away just like an older one,
    // and with a different code from the one for null pointers.
    for (uint16_t version : {0x4FF, 0x501, 0}) {
        info.version = version;
        EXPECT_EQ(nlex_Initialize(&info, &h), 0x8C102001u) << version;
    }
    // The loop left version 0 in info, so it is filled afresh; otherwise the version could be
    // refused instead of the null pointer.
    info = install();
    info.pMemory = nullptr;
    EXPECT_EQ(nlex_Initialize(&info, &h), 0x8C102007u);
    info = install();
    info.pCritSec = nullptr;
    EXPECT_EQ(nlex_Initialize(&info, &h), 0x8C102007u);

    // A memory table with an empty entry would be called through null.
    HostMemoryInterface partial = *host.memory();
    // Only the copy loses its entry, so the host's own table stays complete.
    partial.pfRealloc = nullptr;
    info = install();
    info.pMemory = &partial;
    EXPECT_EQ(nlex_Initialize(&info, &h), 0x8C102007u);
    EXPECT_EQ(host.outstanding(), 0);
}

TEST_F(InstanceTest, EveryAllocationFailureIsClean) {
    InstallInfo info = install();
    // Each round fails one later allocation, until k passes the last one the build makes and the
    // call succeeds. With a build of five allocations, rounds 1 to 5 would fail and round 6 would
    // end the loop.
    for (long k = 1;; ++k) {
        host.failNth(k);
        // The handle starts with a non-null pointer and a non-zero tag, so the checks below prove
        // that a failed call clears it rather than leaving it untouched.
        HandlePair h{reinterpret_cast<void *>(16), 77};
        ResultCode rc = nlex_Initialize(&info, &h);
        if (rc_Ok(rc)) {
            // Success in the first round would mean that no allocation failure had been exercised
            // at all.
            EXPECT_GT(k, 1);
            EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
            break;
        }
        // Only the condition part is compared, which leaves the rest of the code free to differ
        // with the place that ran out of memory.
        EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << "allocation " << k;
        EXPECT_EQ(h.pObj, nullptr) << "allocation " << k;
        EXPECT_EQ(h.tag, 0u) << "allocation " << k;
        EXPECT_EQ(host.outstanding(), 0) << "allocation " << k;
        // Locks created before the failing allocation have to be given back as well as the memory.
        EXPECT_EQ(locks.live(), 0) << "allocation " << k;
    }
}

TEST_F(InstanceTest, UninitialiseChecksItsHandle) {
    int notAnInstance = 0;
    EXPECT_EQ(nlex_UnInitialize(nullptr, NLEX_TAG_INSTANCE), 0x8C102008u);
    // The pointer is non-null but leads to a plain int, so the wrong tag must be refused before
    // anything is read through it as an Instance.
    EXPECT_EQ(nlex_UnInitialize(&notAnInstance, NLEX_TAG_ENGINE), 0x8C102008u);
}

TEST_F(InstanceTest, ContextHoldsContainersAndALoggerAttachedToTheHost) {
    // The level is set before the instance is built, so the level 5 diagnostic below gets through
    // whether the logger reads it on opening or on each call.
    log.setLevel(5);
    InstallInfo info = install();
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    auto *pInst = static_cast<Instance *>(h.pObj);
    ServiceContext *pCtx = pInst->pContext;
    ASSERT_NE(pCtx->pParams, nullptr);
    ASSERT_NE(pCtx->pObjects, nullptr);
    ASSERT_NE(pCtx->pLogger, nullptr);
    EXPECT_EQ(pInst->listener.hCatalogue, kMsgCatHandle);
    EXPECT_EQ(paramc_SetString(pCtx->pParams, "p", "v"), kOk);
    ObjcRecord words{kObjcKindComponent, nullptr, HandlePair{pInst, 1}, 0, 0};
    EXPECT_EQ(objc_RegisterObject(pCtx->pObjects, "X", &words), kOk);
    log_Diagnostic(pCtx->pLogger, "NLEXAPI", 5, 0, "five");
    log_Error(pCtx->pLogger, "NLEXAPI", 51004, "%s%x", "kverror", 0x8B60200Au);
    ASSERT_EQ(log.diagnostics().size(), 1u);
    // A diagnostic carries its own text, with the module name put in front: "NLEXAPI" and "five"
    // give "NLEXAPI: five".
    EXPECT_EQ(log.diagnostics()[0].text, "NLEXAPI: five");
    ASSERT_EQ(log.errors().size(), 1u);
    // This sentence is not in the log_Error call, which passes only number 51004 and a key with
    // its value; the text is looked up from the number.
    EXPECT_EQ(log.errors()[0].text, "Object container object open failed");
    // Parameters and unreferenced objects left behind are freed with the
    // instance.
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
}

TEST_F(InstanceTest, WithoutLogInterfaceReportsAreDropped) {
    InstallInfo info = install(false);
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    auto *pInst = static_cast<Instance *>(h.pObj);
    EXPECT_EQ(pInst->listener.hCatalogue, 0u);
    // A report with nowhere to go still counts as success, so callers need not know whether the
    // host supplied a log.
    EXPECT_EQ(log_Error(pInst->pContext->pLogger, "NLEXAPI", 51000, nullptr), kOk);
    EXPECT_EQ(log_GetLevel(pInst->pContext->pLogger), 1);
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(InstanceTest, ALockFailureLateInTheBuildTakesEverythingDown) {
    InstallInfo info = install();
    for (long k = 1; k <= 2; ++k) {  // the parameter container's lock, then the object container's
        locks.failNth(test::LockTable::Op::Create, k, 0x81402099u);
        HandlePair h{reinterpret_cast<void *>(16), 77};
        // The lock's own error code comes back unchanged. In the second round the first
        // container's lock already exists, so the live count also proves that it was taken down.
        EXPECT_EQ(nlex_Initialize(&info, &h), 0x81402099u) << k;
        EXPECT_EQ(h.pObj, nullptr);
        EXPECT_EQ(h.tag, 0u);
        EXPECT_EQ(host.outstanding(), 0) << k;
        EXPECT_EQ(locks.live(), 0) << k;
    }
}

TEST_F(InstanceTest, RefusedWhileAnEngineIsOpen) {
    InstallInfo info = install();
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    auto *pInst = static_cast<Instance *>(h.pObj);
    // The engine is only announced to the instance, not really opened, which is enough to make the
    // instance refuse to close.
    instance_EngineOpened(pInst);
    long blocks = host.outstanding();
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), 0x8C102011u);
    // The refusal must come before anything is released, because the same handle has to work again
    // once the engine is closed.
    EXPECT_EQ(host.outstanding(), blocks);
    instance_EngineClosed(pInst);
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
}

// A module class that keeps the context it was opened in and reports
// through that context's logger when it closes.
struct ReportingClass {
    // Pointer and tag are kept together because the close callback needs both to get back to the
    // context.
    HandlePair hContext;
};
// The close callback gets no test data, so it counts in a global that the test resets before use.
int gReportingCloses = 0;
// The record comes from new, not from the host's memory, and belongs to the class until
// reportingClassClose deletes it.
ResultCode reportingClassOpen(void *pContext, uint32_t contextTag, HandlePair *phClass) {
    *phClass = HandlePair{new ReportingClass{{pContext, contextTag}}, 4242};
    return kOk;
}
ResultCode reportingClassClose(void *pClass, uint32_t) {
    auto *pRecord = static_cast<ReportingClass *>(pClass);
    const ServiceContext *pCtx = nullptr;
    // The context itself must still resolve at this point, even though its logger has already been
    // closed.
    EXPECT_EQ(ctx_GetFromHandle(pRecord->hContext, &pCtx), kOk);
    delete pRecord;
    gReportingCloses++;
    // pCtx points to the context and not into the deleted record, so it can still be used here.
    return log_Error(pCtx->pLogger, "TEST", 51000, nullptr);
}
// The test opens and closes the class but never an object of it, so the other entries stay null.
constexpr ComponentInterface kReportingModule = {
    {nullptr, nullptr}, reportingClassOpen, reportingClassClose, nullptr, nullptr, nullptr};
ResultCode reportingGetInterface(uint32_t, const ComponentInterface **ppIface) {
    *ppIface = &kReportingModule;
    return kOk;
}

// The instance's package empties the module cache after the logger is gone:
// a class that reports as it closes reaches no logger, freed or not.
TEST_F(InstanceTest, AModuleClassClosedAfterTheLoggerReportsNothing) {
    InstallInfo info = install();
    HandlePair h{};
    ASSERT_EQ(nlex_Initialize(&info, &h), kOk);
    auto *pInst = static_cast<Instance *>(h.pObj);
    // The list ends with an empty entry that the count of 1 passed below leaves out.
    const TestModule modules[] = {{{"test/reporting", ModuleKind::Service, &reportingGetInterface}, {}}};
    ASSERT_EQ(brk_SetTestModules(pInst->pRegistry, modules, 1), kOk);
    HandlePair hClass{};
    const ComponentInterface *pIface = nullptr;
    ASSERT_EQ(brk_InterfaceQuery(pInst->pContext->pPackage, "test/reporting", 1, &hClass, &pIface), kOk);
    ASSERT_EQ(brk_InterfaceRelease(pInst->pContext->pPackage, pIface), kOk);
    // The reset comes after the release, so a final count of 1 shows that the release left the
    // class open in the cache and that nlex_UnInitialize closed it, once.
    gReportingCloses = 0;
    EXPECT_EQ(nlex_UnInitialize(h.pObj, h.tag), kOk);
    EXPECT_EQ(gReportingCloses, 1);
    EXPECT_TRUE(log.errors().empty());
}

// Every exported engine function checks its arguments before its handle:
// bad arguments with a bad handle give invalid argument.
TEST(ApiRulesTest, ArgumentsBeforeHandles) {
    const uint32_t kArg = 0x8C102007u, kHandle = 0x8C102008u;
    int bogus = 0;
    // A non-null address that is no engine, mostly paired with tag 1, gives a handle that fails
    // only when the handle itself is checked.
    void *bad = &bogus;
    HandlePair out{};
    HostStream stream{};
    ParamRecord rec{};
    Transcription *pTr = nullptr;
    uint32_t count = 0, kind = 0;
    char text[] = "x";
    Transcription tr{};

    EXPECT_EQ(nlex_Open(bad, 1, nullptr, nullptr, nullptr, bad, &out), kArg);
    EXPECT_EQ(nlex_Open(bad, 1, nullptr, nullptr, &stream, nullptr, &out), kArg);
    EXPECT_EQ(nlex_Open(bad, 1, nullptr, nullptr, &stream, bad, nullptr), kArg);
    // Each group spoils one argument at a time and ends with a call where only the handle is
    // wrong. The two nulls before the stream remain in this call, so they do not count as bad
    // arguments.
    EXPECT_EQ(nlex_Open(bad, 1, nullptr, nullptr, &stream, bad, &out), kHandle);
    EXPECT_EQ(nlex_Close(bad, NLEX_TAG_INSTANCE), kHandle);
    EXPECT_EQ(nlex_Close(nullptr, NLEX_TAG_ENGINE), kHandle);

    EXPECT_EQ(nlex_SetParamList(bad, 1, nullptr, 1), kArg);
    // A count of zero is as invalid as a null list.
    EXPECT_EQ(nlex_SetParamList(bad, 1, &rec, 0), kArg);
    EXPECT_EQ(nlex_SetParamList(bad, 1, &rec, 1), kHandle);
    EXPECT_EQ(nlex_GetParamList(bad, 1, nullptr, 1), kArg);
    EXPECT_EQ(nlex_GetParamList(bad, 1, &rec, 0), kArg);
    EXPECT_EQ(nlex_GetParamList(bad, 1, &rec, 1), kHandle);

    EXPECT_EQ(nlex_ResourceLoad(bad, 1, nullptr, 1, text, &out), kArg);
    EXPECT_EQ(nlex_ResourceLoad(bad, 1, "", 1, text, &out), kArg);
    EXPECT_EQ(nlex_ResourceLoad(bad, 1, "a/b", 0, text, &out), kArg);
    EXPECT_EQ(nlex_ResourceLoad(bad, 1, "a/b", 1, nullptr, &out), kArg);
    EXPECT_EQ(nlex_ResourceLoad(bad, 1, "a/b", 1, text, nullptr), kArg);
    EXPECT_EQ(nlex_ResourceLoad(bad, 1, "a/b", 1, text, &out), kHandle);
    EXPECT_EQ(nlex_ResourceUnload(bad, NLEX_TAG_ENGINE, nullptr, 0), kHandle);
    EXPECT_EQ(nlex_ResourceUnload(bad, 1, bad, 0), kHandle);

    EXPECT_EQ(nlex_Process(bad, 1, nullptr, &pTr, &count, nullptr, &kind), kArg);
    EXPECT_EQ(nlex_Process(bad, 1, "", &pTr, &count, nullptr, &kind), kArg);
    EXPECT_EQ(nlex_Process(bad, 1, text, nullptr, &count, nullptr, &kind), kArg);
    EXPECT_EQ(nlex_Process(bad, 1, text, &pTr, nullptr, nullptr, &kind), kArg);
    EXPECT_EQ(nlex_Process(bad, 1, text, &pTr, &count, nullptr, nullptr), kArg);
    // The sixth argument is null here too and the call still gets as far as the handle, so that
    // argument may be left out.
    EXPECT_EQ(nlex_Process(bad, 1, text, &pTr, &count, nullptr, &kind), kHandle);

    EXPECT_EQ(nlex_FreeTranscriptions(bad, 1, nullptr, 1), kArg);
    EXPECT_EQ(nlex_FreeTranscriptions(bad, 1, &tr, 1), kHandle);
    EXPECT_EQ(nlex_FreeNormOrth(bad, 1, nullptr), kArg);
    // The text is a local array, so the handle has to be refused before any attempt to free it.
    EXPECT_EQ(nlex_FreeNormOrth(bad, 1, text), kHandle);
}

}  // namespace
}  // namespace nlex
