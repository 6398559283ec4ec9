// Processing-node base: the base class of message-processing nodes of the
// object runtime.
//
// A node takes a `Message`, produces result messages into a `PtrQueue`, and
// hands what it does not accept, and results its caller does not want (by a
// type mask), to a next node; listener nodes post-process its output queue.
// A derived node's class record starts from `kNodeClass` and replaces
// Process and Accepts (the base answers "not implemented" and "does not
// accept") and the three parameter operations. Result messages are created
// with the node's allocator as their record allocator: whoever takes them
// from a queue deletes them with `msg_Delete`(that allocator, message).
#pragma once

#include <cstdint>

#include "runtime/objrt.h"
#include "runtime/rtcontainers.h"

namespace nlex {

struct Node {
    Object base;
    Node *pNext;                  // null for the last node
    const Allocator *pAllocator;  // its queues, listener vector and deleted messages
    PtrVector *pListeners;        // of Node *; null until the first listener
};

struct NodeParam {
    uint32_t id;
    uint32_t value;
};

struct NodeClass {
    ClassDescriptor base;
    EngineError (*Receive)(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pOutput);
    EngineError (*AddListener)(Node *pNode, Node *pListener);
    bool (*IsValidParamId)(Node *pNode, uint32_t id);
    EngineError (*SetParamList)(Node *pNode, const NodeParam *pParams, uint32_t count);
    EngineError (*GetParamList)(Node *pNode, NodeParam *pParams, uint32_t count);
    EngineError (*Process)(Node *pNode, Message *pMsg, PtrQueue *pResults);
    bool (*Accepts)(Node *pNode, uint32_t type);
    EngineError (*ProcessQueue)(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pQueue);
};

extern const NodeClass kNodeClass;

EngineError node_Init(Node *pNode, const Allocator *pAlloc, Node *pNext);
// Deletes the listener vector (not the listeners).
EngineError node_Destroy(Object *pObj);
// Creates the listener vector on first use (capacity 4, growth 4).
EngineError node_AddListener(Node *pNode, Node *pListener);
bool node_IsValidParamId(Node *pNode, uint32_t id);
EngineError node_SetParamList(Node *pNode, const NodeParam *pParams, uint32_t count);
EngineError node_GetParamList(Node *pNode, NodeParam *pParams, uint32_t count);
// Placeholders for the operations every derived node replaces.
EngineError node_Process(Node *pNode, Message *pMsg, PtrQueue *pResults);
bool node_Accepts(Node *pNode, uint32_t type);

// A message the node does not accept goes to the next node (or nowhere).
// Otherwise the node processes it: without results the message goes to the
// next node; each result whose type shares no bit with a non-zero mask goes
// to the next node and is deleted, every other one is pushed onto the output
// (which then owns it). Then every listener, in the order added, processes
// the output queue. The received message stays the caller's. On failure the
// results not yet handed on are deleted.
EngineError node_Receive(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pOutput);
// Replaces each message of the queue that the node accepts by its results,
// in place; the others keep their order behind the results of earlier
// messages. The replaced messages are deleted with the node's allocator.
EngineError node_ProcessQueue(Node *pNode, Message *pMsg, uint32_t typeMask, PtrQueue *pQueue);
const ClassDescriptor *node_GetClass();

}  // namespace nlex
