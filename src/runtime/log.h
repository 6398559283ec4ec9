// The logger: how every module reports traces and errors.
//
// Each service context (the instance's and every engine's) has one Logger.
// A module reports through the logger of its context:
//
//   log_Diagnostic(pCtx->pLogger, "LINGDB", 4, 0, "LINGDB ObjOpen: End (%x)", rc);
//   log_Error(pCtx->pLogger, "NLEXAPI", 51020, "%s%s%s%s%s%x",
//             "parameter", name, "value", value, "kverror", rc);
//
// A diagnostic carries a log tag and a level and passes only when its level is
// at most the logger's maximum level (fixed when the logger is made and its
// listener attached). An error carries a numeric message id, whose text and
// severity the message catalogue gives (runtime/msgcat.h), and key/value
// pairs: its format holds only conversions, alternately a key (a string
// conversion, %s) and a value (any conversion), with nothing between them.
// The C library's wide string conversions (%S, %ls) are refused: they read
// 32-bit wchar_t, while the library's wide text is 16-bit.
// Each key and each value is formatted by its own conversion into a bounded
// buffer, so a value can never shift the pairing or overrun: a piece longer
// than kLogMaxPiece bytes is cut, and pieces that no longer fit into the
// kLogKeyValueBytes buffer of one report arrive empty.
//
// The logger fans each report out to its sinks: up to five log devices and
// one listener (the host's log interface, engine/log_listener.h). The module
// registry of this library offers no log device, so in practice the listener
// is the only sink; without one every report is dropped. Reporting never
// fails its caller's operation: callers ignore the answers. A null logger
// accepts every report, does nothing and answers 0.
//
// Levels in use: 2 timing reports, 3 warnings and map/unmap traces, 4 begin
// and end of operations, 5 and 6 details, 99 stream content, 100 database
// dumps. Ask log_GetLevel before building a costly trace.
//
// Codes of this module carry module number 0x4B, class 1.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/context.h"

