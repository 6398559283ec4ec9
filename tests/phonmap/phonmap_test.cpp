// The phoneme-map service: its table, open, reopen and close, entry names
// from the parameters (package and OS data), damaged and partial files, the
// eight mapping operations with their argument, handle and map checks, the
// language-map cache, round trips between the alphabets and allocation
// failures.
#include "phonmap/phonmap.h"

#include <gtest/gtest.h>

#include <string>

#include "phonmap/kvp.h"
#include "phonmap/phonmap_fixture.h"
#include "runtime/map.h"
#include "runtime/osdata.h"
#include "riffw/riffw.h"
#include "support/mem_os.h"

namespace nlex::test {
namespace {

// The expected codes are spelled out as numbers so that a changed value in the runtime, parameter
// or package code shows up here as a failure.
constexpr ResultCode kBadHandle = 0x81706008u;
constexpr ResultCode kNoParam = 0x8B702014u;
constexpr ResultCode kPkgNoEntry = 0x8C102003u;
// kMapNotFound means that a map was searched and lacks the key, or that a language file has no
// "LANG" chunk. kMapAbsent means that the service holds no such map. It is 0x8A202007, not to be
// confused with the service's own kPhonMapInvalidArg, 0x8A702007.
constexpr ResultCode kMapNotFound = kRiffErrNotFound;   // 0x8A202014
constexpr ResultCode kMapAbsent = kRiffErrInvalidArg;   // 0x8A202007

// Keys are K&V+ names, values engine symbols. "eI|60:40" is one value: a symbol look-up returns it
// whole, while the sequence conversion writes "eI" and uses 60 and 40 only to divide attributes.
const phmpw::MapTable kLang = {"LANG", {{"a", "A"}, {"e+", "eI|60:40"}, {"S", "S"}, {"t", "t"}}};
// "a" has another value here than in kLang, so the answer "A" or "V" tells which map was used.
// "e+" and "S" are left out on purpose, to give a key that only the language map knows.
const phmpw::MapTable kVoice = {"VOIC", {{"a", "V"}, {"t", "T"}}};
// Keys are IPA and values K&V+, so KvPToIpaSym searches this table backwards. "t", "ʃ" and "tʃ"
// overlap, which the longest-match test needs.
const phmpw::MapTable kIpa = {"IPA ", {{"a", "a"}, {"eɪ", "e+"}, {"ʃ", "S"}, {"t", "t"}, {"tʃ", "tS"}}};
// The trailing space belongs to the key: "sh aa " is read as "sh " and then "aa ", with no
// separator to skip.
const phmpw::MapTable kSapi = {"SAPI", {{"aa ", "a"}, {"sh ", "S"}}};

class PhonMapServiceTest : public PhonMapTest {
protected:
    // The voice file "phonmap/enu/tom" and, unless empty, the IPA file.
    void useFiles(const std::vector<phmpw::MapTable> &voice, const std::vector<phmpw::MapTable> &ipa,
                  PackageWriter writer = PackageWriter()) {
        // Entries are stored with underscores, while the service asks for "phonmap/enu/tom". The
        // names must fit the parameters that SetUp gives, "enu" and "tom".
        writer.entry("phonmap_enu_tom", phmpFile(voice));
        if (!ipa.empty()) writer.entry("phonmap_ipa_enu", phmpFile(ipa));
        // This closes an open service before the package is replaced, so a test must call open()
        // again after useFiles.
        usePackage(writer);
    }
    void useStandard() { useFiles({kLang, kVoice}, {kIpa, kSapi}); }

