// The reference host: how a program embeds the library, step by step.
//
// 1. Give the library its callbacks (memory, locks, log) in an InstallInfo
//    and create an instance with nlex_Initialize.
// 2. Open an engine with nlex_Open, streaming the language package in
//    through a HostStream.
// 3. Set parameters (nlex_SetParamList) and load resources
//    (nlex_ResourceLoad) as needed.
// 4. Call nlex_Process once per sentence (a request carries one); free
//    what it returns with nlex_FreeTranscriptions and nlex_FreeNormOrth.
// 5. Take everything down in reverse: resources, engine, instance.
#include "nlex/nlex_host.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "nlex.h"

namespace nlexhost {

namespace {

// --- Memory: the library asks for every byte through these ----------------

void *hostAlloc(void *, size_t size) { return std::malloc(size); }
void *hostCalloc(void *, size_t count, size_t size) { return std::calloc(count, size); }
void *hostRealloc(void *, void *pBlock, size_t size) { return std::realloc(pBlock, size); }
void hostFree(void *, void *pBlock) { std::free(pBlock); }

constexpr HostMemoryInterface kMemory = {hostAlloc, hostCalloc, hostRealloc, hostFree};

// --- Locks: one recursive mutex per lock the library creates ---------------

// What the host answers when it cannot make a lock: the library's own code
// for out of memory, which the library hands back to its caller.
constexpr ResultCode kHostNoMemory = 0x8C10200Au;

ResultCode lockCreate(void *, void *, void **ppLock) {
    auto *pMutex = new (std::nothrow) std::recursive_mutex;
    if (pMutex == nullptr) return kHostNoMemory;
    *ppLock = pMutex;
    return 0;
}
ResultCode lockDestroy(void *pLock) {
    delete static_cast<std::recursive_mutex *>(pLock);
    return 0;
}
ResultCode lockEnter(void *pLock) {
    static_cast<std::recursive_mutex *>(pLock)->lock();
    return 0;
}
ResultCode lockLeave(void *pLock) {
    static_cast<std::recursive_mutex *>(pLock)->unlock();
    return 0;
}

constexpr HostCritSecInterface kLocks = {lockCreate, lockDestroy, lockEnter, lockLeave};

// --- Log: error reports and diagnostics, printed to the error file ---------

struct LogTarget {
    std::FILE *err;
    uint32_t level;    // the highest diagnostic level wanted
    uint32_t reports;  // error reports received so far
};

void logError(void *pUser, uint32_t messageId, const char *pText, uint32_t severity, uint32_t pairCount,
              const char *const *pKeys, const char *const *pValues) {
    auto *t = static_cast<LogTarget *>(pUser);
    ++t->reports;
    std::fprintf(t->err, "error %u (severity %u): %s", messageId, severity, pText != nullptr ? pText : "");
    for (uint32_t i = 0; i < pairCount; ++i) std::fprintf(t->err, " %s=%s", pKeys[i], pValues[i]);
    std::fprintf(t->err, "\n");
}

void logDiagnostic(void *pUser, uint32_t level, const char *pText) {
    auto *t = static_cast<LogTarget *>(pUser);
    std::fprintf(t->err, "[%u] %s\n", level, pText);
}

uint32_t logLevel(void *pUser) { return static_cast<LogTarget *>(pUser)->level; }

constexpr HostLogInterface kLog = {logError, logDiagnostic, logLevel};

// --- The package stream: a file read through stdio --------------------------

uint32_t streamRead(void *pBuffer, uint32_t elementSize, uint32_t elementCount, void *hStream) {
    return static_cast<uint32_t>(std::fread(pBuffer, elementSize, elementCount, static_cast<std::FILE *>(hStream)));
}
int streamStatus(void *hStream) { return std::ferror(static_cast<std::FILE *>(hStream)) != 0 ? 1 : 0; }

constexpr HostStream kStream = {streamRead, nullptr, nullptr, streamStatus};

// --- The command line -----------------------------------------------------------

constexpr const char *kUsage =
    "usage: nlex PACKAGE [-s NAME=VALUE]... [-r CONTENT-TYPE FILE]... [-v LEVEL] [--] [TEXT...]\n"
    "       nlex -h | --help\n";

constexpr const char *kHelp =
    "Transcribes each TEXT argument or, without TEXT, each non-empty line of\n"
    "standard input, one request each (one sentence), with the language data\n"
    "package PACKAGE.\n"
    "  -s NAME=VALUE        set the engine parameter NAME to VALUE\n"
    "  -r CONTENT-TYPE FILE load FILE as a resource of CONTENT-TYPE\n"
    "  -v LEVEL             print the library's diagnostics up to LEVEL\n"
    "  -h, --help           print this help\n"
    "  --                   every later argument is PACKAGE or TEXT\n"
    "Exit status: 0 when every call succeeded, 1 when one failed, 2 for a wrong\n"
    "command line.\n";

struct Resource {
    std::string contentType;
    std::string file;
};

struct Options {
    const char *pPackage = nullptr;
    std::vector<ParamRecord> params;
    std::vector<Resource> resources;
    uint32_t level = 0;
    bool hasText = false;            // false: read standard input
    std::vector<std::string> texts;  // one request each
};

enum class Parsed { Run, Help, Wrong };

bool parseParam(const std::string &arg, ParamRecord *pRec) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq >= sizeof(pRec->name) || arg.size() - eq - 1 >= sizeof(pRec->value))
        return false;
    *pRec = ParamRecord{};
    std::memcpy(pRec->name, arg.data(), eq);
    std::memcpy(pRec->value, arg.data() + eq + 1, arg.size() - eq - 1);
    return true;
}

