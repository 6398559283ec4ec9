// The front-end module frame through a test module reached over the
// registry's test seam: GetInterface, the generic ObjOpen/ObjClose/
// ObjReopen with their reference counts on every failure path, the handle
// check, the "usetntag" and data-version flags, the domain-variant rule
// against a scripted rule-engine stand-in, the layer dumps and the table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "fe/depes_interface.h"
#include "fe/fe_frame.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/objc.h"
#include "support/instance_fixture.h"

namespace nlex::test {
namespace {

// These four carry the code of the row that row() returns and differ only in their last digits.
// The table test at the end derives the bad-handle one again with fe_Code.
constexpr ResultCode kGlobalNotSupported = 0x8A102001u;
constexpr ResultCode kGlobalInvalidArg = 0x8A102007u;
constexpr ResultCode kGlobalBadHandle = 0x8A102008u;
constexpr ResultCode kGlobalNoMemory = 0x8A10200Au;
// standInExec answers this for a module scripted to fail. It is not one of the module's own codes,
// so a test can see that the rule engine's code is passed on unchanged.
constexpr ResultCode kDepesNotFound = 0x89702014u;

// What the stand-ins answer and record.
struct Script {
    // The size of this vector is the count the lookup reports, so an empty one means a lookup that
    // succeeds and finds no value.
    std::vector<std::string> usetntag;  // values of "fecfg" "usetntag"
    ResultCode lookupRc = kOk;
    uint32_t supported = 0;
    uint32_t found = 0;
    ResultCode versionRc = kOk;
    std::vector<std::string> execFails;  // module names whose run fails
    std::vector<std::string> execCalls;
    // These point into the strings of usetntag, so they hold only until that vector is changed or
    // the next lookup rebuilds the list.
    std::vector<char *> values;          // the value list handed out
};

Script *scriptOf(void *pObj) { return static_cast<Script *>(pObj); }

// On a scripted failure the three outputs stay untouched, so the caller has to go by the returned
// code.
ResultCode standInLookup(void *pObj, uint32_t, const char *pDict, const char *pKey, char ***ppValues,
                         uint16_t *pCount, uint8_t *pSeparator) {
    Script *s = scriptOf(pObj);
    EXPECT_STREQ(pDict, "fecfg");
    EXPECT_STREQ(pKey, "usetntag");
    // The caller must clear the count before the lookup.
    EXPECT_EQ(*pCount, 0);
    if (rc_Failed(s->lookupRc)) return s->lookupRc;
    s->values.clear();
    for (std::string &v : s->usetntag) s->values.push_back(v.data());
    // The closing null is not counted. It also gives an empty result one element, so the list
    // pointer is valid even when the count is 0.
    s->values.push_back(nullptr);
    *ppValues = s->values.data();
    *pCount = static_cast<uint16_t>(s->usetntag.size());
    *pSeparator = ',';
    return kOk;
}

// The outputs are written even when the scripted code is a failure, so a caller that ignored the
// code would read plausible values.
ResultCode standInVersion(void *pObj, uint32_t, uint32_t *pSupported, uint32_t *pFound) {
    Script *s = scriptOf(pObj);
    *pSupported = s->supported;
    *pFound = s->found;
    return s->versionRc;
}

ResultCode standInExec(void *pObj, uint32_t, const char *pName) {
    Script *s = scriptOf(pObj);
    // The name is recorded before the failure is decided, so execCalls shows failed attempts too
    // and keeps the order in which names were tried.
    s->execCalls.emplace_back(pName);
    for (const std::string &f : s->execFails)
        if (f == pName) return kDepesNotFound;
    return kOk;
}

// Value-initialisation leaves the entries not set here null, so a frame call through another entry
// would crash instead of passing unnoticed.
DctLkpInterface makeDctLkp() {
    DctLkpInterface t{};
    t.pfLookup = &standInLookup;
    t.pfCheckVersionInfo = &standInVersion;
    return t;
}
DepesInterface makeDepes() {
    DepesInterface t{};
    t.pfExecModule = &standInExec;
    return t;
}
const DctLkpInterface kStandInDctLkp = makeDctLkp();
const DepesInterface kStandInDepes = makeDepes();
// Nothing is called through this empty table. Its address serves as the registered interface and,
// in the version test, as a recognisable preset.
const ComponentInterface kStandInLingDb{};

// The test module: "fe/fe_global"'s row, reading the "usetntag" flag and
// the data-version flag when it opens and reopens.
struct TestObject {
    // The head must stay the first member: the steps cast a FeObjectHead pointer to TestObject,
    // and the handle's pointer is read as a TestObject as well.
    FeObjectHead head;
    uint8_t useTnTag;
    uint8_t dataVersion;
    // No step sets this to zero, yet the handle test expects 0 after an open, so the frame has to
    // hand out cleared memory.
    uint32_t rereads;
};

// The test module borrows this row, so its codes, its handle tag 62344 and the FE_GLOBAL prefix of
// its dumps are those of FeModule::Global.
const FeModuleInfo &row() { return fe_ModuleInfo(FeModule::Global); }

// The first failure ends the step, so a failing lookup hides the version check. fe_Shared gives
// null for a name the row does not list, so the dereferences rely on the row holding kFeDctLkp.
ResultCode readFlags(FeObjectHead *pHead) {
    auto *o = reinterpret_cast<TestObject *>(pHead);
    const FeSharedObject *pLkp = fe_Shared(row(), pHead, kFeDctLkp);
    ResultCode rc = fe_ReadUseTnTagFlag(*pLkp, &o->useTnTag);
    if (rc_Ok(rc)) rc = fe_ReadDataVersionFlag(*pLkp, &o->dataVersion);
    return rc;
}
// The count goes up before the flags are read, so a refused handle leaves it alone while a reopen
// that fails in reading still counts.
ResultCode reread(FeObjectHead *pHead) {
    ++reinterpret_cast<TestObject *>(pHead)->rereads;
    return readFlags(pHead);
}
// The first step runs on open and the third on reopen. The second is null, which the frame has to
// accept.
constexpr FeModuleSteps kSteps{&readFlags, nullptr, &reread};

ResultCode testObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(row(), kSteps, sizeof(TestObject), pContext, contextTag, phObject);
}
ResultCode testObjClose(void *pObj, uint32_t tag) { return fe_ObjClose(row(), kSteps, pObj, tag); }
ResultCode testObjReopen(void *pObj, uint32_t tag) { return fe_ObjReopen(row(), kSteps, pObj, tag); }

// Only the common part is filled. The stage entries stay null because these tests open, close and
// reopen but process nothing.
const StageInterface kTestTable{{{nullptr, nullptr}, nullptr, nullptr, &testObjOpen, &testObjClose, &testObjReopen},
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

ResultCode testGetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return fe_GetInterface(row(), &kTestTable.common, version, ppIface);
}

const TestModule kTestModules[] = {{{"fe/test_frame", ModuleKind::Stage, &testGetInterface}, {nullptr, 0}}};

// This order is the order of the counts refs() returns, so {0, 0, -1} means that kFeDctLkp is
// missing.
const char *const kSharedNames[] = {kFeLingDb, kFeDepes, kFeDctLkp};

class FeFrameTest : public InstanceFixture {
protected:
    // The order matters: the base fixture supplies the instance and context, and the test modules
    // must be known to the registry before "fe/test_frame" can be queried.
    void SetUp() override {
        InstanceFixture::SetUp();
        ASSERT_EQ(brk_SetTestModules(instance->pRegistry, kTestModules, 1), kOk);
        ASSERT_EQ(brk_InterfaceQuery(ctx->pPackage, "fe/test_frame", 1, nullptr, &iface), kOk);
        registerObject(kFeLingDb, &kStandInLingDb);
        registerObject(kFeDepes, &kStandInDepes.common);
        registerObject(kFeDctLkp, &kStandInDctLkp.common);
    }
    void TearDown() override {
        // The object is closed first because it holds the shared names. The check is an EXPECT
        // since an ASSERT would leave the function and skip the base fixture's TearDown.
        if (hObject.pObj != nullptr) { EXPECT_EQ(iface->pfObjClose(hObject.pObj, hObject.tag), kOk); }
        // Unregistering succeeds only for names no one holds any more.
        for (const char *pName : kSharedNames) objc_UnregisterObject(ctx->pObjects, pName);
        InstanceFixture::TearDown();
    }

