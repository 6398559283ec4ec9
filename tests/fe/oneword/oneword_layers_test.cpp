// The four aligned layer strings: what one append writes on each layer for
// plain and marked transcriptions, in plain and separate form, and the
// marked transcription whose mark is not closed.
#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

// A transcription, its tags and a language go in; `layers` lists the expected strings in layer
// order: transcription, part of speech, `cgn`, language.
struct LayerCase {
    const char *name;
    std::string phon, pos, cgn;
    uint8_t language;
    uint8_t separate;
    std::vector<std::string> layers;
};

class OneWordLayersTest : public OneWordTest {
protected:
    std::vector<std::string> layers() {
        std::vector<std::string> out;
        for (uint32_t i : {kOwBufLayer1, kOwBufLayer2, kOwBufLayer3, kOwBufLayer4})
            out.emplace_back(stage()->buffers[i].pText, stage()->buffers[i].length);
        return out;
    }
    // `pos` and `cgn` come by value because `data()` hands the stage writable buffers; the
    // constant case strings stay as they are.
    ResultCode append(std::string phon, std::string pos, std::string cgn, uint8_t language, uint8_t separate) {
        return fe_oneword_AppendLayers(stage(), phon.c_str(), pos.data(), cgn.data(), language, separate);
    }
};

TEST_F(OneWordLayersTest, EachAppendKeepsTheLayersAligned) {
    // A layer has one column per byte of the first, the 0x11 marks included. "k", mark, "ab",
    // mark, "s" makes six columns: the tag stands on "a", '~' continues it on "b", and the other
    // columns are blank, giving "  N~  ". The literals are split after \x11 because a following a,
    // b or c would be read as part of the hexadecimal escape.
    const LayerCase cases[] = {
        {"a marked part of one character", "k\x11" "a\x11s", "N", "*", 'e', 0,
         {"k\x11" "a\x11s", "  N  ", "  *  ", "  e  "}},
        {"a marked part of two characters", "k\x11" "ab\x11s", "N", "*", 'e', 0,
         {"k\x11" "ab\x11s", "  N~  ", "  *~  ", "  ee  "}},
        {"a plain text: the part of speech cut to one character", "abc", "NV", "f", 'e', 0,
         {"abc", "N~~", "f~~", "eee"}},
        {"a blank keeps the part of speech whole", "abc", "N V", "f", 'e', 0, {"abc", "N V", "f~~", "eee"}},
        {"a part of speech longer than the text is cut at its end", "ab", "N V", "*", 'e', 0,
         {"ab", "N ", "*~", "ee"}},
        {"a blank in the part of speech: the marks are plain text", "k\x11" "a", "N V", "*", 0, 0,
         {"k\x11" "a", "N V", "*~~", "   "}},
        {"separate form: enclosed, the part of speech cut", "abc", "N V", "ab", 0, 1,
         {"\x11" "abc\x11", " N~~ ", " a~~ ", "     "}},
        {"language 0 is a blank", "ab", "*", "*", 0, 0, {"ab", "*~", "*~", "  "}},
        {"an empty transcription appends nothing", "", "N", "*", 'e', 1, {"", "", "", ""}},
    };
    open();
    for (const LayerCase &c : cases) {
        // Appends add to what is there, so a case without this would also see the layers of the
        // one before.
        fe_oneword_ClearLayers(stage());
        EXPECT_EQ(append(c.phon, c.pos, c.cgn, c.language, c.separate), kOk) << c.name;
        EXPECT_EQ(layers(), c.layers) << c.name;
    }
}

TEST_F(OneWordLayersTest, AppendsFollowOneAnother) {
    open();
    fe_oneword_ClearLayers(stage());
    ASSERT_EQ(append("ab", "N", "m", 'e', 0), kOk);
    ASSERT_EQ(append("c", "V", "*", 'f', 1), kOk);
    // The second append is in separate form: "c" takes three columns with its marks, so "N~" is
    // followed by " V ".
    EXPECT_EQ(layers(), (std::vector<std::string>{"ab\x11" "c\x11", "N~ V ", "m~ * ", "ee f "}));
}

TEST_F(OneWordLayersTest, AnUnclosedMarkIsRefusedAndAppendsNothing) {
    open();
    fe_oneword_ClearLayers(stage());
    ASSERT_EQ(append("ab", "N", "*", 'e', 0), kOk);
    // The part of speech has no blank here. With one, as in "N V" above, the same lone mark would
    // be accepted as plain text.
    EXPECT_EQ(append("k\x11" "as", "N", "*", 'e', 0), kOwInvalidArg);
    EXPECT_TRUE(log.hasError(kMsgOwInvalidArg));
    EXPECT_EQ(layers(), (std::vector<std::string>{"ab", "N~", "*~", "ee"}));
}

TEST_F(OneWordLayersTest, LayersGrowPastTheirFirstSize) {
    open();
    fe_oneword_ClearLayers(stage());
    // With its two marks the text takes 302 columns: a blank, "N", 299 times '~' and a blank on
    // the second layer.
    const std::string longText(300, 'x');
    ASSERT_EQ(append(longText, "N", "*", 'e', 1), kOk);
    const std::vector<std::string> l = layers();
    EXPECT_EQ(l[0], "\x11" + longText + "\x11");
    EXPECT_EQ(l[1], " N" + std::string(299, '~') + " ");
    EXPECT_EQ(l[3], " " + std::string(300, 'e') + " ");
}

}  // namespace
}  // namespace nlex::test
