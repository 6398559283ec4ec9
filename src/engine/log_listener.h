// The listener through which the logger hands its reports to the host's log
// interface (the HostLogInterface given to nlex_Initialize).
//
// The instance and every engine attach it to their logger with their own
// LogListenerRecord: the host's interface and the user word given with it
// (each engine passes its own word to nlex_Open), the catalogue handle and
// the heap for the error text.
//
// - Diagnostics reach the host's diagnostic entry as one line "TAG: message"
//   of at most 2047 characters (longer lines are cut).
// - Errors reach the host's error entry with the message id, the catalogue
//   text narrowed to 8 bits (every character above 0xFF becomes '?'), the
//   severity and the key/value pairs. Messages of severity 4 or 5 are not
//   reported. Without a catalogue the host gets a null text and severity 0.
// - The level the host's level entry answers is the level the logger asks.
// An empty entry of the host's table drops that kind of report.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/log.h"
#include "runtime/wstr.h"

namespace nlex {

struct LogListenerRecord {
    const HostLogInterface *pHostLog;
    void *pHostLogUser;
    uint32_t hCatalogue;  // 0 while no catalogue is open
    Heap *pHeap;
};

// The longest diagnostic line the host receives, without its terminator.
inline constexpr uint32_t kLogDiagnosticMaxChars = 2047;

// The listener's operation table: Diagnostic, Error and GetLevel only.
extern const LogDeviceInterface kApiLogListener;

ResultCode nlex_LogDiagSink(void *pListener, const char *pTag, int32_t level, uint32_t reserved,
                            const char *pFormat, va_list args) __attribute__((format(printf, 5, 0)));
// 0x8C10200A when the narrowed text cannot be allocated (nothing reported).
ResultCode nlex_LogErrorSink(void *pListener, const char *pTag, uint32_t messageId, uint32_t pairCount,
                             const char *const *pKeys, const char *const *pValues);
// The error sink after its catalogue look-up: hands the host `pText`
// narrowed (null text: null and severity 0), drops severities 4 and 5.
// pRecord and its host interface with an error entry are required.
ResultCode logListener_Forward(const LogListenerRecord *pRecord, uint32_t messageId, const WChar *pText,
                               uint32_t severity, uint32_t pairCount, const char *const *pKeys,
                               const char *const *pValues);
// The host's answer; one above the largest signed level is taken as the
// largest.
int32_t nlex_LogLevelSink(void *pListener);

}  // namespace nlex
