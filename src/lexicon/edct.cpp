// The editable user dictionary: creation from an edct container or empty,
// its interfaces, saving and importing.
//
// The object keeps a `DctInfo` that always agrees with the texts of the
// store's sub-dictionaries (edct_RefreshInfo); look-ups search with it, and
// every entry added must carry its language. A dictionary that has no
// language yet takes the language of the first entry added or imported.
#include "lexicon/edct.h"

#include <cstring>

#include "lexicon/edct_img.h"

namespace nlex {

namespace {

// The cast holds only while the Object header sits at the very start of Edct. edct_Create relies
// on the same layout when it hands out the address of the innermost base as the object.
Edct *edct_Of(Object *pObj) { return reinterpret_cast<Edct *>(pObj); }

// The head of a look-up's result block, in the slot before the first result.
struct EdctResultHead {
    // Kept so that edct_FreeResults can give the entries back to the store. Results of kinds other
    // than 2 point straight at these entries' text, so the entries must live as long as the
    // results do.
    StoreEntry *pEntries;
    uint32_t count;
    // Number of leading results that are completely built. Clean-up after a failure in the middle
    // frees text copies only up to this point, because later slots are unset or still hold the
    // store's own pointer.
    uint32_t converted;
};
// The head is written over a single DctResult slot. If it grew larger, it would run into the first
// result.
static_assert(sizeof(EdctResultHead) <= sizeof(DctResult), "the head fits one result slot");

// DctResult type from store kind and encoding; 0 for a pair no reader knows.
uint32_t edct_TypeOf(uint32_t kind, uint32_t encoding) {
    // Two encodings of kind 0 share type 1, and two of kind 2 share type 4, so the type alone does
    // not tell how an entry was stored. Kind 1 with encoding 2, for example, matches no line and
    // gives 0, which edct_Lookup turns into an error.
    if (kind == 0 && (encoding == 0 || encoding == 2)) return 1;
    if (kind == 1 && encoding == 1) return 2;
    if (kind == 3 && encoding == 1) return 8;
    if (kind == 2 && (encoding == 2 || encoding == 3)) return 4;
    return 0;
}

// Goes from a caller's type to the pair stored for a new entry. It is not an exact inverse of
// edct_TypeOf: an entry of kind 0 and encoding 2 reads as type 1, but adding type 1 stores
// encoding 0. The outputs are untouched when it returns false.
bool edct_KindOf(uint32_t type, uint32_t *pKind, uint32_t *pEncoding) {
    switch (type) {
    case 1: *pKind = 0, *pEncoding = 0; return true;
    case 2: *pKind = 1, *pEncoding = 1; return true;
    case 8: *pKind = 3, *pEncoding = 1; return true;
    case 4: *pKind = 2, *pEncoding = 2; return true;
    default: return false;
    }
}

// A zeroed acoustic-model field holding `pText`; texts over 128 characters
// do not fit it and are refused.
EngineError edct_AcmodField(const Allocator *pAlloc, const char *pText, uint8_t **ppField) {
    *ppField = nullptr;
    // No text is a valid case: the field stays null and the result is success, so callers must not
    // take a null field for a failure.
    if (pText == nullptr) return kErrNone;
    // The scan is bounded, so a very long text is not read to its end. Exactly 128 characters
    // pass, 129 are refused.
    size_t n = strnlen(pText, kAcmodBuffer);
    if (n > kAcmodSize) return err_InvalidArg("acmod longer than 128 characters");
    EngineError e = kErrNone;
    *ppField = static_cast<uint8_t *>(mem_Calloc(pAlloc, 1, kAcmodBuffer, &e));
    // Only the characters are copied. The zeroed block supplies the padding and the terminating
    // NUL, even for a text of the full 128 characters.
    if (*ppField != nullptr) memcpy(*ppField, pText, n);
    return e;
}

// An owned text from bytes of a known length.
EngineError edct_CopyBytes(const Allocator *pAlloc, const void *pBytes, size_t n, char **ppText) {
    // The size is a 32-bit value with one byte added for the NUL. For n = 4294967295 the sum would
    // wrap to 0 and the copy would overrun the block, so that length is already refused.
    if (n >= UINT32_MAX) return err_InvalidArg("text length");
    EngineError e = kErrNone;
    *ppText = static_cast<char *>(mem_Alloc(pAlloc, static_cast<uint32_t>(n) + 1, &e));
    if (*ppText == nullptr) return e;
    // The bytes may contain NULs or lack a final one, so the copy goes by length and the
    // terminator is added afterwards.
    memcpy(*ppText, pBytes, n);
    (*ppText)[n] = 0;
    return kErrNone;
}

// Reads the image section of an edct container into a new block.
EngineError edct_ReadImage(const Allocator *pAlloc, DstreamReader *pReader, uint8_t **ppImage, uint32_t *pSize) {
    *ppImage = nullptr;
    *pSize = 0;
    // Container id and container version are checked before the section is opened. The section
    // carries its own version, which is checked separately below.
    if (pReader->formatId != kEdctFormatId) return err_InvalidData("Wrong Buffer Type");
    if (!dstream_IsVersionCompatible(pReader->version, kDctVersion)) return err_VersionMismatch("format version");
    BlockReader *pSection = nullptr;
    uint32_t version = 0;
    EngineError e = dstream_OpenSection(pReader, kEdctImageSection, 0, &pSection, &version);
    if (e != kErrNone) return e;
    uint32_t size = dstream_BlockReaderDataSize(pSection);
    uint8_t *pImage = nullptr;
    // A mismatch is recorded instead of returned, because the section is open by now and must pass
    // through the release below. Each later step runs only while the error is still clear.
    if (!dstream_IsVersionCompatible(version, kDctVersion)) e = err_VersionMismatch("section version");
    if (e == kErrNone) pImage = static_cast<uint8_t *>(mem_Alloc(pAlloc, size, &e));
    if (e == kErrNone) e = dstream_BlockReadAll(pSection, pImage);
    dstream_ReleaseSectionReader(nullptr, pSection);
    if (e != kErrNone) {
        // The outputs are set only on success, so a caller that gets an error has no block to
        // free.
        mem_Free(pAlloc, pImage);
        return e;
    }
    *ppImage = pImage;
    *pSize = size;
    return kErrNone;
}

// Takes one text of a description into the info: copied when the info has
// none, else it must be the same.
EngineError edct_MergeText(const Allocator *pAlloc, char **ppInfoText, const char *pText, size_t n,
                           const char *pConflict) {
    // A missing text neither conflicts with the info nor clears it.
    if (pText == nullptr) return kErrNone;
    // The first text seen sets the info, which gets its own copy and does not depend on the
    // lifetime of the source.
    if (*ppInfoText == nullptr) return edct_CopyBytes(pAlloc, pText, n, ppInfoText);
    // The length is compared first because the source may be a fixed field without a NUL. "en"
    // against "en-x" differs by length alone, so memcmp never reads past the shorter text.
    if (strlen(*ppInfoText) != n || memcmp(*ppInfoText, pText, n) != 0) return err_InvalidData("%s", pConflict);
    return kErrNone;
}

// ---------------------------------------------------------------------------
// The interface operations.

EngineError edct_Lookup(Object *pObj, const char *pKey, DctResult **ppResults, uint32_t *pCount) {
    // Searches the store with the dictionary's own language, acoustic model and engine version,
    // then turns the entries into one block of results. The caller gets a pointer into the middle
    // of that block and must return it through edct_FreeResults, not free it directly.
    Edct *pEdct = edct_Of(pObj);
    if (ppResults == nullptr || pCount == nullptr) return err_InvalidArg("ppResults");
    *ppResults = nullptr;
    *pCount = 0;
    if (pKey == nullptr) return err_InvalidArg("szKey");
    const Allocator *pAlloc = pEdct->pEngineAlloc;
    // An info without a language may simply not have been filled yet, so the store is asked again
    // before the search.
    EngineError e = pEdct->pInfo->language == nullptr ? edct_RefreshInfo(pEdct) : kErrNone;
    if (e != kErrNone) return e;
    uint8_t *pAcmod = nullptr;
    // The info keeps the acoustic model as plain text, while the search takes it as a padded
    // field. The field is built for this one search and freed right after it.
    e = edct_AcmodField(pAlloc, pEdct->pInfo->acmod, &pAcmod);
    if (e != kErrNone) return e;
    SearchSpec wanted{kStoreAny, kStoreAny, pEdct->pInfo->language, pAcmod, pEdct->pInfo->engineVersion};
    StoreEntry *pEntries = nullptr;
    uint32_t n = 0;
    e = dctstore_Lookup(pEdct->pStore, pKey, &wanted, &pEntries, &n);
    mem_Free(pAlloc, pAcmod);
    // A key without matches is not an error: the result is success with a null list and a count of
    // 0.
    if (e != kErrNone || n == 0) return e;
    DctResult *pBlock = nullptr;
    // The sum is done in 64 bits because n + 1 could wrap in 32. The block needs one slot more
    // than there are entries, for the head: 3 entries take 4 slots.
    if (uint64_t{n} + 1 > UINT32_MAX / sizeof(DctResult))
        e = err_OutOfMemory("results");
    else
        pBlock = static_cast<DctResult *>(mem_Alloc(pAlloc, static_cast<uint32_t>((n + 1) * sizeof(DctResult)), &e));
    if (pBlock == nullptr) {
        // No head exists yet, so edct_FreeResults cannot be used here and the entries go back to
        // the store directly.
        dctstore_ReleaseEntries(pEdct->pStore, pEntries, n);
        return e;
    }
    auto *pHead = reinterpret_cast<EdctResultHead *>(pBlock);
    *pHead = EdctResultHead{pEntries, n, 0};
    DctResult *pResults = pBlock + 1;
    for (uint32_t i = 0; i < n && e == kErrNone; i++) {
        const StoreEntry &entry = pEntries[i];
        uint32_t type = edct_TypeOf(entry.kind, entry.encoding);
        if (type == 0) {
            e = err_InvalidArg("ContentType");
            break;
        }
        // For kinds other than 2 the text is borrowed from the entry and may lack a NUL, so
        // readers must go by the length. It is valid until the results are freed.
        pResults[i] = DctResult{type, reinterpret_cast<const char *>(entry.text), entry.length};
        if (entry.kind == 2) {
            // Replacement texts are handed out as NUL-terminated copies; the
            // NUL-terminated encoding ends at its NUL, within its bytes.
            size_t length = entry.encoding == 3 ? strnlen(reinterpret_cast<const char *>(entry.text), entry.length)
                                                : entry.length;
            char *pCopy = nullptr;
            // For the four bytes 'a', 'b', NUL, 'x', encoding 3 gives a length of 2 and the copy
            // "ab", while encoding 2 keeps all 4 bytes. The reported length leaves out the added
            // NUL.
            e = edct_CopyBytes(pAlloc, entry.text, length, &pCopy);
            if (e != kErrNone) break;
            pResults[i].text = pCopy;
            pResults[i].length = static_cast<uint32_t>(length);
        }
        // Counted only once the slot is final. If the copy above fails, this slot still points at
        // store memory, which must not be freed as a copy.
        pHead->converted = i + 1;
    }
    if (e != kErrNone) {
        // Undoes the partial work through the same path a caller would use: copies made so far,
        // then entries, then the block.
        obj_ClassAs<EdctClass>(pObj)->lookup.FreeResults(pObj, pResults);
        return e;
    }
    *ppResults = pResults;
    *pCount = n;
    return kErrNone;
}

EngineError edct_FreeResults(Object *pObj, DctResult *pResults) {
    if (pResults == nullptr) return kErrNone;
    Edct *pEdct = edct_Of(pObj);
    // Steps back to the head slot, so this accepts only the exact pointer that edct_Lookup
    // returned.
    DctResult *pBlock = pResults - 1;
    auto *pHead = reinterpret_cast<EdctResultHead *>(pBlock);
    // The entries must still be held here, since their kind tells which texts are copies. That is
    // why they are released after this loop and not before.
    for (uint32_t i = 0; i < pHead->converted; i++)
        if (pHead->pEntries[i].kind == 2) mem_Free(pEdct->pEngineAlloc, const_cast<char *>(pResults[i].text));
    dctstore_ReleaseEntries(pEdct->pStore, pHead->pEntries, pHead->count);
    mem_Free(pEdct->pEngineAlloc, pBlock);
    return kErrNone;
}

// Hands out the object's own info, not a copy. The caller must not free it, and it lives only as
// long as the dictionary.
EngineError edct_GetInfo(Object *pObj, DctInfo **ppInfo) {
    if (ppInfo == nullptr) return err_InvalidArg("ppInfo");
    *ppInfo = edct_Of(pObj)->pInfo;
    return kErrNone;
}

const BaseInterface *const *edct_GetBase(Object *pObj) { return &edct_Of(pObj)->base.pBaseIface; }

EngineError edct_GetSummary(Object *pObj, DctSummary **ppSummary) {
    Edct *pEdct = edct_Of(pObj);
    if (ppSummary == nullptr) return err_InvalidArg("ppSummary");
    *ppSummary = nullptr;
    EngineError e = pEdct->pInfo->language == nullptr ? edct_RefreshInfo(pEdct) : kErrNone;
    if (e != kErrNone) return e;
    const char *pLanguage = pEdct->pInfo->language;
    // The size includes the NUL. Without a language it is 0 and the summary's language stays null.
    size_t languageSize = pLanguage != nullptr ? strlen(pLanguage) + 1 : 0;
    if (languageSize > UINT32_MAX - sizeof(DctSummary)) return err_OutOfMemory("summary");
    auto *pSummary = static_cast<DctSummary *>(
        mem_Alloc(pEdct->pEngineAlloc, static_cast<uint32_t>(sizeof(DctSummary) + languageSize), &e));
    if (pSummary == nullptr) return e;
    *pSummary = DctSummary{nullptr, pEdct->pStore->keyCount, pEdct->pStore->entryCount};
    if (pLanguage != nullptr) {
        // The text sits directly behind the struct in the same block, so a single free in
        // edct_FreeSummary releases both.
        pSummary->language = reinterpret_cast<char *>(pSummary + 1);
        memcpy(pSummary->language, pLanguage, languageSize);
    }
    *ppSummary = pSummary;
    return kErrNone;
}

EngineError edct_FreeBlock(Object *pObj, void *pBlock) {
    mem_Free(edct_Of(pObj)->pEngineAlloc, pBlock);
    return kErrNone;
}

EngineError edct_FreeSummary(Object *pObj, DctSummary *pSummary) { return edct_FreeBlock(pObj, pSummary); }
EngineError edct_FreeKeys(Object *pObj, char **ppKeys) { return edct_FreeBlock(pObj, ppKeys); }

EngineError edct_GetKeys(Object *pObj, char ***pppKeys, uint32_t *pCount) {
    Edct *pEdct = edct_Of(pObj);
    if (pppKeys == nullptr || pCount == nullptr) return err_InvalidArg("pppKeys");
    *pppKeys = nullptr;
    *pCount = 0;
    // Two enumerations: the size, then the block filled with the pointers
    // from its start and the texts running backwards from its end.
    uint64_t total = 0;
    uint32_t count = 0;
    char **ppKeys = nullptr;
    EngineError e = kErrNone;
    for (int pass = 0; pass < 2 && e == kErrNone; pass++) {
        DctStoreIter *pIter = nullptr;
        e = dctstore_IterCreate(pEdct->pEngineAlloc, pEdct->pStore, &pIter);
        if (e != kErrNone) break;
        // In the first pass there is no block yet and the pointer stays null, since that pass only
        // measures.
        char *pEnd = ppKeys != nullptr ? reinterpret_cast<char *>(ppKeys) + total : nullptr;
        uint32_t i = 0, atEnd = 0;
        while (e == kErrNone && dctstore_IterIsEnd(pIter, &atEnd) == kErrNone && !atEnd) {
            const char *pKey = nullptr;
            e = dctstore_IterGet(pIter, &pKey, nullptr, nullptr, nullptr);
            if (e != kErrNone) break;
            size_t n = strlen(pKey) + 1;
            // With 8-byte pointers, the keys "ab" and "c" need 3 + 8 and 2 + 8 bytes, 21 in total.
            // The second pass puts "ab" at offset 18 and "c" at 16, just behind the two pointers
            // in bytes 0 to 15.
            if (pass == 0) {
                total += n + sizeof(char *);
                count++;
            } else if (i < count) {
                pEnd -= n;
                memcpy(pEnd, pKey, n);
                ppKeys[i++] = pEnd;
            }
            e = dctstore_IterNext(pIter);
        }
        dctstore_IterDestroy(pIter);
        if (e == kErrNone && pass == 0) {
            // Returning directly leaks nothing: the iterator is already destroyed and no block has
            // been allocated.
            if (total > UINT32_MAX) return err_OutOfMemory("key list");
            ppKeys = static_cast<char **>(mem_Alloc(pEdct->pEngineAlloc, static_cast<uint32_t>(total), &e));
        }
    }
    if (e != kErrNone) {
        mem_Free(pEdct->pEngineAlloc, ppKeys);
        return e;
    }
    *pppKeys = ppKeys;
    *pCount = count;
    return kErrNone;
}

// Checks the entry against the info, stores it, then refreshes the info from the store. The last
// step is how a dictionary without a language takes over that of its first entry.
EngineError edct_AddEntry(Object *pObj, const char *pKey, const DctResult *pTranscription, const DctEntrySpec *pSpec) {
    Edct *pEdct = edct_Of(pObj);
    if (pEdct->readOnly) return err_InvalidArg("bReadOnly");
    if (pKey == nullptr || pTranscription == nullptr || pSpec == nullptr) return err_InvalidArg("pEntrySpec");
    DctInfo *pInfo = pEdct->pInfo;
    EngineError e = pInfo->language == nullptr ? edct_RefreshInfo(pEdct) : kErrNone;
    if (e != kErrNone) return e;
    // The language is required even when the dictionary has none yet. Once the dictionary has one,
    // it must match exactly, including case.
    if (pSpec->szLangInfo == nullptr || (pInfo->language != nullptr && strcmp(pSpec->szLangInfo, pInfo->language) != 0))
        return err_InvalidArg("pEntrySpec->szLangInfo");
    // Unlike the language, the acoustic model and engine version are optional. They are compared
    // only when both sides have one, so an entry without them is accepted into a dictionary that
    // has them.
    if (pSpec->szLangModelInfo != nullptr && pInfo->acmod != nullptr &&
        strcmp(pSpec->szLangModelInfo, pInfo->acmod) != 0)
        return err_InvalidArg("pEntrySpec->szLangModelInfo");
    if (pSpec->szEngineVersion != nullptr && pInfo->engineVersion != nullptr &&
        strcmp(pSpec->szEngineVersion, pInfo->engineVersion) != 0)
        return err_InvalidArg("pEntrySpec->szEngineVersion");
    // The entry only borrows the caller's texts for the duration of the call. Its kind and
    // encoding are placeholders until edct_KindOf fills them in.
    StoreEntry entry{0, 0, kStoreAny, pSpec->szLangInfo, nullptr, pSpec->szEngineVersion,
                     reinterpret_cast<const uint8_t *>(pTranscription->text), pTranscription->length};
    if (!edct_KindOf(pTranscription->type, &entry.kind, &entry.encoding)) return err_InvalidArg("pTransType");
    uint8_t *pAcmod = nullptr;
    e = edct_AcmodField(pEdct->pEngineAlloc, pSpec->szLangModelInfo, &pAcmod);
    if (e != kErrNone) return e;
    entry.acmod = pAcmod;
    e = dctstore_AddEntries(pEdct->pStore, pKey, &entry, 1);
    mem_Free(pEdct->pEngineAlloc, pAcmod);
    if (e != kErrNone) return e;
    return edct_RefreshInfo(pEdct);
}

EngineError edct_RemoveEntry(Object *pObj, const char *pKey) {
    Edct *pEdct = edct_Of(pObj);
    if (pEdct->readOnly) return err_InvalidArg("bReadOnly");
    EngineError e = dctstore_Remove(pEdct->pStore, pKey);
    if (e != kErrNone) return e;
    // The refresh only fills in missing texts, so removing the last entry does not clear a
    // language already taken into the info.
    return edct_RefreshInfo(pEdct);
}

EngineError edct_Save(Object *pObj, const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag) {
    // Goes through the class table, so the saving code is whatever the object's class puts in the
    // SaveImpl slot.
    return obj_ClassAs<EdctClass>(pObj)->SaveImpl(pObj, pCallbacks, hStream, pCheckFlag);
}

uint32_t edct_PersistQuery(Object *) { return 1; }

EngineError edct_SaveImpl(Object *pObj, const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag) {
    Edct *pEdct = edct_Of(pObj);
    const Allocator *pAlloc = pEdct->pEngineAlloc;
    uint32_t size = 0;
    // Without a buffer the call only reports the size the image needs. The second call below
    // writes it.
    EngineError e = dctstore_WriteImage(pEdct->pStore, nullptr, &size);
    if (e != kErrNone) return e;
    auto *pImage = static_cast<uint8_t *>(mem_Realloc(pAlloc, pEdct->pImage, size, &e));
    if (pImage == nullptr) return e;
    pEdct->pImage = pImage;
    pEdct->imageSize = size;
    e = dctstore_WriteImage(pEdct->pStore, pImage, &size);
    if (e != kErrNone) return e;
    DstreamWriter *pWriter = nullptr;
    e = dstream_WriterCreate(pAlloc, pAlloc, pCallbacks, hStream, pCheckFlag, kEdctFormatId, kDctVersion, 10,
                             &pWriter);
    if (e != kErrNone) return e;
    BlockWriter *pSection = nullptr;
    e = dstream_BeginSection(pWriter, kEdctImageSection, kDctVersion, &pSection);
    if (e == kErrNone) {
        e = dstream_BlockWrite(pSection, pImage, size);
        // The section is ended and the writer released even after a failed write. The first error
        // is the one reported, and a later one counts only if all before it succeeded.
        EngineError end = dstream_EndSection(pWriter, pSection);
        if (e == kErrNone) e = end;
    }
    EngineError released = dstream_ReleaseWriter(pWriter);
    return e != kErrNone ? e : released;
}

// Loads the container into a temporary read-only store and adds its entries key by key to this
// one. It is not all or nothing: entries added before a failure stay.
EngineError edct_Import(Object *pObj, const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag) {
    Edct *pEdct = edct_Of(pObj);
    if (pEdct->readOnly) return err_InvalidArg("bReadOnly");
    const Allocator *pAlloc = pEdct->pEngineAlloc;
    DstreamReader *pReader = nullptr;
    EngineError e = dstream_OpenReader(pAlloc, pAlloc, pCallbacks, hStream, pCheckFlag, &pReader);
    if (e != kErrNone) return e;
    uint8_t *pImage = nullptr;
    uint32_t size = 0;
    DctStore *pOther = nullptr;
    StoreInfoRecord *pRecords = nullptr;
    uint32_t records = 0;
    e = edct_ReadImage(pAlloc, pReader, &pImage, &size);
    if (e == kErrNone) e = dctstore_Create(pAlloc, pImage, size, 1, &pOther);
    if (e == kErrNone) e = dctstore_GetInfoList(pOther, &pRecords, &records);
    if (e == kErrNone && pEdct->pInfo->language == nullptr) e = edct_RefreshInfo(pEdct);
    if (e == kErrNone) {
        const char *pLanguage = nullptr;
        // Records may come without a language, so the first one that has it speaks for the
        // imported dictionary.
        for (uint32_t i = 0; i < records && pLanguage == nullptr; i++) pLanguage = pRecords[i].language;
        // A dictionary without a language takes the imported one's.
        if (pEdct->pInfo->language != nullptr && !dctstore_SameText(pLanguage, pEdct->pInfo->language))
            e = err_InvalidArg("pIStreamInterface");
    }
    DctStoreIter *pIter = nullptr;
    // After an earlier failure the iterator stays null and the loop below is skipped, which leads
    // straight to the clean-up.
    if (e == kErrNone) e = dctstore_IterCreate(pAlloc, pOther, &pIter);
    uint32_t atEnd = 0;
    while (e == kErrNone && dctstore_IterIsEnd(pIter, &atEnd) == kErrNone && !atEnd) {
        const char *pKey = nullptr;
        StoreEntry *pEntries = nullptr;
        uint32_t count = 0;
        e = dctstore_IterGet(pIter, &pKey, &pEntries, &count, nullptr);
        if (e == kErrNone) e = dctstore_AddEntries(pEdct->pStore, pKey, pEntries, count);
        if (e == kErrNone) e = dctstore_IterNext(pIter);
    }
    dctstore_IterDestroy(pIter);
    if (pOther != nullptr) {
        // The record list belongs to the temporary store, so it is released before that store is
        // destroyed. The image the store was created from is freed last.
        dctstore_ReleaseInfoList(pOther, pRecords, records);
        dctstore_Destroy(pOther);
    }
    // Runs even after a failure, because the entries already added may have brought texts that the
    // info lacks. Its own error is reported only if the import itself succeeded.
    EngineError refreshed = edct_RefreshInfo(pEdct);
    dstream_ReleaseReader(nullptr, pReader);
    mem_Free(pAlloc, pImage);
    return e != kErrNone ? e : refreshed;
}

Object *edct_GetEdctObject(Object *pObj) { return pObj; }

}  // namespace

// The initialisers go by position and must follow the field order of EdctClass. The offset that
// ends each interface's group is where that interface's pointer lies within Edct, so it must name
// the same field that edct_InitObject sets to that group.
const EdctClass kEdctClass = {
    {{{sizeof(Edct), ifobj_GetClass, edct_Destroy}, refobj_AddRef, refobj_Release, refobj_GetRefCount},
     {edct_QueryInterface, ifobj_SetValue, ifobj_GetValue, refobj_Release, refobj_AddRef, refobj_GetRefCount,
      ifobj_IsUnique, offsetof(Edct, base.pBaseIface)}},
    {edct_Save, edct_PersistQuery, offsetof(Edct, pPersist)},
    {edct_Lookup, edct_FreeResults, edct_GetInfo, edct_GetBase, offsetof(Edct, pLookup)},
    {edct_GetSummary, edct_FreeSummary, edct_GetKeys, edct_FreeKeys, offsetof(Edct, pKeyList)},
    {edct_AddEntry, edct_RemoveEntry, offsetof(Edct, pEdit)},
    {edct_Import, offsetof(Edct, pImport)},
    {edct_GetEdctObject, offsetof(Edct, pSelf)},
    edct_SaveImpl,
};

EngineError edct_QueryInterface(Object *pObj, uint32_t id, void **ppIface) {
    if (ppIface == nullptr) return err_InvalidArg("ppIface");
    Edct *pEdct = edct_Of(pObj);
    switch (id) {
    // An interface is the address of a field inside the object that points to its function table.
    // The cases here add no reference. Ids not listed go to the base implementation.
    case kIidLookup: *ppIface = &pEdct->pLookup; return kErrNone;
    case kIidKeyList: *ppIface = &pEdct->pKeyList; return kErrNone;
    case kIidEdit: *ppIface = &pEdct->pEdit; return kErrNone;
    case kIidPersist: *ppIface = &pEdct->pPersist; return kErrNone;
    case kIidImport: *ppIface = &pEdct->pImport; return kErrNone;
    case kIidEdct: *ppIface = &pEdct->pSelf; return kErrNone;
    default: return ifobj_QueryInterface(pObj, id, ppIface);
    }
}

// Merges the texts of every store record into the info. Missing texts are filled in and existing
// ones must match: records with "en" and "fr" end in an error. Nothing is cleared, so texts merged
// before a conflict remain.
EngineError edct_RefreshInfo(Edct *pEdct) {
    StoreInfoRecord *pRecords = nullptr;
    uint32_t count = 0;
    EngineError e = dctstore_GetInfoList(pEdct->pStore, &pRecords, &count);
    if (e != kErrNone) return e;
    const Allocator *pAlloc = pEdct->pEngineAlloc;
    DctInfo *pInfo = pEdct->pInfo;
    for (uint32_t i = 0; i < count && e == kErrNone; i++) {
        const StoreInfoRecord &r = pRecords[i];
        if (r.language != nullptr)
            e = edct_MergeText(pAlloc, &pInfo->language, r.language, strlen(r.language),
                               "dictionary has multiple language entries");
        // The acoustic model is a 128-byte field that need not end with a NUL.
        if (e == kErrNone && r.acmod != nullptr)
            e = edct_MergeText(pAlloc, &pInfo->acmod, reinterpret_cast<const char *>(r.acmod),
                               strnlen(reinterpret_cast<const char *>(r.acmod), kAcmodSize),
                               "dictionary has multiple acmod entries");
        if (e == kErrNone && r.engineVersion != nullptr)
            e = edct_MergeText(pAlloc, &pInfo->engineVersion, r.engineVersion, strlen(r.engineVersion),
                               "dictionary has multiple engine version entries");
    }
    // Released after a conflict too. The info holds its own copies, so nothing in it points into
    // the records.
    dctstore_ReleaseInfoList(pEdct->pStore, pRecords, count);
    return e;
}

namespace {

EngineError edct_InitObject(Edct *pEdct, const Allocator *pEngineAlloc, const DctInfo *pInfo, uint8_t *pImage,
                            uint32_t imageSize, uint32_t readOnly) {
    // The allocator and the image are recorded before anything can fail, so that edct_Create can
    // free the image even if the base initialisation stops here.
    pEdct->pEngineAlloc = pEngineAlloc;
    pEdct->pImage = pImage;
    pEdct->imageSize = imageSize;
    EngineError e = ifobj_Init(&pEdct->base);
    if (e != kErrNone) return e;
    // Once the class pointer is set, a failed creation is cleaned up by edct_Destroy, which copes
    // with a store or info that is still null.
    pEdct->base.base.base.pClass = &kEdctClass.base.base.base;
    pEdct->base.pBaseIface = &kEdctClass.base.baseIface;
    pEdct->pPersist = &kEdctClass.persist;
    pEdct->pLookup = &kEdctClass.lookup;
    pEdct->pKeyList = &kEdctClass.keyList;
    pEdct->pEdit = &kEdctClass.edit;
    pEdct->pImport = &kEdctClass.import;
    pEdct->pSelf = &kEdctClass.self;
    pEdct->readOnly = readOnly;
    pEdct->pInfo = static_cast<DctInfo *>(mem_Calloc(pEngineAlloc, 1, sizeof(DctInfo), &e));
    if (pEdct->pInfo == nullptr) return e;
    // A description counts only for a dictionary that starts empty. With an image, the texts come
    // from the image and the caller's info is not used.
    const bool described = pImage == nullptr && pInfo != nullptr;
    if (described) {
        const char *texts[3] = {pInfo->language, pInfo->acmod, pInfo->engineVersion};
        char **owned[3] = {&pEdct->pInfo->language, &pEdct->pInfo->acmod, &pEdct->pInfo->engineVersion};
        for (int i = 0; i < 3 && e == kErrNone; i++)
            if (texts[i] != nullptr) e = edct_CopyBytes(pEngineAlloc, texts[i], strlen(texts[i]), owned[i]);
        if (e != kErrNone) return e;
    }
    if (readOnly && pImage == nullptr) return err_InvalidArg("bReadOnly");
    e = dctstore_Create(pEngineAlloc, pImage, imageSize, readOnly, &pEdct->pStore);
    if (e != kErrNone) return e;
    if (described) {
        uint8_t *pAcmod = nullptr;
        e = edct_AcmodField(pEngineAlloc, pInfo->acmod, &pAcmod);
        if (e != kErrNone) return e;
        // An empty sub-dictionary carries the description into the store, so that the store has
        // the language before any entry does. The refresh at the end then finds the same texts as
        // those copied above.
        StoreEntry desc{kStoreAny, kStoreAny, kStoreAny, pInfo->language, pAcmod, pInfo->engineVersion, nullptr, 0};
        e = dctstore_AddSubDictionary(pEdct->pStore, &desc);
        mem_Free(pEngineAlloc, pAcmod);
        if (e != kErrNone) return e;
    }
    return edct_RefreshInfo(pEdct);
}

EngineError edct_InitFromReader(Edct *pEdct, const Allocator *pEngineAlloc, const DctInfo *pInfo,
                                DstreamReader *pReader, uint32_t readOnly) {
    uint8_t *pImage = nullptr;
    uint32_t size = 0;
    if (pReader != nullptr) {
        // On failure edct_ReadImage has already freed its block, so there is nothing to hand to
        // the object.
        EngineError e = edct_ReadImage(pEngineAlloc, pReader, &pImage, &size);
        if (e != kErrNone) return e;
    }
    // From here the object owns the image, whatever happens.
    return edct_InitObject(pEdct, pEngineAlloc, pInfo, pImage, size, readOnly);
}

EngineError edct_Init(Edct *pEdct, const Allocator *pEngineAlloc, const DctInfo *pInfo,
                      const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag, uint32_t readOnly) {
    DstreamReader *pReader = nullptr;
    // Without a stream the reader stays null, which leads to an empty dictionary.
    if (hStream != nullptr) {
        EngineError e = dstream_OpenReader(pEngineAlloc, pEngineAlloc, pCallbacks, hStream, pCheckFlag, &pReader);
        if (e != kErrNone) return e;
    }
    EngineError e = edct_InitFromReader(pEdct, pEngineAlloc, pInfo, pReader, readOnly);
    // The reader can go whether or not the initialisation succeeded, since the image was read into
    // a block of its own.
    if (pReader != nullptr) dstream_ReleaseReader(nullptr, pReader);
    return e;
}

}  // namespace

EngineError edct_Create(const Allocator *pObjAlloc, const Allocator *pEngineAlloc, const DctInfo *pInfo,
                        const DstreamCallbacks *pCallbacks, void *hStream, uint32_t *pCheckFlag, uint32_t readOnly,
                        Object **ppObj) {
    if (ppObj == nullptr) return err_InvalidArg("ppObj");
    *ppObj = nullptr;
    if (pObjAlloc == nullptr || pEngineAlloc == nullptr) return err_InvalidArg("pAllocator");
    if (readOnly && hStream == nullptr) return err_InvalidArg("bReadOnly");
    // Refuses an overlong acoustic model before anything is allocated. This applies even when a
    // stream is given and the info would not be used.
    if (pInfo != nullptr && pInfo->acmod != nullptr && strnlen(pInfo->acmod, kAcmodBuffer) > kAcmodSize)
        return err_InvalidArg("acmod longer than 128 characters");
    EngineError e = kErrNone;
    // The zeroed memory matters: the failure path below and edct_Destroy tell by null pointers
    // what has been set up.
    auto *pEdct = static_cast<Edct *>(mem_Calloc(pObjAlloc, 1, sizeof(Edct), &e));
    if (pEdct == nullptr) return e;
    e = edct_Init(pEdct, pEngineAlloc, pInfo, pCallbacks, hStream, pCheckFlag, readOnly);
    if (e != kErrNone) {
        // A failed creation may stop anywhere: release what was taken.
        if (pEdct->base.base.base.pClass != nullptr)
            edct_Destroy(&pEdct->base.base.base);
        else
            mem_Free(pEngineAlloc, pEdct->pImage);
        mem_Free(pObjAlloc, pEdct);
        return e;
    }
    // The owner is set only on success. Until then the memory belongs to this function, which
    // frees it itself on failure.
    pEdct->base.base.pOwner = pObjAlloc;
    *ppObj = &pEdct->base.base.base;
    return kErrNone;
}

EngineError edct_Destroy(Object *pObj) {
    if (pObj == nullptr) return err_InvalidArg("pObj");
    Edct *pEdct = edct_Of(pObj);
    // The store goes first, while the image it was created from still exists. If it cannot be
    // destroyed, the function stops with everything else untouched and the store pointer kept.
    if (pEdct->pStore != nullptr) {
        EngineError e = dctstore_Destroy(pEdct->pStore);
        if (e != kErrNone) return e;
        pEdct->pStore = nullptr;
    }
    const Allocator *pAlloc = pEdct->pEngineAlloc;
    mem_Free(pAlloc, pEdct->pImage);
    pEdct->pImage = nullptr;
    if (pEdct->pInfo != nullptr) {
        mem_Free(pAlloc, pEdct->pInfo->language);
        mem_Free(pAlloc, pEdct->pInfo->acmod);
        mem_Free(pAlloc, pEdct->pInfo->engineVersion);
        mem_Free(pAlloc, pEdct->pInfo);
        pEdct->pInfo = nullptr;
    }
    return refobj_Destroy(pObj);
}

}  // namespace nlex
