// The depes grammar file reader: header check, directory walk and the
// "fe_depes" blob read in place, every count and offset checked before use.
#include "fe/depes_grammar.h"

#include <cstring>

#include "engine/package.h"
#include "fe/depes_codes.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

// Both loaders assemble the value byte by byte, lowest byte first, so neither host byte order nor
// pointer alignment matters: bytes 0x34 0x12 give 0x1234.
uint16_t loadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Rounds up to a multiple of n, which must not be 0: 9 with n = 4 gives 12, while 12 stays 12. The
// 64-bit type keeps offsets near 4 GiB from wrapping.
uint64_t alignUp(uint64_t value, uint64_t n) { return (value + n - 1) / n * n; }

// Hands back the caller's code unchanged, so a check can log its reason and leave in one return
// statement.
ResultCode refuse(Logger *pLogger, ResultCode rc, const char *pReason) {
    log_Diagnostic(pLogger, kDepesLogTag, kLogLevelWarning, 0, "Depes grammar refused: %s", pReason);
    return rc;
}

// The blob cursor: every read is checked against the blob size in 64-bit
// arithmetic and traced at level 5.
struct Cursor {
    const uint8_t *pData;
    uint32_t size;
    uint64_t offset;
    Logger *pLogger;

    // Alignment counts from the start of the blob, not from the memory address. The result may
    // land past the end; the fits() test that follows each align() catches that.
    void align(uint32_t n) {
        log_Diagnostic(pLogger, kDepesLogTag, kLogLevelDetail, 0, "Offset before alignment is %u",
                       static_cast<unsigned>(offset));
        offset = alignUp(offset, n);
        log_Diagnostic(pLogger, kDepesLogTag, kLogLevelDetail, 0, "Offset after alignment to %u bytes is %u", n,
                       static_cast<unsigned>(offset));
    }

    // The first test must come first: it keeps size - offset from wrapping. With size 10, offset 8
    // leaves room for 2 bytes but not 3, and offset 12 fails at once.
    bool fits(uint64_t bytes) const { return offset <= size && bytes <= size - offset; }

    ResultCode u32(uint32_t *pValue, const char *pField) {
        align(4);
        log_Diagnostic(pLogger, kDepesLogTag, kLogLevelDetail, 0, "Reading U32 at offset %u",
                       static_cast<unsigned>(offset));
        if (!fits(4)) return refuse(pLogger, kRcDepesTruncated, pField);
        *pValue = loadU32(pData + offset);
        offset += 4;
        return kOk;
    }

    // An array of `count` elements of `unit` bytes (1, 2 or 4), in place.
    ResultCode array(uint64_t count, uint32_t unit, const uint8_t **ppArray, const char *pField) {
        // Byte arrays carry no padding, so one may start at an odd offset right behind the
        // previous field.
        if (unit > 1) align(unit);
        // The narrowed copies serve the trace only; the bounds check below works on the 64-bit
        // values.
        const auto n = static_cast<unsigned>(count);
        const auto at = static_cast<unsigned>(offset);
        if (unit == 1) {
            log_Diagnostic(pLogger, kDepesLogTag, kLogLevelDetail, 0, "Reading U8 buffer of size %u at offset %u", n, at);
        } else if (unit == 2) {
            log_Diagnostic(pLogger, kDepesLogTag, kLogLevelDetail, 0, "Reading U16 buffer of size %u at offset %u", n, at);
        } else {
            log_Diagnostic(pLogger, kDepesLogTag, kLogLevelDetail, 0, "Reading U32 buffer of size %u at offset %u", n, at);
        }
        // The product cannot wrap: the largest count passed in is ordered sets times row width,
        // two 32-bit numbers, with a unit of 1. A count of 0 passes even at the very end of the
        // blob and yields a pointer that must not be read.
        if (!fits(count * unit)) return refuse(pLogger, kRcDepesTruncated, pField);
        *ppArray = pData + offset;
        offset += count * unit;
        return kOk;
    }
};

// The length of the NUL-terminated text at `from` within `size` bytes, or
// -1 when no NUL comes before the end.
int64_t textLength(const uint8_t *pData, uint64_t from, uint64_t size) {
    // Without this test size - from would wrap and memchr would search far past the buffer.
    if (from >= size) return -1;
    const void *pNul = std::memchr(pData + from, 0, static_cast<size_t>(size - from));
    return pNul == nullptr ? -1 : static_cast<const uint8_t *>(pNul) - (pData + from);
}

