// A compressed user dictionary assembled by hand, field by field, so that
// the reader is checked against the layout itself and not only against the
// compiler; and the same dictionary damaged one field or section at a time.
//
// Keys: "b" -> "xy" | "z" (two alternatives), "ab" -> "xy". The characters
// are coded against their order (b = 1, a = 2, terminator 0), so the key
// list comes in code order: "b", then "ab".
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "lexicon/cdct_fixture.h"

namespace nlex::test {
namespace {

using Bytes = std::vector<uint8_t>;

SectionDesc raw(const char (&type)[5], Bytes data) { return {dstream_Type(type), 0x10000, std::move(data), {}}; }
SectionDesc nested(const char (&type)[5], std::vector<SectionDesc> sections) {
    ContainerDesc inner;
    inner.formatId = kCdctFormatId;
    inner.sections = std::move(sections);
    return {dstream_Type(type), kDstreamNested, {}, {inner}};
}
SectionDesc code(const char (&type)[5], Bytes tree, Bytes leaves) {
    return nested(type, {raw("HUTR", std::move(tree)), raw("HULE", std::move(leaves))});
}

// A code of one leaf (0 bits) whose value is v, in `width` bits.
SectionDesc single(const char (&type)[5], uint8_t v, uint8_t width = 1) {
    return code(type, {1, 0, 8, 0, 0xFF, 0}, {width, 0, v});
}

ContainerDesc handmade() {
    // Key store. T = 2, S = 0, E = 0, L = 3, default start at bit 4.
    // Node A at bit 4 (group of code 1, start value 1: the default start):
    //   FSID k = 1 (code "1"), one entry E (FSEN code "1").
    // Node B at bit 6 (group of code 2, start value 2: one node skipped from
    //   the default start): FSID k = 4 = T + 2 (code "0"), chain 1 ("0"),
    //   E ("1"); no link.
    // Bits 0-3 padding, b4 = 1, b5 = 1, b6 = 0, b7 = 0, b8 = 1.
    SectionDesc keys = nested(
        "EDKE", {nested("FSFN", {raw("FNEN", {1, 0, 2, 0}),                 // first codes 1, 2
                                 raw("FNST", {1, 0, 0, 0, 2, 0, 0, 0}),     // start values 1, 2
                                 raw("FNHA", {1, 0, 1, 0})}),               // u16 group sizes 1, 1
                 raw("FSBM", {0x30, 0x01}),
                 // Leaves 0 (k = 1) and 1 (k = 4), root 2: bit 1 -> node 0.
                 code("FSID", {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1}, {3, 0, 0x21, 0x00}),
                 // Leaves 0 (E) and 1 (code 1), root 2.
                 code("FSEN", {3, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0, 1}, {1, 0, 0x02}),
                 single("FSOF", 0), single("FSHA", 0), single("FSLI", 0),
                 raw("FSCO", {0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 4})});
    // Value store: codes x = 1, y = 2, '|' = 3, z = 4, terminator 0. One
    // group (first code 1, two values, start value 1 = default start 0).
    // T = 3, S = 0, L = 1; every link is a small link of 0 bits.
    // N1 at 0: chain k = 4 ("11"), symbol 2 ("11"), link -> N2 at 4.
    // N2 at 4: branch k = 2 ("10"), E ("10"), +3 (FSOF, 0 bits) with link
    //   (N3 follows) and count 1 (0 bits).
    // N3 at 8: chain k = 5 ("0"), 4 ("0"), E ("10").
    // Value 0 = 1 2 E ("xy"), value 1 = 1 2 3 4 E ("xy|z").
    SectionDesc values = nested(
        "EDVA", {nested("FSFN", {raw("FNEN", {1, 0}), raw("FNST", {1, 0, 0, 0}), raw("FNHA", {2, 0, 0, 0})}),
                 raw("FSBM", {0x5F, 0x04}),
                 // Leaves 4, 2, 5; node 3 = {0, 1}, root 4 = {3, 2}: "11" -> 4, "10" -> 2, "0" -> 5.
                 code("FSID", {5, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 1, 3, 2}, {3, 0, 0x54, 0x01}),
                 // Leaves 2, 0, 4 in the same shape.
                 code("FSEN", {5, 0, 8, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 1, 3, 2}, {3, 0, 0x02, 0x01}),
                 single("FSOF", 3, 2), single("FSHA", 1), single("FSLI", 1),
                 raw("FSCO", {0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0})});
    ContainerDesc d;
    d.formatId = kCdctFormatId;
    d.sections = {
        keys,
        raw("EDEC", {0x61, 0, 0x62, 0, 2, 0, 1, 0}),  // 'a', 'b'; codes 2, 1
        // W 1, separator '|', 5 codes at most, -, terminator 0, 2 keys, 3
        // entries, "tst", result type 1.
        raw("EDCO", {1, 0, 0x7C, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 't', 's', 't', 'X', 1, 0}),
        values,
        raw("EDAD", {0x01}),                     // key 0 ("b") -> value 1, key 1 ("ab") -> value 0
        raw("EDDC", {0, 'x', 'y', '|', 'z'}),
    };
    return d;
}

SectionDesc *find(ContainerDesc &d, const char (&type)[5]) {
    for (SectionDesc &s : d.sections)
        if (s.type == dstream_Type(type)) return &s;
    return nullptr;
}
// The section at a path of types ("EDVA", "FSLI", "HULE").
SectionDesc *at(ContainerDesc &d, std::initializer_list<const char *> path) {
    ContainerDesc *pC = &d;
    SectionDesc *pS = nullptr;
    for (const char *t : path) {
        pS = nullptr;
        for (SectionDesc &s : pC->sections)
            if (s.type == (uint32_t{uint8_t(t[0])} | uint32_t{uint8_t(t[1])} << 8 | uint32_t{uint8_t(t[2])} << 16 |
                           uint32_t{uint8_t(t[3])} << 24))
                pS = &s;
        if (pS == nullptr) return nullptr;
        if (!pS->nested.empty()) pC = &pS->nested[0];
    }
    return pS;
}
void drop(ContainerDesc &d, std::initializer_list<const char *> path) {
    SectionDesc *pS = at(d, path);
    ASSERT_NE(pS, nullptr);
    // The parent holds it; find and erase by address.
    std::function<bool(ContainerDesc &)> erase = [&](ContainerDesc &c) {
        for (auto it = c.sections.begin(); it != c.sections.end(); ++it) {
            if (&*it == pS) {
                c.sections.erase(it);
                return true;
            }
            if (!it->nested.empty() && erase(it->nested[0])) return true;
        }
        return false;
    };
    ASSERT_TRUE(erase(d));
}
void twice(ContainerDesc &d, std::initializer_list<const char *> path) {
    SectionDesc copy = *at(d, path);
    std::function<bool(ContainerDesc &)> dup = [&](ContainerDesc &c) {
        for (size_t i = 0; i < c.sections.size(); i++) {
            if (c.sections[i] == copy) {
                c.sections.push_back(copy);
                return true;
            }
            if (!c.sections[i].nested.empty() && dup(c.sections[i].nested[0])) return true;
        }
        return false;
    };
    ASSERT_TRUE(dup(d));
}

class CdctLayoutTest : public CdctTest {};

TEST_F(CdctLayoutTest, KeysFindTheirValuesAndAlternativesShareOneBlock) {
    ASSERT_EQ(openDict(written(handmade())), kErrNone);
    EXPECT_EQ(lookupOk("ab"), (Results{{1, "xy"}}));
    EXPECT_EQ(lookupOk("b"), (Results{{1, "xy"}, {1, "z"}}));
    for (const char *miss : {"a", "abb", "bb", "ba", "c", "abc", ""}) EXPECT_TRUE(lookupOk(miss).empty()) << miss;

    const DctLookup *const *pIface = lookupIface();
    DctResult *pList = nullptr;
    uint32_t count = 0;
    long before = host.outstanding();
    ASSERT_EQ((*pIface)->Lookup(obj, "b", &pList, &count), kErrNone);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(pList[1].text, pList[0].text + 3);  // "xy\0z\0": one text block
    EXPECT_EQ(pList[0].text[2], '\0');
    EXPECT_EQ(host.outstanding(), before + 2);  // the array and the text block
    EXPECT_EQ((*pIface)->FreeResults(obj, pList), kErrNone);
    EXPECT_EQ(host.outstanding(), before);
}

TEST_F(CdctLayoutTest, KeysComeInCodeOrderAndTheSummaryFromTheParameters) {
    ASSERT_EQ(openDict(written(handmade())), kErrNone);
    std::vector<std::string> list;
    ASSERT_EQ(keys(&list), kErrNone);
    EXPECT_EQ(list, (std::vector<std::string>{"b", "ab"}));
    const DctKeyList *const *pKeys = keyListIface();
    DctSummary *pSummary = nullptr;
    ASSERT_EQ((*pKeys)->GetSummary(obj, &pSummary), kErrNone);
    EXPECT_STREQ(pSummary->language, "tst");
    EXPECT_EQ(pSummary->keyCount, 2u);
    EXPECT_EQ(pSummary->entryCount, 3u);
    EXPECT_EQ((*pKeys)->FreeSummary(obj, pSummary), kErrNone);
    DctInfo *pInfo = nullptr;
    ASSERT_EQ((*lookupIface())->GetInfo(obj, &pInfo), kErrNone);
    EXPECT_STREQ(pInfo->language, "tst");
    EXPECT_EQ(pInfo->acmod, nullptr);
}

TEST_F(CdctLayoutTest, InterfacesLeadBackToTheObject) {
    ASSERT_EQ(openDict(written(handmade())), kErrNone);
    EXPECT_EQ(iface_Object(lookupIface()), obj);
    EXPECT_EQ(iface_Object(keyListIface()), obj);
    void *p = reinterpret_cast<void *>(1);
    for (uint32_t id : {kIidEdit, kIidPersist, kIidImport, kIidEdct, 0u}) {
        EXPECT_EQ(cdct_QueryInterface(obj, id, &p), kErrNone);
        EXPECT_EQ(p, nullptr);
    }
    ASSERT_EQ(cdct_QueryInterface(obj, kIidBase, &p), kErrNone);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(iface_Object(static_cast<const BaseInterface *const *>(p)), obj);
    EXPECT_EQ(static_cast<const void *>((*lookupIface())->GetBase(obj)), p);
    // The base interface's QueryInterface is the dictionary's own.
    void *q = nullptr;
    EXPECT_EQ((*static_cast<const BaseInterface *const *>(p))->QueryInterface(obj, kIidLookup, &q), kErrNone);
    EXPECT_EQ(q, static_cast<const void *>(lookupIface()));
}

TEST_F(CdctLayoutTest, ReleasingTheLastReferenceFreesEverything) {
    long before = host.outstanding();
    ASSERT_EQ(openDict(written(handmade())), kErrNone);
    EXPECT_GT(host.outstanding(), before);
    const BaseInterface *const *pBase = (*lookupIface())->GetBase(obj);
    EXPECT_EQ((*pBase)->Release(obj), kErrNone);
    obj = nullptr;
    stream.reset();
    EXPECT_EQ(host.outstanding(), before);
}

TEST_F(CdctLayoutTest, InvalidUtf8KeysAreRefused) {
    ASSERT_EQ(openDict(written(handmade())), kErrNone);
    Results r;
    for (const char *bad : {"\x80", "a\xf0\x9f\x98\x80", "\xc3", "\xe2\x82", "\xc3\x28", "\xff"}) {
        EXPECT_EQ(lookup(bad, &r), kErrInvalidArg) << bad;
        EXPECT_TRUE(r.empty());
    }
}

// The key count of the coding parameters must be the key store's: a key
// list over more keys than stored would decode ranks that are not there.
TEST_F(CdctLayoutTest, AKeyCountOtherThanTheStoresIsRefused) {
    for (uint8_t count : {0, 1, 3, 200}) {
        ContainerDesc d = handmade();
        find(d, "EDCO")->data[12] = count;
        ASSERT_EQ(openDict(written(d)), kErrNone);
        std::vector<std::string> list;
        EXPECT_EQ(keys(&list), kErrInvalidData) << int{count};
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(lookupOk("ab"), (Results{{1, "xy"}}));
    }
}

// A key store whose first-symbol table is empty holds no keys: every key
// misses and the key list is empty, with success.
TEST_F(CdctLayoutTest, AStoreWithoutGroupsHasNoKeys) {
    ContainerDesc d = handmade();
    at(d, {"EDKE", "FSFN"})->nested[0].sections.clear();
    find(d, "EDCO")->data[12] = 0;
    ASSERT_EQ(openDict(written(d)), kErrNone);
    EXPECT_TRUE(lookupOk("b").empty());
    EXPECT_TRUE(lookupOk("ab").empty());
    const DctKeyList *const *pIface = keyListIface();
    char **ppKeys = reinterpret_cast<char **>(1);
    uint32_t count = 7;
    EXPECT_EQ((*pIface)->GetKeys(obj, &ppKeys, &count), kErrNone);
    EXPECT_EQ(ppKeys, nullptr);
    EXPECT_EQ(count, 0u);
}

// One field or section changed at a time; the look-ups that still work and
// the codes of those that do not.
struct Damage {
    const char *name;
    std::function<void(ContainerDesc &)> edit;
    EngineError create;
    EngineError lookupB;   // "b": value 1 (codes 1 2 3 4)
    EngineError lookupAb;  // "ab": value 0 (codes 1 2)
};

const Damage kDamage[] = {
    {"intact", [](ContainerDesc &) {}, kErrNone, kErrNone, kErrNone},
    {"wrong format id", [](ContainerDesc &d) { d.formatId = kEdctFormatId; }, kErrInvalidData, kErrNone, kErrNone},
    {"container version 2", [](ContainerDesc &d) { d.version = 0x20000; }, kErrVersionMismatch, kErrNone, kErrNone},
    {"newer minor version", [](ContainerDesc &d) { d.version = 0x10100; }, kErrVersionMismatch, kErrNone, kErrNone},
    {"no EDEC", [](ContainerDesc &d) { drop(d, {"EDEC"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"EDEC twice", [](ContainerDesc &d) { twice(d, {"EDEC"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"no EDAD", [](ContainerDesc &d) { drop(d, {"EDAD"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"EDAD twice", [](ContainerDesc &d) { twice(d, {"EDAD"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"no EDDC", [](ContainerDesc &d) { drop(d, {"EDDC"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"EDDC twice", [](ContainerDesc &d) { twice(d, {"EDDC"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"no EDCO", [](ContainerDesc &d) { drop(d, {"EDCO"}); }, kErrInvalidArg, kErrNone, kErrNone},
    {"EDCO of 23 bytes", [](ContainerDesc &d) { find(d, "EDCO")->data.pop_back(); }, kErrInvalidArg, kErrNone, kErrNone},
    {"no EDKE", [](ContainerDesc &d) { drop(d, {"EDKE"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"no EDVA", [](ContainerDesc &d) { drop(d, {"EDVA"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"EDEC of odd length", [](ContainerDesc &d) { find(d, "EDEC")->data.push_back(0); }, kErrInvalidData, kErrNone, kErrNone},
    {"empty EDAD", [](ContainerDesc &d) { find(d, "EDAD")->data.clear(); }, kErrZeroSize, kErrNone, kErrNone},
    {"address width 0", [](ContainerDesc &d) { find(d, "EDCO")->data[0] = 0; }, kErrInvalidData, kErrNone, kErrNone},
    {"address width 33", [](ContainerDesc &d) { find(d, "EDCO")->data[0] = 33; }, kErrInvalidData, kErrNone, kErrNone},
    // W = 8 over one byte: key 0 reads the whole byte (value 1), key 1 lies outside.
    {"address field outside EDAD", [](ContainerDesc &d) { find(d, "EDCO")->data[0] = 8; }, kErrNone, kErrNone,
     kErrInvalidData},
    // W = 2: key 0 reads value 1, key 1 value 2, which the store has not.
    {"value number beyond the store",
     [](ContainerDesc &d) {
         find(d, "EDCO")->data[0] = 2;
         find(d, "EDAD")->data[0] = 0x09;
     },
     kErrNone, kErrNone, kErrInvalidData},
    {"value code beyond EDDC", [](ContainerDesc &d) { find(d, "EDDC")->data.pop_back(); }, kErrNone,
     kErrInvalidData, kErrNone},
    {"value longer than the maximum", [](ContainerDesc &d) { find(d, "EDCO")->data[4] = 4; }, kErrNone,
     kErrInvalidData, kErrNone},
    {"no value fits the maximum", [](ContainerDesc &d) { find(d, "EDCO")->data[4] = 0; }, kErrNone, kErrInvalidData,
     kErrInvalidData},
    // The separator 'x' makes "xy" begin with one.
    {"leading separator", [](ContainerDesc &d) { find(d, "EDCO")->data[2] = 'x'; }, kErrNone, kErrInvalidData,
     kErrInvalidData},
    // The separator 'y': "xy" ends with one, "xy|z" is "x" and "|z".
    {"trailing separator", [](ContainerDesc &d) { find(d, "EDCO")->data[2] = 'y'; }, kErrNone, kErrNone,
     kErrInvalidData},
    {"no FSFN", [](ContainerDesc &d) { drop(d, {"EDKE", "FSFN"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"FNST short", [](ContainerDesc &d) { at(d, {"EDKE", "FSFN", "FNST"})->data.resize(4); }, kErrInvalidData, kErrNone, kErrNone},
    {"FNHA of 3 bytes", [](ContainerDesc &d) { at(d, {"EDKE", "FSFN", "FNHA"})->data.resize(3); },
     kErrInvalidData, kErrNone, kErrNone},
    {"FSCO of 10 bytes", [](ContainerDesc &d) { at(d, {"EDVA", "FSCO"})->data.resize(10); }, kErrInvalidData, kErrNone, kErrNone},
    {"link shift 32", [](ContainerDesc &d) { at(d, {"EDVA", "FSCO"})->data[2] = 32; }, kErrInvalidData, kErrNone, kErrNone},
    {"no FSLI", [](ContainerDesc &d) { drop(d, {"EDVA", "FSLI"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"no HUTR", [](ContainerDesc &d) { drop(d, {"EDKE", "FSID", "HUTR"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"HUTR twice", [](ContainerDesc &d) { twice(d, {"EDKE", "FSID", "HUTR"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"no HULE", [](ContainerDesc &d) { drop(d, {"EDVA", "FSEN", "HULE"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"HULE twice", [](ContainerDesc &d) { twice(d, {"EDVA", "FSEN", "HULE"}); }, kErrInvalidData, kErrNone, kErrNone},
    {"tree of 0 nodes", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HUTR"})->data[0] = 0; }, kErrInvalidData, kErrNone, kErrNone},
    {"tree width 12", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HUTR"})->data[2] = 12; }, kErrInvalidData, kErrNone, kErrNone},
    {"tree cut", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HUTR"})->data.pop_back(); }, kErrInvalidData, kErrNone, kErrNone},
    {"child out of range", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HUTR"})->data[9] = 3; },
     kErrInvalidData, kErrNone, kErrNone},
    {"root its own child", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HUTR"})->data[9] = 2; },
     kErrInvalidData, kErrNone, kErrNone},
    {"a node reached twice", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HUTR"})->data[9] = 0; },
     kErrInvalidData, kErrNone, kErrNone},
    {"leaf width 33", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HULE"})->data[0] = 33; }, kErrInvalidData, kErrNone, kErrNone},
    {"leaf values cut", [](ContainerDesc &d) { at(d, {"EDKE", "FSID", "HULE"})->data.pop_back(); },
     kErrInvalidData, kErrNone, kErrNone},
    // The value store's link becomes an absolute link to N2 itself (4 > L):
    // value 1 goes round N2 until the capacity ends it.
    {"link cycle", [](ContainerDesc &d) { at(d, {"EDVA", "FSLI", "HULE"})->data = {3, 0, 4}; }, kErrNone,
     kErrInvalidData, kErrNone},
    // Start value 2 read as an absolute bit position would land inside
    // padding: group 2 must skip node A instead.
    {"no node to skip", [](ContainerDesc &d) { at(d, {"EDKE", "FSBM"})->data = {0x30}; }, kErrNone, kErrNone,
     kErrNone},
};

class CdctDamageTest : public CdctTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CdctDamageTest, RefusedOrAnsweredSafely) {
    const Damage &damage = GetParam();
    ContainerDesc d = handmade();
    damage.edit(d);
    ASSERT_EQ(openDict(written(d)), damage.create);
    if (damage.create != kErrNone) {
        EXPECT_EQ(obj, nullptr);
        return;
    }
    Results r;
    EXPECT_EQ(lookup("b", &r), damage.lookupB);
    EXPECT_EQ(lookup("ab", &r), damage.lookupAb);
    std::vector<std::string> list;
    keys(&list);
}

INSTANTIATE_TEST_SUITE_P(Damage, CdctDamageTest, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<Damage> &param) {
                             std::string s = param.param.name;
                             for (char &c : s) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return s;
                         });

}  // namespace
}  // namespace nlex::test
