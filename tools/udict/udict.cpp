// User-dictionary compiler (see udict.h): the source form, the character
// and byte codes, the value address table and the container.
#include "udict/udict.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "udict/udict_internal.h"

namespace udict {

using namespace nlex;

namespace detail {

namespace {

// Writes at the current position and grows the buffer only when the write runs past its end, so
// bytes revisited after a seek back are overwritten in place. With 10 bytes held and pos at 4, a
// write of 8 grows the buffer to 12. The result counts elements, as fwrite's does, not bytes.
uint32_t memWrite(const void *p, uint32_t elementSize, uint32_t count, void *h) {
    auto *m = static_cast<MemOut *>(h);
    size_t n = size_t{elementSize} * count;
    if (m->pos + n > m->bytes.size()) m->bytes.resize(m->pos + n);
    if (n > 0) memcpy(m->bytes.data() + m->pos, p, n);
    m->pos += n;
    return count;
}
// Accepts only offsets from the start (origin 0) that lie within the bytes written or right at
// their end, so a seek can't open a gap that no write has filled.
int32_t memSeek(void *h, int64_t offset, int32_t origin) {
    auto *m = static_cast<MemOut *>(h);
    if (origin != 0 || offset < 0 || static_cast<uint64_t>(offset) > m->bytes.size()) return 1;
    m->pos = static_cast<size_t>(offset);
    return 0;
}
// Serves as both the error and the finished callback: memory has no error state to report and
// nothing to flush, so both answer 0.
int32_t memZero(void *) { return 0; }
void *mAlloc(void *, size_t n) { return malloc(n); }
void *mCalloc(void *, size_t c, size_t n) { return calloc(c, n); }
void *mRealloc(void *, void *p, size_t n) { return realloc(p, n); }
void mFree(void *, void *p) { free(p); }

const Allocator kMallocAllocator = {mAlloc, mCalloc, mRealloc, mFree, nullptr};

}  // namespace

DstreamCallbacks memOutCallbacks() {
    DstreamCallbacks cb{};
    cb.pfwrite = memWrite;
    cb.pfseek = memSeek;
    cb.pferror = memZero;
    cb.pffinished = memZero;
    return cb;
}

const Allocator *mallocAllocator() { return &kMallocAllocator; }

// A section that was begun is ended even after a failed write; pSection stays null when the begin
// itself failed. The array type of `type` makes a literal of any length but four characters fail
// to compile.
bool writeSection(DstreamWriter *pWriter, const char (&type)[5], const std::vector<uint8_t> &bytes,
                  std::string *pError) {
    BlockWriter *pSection = nullptr;
    if (dstream_BeginSection(pWriter, dstream_Type(type), 0x10000, &pSection) != kErrNone ||
        dstream_BlockWrite(pSection, bytes.data(), static_cast<uint32_t>(bytes.size())) != kErrNone) {
        if (pSection != nullptr) dstream_EndSection(pWriter, pSection);
        *pError = std::string("cannot write section ") + type;
        return false;
    }
    if (dstream_EndSection(pWriter, pSection) != kErrNone) {
        *pError = std::string("cannot finish section ") + type;
        return false;
    }
    return true;
}

}  // namespace detail

namespace {

// The escapes of the package builder's tables: \t \n \\ \xHH.
bool unescape(const std::string &field, std::string *pOut) {
    // Fails on an unknown escape, a lone backslash at the end, or \x without two hex digits. On
    // failure *pOut keeps the part decoded so far.
    pOut->clear();
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] != '\\') {
            pOut->push_back(field[i]);
            continue;
        }
        if (++i >= field.size()) return false;
        char c = field[i];
        if (c == 't') {
            pOut->push_back('\t');
        } else if (c == 'n') {
            pOut->push_back('\n');
        } else if (c == '\\') {
            pOut->push_back('\\');
        } else if (c == 'x' && i + 2 < field.size() && isxdigit(static_cast<unsigned char>(field[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(field[i + 2]))) {
            // Here i stands on the x, so the digits are at i + 1 and i + 2: \x7C gives 0x7C, which
            // is '|'. The loop's own i++ then steps past the second digit.
            pOut->push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

// UTF-8 of one to three bytes a character to UCS-2 (no surrogates).
bool toUcs2(const std::string &text, std::vector<uint16_t> *pOut) {
    // Only one spelling of a character is accepted, so two different keys can't give the same
    // units. compile depends on this, as the store writer refuses duplicate sequences.
    pOut->clear();
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = p[i];
        // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so they
        // get 3 like the leads from F0 up, and 3 means reject.
        uint32_t more = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : 3;
        if (more == 3) return false;
        // Keeps the payload bits of the lead byte. E2 82 AC starts as 0x02, then the loop shifts
        // in six bits at a time: 0x82, then 0x20AC.
        if (more > 0) c &= more == 1 ? 0x1F : 0x0F;
        for (uint32_t k = 1; k <= more; k++) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Refuses three-byte spellings of characters below 0x800, surrogates and NUL. The NUL rule
        // matters to writeEdct too, which passes keys as C strings.
        if ((more == 2 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF) || c == 0) return false;
        pOut->push_back(static_cast<uint16_t>(c));
        i += 1 + more;
    }
    return true;
}

uint32_t bitsFor(uint64_t v) {
    uint32_t n = 0;
    while (v != 0) {
        n++;
        v >>= 1;
    }
    return n;
}

// Codes for symbols by descending frequency (ties by symbol), from `first`.
template <class T>
std::map<T, uint16_t> codesByFrequency(const std::map<T, uint64_t> &counts, uint16_t first) {
    // Symbols are distinct, so the order is total and equal input gives equal codes. With counts
    // a:1, b:3, c:3 and first 1, b gets 1, c gets 2 and a gets 3. A symbol with count 0 still gets
    // a code, after those that occur.
    std::vector<std::pair<uint64_t, T>> order;
    for (const auto &[symbol, count] : counts) order.push_back({count, symbol});
    std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::map<T, uint16_t> codes;
    for (size_t i = 0; i < order.size(); i++) codes[order[i].second] = static_cast<uint16_t>(first + i);
    return codes;
}

void put16(std::vector<uint8_t> *pOut, uint32_t v) {
    pOut->push_back(static_cast<uint8_t>(v));
    pOut->push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Blank lines and lines starting with # are skipped anywhere; the first line left is the language
// and the later ones are entries. As # is tested first, a key that starts with it must be written
// with \x23. After a failure *pSource holds what was read up to that line.
bool parseSource(const std::string &text, Source *pSource, std::string *pError) {
    *pSource = Source{};
    std::istringstream in(text);
    std::string line;
    bool haveLanguage = false;
    for (int number = 1; std::getline(in, line); number++) {
        // compileFile opens the source in binary mode, so CRLF line ends arrive with the \r still
        // on.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string where = "line " + std::to_string(number) + ": ";
        if (!haveLanguage) {
            if (line.size() != 3 || line.find('\t') != std::string::npos) {
                *pError = where + "expected the dictionary's language (three characters)";
                return false;
            }
            pSource->language = line;
            haveLanguage = true;
            continue;
        }
        // The tabs are searched in the raw line, before unescaping, so an escaped \t in a key
        // doesn't split it. Only the first two tabs separate fields; further raw tabs belong to
        // the value.
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) {
            *pError = where + "expected key<TAB>type<TAB>value";
            return false;
        }
        Entry entry;
        std::string type = line.substr(tab1 + 1, tab2 - tab1 - 1);
        if (type == "1")
            entry.type = 1;
        else if (type == "4")
            entry.type = 4;
        else {
            *pError = where + "type must be 1 (transcription) or 4 (replacement text)";
            return false;
        }
        if (!unescape(line.substr(0, tab1), &entry.key) || !unescape(line.substr(tab2 + 1), &entry.value)) {
            *pError = where + "bad escape";
            return false;
        }
        if (entry.key.empty() || entry.value.empty()) {
            *pError = where + "empty key or value";
            return false;
        }
        pSource->entries.push_back(std::move(entry));
    }
    if (!haveLanguage) {
        *pError = "no language line";
        return false;
    }
    return true;
}

namespace detail {

// Repeats some checks of parseSource because a caller can also build a Source directly. The first
// entry sets the type that the rest must share. The units left in chars are scratch; only the
// success of the conversion counts.
bool checkSource(const Source &source, std::string *pError) {
    if (source.entries.empty()) {
        *pError = "a dictionary without entries";
        return false;
    }
    if (source.language.size() != 3) {
        *pError = "the language must be three characters";
        return false;
    }
    std::vector<uint16_t> chars;
    for (const Entry &entry : source.entries) {
        if (entry.type != source.entries[0].type) {
            *pError = "entries of different types in one dictionary (key \"" + entry.key + "\")";
            return false;
        }
        if (entry.type != kDctResultPhonetic && entry.type != kDctResultOrtho) {
            *pError = "type must be 1 (transcription) or 4 (replacement text) (key \"" + entry.key + "\")";
            return false;
        }
        if (entry.key.empty() || entry.value.empty() || entry.value.find('\0') != std::string::npos) {
            *pError = "empty key or value, or a value with a NUL byte";
            return false;
        }
        if (!toUcs2(entry.key, &chars)) {
            *pError = "key \"" + entry.key + "\" is not UTF-8 of one to three bytes a character";
            return false;
        }
    }
    return true;
}

}  // namespace detail

// A cdct is built in this order: codes from symbol frequencies, sorted key and value sequences,
// the address table from key rank to value rank, then the container. *pOut is emptied first and
// filled only on success, while *pReport may be partly filled after a failure.
bool compile(const Source &source, const Options &options, std::vector<uint8_t> *pOut, Report *pReport,
             std::string *pError) {
    *pReport = Report{};
    pOut->clear();
    if (options.kind == Kind::Edct) {
        detail::MemOut mem;
        DstreamCallbacks cb = detail::memOutCallbacks();
        if (!writeEdct(source, options, &cb, &mem, pReport, pError)) return false;
        *pOut = std::move(mem.bytes);
        return true;
    }
    if (!detail::checkSource(source, pError)) return false;
    uint32_t resultType = source.entries[0].type;
    // Keys in order of first appearance, their values in line order.
    std::map<std::string, std::vector<std::string>> values;
    std::map<std::string, std::vector<uint16_t>> keyChars;
    std::map<uint16_t, uint64_t> charCounts;
    std::map<uint8_t, uint64_t> byteCounts;
    // Characters are counted once for each distinct key, because a key is stored once however many
    // entries it has. Value bytes are counted for each entry.
    for (const Entry &entry : source.entries) {
        std::vector<uint16_t> chars;
        toUcs2(entry.key, &chars);
        if (keyChars.count(entry.key) == 0) {
            keyChars[entry.key] = chars;
            for (uint16_t c : chars) charCounts[c]++;
        }
        values[entry.key].push_back(entry.value);
        for (char b : entry.value) byteCounts[static_cast<uint8_t>(b)]++;
    }
    // The separator: '|' when no value holds it, else the first free byte.
    int separator = byteCounts.count('|') == 0 ? '|' : -1;
    // If some value holds '|' and none holds byte 1, the separator becomes 1. Byte 0 is not a
    // candidate.
    for (int b = 1; b < 256 && separator < 0; b++)
        if (byteCounts.count(static_cast<uint8_t>(b)) == 0) separator = b;
    if (separator < 0) {
        *pError = "no byte is free to separate the alternatives";
        return false;
    }
    bool alternatives = false;
    for (const auto &[key, list] : values) alternatives = alternatives || list.size() > 1;
    // Gives the separator a code, the last one since its count is 0. Without this entry
    // byteCode.at would throw on the joined values below. When each key has a single value it
    // needs no code.
    if (alternatives) byteCounts[static_cast<uint8_t>(separator)] += 0;

    // Key codes: characters by frequency from 1; the terminator 0 or after all.
    std::map<uint16_t, uint16_t> charCode = codesByFrequency(charCounts, 1);
    // With the high terminator the characters move down to start at 0 and the terminator lies
    // above them, so a key sorts after its own extensions: ab after abc. With terminator 0 the
    // shorter key comes first.
    uint16_t keyTerminator = options.keyTerminatorHigh ? static_cast<uint16_t>(charCode.size() + 1) : 0;
    if (options.keyTerminatorHigh)
        for (auto &[c, code] : charCode) code = static_cast<uint16_t>(code - 1);
    // Value codes: bytes by frequency from 1; the terminator 0.
    std::map<uint8_t, uint16_t> byteCode = codesByFrequency(byteCounts, 1);

    std::vector<std::pair<std::vector<uint16_t>, std::string>> keys;  // (codes, key)
    for (const auto &[key, chars] : keyChars) {
        std::vector<uint16_t> codes;
        for (uint16_t c : chars) codes.push_back(charCode.at(c));
        codes.push_back(keyTerminator);
        keys.push_back({codes, key});
    }
    // Sorts by codes, not by text. The resulting rank r links keySeqs, keyValue and the address
    // table, so the order must not change after this point.
    std::sort(keys.begin(), keys.end());
    std::map<std::vector<uint16_t>, uint32_t> valueRank;
    size_t maxValue = 0;
    std::vector<std::vector<uint16_t>> keyValue(keys.size());
    for (size_t r = 0; r < keys.size(); r++) {
        std::string joined;
        // Alternatives are joined in line order: x and y become x|y when '|' is the separator. An
        // empty `joined` marks the first value, since no value is empty.
        for (const std::string &v : values.at(keys[r].second)) {
            if (!joined.empty()) joined.push_back(static_cast<char>(separator));
            joined += v;
            pReport->entryCount++;
        }
        // The limit lets maxValue + 1, the length with terminator, fit the 16-bit field in EDCO:
        // 65534 + 1 is 65535.
        if (joined.size() > 65534) {
            *pError = "value of key \"" + keys[r].second + "\" too long";
            return false;
        }
        maxValue = std::max(maxValue, joined.size());
        for (char b : joined) keyValue[r].push_back(byteCode.at(static_cast<uint8_t>(b)));
        keyValue[r].push_back(0);
        // Keys with equal joined values share one sequence here. The 0 is a placeholder; the next
        // loop sets the ranks in the map's sorted order, which is the order writeStore demands.
        valueRank[keyValue[r]] = 0;
    }
    std::vector<std::vector<uint16_t>> valueSeqs;
    for (auto &[seq, rank] : valueRank) {
        rank = static_cast<uint32_t>(valueSeqs.size());
        valueSeqs.push_back(seq);
    }
    std::vector<std::vector<uint16_t>> keySeqs;
    for (const auto &k : keys) keySeqs.push_back(k.first);

    // Ranks run from 0 to size - 1, so five values need the bits of 4, which is 3. A single value
    // would need 0 bits and is raised to 1.
    uint32_t width = std::max<uint32_t>(1, bitsFor(valueSeqs.size() - 1));
    if (options.addressWidth > 32) {
        *pError = "value address width above 32";
        return false;
    }
    // A requested width can only widen the addresses: 2 where 3 bits are needed still gives 3.
    width = std::max(width, options.addressWidth);
    std::vector<uint8_t> edad((keys.size() * width + 7) / 8);
    for (size_t r = 0; r < keys.size(); r++) {
        uint32_t v = valueRank.at(keyValue[r]);
        // Addresses are packed without gaps, lowest bit first. At width 3, key 2 takes bits 6 to
        // 8, so its top bit is bit 0 of byte 1.
        for (uint32_t b = 0; b < width; b++) {
            uint64_t at = r * width + b;
            if (b < 32 && ((uint64_t{v} >> b) & 1u)) edad[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
        }
    }
    std::vector<uint8_t> edec;
    // Two parallel arrays: the characters in ascending order, then their codes in that same order.
    for (const auto &[c, code] : charCode) put16(&edec, c);
    for (const auto &[c, code] : charCode) put16(&edec, code);
    // Indexed by code, with entry 0 left at 0 for the terminator. NUL is barred from values, so at
    // most 255 bytes have codes.
    std::vector<uint8_t> eddc(byteCode.size() + 1, 0);
    for (const auto &[b, code] : byteCode) eddc[code] = b;
    std::vector<uint8_t> edco;
    uint32_t keyCount = static_cast<uint32_t>(keys.size());
    // The 16-bit fields are low byte first, but the two counts are split with the high half first:
    // 70000 keys are written as 1, then 4464.
    put16(&edco, width);
    put16(&edco, static_cast<uint32_t>(separator));
    put16(&edco, static_cast<uint32_t>(maxValue + 1));
    put16(&edco, 0);
    put16(&edco, keyTerminator);
    put16(&edco, keyCount >> 16);
    put16(&edco, keyCount & 0xFFFF);
    put16(&edco, pReport->entryCount >> 16);
    put16(&edco, pReport->entryCount & 0xFFFF);
    for (char c : source.language) edco.push_back(static_cast<uint8_t>(c));
    edco.push_back(0);
    put16(&edco, resultType);

    detail::MemOut mem;
    DstreamCallbacks cb = detail::memOutCallbacks();
    uint32_t flag = options.checks ? 1 : 0;
    DstreamWriter *pWriter = nullptr;
    if (dstream_WriterCreate(detail::mallocAllocator(), detail::mallocAllocator(), &cb, &mem, &flag, kCdctFormatId,
                             kDctVersion, 6, &pWriter) != kErrNone) {
        *pError = "cannot start the container";
        return false;
    }
    bool ok = detail::writeStore(pWriter, "EDKE", keySeqs, keyTerminator, options, &pReport->keys, pError) &&
              detail::writeSection(pWriter, "EDEC", edec, pError) && detail::writeSection(pWriter, "EDCO", edco, pError) &&
              detail::writeStore(pWriter, "EDVA", valueSeqs, 0, options, &pReport->values, pError) &&
              detail::writeSection(pWriter, "EDAD", edad, pError) && detail::writeSection(pWriter, "EDDC", eddc, pError);
    // The writer is released after a failed section too, and the ok test keeps the earlier
    // message. The bytes are taken only after this step, which finishes the container.
    if (dstream_ReleaseWriter(pWriter) != kErrNone && ok) {
        *pError = "cannot finish the container";
        ok = false;
    }
    if (!ok) return false;
    pReport->keyCount = keyCount;
    pReport->addressWidth = width;
    pReport->separator = static_cast<uint8_t>(separator);
    *pOut = std::move(mem.bytes);
    return true;
}

bool compileText(const std::string &text, const Options &options, std::vector<uint8_t> *pOut, Report *pReport,
                 std::string *pError) {
    // When parsing fails, compile is not called, so *pOut and *pReport stay as they were.
    Source source;
    return parseSource(text, &source, pError) && compile(source, options, pOut, pReport, pError);
}

bool compileFile(const std::string &sourcePath, const std::string &outputPath, const Options &options,
                 Report *pReport, std::string *pError) {
    std::ifstream in(sourcePath, std::ios::binary);
    if (!in) {
        *pError = "cannot read " + sourcePath;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (options.kind == Kind::Edct) return detail::saveEdctFile(sourcePath, text.str(), outputPath, options, pReport, pError);
    std::vector<uint8_t> bytes;
    if (!compileText(text.str(), options, &bytes, pReport, pError)) {
        *pError = sourcePath + ": " + *pError;
        return false;
    }
    // Opened only after the compile has succeeded, so a faulty source leaves an existing output
    // file untouched.
    std::ofstream out(outputPath, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        *pError = "cannot write " + outputPath;
        return false;
    }
    return true;
}

// Prints the three totals on lines of their own, then one line of name and number pairs for each
// store. For an edct the store numbers and the address width are 0, as writeEdct fills only the
// two counts.
std::string describe(const Report &report) {
    std::ostringstream out;
    out << "keys " << report.keyCount << "\nentries " << report.entryCount << "\naddresswidth "
        << report.addressWidth << "\n";
    for (const auto &[name, s] : {std::pair<const char *, const StoreReport &>{"keystore", report.keys},
                                  std::pair<const char *, const StoreReport &>{"valuestore", report.values}}) {
        out << name << " sequences " << s.sequences << " branches " << s.branchNodes << " chains " << s.chainNodes
            << " smalllinks " << s.smallLinks << " absolutelinks " << s.absoluteLinks << " escapedlinks "
            << s.escapedLinks << " smallstarts " << s.smallStarts << " absolutestarts " << s.absoluteStarts
            << " trees8 " << s.trees8 << " trees16 " << s.trees16 << " leafroots " << s.leafRoots
            << " groupsizebytes " << s.groupSizeBytes << " linkshift " << s.linkShift << "\n";
    }
    return out.str();
}

bool writeStoreContainer(const std::vector<std::vector<uint16_t>> &sequences, uint16_t terminator,
                         const Options &options, std::vector<uint8_t> *pOut, StoreReport *pReport,
                         std::string *pError) {
    // Uses the same writeStore as compile, which also checks the sequences. *pOut is changed only
    // on success.
    detail::MemOut mem;
    DstreamCallbacks cb = detail::memOutCallbacks();
    uint32_t flag = options.checks ? 1 : 0;
    DstreamWriter *pWriter = nullptr;
    if (dstream_WriterCreate(detail::mallocAllocator(), detail::mallocAllocator(), &cb, &mem, &flag, kCdctFormatId,
                             kDctVersion, 1, &pWriter) != kErrNone) {
        *pError = "cannot start the container";
        return false;
    }
    bool ok = detail::writeStore(pWriter, "FSTO", sequences, terminator, options, pReport, pError);
    if (dstream_ReleaseWriter(pWriter) != kErrNone && ok) {
        *pError = "cannot finish the container";
        ok = false;
    }
    if (ok) *pOut = std::move(mem.bytes);
    return ok;
}

}  // namespace udict
