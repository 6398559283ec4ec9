// The linguistic database: records, chains, fields and the operation table.
//
// Records live in the record pool (engine/lingdb_pool.h) and are found by id
// through the id table, which grows in steps as records are created. Each
// record is its header (links, id, type, set flags) followed by the fields
// of its type; a variable field points at a block of the same pool.
#include "engine/lingdb.h"

#include <cstring>
#include <iterator>

#include "engine/lingdb_records.h"
#include "pp/marker.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/wstr.h"

namespace nlex {

namespace {

// Holds the sentence of a request, with its words and tokens, as linked records that callers
// address by 16-bit ids, with id 0 standing for "no record". Opening a database ends in LD_reset,
// which creates the sentence as id 1; words and tokens are then hung under it and filled through
// the field calls, which copy the caller's data into the pool. Public operations resolve the
// handle, then the record, then the field, and share the id table, the pool, the next id and the
// changed flag. Between requests LD_clear must come before LD_reset, because LD_reset refuses a
// database in which more than the sentence was created.
constexpr const char *kTag = "LINGDB";

// A message id and the result code that goes with it are chosen separately at each call.
// kMsgNullPointer, for example, reports both a null argument and an id that has no record.
enum : uint32_t {
    kMsgOutOfMemory = 20000,
    kMsgResetNonEmpty = 20003,
    kMsgReallocFailed = 20004,
    kMsgBadChildKey = 20005,
    kMsgBadChildParent = 20006,
    kMsgSecondSentenceNext = 20007,
    kMsgSecondSentencePrev = 20008,
    kMsgNoParent = 20009,
    kMsgBadRelation = 20010,
    kMsgChildMissing = 20011,
    kMsgBadRecordType = 20012,
    kMsgNoWordRecord = 20013,
    kMsgBadField = 20016,
    kMsgFieldUnset = 20017,
    kMsgHeadMissing = 20018,
    kMsgTooManyRecords = 20019,
    kMsgNullPointer = 20020,
    kMsgDeleteSentence = 20021,
    kMsgTooManyChildren = 20030,
};

// Ids travel as uint16_t, so 65535 is the last one that can be handed out. The id table therefore
// needs at most 65536 entries, with slot 0 left unused.
constexpr uint32_t kMaxId = 0xFFFF;

// --- Field tables ---------------------------------------------------------

constexpr uint8_t kMarkerSize = sizeof(PpMarker);

// A field's position in its table is its field id and also its bit in setMask, so moving or
// inserting an entry changes what callers address. The number is the size in bytes of one element:
// count 3 in the markers field means three whole PpMarker structures.
constexpr LdFieldDef kSentenceFields[] = {
    {"LD_SE_TEXT", LdFieldKind::Variable, 1, LdPrinter::Text},
    {"LD_SE_MARKERS", LdFieldKind::Variable, kMarkerSize, LdPrinter::Markers},
    {"LD_SE_EOS", LdFieldKind::Fixed, 4, LdPrinter::Bool},
};

// With twelve fields this is the longest table, and setMask has sixteen bits to cover it. Fixed
// entries are at most 4 bytes, since their value is copied straight into the field's value word.
constexpr LdFieldDef kWordFields[] = {
    {"LD_W_TYPE", LdFieldKind::Fixed, 4, LdPrinter::WordType},
    {"LD_W_FROMPOS", LdFieldKind::Fixed, 2, LdPrinter::U16},
    {"LD_W_TOPOS", LdFieldKind::Fixed, 2, LdPrinter::U16},
    {"LD_W_PHON", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_W_TNTAG", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_W_POS", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_W_CGN", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_W_PRIORITY", LdFieldKind::Fixed, 2, LdPrinter::U16},
    {"LD_W_SILDUR", LdFieldKind::Fixed, 2, LdPrinter::U16},
    {"LD_W_LNG", LdFieldKind::Fixed, 1, LdPrinter::Byte},
    {"LD_W_HEXA", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_W_MULTIPHON", LdFieldKind::Variable, 1, LdPrinter::String},
};

// LD_T_MRK is the one list here with 2-byte elements: a count of 3 occupies 6 bytes in the pool.
// For the variable fields with 1-byte elements, count and byte length are the same.
constexpr LdFieldDef kTokenFields[] = {
    {"LD_T_TYPE", LdFieldKind::Fixed, 4, LdPrinter::TokenType},
    {"LD_T_FROMPOS", LdFieldKind::Fixed, 2, LdPrinter::U16},
    {"LD_T_TOPOS", LdFieldKind::Fixed, 2, LdPrinter::U16},
    {"LD_T_NORM", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_T_TNTAG", LdFieldKind::Variable, 1, LdPrinter::String},
    {"LD_T_MRK", LdFieldKind::Variable, 2, LdPrinter::U16List},
    {"LD_T_LANGMAP", LdFieldKind::Variable, 1, LdPrinter::String},
};

// Indexed by record type, so the order must be sentence, word, token. The empty first entry keeps
// index 0 occupied for the type that means no record.
constexpr LdRecordDef kRecordDefs[] = {
    {nullptr, 0},
    {kSentenceFields, std::size(kSentenceFields)},
    {kWordFields, std::size(kWordFields)},
    {kTokenFields, std::size(kTokenFields)},
};

// Fixed values live in the field's value word.
static_assert(sizeof(LdField::value) >= 4);
// The set flags have one bit per field.
static_assert(std::size(kWordFields) <= 16);

// The three name tables are indexed directly by the type value, so a name's position matters as
// much as its text.
constexpr const char *kRecordTypeNames[] = {"ERROR!", "LD_SENTENCE_REC", "LD_WORD_REC", "LD_TOKEN_REC"};
constexpr const char *kWordTypeNames[] = {
    "WORD_ALPHA",   "WORD_DIGIT",  "WORD_PUNCT",    "WORD_WSPACE",     "WORD_DCT",
    "WORD_USER_TN", "WORD_INT_TN", "WORD_CASEGENDER", "WORD_MDE",      "WORD_CROSSTOKEN",
    "WORD_USER",    "WORD_PROMPT", "WORD_REC_PROMPT", "WORD_BEG_PROMPT", "WORD_BEG_REC_PROMPT",
};
constexpr const char *kTokenTypeNames[] = {
    "TOKEN_ALPHA", "TOKEN_DIGIT",   "TOKEN_PUNCT",  "TOKEN_WSPACE",
    "TOKEN_DCT",   "TOKEN_USER_TN", "TOKEN_INT_TN", "TOKEN_CASEGENDER",
};

// A type past the end of the table still gets a printable name, "UNKNOWN", together with
// kLdInvalidArg. A caller that only wants text can use the name without looking at the result. For
// the eight token types, 7 is the last valid index and 8 already answers "UNKNOWN".
template <size_t N>
ResultCode nameOf(const char *const (&names)[N], uint32_t type, const char **ppName) {
    if (ppName == nullptr) return kLdInvalidArg;
    *ppName = type < N ? names[type] : "UNKNOWN";
    return type < N ? kOk : kLdInvalidArg;
}

// The record type whose chains hold records of `childType`: the sentence for
// words and tokens, none for any other type.
uint32_t parentTypeOf(uint32_t childType) {
    // Any child type other than word or token maps to LD_NO_REC, a type createRec refuses to
    // create. Comparing a parent's type with this result thus rejects unknown child types without
    // a separate check.
    return (childType == LD_WORD_REC || childType == LD_TOKEN_REC) ? LD_SENTENCE_REC : LD_NO_REC;
}

// --- Reports --------------------------------------------------------------

Logger *loggerOf(const LingDb *pDb) { return pDb->pCtx->pLogger; }

// Returns the code it was given, so a caller can report and leave in a single return statement.
ResultCode fail(const LingDb *pDb, uint32_t messageId, ResultCode rc) {
    log_Error(loggerOf(pDb), kTag, messageId, nullptr);
    return rc;
}

// The format is a run of key and value pairs: each key is a "%s", followed by the conversion of
// its value. The casts matter because the narrow id and type fields would otherwise be promoted to
// int, while "%u" expects unsigned.
ResultCode failRecord(const LingDb *pDb, uint32_t messageId, ResultCode rc, const char *pMethod,
                      const LdRecord *pRecord) {
    log_Error(loggerOf(pDb), kTag, messageId, "%s%s%s%u%s%u", "method", pMethod, "recordType",
              static_cast<unsigned>(pRecord->type), "record", static_cast<unsigned>(pRecord->id));
    return rc;
}

// Names the parent and the wanted child type, because in this failure there is no child record to
// report.
ResultCode failChild(const LingDb *pDb, uint32_t messageId, ResultCode rc, uint32_t childType,
                     const LdRecord *pParent) {
    log_Error(loggerOf(pDb), kTag, messageId, "%s%u%s%u%s%u", "childKey", static_cast<unsigned>(childType),
              "parentRecordType", static_cast<unsigned>(pParent->type), "parentRecord",
              static_cast<unsigned>(pParent->id));
    return rc;
}

// --- Look-ups -------------------------------------------------------------

ResultCode needPointer(const LingDb *pDb, const void *p) {
    return p != nullptr ? kOk : fail(pDb, kMsgNullPointer, kLdNullPointer);
}

// Zero, an id not yet given out and the id of a deleted record all end here as a null record, and
// all three are reported as kLdNullPointer.
ResultCode findRecord(const LingDb *pDb, uint16_t id, LdRecord **ppRecord) {
    *ppRecord = lingdb_Record(pDb, id);
    return *ppRecord != nullptr ? kOk : fail(pDb, kMsgNullPointer, kLdNullPointer);
}

// Uses the record definition without a null check. This holds because createRec rejects types
// outside sentence to token before it stores one, so each live record has a definition.
ResultCode findField(const LingDb *pDb, const LdRecord *pRecord, uint8_t fieldId, const char *pMethod,
                     const LdFieldDef **ppDef) {
    const LdRecordDef *pRecDef = lingdb_RecordDef(pRecord->type);
    if (fieldId < pRecDef->fieldCount) {
        *ppDef = &pRecDef->pFields[fieldId];
        return kOk;
    }
    log_Error(loggerOf(pDb), kTag, kMsgBadField, "%s%s%s%u%s%u%s%u", "method", pMethod, "recordType",
              static_cast<unsigned>(pRecord->type), "record", static_cast<unsigned>(pRecord->id), "fieldID",
              static_cast<unsigned>(fieldId));
    return kLdBadField;
}

// Tells apart a field id the record type does not have (kLdBadField) from a valid field that was
// never written (kLdFieldUnset). A field written with count 0 counts as set.
ResultCode findSetField(const LingDb *pDb, const LdRecord *pRecord, uint8_t fieldId, const char *pMethod,
                        const LdFieldDef **ppDef) {
    ResultCode rc = findField(pDb, pRecord, fieldId, pMethod, ppDef);
    if (rc_Ok(rc) && !pRecord->isSet(fieldId)) {
        log_Error(loggerOf(pDb), kTag, kMsgFieldUnset, "%s%u%s%u%s%u", "recordType",
                  static_cast<unsigned>(pRecord->type), "record", static_cast<unsigned>(pRecord->id), "field",
                  static_cast<unsigned>(fieldId));
        rc = kLdFieldUnset;
    }
    return rc;
}

// The parent record of a child look-up; its type must hold chains of
// `childType`.
ResultCode findParentOf(const LingDb *pDb, uint16_t childType, uint16_t parentId, const char *pMethod,
                        LdRecord **ppParent) {
    // The parent is looked up before the relation is judged, so an unknown parent id gives
    // kLdNullPointer, whatever the child type. Asking for tokens under a word's id gives
    // kLdBadRelation, since only sentences hold chains.
    ResultCode rc = findRecord(pDb, parentId, ppParent);
    if (rc_Failed(rc)) return rc;
    if ((*ppParent)->type == parentTypeOf(childType)) return kOk;
    log_Error(loggerOf(pDb), kTag, kMsgBadRelation, "%s%s%s%u%s%u%s%u", "method", pMethod, "childKey",
              static_cast<unsigned>(childType), "parentRecordType", static_cast<unsigned>((*ppParent)->type),
              "parentRecord", static_cast<unsigned>(parentId));
    return kLdBadRelation;
}

// Turns the end of a chain or a missing parent into id 0, which lingdb_Record never resolves to a
// record.
uint16_t idOf(const LdRecord *pRecord) { return pRecord != nullptr ? pRecord->id : 0; }

// --- Creation -------------------------------------------------------------

ResultCode growIds(LingDb *pDb) {
    // The sum is taken in 64 bits because growBy comes from a parameter and could wrap a 32-bit
    // sum. With the defaults 128 grows to 256; from 65500 a step of 128 would give 65628 and is
    // cut to 65536. createRec calls this only while the next id is at most 65535 and has no slot,
    // so the table is still below the cap and gains at least one entry.
    const uint64_t wanted = static_cast<uint64_t>(pDb->idCapacity) + pDb->growBy;
    const uint32_t capacity = static_cast<uint32_t>(wanted < kMaxId + 1 ? wanted : kMaxId + 1);
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelDetail, 0, "LINGDB LD_reallocSentRecList : Begin (from %u to %u)",
                   pDb->idCapacity, capacity);
    // The result goes into a local first: the stored table and its capacity change only after
    // success, so a failed growth does not lose the pointer to the old table. Records themselves
    // do not move here, only the array that points at them.
    auto *ppIds = static_cast<LdRecord **>(heap_Realloc(pDb->pCtx->pHeap, pDb->ppIds, capacity * sizeof(LdRecord *)));
    if (ppIds == nullptr) return fail(pDb, kMsgReallocFailed, kLdNoMemory);
    // Only the added tail is cleared; the entries before it are live.
    std::memset(ppIds + pDb->idCapacity, 0, (capacity - pDb->idCapacity) * sizeof(LdRecord *));
    pDb->ppIds = ppIds;
    pDb->idCapacity = capacity;
    return kOk;
}

// A zeroed record of `type` under the next id, not linked anywhere.
ResultCode createRec(LingDb *pDb, uint32_t type, LdRecord **ppRecord) {
    *ppRecord = nullptr;
    if (type < LD_SENTENCE_REC || type > LD_TOKEN_REC) {
        log_Error(loggerOf(pDb), kTag, kMsgBadRecordType, "%s%s%s%u", "method", "LD_createRec", "recordType",
                  static_cast<unsigned>(type));
        return kLdBadRecordType;
    }
    // The sentence counts towards the limit, and so do deleted records, since ids are not reused
    // before LD_clear. With maxRecords 3 the ids 1, 2 and 3 can be created and the next attempt
    // fails, even if record 2 has been deleted meanwhile.
    if (pDb->nextId > pDb->maxRecords || pDb->nextId > kMaxId) return fail(pDb, kMsgTooManyRecords, kLdTooManyRecords);
    if (pDb->nextId >= pDb->idCapacity) {
        ResultCode rc = growIds(pDb);
        if (rc_Failed(rc)) return rc;
    }
    // The fields follow the header in the same block, one LdField for each entry of the type's
    // table, so a token takes the header plus seven fields. Nothing below clears them: links, set
    // flags and field values are expected to start as zero from ldheap_Alloc.
    const size_t size = sizeof(LdRecord) + lingdb_RecordDef(type)->fieldCount * sizeof(LdField);
    auto *pRecord = static_cast<LdRecord *>(ldheap_Alloc(&pDb->pool, size));
    if (pRecord == nullptr) return fail(pDb, kMsgOutOfMemory, kLdNoMemory);
    pRecord->id = static_cast<uint16_t>(pDb->nextId);
    pRecord->type = static_cast<uint8_t>(type);
    // The id is used up only after the record has been allocated, so a failure above leaves the
    // next id where it was.
    pDb->ppIds[pDb->nextId] = pRecord;
    pDb->nextId += 1;
    pDb->changed = 1;
    *ppRecord = pRecord;
    return kOk;
}

// The head slot of the parent's chain that holds `type`, else the first
// empty one, else null.
LdRecord **headSlotFor(LdRecord *pParent, uint32_t type) {
    // Two passes are needed: an existing chain of this type must win over an empty slot, or the
    // same type could end up with two chains. The type of a chain is known only from its first
    // record, as the slots carry no type of their own.
    for (LdRecord *&pHead : pParent->apHeads)
        if (pHead != nullptr && pHead->type == type) return &pHead;
    for (LdRecord *&pHead : pParent->apHeads)
        if (pHead == nullptr) return &pHead;
    return nullptr;
}

// Puts the new record at the front of the chain, not at its end. Two calls for words under a fresh
// sentence give ids 2 and 3 and the order 3, 2. To append, callers use LD_createNext on the last
// record.
ResultCode createChild(LingDb *pDb, uint16_t childType, LdRecord *pParent, uint16_t *pNewId) {
    LdRecord **ppHead = headSlotFor(pParent, childType);
    if (ppHead == nullptr) {
        log_Error(loggerOf(pDb), kTag, kMsgTooManyChildren, "%s%u%s%u", "childType",
                  static_cast<unsigned>(childType), "parentType", static_cast<unsigned>(pParent->type));
        return kLdTooManyChildren;
    }
    // ppHead points into the parent record and is used again after this allocation, so the pool
    // must not move existing records when it grows. The parent, sibling and head links depend on
    // the same rule.
    LdRecord *pRecord = nullptr;
    ResultCode rc = createRec(pDb, childType, &pRecord);
    if (rc_Failed(rc)) return rc;
    pRecord->pParent = pParent;
    pRecord->pNext = *ppHead;
    if (*ppHead != nullptr) (*ppHead)->pPrev = pRecord;
    *ppHead = pRecord;
    pDb->changed = 1;
    *pNewId = pRecord->id;
    return kOk;
}

// The new record takes the type and the parent of pAt. No head slot has to change, because pAt
// stays in front of it.
ResultCode createAfter(LingDb *pDb, LdRecord *pAt, uint16_t *pNewId) {
    LdRecord *pRecord = nullptr;
    ResultCode rc = createRec(pDb, pAt->type, &pRecord);
    if (rc_Failed(rc)) return rc;
    pRecord->pParent = pAt->pParent;
    pRecord->pPrev = pAt;
    pRecord->pNext = pAt->pNext;
    if (pAt->pNext != nullptr) pAt->pNext->pPrev = pRecord;
    pAt->pNext = pRecord;
    pDb->changed = 1;
    *pNewId = pRecord->id;
    return kOk;
}

// --- Deletion -------------------------------------------------------------

// Empties the ids of the record and of everything below it.
void dropRecord(LingDb *pDb, LdRecord *pRecord) {
    // Reading pNext after the recursive call works because dropping a record clears only its id
    // slot and leaves its links and memory in place. Words and tokens hold no chains of their own,
    // so for them just the one slot is cleared.
    for (LdRecord *pHead : pRecord->apHeads)
        for (LdRecord *pChild = pHead; pChild != nullptr; pChild = pChild->pNext) dropRecord(pDb, pChild);
    pDb->ppIds[pRecord->id] = nullptr;
}

// Takes the record out of its chain and leaves its own links as they were. The failure for a
// missing head comes before any link is changed.
ResultCode unlinkRecord(LingDb *pDb, LdRecord *pRecord) {
    // A record with a predecessor is not a head, so the parent's slots need no attention.
    if (pRecord->pPrev != nullptr) {
        pRecord->pPrev->pNext = pRecord->pNext;
        if (pRecord->pNext != nullptr) pRecord->pNext->pPrev = pRecord->pPrev;
        return kOk;
    }
    LdRecord *pParent = pRecord->pParent;
    int slot = -1;
    for (int i = 0; pParent != nullptr && i < 2; ++i)
        if (pParent->apHeads[i] == pRecord) slot = i;
    if (slot < 0) {
        log_Error(loggerOf(pDb), kTag, kMsgHeadMissing, "%s%u%s%u", "recordType",
                  static_cast<unsigned>(pRecord->type), "record", static_cast<unsigned>(pRecord->id));
        return kLdHeadMissing;
    }
    // When the first chain loses its last record, the second moves into slot 0, so a single
    // remaining chain is found in the first slot. With heads {word, token}, deleting the only word
    // leaves {token, null}. If slot 1 runs empty, the assignment alone already makes it null.
    pParent->apHeads[slot] = pRecord->pNext;
    if (pRecord->pNext != nullptr) {
        pRecord->pNext->pPrev = nullptr;
    } else if (slot == 0) {
        pParent->apHeads[0] = pParent->apHeads[1];
        pParent->apHeads[1] = nullptr;
    }
    return kOk;
}

// --- Fields ---------------------------------------------------------------

// Gives every string-valued marker of the copy its own string in the pool.
bool copyMarkerStrings(LingDb *pDb, PpMarker *pMarkers, uint16_t count) {
    // The markers have already been copied byte for byte, so their string pointers still lead to
    // the caller's memory. Each is replaced by a pool string, and the database then no longer
    // depends on how long the caller keeps its own.
    for (uint16_t i = 0; i < count; ++i) {
        if (!ppmarker_IsStringType(pMarkers[i].type)) continue;
        const WChar *pSrc = pMarkers[i].value.pString;
        const size_t len = pSrc != nullptr ? wcs_Len(pSrc) : 0;
        // One character more than the text is requested and never written: the terminator is the
        // zero the pool delivers. A null source string becomes an empty string, so later readers
        // find no null there.
        auto *pDst = static_cast<WChar *>(ldheap_Alloc(&pDb->pool, (len + 1) * sizeof(WChar)));
        if (pDst == nullptr) return false;
        if (len > 0) std::memcpy(pDst, pSrc, len * sizeof(WChar));
        pMarkers[i].value.pString = pDst;
    }
    return true;
}

// A pool copy of `count` elements for a variable field; null for count 0.
ResultCode copyBlock(LingDb *pDb, const LdFieldDef *pDef, uint16_t count, const void *pData, void **ppBlock) {
    *ppBlock = nullptr;
    // An empty value has no block at all. The field is still marked as set by LD_writeField, which
    // is how empty differs from never written.
    if (count == 0) return kOk;
    // Exactly count elements are copied and no terminator is added, so a string is terminated in
    // the database only if the caller's count includes its final zero.
    const size_t bytes = static_cast<size_t>(count) * pDef->elementSize;
    void *pBlock = ldheap_Alloc(&pDb->pool, bytes);
    if (pBlock == nullptr) return kLdNoMemory;
    std::memcpy(pBlock, pData, bytes);
    if (pDef->printer == LdPrinter::Markers && !copyMarkerStrings(pDb, static_cast<PpMarker *>(pBlock), count))
        return kLdNoMemory;
    *ppBlock = pBlock;
    return kOk;
}

// A fixed value sits inside the record itself, while a variable one is reached through its block
// pointer, which is null for an empty value.
void *valueOf(LdField *pField, const LdFieldDef *pDef) {
    return pDef->kind == LdFieldKind::Fixed ? static_cast<void *>(&pField->value) : pField->value.pBlock;
}

// Fixed fields do not use the stored count; they always hold one element.
uint16_t countOf(const LdField *pField, const LdFieldDef *pDef) {
    return pDef->kind == LdFieldKind::Fixed ? 1 : pField->count;
}

// --- Common opening of every database operation ----------------------------

template <typename T>
void clearOut(T *pOut) {
    if (pOut != nullptr) *pOut = T{};
}

// Clears the output, resolves the handle and requires the output.
template <typename T>
ResultCode openOp(void *pDbWord, uint32_t dbTag, T *pOut, LingDb **ppDb) {
    // The output is cleared before anything can fail, so it reads as zero or null even after an
    // invalid handle. The check for a null output has to wait until the handle is resolved,
    // because reporting it needs the database's logger.
    clearOut(pOut);
    *ppDb = lingdb_FromHandle(pDbWord, dbTag);
    if (*ppDb == nullptr) return kLdInvalidHandle;
    return needPointer(*ppDb, pOut);
}

// openOp, then the record of `id`.
template <typename T>
ResultCode openRecordOp(void *pDbWord, uint32_t dbTag, T *pOut, uint16_t id, LingDb **ppDb, LdRecord **ppRecord) {
    *ppRecord = nullptr;
    ResultCode rc = openOp(pDbWord, dbTag, pOut, ppDb);
    return rc_Ok(rc) ? findRecord(*ppDb, id, ppRecord) : rc;
}

// openRecordOp, then the field of `fieldId` (and, with `mustBeSet`, its set
// flag), checked for `pMethod`.
template <typename T>
ResultCode openFieldOp(void *pDbWord, uint32_t dbTag, T *pOut, uint16_t id, uint8_t fieldId, const char *pMethod,
                       bool mustBeSet, LingDb **ppDb, LdRecord **ppRecord, const LdFieldDef **ppDef) {
    // The stages run in a fixed order and the first failure decides the result: handle, output
    // pointer, record, field id and, if asked for, the set flag.
    ResultCode rc = openRecordOp(pDbWord, dbTag, pOut, id, ppDb, ppRecord);
    if (rc_Failed(rc)) return rc;
    return mustBeSet ? findSetField(*ppDb, *ppRecord, fieldId, pMethod, ppDef)
                     : findField(*ppDb, *ppRecord, fieldId, pMethod, ppDef);
}

uint32_t paramOr(const ServiceContext *pCtx, const char *pName, uint32_t fallback) {
    uint32_t value = 0;
    // Any failed look-up, not just a missing parameter, yields the fallback.
    return rc_Ok(paramc_GetUInt(pCtx->pParams, pName, &value)) ? value : fallback;
}

// Reads the parameters and sets up the empty pool; the database is empty
// (next id 1) and has no id table yet.
void configure(LingDb *pDb) {
    const ServiceContext *pCtx = pDb->pCtx;
    const uint32_t initial = paramOr(pCtx, "lingdbrecordinitialsize", 128);
    const uint32_t growBy = paramOr(pCtx, "lingdbrecordgrowbysize", 128);
    // The table always has room for the sentence's id and grows by at least
    // one entry, so a created id always has its slot.
    pDb->idCapacity = initial < 2 ? 2 : (initial > kMaxId + 1 ? kMaxId + 1 : initial);
    pDb->growBy = growBy < 1 ? 1 : growBy;
    // By default this leaves the 16-bit id range as the real limit; createRec checks both.
    pDb->maxRecords = paramOr(pCtx, "lingdbmaxrecords", 0xFFFFFFFFu);
    const uint32_t poolInitial = paramOr(pCtx, "lingdbrecpoolinitialsize", 10240);
    const uint32_t poolGrow = paramOr(pCtx, "lingdbrecpoolgrowsize", 4096);
    // Id 0 is skipped because it means "no record". LD_reset recognises a database without a
    // sentence by this value 1.
    pDb->nextId = 1;
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelDetail, 0,
                   "endMallocdID=%u, growBySize=%u, maxRecords=%u, recPoolInitial=%u, recPoolGrow=%u, "
                   "currentSentID=%u",
                   pDb->idCapacity, pDb->growBy, pDb->maxRecords, poolInitial, poolGrow, pDb->nextId);
    ldheap_Init(&pDb->pool, pCtx->pHeap, "records/fields", poolInitial, poolGrow);
}

// Stands in two slots of the operation table: a valid handle is told the operation is not
// supported.
ResultCode reserved1(void *pDbWord, uint32_t dbTag) {
    return lingdb_FromHandle(pDbWord, dbTag) != nullptr ? kLdNotSupported : kLdInvalidHandle;
}
// Accepts a valid handle and does nothing with it.
ResultCode reserved2(void *pDbWord, uint32_t dbTag) {
    return lingdb_FromHandle(pDbWord, dbTag) != nullptr ? kOk : kLdInvalidHandle;
}

// Filled by position, so the order must follow LingDbInterface; two entries of the same signature,
// such as LD_next and LD_prev, could be swapped without a compile error. LD_getWordTypeName has no
// slot here and is called directly.
constexpr LingDbInterface kInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, &lingdb_ObjOpen, &lingdb_ObjClose, &lingdb_ObjReopen},
    &LD_reset,
    &LD_clear,
    &LD_createChild,
    &LD_createNext,
    &LD_createPrev,
    &LD_findParent,
    &LD_findChild,
    &LD_next,
    &LD_nextInSent,
    &LD_prev,
    &LD_prevInSent,
    &LD_findNthRec,
    &LD_enquireChild,
    &LD_writeField,
    &LD_readField,
    &LD_readDirectField,
    &LD_enquireField,
    &LD_deleteRec,
    &LD_dump,
    &LD_isChanged,
    &LD_clearChanged,
    &reserved1,
    &reserved2,
    &reserved1,
    &LD_getRecTypeName,
    &LD_getTokenTypeName,
};

}  // namespace

