// Regular-expression wrapper over the PCRE 8 library (linked statically, its
// symbols kept inside the shared library).
//
// The library's memory and callout hooks are process-wide function pointers
// (pcre_malloc, pcre_free, pcre_stack_malloc, pcre_stack_free, pcre_callout,
// pcre_stack_guard). This file defines them itself, constant-initialised to
// fixed thunks, so the library's own definitions (and their use of the C
// heap) are never linked in and nothing is assigned at run time:
// - the callout thunk dispatches through the callout data of each match,
//   which points to that match's own callout and data;
// - the memory thunks allocate from the heap of the wrapper whose call is
//   running. That heap is handed to them through a thread_local that a guard
//   sets around every library call and restores afterwards: the library
//   gives its hooks no context word, and a thread_local keeps calls on
//   different threads (different engines) apart and nested calls (a match
//   from inside a callout) correct.
// The library recurses on the machine stack, so a match is bounded by its
// recursion limit (match_limit_recursion), set from the frame pool's bound.
// Patterns are compiled with PCRE_NO_AUTO_POSSESS, so that callouts see the
// backtracking the data was written for; the JIT is never used. A compiled
// image gets a CRC-32 trailer, counted in its size field, which the matcher
// never reads (it stops at the code's end).
#include "runtime/pcrewrap.h"

#include <pcre.h>

#include <bit>
#include <cstring>

#include "runtime/crc32.h"

namespace nlex {

namespace {

constexpr const char *kTag = "PCRE";
constexpr ResultCode kBadCount = rc_Make(Module::Pcre, kCondInvalidArg);

// ---------------------------------------------------------------------------
// The library's hooks.
thread_local Heap *tlsPcreHeap = nullptr;

// Sets the heap the library allocates from for the duration of one call.
class PcreHeapScope {
public:
    explicit PcreHeapScope(Heap *pHeap) : pSaved_(tlsPcreHeap) { tlsPcreHeap = pHeap; }
    ~PcreHeapScope() { tlsPcreHeap = pSaved_; }
    PcreHeapScope(const PcreHeapScope &) = delete;
    PcreHeapScope &operator=(const PcreHeapScope &) = delete;

private:
    Heap *pSaved_;
};

// The callout and data of one match, reached through pcre_extra's callout
// data.
struct MatchCall {
    PcreCalloutFn callout;
    void *pData;
};

void *pcreMalloc(size_t size) { return heap_Malloc(tlsPcreHeap, size); }
void pcreFree(void *pBlock) { heap_Free(tlsPcreHeap, pBlock); }

int pcreCallout(pcre_callout_block *pBlock) {
    const auto *pCall = static_cast<const MatchCall *>(pBlock->callout_data);
    if (pCall == nullptr || pCall->callout == nullptr) return 0;
    const PcreCallout callout{pBlock->callout_number, pBlock->offset_vector,   pBlock->subject,
                              pBlock->subject_length, pBlock->start_match,     pBlock->current_position,
                              pBlock->capture_top,    pBlock->capture_last,    pBlock->pattern_position,
                              pBlock->next_item_length, pCall->pData};
    return pCall->callout(&callout);
}

}  // namespace
}  // namespace nlex

namespace nlex {
using PcreAllocFn = void *(*)(size_t);
using PcreFreeFn = void (*)(void *);
using PcreCalloutHook = int (*)(pcre_callout_block *);
using PcreGuardFn = int (*)(void);
}  // namespace nlex

constinit nlex::PcreAllocFn pcre_malloc = nlex::pcreMalloc;
constinit nlex::PcreFreeFn pcre_free = nlex::pcreFree;
constinit nlex::PcreAllocFn pcre_stack_malloc = nlex::pcreMalloc;
constinit nlex::PcreFreeFn pcre_stack_free = nlex::pcreFree;
constinit nlex::PcreCalloutHook pcre_callout = nlex::pcreCallout;
constinit nlex::PcreGuardFn pcre_stack_guard = nullptr;

