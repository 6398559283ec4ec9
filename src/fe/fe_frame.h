// The front-end module frame: what every module of the rule engine, the
// sentence-analysis, text-normalisation and pronunciation stages is built
// on.
//
// Each module has one constant row in the module table (fe_frame.cpp): its
// registry name, log tag, result-code module, handle tag, message block and
// the shared objects it fetches by name, in fetch order. From that row the
// frame gives the module its GetInterface, its ObjOpen/ObjClose/ObjReopen
// and the handle check that opens every operation:
//
//   ObjOpen   refuses a null output (condition 0x07; "phonmap" 0x06), sets
//             the output to {null, 0} first, resolves the context, fetches
//             the shared objects in the module's order (releasing those
//             already fetched when one fails), allocates the zeroed module
//             object (its "Out of memory" report and condition 0x0A on
//             failure, nothing left referenced), fills the head and runs the
//             module's configure step; a configure failure releases the
//             shared objects, frees the object and is returned as it came.
//   ObjClose  handle check, the shared objects released in fetch order, the
//             module's own release step, the object freed; 0.
//   ObjReopen handle check, then the module's re-read step (if any).
//
// The handle check requires the module's tag and a non-null pointer that is
// a multiple of 4; a failure is the module's condition 0x08 ("phonmap"
// passes the runtime's 0x81706008 on) and touches nothing.
//
// Every module object begins with an FeObjectHead: the engine's service
// context, then one slot per shared object in the module's fetch order (the
// object's pair and operation table; for "LINGDB" and "SYNTHSTREAM" only the
// table is of use, the pair a stage works on is the one Process and
// ProcessStart are given). The module's own fields follow and start at 0.
//
// Helpers every module of these subsystems shares: the data-version flag,
// the "usetntag" flag, the domain-variant rule for running depes modules,
// and the level-5 dumps of the layers a stage sets and reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/component.h"
#include "runtime/context.h"

namespace nlex {

// The modules of the frame, in the module table's order.
enum class FeModule : uint8_t {
    Depes,
    InitLingDb,
    DeinitLingDb,
    Global,
    Hmogrph,
    NormOut,
    Phrasing,
    Pos,
    AbbrTn,
    PuncSpTn,
    TokenTn,
    UnixLit,
    OneWord,
    PhonMap,
    PhonMapMrk,
    Count,
};

inline constexpr size_t kFeMaxShared = 4;

// Names of the shared objects the modules fetch.
inline constexpr char kFeLingDb[] = "LINGDB";
inline constexpr char kFeSynthStream[] = "SYNTHSTREAM";
inline constexpr char kFeDctLkp[] = "FE_DCTLKP";
inline constexpr char kFeDepes[] = "FE_DEPES";
inline constexpr char kFePhonMap[] = "PHONMAP";

// One row of the module table.
struct FeModuleInfo {
    const char *pRegistryName;  // null for the two modules nothing can open
    const char *pLogTag;        // also the object name of a service
    Module module;              // module number of the result codes
    uint32_t headerId;          // id of the module header (differs for "fe/fe_oneword")
    uint32_t handleTag;
    uint32_t firstMessage;      // the block's first and last message ids
    uint32_t lastMessage;
    uint32_t outOfMemoryMessage;
    uint32_t invalidArgMessage;
    const char *shared[kFeMaxShared];  // fetch order, null-padded
    uint8_t sharedCount;
    bool fetchAfterAllocation;  // "fe/tokentn" allocates its object first
    uint32_t nullOutputCondition;
    bool passesHandleFailure;   // "phonmap" returns the runtime's code unchanged
};

const FeModuleInfo &fe_ModuleInfo(FeModule module);

// The constant header record of a module: its name is the log tag.
struct ModuleHeader {
    char name[256];
    char version[256];
    uint32_t id;
};

ModuleHeader fe_ModuleHeader(FeModule module);

struct FeSharedObject {
    HandlePair hObject;
    const ComponentInterface *pIface;
};

struct FeObjectHead {
    const ServiceContext *pContext;
    FeSharedObject shared[kFeMaxShared];
};

// The module's own steps; any may be null. Configure runs at the end of
// ObjOpen (configuration reads), Release in ObjClose before the object is
// freed and after a failed configure, Reread in ObjReopen.
struct FeModuleSteps {
    ResultCode (*pfConfigure)(FeObjectHead *pHead);
    void (*pfRelease)(FeObjectHead *pHead);
    ResultCode (*pfReread)(FeObjectHead *pHead);
};

// A code of the module with the given condition.
inline ResultCode fe_Code(const FeModuleInfo &info, uint32_t condition) { return rc_Make(info.module, condition); }

// Versions 0 and 1 give `pTable`; a higher version the module's condition
// 0x01 with nothing stored; a null output condition 0x07.
ResultCode fe_GetInterface(const FeModuleInfo &info, const ComponentInterface *pTable, uint32_t version,
                           const ComponentInterface **ppIface);

// `objectSize` is the size of the module's object, which begins with an
// FeObjectHead.
ResultCode fe_ObjOpen(const FeModuleInfo &info, const FeModuleSteps &steps, size_t objectSize, void *pContext,
                      uint32_t contextTag, HandlePair *phObject);
ResultCode fe_ObjClose(const FeModuleInfo &info, const FeModuleSteps &steps, void *pObj, uint32_t tag);
ResultCode fe_ObjReopen(const FeModuleInfo &info, const FeModuleSteps &steps, void *pObj, uint32_t tag);

// The object behind a pair, or null with *pRc the module's failure.
FeObjectHead *fe_CheckHandle(const FeModuleInfo &info, void *pObj, uint32_t tag, ResultCode *pRc);

// The object operations and the stream-free ProcessStart and ProcessEnd of
// a stage that works on the database alone, for its operation table: the
// frame's open, close and reopen with the module's steps and object size,
// and a start and end that only check the handle.
template <FeModule M, const FeModuleSteps &Steps, size_t ObjectSize>
ResultCode fe_StageObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    return fe_ObjOpen(fe_ModuleInfo(M), Steps, ObjectSize, pContext, contextTag, phObject);
}
template <FeModule M, const FeModuleSteps &Steps>
ResultCode fe_StageObjClose(void *pObj, uint32_t tag) {
    return fe_ObjClose(fe_ModuleInfo(M), Steps, pObj, tag);
}
template <FeModule M, const FeModuleSteps &Steps>
ResultCode fe_StageObjReopen(void *pObj, uint32_t tag) {
    return fe_ObjReopen(fe_ModuleInfo(M), Steps, pObj, tag);
}
template <FeModule M>
ResultCode fe_StageCheckEnd(void *pObj, uint32_t tag) {
    ResultCode rc = kOk;
    fe_CheckHandle(fe_ModuleInfo(M), pObj, tag, &rc);
    return rc;
}
template <FeModule M>
ResultCode fe_StageCheckStart(void *pObj, uint32_t tag, void *, uint32_t) {
    return fe_StageCheckEnd<M>(pObj, tag);
}

