// The engine through the exported functions: open and close with every host
// block and lock released, each failure of the open in its step, the
// published configuration values, parameters and resources through the
// host, exhausted memory at every allocation of the open, repeated cycles
// and two engines on two threads.
//
// The pipelines name a scripted stage and, where a test needs answers that
// no dictionary gives, a scripted lexicon service; both stand in the
// instance's registry through its test seam.
#include "engine/engine.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictc/dictc.h"
#include "engine/registry.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using test::MemStream;
using test::PackageWriter;

// The expected codes are written out as numbers, not built with rc_Make, so a change in how the
// library puts its codes together shows up as a failure here.
constexpr ResultCode kArg = 0x8C102007u;
constexpr ResultCode kHandle = 0x8C102008u;
constexpr ResultCode kEndOfData = 0x8C102003u;
constexpr ResultCode kBadData = 0x8C102004u;
constexpr ResultCode kNoModule = 0x8C10200Du;
constexpr ResultCode kBufferSmall = 0x8C102009u;
constexpr ResultCode kBusy = 0x8C102011u;
constexpr ResultCode kObjcNotFoundCode = 0x8B602014u;
constexpr ResultCode kParamNotFound = 0x8B702014u;
constexpr ResultCode kHdrSyntax = 0x82206004u;
constexpr ResultCode kStageFailure = 0x80700001u;
constexpr ResultCode kLookupFailure = 0x89802004u;
// The stage hands out the same pointer for itself and for a loaded resource, so the tag is what
// tells the two kinds of handle apart.
constexpr uint32_t kStageTag = 5150;
constexpr uint32_t kResourceTag = 5152;

// --- Scripted modules ----------------------------------------------------

// What the scripted modules answer and what they saw. Shared by every
// engine of a test, so it is locked.
struct World {
    // A default Answer means success with no values and a comma as separator. That is also what a
    // key without a script gets, because the look-up starts from a default Answer.
    struct Answer {
        ResultCode rc = kOk;
        std::vector<std::string> values;
        uint8_t separator = ',';
    };
    // Guards the event list and the counters, which engines on several threads change through
    // note, and the look-up's read of the answers. Tests write the answers and the result codes
    // without it, so they may do that just when no engine call is running.
    std::mutex mu;
    std::vector<std::string> events;
    std::map<std::string, Answer> answers;  // "fecfg" keys of the lexicon
    ResultCode stageOpenRc = kOk;
    ResultCode stageCloseRc = kOk;
    ResultCode lexiconCloseRc = kOk;
    // Counts successful opens and closes over stage and lexicon together. They must be equal
    // whenever no engine is open, also after an open that failed half way.
    long opens = 0, closes = 0;

    // A positive delta counts an open, a negative one a close. The event is added under the same
    // lock, so the list gives one order over all scripted modules.
    void note(const std::string &event, int delta) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(event);
        opens += delta > 0 ? 1 : 0;
        closes += delta < 0 ? 1 : 0;
    }
};

// Reads a parameter from the context a module is opened with and gives "-" when the look-up fails.
// The open events carry this text, so they show which parameters were already set at that moment.
std::string paramOf(void *pContext, const char *pName) {
    const char *pValue = nullptr;
    auto *pCtx = static_cast<ServiceContext *>(pContext);
    return paramc_GetString(pCtx->pParams, pName, &pValue) == kOk ? pValue : "-";
}

// One object type serves both scripted modules: the lexicon uses the two lists, the stage uses the
// resource count. It is created in the module's open and deleted in fakeClose.
struct FakeObject {
    World *pWorld;
    HandlePair hContext;
    std::vector<std::string> storage;  // the lexicon's value list
    // Points into the strings of storage, so the two must be rebuilt together. What a look-up
    // hands out stays valid until the next look-up on the same object or its close.
    std::vector<char *> list;
    int resources = 0;
};

// Closes either kind of object. The world pointer is taken out first because the result code is
// read after the delete. The object is freed and counted even when a failure code is scripted, so
// a failing close still leaves opens and closes equal.
ResultCode fakeClose(void *pObject, uint32_t, const char *pWhat) {
    auto *pObj = static_cast<FakeObject *>(pObject);
    World *w = pObj->pWorld;
    w->note(std::string(pWhat) + ":close", -1);
    delete pObj;
    return std::strcmp(pWhat, "stage") == 0 ? w->stageCloseRc : w->lexiconCloseRc;
}

ResultCode stageOpen(void *pClass, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    auto *w = static_cast<World *>(pClass);
    // A scripted failure returns before an object exists or an open is counted, so no close is
    // owed for it.
    if (w->stageOpenRc != kOk) return w->stageOpenRc;
    // What the stage can see when it opens.
    ObjcRecord *pLexicon = nullptr;
    auto *pCtx = static_cast<ServiceContext *>(pContext);
    // Asks for the lexicon by name to find out whether it was opened before the stage. The release
    // belongs to a successful get alone; a failed one handed out nothing.
    bool lexicon = objc_GetObject(pCtx->pObjects, kObjDctLkp, &pLexicon) == kOk;
    if (lexicon) objc_ReleaseObject(pCtx->pObjects, kObjDctLkp);
    // With the lexicon present and the version not yet published, the event reads
    // "stage:open[lexicon,-]", which is what BuildsInItsOrder expects.
    w->note("stage:open[" + std::string(lexicon ? "lexicon" : "-") + "," +
                paramOf(pContext, "phonemealphabetversion") + "]",
            1);
    *phObject = HandlePair{new FakeObject{w, {pContext, contextTag}, {}, {}, 0}, kStageTag};
    return kOk;
}
ResultCode stageClose(void *pObject, uint32_t tag) { return fakeClose(pObject, tag, "stage"); }
ResultCode stageMimeTypes(void *, uint32_t, const char *const **ppTypes) {
    // The list ends with a null pointer and is static because the caller reads it after this
    // function has returned.
    static constexpr const char *kTypes[] = {"text/plain", nullptr};
    *ppTypes = kTypes;
    return kOk;
}
ResultCode stageLoad(void *pObject, uint32_t, const char *, const char *, const void *, uint32_t, void *, uint32_t,
                     HandlePair *phResource) {
    // Loading allocates nothing and ignores the data: the resource is the stage object under
    // another tag, and the count is the one trace of it. A test can therefore load and unload
    // without moving the host's block count.
    auto *pObj = static_cast<FakeObject *>(pObject);
    pObj->resources++;
    *phResource = HandlePair{pObj, kResourceTag};
    return kOk;
}
ResultCode stageUnload(void *pObject, uint32_t, void *pResource, uint32_t resourceTag) {
    auto *pObj = static_cast<FakeObject *>(pObject);
    // Three things are refused: a pointer that is not this stage, a tag other than the resource
    // tag, and an unload when nothing is loaded. The count is left alone then, so the right handle
    // can still be unloaded afterwards.
    if (pResource != pObj || resourceTag != kResourceTag || pObj->resources == 0)
        return rc_Make(Module::Udwl, kCondInvalidHandle);
    pObj->resources--;
    return kOk;
}
// The null slots are operations the scripted stage does not provide. The tests here open, close
// and load resources through it but send no text to be processed; a test that did would need more
// of the table filled.
constexpr StageInterface kStage = {{{nullptr, nullptr}, nullptr, nullptr, stageOpen, stageClose, nullptr},
                                   stageMimeTypes,
                                   stageLoad,
                                   stageUnload,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
// Hands out the address of the common part inside the full table. The table has static storage, so
// the pointer stays good for as long as a registry keeps it.
ResultCode stageGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kStage.common;
    return kOk;
}

