// The stage "ttt/re" in an engine's pipeline: the request text rewritten
// through nlex_Process (seen by a recording fake stage after it), the three
// passes, "rulesetsfrommarkup", resources from data, the package and URIs,
// unloading, enabling, and every allocation failing in turn.
#include "ttt/rettt.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/pipeline.h"
#include "engine/synthstream.h"
#include "rettt_c/retttc.h"
#include "riffw/riffw.h"
#include "runtime/utf.h"
#include "support/request_fixture.h"
#include "ttt/ruleset_fixture.h"

namespace nlex {
namespace {

using test::FakeStage;
using test::StageCall;
using test::textSet;

#define ESC_TN "\x1B\\tn="

class RetttTest : public test::RequestTest {
protected:
    // The stage after "ttt/re" that keeps the UTF-16 text it reads, as UTF-8.
    void addReader() {
        FakeStage &s = addStage("st/read");
        auto in = std::make_shared<HandlePair>();
        s.start = [this, in](StageCall &c) {
            readerOpen = test::openStream(c, kRetttStreamType, kStreamRead, in.get());
            seen = "<nothing>";
            return kOk;
        };
        s.process = [this, in](StageCall &c) {
            *c.pResult = RESULTS_FULL;
            if (in->pObj == nullptr) return kOk;
            std::string bytes;
            ResultCode rc = test::readAll(*in, &bytes);
            std::vector<WChar> units(bytes.size() / 2);
            if (!units.empty()) memcpy(units.data(), bytes.data(), units.size() * 2);
            std::string utf8(units.size() * 3 + 1, '\0');
            size_t written = 0;
            utf_Utf16ToUtf8(units.data(), units.size(), nullptr, utf8.data(), utf8.size(), &written, nullptr);
            seen = utf8.substr(0, written);
            return rc;
        };
    }
    ResultCode open(const std::vector<std::string> &components = {"xcoder", "ttt/re", "st/read"},
                    const std::map<std::string, std::string> &params = {{"langcode", "enu"}}) {
        addReader();
        return openEngine(components, params);
    }
    // The stage's object in the engine's pipeline.
    HandlePair stage() {
        Engine *e = static_cast<Engine *>(hEngine.pObj);
        for (uint16_t i = 0; i < e->pPipeline->stageCount; ++i) {
            const PipelineStage *pStage = e->pPipeline->ppStages[i];
            if (strcmp(pStage->pModuleName, "ttt/re") == 0) return pStage->hObject;
        }
        return HandlePair{};
    }
    const StageInterface *table() {
        const ComponentInterface *p = nullptr;
        EXPECT_EQ(rettt_GetInterface(1, &p), kOk);
        return component_AsStage(p);
    }
    ResultCode load(const std::string &data, HandlePair *ph = nullptr, const char *pType = kRetttTextType) {
        HandlePair h{};
        ResultCode rc = nlex_ResourceLoad(hEngine.pObj, hEngine.tag, pType, static_cast<uint32_t>(data.size()),
                                          data.data(), &h);
        if (ph != nullptr) *ph = h;
        return rc;
    }
    // A load straight into the stage, with a URI.
    ResultCode loadAt(const char *pType, const char *pUri, const std::string &data, HandlePair *ph = nullptr) {
        HandlePair h{};
        const HandlePair o = stage();
        ResultCode rc = table()->pfResourceLoad(o.pObj, o.tag, pType, pUri, data.empty() ? nullptr : data.data(),
                                                static_cast<uint32_t>(data.size()), nullptr, 0, &h);
        if (ph != nullptr) *ph = h;
        return rc;
    }
    std::string rewrite(const std::string &text, ResultCode expected = kOk) {
        EXPECT_EQ(process(text), expected) << text;
        return seen;
    }

