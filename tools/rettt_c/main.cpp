// nlex-retttc TEXT OUT: compiles a text rule set into its binary form.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "rettt_c/retttc.h"

// Reads a whole text rule set, compiles it in memory and writes the binary result. The output is
// opened only after the compile succeeds, so a faulty set leaves an existing file as it was. Wrong
// usage exits with 2, a failure with 1.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nlex-retttc TEXT OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "nlex-retttc: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> bytes;
    std::string error;
    if (!retttc::compile(text, &bytes, &error)) {
        std::fprintf(stderr, "nlex-retttc: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since write leaves such a stream failed.
    if (!out) {
        std::fprintf(stderr, "nlex-retttc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