// A whole decimal number that fits in 32 bits; nothing else.
bool parseLevel(const std::string &arg, uint32_t *pLevel) {
    if (arg.empty()) return false;
    uint64_t value = 0;
    for (char c : arg) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX) return false;
    }
    *pLevel = static_cast<uint32_t>(value);
    return true;
}

// The number of arguments an option takes; -1 for an unknown option.
int optionArguments(const std::string &option) {
    if (option == "-s" || option == "-v") return 1;
    if (option == "-r") return 2;
    return -1;
}

// Options may stand anywhere before "--"; every other argument is an
// operand: the first is the package, the others the text. An empty
// argument is text too (an empty request), so an explicit "" never means
// standard input.
Parsed parseArgs(int argc, const char *const *argv, Options *pOpt, std::FILE *err) {
    std::vector<const char *> operands;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (optionsEnded || a.empty() || a[0] != '-') {
            operands.push_back(argv[i]);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h" || a == "--help") return Parsed::Help;
        const int wanted = optionArguments(a);
        if (wanted < 0) {
            std::fprintf(err, "nlex: unknown option \"%s\"\n", argv[i]);
            return Parsed::Wrong;
        }
        if (argc - 1 - i < wanted) {
            std::fprintf(err, "nlex: the option %s needs %s\n", argv[i], wanted == 1 ? "an argument" : "two arguments");
            return Parsed::Wrong;
        }
        if (a == "-s") {
            ParamRecord rec;
            if (!parseParam(argv[++i], &rec)) {
                std::fprintf(err, "nlex: expected NAME=VALUE (each below 128 bytes), got \"%s\"\n", argv[i]);
                return Parsed::Wrong;
            }
            pOpt->params.push_back(rec);
        } else if (a == "-r") {
            pOpt->resources.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else if (!parseLevel(argv[++i], &pOpt->level)) {
            std::fprintf(err, "nlex: expected LEVEL as a decimal number, got \"%s\"\n", argv[i]);
            return Parsed::Wrong;
        }
    }
    if (operands.empty()) {
        std::fprintf(err, "nlex: missing the PACKAGE operand\n");
        return Parsed::Wrong;
    }
    pOpt->pPackage = operands[0];
    pOpt->hasText = operands.size() > 1;
    for (size_t k = 1; k < operands.size(); ++k) pOpt->texts.emplace_back(operands[k]);
    return Parsed::Run;
}

bool readFile(const std::string &path, std::string *pData) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    pData->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// --- One engine's work ------------------------------------------------------------

// The name of a result code's condition (bits 0-12).
std::string conditionName(ResultCode rc) {
    switch (NLEX_RC_CONDITION(rc)) {
        case NLEX_COND_FAILURE: return "failure";
        case NLEX_COND_NOT_SUPPORTED: return "not supported";
        case NLEX_COND_DUPLICATE: return "duplicate";
        case NLEX_COND_END_OF_DATA: return "end of data";
        case NLEX_COND_BAD_DATA: return "bad data";
        case NLEX_COND_NULL_POINTER: return "null pointer";
        case NLEX_COND_INVALID_ARG: return "invalid argument";
        case NLEX_COND_INVALID_HANDLE: return "invalid handle";
        case NLEX_COND_BUFFER_SMALL: return "buffer too small";
        case NLEX_COND_OUT_OF_MEMORY: return "out of memory";
        case NLEX_COND_NO_MODULE: return "no such module";
        case NLEX_COND_BUSY: return "busy";
        case NLEX_COND_NOT_FOUND: return "not found";
        case NLEX_COND_END_OF_ITER: return "end of iteration";
        case NLEX_COND_BAD_HEADER: return "bad header";
        default: {
            char name[32];
            std::snprintf(name, sizeof(name), "condition 0x%X", NLEX_RC_CONDITION(rc));
            return name;
        }
    }
}

bool report(std::FILE *err, const char *pCall, ResultCode rc) {
    if (NLEX_SUCCEEDED(rc)) return true;
    std::fprintf(err, "nlex: %s failed with 0x%08X (%s)\n", pCall, rc, conditionName(rc).c_str());
    return false;
}

// What a failed nlex_Open most likely means. The package is read before the
// engine's logger exists, so a package refused as it is read comes without
// any report of the library: the code is all there is to go by.
const char *openHint(ResultCode rc, bool reported) {
    switch (NLEX_RC_CONDITION(rc)) {
        case NLEX_COND_BAD_DATA:
            return reported ? "the package holds data the engine cannot read (see the reports above)"
                            : "the package was refused as it was read: the file may be cut short or empty, "
                              "have the wrong magic or a version above 5.2.1, or hold an empty entry";
        case NLEX_COND_END_OF_DATA: return "the package lacks an entry the engine needs (see the reports above)";
        case NLEX_COND_NO_MODULE: return "the pipeline names a module this library does not have";
        case NLEX_COND_OUT_OF_MEMORY: return "the package or the engine did not fit in memory";
        default: return nullptr;
    }
}

// One request (one sentence) through the engine, its results printed and
// freed.
bool transcribe(HandlePair hEngine, const std::string &text, std::FILE *out, std::FILE *err) {
    Transcription *pList = nullptr;
    uint32_t count = 0;
    char *pOrth = nullptr;
    uint32_t kind = 0;
    ResultCode rc = nlex_Process(hEngine.pObj, hEngine.tag, text.c_str(), &pList, &count, &pOrth, &kind);
    if (!report(err, "nlex_Process", rc)) return false;
    std::fprintf(out, "orthography: %s\n", pOrth != nullptr ? pOrth : "");
    for (uint32_t i = 0; i < count; ++i) std::fprintf(out, "%u cost %u: %s\n", i + 1, pList[i].cost, pList[i].text);
    // The results live in the engine's heap: hand them back before closing.
    if (pList != nullptr) nlex_FreeTranscriptions(hEngine.pObj, hEngine.tag, pList, count);
    if (pOrth != nullptr) nlex_FreeNormOrth(hEngine.pObj, hEngine.tag, pOrth);
    return true;
}

bool transcribeAll(HandlePair hEngine, const Options &opt, std::FILE *in, std::FILE *out, std::FILE *err) {
    bool ok = true;
    if (opt.hasText) {
        for (const std::string &text : opt.texts) ok = transcribe(hEngine, text, out, err) && ok;
        return ok;
    }
    std::string line;
    for (int c; (c = std::fgetc(in)) != EOF || !line.empty();) {
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) ok = transcribe(hEngine, line, out, err) && ok;
        line.clear();
        if (c == EOF) break;
    }
    return ok;
}

