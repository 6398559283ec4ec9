// The body of the request fuzz targets: nlex_Process on arbitrary text and
// parameters over one language package (fuzz_process: the sample package;
// fuzz_mixed: the mixed-script sample).
//
// Input: a parameter count byte (0-3 parameters are set), per parameter a
// selector byte naming one of the request parameters below and one of its
// interesting values, or (selector bit 7 set) a value taken from the input
// up to the next NUL; then the text, which ends at its first NUL. Each input
// opens its own engine over the sample package, sets the parameters, runs
// the request, checks the shape of the results, frees them and closes the
// engine, so anything left over shows as a leak. All of it runs once more
// with one allocation failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "support/mem_stream.h"

namespace nlex::fuzz::process_detail {

struct ParamChoice {
    const char *pName;
    const char *pValues[6];
};

inline const ParamChoice kParams[] = {
    {"readmode", {"1", "2", "3", "0", "-7", "x"}},
    {"numberoutputtranscriptions", {"1", "5", "0", "-1", "1000", ""}},
    {"transcriptionsbetweensilences", {"yes", "no", "No", "", "yes ", "0"}},
    {"domaincategory", {"normal", "latin", "a\\b", "\"", "", "unknown"}},
    {"foreignlanguage", {"normal", "enu", "\x01", "", "x\"y", "deu"}},
    {"inputmimetype",
     {"text/plain;charset=utf-8", "text/plain;charset=iso-8859-1", "text/plain;charset=utf-16",
      "text/plain;charset=", "application/ssml+xml", "text/plain"}},
    {"infiniteloopdetectlimit", {"10000", "1", "0", "2", "-1", "99999999999"}},
};
constexpr size_t kParamCount = sizeof(kParams) / sizeof(kParams[0]);

inline void setParams(HandlePair hEngine, fuzz::InputReader &in) {
    const int count = in.byte() % 4;
    for (int i = 0; i < count; ++i) {
        const uint8_t selector = in.byte();
        const ParamChoice &choice = kParams[(selector & 0x7F) % kParamCount];
        ParamRecord record{};
        std::strncpy(record.name, choice.pName, sizeof(record.name) - 1);
        std::string value = (selector & 0x80) != 0 ? in.until(0) : choice.pValues[((selector & 0x7F) / kParamCount) % 6];
        if (value.size() >= sizeof(record.value)) value.resize(sizeof(record.value) - 1);
        std::memcpy(record.value, value.c_str(), value.size() + 1);
        nlex_SetParamList(hEngine.pObj, hEngine.tag, &record, 1);
    }
}

inline void checkResults(const Transcription *pTranscriptions, uint32_t count, const char *pNormOrth) {
    if ((count == 0) != (pTranscriptions == nullptr)) std::abort();
    for (uint32_t i = 0; i < count; ++i) {
        if (pTranscriptions[i].text == nullptr || std::strlen(pTranscriptions[i].text) != pTranscriptions[i].length)
            std::abort();
        if (i > 0 && pTranscriptions[i].cost < pTranscriptions[i - 1].cost) std::abort();
    }
    if (pNormOrth != nullptr) fuzz::readText(pNormOrth);
}

}  // namespace nlex::fuzz::process_detail

namespace nlex::fuzz {

// One request over the input on `package`; `failing` when an allocation is
// set to fail.
inline void runProcessInput(FuzzSession &session, const std::vector<uint8_t> &package, const uint8_t *pData,
                            size_t size, bool failing) {
    InputReader in(pData, size);

    test::MemStream stream(package);
    HandlePair hEngine{};
    const HandlePair hInst = session.instance();
    if (nlex_Open(hInst.pObj, hInst.tag, session.memoryUser(), nullptr, stream.iface(), stream.handle(), &hEngine) !=
        0) {
        if (!failing) std::abort();  // the sample package opens while memory lasts
        return;
    }
    process_detail::setParams(hEngine, in);
    const std::string text = in.until(0);

    Transcription *pTranscriptions = nullptr;
    uint32_t count = 0;
    char *pNormOrth = nullptr;
    uint32_t kind = 0;
    if (nlex_Process(hEngine.pObj, hEngine.tag, text.c_str(), &pTranscriptions, &count, &pNormOrth, &kind) == 0) {
        process_detail::checkResults(pTranscriptions, count, pNormOrth);
        if (kind > 2) std::abort();
    }
    if (pTranscriptions != nullptr) nlex_FreeTranscriptions(hEngine.pObj, hEngine.tag, pTranscriptions, count);
    if (pNormOrth != nullptr) nlex_FreeNormOrth(hEngine.pObj, hEngine.tag, pNormOrth);
    if (nlex_Close(hEngine.pObj, hEngine.tag) != 0) std::abort();
}

}  // namespace nlex::fuzz
