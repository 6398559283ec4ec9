// The work of "fe/fe_unixlit" on one text element: the UTF-16 characters
// and the element's marker copy become depes bytes with a language map,
// re-positioned and retyped markers, and the MARKER_SET_LANG markers of the
// output's language runs. The stage (fe_unixlit.cpp) fills the input part,
// runs unixlit_Convert and unixlit_MarkLanguages and writes the result;
// everything here lives on the engine heap and is released by
// unixlit_WorkFree.
#pragma once

#include <cstdint>

#include "fe/fe_frame.h"
#include "pp/marker.h"

namespace nlex {

inline constexpr int32_t kUnixLitNoLanguage = -1;
inline constexpr int32_t kUnixLitLatin = 0;   // entry 0 of every language table
inline constexpr int32_t kUnixLitNormal = 1;  // entry 1

struct UnixLitLanguage {
    char *pName;    // 8-bit, NUL-terminated
    WChar *pWide;   // the same name, each byte widened
    uint32_t length;
};

// One entry per output byte.
struct UnixLitMapEntry {
    int32_t language;  // index into the language table, or kUnixLitNoLanguage
    uint32_t blank;    // 1 where the byte separates words
};

struct UnixLitWork {
    // Set by the stage before unixlit_Convert.
    const ServiceContext *pContext;
    const FeSharedObject *pDctLkp;
    const uint8_t *pText;  // UTF-16 units in place (byte loads only)
    uint32_t length;       // characters, trailing NULs left out
    uint32_t base;         // the element's start in the input stream
    uint32_t cellA;        // added to every output position
    uint32_t latin;        // the stage's "uselatin" flag
    PpMarker *pMarkers;    // the element's marker copy; grows in unixlit_MarkLanguages
    uint32_t markerCount;
    WChar **ppOwned;       // per input marker: a value string this work made, or null
    uint32_t ownedCount;

    // Made by unixlit_Convert.
    uint8_t *pOut;  // outLength bytes and the NUL
    UnixLitMapEntry *pMap;
    uint32_t outLength;  // without the NUL
    uint32_t outCapacity;
    uint32_t consumed;   // characters taken so far
    UnixLitLanguage *pLanguages;
    uint32_t languageCount;
    uint32_t languageCapacity;
    int64_t difference;  // output bytes minus UTF-16 input bytes, at the end

    // The single-character element: its first and end output offsets.
    bool single;
    uint32_t singleIndex;
    uint32_t singleStart;
    uint32_t singleEnd;
    // Values of the two markers around a single character.
    WChar spellValue[6];
    WChar normalValue[7];
};

// Steps through the element: detects the single-character element, walks
// the characters with their markers, writes the NUL and adjusts the element
// marker's length. Failures: 39000 / 0x8A60200A out of memory, 39001 /
// 0x8A602007 an output past kUnixLitMaxOutput, and the lexicon's failures
// as they came.
ResultCode unixlit_Convert(UnixLitWork *w);

// The output's languages: words holding a "latin" byte become "latin",
// bytes without language "normal"; one MARKER_SET_LANG per run of equal
// language is inserted into the marker array, and for a single-character
// element with a non-zero length the "spell" and "normal" markers are
// appended. 39000 / 0x8A60200A when the array cannot grow.
ResultCode unixlit_MarkLanguages(UnixLitWork *w);

// Output position of output offset `offset`: base + cell A + offset,
// saturated at the 32-bit end.
uint32_t unixlit_Position(const UnixLitWork *w, uint32_t offset);

// Frees everything the work made (not the marker copy's input strings).
void unixlit_WorkFree(UnixLitWork *w);

}  // namespace nlex