    void registerObject(const char *pName, const ComponentInterface *pTable) {
        const ObjcRecord record{kObjcKindComponent, pTable, {&script, 4242}, 0, 0};
        ASSERT_EQ(objc_RegisterObject(ctx->pObjects, pName, &record), kOk);
    }

    // The reference count of each shared object.
    std::vector<int> refs() {
        std::vector<int> out;
        for (const char *pName : kSharedNames) {
            ObjcRecord *pRecord = nullptr;
            if (rc_Failed(objc_GetObject(ctx->pObjects, pName, &pRecord))) {
                // A missing name gives -1, which cannot be mistaken for a registered object that
                // nobody holds, whose count is 0.
                out.push_back(-1);
                continue;
            }
            // The fetch just made counts itself, so it is taken off: with one open module object
            // the record reads 2 and the result is 1. The release then undoes the fetch.
            out.push_back(pRecord->refCount - 1);
            objc_ReleaseObject(ctx->pObjects, pName);
        }
        return out;
    }

    ResultCode open() {
        // Failure tests expect null and tag 0 afterwards, which only the frame can have written.
        // TearDown depends on it too, as it closes any pair whose pointer is not null.
        hObject = HandlePair{reinterpret_cast<void *>(0x1234), 99};  // overwritten first
        return iface->pfObjOpen(nullptr, 0, hCtx.pObj, hCtx.tag, &hObject);
    }
    void close() {
        ASSERT_EQ(iface->pfObjClose(hObject.pObj, hObject.tag), kOk);
        // Clearing the pair keeps TearDown from closing the same object a second time.
        hObject = HandlePair{};
    }
    TestObject *object() const { return static_cast<TestObject *>(hObject.pObj); }

