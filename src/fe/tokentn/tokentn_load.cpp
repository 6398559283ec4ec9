// Token-normalisation data loader: finds the language's "TOKN" entry, reads
// its blocks into the store and links them.
//
// Every field is read byte by byte through a cursor bounded by its chunk;
// a read past the chunk, an offset or index outside its area, a tree nested
// deeper than kTokentnMaxTreeDepth or a damaged pattern image refuses the
// block as bad data. Allocation failures are reported as 24048 and answered
// as out of memory; a failure of the chunk reader is returned as it came.
#include <cstring>

#include "fe/tokentn/tokentn_data.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"

namespace nlex {

namespace {

Logger *loggerOf(const TokenTn *pObj) { return pObj->pContext->pLogger; }
Heap *heapOf(const TokenTn *pObj) { return pObj->pContext->pHeap; }

// Logs the failure and hands back the code in one step, so an allocation site can end with "return
// noMemory(pObj)". The report is made where the allocation failed; callers further up just pass
// the code on.
ResultCode noMemory(const TokenTn *pObj) {
    log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnNoMemory, nullptr);
    return kTokentnErrNoMemory;
}

// Answers null both for a count of zero and for a failed allocation. Callers therefore rule out
// zero first and only then read null as out of memory. The zeroed slots matter too: when a load
// stops halfway, entries not yet read still hold null pointers.
void *allocZeroed(const TokenTn *pObj, uint32_t count, size_t size) {
    return count == 0 ? nullptr : heap_Calloc(heapOf(pObj), count, size);
}

// The options of CFIG.
struct TokenFileOptions {
    // Set: a rule's pattern offset is stored as four bytes. Clear: as two bytes, which are widened
    // on reading.
    bool longPatternOffsets;
    // Set: a list item takes two bytes, one for each index, and domains carry no extra entries.
    // Clear: an item takes four bytes and each domain is followed by a count of extra entries.
    bool compactLists;
};

// A bounded walk over one chunk's data.
struct Cursor {
    // Needed only by readText, which lets the reader copy strings; numbers are taken straight from
    // p.
    RiffReader *pReader;
    const uint8_t *p;
    uint32_t size;
    // Stays at or below size, because it moves only after has() has agreed. Being 64 bits wide, it
    // can be added to a 32-bit length taken from the data without wrapping round.
    uint64_t at;

    bool has(uint64_t n) const { return at + n <= size; }
    bool u8(uint8_t *pOut) {
        if (!has(1)) return false;
        *pOut = p[at];
        at += 1;
        return true;
    }
    // Low byte first: the bytes 34 12 give 0x1234. As in the other readers, a refused read leaves
    // both the position and the output as they were.
    bool u16(uint16_t *pOut) {
        if (!has(2)) return false;
        *pOut = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
        at += 2;
        return true;
    }
    // Low byte first as well. Each byte is widened to uint32_t before the shift, since a top byte
    // of 0x80 or more shifted by 24 as an int would run into the sign bit.
    bool u32(uint32_t *pOut) {
        if (!has(4)) return false;
        *pOut = static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 |
                static_cast<uint32_t>(p[at + 2]) << 16 | static_cast<uint32_t>(p[at + 3]) << 24;
        at += 4;
        return true;
    }
    bool skip(uint64_t n) {
        if (!has(n)) return false;
        at += n;
        return true;
    }
};

// The n bytes of text at the cursor and their terminator, which must stand
// exactly n bytes after the text starts, copied (and unscrambled) through
// the reader. A chunk string the reader refuses is reported as 24052.
ResultCode readText(const TokenTn *pObj, Cursor &c, uint16_t n, bool reportReader, char **ppOut) {
    // The sum is made in 64 bits, so a count of 65535 asks for 65536 bytes instead of wrapping to
    // zero. A count of zero still needs one byte, the terminator.
    if (!c.has(static_cast<uint64_t>(n) + 1)) return kTokentnErrBadData;
    auto *pText = static_cast<char *>(heap_Malloc(heapOf(pObj), static_cast<size_t>(n) + 1));
    if (pText == nullptr) return noMemory(pObj);
    // Goes in as the room in the buffer and comes back as the length found, terminator included.
    // With n = 3 it must come back as 4; a text that ends sooner gives less and is refused below,
    // one that runs on does not fit.
    uint32_t length = static_cast<uint32_t>(n) + 1;
    const ResultCode rc =
        tlvnriff_reader_ReadString(c.pReader, c.p, c.size, static_cast<uint32_t>(c.at), pText, &length);
    ResultCode result = kOk;
    if (rc == kRiffErrBufferSmall || (rc_Ok(rc) && length != static_cast<uint32_t>(n) + 1)) {
        result = kTokentnErrBadData;  // the terminator is not where the count says
    } else if (rc_Failed(rc)) {
        // Trees pass false here, so a string refused inside a tree is returned without this
        // message; names, sources and identifiers pass true.
        if (reportReader) log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, nullptr);
        result = rc;
    }
    // On failure the buffer is freed here and the caller's pointer is left untouched, so a field
    // that was null stays null and nothing is left to free twice.
    if (rc_Failed(result)) {
        heap_Free(heapOf(pObj), pText);
        return result;
    }
    c.at += static_cast<uint64_t>(n) + 1;
    *ppOut = pText;
    return kOk;
}

