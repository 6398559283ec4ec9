// Fuzz target: nlex_Process on arbitrary text and parameters over the
// mixed-script sample package (the preprocessor's mixed-script mode, its
// word parser and writer; the input's form: fuzz_process_body.h).
#include "fuzz/fuzz_process_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    static const std::vector<uint8_t> kPackage = nlex::fuzz::mixedSamplePackage();
    nlex::fuzz::FuzzSession session;
    nlex::fuzz::withFailure(pData, size,
                            [&](bool failing) { nlex::fuzz::runProcessInput(session, kPackage, pData, size, failing); });
    return 0;
}