    std::string seen;
    ResultCode readerOpen = kOk;
};

TEST_F(RetttTest, InterfaceVersionsAndContentTypes) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(rettt_GetInterface(0, &p), kOk);
    EXPECT_EQ(rettt_GetInterface(2, &p), kRetttNotSupported);
    ASSERT_EQ(open(), kOk);
    const char *const *ppTypes = nullptr;
    const HandlePair o = stage();
    ASSERT_EQ(table()->pfGetMimeTypes(o.pObj, o.tag, &ppTypes), kOk);
    EXPECT_STREQ(ppTypes[0], "application/x-lexiphone-rettt+text");
    EXPECT_STREQ(ppTypes[1], "application/x-lexiphone-rettt+bin");
    EXPECT_EQ(ppTypes[2], nullptr);
    EXPECT_EQ(table()->pfGetMimeTypes(o.pObj, 1, &ppTypes), kRetttInvalidHandle);
    EXPECT_EQ(table()->pfProcessStart(o.pObj, 1, nullptr, 0), kRetttInvalidHandle);
    EXPECT_EQ(table()->pfProcessEnd(nullptr, kTagRettt), kRetttInvalidHandle);
}

TEST_F(RetttTest, LoadedSetsRewriteTheRequestText) {
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(rewrite("Tom & Jerry"), "Tom & Jerry");
    HandlePair h{};
    ASSERT_EQ(load(textSet("enu", {"/ *& */ --> \" and \""}), &h), kOk);
    EXPECT_EQ(h.tag, kTagRetttResource);
    EXPECT_EQ(rewrite("Tom & Jerry"), "Tom and Jerry");
    EXPECT_EQ(rewrite("caf\xC3\xA9&th\xC3\xA9"), "caf\xC3\xA9 and th\xC3\xA9");
    EXPECT_EQ(rewrite("&"), " and ");
    ASSERT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, h.pObj, h.tag), kOk);
    EXPECT_EQ(rewrite("Tom & Jerry"), "Tom & Jerry");
    // A set that deletes the whole text writes nothing.
    ASSERT_EQ(load(textSet("enu", {"/.+/s --> \"\""})), kOk);
    EXPECT_EQ(rewrite("gone"), "");
}

TEST_F(RetttTest, BinarySetsLoadAsResources) {
    ASSERT_EQ(open(), kOk);
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(retttc::compile(textSet("en*", {"/(\\d+)%/ --> \"$1 percent\""}), &bytes, &error)) << error;
    ASSERT_EQ(load(std::string(bytes.begin(), bytes.end()), nullptr, kRetttBinaryType), kOk);
    EXPECT_EQ(rewrite("5% off"), "5 percent off");
}

// "rulesetsfrommarkup" matters only without a set: off, the stage opens no
// stream (here nothing wrote one, so opening would fail); on, it copies.
TEST_F(RetttTest, WithoutSetsTheStreamsOpenOnlyFromMarkup) {
    ASSERT_EQ(open({"ttt/re", "st/read"}), kOk);
    EXPECT_EQ(param("rulesetsfrommarkup"), "0");
    struct Case {
        const char *value;
        ResultCode rc;
    };
    const Case cases[] = {{"0", kOk}, {"true", kStreamNotFound}, {"TRUE", kStreamNotFound}, {"1", kStreamNotFound},
                          {"yes", kOk}, {"01", kOk}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setParam("rulesetsfrommarkup", c.value);
        EXPECT_EQ(process("abc"), c.rc);
        if (c.rc == kOk) {
            EXPECT_EQ(readerOpen, kStreamNotFound);  // nobody wrote the text stream
        }
    }
}

TEST_F(RetttTest, FromMarkupWithoutSetsCopiesTheText) {
    ASSERT_EQ(open({"xcoder", "ttt/re", "st/read"}, {{"langcode", "enu"}, {"rulesetsfrommarkup", "true"}}), kOk);
    EXPECT_EQ(rewrite("a\xC3\xA9 b"), "a\xC3\xA9 b");
    EXPECT_EQ(rewrite("x"), "x");
}

// First the alternative set, then the typed sets in load order, then the
// other sets from the last loaded to the first.
TEST_F(RetttTest, ThePassesRunInTheirOrder) {
    ASSERT_EQ(open({"xcoder", "ttt/re", "st/read"}, {{"langcode", "enu"}, {"__alternative_esc_seq__", "on"}}), kOk);
    ASSERT_EQ(load(textSet("enu", {"/$/ --> U1"})), kOk);
    ASSERT_EQ(loadAt(kRetttTextType, "__alternative_esc_seq__", textSet("enu", {"/$/ --> A"})), kOk);
    ASSERT_EQ(load(textSet("enu", {"/$/ --> T1"}, "date")), kOk);
    ASSERT_EQ(load(textSet("enu", {"/$/ --> T2"}, "date")), kOk);
    ASSERT_EQ(load(textSet("enu", {"/$/ --> U2"})), kOk);
    setParam("domaincategory", "date");
    // T1 strips the escape, so T2 finds no segment of its type.
    EXPECT_EQ(rewrite("x"), "xAT1U2U1");
    setParam("domaincategory", "normal");
    EXPECT_EQ(rewrite("x"), "xAU2U1");
}

