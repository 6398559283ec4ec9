// The value section of the dictionary compiler: prefix borrowing and
// byte-pair codes.
//
// Distinct values are sorted; a value that shares at least two leading bytes
// with the next one borrows them: it is stored as a reference code
// (lowest reference + borrowed length - 2) and its own rest, right before the
// next value. A run of such values ends with the end code and the value they
// all borrow from, stored whole. The decoder skips a value whose borrowed
// length is covered by the one before, so every value of a run only needs
// its own rest.
//
// Byte-pair codes then replace the most frequent adjacent code pairs inside
// each stored segment, as long as free codes of the pair range remain.
#include <algorithm>

#include "dictc/dictc_internal.h"

namespace dictc::detail {
namespace {

struct Segment {
    int ref = -1;  // reference code before the segment, or -1
    Bytes codes;
};

bool checkBytes(const std::vector<std::string> &values, const Options &opt, std::string *pError) {
    for (const std::string &v : values) {
        if (v.empty()) {
            *pError = "empty value";
            return false;
        }
        for (unsigned char c : v) {
            if (c == opt.endCode || (opt.borrowPrefixes && c >= opt.refLow && c <= opt.refHigh)) {
                *pError = "value byte collides with the end code or a reference code";
                return false;
            }
        }
    }
    if (opt.borrowPrefixes && (opt.refLow > opt.refHigh || (opt.endCode >= opt.refLow && opt.endCode <= opt.refHigh))) {
        *pError = "bad reference-code range";
        return false;
    }
    return true;
}

size_t commonPrefix(const std::string &a, const std::string &b) {
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// Pair codes: free codes of the pair range, used while a pair occurs twice.
void pairCode(std::vector<Segment> &segs, const std::vector<bool> &usedLiteral, const Options &opt,
              ValueOutput &out, DictLayout *pLayout) {
    std::vector<uint8_t> free;
    for (int c = opt.pairLow; c <= opt.pairHigh; ++c) {
        bool isRef = opt.borrowPrefixes && c >= opt.refLow && c <= opt.refHigh;
        if (c != 0 && c != opt.endCode && !isRef && !usedLiteral[c]) free.push_back(static_cast<uint8_t>(c));
        if (usedLiteral[c]) pLayout->literalPairCodes++;
    }
    std::vector<unsigned> count(65536);
    for (uint8_t code : free) {
        std::fill(count.begin(), count.end(), 0u);
        for (const Segment &s : segs) {
            for (size_t i = 0; i + 1 < s.codes.size(); ++i) count[s.codes[i] * 256u + s.codes[i + 1]]++;
        }
        size_t best = 256;  // pairs with first code 0 would read as literals
        for (size_t p = 257; p < count.size(); ++p) {
            if (count[p] > count[best]) best = p;
        }
        if (count[best] < 2) break;
        auto x = static_cast<uint8_t>(best >> 8), y = static_cast<uint8_t>(best);
        for (Segment &s : segs) {
            size_t j = 0;
            for (size_t i = 0; i < s.codes.size(); ++i, ++j) {
                bool pair = i + 1 < s.codes.size() && s.codes[i] == x && s.codes[i + 1] == y;
                s.codes[j] = pair ? code : s.codes[i];
                i += pair;
            }
            s.codes.resize(j);
        }
        out.pairTable[2 * (code - out.lowPair)] = x;
        out.pairTable[2 * (code - out.lowPair) + 1] = y;
        pLayout->pairCodes++;
    }
}

}  // namespace

bool values_Build(const std::vector<std::string> &values, const Options &opt, ValueOutput *pOut,
                  DictLayout *pLayout, std::string *pError) {
    if (!checkBytes(values, opt, pError)) return false;
    ValueOutput &out = *pOut;
    out.lowPair = opt.pairLow;  // without pair codes: one code that stands for itself
    out.highPair = opt.pairCodes ? opt.pairHigh : opt.pairLow;
    if (out.lowPair > out.highPair) {
        *pError = "bad pair-code range";
        return false;
    }
    out.pairTable.assign(2u * (out.highPair - out.lowPair + 1u), 0);
    if (opt.borrowPrefixes) {
        out.lowRef = opt.refLow;
        out.highRef = opt.refHigh;
    }
    size_t maxBorrow = std::min<size_t>(44, size_t{out.highRef} - out.lowRef + 2);

    std::vector<size_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });

    // Runs of borrowing values, each ended by the value they borrow from.
    std::vector<Segment> segs;
    std::vector<size_t> segOf(values.size());    // first segment of each value
    std::vector<size_t> runEnd(values.size());   // segment after which its run ends
    std::vector<bool> endBefore;                 // an end code precedes segment i
    std::vector<bool> usedLiteral(256, false);
    for (const std::string &v : values) {
        for (unsigned char c : v) usedLiteral[c] = true;
    }
    for (size_t i = 0; i < order.size();) {
        size_t runStart = segs.size();
        unsigned run = 0;
        while (opt.borrowPrefixes && i + 1 < order.size() && run < opt.maxBorrowRun) {
            const std::string &v = values[order[i]];
            size_t k = std::min(commonPrefix(v, values[order[i + 1]]), maxBorrow);
            if (k < 2) break;
            segOf[order[i]] = segs.size();
            segs.push_back({static_cast<int>(out.lowRef + k - 2), Bytes(v.begin() + static_cast<long>(k), v.end())});
            endBefore.push_back(false);
            pLayout->borrowingValues++;
            ++run;
            ++i;
        }
        const std::string &v = values[order[i]];
        segOf[order[i]] = segs.size();
        segs.push_back({-1, Bytes(v.begin(), v.end())});
        endBefore.push_back(run > 0);
        for (size_t s = runStart; s < segs.size(); ++s) runEnd[s] = segs.size() - 1;
        ++i;
    }
    if (opt.pairCodes) pairCode(segs, usedLiteral, opt, out, pLayout);

    std::vector<uint32_t> segStart(segs.size()), segEnd(segs.size());
    for (size_t s = 0; s < segs.size(); ++s) {
        if (endBefore[s]) out.section.push_back(opt.endCode);
        segStart[s] = static_cast<uint32_t>(out.section.size());
        if (segs[s].ref >= 0) out.section.push_back(static_cast<uint8_t>(segs[s].ref));
        out.section.insert(out.section.end(), segs[s].codes.begin(), segs[s].codes.end());
        if (segs[s].ref < 0) out.section.push_back(opt.endCode);
        segEnd[s] = static_cast<uint32_t>(out.section.size());
    }
    out.offsetOf.resize(values.size());
    for (size_t v = 0; v < values.size(); ++v) {
        size_t s = segOf[v];
        out.offsetOf[v] = segStart[s];
        out.window = std::max<uint32_t>(out.window, segEnd[runEnd[s]] - segStart[s]);
        out.maxLength = std::max<uint32_t>(out.maxLength, static_cast<uint32_t>(values[v].size()));
    }
    if (out.window > 0xFFFF || out.maxLength > 0xFFFF) {
        *pError = "value too long";
        return false;
    }
    return true;
}

}  // namespace dictc::detail
