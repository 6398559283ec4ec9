// Token-normalisation data: the "TOKN" rule file of a language and the store
// that holds it for the token normaliser "fe/tokentn".
//
// The file is a chunk file (form "TOKN", version at most 5.2.1) of numbered
// blocks. A block holds token data (a named token set: tokens, each with a
// precompiled pattern rule and optional check and expansion trees), domain
// data (for one identifier: the domains, which token rules run in each and in
// which priority) and remap data (domain names that markup may use for
// another domain), as its type says. blockData_LoadData reads every block
// into the store, then links priority-list items to token sets by name and
// remap entries to the block that defines their target.
//
// The store copies what it reads, except the token names and the compiled
// patterns: they stay in the token data chunk, which the loader detaches from
// the chunk reader and the block keeps until it is freed. Images are checked
// whole at load and their length kept, so the matcher runs them in place.
//
// Everything read from the file is checked before use: every offset and
// index against the area it points into, counts against the chunk, tree
// depth against kTokentnMaxTreeDepth, submatch counts against
// kTokentnMaxSubmatches. A damaged file is refused (condition 4, message
// 24044); nothing is ever read outside the data.
//
// Codes carry module number 0x96; reports go out under "TOKENTN"
// (messages 24041-24057).
#pragma once

#include <cstdint>

#include "runtime/context.h"
#include "runtime/pcrewrap.h"

