// Preprocessing data loader: the handler registry, the entry names and the
// walk over the chunks of each entry.
#include "pp/ppdata.h"

#include <cstring>

#include "engine/package.h"
#include "runtime/log.h"
#include "runtime/paramc.h"
#include "runtime/pcrewrap.h"
#include "runtime/riff.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

constexpr const char kTag[] = "PP";
constexpr uint32_t kMsgLoadFailed = 1800;

// Putting the value together byte by byte works at odd addresses and on hosts of either byte
// order: 34 12 gives 0x1234.
uint16_t loadU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const PpChunkHandler *findHandler(const PpDataRegistry *pRegistry, const char *pId) {
    // The search runs in registration order, which makes the earliest handler of an id the one
    // that serves it.
    for (uint16_t i = 0; i < pRegistry->count; ++i)
        if (std::strcmp(pRegistry->pHandlers[i].id, pId) == 0) return &pRegistry->pHandlers[i];
    return nullptr;
}

// Walks the chunks of one entry; an entry the package does not have is no
// failure.
ResultCode ppdata_LoadEntry(PpDataRegistry *pRegistry, const char *pName, const char *pWanted,
                            uint32_t byteOrder) {
    const ServiceContext *pCtx = pRegistry->pContext;
    PackageEntry *pEntry = nullptr;
    // This open tells a missing entry from an unreadable one: a failure here is passed over, while
    // a failure of the reader below is returned. The entry stays open until the reader is done.
    if (rc_Failed(brk_DataOpen(pCtx->pPackage, pName, kDataOpenQuiet, &pEntry))) return kOk;

    char formType[5] = {};
    // The form type is shorter than the four characters of the buffer; the zeroed rest pads it.
    std::memcpy(formType, kPpDataFormType, sizeof(kPpDataFormType));
    RiffReader *pReader = nullptr;
    ResultCode rc = tlvnriff_reader_ObjOpenFile(pRegistry->hContext.pObj, pRegistry->hContext.tag, kRiffModePackage,
                                                pName, formType, kPpDataVersion, &pReader);
    if (rc_Ok(rc)) {
        for (;;) {
            char id[5] = {};
            uint32_t size = 0;
            const uint8_t *pData = nullptr;
            // The walk ends at the first chunk that cannot be opened,
            // normally the end of the file.
            if (rc_Failed(tlvnriff_reader_OpenChunk(pReader, id, &size, &pData))) break;
            const PpChunkHandler *pHandler = findHandler(pRegistry, id);
            // A chunk that nobody handles, or that is not the wanted one, is still closed below
            // like the others so that the walk can move on.
            if (pHandler != nullptr && (pWanted == nullptr || std::strcmp(id, pWanted) == 0)) {
                const ResultCode rcLoad = pHandler->pfLoad(pHandler->pContext, pReader, size, pData, byteOrder);
                // The handler's result stays out of rc, so one bad chunk neither ends the walk nor
                // fails the load.
                if (rc_Failed(rcLoad)) log_Error(pCtx->pLogger, kTag, kMsgLoadFailed, "%s%s", "loading type : ", id);
            }
            rc = tlvnriff_reader_CloseChunk(pReader);
            if (rc_Failed(rc)) break;
        }
        // The reader is closed only when it was opened, and an earlier failure takes precedence
        // over that of the close.
        const ResultCode rcClose = tlvnriff_reader_ObjClose(pReader);
        if (rc_Ok(rc)) rc = rcClose;
    }
    const ResultCode rcEntry = brk_DataClose(pCtx->pPackage, pEntry);
    return rc_Ok(rc) ? rcEntry : rc;
}

