// The trie of the dictionary compiler: nodes from the sorted keys, Huffman
// trees of their fields, positions in the index section and the bit stream.
//
// Node sizes depend only on the code lengths (a coded absolute pointer has a
// tree-5 leaf of its own whose value is filled in after the layout; a raw
// one has a fixed width), so the layout is computed once per pointer width
// and repeated with a wider one until every pointer fits.
#include <algorithm>
#include <deque>

#include "dictc/dictc_internal.h"

namespace dictc::detail {
namespace {

enum class Ptr { None, Inline, Coded, Raw };

constexpr uint32_t kRawLeaf = 0;     // tree-5 value ids
constexpr uint32_t kInlineLeaf = 1;  // coded pointer j has id 2 + j
// Every coded pointer is a leaf of its own in tree 5, beside the raw and the
// inline leaf, and a tree of n leaves has 2n - 1 nodes, which u16 indexes
// must reach: at most 32768 leaves.
constexpr uint32_t kMaxCodedPointers = 32768 - 2;

struct Node {
    bool chain = false;
    Bytes syms;                   // chain symbols, or child symbols ascending
    std::vector<int> kids;        // next node per child (-1: none)
    std::vector<uint32_t> counts;  // keys below each child (branch)
    std::vector<Ptr> ptr;          // pointer kind per child
    std::vector<uint32_t> ptrId;   // tree-5 value id per child
    uint64_t pos = 0, bits = 0;
};

struct Builder {
    const TrieInput &in;
    const Options &opt;
    std::vector<Node> nodes;
    uint32_t coded = 0;
    uint32_t absolute = 0;
    bool allRaw = false;  // the pointer field is raw whatever was asked

    explicit Builder(const TrieInput &i) : in(i), opt(*i.pOptions) {}

    uint8_t sym(size_t k, size_t depth) const { return in.keys[k][depth]; }

    // All keys in [lo, hi) share their first `depth` symbols.
    int build(size_t lo, size_t hi, size_t depth) {
        int id = static_cast<int>(nodes.size());
        nodes.emplace_back();
        Bytes run;
        size_t d = depth;
        while (opt.chains && run.size() < opt.maxChain && sym(lo, d) == sym(hi - 1, d)) {
            run.push_back(sym(lo, d));
            if (run.back() == opt.endOfKey) break;
            ++d;
        }
        if (opt.chains && run.size() >= std::max(1u, opt.minChain)) {
            int next = run.back() == opt.endOfKey ? -1 : build(lo, hi, d);
            Node &n = nodes[id];
            n.chain = true;
            n.syms = run;
            n.kids = {next};
            n.counts = {0};
            return id;
        }
        for (size_t g = lo; g < hi;) {
            size_t e = g;
            while (e < hi && sym(e, depth) == sym(g, depth)) ++e;
            uint8_t s = sym(g, depth);
            int kid = s == opt.endOfKey ? -1 : build(g, e, depth + 1);
            Node &n = nodes[id];
            n.syms.push_back(s);
            n.kids.push_back(kid);
            n.counts.push_back(static_cast<uint32_t>(e - g));
            g = e;
        }
        return id;
    }

    void choosePointers(int id) {
        Node &n = nodes[id];
        std::vector<size_t> real;
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (n.kids[i] >= 0) real.push_back(i);
        }
        n.ptr.assign(n.kids.size(), Ptr::None);
        n.ptrId.assign(n.kids.size(), 0);
        long inl = -1;
        if (opt.inlinePointers && opt.threshold > 0 && !real.empty()) {
            inl = static_cast<long>(real[static_cast<size_t>(id) % real.size()]);
        }
        for (size_t i : real) {
            if (static_cast<long>(i) == inl) {
                n.ptr[i] = Ptr::Inline;
                n.ptrId[i] = kInlineLeaf;
                continue;
            }
            bool raw = allRaw || opt.pointers == PointerCoding::Raw ||
                       (opt.pointers == PointerCoding::Mixed && (absolute++ % 2) == 1);
            n.ptr[i] = raw ? Ptr::Raw : Ptr::Coded;
            n.ptrId[i] = raw ? kRawLeaf : 2 + coded++;
        }
    }
};

uint32_t childCountOf(const Node &n, uint16_t maxBranch) {
    return n.chain ? maxBranch + static_cast<uint32_t>(n.syms.size()) : static_cast<uint32_t>(n.kids.size());
}

bool hasCount(const Node &n, size_t i, uint8_t eok) {
    return !n.chain && n.syms[i] != eok && i + 1 < n.kids.size();
}

struct Fields {
    std::map<uint32_t, uint64_t> f[5];
};

Fields countFields(const std::vector<Node> &nodes, uint16_t maxBranch, uint8_t eok) {
    Fields fs;
    for (const Node &n : nodes) {
        fs.f[0][childCountOf(n, maxBranch)]++;
        for (size_t i = 0; i < n.syms.size(); ++i) {
            if (n.chain || i == 0) {
                fs.f[1][n.syms[i]]++;
            } else {
                fs.f[2][static_cast<uint8_t>(n.syms[i] - n.syms[i - 1])]++;
            }
        }
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (hasCount(n, i, eok)) fs.f[3][n.counts[i]]++;
            if (n.ptr[i] != Ptr::None) fs.f[4][n.ptrId[i]]++;
        }
    }
    return fs;
}

