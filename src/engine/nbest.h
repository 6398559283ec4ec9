// The N-best transcription output: what nlex_Process gives the host once the
// stages of a request have run.
//
// The sentence record's text is the normalised orthography. The sentence's
// transcribable words are its word records of the types WORD_DCT,
// WORD_CROSSTOKEN and WORD_USER, in chain order; every other word type is
// passed over. Each such word has alternatives: rank 0 is its LD_W_PHON
// (required), ranks 1, 2, ... are the pieces of its LD_W_MULTIPHON split at
// the byte 0x12 (optional). A word whose LD_W_SILDUR is set and not 0 has a
// pause after it. A further alternative of a WORD_USER word stands for that
// word and the LD_W_PRIORITY - 1 transcribable words after it (priority 0 or
// 1: for that word only); a word so covered gives no text of its own rank-0
// alternative.
//
// The output is the N cheapest combinations (N = "numberoutputtranscriptions",
// the cost of a combination being the sum of its ranks), best first: each
// text is the chosen transcriptions, each followed by '_' or, after a pause,
// '#'; a transcription that is exactly "_" adds nothing; with sentence
// edges on the text begins and ends with '#', otherwise the last separator
// is dropped; runs of '#' become one and the first "\TQ\" is removed. The
// record of every word's own transcription (cost 0) comes first with flag
// 0, every other has flag 1. Records of equal cost stand in the order the
// library's quicksort leaves them (util_QSort).
//
// The combinations are enumerated depth-first over an explicit stack of one
// frame per transcribable word, so sentences of any length cost no native
// recursion; a branch stops once the array is full and its cost is not below
// the worst record kept.
//
// Every text, length and piece is taken within the size of the database
// field that holds it (a NUL inside a field ends its text there).
#pragma once

#include <cstdint>

#include "engine/lingdb.h"
#include "nlex.h"
#include "runtime/heap.h"

namespace nlex {

struct Logger;

// What one request asks of the output.
struct NBestRequest {
    uint32_t maxCount;   // N, at least 1
    bool sentenceEdges;  // '#' at both ends of every text
};

// Reads the result out of the database `hDb` (reached through `pDb`) and
// fills the outputs; all memory comes from `pHeap` (the engine's), failures
// of memory are reported to `pLogger` (message 51000, 0x8C10200A).
//
// - No sentence record, or a failing read of a field that must be there:
//   the database's code.
// - An empty sentence text: success with no array, count 0, no
//   orthography; the kind is not written.
// - No transcribable word: success with no array and count 0, the
//   orthography given when asked for (`ppNormOrth` may be null), kind 1.
// - Otherwise the array of at most N records and its count, the
//   orthography, and the kind: 0 when every transcribable word is a
//   WORD_USER word, 1 when none is, 2 when both kinds occur.
//
// On failure everything made here is freed and the array and orthography
// outputs are null. A null pointer among the required arguments gives
// 0x8C102007.
ResultCode nbest_Build(Heap *pHeap, Logger *pLogger, const LingDbInterface *pDb, HandlePair hDb,
                       const NBestRequest *pRequest, Transcription **ppArray, uint32_t *pCount, char **ppNormOrth,
                       uint32_t *pKind);

// Frees the text of each of the `count` records that has one, then the
// array (as nlex_FreeTranscriptions does); null does nothing.
void nbest_FreeTranscriptions(Heap *pHeap, Transcription *pArray, uint32_t count);

// The sort's comparison of two Transcription records: negative, 0 or
// positive as a's cost is below, equal to or above b's (the sign of a - b,
// taken without the 32-bit overflow of the difference).
int nlex_CompareTranscriptionCost(const void *pA, const void *pB);

}  // namespace nlex
