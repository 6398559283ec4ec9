// The record behind a lexicon service handle, shared by the files of the
// service: the look-up core (fe_dctlkp.cpp), the "fecfg" settings read at
// open and reopen (fe_dctlkp_settings.cpp), and the text operations that work
// from them: tokenising by domains (fe_dctlkp_tokenize.cpp) and canonical
// forms (fe_dctlkp_canon.cpp).
//
// Settings of the language's "fecfg" dictionary:
//   "punc"            first field: the punctuation characters of the built-in
//                     domain 999 (required).
//   "canonmapdomain"  when present, the canonical map stays the one of
//                     "normal"; otherwise it follows the domain of each call.
//   "domdef"          token domain names separated by ',' (first field, less
//                     than 256 bytes); each domain D has up to three classes,
//                     the first field of the single value of "D_alpha",
//                     "D_digit" and "D_punc" (each less than 256 bytes). A
//                     domain without any class ends the list (message 41004);
//                     a line too long, or a name that leaves no room for its
//                     suffix in 255 characters, ends it too (41003). Domains
//                     read before the fault stay; the open goes on.
//   "canonmap_D" or else "canonmap"   all values "c?replacement": the
//                     replacement of byte c (below 176; the second byte is
//                     not read; values shorter than two bytes are passed
//                     over). An entry already set stays.
//   "canonmapusage_D" or else "canonmapusage"   "all", "g2pdct" or
//                     "nocaseconv"; any other text leaves the usage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lexicon/fe_dctlkp.h"
#include "lexicon/sysdct.h"
#include "runtime/wstr.h"

namespace nlex {

// The three data sources and the entries they read.
enum DctSourceId : uint8_t { kDctLanguage = 0, kDctCommon = 1, kDctLid = 2, kDctSourceCount = 3 };

struct DctSource {
    uint32_t dirSize;     // 0 when the entry is absent or unusable
    SysDctReader reader;  // its entry stays open while the source is
};

// One opened dictionary: found again by source and exact name.
struct OpenedDict {
    char *pName;
    uint8_t source;        // DctSourceId
    SubDict *pDict;
    PackageEntry *pEntry;  // the handle its header region was mapped through
};

// A token domain of "domdef"; a null class holds no character.
struct TokenDomain {
    WChar *pName;
    char *pAlpha;
    char *pDigit;
    char *pPunc;
};

enum class CanonUsage : uint8_t { All = 0, G2pDct = 1, NoCaseConv = 2 };

inline constexpr size_t kCanonMapSize = 176;    // entries for the bytes 0-175
inline constexpr size_t kMapDomainMax = 241;    // characters of a map domain name
inline constexpr size_t kDctNameMax = 255;      // entry, series and key names
inline constexpr uint32_t kDctMaxContinuation = 999;  // the key buffer holds three digits

struct DctLkp {
    const ServiceContext *pContext;
    DctSource sources[kDctSourceCount];
    char *pPunctuation;

    OpenedDict *pDicts;
    uint16_t dictCount;

    // The value list: listUnits units of 5 slots; strings in every slot but
    // the last, which is null. Every string has stringSize bytes.
    char **ppValueList;
    uint16_t listUnits;
    uint32_t stringSize;
    // The largest maximum value length of the opened dictionaries, and the
    // shared buffer the readers decode into (at least that + 1 bytes).
    uint16_t maxValueLength;
    uint8_t *pValueBuffer;
    uint32_t valueBufferSize;
    // The key with its continuation suffix (0x17, up to three digits, NUL).
    char *pKeyBuffer;
    int16_t keyBufferSize;

    // Blocks handed out by fe_dctlkp_MapDictBlock, mapped through one entry.
    PackageEntry *pBlockEntry;
    const uint8_t **ppBlocks;
    uint32_t blockCount;