// --- Shared with the dump ---------------------------------------------------

const LdRecordDef *lingdb_RecordDef(uint32_t type) {
    // A type outside sentence to token gives null, so a caller with an unchecked type has to test
    // the result.
    return (type >= LD_SENTENCE_REC && type <= LD_TOKEN_REC) ? &kRecordDefs[type] : nullptr;
}

// Takes a 32-bit id and checks it against the next id, which never exceeds the table's capacity,
// so the index stays in range. The slot of a deleted record is null, which makes the result the
// same as for an id never given out.
LdRecord *lingdb_Record(const LingDb *pDb, uint32_t id) {
    if (id == 0 || id >= pDb->nextId || pDb->ppIds == nullptr) return nullptr;
    return pDb->ppIds[id];
}

// Chains have no fixed slot: whichever child type was created first takes slot 0, so the head must
// be found by its type.
LdRecord *lingdb_ChainHead(const LdRecord *pRecord, uint32_t type) {
    for (LdRecord *pHead : pRecord->apHeads)
        if (pHead != nullptr && pHead->type == type) return pHead;
    return nullptr;
}

LingDb *lingdb_FromHandle(void *pDb, uint32_t dbTag) {
    return rc_Ok(handle_Validate(pDb, dbTag, kTagLingDb, sizeof(LingDb))) ? static_cast<LingDb *>(pDb) : nullptr;
}

