// nlex-ipa PACKAGE [TRANSCRIPTION...]: prints each transcription in IPA
// with the package's phoneme maps; without transcriptions it reads lines
// (such as the output of `nlex`) from the standard input and converts the
// transcription lines among them (see ipaconv.h).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "ipa/ipaconv.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PACKAGE [TRANSCRIPTION...]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<pkgbuild::PackageEntry> entries;
    ipaconv::Converter converter;
    std::string error;
    if (!in.good() && !in.eof()) {
        error = "cannot read the package";
    } else if (pkgbuild::readPackage(bytes, &entries, &error)) {
        ipaconv::fromPackage(entries, &converter, &error);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    if (argc > 2) {
        for (int i = 2; i < argc; ++i) std::printf("%s\n", ipaconv::toIpa(converter, argv[i]).c_str());
        return 0;
    }
    for (std::string line; std::getline(std::cin, line);)
        std::printf("%s\n", ipaconv::convertLine(converter, line).c_str());
    return 0;
}
