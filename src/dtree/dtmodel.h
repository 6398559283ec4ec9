// Decision-tree model: the in-memory view of one model block of a "DETR"
// decision-tree file, read in place.
//
// A model block starts with a header (total size, format version 4, build
// id 0x5452 and the offsets of its blocks) followed by the parameter, node,
// leaf, grapheme, pseudo-phoneme, phoneme-name, question and, optionally,
// substitution blocks. Each block extends from its offset to the next larger
// block offset (or the total size). The block is language data: at creation
// every node, question record, leaf run, pseudo-phoneme and phoneme name the
// engine can reach is checked to lie inside its block, so that no later walk
// reads outside the data; walks are still bounded by the node count, since
// yes-links may form a loop.
//
// The walk goes from the root of the grapheme at a position down to a leaf,
// asking the eight question types about neighbouring graphemes, word edges
// and the pseudo-phonemes chosen so far. A leaf marked for substitution
// makes the walk try again once with the grapheme's substitute.
#pragma once

#include <cstdint>

#include "dtree/dtconv.h"
#include "runtime/objrt.h"

namespace nlex {

// Header layout.
inline constexpr uint32_t kDtHeaderSize = 0x3C;
inline constexpr uint32_t kDtFormatVersion = 4;
inline constexpr uint32_t kDtBuildId = 0x5452;
inline constexpr uint32_t kDtParamWords = 11;
inline constexpr uint16_t kDtLeafQuestion = 0xFFFF;
// The pseudo-phoneme whose single-entry leaf marks a substitution.
inline constexpr uint16_t kDtSubstitutePseudo = 1;
// The most histogram bins a tree or a parameter may ask for.
inline constexpr uint32_t kDtMaxBins = 65535;

// Words of the parameter block.
enum DtParamWord : uint32_t {
    kDtpScoreThreshold = 0,
    kDtpHistogramMax = 1,
    kDtpBins = 2,
    kDtpBeamWidth = 3,
    kDtpKeepRepeats = 4,
    kDtpKeepDuplicates = 5,
    kDtpTranscriptions = 6,
    kDtpVariantThreshold = 7,
    kDtpVariantStep = 8,
    kDtpScoreScale = 9,
    kDtpScoreOffset = 10,
};

// A question object: one per type in the question set, pointed at the
// record it asks (valid until the next question of its type is fetched).
struct DtQuestion {
    Object base;
    const uint8_t *pRecord;
};

struct DtQuestionClass {
    ClassDescriptor base;
    uint32_t (*Evaluate)(const DtQuestion *pQuestion, uint32_t position, const uint8_t *pGraphemes, uint32_t length,
                         const uint16_t *pHistory, uint32_t historyLength);
};

// 1 when the question holds at `position` of the grapheme string with the
// given pseudo-phoneme history (oldest first), else 0.
uint32_t dtq_Evaluate(const DtQuestion *pQuestion, uint32_t position, const uint8_t *pGraphemes, uint32_t length,
                      const uint16_t *pHistory, uint32_t historyLength);

struct QuestionSet {
    Object base;
    const Allocator *pAllocator;
    const uint8_t *pBlock;
    DtQuestion questions[9];  // by type; entry 0 holds none
    const uint8_t *pData;     // block + 4
    uint32_t dataSize;
};

// The question object for the record at `offset` of the question data, or
// null when no whole record of a known type lies there.
const DtQuestion *dtqset_Get(QuestionSet *pSet, uint32_t offset);

struct TreeModel {
    Object base;
    const Allocator *pAllocator;
    const uint8_t *pHeader;
    uint32_t total;
    // Node view.
    const uint8_t *pNodeBlock;
    const uint8_t *pNodes;  // block + 4
    uint32_t nodeCount;
    // Leaf view.
    const uint8_t *pLeafBlock;
    const uint8_t *pLeafData;  // block + 4
    uint32_t leafSize;
    // Pseudo-phoneme view.
    const uint8_t *pPseudoBlock;
    const uint8_t *pPseudoData;  // block + 2
    uint32_t pseudoSize;
    // Phoneme-name view.
    const uint8_t *pNameBlock;
    const uint8_t *pNameData;  // block + 2
    uint32_t nameSize;
    GraphemeTable graphemes;
    QuestionSet questions;
    const uint8_t *pParams;
    // Substitution view: null without substitutions.
    const uint8_t *pSubstPairs;
    uint32_t substCount;
    const uint8_t *pCurrentNode;  // the record the walk is at
    uint16_t *pRoots;             // a root node index per grapheme
};

// Builds the model over a model block of which `available` bytes are mapped
// (to the end of its chunk). Errors: kErrVersionMismatch for a version other
// than 4, kErrInvalidData for a wrong build id or any structure outside its
// block, kErrOutOfMemory.
EngineError dtmodel_Create(const Allocator *pAlloc, const uint8_t *pBlock, uint32_t available, TreeModel **ppModel);
EngineError dtmodel_Destroy(Object *pObj);

// The leaf (its first entry in the leaf data) for `position` of the grapheme
// string, given the pseudo-phoneme history. A walk that leaves the node
// block or visits more nodes than there are gives kErrInvalidData.
EngineError dtmodel_Walk(TreeModel *pModel, uint32_t position, const uint8_t *pGraphemes, uint32_t length,
                         const uint16_t *pHistory, uint32_t historyLength, const uint8_t **ppLeaf);

// The parameter word of the tree's block.
uint32_t dtmodel_Param(const TreeModel *pModel, DtParamWord word);
// One past the leaf data: every leaf run ends before it.
const uint8_t *dtmodel_LeafEnd(const TreeModel *pModel);
// The codes of pseudo-phoneme `pseudo` (*pCount of them), or null when no
// entry lies there.
const uint8_t *dtmodel_PseudoCodes(const TreeModel *pModel, uint32_t pseudo, uint32_t *pCount);
// The NUL-terminated name of phoneme `code`, or null when none lies there.
const char *dtmodel_PhonemeName(const TreeModel *pModel, uint32_t code, uint32_t *pLength);

}  // namespace nlex
