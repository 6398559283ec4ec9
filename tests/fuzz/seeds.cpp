// nlex-fuzz-seeds TARGET DIR: writes the seed corpus of one fuzz target into
// DIR, every seed made by the project's own writers (the package writer, the
// dictionary compiler, the chunk-file writer, the pattern compiler and the
// package builder over the sample language), so no corpus is kept as opaque
// bytes. Each seed is a file "seed-NNN" in the input layout of its target.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dictc/dictc.h"
#include "fuzz/fuzz_host.h"
#include "pcrec/pcrec.h"
#include "riffw/riffw.h"
#include "runtime/pcrewrap.h"
#include "support/package_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlex::test::PackageWriter;

// Goes by the string's size, so NUL bytes inside it are kept.
Bytes bytesOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

// `head` is a std::string: a bare literal passed here ends at its first NUL, so callers whose head
// holds a NUL build the string with an explicit length.
Bytes concat(const std::string &head, const Bytes &tail) {
    Bytes b = bytesOf(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ----------------------------------------------------------------- package

std::vector<Bytes> packageSeeds() {
    std::vector<Bytes> seeds;
    // A seed here is a bare package, with no script or selector bytes in front.
    seeds.push_back(nlex::fuzz::samplePackage());
    seeds.push_back(PackageWriter().entry("a", "x").bytes());
    seeds.push_back(PackageWriter()
                        .entry("pipeline", "<TALVORIN/>")
                        .entry("data", "0123456789abcdef", {{2, 0, 4}, {1, 8, 8}})
                        .entry("sysdct_smp_main", "\x01\x02\x03")
                        .bytes());
    seeds.push_back(PackageWriter().version(5, 0, 0).entry("one", std::string(300, 'z'), {{4, 4, 10}}).bytes());
    return seeds;
}

// ------------------------------------------------------------------ sysdct

dictc::Entry compileOrDie(const std::vector<dictc::Dictionary> &dicts, const std::vector<dictc::Block> &blocks) {
    // Ends the process on a compile error. main opens its output files only after the builder has
    // returned, so such an error leaves no partly written corpus.
    dictc::Entry entry;
    std::string error;
    if (!dictc::compile(dicts, blocks, &entry, &error)) {
        std::fprintf(stderr, "nlex-fuzz-seeds: dictionary: %s\n", error.c_str());
        std::exit(1);
    }
    return entry;
}

std::vector<Bytes> sysdctSeeds() {
    // The words share prefixes (a, an, and; test, tests), and the same list goes into all three
    // seeds, so these differ in how the words are encoded and in what stands beside them.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"a", "AH"}, {"an", "AE N"}, {"and", "AE N D"}, {"test", "T EH S T"}, {"tests", "T EH S T S"},
        {"this", "DH IH S"}, {"is", "IH Z"}, {"world", "W ER L D"}, {"zebra", "Z IY B R AH,Z EH B R AH"}};
    std::vector<Bytes> seeds;
    // Each line names a sub-dictionary and then its keys. "zz" is not among the words and gives a
    // miss; "block" has no keys, since it is there to be mapped as a raw block. Names that a
    // seed's entry lacks, such as "fecfg" in the second and third, take the not-found path.
    const std::string script =
        "words\ta\tan\tand\ttest\ttests\tthis\tzebra\tzz\nfecfg\tpunc\tlangcode\nblock\n";

    dictc::Options plain;
    // Adding the character '\0' appends the one NUL that parts script from entry; adding the
    // literal "\0" would append nothing.
    seeds.push_back(concat(script + '\0', compileOrDie({{"words", words, plain},
                                                        {"fecfg", {{"punc", ".,;"}, {"langcode", "smp"}}, {}}},
                                                       {{"block", "raw block bytes"}})
                                              .bytes));
    dictc::Options coded;
    coded.chains = false;
    coded.inlinePointers = false;
    coded.pointers = dictc::PointerCoding::Raw;
    coded.pointerShift = 1;
    coded.alignMask = 1;
    coded.fallbackStart = true;
    coded.wideCounts = true;
    coded.keyMul = 3;
    coded.keyAdd = 7;
    coded.pairCodes = false;
    coded.borrowPrefixes = false;
    // Compiled without raw blocks, so the script's "block" line finds nothing in this entry.
    seeds.push_back(concat(script + '\0', compileOrDie({{"words", words, coded}}, {}).bytes));
    dictc::Options mixed;
    mixed.pointers = dictc::PointerCoding::Coded;
    mixed.threshold = 3;
    mixed.separator = ';';
    seeds.push_back(concat(script + '\0', compileOrDie({{"words", words, mixed}}, {{"block", "b"}}).bytes));
    return seeds;
}

// -------------------------------------------------------------------- riff

std::vector<Bytes> riffSeeds() {
    using namespace nlex::riffw;
    std::vector<Bytes> seeds;
    RiffWriter nested("TEST", 2);
    nested.version("5.0.0");
    // Each begin needs its end before the next sibling starts: HEAD and LIST are both closed here,
    // which puts the last DATA chunk at the top level. The DATA payloads are 3, 5 and 4 bytes
    // long, so odd and even sizes both occur.
    nested.begin("HEAD").u16(1).string("name").end();
    nested.begin("LIST").id("ITEM").chunk("DATA", "abc").chunk("DATA", "defgh").end();
    nested.chunk("DATA", "tail");
    // The same writer is asked for its bytes twice, so this seed and the next hold the same
    // content in two forms.
    seeds.push_back(nested.bytes(RiffForm::Plain));
    seeds.push_back(nested.bytes(RiffForm::Scrambled));

    StringMapTables8 map8{4, 6, {{"a", "AA"}, {"ch", "CH"}, {"sh", "SH"}, {"\xe9", "EY"}, {"zzz", "Z Z"}}, true};
    RiffWriter eight("PHMP", 4);
    eight.version("1.0.0");
    eight.chunk("HEAD", "h").stringMap(map8);
    seeds.push_back(eight.bytes(RiffForm::Plain));
    seeds.push_back(eight.bytes(RiffForm::Scrambled));

    // The keys a, ab and abc are each a prefix of the next, so a lookup has to choose between
    // shorter and longer matches.
    StringMapTables16 map16{5, 5, {{u"a", u"x"}, {u"ab", u"y"}, {u"abc", u"z"}, {u"\u00e9", u"e"}}, true};
    RiffWriter sixteen("PHMP", 8);
    sixteen.stringMap(map16);
    seeds.push_back(sixteen.bytes(RiffForm::Plain));
    // A copy, so that clearing `reverse` leaves map16 as it was.
    StringMapTables16 forwardOnly = map16;
    forwardOnly.reverse = false;
    RiffWriter single("PP", 2);
    single.stringMap(forwardOnly);
    seeds.push_back(single.bytes(RiffForm::Scrambled));
    return seeds;
}

// --------------------------------------------------------------------- hdr

std::vector<Bytes> hdrSeeds() {
    std::vector<Bytes> seeds;
    // NLEX_SAMPLE_DIR must be defined by the build as a string literal, since it is joined to the
    // file name by literal concatenation.
    seeds.push_back(bytesOf(readFile(NLEX_SAMPLE_DIR "/pipeline.xml")));
    // Brings together a declaration, a comment, entities in text, and a single-quoted attribute
    // whose value holds a semicolon.
    seeds.push_back(bytesOf(
        "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<ORVALE><VERSION>ORVA_1.0</VERSION><HEADER>"
        "<BROKERSTRING>b &amp; &lt;c&gt;</BROKERSTRING>"
        "<COMPONENTS><COMPONENT>xcoder</COMPONENT><COMPONENT>xcoder/mrksync</COMPONENT></COMPONENTS>"
        "<PARAMETERS><langcode>smp</langcode><fecfg>main</fecfg><readmode>2</readmode></PARAMETERS>"
        "<OBJECTS><FE_DCTLKP>fe/fe_dctlkp</FE_DCTLKP></OBJECTS>"
        "<RESOURCES><RESOURCE content-type='application/x-test;x=1'>uri:&apos;r&quot;</RESOURCE></RESOURCES>"
        "</HEADER></ORVALE>"));
    // Two root elements follow one another in a single input, and the first has both quote styles
    // and an empty element beside a filled one of the same name.
    seeds.push_back(bytesOf("<TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><A k=\"v\" l='w'><B>t</B><B/></A>"
                            "</HEADER></TALVORIN><TALVORIN><VERSION>TLVN_1.0</VERSION><HEADER><C>d</C>"
                            "</HEADER></TALVORIN>"));
    return seeds;
}

// ------------------------------------------------------------- pcre_image

std::vector<Bytes> pcreSeeds() {
    struct Case {
        const char *pPattern;
        int options;
        const char *pSubject;
    };
    // The subjects are chosen to make the matcher work: "xxy" fails from its first x and matches
    // from the second, "World" needs the caseless option, and (a+)+$ against a run of a ending in
    // b must try many ways of splitting the run before it fails.
    const Case cases[] = {
        {"a(b|c)*d", 0, "xxabcbcd"},
        {"^([0-9]+)\\.([0-9]+)$", 0, "12.34"},
        {"(?C1)x(?C2)y", 0, "xxy"},
        {"\\bwor(?=ld)", nlex::kPcreCaseless, "Hello World"},
        {"(a+)+$", 0, "aaaaaaaaaaaab"},
        {"(?<name>[a-z]+)\\s\\k<name>", 0, "the the"},
    };
    std::vector<Bytes> seeds;
    for (const Case &c : cases) {
        const std::string subject = c.pSubject;
        const uint8_t flags = c.options & nlex::kPcreCaseless ? 0x02 : 0x00;
        // Each case gives three seeds: an image in either byte order, then the pattern as text.
        for (pcrec::ByteOrder order : {pcrec::ByteOrder::Little, pcrec::ByteOrder::Big}) {
            pcrec::Compiled compiled = pcrec::compile(c.pPattern, c.options, order);
            if (!compiled.ok) {
                std::fprintf(stderr, "nlex-fuzz-seeds: pattern %s: %s\n", c.pPattern, compiled.error.c_str());
                std::exit(1);
            }
            // Layout: flags, subject length, subject, image. The length is a single byte, so a
            // subject may have at most 255 bytes. The first case starts 00 08, then the 8 bytes of
            // "xxabcbcd".
            Bytes seed{flags, static_cast<uint8_t>(subject.size())};
            seed.insert(seed.end(), subject.begin(), subject.end());
            seed.insert(seed.end(), compiled.image.begin(), compiled.image.end());
            seeds.push_back(seed);
        }
        // Bit 0 of the flags marks a pattern in text form and bit 1 caseless matching, so the
        // caseless case starts 03 0B: 2 | 1, and 11 bytes of "Hello World".
        Bytes text{static_cast<uint8_t>(flags | 1), static_cast<uint8_t>(subject.size())};
        text.insert(text.end(), subject.begin(), subject.end());
        // The pattern runs to the end of the seed without a NUL.
        text.insert(text.end(), c.pPattern, c.pPattern + std::string(c.pPattern).size());
        seeds.push_back(text);
    }
    return seeds;
}

// ----------------------------------------------------------------- process

std::vector<Bytes> processSeeds() {
    std::vector<Bytes> seeds;
    // {parameter count, selectors..., text}
    seeds.push_back(concat(std::string("\x00", 1), bytesOf("This is a test.")));
    seeds.push_back(concat("\x01\x07", bytesOf("Hello world. Second sentence!")));  // readmode 2
    // The literal is split before "12" because a hex escape takes in every hex digit after it.
    seeds.push_back(concat("\x02\x08\x02", bytesOf("caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac" "12")));
    // Eight bytes: the count, the selector, the five letters of "latin" and the NUL that ends the
    // value.
    seeds.push_back(concat(std::string("\x01\x83latin\0", 8), bytesOf("x y z, 1 2 3; a-b_c")));  // domaincategory
    seeds.push_back(concat("\x03\x05\x0c\x01", bytesOf("  tabs\tand\nlines  ")));
    return seeds;
}

// Mixed-script texts: ideographs, Latin, digits (also fullwidth), blanks,
// fullwidth punctuation and a phonetic escape.
std::vector<Bytes> mixedSeeds() {
    std::vector<Bytes> seeds;
    // Same layout as the process seeds: a parameter count, the selectors, then the text.
    seeds.push_back(concat(std::string("\x00", 1), bytesOf("ab\xe4\xb8\xad\xe6\x96\x87")));
    seeds.push_back(concat(std::string("\x00", 1), bytesOf("\xe6\x88\x91\xe6\x98\xafnlex\xe7\x9a\x84\xe4\xba\xba\xe3\x80\x82")));
    seeds.push_back(concat(std::string("\x00", 1), bytesOf("\xef\xbc\x91\xef\xbc\x92 3 \xe4\xb8\xad x")));
    seeds.push_back(concat(std::string("\x00", 1), bytesOf("\xe4\xb8\xad \x1b/+ni3\x1b/+ \xe6\x96\x87")));
    // "abc" stands in a literal of its own because its letters are hex digits and would otherwise
    // join the escape before them.
    seeds.push_back(concat("\x01\x07", bytesOf("\xe4\xb8\xad\xe6\x96\x87\xe3\x80\x82" "abc")));  // readmode 2
    return seeds;
}

// Serves both as the check on TARGET and as the list in the usage message, so a new target needs
// only an entry here. std::map keeps the names in sorted order.
const std::map<std::string, std::function<std::vector<Bytes>()>> kTargets = {
    {"fuzz_mixed", mixedSeeds},
    {"fuzz_package", packageSeeds}, {"fuzz_sysdct", sysdctSeeds},     {"fuzz_riff", riffSeeds},
    {"fuzz_hdr", hdrSeeds},         {"fuzz_pcre_image", pcreSeeds}, {"fuzz_process", processSeeds},
};

}  // namespace

