// The sequencer: the working object behind the "pp/text" stage.
//
// For each Process call of the stage it delivers one element: it pulls the
// request's UTF-16 text out of the input stream's direct-read window in
// blocks of at most 128 units (tag array 1000), runs the escape-sequence
// processor over each block (1010, 1011, pool 1012), lets the sentence
// parser find and cut the next element (1020, 1021), lets the word unit add
// word markers and finally writes the element's text and markers to the
// stage's output streams. It owns these parts and the preprocessing data
// they use. The window is given back to the stream only once the delivered
// elements reach "ppreaddirectsize" bytes (default 1024), so one
// ReadDirectEnd serves several elements; text read but not delivered then
// is read again from the stream's new position.
//
// The mode comes from BRKD: the plain mode (mode 0) marks each
// blank-separated run with a MARKER_WORD; the mixed-script mode runs the
// unit `utoi` (pp/utoi.h) with the objects "FE_UDWL" (optional; also the
// target of the stage's resources) and "FE_DCTLKP" and the word parser BRKD
// names, and writes each element as 8-bit depes text with its NUL
// (seq_WriteMixed, seq_mixed.cpp).
// Codes carry module number 0x11: 0x81102017 the input is exhausted,
// 0x81102800 more input is needed (both answers for the stage), 0x81102000
// an element marker list that is empty or not led by a MARKER_SYNC,
// 0x8110200A out of memory, 0x81102007 a missing argument. Traces go out
// under "PP" and begin with "[SEQ]".
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "pp/escseqs.h"
#include "pp/plainword.h"
#include "pp/ppdata.h"
#include "pp/seq_brkd.h"
#include "pp/sparser.h"
#include "pp/tagarray.h"
#include "pp/utoi.h"