    std::string tts(uint32_t which, const char *pKvP, ResultCode *pRc) {
        // The start value tells apart a call that leaves the output alone ("unset") from one that
        // clears it ("(null)"). Tests that expect "(null)" therefore also check that a failure
        // clears the pointer.
        const char *pOut = "unset";
        *pRc = phonmap_KvPToKvTtsSym(hMap.pObj, hMap.tag, which, pKvP, &pOut);
        return pOut != nullptr ? pOut : "(null)";
    }
    // A null pLanguage searches the service's own maps. A name such as "deu" makes a language
    // look-up go to that language's file, through the cache.
    std::string kvp(uint32_t which, const char *pTts, const char *pLanguage, ResultCode *pRc) {
        const char *pOut = "unset";
        *pRc = phonmap_KvTtsToKvPSym(hMap.pObj, hMap.tag, which, pTts, &pOut, pLanguage);
        return pOut != nullptr ? pOut : "(null)";
    }
};

TEST_F(PhonMapServiceTest, TableAndVersions) {
    const ComponentInterface *p0 = nullptr, *p1 = nullptr, *p2 = nullptr;
    EXPECT_EQ(phonmap_GetInterface(0, &p0), kOk);
    EXPECT_EQ(phonmap_GetInterface(1, &p1), kOk);
    // Versions 0 and 1 share one table, and 2 is the first version refused.
    EXPECT_EQ(p0, p1);
    EXPECT_EQ(phonmap_GetInterface(2, &p2), 0x8A702001u);
    EXPECT_EQ(p2, nullptr);
    const PhonMapInterface *t = phonmap_AsInterface(p1);
    EXPECT_EQ(t->common.pfClassOpen, nullptr);
    EXPECT_EQ(t->common.pfObjOpen, &phonmap_ObjOpen);
    EXPECT_EQ(t->common.pfObjReopen, &phonmap_ObjReopen);
    EXPECT_EQ(t->pfKvPToKvTtsSym, &phonmap_KvPToKvTtsSym);
    EXPECT_EQ(t->pfKvTtsToKvPSym, &phonmap_KvTtsToKvPSym);
    EXPECT_EQ(t->pfKvPToKvTtsSequenceLang, &phonmap_KvPToKvTtsSequenceLang);
    EXPECT_EQ(t->pfKvPToKvTtsSequence, &phonmap_KvPToKvTtsSequence);
    EXPECT_EQ(t->pfKvPToIpaSym, &phonmap_KvPToIpaSym);
    EXPECT_EQ(t->pfIpaToKvPSequence, &phonmap_IpaToKvPSequence);
    EXPECT_EQ(t->pfKvPToSapi5Sym, &phonmap_KvPToSapi5Sym);
    EXPECT_EQ(t->pfSapi5ToKvPSequence, &phonmap_Sapi5ToKvPSequence);
}

TEST_F(PhonMapServiceTest, OpenFailures) {
    useStandard();
    EXPECT_EQ(phonmap_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, nullptr), kPhonMapNullOutput);
    ASSERT_EQ(paramc_DeleteParam(context->pParams, "voice"), kOk);
    // The handle gets junk values so that the zeros below prove that a failed open clears it. The
    // service is opened directly because open() would first try to close the junk handle.
    hMap = HandlePair{this, 5};
    EXPECT_EQ(phonmap_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hMap), kNoParam);
    EXPECT_EQ(hMap.pObj, nullptr);
    EXPECT_EQ(hMap.tag, 0u);
    setParam("voice", "ann");  // no such voice file
    EXPECT_EQ(open(), kPkgNoEntry);
    EXPECT_EQ(hMap.pObj, nullptr);
    EXPECT_TRUE(reported(275));
    EXPECT_TRUE(traced("PHONMAP: PHONMAP ObjOpen: End (8c102003)"));
}

TEST_F(PhonMapServiceTest, EntryNamesWithAPackage) {
    struct Case {
        const char *pPrefix;  // null: not set
        const char *pLangCode;
        const char *pVoice;
        const char *pEntry;     // as stored
        const char *pAsked;     // the voice name asked for
        const char *pIpaAsked;  // the IPA name asked for
    } cases[] = {
        {nullptr, "enu", "tom", "phonmap_enu_tom", "phonmap/enu/tom", "phonmap_ipa/enu"},
        {"", "enu", "tom", "phonmap_enu_tom", "phonmap/enu/tom", "phonmap_ipa/enu"},
        {"x/", "ENU", "Tom", "x_phonmap_enu_tom", "x/phonmap/ENU/Tom", "x/phonmap_ipa/ENU"},
        {nullptr, nullptr, "tom", "phonmap__tom", "phonmap//tom", "phonmap_ipa/"},
    };
    // The names asked for keep the case of the parameters, yet "x/phonmap/ENU/Tom" finds the entry
    // "x_phonmap_enu_tom". A missing "langcode" just leaves its part empty, giving "phonmap//tom",
    // whereas a missing "voice" fails the open.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pAsked);
        // The results are not checked, since a parameter may already be missing from the pass
        // before.
        paramc_DeleteParam(context->pParams, "fedataprefix");
        paramc_DeleteParam(context->pParams, "langcode");
        if (c.pPrefix != nullptr) setParam("fedataprefix", c.pPrefix);
        if (c.pLangCode != nullptr) setParam("langcode", c.pLangCode);
        setParam("voice", c.pVoice);
        usePackage(PackageWriter().entry(c.pEntry, phmpFile({kVoice})));
        // Look-ups are counted from the trace, so lines of earlier passes must go first.
        traces.clear();
        ASSERT_EQ(open(), kOk);
        EXPECT_GT(opens(c.pAsked), 0);
        EXPECT_GT(opens(c.pIpaAsked), 0);
        EXPECT_EQ(service()->pIpa, nullptr);  // no IPA file: no failure
    }
}

