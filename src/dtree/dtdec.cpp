// Decision-tree decoder: see dtdec.h.
#include "dtree/dtdec.h"

#include <cstring>

#include "dtree/dtbytes.h"

namespace nlex {

namespace {

// Seeds the current beam from the leaf of the first grapheme, then for each later position swaps
// the two beams, walks the tree once per previous hypothesis, settles the pruning threshold and
// extends the survivors into the emptied beam. Both beams draw on one record store and hold
// indices rather than addresses, because the store may move when it grows. A record belongs to one
// beam slot or waits on the free stack. The beams must be emptied before the store is reset for a
// new word, since releasing a record writes into it.
EngineError hypstore_Destroy(Object *pObj);
const ClassDescriptor kStoreClass = {sizeof(HypothesisStore), obj_GetClass, hypstore_Destroy};
const ClassDescriptor kDecoderClass = {sizeof(Decoder), obj_GetClass, dtdec_Destroy};

// ---------------------------------------------------------------------------
// Hypothesis store.

uint16_t *recordUnits(const HypothesisStore *pStore, uint32_t index) {
    // recordSize counts bytes and the array is typed u16, hence the halving; hypstore_Reset rounds
    // to a multiple of 4, so nothing is lost. The size_t cast keeps the product from wrapping at
    // 32 bits.
    return pStore->pRecords + static_cast<size_t>(index) * (pStore->recordSize / 2);
}
uint8_t *recordAt(const HypothesisStore *pStore, uint32_t index) {
    return reinterpret_cast<uint8_t *>(recordUnits(pStore, index));
}
// The array is typed u16, so the u32 count is copied with memcpy instead of being read through a
// cast pointer.
uint32_t recCount(const uint8_t *r) {
    uint32_t v;
    memcpy(&v, r, 4);
    return v;
}
void setRecCount(uint8_t *r, uint32_t v) { memcpy(r, &v, 4); }
uint16_t recCost(const uint8_t *r) {
    uint16_t v;
    memcpy(&v, r + 4, 2);
    return v;
}
void setRecCost(uint8_t *r, uint16_t v) { memcpy(r + 4, &v, 2); }
// Does no bounds check: i must be below the grapheme count given to hypstore_Reset, and below the
// record's count to read a value that was written.
uint16_t recPseudo(const uint8_t *r, uint32_t i) {
    uint16_t v;
    memcpy(&v, r + 6 + 2 * i, 2);
    return v;
}
void setRecPseudo(uint8_t *r, uint32_t i, uint16_t v) { memcpy(r + 6 + 2 * i, &v, 2); }

EngineError hypstore_Init(HypothesisStore *pStore, const Allocator *pAlloc) {
    obj_Init(&pStore->base);
    // The class is set before anything can fail, because dtdec_Destroy tests it to decide whether
    // the store needs destroying.
    pStore->base.pClass = &kStoreClass;
    pStore->pAllocator = pAlloc;
    pStore->pRecords = nullptr;
    pStore->recordSize = 8;
    pStore->count = pStore->capacity = 0;
    return idxstack_Create(pAlloc, pAlloc, 16, &pStore->pFree);
}

EngineError hypstore_Destroy(Object *pObj) {
    auto *pStore = reinterpret_cast<HypothesisStore *>(pObj);
    mem_Free(pStore->pAllocator, pStore->pRecords);
    pStore->pRecords = nullptr;
    pStore->count = pStore->capacity = 0;
    // The free stack may be missing when its creation failed in hypstore_Init.
    if (pStore->pFree != nullptr) obj_Delete(pStore->pAllocator, &pStore->pFree->base);
    pStore->pFree = nullptr;
    return obj_Destroy(pObj);
}

// For words of n graphemes: room for n pseudo-phonemes per record.
EngineError hypstore_Reset(HypothesisStore *pStore, uint32_t n) {
    // Three u16 units hold the count and the cost, then come n pseudo-phonemes, rounded up to 4
    // bytes. For n = 4 that is 14, rounded to 16; for n = 5 it is exactly 16. The 64-bit
    // arithmetic lets the limit below catch a huge n before it wraps.
    const uint64_t size = (2ull * (static_cast<uint64_t>(n) + 3) + 3) & ~3ull;
    if (size > 0x7FFFFFFFull) return err_InvalidArg("word of %u graphemes", n);
    // Old records have another stride, so the array is dropped and not reused. Indices on the free
    // stack would point into the old array, which is why that stack is emptied as well.
    mem_Free(pStore->pAllocator, pStore->pRecords);
    pStore->pRecords = nullptr;
    pStore->count = pStore->capacity = 0;
    pStore->recordSize = static_cast<uint32_t>(size);
    pStore->pFree->count = 0;
    return kErrNone;
}

// A new record of count 0 and cost 0. The array grows geometrically; a
// record address is valid only until the next new record.
EngineError hypstore_New(HypothesisStore *pStore, uint32_t *pIndex) {
    IndexStack *pFree = pStore->pFree;
    uint32_t index = 0;
    if (pFree->count > 0) {
        // The stack stores index + 1, so 1 is taken off again; the top is read before the pop
        // removes it.
        index = pFree->pValues[pFree->count - 1] - 1;
        idxstack_Pop(pFree);
    } else {
        if (pStore->count == pStore->capacity) {
            // Capacity runs 16, 32, 64 and so on. With records of 16 bytes the first allocation is
            // 256 bytes; the product is formed in 64 bits because the allocator takes a 32-bit
            // size.
            const uint64_t capacity = pStore->capacity == 0 ? 16 : 2ull * pStore->capacity;
            const uint64_t bytes = capacity * pStore->recordSize;
            if (bytes > 0xFFFFFFFFull) return err_OutOfMemory("hypothesis store");
            EngineError e = kErrNone;
            auto *pGrown = static_cast<uint16_t *>(
                mem_Realloc(pStore->pAllocator, pStore->pRecords, static_cast<uint32_t>(bytes), &e));
            if (pGrown == nullptr) return e;
            pStore->pRecords = pGrown;
            pStore->capacity = static_cast<uint32_t>(capacity);
        }
        index = pStore->count++;
    }
    // Only the header is cleared. Pseudo-phoneme slots of a reused record keep old values, so
    // nothing may read at or beyond the count.
    uint8_t *r = recordAt(pStore, index);
    setRecCount(r, 0);
    setRecCost(r, 0);
    *pIndex = index;
    return kErrNone;
}

EngineError hypstore_Release(HypothesisStore *pStore, uint32_t index) {
    // The marker overwrites the count, so a record's history must not be used after release.
    // Releasing an index twice would put it on the stack twice and give two hypotheses the same
    // record.
    setRecCount(recordAt(pStore, index), kDtFreeRecord);
    return idxstack_Push(pStore->pFree, index + 1);
}

// ---------------------------------------------------------------------------
// Beams.

uint32_t beamIndex(const Beam *pBeam, uint32_t i) {
    // The vector's pointer slots carry plain integers; they are never dereferenced as addresses.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptrvec_Get(&pBeam->items, i)));
}
void *asItem(uint32_t index) { return reinterpret_cast<void *>(static_cast<uintptr_t>(index)); }
uint16_t beamCost(const Beam *pBeam, uint32_t i) { return recCost(recordAt(pBeam->pStore, beamIndex(pBeam, i))); }

// Empties the beam, releasing its records.
EngineError beam_Empty(Beam *pBeam) {
    EngineError e = kErrNone;
    for (uint32_t i = 0; i < ptrvec_Size(&pBeam->items); i++) {
        EngineError r = hypstore_Release(pBeam->pStore, beamIndex(pBeam, i));
        // A failed release does not stop the loop: the remaining records are still released, the
        // vector is cleared in any case, and the first error is reported.
        if (e == kErrNone) e = r;
    }
    ptrvec_Clear(&pBeam->items);
    return e;
}

// Inserts record r, or releases it when pruned: element 0 stays the
// cheapest; a full beam gives up its dearest hypothesis for a cheaper one.
EngineError beam_Insert(Beam *pBeam, uint32_t r, uint16_t threshold) {
    HypothesisStore *pStore = pBeam->pStore;
    PtrVector *pItems = &pBeam->items;
    // Callers hand r over with this call and do not touch it again, whether it is kept or pruned.
    const uint32_t c = recCost(recordAt(pStore, r));
    // The threshold is relative to the best cost, so it cannot apply to the first record of a
    // beam.
    if (ptrvec_Size(pItems) == 0) {
        EngineError e = ptrvec_PushFront(pItems, asItem(r));
        return e == kErrNone ? e : (hypstore_Release(pStore, r), e);
    }
    const uint32_t b = beamCost(pBeam, 0);
    // Costs are widened to 32 bits, so b + threshold cannot wrap. With a best of 100 and a
    // threshold of 50, a cost of 150 stays and 151 goes. A threshold of 0 turns this test off, but
    // not the one against kDtMaxCost.
    if (c > kDtMaxCost || (threshold != 0 && c > b + threshold)) return hypstore_Release(pStore, r);
    if (ptrvec_Size(pItems) >= kDtBeamCap) {
        uint32_t dearest = 0;
        for (uint32_t i = 1; i < pItems->count; i++) {
            // The comparison with >= picks the latest among equally dear items. As element 0 is
            // the cheapest, item 1 already displaces it, so the best hypothesis is never the one
            // given up and b stays valid below.
            if (beamCost(pBeam, i) >= beamCost(pBeam, dearest)) dearest = i;
        }
        // On equal cost the hypothesis already in the beam wins.
        if (c >= beamCost(pBeam, dearest)) return hypstore_Release(pStore, r);
        EngineError e = hypstore_Release(pStore, beamIndex(pBeam, dearest));
        // The last item fills the gap without shifting the others. Apart from element 0 the order
        // has no meaning until the final sort.
        pItems->ppData[dearest] = pItems->ppData[pItems->count - 1];
        pItems->count--;
        if (e != kErrNone) return e;
    }
    // A new best goes to the front to keep element 0 the cheapest; a tie goes to the back, so the
    // earlier one stays first.
    EngineError e = c >= b ? ptrvec_PushBack(pItems, asItem(r)) : ptrvec_PushFront(pItems, asItem(r));
    if (e != kErrNone) hypstore_Release(pStore, r);
    return e;
}

int compareHypotheses(const void *pA, const void *pB, void *pCtx) {
    const auto *pStore = static_cast<const HypothesisStore *>(pCtx);
    // pA and pB point at vector slots, so one dereference yields the slot's value, which is then
    // cast back to a record index.
    const uint8_t *a = recordAt(pStore, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*static_cast<void *const *>(pA))));
    const uint8_t *b = recordAt(pStore, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*static_cast<void *const *>(pB))));
    if (recCost(a) != recCost(b)) return recCost(a) < recCost(b) ? -1 : 1;
    if (recCount(a) != recCount(b)) return recCount(a) < recCount(b) ? -1 : 1;
    // The counts are equal here, so the bound taken from a also holds for b.
    for (uint32_t i = 0; i < recCount(a); i++) {
        if (recPseudo(a, i) != recPseudo(b, i)) return recPseudo(a, i) < recPseudo(b, i) ? -1 : 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Decoding.

bool leafMarked(const uint8_t *pLeaf) { return (dt_EntryCode(pLeaf) & kDtLeafSubstitute) != 0; }

// Calls fn(entry) for each entry of the leaf, in order.
template <class Fn>
EngineError forEachEntry(const TreeModel *pModel, const uint8_t *pLeaf, Fn fn) {
    const uint8_t *pEnd = dtmodel_LeafEnd(pModel);
    // The walk stops after the entry flagged as last, which is still passed to fn, or where no
    // whole entry fits before the end of the leaves. An error from fn ends it at once.
    for (const uint8_t *pEntry = pLeaf; pEntry + kDtLeafEntrySize <= pEnd; pEntry += kDtLeafEntrySize) {
        EngineError e = fn(pEntry);
        if (e != kErrNone) return e;
        if ((dt_EntryCode(pEntry) & kDtLeafLast) != 0) break;
    }
    return kErrNone;
}

// 65000 + 1000 saturates to 65535 instead of wrapping to a cheap 464. That value lies above
// kDtMaxCost, which is how beam_Insert recognises it.
uint16_t addCost(uint32_t a, uint32_t b) { return static_cast<uint16_t>(a + b > 0xFFFF ? 0xFFFF : a + b); }

EngineError reserveLeaves(Decoder *pDecoder, uint32_t count) {
    if (count <= pDecoder->leafCapacity && pDecoder->ppLeaves != nullptr) return kErrNone;
    // At least one slot is allocated, so ppLeaves is not null even when a position starts with an
    // empty beam.
    const uint32_t capacity = count < 1 ? 1 : count;
    EngineError e = kErrNone;
    auto *pGrown = static_cast<const uint8_t **>(
        mem_Realloc(pDecoder->pAllocator, pDecoder->ppLeaves, capacity * static_cast<uint32_t>(sizeof(uint8_t *)), &e));
    if (pGrown == nullptr) return e;
    pDecoder->ppLeaves = pGrown;
    pDecoder->leafCapacity = capacity;
    return kErrNone;
}

// The score threshold for this position from the histogram of the
// candidates' costs. With no bins or an active beam width of 0 the
// histogram cannot be formed and the threshold stays as it is.
uint16_t histogramThreshold(Decoder *pDecoder) {
    const Beam *pPrev = pDecoder->pPrevious;
    const TreeModel *pModel = pDecoder->pModel;
    const uint64_t W = pDecoder->activeWidth;
    // The smaller number is used so that the bin index stays inside the allocated array.
    const uint64_t K = pDecoder->bins < pDecoder->binCapacity ? pDecoder->bins : pDecoder->binCapacity;
    const uint64_t M = pDecoder->histogramMax;
    if (K == 0 || W == 0 || ptrvec_Size(&pPrev->items) == 0) return pDecoder->activeThreshold;
    const uint32_t size = ptrvec_Size(&pPrev->items);
    uint64_t candidates = 0;
    for (uint32_t i = 0; i < size; i++) {
        if (leafMarked(pDecoder->ppLeaves[i])) continue;
        forEachEntry(pModel, pDecoder->ppLeaves[i], [&](const uint8_t *) {
            candidates++;
            return kErrNone;
        });
    }
    // With fewer candidates than the wanted number there is nothing to narrow, so the full width
    // applies, subject to the cap at the end.
    uint64_t threshold = W;
    if (candidates >= M) {
        memset(pDecoder->pBinCounts, 0, K * sizeof(uint32_t));
        // The bins are measured from f, the cost of the first candidate of the cheapest
        // hypothesis. Another candidate can be cheaper, so m tracks the real minimum, starting at
        // f and only going down.
        const uint32_t f = beamCost(pPrev, 0) + dt_EntryCost(pDecoder->ppLeaves[0]);
        uint32_t m = f;
        for (uint32_t i = 0; i < size; i++) {
            if (leafMarked(pDecoder->ppLeaves[i])) continue;
            const uint32_t hypCost = beamCost(pPrev, i);
            forEachEntry(pModel, pDecoder->ppLeaves[i], [&](const uint8_t *pEntry) {
                const uint32_t t = (hypCost + dt_EntryCost(pEntry)) & 0xFFFF;
                if (t < f) {
                    pDecoder->pBinCounts[0]++;
                } else {
                    // Each bin covers W / K cost units. With W = 1000 and K = 10, a candidate 250
                    // above f falls into bin 2, and one 1000 or more above f lies outside the
                    // width and is not counted.
                    const uint64_t bin = (t - f) * K / W;
                    if (bin < K) pDecoder->pBinCounts[bin]++;
                }
                if (t < m) m = t;
                return kErrNone;
            });
        }
        uint64_t k = 0;
        uint64_t sum = 0;
        // Bins are added from the cheap end until they hold M candidates; k ends as the number of
        // bins used. With M = 20 and counts 8, 7 and 9 the sums are 8, 15 and 24, so k is 3.
        while (k < K) {
            sum += pDecoder->pBinCounts[k++];
            if (sum >= M) break;
        }
        // At least 1: a threshold of 0 would switch pruning off where the
        // histogram asks for the narrowest beam; at most 0xFFFF rather
        // than wrapping to a narrow one.
        threshold = W * k / K - m + f;
        if (threshold < 1) threshold = 1;
        if (threshold > 0xFFFF) threshold = 0xFFFF;
    }
    // The histogram may only narrow a configured score threshold, not widen it.
    if (pDecoder->scoreThreshold != 0 && threshold > pDecoder->scoreThreshold) threshold = pDecoder->scoreThreshold;
    return static_cast<uint16_t>(threshold);
}

// Extends hypothesis `from` of the previous beam by one leaf entry.
EngineError extend(Decoder *pDecoder, uint32_t from, const uint8_t *pEntry) {
    HypothesisStore *pStore = &pDecoder->store;
    uint32_t r = 0;
    // The new record is made before either address is taken, because hypstore_New may move the
    // array.
    EngineError e = hypstore_New(pStore, &r);
    if (e != kErrNone) return e;
    const uint8_t *pFrom = recordAt(pStore, from);
    uint8_t *pTo = recordAt(pStore, r);
    const uint32_t count = recCount(pFrom);
    // Copies the six header bytes and the history in use. Each position adds at most one
    // pseudo-phoneme, so a word of n graphemes leaves room for the one appended below.
    memcpy(pTo, pFrom, 6 + 2ull * count);
    setRecCost(pTo, addCost(recCost(pFrom), dt_EntryCost(pEntry)));
    const uint16_t pseudo = dt_EntryPseudo(pEntry);
    // A pseudo-phoneme of 0 adds its cost but no symbol, so a sequence can be shorter than the
    // word.
    if (pseudo != 0) {
        setRecPseudo(pTo, count, pseudo);
        setRecCount(pTo, count + 1);
    }
    return beam_Insert(pDecoder->pCurrent, r, pDecoder->activeThreshold);
}

EngineError decodeFirst(Decoder *pDecoder, const uint8_t *pG, uint32_t n) {
    const uint8_t *pLeaf = nullptr;
    EngineError e = dtmodel_Walk(pDecoder->pModel, 0, pG, n, nullptr, 0, &pLeaf);
    // The leaf is read only after a successful walk. A marked leaf returns success with the beam
    // still empty.
    if (e != kErrNone || leafMarked(pLeaf)) return e;
    return forEachEntry(pDecoder->pModel, pLeaf, [&](const uint8_t *pEntry) {
        uint32_t r = 0;
        EngineError err = hypstore_New(&pDecoder->store, &r);
        if (err != kErrNone) return err;
        uint8_t *pRec = recordAt(&pDecoder->store, r);
        setRecCost(pRec, dt_EntryCost(pEntry));
        if (dt_EntryPseudo(pEntry) != 0) {
            setRecPseudo(pRec, 0, dt_EntryPseudo(pEntry));
            setRecCount(pRec, 1);
        }
        return beam_Insert(pDecoder->pCurrent, r, pDecoder->activeThreshold);
    });
}

EngineError decodePosition(Decoder *pDecoder, const uint8_t *pG, uint32_t n, uint32_t p) {
    // After the swap the current beam still holds the hypotheses of two positions back, if any.
    // Emptying it returns their records to the free stack for the extensions made here.
    Beam *pSwap = pDecoder->pPrevious;
    pDecoder->pPrevious = pDecoder->pCurrent;
    pDecoder->pCurrent = pSwap;
    EngineError e = beam_Empty(pDecoder->pCurrent);
    if (e != kErrNone) return e;
    const Beam *pPrev = pDecoder->pPrevious;
    const uint32_t size = ptrvec_Size(&pPrev->items);
    e = reserveLeaves(pDecoder, size);
    if (e != kErrNone) return e;
    HypothesisStore *pStore = &pDecoder->store;
    // All walks come before any extension: the histogram needs the leaves of the whole beam to
    // choose one threshold for the position.
    for (uint32_t i = 0; i < size; i++) {
        // The history is read in place (after the count and the cost): the
        // walk makes no record.
        const uint32_t index = beamIndex(pPrev, i);
        const uint16_t *pHistory = recordUnits(pStore, index) + 3;
        e = dtmodel_Walk(pDecoder->pModel, p, pG, n, pHistory, recCount(recordAt(pStore, index)),
                         &pDecoder->ppLeaves[i]);
        if (e != kErrNone) return e;
    }
    if (pDecoder->histogramMax != 0) pDecoder->activeThreshold = histogramThreshold(pDecoder);
    for (uint32_t i = 0; i < size && e == kErrNone; i++) {
        const uint32_t from = beamIndex(pPrev, i);
        e = forEachEntry(pDecoder->pModel, pDecoder->ppLeaves[i], [&](const uint8_t *pEntry) {
            const Beam *pCur = pDecoder->pCurrent;
            const uint32_t t = pDecoder->activeThreshold;
            // An entry dearer than the limit on its own cannot pass once the hypothesis cost is
            // added, so it is skipped without making a record. With a best of 120 and a threshold
            // of 50, an entry of 180 stops here; one of 160 on a hypothesis costing 100 is pruned
            // later by beam_Insert.
            if (ptrvec_Size(&pCur->items) != 0 && t != 0 && dt_EntryCost(pEntry) > beamCost(pCur, 0) + t)
                return kErrNone;
            return extend(pDecoder, from, pEntry);
        });
    }
    return e;
}

}  // namespace

