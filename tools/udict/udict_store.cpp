// String-store writer of the user-dictionary compiler: the trie of sorted
// code sequences laid out as nodes in one bit stream, its first-symbol
// table and its five Huffman codes.
//
// Nodes are laid out depth first, so that the first child of a node
// follows it directly and can be reached by a small link. Every field code
// depends only on how often each value occurs, and the link code gives its
// absolute leaves a shape fixed by their order, so the size of every node
// is known before any position is: one layout pass finds the positions and
// a second writes them (repeated only while the escape width grows).
#include <algorithm>
#include <cstring>
#include <map>
#include <queue>

#include "udict/udict_internal.h"

namespace udict::detail {

using namespace nlex;

namespace {

// A Huffman code under construction: nodes in creation order, the root
// last, children before their parents.
struct Code {
    // A leaf is told by first being -1; an inner node has both children. Nodes refer to each other
    // by index, since the vector may move as it grows.
    struct Node {
        int first = -1;  // set bit; -1: leaf
        int second = -1;
        int parent = -1;
        uint32_t value = 0;
    };
    std::vector<Node> nodes;
    // The link code leaves this empty: its absolute leaves all start with value 0, so StoreBuilder
    // keeps their indices instead.
    std::map<uint32_t, int> leafOf;  // value -> leaf (for codes keyed by value)
    uint32_t width = 0;  // least leaf width; 0: as the values need

