// The package builder: manifest and tables read, dictionaries compiled,
// entries written in the package layout the library reads from its host
// stream (magic, version, entry count, then per entry its name, data and
// the closing region record).
#include "pkgbuild/pkgbuild.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "cpgen/cpgen.h"
#include "depesasm/depesasm.h"
#include "detrw/detrw.h"
#include "dictc/dictc.h"
#include "phmpw/phmpw.h"
#include "ppc/ppc.h"
#include "toknc/toknc.h"
#include "rettt_c/retttc.h"
#include "udict/udict.h"
#include "runtime/strutil.h"

namespace pkgbuild {

namespace {

// The byte that joins a key to the number of its further values.
constexpr char kValueContinuation = 0x17;

// Low byte first. Higher bits are dropped without notice, so the value must fit; checkEntry
// ensures this for the entries of a manifest.
void putU16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Binary mode keeps the bytes exactly as stored, which raw entries need. The text parsers drop a
// '\r' at the line end themselves.
bool readFile(const std::filesystem::path &path, std::string *pText) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *pText = s.str();
    return true;
}

// Where a manifest's source files are: beside the manifest, or, for a
// relative name that is not there, in the first search directory that has
// it (tables the build generates).
struct SourceDir {
    // The directory that holds the manifest, not the path of the manifest itself.
    std::filesystem::path manifest;
    const std::vector<std::string> *pSearch = nullptr;
    // An absolute name replaces the directory when joined, so `beside` is then the name itself and
    // the search is skipped.
    std::filesystem::path operator/(const std::string &file) const {
        const std::filesystem::path beside = manifest / file;
        if (pSearch == nullptr || std::filesystem::path(file).is_absolute() || std::filesystem::exists(beside))
            return beside;
        for (const std::string &d : *pSearch) {
            const std::filesystem::path there = std::filesystem::path(d) / file;
            if (std::filesystem::exists(there)) return there;
        }
        // A file found nowhere still gives the path beside the manifest, so the caller's "cannot
        // read" message names that place.
        return beside;
    }
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescape(const std::string &in, std::string *pOut) {
    pOut->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            *pOut += in[i];
            continue;
        }
        if (++i >= in.size()) return false;
        switch (in[i]) {
            case 't': *pOut += '\t'; break;
            case 'n': *pOut += '\n'; break;
            case '\\': *pOut += '\\'; break;
            case 'x': {
                // Here i stands on the 'x'. A digit past the end counts as -1, just like a wrong
                // one, so "\x4" and "\x4g" fail alike, while "\x41" gives 4 * 16 + 1 = 65.
                const int hi = i + 1 < in.size() ? hexDigit(in[i + 1]) : -1;
                const int lo = i + 2 < in.size() ? hexDigit(in[i + 2]) : -1;
                if (hi < 0 || lo < 0) return false;
                *pOut += static_cast<char>(hi * 16 + lo);
                // Leaves i on the second digit; the loop's own increment then moves past it.
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

// Splits at white space, so names and paths in a manifest cannot contain blanks, and a '\r' at the
// line end disappears.
std::vector<std::string> fields(const std::string &line) {
    std::istringstream s(line);
    std::vector<std::string> out;
    for (std::string f; s >> f;) out.push_back(f);
    return out;
}

// A key's first value under the key itself, the later ones under the key
// with 0x17 and their number.
std::vector<std::pair<std::string, std::string>> storedPairs(
    const std::vector<std::pair<std::string, std::string>> &pairs) {
    std::map<std::string, int> seen;
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &[key, value] : pairs) {
        // The count before the increment is 0 for a key's first value. Pairs a=x, b=y, a=z become
        // a=x, b=y and, under "a", 0x17, "1", the value z, in the order given.
        const int n = seen[key]++;
        out.emplace_back(n == 0 ? key : key + kValueContinuation + std::to_string(n), value);
    }
    return out;
}

// The largest name and data the package's u16 and u32 length fields hold.
constexpr size_t kMaxNameLength = 0xFFFF;
constexpr uint64_t kMaxDataSize = 0xFFFFFFFFu;

// An entry the library would refuse or never find: empty data (the library
// refuses the whole package), a name or data too long for its length field,
// or a stored name an earlier line already gave (a look-up finds only the
// first). `pFirstLine` maps each stored name to the line that made it.
bool checkEntry(const PackageEntry &entry, int line, std::map<std::string, int> *pFirstLine, std::string *pError) {
    if (entry.data.empty()) {
        *pError = "the entry \"" + entry.name + "\" is empty (the library refuses a package with an empty entry)";
        return false;
    }
    if (entry.name.size() > kMaxNameLength || entry.data.size() > kMaxDataSize) {
        *pError = "the entry \"" + entry.name.substr(0, 64) + "\" is too large for the package";
        return false;
    }
    // emplace leaves an existing name as it is, so `it` then points to the earlier line, which the
    // message quotes.
    const auto [it, inserted] = pFirstLine->emplace(entry.name, line);
    if (!inserted) {
        *pError = "duplicate entry name \"" + entry.name + "\" (first on line " + std::to_string(it->second) + ")";
        return false;
    }
    return true;
}

// What earlier lines set for the entries after them.
struct Settings {
    // One of these lives for a whole manifest. A separator line changes it for the sysdct lines
    // that follow, not for those already compiled.
    uint8_t separator = ',';
};

// Each source becomes either a dictionary or a raw block. Both lists are gathered first and
// compiled together at the end into the data of one entry.
bool sysdctEntry(const SourceDir &dir, const std::vector<std::string> &args, const Settings &settings,
                 PackageEntry *pEntry, std::string *pError) {
    std::vector<dictc::Dictionary> dicts;
    std::vector<dictc::Block> blocks;
    for (size_t i = 2; i < args.size(); ++i) {
        // The first '=' divides the argument, so a file name may contain further ones. At position
        // 0 the name before it would be empty.
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            *pError = "expected DICT=FILE, got \"" + args[i] + "\"";
            return false;
        }
        std::string file = args[i].substr(eq + 1);
        // block:NAME=FILE: a raw block holding the file's bytes.
        constexpr std::string_view kBlock = "block:";
        // Only the part before '=' is tested for the prefix. In "block:foo=bar" the '=' is at 9,
        // so the name is the 9 - 6 = 3 characters from position 6, "foo".
        if (std::string_view(args[i]).substr(0, eq).starts_with(kBlock)) {
            dictc::Block block;
            block.name = args[i].substr(kBlock.size(), eq - kBlock.size());
            if (block.name.empty() || !readFile(dir / file, &block.data)) {
                *pError = block.name.empty() ? "expected block:NAME=FILE, got \"" + args[i] + "\""
                                             : "cannot read " + (dir / file).string();
                return false;
            }
            blocks.push_back(std::move(block));
            continue;
        }
        // Has a side effect: when the suffix matches, it is also cut from `file`, so what remains
        // is the real file name. A name made of the suffix alone does not match.
        auto form = [&](std::string_view suffix) {
            if (file.size() <= suffix.size() || !file.ends_with(suffix)) return false;
            file.resize(file.size() - suffix.size());
            return true;
        };
        const bool hexKeys = form(":utf16hex");
        // Testing hexKeys first means that at most one form is cut from the name.
        const bool cp936Keys = !hexKeys && form(":cp936");
        std::string text;
        if (!readFile(dir / file, &text)) {
            *pError = "cannot read " + (dir / file).string();
            return false;
        }
        dictc::Dictionary d;
        d.name = args[i].substr(0, eq);
        d.options.separator = settings.separator;
        std::vector<std::pair<std::string, std::string>> pairs;
        if (!parseTable(text, &pairs, pError)) {
            *pError = file + ": " + *pError;
            return false;
        }
        // Keys are converted before storedPairs runs. The 0x17 and the number must follow the
        // converted key as plain bytes, and repeated keys are counted in their converted form.
        if (hexKeys) {
            for (auto &pair : pairs) {
                std::string key;
                if (!utf16HexKey(pair.first, &key)) {
                    *pError = file + ": the key \"" + pair.first + "\" is not UTF-8 text";
                    return false;
                }
                pair.first = key;
            }
        }
        if (cp936Keys) {
            for (auto &pair : pairs) {
                std::string key;
                if (!cpgen::cp936Text(pair.first, &key, pError)) {
                    *pError = file + ": " + *pError;
                    return false;
                }
                pair.first = key;
            }
        }
        // From here on keys are unique within the dictionary unless the table itself contains a
        // key with the continuation byte.
        d.entries = storedPairs(pairs);
        dicts.push_back(std::move(d));
    }
    dictc::Entry compiled;
    if (!dictc::compile(dicts, blocks, &compiled, pError)) return false;
    pEntry->data = std::move(compiled.bytes);
    return true;
}

// A decision-tree file from tree sources or pronunciation lists.
bool detrEntry(const SourceDir &dir, const std::vector<std::string> &args, PackageEntry *pEntry,
               std::string *pError) {
    // A trained source takes one step more than a written one: the pronunciations are turned into
    // tree source text, which then goes through the same parser and writer as a tree file.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> models;
    for (size_t i = 2; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos || eq == 0) {
            *pError = "expected TREE=SOURCE, got \"" + args[i] + "\"";
            return false;
        }
        std::string file = args[i].substr(eq + 1);
        // rfind from position 0 can only match at the start, so this is a prefix test; 6 is the
        // length of "train:".
        const bool trained = file.rfind("train:", 0) == 0;
        if (trained) file = file.substr(6);
        std::string text;
        if (!readFile(dir / file, &text)) {
            *pError = "cannot read " + (dir / file).string();
            return false;
        }
        // Holds the file's own text unless training replaces it.
        std::string source = text;
        std::vector<detrw::Pronunciation> list;
        // The order of the tests matters: for a plain tree nothing is parsed as a list, and train
        // runs only on a list that was read without error.
        if (trained && (!detrw::parsePronunciations(text, &list, pError) || !detrw::train(list, {}, &source, pError))) {
            *pError = file + ": " + *pError;
            return false;
        }
        detrw::TreeSource tree;
        std::vector<uint8_t> block;
        if (!detrw::parseTreeSource(source, &tree, pError) || !detrw::writeModel(tree, &block, pError)) {
            *pError = file + ": " + *pError;
            return false;
        }
        models.emplace_back(args[i].substr(0, eq), std::move(block));
    }
    return detrw::writeDetrFile(models, &pEntry->data, pError);
}

// One instruction; *pMade tells whether it made an entry.
bool manifestLine(const SourceDir &dir, const std::vector<std::string> &args, Settings *pSettings,
                  PackageEntry *pEntry, bool *pMade, std::string *pError) {
    *pMade = false;
    // Handled before *pMade is set, because this line only changes the settings and checkEntry
    // must not see its empty entry.
    if (args[0] == "separator" && args.size() == 2) {
        // Anything but exactly two characters becomes -1 and is refused. "2c" gives 2 * 16 + 12 =
        // 44, the comma that is also the default.
        const int hi = args[1].size() == 2 ? hexDigit(args[1][0]) : -1;
        const int lo = args[1].size() == 2 ? hexDigit(args[1][1]) : -1;
        if (hi < 0 || lo < 0) {
            *pError = "expected the separator as two hexadecimal digits";
            return false;
        }
        pSettings->separator = static_cast<uint8_t>(hi * 16 + lo);
        return true;
    }
    *pMade = true;
    // Three words at least, so sysdctEntry and detrEntry, which read sources from index 2 on, have
    // one or more to work with.
    if (args.size() < 3) {
        *pError = "expected an instruction, a name and its sources";
        return false;
    }
    // Set before the data is made, and in the stored form, so that checkEntry compares names as
    // they will stand in the package.
    pEntry->name = storedName(args[1]);
    if (args[0] == "entry" && args.size() == 3) {
        std::string text;
        if (!readFile(dir / args[2], &text)) {
            *pError = "cannot read " + (dir / args[2]).string();
            return false;
        }
        // The bytes go in unchanged, with no parsing or line-end handling.
        pEntry->data.assign(text.begin(), text.end());
        return true;
    }
    if (args[0] == "sysdct") return sysdctEntry(dir, args, *pSettings, pEntry, pError);
    // Instructions that compile one source file into the entry's data; a row
    // with a form takes the file as FILE:FORM (and comes before the plain row).
    using Compile = bool (*)(const std::string &text, std::vector<uint8_t> *pData, std::string *pError);
    // Rows are tried from the top and the first that matches decides. The lambdas capture nothing,
    // so they convert to the plain function pointer `compile`.
    static const struct {
        const char *pName;
        const char *pForm;
        Compile compile;
    } kCompilers[] = {
        {"ppdata", nullptr, [](const std::string &t, std::vector<uint8_t> *d, std::string *e) { return ppc::compileText(t, d, e); }},
        {"tokn", nullptr, [](const std::string &t, std::vector<uint8_t> *d, std::string *e) { return toknc::compileText(t, d, e); }},
        {"udict", ":edct",
         [](const std::string &t, std::vector<uint8_t> *d, std::string *e) {
             // The two udict rows differ only in this option. The report is filled in by the
             // compiler and dropped; errors travel through `e`.
             udict::Options options;
             options.kind = udict::Kind::Edct;
             udict::Report report;
             return udict::compileText(t, options, d, &report, e);
         }},
        {"udict", nullptr,
         [](const std::string &t, std::vector<uint8_t> *d, std::string *e) {
             udict::Report report;
             return udict::compileText(t, {}, d, &report, e);
         }},
        {"rettt", nullptr, [](const std::string &t, std::vector<uint8_t> *d, std::string *e) { return retttc::compile(t, d, e); }},
        {"depes", nullptr, [](const std::string &t, std::vector<uint8_t> *d, std::string *e) { return depesasm::assemble(t, d, e); }},
        {"phmp", nullptr,
         [](const std::string &t, std::vector<uint8_t> *d, std::string *e) {
             // A fresh object for each entry: parseSource adds to what it is given, and the
             // version keeps its default.
             phmpw::PhonemeMapFile maps;
             return phmpw::parseSource(t, &maps, e) && phmpw::writeFile(maps, d, e);
         }},
    };
    for (const auto &c : kCompilers) {
        if (args[0] != c.pName || args.size() != 3) continue;
        std::string source = args[2];
        if (c.pForm != nullptr) {
            const std::string_view form = c.pForm;
            // A file without the form's suffix goes on to the next row, so "words:edct" is
            // compiled from "words" by this row and "words" alone by the plain one.
            if (source.size() <= form.size() || !source.ends_with(form)) continue;
            source.resize(source.size() - form.size());
        }
        std::string text;
        if (!readFile(dir / source, &text)) {
            *pError = "cannot read " + (dir / source).string();
            return false;
        }
        // Kept apart from *pError so that the source's name can be put in front of it.
        std::string message;
        if (!c.compile(text, &pEntry->data, &message)) {
            *pError = source + ": " + message;
            return false;
        }
        return true;
    }
    if (args[0] == "detr") return detrEntry(dir, args, pEntry, pError);
    *pError = "unknown instruction \"" + args[0] + "\"";
    return false;
}

}  // namespace

