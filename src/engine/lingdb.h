// The linguistic database "lingdb" (object and log tag "LINGDB").
//
// It holds the analysis of the one text element a request processes: one
// sentence record (the sentence text, its markers and an end-of-sentence
// flag) with a chain of token records and a chain of word records, each
// record carrying typed fields. The front-end stages build and rewrite it
// through the operation table that lingdb_GetInterface hands out (every
// stage receives the database's handle in Process); the API clears it at the
// start of every request and reads the result out of it.
//
// Records are addressed by 16-bit ids given in creation order from 1; the
// sentence is always id 1 and 0 means "none". An id is never given twice
// until the database is cleared; a deleted record's id is simply empty. A
// record has a parent, a next and a previous sibling and at most two child
// chains, each of one record type; only the sentence has children (word and
// token chains). A new child becomes the head of its chain.
//
// Every field has a "set" flag: reading a field that was never written
// fails. A field is fixed (one element stored in the record) or variable (a
// block of up to 65535 elements); writing a variable field stores a copy and
// abandons the old block. The marker field copies the string of every
// string-valued PpMarker into the database, so callers may free theirs.
//
// All record and field memory comes from one record pool of large zeroed
// blocks, aligned for any type. LD_clear and LD_reset rewind it without
// giving blocks back, so a request asks the host for memory only when it
// needs more than earlier requests did; only the close frees it. Ids, field
// values and the addresses LD_readDirectField gives stay valid until the
// pool is rewound.
//
// Parameters read when the database opens (a missing value gives the
// default): "lingdbrecordinitialsize" (128, id table capacity; at least 2),
// "lingdbrecordgrowbysize" (128, id table growth step; at least 1),
// "lingdbmaxrecords" (0xFFFFFFFF, the highest id that may be created; ids
// never exceed 65535), "lingdbrecpoolinitialsize" (10240 bytes, the first
// pool block) and "lingdbrecpoolgrowsize" (4096 bytes, every further block;
// a larger request gets a block of its own size).
//
// Codes carry module number 0x92: 0x89202001 unsupported interface version
// or reserved operation, 0x89202007 invalid argument (open without output,
// type name outside its table), 0x89202008 invalid handle, 0x8920200A out of
// memory, and the conditions 0x3E00 + n of the messages 20003-20030 below
// (class 1). Every failure but the handle check is reported under "LINGDB"
// with its message id: 20000 out of memory, 20003 reset of a non-empty
// database, 20004 id table growth failed, 20005/20006 bad child or parent
// type, 20007/20008 a second sentence, 20009 no parent, 20010 bad child or
// parent relation, 20011 missing child chain, 20012 bad record type, 20013
// no word record, 20016 bad field id, 20017 unset field, 20018 chain head
// missing in its parent, 20019 record limit, 20020 unknown or deleted id or
// a missing argument pointer, 20021 deleting the sentence record (refused:
// it would leave the request without its sentence), 20030 both chain heads
// taken. A failed operation changes nothing but what its description says.
//
// The database belongs to one engine and takes no lock.
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagLingDb = 45762;

inline constexpr ResultCode kLdNotSupported = rc_Make(Module::LingDb, kCondNotSupported);  // 0x89202001
inline constexpr ResultCode kLdInvalidArg = rc_Make(Module::LingDb, kCondInvalidArg);      // 0x89202007
inline constexpr ResultCode kLdInvalidHandle = rc_Make(Module::LingDb, kCondInvalidHandle);
inline constexpr ResultCode kLdNoMemory = rc_Make(Module::LingDb, kCondOutOfMemory);  // 0x8920200A
// The database's own conditions, 0x1E00 on: 0x89203E00 and on.
constexpr ResultCode ld_Code(uint32_t n) { return rc_Make(Module::LingDb, 0x1E00u + n); }
inline constexpr ResultCode kLdResetNonEmpty = ld_Code(0x00);      // 20003
inline constexpr ResultCode kLdBadChildKey = ld_Code(0x02);        // 20005
inline constexpr ResultCode kLdBadChildParent = ld_Code(0x03);     // 20006
inline constexpr ResultCode kLdSecondSentenceNext = ld_Code(0x04);  // 20007
inline constexpr ResultCode kLdSecondSentencePrev = ld_Code(0x05);  // 20008
inline constexpr ResultCode kLdNoParent = ld_Code(0x06);           // 20009
inline constexpr ResultCode kLdBadRelation = ld_Code(0x07);        // 20010
inline constexpr ResultCode kLdChildMissing = ld_Code(0x08);       // 20011
inline constexpr ResultCode kLdBadRecordType = ld_Code(0x09);      // 20012, 20013
inline constexpr ResultCode kLdBadField = ld_Code(0x0D);           // 20016
inline constexpr ResultCode kLdFieldUnset = ld_Code(0x0E);         // 20017
inline constexpr ResultCode kLdHeadMissing = ld_Code(0x0F);        // 20018
inline constexpr ResultCode kLdTooManyRecords = ld_Code(0x10);     // 20019
inline constexpr ResultCode kLdNullPointer = ld_Code(0x11);        // 20020
inline constexpr ResultCode kLdDeleteSentence = ld_Code(0x12);     // 20021
inline constexpr ResultCode kLdTooManyChildren = ld_Code(0x1B);    // 20030