int main(int argc, char **argv) {
    // argc is tested first, so argv[1] is looked up only when it is there.
    if (argc != 3 || kTargets.count(argv[1]) == 0) {
        std::fprintf(stderr, "usage: %s TARGET DIR (TARGET one of:", argv[0]);
        for (const auto &t : kTargets) std::fprintf(stderr, " %s", t.first.c_str());
        std::fprintf(stderr, ")\n");
        return 2;
    }
    // The whole corpus is built in memory before the first file is opened.
    const std::vector<Bytes> seeds = kTargets.at(argv[1])();
    for (size_t i = 0; i < seeds.size(); ++i) {
        char name[32];
        // The name brings its own slash, so DIR is given without one. %03zu pads to three digits
        // but does not cut: index 7 gives "/seed-007" and 1000 gives "/seed-1000", and even a
        // 20-digit index fits the 32 bytes.
        std::snprintf(name, sizeof(name), "/seed-%03zu", i);
        // DIR must already exist, as it is not created here. A file of the same name is
        // overwritten, but seeds left over from a longer earlier corpus stay.
        std::ofstream out(std::string(argv[2]) + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        // A failed open leaves the stream in a failed state that the write does not clear, so this
        // one test covers both. Seeds written before the failure remain in DIR.
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s%s\n", argv[0], argv[2], name);
            return 1;
        }
    }
    return 0;
}
