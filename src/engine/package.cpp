// The data package: reading it from the host stream, finding entries by
// normalised name and mapping windows of them in place.
//
// Everything the stream gives is untrusted: each read must return exactly
// the elements asked for, every size is checked before use, and the entry
// table and data buffers grow with what has actually been read, so that a
// count or size in a short or damaged stream never makes a block of its own
// size.
#include "engine/package.h"

#include <cstdint>
#include <cstring>

#include "engine/api.h"
#include "runtime/log.h"
#include "runtime/strutil.h"

namespace nlex {

namespace {

// Loads a whole package into heap memory at once and afterwards serves lookups and windows
// straight from that memory. brk_DataPackageLoad reads the header, then for each entry its name,
// data and region records; any failure discards everything read so far. brk_DataOpen hands out
// pointers into the entry table as handles, and the later calls check a handle against that table
// before using it. Closing, unmapping and freezing only check and log, so handles and mapped
// pointers stay valid until brk_DataPackageFree.
constexpr const char *kTag = "NLEXAPI";

constexpr uint32_t kMsgDataOpenFailed = 275;
constexpr uint32_t kMsgMapOutside = 286;

// The newest format version accepted, most significant number first.
constexpr uint8_t kMaxVersion[3] = {5, 2, 1};
// First size of the entry table and of a data buffer; both double up to what
// the stream announced as they fill.
constexpr uint32_t kFirstEntries = 16;
constexpr uint32_t kFirstDataBytes = 64 * 1024;

// Numbers in the stream are little-endian; assembling them byte by byte works on any host byte
// order and alignment.
uint32_t loadU16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

uint32_t loadU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Gives the next capacity: first, then doublings, never above limit. For 200000 data bytes the
// steps are 65536, 131072 and 200000. Doubling in 64 bits keeps a current value of 2^31 or more
// from wrapping to a small one.
uint32_t growTo(uint32_t current, uint32_t first, uint32_t limit) {
    if (current == 0) return first < limit ? first : limit;
    uint64_t doubled = static_cast<uint64_t>(current) * 2;
    return doubled < limit ? static_cast<uint32_t>(doubled) : limit;
}

// The host stream with its read rule: a read succeeds only when exactly the
// elements asked for come back.
struct StreamReader {
    const HostStream *pStream;
    void *hStream;