    int leaf(uint32_t value) {
        nodes.push_back({-1, -1, -1, value});
        return static_cast<int>(nodes.size()) - 1;
    }
    int join(int a, int b) {
        nodes.push_back({a, b, -1, 0});
        int i = static_cast<int>(nodes.size()) - 1;
        nodes[a].parent = i;
        nodes[b].parent = i;
        return i;
    }
    // The bits from the root to `leaf`, root first.
    std::vector<int> path(int leafIndex) const {
        // Climbs from the leaf to the root and then reverses. A leaf that is itself the root gives
        // no bits, as in a code with a single value.
        std::vector<int> bits;
        for (int i = leafIndex; nodes[i].parent >= 0; i = nodes[i].parent)
            bits.push_back(nodes[nodes[i].parent].first == i ? 1 : 0);
        std::reverse(bits.begin(), bits.end());
        return bits;
    }
};

// Huffman over (weight, subtree root) items; the result's root is the last
// node. No item: a single leaf of value 0.
int huffmanJoin(Code *pCode, std::vector<std::pair<uint64_t, int>> items) {
    if (items.empty()) return pCode->leaf(0);
    using Item = std::pair<std::pair<uint64_t, uint64_t>, int>;  // (weight, order), node
    // A min-queue on (weight, order). order grows with each push, so ties go to the item pushed
    // first and the result is repeatable. Weights 1, 1, 3 join the first two into 2, then 2 with
    // 3. The item taken first gets the set bit, so the paths are 11, 10 and 0.
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    uint64_t order = 0;
    for (const auto &[weight, node] : items) queue.push({{weight, order++}, node});
    while (queue.size() > 1) {
        Item a = queue.top();
        queue.pop();
        Item b = queue.top();
        queue.pop();
        queue.push({{a.first.first + b.first.first, order++}, pCode->join(a.second, b.second)});
    }
    return queue.top().second;
}

// A code over values by their frequencies.
Code frequencyCode(const std::map<uint32_t, uint64_t> &counts) {
    Code code;
    std::vector<std::pair<uint64_t, int>> items;
    for (const auto &[value, count] : counts) {
        int l = code.leaf(value);
        code.leafOf[value] = l;
        items.push_back({count, l});
    }
    huffmanJoin(&code, items);
    // With no values, huffmanJoin has made a lone leaf at index 0; this entry lets it be found
    // under value 0.
    if (counts.empty()) code.leafOf[0] = 0;
    return code;
}

uint32_t bitsFor(uint64_t v) {
    uint32_t n = 0;
    while (v != 0) {
        n++;
        v >>= 1;
    }
    return n;
}

// "HUTR" and "HULE" of a code, as a nested container.
bool writeCode(DstreamWriter *pParent, const char (&type)[5], Code &code, uint32_t requestedWidth,
               StoreReport *pReport, std::string *pError) {
    size_t n = code.nodes.size();
    // All ones in the first child field marks a leaf, so it can't be an index as well. Up to 255
    // nodes the indices end at 254 and 8 bits do; a larger tree gets 16 bits even when 8 were
    // asked for.
    uint32_t width = requestedWidth == 8 && n <= 255 ? 8 : 16;
    if (n > 65535) {
        *pError = std::string("code ") + type + " has too many values";
        return false;
    }
    (width == 8 ? pReport->trees8 : pReport->trees16)++;
    if (n == 1) pReport->leafRoots++;
    // Four header bytes (count low, count high, entry width, 0), then two child indices for each
    // node. Three values make five nodes, so 14 bytes at width 8.
    std::vector<uint8_t> tree(4 + n * 2 * (width / 8));
    tree[0] = static_cast<uint8_t>(n);
    tree[1] = static_cast<uint8_t>(n >> 8);
    tree[2] = static_cast<uint8_t>(width);
    uint32_t maxValue = 0;
    for (size_t i = 0; i < n; i++) {
        const Code::Node &node = code.nodes[i];
        uint32_t first = node.first < 0 ? (width == 8 ? 0xFF : 0xFFFF) : static_cast<uint32_t>(node.first);
        uint32_t second = node.second < 0 ? 0 : static_cast<uint32_t>(node.second);
        if (node.first < 0) maxValue = std::max(maxValue, node.value);
        if (width == 8) {
            tree[4 + 2 * i] = static_cast<uint8_t>(first);
            tree[5 + 2 * i] = static_cast<uint8_t>(second);
        } else {
            tree[4 + 4 * i] = static_cast<uint8_t>(first);
            tree[5 + 4 * i] = static_cast<uint8_t>(first >> 8);
            tree[6 + 4 * i] = static_cast<uint8_t>(second);
            tree[7 + 4 * i] = static_cast<uint8_t>(second >> 8);
        }
    }
    uint32_t w = std::max<uint32_t>(code.width, std::max<uint32_t>(1, bitsFor(maxValue)));
    // Slots are indexed by node number, so inner nodes have one too, left at 0. Five nodes of 3
    // bits take 15 bits: 2 bytes after the 2-byte header, whose first byte is the width.
    std::vector<uint8_t> leaves(2 + (n * w + 7) / 8);
    leaves[0] = static_cast<uint8_t>(w);
    for (size_t i = 0; i < n; i++) {
        if (code.nodes[i].first >= 0) continue;
        for (uint32_t b = 0; b < w; b++) {
            uint64_t at = i * w + b;
            if ((code.nodes[i].value >> b) & 1u) leaves[2 + at / 8] |= static_cast<uint8_t>(1u << (at % 8));
        }
    }
    DstreamWriter *pNested = nullptr;
    if (dstream_BeginNestedSection(pParent, dstream_Type(type), kCdctCodeFormat, 0x10000, 2, &pNested) != kErrNone) {
        *pError = std::string("cannot open code ") + type;
        return false;
    }
    bool ok = writeSection(pNested, "HUTR", tree, pError) && writeSection(pNested, "HULE", leaves, pError);
    if (dstream_EndNestedSection(pParent, pNested) != kErrNone && ok) {
        *pError = std::string("cannot close code ") + type;
        return false;
    }
    return ok;
}

class BitOut {
public:
    // Lowest bit first, while code() writes a path from the root down. Bits from 64 on are written
    // as 0: run uses put(0, n) for a gap of up to 512 bits, and shifting a 64-bit value that far
    // is undefined.
    void put(uint64_t value, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) bit(i < 64 ? (value >> i) & 1u : 0);
    }
    void bit(uint32_t b) {
        if (count_ % 8 == 0) bytes_.push_back(0);
        if (b != 0) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
        count_++;
    }
    void code(const Code &c, int leafIndex) {
        for (int b : c.path(leafIndex)) bit(static_cast<uint32_t>(b));
    }
    // Pads with zero bits to a multiple of 2^shift, so that positions can be stored without their
    // low bits. At shift 3, a count of 13 becomes 16.
    void align(uint32_t shift) {
        while (count_ % (uint64_t{1} << shift) != 0) bit(0);
    }
    uint64_t count() const { return count_; }
    std::vector<uint8_t> &bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t count_ = 0;
};

enum class LinkKind { None, Small, Absolute, Escaped };

// A node as written: a branch of entries or a chain of symbols.
struct Unit {
    bool chain = false;
    std::vector<uint16_t> symbols;  // entry symbols or chain symbols
    std::vector<uint32_t> counts;   // per entry (branch)
    std::vector<int> children;      // per entry (-1 for E) or one (chain; -1 when it ends with E)
    std::vector<LinkKind> kinds;    // per child
    std::vector<int> absLeaf;       // per child: leaf of the link code for absolute links
    uint64_t position = 0;
};

struct Layout {
    std::vector<Unit> units;
    std::vector<int> order;  // units in stream order
};

// build turns ranges of sequences into units; run then orders them, picks link kinds, counts field
// values for the codes, lays out the stream and writes the sections. The sequences are held by
// reference and must outlive the builder. A builder serves one run, as units_ and li_ are only
// added to.
class StoreBuilder {
public:
    StoreBuilder(const std::vector<std::vector<uint16_t>> &sequences, uint16_t terminator, const Options &options)
        : seqs_(sequences), e_(terminator), opt_(options) {}