// --- Lifecycle --------------------------------------------------------------

ResultCode lingdb_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kInterface.common, Module::LingDb, ppIface);
}

ResultCode lingdb_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phDatabase) {
    if (phDatabase == nullptr) return kLdInvalidArg;
    *phDatabase = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "LINGDB ObjOpen: Begin");
    auto *pDb = static_cast<LingDb *>(heap_Calloc(pCtx->pHeap, 1, sizeof(LingDb)));
    if (pDb == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgOutOfMemory, nullptr);
        rc = kLdNoMemory;
    } else {
        // The context must be in place before configure reads its parameters and before LD_reset
        // uses its heap and logger. LD_reset then creates the sentence, so a fresh database starts
        // with next id 2.
        pDb->hContext = HandlePair{pContext, contextTag};
        pDb->pCtx = pCtx;
        configure(pDb);
        rc = LD_reset(pDb, kTagLingDb);
        if (rc_Failed(rc)) {
            // Closing through the normal path also releases the pool and an id table that may
            // already exist. The caller's handle is filled in only on success and otherwise stays
            // null.
            lingdb_ObjClose(pDb, kTagLingDb);
        } else {
            *phDatabase = HandlePair{pDb, kTagLingDb};
        }
    }
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "LINGDB ObjOpen: End (%x)", rc);
    return rc;
}

