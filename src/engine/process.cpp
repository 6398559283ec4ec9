// nlex_Process and the Process loop: one request through the engine's
// pipeline, from the input stream to the N-best output.
#include "engine/process.h"

#include <cstring>

#include "engine/api.h"
#include "engine/compstats.h"
#include "engine/lingdb.h"
#include "engine/nbest.h"
#include "engine/pipeline.h"
#include "engine/synthstream.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

// Runs one text through the stages in a fixed sequence: settings are checked, the database and
// stream set are cleared, the parameters are backed up, the stages are started, the text is
// written to the input stream, and the Process loop then calls stages until all of them report
// full. A Request carries the state between these steps and keeps the first failure, which stops
// the forward steps but not the clean-up. Started stages are ended before the output is built from
// the database. Parameters are restored last, so changes made by stages do not outlive the
// request.
constexpr char kTag[] = "NLEXAPI";
constexpr uint32_t kMsgOutOfMemory = 51000;
constexpr uint32_t kMsgInfiniteLoop = 51001;
constexpr uint32_t kMsgStageFailed = 51002;
constexpr uint32_t kMsgStreamOpen = 51011;
constexpr uint32_t kMsgBackupSet = 51013;
constexpr uint32_t kMsgInputOpen = 51014;
constexpr uint32_t kMsgStageStart = 51015;
constexpr uint32_t kMsgInputWrite = 51016;
constexpr uint32_t kMsgStageEnd = 51017;
constexpr uint32_t kMsgBackupRestore = 51018;
constexpr uint32_t kMsgBackupFree = 51019;
constexpr uint32_t kMsgParamRefused = 51022;

// The input stream's positions are 32-bit: a text must leave room for the
// escapes in front of it.
constexpr size_t kMaxTextLength = 0x7FFFFFFFu;
// The most records a request may ask for: the output keeps its array
// sorted as records arrive, so its work grows with N times the combinations
// tried, and no host needs more than a few.
constexpr int32_t kMaxTranscriptions = 1000;

constexpr char kDomainEscape[] = "\x1B\\tn=";
constexpr char kLanguageEscape[] = "\x1B\\lang=";

// One request: the engine's parts it uses and what it has made so far.
struct Request {
    // The pointers down to pPipe are borrowed from the engine; the request frees none of them.
    const Engine *pEng;
    Heap *pHeap;
    Logger *pLogger;
    ParamContainer *pParams;
    const SynthStreamInterface *pStreams;
    const LingDbInterface *pDb;
    Pipeline *pPipe;
    // Its pResults array holds the last answer of each stage; runRequest allocates it and finish
    // frees it.
    RequestState state;
    NBestRequest output;
    // Non-null only while the input stream is open, which is how closeInput knows whether there is
    // anything to close.
    HandlePair hInput;
    // Null until prepare has taken the backup; from then on finish must restore and free it.
    ParamBackupPoint *pBackup;
    uint16_t started;  // stages whose ProcessStart succeeded
    ResultCode rc;     // the first failure
};

// Keeps the first failure; gives the request's state.
bool fail(Request &r, ResultCode rc) {
    // A later failure is still logged by its caller but does not replace the code already kept.
    // The result speaks for the whole request, so it is true after an earlier failure even when
    // this rc is good.
    if (rc_Ok(r.rc) && rc_Failed(rc)) r.rc = rc;
    return rc_Failed(r.rc);
}

void reportCode(const Request &r, uint32_t id, ResultCode rc) { log_Error(r.pLogger, kTag, id, "%s%x", "kverror", rc); }

void reportStage(const Request &r, uint32_t id, const PipelineStage *pStage, ResultCode rc) {
    log_Error(r.pLogger, kTag, id, "%s%s%s%x", "component", pStage->pModuleName, "kverror", rc);
}

// --- Timing (only while the pipeline collects statistics) -----------------

