// The host log listener: formats diagnostics into bounded lines and turns
// error reports into the host's error call with the catalogue's text.
#include "engine/log_listener.h"

#include <climits>
#include <cstdio>

#include "engine/api.h"
#include "runtime/msgcat.h"
#include "runtime/wstr.h"

namespace nlex {

// Turns each logger callback into one call on the host's table, reached through the
// LogListenerRecord that arrives as pListener. Each sink first checks the record, the table and
// its own entry there; if one is missing it returns success, or level 0, without reporting
// anything. Diagnostics are formatted on the stack, while errors pass through a catalogue look-up
// and then logListener_Forward, which holds a heap block just for the length of the host call.
const LogDeviceInterface kApiLogListener = {
    .pfDiagnostic = nlex_LogDiagSink,
    .pfError = nlex_LogErrorSink,
    .pfGetLevel = nlex_LogLevelSink,
};

ResultCode nlex_LogDiagSink(void *pListener, const char *pTag, int32_t level, uint32_t, const char *pFormat,
                            va_list args) {
    const auto *pRecord = static_cast<const LogListenerRecord *>(pListener);
    if (pRecord == nullptr || pRecord->pHostLog == nullptr || pRecord->pHostLog->pfDiagnostic == nullptr)
        return kOk;
    char text[kLogDiagnosticMaxChars + 1];
    int n = std::snprintf(text, sizeof(text), "%s: ", pTag != nullptr ? pTag : "");
    // snprintf returns the length the prefix wanted, not what fitted. A tag of 3000 characters
    // gives 3002 here, so the test below skips the message; without it, sizeof(text) - used would
    // wrap to a huge size.
    size_t used = n < 0 ? 0 : static_cast<size_t>(n);
    if (used < sizeof(text) - 1) {
        va_list copy;
        va_copy(copy, args);
        // If formatting fails, the line is cut back to the tag prefix and still delivered.
        if (std::vsnprintf(text + used, sizeof(text) - used, pFormat, copy) < 0) text[used] = '\0';
        va_end(copy);
    }
    pRecord->pHostLog->pfDiagnostic(pRecord->pHostLogUser, static_cast<uint32_t>(level), text);
    return kOk;
}

ResultCode nlex_LogErrorSink(void *pListener, const char *pTag, uint32_t messageId, uint32_t pairCount,
                             const char *const *pKeys, const char *const *pValues) {
    const auto *pRecord = static_cast<const LogListenerRecord *>(pListener);
    if (pRecord == nullptr || pRecord->pHostLog == nullptr || pRecord->pHostLog->pfError == nullptr) return kOk;
    const WChar *pWide = nullptr;
    uint32_t severity = 0;
    // A failed look-up is treated like a closed catalogue, so the host still learns the message id
    // and the pairs.
    if (pRecord->hCatalogue == 0 ||
        rc_Failed(msgcat_GetMessage(pRecord->hCatalogue, pTag, messageId, &pWide, &severity))) {
        pWide = nullptr;
        severity = 0;
    }
    return logListener_Forward(pRecord, messageId, pWide, severity, pairCount, pKeys, pValues);
}

ResultCode logListener_Forward(const LogListenerRecord *pRecord, uint32_t messageId, const WChar *pText,
                               uint32_t severity, uint32_t pairCount, const char *const *pKeys,
                               const char *const *pValues) {
    const HostLogInterface *pHost = pRecord->pHostLog;
    if (pText == nullptr) {
        pHost->pfError(pRecord->pHostLogUser, messageId, nullptr, 0, pairCount, pKeys, pValues);
        return kOk;
    }
    // Tested before the allocation, so a dropped message cannot fail for lack of memory.
    if (severity == 4 || severity == 5) return kOk;
    // Narrowing gives one byte per wide character, so the length plus a terminator is enough. The
    // block is freed right after the host call, so the host must copy any text it keeps.
    auto *pNarrow = static_cast<char *>(heap_Malloc(pRecord->pHeap, wcs_Len(pText) + 1));
    if (pNarrow == nullptr) return kApiNoMemory;
    str_CopyW(pNarrow, pText);
    pHost->pfError(pRecord->pHostLogUser, messageId, pNarrow, severity, pairCount, pKeys, pValues);
    heap_Free(pRecord->pHeap, pNarrow);
    return kOk;
}

int32_t nlex_LogLevelSink(void *pListener) {
    const auto *pRecord = static_cast<const LogListenerRecord *>(pListener);
    if (pRecord == nullptr || pRecord->pHostLog == nullptr || pRecord->pHostLog->pfLevel == nullptr) return 0;
    uint32_t level = pRecord->pHostLog->pfLevel(pRecord->pHostLogUser);
    // A plain cast would turn 0x80000000 into a negative level; it is answered as 2147483647
    // instead.
    return level > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(level);
}

}  // namespace nlex
