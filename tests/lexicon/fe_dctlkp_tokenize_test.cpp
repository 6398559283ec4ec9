// Tokenising the database's sentence: texts to exact token records by the
// classes of the built-in domain and of the token domains the language
// markers select, the warning for a character in no class, refused
// arguments and database failures, and the sample language's domain.
#include <cstdio>
#include <filesystem>

#include "lexicon/fe_dctlkp_text_fixture.h"
#include "pkgbuild/pkgbuild.h"

namespace nlex::test {
namespace {

// --- Tokenising ------------------------------------------------------------------

TEST_F(DctLkpTextTest, TextsBecomeTokenRecordsByTheDomainsAndLanguageMarkers) {
    // The marker stores a pointer to the name, so these arrays must live until the last tokenize
    // call. "none" is not in the "domdef" line, so it selects no domain.
    WChar second[] = {'s', 'e', 'c', 'o', 'n', 'd', 0};
    WChar nothing[] = {'n', 'o', 'n', 'e', 0};
    // Tokens hold at most 128 letters: 300 letters give 128 + 128 + 44, and the last piece ends at
    // 300.
    const std::vector<Token> runOf300 = {{A, 0, 128}, {A, 128, 256}, {A, 256, 300}};
    struct Case {
        const char *what;
        std::string text;
        std::vector<PpMarker> markers;
        std::vector<Token> expected;
    };
    // The '-' tells the two domains apart. It is not in the built-in "punc", so there "cd-x" is
    // one letter run {A, 0-4}; in "second" it is punctuation and the same text gives three tokens.
    // Positions count from the first marker, so a case whose language marker stands later puts a
    // MARKER_SET_TN at 0 first. In "cd-x7!" the '!' belongs to no class of "second" and becomes a
    // letter token of its own.
    const Case cases[] = {
        {"letters, digits, punctuation, whitespace", "abc12,  x", {},
         {{A, 0, 3}, {D, 3, 5}, {P, 5, 6}, {W, 6, 8}, {A, 8, 9}}},
        {"'_' and control whitespace", "a_b \t\r\nc", {}, {{A, 0, 1}, {W, 1, 2}, {A, 2, 3}, {W, 3, 7}, {A, 7, 8}}},
        {"letter runs are cut every 128", std::string(300, 'k'), {}, runOf300},
        {"digit runs are not cut", std::string(300, '5'), {}, {{D, 0, 300}}},
        {"the text ends at its first NUL", std::string("ab\0cd", 5), {}, {{A, 0, 2}}},
        {"no text", "", {}, {}},
        {"a language marker at the start", "cd-x7!", {marker(MARKER_SET_LANG, 0, second)},
         {{A, 0, 2}, {P, 2, 3}, {A, 3, 4}, {D, 4, 5}, {A, 5, 6}}},
        {"a language marker at a later token", "ab cd-x",
         {marker(MARKER_SET_TN, 0), marker(MARKER_SET_LANG, 3, second)},
         {{A, 0, 2}, {W, 2, 3}, {A, 3, 5}, {P, 5, 6}, {A, 6, 7}}},
        {"a language marker inside a token", "cd-x", {marker(MARKER_SET_TN, 0), marker(MARKER_SET_LANG, 1, second)},
         {{A, 0, 4}}},
        {"a marker naming no domain goes back to 999", "cd-x cd-x",
         {marker(MARKER_SET_LANG, 0, second), marker(MARKER_SET_LANG, 5, nothing)},
         {{A, 0, 2}, {P, 2, 3}, {A, 3, 4}, {W, 4, 5}, {A, 5, 9}}},
        {"a language marker without a string", "cd-x cd-x",
         {marker(MARKER_SET_LANG, 0, second), marker(MARKER_SET_LANG, 5)},
         {{A, 0, 2}, {P, 2, 3}, {A, 3, 4}, {W, 4, 5}, {A, 5, 9}}},
        {"the last language marker at a position counts", "cd-x",
         {marker(MARKER_SET_LANG, 0, nothing), marker(MARKER_SET_LANG, 0, second)},
         {{A, 0, 2}, {P, 2, 3}, {A, 3, 4}}},
        {"other markers switch nothing", "cd-x", {marker(MARKER_SET_TN, 0, second)}, {{A, 0, 4}}},
        {"a domain's letter runs are cut too", std::string(130, 'x'), {marker(MARKER_SET_LANG, 0, second)},
         {{A, 0, 128}, {A, 128, 130}}},
        {"a domain's whitespace is the built-in one", "c_ d", {marker(MARKER_SET_LANG, 0, second)},
         {{A, 0, 1}, {W, 1, 3}, {A, 3, 4}}},
    };
    // One open service handles all cases, so a domain chosen by one case must not carry over: the
    // cases without markers expect the built-in classes.
    openWith(domainConfig());
    for (const Case &c : cases) {
        setSentence(c.text);
        EXPECT_EQ(tokenize(c.markers), kOk) << c.what;
        EXPECT_EQ(tokens(), c.expected) << c.what;
    }
}

// The '!' is punctuation in the built-in domain, but "second" lists only '-', and its punctuation
// is not filled up from "punc". So both 'z' and '!' are in no class here.
TEST_F(DctLkpTextTest, ACharacterInNoClassIsALetterWithAWarning) {
    openWith(domainConfig());
    WChar second[] = {'s', 'e', 'c', 'o', 'n', 'd', 0};
    setSentence("xz!!");
    // Drops the traces of opening the service, because the list below is compared in full.
    traces.clear();
    ASSERT_EQ(tokenize({marker(MARKER_SET_LANG, 0, second)}), kOk);
    // An unclassed character does not join a neighbour, even one of the same type: "xz!!" gives
    // four letter tokens instead of one, and "!!" gives two tokens and two warnings.
    EXPECT_EQ(tokens(), (std::vector<Token>{{A, 0, 1}, {A, 1, 2}, {A, 2, 3}, {A, 3, 4}}));
    const std::vector<std::string> expected = {
        "Entering fe_dctlkp_Tokenize",
        "Warning - character \"z\" marked as alpha by default. Assign to domain definitions.",
        "Warning - character \"!\" marked as alpha by default. Assign to domain definitions.",
        "Warning - character \"!\" marked as alpha by default. Assign to domain definitions.",
        "Leaving fe_dctlkp_Tokenize",
    };
    EXPECT_EQ(traceTexts(), expected);
}

TEST_F(DctLkpTextTest, TokenizeRefusesBadArgumentsAndReportsDatabaseFailures) {
    openWith(domainConfig());
    setSentence("ab cd");
    EXPECT_EQ(fe_dctlkp_Tokenize(nullptr, 0, hDb.pObj, hDb.tag, nullptr, 0), kBadHandle);
    // A marker count without its array: nothing is read or written.
    EXPECT_EQ(fe_dctlkp_Tokenize(hLkp.pObj, hLkp.tag, hDb.pObj, hDb.tag, nullptr, 3), kInvalidArg);
    EXPECT_TRUE(reported(41001));
    EXPECT_TRUE(tokens().empty());
    // A database pair that is none, and a sentence without a text: the
    // database's codes.
    EXPECT_EQ(fe_dctlkp_Tokenize(hLkp.pObj, hLkp.tag, hLkp.pObj, hLkp.tag, nullptr, 0), 0x89202008u);
    // Clear and reset leave a sentence record without a text field, so the failure comes from
    // reading the text.
    ASSERT_EQ(table.pfClear(hDb.pObj, hDb.tag), kOk);
    ASSERT_EQ(table.pfReset(hDb.pObj, hDb.tag), kOk);
    EXPECT_EQ(tokenize(), ld_Code(0x0E));
    EXPECT_TRUE(tokens().empty());
}

// The database's record limit stops the tokens; those written stay.
TEST_F(DctLkpTextTest, ACreationFailureKeepsTheTokensWrittenSoFar) {
    openWith(domainConfig());
    // The limit is set before the database is opened again, so that the new one is opened with it.
    // hDb then holds the new pair, which tokenize uses and TearDown closes.
    ASSERT_EQ(table.common.pfObjClose(hDb.pObj, hDb.tag), kOk);
    ASSERT_EQ(paramc_SetString(context->pParams, "lingdbmaxrecords", "3"), kOk);
    ASSERT_EQ(table.common.pfObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDb), kOk);
    // The sentence itself takes one of the three records. "ab" and the blank take the other two,
    // and creating the record for "cd" fails.
    setSentence("ab cd ef");
    errors.clear();
    EXPECT_EQ(tokenize(), ld_Code(0x10));
    EXPECT_EQ(tokens(), (std::vector<Token>{{A, 0, 2}, {W, 2, 3}}));
    EXPECT_FALSE(reported(41002));  // a creation failure is the database's own report
}

// A field write that fails: message 41002 with the database's code.
ResultCode failingWrite(void *, uint32_t, uint16_t, uint8_t, uint16_t, const void *, uint16_t *) {
    // Fails without touching its arguments, so no field of the new token record is filled.
    return kLdNoMemory;
}

TEST_F(DctLkpTextTest, AFieldWriteFailureIsReportedWithTheDatabasesCode) {
    openWith(domainConfig());
    setSentence("ab cd");
    // This must follow setSentence, which writes the sentence's text through the same table entry.
    table.pfWriteField = &failingWrite;
    traces.clear();
    EXPECT_EQ(tokenize(), kLdNoMemory);
    // Exactly one report: tokenising stops at the first failed write and does not go on to the
    // next token.
    EXPECT_EQ(recorder.count(41002), 1);
    // The record was created before its write failed.
    uint16_t id = 0, after = 0;
    ASSERT_EQ(table.pfEnquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id), kOk);
    EXPECT_NE(id, 0);
    ASSERT_EQ(table.pfNext(hDb.pObj, hDb.tag, id, &after), kOk);
    EXPECT_EQ(after, 0);
    // A failed call returns without the "Leaving" trace.
    EXPECT_EQ(traceTexts(), std::vector<std::string>{"Entering fe_dctlkp_Tokenize"});
}

