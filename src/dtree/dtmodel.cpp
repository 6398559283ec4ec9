// Decision-tree model and its questions: see dtmodel.h.
#include "dtree/dtmodel.h"

#include <cstring>

#include "dtree/dtbytes.h"
#include "runtime/rtcontainers.h"

namespace nlex {

namespace {

// ---------------------------------------------------------------------------
// Questions. Every record was checked to lie whole inside the question data
// when it was fetched (dtqset_Get).

int32_t recordOffset(const DtQuestion *pQ) { return static_cast<int8_t>(pQ->pRecord[1]); }

// The history element at h + o, or false when none is there.
bool historyAt(const DtQuestion *pQ, const uint16_t *pHistory, uint32_t h, uint16_t *pValue) {
    // An empty history answers no question, so false goes back before the pointer is read and
    // *pValue stays as it was.
    if (pHistory == nullptr || h == 0) return false;
    // The offset is a signed byte and the sum is taken in 64 bits, so it can go below zero instead
    // of wrapping. With h = 3, offset -1 gives element 2, the newest, and offset -4 gives -1,
    // which is refused. Offsets of 0 or more always fail the range check below.
    const int64_t i = static_cast<int64_t>(h) + recordOffset(pQ);
    if (i < 0 || i >= h) return false;
    *pValue = pHistory[i];
    return true;
}

// The grapheme at p + o, or false outside the string.
bool graphemeAt(const DtQuestion *pQ, uint32_t p, const uint8_t *pG, uint32_t n, uint8_t *pValue) {
    // Signed 64-bit again: at p = 0 an offset of -1 must become -1 and fail the check, not wrap to
    // a huge index.
    const int64_t i = static_cast<int64_t>(p) + recordOffset(pQ);
    if (i < 0 || i >= n) return false;
    *pValue = pG[i];
    return true;
}

// Record type 1: the count in byte 2, then that many 16-bit values from byte 3, searched in file
// order, so they need no sorting. A missing history element answers no.
uint32_t dtq_HistoryInSet(const DtQuestion *pQ, uint32_t, const uint8_t *, uint32_t, const uint16_t *pH, uint32_t h) {
    uint16_t v = 0;
    if (!historyAt(pQ, pH, h, &v)) return 0;
    const uint32_t count = pQ->pRecord[2];
    for (uint32_t k = 0; k < count; k++) {
        if (dt_U16(pQ->pRecord + 3 + 2 * k) == v) return 1;
    }
    return 0;
}

// Record type 2: is the edge of the word exactly at the offset? Both the string's ends and a
// grapheme 0 inside it count as edges. In a run of zeros only the one nearest the position answers
// yes: with G = 5 0 0 7 and p = 3, offset -1 gives 1 and offset -2 gives 0.
uint32_t dtq_Boundary(const DtQuestion *pQ, uint32_t p, const uint8_t *pG, uint32_t n, const uint16_t *, uint32_t) {
    const int32_t o = recordOffset(pQ);
    const int64_t i = static_cast<int64_t>(p) + o;
    // Leaving the string on the side the offset points to is the edge itself and answers yes;
    // leaving it on the other side answers no.
    if (o < 0) {
        if (i < 0) return 1;
        if (i >= n) return 0;
    } else {
        if (i >= n) return 1;
        if (i < 0) return 0;
    }
    if (pG[i] != 0) return 0;
    // Looking left, the nearest zero of a run is its last, so a further zero to the right refuses
    // this one. The index test keeps the read of i + 1 inside the string.
    if (o < 0 && i != static_cast<int64_t>(n) - 1 && pG[i + 1] == 0) return 0;
    // Looking right, the nearest zero is the first of its run. The test for 0 guards the read of i
    // - 1.
    if (o >= 0 && i != 0 && pG[i - 1] == 0) return 0;
    return 1;
}

// Record type 3: like type 1, but with one byte per grapheme, so memchr can search the list. An
// empty list answers no.
uint32_t dtq_GraphemeInSet(const DtQuestion *pQ, uint32_t p, const uint8_t *pG, uint32_t n, const uint16_t *,
                           uint32_t) {
    uint8_t g = 0;
    if (!graphemeAt(pQ, p, pG, n, &g)) return 0;
    const uint32_t count = pQ->pRecord[2];
    return memchr(pQ->pRecord + 3, g, count) != nullptr ? 1 : 0;
}

// Record type 4: compares the grapheme at the position itself and ignores the offset byte. Since
// the answer depends on nothing but that grapheme, findRoot can settle these questions at load
// time.
uint32_t dtq_CurrentGrapheme(const DtQuestion *pQ, uint32_t p, const uint8_t *pG, uint32_t n, const uint16_t *,
                             uint32_t) {
    return p < n && pG[p] == pQ->pRecord[2] ? 1 : 0;
}

// Record type 5: a single grapheme in byte 2, compared at the record's offset. Outside the string
// it answers no.
uint32_t dtq_GraphemeIs(const DtQuestion *pQ, uint32_t p, const uint8_t *pG, uint32_t n, const uint16_t *, uint32_t) {
    uint8_t g = 0;
    return graphemeAt(pQ, p, pG, n, &g) && g == pQ->pRecord[2] ? 1 : 0;
}

// Record type 6: a single 16-bit value in bytes 2 and 3, which is why recordSize gives it four
// bytes.
uint32_t dtq_HistoryIs(const DtQuestion *pQ, uint32_t, const uint8_t *, uint32_t, const uint16_t *pH, uint32_t h) {
    uint16_t v = 0;
    return historyAt(pQ, pH, h, &v) && v == dt_U16(pQ->pRecord + 2) ? 1 : 0;
}

// Record type 7: laid out as type 1, but searched by halving, so the values must ascend.
uint32_t dtq_HistoryInSorted(const DtQuestion *pQ, uint32_t, const uint8_t *, uint32_t, const uint16_t *pH,
                             uint32_t h) {
    uint16_t v = 0;
    if (!historyAt(pQ, pH, h, &v)) return 0;
    uint32_t lo = 0;
    uint32_t hi = pQ->pRecord[2];
    // The candidates are those from lo up to but not including hi, so an empty list skips the loop
    // and answers no.
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint16_t x = dt_U16(pQ->pRecord + 3 + 2 * mid);
        if (x == v) return 1;
        if (x < v) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return 0;
}

// Record type 8: the halving search over single-byte graphemes, which must ascend too.
uint32_t dtq_GraphemeInSorted(const DtQuestion *pQ, uint32_t p, const uint8_t *pG, uint32_t n, const uint16_t *,
                              uint32_t) {
    uint8_t g = 0;
    if (!graphemeAt(pQ, p, pG, n, &g)) return 0;
    uint32_t lo = 0;
    uint32_t hi = pQ->pRecord[2];
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint8_t x = pQ->pRecord[3 + mid];
        if (x == g) return 1;
        if (x < g) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return 0;
}

// The object descriptor comes first in each entry, so a question's pClass can point at it and
// dtq_Evaluate can get back to the function stored behind it.
#define NLEX_DTQ_CLASS(fn) {{sizeof(DtQuestion), obj_GetClass, obj_Destroy}, fn}
// Indexed by a record's type byte, so the order here must agree with the types recordSize accepts.
// Type 0 does not exist; its entry has no function.
const DtQuestionClass kQuestionClasses[9] = {
    NLEX_DTQ_CLASS(nullptr),
    NLEX_DTQ_CLASS(dtq_HistoryInSet),
    NLEX_DTQ_CLASS(dtq_Boundary),
    NLEX_DTQ_CLASS(dtq_GraphemeInSet),
    NLEX_DTQ_CLASS(dtq_CurrentGrapheme),
    NLEX_DTQ_CLASS(dtq_GraphemeIs),
    NLEX_DTQ_CLASS(dtq_HistoryIs),
    NLEX_DTQ_CLASS(dtq_HistoryInSorted),
    NLEX_DTQ_CLASS(dtq_GraphemeInSorted),
};
#undef NLEX_DTQ_CLASS

// Nothing to free: the question objects are members of the set, and the data belongs to the model
// block.
EngineError dtqset_Destroy(Object *pObj) { return obj_Destroy(pObj); }
const ClassDescriptor kQuestionSetClass = {sizeof(QuestionSet), obj_GetClass, dtqset_Destroy};

// Sets up the set in place inside the model. The questions get their classes once here; afterwards
// dtqset_Get changes nothing but their record pointers.
void dtqset_Init(QuestionSet *pSet, const Allocator *pAlloc, const uint8_t *pBlock, uint32_t blockSize) {
    obj_Init(&pSet->base);
    pSet->base.pClass = &kQuestionSetClass;
    pSet->pAllocator = pAlloc;
    pSet->pBlock = pBlock;
    for (uint32_t type = 0; type < 9; type++) {
        obj_Init(&pSet->questions[type].base);
        pSet->questions[type].base.pClass = &kQuestionClasses[type].base;
        pSet->questions[type].pRecord = nullptr;
    }
    pSet->pData = pBlock + 4;
    // A block too short for its four leading bytes gets size 0, so recordSize refuses every offset
    // before it reads through pData.
    pSet->dataSize = blockSize >= 4 ? blockSize - 4 : 0;
}

// The size of the record at `offset` with its type byte, 0 when it has no
// known type or does not fit the data.
uint32_t recordSize(const uint8_t *pData, uint32_t dataSize, uint32_t offset) {
    // Must come first: it makes the type byte readable and keeps the subtraction below from
    // wrapping.
    if (offset >= dataSize) return 0;
    const uint32_t room = dataSize - offset;
    const uint8_t *r = pData + offset;
    uint32_t size = 0;
    switch (r[0]) {
    case 2: size = 2; break;
    case 4:
    case 5: size = 3; break;
    case 6: size = 4; break;
    case 1:
    case 7:
    case 3:
    case 8:
        // The count sits in byte 2, so three bytes must be there before it is read. A count of 4
        // makes 11 bytes for the 16-bit lists (types 1 and 7) and 7 bytes for the grapheme lists
        // (types 3 and 8).
        if (room < 3) return 0;
        size = (r[0] == 3 || r[0] == 8) ? 3u + r[2] : 3u + 2u * r[2];
        break;
    default: return 0;
    }
    // This is the guarantee the question functions rely on: they index their record without any
    // length check.
    return size <= room ? size : 0;
}

// ---------------------------------------------------------------------------
// Model.

const ClassDescriptor kTreeModelClass = {sizeof(TreeModel), obj_GetClass, dtmodel_Destroy};

// Header offsets of the block offsets.
enum : uint32_t {
    kHdrTotal = 0x04,
    kHdrVersion = 0x08,
    kHdrBuild = 0x0C,
    // From here on each word holds a block's offset from the start of the header; the three words
    // before it are plain values.
    kHdrParams = 0x1C,
    kHdrNodes = 0x20,
    kHdrLeaves = 0x24,
    kHdrGraphemes = 0x28,
    kHdrPseudo = 0x2C,
    kHdrNames = 0x30,
    kHdrQuestions = 0x34,
    kHdrSubst = 0x38,
};

// Used both to check the offsets and to find where each block ends. A block offset left out would
// go unchecked, and the block in front of it would seem to run on over it.
constexpr uint32_t kBlockFields[] = {kHdrParams, kHdrNodes,  kHdrLeaves,    kHdrGraphemes,
                                     kHdrPseudo, kHdrNames, kHdrQuestions, kHdrSubst};

// A block's extent: from its offset to the next larger block offset, or to
// the total size.
uint32_t blockExtent(const uint8_t *pHeader, uint32_t total, uint32_t offset) {
    // An offset equal to the total is allowed by checkHeader and means an empty block.
    if (offset >= total) return 0;
    uint32_t end = total;
    for (uint32_t field : kBlockFields) {
        const uint32_t other = dt_U32(pHeader + field);
        if (field == kHdrSubst && other == 0) continue;
        // Only strictly larger offsets end a block, so the blocks may come in any order. With
        // total 1000 and offsets 100, 300 and 300, the first extends 200 bytes and the other two
        // share the same 700.
        if (other > offset && other < end) end = other;
    }
    return end - offset;
}

// The header checks, in the order the format gives them, then the checks
// of the fields the engine also relies on.
EngineError checkHeader(const uint8_t *pBlock, uint32_t available) {
    // The last header word, at 0x38, ends at 0x3C, so this one test covers every header read that
    // follows.
    if (available < kDtHeaderSize) return err_InvalidData("model block of %u bytes", available);
    // Tested before the build id, so that a block of another version reports a version mismatch
    // even if its build id differs too.
    const uint32_t version = dt_U32(pBlock + kHdrVersion);
    if (version != kDtFormatVersion) return err_VersionMismatch("%u, found %u", kDtFormatVersion, version);
    if (dt_U32(pBlock + kHdrBuild) != kDtBuildId) return err_InvalidData("build id");
    const uint32_t total = dt_U32(pBlock + kHdrTotal);
    // From here on the total bounds every block, so it must not exceed what is mapped.
    if (total < kDtHeaderSize || total > available) return err_InvalidData("total size %u", total);
    for (uint32_t field : kBlockFields) {
        const uint32_t offset = dt_U32(pBlock + field);
        // Only the substitution block is optional; zero in any other field is refused as an offset
        // inside the header.
        if (field == kHdrSubst && offset == 0) continue;
        if (offset > total || offset < kDtHeaderSize) return err_InvalidData("block offset %u", offset);
    }
    return kErrNone;
}

// Pseudo-phoneme 0 passes without a lookup. Any other must have an entry, and each of its codes
// must have a terminated name.
bool pseudoValid(const TreeModel *pModel, uint32_t pseudo) {
    if (pseudo == 0) return true;
    uint32_t count = 0;
    const uint8_t *pCodes = dtmodel_PseudoCodes(pModel, pseudo, &count);
    if (pCodes == nullptr) return false;
    for (uint32_t k = 0; k < count; k++) {
        uint32_t length = 0;
        if (dtmodel_PhonemeName(pModel, pCodes[k], &length) == nullptr) return false;
    }
    return true;
}

// A leaf run from `offset`: every entry inside the leaf data up to the one
// marked last, each naming a pseudo-phoneme that is there.
EngineError checkLeaf(const TreeModel *pModel, uint32_t offset) {
    // The position is 64 bits wide, so the steps cannot wrap. Each step moves forward, so the loop
    // ends at the marked entry or at the end of the block.
    for (uint64_t at = offset;; at += kDtLeafEntrySize) {
        if (at + kDtLeafEntrySize > pModel->leafSize) return err_InvalidData("leaf at %u runs past its block", offset);
        const uint8_t *pEntry = pModel->pLeafData + at;
        if (!pseudoValid(pModel, dt_EntryPseudo(pEntry))) return err_InvalidData("leaf at %u", offset);
        if ((dt_EntryCode(pEntry) & kDtLeafLast) != 0) return kErrNone;
    }
}

// Checks every node, reachable or not. The question, leaf, pseudo-phoneme and name views must be
// set up before this runs.
EngineError checkNodes(TreeModel *pModel) {
    for (uint32_t i = 0; i < pModel->nodeCount; i++) {
        // A node is two 16-bit values. In a question node they are the record's offset and the
        // yes-link; in a leaf node they are the leaf marker and the offset into the leaf data.
        const uint8_t *pNode = pModel->pNodes + 4ull * i;
        const uint16_t question = dt_U16(pNode);
        const uint16_t yes = dt_U16(pNode + 2);
        if (question == kDtLeafQuestion) {
            EngineError e = checkLeaf(pModel, yes);
            if (e != kErrNone) return e;
            continue;
        }
        // Measures the record directly rather than through dtqset_Get, so no question object is
        // repointed during the check.
        if (recordSize(pModel->questions.pData, pModel->questions.dataSize, question) == 0)
            return err_InvalidData("node %u: question %u", i, question);
        // A no-answer goes to the following node, so the last one must be a leaf: with 5 nodes, a
        // question at node 4 fails because 4 + 1 >= 5. Yes-links may point backwards; the walks
        // bound their own steps.
        if (yes >= pModel->nodeCount || i + 1 >= pModel->nodeCount) return err_InvalidData("node %u: links", i);
    }
    return kErrNone;
}

EngineError checkSubstitutions(TreeModel *pModel, uint32_t offset) {
    const uint32_t extent = blockExtent(pModel->pHeader, pModel->total, offset);
    if (extent < 2) return err_InvalidData("substitution block");
    const uint8_t *pBlock = pModel->pHeader + offset;
    const uint32_t count = dt_U16(pBlock);
    // Two bytes of count plus two per pair: 3 pairs need 8 bytes.
    if (2ull + 2ull * count > extent) return err_InvalidData("%u substitution pairs", count);
    for (uint32_t k = 0; k < count; k++) {
        const uint8_t from = pBlock[2 + 2 * k];
        const uint8_t to = pBlock[3 + 2 * k];
        // Both codes must be graphemes of this tree, since the substitute indexes pRoots later.
        // The byte at 2 * k is the previous pair's first code; demanding a larger one rules out
        // duplicates and gives findSubstitute the order it needs.
        if (from >= pModel->graphemes.count || to >= pModel->graphemes.count ||
            (k > 0 && from <= pBlock[2 * k]))
            return err_InvalidData("substitution pair %u", k);
    }
    // Set only once every pair has passed, because a non-null pointer is what turns substitution
    // on in dtmodel_Walk.
    pModel->pSubstPairs = pBlock + 2;
    pModel->substCount = count;
    return kErrNone;
}

// The grapheme's root: the node where the leading current-grapheme questions
// leave the walk.
EngineError findRoot(TreeModel *pModel, uint8_t grapheme, uint16_t *pRoot) {
    // Follows the chain of type 4 questions for one grapheme. If node 0 asks for 7 and node 1 asks
    // for 8 with yes-link 20, grapheme 8 goes 0, 1, 20, and its walks can start at 20. An empty
    // node block leaves root 0, which walkToLeaf refuses.
    uint32_t index = 0;
    for (uint32_t steps = 0; index < pModel->nodeCount; steps++) {
        // Yes-links can form a loop, so more steps than there are nodes means the chain never
        // ends.
        if (steps > pModel->nodeCount) return err_InvalidData("node loop");
        const uint8_t *pNode = pModel->pNodes + 4ull * index;
        const uint16_t question = dt_U16(pNode);
        if (question == kDtLeafQuestion) break;
        const DtQuestion *pQ = dtqset_Get(&pModel->questions, question);
        // Any other question type needs the neighbours or the history, which are known only during
        // a walk.
        if (pQ == nullptr || pQ->pRecord[0] != 4) break;
        // A string of one grapheme and no history is enough, because a type 4 question looks at
        // nothing else.
        index = dtq_Evaluate(pQ, 0, &grapheme, 1, nullptr, 0) != 0 ? dt_U16(pNode + 2) : index + 1;
    }
    *pRoot = static_cast<uint16_t>(index);
    return kErrNone;
}

// The order matters: the views come first, the graphemes before the substitution pairs that are
// checked against their count, and the roots after the nodes have been checked. On an error the
// caller deletes the partly filled model.
EngineError buildModel(TreeModel *pModel, const uint8_t *pBlock) {
    const uint32_t total = pModel->total;
    // Splits a block into its leading bytes and its data and returns the data size. A block
    // shorter than its leading bytes gets size 0 and a data pointer at its own end.
    auto view = [&](uint32_t field, uint32_t head, const uint8_t **ppBlock, const uint8_t **ppData) {
        const uint32_t offset = dt_U32(pBlock + field);
        const uint32_t extent = blockExtent(pBlock, total, offset);
        *ppBlock = pBlock + offset;
        *ppData = pBlock + offset + (extent >= head ? head : extent);
        return extent >= head ? extent - head : 0;
    };
    const uint32_t nodeBytes = view(kHdrNodes, 4, &pModel->pNodeBlock, &pModel->pNodes);
    // Bytes left over after the last whole node are ignored: 23 bytes give 5 nodes.
    pModel->nodeCount = nodeBytes / 4;
    pModel->leafSize = view(kHdrLeaves, 4, &pModel->pLeafBlock, &pModel->pLeafData);
    pModel->pseudoSize = view(kHdrPseudo, 2, &pModel->pPseudoBlock, &pModel->pPseudoData);
    pModel->nameSize = view(kHdrNames, 2, &pModel->pNameBlock, &pModel->pNameData);

    const uint32_t graphemeOffset = dt_U32(pBlock + kHdrGraphemes);
    EngineError e = dtgraph_Init(&pModel->graphemes, pModel->pAllocator, pBlock + graphemeOffset,
                                 blockExtent(pBlock, total, graphemeOffset));
    if (e != kErrNone) return e;
    const uint32_t questionOffset = dt_U32(pBlock + kHdrQuestions);
    dtqset_Init(&pModel->questions, pModel->pAllocator, pBlock + questionOffset,
                blockExtent(pBlock, total, questionOffset));

    const uint32_t paramOffset = dt_U32(pBlock + kHdrParams);
    // All 11 words must be there (44 bytes), since dtmodel_Param reads them without a check.
    if (blockExtent(pBlock, total, paramOffset) < 4 * kDtParamWords) return err_InvalidData("parameter block");
    pModel->pParams = pBlock + paramOffset;
    if (dtmodel_Param(pModel, kDtpBins) > kDtMaxBins) return err_InvalidData("histogram bins");

    const uint32_t substOffset = dt_U32(pBlock + kHdrSubst);
    if (substOffset != 0) {
        e = checkSubstitutions(pModel, substOffset);
        if (e != kErrNone) return e;
    }
    e = checkNodes(pModel);
    if (e != kErrNone) return e;

    const uint32_t count = pModel->graphemes.count;
    // At least one element is requested even without graphemes, so that a null result can be taken
    // as a failed allocation.
    pModel->pRoots = static_cast<uint16_t *>(
        mem_Alloc(pModel->pAllocator, (count == 0 ? 1 : count) * sizeof(uint16_t), &e));
    if (pModel->pRoots == nullptr) return e;
    for (uint32_t g = 0; g < count && e == kErrNone; g++) e = findRoot(pModel, static_cast<uint8_t>(g), &pModel->pRoots[g]);
    return e;
}

// The walk from the root of G[p] to a leaf, without substitution.
EngineError walkToLeaf(TreeModel *pModel, uint32_t p, const uint8_t *pG, uint32_t n, const uint16_t *pH, uint32_t h,
                       const uint8_t **ppLeaf) {
    // The root table has one entry per grapheme of the tree, so a code from outside must be
    // refused before it is used as an index.
    if (pG[p] >= pModel->graphemes.count) return err_InvalidArg("grapheme %u", pG[p]);
    uint32_t index = pModel->pRoots[pG[p]];
    for (uint32_t steps = 0;; steps++) {
        // A walk that never repeats a node takes fewer steps than there are nodes, so going beyond
        // that count means a loop of yes-links.
        if (index >= pModel->nodeCount || steps > pModel->nodeCount) return err_InvalidData("walk left the tree");
        const uint8_t *pNode = pModel->pNodes + 4ull * index;
        // The current node and the question objects belong to the model and change during a walk,
        // so two walks on one model must not run at the same time.
        pModel->pCurrentNode = pNode;
        const uint16_t question = dt_U16(pNode);
        const uint16_t yes = dt_U16(pNode + 2);
        if (question == kDtLeafQuestion) {
            if (yes >= pModel->leafSize) return err_InvalidData("leaf offset %u", yes);
            *ppLeaf = pModel->pLeafData + yes;
            return kErrNone;
        }
        const DtQuestion *pQ = dtqset_Get(&pModel->questions, question);
        if (pQ == nullptr) return err_InvalidData("question %u", question);
        // Yes takes the link, no falls through to the next node in the block.
        index = dtq_Evaluate(pQ, p, pG, n, pH, h) != 0 ? yes : index + 1;
    }
}

// Halving search on the first code of each pair, relying on the ascending order enforced by
// checkSubstitutions. Returns the whole pair, or null when the grapheme has no substitute.
const uint8_t *findSubstitute(const TreeModel *pModel, uint8_t grapheme) {
    uint32_t lo = 0;
    uint32_t hi = pModel->substCount;
    while (lo < hi) {
        const uint32_t mid = (lo + hi) / 2;
        const uint8_t *pPair = pModel->pSubstPairs + 2 * mid;
        if (pPair[0] == grapheme) return pPair;
        if (pPair[0] < grapheme) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

}  // namespace

uint32_t dtq_Evaluate(const DtQuestion *pQuestion, uint32_t position, const uint8_t *pGraphemes, uint32_t length,
                      const uint16_t *pHistory, uint32_t historyLength) {
    const auto *pClass = obj_ClassAs<DtQuestionClass>(&pQuestion->base);
    // The entry for type 0 has no function, and a question that was never fetched has no record;
    // both answer no.
    if (pClass->Evaluate == nullptr || pQuestion->pRecord == nullptr) return 0;
    return pClass->Evaluate(pQuestion, position, pGraphemes, length, pHistory, historyLength);
}

const DtQuestion *dtqset_Get(QuestionSet *pSet, uint32_t offset) {
    // Besides the length, this ensures a type byte from 1 to 8, so it can index the question array
    // directly.
    if (recordSize(pSet->pData, pSet->dataSize, offset) == 0) return nullptr;
    DtQuestion *pQ = &pSet->questions[pSet->pData[offset]];
    pQ->pRecord = pSet->pData + offset;
    return pQ;
}

EngineError dtmodel_Create(const Allocator *pAlloc, const uint8_t *pBlock, uint32_t available, TreeModel **ppModel) {
    if (pBlock == nullptr || ppModel == nullptr) return err_InvalidArg("dtmodel_Create");
    *ppModel = nullptr;
    // Runs before the allocation, so a block with a bad header costs nothing to refuse.
    EngineError e = checkHeader(pBlock, available);
    if (e != kErrNone) return e;
    // The memory must be zeroed: dtmodel_Destroy tells from null class pointers which parts were
    // never set up.
    auto *pModel = static_cast<TreeModel *>(mem_Calloc(pAlloc, 1, sizeof(TreeModel), &e));
    if (pModel == nullptr) return e;
    obj_Init(&pModel->base);
    pModel->base.pClass = &kTreeModelClass;
    pModel->pAllocator = pAlloc;
    pModel->pHeader = pBlock;
    pModel->total = dt_U32(pBlock + kHdrTotal);
    e = buildModel(pModel, pBlock);
    if (e != kErrNone) {
        obj_Delete(pAlloc, &pModel->base);
        return e;
    }
    *ppModel = pModel;
    return kErrNone;
}

EngineError dtmodel_Destroy(Object *pObj) {
    auto *pModel = reinterpret_cast<TreeModel *>(pObj);
    // Null when buildModel failed before reaching this part. The model block itself is not freed,
    // as it belongs to the caller.
    if (pModel->questions.base.pClass != nullptr) pModel->questions.base.pClass->Destroy(&pModel->questions.base);
    if (pModel->graphemes.base.pClass != nullptr) pModel->graphemes.base.pClass->Destroy(&pModel->graphemes.base);
    pModel->pCurrentNode = nullptr;
    pModel->pSubstPairs = nullptr;
    mem_Free(pModel->pAllocator, pModel->pRoots);
    pModel->pRoots = nullptr;
    return obj_Destroy(pObj);
}

EngineError dtmodel_Walk(TreeModel *pModel, uint32_t position, const uint8_t *pGraphemes, uint32_t length,
                         const uint16_t *pHistory, uint32_t historyLength, const uint8_t **ppLeaf) {
    if (pModel == nullptr || pGraphemes == nullptr || ppLeaf == nullptr || position >= length)
        return err_InvalidArg("dtmodel_Walk");
    EngineError e = walkToLeaf(pModel, position, pGraphemes, length, pHistory, historyLength, ppLeaf);
    // Without substitution pairs a mark has no effect and the first leaf is the answer.
    if (e != kErrNone || pModel->pSubstPairs == nullptr) return e;
    const uint16_t code = dt_EntryCode(*ppLeaf);
    // A leaf is marked either by the flag in its first entry or by consisting of one entry that
    // names pseudo-phoneme 1.
    const bool marked = (code & kDtLeafSubstitute) != 0 ||
                        ((code & kDtLeafLast) != 0 && dt_EntryPseudo(*ppLeaf) == kDtSubstitutePseudo);
    if (!marked) return kErrNone;
    const uint8_t *pPair = findSubstitute(pModel, pGraphemes[position]);
    if (pPair == nullptr) return kErrNone;  // no substitute: the marked leaf as it is
    // The caller's string is const, so the substitute goes into a copy. The neighbours stay
    // unchanged there, and their questions get the same answers as before.
    auto *pCopy = static_cast<uint8_t *>(mem_Alloc(pModel->pAllocator, length, &e));
    if (pCopy == nullptr) return e;
    memcpy(pCopy, pGraphemes, length);
    pCopy[position] = pPair[1];
    // Once per position: the substitute's leaf is the answer even when it is
    // marked too, so substitution pairs cannot send the walk round a circle.
    e = walkToLeaf(pModel, position, pCopy, length, pHistory, historyLength, ppLeaf);
    // The leaf found points into the model's leaf data, not into the copy, so it stays valid after
    // this.
    mem_Free(pModel->pAllocator, pCopy);
    return e;
}

uint32_t dtmodel_Param(const TreeModel *pModel, DtParamWord word) { return dt_U32(pModel->pParams + 4 * word); }

const uint8_t *dtmodel_LeafEnd(const TreeModel *pModel) { return pModel->pLeafData + pModel->leafSize; }

// A pseudo-phoneme is a byte offset into the data, not a running number; the byte there is the
// count and the codes follow it. With the data 2 10 14 1 9, pseudo-phoneme 0 has codes 10 and 14,
// and pseudo-phoneme 3 has code 9.
const uint8_t *dtmodel_PseudoCodes(const TreeModel *pModel, uint32_t pseudo, uint32_t *pCount) {
    *pCount = 0;
    if (pseudo >= pModel->pseudoSize) return nullptr;
    const uint32_t count = pModel->pPseudoData[pseudo];
    if (static_cast<uint64_t>(pseudo) + 1 + count > pModel->pseudoSize) return nullptr;
    *pCount = count;
    return pModel->pPseudoData + pseudo + 1;
}

// A phoneme code is likewise the byte offset of its name: in "ab", NUL, "c", NUL, code 0 is "ab"
// and code 3 is "c".
const char *dtmodel_PhonemeName(const TreeModel *pModel, uint32_t code, uint32_t *pLength) {
    *pLength = 0;
    if (code >= pModel->nameSize) return nullptr;
    // The search stops at the end of the block, so a name without its NUL gives null instead of
    // reading on.
    const void *pNul = memchr(pModel->pNameData + code, 0, pModel->nameSize - code);
    if (pNul == nullptr) return nullptr;
    *pLength = static_cast<uint32_t>(static_cast<const uint8_t *>(pNul) - (pModel->pNameData + code));
    return reinterpret_cast<const char *>(pModel->pNameData + code);
}

}  // namespace nlex
