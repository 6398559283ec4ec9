// Rule-set compiler: turns a text rule set of the stage "ttt/re" into the
// binary form, a "USRT" chunk file (version block 5.2.0) with the chunks
// "LANG", "TYPE" (when the set has a type) and "RULE", each rule's pattern
// compiled for UTF-8 with its line's options.
//
// The text form is the one the stage reads (ttt/ruleset.h). The compiler is
// stricter than the stage's reader, which reports a faulty line and skips
// it: every line the reader would report (too long, a header or rule line
// it cannot scan, an unknown option, text after a target, a pattern that
// does not compile, a missing language) is an error here, with its line
// number, so that a binary set always holds exactly the rules of its text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace retttc {

struct Rule {
    std::string pattern;
    int options = 0;  // the wrapper's option bits, without UTF-8
    std::string target;
};

struct Ruleset {
    std::string language;
    bool hasType = false;
    std::string type;
    std::vector<Rule> rules;
};

// The set described by the text; false with "line N: message".
bool parse(const std::string &text, Ruleset *pSet, std::string *pError);

// The binary form of the set (false with a message when a pattern does not
// compile or a record cannot be written). `scrambled` writes the
// scrambled chunk-file form.
bool write(const Ruleset &set, std::vector<uint8_t> *pBytes, std::string *pError, bool scrambled = false);

// parse and write.
bool compile(const std::string &text, std::vector<uint8_t> *pBytes, std::string *pError, bool scrambled = false);

}  // namespace retttc
