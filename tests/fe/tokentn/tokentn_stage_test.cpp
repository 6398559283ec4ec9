// The stage's operations on a context of their own: its table, the two
// handle checks, open and its failures (shared objects, allocations), the
// regular-expression matcher's set-up and take-down, reopen; the trigger
// types and the bisection test.
#include <gtest/gtest.h>

#include "fe/tokentn/tokentn_stage_fixture.h"
#include "runtime/objc.h"

namespace nlex::test {
namespace {

// Drives the stage through its function table, the way a pipeline would, with the dictionary and
// the fake rule engine registered as shared objects. The fixture prepares data, parameters and
// objects but leaves the open to each test, so a test can first change a parameter, remove an
// object or limit memory. A processing test then calls start, process and end in that order on a
// sentence whose records it prepared. Two further tests call the trigger and bisection helpers
// directly, without opening a stage.
constexpr ResultCode kBadHandle = 0x89602008u;

class StageOpsTest : public TokentnStageTest {
protected:
    void SetUp() override {
        TokentnStageTest::SetUp();
        // The source is read here, so a derived fixture has to choose its own before calling this
        // set-up.
        setUpData(source);
        ASSERT_EQ(paramc_SetString(context->pParams, "voice", "Mia"), kOk);
        const ComponentInterface *pLkp = nullptr;
        ASSERT_EQ(fe_dctlkp_GetInterface(1, &pLkp), kOk);
        // The stage shares the dictionary object that the base fixture opened, instead of getting
        // one of its own.
        ObjcRecord lkp{kObjcKindComponent, pLkp, obj.hDctLkp, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "FE_DCTLKP", &lkp), kOk);
        // The container takes the common part of a component's table, so the address of that
        // member is registered rather than that of the whole engine table.
        ObjcRecord rules{kObjcKindComponent, &kFakeDepesTable.common, HandlePair{&depes, 1}, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "FE_DEPES", &rules), kOk);
        ASSERT_EQ(tokentn_GetInterface(1, &pIface), kOk);
        stage = component_AsStage(pIface);
    }
    void TearDown() override {
        // A test that closes the stage itself must also clear hStage, or this would close it a
        // second time.
        if (hStage.pObj != nullptr) {
            EXPECT_EQ(stage->common.pfObjClose(hStage.pObj, hStage.tag), kOk);
        }
        objc_UnregisterObject(context->pObjects, "FE_DEPES");
        objc_UnregisterObject(context->pObjects, "FE_DCTLKP");
        TokentnStageTest::TearDown();
    }
    // The handle goes straight into hStage, which is how the tear-down knows whether a stage is
    // left to close.
    ResultCode open() { return stage->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hStage); }
    // The normaliser object inside the stage object behind the handle.
    TokenTn *inner() { return static_cast<TokenTn *>(static_cast<HandlePair *>(hStage.pObj)->pObj); }
    std::vector<std::string> identifierList() {
        std::vector<std::string> out;
        for (uint16_t i = 0; i < inner()->identifierCount; ++i) out.emplace_back(inner()->ppIdentifiers[i]);
        return out;
    }

    const ComponentInterface *pIface = nullptr;
    const StageInterface *stage = nullptr;
    HandlePair hStage{};
    const char *source = kTestTokenSource;
};

// A rule whose token has no expansion, one only letters trigger, and one
// every token type would admit (but rules start only at letters, digits
// and punctuation).
const char kNoExpansion[] = R"SRC(
block 0
tokenset t
rule num DIGIT 0 /[0-9]+(?C)/
rule word ALPHA 0 /[a-z]+(?C)/
rule blank NOTDEFINED 0 / +(?C)/
token noexp num
token letters word
expand (_STRING_TTS 0 "w")
token blanks blank
expand (_STRING_TTS 0 "B")

block 1
domains x 1
domain normal escnormal type=1 list=0
list t:letters t:noexp t:blanks
)SRC";

class StageRunTest : public StageOpsTest {
protected:
    void SetUp() override {
        // Assigned before the base set-up runs, because that is where the data is built from it.
        source = kNoExpansion;
        StageOpsTest::SetUp();
    }
};

