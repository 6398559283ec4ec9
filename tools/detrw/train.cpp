// Decision-tree trainer: letter-to-phoneme alignment and greedy tree growth.
//
// Alignment: every letter takes none, one or two phonemes; a dynamic
// programme finds the cheapest alignment of each word under label costs that
// are re-estimated from the previous round's alignments (hard expectation-
// maximisation, a fixed number of rounds). Growth: the aligned letters are
// grouped by letter; each group's tree splits on the question (a letter or a
// word edge at an offset) that lowers the label entropy most, until a leaf
// is pure or no question helps. Everything runs in a fixed order over
// ordered containers, so a list always gives the same tree.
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

using Label = std::string;  // phonemes joined by '+', "-" for none

constexpr int kRounds = 6;

struct Example {
    const std::string *pWord;
    int position;
    Label label;
};

// Label costs per letter: -ln of the smoothed relative frequency.
struct Costs {
    std::map<char, std::map<Label, double>> counts;
    std::map<char, double> totals;
    bool first = true;
    double cost(char letter, const Label &label, size_t phonemes) const {
        if (first) return phonemes == 0 ? 2.0 : phonemes == 1 ? 1.0 : 3.0;
        const auto it = counts.find(letter);
        double c = 0;
        double total = 0;
        if (it != counts.end()) {
            const auto jt = it->second.find(label);
            if (jt != it->second.end()) c = jt->second;
            total = totals.at(letter);
        }
        return -std::log((c + 0.01) / (total + 1.0)) + (phonemes == 2 ? 1.0 : 0.0);
    }
};

Label join(const std::vector<std::string> &phonemes, size_t from, size_t count) {
    if (count == 0) return "-";
    Label out = phonemes[from];
    for (size_t k = 1; k < count; ++k) out += "+" + phonemes[from + k];
    return out;
}

// The cheapest alignment of one word; false when none exists.
bool align(const Pronunciation &p, const Costs &costs, std::vector<Label> *pLabels) {
    const size_t n = p.word.size();
    const size_t m = p.phonemes.size();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::vector<double>> best(n + 1, std::vector<double>(m + 1, inf));
    std::vector<std::vector<int>> step(n + 1, std::vector<int>(m + 1, -1));
    best[0][0] = 0;
    for (size_t i = 1; i <= n; ++i) {
        for (size_t j = 0; j <= m; ++j) {
            for (int k = 0; k <= 2 && static_cast<size_t>(k) <= j; ++k) {
                const double prev = best[i - 1][j - k];
                if (prev == inf) continue;
                const double c = prev + costs.cost(p.word[i - 1], join(p.phonemes, j - k, k), k);
                if (c < best[i][j]) {
                    best[i][j] = c;
                    step[i][j] = k;
                }
            }
        }
    }
    if (best[n][m] == inf) return false;
    pLabels->assign(n, "-");
    for (size_t i = n, j = m; i > 0; --i) {
        const int k = step[i][j];
        (*pLabels)[i - 1] = join(p.phonemes, j - k, k);
        j -= k;
    }
    return true;
}

double entropy(const std::map<Label, int> &counts, int total) {
    double h = 0;
    for (const auto &[label, c] : counts) {
        const double q = static_cast<double>(c) / total;
        h -= c * std::log(q);
    }
    return h;
}

struct Candidate {
    int type;  // 5 letter at offset, 2 word edge at offset
    int offset;
    char letter;
};

