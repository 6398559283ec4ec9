// The seed files of the "TOKN" fuzz target, shared by its seed writer and the
// test that runs its body: a source compiled plain and scrambled, without
// CFIG and with each of its options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toknc/toknc.h"

namespace nlex::fuzz {

inline bool toknSeeds(const std::string &text, std::vector<std::vector<uint8_t>> *pSeeds, std::string *pError) {
    toknc::Source source;
    if (!toknc::parse(text, &source, pError)) return false;
    const std::vector<std::optional<std::vector<uint16_t>>> configs = {
        std::nullopt, std::vector<uint16_t>{1}, std::vector<uint16_t>{0, 1}, std::vector<uint16_t>{1, 1}};
    for (bool scrambled : {false, true}) {
        for (const auto &cfig : configs) {
            source.scrambled = scrambled;
            source.cfig = cfig;
            std::vector<uint8_t> file;
            if (!toknc::compile(source, &file, pError)) return false;
            pSeeds->push_back(std::move(file));
        }
    }
    return true;
}

}  // namespace nlex::fuzz