    const ComponentInterface *iface = nullptr;
    HandlePair hObject{};
    Script script;
};

TEST_F(FeFrameTest, GetInterfaceGivesOneTableForVersionsZeroAndOne) {
    const ComponentInterface *p0 = nullptr;
    // The preset is a valid address, so the last check shows that a refused version leaves the
    // output as it was.
    const ComponentInterface *p2 = &kStandInLingDb;
    EXPECT_EQ(testGetInterface(0, &p0), kOk);
    EXPECT_EQ(p0, iface);
    EXPECT_EQ(testGetInterface(2, &p2), kGlobalNotSupported);
    EXPECT_EQ(p2, &kStandInLingDb);
}

TEST_F(FeFrameTest, OpenHoldsEverySharedObjectUntilClose) {
    script.usetntag = {"1"};
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(hObject.tag, 62344u);
    EXPECT_EQ(refs(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(object()->head.pContext, ctx);
    const FeSharedObject *pDepes = fe_Shared(row(), &object()->head, kFeDepes);
    ASSERT_NE(pDepes, nullptr);
    EXPECT_EQ(pDepes->pIface, &kStandInDepes.common);
    EXPECT_EQ(pDepes->hObject.pObj, &script);
    // The row does not list this name, so the answer is null, not an error.
    EXPECT_EQ(fe_Shared(row(), &object()->head, kFePhonMap), nullptr);
    EXPECT_EQ(object()->useTnTag, 1);
    close();
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
}

TEST_F(FeFrameTest, NullOutputFetchesNothing) {
    EXPECT_EQ(iface->pfObjOpen(nullptr, 0, hCtx.pObj, hCtx.tag, nullptr), kGlobalInvalidArg);
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
}

TEST_F(FeFrameTest, MissingSharedObjectReleasesTheOnesFetched) {
    // TearDown tries to unregister this name once more and ignores the result, so removing it here
    // does no harm.
    ASSERT_EQ(objc_UnregisterObject(ctx->pObjects, kFeDctLkp), kOk);
    EXPECT_EQ(open(), kObjcNotFound);
    EXPECT_EQ(hObject.pObj, nullptr);
    EXPECT_EQ(hObject.tag, 0u);
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, -1}));
}

