// Fuzz target: a "PP" chunk file (BRKD, ESCD) as the package entry "pp".
#include "fuzz/fuzz_ppdata_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    return nlex::fuzz::fuzzPpdataOne(pData, size);
}
