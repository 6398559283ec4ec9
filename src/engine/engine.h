// The engine: what nlex_Open builds inside a library instance from the data
// package the host streams in, and what nlex_Close takes down again.
//
// An engine has its own heap (over the instance's host memory interface with
// the memory user pointer given to nlex_Open), its own service context with
// its data package, logger, parameter and object containers, and shares the
// instance's lock provider and OS data access. nlex_Open builds, in order:
//
//   1. the engine heap and the engine record;
//   2. the engine context, given the instance's OS data access;
//   3. the data package, read completely from the host stream;
//   4. the logger (attached to the host's log interface with the log user
//      word given to nlex_Open, when the instance has one);
//   5. the parameter container (failure: message 51003) and the object
//      container (51004);
//   6. the default parameters: "readmode" 1, "infiniteloopdetectlimit"
//      10000, "inputmimetype" "text/plain;charset=utf-8",
//      "numberoutputtranscriptions" "5", "transcriptionsbetweensilences"
//      "yes", "domaincategory" "normal", "foreignlanguage" "normal";
//   7. the pipeline definition: the package entry "pipeline" (missing:
//      message 275 and 0x8C102003), parsed as one header document up to its
//      first NUL or its end (a parse failure: message 51006; more than one
//      document: message 51005 and 0x8C102007);
//   8. the shared objects "SYNTHSTREAM" (module "synthstream", failure:
//      message 51007) and "LINGDB" (module "lingdb", 51008), registered in
//      the object container and referenced until close;
//   9. the pipeline, with the definition's parameters, objects, stages and
//      resources;
//  10. a reference to "FE_DCTLKP", which the definition's OBJECTS must open
//      (otherwise the object container's not-found code 0x8B602014) from a
//      lexicon service: the object of any other module answers every
//      look-up with 0x89802008, which fails the open at "phonversion";
//  11. the published parameters "supporteddomaincategories",
//      "supportedforeignlanguages" and "phonemealphabetversion", from the
//      "fecfg" keys "esctn", "esclang" and "phonversion" (exactly one value:
//      cut at the dictionary's separator, every '|' a blank; otherwise
//      "normal", "normal" and "10000"; a failed "phonversion" look-up fails
//      the open, and so does any look-up that runs out of memory or a value
//      that cannot be copied: 51000 and 0x8C10200A);
//  12. the engine's own stream set (51011) and linguistic database (51012),
//      which carry the data of every request.
//
// A failure once the context exists takes down what was built through the
// same path as nlex_Close and returns the first failure; the output handle
// is then {null, 0}. nlex_Close goes on past failures and takes everything
// down in reverse order. An instance counts its open engines and refuses to
// uninitialise while any is open.
//
// Reports go out under "NLEXAPI" (messages 51000-51022). An engine is used
// by one thread at a time; engines of one instance may run in parallel on
// different threads when the host's callbacks allow it.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "engine/instance.h"
#include "engine/log_listener.h"
#include "runtime/context.h"

namespace nlex {

struct Pipeline;
struct Vector;
struct ObjcRecord;

// The object names of the two shared objects every engine registers.
inline constexpr char kObjSynthStream[] = "SYNTHSTREAM";
inline constexpr char kObjLingDb[] = "LINGDB";
inline constexpr char kObjDctLkp[] = "FE_DCTLKP";

// The engine record, allocated zeroed from the engine heap; a null field
// (or a null pair) is a part not built.
struct Engine {
    Instance *pInstance;
    HandlePair hContext;
    ServiceContext *pContext;  // the engine heap is pContext->pHeap
    LogListenerRecord listener;
    Vector *pNamedObjects;                   // names of the objects this engine opened and registered
    const ComponentInterface *pStreamIface;  // of "SYNTHSTREAM"
    const ComponentInterface *pLingDbIface;  // of "LINGDB"
    Pipeline *pPipeline;
    HandlePair hStreams;   // the engine's own stream set, for its requests
    HandlePair hDatabase;  // the engine's own linguistic database
    // The object container references this engine holds until it closes.
    ObjcRecord *pStreamRecord;
    ObjcRecord *pLingDbRecord;
    ObjcRecord *pDctLkpRecord;
};

// The engine of a host handle: 0x8C102008 unless the tag is the engine tag
// and the pointer is not null.
ResultCode engine_Resolve(void *pEngine, uint32_t tag, Engine **ppEngine);

}  // namespace nlex
