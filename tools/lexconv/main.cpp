// nlex-lexconv INVENTORY DICTIONARY OUTDIR [OVERRIDES]: writes g2p.tsv
// (the "g2p" table), words.tsv (the trainer's list), phonmap_lang.tsv and
// phonmap_ipa.tsv (phoneme-map sources) into OUTDIR; the "g2p" lines of
// OVERRIDES replace their words' lines (see lexconv.h).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "lexconv/lexconv.h"

namespace {

// Runs the lexicon conversion from the command line: it reads the input files whole, parses and
// converts them in memory, and writes four tables into the output directory. The steps form one
// chain in main in which a failure sets the error text and skips the rest, so no table is written
// unless the whole conversion succeeded. That text alone decides between exit status 0 and 1.
bool readFile(const std::string &path, std::string *pText) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Bytes arrive unchanged, including carriage returns, which parseInventory and parseOverrides
    // strip themselves.
    pText->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::filesystem::path &path, const std::string &text) {
    // An existing file is replaced, and binary mode keeps the line ends as convert wrote them.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
    // A wrong argument count gives status 2, apart from the 1 of a failed conversion.
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s INVENTORY DICTIONARY OUTDIR [OVERRIDES]\n", argv[0]);
        return 2;
    }
    std::string inventoryText;
    std::string dictionaryText;
    std::string overridesText;
    std::string error;
    std::vector<lexconv::Phoneme> inventory;
    std::vector<detrw::Pronunciation> dictionary;
    lexconv::Outputs out;
    const std::filesystem::path dir = argv[3];
    if (!readFile(argv[1], &inventoryText)) {
        error = std::string("cannot read ") + argv[1];
    } else if (!readFile(argv[2], &dictionaryText)) {
        error = std::string("cannot read ") + argv[2];
    } else if (argc == 5 && !readFile(argv[4], &overridesText)) {
        error = std::string("cannot read ") + argv[4];
    } else if (!lexconv::parseInventory(inventoryText, &inventory, &error)) {
        error = std::string(argv[1]) + ": " + error;
    } else if (!detrw::parseDictionary(dictionaryText, &dictionary, &error) ||
               !lexconv::convert(dictionary, inventory, lexconv::parseOverrides(overridesText), &out, &error)) {
        // Covers the parser and convert alike, as convert's message names a word of the
        // dictionary. Without OVERRIDES the text is empty and parseOverrides yields no lines.
        error = std::string(argv[2]) + ": " + error;
    } else if (!writeFile(dir / "g2p.tsv", out.g2p) || !writeFile(dir / "words.tsv", out.training) ||
               !writeFile(dir / "phonmap_lang.tsv", out.langMap) || !writeFile(dir / "phonmap_ipa.tsv", out.ipaMap)) {
        // The writes stop at the first failure, so tables written before it stay in the directory.
        error = "cannot write into " + dir.string();
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