    // Trie node for sequences [lo, hi) from depth d; a unit index.
    int build(size_t lo, size_t hi, size_t d) {
        // The sequences in [lo, hi) are sorted and agree before depth d, so when the first and
        // last agree at d, all of them do. With terminator 0, the sequences 1 2 0 and 1 3 0 arrive
        // at d = 1 and give a branch over 2 and 3, each leading to a node with only 0.
        if (opt_.chains) {
            // A run of single-entry nodes becomes a chain.
            std::vector<uint16_t> run;
            size_t depth = d;
            // A run stops at 200 symbols and a longer stretch goes on in a child chain. Reaching
            // the terminator means that just one sequence is left, since sequences are distinct.
            while (run.size() < 200 && depth < seqs_[lo].size() && seqs_[lo][depth] == seqs_[hi - 1][depth]) {
                run.push_back(seqs_[lo][depth]);
                if (seqs_[lo][depth] == e_) break;
                depth++;
                if (!singleEntry(lo, hi, depth)) break;
            }
            if (!run.empty()) {
                int u = newUnit();
                units_[u].chain = true;
                units_[u].symbols = run;
                // build may add units and move the vector, so units_[u] is indexed again
                // afterwards and no reference to it is held across the call.
                int child = run.back() == e_ ? -1 : build(lo, hi, depth);
                units_[u].children = {child};
                return u;
            }
        }
        int u = newUnit();
        size_t i = lo;
        std::vector<int> children;
        while (i < hi) {
            uint16_t symbol = seqs_[i][d];
            size_t j = i;
            while (j < hi && seqs_[j][d] == symbol) j++;
            units_[u].symbols.push_back(symbol);
            units_[u].counts.push_back(static_cast<uint32_t>(j - i));
            children.push_back(symbol == e_ ? -1 : build(i, j, d + 1));
            i = j;
        }
        units_[u].children = children;
        return u;
    }

    bool singleEntry(size_t lo, size_t hi, size_t d) const {
        return d < seqs_[lo].size() && seqs_[lo][d] == seqs_[hi - 1][d];
    }

    int newUnit() {
        units_.emplace_back();
        return static_cast<int>(units_.size()) - 1;
    }