EngineError dtdec_Create(const Allocator *pAlloc, TreeModel *pModel, Decoder **ppDecoder) {
    EngineError e = kErrNone;
    // Zeroed memory gives null pointers and a null store class, which dtdec_Destroy relies on when
    // creation fails halfway.
    auto *pDecoder = static_cast<Decoder *>(mem_Calloc(pAlloc, 1, sizeof(Decoder), &e));
    if (pDecoder == nullptr) return e;
    obj_Init(&pDecoder->base);
    pDecoder->base.pClass = &kDecoderClass;
    pDecoder->pAllocator = pAlloc;
    pDecoder->pModel = pModel;
    for (Beam &beam : pDecoder->beams) {
        // Both vectors are initialised even if the first fails, because dtdec_Destroy destroys
        // both.
        EngineError made = ptrvec_Init(&beam.items, pAlloc, 1, 1);
        if (e == kErrNone) e = made;
        beam.pStore = &pDecoder->store;
    }
    pDecoder->pCurrent = &pDecoder->beams[0];
    pDecoder->pPrevious = &pDecoder->beams[1];
    if (e == kErrNone) e = hypstore_Init(&pDecoder->store, pAlloc);
    if (e == kErrNone) {
        dtdec_SetScoreThreshold(pDecoder, dtmodel_Param(pModel, kDtpScoreThreshold));
        dtdec_SetHistogramMax(pDecoder, dtmodel_Param(pModel, kDtpHistogramMax));
        dtdec_SetBeamWidth(pDecoder, dtmodel_Param(pModel, kDtpBeamWidth));
        e = dtdec_SetBins(pDecoder, dtmodel_Param(pModel, kDtpBins));
    }
    if (e != kErrNone) {
        obj_Delete(pAlloc, &pDecoder->base);
        return e;
    }
    *ppDecoder = pDecoder;
    return kErrNone;
}

