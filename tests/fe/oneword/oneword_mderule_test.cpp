// The rule-driven morphological steps: words cut where "nondctbased_mde"
// puts a '+', and the stems and endings of "dctbased_mde" looked up as
// WORD_MDE words; the rule results that could lead them astray.
#include <cstring>

#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

Word alpha(uint16_t from, uint16_t to) {
    Word w;
    w.type = WORD_ALPHA;
    w.from = from;
    w.to = to;
    return w;
}
Word blank(uint16_t from, uint16_t to) {
    Word w = alpha(from, to);
    w.type = WORD_WSPACE;
    return w;
}
// The defaults are those of an entry with part of speech V, `cgn` "*" and no priority column.
Word mdeWord(uint16_t from, uint16_t to, const std::string &phon, const char *pos = "V", int priority = 1,
             int lng = 0, const char *cgn = "*") {
    Word w;
    w.type = WORD_MDE;
    w.from = from;
    w.to = to;
    w.phon = phon;
    w.pos = pos;
    w.cgn = cgn;
    w.priority = priority;
    w.lng = lng;
    return w;
}

class OneWordRuleTest : public OneWordTest {
protected:
    // The sentence's words: `words` alphabetic/other runs, then a blank.
    uint16_t sentence(const std::vector<Word> &ws) {
        // The first word is the anchor and the others are chained behind it in text order; the
        // split starts from the id returned.
        uint16_t first = anchorWord(ws[0].type, ws[0].from, ws[0].to);
        uint16_t last = first;
        for (size_t i = 1; i < ws.size(); ++i) last = wordAfter(last, ws[i].type, ws[i].from, ws[i].to);
        return first;
    }
    ResultCode split(const char *pText, const std::vector<Word> &ws, const char *pDomain = "normal") {
        const uint16_t first = sentence(ws);
        // A call that cuts nothing sets this to 0, so it starts from another value to show that
        // the call wrote it. The first word's start is passed too, since word positions count from
        // the sentence and not from the text given.
        firstNew = 0xFFFF;
        return fe_oneword_MdeRuleSplit(stage(), ws[0].from, pText, pDomain, first, &firstNew, db());
    }
    ResultCode ruleLookup(const char *pCanonical, const char *pToken, const char *pDomain = "normal",
                          uint16_t start = 0) {
        // As with the plain decomposition, -7 remains when no word is made.
        covered = -7;
        const uint16_t anchor = anchorWord();
        return fe_oneword_MdeRuleLookup(stage(), pCanonical, pToken, "g2p", pDomain, start, anchor, db(), &covered);
    }
    uint16_t firstNew = 0;
    int32_t covered = -7;
};

TEST_F(OneWordRuleTest, TheSampleCutsFootballAtItsBoundary) {
    open();
    // The '+' follows four letters, so the word at 10 is cut at 10 + 4 = 14. `firstNew` names the
    // word behind the cut.
    ASSERT_EQ(split("football", {alpha(10, 18), blank(18, 19)}), kOk);
    std::vector<uint16_t> ids;
    EXPECT_EQ(words(&ids), (std::vector<Word>{alpha(10, 14), alpha(14, 18), blank(18, 19)}));
    EXPECT_EQ(firstNew, ids[1]);
    EXPECT_TRUE(traced("nondctbased_mde L1: football"));
    EXPECT_TRUE(traced("nondctbased_mde O1: foot+ball"));

    // A result without '+' changes nothing.
    ASSERT_EQ(split("walk", {alpha(0, 4), blank(4, 5)}), kOk);
    EXPECT_EQ(words(), (std::vector<Word>{alpha(0, 4), blank(4, 5)}));
    EXPECT_EQ(firstNew, 0);

    // Every alphabetic word up to the blank; others are passed over.
    Word dash = alpha(8, 9);
    dash.type = WORD_PUNCT;
    // The second "football" starts at 9 and is cut at 13. The word at 18 lies behind the blank and
    // stays whole, and the punctuation between the two does not stop the walk.
    ASSERT_EQ(split("football-football", {alpha(0, 8), dash, alpha(9, 17), blank(17, 18), alpha(18, 26)}), kOk);
    EXPECT_EQ(words(&(ids = {})), (std::vector<Word>{alpha(0, 4), alpha(4, 8), dash, alpha(9, 13), alpha(13, 17),
                                                   blank(17, 18), alpha(18, 26)}));
    // With two words cut, the id is that of the first new word, not of the latest.
    EXPECT_EQ(firstNew, ids[1]);
}

