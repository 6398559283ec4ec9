// Decision-tree G2P node: see dtg2p.h.
#include "dtree/dtg2p.h"

#include <cstring>

namespace nlex {

namespace {

// Turns a word message into transcription messages: the converter cuts the text into grapheme
// indices, the decoder searches them for pseudo-phoneme sequences, and the builder makes scored
// texts from the resulting beam. These parts work on one tree model and are built and deleted
// together. A node created without a model block has none of them; it refuses to process words and
// accepts only the transcriptions parameter. Each part holds its latest result itself, so a word's
// output messages must be created before the next word is processed.
const NodeClass kG2PNodeClass = {
    {sizeof(G2PNode), node_GetClass, dtg2p_Destroy},
    node_Receive,
    node_AddListener,
    dtg2p_IsValidParamId,
    dtg2p_SetParamList,
    dtg2p_GetParamList,
    dtg2p_Process,
    dtg2p_Accepts,
    node_ProcessQueue,
};

// The cast requires the Node base to be the first member of G2PNode.
G2PNode *asG2P(Node *pNode) { return reinterpret_cast<G2PNode *>(pNode); }

// Applies one pair; parameters of the decoder and builder need a tree.
EngineError setParam(G2PNode *pG2P, const NodeParam &param) {
    if (param.id > kDtgKeepDuplicates) return err_InvalidData("Param list contains parameter with invalid ID");
    // This value lives in the node itself, so it can be set without a tree.
    if (param.id == kDtgTranscriptions) {
        pG2P->transcriptions = param.value;
        return kErrNone;
    }
    if (pG2P->pDecoder == nullptr || pG2P->pBuilder == nullptr) return err_InvalidArg("node without a tree");
    Decoder *pDec = pG2P->pDecoder;
    NBestBuilder *pNb = pG2P->pBuilder;
    switch (param.id) {
    case kDtgScoreThreshold: dtdec_SetScoreThreshold(pDec, param.value); break;
    case kDtgHistogramMax: dtdec_SetHistogramMax(pDec, param.value); break;
    // The one setter here that can fail, since it reallocates the bin array, so its error is
    // passed on.
    case kDtgBins: return dtdec_SetBins(pDec, param.value);
    case kDtgBeamWidth: dtdec_SetBeamWidth(pDec, param.value); break;
    case kDtgVariantThreshold: pNb->variantThreshold = param.value; break;
    case kDtgVariantStep: pNb->variantStep = param.value; break;
    case kDtgKeepRepeats: pNb->keepRepeats = param.value; break;
    // The range check above admits every id up to kDtgKeepDuplicates. A new id in that range needs
    // its own case here and in getParam, or it would act on keepDuplicates.
    default: pNb->keepDuplicates = param.value; break;
    }
    return kErrNone;
}

EngineError getParam(const G2PNode *pG2P, NodeParam *pParam) {
    if (pParam->id > kDtgKeepDuplicates) return err_InvalidData("Param list contains parameter with invalid ID");
    if (pParam->id == kDtgTranscriptions) {
        pParam->value = pG2P->transcriptions;
        return kErrNone;
    }
    if (pG2P->pDecoder == nullptr || pG2P->pBuilder == nullptr) return err_InvalidArg("node without a tree");
    const Decoder *pDec = pG2P->pDecoder;
    const NBestBuilder *pNb = pG2P->pBuilder;
    switch (pParam->id) {
    // Reports the configured threshold, not the active one that the histogram adjusts during a
    // word.
    case kDtgScoreThreshold: pParam->value = pDec->scoreThreshold; break;
    case kDtgHistogramMax: pParam->value = pDec->histogramMax; break;
    case kDtgBins: pParam->value = pDec->bins; break;
    case kDtgBeamWidth: pParam->value = pDec->beamWidth; break;
    case kDtgVariantThreshold: pParam->value = pNb->variantThreshold; break;
    case kDtgVariantStep: pParam->value = pNb->variantStep; break;
    case kDtgKeepRepeats: pParam->value = pNb->keepRepeats; break;
    default: pParam->value = pNb->keepDuplicates; break;
    }
    return kErrNone;
}

EngineError deleteParts(G2PNode *pG2P) {
    const Allocator *pAlloc = pG2P->base.pAllocator;
    // Goes in the reverse of the building order, because the other parts were given pointers to
    // the model or into it. The null tests let this run after a partial build, and clearing the
    // pointers lets it run again.
    if (pG2P->pBuilder != nullptr) obj_Delete(pAlloc, &pG2P->pBuilder->base);
    if (pG2P->pDecoder != nullptr) obj_Delete(pAlloc, &pG2P->pDecoder->base);
    if (pG2P->pConverter != nullptr) obj_Delete(pAlloc, &pG2P->pConverter->base);
    if (pG2P->pModel != nullptr) obj_Delete(pAlloc, &pG2P->pModel->base);
    pG2P->pBuilder = nullptr;
    pG2P->pDecoder = nullptr;
    pG2P->pConverter = nullptr;
    pG2P->pModel = nullptr;
    return kErrNone;
}

EngineError buildParts(G2PNode *pG2P, const uint8_t *pBlock, uint32_t size) {
    const Allocator *pAlloc = pG2P->base.pAllocator;
    EngineError e = dtmodel_Create(pAlloc, pBlock, size, &pG2P->pModel);
    // The converter gets the address of the table inside the model, so the model must outlive it.
    // The first failure skips all later steps and leaves the finished parts for the caller to
    // delete.
    if (e == kErrNone) e = dtconv_Create(pAlloc, &pG2P->pModel->graphemes, &pG2P->pConverter);
    if (e == kErrNone) e = dtdec_Create(pAlloc, pG2P->pModel, &pG2P->pDecoder);
    if (e == kErrNone) e = dtnbest_Create(pAlloc, pG2P->pModel, &pG2P->pBuilder);
    // The model supplies the starting value; a later parameter list can replace it.
    if (e == kErrNone) pG2P->transcriptions = dtmodel_Param(pG2P->pModel, kDtpTranscriptions);
    return e;
}

}  // namespace

const ClassDescriptor *dtg2p_GetClass() { return &kG2PNodeClass.base; }

EngineError dtg2p_Create(const Allocator *pNodeAlloc, const Allocator *pEngineAlloc, Node *pNext,
                         const uint8_t *pModelBlock, uint32_t modelSize, void *pContext, G2PNode **ppNode) {
    (void)pContext;
    if (ppNode == nullptr || pEngineAlloc == nullptr) return err_InvalidArg("dtg2p_Create");
    *ppNode = nullptr;
    EngineError e = kErrNone;
    auto *pG2P = static_cast<G2PNode *>(mem_Calloc(pNodeAlloc, 1, sizeof(G2PNode), &e));
    if (pG2P == nullptr) return e;
    e = node_Init(&pG2P->base, pEngineAlloc, pNext);
    if (e != kErrNone) {
        // The node's memory came from pNodeAlloc, so it goes back there and not to the engine
        // allocator.
        mem_Free(pNodeAlloc, pG2P);
        return e;
    }
    // The class is set after node_Init, so that this node's own method table is the one in place.
    pG2P->base.base.pClass = &kG2PNodeClass.base;
    // A null block is allowed and gives a node without a tree.
    if (pModelBlock != nullptr) e = buildParts(pG2P, pModelBlock, modelSize);
    if (e != kErrNone) {
        // The parts go first because deleteParts reads the allocator from the node base. The
        // caller's pointer stays null on failure.
        deleteParts(pG2P);
        node_Destroy(&pG2P->base.base);
        mem_Free(pNodeAlloc, pG2P);
        return e;
    }
    *ppNode = pG2P;
    return kErrNone;
}

EngineError dtg2p_Destroy(Object *pObj) {
    // The parts must go while the node base, which holds their allocator, is still intact.
    deleteParts(reinterpret_cast<G2PNode *>(pObj));
    return node_Destroy(pObj);
}

bool dtg2p_IsValidParamId(Node *, uint32_t id) { return id <= kDtgKeepDuplicates; }

EngineError dtg2p_SetParamList(Node *pNode, const NodeParam *pParams, uint32_t count) {
    if (pNode == nullptr || (pParams == nullptr && count != 0)) return err_InvalidArg("dtg2p_SetParamList");
    EngineError result = kErrNone;
    for (uint32_t i = 0; i < count; i++) {
        EngineError e = setParam(asG2P(pNode), pParams[i]);
        // A bad pair does not stop the list: with a valid, an invalid and another valid pair, the
        // first and third are applied and the error of the second is returned. Of several errors
        // the last one is reported.
        if (e != kErrNone) result = e;
    }
    return result;
}

EngineError dtg2p_GetParamList(Node *pNode, NodeParam *pParams, uint32_t count) {
    if (pNode == nullptr || (pParams == nullptr && count != 0)) return err_InvalidArg("dtg2p_GetParamList");
    EngineError result = kErrNone;
    for (uint32_t i = 0; i < count; i++) {
        EngineError e = getParam(asG2P(pNode), &pParams[i]);
        // As when setting, the other pairs are still filled in after an error; a pair that failed
        // keeps its old value.
        if (e != kErrNone) result = e;
    }
    return result;
}

bool dtg2p_Accepts(Node *, uint32_t type) { return type == kMsgTypeWord; }

EngineError dtg2p_Process(Node *pNode, Message *pMsg, PtrQueue *pResults) {
    if (pNode == nullptr || pMsg == nullptr || pResults == nullptr) return err_InvalidArg("dtg2p_Process");
    G2PNode *pG2P = asG2P(pNode);
    if (pG2P->pModel == nullptr) return err_InvalidArg("node without a tree");
    // The word must end inside the message.
    if (pMsg->pData == nullptr || pMsg->length == 0) return kErrNone;
    // dtconv_Convert reads up to the NUL, so one must lie within the message length. Bytes after
    // the first NUL are ignored.
    if (memchr(pMsg->pData, 0, pMsg->length) == nullptr) return err_InvalidArg("word without its NUL");
    EngineError e = dtconv_Convert(pG2P->pConverter, reinterpret_cast<const char *>(pMsg->pData));
    // Without graphemes there is nothing to decode, and the word gives no results.
    if (e != kErrNone || pG2P->pConverter->count == 0) return e;
    uint32_t hypotheses = 0;
    e = dtdec_Decode(pG2P->pDecoder, pG2P->pConverter->pIndices, pG2P->pConverter->count, &hypotheses);
    if (e == kErrNone) e = dtnbest_Build(pG2P->pBuilder, pG2P->pDecoder->pCurrent, pG2P->transcriptions);
    const Allocator *pAlloc = pNode->pAllocator;
    // An error from decoding or building keeps the loop from starting. Results go out in the
    // builder's order.
    for (uint32_t i = 0; e == kErrNone && i < pG2P->pBuilder->count; i++) {
        const char *pText = pG2P->pBuilder->ppResults[i];
        Message *pOut = nullptr;
        // The length passed excludes the NUL.
        e = msg_Create(pAlloc, pAlloc, pText, static_cast<uint32_t>(strlen(pText)), kMsgTypeTranscription, 1, &pOut);
        if (e != kErrNone) break;
        pOut->score = pG2P->pBuilder->pScores[i];
        e = PtrQueue_Push(pResults, pOut);
        // A message the queue did not take still belongs to this function and is deleted here.
        // Those queued earlier for the same word stay in pResults even though an error is
        // returned.
        if (e != kErrNone) msg_Delete(pAlloc, pOut);
    }
    return e;
}

}  // namespace nlex