// The list tries "letters" first, and its ALPHA trigger keeps it off the digit token. Next "noexp"
// matches 0,2 but has no expansion tree, so the failure comes from applying the match, not from
// finding none.
TEST_F(StageRunTest, AMatchThatCannotBeExpandedFailsTheSentence) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(stage->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
    useSentence("12");
    addToken(TOKEN_USER_TN, 0, 2, "normal");
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    EXPECT_EQ(stage->pfProcess(hStage.pObj, hStage.tag, hDb.pObj, hDb.tag, &result), kTokentnErrExpansion);
    // On failure the caller's result keeps the value it had before the call.
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
    EXPECT_TRUE(reported(kMsgTokentnNoExpansion));
    EXPECT_TRUE(reported(kMsgTokentnApplyExpansions));
    EXPECT_TRUE(traced("TOKENTN: rule letters (token TOKEN_DIGIT, 0,2) blocked by triggerType ALPHA"));
    // The request can still be ended normally after a failed sentence.
    EXPECT_EQ(stage->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
}

// Both words match "letters" and their ALPHA records give way to records of type 6 with norm "w".
// The blank between them keeps its type 3 record, although the "blank" rule would match its text.
TEST_F(StageRunTest, WordsOfLettersAreNormalisedOutsideTheDigits) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(stage->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
    useSentence("ab cd");
    addToken(TOKEN_USER_TN, 0, 5, "normal");
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    EXPECT_EQ(stage->pfProcess(hStage.pObj, hStage.tag, hDb.pObj, hDb.tag, &result), kOk);
    EXPECT_EQ(result, RESULTS_FULL);
    // The second goes behind the user record that follows its basic token.
    EXPECT_EQ(tokens(), (std::vector<std::string>{"6 0,2 letters =w", "3 2,3", "5 0,5 normal", "6 3,5 letters =w"}));
    EXPECT_EQ(stage->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
    // At level 5 the token records are traced at the end, one line each.
    std::vector<std::string> lines;
    // Trace lines count from the end-of-processing heading onwards, so record lines traced earlier
    // cannot mix in.
    bool atEnd = false;
    for (const auto &t : traces) {
        if (t.text.find("dumpTokenRecordsInLingDB : Begin : At End of Processing") != std::string::npos) atEnd = true;
        else if (atEnd && t.text.rfind("<LOGFE> [dbId=", 0) == 0) lines.push_back(t.text);
    }
    // Lines follow the record chain, not the ids: 6, 3, 5, 7. The two highest ids belong to the
    // records the normalisation created.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "<LOGFE> [dbId=6]   0,  2 letters         \"ab\" \"w\" langMap=\"(empty)\"",
                         "<LOGFE> [dbId=3]   2,  3 TOKEN_WSPACE    \" \"",
                         "<LOGFE> [dbId=5]   0,  5 ESC(normal   ) \"ab cd\" ",
                         "<LOGFE> [dbId=7]   3,  5 letters         \"cd\" \"w\" langMap=\"(empty)\""}));
}

TEST_F(StageOpsTest, InterfaceVersions) {
    const ComponentInterface *p0 = nullptr;
    const ComponentInterface *p2 = nullptr;
    // Versions 0 and 1 give the same table. Version 2 is refused, and the caller's pointer stays
    // as it was.
    EXPECT_EQ(tokentn_GetInterface(0, &p0), kOk);
    EXPECT_EQ(p0, pIface);
    EXPECT_EQ(tokentn_GetInterface(2, &p2), 0x89602001u);
    EXPECT_EQ(p2, nullptr);
    // These slots are null, so a caller has to test them before calling.
    EXPECT_EQ(stage->pfResourceLoad, nullptr);
    EXPECT_EQ(stage->pfGetMimeTypes, nullptr);
}

