// The recording log listener of the tests.
#include "support/log_recorder.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace nlex::test {

// Turns the logger's callbacks into lists that a test can query. Each callback gets the recorder
// back through pSelf, the pointer that attach registers, and the two report callbacks append to
// diagnostics or errors. Nothing here empties these lists, so reports sent before the step under
// test are counted too.
const std::string &LogPairs::at(const std::string &key) const {
    for (auto it = rbegin(); it != rend(); ++it)
        if (it->first == key) return it->second;
    throw std::out_of_range("no pair with key " + key);
}

int LogRecorder::count(uint32_t id) const {
    int n = 0;
    for (const Error &e : errors) n += e.id == id ? 1 : 0;
    return n;
}

// The result points into errors, so a further report may reallocate the vector and leave it
// dangling.
const LogRecorder::Error *LogRecorder::last(uint32_t id) const {
    for (auto it = errors.rbegin(); it != errors.rend(); ++it)
        if (it->id == id) return &*it;
    return nullptr;
}

ResultCode LogRecorder::onDiagnostic(void *pSelf, const char *pTag, int32_t lvl, uint32_t, const char *pFormat,
                                     va_list args) {
    va_list again;
    // The measuring pass uses up args, so the writing pass needs a copy made beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, pFormat, args);
    // The measured length excludes the terminator; a formatting error gives a negative n and is
    // recorded as empty text.
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, pFormat, again);
    va_end(again);
    static_cast<LogRecorder *>(pSelf)->diagnostics.push_back(Diagnostic{pTag, lvl, text});
    return kOk;
}

ResultCode LogRecorder::onError(void *pSelf, const char *, uint32_t id, uint32_t count, const char *const *pKeys,
                                const char *const *pValues) {
    Error e{id, {}, {}};
    for (uint32_t i = 0; i < count; ++i) {
        e.pairs.emplace_back(pKeys[i], pValues[i]);
        e.keys.emplace_back(pKeys[i]);
    }
    static_cast<LogRecorder *>(pSelf)->errors.push_back(e);
    return kOk;
}

int32_t LogRecorder::onLevel(void *pSelf) { return static_cast<LogRecorder *>(pSelf)->level; }

const LogDeviceInterface LogRecorder::kInterface = {
    .pfDiagnostic = &LogRecorder::onDiagnostic,
    .pfError = &LogRecorder::onError,
    .pfGetLevel = &LogRecorder::onLevel,
};

}  // namespace nlex::test