    bool read(void *pBuffer, uint32_t elementSize, uint32_t count) const {
        // Nothing to read counts as success without asking the host, which lets an empty name
        // through.
        if (count == 0) return true;
        return pStream->pfRead(pBuffer, elementSize, count, hStream) == count;
    }
};

// Compares the three numbers in order, and the first that differs decides. With a maximum of
// 5.2.1, version 5.1.9 passes because 1 is below 2, while 5.2.2 fails on the last number.
bool versionAccepted(const uint8_t *pVersion) {
    for (int i = 0; i < 3; ++i) {
        if (pVersion[i] != kMaxVersion[i]) return pVersion[i] < kMaxVersion[i];
    }
    return true;
}

ResultCode readHeader(const StreamReader &in, uint32_t *pCount) {
    uint8_t header[7];
    uint8_t count[4];
    // The seven bytes are one element: four of signature and three of version. They are checked
    // before the count is read.
    if (!in.read(header, sizeof(header), 1)) return kApiBadData;
    if (std::memcmp(header, "QOBE", 4) != 0 || !versionAccepted(header + 4)) return kApiBadData;
    if (!in.read(count, sizeof(count), 1)) return kApiBadData;
    *pCount = loadU32(count);
    return kOk;
}

// A zero-terminated name of `length` bytes.
ResultCode readName(const StreamReader &in, Heap *pHeap, uint32_t length, char **ppName) {
    // The length comes from 16 bits, so at most 65536 bytes are allocated and no stepwise growth
    // is needed. The extra zeroed byte ends the name. The pointer is stored before the read, so
    // that a failed read leaves the block for freePackage to release.
    auto *pName = static_cast<char *>(heap_Calloc(pHeap, static_cast<size_t>(length) + 1, 1));
    if (pName == nullptr) return kApiNoMemory;
    *ppName = pName;
    return in.read(pName, 1, length) ? kOk : kApiBadData;
}

// `size` bytes of data, into a buffer that grows as the bytes arrive. An
// empty entry is bad data: the library relies on entries having content.
ResultCode readData(const StreamReader &in, Heap *pHeap, uint32_t size, uint8_t **ppData) {
    if (size == 0) return kApiBadData;
    uint32_t have = 0;
    uint32_t capacity = 0;
    while (have < size) {
        capacity = growTo(capacity, kFirstDataBytes, size);
        auto *pGrown = static_cast<uint8_t *>(heap_Realloc(pHeap, *ppData, capacity));
        // On failure the old block still belongs to the entry. On success the entry's pointer is
        // updated at once, before the read that may fail, so it never refers to a block that
        // realloc has moved.
        if (pGrown == nullptr) return kApiNoMemory;
        *ppData = pGrown;
        // Only the newly added part is filled: capacity - have bytes behind those already read.
        if (!in.read(pGrown + have, 1, capacity - have)) return kApiBadData;
        have = capacity;
    }
    return kOk;
}

// The region records of an entry of `size` bytes, up to the all-zero one:
// each must lie inside the entry. Only checked, not kept.
ResultCode readRegions(const StreamReader &in, uint32_t size) {
    for (;;) {
        uint8_t n = 0;
        uint8_t offset[4];
        uint8_t count[4];
        if (!in.read(&n, 1, 1) || !in.read(offset, 4, 1) || !in.read(count, 4, 1)) return kApiBadData;
        uint64_t start = loadU32(offset);
        uint64_t elements = loadU32(count);
        // The end mark is recognised only when all three values are zero; a record with just a
        // zero count is checked like the others.
        if (n == 0 && start == 0 && elements == 0) return kOk;
        uint64_t length = n * elements;  // below 2^40: no wrap
        // Testing start first and adding in 64 bits keeps the sum exact. For an entry of 100
        // bytes, start 90 with 5 elements of 2 bytes ends at 100 and passes; 6 elements end at 102
        // and fail.
        if (start > size || start + length > size) return kApiBadData;
    }
}

// The order of reads is the stream layout: 16-bit name length, name, 32-bit data size, data,
// region records. Each part is stored in the entry as soon as it exists, so freePackage can
// release a half-read entry.
ResultCode readEntry(const StreamReader &in, Heap *pHeap, PackageEntry *pEntry) {
    uint8_t field[4];
    if (!in.read(field, 2, 1)) return kApiBadData;
    ResultCode rc = readName(in, pHeap, loadU16(field), &pEntry->pName);
    if (rc_Failed(rc)) return rc;
    if (!in.read(field, 4, 1)) return kApiBadData;
    pEntry->size = loadU32(field);
    rc = readData(in, pHeap, pEntry->size, &pEntry->pData);
    if (rc_Failed(rc)) return rc;
    return readRegions(in, pEntry->size);
}

// Reads the entries into the package, which owns whatever was read when a
// read fails.
ResultCode readEntries(const StreamReader &in, Heap *pHeap, uint32_t announced, BrokerPackage *pPkg) {
    uint32_t capacity = 0;
    while (pPkg->count < announced) {
        if (pPkg->count == capacity) {
            capacity = growTo(capacity, kFirstEntries, announced);
            // Matters where size_t is 32 bits wide, since there the byte count of the table could
            // wrap and give a block too small for its entries.
            if (uint64_t{capacity} > SIZE_MAX / sizeof(PackageEntry)) return kApiNoMemory;
            auto *pGrown = static_cast<PackageEntry *>(
                heap_Realloc(pHeap, pPkg->pEntries, static_cast<size_t>(capacity) * sizeof(PackageEntry)));
            if (pGrown == nullptr) return kApiNoMemory;
            // Growing may move the table, which is harmless here because entry pointers are handed
            // out only after loading has finished.
            pPkg->pEntries = pGrown;
        }
        // The entry is counted and cleared before it is read. If the read fails, freePackage then
        // reaches this entry too and finds either null or owned pointers, not leftover bytes from
        // realloc.
        PackageEntry *pEntry = &pPkg->pEntries[pPkg->count++];
        *pEntry = PackageEntry{nullptr, nullptr, 0};
        ResultCode rc = readEntry(in, pHeap, pEntry);
        if (rc_Failed(rc)) return rc;
    }
    return kOk;
}

// Invalidates every entry handle and mapped pointer of the package. It also serves packages whose
// loading stopped halfway.
void freePackage(BrokerPackage *pPkg) {
    Heap *pHeap = pPkg->pContext->pHeap;
    for (uint32_t i = 0; i < pPkg->count; ++i) {
        heap_Free(pHeap, pPkg->pEntries[i].pName);
        heap_Free(pHeap, pPkg->pEntries[i].pData);
    }
    heap_Free(pHeap, pPkg->pEntries);
    heap_Free(pHeap, pPkg);
}

Logger *loggerOf(const BrokerPackage *pPkg) { return pPkg->pContext->pLogger; }

// A data handle must be one of the package's own entries.
bool ownsEntry(const BrokerPackage *pPkg, const PackageEntry *pEntry) {
    // Addresses are compared as integers because the handle may point anywhere, and it must not be
    // dereferenced before this check. The quotient rejects positions past the last entry, the
    // remainder those in the middle of one.
    auto first = reinterpret_cast<uintptr_t>(pPkg->pEntries);
    auto at = reinterpret_cast<uintptr_t>(pEntry);
    if (pEntry == nullptr || pPkg->count == 0 || at < first) return false;
    uintptr_t offset = at - first;
    return offset / sizeof(PackageEntry) < pPkg->count && offset % sizeof(PackageEntry) == 0;
}

// The entry is checked against the table, but the package pointer is only tested for null, so
// callers must pass a live package.
ResultCode checkHandles(const BrokerPackage *pPkg, const PackageEntry *pEntry) {
    return (pPkg != nullptr && ownsEntry(pPkg, pEntry)) ? kOk : kApiInvalidHandle;
}

}  // namespace

ResultCode brk_DataPackageLoad(void *pContext, uint32_t contextTag, ModuleRegistry *pRegistry,
                               const HostStream *pStream, void *hStream, BrokerPackage **ppPackage) {
    if (pRegistry == nullptr || ppPackage == nullptr) return kApiInvalidArg;
    if (pStream != nullptr && pStream->pfRead == nullptr) return kApiInvalidArg;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    *ppPackage = nullptr;
    auto *pPkg = static_cast<BrokerPackage *>(heap_Calloc(pCtx->pHeap, 1, sizeof(BrokerPackage)));
    if (pPkg == nullptr) return kApiNoMemory;
    // The context is kept by pointer and supplies the heap and logger for the package's whole
    // life, so it must outlive the package.
    pPkg->pContext = pCtx;
    pPkg->pRegistry = pRegistry;
    // Without a stream the package is valid but empty: every brk_DataOpen on it ends in
    // kApiEndOfData.
    if (pStream == nullptr) {
        *ppPackage = pPkg;
        return kOk;
    }

    StreamReader in{pStream, hStream};
    uint32_t announced = 0;
    rc = readHeader(in, &announced);
    if (rc_Ok(rc)) rc = readEntries(in, pCtx->pHeap, announced, pPkg);
    // The stream may report an error although every read gave the full count, so the load then
    // fails as well. An earlier failure keeps its own code.
    if (pStream->pfStatus != nullptr && pStream->pfStatus(hStream) != 0 && rc_Ok(rc)) rc = kApiBadData;
    if (rc_Failed(rc)) {
        freePackage(pPkg);
        return rc;
    }
    *ppPackage = pPkg;
    return kOk;
}

ResultCode brk_DataPackageFree(BrokerPackage *pPackage) {
    if (pPackage == nullptr) return kApiInvalidHandle;
    bool lockFailed = false;
    ResultCode rc = brk_ReleaseInstancePackage(pPackage->pRegistry, pPackage, &lockFailed);
    // Here the package has not been freed and remains the caller's. In every other case it is
    // gone, even when the returned code is a failure, so the caller must not retry with the same
    // pointer.
    if (lockFailed) return rc;
    freePackage(pPackage);
    return rc;
}

ResultCode brk_DataOpen(BrokerPackage *pPackage, const char *pName, uint16_t flags, PackageEntry **ppEntry) {
    if (pPackage == nullptr || pName == nullptr || ppEntry == nullptr) return kApiInvalidArg;
    Heap *pHeap = pPackage->pContext->pHeap;
    size_t length = std::strlen(pName);
    auto *pWanted = static_cast<char *>(heap_Malloc(pHeap, length + 1));
    if (pWanted == nullptr) return kApiNoMemory;
    // Builds the lookup form of the name: "FE/Abc.DAT" becomes "fe_abc.dat". The loop runs to
    // length inclusive to carry the terminator over. Stored names are compared as they stand, so
    // an entry stored with a capital or a slash is not found.
    for (size_t i = 0; i <= length; ++i) {
        auto c = static_cast<uint8_t>(pName[i]);
        pWanted[i] = static_cast<char>(c == '/' ? '_' : chr_ToLowerLatin1(c));
    }
    PackageEntry *pFound = nullptr;
    // A linear search that stops at the first match, so of two entries with the same name the
    // earlier one is used.
    for (uint32_t i = 0; i < pPackage->count && pFound == nullptr; ++i)
        if (std::strcmp(pPackage->pEntries[i].pName, pWanted) == 0) pFound = &pPackage->pEntries[i];
    heap_Free(pHeap, pWanted);

    if (pFound != nullptr) {
        *ppEntry = pFound;
        log_Diagnostic(loggerOf(pPackage), kTag, kLogLevelWarning, 0, "brk_DataOpen : %s, %p", pName,
                       static_cast<void *>(pFound));
        return kOk;
    }
    // A missing entry gives the same return code either way; the flag only decides between a
    // diagnostic and an error report to the host. *ppEntry is left unwritten.
    if (flags == kDataOpenQuiet)
        log_Diagnostic(loggerOf(pPackage), kTag, kLogLevelWarning, 0, "brk_DataOpen : failed: %s, %x", pName,
                       kApiEndOfData);
    else
        log_Error(loggerOf(pPackage), kTag, kMsgDataOpenFailed, "%s%s%s%x", "data", pName, "kverror",
                  kApiEndOfData);
    return kApiEndOfData;
}

ResultCode brk_DataOpenDefault(BrokerPackage *pPackage, const char *pName, PackageEntry **ppEntry) {
    return brk_DataOpen(pPackage, pName, 0, ppEntry);
}

// Releases nothing, so the handle still passes checkHandles afterwards and windows mapped from it
// stay readable.
ResultCode brk_DataClose(BrokerPackage *pPackage, PackageEntry *pEntry) {
    ResultCode rc = checkHandles(pPackage, pEntry);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(loggerOf(pPackage), kTag, kLogLevelWarning, 0, "brk_DataClose : %p", static_cast<void *>(pEntry));
    return kOk;
}

ResultCode brk_DataMap(BrokerPackage *pPackage, PackageEntry *pEntry, uint32_t offset, uint32_t *pSize,
                       const uint8_t **ppData) {
    ResultCode rc = checkHandles(pPackage, pEntry);
    if (rc_Failed(rc)) return rc;
    if (pSize == nullptr || ppData == nullptr) return kApiInvalidArg;
    // An offset equal to the size is refused too, so a successful map has at least one byte. As
    // loaded entries are never empty, offset 0 works for each of them.
    if (offset >= pEntry->size) {
        *ppData = nullptr;
        log_Error(loggerOf(pPackage), kTag, kMsgMapOutside, "%s%p%s%u%s%u%s%x", "dataHandle",
                  static_cast<void *>(pEntry), "offset", offset, "size", *pSize, "kvError", kApiBadData);
        return kApiBadData;
    }
    uint32_t rest = pEntry->size - offset;
    // *pSize is both request and answer: 0 asks for all the rest, and a larger request is cut to
    // it. With 100 bytes and offset 90, a request for 20 comes back as 10.
    if (*pSize == 0 || *pSize > rest) *pSize = rest;
    *ppData = pEntry->pData + offset;
    log_Diagnostic(loggerOf(pPackage), kTag, kLogLevelWarning, 0, "brk_DataMap : %p, %u, %u",
                   static_cast<void *>(pEntry), offset, *pSize);
    return kOk;
}

ResultCode brk_DataMapBySize(BrokerPackage *pPackage, PackageEntry *pEntry, uint32_t offset, uint32_t size,
                             const uint8_t **ppData) {
    // Any shortening lands in this call's own copy of size, so a caller that needs the real length
    // has to use brk_DataMap.
    return brk_DataMap(pPackage, pEntry, offset, &size, ppData);
}

ResultCode brk_DataUnmap(BrokerPackage *pPackage, PackageEntry *pEntry, const uint8_t *pData) {
    ResultCode rc = checkHandles(pPackage, pEntry);
    if (rc_Failed(rc)) return rc;
    // The pointer is tested only for null and is not compared with the entry's data.
    if (pData == nullptr) return kApiInvalidArg;
    log_Diagnostic(loggerOf(pPackage), kTag, kLogLevelWarning, 0, "brk_DataUnmap : %p",
                   static_cast<const void *>(pData));
    return kOk;
}

ResultCode brk_DataFreeze(BrokerPackage *pPackage, PackageEntry *pEntry) {
    ResultCode rc = checkHandles(pPackage, pEntry);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(loggerOf(pPackage), kTag, kLogLevelWarning, 0, "brk_DataFreeze : %p",
                   static_cast<void *>(pEntry));
    return kOk;
}

}  // namespace nlex