// The lexicon's look-up: the scripted answer of the key, or no value.
ResultCode lexiconLookup(void *pObject, uint32_t tag, const char *pDictionary, const char *pKey, char ***pppValues,
                         uint16_t *pCount, uint8_t *pSeparator) {
    // The lexicon's objects are opened under this tag, so a look-up made with another one fails
    // the test on the spot.
    EXPECT_EQ(tag, kTagDctLkp);
    auto *pObj = static_cast<FakeObject *>(pObject);
    World *w = pObj->pWorld;
    World::Answer answer;
    {
        // The answer is copied under the lock, so the rest of the look-up works on its own copy
        // while another engine may be using the world.
        std::lock_guard<std::mutex> lock(w->mu);
        // The count is logged as the caller passed it, before it is overwritten below.
        // BuildsInItsOrder expects 65535 there, the largest value of a uint16_t.
        w->events.push_back("lookup:" + std::string(pDictionary) + "/" + pKey + "/" + std::to_string(*pCount));
        auto it = w->answers.find(pKey);
        if (it != w->answers.end()) answer = it->second;
    }
    // The strings move into the object first and the pointers are taken from there. Pointers into
    // the local answer would dangle as soon as this function returns.
    pObj->storage = answer.values;
    pObj->list.clear();
    for (std::string &s : pObj->storage) pObj->list.push_back(s.data());
    // The closing null is not part of the count: for the values "a" and "b" the list has three
    // elements and the count is 2.
    pObj->list.push_back(nullptr);
    *pppValues = pObj->list.data();
    *pCount = static_cast<uint16_t>(answer.values.size());
    *pSeparator = answer.separator;
    // The outputs are filled even when the scripted code is a failure. The case "a failed look-up"
    // relies on this: it hands out the value "ignored" and checks that the engine does not publish
    // it.
    return answer.rc;
}
ResultCode lexiconOpen(void *pClass, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    auto *w = static_cast<World *>(pClass);
    // Records the two parameters as they stand when the lexicon opens, for example
    // "lexicon:open[xx,3]" when the definition sets readmode to 3. This shows that the
    // definition's parameters are stored before the objects are opened.
    w->note("lexicon:open[" + paramOf(pContext, "langcode") + "," + paramOf(pContext, "readmode") + "]", 1);
    *phObject = HandlePair{new FakeObject{w, {pContext, contextTag}, {}, {}, 0}, kTagDctLkp};
    return kOk;
}
ResultCode lexiconClose(void *pObject, uint32_t tag) { return fakeClose(pObject, tag, "lexicon"); }

// Value initialisation leaves every operation null except the three set here, which are the ones
// the engine's open and close use on the lexicon.
DctLkpInterface lexiconTable() {
    DctLkpInterface table{};
    table.common.pfObjOpen = lexiconOpen;
    table.common.pfObjClose = lexiconClose;
    table.pfLookup = lexiconLookup;
    return table;
}
// Filled while the program starts up, since lexiconTable is no constexpr function. Nothing reads
// it earlier, because it is reached through lexiconGetInterface once a test has an instance.
const DctLkpInterface kLexicon = lexiconTable();
ResultCode lexiconGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kLexicon.common;
    return kOk;
}

// --- Packages ------------------------------------------------------------

// The pipeline definition: one scripted stage and the lexicon service over
// the package's system dictionary, or the scripted lexicon.
struct Definition {
    std::string components = "<COMPONENT>test/stage</COMPONENT>";
    // The values "xx" and "std" agree with the entry name "sysdct_xx_std" that packageOf writes.
    // Change one side alone and the lexicon service no longer finds its dictionary.
    std::string parameters = "<langcode>xx</langcode><fecfg>std</fecfg>";
    std::string objects = "<FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP>";

    // Differs from the default in the lexicon module alone. The package still carries a system
    // dictionary, but the scripted lexicon does not read it: its answers come from the world.
    static Definition scripted() {
        Definition d;
        d.objects = "<FE_DCTLKP>test/lexicon</FE_DCTLKP>";
        return d;
    }
    std::string text() const {
        // The BROKERSTRING text comes back as the "pipeline" parameter and as the pipeline's name
        // in the timing reports, so the tests that check for "engine-test" depend on it.
        return "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><BROKERSTRING>engine-test</BROKERSTRING>"
               "<COMPONENTS>" +
               components + "</COMPONENTS><PARAMETERS>" + parameters + "</PARAMETERS><OBJECTS>" + objects +
               "</OBJECTS></HEADER></TALVORIN>";
    }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// The "fecfg" dictionary of the language's system dictionary.
const Entries kFecfg = {{"punc", ".,;!?"}, {"esctn", "tn1|tn2|tn3"}, {"phonversion", "10203"}};

std::vector<uint8_t> systemDictionary(const Entries &fecfg) {
    dictc::Entry entry;
    std::string error;
    // A compile error marks the test as failed but does not stop it; the bytes returned then are
    // whatever the entry holds.
    EXPECT_TRUE(dictc::compile({{"fecfg", fecfg, {}}}, {}, &entry, &error)) << error;
    return entry.bytes;
}

// Takes the pipeline text as it is, so that tests can also pass malformed definitions. The
// pipeline is not the first entry, so it has to be found by its name.
std::vector<uint8_t> packageOf(const std::string &pipelineText, const Entries &fecfg = kFecfg) {
    return PackageWriter()
        .entry("other", "x")
        .entry("pipeline", pipelineText)
        .entry("sysdct_xx_std", systemDictionary(fecfg))
        .bytes();
}

// --- Fixture -------------------------------------------------------------

class EngineTest : public test::HostTest {
protected:
    void SetUp() override {
        InstallInfo info = install();
        ASSERT_EQ(nlex_Initialize(&info, &hInst), kOk);
        auto *pInst = static_cast<Instance *>(hInst.pObj);
        pInst->cacheEngineHeaps = false;  // every engine allocation reaches the test host
        // Each row ties a module name used in the definitions to its interface getter and to the
        // world, which arrives as the class pointer of the module's open. The rows must be in the
        // registry before the first engine is opened.
        rows = {TestModule{{"test/stage", ModuleKind::Stage, &stageGetInterface}, {&world, 1}},
                TestModule{{"test/lexicon", ModuleKind::Service, &lexiconGetInterface}, {&world, 1}}};
        ASSERT_EQ(brk_SetTestModules(pInst->pRegistry, rows.data(), rows.size()), kOk);
        // The instance's registry keeps every module it has fetched: one
        // engine fills its cache, so what remains after that is the
        // instance's own.
        for (const Definition &def : {Definition{}, Definition::scripted()}) {
            // Two definitions are needed to fill the cache, as one names the package's lexicon
            // service and the other the scripted one. A module first fetched inside a test would
            // otherwise count as a leak against the baseline.
            HandlePair h{};
            ASSERT_EQ(open(packageOf(def.text()), &h), kOk);
            ASSERT_EQ(nlex_Close(h.pObj, h.tag), kOk);
        }
        // The events are dropped but the counters stay. They are already equal: the first engine
        // opened one scripted object and the second two, and all three were closed.
        world.events.clear();
        log.clear();
        // Taken after the engines above are closed, so later comparisons see just what a test's
        // own engines leave behind.
        baseline = host.outstanding();
        baselineLocks = locks.live();
    }
    // A test has to close each engine it opened: an instance with an open engine answers busy, and
    // the check below would fail. The host fixture's own teardown comes last, after the instance
    // has given back its memory.
    void TearDown() override {
        EXPECT_EQ(world.opens, world.closes);
        EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kOk);
        HostTest::TearDown();
    }

