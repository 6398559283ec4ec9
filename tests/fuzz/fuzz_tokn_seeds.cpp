// Writes the seed corpus of the "TOKN" fuzz target into a folder: the sample
// language's source compiled by the token-normalisation compiler in both
// forms and with each file option.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fuzz/fuzz_tokn_seeds.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_tokn_seeds SOURCE OUTDIR\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::vector<uint8_t>> seeds;
    std::string error;
    if (!nlex::fuzz::toknSeeds(text.str(), &seeds, &error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::filesystem::create_directories(argv[2]);
    for (size_t n = 0; n < seeds.size(); ++n) {
        std::ofstream out(std::filesystem::path(argv[2]) / ("seed" + std::to_string(n)), std::ios::binary);
        out.write(reinterpret_cast<const char *>(seeds[n].data()), static_cast<std::streamsize>(seeds[n].size()));
    }
    return 0;
}
