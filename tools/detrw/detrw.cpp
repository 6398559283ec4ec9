// Decision-tree writer: tree sources in, model blocks and "DETR" files out.
#include "detrw/detrw.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "riffw/riffw.h"

namespace detrw {

// Turns a line-based source that ends in a bracketed decision tree into a binary block.
// parseTreeSource reads the declaration lines itself and hands everything after "tree" to tokenize
// and Parser, which build the node objects. writeModel then runs Builder over them, pooling
// phonemes, pseudo-phonemes, leaves and questions as bytes that refer to each other by offset, and
// lays the pools out behind a header of section offsets. writeDetrFile wraps finished blocks.
// Codes and offsets are given in order of first use, so declarations must be registered before the
// tree is walked.
const char *const kParamNames[11] = {"threshold",        "histogram",   "bins",  "beam",
                                     "keeprepeats",      "keepduplicates", "transcriptions",
                                     "variantthreshold", "variantstep", "scale", "offset"};

namespace {

// ---------------------------------------------------------------------------
// Parsing.

struct Token {
    std::string text;
    // Line in the whole source, not in the tree text, since counting starts at firstLine.
    int line;
    bool delimiter;  // one of ( ) [ ] { } | as written, not escaped
    bool literal;    // holds an escaped character: never a delimiter or keyword
};

// Splits on blanks and on the seven delimiters, which need no spaces around them: "(cur a" gives
// "(", "cur" and "a". A backslash makes the next character plain text. A # has no special meaning
// here, so the tree part cannot hold comments.
std::vector<Token> tokenize(const std::string &text, int firstLine) {
    std::vector<Token> out;
    int line = firstLine;
    std::string cur;
    bool literal = false;  // the token holds an escaped character
    auto flush = [&] {
        if (!cur.empty() || literal) out.push_back({cur, line, false, literal});
        cur.clear();
        literal = false;
    };
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            cur += c;
            literal = true;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '\n') {
            // Flushed before counting, so that the last word of a line still carries that line's
            // number.
            flush();
            ++line;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            flush();
        } else if (c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == '|') {
            flush();
            out.push_back({std::string(1, c), line, true, false});
        } else {
            cur += c;
        }
    }
    flush();
    return out;
}

// Recursive-descent reader over the token list. at is the next unread token. next() leaves the
// flags of the token it returned in lastDelimiter and lastLiteral, so is() and keyword() hold only
// for the token read last.
struct Parser {
    explicit Parser(std::vector<Token> t) : tokens(std::move(t)) {}
    std::vector<Token> tokens;
    size_t at = 0;
    bool lastDelimiter = false;
    bool lastLiteral = false;
    std::string error;

