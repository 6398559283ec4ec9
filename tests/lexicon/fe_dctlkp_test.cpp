// The lexicon service over compiled SYS_DCT entries in data packages: the
// three sources, the count modes with continuation keys, the value list,
// the opened-dictionary cache, entry names from the parameters, the "fecfg"
// settings, blocks, queries, series, the version check, reopen, damaged
// entries and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dictc/dictc.h"
#include "engine/package.h"
#include "engine/registry.h"
#include "lexicon/fe_dctlkp.h"
#include "lexicon/fe_dctlkp_object.h"
#include "lexicon/sysdct_test_util.h"
#include "runtime/log.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"
#include "engine/broker_fixture.h"

namespace nlex::test {
namespace {

// Drives the lexicon service through its C functions over dictionaries compiled in memory, and
// checks return codes, values, reported errors, traces and the service object's own fields. A test
// compiles dictionaries into entry bytes, stores them in a package under the name the parameters
// select, loads it, opens the service and asks for keys. The fixture holds one package and one
// service handle, shared by its helpers: loading a package closes the service, so open() must
// follow. Damage tests alter the compiled bytes before loading, and the allocation tests make the
// host refuse one request at a time.
constexpr ResultCode kInvalidArg = 0x89802007u;
constexpr ResultCode kBadHandle = 0x89802008u;
constexpr ResultCode kNotFound = 0x89802014u;
constexpr ResultCode kBadData = 0x89802004u;
constexpr ResultCode kPkgNoEntry = 0x8C102003u;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Key `k` with values v[0], v[1], ...: the key itself, then k 0x17 "1", ...
Entries withValues(const std::string &key, const std::vector<std::string> &values) {
    // The second value gets number 1, so {"a", "b", "c"} under "k" ends with number 2. An empty
    // list gives no entry at all, not even the bare key.
    Entries e;
    for (size_t i = 0; i < values.size(); ++i)
        e.emplace_back(i == 0 ? key : key + "\x17" + std::to_string(i), values[i]);
    return e;
}

Entries join(std::initializer_list<Entries> parts) {
    Entries all;
    for (const Entries &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A compile error is recorded as a test failure but does not stop the test; the bytes are returned
// all the same. Tests that damage an entry pass pLayout to learn where each dictionary starts.
std::vector<uint8_t> compileEntry(const std::vector<dictc::Dictionary> &dicts,
                                  const std::vector<dictc::Block> &blocks = {}, dictc::Entry *pLayout = nullptr) {
    dictc::Entry e;
    std::string error;
    EXPECT_TRUE(dictc::compile(dicts, blocks, &e, &error)) << error;
    if (pLayout != nullptr) *pLayout = e;
    return e.bytes;
}

// Overwrites two bytes in place, low byte first: 0x0102 is stored as 02 01. The vector does not
// grow, so at + 1 must lie inside it.
void put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low byte first as well, over four bytes; at + 3 must lie inside the vector.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The language "fecfg" every test starts from.
Entries baseConfig() { return {{"punc", ".,;!?"}}; }

// The values are copies, so they outlive the next look-up, which may rewrite the service's list.
// ppList is that list itself: it belongs to the service, and the tests do not free it.
struct Result {
    ResultCode rc;
    std::vector<std::string> values;
    uint8_t separator;
    char **ppList;
};

// The broker fixture's context (logger with a recording listener, registry)
// with a parameter container, an object container holding a stand-in
// "LINGDB", and the parameters of the language entry "sysdct/enu/std".
class DctLkpTest : public BrokerTest {
protected:
    // The order matters: the base fixture creates the context, the two containers hang on it, and
    // "LINGDB" must be registered before a service opens, because the open fails when it cannot
    // find that object.
    void SetUp() override {
        BrokerTest::SetUp();
        context->pLogger->maxLevel = kLogLevelDetail;  // the look-up traces
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pObjects), kOk);
        ObjcRecord db{kObjcKindComponent, &kFakeDatabase, {&fakeDatabase, 77}, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "LINGDB", &db), kOk);
        // The mixed case is deliberate input: the packages hold "sysdct_enu_std", so the open
        // finds its entry only by lower-casing both parameters.
        setParam("langcode", "ENU");
        setParam("fecfg", "Std");
    }

    // Undoes SetUp in reverse. The containers can go only after the service, which uses both, and
    // before the base fixture takes the context down.
    void TearDown() override {
        closeService();
        // The service has handed "LINGDB" back: it can be unregistered.
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, "LINGDB"), kOk);
        EXPECT_EQ(objc_ObjClose(context->pObjects), kOk);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        BrokerTest::TearDown();
    }

    // The ASSERT returns from this helper alone; after a failure the calling test runs on with the
    // old parameter.
    void setParam(const char *pName, const std::string &value) {
        ASSERT_EQ(paramc_SetString(context->pParams, pName, value.c_str()), kOk);
    }

    // The pointer is cleared even when the free reports an error, so a later call does not free
    // the same package twice.
    void freePackage() {
        if (context->pPackage != nullptr) { EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk); }
        context->pPackage = nullptr;
    }

    // The service goes first because it reads from the package about to be freed. Afterwards hLkp
    // is empty, and the test has to call open() before any look-up.
    void usePackage(const PackageWriter &writer) {
        closeService();
        freePackage();
        ASSERT_EQ(load(writer.bytes(), &context->pPackage), kOk);
    }

    // A package whose language entry "sysdct/enu/std" holds `language`.
    void useLanguage(const std::vector<dictc::Dictionary> &language, const std::vector<dictc::Block> &blocks = {}) {
        usePackage(PackageWriter().entry("sysdct_enu_std", compileEntry(language, blocks)));
    }

    // Closes an earlier service first, so calling it repeatedly leaks nothing. The code is
    // returned rather than checked, because many tests expect the open to fail and then look for a
    // null hLkp.pObj.
    ResultCode open() {
        closeService();
        return fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hLkp);
    }
    // Can be called at any time: with no service open it does nothing but reset the pair. The
    // reset also happens after a failed close, so the handle is not closed again.
    void closeService() {
        if (hLkp.pObj != nullptr) { EXPECT_EQ(fe_dctlkp_ObjClose(hLkp.pObj, hLkp.tag), kOk); }
        hLkp = HandlePair{};
    }
    // Gives tests the fields behind the handle. The result is null without an open service, so
    // callers need a successful open() first.
    DctLkp *service() const { return static_cast<DctLkp *>(hLkp.pObj); }

    Result lookup(const char *pDict, const std::string &key, uint16_t mode = kDctLkpAllValues) {
        Result r{};
        // The count travels both ways: it carries the mode into the call and the number of values
        // out of it.
        uint16_t count = mode;
        r.rc = fe_dctlkp_Lookup(hLkp.pObj, hLkp.tag, pDict, key.c_str(), &r.ppList, &count, &r.separator);
        // This loop relies on a failing call setting the count to 0. If the mode stayed in it, the
        // loop would read strings from a list that was not handed out.
        for (uint16_t i = 0; i < count; ++i) r.values.emplace_back(r.ppList[i]);
        // The list holds five slots per unit and its last slot stays null. One unit ends at index
        // 4, three units end at index 14.
        if (r.ppList != nullptr) { EXPECT_EQ(r.ppList[size_t{service()->listUnits} * 5 - 1], nullptr); }
        return r;
    }
    // For look-ups that must succeed. Finding nothing also counts as success, so a missing key or
    // dictionary shows up as an empty vector and not as a failure here.
    std::vector<std::string> values(const char *pDict, const std::string &key, uint16_t mode = kDctLkpAllValues) {
        Result r = lookup(pDict, key, mode);
        EXPECT_EQ(r.rc, kOk) << pDict << " " << key;
        return r.values;
    }

    // The names come in the order the dictionaries were first opened and in the spelling the
    // caller used, so tests can compare the whole vector.
    std::vector<std::string> openedNames() const {
        std::vector<std::string> names;
        for (uint16_t i = 0; i < service()->dictCount; ++i) names.emplace_back(service()->pDicts[i].pName);
        return names;
    }

    // Compares the complete line with the log tag in front; part of a line does not match.
    bool tracedLine(const std::string &text) const {
        for (const LogRecorder::Diagnostic &t : traces)
            if (t.line() == std::string(kDctLogTag) + ": " + text) return true;
        return false;
    }

    HandlePair hLkp{};
    int fakeDatabase = 0;

    // Its operations are all null, so a call through it would crash the test. The service can do
    // no more than fetch the object, keep the pointer and hand it back.
    static constexpr ComponentInterface kFakeDatabase = {{nullptr, nullptr}, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr};

};

