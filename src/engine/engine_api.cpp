// The exported engine functions. Each checks its arguments first and its
// handle second; the work behind them arrives with the engine, request and
// output modules, and until then each answers "not supported".
#include "engine/api.h"

using namespace nlex;

extern "C" NLEX_API ResultCode nlex_Open(void *pInstance, uint32_t instanceTag, void *, void *,
                                         const HostStream *pStream, void *hStream, HandlePair *phEngine) {
    if (pStream == nullptr || hStream == nullptr || phEngine == nullptr) return kApiInvalidArg;
    if (!api_HandleOk(pInstance, instanceTag, NLEX_TAG_INSTANCE)) return kApiInvalidHandle;
    *phEngine = HandlePair{nullptr, 0};
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_Close(void *pEngine, uint32_t engineTag) {
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_SetParamList(void *pEngine, uint32_t engineTag, const ParamRecord *pParams,
                                                 uint32_t count) {
    if (pParams == nullptr || count == 0) return kApiInvalidArg;
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_GetParamList(void *pEngine, uint32_t engineTag, ParamRecord *pParams,
                                                 uint32_t count) {
    if (pParams == nullptr || count == 0) return kApiInvalidArg;
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_ResourceLoad(void *pEngine, uint32_t engineTag, const char *pContentType,
                                                 uint32_t size, const void *pData, HandlePair *phResource) {
    if (pContentType == nullptr || pContentType[0] == '\0' || size == 0 || pData == nullptr ||
        phResource == nullptr)
        return kApiInvalidArg;
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    *phResource = HandlePair{nullptr, 0};
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_ResourceUnload(void *pEngine, uint32_t engineTag, void *pResource,
                                                   uint32_t) {
    // A null resource is an invalid handle, like an invalid engine.
    if (pResource == nullptr || !api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_Process(void *pEngine, uint32_t engineTag, const char *pText,
                                            Transcription **ppTranscriptions, uint32_t *pCount, char **ppNormOrth,
                                            uint32_t *pKind) {
    if (pText == nullptr || pText[0] == '\0' || ppTranscriptions == nullptr || pCount == nullptr ||
        pKind == nullptr)
        return kApiInvalidArg;
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    *ppTranscriptions = nullptr;
    *pCount = 0;
    if (ppNormOrth != nullptr) *ppNormOrth = nullptr;
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_FreeTranscriptions(void *pEngine, uint32_t engineTag,
                                                       Transcription *pTranscriptions, uint32_t) {
    if (pTranscriptions == nullptr) return kApiInvalidArg;
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    return kApiNotSupported;
}

extern "C" NLEX_API ResultCode nlex_FreeNormOrth(void *pEngine, uint32_t engineTag, char *pText) {
    if (pText == nullptr) return kApiInvalidArg;
    if (!api_HandleOk(pEngine, engineTag, NLEX_TAG_ENGINE)) return kApiInvalidHandle;
    return kApiNotSupported;
}