// A counted string: u16 count, the text, its terminator.
ResultCode readCounted(const TokenTn *pObj, Cursor &c, bool reportReader, char **ppOut) {
    uint16_t n = 0;
    if (!c.u16(&n)) return kTokentnErrBadData;
    return readText(pObj, c, n, reportReader, ppOut);
}

// One node and, depth first, its children; `depth` counts the node itself.
ResultCode readTree(const TokenTn *pObj, Cursor &c, uint32_t depth, FunctionNode **ppNode) {
    // Checked before anything is read or allocated, which bounds the recursion whatever child
    // counts the data claims. The roots come in with depth 1.
    if (depth > kTokentnMaxTreeDepth) return kTokentnErrBadData;
    uint16_t kind = 0;
    if (!c.u16(&kind)) return kTokentnErrBadData;
    auto *pNode = static_cast<FunctionNode *>(heap_Calloc(heapOf(pObj), 1, sizeof(FunctionNode)));
    if (pNode == nullptr) return noMemory(pObj);
    *ppNode = pNode;  // owned by the caller's tree from here on
    // A kind above the last known one is accepted as kTokentnKindNone, not refused. It then has no
    // literal, so the next word is taken as the argument length.
    pNode->kind = kind > kTokentnKindNotNull ? static_cast<uint32_t>(kTokentnKindNone) : kind;
    ResultCode rc = kOk;
    if (pNode->kind == kTokentnKindDepes) {
        rc = readCounted(pObj, c, false, &pNode->pLiteral);
        if (rc_Failed(rc)) return rc;
    }
    uint16_t argLength = 0;
    if (!c.u16(&argLength)) return kTokentnErrBadData;
    // Zero means no argument, and then no terminator is stored either. This differs from a counted
    // string, where a count of zero is still followed by its terminator; calling readText here
    // with zero would eat a byte of the submatch index.
    if (argLength != 0) {
        rc = readText(pObj, c, argLength, false, &pNode->pArgument);
        if (rc_Failed(rc)) return rc;
    }
    uint8_t children = 0;
    if (!c.u16(&pNode->submatchIndex) || !c.u8(&children) || !c.skip(1)) return kTokentnErrBadData;
    if (children == 0) return kOk;
    pNode->ppChildren = static_cast<FunctionNode **>(heap_Calloc(heapOf(pObj), children, sizeof(FunctionNode *)));
    if (pNode->ppChildren == nullptr) return noMemory(pObj);
    // Set only once the array exists, so a count above zero goes with a real array. Its slots
    // start as null, and if a child fails to load the ones after it remain so.
    pNode->childCount = children;
    for (uint8_t i = 0; i < children; ++i) {
        rc = readTree(pObj, c, depth + 1, &pNode->ppChildren[i]);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Reads the target names and, for each, the source strings that belong to it. A flag other than
// zero ends the data at once, and a count of zero leaves the entry array null.
ResultCode readRemap(const TokenTn *pObj, Cursor &c, RemapData *pRemap) {
    uint16_t flag = 0;
    if (!c.u16(&flag)) return kTokentnErrBadData;
    pRemap->entryFlag = flag;
    if (flag != 0) return kOk;  // the chunk holds no entries
    uint16_t count = 0;
    if (!c.u16(&count)) return kTokentnErrBadData;
    if (count == 0) return kOk;
    pRemap->pEntries = static_cast<RemapEntry *>(allocZeroed(pObj, count, sizeof(RemapEntry)));
    if (pRemap->pEntries == nullptr) return noMemory(pObj);
    for (uint16_t e = 0; e < count; ++e) {
        RemapEntry &entry = pRemap->pEntries[e];
        // Raised before the entry is read, so an entry that fails halfway is already counted and
        // the strings it has got so far are not lost to whoever frees the data.
        pRemap->entryCount = static_cast<uint16_t>(e + 1);
        ResultCode rc = readCounted(pObj, c, true, &entry.pTarget);
        if (rc_Failed(rc)) return rc;
        uint16_t sources = 0;
        // The block number read here is provisional: linkBlock replaces it when a domain bears the
        // target's name, and otherwise it stays as stored.
        if (!c.u16(&entry.targetDomain) || !c.u16(&entry.targetBlock) || !c.u16(&sources)) return kTokentnErrBadData;
        if (sources == 0) continue;
        entry.ppSources = static_cast<char **>(allocZeroed(pObj, sources, sizeof(char *)));
        if (entry.ppSources == nullptr) return noMemory(pObj);
        entry.sourceCount = sources;
        for (uint16_t s = 0; s < sources; ++s) {
            rc = readCounted(pObj, c, true, &entry.ppSources[s]);
            if (rc_Failed(rc)) return rc;
        }
    }
    return kOk;
}

// Whether a NUL ends the name at `offset` inside the names area.
bool nameInside(const TokenData *pData, uint32_t offset) {
    // The order of the two tests matters: with the offset known to be inside, the subtraction
    // cannot wrap. For an area of 10 bytes and offset 7, one of bytes 7 to 9 must be a NUL.
    return offset < pData->namesSize &&
           std::memchr(pData->pNames + offset, '\0', pData->namesSize - offset) != nullptr;
}

// Stored order: the set's name, the token and rule counts, the sizes of the names and patterns
// areas, the names, a sized stretch that is passed over, the patterns, the token records and last
// the rule records. Names and patterns are not copied: pNames and pPatterns point into the chunk's
// data, so they are valid only as long as the block keeps that chunk.
ResultCode readTokenData(const TokenTn *pObj, Cursor &c, const TokenFileOptions &options, TokenData *pData) {
    ResultCode rc = readCounted(pObj, c, true, &pData->pName);
    if (rc_Failed(rc)) return rc;
    uint16_t tokens = 0;
    uint16_t rules = 0;
    uint32_t skipped = 0;
    if (!c.u16(&tokens) || !c.u16(&rules) || !c.u32(&pData->namesSize) || !c.u32(&pData->patternsSize))
        return kTokentnErrBadData;
    pData->namesPosition = static_cast<uint32_t>(c.at);
    pData->pNames = c.p + c.at;
    // Until this skip succeeds the names area is only a claimed size. Nothing may be read through
    // pNames before it, and the same holds for pPatterns and the skip that follows it.
    if (!c.skip(pData->namesSize) || !c.u32(&skipped) || !c.skip(skipped)) return kTokentnErrBadData;
    pData->patternsPosition = static_cast<uint32_t>(c.at);
    pData->pPatterns = c.p + c.at;
    if (!c.skip(pData->patternsSize)) return kTokentnErrBadData;

    if (tokens != 0) {
        pData->pTokens = static_cast<TokenRecord *>(allocZeroed(pObj, tokens, sizeof(TokenRecord)));
        if (pData->pTokens == nullptr) return noMemory(pObj);
        pData->tokenCount = tokens;
    }
    // Token records vary in length, since each may be followed directly by a check tree and an
    // expansion tree. They can only be read in order; there is no way to jump to the n-th one.
    for (uint16_t t = 0; t < tokens; ++t) {
        TokenRecord &r = pData->pTokens[t];
        uint16_t number = 0;
        if (!c.u16(&number) || !c.u16(&r.nameOffset) || !c.u16(&r.ruleIndex) || !c.u16(&r.checkFlag) ||
            !c.u16(&r.expansionFlag) || !c.u16(&r.reserved))
            return kTokentnErrBadData;
        r.number = number;
        // The rules are read after the tokens, so the index is tested against the count from the
        // header. If a rule cannot be read later the whole block fails, so no token of a loaded
        // block points past the rules.
        if (r.ruleIndex >= rules || !nameInside(pData, r.nameOffset)) return kTokentnErrBadData;
        if (r.checkFlag != 0) {
            rc = readTree(pObj, c, 1, &r.pCheck);
            if (rc_Failed(rc)) return rc;
        }
        if (r.expansionFlag != 0) {
            rc = readTree(pObj, c, 1, &r.pExpansion);
            if (rc_Failed(rc)) return rc;
        }
    }

    if (rules != 0) {
        pData->pRules = static_cast<RuleRecord *>(allocZeroed(pObj, rules, sizeof(RuleRecord)));
        if (pData->pRules == nullptr) return noMemory(pObj);
        pData->ruleCount = rules;
    }
    for (uint16_t i = 0; i < rules; ++i) {
        RuleRecord &r = pData->pRules[i];
        uint16_t trigger = 0;
        bool ok = true;
        if (options.longPatternOffsets) {
            ok = c.u32(&r.patternOffset);
        } else {
            uint16_t offset = 0;
            ok = c.u16(&offset);
            r.patternOffset = offset;
        }
        if (!ok || !c.u16(&r.reserved0) || !c.u16(&r.submatchCount) || !c.u16(&r.reserved2) || !c.u16(&trigger))
            return kTokentnErrBadData;
        r.triggerType = trigger;
        // The match body has room for kTokentnMaxSubmatches submatches.
        if (r.submatchCount > kTokentnMaxSubmatches) return kTokentnErrBadData;
        if (r.patternOffset >= pData->patternsSize) return kTokentnErrBadData;
        // The bytes from the pattern's start to the end of the area; it is at least 1 thanks to
        // the test above. With an area of 100 bytes and an offset of 60 it is 40, and a pattern
        // that gives its own size as 41 is refused.
        const uint32_t rest = pData->patternsSize - r.patternOffset;
        if (rc_Failed(pcrewrap_PatternSize(pData->pPatterns + r.patternOffset, rest, &r.patternSize)) ||
            r.patternSize == 0 || r.patternSize > rest)
            return kTokentnErrBadData;
        // The rule runs anchored at every basic token; the positions where it
        // cannot begin are known once, here.
        if (pcrewrap_StartBytes(pObj->hPcre, pData->pPatterns + r.patternOffset, r.patternSize, &r.startBytes) ==
            kPcreNoMemory)
            return noMemory(pObj);
    }
    return kOk;
}

// Stored order: identifier, block type, domain and name counts, the names, the domains, then the
// priority lists. The names are those of token sets: a list item holds an index into them, which
// linkLists later turns into a block number.
ResultCode readDomainData(const TokenTn *pObj, Cursor &c, const TokenFileOptions &options, DomainData *pData) {
    ResultCode rc = readCounted(pObj, c, true, &pData->pIdentifier);
    if (rc_Failed(rc)) return rc;
    uint16_t blockType = 0;
    uint16_t domains = 0;
    uint16_t names = 0;
    if (!c.u16(&blockType) || !c.u16(&domains) || !c.u16(&names)) return kTokentnErrBadData;
    pData->blockType = blockType;
    if (names != 0) {
        pData->ppNames = static_cast<char **>(allocZeroed(pObj, names, sizeof(char *)));
        if (pData->ppNames == nullptr) return noMemory(pObj);
        pData->nameCount = names;
    }
    for (uint16_t i = 0; i < names; ++i) {
        rc = readCounted(pObj, c, true, &pData->ppNames[i]);
        if (rc_Failed(rc)) return rc;
    }
    if (domains != 0) {
        pData->pDomains = static_cast<DomainDef *>(allocZeroed(pObj, domains, sizeof(DomainDef)));
        if (pData->pDomains == nullptr) return noMemory(pObj);
        pData->domainCount = domains;
    }
    for (uint16_t d = 0; d < domains; ++d) {
        DomainDef &def = pData->pDomains[d];
        if (!c.u16(&def.poolLength) || !c.has(def.poolLength)) return kTokentnErrBadData;
        // The extra byte holds a NUL of our own. With it, a string starting at any offset below
        // poolLength is sure to end inside the buffer, even when the stored pool lacks a final
        // terminator.
        def.pPool = static_cast<char *>(heap_Malloc(heapOf(pObj), static_cast<size_t>(def.poolLength) + 1));
        if (def.pPool == nullptr) return noMemory(pObj);
        std::memcpy(def.pPool, c.p + c.at, def.poolLength);
        def.pPool[def.poolLength] = '\0';
        c.at += def.poolLength;
        uint16_t remapped = 0;
        uint16_t escNormal = 0;
        uint16_t type = 0;
        if (!c.u16(&def.nameOffset) || !c.u16(&def.lookupOffset) || !c.u16(&remapped) || !c.u16(&escNormal) ||
            !c.u16(&type))
            return kTokentnErrBadData;
        def.remappedToNormal = remapped;
        def.escNormal = escNormal;
        def.type = type;
        // Both offsets must lie inside the pool, so an empty pool is refused whatever the offsets
        // are. domainName relies on this and makes no test of its own.
        if (def.nameOffset >= def.poolLength || def.lookupOffset >= def.poolLength) return kTokentnErrBadData;
        // Two more words follow for type 1 only; reading them for another type would shift
        // everything after it. For other types both fields stay zero from the allocation.
        if (type == 1 && (!c.u16(&def.reserved) || !c.u16(&def.ruleListIndex))) return kTokentnErrBadData;
        if (!options.compactLists) {
            // Each extra entry takes four bytes and is passed over. Only the count is kept, for
            // the diagnostic in linkFile.
            if (!c.u16(&def.extraCount) || !c.skip(4ull * def.extraCount)) return kTokentnErrBadData;
        }
    }
    uint16_t lists = 0;
    if (!c.u16(&lists)) return kTokentnErrBadData;
    if (lists != 0) {
        pData->pLists = static_cast<PriorityList *>(allocZeroed(pObj, lists, sizeof(PriorityList)));
        if (pData->pLists == nullptr) return noMemory(pObj);
        pData->listCount = lists;
    }
    for (uint16_t l = 0; l < lists; ++l) {
        PriorityList &list = pData->pLists[l];
        uint16_t items = 0;
        if (!c.u16(&items)) return kTokentnErrBadData;
        // The whole list is checked before it is allocated: 3 items need 6 bytes in compact form
        // and 12 otherwise. That is why the reads in the loop below can ignore their results;
        // weakening this test would leave items silently at zero.
        if (!c.has(static_cast<uint64_t>(items) * (options.compactLists ? 2 : 4))) return kTokentnErrBadData;
        // An empty list keeps its slot with a null item array, so the lists after it keep the
        // numbers that ruleListIndex refers to.
        if (items == 0) continue;
        list.pItems = static_cast<TokenRef *>(allocZeroed(pObj, items, sizeof(TokenRef)));
        if (list.pItems == nullptr) return noMemory(pObj);
        list.count = items;
        for (uint16_t i = 0; i < items; ++i) {
            TokenRef &ref = list.pItems[i];
            if (options.compactLists) {
                uint8_t name = 0;
                uint8_t token = 0;
                c.u8(&name);
                c.u8(&token);
                ref.nameIndex = name;
                ref.tokenIndex = token;
            } else {
                c.u16(&ref.nameIndex);
                c.u16(&ref.tokenIndex);
            }
        }
    }
    // Can only be tested now, as the number of lists stands after the domains. With no lists at
    // all, a type 1 domain is refused.
    for (uint16_t d = 0; d < domains; ++d)
        if (pData->pDomains[d].type == 1 && pData->pDomains[d].ruleListIndex >= lists) return kTokentnErrBadData;
    return kOk;
}

// Finds the chunk `pId` forward from the last one read, reads it with
// `read` and closes it.
template <typename Read>
ResultCode withChunk(const TokenTn *pObj, RiffReader *pReader, const char *pId, Read read) {
    uint32_t size = 0;
    const uint8_t *pData = nullptr;
    // The search only goes forward, so the order of the calls in readBlock has to match the order
    // of the chunks in the file.
    ResultCode rc = tlvnriff_reader_FindChunk(pReader, pId, kRiffFindHere, &size, &pData);
    if (rc_Failed(rc)) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, "%s%s", "chunk", pId);
        return rc;
    }
    rc = read(size, pData);
    // A chunk that was found is closed whether or not `read` succeeded. An error from `read` wins
    // over one from closing, so the first cause is what the caller sees.
    const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
    if (rc_Ok(rc) && rc_Failed(rcClose)) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, "%s%s", "chunk", pId);
        rc = rcClose;
    }
    return rc;
}

