// Decision-tree decoder: a beam search that turns a word's grapheme indices
// into ranked pseudo-phoneme sequences.
//
// At each position every surviving hypothesis walks the tree with its own
// pseudo-phoneme history, and each alternative of the leaf it reaches
// extends it by the alternative's cost and pseudo-phoneme. Score pruning
// keeps hypotheses within a fixed width of the best; histogram pruning
// narrows that width so that about a given number of candidates survives.
// Hypotheses live as fixed-size records in one store, reused through a
// stack of free indices; the beams hold record indices.
#pragma once

#include <cstdint>

#include "dtree/dtmodel.h"
#include "runtime/objrt.h"
#include "runtime/rtcontainers.h"

namespace nlex {

// A beam never holds more hypotheses than this: when it is full, a new one
// replaces the dearest if it is cheaper. So a beam stays bounded also with
// score pruning off.
inline constexpr uint32_t kDtBeamCap = 1000;
// The highest cost a hypothesis keeps; sums saturate at 0xFFFF, and a
// hypothesis costing more than kDtMaxCost is dropped.
inline constexpr uint32_t kDtMaxCost = 65534;

// Record layout: u32 pseudo-phoneme count (kDtFreeRecord while free), u16
// cost, then the pseudo-phonemes (u16 each).
inline constexpr uint32_t kDtFreeRecord = 0xFFFFFFFFu;

struct HypothesisStore {
    Object base;
    const Allocator *pAllocator;
    uint16_t *pRecords;  // records of recordSize bytes; the history of each is read in place
    uint32_t recordSize;
    uint32_t count;     // records in the array
    uint32_t capacity;  // records the array has room for
    IndexStack *pFree;  // free record index + 1
};

struct Beam {
    PtrVector items;  // record indices
    HypothesisStore *pStore;
};

struct Decoder {
    Object base;
    const Allocator *pAllocator;
    TreeModel *pModel;
    HypothesisStore store;
    Beam *pCurrent;
    Beam *pPrevious;
    uint16_t scoreThreshold;
    uint16_t activeThreshold;
    uint32_t histogramMax;
    uint32_t bins;
    uint16_t beamWidth;
    uint16_t activeWidth;
    const uint8_t **ppLeaves;
    uint32_t leafCapacity;
    uint32_t *pBinCounts;
    uint32_t binCapacity;
    Beam beams[2];
};

// A hypothesis of a beam.
struct DtHypothesis {
    uint16_t cost;
    uint32_t count;
    const uint8_t *pPseudos;  // count u16 values, little-endian in host order
};

EngineError dtdec_Create(const Allocator *pAlloc, TreeModel *pModel, Decoder **ppDecoder);
EngineError dtdec_Destroy(Object *pObj);
// Decodes `count` graphemes; the result stays in the current beam, best
// first: ascending cost, then fewer pseudo-phonemes, then the sequences in
// ascending order.
EngineError dtdec_Decode(Decoder *pDecoder, const uint8_t *pGraphemes, uint32_t count, uint32_t *pHypotheses);

uint32_t dtbeam_Size(const Beam *pBeam);
DtHypothesis dtbeam_Get(const Beam *pBeam, uint32_t i);
uint16_t dthyp_Pseudo(const DtHypothesis &h, uint32_t i);

// Parameter setters (ids 1 to 4 of the G2P node). A bin count above
// kDtMaxBins is an invalid argument; a failed reallocation keeps the old
// count. 0 bins only records the number.
void dtdec_SetScoreThreshold(Decoder *pDecoder, uint32_t value);
void dtdec_SetHistogramMax(Decoder *pDecoder, uint32_t value);
EngineError dtdec_SetBins(Decoder *pDecoder, uint32_t value);
void dtdec_SetBeamWidth(Decoder *pDecoder, uint32_t value);

}  // namespace nlex
