// Seeds of the decision-tree fuzz input: trees written by the tree writer
// (every question type, leaves with alternatives and marks, substitutions)
// and one grown by the trainer, each behind four parameter bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detrw/detrw.h"

namespace nlex::fuzz {

// Builds up to ten inputs in the layout dtreeFuzzOne reads, four parameter bytes and then a model
// block. Three hand-written tree sources are parsed, serialised and repeated under three parameter
// sets; a fourth tree is trained from a small pronunciation list. A source that fails any step is
// left out without a report.
inline std::vector<std::vector<uint8_t>> dtreeSeeds() {
    const char *const sources[] = {
        ("graphemes # a b c ch\nphonemes a b k tS\nsubst c b\nparam bins 4\nparam histogram 3\ntree\n"
         "(cur a [0 a | 5 b] (cur c [sub] (histin -1 {a b} [0 b] (edge -1 [0 k] (grin 1 {a ch} [0 tS | 2 -] "
         "(grsorted -2 {b c} [! 1 a | 2 k] (hist -1 a [3 a+b] (histsorted -2 {k b} [0 k] (gr 1 a [0 -] [4 b])))))))))\n"),
        "graphemes # a\nphonemes a\ntree\n[0 a | 0 - | 1 a]\n",
        ("graphemes # x y z\nphonemes a b\nparam keeprepeats 0\nparam variantthreshold 40\nparam variantstep 2\n"
         "tree\n(cur x [0 a] (cur y [0 a+b | 9 b] [0 b | 3 ~]))\n"),
    };
    std::vector<std::vector<uint8_t>> seeds;
    std::string error;
    for (const char *source : sources) {
        detrw::TreeSource tree;
        std::vector<uint8_t> block;
        if (!detrw::parseTreeSource(source, &tree, &error) || !detrw::writeModel(tree, &block, &error)) continue;
        for (uint8_t knobs : {0x00, 0x85, 0xFF}) {
            // The cast keeps the low byte: 0x85 gives 0x85, 0x8F, 0xDF, 0x85. Bit 7 of the fourth
            // byte is set for each value, so dtreeFuzzOne applies its parameter list.
            std::vector<uint8_t> seed = {knobs, static_cast<uint8_t>(knobs * 3), static_cast<uint8_t>(knobs ^ 0x5A),
                                         static_cast<uint8_t>(knobs | 0x80)};
            seed.insert(seed.end(), block.begin(), block.end());
            seeds.push_back(seed);
        }
    }
    std::vector<detrw::Pronunciation> list;
    std::string source;
    detrw::TreeSource tree;
    std::vector<uint8_t> block;
    if (detrw::parsePronunciations("hello\th @ l @U\nworld\tw 3: l d\nbox\tb Q k s\ncell\ts e l\n", &list, &error) &&
        detrw::train(list, {}, &source, &error) && detrw::parseTreeSource(source, &tree, &error) &&
        detrw::writeModel(tree, &block, &error)) {
        // A fourth byte of 0 leaves bit 7 clear, so this seed decodes without dtreeFuzzOne's
        // parameter list.
        std::vector<uint8_t> seed = {0x03, 0x00, 0x00, 0x00};
        seed.insert(seed.end(), block.begin(), block.end());
        seeds.push_back(seed);
    }
    return seeds;
}

}  // namespace nlex::fuzz