// Parameters, resources and texts on an open engine.
bool useEngine(HandlePair hEngine, const Options &opt, std::FILE *in, std::FILE *out, std::FILE *err) {
    if (!opt.params.empty() &&
        !report(err, "nlex_SetParamList",
                nlex_SetParamList(hEngine.pObj, hEngine.tag, opt.params.data(),
                                  static_cast<uint32_t>(opt.params.size()))))
        return false;
    std::vector<HandlePair> loaded;
    bool ok = true;
    for (const Resource &r : opt.resources) {
        std::string data;
        if (!readFile(r.file, &data) || data.empty()) {
            std::fprintf(err, "nlex: cannot read the resource %s\n", r.file.c_str());
            ok = false;
            break;
        }
        HandlePair hResource{};
        ok = report(err, "nlex_ResourceLoad",
                    nlex_ResourceLoad(hEngine.pObj, hEngine.tag, r.contentType.c_str(),
                                      static_cast<uint32_t>(data.size()), data.data(), &hResource));
        if (!ok) break;
        loaded.push_back(hResource);
    }
    if (ok) ok = transcribeAll(hEngine, opt, in, out, err);
    for (HandlePair h : loaded) nlex_ResourceUnload(hEngine.pObj, hEngine.tag, h.pObj, h.tag);
    return ok;
}

}  // namespace

