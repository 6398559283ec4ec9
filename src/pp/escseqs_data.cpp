// Escape-sequence data: the ESCD loader and its tables.
//
// The tables are copied out of the chunk (names, ranges, argument patterns,
// the pattern table); the compiled patterns stay where they are, in EVDN's
// detached data. Nothing is kept of a chunk that fails any check.
#include <cstring>

#include "pp/escseqs.h"
#include "runtime/log.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"

namespace nlex {

namespace {

// Reads the escape-sequence tables from a chunk into an EscdData, which the processor then uses
// for matching. escd_Load clears the object, has loadSubChunks pass each known sub-chunk to its
// loader, and ends with finishLoad, which resolves what depends on more than one of them. Names
// and numbers are copied, while the compiled patterns are used in place, so the detached block has
// to live as long as the pointers into it. The loaders leave partial results in the object on
// failure, and freeTables is the one place that cleans up after them.
constexpr const char *kNamedPatterns[kEscPatCount] = {"esc",      "enhancedescseq", "esccomment",
                                                      "esctoi",   "basicesc",       "basicescwitharg"};

// Putting the value together byte by byte works at unaligned addresses and on hosts of either byte
// order.
uint16_t loadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

Heap *heapOf(const EscdData *pData) { return pData->pContext->pHeap; }

// Works on a half-filled object too, because mapCount and patternCount cover just the entries
// whose names have been allocated. Nulling the pointers and counts lets it run repeatedly, as it
// does when a load is followed by an unload and a close.
void freeTables(EscdData *pData) {
    Heap *pHeap = heapOf(pData);
    for (uint16_t i = 0; i < pData->mapCount; ++i) heap_Free(pHeap, pData->pMap[i].pName);
    heap_Free(pHeap, pData->pMap);
    heap_Free(pHeap, pData->pRanges);
    heap_Free(pHeap, pData->pArgPatterns);
    for (uint16_t i = 0; i < pData->patternCount; ++i) heap_Free(pHeap, pData->pPatterns[i].pName);
    heap_Free(pHeap, pData->pPatterns);
    if (pData->pDetached != nullptr) tlvnriff_reader_ReleaseChunkData(pData->pDetached);
    pData->pMap = nullptr;
    pData->mapCount = 0;
    pData->pRanges = nullptr;
    pData->rangeCount = 0;
    pData->pArgPatterns = nullptr;
    pData->argPatternCount = 0;
    pData->pPatterns = nullptr;
    pData->patternCount = 0;
    pData->pPatternBase = nullptr;
    pData->patternBytes = 0;
    pData->pDetached = nullptr;
    // These point into the pattern table freed above, so they must not survive it.
    for (const EscPatternEntry *&p : pData->pNamed) p = nullptr;
    pData->loaded = 0;
}

// The count at the start of a table sub-chunk, checked against the entries
// that must follow it (fixed-size entries only).
ResultCode tableCount(const uint8_t *p, uint32_t size, uint32_t entrySize, uint16_t *pCount) {
    if (size < 2) return kEscErrBadData;
    *pCount = loadU16(p);
    // Three 10-byte entries need at least 2 + 30 = 32 bytes. Extra bytes after the last entry are
    // accepted.
    if (2 + static_cast<uint64_t>(*pCount) * entrySize > size) return kEscErrBadData;
    return kOk;
}

ResultCode loadEmap(EscdData *pData, const uint8_t *p, uint32_t size) {
    if (pData->pMap != nullptr) return kOk;  // the first EMAP of the chunk serves
    if (size < 2) return kEscErrBadData;
    const uint16_t count = loadU16(p);
    // An empty table leaves pMap null, so a later EMAP in the same chunk can still serve.
    if (count == 0) return kOk;
    auto *pMap = static_cast<EscMapEntry *>(heap_Calloc(heapOf(pData), count, sizeof(EscMapEntry)));
    if (pMap == nullptr) return kEscErrNoMemory;
    // Stored before the entries are read, so that freeTables finds the array if one of them fails.
    pData->pMap = pMap;
    uint64_t at = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 4 > size) return kEscErrBadData;
        const uint16_t flag = loadU16(p + at);
        const uint16_t n = loadU16(p + at + 2);
        at += 4;
        // The name's length is known only now, so the rest of the entry gets its own check. A
        // 5-unit name takes 4 + 10 + 6 = 20 bytes in all.
        if (at + 2ull * n + 6 > size) return kEscErrBadData;
        auto *pName = static_cast<WChar *>(heap_Malloc(heapOf(pData), (static_cast<size_t>(n) + 1) * sizeof(WChar)));
        if (pName == nullptr) return kEscErrNoMemory;
        for (uint16_t u = 0; u < n; ++u) pName[u] = loadU16(p + at + 2ull * u);
        pName[n] = 0;
        at += 2ull * n;
        pMap[i] = EscMapEntry{pName, n, flag, loadU16(p + at), loadU32(p + at + 2)};
        at += 6;
        // Raised entry by entry, so after a failure exactly the names stored so far are freed.
        pData->mapCount = static_cast<uint16_t>(i + 1);
    }
    return kOk;
}

