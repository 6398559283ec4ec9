// The in-memory host stream of the tests.
#include "support/mem_stream.h"

#include <cstring>

namespace nlex::test {

// Feeds a host stream from a byte vector, where hostRead moves pos_ by whole elements only and so
// never past the end, and hostStatus counts its calls.
MemStream::MemStream(std::vector<uint8_t> bytes)
    : iface_{&hostRead, nullptr, nullptr, &hostStatus}, bytes_(std::move(bytes)) {}

uint32_t MemStream::hostRead(void *pBuffer, uint32_t elementSize, uint32_t elementCount, void *hStream) {
    auto *self = static_cast<MemStream *>(hStream);
    if (elementSize == 0) return 0;
    // With 10 bytes left and 4-byte elements this gives 2; the last 2 bytes stay unread for a
    // smaller element size.
    size_t whole = (self->bytes_.size() - self->pos_) / elementSize;
    if (whole > elementCount) whole = elementCount;
    size_t n = whole * elementSize;
    if (n != 0) std::memcpy(pBuffer, self->bytes_.data() + self->pos_, n);
    self->pos_ += n;
    return static_cast<uint32_t>(whole);
}

int MemStream::hostStatus(void *hStream) {
    auto *self = static_cast<MemStream *>(hStream);
    ++self->statusCalls_;
    return self->status_;
}

}  // namespace nlex::test
