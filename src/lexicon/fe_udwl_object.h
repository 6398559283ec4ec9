// What the files of the stage "fe/fe_udwl" share: the stage object, its
// message ids and the helpers of the request processing.
#pragma once

#include <cstdint>

#include "engine/package.h"
#include "engine/synthstream.h"
#include "fe/depes_interface.h"
#include "lexicon/dcteg.h"
#include "lexicon/dctiface.h"
#include "lexicon/dctmem.h"
#include "lexicon/fe_udwl.h"
#include "runtime/context.h"

namespace nlex {

inline constexpr char kUdwlLogTag[] = "FE_UDWL";
inline constexpr uint32_t kUdwlMsgNoMemory = 40000;
inline constexpr uint32_t kUdwlMsgInvalidArg = 40001;
inline constexpr uint32_t kUdwlMsgNoUri = 40003;
inline constexpr uint32_t kUdwlMsgAllocator = 40004;

enum UdwlStream : uint32_t { kUdwlTextIn, kUdwlMarkersIn, kUdwlTextOut, kUdwlMarkersOut, kUdwlStreamCount };

struct Udwl {
    HandlePair hContext;
    const ServiceContext *pContext;
    HandlePair hDepes;
    const DepesInterface *pDepes;
    const SynthStreamInterface *pBroker;
    HandlePair streams[kUdwlStreamCount];
    PackageEntry *pEntry;  // the package entry of a "loader=broker" dictionary
    const uint8_t *pMapped;
    const DctLookup *const *ppLookup;  // the dictionary the stage holds; null when none
    Object *pCdct;
    Object *pEdct;
    const DctegInterface *pManager;  // "DCTEG", or null
    HandlePair hManager;
    uint16_t maxDictRet;
    uint16_t maxLookupLen;
    uint16_t resultCount;
    Allocator allocator;
    uint32_t checkWord;  // 0: an edct is read without check words
    DctMemStream stream;
};

// The stage behind a pair, or null.
Udwl *udwl_Resolve(void *pObj, uint32_t tag);
// Message 40000 and 0x8A80200A.
ResultCode udwl_ReportNoMemory(const Udwl *u);

}  // namespace nlex

namespace nlex {

ResultCode fe_udwl_Process(void *pObj, uint32_t tag, void *pDatabase, uint32_t databaseTag, ProcessResult *pResult);

// Blank: tab, line feed, carriage return, space.
inline bool udwl_IsBlank(WChar c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

}  // namespace nlex
