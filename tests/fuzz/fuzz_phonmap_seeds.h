// Seeds of the phoneme-map fuzz target: inputs (text length, K&V+ text,
// phoneme-map file) over files written by tools/phmpw, with all four maps,
// share lists, attributes and points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "phmpw/phmpw.h"

namespace nlex::fuzz {

// Serializes each table set once, then joins it to a few of the texts in the layout phonmapFuzzOne
// splits: length byte, text, file bytes.
inline std::vector<std::vector<uint8_t>> phonmapSeeds() {
    const std::vector<std::vector<phmpw::MapTable>> files = {
        {{"LANG", {{"a", "A"}, {"e+", "eI|60:40"}, {"x", "abc|30:40:30"}}},
         {"VOIC", {{"a", "V"}, {"t", "T"}}},
         {"IPA ", {{"a", "a"}, {"eɪ", "e+"}, {"tʃ", "tS"}}},
         {"SAPI", {{"aa ", "a"}, {"sh ", "S"}}}},
        {{"VOIC", {{"a:", "A"}, {"q", "abcdefghij|10:10"}}}},
        {{"IPA ", {{"ʃ", "S"}}}, {"LANG", {{"S", "s"}}}},
    };
    const std::vector<std::string> texts = {
        "a e+[+10] x[100(30,1)(60,2)] t", "e+[(5,1)] a:[-3] 'K(", "q[30000(1,1)(2,2)(3,3)(4,4)(5,5)(6,6)(7,7)(8,8)]",
        "a!%x: S[ +5 ( 1 , 2 ) ]", "\xCA\x83\x00a\x00",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (size_t f = 0; f < files.size(); ++f) {
        phmpw::PhonemeMapFile file;
        file.tables = files[f];
        std::vector<uint8_t> bytes;
        std::string error;
        // A file the writer refuses adds no seeds; the others still do.
        if (!phmpw::writeFile(file, &bytes, &error)) continue;
        // Starts at the file's own index and steps by 2 for three files: file 0 takes texts 0, 2
        // and 4, file 1 takes 1 and 3, file 2 takes 2 and 4.
        for (size_t t = f; t < texts.size(); t += files.size() - 1) {
            // One byte holds the length, so a text must stay under 256 bytes or the split would
            // fall inside it.
            std::vector<uint8_t> seed = {static_cast<uint8_t>(texts[t].size())};
            seed.insert(seed.end(), texts[t].begin(), texts[t].end());
            seed.insert(seed.end(), bytes.begin(), bytes.end());
            seeds.push_back(std::move(seed));
        }
    }
    return seeds;
}

}  // namespace nlex::fuzz
