// Result codes and argument rules shared by the exported functions: they log
// under "NLEXAPI" with module number 0xC1.
#pragma once

#include "runtime/result.h"

namespace nlex {

inline constexpr ResultCode kApiNotSupported = rc_Make(Module::Api, kCondNotSupported);
inline constexpr ResultCode kApiEndOfData = rc_Make(Module::Api, kCondEndOfData);
inline constexpr ResultCode kApiBadData = rc_Make(Module::Api, kCondBadData);
inline constexpr ResultCode kApiInvalidArg = rc_Make(Module::Api, kCondInvalidArg);
inline constexpr ResultCode kApiInvalidHandle = rc_Make(Module::Api, kCondInvalidHandle);
inline constexpr ResultCode kApiBufferSmall = rc_Make(Module::Api, kCondBufferSmall);
inline constexpr ResultCode kApiNoMemory = rc_Make(Module::Api, kCondOutOfMemory);
inline constexpr ResultCode kApiNoModule = rc_Make(Module::Api, kCondNoModule);
inline constexpr ResultCode kApiBusy = rc_Make(Module::Api, kCondBusy);

// A host handle is valid when its tag is exactly the expected one and its
// pointer is not null.
constexpr bool api_HandleOk(const void *pObj, uint32_t tag, uint32_t expected) {
    return pObj != nullptr && tag == expected;
}

}  // namespace nlex
