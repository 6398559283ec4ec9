// Value decoding of the system dictionary: byte-pair expansion and prefix
// borrowing through reference codes.
//
// An encoded value is a run of codes ended by the end code or by a reference
// code. A value code (neither of those) of the pair range whose pair-table
// entry has a non-zero first code stands for its two codes, each of which
// may stand for two again. When
// the value's first code is a reference code L, its first L - c + 1 bytes
// come from the codes after the stopping code (c being that reference code,
// or lowest reference - 1 after an end code): this is how a value borrows
// the beginning of the value stored after it.
//
// The decoder reads only inside the value's window, writes at most `room`
// bytes, bounds every borrowed block by kSysDctBlockSize and stops a pair
// expansion that loops (a first code whose expansion comes back to itself).
#include <cstring>

#include "lexicon/sysdct.h"
#include "lexicon/sysdct_bits.h"

namespace nlex {
namespace {

// A first-code chain longer than the pair table cannot end: it loops.
constexpr uint32_t kMaxExpansionsAtOnePlace = 256;

struct Codes {
    const SubDict *pDict;
    ByteWindow w;
    uint32_t pos;

    bool isEnd(uint8_t c) const { return c == pDict->endCode; }
    bool isRef(int c) const { return c >= pDict->lowRef && c <= pDict->highRef; }
    bool isStop(uint8_t c) const { return isEnd(c) || isRef(c); }
    bool more() const { return pos < w.size; }
    uint8_t peek() const { return w.pData[pos]; }
};

// The pair of a code, or false when the code stands for itself. Only value
// codes have pairs: the end code and the reference codes keep their meaning
// even where the pair range covers them.
bool pairOf(const SubDict *pDict, uint8_t code, uint8_t *pFirst, uint8_t *pSecond) {
    if (code < pDict->lowPair || code > pDict->highPair) return false;
    if (code == pDict->endCode || (code >= pDict->lowRef && code <= pDict->highRef)) return false;
    const uint8_t *p = pDict->pRegion + pDict->tableStart[kTabPairs] + 2u * (code - pDict->lowPair);
    if (p[0] == 0) return false;
    *pFirst = p[0];
    *pSecond = p[1];
    return true;
}

// A byte buffer that codes are appended to and expanded in place. A strict
// buffer fails when an expansion needs more room than it has; a clipping one
// keeps only its first `room` bytes, since later bytes never change earlier
// ones.
struct Expander {
    const SubDict *pDict;
    uint8_t *pBuf;
    uint32_t room;
    uint32_t len;
    bool clip;

    bool append(uint8_t code) {
        if (len >= room) return clip;
        pBuf[len++] = code;
        return expandFrom(len - 1);
    }

    bool expandFrom(uint32_t i) {
        uint32_t expansionsHere = 0;
        while (i < len) {
            uint8_t first, second;
            if (!pairOf(pDict, pBuf[i], &first, &second)) {
                ++i;
                expansionsHere = 0;
                continue;
            }
            if (++expansionsHere > kMaxExpansionsAtOnePlace) return false;
            if (!insertAfter(i, second)) return false;
            pBuf[i] = first;
        }
        return true;
    }

    bool insertAfter(uint32_t i, uint8_t code) {
        if (len < room) {
            std::memmove(pBuf + i + 2, pBuf + i + 1, len - i - 1);
            ++len;
        } else if (!clip) {
            return false;
        } else if (i + 1 < len) {
            std::memmove(pBuf + i + 2, pBuf + i + 1, len - i - 2);
        } else {
            return true;  // the second code falls beyond the kept bytes
        }
        pBuf[i + 1] = code;
        return true;
    }
};

// Step 1: the first code whatever it is, then every code up to the stopping
// code, which stays unread.
bool decodeFirstSegment(Codes &in, Expander &out) {
    if (!in.more() || !out.append(in.w.pData[in.pos++])) return false;
    while (in.more() && !in.isStop(in.peek())) {
        if (!out.append(in.w.pData[in.pos++])) return false;
    }
    return in.more();
}

// Replaces the output's first byte by `need` bytes expanded from the codes at
// the current position.
bool borrowBlock(Codes &in, Expander &out, uint32_t need) {
    uint8_t block[kSysDctBlockSize];
    Expander blk{in.pDict, block, need, 0, true};
    while (blk.len < need) {
        if (!in.more() || !blk.append(in.w.pData[in.pos++])) return false;
    }
    uint64_t grown = uint64_t{out.len} + need - 1u;
    if (grown > out.room) return false;
    std::memmove(out.pBuf + need, out.pBuf + 1, out.len - 1u);
    std::memcpy(out.pBuf, block, need);
    out.len = static_cast<uint32_t>(grown);
    return true;
}

// Step 2: while the first byte is a reference code L, borrow the beginning.
bool borrowPrefixes(Codes &in, Expander &out) {
    int L = out.pBuf[0];
    while (in.isRef(L)) {
        while (in.more() && !in.isStop(in.peek())) ++in.pos;
        if (!in.more()) return false;
        int c;
        if (in.isEnd(in.peek())) {
            ++in.pos;
            c = in.pDict->lowRef - 1;
        } else {
            c = in.peek();
            if (L <= c) {
                ++in.pos;
                continue;
            }
        }
        uint32_t need = static_cast<uint32_t>(L - c + 1);
        if (need > kSysDctBlockSize || !borrowBlock(in, out, need)) return false;
        L = c;
    }
    return true;
}

}  // namespace

bool sysdct_DecodeValue(const SubDict *pDict, ByteWindow codes, uint8_t *pOut, uint32_t room,
                        uint32_t *pLength) {
    if (room > pDict->maxValueLength) room = pDict->maxValueLength;
    Codes in{pDict, codes, 0};
    Expander out{pDict, pOut, room, 0, false};
    if (!decodeFirstSegment(in, out) || !borrowPrefixes(in, out)) return false;
    *pLength = out.len;
    return true;
}

}  // namespace nlex
