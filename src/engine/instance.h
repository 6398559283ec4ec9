// The library instance: what nlex_Initialize builds from the host's install
// information and nlex_UnInitialize takes down. Engines opened in an instance
// share its lock provider, OS data access, module registry and catalogue.
#pragma once

#include <cstdint>

#include "engine/log_listener.h"
#include "runtime/context.h"

namespace nlex {

struct ModuleRegistry;

struct Instance {
    HandlePair hContext;
    ServiceContext *pContext;
    const HostMemoryInterface *pMemory;  // engines open their heaps over it
    LogListenerRecord listener;          // the instance logger's host listener
    ModuleRegistry *pRegistry;           // shared by the engines through their packages
    LogConfig *pLogConfig;               // shared by the instance's and the engines' loggers
    uint32_t openEngines;  // engines not yet closed; read and written atomically
    // Engines open caching heaps (heap_EnableCache). Tests that follow every
    // host allocation of an engine, or fail them one by one, turn it off.
    bool cacheEngineHeaps;
};

ResultCode instance_Resolve(void *pInstance, uint32_t tag, Instance **ppInstance);

// Engines count themselves in and out so that the instance is not taken down
// under them.
void instance_EngineOpened(Instance *pInstance);
void instance_EngineClosed(Instance *pInstance);

}  // namespace nlex