    // Keeps the first message, so outer levels can fail again on the way out without hiding the
    // cause. The line is that of the token at at, which is why callers step back before rejecting
    // a token they have consumed. Past the end it is the last token's line.
    bool fail(const std::string &message) {
        if (error.empty()) {
            const int line = at < tokens.size() ? tokens[at].line : (tokens.empty() ? 0 : tokens.back().line);
            error = "line " + std::to_string(line) + ": " + message;
        }
        return false;
    }
    bool next(std::string *pText) {
        if (at >= tokens.size()) return fail("unexpected end of the tree");
        lastDelimiter = tokens[at].delimiter;
        lastLiteral = tokens[at].literal;
        *pText = tokens[at++].text;
        return true;
    }
    // A name: any token but a delimiter.
    bool name(std::string *pText) {
        if (!next(pText)) return false;
        if (lastDelimiter) {
            --at;
            return fail("expected a name, got '" + *pText + "'");
        }
        return true;
    }
    // The token just read is the delimiter `pText` (an escaped one is a name).
    bool is(const std::string &t, const char *pText) const { return lastDelimiter && t == pText; }
    // The token just read is the keyword `pText`.
    bool keyword(const std::string &t, const char *pText) const { return !lastLiteral && t == pText; }
    bool expect(const char *pText) {
        std::string t;
        if (!next(&t)) return false;
        if (!is(t, pText)) {
            --at;
            return fail(std::string("expected '") + pText + "', got '" + t + "'");
        }
        return true;
    }
    bool number(int *pValue) {
        std::string t;
        if (!next(&t)) return false;
        try {
            size_t used = 0;
            *pValue = std::stoi(t, &used);
            // Refuses trailing text: "12x" converts to 12 with two of three characters used. The
            // throw shares the handler with non-numbers and values out of range.
            if (used != t.size()) throw std::invalid_argument(t);
        } catch (const std::exception &) {
            --at;
            return fail("expected a number, got '" + t + "'");
        }
        return true;
    }
    // Appends the names in source order, repeats included. The loop runs out only when next() has
    // failed and set the error.
    bool list(std::vector<std::string> *pItems) {
        if (!expect("{")) return false;
        for (std::string t; next(&t);) {
            if (is(t, "}")) return !pItems->empty() || fail("an empty set");
            if (lastDelimiter) return fail("expected a name or '}', got '" + t + "'");
            pItems->push_back(t);
        }
        return false;
    }
    // Starts after node() has read the opening bracket and consumes the closing one. "[0 a | 5
    // b+c]" gives two alternatives with costs 0 and 5; "[sub]" gives the same leaf as "[! 0 ~]".
    bool leaf(TreeNode *pNode) {
        pNode->leaf = true;
        std::string t;
        if (!next(&t)) return false;
        if (keyword(t, "sub")) {
            pNode->substitute = true;
            pNode->alternatives.push_back({0, "~"});
            return expect("]");
        }
        // The mark is no delimiter, so it must stand apart from the cost: "[!0 a]" yields the
        // token "!0", which is not a number.
        if (keyword(t, "!")) {
            pNode->substitute = true;
        } else {
            --at;
        }
        for (;;) {
            Alternative alt;
            if (!number(&alt.cost)) return false;
            if (alt.cost < 0 || alt.cost > 255) return fail("a cost is 0 to 255");
            if (!name(&alt.pseudo)) return false;
            pNode->alternatives.push_back(alt);
            if (!next(&t)) return false;
            if (is(t, "]")) return true;
            if (!is(t, "|")) {
                --at;
                return fail("expected '|' or ']'");
            }
        }
    }
    // The argument form depends on the type: a braced list for 1, 3, 7 and 8, one name for 4, 5
    // and 6, none for 2. "histin -1 {a b}" gives type 1, offset -1 and two arguments.
    bool question(Question *pQ) {
        static const std::map<std::string, int> kTypes = {{"histin", 1}, {"edge", 2},       {"grin", 3},
                                                          {"cur", 4},    {"gr", 5},         {"hist", 6},
                                                          {"histsorted", 7}, {"grsorted", 8}};
        std::string kind;
        if (!next(&kind)) return false;
        const auto it = lastLiteral ? kTypes.end() : kTypes.find(kind);
        if (it == kTypes.end()) {
            --at;
            return fail("unknown question '" + kind + "'");
        }
        pQ->type = it->second;
        // Type 4 has no offset in the text; for the others it must fit the signed byte that
        // Builder writes.
        if (pQ->type != 4) {
            if (!number(&pQ->offset)) return false;
            if (pQ->offset < -128 || pQ->offset > 127) return fail("an offset is -128 to 127");
        }
        std::string arg;
        switch (pQ->type) {
        case 1:
        case 3:
        case 7:
        case 8: return list(&pQ->args);
        case 2: return true;
        default:
            if (!name(&arg)) return false;
            pQ->args.push_back(arg);
            return true;
        }
    }
    // The text gives the yes branch before the no branch. *pOut is set only once the whole subtree
    // has parsed; on failure the partial subtree is freed with n.
    bool node(std::unique_ptr<TreeNode> *pOut, int depth) {
        // Bounds the recursion here and in Builder::node, which later descends to the same depth.
        if (depth > 10000) return fail("tree too deep");
        auto n = std::make_unique<TreeNode>();
        std::string t;
        if (!next(&t)) return false;
        if (is(t, "[")) {
            if (!leaf(n.get())) return false;
        } else if (is(t, "(")) {
            if (!question(&n->question) || !node(&n->yes, depth + 1) || !node(&n->no, depth + 1) || !expect(")"))
                return false;
        } else {
            --at;
            return fail("expected '(' or '[', got '" + t + "'");
        }
        *pOut = std::move(n);
        return true;
    }
};

