// Canonical forms: the token, word and extended forms under each usage,
// the canonical map of the domain each call names, the sixteen-bit sizes,
// the traces, multi-word keys and the punctuation test.
#include <algorithm>
#include <functional>

#include "lexicon/fe_dctlkp_text_fixture.h"

namespace nlex::test {
namespace {

// --- Canonical forms ------------------------------------------------------------

enum class Form { Token, Word, ExtToken, ExtWord };

struct Conversion {
    const char *usage;  // "canonmapusage_normal"; empty: the default "g2pdct"
    Form form;
    std::string text;
    size_t bufferSize;  // extended forms; 0: the text and its NUL
    ResultCode rc;
    std::string expected;  // the buffer's text afterwards
};

// The map of "normal": 0x84 becomes "ae", 'X' is deleted; "q" is too short
// to hold an entry.
Entries canonConfig(const char *pUsage) {
    Entries cfg = join({{{"punc", ".,;!?"}}, withValues("canonmap_normal", {"\x84|ae", "X|", "q"})});
    if (*pUsage != '\0') cfg.emplace_back("canonmapusage_normal", pUsage);
    return cfg;
}

TEST_F(DctLkpTextTest, ConversionsFollowTheUsageOfTheDomain) {
    const Conversion cases[] = {
        // "g2pdct": the plain forms only lower-case (code page 437), the
        // extended ones map too.
        {"", Form::Token, "A", 0, kOk, "A"},
        {"", Form::Token, "AB\x80\x8E", 0, kOk, "ab\x87\x84"},
        {"", Form::Token, "X\x84", 0, kOk, "x\x84"},
        {"", Form::ExtToken, "A\x84", 4, kOk, "aae"},
        {"", Form::ExtToken, "A\x84", 3, kInvalidArg, "a\x84"},
        {"", Form::ExtToken, "\x84", 8, kOk, "\x84"},
        {"", Form::ExtToken, "qXA", 8, kOk, "qA"},  // the byte after a deleted one is passed over
        {"", Form::Word, ",Hello!", 0, kOk, "hello"},
        {"", Form::Word, "!!!", 0, kOk, ""},
        {"", Form::Word, "", 0, kOk, ""},
        {"", Form::Word, ",A!", 0, kOk, "A"},
        {"", Form::Word, "He,llo.", 0, kOk, "he,llo"},
        {"", Form::Word, ",A\x84!", 0, kOk, "a\x84"},
        {"", Form::ExtWord, ",A\x84!", 6, kOk, "aae"},
        {"", Form::ExtWord, ",A\x84", 5, kOk, "aae"},  // the size counts the leading ','
        {"", Form::ExtWord, ",A\x84", 4, kInvalidArg, ",a\x84"},
        {"", Form::ExtWord, ",\x84!", 8, kOk, "\x84"},
        // "all": the plain forms map within the text's own bytes.
        {"all", Form::Token, "\x84", 0, kOk, "\x84"},
        {"all", Form::Token, "AX", 0, kOk, "a"},
        {"all", Form::Token, "A\x84", 0, kInvalidArg, "a\x84"},
        {"all", Form::ExtToken, "A\x84", 4, kOk, "aae"},
        {"all", Form::Word, ",AX!", 0, kOk, "a"},
        {"all", Form::Word, ",A\x84", 0, kInvalidArg, ",a\x84"},
        {"all", Form::Word, ",A\x84!", 0, kOk, "aae"},  // the cut '!' leaves room
        {"all", Form::ExtWord, ",A\x84!", 6, kOk, "aae"},
        // "nocaseconv": nothing but the word forms' punctuation trimming.
        {"nocaseconv", Form::Token, "AB\x84", 0, kOk, "AB\x84"},
        {"nocaseconv", Form::ExtToken, "AB\x84", 16, kOk, "AB\x84"},
        {"nocaseconv", Form::Word, ",Hello!", 0, kOk, "Hello"},
        {"nocaseconv", Form::ExtWord, ",A\x84!", 16, kOk, "A\x84"},
        // A buffer without the text's NUL is refused.
        {"", Form::ExtToken, "AB", 2, kInvalidArg, "AB"},
    };
    std::string usage = "-";
    for (const Conversion &c : cases) {
        if (usage != c.usage) {
            usage = c.usage;
            openWith(canonConfig(c.usage));
        }
        std::string buffer = c.text;
        buffer.resize(std::max(c.bufferSize, c.text.size() + 1), '\0');
        auto size = static_cast<uint16_t>(c.bufferSize);
        ResultCode rc = 0;
        switch (c.form) {
            case Form::Token: rc = fe_dctlkp_ConvertToCanonicalToken(hLkp.pObj, hLkp.tag, "normal", buffer.data()); break;
            case Form::Word: rc = fe_dctlkp_ConvertToCanonicalWord(hLkp.pObj, hLkp.tag, "normal", buffer.data()); break;
            case Form::ExtToken:
                rc = fe_dctlkp_ConvertToExtCanonicalToken(hLkp.pObj, hLkp.tag, "normal", buffer.data(), size);
                break;
            case Form::ExtWord:
                rc = fe_dctlkp_ConvertToExtCanonicalWord(hLkp.pObj, hLkp.tag, "normal", buffer.data(), size);
                break;
        }
        EXPECT_EQ(rc, c.rc) << c.usage << " " << static_cast<int>(c.form) << " '" << c.text << "'";
        EXPECT_EQ(std::string(buffer.c_str()), c.expected) << c.usage << " " << static_cast<int>(c.form) << " '"
                                                           << c.text << "'";
    }
}

TEST_F(DctLkpTextTest, PlainFormsRefuseTextsBeyondTheSixteenBitSize) {
    openWith(canonConfig("all"));
    for (size_t length : {size_t{65534}, size_t{65535}, size_t{70000}}) {
        std::string text(length, 'A');
        ResultCode expected = length < 65535 ? kOk : kInvalidArg;
        std::string token = text;
        EXPECT_EQ(fe_dctlkp_ConvertToCanonicalToken(hLkp.pObj, hLkp.tag, "normal", token.data()), expected) << length;
        std::string word = "," + text;
        word.resize(length);
        EXPECT_EQ(fe_dctlkp_ConvertToCanonicalWord(hLkp.pObj, hLkp.tag, "normal", word.data()), expected) << length;
        if (expected == kOk) {
            EXPECT_EQ(token, std::string(length, 'a'));
            EXPECT_EQ(word.c_str(), std::string(length - 1, 'a'));
        }
    }
    // Only the forms that map need the size: "g2pdct" lower-cases any length.
    openWith(canonConfig(""));
    std::string text(70000, 'A');
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalToken(hLkp.pObj, hLkp.tag, "normal", text.data()), kOk);
    EXPECT_EQ(text, std::string(70000, 'a'));
}

// The map and usage of the domain each call names: loaded once, added to
// what is there, taken as the current map domain only once loaded.
TEST_F(DctLkpTextTest, ConversionsLoadTheMapOfTheDomainTheyName) {
    Entries cfg = join({{{"punc", ".,;!?"}, {"canonmapusage_latin", "all"}},
                        withValues("canonmap_normal", {"\x84|ae"}),
                        withValues("canonmap_latin", {"Z|zz", "\x84|other", "q"}),
                        withValues("canonmap", {"Y|yy"}),
                        withValues("canonmap_bad", {"Z|zz", "\xB0|x"})});
    openWith(cfg);
    DctLkp *s = service();
    auto ext = [&](const char *pDomain, std::string text) {
        text.resize(32, '\0');
        ResultCode rc = fe_dctlkp_ConvertToExtCanonicalToken(hLkp.pObj, hLkp.tag, pDomain, text.data(), 32);
        return std::make_pair(rc, std::string(text.c_str()));
    };
    EXPECT_EQ(ext("normal", "ZY\x84"), std::make_pair(kOk, std::string("zyae")));
    EXPECT_EQ(ext("latin", "ZY\x84"), std::make_pair(kOk, std::string("zzyae")));  // entries accumulate
    EXPECT_STREQ(s->mapDomain, "latin");
    EXPECT_EQ(s->usage, CanonUsage::All);
    EXPECT_EQ(s->ppCanonMap[size_t{'q'}], nullptr);  // a value too short to hold an entry
    EXPECT_EQ(ext("latin", "Z"), std::make_pair(kOk, std::string("Z")));
    EXPECT_EQ(lookupsOf("canonmap_latin"), 1);  // the current map domain is not loaded again

    // A domain without its own map takes "canonmap".
    EXPECT_EQ(ext("other", "ZY\x84"), std::make_pair(kOk, std::string("zzyyae")));
    EXPECT_STREQ(s->mapDomain, "other");
    EXPECT_EQ(s->usage, CanonUsage::All);  // no usage of its own: the last one stays

    // A map that fails to load: its name is not taken, the next call tries
    // again; entries set before the fault stay.
    errors.clear();
    EXPECT_EQ(ext("bad", "a").first, kInvalidArg);
    EXPECT_TRUE(reported(41001));
    EXPECT_STREQ(s->mapDomain, "other");
    EXPECT_EQ(ext("bad", "a").first, kInvalidArg);
    EXPECT_EQ(lookupsOf("canonmap_bad"), 2);

    // Names beyond 241 characters are refused, never copied; a null name
    // names no domain.
    const std::string longest(241, 'n');
    EXPECT_EQ(ext(longest.c_str(), "AB").first, kOk);
    EXPECT_EQ(s->mapDomain, longest);
    const std::string tooLong(242, 'n');
    std::string text = "AB";
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalToken(hLkp.pObj, hLkp.tag, tooLong.c_str(), text.data()), kInvalidArg);
    EXPECT_EQ(text, "AB");
    EXPECT_EQ(s->mapDomain, longest);
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalWord(hLkp.pObj, hLkp.tag, nullptr, text.data()), kInvalidArg);
    // An empty word is returned before any domain is looked at.
    std::string empty;
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalWord(hLkp.pObj, hLkp.tag, tooLong.c_str(), empty.data()), kOk);
}

