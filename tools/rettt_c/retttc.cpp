// Rule-set compiler: the text form read line by line, the binary form
// written with the chunk-file writer and the pattern compiler.
#include "rettt_c/retttc.h"

#include <cctype>
#include <stdexcept>

#include "pcrec/pcrec.h"
#include "riffw/riffw.h"
#include "runtime/pcrewrap.h"

namespace retttc {

namespace {

// Compiles a rule set in two passes that share a Ruleset. parse walks the text line by line
// through the states Before, Header, Between and Data and hands header and rule lines to small
// scanners; write then compiles the patterns and puts the records into a RiffWriter. Both report a
// failure as false with a message, and compile runs write only after parse has succeeded.
constexpr size_t kLineMax = 1023;  // the reader's buffer without its terminator

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A '#' starts a comment only as the first non-white character, which also means that it cannot be
// a rule's delimiter.
bool skipped(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && isWhite(line[i])) ++i;
    return i == line.size() || line[i] == '#';
}

// "xy*", "*", or three-letter codes with separators between and after.
bool isLanguageList(const std::string &v) {
    if (v == "*") return true;
    if (v.size() == 3 && isAsciiLetter(v[0]) && isAsciiLetter(v[1]) && v[2] == '*') return true;
    auto sep = [](char c) { return isWhite(c) || c == ','; };
    size_t i = 0;
    bool any = false;
    while (i < v.size()) {
        // For "eng, fra" the first code moves i to 3, the two separators to 5 and the second code
        // to 8. "engfra" fails below for want of a separator, a leading separator fails here, and
        // an empty value leaves `any` false.
        if (i + 3 > v.size() || !isAsciiLetter(v[i]) || !isAsciiLetter(v[i + 1]) || !isAsciiLetter(v[i + 2]))
            return false;
        i += 3;
        any = true;
        size_t separators = 0;
        while (i < v.size() && sep(v[i])) ++i, ++separators;
        if (i < v.size() && separators == 0) return false;
    }
    return any;
}

// The name of a section title "[ name ]", or false.
bool sectionTitle(const std::string &line, std::string *pName) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size() || line[i] != '[') return false;
    ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ']' && !isBlank(line[i])) ++i;
    size_t end = i;
    while (i < line.size() && isBlank(line[i])) ++i;
    // A name holds no blanks: "[ my name ]" stops after "my" and is no title. Text behind the
    // bracket is ignored.
    if (i == line.size() || line[i] != ']') return false;
    *pName = line.substr(start, end - start);
    return true;
}

// Scans to the next unescaped `stop` (a backslash protects what follows).
size_t scanTo(const std::string &s, size_t i, char stop) {
    while (i < s.size() && s[i] != stop) i += (s[i] == '\\' && i + 1 < s.size()) ? 2 : 1;
    // Equals s.size() when there is no unescaped `stop`. A backslash as the last character
    // advances by one only, so the index cannot pass the end.
    return i;
}

// Splits a line such as /a\/b/i --> "x y" into the pattern a\/b, the caseless option and the
// target x y. Backslashes stay in both texts. The caller must have dropped blank lines, because
// the first non-blank character is read without a bounds check.
bool parseRule(const std::string &line, Rule *pRule, std::string *pError) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    const char delimiter = line[i];
    if (std::isdigit(static_cast<unsigned char>(delimiter)) || delimiter == '\\') {
        *pError = "a digit or a backslash cannot be the delimiter";
        return false;
    }
    size_t end = scanTo(line, i + 1, delimiter);
    if (end == line.size()) {
        *pError = "the pattern has no closing delimiter";
        return false;
    }
    pRule->pattern = line.substr(i + 1, end - i - 1);
    // Option letters may be mixed with blanks and run up to the first '-', where the arrow must
    // start. At the end of the line the compare below sees an empty piece and reports the missing
    // arrow.
    for (i = end + 1; i < line.size() && line[i] != '-'; ++i) {
        switch (line[i]) {
            case 'i': pRule->options |= nlex::kPcreCaseless; break;
            case 'm': pRule->options |= nlex::kPcreMultiline; break;
            case 's': pRule->options |= nlex::kPcreDotAll; break;
            case 'x': pRule->options |= nlex::kPcreExtended; break;
            case ' ':
            case '\t': break;
            default: *pError = std::string("unknown option '") + line[i] + "'"; return false;
        }
    }
    if (line.compare(i, 3, "-->") != 0) {
        *pError = "expected \"-->\" after the pattern";
        return false;
    }
    i += 3;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i == line.size()) {
        *pError = "the rule has no target";
        return false;
    }
    if (line[i] == '"') {
        end = scanTo(line, i + 1, '"');
        if (end == line.size()) {
            *pError = "the quoted target has no closing quote";
            return false;
        }
        pRule->target = line.substr(i + 1, end - i - 1);
        i = end + 1;
    } else {
        // Only an unescaped space ends an unquoted target; a tab becomes part of it. An empty
        // target can be given only in quotes.
        end = scanTo(line, i, ' ');
        pRule->target = line.substr(i, end - i);
        i = end;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && line[i] != '#') {
        *pError = "text after the target: \"" + line.substr(i) + "\"";
        return false;
    }
    // The writer stores the target as a NUL-terminated string and would throw on an embedded NUL;
    // testing here lets parse add the line number.
    if (pRule->target.find('\0') != std::string::npos || pRule->pattern.find('\0') != std::string::npos) {
        *pError = "a NUL byte in the rule";
        return false;
    }
    return true;
}

