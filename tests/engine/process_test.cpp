// nlex_Process over an engine of scripted fake stages: argument checks, the
// order of the Process loop for each result, the loop limit, failing starts,
// calls and ends, the input stream with its escapes and the refusal of
// values that would inject markup, settings, parameter restore, the output
// read from the database, and exhausted memory.
#include "engine/process.h"

#include <cstring>
#include <memory>

#include "engine/api.h"
#include "engine/compstats.h"
#include "engine/pipeline.h"
#include "engine/lingdb.h"
#include "engine/synthstream.h"
#include "runtime/paramc.h"
#include "support/request_fixture.h"

namespace nlex {
namespace {

using test::FakeStage;
using test::StageCall;
using test::StageHook;

// The tests that compare against this code expect it back unchanged, and its hex digits "89902004"
// in the log, so it must stay distinct from the API codes.
constexpr ResultCode kStageFailure = 0x89902004u;

// Call k answers results[k], the last one from then on.
StageHook answers(std::vector<uint32_t> results) {
    // The list is copied into the hook, which runs long after the caller's vector is gone. c.call
    // counts from 0, so {2, 1} answers 2, then 1, 1 and so on. The list needs at least one entry,
    // since size() - 1 wraps on an empty one.
    return [results](StageCall &c) {
        *c.pResult = static_cast<ProcessResult>(results[std::min<size_t>(c.call, results.size() - 1)]);
        return kOk;
    };
}

// A stage that reads the request input and keeps it. The reader attaches
// at ProcessStart: what is written before any reader exists is dropped.
void captureInput(FakeStage *pStage, std::string *pInput) {
    // Both hooks hold the same handle pair: the start hook fills it in and the process hook reads
    // through it. Shared ownership keeps it alive as long as either hook exists.
    auto pReader = std::make_shared<HandlePair>();
    pStage->start = [pReader](StageCall &c) {
        return test::openStream(c, kInputContentType, kStreamRead, pReader.get());
    };
    pStage->process = [pReader, pInput](StageCall &c) {
        *c.pResult = RESULTS_FULL;
        // A read failure becomes the stage's own failure. Tests compare the whole string after
        // each request without clearing it, so it has to hold the last request's input alone.
        return test::readAll(*pReader, pInput);
    };
}

// A stage that builds the sentence as the word stages leave it; word i
// gets the further transcriptions multi[i] when given.
StageHook fillDatabase(std::string text, std::vector<std::pair<uint32_t, std::string>> words,
                       std::vector<std::string> multi = {}) {
    // The arguments are captured by value because the hook runs during a later request, and again
    // for each further one.
    return [text, words, multi](StageCall &c) {
        void *db = c.hDatabase.pObj;
        const uint32_t tag = c.hDatabase.tag;
        uint16_t n = 0;
        // Each later step runs only while rc is still kOk, so the first database failure is the
        // one returned. The out-of-memory test relies on this, as it makes single allocations
        // fail.
        ResultCode rc = LD_reset(db, tag);
        // The stored size counts the terminating zero, here and for the transcriptions below. It
        // has to fit 16 bits.
        const auto textSize = static_cast<uint16_t>(text.size() + 1);
        // Record 1 is the sentence: it takes the text here and becomes the parent of the first
        // word below.
        if (rc == kOk) rc = LD_writeField(db, tag, 1, LD_SE_TEXT, textSize, text.c_str(), &n);
        // Zero means that no word exists yet. The first word is created as a child of the
        // sentence, each later one as the successor of the word before it, which keeps them in
        // list order.
        uint16_t last = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            const auto &[type, phon] = words[i];
            uint16_t id = 0;
            if (rc == kOk)
                rc = last == 0 ? LD_createChild(db, tag, LD_WORD_REC, 1, &id) : LD_createNext(db, tag, last, &id);
            last = id;
            if (rc == kOk) rc = LD_writeField(db, tag, id, LD_W_TYPE, 1, &type, &n);
            if (rc == kOk)
                rc = LD_writeField(db, tag, id, LD_W_PHON, static_cast<uint16_t>(phon.size() + 1), phon.c_str(), &n);
            // The list may be shorter than the words; words past its end get no further
            // transcriptions.
            if (rc == kOk && i < multi.size())
                rc = LD_writeField(db, tag, id, LD_W_MULTIPHON, static_cast<uint16_t>(multi[i].size() + 1),
                                   multi[i].c_str(), &n);
        }
        *c.pResult = RESULTS_FULL;
        // The result is set even when a write failed; the returned code is what tells the engine
        // of the failure.
        return rc;
    };
}

// Tests replace the hooks of a, b and c while the engine stays open, and the next request runs the
// new ones. That lets one pipeline serve many cases.
class ProcessTest : public test::RequestTest {
protected:
    // Three plain stages "st/a", "st/b", "st/c".
    void threeStages() {
        // Stages are added before the engine is opened, because openEngine names them.
        a = &addStage("st/a");
        b = &addStage("st/b");
        c = &addStage("st/c");
        ASSERT_EQ(openEngine({"st/a", "st/b", "st/c"}), kOk);
    }
    // The Process calls of the last request, without starts and ends.
    std::string calls() const {
        // Start and end events carry a colon, as in "start:st/a", while a Process call is logged
        // as the bare name. Dropping the former leaves, for example, "st/a st/b st/c".
        std::string s;
        for (const std::string &e : events)
            if (e.find(':') == std::string::npos) s += (s.empty() ? "" : " ") + e;
        return s;
    }
    std::string pairOf(uint32_t id, const std::string &key) const {
        for (const auto &e : log.errors())
            if (e.id == id)
                for (const auto &[k, v] : e.pairs)
                    if (k == key) return v;
        return "<none>";
    }