TEST_F(RetttTest, TypedSetsRewriteMarkedText) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(load(textSet("*", {"|(\\d+)/(\\d+)| --> \"$2 of month $1\""}, "date")), kOk);
    EXPECT_EQ(rewrite("on 3/4"), "on 3/4");
    setParam("domaincategory", "date");
    EXPECT_EQ(rewrite("on 3/4"), "on 4 of month 3");
    // The user's own escape of another type stays, and so does its text.
    setParam("domaincategory", "normal");
    EXPECT_EQ(rewrite("3/4 " ESC_TN "spell\\ date 3/4"), "3/4 " ESC_TN "spell\\ date 3/4");
}

// Two typed sets that keep recreating each other's escape restart the pass
// a bounded number of times; the text then stands as it is.
TEST_F(RetttTest, TypedSetsThatUndoEachOtherStop) {
    log.setLevel(3);
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(load(textSet("enu", {"/x/ --> \\e\\\\tn=bbb\\\\y"}, "aaa")), kOk);
    ASSERT_EQ(load(textSet("enu", {"/y/ --> \\e\\\\tn=aaa\\\\x!"}, "bbb")), kOk);
    setParam("domaincategory", "aaa");
    // 65 changes, one per start of the pass, alternately by each set; the
    // second adds a "!" each time.
    EXPECT_EQ(rewrite("x"), ESC_TN "bbb\\y" + std::string(32, '!'));
    bool warned = false;
    for (const auto &d : log.diagnostics())
        warned = warned || (d.level == 3 && d.text.find("RETTT") != std::string::npos &&
                            d.text.find("64 restarts") != std::string::npos);
    EXPECT_TRUE(warned);
}

TEST_F(RetttTest, ABinarySetWithoutLanguageFailsTheRequest) {
    ASSERT_EQ(open(), kOk);
    riffw::RiffWriter w("USRT", 4);
    w.version("5.2.0");
    w.begin("TYPE").string("date").end();
    const std::vector<uint8_t> bytes = w.bytes();
    ASSERT_EQ(load(std::string(bytes.begin(), bytes.end()), nullptr, kRetttBinaryType), kOk);
    setParam("domaincategory", "date");
    EXPECT_EQ(process("x"), kRetttInvalidArg);
}

TEST_F(RetttTest, ResourceLoadChecksItsArguments) {
    ASSERT_EQ(open(), kOk);
    const HandlePair o = stage();
    const StageInterface *t = table();
    HandlePair h{&h, 9};
    const char data[] = "x";
    EXPECT_EQ(t->pfResourceLoad(o.pObj, o.tag, nullptr, "u", data, 1, nullptr, 0, &h), kRetttInvalidArg);
    EXPECT_EQ(t->pfResourceLoad(o.pObj, o.tag, kRetttTextType, "u", data, 1, nullptr, 0, nullptr), kRetttInvalidArg);
    EXPECT_EQ(t->pfResourceLoad(o.pObj, o.tag, kRetttTextType, "", nullptr, 0, nullptr, 0, &h), kRetttInvalidArg);
    EXPECT_EQ(t->pfResourceLoad(o.pObj, o.tag, kRetttTextType, nullptr, data, 0, nullptr, 0, &h), kRetttInvalidArg);
    EXPECT_EQ(t->pfResourceLoad(o.pObj, o.tag, kRetttTextType, "u", nullptr, 4, nullptr, 0, &h), kRetttInvalidArg);
    EXPECT_EQ(t->pfResourceLoad(o.pObj, 1, kRetttTextType, "u", data, 1, nullptr, 0, &h), kRetttInvalidHandle);
    // A set that does not load leaves nothing loaded.
    EXPECT_EQ(t->pfResourceLoad(o.pObj, o.tag, kRetttTextType, "u", data, 1, nullptr, 0, &h), kRetttInvalidArg);
    EXPECT_EQ(h.pObj, nullptr);
    EXPECT_TRUE(log.hasError(11020));
}