void timerStart(const Pipeline *pPipe, uint32_t timer) {
    // The handle is null when statistics are not collected, which makes the timer calls free of
    // conditions at their call sites.
    if (pPipe->hStats.pObj != nullptr) compstats_Start(pPipe->hStats.pObj, pPipe->hStats.tag, timer);
}
void timerStop(const Pipeline *pPipe, uint32_t timer) {
    if (pPipe->hStats.pObj != nullptr) compstats_Stop(pPipe->hStats.pObj, pPipe->hStats.tag, timer);
}
// Timer 0 spans the whole request, and stage timers begin at 2. With 3 stages the pipeline has 6
// timer names, 0 to 5, and the stages use 2, 3 and 4.
uint32_t stageTimer(uint16_t index) { return static_cast<uint32_t>(index) + 2; }

// --- Settings ----------------------------------------------------------------

// A parameter the request cannot use: message 51022 with its name.
ResultCode refuseParam(const Request &r, const char *pName, ResultCode rc) {
    log_Error(r.pLogger, kTag, kMsgParamRefused, "%s%s%s%x", "parameter", pName, "kverror", rc);
    return rc;
}

// A value that goes between an escape's '=' and its closing '\' must not
// hold what could close or open markup.
bool escapeValueOk(const char *pValue) {
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, pass; as signed characters
    // they could be negative and fall below 0x20.
    for (const auto *p = reinterpret_cast<const unsigned char *>(pValue); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F || *p == '\\' || *p == '"') return false;
    }
    return true;
}

// The value to write behind the escape of `pName`, or null when none is
// written ("normal" in any case, or no value).
ResultCode escapeValue(const Request &r, const char *pName, const char **ppValue) {
    *ppValue = nullptr;
    const char *pValue = nullptr;
    // A parameter that cannot be read counts as not set, so the escape is left out and the request
    // goes on.
    if (rc_Failed(paramc_GetString(r.pParams, pName, &pValue)) || pValue == nullptr) return kOk;
    if (str_CaseCmp(pValue, "normal") == 0) return kOk;
    if (!escapeValueOk(pValue)) return refuseParam(r, pName, kApiInvalidArg);
    *ppValue = pValue;
    return kOk;
}

ResultCode readSettings(Request &r) {
    uint32_t limit = 0;
    // The limit is optional: without it the value is 0, which nlex_RunPipeline takes as no limit
    // on the number of stage calls.
    if (rc_Failed(paramc_GetUInt(r.pParams, "infiniteloopdetectlimit", &limit))) limit = 0;
    r.state.limit = limit;

    constexpr char kCountName[] = "numberoutputtranscriptions";
    int32_t n = 0;
    ResultCode rc = paramc_GetInt(r.pParams, kCountName, &n);
    // Unlike the loop limit, the count has no default: a request without a readable value is
    // refused.
    if (rc_Failed(rc)) return refuseParam(r, kCountName, rc);
    // Tested while still signed, because -1 cast to uint32_t would become 4294967295. The accepted
    // range is 1 to 1000.
    if (n <= 0 || n > kMaxTranscriptions) return refuseParam(r, kCountName, kApiInvalidArg);
    r.output.maxCount = static_cast<uint32_t>(n);

    const char *pEdges = nullptr;
    // Edges are dropped only for the exact text "no"; a missing parameter, or "No" in another
    // case, keeps them.
    r.output.sentenceEdges = !(rc_Ok(paramc_GetString(r.pParams, "transcriptionsbetweensilences", &pEdges)) &&
                               pEdges != nullptr && strcmp(pEdges, "no") == 0);

    // Both values are read here only to refuse a bad one before the database is cleared or a stage
    // started; writeEscape fetches them again when it writes.
    const char *pValue = nullptr;
    rc = escapeValue(r, "domaincategory", &pValue);
    if (rc_Ok(rc)) rc = escapeValue(r, "foreignlanguage", &pValue);
    return rc;
}

// --- Preparation, input and stages --------------------------------------------

