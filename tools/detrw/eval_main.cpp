// nlex-detr-eval: held-out accuracy of trees grown by the trainer.
//
//   nlex-detr-eval [--dictionary] [--every N] [--held N] [--train N]
//                  [TRAINING OPTIONS] LIST
//
// Holds out every N-th distinct word (default 10) of LIST, grows trees from
// the rest with the language training options (or those given), runs every
// held-out word through the library's tree engine and prints the word
// accuracy (the first transcription right), the phone accuracy (1 - edit
// distance / length) and the 5-best accuracy. LIST is a "word<TAB>phonemes"
// list, or with --dictionary a pronouncing dictionary ("word PH PH ...",
// variants "word(2)").
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "detrw/eval.h"
#include "detrw/options.h"

namespace {

int usage(const char *pArgv0) {
    std::fprintf(stderr,
                 "usage: %s [--dictionary] [--every N] [--held N] [--train N] [--context N] [--history N]\n"
                 "       [--min-count N] [--alternatives N] [--vowels] [--skip-unaligned] LIST\n",
                 pArgv0);
    return 2;
}

bool count(const char *pText, size_t *pValue) {
    char *pEnd = nullptr;
    const unsigned long long v = std::strtoull(pText, &pEnd, 10);
    if (pEnd == pText || *pEnd != '\0') return false;
    *pValue = static_cast<size_t>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    detrw::EvalOptions options;
    options.train = detrw::languageOptions();
    bool dictionary = false;
    const char *pList = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dictionary") {
            dictionary = true;
        } else if (a == "--every" || a == "--held" || a == "--train") {
            size_t *pValue = a == "--every" ? &options.every : a == "--held" ? &options.maxHeld : &options.maxTrain;
            if (i + 1 >= argc || !count(argv[++i], pValue)) return usage(argv[0]);
        } else if (a.size() > 1 && a[0] == '-') {
            if (!detrw::trainOption(argc, argv, &i, &options.train)) return usage(argv[0]);
        } else if (pList == nullptr) {
            pList = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (pList == nullptr) return usage(argv[0]);
    std::ifstream in(pList, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], pList);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<detrw::Pronunciation> list;
    std::string error;
    detrw::EvalResult r;
    if (!(dictionary ? detrw::parseDictionary(text, &list, &error) : detrw::parsePronunciations(text, &list, &error)) ||
        !detrw::evaluate(list, options, &r, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    std::printf("trained on %zu words (%zu tree nodes) in %.1f s; %zu held-out words in %.1f s\n", r.trainWords,
                r.treeNodes, r.trainSeconds, r.heldWords, r.decodeSeconds);
    std::printf("word accuracy %.1f %%, phone accuracy %.1f %%, %u-best accuracy %.1f %%\n", 100 * r.wordAccuracy(),
                100 * r.phoneAccuracy(), options.nbest, 100 * r.nbestAccuracy());
    return 0;
}