namespace nlex {

struct ComponentInterface;

inline constexpr ResultCode kLogFailure = rc_Make(Module::Log, kCondFailure);          // 0x84B02000
inline constexpr ResultCode kLogNullPointer = rc_Make(Module::Log, kCondNullPointer);  // 0x84B02006
inline constexpr ResultCode kLogInvalidArg = rc_Make(Module::Log, kCondInvalidArg);    // 0x84B02007
inline constexpr ResultCode kLogInvalidHandle = rc_Make(Module::Log, kCondInvalidHandle);
inline constexpr ResultCode kLogNoMemory = rc_Make(Module::Log, kCondOutOfMemory);  // 0x84B0200A

// Diagnostic levels by convention.
inline constexpr int32_t kLogLevelTiming = 2;
inline constexpr int32_t kLogLevelWarning = 3;
inline constexpr int32_t kLogLevelTrace = 4;
inline constexpr int32_t kLogLevelDetail = 5;
inline constexpr int32_t kLogLevelDetail2 = 6;
inline constexpr int32_t kLogLevelContent = 99;
inline constexpr int32_t kLogLevelDump = 100;

// Number of device slots of a logger and of the log configuration.
inline constexpr int kLogDeviceSlots = 5;
// The text buffer of one error report's key/value pairs, and the most one
// key or value may take of it (terminator included).
inline constexpr uint32_t kLogKeyValueBytes = 4096;
inline constexpr uint32_t kLogMaxPiece = 1024;

// The operation table of a log sink, in the layout of a component interface:
// two reserved words, ClassOpen and ClassClose (not used by the logger), then
// the sink's operations. Every entry may be null: the sink does not take that
// kind of report (an entry left out of an initializer is empty).
struct LogDeviceInterface {
    void *pReserved0 = nullptr;
    void *pReserved1 = nullptr;
    void *pfClassOpen = nullptr;
    void *pfClassClose = nullptr;
    ResultCode (*pfObjOpen)(void *pWordA, void *pWordB, void **ppInstance) = nullptr;
    ResultCode (*pfObjClose)(void *pInstance) = nullptr;
    ResultCode (*pfDiagnostic)(void *pInstance, const char *pTag, int32_t level, uint32_t reserved,
                               const char *pFormat, va_list args) = nullptr;
    ResultCode (*pfContent)(void *pInstance, const char *pTag, int32_t level, uint32_t reserved,
                            const char *pIdText, const char *pContentType, const void *pData, uint32_t size) = nullptr;
    ResultCode (*pfError)(void *pInstance, const char *pTag, uint32_t messageId, uint32_t pairCount,
                          const char *const *pKeys, const char *const *pValues) = nullptr;
    ResultCode (*pfEvent)(void *pInstance, const char *pName, uint32_t pairCount, const char *const *pKeys,
                          const char *const *pValues) = nullptr;
    int32_t (*pfGetLevel)(void *pInstance) = nullptr;
    ResultCode (*pfNotify)(void *pInstance, uintptr_t word) = nullptr;
};

// One sink of a logger: its instance and its operation table.
struct LogSinkSlot {
    void *pInstance;
    const LogDeviceInterface *pIface;
};

struct Logger {
    Heap *pHeap;
    LogSinkSlot devices[kLogDeviceSlots];
    int32_t maxLevel;
    LogSinkSlot listener;  // at most one; pIface null while none is attached
};

// One device slot of the log configuration: the device's interface, the two
// words its ObjOpen takes and, for a device that the registry gave, the
// table as the registry handed it out (given back at the end).
struct LogConfigSlot {
    const LogDeviceInterface *pIface;
    void *pWordA;
    void *pWordB;
    const ComponentInterface *pModule;
};

// Made once per library instance and shared by the instance's and the
// engines' loggers.
struct LogConfig {
    HandlePair hContext;
    LogConfigSlot slots[kLogDeviceSlots];
};

// --- Set-up and teardown (the library instance and the engine only) -------

// The configuration of the instance whose context is given. The device slots
// are bound to the module names "logfile", none, "tso/logging", "logdev" and
// "logdevfile" and filled from the registry through the context's data
// package; only a module of the log-device kind fills its slot (another
// module's table has other operations). The registry of the library knows
// none of these names, so every slot stays empty.
// Null output 0x84B02006, a bad context pair 0x84B02008, out of memory
// 0x84B0200A.
ResultCode log_ConfigCreate(void *pContext, uint32_t contextTag, uint32_t reserved, LogConfig **ppConfig);
// Null gives 0; hands each filled slot's interface back to the registry (a
// failure is returned at once) and frees the configuration through its
// context's heap (0x84B02008 when the context no longer resolves).
ResultCode log_ConfigDestroy(LogConfig *pConfig);
// Binds a device to slot `slot` (0-4) directly, without the registry: for
// tests of the fan-out.
// 0x84B02007 for a null configuration or a slot out of range.
ResultCode log_ConfigSetDevice(LogConfig *pConfig, int slot, const LogDeviceInterface *pIface, void *pWordA,
                               void *pWordB);

// A logger from the configuration, allocated from `pHeap` (the heap of the
// context that will hold it). A null configuration gives a null logger and 0
// (every report through it is dropped). Opens each configured device; a
// failing ObjOpen takes the logger down again and is returned. The maximum
// level starts at 1 and is raised to each opened device's GetLevel answer.
// Null output 0x84B02006, out of memory 0x84B0200A.
ResultCode log_Create(const LogConfig *pConfig, Heap *pHeap, Logger **ppLogger);
// Attaches the listener (the logger does not own it). A null logger gives 0;
// a second listener 0x84B02000, the first one kept. Raises the maximum level
// to the listener's GetLevel answer, never lowers it.
ResultCode log_SetListener(Logger *pLogger, void *pInstance, const LogDeviceInterface *pIface);
// Closes every opened device (a failure is returned at once and the logger
// stays) and frees the logger. Null gives 0. The listener is not closed.
ResultCode log_Destroy(Logger *pLogger);

// --- Reporting (every module) --------------------------------------------

// A trace line: nothing when `level` is above the maximum level or the format
// is null; a null tag 0x84B02006. Goes to each device (the second slot only
// for level 1 or less), then to the listener. Answers the last failing
// sink's code, else 0.
ResultCode log_Diagnostic(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved,
                          const char *pFormat, ...) __attribute__((format(printf, 5, 6)));
// The same with an argument list, without the second-slot rule.
ResultCode log_DiagnosticV(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved,
                           const char *pFormat, va_list args) __attribute__((format(printf, 5, 0)));

// An error report: message id and the key/value pairs of `pKeyValueFormat`
// (null for none). No level filter; a null tag 0x84B02006. A format that
// breaks the key/value rule (a key that is not a string conversion, text
// outside conversions, an unpaired last key, %n, %S or %ls) still sends the
// report, with the complete pairs found before the fault. Answers the last
// failing sink's code, else 0.
ResultCode log_Error(Logger *pLogger, const char *pTag, uint32_t messageId, const char *pKeyValueFormat, ...)
    __attribute__((format(printf, 4, 5)));
ResultCode log_ErrorV(Logger *pLogger, const char *pTag, uint32_t messageId, const char *pKeyValueFormat,
                      va_list args) __attribute__((format(printf, 4, 0)));

// Content (stream data): nothing when `level` is above the maximum; null tag
// or null data 0x84B02006. The host listener takes no content.
ResultCode log_Content(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved, const char *pIdText,
                       const char *pContentType, const void *pData, uint32_t size);

// A named event with key/value pairs, split as for errors. No module of the
// library sends events and the host listener takes none.
ResultCode log_Event(Logger *pLogger, const char *pName, const char *pKeyValueFormat, ...)
    __attribute__((format(printf, 3, 4)));
ResultCode log_EventV(Logger *pLogger, const char *pName, const char *pKeyValueFormat, va_list args)
    __attribute__((format(printf, 3, 0)));

// The level wanted now: 0 for a null logger, otherwise the greatest of 1 and
// every sink's GetLevel answer, asked anew at each call.
int32_t log_GetLevel(Logger *pLogger);
// Passes `word` to the last operation of every sink; answers the last failure.
ResultCode log_Notify(Logger *pLogger, uintptr_t word);

// --- The key/value split (shared by errors and events) --------------------

// The pairs of one report. Keys and values point into `text` or at a constant
// empty string; `count` pairs are valid.
struct LogKeyValues {
    uint32_t count;
    const char **ppKeys;
    const char **ppValues;
    char *pText;
};

// Formats the pairs of `pFormat` into `*pResult` (allocated from `pHeap`).
// 0 when the format is a proper key/value format; 0x84B02007 when it breaks
// the rule (the complete pairs before the fault are kept); 0x84B0200A when
// memory fails (no pairs). `*pResult` is always usable and must be released
// with log_KeyValuesFree.
ResultCode log_KeyValuesSplit(Heap *pHeap, const char *pFormat, va_list args, LogKeyValues *pResult)
    __attribute__((format(printf, 2, 0)));
void log_KeyValuesFree(Heap *pHeap, LogKeyValues *pResult);

}  // namespace nlex
