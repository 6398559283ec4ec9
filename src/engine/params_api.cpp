// nlex_SetParamList / nlex_GetParamList record loops.
#include "engine/params_api.h"

#include <cstring>

#include "engine/api.h"

namespace nlex {

namespace {

// Copies text between an array of fixed-size records and the parameter container. The list
// functions check the array and walk it, handing one record at a time to setOne or getOne, which
// check that the fields are terminated, call the container and report a failure; the returned code
// then ends the walk.
constexpr char kTag[] = "NLEXAPI";
constexpr uint32_t kMsgSetFailed = 51020;
constexpr uint32_t kMsgValueTooLong = 51021;
constexpr uint32_t kMsgGetFailed = 51022;

// The length of a field's text; the field size when it has no NUL.
int fieldLength(const char *pField) { return static_cast<int>(strnlen(pField, NLEX_PARAM_FIELD_SIZE)); }

bool fieldTerminated(const char *pField) { return fieldLength(pField) < NLEX_PARAM_FIELD_SIZE; }

ResultCode setOne(ParamContainer *pParams, Logger *pLogger, const ParamRecord &record) {
    ResultCode rc = kApiInvalidArg;
    // An unterminated field keeps this code, so the container is never handed text that runs on
    // past its field.
    if (fieldTerminated(record.name) && fieldTerminated(record.value))
        rc = paramc_SetString(pParams, record.name, record.value);
    if (rc_Failed(rc)) {
        // The fields may lack a NUL here, so each is printed with its measured length as the
        // limit.
        log_Error(pLogger, kTag, kMsgSetFailed, "%s%.*s%s%.*s%s%x", "parameter", fieldLength(record.name),
                  record.name, "value", fieldLength(record.value), record.value, "kverror", rc);
    }
    return rc;
}

ResultCode getOne(ParamContainer *pParams, Logger *pLogger, ParamRecord *pRecord) {
    const void *pData = nullptr;
    uint32_t size = 0;
    ResultCode rc = kApiInvalidArg;
    if (fieldTerminated(pRecord->name)) rc = paramc_GetParam(pParams, pRecord->name, &pData, &size);
    if (rc_Failed(rc)) {
        log_Error(pLogger, kTag, kMsgGetFailed, "%s%.*s%s%x", "parameter", fieldLength(pRecord->name),
                  pRecord->name, "kverror", rc);
        return rc;
    }
    // A stored value is text up to its NUL, but never beyond its size.
    const char *pText = static_cast<const char *>(pData);
    size_t length = strnlen(pText, size);
    // The terminator needs a byte of its own: 127 characters fit with the NUL at index 127, 128
    // are refused.
    if (length >= NLEX_PARAM_FIELD_SIZE) {
        log_Error(pLogger, kTag, kMsgValueTooLong, "%s%s%s%.*s", "parameter", pRecord->name, "value",
                  static_cast<int>(length > kLogMaxPiece ? kLogMaxPiece : length), pText);
        rc = kApiBufferSmall;
    } else {
        std::memcpy(pRecord->value, pText, length);
        pRecord->value[length] = '\0';
    }
    // pText points at the container's value, so it is given back only after the copy or the report
    // has read it.
    paramc_ReleaseValue(pParams, pText);
    return rc;
}

}  // namespace

ResultCode params_SetList(ParamContainer *pParams, Logger *pLogger, const ParamRecord *pRecords, uint32_t count) {
    if (pRecords == nullptr || count == 0) return kApiInvalidArg;
    ResultCode rc = kOk;
    for (uint32_t i = 0; i < count && rc_Ok(rc); ++i) rc = setOne(pParams, pLogger, pRecords[i]);
    return rc;
}

ResultCode params_GetList(ParamContainer *pParams, Logger *pLogger, ParamRecord *pRecords, uint32_t count) {
    if (pRecords == nullptr || count == 0) return kApiInvalidArg;
    // Done for the whole array first, because the loop below stops at a failure and the records
    // after it would keep their old text.
    for (uint32_t i = 0; i < count; ++i) pRecords[i].value[0] = '\0';
    ResultCode rc = kOk;
    for (uint32_t i = 0; i < count && rc_Ok(rc); ++i) rc = getOne(pParams, pLogger, &pRecords[i]);
    return rc;
}

}  // namespace nlex