    // Opens an engine over the given bytes. A null log user stands for the fixture's log, and a
    // status other than 0 makes the stream report a failure. The stream is gone when this returns,
    // so the engine may read it during the open alone.
    ResultCode open(const std::vector<uint8_t> &bytes, HandlePair *phEngine, void *pLogUser = nullptr,
                    int status = 0) {
        MemStream stream(bytes);
        stream.setStatus(status);
        *phEngine = HandlePair{reinterpret_cast<void *>(16), 99};
        if (pLogUser == nullptr) pLogUser = log.user();
        ResultCode rc =
            nlex_Open(hInst.pObj, hInst.tag, host.user(), pLogUser, stream.iface(), stream.handle(), phEngine);
        // A successful open must have asked for the stream's status exactly once. After a failure
        // the count is compared with itself, so any number of calls passes.
        EXPECT_EQ(stream.statusCalls(), rc == kOk ? 1 : stream.statusCalls());
        return rc;
    }
    // Does not stop the test on failure; the handle is then the empty one a failed open leaves.
    HandlePair openOk(const Definition &def = {}) {
        HandlePair h{};
        EXPECT_EQ(open(packageOf(def.text()), &h), kOk);
        return h;
    }
    // Fills the record from zero and cuts what is too long. A shorter text is therefore ended by a
    // NUL, while one of 128 characters fills its field without one, which the tests of
    // unterminated fields use.
    static ParamRecord record(const std::string &name, const std::string &value = "") {
        ParamRecord r{};
        std::memcpy(r.name, name.data(), std::min(name.size(), sizeof(r.name)));
        std::memcpy(r.value, value.data(), std::min(value.size(), sizeof(r.value)));
        return r;
    }
    // The value starts as "stale", so a call that succeeds without writing is noticed. A failure
    // gives the code in decimal between angle brackets, which matches no expected value and shows
    // the code in the test's message.
    static std::string param(HandlePair h, const std::string &name) {
        ParamRecord r = record(name, "stale");
        ResultCode rc = nlex_GetParamList(h.pObj, h.tag, &r, 1);
        return rc == kOk ? std::string(r.value) : "<" + std::to_string(rc) + ">";
    }
    static ResultCode setParam(HandlePair h, const std::string &name, const std::string &value) {
        ParamRecord r = record(name, value);
        return nlex_SetParamList(h.pObj, h.tag, &r, 1);
    }
    // Keeps the order in which the reports came, so comparing with a list checks their number and
    // order as well as the ids.
    std::vector<uint32_t> errorIds() const {
        std::vector<uint32_t> ids;
        for (const auto &e : log.errors()) ids.push_back(e.id);
        return ids;
    }
    bool sawEvent(const std::string &event) {
        std::lock_guard<std::mutex> lock(world.mu);
        for (const std::string &e : world.events)
            if (e == event) return true;
        return false;
    }

    HandlePair hInst{};
    // The scripted modules hold its address as their class pointer, so it has to outlive the
    // instance. It does: TearDown uninitialises the instance before the fixture's members are
    // destroyed.
    World world;
    std::vector<TestModule> rows;
    long baseline = 0;
    long baselineLocks = 0;
};

using Ids = std::vector<uint32_t>;

// --- Open and close ------------------------------------------------------

TEST_F(EngineTest, OpensWithDefaultsAndClosesWithEverythingReleased) {
    HandlePair h = openOk();
    ASSERT_NE(h.pObj, nullptr);
    EXPECT_EQ(h.tag, NLEX_TAG_ENGINE);
    // Several sources meet here. "langcode" comes from the definition, "pipeline" from its
    // BROKERSTRING, and the domain categories and the version from kFecfg, where "tn1|tn2|tn3"
    // becomes "tn1 tn2 tn3". kFecfg has no "esclang", so the foreign languages read "normal".
    const std::pair<const char *, const char *> expected[] = {
        {"readmode", "1"},
        {"infiniteloopdetectlimit", "10000"},
        {"inputmimetype", "text/plain;charset=utf-8"},
        {"numberoutputtranscriptions", "5"},
        {"transcriptionsbetweensilences", "yes"},
        {"domaincategory", "normal"},
        {"foreignlanguage", "normal"},
        {"pipeline", "engine-test"},
        {"langcode", "xx"},
        {"supporteddomaincategories", "tn1 tn2 tn3"},
        {"supportedforeignlanguages", "normal"},
        {"phonemealphabetversion", "10203"},
    };
    for (const auto &[name, value] : expected) EXPECT_EQ(param(h, name), value) << name;
    EXPECT_TRUE(errorIds().empty());
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    EXPECT_EQ(host.outstanding(), baseline);
    EXPECT_EQ(locks.live(), baselineLocks);
}