// Together the three tests map a block type to its parts: 0 tokens, 1 domains, 2 tokens and
// domains, 3 remap and tokens, 4 remap and domains, 5 all three. A new type needs all three looked
// at, as well as the upper limit in readBlock.
bool hasRemap(uint32_t type) { return type >= 3; }
bool hasTokens(uint32_t type) { return type == 0 || type == 2 || type == 3 || type == 5; }
bool hasDomains(uint32_t type) { return type == 1 || type == 2 || type == 4 || type == 5; }

// HEAD comes first because its type decides which chunks are looked for next. Each part is hung on
// the block before it is filled, so after a failure the caller can release everything by freeing
// the block.
ResultCode readBlock(const TokenTn *pObj, RiffReader *pReader, const TokenFileOptions &options, TokenBlock *pBlock) {
    ResultCode rc = withChunk(pObj, pReader, "HEAD", [&](uint32_t size, const uint8_t *p) {
        Cursor c{pReader, p, size, 0};
        uint16_t type = 0;
        if (!c.u16(&type) || type > 5) return kTokentnErrBadData;
        pBlock->type = type;
        return kOk;
    });
    if (rc_Ok(rc) && hasRemap(pBlock->type)) {
        rc = withChunk(pObj, pReader, "REMP", [&](uint32_t size, const uint8_t *p) {
            pBlock->pRemapData = static_cast<RemapData *>(heap_Calloc(heapOf(pObj), 1, sizeof(RemapData)));
            if (pBlock->pRemapData == nullptr) return noMemory(pObj);
            Cursor c{pReader, p, size, 0};
            return readRemap(pObj, c, pBlock->pRemapData);
        });
    }
    if (rc_Ok(rc) && hasTokens(pBlock->type)) {
        rc = withChunk(pObj, pReader, "TDAT", [&](uint32_t size, const uint8_t *) {
            // The names and the patterns are used in place: the chunk's data
            // goes with the block.
            const uint8_t *pKept = nullptr;
            // The data pointer handed to the callback is left unused on purpose: after detaching,
            // the data is read through pKept, and pNames and pPatterns are derived from that
            // address.
            ResultCode rcData = tlvnriff_reader_DetachChunkData(pReader, &pBlock->pChunk, &pKept);
            if (rc_Failed(rcData)) {
                if (rc_Condition(rcData) == kCondOutOfMemory) return noMemory(pObj);
                log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, "%s%s", "chunk", "TDAT");
                return rcData;
            }
            pBlock->pChunkBase = pKept;
            pBlock->pTokenData = static_cast<TokenData *>(heap_Calloc(heapOf(pObj), 1, sizeof(TokenData)));
            if (pBlock->pTokenData == nullptr) return noMemory(pObj);
            Cursor c{pReader, pKept, size, 0};
            return readTokenData(pObj, c, options, pBlock->pTokenData);
        });
    }
    if (rc_Ok(rc) && hasDomains(pBlock->type)) {
        rc = withChunk(pObj, pReader, "DDAT", [&](uint32_t size, const uint8_t *p) {
            pBlock->pDomainData = static_cast<DomainData *>(heap_Calloc(heapOf(pObj), 1, sizeof(DomainData)));
            if (pBlock->pDomainData == nullptr) return noMemory(pObj);
            Cursor c{pReader, p, size, 0};
            return readDomainData(pObj, c, options, pBlock->pDomainData);
        });
    }
    return rc;
}