TEST_F(PhonMapServiceTest, EntryNamesWithoutAPackageGoToTheOsData) {
    MemOs os;
    ASSERT_EQ(osspi_ObjOpen(heap, os.table(), os.user(), &context->pOsData), kOk);
    setParam("fedataprefix", "x/");
    EXPECT_NE(open(), kOk);  // nothing to open
    // Without a package the language and voice are joined by an underscore and ".dat" is added.
    // The list holds one name because a failed voice file ends the open before the IPA file is
    // asked for.
    EXPECT_EQ(os.opened(), (std::vector<std::string>{"x/phonmap/enu_tom.dat"}));
    const std::vector<uint8_t> file = phmpFile({kVoice});
    os.addFile("x/phonmap/enu_tom.dat", std::string(file.begin(), file.end()));
    EXPECT_EQ(open(), kOk);
    // The IPA file is tried last, and its absence does not fail the open.
    EXPECT_EQ(os.opened().back(), "x/phonmap_ipa/enu.dat");
    // The service is closed while the OS data object it read from is still open. The pointer is
    // cleared afterwards so that nothing reaches the closed object through the context.
    closeService();
    EXPECT_EQ(osspi_ObjClose(context->pOsData), kOk);
    context->pOsData = nullptr;
}

TEST_F(PhonMapServiceTest, NamesOver127CharactersAreRefused) {
    // 127 characters in all are taken, 128 are refused: never cut.
    const std::string voice127(127 - std::string("phonmap/enu/").size(), 'v');
    // "phonmap/enu/" has 12 characters, so 115 times "v" makes exactly 127.
    usePackage(PackageWriter().entry("phonmap_enu_" + voice127, phmpFile({kVoice})));
    setParam("voice", voice127);
    EXPECT_EQ(open(), kOk);
    setParam("voice", voice127 + "v");
    // No entry has this name either, so kPhonMapInvalidArg instead of kPkgNoEntry shows that the
    // length is checked before the look-up.
    EXPECT_EQ(open(), kPhonMapInvalidArg);
    // A voice name of 126 characters with an IPA name of 128.
    setParam("fedataprefix", std::string(113, 'p'));
    // 113 characters and "phonmap/enu/t" (13) make 126, but 113 and "phonmap_ipa/enu" (15) make
    // 128. A missing IPA file is tolerated, an IPA name that is too long is not.
    setParam("voice", "t");
    usePackage(PackageWriter().entry(std::string(113, 'p') + "phonmap_enu_t", phmpFile({kVoice})));
    EXPECT_EQ(open(), kPhonMapInvalidArg);
    paramc_DeleteParam(context->pParams, "fedataprefix");
    setParam("voice", "tom");
    // A language name in the cache's entry name.
    useStandard();
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    // "phonmap/" has 8 characters, so 120 times "l" makes 128, one over the limit.
    const std::string language(128 - std::string("phonmap/").size(), 'l');
    EXPECT_EQ(kvp(kPhonMapLanguage, "A", language.c_str(), &rc), "(null)");
    EXPECT_EQ(rc, kPhonMapInvalidArg);
}

TEST_F(PhonMapServiceTest, PartialAndDamagedFiles) {
    // Only "VOIC": the language map is absent.
    useFiles({kVoice}, {});
    // One of the two maps is enough for an open; the gap shows only when the absent map is used.
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    EXPECT_EQ(tts(kPhonMapLanguage, "a", &rc), "(null)");
    EXPECT_EQ(rc, kMapAbsent);
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "V");
}

TEST_F(PhonMapServiceTest, UnknownChunksAreSkipped) {
    // A chunk "XXXX" between the maps (written by hand: the writer knows
    // only map chunks).
    nlex::riffw::RiffWriter w("PHMP");
    w.version("5.2.1");
    w.begin("LANG").stringMap(nlex::riffw::StringMapTables8{2, 2, {{"a", "A"}}}).end();
    // "LANG" stands before this chunk and "VOIC" after it, so both look-ups below succeed only if
    // reading goes on past the unknown chunk.
    w.chunk("XXXX", std::string_view("junk"));
    w.begin("VOIC").stringMap(nlex::riffw::StringMapTables8{2, 2, {{"a", "V"}}}).end();
    usePackage(PackageWriter().entry("phonmap_enu_tom", w.bytes()));
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    EXPECT_EQ(tts(kPhonMapLanguage, "a", &rc), "A");
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "V");
}