TEST_F(EngineTest, OpenChecksArgumentsBeforeTheInstance) {
    MemStream stream(packageOf(Definition{}.text()));
    HandlePair h{reinterpret_cast<void *>(16), 99};
    // The stream ignores its handle; a handle of 0 is refused all the same.
    EXPECT_EQ(nlex_Open(hInst.pObj, hInst.tag, nullptr, nullptr, stream.iface(), nullptr, &h), kArg);
    // Each of these calls spoils one argument and keeps a valid instance, so the argument code
    // cannot come from the instance check.
    EXPECT_EQ(nlex_Open(hInst.pObj, hInst.tag, nullptr, nullptr, nullptr, stream.handle(), &h), kArg);
    EXPECT_EQ(nlex_Open(hInst.pObj, hInst.tag, nullptr, nullptr, stream.iface(), stream.handle(), nullptr), kArg);
    // Both the instance and the stream are bad here. The argument code wins, which fixes the order
    // of the two checks.
    EXPECT_EQ(nlex_Open(nullptr, 99, nullptr, nullptr, nullptr, nullptr, &h), kArg);
    EXPECT_EQ(nlex_Open(hInst.pObj, NLEX_TAG_ENGINE, nullptr, nullptr, stream.iface(), stream.handle(), &h),
              kHandle);
    // None of the refused calls has read from the stream.
    EXPECT_EQ(stream.position(), 0u);
    // A live instance pointer is refused as an engine because of its tag, so the pointer alone
    // does not decide what a handle is.
    EXPECT_EQ(nlex_Close(hInst.pObj, hInst.tag), kHandle);
    EXPECT_EQ(nlex_Close(nullptr, NLEX_TAG_ENGINE), kHandle);
}

// Each case fails at one step; the reports of later steps never appear and
// whatever the earlier steps built is taken down.
TEST_F(EngineTest, EachFailureOfTheOpenInItsStep) {
    // The status goes to the stream, the two codes to the scripted modules, and the messages are
    // the exact list of error ids expected. An empty list means that the open fails without any
    // error report.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        int status;
        ResultCode stageRc;
        ResultCode lookupRc;
        ResultCode expected;
        Ids messages;
    };
    Definition noLexicon;
    noLexicon.objects = "";
    Definition unknownStage;
    unknownStage.components = "<COMPONENT>test/none</COMPONENT>";
    const std::string def = Definition{}.text();
    const std::vector<uint8_t> whole = packageOf(def);
    // Three bytes short at the end, while the start of the package is intact.
    const std::vector<uint8_t> cut(whole.begin(), whole.end() - 3);
    const Case cases[] = {
        {"the stream reports a failure", packageOf(def), 1, kOk, kOk, kBadData, {}},
        {"a cut package", cut, 0, kOk, kOk, kBadData, {}},
        {"no pipeline entry", PackageWriter().entry("other", def).bytes(), 0, kOk, kOk, kEndOfData, {275}},
        {"not a header document", packageOf("<TALVORIN><VERSION>"), 0, kOk, kOk, kHdrSyntax, {51006}},
        {"two header documents", packageOf(def + def), 0, kOk, kOk, kArg, {51005}},
        {"an unknown stage", packageOf(unknownStage.text()), 0, kOk, kOk, kNoModule, {}},
        {"a stage that cannot open", packageOf(def), 0, kStageFailure, kOk, kStageFailure, {16001}},
        {"no FE_DCTLKP among the objects", packageOf(noLexicon.text()), 0, kOk, kOk, kObjcNotFoundCode, {}},
        {"no system dictionary", PackageWriter().entry("pipeline", def).bytes(), 0, kOk, kOk, kEndOfData, {16001}},
        {"a system dictionary without punc", packageOf(def, {{"esctn", "a"}}), 0, kOk, kOk, 0x89802003u, {16001}},
        {"a failed phonversion look-up",
         packageOf(Definition::scripted().text()),
         0,
         kOk,
         kLookupFailure,
         kLookupFailure,
         {}},
    };
    for (const Case &c : cases) {
        // The world and the log outlive a case, so each round resets what the one before it
        // scripted or reported.
        log.clear();
        world.stageOpenRc = c.stageRc;
        world.answers.clear();
        // A failed look-up of "phonversion" ends the open, whereas a failed one of "esctn" or
        // "esclang" publishes "normal". Failing this key alone needs the scripted lexicon, so the
        // case uses that definition.
        if (c.lookupRc != kOk) world.answers["phonversion"] = World::Answer{c.lookupRc, {}, ','};
        HandlePair h{};
        EXPECT_EQ(open(c.bytes, &h, nullptr, c.status), c.expected) << c.what;
        // The open helper fills the handle with junk beforehand, so an empty handle here was
        // written by the engine.
        EXPECT_EQ(h.pObj, nullptr) << c.what;
        EXPECT_EQ(h.tag, 0u) << c.what;
        EXPECT_EQ(errorIds(), c.messages) << c.what;
        EXPECT_EQ(host.outstanding(), baseline) << c.what;
        EXPECT_EQ(locks.live(), baselineLocks) << c.what;
        EXPECT_EQ(world.opens, world.closes) << c.what;
    }
}

// The entry has no terminator of its own: its text ends at the first NUL or
// at the entry's end, and what follows a NUL is not read.
TEST_F(EngineTest, DefinitionEndsAtItsFirstNulOrAtTheEntryEnd) {
    const std::string def = Definition{}.text();
    // The second text would not parse if the reader went past the NUL, since an unfinished element
    // follows it. The third checks that several closing NULs do no harm.
    const std::string texts[] = {def, def + std::string(1, '\0') + "<TALVORIN>garbage", def + std::string(3, '\0')};
    for (const std::string &text : texts) {
        HandlePair h{};
        ASSERT_EQ(open(packageOf(text), &h), kOk) << text.size();
        EXPECT_EQ(param(h, "pipeline"), "engine-test");
        EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    }
}

// The definition may name any service module as "FE_DCTLKP"; only a lexicon
// service answers its look-ups. Another module's table holds other
// operations where the look-up stands, so its object is refused as the
// look-up refuses a pair that is not a lexicon service.
TEST_F(EngineTest, AnotherServiceAsFE_DCTLKPFailsTheOpen) {
    // Both names are modules the registry finds by itself; they are not among the test rows. The
    // open gets as far as using the object as a lexicon and must still take everything down again.
    for (const char *pModule : {"lingdb", "synthstream"}) {
        log.clear();
        Definition def;
        def.objects = std::string("<FE_DCTLKP>") + pModule + "</FE_DCTLKP>";
        HandlePair h{};
        EXPECT_EQ(open(packageOf(def.text()), &h), 0x89802008u) << pModule;
        EXPECT_EQ(h.pObj, nullptr) << pModule;
        EXPECT_TRUE(errorIds().empty()) << pModule;
        EXPECT_EQ(host.outstanding(), baseline) << pModule;
        EXPECT_EQ(locks.live(), baselineLocks) << pModule;
        EXPECT_EQ(world.opens, world.closes) << pModule;
    }
}