ResultCode loadEnrg(EscdData *pData, const uint8_t *p, uint32_t size) {
    if (pData->pRanges != nullptr) return kOk;
    uint16_t count = 0;
    // An entry is 10 bytes: a 16-bit type and two 32-bit limits.
    ResultCode rc = tableCount(p, size, 10, &count);
    if (rc_Failed(rc) || count == 0) return rc;
    auto *pRanges = static_cast<EscRangeEntry *>(heap_Calloc(heapOf(pData), count, sizeof(EscRangeEntry)));
    if (pRanges == nullptr) return kEscErrNoMemory;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *e = p + 2 + 10ull * i;
        pRanges[i] = EscRangeEntry{loadU16(e), loadU32(e + 2), loadU32(e + 6)};
    }
    pData->pRanges = pRanges;
    pData->rangeCount = count;
    return kOk;
}

ResultCode loadEpat(EscdData *pData, const uint8_t *p, uint32_t size) {
    if (pData->pArgPatterns != nullptr) return kOk;
    uint16_t count = 0;
    ResultCode rc = tableCount(p, size, 8, &count);
    if (rc_Failed(rc) || count == 0) return rc;
    auto *pPats = static_cast<EscArgPatternEntry *>(heap_Calloc(heapOf(pData), count, sizeof(EscArgPatternEntry)));
    if (pPats == nullptr) return kEscErrNoMemory;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *e = p + 2 + 8ull * i;
        // The size stays 0 for now, because EVDN may follow this sub-chunk. finishLoad checks the
        // offset and fills it in.
        pPats[i] = EscArgPatternEntry{loadU16(e), loadU32(e + 2), 0, loadU16(e + 6)};
    }
    pData->pArgPatterns = pPats;
    pData->argPatternCount = count;
    return kOk;
}

// The size of the image at `offset` of the kept half, or a failure when it
// does not lie there whole and sound.
ResultCode checkImage(const EscdData *pData, uint32_t offset, uint32_t *pSize) {
    // Tested first, since the subtraction below would wrap for an offset beyond the half.
    if (offset >= pData->patternBytes) return kEscErrBadData;
    uint32_t size = 0;
    // In a half of 1000 bytes, an image at offset 900 may take at most 100. One that reports 120
    // is refused.
    if (rc_Failed(pcrewrap_PatternSize(pData->pPatternBase + offset, pData->patternBytes - offset, &size)) ||
        size == 0 || static_cast<uint64_t>(offset) + size > pData->patternBytes)
        return kEscErrBadData;
    *pSize = size;
    return kOk;
}