// --- The sample language -------------------------------------------------------------

// The package the build makes from data/sample carries a token domain and a
// canonical map entry that the service reads and uses.
TEST_F(DctLkpTextTest, TheSamplePackageCarriesADomainAndACanonicalMap) {
    // From this source file, three steps up lead through tests/lexicon and tests to the root that
    // holds data/sample.
    const std::filesystem::path manifest =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";
    const std::string out = ::testing::TempDir() + "nlex-sample-tokens.qobe";
    std::string error;
    ASSERT_TRUE(pkgbuild::buildPackageFile(manifest.string(), out, &error)) << error;
    std::FILE *f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    std::remove(out.c_str());
    // usePackage closes the service and frees the former package first. The language parameters
    // are changed before the service is opened, as they name the language entry it opens.
    usePackage(bytes);
    ASSERT_EQ(paramc_SetString(context->pParams, "langcode", "smp"), kOk);
    ASSERT_EQ(paramc_SetString(context->pParams, "fecfg", "main"), kOk);
    ASSERT_EQ(fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hLkp), kOk);
    ASSERT_EQ(service()->domainCount, 1u);

    WChar latin[] = {'l', 'a', 't', 'i', 'n', 0};
    setSentence("R2-D2 & co.");
    ASSERT_EQ(tokenize({marker(MARKER_SET_LANG, 0, latin)}), kOk);
    // The '-' and the 'D' after it are both letters but stay apart, the pattern of a character in
    // no class. The '.' is punctuation.
    EXPECT_EQ(tokens(), (std::vector<Token>{{A, 0, 1}, {D, 1, 2}, {A, 2, 3}, {A, 3, 4}, {D, 4, 5}, {W, 5, 6},
                                            {A, 6, 7}, {W, 7, 8}, {A, 8, 10}, {P, 10, 11}}));
    // The word is converted in place and may grow, so the buffer is larger than the input: "R&D."
    // needs 5 bytes, "randd" needs 6. The '&' becomes "and", the letters become lower case and the
    // '.' goes.
    char word[16] = "R&D.";
    ASSERT_EQ(fe_dctlkp_ConvertToExtCanonicalWord(hLkp.pObj, hLkp.tag, "latin", word, sizeof(word)), kOk);
    EXPECT_STREQ(word, "randd");
}


}  // namespace
}  // namespace nlex::test
