// Rule sets of the stage "ttt/re": loading them in their two forms and
// applying them to UTF-8 text.
//
// Text form, UTF-8 lines ended by "\n" (a "\r" before it dropped), each read
// into a 1024-byte buffer (a longer line is skipped with message 11008);
// comment lines ("#" after optional white space) and blank lines are
// skipped everywhere:
//
//     anything before the header is ignored
//     [header]
//     language = enu, eng          three-letter codes, or "en*", or "*"
//     type = date                  optional
//     [data]
//     /pattern/i --> "target"      delimiter, pattern, options imsx, "-->",
//     |a b| --> a\ b  # comment    a quoted or unquoted target
//
// Binary form: a chunk file of form type "USRT" (version at most 5.2.0)
// with the chunks "LANG" (the language list, NUL-terminated), "TYPE" (the
// type, NUL-terminated) and "RULE" (records: u16 image length L, two unused
// bytes, L bytes of a compiled image, the NUL-terminated target, padding so
// that L plus the target's size is a multiple of 4). Every record is checked
// against the rest of its chunk and every image by pcrewrap_PatternSize
// before it is taken; a damaged file refuses the set (0x88602004, message
// 11010).
//
// The built-in patterns that recognise comment lines, blank lines and
// language lists are compiled once, when the execution context opens.
#pragma once

#include <cstdint>

#include "runtime/context.h"
#include "runtime/log.h"

namespace nlex {

struct Vector;

// The execution context of one stage: its own wrapper (10 blocks of 10
// frames) runs the rules; the built-in line patterns are held here for
// every set. `baseLength` is the length of the request text being rewritten
// (0 outside a request), against which the size limit of a rule's result is
// measured.
struct RetttExec {
    HandlePair hContext;
    const ServiceContext *pContext;
    HandlePair hPcre;
    void *pCommentImage;
    uint32_t commentSize;
    void *pBlankImage;
    uint32_t blankSize;
    void *pLanguageImage;
    uint32_t languageSize;
    uint32_t baseLength;
};

// One rule: an owned compiled image of `patternSize` bytes and an owned
// NUL-terminated target.
struct RetttRule {
    void *pPattern;
    uint32_t patternSize;
    char *pTarget;
};

struct Ruleset {
    HandlePair hContext;
    const ServiceContext *pContext;
    RetttExec *pExec;
    char *pName;          // the URI loaded under ("" when none); null until loaded
    char *pAbsoluteName;  // from a URI fetch, else null
    int enabled;
    int alternative;
    char *pLanguage;      // null when the set has none
    char *pType;          // null when the set has none
    Vector *pRules;       // RetttRule by value
    HandlePair hPcre;     // compiles and tests the set's lines
};

// Codes of the execution context's own operations: module number 0.
inline constexpr ResultCode kRetttExecInvalidArg = 0x80002007u;
inline constexpr ResultCode kRetttExecLimit = 0x80002009u;
inline constexpr ResultCode kRetttExecNoMemory = 0x8000200Au;

// The largest result a rule may grow beyond twice its base text.
inline constexpr uint32_t kRetttGrowthLimit = 1000000;
// The most times the pass over the typed sets starts again.
inline constexpr uint32_t kRetttMaxTypedRestarts = 64;

// Opens the execution context: its wrapper and the built-in patterns.
// Out of memory 0x8860200A (message 11002); a context that does not resolve
// gives its code.
ResultCode rettt_ExecOpen(void *pContext, uint32_t contextTag, RetttExec **ppExec);
void rettt_ExecClose(RetttExec *pExec);

// An empty set bound to the execution context: its rule vector (11002,
// 0x8860200A) and wrapper. On failure nothing stays allocated.
ResultCode ruleset_Init(Ruleset *pSet, RetttExec *pExec);
// Loads the set from `pData` (`size` bytes): the binary reader for the
// binary content type (with or without ";loader=broker"), the text parser
// for any other. On failure the set's contents are freed (ruleset_Free is
// still needed for the vector and wrapper).
ResultCode ruleset_Load(Ruleset *pSet, const char *pName, const char *pAbsoluteName, const char *pContentType,
                        const void *pData, uint32_t size);
// Frees everything the set holds; clearing its rules can fail (message
// 11024, 0x88602006).
ResultCode ruleset_Free(Ruleset *pSet);

// The rule-set readers (used by ruleset_Load).
ResultCode ruleset_ReadTextRules(Ruleset *pSet, const char *pData, uint32_t size);
ResultCode ruleset_ReadBinaryRules(Ruleset *pSet, const void *pData, uint32_t size);
// Whether `pText` (NUL-terminated) is a valid language list.
bool ruleset_IsLanguageList(const Ruleset *pSet, const char *pText);
// Appends a rule: copies the image (its size from pcrewrap_PatternSize
// within `patternSize` bytes) and the target. Failure: message 11023,
// 0x88602006.
ResultCode ruleset_AddRule(Ruleset *pSet, const void *pPattern, uint32_t patternSize, const char *pTarget);

// A growable byte buffer of the rewriting: `length` bytes of text followed
// by a NUL within `capacity`.
struct SubBuffer {
    char *pData;
    uint32_t length;
    uint32_t capacity;
};
void sub_Free(Heap *pHeap, SubBuffer *pBuffer);

// Applies the set to `text` (`length` bytes) into *pResult, whose text is
// replaced: the set must have a name (0x88602011) and a language
// (0x88602007); a set whose language does not match "langcode" leaves the
// text unchanged.
ResultCode ruleset_Apply(Ruleset *pSet, const char *pText, uint32_t length, SubBuffer *pResult);
// Whether the set serves the engine's "langcode" (lowered through the
// parameter container when it is not lower case): "*" always, "xy*" for
// codes starting with "xy", a list when one of its codes is the langcode.
ResultCode ruleset_MatchesLanguage(Ruleset *pSet, bool *pMatches);

// One rule over the whole text (global replacement) into *pResult (its text
// replaced). `limitBase` is the length the growth limit is measured
// against. Codes of module 0 for its own failures; the wrapper's failures
// after pcrewrap_ReportFailure.
ResultCode rettt_ApplyRule(RetttExec *pExec, const RetttRule *pRule, const char *pText, uint32_t length,
                           uint32_t limitBase, SubBuffer *pResult);
// Appends `n` bytes, growing in steps of 128 bytes (at least doubling the
// capacity); refuses a result of
// 2^31 bytes or more, or of kRetttGrowthLimit bytes or more that is also
// more than twice `limitBase` (message 11001, 0x80002009).
ResultCode sub_Append(RetttExec *pExec, SubBuffer *pBuffer, const char *pBytes, uint32_t n, uint32_t limitBase);
// Appends the target with group references and escapes expanded; a
// backslash that ends the target is taken literally.
ResultCode sub_AppendSubstitute(RetttExec *pExec, SubBuffer *pBuffer, const char *pTarget, const char *pSubject,
                                const int *pOffsets, uint32_t groupCount, uint32_t limitBase);

}  // namespace nlex
