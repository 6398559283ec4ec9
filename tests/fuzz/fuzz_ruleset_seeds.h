// Seeds of the rule-set fuzz target, written by the rule-set compiler: text
// sets and their binary forms (plain and scrambled), each with the
// selector byte of fuzz_ruleset_input.h in front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rettt_c/retttc.h"

namespace nlex::fuzz {

inline std::vector<std::vector<uint8_t>> fuzz_RulesetSeeds() {
    const std::string texts[] = {
        "[header]\nlanguage = enu\n[data]\n/a/ --> b\n/(b+)/i --> <$1>\n/x*/ --> -\n",
        "# comment\n[header]\nlanguage = en*\ntype = date\n[data]\n|(\\d+)/(\\d+)| --> \"$2.$1\\x41\\101\"\n",
        "[header]\nlanguage = *\n[data]\n/&/ --> \" and \" # note\n/\\s+/m --> \\ \n",
        "[header]\nlanguage = eng, enu deu\n[other]\n[data]\n/\xC3\xA9/ --> e\n/$/ --> \\e\\\\tn=date\\\\\n",
    };
    std::vector<std::vector<uint8_t>> seeds;
    for (const std::string &text : texts) {
        std::vector<uint8_t> seed = {0};
        seed.insert(seed.end(), text.begin(), text.end());
        seeds.push_back(seed);
        for (bool scrambled : {false, true}) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!retttc::compile(text, &bytes, &error, scrambled)) continue;
            bytes.insert(bytes.begin(), 1);
            seeds.push_back(bytes);
        }
    }
    return seeds;
}

}  // namespace nlex::fuzz