// Defaults come before the definition's parameters, which come before the
// objects; the published values come after the stages; the engine's own
// stream set and database open last.
TEST_F(EngineTest, BuildsInItsOrder) {
    Definition def = Definition::scripted();
    // The engine's default for "readmode" is 1. The lexicon sees 3 when it opens, so both the
    // default and the definition's parameter were stored by then, in that order.
    def.parameters += "<readmode>3</readmode>";
    world.answers["phonversion"] = World::Answer{kOk, {"20000"}, ','};
    HandlePair h = openOk(def);
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> lock(world.mu);
        events = world.events;
    }
    // The "-" in the stage's event shows that no alphabet version was published when the stage
    // opened. The three look-ups follow it, although the lexicon had been there since before the
    // stage.
    const std::vector<std::string> expected = {
        "lexicon:open[xx,3]",         "stage:open[lexicon,-]",          "lookup:fecfg/esctn/65535",
        "lookup:fecfg/esclang/65535", "lookup:fecfg/phonversion/65535",
    };
    EXPECT_EQ(events, expected);
    EXPECT_EQ(param(h, "readmode"), "3");
    EXPECT_EQ(param(h, "phonemealphabetversion"), "20000");
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    EXPECT_TRUE(sawEvent("stage:close"));
    EXPECT_TRUE(sawEvent("lexicon:close"));
}

TEST_F(EngineTest, PublishesOneValueCutAtTheSeparatorWithBlanksForBars) {
    struct Case {
        const char *what;
        World::Answer esctn;
        const char *expected;
    };
    // The cut comes before the bars are replaced: "a|b;rest|x" with ';' is cut to "a|b" and then
    // becomes "a b". An empty first part is published as an empty text, while "normal" stands in
    // when the look-up fails or the count is not exactly one.
    const Case cases[] = {
        {"three words joined by bars", {kOk, {"tn1|tn2|tn3"}, ','}, "tn1 tn2 tn3"},
        {"cut at the separator", {kOk, {"a|b;rest|x"}, ';'}, "a b"},
        {"a value that starts with the separator", {kOk, {",x"}, ','}, ""},
        {"two values", {kOk, {"a", "b"}, ','}, "normal"},
        {"no value", {kOk, {}, ','}, "normal"},
        {"a failed look-up", {kLookupFailure, {"ignored"}, ','}, "normal"},
    };
    for (const Case &c : cases) {
        // Both keys get the same answer because they follow the same rule. The map is replaced as
        // a whole, so "phonversion" has no script, its look-up gives no value, and the version
        // stays at "10000".
        world.answers = {{"esctn", c.esctn}, {"esclang", c.esctn}};
        HandlePair h{};
        ASSERT_EQ(open(packageOf(Definition::scripted().text()), &h), kOk) << c.what;
        EXPECT_EQ(param(h, "supporteddomaincategories"), c.expected) << c.what;
        EXPECT_EQ(param(h, "supportedforeignlanguages"), c.expected) << c.what;
        EXPECT_EQ(param(h, "phonemealphabetversion"), "10000") << c.what;
        EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    }
}

// The values come from the "fecfg" dictionary of the system dictionary
// that the lexicon service opened; it hands out the first value of a key.
TEST_F(EngineTest, PublishesTheConfigurationOfTheSystemDictionary) {
    struct Case {
        const char *what;
        Entries fecfg;
        const char *domains, *languages, *version;
    };
    // The key under which the dictionary holds a second value of "esclang": the plain key, the
    // byte 0x17 and a number.
    const std::string more = std::string("esclang") + '\x17' + "1";
    // Each dictionary keeps "punc", because the lexicon service does not open without it.
    // "a|b,c|d" is cut at the comma and becomes "a b", and "7,8" becomes "7". The second value
    // "de" must not appear, so the languages read "en".
    const Case cases[] = {
        {"none of the keys", {{"punc", "."}}, "normal", "normal", "10000"},
        {"bars and a separator",
         {{"punc", "."}, {"esctn", "a|b,c|d"}, {"esclang", "en|de|fr"}},
         "a b",
         "en de fr",
         "10000"},
        {"a key with a second value",
         {{"punc", "."}, {"esclang", "en"}, {more, "de"}, {"phonversion", "7,8"}},
         "normal",
         "en",
         "7"},
    };
    for (const Case &c : cases) {
        HandlePair h{};
        ASSERT_EQ(open(packageOf(Definition{}.text(), c.fecfg), &h), kOk) << c.what;
        EXPECT_EQ(param(h, "supporteddomaincategories"), c.domains) << c.what;
        EXPECT_EQ(param(h, "supportedforeignlanguages"), c.languages) << c.what;
        EXPECT_EQ(param(h, "phonemealphabetversion"), c.version) << c.what;
        EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    }
}

// With the host asking for level 2, the pipeline's open and close each
// write a timing report naming the stage; below that nothing is timed.
TEST_F(EngineTest, PipelineOpenAndCloseAreTimedAtLevelTwo) {
    for (uint32_t level : {1u, 2u}) {
        log.setLevel(level);
        log.clear();
        HandlePair h = openOk();
        EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
        std::vector<std::string> lines;
        // Keeps the timing lines and drops their 11 character prefix, so the positions below count
        // lines of the report alone.
        for (const auto &d : log.diagnostics())
            if (d.text.rfind("CompStats: ", 0) == 0) lines.push_back(d.text.substr(11));
        if (level == 1) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // Gives the index of the first line that starts with the prefix, or the number of lines
        // when there is none. The two assertions below therefore also prove that both reports were
        // found.
        auto at = [&](const std::string &prefix) {
            for (size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(prefix, 0) == 0) return i;
            return lines.size();
        };
        const size_t open = at("====================Compstats Pipeline Open Report Start");
        const size_t close = at("====================Compstats Pipeline Close Report Start");
        ASSERT_LT(open, close);
        ASSERT_LT(close, lines.size());
        // The positions below are relative to the start line of a report: the pipeline's name is
        // one line on, the input line four and the stage's row five. A line added to the report's
        // head shifts them all.
        EXPECT_EQ(lines[open + 1], "Pipeline engine-test");
        // Fetched and opened: two cycles at the open, one close.
        const std::string stage = lines.at(open + 5);
        EXPECT_EQ(stage.substr(0, 11), "test/stage ");
        // The last six characters of a row hold its cycle count in brackets, padded to four
        // places.
        EXPECT_EQ(stage.substr(stage.size() - 6), "(   2)");
        EXPECT_EQ(lines.at(open + 4).substr(0, 15), "TTSEG input CB ");
        const std::string closed = lines.at(close + 5);
        EXPECT_EQ(closed.substr(0, 11), "test/stage ");
        EXPECT_EQ(closed.substr(closed.size() - 6), "(   1)");
    }
}

