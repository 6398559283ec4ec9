// The token normaliser stage "fe/tokentn" (log tag "TOKENTN", module number
// 0x96, handle tags 58764 and 58765, messages 24001-24061).
//
// A database stage after "fe/fe_initlingdb": per sentence it finds which
// text-normalisation domains are active on which stretch of the text (from
// the TOKEN_USER_TN records), runs the rules of every active domain at every
// basic token, keeps the best non-overlapping matches, expands each into
// normalised text and replaces the basic tokens a match covers by one
// TOKEN_INT_TN record (normalised text, token name, word alignment and
// language map).
//
// The handle it hands out is {handle record, 58764}; the record holds the
// stage object's pair {object, 58765}; every operation checks both. At open
// it reads "tokentninitstrlen" (32), "tokentnmaxpcreframeblocks" (5) and
// "tokentnnumframesinblock" (20), builds its identifiers ("x", the first two
// characters of "langcode" and "x", its first three characters, "voice",
// lower-cased, duplicates skipped; a "langcode" shorter than three
// characters gives what it has) and loads the language's data file. A
// "voice" of more than 26 characters fails the open (0x89602000).
//
// Everything a sentence needs is made at the start of Process and freed at
// its end; the sentence text is read in place from the database.
#pragma once

#include "engine/component.h"
#include "fe/tokentn/fe_runtimedata.h"

namespace nlex {

inline constexpr uint32_t kTagTokentn = 58764;
inline constexpr uint32_t kTagTokentnObject = 58765;
inline constexpr uint32_t kTokentnMaxVoice = 26;

inline constexpr ResultCode kTokentnErrExpansion = rc_Make(Module::TokenTn, 0x10A);  // 0x8960210A

inline constexpr uint32_t kMsgTokentnNoExpansion = 24015;
inline constexpr uint32_t kMsgTokentnEmptyExpansion = 24016;
inline constexpr uint32_t kMsgTokentnWordPosition = 24017;
inline constexpr uint32_t kMsgTokentnInsertPoint = 24018;
inline constexpr uint32_t kMsgTokentnSaveToken = 24019;
inline constexpr uint32_t kMsgTokentnDeleteSubsumed = 24020;
inline constexpr uint32_t kMsgTokentnOpenPcre = 24021;
inline constexpr uint32_t kMsgTokentnOpenDictionary = 24022;
inline constexpr uint32_t kMsgTokentnOpenDepes = 24023;
inline constexpr uint32_t kMsgTokentnNoIdentifiers = 24024;
inline constexpr uint32_t kMsgTokentnInvalidDomain = 24028;
inline constexpr uint32_t kMsgTokentnApplyExpansions = 24029;
inline constexpr uint32_t kMsgTokentnReadFrom = 24030;
inline constexpr uint32_t kMsgTokentnReadTo = 24031;
inline constexpr uint32_t kMsgTokentnReadType = 24032;
inline constexpr uint32_t kMsgTokentnDeleteToken = 24033;
inline constexpr uint32_t kMsgTokentnNoSentence = 24034;
inline constexpr uint32_t kMsgTokentnInitPcre = 24051;
inline constexpr uint32_t kMsgTokentnBadPosition = 24055;
inline constexpr uint32_t kMsgTokentnLangMapMismatch = 24059;
inline constexpr uint32_t kMsgTokentnLangMapLength = 24061;

// Registry name "fe/tokentn": versions 0 and 1; a higher one 0x89602001.
ResultCode tokentn_GetInterface(uint32_t version, const ComponentInterface **ppIface);

// --- Inside the stage -----------------------------------------------------

// 1 when a rule of trigger type `trigger` is tried at a basic token of
// `tokenType`.
int tokentn_TriggerMatches(uint32_t trigger, uint32_t tokenType);
const char *tokentn_TriggerName(uint32_t trigger);

// Adds an owned copy of `pText` (at most `length` bytes, lower-cased when
// `lower`) unless the list holds it.
ResultCode tokentn_AddIdentifier(TokenTn *pObj, const char *pText, size_t length, bool lower);
void tokentn_FreeIdentifiers(TokenTn *pObj);
// "x", then from "langcode" and "voice".
ResultCode tokentn_BuildIdentifiers(TokenTn *pObj, bool withX);

// Token field readers on the stage's current database (tokentn_lingdb.cpp).
ResultCode tokentn_ReadTokenFrom(TokenTn *pObj, uint16_t id, uint16_t *pFrom);
ResultCode tokentn_ReadTokenTo(TokenTn *pObj, uint16_t id, uint16_t *pTo);
// An unset type leaves *pType as it was.
ResultCode tokentn_ReadTokenType(TokenTn *pObj, uint16_t id, uint32_t *pType);
// The tag in place, its length without a terminator; unset: "" and 0.
void tokentn_ReadTokenTag(TokenTn *pObj, uint16_t id, const char **ppTag, uint16_t *pLength);
// A text field in place (LD_T_NORM, LD_T_LANGMAP); unset: null and 0.
void tokentn_ReadTokenText(TokenTn *pObj, uint16_t id, uint8_t field, const char **ppText, uint16_t *pLength);

// Checks every token's positions against the sentence and, at level 5,
// writes one line per token record. Mode 1 prefixes "<LOGFE> ".
ResultCode dumpTokenRecordsInLingDB(TokenTn *pObj, const char *pTitle, uint32_t mode);

// The matches of one basic token expanded into TOKEN_INT_TN records.
ResultCode DoExpansions(TokenTn *pObj, uint16_t *pLastId);
ResultCode tokentn_FindInsertPoint(TokenTn *pObj, uint16_t from, uint16_t to, uint16_t *pAfter);
ResultCode saveExpansionInLingDB(TokenTn *pObj, const char *pTokenName, const char *pExpanded, uint16_t lead,
                                 uint16_t after, uint16_t *pNewId, const MatchSpan *pSpan);
ResultCode deleteSubsumedTokens(TokenTn *pObj, uint16_t from, uint16_t to);
// The number of words of `length` bytes of text: 1, plus one per run of
// blanks after the leading blanks.
uint32_t tokentn_WordCount(const char *pText, uint32_t length);
// Fills the word arrays with the word starts of the sentence span.
void tokentn_SetWordStarts(TokenTn *pObj, uint32_t from, uint32_t to);

// The active domains of the sentence (tokentn_domains.cpp).
ResultCode setDomainsOnSentence(TokenTn *pObj);
ResultCode mergeDomainsOnSentence(TokenTn *pObj);
// The priority list of a domain; null for a virtual domain (no rules).
const PriorityList *tokentn_DomainRules(TokenTn *pObj, uint16_t block, const DomainDef &def);

}  // namespace nlex
