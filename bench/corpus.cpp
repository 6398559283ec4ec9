// nlex-bench-corpus: writes the benchmarks' English corpus, one sentence a
// line.
//
// The corpus is real running English that every Debian machine has: the
// licence texts in /usr/share/common-licenses, cut into sentences, followed
// by sentences made from fixed templates that carry what a front end must
// normalise (numbers, amounts, dates, times, ordinals and abbreviations).
// Everything is deterministic: the same licence files give the same corpus,
// so runs on different machines of one Debian release compare.
//
//   nlex-bench-corpus [--licenses DIR] OUT
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

// The licence texts read, in this order (the links without a version are
// left out; a sentence that an earlier text already gave is taken once).
constexpr const char *kLicenceFiles[] = {"GPL-3",    "GPL-2",   "GPL-1",    "LGPL-3",  "LGPL-2.1", "LGPL-2",
                                         "GFDL-1.3", "GFDL-1.2", "Apache-2.0", "MPL-2.0", "MPL-1.1", "Artistic",
                                         "CC0-1.0",  "BSD"};

constexpr size_t kMinWords = 3;
constexpr size_t kMaxWords = 80;

size_t countWords(const std::string &s) {
    size_t n = 0;
    bool inWord = false;
    for (char c : s) {
        const bool blank = c == ' ';
        if (!blank && !inWord) ++n;
        inWord = !blank;
    }
    return n;
}

// A sentence the front end is given: printable ASCII, no markup, mail
// address or link (those belong to other benchmarks), and of a reading
// length.
bool acceptable(const std::string &s) {
    if (s.find("://") != std::string::npos || s.find("www.") != std::string::npos) return false;
    for (unsigned char c : s) {
        if (c < 0x20 || c > 0x7E) return false;
        if (c == '<' || c == '>' || c == '@' || c == '\\' || c == '_' || c == '*' || c == '|' || c == '`') return false;
    }
    bool hasLetter = false;
    for (unsigned char c : s) hasLetter = hasLetter || std::isalpha(c) != 0;
    const size_t words = countWords(s);
    return hasLetter && words >= kMinWords && words <= kMaxWords;
}

// Paragraphs: runs of non-blank lines joined by single blanks.
std::vector<std::string> paragraphs(const std::string &text) {
    std::vector<std::string> out;
    std::string cur;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        for (char &c : line)
            if (c == '\t' || c == '\r' || c == '\f') c = ' ';
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        if (blank) {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            if (!cur.empty()) cur += ' ';
            cur += line;
        }
        pos = end + 1;
    }
    if (!cur.empty()) out.push_back(cur);
    for (std::string &p : out) {
        std::string squeezed;
        for (char c : p) {
            if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
            squeezed += c;
        }
        while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
        p = squeezed;
    }
    return out;
}

// A sentence ends at '.', '!' or '?' (after any closing quotes or
// brackets) followed by a blank and a capital letter, a digit or an opening
// quote or bracket, and at the end of its paragraph. A full stop after a
// single letter or a number ("a. the", "2. Basic") is a list mark, not an
// end, and is cut with the sentence it opens.
std::vector<std::string> sentences(const std::string &para) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < para.size(); ++i) {
        const char c = para[i];
        if (c != '.' && c != '!' && c != '?') continue;
        size_t j = i + 1;
        while (j < para.size() && (para[j] == '"' || para[j] == '\'' || para[j] == ')')) ++j;
        if (j + 1 >= para.size() || para[j] != ' ') continue;
        const unsigned char next = static_cast<unsigned char>(para[j + 1]);
        if (!(std::isupper(next) || std::isdigit(next) || next == '"' || next == '(')) continue;
        out.push_back(para.substr(start, j - start));
        start = j + 1;
    }
    if (start < para.size()) out.push_back(para.substr(start));
    // A leading list mark ("1.", "(a)", "a)", "0.") is dropped from its
    // sentence, and so is the mark of the next item that ends one
    // ("... this document. b.").
    for (std::string &s : out) {
        const size_t blank = s.rfind(' ');
        if (blank != std::string::npos && blank >= 1 && s[blank - 1] == '.' && s.size() - blank <= 4 &&
            s.back() == '.') {
            bool mark = true;
            for (size_t k = blank + 1; k + 1 < s.size(); ++k)
                mark = mark && (std::islower(static_cast<unsigned char>(s[k])) ||
                                std::isdigit(static_cast<unsigned char>(s[k])));
            if (mark) s.erase(blank);
        }
        size_t k = 0;
        while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) || s[k] == '.')) ++k;
        if (k > 0 && k < s.size() && s[k] == ' ' && s[k - 1] == '.') s.erase(0, k + 1);
        if (s.size() > 4 && s[0] == '(' && s[2] == ')' && s[3] == ' ') s.erase(0, 4);
        if (s.size() > 3 && std::islower(static_cast<unsigned char>(s[0])) && s[1] == ')' && s[2] == ' ')
            s.erase(0, 3);
    }
    return out;
}

// A small deterministic generator (a 64-bit linear congruence), so the
// template sentences are the same on every machine.
struct Lcg {
    uint64_t state;
    uint32_t next(uint32_t bound) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>((state >> 33) % bound);
    }
};

template <size_t N>
const char *pick(Lcg &g, const char *const (&list)[N]) {
    return list[g.next(N)];
}

