// The word stage's sentence pass over the sample package: a sentence record
// with its text, markers and user spans written into the engine's database,
// the stage's Process, and the word records it leaves.
#include "fe/oneword/oneword_process_fixture.h"

namespace nlex::test {
namespace {

// --- The word chain ---------------------------------------------------------------

const char kG2p[] =
    "new\tnu:\t\t\tA\t*\t1\n"
    "york\tjO:k\t\t\tN\t*\t1\n"
    "new york\tnu:jO:k\t\t\tN\t*\t1\n"
    "new york city\tnu:jO:ksIti\t\t\tN\t*\t1\n"
    "cat\tkat\\x12kEt\t\t\tN\t*\t1\n"
    "42\tfO:ti:tu:\t\t\tC\t*\t1\n";

struct ChainCase {
    const char *name;
    const char *femwg2p;
    const char *text;
    Lines words;
    const char *after;  // the sentence text afterwards
    int notInDictionary;  // reports 34003
};

const ChainCase kChainCases[] = {
    {"TwoWordEntryByItsCount", "new\t2\n", "new york", {"dct 0-8 nu:jO:k N", "span 0-8 normal"}, "new-york", 0},
    {"CountsOf64OrMoreAreDropped", "new\t64\nnew\t200\n", "new york",
     {"dct 0-3 nu: A", "span 0-8 normal", "dct 4-8 jO:k N"}, "new york", 0},
    {"LongestCountFirst", "new\t2\nnew\t3\n", "new york city",
     {"dct 0-13 nu:jO:ksIti N", "span 0-13 normal"}, "new-york-city", 0},
    {"CountBeyondTheSpanIsSkipped", "new\t3\nnew\t2\n", "new york",
     {"dct 0-8 nu:jO:k N", "span 0-8 normal"}, "new-york", 0},
    // The period is no part of the match: per-word processing makes one
    // cross-token word of the match and the period.
    {"MultiwordBeforeAPeriod", "new\t2\n", "new york.",
     {"ct 0-9 nu:jO:k N ln", "span 0-9 normal"}, "new-york.", 0},
    {"DigitsInTheDictionary", "", "42", {"dct 0-2 fO:ti:tu: C", "span 0-2 normal"}, "42", 0},
    {"DigitsAloneNoDictionaryKnows", "", "17", {"dct 0-2  *", "span 0-2 normal"}, "17", 1},
    // The word ends in a record no match covers: its parts become one
    // cross-token word, the empty digit word's language last.
    {"DigitsInsideAWord", "", "cat17", {"ct 0-5 kat N l1", "span 0-5 normal"}, "cat17", 1},
    {"PunctuationAlone", "", "new .", {"dct 0-3 nu: A", "span 0-5 normal", "dct 4-5  *"}, "new .", 1},
    // The period is no part of the match: the word goes on to per-word
    // processing, which leaves the dictionary's main transcription.
    {"WordBeforeAPeriod", "", "cat.", {"ct 0-4 kat N ln", "span 0-4 normal"}, "cat.", 0},
    {"CapitalsByTheCanonicalForm", "new\t2\n", "New York",
     {"dct 0-8 nu:jO:k N", "span 0-8 normal"}, "New-York", 0},
    // A word no dictionary knows goes to the rules (the sample's "one_word"
    // leaves its letters as they are; no trees here).
    {"UnknownWordGoesToTheRules", "", "zzz cat", {"ct 0-3 zzz * ln", "span 0-7 normal", "dct 4-7 kat|kEt N"},
     "zzz cat", 0},
};

TEST_F(OneWordProcessTest, TheChainTranscribesTheSpanFromTheDictionaries) {
    for (const ChainCase &c : kChainCases) {
        SCOPED_TRACE(c.name);
        useDictionaries(kG2p, c.femwg2p);
        ASSERT_EQ(openEngine(), kOk);
        ASSERT_EQ(openStage(), kOk);
        log.clear();
        plain(c.text);
        ASSERT_EQ(run(), kOk);
        EXPECT_EQ(summary(), c.words);
        EXPECT_EQ(sentenceText(), c.after);
        EXPECT_EQ(reports(kMsgOwNotInDictionary), c.notInDictionary);
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

// A first word of 128 characters or more is looked up in no form, and the
// rule split does not see it either.
TEST_F(OneWordProcessTest, AFirstWordOf128CharactersIsNotLookedUp) {
    useDictionaries(kG2p, "");
    open();
    for (size_t length : {127u, 128u, 130u}) {
        SCOPED_TRACE(length);
        log.clear();
        const std::string word(length, 'a');
        plain(word + " cat");
        ASSERT_EQ(run(), kOk);
        EXPECT_EQ(traced("G2P look up " + word), length < 128);
        EXPECT_EQ(traced("nondctbased_mde L1: " + word), length < 128);
        const uint16_t end = static_cast<uint16_t>(length + 4);
        // Per-word processing takes it as it is, letter by letter.
        EXPECT_EQ(summary(), (Lines{"ct 0-" + std::to_string(length) + " " + word + " * ln",
                                    "span 0-" + std::to_string(end) + " normal",
                                    "dct " + std::to_string(length + 1) + "-" + std::to_string(end) + " kat|kEt N"}));
    }
}

// --- Phonetic input ------------------------------------------------------------------

// The language map of the sample with the pause marks, and a map of the
// language "eng" that "\Te" selects.
const char kMap[] =
    "LANG\tw\tw\nLANG\t@\t@\nLANG\tn\tn\nLANG\tt\tt\nLANG\tu:\tU\nLANG\tT\tT\nLANG\tr\tr\nLANG\ti:\tI\n"
    "LANG\t?\t*,\nLANG\tk\tk\nLANG\ta\ta\nVOIC\ta\ta\n";
const char kEngMap[] = "LANG\tw\tW\nLANG\t@\t@\nLANG\tn\tN\nLANG\tt\tT\nLANG\tu:\tU\nLANG\tT\tth\nLANG\tr\tR\nLANG\ti:\tI\n";

struct PhonCase {
    const char *name;
    const char *text;
    std::vector<UserSpan> spans;
    Lines words;
};

const std::vector<PhonCase> kPhonCases = {
    {"ThreeWords", "one two three", {{0, 13, "phon", "w@n_tu:_Tri:"}},
     {"user 0-3 w@n *", "user 4-7 tU *", "user 8-13 TrI *", "span 0-13 phon"}},
    // The alternatives of the whole span stand on its first word, whose
    // priority is the number of words they replace.
    {"AlternativesOnTheFirstWord", "one two three", {{0, 13, "phon", "w@n_tu:_Tri:\x12" "A\x12" "B"}},
     {"user 0-3 w@n|A|B * r3", "user 4-7 tU *", "user 8-13 TrI *", "span 0-13 phon"}},
    {"AlternativesOfOneWord", "one", {{0, 3, "phon", "w@n\x12" "A"}}, {"user 0-3 w@n|A *", "span 0-3 phon"}},
    {"PauseAfterAWord", "one two", {{0, 7, "phon", "w@n#tu:"}}, {"user 0-3 w@n * s200", "user 4-7 tU *", "span 0-7 phon"}},
    {"PauseBeforeTheSpan", "cat one", {{0, 4, "normal"}, {4, 7, "phon", "##w@n"}},
     {"dct 0-3 kat|kEt N s200", "span 0-4 normal", "user 4-7 w@n *", "span 4-7 phon"}},
    {"PauseMarkIsNoTranscription", "one two", {{0, 7, "phon", "w@n_?"}},
     {"user 0-3 w@n *", "user 4-7  * s200", "span 0-7 phon"}},
    {"FewerPhoneticWords", "one two three", {{0, 13, "phon", "w@n"}},
     {"user 0-3 w@n *", "user 4-7  *", "user 8-13  *", "span 0-13 phon"}},
    {"MorePhoneticWords", "one", {{0, 3, "phon", "w@n_tu:"}}, {"user 0-3 w@n *", "span 0-3 phon"}},
    {"LanguagePrefix", "one two", {{0, 7, "phon", "  \\Tex" "w@n_tu:"}},
     {"user 0-3 W@N * le", "user 4-7 TU * le", "span 0-7 phon"}},
    // Four characters are no prefix: they are mapped (only 'T' is known).
    {"ShortTextIsNoPrefix", "one", {{0, 3, "phon", "\\Tex"}}, {"user 0-3 T *", "span 0-3 phon"}},
    {"SpanAfterAnotherSpan", "cat one two", {{0, 4, "normal"}, {4, 11, "phon", "w@n_tu:"}},
     {"dct 0-3 kat|kEt N", "span 0-4 normal", "user 4-7 w@n *", "user 8-11 tU *", "span 4-11 phon"}},
};

TEST_F(OneWordProcessTest, PhoneticInputGivesOneUserWordPerOrthographicWord) {
    build("phmp phonmap/smp/mia m.tsv\nphmp phonmap/eng e.tsv\n", {{"m.tsv", kMap}, {"e.tsv", kEngMap}});
    useDictionaries(kG2p, "", "lngphon_e\teng\n");
    open();
    for (const PhonCase &c : kPhonCases) {
        SCOPED_TRACE(c.name);
        sentence(std::string(c.text) + '\0', c.spans);
        ASSERT_EQ(run(), kOk);
        EXPECT_EQ(summary(), c.words);
        EXPECT_EQ(sentenceText(), c.text);
    }
}

// --- The sentence --------------------------------------------------------------------

TEST_F(OneWordProcessTest, SentencesWithoutTextOrNormalisedTokens) {
    useDictionaries(kG2p, "");
    open();
    // No text: nothing changes, the tokens stay.
    sentence("", {{0, 3, "normal"}});
    uint16_t set = 0;
    ASSERT_EQ(ld()->pfWriteField(db().pObj, db().tag, 1, LD_SE_TEXT, 1, "", &set), kOk);
    ASSERT_EQ(run(), kOk);
    uint16_t token = 0;
    ASSERT_EQ(ld()->pfEnquireChild(db().pObj, db().tag, LD_TOKEN_REC, 1, &token), kOk);
    EXPECT_NE(token, 0);
    EXPECT_TRUE(summary().empty());
    // A text without a normalised token: no word and no failure.
    sentence(std::string("cat") + '\0', {});
    ASSERT_EQ(run(), kOk);
    EXPECT_TRUE(summary().empty());
    ASSERT_EQ(ld()->pfEnquireChild(db().pObj, db().tag, LD_TOKEN_REC, 1, &token), kOk);
    EXPECT_EQ(token, 0);
    // Without markers the positions count from 0.
    sentence(std::string("x cat") + '\0', {{0, 5, "normal"}}, {}, false);
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(summary(), (Lines{"ct 0-1 x * ln", "span 0-5 normal", "dct 2-5 kat|kEt N"}));
    // Internal and case-gender spans stay as words; a span of nothing is
    // not transcribed.
    sentence(std::string("cat cat") + '\0',
             {{0, 0, "normal"}, {0, 3, "x", "", TOKEN_INT_TN}, {4, 7, "y", "", TOKEN_CASEGENDER}});
    ASSERT_EQ(run(), kOk);
    EXPECT_EQ(summary(), (Lines{"span 0-0 normal", "int 0-3 x", "cg 4-7 y"}));
}

// The default language of "fecfg" "normal" and "latin" spans: the tokenizer
// reads the "latin" domain's classes, where '#' is none.
TEST_F(OneWordProcessTest, LatinSpansSetTheTokenizersLanguage) {
    struct Case {
        const char *name;
        const char *text;
        std::vector<UserSpan> spans;
        bool latin;
    } cases[] = {
        {"NormalText", "a#b", {{0, 3, "normal"}}, false},
        {"LatinAtTheStart", "a#b", {{0, 3, "latin"}}, true},
        {"LatinLater", "xy a#b", {{0, 3, "normal"}, {3, 6, "latin"}}, true},
        {"TypeInLatin", "a#b", {{0, 3, "sms_latin"}}, true},
        {"LatinThenNormal", "x#y a#b", {{0, 4, "latin"}, {4, 7, "normal"}}, true},
        {"NotQuiteLatin", "a#b", {{0, 3, "sms_latinx"}}, false},
        {"PhonIsNoLanguage", "a#b", {{0, 3, "phon", "a"}}, false},
    };
    useDictionaries(kG2p, "");
    open();
    ASSERT_EQ(stage()->dataVersion, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        sentence(std::string(c.text) + '\0', c.spans);
        ASSERT_EQ(run(), kOk);
        EXPECT_EQ(traced("character \"#\" marked as alpha"), c.latin);
    }
}

TEST_F(OneWordProcessTest, EveryFailedAllocationIsAFailureAndLeavesNothing) {
    build("phmp phonmap/smp/mia m.tsv\n", {{"m.tsv", kMap}});
    useDictionaries(kG2p, "new\t2\n");
    setTrees({{"normal", model("graphemes # a b\nphonemes a: u:\nparam transcriptions 2\nparam threshold 1000\n"
                               "tree\n(cur a [0 a: | 10 u:] [0 u:])\n")}});
    open();
    const auto write = [&] {
        sentence(std::string("new york ab 17 one two") + '\0',
                 {{0, 15, "normal"}, {15, 22, "phon", "w@n_tu:\x12" "A"}});
    };
    write();
    ASSERT_EQ(run(), kOk);
    const Lines expected = summary();
    const ResultCode rc = failEachAllocation(host, 2000, write, [&] { return run(); }, [](ResultCode failed) {
        EXPECT_TRUE(failed == kOwNoMemory || failed == 0x89B03EA1u || rc_ModuleOf(failed) != 0x9Bu)
            << std::hex << failed;
    });
    EXPECT_EQ(rc, kOk);
    EXPECT_EQ(summary(), expected);
}

// --- The word pass ----------------------------------------------------------------

// A word as the word pass finds it.
struct Scripted {
    uint32_t type;
    uint16_t from, to;
    std::string phon = "";
    std::string pos = "";
    std::string cgn = "";
    std::string multi = "";
    int priority = -1;
    int lng = -1;
    int pause = -1;
};

class OneWordPassTest : public OneWordProcessTest {
public:
    // The sentence text and its words; the word pass over them with the
    // markers (positions from 0).
    ResultCode pass(const std::string &text, const std::vector<Scripted> &list, const std::vector<Mark> &marks = {}) {
        sentence(text + '\0', {});
        uint16_t last = 0;
        for (const Scripted &w : list) {
            const uint16_t id = wordAfter(last, w.type, w.from, w.to);
            last = id;
            if (w.type == WORD_USER_TN || w.type == WORD_INT_TN || w.type == WORD_CASEGENDER) {
                writeText(id, LD_W_TNTAG, w.phon);
                continue;
            }
            writeText(id, LD_W_PHON, w.phon);
            if (!w.pos.empty()) writeText(id, LD_W_POS, w.pos);
            if (!w.cgn.empty()) writeText(id, LD_W_CGN, w.cgn);
            if (!w.multi.empty()) writeText(id, LD_W_MULTIPHON, w.multi);
            uint16_t n = 0;
            if (w.priority >= 0) {
                const auto v = static_cast<uint16_t>(w.priority);
                EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_W_PRIORITY, 1, &v, &n), kOk);
            }
            if (w.lng >= 0) {
                const auto v = static_cast<uint8_t>(w.lng);
                EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_W_LNG, 1, &v, &n), kOk);
            }
            if (w.pause >= 0) {
                const auto v = static_cast<uint16_t>(w.pause);
                EXPECT_EQ(ld()->pfWriteField(db().pObj, db().tag, id, LD_W_SILDUR, 1, &v, &n), kOk);
            }
        }
        markerList = {PpMarker{MARKER_SYNC, 0, 0, 40, 0, {}}};
        strings.clear();
        strings.reserve(marks.size());
        for (const Mark &m : marks) {
            PpMarker p{m.type, 0, 0, 40 + m.pos, 0, {}};
            if (ppmarker_IsStringType(m.type)) {
                strings.push_back(m.text);
                p.value.pString = reinterpret_cast<WChar *>(strings.back().data());
            } else {
                p.value.number = m.number;
            }
            markerList.push_back(p);
        }
        OwMarkers markers{markerList.data(), 7, static_cast<uint16_t>(markerList.size()), 40};
        work = text;
        return fe_oneword_WordPass(stage(), db(), work.c_str(), &markers);
    }
    std::vector<PpMarker> markerList;
    std::string work;
};

