// The word stage "fe/fe_oneword" (log tag "FE_ONEWORD", handle tag 62340,
// result codes of module 0x9B, messages 34000-34004): gives the words of a
// sentence their transcriptions from the grapheme-to-phoneme dictionaries,
// the morphological decomposition (MDE) and the decision trees.
//
// The object is opened on the front-end frame (fe/fe_frame.h) with the shared
// objects "LINGDB", "FE_DCTLKP", "FE_DEPES" and "PHONMAP". At open and reopen
// it reads the data-version flag, the MDE configuration of the domain
// "normal", the "fecfg" keys "nrpart_g2p" and "dtkvp2kvtts", and loads the
// decision trees of "dt/<langcode>/<fecfg>" (lower-cased; a "DETR" chunk
// file, version at most 5.2.1, read quietly: without it the stage has no
// trees). Every chunk is one tree: its data is the tree name, NUL-padded to a
// multiple of 4, and the model block, which stays in the detached chunk data
// and is read in place by one G2PNode per tree. ProcessStart hands the
// pruning parameters to every tree; ProcessEnd is the handle check.
//
// Process is the sentence pass: it turns the sentence's normalised tokens
// into word records, tokenizes the text again and merges the basic tokens
// into the words by position, hands every user text-normalisation span to
// the word chain (fe_oneword_TranscribeSpan) or, for a phonetic span, to
// fe_oneword_PhoneticInput, moves positions by what the chain added to the
// text, drops the basic words, gives dictionary and cross-token words the
// variants of their domain's tree, applies the hexadecimal, sentence-accent
// and part-of-speech markers and splits cross-token words at their blanks.
//
// What the word chain calls:
//   fe_oneword_TreeG2P          one tree on the text in work buffer 0
//   fe_oneword_AppendLayers     the four aligned layer strings (buffers 5-8)
//   fe_oneword_DictG2P          "g2p" values as WORD_DCT words
//   fe_oneword_LoadMdeConfig    the MDE settings of a domain
//   fe_oneword_MdeDecomposeToken  a token split into "mde"/"g2p" pieces
//   fe_oneword_MdeRuleSplit     words cut where "nondctbased_mde" says
//   fe_oneword_MdeRuleLookup    stem and endings of "dctbased_mde" looked up
//
// Codes: 0x89B0200A out of memory (34000), 0x89B02007 invalid argument
// (34001), 0x89B02008 a bad handle, and for a decision-tree engine code e
// 0x89B03EA0 + e (34004). Failures of the database, the lexicon, the rule
// engine, the chunk reader and the parameter container come back unchanged.
#pragma once

#include <cstdint>

#include "dtree/dtg2p.h"
#include "fe/fe_frame.h"
#include "runtime/objrt.h"

