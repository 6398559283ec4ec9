// Bit reader over a byte buffer held by someone else: the node streams of
// the compressed dictionary's string stores and its value address table are
// read with it.
//
// Bits are taken from each byte's least significant bit upward, and a number
// of n bits has its first bit read as its least significant bit. The reader
// knows how many bits its buffer holds: a seek or read beyond them reads
// zero bits and raises the overrun flag instead of leaving the buffer, so a
// walk over damaged data ends in a miss, never outside its section.
#pragma once

#include <cstdint>

#include "runtime/objrt.h"

namespace nlex {

struct BitReader {
    Object base;
    const uint8_t *pData;
    uint64_t bitCount;  // bits in the buffer
    uint64_t position;  // the next bit to read
    uint32_t shift;     // 3: bytes of 8 bits
    uint32_t overrun;   // a seek or read went beyond bitCount
};

// A reader over `byteLength` bytes at pData (null with 0 is an empty
// buffer), at position 0.
EngineError bits_Create(const Allocator *pAlloc, const uint8_t *pData, uint32_t byteLength, BitReader **ppReader);
void bits_Delete(const Allocator *pAlloc, BitReader *pReader);
// A position beyond the buffer's bits raises the overrun flag.
void bits_Seek(BitReader *pReader, uint64_t position);
// The next n bits (n at most 32) as a number; bits past the end read as 0.
uint32_t bits_Read(BitReader *pReader, uint32_t n);
// Advances the position to the next multiple of 2^k (k at most 31).
void bits_Align(BitReader *pReader, uint32_t k);

}  // namespace nlex
