// The pipeline with scripted fake stages and services in the registry of a
// test instance: order of opening and closing, failing opens undone, every
// refusal of a malformed definition, resource routing, named objects and
// exhausted memory.
#include "engine/pipeline.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/registry.h"
#include "runtime/hdr.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "support/instance_fixture.h"

namespace nlex {
namespace {

constexpr uint32_t kFakeTag = 4242;
constexpr ResultCode kFakeFailure = 0x80700000u;                // a stage's own failure
// A stage's answer for a resource it did not load. The unload search takes it as a reason to ask
// the next stage, not as a failure.
constexpr ResultCode kNotMine = rc_Make(Module::Udwl, kCondInvalidHandle);  // condition 8
// Appears in reports as 8a80240c, whose last three digits are the condition 40c. A quiet load
// keeps this condition out of the log.
constexpr ResultCode kQuietFailure = rc_Make(Module::Udwl, 0x40C);

// What every fake module writes its calls into.
struct Script {
    // Appended to in call order by all modules of a test, so one list shows how the calls to
    // different modules interleave.
    std::vector<std::string> events;
    const char *probeParam = nullptr;   // read by each stage's ObjOpen
    const char *probeObject = nullptr;  // looked up by each stage's ObjOpen
    std::string joined() const {
        std::string s;
        for (const std::string &e : events) s += (s.empty() ? "" : " ") + e;
        return s;
    }
};

// One fake module; its address is the module's class pair.
struct FakeModule {
    // The result codes below are read at the moment of each call, so a test can change them
    // between two calls on an object that is already open.
    Script *pScript;
    std::string name;
    std::vector<const char *> types;  // ends with nullptr when non-empty
    ResultCode openRc = kOk;
    ResultCode closeRc = kOk;
    ResultCode loadRc = kOk;
    ResultCode reopenRc = kOk;
    // The answer to an unload of a resource that this module did not hand out. The default lets
    // the search go on, and any other failure ends it.
    ResultCode unloadOtherRc = kNotMine;
};

// Allocated by fakeObjOpen and deleted by fakeObjClose. It keeps the module, because the later
// calls receive only the object and its tag.
struct FakeObject {
    FakeModule *pModule;
    HandlePair hContext;
};

// A scripted failure is logged as "openfail:" and creates no object, so no close may follow it. A
// success logs "open:" with the probe results, for example "open:svc/a[enu]-obj" when the
// parameter is set and the probed object is not registered yet.
ResultCode fakeObjOpen(void *pClass, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    auto *m = static_cast<FakeModule *>(pClass);
    if (m->openRc != kOk) {
        m->pScript->events.push_back("openfail:" + m->name);
        return m->openRc;
    }
    std::string event = "open:" + m->name;
    auto *pCtx = static_cast<ServiceContext *>(pContext);
    if (m->pScript->probeParam != nullptr) {
        const char *pValue = nullptr;
        // The result code is not needed: an absent parameter leaves pValue null, which shows as
        // "-" in the event.
        paramc_GetString(pCtx->pParams, m->pScript->probeParam, &pValue);
        event += std::string("[") + (pValue != nullptr ? pValue : "-") + "]";
    }
    if (m->pScript->probeObject != nullptr) {
        ObjcRecord *pRecord = nullptr;
        bool found = objc_GetObject(pCtx->pObjects, m->pScript->probeObject, &pRecord) == kOk;
        // Given back at once, since a name that is still referenced cannot be unregistered and
        // closing the named objects would answer kObjcBusy.
        if (found) objc_ReleaseObject(pCtx->pObjects, m->pScript->probeObject);
        event += found ? "+obj" : "-obj";
    }
    m->pScript->events.push_back(event);
    *phObject = HandlePair{new FakeObject{m, {pContext, contextTag}}, kFakeTag};
    return kOk;
}

ResultCode fakeObjClose(void *pObject, uint32_t tag) {
    // The tag given out at opening has to come back with the object.
    EXPECT_EQ(tag, kFakeTag);
    auto *pObj = static_cast<FakeObject *>(pObject);
    FakeModule *m = pObj->pModule;
    // Logged and freed even when closeRc is a failure, so the counts of opens and closes still
    // match in the tests that script failing closes.
    m->pScript->events.push_back("close:" + m->name);
    delete pObj;
    return m->closeRc;
}

ResultCode fakeObjReopen(void *pObject, uint32_t) {
    FakeModule *m = static_cast<FakeObject *>(pObject)->pModule;
    m->pScript->events.push_back("reopen:" + m->name);
    return m->reopenRc;
}

ResultCode fakeGetMimeTypes(void *pObject, uint32_t, const char *const **ppTypes) {
    FakeModule *m = static_cast<FakeObject *>(pObject)->pModule;
    *ppTypes = m->types.empty() ? nullptr : m->types.data();
    return kOk;
}

ResultCode fakeResourceLoad(void *pObject, uint32_t, const char *pContentType, const char *pUri, const void *,
                            uint32_t size, void *, uint32_t, HandlePair *phResource) {
    FakeModule *m = static_cast<FakeObject *>(pObject)->pModule;
    // The content type is logged as received, with parameters such as ";loader=broker", so a test
    // can see that the stage gets it uncut.
    m->pScript->events.push_back("load:" + m->name + ":" + pContentType + ":" + pUri + ":" + std::to_string(size));
    if (m->loadRc != kOk) return m->loadRc;
    *phResource = HandlePair{m, 77};
    return kOk;
}

ResultCode fakeResourceUnload(void *pObject, uint32_t, void *pResource, uint32_t) {
    FakeModule *m = static_cast<FakeObject *>(pObject)->pModule;
    // A foreign resource is answered without an event, so "unload:" events show only the module
    // that took its resource back.
    if (pResource != m) return m->unloadOtherRc;
    m->pScript->events.push_back("unload:" + m->name);
    return kOk;
}

constexpr StageInterface kStage = {
    {{nullptr, nullptr}, nullptr, nullptr, fakeObjOpen, fakeObjClose, fakeObjReopen},
    fakeGetMimeTypes, fakeResourceLoad, fakeResourceUnload, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// A stage that declares types but loads nothing, and one without any word.
constexpr StageInterface kStageNoLoad = {
    {{nullptr, nullptr}, nullptr, nullptr, fakeObjOpen, fakeObjClose, nullptr},
    fakeGetMimeTypes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
constexpr StageInterface kStageBare = {};
// A stage that opens and closes and has no other word.
constexpr StageInterface kStageMinimal = {
    {{nullptr, nullptr}, nullptr, nullptr, fakeObjOpen, fakeObjClose, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
// A service: common words only, then (here) nothing a stage could use.
constexpr ComponentInterface kService = {{nullptr, nullptr}, nullptr, nullptr, fakeObjOpen, fakeObjClose,
                                         fakeObjReopen};

ResultCode stageGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kStage.common;
    return kOk;
}
ResultCode stageNoLoadGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kStageNoLoad.common;
    return kOk;
}
ResultCode stageBareGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kStageBare.common;
    return kOk;
}
ResultCode stageMinimalGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kStageMinimal.common;
    return kOk;
}
ResultCode serviceGetInterface(uint32_t, const ComponentInterface **pp) {
    *pp = &kService;
    return kOk;
}

// A definition in the header dialect around HEADER content.
std::string definition(const std::string &sections) {
    return "<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER>" + sections + "</HEADER></TALVORIN>";
}
std::string components(std::initializer_list<const char *> names) {
    std::string s = "<COMPONENTS>";
    for (const char *n : names) s += std::string("<COMPONENT>") + n + "</COMPONENT>";
    return s + "</COMPONENTS>";
}
// The text becomes the "pipeline" parameter and the pipeline name in error reports.
const std::string kBroker = "<BROKERSTRING>test-pipe</BROKERSTRING>";

// Every test gets the same set of fake modules and starts with an empty list of named objects. The
// check that runs after each test is that every open was matched by a close.
class PipelineTest : public test::InstanceFixture {
protected:
    void SetUp() override {
        // The base comes first, because the instance, its registry and its context are used below.
        InstanceFixture::SetUp();
        addStage("st/one", &stageGetInterface, {"text/plain"});
        addStage("st/two", &stageGetInterface,
                 {"application/edct-bin-dictionary", "application/x-lexiphone-rettt+text"});
        addStage("st/three", &stageGetInterface, {});
        addStage("st/noload", &stageNoLoadGetInterface, {"audio/basic"});
        addStage("st/bare", &stageBareGetInterface, {});
        addStage("st/min", &stageMinimalGetInterface, {});
        addModule("svc/a", ModuleKind::Service, &serviceGetInterface);
        addModule("svc/b", ModuleKind::Service, &serviceGetInterface);
        // The table goes over as pointer and count, so all modules have to be added before this
        // call.
        ASSERT_EQ(brk_SetTestModules(instance->pRegistry, rows.data(), rows.size()), kOk);
        ASSERT_EQ(pipeline_NamedObjListCreate(ctx->pHeap, &objects), kOk);
    }
    void TearDown() override {
        // A pipeline that a test left open is closed before the named objects, which its stages
        // may look up, and the object list is destroyed only after the objects on it are closed.
        if (pipe != nullptr) {
            EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
        }
        EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
        vector_Destroy(objects);
        // Compares only the events still in the script. A test that clears them between an open
        // and its close has to clear them again after the close, or the counts differ.
        EXPECT_EQ(opened(), closed()) << script.joined();
        InstanceFixture::TearDown();
    }

