// Processing-node base: message routing between a node, its next node and its
// listeners.
#include "runtime/node.h"

namespace nlex {

// Gives a node its default behaviour through a table of function pointers, so a derived class can
// swap single operations and keep the shared routing. node_Receive asks Accepts, lets Process fill
// a queue on the stack, then moves those results to the output or into the next node's Receive,
// down the chain. Afterwards each listener's ProcessQueue works over that same output and calls
// the listener's own Receive for what it accepts. A message has one owner at a time: the caller
// keeps what it passes to Receive, and a queue owns what it holds. node_Init has to run before any
// of this.
const NodeClass kNodeClass = {
    {sizeof(Node), obj_GetClass, node_Destroy},
    node_Receive,
    node_AddListener,
    node_IsValidParamId,
    node_SetParamList,
    node_GetParamList,
    node_Process,
    node_Accepts,
    node_ProcessQueue,
};

namespace {

// Calls made through this table reach a derived node's replacements; calling node_Process or
// node_Accepts directly would always run the base versions.
const NodeClass *classOf(Node *pNode) { return obj_ClassAs<NodeClass>(&pNode->base); }

// Local result queues of Receive and ProcessQueue.
constexpr uint32_t kLocalQueueSize = 5;

// A local queue that deletes whatever it still holds when it ends, so that
// no failure path leaks the messages it took over.
class LocalQueue {
public:
    explicit LocalQueue(const Allocator *pAlloc) : pAlloc_(pAlloc) {
        // A constructor cannot return the error, so it is kept in rc_, and users check rc() before
        // they push anything.
        rc_ = PtrQueue_Init(&queue_, pAlloc, kLocalQueueSize, kLocalQueueSize);
    }
    ~LocalQueue() {
        // Messages go first, because destroying the queue would lose the only pointers to them.
        while (!PtrQueue_IsEmpty(&queue_)) {
            msg_Delete(pAlloc_, static_cast<Message *>(PtrQueue_Front(&queue_)));
            PtrQueue_Pop(&queue_);
        }
        PtrQueue_Destroy(&queue_.base);
    }
    // A copy would hold the same message pointers, and both destructors would delete them.
    LocalQueue(const LocalQueue &) = delete;
    LocalQueue &operator=(const LocalQueue &) = delete;
    EngineError rc() const { return rc_; }
    PtrQueue *get() { return &queue_; }

private:
    const Allocator *pAlloc_;
    PtrQueue queue_{};
    EngineError rc_;
};

// Takes the front message off a queue (which must not be empty).
Message *takeFront(PtrQueue *pQueue) {
    // The pointer is read before the pop removes it from the queue; from then on the caller owns
    // the message.
    auto *pMsg = static_cast<Message *>(PtrQueue_Front(pQueue));
    PtrQueue_Pop(pQueue);
    return pMsg;
}

// Pushes a message we own onto a queue; on failure it is deleted.
EngineError pushOwned(Node *pNode, PtrQueue *pQueue, Message *pMsg) {
    EngineError e = PtrQueue_Push(pQueue, pMsg);
    // The caller gives up pMsg either way: the queue holds it or it is deleted here, so it must
    // not be touched after a failure.
    if (e != kErrNone) msg_Delete(pNode->pAllocator, pMsg);
    return e;
}

// The end of the chain counts as success with nothing pushed. The message is never deleted here,
// so it stays with whoever called.
EngineError forward(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pOutput) {
    Node *pNext = pNode->pNext;
    return pNext == nullptr ? kErrNone : classOf(pNext)->Receive(pNext, pMsg, typeMask, pOutput);
}

// Hands the results on, front first: unwanted types to the next node (then
// deleted), the others onto the output.
EngineError dispatchResults(Node *pNode, PtrQueue *pResults, uint32_t typeMask, PtrQueue *pOutput) {
    EngineError e = kErrNone;
    while (e == kErrNone && !PtrQueue_IsEmpty(pResults)) {
        Message *pResult = takeFront(pResults);
        // With mask 0x6, a result of type 0x1 shares no bit and goes to the next node, while type
        // 0x2 goes to the output. Mask 0 keeps every result.
        if (typeMask != 0 && (pResult->type & typeMask) == 0) {
            e = forward(pNode, pResult, typeMask, pOutput);
            // Receive leaves its message with the caller, so the result is deleted here whether or
            // not forwarding worked.
            msg_Delete(pNode->pAllocator, pResult);
        } else {
            e = pushOwned(pNode, pOutput, pResult);
        }
    }
    return e;
}

EngineError notifyListeners(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pOutput) {
    if (pNode->pListeners == nullptr) return kErrNone;
    EngineError e = kErrNone;
    // Each listener sees the output as the one before left it, including messages that were queued
    // before this Receive began.
    for (uint32_t i = 0; e == kErrNone && i < ptrvec_Size(pNode->pListeners); i++) {
        auto *pListener = static_cast<Node *>(ptrvec_Get(pNode->pListeners, i));
        e = classOf(pListener)->ProcessQueue(pListener, pMsg, typeMask, pOutput);
    }
    return e;
}

}  // namespace

const ClassDescriptor *node_GetClass() { return &kNodeClass.base; }

EngineError node_Init(Node *pNode, const Allocator *pAlloc, Node *pNext) {
    if (pNode == nullptr) return err_InvalidArg("node");
    EngineError e = obj_Init(&pNode->base);
    if (e != kErrNone) return e;
    // A derived node has to store its own class record after node_Init, since this line would
    // overwrite an earlier one.
    pNode->base.pClass = &kNodeClass.base;
    pNode->pNext = pNext;
    pNode->pAllocator = pAlloc;
    pNode->pListeners = nullptr;
    return kErrNone;
}

EngineError node_Destroy(Object *pObj) {
    // The cast relies on base being the first member of Node.
    auto *pNode = reinterpret_cast<Node *>(pObj);
    EngineError e = obj_Delete(pNode->pAllocator, reinterpret_cast<Object *>(pNode->pListeners));
    // A failure returns before the pointer is cleared and before the base object is destroyed.
    if (e != kErrNone) return e;
    pNode->pListeners = nullptr;
    return obj_Destroy(pObj);
}

EngineError node_AddListener(Node *pNode, Node *pListener) {
    if (pListener == nullptr) return err_InvalidArg("listener");
    if (pNode->pListeners == nullptr) {
        EngineError e = ptrvec_Create(pNode->pAllocator, pNode->pAllocator, 4, 4, &pNode->pListeners);
        if (e != kErrNone) return e;
    }
    // Duplicates are not checked, so a listener added twice runs twice per message. Only the
    // pointer is kept, so the listener must outlive its use here.
    return ptrvec_PushBack(pNode->pListeners, pListener);
}

bool node_IsValidParamId(Node *pNode, uint32_t id) {
    (void)pNode;
    (void)id;
    return false;
}

EngineError node_SetParamList(Node *pNode, const NodeParam *pParams, uint32_t count) {
    (void)pNode;
    (void)pParams;
    (void)count;
    return err_NotImplemented("node_SetParamList");
}

EngineError node_GetParamList(Node *pNode, NodeParam *pParams, uint32_t count) {
    (void)pNode;
    (void)pParams;
    (void)count;
    return err_NotImplemented("node_GetParamList");
}

// node_Receive gets here only when a derived class replaces Accepts but not Process; the error
// then goes back to the sender.
EngineError node_Process(Node *pNode, Message *pMsg, PtrQueue *pResults) {
    (void)pNode;
    (void)pMsg;
    (void)pResults;
    return err_NotImplemented("Process of the node base");
}

// Refusing every type makes a plain base node pass each message straight to its next node.
bool node_Accepts(Node *pNode, uint32_t type) {
    (void)pNode;
    (void)type;
    return false;
}

EngineError node_Receive(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pOutput) {
    if (pNode == nullptr || pMsg == nullptr || pOutput == nullptr) return err_InvalidArg("node_Receive");
    const NodeClass *pClass = classOf(pNode);
    // This early return also skips the node's own listeners; they run only after a message the
    // node accepted.
    if (!pClass->Accepts(pNode, pMsg->type)) return forward(pNode, pMsg, typeMask, pOutput);

    LocalQueue results(pNode->pAllocator);
    EngineError e = results.rc();
    if (e == kErrNone) e = pClass->Process(pNode, pMsg, results.get());
    if (e == kErrNone) {
        // Emptiness is the signal that Process had nothing to say, so the original message travels
        // on in place of results.
        e = PtrQueue_IsEmpty(results.get()) ? forward(pNode, pMsg, typeMask, pOutput)
                                            : dispatchResults(pNode, results.get(), typeMask, pOutput);
    }
    if (e == kErrNone) e = notifyListeners(pNode, pMsg, typeMask, pOutput);
    return e;
}

EngineError node_ProcessQueue(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pQueue) {
    (void)pMsg;  // the message whose results the queue holds; not needed here
    if (pNode == nullptr || pQueue == nullptr) return err_InvalidArg("node_ProcessQueue");
    const NodeClass *pClass = classOf(pNode);
    LocalQueue local(pNode->pAllocator);
    EngineError e = local.rc();
    // The size is read once, so messages pushed back during the loop are not taken again. If only
    // B is accepted and gives B1 and B2, the queue A B C becomes B C A, then C A B1 B2, then A B1
    // B2 C.
    for (uint32_t n = PtrQueue_Size(pQueue); e == kErrNone && n > 0; n--) {
        Message *pTaken = takeFront(pQueue);
        if (!pClass->Accepts(pNode, pTaken->type)) {
            e = pushOwned(pNode, pQueue, pTaken);
            continue;
        }
        // Results collect in the local queue because Receive also runs this node's listeners over
        // its output, which must not include the messages still waiting in pQueue.
        e = pClass->Receive(pNode, pTaken, typeMask, local.get());
        while (e == kErrNone && !PtrQueue_IsEmpty(local.get())) {
            e = pushOwned(pNode, pQueue, takeFront(local.get()));
        }
        // The message left the queue above and Receive did not take it over, so it is deleted on
        // failure too.
        msg_Delete(pNode->pAllocator, pTaken);
    }
    return e;
}

}  // namespace nlex
