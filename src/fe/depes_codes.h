// The depes character set and the rule engine's byte codes.
//
// From the literal-reading stage on, text travels as 8-bit depes text: in
// the stream "text/plain;charset=depes" (the bytes of one text element and
// one NUL), in the database's sentence and token texts and in the rule
// engine's layers. The rule alphabet is 14 to 175; a few bytes have a fixed
// meaning to the engine and the stages (the symbol codes below), and the
// compiled rules use the bytes 233 to 255 as opcodes. The grammar reader,
// the interpreter, the stages that build and read layers and the grammar
// assembler in tools/ all take their codes from here.
#pragma once

#include <cstdint>

namespace nlex {

// --- Text and symbols -------------------------------------------------------

inline constexpr char kDepesContentType[] = "text/plain;charset=depes";

// The rule alphabet: symbols 14 to 175. The class and ordered-set rows of a
// grammar have one column per symbol, column j for symbol 14 + j.
inline constexpr uint8_t kDepesFirstSymbol = 14;
inline constexpr uint8_t kDepesLastSymbol = 175;
inline constexpr uint32_t kDepesSymbolColumns = kDepesLastSymbol + 1 - kDepesFirstSymbol;  // 162
static_assert(kDepesSymbolColumns == 162);

inline constexpr uint8_t kDepesEndOfText = 0x00;       // ends a text element; never in layers
inline constexpr uint8_t kDepesBoundary = 0x0E;        // segment boundary around every rule-set run
inline constexpr uint8_t kDepesSpelledMark = 0x11;     // encloses a spelled form; marks a word part
inline constexpr uint8_t kDepesVariantSeparator = 0x12;  // between transcription variants
inline constexpr uint8_t kDepesQuote = 0x13;           // a quotation mark in rule output
inline constexpr uint8_t kDepesTagSeparator = 0x14;    // passed over like a blank by the question tag
inline constexpr uint8_t kDepesPhoneticMark = 0x15;    // phonetic word, homograph core, rule-transcribed part
inline constexpr uint8_t kDepesJoin = 0x16;            // join request between two words
inline constexpr uint8_t kDepesTagOpen = 0x1E;         // opens an in-band tag
inline constexpr uint8_t kDepesTagClose = 0x1F;        // closes an in-band tag
inline constexpr uint8_t kDepesBlank = 0x20;           // word separator; padding beyond the length
inline constexpr uint8_t kDepesPhraseBreak = '#';
inline constexpr uint8_t kDepesDash = '-';
inline constexpr uint8_t kDepesQuestion = '?';
inline constexpr uint8_t kDepesFiller = '~';           // stepped over by matching, keeps layers aligned
inline constexpr uint8_t kDepesLiteralTilde = 0xAD;    // a literal '~' in rule output
inline constexpr uint8_t kDepesUnixlitBlank = 0xB0;    // a blank in "unixlit" values; never written

// The question tag the question-tag procedure inserts.
inline constexpr char kDepesQuestionTag[] = "\\TQ\\";

// --- Rule programs ----------------------------------------------------------
//
// A rule program is: focus, 255, left context (nearest symbol first), 255,
// right context, 255, action, 255. The byte before it is the scan mode.
// Bytes below 233 are literal symbols wherever they stand.

enum DepesOp : uint8_t {
    kOpPadAction = 233,      // action prefix: pad a shorter rewrite with fillers
    kOpNotVariable = 234,    // 234 v: unbound, or differs from variable v
    kOpToSegmentEnd = 235,   // focus: extends to the segment end
    kOpFill = 236,           // step over fillers; in an action: write the filler count
    kOpRepeat = 237,         // 237 min max test operand 0: counted repetition
    kOpLayerBack = 238,      // 238 x: back to the saved layer
    kOpLayer = 239,          // 239 n: switch to layer n (1-based)
    kOpLayerBackAlt = 240,   // as 238
    kOpLayerAlt = 241,       // as 239
    kOpNotSymbol = 242,      // 242 x: differs from x (boundary fails)
    kOpSymbol = 243,         // 243 x: equals x (boundary fails)
    kOpGreedy = 244,         // 244 min max tests 244: greedy repetition of one position
    kOpOptional = 245,       // context: 245 n (n != 0) ... 245 0
    kOpAlternative = 246,    // context: 246 1 ... 246 2 ... 246 0
    kOpPosition = 247,       // focus: 247 tests 247; context: 247 min max tests 247
    kOpOrderedIndex = 248,   // focus: 248 s, member of ordered set s, index register set;
                             // action: 248 s writes the member at the index register
    kOpNotInSet = 249,       // 249 s
    kOpInSet = 250,          // 250 s
    kOpNotInClass = 251,     // 251 c
    kOpInClass = 252,        // 252 c
    kOpVariable = 253,       // 253 v: equals, or binds, variable v; action: writes its value
    kOpSpecialAction = 254,  // action 254 k: 1 keep, 2 keep and stop, k > 2 call rule set k
    kOpEnd = 255,            // closes each of the four parts
};

inline constexpr uint8_t kActionKeep = 1;
inline constexpr uint8_t kActionKeepAndStop = 2;
inline constexpr uint8_t kFirstCallTarget = 3;

// A repetition count of 220 stands for 2200.
inline constexpr uint8_t kRepeatLongCount = 220;
inline constexpr uint32_t kRepeatLongValue = 2200;

// Choice points a context may hold open at once.
inline constexpr uint32_t kDepesMaxChoicePoints = 49;

// --- Scan modes and rule-set kinds ---------------------------------------------

inline constexpr uint8_t kScanFirstSymbolForward = 1;    // 1-4: first-symbol modes
inline constexpr uint8_t kScanLastFirstSymbol = 4;
inline constexpr uint8_t kScanFirstGroupMode = 9;        // 9-16: group modes
inline constexpr uint8_t kScanLastMode = 16;
inline constexpr uint8_t kScanLayerSwitch = 99;          // program: match layer, write layer
inline constexpr uint8_t kScanModeOffset = 100;          // a mode above 100 counts as mode - 100

enum class DepesRuleSetKind : uint8_t {
    Rules = 0,          // applied flag 1
    RulesNotApplied = 1,  // applied flag 0
    RulesResult = 2,    // applied flag = the run's result
    Dictionary = 3,     // looks the focus up in the dictionary of its name
    DashNumbering = 4,
    Copy = 5,
    QuestionTag = 6,
};
inline constexpr uint8_t kDepesLastRuleSetKind = 6;

// Variable kinds of the variable table; any other kind is unconstrained.
inline constexpr uint8_t kVariableClass = 4;
inline constexpr uint8_t kVariableOrderedSet = 5;

// A module sequence lists at most this many rule sets.
inline constexpr uint32_t kDepesMaxSequence = 100;

}  // namespace nlex