    // Callers dereference the result directly, so the name has to be one that SetUp added.
    FakeModule *module(const std::string &name) {
        for (auto &m : modules)
            if (m->name == name) return m.get();
        return nullptr;
    }
    // Each module lives in its own allocation, because its row keeps pointers to it and to its
    // name. Those have to stay valid while both vectors grow.
    void addModule(const std::string &name, ModuleKind kind, GetInterfaceFn pf, std::vector<const char *> types = {}) {
        auto m = std::make_unique<FakeModule>();
        m->pScript = &script;
        m->name = name;
        m->types = std::move(types);
        // The terminator is added only to a list with entries. An empty one stays empty, so that
        // fakeGetMimeTypes can report it as null.
        if (!m->types.empty()) m->types.push_back(nullptr);
        modules.push_back(std::move(m));
        rows.push_back(TestModule{{modules.back()->name.c_str(), kind, pf}, {modules.back().get(), 1}});
    }
    void addStage(const std::string &name, GetInterfaceFn pf, std::vector<const char *> types) {
        addModule(name, ModuleKind::Stage, pf, std::move(types));
    }

    // Parses and opens `text`; the parsed definition is freed again.
    ResultCode open(const std::string &text) {
        Map *pDef = nullptr;
        Vector *pList = nullptr;
        ResultCode rc = hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pDef, &pList);
        // Parsing has to succeed even for the malformed definitions, so that a refusal seen by a
        // test comes from the pipeline and not from the parser.
        EXPECT_EQ(rc, kOk) << text;
        if (rc != kOk) return rc;
        rc = pipeline_ObjOpen(hCtx.pObj, hCtx.tag, pDef, objects, &pipe);
        if (rc != kOk) {
            // A failed open must leave no pipeline behind, or TearDown would close it.
            EXPECT_EQ(pipe, nullptr);
        }
        // The definition goes away while the pipeline stays open, so anything the pipeline still
        // needs from it must be its own copy.
        map_Destroy(pDef);
        return rc;
    }
    long count(const std::string &prefix) const {
        long n = 0;
        // A search from the back limited to position 0 matches only at the start of the event. The
        // prefix "open:" therefore counts neither "openfail:st/one" nor "reopen:svc/a".
        for (const std::string &e : script.events) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    long opened() const { return count("open:"); }
    long closed() const { return count("close:"); }
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        // The elements are char pointers, so vector_At yields the address of a slot that still has
        // to be dereferenced to get the name.
        for (size_t i = 0; i < vector_Size(objects); ++i) names.push_back(*vector_At<char *>(objects, i));
        return names;
    }
    // Closes the listed objects; the closes it saw, in order.
    std::string closeObjects() {
        // Cleared before, so that only these closes are returned, and again after, so that they do
        // not reach TearDown's count without their opens.
        script.events.clear();
        EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
        std::string closes = script.joined();
        script.events.clear();
        return closes;
    }
    bool registered(const char *pName) {
        ObjcRecord *pRecord = nullptr;
        // A successful look-up takes a reference. It is given back below, so that asking does not
        // block a later unregistering.
        if (objc_GetObject(ctx->pObjects, pName, &pRecord) != kOk) return false;
        objc_ReleaseObject(ctx->pObjects, pName);
        return true;
    }