ResultCode lingdb_ObjClose(void *pDbWord, uint32_t dbTag) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb == nullptr) return kLdInvalidHandle;
    // Logger and heap are kept in locals because the database record, which leads to both, is
    // wiped and freed before the last use of either.
    Logger *pLogger = loggerOf(pDb);
    Heap *pHeap = pDb->pCtx->pHeap;
    log_Diagnostic(pLogger, kTag, kLogLevelTrace, 0, "LINGDB ObjClose: Begin");
    ldheap_Free(&pDb->pool, pLogger);
    heap_Free(pHeap, pDb->ppIds);
    std::memset(pDb, 0, sizeof(*pDb));
    heap_Free(pHeap, pDb);
    log_Diagnostic(pLogger, kTag, kLogLevelTrace, 0, "LINGDB ObjClose: End (%x)", kOk);
    return kOk;
}

// Checks the handle and logs, but leaves records and settings as they are; emptying the database
// takes LD_clear and LD_reset.
ResultCode lingdb_ObjReopen(void *pDbWord, uint32_t dbTag) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb == nullptr) return kLdInvalidHandle;
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelTrace, 0, "LINGDB ObjReopen: Begin");
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelTrace, 0, "LINGDB ObjReopen: End (%x)", kOk);
    return kOk;
}

