// A log listener for tests that keeps every report it is given: each
// diagnostic's tag, level and formatted text, each error's id and key/value
// pairs, and answers the level the test sets.
//
//     LogRecorder recorder{3};
//     ASSERT_EQ(recorder.attach(context->pLogger), kOk);
//     ...
//     EXPECT_EQ(recorder.count(20017), 1);
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log.h"

namespace nlex::test {

// The key/value pairs of one error report, in the order they were sent.
struct LogPairs : std::vector<std::pair<std::string, std::string>> {
    using std::vector<std::pair<std::string, std::string>>::at;
    // The value of the last pair with `key`; std::out_of_range when none has it.
    const std::string &at(const std::string &key) const;
};

class LogRecorder {
public:
    struct Diagnostic {
        std::string tag;
        int32_t level;
        std::string text;
        // "TAG: text", as a host sees the line.
        std::string line() const { return tag + ": " + text; }
    };
    struct Error {
        uint32_t id;
        LogPairs pairs;
        std::vector<std::string> keys;  // the keys of `pairs`, in order
    };

    explicit LogRecorder(int32_t wanted = 1) : level(wanted) {}
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    // Makes this recorder the listener of `pLogger` (log_SetListener's answer).
    ResultCode attach(Logger *pLogger) { return log_SetListener(pLogger, this, &kInterface); }

    // The number of errors with `id`, and the last of them (null for none).
    int count(uint32_t id) const;
    const Error *last(uint32_t id) const;

    std::vector<Diagnostic> diagnostics;
    std::vector<Error> errors;
    int32_t level;  // the GetLevel answer

private:
    __attribute__((format(printf, 5, 0))) static ResultCode onDiagnostic(void *pSelf, const char *pTag,
                                                                         int32_t lvl, uint32_t,
                                                                         const char *pFormat, va_list args);
    static ResultCode onError(void *pSelf, const char *, uint32_t id, uint32_t count, const char *const *pKeys,
                              const char *const *pValues);
    static int32_t onLevel(void *pSelf);

    static const LogDeviceInterface kInterface;
};

}  // namespace nlex::test
