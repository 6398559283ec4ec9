// An OS operation table over files held in memory, for tests of the OS data
// access and of what reads through it (the header reader, URI fetch).
//
// Files are added by name; open and map-open look them up exactly. The table
// can be made without its map entries (data is then read through open, as
// with a host that cannot map) and each operation can be made to fail. The
// user pointer of the table is this object.
//
//     MemOs os;
//     os.addFile("dict.dcb", "abc");
//     osspi_ObjOpen(heap, os.table(), os.user(), &provider);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/osdata.h"

namespace nlex::test {

class MemOs {
public:
    // `withMapping` false leaves the map entries (10-14) empty.
    explicit MemOs(bool withMapping = true);
    ~MemOs();
    MemOs(const MemOs &) = delete;
    MemOs &operator=(const MemOs &) = delete;

    const OsOperationTable *table() const { return &table_; }
    void *user() { return this; }

    void addFile(const std::string &name, const std::string &bytes);
    // Names whose map-open answers condition 1 (read them instead).
    void refuseMapping(const std::string &name) { unmappable_.push_back(name); }
    // Every read delivers at most this many bytes (0: no limit).
    void limitReads(uint32_t bytes) { readLimit_ = bytes; }
    void failClose(bool fail) { failClose_ = fail; }
    void failReads(bool fail) { failReads_ = fail; }

    // Files and maps currently open, and the names asked for so far.
    long openFiles() const { return openFiles_; }
    // Counts files that the library gave up on (a failed close) as closed.
    void forgetOpenFiles() { openFiles_ = 0; }
    long openMaps() const { return openMaps_; }
    // The same for maps.
    void forgetOpenMaps() { openMaps_ = 0; }
    const std::vector<std::string> &opened() const { return opened_; }

    static constexpr ResultCode kHostFailure = 0x80000777u;
    static constexpr ResultCode kNotFound = 0x80602014u;

private:
    struct File {
        MemOs *pOs;
        const std::string *pBytes;
        uint32_t pos;
    };
    ResultCode openHandle(const char *pName, long *pCounter, void **ppHandle);
    static ResultCode open(void *pUser, Heap *pHeap, const char *pName, const char *pMode, void **ppFile);
    static ResultCode close(void *pFile);
    static uint32_t read(void *pBuffer, uint32_t elemSize, uint32_t elemCount, void *pFile);
    static ResultCode seek(void *pFile, uint32_t offset, uint32_t origin, uint32_t mode);
    static ResultCode size(void *pFile, uint32_t *pSize);
    static ResultCode mapOpen(void *pUser, Heap *pHeap, const char *pName, void **ppMap);
    static ResultCode mapClose(void *pMap);
    static ResultCode map(void *pMap, uint32_t offset, uint32_t *pSize, const void **ppData);
    static ResultCode release(void *pMap, const void *pData);
    static ResultCode detach(void *pMap);

    OsOperationTable table_{};
    std::map<std::string, std::string> files_;
    std::vector<std::string> unmappable_;
    std::vector<std::string> opened_;
    std::vector<File *> live_;  // deleted with the table
    uint32_t readLimit_ = 0;
    bool failClose_ = false;
    bool failReads_ = false;
    long openFiles_ = 0;
    long openMaps_ = 0;
};

}  // namespace nlex::test