// One module-sequence entry at `*pPos` of the table; advances past it.
struct SequenceEntry {
    // Both pointers lead into the sequence table itself, so they last only as long as the blob
    // stays mapped.
    const char *pName;
    const uint8_t *pIndices;
    uint32_t count;
};

// An entry is a name with its NUL, padding to a multiple of 4 from the table start, a 32-bit count
// and that many one-byte indices. The next entry follows without padding: name "abc" at 0 puts the
// count at 4, the indices at 8 and, with 3 of them, the next entry at 11. On failure neither *pPos
// nor *pEntry changes.
ResultCode nextSequence(const uint8_t *pTable, uint32_t tableSize, uint64_t *pPos, SequenceEntry *pEntry,
                        Logger *pLogger) {
    const int64_t nameLength = textLength(pTable, *pPos, tableSize);
    if (nameLength < 0) return refuse(pLogger, kRcDepesTruncated, "a module name runs past its sequence table");
    const uint64_t countAt = alignUp(*pPos + static_cast<uint64_t>(nameLength) + 1, 4);
    if (countAt > tableSize || tableSize - countAt < 4)
        return refuse(pLogger, kRcDepesTruncated, "a sequence count lies beyond its table");
    const uint32_t count = loadU32(pTable + countAt);
    if (count > kDepesMaxSequence) return refuse(pLogger, kRcDepesBadData, "a module sequence of more than 100");
    // The check on countAt left at least 4 bytes behind it, so this subtraction cannot go below
    // zero.
    if (tableSize - countAt - 4 < count)
        return refuse(pLogger, kRcDepesTruncated, "a module sequence runs past its table");
    pEntry->pName = reinterpret_cast<const char *>(pTable + *pPos);
    pEntry->pIndices = pTable + countAt + 4;
    pEntry->count = count;
    *pPos = countAt + 4 + count;
    return kOk;
}

// Finds the blob's offset and size in the directory.
ResultCode findBlob(BrokerPackage *pPackage, PackageEntry *pEntry, uint32_t directorySize, const char *pName,
                    Logger *pLogger, uint32_t *pOffset, uint32_t *pSize) {
    // This must be caught before mapping, because a window of size 0 would ask for the whole
    // entry.
    if (directorySize == 0) return kRcDepesNotFound;
    // The size goes in as the request and comes back as what was mapped, hence the comparison
    // after the call.
    uint32_t mapped = directorySize;
    const uint8_t *pDir = nullptr;
    ResultCode rc = brk_DataMap(pPackage, pEntry, kDepesHeaderSize, &mapped, &pDir);
    if (rc_Failed(rc)) return rc;
    if (mapped != directorySize) {
        brk_DataUnmap(pPackage, pEntry, pDir);
        return refuse(pLogger, kRcDepesTruncated, "the directory lies beyond the entry");
    }
    // Not found is the standing answer; only a match in the walk replaces it.
    rc = kRcDepesNotFound;
    uint64_t pos = 0;
    while (pos < directorySize) {
        const int64_t nameLength = textLength(pDir, pos, directorySize);
        // The 0 for an unterminated name is a placeholder that is never used, since the break test
        // looks at nameLength first.
        const uint64_t fieldsAt = nameLength < 0 ? 0 : alignUp(pos + static_cast<uint64_t>(nameLength) + 1, 4);
        // The area runs to the end of the file, blobs included: an entry
        // that cannot be complete before its end ends the walk.
        if (nameLength < 0 || fieldsAt > directorySize || directorySize - fieldsAt < 8) break;
        // Names match without regard to case, and the first match wins.
        if (str_CaseCmp(reinterpret_cast<const char *>(pDir + pos), pName) == 0) {
            *pOffset = loadU32(pDir + fieldsAt);
            *pSize = loadU32(pDir + fieldsAt + 4);
            rc = kOk;
            break;
        }
        // Past the two 32-bit fields, offset and size. A name of 8 characters at 0 has its NUL at
        // 8, its fields at 12 and 16, and the next entry at 20.
        pos = fieldsAt + 8;
    }
    // The offset and size were copied out by value, so the directory window can go before the blob
    // is mapped.
    brk_DataUnmap(pPackage, pEntry, pDir);
    return rc;
}