bool prepare(Request &r) {
    const HandlePair hDb = r.pEng->hDatabase;
    const HandlePair hSet = r.pEng->hStreams;
    ResultCode rc = r.pDb->pfClear(hDb.pObj, hDb.tag);
    if (rc_Ok(rc)) rc = r.pStreams->pfReset(hSet.pObj, hSet.tag, 0);
    if (rc_Failed(rc)) reportCode(r, kMsgStreamOpen, rc);
    if (fail(r, rc)) return false;
    // The request's own input stream is opened at position 0; startStages then gives stage 0
    // position 1, stage 1 position 2 and so on.
    r.pStreams->pfSetPipelinePos(hSet.pObj, hSet.tag, 0);

    // Taken before any ProcessStart runs, so that the restore in finish also undoes what stages
    // change while starting.
    rc = paramc_SetBackupPoint(r.pParams, &r.pBackup);
    if (rc_Failed(rc)) reportCode(r, kMsgBackupSet, rc);
    if (fail(r, rc)) return false;

    rc = r.pStreams->pfStreamOpen(hSet.pObj, hSet.tag, kInputWriterId, kInputContentType, nullptr, kStreamWrite,
                                  &r.hInput);
    if (rc_Failed(rc)) reportCode(r, kMsgInputOpen, rc);
    return !fail(r, rc);
}

bool startStages(Request &r) {
    const HandlePair hSet = r.pEng->hStreams;
    for (uint16_t i = 0; i < r.pPipe->stageCount; ++i) {
        const PipelineStage *pStage = r.pPipe->ppStages[i];
        const StageInterface *pOps = component_AsStage(pStage->pIface);
        r.pStreams->pfSetPipelinePos(hSet.pObj, hSet.tag, static_cast<uint32_t>(i) + 1);
        log_Diagnostic(r.pLogger, kTag, kLogLevelTrace, 0, "Calling ProcessStart for %s", pStage->pModuleName);
        // A stage without ProcessStart counts as started with success.
        ResultCode rc = kOk;
        if (pOps->pfProcessStart != nullptr) {
            timerStart(r.pPipe, stageTimer(i));
            rc = pOps->pfProcessStart(pStage->hObject.pObj, pStage->hObject.tag, hSet.pObj, hSet.tag);
            timerStop(r.pPipe, stageTimer(i));
        }
        if (rc_Failed(rc)) {
            // The failing stage is not counted in started. If stage 2 fails, started stays 2, and
            // endStages calls ProcessEnd for stages 0 and 1 only.
            reportStage(r, kMsgStageStart, pStage, rc);
            return !fail(r, rc);
        }
        // Set outside the null test above, so a stage lacking ProcessStart still gets its
        // ProcessEnd.
        r.started = static_cast<uint16_t>(i + 1);
    }
    return true;
}

ResultCode writeBytes(Request &r, const char *pBytes, size_t count) {
    if (count == 0) return kOk;
    // The cast keeps the full count for the request text, since runRequest refuses anything longer
    // than kMaxTextLength before writing.
    return r.pStreams->pfWrite(r.hInput.pObj, r.hInput.tag, pBytes, static_cast<uint32_t>(count));
}

ResultCode writeEscape(Request &r, const char *pName, const char *pEscape) {
    const char *pValue = nullptr;
    ResultCode rc = escapeValue(r, pName, &pValue);  // read afresh: a stage may have changed it
    // A null value with a good code means no escape is due, and nothing is written.
    if (rc_Failed(rc) || pValue == nullptr) return rc;
    rc = writeBytes(r, pEscape, strlen(pEscape));
    if (rc_Ok(rc)) rc = writeBytes(r, pValue, strlen(pValue));
    if (rc_Ok(rc)) rc = writeBytes(r, "\\", 1);
    return rc;
}

ResultCode closeInput(Request &r) {
    if (r.hInput.pObj == nullptr) return kOk;
    ResultCode rc = r.pStreams->pfStreamClose(r.hInput.pObj, r.hInput.tag);
    // Cleared even when the close failed, so the second call, from finish, does not close the same
    // stream again.
    r.hInput = HandlePair{};
    return rc;
}

bool writeInput(Request &r, const char *pText, size_t length) {
    // Escapes go in front of the text, domain first.
    ResultCode rc = writeEscape(r, "domaincategory", kDomainEscape);
    if (rc_Ok(rc)) rc = writeEscape(r, "foreignlanguage", kLanguageEscape);
    if (rc_Ok(rc)) rc = writeBytes(r, pText, length);
    // The stream stays open on this path; finish closes it.
    if (rc_Failed(rc)) {
        reportCode(r, kMsgInputWrite, rc);
        return !fail(r, rc);
    }
    // Closed before the loop starts, so the whole input is in the stream before any stage's
    // Process is called.
    return !fail(r, closeInput(r));
}