    // Null until a test adds the stage; tests with one or two stages leave the others null.
    FakeStage *a = nullptr;
    FakeStage *b = nullptr;
    FakeStage *c = nullptr;
};

TEST_F(ProcessTest, ArgumentsAreCheckedBeforeTheHandle) {
    Transcription *pArray = nullptr;
    uint32_t n = 0;
    uint32_t k = 0;
    // Not an engine, and passed with a wrong tag. Had the handle been looked at first, the calls
    // with bad arguments would answer kApiInvalidHandle instead.
    int bogus = 0;
    EXPECT_EQ(nlex_Process(&bogus, 1, "", &pArray, &n, nullptr, &k), kApiInvalidArg);
    EXPECT_EQ(nlex_Process(&bogus, 1, nullptr, &pArray, &n, nullptr, &k), kApiInvalidArg);
    EXPECT_EQ(nlex_Process(&bogus, 1, "x", nullptr, &n, nullptr, &k), kApiInvalidArg);
    EXPECT_EQ(nlex_Process(&bogus, 1, "x", &pArray, nullptr, nullptr, &k), kApiInvalidArg);
    EXPECT_EQ(nlex_Process(&bogus, 1, "x", &pArray, &n, nullptr, nullptr), kApiInvalidArg);
    // With the arguments in order the handle is judged at last. The null in sixth place does not
    // count as a bad argument, so that output is optional.
    EXPECT_EQ(nlex_Process(&bogus, 1, "x", &pArray, &n, nullptr, &k), kApiInvalidHandle);
    EXPECT_EQ(nlex_Process(nullptr, NLEX_TAG_ENGINE, "x", &pArray, &n, nullptr, &k), kApiInvalidHandle);
}

TEST_F(ProcessTest, EveryStageFullIsCalledOnceInOrder) {
    threeStages();
    EXPECT_EQ(process("text"), kOk);
    // The ends run in the same order as the starts, not in reverse.
    EXPECT_EQ(joined(), "start:st/a start:st/b start:st/c st/a st/b st/c end:st/a end:st/b end:st/c");
    // Nothing in the database: no output, no failure.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(normOrth, nullptr);
}

TEST_F(ProcessTest, ResultsChooseTheNextStage) {
    // ra, rb and rc are the scripted answers of the three stages. Take "back to the nearest
    // partial": a and b answer 2, c answers 0, so control returns to b, the closest stage before c
    // that was partial. b and c then answer 1, but a is still partial, so the loop starts over at
    // a and runs all three once more.
    struct Case {
        const char *name;
        std::vector<uint32_t> ra, rb, rc;
        const char *calls;
    } cases[] = {
        {"partial then more input", {1}, {2, 1}, {0, 1}, "st/a st/b st/c st/b st/c"},
        {"last stage partial calls it again", {1}, {1}, {2, 2, 1}, "st/a st/b st/c st/c st/c"},
        {"more input goes back to the first", {1}, {0, 1}, {1}, "st/a st/b st/a st/b st/c"},
        {"reset and more time repeat the stage", {3, 4, 1}, {1}, {1}, "st/a st/a st/a st/b st/c"},
        {"first stage partial is called again", {2, 1}, {1}, {1}, "st/a st/b st/c st/a st/b st/c"},
        {"back to the nearest partial", {2, 1}, {2, 1}, {0, 1, 1}, "st/a st/b st/c st/b st/c st/a st/b st/c"},
        {"a stage not yet full restarts the loop", {1}, {1, 1}, {1}, "st/a st/b st/c"},
        {"unknown results move on", {7, 1}, {1}, {1}, "st/a st/b st/c st/a st/b st/c"},
    };
    threeStages();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // New hooks for each case start from their first answer, since the call index begins at 0
        // again with each request.
        a->process = answers(k.ra);
        b->process = answers(k.rb);
        c->process = answers(k.rc);
        EXPECT_EQ(process("x"), kOk);
        EXPECT_EQ(calls(), k.calls);
    }
}

