// nlex_Process: checks its arguments first and its handle second; the work
// behind it arrives with the request and output modules, and until then it
// answers "not supported".
#include "engine/api.h"

using namespace nlex;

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