// The Process of such a stage: the handle check, RESULTS_FULL, then `Run`
// on the object and the request's database pair.
template <FeModule M, ResultCode (*Run)(FeObjectHead *pHead, void *pDb, uint32_t dbTag)>
ResultCode fe_StageProcess(void *pObj, uint32_t tag, void *pDb, uint32_t dbTag, ProcessResult *pResult) {
    ResultCode rc = kOk;
    FeObjectHead *pHead = fe_CheckHandle(fe_ModuleInfo(M), pObj, tag, &rc);
    if (pHead == nullptr) return rc;
    if (pResult != nullptr) *pResult = RESULTS_FULL;
    return Run(pHead, pDb, dbTag);
}

// The whole operation table of such a stage, without resource words.
template <FeModule M, const FeModuleSteps &Steps, size_t ObjectSize,
          ResultCode (*Run)(FeObjectHead *pHead, void *pDb, uint32_t dbTag)>
inline constexpr StageInterface kFeDatabaseStage = {
    {{nullptr, nullptr}, nullptr, nullptr, fe_StageObjOpen<M, Steps, ObjectSize>, fe_StageObjClose<M, Steps>,
     fe_StageObjReopen<M, Steps>},
    nullptr, nullptr, nullptr, nullptr, nullptr, fe_StageCheckStart<M>, fe_StageProcess<M, Run>,
    fe_StageCheckEnd<M>,
};

// The slot of the shared object `pName`, null when the module fetches no
// object of that name.
const FeSharedObject *fe_Shared(const FeModuleInfo &info, const FeObjectHead *pHead, const char *pName);

// 1 when "fecfg" holds a supported "versioninfo", else 0; a failure of the
// version check is returned.
ResultCode fe_ReadDataVersionFlag(const FeSharedObject &dctLkp, uint8_t *pFlag);
// 1 when "fecfg" holds exactly one value for "usetntag" and it begins with
// '1', else 0; a failure of the look-up is returned.
ResultCode fe_ReadUseTnTagFlag(const FeSharedObject &dctLkp, uint8_t *pFlag);

// Runs the depes module `pModuleName` for a text of the normalisation
// domain `pDomain`: for a domain other than exactly "normal" (a null domain
// counts as "normal") first the module name followed by '_' and the domain,
// and when that fails the plain name, whose result is the result. The
// joined name is built in a heap block of its own size; when that block
// cannot be had, the module's "Out of memory" is reported and returned.
ResultCode fe_ExecDepesModule(const FeModuleInfo &info, const FeObjectHead *pHead, const FeSharedObject &depes,
                              const char *pModuleName, const char *pDomain);

// Level-5 dump of one layer: "<module> L<n>: <text>" for a layer a stage
// set (kind 'L') or "<module> O<n>: <text>" for one it read back (kind 'O'),
// the text cut at its length (layers carry no terminator) or at a NUL.
void fe_DumpLayer(const FeModuleInfo &info, const FeObjectHead *pHead, const char *pModuleName, char kind,
                  uint32_t number, const uint8_t *pText, uint16_t length);

}  // namespace nlex
