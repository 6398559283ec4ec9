// The grammar assembler: text form parsed line by line, rules compiled into
// bytecode, the blob and the file laid out field by field.
#include "depesasm/depesasm.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "fe/depes_codes.h"

namespace depesasm {

namespace {

using namespace nlex;

// The limit counts rules over all rule sets of a grammar, with raw rules and layer switches
// included; parseLines checks it before it stores a rule. 16383 x 4 is 65532.
constexpr uint32_t kMaxRules = 16383;  // R x 4 below 65536

// Thrown by the parsing and compiling helpers. parseLines catches it to put the line number in
// front and throws it again; parse turns it into the error message, so it does not reach the
// caller of parse.
struct Fault {
    std::string text;
};

// Little-endian: 0x01020304 is appended as 04 03 02 01.
void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// Keeps the low 16 bits only. The rule numbers written with it fit, since parseLines stops at
// kMaxRules.
void putU16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Pads with zero bytes until the distance from `base` is a multiple of `n`. `base` must not lie
// past the end of `out`, because the subtraction is unsigned.
void alignTo(std::vector<uint8_t> &out, size_t base, size_t n) {
    while ((out.size() - base) % n != 0) out.push_back(0);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A symbol token: one character, "\xHH" or "\\".
std::optional<uint8_t> symbolOf(const std::string &t) {
    // One byte stands for itself, punctuation included. A character of several UTF-8 bytes does
    // not pass here and has to be written as separate "\xHH" tokens.
    if (t.size() == 1) return static_cast<uint8_t>(t[0]);
    if (t == "\\\\") return static_cast<uint8_t>('\\');
    // "\xAF" gives 10 * 16 + 15 = 175. The digits are checked first because hexDigit returns -1
    // for anything else.
    if (t.size() == 4 && t[0] == '\\' && t[1] == 'x' && hexDigit(t[2]) >= 0 && hexDigit(t[3]) >= 0)
        return static_cast<uint8_t>(hexDigit(t[2]) * 16 + hexDigit(t[3]));
    return std::nullopt;
}

// At most nine digits, so the largest value, 999999999, fits 32 bits and stoul cannot throw. Signs
// are refused, leading zeros are accepted.
std::optional<uint32_t> numberOf(const std::string &t) {
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(t));
}

// Callers pass a `high` of at most 255, which is what makes the cast at the end lossless.
uint8_t byteArg(const std::string &t, uint32_t low, uint32_t high, const char *pWhat) {
    const std::optional<uint32_t> n = numberOf(t);
    if (!n || *n < low || *n > high)
        throw Fault{std::string(pWhat) + " must be a number from " + std::to_string(low) + " to " + std::to_string(high) +
                    ", got \"" + t + "\""};
    return static_cast<uint8_t>(*n);
}

// "<min>,<max>" after a prefix such as "rep".
std::pair<uint8_t, uint8_t> rangeOf(const std::string &t, size_t prefix, size_t suffix) {
    // "any0,3{" with prefix 3 and suffix 1 leaves "0,3" and gives {0, 3}. "any{" leaves an empty
    // body and fails for want of a comma; in "1,2,3" the second part "2,3" is refused as no
    // number.
    const std::string body = t.substr(prefix, t.size() - prefix - suffix);
    const size_t comma = body.find(',');
    if (comma == std::string::npos) throw Fault{"expected MIN,MAX in \"" + t + "\""};
    return {byteArg(body.substr(0, comma), 0, 255, "a repetition count"),
            byteArg(body.substr(comma + 1), 0, 255, "a repetition count")};
}

bool startsWith(const std::string &t, const char *p) { return t.rfind(p, 0) == 0; }
bool endsWith(const std::string &t, const char *p) {
    const std::string s(p);
    return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

// What rules refer to by name.
struct Names {
    // Filled as the declarations are read, so a class, set or variable must be declared above the
    // line that uses it. The numbers are bytes, hence the limit of 255 entries for each kind.
    std::map<std::string, uint8_t> classes, sets, variables;  // 1-based
    // Filled by a pass of its own before any line is compiled, unlike the maps above; a call or a
    // sequence may therefore name a later rule set.
    std::map<std::string, uint32_t> ruleSets;                 // 1-based
    uint32_t ruleSetCount = 0;
};

uint8_t lookup(const std::map<std::string, uint8_t> &m, const std::string &name, const char *pWhat) {
    const auto it = m.find(name);
    if (it == m.end()) throw Fault{std::string("unknown ") + pWhat + " \"" + name + "\""};
    return it->second;
}

// Decides which elements are legal: "toend", "^SET" and "one{" need a focus, while "try", "opt{"
// and "alt{" need a context.
enum class Part { Focus, Context, Action };

// Compiles the pattern elements of a focus or a context.
class PatternCompiler {
public:
    // Keeps a reference to `names`, which must outlive the compiler. `matchLayer` is the layer the
    // pattern starts in.
    PatternCompiler(const Names &names, Part part, uint8_t matchLayer)
        : names_(names), part_(part), layer_(matchLayer) {}

    // Appends the bytecode of one pattern to `bytes` without a kOpEnd; compileRule adds that. An
    // empty token list is valid and leaves `bytes` empty.
    void compile(const std::vector<std::string> &tokens) {
        size_t i = 0;
        elements(tokens, &i, 0, "");
        if (i != tokens.size()) throw Fault{"unexpected \"" + tokens[i] + "\""};
        // Each context has its own compiler, so the left and the right context of a rule are
        // counted separately. Nested groups count as well as outer ones.
        if (choicePoints_ >= kDepesMaxChoicePoints)
            throw Fault{"a context may open at most 48 choice points (groups and try repetitions)"};
    }

    std::vector<uint8_t> bytes;
    // compileRule takes the required symbols of the rule from this list, in pattern order.
    std::vector<uint8_t> layer0Literals;  // top-level literals matched in layer 0 (focus)

private:
    // A single test with its operand, or nothing when `t` is none.
    bool singleTest(const std::string &t, uint8_t *pOp, uint8_t *pOperand) const {
        // The prefix characters need something after them to act as prefixes. "!@V" tests for not
        // being in class V, but "!@" has only one character left after the "!" and so means any
        // symbol but "@".
        if (t.size() >= 2 && t[0] == '!') {
            const std::string rest = t.substr(1);
            if (rest[0] == '@' && rest.size() > 1) return set(pOp, pOperand, kOpNotInClass, lookup(names_.classes, rest.substr(1), "class"));
            if (rest[0] == '%' && rest.size() > 1) return set(pOp, pOperand, kOpNotInSet, lookup(names_.sets, rest.substr(1), "ordered set"));
            if (rest[0] == '$' && rest.size() > 1) return set(pOp, pOperand, kOpNotVariable, lookup(names_.variables, rest.substr(1), "variable"));
            if (const auto s = symbolOf(rest)) return set(pOp, pOperand, kOpNotSymbol, *s);
        }
        // "=x" writes an opcode and an operand where a bare "x" writes a single byte. It can
        // therefore test a symbol of 233 or above, and it lets a symbol such as "@" or "!" be
        // tested explicitly.
        if (t.size() >= 2 && t[0] == '=') {
            if (const auto s = symbolOf(t.substr(1))) return set(pOp, pOperand, kOpSymbol, *s);
        }
        if (t.size() >= 2 && t[0] == '@') return set(pOp, pOperand, kOpInClass, lookup(names_.classes, t.substr(1), "class"));
        if (t.size() >= 2 && t[0] == '%') return set(pOp, pOperand, kOpInSet, lookup(names_.sets, t.substr(1), "ordered set"));
        if (t.size() >= 2 && t[0] == '$') return set(pOp, pOperand, kOpVariable, lookup(names_.variables, t.substr(1), "variable"));
        return false;
    }
    // Returns true so that singleTest can store its result and report success in one statement.
    static bool set(uint8_t *pOp, uint8_t *pOperand, uint8_t op, uint8_t operand) {
        *pOp = op;
        *pOperand = operand;
        return true;
    }

    // Layer 0 stands for "back", which leaves no clash because numbered layers start at 1. "L0" is
    // an error rather than a non-match, and a lone "L" is left to be read as a literal.
    bool layerSwitch(const std::string &t, uint8_t *pLayer) const {
        if (t == "Lback") {
            *pLayer = 0;
            return true;
        }
        if (t.size() >= 2 && t[0] == 'L' && numberOf(t.substr(1))) {
            *pLayer = byteArg(t.substr(1), 1, 255, "a layer");
            return true;
        }
        return false;
    }

    // Position tests up to the closing "}".
    void positionTests(const std::vector<std::string> &tokens, size_t *pI) {
        // Starts behind the opening token and consumes the closing "}". Each test comes out as
        // exactly two bytes, opcode and operand, and groups cannot nest here. A "}" to be tested
        // as a symbol has to be written "\x7D".
        while (*pI < tokens.size() && tokens[*pI] != "}") {
            const std::string &t = tokens[(*pI)++];
            uint8_t op = 0;
            uint8_t operand = 0;
            uint8_t layer = 0;
            if (t.size() >= 2 && t[0] == '^') {
                op = kOpOrderedIndex;
                operand = lookup(names_.sets, t.substr(1), "ordered set");
            } else if (layerSwitch(t, &layer)) {
                op = layer == 0 ? kOpLayerBack : kOpLayer;
                operand = layer;
            } else if (!singleTest(t, &op, &operand)) {
                // A bare symbol becomes kOpSymbol plus operand, unlike in element(), to keep the
                // two-byte form. That is also why no upper limit on the symbol applies here.
                const auto s = symbolOf(t);
                if (!s) throw Fault{"\"" + t + "\" is no position test"};
                op = kOpSymbol;
                operand = *s;
            }
            bytes.push_back(op);
            bytes.push_back(operand);
        }
        if (*pI >= tokens.size()) throw Fault{"a group is not closed by \"}\""};
        ++*pI;
    }

    // Elements up to the end, a "}" or (inside an alternative group) a "|".
    void elements(const std::vector<std::string> &tokens, size_t *pI, int depth, const char *pStops) {
        // Leaves the stop token unread, so the caller can see which one ended the run. It also
        // returns when the tokens run out, so callers have to check for that before they read on.
        while (*pI < tokens.size()) {
            const std::string &t = tokens[*pI];
            // The length test is needed because find() looks for substrings: a token "|}" would
            // otherwise match the stop list "|}". At depth 0 nothing stops the run, and a "}" is
            // passed on as a literal.
            if (std::string(pStops).find(t) != std::string::npos && t.size() == 1 && depth > 0) return;
            // The index moves on before element() runs, because a repetition or a group goes on to
            // read its own tokens from *pI.
            ++*pI;
            element(t, tokens, pI, depth);
        }
    }

    // Compiles one element and whatever tokens belong to it. The branch order matters: keywords
    // and prefixed tests are tried first, and only what none of them claims is read as a literal
    // symbol.
    void element(const std::string &t, const std::vector<std::string> &tokens, size_t *pI, int depth) {
        const bool focus = part_ == Part::Focus;
        uint8_t op = 0;
        uint8_t operand = 0;
        uint8_t layer = 0;
        if (t == "fill") {
            bytes.push_back(kOpFill);
        } else if (t == "toend") {
            if (!focus) throw Fault{"\"toend\" stands only in a focus"};
            bytes.push_back(kOpToSegmentEnd);
        } else if (layerSwitch(t, &layer)) {
            bytes.push_back(layer == 0 ? kOpLayerBack : kOpLayer);
            bytes.push_back(layer);
            // Tracks the layer for layer0Literals only; the bytecode is already written. The comma
            // expression saves the current layer and then yields the new one. Just one step is
            // remembered: starting in layer 1, "L2 L3 Lback" ends in layer 2.
            if (depth == 0) layer_ = layer == 0 ? savedLayer_ : (savedLayer_ = layer_, layer);
        } else if (t.size() >= 2 && t[0] == '^') {
            if (!focus) throw Fault{"\"^SET\" stands only in a focus"};
            bytes.push_back(kOpOrderedIndex);
            bytes.push_back(lookup(names_.sets, t.substr(1), "ordered set"));
        } else if (startsWith(t, "rep") && t.size() > 3) {
            // "rep2,4 @V", with V as class 1, becomes kOpRepeat, 2, 4, kOpInClass, 1, 0: six bytes
            // whatever the test. The token after "rep" is always taken as the test, and a bare
            // symbol there becomes kOpSymbol.
            const auto [min, max] = rangeOf(t, 3, 0);
            if (*pI >= tokens.size()) throw Fault{"\"" + t + "\" needs a test after it"};
            const std::string &test = tokens[(*pI)++];
            if (!singleTest(test, &op, &operand)) {
                const auto s = symbolOf(test);
                if (!s) throw Fault{"\"" + test + "\" is no test to repeat"};
                op = kOpSymbol;
                operand = *s;
            }
            bytes.insert(bytes.end(), {kOpRepeat, min, max, op, operand, 0});
        } else if (startsWith(t, "any") && endsWith(t, "{")) {
            const auto [min, max] = rangeOf(t, 3, 1);
            // The same opcode opens and closes the group, but only the opening one carries the
            // counts. "any0,3{ @V }" with V as class 1 gives kOpGreedy, 0, 3, kOpInClass, 1,
            // kOpGreedy.
            bytes.insert(bytes.end(), {kOpGreedy, min, max});
            positionTests(tokens, pI);
            bytes.push_back(kOpGreedy);
        } else if (t == "one{") {
            if (!focus) throw Fault{"\"one{\" stands only in a focus (use try<MIN>,<MAX>{ in a context)"};
            // In a focus kOpPosition has no counts, while "try" in a context writes the same
            // opcode with a minimum and a maximum. A reader of the bytecode must know which part
            // of the rule it is in.
            bytes.push_back(kOpPosition);
            positionTests(tokens, pI);
            bytes.push_back(kOpPosition);
        } else if (startsWith(t, "try") && endsWith(t, "{")) {
            if (focus) throw Fault{"\"try\" stands only in a context"};
            const auto [min, max] = rangeOf(t, 3, 1);
            ++choicePoints_;
            bytes.insert(bytes.end(), {kOpPosition, min, max});
            positionTests(tokens, pI);
            bytes.push_back(kOpPosition);
        } else if (t == "opt{") {
            if (focus) throw Fault{"\"opt{\" stands only in a context"};
            ++choicePoints_;
            bytes.push_back(kOpOptional);
            // The opening operand is the nesting level, 1 for an outermost group and 2 for one
            // directly inside another "opt{" or "alt{". The closing operand is 0, which no level
            // uses.
            bytes.push_back(static_cast<uint8_t>(depth + 1));
            // Only "}" stops this run, so a "|" within "opt{" is a literal symbol even when the
            // group itself stands inside "alt{".
            elements(tokens, pI, depth + 1, "}");
            closeGroup(tokens, pI);
            bytes.insert(bytes.end(), {kOpOptional, 0});
        } else if (t == "alt{") {
            if (focus) throw Fault{"\"alt{\" stands only in a context"};
            ++choicePoints_;
            // Alternatives are numbered from 1 and the group ends with number 0: "alt{ a | b c }"
            // gives kOpAlternative, 1, a, kOpAlternative, 2, b, c, kOpAlternative, 0.
            uint8_t n = 1;
            bytes.insert(bytes.end(), {kOpAlternative, n});
            for (;;) {
                elements(tokens, pI, depth + 1, "|}");
                if (*pI >= tokens.size()) throw Fault{"a group is not closed by \"}\""};
                if (tokens[(*pI)++] == "}") break;
                // One more alternative would wrap the byte to 0, which is the end mark of the
                // group.
                if (n == 255) throw Fault{"too many alternatives"};
                bytes.insert(bytes.end(), {kOpAlternative, ++n});
            }
            bytes.insert(bytes.end(), {kOpAlternative, 0});
        } else if (singleTest(t, &op, &operand)) {
            bytes.push_back(op);
            bytes.push_back(operand);
        } else if (const auto s = symbolOf(t)) {
            // A literal is a single byte without an opcode, so it has to stay below the values
            // from kOpPadAction up. "=" in front of the symbol gives the two-byte form, which has
            // no such limit.
            if (*s >= kOpPadAction) throw Fault{"a literal symbol must be below 233 (use raw for other bytes)"};
            bytes.push_back(*s);
            // Only plain literals of the focus are recorded. Symbols inside "one{", "any{", "rep"
            // or a "=" test are not, nor are those read while another layer is selected.
            if (focus && depth == 0 && layer_ == 1) layer0Literals.push_back(*s);
        } else {
            throw Fault{"unknown element \"" + t + "\""};
        }
    }

    // elements() stops at the "}" or at the end of the tokens; this tells the two apart and
    // consumes the brace.
    static void closeGroup(const std::vector<std::string> &tokens, size_t *pI) {
        if (*pI >= tokens.size() || tokens[*pI] != "}") throw Fault{"a group is not closed by \"}\""};
        ++*pI;
    }

    const Names &names_;
    Part part_;
    uint8_t layer_;       // 1-based match layer while the focus is read
    uint8_t savedLayer_ = 1;
    uint32_t choicePoints_ = 0;
};

// The rule-set state that rules depend on: the match and write layers the
// layer-switch lines set.
struct RuleSetState {
    // Both layers start at 1 in each rule set. A "switch" line changes them for the rules below
    // it, up to the end of that rule set.
    uint8_t matchLayer = 1;
    uint8_t writeLayer = 1;
};

// Compiles an action; *pLength receives the replacement length: every symbol
// the action writes, whichever layer it goes to, since the interpreter writes
// them all at one running position from the focus start.
std::vector<uint8_t> compileAction(const std::vector<std::string> &tokens, const Names &names,
                                   const RuleSetState &state, uint8_t *pLength) {
    std::vector<uint8_t> out;
    *pLength = 0;
    // These words are special only as the first token; further on they are unknown elements. The
    // three share one opcode and differ in its operand, and their replacement length stays 0.
    if (tokens.size() >= 1 && (tokens[0] == "keep" || tokens[0] == "stop" || tokens[0] == "call")) {
        if (tokens[0] == "call") {
            if (tokens.size() != 2) throw Fault{"expected \"call RULESET\""};
            uint32_t k = 0;
            if (const auto n = numberOf(tokens[1])) {
                k = *n;
            } else {
                const auto it = names.ruleSets.find(tokens[1]);
                if (it == names.ruleSets.end()) throw Fault{"unknown rule set \"" + tokens[1] + "\""};
                k = it->second;
            }
            // The count comes from the first pass over the lines, so calls to later rule sets pass
            // this check. The limit of 255 holds because the target is stored in one byte.
            if (k < kFirstCallTarget || k > names.ruleSetCount || k > 255)
                throw Fault{"a call target must be a rule set from 3 to " + std::to_string(names.ruleSetCount) +
                            " (at most 255)"};
            return {kOpSpecialAction, static_cast<uint8_t>(k)};
        }
        if (tokens.size() != 1) throw Fault{"\"" + tokens[0] + "\" stands alone in an action"};
        return {kOpSpecialAction, tokens[0] == "keep" ? kActionKeep : kActionKeepAndStop};
    }
    // Counted in 32 bits so that a replacement that is too long is detected below instead of
    // wrapping in the one-byte length.
    uint32_t written = 0;
    // A copy for this action alone: a switch inside the action does not carry over to the next
    // rule, and "Lback" returns to the write layer of the rule set.
    uint8_t writeLayer = state.writeLayer;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string &t = tokens[i];
        if (t == "pad") {
            if (i != 0) throw Fault{"\"pad\" stands first in an action"};
            out.push_back(kOpPadAction);
        } else if (t == "fill") {
            // Adds a byte to the program but nothing to the replacement length. For "pad a L2 b
            // Lback c" the program has eight bytes and the length is 3.
            out.push_back(kOpFill);
        } else if (t == "Lback" || (t.size() >= 2 && t[0] == 'L' && numberOf(t.substr(1)))) {
            const uint8_t layer = t == "Lback" ? 0 : byteArg(t.substr(1), 1, 255, "a layer");
            out.push_back(layer == 0 ? kOpLayerBack : kOpLayer);
            out.push_back(layer);
            writeLayer = layer == 0 ? state.writeLayer : layer;
        } else if (t.size() >= 2 && t[0] == '^') {
            out.push_back(kOpOrderedIndex);
            out.push_back(lookup(names.sets, t.substr(1), "ordered set"));
            // A set or variable reference takes two bytes of program but counts as one written
            // symbol.
            ++written;
        } else if (t.size() >= 2 && t[0] == '$') {
            out.push_back(kOpVariable);
            out.push_back(lookup(names.variables, t.substr(1), "variable"));
            ++written;
        } else if (const auto s = symbolOf(t)) {
            if (*s >= kOpPadAction) throw Fault{"a written symbol must be below 233"};
            // Layer 1 has the tighter limit: "\xC8" (200) is accepted while layer 2 is being
            // written and refused in layer 1.
            if (writeLayer == 1 && *s > kDepesLastSymbol) throw Fault{"layer 1 takes symbols up to 175 only"};
            out.push_back(*s);
            ++written;
        } else {
            throw Fault{"unknown action element \"" + t + "\""};
        }
    }
    if (written > 255) throw Fault{"a replacement of more than 255 symbols"};
    *pLength = static_cast<uint8_t>(written);
    return out;
}

// Splits at white space of any amount, so a space as a symbol has to be written "\x20".
std::vector<std::string> tokensOf(const std::string &line) {
    std::istringstream s(line);
    std::vector<std::string> out;
    for (std::string t; s >> t;) out.push_back(t);
    return out;
}

// Splits at the ":" tokens.
std::vector<std::vector<std::string>> fieldsOf(const std::vector<std::string> &tokens, size_t from) {
    // Starts with one empty field, so empty fields are kept: "rule 5 0 0 : a : : : b" gives five
    // fields, two of them empty. A ":" meant as a symbol must be written "\x3A".
    std::vector<std::vector<std::string>> out(1);
    for (size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i] == ":") {
            out.emplace_back();
        } else {
            out.back().push_back(tokens[i]);
        }
    }
    return out;
}

