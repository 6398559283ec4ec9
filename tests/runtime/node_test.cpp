// The processing-node base: routing between a node, its next node and its
// listeners, the queue rewrite and clean failure.
#include "runtime/node.h"

#include <string>
#include <vector>

#include "support/test_host.h"
#include "support/allocator_fixture.h"

namespace nlex {
namespace {

using test::AllocatorTest;

// A node that accepts one message type and makes one result per '+'-separated
// piece of the text, each the node's letter followed by the piece, of its
// result type. An empty text gives no results.
struct TestNode {
    // Has to stay the first member: the callbacks receive a Node pointer and cast it to TestNode.
    Node base;
    uint32_t acceptType;
    uint32_t resultType;
    char letter;
    int processed;
    int failAfter;  // fail Process after this many results (-1: never)
};

// Appends to pResults and leaves the input message alone. For letter A, "x+y" gives "Ax" and "Ay".
// On failure the results already pushed stay in the queue for the caller to release.
EngineError testnode_Process(Node *pNode, Message *pMsg, PtrQueue *pResults) {
    auto *t = reinterpret_cast<TestNode *>(pNode);
    t->processed++;
    // Reads up to the first NUL, so it relies on the terminator that follows the message text.
    std::string text(reinterpret_cast<const char *>(pMsg->pData));
    if (text.empty()) return kErrNone;
    size_t start = 0;
    int made = 0;
    for (;;) {
        // Tested before the next piece is made, so a limit of 2 on "x+y+z" pushes two results and
        // fails at the third. The count cannot equal -1.
        if (made == t->failAfter) return kErrInvalidData;
        size_t end = text.find('+', start);
        std::string piece = t->letter + text.substr(start, end == std::string::npos ? end : end - start);
        Message *pOut = nullptr;
        EngineError e = msg_Create(pNode->pAllocator, pNode->pAllocator, piece.data(),
                                   static_cast<uint32_t>(piece.size()), t->resultType, 0, &pOut);
        if (e == kErrNone) {
            e = PtrQueue_Push(pResults, pOut);
            // Only a successful push hands the message to the queue. After a failed one this
            // function still owns it and must delete it.
            if (e != kErrNone) msg_Delete(pNode->pAllocator, pOut);
        }
        if (e != kErrNone) return e;
        made++;
        if (end == std::string::npos) return kErrNone;
        start = end + 1;
    }
}

bool testnode_Accepts(Node *pNode, uint32_t type) { return reinterpret_cast<TestNode *>(pNode)->acceptType == type; }

const ClassDescriptor *testnode_GetSuper() { return node_GetClass(); }

// Just Process and Accepts are the test's own. The routing, listener and queue functions are those
// of the base node, so the tests exercise the real ones.
const NodeClass kTestNodeClass = {
    {sizeof(TestNode), testnode_GetSuper, node_Destroy},
    node_Receive,
    node_AddListener,
    node_IsValidParamId,
    node_SetParamList,
    node_GetParamList,
    testnode_Process,
    testnode_Accepts,
    node_ProcessQueue,
};

// Owns the nodes, the input messages and the output queue with the messages in it. Receive leaves
// its input to the caller, which is why inputs are kept in a list and deleted in TearDown.
class NodeTest : public AllocatorTest {
protected:
    void SetUp() override {
        AllocatorTest::SetUp();
        ASSERT_EQ(PtrQueue_Init(&output, &alloc, 5, 5), kErrNone);
    }
    void TearDown() override {
        // The queue holds plain pointers, so its messages must be deleted before its storage goes.
        clearOutput();
        PtrQueue_Destroy(&output.base);
        // All nodes are destroyed before the first one is freed, because they may point to each
        // other as next node or listener. Destroy does not free the record itself, which came from
        // new.
        for (TestNode *n : nodes) EXPECT_EQ(n->base.base.pClass->Destroy(&n->base.base), kErrNone);
        for (TestNode *n : nodes) delete n;
        for (Message *m : inputs) msg_Delete(&alloc, m);
        AllocatorTest::TearDown();
    }

