// The module registry: the library's components by module name.
//
// Every component is one module with one GetInterface (engine/component.h).
// The registry knows the modules linked into the library by their names
// ("lingdb", "pp/text", "fe/fe_dctlkp", ...; the table in module_table.cpp),
// fetches a module's table on the first request and keeps it, with the class
// pair of its ClassOpen, in a cache for the life of the instance. The
// pipeline, the sequencer's word-parser look-up and the engine open reach
// every component through brk_InterfaceQuery on their data package, which
// refers to the instance's registry (engine/package.h).
//
// A name is matched exactly (case-sensitive). A module lists in the table
// only once it is built; every other name, and every name not of the
// library, answers 0x8C10200D without a report.
//
// The instance has one registry, shared by all its engines: its cache is
// guarded by a lock, held from the cache look-up to the cache insertion
// (GetInterface and ClassOpen included) and while the cache is emptied.
//
// Codes carry module number 0xC1, class 1; reports go out under "NLEXAPI":
// 200 "Out of memory" (cache insertion failed), 263 (a module's GetInterface
// or ClassOpen failed), 298 (lock creation failed), 300 (cache creation
// failed).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/component.h"

namespace nlex {

struct BrokerPackage;
struct ModuleRegistry;

// A stage's table continues with the stage operations (StageInterface); a
// service's with operations of its own. A log device's table is not a
// component table at all but a LogDeviceInterface (runtime/log.h), handed
// out through the same GetInterface; only the log configuration takes it.
enum class ModuleKind : uint32_t { Stage, Service, LogDevice };

// One module of the library: its name, kind and GetInterface.
struct ModuleRow {
    const char *pName;
    ModuleKind kind;
    GetInterfaceFn pfGetInterface;
};

// The modules linked into the library (module_table.cpp).
const ModuleRow *brk_ModuleTable(size_t *pCount);

// Opens the registry of the context (the instance's). Null output
// 0x8C102007; a context that does not resolve gives its code; out of memory
// 0x8C10200A; lock and cache failures give their own codes (messages 298 and
// 300) with nothing left made.
ResultCode brk_ObjOpen(void *pContext, uint32_t contextTag, void *pReserved1, void *pReserved2,
                       ModuleRegistry **ppRegistry);
// Empties the cache (every cached module's ClassClose), destroys the lock
// and frees the registry. Null 0x8C102008.
ResultCode brk_ObjClose(ModuleRegistry *pRegistry);

// The table of `pModuleName` for interface `version` (callers ask for 1),
// and, when phClass is given, the module's class pair. Both outputs are
// cleared first and written only on success. Null package 0x8C102008; null
// name or interface output 0x8C102007; an unknown name 0x8C10200D; a
// refused version gives the module's condition-1 code (message 263).
ResultCode brk_InterfaceQueryEx(BrokerPackage *pPackage, const char *pModuleName, uint32_t version,
                                uintptr_t reserved, HandlePair *phClass, const ComponentInterface **ppIface);
ResultCode brk_InterfaceQuery(BrokerPackage *pPackage, const char *pModuleName, uint32_t version,
                              HandlePair *phClass, const ComponentInterface **ppIface);
// The kind of `pModuleName` as its row gives it (test modules first): a
// caller that is about to use a table as a stage table asks this first, since
// a service's table continues with other operations. Null package 0x8C102008;
// null name or output 0x8C102007; an unknown name 0x8C10200D.
ResultCode brk_ModuleKindOf(BrokerPackage *pPackage, const char *pModuleName, ModuleKind *pKind);
// Hands back an interface: null package 0x8C102008, null interface
// 0x8C102007, else 0. The module stays in the cache.
ResultCode brk_InterfaceRelease(BrokerPackage *pPackage, const ComponentInterface *pIface);

// Configuration sections (asked for by the log configuration): the package
// holds none, so each answers 0x8C102001 whatever its arguments.
ResultCode brk_ConfigSectionOpen(BrokerPackage *pPackage, const char *pName, void **ppSection);
ResultCode brk_ConfigSectionNext(BrokerPackage *pPackage, void *pSection, const char **ppKey,
                                 const char **ppValue);
ResultCode brk_ConfigSectionClose(BrokerPackage *pPackage, void *pSection);

// Used by brk_DataPackageFree: when `pPackage` is the package of the
// registry's own context (the instance's), empties the module cache under
// the lock. A failure to enter the lock is returned, with *pLockFailed set,
// before anything changes; the package must then stay.
ResultCode brk_ReleaseInstancePackage(ModuleRegistry *pRegistry, const BrokerPackage *pPackage,
                                      bool *pLockFailed);

// --- Test seam -----------------------------------------------------------
//
// Tests give a registry modules of their own (fake stages and services) so
// that the pipeline can run scripted components. Not part of the host
// interface: the shared library exports only the nlex_* functions.
//
// A test module is a row and a class pair: when its table has no ClassOpen,
// the registry hands `hClass` to callers as the module's class pair, so the
// test's ObjOpen receives the test's own state. Test modules are looked up
// before the library's, so a fake can stand in for a built module. The rows
// must outlive the registry; a second call replaces the first. Set them
// before the first query of the names concerned (the cache keeps what it
// has fetched).
//
//     static const TestModule kFakes[] = {{{"fe/fake", ModuleKind::Stage, &fake_GetInterface}, {&script, 1}}};
//     brk_SetTestModules(instance->pRegistry, kFakes, 1);
struct TestModule {
    ModuleRow row;
    HandlePair hClass;
};

ResultCode brk_SetTestModules(ModuleRegistry *pRegistry, const TestModule *pModules, size_t count);

}  // namespace nlex
