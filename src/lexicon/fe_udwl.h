// The user-dictionary stage "fe/fe_udwl" (object name and log tag
// "FE_UDWL", handle tag 62346, module number 0xA8, codes 0x8A80xxxx,
// messages 40000-40004).
//
// The stage takes user dictionaries as resources ("application/edct-bin-
// dictionary", also from a package entry with ";loader=broker",
// "application/cdct-bin-dictionary" and "application/x-lexiphone-userdct-
// pointer", whose data is the host's `const DctLookup *const *` interface
// pointer) and applies them to each element: it reads the UTF-16 text and
// the preprocessor markers, looks every word and every tagged multi-word
// span up, and writes the text with the orthographic replacements (type 4)
// and the markers with a MARKER_SET_PHON for every transcription (type 1).
// When the pipeline opened the manager "DCTEG", every dictionary goes to
// the manager; otherwise the stage holds one dictionary itself, and a new
// load replaces it. The stage advances the running count in the second
// value cell of "FE_DEPES" by the bytes its output text grew.
//
// Parameters, read at open and reopen: "udctmaxdictretlen" (128, units of
// one look-up result), "udctmaxlookuplen" (128, units of the longest key)
// and "numberoutputtranscriptions" (1, transcriptions joined per word).
//
// The mixed-script normaliser of "pp/text" also uses the stage as a look-up
// service through fe_udwl_HasUserDictionary and fe_udwl_Lookup, which are
// in the stage's table after the stage operations as well.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/wstr.h"

namespace nlex {

inline constexpr uint32_t kTagUdwl = 62346;
inline constexpr uint16_t kUdwlOwnerId = 168;
inline constexpr char kUdwlObjectName[] = "FE_UDWL";

inline constexpr ResultCode kUdwlFailure = rc_Make(Module::Udwl, kCondFailure);              // 0x8A802000
inline constexpr ResultCode kUdwlNotSupported = rc_Make(Module::Udwl, kCondNotSupported);     // 0x8A802001
inline constexpr ResultCode kUdwlInvalidArg = rc_Make(Module::Udwl, kCondInvalidArg);        // 0x8A802007
inline constexpr ResultCode kUdwlInvalidHandle = rc_Make(Module::Udwl, kCondInvalidHandle);  // 0x8A802008
inline constexpr ResultCode kUdwlBufferSmall = rc_Make(Module::Udwl, kCondBufferSmall);      // 0x8A802009
inline constexpr ResultCode kUdwlNoMemory = rc_Make(Module::Udwl, kCondOutOfMemory);         // 0x8A80200A
inline constexpr ResultCode kUdwlNotFound = rc_Make(Module::Udwl, kCondNotFound);            // 0x8A802014

// *pPresent: 1 when the stage holds a look-up or the manager has an enabled
// dictionary (or a fallback), else 0.
ResultCode fe_udwl_HasUserDictionary(void *pObj, uint32_t tag, uint32_t *pPresent);

// The user value of `pWord` (NUL-terminated UTF-16; its units may be
// lower-cased in place). Five forms are tried in turn: the whole word; the
// word trimmed to its word characters (one '.' kept after the last);
// without trailing '.'; with a '.' that follows it, lower-cased; and that
// without trailing '.'. `*pKind` becomes the value kind: 1 transcriptions
// joined by the unit 0x12, 4 a replacement, put back between the units of
// the word around the form that matched. `*pLength`: capacity of `pOut` in
// units (terminator included) on entry, units written on success. No value:
// 0x8A802014; the value does not fit: 0x8A802009.
ResultCode fe_udwl_Lookup(void *pObj, uint32_t tag, uint32_t reserved, WChar *pWord, uint32_t *pKind, WChar *pOut,
                          uint16_t *pLength);

using UdwlHasUserDictionaryFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t *pPresent);
using UdwlLookupFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t reserved, WChar *pWord, uint32_t *pKind,
                                    WChar *pOut, uint16_t *pLength);

// The stage table (no ClassOpen, ClassClose, ResourceEnable or
// ResourceDisable), then the two look-up operations.
struct UdwlInterface {
    StageInterface stage;
    UdwlHasUserDictionaryFn pfHasUserDictionary;
    UdwlLookupFn pfLookup;
};

inline const UdwlInterface *fe_udwl_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const UdwlInterface *>(pIface);
}

// Versions 0 and 1 give the table; a higher version 0x8A802001.
ResultCode fe_udwl_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