// The fields in file order, read in place; consistency checks follow.
ResultCode readFields(DepesGrammar *g, Cursor &c) {
    // These counts land in 32-bit locals first because the grammar keeps three of them in 16-bit
    // fields; they are narrowed only after the range checks.
    uint32_t fieldT = 0;
    uint32_t layers = 0;
    uint32_t fieldV = 0;
    uint32_t fieldR = 0;
    // Each read runs only if all before it succeeded, so the first error survives to the end. The
    // order of the calls is the file layout and cannot be changed on its own.
    ResultCode rc = c.u32(&fieldT, "the sequence table size");
    if (rc_Ok(rc)) rc = c.array(fieldT, 1, &g->pSequences, "the sequence table");
    if (rc_Ok(rc)) rc = c.u32(&layers, "the layer count");
    if (rc_Ok(rc)) rc = c.u32(&g->ruleSetCount, "the rule-set count");
    if (rc_Ok(rc)) rc = c.u32(&g->classCount, "the class count");
    if (rc_Ok(rc)) rc = c.u32(&g->orderedSetCount, "the ordered-set count");
    if (rc_Ok(rc)) rc = c.u32(&g->orderedSetWidth, "the ordered-set width");
    if (rc_Ok(rc)) rc = c.u32(&fieldV, "the variable count");
    if (rc_Ok(rc)) rc = c.u32(&fieldR, "the rule count");
    if (rc_Ok(rc)) rc = c.u32(&g->bytecodeSize, "the bytecode size");
    if (rc_Failed(rc)) return rc;
    g->sequenceTableSize = fieldT;
    // Testing before the cast matters: 65537 cut to 16 bits would pass as 1.
    if (layers < 1 || layers > kDepesMaxLayers) return refuse(c.pLogger, kRcDepesBadData, "a layer count outside 1 to 32767");
    if (fieldV > kDepesMaxVariables) return refuse(c.pLogger, kRcDepesBadData, "more than 32767 variables");
    // At a limit of 65536 bytes, 16383 rules pass (65532 bytes) and 16384 do not, so the count
    // also fits its 16-bit field.
    if (static_cast<uint64_t>(fieldR) * 4 >= kDepesRuleTableLimit)
        return refuse(c.pLogger, kRcDepesBadData, "a rule count whose offset table reaches 65536 bytes");
    g->layerCount = static_cast<int16_t>(layers);
    g->variableCount = static_cast<uint16_t>(fieldV);
    g->ruleCount = static_cast<uint16_t>(fieldR);

    const uint64_t S = g->ruleSetCount;
    // Reading one kind byte per rule set also proves that S is no larger than the blob, which
    // bounds the allocation below.
    rc = c.array(S, 1, &g->pRuleSetKinds, "the rule-set kinds");
    if (rc_Failed(rc)) return rc;
    if (S > 0) {
        // Names vary in length, so an array of pointers gives access by number. Only this array is
        // heap memory; the strings stay in the blob. On a later failure depes_LoadGrammar frees it
        // through depes_FreeGrammar.
        g->ppRuleSetNames = static_cast<const char **>(heap_Calloc(g->pHeap, static_cast<size_t>(S), sizeof(char *)));
        if (g->ppRuleSetNames == nullptr) {
            log_Error(g->pLogger, kDepesLogTag, kMsgDepesNoMemory, nullptr);
            return kRcDepesNoMemory;
        }
    }
    log_Diagnostic(c.pLogger, kDepesLogTag, kLogLevelDetail, 0, "Reading U8 buffer of size %u at offset %u",
                   static_cast<unsigned>(S), static_cast<unsigned>(c.offset));
    // Names lie back to back, each with its NUL. Afterwards the offset may be odd, and the 2-byte
    // tables that follow align it again.
    for (uint64_t k = 0; k < S; ++k) {
        const int64_t length = textLength(c.pData, c.offset, c.size);
        if (length < 0) return refuse(c.pLogger, kRcDepesTruncated, "a rule-set name runs past the blob");
        g->ppRuleSetNames[k] = reinterpret_cast<const char *>(c.pData + c.offset);
        c.offset += static_cast<uint64_t>(length) + 1;
    }
    const uint64_t A = g->classCount;
    const uint64_t B = g->orderedSetCount;
    const uint64_t R = g->ruleCount;
    if (rc_Ok(rc)) rc = c.array(S, 2, &g->pFirstRule, "the first-rule table");
    if (rc_Ok(rc)) rc = c.array(S, 2, &g->pLastRule, "the last-rule table");
    // Each class takes a row of 162 bytes, one per rule symbol, so 3 classes take 486 bytes.
    if (rc_Ok(rc)) rc = c.array(A * kDepesSymbolColumns, 1, &g->pClasses, "the class table");
    if (rc_Ok(rc)) rc = c.array(B * kDepesSymbolColumns, 1, &g->pSetMembership, "the ordered-set membership");
    if (rc_Ok(rc)) rc = c.array(B * kDepesSymbolColumns, 1, &g->pSetIndex, "the ordered-set index");
    if (rc_Ok(rc)) rc = c.array(B * g->orderedSetWidth, 1, &g->pSetMembers, "the ordered-set members");
    // Two bytes per variable, kind then row, read as single bytes and therefore not aligned.
    if (rc_Ok(rc)) rc = c.array(uint64_t{g->variableCount} * 2, 1, &g->pVariables, "the variable table");
    if (rc_Ok(rc)) rc = c.array(R, 4, &g->pRuleOffsets, "the rule offsets");
    // Seven tables of one byte per rule; their order in this list is their order in the file.
    const uint8_t **ppPerRule[] = {&g->pMinLeft,   &g->pMinRight,    &g->pReplacementLength, &g->pSkipAfter,
                                   &g->pGroupExtent, &g->pRequired1, &g->pRequired2};
    for (const uint8_t **pp : ppPerRule)
        if (rc_Ok(rc)) rc = c.array(R, 1, pp, "a per-rule table");
    if (rc_Ok(rc)) rc = c.array(g->bytecodeSize, 1, &g->pBytecode, "the bytecode");
    return rc;
}

