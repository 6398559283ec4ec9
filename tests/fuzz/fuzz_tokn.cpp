// Fuzz target: a "TOKN" token-normalisation file as the package entry
// "tokentn/smp", loaded into the store and queried.
#include "fuzz/fuzz_tokn_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    return nlex::fuzz::fuzzToknOne(pData, size);
}
