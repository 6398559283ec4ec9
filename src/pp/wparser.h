// The word parser's operation table as the mixed-script unit calls it.
//
// The word parser is a registry module named by the language's BRKD chunk
// (for example "pp/wparser_dctmaxwords"). The sequencer fetches it and
// opens it; the mixed-script normaliser initialises it with the look-up
// record below and the names of the transliteration data and transcoder
// ("fecfg" "translitdef" and "transcoder"), then, per request, has it
// allocate its buffers, parse native-script regions (replacing dictionary
// words by their values, with their source bytes as hexadecimal strings in
// the marker string pool) and spell regions out. Every operation takes the
// word parser's object pair first.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "pp/tagarray.h"
#include "runtime/wstr.h"

namespace nlex {

struct DctLkpInterface;

// The lexicon through which the word parser looks words up: the
// "FE_DCTLKP" table and object and the number of word dictionaries (1: the
// dictionary "word"; n >= 2: "word0" to "word<n-1>"; 0: none). Owned by the
// normaliser.
struct DctLookupRec {
    const DctLkpInterface *pInterface;
    HandlePair hObject;
    uint16_t wordDictCount;
};

// Init(look-up record, transliteration data name, transcoder name).
using WparserInitFn = ResultCode (*)(void *pObj, uint32_t tag, const DctLookupRec *pLookup,
                                     const char *pTranslitName, const char *pTranscoderName);
// Parse(region text, units, bytes, text cursor (1020), marker cursor (1021,
// on the region marker), scratch (1029), container, pool view (1012), the
// pool's tag, replacement bytes (added to), tag flag): replaces the region's
// text and its marker's curLen, moves the markers inside it, and appends one
// pool string per 0x0010 unit of the replacement. The region text is a
// writable copy followed by a spare zeroed unit.
using WparserParseFn = ResultCode (*)(void *pObj, uint32_t tag, WChar *pText, uint16_t units, uint16_t bytes,
                                      PpTagCursor *pTextCursor, PpTagCursor *pMarkerCursor, TagArray *pScratch,
                                      PpTagContainer *pContainer, TagArray *pPool, uint16_t poolTag,
                                      uint16_t *pReplacementBytes, uint32_t tagFlag);
// Spell(region text, units, bytes, scratch, container): appends the
// spell-out text to the scratch array as UTF-16 bytes, growing it through
// the container.
using WparserSpellFn = ResultCode (*)(void *pObj, uint32_t tag, WChar *pText, uint16_t units, uint16_t bytes,
                                      TagArray *pScratch, PpTagContainer *pContainer);
using WparserReleaseBuffersFn = ResultCode (*)(void *pObj, uint32_t tag);
using WparserBuffersFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t flag);

struct WparserInterface {
    ComponentInterface common;
    WparserInitFn pfInit;
    WparserParseFn pfParse;
    WparserSpellFn pfSpell;
    WparserReleaseBuffersFn pfReleaseBuffers;
    WparserBuffersFn pfAllocBuffers;
    WparserBuffersFn pfFreeBuffers;
};

inline const WparserInterface *wparser_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const WparserInterface *>(pIface);
}

}  // namespace nlex
