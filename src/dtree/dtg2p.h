// Decision-tree G2P node: the decision-tree engine's entry point.
//
// A processing node that owns one tree model with its grapheme converter,
// decoder and n-best builder. It takes a word message (the word's text in the
// tree's grapheme alphabet) and queues one transcription message (type 1,
// tag 1) per result, best first, its score the result's. The word stage
// creates one node per tree, sets its parameters per request and deletes it
// through obj_Delete with the engine allocator. Nothing here logs; failures
// are EngineError codes.
#pragma once

#include <cstdint>

#include "dtree/dtconv.h"
#include "dtree/dtdec.h"
#include "dtree/dtmodel.h"
#include "dtree/dtnbest.h"
#include "runtime/node.h"

namespace nlex {

// Parameter ids of the node.
enum DtG2PParam : uint32_t {
    kDtgTranscriptions = 0,
    kDtgScoreThreshold = 1,
    kDtgHistogramMax = 2,
    kDtgBins = 3,
    kDtgBeamWidth = 4,
    kDtgVariantThreshold = 5,
    kDtgVariantStep = 6,
    kDtgKeepRepeats = 7,
    kDtgKeepDuplicates = 8,
};

struct G2PNode {
    Node base;
    Converter *pConverter;
    Decoder *pDecoder;
    NBestBuilder *pBuilder;
    TreeModel *pModel;
    uint32_t transcriptions;  // N
};

// Creates a node over a model block of which `modelSize` bytes are mapped
// (to its chunk's end); the block stays the caller's and must outlive the
// node. Without a block the node has no tree and processes nothing
// (kErrInvalidArg). The context is not used.
EngineError dtg2p_Create(const Allocator *pNodeAlloc, const Allocator *pEngineAlloc, Node *pNext,
                         const uint8_t *pModelBlock, uint32_t modelSize, void *pContext, G2PNode **ppNode);
EngineError dtg2p_Destroy(Object *pObj);
bool dtg2p_IsValidParamId(Node *pNode, uint32_t id);
EngineError dtg2p_SetParamList(Node *pNode, const NodeParam *pParams, uint32_t count);
EngineError dtg2p_GetParamList(Node *pNode, NodeParam *pParams, uint32_t count);
bool dtg2p_Accepts(Node *pNode, uint32_t type);
EngineError dtg2p_Process(Node *pNode, Message *pMsg, PtrQueue *pResults);
const ClassDescriptor *dtg2p_GetClass();

}  // namespace nlex
