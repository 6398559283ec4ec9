// The decision-tree fuzz input: one model block, read by dtg2p_Create and,
// when it is accepted, asked to transcribe words made of its own graphemes
// with parameters taken from the input's first bytes. Memory comes from a
// counting allocator over malloc; the caller checks what is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dtree/dtg2p.h"

namespace nlex::fuzz {

// Counts live blocks; a request of size 0 is a breach of the engine's
// contract and counted apart.
struct DtreeFuzzMemory {
    long live = 0;
    long zeroRequests = 0;
    static void *alloc(void *pCtx, size_t size) {
        auto *m = static_cast<DtreeFuzzMemory *>(pCtx);
        if (size == 0) m->zeroRequests++;
        void *p = malloc(size == 0 ? 1 : size);
        if (p != nullptr) m->live++;
        return p;
    }
    static void *calloc_(void *pCtx, size_t count, size_t size) {
        auto *m = static_cast<DtreeFuzzMemory *>(pCtx);
        if (count == 0 || size == 0) m->zeroRequests++;
        void *p = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
        if (p != nullptr) m->live++;
        return p;
    }
    static void *realloc_(void *pCtx, void *pBlock, size_t size) {
        auto *m = static_cast<DtreeFuzzMemory *>(pCtx);
        if (size == 0) m->zeroRequests++;
        void *p = realloc(pBlock, size == 0 ? 1 : size);
        if (p != nullptr && pBlock == nullptr) m->live++;
        return p;
    }
    static void free_(void *pCtx, void *pBlock) {
        if (pBlock != nullptr) static_cast<DtreeFuzzMemory *>(pCtx)->live--;
        free(pBlock);
    }
};

// Runs one input; answers false when blocks are left or a zero-sized
// request was made.
inline bool dtreeFuzzOne(const uint8_t *pData, size_t size) {
    DtreeFuzzMemory memory;
    Allocator alloc{};
    mem_InitAllocator(&alloc, DtreeFuzzMemory::alloc, DtreeFuzzMemory::calloc_, DtreeFuzzMemory::realloc_,
                      DtreeFuzzMemory::free_, &memory);
    if (size < 4) return true;
    // Bytes 0-3 choose parameters; the model block follows (copied, so that
    // reading past its end is seen by the sanitizers).
    const uint8_t *pKnobs = pData;
    const size_t blockSize = size - 4;
    auto *pBlock = static_cast<uint8_t *>(malloc(blockSize == 0 ? 1 : blockSize));
    memcpy(pBlock, pData + 4, blockSize);
    G2PNode *pNode = nullptr;
    if (dtg2p_Create(&alloc, &alloc, nullptr, pBlock, static_cast<uint32_t>(blockSize), nullptr, &pNode) ==
        kErrNone) {
        const NodeParam params[] = {{kDtgTranscriptions, pKnobs[0] & 7u},
                                    {kDtgScoreThreshold, (pKnobs[1] & 1) != 0 ? 0u : static_cast<uint32_t>(pKnobs[1])},
                                    {kDtgHistogramMax, pKnobs[2] & 15u},
                                    {kDtgBins, static_cast<uint32_t>(pKnobs[2] >> 4)},
                                    {kDtgBeamWidth, static_cast<uint32_t>(pKnobs[3])},
                                    {kDtgKeepRepeats, static_cast<uint32_t>(pKnobs[0] >> 7)},
                                    {kDtgKeepDuplicates, (pKnobs[0] >> 6) & 1u},
                                    {kDtgVariantThreshold, (pKnobs[0] & 0x20) != 0 ? 50u : 0u},
                                    {kDtgVariantStep, 3}};
        if ((pKnobs[3] & 0x80) != 0) dtg2p_SetParamList(&pNode->base, params, 9);
        const GraphemeTable &table = pNode->pModel->graphemes;
        PtrQueue queue{};
        PtrQueue_Init(&queue, &alloc, 4, 4);
        for (uint32_t length = 0; length <= 6; ++length) {
            std::string word;
            for (uint32_t j = 0; j < length && table.count > 0; ++j) {
                uint32_t n = 0;
                const uint8_t *pText = dtgraph_String(&table, (pKnobs[j % 4] + 7 * j + length) % table.count, &n);
                word.append(reinterpret_cast<const char *>(pText), n);
            }
            if (length == 6) word = "hello";
            Message *pMsg = nullptr;
            if (msg_Create(&alloc, &alloc, word.data(), static_cast<uint32_t>(word.size()), kMsgTypeWord, 0, &pMsg) !=
                kErrNone)
                continue;
            dtg2p_Process(&pNode->base, pMsg, &queue);
            while (!PtrQueue_IsEmpty(&queue)) {
                msg_Delete(&alloc, static_cast<Message *>(PtrQueue_Front(&queue)));
                PtrQueue_Pop(&queue);
            }
            msg_Delete(&alloc, pMsg);
        }
        PtrQueue_Destroy(&queue.base);
        obj_Delete(&alloc, &pNode->base.base);
    }
    free(pBlock);
    return memory.live == 0 && memory.zeroRequests == 0;
}

}  // namespace nlex::fuzz