TEST_F(ProcessTest, LoopLimitEndsAPipelineThatNeverSettles) {
    threeStages();
    // The first stage has no earlier one to go back to, so asking for more input calls it again
    // without end.
    a->process = answers({0});
    EXPECT_EQ(process("x"), kApiInfiniteLoop);
    EXPECT_EQ(a->calls, 10000u);  // the default limit
    EXPECT_EQ(pairOf(51001, "loops"), "10000");
    // The three ends with their two blanks are 26 characters. They have to be the last events even
    // when the limit stops the loop.
    EXPECT_EQ(joined().substr(joined().size() - 26), "end:st/a end:st/b end:st/c");

    setParam("infiniteloopdetectlimit", "7");
    a->process = answers({1});
    b->process = answers({0});
    EXPECT_EQ(process("x"), kApiInfiniteLoop);
    // The limit counts Process calls across the stages, not rounds: four of a and three of b make
    // seven.
    EXPECT_EQ(calls(), "st/a st/b st/a st/b st/a st/b st/a");
    EXPECT_EQ(array, nullptr);

    // 0: no limit.
    setParam("infiniteloopdetectlimit", "0");
    // Calls 0 to 11999 ask for more input and call 12000 is full, which makes 12001 calls of b,
    // well past the default limit.
    b->process = [](StageCall &k) {
        *k.pResult = k.call < 12000 ? RESULTS_NONE_NEED_MORE_INPUT : RESULTS_FULL;
        return kOk;
    };
    EXPECT_EQ(process("x"), kOk);
    EXPECT_EQ(b->calls, 12001u);
}

TEST_F(ProcessTest, FailingStartEndsOnlyTheStartedStages) {
    threeStages();
    // The start of st/c is attempted and logged, but as it fails the stage gets no end. The two
    // stages before it do.
    c->start = [](StageCall &) { return kStageFailure; };
    EXPECT_EQ(process("x"), kStageFailure);
    EXPECT_EQ(joined(), "start:st/a start:st/b start:st/c end:st/a end:st/b");
    EXPECT_EQ(pairOf(51015, "component"), "st/c");
    // The code is logged as eight hex digits without a prefix.
    EXPECT_EQ(pairOf(51015, "kverror"), "89902004");
}