// Record types.
enum LdRecordType : uint16_t {
    LD_NO_REC = 0,
    LD_SENTENCE_REC = 1,
    LD_WORD_REC = 2,
    LD_TOKEN_REC = 3,
};

// Field ids per record type.
enum LdSentenceField : uint8_t {
    LD_SE_TEXT = 0,     // bytes: the sentence text (depes characters)
    LD_SE_MARKERS = 1,  // PpMarker records; string values are copied in
    LD_SE_EOS = 2,      // u32: end of sentence (0 false, else true)
};
enum LdWordField : uint8_t {
    LD_W_TYPE = 0,       // u32: a WORD_* type
    LD_W_FROMPOS = 1,    // u16: start position in the sentence text
    LD_W_TOPOS = 2,      // u16: end position in the sentence text
    LD_W_PHON = 3,       // bytes: transcription
    LD_W_TNTAG = 4,      // bytes: text-normalisation tag
    LD_W_POS = 5,        // bytes: part of speech
    LD_W_CGN = 6,        // bytes
    LD_W_PRIORITY = 7,   // u16
    LD_W_SILDUR = 8,     // u16: pause after the word (0 none)
    LD_W_LNG = 9,        // u8: language number
    LD_W_HEXA = 10,      // bytes
    LD_W_MULTIPHON = 11,  // bytes: further transcriptions separated by 0x12
};
enum LdTokenField : uint8_t {
    LD_T_TYPE = 0,     // u32: a TOKEN_* type
    LD_T_FROMPOS = 1,  // u16
    LD_T_TOPOS = 2,    // u16
    LD_T_NORM = 3,     // bytes: normalised text
    LD_T_TNTAG = 4,    // bytes: text-normalisation tag
    LD_T_MRK = 5,      // u16 elements: marker numbers
    LD_T_LANGMAP = 6,  // bytes: language map
};

enum LdWordType : uint32_t {
    WORD_ALPHA = 0,
    WORD_DIGIT = 1,
    WORD_PUNCT = 2,
    WORD_WSPACE = 3,
    WORD_DCT = 4,
    WORD_USER_TN = 5,
    WORD_INT_TN = 6,
    WORD_CASEGENDER = 7,
    WORD_MDE = 8,
    WORD_CROSSTOKEN = 9,
    WORD_USER = 10,
    WORD_PROMPT = 11,
    WORD_REC_PROMPT = 12,
    WORD_BEG_PROMPT = 13,
    WORD_BEG_REC_PROMPT = 14,
};

enum LdTokenType : uint32_t {
    TOKEN_ALPHA = 0,
    TOKEN_DIGIT = 1,
    TOKEN_PUNCT = 2,
    TOKEN_WSPACE = 3,
    TOKEN_DCT = 4,
    TOKEN_USER_TN = 5,
    TOKEN_INT_TN = 6,
    TOKEN_CASEGENDER = 7,
};

// The byte that separates the alternatives of LD_W_MULTIPHON.
inline constexpr uint8_t kLdMultiPhonSeparator = 0x12;

// --- Operations -----------------------------------------------------------
//
// Every operation takes the database's handle pair first (pointer, tag) and
// fails with 0x89202008 when it is not a database, except LD_isChanged and
// LD_clearChanged (which then succeed and do nothing) and the type-name
// look-ups (which take no handle). An id that is 0, not yet given or deleted
// fails with 20020; so does a null output or a null data pointer with a
// non-zero count. Outputs are cleared before the checks.