TEST_F(FeFrameTest, ConfigurationFailureIsReturnedAsItCameWithNothingHeld) {
    // The code belongs to neither the row nor the frame, so getting it back shows that a step's
    // failure is not translated. By then the object exists and the shared ones are held, so
    // everything has to be undone.
    script.lookupRc = 0x89802007u;
    const long before = host.outstanding();
    EXPECT_EQ(open(), 0x89802007u);
    EXPECT_EQ(hObject.pObj, nullptr);
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(host.outstanding(), before);
    // The lookup has to succeed again, or readFlags would stop before it reached the version
    // check.
    script.lookupRc = kOk;
    script.versionRc = 0x89802000u;
    EXPECT_EQ(open(), 0x89802000u);
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
}

TEST_F(FeFrameTest, EachFailedAllocationLeavesEveryCountWhereItWas) {
    // Each pass lets the k-th allocation of an open fail. Once k exceeds the number of allocations
    // an open makes, the open succeeds and the loop ends, so the test needs no change when that
    // number does.
    for (long k = 1;; ++k) {
        SCOPED_TRACE(k);
        log.clear();
        host.failNth(k);
        const ResultCode rc = open();
        // Failing is switched off before the checks, so that their own allocations are not hit.
        host.failNth(0);
        // The break leaves the object open. The counts after the loop are therefore 1, and
        // TearDown closes it.
        if (rc_Ok(rc)) break;
        EXPECT_EQ(rc, kGlobalNoMemory);
        EXPECT_TRUE(log.hasError(38000));
        EXPECT_EQ(hObject.pObj, nullptr);
        EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
    }
    EXPECT_EQ(refs(), (std::vector<int>{1, 1, 1}));
}

