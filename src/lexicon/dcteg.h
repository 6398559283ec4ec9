// The user-dictionary manager "dcteg" (object and log tag "DCTEG", handle
// tag 752, entries {entry, 753}).
//
// A service component that keeps any number of loaded user dictionaries
// (edct, cdct, or a look-up interface the host owns) in one priority list
// and looks a word up in the enabled ones in list order. Lower priorities
// come first; kDctegNoPriority ("no priority") comes after every other. A
// load appends the dictionary enabled without priority: at the head while
// the first entry has none, else behind the last entry. Disabling moves an
// entry to the end without priority; enabling again gives it a priority
// that no other entry holds and moves it behind the last entry whose
// priority is at most that.
//
// A look-up asks each enabled dictionary whose language is "langcode"
// (letter case aside) in turn and takes the first answer: a transcription
// (type 1) joins up to "numberoutputtranscriptions" results with the unit
// 0x12, a replacement (type 4) is the first result in UTF-16. When none
// answers, the fallback look-up, if one is set, answers instead.
//
// Dictionaries arrive as in-memory data (copied) or by URI through the URI
// fetch (which the library's empty OS table makes fail). Codes carry module
// number 0x50 (0x8500xxxx); storage errors e become condition 0x1EA0 + e;
// messages 4400-4476.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/wstr.h"

namespace nlex {

inline constexpr uint32_t kTagDcteg = 752;
inline constexpr uint32_t kTagDctegEntry = 753;
inline constexpr uint32_t kDctegNoPriority = 0xFFFFFFFFu;
inline constexpr char kDctegObjectName[] = "DCTEG";

inline constexpr char kDctTypeEdct[] = "application/edct-bin-dictionary";
inline constexpr char kDctTypeCdct[] = "application/cdct-bin-dictionary";
inline constexpr char kDctTypePointer[] = "application/x-lexiphone-userdct-pointer";
inline constexpr char kDctTypeOctets[] = "application/octet-stream";  // an edct

inline constexpr ResultCode kDctegFailure = rc_Make(Module::DctEg, kCondFailure);              // 0x85002000
inline constexpr ResultCode kDctegNotSupported = rc_Make(Module::DctEg, kCondNotSupported);     // 0x85002001
inline constexpr ResultCode kDctegInvalidArg = rc_Make(Module::DctEg, kCondInvalidArg);        // 0x85002007
inline constexpr ResultCode kDctegInvalidHandle = rc_Make(Module::DctEg, kCondInvalidHandle);  // 0x85002008
inline constexpr ResultCode kDctegBufferSmall = rc_Make(Module::DctEg, kCondBufferSmall);      // 0x85002009
inline constexpr ResultCode kDctegNoMemory = rc_Make(Module::DctEg, kCondOutOfMemory);         // 0x8500200A
inline constexpr ResultCode kDctegNotFound = rc_Make(Module::DctEg, kCondNotFound);            // 0x85002014
inline constexpr ResultCode kDctegAlreadyDisabled = rc_Make(Module::DctEg, 0x40D);             // 0x8500240D
inline constexpr ResultCode kDctegTypeNotSupported = rc_Make(Module::DctEg, 0x416);            // 0x85002416
inline constexpr ResultCode kDctegAlreadyLoaded = rc_Make(Module::DctEg, 0x418);               // 0x85002418
inline constexpr ResultCode kDctegPriorityInUse = rc_Make(Module::DctEg, 0x419);               // 0x85002419
inline constexpr ResultCode kDctegAlreadyEnabled = rc_Make(Module::DctEg, 0x41A);              // 0x8500241A
inline constexpr ResultCode kDctegNoFetchedType = rc_Make(Module::DctEg, 0x1D22);              // 0x85003D22

// What a load is given. With a name the dictionary is fetched by that URI
// (the fetch properties go to the fetch unchanged); without one the data
// is copied (or, for the pointer type, kept: it is then the host's
// `const DctLookup *const *` interface pointer, which must outlive the
// entry).
struct DctegLoadDesc {
    const char *pName;
    const void *pData;
    uint32_t size;
    const char *pContentType;
    HandlePair hFetchProperties;
};

// fallback(context, word, length in/out, output): asked when no dictionary
// answers; its result is the look-up's.
using DctegFallbackFn = ResultCode (*)(void *pContext, const WChar *pWord, uint16_t *pLength, WChar *pOut);

// Words 7 on of the table (ClassOpen, ClassClose and ObjReopen are empty).
struct DctegInterface {
    ComponentInterface common;
    ResultCode (*pfLoadDictionary)(void *pObj, uint32_t tag, const DctegLoadDesc *pDesc, HandlePair *phEntry);
    ResultCode (*pfUnloadDictionary)(void *pObj, uint32_t tag, void *pEntry, uint32_t entryTag);
    ResultCode (*pfSetFallbackLookup)(void *pObj, uint32_t tag, DctegFallbackFn pfFallback, void *pContext);
    // 1 or 0, not a code: 0 for a bad handle.
    uint32_t (*pfHasEnabledDictionary)(void *pObj, uint32_t tag);
    ResultCode (*pfEnableDictionary)(void *pObj, uint32_t tag, void *pEntry, uint32_t entryTag, uint32_t priority);
    ResultCode (*pfDisableDictionary)(void *pObj, uint32_t tag, void *pEntry, uint32_t entryTag);
    ResultCode (*pfDisableAllDictionaries)(void *pObj, uint32_t tag);
    // `*pLength`: capacity of `pOut` in units on entry, units written (no
    // terminator) on success; `*pType` the value kind (1 or 4).
    ResultCode (*pfLookup)(void *pObj, uint32_t tag, const WChar *pWord, uint16_t *pLength, WChar *pOut,
                           uint32_t *pType);
};

static_assert(offsetof(DctegInterface, pfLoadDictionary) == 7 * sizeof(void *));
static_assert(sizeof(DctegInterface) == 15 * sizeof(void *));

inline const DctegInterface *dcteg_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const DctegInterface *>(pIface);
}

// Versions 0 to 2 give the table; a higher version 0x85002001.
ResultCode dcteg_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
