// Entry operations of the system dictionary reader: opening a SYS_DCT
// package entry, searching its directory, opening and releasing
// sub-dictionaries and looking keys up, all through the data package's
// windows. The decoding itself is in sysdct_header.cpp, sysdct_trie.cpp and
// sysdct_value.cpp and sees only the windows mapped here.
#include "lexicon/sysdct.h"

#include "engine/package.h"
#include "lexicon/sysdct_bits.h"
#include "runtime/log.h"

namespace nlex {
namespace {

using sysdct_detail::load32;

// The reader reports under the lexicon service's tag (it shares its module
// number); a directory item whose data does not lie inside the entry is
// reported with the data package's message for a map outside an entry.
constexpr const char *kTag = "FE_DCTLKP";
constexpr uint32_t kMsgItemOutside = 286;

ResultCode packageMap(void *pUser, uint32_t offset, uint32_t size, ByteWindow *pWindow) {
    auto *r = static_cast<SysDctReader *>(pUser);
    uint32_t got = size;
    const uint8_t *pData = nullptr;
    ResultCode rc = brk_DataMap(r->pPackage, r->pDict->pEntry, offset, &got, &pData);
    if (rc_Failed(rc)) return rc;
    *pWindow = ByteWindow{pData, got};
    r->window = *pWindow;
    return kOk;
}

void packageUnmap(void *pUser, ByteWindow window) {
    auto *r = static_cast<SysDctReader *>(pUser);
    brk_DataUnmap(r->pPackage, r->pDict->pEntry, window.pData);
    r->window = ByteWindow{};
}

void closeEntry(SysDctReader *pReader) {
    if (pReader->pEntry != nullptr) brk_DataClose(pReader->pPackage, pReader->pEntry);
    pReader->pEntry = nullptr;
    pReader->entrySize = 0;
}

// Maps the directory; a mapping failure closes the reader's entry. A window
// the package cut short is bad data.
ResultCode mapDirectory(SysDctReader *pReader, uint32_t dirSize, ByteWindow *pDir) {
    if (pReader->pEntry == nullptr || dirSize == 0) return kRcSysDctNotFound;
    uint32_t got = dirSize;
    const uint8_t *pData = nullptr;
    ResultCode rc = brk_DataMap(pReader->pPackage, pReader->pEntry, kSysDctHeaderSize, &got, &pData);
    if (rc_Failed(rc)) {
        closeEntry(pReader);
        return rc;
    }
    *pDir = ByteWindow{pData, got};
    if (got == dirSize) return kOk;
    brk_DataUnmap(pReader->pPackage, pReader->pEntry, pData);
    return kRcSysDctBadData;
}

// Maps everything from `offset` to the entry's end.
ResultCode mapRest(SysDctReader *pReader, PackageEntry *pEntry, uint32_t offset, ByteWindow *pWindow) {
    uint32_t got = 0;
    const uint8_t *pData = nullptr;
    ResultCode rc = brk_DataMap(pReader->pPackage, pEntry, offset, &got, &pData);
    *pWindow = ByteWindow{pData, got};
    return rc;
}

// Refuses a directory item's data as bad data, with a report.
ResultCode badItem(const SysDctReader *pReader, const char *pName, uint32_t offset, uint32_t length) {
    const ServiceContext *pCtx = pReader->pPackage != nullptr ? pReader->pPackage->pContext : nullptr;
    if (pCtx != nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgItemOutside, "%s%s%s%u%s%u%s%u%s%x", "item", pName, "offset", offset,
                  "length", length, "entrySize", pReader->entrySize, "kverror", kRcSysDctBadData);
    }
    return kRcSysDctBadData;
}

// The length field at a sub-dictionary's or block's offset, and the number
// of entry bytes from there on. An offset whose length field does not lie
// inside the reader's entry is bad data and leaves the entry open: the other
// items of the directory stay readable. A mapping failure closes the
// reader's entry.
ResultCode readLength(SysDctReader *pReader, PackageEntry *pEntry, const char *pName, uint32_t offset,
                      uint32_t *pLength, uint32_t *pAvailable) {
    if (uint64_t{offset} + 4u > pReader->entrySize) return badItem(pReader, pName, offset, 0);
    ByteWindow rest;
    ResultCode rc = mapRest(pReader, pEntry, offset, &rest);
    if (rc_Failed(rc)) {
        closeEntry(pReader);
        return rc;
    }
    rc = rest.size >= 4 ? kOk : badItem(pReader, pName, offset, 0);
    if (rc_Ok(rc)) *pLength = load32(rest.pData);
    *pAvailable = rest.size;
    brk_DataUnmap(pReader->pPackage, pEntry, rest.pData);
    return rc;
}

}  // namespace