ResultCode LD_reset(void *pDbWord, uint32_t dbTag) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb == nullptr) return kLdInvalidHandle;
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelTrace, 0, "LINGDB LD_reset: Begin");
    ResultCode rc = kOk;
    // The next id tells the state. 1 means empty, so the sentence is created; 2 means only the
    // sentence was ever created, and it is kept with any fields already written to it. Anything
    // higher is refused, even if the words have been deleted again, since deletion does not lower
    // the next id.
    if (pDb->nextId == 1) {
        if (pDb->ppIds == nullptr) {
            pDb->ppIds = static_cast<LdRecord **>(heap_Calloc(pDb->pCtx->pHeap, pDb->idCapacity, sizeof(LdRecord *)));
        }
        if (pDb->ppIds == nullptr) {
            rc = fail(pDb, kMsgOutOfMemory, kLdNoMemory);
        } else {
            // The id table survives LD_clear and is reused, so it is allocated only once. If
            // creating the sentence fails, the next id remains 1 and a later LD_reset can try
            // again.
            ldheap_Reset(&pDb->pool, loggerOf(pDb));
            LdRecord *pSentence = nullptr;
            rc = createRec(pDb, LD_SENTENCE_REC, &pSentence);
        }
    } else if (pDb->nextId != 2) {
        rc = fail(pDb, kMsgResetNonEmpty, kLdResetNonEmpty);
    }
    // Creating the sentence sets the changed flag, so it has to be cleared afterwards for the
    // reset database to count as unchanged.
    if (rc_Ok(rc)) pDb->changed = 0;
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelTrace, 0, "LINGDB LD_reset: End (%x)", rc);
    return rc;
}

