// nlex-cpgen tables FILE | xlit23 FILE: writes the word parser's code-page
// tables (C++ source) or the ideograph block "xlit23" (see cpgen.h).
#include <cstdio>
#include <fstream>
#include <string>

#include "cpgen/cpgen.h"

int main(int argc, char **argv) {
    if (argc != 3 || (std::string(argv[1]) != "tables" && std::string(argv[1]) != "xlit23")) {
        std::fprintf(stderr, "usage: %s tables|xlit23 FILE\n", argv[0]);
        return 2;
    }
    std::string bytes;
    std::string error;
    const bool ok = std::string(argv[1]) == "tables" ? cpgen::tablesSource(&bytes, &error)
                                                     : cpgen::xlitBlock(&bytes, &error);
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