struct Header {
    uint8_t mode = 0;
    uint8_t minLeft = 0;
    uint8_t minRight = 0;
    uint8_t skip = 0;
};

// `from` is the index of the mode, behind the keyword. The two accepted lengths are the header
// without and with "skip N", so the indexing below stays inside the list.
Header headerOf(const std::vector<std::string> &head, size_t from) {
    if (head.size() != from + 3 && head.size() != from + 5)
        throw Fault{"expected MODE LEFT RIGHT [skip N]"};
    Header h;
    h.mode = byteArg(head[from], 1, 255, "a scan mode");
    h.minLeft = byteArg(head[from + 1], 0, 255, "a minimum left");
    h.minRight = byteArg(head[from + 2], 0, 255, "a minimum right");
    if (head.size() == from + 5) {
        if (head[from + 3] != "skip") throw Fault{"expected \"skip N\""};
        h.skip = byteArg(head[from + 4], 0, 255, "a skip count");
    }
    return h;
}

// Field 0 is the header text, which the caller has already turned into `h`; inside a group `h`
// comes from the group line instead. Fields 1 to 4 are compiled in order into one program.
Rule compileRule(const std::vector<std::vector<std::string>> &f, const Header &h, const Names &names,
                 const RuleSetState &state) {
    if (f.size() != 5) throw Fault{"a rule has a header and four fields: FOCUS : LEFT : RIGHT : ACTION"};
    Rule r;
    r.mode = h.mode;
    r.minLeft = h.minLeft;
    r.minRight = h.minRight;
    r.skipAfter = h.skip;
    PatternCompiler focus(names, Part::Focus, state.matchLayer);
    focus.compile(f[1]);
    PatternCompiler left(names, Part::Context, state.matchLayer);
    left.compile(f[2]);
    PatternCompiler right(names, Part::Context, state.matchLayer);
    right.compile(f[3]);
    // Modes above kScanModeOffset are checked like their base mode. The rule itself keeps the mode
    // as written.
    const uint8_t mode = h.mode > kScanModeOffset ? static_cast<uint8_t>(h.mode - kScanModeOffset) : h.mode;
    if (mode >= kScanFirstSymbolForward && mode <= kScanLastFirstSymbol &&
        (focus.bytes.empty() || focus.bytes[0] >= kOpNotVariable))
        throw Fault{"scan modes 1 to 4 need a focus that begins with a literal symbol"};
    const std::vector<uint8_t> action = compileAction(f[4], names, state, &r.replacementLength);
    const std::vector<uint8_t> *parts[] = {&focus.bytes, &left.bytes, &right.bytes, &action};
    // The program is focus, left context, right context and action, each closed by kOpEnd. An
    // empty part still contributes its kOpEnd, so the sections can be told apart by position.
    for (const std::vector<uint8_t> *p : parts) {
        r.program.insert(r.program.end(), p->begin(), p->end());
        r.program.push_back(kOpEnd);
    }
    const std::vector<uint8_t> &lits = focus.layer0Literals;
    if (!lits.empty()) {
        // The first literal and the first one that differs from it: "a b a" gives a and b, while
        // "a a" sets only required1.
        r.required1 = lits[0];
        for (uint8_t s : lits)
            if (s != lits[0]) {
                r.required2 = s;
                break;
            }
    }
    return r;
}

