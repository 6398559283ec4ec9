// fuzz_dtree_seeds DIR: writes the decision-tree fuzz target's seed corpus.
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/fuzz_dtree_seeds.h"

// Writes each block from dtreeSeeds to DIR under a zero-padded number, seed-000 upward, so that
// names sort in generation order. A stream found failed after its write ends the run with 1, as
// does an empty seed list.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> seeds = nlex::fuzz::dtreeSeeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/seed-%03zu", i);
        std::ofstream out(std::string(argv[1]) + name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        if (!out) return 1;
    }
    return seeds.empty() ? 1 : 0;
}
