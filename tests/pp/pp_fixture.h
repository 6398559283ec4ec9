// Helpers of the preprocessor's tag-array and marker tests: a service
// context fixture and UTF-16 literals as the library's units.
#pragma once

#include <string>

#include "runtime/service_fixture.h"
#include "runtime/wstr.h"

namespace nlex::test {

using PpContextTest = ServiceTest;

inline std::u16string wide(const WChar *p) {
    return p == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t *>(p));
}
inline const WChar *units(const std::u16string &s) { return reinterpret_cast<const WChar *>(s.c_str()); }

}  // namespace nlex::test
