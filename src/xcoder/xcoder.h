// The input transcoder "xcoder" and the marker mapper "xcoder/mrksync": the
// two stages that turn the host's UTF-8 text into the UTF-16 text the
// preprocessor reads, and turn the preprocessor's marker positions back into
// byte offsets of the host's own text.
//
// "xcoder" (handle tag 852) is the first stage of a pipeline. At each
// ProcessStart it takes the input's character set from "inputmimetype"
// ("text/plain;charset=<set>"; exactly "text/plain", or no value, takes the
// set from "nativetypeofchar"). UTF-8 is converted; "UTF-16", "wchar_t" and
// "UCS-2" need no conversion and leave the stage inactive, as does a content
// type that is not "text/plain"; any other set is reported (message 15004)
// and leaves it inactive too. When active it reads the input stream and
// writes "text/plain;charset=utf-16" and the sync stream
// "application/x-lumaspeak-xcoder-sync;version=5.0": one u32 per UTF-16
// byte, the byte offset in the input of the character that produced it. A
// character cut between two writes waits for its remaining bytes; the input
// ending inside a character fails (message 15015, 0x8BC02009), as does an
// invalid sequence (the converter's code). Each call converts at most
// kXcoderChunk input bytes, every buffer size computed in 64 bits, and asks
// to be called again (RESULTS_PARTIAL) while more is waiting.
//
// "xcoder/mrksync" (handle tag 854) runs after the preprocessor when a
// transcoder ran before it (otherwise it stays inactive). It copies the
// marker stream "application/x-lumaspeak-markers-pp;version=4.0" to a new
// version of itself, mapping refPos and refLen of the markers of the types
// word, paragraph boundary, pause, pitch, rate, rate in words per minute,
// read mode, voice, volume, bookmark and sync from UTF-16 byte offsets to
// input byte offsets through the sync stream; other types pass unchanged.
// Only whole marker records are taken from the stream; with no sync entry
// available the positions stay as they are.
//
// Both stages log under "XCODER" with module number 0x81 (also their writer
// id): 0x88102007 invalid argument, 0x88102008 invalid handle, 0x8810200A
// out of memory (message 15000), 0x88102000 no native character set
// (15025); missing "SYNTHSTREAM" fails the open (15024); stream failures
// are returned as the broker gives them (15026-15031).
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

inline constexpr uint32_t kTagXcoder = 852;
inline constexpr uint32_t kTagMrkSync = 854;
inline constexpr uint16_t kXcoderWriterId = 0x81;

inline constexpr ResultCode kXcoderFailure = rc_Make(Module::Xcoder, kCondFailure);            // 0x88102000
inline constexpr ResultCode kXcoderNotSupported = rc_Make(Module::Xcoder, kCondNotSupported);  // 0x88102001
inline constexpr ResultCode kXcoderInvalidArg = rc_Make(Module::Xcoder, kCondInvalidArg);      // 0x88102007
inline constexpr ResultCode kXcoderInvalidHandle = rc_Make(Module::Xcoder, kCondInvalidHandle);
inline constexpr ResultCode kXcoderNoMemory = rc_Make(Module::Xcoder, kCondOutOfMemory);  // 0x8810200A
// The input ended inside a character.
inline constexpr ResultCode kXcoderIncomplete = 0x8BC02009u;

inline constexpr char kXcoderSyncType[] = "application/x-lumaspeak-xcoder-sync;version=5.0";
inline constexpr char kXcoderOutputType[] = "text/plain;charset=utf-16";
// The most input bytes one Process call converts.
inline constexpr uint32_t kXcoderChunk = 1u << 16;

// Registry name "xcoder": the stage table for versions 0 and 1 (ObjOpen,
// ObjClose, ProcessStart, Process, ProcessEnd); 0x88102001 above. The
// mapper's is in xcoder/mrksync.h.
ResultCode xcoder_GetInterface(uint32_t version, const ComponentInterface **ppIface);

// --- Shared by the two stages (xcoder.cpp) --------------------------------

struct ServiceContext;
struct SynthStreamInterface;

// What the objects of both stages begin with: their context, the broker's
// table from the object "SYNTHSTREAM" (referenced from open to close) and
// their three streams (null when not open).
struct XcoderStage {
    HandlePair hContext;
    const ServiceContext *pContext;
    const SynthStreamInterface *pBroker;
    HandlePair streams[3];
};

// Allocates a zeroed object of `size` bytes (an XcoderStage first) and fills
// its common part; *phObject gets {object, tag}. Null context or output
// 0x88102007 (the output cleared first); "SYNTHSTREAM" missing: message
// 15024 and the container's code; out of memory: 15000 and 0x8810200A.
ResultCode xcoder_StageOpen(void *pContext, uint32_t contextTag, size_t size, uint32_t tag, HandlePair *phObject);
// The object of a pair whose tag is `expected`; else 0x88102008.
ResultCode xcoder_StageResolve(void *pObject, uint32_t tag, uint32_t expected, XcoderStage **ppStage);
// Closes the open streams; a failure releasing "SYNTHSTREAM" is returned
// and the object kept, otherwise it is freed.
ResultCode xcoder_StageClose(void *pObject, uint32_t tag, uint32_t expected);
// Closes whichever streams are open (ProcessEnd of both stages).
ResultCode xcoder_StageEnd(void *pObject, uint32_t tag, uint32_t expected);
// Closes the open streams and clears their handles; the first failure of
// the closes stays in *pFirst.
void xcoder_CloseStreams(XcoderStage *pStage, ResultCode *pFirst);
// Closes one stream when open and clears its handle, likewise.
void xcoder_CloseStream(const SynthStreamInterface *pBroker, HandlePair *phStream, ResultCode *pFirst);
// Reports a stream failure under "XCODER" with the stream's name.
void xcoder_ReportStream(const ServiceContext *pContext, uint32_t messageId, const char *pKey, const char *pName,
                         ResultCode rc);

}  // namespace nlex
