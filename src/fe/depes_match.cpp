// Depes pattern matching: the focus and the two contexts of a rule against
// the aligned layers.
//
// A focus is matched forwards from the position the scan gives; a context
// from the position next to the focus, outwards. Fillers ('~') are stepped
// over while the skip flag is set, so a pattern spans the fillers that keep
// the layers aligned. Contexts may hold optional groups, alternatives and
// repetitions with backtracking; their choice points live on a stack of 49
// entries, and a grammar that needs more, or whose context is resumed more
// than 65536 times in one match, ends the run with overflow.
#include "fe/depes_interp.h"

namespace nlex {
namespace {

void fault(DepesGrammar *g) {
    if (g->run.status == DepesStatus::Ok) g->run.status = DepesStatus::Overflow;
}

uint32_t repeatCount(uint8_t count) { return count == kRepeatLongCount ? kRepeatLongValue : count; }

// Column of a symbol in the class and set rows, or -1 outside the range.
int32_t column(int32_t sym) {
    if (sym < kDepesFirstSymbol || sym > kDepesLastSymbol) return -1;
    return sym - kDepesFirstSymbol;
}

bool classValid(DepesGrammar *g, uint8_t c) {
    if (c == 0 || c > g->classCount) {
        fault(g);
        return false;
    }
    return true;
}

bool inClass(DepesGrammar *g, uint8_t c, int32_t sym) {
    if (!classValid(g, c)) return false;
    const int32_t col = column(sym);
    return col >= 0 && g->pClasses[size_t{c - 1u} * kDepesSymbolColumns + static_cast<size_t>(col)] != 0;
}

bool setRowValid(DepesGrammar *g, uint8_t s) {
    if (s == 0 || s > g->orderedSetCount) {
        fault(g);
        return false;
    }
    return true;
}

bool inSet(DepesGrammar *g, uint8_t s, int32_t sym) {
    if (!setRowValid(g, s)) return false;
    const int32_t col = column(sym);
    return col >= 0 && g->pSetMembership[size_t{s - 1u} * kDepesSymbolColumns + static_cast<size_t>(col)] != 0;
}

// 248 s: membership byte exactly 1; the index register takes the index.
bool orderedMember(DepesGrammar *g, uint8_t s, int32_t sym) {
    if (!setRowValid(g, s)) return false;
    const int32_t col = column(sym);
    if (col < 0) return false;
    const size_t at = size_t{s - 1u} * kDepesSymbolColumns + static_cast<size_t>(col);
    if (g->pSetMembership[at] != 1) return false;
    g->run.orderedIndex = g->pSetIndex[at];
    return true;
}

bool variableValid(DepesGrammar *g, uint8_t v) {
    if (v == 0 || v > g->variableCount) {
        fault(g);
        return false;
    }
    return true;
}

// Does `sym` satisfy the constraint of variable v?
bool variableAdmits(DepesGrammar *g, uint8_t v, int32_t sym) {
    const uint8_t kind = g->pVariables[size_t{v - 1u} * 2];
    const uint8_t row = g->pVariables[size_t{v - 1u} * 2 + 1];
    if (kind == kVariableClass) return inClass(g, static_cast<uint8_t>(row + 1), sym);
    if (kind == kVariableOrderedSet) return inSet(g, static_cast<uint8_t>(row + 1), sym);
    return true;
}

// 253 v: equal to a bound variable, or binds an unbound one.
bool matchVariable(DepesGrammar *g, uint8_t v, int32_t sym) {
    if (!variableValid(g, v) || sym < 0) return false;
    const uint8_t value = g->pVariableCells[v];
    if (value != 0) return sym == value;
    if (sym == 0 || !variableAdmits(g, v, sym)) return false;
    g->pVariableCells[v] = static_cast<uint8_t>(sym);
    g->run.variableBound = true;
    return true;
}

// 234 v: unbound, or differs from the value.
bool differsFromVariable(DepesGrammar *g, uint8_t v, int32_t sym) {
    if (!variableValid(g, v) || sym < 0) return false;
    const uint8_t value = g->pVariableCells[v];
    return value == 0 || sym != value;
}

// The opcodes that take one operand byte and test the symbol.
bool isOperandTest(uint8_t op, bool inFocus) {
    switch (op) {
        case kOpNotVariable:
        case kOpNotSymbol:
        case kOpSymbol:
        case kOpNotInSet:
        case kOpInSet:
        case kOpNotInClass:
        case kOpInClass:
        case kOpVariable:
            return true;
        case kOpOrderedIndex:
            return inFocus;
        default:
            return false;
    }
}

// One operand test on `sym` (-1 outside the buffers fails every test).
// `boundaryPasses234`: in a context and in a repetition 234 does not stop
// at the boundary.
bool testOperand(DepesGrammar *g, uint8_t op, uint8_t x, int32_t sym, bool boundaryPasses234) {
    if (sym < 0) return false;
    const bool boundary = sym == kDepesBoundary;
    switch (op) {
        case kOpNotSymbol: return !boundary && sym != x;
        case kOpSymbol: return !boundary && sym == x;
        case kOpNotInSet: return !boundary && setRowValid(g, x) && !inSet(g, x, sym);
        case kOpInSet: return !boundary && inSet(g, x, sym);
        case kOpNotInClass: return !boundary && classValid(g, x) && !inClass(g, x, sym);
        case kOpInClass: return !boundary && inClass(g, x, sym);
        case kOpNotVariable: return (boundaryPasses234 || !boundary) && differsFromVariable(g, x, sym);
        case kOpVariable: return matchVariable(g, x, sym);
        case kOpOrderedIndex: return !boundary && orderedMember(g, x, sym);
        default: return false;
    }
}

// Steps over fillers in direction `dir` within the buffers.
int32_t skipFillers(const DepesGrammar *g, int32_t pos, int32_t dir) {
    while (depes_Symbol(g, g->run.matchLayer, pos) == kDepesFiller) pos += dir;
    return pos;
}

bool switchLayer(DepesGrammar *g, uint8_t n) {
    if (n == 0 || n > static_cast<uint32_t>(g->layerCount)) {
        fault(g);
        return false;
    }
    g->run.savedLayer = g->run.matchLayer;
    g->run.matchLayer = static_cast<uint16_t>(n - 1);
    return true;
}

// The program position of the byte `closer` that ends the position tests
// starting at `pc` (pairs), or the bytecode's end.
uint32_t closingOf(const DepesGrammar *g, uint32_t pc, uint8_t closer) {
    while (pc < g->bytecodeSize && depes_Byte(g, pc) != closer) pc += 2;
    return pc;
}

// The position tests from `pc` up to `closer`, all on position `pos`.
bool positionTests(DepesGrammar *g, uint32_t pc, uint8_t closer, int32_t pos, bool inContext) {
    bool switched = false;
    for (; pc < g->bytecodeSize && depes_Byte(g, pc) != closer; pc += 2) {
        const uint8_t op = depes_Byte(g, pc);
        const uint8_t x = depes_Byte(g, pc + 1);
        const int32_t sym = depes_Symbol(g, g->run.matchLayer, pos);
        bool ok = true;
        if (op == kOpLayer || op == kOpLayerAlt) {
            ok = switchLayer(g, x);
            switched = switched || ok;
            const int32_t now = depes_Symbol(g, g->run.matchLayer, pos);
            ok = ok && now >= 0 && now != kDepesBoundary;
        } else if (op == kOpLayerBack || op == kOpLayerBackAlt) {
            ok = switched;
            if (switched) g->run.matchLayer = g->run.savedLayer;
            switched = false;
            const int32_t now = depes_Symbol(g, g->run.matchLayer, pos);
            ok = ok && now >= 0 && now != kDepesBoundary;
        } else if (isOperandTest(op, true)) {
            ok = testOperand(g, op, x, sym, inContext);
        }
        if (!ok) {
            if (switched) g->run.matchLayer = g->run.savedLayer;
            return false;
        }
    }
    return true;
}

// 237 min max t x: counted repetition of one test in direction `dir`.
// Returns the position after the last match, or -1 when fewer than min.
int32_t repeatTest(DepesGrammar *g, uint32_t pc, int32_t pos, int32_t dir, bool *pSkip) {
    const uint32_t min = repeatCount(depes_Byte(g, pc + 1));
    const uint32_t max = repeatCount(depes_Byte(g, pc + 2));
    const uint8_t t = depes_Byte(g, pc + 3);
    const uint8_t x = depes_Byte(g, pc + 4);
    const bool counts = t == kOpNotVariable || isOperandTest(t, false);
    uint32_t matched = 0;
    if (*pSkip) pos = skipFillers(g, pos, dir);
    while (counts && matched < max && testOperand(g, t, x, depes_Symbol(g, g->run.matchLayer, pos), true)) {
        ++matched;
        pos = skipFillers(g, pos + dir, dir);
        if (g->run.status != DepesStatus::Ok) return -1;
    }
    if (matched < min) return -1;
    // The position ends right after the last matched symbol: back over the
    // fillers stepped after it.
    if (matched > 0) {
        pos -= dir;
        while (depes_Symbol(g, g->run.matchLayer, pos) == kDepesFiller) pos -= dir;
        pos += dir;
    }
    *pSkip = true;
    return pos;
}

// 244 min max tests 244: greedy repetition of one position.
int32_t repeatPositions(DepesGrammar *g, uint32_t pc, int32_t pos, int32_t dir, bool inContext, bool *pSkip) {
    const uint32_t min = repeatCount(depes_Byte(g, pc + 1));
    const uint32_t max = repeatCount(depes_Byte(g, pc + 2));
    uint32_t matched = 0;
    int32_t after = pos;
    bool skip = *pSkip;
    while (matched < max) {
        const int32_t at = skip ? skipFillers(g, after, dir) : after;
        if (!positionTests(g, pc + 3, kOpGreedy, at, inContext)) break;
        if (g->run.status != DepesStatus::Ok) return -1;
        after = at + dir;
        skip = true;
        ++matched;
    }
    if (matched < min || g->run.status != DepesStatus::Ok) return -1;
    if (matched > 0) *pSkip = true;
    return after;
}

// A single-symbol element (literal or operand test) at `*pPos`.
bool symbolElement(DepesGrammar *g, uint32_t *pPc, int32_t *pPos, int32_t dir, bool *pSkip, bool inFocus) {
    const uint8_t op = depes_Byte(g, *pPc);
    const int32_t at = *pSkip ? skipFillers(g, *pPos, dir) : *pPos;
    const int32_t sym = depes_Symbol(g, g->run.matchLayer, at);
    bool ok;
    if (isOperandTest(op, inFocus)) {
        ok = testOperand(g, op, depes_Byte(g, *pPc + 1), sym, !inFocus);
        *pPc += 2;
    } else {
        ok = sym >= 0 && sym == op;
        *pPc += 1;
    }
    if (!ok) return false;
    *pPos = at + dir;
    *pSkip = true;
    return true;
}

// Finds, from `pc` (inside a group of `kind`), the mark `kind value` at the
// group's own level: the close (value 0) or, for alternatives, the
// separator `value`. Returns its position, or the bytecode end when the
// group ends first or the context does.
uint32_t findMark(const DepesGrammar *g, uint32_t pc, uint8_t kind, uint16_t value) {
    uint32_t level = 0;
    while (pc < g->bytecodeSize && depes_Byte(g, pc) != kOpEnd) {
        if (depes_Byte(g, pc) == kind) {
            const uint8_t b = depes_Byte(g, pc + 1);
            const bool opens = kind == kOpOptional ? b != 0 : b == 1;
            if (opens) {
                ++level;
            } else if (b == 0) {
                if (level == 0) return value == 0 ? pc : g->bytecodeSize;
                --level;
            } else if (level == 0 && b == value) {
                return pc;
            }
        }
        pc = depes_NextElement(g, pc, false);
    }
    return g->bytecodeSize;
}

bool pushChoice(DepesGrammar *g, uint8_t kind, uint32_t resume, int32_t pos, bool skip, uint8_t counter) {
    DepesRun &run = g->run;
    if (run.choiceCount >= kDepesMaxChoicePoints) {
        fault(g);
        return false;
    }
    run.choices[run.choiceCount++] = DepesChoicePoint{kind, resume, pos, skip, run.matchLayer, counter};
    return true;
}

// One more repetition of the 247 element at `pc` at `*pPos`.
bool tryRepetition(DepesGrammar *g, uint32_t pc, int32_t *pPos, int32_t dir, bool *pSkip) {
    const int32_t at = *pSkip ? skipFillers(g, *pPos, dir) : *pPos;
    if (!positionTests(g, pc + 3, kOpPosition, at, true)) return false;
    *pPos = at + dir;
    *pSkip = true;
    return true;
}

}  // namespace

uint8_t depes_Byte(const DepesGrammar *g, uint64_t pc) {
    return pc < g->bytecodeSize ? g->pBytecode[pc] : static_cast<uint8_t>(kOpEnd);
}

int32_t depes_Symbol(const DepesGrammar *g, uint16_t layer, int64_t pos) {
    if (layer >= static_cast<uint32_t>(g->layerCount) || pos < 1 || pos > *g->pCapacity) return -1;
    return g->ppLayers[layer][pos - 1];
}

uint32_t depes_NextElement(const DepesGrammar *g, uint32_t pc, bool inFocus) {
    const uint8_t op = depes_Byte(g, pc);
    switch (op) {
        case kOpRepeat: return pc + 6;
        case kOpGreedy: return closingOf(g, pc + 3, kOpGreedy) + 1;
        case kOpPosition:
            return inFocus ? closingOf(g, pc + 1, kOpPosition) + 1 : closingOf(g, pc + 3, kOpPosition) + 1;
        case kOpLayer:
        case kOpLayerAlt:
        case kOpLayerBack:
        case kOpLayerBackAlt:
        case kOpOptional:
        case kOpAlternative:
            return inFocus && (op == kOpOptional || op == kOpAlternative) ? pc + 1 : pc + 2;
        default: return isOperandTest(op, inFocus) ? pc + 2 : pc + 1;
    }
}

int32_t depes_MatchFocus(DepesGrammar *g, uint32_t *pPc, int32_t pos, bool skip) {
    DepesRun &run = g->run;
    uint32_t pc = *pPc;
    for (;;) {
        if (run.status != DepesStatus::Ok) return -1;
        const uint8_t op = depes_Byte(g, pc);
        switch (op) {
            case kOpEnd:
                *pPc = pc + 1;
                return pos;
            case kOpToSegmentEnd:
                pos = run.segmentLast + 1;
                run.focusExtends = true;
                skip = true;
                ++pc;
                break;
            case kOpFill:
                while (depes_Symbol(g, run.matchLayer, pos) == kDepesFiller) ++pos;
                skip = true;
                ++pc;
                break;
            case kOpLayerBack:
            case kOpLayerBackAlt:
                run.matchLayer = run.savedLayer;
                skip = false;
                pc += 2;
                break;
            case kOpLayer:
            case kOpLayerAlt:
                if (!switchLayer(g, depes_Byte(g, pc + 1))) return -1;
                skip = false;
                pc += 2;
                break;
            case kOpRepeat:
                pos = repeatTest(g, pc, pos, +1, &skip);
                if (pos < 0) return -1;
                pc += 6;
                break;
            case kOpGreedy:
                pos = repeatPositions(g, pc, pos, +1, false, &skip);
                if (pos < 0) return -1;
                pc = depes_NextElement(g, pc, true);
                break;
            case kOpPosition: {
                const int32_t at = skip ? skipFillers(g, pos, +1) : pos;
                if (!positionTests(g, pc + 1, kOpPosition, at, false)) return -1;
                pos = at + 1;
                skip = true;
                pc = depes_NextElement(g, pc, true);
                break;
            }
            default:
                if (!symbolElement(g, &pc, &pos, +1, &skip, true)) return -1;
                break;
        }
    }
}

bool depes_MatchContext(DepesGrammar *g, uint32_t *pPc, int32_t pos, int32_t dir) {
    DepesRun &run = g->run;
    run.choiceCount = 0;
    run.backtracks = 0;
    uint32_t pc = *pPc;
    bool skip = true;
    for (;;) {
        if (run.status != DepesStatus::Ok) return false;
        const uint8_t op = depes_Byte(g, pc);
        bool ok = true;
        switch (op) {
            case kOpEnd:
                run.choiceCount = 0;
                *pPc = pc + 1;
                return true;
            case kOpFill:
                pos = skipFillers(g, pos, dir);
                skip = true;
                ++pc;
                break;
            case kOpLayerBack:
            case kOpLayerBackAlt:
                run.matchLayer = run.savedLayer;
                skip = false;
                pc += 2;
                break;
            case kOpLayer:
            case kOpLayerAlt:
                ok = switchLayer(g, depes_Byte(g, pc + 1));
                skip = false;
                pc += 2;
                break;
            case kOpRepeat: {
                const int32_t after = repeatTest(g, pc, pos, dir, &skip);
                ok = after != -1;
                if (ok) pos = after;
                pc += 6;
                break;
            }
            case kOpGreedy: {
                const int32_t after = repeatPositions(g, pc, pos, dir, true, &skip);
                ok = after != -1;
                if (ok) pos = after;
                pc = depes_NextElement(g, pc, false);
                break;
            }
            case kOpOptional:
                if (depes_Byte(g, pc + 1) == 0) {
                    pc += 2;  // the close of a group taken
                } else {
                    ok = pushChoice(g, kOpOptional, pc + 2, pos, skip, 0);
                    const uint32_t close = findMark(g, pc + 2, kOpOptional, 0);
                    pc = close < g->bytecodeSize ? close + 2 : close;
                }
                break;
            case kOpAlternative:
                if (depes_Byte(g, pc + 1) == 0) {
                    pc += 2;
                } else if (depes_Byte(g, pc + 1) == 1) {
                    ok = pushChoice(g, kOpAlternative, pc + 2, pos, skip, 1);
                    pc += 2;
                } else {
                    // A separator ends the alternative taken.
                    const uint32_t close = findMark(g, pc + 2, kOpAlternative, 0);
                    pc = close < g->bytecodeSize ? close + 2 : close;
                }
                break;
            case kOpPosition: {
                const uint32_t min = repeatCount(depes_Byte(g, pc + 1));
                ok = pushChoice(g, kOpPosition, pc, pos, skip, 0);
                for (uint32_t i = 0; ok && i < min; ++i) ok = tryRepetition(g, pc, &pos, dir, &skip);
                if (ok) {
                    DepesChoicePoint &cp = run.choices[run.choiceCount - 1];
                    cp.position = pos;
                    cp.skip = skip;
                } else if (run.choiceCount > 0 && run.choices[run.choiceCount - 1].resume == pc &&
                           run.choices[run.choiceCount - 1].kind == kOpPosition) {
                    --run.choiceCount;
                }
                pc = depes_NextElement(g, pc, false);
                break;
            }
            default:
                ok = symbolElement(g, &pc, &pos, dir, &skip, false);
                break;
        }
        if (ok) continue;
        if (run.status != DepesStatus::Ok) return false;
        // Backtrack to the newest choice point that can go on.
        bool resumed = false;
        while (!resumed && run.choiceCount > 0) {
            if (++run.backtracks > kDepesMaxBacktracks) {
                fault(g);
                return false;
            }
            DepesChoicePoint &cp = run.choices[run.choiceCount - 1];
            pos = cp.position;
            skip = cp.skip;
            run.matchLayer = cp.layer;
            ++cp.counter;
            if (cp.kind == kOpOptional) {
                pc = cp.resume;
                --run.choiceCount;
                resumed = true;
            } else if (cp.kind == kOpAlternative) {
                const uint32_t at = findMark(g, cp.resume, kOpAlternative, cp.counter);
                if (cp.counter != 0 && at < g->bytecodeSize) {
                    pc = at + 2;
                    resumed = true;
                } else {
                    --run.choiceCount;
                }
            } else {
                const uint32_t min = repeatCount(depes_Byte(g, cp.resume + 1));
                const uint32_t max = repeatCount(depes_Byte(g, cp.resume + 2));
                const uint32_t element = cp.resume;
                if (min + cp.counter > max || !tryRepetition(g, element, &pos, dir, &skip)) {
                    --run.choiceCount;
                } else {
                    cp.position = pos;
                    cp.skip = skip;
                    pc = depes_NextElement(g, element, false);
                    resumed = true;
                }
            }
        }
        if (!resumed) return false;
    }
}

}  // namespace nlex
