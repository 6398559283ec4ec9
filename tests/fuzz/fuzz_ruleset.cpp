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

// Made on the first input and kept for the life of the process.
struct State {
    HandlePair hInstance;
    nlex::RetttExec *pExec;
};

nlex::RetttExec *execution() {
    static State state = [] {
        InstallInfo info{};
        info.version = NLEX_INSTALL_VERSION;
        info.pMemory = &kMemory;
        info.pCritSec = &kLocks;
        State s{};
        if (nlex_Initialize(&info, &s.hInstance) != 0) std::abort();
        auto *pInstance = static_cast<nlex::Instance *>(s.hInstance.pObj);
        if (nlex::rettt_ExecOpen(pInstance->hContext.pObj, pInstance->hContext.tag, &s.pExec) != 0) std::abort();
        return s;
    }();
    return state.pExec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    nlex::fuzz::fuzz_RulesetInput(execution(), pData, size);
    return 0;
}
