// Preprocessing data loader: the language data of the preprocessor's parts.
//
// The parts of the preprocessing stage keep their data in "PP" chunk files
// stored as package entries: the mode and word-parser name (BRKD), the
// escape-sequence data (ESCD), and the chunks of the parts built later
// (EOSD, SYMD, MERR). The loader knows none of these formats: each part
// registers a handler for its chunk id, and the loader walks the chunks of
// the entries and hands each chunk to the first handler of its id.
//
// Entries, tried in this order by every load (both are loaded when both
// exist; a missing one is passed over without a message):
//   1. "pp/" + the "langcode" value lower-cased, behind the "fedataprefix"
//      value when that is set and not empty ("%spp/%s"); the lower-cased
//      value is stored back as "langcode", so later readers see it so;
//   2. "pp".
// A name longer than kPpDataMaxEntryName characters is refused.
//
// Chunks whose content depends on the byte order hold a little-endian and a
// big-endian half; the byte-order flag handed to every load names the half
// to keep (1: the first, little-endian half; 0: the second).
//
// A handler's failure is reported (message 1800 "PP : error loading data
// file" with the chunk id) and does not stop the walk; the handler has
// cleaned up after itself. Codes carry module number 0x11.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

struct RiffReader;

inline constexpr ResultCode kPpErrFailure = rc_Make(Module::PpText, kCondFailure);       // 0x81102000
inline constexpr ResultCode kPpErrBadData = rc_Make(Module::PpText, kCondBadData);       // 0x81102004
inline constexpr ResultCode kPpErrInvalidArg = rc_Make(Module::PpText, kCondInvalidArg); // 0x81102007
inline constexpr ResultCode kPpErrNoMemory = rc_Make(Module::PpText, kCondOutOfMemory);  // 0x8110200A

// The longest entry name the loader builds.
inline constexpr uint32_t kPpDataMaxEntryName = 63;
// The chunk file's form type and the newest version the loader reads.
inline constexpr char kPpDataFormType[] = "PP";
inline constexpr uint32_t kPpDataVersion = 5 | 2 << 8 | 1 << 16;

// Byte-order flags of the loads.
inline constexpr uint32_t kPpDataLittleEndian = 1;
inline constexpr uint32_t kPpDataBigEndian = 0;

// load(context, reader, chunk size, chunk data, byte-order flag): the reader
// stands at the chunk's data with the chunk open; a handler that opens
// sub-chunks closes them again. `pData` is valid until the reader maps
// anything else.
using PpChunkLoadFn = ResultCode (*)(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                                     uint32_t byteOrder);
using PpChunkUnloadFn = ResultCode (*)(void *pContext);

struct PpChunkHandler {
    char id[5];  // the 4-character chunk id, NUL-terminated
    PpChunkLoadFn pfLoad;
    PpChunkUnloadFn pfUnload;
    void *pContext;  // the owning part's object
};

struct PpDataRegistry {
    HandlePair hContext;
    const ServiceContext *pContext;
    PpChunkHandler *pHandlers;
    uint16_t count;
};

// The pattern halves that EOSD and SYMD begin with: u32 len0, u32 skip0,
// skip0 bytes, blob 0 (len0 bytes of little-endian pattern images), u32
// len1, u32 skip1, skip1 bytes, blob 1 (big-endian images), u16 2N, then 2N
// x {u16 value, u32 offset in its blob}, the first N for blob 0. The places
// below are those of the half a load keeps, from the chunk's start.
struct PpPatternHalves {
    uint64_t blob;
    uint32_t blobLength;
    uint64_t entries;  // the kept half's first entry
    uint16_t count;    // N
    uint64_t end;      // the first byte after both tables
};
// Reads the halves at the start of a chunk of `size` bytes and keeps the one
// of `byteOrder`. A span outside the chunk, or 2N odd or 0, 0x81102004.
ResultCode ppdata_PatternHalves(const uint8_t *pChunk, uint32_t size, uint32_t byteOrder, PpPatternHalves *pOut);
// Entry `index` (below N) of the kept half: its value, and the offset and
// size of its image, which must be sound and lie inside the blob, else
// 0x81102004.
ResultCode ppdata_PatternEntry(const uint8_t *pChunk, const PpPatternHalves &halves, uint16_t index,
                               uint16_t *pValue, uint32_t *pOffset, uint32_t *pSize);

// A zeroed registry; null output or a context that does not resolve
// 0x81102007, out of memory 0x8110200A.
ResultCode ppdata_ObjOpen(HandlePair hContext, PpDataRegistry **ppRegistry);
// Appends n records (several may carry one id: the first serves it). Null
// registry, or records null with n > 0, 0x81102007; 0x8110200A when the
// array cannot grow (nothing added).
ResultCode ppdata_AddHandlers(PpDataRegistry *pRegistry, const PpChunkHandler *pHandlers, uint32_t n);
// Removes every handler whose context is `pContext` (a part that closes
// before the registry does); the array keeps its storage. Null registry
// 0x81102007.
ResultCode ppdata_RemoveHandlers(PpDataRegistry *pRegistry, const void *pContext);
// Loads every chunk of both entries. A missing "langcode" parameter gives
// its look-up's failure; an entry that cannot be read as a "PP" chunk file
// of at most version 5.2.1 gives the reader's failure.
ResultCode ppdata_LoadAll(PpDataRegistry *pRegistry, uint32_t byteOrder);
// The same, handing on only chunks of id `pId`.
ResultCode ppdata_LoadChunk(PpDataRegistry *pRegistry, const char *pId, uint32_t byteOrder);
// Calls the unload of every handler that has a context, in array order,
// every one of them; answers the first failure.
ResultCode ppdata_UnloadAll(PpDataRegistry *pRegistry);
// ppdata_UnloadAll, then frees the array and the registry whatever it
// answered; answers the unload's first failure. Null gives 0.
ResultCode ppdata_ObjClose(PpDataRegistry *pRegistry);

}  // namespace nlex
