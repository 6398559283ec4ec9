// RIFF chunk reader: the container format of most structured language data.
//
// A chunk file (integers little-endian, offsets absolute from the start):
//
//   0   "RIFF", "RIF4" or "RIF8": chunks aligned to 2, 4 or 8 bytes
//   4   u32 size of what follows the size field (form type and chunks)
//   8   form type: up to 4 characters, NUL-padded ("TOKN", "DETR", "PP", ...)
//   12  chunks
//
// A chunk is a 4-byte id (letters, digits and blanks), a u32 data size and
// the data; the next chunk starts at the data's end rounded up to the
// alignment, counted from the start of the file. Chunks nest: a chunk lies
// wholly inside its parent. An optional version block comes first: a "LIST"
// chunk whose data begins with the list type "INFO", holding a "VERS" chunk
// with the NUL-terminated text major.minor.patch (at most 15 characters).
//
// A scrambled file stores its ids (chunk ids, form type, list type) and its
// strings (the version text, the strings read with tlvnriff_reader_ReadString,
// terminators included) XOR-ed with kRiffScrambleMask; sizes and other data
// are plain. The reader tells the two forms apart by the first byte and
// unscrambles as it reads; callers never need to know which form a file has.
//
// A reader reads from a data package entry (modes 0 and 2), from the OS data
// access (1 and 3) or from a caller's buffer (4); modes 2 and 3 are quiet: a
// missing entry or file is only traced. Data is mapped in place (package data
// is never copied). Pointers from OpenChunk, FindChunk and GetChunkData are
// valid until the reader's next mapping or its close; detached chunk data
// outlives the reader until it is released.
//
// Every bound read from a file is checked in 64-bit arithmetic before use: a
// chunk must end inside its parent, a chunk header must fit in its parent,
// and no pointer handed out reaches past the innermost open chunk.
//
// Codes carry module number 0xA2, class 1. Reports go out under
// "RIFFREADER" (messages 27000-27016); begin and end of every operation are
// traced at level 4, maps and unmaps at level 3.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

struct PackageEntry;
struct OsDataObject;
struct Vector;

inline constexpr ResultCode kRiffErrFailure = rc_Make(Module::Riff, kCondFailure);            // 0x8A202000
inline constexpr ResultCode kRiffErrNotSupported = rc_Make(Module::Riff, kCondNotSupported);  // 0x8A202001
inline constexpr ResultCode kRiffErrBadData = rc_Make(Module::Riff, kCondBadData);            // 0x8A202004
inline constexpr ResultCode kRiffErrInvalidArg = rc_Make(Module::Riff, kCondInvalidArg);      // 0x8A202007
inline constexpr ResultCode kRiffErrBadStack = rc_Make(Module::Riff, kCondInvalidHandle);     // 0x8A202008
inline constexpr ResultCode kRiffErrBufferSmall = rc_Make(Module::Riff, kCondBufferSmall);    // 0x8A202009
inline constexpr ResultCode kRiffErrNoMemory = rc_Make(Module::Riff, kCondOutOfMemory);       // 0x8A20200A
inline constexpr ResultCode kRiffErrNoMapping = rc_Make(Module::Riff, kCondBusy);             // 0x8A202011
inline constexpr ResultCode kRiffErrNotFound = rc_Make(Module::Riff, kCondNotFound);          // 0x8A202014

// The one-byte mask of scrambled files. Data compilers write with the same
// value (tools/riffw); changing it makes every scrambled file unreadable.
inline constexpr uint8_t kRiffScrambleMask = 0xA5;

// Where a reader's data comes from (the opening mode without its quiet bit).
enum class RiffSource : uint32_t { Package = 0, OsData = 1, Memory = 4 };

// Opening modes.
inline constexpr uint32_t kRiffModePackage = 0;
inline constexpr uint32_t kRiffModeOsData = 1;
inline constexpr uint32_t kRiffModePackageQuiet = 2;
inline constexpr uint32_t kRiffModeOsDataQuiet = 3;
inline constexpr uint32_t kRiffModeMemory = 4;

// Find modes of tlvnriff_reader_FindChunk.
inline constexpr uint32_t kRiffFindFirstTop = 0;   // from the first top-level chunk
inline constexpr uint32_t kRiffFindNextTop = 1;    // from the top-level chunk after the open one
inline constexpr uint32_t kRiffFindFirstChild = 2; // from the first child of the innermost open chunk
inline constexpr uint32_t kRiffFindHere = 3;       // from the current position

// A caller's version: byte 0 major, byte 1 minor, byte 2 patch.
constexpr uint32_t riff_Version(uint8_t major, uint8_t minor, uint8_t patch) {
    return static_cast<uint32_t>(major) | static_cast<uint32_t>(minor) << 8 | static_cast<uint32_t>(patch) << 16;
}

// One open chunk (16 bytes): its id and the absolute start and end of its data.
struct RiffChunk {
    char id[8];
    uint32_t start;
    uint32_t end;
};
static_assert(sizeof(RiffChunk) == 16);