// Unlike tokenize, this knows no escapes: a grapheme declared as a bare "(" has to be written with
// a backslash in the tree.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// ---------------------------------------------------------------------------
// Writing.

void putU16(std::vector<uint8_t> *p, uint32_t v) {
    p->push_back(static_cast<uint8_t>(v));
    p->push_back(static_cast<uint8_t>(v >> 8));
}
void putU32(std::vector<uint8_t> *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The set functions overwrite bytes in place and do not grow the vector, so the space must exist
// already.
void setU32(std::vector<uint8_t> *p, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*p)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void setU16(std::vector<uint8_t> *p, size_t at, uint32_t v) {
    (*p)[at] = static_cast<uint8_t>(v);
    (*p)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void pad4(std::vector<uint8_t> *p) {
    while (p->size() % 4 != 0) p->push_back(0);
}

// The pools of one block, with maps that answer the earlier offset when an item comes again. Use
// one instance per model: each offset depends on what was added before, and after a failure the
// pools may be half filled.
struct Builder {
    explicit Builder(const TreeSource &s) : src(s) {}
    const TreeSource &src;
    std::string error;
    std::map<std::string, int> graphemeIndex;
    std::map<std::string, int> phonemeCode;
    std::vector<uint8_t> names;
    std::map<std::string, uint32_t> pseudoOffset;
    std::vector<uint8_t> pseudoData{0, 0};  // offset 0: none; offset 1: the substitution entry
    uint32_t pseudoCount = 2;
    std::vector<uint8_t> nodes;  // 4-byte records
    std::vector<uint8_t> leaves;
    std::map<std::vector<uint8_t>, uint32_t> leafOffset;
    std::vector<uint8_t> questions;
    std::map<std::vector<uint8_t>, uint32_t> questionOffset;
    uint32_t questionCount = 0;

    bool fail(const std::string &message) {
        if (error.empty()) error = message;
        return false;
    }

    // A phoneme's code is the byte offset of its zero-terminated name in names, not a running
    // number: "a" and "sh" added first get 0 and 2, and the next name gets 5. Codes must fit one
    // byte, so a name starts at 255 at the latest, though its characters may run past that.
    bool phoneme(const std::string &name, int *pCode) {
        auto it = phonemeCode.find(name);
        if (it != phonemeCode.end()) {
            *pCode = it->second;
            return true;
        }
        if (name.empty()) return fail("an empty phoneme name");
        if (names.size() > 255) return fail("phoneme names beyond the first 256 bytes: '" + name + "'");
        *pCode = static_cast<int>(names.size());
        phonemeCode[name] = *pCode;
        names.insert(names.end(), name.begin(), name.end());
        names.push_back(0);
        return true;
    }

    // Answers the offset of an entry in pseudoData, a length byte followed by that many phoneme
    // codes. With codes 0 and 2 for "a" and "sh", "a+sh" as the first entry is stored as 2, 0, 2
    // at offset 2, and the next entry starts at 5. Undeclared phonemes are added on first use.
    bool pseudo(const std::string &text, uint32_t *pOffset) {
        if (text == "-") {
            *pOffset = 0;
            return true;
        }
        if (text == "~") {
            *pOffset = 1;
            return true;
        }
        auto it = pseudoOffset.find(text);
        if (it != pseudoOffset.end()) {
            *pOffset = it->second;
            return true;
        }
        std::vector<uint8_t> codes;
        size_t start = 0;
        for (;;) {
            const size_t plus = text.find('+', start);
            int code = 0;
            // For the last part plus is npos, and substr cuts the length to the end of the text.
            // An empty part, as in "a++b", is refused by phoneme().
            if (!phoneme(text.substr(start, plus - start), &code)) return false;
            codes.push_back(static_cast<uint8_t>(code));
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        if (codes.size() > 255) return fail("a pseudo-phoneme of more than 255 phonemes");
        const uint32_t offset = static_cast<uint32_t>(pseudoData.size());
        // leaf() shifts the offset left by two inside a 16-bit code, which leaves 14 bits: 0x3FFF
        // becomes 0xFFFC, with both flag bits free.
        if (offset > 0x3FFF) return fail("too many pseudo-phonemes");
        pseudoData.push_back(static_cast<uint8_t>(codes.size()));
        pseudoData.insert(pseudoData.end(), codes.begin(), codes.end());
        pseudoOffset[text] = offset;
        ++pseudoCount;
        *pOffset = offset;
        return true;
    }

    // Unlike phonemes, graphemes are not added on use. The index fits a byte because writeModel
    // refuses more than 256 of them.
    bool grapheme(const std::string &g, uint8_t *pIndex) {
        auto it = graphemeIndex.find(g);
        if (it == graphemeIndex.end()) return fail("undeclared grapheme '" + g + "'");
        *pIndex = static_cast<uint8_t>(it->second);
        return true;
    }

    // Each alternative takes three bytes: the cost, then a 16-bit code made of the pseudo-phoneme
    // offset times four plus flags, 1 on the last alternative and 2 on the first of a substituting
    // leaf. Costs 0 and 5 with offsets 2 and 5 give codes 8 and 21, stored as 0, 8, 0, 5, 21, 0.
    bool leaf(const TreeNode &n, uint32_t *pOffset) {
        if (n.alternatives.empty()) return fail("a leaf without alternatives");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n.alternatives.size(); ++i) {
            uint32_t p = 0;
            if (!pseudo(n.alternatives[i].pseudo, &p)) return false;
            uint32_t code = p << 2;
            if (i + 1 == n.alternatives.size()) code |= 1;
            if (i == 0 && n.substitute) code |= 2;
            bytes.push_back(static_cast<uint8_t>(n.alternatives[i].cost));
            putU16(&bytes, code);
        }
        auto it = leafOffset.find(bytes);
        if (it != leafOffset.end()) {
            *pOffset = it->second;
            return true;
        }
        // The node record keeps this offset in 16 bits, so only the start of the data has to lie
        // within the limit.
        if (leaves.size() > 0xFFFF) return fail("leaf data beyond 64 KiB");
        *pOffset = static_cast<uint32_t>(leaves.size());
        leafOffset[bytes] = *pOffset;
        leaves.insert(leaves.end(), bytes.begin(), bytes.end());
        return true;
    }

    // Builds a record of type byte, offset byte and values, then finds or appends it. Types 1, 6
    // and 7 hold pseudo-phoneme offsets in 16 bits, types 3, 4, 5 and 8 grapheme indexes in one
    // byte, and type 2 holds no values.
    bool question(const Question &q, uint32_t *pOffset) {
        std::vector<uint8_t> rec{static_cast<uint8_t>(q.type), static_cast<uint8_t>(static_cast<int8_t>(q.offset))};
        std::vector<uint32_t> values;
        for (const std::string &a : q.args) {
            uint32_t v = 0;
            if (q.type == 1 || q.type == 6 || q.type == 7) {
                if (!pseudo(a, &v)) return false;
            } else {
                uint8_t g = 0;
                if (!grapheme(a, &g)) return false;
                v = g;
            }
            values.push_back(v);
        }
        // Makes sets that differ only in order or repeats the same record: {b a b} equals {a b}.
        // The order is that of the stored values, not the names. Types 1 and 3 keep the source
        // order.
        if (q.type == 7 || q.type == 8) {
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
        }
        if (values.size() > 255) return fail("a question set of more than 255 values");
        switch (q.type) {
        case 1:
        case 7:
            rec.push_back(static_cast<uint8_t>(values.size()));
            for (uint32_t v : values) putU16(&rec, v);
            break;
        case 3:
        case 8:
            rec.push_back(static_cast<uint8_t>(values.size()));
            for (uint32_t v : values) rec.push_back(static_cast<uint8_t>(v));
            break;
        case 4:
            rec[1] = 0;
            rec.push_back(static_cast<uint8_t>(values[0]));
            break;
        case 5: rec.push_back(static_cast<uint8_t>(values[0])); break;
        case 6: putU16(&rec, values[0]); break;
        default: break;
        }
        // Identical questions are stored once: a trained tree asks the same
        // few hundred questions at thousands of nodes.
        const auto known = questionOffset.find(rec);
        if (known != questionOffset.end()) {
            *pOffset = known->second;
            return true;
        }
        // Records with u16 values start where those values fall on even
        // offsets: types 1 and 7 at odd offsets, type 6 at even ones.
        const bool wantOdd = q.type == 1 || q.type == 7;
        // Types 1 and 7 have three bytes before their values, type 6 has two: a start at 5 or at 6
        // respectively puts the first value at 8. The filler comes after the lookup, so a reused
        // record adds none.
        if ((q.type == 1 || q.type == 6 || q.type == 7) && (questions.size() % 2 == 1) != wantOdd)
            questions.push_back(0);
        // 0xFFFF is kept out because node() writes it in the same field to mark a leaf.
        if (questions.size() > 0xFFFE) return fail("question data beyond 64 KiB");
        *pOffset = static_cast<uint32_t>(questions.size());
        questionOffset.emplace(rec, *pOffset);
        questions.insert(questions.end(), rec.begin(), rec.end());
        ++questionCount;
        return true;
    }

    // Pre-order with the NO branch right after its node; answers the index.
    bool node(const TreeNode &n, uint32_t *pIndex) {
        const uint32_t index = static_cast<uint32_t>(nodes.size() / 4);
        if (index > 0xFFFF) return fail("more than 65536 nodes");
        *pIndex = index;
        // Reserved before the children are added, so the no child lands at index + 1 and needs no
        // stored link.
        nodes.resize(nodes.size() + 4);
        if (n.leaf) {
            uint32_t offset = 0;
            if (!leaf(n, &offset)) return false;
            setU16(&nodes, 4 * index, 0xFFFF);
            setU16(&nodes, 4 * index + 2, offset);
            return true;
        }
        uint32_t q = 0;
        uint32_t noIndex = 0;
        uint32_t yesIndex = 0;
        // The no branch has to be walked first to stay next to its node. A root with two leaves is
        // 0, its no leaf 1 and its yes leaf 2, so the root record holds the question offset and 2.
        // It is filled in afterwards because the yes index is known only then.
        if (!question(n.question, &q) || !node(*n.no, &noIndex) || !node(*n.yes, &yesIndex)) return false;
        setU16(&nodes, 4 * index, q);
        setU16(&nodes, 4 * index + 2, yesIndex);
        return true;
    }
};

}  // namespace

// Later "graphemes" and "phonemes" lines replace earlier ones, while "pseudo" and "subst" lines
// add up. A known word with the wrong number of arguments ends in the unknown-line error. On
// failure *pSource may already hold values from earlier lines.
bool parseTreeSource(const std::string &text, TreeSource *pSource, std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    std::string line;
    auto fail = [&](const std::string &message) {
        *pError = "line " + std::to_string(number) + ": " + message;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "graphemes") {
            pSource->graphemes.assign(w.begin() + 1, w.end());
        } else if (w[0] == "phonemes") {
            pSource->phonemes.assign(w.begin() + 1, w.end());
        } else if (w[0] == "pseudo" && w.size() >= 2) {
            pSource->pseudos.insert(pSource->pseudos.end(), w.begin() + 1, w.end());
        } else if (w[0] == "param" && w.size() == 3) {
            const auto *pEnd = std::end(kParamNames);
            // The position in kParamNames is the slot in params, and writeModel writes the slots
            // in order, so reordering the names changes what the file means.
            const auto *pIt = std::find_if(std::begin(kParamNames), pEnd, [&](const char *p) { return w[1] == p; });
            if (pIt == pEnd) return fail("unknown parameter '" + w[1] + "'");
            try {
                // Base 0 lets the prefix choose the notation: 16, 0x10 and 020 give the same
                // value.
                pSource->params[pIt - std::begin(kParamNames)] = static_cast<uint32_t>(std::stoul(w[2], nullptr, 0));
            } catch (const std::exception &) {
                return fail("expected a number");
            }
        } else if (w[0] == "subst" && w.size() == 3) {
            pSource->substitutions.emplace_back(w[1], w[2]);
        } else if (w[0] == "tree" && w.size() == 1) {
            std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // number is the line of "tree" itself, and the tree text begins on the next one.
            Parser parser(tokenize(rest, number + 1));
            if (!parser.node(&pSource->root, 0)) {
                *pError = parser.error;
                return false;
            }
            // node() stops after one complete tree, so leftover tokens would otherwise go
            // unnoticed.
            if (parser.at != parser.tokens.size()) {
                *pError = "line " + std::to_string(parser.tokens[parser.at].line) + ": text after the tree";
                return false;
            }
            return true;
        } else {
            return fail("unknown line '" + w[0] + "'");
        }
    }
    *pError = "no tree";
    return false;
}