int run(int argc, const char *const *argv, std::FILE *in, std::FILE *out, std::FILE *err) {
    Options opt;
    switch (parseArgs(argc, argv, &opt, err)) {
        case Parsed::Run: break;
        case Parsed::Help:
            std::fprintf(out, "%s%s", kUsage, kHelp);
            return 0;
        case Parsed::Wrong:
            std::fprintf(err, "%s", kUsage);
            return 2;
    }
    LogTarget log{err, opt.level, 0};

    // 1. The instance, over this program's callbacks.
    InstallInfo install{};
    install.version = NLEX_INSTALL_VERSION;
    install.pMemory = &kMemory;
    install.pCritSec = &kLocks;
    install.pLog = &kLog;
    install.pLogUser = &log;
    HandlePair hInstance{};
    if (!report(err, "nlex_Initialize", nlex_Initialize(&install, &hInstance))) return 1;

    // 2. The engine, from the package file (read completely during the call).
    bool ok = false;
    std::FILE *pPackage = std::fopen(opt.pPackage, "rb");
    HandlePair hEngine{};
    if (pPackage == nullptr) {
        std::fprintf(err, "nlex: cannot open the package %s\n", opt.pPackage);
    } else {
        const uint32_t reportsBefore = log.reports;
        const ResultCode rc = nlex_Open(hInstance.pObj, hInstance.tag, nullptr, &log, &kStream, pPackage, &hEngine);
        std::fclose(pPackage);
        ok = report(err, "nlex_Open", rc);
        const char *pHint = ok ? nullptr : openHint(rc, log.reports != reportsBefore);
        if (pHint != nullptr) std::fprintf(err, "nlex: %s: %s\n", opt.pPackage, pHint);
    }

    // 3 and 4. Parameters, resources and the texts.
    if (ok) ok = useEngine(hEngine, opt, in, out, err);

    // 5. Down in reverse order.
    if (hEngine.pObj != nullptr) ok = report(err, "nlex_Close", nlex_Close(hEngine.pObj, hEngine.tag)) && ok;
    ok = report(err, "nlex_UnInitialize", nlex_UnInitialize(hInstance.pObj, hInstance.tag)) && ok;
    return ok ? 0 : 1;
}

}  // namespace nlexhost