TEST_F(PhonMapServiceTest, AMalformedMapFailsTheLoadEvenWhenALaterMapReads) {
    nlex::riffw::RiffWriter w("PHMP");
    w.version("5.2.1");
    w.begin("LANG").chunk("STMC", std::string_view("short")).end();  // a header too small
    // This map is well formed. The load must keep the earlier error and not let this later success
    // replace it.
    w.begin("VOIC").stringMap(nlex::riffw::StringMapTables8{2, 2, {{"a", "V"}}}).end();
    usePackage(PackageWriter().entry("phonmap_enu_tom", w.bytes()));
    EXPECT_EQ(open(), kRiffErrBadData);
    EXPECT_TRUE(reported(28002));
    EXPECT_EQ(hMap.pObj, nullptr);
}

TEST_F(PhonMapServiceTest, AMapTwiceKeepsTheLaterAndClosesTheEarlier) {
    useFiles({kVoice, {"VOIC", {{"a", "W"}}}}, {});
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "W");
    // The fixture's end finds no block left.
}

TEST_F(PhonMapServiceTest, NewerFilesAndWrongFormsAreRefused) {
    useFiles({kVoice}, {});
    // The same tables load as "5.2.1", so the version alone causes the refusal.
    usePackage(PackageWriter().entry("phonmap_enu_tom", phmpFile({kVoice}, "5.2.2")));
    EXPECT_EQ(open(), kRiffErrBadData);
    usePackage(PackageWriter().entry("phonmap_enu_tom", phmpFile({kVoice}, "")));
    EXPECT_NE(open(), kOk);
}

TEST_F(PhonMapServiceTest, SymbolLookUps) {
    useStandard();
    ASSERT_EQ(open(), kOk);
    struct Case {
        uint32_t which;
        const char *pIn;
        const char *pOut;
        ResultCode rc;
    } forward[] = {
        {kPhonMapLanguage, "a", "A", kOk},     {kPhonMapVoice, "a", "V", kOk},
        {kPhonMapLanguage, "e+", "eI|60:40", kOk}, {kPhonMapVoice, "e+", "(null)", kMapNotFound},
        {2, "a", "(null)", kPhonMapInvalidArg},
    };
    // A key missing from the map and a map number out of range give different codes, but both
    // clear the output.
    for (const Case &c : forward) {
        ResultCode rc = 0;
        EXPECT_EQ(tts(c.which, c.pIn, &rc), c.pOut) << c.pIn;
        EXPECT_EQ(rc, c.rc) << c.pIn;
    }
    // The trace line shows the result and the symbol found; after a refusal the symbol's place
    // stays blank.
    EXPECT_TRUE(traced("PHONMAP: PHONMAP KvPToKvTtsSym : End (8a702007, )"));
    EXPECT_TRUE(traced("PHONMAP: PHONMAP KvPToKvTtsSym : End (0, V)"));
    ResultCode rc = 0;
    // The reverse look-up compares the whole value, so the shares must be given too.
    EXPECT_EQ(kvp(kPhonMapLanguage, "eI|60:40", nullptr, &rc), "e+");
    EXPECT_EQ(kvp(kPhonMapVoice, "T", nullptr, &rc), "t");
    EXPECT_EQ(kvp(kPhonMapVoice, "Q", nullptr, &rc), "(null)");
    EXPECT_EQ(rc, kMapNotFound);
    EXPECT_EQ(kvp(7, "T", nullptr, &rc), "(null)");
    EXPECT_EQ(rc, kPhonMapInvalidArg);
}