    Script script;
    std::vector<std::unique_ptr<FakeModule>> modules;
    std::vector<TestModule> rows;
    // Owned by the test and not by the pipeline, so the names opened for a definition outlive its
    // pipeline.
    Vector *objects = nullptr;
    // Null whenever no pipeline is open. A test that closes the pipeline itself sets this back, or
    // TearDown would close it a second time.
    Pipeline *pipe = nullptr;
};

TEST_F(PipelineTest, OpensObjectsThenStagesAndClosesInReverse) {
    script.probeParam = "langcode";
    // Probing for FE_B separates the phases: both services see it absent, even svc/b, which is
    // still being opened under that name, while all stages see it present.
    script.probeObject = "FE_B";
    ASSERT_EQ(open(definition(kBroker + components({"st/two", "st/one", "st/three"}) +
                              "<PARAMETERS><langcode>enu</langcode><empty/></PARAMETERS>"
                              "<OBJECTS><FE_B>svc/b</FE_B><FE_A>svc/a</FE_A></OBJECTS>")),
              kOk);
    // Parameters before any object or stage; objects (in name order) before
    // the stages, which open in document order.
    EXPECT_EQ(script.joined(),
              "open:svc/a[enu]-obj open:svc/b[enu]-obj open:st/two[enu]+obj open:st/one[enu]+obj "
              "open:st/three[enu]+obj");
    ASSERT_EQ(pipe->stageCount, 3);
    EXPECT_STREQ(pipe->ppStages[0]->pModuleName, "st/two");
    EXPECT_STREQ(pipe->ppStages[2]->pModuleName, "st/three");
    EXPECT_NE(pipe->hStats.pObj, nullptr);  // the fixture's logger asks for level 4: timed
    const char *pValue = nullptr;
    ASSERT_EQ(paramc_GetString(ctx->pParams, "pipeline", &pValue), kOk);
    EXPECT_STREQ(pValue, "test-pipe");
    ASSERT_EQ(paramc_GetString(ctx->pParams, "empty", &pValue), kOk);
    EXPECT_STREQ(pValue, "");
    // The list keeps the order of opening, which here is the name order and not the order in the
    // definition, where FE_B comes first.
    EXPECT_EQ(listed(), (std::vector<std::string>{"FE_A", "FE_B"}));

    script.events.clear();
    EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
    pipe = nullptr;
    // Exactly the reverse of the document order two, one, three.
    EXPECT_EQ(script.joined(), "close:st/three close:st/one close:st/two");
    EXPECT_TRUE(registered("FE_A"));  // the objects outlive the pipeline

    // The named objects are closed from the end of the list as well: FE_B, which is svc/b, goes
    // before FE_A.
    EXPECT_EQ(closeObjects(), "close:svc/b close:svc/a");
    EXPECT_FALSE(registered("FE_A"));
    EXPECT_FALSE(registered("FE_B"));
}

TEST_F(PipelineTest, ParametersOverrideThePipelineName) {
    ASSERT_EQ(open(definition(kBroker + components({"st/one"}) + "<PARAMETERS><pipeline>mine</pipeline></PARAMETERS>")),
              kOk);
    const char *pValue = nullptr;
    ASSERT_EQ(paramc_GetString(ctx->pParams, "pipeline", &pValue), kOk);
    // BROKERSTRING alone would give "test-pipe", so an explicit entry in PARAMETERS wins over it.
    EXPECT_STREQ(pValue, "mine");
}

TEST_F(PipelineTest, FailingStageOpenIsUndone) {
    // Each round makes another stage fail, so the undoing is seen with none, one and two stages
    // already open.
    for (int failing = 0; failing < 3; ++failing) {
        const char *names[] = {"st/one", "st/two", "st/three"};
        module(names[failing])->openRc = kFakeFailure;
        script.events.clear();
        log.clear();
        EXPECT_EQ(open(definition(kBroker + components({"st/one", "st/two", "st/three"}) +
                                  "<OBJECTS><FE_A>svc/a</FE_A></OBJECTS>")),
                  kFakeFailure);
        // For failing = 1 this builds "open:svc/a open:st/one openfail:st/two close:st/one". The
        // failed stage itself is not closed, and stages behind it are never opened.
        std::string expected = "open:svc/a";
        for (int i = 0; i < failing; ++i) expected += std::string(" open:") + names[i];
        expected += std::string(" openfail:") + names[failing];
        for (int i = failing; i-- > 0;) expected += std::string(" close:") + names[i];
        EXPECT_EQ(script.joined(), expected);
        EXPECT_EQ(pairOf(16001, "component"), names[failing]);
        EXPECT_EQ(pairOf(16001, "kverror"), "80700000");
        // The object stays registered and listed for the engine's close.
        EXPECT_TRUE(registered("FE_A"));
        // The failed open left svc/a open, so it is closed here and the next round opens it afresh
        // instead of re-opening it.
        EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
        EXPECT_EQ(vector_Clear(objects), 1);
        // Restored so that the next round has a single failing stage.
        module(names[failing])->openRc = kOk;
    }
    script.events.clear();
}

// More stages than the u16 stage count holds.
std::string tooManyComponents() {
    std::string s = "<COMPONENTS>";
    // The bound is inclusive, so this writes 65537 components. Cut to 16 bits that count would
    // read as 1 and look valid, which makes it a sharper test than 65536, which would read as 0.
    for (uint32_t i = 0; i <= UINT16_MAX + 1u; ++i) s += "<COMPONENT>st/one</COMPONENT>";
    return s + "</COMPONENTS>";
}

TEST_F(PipelineTest, MalformedDefinitionsAreRefused) {
    struct Case {
        std::string sections;
        ResultCode rc;
        uint32_t message;  // 0: none of the pipeline's
        std::string tag;   // the "tag" key of the message, when it has one
    };
    // A missing COMPONENTS section gives the map's not-found code, while one that is empty or
    // holds only blanks gives its null-argument code. Both are reported as 16072. Module names are
    // compared with case, so "ST/ONE" is as unknown as "st/unknown".
    const Case cases[] = {
        {components({"st/one"}), 0x8C102007u, 0, ""},  // no BROKERSTRING
        {kBroker, kMapErrNotFound, 16072, ""},
        {kBroker + "<COMPONENTS/>", kMapErrNullArg, 16072, ""},
        {kBroker + "<COMPONENTS>  </COMPONENTS>", kMapErrNullArg, 16072, ""},
        {kBroker + "<COMPONENTS><COMPONENT>st/one</COMPONENT><STAGE>st/two</STAGE></COMPONENTS>", 0x8C102004u,
         16091, "STAGE"},
        {kBroker + "<COMPONENTS><COMPONENT>st/one</COMPONENT><COMPONENT/></COMPONENTS>", 0x8C102004u, 16092, ""},
        {kBroker + components({"st/one", "st/unknown"}), 0x8C10200Du, 0, ""},
        {kBroker + components({"ST/ONE"}), 0x8C10200Du, 0, ""},
        {kBroker + tooManyComponents(), 0x8C102004u, 16092, ""},
        {kBroker + components({"st/one", "svc/a"}), 0x8C102004u, 16092, ""},  // a service as a stage
        {kBroker + components({"inetspi"}), 0x8C102004u, 16092, ""},          // the library's own service
        {kBroker + components({"st/one"}) + "<OBJECTS><FE_A/></OBJECTS>", 0x8C102004u, 16099, "FE_A"},
        {kBroker + components({"st/one"}) + "<OBJECTS><FE_A>svc/none</FE_A></OBJECTS>", 0x8C10200Du, 0, ""},
        {kBroker + components({"st/one"}) + "<RESOURCES/>", kMapErrNullArg, 0, ""},
        {kBroker + components({"st/bare"}), 0x8C102001u, 16001, ""},  // no ObjOpen word
        {kBroker + components({"st/one"}) +
             "<RESOURCES><RESOURCE>a.txt</RESOURCE><RESOURCE content-type=\"text/plain\">b.txt</RESOURCE>"
             "</RESOURCES>",
         0x8C102004u, 16095, ""},
    };
    for (const Case &c : cases) {
        script.events.clear();
        log.clear();
        EXPECT_EQ(open(definition(c.sections)), c.rc) << c.sections;
        // No case gets as far as an open named object, so the counts have to match even before the
        // list is closed below: whatever stages were opened, the refusal has closed them.
        EXPECT_EQ(opened(), closed()) << c.sections << ": " << script.joined();
        if (c.message != 0) {
            EXPECT_TRUE(log.hasError(c.message)) << c.sections;
            EXPECT_EQ(pairOf(c.message, "pipeline"), c.message == 16001 ? "<none>" : "test-pipe") << c.sections;
        } else {
            // When no pipeline message is expected, errors of other parts may still be logged, but
            // none from 16000 to 16101.
            for (const auto &e : log.errors()) EXPECT_TRUE(e.id < 16000 || e.id > 16101) << e.id << c.sections;
        }
        if (!c.tag.empty()) {
            EXPECT_EQ(pairOf(c.message, "tag"), c.tag);
        }
        EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
        vector_Clear(objects);
    }
    // The bad-content-type case loaded the valid resource before failing.
    bool loaded = false;
    // The events are cleared at the start of each round, so only those of the last case remain
    // here. The case with the bad content type has to stay at the end of the table.
    for (const std::string &e : script.events) loaded |= e == "load:st/one:text/plain:b.txt:0";
    EXPECT_TRUE(loaded) << script.joined();
    script.events.clear();
}

TEST_F(PipelineTest, InvalidResourcesAreWarningsOnly) {
    module("st/two")->loadRc = kFakeFailure;
    // Four entries fail in four ways: an unknown tag, an empty URI, a stage that refuses the load,
    // and a type no stage declares. Each is logged and the open still succeeds, unlike a RESOURCE
    // without a content type, which fails the open.
    EXPECT_EQ(open(definition(kBroker + components({"st/one", "st/two"}) +
                              "<RESOURCES><RES>x</RES><RESOURCE content-type=\"text/plain\"/>"
                              "<RESOURCE content-type=\"application/edct-bin-dictionary;loader=broker\">d/u.dcb"
                              "</RESOURCE><RESOURCE content-type=\"image/png\">p.png</RESOURCE></RESOURCES>")),
              kOk);
    EXPECT_EQ(pairOf(16093, "tag"), "RES");
    EXPECT_TRUE(log.hasError(16094));
    EXPECT_TRUE(log.hasError(16038));  // the stage's failure, ignored by the build
    EXPECT_EQ(pairOf(16077, "contentType"), "image/png");
    // The size is 0 because a resource from a definition reaches the stage as a URI, without data.
    EXPECT_EQ(count("load:st/two:application/edct-bin-dictionary;loader=broker:d/u.dcb:0"), 1);
}

TEST_F(PipelineTest, ResourcesGoToTheFirstStageOfTheirType) {
    // "st/min" has neither GetMimeTypes nor ResourceUnload: it is passed over.
    ASSERT_EQ(open(definition(kBroker + components({"st/min", "st/three", "st/one", "st/two", "st/noload"}))), kOk);
    struct Case {
        const char *type;
        const char *stage;  // null: none
    };
    // Only the part before the semicolon is compared, and it has to equal a declared type in full:
    // "text/plain;charset=utf-8" finds st/one, while "text/plai" finds nothing.
    const Case cases[] = {
        {"text/plain", "st/one"},
        {"text/plain;charset=utf-8", "st/one"},
        {"application/edct-bin-dictionary;loader=broker", "st/two"},
        {"application/x-lexiphone-rettt+text", "st/two"},
        {"text/plainx", nullptr},  // a declared type only a prefix of the first part
        {"text/plai", nullptr},
        {"text", nullptr},
        {"audio/basic", "st/noload"},
    };
    for (const Case &c : cases) {
        PipelineStage *pStage = nullptr;
        ResultCode rc = pipeline_FindComponentByMimeType(pipe, c.type, &pStage);
        if (c.stage == nullptr) {
            EXPECT_EQ(rc, 0x8C102014u) << c.type;
            // The result stays null on a miss, so a caller cannot pick up a stage by accident.
            EXPECT_EQ(pStage, nullptr);
        } else {
            ASSERT_EQ(rc, kOk) << c.type;
            EXPECT_STREQ(pStage->pModuleName, c.stage);
        }
    }
    PipelineStage *pStage = nullptr;
    // An empty type and a null pipeline are argument errors, with another code than the one for a
    // type that no stage declares.
    EXPECT_EQ(pipeline_FindComponentByMimeType(pipe, "", &pStage), 0x8C102007u);
    EXPECT_EQ(pipeline_FindComponentByMimeType(nullptr, "text/plain", &pStage), 0x8C102007u);

    HandlePair hRes{};
    const char data[] = "abc";
    EXPECT_EQ(pipeline_ResourceLoad(pipe, 0, "application/edct-bin-dictionary", nullptr, data, 3, nullptr, 0, &hRes),
              kOk);
    EXPECT_EQ(hRes.pObj, module("st/two"));
    // The URI was passed as null and arrives as an empty string, hence the two colons in a row
    // before the size 3.
    EXPECT_EQ(count("load:st/two:application/edct-bin-dictionary::3"), 1);
    EXPECT_EQ(pipeline_ResourceLoad(pipe, 0, "image/png", "x", data, 3, nullptr, 0, &hRes), 0x8C102014u);
    // The handle still held the resource of st/two from the load above, so a failed load clears
    // it.
    EXPECT_EQ(hRes.pObj, nullptr);
    EXPECT_EQ(pairOf(16077, "uri"), "x");
    // Routing looks at declared types only and picks st/noload, which has no ResourceLoad word.
    // The call is then refused as an argument error, with the stage named in the report.
    EXPECT_EQ(pipeline_ResourceLoad(pipe, 0, "audio/basic", "s.ulaw", nullptr, 0, nullptr, 0, nullptr), 0x8C102007u);
    EXPECT_EQ(pairOf(16039, "component"), "st/noload");

    // A stage's failure: reported unless quiet and of condition 0x40C.
    module("st/one")->loadRc = kQuietFailure;
    log.clear();
    // The second argument is the quiet flag. The same failure is not logged with 1 and is logged
    // with 0, and the code is returned either way.
    EXPECT_EQ(pipeline_ResourceLoad(pipe, 1, "text/plain", "q", nullptr, 0, nullptr, 0, nullptr), kQuietFailure);
    EXPECT_FALSE(log.hasError(16038));
    EXPECT_EQ(pipeline_ResourceLoad(pipe, 0, "text/plain", "q", nullptr, 0, nullptr, 0, nullptr), kQuietFailure);
    EXPECT_EQ(pairOf(16038, "kvError"), "8a80240c");
    module("st/one")->loadRc = kFakeFailure;
    log.clear();
    // The flag hides the 40c condition only. This other failure is logged in spite of it.
    EXPECT_EQ(pipeline_ResourceLoad(pipe, 1, "text/plain", "q", nullptr, 0, nullptr, 0, nullptr), kFakeFailure);
    EXPECT_TRUE(log.hasError(16038));

    // Unloading: the owner takes it back; a handle nobody owns is refused.
    EXPECT_EQ(pipeline_ResourceUnload(pipe, module("st/two"), 77), kOk);
    EXPECT_EQ(count("unload:st/two"), 1);
    log.clear();
    int stranger = 0;
    // Each stage that can unload says that the resource is not its own, so the search runs out and
    // the pipeline returns its own code instead of a stage's.
    EXPECT_EQ(pipeline_ResourceUnload(pipe, &stranger, 77), 0x8C102008u);
    EXPECT_TRUE(log.hasError(16041));
    EXPECT_EQ(pairOf(16041, "kvError"), "8c102008");
    // Any other failure ends the search with its code.
    module("st/one")->unloadOtherRc = kFakeFailure;
    // st/one stands before st/two and now fails with a code that does not mean "not mine", so the
    // owner is never asked.
    EXPECT_EQ(pipeline_ResourceUnload(pipe, module("st/two"), 77), kFakeFailure);
    EXPECT_EQ(pipeline_ResourceUnload(nullptr, &stranger, 77), 0x8C102007u);
}

TEST_F(PipelineTest, NamedObjectOpenedTwiceIsReopened) {
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_A", "svc/a", objects), kOk);
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_A", "svc/a", objects), kOk);
    // The second call finds the name registered and calls ObjReopen on the existing object.
    // Nothing is opened again, and the name is not listed twice.
    EXPECT_EQ(script.joined(), "open:svc/a reopen:svc/a");
    EXPECT_EQ(listed(), std::vector<std::string>{"FE_A"});
    module("svc/a")->reopenRc = kFakeFailure;
    // The name decides and not the module: FE_A belongs to svc/a, so its reopen is called and
    // fails, while the report names svc/b, the module that was asked for.
    EXPECT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_A", "svc/b", nullptr), kFakeFailure);
    EXPECT_EQ(pairOf(16001, "component"), "svc/b");
    // Each look-up's reference was given back: the name unregisters.
    EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
    EXPECT_FALSE(registered("FE_A"));
    // Without a list the object is registered all the same.
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_B", "svc/b", nullptr), kOk);
    ObjcRecord *pRecord = nullptr;
    ASSERT_EQ(objc_GetObject(ctx->pObjects, "FE_B", &pRecord), kOk);
    // The handle is copied out while the record is still referenced. FE_B is on no list, so the
    // test has to unregister and close it by hand with this copy.
    HandlePair hObject = pRecord->hObject;
    EXPECT_EQ(pRecord->pInterface, &kService);
    EXPECT_EQ(objc_ReleaseObject(ctx->pObjects, "FE_B"), kOk);
    EXPECT_EQ(objc_UnregisterObject(ctx->pObjects, "FE_B"), kOk);
    EXPECT_EQ(kService.pfObjClose(hObject.pObj, hObject.tag), kOk);
}

// OBJECTS naming objects that are already registered (as the engine's
// "SYNTHSTREAM"): each is re-opened through ObjReopen when it has one, none is
// opened again or listed twice, and every look-up's reference is given back.
TEST_F(PipelineTest, DefinitionObjectsAlreadyRegisteredAreReopened) {
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "SYNTHSTREAM", "svc/a", objects), kOk);
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_N", "st/noload", objects), kOk);  // no ObjReopen
    script.events.clear();
    ASSERT_EQ(open(definition(kBroker + components({"st/one"}) +
                              "<OBJECTS><FE_N>st/noload</FE_N><SYNTHSTREAM>svc/b</SYNTHSTREAM></OBJECTS>")),
              kOk);
    // The definition asks for svc/b, but SYNTHSTREAM already belongs to svc/a, so that one is
    // re-opened. FE_N has no ObjReopen and leaves no event, which is not an error.
    EXPECT_EQ(script.joined(), "reopen:svc/a open:st/one");
    EXPECT_EQ(listed(), (std::vector<std::string>{"SYNTHSTREAM", "FE_N"}));
    EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
    pipe = nullptr;
    // Closed in reverse of the list: FE_N first, then SYNTHSTREAM.
    EXPECT_EQ(closeObjects(), "close:st/noload close:svc/a");
    EXPECT_FALSE(registered("SYNTHSTREAM"));
    EXPECT_FALSE(registered("FE_N"));
}

