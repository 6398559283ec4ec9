// The message catalogue's look-up over the constant table of
// msgcat_table.cpp.
#include "runtime/msgcat.h"

#include <algorithm>

namespace nlex {

ResultCode msgcat_Open(Heap *pHeap, uint32_t, uint32_t, uint32_t *pHandle) {
    if (pHeap == nullptr || pHandle == nullptr) return kMsgCatInvalidArg;
    *pHandle = kMsgCatHandle;
    return kOk;
}

ResultCode msgcat_Close(uint32_t *pHandle) {
    if (pHandle == nullptr || *pHandle == 0) return kMsgCatInvalidArg;
    // Any non-zero value passes and is left as it was, so closing the same handle twice gives kOk
    // both times.
    return kOk;
}

ResultCode msgcat_GetMessage(uint32_t handle, const char *pTag, uint32_t messageId, const WChar **ppText,
                             uint32_t *pSeverity) {
    if (handle == 0 || pTag == nullptr || ppText == nullptr || pSeverity == nullptr) return kMsgCatInvalidArg;
    // The handle and tag are only tested for null; neither affects which text is chosen.
    return msgcat_GetText(messageId, ppText, pSeverity);
}

ResultCode msgcat_GetText(uint32_t messageId, const WChar **ppText, uint32_t *pSeverity) {
    const WChar *pText = msgcat_W<u"UNKNOWN">();
    uint32_t severity = kMsgSeverityUnknown;
    std::span<const MsgCatEntry> table = msgcat_Table();
    // The search stops at the first id not below messageId, so a hit still has to be confirmed:
    // 250 stops at row 263 and keeps the "UNKNOWN" defaults, and 60000 runs to the end.
    auto it = std::lower_bound(table.begin(), table.end(), messageId,
                               [](const MsgCatEntry &e, uint32_t id) { return e.id < id; });
    if (it != table.end() && it->id == messageId) {
        pText = it->pText;
        severity = it->severity;
    }
    if (ppText != nullptr) *ppText = pText;
    if (pSeverity != nullptr) *pSeverity = severity;
    return kOk;
}

}  // namespace nlex
