// The depes rule interpreter and its pattern matcher, run on one loaded
// grammar whose layer pointers, marker pointer and capacity pointer the
// owner (the service "FE_DEPES") has set.
//
// Positions count from 1: position p is byte p - 1 of every layer and of
// the marker array. While a module runs, every buffer is one gapped buffer
// of capacity bytes: the text at the start, free room, and a tail where the
// text after a focus is parked while a rule set called on the focus runs.
// A rule set runs on a segment that the interpreter encloses in two
// boundary symbols (14) and takes out again when it ends.
//
// Nothing a grammar holds can make a run read or write outside the
// buffers: the bytecode is read through a bounded reader (past its end it
// reads as the closing 255), every text position is checked against the
// capacity, class, set, variable and layer operands against their tables,
// rule-set calls are limited in depth, and every growth is checked against
// the tail. A fault of the grammar or the text ends the run with the
// overflow status.
#pragma once

#include <cstdint>

#include "fe/depes_grammar.h"

namespace nlex {

// Rule-set calls nest at most this deep.
inline constexpr uint32_t kDepesMaxDepth = 64;
// One context match resumes choice points at most this often: choice
// points in a row multiply the ways to try, and a context whose tries run
// beyond this ends the run with overflow instead of taking for ever.
inline constexpr uint32_t kDepesMaxBacktracks = 65536;

// The record of one rule-set run.
struct DepesSegment {
    int32_t first;  // first position of the segment (after the leading boundary)
    int32_t last;   // last position; follows every change of the length
    int32_t scan;   // current scan position
    int32_t advance;
    uint16_t matchLayer;  // 0-based
    uint16_t writeLayer;
    bool largestAdvance;  // scan modes 9 and 13
    bool applied;
    bool stop;            // the rule set ends (254 2, overflow)
    int16_t counts[kDepesLastSymbol + 1];  // layer-0 symbols of the segment
};

// --- Pattern matching (depes_match.cpp) ------------------------------------

// The bytecode byte at `pc`, 255 past the end.
uint8_t depes_Byte(const DepesGrammar *g, uint64_t pc);

// The symbol at position `pos` of `layer`, or -1 outside the buffers.
int32_t depes_Symbol(const DepesGrammar *g, uint16_t layer, int64_t pos);

// Matches the focus program at `*pPc` from position `pos`; `skip` is the
// initial filler-skip flag. Returns the position after the focus, or -1;
// *pPc moves past the focus's closing 255 on success.
int32_t depes_MatchFocus(DepesGrammar *g, uint32_t *pPc, int32_t pos, bool skip);

// Matches a context program at `*pPc` from position `pos` in direction
// `dir` (+1 right, -1 left); *pPc moves past its closing 255 on success.
bool depes_MatchContext(DepesGrammar *g, uint32_t *pPc, int32_t pos, int32_t dir);

// The program position after the context or focus element at `pc`.
uint32_t depes_NextElement(const DepesGrammar *g, uint32_t pc, bool inFocus);

// --- Interpreter (depes_interp.cpp) -----------------------------------------

// Resets the run state (tail at the capacity, status 0, depth 0, variable
// cells cleared) and runs the rule sets `pIndices` (1-based bytes of a
// module sequence) in order over positions 1 to *pLength; on failure the
// length is 0 and the status tells why.
void depes_RunModule(DepesGrammar *g, const uint8_t *pIndices, uint32_t count, int32_t *pLength);

// Runs rule set `ruleSet` (1-based) from position `start` over the text up
// to *pLength; returns the applied flag.
bool depes_RunRuleSet(DepesGrammar *g, uint32_t ruleSet, int32_t start, int32_t *pLength);

}  // namespace nlex
