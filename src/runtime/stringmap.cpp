// String-map reader: loads the "STMC" / "STMF" / "STMR" chunks of a chunk
// file as detached data and answers exact and longest-prefix look-ups by
// binary search over the fixed-width records, in place.
#include "runtime/stringmap.h"

#include <cstring>
#include <type_traits>

#include "runtime/log.h"
#include "runtime/map.h"

namespace nlex {

namespace {

// Turns chunk data into a map that can be searched and answers look-ups from it. Opening allocates
// a zeroed map, reads the header chunk, then loads the forward table and, when its count is not 0,
// the reverse one; the header comes first because its widths, kind and counts decide how large
// each table must be. A look-up wraps one table in a `Table` view, halves its way to a record and
// checks the answer field before handing out a pointer into it. Those pointers therefore last only
// until the map is closed.
constexpr const char *kTag = "STRINGMAPREADER";
// Five u16 fields of 2 bytes each; a longer header chunk is accepted and its extra bytes are not
// read.
constexpr uint32_t kHeaderBytes = 10;

// Assembles the value byte by byte, so neither the alignment of p nor the host's byte order
// matters.
uint16_t readU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One table as searched: records of a first (searched) and a second
// (answer) field, widths in units of `unitBytes`.
struct Table {
    // Borrowed from the map's detached chunk data; the view frees nothing.
    const uint8_t *pRecords;
    uint32_t count;
    uint32_t firstWidth;
    uint32_t secondWidth;
    uint32_t unitBytes;
};

Table forwardTable(const StringMap *pMap) {
    uint32_t unitBytes = pMap->kind == kStringMapKind16 ? 2 : 1;
    return Table{pMap->pForward, pMap->forwardCount, pMap->keyWidth, pMap->valueWidth, unitBytes};
}

// Reverse records store the value field first, so the two widths change places and the same search
// works for both directions.
Table reverseTable(const StringMap *pMap) {
    uint32_t unitBytes = pMap->kind == kStringMapKind16 ? 2 : 1;
    return Table{pMap->pReverse, pMap->reverseCount, pMap->valueWidth, pMap->keyWidth, unitBytes};
}

uint32_t unitAt(const uint8_t *pField, uint32_t unitBytes, uint32_t i) {
    return unitBytes == 1 ? pField[i] : static_cast<uint32_t>(readU16(pField + 2 * i));
}

// The field's string (at most `width` units) against the first `length`
// units of pText, in unsigned unit order: negative when the field is less.
template <typename Unit>
int compareField(const uint8_t *pField, uint32_t width, uint32_t unitBytes, const Unit *pText, size_t length) {
    for (uint32_t i = 0; i < width; ++i) {
        uint32_t f = unitAt(pField, unitBytes, i);
        // Past `length` the text reads as 0, so a prefix needs no terminator of its own: field
        // "abc" against the first 2 units of "abx" meets 'c' with 0 and is greater. The unsigned
        // cast keeps a char such as 0xE9 at 233 where char is signed, in line with the field's
        // units.
        uint32_t s = i < length ? static_cast<std::make_unsigned_t<Unit>>(pText[i]) : 0u;
        if (f != s) return f < s ? -1 : 1;
        // Both strings end here, so the padding behind the terminator is never compared.
        if (f == 0) return 0;
    }
    // A field without terminator is a string of `width` units.
    return width < length ? -1 : 0;
}

// A field filled to its last unit, such as "abcd" in width 4, counts as unterminated: it can still
// match as a searched field but is refused as an answer.
bool terminated(const uint8_t *pField, uint32_t width, uint32_t unitBytes) {
    for (uint32_t i = 0; i < width; ++i) {
        if (unitAt(pField, unitBytes, i) == 0) return true;
    }
    return false;
}

// The answer field of the record whose first field equals the `length`
// units of pText, or null.
template <typename Unit>
const uint8_t *search(const Table &table, const Unit *pText, size_t length) {
    // Widths count units, not bytes: 8 + 4 units of 2 bytes make records of 24 bytes.
    const size_t recordBytes = static_cast<size_t>(table.firstWidth + table.secondWidth) * table.unitBytes;
    int64_t lo = 0;
    // Signed 64-bit bounds let `hi` become -1, both for an empty table and after a miss below
    // record 0, which ends the loop instead of wrapping.
    int64_t hi = static_cast<int64_t>(table.count) - 1;
    while (lo <= hi) {
        int64_t mid = (lo + hi) / 2;
        const uint8_t *pRecord = table.pRecords + static_cast<size_t>(mid) * recordBytes;
        int c = compareField(pRecord, table.firstWidth, table.unitBytes, pText, length);
        // The sign describes the record relative to the text, so a negative result means the match
        // can only lie in later records.
        if (c < 0) {
            lo = mid + 1;
        } else if (c > 0) {
            hi = mid - 1;
        } else {
            return pRecord + static_cast<size_t>(table.firstWidth) * table.unitBytes;
        }
    }
    return nullptr;
}

// The answer field as a string, unless it has no terminator in its width.
template <typename Unit>
ResultCode answer(const Table &table, const uint8_t *pField, const Unit **ppOut) {
    if (pField == nullptr) return kRiffErrNotFound;
    // Checked only for the record that matched, so one bad answer field does not spoil look-ups of
    // other keys.
    if (!terminated(pField, table.secondWidth, table.unitBytes)) return kRiffErrBadData;
    *ppOut = reinterpret_cast<const Unit *>(pField);
    return kOk;
}

// The two overloads let the `exactLookup` template measure either character type; the length
// leaves out the terminator.
size_t textLength(const char *pText) { return std::strlen(pText); }
size_t textLength(const WChar *pText) { return wcs_Len(pText); }

template <typename Unit>
ResultCode exactLookup(const StringMap *pMap, uint16_t kind, bool reverse, const Unit *pText, const Unit **ppOut) {
    if (ppOut == nullptr) return kRiffErrInvalidArg;
    *ppOut = nullptr;
    if (pMap == nullptr || pText == nullptr) return kRiffErrInvalidArg;
    // The kind must agree with `Unit`, since `answer` casts the field to it. A map loaded with a
    // reverse count of 0 has no reverse table and ends here too.
    if (pMap->kind != kind || (reverse ? pMap->pReverse : pMap->pForward) == nullptr) return kRiffErrNotSupported;
    const Table table = reverse ? reverseTable(pMap) : forwardTable(pMap);
    return answer(table, search(table, pText, textLength(pText)), ppOut);
}

// --- Loading ----------------------------------------------------------------

ResultCode reportChunk(const StringMap *pMap, uint32_t messageId, const char *pChunk) {
    // Returns the bad-data code itself so that a caller can log and fail in one statement.
    log_Error(pMap->pContext->pLogger, kTag, messageId, "%s%s%s%s", "file", pMap->pName, "chunk", pChunk);
    return kRiffErrBadData;
}

ResultCode readHeaderFields(StringMap *pMap, const char *pId, uint32_t size, const uint8_t *pData) {
    if (std::strcmp(pId, "STMC") != 0) return reportChunk(pMap, 28001, "STMC");
    // Must come before the reads below, which reach up to byte 9 of the chunk.
    if (size < kHeaderBytes) return reportChunk(pMap, 28002, "STMC");
    pMap->kind = readU16(pData);
    pMap->keyWidth = readU16(pData + 2);
    pMap->valueWidth = readU16(pData + 4);
    pMap->forwardCount = readU16(pData + 6);
    pMap->reverseCount = readU16(pData + 8);
    bool knownKind = pMap->kind == kStringMapKind8 || pMap->kind == kStringMapKind16;
    // With both widths at least 1, a record is never 0 bytes long and a table's needed size is 0
    // only when its count is.
    if (!knownKind || pMap->keyWidth == 0 || pMap->valueWidth == 0) return reportChunk(pMap, 28002, "STMC");
    return kOk;
}

ResultCode loadHeader(StringMap *pMap, RiffReader *pReader) {
    char id[5];
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    ResultCode rc = tlvnriff_reader_OpenChunk(pReader, id, &size, &pData);
    if (rc_Failed(rc)) return rc;
    rc = readHeaderFields(pMap, id, size, pData);
    // The chunk is closed even when its content was refused; the content's error then takes
    // precedence over the close's.
    ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
    return rc_Ok(rc) ? rcClose : rc;
}

// Opens the next chunk, which must be `pWant` with `count` records, and keeps
// its data detached.
ResultCode loadTable(StringMap *pMap, RiffReader *pReader, const char *pWant, uint32_t count,
                     const uint8_t **ppTable, RiffDetached **ppData) {
    char id[5];
    uint32_t size = 0;
    ResultCode rc = tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr);
    if (rc_Failed(rc)) return rc;
    const uint64_t unitBytes = pMap->kind == kStringMapKind16 ? 2 : 1;
    // Computed in 64 bits because the largest header values need 65535 * 131070 * 2 bytes, about
    // 17 * 10^9. As an ordinary case, 100 records of 8 + 4 16-bit units need 2400 bytes.
    const uint64_t need = static_cast<uint64_t>(count) * (pMap->keyWidth + pMap->valueWidth) * unitBytes;
    if (std::strcmp(id, pWant) != 0) {
        rc = reportChunk(pMap, 28001, pWant);
    } else if (size < need) {
        rc = reportChunk(pMap, 28002, pWant);
    } else {
        rc = tlvnriff_reader_DetachChunkData(pReader, ppData, ppTable);
    }
    // By now the map already holds the detached data, so a refusal here leaves it for
    // `stringmap_reader_ObjClose` to release.
    if (rc_Ok(rc) && unitBytes == 2 && (reinterpret_cast<uintptr_t>(*ppTable) & 1u) != 0) {
        rc = reportChunk(pMap, 28002, pWant);  // 16-bit units are read in place
    }
    ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
    return rc_Ok(rc) ? rcClose : rc;
}

ResultCode loadMap(StringMap *pMap, RiffReader *pReader) {
    ResultCode rc = loadHeader(pMap, pReader);
    // Loaded even for a forward count of 0: the chunk must still be there, though any size then
    // suffices.
    if (rc_Ok(rc)) rc = loadTable(pMap, pReader, "STMF", pMap->forwardCount, &pMap->pForward, &pMap->pForwardData);
    if (rc_Ok(rc) && pMap->reverseCount != 0) {
        rc = loadTable(pMap, pReader, "STMR", pMap->reverseCount, &pMap->pReverse, &pMap->pReverseData);
    }
    return rc;
}

ResultCode allocateMap(const ServiceContext *pCtx, const char *pName, StringMap **ppMap) {
    // The zeroed record matters: null table pointers tell `releaseTable` and the look-ups that
    // nothing was loaded.
    auto *pMap = static_cast<StringMap *>(heap_Calloc(pCtx->pHeap, 1, sizeof(StringMap)));
    void *pCopy = nullptr;
    if (pMap == nullptr || rc_Failed(map_StrDup(pName, pCtx->pHeap, &pCopy))) {
        heap_Free(pCtx->pHeap, pMap);
        log_Error(pCtx->pLogger, kTag, 28000, nullptr);
        return kRiffErrNoMemory;
    }
    // Set before any loading, since `reportChunk` and `stringmap_reader_ObjClose` reach the logger
    // and the heap through it.
    pMap->pContext = pCtx;
    pMap->pName = static_cast<char *>(pCopy);
    *ppMap = pMap;
    return kOk;
}

ResultCode releaseTable(RiffDetached **ppData, const uint8_t **ppTable) {
    // Covers tables that were never loaded as well as those a previous close already released.
    if (*ppData == nullptr) return kOk;
    ResultCode rc = tlvnriff_reader_ReleaseChunkData(*ppData);  // gone whatever it answers
    *ppData = nullptr;
    *ppTable = nullptr;
    return rc;
}

}  // namespace