TEST_F(StageOpsTest, OpensWithItsIdentifiersAndHandle) {
    HandlePair *pNull = nullptr;
    EXPECT_EQ(stage->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, pNull), 0x89602007u);
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(hStage.tag, kTagTokentn);
    // Two handles are nested: the outer one leads to a pair with a tag of its own, and that pair
    // leads to the normaliser. This is the path inner follows without checking.
    EXPECT_EQ(static_cast<HandlePair *>(hStage.pObj)->tag, kTagTokentnObject);
    // The voice parameter "Mia" arrives in lower case as the last identifier. The index checked
    // next, 2, is the position of "smp" in this list.
    EXPECT_EQ(identifierList(), (std::vector<std::string>{"x", "smx", "smp", "mia"}));
    EXPECT_EQ(inner()->langIndex, 2u);
    EXPECT_EQ(inner()->initStrLen, 32u);
}

TEST_F(StageOpsTest, EveryOperationChecksBothHandles) {
    ASSERT_EQ(open(), kOk);
    auto *pRecord = static_cast<HandlePair *>(hStage.pObj);
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    // Elements of a braced list are evaluated from left to right, so the close comes last, after
    // the other four operations have used the handle.
    auto all = [&](void *p, uint32_t tag) {
        return std::vector<ResultCode>{stage->common.pfObjReopen(p, tag), stage->pfProcessStart(p, tag, nullptr, 0),
                                       stage->pfProcess(p, tag, hDb.pObj, hDb.tag, &result),
                                       stage->pfProcessEnd(p, tag), stage->common.pfObjClose(p, tag)};
    };
    const std::vector<ResultCode> refused(5, kBadHandle);
    alignas(4) char misaligned[16] = {};
    EXPECT_EQ(all(hStage.pObj, 62336), refused);
    EXPECT_EQ(all(nullptr, kTagTokentn), refused);
    // An address one byte past a 4-byte boundary is refused even though it is not null.
    EXPECT_EQ(all(misaligned + 1, kTagTokentn), refused);
    // The outer handle is now correct and just the inner tag is wrong, which shows that the second
    // check exists. The tag is put back below, or the tear-down's close would be refused too.
    pRecord->tag = kTagTokentn;  // the inner pair with the outer tag
    EXPECT_EQ(all(hStage.pObj, kTagTokentn), refused);
    pRecord->tag = kTagTokentnObject;
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
}

TEST_F(StageOpsTest, MissingSharedObjectsFailTheOpen) {
    const struct {
        const char *object;
        uint32_t message;
    } cases[] = {{"FE_DCTLKP", kMsgTokentnOpenDictionary}, {"FE_DEPES", kMsgTokentnOpenDepes}};
    for (const auto &c : cases) {
        ObjcRecord *pRecord = nullptr;
        ASSERT_EQ(objc_GetObject(context->pObjects, c.object, &pRecord), kOk);
        // The record is copied while the object is held, since the pointer should not be relied on
        // once the object is released and unregistered. The copy is what brings the object back
        // for the next round.
        const ObjcRecord saved = *pRecord;
        ASSERT_EQ(objc_ReleaseObject(context->pObjects, c.object), kOk);
        ASSERT_EQ(objc_UnregisterObject(context->pObjects, c.object), kOk);
        recorder.errors.clear();
        EXPECT_EQ(open(), 0x8B602014u) << c.object;  // the container's "not found"
        EXPECT_EQ(hStage.pObj, nullptr);
        EXPECT_TRUE(reported(c.message)) << c.object;
        ObjcRecord again = saved;
        ASSERT_EQ(objc_RegisterObject(context->pObjects, c.object, &again), kOk);
    }
    // Nothing stays referenced: each object can go again.
    for (const char *pName : {"FE_DCTLKP", "FE_DEPES"}) {
        ObjcRecord *pRecord = nullptr;
        ASSERT_EQ(objc_GetObject(context->pObjects, pName, &pRecord), kOk);
        const ObjcRecord saved = *pRecord;
        ASSERT_EQ(objc_ReleaseObject(context->pObjects, pName), kOk);
        // A reference kept by one of the failed opens would make this fail.
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, pName), kOk) << pName;
        ObjcRecord again = saved;
        ASSERT_EQ(objc_RegisterObject(context->pObjects, pName, &again), kOk);
    }
}