// The chunk holds a count and then that many words; the first is the pattern offset option, the
// second the list option, and further ones are ignored. Only the value 1 switches an option on:
// the words 2, 1, 0 give long offsets and normal lists. CFIG may be absent, but one that is
// present and too short fails the load.
ResultCode readOptions(const TokenTn *pObj, RiffReader *pReader, TokenFileOptions *pOptions) {
    uint32_t size = 0;
    const uint8_t *p = nullptr;
    ResultCode rc = tlvnriff_reader_FindChunk(pReader, "CFIG", kRiffFindFirstTop, &size, &p);
    if (rc_Failed(rc)) return kOk;  // no CFIG: both options off
    Cursor c{pReader, p, size, 0};
    uint16_t n = 0;
    uint16_t word = 0;
    if (!c.u16(&n)) rc = kTokentnErrBadData;
    if (rc_Ok(rc) && n >= 1) {
        if (c.u16(&word)) pOptions->longPatternOffsets = word == 1;
        else rc = kTokentnErrBadData;
    }
    if (rc_Ok(rc) && n >= 2) {
        if (c.u16(&word)) pOptions->compactLists = word == 1;
        else rc = kTokentnErrBadData;
    }
    const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
    if (rc_Ok(rc)) rc = rcClose;
    if (rc_Failed(rc)) log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, "%s%s", "chunk", "CFIG");
    return rc;
}

