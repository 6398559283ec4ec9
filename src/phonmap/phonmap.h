// The phoneme-map service "phonmap" (object "PHONMAP"): converts phoneme
// symbols between four alphabets, the K&V+ notation of phonetic input and
// decision-tree results (phonmap/kvp.h), the engine's one-byte symbols, IPA
// and the SAPI 5 phone set (both UTF-16).
//
// Its data are string maps (runtime/stringmap.h) read from phoneme-map files,
// chunk files of form "PHMP" (version limit 5.2.1) whose top-level chunks
// "LANG" and "VOIC" (8-bit: K&V+ name to engine symbols, the target text),
// "IPA " and "SAPI" (16-bit: IPA or SAPI text to K&V+ name) each hold one
// map; other chunks are skipped, ids compare exactly. Two files belong to an
// engine, loaded at open and at every reopen (phonmap_LoadMaps):
//
//   voice file  with a data package: prefix "phonmap/" langcode "/" voice,
//               opened with a report when absent (the open fails);
//               without one: prefix "phonmap/" langcode "_" voice ".dat"
//               through the OS data access, which opens nothing
//   IPA file    prefix "phonmap_ipa/" langcode (".dat" without a package),
//               quiet: an absent IPA file leaves the IPA and SAPI maps empty
//
// where prefix is "fedataprefix" when set and not empty, langcode is
// "langcode" (empty when not set) and voice is the "voice" parameter read
// at open and reopen (required). A name over 127 characters is refused with
// 0x8A702007, never cut. A map that cannot be read leaves its place empty and
// its failure is the load's result, also when a later map of the load reads
// well (the first failure is kept). A chunk id met twice: the later map takes
// the place, the earlier one is closed.
//
// Language-map cache: selector 1 with a language reads the "LANG" map of the
// package entry "phonmap/<language>" (no prefix) once and keeps it until the
// service closes; reopening leaves the cache as it is.
//
// A symbol answer points into its map's data: valid until that map closes
// (reopen for the four own maps, close for all).
//
// Codes carry module number 0xA7: 0x8A702001 the IPA/SAPI map an operation
// needs is absent, 0x8A702006 ObjOpen without an output, 0x8A702007 an
// invalid argument or selector or a name too long, 0x8A702009 output too
// small, 0x8A70200A out of memory (message 29000). A bad handle answers the
// runtime's own 0x81706008. The string-map reader's codes come back as it
// gives them (0x8A202014 not found, 0x8A202007 no map). Every mapping
// operation checks its arguments first, then the handle. Traces go out under
// "PHONMAP" at level 4.
#pragma once

#include <cstdint>

#include "engine/component.h"
#include "runtime/stringmap.h"

namespace nlex {

struct Map;

inline constexpr uint32_t kTagPhonMap = 29348;

inline constexpr ResultCode kPhonMapNoMap = rc_Make(Module::PhonMap, kCondNotSupported);        // 0x8A702001
inline constexpr ResultCode kPhonMapNullOutput = rc_Make(Module::PhonMap, kCondNullPointer);    // 0x8A702006
inline constexpr ResultCode kPhonMapInvalidArg = rc_Make(Module::PhonMap, kCondInvalidArg);     // 0x8A702007
inline constexpr ResultCode kPhonMapBufferSmall = rc_Make(Module::PhonMap, kCondBufferSmall);   // 0x8A702009
inline constexpr ResultCode kPhonMapNoMemory = rc_Make(Module::PhonMap, kCondOutOfMemory);      // 0x8A70200A

inline constexpr uint32_t kMsgPhonMapNoMemory = 29000;
inline constexpr const char *kPhonMapLogTag = "PHONMAP";
// Entry and file names are built in buffers of this size.
inline constexpr size_t kPhonMapNameBuffer = 128;
// The version limit of phoneme-map files.
inline constexpr uint32_t kPhonMapVersion = riff_Version(5, 2, 1);

// Map selectors of the K&V+ operations.
inline constexpr uint32_t kPhonMapVoice = 0;
inline constexpr uint32_t kPhonMapLanguage = 1;

struct PhonMap {
    HandlePair hContext;  // kept for opening data files
    const ServiceContext *pContext;
    StringMap *pLanguage;  // "LANG"
    StringMap *pVoice;     // "VOIC"
    StringMap *pIpa;       // "IPA "
    StringMap *pSapi;      // "SAPI"
    Map *pCache;           // language text -> StringMap* ("LANG" of "phonmap/<language>")
    StringMap **ppCached;  // the cached maps, closed without allocating
    uint32_t cachedCount;
    uint32_t cachedCapacity;
};

using PhonKvPToKvTtsSymFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                           const char **ppTts);
using PhonKvTtsToKvPSymFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t which, const char *pTts,
                                           const char **ppKvP, const char *pLanguage);
using PhonSequenceLangFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                          uint16_t capacity, char *pOut, const char *pLanguage);
using PhonSequenceFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                      uint16_t capacity, char *pOut);
using PhonSymWFn = ResultCode (*)(void *pObj, uint32_t tag, const WChar *pKvP, const WChar **ppOut);
using PhonSequenceWFn = ResultCode (*)(void *pObj, uint32_t tag, const WChar *pText, uint32_t capacity,
                                       WChar *pOut);

// The service's table: the component words (no ClassOpen, ClassClose), then
// words 7 to 14.
struct PhonMapInterface {
    ComponentInterface common;
    PhonKvPToKvTtsSymFn pfKvPToKvTtsSym;
    PhonKvTtsToKvPSymFn pfKvTtsToKvPSym;
    PhonSequenceLangFn pfKvPToKvTtsSequenceLang;
    PhonSequenceFn pfKvPToKvTtsSequence;
    PhonSymWFn pfKvPToIpaSym;
    PhonSequenceWFn pfIpaToKvPSequence;
    PhonSymWFn pfKvPToSapi5Sym;
    PhonSequenceWFn pfSapi5ToKvPSequence;
};
static_assert(sizeof(PhonMapInterface) == 15 * sizeof(void *));

inline const PhonMapInterface *phonmap_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const PhonMapInterface *>(pIface);
}

// Registry name "phonmap": the table for versions 0 and 1; 0x8A702001 above.
ResultCode phonmap_GetInterface(uint32_t version, const ComponentInterface **ppIface);

ResultCode phonmap_ObjOpen(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                           HandlePair *phObject);
ResultCode phonmap_ObjClose(void *pObj, uint32_t tag);
ResultCode phonmap_ObjReopen(void *pObj, uint32_t tag);

// Words 7 to 14.
ResultCode phonmap_KvPToKvTtsSym(void *pObj, uint32_t tag, uint32_t which, const char *pKvP, const char **ppTts);
ResultCode phonmap_KvTtsToKvPSym(void *pObj, uint32_t tag, uint32_t which, const char *pTts, const char **ppKvP,
                                 const char *pLanguage);
// Result 1 (a phoneme not found) is answered as 0.
ResultCode phonmap_KvPToKvTtsSequenceLang(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                          uint16_t capacity, char *pOut, const char *pLanguage);
// Result 1 is passed on.
ResultCode phonmap_KvPToKvTtsSequence(void *pObj, uint32_t tag, uint32_t which, const char *pKvP,
                                      uint16_t capacity, char *pOut);
ResultCode phonmap_KvPToIpaSym(void *pObj, uint32_t tag, const WChar *pKvP, const WChar **ppIpa);
ResultCode phonmap_IpaToKvPSequence(void *pObj, uint32_t tag, const WChar *pIpa, uint32_t capacity, WChar *pOut);
ResultCode phonmap_KvPToSapi5Sym(void *pObj, uint32_t tag, const WChar *pKvP, const WChar **ppSapi);
ResultCode phonmap_Sapi5ToKvPSequence(void *pObj, uint32_t tag, const WChar *pSapi, uint32_t capacity,
                                      WChar *pOut);

// Internals shared by the service's files.

// The object behind a pair, or null (the pair is not a phoneme-map service).
PhonMap *phonmap_FromPair(void *pObj, uint32_t tag);
// Closes the four maps, then reads the voice file and the IPA file for
// `pVoice` (phonmap_file.cpp).
ResultCode phonmap_LoadMaps(PhonMap *pMap, const char *pVoice);
// The "LANG" map of "phonmap/<language>", from the cache or read into it.
ResultCode phonmap_GetLanguageMap(PhonMap *pMap, const char *pLanguage, StringMap **ppLanguageMap);
// The map a selector and an optional language choose (null when that map is
// absent); an invalid selector 0x8A702007, a language map that cannot be had
// its failure.
ResultCode phonmap_SelectMap(PhonMap *pMap, uint32_t which, const char *pLanguage, StringMap **ppMap);
// Builds "a" "b" ... into a buffer of kPhonMapNameBuffer bytes; false when
// the name would exceed kPhonMapNameBuffer - 1 characters.
bool phonmap_BuildName(char *pOut, const char *const *ppParts, size_t partCount);

}  // namespace nlex