// "Foo/Bar.DAT" becomes "foo_bar.dat". Names that differ only in case, or in '/' against '_',
// therefore become the same, and checkEntry reports the second.
std::string storedName(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        // The cast to an unsigned byte keeps Latin-1 letters above 0x7F from being passed as
        // negative values.
        c = c == '/' ? '_' : static_cast<char>(nlex::chr_ToLowerLatin1(static_cast<uint8_t>(c)));
    }
    return out;
}

// Writes four hexadecimal digits for each character. For é, bytes C3 A9, the lead gives 3 and the
// next byte 0x29, so cp = 3 * 64 + 41 = 0xE9 and the output is "00e9".
bool utf16HexKey(const std::string &key, std::string *pOut) {
    static constexpr char kHex[] = "0123456789abcdef";
    pOut->clear();
    for (size_t i = 0; i < key.size();) {
        const auto b = static_cast<uint8_t>(key[i]);
        // A four-byte lead gets 0 and is refused along with stray bytes, since its value would not
        // fit in four digits.
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || i + n > key.size()) return false;
        uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : (b & 0x0Fu);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<uint8_t>(key[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        // Refuses values written with more bytes than they need, and surrogates. A one-byte form
        // needs neither test.
        if ((n == 2 && cp < 0x80) || (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))) return false;
        // Shifts of 12, 8, 4 and 0 put the highest digit first and keep leading zeros, so keys
        // stay a multiple of four digits long.
        for (int shift = 12; shift >= 0; shift -= 4) *pOut += kHex[(cp >> shift) & 0xF];
        i += n;
    }
    return true;
}