void endStages(Request &r) {
    // Goes through the started stages in pipeline order and carries on after a failure, so one
    // failing ProcessEnd does not keep the later stages from theirs.
    for (uint16_t i = 0; i < r.started; ++i) {
        const PipelineStage *pStage = r.pPipe->ppStages[i];
        const StageInterface *pOps = component_AsStage(pStage->pIface);
        log_Diagnostic(r.pLogger, kTag, kLogLevelTrace, 0, "Calling ProcessEnd for %s", pStage->pModuleName);
        if (pOps->pfProcessEnd == nullptr) continue;
        timerStart(r.pPipe, stageTimer(i));
        ResultCode rc = pOps->pfProcessEnd(pStage->hObject.pObj, pStage->hObject.tag);
        timerStop(r.pPipe, stageTimer(i));
        if (rc_Failed(rc)) {
            reportStage(r, kMsgStageEnd, pStage, rc);
            fail(r, rc);
        }
    }
}

// Clean-up, always: the input stream, the backup point (restored, then
// freed), the result array; on failure the outputs.
void finish(Request &r, Transcription **ppArray, uint32_t *pCount, char **ppNormOrth) {
    // Does nothing after a successful writeInput. Any failure in this clean-up turns a good
    // request into a failed one, and the outputs already built are then freed below.
    fail(r, closeInput(r));
    if (r.pBackup != nullptr) {
        // The restore has to come first, since it needs the backup point that the next call frees.
        ResultCode rc = paramc_RestoreBackupPoint(r.pParams, r.pBackup);
        if (rc_Failed(rc)) reportCode(r, kMsgBackupRestore, rc);
        fail(r, rc);
        rc = paramc_FreeBackupPoint(r.pParams, r.pBackup);
        if (rc_Failed(rc)) reportCode(r, kMsgBackupFree, rc);
        fail(r, rc);
    }
    heap_Free(r.pHeap, r.state.pResults);
    if (rc_Ok(r.rc)) return;
    // Relies on nlex_Process having set the outputs to null and 0, as a request may fail before
    // nbest_Build fills them.
    nbest_FreeTranscriptions(r.pHeap, *ppArray, *pCount);
    *ppArray = nullptr;
    *pCount = 0;
    if (ppNormOrth != nullptr) {
        heap_Free(r.pHeap, *ppNormOrth);
        *ppNormOrth = nullptr;
    }
}

// The text's length without the blanks, tabs and line ends that trail it:
// after a sentence end they would make the preprocessor's last element of
// the input a second one, which the database refuses ("It ends. ", a line
// with its line feed). A text of nothing else is taken whole.
size_t inputLength(const char *pText) {
    size_t length = strlen(pText);
    // The loop below stops at 0 and so never tests the terminating NUL, which strchr would count
    // as a match. "It ends. " followed by a line feed has length 10 and is trimmed to 8.
    size_t trimmed = length;
    while (trimmed > 0 && strchr(" \t\r\n", pText[trimmed - 1]) != nullptr) --trimmed;
    // A text of two blanks trims to 0 and is therefore passed on with length 2.
    return trimmed > 0 ? trimmed : length;
}