// EVDN, from its detached data (`size` bytes).
ResultCode loadEvdn(EscdData *pData, const uint8_t *p, uint32_t size, uint32_t byteOrder) {
    if (size < 8) return kEscErrBadData;
    // The offsets are held in 64 bits, so that sums of 32-bit values from the data cannot wrap and
    // slip past the bounds checks.
    const uint64_t a = loadU32(p);
    const uint64_t b = loadU32(p + 4);
    const uint64_t start1 = 8 + b;
    const uint64_t pos = start1 + a;  // P
    // Passing this also proves that the first half lies inside the data, because it ends at P. The
    // check on T does the same for the second half.
    if (pos + 8 > size) return kEscErrBadData;
    const uint64_t c = loadU32(p + pos);
    const uint64_t d = loadU32(p + pos + 4);
    const uint64_t start2 = pos + 8 + d;
    const uint64_t table = start2 + c;  // T
    // With A = 100, B = 4, C = 80 and D = 0, the halves start at 12 and 120, P is 112 and T is
    // 200, so at least 202 bytes are needed.
    if (table + 2 > size) return kEscErrBadData;
    const uint16_t n = loadU16(p + table);
    if (n % 2 != 0) return kEscErrBadData;  // one table per half
    // Any byte order other than big-endian selects the little-endian half.
    const bool little = byteOrder != kPpDataBigEndian;
    pData->pPatternBase = p + (little ? start1 : start2);
    pData->patternBytes = static_cast<uint32_t>(little ? a : c);
    const uint16_t half = static_cast<uint16_t>(n / 2);
    if (half == 0) return kOk;
    auto *pPats = static_cast<EscPatternEntry *>(heap_Calloc(heapOf(pData), half, sizeof(EscPatternEntry)));
    if (pPats == nullptr) return kEscErrNoMemory;
    pData->pPatterns = pPats;
    uint64_t at = table + 2;
    for (uint16_t i = 0; i < n; ++i) {
        if (at + 2 > size) return kEscErrBadData;
        const uint16_t len = loadU16(p + at);
        if (at + 2 + len + 6 > size) return kEscErrBadData;
        const uint8_t *pName = p + at + 2;
        const uint16_t field = loadU16(p + at + 2 + len);
        const uint32_t offset = loadU32(p + at + 4 + len);
        at += 2ull + len + 6;
        // With n = 12, entries 0 to 5 belong to the little-endian half and 6 to 11 to the other.
        // Entries that are not kept are still bounds-checked and stepped over, as their names vary
        // in length.
        const bool kept = little ? i < half : i >= half;
        if (!kept) continue;
        EscPatternEntry &e = pPats[pData->patternCount];
        e.pName = static_cast<char *>(heap_Malloc(heapOf(pData), static_cast<size_t>(len) + 1));
        if (e.pName == nullptr) return kEscErrNoMemory;
        std::memcpy(e.pName, pName, len);
        e.pName[len] = '\0';
        e.field = field;
        e.patternOffset = offset;
        // Counted before the image is checked, so a refused pattern still has its name freed.
        ++pData->patternCount;
        ResultCode rc = checkImage(pData, offset, &e.patternSize);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// After the last sub-chunk: argument patterns point into EVDN, and the named
// patterns are found once.
ResultCode finishLoad(EscdData *pData) {
    // Relies on pDetached being set when an EVDN was taken over, whatever order the sub-chunks
    // came in.
    if (pData->pDetached == nullptr) return kEscErrBadData;  // no patterns: nothing could match
    for (uint16_t i = 0; i < pData->argPatternCount; ++i) {
        EscArgPatternEntry &e = pData->pArgPatterns[i];
        ResultCode rc = checkImage(pData, e.patternOffset, &e.patternSize);
        if (rc_Failed(rc)) return rc;
    }
    for (uint32_t k = 0; k < kEscPatCount; ++k) {
        // The first entry with a given name wins. A name the table lacks leaves its slot null and
        // does not fail the load.
        for (uint16_t i = 0; i < pData->patternCount; ++i) {
            if (std::strcmp(pData->pPatterns[i].pName, kNamedPatterns[k]) == 0) {
                pData->pNamed[k] = &pData->pPatterns[i];
                break;
            }
        }
    }
    return kOk;
}

ResultCode loadSubChunks(EscdData *pData, RiffReader *pReader, uint32_t byteOrder) {
    for (;;) {
        // The fifth byte stays zero and ends the four-character id for strcmp.
        char id[5] = {};
        uint32_t size = 0;
        const uint8_t *p = nullptr;
        ResultCode rc = tlvnriff_reader_OpenChunk(pReader, id, &size, &p);
        if (rc == kRiffErrNotFound) return kOk;  // no room for another sub-chunk
        if (rc_Failed(rc)) return kEscErrBadData;
        if (std::strcmp(id, "EMAP") == 0) {
            rc = loadEmap(pData, p, size);
        } else if (std::strcmp(id, "ENRG") == 0) {
            rc = loadEnrg(pData, p, size);
        } else if (std::strcmp(id, "EPAT") == 0) {
            rc = loadEpat(pData, p, size);
        } else if (std::strcmp(id, "EVDN") == 0 && pData->pDetached == nullptr) {
            // The patterns run in place: EVDN's data must outlive the reader.
            const uint8_t *pKept = nullptr;
            // pDetached is set before the contents are parsed, so freeTables can release the block
            // if loadEvdn refuses it.
            rc = tlvnriff_reader_DetachChunkData(pReader, &pData->pDetached, &pKept);
            if (rc_Ok(rc)) rc = loadEvdn(pData, pKept, size, byteOrder);
            else rc = rc_Condition(rc) == kCondOutOfMemory ? kEscErrNoMemory : kEscErrBadData;
        }
        // The chunk is closed even when its loader failed, and the loader's error takes precedence
        // over one from closing.
        const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
        if (rc_Failed(rc)) return rc;
        if (rc_Failed(rcClose)) return rcClose;
    }
}

}  // namespace

ResultCode escd_Load(void *pContext, RiffReader *pReader, uint32_t /*size*/, const uint8_t * /*pData*/,
                     uint32_t byteOrder) {
    auto *pData = static_cast<EscdData *>(pContext);
    if (pData == nullptr || pReader == nullptr) return kEscErrInvalidArg;
    if (pData->loaded != 0) return kOk;  // the first ESCD that loads wins
    // The loaders skip a table that is already present, so each attempt has to start from an empty
    // object.
    freeTables(pData);
    ResultCode rc = loadSubChunks(pData, pReader, byteOrder);
    if (rc_Ok(rc)) rc = finishLoad(pData);
    if (rc_Failed(rc)) {
        log_Diagnostic(pData->pContext->pLogger, "PP", 3, 0, "[ESCSEQS] ESCD refused (%x)", rc);
        // Nothing of a refused chunk remains and `loaded` stays 0, so a later ESCD gets its own
        // attempt.
        freeTables(pData);
        return rc;
    }
    pData->loaded = 1;
    return kOk;
}

// May be called with nothing loaded. It also resets multiword, which freeTables leaves alone and
// which a failed load therefore keeps.
ResultCode escd_Unload(void *pContext) {
    auto *pData = static_cast<EscdData *>(pContext);
    if (pData == nullptr) return kEscErrInvalidArg;
    freeTables(pData);
    pData->multiword = 0;
    return kOk;
}

}  // namespace nlex