// Takes header fields and program bytes as given: no names are resolved and no kOpEnd is added, so
// the hex bytes must include the end marks themselves.
Rule rawRule(const std::vector<std::vector<std::string>> &f) {
    const std::vector<std::string> &h = f[0];
    if (f.size() != 2 || h.size() != 9) throw Fault{"expected \"raw MODE LEFT RIGHT SKIP EXTENT REPL REQ1 REQ2 : HH...\""};
    Rule r;
    // The order must match the fields in the text, since entry i is read from token i + 1.
    uint8_t *fields[] = {&r.mode, &r.minLeft, &r.minRight, &r.skipAfter, &r.groupExtent, &r.replacementLength,
                         &r.required1, &r.required2};
    for (size_t i = 0; i < 8; ++i) *fields[i] = byteArg(h[i + 1], 0, 255, "a raw rule field");
    for (const std::string &t : f[1]) {
        if (t.size() != 2 || hexDigit(t[0]) < 0 || hexDigit(t[1]) < 0) throw Fault{"\"" + t + "\" is no hex byte"};
        r.program.push_back(static_cast<uint8_t>(hexDigit(t[0]) * 16 + hexDigit(t[1])));
    }
    if (r.program.empty()) throw Fault{"a raw rule needs at least one program byte"};
    return r;
}