// Below level 2 nothing is timed, and the pipeline opens, routes and closes
// the same.
TEST_F(PipelineTest, UntimedBelowLevelTwo) {
    // Set before the open, because that is when the pipeline decides whether to create its timers.
    log.setLevel(1);
    ASSERT_EQ(open(definition(kBroker + components({"st/one", "st/two"}) +
                              "<RESOURCES><RESOURCE content-type=\"text/plain\">r.txt</RESOURCE></RESOURCES>")),
              kOk);
    EXPECT_EQ(pipe->hStats.pObj, nullptr);
    EXPECT_EQ(pipe->ppTimerNames, nullptr);
    EXPECT_EQ(script.joined(), "open:st/one open:st/two load:st/one:text/plain:r.txt:0");
    PipelineStage *pStage = nullptr;
    ASSERT_EQ(pipeline_FindComponentByMimeType(pipe, "application/edct-bin-dictionary", &pStage), kOk);
    EXPECT_STREQ(pStage->pModuleName, "st/two");
    script.events.clear();
    EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
    pipe = nullptr;
    EXPECT_EQ(script.joined(), "close:st/two close:st/one");
    // The opens were cleared above, so the two closes must go too, or TearDown would count closes
    // without opens.
    script.events.clear();
}

TEST_F(PipelineTest, NamedObjectFailures) {
    module("svc/a")->openRc = kFakeFailure;
    EXPECT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_A", "svc/a", objects), kFakeFailure);
    EXPECT_EQ(pairOf(16001, "component"), "svc/a");
    EXPECT_FALSE(registered("FE_A"));
    // A failed open leaves the name neither registered nor listed, so the same name can be used
    // again further down.
    EXPECT_EQ(vector_Size(objects), 0u);
    module("svc/a")->openRc = kOk;

    // A look-up that fails for another reason than an absent name opens
    // nothing.
    locks.failNth(test::LockTable::Op::Enter, 1, 0x81400000u);
    EXPECT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_A", "svc/a", objects), 0x81400000u);
    EXPECT_EQ(opened(), 0);

    // A close failure is reported and returned; the name is still unregistered.
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_A", "svc/a", objects), kOk);
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_B", "svc/b", objects), kOk);
    module("svc/b")->closeRc = kFakeFailure;
    // FE_B is last on the list and so is closed first. FE_A is still closed after that failure, as
    // TearDown's count confirms.
    EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kFakeFailure);
    EXPECT_EQ(pairOf(16100, "object"), "FE_B");
    EXPECT_EQ(pairOf(16100, "kverror"), "80700000");
    EXPECT_FALSE(registered("FE_B"));
    // A second pass finds nothing left to close.
    EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);

    // A name that stays referenced cannot be unregistered.
    ASSERT_EQ(pipeline_NamedObjOpen(hCtx.pObj, hCtx.tag, "FE_C", "svc/a", objects), kOk);
    ObjcRecord *pRecord = nullptr;
    ASSERT_EQ(objc_GetObject(ctx->pObjects, "FE_C", &pRecord), kOk);
    // The object is closed even though its name cannot be unregistered. That is why only the
    // reference and the name are cleaned up below, with no further close.
    EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kObjcBusy);
    EXPECT_EQ(pairOf(16101, "object"), "FE_C");
    EXPECT_EQ(objc_ReleaseObject(ctx->pObjects, "FE_C"), kOk);
    EXPECT_EQ(objc_UnregisterObject(ctx->pObjects, "FE_C"), kOk);
}

