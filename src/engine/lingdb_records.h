// The linguistic database's records, field tables and object, shared by the
// operations (lingdb.cpp) and the dump (lingdb_dump.cpp). Private to the
// database.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/lingdb.h"
#include "engine/lingdb_pool.h"
#include "runtime/context.h"

namespace nlex {

// How a field keeps its value and how the dump prints it.
enum class LdFieldKind : uint8_t { Fixed, Variable };
enum class LdPrinter : uint8_t {
    Text,       // the stored bytes, as many as the count says
    TokenType,  // the u32 as a token type name
    WordType,   // the u32 as a word type name
    Bool,       // "true" / "false"
    U16,        // the u16 as a number
    Byte,       // the byte as a number 0-255
    String,     // at most 1024 bytes, up to an embedded NUL
    U16List,    // at most 32 numbers
    Markers,    // one line per PpMarker
};

struct LdFieldDef {
    const char *pName;
    LdFieldKind kind;
    uint8_t elementSize;
    LdPrinter printer;
};

struct LdRecordDef {
    const LdFieldDef *pFields;
    uint8_t fieldCount;
};

// The field table of a record type (1 to 3); null for any other type.
const LdRecordDef *lingdb_RecordDef(uint32_t type);

// One field of a record: a fixed value in place, or a variable block from
// the pool with its element count.
struct LdField {
    union {
        void *pBlock;
        uint32_t u32;
        uint16_t u16;
        uint8_t u8;
    } value;
    uint16_t count;
};

// A record, followed in the pool by its type's fields.
struct LdRecord {
    LdRecord *pParent;
    LdRecord *pNext;
    LdRecord *pPrev;
    LdRecord *apHeads[2];  // child chains, in the order they were first filled
    uint16_t id;
    uint8_t type;
    uint16_t setMask;  // bit n: field n has been written

    LdField *fields() { return reinterpret_cast<LdField *>(this + 1); }
    const LdField *fields() const { return reinterpret_cast<const LdField *>(this + 1); }
    bool isSet(uint8_t fieldId) const { return (setMask & (1u << fieldId)) != 0; }
};

static_assert(sizeof(LdRecord) % alignof(LdField) == 0, "fields follow the record header aligned");

struct LingDb {
    HandlePair hContext;
    const ServiceContext *pCtx;
    LdPool pool;
    uint32_t nextId;       // the id the next record gets; 1 while empty
    LdRecord **ppIds;      // id -> record, null for none; made by the first reset
    uint32_t idCapacity;   // entries of ppIds
    uint32_t growBy;       // id table growth step
    uint32_t maxRecords;   // the highest id that may be created
    uint32_t changed;
};

// The record of `id`, or null when the id is 0, not yet given or deleted.
LdRecord *lingdb_Record(const LingDb *pDb, uint32_t id);
// The head of the record's child chain of `type`, or null.
LdRecord *lingdb_ChainHead(const LdRecord *pRecord, uint32_t type);
// The database behind a handle pair, or null when the pair is not one.
LingDb *lingdb_FromHandle(void *pDb, uint32_t dbTag);

}  // namespace nlex
