// Writes the grammar fuzz target's seed corpus: fuzz_depes_grammar_seeds DIR.
#include <fstream>
#include <iostream>
#include <string>

#include "fuzz/depes_grammar_fuzz.h"

// Writes each seed from depesFuzzSeeds to its own binary file, seed0.depes upward, in the
// directory given as the sole argument. That directory must already exist; a wrong argument count
// returns 2.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_depes_grammar_seeds DIR\n";
        return 2;
    }
    int n = 0;
    for (const auto &seed : nlex::fuzz::depesFuzzSeeds()) {
        std::ofstream out(std::string(argv[1]) + "/seed" + std::to_string(n++) + ".depes", std::ios::binary);
        out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
    return 0;
}
