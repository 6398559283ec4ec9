// System dictionary reader (SYS_DCT package entries).
//
// A SYS_DCT entry holds a directory of named sub-dictionaries and raw blocks.
// Each sub-dictionary maps byte-string keys to byte-string values through a
// bit-packed trie whose node fields are Huffman coded, a bit-packed table of
// value offsets in key order and a value section of byte-pair coded values
// that may borrow their beginning from the value stored after them. Nothing
// is unpacked: a look-up maps one node window per trie step, one window for
// the value offset and one for the encoded value, and decodes into a buffer
// its caller owns. Only a sub-dictionary's header region stays mapped
// between calls.
//
// The lexicon service keeps one reader per data source (its DctSource) and
// one SubDict per opened dictionary:
//
//     sysdct_SetPackage(&reader, package);
//     sysdct_SetValueBuffer(&reader, buffer, size);
//     sysdct_Open(&reader, "sysdct", &dirSize);
//     sysdct_DictOpen(&reader, "fecfg", dirSize, entry, &subDict);
//     found = sysdct_LookupWord(&reader, key, 0, keyLength - 1, &valueLength);
//     sysdct_DictRelease(&reader, entry);
//     sysdct_Close(&reader);
//
// The data is untrusted. Every offset, size, index and count read from the
// entry is checked against the entry and the section it points into before
// use; every window is used only up to the size the package really mapped
// (it cuts windows at the entry's end); Huffman walks are bounded by the
// tree's node count and expansions by the output's room. An inconsistent
// header region refuses the sub-dictionary with 0x89802004 (bad data); a
// look-up that meets bad data answers "not found".
//
// Limits of the format, and what the reader does beyond them:
// - a key of length 0, longer than the maximum key length or with a byte
//   outside the key range is not found, and no index window is mapped;
// - a decoded value longer than the maximum value length (or the value
//   buffer), a borrowed beginning of more than kSysDctBlockSize bytes, or a
//   node, offset or value that does not fit its window is not found;
// - codes outside the pair range, pair codes whose first code is 0, the end
//   code and the reference codes stand for themselves;
// - the unread header bytes (entry header 24-39, sub-dictionary header 20
//   and 44) may hold anything.
// Raw pointers, like every multi-bit field of the trie, are read with their
// least significant bit first.
//
// Result codes (module 0x98, shared with the lexicon service):
//   0x89802019  the entry header is not a SYS_DCT header
//   0x89802014  the name is not in the directory, or the directory is empty
//   0x89802004  the entry, a sub-dictionary or a raw block is malformed or
//               truncated, or a directory item points outside the entry
//   0x89802007  a required argument is null
// Failures of the data package (entry absent, window beyond the entry) are
// returned unchanged.
#pragma once

#include <cstdint>

#include "runtime/context.h"

namespace nlex {

struct PackageEntry;

inline constexpr uint32_t kSysDctHeaderSize = 40;
inline constexpr uint32_t kSubDictHeaderSize = 72;
// Room for the expansion of one borrowed value prefix.
inline constexpr uint32_t kSysDctBlockSize = 44;

inline constexpr ResultCode kRcSysDctBadHeader = 0x89802019u;
inline constexpr ResultCode kRcSysDctNotFound = 0x89802014u;
inline constexpr ResultCode kRcSysDctBadData = 0x89802004u;
inline constexpr ResultCode kRcSysDctNullArg = 0x89802007u;

// Mapped bytes as the package really gave them: the pointer and the size,
// which may be shorter than the size asked for.
struct ByteWindow {
    const uint8_t *pData;
    uint32_t size;
};

// Where a trie read stands in the index section.
struct SysDctBitCursor {
    uint32_t bytePos;  // byte offset in the index section
    uint8_t bit;       // 0-7, bits are taken from a byte's lowest bit up
};

// What recent look-ups of one sub-dictionary found: for a key of at most
// kSysDctMemoKey bytes, whether the trie holds it and where its value
// starts. Direct-mapped by a hash of the key; a new key takes its slot.
inline constexpr uint32_t kSysDctMemoKey = 22;
inline constexpr uint32_t kSysDctMemoEntries = 1024;

struct SysDctMemoEntry {
    uint8_t state;  // 0 empty, 1 not in the trie, 2 in the trie
    uint8_t keyLength;
    uint8_t key[kSysDctMemoKey];
    uint32_t valueOffset;
};

struct SysDctMemo {
    SysDctMemoEntry entries[kSysDctMemoEntries];
};

// Tables of a sub-dictionary's header region, in stored order.
enum SysDctTable : uint32_t {
    kTabKeyMap = 0,
    kTabPairs,
    kTabFirstSymbols,
    kTabStarts,
    kTabFirstCounts,
    kTabTree1,  // child counts; trees 2-5 follow in order
    kTabTree2,
    kTabTree3,
    kTabTree4,
    kTabTree5,
    kTabSym1,  // symbol tables of trees 1-5
    kTabSym2,
    kTabSym3,
    kTabSym4,
    kTabSym5,
    kTabCount
};

// One opened sub-dictionary: its mapped header region, the header fields,
// where each table starts in the region and where the three sections start
// in the entry. Every table lies inside the region and every section inside
// the entry; sysdct_DeriveSubDict refuses a header for which this fails.
struct SubDict {
    PackageEntry *pEntry;   // the handle the region was mapped through
    const uint8_t *pRegion;  // the header region, regionSize bytes
    uint32_t regionSize;     // L
    uint32_t dictOffset;     // of the sub-dictionary in the entry