bool holds(const Candidate &q, const Example &e) {
    const long i = static_cast<long>(e.position) + q.offset;
    const long n = static_cast<long>(e.pWord->size());
    if (q.type == 2) return q.offset < 0 ? i < 0 : i >= n;
    return i >= 0 && i < n && (*e.pWord)[i] == q.letter;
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

std::string letterName(char c) { return escaped(std::string(1, c)); }

struct Grower {
    explicit Grower(const TrainOptions &o) : options(o) {}
    const TrainOptions &options;
    std::ostringstream out;

    void leaf(const std::vector<const Example *> &examples) {
        std::map<Label, int> counts;
        for (const Example *e : examples) counts[e->label]++;
        std::vector<std::pair<int, Label>> order;
        for (const auto &[label, c] : counts) order.emplace_back(-c, label);
        std::sort(order.begin(), order.end());
        const int top = -order[0].first;
        out << "[";
        for (size_t k = 0; k < order.size() && static_cast<int>(k) < options.maxAlternatives; ++k) {
            const int c = -order[k].first;
            const int cost = std::min(255, static_cast<int>(std::lround(50.0 * std::log(static_cast<double>(top) / c))));
            out << (k == 0 ? "" : " | ") << cost << " " << escaped(order[k].second);
        }
        out << "]";
    }

    void grow(const std::vector<const Example *> &examples, int depth) {
        std::map<Label, int> counts;
        for (const Example *e : examples) counts[e->label]++;
        const int total = static_cast<int>(examples.size());
        if (counts.size() <= 1 || depth > 60) {
            leaf(examples);
            return;
        }
        const double before = entropy(counts, total);
        std::vector<Candidate> candidates;
        for (int o = 1; o <= options.contextWidth; ++o) {
            for (int sign : {1, -1}) {
                const int offset = sign * o;
                std::set<char> letters;
                for (const Example *e : examples) {
                    const long i = static_cast<long>(e->position) + offset;
                    if (i >= 0 && i < static_cast<long>(e->pWord->size())) letters.insert((*e->pWord)[i]);
                }
                if (o <= 2) candidates.push_back({2, offset, 0});
                for (char c : letters) candidates.push_back({5, offset, c});
            }
        }
        double bestGain = 1e-9;
        const Candidate *pBest = nullptr;
        for (const Candidate &q : candidates) {
            std::map<Label, int> yes;
            std::map<Label, int> no;
            int yesCount = 0;
            for (const Example *e : examples) {
                if (holds(q, *e)) {
                    yes[e->label]++;
                    ++yesCount;
                } else {
                    no[e->label]++;
                }
            }
            if (yesCount == 0 || yesCount == total) continue;
            const double gain = before - entropy(yes, yesCount) - entropy(no, total - yesCount);
            if (gain > bestGain) {
                bestGain = gain;
                pBest = &q;
            }
        }
        if (pBest == nullptr) {
            leaf(examples);
            return;
        }
        std::vector<const Example *> yes;
        std::vector<const Example *> no;
        for (const Example *e : examples) (holds(*pBest, *e) ? yes : no).push_back(e);
        if (pBest->type == 2) {
            out << "(edge " << pBest->offset << " ";
        } else {
            out << "(gr " << pBest->offset << " " << letterName(pBest->letter) << " ";
        }
        grow(yes, depth + 1);
        out << "\n" << std::string(static_cast<size_t>(std::min(depth + 1, 40)), ' ');
        grow(no, depth + 1);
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

bool train(const std::vector<Pronunciation> &list, const TrainOptions &options, std::string *pSource,
           std::string *pError) {
    Costs costs;
    std::vector<std::vector<Label>> labels(list.size());
    for (int round = 0; round < kRounds; ++round) {
        Costs next;
        next.first = false;
        for (size_t w = 0; w < list.size(); ++w) {
            if (!align(list[w], costs, &labels[w])) {
                *pError = "\"" + list[w].word + "\" has more than two phonemes per letter";
                return false;
            }
            for (size_t i = 0; i < labels[w].size(); ++i) {
                next.counts[list[w].word[i]][labels[w][i]] += 1;
                next.totals[list[w].word[i]] += 1;
            }
        }
        costs = next;
    }
    std::map<char, std::vector<Example>> groups;
    std::set<std::string> phonemes;
    for (size_t w = 0; w < list.size(); ++w) {
        for (size_t i = 0; i < list[w].word.size(); ++i)
            groups[list[w].word[i]].push_back({&list[w].word, static_cast<int>(i), labels[w][i]});
        phonemes.insert(list[w].phonemes.begin(), list[w].phonemes.end());
    }
    Grower g(options);
    g.out << "# Grown by the decision-tree trainer from " << list.size() << " words.\n";
    g.out << "graphemes #";
    for (const auto &[letter, examples] : groups) g.out << " " << std::string(1, letter);
    g.out << "\nphonemes";
    for (const std::string &p : phonemes) g.out << " " << p;
    g.out << "\nparam threshold 200\nparam beam 200\nparam keeprepeats 1\nparam transcriptions 5\n";
    g.out << "param scale 1000\ntree\n";
    int open = 0;
    for (const auto &[letter, examples] : groups) {
        std::vector<const Example *> refs;
        for (const Example &e : examples) refs.push_back(&e);
        g.out << "(cur " << letterName(letter) << " ";
        g.grow(refs, 1);
        g.out << "\n";
        ++open;
    }
    g.out << "[0 -]" << std::string(static_cast<size_t>(open), ')') << "\n";
    *pSource = g.out.str();
    return true;
}

}  // namespace detrw
