// Request processing: nlex_Process runs one text element (a sentence, or by
// "readmode" one character or one word) through the engine's pipeline and
// returns its normalised orthography and N-best transcriptions.
//
// One request, in order:
//   1. The request's settings are read: "infiniteloopdetectlimit" (the most
//      stage calls one request may make; 0 or unreadable: no limit),
//      "numberoutputtranscriptions" (N, 1 to 1000; unreadable: that code;
//      0 or less, or above 1000: 0x8C102007), "transcriptionsbetweensilences"
//      (exactly "no" drops the '#' at the sentence edges), and the values of
//      "domaincategory" and "foreignlanguage", which go into the input as
//      escape-sequence markup: a value holding a backslash, a double quote
//      or any control byte (ESC included) is refused with 0x8C102007, since
//      it could end the escape early and inject another one. A refused or
//      unreadable parameter is reported with its name (message 51022,
//      "parameter" and "kverror"). Nothing has started yet.
//   2. The engine's linguistic database is cleared and the streams of the
//      previous request dropped (message 51011); a parameter backup point is
//      set (51013), so every parameter changed during the request has its
//      earlier value again when the call returns; the input stream
//      "text/plain;charset=utf-8" is opened as writer 193 at pipeline
//      position 0 (51014).
//   3. ProcessStart of every stage in pipeline order, the broker's position
//      set to the stage's (1, 2, ...). A failure (51015) ends the starts:
//      that stage and those after it get neither Process nor ProcessEnd.
//   4. The input: when "domaincategory" is not "normal" (any case) the
//      bytes ESC '\' "tn=", the value and '\'; likewise "foreignlanguage"
//      with ESC '\' "lang="; then the text without its NUL (51016); the
//      stream is closed.
//   5. The Process loop (nlex_RunPipeline).
//   6. ProcessEnd of every started stage in pipeline order, also after a
//      failure (51017; the first failure stays the request's).
//   7. The output (engine/nbest.h).
// Every failure after the argument checks frees what the request made and
// leaves the array and orthography outputs null; the first failure is
// returned.
//
// The Process loop calls one stage at a time, from the first. A stage's
// result r decides the next call: 3 (RESULTS_PIPELINE_RESET) and 4
// (RESULTS_NONE_NEED_MORE_TIME) call it again; any other non-zero r moves
// on to the next stage; 0 (RESULTS_NONE_NEED_MORE_INPUT), and any result of
// the last stage but 2 (RESULTS_PARTIAL, which calls the last stage again),
// go back to the nearest earlier stage whose last result was 2, or to the
// first. At the first stage the loop ends once every stage's last result is
// 1 (RESULTS_FULL). A failing stage ends it (message 51002); so does a call
// beyond the limit, with 0x8C10280D and message 51001.
//
// Timing statistics, when the pipeline collects them: timer 0 around the
// request, timer i + 2 around each call of stage i, and the report
// "Text-to-Phoneme" after a request that built its output.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "engine/engine.h"

namespace nlex {

inline constexpr ResultCode kApiInfiniteLoop = 0x8C10280Du;
// The writer id of the request input.
inline constexpr uint16_t kInputWriterId = 193;
inline constexpr char kInputContentType[] = "text/plain;charset=utf-8";

// One request's loop state.
struct RequestState {
    HandlePair hDatabase;     // the engine's
    uint32_t calls;           // stage calls so far
    uint32_t limit;           // 0: none
    uint16_t index;           // the current stage
    ProcessResult *pResults;  // one per stage, zeroed at the start
};

// The Process loop over the engine's pipeline; returns the first failure or
// the result of the last stage call.
ResultCode nlex_RunPipeline(const Engine *pEngine, RequestState *pState);

// The name of a ProcessResult in traces ("RESULTS_FULL", ...; 5 and 6
// "UNKNOWN1" and "UNKNOWN2", anything higher "UNKNOWN").
const char *process_ResultName(uint32_t result);

}  // namespace nlex