TEST_F(StageOpsTest, OpenFailsCleanlyWhereverMemoryRunsOut) {
    const long baseline = host.outstanding();
    // Counting starts just before a successful open, so the number of requests read afterwards
    // covers that open and nothing of the fixture's set-up.
    host.resetCounts();
    ASSERT_EQ(open(), kOk);
    const long requests = host.requests();
    ASSERT_EQ(stage->common.pfObjClose(hStage.pObj, hStage.tag), kOk);
    hStage = HandlePair{};
    ASSERT_EQ(host.outstanding(), baseline);
    // Each pass refuses one request, from the first to the last that a successful open makes, so
    // every clean-up path on the way is taken.
    for (long k = 1; k <= requests; ++k) {
        host.failNth(k);
        const ResultCode rc = open();
        host.failNth(0);
        // An open may succeed in spite of the refused request; it is then closed so that the
        // balance below still holds.
        if (rc == kOk) {
            EXPECT_EQ(stage->common.pfObjClose(hStage.pObj, hStage.tag), kOk);
            hStage = HandlePair{};
        } else {
            EXPECT_EQ(hStage.pObj, nullptr) << k;
        }
        // Equal to the count before the first open, so neither a failed open nor an open and close
        // leaves memory behind.
        EXPECT_EQ(host.outstanding(), baseline) << k;
    }
}

TEST_F(StageOpsTest, MatcherIsSetUpPerRequestAndItsTakeDownNeverFails) {
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(stage->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0), kOk);
    // A wrapper that cannot be taken down: still 0.
    const HandlePair wrapper = inner()->hPcre;
    // Flipping a tag bit makes the wrapper's handle invalid. The saved handle is restored
    // afterwards so that the next call can really take the matcher down.
    inner()->hPcre.tag ^= 1;
    EXPECT_EQ(stage->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
    inner()->hPcre = wrapper;
    EXPECT_EQ(stage->pfProcessEnd(hStage.pObj, hStage.tag), kOk);
    ASSERT_EQ(stage->common.pfObjClose(hStage.pObj, hStage.tag), kOk);
    hStage = HandlePair{};

    // Frame parameters the wrapper refuses fail the request's start.
    ASSERT_EQ(paramc_SetString(context->pParams, "tokentnmaxpcreframeblocks", "1"), kOk);
    ASSERT_EQ(open(), kOk);
    // The open accepts the parameter; the refusal shows up when the request starts, because that
    // is when the matcher is initialised.
    EXPECT_TRUE(rc_Failed(stage->pfProcessStart(hStage.pObj, hStage.tag, nullptr, 0)));
    EXPECT_TRUE(reported(kMsgTokentnInitPcre));
}

TEST_F(StageOpsTest, ReopenRebuildsTheIdentifiersAndReloads) {
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(paramc_SetString(context->pParams, "voice", "Other"), kOk);
    EXPECT_EQ(stage->common.pfObjReopen(hStage.pObj, hStage.tag), kOk);
    // The voice identifier is replaced, not added, and the other three keep their places.
    EXPECT_EQ(identifierList(), (std::vector<std::string>{"x", "smx", "smp", "other"}));
    // Still four blocks: reloading replaces the stored data instead of appending to it.
    EXPECT_EQ(inner()->pData->pBlockData->count, 4u);
    // A voice name of 27 characters is refused. The object must stay closable after that, because
    // the tear-down closes it and expects kOk.
    ASSERT_EQ(paramc_SetString(context->pParams, "voice", std::string(27, 'v').c_str()), kOk);
    EXPECT_EQ(stage->common.pfObjReopen(hStage.pObj, hStage.tag), 0x89602000u);
}

