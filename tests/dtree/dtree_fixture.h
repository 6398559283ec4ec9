// The decision-tree tests' context: an engine allocator over the test host's
// heap (so every test ends with no block outstanding), trees compiled from
// tree sources by the tree writer, and helpers that run a word through a
// G2P node.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "detrw/detrw.h"
#include "dtree/dtg2p.h"
#include "runtime/heap.h"
#include "support/test_host.h"
#include "support/allocator_fixture.h"

namespace nlex::test {

struct DtResult {
    std::string text;
    uint32_t score;
    bool operator==(const DtResult &o) const { return text == o.text && score == o.score; }
};

inline std::ostream &operator<<(std::ostream &os, const DtResult &r) { return os << r.text << ":" << r.score; }

// The model block of a tree source; an empty block (and a test failure)
// when the writer refuses it.
inline std::vector<uint8_t> compileTree(const std::string &source) {
    detrw::TreeSource tree;
    std::vector<uint8_t> block;
    std::string error;
    if (!detrw::parseTreeSource(source, &tree, &error) || !detrw::writeModel(tree, &block, &error)) {
        ADD_FAILURE() << error;
        block.clear();
    }
    return block;
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline void setLe32(std::vector<uint8_t> *b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void setLe16(std::vector<uint8_t> *b, size_t at, uint32_t v) {
    (*b)[at] = static_cast<uint8_t>(v);
    (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

class DtreeTest : public AllocatorTest {
protected:
    void TearDown() override {
        for (G2PNode *n : nodes) EXPECT_EQ(obj_Delete(&alloc, &n->base.base), kErrNone);
        nodes.clear();
        AllocatorTest::TearDown();
    }

    // A node over `block` (kept alive by the fixture); null on failure.
    G2PNode *makeNode(const std::vector<uint8_t> &block, EngineError *pErr = nullptr) {
        blocks.push_back(block);
        G2PNode *pNode = nullptr;
        const EngineError e = dtg2p_Create(&alloc, &alloc, nullptr, blocks.back().data(),
                                           static_cast<uint32_t>(blocks.back().size()), nullptr, &pNode);
        if (pErr != nullptr) *pErr = e;
        if (e == kErrNone) nodes.push_back(pNode);
        return pNode;
    }
    G2PNode *makeNode(const std::string &source) { return makeNode(compileTree(source)); }

    static void setParam(G2PNode *pNode, uint32_t id, uint32_t value) {
        const NodeParam p{id, value};
        ASSERT_EQ(dtg2p_SetParamList(&pNode->base, &p, 1), kErrNone);
    }

    // The node's results for a word, best first; *pErr gets the result.
    // With `failAt` the failAt-th allocation of the processing fails.
    std::vector<DtResult> transcribe(G2PNode *pNode, const std::string &word, EngineError *pErr = nullptr,
                                     long failAt = 0) {
        std::vector<DtResult> out;
        Message *pMsg = nullptr;
        EXPECT_EQ(msg_Create(&alloc, &alloc, word.data(), static_cast<uint32_t>(word.size()), kMsgTypeWord, 0, &pMsg),
                  kErrNone);
        PtrQueue queue{};
        EXPECT_EQ(PtrQueue_Init(&queue, &alloc, 4, 4), kErrNone);
        if (failAt != 0) host.failNth(failAt);
        const EngineError e = dtg2p_Process(&pNode->base, pMsg, &queue);
        if (failAt != 0) {
            failedAll = host.requests() < failAt;
            host.failNth(0);
        }
        if (pErr != nullptr) {
            *pErr = e;
        } else {
            EXPECT_EQ(e, kErrNone) << word;
        }
        while (!PtrQueue_IsEmpty(&queue)) {
            auto *pOut = static_cast<Message *>(PtrQueue_Front(&queue));
            EXPECT_EQ(pOut->type, kMsgTypeTranscription);
            EXPECT_EQ(pOut->tag, 1u);
            out.push_back({reinterpret_cast<const char *>(pOut->pData), pOut->score});
            msg_Delete(&alloc, pOut);
            PtrQueue_Pop(&queue);
        }
        PtrQueue_Destroy(&queue.base);
        msg_Delete(&alloc, pMsg);
        return out;
    }
    // The texts only.
    std::vector<std::string> texts(G2PNode *pNode, const std::string &word) {
        std::vector<std::string> out;
        for (const DtResult &r : transcribe(pNode, word)) out.push_back(r.text);
        return out;
    }

    bool failedAll = false;  // the last transcribe's failAt-th allocation never came
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<G2PNode *> nodes;
};

}  // namespace nlex::test
