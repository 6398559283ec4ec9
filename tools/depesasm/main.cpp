// nlex-depesasm SOURCE OUT: assembles a grammar source into a grammar file.
#include <fstream>
#include <iostream>
#include <sstream>

#include "depesasm/depesasm.h"

// Reads the whole source into memory, assembles it, and writes the result. Exits with 2 for a
// wrong argument count and 1 for a read, assembly or write failure.
int main(int argc, char **argv) {
    if (argc != 3) {
        std::cerr << "usage: nlex-depesasm SOURCE OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "nlex-depesasm: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<uint8_t> file;
    std::string error;
    if (!depesasm::assemble(text.str(), &file, &error)) {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    // Opened only after assembly has succeeded, so a faulty source leaves an existing output file
    // as it was.
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::cerr << "nlex-depesasm: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
