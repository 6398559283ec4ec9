// Held-out accuracy of trained trees, measured through the library's own
// decision-tree engine (src/dtree/): every tenth word of a pronunciation list
// is held out, the trees are grown from the rest, written as the engine
// reads them, and each held-out word is transcribed by a G2PNode.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "detrw/detrw.h"

namespace detrw {

struct EvalOptions {
    TrainOptions train;
    size_t every = 10;      // the held-out words: every this-th distinct word
    size_t maxHeld = 0;     // at most this many held-out words (0: all)
    size_t maxTrain = 0;    // at most this many training words (0: all)
    unsigned nbest = 5;
};

struct EvalResult {
    size_t trainWords = 0;  // distinct words the trees were grown from
    size_t heldWords = 0;   // held-out words transcribed
    size_t firstRight = 0;  // first transcription one of the word's pronunciations
    size_t nbestRight = 0;  // one of the first nbest is
    size_t phones = 0;      // reference phonemes
    size_t errors = 0;      // edit distance to the nearest pronunciation, summed
    size_t treeNodes = 0;
    double trainSeconds = 0;
    double decodeSeconds = 0;
    double wordAccuracy() const { return heldWords == 0 ? 0 : static_cast<double>(firstRight) / heldWords; }
    double nbestAccuracy() const { return heldWords == 0 ? 0 : static_cast<double>(nbestRight) / heldWords; }
    double phoneAccuracy() const { return phones == 0 ? 0 : 1.0 - static_cast<double>(errors) / phones; }
};

// Splits the list (a word's variants stay together), trains, transcribes.
bool evaluate(const std::vector<Pronunciation> &list, const EvalOptions &options, EvalResult *pResult,
              std::string *pError);

// The phonemes of an engine transcription (names written one after the
// other), split by longest match against the names; false when a part
// matches none.
bool splitTranscription(const std::string &text, const std::vector<std::string> &names,
                        std::vector<std::string> *pPhonemes);

}  // namespace detrw
