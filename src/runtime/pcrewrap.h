// Regular-expression wrapper: the one door to the regular-expression library.
//
// Every match takes the handle of a `PcreWrapper` first. The wrapper gives the
// library its memory from the wrapper's context heap, hands each match its
// own callout function and callout data, and bounds the backtracking of one
// match: a match may nest at most max(1, maxBlocks - 1) x framesPerBlock
// backtracking frames (capped at kPcreMaxFrames, what the machine stack
// safely holds); a match that needs more is refused, reported as message 1002
// and answered as out of memory (kPcreErrorNoMemory). The wrapper also keeps
// the frame pool of that bound (FramePush / FramePop) and maps the library's
// negative answers to result codes.
//
// Compiled patterns ("images") are the library's compiled form followed by
// a CRC-32 trailer (see the layout below). Every loader of pattern data calls
// pcrewrap_PatternSize once at load, which checks the header, the options and
// the CRC and refuses a damaged image; a match checks the header again
// (magic, size against the stored length, name table, no table pointer) and
// runs the image in place. An image in the other byte order, or not aligned
// for its header, runs from a private copy (turned to host order).
//
// Use: pcrewrap_ObjOpen, pcrewrap_Init once per owning object, any number of
// matches (each starts by resetting the pool), pcrewrap_DeInit,
// pcrewrap_ObjClose. One wrapper serves one match at a time on the caller's
// thread. Reports use the log tag "PCRE" and the messages 1000-1004; codes
// carry module number 0xA5 (0x8A50xxxx).
#pragma once

#include <cstdint>

#include "runtime/context.h"
#include "runtime/log.h"

