// The data package: the one store of language data.
//
// The host streams an engine's package in when the engine opens; every
// module then reads its data files as named entries of it, mapped in place
// and never copied. The instance holds an empty package (loaded without a
// stream) through which the registry is reached.
//
// Stream layout, integers little-endian: the magic "QOBE", the version bytes
// major, minor, patch (at most 5.2.1), a u32 entry count, then each entry:
// u16 name length, the name bytes, u32 data size, the data, and region
// records {u8 n, u32 offset, u32 count} ended by an all-zero record. Every
// region record must lie inside its entry (offset + n x count not above the
// data size); nothing else of them is kept. Entries must not be empty.
//
// brk_DataOpen finds an entry by the requested name lower-cased (Windows-1252
// rule of chr_ToLowerLatin1) with every '/' turned into '_', compared exactly
// with the stored names: a package is useful only when its entry names are
// stored in that form. The first entry of that name wins.
//
// A package is written only while it loads and read-only afterwards: the
// data operations take no lock. Entries, data handles and mapped windows are
// valid as long as the package; handles need no closing, callers close and
// unmap them in pairs all the same.
//
// Codes carry module number 0xC1, class 1; reports go out under "NLEXAPI":
// 275 (an entry that is not there), 286 (a map outside its entry); traces
// of opens, maps, unmaps, closes and freezes at level 3.
#pragma once

#include <cstdint>

#include "engine/registry.h"
#include "runtime/context.h"

namespace nlex {

// One named entry; its name (NUL-terminated) and data belong to the package.
// A PackageEntry pointer is the data handle of the data operations.
struct PackageEntry {
    char *pName;
    uint8_t *pData;
    uint32_t size;
};

struct BrokerPackage {
    const ServiceContext *pContext;
    ModuleRegistry *pRegistry;
    PackageEntry *pEntries;
    uint32_t count;
};

// Flags of brk_DataOpen: a missing entry is only traced, not reported.
inline constexpr uint16_t kDataOpenQuiet = 1;

// Loads a package in the given context for the registry. Without a stream
// the empty package is made. With one, the package is read completely; the
// stream's status entry is asked once when reading stops, and a non-zero
// answer fails the load. Null registry or output, or a stream without read
// entry, 0x8C102007; out of memory 0x8C10200A; a malformed or truncated
// package, an empty entry or a failing status 0x8C102004. On failure
// nothing is left and the output stays null.
ResultCode brk_DataPackageLoad(void *pContext, uint32_t contextTag, ModuleRegistry *pRegistry,
                               const HostStream *pStream, void *hStream, BrokerPackage **ppPackage);
// Frees the package. The instance's package first empties the registry's
// module cache (every cached module's ClassClose); a failure to enter the
// registry's lock is returned with nothing freed. Null 0x8C102008.
ResultCode brk_DataPackageFree(BrokerPackage *pPackage);

// The entry of `pName` (normalised as above). Null package, name or output
// 0x8C102007; none 0x8C102003, reported as message 275 unless `flags` is
// exactly kDataOpenQuiet.
ResultCode brk_DataOpen(BrokerPackage *pPackage, const char *pName, uint16_t flags, PackageEntry **ppEntry);
ResultCode brk_DataOpenDefault(BrokerPackage *pPackage, const char *pName, PackageEntry **ppEntry);
// Null package or entry, or an entry of another package, 0x8C102008.
ResultCode brk_DataClose(BrokerPackage *pPackage, PackageEntry *pEntry);

// A window into the entry from `offset`: *pSize 0 asks for the rest of the
// entry, a size reaching past the end is cut there; *pSize receives the
// window's size and *ppData its start, inside the package's own memory. An
// offset at or beyond the end gives 0x8C102004, a null window and message
// 286. Null package or entry (or one of another package) 0x8C102008; null
// size or data output 0x8C102007.
ResultCode brk_DataMap(BrokerPackage *pPackage, PackageEntry *pEntry, uint32_t offset, uint32_t *pSize,
                       const uint8_t **ppData);
// brk_DataMap on a copy of `size`: the cut size is not returned.
ResultCode brk_DataMapBySize(BrokerPackage *pPackage, PackageEntry *pEntry, uint32_t offset, uint32_t size,
                             const uint8_t **ppData);
// Null package or entry 0x8C102008; null window 0x8C102007; else 0.
ResultCode brk_DataUnmap(BrokerPackage *pPackage, PackageEntry *pEntry, const uint8_t *pData);
// Null package or entry 0x8C102008; else 0 (entries are read-only anyway).
ResultCode brk_DataFreeze(BrokerPackage *pPackage, PackageEntry *pEntry);

}  // namespace nlex
