// The part-of-speech stage through nlex_Process: a scripted sentence with
// its alternatives, the real rule engine on grammars assembled from text,
// the layers it was given (level-5 dumps) and the records read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe/fe_pos.h"
#include "word_stage_fixture.h"

namespace nlex::test {
namespace {

// Leaves the layers as they are.
const char kIdentity[] = R"(
layers 5
ruleset keep 1
end
sequence partofspeech keep
)";

// Decides "N" where the part-of-speech layer offers N and V in either
// order, and "*" where it offers W and Z. (Classes rather than literals: a
// literal focus also needs its symbol in layer 1.)
const char kChooseN[] = R"(
layers 5
class n N
class v V
class w W
class z Z
class or \\
ruleset decide 0
  switch 2 2
  rule 5 0 0 : @n @or @v : : : pad N fill
  rule 5 0 0 : @v @or @n : : : pad N fill
  rule 5 0 0 : @w @or @z : : : pad * fill
end
sequence partofspeech decide
)";

// Keeps only the first position's decision: every other annotation
// becomes filler in both decision layers.
const char kFirstOnly[] = R"(
layers 5
class gone N V m f \\
ruleset decide 0
  switch 2 2
  rule 5 0 0 : @gone : : : pad fill
  switch 3 3
  rule 5 0 0 : @gone : : : pad fill
end
sequence partofspeech decide
)";

WordRecord alt(uint16_t from, uint16_t to, const std::string &pos, const std::string &cgn, uint16_t priority = 1) {
    return word(WORD_DCT, from, to).withPos(pos, cgn).withPriority(priority);
}

struct Out {
    uint16_t from;
    std::string pos;
    std::string cgn;
};

struct PosCase {
    const char *name;
    const char *grammar;
    std::string text;
    std::vector<WordRecord> words;
    std::string l1, l2, l3;  // the layers the module was given
    std::vector<Out> kept;   // the considered records left, in order
};

std::vector<PosCase> posCases() {
    const std::string t = "the lead pipe";
    return {
        {"ValueListDecidedByTheGrammar", kChooseN, t,
         {alt(0, 3, "D", "x"), alt(4, 8, "N\\V", "m"), alt(9, 13, "N", "f")},
         "the lead pipe", "D~~ N\\V~ N~~~", "x~~ m~~~ f~~~",
         {{0, "D", "x"}, {4, "N", "m"}, {9, "N", "f"}}},
        {"AlternativesHighestPriorityFirstAndTheOtherDeleted", kChooseN, t,
         {alt(0, 3, "D", "x"), alt(4, 8, "N", "a", 2), alt(4, 8, "V", "b", 5), alt(9, 13, "N", "f")},
         "the lead pipe", "D~~ V\\N~ N~~~", "x~~ b\\a~ f~~~",
         {{0, "D", "x"}, {4, "N", "b\\a"}, {9, "N", "f"}}},
        {"NoBackslashWhileTheCaseGenderLayerIsEmpty", kIdentity, t,
         {alt(0, 3, "D", "", 2), alt(0, 3, "E", "y", 1), alt(4, 8, "N", "", 2), alt(4, 8, "V", "z", 1)},
         "the lead", "D\\E N\\V~", "y~~ \\z~~",
         {{0, "D", ""}, {0, "E", "y"}, {4, "N", ""}, {4, "V", "z"}}},
        {"KnownTextsAddNoEntry", kChooseN, t,
         {alt(4, 8, "N", "a", 3), alt(4, 8, "V", "a", 2), alt(4, 8, "N", "b", 1), alt(4, 8, "V", "b", 1)},
         "lead", "N\\V~", "a\\b~",
         {{4, "N", "a\\b"}, {4, "N", "a\\b"}}},
        {"UnmatchedDecisionKeepsEveryAlternativeCut", kIdentity, t,
         {alt(4, 8, "N\\X", "a\\c", 2), alt(4, 8, "V\\Y", "b", 5)},
         "lead~~~", "V\\Y\\N\\X", "b\\a\\c~~",
         {{4, "N", "a"}, {4, "V", "b"}}},
        {"LongAnnotationPadsTheOrthography", kIdentity, "to go",
         {alt(0, 2, "A\\B\\C", "c"), alt(3, 5, "V", "d")},
         "to~~~ go", "A\\B\\C V~", "c~~~~ d~",
         {{0, "A\\B\\C", "c"}, {3, "V", "d"}}},
        {"FewerTokensThanPositionsGiveEmptyTexts", kFirstOnly, t,
         {alt(0, 3, "D", "x"), alt(4, 8, "N\\V", "m"), alt(9, 13, "N", "f")},
         "the lead pipe", "D~~ N\\V~ N~~~", "x~~ m~~~ f~~~",
         {{0, "D", "x"}, {4, "", ""}, {9, "", ""}}},
        {"WildcardDecisionMatchesEveryAlternative", kChooseN, t,
         {alt(4, 8, "W", "a", 5), alt(4, 8, "Z", "b", 1)},
         "lead", "W\\Z~", "a\\b~",
         {{4, "*", "a\\b"}, {4, "*", "a\\b"}}},
        {"WildcardAlternativeMatchesAnyDecision", kIdentity, t,
         {alt(4, 8, "*", "a", 1), alt(4, 8, "V", "b", 5)},
         "lead", "V\\*~", "b\\a~",
         {{4, "V\\*", "b\\a"}}},
        {"RecordsOfOtherTypesAreSkipped", kIdentity, "a,:b",
         {alt(0, 1, "A", "x"), word(WORD_PUNCT, 1, 2), word(WORD_USER_TN, 0, 4), alt(3, 4, "B", "y")},
         "a:b", "A B", "x y",
         {{0, "A", "x"}, {3, "B", "y"}}},
        {"CrossTokenAndUserWordsAreConsidered", kIdentity, "a b",
         {word(WORD_CROSSTOKEN, 0, 1).withPos("A", "x"), word(WORD_USER, 2, 3).withPos("B", "y")},
         "a b", "A B", "x y",
         {{0, "A", "x"}, {2, "B", "y"}}},
    };
}