TEST_F(FeFrameTest, ObjectFirstModulesFetchAfterAllocating) {
    // "fe/tokentn" allocates first: a missing object frees it again, and an
    // allocation failure has fetched nothing.
    const FeModuleInfo &tn = fe_ModuleInfo(FeModule::TokenTn);
    ASSERT_TRUE(tn.fetchAfterAllocation);
    // With no steps and no fields of its own, the bare head is a complete object for this row.
    const FeModuleSteps none{nullptr, nullptr, nullptr};
    HandlePair h{};
    host.failNth(1);
    // The code is made from the row passed in: 0x8960200A here, against 0x8A10200A for
    // FeModule::Global.
    EXPECT_EQ(fe_ObjOpen(tn, none, sizeof(FeObjectHead), hCtx.pObj, hCtx.tag, &h), 0x8960200Au);
    host.failNth(0);
    EXPECT_TRUE(log.hasError(24048));
    EXPECT_EQ(refs(), (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(objc_UnregisterObject(ctx->pObjects, kFeLingDb), kOk);
    const long before = host.outstanding();
    EXPECT_EQ(fe_ObjOpen(tn, none, sizeof(FeObjectHead), hCtx.pObj, hCtx.tag, &h), kObjcNotFound);
    // An equal number of outstanding blocks shows that the object allocated before the failed
    // fetch was freed.
    EXPECT_EQ(host.outstanding(), before);
    EXPECT_EQ(refs(), (std::vector<int>{-1, 0, 0}));
}

TEST_F(FeFrameTest, HandleCheckRefusesForeignNullAndMisalignedPairs) {
    ASSERT_EQ(open(), kOk);
    auto *pBytes = static_cast<uint8_t *>(hObject.pObj);
    // The pairs are a good pointer with a tag one too high, a null with the right tag, and a
    // pointer two bytes into the object. Neither reopen nor close may act on them, so rereads
    // stays 0 and the counts stay 1.
    const HandlePair bad[] = {{hObject.pObj, 62345}, {nullptr, 62344}, {pBytes + 2, 62344}};
    for (const HandlePair &h : bad) {
        EXPECT_EQ(iface->pfObjReopen(h.pObj, h.tag), kGlobalBadHandle);
        EXPECT_EQ(iface->pfObjClose(h.pObj, h.tag), kGlobalBadHandle);
    }
    EXPECT_EQ(object()->rereads, 0u);
    EXPECT_EQ(refs(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(iface->pfObjReopen(hObject.pObj, hObject.tag), kOk);
    EXPECT_EQ(object()->rereads, 1u);
}

TEST_F(FeFrameTest, UseTnTagFlagNeedsExactlyOneValueBeginningWithOne) {
    // Only the first character is looked at, so "1yes" sets the flag and " 1" does not. Two values
    // give 0 even when both are "1".
    const struct {
        std::vector<std::string> values;
        uint8_t flag;
    } cases[] = {{{"1"}, 1}, {{"1yes"}, 1}, {{"0"}, 0}, {{}, 0}, {{"1", "1"}, 0}, {{""}, 0}, {{" 1"}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.values.size() == 0 ? std::string("none") : c.values[0]);
        script.usetntag = c.values;
        ASSERT_EQ(open(), kOk);
        EXPECT_EQ(object()->useTnTag, c.flag);
        close();
    }
}

TEST_F(FeFrameTest, DataVersionFlagNeedsASupportedVersionThatIsThere) {
    // Both numbers must be nonzero. Each row is then followed by a reopen with 1 and 1, so the
    // rows that opened with 0 show the flag really changing.
    const struct {
        uint32_t supported, found;
        uint8_t flag;
    } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0}};
    for (const auto &c : cases) {
        script.supported = c.supported;
        script.found = c.found;
        ASSERT_EQ(open(), kOk);
        EXPECT_EQ(object()->dataVersion, c.flag);
        // A reopen reads it again.
        script.supported = script.found = 1;
        EXPECT_EQ(iface->pfObjReopen(hObject.pObj, hObject.tag), kOk);
        EXPECT_EQ(object()->dataVersion, 1);
        close();
    }
}

TEST_F(FeFrameTest, DomainVariantRunsFirstAndThePlainNameOnlyWhenItFails) {
    ASSERT_EQ(open(), kOk);
    const FeSharedObject &depes = *fe_Shared(row(), &object()->head, kFeDepes);
    // The joined name is 309 characters long, 9 for "phrasing_" and 300 for the domain, and must
    // reach the rule engine uncut.
    const std::string longDomain(300, 'd');
    // A null domain and "normal" go straight to the plain name. The comparison minds case, so
    // "Normal" is tried as a variant first. When both names fail, the rule engine's code is
    // returned.
    const struct {
        const char *pDomain;
        std::vector<std::string> fails;
        std::vector<std::string> calls;
        ResultCode rc;
    } cases[] = {
        {"normal", {}, {"phrasing"}, kOk},
        {nullptr, {}, {"phrasing"}, kOk},
        {"sms", {}, {"phrasing_sms"}, kOk},
        {"sms", {"phrasing_sms"}, {"phrasing_sms", "phrasing"}, kOk},
        {"sms", {"phrasing_sms", "phrasing"}, {"phrasing_sms", "phrasing"}, kDepesNotFound},
        {"Normal", {"phrasing_Normal"}, {"phrasing_Normal", "phrasing"}, kOk},
        {longDomain.c_str(), {}, {"phrasing_" + longDomain}, kOk},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pDomain == nullptr ? "null" : c.pDomain);
        script.execFails = c.fails;
        script.execCalls.clear();
        EXPECT_EQ(fe_ExecDepesModule(row(), &object()->head, depes, "phrasing", c.pDomain), c.rc);
        EXPECT_EQ(script.execCalls, c.calls);
    }
    // The joined name cannot be had: out of memory, nothing run.
    script.execCalls.clear();
    host.failNth(1);
    // Only a variant that ran and failed leads to the plain name. A failed allocation ends the
    // call at once.
    EXPECT_EQ(fe_ExecDepesModule(row(), &object()->head, depes, "phrasing", "sms"), kGlobalNoMemory);
    host.failNth(0);
    EXPECT_TRUE(log.hasError(38000));
    EXPECT_TRUE(script.execCalls.empty());
}

TEST_F(FeFrameTest, LayerDumpsStopAtTheLayerLength) {
    ASSERT_EQ(open(), kOk);
    // The 'X' and 'Y' lie past the length of 3 given below, so they would show up in the text if
    // the dump read too far.
    const uint8_t layer[] = {'a', 'b', 'c', 'X', 'Y'};  // no terminator
    fe_DumpLayer(row(), &object()->head, "global", 'L', 1, layer, 3);
    EXPECT_TRUE(log.diagnostics().empty() || log.diagnostics().back().text.find("global L1") == std::string::npos);
    // The first dump left no trace at the fixture's usual level. Both the log and the context's
    // logger are raised to 5 before the next two.
    log.setLevel(5);
    ctx->pLogger->maxLevel = 5;
    fe_DumpLayer(row(), &object()->head, "global", 'L', 1, layer, 3);
    // A layer of length 0 still gets its line, with nothing after the prefix.
    fe_DumpLayer(row(), &object()->head, "global", 'O', 2, layer, 0);
    const auto d = log.diagnostics();
    // This guards the indexing below, which counts back from the end because other diagnostics may
    // come first.
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[d.size() - 2].text, "FE_GLOBAL: global L1: abc");
    EXPECT_EQ(d[d.size() - 2].level, 5u);
    EXPECT_EQ(d.back().text, "FE_GLOBAL: global O2: ");
}