TEST_F(DctLkpTest, InterfaceFollowsTheVersionRuleAndFillsEveryOperation) {
    const ComponentInterface *pIface = nullptr;
    // pIface is cleared in each round, so the second version cannot pass on the pointer left by
    // the first.
    for (uint32_t version : {0u, 1u}) {
        pIface = nullptr;
        ASSERT_EQ(fe_dctlkp_GetInterface(version, &pIface), kOk);
        ASSERT_NE(pIface, nullptr);
    }
    const ComponentInterface *pHigher = nullptr;
    // A version above 1 is refused, and the output stays null rather than naming a table the
    // caller could use by mistake.
    EXPECT_EQ(fe_dctlkp_GetInterface(2, &pHigher), 0x89802001u);
    EXPECT_EQ(pHigher, nullptr);

    const DctLkpInterface *t = fe_dctlkp_AsInterface(pIface);
    EXPECT_EQ(t->common.pfClassOpen, nullptr);
    EXPECT_EQ(t->common.pfClassClose, nullptr);
    EXPECT_EQ(t->common.pfObjOpen, &fe_dctlkp_ObjOpen);
    EXPECT_EQ(t->pfLookup, &fe_dctlkp_Lookup);
    EXPECT_EQ(t->pfMapDictBlock, &fe_dctlkp_MapDictBlock);
    EXPECT_EQ(t->pfQueryDictExists, &fe_dctlkp_QueryDictExists);
    EXPECT_EQ(t->pfLookupInDictSeries, &fe_dctlkp_LookupInDictSeries);
    EXPECT_EQ(t->pfCheckVersionInfo, &fe_dctlkp_CheckVersionInfo);
    EXPECT_EQ(t->pfConvertToCanonicalToken, &fe_dctlkp_ConvertToCanonicalToken);
    EXPECT_EQ(t->pfConvertToCanonicalWord, &fe_dctlkp_ConvertToCanonicalWord);
    EXPECT_EQ(t->pfLookupMultiword, &fe_dctlkp_LookupMultiword);
    EXPECT_EQ(t->pfTokenize, &fe_dctlkp_Tokenize);
    EXPECT_EQ(t->pfIsPunctuation, &fe_dctlkp_IsPunctuation);
    EXPECT_EQ(t->pfConvertToExtCanonicalToken, &fe_dctlkp_ConvertToExtCanonicalToken);
    EXPECT_EQ(t->pfConvertToExtCanonicalWord, &fe_dctlkp_ConvertToExtCanonicalWord);
    // No word of the table is empty.
    const void *const *pWords = reinterpret_cast<const void *const *>(&t->pfLookup);
    // Walks the table as plain pointers from pfLookup on, which needs the twelve operations to sit
    // next to each other. A new operation calls for a larger bound and a comparison above.
    for (size_t i = 0; i < 12; ++i) EXPECT_NE(pWords[i], nullptr) << i;

    // The registry hands out the same table under "fe/fe_dctlkp".
    useLanguage({{"fecfg", baseConfig(), {}}});
    // The query takes a package, which is why a language is loaded first. The pointers must be
    // equal: the registry gives out the one table, not a copy.
    const ComponentInterface *pFromRegistry = nullptr;
    ASSERT_EQ(brk_InterfaceQuery(context->pPackage, "fe/fe_dctlkp", 1, nullptr, &pFromRegistry), kOk);
    EXPECT_EQ(pFromRegistry, pIface);
    EXPECT_EQ(brk_InterfaceRelease(context->pPackage, pFromRegistry), kOk);
}

TEST_F(DctLkpTest, CountModesReadContinuationKeysUpToTheFirstGap) {
    // The literal is split in "gap\x17" "2" because a hexadecimal escape takes in all hex digits
    // that follow; joined, the 2 would become part of the escape.
    Entries words = join({withValues("three", {"v0", "v1", "v2"}), {{"gap", "g0"}, {"gap\x17" "2", "g2"}},
                          {{"single", "s0"}}});
    useLanguage({{"fecfg", baseConfig(), {}}, {"words", words, {}}});
    ASSERT_EQ(open(), kOk);
    struct Case {
        const char *key;
        uint16_t mode;
        std::vector<std::string> expected;
    };
    // "gap" has number 2 but no number 1, so reading stops after "g0" and never reaches "g2".
    // "thre" shows that the beginning of a key is no match, and the last case that a continuation
    // key can be asked for directly like any other key.
    const Case cases[] = {
        {"three", kDctLkpAllValues, {"v0", "v1", "v2"}},
        {"three", kDctLkpFirstValue, {"v0"}},
        {"three", 7, {"v0", "v1", "v2"}},  // any other count acts as 0
        {"gap", kDctLkpAllValues, {"g0"}},
        {"single", kDctLkpAllValues, {"s0"}},
        {"missing", kDctLkpAllValues, {}},
        {"thre", kDctLkpAllValues, {}},
        {"", kDctLkpAllValues, {}},
        {"three\x17" "1", kDctLkpFirstValue, {"v1"}},
    };
    for (const Case &c : cases) EXPECT_EQ(values("words", c.key, c.mode), c.expected) << c.key << " " << c.mode;
    // The dictionaries here are compiled with default options, so the separator handed back is the
    // comma.
    Result r = lookup("words", "three");
    EXPECT_EQ(r.separator, ',');
    EXPECT_EQ(r.ppList[4], nullptr);  // one unit: four strings and the null slot
}

TEST_F(DctLkpTest, CountOneReadsTheCommonOrTheLidEntry) {
    Entries lidWords = {{"k", "from lid"}};
    // The same dictionary names appear in several entries with different values, so each answer
    // tells which source it came from. "fecfg" in "lid" is a decoy: no mode may return its "lid".
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", compileEntry({{"fecfg", {{"punc", "language"}}, {}},
                                                          {"mertfrq7", {{"k", "language mertfrq7"}}, {}}}))
                   .entry("sysdct", compileEntry({{"fecfg", {{"punc", "common"}}, {}},
                                                  {"mertfrq7", {{"k", "common mertfrq7"}}, {}}}))
                   .entry("lid", compileEntry({{"lidcfg", lidWords, {}},
                                               {"mertfrq7", lidWords, {}},
                                               {"merwfrqx", lidWords, {}},
                                               {"fecfg", {{"punc", "lid"}}, {}}})));
    ASSERT_EQ(open(), kOk);
    struct Case {
        const char *dict;
        const char *key;
        uint16_t mode;
        std::vector<std::string> expected;
    };
    // The language's "fecfg" is opened first (at open); the common one must
    // not be answered from it, nor it from the common one afterwards.
    const Case cases[] = {
        {"fecfg", "punc", kDctLkpCommonFirst, {"common"}},
        {"fecfg", "punc", kDctLkpFirstValue, {"language"}},
        {"fecfg", "punc", kDctLkpAllValues, {"language"}},
        {"mertfrq7", "k", kDctLkpCommonFirst, {"from lid"}},
        {"mertfrq7", "k", kDctLkpAllValues, {"language mertfrq7"}},
        {"merwfrqx", "k", kDctLkpCommonFirst, {"from lid"}},
        {"lidcfg", "k", kDctLkpCommonFirst, {"from lid"}},
        {"fecfg", "punc", kDctLkpCommonFirst, {"common"}},
    };
    // Runs the cases on one service in the listed order, so a dictionary cached for one source
    // could be returned for another if the cache ignored the source.
    for (const Case &c : cases) EXPECT_EQ(values(c.dict, c.key, c.mode), c.expected) << c.dict << " " << c.mode;
    // The six are "fecfg" from the language and the common entry, "mertfrq7" from "lid" and the
    // language, and "merwfrqx" and "lidcfg" from "lid". The repeated requests add none.
    EXPECT_EQ(service()->dictCount, 6u);  // each source has its own "fecfg" and "mertfrq7"
}