// Leaves the database without even a sentence. Until LD_reset creates it again, LD_createChild
// finds no parent and fails. All ids and all pointers obtained from LD_readDirectField are void
// after this call.
ResultCode LD_clear(void *pDbWord, uint32_t dbTag) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb == nullptr) return kLdInvalidHandle;
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelTrace, 0, "LINGDB LD_clear: Begin");
    if (pDb->ppIds != nullptr) {
        ldheap_Reset(&pDb->pool, loggerOf(pDb));
        // Only slots below the next id can have been filled, so clearing those is enough, however
        // far the table has grown.
        std::memset(pDb->ppIds, 0, pDb->nextId * sizeof(LdRecord *));
    }
    pDb->nextId = 1;
    pDb->changed = 0;
    log_Diagnostic(loggerOf(pDb), kTag, kLogLevelTrace, 0, "LINGDB LD_clear: End (%x)", kOk);
    return kOk;
}

// --- Creation and navigation --------------------------------------------------

ResultCode LD_createChild(void *pDbWord, uint32_t dbTag, uint16_t childType, uint16_t parentId, uint16_t *pNewId) {
    LingDb *pDb = nullptr;
    ResultCode rc = openOp(pDbWord, dbTag, pNewId, &pDb);
    if (rc_Failed(rc)) return rc;
    // Catches the sentence type and the zero type with their own code. Types above token pass this
    // test and fail at the parent check below, because parentTypeOf gives them a type no record
    // has.
    if (childType < LD_WORD_REC) {
        log_Error(loggerOf(pDb), kTag, kMsgBadChildKey, "%s%u", "childType", static_cast<unsigned>(childType));
        return kLdBadChildKey;
    }
    LdRecord *pParent = nullptr;
    rc = findRecord(pDb, parentId, &pParent);
    if (rc_Failed(rc)) return rc;
    if (pParent->type != parentTypeOf(childType)) {
        log_Error(loggerOf(pDb), kTag, kMsgBadChildParent, "%s%u%s%u", "childType", static_cast<unsigned>(childType),
                  "parentType", static_cast<unsigned>(pParent->type));
        return kLdBadChildParent;
    }
    return createChild(pDb, childType, pParent, pNewId);
}

// Inserts directly behind the given record, and the new one has the same type. With words 2 and 4
// in a chain, creating next to 2 puts the new word between them.
ResultCode LD_createNext(void *pDbWord, uint32_t dbTag, uint16_t id, uint16_t *pNewId) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    ResultCode rc = openRecordOp(pDbWord, dbTag, pNewId, id, &pDb, &pRecord);
    if (rc_Failed(rc)) return rc;
    if (pRecord->type == LD_SENTENCE_REC) return fail(pDb, kMsgSecondSentenceNext, kLdSecondSentenceNext);
    return createAfter(pDb, pRecord, pNewId);
}

ResultCode LD_createPrev(void *pDbWord, uint32_t dbTag, uint16_t id, uint16_t *pNewId) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    ResultCode rc = openRecordOp(pDbWord, dbTag, pNewId, id, &pDb, &pRecord);
    if (rc_Failed(rc)) return rc;
    if (pRecord->type == LD_SENTENCE_REC) return fail(pDb, kMsgSecondSentencePrev, kLdSecondSentencePrev);
    // Inserting before a record is inserting after its predecessor. Without a predecessor the
    // record is the head of its chain, and createChild places the new one in front of it.
    if (pRecord->pPrev != nullptr) return createAfter(pDb, pRecord->pPrev, pNewId);
    if (pRecord->pParent == nullptr) return failRecord(pDb, kMsgNoParent, kLdNoParent, "LD_createPrev", pRecord);
    return createChild(pDb, pRecord->type, pRecord->pParent, pNewId);
}

