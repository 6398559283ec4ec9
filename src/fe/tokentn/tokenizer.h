// The rule runner of the token normaliser ("tokenizer"): runs one token rule
// at one basic token and keeps the first candidate, in the matcher's search
// order, that lies inside the active domain's range, cuts no basic token in
// two and passes the token's check tree; the check functions of the tree
// (map 0) and the resolution of matches that share a span live here too.
//
// A rule runs once: its callout sees every way the pattern can end and
// refuses each, so a run normally ends with no match. A pattern that
// matches without its callout refusing ends the run as well (traced); an
// empty candidate is never kept. Captures are read only up to the body's
// ten submatches, and the offset vector is filled with -1 before each run,
// so a submatch the pattern never set reads as unset.
#pragma once

#include "fe/tokentn/fe_runtimedata.h"

namespace nlex {

struct PcreExtra;
struct PcreCallout;
struct TokentnStrBuf;

inline constexpr uint32_t kMsgTokentnNoCheckFunction = 24001;
inline constexpr uint32_t kMsgTokentnBadDomainNumber = 24002;
inline constexpr uint32_t kMsgTokentnBadDictValue = 24003;
inline constexpr uint32_t kMsgTokentnEmptyOrth = 24004;
inline constexpr uint32_t kMsgTokentnBadInteger = 24006;
inline constexpr uint32_t kMsgTokentnBadOperands = 24007;
inline constexpr uint32_t kMsgTokentnBadMatchIndex = 24008;

inline constexpr int kTokenizerOffsetCount = 100;
inline constexpr uint16_t kTokentnNoChoice = 999;

// The callout data of a run.
struct MatchContext {
    MatchBody *pBody;         // the candidate body
    MatchSpan *pPending;      // (0,0) means none
    const char *pText;
    const char *pTokenName;
    TokenTn *pObj;
    uint16_t submatches;
    uint32_t validated;
    ResultCode error;
    int32_t rangeStart;
    int32_t rangeEnd;
};

struct CalloutContext {
    PcreExtra *pExtra;
    MatchContext *pMatch;
    const char *pTokenName;
    const uint8_t *pPattern;
    uint32_t patternSize;     // the image length the loader kept
    const PcreStartBytes *pStartBytes;  // null: a match may begin with any byte
    uint16_t submatches;
    uint32_t subjectLength;
    uint32_t startOffset;
    int32_t rangeEnd;
    const TokenRef *pTokenRef;
    int options;
};

struct Tokenizer {
    CalloutContext *pCallout;
};

// What a check function reads and writes.
struct TokentnFunctionContext {
    const char *pArgument;
    TokentnStrBuf *pOut;
    MatchSpan span;
    MatchBody *pBody;
    const char *pDomainName;  // or null
    uint16_t submatchIndex;
};

ResultCode tokenizer_ObjOpen(TokenTn *pObj);
ResultCode tokenizer_ObjClose(TokenTn *pObj);
ResultCode InitCheckFunctions(TokenTn *pObj);
ResultCode tokenizer_ApplyRule(TokenTn *pObj, CalloutContext *pCallout);
// Whether a rule whose matches begin with `pStartBytes` (null: any byte) can
// match at `offset` of a text of `length` bytes: a run where it cannot would
// fail before its callout could see an end (an empty span, which the callout
// refuses, aside), so it is not made.
inline bool tokenizer_MayStartAt(const PcreStartBytes *pStartBytes, const char *pText, uint32_t offset,
                                 uint32_t length) {
    if (pStartBytes == nullptr) return true;
    return offset < length && pcrewrap_MayStart(*pStartBytes, static_cast<uint8_t>(pText[offset]));
}
int tokenizer_Callout(const PcreCallout *pCallout);
ResultCode validateCurrentMatch(TokenTn *pObj, MatchBody *pBody, const MatchSpan *pSpan, const char *pText,
                                const char *pTokenName, const TokenRef *pRef, uint32_t *pValid);
ResultCode applyChecks(TokenTn *pObj, const char *pText, const FunctionNode *pNode, TokentnStrBuf *pOut,
                       uint32_t level);
// 1 when (from, to) starts or ends strictly inside a basic token record of
// the database's sentence.
int tokentn_MatchBisectsToken(TokenTn *pObj, int32_t from, int32_t to);

// Check functions (map 0).
ResultCode tokentn_LessThan(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_GreaterThan(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_EqualTo(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_IsToken(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_And(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_Or(TokenTn *pObj, uint32_t *pFlag);
ResultCode tokentn_NotNull(TokenTn *pObj, uint32_t *pFlag);

// Resolution.
ResultCode ResolveMatches(TokenTn *pObj);
ResultCode tokentn_ResolveClash(TokenTn *pObj, uint16_t *pWinner);

}  // namespace nlex