// The values that index other tables must stay inside them.
ResultCode checkConsistency(const DepesGrammar *g, Logger *pLogger) {
    // Only the upper bound is tested. An index of 0 passes, as does a first rule above the last,
    // so users of these ranges cannot assume either away.
    for (uint32_t k = 1; k <= g->ruleSetCount; ++k) {
        if (depes_FirstRule(g, k) > g->ruleCount || depes_LastRule(g, k) > g->ruleCount)
            return refuse(pLogger, kRcDepesBadData, "a rule index above the rule count");
    }
    for (uint32_t r = 1; r <= g->ruleCount; ++r) {
        // Offset 0 is refused because the scan mode sits in the byte before the program. With 100
        // bytes of bytecode, 1 to 99 are valid.
        const uint32_t offset = depes_RuleOffset(g, r);
        if (offset < 1 || offset >= g->bytecodeSize)
            return refuse(pLogger, kRcDepesBadData, "a rule offset outside the bytecode");
    }
    for (uint32_t v = 0; v < g->variableCount; ++v) {
        const uint8_t kind = g->pVariables[2 * v];
        const uint8_t row = g->pVariables[2 * v + 1];
        if ((kind == kVariableClass && row >= g->classCount) || (kind == kVariableOrderedSet && row >= g->orderedSetCount))
            return refuse(pLogger, kRcDepesBadData, "a variable row beyond its table");
    }
    // The index counts from 1 and is checked only where membership is 1; other columns may hold
    // any value.
    for (uint64_t i = 0; i < uint64_t{g->orderedSetCount} * kDepesSymbolColumns; ++i) {
        if (g->pSetMembership[i] == 1 && (g->pSetIndex[i] < 1 || g->pSetIndex[i] > g->orderedSetWidth))
            return refuse(pLogger, kRcDepesBadData, "an ordered-set index outside its member row");
    }
    // Walking the whole table once at load means depes_FindSequence later meets only well-formed
    // entries with valid rule-set numbers.
    uint64_t pos = 0;
    while (pos < g->sequenceTableSize) {
        SequenceEntry entry{};
        const ResultCode rc = nextSequence(g->pSequences, g->sequenceTableSize, &pos, &entry, pLogger);
        if (rc_Failed(rc)) return rc;
        for (uint32_t i = 0; i < entry.count; ++i)
            if (entry.pIndices[i] < 1 || entry.pIndices[i] > g->ruleSetCount)
                return refuse(pLogger, kRcDepesBadData, "a sequence index outside the rule sets");
    }
    return kOk;
}

}  // namespace