namespace nlex {

struct SynthStreamInterface;

inline constexpr ResultCode kSeqNotSupported = rc_Make(Module::PpText, kCondNotSupported);  // 0x81102001
inline constexpr ResultCode kSeqExhausted = rc_Make(Module::PpText, kCondEndOfIter);        // 0x81102017
inline constexpr ResultCode kSeqNeedMoreInput = 0x81102800u;
// Units copied from the window per block, and the window's default threshold.
inline constexpr uint32_t kSeqBlockUnits = 128;
inline constexpr uint32_t kSeqDefaultThreshold = 1024;
inline constexpr uint32_t kSeqMinThreshold = 256;

struct Sequencer {
    HandlePair hContext;
    const ServiceContext *pContext;
    const SynthStreamInterface *pBroker;
    HandlePair hInput;
    // The direct-read window of the input stream.
    const uint8_t *pWindow;
    uint32_t windowBytes;
    uint32_t copiedUnits;
    uint32_t readActive;
    uint32_t askedMore;  // RESULTS_NONE_NEED_MORE_INPUT given once
    uint32_t endSeen;
    uint32_t consumedBytes;  // delivered since the window opened
    uint32_t threshold;
    // Parts.
    PpDataRegistry *pRegistry;
    HandlePair hWrapper;
    EscSeqs *pEsc;
    Sparser *pParser;
    PlainWord *pPlainWord;
    Utoi *pUtoi;
    // "FE_UDWL" and "FE_DCTLKP" (mixed-script mode; an empty record when
    // not held).
    UtoiService udwl;
    UtoiService dctlkp;
    uint32_t poolLength;  // the pool's length when the element began
    SeqBrkd brkd;
    const ComponentInterface *pWparserIface;
    HandlePair hWparserClass;
    HandlePair hWparser;
    uint32_t mixed;
    uint32_t eosDetection;
    uint32_t dump;
    uint32_t byteOrder;
};

// Opens the object and its parts in order (data registry, wrapper of 10
// blocks of 50 frames, escape processor, BRKD alone, word unit, sentence
// parser, every chunk). A failure closes what was made and is returned.
ResultCode seq_ObjOpen(HandlePair hContext, const SynthStreamInterface *pBroker, Sequencer **ppSeq);
// Closes every part, whatever a step answers, and frees the object; the
// first failure is returned. Null: 0.
ResultCode seq_ObjClose(Sequencer *pSeq);
// Reloads the data and reopens the word unit; a failure closes the whole
// object (the caller must drop it) and is returned.
ResultCode seq_ObjReopen(HandlePair hContext, Sequencer *pSeq);
ResultCode seq_ProcessStart(Sequencer *pSeq, HandlePair hInput);
ResultCode seq_ProcessEnd(Sequencer *pSeq);
// One element into 1020/1021, or 0x81102017, 0x81102800 or a failure.
ResultCode seq_Process(Sequencer *pSeq, PpTagContainer *pContainer, uint32_t *pImmediateVoiceSwitch);
ResultCode seq_WriteTextAndMarkers(const ServiceContext *pContext, Sequencer *pSeq, PpTagContainer *pContainer,
                                   HandlePair hText, HandlePair hMarkers);
ResultCode seq_GetMode(const Sequencer *pSeq, uint32_t *pMixed);
ResultCode seq_GetMimeTypes(Sequencer *pSeq, const char *const **ppTypes);
ResultCode seq_ResourceLoad(Sequencer *pSeq, const char *pContentType, const char *pUri, const void *pData,
                            uint32_t size, HandlePair *phResource);
ResultCode seq_ResourceUnload(Sequencer *pSeq, HandlePair hResource);
// Sorts markers 1 onward of the list `tag` by curPos, equal positions
// keeping their order; a list that is empty or not led by a MARKER_SYNC
// 0x81102000.
ResultCode seq_loc_AlignMarkers(PpTagContainer *pContainer, uint16_t tag);
// Removes every MARKER_SYNC after the first marker; the rest keep their order.
void seq_DropExtraSyncMarkers(TagArray *pMarkers);
// Traces a marker list at level 5 when the dump flag is on; `pointers`:
// string values are pointers already.
void seq_DumpMarkers(const Sequencer *pSeq, PpTagContainer *pContainer, const char *pLabel, uint16_t tag,
                     bool pointers);

// --- The mixed-script writer (seq_mixed.cpp) ----------------------------------

// The element's 8-bit text: `length` bytes and a NUL in `capacity` bytes.
struct SeqText {
    Heap *pHeap;
    uint8_t *pBytes;
    uint32_t length;
    uint32_t capacity;
};

// Writes the element in the depes character set: its text with a NUL to
// `hText` and its markers to `hMarkers`; then the marker string pool is cut
// back to its length at the element's start (when it was not empty).
ResultCode seq_WriteMixed(Sequencer *pSeq, PpTagContainer *pContainer, HandlePair hText, HandlePair hMarkers);
// Everything the writer does before writing: the markers rebased to
// `position`, the text narrowed into *pText (freed by seq_FreeText; nothing
// to free after a failure), the markers and region tags converted. A
// failure of the conversion is returned.
ResultCode seq_MixedElement(const ServiceContext *pContext, PpTagContainer *pContainer, uint32_t position,
                            SeqText *pText);
void seq_FreeText(SeqText *pText);
// Keeps the markers the 8-bit text can use, at 8-bit positions: the
// phoneme regions (region type 10) that stand right after a 0x1E '/' '+'
// (their length up to the next 0x1F), regions of type 0 and every marker
// that is not a region; markers inside a phoneme region move to its start.
ResultCode seq_loc_ProcessWparserMarkers(TagArray *pList, const SeqText &text);
// Region tags to language markers, control symbols out, phoneme spans to
// blank-0x15 pairs with MARKER_SET_PHON and MARKER_SET_TN (a phoneme
// region not wholly inside the text: message 1922 and no further
// conversion, success); m0's curLen becomes the text's length.
ResultCode seq_loc_ConvertRegionTags(const ServiceContext *pContext, PpTagContainer *pContainer, SeqText *pText);
// The words of a phoneme span: a '_' or '#' after another character ends
// one, the end ends the last unless it is '_' or '#'; "\T" skips to the
// next backslash.
uint32_t seq_loc_CountPhonemeWords(const uint8_t *pSpan, uint32_t length);
// Word markers to MARKER_SET_HEXA, sorted, language switches first at a
// position and the second of two different ones at one position dropped.
// String values are pointers here.
void seq_loc_PostProcessMarkers(TagArray *pList);
// A "latin" switch over blanks only is merged into the next switch (or
// dropped at the end); a switch repeating the language before it goes.
void seq_loc_RemoveBlankLatinRegions(TagArray *pList, const SeqText &text);

}  // namespace nlex