TEST_F(ProcessTest, FailingProcessEndsEveryStage) {
    threeStages();
    // st/c is never processed after this failure, but it was started and so must still be ended.
    b->process = [](StageCall &) { return kStageFailure; };
    c->end = [](StageCall &) { return rc_Make(Module::Api, kCondBadData); };
    EXPECT_EQ(process("x"), kStageFailure);  // the first failure stays
    EXPECT_EQ(joined(), "start:st/a start:st/b start:st/c st/a st/b end:st/a end:st/b end:st/c");
    EXPECT_EQ(pairOf(51002, "component"), "st/b");
    // The failing end is logged under its own id although its code is not the one returned.
    EXPECT_EQ(pairOf(51017, "component"), "st/c");
}

TEST_F(ProcessTest, FailingEndFailsTheRequest) {
    threeStages();
    // With no earlier failure the code from an end becomes the result of the request. The
    // remaining stages are still ended.
    a->end = [](StageCall &) { return kStageFailure; };
    EXPECT_EQ(process("x"), kStageFailure);
    EXPECT_EQ(joined(), "start:st/a start:st/b start:st/c st/a st/b st/c end:st/a end:st/b end:st/c");
    EXPECT_TRUE(log.hasError(51017));
}

TEST_F(ProcessTest, InputCarriesTheDomainAndLanguageEscapes) {
    struct Case {
        const char *domain;
        const char *language;
        std::string input;
    } cases[] = {
        {"normal", "normal", "Hello"},
        {"NorMAL", "NORMAL", "Hello"},
        {"address", "normal", "\x1B\\tn=address\\Hello"},
        {"normal", "latin", "\x1B\\lang=latin\\Hello"},
        {"spell", "latin", "\x1B\\tn=spell\\\x1B\\lang=latin\\Hello"},
        {"a b-c", "normal", "\x1B\\tn=a b-c\\Hello"},
    };
    std::string input;
    a = &addStage("st/a");
    captureInput(a, &input);
    ASSERT_EQ(openEngine({"st/a"}), kOk);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.input);
        setParam("domaincategory", k.domain);
        setParam("foreignlanguage", k.language);
        EXPECT_EQ(process("Hello"), kOk);
        EXPECT_EQ(input, k.input);
    }
}

// Blanks, tabs and line ends that trail the text are not written: after a
// sentence end they would make a second element of the request. A text of
// nothing else goes in whole.
TEST_F(ProcessTest, TrailingBlanksAreNotWritten) {
    struct Case {
        const char *text;
        std::string input;
    } cases[] = {
        {"It ends. ", "It ends."},
        {"A line\n", "A line"},
        {"Windows\r\n", "Windows"},
        {"Mixed \t \r\n ", "Mixed"},
        {" Leading stays", " Leading stays"},
        {"Inner  blanks stay", "Inner  blanks stay"},
        {"x", "x"},
        {"  ", "  "},
        {"\n", "\n"},
    };
    std::string input;
    a = &addStage("st/a");
    captureInput(a, &input);
    ASSERT_EQ(openEngine({"st/a"}), kOk);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(process(k.text), kOk);
        EXPECT_EQ(input, k.input);
    }
}

