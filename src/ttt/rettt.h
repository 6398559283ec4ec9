// The text-to-text rule-set stage "ttt/re": rewrites the request's UTF-16
// text with regular-expression rule sets that the host or the pipeline
// definition loads as resources.
//
// A rule set is a list of rules, each a compiled pattern and a target;
// applying a rule replaces every match of its pattern by its target, group
// references ("$1") and escapes ("\n", "\x41", "\101") expanded. A set
// declares the languages it serves (matched against "langcode") and may
// carry a type, which restricts it to the text segments that a
// text-normalisation domain escape (ESC "\tn=VALUE\") of that type marks.
// Sets come in a text form ("application/x-lexiphone-rettt+text") and a
// binary "USRT" chunk-file form with precompiled patterns
// ("application/x-lexiphone-rettt+bin"), see ttt/ruleset.h.
//
// Each request the stage waits for the whole input stream
// "text/plain;charset=utf-16", converts it to UTF-8, applies its sets in
// three passes and writes the result as a new version of the same stream
// (owner id 134). With no set loaded and "rulesetsfrommarkup" off it opens
// no stream, and the next stage reads the text written before it.
//
// Handle tag 269, resources {rule vector, 300}. Log tag "RETTT", module
// number 0x86 (codes 0x8860xxxx), messages 11000-11027.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagRettt = 269;
inline constexpr uint32_t kTagRetttResource = 300;
inline constexpr uint16_t kRetttOwnerId = 134;

inline constexpr ResultCode kRetttCompileFailed = rc_Make(Module::Ttt, kCondFailure);     // 0x88602000
inline constexpr ResultCode kRetttNotSupported = rc_Make(Module::Ttt, kCondNotSupported); // 0x88602001
inline constexpr ResultCode kRetttBadData = rc_Make(Module::Ttt, kCondBadData);           // 0x88602004
inline constexpr ResultCode kRetttVectorFailed = rc_Make(Module::Ttt, kCondNullPointer);  // 0x88602006
inline constexpr ResultCode kRetttInvalidArg = rc_Make(Module::Ttt, kCondInvalidArg);     // 0x88602007
inline constexpr ResultCode kRetttInvalidHandle = rc_Make(Module::Ttt, kCondInvalidHandle);
inline constexpr ResultCode kRetttNoMemory = rc_Make(Module::Ttt, kCondOutOfMemory);      // 0x8860200A
inline constexpr ResultCode kRetttNameState = rc_Make(Module::Ttt, kCondBusy);            // 0x88602011
inline constexpr ResultCode kRetttEndOfData = rc_Make(Module::Ttt, kCondEndOfIter);       // 0x88602017
inline constexpr ResultCode kRetttDuplicate = rc_Make(Module::Ttt, 0x18);                // 0x88602018
inline constexpr ResultCode kRetttSetNotFound = rc_Make(Module::Ttt, 0x40D);              // 0x8860240D
inline constexpr ResultCode kRetttAlreadyEnabled = rc_Make(Module::Ttt, 0x41A);           // 0x8860241A

inline constexpr char kRetttTextType[] = "application/x-lexiphone-rettt+text";
inline constexpr char kRetttBinaryType[] = "application/x-lexiphone-rettt+bin";
inline constexpr char kRetttStreamType[] = "text/plain;charset=utf-16";

// Registry name "ttt/re": the stage table for versions 0 and 1 (ObjOpen,
// ObjClose, GetSupportedMimeTypes, ResourceLoad, ResourceUnload,
// ResourceEnable, ResourceDisable, ProcessStart, Process, ProcessEnd);
// 0x88602001 above.
ResultCode rettt_GetInterface(uint32_t version, const ComponentInterface **ppIface);

}  // namespace nlex