TEST_F(PhonMapServiceTest, ArgumentsFirstThenHandle) {
    useStandard();
    ASSERT_EQ(open(), kOk);
    const char *pOut = "keep";
    const WChar *pWide = nullptr;
    const std::vector<WChar> a = wide("a");
    const WChar empty[1] = {0};
    WChar buffer[4] = {9, 9, 9, 9};
    // Each call is made with the open object and with null. Both give kPhonMapInvalidArg, which
    // shows that the arguments are checked before the handle.
    for (void *pObj : {hMap.pObj, static_cast<void *>(nullptr)}) {
        EXPECT_EQ(phonmap_KvPToKvTtsSym(pObj, hMap.tag, 0, nullptr, &pOut), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_KvPToKvTtsSym(pObj, hMap.tag, 0, "", &pOut), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_KvPToKvTtsSym(pObj, hMap.tag, 0, "a", nullptr), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_KvTtsToKvPSym(pObj, hMap.tag, 0, "", &pOut, nullptr), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_KvPToIpaSym(pObj, hMap.tag, empty, &pWide), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_KvPToSapi5Sym(pObj, hMap.tag, a.data(), nullptr), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_IpaToKvPSequence(pObj, hMap.tag, a.data(), 0, buffer), kPhonMapInvalidArg);
        EXPECT_EQ(phonmap_Sapi5ToKvPSequence(pObj, hMap.tag, nullptr, 4, buffer), kPhonMapInvalidArg);
    }
    // These refusals leave the outputs untouched, unlike a failed look-up or a map number out of
    // range, which set the pointer to null.
    EXPECT_STREQ(pOut, "keep");
    EXPECT_EQ(buffer[0], 9);
    // Good arguments, bad handles: the runtime's code, unchanged.
    char narrowOut[4];
    // Three ways to be wrong: no object, a tag that does not match, and a pointer two bytes into
    // the real object. The refused closes leave that object open, and TearDown closes it.
    for (HandlePair h : {HandlePair{nullptr, kTagPhonMap}, HandlePair{hMap.pObj, kTagPhonMap + 1},
                         HandlePair{static_cast<uint8_t *>(hMap.pObj) + 2, kTagPhonMap}}) {
        EXPECT_EQ(phonmap_KvPToKvTtsSym(h.pObj, h.tag, 0, "a", &pOut), kBadHandle);
        EXPECT_EQ(phonmap_KvTtsToKvPSym(h.pObj, h.tag, 0, "A", &pOut, nullptr), kBadHandle);
        EXPECT_EQ(phonmap_KvPToKvTtsSequenceLang(h.pObj, h.tag, 0, "a", 4, narrowOut, nullptr), kBadHandle);
        EXPECT_EQ(phonmap_KvPToIpaSym(h.pObj, h.tag, a.data(), &pWide), kBadHandle);
        EXPECT_EQ(phonmap_IpaToKvPSequence(h.pObj, h.tag, a.data(), 4, buffer), kBadHandle);
        EXPECT_EQ(phonmap_KvPToSapi5Sym(h.pObj, h.tag, a.data(), &pWide), kBadHandle);
        EXPECT_EQ(phonmap_Sapi5ToKvPSequence(h.pObj, h.tag, a.data(), 4, buffer), kBadHandle);
        EXPECT_EQ(phonmap_ObjReopen(h.pObj, h.tag), kBadHandle);
        EXPECT_EQ(phonmap_ObjClose(h.pObj, h.tag), kBadHandle);
    }
}

TEST_F(PhonMapServiceTest, LanguageMapsAreReadOnceAndKept) {
    // Only the "deu" file has the value "X", so the answer "S" cannot come from the service's own
    // language map. "VOIC" stands first in that file and must be passed over.
    useFiles({kLang, kVoice}, {kIpa},
             PackageWriter().entry("phonmap_deu", phmpFile({kVoice, {"LANG", {{"S", "X"}}}})));
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    traces.clear();
    EXPECT_EQ(kvp(kPhonMapLanguage, "X", "deu", &rc), "S");
    // One read may look the entry up more than once, so the second call is compared with this
    // count and not with 1.
    const int first = opens("phonmap/deu");
    EXPECT_GT(first, 0);
    EXPECT_EQ(kvp(kPhonMapLanguage, "X", "deu", &rc), "S");
    EXPECT_EQ(opens("phonmap/deu"), first);  // from the cache
    EXPECT_EQ(map_Count(service()->pCache), 1u);
    // A language without a file fails and caches nothing; the voice map
    // ignores the language.
    EXPECT_EQ(kvp(kPhonMapLanguage, "X", "fra", &rc), "(null)");
    EXPECT_EQ(rc, kPkgNoEntry);
    EXPECT_EQ(map_Count(service()->pCache), 1u);
    EXPECT_EQ(kvp(kPhonMapVoice, "V", "fra", &rc), "a");
    // The sequence conversion with a language.
    char out[16] = "";
    // "S" becomes "X". The "deu" map has no "t", which adds nothing to the output and does not
    // fail the call; IpaToKvPSequence, by contrast, stops with kMapNotFound at text it cannot
    // match.
    EXPECT_EQ(phonmap_KvPToKvTtsSequenceLang(hMap.pObj, hMap.tag, 1, "S t", 16, out, "deu"), kOk);
    EXPECT_STREQ(out, "X");
    EXPECT_EQ(phonmap_KvPToKvTtsSequenceLang(hMap.pObj, hMap.tag, 1, "S", 16, out, "fra"), kPkgNoEntry);
    // A reopen keeps the cache.
    ASSERT_EQ(phonmap_ObjReopen(hMap.pObj, hMap.tag), kOk);
    traces.clear();
    EXPECT_EQ(kvp(kPhonMapLanguage, "X", "deu", &rc), "S");
    EXPECT_EQ(opens("phonmap/deu"), 0);
}