// "-" declares a rule set without a name; other lines can reach it only by its number.
std::string nameOf(const std::string &t) { return t == "-" ? std::string() : t; }

void symbolSet(const std::vector<std::string> &t, Grammar *g, Names *pNames, bool ordered) {
    if (t.size() < 2) throw Fault{"expected a name and its symbols"};
    auto &list = ordered ? g->orderedSets : g->classes;
    auto &index = ordered ? pNames->sets : pNames->classes;
    // Checked before the number is formed, so size + 1 is at most 255 and fits the byte.
    if (list.size() == 255) throw Fault{"at most 255 classes or ordered sets"};
    // Classes and ordered sets have separate maps, so one name may serve both as a class and as a
    // set.
    if (!index.emplace(t[1], static_cast<uint8_t>(list.size() + 1)).second) throw Fault{"\"" + t[1] + "\" is declared twice"};
    SymbolSet s{t[1], {}};
    for (size_t i = 2; i < t.size(); ++i) {
        const auto sym = symbolOf(t[i]);
        // writeBlob uses the symbol minus kDepesFirstSymbol as a column index, so a symbol outside
        // this range would write outside its row.
        if (!sym || *sym < kDepesFirstSymbol || *sym > kDepesLastSymbol) throw Fault{"\"" + t[i] + "\" is no symbol from 14 to 175"};
        // In an ordered set a symbol has one position, and a second entry would make the index row
        // and the member row disagree.
        if (std::find(s.members.begin(), s.members.end(), *sym) != s.members.end()) throw Fault{"\"" + t[i] + "\" is listed twice"};
        s.members.push_back(*sym);
    }
    list.push_back(std::move(s));
}