ResultCode runRequest(const Engine *pEng, const char *pText, Transcription **ppArray, uint32_t *pCount,
                      char **ppNormOrth, uint32_t *pKind) {
    Request r{};
    r.pEng = pEng;
    r.pHeap = pEng->pContext->pHeap;
    r.pLogger = pEng->pContext->pLogger;
    r.pParams = pEng->pContext->pParams;
    r.pStreams = synthstream_AsInterface(pEng->pStreamIface);
    r.pDb = lingdb_Ops(pEng->pLingDbIface);
    r.pPipe = pEng->pPipeline;
    r.state.hDatabase = pEng->hDatabase;

    const size_t length = inputLength(pText);
    const uint16_t stages = r.pPipe->stageCount;
    if (r.pPipe->hStats.pObj != nullptr) {
        compstats_Reset(r.pPipe->hStats.pObj, r.pPipe->hStats.tag);
        timerStart(r.pPipe, 0);
    }
    // At least one element is requested, so that a pipeline without stages does not ask for zero
    // bytes and a null result can only mean lack of memory.
    r.state.pResults =
        static_cast<ProcessResult *>(heap_Calloc(r.pHeap, stages > 0 ? stages : 1, sizeof(ProcessResult)));
    if (r.state.pResults == nullptr) {
        log_Error(r.pLogger, kTag, kMsgOutOfMemory, nullptr);
        timerStop(r.pPipe, 0);
        // Returning directly skips finish, which is possible because no stream, backup point or
        // stage exists yet.
        return kApiNoMemory;
    }
    // An overlong text fails at once and the settings are not read.
    fail(r, length > kMaxTextLength ? kApiInvalidArg : readSettings(r));
    const bool prepared = rc_Ok(r.rc) && prepare(r);
    // Each step runs only if the one before it succeeded; started records how far the stages got.
    bool going = prepared && startStages(r) && writeInput(r, pText, length);
    // With no stages the loop is skipped, because its first action is to call stage 0.
    if (going && stages > 0) going = !fail(r, nlex_RunPipeline(pEng, &r.state));
    // Runs after failures too, and does nothing when no stage was started.
    endStages(r);
    // The report follows every request whose stages were started, unless
    // building its output failed.
    bool reportTimes = prepared;
    // The code is tested again because endStages may have recorded a failure after going was set.
    if (going && rc_Ok(r.rc))
        reportTimes = !fail(r, nbest_Build(r.pHeap, r.pLogger, r.pDb, pEng->hDatabase, &r.output, ppArray, pCount,
                                           ppNormOrth, pKind));
    timerStop(r.pPipe, 0);
    if (reportTimes && r.pPipe->hStats.pObj != nullptr) {
        // The length reported is the trimmed one, in bytes, without the escapes.
        compstats_Report(r.pPipe->hStats.pObj, r.pPipe->hStats.tag, r.pLogger, "Text-to-Phoneme",
                         r.pPipe->ppTimerNames, static_cast<uint32_t>(length));
    }
    finish(r, ppArray, pCount, ppNormOrth);
    return r.rc;
}

// --- The Process loop -----------------------------------------------------------

constexpr const char *kResultNames[] = {
    "RESULTS_NONE_NEED_MORE_INPUT", "RESULTS_FULL", "RESULTS_PARTIAL", "RESULTS_PIPELINE_RESET",
    "RESULTS_NONE_NEED_MORE_TIME",  "UNKNOWN1",     "UNKNOWN2",
};

bool allFull(const RequestState *pState, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) {
        if (pState->pResults[i] != RESULTS_FULL) return false;
    }
    return true;
}

// The stage to call after the current one answered `r`.
uint16_t nextStage(const RequestState *pState, uint16_t count, uint32_t r) {
    const uint16_t index = pState->index;
    // The same stage is called again at once, without moving through the pipeline.
    if (r == RESULTS_PIPELINE_RESET || r == RESULTS_NONE_NEED_MORE_TIME) return index;
    // Any other answer except a request for input moves on while a later stage exists, including a
    // partial one; the stage that has more to give is found again by the backward search.
    if (r != RESULTS_NONE_NEED_MORE_INPUT && index + 1 < count) return static_cast<uint16_t>(index + 1);
    if (r == RESULTS_PARTIAL) return index;  // the last stage has more to do
    // Finds the nearest earlier stage with output left. If stage 2 of 3 answers full and the
    // results are partial, full, full, the search passes stage 1 and returns 0. With no partial
    // stage it also returns 0, and nlex_RunPipeline tells the two cases apart.
    for (uint16_t i = index; i > 0; --i) {
        if (pState->pResults[i - 1] == RESULTS_PARTIAL) return static_cast<uint16_t>(i - 1);
    }
    return 0;
}