TEST_F(ProcessTest, EscapeValuesThatInjectMarkupAreRefusedBeforeAnyStage) {
    threeStages();
    for (const char *name : {"domaincategory", "foreignlanguage"}) {
        // A backslash would close the escape early, and the rest are a quote and control
        // characters. The ESC literal is split in two because a hex escape takes in all hex digits
        // that follow, and "b" is one.
        for (const char *value : {"a\\b", "a\"b", "a\x1B" "b", "a\nb", "\x7F"}) {
            SCOPED_TRACE(std::string(name) + "=" + value);
            setParam(name, value);
            log.clear();
            EXPECT_EQ(process("x"), kApiInvalidArg);
            // No event at all: the refusal comes before the first start, so there is nothing to
            // end.
            EXPECT_EQ(joined(), "");
            EXPECT_EQ(pairOf(51022, "parameter"), name);
            // Back to an accepted value, or the bad domain would still be refused while the
            // language is being tested.
            setParam(name, "normal");
        }
    }
    EXPECT_EQ(process("x"), kOk);
}

TEST_F(ProcessTest, TranscriptionCountMustBePositive) {
    threeStages();
    for (const char *value : {"0", "-3", "abc", ""}) {
        SCOPED_TRACE(value);
        setParam("numberoutputtranscriptions", value);
        log.clear();
        EXPECT_EQ(process("x"), kApiInvalidArg);
        EXPECT_EQ(joined(), "");
        EXPECT_EQ(pairOf(51022, "parameter"), "numberoutputtranscriptions");
        EXPECT_EQ(pairOf(51022, "kverror"), "8c102007");
    }
}

TEST_F(ProcessTest, TranscriptionCountIsAtMostAThousand) {
    // Sixteen words of three transcriptions each: far more combinations
    // than the most records a request may ask for.
    a = &addStage("st/a");
    // "p" plus the two in "q\x12r", split at the \x12 byte, give three choices per word, and 3 to
    // the power of 16 is about 43 million combinations.
    a->process = fillDatabase("s", std::vector<std::pair<uint32_t, std::string>>(16, {WORD_DCT, "p"}),
                              std::vector<std::string>(16, "q\x12r"));
    ASSERT_EQ(openEngine({"st/a"}), kOk);
    const struct Case {
        // 1000 and 1001 stand on either side of the limit. The two large values must be refused as
        // well, not cut down to something smaller.
        const char *value;
        ResultCode rc;
    } cases[] = {{"1000", kOk}, {"1001", kApiInvalidArg}, {"65535", kApiInvalidArg}, {"2147483647", kApiInvalidArg}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        setParam("numberoutputtranscriptions", k.value);
        log.clear();
        EXPECT_EQ(process("s"), k.rc);
        if (k.rc == kOk) {
            // Exactly the number asked for, so the parameter is what ends the enumeration here.
            EXPECT_EQ(count, 1000u);
            EXPECT_FALSE(log.hasError(51022));
        } else {
            EXPECT_EQ(joined(), "");
            EXPECT_EQ(pairOf(51022, "parameter"), "numberoutputtranscriptions");
        }
    }
}

TEST_F(ProcessTest, ParametersChangedDuringTheRequestAreRestored) {
    threeStages();
    b->process = [](StageCall &k) {
        const ServiceContext *pCtx = nullptr;
        EXPECT_EQ(ctx_GetFromHandle(k.hContext, &pCtx), kOk);
        // One parameter that existed before the request and one that did not: the first must get
        // its old value back, the second must be gone afterwards.
        EXPECT_EQ(paramc_SetString(pCtx->pParams, "readmode", "3"), kOk);
        EXPECT_EQ(paramc_SetString(pCtx->pParams, "made.here", "1"), kOk);
        *k.pResult = RESULTS_FULL;
        return kOk;
    };
    EXPECT_EQ(process("x"), kOk);
    EXPECT_EQ(param("readmode"), "1");
    EXPECT_EQ(param("made.here"), "<none>");
    // Also after a failing request.
    c->process = [](StageCall &) { return kStageFailure; };
    // st/b still has its hook and changes both parameters before st/c fails, so there is something
    // to restore.
    EXPECT_EQ(process("x"), kStageFailure);
    EXPECT_EQ(param("readmode"), "1");
}