// Grammars whose results put '+' where no word can be cut.
const char kBoundsGrammar[] = R"(layers 5
ruleset cuts 0
  rule 1 0 0 : a b : : : + a + + b +
  rule 1 0 0 : x y : : : x y z z y + q
end
sequence nondctbased_mde cuts
ruleset smscut 0
  rule 1 0 0 : s m : : : s + m
end
sequence nondctbased_mde_sms smscut
)";

TEST_F(OneWordRuleTest, BoundariesStayInsideTheWordAndIncrease) {
    setGrammar(kBoundsGrammar);
    open();
    // "+a++b+": the '+' at the start, the second of two and the one at the
    // end cut nothing.
    ASSERT_EQ(split("ab", {alpha(3, 5), blank(5, 6)}), kOk);
    EXPECT_EQ(words(), (std::vector<Word>{alpha(3, 4), alpha(4, 5), blank(5, 6)}));
    // "xyzzy+q" for a word of two letters: the boundary would lie beyond.
    ASSERT_EQ(split("xy", {alpha(0, 2), blank(2, 3)}), kOk);
    EXPECT_EQ(words(), (std::vector<Word>{alpha(0, 2), blank(2, 3)}));
    EXPECT_EQ(firstNew, 0);
    // A word that lies outside the text given is not cut.
    ASSERT_EQ(split("a", {alpha(0, 1), alpha(1, 3), blank(3, 4)}), kOk);
    EXPECT_EQ(words(), (std::vector<Word>{alpha(0, 1), alpha(1, 3), blank(3, 4)}));
}

TEST_F(OneWordRuleTest, TheDomainsModuleRunsFirstAndNoModuleIsNoFailure) {
    setGrammar(kBoundsGrammar);
    open();
    // Only the "sms" sequence has a rule for "sm". The domain "spell" has no module of its own,
    // and the plain one leaves the word unchanged.
    ASSERT_EQ(split("sm", {alpha(0, 2), blank(2, 3)}, "sms"), kOk);
    EXPECT_EQ(words(), (std::vector<Word>{alpha(0, 1), alpha(1, 2), blank(2, 3)}));
    ASSERT_EQ(split("sm", {alpha(0, 2), blank(2, 3)}, "spell"), kOk);
    EXPECT_EQ(words(), (std::vector<Word>{alpha(0, 2), blank(2, 3)}));

    // Without any "dctbased_mde" module the look-up step does nothing.
    ASSERT_EQ(ruleLookup("walked", "walked"), kOk);
    EXPECT_TRUE(made().empty());
    EXPECT_EQ(covered, -7);
}

struct LookupCase {
    const char *name;
    std::string g2p;
    const char *canonical, *token;
    std::vector<Word> made;
    std::vector<std::string> keys;  // looked up, in order
};