// Called last before the block loop, so the forward search for the first HEAD sets out from FILE.
ResultCode readBlockCount(const TokenTn *pObj, RiffReader *pReader, uint16_t *pCount) {
    uint32_t size = 0;
    const uint8_t *p = nullptr;
    ResultCode rc = tlvnriff_reader_FindChunk(pReader, "FILE", kRiffFindFirstTop, &size, &p);
    if (rc_Ok(rc)) {
        Cursor c{pReader, p, size, 0};
        if (!c.u16(pCount)) rc = kTokentnErrBadData;
        const ResultCode rcClose = tlvnriff_reader_CloseChunk(pReader);
        if (rc_Ok(rc)) rc = rcClose;
    }
    if (rc_Failed(rc)) log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, "%s%s", "chunk", "FILE");
    return rc;
}

// Appends `text` to the name being built; false when it would pass the
// longest entry name.
bool appendName(char *pName, size_t *pLength, const char *pText) {
    const size_t n = std::strlen(pText);
    if (*pLength + n > kTokentnMaxEntryName) return false;
    std::memcpy(pName + *pLength, pText, n);
    *pLength += n;
    pName[*pLength] = '\0';
    return true;
}

// Opens the entry: with "fecfg" set, quietly under the long name first;
// then under the short name, with reports.
ResultCode openFile(const TokenTn *pObj, const char *pLanguage, RiffReader **ppReader) {
    ParamContainer *pParams = pObj->pContext->pParams;
    const char *pPrefix = nullptr;
    const char *pConfig = nullptr;
    if (pParams == nullptr || rc_Failed(paramc_GetString(pParams, "fedataprefix", &pPrefix))) pPrefix = nullptr;
    if (pParams == nullptr || rc_Failed(paramc_GetString(pParams, "fecfg", &pConfig))) pConfig = nullptr;
    char name[kTokentnMaxEntryName + 1] = {};
    size_t length = 0;
    // Builds prefix, "tokentn/" and language. With prefix "x/" and language "eng" the short name
    // is "x/tokentn/eng", and a "fecfg" of "a" makes the long one "x/tokentn/eng/a".
    bool fits = (pPrefix == nullptr || appendName(name, &length, pPrefix)) && appendName(name, &length, "tokentn/") &&
                appendName(name, &length, pLanguage);
    const size_t shortLength = length;
    char formType[5] = "TOKN";
    // A long name that does not fit is no error; the short name is tried instead. The same goes
    // for a long name that cannot be opened, for whatever reason.
    if (fits && pConfig != nullptr && appendName(name, &length, "/") && appendName(name, &length, pConfig)) {
        if (rc_Ok(tlvnriff_reader_ObjOpenFile(pObj->hContext.pObj, pObj->hContext.tag, kRiffModePackageQuiet, name,
                                              formType, riff_Version(5, 2, 1), ppReader)))
            return kOk;
    }
    // Cuts off whatever part of "/" and the configuration was added, including a lone "/" when the
    // configuration itself did not fit.
    name[shortLength] = '\0';
    if (!fits) {
        // A name that does not fit is refused rather than cut to another
        // entry's name.
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnMissingFile, "%s%s", "Missing broker header file", name);
        return kTokentnErrInvalidArg;
    }
    const ResultCode rc = tlvnriff_reader_ObjOpenFile(pObj->hContext.pObj, pObj->hContext.tag, kRiffModePackage, name,
                                                      formType, riff_Version(5, 2, 1), ppReader);
    if (rc_Ok(rc)) return kOk;
    if (rc_Condition(rc) == kCondOutOfMemory) return noMemory(pObj);
    log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnMissingFile, "%s%s", "Missing broker header file", name);
    return kTokentnErrFailure;
}

