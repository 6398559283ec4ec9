// The stand-in stream of the sectioned stream container.
#include "support/mem_dstream.h"

#include <algorithm>
#include <cstring>

namespace nlex::test {

// Serves the stream callbacks from one byte vector, with a single position shared by reading,
// writing and seeking. Transfers go through pass, which charges them to the budget and sets
// failed_ when it cuts one short. From then on seeks return 1 and streamError answers 1, and
// nothing here resets failed_.
MemDstream::MemDstream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    read_.pfread = streamRead;
    read_.pfseek = streamSeek;
    read_.pferror = streamError;
    read_.pffinished = streamFinished;
    write_.pfwrite = streamWrite;
    write_.pfseek = streamSeek;
    write_.pferror = streamError;
    write_.pffinished = streamFinished;
}

size_t MemDstream::pass(size_t n) {
    if (budget_ == npos) return n;
    size_t passed = std::min(n, budget_);
    budget_ -= passed;
    // Using up the budget exactly is no failure: with 10 left, transfers of 6 and 4 pass whole,
    // and the next non-empty one sets failed_.
    if (passed < n) failed_ = true;
    return passed;
}

uint32_t MemDstream::streamRead(void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream) {
    auto *self = static_cast<MemDstream *>(hStream);
    if (elementSize == 0) return 0;
    size_t want = size_t{elementSize} * count;
    // A test can shrink the buffer through mutableBytes, so the position may lie past the end; the
    // test keeps the subtraction from wrapping.
    size_t avail = self->pos_ < self->bytes_.size() ? self->bytes_.size() - self->pos_ : 0;
    size_t n = self->pass(std::min(want, avail));
    if (n > 0) memcpy(pBuffer, self->bytes_.data() + self->pos_, n);
    self->pos_ += n;
    return static_cast<uint32_t>(n / elementSize);
}

uint32_t MemDstream::streamWrite(const void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream) {
    auto *self = static_cast<MemDstream *>(hStream);
    if (elementSize == 0) return 0;
    size_t n = self->pass(size_t{elementSize} * count);
    // Only a write past the end grows the buffer; one in the middle keeps the bytes behind it.
    if (self->pos_ + n > self->bytes_.size()) self->bytes_.resize(self->pos_ + n);
    if (n > 0) memcpy(self->bytes_.data() + self->pos_, pBuffer, n);
    self->pos_ += n;
    return static_cast<uint32_t>(n / elementSize);
}

int32_t MemDstream::streamSeek(void *hStream, int64_t offset, int32_t origin) {
    auto *self = static_cast<MemDstream *>(hStream);
    // Counted before the checks, so refused seeks are included.
    self->seeks_++;
    if (self->failSeeks_ || self->failed_) return 1;
    int64_t from = origin == 0   ? 0
                   : origin == 1 ? static_cast<int64_t>(self->pos_)
                                 : static_cast<int64_t>(self->bytes_.size());
    int64_t to = from + offset;
    if (to < 0 || to > static_cast<int64_t>(self->bytes_.size())) return 1;
    self->pos_ = static_cast<size_t>(to);
    return 0;
}

int32_t MemDstream::streamError(void *hStream) { return static_cast<MemDstream *>(hStream)->failed_ ? 1 : 0; }

int32_t MemDstream::streamFinished(void *hStream) {
    auto *self = static_cast<MemDstream *>(hStream);
    self->finishedCalls_++;
    return self->finishedResult_;
}

}  // namespace nlex::test