TEST_F(DctLkpTest, CountOneWithoutItsEntryFails) {
    // "sysdct" is no SYS_DCT entry: it counts as absent; "lid" is missing.
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", compileEntry({{"fecfg", baseConfig(), {}}}))
                   .entry("sysdct", "not a dictionary entry, but long enough for a header....."));
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(service()->sources[kDctCommon].dirSize, 0u);
    // None of the three falls back to the language entry, although "fecfg" exists there. Each
    // fails with one report that carries the dictionary's name.
    for (const char *dict : {"mertfrq7", "fecfg", "lidcfg"}) {
        errors.clear();
        Result r = lookup(dict, "punc", kDctLkpCommonFirst);
        EXPECT_EQ(r.rc, kInvalidArg) << dict;
        EXPECT_TRUE(r.values.empty());
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].id, 41005u);
        EXPECT_EQ(errors[0].pairs, (std::vector<std::pair<std::string, std::string>>{{"dictionary", dict}}));
    }
    // The missing sources matter to the common mode alone; the language's own dictionary still
    // answers, and the value is whole because a look-up does not cut it at the separator.
    EXPECT_EQ(values("fecfg", "punc", kDctLkpFirstValue), std::vector<std::string>{".,;!?"});
}

TEST_F(DctLkpTest, MissingDictionaryOrKeyGivesNoValuesAndIsAskedAgain) {
    useLanguage({{"fecfg", baseConfig(), {}}});
    ASSERT_EQ(open(), kOk);
    // The second attempt shows that a miss is not remembered: the cache still lists "fecfg" alone,
    // and the answer is again an empty success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Result r = lookup("nosuch", "key");
        EXPECT_EQ(r.rc, kOk);
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(openedNames(), std::vector<std::string>{"fecfg"});
    }
    EXPECT_TRUE(values("fecfg", "nokey").empty());
}

// A look-up in a dictionary the directory lacks is a directory search and
// nothing more: no entry handle, no dictionary record, no memory.
TEST_F(DctLkpTest, AMissingDictionaryCostsNoAllocation) {
    useLanguage({{"fecfg", baseConfig(), {}}, {"words", {{"a", "1"}}, {}}});
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(values("words", "a"), std::vector<std::string>{"1"});  // the value list exists
    // "word" and "wordss" are one letter shorter and longer than the stored "words", which a
    // comparison by prefix would take for a match.
    for (const char *pName : {"nosuch", "word", "wordss"}) {
        host.resetCounts();
        Result r = lookup(pName, "a");
        EXPECT_EQ(r.rc, kOk) << pName;
        EXPECT_TRUE(r.values.empty()) << pName;
        // The value list was already built by the look-up above, so any request counted here would
        // come from the miss itself.
        EXPECT_EQ(host.requests(), 0) << pName;
    }
    EXPECT_EQ(values("words", "a"), std::vector<std::string>{"1"});
}

TEST_F(DctLkpTest, CacheMatchesExactCaseAndDirectoriesAnyCase) {
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", compileEntry({{"fecfg", baseConfig(), {}}, {"Words", {{"a", "1"}}, {}}}))
                   .entry("sysdct", compileEntry({{"commononly", {{"b", "2"}}, {}}}))
                   .entry("lid", compileEntry({{"lidonly", {{"c", "3"}}, {}}})));
    ASSERT_EQ(open(), kOk);
    // Both spellings reach the stored "Words", since the directory ignores case. The cache
    // compares exactly, so each spelling gets its own record, under the name the caller gave.
    EXPECT_EQ(values("WORDS", "a"), std::vector<std::string>{"1"});
    EXPECT_EQ(values("words", "a"), std::vector<std::string>{"1"});
    EXPECT_EQ(openedNames(), (std::vector<std::string>{"fecfg", "WORDS", "words"}));

    struct Case {
        const char *name;
        uint32_t exists;
    };
    // The query covers the language and the common entry but not "lid", hence 0 for "lidonly"
    // although that dictionary exists.
    const Case cases[] = {{"FeCfg", 1}, {"wOrDs", 1}, {"WORDS", 1}, {"COMMONONLY", 1}, {"lidonly", 0}, {"none", 0}};
    for (const Case &c : cases) {
        // Starting from 7 shows that the call writes the answer itself, whether it is 0 or 1.
        uint32_t exists = 7;
        EXPECT_EQ(fe_dctlkp_QueryDictExists(hLkp.pObj, hLkp.tag, c.name, &exists), kOk) << c.name;
        EXPECT_EQ(exists, c.exists) << c.name;
    }
    EXPECT_TRUE(tracedLine("Entering fe_dctlkp_QueryDictExists : none?"));
}

TEST_F(DctLkpTest, LanguageEntryNameIsBuiltFromTheParametersAndChecked) {
    const std::string longCfg(250, 'c');
    const std::string longLang(260, 'l');
    struct Case {
        const char *what;
        std::optional<std::string> prefix, lang, cfg;
        const char *stored;  // the package entry holding the language data
        ResultCode rc;
        const char *entry;  // the name the service settled on
    };
    // The name is the prefix, "sysdct", the language and the configuration, lower-cased; the
    // package stores it with '_' where the service shows '/'. The form without the configuration
    // is tried second. A configuration of 250 characters is treated like a missing one, while a
    // language of 260 characters, or none, ends the open.
    const Case cases[] = {
        {"full name", std::nullopt, "ENU", "Std", "sysdct_enu_std", kOk, "sysdct/enu/std"},
        {"only the short form", std::nullopt, "ENU", "Std", "sysdct_enu", kOk, "sysdct/enu"},
        {"prefix", "Data/", "ENU", "Std", "data_sysdct_enu_std", kOk, "data/sysdct/enu/std"},
        {"empty prefix", "", "ENU", "Std", "sysdct_enu_std", kOk, "sysdct/enu/std"},
        {"no fecfg parameter", std::nullopt, "ENU", std::nullopt, "sysdct_enu", kOk, "sysdct/enu"},
        {"fecfg too long", std::nullopt, "ENU", longCfg, "sysdct_enu", kOk, "sysdct/enu"},
        {"neither form", std::nullopt, "ENU", "Std", "sysdct_deu", kPkgNoEntry, ""},
        {"langcode too long", std::nullopt, longLang, "Std", "sysdct_enu", 0x89802009u, ""},
        {"no langcode", std::nullopt, std::nullopt, "Std", "sysdct_enu", 0x8B702014u, ""},
    };
    for (const Case &c : cases) {
        // Loading the package closes the service of the previous case, so the parameters below
        // change while none is open.
        usePackage(PackageWriter().entry(c.stored, compileEntry({{"fecfg", baseConfig(), {}}})));
        // A case without a value deletes the parameter. Otherwise the value from SetUp or from an
        // earlier case would still be there and shape the name.
        for (auto [name, value] : {std::pair{"fedataprefix", c.prefix}, {"langcode", c.lang}, {"fecfg", c.cfg}}) {
            if (value) setParam(name, *value);
            else paramc_DeleteParam(context->pParams, name);
        }
        EXPECT_EQ(open(), c.rc) << c.what;
        EXPECT_EQ(hLkp.pObj != nullptr, c.rc == kOk) << c.what;
        if (hLkp.pObj != nullptr) { EXPECT_STREQ(service()->languageEntry, c.entry) << c.what; }
    }
}