struct Writer {
    const TrieOutput &t;
    const Options &opt;
    std::vector<Node> &nodes;
    unsigned pw;

    uint64_t pointerBits(const Node &n, size_t i) const {
        return t.trees[4].length(n.ptrId[i]) + (n.ptr[i] == Ptr::Raw ? pw : 0);
    }

    uint64_t nodeBits(const Node &n) const {
        uint64_t bits = t.trees[0].length(childCountOf(n, t.maxBranch));
        for (size_t i = 0; i < n.syms.size(); ++i) {
            bool first = n.chain || i == 0;
            uint32_t v = first ? n.syms[i] : static_cast<uint8_t>(n.syms[i] - n.syms[i - 1]);
            bits += t.trees[first ? 1 : 2].length(v);
        }
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (n.ptr[i] != Ptr::None) bits += pointerBits(n, i);
            if (hasCount(n, i, opt.endOfKey)) bits += t.trees[3].length(n.counts[i]);
        }
        return bits;
    }

    uint64_t alignInline(uint64_t pos) const {
        while (((pos & 7u) & opt.alignMask) != 0) ++pos;
        return pos;
    }

    // Places node `id` at `pos` with its inline descendants right after it;
    // its other children join the queue. Gives the position after them.
    uint64_t place(int id, uint64_t pos, std::deque<int> &queue) {
        Node &n = nodes[id];
        n.pos = pos;
        n.bits = nodeBits(n);
        pos += n.bits;
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (n.ptr[i] == Ptr::Inline) pos = place(n.kids[i], alignInline(pos), queue);
            if (n.ptr[i] == Ptr::Coded || n.ptr[i] == Ptr::Raw) queue.push_back(n.kids[i]);
        }
        return pos;
    }

    uint64_t write(BitWriter &w, const Node &n) const {
        uint64_t pos = t.trees[0].write(w, n.pos, childCountOf(n, t.maxBranch));
        for (size_t i = 0; i < n.syms.size(); ++i) {
            bool first = n.chain || i == 0;
            uint32_t v = first ? n.syms[i] : static_cast<uint8_t>(n.syms[i] - n.syms[i - 1]);
            pos = t.trees[first ? 1 : 2].write(w, pos, v);
            if (!n.chain || i + 1 == n.syms.size()) pos = writeChild(w, n, n.chain ? 0 : i, pos);
        }
        return pos;
    }

    uint64_t writeChild(BitWriter &w, const Node &n, size_t i, uint64_t pos) const {
        if (n.ptr[i] != Ptr::None) {
            pos = t.trees[4].write(w, pos, n.ptrId[i]);
            if (n.ptr[i] == Ptr::Raw) pos = w.field(pos, nodes[n.kids[i]].pos >> opt.pointerShift, pw);
        }
        if (hasCount(n, i, opt.endOfKey)) pos = t.trees[3].write(w, pos, n.counts[i]);
        return pos;
    }
};

}  // namespace