TEST_F(StageOpsTest, SentenceWithoutTextIsFull) {
    ASSERT_EQ(open(), kOk);
    // Clearing and resetting leaves the database without the fixture's sentence. The stage then
    // reports full output at once, and no request had to be started.
    ASSERT_EQ(LD_clear(hDb.pObj, hDb.tag), kOk);
    ASSERT_EQ(LD_reset(hDb.pObj, hDb.tag), kOk);
    ProcessResult result = RESULTS_NONE_NEED_MORE_INPUT;
    EXPECT_EQ(stage->pfProcess(hStage.pObj, hStage.tag, hDb.pObj, hDb.tag, &result), kOk);
    EXPECT_EQ(result, RESULTS_FULL);
    // A database that cannot answer for its sentence is refused.
    result = RESULTS_NONE_NEED_MORE_INPUT;
    // The altered tag makes the database handle invalid, which must be an error and not be taken
    // for an empty sentence.
    EXPECT_EQ(stage->pfProcess(hStage.pObj, hStage.tag, hDb.pObj, hDb.tag + 1, &result), 0x89602000u);
    EXPECT_TRUE(reported(kMsgTokentnNoSentence));
    EXPECT_EQ(result, RESULTS_NONE_NEED_MORE_INPUT);
}

TEST(TokentnTriggerTest, TriggerTypesSelectTokenTypes) {
    // Bits: tried at ALPHA, DIGIT, PUNCT, WSPACE.
    const struct {
        uint32_t trigger;
        const char *name;
        int alpha, digit, punct, wspace;
    } cases[] = {
        {kTriggerNotDefined, "NOTDEFINED", 1, 1, 1, 1}, {kTriggerPunct, "PUNCT", 0, 0, 1, 0},
        {kTriggerDigit, "DIGIT", 0, 1, 0, 0},           {kTriggerAlpha, "ALPHA", 1, 0, 0, 0},
        {kTriggerAlphaNum, "ALPHANUM", 1, 1, 0, 0},     {kTriggerAlphaOrPunct, "ALPHAORPUNCT", 1, 0, 1, 0},
        {kTriggerDigitOrPunct, "DIGITORPUNCT", 0, 1, 1, 0}, {7, "UNKNOWN", 0, 0, 0, 0},
        {0xFFFFFFFFu, "UNKNOWN", 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tokentn_TriggerMatches(c.trigger, TOKEN_ALPHA), c.alpha) << c.name;
        EXPECT_EQ(tokentn_TriggerMatches(c.trigger, TOKEN_DIGIT), c.digit) << c.name;
        EXPECT_EQ(tokentn_TriggerMatches(c.trigger, TOKEN_PUNCT), c.punct) << c.name;
        EXPECT_EQ(tokentn_TriggerMatches(c.trigger, TOKEN_WSPACE), c.wspace) << c.name;
        // A token the stage itself could have written is not a starting point for a rule, not even
        // with NOTDEFINED, which accepts the four basic types above.
        EXPECT_EQ(tokentn_TriggerMatches(c.trigger, TOKEN_INT_TN), 0) << c.name;
        // Values outside the named triggers, here 7 and 0xFFFFFFFF, match no tested type and share
        // the name "UNKNOWN".
        EXPECT_STREQ(tokentn_TriggerName(c.trigger), c.name);
    }
}

TEST_F(StageOpsTest, CandidatesThatCutABasicTokenAreFound) {
    useSentence("abcde fgh");  // ALPHA 0,5 | WSPACE 5,6 | ALPHA 6,9
    addToken(TOKEN_USER_TN, 2, 4, "normal");  // never bisected
    const struct {
        int32_t from, to;
        int bisects;
    } cases[] = {{3, 7, 1}, {0, 5, 0}, {0, 6, 0}, {5, 9, 0}, {6, 9, 0}, {1, 5, 1}, {0, 8, 1}, {0, 9, 0}, {2, 4, 1}};
    // A span cuts a token when one of its ends lies strictly inside it. So 0,8 ends within 6,9 and
    // counts, while 5,9 has both ends on token borders and does not. The span 2,4 fits the user
    // record exactly but still cuts the ALPHA token 0,5.
    for (const auto &c : cases)
        EXPECT_EQ(tokentn_MatchBisectsToken(&obj, c.from, c.to), c.bisects) << c.from << "," << c.to;
}

}  // namespace
}  // namespace nlex::test