TEST_F(RetttTest, ASecondSetUnderTheAlternativeUriIsRefused) {
    ASSERT_EQ(open({"xcoder", "ttt/re", "st/read"}, {{"langcode", "enu"}, {"__alternative_esc_seq__", "1"}}), kOk);
    const std::string set = textSet("enu", {"/a/ --> b"});
    ASSERT_EQ(loadAt(kRetttTextType, "__alternative_esc_seq__", set), kOk);
    EXPECT_EQ(loadAt(kRetttTextType, "__alternative_esc_seq__", set), kRetttDuplicate);
    // Sets without a URI, and named sets without an absolute name, may repeat.
    EXPECT_EQ(load(set), kOk);
    EXPECT_EQ(load(set), kOk);
    EXPECT_EQ(loadAt(kRetttTextType, "other", set), kOk);
    EXPECT_EQ(loadAt(kRetttTextType, "other", set), kOk);
}

TEST_F(RetttTest, SetsComeFromThePackageOrAFetch) {
    packageEntries = {{"rettt_amp", textSet("enu", {"/&/ --> +"})}};
    ASSERT_EQ(open(), kOk);
    const std::string loader = std::string(kRetttTextType) + ";loader=broker";
    HandlePair h{};
    ASSERT_EQ(loadAt(loader.c_str(), "rettt/amp", "", &h), kOk);
    EXPECT_EQ(rewrite("a&b"), "a+b");
    EXPECT_EQ(loadAt(loader.c_str(), "rettt/none", ""), 0x8C102003u);
    // Any other URI is fetched through "INET", which the pipeline lacks here
    // and which could open nothing anyway.
    EXPECT_TRUE(rc_Failed(loadAt(kRetttTextType, "/tmp/rules.txt", "")));
    const HandlePair o = stage();
    ASSERT_EQ(table()->pfResourceUnload(o.pObj, o.tag, h.pObj, h.tag), kOk);
    EXPECT_EQ(rewrite("a&b"), "a&b");
}

TEST_F(RetttTest, UnloadEnableAndDisableFindTheirSet) {
    ASSERT_EQ(open(), kOk);
    HandlePair h{};
    ASSERT_EQ(load(textSet("enu", {"/a/ --> b"}), &h), kOk);
    const HandlePair o = stage();
    const StageInterface *t = table();
    EXPECT_EQ(t->pfResourceEnable(o.pObj, o.tag, h.pObj, h.tag), kRetttAlreadyEnabled);
    EXPECT_EQ(t->pfResourceDisable(o.pObj, o.tag, h.pObj, h.tag), kOk);
    EXPECT_EQ(rewrite("a"), "a");
    EXPECT_EQ(t->pfResourceDisable(o.pObj, o.tag, h.pObj, h.tag), kRetttSetNotFound);
    EXPECT_EQ(t->pfResourceEnable(o.pObj, o.tag, h.pObj, h.tag), kOk);
    EXPECT_EQ(rewrite("a"), "b");
    EXPECT_EQ(t->pfResourceUnload(o.pObj, o.tag, h.pObj, 7), kRetttInvalidHandle);
    EXPECT_EQ(t->pfResourceUnload(o.pObj, o.tag, &h, h.tag), kRetttSetNotFound);
    EXPECT_EQ(t->pfResourceUnload(o.pObj, o.tag, h.pObj, h.tag), kOk);
    EXPECT_EQ(t->pfResourceUnload(o.pObj, o.tag, h.pObj, h.tag), kRetttSetNotFound);
}

