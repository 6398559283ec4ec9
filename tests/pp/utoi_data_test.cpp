// The mixed-script unit's opening (the "fecfg" names, the word dictionaries,
// the word parser), its request start, and its SYMD and MERR data.
#include <gtest/gtest.h>

#include "pp/utoi_fixture.h"

namespace nlex::test {
namespace {

struct OpenCase {
    const char *name;
    std::function<void(ScriptedLexicon &, ScriptedWparser &)> change;
    bool withWparser;
    ResultCode expected;
    uint32_t message;  // 0: none
};

TEST_F(UtoiTest, OpeningRefusesMissingOrOverlongConfiguration) {
    const OpenCase cases[] = {
        {"NoWordParser", [](ScriptedLexicon &, ScriptedWparser &) {}, false, kPpErrFailure, 1806},
        {"NoTranscoder", [](ScriptedLexicon &l, ScriptedWparser &) { l.fecfg.erase("transcoder"); }, true,
         kPpErrFailure, 1801},
        {"TranscoderOf8Characters", [](ScriptedLexicon &l, ScriptedWparser &) { l.fecfg["transcoder"] = {"win93612"}; },
         true, kPpErrFailure, 1801},
        {"NoTranslitdef", [](ScriptedLexicon &l, ScriptedWparser &) { l.fecfg.erase("translitdef"); }, true,
         kPpErrFailure, 1803},
        {"TranslitdefOf8Characters",
         [](ScriptedLexicon &l, ScriptedWparser &) { l.fecfg["translitdef"] = {"xlit2345"}; }, true, kPpErrFailure,
         1803},
        {"LookupFails", [](ScriptedLexicon &l, ScriptedWparser &) { l.lookupFailure = 0x8980200Au; }, true,
         kPpErrFailure, 1801},
        {"NoWordDictionary", [](ScriptedLexicon &l, ScriptedWparser &) { l.dicts.clear(); }, true, 0x8110210Au, 1809},
        {"WordParserInitFails", [](ScriptedLexicon &, ScriptedWparser &w) { w.initResult = 0x8C202007u; }, true,
         0x8C202007u, 1807},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        lexicon = ScriptedLexicon{};
        wparser = ScriptedWparser{};
        c.change(lexicon, wparser);
        errors.clear();
        EXPECT_EQ(openUnit(true, c.withWparser), c.expected);
        EXPECT_EQ(unit, nullptr);
        EXPECT_EQ(recorder.count(c.message), 1);
    }
}

TEST_F(UtoiTest, OpeningHandsTheNamesAndWordDictionariesToTheWordParser) {
    struct Case {
        const char *name;
        std::vector<std::string> transcoder;
        std::set<std::string> dicts;
        std::string expectedTranscoder;
        uint16_t expectedDicts;
    };
    const Case cases[] = {
        {"OneValueUpToTheSeparator", {"win950\tx"}, {"word"}, "win950", 1},
        {"SeveralValuesKeepTheDefault", {"a", "b"}, {"word"}, "win936", 1},
        {"NumberedSeriesUpToTheFirstGap", {"win936"}, {"word0", "word1", "word3"}, "win936", 2},
        {"SevenCharacters", {"win9361"}, {"word"}, "win9361", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        lexicon = ScriptedLexicon{};
        lexicon.fecfg["transcoder"] = c.transcoder;
        lexicon.dicts = c.dicts;
        ASSERT_EQ(openUnit(), kOk);
        EXPECT_EQ(wparser.transcoder, c.expectedTranscoder);
        EXPECT_EQ(wparser.translit, "xlit9");
        EXPECT_EQ(wparser.wordDicts, c.expectedDicts);
        closeUnit();
    }
    EXPECT_EQ(wparser.releases, 4);  // every close releases its buffers
}

TEST_F(UtoiTest, ARequestNeedsSymbolDataAndStartsAndEndsTheWordParser) {
    usePackage({{"pp_smp", compiled("merge 3 2 0 4 4 -\n")}});
    ASSERT_EQ(openUnit(), kOk);
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_EQ(utoi_ProcessStart(unit), kPpErrInvalidArg);
    EXPECT_EQ(recorder.count(1810), 1);
    closeUnit();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(wparser.allocs, 1);
    closeUnit();
    EXPECT_EQ(wparser.frees, 1);
}

// SYMD damaged in its spans, counts or images is refused whole.
TEST_F(UtoiTest, DamagedSymbolDataIsRefused) {
    const ppc::Chunks good = chunksOf(kTestSymbols);
    ASSERT_TRUE(good.symd.has_value());
    const std::vector<uint8_t> &d = *good.symd;
    const uint32_t len0 = d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
    const size_t entries = d.size() - 2 - 6 * 14;  // the count, then 14 entries of 6 bytes
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    const Case cases[] = {
        {"Truncated", [](std::vector<uint8_t> &v) { v.resize(10); }},
        {"CutInTheTable", [](std::vector<uint8_t> &v) { v.resize(v.size() - 3); }},
        {"OddEntryCount", [&](std::vector<uint8_t> &v) { v[entries] = 13; }},
        {"CountBeyondTheChunk", [&](std::vector<uint8_t> &v) { v[entries] = 0xFE, v[entries + 1] = 0x7F; }},
        {"NoEntries", [&](std::vector<uint8_t> &v) { v[entries] = 0; }},
        {"OffsetOutsideTheBlob",
         [&](std::vector<uint8_t> &v) {
             for (int k = 0; k < 4; ++k) v[entries + 4 + k] = static_cast<uint8_t>(len0 >> (8 * k));
         }},
        {"DamagedImage", [](std::vector<uint8_t> &v) { v[8 + 40] ^= 0x5A; }},
        {"FirstBlobPastTheChunk", [](std::vector<uint8_t> &v) { v[3] = 0x7F; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        closeUnit();
        ppc::Chunks chunks = good;
        c.damage(*chunks.symd);
        usePackage({{"pp_smp", ppc::writeFile(chunks)}});
        errors.clear();
        ASSERT_EQ(openUnit(), kOk);
        EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        EXPECT_EQ(recorder.count(1800), 1);
        EXPECT_EQ(unit->patternCount, 0u);
        EXPECT_EQ(utoi_ProcessStart(unit), kPpErrInvalidArg);
    }
}

TEST_F(UtoiTest, TheFirstSymbolDataAndTheLastMergeRulesWin) {
    usePackage({{"pp_smp", compiled("symbol UTOI_ORTH_LATIN (?s)(?:[a-z]\\x00)+\nmerge 3 2 0 4 4 -\n")},
                {"pp", compiled(std::string(kTestSymbols) + "merge 4 2 0 - - -\nmerge 3 2 1 - - 4\n")}});
    ASSERT_EQ(openUnit(), kOk);
    ASSERT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
    EXPECT_EQ(unit->patternCount, 1u);
    ASSERT_EQ(unit->merge.count, 2u);
    EXPECT_EQ(unit->merge.pRules[1].mode, 1u);
    ASSERT_EQ(unit->merge.pRules[1].secondCount, 1u);
    EXPECT_EQ(unit->merge.pRules[1].pSecond[0], 4u);
}

TEST_F(UtoiTest, DamagedMergeRulesAreRefusedAndTheRulesInForceStay) {
    const ppc::Chunks good = chunksOf("merge 3 2 0 4,5 4 -\n");
    ASSERT_TRUE(good.merr.has_value());
    struct Case {
        const char *name;
        std::function<void(std::vector<uint8_t> &)> damage;
    };
    const Case cases[] = {
        {"Empty", [](std::vector<uint8_t> &v) { v.resize(1); }},
        {"RuleCountBeyondTheChunk", [](std::vector<uint8_t> &v) { v[0] = 0xFF, v[1] = 0xFF; }},
        {"ListCountBeyondTheChunk", [](std::vector<uint8_t> &v) { v[8] = 0xFF; }},
        {"CutInTheSecondList", [](std::vector<uint8_t> &v) { v.resize(v.size() - 1); }},
        {"LastListCountBeyondTheChunk", [](std::vector<uint8_t> &v) { v[v.size() - 2] = 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        closeUnit();
        ppc::Chunks chunks = good;
        c.damage(*chunks.merr);
        usePackage({{"pp_smp", compiled("merge 1 2 0 - - -\n")}, {"pp", ppc::writeFile(chunks)}});
        errors.clear();
        ASSERT_EQ(openUnit(), kOk);
        EXPECT_EQ(ppdata_LoadAll(ppRegistry, kPpDataLittleEndian), kOk);
        EXPECT_EQ(recorder.count(1800), 1);
        ASSERT_EQ(unit->merge.count, 1u);
        EXPECT_EQ(unit->merge.pRules[0].anchor, 1u);
    }
}

TEST(UtoiTags, RegionTagsFollowTheEffectiveType) {
    struct Case {
        uint32_t previous, type;
        const char *tag;
        uint32_t effective;
    };
    const Case cases[] = {
        {0, 3, "\x1e" "L\x10", 3},   {3, 2, "\x11\x1f\x1e" "P", 11}, {11, 3, "\x1f\x1e" "L\x10", 3},
        {3, 0, "\x11\x1f", 0},       {0, 1, "\x1e" "P", 11},          {3, 1, "", 3},
        {10, 6, "\x1f\x1e" "P", 11}, {0, 10, "\x1e/+", 10},           {12, 13, "\x1f" "ad\x1e" "ur", 13},
        {13, 0, "\x1f" "ur", 0},     {11, 14, "\x1f", 14},            {0, 0, "", 0},
    };
    for (const Case &c : cases) {
        char tag[16];
        utoin_RegionTag(c.previous, c.type, tag);
        EXPECT_STREQ(tag, c.tag) << c.previous << " -> " << c.type;
        EXPECT_EQ(utoin_EffectiveType(c.previous, c.type), c.effective) << c.previous << " -> " << c.type;
    }
}

}  // namespace
}  // namespace nlex::test