TEST_F(EngineTest, CloseGoesOnPastAFailingStageAndReturnsItsCode) {
    HandlePair h = openOk(Definition::scripted());
    // Set after the open, so the failure shows up in the close under test. The scripted close
    // still frees its object, which keeps the balance checked in the teardown.
    world.stageCloseRc = kStageFailure;
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kStageFailure);
    EXPECT_TRUE(sawEvent("lexicon:close"));
    EXPECT_EQ(host.outstanding(), baseline);
    EXPECT_EQ(locks.live(), baselineLocks);
}

// The named objects close after the pipeline: their failure replaces the
// pipeline's, and the close still takes everything down.
TEST_F(EngineTest, CloseReturnsTheNamedObjectsFailureOverThePipelines) {
    // Differs from the stage's code, so the returned value tells which of the two failures won.
    constexpr ResultCode kLexiconFailure = 0x89802000u;
    HandlePair h = openOk(Definition::scripted());
    world.stageCloseRc = kStageFailure;
    world.lexiconCloseRc = kLexiconFailure;
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kLexiconFailure);
    EXPECT_EQ(host.outstanding(), baseline);
    EXPECT_EQ(locks.live(), baselineLocks);
}

// The refusal must hold until the last engine is closed and must leave the instance working: both
// closes after a busy answer succeed, and so does the teardown.
TEST_F(EngineTest, InstanceRefusesToUninitializeWhileAnEngineIsOpen) {
    HandlePair a = openOk();
    HandlePair b = openOk();
    EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kBusy);
    EXPECT_EQ(nlex_Close(a.pObj, a.tag), kOk);
    EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kBusy);
    EXPECT_EQ(nlex_Close(b.pObj, b.tag), kOk);
    // The fixture's teardown uninitialises.
}

// Every report of an engine reaches the host with the engine's own log
// user word.
TEST_F(EngineTest, ReportsCarryTheEnginesLogUserWord) {
    test::LogSink engineLog;
    HandlePair h{};
    // The package has no pipeline entry, so the open fails with report 275. The engine's own word
    // must already be in use by then, before any stage exists.
    EXPECT_EQ(open(PackageWriter().entry("other", "x").bytes(), &h, engineLog.user()), kEndOfData);
    EXPECT_TRUE(engineLog.hasError(275));
    EXPECT_FALSE(log.hasError(275));
}

// An instance without a log interface gives engines that report nothing:
// their log user word is never used.
TEST_F(EngineTest, WithoutAHostLogNothingIsReported) {
    // A second instance beside the fixture's, with its own registry. The scripted modules have to
    // be entered there as well before it can open these definitions.
    InstallInfo info = install(false);
    HandlePair quiet{};
    ASSERT_EQ(nlex_Initialize(&info, &quiet), kOk);
    auto *pInst = static_cast<Instance *>(quiet.pObj);
    ASSERT_EQ(brk_SetTestModules(pInst->pRegistry, rows.data(), rows.size()), kOk);
    // One open that works and one that fails with a syntax error, which an instance with a log
    // reports as 51006. Here the log user is null in both.
    const std::pair<std::vector<uint8_t>, ResultCode> cases[] = {{packageOf(Definition{}.text()), kOk},
                                                                  {packageOf("<TALVORIN>"), kHdrSyntax}};
    for (const auto &[bytes, expected] : cases) {
        MemStream stream(bytes);
        HandlePair h{};
        EXPECT_EQ(nlex_Open(quiet.pObj, quiet.tag, host.user(), nullptr, stream.iface(), stream.handle(), &h),
                  expected);
        if (h.pObj != nullptr) {
            EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
        }
    }
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(nlex_UnInitialize(quiet.pObj, quiet.tag), kOk);
}

// --- Exhausted memory and repetition -------------------------------------

// At level 2 the pipeline also times its open and close, so the timing
// statistics' allocations fail in turn as well.
TEST_F(EngineTest, EachFailedHostAllocationOfTheOpenFailsCleanly) {
    const std::vector<uint8_t> bytes = packageOf(Definition{}.text());
    for (uint32_t level : {0u, 2u}) {
        log.setLevel(level);
        // A first open without failures counts its allocation requests. The loop then fails
        // request 1, 2 and so on up to that number, so every allocation of a normal open is hit
        // once at each level.
        host.resetCounts();
        HandlePair h{};
        ASSERT_EQ(open(bytes, &h), kOk);
        const long requests = host.requests();
        ASSERT_EQ(nlex_Close(h.pObj, h.tag), kOk);
        // Guards the test itself: with too few requests reaching the host, the loop would pass
        // without having tried much.
        ASSERT_GT(requests, 10);
        std::set<uint32_t> reports;
        for (long k = 1; k <= requests; ++k) {
            log.clear();
            host.failNth(k);
            ResultCode rc = open(bytes, &h);
            // Switched off before the close, so that one failure belongs to the open alone and the
            // take-down is not disturbed.
            host.failNth(0);
            if (rc == kOk) {
                // A default parameter that cannot be stored does not fail the
                // open, nor does a report that cannot be sent.
                EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk) << level << "/" << k;
            } else {
                // The pipeline stores the definition's parameters without
                // checking: one lost to exhausted memory leaves the lexicon
                // without its data, which it answers as missing.
                const uint32_t condition = rc_Condition(rc);
                // Compares the condition without the module, because the module that reports a
                // failure differs with the allocation that failed.
                EXPECT_TRUE(condition == kCondOutOfMemory || condition == kCondNotFound ||
                            condition == kCondEndOfData)
                    << level << "/" << k << ": " << std::hex << rc;
                EXPECT_EQ(h.pObj, nullptr) << level << "/" << k;
            }
            // Holds in both outcomes: after a failed open, and after one that succeeded in spite
            // of the failure and was closed again.
            EXPECT_EQ(host.outstanding(), baseline) << level << "/" << k;
            EXPECT_EQ(locks.live(), baselineLocks) << level << "/" << k;
            EXPECT_EQ(locks.held(), 0) << level << "/" << k;
            EXPECT_EQ(world.opens, world.closes) << level << "/" << k;
            // The ids are gathered over all rounds of a level, since one failed allocation reaches
            // just one of the failing steps.
            for (uint32_t id : errorIds()) reports.insert(id);
        }
        // Every step of the open that reports a failure of its own was reached.
        for (uint32_t id : {51000u, 51003u, 51004u, 51006u, 51007u, 51008u, 51011u, 51012u})
            EXPECT_EQ(reports.count(id), 1u) << level << "/" << id;
        if (level == 2) {
            EXPECT_EQ(reports.count(2688u), 1u);  // the statistics' own report
        }
    }
}