ResultCode LD_findParent(void *pDbWord, uint32_t dbTag, uint16_t id, uint16_t *pParentId) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    ResultCode rc = openRecordOp(pDbWord, dbTag, pParentId, id, &pDb, &pRecord);
    // The sentence has no parent, which is answered with id 0 and success.
    if (rc_Ok(rc)) *pParentId = idOf(pRecord->pParent);
    return rc;
}

ResultCode LD_findChild(void *pDbWord, uint32_t dbTag, uint16_t childType, uint16_t parentId, uint16_t *pChildId) {
    LingDb *pDb = nullptr;
    ResultCode rc = openOp(pDbWord, dbTag, pChildId, &pDb);
    if (rc_Failed(rc)) return rc;
    // The sentence is a child of nothing, so parentId is ignored for it. The answer is 1, or 0
    // after LD_clear while the sentence does not exist.
    if (childType == LD_SENTENCE_REC) {
        *pChildId = idOf(lingdb_Record(pDb, 1));
        return kOk;
    }
    LdRecord *pParent = nullptr;
    rc = findParentOf(pDb, childType, parentId, "LD_findChild", &pParent);
    if (rc_Failed(rc)) return rc;
    const LdRecord *pHead = lingdb_ChainHead(pParent, childType);
    // Here a missing chain is an error that gets logged. Callers that merely want to know whether
    // there is a child use LD_enquireChild, which answers 0 and succeeds.
    if (pHead == nullptr) return failChild(pDb, kMsgChildMissing, kLdChildMissing, childType, pParent);
    *pChildId = pHead->id;
    return kOk;
}

ResultCode LD_enquireChild(void *pDbWord, uint32_t dbTag, uint16_t childType, uint16_t parentId,
                           uint16_t *pChildId) {
    LingDb *pDb = nullptr;
    ResultCode rc = openOp(pDbWord, dbTag, pChildId, &pDb);
    if (rc_Failed(rc)) return rc;
    // Unlike LD_findChild, this answers 1 without looking whether the sentence exists at the
    // moment.
    if (childType == LD_SENTENCE_REC) {
        *pChildId = 1;
        return kOk;
    }
    LdRecord *pParent = nullptr;
    rc = findParentOf(pDb, childType, parentId, "LD_enquireChild", &pParent);
    if (rc_Ok(rc)) *pChildId = idOf(lingdb_ChainHead(pParent, childType));
    return rc;
}

namespace {

// LD_next, LD_prev and their InSent forms: the neighbour on one side; the
// InSent forms refuse a record that is neither word nor token at the end.
ResultCode neighbour(void *pDbWord, uint32_t dbTag, uint16_t id, bool forward, const char *pInSentMethod,
                     uint16_t *pOutId) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    ResultCode rc = openRecordOp(pDbWord, dbTag, pOutId, id, &pDb, &pRecord);
    if (rc_Failed(rc)) return rc;
    // Both ends of a chain give id 0, so a caller can walk until it reads 0.
    const LdRecord *pOther = forward ? pRecord->pNext : pRecord->pPrev;
    const bool inSentence = pRecord->type == LD_WORD_REC || pRecord->type == LD_TOKEN_REC;
    if (pOther == nullptr && pInSentMethod != nullptr && !inSentence)
        return failRecord(pDb, kMsgBadRecordType, kLdBadRecordType, pInSentMethod, pRecord);
    *pOutId = idOf(pOther);
    return kOk;
}

}  // namespace

// The null method name selects the plain form, in which the sentence simply has no neighbour; the
// InSent form passes its name and fails for the sentence.
ResultCode LD_next(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pNextId) {
    return neighbour(pDb, dbTag, id, true, nullptr, pNextId);
}
ResultCode LD_nextInSent(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pNextId) {
    return neighbour(pDb, dbTag, id, true, "LD_nextInSent", pNextId);
}
ResultCode LD_prev(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pPrevId) {
    return neighbour(pDb, dbTag, id, false, nullptr, pPrevId);
}
ResultCode LD_prevInSent(void *pDb, uint32_t dbTag, uint16_t id, uint16_t *pPrevId) {
    return neighbour(pDb, dbTag, id, false, "LD_prevInSent", pPrevId);
}

// Counts words from 1 in chain order, which need not be id order. With the chain 3, 2 the first
// word is 3, the second is 2, and n = 3 gives id 0 with success. A sentence without words fails
// with kLdChildMissing, even for n = 0.
ResultCode LD_findNthRec(void *pDbWord, uint32_t dbTag, uint16_t recordType, uint32_t n, uint16_t *pId) {
    LingDb *pDb = nullptr;
    ResultCode rc = openOp(pDbWord, dbTag, pId, &pDb);
    if (rc_Failed(rc)) return rc;
    if (recordType != LD_SENTENCE_REC && recordType != LD_WORD_REC) {
        log_Error(loggerOf(pDb), kTag, kMsgNoWordRecord, "%s%u", "recordType", static_cast<unsigned>(recordType));
        return kLdBadRecordType;
    }
    uint16_t first = 0;
    rc = LD_findChild(pDbWord, dbTag, recordType, 1, &first);
    if (rc_Failed(rc) || recordType == LD_SENTENCE_REC || n == 0) {
        *pId = recordType == LD_SENTENCE_REC ? first : 0;
        return rc;
    }
    const LdRecord *pWord = lingdb_Record(pDb, first);
    for (uint32_t i = 1; i < n && pWord != nullptr; ++i) pWord = pWord->pNext;
    *pId = idOf(pWord);
    return kOk;
}

// --- Fields -------------------------------------------------------------------

