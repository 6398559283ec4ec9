// The request fixture: fake stages and a fake lexicon service in the
// registry's test seam, an engine opened over them, and one request at a
// time through nlex_Process.
#include "support/request_fixture.h"

#include <cstring>

#include "engine/engine.h"
#include "engine/instance.h"
#include "engine/synthstream.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/paramc.h"

namespace nlex::test {

namespace {

// Runs requests through an opened engine whose stages are scripted by the test. addStage creates
// the scripts; openEngine registers them as test modules, writes a pipeline definition into a
// package and opens the engine from it. While process runs, the stage callbacks log to events and
// call the test's hooks. The results stay in the fixture until freeOutputs returns them to the
// engine, which must still be open then. This tag goes out with each fake stage object and is
// checked when the object comes back.
constexpr uint32_t kFakeTag = 5151;

// One opened stage. It borrows the FakeStage, which the fixture owns, and keeps the context handle
// to pass on to each hook.
struct FakeObject {
    FakeStage *pStage;
    HandlePair hContext;
};

FakeObject *objectOf(void *pObject, uint32_t tag) {
    // An EXPECT, since the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(tag, kFakeTag);
    return static_cast<FakeObject *>(pObject);
}

// pClass is taken to be the FakeStage that openEngine put into the module row; that is how one set
// of callbacks serves all the fake stages.
ResultCode fakeOpen(void *pClass, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    *phObject = HandlePair{new FakeObject{static_cast<FakeStage *>(pClass), {pContext, contextTag}}, kFakeTag};
    return kOk;
}

ResultCode fakeClose(void *pObject, uint32_t tag) {
    delete objectOf(pObject, tag);
    return kOk;
}

ResultCode fakeStart(void *pObject, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    FakeObject *pObj = objectOf(pObject, tag);
    FakeStage *s = pObj->pStage;
    s->pEvents->push_back("start:" + s->name);
    // Kept because the process and end callbacks are not given the streams.
    s->hStreams = HandlePair{pStreams, streamsTag};
    // calls restarts at 0 here, while starts and ends run on over the requests, so a hook sees its
    // index within the request or across them.
    s->calls = 0;
    StageCall c{s, pObj->hContext, s->hStreams, {}, nullptr, s->starts++};
    return s->start ? s->start(c) : kOk;
}

ResultCode fakeProcess(void *pObject, uint32_t tag, void *pDb, uint32_t dbTag, ProcessResult *pResult) {
    FakeObject *pObj = objectOf(pObject, tag);
    FakeStage *s = pObj->pStage;
    s->pEvents->push_back(s->name);
    // The engine has to preset the result; a hook that leaves it alone thereby asks for more
    // input.
    EXPECT_EQ(*pResult, RESULTS_NONE_NEED_MORE_INPUT);
    StageCall c{s, pObj->hContext, s->hStreams, {pDb, dbTag}, pResult, s->calls++};
    // A stage without a hook reports RESULTS_FULL on its first call, so a test scripts only the
    // stages it cares about.
    if (!s->process) {
        *pResult = RESULTS_FULL;
        return kOk;
    }
    return s->process(c);
}

ResultCode fakeEnd(void *pObject, uint32_t tag) {
    FakeObject *pObj = objectOf(pObject, tag);
    FakeStage *s = pObj->pStage;
    s->pEvents->push_back("end:" + s->name);
    StageCall c{s, pObj->hContext, s->hStreams, {}, nullptr, s->ends++};
    ResultCode rc = s->end ? s->end(c) : kOk;
    // Closes what openStream registered, after the end hook so that the hook can still use the
    // streams, and even when the hook fails. The list is cleared so that the next request does not
    // close them again.
    for (HandlePair h : s->open) synthstream_StreamClose(h.pObj, h.tag);
    s->open.clear();
    return rc;
}

constexpr StageInterface kFakeStage = {
    {{nullptr, nullptr}, nullptr, nullptr, fakeOpen, fakeClose, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, fakeStart, fakeProcess, fakeEnd,
};

ResultCode fakeStageInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kFakeStage.common;
    return kOk;
}

// The lexicon service as the engine open uses it: every look-up finds no
// value.
ResultCode lexiconOpen(void *, uint32_t, void *, uint32_t, HandlePair *phObject) {
    // The service has no state, so the address of a static serves as a non-null object and
    // lexiconClose has nothing to free.
    static int anchor;
    *phObject = HandlePair{&anchor, kTagDctLkp};  // the engine asks only a lexicon service
    return kOk;
}
ResultCode lexiconClose(void *, uint32_t) { return kOk; }
ResultCode lexiconLookup(void *, uint32_t, const char *, const char *, char ***pppValues, uint16_t *pCount,
                         uint8_t *pSeparator) {
    *pppValues = nullptr;
    *pCount = 0;
    *pSeparator = 0;
    return kOk;
}
struct LexiconTable {
    // Must stay the first member: lexiconInterface hands out only its address, and pfLookup is
    // reached from there by its place in the table.
    ComponentInterface common;
    ResultCode (*pfLookup)(void *, uint32_t, const char *, const char *, char ***, uint16_t *, uint8_t *);
};
constexpr LexiconTable kLexicon = {{{nullptr, nullptr}, nullptr, nullptr, lexiconOpen, lexiconClose, nullptr},
                                   lexiconLookup};
ResultCode lexiconInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kLexicon.common;
    return kOk;
}

// Builds the pipeline definition by joining strings. Nothing is escaped, so the values must not
// contain markup characters. Components, objects and resources keep their given order, while
// params come out sorted by name. A param RATE with value 8 becomes <RATE>8</RATE>.
std::string definition(const std::vector<std::string> &components, const std::map<std::string, std::string> &params,
                       const std::vector<std::pair<std::string, std::string>> &objects,
                       const std::vector<std::pair<std::string, std::string>> &resources) {
    std::string s = "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><BROKERSTRING>test</BROKERSTRING><COMPONENTS>";
    for (const std::string &c : components) s += "<COMPONENT>" + c + "</COMPONENT>";
    s += "</COMPONENTS><PARAMETERS>";
    for (const auto &[name, value] : params) s += "<" + name + ">" + value + "</" + name + ">";
    s += "</PARAMETERS><OBJECTS><FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP>";
    for (const auto &[name, module] : objects) s += "<" + name + ">" + module + "</" + name + ">";
    s += "</OBJECTS>";
    // Without resources the whole element is left out rather than written empty.
    if (!resources.empty()) {
        s += "<RESOURCES>";
        for (const auto &[type, uri] : resources)
            s += "<RESOURCE content-type=\"" + type + "\">" + uri + "</RESOURCE>";
        s += "</RESOURCES>";
    }
    return s + "</HEADER></TALVORIN>";
}

}  // namespace

