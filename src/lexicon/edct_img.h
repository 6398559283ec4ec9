// The dictionary image: the flat form of a `DctStore`, the payload of an
// edct container's image section and the memory a read-only store works
// over in place.
//
// An image is a 24-byte header (format word 6, size, 0, key count, entry
// count, number of sub-dictionaries n), two NUL-terminated header texts, an
// offset table of n words and n sub-dictionary records. A record is a
// 48-byte header, its description texts, a key offset table, the sorted key
// area, a record table and the data area (a filler byte 0xAA, then the
// values: a key's only value as its bytes, several values as a run of u16
// length and bytes, each at an even offset). Numbers are little-endian and
// read with byte loads; every offset and size an image gives is checked
// against the bytes that hold it before it is used.
//
// An image may carry an 8-byte prefix: "-KVS" plain, "_KVS" scrambled with
// the running-key transform below.
#pragma once

#include <cstdint>

#include "lexicon/dctstore.h"

namespace nlex {

inline constexpr uint32_t kImgFormat = 6;
inline constexpr uint32_t kImgHeaderSize = 24;
inline constexpr uint32_t kImgSubHeaderSize = 48;
inline constexpr uint32_t kImgPrefixSize = 8;
inline constexpr uint8_t kImgFiller = 0xAA;

// The payload scramble: each byte gets the running key added, which starts at
// kImgScrambleStart and grows by kImgScrambleStep after every byte.
inline constexpr uint8_t kImgScrambleStart = 0x5C;
inline constexpr uint8_t kImgScrambleStep = 0x1B;

// A writing cursor; with a null base it only counts.
struct BlockCursor {
    uint32_t offset;
    uint32_t capacity;
    uint8_t *pBase;
};

EngineError blk_Init(BlockCursor *pCursor, uint32_t capacity, uint8_t *pBase);
EngineError blk_Align(BlockCursor *pCursor, uint32_t alignment);
// Null while counting.
EngineError blk_Take(BlockCursor *pCursor, uint32_t n, uint8_t **ppOut);
EngineError blk_Used(const BlockCursor *pCursor, uint32_t *pUsed);

// Size in: the buffer's capacity; out: the image size (a null buffer only
// counts). Images are written without a prefix.
EngineError img_Write(DctStore *pStore, uint8_t *pBuffer, uint32_t *pSize);
// Fills an empty read-write store.
EngineError img_Read(DctStore *pStore, const uint8_t *pImage, uint32_t imageSize);
EngineError img_BuildReadOnly(const Allocator *pAlloc, uint8_t *pImage, uint32_t imageSize, DctStore **ppStore);
// Recognises a prefix, unscrambles the bytes it covers (bounded by the real
// size) and moves the image past it. *pPrefixed: 0 none, 1 plain, 2 scrambled.
EngineError img_StripPrefix(uint8_t **ppImage, uint32_t *pSize, uint32_t *pPrefixed);
// The inverse transform of the unscrambling, for writers of scrambled images.
void img_Scramble(uint8_t *pBytes, uint32_t n);

}  // namespace nlex
