// Spelled-text transcription: the units of a spelled text each take their
// best "g2p" value (or "one_word" by the domain rule) in separate form, the
// separators between them stay literal entries, and the language character
// of the last unit comes back.
#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

// "one_word" reads 'x' as "ks"; its "sms" variant reads 'x' as "S".
const char kGrammar[] =
    "layers 5\n"
    "ruleset ow 0\n  rule 1 0 0 : x : : : k s\nend\nsequence one_word ow\n"
    "ruleset owsms 0\n  rule 1 0 0 : x : : : S\nend\nsequence one_word_sms owsms\n";

// A "g2p" line: fields 0 (phonemes), 2 (domains), 5 (priority), 6 ("1")
// and 7 (language).
std::string value(const std::string &key, const std::string &phon, const std::string &priority,
                  const std::string &language = "", const std::string &domains = "") {
    // Fields count from the text behind the key and go by position, so the tabs of the empty
    // fields must stay: value("b", "B1", "1") is "b", "B1", five tabs, "1", a tab, "1", a tab and
    // the line end, which puts the priority at field 5.
    return key + "\t" + phon + "\t\t" + domains + "\t\t\t" + priority + "\t1\t" + language + "\n";
}

// A row carries its whole "g2p" dictionary, because the choice among the values of one key is what
// the rows vary.
struct SpelledCase {
    const char *name;
    std::string g2p;
    const char *domain;
    const char *spelled;
    std::vector<std::string> layers;  // layers 1, 2 and 4 ('|' for 0x11)
    // The character expected through the out parameter; a blank stands for no language.
    char language;
};