// Called before the writer has closed its stream, Process takes nothing
// and waits; once it has, it rewrites everything in one call.
TEST_F(RetttTest, ProcessWaitsForTheWholeInput) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(load(textSet("enu", {"/a/ --> b"})), kOk);
    Engine *e = static_cast<Engine *>(hEngine.pObj);
    const HandlePair set = e->hStreams;
    ASSERT_EQ(synthstream_SetPipelinePos(set.pObj, set.tag, 1), kOk);
    HandlePair writer{};
    ASSERT_EQ(synthstream_StreamOpen(set.pObj, set.tag, 1, kRetttStreamType, nullptr, kStreamWrite, &writer), kOk);
    ASSERT_EQ(synthstream_SetPipelinePos(set.pObj, set.tag, 2), kOk);
    const HandlePair o = stage();
    const StageInterface *t = table();
    ASSERT_EQ(t->pfProcessStart(o.pObj, o.tag, set.pObj, set.tag), kOk);
    const char16_t units[] = u"aa";
    ASSERT_EQ(synthstream_Write(writer.pObj, writer.tag, units, 4), kOk);
    ProcessResult result = RESULTS_FULL;
    ASSERT_EQ(t->pfProcess(o.pObj, o.tag, nullptr, 0, &result), kOk);
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
    ASSERT_EQ(synthstream_Write(writer.pObj, writer.tag, units, 2), kOk);
    ASSERT_EQ(synthstream_StreamClose(writer.pObj, writer.tag), kOk);
    ASSERT_EQ(t->pfProcess(o.pObj, o.tag, nullptr, 0, &result), kOk);
    EXPECT_EQ(result, RESULTS_FULL);
    ASSERT_EQ(t->pfProcess(o.pObj, o.tag, nullptr, 0, &result), kOk);
    EXPECT_EQ(result, RESULTS_FULL);
    ASSERT_EQ(synthstream_SetPipelinePos(set.pObj, set.tag, 3), kOk);
    HandlePair reader{};
    ASSERT_EQ(synthstream_StreamOpen(set.pObj, set.tag, 1, kRetttStreamType, nullptr, kStreamRead, &reader), kOk);
    std::string bytes;
    ASSERT_EQ(test::readAll(reader, &bytes), kOk);
    EXPECT_EQ(bytes, std::string("b\0b\0b\0", 6));
    EXPECT_EQ(synthstream_StreamClose(reader.pObj, reader.tag), kOk);
    EXPECT_EQ(t->pfProcessEnd(o.pObj, o.tag), kOk);
    ASSERT_EQ(synthstream_Reset(set.pObj, set.tag, 0), kOk);
}

// Every allocation of a load, a request and an unload fails in turn: each
// failure is a failing call, never a leak or a crash.
TEST_F(RetttTest, EveryAllocationFailureIsClean) {
    ASSERT_EQ(open(), kOk);
    const std::string text = textSet("enu", {"/a/ --> b", "/(b+)/ --> <$1>"});
    const std::string typed = textSet("enu", {"/1/ --> one"}, "date");
    setParam("domaincategory", "date");
    bool completed = false;
    long k = 1;
    for (; !completed && k < 2000; ++k) {
        host.failNth(k);
        HandlePair h1{};
        HandlePair h2{};
        const ResultCode rc1 = load(text, &h1);
        const ResultCode rc2 = load(typed, &h2);
        const ResultCode rcProcess = process("aab 1");
        const bool injected = host.requests() >= k;
        host.failNth(0);
        if (rc_Ok(rc1)) {
            EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, h1.pObj, h1.tag), kOk);
        }
        if (rc_Ok(rc2)) {
            EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, h2.pObj, h2.tag), kOk);
        }
        if (!injected) {
            completed = true;
            EXPECT_EQ(rc1, kOk);
            EXPECT_EQ(rc2, kOk);
            EXPECT_EQ(rcProcess, kOk);
            EXPECT_EQ(seen, "<bbb> one");  // the typed set first, then the other
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(k, 40);  // the sweep went through the loads and the request
}

// Every allocation of an engine open with the stage fails in turn: the open
// fails cleanly or, where a failure is tolerated, opens a working engine.
TEST_F(RetttTest, EveryAllocationFailureOfTheOpenIsClean) {
    addReader();
    bool completed = false;
    long k = 1;
    for (; !completed && k < 5000; ++k) {
        host.failNth(k);
        const ResultCode rc = openEngine({"xcoder", "ttt/re", "st/read"}, {{"langcode", "enu"}});
        const bool injected = host.requests() >= k;
        host.failNth(0);
        if (!injected) {
            EXPECT_EQ(rc, kOk);
            completed = true;
        } else if (rc_Ok(rc)) {
            EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
            hEngine = HandlePair{};
        } else {
            EXPECT_EQ(hEngine.pObj, nullptr);
            hEngine = HandlePair{};
        }
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(k, 100);  // the sweep reached the stage's open
    ASSERT_EQ(load(textSet("enu", {"/a/ --> b"})), kOk);
    EXPECT_EQ(rewrite("a"), "b");
}

}  // namespace
}  // namespace nlex