// Opens a database in the given service context, holding an empty sentence
// record. Null output 0x89202007; a context that does not resolve gives its
// code; out of memory 0x8920200A (message 20000). On failure the output pair
// is null.
ResultCode lingdb_ObjOpen(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                          HandlePair *phDatabase);
// Frees the pool's blocks, the id table and the object.
ResultCode lingdb_ObjClose(void *pDb, uint32_t dbTag);
// Checks the handle; nothing else.
ResultCode lingdb_ObjReopen(void *pDb, uint32_t dbTag);

// Empty database (next id 1): makes the id table when needed, rewinds the
// pool and creates the sentence. Only the sentence: nothing. More: 20003.
// Clears the changed flag on success.
ResultCode LD_reset(void *pDb, uint32_t dbTag);
// Removes every record (the sentence too) and rewinds the pool; clears the
// changed flag.
ResultCode LD_clear(void *pDb, uint32_t dbTag);

// A new record of `childType` (2 or 3) at the head of the parent's chain of
// that type; the parent must be the sentence.
ResultCode LD_createChild(void *pDb, uint32_t dbTag, uint16_t childType, uint16_t parentId, uint16_t *pNewId);
// A new record of the same type and parent right after (LD_createNext) or
// right before (LD_createPrev) the given one; refused for the sentence.
ResultCode LD_createNext(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pNewId);
ResultCode LD_createPrev(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pNewId);

// The parent's id, 0 for the sentence.
ResultCode LD_findParent(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pParentId);
// Type 1: the sentence (1 while it exists, else 0; the parent is not
// looked at). Types 2 and 3: the head of the parent's chain of that type;
// a missing chain fails with 20011.
ResultCode LD_findChild(void *pDb, uint32_t dbTag, uint16_t childType, uint16_t parentId, uint16_t *pChildId);
// As LD_findChild, but type 1 always gives 1 and a missing chain gives 0.
ResultCode LD_enquireChild(void *pDb, uint32_t dbTag, uint16_t childType, uint16_t parentId,
                           uint16_t *pChildId);
// The next or previous record of the chain; 0 at its end. The InSent forms
// refuse the sentence (20012) at the end of its (empty) chain.
ResultCode LD_next(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pNextId);
ResultCode LD_nextInSent(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pNextId);
ResultCode LD_prev(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pPrevId);
ResultCode LD_prevInSent(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pPrevId);
// Type 1: the sentence, as LD_findChild. Type 2: the n-th word (from 1) of
// the sentence's chain, 0 when the chain is shorter or n is 0; a sentence
// without words fails as LD_findChild does. Other types: 20013.
ResultCode LD_findNthRec(void *pDb, uint32_t dbTag, uint16_t recordType, uint32_t n, uint16_t *pId);

// Stores `count` elements of the field's element type from `pData`. A fixed
// field stores min(count, 1); a variable field a copy of all of them (count
// 0 stores an empty value). On success `*pWritten` is the number stored,
// the field is set and the changed flag raised; when the copy cannot be
// allocated (0x8920200A) the field keeps its old value and set state.
ResultCode LD_writeField(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t count,
                         const void *pData, uint16_t *pWritten);
// Copies min(stored count, maxCount) elements into `pBuffer` (a fixed field
// counts as one). An unset field fails with 20017 and *pRead stays 0.
// Markers are copied as stored: their strings stay in the database.
ResultCode LD_readField(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t maxCount,
                        void *pBuffer, uint16_t *pRead);
// The stored value in place and its element count: the record's own storage
// for a fixed field (count 1), the block of a variable one (null for count
// 0). The bytes may be changed in place until the field is written again or
// the pool is rewound. An unset field fails with 20017.
ResultCode LD_readDirectField(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, void **ppData,
                              uint16_t *pCount);
// *pSet is 1 when the field has been written, else 0.
ResultCode LD_enquireField(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t *pSet);
// Deletes the record with all its child chains and unlinks it from its
// chain; the ids become empty. The sentence cannot be deleted (20021; use
// LD_clear).
ResultCode LD_deleteRec(void *pDb, uint32_t dbTag, uint16_t id);