class OneWordSpelledTest : public OneWordTest {
protected:
    // Layer 3 is left out of the comparison, and the loop below checks only its length. The text
    // is taken by the buffer's length, so a wrong length shows up as a wrong string.
    std::vector<std::string> layers() const {
        std::vector<std::string> out;
        for (uint32_t i : {kOwBufLayer1, kOwBufLayer2, kOwBufLayer4}) {
            std::string s(stage()->buffers[i].pText, stage()->buffers[i].length);
            // The marks around a unit are control bytes; as '|' they can be read in the rows and
            // in a failure message.
            for (char &c : s)
                if (c == 0x11) c = '|';
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(OneWordSpelledTest, EachUnitTakesItsBestValueOrTheRules) {
    // The three texts are aligned by character. "x" by the rules gives "|ks|": layer 2 has '*'
    // under the first symbol and '~' under the second, layer 4 repeats the language under both,
    // and the marks have blanks. A separator takes one '~' in layer 2 and a blank in layer 4, so
    // "a b c" gives 3 + 1 + 3 + 1 + 3 = 11 characters in each layer.
    const SpelledCase cases[] = {
        {"three letters, two literal blanks", "a\tA\nb\tB\nc\tC\n", "normal", "a b c",
         {"|A| |B| |C|", " * ~ * ~ * ", "           "}, ' '},
        {"the higher priority", value("b", "B1", "1") + value("b", "B3", "3"), "normal", "b", {"|B3|", " *~ ", "    "},
         ' '},
        {"the first of equal priorities", value("b", "B1", "2") + value("b", "B2", "2"), "normal", "b",
         {"|B1|", " *~ ", "    "}, ' '},
        {"an empty priority counts 1", value("b", "B0", "0") + value("b", "BE", ""), "normal", "b",
         {"|BE|", " *~ ", "    "}, ' '},
        {"priority 0 alone goes to the rules", value("x", "X", "0"), "normal", "x", {"|ks|", " *~ ", " nn "}, 'n'},
        {"a negative priority is never chosen", value("x", "X", "-2"), "normal", "x", {"|ks|", " *~ ", " nn "}, 'n'},
        {"no value: the rules", "b\tB\n", "normal", "x", {"|ks|", " *~ ", " nn "}, 'n'},
        {"the domain's rules", "b\tB\n", "sms", "x", {"|S|", " * ", " n "}, 'n'},
        {"plain rules after the domain's failed: no language", "b\tB\n", "web", "x", {"|ks|", " *~ ", "    "}, ' '},
        {"a value of another domain", value("x", "XS", "1", "", "sms"), "normal", "x", {"|ks|", " *~ ", " nn "}, 'n'},
        {"a value that lists the domain", value("x", "XS", "1", "", "mms|sms"), "sms", "x", {"|XS|", " *~ ", "    "},
         ' '},
        {"the language of the value", value("b", "B", "1", "e"), "normal", "b", {"|B|", " * ", " e "}, 'e'},
        {"the language of another passing value", value("b", "B", "2") + value("b", "BL", "1", "g"), "normal", "b",
         {"|B|", " * ", " g "}, 'g'},
        {"the language of the last unit", value("b", "B", "1", "e") + "c\tC\n", "normal", "b c",
         {"|B| |C|", " * ~ * ", " e     "}, ' '},
        {"only the main variant", "b\tB\\x12V\n", "normal", "b", {"|B|", " * ", "   "}, ' '},
        {"punctuation separates", "b\tB\nc\tC\n", "normal", "b.c", {"|B|.|C|", " * ~ * ", "       "}, ' '},
        {"separators in a row", "b\tB\nc\tC\n", "normal", "b_ ,c", {"|B|_ ,|C|", " * ~~~ * ", "         "}, ' '},
        {"an empty text", "b\tB\n", "normal", "", {"", "", ""}, ' '},
    };
    // Dictionary and grammar are set before open(), and the engine is closed at the end of a row
    // so that the next row starts with its own data.
    for (const SpelledCase &c : cases) {
        SCOPED_TRACE(c.name);
        setDictionaries({{"fecfg", baseFecfg()}, {"g2p", c.g2p}});
        setGrammar(kGrammar);
        open();
        fe_oneword_ClearLayers(stage());
        // No row expects 'q', so a call that leaves the language unwritten fails the comparison,
        // even where the expected value is a blank.
        uint8_t language = 'q';
        ASSERT_EQ(fe_oneword_SpelledG2P(stage(), c.domain, c.spelled, &language), kOk);
        EXPECT_EQ(layers(), c.layers);
        EXPECT_EQ(language, static_cast<uint8_t>(c.language));
        // Every layer keeps the transcription's length.
        EXPECT_EQ(stage()->buffers[kOwBufLayer3].length, stage()->buffers[kOwBufLayer1].length);
        // The stage goes before the engine it was opened on. The handle is then blanked so that it
        // does not keep naming a closed engine.
        closeStage();
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        hEngine = HandlePair{};
    }
}

// A unit no value and no rule module transcribes fails the call with the
// rule engine's code; the layers keep what came before.
TEST_F(OneWordSpelledTest, AUnitWithoutRulesFails) {
    setDictionaries({{"fecfg", baseFecfg()}, {"g2p", "b\tB\n"}});
    // The grammar is well formed, but its only sequence is "other", so neither the domain's
    // "one_word" nor the plain one exists for "x".
    setGrammar("layers 5\nruleset r 0\nend\nsequence other r\n");
    open();
    fe_oneword_ClearLayers(stage());
    uint8_t language = 'q';
    EXPECT_TRUE(rc_Failed(fe_oneword_SpelledG2P(stage(), "normal", "b x", &language)));
    // "b" had its value and the blank was already copied when "x" failed, hence the four
    // characters with the trailing blank.
    EXPECT_EQ(layers()[0], "|B| ");
    // The failing call still overwrites the 'q': a caller finds a blank there and not its own
    // earlier value.
    EXPECT_EQ(language, ' ');
}

// "b x b" under "sms" goes through both sources in one call: the dictionary for "b" and the
// domain's rules for "x", whose "S" in the result tells them from the plain "ks".
TEST_F(OneWordSpelledTest, EveryFailedAllocationFailsWithoutALeak) {
    setDictionaries({{"fecfg", baseFecfg()}, {"g2p", "b\tB\n"}});
    setGrammar(kGrammar);
    open();
    uint8_t language = 'q';
    // The layers are cleared for a new try because a failed call can leave the units written
    // before the failure, and these would stand in front of the next result.
    const ResultCode rc = failEachAllocation(
        host, 500, [&] { fe_oneword_ClearLayers(stage()); },
        [&] { return fe_oneword_SpelledG2P(stage(), "sms", "b x b", &language); },
        [](ResultCode failed) { EXPECT_EQ(rc_Condition(failed), kCondOutOfMemory) << std::hex << failed; });
    ASSERT_EQ(rc, kOk);
    EXPECT_EQ(layers()[0], "|B| |S| |B|");
}

}  // namespace
}  // namespace nlex::test