Scripted dct(uint16_t from, uint16_t to, const std::string &phon, const std::string &pos = "N",
             const std::string &multi = "") {
    return Scripted{WORD_DCT, from, to, phon, pos, "", multi};
}
Scripted span(uint16_t from, uint16_t to, const std::string &tag) { return Scripted{WORD_USER_TN, from, to, tag}; }

// The tree "normal" reads "a" as a: or u:, "b" as u:; the tree "sms" reads
// "a" as e and "b" as o.
const char kNormalTree[] =
    "graphemes # a b\nphonemes a: u:\nparam transcriptions 2\nparam threshold 1000\n"
    "tree\n(cur a [0 a: | 10 u:] [0 u:])\n";
const char kSmsTree[] = "graphemes # a b\nphonemes e o\nparam transcriptions 1\ntree\n(cur a [0 e] [0 o])\n";

struct TreeCase {
    const char *name;
    const char *text;
    std::vector<Scripted> words;
    Lines after;
};

const std::vector<TreeCase> kTreeCases = {
    {"NormalTree", "ab", {dct(0, 2, "X"), span(0, 2, "normal")}, {"dct 0-2 X|a:u:|u:u: N", "span 0-2 normal"}},
    {"DomainTree", "ab", {dct(0, 2, "X"), span(0, 2, "sms")}, {"dct 0-2 X|eo N", "span 0-2 sms"}},
    {"DomainWithoutTreeUsesNormal", "ab", {dct(0, 2, "X"), span(0, 2, "address")},
     {"dct 0-2 X|a:u:|u:u: N", "span 0-2 address"}},
    {"NoSpanIsNormal", "ab", {dct(0, 2, "X")}, {"dct 0-2 X|a:u:|u:u: N"}},
    {"DictionaryVariantsComeFirst", "AB", {dct(0, 2, "X", "N", "Y"), span(0, 2, "sms")},
     {"dct 0-2 X|Y|eo N", "span 0-2 sms"}},
    // Done by the chain: no trees, and the mark goes.
    {"MarkedWordsAreDone", "ab", {dct(0, 2, "X", "N", "Y\x12;_"), dct(0, 2, "Z", "N", ";_")},
     {"dct 0-2 X|Y N", "dct 0-2 Z| N"}},
    // Each word takes the domain of the span that holds it.
    {"TwoSpans", "ab ab", {dct(0, 2, "X"), span(0, 3, "sms"), dct(3, 5, "Z"), span(3, 5, "normal")},
     {"dct 0-2 X|eo N", "span 0-3 sms", "dct 3-5 Z|a:u:|u:u: N", "span 3-5 normal"}},
    {"UserWordsHaveNoTrees", "ab", {Scripted{WORD_USER, 0, 2, "U", "*"}}, {"user 0-2 U *"}},
};