ResultCode stringmap_reader_ObjOpen(void *pContext, uint32_t contextTag, const char *pName, RiffReader *pReader,
                                    StringMap **ppMap) {
    if (ppMap == nullptr) return kRiffErrInvalidArg;
    *ppMap = nullptr;
    if (pName == nullptr || pReader == nullptr) return kRiffErrInvalidArg;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "stringmap_reader_ObjOpen : Begin (%s, %p)", pName,
                   static_cast<void *>(pReader));
    StringMap *pMap = nullptr;
    rc = allocateMap(pCtx, pName, &pMap);
    if (rc_Ok(rc)) {
        pMap->hContext = HandlePair{pContext, contextTag};
        rc = loadMap(pMap, pReader);
        if (rc_Failed(rc)) {
            // Works on a half-loaded map, and its result is not stored, so `rc` still carries the
            // reason the load failed.
            stringmap_reader_ObjClose(pMap);
            pMap = nullptr;
        }
    }
    log_Diagnostic(pCtx->pLogger, kTag, 4, 0, "stringmap_reader_ObjOpen : End (%x, %p)", rc,
                   static_cast<void *>(pMap));
    *ppMap = pMap;
    return rc;
}

ResultCode stringmap_reader_ObjClose(StringMap *pMap) {
    if (pMap == nullptr) return kRiffErrInvalidArg;
    ResultCode rc = releaseTable(&pMap->pForwardData, &pMap->pForward);
    // The second table is released even if the first release failed; the first failure is the one
    // reported.
    ResultCode rcReverse = releaseTable(&pMap->pReverseData, &pMap->pReverse);
    if (rc_Ok(rc)) rc = rcReverse;
    Heap *pHeap = pMap->pContext->pHeap;
    heap_Free(pHeap, pMap->pName);
    // Cleared because the map can outlive this call, and another close must not free the same name
    // twice.
    pMap->pName = nullptr;
    // After a failure the map stays with both table pointers null, so the next close has nothing
    // left to release and frees it.
    if (rc_Ok(rc)) heap_Free(pHeap, pMap);
    return rc;
}