// What a reader has mapped of its source, and the handles it mapped through.
struct RiffMapping {
    const ServiceContext *pContext;
    RiffSource source;
    bool detached;             // moved into detached chunk data: forget, never unmap
    PackageEntry *pEntry;      // Package: opened on first use
    OsDataObject *pOsData;     // OsData: opened on first use
    const uint8_t *pData;      // the mapped bytes (Memory: the caller's buffer)
    uint32_t start;            // absolute range of pData
    uint32_t end;
};

struct RiffReader {
    HandlePair hContext;
    const ServiceContext *pContext;
    RiffSource source;
    bool quiet;
    bool scrambled;
    uint16_t alignment;   // 2, 4 or 8
    char *pName;          // copy of the name opened
    Vector *pStack;       // RiffChunk elements, innermost last
    RiffMapping mapping;
    uint64_t position;    // absolute; 64 bits so that no aligned end can wrap
};

// Chunk data that outlives its reader: a mapping record of its own.
struct RiffDetached {
    RiffMapping mapping;
};

// Opens a chunk file and checks its form type and version block.
// `pFormType` (at least 5 bytes) must equal the file's form type when it is
// not empty, and receives it when it is. The version block is checked for the
// package modes always and for the others when the major of `version` is not
// 0; a file newer than `version` is refused. Modes other than 0-4, an empty
// name, a missing form type buffer, an empty form type with a package mode,
// or a missing buffer or size 0 with mode 4 give 0x8A202007. The package's
// or OS data's code is returned when the source cannot be opened; a bad
// header, form type or version 0x8A202004; out of memory 0x8A20200A.
// *ppReader is null on every failure and nothing stays allocated.
ResultCode tlvnriff_reader_ObjOpen(void *pContext, uint32_t contextTag, uint32_t mode, const char *pName,
                                   const void *pMemory, uint32_t memorySize, char *pFormType, uint32_t version,
                                   RiffReader **ppReader);
ResultCode tlvnriff_reader_ObjOpenFile(void *pContext, uint32_t contextTag, uint32_t mode, const char *pName,
                                       char *pFormType, uint32_t version, RiffReader **ppReader);
// Closes the data and frees the reader; when closing the data fails the
// reader stays for another close and the code is returned (an OS data object
// is gone after its close whatever it answered; a package entry whose close
// failed is closed again).
ResultCode tlvnriff_reader_ObjClose(RiffReader *pReader);

// Opens the chunk at the current position: *pId gets its id (5 bytes),
// *pSize its data size and, when ppData is given, *ppData its data mapped
// whole. The position moves to the chunk's data. No room for a header in the
// parent 0x8A202014; a bad id or a chunk reaching past its parent 0x8A202004.
// On failure the id is empty, the size 0, the pointer null and the position
// unchanged.
ResultCode tlvnriff_reader_OpenChunk(RiffReader *pReader, char *pId, uint32_t *pSize, const uint8_t **ppData);
// Closes the innermost open chunk; the position moves to its end rounded up
// to the alignment. No open chunk 0x8A202000.
ResultCode tlvnriff_reader_CloseChunk(RiffReader *pReader);
// Finds the chunk `pId` from the start that `mode` gives (kRiffFind*) and
// opens it as OpenChunk does. Every failure (no such chunk, a bad mode, a
// damaged chunk on the way) leaves the open chunks and the position as they
// were and answers 0x8A202014; a null reader or size output or no open chunk
// 0x8A202007.
ResultCode tlvnriff_reader_FindChunk(RiffReader *pReader, const char *pId, uint32_t mode, uint32_t *pSize,
                                     const uint8_t **ppData);
// A pointer to `size` bytes at the current position, which does not move.
// The bytes must lie inside the innermost open chunk (else 0x8A202004).
ResultCode tlvnriff_reader_GetChunkData(RiffReader *pReader, uint32_t size, const uint8_t **ppData);

// Detaches the rest of the innermost open chunk (from the position to its
// end): *ppDetached keeps it mapped until tlvnriff_reader_ReleaseChunkData,
// whatever the reader does meanwhile; *ppData points to it.
ResultCode tlvnriff_reader_DetachChunkData(RiffReader *pReader, RiffDetached **ppDetached,
                                           const uint8_t **ppData);
// Closes the detached data and frees it, also when the close fails (whose
// code is then the answer). A null object or one without data 0x8A202007.
ResultCode tlvnriff_reader_ReleaseChunkData(RiffDetached *pDetached);

// The 4-byte id at pData + offset (unscrambled), NUL-terminated into pId (5
// bytes); 0x8A202007 when it does not lie inside `size` bytes.
ResultCode tlvnriff_reader_ReadChunkId(RiffReader *pReader, const uint8_t *pData, uint32_t size, uint32_t offset,
                                       char *pId);
// The NUL-terminated string at pData + offset; its terminator must lie inside
// `size` bytes (else 0x8A202004). *pBufferSize gets the size it needs. A
// buffer size of 0 asks only for that size; a buffer too small gets an empty
// string; both answer 0x8A202009.
ResultCode tlvnriff_reader_ReadString(RiffReader *pReader, const uint8_t *pData, uint32_t size, uint32_t offset,
                                      char *pBuffer, uint32_t *pBufferSize);

// Unmaps and closes what the record holds (a detached record is only
// forgotten), going on past a failure; answers the first failure.
ResultCode tlvnriff_reader_CloseData(RiffMapping *pMapping);

}  // namespace nlex
