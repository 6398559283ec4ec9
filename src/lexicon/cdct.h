// Compressed user dictionary "cdct": the read-only kind of user dictionary
// (content type "application/cdct-bin-dictionary").
//
// Its data is a sectioned stream container of format id kCdctFormatId with
// the key store "EDKE" and the value store "EDVA" (string stores, see
// fsstore.h), the character table "EDEC" (n sorted UCS-2 characters, then
// their n codes), the coding parameters "EDCO" (24 bytes), the value
// address table "EDAD" (for key rank r, the W-bit value number at bit
// r x W) and the byte table "EDDC" (value code c stands for byte c).
//
// A look-up turns the UTF-8 key into codes, finds its rank in the key store,
// reads the value number, decodes the value from the value store into bytes
// and cuts them at the separator into results. The object offers the
// look-up and key-list interfaces of dctiface.h; cdct_Create is declared
// there.
//
// Every section must be present once; every code, width, field and count
// read from the data is checked against what it indexes, and a damaged
// dictionary is refused at creation (kErrInvalidData) or makes a look-up
// miss or fail with kErrInvalidData, never read outside its sections.
#pragma once

#include <cstdint>

#include "lexicon/bits.h"
#include "lexicon/dctiface.h"
#include "lexicon/fsstore.h"

namespace nlex {

// "EDCO", as read (u16 fields little-endian).
struct CdctCodingParams {
    uint16_t addressWidth;  // W of "EDAD"
    uint16_t separator;     // its low byte separates the alternatives of a value
    uint16_t maxValueCodes; // codes of one decoded value, terminator included
    uint16_t keyTerminator; // appended to every key before the search
    uint32_t keyCount;
    uint32_t entryCount;
    uint16_t resultType;    // of every result
};

struct CdctMarker {
    Object *(*GetObject)(Object *pObj);
    uint32_t offset;
};

struct CdctKeyBase {
    InterfaceObject base;
    const CdctMarker *pMarker;
    FsStore *pKeys;
    uint32_t charCount;      // n
    const uint8_t *pChars;   // n u16, inside pCharTable
    const uint8_t *pCodes;   // n u16, inside pCharTable
    uint8_t *pCharTable;     // "EDEC"
    uint8_t *pParamBuffer;   // "EDCO"
    CdctCodingParams params; // read from it when it is 24 bytes
    uint32_t hasParams;
    const Allocator *pAllocator;
};

struct CdctBase {
    CdctKeyBase keyBase;
    FsStore *pValues;
    uint8_t *pAddresses;  // "EDAD"
    uint32_t addressLength;
    BitReader *pAddressReader;
    uint8_t *pByteTable;  // "EDDC"
    uint32_t byteTableLength;
    char language[4];
};

struct Cdct {
    CdctBase cdctBase;
    const DctLookup *pLookup;
    const DctKeyList *pKeyList;
    DctInfo *pInfo;
};

EngineError cdct_Init(Cdct *pObj, const Allocator *pEngineAlloc, const DstreamCallbacks *pCallbacks, void *hStream,
                      uint32_t *pCheckFlag);
EngineError cdct_QueryInterface(Object *pObj, uint32_t id, void **ppIface);
EngineError cdct_Lookup(Object *pObj, const char *pKey, DctResult **ppResults, uint32_t *pCount);
EngineError cdct_FreeResults(Object *pObj, DctResult *pResults);
EngineError cdct_GetInfo(Object *pObj, DctInfo **ppInfo);
const BaseInterface *const *cdct_GetBase(Object *pObj);
EngineError cdct_GetSummary(Object *pObj, DctSummary **ppSummary);
EngineError cdct_FreeSummary(Object *pObj, DctSummary *pSummary);
EngineError cdct_GetKeys(Object *pObj, char ***pppKeys, uint32_t *pCount);
EngineError cdct_FreeKeys(Object *pObj, char **ppKeys);

// Text conversions into a caller buffer (*ppBuffer, *pSize bytes; null and
// 0 for none) that is grown through the allocator when too small (to 2 x
// characters + 2 bytes, or the UTF-8 length + 1); without an allocator a
// too small buffer gives kErrUnsupported. UTF-8 takes sequences of one to
// three bytes (others, bad further bytes and cut sequences: kErrInvalidArg);
// UCS-2 refuses surrogate code points (kErrInvalidArg). Both write a
// terminated text.
EngineError cdct_Utf8ToUcs2(const Allocator *pAlloc, const char *pText, uint16_t **ppBuffer, uint32_t *pSize);
EngineError cdct_Ucs2ToUtf8(const Allocator *pAlloc, const uint16_t *pText, char **ppBuffer, uint32_t *pSize);
// The UTF-8 length of a UCS-2 text (no terminator); false for a surrogate.
bool cdct_Ucs2Utf8Length(const uint16_t *pText, uint64_t *pLength);

}  // namespace nlex