EngineError dtdec_Destroy(Object *pObj) {
    auto *pDecoder = reinterpret_cast<Decoder *>(pObj);
    for (Beam &beam : pDecoder->beams) {
        // Records are not released one by one, since the whole store goes next. The model is not
        // deleted here: the decoder only borrows it.
        ptrvec_Clear(&beam.items);
        ptrvec_Destroy(&beam.items.base);
    }
    if (pDecoder->store.base.pClass != nullptr) hypstore_Destroy(&pDecoder->store.base);
    mem_Free(pDecoder->pAllocator, pDecoder->ppLeaves);
    mem_Free(pDecoder->pAllocator, pDecoder->pBinCounts);
    pDecoder->ppLeaves = nullptr;
    pDecoder->pBinCounts = nullptr;
    return obj_Destroy(pObj);
}

EngineError dtdec_Decode(Decoder *pDecoder, const uint8_t *pGraphemes, uint32_t count, uint32_t *pHypotheses) {
    if (pDecoder == nullptr || pHypotheses == nullptr || (pGraphemes == nullptr && count != 0))
        return err_InvalidArg("dtdec_Decode");
    *pHypotheses = 0;
    EngineError e = reserveLeaves(pDecoder, 1);
    if (e == kErrNone) e = beam_Empty(pDecoder->pCurrent);
    if (e == kErrNone) e = beam_Empty(pDecoder->pPrevious);
    // An empty word is a success with 0 hypotheses and leaves both beams empty.
    if (e != kErrNone || count == 0) return e;
    e = hypstore_Reset(&pDecoder->store, count);
    if (e != kErrNone) return e;
    // The histogram changes activeThreshold during a word, so each word starts again from the
    // configured value.
    pDecoder->activeThreshold = pDecoder->scoreThreshold;
    // The width stays fixed for the whole word, so narrowing at one position does not shrink the
    // bins of the next. beamWidth counts only while score pruning is off.
    pDecoder->activeWidth = pDecoder->scoreThreshold != 0 ? pDecoder->scoreThreshold : pDecoder->beamWidth;
    e = decodeFirst(pDecoder, pGraphemes, count);
    for (uint32_t p = 1; p < count && e == kErrNone; p++) e = decodePosition(pDecoder, pGraphemes, count, p);
    // Only the result's records stay in use. After an error the current beam is emptied too, so no
    // partial result is left to read.
    EngineError emptied = beam_Empty(pDecoder->pPrevious);
    if (e == kErrNone) e = emptied;
    if (e != kErrNone) {
        beam_Empty(pDecoder->pCurrent);
        return e;
    }
    ptrvec_Sort(&pDecoder->pCurrent->items, compareHypotheses, &pDecoder->store);
    *pHypotheses = ptrvec_Size(&pDecoder->pCurrent->items);
    return kErrNone;
}

