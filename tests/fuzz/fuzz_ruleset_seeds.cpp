// fuzz_ruleset_seeds DIR: writes the rule-set fuzz target's seed corpus.
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/fuzz_ruleset_seeds.h"

// Writes the seeds in order as ruleset-0, ruleset-1 and so on; DIR must already exist, since
// opening a stream creates no folder.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_ruleset_seeds DIR\n");
        return 2;
    }
    int n = 0;
    for (const auto &seed : nlex::fuzz::fuzz_RulesetSeeds()) {
        std::ofstream out(std::string(argv[1]) + "/ruleset-" + std::to_string(n++), std::ios::binary);
        out.write(reinterpret_cast<const char *>(seed.data()), static_cast<std::streamsize>(seed.size()));
        // A failed open also lands here, ending the run at that seed.
        if (!out) return 1;
    }
    return 0;
}