ResultCode stringmap_reader_Lookup(const StringMap *pMap, const char *pKey, const char **ppValue) {
    return exactLookup(pMap, kStringMapKind8, false, pKey, ppValue);
}

// Searches the table sorted by value, so it needs a map loaded with "STMR".
ResultCode stringmap_reader_ReverseLookup(const StringMap *pMap, const char *pValue, const char **ppKey) {
    return exactLookup(pMap, kStringMapKind8, true, pValue, ppKey);
}

ResultCode stringmap_reader_ReverseLookupW(const StringMap *pMap, const WChar *pValue, const WChar **ppKey) {
    return exactLookup(pMap, kStringMapKind16, true, pValue, ppKey);
}

ResultCode stringmap_reader_LongestMatchW(const StringMap *pMap, const WChar *pText, uint16_t *pLength,
                                          const WChar **ppValue) {
    if (pLength == nullptr || ppValue == nullptr) return kRiffErrInvalidArg;
    *pLength = 0;
    *ppValue = nullptr;
    if (pMap == nullptr || pText == nullptr) return kRiffErrInvalidArg;
    if (pMap->kind != kStringMapKind16 || pMap->pForward == nullptr) return kRiffErrNotSupported;
    // No key is longer than its field: look no further into the text.
    size_t longest = 0;
    while (longest < pMap->keyWidth && pText[longest] != 0) ++longest;
    // The longest prefix first, so the answer is the longest key that is a
    // prefix, whichever records lie between the keys in the table.
    const Table table = forwardTable(pMap);
    // With keys "ab" and "abcd" and text "abcx", lengths 4 and 3 miss and length 2 finds "ab".
    // This costs at most one binary search per unit of the key width. Length 0 is not tried, so an
    // empty key never matches here.
    for (size_t length = longest; length > 0; --length) {
        const uint8_t *pField = search(table, pText, length);
        if (pField == nullptr) continue;
        ResultCode rc = answer(table, pField, ppValue);
        // The cast cannot lose bits, as `length` is at most the u16 key width. If the value field
        // has no terminator, the error is returned with length 0 and no shorter key is tried.
        if (rc_Ok(rc)) *pLength = static_cast<uint16_t>(length);
        return rc;
    }
    return kRiffErrNotFound;
}

}  // namespace nlex