ResultCode LD_writeField(void *pDbWord, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t count,
                         const void *pData, uint16_t *pWritten) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    const LdFieldDef *pDef = nullptr;
    ResultCode rc =
        openFieldOp(pDbWord, dbTag, pWritten, id, fieldId, "LD_writeField", false, &pDb, &pRecord, &pDef);
    // A null data pointer is accepted only together with count 0.
    if (rc_Ok(rc) && count > 0) rc = needPointer(pDb, pData);
    if (rc_Failed(rc)) return rc;
    LdField *pField = &pRecord->fields()[fieldId];
    uint16_t written = count;
    if (pDef->kind == LdFieldKind::Fixed) {
        // A fixed field holds one element, so any larger count is reduced to 1 and reported that
        // way in *pWritten. The source must provide the full element size, for example 4 bytes for
        // LD_W_TYPE.
        written = count > 0 ? 1 : 0;
        if (written > 0) std::memcpy(&pField->value, pData, pDef->elementSize);
    } else {
        void *pBlock = nullptr;
        // The copy is complete before the field is touched, so running out of memory leaves the
        // old value intact, and the source may be the field's own current block. The replaced
        // block is not returned to the pool here, so repeated writes use up pool space until the
        // next clear.
        rc = copyBlock(pDb, pDef, count, pData, &pBlock);
        if (rc_Failed(rc)) return rc;
        pField->value.pBlock = pBlock;
        pField->count = count;
    }
    // Shifting and combining happen in int, hence the cast back to the 16-bit mask.
    pRecord->setMask = static_cast<uint16_t>(pRecord->setMask | (1u << fieldId));
    pDb->changed = 1;
    *pWritten = written;
    return kOk;
}

ResultCode LD_readField(void *pDbWord, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t maxCount,
                        void *pBuffer, uint16_t *pRead) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    const LdFieldDef *pDef = nullptr;
    ResultCode rc = openFieldOp(pDbWord, dbTag, pRead, id, fieldId, "LD_readField", true, &pDb, &pRecord, &pDef);
    if (rc_Failed(rc)) return rc;
    LdField *pField = &pRecord->fields()[fieldId];
    const uint16_t stored = countOf(pField, pDef);
    // A value longer than the buffer is cut without an error: with 10 elements stored and room for
    // 4, 4 are copied and *pRead is 4. A string cut this way has no terminator.
    const uint16_t n = stored < maxCount ? stored : maxCount;
    // The buffer may be null when there is nothing to copy.
    if (n > 0) {
        rc = needPointer(pDb, pBuffer);
        if (rc_Failed(rc)) return rc;
        // Markers are copied as plain structures, so their string pointers lead into the pool and
        // last only as long as its contents.
        std::memcpy(pBuffer, valueOf(pField, pDef), static_cast<size_t>(n) * pDef->elementSize);
    }
    *pRead = n;
    return kOk;
}

ResultCode LD_readDirectField(void *pDbWord, uint32_t dbTag, uint16_t id, uint8_t fieldId, void **ppData,
                              uint16_t *pCount) {
    // openFieldOp clears just the one output it is given, so the count is cleared here first to
    // make both read as empty on any failure.
    clearOut(pCount);
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    const LdFieldDef *pDef = nullptr;
    ResultCode rc = openFieldOp(pDbWord, dbTag, ppData, id, fieldId, "LD_readDirectField", true, &pDb, &pRecord, &pDef);
    if (rc_Ok(rc)) rc = needPointer(pDb, pCount);
    if (rc_Failed(rc)) return rc;
    // The caller gets a pointer to the stored value itself, with no copy. After a later write, a
    // pointer to a variable field still shows the old block, while one to a fixed field shows the
    // new value.
    LdField *pField = &pRecord->fields()[fieldId];
    *ppData = valueOf(pField, pDef);
    *pCount = countOf(pField, pDef);
    return kOk;
}

ResultCode LD_enquireField(void *pDbWord, uint32_t dbTag, uint16_t id, uint8_t fieldId, uint16_t *pSet) {
    LingDb *pDb = nullptr;
    LdRecord *pRecord = nullptr;
    const LdFieldDef *pDef = nullptr;
    // The set flag is the answer here, so it is not required; a field id unknown to the record
    // type still fails.
    ResultCode rc = openFieldOp(pDbWord, dbTag, pSet, id, fieldId, "LD_enquireField", false, &pDb, &pRecord, &pDef);
    if (rc_Ok(rc)) *pSet = pRecord->isSet(fieldId) ? 1 : 0;
    return rc;
}

ResultCode LD_deleteRec(void *pDbWord, uint32_t dbTag, uint16_t id) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb == nullptr) return kLdInvalidHandle;
    LdRecord *pRecord = nullptr;
    ResultCode rc = findRecord(pDb, id, &pRecord);
    if (rc_Failed(rc)) return rc;
    // Without its sentence the request would have nothing to hold its words
    // and tokens, and LD_reset would refuse to make a new one: refused.
    if (pRecord->type == LD_SENTENCE_REC)
        return failRecord(pDb, kMsgDeleteSentence, kLdDeleteSentence, "LD_deleteRec", pRecord);
    // Unlinking comes first because it is the step that can fail, and then the id still works.
    // Afterwards the id resolves to nothing and is not given out again until LD_clear; the
    // record's memory stays in the pool.
    rc = unlinkRecord(pDb, pRecord);
    if (rc_Failed(rc)) return rc;
    pDb->changed = 1;
    dropRecord(pDb, pRecord);
    return kOk;
}

// --- Changed flag and names -----------------------------------------------------

ResultCode LD_isChanged(void *pDbWord, uint32_t dbTag, uint32_t *pChanged) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    // An invalid handle is not an error here and leaves *pChanged untouched, so callers should set
    // it beforehand.
    if (pDb == nullptr) return kOk;
    ResultCode rc = needPointer(pDb, pChanged);
    if (rc_Ok(rc)) *pChanged = pDb->changed;
    return rc;
}

// The flag is set again by the next record created or deleted or the next field written. An
// invalid handle is ignored.
ResultCode LD_clearChanged(void *pDbWord, uint32_t dbTag) {
    LingDb *pDb = lingdb_FromHandle(pDbWord, dbTag);
    if (pDb != nullptr) pDb->changed = 0;
    return kOk;
}

ResultCode LD_getRecTypeName(uint32_t type, const char **ppName) { return nameOf(kRecordTypeNames, type, ppName); }
ResultCode LD_getTokenTypeName(uint32_t type, const char **ppName) { return nameOf(kTokenTypeNames, type, ppName); }
ResultCode LD_getWordTypeName(uint32_t type, const char **ppName) { return nameOf(kWordTypeNames, type, ppName); }

}  // namespace nlex
