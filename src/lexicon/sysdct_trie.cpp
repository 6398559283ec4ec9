// Trie walk of the system dictionary: Huffman-coded node fields, branch and
// chain nodes, key ranks and the value-offset table.
//
// A key is walked symbol by symbol from the node of its first symbol; each
// step maps the node's window, reads the node with a bit cursor and answers
// "not found" (0), "key complete" (1) or the bit position of the next node.
// The keys skipped on the way add up to the key's rank, which indexes the
// value-offset table. Every Huffman walk is bounded by its tree's node
// count, every node read by its window and every position by the index
// section, so corrupt data ends a look-up as a miss.
#include "lexicon/sysdct.h"

#include <cstring>
#include "lexicon/sysdct_bits.h"

namespace nlex {
namespace {

using sysdct_detail::BitReader;
using sysdct_detail::load16;
using sysdct_detail::load32;
using sysdct_detail::packedField;

constexpr uint64_t kNotFound = 0;
constexpr uint64_t kKeyComplete = 1;

// The leaf a walk of tree `t` (0-4) reaches, or false. The root's own leaf
// reads no bit; a walk longer than the tree's node count loops.
bool huffDecode(const SubDict *d, int t, BitReader &r, uint32_t *pLeaf) {
    const uint8_t *nodes = d->pRegion + d->tableStart[kTabTree1 + t];
    uint32_t root = d->root[t];
    uint32_t node = root;
    for (uint32_t steps = 0; load16(nodes + 4u * node) != 0xFFFFu; ++steps) {
        if (steps > root) return false;
        uint32_t bit = r.bit();
        uint32_t next = load16(nodes + 4u * node + (bit ? 0u : 2u));
        if (!r.ok || next > root) return false;
        node = next;
    }
    *pLeaf = node;
    return true;
}

bool readChildCount(const SubDict *d, BitReader &r, uint32_t *pN) {
    uint32_t leaf;
    if (!huffDecode(d, 0, r, &leaf) || leaf >= d->symEntries[0]) return false;
    *pN = load16(d->pRegion + d->tableStart[kTabSym1] + 2u * leaf);
    return true;
}

// Tree 2 (symbols) for k = 1, tree 3 (symbol steps) for k = 2.
bool readSymbol(const SubDict *d, int k, BitReader &r, uint8_t *pSym) {
    uint32_t leaf;
    if (!huffDecode(d, k, r, &leaf) || leaf >= d->symEntries[k]) return false;
    *pSym = d->pRegion[d->tableStart[kTabSym1 + k] + leaf];
    return true;
}

bool readCount(const SubDict *d, BitReader &r, uint32_t *pCount) {
    uint32_t leaf;
    if (!huffDecode(d, 3, r, &leaf)) return false;
    const uint8_t *table = d->pRegion + d->tableStart[kTabSym4];
    if (d->countWidth <= 16) {
        if (leaf >= d->sym4Words) return false;
        *pCount = load16(table + 2u * leaf);
        return true;
    }
    return packedField(table, 2u * d->sym4Words, leaf, d->countWidth, pCount);
}

struct Pointer {
    uint64_t value;  // a bit position, or 1..threshold for "follows directly"
    bool raw;
};

bool readPointer(const SubDict *d, BitReader &r, Pointer *pPtr) {
    uint32_t leaf, v;
    if (!huffDecode(d, 4, r, &leaf) ||
        !packedField(d->pRegion + d->tableStart[kTabSym5], d->sym5Size, leaf, d->pointerWidth, &v)) {
        return false;
    }
    pPtr->raw = (v == 0);
    if (pPtr->raw) v = r.bits(d->pointerWidth);
    pPtr->value = (pPtr->raw || v > d->threshold) ? uint64_t{v} << d->pointerShift : v;
    return r.ok;
}

// The position after the node's last field, moved on to the inline alignment.
uint64_t alignedAfter(const SubDict *d, uint64_t windowBit, const BitReader &r) {
    uint64_t pos = windowBit + r.pos;
    while ((pos & 7u & d->alignMask) != 0) ++pos;
    return pos;
}

// A node answer must be a position of the index section above "key complete".
uint64_t asPosition(const SubDict *d, uint64_t pos) {
    return (pos > kKeyComplete && pos < uint64_t{d->indexSize} * 8u) ? pos : kNotFound;
}

struct Walk {
    const SubDict *d;
    const SysDctMapper *m;
    uint32_t chainIndex;
    uint64_t skipped;
    SysDctBitCursor *pCursor;
};

uint64_t stepChain(Walk &w, BitReader &r, uint64_t p, uint32_t m, uint8_t t) {
    const SubDict *d = w.d;
    if (w.chainIndex >= m) return kNotFound;
    uint8_t sym = 0;
    for (uint32_t i = 0; i <= w.chainIndex; ++i) {
        if (!readSymbol(d, 1, r, &sym)) return kNotFound;
    }
    if (sym != t) return kNotFound;
    if (++w.chainIndex < m) return p;
    w.chainIndex = 0;
    if (t == d->endOfKey) return kKeyComplete;
    Pointer ptr;
    if (!readPointer(d, r, &ptr)) return kNotFound;
    if (ptr.raw || ptr.value > d->threshold) return asPosition(d, ptr.value);
    return asPosition(d, alignedAfter(d, p & ~uint64_t{7}, r));
}

// One child of a branch: its symbol, then its pointer and count where it has
// them. An end-of-key child counts as one key.
bool readChild(const SubDict *d, BitReader &r, uint32_t i, uint32_t n, uint8_t *pSym, Pointer *pPtr,
               uint32_t *pCount) {
    if (i == 0) {
        if (!readSymbol(d, 1, r, pSym)) return false;
    } else {
        uint8_t step;
        if (!readSymbol(d, 2, r, &step)) return false;
        *pSym = static_cast<uint8_t>(*pSym + step);
    }
    *pCount = 1;
    if (*pSym == d->endOfKey) return true;
    if (!readPointer(d, r, pPtr)) return false;
    return i + 1 == n || readCount(d, r, pCount);
}

uint64_t stepBranch(Walk &w, BitReader &r, uint64_t p, uint32_t n, uint8_t t) {
    const SubDict *d = w.d;
    uint8_t sym = 0;
    Pointer ptr{0, false};
    uint32_t count = 0;
    uint32_t i = 0;
    for (; i < n; ++i) {
        if (!readChild(d, r, i, n, &sym, &ptr, &count)) return kNotFound;
        if (sym == t) break;
        w.skipped += count;
        if (sym > t) return kNotFound;
    }
    if (i == n) return kNotFound;
    if (t == d->endOfKey) return kKeyComplete;
    if (ptr.value > d->threshold) return asPosition(d, ptr.value);
    for (++i; i < n; ++i) {
        if (!readChild(d, r, i, n, &sym, &ptr, &count)) return kNotFound;
    }
    return asPosition(d, alignedAfter(d, p & ~uint64_t{7}, r));
}

// One step from the node at bit position p towards symbol t.
uint64_t step(Walk &w, uint64_t p, uint8_t t) {
    const SubDict *d = w.d;
    uint64_t byte = p >> 3;
    if (byte >= d->indexSize) return kNotFound;
    uint64_t left = d->indexSize - byte;
    uint32_t size = static_cast<uint32_t>(left < d->nodeWindow ? left : d->nodeWindow);
    ByteWindow win;
    if (rc_Failed(w.m->map(w.m->pUser, d->indexStart + static_cast<uint32_t>(byte), size, &win))) {
        return kNotFound;
    }
    if (win.size > size) win.size = size;
    BitReader r(win, p & 7u);
    uint32_t n = 0;
    uint64_t answer = kNotFound;
    if (readChildCount(d, r, &n)) {
        answer = n > d->maxBranch ? stepChain(w, r, p, n - d->maxBranch, t) : stepBranch(w, r, p, n, t);
    }
    uint64_t end = (p & ~uint64_t{7}) + r.pos;
    w.pCursor->bytePos = static_cast<uint32_t>(end >> 3);
    w.pCursor->bit = static_cast<uint8_t>(end & 7u);
    w.m->unmap(w.m->pUser, win);
    return answer;
}

uint8_t keySymbol(const SubDict *d, uint8_t byte) {
    return d->pRegion[d->tableStart[kTabKeyMap] + (byte - d->lowKey)];
}

// The start node of the key's first symbol, adding the keys of all smaller
// first symbols to the rank; kNotFound when no key begins with it.
uint64_t startNode(const SubDict *d, uint8_t sym, uint64_t *pRank) {
    const uint8_t *firsts = d->pRegion + d->tableStart[kTabFirstSymbols];
    for (uint32_t i = 0; i < d->firstCount; ++i) {
        if (firsts[i] == sym) {
            uint64_t start = load32(d->pRegion + d->tableStart[kTabStarts] + 4u * i);
            if (start <= d->threshold) start = uint64_t{d->fallbackByte} * 8u + d->fallbackBit;
            return asPosition(d, start);
        }
        if (firsts[i] > sym) break;
        *pRank += load32(d->pRegion + d->tableStart[kTabFirstCounts] + 4u * i);
    }
    return kNotFound;
}

// The rank's field of the offset table, read most significant bit first.
bool valueOffset(const SubDict *d, const SysDctMapper *m, uint64_t rank, uint32_t *pOffset) {
    uint64_t bit = rank * d->offsetWidth;
    if (rank >= (uint64_t{1} << 32) || bit + d->offsetWidth > uint64_t{d->offsetSize} * 8u) return false;
    uint64_t byte = bit >> 3;
    uint64_t left = d->offsetSize - byte;
    uint32_t size = static_cast<uint32_t>(left < d->offsetWindow ? left : d->offsetWindow);
    ByteWindow win;
    if (rc_Failed(m->map(m->pUser, d->offsetStart + static_cast<uint32_t>(byte), size, &win))) return false;
    if (win.size > size) win.size = size;
    uint64_t first = bit & 7u;
    bool ok = first + d->offsetWidth <= uint64_t{win.size} * 8u;
    uint32_t v = 0;
    for (uint64_t i = first; ok && i < first + d->offsetWidth; ++i) {
        v = (v << 1) | ((win.pData[i >> 3] >> (7u - (i & 7u))) & 1u);
    }
    m->unmap(m->pUser, win);
    *pOffset = v;
    return ok;
}

bool decodeAt(const SubDict *d, const SysDctMapper *m, uint32_t offset, uint8_t *pOut, uint32_t room,
              uint32_t *pLength) {
    if (offset >= d->valueSize) return false;
    uint32_t left = d->valueSize - offset;
    uint32_t size = left < d->valueWindow ? left : d->valueWindow;
    ByteWindow win;
    if (rc_Failed(m->map(m->pUser, d->valueStart + offset, size, &win))) return false;
    if (win.size > size) win.size = size;
    bool ok = sysdct_DecodeValue(d, win, pOut, room, pLength);
    m->unmap(m->pUser, win);
    return ok;
}

bool keyInRange(const SubDict *d, const uint8_t *pKey, uint32_t keyLength) {
    if (keyLength == 0 || d->maxKeyLength <= 0 || keyLength > static_cast<uint32_t>(d->maxKeyLength)) {
        return false;
    }
    for (uint32_t i = 0; i < keyLength; ++i) {
        if (pKey[i] < d->lowKey || pKey[i] > d->highKey) return false;
    }
    return true;
}

// The walk: true with the offset of the key's value.
bool findValue(const SubDict *d, const SysDctMapper *pMapper, const uint8_t *pKey, uint32_t keyLength,
               uint32_t *pOffset, SysDctBitCursor *pCursor) {
    if (!keyInRange(d, pKey, keyLength)) return false;
    Walk w{d, pMapper, 0, 0, pCursor};
    uint64_t rank = 0;
    uint64_t p = startNode(d, keySymbol(d, pKey[0]), &rank);
    for (uint32_t i = 1; i < keyLength && p != kNotFound; ++i) {
        p = step(w, p, keySymbol(d, pKey[i]));
        if (p == kKeyComplete) p = kNotFound;  // the key went on past an end of key
    }
    if (p == kNotFound || step(w, p, d->endOfKey) != kKeyComplete) return false;
    rank += w.skipped;
    return valueOffset(d, pMapper, rank, pOffset);
}

uint32_t memoSlot(const uint8_t *pKey, uint32_t keyLength) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (uint32_t i = 0; i < keyLength; ++i) h = (h ^ pKey[i]) * 16777619u;
    return h % kSysDctMemoEntries;
}

}  // namespace

