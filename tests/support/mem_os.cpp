// The in-memory OS operation table of the tests.
#include "support/mem_os.h"

#include <algorithm>
#include <cstring>

namespace nlex::test {

// Implements the OS operations over strings held in files_. Open and map-open both go through
// openHandle, which creates a File with its own position, pointing at the stored bytes and back at
// this object, so that later calls need just the handle. live_ holds each handle until a
// successful close, and the destructor deletes the rest, so no handle may be used after the table
// is gone.
MemOs::MemOs(bool withMapping) {
    table_.pfOpen = open;
    table_.pfClose = close;
    table_.pfRead = read;
    table_.pfSeek = seek;
    table_.pfSize = size;
    if (withMapping) {
        table_.pfMapOpen = mapOpen;
        table_.pfMapClose = mapClose;
        table_.pfMap = map;
        table_.pfRelease = release;
        table_.pfDetach = detach;
    }
}

MemOs::~MemOs() {
    for (File *f : live_) delete f;
}

// Handles point at the stored string. Adding other names leaves it in place, while adding the same
// name again changes the content under open handles.
void MemOs::addFile(const std::string &name, const std::string &bytes) { files_[name] = bytes; }

ResultCode MemOs::open(void *pUser, Heap *, const char *pName, const char *pMode, void **ppFile) {
    auto *self = static_cast<MemOs *>(pUser);
    if (std::strcmp(pMode, "rb") != 0) return kNotFound;
    return self->openHandle(pName, &self->openFiles_, ppFile);
}

ResultCode MemOs::openHandle(const char *pName, long *pCounter, void **ppHandle) {
    // Recorded before the look-up, so names that are not found appear in opened() too.
    opened_.push_back(pName);
    auto it = files_.find(pName);
    if (it == files_.end()) return kNotFound;
    live_.push_back(new File{this, &it->second, 0});
    *ppHandle = live_.back();
    ++*pCounter;
    return kOk;
}

ResultCode MemOs::close(void *pFile) {
    auto *f = static_cast<File *>(pFile);
    // A refused close keeps the handle in live_ and in the open count; the destructor still frees
    // it.
    if (f->pOs->failClose_) return kHostFailure;
    f->pOs->openFiles_--;
    std::erase(f->pOs->live_, f);
    delete f;
    return kOk;
}

uint32_t MemOs::read(void *pBuffer, uint32_t elemSize, uint32_t elemCount, void *pFile) {
    auto *f = static_cast<File *>(pFile);
    if (f->pOs->failReads_ || elemSize == 0) return kOsReadError;
    uint64_t want = uint64_t{elemSize} * elemCount;
    // The min keeps this from wrapping if the file was replaced by a shorter one after reading had
    // begun.
    uint64_t left = f->pBytes->size() - std::min<uint64_t>(f->pos, f->pBytes->size());
    uint64_t n = std::min(want, left);
    if (f->pOs->readLimit_ != 0) n = std::min<uint64_t>(n, f->pOs->readLimit_);
    // Only whole elements are delivered: a limit of 10 with 4-byte elements gives 8 bytes and
    // returns 2. A limit smaller than one element returns 0, just as the end of the file does.
    n -= n % elemSize;
    std::memcpy(pBuffer, f->pBytes->data() + f->pos, n);
    f->pos += static_cast<uint32_t>(n);
    return static_cast<uint32_t>(n / elemSize);
}

ResultCode MemOs::seek(void *pFile, uint32_t offset, uint32_t origin, uint32_t mode) {
    auto *f = static_cast<File *>(pFile);
    // An offset equal to the size is accepted; the next read then returns 0.
    if (origin != 0 || mode != 1 || offset > f->pBytes->size()) return kHostFailure;
    f->pos = offset;
    return kOk;
}

ResultCode MemOs::size(void *pFile, uint32_t *pSize) {
    *pSize = static_cast<uint32_t>(static_cast<File *>(pFile)->pBytes->size());
    return kOk;
}

ResultCode MemOs::mapOpen(void *pUser, Heap *, const char *pName, void **ppMap) {
    auto *self = static_cast<MemOs *>(pUser);
    if (std::find(self->unmappable_.begin(), self->unmappable_.end(), pName) != self->unmappable_.end()) {
        // openHandle is skipped on this path, so the name is recorded here.
        self->opened_.push_back(pName);
        return 0x80602001u;
    }
    return self->openHandle(pName, &self->openMaps_, ppMap);
}

ResultCode MemOs::mapClose(void *pMap) {
    auto *f = static_cast<File *>(pMap);
    if (f->pOs->failClose_) return kHostFailure;
    f->pOs->openMaps_--;
    std::erase(f->pOs->live_, f);
    delete f;
    return kOk;
}

ResultCode MemOs::map(void *pMap, uint32_t offset, uint32_t *pSize, const void **ppData) {
    auto *f = static_cast<File *>(pMap);
    // Unlike seek, an offset at the end is refused, so an empty file can be map-opened but not
    // mapped.
    if (offset >= f->pBytes->size()) return 0x80602004u;
    uint32_t left = static_cast<uint32_t>(f->pBytes->size()) - offset;
    // A size of 0 asks for all that is left, and a larger one is cut: 64 bytes at offset 60 of a
    // 100-byte file become 40.
    if (*pSize == 0 || *pSize > left) *pSize = left;
    *ppData = f->pBytes->data() + offset;
    return kOk;
}

ResultCode MemOs::release(void *, const void *) { return kOk; }
ResultCode MemOs::detach(void *) { return kOk; }

}  // namespace nlex::test