    // Puts a node before its children, so the first child that exists comes right after it. Small
    // links depend on this order.
    void preorder(int u, std::vector<int> *pOrder) const {
        pOrder->push_back(u);
        for (int c : units_[u].children)
            if (c >= 0) preorder(c, pOrder);
    }

    bool run(DstreamWriter *pParent, const char (&type)[5], StoreReport *pReport, std::string *pError);

private:
    void encodeUnit(BitOut *pOut, const Unit &unit, uint32_t escapeWidth);
    void encodeLink(BitOut *pOut, const Unit &unit, size_t c, uint32_t escapeWidth);

    const std::vector<std::vector<uint16_t>> &seqs_;
    uint16_t e_;
    Options opt_;
    std::vector<Unit> units_;
    uint32_t threshold_ = 2;
    uint32_t shift_ = 0;
    uint32_t smallLimit_ = 0;
    Code id_, en_, of_, ha_, li_;
    int escapeLeaf_ = -1, smallLeaf_ = -1;
};

// A small link is its code alone, an absolute one keeps the target in its leaf value, and an
// escaped one is followed by the target's position. So absolute targets cost space in the code's
// table and escaped ones in the stream.
void StoreBuilder::encodeLink(BitOut *pOut, const Unit &unit, size_t c, uint32_t escapeWidth) {
    const Unit &target = units_[unit.children[c]];
    switch (unit.kinds[c]) {
        case LinkKind::Small:
            pOut->code(li_, smallLeaf_);
            break;
        case LinkKind::Absolute:
            pOut->code(li_, unit.absLeaf[c]);
            break;
        default:
            pOut->code(li_, escapeLeaf_);
            pOut->put(target.position >> shift_, escapeWidth);
            break;
    }
}

// Each value looked up here must have been counted in run, or leafOf.at throws. A change to the
// fields has to be made in both places.
void StoreBuilder::encodeUnit(BitOut *pOut, const Unit &unit, uint32_t escapeWidth) {
    if (unit.chain) {
        pOut->code(id_, id_.leafOf.at(threshold_ + static_cast<uint32_t>(unit.symbols.size())));
        for (uint16_t s : unit.symbols) pOut->code(en_, en_.leafOf.at(s));
        if (unit.children[0] >= 0) encodeLink(pOut, unit, 0, escapeWidth);
    } else {
        pOut->code(id_, id_.leafOf.at(static_cast<uint32_t>(unit.symbols.size())));
        // An entry is written as symbol, link, count; one that ends a sequence has the symbol
        // only. Symbols after the first are stored as differences, positive because they ascend:
        // 2, 5, 9 become 2, 3, 4.
        for (size_t j = 0; j < unit.symbols.size(); j++) {
            if (j == 0)
                pOut->code(en_, en_.leafOf.at(unit.symbols[0]));
            else
                pOut->code(of_, of_.leafOf.at(static_cast<uint32_t>(unit.symbols[j] - unit.symbols[j - 1])));
            if (unit.children[j] < 0) continue;
            encodeLink(pOut, unit, j, escapeWidth);
            pOut->code(ha_, ha_.leafOf.at(unit.counts[j]));
        }
    }
    pOut->align(shift_);
}

bool StoreBuilder::run(DstreamWriter *pParent, const char (&type)[5], StoreReport *pReport, std::string *pError) {
    *pReport = StoreReport{};
    pReport->sequences = static_cast<uint32_t>(seqs_.size());
    shift_ = opt_.linkShift;
    smallLimit_ = opt_.smallLinks ? 3 : 0;
    pReport->linkShift = shift_;
    pReport->smallLimit = smallLimit_;

    // Groups by first code, and their tries.
    struct Group {
        uint16_t first;
        uint32_t size;
        int root;  // -1: the empty sequence alone
    };
    std::vector<Group> groups;
    for (size_t i = 0; i < seqs_.size();) {
        size_t j = i;
        while (j < seqs_.size() && seqs_[j][0] == seqs_[i][0]) j++;
        // The first symbol is kept in the first-symbol table, so the tries start at depth 1.
        int root = seqs_[i][0] == e_ ? -1 : build(i, j, 1);
        groups.push_back({seqs_[i][0], static_cast<uint32_t>(j - i), root});
        i = j;
    }
    std::vector<int> order;
    for (const Group &g : groups)
        if (g.root >= 0) preorder(g.root, &order);

    // Link kinds: the first child of a branch, and the next node of a chain,
    // follow their node directly.
    std::vector<int> next(units_.size(), -1);
    for (size_t k = 0; k + 1 < order.size(); k++) next[order[k]] = order[k + 1];
    uint32_t alternate = 0;
    std::vector<std::pair<int, size_t>> absolute;  // (unit, child) in stream order
    for (int u : order) {
        Unit &unit = units_[u];
        unit.kinds.assign(unit.children.size(), LinkKind::None);
        unit.absLeaf.assign(unit.children.size(), -1);
        for (size_t c = 0; c < unit.children.size(); c++) {
            if (unit.children[c] < 0) continue;
            if (opt_.smallLinks && unit.children[c] == next[u]) {
                unit.kinds[c] = LinkKind::Small;
                pReport->smallLinks++;
                continue;
            }
            // With both kinds allowed the links take turns, starting with escaped; with only one
            // allowed they use that one, and with neither they are absolute.
            bool escaped = opt_.escapedLinks && (!opt_.absoluteLinks || (alternate++ % 2) == 0);
            // 30000 absolute leaves need 29999 joins; the escape and small leaves with two more
            // joins bring the tree to 60003 nodes, below writeCode's limit of 65535. Later links
            // are escaped even when escapedLinks is off.
            if (!escaped && absolute.size() >= 30000) escaped = true;  // the link code's tree stays in 16 bits
            unit.kinds[c] = escaped ? LinkKind::Escaped : LinkKind::Absolute;
            if (escaped)
                pReport->escapedLinks++;
            else
                absolute.push_back({u, c});
        }
    }
    pReport->absoluteLinks = static_cast<uint32_t>(absolute.size());

    // Field codes.
    std::map<uint32_t, uint64_t> ids, ens, ofs, has;
    uint32_t maxEntries = 1;
    for (int u : order)
        if (!units_[u].chain) maxEntries = std::max(maxEntries, static_cast<uint32_t>(units_[u].symbols.size()));
    // Branches and chains share one id code: a branch of k entries is k, a chain of m symbols is
    // threshold_ + m. If the largest branch has 4 entries, threshold_ is 5 and a chain of 2 is 7,
    // so the ranges can't meet.
    threshold_ = maxEntries + 1;
    for (int u : order) {
        const Unit &unit = units_[u];
        if (unit.chain) {
            pReport->chainNodes++;
            ids[threshold_ + static_cast<uint32_t>(unit.symbols.size())]++;
            for (uint16_t s : unit.symbols) ens[s]++;
            continue;
        }
        pReport->branchNodes++;
        ids[static_cast<uint32_t>(unit.symbols.size())]++;
        for (size_t j = 0; j < unit.symbols.size(); j++) {
            if (j == 0)
                ens[unit.symbols[0]]++;
            else
                ofs[static_cast<uint32_t>(unit.symbols[j] - unit.symbols[j - 1])]++;
            if (unit.children[j] >= 0) has[unit.counts[j]]++;
        }
    }
    id_ = frequencyCode(ids);
    en_ = frequencyCode(ens);
    of_ = frequencyCode(ofs);
    ha_ = frequencyCode(has);
    // The link code: escape and small by frequency, the absolute leaves as
    // one balanced subtree in stream order.
    std::vector<std::pair<uint64_t, int>> items;
    if (pReport->escapedLinks > 0) {
        // Leaf value 0 marks an escape and 1 a small link to the next node. Absolute leaves hold 0
        // only until the layout is done.
        escapeLeaf_ = li_.leaf(0);
        items.push_back({pReport->escapedLinks, escapeLeaf_});
    }
    if (pReport->smallLinks > 0) {
        smallLeaf_ = li_.leaf(1);
        items.push_back({pReport->smallLinks, smallLeaf_});
    }
    if (!absolute.empty()) {
        std::queue<int> level;
        for (const auto &[u, c] : absolute) {
            int l = li_.leaf(0);
            units_[u].absLeaf[c] = l;
            level.push(l);
        }
        // Taking pairs from the front and pushing the joins to the back builds the tree level by
        // level, so five leaves get paths of 2 or 3 bits.
        while (level.size() > 1) {
            int a = level.front();
            level.pop();
            int b = level.front();
            level.pop();
            level.push(li_.join(a, b));
        }
        items.push_back({absolute.size(), level.front()});
    }
    huffmanJoin(&li_, items);

    // Layout: positions from the sizes, then the stream with them; again
    // while the escape width grows.
    uint64_t defaultStart = uint64_t{smallLimit_ + 1} << shift_;
    uint32_t escapeWidth = 1;
    BitOut out;
    // The width starts at 1 and need is at least 2, so the first round leads to a second unless it
    // fails. The width only grows and a need above 32 fails, so the loop ends before 40 rounds. A
    // highest target of 100 needs 7 bits.
    for (int round = 0; round < 40; round++) {
        for (int pass = 0; pass < 2; pass++) {
            out = BitOut();
            out.put(0, static_cast<uint32_t>(defaultStart));
            for (int u : order) {
                // The first pass writes stale targets, since children lie after their parents, yet
                // finds the right positions because a field's size doesn't depend on the target.
                // The second pass writes the right targets; a node that moved would show that this
                // rule no longer holds.
                if (units_[u].position != out.count() && pass == 1) {
                    *pError = "node sizes changed between passes";
                    return false;
                }
                units_[u].position = out.count();
                encodeUnit(&out, units_[u], escapeWidth);
            }
        }
        uint64_t maxTarget = 0;
        for (int u : order) maxTarget = std::max(maxTarget, units_[u].position >> shift_);
        uint32_t need = std::max<uint32_t>(2, bitsFor(maxTarget));
        if (need > 32) {
            *pError = "string store too large";
            return false;
        }
        if (need <= escapeWidth) break;
        escapeWidth = need;
    }
    // The stream holds paths, not leaf values, so filling them in now changes no node size. It
    // must happen before writeCode stores li_.
    for (const auto &[u, c] : absolute) li_.nodes[units_[u].absLeaf[c]].value =
        static_cast<uint32_t>(units_[units_[u].children[c]].position >> shift_);
    // Makes the link code's leaf width equal to that of the escaped fields in the stream, even
    // where its own values would need fewer bits.
    li_.width = escapeWidth;

    // The first-symbol table.
    std::vector<uint8_t> fnen, fnst, fnha;
    bool u16Sizes = opt_.groupSizeBytes == 2;
    // One group of more than 65535 sequences makes all groups use 4 bytes.
    for (const Group &g : groups) u16Sizes = u16Sizes && g.size <= 0xFFFF;
    pReport->groupSizeBytes = u16Sizes ? 2 : 4;
    for (const Group &g : groups) {
        fnen.push_back(static_cast<uint8_t>(g.first));
        fnen.push_back(static_cast<uint8_t>(g.first >> 8));
        uint32_t start = 0;
        // Only the first node in the stream lies at defaultStart, so at most one group gets the
        // small start.
        if (g.root >= 0 && opt_.smallLinks && units_[g.root].position == defaultStart) {
            start = 1;
            pReport->smallStarts++;
        } else if (g.root >= 0) {
            // This is the full bit position, not shifted as link targets are.
            start = static_cast<uint32_t>(units_[g.root].position);
            pReport->absoluteStarts++;
        } else {
            start = smallLimit_ + 1;  // never read: the empty sequence has no node
        }
        for (int b = 0; b < 4; b++) fnst.push_back(static_cast<uint8_t>(start >> (8 * b)));
        for (uint32_t b = 0; b < pReport->groupSizeBytes; b++) fnha.push_back(static_cast<uint8_t>(g.size >> (8 * b)));
    }
    // High bytes come first here, while the three first-symbol arrays are low byte first.
    std::vector<uint8_t> fsco = {static_cast<uint8_t>(threshold_ >> 8),
                                 static_cast<uint8_t>(threshold_),
                                 static_cast<uint8_t>(shift_),
                                 0,
                                 static_cast<uint8_t>(e_ >> 8),
                                 static_cast<uint8_t>(e_),
                                 static_cast<uint8_t>(smallLimit_),
                                 static_cast<uint8_t>(defaultStart >> 24),
                                 static_cast<uint8_t>(defaultStart >> 16),
                                 static_cast<uint8_t>(defaultStart >> 8),
                                 static_cast<uint8_t>(defaultStart)};
    if (threshold_ > 0xFFFF) {
        *pError = "a node with too many entries";
        return false;
    }

    DstreamWriter *pStore = nullptr;
    if (dstream_BeginNestedSection(pParent, dstream_Type(type), kCdctCodeFormat, 0x10000, 8, &pStore) != kErrNone) {
        *pError = "cannot open the string store";
        return false;
    }
    bool ok = true;
    DstreamWriter *pHash = nullptr;
    if (dstream_BeginNestedSection(pStore, dstream_Type("FSFN"), kCdctCodeFormat, 0x10000, 3, &pHash) != kErrNone) {
        *pError = "cannot open the first-symbol table";
        ok = false;
    } else {
        ok = writeSection(pHash, "FNEN", fnen, pError) && writeSection(pHash, "FNST", fnst, pError) &&
             writeSection(pHash, "FNHA", fnha, pError);
        if (dstream_EndNestedSection(pStore, pHash) != kErrNone && ok) {
            *pError = "cannot close the first-symbol table";
            ok = false;
        }
    }
    uint32_t width = opt_.treeWidth;
    ok = ok && writeSection(pStore, "FSBM", out.bytes(), pError) && writeCode(pStore, "FSID", id_, width, pReport, pError) &&
         writeCode(pStore, "FSEN", en_, width, pReport, pError) && writeCode(pStore, "FSOF", of_, width, pReport, pError) &&
         writeCode(pStore, "FSHA", ha_, width, pReport, pError) && writeCode(pStore, "FSLI", li_, width, pReport, pError) &&
         writeSection(pStore, "FSCO", fsco, pError);
    // The store is closed after a failure too, and the ok test keeps the first message.
    if (dstream_EndNestedSection(pParent, pStore) != kErrNone && ok) {
        *pError = "cannot close the string store";
        ok = false;
    }
    return ok;
}

}  // namespace