// Works in two states: with `pSet` null it reads declarations, otherwise the lines of the open
// rule set up to "end". Results go straight into `g`, which is therefore partly filled when a
// Fault is thrown.
void parseLines(const std::vector<std::vector<std::string>> &lines, Grammar *g) {
    Names names;
    // Rule-set names first: calls may name later rule sets.
    for (const auto &t : lines) {
        if (t.empty() || t[0] != "ruleset") continue;
        // Every "ruleset" line counts, also an unnamed or malformed one; the second pass reports
        // the malformed ones. Only usable names go into the map, and emplace keeps the first
        // number given to a name.
        ++names.ruleSetCount;
        if (t.size() == 3 && !nameOf(t[1]).empty() && !numberOf(t[1])) names.ruleSets.emplace(t[1], names.ruleSetCount);
    }
    RuleSet *pSet = nullptr;
    RuleSetState state;
    std::optional<Header> group;
    size_t groupStart = 0;
    // Runs over the whole grammar and is not reset at a new rule set.
    uint32_t ruleCount = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const auto &t = lines[n];
        try {
            if (t.empty()) continue;
            const std::string &w = t[0];
            if (pSet == nullptr) {
                if (w == "layers" && t.size() == 2) {
                    g->layers = byteArg(t[1], 1, 255, "the layer count");
                } else if (w == "class" || w == "set") {
                    symbolSet(t, g, &names, w == "set");
                } else if (w == "var") {
                    // The length is tested first because the lines below read t[2].
                    if (t.size() < 3 || g->variables.size() == 255) throw Fault{"expected \"var NAME any|class C|set S\" (at most 255)"};
                    Variable v{t[1], 0, 0};
                    if (t[2] == "class" && t.size() == 4) {
                        v.kind = kVariableClass;
                        // References in rules are 1-based, but the stored row counts from 0: the
                        // first class has number 1 and row 0. An "any" variable keeps kind 0 and
                        // row 0.
                        v.row = static_cast<uint8_t>(lookup(names.classes, t[3], "class") - 1);
                    } else if (t[2] == "set" && t.size() == 4) {
                        v.kind = kVariableOrderedSet;
                        v.row = static_cast<uint8_t>(lookup(names.sets, t[3], "ordered set") - 1);
                    } else if (t[2] != "any" || t.size() != 3) {
                        throw Fault{"expected \"var NAME any|class C|set S\""};
                    }
                    if (!names.variables.emplace(t[1], static_cast<uint8_t>(g->variables.size() + 1)).second)
                        throw Fault{"\"" + t[1] + "\" is declared twice"};
                    g->variables.push_back(v);
                } else if (w == "ruleset") {
                    if (t.size() != 3) throw Fault{"expected \"ruleset NAME KIND\""};
                    if (numberOf(t[1])) throw Fault{"a rule-set name is not a number"};
                    g->ruleSets.push_back(RuleSet{byteArg(t[2], 0, kDepesLastRuleSetKind, "a rule-set kind"), nameOf(t[1]), {}});
                    // The pointer stays valid while the rule set is open, since ruleSets grows
                    // only when `pSet` is null.
                    pSet = &g->ruleSets.back();
                    state = RuleSetState{};
                } else if (w == "sequence") {
                    // A sequence may stand above the rule sets it lists, because their names and
                    // count are known from the first pass.
                    if (t.size() < 2) throw Fault{"expected \"sequence NAME RULESET...\""};
                    if (t.size() - 2 > kDepesMaxSequence) throw Fault{"a sequence lists at most 100 rule sets"};
                    Sequence s{t[1], {}};
                    for (size_t i = 2; i < t.size(); ++i) {
                        uint32_t k = 0;
                        if (const auto num = numberOf(t[i])) {
                            k = *num;
                        } else {
                            const auto it = names.ruleSets.find(t[i]);
                            if (it == names.ruleSets.end()) throw Fault{"unknown rule set \"" + t[i] + "\""};
                            k = it->second;
                        }
                        if (k < 1 || k > names.ruleSetCount || k > 255) throw Fault{"a sequence index outside 1 to S"};
                        s.ruleSets.push_back(static_cast<uint8_t>(k));
                    }
                    g->sequences.push_back(std::move(s));
                } else {
                    throw Fault{"unknown line \"" + w + "\""};
                }
                continue;
            }
            if (w == "end" && t.size() == 1) {
                if (group) throw Fault{"a group is not closed by \"endgroup\""};
                pSet = nullptr;
                continue;
            }
            // Placed after the test for "end", so such a rule set can still be closed; any other
            // line in it is an error.
            if (pSet->kind >= static_cast<uint8_t>(DepesRuleSetKind::Dictionary))
                throw Fault{"dictionary and built-in rule sets have no rules"};
            if (w == "group") {
                if (group) throw Fault{"groups do not nest"};
                group = headerOf(t, 1);
                if (group->mode % kScanModeOffset < kScanFirstGroupMode || group->mode % kScanModeOffset > kScanLastMode)
                    throw Fault{"a group has a scan mode from 9 to 16"};
                // An index rather than a pointer, because the rule vector may move as the group
                // grows.
                groupStart = pSet->rules.size();
                continue;
            }
            if (w == "endgroup") {
                if (!group) throw Fault{"\"endgroup\" without a group"};
                // The first rule records how many rules follow it: a group of 3 stores 2, and the
                // largest group of 256 stores 255, which still fits a byte. "switch" and "raw"
                // lines inside the group count too.
                const size_t size = pSet->rules.size() - groupStart;
                if (size == 0 || size > 256) throw Fault{"a group holds 1 to 256 rules"};
                pSet->rules[groupStart].groupExtent = static_cast<uint8_t>(size - 1);
                group.reset();
                continue;
            }
            Rule rule;
            if (w == "switch") {
                if (t.size() != 3) throw Fault{"expected \"switch MATCH WRITE\""};
                // The limit is the layer count known at this point, so "layers" has to come before
                // the rule sets that switch.
                state.matchLayer = byteArg(t[1], 1, g->layers, "a layer");
                state.writeLayer = byteArg(t[2], 1, g->layers, "a layer");
                // The switch is stored as a rule of its own with a two-byte program and no kOpEnd.
                // It takes a rule number and counts towards the limits like any other.
                rule.mode = kScanLayerSwitch;
                rule.program = {state.matchLayer, state.writeLayer};
            } else if (w == "raw") {
                rule = rawRule(fieldsOf(t, 0));
            } else if (w == "rule") {
                const auto f = fieldsOf(t, 0);
                if (group) {
                    if (f[0].size() != 1) throw Fault{"a rule inside a group takes its header from the group"};
                    Header h = *group;
                    // Only the first rule of a group keeps the skip count; the size equals
                    // groupStart only until that rule is stored.
                    if (pSet->rules.size() != groupStart) h.skip = 0;
                    rule = compileRule(f, h, names, state);
                } else {
                    const Header h = headerOf(f[0], 1);
                    if (h.mode % kScanModeOffset >= kScanFirstGroupMode && h.mode % kScanModeOffset <= kScanLastMode)
                        throw Fault{"scan modes 9 to 16 belong to a group"};
                    rule = compileRule(f, h, names, state);
                }
            } else {
                throw Fault{"unknown line \"" + w + "\" in a rule set"};
            }
            if (++ruleCount > kMaxRules) throw Fault{"a grammar holds at most 16383 rules"};
            pSet->rules.push_back(std::move(rule));
        } catch (const Fault &f) {
            // Lines are numbered from 1. The number is right because parse keeps blank lines and
            // comments as empty entries.
            throw Fault{"line " + std::to_string(n + 1) + ": " + f.text};
        }
    }
    // Also covers a group left open at the end of the text, since a group exists only inside an
    // open rule set.
    if (pSet != nullptr) throw Fault{"line " + std::to_string(lines.size()) + ": the last rule set is not closed by \"end\""};
}

}  // namespace

