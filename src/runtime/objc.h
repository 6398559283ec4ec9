// The object container: the registry through which components share
// instances by object name ("SYNTHSTREAM", "LINGDB", "FE_DCTLKP", ...).
//
// Every service context owns one. The owner of a shared object registers it
// under its name; a component that needs it gets it by name when it opens
// (the count goes up by one) and releases it by name when it closes (down by
// one). The container never opens or closes the objects themselves: the owner
// unregisters a name once every user has released it, then closes the
// object through the record's interface. Names are case-sensitive byte
// strings ("lingdb" is not "LINGDB").
//
// The record a get returns is the container's own copy: it stays valid until
// its name is unregistered or the container closed, and a re-registration of
// the name changes it in place. At most 65535 references to one name can be
// held at once; a further get is refused as busy.
//
// Every operation but open checks its pointers, then runs under the
// container's lock (a failure to take it is returned with nothing done; a
// failure to leave it replaces a success). Own codes carry module number
// 0xB6: 0x8B602007 invalid argument, 0x8B60200A out of memory, 0x8B602011
// busy (still referenced, nothing to release, or too many references),
// 0x8B602014 not found.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

struct ComponentInterface;

inline constexpr ResultCode kObjcInvalidArg = rc_Make(Module::ObjC, kCondInvalidArg);
inline constexpr ResultCode kObjcNoMemory = rc_Make(Module::ObjC, kCondOutOfMemory);
inline constexpr ResultCode kObjcBusy = rc_Make(Module::ObjC, kCondBusy);
inline constexpr ResultCode kObjcNotFound = rc_Make(Module::ObjC, kCondNotFound);

inline constexpr uint32_t kObjcKindComponent = 1;  // in the low byte of `kind`
inline constexpr uint16_t kObjcMaxReferences = 0xFFFF;

// The record of one shared object: the registrant's words, stored unchanged,
// and the number of references currently held.
struct ObjcRecord {
    uint32_t kind;                        // kObjcKindComponent
    const ComponentInterface *pInterface;  // the object's operation table
    HandlePair hObject;                   // the object's handle
    uintptr_t spare;                      // 0
    uint16_t refCount;                    // kept by the container
};

// Resolves the context pair (its failure returned unchanged), then refuses a
// null output. Uses the context's heap and lock provider.
ResultCode objc_ObjOpen(uint32_t reserved, void *pContext, uint32_t contextTag, ObjContainer **ppContainer);
// Refuses with 0x8B602011, changing nothing, while any record is referenced;
// otherwise frees every record and the container and answers the first
// failure of leaving or destroying the lock. A lock the host fails to
// destroy stays usable: the emptied container then stays, with its lock, for
// another close.
ResultCode objc_ObjClose(ObjContainer *pContainer);
// Stores the record's words under `pName` (refCount is ignored): a present
// name keeps its count and gets the new words in place.
ResultCode objc_RegisterObject(ObjContainer *pContainer, const char *pName, const ObjcRecord *pWords);
// Gives the stored record and adds one reference; an absent name gives
// 0x8B602014 and leaves *ppRecord as it was.
ResultCode objc_GetObject(ObjContainer *pContainer, const char *pName, ObjcRecord **ppRecord);
// Takes one reference back; at count 0 it answers 0x8B602011. The record
// stays registered.
ResultCode objc_ReleaseObject(ObjContainer *pContainer, const char *pName);
// Removes an unreferenced name (0x8B602011 while referenced); an absent name
// gives the map's not-found code 0x89002014.
ResultCode objc_UnregisterObject(ObjContainer *pContainer, const char *pName);

}  // namespace nlex
