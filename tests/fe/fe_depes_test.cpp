// The rule-engine service over packages holding assembled language and
// voice grammars and a compiled system dictionary: entry names and their
// fallbacks, the open's failures, layers and their capacity, markers, the
// value cells, modules from the two grammars, dictionary rule sets through
// the lexicon, overflow and reopen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "depesasm/depesasm.h"
#include "dictc/dictc.h"
#include "engine/broker_fixture.h"
#include "engine/package.h"
#include "fe/depes_interface.h"
#include "fe/fe_depes.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

namespace nlex::test {
namespace {

// Drives the rule-engine service directly through its operation table, without an engine or
// pipeline. The fixture supplies what the service finds through its context: parameters, an object
// registry with a fake database, and a package that usePackage() assembles for the test. open()
// then registers the lexicon service and opens the rule engine on top of it, so a test calls
// usePackage(), open(), and after that setLayer(), exec() and getLayer(). The codes below share
// one base and differ in their low digits.
constexpr ResultCode kOverflow = 0x89702000u;
constexpr ResultCode kInvalidArg = 0x89702007u;
constexpr ResultCode kNotFound = 0x89702014u;
constexpr ResultCode kBadHeader = 0x89702019u;
constexpr ResultCode kNotSupported = 0x89702001u;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a text with a
// fault fails the test, which still goes on with whatever the assembler left in the file.
std::vector<uint8_t> grammarFile(const std::string &text) {
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(depesasm::assemble(text, &file, &error)) << error;
    return file;
}

// A language grammar: "global" writes 'g', "partofspeech" 'p', "lexicon"
// looks the word between brackets up in the dictionary "lex".
const char kLanguage[] = R"(
layers 5
ruleset g 0
  rule 1 0 0 : a : : : g
end
ruleset p 0
  rule 1 0 0 : a : : : p
end
ruleset lexicon 0
  rule 5 0 0 : any1,9{ !( !) } : ( : ) : call lex
end
ruleset lex 3
end
sequence global g
sequence partofspeech p
sequence lexicon lexicon
)";

// Names the same module "global" as the language grammar but writes 'v' instead of 'g', so the
// output letter tells which grammar ran.
const char kVoice[] = R"(
layers 5
ruleset v 0
  rule 1 0 0 : a : : : v
end
sequence global v
)";