TEST_F(OneWordRuleTest, StemsAndEndingsAreLookedUpUpToTheFirstKeyFound) {
    // A pair joins what completes the key, '+' and the ending to write, with 0 for nothing:
    // walk{0+ed} looks up "walk" and writes its transcription between marks, then "ed" as plain
    // letters. If no key with the prefix is found, the stem without it is tried and the prefix
    // written in front: "do" gives "un", the marked "du:" and "ne". The first key found ends the
    // search even if its values may not be used. An empty priority column gives 0, a missing one
    // 1.
    const LookupCase cases[] = {
        {"walk{0+ed}", "walk\twO:k\t\t\tV\t\t\n", "walked", "walked", {mdeWord(0, 6, "\x11wO:k\x11" "ed", "V", 0)},
         {"walk"}},
        {"the second alternative writes the prefix letters", "do\tdu:\t\t\tV\t*\t3\t\tx\n", "undone", "undone",
         {mdeWord(0, 6, "un\x11" "du:\x11ne", "V", 3, 'x')}, {"undo", "undoe", "do"}},
        {"the first alternative with the prefix in the key", "undoe\tX\t\t\tV\t*\ndo\tdu:\n", "undone", "undone",
         {mdeWord(0, 6, "\x11X\x11", "V")}, {"undo", "undoe"}},
        {"the values of one key in reverse order", "walk\tA\t\t\tV\t*\nwalk\tB\t\t\tN\t*\n", "walked", "walked",
         {mdeWord(0, 6, "\x11" "B\x11" "ed", "N"), mdeWord(0, 6, "\x11" "A\x11" "ed", "V")}, {"walk"}},
        {"a value no decomposition may use", "walk\tA\t\t\tV\t*\t1\t0\n", "walked", "walked", {}, {"walk"}},
        {"a value of another domain ends the search too", "walk\tA\t\tsms\tV\t*\ndo\tdu:\n", "walked", "walked", {},
         {"walk"}},
        {"the token text gives the span", "walk\tA\t\t\tV\t*\n", "walked", "Walked!", {mdeWord(0, 7, "\x11" "A\x11" "ed")},
         {"walk"}},
        {"a result without endings", "walk\tA\n", "jumped", "jumped", {}, {}},
    };
    for (const LookupCase &c : cases) {
        setDictionaries({{"fecfg", baseFecfg() + "nrpart_g2p\t1\n"}, {"g2p", c.g2p}});
        open();
        ASSERT_EQ(ruleLookup(c.canonical, c.token), kOk) << c.name;
        EXPECT_EQ(made(), c.made) << c.name;
        // The tokens start at 0, so the end position equals the token's length: "Walked!" gives 7,
        // with its exclamation mark.
        EXPECT_EQ(covered, c.made.empty() ? -7 : static_cast<int32_t>(std::strlen(c.token))) << c.name;
        std::vector<std::string> keys;
        // The look-ups are read back from the trace; 24 is the length of the prefix compared here,
        // so the key is what follows it.
        for (const auto &d : log.diagnostics())
            if (d.text.rfind("FE_ONEWORD: G2P look up ", 0) == 0) keys.push_back(d.text.substr(24));
        EXPECT_EQ(keys, c.keys) << c.name;
        // The next case collects its keys from the same log and would otherwise find these again.
        log.clear();
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

// Rule results beyond the usual: eleven pairs, a stem of 200 letters.
TEST_F(OneWordRuleTest, OnlyTheFirstTenPairsAreReadAndLongKeysFit) {
    // In the raw string \x7B and \x7D reach the grammar's reader as written, and its rules put the
    // braces into the result. The pairs add 1 to 9, a and b to the stem "s", so "sa" is the key of
    // the tenth pair and "sb" that of the eleventh.
    std::string grammar = R"(layers 5
ruleset stems 0
  rule 1 0 0 : s : : : s \x7B 1 + 0 , 2 + 0 , 3 + 0 , 4 + 0 , 5 + 0 , 6 + 0 , 7 + 0 , 8 + 0 , 9 + 0 , a + 0 , b + 0 \x7D
  rule 1 0 0 : q : : :)";
    for (int i = 0; i < 200; ++i) grammar += " a";
    grammar += R"( \x7B 0 + z \x7D
end
sequence dctbased_mde stems
)";
    setGrammar(grammar);
    // The same rule result meets a dictionary with "sb", which must not be found, and then one
    // with "sa", which must be.
    for (const auto &[g2p, found] : {std::pair{"sb\tB\n", false}, {"sa\tA\n", true}}) {
        setDictionaries({{"fecfg", baseFecfg() + "nrpart_g2p\t1\n"}, {"g2p", std::string(g2p) + std::string(200, 'a') + "\tL\n"}});
        open();
        ASSERT_EQ(ruleLookup("s", "s"), kOk);
        EXPECT_EQ(made().size(), found ? 1u : 0u) << g2p;
        ASSERT_EQ(ruleLookup("q", "q"), kOk);
        // The key is the 200 letters, with "z" as its ending. The entry has a transcription alone,
        // so part of speech and `cgn` stay "-" and the priority is 1.
        EXPECT_EQ(made(), (std::vector<Word>{mdeWord(0, 1, "\x11L\x11z", "-", 1, 0, "-")})) << g2p;
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

}  // namespace
}  // namespace nlex::test
