// nlex-detr: writes decision-tree files and grows trees.
//
//   nlex-detr write OUT NAME=SOURCE [NAME=SOURCE ...]
//       a "DETR" file with one tree per NAME from its tree source;
//   nlex-detr train [OPTIONS] LIST OUT
//       the tree source that the trainer grows from a pronunciation list
//       ("word<TAB>phonemes"); options: --dictionary (LIST is a pronouncing
//       dictionary, "word PH PH ...", variants "word(2)"), --language (the
//       options a real language is trained with), --context N, --history N,
//       --min-count N, --alternatives N, --vowels, --skip-unaligned.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "detrw/detrw.h"
#include "detrw/options.h"

namespace {

bool readFile(const std::string &path, std::string *pText) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    pText->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool writeFile(const std::string &path, const void *pData, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(pData), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

int usage(const char *pArgv0) {
    std::fprintf(stderr, "usage: %s write OUT NAME=SOURCE...\n       %s train [OPTIONS] LIST OUT\n", pArgv0, pArgv0);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) return usage(argv[0]);
    const std::string command = argv[1];
    std::string error;
    if (command == "train") {
        detrw::TrainOptions options;
        bool dictionary = false;
        std::vector<const char *> paths;
        for (int i = 2; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--dictionary") {
                dictionary = true;
            } else if (a == "--language") {
                options = detrw::languageOptions();
            } else if (a.size() > 1 && a[0] == '-') {
                if (!detrw::trainOption(argc, argv, &i, &options)) return usage(argv[0]);
            } else {
                paths.push_back(argv[i]);
            }
        }
        if (paths.size() != 2) return usage(argv[0]);
        std::string text;
        std::vector<detrw::Pronunciation> list;
        std::string source;
        if (!readFile(paths[0], &text)) {
            error = std::string("cannot read ") + paths[0];
        } else if ((dictionary ? detrw::parseDictionary(text, &list, &error)
                               : detrw::parsePronunciations(text, &list, &error)) &&
                   detrw::train(list, options, &source, &error) &&
                   !writeFile(paths[1], source.data(), source.size())) {
            error = std::string("cannot write ") + paths[1];
        }
    } else if (command == "write") {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> models;
        for (int i = 3; i < argc && error.empty(); ++i) {
            const std::string arg = argv[i];
            const size_t eq = arg.find('=');
            std::string text;
            detrw::TreeSource source;
            std::vector<uint8_t> block;
            if (eq == std::string::npos || eq == 0) return usage(argv[0]);
            if (!readFile(arg.substr(eq + 1), &text)) {
                error = "cannot read " + arg.substr(eq + 1);
            } else if (!detrw::parseTreeSource(text, &source, &error) || !detrw::writeModel(source, &block, &error)) {
                error = arg.substr(eq + 1) + ": " + error;
            } else {
                models.emplace_back(arg.substr(0, eq), std::move(block));
            }
        }
        std::vector<uint8_t> file;
        if (error.empty() && detrw::writeDetrFile(models, &file, &error) &&
            !writeFile(argv[2], file.data(), file.size()))
            error = std::string("cannot write ") + argv[2];
    } else {
        return usage(argv[0]);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    return 0;
}