ResultCode callStage(const Engine *pEng, RequestState *pState) {
    Logger *pLogger = pEng->pContext->pLogger;
    const Pipeline *pPipe = pEng->pPipeline;
    const uint16_t index = pState->index;
    const PipelineStage *pStage = pPipe->ppStages[index];
    const StageInterface *pOps = component_AsStage(pStage->pIface);
    const HandlePair hDb = pState->hDatabase;
    // The stage writes its answer straight into the results array, where nextStage and allFull
    // read it.
    ProcessResult *pResult = &pState->pResults[index];
    *pResult = RESULTS_NONE_NEED_MORE_INPUT;
    log_Diagnostic(pLogger, kTag, kLogLevelTrace, 0, "Calling Process for %s", pStage->pModuleName);
    ResultCode rc = kOk;
    if (pOps->pfProcess != nullptr) {
        timerStart(pPipe, stageTimer(index));
        rc = pOps->pfProcess(pStage->hObject.pObj, pStage->hObject.tag, hDb.pObj, hDb.tag, pResult);
        timerStop(pPipe, stageTimer(index));
    } else {
        *pResult = RESULTS_FULL;  // a stage without Process has nothing to do
    }
    const LingDbInterface *pDb = lingdb_Ops(pEng->pLingDbIface);
    uint32_t changed = 0;
    // Both operations are optional in the database's table. The dump comes before the failure
    // test, so changes made by a failing stage are dumped as well.
    if (pDb->pfDump != nullptr && pDb->pfIsChanged != nullptr &&
        rc_Ok(pDb->pfIsChanged(hDb.pObj, hDb.tag, &changed)) && changed != 0)
        pDb->pfDump(hDb.pObj, hDb.tag, 0, pStage->pModuleName, 1);
    if (rc_Failed(rc)) {
        log_Error(pLogger, kTag, kMsgStageFailed, "%s%s%s%x", "component", pStage->pModuleName, "kverror", rc);
        return rc;
    }
    log_Diagnostic(pLogger, kTag, kLogLevelTrace, 0, "Process for %s returned %s %x", pStage->pModuleName,
                   process_ResultName(*pResult), rc);
    return rc;
}

}  // namespace

const char *process_ResultName(uint32_t result) {
    // Numbers past the end of the table, 7 and up, give "UNKNOWN" instead of reading beyond it.
    return result < sizeof(kResultNames) / sizeof(kResultNames[0]) ? kResultNames[result] : "UNKNOWN";
}

ResultCode nlex_RunPipeline(const Engine *pEng, RequestState *pState) {
    const uint16_t count = pEng->pPipeline->stageCount;
    for (;;) {
        ++pState->calls;
        // The call is counted before the test: with a limit of 3 and calls at 0 on entry, three
        // stage calls run and the fourth round fails. With limit 0 the loop ends only on
        // completion or a stage failure.
        if (pState->limit != 0 && pState->calls > pState->limit) {
            log_Error(pEng->pContext->pLogger, kTag, kMsgInfiniteLoop, "%s%u", "loops", pState->limit);
            return kApiInfiniteLoop;
        }
        const ResultCode rc = callStage(pEng, pState);
        if (rc_Failed(rc)) return rc;
        pState->index = nextStage(pState, count, pState->pResults[pState->index]);
        // Being back at stage 0 is not enough to finish, since that also happens when a stage
        // wants more input; every stage's last answer must be full.
        if (pState->index == 0 && pState->pResults[0] != RESULTS_PARTIAL && allFull(pState, count)) return rc;
    }
}

}  // namespace nlex

using namespace nlex;

extern "C" NLEX_API ResultCode nlex_Process(void *pEngine, uint32_t engineTag, const char *pText,
                                            Transcription **ppTranscriptions, uint32_t *pCount, char **ppNormOrth,
                                            uint32_t *pKind) {
    // An empty text is refused, but one of blanks alone is accepted. ppNormOrth is the one output
    // that may be null.
    if (pText == nullptr || pText[0] == '\0' || ppTranscriptions == nullptr || pCount == nullptr ||
        pKind == nullptr)
        return kApiInvalidArg;
    Engine *pEng = nullptr;
    ResultCode rc = engine_Resolve(pEngine, engineTag, &pEng);
    // Up to here the caller's outputs are untouched; they are cleared only once the engine is
    // resolved.
    if (rc_Failed(rc)) return rc;
    *ppTranscriptions = nullptr;
    *pCount = 0;
    if (ppNormOrth != nullptr) *ppNormOrth = nullptr;
    return runRequest(pEng, pText, ppTranscriptions, pCount, ppNormOrth, pKind);
}
