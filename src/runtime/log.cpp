// The logger: fan-out of traces and error reports to the log devices and the
// listener, the level filter, and the key/value split of error reports.
#include "runtime/log.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "engine/registry.h"

namespace nlex {

namespace {

constexpr char kEmpty[] = "";

// The module each device slot is asked of the registry by; the second slot
// has none.
constexpr const char *kDeviceModules[kLogDeviceSlots] = {"logfile", nullptr, "tso/logging", "logdev",
                                                         "logdevfile"};

// The table of a log-device module: its GetInterface hands out its
// LogDeviceInterface through the registry's component-table pointer, so the
// conversion only undoes that one. Callers ask the module's kind first.
const LogDeviceInterface *asLogDevice(const ComponentInterface *pModule) {
    return reinterpret_cast<const LogDeviceInterface *>(pModule);
}

// Keeps the last failure of a fan-out.
void keepLast(ResultCode *pLast, ResultCode rc) {
    if (rc_Failed(rc)) *pLast = rc;
}

// Calls `call(slot)` for every sink that has an interface: the devices in
// slot order, then the listener.
template <typename Call>
void forEachSink(Logger *pLogger, Call call) {
    for (int i = 0; i < kLogDeviceSlots; ++i) {
        if (pLogger->devices[i].pIface != nullptr) call(i, pLogger->devices[i]);
    }
    if (pLogger->listener.pIface != nullptr) call(kLogDeviceSlots, pLogger->listener);
}

// ---------------------------------------------------------------- key/value

// One conversion of a key/value format, parsed and re-built in a form that
// formats exactly one argument: '*' widths and precisions are replaced by
// their values and every number is clamped to kLogMaxPiece.
struct Conversion {
    char format[40];  // the conversion alone, ready for snprintf
    char letter;
    enum class Len { None, Char, Short, Long, LongLong, Size, Max, Diff, LongDouble } len;
};

enum class ParseResult { Ok, Bad };

// Reads a decimal run; clamps the value.
int readNumber(const char **pp) {
    long v = 0;
    while (**pp >= '0' && **pp <= '9') {
        if (v <= static_cast<long>(kLogMaxPiece)) v = v * 10 + (**pp - '0');
        ++*pp;
    }
    return v > static_cast<long>(kLogMaxPiece) ? static_cast<int>(kLogMaxPiece) : static_cast<int>(v);
}

int clampStar(int v) {
    if (v > static_cast<int>(kLogMaxPiece)) return static_cast<int>(kLogMaxPiece);
    if (v < -static_cast<int>(kLogMaxPiece)) return -static_cast<int>(kLogMaxPiece);
    return v;
}

// A width or precision: '*' takes the next int argument, digits are read in
// place. Values are clamped to +-kLogMaxPiece.
struct Field {
    bool present;
    int value;  // negative only from a '*' argument
};

Field parseField(const char **pp, va_list *pArgs) {
    if (**pp == '*') {
        ++*pp;
        return Field{true, clampStar(va_arg(*pArgs, int))};
    }
    if (**pp >= '0' && **pp <= '9') return Field{true, readNumber(pp)};
    return Field{false, 0};
}

struct LengthModifier {
    const char *pText;      // as written in the format
    const char *pRebuilt;   // as put into the rebuilt conversion
    Conversion::Len len;
};
// Longer modifiers first, so that "hh" is not read as "h".
constexpr LengthModifier kLengths[] = {
    {"hh", "hh", Conversion::Len::Char}, {"h", "h", Conversion::Len::Short},
    {"ll", "ll", Conversion::Len::LongLong}, {"l", "l", Conversion::Len::Long},
    {"q", "ll", Conversion::Len::LongLong}, {"L", "L", Conversion::Len::LongDouble},
    {"z", "z", Conversion::Len::Size}, {"j", "j", Conversion::Len::Max}, {"t", "t", Conversion::Len::Diff},
};

const LengthModifier *parseLength(const char **pp) {
    for (const LengthModifier &m : kLengths) {
        size_t n = std::strlen(m.pText);
        if (std::strncmp(*pp, m.pText, n) == 0) {
            *pp += n;
            return &m;
        }
    }
    return nullptr;
}

// Parses the conversion at *pp (just after its '%'), consuming the int
// arguments of '*' fields. On success *pp points after the letter.
ParseResult parseConversion(const char **pp, va_list *pArgs, Conversion *pConv) {
    const char *p = *pp;
    char flags[8] = {};
    size_t nFlags = 0;
    for (; *p != '\0' && std::strchr("-+ #0", *p) != nullptr; ++p) {
        if (nFlags < sizeof(flags) - 2) flags[nFlags++] = *p;
    }
    Field width = parseField(&p, pArgs);
    if (width.value < 0) {  // a negative '*' width: left-justified
        flags[nFlags] = '-';
        width.value = -width.value;
    }
    int precision = -1;  // none, or a negative '*' precision: as if omitted
    if (*p == '.') {
        ++p;
        Field field = parseField(&p, pArgs);
        precision = !field.present ? 0 : field.value;  // "%.s" is precision 0
    }
    const LengthModifier *pLength = parseLength(&p);
    Conversion::Len len = pLength != nullptr ? pLength->len : Conversion::Len::None;
    const char *pLenText = pLength != nullptr ? pLength->pRebuilt : "";

    char letter = *p;
    if (letter == '\0' || std::strchr("diouxXcspfFeEgGaA", letter) == nullptr) return ParseResult::Bad;
    // The library's wide text is 16-bit, while the C library's wide string
    // conversions ("%S", "%ls") read 32-bit wchar_t and would read past such
    // a text: a string conversion takes no length modifier.
    if (letter == 's' && pLength != nullptr) return ParseResult::Bad;
    if (len == Conversion::Len::LongDouble && std::strchr("diouxX", letter) != nullptr) {
        len = Conversion::Len::LongLong;  // "%Ld" is read as long long, like the C library does
        pLenText = "ll";
    }
    char widthText[12] = {};
    char precisionText[13] = {};
    if (width.present) std::snprintf(widthText, sizeof(widthText), "%d", width.value);
    if (precision >= 0) std::snprintf(precisionText, sizeof(precisionText), ".%d", precision);
    std::snprintf(pConv->format, sizeof(pConv->format), "%%%s%s%s%s%c", flags, widthText, precisionText, pLenText,
                  letter);
    pConv->letter = letter;
    pConv->len = len;
    *pp = p + 1;
    return ParseResult::Ok;
}

// The conversion was built by parseConversion and takes exactly one argument of
// type T.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
int formatOne(char *pOut, size_t size, const char *pConversion, T value) {
    return std::snprintf(pOut, size, pConversion, value);
}
#pragma GCC diagnostic pop

template <typename S, typename U>
int formatInteger(char *pOut, size_t size, const Conversion &conv, va_list *pArgs) {
    if (conv.letter == 'd' || conv.letter == 'i') return formatOne(pOut, size, conv.format, va_arg(*pArgs, S));
    return formatOne(pOut, size, conv.format, va_arg(*pArgs, U));
}

// Formats one argument by its conversion into at most `size` bytes (cut,
// always terminated). Returns the bytes written without the terminator.
size_t formatPiece(char *pOut, size_t size, const Conversion &conv, va_list *pArgs) {
    using Len = Conversion::Len;
    int n = 0;
    switch (conv.letter) {
    case 's': {
        const char *ps = va_arg(*pArgs, const char *);
        n = formatOne(pOut, size, conv.format, ps != nullptr ? ps : "(null)");
        break;
    }
    case 'c':
        if (conv.len == Len::Long) n = formatOne(pOut, size, conv.format, va_arg(*pArgs, wint_t));
        else n = formatOne(pOut, size, conv.format, va_arg(*pArgs, int));
        break;
    case 'p':
        n = formatOne(pOut, size, conv.format, va_arg(*pArgs, void *));
        break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        if (conv.len == Len::LongDouble) n = formatOne(pOut, size, conv.format, va_arg(*pArgs, long double));
        else n = formatOne(pOut, size, conv.format, va_arg(*pArgs, double));
        break;
    default:  // d i o u x X
        switch (conv.len) {
        case Len::Long: n = formatInteger<long, unsigned long>(pOut, size, conv, pArgs); break;
        case Len::LongLong: n = formatInteger<long long, unsigned long long>(pOut, size, conv, pArgs); break;
        case Len::Size: n = formatInteger<ptrdiff_t, size_t>(pOut, size, conv, pArgs); break;
        case Len::Max: n = formatInteger<intmax_t, uintmax_t>(pOut, size, conv, pArgs); break;
        case Len::Diff: n = formatInteger<ptrdiff_t, size_t>(pOut, size, conv, pArgs); break;
        default: n = formatInteger<int, unsigned>(pOut, size, conv, pArgs); break;
        }
        break;
    }
    if (n < 0) {  // an encoding failure (a wide text outside the C locale)
        pOut[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// Conversions in a format, as the split will count them (for the arrays).
uint32_t countConversions(const char *p) {
    uint32_t count = 0;
    for (; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        ++count;
    }
    return count;
}

// Walks the format, formatting each piece into `pText` (or, without a text
// buffer, only checking it) and filling the pairs. Returns whether the format
// kept the key/value rule.
bool walkFormat(const char *pFormat, va_list *pArgs, LogKeyValues *pResult, uint32_t maxPairs) {
    bool good = true;
    uint32_t pieces = 0;
    uint32_t used = 0;
    const char *pKey = kEmpty;
    const char *p = pFormat;
    while (*p != '\0') {
        if (*p != '%') {
            good = false;  // text outside a conversion: the walk goes on
            ++p;
            continue;
        }
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        ++p;
        Conversion conv{};
        if (parseConversion(&p, pArgs, &conv) == ParseResult::Bad) return false;
        bool atKey = (pieces % 2) == 0;
        if (atKey && conv.letter != 's') return false;

        char scratch[2];
        char *pOut = scratch;
        size_t room = sizeof(scratch);
        uint32_t left = pResult->pText != nullptr ? kLogKeyValueBytes - used : 0;
        if (left > 0) {
            pOut = pResult->pText + used;
            room = left < kLogMaxPiece ? left : kLogMaxPiece;
        }
        size_t written = formatPiece(pOut, room, conv, pArgs);
        const char *pPiece = kEmpty;
        if (pOut != scratch) {
            pPiece = pOut;
            used += static_cast<uint32_t>(written) + 1;
        }
        if (atKey) {
            pKey = pPiece;
        } else if (pResult->count < maxPairs) {
            pResult->ppKeys[pResult->count] = pKey;
            pResult->ppValues[pResult->count] = pPiece;
            ++pResult->count;
        }
        ++pieces;
    }
    return good && (pieces % 2) == 0;  // an unpaired last key is dropped
}

// Shared body of the diagnostic fan-out.
ResultCode diagnosticFanOut(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved,
                            const char *pFormat, va_list args, bool secondSlotRule) {
    if (pLogger == nullptr || level > pLogger->maxLevel || pFormat == nullptr) return kOk;
    if (pTag == nullptr) return kLogNullPointer;
    ResultCode last = kOk;
    forEachSink(pLogger, [&](int slot, const LogSinkSlot &sink) {
        if (sink.pIface->pfDiagnostic == nullptr) return;
        if (secondSlotRule && slot == 1 && level > 1) return;
        va_list copy;
        va_copy(copy, args);
        keepLast(&last, sink.pIface->pfDiagnostic(sink.pInstance, pTag, level, reserved, pFormat, copy));
        va_end(copy);
    });
    return last;
}

// Takes down a logger that its caller never receives: every opened device
// is asked to close, a failing close cannot keep the logger, and the logger
// is freed.
void discardLogger(Logger *pLogger) {
    for (LogSinkSlot &device : pLogger->devices) {
        if (device.pIface != nullptr && device.pInstance != nullptr && device.pIface->pfObjClose != nullptr)
            device.pIface->pfObjClose(device.pInstance);
    }
    heap_Free(pLogger->pHeap, pLogger);
}

}  // namespace

ResultCode log_KeyValuesSplit(Heap *pHeap, const char *pFormat, va_list args, LogKeyValues *pResult) {
    *pResult = LogKeyValues{0, nullptr, nullptr, nullptr};
    if (pFormat == nullptr) return kOk;
    uint32_t maxPairs = countConversions(pFormat) / 2;
    if (maxPairs > 0) {
        pResult->pText = static_cast<char *>(heap_Malloc(pHeap, kLogKeyValueBytes));
        auto *ppArrays = static_cast<const char **>(heap_Malloc(pHeap, sizeof(const char *) * 2 * maxPairs));
        if (pResult->pText == nullptr || ppArrays == nullptr) {
            heap_Free(pHeap, pResult->pText);
            heap_Free(pHeap, ppArrays);
            pResult->pText = nullptr;
            return kLogNoMemory;
        }
        pResult->ppKeys = ppArrays;
        pResult->ppValues = ppArrays + maxPairs;
    }
    va_list copy;
    va_copy(copy, args);
    bool good = walkFormat(pFormat, &copy, pResult, maxPairs);
    va_end(copy);
    return good ? kOk : kLogInvalidArg;
}

void log_KeyValuesFree(Heap *pHeap, LogKeyValues *pResult) {
    heap_Free(pHeap, pResult->pText);
    heap_Free(pHeap, pResult->ppKeys);
    *pResult = LogKeyValues{0, nullptr, nullptr, nullptr};
}

// ---------------------------------------------------------------- set-up

ResultCode log_ConfigCreate(void *pContext, uint32_t contextTag, uint32_t, LogConfig **ppConfig) {
    if (ppConfig == nullptr) return kLogNullPointer;
    const ServiceContext *pCtx = nullptr;
    if (rc_Failed(ctx_GetFromHandle(pContext, contextTag, &pCtx))) return kLogInvalidHandle;
    auto *pConfig = static_cast<LogConfig *>(heap_Calloc(pCtx->pHeap, 1, sizeof(LogConfig)));
    if (pConfig == nullptr) return kLogNoMemory;
    pConfig->hContext = HandlePair{pContext, contextTag};
    // The data package has no "logging" section, so there are no keys that
    // would give the devices their words. A module name the registry does
    // not know leaves its slot empty, unreported.
    for (int i = 0; i < kLogDeviceSlots; ++i) {
        ModuleKind kind = ModuleKind::Service;
        const ComponentInterface *pModule = nullptr;
        if (kDeviceModules[i] == nullptr || rc_Failed(brk_ModuleKindOf(pCtx->pPackage, kDeviceModules[i], &kind)) ||
            kind != ModuleKind::LogDevice ||
            rc_Failed(brk_InterfaceQueryEx(pCtx->pPackage, kDeviceModules[i], 1, 0, nullptr, &pModule)))
            continue;
        pConfig->slots[i].pModule = pModule;
        pConfig->slots[i].pIface = asLogDevice(pModule);
    }
    *ppConfig = pConfig;
    return kOk;
}

ResultCode log_ConfigDestroy(LogConfig *pConfig) {
    if (pConfig == nullptr) return kOk;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pConfig->hContext, &pCtx);
    if (rc_Failed(rc) || pCtx->pHeap == nullptr) return kLogInvalidHandle;
    for (LogConfigSlot &slot : pConfig->slots) {
        if (slot.pModule == nullptr || pCtx->pPackage == nullptr) continue;
        rc = brk_InterfaceRelease(pCtx->pPackage, slot.pModule);
        if (rc_Failed(rc)) return rc;
        slot = LogConfigSlot{nullptr, nullptr, nullptr, nullptr};
    }
    heap_Free(pCtx->pHeap, pConfig);
    return kOk;
}

ResultCode log_ConfigSetDevice(LogConfig *pConfig, int slot, const LogDeviceInterface *pIface, void *pWordA,
                               void *pWordB) {
    if (pConfig == nullptr || slot < 0 || slot >= kLogDeviceSlots) return kLogInvalidArg;
    pConfig->slots[slot].pIface = pIface;
    pConfig->slots[slot].pWordA = pWordA;
    pConfig->slots[slot].pWordB = pWordB;
    return kOk;
}

ResultCode log_Create(const LogConfig *pConfig, Heap *pHeap, Logger **ppLogger) {
    if (ppLogger == nullptr) return kLogNullPointer;
    *ppLogger = nullptr;
    if (pConfig == nullptr) return kOk;
    if (pHeap == nullptr) {
        const ServiceContext *pCtx = nullptr;
        ctx_GetFromHandle(pConfig->hContext, &pCtx);
        pHeap = pCtx->pHeap;
    }
    auto *pLogger = static_cast<Logger *>(heap_Calloc(pHeap, 1, sizeof(Logger)));
    if (pLogger == nullptr) return kLogNoMemory;
    pLogger->pHeap = pHeap;
    pLogger->maxLevel = 1;
    for (int i = 0; i < kLogDeviceSlots; ++i) {
        const LogConfigSlot &slot = pConfig->slots[i];
        if (slot.pIface == nullptr) continue;
        LogSinkSlot &device = pLogger->devices[i];
        device.pIface = slot.pIface;
        if (slot.pIface->pfObjOpen != nullptr) {
            ResultCode rc = slot.pIface->pfObjOpen(slot.pWordA, slot.pWordB, &device.pInstance);
            if (rc_Failed(rc)) {
                device = LogSinkSlot{nullptr, nullptr};
                discardLogger(pLogger);
                return rc;
            }
        }
        if (slot.pIface->pfGetLevel != nullptr) {
            int32_t level = slot.pIface->pfGetLevel(device.pInstance);
            if (level > pLogger->maxLevel) pLogger->maxLevel = level;
        }
    }
    *ppLogger = pLogger;
    return kOk;
}

ResultCode log_SetListener(Logger *pLogger, void *pInstance, const LogDeviceInterface *pIface) {
    if (pLogger == nullptr) return kOk;
    if (pLogger->listener.pIface != nullptr) return kLogFailure;
    pLogger->listener = LogSinkSlot{pInstance, pIface};
    if (pIface != nullptr && pIface->pfGetLevel != nullptr) {
        int32_t level = pIface->pfGetLevel(pInstance);
        if (level > pLogger->maxLevel) pLogger->maxLevel = level;
    }
    return kOk;
}

ResultCode log_Destroy(Logger *pLogger) {
    if (pLogger == nullptr) return kOk;
    for (LogSinkSlot &device : pLogger->devices) {
        if (device.pIface == nullptr || device.pInstance == nullptr || device.pIface->pfObjClose == nullptr)
            continue;
        ResultCode rc = device.pIface->pfObjClose(device.pInstance);
        if (rc_Failed(rc)) return rc;
        device.pInstance = nullptr;  // a later retry does not close it twice
    }
    heap_Free(pLogger->pHeap, pLogger);
    return kOk;
}

// ---------------------------------------------------------------- reporting

ResultCode log_Diagnostic(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved,
                          const char *pFormat, ...) {
    if (pLogger == nullptr || level > pLogger->maxLevel || pFormat == nullptr) return kOk;
    va_list args;
    va_start(args, pFormat);
    ResultCode rc = diagnosticFanOut(pLogger, pTag, level, reserved, pFormat, args, true);
    va_end(args);
    return rc;
}

ResultCode log_DiagnosticV(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved,
                           const char *pFormat, va_list args) {
    return diagnosticFanOut(pLogger, pTag, level, reserved, pFormat, args, false);
}

ResultCode log_ErrorV(Logger *pLogger, const char *pTag, uint32_t messageId, const char *pKeyValueFormat,
                      va_list args) {
    if (pLogger == nullptr) return kOk;
    if (pTag == nullptr) return kLogNullPointer;
    LogKeyValues pairs{};
    log_KeyValuesSplit(pLogger->pHeap, pKeyValueFormat, args, &pairs);  // a bad split still reports
    ResultCode last = kOk;
    forEachSink(pLogger, [&](int, const LogSinkSlot &sink) {
        if (sink.pIface->pfError == nullptr) return;
        keepLast(&last,
                 sink.pIface->pfError(sink.pInstance, pTag, messageId, pairs.count, pairs.ppKeys, pairs.ppValues));
    });
    log_KeyValuesFree(pLogger->pHeap, &pairs);
    return last;
}

ResultCode log_Error(Logger *pLogger, const char *pTag, uint32_t messageId, const char *pKeyValueFormat, ...) {
    if (pLogger == nullptr) return kOk;
    va_list args;
    va_start(args, pKeyValueFormat);
    ResultCode rc = log_ErrorV(pLogger, pTag, messageId, pKeyValueFormat, args);
    va_end(args);
    return rc;
}

ResultCode log_Content(Logger *pLogger, const char *pTag, int32_t level, uint32_t reserved, const char *pIdText,
                       const char *pContentType, const void *pData, uint32_t size) {
    if (pLogger == nullptr || level > pLogger->maxLevel) return kOk;
    if (pTag == nullptr || pData == nullptr) return kLogNullPointer;
    ResultCode last = kOk;
    forEachSink(pLogger, [&](int, const LogSinkSlot &sink) {
        if (sink.pIface->pfContent == nullptr) return;
        keepLast(&last, sink.pIface->pfContent(sink.pInstance, pTag, level, reserved, pIdText, pContentType,
                                               pData, size));
    });
    return last;
}

ResultCode log_EventV(Logger *pLogger, const char *pName, const char *pKeyValueFormat, va_list args) {
    if (pLogger == nullptr) return kOk;
    LogKeyValues pairs{};
    log_KeyValuesSplit(pLogger->pHeap, pKeyValueFormat, args, &pairs);
    ResultCode last = kOk;
    forEachSink(pLogger, [&](int, const LogSinkSlot &sink) {
        if (sink.pIface->pfEvent == nullptr) return;
        keepLast(&last, sink.pIface->pfEvent(sink.pInstance, pName, pairs.count, pairs.ppKeys, pairs.ppValues));
    });
    log_KeyValuesFree(pLogger->pHeap, &pairs);
    return last;
}

ResultCode log_Event(Logger *pLogger, const char *pName, const char *pKeyValueFormat, ...) {
    if (pLogger == nullptr) return kOk;
    va_list args;
    va_start(args, pKeyValueFormat);
    ResultCode rc = log_EventV(pLogger, pName, pKeyValueFormat, args);
    va_end(args);
    return rc;
}

int32_t log_GetLevel(Logger *pLogger) {
    if (pLogger == nullptr) return 0;
    int32_t level = 1;
    forEachSink(pLogger, [&](int, const LogSinkSlot &sink) {
        if (sink.pIface->pfGetLevel == nullptr) return;
        int32_t wanted = sink.pIface->pfGetLevel(sink.pInstance);
        if (wanted > level) level = wanted;
    });
    return level;
}

ResultCode log_Notify(Logger *pLogger, uintptr_t word) {
    if (pLogger == nullptr) return kOk;
    ResultCode last = kOk;
    forEachSink(pLogger, [&](int, const LogSinkSlot &sink) {
        if (sink.pIface->pfNotify == nullptr) return;
        keepLast(&last, sink.pIface->pfNotify(sink.pInstance, word));
    });
    return last;
}

}  // namespace nlex
