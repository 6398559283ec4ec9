// Preprocessing-data compiler: source lines, sub-chunk layouts, the file.
#include "ppc/ppc.h"

#include <cstdlib>
#include <sstream>

#include "pcrec/pcrec.h"
#include "pp/marker.h"
#include "pp/utoi.h"
#include "riffw/riffw.h"

namespace ppc {

namespace {

// Appends the low 16 bits of v, low byte first, so 0x1234 goes out as 34 12. Higher bits are
// dropped without a sign, which is why a count has to be checked against its limit before it gets
// here.
void putU16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Four bytes, lowest first: 0x00010002 becomes 02 00 01 00.
void putU32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Accepts plain decimal digits only, with no sign, blank or prefix. Ten digits are enough for any
// 32-bit value and keep v far from overflowing its 64 bits; "4294967296" has ten digits too and is
// turned away by the range check after the loop.
std::optional<uint32_t> number(const std::string &text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// UTF-8 (Basic Multilingual Plane) to UTF-16, ASCII letters lower-cased
// unless `keepCase`.
bool lowerUtf16(const std::string &in, std::u16string *pOut, bool keepCase = false) {
    // On failure pOut keeps the units decoded so far, so a caller must not use it after false.
    pOut->clear();
    for (size_t i = 0; i < in.size();) {
        const auto b = static_cast<uint8_t>(in[i]);
        uint32_t cp = 0;
        size_t n = 0;
        // The lead byte gives the length and the first payload bits. Four-byte sequences and stray
        // continuation bytes end in the last branch, so a code point never needs more than the one
        // unit pushed below.
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1Fu;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0Fu;
            n = 3;
        } else {
            return false;
        }
        // The length check comes first, so a sequence cut off by the end of the text is refused
        // before its missing bytes are read.
        if (i + n > in.size()) return false;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 =
        // 0xE9.
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<uint8_t>(in[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        // Only A to Z are folded; an accented capital keeps its case.
        if (!keepCase && cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
        pOut->push_back(static_cast<char16_t>(cp));
        i += n;
    }
    return true;
}

bool utf16(const std::string &in, std::u16string *pOut) { return lowerUtf16(in, pOut, true); }

// The rest of the line after `count` blank-separated fields.
std::string restAfter(const std::string &line, size_t count) {
    // Walks the raw line instead of joining the split fields, so runs of blanks inside a pattern,
    // and blanks at its end, survive. For "eos list start a  b" and a count of 3 the result is "a
    // b" with both blanks.
    size_t at = 0;
    for (size_t f = 0; f < count; ++f) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return line.substr(at);
}

// Handles one line that is neither blank nor a comment; f must hold at least one field. The line
// is passed as well because patterns may contain blanks. An instruction with the wrong number of
// fields matches no branch and ends in the message at the bottom. Repeated mode, wparser,
// eosscanmode and version lines replace the earlier value, while the other instructions append.
bool parseLine(const std::string &line, int lineNumber, const std::vector<std::string> &f, Source *pSource,
               std::string *pError) {
    const std::string &op = f[0];
    // Sets the error text itself, so a caller only has to return false.
    auto type = [&](const std::string &t, uint32_t *pType) {
        const std::optional<uint32_t> v = markerType(t);
        if (!v) *pError = "unknown marker type \"" + t + "\"";
        else *pType = *v;
        return v.has_value();
    };
    // A number other than 0 or 1 is stored as given, as long as it fits the 16-bit field: "mode 3"
    // stores 3.
    if (op == "mode" && f.size() == 2) {
        if (f[1] == "plain") pSource->mode = 0;
        else if (f[1] == "mixed") pSource->mode = 1;
        else if (const auto v = number(f[1]); v && *v <= 0xFFFF) pSource->mode = static_cast<uint16_t>(*v);
        else {
            *pError = "expected mode plain, mixed or a number";
            return false;
        }
        return true;
    }
    if (op == "wparser" && f.size() == 2) {
        pSource->wparser = f[1];
        return true;
    }
    if (op == "escape" && f.size() == 5) {
        Escape e;
        // The limit counts UTF-16 units, not UTF-8 bytes, because EMAP stores the name's length in
        // units in a 16-bit field.
        if (!lowerUtf16(f[1], &e.name) || e.name.empty() || e.name.size() > 0xFFFF) {
            *pError = "bad escape name \"" + f[1] + "\"";
            return false;
        }
        if (f[2] != "arg" && f[2] != "noarg") {
            *pError = "expected arg or noarg";
            return false;
        }
        e.takesArgument = f[2] == "arg";
        if (!type(f[3], &e.type)) return false;
        // With "-" the value stays what a new Escape starts with.
        if (f[4] != "-") {
            const auto v = number(f[4]);
            if (!v) {
                *pError = "expected a value or -";
                return false;
            }
            e.value = *v;
        }
        pSource->escapes.push_back(e);
        return true;
    }
    if (op == "range" && f.size() == 4) {
        Range r;
        const auto lo = number(f[2]);
        const auto hi = number(f[3]);
        if (!type(f[1], &r.type)) return false;
        // Equal bounds are allowed, so "range TYPE 5 5" covers the single value 5.
        if (!lo || !hi || *lo > *hi) {
            *pError = "expected a range MIN MAX";
            return false;
        }
        r.minimum = *lo;
        r.maximum = *hi;
        pSource->ranges.push_back(r);
        return true;
    }
    // The minimum of four fields guarantees that the pattern has at least one visible character.
    if (op == "argpattern" && f.size() >= 4) {
        ArgPattern a;
        if (!type(f[1], &a.type)) return false;
        if (f[2] == "char") a.kind = 0;
        else if (f[2] == "string") a.kind = 1;
        else if (const auto v = number(f[2]); v && *v <= 0xFFFF) a.kind = static_cast<uint16_t>(*v);
        else {
            *pError = "expected the kind char, string or a number";
            return false;
        }
        a.pattern = restAfter(line, 3);
        // The line number travels with the pattern because patterns are compiled only after the
        // whole text is parsed, and an error there must still name its line.
        a.line = lineNumber;
        pSource->argPatterns.push_back(a);
        return true;
    }
    if (op == "pattern" && f.size() >= 3) {
        NamedPattern p;
        p.name = f[1];
        if (p.name.size() > 0xFFFF) {
            *pError = "pattern name too long";
            return false;
        }
        p.pattern = restAfter(line, 2);
        p.line = lineNumber;
        pSource->patterns.push_back(p);
        return true;
    }
    if (op == "eos" && f.size() >= 4) {
        EosPattern e;
        // "both" sets the two flags, so one pattern can be a member of LIST and of ENDLIST without
        // being compiled or stored again.
        if (f[1] == "list" || f[1] == "both") e.list = true;
        if (f[1] == "endlist" || f[1] == "both") e.endList = true;
        if (!e.list && !e.endList) {
            *pError = "expected list, endlist or both";
            return false;
        }
        // 254 and 255 are taken by the words start and end, so a group written as a number stops
        // at 253.
        if (f[2] == "start") e.group = 254;
        else if (f[2] == "end") e.group = 255;
        else if (const auto v = number(f[2]); v && *v <= 253) e.group = static_cast<uint8_t>(*v);
        else {
            *pError = "expected a group 0-253, start or end";
            return false;
        }
        e.pattern = restAfter(line, 3);
        e.line = lineNumber;
        pSource->eosPatterns.push_back(e);
        return true;
    }
    if (op == "eosbreak" && f.size() >= 2) {
        for (size_t i = 1; i < f.size(); ++i) {
            std::u16string unit;
            // The U+ form needs exactly four hexadecimal digits, which keeps the result of strtoul
            // within one unit: "U+3002" gives 0x3002. It also allows characters that cannot stand
            // as a field, such as a blank ("U+0020"). Any other field must decode to a single
            // unit, with its case kept.
            if (f[i].size() == 6 && f[i].compare(0, 2, "U+") == 0 &&
                f[i].find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos) {
                unit.push_back(static_cast<char16_t>(std::strtoul(f[i].c_str() + 2, nullptr, 16)));
            } else if (!utf16(f[i], &unit) || unit.size() != 1) {
                *pError = "expected one character or U+XXXX, not \"" + f[i] + "\"";
                return false;
            }
            pSource->eosBreaks.push_back(unit[0]);
        }
        return true;
    }
    if (op == "eosscanmode" && f.size() == 2) {
        const auto v = number(f[1]);
        if (!v || *v == 0 || *v > 0xFFFF) {
            *pError = "expected a scan mode 1-65535";
            return false;
        }
        pSource->eosScanMode = static_cast<uint16_t>(*v);
        return true;
    }
    if (op == "symbol" && f.size() >= 3) {
        SymbolPattern p;
        // A region type of 0 is valid, so the test is on the optional and not on the value.
        const auto t = regionType(f[1]);
        if (!t) {
            *pError = "unknown region type \"" + f[1] + "\"";
            return false;
        }
        p.regionType = *t;
        p.pattern = restAfter(line, 2);
        p.line = lineNumber;
        pSource->symbols.push_back(p);
        return true;
    }
    // The field count is exact: a list holds its items separated by commas without blanks, and an
    // empty list still needs its "-" to keep the later ones in place.
    if (op == "merge" && f.size() == 7) {
        MergeRule r;
        const auto a = regionType(f[1]);
        const auto b = regionType(f[2]);
        const auto c = number(f[3]);
        if (!a || !b || !c || *c > 0xFFFF) {
            *pError = "expected merge ANCHOR NEWTYPE MODE LEFT RIGHT SECOND";
            return false;
        }
        r.anchor = *a;
        r.newType = *b;
        r.mode = static_cast<uint16_t>(*c);
        std::vector<uint16_t> *lists[3] = {&r.left, &r.right, &r.second};
        // Fields 4, 5 and 6 fill left, right and second: "1,4 - 7" gives left {1, 4}, right empty
        // and second {7}. The rule is appended only after all three lists are read.
        for (int i = 0; i < 3; ++i) {
            const std::string &field = f[4 + i];
            if (field == "-") continue;
            std::istringstream items(field);
            for (std::string item; std::getline(items, item, ',');) {
                const auto t = regionType(item);
                if (!t) {
                    *pError = "unknown region type \"" + item + "\"";
                    return false;
                }
                lists[i]->push_back(*t);
            }
        }
        pSource->merges.push_back(r);
        return true;
    }
    if (op == "version" && f.size() == 2) {
        pSource->version = f[1];
        return true;
    }
    *pError = "unknown or incomplete line \"" + op + "\"";
    return false;
}

// Compiles every pattern once; *pOffsets gets each one's offset in a half.
bool compileHalves(const std::vector<std::pair<std::string, int>> &patterns, std::vector<uint8_t> *pLittle,
                   std::vector<uint8_t> *pBig, std::vector<uint32_t> *pOffsets, std::string *pError) {
    // Each pattern is compiled once per byte order. Both images must have the same size, because a
    // single offset serves both halves. Offsets are appended to pOffsets, so callers pass empty
    // vectors to have them match the order of the patterns. A line of 0 leaves the line number out
    // of the message.
    for (const auto &[text, line] : patterns) {
        const pcrec::Compiled le = pcrec::compile(text, 0, pcrec::ByteOrder::Little);
        const pcrec::Compiled be = pcrec::compile(text, 0, pcrec::ByteOrder::Big);
        if (!le.ok || !be.ok || le.image.size() != be.image.size()) {
            *pError = (line != 0 ? "line " + std::to_string(line) + ": " : std::string()) + "pattern \"" + text + "\": " + (le.ok ? be.error : le.error) + " at offset " +
                      std::to_string(le.ok ? be.errorOffset : le.errorOffset);
            return false;
        }
        pOffsets->push_back(static_cast<uint32_t>(pLittle->size()));
        pLittle->insert(pLittle->end(), le.image.begin(), le.image.end());
        pBig->insert(pBig->end(), be.image.begin(), be.image.end());
        // Padding both blobs together keeps them equally long. Images of 10 and 6 bytes get the
        // offsets 0 and 12, and each blob ends at 20 bytes; the last padding counts in the blob's
        // size.
        while (pLittle->size() % 4 != 0) {  // every image starts 4-aligned within its half
            pLittle->push_back(0);
            pBig->push_back(0);
        }
    }
    return true;
}

// The two pattern blobs of EOSD and SYMD, each behind its size, its skip and
// the skip's padding, then one {value, offset} table per half.
void putPatternHalves(std::vector<uint8_t> &d, const std::vector<uint8_t> &little, const std::vector<uint8_t> &big,
                      uint32_t skip, const std::vector<uint16_t> &values, const std::vector<uint32_t> &offsets) {
    for (const std::vector<uint8_t> *pBlob : {&little, &big}) {
        // The size covers the blob alone, not the skipped bytes before it.
        putU32(d, static_cast<uint32_t>(pBlob->size()));
        putU32(d, skip);
        d.insert(d.end(), skip, 0);
        d.insert(d.end(), pBlob->begin(), pBlob->end());
    }
    // The count covers both tables, so it is twice the number of patterns. The callers therefore
    // stop at 0x7FFF: 32767 patterns give 65534, while 32768 would wrap to 0.
    putU16(d, static_cast<uint32_t>(2 * values.size()));
    // Both tables have the same content; each offset counts from the start of the blob of its own
    // half.
    for (int half = 0; half < 2; ++half) {
        for (size_t i = 0; i < values.size(); ++i) {
            putU16(d, values[i]);
            putU32(d, offsets[i]);
        }
    }
}

// EOSD: both blobs, the pattern table for each, LIST, ENDLIST, the break
// list and the scan mode.
bool compileEosd(const Source &source, Chunks *pChunks, std::string *pError, const Options &options) {
    // Patterns are counted twice in the chunk and breaks once, hence the different limits.
    if (source.eosPatterns.size() > 0x7FFF || source.eosBreaks.size() > 0xFFFF) {
        *pError = "too many end-of-sentence entries for a 16-bit count";
        return false;
    }
    std::vector<std::pair<std::string, int>> texts;
    for (const EosPattern &e : source.eosPatterns) texts.emplace_back(e.pattern, e.line);
    std::vector<uint8_t> little, big;
    std::vector<uint32_t> offsets;
    if (!compileHalves(texts, &little, &big, &offsets, pError)) return false;
    std::vector<uint16_t> groups;
    for (const EosPattern &e : source.eosPatterns) groups.push_back(e.group);
    std::vector<uint8_t> d;
    putPatternHalves(d, little, big, options.eosSkip, groups, offsets);
    // The first pass writes LIST, the second ENDLIST, each as a count and the pattern positions in
    // source order. Three patterns marked list, endlist and both give LIST {0, 2} and ENDLIST {1,
    // 2}.
    for (bool endList : {false, true}) {
        std::vector<uint16_t> numbers;
        for (size_t i = 0; i < source.eosPatterns.size(); ++i) {
            const EosPattern &e = source.eosPatterns[i];
            if (endList ? e.endList : e.list) numbers.push_back(static_cast<uint16_t>(i));
        }
        putU16(d, static_cast<uint32_t>(numbers.size()));
        for (uint16_t n : numbers) putU16(d, n);
    }
    putU16(d, static_cast<uint32_t>(source.eosBreaks.size()));
    for (uint16_t u : source.eosBreaks) putU16(d, u);
    putU16(d, source.eosScanMode);
    pChunks->eosd = std::move(d);
    return true;
}

// SYMD: both blobs (each behind its skip) and the {region type, offset}
// table for each.
bool compileSymd(const Source &source, Chunks *pChunks, std::string *pError, const Options &options) {
    if (source.symbols.size() > 0x7FFF) {
        *pError = "too many symbol patterns for a 16-bit count";
        return false;
    }
    std::vector<std::pair<std::string, int>> texts;
    for (const SymbolPattern &p : source.symbols) texts.emplace_back(p.pattern, p.line);
    std::vector<uint8_t> little, big;
    std::vector<uint32_t> offsets;
    if (!compileHalves(texts, &little, &big, &offsets, pError)) return false;
    std::vector<uint16_t> types;
    for (const SymbolPattern &p : source.symbols) types.push_back(p.regionType);
    std::vector<uint8_t> d;
    // The region types stand where EOSD has its groups; the offsets belong to this chunk's own
    // blobs.
    putPatternHalves(d, little, big, options.symdSkip, types, offsets);
    pChunks->symd = std::move(d);
    return true;
}

// Merge rules hold no patterns, so they are written once and not per half. A record has no fixed
// length: anchor 5, new type 7, mode 0, left {1} and two empty lists take 14 bytes, 05 00 07 00 00
// 00 01 00 01 00 00 00 00 00.
bool compileMerr(const Source &source, Chunks *pChunks, std::string *pError) {
    if (source.merges.size() > 0xFFFF) {
        *pError = "too many merge rules for a 16-bit count";
        return false;
    }
    std::vector<uint8_t> d;
    putU16(d, static_cast<uint32_t>(source.merges.size()));
    for (const MergeRule &r : source.merges) {
        putU16(d, r.anchor);
        putU16(d, r.newType);
        putU16(d, r.mode);
        for (const std::vector<uint16_t> *pList : {&r.left, &r.right, &r.second}) {
            putU16(d, static_cast<uint32_t>(pList->size()));
            for (uint16_t t : *pList) putU16(d, t);
        }
    }
    pChunks->merr = std::move(d);
    return true;
}

}  // namespace

// Digits are tried before names, and a number is taken even where no name exists for it. The name
// loop starts at 1; 0 is reached by its own name after it.
std::optional<uint16_t> regionType(const std::string &text) {
    if (const auto v = number(text)) {
        if (*v > 0xFFFF) return std::nullopt;
        return static_cast<uint16_t>(*v);
    }
    for (uint32_t t = 1; t <= nlex::UTOI_ORTH_SPELL; ++t)
        if (text == nlex::utoi_RegionName(t)) return static_cast<uint16_t>(t);
    if (text == "UTOI_UNDEF") return 0;
    return std::nullopt;
}

std::optional<uint32_t> markerType(const std::string &text) {
    if (const auto v = number(text)) return v;
    // The extra condition ties "MARKER_UNDEF" to 0: a higher number for which ppmarker_TypeName
    // gives that same name is never returned for it.
    for (uint32_t t = 0; t <= nlex::MARKER_SYNC; ++t)
        if (text == nlex::ppmarker_TypeName(t) && (t == 0 || text != "MARKER_UNDEF")) return t;
    return std::nullopt;
}

// Adds to what pSource already holds and stops at the first bad line, so after false the source
// contains the lines before it.
bool parse(const std::string &text, Source *pSource, std::string *pError) {
    std::istringstream in(text);
    // Counts blank and comment lines too, so messages match the text as an editor shows it. Within
    // this function it hides the number() helper.
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // A carriage return left in place would become the last character of a pattern, since
        // restAfter keeps the end of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream s(line);
        std::vector<std::string> f;
        for (std::string w; s >> w;) f.push_back(w);
        // The emptiness test must come first, as f[0] does not exist on a blank line. A '#' counts
        // only at the start of the first field; later in the line it is part of the data.
        if (f.empty() || f[0][0] == '#') continue;
        if (!parseLine(line, number, f, pSource, pError)) {
            *pError = "line " + std::to_string(number) + ": " + *pError;
            return false;
        }
    }
    return true;
}

// Builds only the chunks for which the source has something, so an empty source yields just the
// version. After false, chunks finished before the fault may already be set, and the result must
// not be written out.
bool compile(const Source &source, Chunks *pChunks, std::string *pError, const Options &options) {
    *pChunks = Chunks{};
    pChunks->version = source.version;
    // The test is whether a value was given, so "mode plain" produces the chunk although its mode
    // is 0. The name's length leaves out the closing zero byte: mode 1 with "ab" gives 01 00, 02
    // 00 00 00, 00 00 00 00, 61 62 00.
    if (source.mode || source.wparser) {
        std::vector<uint8_t> b;
        const std::string name = source.wparser.value_or("");
        putU16(b, source.mode.value_or(0));
        putU32(b, static_cast<uint32_t>(name.size()));
        putU32(b, 0);
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(0);
        pChunks->brkd = std::move(b);
    }
    if (!source.eosPatterns.empty() && !compileEosd(source, pChunks, pError, options)) return false;
    if (!source.symbols.empty() && !compileSymd(source, pChunks, pError, options)) return false;
    if (!source.merges.empty() && !compileMerr(source, pChunks, pError)) return false;
    // ESCD is left out only when all four kinds are missing. If one is present, all four
    // sub-chunks are built, the others with a count of 0.
    if (source.escapes.empty() && source.ranges.empty() && source.argPatterns.empty() && source.patterns.empty())
        return true;
    // Named patterns have the lower limit because EVDN counts them once per half.
    if (source.escapes.size() > 0xFFFF || source.ranges.size() > 0xFFFF || source.argPatterns.size() > 0xFFFF ||
        source.patterns.size() > 0x7FFF) {
        *pError = "too many entries for a 16-bit count";
        return false;
    }
    pChunks->escd = true;

    std::vector<uint8_t> emap;
    putU16(emap, static_cast<uint32_t>(source.escapes.size()));
    for (const Escape &e : source.escapes) {
        // markerType lets any 32-bit number through, but the field here has 16 bits, so a larger
        // type would be cut to a different one.
        if (e.type > 0xFFFF) {
            *pError = "marker type above 65535";
            return false;
        }
        putU16(emap, e.takesArgument ? 1 : 0);
        putU16(emap, static_cast<uint32_t>(e.name.size()));
        for (char16_t u : e.name) putU16(emap, u);
        putU16(emap, e.type);
        putU32(emap, e.value);
    }
    pChunks->emap = std::move(emap);

    std::vector<uint8_t> enrg;
    putU16(enrg, static_cast<uint32_t>(source.ranges.size()));
    for (const Range &r : source.ranges) {
        putU16(enrg, r.type);
        putU32(enrg, r.minimum);
        putU32(enrg, r.maximum);
    }
    pChunks->enrg = std::move(enrg);

    // Named patterns first, then the argument patterns, in one layout that
    // both halves share.
    std::vector<std::pair<std::string, int>> texts;
    // This order fixes the indices into offsets: named pattern i is at i, argument pattern i at
    // patterns.size() + i. EPAT and EVDN below both rely on it.
    for (const NamedPattern &p : source.patterns) texts.emplace_back(p.pattern, p.line);
    for (const ArgPattern &a : source.argPatterns) texts.emplace_back(a.pattern, a.line);
    std::vector<uint8_t> little, big;
    std::vector<uint32_t> offsets;
    if (!compileHalves(texts, &little, &big, &offsets, pError)) return false;

    std::vector<uint8_t> epat;
    putU16(epat, static_cast<uint32_t>(source.argPatterns.size()));
    for (size_t i = 0; i < source.argPatterns.size(); ++i) {
        putU16(epat, source.argPatterns[i].type);
        // With two named patterns the first argument pattern takes offsets[2]. The offset points
        // into the blobs stored in EVDN, as EPAT has no pattern bytes of its own.
        putU32(epat, offsets[source.patterns.size() + i]);
        putU16(epat, source.argPatterns[i].kind);
    }
    pChunks->epat = std::move(epat);

    std::vector<uint8_t> evdn;
    // Each half has its own gap here, where EOSD and SYMD use one skip for both. The size again
    // leaves the gap out.
    putU32(evdn, static_cast<uint32_t>(little.size()));
    putU32(evdn, options.gapB);
    evdn.insert(evdn.end(), options.gapB, 0);
    evdn.insert(evdn.end(), little.begin(), little.end());
    putU32(evdn, static_cast<uint32_t>(big.size()));
    putU32(evdn, options.gapD);
    evdn.insert(evdn.end(), options.gapD, 0);
    evdn.insert(evdn.end(), big.begin(), big.end());
    putU16(evdn, static_cast<uint32_t>(source.patterns.size() * 2));
    // The names are repeated for the second half with the same offsets, so three patterns give a
    // count of 6. The parser never sets p.field, which keeps its starting value for patterns read
    // from text.
    for (int half = 0; half < 2; ++half) {
        for (size_t i = 0; i < source.patterns.size(); ++i) {
            const NamedPattern &p = source.patterns[i];
            putU16(evdn, static_cast<uint32_t>(p.name.size()));
            evdn.insert(evdn.end(), p.name.begin(), p.name.end());
            putU16(evdn, p.field);
            putU32(evdn, offsets[i]);
        }
    }
    pChunks->evdn = std::move(evdn);
    return true;
}

// An unset chunk is left out entirely, not written empty. The four sub-chunks go between begin and
// end so that they nest inside ESCD; without the escd flag they are ignored even when filled.
std::vector<uint8_t> writeFile(const Chunks &chunks, const Options &options) {
    nlex::riffw::RiffWriter w("PP", options.alignment);
    w.version(chunks.version);
    if (chunks.brkd) w.chunk("BRKD", *chunks.brkd);
    if (chunks.eosd) w.chunk("EOSD", *chunks.eosd);
    if (chunks.symd) w.chunk("SYMD", *chunks.symd);
    if (chunks.merr) w.chunk("MERR", *chunks.merr);
    if (chunks.escd) {
        w.begin("ESCD");
        if (chunks.emap) w.chunk("EMAP", *chunks.emap);
        if (chunks.enrg) w.chunk("ENRG", *chunks.enrg);
        if (chunks.epat) w.chunk("EPAT", *chunks.epat);
        if (chunks.evdn) w.chunk("EVDN", *chunks.evdn);
        w.end();
    }
    return w.bytes();
}

bool compileText(const std::string &text, std::vector<uint8_t> *pFile, std::string *pError) {
    Source source;
    Chunks chunks;
    // Compiling starts only after a successful parse, and pFile is assigned only when both steps
    // succeed, so a failure leaves the caller's bytes as they were.
    if (!parse(text, &source, pError) || !compile(source, &chunks, pError)) return false;
    *pFile = writeFile(chunks);
    return true;
}

}  // namespace ppc