// On failure *pGrammar holds what was read up to the faulty line, so use it only when the result
// is true.
bool parse(const std::string &text, Grammar *pGrammar, std::string *pError) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> t = tokensOf(line);
        // A comment takes a whole line; a "#" further on is an ordinary symbol. The tokens are
        // cleared but the line is kept, so that error messages count lines correctly.
        if (!t.empty() && t[0][0] == '#' ) t.clear();
        lines.push_back(std::move(t));
    }
    *pGrammar = Grammar{};
    try {
        parseLines(lines, pGrammar);
    } catch (const Fault &f) {
        *pError = f.text;
        return false;
    }
    return true;
}

// Lays out a grammar in a fixed order: sequences, counts, rule sets, symbol tables, variables,
// rule columns, bytecode. It does no checking and relies on the limits parse enforces, such as
// symbol ranges and byte-sized numbers.
std::vector<uint8_t> writeBlob(const Grammar &g) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> table;
    for (const Sequence &s : g.sequences) {
        // A sequence is its zero-ended name, padding, a 32-bit count and one byte per rule set.
        // The name "ab" takes 61 62 00 00 before the count. The next name follows at once, without
        // padding.
        table.insert(table.end(), s.name.begin(), s.name.end());
        table.push_back(0);
        alignTo(table, 0, 4);
        putU32(table, static_cast<uint32_t>(s.ruleSets.size()));
        table.insert(table.end(), s.ruleSets.begin(), s.ruleSets.end());
    }
    // Puts the rules of all rule sets in one list; a rule's place in it, counted from 1, is its
    // number in the first and last tables below. The pointers refer into `g`.
    std::vector<const Rule *> rules;
    for (const RuleSet &rs : g.ruleSets)
        for (const Rule &r : rs.rules) rules.push_back(&r);
    std::vector<uint8_t> bytecode;
    std::vector<uint32_t> offsets;
    for (const Rule *r : rules) {
        bytecode.push_back(r->mode);
        // The offset points behind the mode byte, which is thus found at offset - 1. Programs of 4
        // and 6 bytes get the offsets 1 and 6, in a bytecode of 12 bytes.
        offsets.push_back(static_cast<uint32_t>(bytecode.size()));
        bytecode.insert(bytecode.end(), r->program.begin(), r->program.end());
    }
    size_t width = 0;
    // The longest ordered set gives the row length of the member table; without ordered sets it is
    // 0.
    for (const SymbolSet &s : g.orderedSets) width = std::max(width, s.members.size());

    putU32(out, static_cast<uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    for (uint32_t v : {g.layers, static_cast<uint32_t>(g.ruleSets.size()), static_cast<uint32_t>(g.classes.size()),
                       static_cast<uint32_t>(g.orderedSets.size()), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(g.variables.size()), static_cast<uint32_t>(rules.size()),
                       static_cast<uint32_t>(bytecode.size())}) {
        // Pads only before the first count, when the sequence table ends off a 4-byte boundary.
        alignTo(out, 0, 4);
        putU32(out, v);
    }
    for (const RuleSet &rs : g.ruleSets) out.push_back(rs.kind);
    for (const RuleSet &rs : g.ruleSets) {
        out.insert(out.end(), rs.name.begin(), rs.name.end());
        out.push_back(0);
    }
    std::vector<uint32_t> first;
    std::vector<uint32_t> last;
    // Rule numbers start at 1, so 0 can mark a rule set without rules. Sizes of 2, 0 and 3 give
    // first = 1, 0, 3 and last = 2, 0, 5.
    uint32_t next = 1;
    for (const RuleSet &rs : g.ruleSets) {
        const auto n = static_cast<uint32_t>(rs.rules.size());
        first.push_back(n == 0 ? 0 : next);
        last.push_back(n == 0 ? 0 : next + n - 1);
        next += n;
    }
    // The zero-ended names may have left an odd length.
    alignTo(out, 0, 2);
    for (uint32_t v : first) putU16(out, v);
    alignTo(out, 0, 2);
    for (uint32_t v : last) putU16(out, v);
    for (const SymbolSet &c : g.classes) {
        // One byte per symbol, 1 for a member. With 14 as the first symbol, "a" (97) is in column
        // 83.
        uint8_t row[kDepesSymbolColumns] = {};
        for (uint8_t s : c.members) row[s - kDepesFirstSymbol] = 1;
        out.insert(out.end(), row, row + kDepesSymbolColumns);
    }
    for (const SymbolSet &s : g.orderedSets) {
        uint8_t row[kDepesSymbolColumns] = {};
        for (uint8_t m : s.members) row[m - kDepesFirstSymbol] = 1;
        out.insert(out.end(), row, row + kDepesSymbolColumns);
    }
    for (const SymbolSet &s : g.orderedSets) {
        // Holds the 1-based position of a symbol in the set, 0 for a non-member. The set "c a"
        // puts 1 in the column of c and 2 in that of a.
        uint8_t row[kDepesSymbolColumns] = {};
        for (size_t k = 0; k < s.members.size(); ++k) row[s.members[k] - kDepesFirstSymbol] = static_cast<uint8_t>(k + 1);
        out.insert(out.end(), row, row + kDepesSymbolColumns);
    }
    for (const SymbolSet &s : g.orderedSets) {
        // The reverse of the index rows: the symbols by position, filled up with zeros. "c a" at
        // width 3 gives 99, 97, 0.
        std::vector<uint8_t> row(width, 0);
        std::copy(s.members.begin(), s.members.end(), row.begin());
        out.insert(out.end(), row.begin(), row.end());
    }
    for (const Variable &v : g.variables) {
        out.push_back(v.kind);
        out.push_back(v.row);
    }
    alignTo(out, 0, 4);
    for (uint32_t o : offsets) putU32(out, o);
    // Written column by column: one field for all rules, then the next. The order of this list is
    // the order in the blob.
    for (uint8_t Rule::*field : {&Rule::minLeft, &Rule::minRight, &Rule::replacementLength, &Rule::skipAfter,
                                 &Rule::groupExtent, &Rule::required1, &Rule::required2})
        for (const Rule *r : rules) out.push_back(r->*field);
    // Comes last; the offsets written above count from its start, not from the start of the blob.
    out.insert(out.end(), bytecode.begin(), bytecode.end());
    return out;
}