namespace nlex {

struct RiffDetached;
struct Map;
struct MatchBody;
struct FeRuntimeData;
struct Tokenizer;
struct TokentnClashList;
struct TokentnClashValues;
struct TokentnStrBuf;
struct TokentnFunctionContext;
struct TokentnWordArrays;
struct ExpansionContext;
struct DepesInterface;

inline constexpr ResultCode kTokentnErrFailure = rc_Make(Module::TokenTn, kCondFailure);         // 0x89602000
inline constexpr ResultCode kTokentnErrBadData = rc_Make(Module::TokenTn, kCondBadData);         // 0x89602004
inline constexpr ResultCode kTokentnErrInvalidArg = rc_Make(Module::TokenTn, kCondInvalidArg);   // 0x89602007
inline constexpr ResultCode kTokentnErrInvalidHandle = rc_Make(Module::TokenTn, kCondInvalidHandle);
inline constexpr ResultCode kTokentnErrNoMemory = rc_Make(Module::TokenTn, kCondOutOfMemory);    // 0x8960200A
inline constexpr ResultCode kTokentnErrOutOfRange = rc_Make(Module::TokenTn, 0x19);              // 0x89602019

inline constexpr const char kTokentnTag[] = "TOKENTN";

// Message ids.
inline constexpr uint32_t kMsgTokentnFunctionMap = 24039;
inline constexpr uint32_t kMsgTokentnDomainBlock = 24041;
inline constexpr uint32_t kMsgTokentnDomainNumber = 24042;
inline constexpr uint32_t kMsgTokentnPriorityList = 24043;
inline constexpr uint32_t kMsgTokentnReadData = 24044;
inline constexpr uint32_t kMsgTokentnLinkTokens = 24045;
inline constexpr uint32_t kMsgTokentnNoMemory = 24048;
inline constexpr uint32_t kMsgTokentnInvalidArg = 24049;
inline constexpr uint32_t kMsgTokentnReadBinary = 24052;
inline constexpr uint32_t kMsgTokentnEscNormalClash = 24053;
inline constexpr uint32_t kMsgTokentnEscNormalMissing = 24054;
inline constexpr uint32_t kMsgTokentnLangIndex = 24056;
inline constexpr uint32_t kMsgTokentnMissingFile = 24057;

// Bounds the file cannot pass.
inline constexpr uint32_t kTokentnMaxTreeDepth = 32;    // nodes from a root to its deepest leaf
inline constexpr uint16_t kTokentnMaxSubmatches = 10;   // the match body's submatch tables
inline constexpr uint32_t kTokentnMaxEntryName = 127;   // characters of the entry name
inline constexpr uint16_t kTokentnMaxSearchBlocks = 300;  // blockData_BlocksToSearch keeps fewer

// Node kinds of function trees.
enum TokentnKind : uint32_t {
    kTokentnKindNone = 0,
    kTokentnKindStringTts = 1,
    kTokentnKindMatch = 2,
    kTokentnKindDepes = 3,
    kTokentnKindLessThan = 4,
    kTokentnKindGreaterThan = 5,
    kTokentnKindEqualTo = 6,
    kTokentnKindIsToken = 7,
    kTokentnKindAnd = 8,
    kTokentnKindOr = 9,
    kTokentnKindNotNull = 10,
};

// Trigger types of rules: which basic token types a rule is tried at.
enum TokentnTrigger : uint32_t {
    kTriggerNotDefined = 0,
    kTriggerPunct = 1,
    kTriggerDigit = 2,
    kTriggerAlpha = 3,
    kTriggerAlphaNum = 4,
    kTriggerAlphaOrPunct = 5,
    kTriggerDigitOrPunct = 6,
};

// One node of a check or expansion tree; children are owned by their parent.
struct FunctionNode {
    uint32_t kind;            // 0-10 (a larger value in the file reads as 0)
    uint16_t submatchIndex;   // 0 the whole match, n the rule's n-th submatch
    FunctionNode **ppChildren;
    uint8_t childCount;
    char *pArgument;          // owned, or null
    char *pLiteral;           // owned, kind 3 only (a depes module name), or null
};

struct TokenRecord {
    uint32_t number;          // stored, not interpreted
    uint16_t nameOffset;      // in the names area; a NUL follows inside it
    uint16_t ruleIndex;       // below the rule count
    FunctionNode *pCheck;
    FunctionNode *pExpansion;
    uint16_t checkFlag;
    uint16_t expansionFlag;
    uint16_t reserved;
};

struct RuleRecord {
    uint16_t reserved0;
    uint32_t patternOffset;   // in the pattern area
    uint16_t reserved1;
    uint16_t submatchCount;   // 0 = as many as the match sets; at most 10
    uint16_t reserved2;
    uint32_t triggerType;
    uint32_t patternSize;     // the image's checked length, for the matcher
    PcreStartBytes startBytes;  // the bytes a match can begin with, made at load
};

struct TokenData {
    char *pName;              // the token set name (owned)
    uint16_t tokenCount;
    uint16_t ruleCount;
    uint32_t namesPosition;   // of the names area within the chunk data
    const uint8_t *pNames;    // in the detached chunk
    const uint8_t *pPatterns; // in the detached chunk
    uint32_t patternsPosition;
    TokenRecord *pTokens;
    RuleRecord *pRules;
    uint32_t namesSize;
    uint32_t patternsSize;
};

struct DomainDef {
    uint16_t nameOffset;      // both offsets below poolLength
    uint16_t lookupOffset;
    uint16_t reserved;
    uint32_t type;
    uint16_t ruleListIndex;   // type 1: below the list count; otherwise 0
    uint16_t extraCount;
    char *pPool;              // owned, poolLength bytes and a NUL
    uint16_t poolLength;
    uint32_t remappedToNormal;
    uint32_t escNormal;
};

// One priority-list item: the token `tokenIndex` of the token set of block
// `block` (set at linking).
struct TokenRef {
    uint16_t nameIndex;
    uint16_t block;
    uint16_t tokenIndex;
};

struct PriorityList {
    TokenRef *pItems;
    uint16_t count;
};

struct DomainData {
    char *pIdentifier;
    uint32_t blockType;
    DomainDef *pDomains;
    uint16_t domainCount;
    PriorityList *pLists;
    uint16_t listCount;
    uint16_t nameCount;
    char **ppNames;           // token set names the list items select
};

struct RemapEntry {
    char *pTarget;
    uint16_t targetDomain;
    uint16_t targetBlock;     // set at linking
    uint16_t sourceCount;
    char **ppSources;
};

struct RemapData {
    uint32_t entryFlag;
    RemapEntry *pEntries;
    uint16_t entryCount;
};

struct TokenBlock {
    uint32_t type;            // 0-5
    TokenData *pTokenData;
    DomainData *pDomainData;
    RemapData *pRemapData;
    RiffDetached *pChunk;     // the detached token data chunk
    const uint8_t *pChunkBase;
};

struct FunctionData {
    uint16_t count;
    FunctionNode **ppNodes;
};

struct DomainDefs {
    uint16_t count;
};

struct BlockData {
    uint16_t count;           // blocks read so far
    TokenBlock **ppBlocks;    // room for the file's block count
    uint16_t capacity;
};

// The store: its three parts in this order.
struct FeData {
    FunctionData *pFunctionData;
    DomainDefs *pDomainDefs;
    BlockData *pBlockData;
};

struct EscNormalDomain {
    char *pName;              // owned copy; null until linking finds one
    uint16_t block;
    uint16_t domain;
};

// A function of the maps: checks (map 0) and expansions (map 1).
struct TokenTn;
using TokentnFunction = ResultCode (*)(TokenTn *pObj, uint32_t *pFlag);

// The normaliser object as far as the store, the function maps and the
// string buffers need it. The stage fills the context, the identifiers and
// the sentence text.
struct TokenTn {
    HandlePair hContext;
    const ServiceContext *pContext;
    FeData *pData;
    uint16_t identifierCount;
    char **ppIdentifiers;
    uint8_t langIndex;        // the identifier the file name is built from
    EscNormalDomain escNormal;
    Map **ppFunctionMaps;     // two slots while open
    uint16_t initStrLen;      // "tokentninitstrlen"
    const char *pSentenceText;
    uint32_t sentenceLength;
    // Matching: the per-sentence store, the rule runner, the clash scratch
    // arrays and string buffers (made per sentence by the stage), the
    // regular-expression wrapper, the lexicon service and the database whose
    // basic tokens a match must not cut.
    FeRuntimeData *pRuntime;
    Tokenizer *pTokenizer;
    TokentnClashList *pClashList;
    TokentnClashValues *pClashValues;
    HandlePair hPcre;
    HandlePair hDctLkp;
    HandlePair hDatabase;
    uint32_t dumpFlag;        // detailed traces
    TokentnFunctionContext *pFunctionContext;
    TokentnStrBuf *pCheckResult;
    TokentnStrBuf *pLookupKey;
    TokentnStrBuf *pWordCopy;
    TokentnStrBuf *pCurrentExpansion;
    TokentnStrBuf *pExpansionList;
    // Expansion (textnormalizer.h, tokentn_expand.cpp): the rule engine
    // that depes nodes call, the expanded string (the check result buffer,
    // free once the matches are resolved), its language map, the depes
    // marker input, the expansion context, the word arrays of the match
    // being expanded and a scratch copy of sentence text.
    HandlePair hDepes;
    const DepesInterface *pDepes;
    TokentnStrBuf *pExpanded;
    TokentnStrBuf *pLangMap;
    TokentnStrBuf *pMarkerInput;
    ExpansionContext *pExpansion;
    TokentnWordArrays *pWords;
    char *pScratch;           // sentenceLength + 1 bytes
    uint16_t wordCount;       // of the sentence
};

// Store.
ResultCode fe_data_ObjOpen(TokenTn *pObj);
ResultCode fe_data_ObjClose(TokenTn *pObj);
ResultCode blockData_LoadData(TokenTn *pObj, uint16_t identifierCount, char **ppIdentifiers);
ResultCode blockData_ReleaseChunks(TokenTn *pObj);
ResultCode blockData_UnloadBlocks(TokenTn *pObj);

ResultCode blockData_GetDomainBlock(TokenTn *pObj, uint16_t block, DomainData **ppDomainData);
ResultCode blockData_GetDomainDef(TokenTn *pObj, uint16_t block, uint16_t domain, DomainDef **ppDef);
ResultCode blockData_GetPriorityList(TokenTn *pObj, uint16_t block, uint16_t list, PriorityList **ppList);
ResultCode blockData_BlocksToSearch(TokenTn *pObj, uint16_t identifierCount, char **ppIdentifiers,
                                    uint16_t *pBlocks, uint16_t *pCount, uint32_t all);
// 1 with the entry's target when an entry lists `pName`, else 0.
int blockData_FindRemap(TokenTn *pObj, const char *pName, const char **ppTarget, uint16_t *pTargetDomain,
                        uint16_t *pTargetBlock);

// These trust the reference: it comes from a linked priority list, whose
// block and token index were checked at load.
ResultCode blockData_GetCheckTree(TokenTn *pObj, const TokenRef *pRef, const char **ppName, uint16_t *pFlag,
                                  FunctionNode **ppTree);
ResultCode blockData_GetExpansionTree(TokenTn *pObj, const TokenRef *pRef, const char **ppName,
                                      uint16_t *pFlag, FunctionNode **ppTree);
ResultCode blockData_GetTokenName(TokenTn *pObj, const TokenRef *pRef, const char **ppName);
ResultCode blockData_GetRuleInfo(TokenTn *pObj, const TokenRef *pRef, const uint8_t **ppPattern,
                                 uint32_t *pPatternSize, uint16_t *pSubmatches, const char **ppName,
                                 uint32_t *pTrigger);
// The bytes a match of the reference's rule can begin with.
const PcreStartBytes *blockData_GetRuleStartBytes(TokenTn *pObj, const TokenRef *pRef);

// Internal to the store's files: frees a block and everything it holds.
void tokentn_FreeBlock(TokenTn *pObj, TokenBlock *pBlock);
void tokentn_FreeTree(Heap *pHeap, FunctionNode *pNode);

}  // namespace nlex
