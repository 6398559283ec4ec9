// The language-tag expansion on database fixtures: a sentence whose text
// already holds the normalised texts, token chains with mapped
// TOKEN_INT_TN records and language tags, and the tags the maps give.
#include <gtest/gtest.h>

#include "fe/tokentn/langmap.h"
#include "fe/tokentn/tokentn_stage_fixture.h"

namespace nlex::test {
namespace {

struct Rec {
    uint32_t type;
    uint16_t from, to;
    const char *tag = nullptr;
    const char *norm = nullptr;
    const char *map = nullptr;
};

class LangMapTest : public TokentnStageTest {
protected:
    void SetUp() override {
        TokentnStageTest::SetUp();
        setUpData(kTestTokenSource);
    }

    // The sentence `text` with exactly these token records, in this order.
    void chain(const std::string &text, const std::vector<Rec> &records) {
        sentence = text;
        ASSERT_EQ(LD_clear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(LD_reset(hDb.pObj, hDb.tag), kOk);
        uint16_t written = 0;
        ASSERT_EQ(LD_writeField(hDb.pObj, hDb.tag, 1, LD_SE_TEXT, static_cast<uint16_t>(text.size() + 1), text.c_str(),
                                &written),
                  kOk);
        for (const Rec &r : records) {
            const uint16_t id = addToken(r.type, r.from, r.to, r.tag);
            for (auto [field, pText] : {std::pair{LD_T_NORM, r.norm}, std::pair{LD_T_LANGMAP, r.map}}) {
                if (pText == nullptr) continue;
                ASSERT_EQ(LD_writeField(hDb.pObj, hDb.tag, id, field, static_cast<uint16_t>(std::strlen(pText) + 1),
                                        pText, &written),
                          kOk);
            }
        }
    }

    ResultCode run() {
        return langmap_ExpandLanguageTags(context, hDb, obj.hDctLkp, sentence.c_str(),
                                          static_cast<uint32_t>(sentence.size()));
    }
};

constexpr uint32_t A = TOKEN_ALPHA, W = TOKEN_WSPACE, U = TOKEN_USER_TN, I = TOKEN_INT_TN;

TEST_F(LangMapTest, MapsGiveLanguageTags) {
    const struct {
        const char *name;
        std::string text;
        std::vector<Rec> records;
        std::vector<std::string> tokens;
    } cases[] = {
        // 'L' on the first word at 10 and 'N' on the third: "latin" at 10
        // and the default language at the third word, each reaching to the
        // next tag or the end; the reading after the token is native
        // already.
        {"latin then native",
         "aaaa bbbb xx yy zz cccc",
         {{A, 0, 4}, {W, 4, 5}, {A, 5, 9}, {W, 9, 10}, {I, 10, 18, nullptr, "xx yy zz", "L     N "}, {W, 18, 19},
          {A, 19, 23}},
         {"0 0,4", "3 4,5", "0 5,9", "3 9,10", "5 10,16 latin", "6 10,18 =xx yy zz map<L     N >",
          "5 16,23 normal", "3 18,19", "0 19,23"}},
        // A tag inside the token's span is deleted.
        {"tag inside",
         "aaaa bbbb xx yy zz cccc",
         {{A, 0, 4}, {W, 4, 5}, {A, 5, 9}, {W, 9, 10}, {I, 10, 18, nullptr, "xx yy zz", "L     N "},
          {U, 13, 15, "latin"}, {W, 18, 19}, {A, 19, 23}},
         {"0 0,4", "3 4,5", "0 5,9", "3 9,10", "5 10,16 latin", "6 10,18 =xx yy zz map<L     N >",
          "5 16,23 normal", "3 18,19", "0 19,23"}},
        // Latin to the token's end: the native reading comes back after it.
        // The second token starts inside that native stretch; the walk
        // finds it again behind the tags inserted for the first.
        {"two mapped tokens",
         "go xx yy to cc dd end",
         {{A, 0, 2}, {W, 2, 3}, {I, 3, 8, nullptr, "xx yy", "L    "}, {W, 8, 9}, {A, 9, 11}, {W, 11, 12},
          {I, 12, 17, nullptr, "cc dd", "L  N "}, {W, 17, 18}, {A, 18, 21}},
         {"0 0,2", "3 2,3", "5 3,8 latin", "6 3,8 =xx yy map<L    >", "5 8,12 normal", "3 8,9", "0 9,11",
          "3 11,12", "5 12,15 latin", "6 12,17 =cc dd map<L  N >", "5 15,21 normal", "3 17,18", "0 18,21"}},
        // At the sentence start the default tag is added; a tag at the
        // start of the table's last entry goes behind it.
        {"start of sentence", "xx yy", {{I, 0, 5, nullptr, "xx yy", "N    "}},
         {"6 0,5 =xx yy map<N    >", "5 0,5 normal"}},
        // Another language's latin reading; at the sentence end nothing
        // follows. The language's own tag now ends where the latin starts.
        {"other language", "xx yy zz", {{U, 0, 8, "en"}, {I, 3, 8, nullptr, "yy zz", "L    "}},
         {"5 0,3 en", "6 3,8 =yy zz map<L    >", "5 3,8 en_latin"}},
        // A tag after the token that repeats the reading in force goes.
        {"repeated tag after",
         "aaaa bbbb xx yy zz cccc",
         {{A, 0, 4}, {W, 4, 5}, {A, 5, 9}, {W, 9, 10}, {I, 10, 18, nullptr, "xx yy zz", "L     N "}, {W, 18, 19},
          {A, 19, 23}, {U, 19, 23, "normal"}},
         {"0 0,4", "3 4,5", "0 5,9", "3 9,10", "5 10,16 latin", "6 10,18 =xx yy zz map<L     N >",
          "5 16,23 normal", "3 18,19", "0 19,23"}},
        // It goes too where the token's own tag at its end takes its place.
        {"replaced tag after",
         "go xx yy to",
         {{A, 0, 2}, {W, 2, 3}, {I, 3, 8, nullptr, "xx yy", "L    "}, {W, 8, 9}, {A, 9, 11}, {U, 9, 11, "normal"}},
         {"0 0,2", "3 2,3", "5 3,8 latin", "6 3,8 =xx yy map<L    >", "5 8,11 normal", "3 8,9", "0 9,11"}},
        // Marks at index 0 and 1 only: nothing inside the token.
        {"mark at index 1", "go xx", {{A, 0, 2}, {W, 2, 3}, {I, 3, 5, nullptr, "xx", "LN"}},
         {"0 0,2", "3 2,3", "6 3,5 =xx map<LN>", "5 3,5 latin"}},
        // Without maps nothing changes.
        {"no map", "xx yy", {{I, 0, 5, nullptr, "xx yy"}, {U, 0, 5, "spell"}}, {"6 0,5 =xx yy", "5 0,5 spell"}},
    };
    for (const auto &c : cases) {
        chain(c.text, c.records);
        ASSERT_EQ(run(), kOk) << c.name;
        EXPECT_EQ(tokens(), c.tokens) << c.name;
    }
    EXPECT_TRUE(traced("FE_PUNCSPTN: No LangMaps to process"));
}

TEST_F(LangMapTest, MidTokenTagsTraceTheLanguageName) {
    chain("go aa bb cc x", {{A, 0, 2}, {W, 2, 3}, {I, 3, 11, nullptr, "aa bb cc", "L  N  L "}, {W, 11, 12},
                            {A, 12, 13}});
    ASSERT_EQ(run(), kOk);
    EXPECT_TRUE(traced("FE_PUNCSPTN: For final lang tag INSERT normal_L pos 9 9"));
    EXPECT_TRUE(traced("FE_PUNCSPTN: Mid Token lang tag INSERT normal_N from pos 6"));
    EXPECT_EQ(tokens(), (std::vector<std::string>{"0 0,2", "3 2,3", "5 3,6 latin",
                                                  "6 3,11 =aa bb cc map<L  N  L >", "5 6,9 normal", "5 9,11 latin",
                                                  "5 11,13 normal", "3 11,12", "0 12,13"}));
}

TEST_F(LangMapTest, TagsReadBackAsLanguageAndReading) {
    const struct {
        const char *tag;
        std::string language;
        char reading;
    } cases[] = {
        {"en_latin", "en", 'L'}, {"spell", "spell", 'N'}, {"latin", "", 'L'},
        {"sms_en", "sms", 'N'},  {"de", "de", 'N'},       {"en_latinx", "en", 'N'},
    };
    for (const auto &c : cases) {
        const LangTag t = langmap_ParseTag(c.tag, static_cast<uint32_t>(std::strlen(c.tag)));
        EXPECT_EQ(t.pLanguage != nullptr ? std::string(t.pLanguage, t.languageLength) : std::string(), c.language)
            << c.tag;
        EXPECT_EQ(t.reading, c.reading) << c.tag;
    }
}

}  // namespace
}  // namespace nlex::test
