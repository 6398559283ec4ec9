// Morphological decomposition: the settings of a domain, and the
// decomposition of one token into "mde" and "g2p" pieces whose category
// sequence "fecfg" lists, written as one WORD_MDE word; the search's bounds.
#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

// The length limits most cases need: without keys the maximum is 0, which refuses even a word of
// three letters.
constexpr char kSizes[] = "mdeminwrdlen\t1\nmdemaxwrdlen\t20\n";

class OneWordMdeTest : public OneWordTest {
protected:
    // Must run before `open()`, as the tests do. The default "g2p" holds one entry that matches
    // none of the words decomposed with it, so the pieces come from "mde" alone.
    void use(const std::string &fecfg, const std::string &mde, const std::string &g2p = "zz\tz\n") {
        setDictionaries({{"fecfg", baseFecfg() + fecfg}, {"mde", mde}, {"g2p", g2p}});
    }
    ResultCode decompose(const char *pCanonical, const char *pToken, const char *pDomain = "normal",
                         uint16_t start = 0) {
        // -7 is a value no decomposition gives. It is still there after a call that made no word,
        // which is how the tests tell "nothing covered" from a real end position.
        covered = -7;
        const uint16_t anchor = anchorWord();
        return fe_oneword_MdeDecomposeToken(stage(), pCanonical, pToken, pDomain, start, anchor, db(), &covered);
    }
    int32_t covered = -7;
};

// The expected word of a successful decomposition. Priority 1 and language 0 are fixed because the
// pieces' own values do not reach it in these cases.
Word mdeWord(uint16_t from, uint16_t to, const std::string &phon, const std::string &pos, const std::string &cgn) {
    Word w;
    w.type = WORD_MDE;
    w.from = from;
    w.to = to;
    w.phon = phon;
    w.pos = pos;
    w.cgn = cgn;
    w.priority = 1;
    w.lng = 0;
    return w;
}

struct ConfigCase {
    const char *name;
    std::string fecfg;
    const char *domain;
    std::vector<int> config;  // min, max, pieces, capital, stemafx, emptyafx, split, lookup
};