// Does its checks and fills the pools before touching *pBlock, so a failure leaves the caller's
// block unchanged.
bool writeModel(const TreeSource &src, std::vector<uint8_t> *pBlock, std::string *pError) {
    Builder b(src);
    auto failed = [&] {
        *pError = b.error;
        return false;
    };
    if (src.root == nullptr) {
        *pError = "no tree";
        return false;
    }
    if (src.graphemes.size() > 256) {
        *pError = "more than 256 graphemes";
        return false;
    }
    for (size_t i = 0; i < src.graphemes.size(); ++i) {
        const std::string &g = src.graphemes[i];
        if (!b.graphemeIndex.emplace(g, static_cast<int>(i)).second) {
            *pError = "grapheme '" + g + "' declared twice";
            return false;
        }
        // Graphemes sharing a first character must stand together.
        for (size_t j = 0; j + 1 < i; ++j) {
            if (src.graphemes[j][0] == g[0] && src.graphemes[i - 1][0] != g[0]) {
                *pError = "graphemes beginning with '" + g.substr(0, 1) + "' do not stand together";
                return false;
            }
        }
    }
    // Declared phonemes get the first codes, in source order; names first met in a pseudo-phoneme
    // or a leaf follow. Moving this loop changes the codes.
    for (const std::string &p : src.phonemes) {
        int code = 0;
        if (!b.phoneme(p, &code)) return failed();
    }
    for (const std::string &p : src.pseudos) {
        uint32_t offset = 0;
        if (!b.pseudo(p, &offset)) return failed();
    }
    uint32_t rootIndex = 0;
    if (!b.node(*src.root, &rootIndex)) return failed();
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (const auto &[from, to] : src.substitutions) {
        uint8_t f = 0;
        uint8_t t = 0;
        if (!b.grapheme(from, &f) || !b.grapheme(to, &t)) return failed();
        pairs.emplace_back(f, t);
    }
    // Brings equal source graphemes together, so comparing neighbours finds a repeat, even one
    // with the same substitute.
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 1; i < pairs.size(); ++i) {
        if (pairs[i].first == pairs[i - 1].first) {
            *pError = "two substitutes for one grapheme";
            return false;
        }
    }

    std::vector<uint8_t> &out = *pBlock;
    // The 60 header bytes start as zeros, so a field not set below stays 0, as 0x38 does without
    // substitutions.
    out.assign(0x3C, 0);
    setU32(&out, 0x08, 4);
    setU32(&out, 0x0C, 0x5452);
    setU32(&out, 0x10, static_cast<uint32_t>(src.graphemes.size()));
    setU32(&out, 0x14, static_cast<uint32_t>(b.nodes.size() / 4));
    // Stores the current size as a section's start, counted from the start of the block. Call it
    // after the previous section's padding and before the section's first byte.
    auto begin = [&](uint32_t field) { setU32(&out, field, static_cast<uint32_t>(out.size())); };
    begin(0x1C);
    for (uint32_t v : src.params) putU32(&out, v);
    begin(0x20);
    putU32(&out, static_cast<uint32_t>(b.nodes.size() / 4));
    out.insert(out.end(), b.nodes.begin(), b.nodes.end());
    begin(0x24);
    // Counts alternatives of three bytes each, not leaves; shared leaf data counts once.
    putU32(&out, static_cast<uint32_t>(b.leaves.size() / 3));
    out.insert(out.end(), b.leaves.begin(), b.leaves.end());
    pad4(&out);
    begin(0x28);
    const size_t graphemeStart = out.size();
    // Room for the section length, filled in after the names. It covers itself and the 16-bit
    // count but not the padding: two one-letter graphemes give 4 + 2 + 2 + 2 = 10.
    putU32(&out, 0);
    putU16(&out, static_cast<uint32_t>(src.graphemes.size()));
    for (const std::string &g : src.graphemes) {
        out.insert(out.end(), g.begin(), g.end());
        out.push_back(0);
    }
    setU32(&out, graphemeStart, static_cast<uint32_t>(out.size() - graphemeStart));
    pad4(&out);
    begin(0x2C);
    // Includes the two reserved entries. The offsets from pseudo() count from the byte after this
    // field.
    putU16(&out, b.pseudoCount);
    out.insert(out.end(), b.pseudoData.begin(), b.pseudoData.end());
    pad4(&out);
    begin(0x30);
    putU16(&out, static_cast<uint32_t>(b.phonemeCode.size()));
    out.insert(out.end(), b.names.begin(), b.names.end());
    pad4(&out);
    begin(0x34);
    // With four bytes in front, the even and odd offsets chosen in question() stay even and odd
    // within the block.
    putU32(&out, b.questionCount);
    out.insert(out.end(), b.questions.begin(), b.questions.end());
    pad4(&out);
    if (!pairs.empty()) {
        begin(0x38);
        putU16(&out, static_cast<uint32_t>(pairs.size()));
        for (const auto &[f, t] : pairs) {
            out.push_back(f);
            out.push_back(t);
        }
        pad4(&out);
    }
    setU32(&out, 0x04, static_cast<uint32_t>(out.size()));
    return true;
}

// Each model becomes a chunk of name, zero byte, zeros up to a multiple of four, then the block:
// "abc" fills 4 bytes and "abcd" 8, which keeps the block aligned within the chunk data. *pFile is
// set only after each name has passed.
bool writeDetrFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &models,
                   std::vector<uint8_t> *pFile, std::string *pError) {
    nlex::riffw::RiffWriter w("DETR", 4);
    w.version("5.0.0");
    std::map<std::string, int> seen;
    for (const auto &[name, block] : models) {
        if (name.empty() || name.size() > 255) {
            *pError = "a tree name has 1 to 255 characters";
            return false;
        }
        if (!seen.emplace(name, 1).second) {
            *pError = "two trees named \"" + name + "\"";
            return false;
        }
        std::vector<uint8_t> data(name.begin(), name.end());
        data.push_back(0);
        pad4(&data);
        data.insert(data.end(), block.begin(), block.end());
        w.chunk("TREE", data);
    }
    *pFile = w.bytes();
    return true;
}

}  // namespace detrw