// On success the entry stays open and passes to the caller, along with the number of bytes after
// the header. On any failure it is closed again and both outputs are null and 0.
ResultCode depes_CheckHeader(BrokerPackage *pPackage, Logger *pLogger, const char *pEntryName,
                             PackageEntry **ppEntry, uint32_t *pDirectorySize) {
    *ppEntry = nullptr;
    *pDirectorySize = 0;
    PackageEntry *pEntry = nullptr;
    ResultCode rc = brk_DataOpen(pPackage, pEntryName, kDataOpenQuiet, &pEntry);
    if (rc_Failed(rc)) return rc;
    // The whole entry's size: a window of size 0 asks for all of it.
    uint32_t entrySize = 0;
    const uint8_t *pData = nullptr;
    rc = brk_DataMap(pPackage, pEntry, 0, &entrySize, &pData);
    if (rc_Failed(rc)) {
        brk_DataClose(pPackage, pEntry);
        return rc;
    }
    // The length test comes first because the later branches read the first 24 bytes.
    if (entrySize < kDepesHeaderSize) {
        rc = refuse(pLogger, kRcDepesTruncated, "the entry is shorter than the header");
    } else if ((reinterpret_cast<uintptr_t>(pData) & 3u) != 0 || loadU32(pData) != kDepesByteOrderMark ||
               str_NCaseCmp(reinterpret_cast<const char *>(pData + 4), "TALVORIN", 8) != 0 ||
               str_NCaseCmp(reinterpret_cast<const char *>(pData + 12), "depes", 5) != 0) {
        log_Error(pLogger, kDepesLogTag, kMsgDepesWrongHeader, nullptr);
        rc = kRcDepesBadHeader;
    } else {
        // The stored total includes the header. A total equal to the header size is accepted and
        // gives a directory size of 0, for which findBlob then reports not found.
        const uint32_t total = loadU32(pData + 20);
        if (total < kDepesHeaderSize) {
            rc = refuse(pLogger, kRcDepesBadData, "a total size below the header");
        } else if (total > entrySize) {
            rc = refuse(pLogger, kRcDepesTruncated, "a total size beyond the entry");
        } else {
            *pDirectorySize = total - kDepesHeaderSize;
        }
    }
    // The window served only to inspect the header, and it must be released before the entry is
    // closed.
    brk_DataUnmap(pPackage, pEntry, pData);
    if (rc_Failed(rc)) {
        brk_DataClose(pPackage, pEntry);
        *pDirectorySize = 0;
        return rc;
    }
    *ppEntry = pEntry;
    return kOk;
}

