// Stem-and-affix analysis: a part as one "mdestem" stem and "mdeafx"
// affixes whose category sequence "fecfg" lists, written as three aligned
// texts (morphemes, categories, classes); what the analysis leaves when it
// does not apply or finds nothing; its bound on look-ups.
#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

// The limits of 1 and 30 are wide enough for the parts used here. A row that tests a limit puts
// its own entry in front of these, and its expected result rests on the first entry of a repeated
// key counting.
constexpr char kStemAffix[] = "mdetype\tstemafx\nmdeminwrdlen\t1\nmdemaxwrdlen\t30\n";
// Key, category and class; a fourth field, where a row gives one, replaces the stem's spelling in
// the output, as "walc" does for "walk".
constexpr char kWalk[] = "walk\tV\tc7\n";

struct StemAffixCase {
    const char *name;
    std::string fecfg, stems, affixes;
    const char *part;
    std::vector<std::string> texts;  // orthography, categories, classes
};

class OneWordStemAffixTest : public OneWordTest {
protected:
    // The settings of a test follow the base configuration. The one "g2p" entry, "zz", matches
    // none of the parts analysed here.
    void use(const std::string &fecfg, const std::string &stems, const std::string &affixes) {
        setDictionaries({{"fecfg", baseFecfg() + fecfg}, {"mdestem", stems}, {"mdeafx", affixes}, {"g2p", "zz\tz\n"}});
    }
    // Buffers 0 to 2 hold the three aligned texts after an analysis. They are read by length, so
    // trailing blanks and fillers are compared too.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < 3; ++i) out.emplace_back(stage()->buffers[i].pText, stage()->buffers[i].length);
        return out;
    }
};

