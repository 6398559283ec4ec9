// Per-word processing through the sentence pass: a word the dictionaries
// did not cover wholly becomes one cross-token word from its dictionary
// parts, its spelled acronyms (which change the sentence text, the markers
// and the words behind them) and its parts transcribed by rule or by tree.
#include "fe/oneword/oneword_process_fixture.h"

namespace nlex::test {
namespace {

// The grammar of these cases (a call reaches rule sets from the third on):
// - "acronym_detection": two capitals or more are spelled; a run of letters
//   between the word's edges, '+' or ',' is transcribed by rule. Its "fake"
//   variant marks a 'z' as a dictionary part, its "long" variant puts four
//   letters before a part to spell, its "two" variant marks two parts to
//   spell in "QQRR" and its "mixed" variant a rule part and a part to spell
//   in "walkedQQ", its "first" variant spells "QQ" wherever it stands;
// - "nondctbased_mde": "QQcat" is cut into "QQ" and "cat";
// - "spell_acronym": the letters separated by blanks (the "short" variant
//   writes the letter 'q' for the acronym);
// - "one_word": 'x' reads "ks" (the "sms" variant: "S");
// - "cross_token": the 0x11 marks go (the "tilde" variant also writes 'k'
//   as "k~").
const char kGrammar[] = R"(layers 5
class upper A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
class letter a b c d e f g h i j k l m n o p q r s t u v w x y z A B C D E F G H I J K L M N O P Q R S T U V W X Y Z
var A any
var S class letter
ruleset spare 1
end
sequence dtpostproc spare
ruleset acronyms 0
  rule 5 0 0 : any2,200{ @upper } : \x0E : \x0E : call spellmarks
  rule 5 0 0 : any1,200{ @letter } : alt{ \x0E | + | , } : alt{ \x0E | + | , } : call rulemarks
end
ruleset spellmarks 0
  rule 5 0 0 : $A : \x0E : : \x12 $A
  rule 5 0 0 : $A : : \x0E : $A \x12
end
ruleset rulemarks 0
  rule 5 0 0 : $A : \x0E : : \x15 $A
  rule 5 0 0 : $A : : \x0E : $A \x15
end
sequence acronym_detection acronyms
ruleset fake 0
  rule 1 0 0 : z : : : \x11 z \x11
end
sequence acronym_detection_fake fake
ruleset long 0
  rule 1 0 0 : Q Q : : : x x x x \x12 Q Q \x12
end
sequence acronym_detection_long long
ruleset two 0
  rule 1 0 0 : Q Q R R : : : \x12 Q Q \x12 \x12 R R \x12
end
sequence acronym_detection_two two
ruleset mixed 0
  rule 1 0 0 : w a l k e d Q Q : : : \x15 w a l k e d \x15 \x12 Q Q \x12
end
sequence acronym_detection_mixed mixed
ruleset first 0
  rule 1 0 0 : Q Q : : : \x12 Q Q \x12
end
sequence acronym_detection_first first
ruleset cut 0
  rule 1 0 0 : c a t : Q Q : : + c a t
end
sequence nondctbased_mde cut
ruleset spelling 0
  rule 5 0 0 : $S : : @letter : $S \x20
end
sequence spell_acronym spelling
ruleset shorten 0
  rule 5 0 0 : any2,200{ @letter } : \x0E : \x0E : q
end
sequence spell_acronym_short shorten
ruleset ow 0
  rule 1 0 0 : x : : : k s
end
sequence one_word ow
ruleset owsms 0
  rule 1 0 0 : x : : : S
end
sequence one_word_sms owsms
ruleset marks 0
  rule 1 0 0 : \x11 : : :
end
sequence cross_token marks
ruleset tilde 0
  rule 1 0 0 : k : : : k ~
end
sequence cross_token_tilde marks tilde
)";

const char kG2p[] =
    "cat\tkat\\x12kEt\t\t\tN\t*\t1\n"
    "dog\tdQg\t\t\tN\t*\t1\n"
    "i\taI\t\t\tN\t*\t1\n"
    "b\tbi:\t\t\tN\t*\t1\n"
    "m\tem\t\t\tN\t*\t1\n"
    "f\tef\t\t\tN\t*\t1\n";

// The tree "normal" reads "a" as a: or u:, "b" as u:.
const char kNormalTree[] =
    "graphemes # a b\nphonemes a: u:\nparam transcriptions 2\nparam threshold 1000\n"
    "tree\n(cur a [0 a: | 10 u:] [0 u:])\n";

class OneWordWordTest : public OneWordProcessTest {
protected:
    void SetUp() override {
        OneWordProcessTest::SetUp();
        setGrammar(kGrammar);
    }
    void use(const std::string &g2p, bool tree = false) {
        useDictionaries(g2p, "");
        if (tree) setTrees({{"normal", model(kNormalTree)}});
        ASSERT_EQ(openEngine(), kOk);
        ASSERT_EQ(openStage(), kOk);
        log.clear();
    }
    void reset() {
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
        removeEntry("dt_smp_main");
    }
    // One span tagged `domain` over the whole text.
    void write(const std::string &text, const std::string &domain = "normal", const std::vector<Mark> &marks = {}) {
        sentence(text + std::string(1, '\0'), {{0, static_cast<uint16_t>(text.size()), domain}}, marks);
    }
    // The markers' positions after the base.
    std::vector<int> markerPositions() const {
        void *p = nullptr;
        uint16_t count = 0;
        EXPECT_EQ(ld()->pfReadDirectField(db().pObj, db().tag, 1, LD_SE_MARKERS, &p, &count), kOk);
        const auto *pMarkers = static_cast<const PpMarker *>(p);
        std::vector<int> out;
        for (uint16_t i = 1; i < count; ++i)
            out.push_back(static_cast<int>(pMarkers[i].curPos) - static_cast<int>(pMarkers[0].curPos));
        return out;
    }
};

struct WordCase {
    const char *name;
    std::string g2p;
    bool tree;
    const char *domain;
    const char *text;
    Lines words;
    const char *after;              // the sentence text afterwards
    std::vector<std::string> seen;  // traced
    std::vector<std::string> unseen;
};

std::string priorities(const char *first, const char *second) {
    return std::string("cat\tkat") + first + "\t\t\tN\t*\t" + first + "\ncat\tkat" + second + "\t\t\tN\t*\t" + second +
           "\n";
}

TEST_F(OneWordWordTest, AWordBecomesOneCrossTokenWord) {
    const std::vector<WordCase> cases = {
        // Every record covered but the final period: no detection; the
        // dictionary part comes from its word, which goes.
        {"covered but for the period", kG2p, false, "normal", "cat.", {"ct 0-4 kat N ln", "span 0-4 normal"}, "cat.",
         {"cross_token L1: \x11kat\x11"}, {"acronym_detection L1"}},
        // The word takes the priority of the last dictionary word read.
        {"priorities 1 and 2", priorities("1", "2"), false, "normal", "cat.",
         {"ct 0-4 kat2 N ln", "span 0-4 normal"}, "cat.", {}, {}},
        {"priorities 2 and 1", priorities("2", "1"), false, "normal", "cat.",
         {"ct 0-4 kat2 N r2 ln", "span 0-4 normal"}, "cat.", {}, {}},
        // A word without a priority counts 1: it stays against a later 0
        // (whose priority the word then takes).
        {"no priority and 0", priorities("", "0"), false, "normal", "cat.",
         {"ct 0-4 kat N r0 ln", "span 0-4 normal"}, "cat.", {}, {}},
        // The later word of the chain is the first value.
        {"equal priorities", "cat\tkatA\t\t\tN\t*\t3\ncat\tkatB\t\t\tN\t*\t3\ncat\tkatC\t\t\tN\t*\t3\n", false,
         "normal", "cat.", {"ct 0-4 katA N r3 ln", "span 0-4 normal"}, "cat.", {}, {}},
        {"two dictionary words and no rule part", kG2p, false, "normal", "cat,dog.",
         {"ct 0-8 kat,dQg N ln", "span 0-8 normal"}, "cat,dog.", {"cross_token L1: \x11kat\x11,\x11" "dQg\x11"},
         {"acronym_detection L1"}},
        {"a dictionary part and a rule part", kG2p, false, "normal", "cat,xy.",
         {"ct 0-7 kat,ksy N ln", "span 0-7 normal"}, "cat,xy.",
         {"acronym_detection O1: \x11" "cat\x11,\x15xy\x15", "cross_token L1: \x11kat\x11,\x11ksy\x11"}, {}},
        // A whole-output rule part with a tree: the tree's word, no
        // cross-token rules.
        {"a whole rule part by the tree", kG2p, true, "normal", "ab", {"ct 0-2 a:u:|u:u: * ln", "span 0-2 normal"}, "ab",
         {"DT: a:u:"}, {"cross_token L1"}},
        // A tree that knows none of the letters leaves the part to the
        // rules, and its word goes.
        {"a tree that finds nothing", kG2p, true, "normal", "xa", {"ct 0-2 ksa * ln", "span 0-2 normal"}, "xa",
         {"one_word O1: ksa"}, {}},
        {"the domain's rules", kG2p, false, "sms", "xa", {"ct 0-2 Sa * ln", "span 0-2 sms"}, "xa", {}, {}},
        // Neither the domain's rules nor a tree of its own: the tree
        // "normal", the language unchanged.
        {"the tree normal after the domain's rules", kG2p, true, "web", "ab", {"ct 0-2 a:u:|u:u: *", "span 0-2 web"},
         "ab", {}, {}},
        {"the plain rules last", kG2p, false, "web", "xa", {"ct 0-2 ksa *", "span 0-2 web"}, "xa", {}, {}},
        {"the cross-token output loses its fillers", kG2p, false, "tilde", "cat.", {"ct 0-4 kat N ln", "span 0-4 tilde"},
         "cat.", {"cross_token O1: k~at"}, {}},
        // "IBM" spelled "i b m": the text grows by 2, the word after it
        // moves by 2, the word is split per spelled letter (the parts after
        // the span's word that starts with it).
        {"an acronym spelled", kG2p, false, "normal", "IBM cat",
         {"ct 0-1 aI * ln", "span 0-9 normal", "ct 2-3 bi: * ln", "ct 4-5 em * ln", "dct 6-9 kat|kEt N"}, "i b m cat",
         {"Normalizing to: i b m cat"}, {}},
        {"two acronyms", kG2p, false, "normal", "IBM FBI",
         {"ct 0-1 aI * ln", "span 0-11 normal", "ct 2-3 bi: * ln", "ct 4-5 em * ln", "ct 6-7 ef * ln",
          "ct 8-9 bi: * ln", "ct 10-11 aI * ln"},
         "i b m f b i", {}, {}},
        {"an acronym with a period", kG2p, false, "normal", "IBM.",
         {"ct 0-1 aI * ln", "span 0-6 normal", "ct 2-3 bi: * ln", "ct 4-6 em * ln"}, "i b m.", {}, {}},
        // A spelled form shorter than the acronym moves the words behind it
        // back.
        {"a shorter spelled form", kG2p, false, "short", "ABC cat",
         {"ct 0-1 q *", "span 0-5 short", "dct 2-5 kat|kEt N"}, "q cat", {}, {}},
        {"letters the dictionary lacks are spelled by rule", kG2p, false, "normal", "XB",
         {"ct 0-1 ks * ln", "span 0-3 normal", "ct 2-3 bi: * ln"}, "x b", {}, {}},
    };
    for (const WordCase &c : cases) {
        SCOPED_TRACE(c.name);
        use(c.g2p, c.tree);
        write(c.text, c.domain);
        ASSERT_EQ(run(), kOk);
        EXPECT_EQ(summary(), c.words);
        EXPECT_EQ(sentenceText(), c.after);
        for (const std::string &t : c.seen) EXPECT_TRUE(traced(t)) << t;
        for (const std::string &t : c.unseen) EXPECT_FALSE(traced(t)) << t;
        reset();
    }
}

// A spelled acronym moves the markers behind it by what it adds; those
// inside it move by the shift before it.
TEST_F(OneWordWordTest, SpellingMovesTheMarkersBehindTheAcronym) {
    use(kG2p);
    write("cat IBM cat", "normal",
          {{MARKER_PUT_SENTENCE_ACCENT, 0}, {MARKER_PUT_SENTENCE_ACCENT, 5}, {MARKER_PUT_SENTENCE_ACCENT, 8}});
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(sentenceText(), "cat i b m cat");
    EXPECT_EQ(markerPositions(), (std::vector<int>{0, 5, 10}));
    EXPECT_EQ(summary(), (Lines{"dct 0-3 kat|kEt N", "span 0-13 normal", "ct 4-5 aI * ln", "ct 6-7 bi: * ln",
                                "ct 8-9 em * ln", "dct 10-13 kat|kEt N"}));
    // After a first acronym: a marker inside the second moves by what the
    // first added, one at its end and one behind it by what both added.
    write("BB IBM cat", "normal",
          {{MARKER_PUT_SENTENCE_ACCENT, 4}, {MARKER_PUT_SENTENCE_ACCENT, 6}, {MARKER_PUT_SENTENCE_ACCENT, 7}});
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(sentenceText(), "b b i b m cat");
    EXPECT_EQ(markerPositions(), (std::vector<int>{5, 9, 10}));
}

// Two parts to spell in one word: the word starts where it started; a rule
// part whose analysis adds a '+' before a part to spell: the spelled part
// is where its letters are.
TEST_F(OneWordWordTest, PartsAfterEachOtherKeepTheirPlaces) {
    useDictionaries(kG2p, "", "mdetype_mixed\tstemafx\n",
                    {{"mdestem", "walk\tV\tc7\n"}, {"mdeafx", "ed_c7\tP\n"}});
    ASSERT_EQ(openEngine(), kOk);
    ASSERT_EQ(openStage(), kOk);
    write("cat QQRR cat", "two");
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(sentenceText(), "cat q qr r cat");
    EXPECT_EQ(summary(), (Lines{"dct 0-3 kat|kEt N", "span 0-14 two", "ct 4-5 q *", "ct 6-8 qr **", "ct 9-10 r *",
                                "dct 11-14 kat|kEt N"}));
    write("walkedQQ", "mixed");
    ASSERT_EQ(run(), kOk);
    EXPECT_TRUE(traced("one_word L1: walk+ed"));
    EXPECT_EQ(sentenceText(), "walkedq q");
    // The dictionary part right behind the spelled one is where the
    // positions resume; it goes with the word, and they resume after it.
    write("ab QQcat", "first");
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(sentenceText(), "ab q qcat");
    EXPECT_EQ(summary(), (Lines{"ct 0-2 ab *", "span 0-9 first", "ct 3-4 q *", "ct 5-9 qkat *N"}));
    // The same as the span's first word: the span word stands behind the
    // cut pieces and keeps its start.
    write("QQcat ab", "first");
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(sentenceText(), "q qcat ab");
    EXPECT_EQ(summary(), (Lines{"ct 0-1 q *", "span 0-9 first", "ct 2-6 qkat *N", "ct 7-9 ab *"}));
}

// A span that starts inside a word behind a spelled part moves with the
// text behind the part.
TEST_F(OneWordWordTest, ASpanInsideTheWordFollowsTheSpelledPart) {
    use(kG2p);
    sentence(std::string("QQ,5") + '\0', {{0, 4, "first"}, {3, 4, "x", "", TOKEN_INT_TN}});
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(sentenceText(), "q q,5");
    EXPECT_EQ(summary(), (Lines{"ct 0-1 q * l1", "span 0-5 first", "ct 2-5 q, * l1", "int 4-5 x"}));
}

// A word of more than 128 dictionary parts keeps the first 128; the text of
// the others stays plain and their words go.
TEST_F(OneWordWordTest, AWordKeeps128Parts) {
    use("a\tA\t\t\tN\t*\t1\n");
    std::string text;
    for (int i = 0; i < 130; ++i) text += i == 0 ? "a" : ",a";
    write(text + ".");
    ASSERT_EQ(run(), kOk);
    std::string phon;
    for (int i = 0; i < 128; ++i) phon += i == 0 ? "A" : ",A";
    phon += ",a,a";
    EXPECT_EQ(summary(), (Lines{"ct 0-260 " + phon + " N ln", "span 0-260 normal"}));
}

struct RefusedCase {
    const char *name;
    const char *domain;
    std::string text;
};

// Grammar output that does not fit the word, and a spelled text that would
// take the sentence past 65535 bytes, are refused as invalid arguments.
TEST_F(OneWordWordTest, OutputThatDoesNotFitIsRefused) {
    const RefusedCase cases[] = {
        {"a dictionary mark without a part", "fake", "zz"},
        {"a part to spell beyond the word", "long", "QQ"},
        {"a sentence past 65535 bytes", "normal", "ABC c" + std::string(65528, 'a')},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.name);
        use(kG2p);
        write(c.text, c.domain);
        EXPECT_EQ(run(), kOwInvalidArg);
        EXPECT_EQ(reports(kMsgOwInvalidArg), 1);
        reset();
    }
}

TEST_F(OneWordWordTest, EveryFailedAllocationIsAFailureAndLeavesNothing) {
    use(kG2p, true);
    const auto writeSentence = [&] { write("IBM cat,xy ab."); };
    writeSentence();
    ASSERT_EQ(run(), kOk);
    const Lines expected = summary();
    const ResultCode rc = failEachAllocation(host, 4000, writeSentence, [&] { return run(); }, [](ResultCode failed) {
        EXPECT_TRUE(rc_Condition(failed) == kCondOutOfMemory || failed == 0x89B03EA1u) << std::hex << failed;
    });
    EXPECT_EQ(rc, kOk);
    EXPECT_EQ(summary(), expected);
}

}  // namespace
}  // namespace nlex::test
