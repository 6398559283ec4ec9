// The object interfaces of the user dictionaries.
//
// Two kinds of user dictionary exist: the editable "edct", whose entries live
// in memory and can be added, removed, saved, merged and enumerated, and the
// read-only compressed "cdct". Both are `InterfaceObject`s of the object
// runtime and hand out interface pointers by 32-bit id through their
// QueryInterface; every table below ends with the offset word that leads
// from an interface pointer back to the object (`iface_Object`), and every
// operation takes the object. The look-up interface is common to both kinds,
// so that whoever only looks words up need not know which it holds.
//
// The storage logs nothing; every operation answers an `EngineError`, which
// callers outside the storage turn into their own result code with
// err_ToResult.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lexicon/dstream.h"
#include "runtime/objrt.h"

namespace nlex {

// Interface ids; kIidBase (DCT_IID_BASE) is in runtime/objrt.h.
inline constexpr uint32_t kIidLookup = 0x18B54089;   // DCT_IID_LOOKUP: edct, cdct
inline constexpr uint32_t kIidKeyList = 0x18B53E23;  // DCT_IID_KEYLIST: edct, cdct
inline constexpr uint32_t kIidEdit = 0x13E96E46;     // DCT_IID_EDIT: edct
inline constexpr uint32_t kIidPersist = 0x18F37EAB;  // DCT_IID_PERSIST: edct
inline constexpr uint32_t kIidImport = 0x1F267872;   // DCT_IID_IMPORT: edct
inline constexpr uint32_t kIidEdct = 0x13E95E8D;     // DCT_IID_EDCT: edct

// Container format ids and the versions the dictionaries write and accept.
inline constexpr uint32_t kCdctFormatId = 0x17271BC2;
inline constexpr uint32_t kEdctFormatId = 0x145CDEFA;
inline constexpr uint32_t kEdctImageSection = 0x18B3B204;  // the section holding an edct image
inline constexpr uint32_t kDctVersion = 0x10000;

// Value kinds of a result.
inline constexpr uint32_t kDctResultPhonetic = 1;  // 8-bit text in the engine's phoneme alphabet
inline constexpr uint32_t kDctResultOrtho = 4;     // replacement text, UTF-8
// Types 2 and 8 are kept and returned, and interpreted by no reader here.

// One look-up result (results come as an array); also the value argument
// of AddEntry.
struct DctResult {
    uint32_t type;
    const char *text;  // the value's bytes
    uint32_t length;   // bytes of text, without a terminator
};

// Description of a dictionary, owned by the dictionary object.
struct DctInfo {
    char *language;       // null while the dictionary has none
    char *acmod;          // acoustic-model text (at most 128 characters) or null
    char *engineVersion;  // or null
    uint32_t reserved;    // 0
};

// What AddEntry is told about the entry.
struct DctEntrySpec {
    const char *szLangInfo;       // the entry's language, required
    const char *szLangModelInfo;  // acoustic-model text or null
    const char *szEngineVersion;  // or null
};

// Returned by GetSummary in one block of the engine allocator (an edct puts a
// copy of the language text right behind the record).
struct DctSummary {
    char *language;       // or null
    uint32_t keyCount;    // distinct keys
    uint32_t entryCount;  // entries, a key with several values once per value
};

// ---------------------------------------------------------------------------
// Interface tables.

struct DctLookup {
    // Every value of the key (a NUL-terminated UTF-8 text) as one array of
    // *pCount results for FreeResults; no value: null and 0 with 0.
    EngineError (*Lookup)(Object *pObj, const char *pKey, DctResult **ppResults, uint32_t *pCount);
    // Null does nothing.
    EngineError (*FreeResults)(Object *pObj, DctResult *pResults);
    // The record belongs to the object and lives as long as it.
    EngineError (*GetInfo)(Object *pObj, DctInfo **ppInfo);
    const BaseInterface *const *(*GetBase)(Object *pObj);
    uint32_t offset;
};

struct DctKeyList {
    EngineError (*GetSummary)(Object *pObj, DctSummary **ppSummary);
    EngineError (*FreeSummary)(Object *pObj, DctSummary *pSummary);
    // One block: the array of *pCount key pointers, then the key texts.
    EngineError (*GetKeys)(Object *pObj, char ***pppKeys, uint32_t *pCount);
    EngineError (*FreeKeys)(Object *pObj, char **ppKeys);
    uint32_t offset;
};

struct DctEdit {
    EngineError (*AddEntry)(Object *pObj, const char *pKey, const DctResult *pTranscription, const DctEntrySpec *pSpec);
    EngineError (*RemoveEntry)(Object *pObj, const char *pKey);
    uint32_t offset;
};

struct DctPersist {
    EngineError (*Save)(Object *pObj, const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag);
    uint32_t (*PersistQuery)(Object *pObj);  // 1, always
    uint32_t offset;
};

struct DctImport {
    EngineError (*Import)(Object *pObj, const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag);
    uint32_t offset;
};

struct EdctSelf {
    Object *(*GetEdctObject)(Object *pObj);  // the object itself: it is an edct
    uint32_t offset;
};

// ---------------------------------------------------------------------------
// Creation and destruction. The object comes from the object allocator and
// everything else it holds from the engine allocator; on success the object
// allocator owns the object, on failure its memory is freed and *ppObj is
// null. The destroys free what the object owns, not the object memory, which
// the creator frees afterwards through the object allocator.

// With a stream handle, reads an edct container from it; without one, starts
// an empty dictionary described by `pInfo` when given. readOnly 1 keeps the
// data as read and refuses every change (and needs a stream).
EngineError edct_Create(const Allocator *pObjAlloc, const Allocator *pEngineAlloc, const DctInfo *pInfo,
                        const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag, uint32_t readOnly,
                        Object **ppObj);
// Reads a cdct container (checks on when pCheckFlag is null).
EngineError cdct_Create(const Allocator *pObjAlloc, const Allocator *pEngineAlloc, const DstreamCallbacks *pCallbacks,
                        void *hStream, uint32_t *pCheckFlag, Object **ppObj);
EngineError edct_Destroy(Object *pObj);
EngineError cdct_Destroy(Object *pObj);

}  // namespace nlex