void RequestTest::SetUp() {
    InstallInfo info = install();
    ASSERT_EQ(nlex_Initialize(&info, &hInst), kOk);
    static_cast<Instance *>(hInst.pObj)->cacheEngineHeaps = false;  // every engine allocation reaches the host
}

// The order matters: outputs are freed through the engine, the engine is closed before its
// instance, and the base class comes last. The null check covers tests that opened no engine.
void RequestTest::TearDown() {
    freeOutputs();
    if (hEngine.pObj != nullptr) {
        EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    }
    EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kOk);
    HostTest::TearDown();
}

FakeStage &RequestTest::addStage(const std::string &name) {
    // Held by pointer, so the reference returned here stays valid when more stages are added.
    stages_.push_back(std::make_unique<FakeStage>());
    stages_.back()->name = name;
    stages_.back()->pEvents = &events;
    return *stages_.back();
}

// Stores the engine in hEngine, the one handle that TearDown closes, so an engine opened earlier
// has to be closed before this is called again.
ResultCode RequestTest::openEngine(const std::vector<std::string> &components,
                                   const std::map<std::string, std::string> &params) {
    // Rebuilt on each open to take in stages added since. The rows borrow each stage's name and
    // address, so a name must not change while they are registered.
    rows_.clear();
    for (auto &s : stages_)
        rows_.push_back(TestModule{{s->name.c_str(), ModuleKind::Stage, &fakeStageInterface}, {s.get(), 1}});
    // With realLexicon the row is left out, so look-ups do not end at the empty service above.
    if (!realLexicon)
        rows_.push_back(TestModule{{"fe/fe_dctlkp", ModuleKind::Service, &lexiconInterface}, {nullptr, 0}});
    rows_.insert(rows_.end(), extraModules.begin(), extraModules.end());
    auto *pInst = static_cast<Instance *>(hInst.pObj);
    EXPECT_EQ(brk_SetTestModules(pInst->pRegistry, rows_.data(), rows_.size()), kOk);
    PackageWriter package;
    package.entry("pipeline", definition(components, params, extraObjects, resources));
    for (const auto &[name, data] : packageEntries) package.entry(name, data);
    // A member, so that the stream outlives this call.
    stream_ = std::make_unique<MemStream>(package.bytes());
    return nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream_->iface(), stream_->handle(), &hEngine);
}