TEST_F(DctLkpTest, FullNameThatIsNoDictionaryFallsBackToTheShortForm) {
    // The full name exists but holds 64 bytes of 'x', so finding an entry is not enough: it must
    // also read as a dictionary before the service settles on it.
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", std::string(64, 'x'))
                   .entry("sysdct_enu", compileEntry({{"fecfg", baseConfig(), {}}})));
    ASSERT_EQ(open(), kOk);
    EXPECT_STREQ(service()->languageEntry, "sysdct/enu");
    // Neither form usable: the reader's code.
    usePackage(PackageWriter().entry("sysdct_enu_std", std::string(64, 'x')));
    // The code is that of the short form, the last one tried. Here that entry is absent; below it
    // exists but cannot be read, which gives the other code.
    EXPECT_EQ(open(), kPkgNoEntry);
    usePackage(PackageWriter().entry("sysdct_enu", std::string(64, 'x')));
    EXPECT_EQ(open(), 0x89802019u);
}

TEST_F(DctLkpTest, OpenNeedsPunc) {
    // A "fecfg" without "punc" and a missing "fecfg" end the open with the same code, and no
    // object is handed out.
    useLanguage({{"fecfg", {{"other", "x"}}, {}}});
    EXPECT_EQ(open(), 0x89802003u);
    EXPECT_EQ(hLkp.pObj, nullptr);
    useLanguage({{"words", {{"punc", "x"}}, {}}});
    EXPECT_EQ(open(), 0x89802003u);

    // The punctuation ends at the dictionary's own separator. With ';' the comma in ".,!;second
    // field" is ordinary text and the result is ".,!"; with the default comma it would be ".".
    dictc::Options semicolon;
    semicolon.separator = ';';
    useLanguage({{"fecfg", {{"punc", ".,!;second field"}}, semicolon}});
    ASSERT_EQ(open(), kOk);
    EXPECT_STREQ(service()->pPunctuation, ".,!");
}

TEST_F(DctLkpTest, OpenReadsDomainsCanonicalMapAndUsage) {
    // In the domain line the empty field between the two commas is skipped, and "latin" and
    // "greek" are taken. "empty" has no class key, so reading stops there and "after" is left out
    // even though it has one.
    Entries cfg = join({baseConfig(),
                        {{"domdef", "latin,,greek,empty,after"},
                         {"latin_alpha", "abc"},
                         {"latin_digit", "0123"},
                         {"greek_punc", ".;|second"},
                         {"after_alpha", "z"},
                         {"canonmapdomain", "yes"},
                         {"canonmapusage_normal", "nocaseconv"}},
                        withValues("canonmap_normal", {"A,a", "\xAF,xy", "B,", "q"}),
                        withValues("canonmap", {"A,other", "C,c"})});
    dictc::Options bar;  // the domain line holds the commas
    bar.separator = '|';
    useLanguage({{"fecfg", cfg, bar}});
    ASSERT_EQ(open(), kOk);
    DctLkp *s = service();
    ASSERT_EQ(s->domainCount, 2u);  // "empty" has no class and ends the list
    EXPECT_TRUE(reported(41004));
    const WChar latin[] = {'l', 'a', 't', 'i', 'n', 0};
    EXPECT_EQ(wcs_Cmp(s->pDomains[0].pName, latin), 0);
    EXPECT_STREQ(s->pDomains[0].pAlpha, "abc");
    EXPECT_STREQ(s->pDomains[0].pDigit, "0123");
    EXPECT_EQ(s->pDomains[0].pPunc, nullptr);
    EXPECT_STREQ(s->pDomains[1].pPunc, ".;");  // cut at the separator
    // The mere presence of "canonmapdomain" turns this off. The map of "normal" then stays in use
    // whatever domain a call names.
    EXPECT_FALSE(s->followDomain);
    EXPECT_EQ(s->usage, CanonUsage::NoCaseConv);
    EXPECT_STREQ(s->mapDomain, "normal");
    ASSERT_NE(s->ppCanonMap, nullptr);
    // A map value is the character, one byte that is passed over, and the replacement: "A,a" maps
    // to "a" and "\xAF,xy" to "xy". "B," has an empty replacement, which is still an entry, unlike
    // the null left for "q".
    EXPECT_STREQ(s->ppCanonMap[static_cast<unsigned char>('A')], "a");
    EXPECT_STREQ(s->ppCanonMap[0xAF], "xy");
    EXPECT_STREQ(s->ppCanonMap[static_cast<unsigned char>('B')], "");
    EXPECT_EQ(s->ppCanonMap[static_cast<unsigned char>('q')], nullptr);  // too short to hold a mapping
    EXPECT_EQ(s->ppCanonMap[static_cast<unsigned char>('C')], nullptr);  // "canonmap" is read only without the domain's own key
}

TEST_F(DctLkpTest, DomainsAndMapFallBackAndRefuseBadLines) {
    // With neither "canonmap_normal" nor "canonmapusage_normal" present, the keys without a domain
    // supply the map and the usage.
    Entries cfg = join({baseConfig(), {{"canonmapusage", "all"}}, withValues("canonmap", {"C,c"})});
    useLanguage({{"fecfg", cfg, {}}});
    ASSERT_EQ(open(), kOk);
    EXPECT_TRUE(service()->followDomain);
    EXPECT_EQ(service()->usage, CanonUsage::All);
    EXPECT_STREQ(service()->ppCanonMap[static_cast<unsigned char>('C')], "c");
    EXPECT_EQ(service()->domainCount, 0u);

    // A line too long, and a name that leaves no room for its suffix: the
    // open goes on without domains.
    const std::string longName(250, 'd');
    for (const Entries &bad : {Entries{{"domdef", std::string(256, 'a')}},
                               Entries{{"domdef", longName}, {longName + "_alpha", "x"}},
                               Entries{{"domdef", "a"}, {"a_alpha", std::string(256, 'x')}}}) {
        // The loop clears the errors first, so the report found below belongs to this open and not
        // to the one before.
        errors.clear();
        useLanguage({{"fecfg", join({baseConfig(), bad}), {}}});
        ASSERT_EQ(open(), kOk);
        EXPECT_EQ(service()->domainCount, 0u);
        EXPECT_TRUE(reported(41003));
    }

    // A map character of 176 or more ends the open.
    useLanguage({{"fecfg", join({baseConfig(), {{"canonmap_normal", "\xB0,x"}}}), {}}});
    errors.clear();
    EXPECT_EQ(open(), kInvalidArg);
    EXPECT_TRUE(reported(41001));
}

TEST_F(DctLkpTest, ValueListGrowsAndEveryStringHoldsTheLongestValue) {
    // Twelve values need three units: two units hold 2 * 5 - 1 = 9 strings, three hold 14, and
    // index 14 is the null slot.
    std::vector<std::string> many;
    for (int i = 0; i < 12; ++i) many.push_back("w" + std::to_string(i));
    std::vector<std::string> longValues = {std::string(200, 'L'), std::string(150, 'M')};
    useLanguage({{"fecfg", baseConfig(), {}},
                 {"short", withValues("k", many), {}},
                 {"long", withValues("k", longValues), {}}});
    ASSERT_EQ(open(), kOk);
    Result r = lookup("short", "k");
    EXPECT_EQ(r.values, many);
    EXPECT_EQ(service()->listUnits, 3u);
    EXPECT_EQ(r.ppList[14], nullptr);
    // A dictionary with longer values: the list's strings are enlarged.
    EXPECT_EQ(values("long", "k"), longValues);
    EXPECT_EQ(service()->maxValueLength, 200u);
    EXPECT_GE(service()->stringSize, 201u);
    // Going back and forth shows that the dictionary with short values does not shrink the strings
    // the other one needs.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(values("short", "k"), many);
        EXPECT_EQ(values("long", "k"), longValues);
    }
    // Every string of the list, also those not written yet, has the room.
    for (size_t i = 0; i + 1 < size_t{service()->listUnits} * 5; ++i) {
        std::memset(r.ppList[i], 'x', 200);
        r.ppList[i][200] = '\0';
    }
}