class FeDepesTest : public BrokerTest {
protected:
    // The parameters and the object registry must exist before anything is set or registered in
    // them. Tests call usePackage() and open() themselves, since the packages differ.
    void SetUp() override {
        BrokerTest::SetUp();
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pObjects), kOk);
        // Registered so that the name can be found. The operations behind it are null pointers, so
        // a call through this record would crash the test.
        ObjcRecord db{kObjcKindComponent, &kFakeDatabase, {&fakeDatabase, 77}, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "LINGDB", &db), kOk);
        // The three values are in mixed case while the package entries are in lower case, as in
        // "depes_smp_v1_main"; the open has to match them regardless.
        setParam("langcode", "SMP");
        setParam("fecfg", "Main");
        setParam("voice", "V1");
        ASSERT_EQ(fe_depes_GetInterface(1, &pCommon), kOk);
        iface = fe_depes_AsInterface(pCommon);
    }

    // Undoes the set-up in reverse: the services first, then the registry they were found through,
    // then the parameters.
    void TearDown() override {
        closeAll();
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, "LINGDB"), kOk);
        EXPECT_EQ(objc_ObjClose(context->pObjects), kOk);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        BrokerTest::TearDown();
    }

    void setParam(const char *pName, const std::string &value) {
        ASSERT_EQ(paramc_SetString(context->pParams, pName, value.c_str()), kOk);
    }

    // A package with the system dictionary of "smp"/"main" (a "fecfg" and
    // the dictionary "lex") and the given grammar entries.
    void usePackage(const std::map<std::string, std::vector<uint8_t>> &grammars) {
        // The services are closed before the package they were opened on is freed.
        closeAll();
        if (context->pPackage != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
            context->pPackage = nullptr;
        }
        dictc::Dictionary fecfg{"fecfg", {{"punc", ".,;!?"}}, {}};
        // Three kinds of lookup result: "ab" has one value, cut at the separator into "xy" and
        // "z"; "cd" has two, the second under the key with the added \x17 and 1; "ef" has the
        // single byte 0xB5, which is 181. The literal is split before the "1" because the hex
        // escape would otherwise take that digit too.
        dictc::Dictionary lex{"lex", {{"ab", "xy|z"}, {"cd", "one"}, {"cd\x17" "1", "two"}, {"ef", "\xB5"}}, {}};
        lex.options.separator = '|';
        dictc::Entry entry;
        std::string error;
        ASSERT_TRUE(dictc::compile({fecfg, lex}, {}, &entry, &error)) << error;
        PackageWriter writer;
        // The dictionary goes into each package, so the rows with a missing or damaged grammar
        // fail on the grammar and not on the lexicon.
        writer.entry("sysdct_smp_main", entry.bytes);
        for (const auto &[name, bytes] : grammars) writer.entry(name, bytes);
        ASSERT_EQ(load(writer.bytes(), &context->pPackage), kOk);
    }

    // Returns the code of the first open that fails, or of the rule engine's own. After a failed
    // rule-engine open the lexicon stays registered until the next closeAll().
    ResultCode open() {
        closeAll();
        const ComponentInterface *pLkp = nullptr;
        EXPECT_EQ(fe_dctlkp_GetInterface(1, &pLkp), kOk);
        ResultCode rc = pLkp->pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hLkp);
        if (rc_Failed(rc)) return rc;
        ObjcRecord record{kObjcKindComponent, pLkp, hLkp, 0, 0};
        // Registered before the rule engine opens, so that its dictionary rule sets can reach the
        // lexicon by name.
        EXPECT_EQ(objc_RegisterObject(context->pObjects, "FE_DCTLKP", &record), kOk);
        return iface->common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDepes);
    }

    // May be called at any time and more than once: a null pObj means not open, and both handles
    // are emptied afterwards. The rule engine goes before the lexicon it uses, and the lexicon
    // leaves the registry before it is closed.
    void closeAll() {
        if (hDepes.pObj != nullptr) {
            EXPECT_EQ(iface->common.pfObjClose(hDepes.pObj, hDepes.tag), kOk);
        }
        hDepes = HandlePair{};
        if (hLkp.pObj != nullptr) {
            EXPECT_EQ(objc_UnregisterObject(context->pObjects, "FE_DCTLKP"), kOk);
            EXPECT_EQ(fe_dctlkp_ObjClose(hLkp.pObj, hLkp.tag), kOk);
        }
        hLkp = HandlePair{};
    }

    ResultCode setLayer(int32_t layer, const std::string &text) {
        return iface->pfSetLayer(hDepes.pObj, hDepes.tag, layer, reinterpret_cast<const uint8_t *>(text.data()),
                                 static_cast<uint16_t>(text.size()));
    }
    // With "whole" set, the string covers the full buffer, including the blanks after the current
    // length.
    std::string getLayer(int32_t layer, bool whole = false) {
        uint8_t *p = nullptr;
        uint16_t length = 0;
        EXPECT_EQ(iface->pfGetLayer(hDepes.pObj, hDepes.tag, layer, &p, &length), kOk);
        // A visible wrong answer instead of building a string from a null pointer.
        if (p == nullptr) return "?";
        return std::string(reinterpret_cast<const char *>(p), whole ? capacity() : length);
    }
    // Read through the markers, because they share the one length of the layers.
    uint16_t length() {
        uint8_t *p = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(iface->pfGetMarker(hDepes.pObj, hDepes.tag, &p, &n), kOk);
        return n;
    }
    // The capacity: the size of the layer buffers as the host counted it.
    uint16_t capacity() {
        uint8_t *p = nullptr;
        uint16_t n = 0;
        EXPECT_EQ(iface->pfGetMarker(hDepes.pObj, hDepes.tag, &p, &n), kOk);
        return static_cast<uint16_t>(host.blockSize(p));
    }
    ResultCode exec(const char *pName) { return iface->pfExecModule(hDepes.pObj, hDepes.tag, pName); }

    // Fetched once in SetUp; "iface" is the same interface seen as the rule engine's wider table.
    const ComponentInterface *pCommon = nullptr;
    const DepesInterface *iface = nullptr;
    HandlePair hLkp{};
    HandlePair hDepes{};
    int fakeDatabase = 0;
    static constexpr ComponentInterface kFakeDatabase = {{nullptr, nullptr}, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr};
};

