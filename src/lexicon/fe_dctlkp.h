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
//
// Tokenising (lexicon/fe_dctlkp_tokenize.cpp): fe_dctlkp_Tokenize cuts the
// database's sentence text (LD_SE_TEXT, read in place up to its first NUL)
// into basic token records under the sentence: letters ("TOKEN_ALPHA", runs
// cut every 128 characters), digits ("TOKEN_DIGIT", any length), one
// punctuation character ("TOKEN_PUNCT") and whitespace runs of space, tab,
// line feed, carriage return and '_' ("TOKEN_WSPACE"), each with
// LD_T_FROMPOS and LD_T_TOPOS. The classes are those of the current token
// domain: the built-in domain 999 at the start (digits '0'-'9', "punc", every
// other non-NUL byte a letter), then the first domain of "domdef" named by a
// MARKER_SET_LANG marker standing at a token's start (999 when none is;
// marker positions count from the first marker's curPos). A byte in no class
// of a domain becomes a one-byte letter token with a level-4 warning.
//
// Canonical forms (lexicon/fe_dctlkp_canon.cpp), in place: the token forms
// map and lower-case (code page 437) by the usage, the word forms also trim
// the "punc" bytes at both ends. The extended forms may lengthen the text up
// to their buffer size (a buffer without the text's NUL is refused); the
// plain forms map only within the text's own bytes (so under "all" they
// refuse a text of 65535 bytes or more, which no 16-bit size holds). Each
// conversion first loads the canonical map of the domain it names when that
// is not the current map domain, unless "fecfg" holds "canonmapdomain"; a
// name becomes the current map domain only once its map is loaded.
// fe_dctlkp_LookupMultiword skips leading "punc" bytes, lower-cases the rest
// (unless the usage is "nocaseconv") and looks it up with all its values.
// fe_dctlkp_IsPunctuation answers 1 for a non-NUL byte of "punc".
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
//               a series name beyond 255 characters, a null marker array with
//               a count, a domain name beyond 241 characters, a canonical map
//               character of 176 or more, a buffer without its NUL or too
//               small for a replacement (41001); a count-1 look-up without
//               its entry (41005)
//   the database's codes from fe_dctlkp_Tokenize (a failed field write also
//               reports 41002)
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
// Writes the basic token records of the sentence of the database
// `pDatabase` (the engine's "LINGDB"), the first by LD_createChild, every
// later one by LD_createNext. A failure leaves the records written so far.
ResultCode fe_dctlkp_Tokenize(void *pObj, uint32_t tag, void *pDatabase, uint32_t databaseTag,
                              const PpMarker *pMarkers, uint16_t markerCount);
// 1 when `c` is not NUL and occurs in "punc"; 0 also for a bad pair.
uint8_t fe_dctlkp_IsPunctuation(void *pObj, uint32_t tag, uint8_t c);
// Canonical token and word forms of the NUL-terminated `pText`, in place and
// never longer, for the domain `pDomain`.
ResultCode fe_dctlkp_ConvertToCanonicalToken(void *pObj, uint32_t tag, const char *pDomain, char *pText);
ResultCode fe_dctlkp_ConvertToCanonicalWord(void *pObj, uint32_t tag, const char *pDomain, char *pText);
// The same with the map's replacements allowed to lengthen the text within
// the `bufferSize` bytes of `pBuffer` (its NUL included).
ResultCode fe_dctlkp_ConvertToExtCanonicalToken(void *pObj, uint32_t tag, const char *pDomain, char *pBuffer,
                                                uint16_t bufferSize);
ResultCode fe_dctlkp_ConvertToExtCanonicalWord(void *pObj, uint32_t tag, const char *pDomain, char *pBuffer,
                                               uint16_t bufferSize);
// Canonicalises the multi-word key in place and looks it up in `pDictName`
// with all its values.
ResultCode fe_dctlkp_LookupMultiword(void *pObj, uint32_t tag, char *pKey, const char *pDictName,
                                     char ***ppValues, uint16_t *pCount);

// Reads "versioninfo" of "fecfg": found 1 when present; supported 1 for a
// version major.minor.patch[.more] from 1.0.1 up to 5.2.1.
ResultCode fe_dctlkp_CheckVersionInfo(void *pObj, uint32_t tag, uint32_t *pSupported, uint32_t *pFound);

}  // namespace nlex