// The key ends at a space or '=', and the value runs to the end of the line with its trailing
// blanks kept. An empty key or value fails.
bool parseHeaderLine(const std::string &line, std::string *pKey, std::string *pValue) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '=') ++i;
    *pKey = line.substr(start, i - start);
    while (i < line.size() && isBlank(line[i])) ++i;
    if (pKey->empty() || i == line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    *pValue = line.substr(i);
    return !pValue->empty();
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Resets *pSet first, so after a failure it holds whatever was read before the faulty line.
bool parse(const std::string &text, Ruleset *pSet, std::string *pError) {
    enum class Part { Before, Header, Between, Data } part = Part::Before;
    bool haveLanguage = false;
    *pSet = Ruleset{};
    size_t lineNumber = 0;
    for (size_t at = 0; at < text.size();) {
        size_t feed = text.find('\n', at);
        const bool ended = feed != std::string::npos;
        if (!ended) feed = text.size();
        std::string line = text.substr(at, feed - at);
        at = ended ? feed + 1 : feed;
        ++lineNumber;
        auto fail = [&](const std::string &message) {
            *pError = "line " + std::to_string(lineNumber) + ": " + message;
            return false;
        };
        // The newline counts, and so does a '\r', which is removed only afterwards: 1022
        // characters plus '\n' make 1023 and pass, while a last line without a newline may have
        // 1023 characters.
        if (line.size() + (ended ? 1 : 0) > kLineMax) return fail("longer than 1022 characters");
        if (ended && !line.empty() && line.back() == '\r') line.pop_back();
        if (skipped(line)) continue;
        std::string name;
        const bool title = sectionTitle(line, &name);
        switch (part) {
            case Part::Before:
                if (title && name == "header") part = Part::Header;
                break;
            case Part::Header:
            case Part::Between:
                if (title) {
                    // A title other than [data] ends the header, and the lines after it are
                    // ignored until [data] comes. Data has no way out: from there on a line
                    // starting with '[' is read as a rule with that delimiter.
                    if (name == "data") part = Part::Data;
                    else if (part == Part::Header) part = Part::Between;
                    break;
                }
                if (part == Part::Between) break;
                {
                    std::string key, value;
                    if (!parseHeaderLine(line, &key, &value)) return fail("expected KEY = VALUE");
                    // Keys match in any case, unlike section names. An unknown key is ignored, but
                    // its line must still have the KEY = VALUE form.
                    key = lower(key);
                    if (key == "language") {
                        if (!isLanguageList(value)) return fail("not a language list: \"" + value + "\"");
                        if (haveLanguage) return fail("a second language");
                        pSet->language = value;
                        haveLanguage = true;
                    } else if (key == "type") {
                        if (pSet->hasType) return fail("a second type");
                        pSet->type = value;
                        pSet->hasType = true;
                    }
                }
                break;
            case Part::Data: {
                Rule rule;
                std::string message;
                if (!parseRule(line, &rule, &message)) return fail(message);
                pSet->rules.push_back(rule);
                break;
            }
        }
    }
    // Ending in Between or Data is accepted, so a set with a language and no rules is valid.
    if (part == Part::Before) {
        *pError = "no [header] section";
        return false;
    }
    if (part == Part::Header) {
        *pError = "the data ends inside the header";
        return false;
    }
    if (!haveLanguage) {
        *pError = "no language";
        return false;
    }
    return true;
}

// Assigns *pBytes as the last step, so a failure leaves the caller's bytes unchanged.
bool write(const Ruleset &set, std::vector<uint8_t> *pBytes, std::string *pError, bool scrambled) {
    try {
        nlex::riffw::RiffWriter w("USRT", 4);
        w.version("5.2.0");
        w.begin("LANG").string(set.language).end();
        // parse lets a NUL in the type through; string() throws on it, and the catch below turns
        // that into a message without a line number.
        if (set.hasType) w.begin("TYPE").string(set.type).end();
        w.begin("RULE");
        for (const Rule &rule : set.rules) {
            pcrec::Compiled c = pcrec::compile(rule.pattern, rule.options | nlex::kPcreUtf8, pcrec::ByteOrder::Little);
            if (!c.ok) {
                *pError = "pattern \"" + rule.pattern + "\" does not compile: " + c.error + " at " +
                          std::to_string(c.errorOffset);
                return false;
            }
            // The record stores the image size in 16 bits, so a larger image would be cut by the
            // cast below.
            if (c.image.size() > 0xFFFF) {
                *pError = "pattern \"" + rule.pattern + "\" compiles to more than 65535 bytes";
                return false;
            }
            w.u16(static_cast<uint16_t>(c.image.size())).u16(0).raw(c.image).string(rule.target);
            // Pads the record to a multiple of four. The two leading u16 fields take four bytes
            // and do not change the remainder: an image of 45 bytes with the target "abc" gives
            // 49, so three zeros follow.
            for (size_t used = c.image.size() + rule.target.size() + 1; used % 4 != 0; ++used) w.u8(0);
        }
        w.end();
        *pBytes = w.bytes(scrambled ? nlex::riffw::RiffForm::Scrambled : nlex::riffw::RiffForm::Plain);
    } catch (const std::invalid_argument &e) {
        *pError = e.what();
        return false;
    }
    return true;
}

bool compile(const std::string &text, std::vector<uint8_t> *pBytes, std::string *pError, bool scrambled) {
    Ruleset set;
    return parse(text, &set, pError) && write(set, pBytes, pError, scrambled);
}

}  // namespace retttc
