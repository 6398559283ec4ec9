// Dictionary grapheme-to-phoneme: the words one key's "g2p" values make,
// field by field, their order before the anchor, the domain check, the
// numbered dictionaries, the "sysdctlookup" switch and the joined working
// text.
#include "fe/oneword/oneword_fixture.h"

namespace nlex::test {
namespace {

constexpr uint32_t kDct = WORD_DCT;

// One table text, the domain asked for, and the words that must then stand before the anchor. An
// empty list means the look-up succeeds without making a word.
struct DictCase {
    const char *name;
    std::string g2p;  // the table
    const char *domain;
    std::vector<Word> made;  // before the anchor, in sentence order
};

class OneWordDictTest : public OneWordTest {
protected:
    // The base configuration has the stage's own keys removed, so the count given here is the only
    // one. A count of 1 reads the table "g2p" itself; the test with a count of 3 uses "g2p0" to
    // "g2p2".
    void useG2p(const std::string &g2p, const std::string &fecfg = "nrpart_g2p\t1\n") {
        setDictionaries({{"fecfg", baseFecfg() + fecfg}, {"g2p", g2p}});
    }
    ResultCode lookUp(const char *pKey, const char *pDomain = "normal", char *pWork = nullptr,
                      uint16_t start = 0) {
        // A value no look-up gives, so a test can tell that the output was left alone.
        covered = -7;
        // Clears the sentence first, so words made by an earlier look-up do not show up in this
        // one.
        const uint16_t anchor = anchorWord();
        return fe_oneword_DictG2P(stage(), pWork, pKey, pKey, "g2p", pDomain, start, anchor, db(), &covered);
    }
    int32_t covered = -7;
};

// The word expected from a value with field 0 alone: it spans 0 to 3, the length of "cat", with
// priority 1 and language 0. Text fields not set here stay "-", meaning never written.
Word dct(const std::string &phon) {
    Word w;
    w.type = kDct;
    w.from = 0;
    w.to = 3;
    w.phon = phon;
    w.priority = 1;
    w.lng = 0;
    return w;
}
Word with(Word w, std::function<void(Word &)> f) {
    f(w);
    return w;
}

TEST_F(OneWordDictTest, EachValueMakesOneWordFromItsFields) {
    // A field that is missing differs from one that is present but empty. Missing, the part of
    // speech stays unwritten and the priority is 1; present and empty, they become "*" and 0. A
    // value with a domain list is skipped when the list lacks the domain, while one without a list
    // always fits.
    const DictCase cases[] = {
        {"only field 0", "cat\tk{t\n", "normal", {dct("k{t")}},
        {"every field, part of speech and priority empty", "cat\tk{t\ttag\t\t\tm\t\t0\tx\n", "normal",
         {with(dct("k{t"), [](Word &w) {
             w.tntag = "tag";
             w.pos = "*";
             w.cgn = "m";
             w.priority = 0;
             w.lng = 'x';
         })}},
        {"an empty tag is written", "cat\tA\t\n", "normal", {with(dct("A"), [](Word &w) { w.tntag = ""; })}},
        {"two values: B before A before the anchor", "cat\tA\ncat\tB\n", "normal", {dct("B"), dct("A")}},
        {"variants after the first 0x12", "cat\tv1\\x12v2\\x12v3\n", "normal",
         {with(dct("v1"), [](Word &w) { w.multiphon = "v2\x12v3"; })}},
        {"a negative priority is 0", "cat\tA\t\t\t\t\t-3\n", "normal",
         {with(dct("A"), [](Word &w) { w.tntag = ""; w.pos = w.cgn = "*"; w.priority = 0; })}},
        {"a priority beyond 16 bits is the top", "cat\tA\t\t\t\t\t70000\n", "normal",
         {with(dct("A"), [](Word &w) { w.tntag = ""; w.pos = w.cgn = "*"; w.priority = 65535; })}},
        {"a domain list that names the domain", "cat\tA\t\tnormal sms\n", "sms",
         {with(dct("A"), [](Word &w) { w.tntag = ""; })}},
        {"a domain list without it", "cat\tA\t\tnormal sms\ncat\tB\n", "spell", {dct("B")}},
        {"a value no MDE may use still serves the look-up", "cat\tA\t\t\t\t\t\t0\n", "normal",
         {with(dct("A"), [](Word &w) { w.tntag = ""; w.pos = w.cgn = "*"; w.priority = 0; })}},
        {"no entry", "dog\tA\n", "normal", {}},
    };
    for (const DictCase &c : cases) {
        useG2p(c.g2p);
        open();
        ASSERT_EQ(lookUp("cat", c.domain), kOk) << c.name;
        EXPECT_EQ(made(), c.made) << c.name;
        // A hit reports the end of the match, 0 + 3 for "cat"; without one the preset -7 must
        // survive.
        EXPECT_EQ(covered, c.made.empty() ? -7 : 3) << c.name;
        closeStage();
        // The tables are part of the package the engine was opened over, so the next case needs a
        // new engine.
        ASSERT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
        // Cleared so that the tear-down does not close the same engine again.
        hEngine = HandlePair{};
    }
}

TEST_F(OneWordDictTest, LookupsStopOnlyForSysdctlookupNo) {
    useG2p("cat\tA\n");
    open();
    // Only the exact lower-case "no" turns the look-up off; "NO" and an empty value leave it on.
    const std::pair<const char *, size_t> cases[] = {{"no", 0}, {"NO", 1}, {"yes", 1}, {"", 1}};
    for (const auto &[value, count] : cases) {
        // Changed while the stage stays open, so the switch must take effect without a reopen.
        setParam("sysdctlookup", value);
        ASSERT_EQ(lookUp("cat"), kOk) << value;
        EXPECT_EQ(made().size(), count) << value;
    }
}

TEST_F(OneWordDictTest, TheNumberedDictionariesAreAskedInOrderUpToTheFirstHit) {
    setDictionaries({{"fecfg", baseFecfg() + "nrpart_g2p\t3\n"},
                     {"g2p0", "dog\tD0\n"},
                     {"g2p1", "cat\tC1\ndog\tD1\n"},
                     {"g2p2", "cat\tC2\nbird\tB2\n"}});
    open();
    EXPECT_EQ(stage()->nrPartG2P, 3);
    const std::pair<const char *, const char *> cases[] = {{"cat", "C1"}, {"dog", "D0"}, {"bird", "B2"}};
    // "cat" is missing from "g2p0" and found in "g2p1", so C2 from "g2p2" must not be added. "dog"
    // already stops at "g2p0", and "bird" is reached only in the last table.
    for (const auto &[key, phon] : cases) {
        ASSERT_EQ(lookUp(key), kOk);
        const std::vector<Word> w = made();
        ASSERT_EQ(w.size(), 1u) << key;
        EXPECT_EQ(w[0].phon, phon) << key;
    }
    // nrpart_g2p 0: nothing is asked.
    stage()->nrPartG2P = 0;
    ASSERT_EQ(lookUp("cat"), kOk);
    EXPECT_TRUE(made().empty());
}

TEST_F(OneWordDictTest, AMultiwordMatchIsJoinedInTheWorkingText) {
    useG2p("new york\tnju:jO:k\nnew_york\tx\n");
    open();
    struct Case {
        const char *key;
        int32_t shift;
        uint16_t start;
        const char *before, *after;
    } cases[] = {
        {"new york", 0, 0, "new york city", "new-york city"},
        {"new york", 2, 3, "a b new york", "a b new-york"},
        {"new_york", 0, 0, "new_york x", "new-york x"},
        {"new york", 0, 6, "go to new york", "go to new-york"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case, because the look-up edits the text in place.
        std::string work = c.before;
        stage()->shift = c.shift;
        ASSERT_EQ(lookUp(c.key, "normal", work.data(), c.start), kOk) << c.before;
        // Only the separator inside the match becomes "-", be it a space or an underscore; the
        // spaces before and after the match stay.
        EXPECT_EQ(work, c.after);
        // The start plus the key's 8 characters, without the shift: start 3 gives 11 even with a
        // shift of 2.
        EXPECT_EQ(covered, c.start + 8);
    }
    // A match reaching past the text's end changes nothing beyond it.
    std::string work = "new";
    stage()->shift = 0;
    // The key has its separator at offset 3, which is already the end of "new". The look-up still
    // succeeds.
    ASSERT_EQ(lookUp("new york", "normal", work.data(), 0), kOk);
    EXPECT_EQ(work, "new");
}

}  // namespace
}  // namespace nlex::test