// Versions 0 and 1 give the same table and 2 is refused. A handle with a wrong tag is turned away
// with a code of its own.
TEST_F(FeDepesTest, InterfaceVersionsAndTag) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(fe_depes_GetInterface(0, &p), kOk);
    EXPECT_EQ(p, pCommon);
    EXPECT_EQ(fe_depes_GetInterface(2, &p), kNotSupported);
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(hDepes.tag, kTagDepes);
    EXPECT_EQ(iface->pfSetLayer(hDepes.pObj, hDepes.tag + 1, 0, nullptr, 0), 0x89702008u);
}

// A language or a voice grammar alone is enough, with or without the "fecfg" part in its name. A
// damaged entry under the longer name is reported, and the open still succeeds through the shorter
// one; without such a fallback it fails. The last row pairs a voice grammar of 4 layers with a
// language grammar of 5, which is refused.
TEST_F(FeDepesTest, GrammarEntryNamesAndTheirFallbacks) {
    struct Row {
        std::map<std::string, std::vector<uint8_t>> entries;
        ResultCode rc;
        int missingReports;
        int headerReports;
    };
    std::vector<uint8_t> damaged = grammarFile(kLanguage);
    // One changed byte is enough for the header check to reject the file.
    damaged[4] = 'X';  // the tag
    const Row rows[] = {
        {{{"depes_smp_main", grammarFile(kLanguage)}}, kOk, 0, 0},
        {{{"depes_smp", grammarFile(kLanguage)}}, kOk, 0, 0},
        {{{"depes_smp_v1_main", grammarFile(kVoice)}}, kOk, 0, 0},
        {{{"depes_smp_v1", grammarFile(kVoice)}}, kOk, 0, 0},
        {{}, kNotFound, 1, 0},
        {{{"depes_smp", damaged}}, kBadHeader, 0, 1},
        {{{"depes_smp_main", damaged}, {"depes_smp", grammarFile(kLanguage)}}, kOk, 0, 1},
        {{{"depes_smp_main", grammarFile(kLanguage)}, {"depes_smp_v1_main", grammarFile("layers 4\n")}},
         kBadHeader, 0, 0},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        usePackage(rows[i].entries);
        // The recorder keeps its messages across rows, so the counts are taken before the open and
        // compared as differences.
        const int missing = recorder.count(42002), header = recorder.count(42006), layers = recorder.count(42003);
        EXPECT_EQ(open(), rows[i].rc) << i;
        EXPECT_EQ(recorder.count(42002) - missing, rows[i].missingReports) << i;
        EXPECT_EQ(recorder.count(42006) - header, rows[i].headerReports) << i;
        // The differing layer counts have a message of their own, which the columns of the table
        // do not hold.
        if (i == std::size(rows) - 1) {
            EXPECT_EQ(recorder.count(42003) - layers, 1);
        }
        if (rows[i].rc != kOk) {
            EXPECT_EQ(hDepes.pObj, nullptr) << i;
        }
    }
}

TEST_F(FeDepesTest, OpenNeedsTheVoiceParameter) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    // Closing and opening the parameters anew drops the "voice" value that SetUp stored. This
    // comes after usePackage(), when no service is open on the old ones.
    ASSERT_EQ(paramc_ObjClose(context->pParams), kOk);
    ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
    setParam("langcode", "smp");
    setParam("fecfg", "main");
    EXPECT_TRUE(rc_Failed(open()));
    EXPECT_EQ(hDepes.pObj, nullptr);
}

// Both grammars define "global", and 'v' shows that the voice's version wins over the language's
// 'g'. Module names match in either case. An unknown module returns kNotFound, leaves the text as
// it was and reports no error.
TEST_F(FeDepesTest, GlobalComesFromTheVoiceEverythingElseFromTheLanguage) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}, {"depes_smp_v1", grammarFile(kVoice)}});
    ASSERT_EQ(open(), kOk);
    const struct {
        const char *module;
        ResultCode rc;
        const char *out;
    } rows[] = {{"GLOBAL", kOk, "v"}, {"partofspeech", kOk, "p"}, {"nothing", kNotFound, "a"}};
    for (const auto &r : rows) {
        // Set again for each row, since the module before it has rewritten the text.
        ASSERT_EQ(setLayer(0, "a"), kOk);
        const int before = static_cast<int>(recorder.errors.size());
        EXPECT_EQ(exec(r.module), r.rc) << r.module;
        EXPECT_EQ(getLayer(0), r.out) << r.module;
        if (r.rc == kNotFound) {
            EXPECT_EQ(static_cast<int>(recorder.errors.size()), before);
        }
    }
}

