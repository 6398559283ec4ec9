// The dictionary image: writing a read-write store (a counting pass, then a
// filling pass over the same code), loading an image into a read-write
// store, building the read-only store's descriptors, and the optional
// prefix.
//
// An image is untrusted. Both loads go through one validation of every
// sub-dictionary record (img_ParseSubDictionary): its header, texts, offset
// tables, key area and data area must lie inside the record and the record
// inside the image, keys must be NUL-terminated inside their spans and in
// strictly ascending order, and every value span and run must lie inside the
// data area. After that the read-only look-ups follow the offsets freely.
#include "lexicon/edct_img.h"

#include "lexicon/cdct.h"

#include <cstring>

#include "lexicon/dctstore_ro.h"

namespace nlex {

namespace {

// Combining single bytes gives the same number on any host byte order and at any address, which
// matters because nothing here requires the image itself to start at an aligned address.
uint16_t img_Load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t img_Load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void img_Store16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void img_Store32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rounds up for any nonzero alignment, for example 5 to 8 for an alignment of 4. The 64-bit type
// leaves room for the sum when offsets near the 32-bit limit come in, so callers can compare the
// result with their bound afterwards.
uint64_t img_Align(uint64_t offset, uint64_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// The absolute value of record table entry i, as a 64-bit number.
uint64_t img_RecordOffset(const uint8_t *pRecords, uint32_t i) {
    // The table word is signed: its magnitude is the offset and its sign marks a run. It is
    // widened before the negation because the lowest 32-bit value has no positive 32-bit
    // counterpart.
    int64_t v = static_cast<int32_t>(img_Load32(pRecords + 4 * size_t{i}));
    return static_cast<uint64_t>(v < 0 ? -v : v);
}

// The sign can carry this mark because the writer puts a filler byte at data offset 0. The first
// value offset is therefore 1, and a run never needs the ambiguous value -0.
bool img_RecordIsRun(const uint8_t *pRecords, uint32_t i) {
    return static_cast<int32_t>(img_Load32(pRecords + 4 * size_t{i})) < 0;
}

// A NUL-terminated text starting at `offset`, ending before `end`.
const char *img_Text(const uint8_t *pImage, uint64_t offset, uint64_t end, uint64_t *pNext) {
    // Null means that no terminator was found before `end`. An empty text is a valid result, and
    // callers that treat it as absent test its first character themselves.
    if (offset >= end) return nullptr;
    const void *pNul = memchr(pImage + offset, 0, end - offset);
    if (pNul == nullptr) return nullptr;
    *pNext = static_cast<uint64_t>(static_cast<const uint8_t *>(pNul) - pImage) + 1;
    return reinterpret_cast<const char *>(pImage + offset);
}

// The span [start, end) of key `index`'s values in the data area.
void img_ValueSpan(const RoSubDictionary *pSub, uint32_t index, uint64_t *pStart, uint64_t *pEnd) {
    *pStart = img_RecordOffset(pSub->pRecords, index);
    *pEnd = img_RecordOffset(pSub->pRecords, index + 1);
}

// Steps through a run: the next value at or after *pPos before `end`.
// false at the run's end; *pBad for a value that passes it.
bool img_RunNext(const uint8_t *pData, uint64_t *pPos, uint64_t end, const uint8_t **ppValue, uint32_t *pLength,
                 bool *pBad) {
    // Positions count from the start of the data area. With *pPos at 5 the length word is read at
    // 6; a length of 3 puts the value at 8 to 10 and moves *pPos to 11, so the next length word is
    // at 12.
    uint64_t p = img_Align(*pPos, 2);
    // Fewer than two bytes left, or an alignment step past `end`, is the normal end of a run and
    // not an error. An empty span therefore gives no values.
    if (p + 2 > end) return false;
    uint32_t length = img_Load16(pData + p);
    if (p + 2 + length > end) {
        *pBad = true;
        return false;
    }
    *ppValue = pData + p + 2;
    *pLength = length;
    *pPos = p + 2 + length;
    return true;
}

// Validates sub-dictionary record at `start` of an image of `limit` bytes
// and describes it. 16-bit keys are taken only when `wideKeys`.
bool img_ParseSubDictionary(const uint8_t *pImage, uint64_t limit, uint64_t start, bool wideKeys,
                            RoSubDictionary *pOut) {
    *pOut = RoSubDictionary{};
    // The start comes from the image's offset table and has not been checked before this test.
    // Adding in 64 bits keeps a large 32-bit offset from wrapping back into the image.
    if (start + kImgSubHeaderSize > limit) return false;
    const uint8_t *h = pImage + start;
    uint64_t recordSize = img_Load32(h);
    if (recordSize < kImgSubHeaderSize || start + recordSize > limit) return false;
    uint64_t end = start + recordSize;
    pOut->pHeader = h;
    pOut->keyWidth = img_Load32(h + 4);
    // Any nonzero width selects 16-bit keys. The read-only look-ups compare keys with strcmp, so
    // only the loader that converts them to UTF-8 passes `wideKeys`.
    if (pOut->keyWidth != 0 && !wideKeys) return false;
    pOut->kind = img_Load32(h + 8);
    pOut->encoding = img_Load32(h + 12);
    pOut->variant = img_Load32(h + 16);
    uint32_t k = img_Load32(h + 32);
    pOut->keyCount = k;
    pOut->entryCount = img_Load32(h + 36);
    uint64_t pos = start + kImgSubHeaderSize;
    // The three optional parts follow the header in a fixed order: language, acmod, engine
    // version. Each one moves `pos`, so this order must stay the same as in
    // img_WriteSubDictionary.
    if (img_Load32(h + 20) == 1) {
        pOut->language = img_Text(pImage, pos, end, &pos);
        if (pOut->language == nullptr) return false;
    }
    if (img_Load32(h + 24) == 1) {
        if (pos + kAcmodBuffer > end) return false;
        pOut->acmod = pImage + pos;
        pos += kAcmodBuffer;
    }
    if (img_Load32(h + 28) != 0) {
        pOut->engineVersion = img_Text(pImage, pos, end, &pos);
        if (pOut->engineVersion == nullptr) return false;
    }
    // Key offset table and key area.
    pos = img_Align(pos, 4);
    // Each table has one word more than there are keys; the last word is the size of the area
    // behind it and closes the last key's span. The keys "ab" and "c" give the offsets 0, 3 and 5.
    // Computing in 64 bits keeps the largest key count from wrapping the size to 0.
    uint64_t tableSize = (uint64_t{k} + 1) * 4;
    if (pos + tableSize > end) return false;
    pOut->pKeyOffsets = pImage + pos;
    pos += tableSize;
    // The area sizes are taken from the closing words of the two tables. The copies of them that
    // the writer puts into the last two header words are not read.
    uint64_t keyArea = img_Load32(pOut->pKeyOffsets + 4 * uint64_t{k});
    if (pos + keyArea > end) return false;
    pOut->pKeys = pImage + pos;
    pOut->keyAreaSize = static_cast<uint32_t>(keyArea);
    const char *pPrevious = nullptr;
    for (uint32_t i = 0; i < k; i++) {
        uint64_t from = img_Load32(pOut->pKeyOffsets + 4 * uint64_t{i});
        uint64_t to = img_Load32(pOut->pKeyOffsets + 4 * (uint64_t{i} + 1));
        if (from > to || to > keyArea) return false;
        // The shortest accepted span is two bytes, one character and its NUL. The terminator must
        // be inside the span because later strcmp calls on the key take no length.
        if (pOut->keyWidth == 0) {
            // Not empty, terminated inside its span, ascending.
            if (to - from < 2 || memchr(pOut->pKeys + from, 0, to - from) == nullptr || pOut->pKeys[from] == 0)
                return false;
            const char *pKey = reinterpret_cast<const char *>(pOut->pKeys + from);
            // Strictly ascending order also rules out duplicates. dctstore_RoFindKey depends on
            // this order, since its binary search uses the same strcmp comparison.
            if (pPrevious != nullptr && strcmp(pPrevious, pKey) >= 0) return false;
            pPrevious = pKey;
        } else {
            // Stops at a 0 unit or when no whole unit is left in the span. The test after the loop
            // then refuses both a missing terminator and a key whose first unit is already 0.
            uint64_t unit = from;
            while (unit + 2 <= to && img_Load16(pOut->pKeys + unit) != 0) unit += 2;
            if (unit + 2 > to || unit == from) return false;
        }
    }
    pos += keyArea;
    // Record table and data area.
    pos = img_Align(pos, 4);
    if (pos + tableSize > end) return false;
    pOut->pRecords = pImage + pos;
    pos += tableSize;
    // The closing word is read as signed like the other record entries, but here a negative value
    // has no meaning and is refused.
    int32_t dataSize = static_cast<int32_t>(img_Load32(pOut->pRecords + 4 * uint64_t{k}));
    if (dataSize < 0 || pos + static_cast<uint64_t>(dataSize) > end) return false;
    pOut->pData = pImage + pos;
    pOut->dataSize = static_cast<uint32_t>(dataSize);
    for (uint32_t i = 0; i < k; i++) {
        uint64_t from = 0, to = 0;
        // The end of a span is the next entry's offset whatever that entry's sign is, so a single
        // value followed by a run still gets its length right.
        img_ValueSpan(pOut, i, &from, &to);
        if (from > to || to > pOut->dataSize) return false;
        if (!img_RecordIsRun(pOut->pRecords, i)) continue;
        bool bad = false;
        const uint8_t *pValue = nullptr;
        uint32_t length = 0;
        // The walk has an empty body on purpose: its only result is `bad`, which is set when a
        // length word claims more bytes than the span has left.
        while (img_RunNext(pOut->pData, &from, to, &pValue, &length, &bad)) {
        }
        if (bad) return false;
    }
    return true;
}

// The header of an image: its checks, its texts and where the offset table
// ends. Codes: `badType` for a wrong format word or reserved word, `badData`
// for anything else.
struct ImgLayout {
    // The size the header declares, which may be smaller than the buffer. Later bounds use this
    // size, so bytes after it are ignored.
    uint64_t limit;
    const char *text1;  // null when empty
    const char *text2;
    uint32_t keyCount;
    uint32_t entryCount;
    uint32_t subCount;
    const uint8_t *pTable;
    // Sub-dictionary offsets are counted from here and not from the start of the image.
    uint64_t tableEnd;
};

// The two failures are kept apart because img_Read has a separate message for a wrong format word;
// img_BuildReadOnly answers both with the same error.
enum class ImgCheck { Ok, BadType, BadData };

ImgCheck img_ParseHeader(const uint8_t *pImage, uint32_t imageSize, ImgLayout *pOut) {
    *pOut = ImgLayout{};
    if (imageSize < kImgHeaderSize) return ImgCheck::BadData;
    // Only the low 24 bits of the first word are compared, so its top byte does not affect
    // recognition.
    if ((img_Load32(pImage) & 0xFFFFFF) != kImgFormat || img_Load32(pImage + 8) != 0) return ImgCheck::BadType;
    uint32_t size = img_Load32(pImage + 4);
    if (size < kImgHeaderSize || size > imageSize) return ImgCheck::BadData;
    pOut->limit = size;
    pOut->keyCount = img_Load32(pImage + 12);
    pOut->entryCount = img_Load32(pImage + 16);
    pOut->subCount = img_Load32(pImage + 20);
    uint64_t pos = kImgHeaderSize;
    pOut->text1 = img_Text(pImage, pos, pOut->limit, &pos);
    if (pOut->text1 == nullptr) return ImgCheck::BadData;
    pOut->text2 = img_Text(pImage, pos, pOut->limit, &pos);
    if (pOut->text2 == nullptr) return ImgCheck::BadData;
    // The writer stores a null header text as an empty one because both texts must be present for
    // the layout to parse. Turning empty back into null restores the store's form.
    if (pOut->text1[0] == 0) pOut->text1 = nullptr;
    if (pOut->text2[0] == 0) pOut->text2 = nullptr;
    pos = img_Align(pos, 4);
    uint64_t tableSize = uint64_t{pOut->subCount} * 4;
    if (pos + tableSize > pOut->limit) return ImgCheck::BadData;
    pOut->pTable = pImage + pos;
    pOut->tableEnd = pos + tableSize;
    return ImgCheck::Ok;
}

// The result is not bounded here; img_ParseSubDictionary checks it first thing. It is a 64-bit
// sum, so a large table word cannot wrap.
uint64_t img_SubStart(const ImgLayout *pLayout, uint32_t i) {
    return pLayout->tableEnd + img_Load32(pLayout->pTable + 4 * uint64_t{i});
}

// A 16-bit key (UCS-2 units, little-endian, ending with a 0 unit; the image
// was validated, so the terminator lies inside it) as a new UTF-8 text. The
// units may stand at any address, so they are loaded byte-wise into an
// aligned copy for the compressed dictionary's UCS-2 to UTF-8 conversion.
EngineError edct_KeyToUtf8(const Allocator *pAlloc, const uint8_t *pUnits, char **ppText) {
    // The scan has no end argument and relies on img_ParseSubDictionary having found a 0 unit
    // inside the key's span.
    uint64_t count = 0;
    while (img_Load16(pUnits + 2 * count) != 0) count++;
    if (2 * count + 2 > UINT32_MAX) return err_OutOfMemory("key of %llu units", static_cast<unsigned long long>(count));
    EngineError e = kErrNone;
    auto *pWide = static_cast<uint16_t *>(mem_Alloc(pAlloc, static_cast<uint32_t>(2 * count + 2), &e));
    if (pWide == nullptr) return e;
    for (uint64_t i = 0; i < count; i++) pWide[i] = static_cast<uint16_t>(img_Load16(pUnits + 2 * i));
    pWide[count] = 0;
    char *pText = nullptr;
    uint32_t size = 0;
    e = cdct_Ucs2ToUtf8(pAlloc, pWide, &pText, &size);
    mem_Free(pAlloc, pWide);
    if (e == kErrNone) *ppText = pText;
    return e;
}

// Copies one validated sub-dictionary into a new read-write one.
EngineError img_ReadSubDictionary(DctStore *pStore, const RoSubDictionary *pRo) {
    // The description's texts still point into the image. The text and length fields stay empty
    // because this entry only describes the new sub-dictionary and holds no value.
    StoreEntry desc{pRo->kind, pRo->encoding, pRo->variant, pRo->language, pRo->acmod, pRo->engineVersion, nullptr,
                    0};
    SubDictionary *pSub = nullptr;
    EngineError e = dctstore_AppendSub(pStore, &desc, &pSub);
    if (e != kErrNone) return e;
    for (uint32_t i = 0; i < pRo->keyCount && e == kErrNone; i++) {
        const uint8_t *pKeyBytes = pRo->pKeys + img_Load32(pRo->pKeyOffsets + 4 * uint64_t{i});
        char *pWide = nullptr;
        if (pRo->keyWidth != 0) {
            e = edct_KeyToUtf8(pStore->pAllocator, pKeyBytes, &pWide);
            if (e != kErrNone) break;
        }
        const char *pKey = pWide != nullptr ? pWide : reinterpret_cast<const char *>(pKeyBytes);
        // The store counts a key once however many sub-dictionaries hold it. The search must run
        // before the first insertion, because the new sub-dictionary is already in the list and
        // would then report the key as held.
        bool newToStore = pKey[0] != 0;
        for (SubDictionary *p = pStore->pFirst; p != nullptr && newToStore; p = p->pNext)
            if (dctstore_SubHoldsKey(p, pKey)) newToStore = false;
        StoreEntry *pValues = nullptr;
        uint32_t count = 0;
        // The entries are a temporary array whose texts point into the image. It is freed after
        // the insertions, also when the call failed part-way.
        e = dctstore_RoValues(pStore->pAllocator, pRo, i, &pValues, &count);
        for (uint32_t j = 0; j < count && e == kErrNone; j++) {
            uint32_t isNew = 0;
            e = smm_Insert(&pSub->map, pKey, pValues[j].text, pValues[j].length, &isNew);
            if (e != kErrNone) break;
            // The counts follow the insertions. If a key with three values is new to this
            // sub-dictionary but known to another, the sub-dictionary gains one key and three
            // entries and the store gains three entries but no key.
            if (isNew) pSub->keyCount++;
            pSub->entryCount++;
            pStore->entryCount++;
            if (newToStore) {
                pStore->keyCount++;
                newToStore = false;
            }
        }
        mem_Free(pStore->pAllocator, pValues);
        mem_Free(pStore->pAllocator, pWide);
    }
    return e;
}

// Writes one sub-dictionary record at the cursor.
EngineError img_WriteSubDictionary(BlockCursor *c, const SubDictionary *pSub) {
    EngineError e = blk_Align(c, 4);
    uint32_t start = c->offset;
    uint8_t *h = nullptr;
    if (e == kErrNone) e = blk_Take(c, kImgSubHeaderSize, &h);
    const char *texts[2] = {pSub->language, pSub->engineVersion};
    for (int i = 0; i < 3 && e == kErrNone; i++) {
        uint8_t *p = nullptr;
        if (i == 1) {
            if (pSub->acmod == nullptr) continue;
            e = blk_Take(c, kAcmodBuffer, &p);
            if (p != nullptr) {
                memcpy(p, pSub->acmod, kAcmodSize);
                p[kAcmodSize] = 0;
            }
            continue;
        }
        // Index 0 selects the language and index 2 the engine version; the acmod buffer stands
        // between them as index 1.
        const char *t = texts[i / 2];
        if (t == nullptr) continue;
        size_t n = strlen(t) + 1;
        if (n > UINT32_MAX) return err_InvalidArg("pBlock");
        e = blk_Take(c, static_cast<uint32_t>(n), &p);
        if (p != nullptr) memcpy(p, t, n);
    }
    if (e != kErrNone) return e;
    // First pass over the keys: their number and the key area's size.
    SmmIter it{};
    uint64_t keyArea = 0;
    uint32_t k = 0;
    // The key area comes before the data area, so its size must be known before a value can be
    // written. Advancing the tree directly moves to the next key and skips the other values of
    // this one.
    e = smm_IterBegin(&it, &pSub->map);
    for (; e == kErrNone && it.tree.current != 0; e = avl_IterNext(&it.tree)) {
        SmmView v{};
        e = smm_IterGet(&v, &it);
        if (e != kErrNone) break;
        keyArea += strlen(v.key) + 1;
        k++;
    }
    smm_IterFree(&it);
    if (e != kErrNone) return e;
    if (keyArea > UINT32_MAX) return err_InvalidArg("pBlock");
    uint8_t *pKeyOffsets = nullptr, *pKeys = nullptr, *pRecords = nullptr, *pFiller = nullptr;
    uint32_t tableSize = (k + 1) * 4;
    // The largest accepted count is 1073741822, for which the table takes 4294967292 bytes and
    // still fits in 32 bits. The product above is used only after this check.
    if (k >= UINT32_MAX / 4) return err_InvalidArg("pBlock");
    e = blk_Align(c, 4);
    if (e == kErrNone) e = blk_Take(c, tableSize, &pKeyOffsets);
    if (e == kErrNone) e = blk_Take(c, static_cast<uint32_t>(keyArea), &pKeys);
    if (e == kErrNone) e = blk_Align(c, 4);
    if (e == kErrNone) e = blk_Take(c, tableSize, &pRecords);
    uint32_t dataStart = c->offset;
    // The filler occupies data offset 0, so the first key's offset is 1 and its negated form can
    // mark a run. The data area starts at a multiple of 4, which makes an even cursor offset also
    // an even offset inside the area.
    if (e == kErrNone) e = blk_Take(c, 1, &pFiller);
    if (e != kErrNone) return e;
    if (pFiller != nullptr) *pFiller = kImgFiller;
    // Second pass: keys and values.
    uint32_t keyPos = 0, i = 0;
    // Keys are written in the order the map yields them. The parser accepts only strictly
    // ascending strcmp order, so that order must hold here.
    e = smm_IterBegin(&it, &pSub->map);
    for (; e == kErrNone && it.tree.current != 0; i++) {
        SmmView v{};
        e = smm_IterGet(&v, &it);
        if (e != kErrNone) break;
        size_t n = strlen(v.key) + 1;
        if (pKeys != nullptr) {
            img_Store32(pKeyOffsets + 4 * size_t{i}, keyPos);
            memcpy(pKeys + keyPos, v.key, n);
        }
        keyPos += static_cast<uint32_t>(n);
        // The offset is taken before any alignment for a run. A single 4-byte value at 1 ends at
        // 5, so a following run is stored as -5 while its first length word stands at 6. Recording
        // 6 would make the reader add the padding byte to the single value.
        uint64_t at = c->offset - dataStart;
        if (at > INT32_MAX) {
            e = err_InvalidArg("pBlock");
            break;
        }
        uint8_t *p = nullptr;
        // A key's only value has no length word: its length is the distance to the next entry's
        // offset, and the 16-bit length limit of runs does not apply.
        if (!v.more) {
            if (pRecords != nullptr) img_Store32(pRecords + 4 * size_t{i}, static_cast<uint32_t>(at));
            e = blk_Take(c, v.length, &p);
            if (p != nullptr) memcpy(p, v.value, v.length);
            if (e == kErrNone) e = avl_IterNext(&it.tree);
            continue;
        }
        if (pRecords != nullptr) img_Store32(pRecords + 4 * size_t{i}, static_cast<uint32_t>(-static_cast<int32_t>(at)));
        for (;;) {
            // Values in a run are preceded by a 16-bit length word, so a longer one is refused
            // before it could be stored cut short.
            if (v.length > kRunValueMax) {
                e = err_InvalidArg("value too long for a run");
                break;
            }
            e = blk_Align(c, 2);
            if (e == kErrNone) e = blk_Take(c, 2, &p);
            if (p != nullptr) img_Store16(p, v.length);
            if (e == kErrNone) e = blk_Take(c, v.length, &p);
            if (p != nullptr) memcpy(p, v.value, v.length);
            if (e != kErrNone || !v.more) break;
            // Fetches the next value of the same key; the tree iterator moves to the next key only
            // after the run is finished.
            e = smm_IterGet(&v, &it);
            if (e != kErrNone) break;
        }
        if (e == kErrNone) e = blk_Align(c, 2);
        if (e == kErrNone) e = avl_IterNext(&it.tree);
    }
    smm_IterFree(&it);
    if (e != kErrNone) return e;
    uint64_t dataSize = c->offset - dataStart;
    if (dataSize > INT32_MAX) return err_InvalidArg("pBlock");
    if (h != nullptr) {
        // Only now is the data area's size known. These closing words end the last key's and the
        // last value's spans, and the parser takes both area sizes from them.
        img_Store32(pKeyOffsets + 4 * size_t{k}, static_cast<uint32_t>(keyArea));
        img_Store32(pRecords + 4 * size_t{k}, static_cast<uint32_t>(dataSize));
        // The second word, the key width, is written as 0, so an image loaded with 16-bit keys is
        // saved with byte keys.
        uint32_t fields[12] = {c->offset - start,
                               0,
                               pSub->kind,
                               pSub->encoding,
                               pSub->variant,
                               pSub->language != nullptr ? 1u : 0u,
                               pSub->acmod != nullptr ? 1u : 0u,
                               pSub->engineVersion != nullptr ? 1u : 0u,
                               k,
                               pSub->entryCount,
                               static_cast<uint32_t>(keyArea),
                               static_cast<uint32_t>(dataSize)};
        for (int f = 0; f < 12; f++) img_Store32(h + 4 * f, fields[f]);
    }
    return kErrNone;
}

EngineError img_WriteAll(DctStore *pStore, BlockCursor *c) {
    uint8_t *h = nullptr;
    EngineError e = blk_Align(c, 4);
    if (e == kErrNone) e = blk_Take(c, kImgHeaderSize, &h);
    const char *texts[2] = {pStore->headerText1 != nullptr ? pStore->headerText1 : "",
                            pStore->headerText2 != nullptr ? pStore->headerText2 : ""};
    for (const char *t : texts) {
        if (e != kErrNone) break;
        size_t n = strlen(t) + 1;
        if (n > UINT32_MAX) return err_InvalidArg("pBlock");
        uint8_t *p = nullptr;
        e = blk_Take(c, static_cast<uint32_t>(n), &p);
        if (p != nullptr) memcpy(p, t, n);
    }
    uint32_t n = 0;
    for (const SubDictionary *p = pStore->pFirst; p != nullptr; p = p->pNext) n++;
    uint8_t *pTable = nullptr;
    if (e == kErrNone) e = blk_Align(c, 4);
    // Guards the 32-bit product 4 * n that follows.
    if (e == kErrNone && n >= UINT32_MAX / 4) e = err_InvalidArg("pBlock");
    if (e == kErrNone) e = blk_Take(c, 4 * n, &pTable);
    uint32_t tableEnd = c->offset;
    uint32_t i = 0;
    for (const SubDictionary *p = pStore->pFirst; p != nullptr && e == kErrNone; p = p->pNext, i++) {
        e = blk_Align(c, 4);
        if (e != kErrNone) break;
        // Taken after the alignment so that it names the record's real start. The table itself
        // ends at a multiple of 4, which makes the first record's offset 0.
        if (pTable != nullptr) img_Store32(pTable + 4 * size_t{i}, c->offset - tableEnd);
        e = img_WriteSubDictionary(c, p);
    }
    if (e != kErrNone) return e;
    // The header's place is reserved first and filled last, because the total size is the cursor's
    // final offset.
    if (h != nullptr) {
        uint32_t fields[6] = {kImgFormat, c->offset, 0, pStore->keyCount, pStore->entryCount, n};
        for (int f = 0; f < 6; f++) img_Store32(h + 4 * f, fields[f]);
    }
    return kErrNone;
}

}  // namespace

// ---------------------------------------------------------------------------
// The cursor.

EngineError blk_Init(BlockCursor *pCursor, uint32_t capacity, uint8_t *pBase) {
    if (pCursor == nullptr) return err_InvalidArg("pBlock");
    *pCursor = BlockCursor{0, capacity, pBase};
    return kErrNone;
}

// Skipped bytes are not written here; img_Write has filled the buffer beforehand, which gives the
// padding a fixed value. A failure leaves the offset where it was.
EngineError blk_Align(BlockCursor *pCursor, uint32_t alignment) {
    if (pCursor == nullptr || alignment == 0) return err_InvalidArg("pBlock");
    uint64_t next = img_Align(pCursor->offset, alignment);
    if (next > UINT32_MAX || (pCursor->pBase != nullptr && next > pCursor->capacity)) return err_InvalidArg("pBlock");
    pCursor->offset = static_cast<uint32_t>(next);
    return kErrNone;
}

EngineError blk_Take(BlockCursor *pCursor, uint32_t n, uint8_t **ppOut) {
    if (ppOut != nullptr) *ppOut = nullptr;
    if (pCursor == nullptr) return err_InvalidArg("pBlock");
    uint64_t end = uint64_t{pCursor->offset} + n;
    // The capacity counts only with a real base. A counting cursor is limited by the 32-bit offset
    // alone, so it can measure an image without knowing a capacity.
    if (end > UINT32_MAX || (pCursor->pBase != nullptr && end > pCursor->capacity)) return err_InvalidArg("pBlock");
    if (ppOut != nullptr && pCursor->pBase != nullptr) *ppOut = pCursor->pBase + pCursor->offset;
    pCursor->offset = static_cast<uint32_t>(end);
    return kErrNone;
}

EngineError blk_Used(const BlockCursor *pCursor, uint32_t *pUsed) {
    if (pCursor == nullptr) return err_InvalidArg("pBlock");
    if (pUsed == nullptr) return err_InvalidArg("pulUsed");
    *pUsed = pCursor->offset;
    return kErrNone;
}

// ---------------------------------------------------------------------------
// Images.

EngineError img_Write(DctStore *pStore, uint8_t *pBuffer, uint32_t *pSize) {
    // The usual sequence is a call with a null buffer to learn the size, an allocation, and a
    // second call with that size. The store must not change between the two. When writing fails,
    // *pSize keeps its input value.
    if (pStore == nullptr || pSize == nullptr) return err_InvalidArg("pDct");
    // The whole capacity is filled, so alignment gaps and bytes behind a shorter image hold the
    // filler instead of old memory contents.
    if (pBuffer != nullptr) memset(pBuffer, kImgFiller, *pSize);
    BlockCursor cursor{};
    blk_Init(&cursor, *pSize, pBuffer);
    EngineError e = img_WriteAll(pStore, &cursor);
    if (e != kErrNone) return e;
    return blk_Used(&cursor, pSize);
}

EngineError img_Read(DctStore *pStore, const uint8_t *pImage, uint32_t imageSize) {
    if (pStore == nullptr || pImage == nullptr) return err_InvalidArg("pDct");
    ImgLayout layout{};
    switch (img_ParseHeader(pImage, imageSize, &layout)) {
    case ImgCheck::BadType:
        // Reading the word again is possible here because BadType is returned only after the
        // header's size has been checked. The other cause of BadType is a nonzero reserved word,
        // which counts as corruption.
        if ((img_Load32(pImage) & 0xFFFFFF) != kImgFormat) return err_InvalidData("Wrong buffer type!");
        return err_InvalidData("Corrupted buffer!");
    case ImgCheck::BadData:
        return err_InvalidData("Corrupted buffer!");
    case ImgCheck::Ok:
        break;
    }
    EngineError e = kErrNone;
    if (layout.text1 != nullptr) pStore->headerText1 = dctstore_CopyText(pStore->pAllocator, layout.text1, &e);
    if (e == kErrNone && layout.text2 != nullptr)
        pStore->headerText2 = dctstore_CopyText(pStore->pAllocator, layout.text2, &e);
    // Each sub-dictionary is validated and loaded before the next one is looked at, so on an error
    // the store may already hold earlier ones. The header's key and entry counts are not used;
    // insertion builds them anew.
    for (uint32_t i = 0; i < layout.subCount && e == kErrNone; i++) {
        RoSubDictionary sub{};
        if (!img_ParseSubDictionary(pImage, layout.limit, img_SubStart(&layout, i), true, &sub))
            return err_InvalidData("Corrupted buffer!");
        e = img_ReadSubDictionary(pStore, &sub);
    }
    return e;
}

EngineError img_BuildReadOnly(const Allocator *pAlloc, uint8_t *pImage, uint32_t imageSize, DctStore **ppStore) {
    *ppStore = nullptr;
    ImgLayout layout{};
    if (pImage == nullptr || img_ParseHeader(pImage, imageSize, &layout) != ImgCheck::Ok)
        return err_InvalidArg("pDctBuf");
    EngineError e = kErrNone;
    auto *pStore = static_cast<DctStore *>(mem_Calloc(pAlloc, 1, sizeof(DctStore), &e));
    if (pStore == nullptr) return e;
    pStore->pAllocator = pAlloc;
    pStore->readOnly = 1;
    // The header texts, and the pointers inside each descriptor, refer to the image itself. The
    // image must stay in memory and unchanged for as long as the store is used.
    pStore->headerText1 = const_cast<char *>(layout.text1);
    pStore->headerText2 = const_cast<char *>(layout.text2);
    // These counts are taken from the header as they stand and are not compared with the
    // sub-dictionaries.
    pStore->keyCount = layout.keyCount;
    pStore->entryCount = layout.entryCount;
    RoSubDictionary **ppLink = &pStore->pRoFirst;
    for (uint32_t i = 0; i < layout.subCount; i++) {
        RoSubDictionary sub{};
        if (!img_ParseSubDictionary(pImage, layout.limit, img_SubStart(&layout, i), false, &sub)) {
            e = err_InvalidArg("pDctBuf");
            break;
        }
        // The descriptor is linked in only when it is complete, and the link pointer keeps the
        // image's order. After a failure the list is therefore properly ended when the partial
        // store is destroyed.
        auto *pSub = static_cast<RoSubDictionary *>(mem_Alloc(pAlloc, sizeof(RoSubDictionary), &e));
        if (pSub == nullptr) break;
        *pSub = sub;
        *ppLink = pSub;
        ppLink = &pSub->pNext;
    }
    if (e != kErrNone) {
        dctstore_Destroy(pStore);
        return e;
    }
    *ppStore = pStore;
    return kErrNone;
}

EngineError img_StripPrefix(uint8_t **ppImage, uint32_t *pSize, uint32_t *pPrefixed) {
    *pPrefixed = 0;
    uint8_t *p = *ppImage;
    // The size test comes first so that the mark is read only when a whole prefix is there.
    // Without a prefix the pointer and size stay unchanged.
    if (*pSize < kImgPrefixSize || p[1] != 'K' || p[2] != 'V' || p[3] != 'S' || (p[0] != '_' && p[0] != '-'))
        return kErrNone;
    // The prefix's size covers the prefix and the image; it is bounded by the
    // bytes there really are.
    uint64_t end = img_Load32(p + 4);
    // With a stated size of 100 and 60 real bytes, `end` becomes 60 and the image gets 52. A
    // stated size of 0 is raised to 8, which leaves an empty image instead of a negative length.
    if (end > *pSize) end = *pSize;
    if (end < kImgPrefixSize) end = kImgPrefixSize;
    if (p[0] == '_') {
        // The key starts at the first byte after the prefix and wraps within 8 bits: 0x5C, 0x77,
        // 0x92 and so on, with 0x19 for the eighth byte.
        uint8_t key = kImgScrambleStart;
        for (uint64_t i = kImgPrefixSize; i < end; i++) {
            p[i] = static_cast<uint8_t>(p[i] - key);
            key = static_cast<uint8_t>(key + kImgScrambleStep);
        }
        // The bytes are changed in place, so the mark is changed too. A second call on the same
        // buffer then sees a plain prefix and does not subtract the key again.
        p[0] = '-';
        *pPrefixed = 2;
    } else {
        *pPrefixed = 1;
    }
    *ppImage = p + kImgPrefixSize;
    *pSize = static_cast<uint32_t>(end - kImgPrefixSize);
    return kErrNone;
}

// Works on the payload without its prefix, in one call: the key restarts each time, so scrambling
// in pieces would not match the unscrambling. A first byte 0x10 becomes 0x6C.
void img_Scramble(uint8_t *pBytes, uint32_t n) {
    uint8_t key = kImgScrambleStart;
    for (uint32_t i = 0; i < n; i++) {
        pBytes[i] = static_cast<uint8_t>(pBytes[i] + key);
        key = static_cast<uint8_t>(key + kImgScrambleStep);
    }
}

// ---------------------------------------------------------------------------
// The read-only store's access.

const char *dctstore_RoKey(const RoSubDictionary *pSub, uint32_t index) {
    // The result points into the image and is usable as a C string only for byte keys. `index`
    // must be below the key count, since the table's closing word is a size and not a key.
    return reinterpret_cast<const char *>(pSub->pKeys + img_Load32(pSub->pKeyOffsets + 4 * size_t{index}));
}

bool dctstore_RoFindKey(const RoSubDictionary *pSub, const char *pKey, uint32_t *pIndex) {
    uint32_t lo = 0, hi = pSub->keyCount;
    // An empty dictionary is handled first because the last key's index would otherwise wrap.
    // Comparing with both end keys rejects a word outside the range without a search.
    if (hi == 0 || strcmp(pKey, dctstore_RoKey(pSub, 0)) < 0 || strcmp(pKey, dctstore_RoKey(pSub, hi - 1)) > 0)
        return false;
    // The remaining candidates are [lo, hi). With five keys the first probe is index 2, and a
    // larger word continues with 3 and 4. On a miss *pIndex is left as it was.
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = strcmp(pKey, dctstore_RoKey(pSub, mid));
        if (c == 0) {
            *pIndex = mid;
            return true;
        }
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return false;
}

// Appends to the caller's array, so *ppEntries and *pCount must be set beforehand, to null and 0
// for a new one. The array belongs to the caller also after an error, when it may hold the values
// pushed so far. The entries' texts and values point into the image.
EngineError dctstore_RoValues(const Allocator *pAlloc, const RoSubDictionary *pSub, uint32_t index,
                              StoreEntry **ppEntries, uint32_t *pCount) {
    uint64_t from = 0, to = 0;
    img_ValueSpan(pSub, index, &from, &to);
    StoreEntry entry{pSub->kind, pSub->encoding,       pSub->variant, pSub->language,
                     pSub->acmod, pSub->engineVersion, nullptr,       0};
    auto push = [&](const uint8_t *pValue, uint32_t length) {
        // Keeps the byte size of the grown array within the 32-bit argument of mem_Realloc.
        if (*pCount >= UINT32_MAX / sizeof(StoreEntry)) return err_OutOfMemory("entry array");
        EngineError e = kErrNone;
        auto *pGrown = static_cast<StoreEntry *>(
            mem_Realloc(pAlloc, *ppEntries, static_cast<uint32_t>((*pCount + 1) * sizeof(StoreEntry)), &e));
        if (pGrown == nullptr) return e;
        entry.text = pValue;
        entry.length = length;
        pGrown[(*pCount)++] = entry;
        *ppEntries = pGrown;
        return kErrNone;
    };
    // A single value takes its whole span, and an empty span gives one entry of length 0. An empty
    // run, in contrast, gives no entry.
    if (!img_RecordIsRun(pSub->pRecords, index)) return push(pSub->pData + from, static_cast<uint32_t>(to - from));
    bool bad = false;
    const uint8_t *pValue = nullptr;
    uint32_t length = 0;
    while (img_RunNext(pSub->pData, &from, to, &pValue, &length, &bad)) {
        EngineError e = push(pValue, length);
        if (e != kErrNone) return e;
    }
    // Validation has already walked this run, so `bad` can be set here only if the image was
    // changed after it was read in.
    return bad ? err_InvalidData("RO_Subdct") : kErrNone;
}

}  // namespace nlex
