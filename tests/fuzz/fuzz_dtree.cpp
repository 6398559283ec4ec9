// Fuzz target: a decision-tree model block through dtg2p_Create and the
// decoding of words of its graphemes. A leak or a zero-sized request aborts.
#include <cstdlib>

#include "fuzz/fuzz_dtree_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    if (!nlex::fuzz::dtreeFuzzOne(pData, size)) abort();
    return 0;
}
