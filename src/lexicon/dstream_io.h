// Stream access shared by the parts of the sectioned stream container
// (blocks, reader, writer): little-endian byte loads and stores, seeks and
// whole reads and writes through the callbacks with their failure codes, and
// the release that frees an object even when its last stream work fails.
// Private to the container.
#pragma once

#include <cstdint>

#include "lexicon/dstream.h"

namespace nlex::dstream_detail {

inline uint16_t load16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

inline void store16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Seeks to `offset` from the start of the stream; a failure is a stream error.
EngineError dstream_Seek(const DstreamCallbacks *pCallbacks, void *hStream, uint64_t offset);
// Reads exactly n bytes: a short read is a stream error when pferror says
// so, else the end of the data (invalid data).
EngineError dstream_ReadExact(const DstreamCallbacks *pCallbacks, void *hStream, void *pBuffer, uint32_t n);
// Writes exactly n bytes: a short write is a stream error.
EngineError dstream_WriteExact(const DstreamCallbacks *pCallbacks, void *hStream, const void *pBytes, uint32_t n);
// Checks that a callback table has what a reader (write false) or writer
// needs.
bool dstream_CallbacksUsable(const DstreamCallbacks *pCallbacks, bool write);

// Releases a reference. At the last one the object's Destroy runs and its
// memory is freed through its owner even when Destroy failed (it has then
// released everything else); the answer is Destroy's.
EngineError dstream_ReleaseObject(RefObject *pObj);

}  // namespace nlex::dstream_detail