    const ComponentInterface *pDatabase;  // of "LINGDB"
    char languageEntry[kDctNameMax + 1];  // after a failed reopen: the last name tried
    // The code of a reopen that could not open the language entry (0 while
    // it is open). Until the next reopen every look-up and block request of
    // the language entry answers it; the first of them reports it once.
    ResultCode languageFailure;
    bool languageFailureReported;

    TokenDomain *pDomains;
    uint16_t domainCount;
    char **ppCanonMap;  // kCanonMapSize entries, or null before the first one
    CanonUsage usage;
    char mapDomain[kMapDomainMax + 1];
    bool followDomain;
};

// Codes of the service.
inline constexpr ResultCode kRcDctFailure = rc_Make(Module::DctLkp, kCondFailure);          // 0x89802000
inline constexpr ResultCode kRcDctNotSupported = rc_Make(Module::DctLkp, kCondNotSupported);  // 0x89802001
inline constexpr ResultCode kRcDctMissing = rc_Make(Module::DctLkp, kCondEndOfData);         // 0x89802003
inline constexpr ResultCode kRcDctInvalidArg = rc_Make(Module::DctLkp, kCondInvalidArg);     // 0x89802007
inline constexpr ResultCode kRcDctBadHandle = rc_Make(Module::DctLkp, kCondInvalidHandle);   // 0x89802008
inline constexpr ResultCode kRcDctTooLong = rc_Make(Module::DctLkp, kCondBufferSmall);       // 0x89802009
inline constexpr ResultCode kRcDctNoMemory = rc_Make(Module::DctLkp, kCondOutOfMemory);      // 0x8980200A

inline constexpr uint32_t kMsgDctNoMemory = 41000;
inline constexpr uint32_t kMsgDctInvalidArg = 41001;
inline constexpr uint32_t kMsgDctLingDbWrite = 41002;
inline constexpr uint32_t kMsgDctLineTooLong = 41003;
inline constexpr uint32_t kMsgDctDomainEmpty = 41004;
inline constexpr uint32_t kMsgDctNoCommon = 41005;
inline constexpr uint32_t kMsgDctBadVersion = 41006;
// The data package's message for an entry that cannot be opened, reported
// once after a reopen that lost the language entry.
inline constexpr uint32_t kMsgDctDataOpenFailed = 275;

inline constexpr const char *kDctLogTag = "FE_DCTLKP";

// Reports `messageId` (no key/value pairs) and gives `rc`.
ResultCode dctlkp_Report(const DctLkp *pLkp, uint32_t messageId, ResultCode rc);
// A heap copy of the first `length` bytes of `pText`, NUL-terminated; null
// when memory fails.
char *dctlkp_CopyText(const DctLkp *pLkp, const char *pText, size_t length);
// The length of the first field of a value: up to the separator or the end.
size_t dctlkp_FieldLength(const char *pValue, uint8_t separator);

// Steps of open and reopen after the language entry is open: "punc" (0x89802003
// when absent), "canonmapdomain", the token domains (their failure does not
// count) and the canonical map of "normal".
ResultCode dctlkp_LoadSettings(DctLkp *pLkp);
// Replaces the token domains by those of "domdef".
ResultCode dctlkp_LoadTokenDomains(DctLkp *pLkp);
// Adds the canonical map entries and the usage of domain `pDomain` (at most
// kMapDomainMax characters, else 41001 and 0x89802007).
ResultCode dctlkp_LoadCanonMap(DctLkp *pLkp, const char *pDomain);
// Frees the punctuation string, the token domains and the canonical map.
void dctlkp_FreeSettings(DctLkp *pLkp);

// The service behind a pair, or null when the pair is none.
DctLkp *dctlkp_FromPair(void *pObj, uint32_t tag);
// A level-4 trace line under the service's tag.
void dctlkp_Trace(const DctLkp *pLkp, const char *pText);
// True when `c` is not NUL and occurs in the punctuation string.
bool dctlkp_IsPunc(const DctLkp *pLkp, uint8_t c);

}  // namespace nlex