TEST_F(DctLkpTextTest, CanonMapDomainKeepsTheMapOfNormal) {
    Entries cfg = join({{{"punc", ".,;!?"}, {"canonmapdomain", "yes"}, {"canonmapusage_latin", "nocaseconv"}},
                        withValues("canonmap_normal", {"\x84|ae"}),
                        withValues("canonmap_latin", {"Z|zz"})});
    openWith(cfg);
    std::string text = "Z\x84";
    text.resize(16, '\0');
    EXPECT_EQ(fe_dctlkp_ConvertToExtCanonicalToken(hLkp.pObj, hLkp.tag, "latin", text.data(), 16), kOk);
    EXPECT_STREQ(text.c_str(), "zae");
    EXPECT_STREQ(service()->mapDomain, "normal");
    EXPECT_EQ(lookupsOf("canonmap_latin"), 0);
    // No domain is read at all: a null name is no fault here.
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalToken(hLkp.pObj, hLkp.tag, nullptr, text.data()), kOk);
}

// Allocation failures while a domain's map loads: out of memory, the name
// is not taken, and the next call loads the whole map.
TEST_F(DctLkpTextTest, EveryAllocationOfADomainSwitchFailsInTurn) {
    Entries cfg = join({{{"punc", ".,;!?"}}, withValues("canonmap_latin", {"Z|zz", "Y|yy"})});
    long k = 1;
    for (;; ++k) {
        openWith(cfg);
        char text[16] = "ZY";
        host.failNth(k);
        ResultCode rc = fe_dctlkp_ConvertToExtCanonicalToken(hLkp.pObj, hLkp.tag, "latin", text, sizeof(text));
        bool reached = host.requests() >= k;
        host.failNth(0);
        if (reached) {
            EXPECT_EQ(rc_Condition(rc), kCondOutOfMemory) << std::hex << rc << " at " << k;
            EXPECT_STREQ(service()->mapDomain, "normal") << k;
            std::strcpy(text, "ZY");
        }
        EXPECT_EQ(fe_dctlkp_ConvertToExtCanonicalToken(hLkp.pObj, hLkp.tag, "latin", text, sizeof(text)), kOk);
        EXPECT_STREQ(text, "zzyy") << k;
        EXPECT_STREQ(service()->mapDomain, "latin") << k;
        if (!reached) break;
    }
    EXPECT_GT(k, 2);
}

