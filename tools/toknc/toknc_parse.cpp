// Token-normalisation data compiler: the readable source (docs/tokn.md).
#include <sstream>

#include "runtime/pcrewrap.h"
#include "toknc/toknc.h"

namespace toknc {

namespace {

// Reads the line-based source into a Source. parse strips each line and hands it to Parser::line,
// which acts on the first word. State builds up in order: most instructions add to the last block,
// and check and expand to its last token, so a block or token must come before what belongs to it.
// TreeLexer reads the nested trees by recursive descent. List items may name tokens that come
// later, so they are queued and resolved after the last line. Faults are thrown from any depth and
// become a message and a false return in parse.
struct Fault {
    std::string message;
};

// Accepts decimal digits only, without sign or blanks; leading zeros are allowed. The limit of 10
// characters keeps the sum far below the 64-bit range, so the test against max sees the true
// value.
std::optional<uint32_t> number(const std::string &text, uint32_t max = 0xFFFF) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// The message has no line number, since parse puts it in front.
uint16_t u16Of(const std::string &text, const char *pWhat) {
    const auto v = number(text);
    if (!v) throw Fault{std::string("bad ") + pWhat + " \"" + text + "\""};
    return static_cast<uint16_t>(*v);
}

// The position is the number stored in the file, so PUNCT is 1 and DIGIT is 2. Reordering the
// names would change the output.
constexpr const char *kTriggers[] = {"NOTDEFINED", "PUNCT", "DIGIT", "ALPHA", "ALPHANUM", "ALPHAORPUNCT",
                                     "DIGITORPUNCT"};
// The index is the node kind. "depes" keeps slot 3 filled so that the later names stay at their
// numbers; node() does not match it from here.
constexpr const char *kKinds[] = {"none",    "_STRING_TTS", "_MATCH", "depes",  "_LESSTHAN", "_GREATERTHAN",
                                  "_EQUALTO", "_ISTOKEN",    "_AND",   "_OR",    "_NOTNULL"};

// The words of a tree: "(", ")", quoted texts (escapes \" \\ \n \t \xHH) and
// bare words.
struct TreeLexer {
    // Held by reference, so the text must outlive the lexer.
    const std::string &text;
    size_t at = 0;

    void blanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    // Skips blanks first, so blanks after the last ")" do not count as leftover text.
    bool atEnd() {
        blanks();
        return at >= text.size();
    }
    // The NUL given at the end equals none of the characters the callers test for, so their loops
    // stop there.
    char peek() {
        blanks();
        return at < text.size() ? text[at] : '\0';
    }
    void expect(char c) {
        if (peek() != c) throw Fault{std::string("expected '") + c + "' in a tree"};
        ++at;
    }
    // Blanks are skipped only before the opening quote; inside the quotes they are kept.
    std::string quoted() {
        expect('"');
        std::string out;
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            // A backslash that is the text's last character stays as it is, and the missing quote
            // is then reported below.
            if (c == '\\' && at < text.size()) {
                const char e = text[at++];
                if (e == 'n') c = '\n';
                else if (e == 't') c = '\t';
                else if (e == 'x' && at + 2 <= text.size()) {
                    // \x41 gives "A". Characters such as "zz" make stoul throw, which parse
                    // catches as a std::exception. With fewer than two characters left, the escape
                    // is not taken as hex and yields a plain "x".
                    const auto v = std::stoul(text.substr(at, 2), nullptr, 16);
                    at += 2;
                    c = static_cast<char>(v);
                } else c = e;
            }
            out.push_back(c);
        }
        // The loop also stops at the end of the text, and only this test tells that from a closing
        // quote.
        if (at >= text.size()) throw Fault{"unterminated text in a tree"};
        ++at;
        return out;
    }
    std::string word() {
        blanks();
        const size_t from = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '(' && text[at] != ')' &&
               text[at] != '"')
            ++at;
        // Reached at the end of the text or right at a parenthesis or quote, where a kind or
        // submatch is missing.
        if (at == from) throw Fault{"expected a word in a tree"};
        return text.substr(from, at - from);
    }

    // (KIND SUBMATCH ["argument"] CHILD...), KIND a name, depes:MODULE or a
    // number.
    Node node() {
        // For (_MATCH 2 "x" (_NOTNULL 0)) this gives kind 2, submatch 2, argument "x" and one
        // child of kind 10. The order is fixed: an argument after a child fails at the closing
        // parenthesis.
        expect('(');
        Node n;
        const std::string kind = word();
        bool known = false;
        // rfind from position 0 can match only at the start, which makes it a prefix test. The
        // rest of the word becomes the module name.
        if (kind.rfind("depes:", 0) == 0) {
            n.kind = 3;
            n.literal = kind.substr(6);
            known = true;
        }
        for (uint16_t k = 0; !known && k < std::size(kKinds); ++k) {
            // A bare "depes" is passed over, because kind 3 needs a module. It then fails as a
            // number below.
            if (kind == kKinds[k] && k != 3) {
                n.kind = k;
                known = true;
            }
        }
        // Numbers reach past the table, so kinds without a name can be written too.
        if (!known) n.kind = u16Of(kind, "node kind");
        n.submatch = u16Of(word(), "submatch index");
        if (peek() == '"') n.argument = quoted();
        while (peek() == '(') n.children.push_back(node());
        expect(')');
        return n;
    }
};

