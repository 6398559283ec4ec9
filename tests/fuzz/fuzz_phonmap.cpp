// Fuzz target: the phoneme-map loader over one file (voice, IPA and language
// file at once) and the K&V+ scanner and conversions over a text. A leak or a
// zero-sized request aborts. Setting NLEX_FUZZ_WRITE_SEEDS to a directory
// makes the binary write its seeds there at start-up.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_host.h"
#include "fuzz/fuzz_phonmap_body.h"
#include "fuzz/fuzz_phonmap_seeds.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    nlex::fuzz::writeSeedsFromEnvironment(nlex::fuzz::phonmapSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    if (!nlex::fuzz::phonmapFuzzOne(pData, size)) abort();
    return 0;
}