void RequestTest::setParam(const std::string &name, const std::string &value) {
    ParamRecord rec{};
    // The record starts zeroed and its last byte is never written, so a name or value that is too
    // long is cut but stays terminated.
    strncpy(rec.name, name.c_str(), sizeof(rec.name) - 1);
    strncpy(rec.value, value.c_str(), sizeof(rec.value) - 1);
    ASSERT_EQ(nlex_SetParamList(hEngine.pObj, hEngine.tag, &rec, 1), kOk);
}

std::string RequestTest::param(const std::string &name) {
    ParamRecord rec{};
    strncpy(rec.name, name.c_str(), sizeof(rec.name) - 1);
    // A marker text keeps a failed query apart from a parameter whose value is empty.
    if (nlex_GetParamList(hEngine.pObj, hEngine.tag, &rec, 1) != kOk) return "<none>";
    return rec.value;
}

ResultCode RequestTest::process(const std::string &text, bool withOrth) {
    freeOutputs();
    // Events and kind are reset so that nothing from the previous request can pass for a result of
    // this one.
    events.clear();
    kind = 99;
    return nlex_Process(hEngine.pObj, hEngine.tag, text.c_str(), &array, &count, withOrth ? &normOrth : nullptr,
                        &kind);
}

// May be called repeatedly: the pointers are cleared afterwards, so a second call does nothing.
// The array has to go back with the count it came with.
void RequestTest::freeOutputs() {
    if (array != nullptr) {
        EXPECT_EQ(nlex_FreeTranscriptions(hEngine.pObj, hEngine.tag, array, count), kOk);
    }
    if (normOrth != nullptr) {
        EXPECT_EQ(nlex_FreeNormOrth(hEngine.pObj, hEngine.tag, normOrth), kOk);
    }
    array = nullptr;
    normOrth = nullptr;
    count = 0;
}

// Repeats the run with one failing allocation each time: with requests 3, the first, then the
// second, then the third fails. requests should be the number of allocations a successful run
// makes, and before the number outstanding while no engine is open. SetUp turns the engine heap
// cache off so that these allocations reach the host.
void RequestTest::expectEachFailedAllocationLeavesNothing(long requests, long before,
                                                          const std::function<ResultCode()> &openAndProcess) {
    for (long k = 1; k <= requests; ++k) {
        host.failNth(k);
        const ResultCode rc = openAndProcess();
        // Reset before the cleanup, so the injected failure is aimed at the run and not at freeing
        // and closing.
        host.failNth(0);
        freeOutputs();
        if (hEngine.pObj != nullptr) {
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk) << k;
        }
        // Cleared so that neither the next round nor TearDown closes the same engine again.
        hEngine = HandlePair{};
        ASSERT_EQ(host.outstanding(), before) << k << ": " << std::hex << rc;
    }
}

// The events start:a, a and end:a give "start:a a end:a", so a test can compare the whole call
// order with one string.
std::string RequestTest::joined() const {
    std::string s;
    for (const std::string &e : events) s += (s.empty() ? "" : " ") + e;
    return s;
}

ResultCode readAll(HandlePair hReader, std::string *pOut) {
    pOut->clear();
    char buf[256];
    uint32_t got = 0;
    // Only a read of 0 bytes ends the loop; a short read does not. On failure pOut keeps what was
    // read before it.
    do {
        ResultCode rc = synthstream_Read(hReader.pObj, hReader.tag, buf, sizeof(buf), &got);
        if (rc_Failed(rc)) return rc;
        pOut->append(buf, got);
    } while (got != 0);
    return kOk;
}

ResultCode openStream(StageCall &c, const char *pType, uint32_t mode, HandlePair *phStream) {
    *phStream = HandlePair{};
    ResultCode rc = synthstream_StreamOpen(c.hStreams.pObj, c.hStreams.tag, 1, pType, nullptr, mode, phStream);
    // Registered for fakeEnd to close, so a hook must not close the stream itself.
    if (rc_Ok(rc)) c.pStage->open.push_back(*phStream);
    return rc;
}

}  // namespace nlex::test
