// The depes rule interpreter: rule sets scanned over segments of the
// aligned layers, rules tried and applied, calls of rule sets on a focus,
// dictionary rule sets and the three built-in procedures.
//
// Every layer and the marker array change together: a rewrite moves the
// text after the focus in all of them, markers of removed positions are
// added into the position that survives and inserted positions get 0. The
// occurrence counts of the layer-0 symbols of a segment are kept current
// so that a rule whose required symbols are absent is not scanned.
#include <cstring>

#include "fe/depes_interp.h"
#include "runtime/heap.h"

namespace nlex {
namespace {

constexpr uint8_t kBuiltinDashNumbering = static_cast<uint8_t>(DepesRuleSetKind::DashNumbering);
constexpr uint8_t kBuiltinCopy = static_cast<uint8_t>(DepesRuleSetKind::Copy);
constexpr uint8_t kBuiltinQuestionTag = static_cast<uint8_t>(DepesRuleSetKind::QuestionTag);

void fault(DepesGrammar *g) {
    if (g->run.status == DepesStatus::Ok) g->run.status = DepesStatus::Overflow;
}

int32_t capacityOf(const DepesGrammar *g) { return *g->pCapacity; }

uint8_t *at(DepesGrammar *g, uint32_t layer, int32_t pos) { return &g->ppLayers[layer][pos - 1]; }
uint8_t *markerAt(DepesGrammar *g, int32_t pos) { return &g->pMarkers[pos - 1]; }

// Moves positions from..to (inclusive) by `d` in every layer and the marker
// array; the caller has checked that both ranges lie in 1..capacity.
void shiftAll(DepesGrammar *g, int32_t from, int32_t to, int32_t d) {
    if (to < from || d == 0) return;
    const size_t n = static_cast<size_t>(to - from + 1);
    for (int32_t l = 0; l < g->layerCount; ++l) std::memmove(at(g, l, from + d), at(g, l, from), n);
    std::memmove(markerAt(g, from + d), markerAt(g, from), n);
}

// Adds the layer-0 symbols of q..e to the counts (sign +1) or takes them
// out (-1); a symbol above 175 is overflow.
void countSymbols(DepesGrammar *g, DepesSegment *seg, int32_t q, int32_t e, int16_t sign) {
    for (int32_t p = q; p <= e; ++p) {
        const uint8_t s = *at(g, 0, p);
        if (s > kDepesLastSymbol) {
            fault(g);
            return;
        }
        seg->counts[s] = static_cast<int16_t>(seg->counts[s] + sign);
    }
}

void stopRuleSet(DepesGrammar *g, DepesSegment *seg) {
    seg->stop = true;
    seg->scan = capacityOf(g);
}

void overflowStop(DepesGrammar *g, DepesSegment *seg) {
    fault(g);
    seg->applied = false;
    stopRuleSet(g, seg);
}

// Moves the text after the focus (f to the segment end and its trailing
// boundary) by d positions; false on overflow.
bool depes_MakeRoom(DepesGrammar *g, DepesSegment *seg, int32_t q, int32_t f, int32_t d) {
    const int32_t e = seg->last;
    if (d > 0) {
        if (int64_t{e} + d + 1 >= int64_t{g->run.tailStart} - 1) return false;
        shiftAll(g, f, e + 1, d);
        std::memset(markerAt(g, f), 0, static_cast<size_t>(d));
        for (int32_t l = 0; l < g->layerCount; ++l) std::memset(at(g, l, f), kDepesFiller, static_cast<size_t>(d));
    } else if (d < 0) {
        if (f + d < q) return false;
        uint8_t gathered = *markerAt(g, f);
        for (int32_t p = f + d; p < f; ++p) gathered = static_cast<uint8_t>(gathered + *markerAt(g, p));
        *markerAt(g, f) = gathered;
        shiftAll(g, f, e + 1, d);
        std::memset(markerAt(g, e + d + 2), 0, static_cast<size_t>(-d));
    }
    seg->last = e + d;
    return true;
}

// Rewrite action from `pc`: the focus q..f-1 becomes n written bytes.
bool depes_Rewrite(DepesGrammar *g, DepesSegment *seg, uint32_t rule, uint32_t pc, int32_t q, int32_t f) {
    const int32_t focusLength = f - q;
    int32_t n = g->pReplacementLength[rule - 1];
    int32_t fillers = 0;
    if (depes_Byte(g, pc) == kOpPadAction) {
        ++pc;
        if (focusLength > n) {
            fillers = focusLength - n;
            n = focusLength;
        }
    }
    countSymbols(g, seg, q, f - 1, -1);
    if (!depes_MakeRoom(g, seg, q, f, n - focusLength)) {
        overflowStop(g, seg);
        return false;
    }
    // Write from q on with one running position, never past the
    // replacement; layer operands and set and variable numbers are checked.
    uint32_t layer = seg->writeLayer;
    int32_t pos = q;
    const int32_t end = q + n;
    auto put = [&](uint8_t b) {
        if (pos >= end) return;
        if (layer == 0 && b > kDepesLastSymbol) {
            fault(g);
            return;
        }
        *at(g, layer, pos++) = b;
    };
    for (uint8_t b = depes_Byte(g, pc); b != kOpEnd && g->run.status == DepesStatus::Ok; b = depes_Byte(g, pc)) {
        const uint8_t x = depes_Byte(g, pc + 1);
        if (b == kOpFill) {
            for (int32_t i = 0; i < fillers; ++i) put(kDepesFiller);
            pc += 1;
        } else if (b == kOpLayerBack || b == kOpLayerBackAlt) {
            layer = seg->writeLayer;
            pc += 2;
        } else if (b == kOpLayer || b == kOpLayerAlt) {
            if (x == 0 || x > static_cast<uint32_t>(g->layerCount)) fault(g);
            else layer = x - 1u;
            pc += 2;
        } else if (b == kOpOrderedIndex) {
            const uint8_t index = g->run.orderedIndex;
            if (x == 0 || x > g->orderedSetCount || index == 0 || index > g->orderedSetWidth) fault(g);
            else put(g->pSetMembers[size_t{x - 1u} * g->orderedSetWidth + index - 1u]);
            pc += 2;
        } else if (b == kOpVariable) {
            if (x == 0 || x > g->variableCount) fault(g);
            else put(g->pVariableCells[x]);
            pc += 2;
        } else {
            put(b);
            pc += 1;
        }
    }
    if (g->run.status != DepesStatus::Ok) {
        overflowStop(g, seg);
        return false;
    }
    countSymbols(g, seg, q, q + n - 1, +1);
    if (g->run.status != DepesStatus::Ok) {
        overflowStop(g, seg);
        return false;
    }
    seg->advance = n - 1;
    return true;
}

// Dictionary rule set on q..*pEnd: the focus looked up with all values;
// only exactly one value applies.
bool depes_DictRuleSet(DepesGrammar *g, const char *pName, int32_t q, int32_t *pEnd) {
    const int32_t e = *pEnd;
    if (g->pDctLkp == nullptr || g->pDctLkp->pfLookup == nullptr) return false;
    const size_t keyLength = e >= q ? static_cast<size_t>(e - q + 1) : 0;
    char *pKey = static_cast<char *>(heap_Malloc(g->pHeap, keyLength + 1));
    if (pKey == nullptr) {
        g->run.status = DepesStatus::NoMemory;
        return false;
    }
    if (keyLength > 0) std::memcpy(pKey, at(g, 0, q), keyLength);
    pKey[keyLength] = '\0';
    char **ppValues = nullptr;
    uint16_t count = 0;
    uint8_t separator = 0;
    const ResultCode rc = g->pDctLkp->pfLookup(g->hDctLkp.pObj, g->hDctLkp.tag, pName, pKey, &ppValues, &count,
                                               &separator);
    heap_Free(g->pHeap, pKey);
    if (rc_Failed(rc) || count != 1 || ppValues == nullptr || ppValues[0] == nullptr) return false;

    // Measure the pieces first: nothing is written unless all fit and
    // layer 0 receives symbols of the range only.
    const char *pValue = ppValues[0];
    const int32_t limit = g->run.tailStart - 2;  // the focus end must stay below
    int32_t newEnd = e;
    {
        const char *p = pValue;
        for (int32_t l = 0; l < g->layerCount && p != nullptr; ++l) {
            const char *pSep = separator != 0 ? std::strchr(p, separator) : nullptr;
            const size_t len = pSep != nullptr ? static_cast<size_t>(pSep - p) : std::strlen(p);
            if (len > 0) {
                if (int64_t{q} + static_cast<int64_t>(len) - 1 >= limit) {
                    fault(g);
                    return false;
                }
                if (l == 0) {
                    for (size_t i = 0; i < len; ++i) {
                        if (static_cast<uint8_t>(p[i]) > kDepesLastSymbol) {
                            fault(g);
                            return false;
                        }
                    }
                }
                const int32_t end = q + static_cast<int32_t>(len) - 1;
                if (end > newEnd) newEnd = end;
            }
            p = pSep != nullptr ? pSep + 1 : nullptr;
        }
    }
    const char *p = pValue;
    for (int32_t l = 0; l < g->layerCount; ++l) {
        int32_t layerEnd = e;
        if (p != nullptr) {
            const char *pSep = separator != 0 ? std::strchr(p, separator) : nullptr;
            const size_t len = pSep != nullptr ? static_cast<size_t>(pSep - p) : std::strlen(p);
            if (len > 0) {
                std::memcpy(at(g, l, q), p, len);
                layerEnd = q + static_cast<int32_t>(len) - 1;
            }
            p = pSep != nullptr ? pSep + 1 : nullptr;
        }
        for (int32_t i = layerEnd + 1; i <= newEnd; ++i) *at(g, l, i) = kDepesFiller;
    }
    *pEnd = newEnd;
    return true;
}

// Built-in 4: the dashes of layer 0 numbered from the right in layer 3.
bool depes_DashNumbering(DepesGrammar *g, int32_t q, int32_t e) {
    if (g->layerCount < 4) {
        fault(g);
        return false;
    }
    uint8_t rank = 0;
    for (int32_t p = e; p >= q; --p) {
        if (*at(g, 0, p) != kDepesDash) continue;
        if (++rank <= 9) *at(g, 3, p) = static_cast<uint8_t>('0' + rank);
    }
    return true;
}

// Built-in 5: layer 0 copied into layer 1.
bool depes_Copy(DepesGrammar *g, int32_t q, int32_t e) {
    if (g->layerCount < 2) {
        fault(g);
        return false;
    }
    if (e >= q) std::memcpy(at(g, 1, q), at(g, 0, q), static_cast<size_t>(e - q + 1));
    return true;
}

// Built-in 6: the question tag before the last three words when layer 1
// ends in a question mark.
bool depes_QuestionTag(DepesGrammar *g, int32_t q, int32_t *pEnd) {
    const int32_t e = *pEnd;
    if (g->layerCount < 4) {
        fault(g);
        return false;
    }
    if (e - 1 < q) return true;
    int32_t i = e - 1;
    while (i > q && (*at(g, 1, i) == kDepesFiller || *at(g, 1, i) == kDepesBlank)) --i;
    if (*at(g, 1, i) != kDepesQuestion) return true;

    int32_t j = e;
    auto passed = [](uint8_t s) { return s == kDepesTagSeparator || s == kDepesFiller || s == kDepesBlank; };
    while (j > q && passed(*at(g, 0, j))) --j;
    uint32_t words = 0;
    while (j > q) {
        const uint8_t s = *at(g, 0, j);
        if (s == kDepesPhraseBreak) break;
        if ((s == kDepesBlank || s == kDepesDash) && ++words == 3) break;
        --j;
    }
    int32_t k = j + 1;
    while (k <= e && (passed(*at(g, 0, k)) || *at(g, 0, k) == kDepesPhraseBreak)) ++k;
    const int32_t tagLength = 4;
    if (int64_t{e} + 1 + tagLength >= int64_t{g->run.tailStart} - 1) {
        fault(g);
        return false;
    }
    shiftAll(g, k, e + 1, tagLength);
    for (int32_t t = 0; t < tagLength; ++t) {
        *at(g, 0, k + t) = static_cast<uint8_t>(kDepesQuestionTag[t]);
        for (int32_t l = 1; l < g->layerCount; ++l) *at(g, l, k + t) = kDepesFiller;
        *markerAt(g, k + t) = 0;
    }
    *pEnd = e + tagLength;
    return true;
}

// 254 k (k > 2): rule set k run on the focus q..f-1 with the rest of the
// segment parked in the tail.
bool depes_CallRuleSet(DepesGrammar *g, DepesSegment *seg, uint32_t k, int32_t q, int32_t f) {
    DepesRun &run = g->run;
    if (k < kFirstCallTarget || k > g->ruleSetCount) {
        overflowStop(g, seg);
        return false;
    }
    const uint8_t kind = g->pRuleSetKinds[k - 1];
    if (kind > kDepesLastRuleSetKind) {
        overflowStop(g, seg);
        return false;
    }
    countSymbols(g, seg, q, f - 1, -1);
    // Park f .. last + 1 (the trailing boundary with it).
    const int32_t parked = seg->last + 2 - f;
    const int32_t parkAt = run.tailStart - parked;
    shiftAll(g, f, seg->last + 1, parkAt - f);
    std::memset(markerAt(g, f), 0, static_cast<size_t>(parkAt > seg->last + 1 ? parked : parkAt - f));
    run.tailStart = parkAt;
    seg->last = f - 1;
    ++run.depth;

    const bool extends = run.focusExtends;
    int32_t end = f - 1;
    bool applied = false;
    switch (kind) {
        case 0: depes_RunRuleSet(g, k, q, &end); applied = true; break;
        case 1: depes_RunRuleSet(g, k, q, &end); applied = false; break;
        case 2: applied = depes_RunRuleSet(g, k, q, &end); break;
        case 3: applied = depes_DictRuleSet(g, g->ppRuleSetNames[k - 1], q, &end); break;
        case kBuiltinDashNumbering: applied = depes_DashNumbering(g, q, end); break;
        case kBuiltinCopy: applied = depes_Copy(g, q, end); break;
        case kBuiltinQuestionTag: applied = depes_QuestionTag(g, q, &end); break;
        default: break;  // kinds above 6 were refused above
    }
    run.focusExtends = extends;

    if (end >= run.tailStart - 1 || run.status != DepesStatus::Ok) {
        fault(g);
        seg->applied = false;
        seg->last = end < run.tailStart - 2 ? end : run.tailStart - 2;
        seg->advance = seg->last - q;
        stopRuleSet(g, seg);
        --run.depth;
        return true;
    }
    --run.depth;
    if (kind >= 3) {
        if (end < f - 1) {
            uint8_t gathered = 0;
            for (int32_t p = end + 1; p <= f - 1; ++p) {
                gathered = static_cast<uint8_t>(gathered + *markerAt(g, p));
                *markerAt(g, p) = 0;
            }
            const bool onBoundary = g->layerCount > 1 && *at(g, 1, end) == kDepesBoundary;
            const int32_t target = onBoundary ? end + 1 : end;
            *markerAt(g, target) = static_cast<uint8_t>(*markerAt(g, target) + gathered);
        } else if (end > f - 1) {
            std::memset(markerAt(g, f), 0, static_cast<size_t>(end - f + 1));
        }
    }
    countSymbols(g, seg, q, end, +1);
    // Take the parked text back to directly after the new focus.
    *markerAt(g, run.tailStart) = static_cast<uint8_t>(*markerAt(g, run.tailStart) + *markerAt(g, end + 1));
    shiftAll(g, run.tailStart, run.tailStart + parked - 1, end + 1 - run.tailStart);
    run.tailStart += parked;
    seg->last = end + parked - 1;
    if (run.status != DepesStatus::Ok) {
        overflowStop(g, seg);
        return true;
    }
    seg->advance = applied ? end - q + (run.focusExtends ? 1 : 0) : 0;
    return applied;
}

// Applies the action of rule `rule` at `pc` to the focus q..f-1.
bool depes_ApplyAction(DepesGrammar *g, DepesSegment *seg, uint32_t rule, uint32_t pc, int32_t q, int32_t f) {
    if (depes_Byte(g, pc) != kOpSpecialAction) return depes_Rewrite(g, seg, rule, pc, q, f);
    const uint8_t k = depes_Byte(g, pc + 1);
    if (k == kActionKeep || k == kActionKeepAndStop) {
        seg->advance = f - q - 1;
        if (k == kActionKeepAndStop) stopRuleSet(g, seg);
        return true;
    }
    return depes_CallRuleSet(g, seg, k, q, f);
}

// Tries rule `rule` at scan position p; returns the action's applied flag.
bool depes_TryRule(DepesGrammar *g, uint32_t rule, int32_t p, DepesSegment *seg, bool firstSymbol) {
    DepesRun &run = g->run;
    uint32_t pc = depes_RuleOffset(g, rule);
    const int32_t q = p;
    int32_t start = p;
    run.matchLayer = seg->matchLayer;
    run.savedLayer = seg->matchLayer;
    run.focusExtends = false;
    run.segmentLast = seg->last;
    bool applied = false;
    if (firstSymbol) {
        const int32_t s = depes_Symbol(g, run.matchLayer, p);
        if (s < 0 || s != depes_Byte(g, pc)) return false;
        ++pc;
        ++start;
    }
    // A focus never reaches past the trailing boundary: what lies behind
    // it is free room or parked text.
    const int32_t f = depes_MatchFocus(g, &pc, start, firstSymbol);
    if (f >= 0 && f <= seg->last + 1 && depes_MatchContext(g, &pc, q - 1, -1) && depes_MatchContext(g, &pc, f, +1)) {
        run.matchLayer = seg->matchLayer;
        applied = depes_ApplyAction(g, seg, rule, pc, q, f);
        if (applied && run.status == DepesStatus::Ok) seg->applied = true;
    }
    if (run.variableBound) {
        std::memset(g->pVariableCells, 0, size_t{g->variableCount} + 1);
        run.variableBound = false;
    }
    run.matchLayer = seg->matchLayer;
    return applied;
}

int16_t countOf(const DepesSegment *seg, uint8_t symbol) {
    return symbol <= kDepesLastSymbol ? seg->counts[symbol] : 0;
}

// Scans rule r (or the group it starts) over the segment; returns the
// index of the next rule to run.
uint32_t depes_ScanRule(DepesGrammar *g, DepesSegment *seg, uint32_t r, uint32_t last, uint8_t mode) {
    const bool group = mode >= kScanFirstGroupMode;
    uint32_t groupLast = r;
    if (group) {
        groupLast = r + g->pGroupExtent[r - 1];
        if (groupLast > last) groupLast = last;
    } else if (countOf(seg, g->pRequired1[r - 1]) == 0 || countOf(seg, g->pRequired2[r - 1]) == 0) {
        return r + 1;
    }
    const bool forward = (mode & 1) != 0;
    const bool firstSymbol = mode <= kScanLastFirstSymbol;
    const bool stopping = mode == 3 || mode == 4 || mode == 7 || mode == 8 || mode == 11 || mode == 12 ||
                          mode == 15 || mode == 16;
    const bool untilOne = mode >= 13;
    const bool stepOne = mode == 11 || mode == 15;
    const int32_t minLeft = g->pMinLeft[r - 1];
    const int32_t minRight = g->pMinRight[r - 1];
    const int32_t b = seg->first;
    seg->largestAdvance = mode == 9 || mode == 13;
    seg->scan = forward ? b + minLeft : seg->last - minRight + 1;
    while (g->run.status == DepesStatus::Ok && !seg->stop) {
        const int32_t p = seg->scan;
        if (forward ? p > seg->last - minRight + (firstSymbol ? 0 : 1) : p < b + minLeft) break;
        const int32_t lastBefore = seg->last;
        int32_t advance = 0;
        bool appliedHere = false;
        for (uint32_t rule = r; rule <= groupLast; ++rule) {
            if (group && countOf(seg, g->pRequired1[rule - 1]) == 0) continue;
            seg->advance = 0;
            const bool applied = depes_TryRule(g, rule, p, seg, firstSymbol);
            if (g->run.status != DepesStatus::Ok) break;
            if (applied) {
                advance = appliedHere && seg->largestAdvance && advance > seg->advance ? advance : seg->advance;
                appliedHere = true;
                if (untilOne || seg->stop) break;
            }
        }
        if (g->run.status != DepesStatus::Ok || seg->stop) break;
        if (appliedHere && stopping) return r + 1 + g->pSkipAfter[r - 1];
        int32_t next;
        if (!forward) {
            next = p - 1;
        } else {
            next = stepOne || !appliedHere ? p + 1 : p + advance + 1;
            // A step that does not pass the position moves one on, unless
            // the application shortened the segment.
            if (next <= p && seg->last >= lastBefore) next = p + 1;
            if (next < b) next = b;
        }
        seg->scan = next;
    }
    return group ? groupLast + 1 : r + 1;
}

}  // namespace

bool depes_RunRuleSet(DepesGrammar *g, uint32_t k, int32_t s, int32_t *pLength) {
    DepesRun &run = g->run;
    if (run.status != DepesStatus::Ok) return false;
    const int32_t length = *pLength;
    if (k == 0 || k > g->ruleSetCount || s < 1 || length < s - 1 || run.depth > kDepesMaxDepth ||
        int64_t{length} + 2 >= int64_t{run.tailStart} - 1) {
        fault(g);
        *pLength = s - 1;
        return false;
    }
    const uint16_t first = depes_FirstRule(g, k);
    const uint16_t last = depes_LastRule(g, k);
    if (first == 0 || first > last) return false;

    // The segment record lives on the stack: calls nest at most 64 deep.
    DepesSegment record{};
    DepesSegment *seg = &record;
    // Open the segment.
    shiftAll(g, s, length, 1);
    for (int32_t l = 0; l < g->layerCount; ++l) {
        *at(g, l, s) = kDepesBoundary;
        *at(g, l, length + 2) = kDepesBoundary;
    }
    *markerAt(g, s) = 0;
    *markerAt(g, length + 2) = 0;
    seg->first = s + 1;
    seg->last = length + 1;
    countSymbols(g, seg, seg->first, seg->last, +1);
    seg->counts[kDepesBoundary] = 2;

    for (uint32_t r = first; r <= last && run.status == DepesStatus::Ok && !seg->stop;) {
        const uint32_t offset = depes_RuleOffset(g, r);
        uint8_t mode = depes_Byte(g, offset - 1);
        if (mode > kScanModeOffset) mode = static_cast<uint8_t>(mode - kScanModeOffset);
        if (mode == kScanLayerSwitch) {
            const uint8_t matchLayer = depes_Byte(g, offset);
            const uint8_t writeLayer = depes_Byte(g, offset + 1);
            if (matchLayer == 0 || writeLayer == 0 || matchLayer > g->layerCount || writeLayer > g->layerCount) {
                fault(g);
                break;
            }
            seg->matchLayer = static_cast<uint16_t>(matchLayer - 1);
            seg->writeLayer = static_cast<uint16_t>(writeLayer - 1);
            ++r;
        } else if (mode >= 1 && mode <= kScanLastMode) {
            r = depes_ScanRule(g, seg, r, last, mode);
        } else {
            ++r;
        }
    }

    // Close the segment.
    const int32_t e = seg->last;
    const uint8_t trailing = *markerAt(g, e + 1);
    shiftAll(g, s + 1, e, -1);
    *markerAt(g, e) = trailing;
    *markerAt(g, e + 1) = 0;
    for (int32_t l = 0; l < g->layerCount; ++l) {
        *at(g, l, e) = kDepesBlank;
        *at(g, l, e + 1) = kDepesBlank;
    }
    int32_t newLength = e - 1;
    if (run.depth == 0 && newLength > 0) {
        *markerAt(g, newLength) = static_cast<uint8_t>(*markerAt(g, newLength) + trailing);
        *markerAt(g, e) = 0;
    }
    const bool applied = seg->applied;
    if (run.status != DepesStatus::Ok) {
        *pLength = s - 1;
        return false;
    }
    *pLength = newLength;
    return applied;
}

void depes_RunModule(DepesGrammar *g, const uint8_t *pIndices, uint32_t count, int32_t *pLength) {
    DepesRun &run = g->run;
    run = DepesRun{};
    run.tailStart = capacityOf(g);
    std::memset(g->pVariableCells, 0, size_t{g->variableCount} + 1);
    for (uint32_t i = 0; i < count && run.status == DepesStatus::Ok; ++i) {
        depes_RunRuleSet(g, pIndices[i], 1, pLength);
    }
    if (run.status != DepesStatus::Ok) *pLength = 0;
}

}  // namespace nlex
