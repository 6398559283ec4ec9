// The input transcoder "xcoder": the request input, UTF-8, read from the
// stream broker and written as UTF-16 with a sync stream of source offsets.
// Also the parts the marker mapper shares with it.
#include "xcoder/xcoder.h"

#include <cstring>

#include "engine/synthstream.h"
#include "runtime/context.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "runtime/strutil.h"
#include "runtime/utf.h"

namespace nlex {

namespace {

// Converts UTF-8 from one broker stream into UTF-16 on a second, and writes to a third the input
// offset behind each UTF-16 byte. ProcessStart gets the character set from findCharset, lets setUp
// accept or refuse it and opens the streams. Process then has convert turn one chunk at a time
// into units and offsets, which commit writes out, until the ended input is used up and both
// outputs are closed. A null text handle marks the stage as inactive. The functions at the end
// open, check and close the XcoderStage base that this stage shares with the marker mapper.
constexpr char kTag[] = "XCODER";
constexpr char kObjBroker[] = "SYNTHSTREAM";
constexpr uint32_t kMsgOutOfMemory = 15000;
constexpr uint32_t kMsgSetupFailed = 15004;
constexpr uint32_t kMsgTranscode = 15015;
constexpr uint32_t kMsgNoBroker = 15024;
constexpr uint32_t kMsgNoNative = 15025;
constexpr uint32_t kMsgInputOpen = 15026;
constexpr uint32_t kMsgOutputOpen = 15027;
constexpr uint32_t kMsgRemaining = 15028;
constexpr uint32_t kMsgPosition = 15029;
constexpr uint32_t kMsgRead = 15030;
constexpr uint32_t kMsgWrite = 15031;

constexpr size_t kNameSize = 128;  // character set and content type names: 127 characters
constexpr char kPlainType[] = "text/plain";
constexpr char kCharsetKey[] = ";charset=";

enum : uint32_t { kInput, kText, kSync };  // the streams

struct Xcoder : XcoderStage {
    char charsetIn[kNameSize];
    // Only shown in the log; the conversion itself is fixed to UTF-16.
    char charsetOut[kNameSize];
    ResultCode setupStatus;  // a failure until a set-up succeeds
    // Set together with setupStatus by setUp, so it is true exactly when the last set-up
    // succeeded.
    bool converterActive;
};

ResultCode resolve(void *pObject, uint32_t tag, Xcoder **ppX) {
    XcoderStage *pStage = nullptr;
    ResultCode rc = xcoder_StageResolve(pObject, tag, kTagXcoder, &pStage);
    *ppX = static_cast<Xcoder *>(pStage);
    return rc;
}

bool copyName(char *pDst, const char *pSrc, size_t length) {
    // A name that does not fit leaves pDst untouched, so the empty string findCharset put there
    // beforehand stands.
    if (length >= kNameSize) return false;
    memcpy(pDst, pSrc, length);
    pDst[length] = '\0';
    return true;
}

// ASCII letters without regard to case.
bool sameName(const char *pA, const char *pB) { return str_CaseCmp(pA, pB) == 0; }

bool needsNoConversion(const char *pCharset) {
    return sameName(pCharset, "UTF-16") || sameName(pCharset, "wchar_t") || sameName(pCharset, "UCS-2");
}

// The input's content type and character set. *pActive false: the stage
// stays inactive without a report (not plain text). A character set taken
// from "inputmimetype" keeps at most its first 127 characters, and the
// content type is the parameter's own value (the broker refuses one too long
// for a stream). A "nativetypeofchar" too long for its 127 characters, or
// for the 127-character type built from it, leaves the character set
// empty, which no set-up takes.
ResultCode findCharset(const Xcoder *x, char *pTypeBuffer, const char **ppType, char *pCharset, bool *pActive) {
    ParamContainer *pParams = x->pContext->pParams;
    const char *pMime = nullptr;
    *pActive = true;
    pTypeBuffer[0] = pCharset[0] = '\0';
    *ppType = pTypeBuffer;
    // A missing, a null and an empty value all count as no content type.
    const bool haveMime = rc_Ok(paramc_GetString(pParams, "inputmimetype", &pMime)) && pMime != nullptr &&
                          pMime[0] != '\0';
    if (haveMime && strcmp(pMime, kPlainType) != 0) {
        const char *pKey = strstr(pMime, kCharsetKey);
        // The semicolon is part of the compared prefix, so a type that merely starts with
        // "text/plain" is not taken. These comparisons heed case, unlike those of the character
        // set names.
        if (strncmp(pMime, "text/plain;", 11) != 0 || pKey == nullptr) {
            *pActive = false;
            return kOk;
        }
        const char *pSet = pKey + strlen(kCharsetKey);
        // The name ends at the next parameter: "text/plain;charset=utf-8;x=1" gives "utf-8".
        const size_t length = strcspn(pSet, ";");
        copyName(pCharset, pSet, length < kNameSize ? length : kNameSize - 1);
        *ppType = pMime;  // read in place: nothing changes it before the streams open
        return kOk;
    }
    const char *pNative = nullptr;
    if (rc_Failed(paramc_GetString(pParams, "nativetypeofchar", &pNative)) || pNative == nullptr ||
        pNative[0] == '\0') {
        log_Error(x->pContext->pLogger, kTag, kMsgNoNative, nullptr);
        return kXcoderFailure;
    }
    // The start does not fail here. The empty set is refused and logged by setUp, which leaves the
    // stage inactive.
    if (!copyName(pCharset, pNative, strlen(pNative))) return kOk;
    if (haveMime) {
        strcpy(pTypeBuffer, kPlainType);
    } else if (strlen(kPlainType) + strlen(kCharsetKey) + strlen(pNative) < kNameSize) {
        // The fixed parts take 10 + 9 characters, so a native name of up to 108 fits with its
        // terminator. "UTF-8" gives "text/plain;charset=UTF-8".
        strcpy(pTypeBuffer, kPlainType);
        strcat(pTypeBuffer, kCharsetKey);
        strcat(pTypeBuffer, pNative);
    } else {
        pCharset[0] = '\0';
    }
    return kOk;
}

// Sets the converter up for `pCharset` unless the same set already
// succeeded; only UTF-8 can be converted.
void setUp(Xcoder *x, const char *pCharset) {
    // Only a success is remembered. A refused set leaves a failure in setupStatus, so it is tried
    // and logged again at each request.
    if (rc_Ok(x->setupStatus) && sameName(x->charsetIn, pCharset)) return;
    copyName(x->charsetIn, pCharset, strlen(pCharset));
    x->converterActive = sameName(pCharset, "UTF-8");
    x->setupStatus = x->converterActive ? kOk : kXcoderNotSupported;
    if (!x->converterActive)
        log_Error(x->pContext->pLogger, kTag, kMsgSetupFailed, "%s%s%s%s", "charsetIn", x->charsetIn, "charsetOut",
                  x->charsetOut);
}

ResultCode openStreams(Xcoder *x, HandlePair hSet, const char *pType) {
    const SynthStreamInterface *b = x->pBroker;
    HandlePair *pStreams = x->streams;
    // On a failure the handles opened so far are left as they are; ProcessStart closes them.
    ResultCode rc = b->pfStreamOpen(hSet.pObj, hSet.tag, kXcoderWriterId, pType, nullptr, kStreamRead,
                                    &pStreams[kInput]);
    if (rc_Failed(rc)) {
        log_Error(x->pContext->pLogger, kTag, kMsgInputOpen, "%s%s", "contentType", pType);
        return rc;
    }
    const char *pFailed = kXcoderOutputType;
    rc = b->pfStreamOpen(hSet.pObj, hSet.tag, kXcoderWriterId, kXcoderOutputType, nullptr, kStreamWrite,
                         &pStreams[kText]);
    if (rc_Ok(rc)) {
        pFailed = kXcoderSyncType;
        rc = b->pfStreamOpen(hSet.pObj, hSet.tag, kXcoderWriterId, kXcoderSyncType, nullptr, kStreamWrite,
                             &pStreams[kSync]);
    }
    if (rc_Failed(rc)) log_Error(x->pContext->pLogger, kTag, kMsgOutputOpen, "%s%s", "contentType", pFailed);
    return rc;
}

ResultCode xcoder_ObjOpen(void *, uint32_t, void *pContext, uint32_t contextTag, HandlePair *phObject) {
    ResultCode rc = xcoder_StageOpen(pContext, contextTag, sizeof(Xcoder), kTagXcoder, phObject);
    if (rc_Failed(rc)) return rc;
    // The handle holds the XcoderStage pointer. The cast is valid because the base lies at the
    // start of the object.
    auto *x = static_cast<Xcoder *>(phObject->pObj);
    // The object comes zeroed, and setUp skips its work on a success status, so a failure has to
    // be stored before the first request.
    x->setupStatus = kXcoderNotSupported;
    strcpy(x->charsetOut, "UTF-16");
    return kOk;
}

ResultCode xcoder_ObjClose(void *pObject, uint32_t tag) { return xcoder_StageClose(pObject, tag, kTagXcoder); }

ResultCode xcoder_ProcessStart(void *pObject, uint32_t tag, void *pStreams, uint32_t streamsTag) {
    Xcoder *x = nullptr;
    ResultCode rc = resolve(pObject, tag, &x);
    if (rc_Failed(rc)) return rc;
    xcoder_CloseStreams(x, &rc);  // what a failed request left open
    char typeBuffer[kNameSize];
    const char *pType = nullptr;
    char charset[kNameSize];
    bool active = false;
    rc = findCharset(x, typeBuffer, &pType, charset, &active);
    // Only a failure of findCharset fails the start. The other two cases return success with all
    // streams closed, and Process then has nothing to do.
    if (rc_Failed(rc) || !active || needsNoConversion(charset)) return rc;
    setUp(x, charset);
    // An unsupported set has been logged by setUp but does not fail the request.
    if (!x->converterActive) return kOk;
    rc = openStreams(x, HandlePair{pStreams, streamsTag}, pType);
    if (rc_Failed(rc)) xcoder_CloseStreams(x, &rc);
    return rc;
}

// One conversion: the units and one source offset per output byte, in
// scratch memory (the broker's buffers need not be aligned for them).
struct Conversion {
    WChar *pUnits;
    // Two entries per unit, counted from the start of the chunk; commit adds the chunk's place in
    // the input.
    uint32_t *pMap;
    // Input bytes converted in full; a character cut at the end of the chunk is not among them.
    size_t consumed;
    size_t written;
    ResultCode rc;
};

ResultCode reportRead(const Xcoder *x, uint32_t id, const char *pStream, ResultCode rc) {
    xcoder_ReportStream(x->pContext, id, "stream", pStream, rc);
    return rc;
}

// Commits the converted units and their offsets (from the input's start)
// and consumes the converted bytes; the first failure is returned.
ResultCode commit(Xcoder *x, const Conversion &c, uint32_t position) {
    const SynthStreamInterface *b = x->pBroker;
    const uint64_t textBytes = 2ull * c.written;
    // One four-byte entry per text byte: 3 units are 6 text bytes and 24 sync bytes. A full chunk
    // gives at most 65536 units, so 131072 and 524288 bytes, and the casts to 32 bits below lose
    // nothing.
    const uint64_t syncBytes = 4ull * textBytes;
    void *pText = nullptr;
    void *pSync = nullptr;
    const HandlePair hIn = x->streams[kInput];
    const HandlePair hText = x->streams[kText];
    const HandlePair hSync = x->streams[kSync];
    if (c.written == 0) return b->pfReadDirectEnd(hIn.pObj, hIn.tag, 0);  // only a cut character so far
    ResultCode rc = b->pfWriteDirectStart(hText.pObj, hText.tag, &pText, static_cast<uint32_t>(textBytes));
    if (rc_Failed(rc)) {
        xcoder_ReportStream(x->pContext, kMsgWrite, "stream", "text output", rc);
    } else {
        rc = b->pfWriteDirectStart(hSync.pObj, hSync.tag, &pSync, static_cast<uint32_t>(syncBytes));
        if (rc_Failed(rc)) xcoder_ReportStream(x->pContext, kMsgWrite, "stream", "sync output", rc);
    }
    // Consuming nothing keeps the input where it was, since its converted form was not written.
    if (rc_Failed(rc)) {
        b->pfReadDirectEnd(hIn.pObj, hIn.tag, 0);
        return rc;
    }
    // For a chunk that starts at input byte 65535 with a three-byte character and then a one-byte
    // one, the map 0, 0, 3, 3 becomes 65535, 65535, 65538, 65538.
    for (size_t i = 0; i < 2 * c.written; ++i) {
        const uint32_t offset = c.pMap[i] + position;
        memcpy(static_cast<uint8_t *>(pSync) + 4 * i, &offset, 4);
    }
    if (textBytes != 0) memcpy(pText, c.pUnits, static_cast<size_t>(textBytes));
    // All three ends are called whatever the others return, so that each buffer is given back. The
    // first failure wins, in the order sync, text, input.
    rc = b->pfWriteDirectEnd(hSync.pObj, hSync.tag, static_cast<uint32_t>(syncBytes));
    ResultCode rcText = b->pfWriteDirectEnd(hText.pObj, hText.tag, static_cast<uint32_t>(textBytes));
    ResultCode rcRead = b->pfReadDirectEnd(hIn.pObj, hIn.tag, static_cast<uint32_t>(c.consumed));
    if (rc_Ok(rc)) rc = rcText;
    return rc_Ok(rc) ? rcRead : rc;
}

ResultCode reportConversion(const Xcoder *x, ResultCode rcConv, bool incomplete) {
    Logger *pLogger = x->pContext->pLogger;
    // Input that ends inside a character gets the stage's own code; other failures keep the
    // converter's.
    if (incomplete) {
        log_Error(pLogger, kTag, kMsgTranscode, nullptr);
        return kXcoderIncomplete;
    }
    if (rc_Condition(rcConv) == kCondBufferSmall)
        log_Error(pLogger, kTag, kMsgTranscode, nullptr);
    else
        log_Error(pLogger, kTag, kMsgTranscode, "%s%s%s%s%s%x", "input", "UTF-8", "output", "UTF-16", "kvError",
                  rcConv);
    return rcConv;
}

// Converts what the input holds now, at most a chunk, into the two outputs.
ResultCode convert(Xcoder *x, bool ended, ProcessResult *pResult) {
    const SynthStreamInterface *b = x->pBroker;
    Heap *pHeap = x->pContext->pHeap;
    uint32_t position = 0;
    // Taken before the read is ended, since it has to be the offset of the first byte in the
    // window.
    ResultCode rc = b->pfGetPosition(x->streams[kInput].pObj, x->streams[kInput].tag, &position);
    if (rc_Failed(rc)) return reportRead(x, kMsgPosition, "text input", rc);
    const void *pIn = nullptr;
    uint32_t n = 0;
    rc = b->pfReadDirectStart(x->streams[kInput].pObj, x->streams[kInput].tag, &pIn, &n);
    if (rc_Failed(rc)) return reportRead(x, kMsgRead, "text input", rc);
    // The limit bounds the scratch memory of a call. When it cuts the window, whole is false and
    // the caller is asked to come back for the rest.
    const uint32_t chunk = n < kXcoderChunk ? n : kXcoderChunk;
    const bool whole = chunk == n;
    Conversion c{};
    // One unit per input byte is enough: UTF-8 sequences of one to three bytes give one unit,
    // those of four bytes give two. The map needs two entries for each unit.
    c.pUnits = static_cast<WChar *>(heap_Malloc(pHeap, sizeof(WChar) * static_cast<size_t>(chunk)));
    c.pMap = static_cast<uint32_t *>(heap_Malloc(pHeap, sizeof(uint32_t) * 2 * static_cast<size_t>(chunk)));
    if (c.pUnits == nullptr || c.pMap == nullptr) {
        log_Error(x->pContext->pLogger, kTag, kMsgOutOfMemory, nullptr);
        rc = kXcoderNoMemory;
        b->pfReadDirectEnd(x->streams[kInput].pObj, x->streams[kInput].tag, 0);
    } else {
        c.rc = utf_Utf8ToUtf16(static_cast<const char *>(pIn), chunk, &c.consumed, c.pUnits, chunk, &c.written,
                               c.pMap);
        const bool incomplete = c.rc == kRcUtf8Incomplete;
        // A character cut at the end waits for its rest unless the input has
        // ended there.
        if (c.rc == kOk || (incomplete && (!ended || !whole))) {
            // With 70000 bytes waiting and a three-byte character at 65535, the chunk of 65536
            // ends inside it. The 65535 bytes before it are committed, the result is
            // RESULTS_PARTIAL, and the next call begins at that character.
            rc = commit(x, c, position);
            if (!whole) *pResult = RESULTS_PARTIAL;
        } else {
            // A failed conversion writes nothing, not even the part before the invalid sequence,
            // and leaves the input unconsumed.
            b->pfReadDirectEnd(x->streams[kInput].pObj, x->streams[kInput].tag, 0);
            rc = reportConversion(x, c.rc, incomplete);
        }
    }
    heap_Free(pHeap, c.pUnits);
    heap_Free(pHeap, c.pMap);
    return rc;
}

ResultCode xcoder_Process(void *pObject, uint32_t tag, void *, uint32_t, ProcessResult *pResult) {
    Xcoder *x = nullptr;
    ResultCode rc = resolve(pObject, tag, &x);
    if (rc_Failed(rc)) return rc;
    if (pResult == nullptr) return kXcoderInvalidArg;
    *pResult = RESULTS_FULL;
    if (x->streams[kText].pObj == nullptr) return kOk;
    uint32_t remaining = 0;
    uint32_t ended = 0;
    rc = x->pBroker->pfGetRemaining(x->streams[kInput].pObj, x->streams[kInput].tag, &remaining, &ended);
    if (rc_Failed(rc)) return reportRead(x, kMsgRemaining, "input text", rc);
    // Bytes still waiting are converted even when the input has ended, so the outputs are closed
    // only by a call that finds nothing left.
    if (remaining != 0) return convert(x, ended != 0, pResult);
    if (ended == 0) {
        *pResult = RESULTS_NONE_NEED_MORE_INPUT;
        return kOk;
    }
    rc = kOk;
    // Clearing the text handle also makes further Process calls return at once. The input stays
    // open until ProcessEnd or the next start.
    xcoder_CloseStream(x->pBroker, &x->streams[kText], &rc);
    xcoder_CloseStream(x->pBroker, &x->streams[kSync], &rc);
    return rc;
}

ResultCode xcoder_ProcessEnd(void *pObject, uint32_t tag) { return xcoder_StageEnd(pObject, tag, kTagXcoder); }

constexpr StageInterface kXcoderInterface = {
    {{nullptr, nullptr}, nullptr, nullptr, xcoder_ObjOpen, xcoder_ObjClose, nullptr},
    nullptr, nullptr, nullptr, nullptr, nullptr, xcoder_ProcessStart, xcoder_Process, xcoder_ProcessEnd,
};

}  // namespace

ResultCode xcoder_GetInterface(uint32_t version, const ComponentInterface **ppIface) {
    return component_GetInterface(version, 1, &kXcoderInterface.common, Module::Xcoder, ppIface);
}

ResultCode xcoder_StageOpen(void *pContext, uint32_t contextTag, size_t size, uint32_t tag, HandlePair *phObject) {
    if (phObject != nullptr) *phObject = HandlePair{};
    if (pContext == nullptr || phObject == nullptr) return kXcoderInvalidArg;
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    ObjcRecord *pRecord = nullptr;
    // From here on the stage holds a reference to the broker object, which a later failure has to
    // give back and which xcoder_StageClose otherwise releases.
    rc = objc_GetObject(pCtx->pObjects, kObjBroker, &pRecord);
    if (rc_Failed(rc)) {
        log_Error(pCtx->pLogger, kTag, kMsgNoBroker, "%s%x", "kvError", rc);
        return rc;
    }
    // size is that of the derived object. The zeroed memory makes the three stream handles null,
    // which the other functions read as not open.
    auto *pStage = static_cast<XcoderStage *>(heap_Calloc(pCtx->pHeap, 1, size));
    if (pStage == nullptr) {
        log_Error(pCtx->pLogger, kTag, kMsgOutOfMemory, nullptr);
        objc_ReleaseObject(pCtx->pObjects, kObjBroker);
        return kXcoderNoMemory;
    }
    pStage->hContext = HandlePair{pContext, contextTag};
    // The context is kept by pointer, so it has to outlive the stage; closing still needs its heap
    // and its object container.
    pStage->pContext = pCtx;
    pStage->pBroker = synthstream_AsInterface(pRecord->pInterface);
    *phObject = HandlePair{pStage, tag};
    return kOk;
}

ResultCode xcoder_StageResolve(void *pObject, uint32_t tag, uint32_t expected, XcoderStage **ppStage) {
    *ppStage = nullptr;
    // The tag is all that tells the objects of the two stages apart, so it is compared before the
    // cast. A handle passed with the other stage's tag is refused.
    if (pObject == nullptr || tag != expected) return kXcoderInvalidHandle;
    *ppStage = static_cast<XcoderStage *>(pObject);
    return kOk;
}

ResultCode xcoder_StageClose(void *pObject, uint32_t tag, uint32_t expected) {
    XcoderStage *pStage = nullptr;
    ResultCode rc = xcoder_StageResolve(pObject, tag, expected, &pStage);
    if (rc_Failed(rc)) return rc;
    // The streams go first, while the broker whose table closes them is still referenced.
    xcoder_CloseStreams(pStage, &rc);
    ResultCode rcRelease = objc_ReleaseObject(pStage->pContext->pObjects, kObjBroker);
    // The object is still valid after this return, so the close can be repeated; its stream
    // handles are null by then and are skipped.
    if (rc_Failed(rcRelease)) return rcRelease;
    heap_Free(pStage->pContext->pHeap, pStage);
    // May carry the failure of a stream close although the object has been freed, so the caller
    // must not use the handle again.
    return rc;
}

ResultCode xcoder_StageEnd(void *pObject, uint32_t tag, uint32_t expected) {
    XcoderStage *pStage = nullptr;
    ResultCode rc = xcoder_StageResolve(pObject, tag, expected, &pStage);
    if (rc_Ok(rc)) xcoder_CloseStreams(pStage, &rc);
    return rc;
}

void xcoder_CloseStreams(XcoderStage *pStage, ResultCode *pFirst) {
    // One failed close does not stop the others.
    for (HandlePair &h : pStage->streams) xcoder_CloseStream(pStage->pBroker, &h, pFirst);
}

void xcoder_ReportStream(const ServiceContext *pContext, uint32_t messageId, const char *pKey, const char *pName,
                         ResultCode rc) {
    log_Error(pContext->pLogger, kTag, messageId, "%s%s%s%x", pKey, pName, "kvError", rc);
}

void xcoder_CloseStream(const SynthStreamInterface *pBroker, HandlePair *phStream, ResultCode *pFirst) {
    // A null handle is skipped and a closed one is cleared below even when its close failed, so no
    // stream is closed twice and these functions can be called repeatedly.
    if (phStream->pObj == nullptr) return;
    ResultCode rc = pBroker->pfStreamClose(phStream->pObj, phStream->tag);
    *phStream = HandlePair{};
    // Only a success in *pFirst is replaced, so a caller can pass in an error it already has and
    // get it back.
    if (rc_Ok(*pFirst) && rc_Failed(rc)) *pFirst = rc;
}

}  // namespace nlex
