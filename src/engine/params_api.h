// The record loops behind nlex_SetParamList and nlex_GetParamList, over the
// parameter container of the engine they are called for.
//
// A ParamRecord holds a NUL-terminated name in its first 128 bytes and a
// NUL-terminated value in its last 128 bytes. Both loops walk the records in
// array order and stop at the first failure, which they report under
// "NLEXAPI" and return; the records before it keep their effect. A record
// whose name (or, when setting, value) has no NUL within its 128 bytes is
// refused with invalid argument (0x8C102007), never read past its field.
#pragma once

#include <cstdint>

#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex {

// Sets each record's parameter to its value as text. A failure reports
// message 51020 with the name, the value and the code.
ResultCode params_SetList(ParamContainer *pParams, Logger *pLogger, const ParamRecord *pRecords, uint32_t count);

// First empties every record's value, then reads each record's parameter
// into its value. A failed look-up reports 51022 with the name and the code;
// a value of 128 bytes or more (terminator not counted) reports 51021 with
// the name and the value, leaves the record's value empty and ends the loop
// with 0x8C102009.
ResultCode params_GetList(ParamContainer *pParams, Logger *pLogger, ParamRecord *pRecords, uint32_t count);

}  // namespace nlex
