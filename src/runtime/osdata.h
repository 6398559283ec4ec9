// OS data access: files and read-only data blobs through a table of OS
// operations.
//
// The library reads no file of its own: nlex_Initialize opens this access over
// kOsEmptyOperations, the constant table whose entries are all empty, so every
// file or data open answers "not supported" (0x80602001) and all language data
// comes from the data package or from resources the host hands over. The layer
// is complete all the same, so that a table with real operations can be put
// in its place (the tests drive it through an in-memory one).
//
// A data object is either mapped (the table's map-open accepted the name) or
// read-backed (opened with mode "rb" and read into a buffer of its own); one
// mapping of it may be outstanding at a time.
//
// Result codes (module 0x06, class 1): 0x80602001 not supported (the table
// lacks the operation), 0x80602004 nothing to read at that offset,
// 0x80602007 a null required argument, 0x8060200A out of memory,
// 0x80602011 a mapping already outstanding, or none to end. Host failures
// pass through unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/heap.h"

namespace nlex {

inline constexpr ResultCode kOsErrNotSupported = rc_Make(Module::OsData, kCondNotSupported);  // 0x80602001
inline constexpr ResultCode kOsErrBadData = rc_Make(Module::OsData, kCondBadData);            // 0x80602004
inline constexpr ResultCode kOsErrInvalidArg = rc_Make(Module::OsData, kCondInvalidArg);      // 0x80602007
inline constexpr ResultCode kOsErrNoMemory = rc_Make(Module::OsData, kCondOutOfMemory);       // 0x8060200A
inline constexpr ResultCode kOsErrBusy = rc_Make(Module::OsData, kCondBusy);                  // 0x80602011

// What a table's read answers for an error, and what osspi_FileRead answers
// when it cannot read at all.
inline constexpr uint32_t kOsReadError = 0xFFFFFFFFu;

// The host's OS operations, fifteen words in this order. An empty entry makes
// its operation answer 0x80602001.
struct OsOperationTable {
    ResultCode (*pfOpen)(void *pUser, Heap *pHeap, const char *pName, const char *pMode, void **ppFile);
    ResultCode (*pfClose)(void *pFile);
    // Returns the number of whole elements read, kOsReadError for an error.
    uint32_t (*pfRead)(void *pBuffer, uint32_t elemSize, uint32_t elemCount, void *pFile);
    // Always called with origin 0 and mode 1.
    ResultCode (*pfSeek)(void *pFile, uint32_t offset, uint32_t origin, uint32_t mode);
    ResultCode (*pfSize)(void *pFile, uint32_t *pSize);
    void *pUnused[5];
    // Condition 1 in the answer: this name cannot be mapped (read it instead).
    ResultCode (*pfMapOpen)(void *pUser, Heap *pHeap, const char *pName, void **ppMap);
    ResultCode (*pfMapClose)(void *pMap);
    ResultCode (*pfMap)(void *pMap, uint32_t offset, uint32_t *pSize, const void **ppData);
    ResultCode (*pfRelease)(void *pMap, const void *pData);
    // Keep mapped data valid after the map handle is closed.
    ResultCode (*pfDetach)(void *pMap);
};
static_assert(sizeof(OsOperationTable) == 15 * sizeof(void *));

// The library's own table: every entry empty, so nothing is ever opened.
// A table with real entries must confine the names it opens to its own data
// folder: the names come from language data and from resource URIs that are
// passed through unchanged (see inetspi_Open), so the table is the one place
// that can refuse absolute paths, ".." components and the like.
inline constexpr OsOperationTable kOsEmptyOperations = {};

// The provider: held by the instance's ServiceContext, shared by its engines.
// Read-only once open.
struct OsData {
    Heap *pHeap;
    const OsOperationTable *pTable;
    void *pUser;
};

struct OsFile {
    OsData *pProvider;
    Heap *pHeap;
    void *pHostFile;
};

struct OsDataObject {
    OsData *pProvider;
    Heap *pHeap;
    bool mappingOutstanding;
    void *pHostMap;   // non-null: mapped data
    void *pHostFile;  // read-backed data until frozen
    uint8_t *pReadBuffer;
    uint32_t readCapacity;
};

// A null table or output 0x80602007; allocation failure 0x8060200A.
ResultCode osspi_ObjOpen(Heap *pHeap, const OsOperationTable *pTable, void *pUser, OsData **ppProvider);
// Null gives 0.
ResultCode osspi_ObjClose(OsData *pProvider);

// Opens `pName` with the host's open. On the host's failure nothing stays
// allocated and *ppFile is null.
ResultCode osspi_FileOpen(OsData *pProvider, Heap *pHeap, const char *pName, const char *pMode, OsFile **ppFile);
// Frees the record in every case and answers the host's close (0x80602001
// when the table has none): a file the host failed to close cannot be
// closed later, so the caller must not touch the record again.
ResultCode osspi_FileClose(OsFile *pFile);
// The number of whole elements read; kOsReadError for an error, for a file or
// table that cannot read, and for a host answer of more than was asked.
uint32_t osspi_FileRead(void *pBuffer, uint32_t elemSize, uint32_t elemCount, OsFile *pFile);
ResultCode osspi_FileSize(OsFile *pFile, uint32_t *pSize);

// Map-open first; when the table cannot map the name, open with mode "rb".
ResultCode osspi_DataOpen(OsData *pProvider, Heap *pHeap, const char *pName, OsDataObject **ppData);
// A window of *pSize bytes at `offset` (size 0: up to the end); *pSize
// receives the size of the window. One mapping at a time.
ResultCode osspi_DataMap(OsDataObject *pData, uint32_t offset, uint32_t *pSize, const void **ppWindow);
ResultCode osspi_DataUnmap(OsDataObject *pData, const void *pWindow);
// Keeps the current content valid without the host file: mapped data is
// detached, read-backed data closes its file and keeps its buffer (no further
// map is possible then).
ResultCode osspi_DataFreeze(OsDataObject *pData);
// Frees the object in every case and answers the host's map-close or close
// (0x80602001 when the table lacks it), like osspi_FileClose.
ResultCode osspi_DataClose(OsDataObject *pData);

}  // namespace nlex