// Magic and version take seven bytes, so the entry count starts at offset 7, where readPackage
// looks for it. Lengths are written without a check; buildEntries has tested them for entries from
// a manifest, and other callers must keep to the same limits.
std::vector<uint8_t> writePackage(const std::vector<PackageEntry> &entries) {
    std::vector<uint8_t> out = {'Q', 'O', 'B', 'E', 5, 2, 1};
    putU32(out, static_cast<uint32_t>(entries.size()));
    for (const PackageEntry &e : entries) {
        putU16(out, static_cast<uint32_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        putU32(out, static_cast<uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
        out.insert(out.end(), 9, 0);  // no region records: the closing one
    }
    return out;
}

// Adds to pEntries without clearing it. On false, entries read before the fault may already be
// there.
bool readPackage(const std::vector<uint8_t> &bytes, std::vector<PackageEntry> *pEntries, std::string *pError) {
    size_t at = 0;
    bool ok = true;
    // The next n bytes' position, or false past the end.
    auto take = [&](size_t n, size_t *pAt) {
        // `at` never passes the end, so the subtraction cannot wrap around. A failure is
        // remembered in `ok`: later calls fail too, the loop stops, and one test after it is
        // enough.
        if (!ok || bytes.size() - at < n) return ok = false;
        *pAt = at;
        at += n;
        return true;
    };
    auto u16 = [&](size_t p) { return static_cast<uint32_t>(bytes[p] | bytes[p + 1] << 8); };
    auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
    size_t p = 0;
    // Eleven bytes are four of magic, three of version and four of entry count. The length is
    // tested first, so memcmp and the count have bytes to read.
    if (!take(11, &p) || memcmp(bytes.data(), "QOBE", 4) != 0) {
        *pError = "not a package";
        return false;
    }
    const uint32_t count = u32(7);
    for (uint32_t i = 0; i < count && ok; ++i) {
        PackageEntry e;
        size_t name = 0, data = 0, region = 0;
        // The order within the condition matters: u16(p) is evaluated only once the first take has
        // proved that its two bytes exist. After the second take, `at` is the end of the name.
        if (!take(2, &p) || !take(u16(p), &name)) break;
        e.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(name), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        if (!take(4, &p) || !take(u32(p), &data)) break;
        e.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(data), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        // Region records {u8, u32, u32} up to the all-zero one.
        while (take(9, &region) && std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(region),
                                               bytes.begin() + static_cast<std::ptrdiff_t>(region + 9),
                                               [](uint8_t b) { return b != 0; })) {
        }
        pEntries->push_back(std::move(e));
    }
    if (!ok) {
        *pError = "a package cut short";
        return false;
    }
    return true;
}

// Adds the pairs in file order, duplicates included; storedPairs deals with those later.
bool parseTable(const std::string &text, std::vector<std::pair<std::string, std::string>> *pPairs,
                std::string *pError) {
    std::istringstream in(text);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tested before escapes are resolved, so a key that really begins with '#' can be written
        // with \x23.
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        std::string key;
        std::string value;
        // The first tab divides the line, so later tabs belong to the value. The test for npos
        // comes first, because tab + 1 would otherwise wrap to 0. An empty value is allowed, an
        // empty key is not.
        if (tab == std::string::npos || tab == 0 || !unescape(line.substr(0, tab), &key) ||
            !unescape(line.substr(tab + 1), &value) || key.empty()) {
            *pError = "line " + std::to_string(number) + ": expected KEY<TAB>VALUE";
            return false;
        }
        pPairs->emplace_back(std::move(key), std::move(value));
    }
    return true;
}