const char *domainName(const DomainDef &def) { return def.pPool + def.nameOffset; }

// The first block with token data whose set is named `pName`.
bool findTokenSet(const BlockData *pStore, const char *pName, uint16_t *pBlock) {
    for (uint16_t b = 0; b < pStore->count; ++b) {
        const TokenData *pTokens = pStore->ppBlocks[b]->pTokenData;
        if (pTokens != nullptr && std::strcmp(pTokens->pName, pName) == 0) {
            *pBlock = b;
            return true;
        }
    }
    return false;
}

// Links the items of every list of a domain data to their token sets.
// `strict` (the domain data has a type-1 domain): an item without a set
// fails the load. Otherwise such an item is dropped with a warning, so that
// no item is left pointing at a block that is not its set.
ResultCode linkLists(TokenTn *pObj, uint16_t block, DomainData *pData, bool strict) {
    const BlockData *pStore = pObj->pData->pBlockData;
    for (uint16_t l = 0; l < pData->listCount; ++l) {
        PriorityList &list = pData->pLists[l];
        uint16_t kept = 0;
        for (uint16_t i = 0; i < list.count; ++i) {
            TokenRef ref = list.pItems[i];
            uint16_t set = 0;
            if (ref.nameIndex >= pData->nameCount || !findTokenSet(pStore, pData->ppNames[ref.nameIndex], &set)) {
                if (strict) {
                    log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnLinkTokens, "%s%d%s%d%s%d", "block", block,
                              "list", l, "item", i);
                    return kTokentnErrFailure;
                }
                log_Diagnostic(loggerOf(pObj), kTokentnTag, 3, 0,
                               "tokentn : block %d list %d item %d names no token set, dropped", block, l, i);
                continue;
            }
            // A token index outside its set fails the load even when not strict; only a missing
            // set can be dropped.
            if (ref.tokenIndex >= pStore->ppBlocks[set]->pTokenData->tokenCount) {
                log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadData, "%s%d%s%d%s%d", "block", block, "list", l,
                          "token", ref.tokenIndex);
                return kTokentnErrBadData;
            }
            ref.block = set;
            list.pItems[kept++] = ref;
        }
        list.count = kept;
    }
    return kOk;
}

