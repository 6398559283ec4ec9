// Huffman trees of the dictionary compiler, in the stored node form.
#include <queue>
#include <tuple>

#include "dictc/dictc_internal.h"

namespace dictc::detail {

// Leaf values are not part of the table: a leaf is stored as FFFF 0000, and its value has to come
// from a table indexed by node number, such as sym5 for tree 5.
Bytes HuffTree::nodeTable() const {
    Bytes out(4 * a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        put16(out, 4 * i, a[i]);
        put16(out, 4 * i + 2, b[i]);
    }
    return out;
}

bool huff_Build(const std::map<uint32_t, uint64_t> &freqIn, HuffTree *pTree, std::string *pError) {
    std::map<uint32_t, uint64_t> freq = freqIn;
    if (freq.empty()) freq[0] = 1;
    // n leaves make 2n - 1 nodes, so 32768 leaves give 65535 nodes. The highest index is then
    // 0xFFFE, which keeps 0xFFFF free as the leaf mark.
    if (2 * freq.size() - 1 > 0xFFFF) {
        *pError = "too many distinct values for one Huffman tree";
        return false;
    }
    HuffTree t;
    // (frequency, creation order, node): ties go to the older node.
    using Item = std::tuple<uint64_t, uint32_t, uint16_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (auto [value, f] : freq) {
        auto node = static_cast<uint16_t>(t.a.size());
        t.a.push_back(0xFFFF);
        t.b.push_back(0);
        t.leafValue.push_back(value);
        t.leafOf[value] = node;
        queue.emplace(f, node, node);
    }
    // Each parent is appended after both children, so the last merge leaves the root at the end,
    // where root() looks. Frequencies 1, 1, 2 give the codes 10, 11 and 0.
    while (queue.size() > 1) {
        auto [f0, o0, n0] = queue.top();
        queue.pop();
        auto [f1, o1, n1] = queue.top();
        queue.pop();
        auto node = static_cast<uint16_t>(t.a.size());
        t.a.push_back(n1);  // bit 1
        t.b.push_back(n0);  // bit 0
        t.leafValue.push_back(0);
        queue.emplace(f0 + f1, node, node);
    }
    // Codes by walking down from the root.
    std::vector<std::pair<uint16_t, std::vector<bool>>> stack{{t.root(), {}}};
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        // When the root is itself a leaf, its code is empty and writing that value takes no bits.
        if (t.a[node] == 0xFFFF) {
            t.code[t.leafValue[node]] = path;
            continue;
        }
        auto one = path, zero = path;
        one.push_back(true);
        zero.push_back(false);
        stack.emplace_back(t.a[node], one);
        stack.emplace_back(t.b[node], zero);
    }
    *pTree = std::move(t);
    return true;
}

}  // namespace dictc::detail
