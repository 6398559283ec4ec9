// The message catalogue: message id to UTF-16 text and severity.
//
// Errors are reported by numeric message id (log_Error); the host listener
// looks the id up here to hand the host a readable text and the severity,
// from 1 (most severe) to 5. Ids are grouped in blocks of 1000 by reporting
// module. The catalogue is one constant table (msgcat_table.cpp, sorted by
// id) to which every module adds the rows of its own messages; an id the
// table lacks answers "UNKNOWN" with severity 2.
//
// Codes of this module carry module number 0x4B, class 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/heap.h"
#include "runtime/wstr.h"

namespace nlex {

inline constexpr ResultCode kMsgCatInvalidArg = rc_Make(Module::Log, kCondInvalidArg);  // 0x84B02007
// The handle msgcat_Open gives: the catalogue is constant, nothing is opened.
inline constexpr uint32_t kMsgCatHandle = 56506;
inline constexpr uint32_t kMsgSeverityUnknown = 2;

struct MsgCatEntry {
    uint32_t id;
    uint32_t severity;
    const WChar *pText;  // NUL-terminated UTF-16
};

// The whole table, sorted by ascending id without duplicates.
std::span<const MsgCatEntry> msgcat_Table();

// Null heap or null output 0x84B02007; otherwise *pHandle = kMsgCatHandle.
ResultCode msgcat_Open(Heap *pHeap, uint32_t reserved1, uint32_t reserved2, uint32_t *pHandle);
// 0x84B02007 when the pointer or the handle it points to is 0; nothing is
// freed.
ResultCode msgcat_Close(uint32_t *pHandle);
// 0x84B02007 when the handle, the tag or an output is null; otherwise
// msgcat_GetText.
ResultCode msgcat_GetMessage(uint32_t handle, const char *pTag, uint32_t messageId, const WChar **ppText,
                             uint32_t *pSeverity);
// Always 0: the id's text and severity, or "UNKNOWN" and 2. The text is
// constant and owned by the catalogue.
ResultCode msgcat_GetText(uint32_t messageId, const WChar **ppText, uint32_t *pSeverity);

// A UTF-16 string constant for the table: msgcat_W<u"text">() is a pointer
// to a constant NUL-terminated WChar array holding the literal's units.
template <size_t N>
struct MsgCatLiteral {
    WChar units[N];
    consteval MsgCatLiteral(const char16_t (&text)[N]) {
        for (size_t i = 0; i < N; ++i) units[i] = static_cast<WChar>(text[i]);
    }
};
template <MsgCatLiteral L>
constexpr const WChar *msgcat_W() {
    return L.units;
}

}  // namespace nlex