// Builds a 72-byte header, a directory of names, and then the blobs. Offsets and sizes are known
// only once the blobs are placed, so the directory is written with zeros and patched afterwards.
std::vector<uint8_t> writeFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &blobs) {
    std::vector<uint8_t> out = {0xFF, 0xFE, 0x00, 0x00, 'T', 'A', 'L', 'V', 'O', 'R', 'I', 'N', 'd', 'e', 'p', 'e', 's'};
    out.resize(72, 0);
    // Positions rather than pointers, because `out` may move as it grows.
    std::vector<size_t> fieldAt;
    for (const auto &[name, bytes] : blobs) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        alignTo(out, 72, 4);
        fieldAt.push_back(out.size());
        // Room for two 32-bit fields, offset and size. With the single name "fe_depes" the name
        // ends at 81, the fields start at 84 and the blob starts at 92.
        out.resize(out.size() + 8, 0);
    }
    for (size_t i = 0; i < blobs.size(); ++i) {
        alignTo(out, 0, 4);
        // Counted from the start of the file, and taken after the padding.
        const auto offset = static_cast<uint32_t>(out.size());
        const auto size = static_cast<uint32_t>(blobs[i].second.size());
        for (int b = 0; b < 4; ++b) {
            out[fieldAt[i] + b] = static_cast<uint8_t>(offset >> (8 * b));
            out[fieldAt[i] + 4 + b] = static_cast<uint8_t>(size >> (8 * b));
        }
        out.insert(out.end(), blobs[i].second.begin(), blobs[i].second.end());
    }
    const auto total = static_cast<uint32_t>(out.size());
    // The size of the whole file goes into bytes 20 to 23 of the header, little-endian, once
    // nothing more is appended.
    for (int b = 0; b < 4; ++b) out[20 + b] = static_cast<uint8_t>(total >> (8 * b));
    return out;
}

// Leaves *pFile untouched when the text does not parse; the message is then in *pError.
bool assemble(const std::string &text, std::vector<uint8_t> *pFile, std::string *pError) {
    Grammar g;
    if (!parse(text, &g, pError)) return false;
    *pFile = writeFile({{"fe_depes", writeBlob(g)}});
    return true;
}

}  // namespace depesasm