TEST_F(ProcessTest, OutputIsReadFromTheDatabase) {
    a = &addStage("st/a");
    a->process = fillDatabase("two words", {{WORD_DCT, "tu"}, {WORD_PUNCT, "."}, {WORD_USER, "w3dz"}});
    ASSERT_EQ(openEngine({"st/a"}), kOk);
    ASSERT_EQ(process("two words"), kOk);
    ASSERT_EQ(count, 1u);
    // The punctuation word adds nothing. The two others are joined by "_" and enclosed in "#",
    // nine characters without the terminating zero.
    EXPECT_STREQ(array[0].text, "#tu_w3dz#");
    EXPECT_EQ(array[0].length, 9u);
    EXPECT_EQ(array[0].cost, 0u);
    EXPECT_EQ(array[0].flag, 0u);
    EXPECT_STREQ(normOrth, "two words");
    EXPECT_EQ(kind, 2u);

    // Read afresh by each request; the database is cleared in between (the
    // stage's reset would fail on the last request's sentence).
    setParam("transcriptionsbetweensilences", "no");
    // The second argument leaves out the normalized text, so normOrth must stay null.
    ASSERT_EQ(process("two words", false), kOk);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(array[0].text, "tu_w3dz");
    EXPECT_EQ(normOrth, nullptr);
}

TEST_F(ProcessTest, SentenceEdgesAreOffOnlyForExactlyNo) {
    a = &addStage("st/a");
    a->process = fillDatabase("a b", {{WORD_DCT, "a"}, {WORD_DCT, "b"}});
    ASSERT_EQ(openEngine({"st/a"}), kOk);
    // The comparison is exact: other letter case, a trailing blank or an empty value leaves the
    // edges on. The domain and language values, in contrast, accept "normal" in any case.
    const std::pair<const char *, const char *> cases[] = {
        {"no", "a_b"}, {"No", "#a_b#"}, {"NO", "#a_b#"}, {"no ", "#a_b#"}, {"yes", "#a_b#"}, {"", "#a_b#"},
    };
    for (const auto &[value, text] : cases) {
        SCOPED_TRACE(value);
        setParam("transcriptionsbetweensilences", value);
        ASSERT_EQ(process("a b"), kOk);
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(array[0].text, text);
    }
}

TEST_F(ProcessTest, SentenceWithoutTranscribableWordSucceeds) {
    a = &addStage("st/a");
    a->process = fillDatabase("!", {{WORD_PUNCT, "!"}});
    ASSERT_EQ(openEngine({"st/a"}), kOk);
    ASSERT_EQ(process("!"), kOk);
    // The transcriptions are empty, yet the request succeeds and the sentence text is still handed
    // out.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(normOrth, "!");
}

TEST_F(ProcessTest, StagesSeeTheirPipelinePositions) {
    // A stream written by the second stage is seen by the third, not by the
    // first.
    std::string seen;
    auto writer = std::make_shared<HandlePair>();
    auto reader = std::make_shared<HandlePair>();
    a = &addStage("st/a");
    b = &addStage("st/b");
    c = &addStage("st/c");
    a->start = [](StageCall &k) {
        HandlePair h{};
        // The name is written further down the pipeline, so a reader in the first stage must not
        // find it.
        EXPECT_EQ(test::openStream(k, "text/x-test", kStreamRead, &h), kStreamNotFound);
        return kOk;
    };
    // Opened in the start hook, so the writer exists by the time st/c starts and looks for the
    // stream.
    b->start = [writer](StageCall &k) { return test::openStream(k, "text/x-test", kStreamWrite, writer.get()); };
    b->process = [writer](StageCall &k) {
        *k.pResult = RESULTS_FULL;
        return synthstream_Write(writer->pObj, writer->tag, "mid", 3);
    };
    c->start = [reader](StageCall &k) { return test::openStream(k, "text/x-test", kStreamRead, reader.get()); };
    c->process = [reader, &seen](StageCall &k) {
        *k.pResult = RESULTS_FULL;
        return test::readAll(*reader, &seen);
    };
    ASSERT_EQ(openEngine({"st/a", "st/b", "st/c"}), kOk);
    EXPECT_EQ(process("x"), kOk);
    EXPECT_EQ(seen, "mid");
    EXPECT_EQ(process("x"), kOk);  // the last request's streams are gone
    // Were the first request's data still around, this could read "midmid".
    EXPECT_EQ(seen, "mid");
}