// Does three things for a block with domain data: settles the object's one esc-normal domain,
// links the lists, and points remap entries of every block at the domains found here.
ResultCode linkBlock(TokenTn *pObj, uint16_t b) {
    BlockData *pStore = pObj->pData->pBlockData;
    DomainData *pData = pStore->ppBlocks[b]->pDomainData;
    if (pData == nullptr) return kOk;
    bool typeOne = false;
    for (uint16_t d = 0; d < pData->domainCount; ++d) {
        const DomainDef &def = pData->pDomains[d];
        // One type 1 domain makes all lists of the block strict, so the whole loop has to finish
        // before linkLists is called.
        if (def.type == 1) typeOne = true;
        if (def.escNormal != 1) continue;
        EscNormalDomain &esc = pObj->escNormal;
        // The first domain flagged with 1 supplies the name, block and index for the whole object.
        // Further flagged domains are accepted if they bear the same name and change nothing; a
        // different name fails the load.
        if (esc.pName == nullptr) {
            const size_t n = std::strlen(domainName(def));
            esc.pName = static_cast<char *>(heap_Malloc(heapOf(pObj), n + 1));
            if (esc.pName == nullptr) return noMemory(pObj);
            std::memcpy(esc.pName, domainName(def), n + 1);
            esc.block = b;
            esc.domain = d;
        } else if (std::strcmp(esc.pName, domainName(def)) != 0) {
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnEscNormalClash, "%s%s%s%s", "first assigned", esc.pName,
                      "clashes with", domainName(def));
            return kTokentnErrFailure;
        }
    }
    ResultCode rc = linkLists(pObj, b, pData, typeOne);
    if (rc_Failed(rc)) return rc;
    for (uint16_t r = 0; r < pStore->count; ++r) {
        RemapData *pRemap = pStore->ppBlocks[r]->pRemapData;
        if (pRemap == nullptr) continue;
        for (uint16_t e = 0; e < pRemap->entryCount; ++e) {
            RemapEntry &entry = pRemap->pEntries[e];
            // Blocks are linked in rising order and a match overwrites an earlier one, so if
            // several blocks define the target domain the last of them wins.
            for (uint16_t d = 0; d < pData->domainCount; ++d)
                if (std::strcmp(entry.pTarget, domainName(pData->pDomains[d])) == 0) entry.targetBlock = b;
        }
    }
    return kOk;
}