class PosCases : public WordStageTest, public ::testing::WithParamInterface<PosCase> {};

TEST_P(PosCases, LayersAndDecisions) {
    const PosCase &c = GetParam();
    script.text = c.text;
    script.words = c.words;
    log.setLevel(5);
    ASSERT_EQ(openStages({"fe/fe_pos"}, c.grammar), kOk);
    ASSERT_EQ(run(), kOk);
    std::string l1, l2, l3;
    for (const auto &d : log.diagnostics()) {
        for (auto [key, out] : {std::pair{"partofspeech L1: ", &l1}, {"partofspeech L2: ", &l2},
                                {"partofspeech L3: ", &l3}}) {
            const size_t at = d.text.find(key);
            if (at != std::string::npos) *out = d.text.substr(at + std::string(key).size());
        }
    }
    EXPECT_EQ(l1, c.l1);
    EXPECT_EQ(l2, c.l2);
    EXPECT_EQ(l3, c.l3);
    std::vector<Out> kept;
    for (const WordRecord &w : words())
        if (w.type == WORD_DCT || w.type == WORD_CROSSTOKEN || w.type == WORD_USER)
            kept.push_back(Out{*w.from, w.pos.value_or("<unset>"), w.cgn.value_or("<unset>")});
    ASSERT_EQ(kept.size(), c.kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].from, c.kept[i].from) << i;
        EXPECT_EQ(kept[i].pos, c.kept[i].pos) << i;
        EXPECT_EQ(kept[i].cgn, c.kept[i].cgn) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PosCases, ::testing::ValuesIn(posCases()),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(WordStageTest, PosRefusesAWordOutsideTheText) {
    script.text = "the lead";
    script.words = {alt(0, 3, "D", "x"), alt(4, 9, "N", "m")};
    ASSERT_EQ(openStages({"fe/fe_pos"}, kIdentity), kOk);
    EXPECT_EQ(run(), 0x89E02007u);
    EXPECT_TRUE(log.hasError(35001));
}

TEST_F(WordStageTest, PosNeedsBothAnnotations) {
    script.text = "the lead";
    script.words = {alt(0, 3, "D", "x"), word(WORD_DCT, 4, 8)};
    script.words[1].pos = "N";
    ASSERT_EQ(openStages({"fe/fe_pos"}, kIdentity), kOk);
    EXPECT_EQ(run(), 0x89203E0Eu);
}

TEST_F(WordStageTest, PosLeavesASentenceWithoutTextAlone) {
    script.words = {alt(0, 3, "D\\E", "x")};
    ASSERT_EQ(openStages({"fe/fe_pos"}, kIdentity), kOk);
    ASSERT_EQ(run(), kOk);
    ASSERT_EQ(words().size(), 1u);
    EXPECT_EQ(words()[0].pos, "D\\E");
}

TEST_F(WordStageTest, PosHoldsManyLongAlternatives) {
    // Far more and far longer alternatives than a word has in practice.
    script.text = "w";
    for (int i = 0; i < 40; ++i)
        script.words.push_back(alt(0, 1, "POS" + std::to_string(i) + std::string(20, 'x'), "c" + std::to_string(i),
                                   static_cast<uint16_t>(i)));
    ASSERT_EQ(openStages({"fe/fe_pos"}, kIdentity), kOk);
    ASSERT_EQ(run(), kOk);
    const std::vector<WordRecord> out = words();
    ASSERT_EQ(out.size(), 40u);
    // No decision token matches: every alternative is cut at its first '\'.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].pos, script.words[i].pos) << i;
}

TEST_F(WordStageTest, PosFailsWithAMissingModule) {
    script.text = "a";
    script.words = {alt(0, 1, "A", "x")};
    ASSERT_EQ(openStages({"fe/fe_pos"}, "layers 5\nruleset other 1\nend\nsequence other other\n"), kOk);
    EXPECT_EQ(run(), 0x89702014u);
}

TEST(FePosInterface, VersionsAndTable) {
    const ComponentInterface *p = nullptr;
    EXPECT_EQ(fe_pos_GetInterface(2, &p), 0x89E02001u);
    ASSERT_EQ(fe_pos_GetInterface(0, &p), kOk);
    const StageInterface *s = component_AsStage(p);
    uint32_t dummy = 0;
    EXPECT_EQ(s->pfProcessEnd(&dummy, 1), 0x89E02008u);
    EXPECT_EQ(s->pfGetMimeTypes, nullptr);
}

}  // namespace
}  // namespace nlex::test
