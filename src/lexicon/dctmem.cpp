// The memory stream of user dictionaries held in memory.
#include "lexicon/dctmem.h"

#include <cstring>

namespace nlex {

namespace {

int32_t answerZero(void *) { return 0; }

// The union's first member is the read callback.
constexpr DstreamCallbacks kCallbacks{{dctmem_Read}, dctmem_Seek, answerZero, answerZero};

}  // namespace

void dctmem_Init(DctMemStream *pStream, const void *pData, uint32_t size) {
    pStream->pData = static_cast<const uint8_t *>(pData);
    pStream->pRead = pStream->pData;
    pStream->size = pData != nullptr ? size : 0;
    pStream->position = 0;
}

uint32_t dctmem_Read(void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream) {
    auto *s = static_cast<DctMemStream *>(hStream);
    if (s == nullptr || pBuffer == nullptr || elementSize == 0 || s->position >= s->size) return 0;
    const uint64_t wanted = uint64_t{elementSize} * count;
    const uint32_t left = s->size - s->position;
    const uint32_t n = wanted < left ? static_cast<uint32_t>(wanted) : left;
    memcpy(pBuffer, s->pRead, n);
    s->pRead += n;
    s->position += n;
    return n / elementSize;
}

int32_t dctmem_Seek(void *hStream, int64_t offset, int32_t origin) {
    auto *s = static_cast<DctMemStream *>(hStream);
    if (s == nullptr) return 1;
    const int64_t from = origin == 0 ? 0 : origin == 1 ? int64_t{s->position} : int64_t{s->size};
    // |offset| beyond 2^33 can never land inside 32-bit data: refused before
    // the sum could overflow.
    if (offset > (int64_t{1} << 33) || offset < -(int64_t{1} << 33)) return 1;
    const int64_t to = from + offset;
    if (to < 0 || to > int64_t{s->size}) return 1;
    s->position = static_cast<uint32_t>(to);
    s->pRead = s->pData + s->position;
    return 0;
}

const DstreamCallbacks *dctmem_Callbacks() { return &kCallbacks; }

}  // namespace nlex
