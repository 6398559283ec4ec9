// Decision-tree n-best builder: see dtnbest.h.
#include "dtree/dtnbest.h"

#include <cstring>

namespace nlex {

namespace {

// Deleting a builder through its class also frees the results of its last build, by way of
// dtnbest_Destroy.
const ClassDescriptor kNBestClass = {sizeof(NBestBuilder), obj_GetClass, dtnbest_Destroy};

// T[d] = round(-50 ln(1 + e^(-d/50))): the correction that log-adding two
// costs d apart adds to the smaller one.
constexpr int8_t kLogAddTable[255] = {
    -35, -34, -34, -33, -33, -32, -32, -31, -31, -30, -30, -29, -29, -29, -28, -28,
    -27, -27, -26, -26, -26, -25, -25, -24, -24, -24, -23, -23, -23, -22, -22, -22,
    -21, -21, -20, -20, -20, -20, -19, -19, -19, -18, -18, -18, -17, -17, -17, -16,
    -16, -16, -16, -15, -15, -15, -15, -14, -14, -14, -14, -13, -13, -13, -13, -12,
    -12, -12, -12, -12, -11, -11, -11, -11, -11, -10, -10, -10, -10, -10, -10, -9,
    -9, -9, -9, -9, -9, -8, -8, -8, -8, -8, -8, -8, -7, -7, -7, -7,
    -7, -7, -7, -6, -6, -6, -6, -6, -6, -6, -6, -6, -5, -5, -5, -5,
    -5, -5, -5, -5, -5, -5, -5, -4, -4, -4, -4, -4, -4, -4, -4, -4,
    -4, -4, -4, -4, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3,
    -3, -3, -3, -3, -3, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Shared by dtnbest_Build and dtnbest_Destroy. The strings and scores belong to the builder, so a
// caller must be done with them, or have copied them, before the next build. The count covers only
// slots that hold a string.
void freeResults(NBestBuilder *pBuilder) {
    for (uint32_t i = 0; i < pBuilder->count; i++) mem_Free(pBuilder->pAllocator, pBuilder->ppResults[i]);
    mem_Free(pBuilder->pAllocator, pBuilder->ppResults);
    mem_Free(pBuilder->pAllocator, pBuilder->pScores);
    pBuilder->ppResults = nullptr;
    pBuilder->pScores = nullptr;
    pBuilder->count = pBuilder->capacity = 0;
}

// Variant pruning: true when the score is refused.
bool variantRefused(NBestBuilder *pBuilder, uint32_t score) {
    bool refused = false;
    // The first variant has nothing to be compared with: it starts the sum and is always accepted.
    if (pBuilder->firstVariant != 0) {
        pBuilder->accumulator = score;
    } else {
        pBuilder->accumulator = static_cast<uint32_t>(
            dtnbest_LogAdd(static_cast<int32_t>(score), static_cast<int32_t>(pBuilder->accumulator)));
        refused = static_cast<int32_t>(pBuilder->accumulator) <= static_cast<int32_t>(pBuilder->variantThreshold) &&
                  static_cast<int64_t>(static_cast<int32_t>(score)) >=
                      static_cast<int64_t>(pBuilder->lastScore) + static_cast<int32_t>(pBuilder->variantStep);
    }
    // Updated after the test, which needs the previous score.
    pBuilder->lastScore = static_cast<uint16_t>(score);
    pBuilder->firstVariant = 0;
    return refused;
}

// A growable byte buffer over the engine allocator.
struct Bytes {
    // The buffer does not free itself; dtnbest_Build releases it once its loop is over.
    const Allocator *pAlloc;
    uint8_t *p = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
    EngineError reserve(uint64_t more) {
        const uint64_t need = static_cast<uint64_t>(size) + more;
        if (need <= capacity) return kErrNone;
        // Doubles from a minimum of 16 so that repeated appends rarely reallocate: with capacity
        // 16, size 14 and 5 more bytes, 19 are needed and 32 are taken.
        uint64_t grown = capacity < 16 ? 16 : 2ull * capacity;
        if (grown < need) grown = need;
        if (grown > 0x7FFFFFFFull) return err_OutOfMemory("n-best buffer");
        EngineError e = kErrNone;
        // Kept apart from p until it is known to be good, so that after a failure p still holds
        // the old buffer for dtnbest_Build to free.
        auto *pGrown = static_cast<uint8_t *>(mem_Realloc(pAlloc, p, static_cast<uint32_t>(grown), &e));
        if (pGrown == nullptr) return e;
        p = pGrown;
        capacity = static_cast<uint32_t>(grown);
        return kErrNone;
    }
};

// The phoneme codes of a hypothesis, repeats merged unless kept.
EngineError hypothesisCodes(const NBestBuilder *pBuilder, const DtHypothesis &h, Bytes *pCodes) {
    // Only the size is reset; the memory is reused from one hypothesis to the next.
    pCodes->size = 0;
    for (uint32_t i = 0; i < h.count; i++) {
        uint32_t count = 0;
        const uint8_t *pList = dtmodel_PseudoCodes(pBuilder->pModel, dthyp_Pseudo(h, i), &count);
        EngineError e = pCodes->reserve(count);
        if (e != kErrNone) return e;
        for (uint32_t k = 0; pList != nullptr && k < count; k++) {
            // Compares with the last code written, not with the last one in this list, so repeats
            // also merge across pseudo-phonemes: 5 7 followed by 7 9 gives 5 7 9.
            if (pBuilder->keepRepeats == 0 && pCodes->size > 0 && pCodes->p[pCodes->size - 1] == pList[k]) continue;
            pCodes->p[pCodes->size++] = pList[k];
        }
    }
    return kErrNone;
}

// The names of the codes, concatenated, as a new string (null for an
// empty one).
EngineError spell(const NBestBuilder *pBuilder, const Bytes &codes, char **ppString) {
    *ppString = nullptr;
    // The names are walked twice, first to measure and then to copy, so the string is allocated
    // once at its exact size.
    uint64_t length = 0;
    for (uint32_t k = 0; k < codes.size; k++) {
        uint32_t nameLength = 0;
        dtmodel_PhonemeName(pBuilder->pModel, codes.p[k], &nameLength);
        length += nameLength;
    }
    // Not an error: *ppString stays null and dtnbest_Build skips the hypothesis.
    if (length == 0) return kErrNone;
    if (length >= 0x7FFFFFFFull) return err_OutOfMemory("transcription");
    EngineError e = kErrNone;
    auto *pString = static_cast<char *>(mem_Alloc(pBuilder->pAllocator, static_cast<uint32_t>(length + 1), &e));
    if (pString == nullptr) return e;
    uint32_t at = 0;
    for (uint32_t k = 0; k < codes.size; k++) {
        uint32_t nameLength = 0;
        const char *pName = dtmodel_PhonemeName(pBuilder->pModel, codes.p[k], &nameLength);
        if (pName != nullptr) memcpy(pString + at, pName, nameLength);
        at += nameLength;
    }
    pString[at] = '\0';
    *ppString = pString;
    return kErrNone;
}

// Compares the spelled text rather than the codes, so different code sequences with the same
// spelling count as duplicates.
bool isDuplicate(const NBestBuilder *pBuilder, const char *pString) {
    for (uint32_t i = 0; i < pBuilder->count; i++) {
        if (strcmp(pBuilder->ppResults[i], pString) == 0) return true;
    }
    return false;
}

}  // namespace

// The smaller cost plus the table's correction for the distance: 120 and 100 are 20 apart, T[20]
// is -26, and the result is 74. Two equal costs of 100 give 65.
int32_t dtnbest_LogAdd(int32_t a, int32_t b) {
    const int32_t d = static_cast<int16_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
    if (d >= 0 && d <= 254) return b + kLogAddTable[d];
    if (d < 0 && d >= -254) return a + kLogAddTable[-d];
    // Beyond 254 the correction rounds to 0, so the smaller cost is the result.
    return a < b ? a : b;
}

// The settings start from the tree's own parameter block. The model is only pointed at, so it must
// outlive the builder.
EngineError dtnbest_Create(const Allocator *pAlloc, const TreeModel *pModel, NBestBuilder **ppBuilder) {
    EngineError e = kErrNone;
    auto *pBuilder = static_cast<NBestBuilder *>(mem_Calloc(pAlloc, 1, sizeof(NBestBuilder), &e));
    if (pBuilder == nullptr) return e;
    obj_Init(&pBuilder->base);
    pBuilder->base.pClass = &kNBestClass;
    pBuilder->pAllocator = pAlloc;
    pBuilder->pModel = pModel;
    pBuilder->keepRepeats = dtmodel_Param(pModel, kDtpKeepRepeats);
    pBuilder->keepDuplicates = dtmodel_Param(pModel, kDtpKeepDuplicates);
    pBuilder->scoreScale = dtmodel_Param(pModel, kDtpScoreScale);
    pBuilder->scoreOffset = dtmodel_Param(pModel, kDtpScoreOffset);
    pBuilder->variantThreshold = dtmodel_Param(pModel, kDtpVariantThreshold);
    pBuilder->variantStep = dtmodel_Param(pModel, kDtpVariantStep);
    *ppBuilder = pBuilder;
    return kErrNone;
}

EngineError dtnbest_Destroy(Object *pObj) {
    freeResults(reinterpret_cast<NBestBuilder *>(pObj));
    return obj_Destroy(pObj);
}

EngineError dtnbest_Build(NBestBuilder *pBuilder, const Beam *pBeam, uint32_t n) {
    // Comes before anything that can fail or return early, so results of an earlier build never
    // remain after this call.
    freeResults(pBuilder);
    pBuilder->firstVariant = 1;
    pBuilder->accumulator = 0;
    pBuilder->lastScore = 0xFFFF;
    const uint32_t size = dtbeam_Size(pBeam);
    // Limits the arrays to the number of hypotheses there are, however many results were asked
    // for.
    if (n > size) n = size;
    if (n == 0) return kErrNone;
    EngineError e = kErrNone;
    pBuilder->ppResults = static_cast<char **>(mem_Calloc(pBuilder->pAllocator, n, sizeof(char *), &e));
    if (pBuilder->ppResults == nullptr) return e;
    pBuilder->pScores = static_cast<uint32_t *>(mem_Calloc(pBuilder->pAllocator, n, sizeof(uint32_t), &e));
    if (pBuilder->pScores == nullptr) return e;
    pBuilder->capacity = n;
    Bytes codes{pBuilder->pAllocator};
    // i counts hypotheses and the builder's count the accepted ones, so a skipped hypothesis makes
    // room for a later one: for n = 2, the spellings A, A, B give A and B when duplicates are
    // dropped.
    for (uint32_t i = 0; i < size && pBuilder->count < n && e == kErrNone; i++) {
        const DtHypothesis h = dtbeam_Get(pBeam, i);
        // Such a cost ends the whole build, not just this hypothesis.
        if (h.cost >= 0xFFFF) break;
        e = hypothesisCodes(pBuilder, h, &codes);
        // On an error the continue leads to the loop condition, which then ends the loop.
        if (e != kErrNone || codes.size == 0) continue;
        char *pString = nullptr;
        e = spell(pBuilder, codes, &pString);
        if (e != kErrNone || pString == nullptr) continue;
        // Done before the score is used, so a dropped duplicate does not enter the running sum of
        // the variant pruning.
        if (pBuilder->keepDuplicates == 0 && isDuplicate(pBuilder, pString)) {
            mem_Free(pBuilder->pAllocator, pString);
            continue;
        }
        // Scale and offset are in thousandths and the division rounds down: cost 30 with scale
        // 2000 and offset 500 gives 60500 / 1000 = 60.
        const uint32_t score = (pBuilder->scoreOffset + h.cost * pBuilder->scoreScale) / 1000;
        // A threshold of 0 turns the pruning off. A refusal ends the list and keeps the results
        // accepted before it.
        if (pBuilder->variantThreshold != 0 && variantRefused(pBuilder, score)) {
            mem_Free(pBuilder->pAllocator, pString);
            break;
        }
        pBuilder->ppResults[pBuilder->count] = pString;
        pBuilder->pScores[pBuilder->count] = score;
        pBuilder->count++;
    }
    // Reached after success and failure alike. After an error, the results accepted so far stay
    // with the builder until the next build or its destruction.
    mem_Free(pBuilder->pAllocator, codes.p);
    return e;
}

}  // namespace nlex