uint32_t dtbeam_Size(const Beam *pBeam) { return ptrvec_Size(&pBeam->items); }

DtHypothesis dtbeam_Get(const Beam *pBeam, uint32_t i) {
    // The returned pPseudos points into the store, so the hypothesis must be read before the next
    // decode releases its record. i must be below dtbeam_Size.
    const uint8_t *r = recordAt(pBeam->pStore, beamIndex(pBeam, i));
    return DtHypothesis{recCost(r), recCount(r), r + 6};
}

uint16_t dthyp_Pseudo(const DtHypothesis &h, uint32_t i) {
    uint16_t v;
    memcpy(&v, h.pPseudos + 2 * i, 2);
    return v;
}

void dtdec_SetScoreThreshold(Decoder *pDecoder, uint32_t value) {
    pDecoder->scoreThreshold = static_cast<uint16_t>(value);
}
void dtdec_SetHistogramMax(Decoder *pDecoder, uint32_t value) { pDecoder->histogramMax = value; }
void dtdec_SetBeamWidth(Decoder *pDecoder, uint32_t value) { pDecoder->beamWidth = static_cast<uint16_t>(value); }

EngineError dtdec_SetBins(Decoder *pDecoder, uint32_t value) {
    if (value > kDtMaxBins) return err_InvalidArg("%u histogram bins", value);
    // The array and its capacity are kept; histogramThreshold sees 0 bins and leaves the active
    // threshold alone.
    if (value == 0) {
        pDecoder->bins = 0;
        return kErrNone;
    }
    EngineError e = kErrNone;
    auto *pGrown = static_cast<uint32_t *>(
        mem_Realloc(pDecoder->pAllocator, pDecoder->pBinCounts, value * static_cast<uint32_t>(sizeof(uint32_t)), &e));
    if (pGrown == nullptr) return e;
    pDecoder->pBinCounts = pGrown;
    pDecoder->binCapacity = value;
    pDecoder->bins = value;
    return kErrNone;
}

}  // namespace nlex
