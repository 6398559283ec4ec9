// Pronouncing-dictionary converter: see lexconv.h.
#include "lexconv/lexconv.h"

#include <map>
#include <sstream>

namespace lexconv {

namespace {

// Converts a phoneme inventory and a parsed pronouncing dictionary into the text of four tables.
// parseInventory splits and checks the inventory lines, and convert relies on those checks when it
// looks up phonemes by name and joins their engine symbols without separators. parseOverrides only
// filters lines; convert matches them to dictionary words by their first field. The results are
// built in memory and handed over at the end, with failures reported as false and a message.
std::vector<std::string> split(const std::string &line, char c) {
    // Starts with one empty field, so n separators always give n + 1 fields: an empty line gives
    // one empty field, and a trailing tab adds an empty last one.
    std::vector<std::string> out(1);
    for (char x : line) {
        if (x == c) {
            out.emplace_back();
        } else {
            out.back() += x;
        }
    }
    return out;
}

// The base and modifier sets do not overlap, which is why F and K are taken out of the capitals
// and the digits are divided at 6. So "a:" is one token, "ab" is refused for its second base
// character, and "F" for having no base.
bool isKvpToken(const std::string &s) {
    auto base = [](char c) {
        if (c >= 'a' && c <= 'z') return true;
        if (c >= 'A' && c <= 'Z') return c != 'F' && c != 'K';
        return c != '\0' && std::string("\"#$'.789?@^_").find(c) != std::string::npos;
    };
    auto modifier = [](char c) {
        return (c >= '0' && c <= '6') || (c != '\0' && std::string("!+-:<>FK\\`{}~").find(c) != std::string::npos);
    };
    if (s.empty() || !base(s[0])) return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (!modifier(s[i])) return false;
    return true;
}

}  // namespace

std::vector<std::string> parseOverrides(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The carriage return goes before the test for emptiness, so a blank line with a CRLF
        // ending is skipped too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

// Phonemes are appended as their lines are read, and the checks on symbols run afterwards. After a
// failure the vector may therefore hold part of the inventory and should not be used.
bool parseInventory(const std::string &text, std::vector<Phoneme> *pInventory, std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    std::map<std::string, int> names;
    std::map<std::string, int> engines;
    for (std::string line; std::getline(in, line);) {
        // Counts comments and empty lines as well, so that the number in a message is the line's
        // place in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line, '\t');
        const std::string where = "line " + std::to_string(number) + ": ";
        if (f.size() != 4 || f[0].empty() || f[1].empty() || f[2].empty() || f[3].empty()) {
            *pError = where + "expected NAME<TAB>ENGINE<TAB>IPA<TAB>SAPI";
            return false;
        }
        // Only names and engine symbols must be unique; two phonemes may share their IPA or SAPI
        // text.
        if (!names.emplace(f[0], number).second || !engines.emplace(f[1], number).second) {
            *pError = where + "a phoneme or engine symbol listed twice";
            return false;
        }
        pInventory->push_back({f[0], f[1], f[2], f[3]});
    }
    // An engine symbol is also the phoneme's K&V+ name in the maps, which
    // user dictionaries and phonetic input write: one K&V+ token, a base
    // character and modifiers.
    for (const Phoneme &p : *pInventory) {
        if (!isKvpToken(p.engine)) {
            *pError = "the engine symbol \"" + p.engine + "\" is not a K&V+ phoneme (a base character and modifiers)";
            return false;
        }
    }
    // No engine symbol may begin another: transcriptions join them.
    for (const Phoneme &a : *pInventory) {
        for (const Phoneme &b : *pInventory) {
            // Compares the start of b with the whole of a: "t" against "t~" is equal and refused,
            // while "t~" against "t" differs. Each pair is met in both orders, so one direction
            // per step is enough.
            if (&a != &b && b.engine.compare(0, a.engine.size(), a.engine) == 0) {
                *pError = "the engine symbol \"" + a.engine + "\" begins \"" + b.engine + "\"";
                return false;
            }
        }
    }
    if (pInventory->empty()) {
        *pError = "no phoneme";
        return false;
    }
    return true;
}

// All failures come before the first write to pOut, so a failed call leaves it unchanged.
bool convert(const std::vector<detrw::Pronunciation> &dictionary, const std::vector<Phoneme> &inventory,
             const std::vector<std::string> &overrides, Outputs *pOut, std::string *pError) {
    std::map<std::string, const Phoneme *> byName;
    // The map points into the inventory, which must stay unchanged while it is in use.
    for (const Phoneme &p : inventory) byName[p.name] = &p;
    std::ostringstream g2p;
    std::ostringstream training;
    g2p << "# Generated from a pronouncing dictionary: WORD<TAB>PRONUNCIATIONS (joined by 0x12),\n"
           "# text-normalisation tag, domains, part of speech, case-gender, priority.\n";
    training << "# Generated from a pronouncing dictionary: WORD<TAB>ENGINE SYMBOLS.\n";
    // A word's variants become its alternatives in the dictionary's order,
    // wherever they stand (a sorted dictionary puts "read's" between "read"
    // and "read(2)").
    std::vector<std::string> order;
    std::map<std::string, std::string> values;
    for (const detrw::Pronunciation &p : dictionary) {
        std::string symbols;
        std::string spaced;
        for (const std::string &ph : p.phonemes) {
            const auto it = byName.find(ph);
            if (it == byName.end()) {
                *pError = "\"" + p.word + "\": the phoneme \"" + ph + "\" is not in the inventory";
                return false;
            }
            symbols += it->second->engine;
            spaced += (spaced.empty() ? "" : " ") + it->second->engine;
        }
        // The table's escapes: a backslash in a key is written doubled.
        std::string key;
        for (char c : p.word) key += c == '\\' ? std::string("\\\\") : std::string(1, c);
        // emplace leaves an existing value alone, so a later variant of the word is appended to it
        // below. The order list gets each key once, at its first appearance.
        const auto [it, added] = values.emplace(key, symbols);
        if (added) {
            order.push_back(key);
        } else {
            // Adds the four characters \x12, an escape in the table's text, and not the byte
            // itself.
            it->second += "\\x12" + symbols;
        }
        // The training list gets a line per pronunciation, with the word unescaped and without
        // regard to the overrides.
        training << p.word << '\t' << spaced << '\n';
    }
    // Words of the overrides take their lines from there, in the place of
    // the dictionary's line; the others follow at the end.
    std::map<std::string, std::vector<std::string>> replaced;
    std::vector<std::string> extra;
    for (const std::string &line : overrides) {
        // The key is compared in its escaped form, so an override must write a backslash doubled.
        // A line without a tab is a key as a whole.
        const std::string key = line.substr(0, line.find('\t'));
        auto &lines = replaced[key];
        // Has to run before push_back: the list is empty only at a key's first line, which keeps a
        // new word with several lines from entering extra twice.
        if (lines.empty() && values.count(key) == 0) extra.push_back(key);
        lines.push_back(line);
    }
    auto emit = [&](const std::string &key) {
        const auto it = replaced.find(key);
        if (it != replaced.end()) {
            for (const std::string &line : it->second) g2p << line << '\n';
        } else {
            // Reached only for dictionary words, since every key in extra has an override. After
            // the pronunciations come three empty fields (tag, domains, part of speech), "*" for
            // case-gender and priority 1.
            g2p << key << '\t' << values[key] << "\t\t\t\t*\t1\n";
        }
        // Counts words, not lines: a word with three override lines adds one.
        ++pOut->words;
    };
    for (const std::string &key : order) emit(key);
    for (const std::string &key : extra) emit(key);
    std::ostringstream lang;
    std::ostringstream ipa;
    lang << "# Generated from the phoneme inventory: K&V+ phoneme (the engine symbol) to engine symbol.\n";
    ipa << "# Generated from the phoneme inventory: IPA and SAPI 5 phones (ending with their\n"
           "# separating blank) to K&V+ phonemes.\n";
    for (const Phoneme &p : inventory) {
        lang << "LANG\t" << p.engine << '\t' << p.engine << '\n';
        ipa << "IPA\t" << p.ipa << '\t' << p.engine << '\n';
    }
    // The blank before the tab belongs to the SAPI field. A second loop keeps the SAPI rows
    // together after the IPA rows.
    for (const Phoneme &p : inventory) ipa << "SAPI\t" << p.sapi << " \t" << p.engine << '\n';
    pOut->g2p = g2p.str();
    pOut->training = training.str();
    pOut->langMap = lang.str();
    pOut->ipaMap = ipa.str();
    return true;
}

}  // namespace lexconv