TEST_F(DctLkpTest, ContinuationNumbersStopWhereTheKeyBufferEnds) {
    std::vector<std::string> vals;
    // Two more values than can be read: the continuation number has at most three digits, so
    // numbers 1 to 999 and the bare key make 1000 values, and the last is "999".
    for (int i = 0; i < 1002; ++i) vals.push_back(std::to_string(i));
    useLanguage({{"fecfg", baseConfig(), {}}, {"big", withValues("key", vals), {}}});
    ASSERT_EQ(open(), kOk);
    std::vector<std::string> got = values("big", "key");
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_EQ(got.back(), "999");
}

TEST_F(DctLkpTest, LongKeysHaveNoEntryAndLeaveTheBufferBounded) {
    useLanguage({{"fecfg", baseConfig(), {}}});
    ASSERT_EQ(open(), kOk);
    // The key of 40000 characters comes first, so the size checked below also shows that it did
    // not enlarge the buffer. 305 matches the 300 characters of the second key plus the \x17,
    // three digits and the NUL.
    EXPECT_TRUE(values("fecfg", std::string(40000, 'k')).empty());
    EXPECT_TRUE(values("fecfg", std::string(300, 'k')).empty());
    EXPECT_EQ(service()->keyBufferSize, 305);
}

// Damaged sub-dictionaries are refused at their first look-up and leave the
// cache as it was; their data never drives a copy past a buffer.
TEST_F(DctLkpTest, DamagedDictionariesAreRefusedCleanly) {
    Entries words = withValues("k", {std::string(40, 'a'), std::string(30, 'b')});
    dictc::Entry layout;
    std::vector<uint8_t> good = compileEntry({{"fecfg", baseConfig(), {}}, {"words", words, {}}}, {}, &layout);
    // Index 1 is "words", the second dictionary in the list above; the damage is placed relative
    // to its start in the entry.
    const uint32_t at = layout.dicts[1].offset;
    struct Case {
        const char *what;
        size_t offset;
        uint32_t value;
        int width;
        ResultCode rc;
    };
    const Case cases[] = {
        {"header region beyond the entry", at, 0x00FFFFFFu, 4, kBadData},
        {"header region shorter than its header", at, 16, 4, kBadData},
        {"maximum value length 0", at + 48, 0, 2, kInvalidArg},
        {"index section beyond the entry", at + 60, 0x00FFFFFFu, 4, kBadData},
    };
    for (const Case &c : cases) {
        // Each case starts from the undamaged bytes, so the changes do not add up.
        std::vector<uint8_t> bytes = good;
        if (c.width == 2) put16(bytes, c.offset, static_cast<uint16_t>(c.value));
        else put32(bytes, c.offset, c.value);
        usePackage(PackageWriter().entry("sysdct_enu_std", bytes));
        // The open succeeds because it reads "fecfg", which is intact. Damage in "words" shows at
        // its first look-up.
        ASSERT_EQ(open(), kOk) << c.what;
        // The second attempt must give the same code. Had the first left a half-opened record in
        // the cache, it would be listed below or answer differently.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Result r = lookup("words", "k");
            EXPECT_EQ(r.rc, c.rc) << c.what;
            EXPECT_TRUE(r.values.empty());
            EXPECT_EQ(openedNames(), std::vector<std::string>{"fecfg"}) << c.what;
        }
        EXPECT_EQ(values("fecfg", "punc"), std::vector<std::string>{".,;!?"}) << c.what;
    }

    // A maximum value length below the stored values: nothing longer than it
    // reaches the list.
    std::vector<uint8_t> bytes = good;
    // The stored values have 40 and 30 characters while the header now claims 8. The look-up must
    // still succeed, but the loop accepts an empty answer as well as short values.
    put16(bytes, at + 48, 8);
    usePackage(PackageWriter().entry("sysdct_enu_std", bytes));
    ASSERT_EQ(open(), kOk);
    for (const std::string &v : values("words", "k")) EXPECT_LE(v.size(), 8u);
}

TEST_F(DctLkpTest, RandomlyDamagedEntriesNeverBreakTheService) {
    Entries words;
    for (int i = 0; i < 200; ++i) words.emplace_back("w" + std::to_string(i * 7), "value" + std::to_string(i));
    dictc::Entry layout;
    std::vector<uint8_t> good = compileEntry(
        {{"fecfg", join({baseConfig(), {{"domdef", "a,b"}, {"a_alpha", "xyz"}}}), {}}, {"words", words, {}}},
        {{"blk", "block data"}}, &layout);
    // The fixed seed gives the same damage in each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    int opened = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> bytes = good;
        // Changes up to four bytes and leaves the first 40 alone. The XOR value runs from 1 to 255
        // and is never 0, so each step really alters its byte.
        for (int n = 0; n < 4; ++n) bytes[40 + rng() % (bytes.size() - 40)] ^= static_cast<uint8_t>(1 + rng() % 255);
        usePackage(PackageWriter().entry("sysdct_enu_std", bytes));
        // Refusing the entry is a valid outcome. The rounds that open go on to use the damaged
        // data, and their codes and values are not compared, since any of them may result.
        if (rc_Failed(open())) continue;
        ++opened;
        for (int i = 0; i < 200; i += 9) lookup("words", "w" + std::to_string(i * 7));
        const uint8_t *pData = nullptr;
        uint32_t size = 0;
        // Reads the last byte of the block, so a size reaching past the entry touches memory a
        // checker can flag. The volatile variable keeps the read from being optimised away.
        if (rc_Ok(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &pData, &size)) && size > 0) {
            volatile uint8_t last = pData[size - 1];
            (void)last;
        }
        uint32_t supported = 0, found = 0;
        fe_dctlkp_CheckVersionInfo(hLkp.pObj, hLkp.tag, &supported, &found);
    }
    // Without this the test would pass even if each damaged entry were refused at the open and
    // nothing after it ran.
    EXPECT_GT(opened, 0);
}

TEST_F(DctLkpTest, BlocksAreMappedWithTheirSizeAndStayUntilClose) {
    useLanguage({{"fecfg", baseConfig(), {}}}, {{"WParserTable", "table bytes"}, {"xlit23", std::string(64, 'x')}});
    ASSERT_EQ(open(), kOk);
    const uint8_t *pTable = nullptr, *pXlit = nullptr;
    uint32_t tableSize = 0, xlitSize = 0;
    // The names differ in case from the stored ones, so blocks are found in any case, as
    // dictionaries are. pTable is read only after the second block is mapped, which must not
    // disturb the first.
    ASSERT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "wparsertable", &pTable, &tableSize), kOk);
    ASSERT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "XLIT23", &pXlit, &xlitSize), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pTable), tableSize), "table bytes");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pXlit), xlitSize), std::string(64, 'x'));
    EXPECT_EQ(service()->blockCount, 2u);

    // Both outputs start with real values, so the checks below prove that a failed call clears
    // them.
    const uint8_t *p = pTable;
    uint32_t size = 5;
    EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "nosuch", &p, &size), kNotFound);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(size, 0u);
    errors.clear();
    EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, nullptr, &p, &size), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "xlit23", &p, nullptr), kInvalidArg);
    EXPECT_TRUE(reported(41001));

    // A block whose size runs past the entry is refused.
    dictc::Entry layout;
    std::vector<uint8_t> bytes = compileEntry({{"fecfg", baseConfig(), {}}}, {{"blk", "abcd"}}, &layout);
    // The entry ends with this block: four bytes of size, then the four of "abcd", so the size
    // field starts eight bytes before the end. The next line checks that this layout still holds
    // before the field is changed.
    size_t sizeAt = bytes.size() - 4 - 4;  // the last item: {u32 size, "abcd"}
    ASSERT_EQ(std::string(bytes.begin() + static_cast<long>(sizeAt) + 4, bytes.end()), "abcd");
    // A size of 5 reaches exactly one byte past the entry, the smallest excess there is.
    put32(bytes, sizeAt, 5);
    usePackage(PackageWriter().entry("sysdct_enu_std", bytes));
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &p, &size), kBadData);
    EXPECT_EQ(p, nullptr);
}

