// Writes the seed corpus of the "PP" fuzz target into a folder: files
// compiled from preprocessing sources (the sample language's and a few
// variants of both halves' layout, and the sample with mixed-script symbols
// and merge rules).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ppc/ppc.h"

// Parses SOURCE once and compiles it under three layouts, then parses it again with extra symbol
// and merge lines and compiles that once. The counter n runs through both parts, so a full run
// leaves seed0 to seed3 in OUTDIR. A wrong argument count returns 2, a parse or compile error
// returns 1.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: fuzz_ppdata_seeds SOURCE OUTDIR\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ostringstream text;
    text << in.rdbuf();
    ppc::Source source;
    std::string error;
    if (!ppc::parse(text.str(), &source, &error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    std::filesystem::create_directories(argv[2]);
    int n = 0;
    // One value drives three options: 4 gives gapB 4, gapD 8 and eosSkip 4, while 0 sets all three
    // to zero.
    for (uint32_t gap : {0u, 4u, 13u}) {
        ppc::Options options;
        options.gapB = gap;
        options.gapD = gap * 2;
        options.eosSkip = gap;
        ppc::Chunks chunks;
        if (!ppc::compile(source, &chunks, &error, options)) {
            std::cerr << error << "\n";
            return 1;
        }
        const std::vector<uint8_t> file = ppc::writeFile(chunks, options);
        // Binary mode keeps bytes equal to a newline from being translated on platforms that do
        // so.
        std::ofstream out(std::filesystem::path(argv[2]) / ("seed" + std::to_string(n++)), std::ios::binary);
        out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    // The sample with mixed-script symbols and merge rules.
    const std::string mixed = text.str() +
                              "\nsymbol UTOI_BLANK (?s)(?: \\x00)+\n"
                              "symbol UTOI_ORTH_LATIN (?s)(?:[a-zA-Z]\\x00)+\n"
                              "symbol UTOI_ORTH_DIGIT (?s)(?:[0-9]\\x00)+\n"
                              "symbol UTOI_ORTH_NATIVE (?s)(?:[\\x00-\\xff][\\x4e-\\x9f])+\n"
                              "merge UTOI_ORTH_LATIN UTOI_ORTH_NATIVE 0 UTOI_ORTH_DIGIT UTOI_ORTH_DIGIT -\n"
                              "merge 4 3 1 - - 3\n";
    // The mixed text repeats the whole sample, so it is parsed into an empty Source, not on top of
    // the first result.
    source = ppc::Source{};
    ppc::Chunks chunks;
    ppc::Options options;
    options.symdSkip = 6;
    // The || skips compile when parse fails, so error then holds the parser's message.
    if (!ppc::parse(mixed, &source, &error) || !ppc::compile(source, &chunks, &error, options)) {
        std::cerr << error << "\n";
        return 1;
    }
    const std::vector<uint8_t> file = ppc::writeFile(chunks, options);
    std::ofstream out(std::filesystem::path(argv[2]) / ("seed" + std::to_string(n++)), std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    return 0;
}
