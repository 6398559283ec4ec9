// The pipeline: the ordered stages one engine runs for every request, built
// from the data package's pipeline definition, with the shared objects the
// same definition names.
//
// The definition is the header map of the "pipeline" document
// (runtime/hdr.h). Its HEADER sections:
//
//   BROKERSTRING  required; the pipeline's name, stored as the parameter
//                 "pipeline" and quoted in the messages.
//   COMPONENTS    required; children all named COMPONENT, each text a stage
//                 module of the registry ("pp/text", "fe/fe_oneword", ...),
//                 in stage order. A service module ("lingdb", "fe/fe_dctlkp",
//                 ...) cannot be a stage and is refused.
//   PARAMETERS    optional; each child sets the parameter of its name to its
//                 text, before any object or stage opens.
//   OBJECTS       optional; each child opens the service module of its text
//                 as the shared object of its name ("FE_DCTLKP" ->
//                 "fe/fe_dctlkp") and registers it in the engine's object
//                 container, before the stages open.
//   RESOURCES     optional; children named RESOURCE, each text a URI with the
//                 attribute "content-type", loaded into the first stage that
//                 takes that content type once every stage is open.
//
// pipeline_ObjOpen builds all of that in this order; pipeline_ObjClose closes
// the stages from the last to the first. The shared objects outlive the
// pipeline: the engine closes them after it, with pipeline_NamedObjCloseAll
// over the list of names that pipeline_NamedObjOpen filled.
//
// Stage tables may lack any operation: every word is tested before it is
// called (the Process loop does the same).
//
// Timing statistics: a pipeline collects them when the logger's level is at
// least 2 at open; the fields hStats and ppTimerNames hold them and the
// timing hooks in pipeline.cpp are where they are started, stopped and
// reported.
//
// Logs under "NLEXAPI"; messages 16000-16101. Codes carry module number
// 0xC1: 0x8C102004 a malformed definition, 0x8C102006 a null pipeline,
// 0x8C102007 a missing argument or BROKERSTRING, 0x8C102008 a resource no
// stage owns, 0x8C10200A out of memory, 0x8C10200D an unknown module,
// 0x8C102014 no stage takes a content type. Codes of callees (the registry,
// the containers, the stages) pass through unchanged.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/map.h"
#include "runtime/vector.h"

namespace nlex {

struct PipelineStage {
    char *pModuleName;
    const ComponentInterface *pIface;  // a stage table (component_AsStage)
    HandlePair hObject;                // null until the stage is open
};

struct Pipeline {
    HandlePair hContext;  // the engine's
    PipelineStage **ppStages;
    uint16_t stageCount;
    HandlePair hStats;    // timing statistics, null when not collected
    char **ppTimerNames;  // stageCount + 3 names while timing, else null
};

// Builds the pipeline of `pDefinition` in the context (the engine's). The
// named-object list (see pipeline_NamedObjListCreate) receives the objects
// of OBJECTS; it may be null. *ppPipeline is null until success. A failed
// build closes what it opened of the pipeline; objects opened from OBJECTS
// stay registered and listed for the engine to close.
ResultCode pipeline_ObjOpen(void *pContext, uint32_t contextTag, const Map *pDefinition, Vector *pNamedObjects,
                            Pipeline **ppPipeline);
// Closes every open stage, last first, going on after failures; frees the
// pipeline. The first failure is returned. Null 0x8C102006.
ResultCode pipeline_ObjClose(Pipeline *pPipeline);

// The first stage, in order, whose GetMimeTypes lists a type that is the
// requested one, or the part of it before ';'.
ResultCode pipeline_FindComponentByMimeType(Pipeline *pPipeline, const char *pContentType, PipelineStage **ppStage);
// Hands the data (or the URI, with no data) to the first stage that takes
// the content type; *phResource, when given, receives the stage's resource
// handle. `quiet` keeps a stage failure of condition 0x40C unreported.
ResultCode pipeline_ResourceLoad(Pipeline *pPipeline, int quiet, const char *pContentType, const char *pUri,
                                 const void *pData, uint32_t size, void *pReserved, uint32_t reservedTag,
                                 HandlePair *phResource);
// Offers the resource to each stage in order until one takes it back.
ResultCode pipeline_ResourceUnload(Pipeline *pPipeline, void *pResource, uint32_t resourceTag);

// The named-object list: a Vector of owned NUL-terminated names (elements
// of type char *), freed with vector_Destroy. Allocation failure
// 0x8C10200A.
ResultCode pipeline_NamedObjListCreate(Heap *pHeap, Vector **ppList);
// Opens the service module `pModuleName` as the shared object `pObjectName`
// and registers it in the context's object container, appending the name to
// the list when one is given. A name already registered is not opened again:
// its object is re-opened through ObjReopen when it has one.
ResultCode pipeline_NamedObjOpen(void *pContext, uint32_t contextTag, const char *pObjectName,
                                 const char *pModuleName, Vector *pNamedObjects);
// Closes every listed object that the container still holds, last first,
// then unregisters them. The last failure is returned.
ResultCode pipeline_NamedObjCloseAll(void *pContext, uint32_t contextTag, Vector *pNamedObjects);

// A copy of `pText` from the heap, or null.
char *pipeline_StrDup(Heap *pHeap, const char *pText);

}  // namespace nlex