TEST_F(PhonMapServiceTest, LanguageFileWithoutLangChunk) {
    // The file opens but offers only a voice map. "V" is a value in it, so the failure below shows
    // that this map is not used in place of the language map.
    useFiles({kLang, kVoice}, {}, PackageWriter().entry("phonmap_deu", phmpFile({kVoice})));
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    EXPECT_EQ(kvp(kPhonMapLanguage, "V", "deu", &rc), "(null)");
    EXPECT_EQ(rc, kMapNotFound);
    EXPECT_EQ(map_Count(service()->pCache), 0u);
}

TEST_F(PhonMapServiceTest, ReopenTakesTheCurrentVoice) {
    useFiles({kLang, kVoice}, {kIpa},
             PackageWriter().entry("phonmap_enu_ann", phmpFile({kLang, {"VOIC", {{"a", "N"}}}})));
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "V");
    setParam("voice", "ann");
    // The handle stays the same across a reopen; only the maps behind it are read anew.
    ASSERT_EQ(phonmap_ObjReopen(hMap.pObj, hMap.tag), kOk);
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "N");
    EXPECT_NE(service()->pIpa, nullptr);
    EXPECT_TRUE(traced("PHONMAP: PHONMAP ObjReopen : End (0)"));
    // Without "voice" the maps stay as they were.
    ASSERT_EQ(paramc_DeleteParam(context->pParams, "voice"), kOk);
    // The parameters are read before any map is closed, so this failure leaves the service as it
    // was.
    EXPECT_EQ(phonmap_ObjReopen(hMap.pObj, hMap.tag), kNoParam);
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "N");
    // A voice without a file: the failure, with the four maps closed.
    setParam("voice", "bob");
    // Here the old maps are already closed when the file turns out to be missing. The handle stays
    // valid: look-ups answer kMapAbsent, and a close is still needed.
    EXPECT_EQ(phonmap_ObjReopen(hMap.pObj, hMap.tag), kPkgNoEntry);
    EXPECT_EQ(tts(kPhonMapVoice, "a", &rc), "(null)");
    EXPECT_EQ(rc, kMapAbsent);
    EXPECT_EQ(service()->pIpa, nullptr);
}

TEST_F(PhonMapServiceTest, IpaAndSapiSymbols) {
    useStandard();
    ASSERT_EQ(open(), kOk);
    const WChar *pOut = nullptr;
    // The vector from wide() is a temporary that lives until the end of the full expression, long
    // enough for the call to read it.
    EXPECT_EQ(phonmap_KvPToIpaSym(hMap.pObj, hMap.tag, wide("e+").data(), &pOut), kOk);
    EXPECT_EQ(narrow(pOut), "eɪ");
    EXPECT_EQ(phonmap_KvPToSapi5Sym(hMap.pObj, hMap.tag, wide("S").data(), &pOut), kOk);
    EXPECT_EQ(narrow(pOut), "sh ");
    EXPECT_EQ(phonmap_KvPToIpaSym(hMap.pObj, hMap.tag, wide("zz").data(), &pOut), kMapNotFound);
    // The pointer still held "sh " from the call before, so null shows that the failure cleared
    // it.
    EXPECT_EQ(pOut, nullptr);
    EXPECT_TRUE(traced("PHONMAP: PHONMAP KvPToIpaSym : End (8a202014)"));
    // Without a SAPI map, word 13 answers from the IPA map; without both, 0x8A702001.
    useFiles({kLang, kVoice}, {kIpa});
    ASSERT_EQ(open(), kOk);
    EXPECT_EQ(phonmap_KvPToSapi5Sym(hMap.pObj, hMap.tag, wide("S").data(), &pOut), kOk);
    EXPECT_EQ(narrow(pOut), "ʃ");
    WChar buffer[16];
    EXPECT_EQ(phonmap_Sapi5ToKvPSequence(hMap.pObj, hMap.tag, wide("ʃa").data(), 16, buffer), kOk);
    EXPECT_EQ(narrow(buffer), "Sa");
    useFiles({kLang, kVoice}, {});
    ASSERT_EQ(open(), kOk);
    // With no IPA file all four wide-character calls give kPhonMapNoMap, not the kMapAbsent that a
    // missing language or voice map gives.
    EXPECT_EQ(phonmap_KvPToSapi5Sym(hMap.pObj, hMap.tag, wide("S").data(), &pOut), kPhonMapNoMap);
    EXPECT_EQ(phonmap_KvPToIpaSym(hMap.pObj, hMap.tag, wide("S").data(), &pOut), kPhonMapNoMap);
    EXPECT_EQ(phonmap_IpaToKvPSequence(hMap.pObj, hMap.tag, wide("a").data(), 16, buffer), kPhonMapNoMap);
    EXPECT_EQ(phonmap_Sapi5ToKvPSequence(hMap.pObj, hMap.tag, wide("a").data(), 16, buffer), kPhonMapNoMap);
}