TEST_F(DctLkpTextTest, ConversionsTraceEntryAndNormalExit) {
    openWith(canonConfig(""));
    struct Case {
        const char *name;
        std::function<ResultCode(char *)> call;
    };
    const Case cases[] = {
        {"fe_dctlkp_ConvertToCanonicalToken",
         [&](char *p) { return fe_dctlkp_ConvertToCanonicalToken(hLkp.pObj, hLkp.tag, "normal", p); }},
        {"fe_dctlkp_ConvertToCanonicalWord",
         [&](char *p) { return fe_dctlkp_ConvertToCanonicalWord(hLkp.pObj, hLkp.tag, "normal", p); }},
        {"fe_dctlkp_ConvertToExtCanonicalToken",
         [&](char *p) { return fe_dctlkp_ConvertToExtCanonicalToken(hLkp.pObj, hLkp.tag, "normal", p, 8); }},
        // The extended word form traces under the plain form's name.
        {"fe_dctlkp_ConvertToCanonicalWord",
         [&](char *p) { return fe_dctlkp_ConvertToExtCanonicalWord(hLkp.pObj, hLkp.tag, "normal", p, 8); }},
    };
    for (const Case &c : cases) {
        char text[8] = "Ab";
        traces.clear();
        EXPECT_EQ(c.call(text), kOk);
        EXPECT_EQ(traceTexts(), (std::vector<std::string>{std::string("Entering ") + c.name,
                                                          std::string("Leaving ") + c.name}));
        traces.clear();
        errors.clear();
        EXPECT_EQ(c.call(nullptr), kInvalidArg) << c.name;
        EXPECT_TRUE(reported(41001));
        EXPECT_EQ(traceTexts(), std::vector<std::string>{std::string("Entering ") + c.name});
    }
    char text[8] = "Ab";
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalToken(nullptr, 0, "normal", text), kBadHandle);
    EXPECT_EQ(fe_dctlkp_ConvertToCanonicalWord(hDb.pObj, hDb.tag, "normal", text), kBadHandle);
    EXPECT_EQ(fe_dctlkp_ConvertToExtCanonicalToken(nullptr, 0, "normal", text, 8), kBadHandle);
    EXPECT_EQ(fe_dctlkp_ConvertToExtCanonicalWord(nullptr, 0, "normal", text, 8), kBadHandle);
    EXPECT_STREQ(text, "Ab");
}