// A dictionary or block whose directory offset lies outside the language
// entry fails as bad data each time it is asked for, and leaves the entry
// open: the other dictionaries and blocks still answer.
TEST_F(DctLkpTest, ItemsOutsideTheEntryLeaveTheOtherItemsReadable) {
    std::vector<uint8_t> bytes = compileEntry(
        {{"fecfg", baseConfig(), {}}, {"broken", {{"k", "lost"}}, {}}, {"words", {{"k", "kept"}}, {}}},
        {{"badblk", "lost"}, {"blk", "kept"}, {"empty", ""}});
    // The first offset is the entry's size, the first position outside it. The second lies near
    // the 32-bit limit: adding 4 to it in 32 bits wraps round to 2, which a careless range check
    // would accept.
    put32(bytes, itemField(bytes, "broken"), static_cast<uint32_t>(bytes.size()));
    put32(bytes, itemField(bytes, "badblk"), 0xFFFFFFFEu);
    usePackage(PackageWriter().entry("sysdct_enu_std", bytes));
    ASSERT_EQ(open(), kOk);
    const uint8_t *p = nullptr;
    uint32_t size = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        errors.clear();
        Result r = lookup("broken", "k");
        EXPECT_EQ(r.rc, kBadData) << attempt;
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "badblk", &p, &size), kBadData) << attempt;
        EXPECT_EQ(p, nullptr);
        // Two reports per attempt, one for the dictionary and one for the block. The second
        // attempt reports again because neither failure is remembered.
        EXPECT_EQ(recorder.count(286), 2) << attempt;
    }
    EXPECT_EQ(values("words", "k"), std::vector<std::string>{"kept"});
    uint32_t exists = 0;
    // The existence query covers blocks too, not just dictionaries, and ignores their case.
    EXPECT_EQ(fe_dctlkp_QueryDictExists(hLkp.pObj, hLkp.tag, "BLK", &exists), kOk);
    EXPECT_EQ(exists, 1u);
    ASSERT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &p, &size), kOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), size), "kept");
    // "broken" is missing from the list: a dictionary that failed to open leaves no record behind.
    EXPECT_EQ(openedNames(), (std::vector<std::string>{"fecfg", "words"}));
    // A block of no bytes is no block to hand out.
    EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "empty", &p, &size), kBadData);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(DctLkpTest, SeriesStopsAtTheFirstDictionaryWithAValue) {
    useLanguage({{"fecfg", baseConfig(), {}},
                 {"g2p0", {{"other", "o"}}, {}},
                 {"g2p1", withValues("key", {"first", "second"}), {}},
                 {"g2p2", {{"key", "third"}}, {}}});
    ASSERT_EQ(open(), kOk);
    char **ppList = nullptr;
    uint16_t count = kDctLkpAllValues;
    uint8_t separator = 0;
    // A series of 3 tries "g2p0", "g2p1" and "g2p2". The first exists but lacks the key, so the
    // search moves on; the second has it and ends the search, which the traces below confirm.
    ASSERT_EQ(fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, "g2p", "key", &ppList, &count, &separator, 3), kOk);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(ppList[0], "first");
    EXPECT_STREQ(ppList[1], "second");
    EXPECT_TRUE(tracedLine("Entering fe_dctlkp_Lookup: searching key in g2p0"));
    EXPECT_TRUE(tracedLine("Entering fe_dctlkp_Lookup: searching key in g2p1"));
    EXPECT_FALSE(tracedLine("Entering fe_dctlkp_Lookup: searching key in g2p2"));

    // The count must be set again before each call, because the call before left its number of
    // values there and it would be read as the mode.
    count = kDctLkpFirstValue;  // the caller's mode holds for every member
    ASSERT_EQ(fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, "g2p", "key", &ppList, &count, &separator, 3), kOk);
    EXPECT_EQ(count, 1u);
    count = kDctLkpAllValues;
    // A series of 1 uses the name as it stands: "g2p2" is found, whereas "g2p20" does not exist. A
    // series of 0 searches nothing and still succeeds with no values.
    ASSERT_EQ(fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, "g2p2", "key", &ppList, &count, &separator, 1), kOk);
    EXPECT_EQ(count, 1u);
    count = kDctLkpFirstValue;
    ASSERT_EQ(fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, "g2p", "key", &ppList, &count, &separator, 0), kOk);
    EXPECT_EQ(count, 0u);
    count = kDctLkpAllValues;
    ASSERT_EQ(fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, "g2p", "none", &ppList, &count, &separator, 3), kOk);
    EXPECT_EQ(count, 0u);

    // Names are at most 255 characters, digits included.
    const std::string base(253, 'b');
    count = 0;
    EXPECT_EQ(fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, base.c_str(), "k", &ppList, &count, &separator, 11),
              kOk);
    const std::string longer(254, 'b');
    EXPECT_EQ(
        fe_dctlkp_LookupInDictSeries(hLkp.pObj, hLkp.tag, longer.c_str(), "k", &ppList, &count, &separator, 11),
        kInvalidArg);
}

TEST_F(DctLkpTest, VersionInfoIsCheckedAgainstTheProductVersion) {
    struct Case {
        std::optional<std::string> value;
        ResultCode rc;
        uint32_t supported, found;
        bool trace;
    };
    // 5.2.1 is the product version and the highest supported; 1.0.1 is still supported but 1.0.0
    // is not. A newer version is no error: it is unsupported and traced. Malformed text, a number
    // beyond 32 bits, or 0.9.0 gives an error. Text after the comma is cut off, and a missing key
    // is a success with both results 0.
    const Case cases[] = {
        {"5.2.1", kOk, 1, 1, false},   {"4.0.7.2", kOk, 1, 1, false}, {"1.0.1", kOk, 1, 1, false},
        {"5.2.1,extra", kOk, 1, 1, false},
        {"5.2.2", kOk, 0, 1, true},    {"6.0.0", kOk, 0, 1, true},    {"1.0.0", kOk, 0, 1, false},
        {"0.9.0", 0x89802000u, 0, 1, false}, {"5.2", 0x89802000u, 0, 1, false},
        {"5.2.1x", 0x89802000u, 0, 1, false}, {"5..1", 0x89802000u, 0, 1, false},
        {"99999999999.0.0", 0x89802000u, 0, 1, false}, {std::nullopt, kOk, 0, 0, false},
    };
    for (const Case &c : cases) {
        Entries cfg = baseConfig();
        if (c.value) cfg.emplace_back("versioninfo", *c.value);
        useLanguage({{"fecfg", cfg, {}}});
        ASSERT_EQ(open(), kOk);
        errors.clear();
        traces.clear();
        // The value 9 is neither possible answer, so the comparisons below also prove that both
        // outputs are written in the error cases.
        uint32_t supported = 9, found = 9;
        const std::string what = c.value.value_or("none");
        EXPECT_EQ(fe_dctlkp_CheckVersionInfo(hLkp.pObj, hLkp.tag, &supported, &found), c.rc) << what;
        EXPECT_EQ(supported, c.supported) << what;
        EXPECT_EQ(found, c.found) << what;
        // The report must appear for the failing cases and stay away for the rest, including
        // versions that are merely unsupported.
        EXPECT_EQ(reported(41006), c.rc != kOk) << what;
        EXPECT_EQ(tracedLine("productVersion 5.2.1 dctVersion " + what), c.trace) << what;
    }
}

