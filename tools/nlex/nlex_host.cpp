// The reference host: how a program embeds the library, step by step.
//
// 1. Give the library its callbacks (memory, locks, log) in an InstallInfo
//    and create an instance with nlex_Initialize.
// 2. Open an engine with nlex_Open, streaming the language package in
//    through a HostStream.
// 3. Set parameters (nlex_SetParamList) and load resources
//    (nlex_ResourceLoad) as needed.
// 4. Call nlex_Process once per sentence; free what it returns with
//    nlex_FreeTranscriptions and nlex_FreeNormOrth.
// 5. Take everything down in reverse: resources, engine, instance.
#include "nlex/nlex_host.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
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

ResultCode lockCreate(void *, void *, void **ppLock) {
    *ppLock = new std::recursive_mutex;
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
    uint32_t level;  // the highest diagnostic level wanted
};

void logError(void *pUser, uint32_t messageId, const char *pText, uint32_t severity, uint32_t pairCount,
              const char *const *pKeys, const char *const *pValues) {
    auto *t = static_cast<LogTarget *>(pUser);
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

struct Resource {
    std::string contentType;
    std::string file;
};

struct Options {
    const char *pPackage = nullptr;
    std::vector<ParamRecord> params;
    std::vector<Resource> resources;
    uint32_t level = 0;
    std::string text;  // empty: read standard input
};

bool parseParam(const std::string &arg, ParamRecord *pRec) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq >= sizeof(pRec->name) || arg.size() - eq - 1 >= sizeof(pRec->value))
        return false;
    *pRec = ParamRecord{};
    std::memcpy(pRec->name, arg.data(), eq);
    std::memcpy(pRec->value, arg.data() + eq + 1, arg.size() - eq - 1);
    return true;
}

bool parseArgs(int argc, const char *const *argv, Options *pOpt, std::FILE *err) {
    if (argc < 2) return false;
    pOpt->pPackage = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-s" && i + 1 < argc) {
            ParamRecord rec;
            if (!parseParam(argv[++i], &rec)) {
                std::fprintf(err, "nlex: expected NAME=VALUE (each below 128 bytes), got \"%s\"\n", argv[i]);
                return false;
            }
            pOpt->params.push_back(rec);
        } else if (a == "-r" && i + 2 < argc) {
            pOpt->resources.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else if (a == "-v" && i + 1 < argc) {
            pOpt->level = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            pOpt->text += (pOpt->text.empty() ? "" : " ") + a;
        }
    }
    return true;
}

bool readFile(const std::string &path, std::string *pData) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    pData->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// --- One engine's work ------------------------------------------------------------

bool report(std::FILE *err, const char *pCall, ResultCode rc) {
    if (NLEX_SUCCEEDED(rc)) return true;
    std::fprintf(err, "nlex: %s failed with 0x%08X\n", pCall, rc);
    return false;
}

// One sentence through the engine, its results printed and freed.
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
    if (!opt.text.empty()) return transcribe(hEngine, opt.text, out, err);
    bool ok = true;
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
    if (!parseArgs(argc, argv, &opt, err)) {
        std::fprintf(err, "usage: nlex PACKAGE [-s NAME=VALUE]... [-r CONTENT-TYPE FILE]... [-v LEVEL] [TEXT...]\n");
        return 2;
    }
    LogTarget log{err, opt.level};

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
        ok = report(err, "nlex_Open", nlex_Open(hInstance.pObj, hInstance.tag, nullptr, &log, &kStream, pPackage,
                                                &hEngine));
        std::fclose(pPackage);
    }

    // 3 and 4. Parameters, resources and the texts.
    if (ok) ok = useEngine(hEngine, opt, in, out, err);

    // 5. Down in reverse order.
    if (hEngine.pObj != nullptr) ok = report(err, "nlex_Close", nlex_Close(hEngine.pObj, hEngine.tag)) && ok;
    ok = report(err, "nlex_UnInitialize", nlex_UnInitialize(hInstance.pObj, hInstance.tag)) && ok;
    return ok ? 0 : 1;
}

}  // namespace nlexhost
