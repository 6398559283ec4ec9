// Header checks of the system dictionary: the entry header, the directory
// and a sub-dictionary's header region with its fifteen tables and three
// sections.
//
// A sub-dictionary is accepted only when every table lies inside its header
// region, every section inside the entry, and the fields the look-up relies
// on are inside their ranges (bit widths, shift, alignment, window sizes);
// after that the trie walk and the value decoder only have to check what
// each look-up reads.
#include <cstring>

#include "lexicon/sysdct.h"
#include "lexicon/sysdct_bits.h"
#include "runtime/strutil.h"

namespace nlex {
namespace {

using sysdct_detail::align4;
using sysdct_detail::load16;
using sysdct_detail::load32;

constexpr uint32_t kByteOrderMark = 0x0000FEFFu;
constexpr char kVendorTag[] = "TALVORIN";
constexpr char kTypeTag[] = "SYS_DCT";

void readFields(const uint8_t *h, SubDict *d) {
    d->lowKey = h[4];
    d->highKey = h[5];
    d->lowPair = h[6];
    d->highPair = h[7];
    d->endCode = h[8];
    d->separator = h[9];
    d->lowRef = h[10];
    d->highRef = h[11];
    d->pointerWidth = h[12];
    d->countWidth = h[13];
    d->pointerShift = h[14];
    d->alignMask = h[15];
    d->endOfKey = h[16];
    d->fallbackBit = h[17];
    d->threshold = h[18];
    d->offsetWidth = h[19];
    d->maxKeyLength = static_cast<int16_t>(load16(h + 22));
    d->maxBranch = load16(h + 24);
    for (int t = 0; t < 5; ++t) d->root[t] = load16(h + 26 + 2 * t);
    for (int t = 0; t < 3; ++t) d->symEntries[t] = load16(h + 36 + 2 * t);
    d->sym4Words = load16(h + 42);
    d->firstCount = load16(h + 46);
    d->maxValueLength = load16(h + 48);
    d->nodeWindow = load16(h + 50);
    d->valueWindow = load16(h + 52);
    d->offsetWindow = load16(h + 54);
    d->fallbackByte = load32(h + 56);
    d->indexSize = load32(h + 60);
    d->valueSize = load32(h + 64);
    d->offsetSize = load32(h + 68);
}

bool fieldsInRange(const SubDict *d) {
    bool alignOk = d->alignMask == 0 || d->alignMask == 1 || d->alignMask == 3 || d->alignMask == 7;
    return d->lowKey <= d->highKey && d->lowPair <= d->highPair && d->pointerWidth >= 1 &&
           d->pointerWidth <= 32 && d->countWidth <= 32 && d->pointerShift <= 31 && alignOk &&
           d->fallbackBit <= 7 && d->offsetWidth >= 1 && d->offsetWidth <= 32 && d->nodeWindow > 0 &&
           d->valueWindow > 0 && d->offsetWindow > 0;
}

// Table starts in stored order, each at a multiple of 4; false when one runs
// past the header region.
bool placeTables(SubDict *d) {
    uint64_t sizes[kTabCount] = {
        uint64_t{d->highKey} - d->lowKey + 1u,
        2u * (uint64_t{d->highPair} - d->lowPair + 1u),
        d->firstCount,
        4u * uint64_t{d->firstCount},
        4u * uint64_t{d->firstCount},
        4u * (uint64_t{d->root[0]} + 1u),
        4u * (uint64_t{d->root[1]} + 1u),
        4u * (uint64_t{d->root[2]} + 1u),
        4u * (uint64_t{d->root[3]} + 1u),
        4u * (uint64_t{d->root[4]} + 1u),
        2u * uint64_t{d->symEntries[0]},
        d->symEntries[1],
        d->symEntries[2],
        2u * uint64_t{d->sym4Words},
        0,  // the rest of the region
    };
    uint64_t at = kSubDictHeaderSize;
    for (uint32_t t = 0; t < kTabCount; ++t) {
        at = align4(at);
        if (at + sizes[t] > d->regionSize) return false;
        d->tableStart[t] = static_cast<uint32_t>(at);
        at += sizes[t];
    }
    d->sym5Size = d->regionSize - d->tableStart[kTabSym5];
    return true;
}

// Section starts in the entry; false when the sections run past `available`.
bool placeSections(SubDict *d, uint64_t available) {
    uint64_t index = d->regionSize;
    uint64_t values = index + align4(d->indexSize);
    uint64_t offsets = values + align4(d->valueSize);
    if (offsets + d->offsetSize > available) return false;
    d->indexStart = d->dictOffset + static_cast<uint32_t>(index);
    d->valueStart = d->dictOffset + static_cast<uint32_t>(values);
    d->offsetStart = d->dictOffset + static_cast<uint32_t>(offsets);
    return true;
}

}  // namespace

ResultCode sysdct_CheckHeader(ByteWindow header, uint32_t entrySize, uint32_t *pDirSize) {
    const uint8_t *h = header.pData;
    if (header.size < kSysDctHeaderSize) return kRcSysDctBadData;
    const char *vendor = reinterpret_cast<const char *>(h + 4);
    const char *type = reinterpret_cast<const char *>(h + 12);
    if (load32(h) != kByteOrderMark || str_NCaseCmp(vendor, kVendorTag, 8) != 0 ||
        str_NCaseCmp(type, kTypeTag, 7) != 0) {
        return kRcSysDctBadHeader;
    }
    uint32_t end = load32(h + 20);
    if (end < kSysDctHeaderSize || end > entrySize) return kRcSysDctBadData;
    *pDirSize = end - kSysDctHeaderSize;
    return kOk;
}

ResultCode sysdct_FindInDirectory(ByteWindow directory, const char *pName, uint32_t *pOffset) {
    const uint8_t *p = directory.pData;
    uint64_t at = 0;
    while (at < directory.size) {
        const void *nul = std::memchr(p + at, 0, directory.size - at);
        if (nul == nullptr) return kRcSysDctBadData;
        const char *name = reinterpret_cast<const char *>(p + at);
        // The directory starts at entry offset 40, so its own offsets keep
        // the entry's multiples of 4.
        uint64_t field = align4(static_cast<uint64_t>(static_cast<const uint8_t *>(nul) - p) + 1u);
        if (field + 4u > directory.size) return kRcSysDctBadData;
        if (str_CaseCmp(name, pName) == 0) {
            *pOffset = load32(p + field);
            return kOk;
        }
        at = field + 4u;
    }
    return kRcSysDctNotFound;
}

ResultCode sysdct_DeriveSubDict(ByteWindow region, uint32_t dictOffset, uint64_t available,
                                SubDict *pDict) {
    SubDict d{};
    if (region.size < kSubDictHeaderSize) return kRcSysDctBadData;
    d.regionSize = load32(region.pData);
    if (d.regionSize != region.size) return kRcSysDctBadData;
    d.pRegion = region.pData;
    d.dictOffset = dictOffset;
    readFields(region.pData, &d);
    if (!fieldsInRange(&d) || !placeTables(&d) || !placeSections(&d, available)) return kRcSysDctBadData;
    *pDict = d;
    return kOk;
}

}  // namespace nlex