TEST_F(DctLkpTest, ReopenReadsTheLanguageOfTheCurrentParameters) {
    dictc::Options semicolon;
    semicolon.separator = ';';
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", compileEntry({{"fecfg", {{"punc", "en"}, {"canonmapdomain", "1"}}, {}},
                                                          {"words", {{"a", "english"}}, {}}},
                                                         {{"blk", "en block"}}))
                   .entry("sysdct_deu_std", compileEntry({{"fecfg", {{"punc", "de;x"}}, semicolon},
                                                          {"words", {{"a", "deutsch"}}, {}}}))
                   .entry("sysdct", compileEntry({{"fecfg", {{"punc", "common"}}, {}}})));
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(values("words", "a"), std::vector<std::string>{"english"});
    EXPECT_EQ(values("fecfg", "punc", kDctLkpCommonFirst), std::vector<std::string>{"common"});
    const uint8_t *p = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &p, &size), kOk);
    // Fixes the state before the reopen: the English "canonmapdomain" turned this off, and the
    // German entry has no such key, so it must be on again afterwards.
    EXPECT_FALSE(service()->followDomain);

    setParam("langcode", "deu");
    ASSERT_EQ(fe_dctlkp_ObjReopen(hLkp.pObj, hLkp.tag), kOk);
    DctLkp *s = service();
    EXPECT_STREQ(s->languageEntry, "sysdct/deu/std");
    // "de;x" is cut at the German dictionary's semicolon, so the reopen must take the separator
    // from the new dictionary as well.
    EXPECT_STREQ(s->pPunctuation, "de");
    EXPECT_TRUE(s->followDomain);
    // The mapped blocks are released with the old language; p still holds the English address and
    // must not be read from here on.
    EXPECT_EQ(s->blockCount, 0u);
    EXPECT_EQ(openedNames(), std::vector<std::string>{"fecfg"});
    EXPECT_EQ(values("words", "a"), std::vector<std::string>{"deutsch"});
    EXPECT_EQ(values("fecfg", "punc", kDctLkpCommonFirst), std::vector<std::string>{"common"});
    EXPECT_NE(s->sources[kDctCommon].dirSize, 0u);

    // A reopen that cannot open the language fails; the object stays usable
    // and closes cleanly.
    setParam("langcode", "fra");
    // The old language is already given up when the new one fails to open, so the look-ups after
    // this find neither German nor French values, while the common entry goes on answering.
    EXPECT_EQ(fe_dctlkp_ObjReopen(hLkp.pObj, hLkp.tag), kPkgNoEntry);
    Result r = lookup("words", "a");
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(values("fecfg", "punc", kDctLkpCommonFirst), std::vector<std::string>{"common"});
    EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &p, &size), kPkgNoEntry);
}

// After a reopen that cannot open the language entry, every request of it
// gives the reopen's code and only the first one reports; the common entry
// still answers, and the next reopen that succeeds ends it.
TEST_F(DctLkpTest, FailedReopenGivesOneAnswerAndOneReport) {
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", compileEntry({{"fecfg", join({baseConfig(), {{"versioninfo", "5.0.0"}}}), {}},
                                                          {"words", {{"a", "english"}}, {}}},
                                                         {{"blk", "block"}}))
                   .entry("sysdct", compileEntry({{"fecfg", {{"punc", "common"}}, {}}})));
    ASSERT_EQ(open(), kOk);
    // The second round checks that a successful reopen ends the failed state completely: the next
    // failure must be reported once again.
    for (int round = 0; round < 2; ++round) {
        setParam("langcode", "fra");
        errors.clear();
        ASSERT_EQ(fe_dctlkp_ObjReopen(hLkp.pObj, hLkp.tag), kPkgNoEntry) << round;
        // Each attempt makes four requests of the lost language entry: two look-ups, a block and
        // the version check. Twelve in a row must return the reopen's code.
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (uint16_t mode : {kDctLkpAllValues, kDctLkpFirstValue}) {
                Result r = lookup("words", "a", mode);
                EXPECT_EQ(r.rc, kPkgNoEntry) << attempt;
                EXPECT_TRUE(r.values.empty());
            }
            const uint8_t *p = nullptr;
            uint32_t size = 7;
            EXPECT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &p, &size), kPkgNoEntry);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(size, 0u);
            uint32_t supported = 9, found = 9;
            EXPECT_EQ(fe_dctlkp_CheckVersionInfo(hLkp.pObj, hLkp.tag, &supported, &found), kPkgNoEntry);
            EXPECT_EQ(found, 0u);
            EXPECT_EQ(values("fecfg", "punc", kDctLkpCommonFirst), std::vector<std::string>{"common"});
        }
        // One report covers the reopen and the twelve requests after it. It names "sysdct/fra",
        // the short form tried last, and gives the package's code in hexadecimal.
        ASSERT_EQ(errors.size(), 1u) << round;
        EXPECT_EQ(errors[0].id, 275u);
        EXPECT_EQ(errors[0].pairs.at("data"), "sysdct/fra");
        EXPECT_EQ(errors[0].pairs.at("kverror"), "8c102003");

        setParam("langcode", "enu");
        ASSERT_EQ(fe_dctlkp_ObjReopen(hLkp.pObj, hLkp.tag), kOk) << round;
        EXPECT_EQ(values("words", "a"), std::vector<std::string>{"english"});
        // The successful reopen and look-up add no report; the errors were last cleared before the
        // failed reopen.
        EXPECT_EQ(recorder.count(275), 1);
    }
}

TEST_F(DctLkpTest, BadPairsAndNullArgumentsAreRefused) {
    useLanguage({{"fecfg", baseConfig(), {}}});
    // The address belongs to a plain int, so the tag has to be checked before anything is read as
    // a service object. The null pointer with the right tag further down covers the other half of
    // the pair.
    HandlePair bad{&fakeDatabase, kTagDctLkp + 1};
    char **ppList = nullptr;
    uint16_t count = 0;
    uint8_t separator = 0;
    uint32_t a = 0, b = 0;
    const uint8_t *p = nullptr;
    EXPECT_EQ(fe_dctlkp_ObjClose(bad.pObj, bad.tag), kBadHandle);
    EXPECT_EQ(fe_dctlkp_ObjReopen(bad.pObj, bad.tag), kBadHandle);
    EXPECT_EQ(fe_dctlkp_Lookup(bad.pObj, bad.tag, "fecfg", "punc", &ppList, &count, &separator), kBadHandle);
    EXPECT_EQ(fe_dctlkp_MapDictBlock(bad.pObj, bad.tag, "x", &p, &a), kBadHandle);
    EXPECT_EQ(fe_dctlkp_QueryDictExists(bad.pObj, bad.tag, "x", &a), kBadHandle);
    EXPECT_EQ(fe_dctlkp_LookupInDictSeries(bad.pObj, bad.tag, "x", "k", &ppList, &count, &separator, 2), kBadHandle);
    EXPECT_EQ(fe_dctlkp_CheckVersionInfo(bad.pObj, bad.tag, &a, &b), kBadHandle);
    EXPECT_EQ(fe_dctlkp_Lookup(nullptr, kTagDctLkp, "fecfg", "punc", &ppList, &count, &separator), kBadHandle);

    EXPECT_EQ(fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, nullptr), kInvalidArg);
    ASSERT_EQ(open(), kOk);
    errors.clear();
    void *o = hLkp.pObj;
    const uint32_t t = hLkp.tag;
    EXPECT_EQ(fe_dctlkp_Lookup(o, t, nullptr, "punc", &ppList, &count, &separator), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_Lookup(o, t, "fecfg", nullptr, &ppList, &count, &separator), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_Lookup(o, t, "fecfg", "punc", nullptr, &count, &separator), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_Lookup(o, t, "fecfg", "punc", &ppList, nullptr, &separator), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_Lookup(o, t, "fecfg", "punc", &ppList, &count, nullptr), kInvalidArg);
    // Shows that the query sets its output to 0 even when the name is null.
    a = 5;
    EXPECT_EQ(fe_dctlkp_QueryDictExists(o, t, nullptr, &a), kInvalidArg);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(fe_dctlkp_CheckVersionInfo(o, t, nullptr, &b), kInvalidArg);
    // Five null arguments of the look-up, one of the existence query and one of the version check
    // make seven. The open with a null output was called before the errors were cleared and does
    // not count.
    EXPECT_EQ(errors.size(), 7u);
    for (const RecordedError &e : errors) EXPECT_EQ(e.id, 41001u);
}