TEST_F(PipelineTest, CloseGoesOnAfterAFailure) {
    ASSERT_EQ(open(definition(kBroker + components({"st/one", "st/two", "st/three"}))), kOk);
    module("st/two")->closeRc = kFakeFailure;
    module("st/one")->closeRc = kNotMine;
    // The stages close in the order three, two, one. The failure of st/two comes first and is
    // kept, and the later kNotMine of st/one does not replace it.
    EXPECT_EQ(pipeline_ObjClose(pipe), kFakeFailure);  // the first failure
    pipe = nullptr;
    EXPECT_EQ(count("close:"), 3);
    EXPECT_EQ(pairOf(16002, "component"), "st/two");
    EXPECT_EQ(pipeline_ObjClose(nullptr), 0x8C102006u);
}

TEST_F(PipelineTest, Arguments) {
    Map *pDef = nullptr;
    Vector *pList = nullptr;
    std::string text = definition(kBroker + components({"st/one"}));
    ASSERT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pDef, &pList), kOk);
    EXPECT_EQ(pipeline_ObjOpen(hCtx.pObj, hCtx.tag, pDef, objects, nullptr), 0x8C102007u);
    EXPECT_EQ(pipeline_ObjOpen(hCtx.pObj, hCtx.tag, nullptr, objects, &pipe), 0x8C102007u);
    int bogus = 0;
    // The context pair is checked as a handle, so an address that is no context is refused with a
    // handle error, and the pipeline pointer stays null.
    EXPECT_EQ(pipeline_ObjOpen(&bogus, 5, pDef, objects, &pipe), 0x81606008u);
    EXPECT_EQ(pipe, nullptr);
    // The definition still belongs to the caller after every refused open.
    map_Destroy(pDef);
}

