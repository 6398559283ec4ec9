// nlex-pkgbuild MANIFEST OUTPUT: writes the language data package that the
// manifest describes (see pkgbuild.h for the manifest and table formats).
#include <cstdio>
#include <string>

#include "pkgbuild/pkgbuild.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MANIFEST OUTPUT\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!pkgbuild::buildPackageFile(argv[1], argv[2], &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