// --- Multi-word keys and punctuation ----------------------------------------------

TEST_F(DctLkpTextTest, MultiwordKeysAreCanonicalisedAndLookedUpWithAllValues) {
    std::vector<dictc::Dictionary> multi = {
        {"multi", join({withValues("new york!", {"n1", "n2"}), withValues("New \x84!", {"m1"})}), {}}};
    Entries cfg = join({{{"punc", ".,;!?"}, {"canonmapusage_normal", "all"}},
                        withValues("canonmap_normal", {"\x84|ae"})});
    openWith(cfg, multi);
    char key[32] = ".,New YORK!";
    char **ppValues = nullptr;
    uint16_t count = kDctLkpFirstValue;  // the mode is always "all values"
    traces.clear();
    ASSERT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, key, "multi", &ppValues, &count), kOk);
    EXPECT_STREQ(key, "new york!");  // trailing punctuation stays
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(ppValues[0], "n1");
    EXPECT_STREQ(ppValues[1], "n2");
    EXPECT_EQ(traceTexts().front(), "Entering fe_dctlkp_LookupMultiword");
    EXPECT_EQ(traceTexts().back(), "Leaving fe_dctlkp_LookupMultiword");
    // No map is applied, even under "all".
    char mapped[16] = "\x84N";
    ASSERT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, mapped, "multi", &ppValues, &count), kOk);
    EXPECT_STREQ(mapped, "\x84n");
    EXPECT_EQ(count, 0u);

    // "nocaseconv" keeps the case.
    openWith(join({{{"punc", ".,;!?"}, {"canonmapusage_normal", "nocaseconv"}}}), multi);
    char kept[16] = "!New \x84!";
    ASSERT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, kept, "multi", &ppValues, &count), kOk);
    EXPECT_STREQ(kept, "New \x84!");
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(ppValues[0], "m1");

    errors.clear();
    EXPECT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, nullptr, "multi", &ppValues, &count), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, kept, "multi", nullptr, &count), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, kept, "multi", &ppValues, nullptr), kInvalidArg);
    EXPECT_EQ(fe_dctlkp_LookupMultiword(hLkp.pObj, hLkp.tag, kept, nullptr, &ppValues, &count), kInvalidArg);
    EXPECT_EQ(recorder.count(41001), 4);
    EXPECT_EQ(fe_dctlkp_LookupMultiword(nullptr, 0, kept, "multi", &ppValues, &count), kBadHandle);
}

TEST_F(DctLkpTextTest, IsPunctuationAnswersForTheBuiltInPunctuation) {
    openWith(domainConfig());
    const std::pair<uint8_t, uint8_t> cases[] = {{'.', 1}, {'?', 1}, {'-', 0}, {'a', 0}, {0, 0}, {0xFF, 0}};
    for (const auto &[c, expected] : cases) EXPECT_EQ(fe_dctlkp_IsPunctuation(hLkp.pObj, hLkp.tag, c), expected) << c;
    EXPECT_EQ(fe_dctlkp_IsPunctuation(nullptr, 0, '.'), 0);
    EXPECT_EQ(fe_dctlkp_IsPunctuation(hDb.pObj, hDb.tag, '.'), 0);
}

}  // namespace
}  // namespace nlex::test