TEST_F(OneWordPassTest, DictionaryWordsGetTheirDomainsTreeVariants) {
    setTrees({{"normal", model(kNormalTree)}, {"sms", model(kSmsTree)}});
    open();
    for (const TreeCase &c : kTreeCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pass(c.text, c.words), kOk);
        EXPECT_EQ(summary(), c.after);
    }
}

TEST_F(OneWordPassTest, WithoutTreesOnlyTheMarkGoes) {
    open();
    ASSERT_EQ(pass("ab", {dct(0, 2, "X", "N", "Y\x12;_"), dct(0, 2, "Z")}), kOk);
    EXPECT_EQ(summary(), (Lines{"dct 0-2 X|Y N", "dct 0-2 Z N"}));
}

struct MarkerCase {
    const char *name;
    std::vector<Scripted> words;
    std::vector<Mark> marks;
    Lines after;
};

const std::vector<MarkerCase> kMarkerCases = {
    // A part of speech keeps the alternatives that allow it.
    {"PosKeepsTheMatch", {dct(0, 4, "lEd", "V"), dct(0, 4, "li:d", "N")}, {{MARKER_SET_PARTOFSPEECH, 0, u"", 'V'}},
     {"dct 0-4 lEd V"}},
    {"PosWithoutMatchKeepsAll", {dct(0, 4, "lEd", "V"), dct(0, 4, "li:d", "N")},
     {{MARKER_SET_PARTOFSPEECH, 0, u"", 'A'}}, {"dct 0-4 lEd A", "dct 0-4 li:d A"}},
    {"PosThroughFecfg", {dct(0, 4, "lEd", "V"), dct(0, 4, "li:d", "NX")}, {{MARKER_SET_PARTOFSPEECH, 0, u"", 'n'}},
     {"dct 0-4 li:d N"}},
    {"PosAt0x40IsNone", {dct(0, 4, "lEd", "V"), dct(0, 4, "li:d", "N")}, {{MARKER_SET_PARTOFSPEECH, 0, u"", 0x40}},
     {"dct 0-4 lEd V", "dct 0-4 li:d N"}},
    // One alternative is kept whatever it says.
    {"PosOnOneWord", {dct(0, 4, "lEd", "V")}, {{MARKER_SET_PARTOFSPEECH, 0, u"", 'N'}}, {"dct 0-4 lEd N"}},
    // The request ends with its word.
    {"PosForOneWordOnly", {dct(0, 4, "lEd", "V"), dct(5, 8, "D@", "D"), dct(5, 8, "Di:", "V")},
     {{MARKER_SET_PARTOFSPEECH, 0, u"", 'V'}}, {"dct 0-4 lEd V", "dct 5-8 D@ D", "dct 5-8 Di: V"}},
    {"MarkerBeforeALaterWord", {dct(0, 4, "lEd", "V"), dct(5, 8, "D@", "D"), dct(5, 8, "Di:", "V")},
     {{MARKER_SET_PARTOFSPEECH, 5, u"", 'V'}}, {"dct 0-4 lEd V", "dct 5-8 Di: V"}},
    {"Hexadecimal", {dct(0, 4, "lEd"), dct(5, 8, "D@")}, {{MARKER_SET_HEXA, 5, u"4 1 f"}},
     {"dct 0-4 lEd N", "dct 5-8 D@ N h41f"}},
    {"SentenceAccent", {dct(0, 4, "l'E'd"), Scripted{WORD_USER, 5, 8, "'a", "*"}},
     {{MARKER_PUT_SENTENCE_ACCENT, 0}, {MARKER_PUT_SENTENCE_ACCENT, 5}},
     {"dct 0-4 l\\x13E'd N", "user 5-8 \\x13a *"}},
    {"MarkersOnSpanWordsWait", {span(0, 8, "normal"), dct(5, 8, "D'@")}, {{MARKER_PUT_SENTENCE_ACCENT, 2}},
     {"span 0-8 normal", "dct 5-8 D\\x13@ N"}},
};

