// OS data access: files and data blobs through the host's OS operation table.
// Every operation checks for its table entry before it calls it; a missing
// entry answers "not supported".
#include "runtime/osdata.h"

namespace nlex {

namespace {

// A read-backed buffer at most this large is kept between maps.
constexpr uint32_t kKeepReadBuffer = 1024;

// Reads the provider without a null test, so the public functions check their arguments before
// calling it.
const OsOperationTable *tableOf(const OsData *pProvider) { return pProvider->pTable; }

// Grows the read buffer to at least `size` bytes.
ResultCode growReadBuffer(OsDataObject *pData, uint32_t size) {
    // Capacity only grows here: after a 900-byte window, a 200-byte one reuses the same buffer.
    if (pData->pReadBuffer != nullptr && pData->readCapacity >= size) return kOk;
    auto *pBigger = static_cast<uint8_t *>(heap_Realloc(pData->pHeap, pData->pReadBuffer, size));
    // The fields are updated only after success, so a failed growth leaves the old buffer and its
    // capacity matching.
    if (pBigger == nullptr) return kOsErrNoMemory;
    pData->pReadBuffer = pBigger;
    pData->readCapacity = size;
    return kOk;
}

void freeReadBuffer(OsDataObject *pData) {
    heap_Free(pData->pHeap, pData->pReadBuffer);
    // Pointer and capacity are reset together, so the next map allocates afresh and a second call
    // finds nothing left to free.
    pData->pReadBuffer = nullptr;
    pData->readCapacity = 0;
}

// Reads a window of read-backed data into its buffer.
ResultCode mapFromFile(OsDataObject *pData, uint32_t offset, uint32_t *pSize, const void **ppWindow) {
    const OsOperationTable *pTable = tableOf(pData->pProvider);
    if (pData->pHostFile == nullptr) return kOsErrBusy;  // frozen: the file is gone
    if (pTable->pfRead == nullptr || pTable->pfSeek == nullptr) return kOsErrNotSupported;
    uint32_t size = *pSize;
    if (size == 0) {
        if (pTable->pfSize == nullptr) return kOsErrNotSupported;
        uint32_t fileSize = 0;
        ResultCode rc = pTable->pfSize(pData->pHostFile, &fileSize);
        if (rc_Failed(rc)) return rc;
        // Also keeps the subtraction below from wrapping. For a file of 1000 bytes, offset 300
        // gives a window of 700, while offset 1000 is refused.
        if (offset >= fileSize) return kOsErrBadData;
        size = fileSize - offset;
    }
    ResultCode rc = pTable->pfSeek(pData->pHostFile, offset, 0, 1);
    // Grown only after a successful seek, so a bad offset costs no allocation.
    if (rc_Ok(rc)) rc = growReadBuffer(pData, size);
    if (rc_Failed(rc)) return rc;
    // With an element size of 1 the answer counts bytes. A short read is accepted: asking for 500
    // bytes with 200 left yields a window of 200.
    uint32_t got = pTable->pfRead(pData->pReadBuffer, 1, size, pData->pHostFile);
    // The separate kOsReadError test matters when size is itself 0xFFFFFFFF, where got > size
    // could not catch it.
    if (got == 0 || got == kOsReadError || got > size) return kOsErrBadData;
    *pSize = got;
    *ppWindow = pData->pReadBuffer;
    return kOk;
}

}  // namespace

// The provider keeps the table's address, not a copy, so the table must outlive it.
ResultCode osspi_ObjOpen(Heap *pHeap, const OsOperationTable *pTable, void *pUser, OsData **ppProvider) {
    if (pTable == nullptr || ppProvider == nullptr) return kOsErrInvalidArg;
    *ppProvider = nullptr;
    auto *pProvider = static_cast<OsData *>(heap_Calloc(pHeap, 1, sizeof(OsData)));
    if (pProvider == nullptr) return kOsErrNoMemory;
    *pProvider = OsData{pHeap, pTable, pUser};
    *ppProvider = pProvider;
    return kOk;
}

// Open files and data objects hold a pointer to the provider and read its table when they close,
// so they must be closed first.
ResultCode osspi_ObjClose(OsData *pProvider) {
    if (pProvider != nullptr) heap_Free(pProvider->pHeap, pProvider);
    return kOk;
}

ResultCode osspi_FileOpen(OsData *pProvider, Heap *pHeap, const char *pName, const char *pMode, OsFile **ppFile) {
    // Tested on its own so that the output can be cleared before any other failure returns.
    if (ppFile == nullptr) return kOsErrInvalidArg;
    *ppFile = nullptr;
    if (pProvider == nullptr || pName == nullptr || pMode == nullptr) return kOsErrInvalidArg;
    // Checked before the allocation, so there is nothing to undo yet.
    if (tableOf(pProvider)->pfOpen == nullptr) return kOsErrNotSupported;
    auto *pFile = static_cast<OsFile *>(heap_Calloc(pHeap, 1, sizeof(OsFile)));
    if (pFile == nullptr) return kOsErrNoMemory;
    *pFile = OsFile{pProvider, pHeap, nullptr};
    ResultCode rc = tableOf(pProvider)->pfOpen(pProvider->pUser, pHeap, pName, pMode, &pFile->pHostFile);
    if (rc_Failed(rc)) {
        heap_Free(pHeap, pFile);
        return rc;
    }
    *ppFile = pFile;
    return kOk;
}

ResultCode osspi_FileClose(OsFile *pFile) {
    if (pFile == nullptr) return kOsErrInvalidArg;
    const OsOperationTable *pTable = tableOf(pFile->pProvider);
    ResultCode rc = pTable->pfClose != nullptr ? pTable->pfClose(pFile->pHostFile) : kOsErrNotSupported;
    // Nothing could close the host's file later, so the record goes whatever
    // the host answered.
    heap_Free(pFile->pHeap, pFile);
    return rc;
}

uint32_t osspi_FileRead(void *pBuffer, uint32_t elemSize, uint32_t elemCount, OsFile *pFile) {
    if (pFile == nullptr || pBuffer == nullptr) return kOsReadError;
    const OsOperationTable *pTable = tableOf(pFile->pProvider);
    if (pTable->pfRead == nullptr) return kOsReadError;
    uint32_t got = pTable->pfRead(pBuffer, elemSize, elemCount, pFile->pHostFile);
    // One comparison covers both cases: for 10 elements, an answer of 12 becomes kOsReadError, and
    // kOsReadError itself, being larger than 10, stays as it is.
    return got > elemCount ? kOsReadError : got;
}

ResultCode osspi_FileSize(OsFile *pFile, uint32_t *pSize) {
    if (pFile == nullptr || pSize == nullptr) return kOsErrInvalidArg;
    *pSize = 0;
    const OsOperationTable *pTable = tableOf(pFile->pProvider);
    if (pTable->pfSize == nullptr) return kOsErrNotSupported;
    return pTable->pfSize(pFile->pHostFile, pSize);
}

ResultCode osspi_DataOpen(OsData *pProvider, Heap *pHeap, const char *pName, OsDataObject **ppData) {
    if (ppData == nullptr) return kOsErrInvalidArg;
    *ppData = nullptr;
    if (pProvider == nullptr || pName == nullptr) return kOsErrInvalidArg;
    // The later code counts on the zeroed fields: no handles, no buffer, capacity 0 and no mapping
    // outstanding.
    auto *pData = static_cast<OsDataObject *>(heap_Calloc(pHeap, 1, sizeof(OsDataObject)));
    if (pData == nullptr) return kOsErrNoMemory;
    pData->pProvider = pProvider;
    pData->pHeap = pHeap;
    const OsOperationTable *pTable = tableOf(pProvider);
    // Starting from "not supported" sends a table without pfMapOpen down the same fallback as a
    // host that declines the name.
    ResultCode rc = kOsErrNotSupported;
    if (pTable->pfMapOpen != nullptr) rc = pTable->pfMapOpen(pProvider->pUser, pHeap, pName, &pData->pHostMap);
    // Only this condition leads to the file open. Any other map-open failure, such as out of
    // memory, is returned as it is.
    if (rc_Failed(rc) && rc_Condition(rc) == kCondNotSupported) {
        // Clears anything the host may have stored, because a non-null pHostMap is what marks the
        // object as mapped in every later call.
        pData->pHostMap = nullptr;
        rc = kOsErrNotSupported;
        if (pTable->pfOpen != nullptr) rc = pTable->pfOpen(pProvider->pUser, pHeap, pName, "rb", &pData->pHostFile);
    }
    if (rc_Failed(rc)) {
        heap_Free(pHeap, pData);
        return rc;
    }
    *ppData = pData;
    return kOk;
}

ResultCode osspi_DataMap(OsDataObject *pData, uint32_t offset, uint32_t *pSize, const void **ppWindow) {
    if (pData == nullptr || pSize == nullptr || ppWindow == nullptr) return kOsErrInvalidArg;
    *ppWindow = nullptr;
    // Read-backed windows share one buffer, so a second map would overwrite or move the first
    // window.
    if (pData->mappingOutstanding) return kOsErrBusy;
    ResultCode rc = kOsErrNotSupported;
    if (pData->pHostMap != nullptr) {
        const OsOperationTable *pTable = tableOf(pData->pProvider);
        if (pTable->pfMap != nullptr) rc = pTable->pfMap(pData->pHostMap, offset, pSize, ppWindow);
    } else {
        rc = mapFromFile(pData, offset, pSize, ppWindow);
    }
    // Set only on success, so a failed map needs no unmap.
    if (rc_Ok(rc)) pData->mappingOutstanding = true;
    return rc;
}

ResultCode osspi_DataUnmap(OsDataObject *pData, const void *pWindow) {
    if (pData == nullptr || pWindow == nullptr) return kOsErrInvalidArg;
    if (!pData->mappingOutstanding) return kOsErrBusy;
    if (pData->pHostMap != nullptr) {
        const OsOperationTable *pTable = tableOf(pData->pProvider);
        // The early returns leave mappingOutstanding set: the window still counts as mapped and
        // the unmap can be tried again.
        if (pTable->pfRelease == nullptr) return kOsErrNotSupported;
        ResultCode rc = pTable->pfRelease(pData->pHostMap, pWindow);
        if (rc_Failed(rc)) return rc;
    } else if (pData->readCapacity > kKeepReadBuffer) {
        // A buffer of exactly 1024 bytes is kept for the next map, one of 1025 is freed. After a
        // freeze this gives up the content for good, since the file can no longer be read.
        freeReadBuffer(pData);
    }
    pData->mappingOutstanding = false;
    return kOk;
}

ResultCode osspi_DataFreeze(OsDataObject *pData) {
    if (pData == nullptr) return kOsErrInvalidArg;
    const OsOperationTable *pTable = tableOf(pData->pProvider);
    if (pData->pHostMap != nullptr) return pTable->pfDetach != nullptr ? pTable->pfDetach(pData->pHostMap) : kOk;
    if (pData->pHostFile == nullptr) return kOk;
    if (pTable->pfClose == nullptr) return kOsErrNotSupported;
    ResultCode rc = pTable->pfClose(pData->pHostFile);
    // The null handle records the freeze: mapFromFile then refuses new windows, and
    // osspi_DataClose does not close the file again. After a failed close the handle stays, so the
    // freeze can be repeated.
    if (rc_Ok(rc)) pData->pHostFile = nullptr;
    return rc;
}

ResultCode osspi_DataClose(OsDataObject *pData) {
    if (pData == nullptr) return kOsErrInvalidArg;
    const OsOperationTable *pTable = tableOf(pData->pProvider);
    // Frozen read-backed data has neither handle, so closing it calls no host function and answers
    // success.
    ResultCode rc = kOk;
    if (pData->pHostMap != nullptr) {
        rc = pTable->pfMapClose != nullptr ? pTable->pfMapClose(pData->pHostMap) : kOsErrNotSupported;
    } else if (pData->pHostFile != nullptr) {
        rc = pTable->pfClose != nullptr ? pTable->pfClose(pData->pHostFile) : kOsErrNotSupported;
    }
    // As for files: the object goes whatever the host answered.
    freeReadBuffer(pData);
    // The record goes last because it holds both the buffer pointer and the heap needed to free
    // it. An outstanding mapping does not hold up the close, so a window into the read buffer ends
    // here.
    heap_Free(pData->pHeap, pData);
    return rc;
}

}  // namespace nlex
