// Decision-tree writer and trainer: builds the "DETR" decision-tree files
// that the library's grapheme-to-phoneme engine (src/dtree/) reads, from a
// readable tree source, and grows such sources from a pronunciation list.
//
// A tree source (docs/detr.md gives the whole format):
//
//     graphemes # a b c ch         grapheme 0 is the word-boundary grapheme
//     phonemes a b k tS            phoneme names, in code order
//     pseudo k+s                   pseudo-phonemes to place first (optional)
//     param transcriptions 3       a parameter-block word by name
//     subst c k                    a substitution pair
//     tree
//     (cur c [0 k | 20 tS]
//       (edge -1 [0 a] [0 -]))
//
// A node is a leaf "[COST PSEUDO | ...]" or "(QUESTION YES NO)": the walk
// goes to YES when the question holds. The writer lays the nodes out so that
// NO follows its question node, as the format wants. Errors in a source are
// reported with the line; a tree the format cannot hold (too many nodes,
// offsets beyond their fields) is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace detrw {

// Names of the parameter-block words, in word order.
extern const char *const kParamNames[11];

struct Question {
    int type = 0;                   // 1 to 8
    int offset = 0;                 // signed
    std::vector<std::string> args;  // graphemes or pseudo-phonemes
};

struct Alternative {
    int cost = 0;
    std::string pseudo;  // "-" none, "~" the substitution pseudo-phoneme, else names joined by '+'
};

struct TreeNode {
    bool leaf = false;
    // Leaf.
    bool substitute = false;  // the substitute mark on the first entry
    std::vector<Alternative> alternatives;
    // Inner node.
    Question question;
    std::unique_ptr<TreeNode> yes;
    std::unique_ptr<TreeNode> no;
};

struct TreeSource {
    std::vector<std::string> graphemes;
    std::vector<std::string> phonemes;
    std::vector<std::string> pseudos;  // declared first, each names joined by '+'
    uint32_t params[11] = {0, 0, 0, 100, 1, 0, 5, 0, 0, 1000, 0};
    std::vector<std::pair<std::string, std::string>> substitutions;
    std::unique_ptr<TreeNode> root;
};

bool parseTreeSource(const std::string &text, TreeSource *pSource, std::string *pError);

// The model block of a tree; false with a message when the format cannot
// hold it or it names graphemes or phonemes it does not declare.
bool writeModel(const TreeSource &source, std::vector<uint8_t> *pBlock, std::string *pError);

// A "DETR" file: one chunk per tree, its data the tree name (NUL-terminated,
// padded to 4) and the model block; with the version block 5.0.0.
bool writeDetrFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &models,
                   std::vector<uint8_t> *pFile, std::string *pError);

// ---------------------------------------------------------------------------
// Trainer.

struct Pronunciation {
    std::string word;                   // single-byte letters
    std::vector<std::string> phonemes;  // phoneme names
};

// "word<TAB>phoneme phoneme ..." per line; blank lines and lines beginning
// with '#' are skipped.
bool parsePronunciations(const std::string &text, std::vector<Pronunciation> *pList, std::string *pError);

// A pronouncing dictionary of lines "word PHONEME PHONEME ...": a variant
// "word(2)" is listed under "word" after the word's earlier lines, so a
// word's pronunciations keep their order; blank lines and lines beginning
// with ";;;" or '#' are skipped.
bool parseDictionary(const std::string &text, std::vector<Pronunciation> *pList, std::string *pError);

struct TrainOptions {
    int maxAlternatives = 3;  // per leaf
    int contextWidth = 3;     // letters asked about on each side
    int historyWidth = 0;     // latest phoneme-history elements asked about
    int minCount = 1;         // a split leaves at least this many examples on each side
    int costStep = 1;         // leaf costs rounded to multiples of this (more leaves stored once)
    bool vowelSets = false;   // also ask whether a letter at an offset is one of "aeiouy"
    bool skipUnaligned = false;  // skip words with more than two phonemes a letter instead of failing
};

// What the trainer did, for its caller's report.
struct TrainReport {
    size_t words = 0;    // words trained on
    size_t skipped = 0;  // words skipped as unalignable
    size_t nodes = 0;    // tree nodes grown (leaves included)
};

// Aligns each word's letters with its phonemes (each letter with none, one
// or two phonemes) and grows, per letter, a tree of context questions (the
// letters and word edges around it, optionally letter classes and the
// phoneme history) until its leaves are pure, no question separates them or
// a split would leave fewer than minCount examples on a side. The result is a tree
// source (a letter grapheme per letter, '#' as grapheme 0); the same list
// and options always give the same source.
bool train(const std::vector<Pronunciation> &list, const TrainOptions &options, std::string *pSource,
           std::string *pError, TrainReport *pReport = nullptr);

}  // namespace detrw