TEST_F(PhonMapServiceTest, LongestMatchSequences) {
    useStandard();
    ASSERT_EQ(open(), kOk);
    struct Case {
        const char *pIn;
        uint32_t capacity;
        const char *pOut;
        ResultCode rc;
    } cases[] = {
        {"tʃa", 16, "tSa", kOk},                 // the longest key wins
        {"taʃ", 16, "taS", kOk},
        {"xa", 16, "", kMapNotFound},            // no prefix is a key
        {"ax", 16, "a", kMapNotFound},           // what matched stays
        {"ʃʃʃ", 4, "SS", kPhonMapBufferSmall},   // 3 units would fill the last one
        {"ʃʃʃ", 5, "SSS", kOk},
        {"eɪeɪ", 4, "e+", kPhonMapBufferSmall},
    };
    // In "tʃa" both "t" and "tʃ" match at the start; the longer one gives "tS", and "a" follows.
    // Capacity must exceed the text plus its terminator: "SSS" needs 4 units, so 4 is too small
    // and 5 is enough. A value that does not fit is left out whole.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pIn);
        // The sevens make a missing terminator visible: "xa" converts nothing, yet the buffer must
        // read as an empty text.
        WChar buffer[16] = {7, 7, 7};
        EXPECT_EQ(phonmap_IpaToKvPSequence(hMap.pObj, hMap.tag, wide(c.pIn).data(), c.capacity, buffer), c.rc);
        EXPECT_EQ(narrow(buffer), c.pOut);
    }
    WChar buffer[16];
    EXPECT_EQ(phonmap_Sapi5ToKvPSequence(hMap.pObj, hMap.tag, wide("sh aa ").data(), 16, buffer), kOk);
    EXPECT_EQ(narrow(buffer), "Sa");
    EXPECT_TRUE(traced("PHONMAP: PHONMAP Sapi5ToKvPSequence : End (0)"));
}

TEST_F(PhonMapServiceTest, AnEmptyKeyCannotStallTheConversion) {
    nlex::riffw::RiffWriter w("PHMP");
    w.version("5.2.1");
    w.begin("VOIC").stringMap(nlex::riffw::StringMapTables8{2, 2, {{"a", "V"}}}).end();
    usePackage(PackageWriter().entry("phonmap_enu_tom", w.bytes()).entry("phonmap_ipa_enu", [] {
        nlex::riffw::RiffWriter i("PHMP");
        i.version("5.2.1");
        // The empty key is a prefix of any text but uses up none of it. In "ab" the "a" converts,
        // then only this key fits at "b"; taking it would add "x" forever, so the call must end
        // with kMapNotFound.
        i.begin("IPA ").stringMap(nlex::riffw::StringMapTables16{2, 2, {{u"", u"x"}, {u"a", u"a"}}}).end();
        return i.bytes();
    }()));
    ASSERT_EQ(open(), kOk);
    WChar buffer[16];
    EXPECT_EQ(phonmap_IpaToKvPSequence(hMap.pObj, hMap.tag, wide("ab").data(), 16, buffer), kMapNotFound);
    EXPECT_EQ(narrow(buffer), "a");
}

// IPA -> K&V+ -> engine symbols, and back by the reverse tables.
TEST_F(PhonMapServiceTest, RoundTripsBetweenTheAlphabets) {
    useStandard();
    ASSERT_EQ(open(), kOk);
    WChar kvpWide[32];
    ASSERT_EQ(phonmap_IpaToKvPSequence(hMap.pObj, hMap.tag, wide("ʃeɪta").data(), 32, kvpWide), kOk);
    EXPECT_EQ(narrow(kvpWide), "Se+ta");
    char engine[32];
    // "Se+ta" is split into "S", "e+", "t" and "a", giving "S", "eI", "t" and "A"; the shares of
    // "eI|60:40" are not written.
    ASSERT_EQ(phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapLanguage, narrow(kvpWide).c_str(), 32, engine),
              kOk);
    EXPECT_STREQ(engine, "SeItA");
    // Back: each engine target to its K&V+ name, and that to IPA.
    std::string ipa;
    // The targets are listed by hand because "SeItA" no longer holds the shares, and "eI" alone is
    // not a value in the map.
    for (const char *pTarget : {"S", "eI|60:40", "t", "A"}) {
        const char *pName = nullptr;
        ASSERT_EQ(phonmap_KvTtsToKvPSym(hMap.pObj, hMap.tag, kPhonMapLanguage, pTarget, &pName, nullptr), kOk);
        const WChar *pIpa = nullptr;
        ASSERT_EQ(phonmap_KvPToIpaSym(hMap.pObj, hMap.tag, wide(pName).data(), &pIpa), kOk);
        ipa += narrow(pIpa);
    }
    EXPECT_EQ(ipa, "ʃeɪta");
    // With attributes the shares travel along.
    ASSERT_EQ(phonmap_KvPToKvTtsSequence(hMap.pObj, hMap.tag, kPhonMapLanguage, "e+[100(70,5)]", 32, engine), kOk);
    EXPECT_STREQ(engine, "e[60]I[40(10,5)]");
}

