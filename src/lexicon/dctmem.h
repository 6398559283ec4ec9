// A user dictionary held in memory, read through the container's stream
// callbacks.
//
// The user-dictionary manager and the user-dictionary stage hand the bytes
// of a dictionary (a package entry, or the host's resource data) to the
// storage as a stream: one `DctMemStream` per dictionary is the stream
// handle, and dctmem_Callbacks gives the callbacks that read it. A read
// takes at most the bytes left after the position; a seek that would leave
// the data (before its start or past its end) is refused and changes
// nothing, so no read can start outside the data.
#pragma once

#include <cstdint>

#include "lexicon/dstream.h"

namespace nlex {

struct DctMemStream {
    const uint8_t *pData;
    const uint8_t *pRead;  // pData + position
    uint32_t size;
    uint32_t position;
};

// Sets the stream to the start of `size` bytes at `pData`.
void dctmem_Init(DctMemStream *pStream, const void *pData, uint32_t size);

// Whole elements copied: min(elementSize x count, size - position) bytes are
// taken (the position advances by them); an element size of 0 reads nothing.
uint32_t dctmem_Read(void *pBuffer, uint32_t elementSize, uint32_t count, void *hStream);
// Origin 0 from the start, 1 from the position, any other from the end. 0
// when the new position lies inside the data or at its end; 1, nothing
// moved, otherwise.
int32_t dctmem_Seek(void *hStream, int64_t offset, int32_t origin);

// Read, seek, and error and finished callbacks that answer 0.
const DstreamCallbacks *dctmem_Callbacks();

}  // namespace nlex