Node parseTree(const std::string &text) {
    TreeLexer lexer{text};
    Node n = lexer.node();
    if (!lexer.atEnd()) throw Fault{"text after a tree"};
    return n;
}

// /PATTERN/FLAGS: the pattern runs to the last '/'.
void parsePattern(const std::string &text, Rule *pRule) {
    const size_t first = text.find('/');
    // Searching from the back lets the pattern contain slashes: /a/b/i gives the pattern a/b with
    // the flag i. A lone slash is found by both searches, hence the comparison below.
    const size_t last = text.rfind('/');
    if (first == std::string::npos || last == first) throw Fault{"a rule needs /pattern/flags"};
    pRule->pattern = text.substr(first + 1, last - first - 1);
    for (char f : text.substr(last + 1)) {
        if (f == 'i') pRule->options |= nlex::kPcreCaseless;
        else if (f == 'm') pRule->options |= nlex::kPcreMultiline;
        else if (f == 's') pRule->options |= nlex::kPcreDotAll;
        else if (f == 'x') pRule->options |= nlex::kPcreExtended;
        else if (f != ' ' && f != '\t' && f != '\r') throw Fault{std::string("unknown pattern flag '") + f + "'"};
    }
}

// Holds indexes, not pointers, because the vectors of blocks, lists and items may move their
// elements as they grow. The line number is kept for a message given after reading has ended.
struct PendingItem {
    size_t block, list, item;
    std::string set, token;
    int line;
};

struct Parser {
    Source *pSource;
    std::vector<PendingItem> pending;

    // The reference holds only until the next block is added.
    Block &block() {
        if (pSource->blocks.empty()) throw Fault{"no block yet"};
        return pSource->blocks.back();
    }
    Token &token() {
        if (block().tokens.tokens.empty()) throw Fault{"no token yet"};
        return block().tokens.tokens.back();
    }

    void line(const std::string &text, int lineNo) {
        std::istringstream in(text);
        std::string key;
        in >> key;
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        // Sets a minimum only, so instructions that read fixed positions ignore further words.
        auto need = [&](size_t n) {
            if (words.size() < n) throw Fault{"\"" + key + "\" needs " + std::to_string(n) + " values"};
        };
        if (key == "cfig") {
            std::vector<uint16_t> options;
            for (const std::string &w : words) options.push_back(u16Of(w, "option word"));
            // A later cfig replaces an earlier one. Without words the list is present but empty,
            // which still gives a CFIG chunk, with count 0.
            pSource->cfig = options;
        } else if (key == "form") {
            need(1);
            if (words[0] != "plain" && words[0] != "scrambled") throw Fault{"form is plain or scrambled"};
            pSource->scrambled = words[0] == "scrambled";
        } else if (key == "version") {
            need(1);
            pSource->version = words[0];
        } else if (key == "block") {
            need(1);
            Block b;
            b.type = u16Of(words[0], "block type");
            pSource->blocks.push_back(b);
        } else if (key == "remapflag") {
            need(1);
            block().remap.flag = u16Of(words[0], "remap flag");
        } else if (key == "remap") {
            need(3);
            Remap r{words[0], u16Of(words[1], "domain number"), u16Of(words[2], "block number"), {}};
            r.sources.assign(words.begin() + 3, words.end());
            block().remap.entries.push_back(r);
        } else if (key == "tokenset") {
            need(1);
            block().tokens.name = words[0];
        } else if (key == "rule") {
            need(3);
            Rule r;
            r.name = words[0];
            bool known = false;
            for (uint16_t t = 0; t < std::size(kTriggers); ++t) {
                if (words[1] == kTriggers[t]) {
                    r.trigger = t;
                    known = true;
                }
            }
            if (!known) r.trigger = u16Of(words[1], "trigger type");
            r.submatches = u16Of(words[2], "submatch count");
            // The pattern is cut from the whole line and not from the words, because it may
            // contain blanks that the splitting would lose.
            const size_t at = text.find('/');
            if (at == std::string::npos) throw Fault{"a rule needs /pattern/flags"};
            parsePattern(text.substr(at), &r);
            block().tokens.rules.push_back(r);
        } else if (key == "token") {
            need(2);
            Token t;
            t.name = words[0];
            const std::vector<Rule> &rules = block().tokens.rules;
            bool known = false;
            // Only rules already read in this block are seen, and the last of several with the
            // same name wins. A name goes before a number, so a rule called "1" hides index 1.
            for (size_t i = 0; i < rules.size(); ++i) {
                if (rules[i].name == words[1]) {
                    t.rule = static_cast<uint16_t>(i);
                    known = true;
                }
            }
            if (!known) t.rule = u16Of(words[1], "rule");
            for (size_t i = 2; i < words.size(); ++i) {
                if (words[i].rfind("number=", 0) != 0) throw Fault{"unknown token field \"" + words[i] + "\""};
                t.number = u16Of(words[i].substr(7), "token number");
            }
            block().tokens.tokens.push_back(t);
        } else if (key == "check" || key == "expand") {
            // The tree starts at the line's first parenthesis, and a second one of the same sort
            // replaces the token's earlier tree.
            const size_t at = text.find('(');
            if (at == std::string::npos) throw Fault{"\"" + key + "\" needs a tree"};
            (key == "check" ? token().check : token().expansion) = parseTree(text.substr(at));
        } else if (key == "domains") {
            need(2);
            block().domains.identifier = words[0];
            block().domains.blockType = u16Of(words[1], "block type");
        } else if (key == "names") {
            for (const std::string &w : words) block().domains.names.push_back(w);
        } else if (key == "domain") {
            need(1);
            domain(words);
        } else if (key == "list") {
            DomainSet &set = block().domains;
            // Added even when no items follow, so that the lists after it keep their numbers.
            set.lists.emplace_back();
            for (const std::string &w : words) {
                const size_t colon = w.find(':');
                if (colon == std::string::npos) throw Fault{"a list item is SET:TOKEN"};
                const std::string name = w.substr(0, colon);
                size_t index = 0;
                while (index < set.names.size() && set.names[index] != name) ++index;
                // An unknown set name is appended, so with names a and b the item c:x gets name
                // index 2, and later items for c reuse it.
                if (index == set.names.size()) set.names.push_back(name);
                set.lists.back().push_back(Item{static_cast<uint16_t>(index), 0});
                // The token index stays 0 until resolve fills it in. Only the first colon splits,
                // so the token's name may hold more of them.
                pending.push_back(PendingItem{pSource->blocks.size() - 1, set.lists.size() - 1,
                                              set.lists.back().size() - 1, name, w.substr(colon + 1), lineNo});
            }
        } else {
            throw Fault{"unknown instruction \"" + key + "\""};
        }
    }