bool writeStore(DstreamWriter *pWriter, const char (&type)[5], const std::vector<std::vector<uint16_t>> &sequences,
                uint16_t terminator, const Options &options, StoreReport *pReport, std::string *pError) {
    if (sequences.empty()) {
        *pError = "a string store without sequences";
        return false;
    }
    // build and run index the sequences without checks of their own and rely on these rules. The
    // terminator may stand only at the end: with terminator 0, the sequence 1 0 2 0 is refused.
    // Emptiness is tested first because back() needs an element.
    for (size_t i = 0; i < sequences.size(); i++) {
        if (sequences[i].empty() || sequences[i].back() != terminator ||
            std::find(sequences[i].begin(), sequences[i].end() - 1, terminator) != sequences[i].end() - 1 ||
            (i > 0 && !(sequences[i - 1] < sequences[i]))) {
            *pError = "sequences not sorted, distinct and terminated";
            return false;
        }
    }
    if (options.linkShift > 7 || (options.treeWidth != 8 && options.treeWidth != 16) ||
        (options.groupSizeBytes != 2 && options.groupSizeBytes != 4)) {
        *pError = "store options out of range";
        return false;
    }
    StoreBuilder builder(sequences, terminator, options);
    return builder.run(pWriter, type, pReport, pError);
}

}  // namespace udict::detail