TEST_F(ProcessTest, TimingReportFollowsTheRequest) {
    // A pipeline opened at log level 2 collects statistics: stage i under
    // timer i + 2.
    log.setLevel(2);
    threeStages();
    const Pipeline *pPipe = static_cast<Engine *>(hEngine.pObj)->pPipeline;
    ASSERT_NE(pPipe->hStats.pObj, nullptr);
    EXPECT_EQ(process("four"), kOk);
    // Searches the log afresh on each call, so it can be asked again after the log is cleared.
    auto reported = [this] {
        for (const auto &d : log.diagnostics())
            if (d.text.find("Text-to-Phoneme") != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(reported());
    const auto *pStats = static_cast<const CompStats *>(pPipe->hStats.pObj);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pStats->pTimers[i + 2].cycles, 3u) << i;  // start, process, end
    // Timer 0 ran once for the one request, in contrast to the three runs of each stage timer.
    EXPECT_EQ(pStats->pTimers[0].cycles, 1u);
    // A refusal before any stage starts gives no report.
    log.clear();
    setParam("numberoutputtranscriptions", "0");
    EXPECT_EQ(process("four"), kApiInvalidArg);
    EXPECT_FALSE(reported());
}

// A first request counts the allocations it needs. The loop then repeats the request with the k-th
// allocation failing, so each point of failure is tried in turn, and after each failed request a
// normal one must succeed.
TEST_F(ProcessTest, ExhaustedMemoryFailsCleanly) {
    a = &addStage("st/a");
    std::string input;
    captureInput(a, &input);
    b = &addStage("st/b");
    b->process = fillDatabase("ab", {{WORD_DCT, "a"}, {WORD_DCT, "b"}});
    ASSERT_EQ(openEngine({"st/a", "st/b"}), kOk);
    // Makes the request build an escape too, so that path is exercised under failing allocations.
    setParam("domaincategory", "spell");
    host.resetCounts();
    ASSERT_EQ(process("ab"), kOk);
    const long needed = host.requests();
    // Taken while the first request's outputs are still held. A failed request hands out none, so
    // it must not end above this figure.
    const long before = host.outstanding();
    // One round more than needed, so the last one can run without reaching its failing allocation.
    for (long k = 1; k <= needed + 1; ++k) {
        SCOPED_TRACE(k);
        freeOutputs();
        host.failNth(k);
        const ResultCode rc = process("ab");
        // Disarmed before the checks, so that they and the following request allocate normally.
        host.failNth(0);
        // Success is allowed, as when the failing allocation is never reached, but then the output
        // must be complete.
        if (rc == kOk) {
            ASSERT_EQ(count, 1u);
            EXPECT_STREQ(array[0].text, "#a_b#");
            continue;
        }
        EXPECT_TRUE(rc_Failed(rc));
        EXPECT_EQ(array, nullptr);
        EXPECT_EQ(normOrth, nullptr);
        EXPECT_EQ(param("readmode"), "1");
        EXPECT_LE(host.outstanding(), before);
        // Nothing stale stays behind: the next request runs as the first did.
        freeOutputs();
        ASSERT_EQ(process("ab"), kOk);
        // Exactly one escape and one text: nothing the failed request had written may turn up in
        // this input.
        EXPECT_EQ(input, "\x1B\\tn=spell\\ab");
    }
}

}  // namespace
}  // namespace nlex