// The cached language maps are closed by a close that gets no memory, and a
// language map that finds no room in the cache's list is not kept.
TEST_F(PhonMapServiceTest, ACloseWithoutMemoryClosesTheCachedLanguageMaps) {
    useFiles({kLang, kVoice}, {kIpa},
             PackageWriter()
                 .entry("phonmap_deu", phmpFile({kVoice, {"LANG", {{"S", "X"}}}}))
                 .entry("phonmap_fra", phmpFile({kVoice, {"LANG", {{"S", "Y"}}}})));
    // Counted before the open, so that the service, its maps and both cached maps must all be
    // given back to reach this number again.
    const long blocks = host.outstanding();
    ASSERT_EQ(open(), kOk);
    ResultCode rc = 0;
    EXPECT_EQ(kvp(kPhonMapLanguage, "X", "deu", &rc), "S");
    EXPECT_EQ(kvp(kPhonMapLanguage, "Y", "fra", &rc), "S");
    EXPECT_EQ(service()->cachedCount, 2u);
    // The next allocation will fail. closeService expects kOk from the close, so the close must
    // succeed under this condition as well as free the maps.
    host.failNth(1);
    closeService();
    host.failNth(0);
    EXPECT_EQ(host.outstanding(), blocks);
}

// A language map whose look-up runs out of memory, in the cache's list or
// anywhere before, is not kept: the next look-up reads it again, and the
// close gives everything back.
TEST_F(PhonMapServiceTest, ALanguageMapThatFailsToBeCachedIsNotKept) {
    useFiles({kLang, kVoice}, {kIpa}, PackageWriter().entry("phonmap_deu", phmpFile({kVoice, {"LANG", {{"S", "X"}}}})));
    const long blocks = host.outstanding();
    bool failed = false;
    // Each pass opens a new service with an empty cache and fails the k-th allocation of one
    // look-up. Once k is past the last allocation, the look-up simply succeeds.
    for (long k = 1; k < 60; ++k) {
        ASSERT_EQ(open(), kOk);
        ResultCode rc = 0;
        host.failNth(k);
        kvp(kPhonMapLanguage, "X", "deu", &rc);
        host.failNth(0);
        if (rc_Failed(rc)) {
            failed = true;
            EXPECT_EQ(service()->cachedCount, 0u) << k;
        }
        // The same service must recover after the failure: this call reads the file again, or
        // finds the map if the first call had kept it, and one map is cached either way.
        EXPECT_EQ(kvp(kPhonMapLanguage, "X", "deu", &rc), "S") << k;
        EXPECT_EQ(service()->cachedCount, 1u) << k;
        closeService();
        EXPECT_EQ(host.outstanding(), blocks) << k;
    }
    // Guards the test itself: without one failed look-up the checks inside the loop would have
    // shown nothing.
    EXPECT_TRUE(failed);
}

TEST_F(PhonMapServiceTest, EveryAllocationFailureLeavesNothing) {
    useStandard();
    for (long k = 1; k < 200; ++k) {
        host.failNth(k);
        const ResultCode rc = open();
        host.failNth(0);
        // The open can succeed because k is past its last allocation, so the service is closed and
        // the next k starts afresh.
        if (rc == kOk) {
            closeService();
            continue;
        }
        EXPECT_EQ(hMap.pObj, nullptr) << k;
    }
    // One service takes all the failing look-ups below, so each must leave it fit for the next and
    // for the close in TearDown.
    ASSERT_EQ(open(), kOk);
    for (long k = 1; k < 40; ++k) {
        ResultCode rc = 0;
        host.failNth(k);
        kvp(kPhonMapLanguage, "X", "deu", &rc);
        host.failNth(0);
        EXPECT_NE(rc, kOk);  // no file for "deu": a failure, never a crash
    }
}

}  // namespace
}  // namespace nlex::test