// The caller sets the heap and logger in g beforehand and must keep pEntry open until
// depes_FreeGrammar, which unmaps the blob through it. A failure before the blob is mapped leaves
// g untouched; a later one clears all that was loaded.
ResultCode depes_LoadGrammar(DepesGrammar *g, BrokerPackage *pPackage, PackageEntry *pEntry, uint32_t directorySize,
                             const char *pBlobName) {
    uint32_t blobOffset = 0;
    uint32_t blobSize = 0;
    ResultCode rc = findBlob(pPackage, pEntry, directorySize, pBlobName, g->pLogger, &blobOffset, &blobSize);
    if (rc_Failed(rc)) return rc;
    // Blob offsets count from the start of the file, header included, so the header size taken off
    // by depes_CheckHeader is added back.
    const uint64_t total = uint64_t{directorySize} + kDepesHeaderSize;
    // The sum is formed in 64 bits so that a large offset cannot wrap into range. A size of 0 is
    // refused, as it would map the whole entry.
    if (blobSize == 0 || uint64_t{blobOffset} + blobSize > total)
        return refuse(g->pLogger, kRcDepesTruncated, "the blob lies beyond its file");
    uint32_t mapped = blobSize;
    const uint8_t *pBlob = nullptr;
    rc = brk_DataMap(pPackage, pEntry, blobOffset, &mapped, &pBlob);
    if (rc_Failed(rc)) return rc;
    // Recorded before anything else can fail, so that depes_FreeGrammar can find and unmap the
    // window.
    g->pPackage = pPackage;
    g->pEntry = pEntry;
    g->pBlob = pBlob;
    g->blobSize = mapped;
    // No early return here: the window is mapped already, and the common exit releases it.
    if (mapped != blobSize) rc = refuse(g->pLogger, kRcDepesTruncated, "the blob lies beyond the entry");

    Cursor cursor{pBlob, mapped, 0, g->pLogger};
    if (rc_Ok(rc)) rc = readFields(g, cursor);
    if (rc_Ok(rc)) rc = checkConsistency(g, g->pLogger);
    if (rc_Ok(rc)) {
        g->ppLayers = static_cast<uint8_t **>(
            heap_Calloc(g->pHeap, static_cast<size_t>(g->layerCount), sizeof(uint8_t *)));
        // The extra cell keeps the request above zero bytes for a grammar without variables.
        g->pVariableCells = static_cast<uint8_t *>(heap_Calloc(g->pHeap, size_t{g->variableCount} + 1, 1));
        if (g->ppLayers == nullptr || g->pVariableCells == nullptr) {
            log_Error(g->pLogger, kDepesLogTag, kMsgDepesNoMemory, nullptr);
            rc = kRcDepesNoMemory;
        }
    }
    if (rc_Failed(rc)) depes_FreeGrammar(g);
    return rc;
}

// Clearing pBlob at the end means a second call does not unmap the window again. Names, sequences
// and tables obtained from the grammar point into the blob and become invalid here.
void depes_FreeGrammar(DepesGrammar *g) {
    heap_Free(g->pHeap, g->ppRuleSetNames);
    heap_Free(g->pHeap, g->ppLayers);
    heap_Free(g->pHeap, g->pVariableCells);
    if (g->pBlob != nullptr) brk_DataUnmap(g->pPackage, g->pEntry, g->pBlob);
    // Keep the owner's fields; clear everything the load set.
    DepesGrammar cleared{};
    // A field that the owner sets and that must outlive a reload has to be copied here, or freeing
    // the grammar loses it.
    cleared.pHeap = g->pHeap;
    cleared.pLogger = g->pLogger;
    cleared.hDctLkp = g->hDctLkp;
    cleared.pDctLkp = g->pDctLkp;
    cleared.pMarkers = g->pMarkers;
    cleared.pCapacity = g->pCapacity;
    *g = cleared;
}

// Rule sets count from 1: set 3 reads bytes 4 and 5. Passing 0 would wrap the subtraction and read
// far outside the table.
uint16_t depes_FirstRule(const DepesGrammar *g, uint32_t ruleSet) { return loadU16(g->pFirstRule + 2 * (ruleSet - 1)); }
uint16_t depes_LastRule(const DepesGrammar *g, uint32_t ruleSet) { return loadU16(g->pLastRule + 2 * (ruleSet - 1)); }
// Rules also count from 1, so rule 3 reads bytes 8 to 11; 0 is not a valid argument.
uint32_t depes_RuleOffset(const DepesGrammar *g, uint32_t rule) { return loadU32(g->pRuleOffsets + 4 * (rule - 1)); }

// Returns the first sequence whose name matches without regard to case. The indices stay in the
// blob and are not the caller's to free; when nothing matches, the outputs are left as they were.
ResultCode depes_FindSequence(const DepesGrammar *g, const char *pName, const uint8_t **ppIndices, uint32_t *pCount) {
    uint64_t pos = 0;
    while (pos < g->sequenceTableSize) {
        SequenceEntry entry{};
        if (rc_Failed(nextSequence(g->pSequences, g->sequenceTableSize, &pos, &entry, nullptr))) break;
        if (str_CaseCmp(entry.pName, pName) == 0) {
            *ppIndices = entry.pIndices;
            *pCount = entry.count;
            return kOk;
        }
    }
    return kRcDepesNotFound;
}

}  // namespace nlex
