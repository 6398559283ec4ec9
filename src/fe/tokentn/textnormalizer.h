// The expansion engine of the token normaliser ("textnormalizer"): turns one
// resolved match into its normalised text by evaluating the token's
// expansion tree.
//
// Evaluation yields two strings of equal length, the expanded text and its
// language map (blanks, and 'N' or 'L' where a word of the native or the
// latin reading begins). Leaves copy a literal (kind 1, "_STRING_TTS") or the
// text of the match or of a submatch (kind 2, "_MATCH"); a kind-0 node joins
// its children; a kind-3 node hands its children's joined text to the depes
// module its literal names (the literal without its first character) and
// takes the rewritten text and the module's language layer.
//
// Along the way the engine records, for each input word of the match, where
// it begins in the expanded text (the stage's word arrays): "_MATCH" aligns
// the words of the text it copies, a depes call the words of its input by
// the markers the module passes through. The running offset says where the
// node being evaluated starts its output; every node leaves it as it found
// it, and a kind-0 node advances it over each child's output, so text a
// depes call replaces never moves the words after the call.
//
// Positions are 32-bit throughout: sentences reach 65535 bytes.
#pragma once

#include "fe/tokentn/fe_runtimedata.h"

namespace nlex {

inline constexpr uint32_t kMsgTokentnDepesSetLayer = 24010;
inline constexpr uint32_t kMsgTokentnDepesSetMarker = 24011;
inline constexpr uint32_t kMsgTokentnDepesExec = 24012;
inline constexpr uint32_t kMsgTokentnDepesGetMarker = 24013;
inline constexpr uint32_t kMsgTokentnDepesGetLayer0 = 24014;
inline constexpr uint32_t kMsgTokentnDepesGetLayer1 = 24058;

// An output position not yet assigned.
inline constexpr uint16_t kTokentnUnassigned = 9999;

// What the expansion functions read and write.
struct ExpansionContext {
    const char *pInput;         // node argument, or the depes call's input
    TokentnStrBuf *pResult;     // the function appends here
    const MatchSpan *pRange;    // the match being expanded
    const MatchBody *pBody;
    uint32_t runningOffset;     // where the current node's output starts
    uint16_t submatchIndex;
};

// Registers "_STRING_TTS" (1) and "_MATCH" (2) in function map 1.
ResultCode textnormalizer_ObjOpen(TokenTn *pObj);
ResultCode textnormalizer_ObjClose(TokenTn *pObj);

// Appends the text and the language map of `pNode` over the match of the
// expansion context.
ResultCode applyExpansion(TokenTn *pObj, const FunctionNode *pNode, TokentnStrBuf *pOut, TokentnStrBuf *pOutMap);

// Runs the depes module of `pLiteral` over the context's input, appending
// its output text to the context's result and its language layer to
// `pOutMap`. With `found` 1 the output places the words from `wordIndex` on.
ResultCode textnormalizer_DepesCall(TokenTn *pObj, const char *pLiteral, uint16_t wordIndex, uint32_t found,
                                    uint32_t *pFlag, TokentnStrBuf *pOutMap);

// The expansion functions of map 1.
ResultCode tokentn_StringTts(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_Match(TokenTn *pObj, uint32_t *pFlag);

// The first expanded orthography the body records for `submatch`, or null.
const char *textnormalizer_FindExpansion(const TokenTn *pObj, const MatchBody *pBody, uint16_t submatch);

// The index of `position` among the word starts of the current match, or -1.
int32_t tokentn_WordStartIndex(const TokenTn *pObj, uint32_t position);

}  // namespace nlex