void sysdct_SetPackage(SysDctReader *pReader, BrokerPackage *pPackage) {
    if (pReader != nullptr) pReader->pPackage = pPackage;
}

void sysdct_SetValueBuffer(SysDctReader *pReader, uint8_t *pBuffer, uint32_t size) {
    if (pReader == nullptr) return;
    pReader->pValueBuffer = pBuffer;
    pReader->valueBufferSize = pBuffer != nullptr ? size : 0;
}

ResultCode sysdct_Open(SysDctReader *pReader, const char *pName, uint32_t *pDirSize) {
    if (pReader == nullptr || pName == nullptr || pDirSize == nullptr) return kRcSysDctNullArg;
    closeEntry(pReader);
    PackageEntry *pEntry = nullptr;
    ResultCode rc = brk_DataOpen(pReader->pPackage, pName, kDataOpenQuiet, &pEntry);
    if (rc_Failed(rc)) return rc;
    pReader->pEntry = pEntry;
    ByteWindow whole;
    rc = mapRest(pReader, pEntry, 0, &whole);
    if (rc_Ok(rc)) {
        rc = sysdct_CheckHeader(whole, whole.size, pDirSize);
        brk_DataUnmap(pReader->pPackage, pEntry, whole.pData);
    }
    if (rc_Failed(rc)) {
        closeEntry(pReader);
        return rc;
    }
    pReader->entrySize = whole.size;
    return kOk;
}

ResultCode sysdct_Close(SysDctReader *pReader) {
    if (pReader == nullptr) return kRcSysDctNullArg;
    ResultCode rc = kOk;
    if (pReader->pEntry != nullptr) rc = brk_DataClose(pReader->pPackage, pReader->pEntry);
    pReader->pEntry = nullptr;
    pReader->entrySize = 0;
    return rc;
}

ResultCode sysdct_FindItem(SysDctReader *pReader, const char *pName, uint32_t dirSize, uint32_t *pOffset) {
    if (pReader == nullptr || pName == nullptr || pOffset == nullptr) return kRcSysDctNullArg;
    ByteWindow dir;
    ResultCode rc = mapDirectory(pReader, dirSize, &dir);
    if (rc_Failed(rc)) return rc;
    rc = sysdct_FindInDirectory(dir, pName, pOffset);
    brk_DataUnmap(pReader->pPackage, pReader->pEntry, dir.pData);
    return rc;
}

ResultCode sysdct_DictExists(SysDctReader *pReader, const char *pName, uint32_t dirSize, uint32_t *pExists) {
    if (pExists == nullptr) return kRcSysDctNullArg;
    *pExists = 0;
    uint32_t offset = 0;
    ResultCode rc = sysdct_FindItem(pReader, pName, dirSize, &offset);
    if (rc == kRcSysDctNotFound) return kOk;
    if (rc_Ok(rc)) *pExists = 1;
    return rc;
}

