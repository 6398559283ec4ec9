// nlex-pkgbuild [-I DIR]... MANIFEST OUTPUT: writes the language data
// package that the manifest describes (see pkgbuild.h for the manifest and
// table formats). A source file not beside the manifest is looked for in
// each -I directory in order (tables the build generates).
#include <cstdio>
#include <string>
#include <vector>

#include "pkgbuild/pkgbuild.h"

int main(int argc, char **argv) {
    std::vector<std::string> search;
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "-I" && i + 1 < argc) {
            search.emplace_back(argv[++i]);
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.size() != 2) {
        std::fprintf(stderr, "usage: %s [-I DIR]... MANIFEST OUTPUT\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!pkgbuild::buildPackageFile(operands[0], operands[1], &error, search)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