ResultCode linkFile(TokenTn *pObj) {
    BlockData *pStore = pObj->pData->pBlockData;
    for (uint16_t b = 0; b < pStore->count; ++b) {
        const ResultCode rc = linkBlock(pObj, b);
        if (rc_Failed(rc)) return rc;
    }
    for (uint16_t b = 0; b < pStore->count; ++b) {
        const DomainData *pData = pStore->ppBlocks[b]->pDomainData;
        if (pData == nullptr) continue;
        for (uint16_t d = 0; d < pData->domainCount; ++d) {
            const DomainDef &def = pData->pDomains[d];
            // Only a diagnostic; it does not affect the result.
            if (def.extraCount != 0 && (def.type == 0 || pData->listCount == 0))
                log_Diagnostic(loggerOf(pObj), kTokentnTag, 3, 0,
                               "tokentn : domain %s of block %d has %d extra entries that nothing uses",
                               domainName(def), b, def.extraCount);
        }
    }
    // Can be judged only after all blocks are linked. It also catches a file with a block count of
    // zero, which reads without error but yields no esc-normal domain.
    if (pObj->escNormal.pName == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnEscNormalMissing, nullptr);
        return kTokentnErrFailure;
    }
    return kOk;
}

ResultCode readBlocks(TokenTn *pObj, RiffReader *pReader) {
    TokenFileOptions options{};
    ResultCode rc = readOptions(pObj, pReader, &options);
    if (rc_Failed(rc)) return rc;
    uint16_t count = 0;
    rc = readBlockCount(pObj, pReader, &count);
    if (rc_Failed(rc)) return rc;
    BlockData *pStore = pObj->pData->pBlockData;
    if (count != 0) {
        pStore->ppBlocks = static_cast<TokenBlock **>(heap_Calloc(heapOf(pObj), count, sizeof(TokenBlock *)));
        if (pStore->ppBlocks == nullptr) return noMemory(pObj);
        // capacity is the size of the pointer array, while count grows one by one as blocks are
        // completed. Code that walks the store goes by count, so it never meets an empty slot.
        pStore->capacity = count;
    }
    for (uint16_t b = 0; b < count; ++b) {
        auto *pBlock = static_cast<TokenBlock *>(heap_Calloc(heapOf(pObj), 1, sizeof(TokenBlock)));
        rc = pBlock != nullptr ? readBlock(pObj, pReader, options, pBlock) : noMemory(pObj);
        if (rc_Failed(rc)) {
            // The failed block is not in the store yet, so it has to be released here. Blocks read
            // before it stay in the store.
            tokentn_FreeBlock(pObj, pBlock);
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadData, "%s%d", "block", b);
            log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, nullptr);
            return rc;
        }
        pStore->ppBlocks[b] = pBlock;
        pStore->count = static_cast<uint16_t>(b + 1);
        log_Diagnostic(loggerOf(pObj), kTokentnTag, 4, 0, "loaded data block %d", b);
    }
    return kOk;
}

}  // namespace

// Opens the entry for the object's language, reads its blocks, closes the reader and then links.
// What was already loaded is not released here on failure; it stays with the object.
ResultCode blockData_LoadData(TokenTn *pObj, uint16_t identifierCount, char **ppIdentifiers) {
    // Answered without a message, since the logger is reached through the context.
    if (pObj == nullptr || pObj->pContext == nullptr) return kTokentnErrInvalidArg;
    BlockData *pStore = pObj->pData != nullptr ? pObj->pData->pBlockData : nullptr;
    // Loading needs an untouched store. A second call is refused, and so is one after a failed
    // load that left the block array or the esc-normal name behind, as new data would otherwise
    // mix with old.
    if (pStore == nullptr || pStore->count != 0 || pStore->ppBlocks != nullptr || pObj->escNormal.pName != nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnInvalidArg, nullptr);
        return kTokentnErrInvalidArg;
    }
    if (pObj->langIndex >= identifierCount || ppIdentifiers == nullptr || ppIdentifiers[pObj->langIndex] == nullptr) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnLangIndex, "%s%d%s%d", "invalid language identifier index",
                  pObj->langIndex, "max=", identifierCount);
        return kTokentnErrFailure;
    }
    RiffReader *pReader = nullptr;
    ResultCode rc = openFile(pObj, ppIdentifiers[pObj->langIndex], &pReader);
    if (rc_Failed(rc)) return rc;
    rc = readBlocks(pObj, pReader);
    // The reader can go before linking: strings were copied, and the token chunks whose data is
    // used in place were detached to their blocks.
    const ResultCode rcClose = tlvnriff_reader_ObjClose(pReader);
    if (rc_Ok(rc) && rc_Failed(rcClose)) {
        log_Error(loggerOf(pObj), kTokentnTag, kMsgTokentnReadBinary, nullptr);
        rc = rcClose;
    }
    // Linking looks up names across all blocks, so it runs only when every block was read and the
    // reader closed without error.
    if (rc_Ok(rc)) rc = linkFile(pObj);
    return rc;
}

}  // namespace nlex
