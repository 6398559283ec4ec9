// The entry store of the editable user dictionary: creation, adding,
// removing, look-up and descriptions in both modes. The image code
// (edct_img.cpp) builds the read-only descriptors and loads and writes
// read-write stores.
//
// Look-ups copy in read-write mode (a value view into a multimap lives only
// until the next insertion) and point into the image in read-only mode.
#include "lexicon/dctstore.h"

#include <cstring>

#include "lexicon/dctstore_ro.h"
#include "lexicon/edct_img.h"

namespace nlex {

// A null and an empty text count as different here, because a null on either side matches nothing
// but another null.
bool dctstore_SameText(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

// All 128 bytes are compared, padding included, so two fields that read the same up to their first
// NUL still differ when the bytes behind it differ.
bool dctstore_SameAcmod(const uint8_t *a, const uint8_t *b) {
    if (a == nullptr || b == nullptr) return a == b;
    return memcmp(a, b, kAcmodSize) == 0;
}

// Reads a full 128 bytes from `pField` whatever it holds. The buffer's 129th byte stays 0 from the
// zeroed allocation, so even a field without a NUL gives a terminated copy.
uint8_t *dctstore_CopyAcmod(const Allocator *pAlloc, const uint8_t *pField, EngineError *pErr) {
    auto *pCopy = static_cast<uint8_t *>(mem_Calloc(pAlloc, 1, kAcmodBuffer, pErr));
    if (pCopy != nullptr) memcpy(pCopy, pField, kAcmodSize);
    return pCopy;
}

char *dctstore_CopyText(const Allocator *pAlloc, const char *pText, EngineError *pErr) {
    size_t n = strlen(pText);
    // The block takes n + 1 bytes in a 32-bit size; a length of 4294967295 would wrap that to 0.
    if (n >= UINT32_MAX) {
        *pErr = err_InvalidArg("text length");
        return nullptr;
    }
    auto *pCopy = static_cast<char *>(mem_Alloc(pAlloc, static_cast<uint32_t>(n) + 1, pErr));
    if (pCopy != nullptr) memcpy(pCopy, pText, n + 1);
    return pCopy;
}

namespace {

// A look-up matches a sub-dictionary of either mode by this one rule, so both
// modes give the same answers.
bool dctstore_SpecMatches(const SearchSpec *pSpec, uint32_t kind, uint32_t variant, const char *language,
                          const uint8_t *acmod, const char *engineVersion) {
    // Null is a wildcard on both sides of each text: a spec asking for language "en" also matches
    // a sub-dictionary that names no language. dctstore_Fits is stricter. The encoding takes no
    // part in the match.
    if (pSpec == nullptr) return true;
    // Here kStoreAny is a wildcard on the spec's side alone: a sub-dictionary whose own kind is
    // kStoreAny does not match a spec that asks for kind 1.
    if (pSpec->kind != kStoreAny && pSpec->kind != kind) return false;
    if (pSpec->variant != kStoreAny && pSpec->variant != variant) return false;
    if (pSpec->language != nullptr && language != nullptr && strcmp(pSpec->language, language) != 0) return false;
    if (pSpec->engineVersion != nullptr && engineVersion != nullptr &&
        strcmp(pSpec->engineVersion, engineVersion) != 0)
        return false;
    if (pSpec->acmod != nullptr && acmod != nullptr && memcmp(pSpec->acmod, acmod, kAcmodSize) != 0) return false;
    return true;
}

// Decides whether a new entry may join an existing sub-dictionary. kStoreAny is a wildcard on the
// sub-dictionary's side, while the three texts must agree exactly, null matching nothing but null.
// Looser texts would lose the entry's own description, since the values keep none of their own.
bool dctstore_Fits(const SubDictionary *pSub, const StoreEntry *pEntry) {
    if (pSub->kind != kStoreAny && pSub->kind != pEntry->kind) return false;
    if (pSub->encoding != kStoreAny && pSub->encoding != pEntry->encoding) return false;
    if (pSub->variant != kStoreAny && pSub->variant != pEntry->variant) return false;
    return dctstore_SameText(pSub->language, pEntry->language) &&
           dctstore_SameText(pSub->engineVersion, pEntry->engineVersion) &&
           dctstore_SameAcmod(pSub->acmod, pEntry->acmod);
}

// Grows the entry array by one.
EngineError dctstore_PushEntry(const Allocator *pAlloc, StoreEntry **ppEntries, uint32_t *pCount,
                               const StoreEntry *pEntry) {
    // Keeps (count + 1) * sizeof(StoreEntry) within the 32-bit size that mem_Realloc is given.
    if (*pCount >= UINT32_MAX / sizeof(StoreEntry)) return err_OutOfMemory("entry array");
    EngineError e = kErrNone;
    auto *pGrown = static_cast<StoreEntry *>(
        mem_Realloc(pAlloc, *ppEntries, static_cast<uint32_t>((*pCount + 1) * sizeof(StoreEntry)), &e));
    // The caller's array pointer and count are not touched on failure, so they still describe the
    // entries gathered before.
    if (pGrown == nullptr) return e;
    // A shallow copy: from here the array owns the blocks behind the entry's pointers. When the
    // push fails, the caller still owns them and has to free them.
    pGrown[*pCount] = *pEntry;
    *ppEntries = pGrown;
    ++*pCount;
    return kErrNone;
}

// The texts of a copied entry share one block laid out language, acmod,
// engine version; its start is the first of them present.
void *dctstore_TextBlock(const StoreEntry *pEntry) {
    // The tests must follow the order in which dctstore_CopyEntry lays out the block. In any other
    // order the pointer returned could lie inside the block and could not be freed. An entry with
    // no texts gives null.
    if (pEntry->language != nullptr) return const_cast<char *>(pEntry->language);
    if (pEntry->acmod != nullptr) return const_cast<uint8_t *>(pEntry->acmod);
    return const_cast<char *>(pEntry->engineVersion);
}

// Meant for entries made by dctstore_CopyEntry. Entries of a read-only store point into the image
// and must not come here.
void dctstore_FreeCopy(const Allocator *pAlloc, StoreEntry *pEntry) {
    mem_Free(pAlloc, dctstore_TextBlock(pEntry));
    mem_Free(pAlloc, const_cast<uint8_t *>(pEntry->text));
    *pEntry = StoreEntry{};
}

// A copy of one value of `pSub`: its description texts in one block, the
// value bytes (NUL-terminated, so that an empty value needs no empty block)
// in another.
EngineError dctstore_CopyEntry(const Allocator *pAlloc, const SubDictionary *pSub, const uint8_t *pValue,
                               uint32_t length, StoreEntry *pOut) {
    *pOut = StoreEntry{pSub->kind, pSub->encoding, pSub->variant, nullptr, nullptr, nullptr, nullptr, 0};
    // The sizes are summed in 64 bits so that the test below sees the true total. With language
    // "en", an acoustic model and no engine version it is 3 + 129 + 0 = 132 bytes.
    uint64_t languageSize = pSub->language != nullptr ? strlen(pSub->language) + 1 : 0;
    uint64_t acmodSize = pSub->acmod != nullptr ? kAcmodBuffer : 0;
    uint64_t versionSize = pSub->engineVersion != nullptr ? strlen(pSub->engineVersion) + 1 : 0;
    uint64_t total = languageSize + acmodSize + versionSize;
    // A length of UINT32_MAX is refused because the terminating NUL would wrap length + 1 to 0.
    if (total > UINT32_MAX || length == UINT32_MAX) return err_OutOfMemory("entry copy");
    EngineError e = kErrNone;
    auto *pText = static_cast<uint8_t *>(mem_Alloc(pAlloc, length + 1, &e));
    if (pText == nullptr) return e;
    memcpy(pText, pValue, length);
    pText[length] = 0;
    if (total != 0) {
        auto *pBlock = static_cast<uint8_t *>(mem_Alloc(pAlloc, static_cast<uint32_t>(total), &e));
        // `pOut` holds no pointer yet, so the value block has to be freed here; the caller gets an
        // entry that owns nothing.
        if (pBlock == nullptr) {
            mem_Free(pAlloc, pText);
            return e;
        }
        uint8_t *p = pBlock;
        if (languageSize != 0) {
            memcpy(p, pSub->language, languageSize);
            pOut->language = reinterpret_cast<char *>(p);
            p += languageSize;
        }
        if (acmodSize != 0) {
            // Copies 129 bytes, which relies on the sub-dictionary's field being a kAcmodBuffer
            // block as dctstore_CopyAcmod makes it. The copy thus ends in a NUL as well.
            memcpy(p, pSub->acmod, kAcmodBuffer);
            pOut->acmod = p;
            p += acmodSize;
        }
        if (versionSize != 0) {
            memcpy(p, pSub->engineVersion, versionSize);
            pOut->engineVersion = reinterpret_cast<char *>(p);
        }
    }
    // Set after both allocations have succeeded, so a failed copy leaves no dangling text pointer.
    pOut->text = pText;
    pOut->length = length;
    return kErrNone;
}

// Appends copies of every value of the key in `pSub`.
EngineError dctstore_CollectSub(DctStore *pStore, SubDictionary *pSub, const char *pKey, StoreEntry **ppEntries,
                                uint32_t *pCount) {
    // smm_Find steps through the values of a key by the cursor kept in the map. It must be idle
    // before the first call so that the walk starts at the key's first value.
    pSub->map.cursor = kSmmCursorIdle;
    EngineError e = kErrNone;
    SmmView view{};
    do {
        uint32_t notFound = 0;
        e = smm_Find(&pSub->map, pKey, &view, &notFound);
        // A key that is not held ends the loop with `e` still kErrNone, so nothing is appended and
        // no error is reported.
        if (e != kErrNone || notFound) break;
        StoreEntry copy{};
        e = dctstore_CopyEntry(pStore->pAllocator, pSub, view.value, view.length, &copy);
        if (e != kErrNone) break;
        e = dctstore_PushEntry(pStore->pAllocator, ppEntries, pCount, &copy);
        // The copy did not reach the array, so it is freed here. Entries appended earlier stay in
        // the array for dctstore_Lookup to release.
        if (e != kErrNone) {
            dctstore_FreeCopy(pStore->pAllocator, &copy);
            break;
        }
    } while (view.more);
    // The loop can break off between two values, so the cursor is put back for the next user of
    // the map.
    pSub->map.cursor = kSmmCursorIdle;
    return e;
}

// The value count of the key in `pSub` and whether one of them is longer
// than a run can hold.
void dctstore_KeyValues(SubDictionary *pSub, const char *pKey, uint32_t *pCount, bool *pLong) {
    *pCount = 0;
    *pLong = false;
    // Walks the values as dctstore_CollectSub does, but copies nothing.
    pSub->map.cursor = kSmmCursorIdle;
    SmmView view{};
    do {
        uint32_t notFound = 0;
        if (smm_Find(&pSub->map, pKey, &view, &notFound) != kErrNone || notFound) break;
        ++*pCount;
        // A value of 65535 bytes still fits a run; one of 65536 does not.
        if (view.length > kRunValueMax) *pLong = true;
    } while (view.more);
    pSub->map.cursor = kSmmCursorIdle;
}

// Asks the sub-dictionaries in turn, because the store's key count takes a key held by several of
// them as one.
bool dctstore_StoreHoldsKey(DctStore *pStore, const char *pKey) {
    for (SubDictionary *pSub = pStore->pFirst; pSub != nullptr; pSub = pSub->pNext)
        if (dctstore_SubHoldsKey(pSub, pKey)) return true;
    return false;
}

// Puts one value into the first sub-dictionary of the chain that fits, or into a new one at the
// end. The counters change after the insertion has succeeded, and a sub-dictionary made for a
// failed insertion is taken away again, so a refused entry leaves the store as it was.
EngineError dctstore_AddEntry(DctStore *pStore, const char *pKey, const StoreEntry *pEntry) {
    // An entry of kind 0 needs text that does not start with a NUL; other kinds may carry an empty
    // value.
    if (pEntry->kind == 0 && (pEntry->length == 0 || pEntry->text == nullptr || pEntry->text[0] == 0))
        return err_InvalidData("Unexpected Data!");
    if (pEntry->length != 0 && pEntry->text == nullptr) return err_InvalidArg("pEntries");
    SubDictionary *pSub = pStore->pFirst;
    while (pSub != nullptr && !dctstore_Fits(pSub, pEntry)) pSub = pSub->pNext;
    // Remembers that the sub-dictionary is new: it then holds no values to check, and it must be
    // undone if the insertion fails.
    bool created = false;
    if (pSub == nullptr) {
        EngineError e = dctstore_AppendSub(pStore, pEntry, &pSub);
        if (e != kErrNone) return e;
        created = true;
    }
    // A key with several values keeps them in a run of u16 lengths.
    uint32_t held = 0;
    bool heldLong = false;
    if (!created) dctstore_KeyValues(pSub, pKey, &held, &heldLong);
    // A value alone under its key may be longer than 65535 bytes. Once a key holds one of 70000
    // bytes, even a second value of 1 byte is refused; so is a long value for a key that already
    // has a short one. No sub-dictionary was created on this path, so there is nothing to undo.
    if (held != 0 && (heldLong || pEntry->length > kRunValueMax))
        return err_InvalidArg("value too long for a key with several values");
    // Must be asked before the insertion, after which the key would be found in any case.
    bool newToStore = !dctstore_StoreHoldsKey(pStore, pKey);
    uint32_t isNew = 0;
    EngineError e = smm_Insert(&pSub->map, pKey, pEntry->text, pEntry->length, &isNew);
    if (e != kErrNone) {
        if (created) {
            // Take the empty sub-dictionary back off the chain's end.
            SubDictionary **ppLink = &pStore->pFirst;
            while (*ppLink != pSub) ppLink = &(*ppLink)->pNext;
            *ppLink = nullptr;
            // dctstore_FreeSub does not unlink, hence the loop above. Ending the chain with null
            // is enough, because dctstore_AppendSub put the new one last.
            dctstore_FreeSub(pStore->pAllocator, pSub);
        }
        return e;
    }
    // A sub-dictionary with all three values open takes on those of the first entry added to it.
    // If that entry is of kind 2, one of kind 1 no longer fits afterwards. With just one or two
    // values open, they stay open.
    if (created || (pSub->kind == kStoreAny && pSub->encoding == kStoreAny && pSub->variant == kStoreAny)) {
        pSub->kind = pEntry->kind;
        pSub->encoding = pEntry->encoding;
        pSub->variant = pEntry->variant;
    }
    // The two key counts can move apart: a key already held by one sub-dictionary and now added to
    // another raises the second one's count but not the store's.
    if (isNew) pSub->keyCount++;
    pSub->entryCount++;
    pStore->entryCount++;
    if (newToStore) pStore->keyCount++;
    return kErrNone;
}

// One description of either mode, for the info list.
struct StoreDesc {
    uint32_t kind;
    uint32_t variant;
    // The three pointers are borrowed from the sub-dictionary; dctstore_PlaceInfo copies what they
    // point to.
    const char *language;
    const uint8_t *acmod;
    const char *engineVersion;
};

// Walks the descriptions; with a null block only sizes them.
uint64_t dctstore_PlaceInfo(const StoreDesc *pDesc, StoreInfoRecord *pRecord, uint8_t **ppText) {
    // One function serves both walks, so the size counted and the bytes written cannot drift
    // apart. With language "en", an acoustic model and no engine version it returns the record
    // size + 3 + 128.
    uint64_t size = sizeof(StoreInfoRecord);
    const char *texts[2] = {pDesc->language, pDesc->engineVersion};
    const char *placed[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; i++) {
        // An absent text takes no space, and its pointer in the record stays null.
        if (texts[i] == nullptr) continue;
        size_t n = strlen(texts[i]) + 1;
        size += n;
        if (pRecord != nullptr) {
            memcpy(*ppText, texts[i], n);
            placed[i] = reinterpret_cast<const char *>(*ppText);
            *ppText += n;
        }
    }
    const uint8_t *acmod = nullptr;
    if (pDesc->acmod != nullptr) {
        // No NUL is added behind the 128 bytes, so a reader has to bound the field by kAcmodSize.
        size += kAcmodSize;
        if (pRecord != nullptr) {
            memcpy(*ppText, pDesc->acmod, kAcmodSize);
            acmod = *ppText;
            *ppText += kAcmodSize;
        }
    }
    if (pRecord != nullptr) *pRecord = StoreInfoRecord{pDesc->kind, pDesc->variant, placed[0], acmod, placed[1]};
    return size;
}

}  // namespace

// Failure counts as not held. The cursor is reset on both sides of the call, since a key with
// several values can leave it in the middle of them.
bool dctstore_SubHoldsKey(SubDictionary *pSub, const char *pKey) {
    pSub->map.cursor = kSmmCursorIdle;
    SmmView view{};
    uint32_t notFound = 1;
    EngineError e = smm_Find(&pSub->map, pKey, &view, &notFound);
    pSub->map.cursor = kSmmCursorIdle;
    return e == kErrNone && !notFound;
}

EngineError dctstore_AppendSub(DctStore *pStore, const StoreEntry *pDesc, SubDictionary **ppSub) {
    const Allocator *pAlloc = pStore->pAllocator;
    EngineError e = kErrNone;
    // The zeroed block lets dctstore_FreeSub run on a half-built sub-dictionary: fields not
    // reached yet are null.
    auto *pSub = static_cast<SubDictionary *>(mem_Calloc(pAlloc, 1, sizeof(SubDictionary), &e));
    if (pSub == nullptr) return e;
    pSub->kind = pDesc->kind;
    pSub->encoding = pDesc->encoding;
    pSub->variant = pDesc->variant;
    if (pDesc->language != nullptr) pSub->language = dctstore_CopyText(pAlloc, pDesc->language, &e);
    // Each step runs only while `e` is still clear, so the first error is the one returned.
    if (e == kErrNone && pDesc->acmod != nullptr) pSub->acmod = dctstore_CopyAcmod(pAlloc, pDesc->acmod, &e);
    if (e == kErrNone && pDesc->engineVersion != nullptr)
        pSub->engineVersion = dctstore_CopyText(pAlloc, pDesc->engineVersion, &e);
    if (e == kErrNone) {
        e = smm_Init(&pSub->map, pAlloc, 10000, 50000);
        // Clears whatever the failed set-up left, so that dctstore_FreeSub sees a null pTree and
        // does not destroy the map.
        if (e != kErrNone) pSub->map = StrMultiMap{};
    }
    if (e != kErrNone) {
        dctstore_FreeSub(pAlloc, pSub);
        return e;
    }
    // Linked last, when nothing can fail any more. Appending at the end keeps the order that
    // look-ups and enumerations follow.
    SubDictionary **ppLink = &pStore->pFirst;
    while (*ppLink != nullptr) ppLink = &(*ppLink)->pNext;
    *ppLink = pSub;
    *ppSub = pSub;
    return kErrNone;
}

// The sub-dictionary must be out of the chain already, or the chain is about to be dropped. A null
// pTree marks a map that was not set up.
void dctstore_FreeSub(const Allocator *pAlloc, SubDictionary *pSub) {
    if (pSub->map.pTree != nullptr) smm_Destroy(&pSub->map);
    mem_Free(pAlloc, pSub->language);
    mem_Free(pAlloc, pSub->acmod);
    mem_Free(pAlloc, pSub->engineVersion);
    mem_Free(pAlloc, pSub);
}

EngineError dctstore_Create(const Allocator *pAlloc, uint8_t *pImage, uint32_t imageSize, uint32_t readOnly,
                            DctStore **ppStore) {
    if (ppStore == nullptr) return err_InvalidArg("ppStore");
    *ppStore = nullptr;
    if (pAlloc == nullptr) return err_InvalidArg("pAlloc");
    // Done for both modes before anything reads the image: the call gets the addresses of pointer
    // and size, so the code below works with what it leaves in them.
    if (pImage != nullptr) {
        uint32_t prefixed = 0;
        EngineError e = img_StripPrefix(&pImage, &imageSize, &prefixed);
        if (e != kErrNone) return e;
    }
    if (readOnly) {
        if (pImage == nullptr) return err_InvalidArg("bReadOnly");
        return img_BuildReadOnly(pAlloc, pImage, imageSize, ppStore);
    }
    EngineError e = kErrNone;
    auto *pStore = static_cast<DctStore *>(mem_Calloc(pAlloc, 1, sizeof(DctStore), &e));
    if (pStore == nullptr) return e;
    // Set before the image is read, because dctstore_Destroy frees through it when the reading
    // fails.
    pStore->pAllocator = pAlloc;
    if (pImage != nullptr) {
        e = img_Read(pStore, pImage, imageSize);
        if (e != kErrNone) {
            // Also frees the sub-dictionaries and header texts that were loaded before the
            // failure.
            dctstore_Destroy(pStore);
            return e;
        }
    }
    *ppStore = pStore;
    return kErrNone;
}

// Iterators, look-up results and copied summaries have to be released first, since their release
// functions still read the store.
EngineError dctstore_Destroy(DctStore *pStore) {
    if (pStore == nullptr) return err_InvalidArg("pDct");
    const Allocator *pAlloc = pStore->pAllocator;
    // A read-only store owns its descriptors and nothing else; its texts lie in the image, which
    // stays with its owner.
    if (pStore->readOnly) {
        for (RoSubDictionary *p = pStore->pRoFirst; p != nullptr;) {
            RoSubDictionary *pNext = p->pNext;
            mem_Free(pAlloc, p);
            p = pNext;
        }
    } else {
        mem_Free(pAlloc, pStore->headerText1);
        mem_Free(pAlloc, pStore->headerText2);
        for (SubDictionary *p = pStore->pFirst; p != nullptr;) {
            SubDictionary *pNext = p->pNext;
            dctstore_FreeSub(pAlloc, p);
            p = pNext;
        }
    }
    mem_Free(pAlloc, pStore);
    return kErrNone;
}

EngineError dctstore_AddEntries(DctStore *pStore, const char *pKey, const StoreEntry *pEntries, uint32_t count) {
    if (pStore == nullptr || pStore->readOnly) return err_InvalidArg("pDct");
    // An open enumeration holds a position inside a map's tree, and an insertion could change that
    // tree beneath it.
    if (pStore->openIterators != 0) return err_InvalidArg("pDct: enumeration open");
    if (pKey == nullptr || (count != 0 && pEntries == nullptr)) return err_InvalidArg("pEntries");
    for (uint32_t i = 0; i < count; i++) {
        // An empty key is refused for every entry. The kind 0 test comes first so that an entry
        // without text gives the same error as it does under a proper key.
        if (pKey[0] == 0) {
            if (pEntries[i].kind == 0 &&
                (pEntries[i].length == 0 || pEntries[i].text == nullptr || pEntries[i].text[0] == 0))
                return err_InvalidData("Unexpected Data!");
            return err_InvalidData("empty string");
        }
        EngineError e = dctstore_AddEntry(pStore, pKey, &pEntries[i]);
        if (e != kErrNone) return e;
    }
    return kErrNone;
}

EngineError dctstore_Lookup(DctStore *pStore, const char *pKey, const SearchSpec *pSpec, StoreEntry **ppEntries,
                            uint32_t *pCount) {
    if (ppEntries == nullptr || pCount == nullptr) return err_InvalidArg("ppEntries");
    *ppEntries = nullptr;
    *pCount = 0;
    if (pStore == nullptr || pKey == nullptr) return err_InvalidArg("pDct");
    EngineError e = kErrNone;
    if (pStore->readOnly) {
        for (const RoSubDictionary *p = pStore->pRoFirst; p != nullptr && e == kErrNone; p = p->pNext) {
            // Empty sub-dictionaries are passed over before the key search.
            if (p->keyCount == 0 ||
                !dctstore_SpecMatches(pSpec, p->kind, p->variant, p->language, p->acmod, p->engineVersion))
                continue;
            uint32_t index = 0;
            if (!dctstore_RoFindKey(p, pKey, &index)) continue;
            // The same array and count go from one sub-dictionary to the next, so the results
            // gather in store order.
            e = dctstore_RoValues(pStore->pAllocator, p, index, ppEntries, pCount);
        }
    } else {
        for (SubDictionary *p = pStore->pFirst; p != nullptr && e == kErrNone; p = p->pNext) {
            if (!dctstore_SpecMatches(pSpec, p->kind, p->variant, p->language, p->acmod, p->engineVersion)) continue;
            e = dctstore_CollectSub(pStore, p, pKey, ppEntries, pCount);
        }
    }
    // A look-up gives all values or none: what was gathered before the error is released, and the
    // caller sees null and 0.
    if (e != kErrNone) {
        dctstore_ReleaseEntries(pStore, *ppEntries, *pCount);
        *ppEntries = nullptr;
        *pCount = 0;
    }
    return e;
}

// `count` must be the one handed out with the array, as it decides how many copies are freed. In
// read-only mode the array itself is the sole allocation.
EngineError dctstore_ReleaseEntries(DctStore *pStore, StoreEntry *pEntries, uint32_t count) {
    if (pStore == nullptr || pEntries == nullptr) return kErrNone;
    if (!pStore->readOnly)
        for (uint32_t i = 0; i < count; i++) dctstore_FreeCopy(pStore->pAllocator, &pEntries[i]);
    mem_Free(pStore->pAllocator, pEntries);
    return kErrNone;
}

// Takes the key with all its values out of every sub-dictionary, whatever their descriptions. A
// sub-dictionary left empty stays in the chain.
EngineError dctstore_Remove(DctStore *pStore, const char *pKey) {
    if (pStore == nullptr || pStore->readOnly) return err_InvalidArg("pDct");
    if (pStore->openIterators != 0) return err_InvalidArg("pDct: enumeration open");
    if (pKey == nullptr) return err_InvalidArg("szEntry");
    bool held = false;
    for (SubDictionary *p = pStore->pFirst; p != nullptr; p = p->pNext) {
        uint32_t values = 0, status = 0;
        EngineError e = smm_Remove(&p->map, pKey, &values, &status);
        if (e != kErrNone) return e;
        // A nonzero status means that this sub-dictionary does not hold the key.
        if (status != 0) continue;
        held = true;
        p->keyCount--;
        // The subtraction stops at 0, as the unsigned count would otherwise wrap.
        p->entryCount -= values < p->entryCount ? values : p->entryCount;
        pStore->entryCount -= values < pStore->entryCount ? values : pStore->entryCount;
    }
    if (!held) return err_InvalidArg("szEntry");
    // Lowered once, however many sub-dictionaries held the key. If two held it with 2 and 3
    // values, the store loses 5 entries but 1 key.
    if (pStore->keyCount != 0) pStore->keyCount--;
    return kErrNone;
}

EngineError dctstore_AddSubDictionary(DctStore *pStore, const StoreEntry *pDesc) {
    if (pStore == nullptr || pStore->readOnly) return err_InvalidArg("pDct");
    if (pDesc == nullptr) return err_InvalidArg("pDesc");
    SubDictionary *pSub = nullptr;
    // Equal descriptions may stand in the chain more than once; dctstore_AddEntry then fills the
    // first that fits.
    return dctstore_AppendSub(pStore, pDesc, &pSub);
}

// Builds one block with the records in front and their texts behind, so a single free releases the
// list. The store must not change between the two walks.
EngineError dctstore_GetInfoList(DctStore *pStore, StoreInfoRecord **ppRecords, uint32_t *pCount) {
    if (pStore == nullptr || ppRecords == nullptr || pCount == nullptr) return err_InvalidArg("pDct");
    *ppRecords = nullptr;
    *pCount = 0;
    // Two walks over the descriptions: size, then fill.
    uint64_t size = 0;
    uint32_t count = 0;
    StoreInfoRecord *pRecords = nullptr;
    uint8_t *pText = nullptr;
    for (int pass = 0; pass < 2; pass++) {
        uint32_t i = 0;
        auto place = [&](const StoreDesc &desc) {
            if (pass == 0) {
                size += dctstore_PlaceInfo(&desc, nullptr, nullptr);
                count++;
            } else {
                dctstore_PlaceInfo(&desc, &pRecords[i++], &pText);
            }
        };
        if (pStore->readOnly) {
            for (const RoSubDictionary *p = pStore->pRoFirst; p != nullptr; p = p->pNext)
                place(StoreDesc{p->kind, p->variant, p->language, p->acmod, p->engineVersion});
        } else {
            for (const SubDictionary *p = pStore->pFirst; p != nullptr; p = p->pNext)
                place(StoreDesc{p->kind, p->variant, p->language, p->acmod, p->engineVersion});
        }
        if (pass == 0) {
            // A store without sub-dictionaries succeeds with a null list and a count of 0.
            if (count == 0) return kErrNone;
            if (size > UINT32_MAX) return err_OutOfMemory("info list");
            EngineError e = kErrNone;
            pRecords = static_cast<StoreInfoRecord *>(mem_Alloc(pStore->pAllocator, static_cast<uint32_t>(size), &e));
            if (pRecords == nullptr) return e;
            // The texts start right behind the last record. They are plain bytes and need no
            // alignment.
            pText = reinterpret_cast<uint8_t *>(pRecords + count);
        }
    }
    *ppRecords = pRecords;
    *pCount = count;
    return kErrNone;
}

EngineError dctstore_ReleaseInfoList(DctStore *pStore, StoreInfoRecord *pRecords, uint32_t) {
    if (pStore != nullptr) mem_Free(pStore->pAllocator, pRecords);
    return kErrNone;
}

// The counts are those of the moment of the call. In read-write mode the texts are copies, so they
// do not depend on the store's own header texts.
EngineError dctstore_GetSummaryData(DctStore *pStore, DctStoreSummary *pSummary) {
    if (pStore == nullptr || pSummary == nullptr) return err_InvalidArg("pDct");
    *pSummary = DctStoreSummary{nullptr, nullptr, pStore->keyCount, pStore->entryCount};
    if (pStore->readOnly) {
        pSummary->headerText1 = pStore->headerText1;
        pSummary->headerText2 = pStore->headerText2;
        return kErrNone;
    }
    EngineError e = kErrNone;
    char *pText1 = pStore->headerText1 != nullptr ? dctstore_CopyText(pStore->pAllocator, pStore->headerText1, &e)
                                                   : nullptr;
    if (e != kErrNone) return e;
    char *pText2 = pStore->headerText2 != nullptr ? dctstore_CopyText(pStore->pAllocator, pStore->headerText2, &e)
                                                   : nullptr;
    if (e != kErrNone) {
        // The summary's text pointers are still null here, so the first copy would be lost if it
        // were not freed.
        mem_Free(pStore->pAllocator, pText1);
        return e;
    }
    pSummary->headerText1 = pText1;
    pSummary->headerText2 = pText2;
    return kErrNone;
}

EngineError dctstore_ReleaseSummaryData(DctStore *pStore, DctStoreSummary *pSummary) {
    if (pStore == nullptr || pSummary == nullptr) return kErrNone;
    // The store's mode tells whether the texts are copies to free or pointers into the image.
    // Clearing the summary afterwards keeps a second release from freeing them again.
    if (!pStore->readOnly) {
        mem_Free(pStore->pAllocator, const_cast<char *>(pSummary->headerText1));
        mem_Free(pStore->pAllocator, const_cast<char *>(pSummary->headerText2));
    }
    *pSummary = DctStoreSummary{};
    return kErrNone;
}

EngineError dctstore_WriteImage(DctStore *pStore, uint8_t *pBuffer, uint32_t *pSize) {
    if (pStore == nullptr || pStore->readOnly) return err_InvalidArg("pDct");
    if (pSize == nullptr) return err_InvalidArg("pSize");
    return img_Write(pStore, pBuffer, pSize);
}

// ---------------------------------------------------------------------------
// Enumeration.

namespace {

// Drops what the last dctstore_IterGet handed out. The pointers are cleared, so a repeated call
// finds nothing to free.
void dctstore_IterRelease(DctStoreIter *pIter) {
    dctstore_ReleaseEntries(pIter->pStore, pIter->pEntries, pIter->entryCount);
    mem_Free(pIter->pAllocator, pIter->pKeyCopy);
    pIter->pEntries = nullptr;
    pIter->entryCount = 0;
    pIter->pKeyCopy = nullptr;
}

void dctstore_IterCloseKeys(DctStoreIter *pIter) {
    // The flag makes sure that the key iterator is freed once for each time it was begun.
    if (pIter->keysOpen) smm_IterFree(&pIter->keys);
    pIter->keysOpen = 0;
}

// From `pSub` on, the first sub-dictionary holding a key, its key iterator
// standing on that key.
EngineError dctstore_IterSeekRw(DctStoreIter *pIter, SubDictionary *pSub) {
    for (; pSub != nullptr; pSub = pSub->pNext) {
        EngineError e = smm_IterBegin(&pIter->keys, &pSub->map);
        // Set before the error is looked at, so that the caller's dctstore_IterCloseKeys also
        // cleans up after a failed begin.
        pIter->keysOpen = 1;
        if (e != kErrNone) return e;
        // A current node of 0 means that the map has no key.
        if (pIter->keys.tree.current != 0) {
            pIter->pSub = pSub;
            pIter->first = 1;
            return kErrNone;
        }
        // The next round begins `keys` anew, so the one on the empty map has to be closed first.
        dctstore_IterCloseKeys(pIter);
    }
    pIter->pSub = nullptr;
    pIter->atEnd = 1;
    return kErrNone;
}

void dctstore_IterSeekRo(DctStoreIter *pIter, RoSubDictionary *pSub) {
    while (pSub != nullptr && pSub->keyCount == 0) pSub = pSub->pNext;
    // A null here means that no sub-dictionary with keys is left, and the last line turns it into
    // the end mark.
    pIter->pRoSub = pSub;
    pIter->roIndex = 0;
    pIter->first = 1;
    pIter->atEnd = pSub == nullptr;
}

}  // namespace

// The new iterator already stands on the first key, so a caller tests for the end, gets, and then
// steps. The iterator and its key copies come from `pAlloc`, the entry copies from the store's
// allocator.
EngineError dctstore_IterCreate(const Allocator *pAlloc, DctStore *pStore, DctStoreIter **ppIter) {
    if (ppIter == nullptr) return err_InvalidArg("ppIter");
    *ppIter = nullptr;
    if (pAlloc == nullptr || pStore == nullptr) return err_InvalidArg("pDct");
    EngineError e = kErrNone;
    auto *pIter = static_cast<DctStoreIter *>(mem_Calloc(pAlloc, 1, sizeof(DctStoreIter), &e));
    if (pIter == nullptr) return e;
    pIter->pAllocator = pAlloc;
    pIter->pStore = pStore;
    if (pStore->readOnly) {
        dctstore_IterSeekRo(pIter, pStore->pRoFirst);
    } else {
        e = dctstore_IterSeekRw(pIter, pStore->pFirst);
        if (e != kErrNone) {
            dctstore_IterCloseKeys(pIter);
            mem_Free(pAlloc, pIter);
            return e;
        }
        // Counted after success and in read-write mode alone. Until dctstore_IterDestroy lowers it
        // again, dctstore_AddEntries and dctstore_Remove refuse to work.
        pStore->openIterators++;
    }
    *ppIter = pIter;
    return kErrNone;
}

EngineError dctstore_IterIsEnd(DctStoreIter *pIter, uint32_t *pAtEnd) {
    // A null iterator counts as standing at the end, so a loop over it stops at once.
    if (pAtEnd != nullptr) *pAtEnd = pIter == nullptr || pIter->atEnd;
    return kErrNone;
}

EngineError dctstore_IterGet(DctStoreIter *pIter, const char **ppKey, StoreEntry **ppEntries, uint32_t *pCount,
                             uint32_t *pFirstOfSubDictionary) {
    if (ppKey != nullptr) *ppKey = nullptr;
    if (ppEntries != nullptr) *ppEntries = nullptr;
    if (pCount != nullptr) *pCount = 0;
    if (pIter == nullptr || pIter->atEnd) return err_InvalidArg("pDctIt");
    // Getting does not move the iterator, but it frees the results of the previous get, even for
    // the same key.
    dctstore_IterRelease(pIter);
    DctStore *pStore = pIter->pStore;
    const char *pKey = nullptr;
    EngineError e = kErrNone;
    if (pStore->readOnly) {
        pKey = dctstore_RoKey(pIter->pRoSub, pIter->roIndex);
        // The values are not collected when the caller wants neither them nor their count.
        if (ppEntries != nullptr || pCount != nullptr)
            e = dctstore_RoValues(pStore->pAllocator, pIter->pRoSub, pIter->roIndex, &pIter->pEntries,
                                  &pIter->entryCount);
    } else {
        SmmView v{};
        // Puts the value walk back to its start, so that a second get on the same key gives all
        // its values again.
        pIter->keys.cursor = kSmmCursorIdle;
        pIter->keys.cursorNode = 0;
        do {
            e = smm_IterGet(&v, &pIter->keys);
            if (e != kErrNone) break;
            pKey = v.key;
            // The first view already carries the key; a caller who wants nothing else is spared
            // the copies.
            if (ppEntries == nullptr && pCount == nullptr) break;
            StoreEntry copy{};
            e = dctstore_CopyEntry(pStore->pAllocator, pIter->pSub, v.value, v.length, &copy);
            if (e != kErrNone) break;
            e = dctstore_PushEntry(pStore->pAllocator, &pIter->pEntries, &pIter->entryCount, &copy);
            if (e != kErrNone) {
                dctstore_FreeCopy(pStore->pAllocator, &copy);
                break;
            }
        } while (v.more);
        if (e == kErrNone && ppKey != nullptr) {
            // Copied with the iterator's own allocator, the one dctstore_IterRelease frees it
            // with.
            pIter->pKeyCopy = dctstore_CopyText(pIter->pAllocator, pKey, &e);
            pKey = pIter->pKeyCopy;
        }
    }
    if (e != kErrNone) {
        dctstore_IterRelease(pIter);
        return e;
    }
    // The out pointers are filled once everything has succeeded; on an error the key, entries and
    // count keep the null and 0 set at the top.
    if (ppKey != nullptr) *ppKey = pKey;
    if (ppEntries != nullptr) *ppEntries = pIter->pEntries;
    if (pCount != nullptr) *pCount = pIter->entryCount;
    if (pFirstOfSubDictionary != nullptr) *pFirstOfSubDictionary = pIter->first;
    return kErrNone;
}

EngineError dctstore_IterNext(DctStoreIter *pIter) {
    if (pIter == nullptr || pIter->atEnd) return err_InvalidArg("pDctIt");
    dctstore_IterRelease(pIter);
    // The seek functions set it to 1 again when the step leads into another sub-dictionary.
    pIter->first = 0;
    if (pIter->pStore->readOnly) {
        // With 3 keys, the step from index 2 gives 3, which is past the last, and the search goes
        // on in the next sub-dictionary that has keys.
        if (++pIter->roIndex >= pIter->pRoSub->keyCount) dctstore_IterSeekRo(pIter, pIter->pRoSub->pNext);
    } else {
        EngineError e = avl_IterNext(&pIter->keys.tree);
        if (e != kErrNone) return e;
        if (pIter->keys.tree.current == 0) {
            // The used-up key iterator is closed before dctstore_IterSeekRw begins the next one in
            // the same place.
            dctstore_IterCloseKeys(pIter);
            e = dctstore_IterSeekRw(pIter, pIter->pSub->pNext);
            if (e != kErrNone) {
                dctstore_IterCloseKeys(pIter);
                // After a failed seek no position is left, so the iterator is put at the end and
                // further gets and steps are refused.
                pIter->atEnd = 1;
                return e;
            }
        }
    }
    return kErrNone;
}

EngineError dctstore_IterDestroy(DctStoreIter *pIter) {
    if (pIter == nullptr) return kErrNone;
    // The results go first, since releasing them needs both the store and the iterator.
    dctstore_IterRelease(pIter);
    dctstore_IterCloseKeys(pIter);
    if (!pIter->pStore->readOnly && pIter->pStore->openIterators != 0) pIter->pStore->openIterators--;
    mem_Free(pIter->pAllocator, pIter);
    return kErrNone;
}

}  // namespace nlex
