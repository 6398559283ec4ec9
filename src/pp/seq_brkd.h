// The sequencer's BRKD chunk: the preprocessor's mode and the module name of
// its word parser, read before the mode-dependent parts open.
//
// BRKD (little-endian): u16 mode at 0 (0 plain, any other value
// mixed-script), u32 n at 2 (length of the word parser's module name), u32
// k at 6 (bytes between offset 10 and the name), the name's n bytes at
// 10 + k, NUL-terminated. The first BRKD that gives a name wins (the
// language entry is read before "pp"); later ones change nothing.
#pragma once

#include <cstdint>

#include "pp/ppdata.h"

namespace nlex {

// What the sequencer keeps of BRKD.
struct SeqBrkd {
    Heap *pHeap;
    uint16_t mode;          // 0 plain, otherwise mixed-script
    char *pWparserName;     // null until a BRKD chunk gave one
};

// The handler record {"BRKD", seq_LoadBrkd, seq_UnloadBrkd, pBrkd}.
PpChunkHandler seq_BrkdHandler(SeqBrkd *pBrkd);

// Load: with a name already loaded, 0 and nothing changed. Otherwise reads
// the mode, then the name: a chunk shorter than 10 bytes or than 10 + k + n,
// a name without its terminator in n + 1 bytes, or an empty name 0x81102007;
// out of memory 0x8110200A; no name is kept on failure.
ResultCode seq_LoadBrkd(void *pContext, RiffReader *pReader, uint32_t size, const uint8_t *pData,
                        uint32_t byteOrder);
// Frees the name.
ResultCode seq_UnloadBrkd(void *pContext);

}  // namespace nlex