namespace nlex {

struct Map;
struct PpMarker;
struct RiffDetached;

inline constexpr uint32_t kTagOneWord = 62340;
inline constexpr ResultCode kOwNoMemory = rc_Make(Module::AbbrTn, kCondOutOfMemory);    // 0x89B0200A
inline constexpr ResultCode kOwInvalidArg = rc_Make(Module::AbbrTn, kCondInvalidArg);   // 0x89B02007
inline constexpr ResultCode kOwBadHandle = rc_Make(Module::AbbrTn, kCondInvalidHandle); // 0x89B02008
inline constexpr uint32_t kMsgOwNoMemory = 34000;
inline constexpr uint32_t kMsgOwInvalidArg = 34001;
inline constexpr uint32_t kMsgOwNotInDictionary = 34003;
inline constexpr uint32_t kMsgOwTreeError = 34004;

// Work buffers: byte strings that start at 128 bytes and grow, never past
// 65535 bytes (the database's field limit), always NUL-terminated.
inline constexpr uint32_t kOwBufferCount = 9;
inline constexpr uint32_t kOwBufferInitial = 128;
inline constexpr uint32_t kOwBufferLimit = 0xFFFF;
struct OwBuffer {
    char *pText;
    uint32_t capacity;
    uint32_t length;
};

// Buffer roles the pieces here use.
inline constexpr uint32_t kOwBufOrth = 0;      // tree input, first tree result
inline constexpr uint32_t kOwBufVariants = 1;  // LD_W_MULTIPHON being built
inline constexpr uint32_t kOwBufLayer1 = 5;    // layers 1-4; the MDE texts in 5-7
inline constexpr uint32_t kOwBufLayer2 = 6;
inline constexpr uint32_t kOwBufLayer3 = 7;
inline constexpr uint32_t kOwBufLayer4 = 8;

// Look-ups one token's decomposition search may make; past them the token
// is not decomposed. A word of short pieces otherwise grows the search
// exponentially.
inline constexpr uint32_t kOwMdeLookupCap = 10000;

// The MDE settings of one domain.
struct MdeConfig {
    uint8_t minLength;        // "mdeminwrdlen", default 0
    uint8_t maxLength;        // "mdemaxwrdlen", default 0
    uint8_t maxPieces;        // "mdemaxnrmorph", default 16
    uint8_t capitalRequired;  // "mdefirstletter" "upper"
    uint8_t stemAffix;        // "mdetype" "stemafx"
    uint32_t emptyAffix;      // "mdeemptyafx" "yes"
    uint32_t ruleSplit;       // "mdenondctdps" "yes"
    uint32_t ruleLookup;      // "mdedps" "yes", default 1
};

// One tree of the tree file.
struct OwTree {
    RiffDetached *pData;    // the chunk data, detached from the reader
    const uint8_t *pModel;  // the model block inside it
    G2PNode *pNode;
    OwTree *pNext;          // the next tree of the stage's list
};

struct OneWord {
    FeObjectHead head;  // LINGDB, FE_DCTLKP, FE_DEPES, PHONMAP
    HandlePair hContext;
    OwBuffer buffers[kOwBufferCount];
    int32_t shift;        // how much the chain lengthened the text in one Process
    uint16_t resumeWord;  // the word from which the shift applies
    char domain[256];     // the current domain
    uint8_t nrPartG2P;    // numbered "g2p" dictionaries asked
    uint8_t dataVersion;
    uint8_t dtKvp2KvTts;  // "fecfg" has "dtkvp2kvtts"
    Map *pTrees;          // tree name -> OwTree *
    OwTree *pTreeList;    // every tree in the table, freed without allocating
    Allocator allocator;  // the engine heap, for the decision trees
    MdeConfig mde;
};

// Versions 0 and 1 give the stage table; higher 0x89B02001.
ResultCode fe_oneword_GetInterface(uint32_t version, const ComponentInterface **ppIface);

ResultCode fe_oneword_ObjOpen(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                              HandlePair *phObject);
ResultCode fe_oneword_ObjClose(void *pObj, uint32_t tag);
ResultCode fe_oneword_ObjReopen(void *pObj, uint32_t tag);
ResultCode fe_oneword_ProcessStart(void *pObj, uint32_t tag, void *pStreams, uint32_t streamsTag);
ResultCode fe_oneword_ProcessEnd(void *pObj, uint32_t tag);
// The sentence pass; *pResult is RESULTS_FULL.
ResultCode fe_oneword_Process(void *pObj, uint32_t tag, void *pDb, uint32_t dbTag, ProcessResult *pResult);

// The sentence's markers as the chain passes them on: the array (in place in
// the database, null with count 0), the next marker to deal with, the count
// and the base position (the first marker's current position, 0 without
// markers).
struct OwMarkers {
    PpMarker *pArray;
    uint16_t cursor;
    uint16_t count;
    uint32_t base;
};

// The sentence pass's last step over the words left: tree variants of
// dictionary and cross-token words, the position markers (from the first
// one on) and the split of cross-token words, over the working text.
ResultCode fe_oneword_WordPass(OneWord *pStage, HandlePair hDb, const char *pWork, OwMarkers *pMarkers);

// The word chain of one user span [spanStart, spanEnd) tagged `pDomain`.
// *pWord: in, the span's first word; out, the word after the last one
// visited, or 0. The working text may be replaced by a longer one; what is
// added to it goes to the shift.
ResultCode fe_oneword_TranscribeSpan(OneWord *pStage, char **ppWorkText, uint16_t spanStart, uint16_t spanEnd,
                                     const char *pDomain, HandlePair hDb, uint16_t *pWord, OwMarkers *pMarkers);

// A phonetic span: its basic words replaced by one WORD_USER word per
// orthographic word of `pText` (the stored sentence text, `textLength`
// bytes) with the mapped phonetic words of the span word's LD_W_PHON.
// *pWord: in, the span's first word; out, the word after the last word made.
ResultCode fe_oneword_PhoneticInput(OneWord *pStage, const char *pText, uint32_t textLength, uint16_t spanStart,
                                    uint16_t spanEnd, HandlePair hDb, uint16_t *pWord, OwMarkers *pMarkers);

// Finishes the orthographic word from `wordStart` to `wordEnd` that the
// dictionary look-ups left (partly) uncovered: one WORD_CROSSTOKEN word
// before the word's first record with the transcriptions of its dictionary
// parts, its spelled acronyms (whose spelled form replaces them in the
// working text, moving markers and words behind them) and its parts
// transcribed by rule or tree, passed through "cross_token". The word's
// dictionary parts are deleted. `uncovered` 0 (every record covered but
// the last) skips "acronym_detection".
ResultCode fe_oneword_ProcessWord(OneWord *pStage, char **ppWorkText, const char *pDomain, HandlePair hDb,
                                  uint16_t wordStart, uint16_t wordEnd, OwMarkers *pMarkers, uint8_t uncovered);

// Transcribes the text "spell_acronym" made into the layer strings: per
// unit the best "g2p" value or "one_word", the separators as literal
// entries. *pLanguage gets the language character of the last unit (a
// blank for none).
ResultCode fe_oneword_SpelledG2P(OneWord *pStage, const char *pDomain, const char *pSpelled, uint8_t *pLanguage);

// Stem-and-affix analysis of a part to transcribe by rule (MDE type
// "stemafx"): `pPart` is canonicalised in place; work buffer 0 gets its
// morphemes joined by '+' (the empty affix '@'), buffers 1 and 2 the
// category and class of each morpheme, all three of one length. A part the
// analysis does not apply to or cannot analyse comes back as it is, with
// blanks under it.
ResultCode fe_oneword_StemAffixAnalysis(OneWord *pStage, const char *pDomain, char *pPart);
// Grows work buffers 0 to 2 to `size` bytes (34000 when they cannot grow).
ResultCode fe_oneword_GrowStemAffixBuffers(OneWord *pStage, uint32_t size);

// Copies text from `pos` (below `end`, up to a NUL) into `pOut` (256 bytes)
// until `n` words are counted (a word ends before a separator or the end);
// 1 when exactly n words were copied, 0 otherwise and when 255 characters
// did not hold them. `pOut` is always terminated.
uint8_t fe_oneword_CopyWords(uint32_t pos, const char *pText, char *pOut, uint8_t n, uint32_t end);
// Copies [from, to) of `pText` (`textLength` bytes) into `pOut` (128 bytes):
// 1, or 0 and nothing copied when the span needs 128 bytes or more or does
// not lie in the text.
uint8_t fe_oneword_CopySpan(uint32_t from, uint32_t to, const char *pText, uint32_t textLength, char *pOut);
// The word counts of the multiword entries of `pDict` that begin with
// `pFirst` (values below 64, at most 64 of them), longest first.
inline constexpr uint32_t kOwMaxWordCounts = 64;
ResultCode fe_oneword_GetWordCounts(OneWord *pStage, const char *pFirst, const char *pDict,
                                    uint8_t counts[kOwMaxWordCounts], uint8_t *pCount);

// The object behind a pair, null (and *pRc 0x89B02008) for any other pair.
OneWord *fe_oneword_FromPair(void *pObj, uint32_t tag, ResultCode *pRc);

// The node of the tree `pName`, null when the stage has no such tree.
G2PNode *fe_oneword_FindTree(const OneWord *pStage, const char *pName);

// Transcribes work buffer 0 with `pNode`. With `postProcess` 1 the first
// result runs through "dtpostproc" into the layer strings (separate form
// when `word` is 0); with a word, the other results (every result for flag
// 0) join the word's LD_W_MULTIPHON, marked done with ";_". A failing tree
// is no failure (reported as 34004 under flag 1).
ResultCode fe_oneword_TreeG2P(OneWord *pStage, uint16_t word, HandlePair hDb, G2PNode *pNode, uint8_t postProcess);

// Appends a transcription to layer 1 with its part of speech, case-gender
// and language character aligned on layers 2 to 4. `pPos` and `pCgn` may be
// cut in place. A transcription whose 0x11 mark is not closed (when the part
// of speech has no blank) gives 34001 and 0x89B02007.
ResultCode fe_oneword_AppendLayers(OneWord *pStage, const char *pPhon, char *pPos, char *pCgn, uint8_t language,
                                   uint8_t separate);
// Empties the four layer strings.
void fe_oneword_ClearLayers(OneWord *pStage);

ResultCode fe_oneword_LoadMdeConfig(OneWord *pStage, const char *pDomain);

// Dictionary decomposition of one token: on success a WORD_MDE word before
// `word` and *pCovered = start + length of the token text.
ResultCode fe_oneword_MdeDecomposeToken(OneWord *pStage, const char *pCanonical, const char *pToken,
                                        const char *pDomain, uint16_t start, uint16_t word, HandlePair hDb,
                                        int32_t *pCovered);

// The values of `pKey` in the series `pSeries` as WORD_DCT words before
// `anchor`; the matched part of the working text (when given) is joined
// with '-'. Nothing when "sysdctlookup" is "no".
ResultCode fe_oneword_DictG2P(OneWord *pStage, char *pWorkText, const char *pKey, const char *pMatched,
                              const char *pSeries, const char *pDomain, uint16_t start, uint16_t anchor,
                              HandlePair hDb, int32_t *pCovered);

// Cuts the alphabetic words from `word` up to the next blank word where the
// module "nondctbased_mde" puts a '+'; `pText` is the orthographic word that
// begins at `start`. *pFirstNew gets the first word made, 0 for none.
ResultCode fe_oneword_MdeRuleSplit(OneWord *pStage, uint16_t start, const char *pText, const char *pDomain,
                                   uint16_t word, uint16_t *pFirstNew, HandlePair hDb);

// Looks up the stem and endings that "dctbased_mde" proposes for the token;
// the values of the first key found become WORD_MDE words before `word`.
ResultCode fe_oneword_MdeRuleLookup(OneWord *pStage, const char *pCanonical, const char *pToken,
                                    const char *pSeries, const char *pDomain, uint16_t start, uint16_t word,
                                    HandlePair hDb, int32_t *pCovered);

}  // namespace nlex
