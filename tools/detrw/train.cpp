// Decision-tree trainer: letter-to-phoneme alignment and greedy tree growth.
//
// Alignment: every letter takes none, one or two phonemes; a dynamic
// programme finds the cheapest alignment of each word under label costs that
// are re-estimated from the previous round's alignments (hard expectation-
// maximisation, a fixed number of rounds). Growth: the aligned letters are
// grouped by letter; each group's tree splits on the question (a letter, a
// letter class or a word edge at an offset, or a phoneme-history element)
// that lowers the label entropy most, until a leaf is pure, no question
// helps or a side would fall below the minimum count. Labels, letters and
// history are small integers and every question of one context slot is
// scored from one joint count table, so a dictionary of 100,000 words trains
// in seconds. Everything runs in a fixed order, so a list and its options
// always give the same tree.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "detrw/detrw.h"

namespace detrw {

namespace {

constexpr int kRounds = 6;
constexpr int kOutside = 256;  // letter-slot value of a position outside the word
constexpr char kVowels[] = "aeiouy";

// A label is none (0), one phoneme (1 + p) or two (1 + P + p1 * P + p2).
struct Labels {
    std::vector<std::string> phonemes;  // sorted phoneme names
    std::map<std::string, int> ids;
    int count() const { return 1 + static_cast<int>(phonemes.size() * (phonemes.size() + 1)); }
    int of(const std::vector<int> &p, size_t from, size_t k) const {
        const int n = static_cast<int>(phonemes.size());
        if (k == 0) return 0;
        if (k == 1) return 1 + p[from];
        return 1 + n + p[from] * n + p[from + 1];
    }
    std::string name(int label) const {
        const int n = static_cast<int>(phonemes.size());
        if (label == 0) return "-";
        if (label <= n) return phonemes[static_cast<size_t>(label - 1)];
        const int pair = label - 1 - n;
        return phonemes[static_cast<size_t>(pair / n)] + "+" + phonemes[static_cast<size_t>(pair % n)];
    }
};

// Label costs per letter: -ln of the smoothed relative frequency.
struct Costs {
    int labelCount = 0;
    std::vector<double> counts;  // [letter * labelCount + label]
    std::vector<double> totals;  // [letter]
    bool first = true;
    explicit Costs(int labels)
        : labelCount(labels), counts(256 * static_cast<size_t>(labels), 0.0), totals(256, 0.0) {}
    double cost(uint8_t letter, int label, size_t phonemes) const {
        if (first) return phonemes == 0 ? 2.0 : phonemes == 1 ? 1.0 : 3.0;
        const double c = counts[letter * static_cast<size_t>(labelCount) + static_cast<size_t>(label)];
        return -std::log((c + 0.01) / (totals[letter] + 1.0)) + (phonemes == 2 ? 1.0 : 0.0);
    }
};

// The cheapest alignment of one word; false when none exists.
bool align(const std::string &word, const std::vector<int> &p, const Labels &labels, const Costs &costs,
           std::vector<int> *pOut) {
    const size_t n = word.size();
    const size_t m = p.size();
    if (m > 2 * n) return false;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> best((n + 1) * (m + 1), inf);
    std::vector<int8_t> step((n + 1) * (m + 1), -1);
    best[0] = 0;
    for (size_t i = 1; i <= n; ++i) {
        const uint8_t letter = static_cast<uint8_t>(word[i - 1]);
        for (size_t j = 0; j <= m; ++j) {
            double &cell = best[i * (m + 1) + j];
            for (size_t k = 0; k <= 2 && k <= j; ++k) {
                const double prev = best[(i - 1) * (m + 1) + j - k];
                if (prev == inf) continue;
                const double c = prev + costs.cost(letter, labels.of(p, j - k, k), k);
                if (c < cell) {
                    cell = c;
                    step[i * (m + 1) + j] = static_cast<int8_t>(k);
                }
            }
        }
    }
    if (best[n * (m + 1) + m] == inf) return false;
    pOut->assign(n, 0);
    for (size_t i = n, j = m; i > 0; --i) {
        const size_t k = static_cast<size_t>(step[i * (m + 1) + j]);
        (*pOut)[i - 1] = labels.of(p, j - k, k);
        j -= k;
    }
    return true;
}

// A name as the tree text writes it: the characters the tree's tokens are
// made of, blanks and the escape itself, behind a backslash.
std::string escaped(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (c != '\0' && std::strchr("()[]{}| \t\\", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

std::string letterName(int c) { return escaped(std::string(1, static_cast<char>(c))); }

// sum c ln c over a count table, the part of the entropy that varies.
double clogc(const int *pCounts, int n) {
    double h = 0;
    for (int k = 0; k < n; ++k)
        if (pCounts[k] > 0) h += pCounts[k] * std::log(static_cast<double>(pCounts[k]));
    return h;
}

double splitEntropy(const int *pCounts, int n, int total) {
    return total > 0 ? total * std::log(static_cast<double>(total)) - clogc(pCounts, n) : 0.0;
}

// One letter's examples: its context slots (letters at offsets, then history
// elements) and its label, as local ids.
struct Group {
    int slots = 0;          // letter slots + history slots
    int letterSlots = 0;
    std::vector<int> offsets;   // per letter slot
    std::vector<int16_t> values;  // [example * slots + slot]
    std::vector<int> label;     // local label per example
    std::vector<int> labelIds;  // local -> global label
};

struct Question {
    int slot = -1;
    int value = 0;       // letter, kOutside, history label; -1: the vowel class
};

struct Grower {
    Grower(const TrainOptions &o, const Labels &l) : options(o), labels(l) {}
    const TrainOptions &options;
    const Labels &labels;
    std::set<uint8_t> letters;  // the tree's letter graphemes
    std::ostringstream out;
    size_t nodes = 0;

    bool holds(const Group &g, const Question &q, int e) const {
        const int v = g.values[static_cast<size_t>(e) * g.slots + q.slot];
        if (q.value == -1) return v < kOutside && v >= 0 && std::strchr(kVowels, v) != nullptr && v != 0;
        return v == q.value;
    }

    void leaf(const Group &g, const std::vector<int> &examples) {
        ++nodes;
        std::map<int, int> counts;
        for (int e : examples) counts[g.label[static_cast<size_t>(e)]]++;
        std::vector<std::pair<int, std::string>> order;
        for (const auto &[label, c] : counts) order.emplace_back(-c, labels.name(g.labelIds[static_cast<size_t>(label)]));
        std::sort(order.begin(), order.end());
        const int top = -order[0].first;
        out << "[";
        for (size_t k = 0; k < order.size() && static_cast<int>(k) < options.maxAlternatives; ++k) {
            const int c = -order[k].first;
            const double exact = 50.0 * std::log(static_cast<double>(top) / c);
            const long step = options.costStep;
            const int cost = std::min(255L, std::lround(exact / static_cast<double>(step)) * step);
            out << (k == 0 ? "" : " | ") << cost << " " << escaped(order[k].second);
        }
        out << "]";
    }

    void writeQuestion(const Group &g, const Question &q) {
        if (q.slot >= g.letterSlots) {
            const int offset = -(q.slot - g.letterSlots + 1);
            out << "(hist " << offset << " " << escaped(labels.name(g.labelIds[static_cast<size_t>(q.value)])) << " ";
            return;
        }
        const int offset = g.offsets[static_cast<size_t>(q.slot)];
        if (q.value == kOutside) {
            out << "(edge " << offset << " ";
        } else if (q.value == -1) {
            // Only the vowels the tree has as graphemes: the writer refuses others.
            out << "(grin " << offset << " {";
            for (const char *p = kVowels; *p != 0; ++p)
                if (letters.count(static_cast<uint8_t>(*p)) != 0) out << " " << *p;
            out << " } ";
        } else {
            out << "(gr " << offset << " " << letterName(q.value) << " ";
        }
    }

    // The best question over the examples, or none.
    bool bestQuestion(const Group &g, const std::vector<int> &examples, Question *pBest) const {
        const int L = static_cast<int>(g.labelIds.size());
        const int total = static_cast<int>(examples.size());
        std::vector<int> all(static_cast<size_t>(L), 0);
        for (int e : examples) all[static_cast<size_t>(g.label[static_cast<size_t>(e)])]++;
        const double before = splitEntropy(all.data(), L, total);
        double bestGain = 1e-9;
        bool found = false;
        std::vector<int> table;
        std::vector<int> valueTotal;
        std::vector<int> no(static_cast<size_t>(L));
        for (int slot = 0; slot < g.slots; ++slot) {
            const bool history = slot >= g.letterSlots;
            const int values = history ? L : kOutside + 1;
            table.assign(static_cast<size_t>(values) * L, 0);
            valueTotal.assign(static_cast<size_t>(values), 0);
            for (int e : examples) {
                const int v = g.values[static_cast<size_t>(e) * g.slots + slot];
                if (v < 0) continue;  // no history element there
                table[static_cast<size_t>(v) * L + g.label[static_cast<size_t>(e)]]++;
                valueTotal[static_cast<size_t>(v)]++;
            }
            auto consider = [&](const int *pYes, int yesCount, int value) {
                if (yesCount < options.minCount || total - yesCount < options.minCount) return;
                for (int k = 0; k < L; ++k) no[static_cast<size_t>(k)] = all[static_cast<size_t>(k)] - pYes[k];
                const double gain =
                    before - splitEntropy(pYes, L, yesCount) - splitEntropy(no.data(), L, total - yesCount);
                if (gain > bestGain) {
                    bestGain = gain;
                    *pBest = {slot, value};
                    found = true;
                }
            };
            for (int v = 0; v < values; ++v) {
                // Edges only within two letters, as before; grapheme 0 is no letter.
                if (!history && (v == 0 || (v == kOutside && std::abs(g.offsets[static_cast<size_t>(slot)]) > 2)))
                    continue;
                if (valueTotal[static_cast<size_t>(v)] == 0) continue;
                consider(&table[static_cast<size_t>(v) * L], valueTotal[static_cast<size_t>(v)], v);
            }
            if (!history && options.vowelSets) {
                std::vector<int> yes(static_cast<size_t>(L), 0);
                int yesCount = 0;
                for (const char *p = kVowels; *p != 0; ++p) {
                    const size_t v = static_cast<uint8_t>(*p);
                    for (int k = 0; k < L; ++k) yes[static_cast<size_t>(k)] += table[v * L + k];
                    yesCount += valueTotal[v];
                }
                if (yesCount > 0) consider(yes.data(), yesCount, -1);
            }
        }
        return found;
    }

    void grow(const Group &g, const std::vector<int> &examples, int depth) {
        bool pure = true;
        for (int e : examples) pure = pure && g.label[static_cast<size_t>(e)] == g.label[static_cast<size_t>(examples[0])];
        Question q;
        if (pure || depth > 60 || static_cast<int>(examples.size()) < 2 * options.minCount ||
            !bestQuestion(g, examples, &q)) {
            leaf(g, examples);
            return;
        }
        ++nodes;
        std::vector<int> yes;
        std::vector<int> no;
        for (int e : examples) (holds(g, q, e) ? yes : no).push_back(e);
        writeQuestion(g, q);
        grow(g, yes, depth + 1);
        out << "\n" << std::string(static_cast<size_t>(std::min(depth + 1, 40)), ' ');
        grow(g, no, depth + 1);
        out << ")";
    }
};

}  // namespace

bool parsePronunciations(const std::string &text, std::vector<Pronunciation> *pList, std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        Pronunciation p;
        if (tab != std::string::npos) {
            p.word = line.substr(0, tab);
            std::istringstream ph(line.substr(tab + 1));
            for (std::string s; ph >> s;) p.phonemes.push_back(s);
        }
        const bool plain = std::all_of(p.word.begin(), p.word.end(), [](char c) {
            return c != ' ' && c != '#' && c != '(' && c != ')' && c != '[' && c != ']' && c != '{' && c != '}' &&
                   c != '|';
        });
        if (p.word.empty() || p.phonemes.empty() || !plain) {
            *pError = "line " + std::to_string(number) + ": expected WORD<TAB>PHONEMES";
            return false;
        }
        pList->push_back(std::move(p));
    }
    return true;
}

bool parseDictionary(const std::string &text, std::vector<Pronunciation> *pList, std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.compare(0, 3, ";;;") == 0) continue;
        std::istringstream fields(line);
        Pronunciation p;
        fields >> p.word;
        for (std::string s; fields >> s;) p.phonemes.push_back(s);
        // "word(2)": the variant's number goes.
        if (p.word.size() > 3 && p.word.back() == ')') {
            const size_t open = p.word.rfind('(');
            if (open != std::string::npos && open > 0 && open + 2 < p.word.size() &&
                std::all_of(p.word.begin() + static_cast<long>(open) + 1, p.word.end() - 1,
                            [](char c) { return c >= '0' && c <= '9'; }))
                p.word.erase(open);
        }
        const bool plain = std::all_of(p.word.begin(), p.word.end(), [](char c) {
            return c != '#' && c != '(' && c != ')' && c != '[' && c != ']' && c != '{' && c != '}' && c != '|';
        });
        if (p.word.empty() || p.phonemes.empty() || !plain) {
            *pError = "line " + std::to_string(number) + ": expected WORD PHONEMES";
            return false;
        }
        pList->push_back(std::move(p));
    }
    return true;
}

bool train(const std::vector<Pronunciation> &list, const TrainOptions &options, std::string *pSource,
           std::string *pError, TrainReport *pReport) {
    if (options.contextWidth < 0 || options.contextWidth > 100 || options.historyWidth < 0 ||
        options.historyWidth > 100 || options.minCount < 1 || options.maxAlternatives < 1 ||
        options.costStep < 1 || options.costStep > 255) {
        *pError = "training options out of range";
        return false;
    }
    Labels labels;
    for (const Pronunciation &p : list) {
        for (const std::string &s : p.phonemes) labels.ids.emplace(s, 0);
    }
    for (auto &[name, id] : labels.ids) {
        id = static_cast<int>(labels.phonemes.size());
        labels.phonemes.push_back(name);
    }
    std::vector<std::vector<int>> codes(list.size());
    for (size_t w = 0; w < list.size(); ++w) {
        for (const std::string &s : list[w].phonemes) codes[w].push_back(labels.ids.at(s));
    }
    // Words that cannot be aligned are found in the first round and left out.
    std::vector<char> usable(list.size(), 1);
    std::vector<std::vector<int>> aligned(list.size());
    Costs costs(labels.count());
    for (int round = 0; round < kRounds; ++round) {
        Costs next(labels.count());
        next.first = false;
        for (size_t w = 0; w < list.size(); ++w) {
            if (usable[w] == 0) continue;
            if (!align(list[w].word, codes[w], labels, costs, &aligned[w])) {
                if (!options.skipUnaligned) {
                    *pError = "\"" + list[w].word + "\" has more than two phonemes per letter";
                    return false;
                }
                usable[w] = 0;
                continue;
            }
            for (size_t i = 0; i < aligned[w].size(); ++i) {
                const uint8_t letter = static_cast<uint8_t>(list[w].word[i]);
                next.counts[letter * static_cast<size_t>(labels.count()) + static_cast<size_t>(aligned[w][i])] += 1;
                next.totals[letter] += 1;
            }
        }
        costs = std::move(next);
    }
    TrainReport report;
    // Groups by letter, with every context slot filled in.
    std::map<uint8_t, Group> groups;
    std::set<std::string> used;
    const int width = options.contextWidth;
    std::vector<int> offsets;
    for (int o = 1; o <= width; ++o) {
        offsets.push_back(o);
        offsets.push_back(-o);
    }
    for (size_t w = 0; w < list.size(); ++w) {
        if (usable[w] == 0) {
            ++report.skipped;
            continue;
        }
        ++report.words;
        const std::string &word = list[w].word;
        used.insert(list[w].phonemes.begin(), list[w].phonemes.end());
        std::vector<int> history;  // global labels of the phonemes so far, latest last
        for (size_t i = 0; i < word.size(); ++i) {
            Group &g = groups[static_cast<uint8_t>(word[i])];
            if (g.slots == 0) {
                g.offsets = offsets;
                g.letterSlots = static_cast<int>(offsets.size());
                g.slots = g.letterSlots + options.historyWidth;
            }
            for (int o : offsets) {
                const long j = static_cast<long>(i) + o;
                g.values.push_back(static_cast<int16_t>(
                    j < 0 || j >= static_cast<long>(word.size()) ? kOutside : static_cast<uint8_t>(word[static_cast<size_t>(j)])));
            }
            // History slots hold global labels for now; made local below.
            for (int h = 1; h <= options.historyWidth; ++h) {
                const long j = static_cast<long>(history.size()) - h;
                g.values.push_back(static_cast<int16_t>(j < 0 ? -1 : 0));
                g.labelIds.push_back(j < 0 ? -1 : history[static_cast<size_t>(j)]);  // scratch
            }
            g.label.push_back(aligned[w][i]);
            if (aligned[w][i] != 0) history.push_back(aligned[w][i]);
        }
    }
    if (report.words == 0) {
        *pError = "no word to train on";
        return false;
    }
    // Local label ids: labels of the group's examples first (history values
    // share them; a history label the group never produces gets one too).
    for (auto &[letter, g] : groups) {
        std::vector<int> scratch;
        scratch.swap(g.labelIds);
        std::map<int, int> local;
        for (int &l : g.label) l = local.emplace(l, static_cast<int>(local.size())).first->second;
        const size_t n = g.label.size();
        for (size_t e = 0; e < n; ++e) {
            for (int h = 0; h < options.historyWidth; ++h) {
                const int global = scratch[e * static_cast<size_t>(options.historyWidth) + static_cast<size_t>(h)];
                int16_t &v = g.values[e * static_cast<size_t>(g.slots) + static_cast<size_t>(g.letterSlots + h)];
                v = global < 0 ? -1 : static_cast<int16_t>(local.emplace(global, static_cast<int>(local.size())).first->second);
            }
        }
        g.labelIds.assign(local.size(), 0);
        for (const auto &[global, id] : local) g.labelIds[static_cast<size_t>(id)] = global;
    }
    Grower grower(options, labels);
    for (const auto &[letter, g] : groups) grower.letters.insert(letter);
    std::ostringstream &out = grower.out;
    out << "# Grown by the decision-tree trainer from " << report.words << " words.\n";
    out << "graphemes #";
    for (const auto &[letter, g] : groups) out << " " << std::string(1, static_cast<char>(letter));
    out << "\nphonemes";
    for (const std::string &p : used) out << " " << p;
    out << "\nparam threshold 200\nparam beam 200\nparam keeprepeats 1\nparam transcriptions 5\n";
    out << "param scale 1000\ntree\n";
    int open = 0;
    for (const auto &[letter, g] : groups) {
        std::vector<int> all(g.label.size());
        for (size_t e = 0; e < all.size(); ++e) all[e] = static_cast<int>(e);
        out << "(cur " << letterName(letter) << " ";
        grower.grow(g, all, 1);
        out << "\n";
        ++open;
        grower.nodes += 1;
    }
    out << "[0 -]" << std::string(static_cast<size_t>(open), ')') << "\n";
    report.nodes = grower.nodes + 1;
    *pSource = out.str();
    if (pReport != nullptr) *pReport = report;
    return true;
}

}  // namespace detrw