bool trie_Build(const TrieInput &in, TrieOutput *pOut, DictLayout *pLayout, std::string *pError) {
    const Options &opt = *in.pOptions;
    Builder b(in);
    TrieOutput &t = *pOut;
    std::vector<int> roots;
    for (size_t g = 0; g < in.keys.size();) {
        size_t e = g;
        while (e < in.keys.size() && in.keys[e][0] == in.keys[g][0]) ++e;
        t.firstSymbols.push_back(in.keys[g][0]);
        t.firstCounts.push_back(static_cast<uint32_t>(e - g));
        roots.push_back(b.build(g, e, 1));
        g = e;
    }
    for (size_t id = 0; id < b.nodes.size(); ++id) b.choosePointers(static_cast<int>(id));
    // Coded pointers that tree 5 cannot hold: the format's other coding of
    // the field, raw pointers, serves the whole dictionary instead.
    if (b.coded > kMaxCodedPointers) {
        b.allRaw = true;
        b.coded = 0;
        for (size_t id = 0; id < b.nodes.size(); ++id) b.choosePointers(static_cast<int>(id));
    }

    uint32_t maxBranch = 1, maxChainN = 0, maxCount = 0;
    for (const Node &n : b.nodes) {
        if (!n.chain) maxBranch = std::max<uint32_t>(maxBranch, static_cast<uint32_t>(n.kids.size()));
        if (n.chain) maxChainN = std::max<uint32_t>(maxChainN, static_cast<uint32_t>(n.syms.size()));
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (hasCount(n, i, opt.endOfKey)) maxCount = std::max(maxCount, n.counts[i]);
        }
    }
    if (maxBranch + maxChainN > 0xFFFF) {
        *pError = "chain nodes too long for the child-count field";
        return false;
    }
    t.maxBranch = static_cast<uint16_t>(maxBranch);
    t.countWidth = std::max(bitsFor(maxCount), opt.wideCounts ? 17u : 1u);
    Fields fs = countFields(b.nodes, t.maxBranch, opt.endOfKey);
    static const char *const kFields[5] = {"child counts", "symbols", "symbol steps", "key counts", "pointers"};
    for (int k = 0; k < 5; ++k) {
        if (!huff_Build(fs.f[k], &t.trees[k], pError)) {
            *pError = std::string(kFields[k]) + ": " + *pError;
            return false;
        }
    }

    // Lay out with growing pointer widths until every pointer value fits.
    uint64_t start = std::max<uint64_t>(2, (uint64_t{opt.threshold} + 1) << opt.pointerShift);
    uint64_t unit = uint64_t{1} << opt.pointerShift;
    unsigned pw = bitsFor(opt.threshold);
    uint64_t end = 0;
    for (;;) {
        Writer w{t, opt, b.nodes, pw};
        std::deque<int> queue(roots.begin(), roots.end());
        uint64_t pos = start;
        uint64_t maxValue = opt.threshold;
        bool fallback = opt.fallbackStart;
        while (!queue.empty()) {
            int id = queue.front();
            queue.pop_front();
            if (fallback && id == roots.front()) {
                pos += 3;  // any bit: the fallback start is a bit position of its own
                t.fallbackBit = static_cast<uint32_t>(pos);
                fallback = false;
            } else {
                pos = (pos + unit - 1) / unit * unit;
                maxValue = std::max(maxValue, pos >> opt.pointerShift);
            }
            pos = w.place(id, pos, queue);
        }
        end = pos;
        if (bitsFor(maxValue) <= pw) break;
        pw = bitsFor(maxValue);
        if (pw > 32) {
            *pError = "index section too large for 32-bit pointers";
            return false;
        }
    }
    t.pointerWidth = pw;
    if (end / 8 + 1 > 0xFFFFFFFFull) {
        *pError = "index section too large";
        return false;
    }

    // Pointer values of tree 5 and the bit stream.
    std::vector<uint32_t> codedValue(b.coded);
    for (const Node &n : b.nodes) {
        for (size_t i = 0; i < n.kids.size(); ++i) {
            if (n.ptr[i] != Ptr::Coded) continue;
            codedValue[n.ptrId[i] - 2] = static_cast<uint32_t>(b.nodes[n.kids[i]].pos >> opt.pointerShift);
        }
    }
    const HuffTree &t5 = t.trees[4];
    t.sym5.assign(t5.a.size(), 0);
    for (auto [id, node] : t5.leafOf) {
        t.sym5[node] = id == kRawLeaf ? 0 : id == kInlineLeaf ? opt.threshold : codedValue[id - 2];
    }
    BitWriter bw;
    Writer w{t, opt, b.nodes, pw};
    uint32_t window = 1;
    for (const Node &n : b.nodes) {
        uint64_t after = w.write(bw, n);
        if (after - n.pos != n.bits) {
            *pError = "internal: node size mismatch";
            return false;
        }
        window = std::max<uint32_t>(window, static_cast<uint32_t>(((n.pos & 7u) + n.bits + 7) / 8));
        pLayout->chainNodes += n.chain;
        pLayout->branchNodes += !n.chain;
        for (Ptr p : n.ptr) {
            pLayout->inlinePointers += p == Ptr::Inline;
            pLayout->codedPointers += p == Ptr::Coded;
            pLayout->rawPointers += p == Ptr::Raw;
        }
    }
    if (window > 0xFFFF) {
        *pError = "a trie node is larger than a node window";
        return false;
    }
    t.nodeWindow = window;
    bw.bytes.resize((end + 7) / 8, 0);
    t.index = std::move(bw.bytes);
    for (int r : roots) t.starts.push_back(static_cast<uint32_t>(b.nodes[r].pos));
    if (opt.fallbackStart) t.starts[0] = opt.threshold;
    pLayout->fallbackUsed = opt.fallbackStart;
    pLayout->firstSymbols = static_cast<unsigned>(roots.size());
    pLayout->countWidth = t.countWidth;
    pLayout->pointerWidth = pw;
    return true;
}

}  // namespace dictc::detail