TEST_F(DctLkpTest, OpenWithoutTheDatabaseObjectFailsAndLeavesNothing) {
    useLanguage({{"fecfg", baseConfig(), {}}});
    ASSERT_EQ(objc_UnregisterObject(context->pObjects, "LINGDB"), kOk);
    EXPECT_EQ(open(), kObjcNotFound);
    EXPECT_EQ(hLkp.pObj, nullptr);
    ObjcRecord db{kObjcKindComponent, &kFakeDatabase, {&fakeDatabase, 77}, 0, 0};
    // The object goes back into the container so that the next open can find it and TearDown can
    // unregister it.
    ASSERT_EQ(objc_RegisterObject(context->pObjects, "LINGDB", &db), kOk);
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(service()->pDatabase, &kFakeDatabase);
}

// Every allocation of an open fails in turn: the open fails cleanly as out
// of memory (its own code or the data package's), or succeeds (a failure inside the token domains does not end
// it); nothing stays allocated.
TEST_F(DctLkpTest, EveryAllocationOfOpenFailsInTurn) {
    Entries cfg = join({baseConfig(),
                        {{"domdef", "latin,greek"}, {"latin_alpha", "abc"}, {"greek_digit", "12"}},
                        withValues("canonmap_normal", {"A,a", "B,b"})});
    usePackage(PackageWriter()
                   .entry("sysdct_enu_std", compileEntry({{"fecfg", cfg, {}}}))
                   .entry("sysdct", compileEntry({{"x", {{"a", "b"}}, {}}})));
    // Taken once the package is loaded, because the package's own memory stays allocated through
    // all rounds.
    const long before = host.outstanding();
    long k = 1;
    for (;; ++k) {
        // Round k refuses the k-th request of the open. The loop ends with the first k the open
        // never reaches, when it has run without a refusal.
        host.failNth(k);
        ResultCode rc = open();
        // The counter is read before failNth(0) turns the refusals off, so that it reflects the
        // open alone.
        bool reached = host.requests() >= k;
        host.failNth(0);
        if (rc_Failed(rc)) {
            EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << std::hex << rc << " at " << k;
            EXPECT_EQ(hLkp.pObj, nullptr);
            EXPECT_EQ(host.outstanding(), before) << k;
        } else {
            EXPECT_STREQ(service()->pPunctuation, ".") << k;  // cut at the separator ','
            closeService();
            EXPECT_EQ(host.outstanding(), before) << k;
        }
        if (!reached) break;
    }
    // Guards against a loop that ends at once, for example because the open no longer took its
    // memory from the host.
    EXPECT_GT(k, 10);  // object, buffers, list, names, settings
}

// A reopen whose allocations fail in turn fails as out of memory or
// succeeds; either way the object closes with nothing left allocated.
TEST_F(DctLkpTest, EveryAllocationOfReopenFailsInTurn) {
    Entries cfg = join({baseConfig(), {{"domdef", "latin"}, {"latin_alpha", "abc"}}, withValues("canonmap", {"A,a"})});
    useLanguage({{"fecfg", cfg, {}}, {"words", withValues("k", {"1", "2", "3", "4", "5", "6"}), {}}},
                {{"blk", "data"}});
    const long before = host.outstanding();
    long k = 1;
    for (;; ++k) {
        ASSERT_EQ(open(), kOk);
        // Six values take a second unit, and a block is mapped as well, so the reopen starts with
        // a filled cache, a grown list and a block to release.
        EXPECT_EQ(values("words", "k").size(), 6u);
        const uint8_t *p = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(fe_dctlkp_MapDictBlock(hLkp.pObj, hLkp.tag, "blk", &p, &size), kOk);
        host.failNth(k);
        ResultCode rc = fe_dctlkp_ObjReopen(hLkp.pObj, hLkp.tag);
        bool reached = host.requests() >= k;
        host.failNth(0);
        if (rc_Failed(rc)) {
            EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << std::hex << rc << " at " << k;
        }
        // In this last round nothing was refused, so the reopen must succeed and give the full
        // answer.
        if (!reached) {
            EXPECT_EQ(rc, kOk);
            EXPECT_EQ(values("words", "k").size(), 6u);
        }
        // Closing must release everything even if the reopen stopped halfway, whichever request
        // was refused.
        closeService();
        EXPECT_EQ(host.outstanding(), before) << k;
        if (!reached) break;
    }
    EXPECT_GT(k, 5);
}

// A reopen that fails in turn at each allocation may leave the value list
// without a unit; a later look-up in a dictionary with longer values must
// still keep every string inside the list and give the value.
TEST_F(DctLkpTest, LookupAfterAFailedReopenGrowsTheValueListSafely) {
    // The value is far longer than the one in "fecfg", so the look-up below has to enlarge the
    // strings, also when the failed reopen left few or none.
    const std::string longValue(300, 'v');
    useLanguage({{"fecfg", baseConfig(), {}}, {"long", {{"k", longValue}}, {}}});
    const long before = host.outstanding();
    long k = 1;
    for (;; ++k) {
        ASSERT_EQ(open(), kOk);
        host.failNth(k);
        ResultCode rc = fe_dctlkp_ObjReopen(hLkp.pObj, hLkp.tag);
        bool reached = host.requests() >= k;
        host.failNth(0);
        Result r = lookup("long", "k");
        // With the language entry gone there is no value to expect. The round then checks just
        // that the look-up and the close leave no memory behind.
        if (service()->sources[kDctLanguage].dirSize != 0) {  // else the language entry is gone
            EXPECT_EQ(r.rc, kOk) << std::hex << rc << " at " << k;
            EXPECT_EQ(r.values, std::vector<std::string>{longValue}) << k;
        }
        closeService();
        EXPECT_EQ(host.outstanding(), before) << k;
        if (!reached) break;
    }
    EXPECT_GT(k, 5);
}

// Allocation failures in look-ups: the call fails as out of memory, and the
// next call without failure gives the full answer.
TEST_F(DctLkpTest, EveryAllocationOfALookupFailsInTurn) {
    std::vector<std::string> many;
    // Eleven values of 60 to 70 characters, each from a different letter, need three list units
    // and longer strings, so the look-up allocates at several points.
    for (int i = 0; i < 11; ++i) many.push_back(std::string(60 + i, static_cast<char>('a' + i)));
    useLanguage({{"fecfg", baseConfig(), {}}, {"many", withValues("k", many), {}}});
    long k = 1;
    for (;; ++k) {
        ASSERT_EQ(open(), kOk);
        host.failNth(k);
        Result r = lookup("many", "k");
        bool reached = host.requests() >= k;
        host.failNth(0);
        // Unlike an open, a look-up has no step whose failure it may pass over: each refused
        // request must end it as out of memory and without a partial list.
        if (reached) {
            EXPECT_EQ(rc_Condition(r.rc), kCondOutOfMemory) << std::hex << r.rc << " at " << k;
            EXPECT_TRUE(r.values.empty()) << k;
        }
        // Asked on the same service, without reopening it, so the failed call must have left the
        // cache, the buffers and the list in a usable state.
        EXPECT_EQ(values("many", "k"), many) << k;
        if (!reached) break;
    }
    EXPECT_GT(k, 3);  // dictionary, buffers, list units
}

}  // namespace
}  // namespace nlex::test
