// The entry store of the editable user dictionary.
//
// A `DctStore` works in one of two modes fixed at creation. Read-only, it
// works in place over a dictionary image (lexicon/edct_img.h) held by its
// owner, copying nothing but a descriptor per sub-dictionary. Read-write,
// every entry lives in sub-dictionaries, each a `StrMultiMap`, which grow and
// shrink and can be written back as an image. Entries are grouped into
// sub-dictionaries by their description (kind, encoding, variant, language,
// acoustic model, engine version); a key maps to any number of values in each
// sub-dictionary. Keys are NUL-terminated byte strings, compared byte for
// byte.
//
// Both modes answer look-ups and enumerations the same way: sub-dictionaries
// in store order, values in the order they were added (or stored), and a
// sub-dictionary that does not match or holds no key is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lexicon/dctcont.h"
#include "runtime/objrt.h"

namespace nlex {

inline constexpr uint32_t kStoreAny = 0xFFFFFFFF;  // kind, encoding or variant: unspecified / any
inline constexpr uint32_t kAcmodSize = 128;         // the acoustic-model field, NUL-padded
inline constexpr uint32_t kAcmodBuffer = kAcmodSize + 1;
inline constexpr uint32_t kRunValueMax = 0xFFFF;  // a value of a key with several values

// One value of a key.
struct StoreEntry {
    uint32_t kind;  // 0-3
    uint32_t encoding;
    uint32_t variant;
    const char *language;      // or null
    const uint8_t *acmod;      // kAcmodSize bytes NUL-padded (not always NUL-terminated), or null
    const char *engineVersion;  // or null
    const uint8_t *text;
    uint32_t length;
};

// What a look-up matches: kStoreAny and null match anything.
struct SearchSpec {
    uint32_t kind;
    uint32_t variant;
    const char *language;
    const uint8_t *acmod;  // kAcmodSize bytes or null
    const char *engineVersion;
};

// Description of one sub-dictionary (texts point behind the records of the
// block that holds them).
struct StoreInfoRecord {
    uint32_t kind;
    uint32_t variant;
    const char *language;
    const uint8_t *acmod;  // a kAcmodSize-byte copy
    const char *engineVersion;
};

struct SubDictionary {
    uint32_t keyCount;
    uint32_t entryCount;
    uint32_t kind;
    uint32_t encoding;
    uint32_t variant;
    char *language;
    uint8_t *acmod;  // kAcmodBuffer bytes
    char *engineVersion;
    StrMultiMap map;
    SubDictionary *pNext;
};

// A sub-dictionary of an image, validated when the read-only store was built.
struct RoSubDictionary {
    const uint8_t *pHeader;
    uint32_t keyWidth;  // 0: 8-bit keys (the only width a read-only store takes)
    uint32_t kind;
    uint32_t encoding;
    uint32_t variant;
    uint32_t keyCount;
    uint32_t entryCount;
    const char *language;
    const uint8_t *acmod;
    const char *engineVersion;
    const uint8_t *pKeyOffsets;  // keyCount + 1 u32
    const uint8_t *pKeys;
    uint32_t keyAreaSize;
    const uint8_t *pRecords;  // keyCount + 1 i32
    const uint8_t *pData;
    uint32_t dataSize;
    RoSubDictionary *pNext;
};

struct DctStore {
    char *headerText1;  // owned (read-write) or into the image (read-only); null when empty
    char *headerText2;
    uint32_t keyCount;    // distinct keys of the whole store
    uint32_t entryCount;  // values
    uint32_t readOnly;
    uint32_t openIterators;  // read-write enumerations open
    const Allocator *pAllocator;
    SubDictionary *pFirst;      // read-write
    RoSubDictionary *pRoFirst;  // read-only
};

struct DctStoreSummary {
    const char *headerText1;
    const char *headerText2;
    uint32_t keyCount;
    uint32_t entryCount;
};

// With an image of `imageSize` bytes (an optional prefix is recognised and,
// when scrambled, unscrambled in place); read-only mode needs one and works
// over it, so it must outlive the store.
EngineError dctstore_Create(const Allocator *pAlloc, uint8_t *pImage, uint32_t imageSize, uint32_t readOnly,
                            DctStore **ppStore);
EngineError dctstore_Destroy(DctStore *pStore);
// Adds the entries in order under the key, stopping at the first failure
// (earlier ones stay).
EngineError dctstore_AddEntries(DctStore *pStore, const char *pKey, const StoreEntry *pEntries, uint32_t count);
// Every value of the key in every matching sub-dictionary: null and 0 when
// none. Hand them back to dctstore_ReleaseEntries.
EngineError dctstore_Lookup(DctStore *pStore, const char *pKey, const SearchSpec *pSpec, StoreEntry **ppEntries,
                            uint32_t *pCount);
EngineError dctstore_ReleaseEntries(DctStore *pStore, StoreEntry *pEntries, uint32_t count);
EngineError dctstore_Remove(DctStore *pStore, const char *pKey);
// Appends an empty sub-dictionary described by the first six fields of
// `pDesc` (texts copied; no search for an equal one).
EngineError dctstore_AddSubDictionary(DctStore *pStore, const StoreEntry *pDesc);
EngineError dctstore_GetInfoList(DctStore *pStore, StoreInfoRecord **ppRecords, uint32_t *pCount);
EngineError dctstore_ReleaseInfoList(DctStore *pStore, StoreInfoRecord *pRecords, uint32_t count);
EngineError dctstore_GetSummaryData(DctStore *pStore, DctStoreSummary *pSummary);
EngineError dctstore_ReleaseSummaryData(DctStore *pStore, DctStoreSummary *pSummary);
// Size in: the buffer's capacity; out: the image size. A null buffer counts.
EngineError dctstore_WriteImage(DctStore *pStore, uint8_t *pBuffer, uint32_t *pSize);

// Enumeration: every key of every sub-dictionary with all its values (a key
// held by two sub-dictionaries comes twice).
struct DctStoreIter {
    const Allocator *pAllocator;
    DctStore *pStore;
    SubDictionary *pSub;      // read-write: the current sub-dictionary
    SmmIter keys;             // read-write: over its keys
    uint32_t keysOpen;        // 1 while `keys` holds a stack
    RoSubDictionary *pRoSub;  // read-only
    uint32_t roIndex;
    uint32_t first;  // 1 on the first key of a sub-dictionary
    uint32_t atEnd;
    char *pKeyCopy;  // of the last get
    StoreEntry *pEntries;
    uint32_t entryCount;
};

EngineError dctstore_IterCreate(const Allocator *pAlloc, DctStore *pStore, DctStoreIter **ppIter);
EngineError dctstore_IterIsEnd(DctStoreIter *pIter, uint32_t *pAtEnd);
// Any out pointer may be null. Read-write gives copies (valid until the
// next step), read-only pointers into the image.
EngineError dctstore_IterGet(DctStoreIter *pIter, const char **ppKey, StoreEntry **ppEntries, uint32_t *pCount,
                             uint32_t *pFirstOfSubDictionary);
EngineError dctstore_IterNext(DctStoreIter *pIter);
EngineError dctstore_IterDestroy(DctStoreIter *pIter);

// Shared with the image code.
// Both null, or both present and equal.
bool dctstore_SameText(const char *a, const char *b);
bool dctstore_SameAcmod(const uint8_t *a, const uint8_t *b);
// A copy of the first kAcmodSize bytes of `pField` (or of the NUL-padded
// text) in a zeroed kAcmodBuffer-byte block.
uint8_t *dctstore_CopyAcmod(const Allocator *pAlloc, const uint8_t *pField, EngineError *pErr);
char *dctstore_CopyText(const Allocator *pAlloc, const char *pText, EngineError *pErr);
// A new empty sub-dictionary appended to the chain.
EngineError dctstore_AppendSub(DctStore *pStore, const StoreEntry *pDesc, SubDictionary **ppSub);
void dctstore_FreeSub(const Allocator *pAlloc, SubDictionary *pSub);
// 1 when the sub-dictionary holds the key.
bool dctstore_SubHoldsKey(SubDictionary *pSub, const char *pKey);

}  // namespace nlex