bool buildEntries(const std::string &manifestPath, std::vector<PackageEntry> *pEntries, std::string *pError,
                  const std::vector<std::string> &searchDirs) {
    std::string text;
    if (!readFile(manifestPath, &text)) {
        *pError = "cannot read " + manifestPath;
        return false;
    }
    // Holds a pointer to the caller's list, which outlives this call. A manifest given without a
    // directory has an empty parent path, and its sources are then relative to the current
    // directory.
    const SourceDir dir{std::filesystem::path(manifestPath).parent_path(), &searchDirs};
    std::istringstream in(text);
    Settings settings;
    std::map<std::string, int> firstLine;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::vector<std::string> args = fields(line);
        // fields returns no empty words, so args[0][0] exists. Only a '#' at the start of the
        // first word makes a comment, even after blanks; later on the line it is part of an
        // argument.
        if (args.empty() || args[0][0] == '#') continue;
        PackageEntry entry;
        bool made = false;
        // checkEntry runs only for lines that made an entry. Both report through pError, and the
        // manifest's path and line number are put in front once, below.
        if (!manifestLine(dir, args, &settings, &entry, &made, pError) ||
            (made && !checkEntry(entry, number, &firstLine, pError))) {
            *pError = manifestPath + ":" + std::to_string(number) + ": " + *pError;
            return false;
        }
        if (made) pEntries->push_back(std::move(entry));
    }
    return true;
}

bool buildPackageFile(const std::string &manifestPath, const std::string &outputPath, std::string *pError,
                      const std::vector<std::string> &searchDirs) {
    std::vector<PackageEntry> entries;
    // All entries are built in memory before the output is opened, so a faulty manifest leaves an
    // existing output file untouched.
    if (!buildEntries(manifestPath, &entries, pError, searchDirs)) return false;
    const std::vector<uint8_t> bytes = writePackage(entries);
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers opening and writing: a stream that failed to open stays in the failed state
    // and the write does nothing.
    if (!out) {
        *pError = "cannot write " + outputPath;
        return false;
    }
    return true;
}

}  // namespace pkgbuild
