// Token-normalisation data compiler: the file's chunks from a Source.
#include <stdexcept>

#include "pcrec/pcrec.h"
#include "riffw/riffw.h"
#include "toknc/toknc.h"

namespace toknc {

namespace {

using nlex::riffw::RiffWriter;

// Turns a Source into the bytes of one chunk file. compile runs writeFile and turns the writer's
// std::invalid_argument into a false return with a message. writeFile puts out the file-wide
// chunks, then walks the blocks in order, where the has... predicates choose the parts to write.
// The helpers append to one shared RiffWriter, so its current offset is what the image alignment
// is worked out from. The first two option words set field widths for the whole file. The output
// file and layout are assigned only at the end, so a failed run leaves both as they were.
constexpr size_t kImageAlignment = 8;

bool fail(std::string *pError, const std::string &message) {
    if (pError != nullptr) *pError = message;
    return false;
}

// The count leaves out the NUL that string() adds: "abc" takes a 3 and then four bytes.
void counted(RiffWriter &w, const std::string &text) {
    w.u16(static_cast<uint16_t>(text.size()));
    w.string(text);
}

bool fitsU16(size_t v) { return v <= 0xFFFF; }

// Writes the tree in preorder: a node's fields, then its children, with the child count as the
// only sign of where the subtree ends. A leaf of kind 2 without argument takes 8 bytes: kind,
// argument length 0, submatch, count 0 and a zero byte.
bool writeNode(RiffWriter &w, const Node &node, std::string *pError) {
    if (node.children.size() > 0xFF) return fail(pError, "a node has more than 255 children");
    if (!fitsU16(node.literal.size()) || (node.argument && !fitsU16(node.argument->size())))
        return fail(pError, "a node's text is too long");
    w.u16(node.kind);
    if (node.kind == 3) counted(w, node.literal);
    // An absent argument and an empty one give the same bytes, a bare zero length. Passing the
    // empty text to counted would add a NUL after it.
    if (node.argument && !node.argument->empty()) {
        counted(w, *node.argument);
    } else {
        w.u16(0);
    }
    w.u16(node.submatch);
    w.u8(static_cast<uint8_t>(node.children.size()));
    w.u8(0);
    for (const Node &child : node.children)
        if (!writeNode(w, child, pError)) return false;
    return true;
}

// The names and pattern areas are built in memory first, because their sizes precede them in the
// chunk and the records after them hold offsets into them.
bool writeTokens(RiffWriter &w, const Source &source, const TokenSet &set, std::vector<size_t> *pImages,
                 std::string *pError) {
    const bool longOffsets = longPatternOffsets(source);
    if (!fitsU16(set.tokens.size()) || !fitsU16(set.rules.size()) || !fitsU16(set.name.size()))
        return fail(pError, "token set " + set.name + ": too many tokens or rules");
    // The names area.
    std::string names;
    std::vector<uint16_t> nameOffsets;
    for (const Token &t : set.tokens) {
        // Tested before each append, so every name starts at an offset that fits 16 bits, while
        // the last name may run past that limit.
        if (!fitsU16(names.size())) return fail(pError, "token set " + set.name + ": names area too large");
        // A given offset replaces only the stored value. The name is still appended, so later
        // names keep their places: "ab" and "c" start at 0 and 3.
        nameOffsets.push_back(t.nameOffset.value_or(static_cast<uint16_t>(names.size())));
        names += t.name;
        names.push_back('\0');
    }
    // The images, each on an 8-byte boundary of the pattern area.
    std::vector<uint8_t> area;
    std::vector<uint32_t> offsets;
    for (const Rule &r : set.rules) {
        const pcrec::Compiled c = pcrec::compile(r.pattern, r.options, pcrec::ByteOrder::Little);
        if (!c.ok) return fail(pError, "rule " + r.name + ": " + c.error);
        while (area.size() % kImageAlignment != 0) area.push_back(0);
        // Taken after the padding, so it is the image's real start: behind a 13-byte first image
        // the second one starts at 16.
        offsets.push_back(r.patternOffset.value_or(static_cast<uint32_t>(area.size())));
        area.insert(area.end(), c.image.begin(), c.image.end());
    }
    // Covers given offsets as well as computed ones, and makes the 16-bit cast in the rule records
    // below lossless.
    for (size_t i = 0; i < offsets.size(); ++i)
        if (!longOffsets && offsets[i] > 0xFFFF)
            return fail(pError, "rule " + set.rules[i].name + ": pattern offset needs long pattern offsets");

    counted(w, set.name);
    w.u16(static_cast<uint16_t>(set.tokens.size()));
    w.u16(static_cast<uint16_t>(set.rules.size()));
    w.u32(static_cast<uint32_t>(names.size()));
    w.u32(static_cast<uint32_t>(area.size()));
    w.raw(names);
    // The skipped bytes bring the pattern area to an 8-byte boundary.
    const size_t skipped = (kImageAlignment - (w.offset() + 4) % kImageAlignment) % kImageAlignment;
    // The 4 in the sum is this field itself. At offset 101 the area could start at 105, so 7 bytes
    // are skipped and it starts at 112. The outer remainder turns a skip of 8 into 0 when the
    // place is already aligned.
    w.u32(static_cast<uint32_t>(skipped));
    w.raw(std::string(skipped, '\0'));
    const size_t areaStart = w.offset();
    // Layout offsets count from the start of the file, the ones in the rule records from the start
    // of the area.
    for (uint32_t o : offsets) pImages->push_back(areaStart + o);
    w.raw(area);
    for (size_t i = 0; i < set.tokens.size(); ++i) {
        const Token &t = set.tokens[i];
        w.u16(t.number).u16(nameOffsets[i]).u16(t.rule);
        // The two flags announce which trees follow the record, so the check has to be written
        // before the expansion.
        w.u16(t.check ? 1 : 0).u16(t.expansion ? 1 : 0).u16(0);
        if (t.check && !writeNode(w, *t.check, pError)) return false;
        if (t.expansion && !writeNode(w, *t.expansion, pError)) return false;
    }
    for (size_t i = 0; i < set.rules.size(); ++i) {
        const Rule &r = set.rules[i];
        if (longOffsets) w.u32(offsets[i]);
        else w.u16(static_cast<uint16_t>(offsets[i]));
        w.u16(0).u16(r.submatches).u16(0).u16(r.trigger);
    }
    return true;
}

bool writeDomains(RiffWriter &w, const Source &source, const DomainSet &set, std::string *pError) {
    const bool compact = compactLists(source);
    if (!fitsU16(set.names.size()) || !fitsU16(set.domains.size()) || !fitsU16(set.lists.size()))
        return fail(pError, "domain data " + set.identifier + ": too many entries");
    counted(w, set.identifier);
    w.u16(set.blockType).u16(static_cast<uint16_t>(set.domains.size())).u16(static_cast<uint16_t>(set.names.size()));
    for (const std::string &n : set.names) counted(w, n);
    for (const Domain &d : set.domains) {
        if (!fitsU16(d.pool.size())) return fail(pError, "a domain pool is too long");
        w.u16(static_cast<uint16_t>(d.pool.size())).raw(d.pool);
        w.u16(d.nameOffset).u16(d.lookupOffset).u16(d.remapped ? 1 : 0).u16(d.escNormal ? 1 : 0).u16(d.type);
        // Only type 1 domains carry these two words, so the record's length depends on the type
        // just written.
        if (d.type == 1) w.u16(0).u16(d.ruleList);
        if (!compact) {
            // Each extra entry is four zero bytes, so a count of 3 adds 12. Compact files leave
            // out the count as well.
            w.u16(d.extra);
            w.raw(std::string(4ull * d.extra, '\0'));
        }
    }
    w.u16(static_cast<uint16_t>(set.lists.size()));
    for (const std::vector<Item> &list : set.lists) {
        if (!fitsU16(list.size())) return fail(pError, "a priority list is too long");
        w.u16(static_cast<uint16_t>(list.size()));
        for (const Item &item : list) {
            if (compact) {
                // Compact items hold each index in one byte. Larger ones are refused here, since
                // the casts below would cut 256 down to 0.
                if (item.nameIndex > 0xFF || item.tokenIndex > 0xFF)
                    return fail(pError, "a list item does not fit compact lists");
                w.u8(static_cast<uint8_t>(item.nameIndex)).u8(static_cast<uint8_t>(item.tokenIndex));
            } else {
                w.u16(item.nameIndex).u16(item.tokenIndex);
            }
        }
    }
    return true;
}

void writeRemap(RiffWriter &w, const RemapSet &set) {
    w.u16(set.flag);
    // With a flag set the chunk ends after these two bytes, without even an entry count.
    if (set.flag != 0) return;
    w.u16(static_cast<uint16_t>(set.entries.size()));
    for (const Remap &r : set.entries) {
        counted(w, r.target);
        w.u16(r.domain).u16(r.block).u16(static_cast<uint16_t>(r.sources.size()));
        for (const std::string &s : r.sources) counted(w, s);
    }
}

// A false return may leave a chunk open in the writer, which does no harm because the writer is
// dropped with it.
bool writeFile(const Source &source, std::vector<uint8_t> *pFile, std::string *pError, Layout *pLayout) {
    if (!fitsU16(source.blocks.size())) return fail(pError, "too many blocks");
    RiffWriter w("TOKN", 8);
    // The writer accepts the version block only before anything else.
    w.version(source.version);
    if (source.cfig) {
        w.begin("CFIG").u16(static_cast<uint16_t>(source.cfig->size()));
        for (uint16_t word : *source.cfig) w.u16(word);
        w.end();
    }
    w.begin("FILE").u16(static_cast<uint16_t>(source.blocks.size())).end();
    Layout layout;
    for (const Block &b : source.blocks) {
        // Every block gets a row, even one without tokens, so that a row's index equals the
        // block's index.
        layout.imageOffsets.emplace_back();
        w.begin("HEAD").u16(b.type).end();
        if (b.foreignChunks) w.chunk("JUNK", "skip");
        if (hasRemap(b.type)) {
            w.begin("REMP");
            writeRemap(w, b.remap);
            w.end();
            if (b.foreignChunks) w.chunk("JUNK", "skip");
        }
        if (hasTokens(b.type)) {
            w.begin("TDAT");
            if (!writeTokens(w, source, b.tokens, &layout.imageOffsets.back(), pError)) return false;
            w.end();
            if (b.foreignChunks) w.chunk("JUNK", "skip");
        }
        if (hasDomains(b.type)) {
            w.begin("DDAT");
            if (!writeDomains(w, source, b.domains, pError)) return false;
            w.end();
        }
    }
    *pFile = w.bytes(source.scrambled ? nlex::riffw::RiffForm::Scrambled : nlex::riffw::RiffForm::Plain);
    if (pLayout != nullptr) *pLayout = std::move(layout);
    return true;
}

}  // namespace

// Together the three predicates give: 0 tokens, 1 domains, 2 tokens and domains, 3 remap and
// tokens, 4 remap and domains, 5 all three. A higher type leaves the block with its HEAD chunk and
// no parts.
bool hasRemap(uint16_t type) { return type >= 3 && type <= 5; }
bool hasTokens(uint16_t type) { return type == 0 || type == 2 || type == 3 || type == 5; }
bool hasDomains(uint16_t type) { return type == 1 || type == 2 || type == 4 || type == 5; }
// Only the value 1 switches the option on; a missing or empty option list means 16-bit offsets.
bool longPatternOffsets(const Source &source) { return source.cfig && !source.cfig->empty() && (*source.cfig)[0] == 1; }
bool compactLists(const Source &source) { return source.cfig && source.cfig->size() >= 2 && (*source.cfig)[1] == 1; }

bool compile(const Source &source, std::vector<uint8_t> *pFile, std::string *pError, Layout *pLayout) {
    try {
        return writeFile(source, pFile, pError, pLayout);
    } catch (const std::invalid_argument &e) {
        return fail(pError, e.what());
    }
}

// The && keeps a failed parse from reaching compile, so pFile is not touched then.
bool compileText(const std::string &text, std::vector<uint8_t> *pFile, std::string *pError) {
    Source source;
    return parse(text, &source, pError) && compile(source, pFile, pError);
}

}  // namespace toknc
