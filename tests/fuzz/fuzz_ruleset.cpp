// libFuzzer target for the rule-set readers of "ttt/re": text and binary
// ("USRT") rule sets loaded from arbitrary bytes and applied. The library
// instance and the execution context are made once, over the C heap.
#include <cstdlib>

#include "engine/instance.h"
#include "fuzz/fuzz_ruleset_input.h"

namespace {

const HostMemoryInterface kMemory = {
    [](void *, size_t size) { return std::malloc(size); },
    [](void *, size_t count, size_t size) { return std::calloc(count, size); },
    [](void *, void *p, size_t size) { return std::realloc(p, size); },
    [](void *, void *p) { std::free(p); },
};
const HostCritSecInterface kLocks = {};

nlex::RetttExec *execution() {
    static nlex::RetttExec *pExec = [] {
        InstallInfo info{};
        info.version = NLEX_INSTALL_VERSION;
        info.pMemory = &kMemory;
        info.pCritSec = &kLocks;
        HandlePair hInstance{};
        nlex::RetttExec *p = nullptr;
        if (nlex_Initialize(&info, &hInstance) != 0) std::abort();
        auto *pInstance = static_cast<nlex::Instance *>(hInstance.pObj);
        if (nlex::rettt_ExecOpen(pInstance->hContext.pObj, pInstance->hContext.tag, &p) != 0) std::abort();
        return p;
    }();
    return pExec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    nlex::fuzz::fuzz_RulesetInput(execution(), pData, size);
    return 0;
}