// Writes the database to the logger at level 100, one diagnostic line per
// element under "LINGDB", after the title; nothing when the logger's level
// is below 100. Mode 1 dumps only when the changed flag is set (and clears
// it), else writes "LingDB unchanged since last call"; any other mode always
// dumps and leaves the flag. (lingdb_dump.cpp)
ResultCode LD_dump(void *pDb, uint32_t dbTag, uint16_t reserved, const char *pTitle, uint32_t mode);

// The changed flag: raised by every creation, write and deletion; cleared by
// LD_reset, LD_clear, LD_clearChanged and a mode-1 dump.
ResultCode LD_isChanged(void *pDb, uint32_t dbTag, uint32_t *pChanged);
ResultCode LD_clearChanged(void *pDb, uint32_t dbTag);

// Names for traces: record types 0 "ERROR!", 1 "LD_SENTENCE_REC", 2
// "LD_WORD_REC", 3 "LD_TOKEN_REC"; token types "TOKEN_ALPHA" ...; word types
// "WORD_ALPHA" .... A type outside its table gives 0x89202007 and the name
// "UNKNOWN"; a null output 0x89202007.
ResultCode LD_getRecTypeName(uint32_t type, const char **ppName);
ResultCode LD_getTokenTypeName(uint32_t type, const char **ppName);
ResultCode LD_getWordTypeName(uint32_t type, const char **ppName);

// --- Operation table ------------------------------------------------------

using LdHandleFn = ResultCode (*)(void *pDb, uint32_t dbTag);
using LdCreateChildFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t childType, uint16_t parentId,
                                       uint16_t *pId);
using LdIdToIdFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pId);
using LdFindNthFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t recordType, uint32_t n, uint16_t *pId);
using LdWriteFieldFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t count,
                                      const void *pData, uint16_t *pWritten);
using LdReadFieldFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t maxCount,
                                     void *pBuffer, uint16_t *pRead);
using LdReadDirectFieldFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId,
                                           void **ppData, uint16_t *pCount);
using LdEnquireFieldFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t *pSet);
using LdDeleteRecFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t id);
using LdDumpFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint16_t reserved, const char *pTitle, uint32_t mode);
using LdIsChangedFn = ResultCode (*)(void *pDb, uint32_t dbTag, uint32_t *pChanged);
using LdTypeNameFn = ResultCode (*)(uint32_t type, const char **ppName);

// The database's ComponentInterface: the common words (ObjOpen, ObjClose and
// ObjReopen filled), then the database operations in this order. Of the
// three reserved words, the first and third answer 0x89202001, the second
// does nothing and answers 0.
struct LingDbInterface {
    ComponentInterface common;
    LdHandleFn pfReset;
    LdHandleFn pfClear;
    LdCreateChildFn pfCreateChild;
    LdIdToIdFn pfCreateNext;
    LdIdToIdFn pfCreatePrev;
    LdIdToIdFn pfFindParent;
    LdCreateChildFn pfFindChild;
    LdIdToIdFn pfNext;
    LdIdToIdFn pfNextInSent;
    LdIdToIdFn pfPrev;
    LdIdToIdFn pfPrevInSent;
    LdFindNthFn pfFindNthRec;
    LdCreateChildFn pfEnquireChild;
    LdWriteFieldFn pfWriteField;
    LdReadFieldFn pfReadField;
    LdReadDirectFieldFn pfReadDirectField;
    LdEnquireFieldFn pfEnquireField;
    LdDeleteRecFn pfDeleteRec;
    LdDumpFn pfDump;
    LdIsChangedFn pfIsChanged;
    LdHandleFn pfClearChanged;
    LdHandleFn pfReserved1;
    LdHandleFn pfReserved2;
    LdHandleFn pfReserved3;
    LdTypeNameFn pfGetRecTypeName;
    LdTypeNameFn pfGetTokenTypeName;
};

static_assert(offsetof(LingDbInterface, pfReset) == 7 * sizeof(void *));
static_assert(offsetof(LingDbInterface, pfGetTokenTypeName) == 32 * sizeof(void *));

// Registry name "lingdb": the table for versions 0 and 1; a higher version
// 0x89202001 with nothing written.
ResultCode lingdb_GetInterface(uint32_t version, const ComponentInterface **ppIface);

// The database operations of a table that lingdb_GetInterface gave.
inline const LingDbInterface *lingdb_Ops(const ComponentInterface *pIface) {
    return reinterpret_cast<const LingDbInterface *>(pIface);
}

}  // namespace nlex
