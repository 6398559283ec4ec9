// Code-page table generator: iconv over one character at a time.
#include "cpgen/cpgen.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>

#include "phmpw/phmpw.h"

namespace cpgen {

namespace {

// The code-page bytes of one character (its UTF-8 bytes), empty when iconv
// refuses it.
std::string convert(iconv_t cd, std::string in) {
    char out[16];
    char *pIn = in.data();
    size_t inLeft = in.size();
    char *pOut = out;
    size_t outLeft = sizeof(out);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &pIn, &inLeft, &pOut, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return {};
    return std::string(out, pOut);
}

struct Range {
    uint32_t first, last;
};

bool appendTable(std::string *pOut, const char *pName, const char *pCodePage, const Range (&ranges)[2],
                 std::string *pError) {
    std::vector<Pair> pairs;
    for (const Range &r : ranges)
        if (!twoBytePairs(pCodePage, r.first, r.last, &pairs, pError)) return false;
    char line[64];
    *pOut += "const CodePagePair k";
    *pOut += pName;
    *pOut += "Pairs[] = {\n";
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i % 6 == 0) *pOut += "   ";
        std::snprintf(line, sizeof(line), " {0x%04X, 0x%04X},", pairs[i].unit, pairs[i].code);
        *pOut += line;
        if (i % 6 == 5 || i + 1 == pairs.size()) *pOut += "\n";
    }
    *pOut += "};\n";
    std::snprintf(line, sizeof(line), "const uint32_t k%sPairCount = %zu;\n\n", pName, pairs.size());
    *pOut += line;
    return true;
}

}  // namespace

bool twoBytePairs(const char *pCodePage, uint32_t first, uint32_t last, std::vector<Pair> *pPairs,
                  std::string *pError) {
    iconv_t cd = iconv_open(pCodePage, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *pError = std::string("iconv does not convert UTF-8 to ") + pCodePage;
        return false;
    }
    for (uint32_t unit = first; unit <= last; ++unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        std::string utf8;
        phmpw::appendUtf8(unit, &utf8);
        const std::string bytes = convert(cd, utf8);
        if (bytes.size() != 2) continue;
        pPairs->push_back(Pair{static_cast<uint16_t>(unit),
                               static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 |
                                                     static_cast<uint8_t>(bytes[1]))});
    }
    iconv_close(cd);
    return true;
}

bool tablesSource(std::string *pOut, std::string *pError) {
    pOut->clear();
    *pOut +=
        "// The two-byte codes of code pages 936 and 950 outside the ideograph\n"
        "// range, sorted by unit: written by tools/cpgen from the platform's\n"
        "// conversions (nlex-cpgen tables FILE); do not edit.\n"
        "#include \"pp/wparser_codepage.h\"\n"
        "\n"
        "namespace nlex {\n"
        "\n";
    static constexpr Range k936[2] = {{0x00A4, 0x33FF}, {0xF92C, 0xFFE5}};
    static constexpr Range k950[2] = {{0x00A7, 0x33D5}, {0xFA0C, 0xFFE5}};
    if (!appendTable(pOut, "Cp936", "CP936", k936, pError)) return false;
    if (!appendTable(pOut, "Cp950", "CP950", k950, pError)) return false;
    *pOut += "}  // namespace nlex\n";
    return true;
}

bool xlitBlock(std::string *pOut, std::string *pError) {
    std::vector<Pair> pairs;
    if (!twoBytePairs("CP936", 0x4E00, 0x9FA5, &pairs, pError)) return false;
    if (pairs.size() != 0x9FA5 - 0x4E00 + 1) {
        *pError = "iconv gives no two-byte code page 936 code for some ideographs";
        return false;
    }
    pOut->clear();
    for (const Pair &p : pairs) {
        *pOut += static_cast<char>(p.code & 0xFF);
        *pOut += static_cast<char>(p.code >> 8);
    }
    return true;
}

bool cp936Text(const std::string &utf8, std::string *pOut, std::string *pError) {
    iconv_t cd = iconv_open("CP936", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        *pError = "iconv does not convert UTF-8 to CP936";
        return false;
    }
    pOut->clear();
    bool ok = true;
    for (size_t i = 0; ok && i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 0;
        if (n == 0 || i + n > utf8.size()) {
            *pError = "\"" + utf8 + "\" is not UTF-8 text of the Basic Multilingual Plane";
            ok = false;
            break;
        }
        const std::string in = utf8.substr(i, n);
        const std::string bytes = n == 1 ? in : convert(cd, in);
        if (n == 1 || bytes.size() == 2) {
            *pOut += bytes;
        } else {
            *pError = "\"" + in + "\" in \"" + utf8 + "\" has no two-byte code page 936 code";
            ok = false;
        }
        i += n;
    }
    iconv_close(cd);
    return ok;
}

}  // namespace cpgen
