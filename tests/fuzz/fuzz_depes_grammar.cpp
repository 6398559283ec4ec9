// libFuzzer target: the grammar file reader on arbitrary entries.
#include "fuzz/depes_grammar_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    nlex::fuzz::fuzzDepesGrammar(pData, size);
    return 0;
}