    void domain(const std::vector<std::string> &words) {
        Domain d;
        d.pool = words[0];
        d.pool.push_back('\0');
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string &w = words[i];
            const size_t eq = w.find('=');
            // Without "=" the whole word is the field and the value is empty, so a bare "type"
            // fails in u16Of.
            const std::string field = w.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
            if (w == "remapped") d.remapped = true;
            else if (w == "escnormal") d.escNormal = true;
            else if (field == "lookup") {
                // Taken before the value is appended, so it points at its first byte. "num
                // lookup=abc" gives num, NUL, abc, NUL and a lookup offset of 4; the name stays at
                // 0.
                d.lookupOffset = static_cast<uint16_t>(d.pool.size());
                d.pool += value;
                d.pool.push_back('\0');
            } else if (field == "type") d.type = u16Of(value, "domain type");
            else if (field == "list") d.ruleList = u16Of(value, "rule list");
            else if (field == "extra") d.extra = u16Of(value, "extra count");
            else throw Fault{"unknown domain field \"" + w + "\""};
        }
        block().domains.domains.push_back(d);
    }

    // List items name tokens of sets anywhere in the source.
    void resolve() {
        for (const PendingItem &p : pending) {
            uint16_t index = 0;
            bool found = false;
            for (const Block &b : pSource->blocks) {
                // The first match in block order wins. If several blocks share the set name, the
                // search goes on until one has the token. Blocks whose type writes no tokens do
                // not count.
                if (found || !hasTokens(b.type) || b.tokens.name != p.set) continue;
                for (size_t t = 0; t < b.tokens.tokens.size(); ++t) {
                    if (b.tokens.tokens[t].name == p.token) {
                        index = static_cast<uint16_t>(t);
                        found = true;
                        break;
                    }
                }
            }
            // A number is tried only after the names, and is not checked against the set's size.
            if (!found) {
                const auto v = number(p.token);
                if (!v) throw Fault{"line " + std::to_string(p.line) + ": no token \"" + p.token + "\" in set \"" +
                                    p.set + "\""};
                index = static_cast<uint16_t>(*v);
            }
            pSource->blocks[p.block].domains.lists[p.list][p.item].tokenIndex = index;
        }
    }
};

}  // namespace

bool parse(const std::string &text, Source *pSource, std::string *pError) {
    *pSource = Source{};
    Parser parser{pSource, {}};
    std::istringstream in(text);
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        // getline leaves the CR of a CRLF line end, which would otherwise become part of the text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        // "#" starts a comment only as the first character after blanks; elsewhere it belongs to
        // the line, so patterns can use it.
        if (start == std::string::npos || line[start] == '#') continue;
        try {
            parser.line(line.substr(start), lineNo);
        } catch (const Fault &f) {
            if (pError != nullptr) *pError = "line " + std::to_string(lineNo) + ": " + f.message;
            return false;
        } catch (const std::exception &e) {
            if (pError != nullptr) *pError = "line " + std::to_string(lineNo) + ": " + e.what();
            return false;
        }
    }
    try {
        // Must wait for the last line, when all sets and tokens are known. Its faults carry their
        // own line number, so none is added here.
        parser.resolve();
    } catch (const Fault &f) {
        if (pError != nullptr) *pError = f.message;
        return false;
    }
    return true;
}

}  // namespace toknc