TEST(FeModuleTable, HeadersCodesAndTags) {
    const ModuleHeader oneword = fe_ModuleHeader(FeModule::OneWord);
    EXPECT_STREQ(oneword.name, "FE_ONEWORD");
    EXPECT_STREQ(oneword.version, "5.0");
    EXPECT_EQ(oneword.id, 0x9Du);
    const FeModuleInfo &ow = fe_ModuleInfo(FeModule::OneWord);
    EXPECT_EQ(fe_Code(ow, kCondInvalidHandle), 0x89B02008u);  // as "fe/fe_abbrtn"'s
    EXPECT_EQ(ow.handleTag, 62340u);
    EXPECT_EQ(fe_Code(fe_ModuleInfo(FeModule::Global), kCondInvalidHandle), 0x8A102008u);
    EXPECT_EQ(fe_ModuleInfo(FeModule::Depes).handleTag, 62334u);
    // This row has no registry name, so code that walks the table must allow for null.
    EXPECT_EQ(fe_ModuleInfo(FeModule::DeinitLingDb).pRegistryName, nullptr);
    // "phonmap": a null output is condition 0x06 and a bad handle passes the
    // runtime's code on.
    const FeModuleInfo &pm = fe_ModuleInfo(FeModule::PhonMap);
    // The context is null as well, so the answer has to come from the check of the output.
    EXPECT_EQ(fe_ObjOpen(pm, FeModuleSteps{}, sizeof(FeObjectHead), nullptr, 0, nullptr), 0x8A702006u);
    ResultCode rc = kOk;
    EXPECT_EQ(fe_CheckHandle(pm, nullptr, 29348, &rc), nullptr);
    EXPECT_EQ(rc, 0x81706008u);
}

}  // namespace
}  // namespace nlex::test