namespace nlex {

static_assert(kPcreCaseless == PCRE_CASELESS && kPcreMultiline == PCRE_MULTILINE && kPcreDotAll == PCRE_DOTALL &&
              kPcreExtended == PCRE_EXTENDED && kPcreAnchored == PCRE_ANCHORED && kPcreUtf8 == PCRE_UTF8 &&
              kPcreNoUtf8Check == PCRE_NO_UTF8_CHECK);
static_assert(kPcreErrorNoMatch == PCRE_ERROR_NOMATCH && kPcreErrorNull == PCRE_ERROR_NULL &&
              kPcreErrorBadMagic == PCRE_ERROR_BADMAGIC && kPcreErrorNoMemory == PCRE_ERROR_NOMEMORY &&
              kPcreErrorCallout == PCRE_ERROR_CALLOUT && kPcreErrorBadUtf8 == PCRE_ERROR_BADUTF8);
static_assert(kPcreExtraMatchLimit == PCRE_EXTRA_MATCH_LIMIT && kPcreExtraCalloutData == PCRE_EXTRA_CALLOUT_DATA &&
              kPcreExtraMatchLimitRecursion == PCRE_EXTRA_MATCH_LIMIT_RECURSION);

namespace {

// ---------------------------------------------------------------------------
// Image headers.
constexpr uint32_t kOffSize = 4;
constexpr uint32_t kOffOptions = 8;
constexpr uint32_t kOffNameTable = 34;
constexpr uint32_t kOffNameEntrySize = 36;
constexpr uint32_t kOffNameCount = 38;
constexpr uint32_t kOffTables = 48;
constexpr uint32_t kU32Fields = 6;   // at 0, 4, ..., 20
constexpr uint32_t kU16First = 24;   // twelve u16 fields at 24, 26, ..., 46
constexpr uint32_t kU16Fields = 12;

// The options a compiled image may hold: those of compiling, among them the
// ones a pattern sets itself ((*UTF8), (*CR), ...) and the anchoring the
// compiler finds.
constexpr uint32_t kCompileOptions =
    PCRE_CASELESS | PCRE_MULTILINE | PCRE_DOTALL | PCRE_EXTENDED | PCRE_ANCHORED | PCRE_DOLLAR_ENDONLY | PCRE_EXTRA |
    PCRE_UNGREEDY | PCRE_UTF8 | PCRE_NO_AUTO_CAPTURE | PCRE_NO_UTF8_CHECK | PCRE_AUTO_CALLOUT | PCRE_NEVER_UTF |
    PCRE_NO_AUTO_POSSESS | PCRE_FIRSTLINE | PCRE_DUPNAMES | PCRE_NEWLINE_CR | PCRE_NEWLINE_LF | PCRE_NEWLINE_ANY |
    PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE | PCRE_JAVASCRIPT_COMPAT | PCRE_NO_START_OPTIMIZE | PCRE_UCP;

uint32_t load32(const uint8_t *p, bool swap) {
    uint32_t v = 0;
    memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
}

uint16_t load16(const uint8_t *p, bool swap) {
    uint16_t v = 0;
    memcpy(&v, p, 2);
    return swap ? __builtin_bswap16(v) : v;
}

void store32(uint8_t *p, uint32_t v, bool swap) {
    if (swap) v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// Turns the header's u32 and u16 fields to the other byte order.
void swapHeaderFields(uint8_t *p) {
    for (uint32_t i = 0; i < kU32Fields; i++) store32(p + 4 * i, load32(p + 4 * i, false), true);
    for (uint32_t i = 0; i < kU16Fields; i++) {
        uint16_t v = __builtin_bswap16(load16(p + kU16First + 2 * i, false));
        memcpy(p + kU16First + 2 * i, &v, 2);
    }
}

struct ImageInfo {
    uint32_t size;
    bool foreign;  // the other byte order
};

// Checks what a match reads of the header before it trusts it.
bool checkImage(const void *pImage, uint32_t imageLength, ImageInfo *pInfo) {
    const auto *p = static_cast<const uint8_t *>(pImage);
    if (p == nullptr || imageLength < kPcreImageHeaderSize) return false;
    uint32_t magic = load32(p, false);
    bool foreign = magic != kPcreImageMagic;
    if (foreign && __builtin_bswap32(magic) != kPcreImageMagic) return false;
    uint32_t size = load32(p + kOffSize, foreign);
    if (size < kPcreImageHeaderSize + kPcreImageTrailerSize || size > imageLength) return false;
    uint64_t names = static_cast<uint64_t>(load16(p + kOffNameEntrySize, foreign)) * load16(p + kOffNameCount, foreign);
    uint64_t codeStart = load16(p + kOffNameTable, foreign) + names;
    if (load16(p + kOffNameTable, foreign) < kPcreImageHeaderSize || codeStart >= size - kPcreImageTrailerSize) {
        return false;
    }
    for (uint32_t i = 0; i < sizeof(void *); i++) {
        if (p[kOffTables + i] != 0) return false;  // a stored image cannot carry a pointer
    }
    *pInfo = ImageInfo{size, foreign};
    return true;
}

// The CRC of an image whose header passed checkImage: every byte before the
// trailer, the header fields taken in little-endian order.
uint32_t imageCrc(const uint8_t *p, const ImageInfo &info) {
    uint8_t header[kPcreImageHeaderSize];
    memcpy(header, p, sizeof(header));
    bool imageLittle = (std::endian::native == std::endian::little) != info.foreign;
    if (!imageLittle) swapHeaderFields(header);
    uint32_t crc = crc32_Update(0, header, sizeof(header));
    return crc32_Update(crc, p + kPcreImageHeaderSize, info.size - kPcreImageTrailerSize - kPcreImageHeaderSize);
}

// The full check of a stored image: header, options and CRC.
ResultCode verifyImage(const void *pImage, uint32_t imageLength, ImageInfo *pInfo) {
    if (!checkImage(pImage, imageLength, pInfo)) return kPcreBadImage;
    const auto *p = static_cast<const uint8_t *>(pImage);
    uint32_t options = load32(p + kOffOptions, pInfo->foreign);
    if ((options & ~kCompileOptions) != 0 || (options & PCRE_NO_AUTO_POSSESS) == 0) return kPcreBadData;
    uint32_t stored = load32(p + pInfo->size - kPcreImageTrailerSize, pInfo->foreign);
    return stored == imageCrc(p, *pInfo) ? kOk : kPcreBadData;
}

// ---------------------------------------------------------------------------
// The wrapper and its pool.
PcreWrapper *resolve(HandlePair h, ResultCode *pRc) {
    ResultCode rc = handle_Validate(h.pObj, h.tag, kTagPcreWrapper, sizeof(PcreWrapper));
    if (pRc != nullptr) *pRc = rc;
    return rc_Ok(rc) ? static_cast<PcreWrapper *>(h.pObj) : nullptr;
}

Heap *heapOf(const PcreWrapper *pWrapper) { return pWrapper->pContext->pHeap; }
Logger *loggerOf(const PcreWrapper *pWrapper) { return pWrapper->pContext->pLogger; }

void blockFree(PcreWrapper *pWrapper, PcreFrameBlock *pBlock) {
    if (pBlock == nullptr) return;
    heap_Free(heapOf(pWrapper), pBlock->pFrames);
    heap_Free(heapOf(pWrapper), pBlock->pTags);
    heap_Free(heapOf(pWrapper), pBlock);
}

// A zeroed block of the wrapper's size; null after reporting 1000.
PcreFrameBlock *blockCreate(PcreWrapper *pWrapper) {
    Heap *pHeap = heapOf(pWrapper);
    auto *pBlock = static_cast<PcreFrameBlock *>(heap_Calloc(pHeap, 1, sizeof(PcreFrameBlock)));
    if (pBlock != nullptr) {
        pBlock->pFrames = static_cast<uint8_t *>(
            heap_Calloc(pHeap, 1, static_cast<size_t>(pWrapper->frameSize) * pWrapper->framesPerBlock + 1));
        pBlock->pTags = static_cast<uint8_t *>(heap_Calloc(pHeap, 1, pWrapper->framesPerBlock + 1u));
    }
    if (pBlock == nullptr || pBlock->pFrames == nullptr || pBlock->pTags == nullptr) {
        blockFree(pWrapper, pBlock);
        log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
        return nullptr;
    }
    return pBlock;
}

void poolRelease(PcreWrapper *pWrapper) {
    if (pWrapper->ppBlocks != nullptr) {
        for (uint32_t i = 0; i < pWrapper->blocks; i++) blockFree(pWrapper, pWrapper->ppBlocks[i]);
        heap_Free(heapOf(pWrapper), pWrapper->ppBlocks);
    }
    pWrapper->ppBlocks = nullptr;
    pWrapper->blocks = 0;
    pWrapper->current = 0;
}

// The deepest nesting one match may reach.
uint32_t frameBound(const PcreWrapper *pWrapper) {
    uint32_t blocks = pWrapper->maxBlocks > 2 ? pWrapper->maxBlocks - 1u : 1u;
    uint32_t frames = blocks * pWrapper->framesPerBlock;
    return frames < kPcreMaxFrames ? frames : kPcreMaxFrames;
}

void reportBound(const PcreWrapper *pWrapper) {
    log_Error(loggerOf(pWrapper), kTag, 1002, "%s%u%s%u", "maxBlocks", static_cast<unsigned>(pWrapper->maxBlocks),
              " numFramesInBlock", static_cast<unsigned>(pWrapper->framesPerBlock));
}

// An image to run: the data in place, or a private host-order copy when the
// data is in the other byte order or not aligned for its header.
class RunnableImage {
public:
    RunnableImage(PcreWrapper *pWrapper, const void *pImage, const ImageInfo &info) : pWrapper_(pWrapper) {
        bool aligned = reinterpret_cast<uintptr_t>(pImage) % alignof(void *) == 0;
        if (!info.foreign && aligned) {
            pRun_ = static_cast<const pcre *>(pImage);
            return;
        }
        pCopy_ = heap_Malloc(heapOf(pWrapper), info.size);
        if (pCopy_ == nullptr) {
            log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
            rc_ = kPcreErrorNoMemory;
            return;
        }
        memcpy(pCopy_, pImage, info.size);
        rc_ = pcre_pattern_to_host_byte_order(static_cast<pcre *>(pCopy_), nullptr, nullptr);
        if (rc_ == 0) pRun_ = static_cast<const pcre *>(pCopy_);
    }
    ~RunnableImage() { heap_Free(heapOf(pWrapper_), pCopy_); }
    RunnableImage(const RunnableImage &) = delete;
    RunnableImage &operator=(const RunnableImage &) = delete;
    int rc() const { return rc_; }
    const pcre *get() const { return pRun_; }

private:
    PcreWrapper *pWrapper_;
    void *pCopy_ = nullptr;
    const pcre *pRun_ = nullptr;
    int rc_ = 0;
};

}  // namespace

struct PcreStudy {
    Heap *pHeap;
    pcre_extra *pExtra;  // the library's study
};

namespace {

// The library's extra block of one match: this match's callout record, the
// frame bound as recursion limit, the caller's limits where they are lower
// and the caller's study.
void buildExtra(const PcreWrapper *pWrapper, const PcreExtra *pExtra, MatchCall *pCall, pcre_extra *pOut) {
    pOut->flags = PCRE_EXTRA_CALLOUT_DATA | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    pOut->callout_data = pCall;
    pOut->match_limit_recursion = frameBound(pWrapper);
    if (pExtra == nullptr) return;
    if ((pExtra->flags & kPcreExtraStudyData) != 0 && pExtra->pStudy != nullptr &&
        pExtra->pStudy->pExtra != nullptr && (pExtra->pStudy->pExtra->flags & PCRE_EXTRA_STUDY_DATA) != 0) {
        pOut->flags |= PCRE_EXTRA_STUDY_DATA;
        pOut->study_data = pExtra->pStudy->pExtra->study_data;
    }
    if ((pExtra->flags & kPcreExtraCalloutData) != 0) pCall->pData = pExtra->pCalloutData;
    if ((pExtra->flags & kPcreExtraMatchLimit) != 0) {
        pOut->flags |= PCRE_EXTRA_MATCH_LIMIT;
        pOut->match_limit = pExtra->matchLimit;
    }
    if ((pExtra->flags & kPcreExtraMatchLimitRecursion) != 0 &&
        pExtra->matchLimitRecursion < pOut->match_limit_recursion) {
        pOut->match_limit_recursion = pExtra->matchLimitRecursion;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
ResultCode pcrewrap_ObjOpen(void *pContext, uint32_t contextTag, HandlePair *phWrapper) {
    if (phWrapper == nullptr) return kPcreInvalidArg;
    *phWrapper = handle_SetNull();
    const ServiceContext *pCtx = nullptr;
    ResultCode rc = ctx_GetFromHandle(pContext, contextTag, &pCtx);
    if (rc_Failed(rc)) return rc;
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "PCRE ObjOpen: Begin");
    auto *pWrapper = static_cast<PcreWrapper *>(heap_Calloc(pCtx->pHeap, 1, sizeof(PcreWrapper)));
    if (pWrapper == nullptr) {
        log_Error(pCtx->pLogger, kTag, 1000, nullptr);
        rc = kPcreNoMemory;
    } else {
        pWrapper->pContext = pCtx;
        pWrapper->frameSize = kPcreFrameSize;
        *phWrapper = HandlePair{pWrapper, kTagPcreWrapper};
    }
    log_Diagnostic(pCtx->pLogger, kTag, kLogLevelTrace, 0, "PCRE ObjOpen: End (%x)", rc);
    return rc;
}

ResultCode pcrewrap_Init(HandlePair hWrapper, uint16_t maxBlocks, uint16_t framesPerBlock) {
    ResultCode rc = kOk;
    PcreWrapper *pWrapper = resolve(hWrapper, &rc);
    if (pWrapper == nullptr) return rc;
    // The tag stack counts frames in a u8, and the pool needs block 0 plus
    // room to grow.
    if (framesPerBlock == 0 || framesPerBlock > 255 || maxBlocks < 2) return kPcreInvalidArg;
    poolRelease(pWrapper);
    pWrapper->frameSize = kPcreFrameSize;
    pWrapper->framesPerBlock = framesPerBlock;
    pWrapper->maxBlocks = maxBlocks;
    pWrapper->ppBlocks =
        static_cast<PcreFrameBlock **>(heap_Calloc(heapOf(pWrapper), maxBlocks + 1u, sizeof(PcreFrameBlock *)));
    if (pWrapper->ppBlocks == nullptr) {
        log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
        return kPcreNoMemory;
    }
    pWrapper->ppBlocks[0] = blockCreate(pWrapper);
    if (pWrapper->ppBlocks[0] == nullptr) {
        poolRelease(pWrapper);
        return kPcreNoMemory;
    }
    pWrapper->blocks = 1;
    pWrapper->current = 0;
    return kOk;
}

ResultCode pcrewrap_DeInit(HandlePair hWrapper) {
    ResultCode rc = kOk;
    PcreWrapper *pWrapper = resolve(hWrapper, &rc);
    if (pWrapper == nullptr) return rc;
    log_Diagnostic(loggerOf(pWrapper), kTag, kLogLevelTrace, 0, "PCRE DeInit : Begin");
    poolRelease(pWrapper);
    log_Diagnostic(loggerOf(pWrapper), kTag, kLogLevelTrace, 0, "PCRE DeInit : End (%x)", kOk);
    return kOk;
}

ResultCode pcrewrap_ObjClose(HandlePair hWrapper) {
    ResultCode rc = kOk;
    PcreWrapper *pWrapper = resolve(hWrapper, &rc);
    if (pWrapper == nullptr) return rc;
    Logger *pLogger = loggerOf(pWrapper);
    log_Diagnostic(pLogger, kTag, kLogLevelTrace, 0, "PCRE ObjClose : Begin");
    poolRelease(pWrapper);  // when the owner did not call pcrewrap_DeInit
    heap_Free(heapOf(pWrapper), pWrapper);
    log_Diagnostic(pLogger, kTag, kLogLevelTrace, 0, "PCRE ObjClose : End (%x)", kOk);
    return kOk;
}

// ---------------------------------------------------------------------------
ResultCode pcrewrap_FramePush(PcreWrapper *pWrapper, uint8_t tag, void **ppFrame) {
    if (pWrapper == nullptr || ppFrame == nullptr) return kPcreInvalidArg;
    if (pWrapper->blocks == 0) {
        log_Error(loggerOf(pWrapper), kTag, 1001, nullptr);
        return kPcreFailure;
    }
    PcreFrameBlock *pBlock = pWrapper->ppBlocks[pWrapper->current];
    uint32_t blockBytes = static_cast<uint32_t>(pWrapper->frameSize) * pWrapper->framesPerBlock;
    if (pBlock->bytesInUse + pWrapper->frameSize > blockBytes) {
        // The current block is full: move to the next one, making it when
        // it does not exist yet and the bound allows one more block. A block
        // made earlier in the match is entered again without the bound check:
        // refusing it would fail a match that, after backtracking, goes back
        // down to a depth it already reached within the bound.
        if (pWrapper->current + 1u >= pWrapper->blocks) {
            if (pWrapper->blocks + 1u >= pWrapper->maxBlocks) {
                reportBound(pWrapper);
                return kPcreFailure;
            }
            PcreFrameBlock *pNew = blockCreate(pWrapper);
            if (pNew == nullptr) return kPcreNoMemory;
            pWrapper->ppBlocks[pWrapper->blocks++] = pNew;
        }
        pBlock = pWrapper->ppBlocks[++pWrapper->current];
    }
    *ppFrame = pBlock->pFrames + pBlock->bytesInUse;
    pBlock->bytesInUse += pWrapper->frameSize;
    pBlock->pTags[pBlock->framesInUse++] = tag;
    return kOk;
}

int pcrewrap_FramePop(PcreWrapper *pWrapper, uint8_t *pTag) {
    if (pWrapper == nullptr || pTag == nullptr) return 0;
    if (pWrapper->blocks == 0) {
        log_Error(loggerOf(pWrapper), kTag, 1003, nullptr);
        return 0;
    }
    PcreFrameBlock *pBlock = pWrapper->ppBlocks[pWrapper->current];
    if (pBlock->framesInUse == 0 && pWrapper->current > 0) pBlock = pWrapper->ppBlocks[--pWrapper->current];
    if (pBlock->framesInUse == 0) {
        log_Error(loggerOf(pWrapper), kTag, 1004, nullptr);
        return 0;
    }
    pBlock->bytesInUse -= pWrapper->frameSize;
    *pTag = pBlock->pTags[--pBlock->framesInUse];
    return 1;
}

void pcrewrap_FramesReset(PcreWrapper *pWrapper) {
    if (pWrapper == nullptr || pWrapper->blocks == 0) return;
    for (uint32_t i = 1; i < pWrapper->blocks; i++) {
        blockFree(pWrapper, pWrapper->ppBlocks[i]);
        pWrapper->ppBlocks[i] = nullptr;
    }
    pWrapper->blocks = 1;
    pWrapper->current = 0;
    pWrapper->ppBlocks[0]->bytesInUse = 0;
    pWrapper->ppBlocks[0]->framesInUse = 0;
}

// ---------------------------------------------------------------------------
int pcrewrap_Match(HandlePair hWrapper, const void *pImage, uint32_t imageLength, const PcreExtra *pExtra,
                   const char *pSubject, int length, int startOffset, int options, int *pOffsets,
                   int offsetCount, PcreCalloutFn callout) {
    PcreWrapper *pWrapper = resolve(hWrapper, nullptr);
    if (pWrapper == nullptr) return kPcreErrorInvalidWrapper;
    pcrewrap_FramesReset(pWrapper);
    if (pWrapper->blocks == 0) {
        log_Error(loggerOf(pWrapper), kTag, 1001, nullptr);
        return kPcreErrorNoMemory;
    }
    if (pImage == nullptr) return kPcreErrorNull;
    ImageInfo info{};
    if (!checkImage(pImage, imageLength, &info)) {
        log_Diagnostic(loggerOf(pWrapper), kTag, kLogLevelWarning, 0, "PCRE Exec: damaged pattern image refused");
        return kPcreErrorBadMagic;
    }
    RunnableImage image(pWrapper, pImage, info);
    if (image.get() == nullptr) return image.rc();

    MatchCall call{callout, nullptr};
    pcre_extra extra{};
    buildExtra(pWrapper, pExtra, &call, &extra);
    int result = 0;
    {
        PcreHeapScope scope(heapOf(pWrapper));
        result = pcre_exec(image.get(), &extra, pSubject, length, startOffset, options, pOffsets, offsetCount);
    }
    if (result == PCRE_ERROR_RECURSIONLIMIT) {
        reportBound(pWrapper);
        result = kPcreErrorNoMemory;
    }
    return result;
}

int pcrewrap_Exec(HandlePair hWrapper, const void *pImage, uint32_t imageLength, const PcreExtra *pExtra,
                  const char *pSubject, int length, int startOffset, int options, int *pOffsets, int offsetCount) {
    return pcrewrap_Match(hWrapper, pImage, imageLength, pExtra, pSubject, length, startOffset, options, pOffsets,
                          offsetCount, nullptr);
}

// ---------------------------------------------------------------------------
ResultCode pcrewrap_Compile(HandlePair hWrapper, const char *pPattern, int options, void **ppImage,
                            uint32_t *pSize, const char **ppError, int *pErrorOffset) {
    ResultCode rc = kOk;
    PcreWrapper *pWrapper = resolve(hWrapper, &rc);
    if (pWrapper == nullptr) return rc;
    if (pPattern == nullptr || ppImage == nullptr) return kPcreInvalidArg;
    *ppImage = nullptr;
    int errorCode = 0;
    const char *pError = nullptr;
    int errorOffset = 0;
    pcre *pCompiled = nullptr;
    size_t size = 0;
    {
        PcreHeapScope scope(heapOf(pWrapper));
        pCompiled = pcre_compile2(pPattern, options | PCRE_NO_AUTO_POSSESS, &errorCode, &pError, &errorOffset,
                                  nullptr);
        if (pCompiled != nullptr) pcre_fullinfo(pCompiled, nullptr, PCRE_INFO_SIZE, &size);
    }
    if (ppError != nullptr) *ppError = pError;
    if (pErrorOffset != nullptr) *pErrorOffset = errorOffset;
    constexpr int kCompileNoMemory = 21;  // the compiler's "failed to get memory"
    if (pCompiled == nullptr && errorCode == kCompileNoMemory) {
        log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
        return kPcreNoMemory;
    }
    if (pCompiled == nullptr) return kPcreFailure;
    if (size < kPcreImageHeaderSize) {  // the library's size query failed
        heap_Free(heapOf(pWrapper), pCompiled);
        return kPcreFailure;
    }

    // The image with its trailer: the compiled form copied into a block 4
    // bytes longer, the size field counting them, the CRC last.
    uint64_t total = static_cast<uint64_t>(size) + kPcreImageTrailerSize;
    auto *pImage = total <= UINT32_MAX ? static_cast<uint8_t *>(heap_Malloc(heapOf(pWrapper), total)) : nullptr;
    if (pImage != nullptr) memcpy(pImage, pCompiled, size);
    heap_Free(heapOf(pWrapper), pCompiled);
    if (pImage == nullptr) {
        log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
        return kPcreNoMemory;
    }
    store32(pImage + kOffSize, static_cast<uint32_t>(total), false);
    const ImageInfo info{static_cast<uint32_t>(total), false};
    store32(pImage + size, imageCrc(pImage, info), false);
    *ppImage = pImage;
    if (pSize != nullptr) *pSize = info.size;
    return kOk;
}

ResultCode pcrewrap_FreePattern(HandlePair hWrapper, void *pImage) {
    ResultCode rc = kOk;
    PcreWrapper *pWrapper = resolve(hWrapper, &rc);
    if (pWrapper == nullptr) return rc;
    heap_Free(heapOf(pWrapper), pImage);
    return kOk;
}

ResultCode pcrewrap_PatternSize(const void *pImage, uint32_t imageLength, uint32_t *pSize) {
    if (pSize == nullptr) return kPcreInvalidArg;
    ImageInfo info{};
    ResultCode rc = verifyImage(pImage, imageLength, &info);
    if (rc_Ok(rc)) *pSize = info.size;
    return rc;
}

ResultCode pcrewrap_SwapByteOrder(void *pImage, uint32_t imageLength) {
    ImageInfo info{};
    ResultCode rc = verifyImage(pImage, imageLength, &info);
    if (rc_Failed(rc)) return rc;
    auto *p = static_cast<uint8_t *>(pImage);
    swapHeaderFields(p);
    uint8_t *pTrailer = p + info.size - kPcreImageTrailerSize;
    store32(pTrailer, load32(pTrailer, false), true);
    return kOk;
}

// ---------------------------------------------------------------------------
namespace {

// Runs `use`(wrapper, runnable image) on a sound image, with the library's
// memory on the wrapper's heap. An image the library refuses (one whose
// byte-order turn fails, or of another code-unit width) is a damaged one.
template <class Use>
ResultCode withImage(HandlePair hWrapper, const void *pImage, uint32_t imageLength, Use use) {
    ResultCode rc = kOk;
    PcreWrapper *pWrapper = resolve(hWrapper, &rc);
    if (pWrapper == nullptr) return rc;
    ImageInfo info{};
    if (!checkImage(pImage, imageLength, &info)) return kPcreBadImage;
    RunnableImage image(pWrapper, pImage, info);
    if (image.get() == nullptr) return image.rc() == kPcreErrorNoMemory ? kPcreNoMemory : kPcreBadImage;
    size_t size = 0;
    if (pcre_fullinfo(image.get(), nullptr, PCRE_INFO_SIZE, &size) != 0) return kPcreBadImage;
    PcreHeapScope scope(heapOf(pWrapper));
    return use(pWrapper, image.get());
}

// The library's study of an image; null with kOk when it learnt nothing.
ResultCode study(PcreWrapper *pWrapper, const pcre *pRun, pcre_extra **ppLearnt) {
    const char *pError = nullptr;
    *ppLearnt = pcre_study(pRun, 0, &pError);
    if (*ppLearnt != nullptr || pError == nullptr) return kOk;
    log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
    return kPcreNoMemory;
}

void addByte(PcreStartBytes *pOut, uint8_t c) { pOut->bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }

}  // namespace

ResultCode pcrewrap_StartBytes(HandlePair hWrapper, const void *pImage, uint32_t imageLength, PcreStartBytes *pOut) {
    if (pOut == nullptr) return kPcreInvalidArg;
    memset(pOut->bits, 0xFF, sizeof(pOut->bits));
    return withImage(hWrapper, pImage, imageLength, [pOut](PcreWrapper *pWrapper, const pcre *pRun) {
        int firstByte = -2;
        if (pcre_fullinfo(pRun, nullptr, PCRE_INFO_FIRSTBYTE, &firstByte) != 0) return kPcreFailure;
        if (firstByte >= 0 && firstByte <= 0xFF) {
            // Both cases of a letter: the image does not say whether its
            // first character is caseless.
            memset(pOut->bits, 0, sizeof(pOut->bits));
            const auto c = static_cast<uint8_t>(firstByte);
            addByte(pOut, c);
            if (c >= 'a' && c <= 'z') addByte(pOut, static_cast<uint8_t>(c - 'a' + 'A'));
            if (c >= 'A' && c <= 'Z') addByte(pOut, static_cast<uint8_t>(c - 'A' + 'a'));
            return kOk;
        }
        if (firstByte != -2) return kOk;  // a line start or a wide character: any byte
        pcre_extra *pLearnt = nullptr;
        const ResultCode rc = study(pWrapper, pRun, &pLearnt);
        if (pLearnt == nullptr) return rc;
        const unsigned char *pTable = nullptr;
        if (pcre_fullinfo(pRun, pLearnt, PCRE_INFO_FIRSTTABLE, &pTable) == 0 && pTable != nullptr)
            memcpy(pOut->bits, pTable, sizeof(pOut->bits));
        pcre_free_study(pLearnt);
        return kOk;
    });
}

ResultCode pcrewrap_Study(HandlePair hWrapper, const void *pImage, uint32_t imageLength, PcreStudy **ppStudy) {
    if (ppStudy == nullptr) return kPcreInvalidArg;
    *ppStudy = nullptr;
    return withImage(hWrapper, pImage, imageLength, [ppStudy](PcreWrapper *pWrapper, const pcre *pRun) {
        pcre_extra *pLearnt = nullptr;
        const ResultCode rc = study(pWrapper, pRun, &pLearnt);
        if (pLearnt == nullptr) return rc;
        auto *pStudy = static_cast<PcreStudy *>(heap_Malloc(heapOf(pWrapper), sizeof(PcreStudy)));
        if (pStudy == nullptr) {
            pcre_free_study(pLearnt);
            log_Error(loggerOf(pWrapper), kTag, 1000, nullptr);
            return kPcreNoMemory;
        }
        *pStudy = PcreStudy{heapOf(pWrapper), pLearnt};
        *ppStudy = pStudy;
        return kOk;
    });
}

void pcrewrap_FreeStudy(PcreStudy *pStudy) {
    if (pStudy == nullptr) return;
    Heap *pHeap = pStudy->pHeap;
    {
        PcreHeapScope scope(pHeap);
        pcre_free_study(pStudy->pExtra);
    }
    heap_Free(pHeap, pStudy);
}

// ---------------------------------------------------------------------------
ResultCode pcrewrap_MapError(int pcreResult) {
    if (pcreResult >= 0) return kOk;
    switch (pcreResult) {
        case PCRE_ERROR_NOMATCH:
        case PCRE_ERROR_NOSUBSTRING: return kPcreNoMatch;
        case PCRE_ERROR_NULL: return rc_Make(Module::Pcre, 0x10D);
        case PCRE_ERROR_BADOPTION:
        case PCRE_ERROR_BADCOUNT: return kBadCount;
        case PCRE_ERROR_BADMAGIC:
        case PCRE_ERROR_UNKNOWN_OPCODE: return kPcreBadImage;
        case PCRE_ERROR_NOMEMORY: return kPcreNoMemory;
        case PCRE_ERROR_MATCHLIMIT: return rc_Make(Module::Pcre, 0x1E60);
        case PCRE_ERROR_CALLOUT: return rc_Make(Module::Pcre, 0x1E61);
        case PCRE_ERROR_BADUTF8: return rc_Make(Module::Pcre, 0x105);
        case PCRE_ERROR_BADUTF8_OFFSET: return rc_Make(Module::Pcre, 0x1E65);
        case PCRE_ERROR_PARTIAL: return rc_Make(Module::Pcre, 0x1E62);
        case PCRE_ERROR_BADPARTIAL: return rc_Make(Module::Pcre, 0x1E63);
        case PCRE_ERROR_INTERNAL: return rc_Make(Module::Pcre, 0x1E64);
        case kPcreErrorInvalidWrapper: return rc_Make(Module::Pcre, kCondInvalidHandle);
        default: return rc_Make(Module::Pcre, 0x1E67);
    }
}

ResultCode pcrewrap_ReportFailure(Logger *pLogger, const char *pTag, int pcreResult) {
    ResultCode rc = pcrewrap_MapError(pcreResult);
    if (rc_Ok(rc)) return rc;
    if (rc_Condition(rc) == kCondOutOfMemory) {
        log_Error(pLogger, pTag, 11002, nullptr);
    } else if (rc_Condition(rc) != kCondNotFound) {
        log_Error(pLogger, pTag, 11027, "%s%x", "kvError", rc);
    }
    return rc;
}

}  // namespace nlex