TEST_F(OneWordStemAffixTest, APartIsOneStemAndListedAffixes) {
    const std::string s = kStemAffix;
    // "walked" splits into "walk" (V, class c7) and "ed", found under "ed_c7" with category P;
    // "VP" must then be listed as "mde_VP" or "mde_normal_VP". Categories and classes stand under
    // the first letter of their morpheme, filled with '~': "V~~~", '~' for the '+', "P~". A
    // morpheme shorter than its class is filled too, so "d" with c5 becomes "d~". A part left
    // unanalysed has blanks of its own length in the other two texts.
    const StemAffixCase cases[] = {
        {"a stem and an affix", s + "mde_VP\t1\n", kWalk, "ed_c7\tP\n", "walked", {"walk+ed", "V~~~~P~", "c7~~~c7"}},
        {"the sequence with the domain", s + "mde_normal_VP\t1\n", kWalk, "ed_c7\tP\n", "walked",
         {"walk+ed", "V~~~~P~", "c7~~~c7"}},
        {"no sequence listed", s, kWalk, "ed_c7\tP\n", "walked", {"walked", "      ", "      "}},
        {"the reduced class", s + "mde_VP\t1\n", kWalk, "ed_c*\tP\n", "walked", {"walk+ed", "V~~~~P~", "c7~~~c*"}},
        {"the exact class first, then the reduced one", s + "mde_VP\t1\n", kWalk, "ed_c7\tQ\ned_c*\tP\n", "walked",
         {"walk+ed", "V~~~~P~", "c7~~~c*"}},
        {"the stem's own orthography", s + "mde_VP\t1\n", "walk\tV\tc7\twalc\n", "ed_c7\tP\n", "walked",
         {"walc+ed", "V~~~~P~", "c7~~~c7"}},
        {"longer stems first", s + "mde_VP\t1\n", "walk\tV\tc7\nwalke\tV\tc5\n", "ed_c7\tP\nd_c5\tP\n", "walked",
         {"walke+d~", "V~~~~~P~", "c5~~~~c5"}},
        {"two affixes", s + "mde_VPS\t1\n", kWalk, "ed_c7\tP\ns_c7\tS\n", "walkeds",
         {"walk+ed+s~", "V~~~~P~~S~", "c7~~~c7~c7"}},
        {"a stem alone", s + "mde_V\t1\n", kWalk, "ed_c7\tP\n", "walk", {"walk", "V~~~", "c7~~"}},
        {"the empty affix", s + "mdeemptyafx\tyes\nmde_VE\t1\n", kWalk, "@_c7\tE\n", "walk",
         {"walk+@~", "V~~~~E~", "c7~~~c7"}},
        {"the empty affix under the reduced class", s + "mdeemptyafx\tyes\nmde_VE\t1\n", kWalk, "@_c*\tE\n", "walk",
         {"walk+@~", "V~~~~E~", "c7~~~c*"}},
        {"the empty affix checks the sequence without the domain only",
         s + "mdeemptyafx\tyes\nmde_normal_VE\t1\n", kWalk, "@_c7\tE\n", "walk", {"walk", "    ", "    "}},
        {"the empty affix off", s + "mde_VE\t1\n", kWalk, "@_c7\tE\n", "walk", {"walk", "    ", "    "}},
        {"a word begins with a stem", s + "mde_P\t1\nmde_VP\t1\n", kWalk, "ed_c7\tP\n", "edwalk",
         {"edwalk", "      ", "      "}},
        {"at most one piece", s + "mdemaxnrmorph\t1\nmde_VP\t1\n", kWalk, "ed_c7\tP\n", "walked",
         {"walked", "      ", "      "}},
        {"canonical before the analysis", s + "mde_VP\t1\n", kWalk, "ed_c7\tP\n", "WALKED",
         {"walk+ed", "V~~~~P~", "c7~~~c7"}},
        {"not the type: canonical, unanalysed", "mde_VP\t1\nmdeminwrdlen\t1\nmdemaxwrdlen\t30\n", kWalk, "ed_c7\tP\n",
         "WALKED", {"walked", "      ", "      "}},
        {"shorter than the minimum", "mdeminwrdlen\t7\n" + s + "mde_VP\t1\n", kWalk, "ed_c7\tP\n", "walked",
         {"walked", "      ", "      "}},
        {"exactly the maximum", "mdemaxwrdlen\t6\n" + s + "mde_VP\t1\n", kWalk, "ed_c7\tP\n", "walked",
         {"walk+ed", "V~~~~P~", "c7~~~c7"}},
        {"longer than the maximum", "mdemaxwrdlen\t5\n" + s + "mde_VP\t1\n", kWalk, "ed_c7\tP\n", "walked",
         {"walked", "      ", "      "}},
        {"a capital required and missing", s + "mdefirstletter\tupper\nmde_VP\t1\n", kWalk, "ed_c7\tP\n", "walked",
         {"walked", "      ", "      "}},
        {"a capital required and there", s + "mdefirstletter\tupper\nmde_VP\t1\n", kWalk, "ed_c7\tP\n", "Walked",
         {"walk+ed", "V~~~~P~", "c7~~~c7"}},
    };
    for (const StemAffixCase &c : cases) {
        SCOPED_TRACE(c.name);
        use(c.fecfg, c.stems, c.affixes);
        open();
        // The analysis takes a char pointer, so the row's literal is copied into writable storage
        // first.
        std::string part = c.part;
        ASSERT_EQ(fe_oneword_StemAffixAnalysis(stage(), "normal", part.data()), kOk);
        EXPECT_EQ(texts(), c.texts);
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

TEST_F(OneWordStemAffixTest, TheDomainsSettingsAndSequences) {
    // Only "sms" has the type setting and a listed sequence. The same word and dictionaries must
    // therefore stay unanalysed for "normal" and be split for "sms".
    use("mdetype_sms\tstemafx\nmdeminwrdlen\t1\nmdemaxwrdlen\t30\nmde_sms_VP\t1\n", kWalk, "ed_c7\tP\n");
    open();
    std::string part = "walked";
    ASSERT_EQ(fe_oneword_StemAffixAnalysis(stage(), "normal", part.data()), kOk);
    EXPECT_EQ(texts()[0], "walked");
    // This brings the settings for "sms", among them mdetype_sms, into the stage and so has to
    // come before the analysis. The domain passed to the analysis itself serves the sequence key,
    // mde_sms_VP.
    ASSERT_EQ(fe_oneword_LoadMdeConfig(stage(), "sms"), kOk);
    ASSERT_EQ(fe_oneword_StemAffixAnalysis(stage(), "sms", part.data()), kOk);
    EXPECT_EQ(texts(), (std::vector<std::string>{"walk+ed", "V~~~~P~", "c7~~~c7"}));
    EXPECT_TRUE(traced("Checking mde_sms_VP"));
}

// A part of many short morphemes none of whose analyses is listed stops
// after its share of look-ups and stays unanalysed.
TEST_F(OneWordStemAffixTest, TheSearchIsBounded) {
    // "a" is the stem and also an affix with two categories, so 28 letters make one stem and 27
    // affixes with up to 2^27 = 134217728 category sequences, none of them listed. The length
    // stays below the maximum of 30, so the part does reach the search.
    use(kStemAffix, "a\tV\tc\n", "a_c\tP\na_c\tQ\n");
    open();
    std::string part(28, 'a');
    ASSERT_EQ(fe_oneword_StemAffixAnalysis(stage(), "normal", part.data()), kOk);
    EXPECT_EQ(texts()[0], part);
    EXPECT_EQ(texts()[1], std::string(28, ' '));
    // An exhausted search and a stopped one leave the same texts; only the trace shows that the
    // bound ended this one.
    EXPECT_TRUE(traced("Mde stem affix search stopped after"));
}

TEST_F(OneWordStemAffixTest, EveryFailedAllocationFailsWithoutALeak) {
    // "ed" is listed under the exact class and "s" only under the reduced one, so the tries also
    // pass through the second look-up.
    use(std::string(kStemAffix) + "mde_VPS\t1\n", kWalk, "ed_c7\tP\ns_c*\tS\n");
    open();
    std::string part;
    // The part is written anew for a try, so that a failed call cannot hand changed text to the
    // next one.
    const ResultCode rc = failEachAllocation(
        host, 500, [&] { part = "walkeds"; },
        [&] { return fe_oneword_StemAffixAnalysis(stage(), "normal", part.data()); },
        [](ResultCode failed) { EXPECT_EQ(rc_Condition(failed), kCondOutOfMemory) << std::hex << failed; });
    ASSERT_EQ(rc, kOk);
    // "walk+ed+s~" has 10 characters, and so has this text; "c*" at its end shows that "s" was
    // found by the reduced class.
    EXPECT_EQ(texts()[2], "c7~~~c7~c*");
}

}  // namespace
}  // namespace nlex::test