TEST_F(OneWordPassTest, MarkersOfTheWordsPositions) {
    useDictionaries(kG2p, "", "pos_n\tNoun\n");
    open();
    for (const MarkerCase &c : kMarkerCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pass("lead the", c.words, c.marks), kOk);
        EXPECT_EQ(summary(), c.after);
    }
}

TEST_F(OneWordPassTest, ADiscardListKeeps128Alternatives) {
    open();
    std::vector<Scripted> list{dct(0, 4, "keep", "V")};
    for (int i = 0; i < 130; ++i) list.push_back(dct(0, 4, "p" + std::to_string(i), "N"));
    ASSERT_EQ(pass("lead", list, {{MARKER_SET_PARTOFSPEECH, 0, u"", 'V'}}), kOk);
    EXPECT_EQ(summary(), (Lines{"dct 0-4 keep V", "dct 0-4 p128 V", "dct 0-4 p129 V"}));
    EXPECT_TRUE(traced("Too many alternatives"));
}

struct SplitCase {
    const char *name;
    const char *text;
    Scripted word;
    Lines after;
};

Scripted ct(uint16_t from, uint16_t to, const std::string &phon, const std::string &pos, const std::string &cgn) {
    return Scripted{WORD_CROSSTOKEN, from, to, phon, pos, cgn, "", 3, 'e', 150};
}

