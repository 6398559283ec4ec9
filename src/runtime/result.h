// Result codes: the 32-bit value every operation of every module returns.
//
// A failure is 0x80000000 | module << 20 | class << 13 | condition. Callers
// test only bit 31. Modules that hand on a callee's failure either return it
// unchanged or restamp it with their own module number and class, keeping the
// callee's condition.
#pragma once

#include <cstdint>

#include "nlex.h"

namespace nlex {

// Module numbers (bits 20-27).
enum class Module : uint32_t {
    EscSeq = 0x00,
    OsData = 0x06,
    Heap = 0x0B,
    PpText = 0x11,
    Lock = 0x14,
    Context = 0x16,
    Handle = 0x17,
    Header = 0x22,
    Log = 0x4B,
    Inet = 0x4F,
    DctEg = 0x50,
    Xcoder = 0x81,
    CompStats = 0x84,
    Ttt = 0x86,
    Stream = 0x8F,
    Map = 0x90,
    LingDb = 0x92,
    TokenTn = 0x96,
    Depes = 0x97,
    DctLkp = 0x98,
    InitLingDb = 0x99,
    DeinitLingDb = 0x9A,
    AbbrTn = 0x9B,  // also "fe/fe_oneword"
    PuncSpTn = 0x9C,
    Pos = 0x9E,
    Hmogrph = 0x9F,
    Phrasing = 0xA0,
    Global = 0xA1,
    Riff = 0xA2,  // RIFF chunk reader and string-map reader
    DynStr = 0xA4,
    Pcre = 0xA5,
    UnixLit = 0xA6,
    PhonMap = 0xA7,
    Udwl = 0xA8,
    ObjC = 0xB6,
    ParamC = 0xB7,
    NormOut = 0xB8,
    Utf = 0xBC,
    Api = 0xC1,  // library API, module registry, data package and pipeline
    WParser = 0xC2,
};

// Conditions shared by all modules (bits 0-12); see nlex.h for the meanings.
enum Condition : uint32_t {
    kCondFailure = NLEX_COND_FAILURE,
    kCondNotSupported = NLEX_COND_NOT_SUPPORTED,
    kCondDuplicate = NLEX_COND_DUPLICATE,
    kCondEndOfData = NLEX_COND_END_OF_DATA,
    kCondBadData = NLEX_COND_BAD_DATA,
    kCondNullPointer = NLEX_COND_NULL_POINTER,
    kCondInvalidArg = NLEX_COND_INVALID_ARG,
    kCondInvalidHandle = NLEX_COND_INVALID_HANDLE,
    kCondBufferSmall = NLEX_COND_BUFFER_SMALL,
    kCondOutOfMemory = NLEX_COND_OUT_OF_MEMORY,
    kCondNoModule = NLEX_COND_NO_MODULE,
    kCondBusy = NLEX_COND_BUSY,
    kCondNotFound = NLEX_COND_NOT_FOUND,
    kCondEndOfIter = NLEX_COND_END_OF_ITER,
    kCondBadHeader = NLEX_COND_BAD_HEADER,
};

inline constexpr ResultCode kOk = 0;

constexpr bool rc_Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }
constexpr bool rc_Ok(ResultCode rc) { return (rc & 0x80000000u) == 0; }
constexpr uint32_t rc_Condition(ResultCode rc) { return rc & 0x1FFFu; }
constexpr uint32_t rc_ModuleOf(ResultCode rc) { return (rc >> 20) & 0xFFu; }

// A failure code of `module`, class `cls` (1 for ordinary codes).
constexpr ResultCode rc_Make(Module module, uint32_t condition, uint32_t cls = 1) {
    return 0x80000000u | (static_cast<uint32_t>(module) << 20) | ((cls & 7u) << 13) |
           (condition & 0x1FFFu);
}

// A callee's failure restamped with our module number and class; success and
// the callee's condition are kept.
constexpr ResultCode rc_Restamp(ResultCode rc, Module module, uint32_t cls = 1) {
    return rc_Failed(rc) ? rc_Make(module, rc_Condition(rc), cls) : rc;
}

// The two successes that carry information.
inline constexpr ResultCode kRcUriAtEnd = 0x04F02003u;
inline constexpr ResultCode kRcUtf8Incomplete = 0x0BC02007u;

}  // namespace nlex
