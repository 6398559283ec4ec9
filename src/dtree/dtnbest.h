// Decision-tree n-best builder: turns the decoder's sorted hypotheses into at
// most N phoneme strings with scores.
//
// Each pseudo-phoneme expands into phoneme codes and each code into its
// name; repeated phonemes may be merged and duplicate strings dropped, and
// variant pruning ends the list once the log-added probability of the
// variants given is high enough.
#pragma once

#include <cstdint>

#include "dtree/dtdec.h"
#include "dtree/dtmodel.h"
#include "runtime/objrt.h"

namespace nlex {

struct NBestBuilder {
    Object base;
    const Allocator *pAllocator;
    const TreeModel *pModel;  // its pseudo-phoneme and phoneme-name views
    char **ppResults;
    uint32_t count;
    uint32_t *pScores;
    uint32_t keepRepeats;
    uint32_t keepDuplicates;
    uint32_t scoreScale;
    uint32_t scoreOffset;
    uint32_t variantThreshold;
    uint32_t variantStep;
    uint32_t accumulator;
    uint16_t lastScore;
    uint32_t firstVariant;
    uint32_t capacity;  // of the result arrays
};

EngineError dtnbest_Create(const Allocator *pAlloc, const TreeModel *pModel, NBestBuilder **ppBuilder);
EngineError dtnbest_Destroy(Object *pObj);
// Replaces the results by at most N built from the sorted beam. A
// hypothesis that spells no phoneme, or only empty names, gives no result.
EngineError dtnbest_Build(NBestBuilder *pBuilder, const Beam *pBeam, uint32_t n);
// The log-add of two costs (the cost of the sum of their probabilities).
int32_t dtnbest_LogAdd(int32_t a, int32_t b);

}  // namespace nlex