TEST_F(PipelineTest, EveryAllocationFailureIsClean) {
    std::string text = definition(kBroker + components({"st/one", "st/two"}) +
                                  "<PARAMETERS><langcode>enu</langcode></PARAMETERS>"
                                  "<OBJECTS><FE_A>svc/a</FE_A><FE_B>svc/b</FE_B></OBJECTS>"
                                  "<RESOURCES><RESOURCE content-type=\"text/plain\">r.txt</RESOURCE></RESOURCES>");
    Map *pDef = nullptr;
    Vector *pList = nullptr;
    // Parsed once, outside the counted runs, so that only allocations of the open itself are made
    // to fail.
    ASSERT_EQ(hdr_Parse(hCtx.pObj, hCtx.tag, nullptr, text.c_str(), &pDef, &pList), kOk);
    // A first run fills the registry's cache and stores the parameters; what
    // it leaves is the base of every later run.
    ASSERT_EQ(pipeline_ObjOpen(hCtx.pObj, hCtx.tag, pDef, objects, &pipe), kOk);
    EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
    pipe = nullptr;
    EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
    vector_Clear(objects);
    // Taken after the first run, when the cache and the parameters are in place. Taken earlier, it
    // would make those lasting blocks look like leaks in each round.
    long base = host.outstanding();
    host.resetCounts();
    // This second run, with everything cached, counts the requests that an open and nothing else
    // makes, which sets the number of rounds below.
    ASSERT_EQ(pipeline_ObjOpen(hCtx.pObj, hCtx.tag, pDef, objects, &pipe), kOk);
    long requests = host.requests();
    EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
    pipe = nullptr;
    EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
    vector_Clear(objects);
    // Guards against a loop that runs too few rounds to prove anything.
    ASSERT_GT(requests, 8);
    for (long k = 1; k <= requests; ++k) {
        script.events.clear();
        host.failNth(k);
        ResultCode rc = pipeline_ObjOpen(hCtx.pObj, hCtx.tag, pDef, objects, &pipe);
        // Switched off before any cleaning up, so that the closes and the next round are not hit
        // by the failure.
        host.failNth(0);
        // An open may succeed although one request failed, so both outcomes are accepted. A
        // failure, however, has to carry the out-of-memory condition, whichever module reports it.
        if (rc == kOk) {
            EXPECT_EQ(pipeline_ObjClose(pipe), kOk);
            pipe = nullptr;
        } else {
            EXPECT_EQ(pipe, nullptr);
            EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << std::hex << rc << " at " << std::dec << k;
        }
        // Objects opened before the failure remain registered and listed, so they are closed in
        // every round, whatever the open returned.
        EXPECT_EQ(pipeline_NamedObjCloseAll(hCtx.pObj, hCtx.tag, objects), kOk);
        vector_Clear(objects);
        EXPECT_EQ(opened(), closed()) << "at allocation " << k;
        // Back at the base means that neither the undone open nor the closes kept a block. The
        // round number tells which allocation to look at.
        EXPECT_EQ(host.outstanding(), base) << "at allocation " << k;
    }
    map_Destroy(pDef);
    script.events.clear();
}

}  // namespace
}  // namespace nlex