    TestNode *makeNode(char letter, uint32_t acceptType, uint32_t resultType, Node *pNext = nullptr) {
        auto *t = new TestNode{};
        EXPECT_EQ(node_Init(&t->base, &alloc, pNext), kErrNone);
        // Has to follow node_Init, which installs the base node's class; in the opposite order the
        // test callbacks would be lost.
        t->base.base.pClass = &kTestNodeClass.base;
        t->acceptType = acceptType;
        t->resultType = resultType;
        t->letter = letter;
        t->failAfter = -1;
        nodes.push_back(t);
        return t;
    }
    Message *makeMsg(const std::string &text, uint32_t type) {
        Message *m = nullptr;
        EXPECT_EQ(msg_Create(&alloc, &alloc, text.data(), static_cast<uint32_t>(text.size()), type, 0, &m),
                  kErrNone);
        inputs.push_back(m);
        return m;
    }
    // The output as "text:type" entries, front first.
    std::vector<std::string> outputTexts() {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < PtrQueue_Size(&output); i++) {
            auto *m = static_cast<Message *>(ptrvec_Get(output.pItems, i));
            // The stored length also counts the terminators, so they are cut off before the text
            // is compared.
            std::string text(reinterpret_cast<const char *>(m->pData), m->length);
            text.erase(text.find_last_not_of('\0') + 1);  // the terminators
            texts.push_back(text + ":" + std::to_string(m->type));
        }
        return texts;
    }
    void clearOutput() {
        while (!PtrQueue_IsEmpty(&output)) {
            // The message is deleted through the front pointer before Pop drops that pointer.
            msg_Delete(&alloc, static_cast<Message *>(PtrQueue_Front(&output)));
            PtrQueue_Pop(&output);
        }
    }
    static EngineError receive(TestNode *t, Message *m, uint32_t mask, PtrQueue *out) {
        // Calls through the class table, as any user of a node would, and not node_Receive
        // directly.
        return obj_ClassAs<NodeClass>(&t->base.base)->Receive(&t->base, m, mask, out);
    }

    PtrQueue output{};
    std::vector<TestNode *> nodes;
    std::vector<Message *> inputs;
};

using Texts = std::vector<std::string>;

TEST_F(NodeTest, UnacceptedMessageWithoutNextNodeProducesNothing) {
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeTranscription);
    EXPECT_EQ(receive(a, makeMsg("x", kMsgTypeTranscription), 0, &output), kErrNone);
    EXPECT_EQ(a->processed, 0);
    EXPECT_TRUE(PtrQueue_IsEmpty(&output));
}

TEST_F(NodeTest, UnacceptedAndResultlessMessagesGoToTheNextNode) {
    // B is made first because A takes its next node when it is initialised.
    TestNode *b = makeNode('B', kMsgTypeTranscription, kMsgTypeTranscription);
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeTranscription, &b->base);
    EXPECT_EQ(receive(a, makeMsg("t", kMsgTypeTranscription), 0, &output), kErrNone);
    EXPECT_EQ(outputTexts(), (Texts{"Bt:1"}));
    clearOutput();

    // A node that makes no results hands the received message itself on.
    TestNode *c = makeNode('C', kMsgTypeWord, kMsgTypeTranscription);
    TestNode *d = makeNode('D', kMsgTypeWord, kMsgTypeTranscription, &c->base);
    d->acceptType = kMsgTypeWord;
    // D accepts the empty word but makes nothing from it, so the same message goes on to C.
    EXPECT_EQ(receive(d, makeMsg("", kMsgTypeWord), 0, &output), kErrNone);
    EXPECT_EQ(d->processed, 1);
    EXPECT_EQ(c->processed, 1);  // got the empty word; it makes nothing either
    EXPECT_TRUE(PtrQueue_IsEmpty(&output));
}

TEST_F(NodeTest, MaskSendsUnwantedResultsToTheNextNode) {
    // A splits a word into words; B turns words into transcriptions.
    TestNode *b = makeNode('B', kMsgTypeWord, kMsgTypeTranscription);
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeWord, &b->base);

    // With mask 0 the results stay in the output although there is a next node. The 4 in the
    // expected texts is the type number of a word.
    EXPECT_EQ(receive(a, makeMsg("x+y", kMsgTypeWord), 0, &output), kErrNone);
    EXPECT_EQ(outputTexts(), (Texts{"Ax:4", "Ay:4"}));  // mask 0: every result
    EXPECT_EQ(b->processed, 0);
    clearOutput();

    // Taken before the input is created, which is why the expected count below includes the
    // input's two blocks.
    long before = host.outstanding();
    // The mask asks for transcriptions. A's two words do not match and go to B, whose results do.
    EXPECT_EQ(receive(a, makeMsg("x+y", kMsgTypeWord), kMsgTypeTranscription, &output), kErrNone);
    EXPECT_EQ(outputTexts(), (Texts{"BAx:1", "BAy:1"}));
    EXPECT_EQ(b->processed, 2);
    // The word results were deleted: only the input and the two outputs remain.
    EXPECT_EQ(host.outstanding(), before + 2 /*input*/ + 4 /*two outputs*/);
}

TEST_F(NodeTest, ListenersRunInOrderOverTheOutput) {
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeTranscription);
    TestNode *l = makeNode('L', kMsgTypeTranscription, kMsgTypeTranscription);
    TestNode *m = makeNode('M', kMsgTypeTranscription, kMsgTypeTranscription);
    ASSERT_EQ(node_AddListener(&a->base, &l->base), kErrNone);
    ASSERT_EQ(node_AddListener(&a->base, &m->base), kErrNone);
    ASSERT_EQ(node_AddListener(&a->base, &l->base), kErrNone);  // twice: runs twice
    EXPECT_EQ(receive(a, makeMsg("x+y", kMsgTypeWord), 0, &output), kErrNone);
    // Each listener rewrites the whole output before the next one starts: "Ax" becomes "LAx", then
    // "MLAx", then "LMLAx".
    EXPECT_EQ(outputTexts(), (Texts{"LMLAx:1", "LMLAy:1"}));
    EXPECT_EQ(node_AddListener(&a->base, nullptr), kErrInvalidArg);
}