TEST_F(FeDepesTest, LayersShareOneLengthAndGrowTheirCapacity) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(capacity(), 1024);
    ASSERT_EQ(setLayer(0, "abcdef"), kOk);
    ASSERT_EQ(setLayer(2, "zz"), kOk);
    // Setting layer 0 starts a new text: the length drops from 6 to 3 and the other layers are
    // blanked, so the "zz" of layer 2 is gone although it would have fitted.
    ASSERT_EQ(setLayer(0, "abc"), kOk);
    EXPECT_EQ(length(), 3);
    EXPECT_EQ(getLayer(0, true), "abc" + std::string(1021, ' '));
    EXPECT_EQ(getLayer(2, true), std::string(1024, ' '));
    // Another layer can lengthen the text but not shorten it: 5 bytes raise the length from 3 to
    // 5, and the 2 bytes set next leave it there.
    ASSERT_EQ(setLayer(1, "12345"), kOk);
    EXPECT_EQ(length(), 5);
    ASSERT_EQ(setLayer(1, "12"), kOk);
    EXPECT_EQ(length(), 5);

    ASSERT_EQ(setLayer(4, std::string(400, 'q')), kOk);
    // The buffers grow to three times the length once that exceeds them: 3 * 400 = 1200 is more
    // than 1024. What layer 0 held survives the move.
    EXPECT_EQ(capacity(), 1200);
    EXPECT_EQ(getLayer(0, true).substr(0, 5), "abc  ");
    EXPECT_EQ(getLayer(4, true), std::string(400, 'q') + std::string(800, ' '));

    // Three times the length stays below 32768.
    EXPECT_EQ(setLayer(0, std::string(10923, 'a')), kInvalidArg);
    EXPECT_EQ(capacity(), 1200);
    ASSERT_EQ(setLayer(0, std::string(10922, 'a')), kOk);
    EXPECT_EQ(capacity(), 32766);
}

TEST_F(FeDepesTest, LayerAndMarkerArgumentsAreChecked) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(setLayer(0, "abc"), kOk);
    const uint8_t text[] = {'x'};
    // The Ex form ignores a layer outside 0 to 4 and returns kOk, where the plain form refuses it.
    // Neither changes the length.
    EXPECT_EQ(iface->pfSetLayerEx(hDepes.pObj, hDepes.tag, 5, text, 1), kOk);
    EXPECT_EQ(iface->pfSetLayerEx(hDepes.pObj, hDepes.tag, -1, text, 1), kOk);
    EXPECT_EQ(setLayer(5, "x"), kInvalidArg);
    EXPECT_EQ(setLayer(-1, "x"), kInvalidArg);
    EXPECT_EQ(length(), 3);
    uint8_t *p = nullptr;
    uint16_t n = 0;
    EXPECT_EQ(iface->pfGetLayer(hDepes.pObj, hDepes.tag, 5, &p, &n), kInvalidArg);
    EXPECT_EQ(iface->pfGetMarker(hDepes.pObj, hDepes.tag, nullptr, &n), kInvalidArg);
    const uint8_t marks[] = {1, 2, 3, 4};
    // The markers must not outnumber the text's 3 bytes, and a negative count is refused as well.
    EXPECT_EQ(iface->pfSetMarker(hDepes.pObj, hDepes.tag, marks, 4), kInvalidArg);
    EXPECT_EQ(iface->pfSetMarker(hDepes.pObj, hDepes.tag, marks, -1), kInvalidArg);
    ASSERT_EQ(iface->pfSetMarker(hDepes.pObj, hDepes.tag, marks, 3), kOk);
    ASSERT_EQ(iface->pfGetMarker(hDepes.pObj, hDepes.tag, &p, &n), kOk);
    // The fourth byte lies beyond the length but inside the buffer; its 0 shows that the refused
    // call left no marker there.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{1, 2, 3, 0}));
    // One report for each refused call above: two plain sets, one layer read, one marker read
    // without a target and two marker sets.
    EXPECT_EQ(recorder.count(42001), 6);
}