namespace nlex {

inline constexpr uint32_t kTagPcreWrapper = 56663;
inline constexpr uint16_t kPcreFrameSize = 284;
// The deepest nesting a match may reach whatever the pool allows: the
// library recurses on the machine stack, about 500 bytes a level, so 1000
// levels stay well inside a 1 MB thread stack (the least a thread calling
// the library must have).
inline constexpr uint32_t kPcreMaxFrames = 1000;

inline constexpr ResultCode kPcreFailure = rc_Make(Module::Pcre, kCondFailure);          // 0x8A502000
inline constexpr ResultCode kPcreInvalidArg = rc_Make(Module::Pcre, kCondInvalidArg);    // 0x8A502007
inline constexpr ResultCode kPcreNoMemory = rc_Make(Module::Pcre, kCondOutOfMemory);     // 0x8A50200A
inline constexpr ResultCode kPcreNoMatch = rc_Make(Module::Pcre, kCondNotFound);         // 0x8A502014
inline constexpr ResultCode kPcreBadImage = rc_Make(Module::Pcre, 0x1E66);               // 0x8A503E66
inline constexpr ResultCode kPcreBadData = rc_Make(Module::Pcre, kCondBadData);          // 0x8A502004

// Option bits, the library's own values.
inline constexpr int kPcreCaseless = 0x1;
inline constexpr int kPcreMultiline = 0x2;
inline constexpr int kPcreDotAll = 0x4;
inline constexpr int kPcreExtended = 0x8;
inline constexpr int kPcreAnchored = 0x10;
inline constexpr int kPcreUtf8 = 0x800;
inline constexpr int kPcreNoUtf8Check = 0x2000;

// Negative answers of a match, the library's own values.
inline constexpr int kPcreErrorNoMatch = -1;
inline constexpr int kPcreErrorNull = -2;
inline constexpr int kPcreErrorBadMagic = -4;
inline constexpr int kPcreErrorNoMemory = -6;
inline constexpr int kPcreErrorCallout = -9;
inline constexpr int kPcreErrorBadUtf8 = -10;
inline constexpr int kPcreErrorInvalidWrapper = -16;

// The layout of a compiled image as the data holds it. The header: u32
// fields at offsets 0 (magic "PCRE" = 0x50435245 in the image's byte order),
// 4 (total size, the trailer included), 8 (the compile options), 12, 16 and
// 20; u16 fields at 24 to 46 (the name table offset at 34, entry size at 36,
// entry count at 38); then a table pointer that must be null and one padding
// pointer. The name table and the compiled code follow; they are byte-order
// free. The image ends with a u32 trailer in the image's byte order: the
// CRC-32 of every byte before it, the header's u32 and u16 fields taken in
// little-endian order. An image and its byte-swapped twin therefore carry
// the same CRC value and both verify. The CRC guards against damage, not
// forgery.
inline constexpr uint32_t kPcreImageMagic = 0x50435245;
inline constexpr uint32_t kPcreImageHeaderSize = 48 + 2 * sizeof(void *);
inline constexpr uint32_t kPcreImageTrailerSize = 4;

struct PcreFrameBlock {
    uint8_t *pFrames;      // frame size x frames per block + 1 bytes
    uint32_t bytesInUse;
    uint8_t *pTags;        // frames per block + 1 return tags
    uint8_t framesInUse;
};

struct PcreWrapper {
    const ServiceContext *pContext;
    PcreFrameBlock **ppBlocks;  // maxBlocks + 1 entries; block 0 once set up
    uint16_t blocks;            // allocated; 0 while the pool is not set up
    uint16_t framesPerBlock;
    uint16_t frameSize;
    uint16_t maxBlocks;
    uint16_t current;
};

// What a callout sees: where the match attempt stands, and the callout data
// of the match. Answer 0 to go on, 1 (any positive value) to fail at this
// point and backtrack, a negative value to end the match with that answer.
struct PcreCallout {
    int calloutNumber;
    const int *pOffsets;
    const char *pSubject;
    int subjectLength;
    int startMatch;
    int currentPosition;
    int captureTop;
    int captureLast;
    int patternPosition;
    int nextItemLength;
    void *pCalloutData;
};
using PcreCalloutFn = int (*)(const PcreCallout *pCallout);

// What the library learnt by studying one image (made by pcrewrap_Study).
struct PcreStudy;

// The extra block of a match (the library's flag values): a callout data word,
// the library's own limits, which can only lower the wrapper's bound, and the
// study of the image being matched, with which an unanchored search skips the
// positions where no match can start.
inline constexpr uint32_t kPcreExtraStudyData = 0x1;
inline constexpr uint32_t kPcreExtraMatchLimit = 0x2;
inline constexpr uint32_t kPcreExtraCalloutData = 0x4;
inline constexpr uint32_t kPcreExtraMatchLimitRecursion = 0x10;
struct PcreExtra {
    uint32_t flags;
    uint32_t matchLimit;
    uint32_t matchLimitRecursion;
    void *pCalloutData;
    const PcreStudy *pStudy;  // of the very image matched; null: none
};

// Null out 0x8A502007 (out is {0, 0} on every failure); the context's failure
// unchanged; out of memory: message 1000, 0x8A50200A.
ResultCode pcrewrap_ObjOpen(void *pContext, uint32_t contextTag, HandlePair *phWrapper);
// Sets up the pool: block 0 of `framesPerBlock` frames. Frames per block of 0
// or above 255, or maxBlocks below 2, are refused (0x8A502007). A wrapper that
// was set up before is released first. Out of memory: message 1000,
// 0x8A50200A, nothing kept.
ResultCode pcrewrap_Init(HandlePair hWrapper, uint16_t maxBlocks, uint16_t framesPerBlock);
ResultCode pcrewrap_DeInit(HandlePair hWrapper);
// Frees the wrapper, and its pool when pcrewrap_DeInit was not called.
ResultCode pcrewrap_ObjClose(HandlePair hWrapper);

// The pool. Push gives a frame of kPcreFrameSize bytes and records its tag;
// it fails (0x8A502000) without a pool (message 1001) and when a new block
// would exceed maxBlocks - 1 blocks (message 1002). Pop answers non-zero and
// the last tag, or 0 (messages 1003, 1004). Reset frees every block but block
// 0 and empties it; a pool never set up is left alone.
ResultCode pcrewrap_FramePush(PcreWrapper *pWrapper, uint8_t tag, void **ppFrame);
int pcrewrap_FramePop(PcreWrapper *pWrapper, uint8_t *pTag);
void pcrewrap_FramesReset(PcreWrapper *pWrapper);

// Matches the image (at most `imageLength` bytes are readable there) against
// the subject. Answers the library's result: the number of captured pairs +
// 1, 0 when the offset vector is too small, or a negative code:
// kPcreErrorInvalidWrapper for a bad wrapper pair, kPcreErrorBadMagic for an
// image whose header fails the check, kPcreErrorNoMemory for the frame bound
// (message 1002), a pool never set up (1001) or a failed allocation (1000).
// The callout (may be null) gets the extra block's callout data.
int pcrewrap_Match(HandlePair hWrapper, const void *pImage, uint32_t imageLength, const PcreExtra *pExtra,
                   const char *pSubject, int length, int startOffset, int options, int *pOffsets,
                   int offsetCount, PcreCalloutFn callout);
// The same without a callout.
int pcrewrap_Exec(HandlePair hWrapper, const void *pImage, uint32_t imageLength, const PcreExtra *pExtra,
                  const char *pSubject, int length, int startOffset, int options, int *pOffsets, int offsetCount);

// Compiles a pattern (always without automatic possessification, so that
// callouts see every way back) into an image with its CRC trailer on the
// wrapper's context heap; free it with pcrewrap_FreePattern. A pattern error
// gives 0x8A502000 with the library's message and offset; out of memory
// message 1000, 0x8A50200A.
ResultCode pcrewrap_Compile(HandlePair hWrapper, const char *pPattern, int options, void **ppImage,
                            uint32_t *pSize, const char **ppError, int *pErrorOffset);
ResultCode pcrewrap_FreePattern(HandlePair hWrapper, void *pImage);
// The total size of a sound image of either byte order within `imageLength`
// bytes. A header that fails the check answers 0x8A503E66; options that the
// wrapper's compiler does not write (unknown bits, or automatic
// possessification left on) and a CRC that does not match answer bad data,
// 0x8A502004. The caller reports the refusal under its own tag.
ResultCode pcrewrap_PatternSize(const void *pImage, uint32_t imageLength, uint32_t *pSize);
// The bytes a non-empty match of an image can begin with, for callers that
// run one pattern anchored at many positions: where the subject's byte is
// not in the set, no non-empty match starts there and the run can be
// skipped. Skipping changes nothing but the callouts a run there would have
// made before failing, as the library's own start optimisation of an
// unanchored search does. Taken from the library's study map or its first
// character (both cases of an ASCII letter); all 256 bytes when neither is
// known (a pattern that can match the empty string, or a line start).
struct PcreStartBytes {
    uint8_t bits[32];  // bit (b & 7) of byte b / 8: b may begin a match
};
// Fills *pOut; on any failure (a bad wrapper: its handle code; a damaged
// image, or one the library refuses: 0x8A503E66; out of memory: message
// 1000 and 0x8A50200A) *pOut holds all bytes and the code is returned. A
// null pOut is 0x8A502007.
ResultCode pcrewrap_StartBytes(HandlePair hWrapper, const void *pImage, uint32_t imageLength, PcreStartBytes *pOut);
inline bool pcrewrap_MayStart(const PcreStartBytes &set, uint8_t byte) {
    return ((set.bits[byte >> 3] >> (byte & 7)) & 1) != 0;
}

// Studies an image once, for the many unanchored searches a loader's pattern
// runs: *ppStudy is null when the library learnt nothing worth keeping. Free
// it with pcrewrap_FreeStudy (it keeps the heap it came from). A study must
// only accompany matches of the image it was made from. A damaged image, or
// one the library refuses, gives 0x8A503E66; out of memory message 1000 and
// 0x8A50200A; a bad wrapper its handle code; a null ppStudy 0x8A502007.
ResultCode pcrewrap_Study(HandlePair hWrapper, const void *pImage, uint32_t imageLength, PcreStudy **ppStudy);
void pcrewrap_FreeStudy(PcreStudy *pStudy);

// Turns a sound image into the other byte order in place (its header fields
// and trailer; the code is byte-order free), refusing a damaged one as
// pcrewrap_PatternSize does. For data compilers that write both halves.
ResultCode pcrewrap_SwapByteOrder(void *pImage, uint32_t imageLength);

// The result code of a match's answer (0 for an answer that is not negative).
ResultCode pcrewrap_MapError(int pcreResult);
// The users' shared failure rule after a negative answer: maps it; out of
// memory reports 11002, no match reports nothing, any other condition reports
// 11027 with "kvError" and the code, all under the user's log tag. Answers
// the mapped code.
ResultCode pcrewrap_ReportFailure(Logger *pLogger, const char *pTag, int pcreResult);

}  // namespace nlex