TEST_F(EngineTest, HundredOpenCloseCyclesKeepHostMemoryAndLocksBalanced) {
    const std::vector<uint8_t> bytes = packageOf(Definition{}.text());
    for (int i = 0; i < 100; ++i) {
        HandlePair h{};
        ASSERT_EQ(open(bytes, &h), kOk) << i;
        // Gives the engine a parameter of its own in each cycle, so the close has something to
        // release beyond what the open built.
        ASSERT_EQ(setParam(h, "cycle", std::to_string(i)), kOk);
        ASSERT_EQ(nlex_Close(h.pObj, h.tag), kOk) << i;
        // An assertion, so the test stops at the first cycle that loses a block and names it.
        ASSERT_EQ(host.outstanding(), baseline) << i;
        ASSERT_EQ(locks.live(), baselineLocks) << i;
        ASSERT_EQ(locks.held(), 0) << i;
    }
    EXPECT_EQ(locks.count(test::LockTable::Op::Enter), locks.count(test::LockTable::Op::Leave));
}

// Each thread works on its own engine (and opens and closes more of them);
// the engines share the instance's registry and lock provider.
TEST_F(EngineTest, TwoEnginesOfOneInstanceRunOnTwoThreadsAtOnce) {
    HandlePair engines[2] = {openOk(), openOk()};
    const std::vector<uint8_t> bytes = packageOf(Definition{}.text());
    auto work = [&](int t) {
        // Each thread keeps to one engine, since the test is about what engines share. An ASSERT
        // inside this function ends the work of its own thread and leaves the other running.
        HandlePair h = engines[t];
        const char data[] = "resource";
        for (int i = 0; i < 300; ++i) {
            // The value names thread and round, such as "0-17", so a value that leaked over from
            // the other engine is recognised at once.
            const std::string value = std::to_string(t) + "-" + std::to_string(i);
            ParamRecord set[2] = {record("probe", value), record("numberoutputtranscriptions", value)};
            ASSERT_EQ(nlex_SetParamList(h.pObj, h.tag, set, 2), kOk);
            ParamRecord get[2] = {record("probe"), record("numberoutputtranscriptions")};
            ASSERT_EQ(nlex_GetParamList(h.pObj, h.tag, get, 2), kOk);
            ASSERT_EQ(std::string(get[0].value), value);
            ASSERT_EQ(std::string(get[1].value), value);
            HandlePair r{};
            ASSERT_EQ(nlex_ResourceLoad(h.pObj, h.tag, "text/plain", sizeof(data), data, &r), kOk);
            ASSERT_EQ(nlex_ResourceUnload(h.pObj, h.tag, r.pObj, r.tag), kOk);
            // True for rounds 0, 30 and so on up to 270, so each thread opens and closes ten more
            // engines while the other one is working.
            if (i % 30 == 0) {
                MemStream stream(bytes);
                HandlePair extra{};
                ASSERT_EQ(nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream.iface(), stream.handle(),
                                    &extra),
                          kOk);
                ASSERT_EQ(nlex_Close(extra.pObj, extra.tag), kOk);
            }
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    // The last round is 299, and each engine must still hold the value of its own thread.
    EXPECT_EQ(param(engines[0], "probe"), "0-299");
    EXPECT_EQ(param(engines[1], "probe"), "1-299");
    for (HandlePair h : engines) EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    EXPECT_EQ(host.outstanding(), baseline);
    EXPECT_EQ(locks.live(), baselineLocks);
}

// --- Parameters ----------------------------------------------------------

TEST_F(EngineTest, ParametersSetAndReadThroughTheHost) {
    HandlePair h = openOk();
    // An empty value is allowed and is stored as such: it reads back as an empty text and not as a
    // missing parameter.
    ParamRecord set[3] = {record("readmode", "2"), record("voice", "anna"), record("domaincategory", "")};
    ASSERT_EQ(nlex_SetParamList(h.pObj, h.tag, set, 3), kOk);
    ParamRecord get[3] = {record("voice", "stale"), record("readmode", "stale"), record("domaincategory", "stale")};
    ASSERT_EQ(nlex_GetParamList(h.pObj, h.tag, get, 3), kOk);
    EXPECT_STREQ(get[0].value, "anna");
    EXPECT_STREQ(get[1].value, "2");
    EXPECT_STREQ(get[2].value, "");

    // A failed look-up ends the list: the records after it keep the empty
    // value written first.
    log.clear();
    // "readmode" exists, so its empty value shows that the list was left at "nosuch". The junk "x"
    // is gone from all three, which means the values are cleared before the first look-up.
    ParamRecord partial[3] = {record("voice", "x"), record("nosuch", "x"), record("readmode", "x")};
    EXPECT_EQ(nlex_GetParamList(h.pObj, h.tag, partial, 3), kParamNotFound);
    EXPECT_STREQ(partial[0].value, "anna");
    EXPECT_STREQ(partial[1].value, "");
    EXPECT_STREQ(partial[2].value, "");
    EXPECT_EQ(errorIds(), Ids{51022});

    // A list of no records is refused like a null list, and a bad engine handle is told apart from
    // both by its own code.
    EXPECT_EQ(nlex_SetParamList(h.pObj, h.tag, set, 0), kArg);
    EXPECT_EQ(nlex_GetParamList(h.pObj, h.tag, get, 0), kArg);
    EXPECT_EQ(nlex_SetParamList(h.pObj, h.tag, nullptr, 1), kArg);
    EXPECT_EQ(nlex_GetParamList(h.pObj, h.tag, nullptr, 1), kArg);
    EXPECT_EQ(nlex_SetParamList(h.pObj, NLEX_TAG_INSTANCE, set, 1), kHandle);
    EXPECT_EQ(nlex_GetParamList(nullptr, h.tag, get, 1), kHandle);
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
}

// A value needs room for its closing NUL: 127 characters fill the 128 bytes exactly, while 128
// characters would need 129.
TEST_F(EngineTest, ValuesOf128BytesOrMoreDoNotFitARecord) {
    struct Case {
        size_t length;
        ResultCode expected;
        Ids messages;
    };
    const Case cases[] = {{127, kOk, {}}, {128, kBufferSmall, {51021}}, {500, kBufferSmall, {51021}}};
    for (const Case &c : cases) {
        // Values that long can only come from inside the engine: the
        // definition's parameters.
        Definition def;
        def.parameters += "<long>" + std::string(c.length, 'v') + "</long>";
        HandlePair e = openOk(def);
        log.clear();
        ParamRecord get[3] = {record("readmode", "x"), record("long", "x"), record("langcode", "x")};
        EXPECT_EQ(nlex_GetParamList(e.pObj, e.tag, get, 3), c.expected) << c.length;
        // The record before the long one keeps its value and the one after it stays empty, as with
        // a name that is not found.
        EXPECT_STREQ(get[0].value, "1");
        EXPECT_EQ(std::string(get[1].value), c.expected == kOk ? std::string(c.length, 'v') : "") << c.length;
        EXPECT_STREQ(get[2].value, c.expected == kOk ? "xx" : "") << c.length;
        EXPECT_EQ(errorIds(), c.messages) << c.length;
        EXPECT_EQ(nlex_Close(e.pObj, e.tag), kOk);
    }
}

// A name or value that fills its 128 bytes without a NUL is refused, never
// read past its field.
TEST_F(EngineTest, UnterminatedNamesAndValuesAreRefused) {
    HandlePair h = openOk();
    ParamRecord unterminatedName = record(std::string(128, 'n'), "v");
    ParamRecord unterminatedValue = record("voice", std::string(128, 'v'));
    // The first record is good and the second is not, which shows whether a list is applied record
    // by record or as a whole.
    ParamRecord records[2] = {record("voice", "first"), unterminatedValue};
    log.clear();
    EXPECT_EQ(nlex_SetParamList(h.pObj, h.tag, &unterminatedName, 1), kArg);
    EXPECT_EQ(nlex_SetParamList(h.pObj, h.tag, records, 2), kArg);
    EXPECT_EQ(param(h, "voice"), "first");  // the record before the failure stays set
    EXPECT_EQ(nlex_GetParamList(h.pObj, h.tag, &unterminatedName, 1), kArg);
    // Both refused set calls report 51020 and the refused get reports 51022.
    EXPECT_EQ(errorIds(), (Ids{51020, 51020, 51022}));
    // The report quotes the field that has no end, so its text must stop at the field's 128 bytes.
    for (const auto &e : log.errors()) EXPECT_LE(e.pairs.at(0).second.size(), 128u);
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
}

// --- Resources and results -------------------------------------------------

TEST_F(EngineTest, ResourcesGoToTheStageThatTakesTheirType) {
    HandlePair h = openOk();
    const char data[] = "rules";
    HandlePair r{reinterpret_cast<void *>(16), 99};
    // The stage lists plain "text/plain", so the charset after the semicolon must not keep the
    // type from matching.
    ASSERT_EQ(nlex_ResourceLoad(h.pObj, h.tag, "text/plain;charset=utf-8", sizeof(data), data, &r), kOk);
    EXPECT_EQ(r.tag, kResourceTag);
    HandlePair none{reinterpret_cast<void *>(16), 99};
    // A type that no stage takes has its own code, different from a bad argument, and the junk in
    // the handle is cleared.
    EXPECT_EQ(nlex_ResourceLoad(h.pObj, h.tag, "image/png", sizeof(data), data, &none), 0x8C102014u);
    EXPECT_EQ(none.pObj, nullptr);

    // Each case spoils a single argument, so every check of the load is tried by itself.
    struct Case {
        const char *type;
        uint32_t size;
        const void *pData;
        HandlePair *phOut;
    };
    HandlePair out{};
    const Case bad[] = {{nullptr, 5, data, &out},
                        {"", 5, data, &out},
                        {"text/plain", 0, data, &out},
                        {"text/plain", 5, nullptr, &out},
                        {"text/plain", 5, data, nullptr}};
    for (const Case &c : bad) EXPECT_EQ(nlex_ResourceLoad(h.pObj, h.tag, c.type, c.size, c.pData, c.phOut), kArg);
    EXPECT_EQ(nlex_ResourceLoad(nullptr, h.tag, "text/plain", 5, data, &out), kHandle);

    // The tag is right here and the pointer is null, so the handle is refused for its pointer. The
    // refused unloads leave the resource loaded, and the last one still succeeds.
    EXPECT_EQ(nlex_ResourceUnload(h.pObj, h.tag, nullptr, kResourceTag), kHandle);
    EXPECT_EQ(nlex_ResourceUnload(nullptr, h.tag, r.pObj, r.tag), kHandle);
    EXPECT_EQ(nlex_ResourceUnload(h.pObj, h.tag, r.pObj, r.tag + 1), kHandle);  // no stage owns it
    EXPECT_EQ(nlex_ResourceUnload(h.pObj, h.tag, r.pObj, r.tag), kOk);
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
}

TEST_F(EngineTest, FreeReleasesTranscriptionsAndOrthographyToTheEngineHeap) {
    HandlePair h = openOk();
    // Blocks as a request hands them out: from the engine heap.
    Heap *pHeap = static_cast<Engine *>(h.pObj)->pContext->pHeap;
    // Taken with the engine open, so it counts the engine's own blocks as well. The fixture has
    // switched the engine heap's cache off, so each free below shows in the host's count.
    const long before = host.outstanding();
    // The zeroed array leaves the text of the middle record null, which the free has to step over.
    auto *pList = static_cast<Transcription *>(heap_Calloc(pHeap, 3, sizeof(Transcription)));
    pList[0].text = static_cast<char *>(heap_Malloc(pHeap, 8));
    pList[2].text = static_cast<char *>(heap_Malloc(pHeap, 8));  // the middle record has no text
    EXPECT_EQ(nlex_FreeTranscriptions(h.pObj, h.tag, pList, 3), kOk);
    auto *pEmpty = static_cast<Transcription *>(heap_Calloc(pHeap, 1, sizeof(Transcription)));
    EXPECT_EQ(nlex_FreeTranscriptions(h.pObj, h.tag, pEmpty, 0), kOk);  // the array alone
    auto *pText = static_cast<char *>(heap_Malloc(pHeap, 4));
    EXPECT_EQ(nlex_FreeNormOrth(h.pObj, h.tag, pText), kOk);
    EXPECT_EQ(host.outstanding(), before);

    // These live on the stack and must not reach a heap. The calls that get them carry a bad
    // handle, so they have to be refused before anything is freed.
    Transcription one{};
    char text[] = "x";
    EXPECT_EQ(nlex_FreeTranscriptions(h.pObj, h.tag, nullptr, 1), kArg);
    EXPECT_EQ(nlex_FreeTranscriptions(nullptr, h.tag, &one, 1), kHandle);
    EXPECT_EQ(nlex_FreeNormOrth(h.pObj, h.tag, nullptr), kArg);
    EXPECT_EQ(nlex_FreeNormOrth(h.pObj, 7, text), kHandle);
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
}

}  // namespace
}  // namespace nlex