TEST_F(OneWordMdeTest, SettingsComeFromTheDomainsKeysOrThePlainOnes) {
    // A key with the domain's name wins over the plain one, and a domain without its own key falls
    // back to it. Only the exact word "yes" switches a setting on, so "YES" and "on" count as no;
    // `mdedps` differs in being on when the key is absent. Numbers are clamped to 0..255: 300 and
    // 256 become 255, -4 becomes 0.
    const ConfigCase cases[] = {
        {"defaults", "", "normal", {0, 0, 16, 0, 0, 0, 0, 1}},
        {"plain keys", "mdeminwrdlen\t4\nmdemaxwrdlen\t20\nmdemaxnrmorph\t3\nmdefirstletter\tupper\nmdetype\tstemafx\n"
         "mdeemptyafx\tyes\nmdenondctdps\tyes\nmdedps\tno\n", "normal", {4, 20, 3, 1, 1, 1, 1, 0}},
        {"other words are no", "mdefirstletter\tlower\nmdetype\tdict\nmdeemptyafx\tYES\nmdedps\ton\n", "normal",
         {0, 0, 16, 0, 0, 0, 0, 0}},
        {"the domain's key first", "mdedps\tyes\nmdedps_sms\tno\nmdemaxwrdlen_sms\t7\n", "sms", {0, 7, 16, 0, 0, 0, 0, 0}},
        {"another domain takes the plain keys", "mdedps\tyes\nmdedps_sms\tno\n", "spell", {0, 0, 16, 0, 0, 0, 0, 1}},
        {"numbers beyond 8 bits saturate", "mdemaxwrdlen\t300\nmdeminwrdlen\t-4\nmdemaxnrmorph\t256\n", "normal",
         {0, 255, 255, 0, 0, 0, 0, 1}},
    };
    for (const ConfigCase &c : cases) {
        use(c.fecfg, "ab\tN\n");
        open();
        ASSERT_EQ(fe_oneword_LoadMdeConfig(stage(), c.domain), kOk) << c.name;
        const MdeConfig &m = stage()->mde;
        EXPECT_EQ((std::vector<int>{m.minLength, m.maxLength, m.maxPieces, m.capitalRequired, m.stemAffix,
                                    static_cast<int>(m.emptyAffix), static_cast<int>(m.ruleSplit),
                                    static_cast<int>(m.ruleLookup)}),
                  c.config)
            << c.name;
        // The next case needs other dictionaries, so the stage is closed first, then the engine it
        // works on. The handle is blanked because it no longer names an open engine.
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

TEST_F(OneWordMdeTest, TheSampleSwitchesTheRuleLookUpOffForSmsOnly) {
    open();
    // One stage loads the three domains in turn, so the 0 of "sms" must not survive into "normal".
    for (const auto &[domain, on] : {std::pair{"sms", 0u}, {"normal", 1u}, {"spell", 1u}}) {
        ASSERT_EQ(fe_oneword_LoadMdeConfig(stage(), domain), kOk);
        EXPECT_EQ(stage()->mde.ruleLookup, on) << domain;
    }
}

struct DecomposeCase {
    const char *name;
    std::string fecfg, mde, g2p;
    const char *canonical, *token, *domain;
    std::vector<Word> made;
};

TEST_F(OneWordMdeTest, ATokenIsDecomposedIntoListedSequencesOnly) {
    const std::string s = kSizes;
    // The pieces' categories, in order, must form a listed key: "ab" as N and "c" as S need mde_NS
    // or mde_normal_NS. The pieces are joined by '+', which takes a blank column on the tag
    // layers, and the '~' of the appended layers shows as a blank: "ab+c" has "N  S". A piece with
    // its own transcription stands between 0x11 marks, so "\x11AB\x11+c" has six columns and " N
    // S" beside it.
    const DecomposeCase cases[] = {
        {"two pieces, the sequence with the domain", s + "mde_normal_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc",
         "normal", {mdeWord(0, 3, "ab+c", "N  S", "*  *")}},
        {"the sequence without the domain", s + "mde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc", "sms",
         {mdeWord(0, 3, "ab+c", "N  S", "*  *")}},
        {"no sequence listed", s, "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc", "normal", {}},
        {"at most one piece", s + "mdemaxnrmorph\t1\nmde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc", "normal",
         {}},
        {"one piece when one is all", s + "mdemaxnrmorph\t1\nmde_NS\t1\nmde_V\t1\n", "ab\tN\nc\tS\nabc\tV\n", "zz\tz\n",
         "abc", "abc", "normal", {mdeWord(0, 3, "abc", "V  ", "*  ")}},
        {"a transcribed piece", s + "mde_NS\t1\n", "ab\tN\t\tAB\tm\nc\tS\n", "zz\tz\n", "abc", "abc", "normal",
         {mdeWord(0, 3, "\x11" "AB\x11+c", " N   S", " m   *")}},
        {"a g2p piece", s + "mde_NS\t1\n", "ab\tN\n", "c\tk\t\t\tS\tf\n", "abc", "abc", "normal",
         {mdeWord(0, 3, "ab+\x11k\x11", "N   S ", "*   f ")}},
        {"a g2p piece no decomposition may use", s + "mde_NS\t1\n", "ab\tN\n", "c\tk\t\t\tS\tf\t1\t0\n", "abc", "abc",
         "normal", {}},
        {"a g2p piece of another domain", s + "mde_NS\t1\n", "ab\tN\n", "c\tk\t\tsms\tS\tf\n", "abc", "abc", "normal",
         {}},
        {"a g2p piece without phonemes is consumed", s + "mde_N\t1\n", "ab\tN\n", "c\t\t\t\tS\n", "abc", "abc",
         "normal", {mdeWord(0, 3, "ab", "N ", "* ")}},
        {"the later value of a piece after the first failed", s + "mde_NS\t1\n", "ab\tX\nab\tN\nc\tS\nc\tT\n", "zz\tz\n",
         "abc", "abc", "normal", {mdeWord(0, 3, "ab+c", "N  S", "*  *")}},
        {"longer pieces first", s + "mde_NS\t1\nmde_NNS\t1\n", "a\tN\nb\tN\nab\tN\nc\tS\n", "zz\tz\n", "abc", "abc",
         "normal", {mdeWord(0, 3, "ab+c", "N  S", "*  *")}},
        {"the token text gives the span", s + "mde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "ABC.", "normal",
         {mdeWord(5, 9, "ab+c", "N  S", "*  *")}},
        {"too short", "mdeminwrdlen\t4\nmdemaxwrdlen\t20\nmde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc",
         "normal", {}},
        {"exactly the minimum and the maximum length", "mdeminwrdlen\t3\nmdemaxwrdlen\t3\nmde_NS\t1\n",
         "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc", "normal", {mdeWord(0, 3, "ab+c", "N  S", "*  *")}},
        {"too long", "mdeminwrdlen\t1\nmdemaxwrdlen\t2\nmde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc",
         "normal", {}},
        {"the default maximum length 0", "mde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc", "normal", {}},
        {"a capital required", s + "mdefirstletter\tupper\nmde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc",
         "normal", {}},
        {"a capital given", s + "mdefirstletter\tupper\nmde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "Abc",
         "normal", {mdeWord(0, 3, "ab+c", "N  S", "*  *")}},
        {"the stem-and-affix type", s + "mdetype\tstemafx\nmde_NS\t1\n", "ab\tN\nc\tS\n", "zz\tz\n", "abc", "abc",
         "normal", {}},
    };
    for (const DecomposeCase &c : cases) {
        use(c.fecfg, c.mde, c.g2p);
        open();
        // One case starts away from 0 to show that positions are absolute: "ABC." at 5 ends at 9,
        // counting the period of the token and not the three letters of the canonical form.
        const uint16_t start = std::string(c.token) == "ABC." ? 5 : 0;
        ASSERT_EQ(decompose(c.canonical, c.token, c.domain, start), kOk) << c.name;
        EXPECT_EQ(made(), c.made) << c.name;
        // `covered` is the end position of the word made, not a length; without a word it keeps
        // its -7.
        EXPECT_EQ(covered, c.made.empty() ? -7 : c.made[0].to) << c.name;
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

TEST_F(OneWordMdeTest, ThePiecesOfTheSampleComeFromBothDictionariesAndTheRuleModule) {
    open();
    // The 13 columns are 7 for the marked "kaInd", one for '+' and 5 for the marked "nIs"; the
    // tags stand on the first phoneme of each piece.
    ASSERT_EQ(decompose("kindness", "kindness"), kOk);
    // "kind" from "g2p" (5 phonemes), "ness" read by "one_word".
    EXPECT_EQ(made(), (std::vector<Word>{mdeWord(0, 8, "\x11kaInd\x11+\x11nIs\x11", " A     " + std::string(" ") + " S   ",
                                                 " *     " + std::string(" ") + " *   ")}));
    // These two lines show that "ness" went to the rule module as a piece of its own; its S joins
    // the A of "kind" in the sequence checked below.
    EXPECT_TRUE(traced("one_word L1: ness"));
    EXPECT_TRUE(traced("one_word O1: nIs"));
    EXPECT_TRUE(traced("Checking mde_normal_AS"));
    EXPECT_TRUE(traced("MDE succeeds"));
    ASSERT_EQ(decompose("sunshine", "sunshine"), kOk);
    EXPECT_EQ(made(), (std::vector<Word>{mdeWord(0, 8, "\x11sVn\x11+\x11SaIn\x11", " N   " + std::string(" ") + " N    ",
                                                 " *   " + std::string(" ") + " *    ")}));
    // The sample's settings refuse this word before a search. `made()` is empty although the two
    // calls before it made words, so it speaks for the last call alone.
    ASSERT_EQ(decompose("abc", "abc"), kOk);
    EXPECT_TRUE(traced("Mde cfg settings do not apply on abc"));
    EXPECT_TRUE(made().empty());
}

TEST_F(OneWordMdeTest, EveryFailedAllocationOfADecompositionLeavesNothing) {
    open();
    ASSERT_EQ(decompose("kindness", "kindness"), kOk);
    // Run k makes the k-th allocation fail, so the failure moves through the whole decomposition
    // one request at a time.
    for (long k = 1;; ++k) {
        // The anchor is made before the blocks are counted and before the failure is armed, so
        // neither its memory nor its requests disturb the test.
        const uint16_t anchor = anchorWord();
        const long blocks = host.outstanding();
        host.failNth(k);
        covered = -7;
        const ResultCode rc =
            fe_oneword_MdeDecomposeToken(stage(), "kindness", "kindness", "normal", 0, anchor, db(), &covered);
        // Fewer than k requests mean that the failure was not reached: with 40 requests, k = 41 is
        // the first undisturbed run. It must succeed, and it ends the loop.
        const bool failedAll = host.requests() < k;
        host.failNth(0);
        EXPECT_EQ(host.outstanding(), blocks) << k;
        if (failedAll) {
            EXPECT_EQ(rc, kOk);
            EXPECT_EQ(made().size(), 1u);
            break;
        }
        // A call may succeed in spite of a failed request. `covered` then has to agree with the
        // database: untouched means no word, a value means exactly one.
        if (rc_Ok(rc)) {
            EXPECT_EQ(made().size(), covered == -7 ? 0u : 1u) << k;
        }
        // Ends the test if the number of requests keeps up with k and the loop would not stop by
        // itself.
        ASSERT_LT(k, 500);
    }
}

TEST_F(OneWordMdeTest, ASearchOfManyShortPiecesStopsAtItsLookupShare) {
    // Every split of twenty letters into one-letter pieces, none listed:
    // without a bound the search would try them all.
    use(std::string(kSizes) + "mdemaxnrmorph\t20\nmde_NN\t1\n", "a\tN\naa\tN\n");
    open();
    // Both pieces are N and only the pair NN is listed, which reaches four letters at most, so
    // twenty letters cannot succeed. The limit of 20 pieces admits even twenty single letters,
    // which leaves the look-up bound to end the search; that counts as no result, not as a
    // failure.
    const std::string word(20, 'a');
    ASSERT_EQ(decompose(word.c_str(), word.c_str()), kOk);
    EXPECT_TRUE(made().empty());
    EXPECT_TRUE(traced("Mde search stopped after 10000 look-ups on " + word));
    // A short word of the same pieces is searched through.
    ASSERT_EQ(decompose("aaa", "aaa"), kOk);
    // The bound is counted per call, or this search would find it used up. "aa" is tried before
    // "a", so "aa+a" wins over "a+aa", whose sequence is listed as well.
    EXPECT_EQ(made(), (std::vector<Word>{mdeWord(0, 3, "aa+a", "N  N", "*  *")}));
}

}  // namespace
}  // namespace nlex::test