ResultCode sysdct_DictOpen(SysDctReader *pReader, const char *pName, uint32_t dirSize, PackageEntry *pEntry,
                           SubDict *pDict) {
    if (pReader == nullptr || pName == nullptr || pEntry == nullptr || pDict == nullptr) return kRcSysDctNullArg;
    uint32_t offset = 0, length = 0, available = 0;
    ResultCode rc = sysdct_FindItem(pReader, pName, dirSize, &offset);
    if (rc_Ok(rc)) rc = readLength(pReader, pEntry, pName, offset, &length, &available);
    if (rc_Failed(rc)) return rc;
    if (length < kSubDictHeaderSize || length > available) return badItem(pReader, pName, offset, length);
    uint32_t got = length;
    const uint8_t *pRegion = nullptr;
    rc = brk_DataMap(pReader->pPackage, pEntry, offset, &got, &pRegion);
    if (rc_Failed(rc)) return rc;
    SubDict d{};
    rc = sysdct_DeriveSubDict(ByteWindow{pRegion, got}, offset, available, &d);
    if (rc_Failed(rc)) {
        brk_DataUnmap(pReader->pPackage, pEntry, pRegion);
        return rc;
    }
    d.pEntry = pEntry;
    *pDict = d;
    pReader->pDict = pDict;
    return kOk;
}

void sysdct_SelectDict(SysDctReader *pReader, SubDict *pDict) {
    if (pReader != nullptr) pReader->pDict = pDict;
}

ResultCode sysdct_DictRelease(SysDctReader *pReader, PackageEntry *pEntry) {
    if (pReader == nullptr || pEntry == nullptr) return kRcSysDctNullArg;
    SubDict *d = pReader->pDict;
    ResultCode rc = kOk;
    if (d != nullptr && d->pRegion != nullptr) rc = brk_DataUnmap(pReader->pPackage, pEntry, d->pRegion);
    if (d != nullptr) *d = SubDict{};
    pReader->pDict = nullptr;
    return rc;
}

uint16_t sysdct_GetMaxValueLength(const SysDctReader *pReader) {
    return pReader != nullptr && pReader->pDict != nullptr ? pReader->pDict->maxValueLength : 0;
}

uint8_t sysdct_GetSeparator(const SysDctReader *pReader) {
    return pReader != nullptr && pReader->pDict != nullptr ? pReader->pDict->separator : 0;
}

int sysdct_LookupWord(SysDctReader *pReader, const char *pText, int16_t first, int16_t last, int16_t *pLength) {
    if (pReader == nullptr || pText == nullptr || pLength == nullptr || pReader->pDict == nullptr ||
        pReader->pDict->pRegion == nullptr || pReader->pValueBuffer == nullptr || first < 0 || last < first) {
        return 0;
    }
    SysDctMapper mapper{pReader, &packageMap, &packageUnmap};
    uint32_t room = pReader->valueBufferSize < 0x7FFFu ? pReader->valueBufferSize : 0x7FFFu;
    uint32_t length = 0;
    const auto *pKey = reinterpret_cast<const uint8_t *>(pText) + first;
    int found = sysdct_LookupMemo(pReader->pDict, &mapper, pKey, static_cast<uint32_t>(last - first + 1),
                                  pReader->pValueBuffer, room, &length, &pReader->cursor);
    if (found) *pLength = static_cast<int16_t>(length);
    return found;
}

ResultCode sysdct_MapBlock(SysDctReader *pReader, const char *pName, uint32_t dirSize, PackageEntry *pEntry,
                           const uint8_t **ppData, uint32_t *pSize) {
    if (pEntry == nullptr || ppData == nullptr || pSize == nullptr) return kRcSysDctNullArg;
    *ppData = nullptr;
    *pSize = 0;
    uint32_t offset = 0, size = 0, available = 0;
    ResultCode rc = sysdct_FindItem(pReader, pName, dirSize, &offset);
    if (rc_Ok(rc)) rc = readLength(pReader, pEntry, pName, offset, &size, &available);
    if (rc_Failed(rc)) return rc;
    // A block of no bytes has nothing to map: it would answer success with
    // a null pointer.
    if (size == 0 || uint64_t{size} + 4u > available) return badItem(pReader, pName, offset, size);
    uint32_t got = size;
    rc = brk_DataMap(pReader->pPackage, pEntry, offset + 4u, &got, ppData);
    if (rc_Ok(rc)) *pSize = got;
    return rc;
}

}  // namespace nlex