constexpr const char *kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char *kNames[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson", "Clark", "Walker", "Hall"};
constexpr const char *kTitles[] = {"Dr.", "Mr.", "Mrs.", "Prof.", "St."};
constexpr const char *kStreets[] = {"Main St.", "Oak Ave.", "Park Rd.", "High St.", "Mill Ln."};
constexpr const char *kThings[] = {"copies", "licences", "packages", "programs", "files", "libraries", "patches"};
constexpr const char *kUnits[] = {"km", "kg", "cm", "mm", "lb", "ft"};
constexpr const char *kOrdinals[] = {"1st", "2nd", "3rd", "4th", "5th", "11th", "21st", "32nd", "103rd"};
constexpr const char *kWeekdays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

std::string num(uint32_t v) { return std::to_string(v); }

// A number with thousands separators.
std::string grouped(uint32_t v) {
    const std::string digits = std::to_string(v);
    std::string s;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

std::string cents(Lcg &g) {
    const uint32_t c = g.next(100);
    return (c < 10 ? "0" : "") + num(c);
}

std::string templated(Lcg &g, uint32_t kind) {
    const std::string name = std::string(pick(g, kTitles)) + " " + pick(g, kNames);
    switch (kind % 10) {
        case 0:
            return "On " + std::string(pick(g, kMonths)) + " " + num(1 + g.next(28)) + ", " + num(1950 + g.next(75)) +
                   " the committee approved " + grouped(1000 + g.next(900000)) + " new " + pick(g, kThings) + ".";
        case 1:
            return name + " paid $" + num(1 + g.next(999)) + "." + cents(g) + " for " + num(2 + g.next(40)) + " " +
                   pick(g, kThings) + " at " + num(1 + g.next(12)) + ":" + num(10 + g.next(50)) + " p.m.";
        case 2:
            return "The office at " + num(1 + g.next(999)) + " " + pick(g, kStreets) + " opens on " +
                   pick(g, kWeekdays) + " at " + num(7 + g.next(4)) + " a.m. and closes at " + num(4 + g.next(4)) +
                   " p.m.";
        case 3:
            return "Version " + num(1 + g.next(9)) + "." + num(g.next(20)) + " was released on " + num(1 + g.next(12)) +
                   "/" + num(1 + g.next(28)) + "/" + num(2000 + g.next(26)) + " with " + num(2 + g.next(300)) +
                   " fixes.";
        case 4:
            return "The " + std::string(pick(g, kOrdinals)) + " edition lists " + grouped(10000 + g.next(9000000)) +
                   " words in " + num(2 + g.next(60)) + " chapters.";
        case 5:
            return "The road is " + num(1 + g.next(500)) + " " + pick(g, kUnits) + " long and rises " +
                   num(1 + g.next(90)) + "% over the last " + num(2 + g.next(20)) + " " + pick(g, kUnits) + ".";
        case 6:
            return "Please call " + name + " on " + num(200 + g.next(800)) + "-" + num(100 + g.next(900)) + "-" +
                   num(1000 + g.next(9000)) + " before " + pick(g, kMonths) + " " + pick(g, kOrdinals) + ".";
        case 7:
            return "In " + num(1900 + g.next(126)) + " about " + num(1 + g.next(99)) + "." + num(g.next(10)) +
                   " percent of the " + grouped(1000 + g.next(90000000)) + " people lived within " +
                   num(2 + g.next(50)) + " miles of the coast.";
        case 8:
            return name + " and " + pick(g, kTitles) + " " + pick(g, kNames) + " met on " + pick(g, kWeekdays) +
                   ", " + num(1 + g.next(28)) + " " + pick(g, kMonths) + " " + num(1990 + g.next(36)) + ", e.g. to sign the " +
                   pick(g, kThings) + " agreement No. " + num(1 + g.next(500)) + ".";
        default:
            return "The temperature fell from " + num(10 + g.next(30)) + " to " + num(g.next(10)) +
                   " degrees between 6:" + num(10 + g.next(50)) + " and 9:" + num(10 + g.next(50)) + " on the " +
                   pick(g, kOrdinals) + " of " + pick(g, kMonths) + ".";
    }
}

constexpr uint32_t kTemplateSentences = 1100;

}  // namespace

int main(int argc, char **argv) {
    std::string dir = "/usr/share/common-licenses";
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--licenses" && i + 1 < argc) {
            dir = argv[++i];
        } else if (out.empty() && !a.empty() && a[0] != '-') {
            out = a;
        } else {
            std::fprintf(stderr, "usage: nlex-bench-corpus [--licenses DIR] OUT\n");
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: nlex-bench-corpus [--licenses DIR] OUT\n");
        return 2;
    }

    std::vector<std::string> corpus;
    std::set<std::string> seen;
    size_t filesRead = 0;
    for (const char *name : kLicenceFiles) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        if (!in) continue;
        ++filesRead;
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string &p : paragraphs(text))
            for (const std::string &s : sentences(p))
                if (acceptable(s) && seen.insert(s).second) corpus.push_back(s);
    }
    if (filesRead == 0) {
        std::fprintf(stderr, "nlex-bench-corpus: no licence text in %s\n", dir.c_str());
        return 1;
    }
    Lcg g{20260101};
    for (uint32_t k = 0; k < kTemplateSentences; ++k) {
        const std::string s = templated(g, k);
        if (seen.insert(s).second) corpus.push_back(s);
    }

    std::FILE *f = std::fopen(out.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "nlex-bench-corpus: cannot write %s\n", out.c_str());
        return 1;
    }
    size_t words = 0;
    for (const std::string &s : corpus) {
        std::fprintf(f, "%s\n", s.c_str());
        words += countWords(s);
    }
    const bool ok = std::fclose(f) == 0;
    std::printf("nlex-bench-corpus: %zu sentences, %zu words from %zu licence texts -> %s\n", corpus.size(), words,
                filesRead, out.c_str());
    return ok ? 0 : 1;
}