    uint8_t lowKey, highKey;
    uint8_t lowPair, highPair;
    uint8_t endCode, separator;
    uint8_t lowRef, highRef;  // an empty range when lowRef > highRef
    uint8_t pointerWidth, countWidth, pointerShift, alignMask;
    uint8_t endOfKey, fallbackBit, threshold, offsetWidth;
    int16_t maxKeyLength;
    uint16_t maxBranch;   // a larger child count marks a chain node
    uint16_t root[5];     // root node index of trees 1-5
    uint16_t symEntries[3];  // entries of symbol tables 1-3
    uint16_t sym4Words;      // 16-bit words of symbol table 4
    uint16_t firstCount;     // number of first symbols
    uint16_t maxValueLength;
    uint16_t nodeWindow, valueWindow, offsetWindow;
    uint32_t fallbackByte;
    uint32_t indexSize, valueSize, offsetSize;

    uint32_t tableStart[kTabCount];  // offsets in the header region
    uint32_t sym5Size;               // bytes of symbol table 5
    uint32_t indexStart, valueStart, offsetStart;  // offsets in the entry

    // The memo of this sub-dictionary's look-ups, given by its owner after
    // the open (null: every look-up walks the trie).
    SysDctMemo *pMemo;
};

// The reader state of one open entry (the lexicon service's DctSource holds
// one). All zero is a reader with nothing open.
struct SysDctReader {
    BrokerPackage *pPackage;
    PackageEntry *pEntry;       // the open entry, null when closed
    uint32_t entrySize;         // its size, learnt when it was opened
    SysDctBitCursor cursor;     // of the last trie read
    ByteWindow window;          // the window a look-up has mapped, if any
    SubDict *pDict;             // the sub-dictionary being read
    uint8_t *pValueBuffer;      // decoded values go here
    uint32_t valueBufferSize;
};

// How the decoding core reaches the bytes of an entry: map a window of up to
// `size` (> 0) bytes at an entry offset, giving the real window, and release
// it. The reader maps through the data package; tests map memory.
struct SysDctMapper {
    void *pUser;
    ResultCode (*map)(void *pUser, uint32_t offset, uint32_t size, ByteWindow *pWindow);
    void (*unmap)(void *pUser, ByteWindow window);
};

// ---------------------------------------------------------------------------
// Entry operations over the data package.

void sysdct_SetPackage(SysDctReader *pReader, BrokerPackage *pPackage);
// The buffer into which look-ups decode; a value never exceeds its size nor
// the sub-dictionary's maximum value length.
void sysdct_SetValueBuffer(SysDctReader *pReader, uint8_t *pBuffer, uint32_t size);
// Opens the entry quietly (absence is not logged) and checks its header;
// *pDirSize = end of the directory - 40. Any failure leaves no entry open.
ResultCode sysdct_Open(SysDctReader *pReader, const char *pName, uint32_t *pDirSize);
ResultCode sysdct_Close(SysDctReader *pReader);
// *pExists = 1 when the directory has an item of that name (any case).
ResultCode sysdct_DictExists(SysDctReader *pReader, const char *pName, uint32_t dirSize,
                             uint32_t *pExists);
// Maps the named sub-dictionary's header region through `pEntry`, checks it
// and fills *pDict; the reader then reads that sub-dictionary. An item whose
// data does not lie inside the entry is refused as bad data, reported
// (message 286) and leaves the entry open for the other items.
ResultCode sysdct_DictOpen(SysDctReader *pReader, const char *pName, uint32_t dirSize,
                           PackageEntry *pEntry, SubDict *pDict);
// Makes an opened sub-dictionary the one the reader reads.
void sysdct_SelectDict(SysDctReader *pReader, SubDict *pDict);
// Releases the header region of the reader's sub-dictionary through
// `pEntry` and clears that SubDict; the reader then reads none.
ResultCode sysdct_DictRelease(SysDctReader *pReader, PackageEntry *pEntry);
uint16_t sysdct_GetMaxValueLength(const SysDctReader *pReader);
uint8_t sysdct_GetSeparator(const SysDctReader *pReader);
// 1 when text[first..last] is a key of the reader's sub-dictionary: its value
// is then in the value buffer and *pLength holds its length; otherwise 0.
int sysdct_LookupWord(SysDctReader *pReader, const char *pText, int16_t first, int16_t last,
                      int16_t *pLength);
// The data offset of the directory item of that name (any case); for the
// raw-block search of the lexicon service.
ResultCode sysdct_FindItem(SysDctReader *pReader, const char *pName, uint32_t dirSize,
                           uint32_t *pOffset);
// Maps the raw block {u32 size, size bytes} named in the directory through
// `pEntry`; the whole block must lie inside the entry and hold at least one
// byte, else it is refused like a sub-dictionary outside the entry. The
// window stays mapped until the caller unmaps it (the block's bytes start at
// pData).
ResultCode sysdct_MapBlock(SysDctReader *pReader, const char *pName, uint32_t dirSize,
                           PackageEntry *pEntry, const uint8_t **ppData, uint32_t *pSize);

// ---------------------------------------------------------------------------
// The decoding core: works over checked windows only.

// Checks the 40-byte entry header; *pDirSize as for sysdct_Open.
ResultCode sysdct_CheckHeader(ByteWindow header, uint32_t entrySize, uint32_t *pDirSize);
// Finds a directory item by name (any case). 0 with the item's data offset,
// kRcSysDctNotFound, or kRcSysDctBadData for an item running out of the
// directory.
ResultCode sysdct_FindInDirectory(ByteWindow directory, const char *pName, uint32_t *pOffset);
// Derives a SubDict from a mapped header region at `dictOffset`; `available`
// is the number of entry bytes from dictOffset to the entry's end.
ResultCode sysdct_DeriveSubDict(ByteWindow region, uint32_t dictOffset, uint64_t available,
                                SubDict *pDict);
// Looks a key up; 1 with the decoded value in pOut (at most `room` bytes, and
// at most the maximum value length) and its length, or 0.
int sysdct_LookupCore(const SubDict *pDict, const SysDctMapper *pMapper, const uint8_t *pKey,
                      uint32_t keyLength, uint8_t *pOut, uint32_t room, uint32_t *pLength,
                      SysDctBitCursor *pCursor);
// The same through the sub-dictionary's memo: a key the memo holds is
// answered without a walk (its value is decoded again each time; the cursor
// then stays where it was).
int sysdct_LookupMemo(const SubDict *pDict, const SysDctMapper *pMapper, const uint8_t *pKey,
                      uint32_t keyLength, uint8_t *pOut, uint32_t room, uint32_t *pLength,
                      SysDctBitCursor *pCursor);
// Decodes one encoded value that starts at codes[0] of a window; false for
// bad data (no stopping code inside the window, output beyond `room`, a
// borrowed block beyond kSysDctBlockSize, a pair expansion that loops).
bool sysdct_DecodeValue(const SubDict *pDict, ByteWindow codes, uint8_t *pOut, uint32_t room,
                        uint32_t *pLength);

}  // namespace nlex
