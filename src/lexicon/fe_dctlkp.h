// The lexicon service "fe/fe_dctlkp" (object "FE_DCTLKP"): look-ups of keys
// in the named dictionaries of a language's system-dictionary data.
//
// One service object per engine, opened from the pipeline definition's
// "OBJECTS" and shared through the engine's object container under
// "FE_DCTLKP". It reads three SYS_DCT package entries (lexicon/sysdct.h),
// mapped in place and never copied:
//
//   language  "sysdct/<langcode>/<fecfg>", behind the "fedataprefix" value
//             when that is set and not empty, lower-cased (Windows-1252
//             rule); when that name cannot be built (a parameter is missing
//             or the name would exceed 255 characters) or its entry is no
//             usable SYS_DCT entry, the same name without "/<fecfg>" (out
//             of memory on the full name ends the open instead). Every
//             look-up with a count other than 1 reads it.
//   common    "sysdct": look-ups with count 1, except the names below.
//   lid       "lid": look-ups with count 1 of "lidcfg" and of names that
//             begin with "mertfrq" or "merwfrq".
// The common and lid entries are optional; a count-1 look-up whose entry is
// absent fails with message 41005 and 0x89802007.
//
// The count argument of fe_dctlkp_Lookup selects the mode: 0 (and any value
// but 1 and 0xFFFF) gives all values of a key, 0xFFFF only the first, 1 only
// the first from the common or lid entry. The values of key K are stored
// under K, K 0x17 "1", K 0x17 "2", ... up to K 0x17 "999"; the first missing
// one ends the list. The value list, its strings and the separator belong to
// the service and stay valid until the caller's next look-up on the same
// object; the list ends with a null pointer and every string has room for
// the longest value of any dictionary opened so far. A dictionary or key
// that the data does not hold is no failure: count 0 (the dictionary is
// asked again next time). Every dictionary opened stays open until the
// service is closed or reopened; opened dictionaries are found again by
// entry and exact name, the directories are searched without regard to case.
//
// At open (and reopen) the "fecfg" dictionary of the language entry is read:
// "punc" (required; its first field is the punctuation string), and
// "canonmapdomain", "domdef" with the domains' character classes, and the
// canonical map and usage of the domain "normal" (lexicon/fe_dctlkp_object.h).
// The tokenising and canonical-form operations of the table are not built
// yet: their words are null.
//
// Blocks: fe_dctlkp_MapDictBlock maps a raw block {u32 size, size bytes} of
// the language entry in place and gives its bytes and size; the block must
// lie inside the entry. Every mapped block stays mapped until the service is
// closed or reopened.
//
// Codes carry module number 0x98, class 1 (0x8980xxxx); messages 41000-41006
// go out under the log tag "FE_DCTLKP":
//   0x8980200A  out of memory (41000)
//   0x89802007  a null argument, a dictionary whose maximum value length is 0,
//               a series name beyond 255 characters (41001); a count-1
//               look-up without its entry (41005)
//   0x89802008  a pair that is not a lexicon service
//   0x89802009  the language entry name does not fit in 255 characters
//   0x89802003  "fecfg" has no "punc" at open
//   0x89802000  a malformed "versioninfo" (41006); token domain lines too
//               long (41003) or without classes (41004), not fatal at open
//   0x89802014  fe_dctlkp_MapDictBlock: no such block
//   0x89802001  GetInterface for a version above 1
// and the reader's and the data package's codes for entries that cannot be
// opened or read (0x89802019 not a SYS_DCT entry, 0x89802004 malformed).
#pragma once

#include <cstdint>

#include "engine/component.h"

namespace nlex {

struct PpMarker;

inline constexpr uint32_t kTagDctLkp = 62335;

// Count modes of fe_dctlkp_Lookup.
inline constexpr uint16_t kDctLkpAllValues = 0;
inline constexpr uint16_t kDctLkpCommonFirst = 1;
inline constexpr uint16_t kDctLkpFirstValue = 0xFFFF;

using DctLookupFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pDictName, const char *pKey,
                                   char ***ppValues, uint16_t *pCount, uint8_t *pSeparator);
using DctConvertFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pDomain, char *pText);
using DctLookupMultiwordFn = ResultCode (*)(void *pObj, uint32_t tag, char *pKey, const char *pDictName,
                                            char ***ppValues, uint16_t *pCount);
using DctTokenizeFn = ResultCode (*)(void *pObj, uint32_t tag, void *pDatabase, uint32_t databaseTag,
                                     const PpMarker *pMarkers, uint16_t markerCount);
using DctIsPunctuationFn = uint8_t (*)(void *pObj, uint32_t tag, uint8_t c);
using DctConvertExtFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pDomain, char *pBuffer,
                                       uint16_t bufferSize);
using DctMapDictBlockFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pName, const uint8_t **ppData,
                                         uint32_t *pSize);
using DctQueryDictExistsFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pName, uint32_t *pExists);
using DctLookupInDictSeriesFn = ResultCode (*)(void *pObj, uint32_t tag, const char *pBaseName, const char *pKey,
                                               char ***ppValues, uint16_t *pCount, uint8_t *pSeparator,
                                               uint8_t seriesLength);
using DctCheckVersionInfoFn = ResultCode (*)(void *pObj, uint32_t tag, uint32_t *pSupported, uint32_t *pFound);

// The service's table: the component words (no ClassOpen, ClassClose), then
// its own operations in this order.
struct DctLkpInterface {
    ComponentInterface common;
    DctLookupFn pfLookup;
    DctConvertFn pfConvertToCanonicalToken;
    DctConvertFn pfConvertToCanonicalWord;
    DctLookupMultiwordFn pfLookupMultiword;
    DctTokenizeFn pfTokenize;
    DctIsPunctuationFn pfIsPunctuation;
    DctConvertExtFn pfConvertToExtCanonicalToken;
    DctConvertExtFn pfConvertToExtCanonicalWord;
    DctMapDictBlockFn pfMapDictBlock;
    DctQueryDictExistsFn pfQueryDictExists;
    DctLookupInDictSeriesFn pfLookupInDictSeries;
    DctCheckVersionInfoFn pfCheckVersionInfo;
};

static_assert(sizeof(DctLkpInterface) == 19 * sizeof(void *));

// The table of a component record taken from the object container.
inline const DctLkpInterface *fe_dctlkp_AsInterface(const ComponentInterface *pIface) {
    return reinterpret_cast<const DctLkpInterface *>(pIface);
}

// Versions 0 and 1 give the table; a higher one 0x89802001.
ResultCode fe_dctlkp_GetInterface(uint32_t version, const ComponentInterface **ppIface);

// Opens the service in the engine context: takes "LINGDB" from the object
// container (held until close), opens the three entries and reads the
// "fecfg" settings. Null output 0x89802007; on failure the output pair is
// null and nothing is left.
ResultCode fe_dctlkp_ObjOpen(void *pClass, uint32_t classTag, void *pContext, uint32_t contextTag,
                             HandlePair *phObject);
// Releases every dictionary, buffer and block, closes the entries, releases
// "LINGDB" and frees the object.
ResultCode fe_dctlkp_ObjClose(void *pObj, uint32_t tag);
// Releases every opened dictionary, buffer and block, then opens the
// language entry again from the current parameters and reads the "fecfg"
// settings anew. The common and lid entries stay open. When the language
// entry cannot be opened, the reopen's code is returned and, until the next
// reopen, is also the answer of every look-up and block request of the
// language entry; the first of them reports message 275 with the entry name
// tried, the others report nothing.
ResultCode fe_dctlkp_ObjReopen(void *pObj, uint32_t tag);

// The values of `pKey` in the dictionary `pDictName` (see the modes above);
// *pSeparator receives the dictionary's value separator.
ResultCode fe_dctlkp_Lookup(void *pObj, uint32_t tag, const char *pDictName, const char *pKey, char ***ppValues,
                            uint16_t *pCount, uint8_t *pSeparator);
// Maps the named block of the language entry; *ppData and *pSize receive its
// bytes (null and 0 on failure).
ResultCode fe_dctlkp_MapDictBlock(void *pObj, uint32_t tag, const char *pName, const uint8_t **ppData,
                                  uint32_t *pSize);
// *pExists = 1 when the name is an opened dictionary, or a directory item of
// the language entry or, failing that, of the common entry.
ResultCode fe_dctlkp_QueryDictExists(void *pObj, uint32_t tag, const char *pName, uint32_t *pExists);
// n = 1: fe_dctlkp_Lookup in `pBaseName`. n >= 2: in pBaseName followed by
// 0, 1, ..., n - 1, each with the caller's count mode, up to the first one
// that gives a value or fails. n = 0: count 0, nothing looked up. The names
// built are at most 255 characters.
ResultCode fe_dctlkp_LookupInDictSeries(void *pObj, uint32_t tag, const char *pBaseName, const char *pKey,
                                        char ***ppValues, uint16_t *pCount, uint8_t *pSeparator,
                                        uint8_t seriesLength);
// Reads "versioninfo" of "fecfg": found 1 when present; supported 1 for a
// version major.minor.patch[.more] from 1.0.1 up to 5.2.1.
ResultCode fe_dctlkp_CheckVersionInfo(void *pObj, uint32_t tag, uint32_t *pSupported, uint32_t *pFound);

}  // namespace nlex