const std::vector<SplitCase> kSplitCases = {
    {"TwoWords", "new york", ct(0, 8, "nu: jO:k", "A N", "x y"), {"ct 0-3 nu: A r3 le", "ct 4-8 jO:k N r3 le s150"}},
    {"ThreeWordsFewerTags", "new york city", ct(0, 13, "nu: jO:k sIti", "A N", "x"),
     {"ct 0-3 nu: A r3 le", "ct 4-8 jO:k N r3 le", "ct 9-13 sIti N r3 le s150"}},
    {"UnderscoreSeparates", "new_york", ct(0, 8, "nu: jO:k", "A N", "x y"),
     {"ct 0-3 nu: A r3 le", "ct 4-8 jO:k N r3 le s150"}},
    // The word's end bounds the split: the rest stays on its last word.
    {"StopsAtTheWordsEnd", "new york city", ct(0, 8, "nu: jO:k sIti", "A N V", "x y z"),
     {"ct 0-3 nu: A r3 le", "ct 4-8 jO:k sIti N r3 le s150"}},
    {"NoBlankNoSplit", "new york", ct(0, 8, "nu:jO:k", "A N", "x y"), {"ct 0-8 nu:jO:k A N r3 le s150"}},
};

TEST_F(OneWordPassTest, CrossTokenWordsAreSplitAtTheirBlanks) {
    open();
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pass(c.text, {c.word}), kOk);
        EXPECT_EQ(summary(), c.after);
    }
    // The case-gender parts go with the words.
    ASSERT_EQ(pass("new york", {ct(0, 8, "nu: jO:k", "A N", "x y")}), kOk);
    std::vector<uint16_t> ids;
    words(&ids);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(text(ids[0], LD_W_CGN), "x");
    EXPECT_EQ(text(ids[1], LD_W_CGN), "y");
    EXPECT_EQ(number<uint16_t>(ids[0], LD_W_SILDUR), 0);
}

}  // namespace
}  // namespace nlex::test

namespace nlex::test {
namespace {

// The parts of a split word are not given tree variants of their own.
TEST_F(OneWordPassTest, SplitPartsGetNoTreesOfTheirOwn) {
    setTrees({{"normal", model(kNormalTree)}});
    open();
    ASSERT_EQ(pass("ab ab", {ct(0, 5, "X Y", "A N", "x y"), dct(3, 5, "Z")}), kOk);
    const Lines after = summary();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].rfind("ct 3-5 Y N r3 le s150", 0), 0u) << after[1];
    EXPECT_EQ(after[1].find('|'), std::string::npos) << after[1];
    EXPECT_EQ(after[2], "dct 3-5 Z|a:u:|u:u: N");
}

}  // namespace
}  // namespace nlex::test