// The language entry's name into pName (kPpDataMaxEntryName + 1 bytes);
// "langcode" is stored back lower-cased.
ResultCode buildLanguageEntryName(PpDataRegistry *pRegistry, char *pName) {
    ParamContainer *pParams = pRegistry->pContext->pParams;
    const char *pLang = nullptr;
    ResultCode rc = paramc_GetString(pParams, "langcode", &pLang);
    if (rc_Failed(rc)) return rc;
    const char *pPrefix = nullptr;
    // The prefix is optional, unlike "langcode", whose failed look-up ends the load.
    if (rc_Failed(paramc_GetString(pParams, "fedataprefix", &pPrefix))) pPrefix = nullptr;
    const size_t prefixLen = pPrefix != nullptr ? std::strlen(pPrefix) : 0;
    const size_t langLen = std::strlen(pLang);
    // The 3 stands for "pp/". A prefix "x/" with the language "ENU" gives 2 + 3 + 3 = 8
    // characters, "x/pp/enu". The limit leaves room for the terminator in the caller's buffer.
    const size_t total = prefixLen + 3 + langLen;
    if (total > kPpDataMaxEntryName) {
        log_Diagnostic(pRegistry->pContext->pLogger, kTag, 3, 0,
                       "ppdata: entry name of %zu characters refused (fedataprefix and langcode too long)", total);
        return kPpErrInvalidArg;
    }
    char *p = pName;
    if (prefixLen != 0) std::memcpy(p, pPrefix, prefixLen);
    p += prefixLen;
    std::memcpy(p, "pp/", 3);
    p += 3;
    // pLower points into the name itself, so the same bytes serve as the end of the entry name and
    // as the new parameter value.
    char *pLower = p;
    for (size_t i = 0; i < langLen; ++i)
        pLower[i] = static_cast<char>(chr_ToLowerLatin1(static_cast<uint8_t>(pLang[i])));
    pLower[langLen] = '\0';
    // Later readers of "langcode" see it in lower case; the value is set
    // anew rather than changed in place, so the container stays in charge
    // of its own bytes.
    if (std::memcmp(pLower, pLang, langLen) != 0) {
        rc = paramc_SetString(pParams, "langcode", pLower);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

ResultCode loadBoth(PpDataRegistry *pRegistry, const char *pWanted, uint32_t byteOrder) {
    if (pRegistry == nullptr) return kPpErrInvalidArg;
    char name[kPpDataMaxEntryName + 1] = {};
    ResultCode rc = buildLanguageEntryName(pRegistry, name);
    if (rc_Failed(rc)) return rc;
    rc = ppdata_LoadEntry(pRegistry, name, pWanted, byteOrder);
    // A language entry that exists but cannot be read stops the load before "pp" is tried; a
    // missing one arrives here as success.
    if (rc_Failed(rc)) return rc;
    return ppdata_LoadEntry(pRegistry, "pp", pWanted, byteOrder);
}

}  // namespace

ResultCode ppdata_ObjOpen(HandlePair hContext, PpDataRegistry **ppRegistry) {
    if (ppRegistry == nullptr) return kPpErrInvalidArg;
    *ppRegistry = nullptr;
    const ServiceContext *pCtx = nullptr;
    if (rc_Failed(ctx_GetFromHandle(hContext, &pCtx)) || pCtx->pHeap == nullptr) return kPpErrInvalidArg;
    auto *pRegistry = static_cast<PpDataRegistry *>(heap_Calloc(pCtx->pHeap, 1, sizeof(PpDataRegistry)));
    if (pRegistry == nullptr) return kPpErrNoMemory;
    pRegistry->hContext = hContext;
    pRegistry->pContext = pCtx;
    *ppRegistry = pRegistry;
    return kOk;
}

// The records are copied, so the caller's array may be a local one. The contexts they point to are
// not, and must live until they are removed or the registry is closed.
ResultCode ppdata_AddHandlers(PpDataRegistry *pRegistry, const PpChunkHandler *pHandlers, uint32_t n) {
    if (pRegistry == nullptr || (n != 0 && pHandlers == nullptr)) return kPpErrInvalidArg;
    if (n == 0) return kOk;
    const uint64_t total = static_cast<uint64_t>(pRegistry->count) + n;
    // The count is kept in 16 bits; the 64-bit sum is checked before it is narrowed.
    if (total > 0xFFFFu) return kPpErrInvalidArg;
    auto *pGrown = static_cast<PpChunkHandler *>(
        heap_Realloc(pRegistry->pContext->pHeap, pRegistry->pHandlers, total * sizeof(PpChunkHandler)));
    // The registry still holds its old array and count here, because both are replaced only after
    // the growth succeeded.
    if (pGrown == nullptr) return kPpErrNoMemory;
    std::memcpy(pGrown + pRegistry->count, pHandlers, n * sizeof(PpChunkHandler));
    // The look-up compares ids as strings, so the terminator is forced whatever the caller's
    // record held.
    for (uint64_t i = pRegistry->count; i < total; ++i) pGrown[i].id[4] = '\0';
    pRegistry->pHandlers = pGrown;
    pRegistry->count = static_cast<uint16_t>(total);
    return kOk;
}

// With len0 = 10 and skip0 = 4, blob 0 starts at 12 and the second header at 22. With len1 = 10
// and skip1 = 0, blob 1 starts at 30 and the entry count stands at 40. A count of 4 puts the
// little-endian entries at 42, the big-endian ones at 54 and the end at 66.
ResultCode ppdata_PatternHalves(const uint8_t *p, uint32_t size, uint32_t byteOrder, PpPatternHalves *pOut) {
    if (p == nullptr || pOut == nullptr || size < 8) return kPpErrBadData;
    // The places are 64-bit, so lengths near the 32-bit limit cannot wrap back into the chunk.
    // Each span is checked before the next field behind it is read.
    const uint64_t len0 = loadU32(p);
    const uint64_t blob0 = 8 + static_cast<uint64_t>(loadU32(p + 4));
    uint64_t at = blob0 + len0;
    if (at + 8 > size) return kPpErrBadData;
    const uint64_t len1 = loadU32(p + at);
    const uint64_t blob1 = at + 8 + loadU32(p + at + 4);
    at = blob1 + len1;
    if (at + 2 > size) return kPpErrBadData;
    const uint16_t nEntries = loadU16(p + at);
    at += 2;
    if (at + 6ull * nEntries > size) return kPpErrBadData;
    // Both halves describe the same patterns.
    if (nEntries == 0 || nEntries % 2 != 0) return kPpErrBadData;
    // Any flag other than kPpDataBigEndian selects the first half. The output is written only from
    // here on, after all checks have passed.
    const bool little = byteOrder != kPpDataBigEndian;
    pOut->count = static_cast<uint16_t>(nEntries / 2);
    pOut->blob = little ? blob0 : blob1;
    pOut->blobLength = static_cast<uint32_t>(little ? len0 : len1);
    pOut->entries = at + (little ? 0 : 6ull * pOut->count);
    pOut->end = at + 6ull * nEntries;
    return kOk;
}

ResultCode ppdata_PatternEntry(const uint8_t *p, const PpPatternHalves &h, uint16_t index, uint16_t *pValue,
                               uint32_t *pOffset, uint32_t *pSize) {
    if (index >= h.count) return kPpErrBadData;
    // An entry takes 6 bytes without padding, the value at 0 and the offset at 2, hence the
    // bytewise reads.
    const uint8_t *e = p + h.entries + 6ull * index;
    const uint32_t offset = loadU32(e + 2);
    // This must come before the subtraction below, which would wrap for an offset beyond the blob.
    if (offset >= h.blobLength) return kPpErrBadData;
    const uint8_t *pBlob = p + h.blob;
    uint32_t imageSize = 0;
    if (rc_Failed(pcrewrap_PatternSize(pBlob + offset, h.blobLength - offset, &imageSize)) ||
        static_cast<uint64_t>(offset) + imageSize > h.blobLength)
        return kPpErrBadData;
    *pValue = loadU16(e);
    *pOffset = offset;
    *pSize = imageSize;
    return kOk;
}

// The kept records move down in their old order, so the first handler of an id stays the first.
// The unload functions are not called.
ResultCode ppdata_RemoveHandlers(PpDataRegistry *pRegistry, const void *pContext) {
    if (pRegistry == nullptr) return kPpErrInvalidArg;
    uint16_t kept = 0;
    for (uint16_t i = 0; i < pRegistry->count; ++i) {
        if (pRegistry->pHandlers[i].pContext == pContext) continue;
        pRegistry->pHandlers[kept++] = pRegistry->pHandlers[i];
    }
    pRegistry->count = kept;
    return kOk;
}

ResultCode ppdata_LoadAll(PpDataRegistry *pRegistry, uint32_t byteOrder) {
    return loadBoth(pRegistry, nullptr, byteOrder);
}

ResultCode ppdata_LoadChunk(PpDataRegistry *pRegistry, const char *pId, uint32_t byteOrder) {
    // loadBoth takes a null id to mean every chunk, so a null from the caller is refused here.
    if (pId == nullptr) return kPpErrInvalidArg;
    return loadBoth(pRegistry, pId, byteOrder);
}

// The handlers stay registered, which lets the same registry be loaded again afterwards. A failing
// unload does not keep the later ones from running.
ResultCode ppdata_UnloadAll(PpDataRegistry *pRegistry) {
    if (pRegistry == nullptr) return kPpErrInvalidArg;
    ResultCode first = kOk;
    for (uint16_t i = 0; i < pRegistry->count; ++i) {
        const PpChunkHandler &h = pRegistry->pHandlers[i];
        if (h.pContext == nullptr || h.pfUnload == nullptr) continue;
        const ResultCode rc = h.pfUnload(h.pContext);
        if (rc_Failed(rc) && rc_Ok(first)) first = rc;
    }
    return first;
}

ResultCode ppdata_ObjClose(PpDataRegistry *pRegistry) {
    if (pRegistry == nullptr) return kOk;
    // The unloads are called with the handlers' contexts, so the parts must still exist at this
    // point unless they have removed their handlers.
    const ResultCode rc = ppdata_UnloadAll(pRegistry);
    // The heap is fetched first because the registry that leads to it is freed below.
    Heap *pHeap = pRegistry->pContext->pHeap;
    heap_Free(pHeap, pRegistry->pHandlers);
    heap_Free(pHeap, pRegistry);
    return rc;
}

}  // namespace nlex