int sysdct_LookupCore(const SubDict *pDict, const SysDctMapper *pMapper, const uint8_t *pKey,
                      uint32_t keyLength, uint8_t *pOut, uint32_t room, uint32_t *pLength,
                      SysDctBitCursor *pCursor) {
    uint32_t offset = 0;
    if (!findValue(pDict, pMapper, pKey, keyLength, &offset, pCursor)) return 0;
    return decodeAt(pDict, pMapper, offset, pOut, room, pLength) ? 1 : 0;
}

int sysdct_LookupMemo(const SubDict *pDict, const SysDctMapper *pMapper, const uint8_t *pKey,
                      uint32_t keyLength, uint8_t *pOut, uint32_t room, uint32_t *pLength,
                      SysDctBitCursor *pCursor) {
    SysDctMemo *pMemo = pDict->pMemo;
    if (pMemo == nullptr || keyLength == 0 || keyLength > kSysDctMemoKey)
        return sysdct_LookupCore(pDict, pMapper, pKey, keyLength, pOut, room, pLength, pCursor);
    SysDctMemoEntry &e = pMemo->entries[memoSlot(pKey, keyLength)];
    if (e.state == 0 || e.keyLength != keyLength || std::memcmp(e.key, pKey, keyLength) != 0) {
        uint32_t offset = 0;
        const bool found = findValue(pDict, pMapper, pKey, keyLength, &offset, pCursor);
        e.state = found ? 2 : 1;
        e.keyLength = static_cast<uint8_t>(keyLength);
        std::memcpy(e.key, pKey, keyLength);
        e.valueOffset = offset;
    }
    if (e.state != 2) return 0;
    return decodeAt(pDict, pMapper, e.valueOffset, pOut, room, pLength) ? 1 : 0;
}

}  // namespace nlex
