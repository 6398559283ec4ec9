// Bit reader (see bits.h).
#include "lexicon/bits.h"

namespace nlex {

namespace {

const ClassDescriptor kBitReaderClass = {sizeof(BitReader), obj_GetClass, obj_Destroy};

}  // namespace

// The reader stores pData without copying it, so the bytes must outlive the reader. A null pData
// is accepted only with a zero length.
EngineError bits_Create(const Allocator *pAlloc, const uint8_t *pData, uint32_t byteLength, BitReader **ppReader) {
    if (ppReader == nullptr) return err_InvalidArg("ppReader");
    *ppReader = nullptr;
    if (pData == nullptr && byteLength != 0) return err_InvalidArg("pData");
    EngineError e = kErrNone;
    auto *pReader = static_cast<BitReader *>(mem_Calloc(pAlloc, 1, sizeof(BitReader), &e));
    if (pReader == nullptr) return e;
    obj_Init(&pReader->base);
    pReader->base.pClass = &kBitReaderClass;
    pReader->pData = pData;
    // Widening before the multiplication keeps the bit count from wrapping at 32 bits.
    pReader->bitCount = uint64_t{byteLength} * 8;
    pReader->position = 0;
    pReader->shift = 3;
    pReader->overrun = 0;
    *ppReader = pReader;
    return kErrNone;
}

void bits_Delete(const Allocator *pAlloc, BitReader *pReader) {
    if (pReader != nullptr) obj_Delete(pAlloc, &pReader->base);
}

void bits_Seek(BitReader *pReader, uint64_t position) {
    // Seeking exactly to the end is legal; beyond it, the position is clamped and overrun is set.
    // A later valid seek leaves overrun set.
    if (position > pReader->bitCount) {
        pReader->overrun = 1;
        position = pReader->bitCount;
    }
    pReader->position = position;
}

// Bits come lowest first and may cross bytes: 4 bits from position 6 of 0xB4, 0x01 are 0, 1, 1, 0,
// giving 6.
uint32_t bits_Read(BitReader *pReader, uint32_t n) {
    if (n > 32) {
        pReader->overrun = 1;
        return 0;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint64_t at = pReader->position;
        if (at >= pReader->bitCount) {
            pReader->overrun = 1;
            // A short read returns the bits gathered so far, with the missing high bits zero.
            return value;
        }
        uint32_t bit = (pReader->pData[at >> pReader->shift] >> (at & 7)) & 1u;
        value |= bit << i;
        pReader->position = at + 1;
    }
    return value;
}

void bits_Align(BitReader *pReader, uint32_t k) {
    if (k > 31) {
        pReader->overrun = 1;
        return;
    }
    // Rounds up to a multiple of 2^k bits: with k = 3, position 13 becomes 16 and 16 stays.
    uint64_t mask = (uint64_t{1} << k) - 1;
    uint64_t aligned = (pReader->position + mask) & ~mask;
    bits_Seek(pReader, aligned);
}

}  // namespace nlex