TEST_F(NodeTest, ProcessQueueReplacesAcceptedMessagesInPlace) {
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeTranscription);
    const std::pair<const char *, uint32_t> queued[] = {
        {"p+q", kMsgTypeWord}, {"keep", kMsgTypeTranscription}, {"r", kMsgTypeWord}, {"last", 7}};
    for (auto [text, type] : queued) {
        Message *msg = nullptr;
        ASSERT_EQ(msg_Create(&alloc, &alloc, text, static_cast<uint32_t>(strlen(text)), type, 0, &msg), kErrNone);
        // From here the queue owns the message, so it is not added to the fixture's inputs. An
        // accepted one is replaced during the call, and the others are deleted by clearOutput.
        ASSERT_EQ(PtrQueue_Push(&output, msg), kErrNone);
    }
    // There is no single message here; the node works on what is already queued. "p+q" becomes two
    // entries at its old place, and types it does not accept keep their position.
    EXPECT_EQ(node_ProcessQueue(&a->base, nullptr, 0, &output), kErrNone);
    EXPECT_EQ(outputTexts(), (Texts{"Ap:1", "Aq:1", "keep:1", "Ar:1", "last:7"}));
    EXPECT_EQ(a->processed, 2);
}

TEST_F(NodeTest, BaseNodeOperations) {
    // This node lives on the stack and is not in the fixture's list, so the test destroys it
    // itself at the end.
    Node base{};
    ASSERT_EQ(node_Init(&base, &alloc, nullptr), kErrNone);
    const NodeClass *c = obj_ClassAs<NodeClass>(&base.base);
    // The table is the one node_Init installed, and its parent is the root object class.
    EXPECT_EQ(c->base.GetSuper(), obj_GetClass());
    EXPECT_FALSE(c->Accepts(&base, kMsgTypeWord));  // placeholders refuse
    EXPECT_EQ(c->Process(&base, makeMsg("w", kMsgTypeWord), &output), kErrNotImplemented);
    EXPECT_FALSE(c->IsValidParamId(&base, 0));
    NodeParam params[1] = {{0, 1}};
    EXPECT_EQ(c->SetParamList(&base, params, 1), kErrNotImplemented);
    EXPECT_EQ(c->GetParamList(&base, params, 1), kErrNotImplemented);
    // The first input is the word made for the Process call above.
    EXPECT_EQ(c->Receive(&base, inputs[0], 0, &output), kErrNone);  // not accepted, no next node
    EXPECT_TRUE(PtrQueue_IsEmpty(&output));
    EXPECT_EQ(c->base.Destroy(&base.base), kErrNone);
}

TEST_F(NodeTest, FailingProcessLeavesNoResultBehind) {
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeTranscription);
    // Two results are made before the failure, so Receive has something to release. The block
    // count below would show a forgotten one.
    a->failAfter = 2;
    Message *m = makeMsg("x+y+z", kMsgTypeWord);
    long before = host.outstanding();
    EXPECT_EQ(receive(a, m, 0, &output), kErrInvalidData);
    EXPECT_TRUE(PtrQueue_IsEmpty(&output));
    EXPECT_EQ(host.outstanding(), before);
}

TEST_F(NodeTest, EveryAllocationFailureIsClean) {
    // A chain with a mask and a listener, over a queue: every allocation on
    // the way fails in turn.
    TestNode *b = makeNode('B', kMsgTypeWord, kMsgTypeTranscription);
    TestNode *a = makeNode('A', kMsgTypeWord, kMsgTypeWord, &b->base);
    TestNode *l = makeNode('L', kMsgTypeTranscription, kMsgTypeTranscription);
    ASSERT_EQ(node_AddListener(&a->base, &l->base), kErrNone);
    // There is no upper limit: the loop ends with the first k that is larger than the number of
    // allocations in the call.
    for (long k = 1;; k++) {
        // A fresh input per round, made before the failure is armed, so that its own allocations
        // neither fail nor count towards k.
        Message *m = makeMsg("x+y+z", kMsgTypeWord);
        long before = host.outstanding();
        host.failNth(k);
        EngineError e = receive(a, m, kMsgTypeTranscription, &output);
        // Clears a failure that was not reached, which could otherwise hit a later allocation.
        host.resetCounts();
        if (e == kErrNone) {
            // "x" passes A, then B because the mask rejects words, and last the listener: "Ax",
            // "BAx", "LBAx".
            EXPECT_EQ(outputTexts(), (Texts{"LBAx:1", "LBAy:1", "LBAz:1"}));
            break;
        }
        EXPECT_EQ(e, kErrOutOfMemory) << k;
        // Whatever a failed call left in the output is deleted first, so the count shows only
        // blocks that nobody owns any more.
        clearOutput();
        EXPECT_EQ(host.outstanding(), before) << k;
    }
}

}  // namespace
}  // namespace nlex
