// The stand-in stream of the sectioned stream container: DstreamCallbacks
// over bytes in memory.
//
// The read side reads from the buffer, the write side overwrites or extends
// it at the position; both seek from the start, the current position or the
// end (a position beyond the end fails). The error switch makes I/O fail
// once a given number of further bytes has passed (reads and writes come
// short, seeks fail, pferror answers 1); pffinished calls are counted and
// answer what the test chose. The stream handle is this object.
//
//     MemDstream out;
//     dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), nullptr, id, 0x10000, 4, &w);
//     MemDstream in(out.bytes());
//     dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), nullptr, &r);
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "lexicon/dstream.h"

namespace nlex::test {

class MemDstream {
public:
    explicit MemDstream(std::vector<uint8_t> bytes = {});
    MemDstream(const MemDstream &) = delete;
    MemDstream &operator=(const MemDstream &) = delete;

    const DstreamCallbacks *reader() const { return &read_; }
    const DstreamCallbacks *writer() const { return &write_; }
    void *handle() { return this; }

    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> &mutableBytes() { return bytes_; }
    size_t position() const { return pos_; }

    // I/O fails once `n` more bytes have been read or written; seeks then
    // fail too. failAfter(npos) disarms.
    static constexpr size_t npos = std::numeric_limits<size_t>::max();
    void failAfter(size_t n) { budget_ = n; }
    // Makes every seek fail (or not).
    void failSeeks(bool on) { failSeeks_ = on; }
    bool failed() const { return failed_; }

    void setFinishedResult(int32_t result) { finishedResult_ = result; }
    long finishedCalls() const { return finishedCalls_; }
    long seeks() const { return seeks_; }

private:
    static uint32_t streamRead(void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream);
    static uint32_t streamWrite(const void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream);
    static int32_t streamSeek(void *hStream, int64_t offset, int32_t origin);
    static int32_t streamError(void *hStream);
    static int32_t streamFinished(void *hStream);
    // Bytes of a transfer of n that pass the error switch.
    size_t pass(size_t n);

    DstreamCallbacks read_{};
    DstreamCallbacks write_{};
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    size_t budget_ = npos;
    bool failSeeks_ = false;
    bool failed_ = false;
    int32_t finishedResult_ = 0;
    long finishedCalls_ = 0;
    long seeks_ = 0;
};

}  // namespace nlex::test