TEST_F(FeDepesTest, ValueCellsAndReopen) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    ASSERT_EQ(open(), kOk);
    uint32_t v = 0;
    // The last argument selects the cell, 1 or 2; the value stands before it in the set call and
    // after the target in the get call.
    ASSERT_EQ(iface->pfSetValue(hDepes.pObj, hDepes.tag, 7, 1), kOk);
    ASSERT_EQ(iface->pfSetValue(hDepes.pObj, hDepes.tag, 9, 0), kOk);
    EXPECT_EQ(iface->pfGetValue(hDepes.pObj, hDepes.tag, &v, 1), kOk);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(iface->pfGetValue(hDepes.pObj, hDepes.tag, &v, 2), kOk);
    EXPECT_EQ(v, 9u);
    ASSERT_EQ(setLayer(0, std::string(500, 'a')), kOk);
    EXPECT_EQ(capacity(), 1500);

    // Reopening returns the service to its first state: 1500 bytes of capacity go back to 1024,
    // the text is empty and both cells are 0.
    EXPECT_EQ(iface->common.pfObjReopen(hDepes.pObj, hDepes.tag), kOk);
    EXPECT_EQ(capacity(), 1024);
    EXPECT_EQ(length(), 0);
    for (int32_t selector : {1, 2}) {
        EXPECT_EQ(iface->pfGetValue(hDepes.pObj, hDepes.tag, &v, selector), kOk);
        EXPECT_EQ(v, 0u);
    }
    ASSERT_EQ(setLayer(0, "a"), kOk);
    // The grammar outlives the reopen. The package has no voice grammar, so "global" comes from
    // the language and writes 'g'.
    EXPECT_EQ(exec("global"), kOk);
    EXPECT_EQ(getLayer(0), "g");
}

// The word between the brackets is looked up in "lex". For "ab" the piece "xy" replaces it in
// layer 0 and "z" goes to layer 1, filled up with '~' to the same two positions. The byte 181 in
// the value of "ef" makes the module fail and leaves the text empty.
TEST_F(FeDepesTest, DictionaryRuleSetsApplyOnExactlyOneValue) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    ASSERT_EQ(open(), kOk);
    const struct {
        const char *text;
        ResultCode rc;
        const char *layer0;
        const char *layer1;
    } rows[] = {
        {"(ab)", kOk, "(xy)", " z~ "},   // pieces to layers 0 and 1
        {"(cd)", kOk, "(cd)", "    "},   // two values: nothing changes
        {"(qq)", kOk, "(qq)", "    "},   // no value
        {"(ef)", kOverflow, "", ""},     // a value byte above 175
    };
    for (const auto &r : rows) {
        // Setting layer 0 also blanks layer 1, so the second row does not see the "z~" of the
        // first.
        ASSERT_EQ(setLayer(0, r.text), kOk);
        EXPECT_EQ(exec("lexicon"), r.rc) << r.text;
        EXPECT_EQ(getLayer(0), r.layer0) << r.text;
        EXPECT_EQ(getLayer(1), r.layer1) << r.text;
    }
}

// The byte 0xC8 is 200. The layer accepts it, and the fault shows when a module runs: the 'a' is
// lost too, as the whole text is emptied.
TEST_F(FeDepesTest, OverflowEmptiesTheTextAndIsReported) {
    usePackage({{"depes_smp_main", grammarFile(kLanguage)}});
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(setLayer(0, "a\xC8"), kOk);
    EXPECT_EQ(exec("global"), kOverflow);
    EXPECT_EQ(length(), 0);
    EXPECT_EQ(recorder.count(42005), 1);
}

TEST_F(FeDepesTest, TheSampleGrammarRunsItsModule) {
    // Three steps up from this source file lead to the directory that holds "tests" and "data".
    const auto path = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" /
                      "sample" / "depes_smp.txt";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    usePackage({{"depes_smp_main", grammarFile(text)}});
    ASSERT_EQ(open(), kOk);
    ASSERT_EQ(setLayer(0, "abc"), kOk);
    const uint8_t six[] = {'6'};
    EXPECT_EQ(iface->pfSetLayerEx(hDepes.pObj, hDepes.tag, 5, six, 1), kOk);  // beyond the five layers
    EXPECT_EQ(exec("copy"), kOk);
    // The module's effect is seen in layer 1, which the test never sets itself.
    EXPECT_EQ(getLayer(1), "abc");
    EXPECT_EQ(length(), 3);
}

}  // namespace
}  // namespace nlex::test
