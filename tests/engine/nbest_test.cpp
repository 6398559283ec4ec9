// The N-best output over a database filled the way the word stages leave
// it: texts, separators and pauses, sentence edges, costs and their order,
// covering by user words, the kind, empty and word-less sentences, failing
// reads, long sentences and exhausted memory.
#include "engine/nbest.h"

#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/api.h"
#include "runtime/service_fixture.h"

namespace nlex {
namespace {

struct WordSpec {
    uint32_t type;
    std::optional<std::string> phon;
    std::optional<std::string> multi = std::nullopt;  // alternatives joined by 0x12
    std::optional<uint16_t> priority = std::nullopt;
    std::optional<uint16_t> silence = std::nullopt;
};

WordSpec dct(const std::string &phon, std::optional<std::string> multi = std::nullopt) {
    return WordSpec{WORD_DCT, phon, std::move(multi)};
}

// Runs `fn` on a thread whose stack is only 64 KiB.
void runOnSmallStack(const std::function<void()> &fn) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    auto trampoline = [](void *p) -> void * {
        (*static_cast<const std::function<void()> *>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()> *>(&fn)), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

struct Rec {
    std::string text;
    uint32_t cost;
    uint32_t flag;
    bool operator==(const Rec &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rec &r) {
    return os << "{\"" << r.text << "\", " << r.cost << ", " << r.flag << "}";
}

class NBestTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(lingdb_GetInterface(1, &pIface), kOk);
        db = lingdb_Ops(pIface);
        ASSERT_EQ(lingdb_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDb), kOk);
    }
    void TearDown() override {
        release();
        EXPECT_EQ(lingdb_ObjClose(hDb.pObj, hDb.tag), kOk);
        ServiceTest::TearDown();
    }

    void sentence(const std::string &text, const std::vector<WordSpec> &words) {
        uint16_t written = 0;
        ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, 1, LD_SE_TEXT, static_cast<uint16_t>(text.size() + 1),
                                   text.c_str(), &written),
                  kOk);
        uint16_t last = 0;
        for (const WordSpec &w : words) {
            uint16_t id = 0;
            if (last == 0)
                ASSERT_EQ(db->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id), kOk);
            else
                ASSERT_EQ(db->pfCreateNext(hDb.pObj, hDb.tag, last, &id), kOk);
            last = id;
            ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_TYPE, 1, &w.type, &written), kOk);
            if (w.phon) writeText(id, LD_W_PHON, *w.phon);
            if (w.multi) writeText(id, LD_W_MULTIPHON, *w.multi);
            if (w.priority) {
                ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_PRIORITY, 1, &*w.priority, &written), kOk);
            }
            if (w.silence) {
                ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_SILDUR, 1, &*w.silence, &written), kOk);
            }
        }
    }
    void writeText(uint16_t id, uint8_t field, const std::string &text) {
        uint16_t written = 0;
        ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, field, static_cast<uint16_t>(text.size() + 1),
                                   text.c_str(), &written),
                  kOk);
    }

    ResultCode build(uint32_t n, bool edges = true, bool withOrth = true) {
        release();
        NBestRequest request{n, edges};
        kind = 99;
        return nbest_Build(heap, context->pLogger, db, hDb, &request, &array, &count,
                           withOrth ? &normOrth : nullptr, &kind);
    }
    std::vector<Rec> records() const {
        std::vector<Rec> out;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(array[i].length, std::string(array[i].text).size());
            out.push_back({array[i].text, array[i].cost, array[i].flag});
        }
        return out;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Rec &r : records()) out.push_back(r.text);
        return out;
    }
    void release() {
        nbest_FreeTranscriptions(heap, array, count);
        heap_Free(heap, normOrth);
        array = nullptr;
        normOrth = nullptr;
        count = 0;
    }

    const LingDbInterface *db = nullptr;
    HandlePair hDb{};
    Transcription *array = nullptr;
    uint32_t count = 0;
    char *normOrth = nullptr;
    uint32_t kind = 0;
};

TEST_F(NBestTest, OneRecordIsEveryWordsOwnTranscription) {
    sentence("ab cd", {dct("a", "x\x12y"), dct("b", "z")});
    ASSERT_EQ(build(1), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"#a_b#", 0, 0}}));
    EXPECT_STREQ(normOrth, "ab cd");
    EXPECT_EQ(kind, 1u);
}

// Separators, pauses and the sentence edges.
TEST_F(NBestTest, TextsOfOneCombination) {
    struct Case {
        const char *name;
        std::vector<WordSpec> words;
        bool edges;
        const char *text;
    } cases[] = {
        {"two words", {dct("a"), dct("b")}, true, "#a_b#"},
        {"edges off", {dct("a"), dct("b")}, false, "a_b"},
        {"pause after the first", {WordSpec{WORD_DCT, "a", {}, {}, 30}, dct("b")}, true, "#a#b#"},
        {"zero pause is none", {WordSpec{WORD_DCT, "a", {}, {}, 0}, dct("b")}, true, "#a_b#"},
        {"pause at the end, edges off", {dct("a"), WordSpec{WORD_DCT, "b", {}, {}, 5}}, false, "a_b"},
        {"'_' adds nothing", {dct("a"), dct("_"), dct("b")}, true, "#a_b#"},
        {"only '_'", {dct("_")}, true, "#"},
        {"'#' runs become one", {dct("#a#"), dct("#b")}, true, "#a#_#b#"},
        {"first \\TQ\\ removed", {dct("x\\TQ\\y"), dct("\\TQ\\")}, false, "xy_\\TQ\\"},
        {"other word types passed over",
         {WordSpec{WORD_ALPHA, "q"}, dct("a"), WordSpec{WORD_PUNCT, std::nullopt}, WordSpec{WORD_CROSSTOKEN, "c"}},
         true,
         "#a_c#"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("s", c.words);
        ASSERT_EQ(build(5, c.edges), kOk);
        EXPECT_EQ(texts(), std::vector<std::string>{c.text});
    }
}

TEST_F(NBestTest, RankOneAlternativesFollowTheOwnRecord) {
    sentence("s", {dct("a", "a1"), dct("b", "b1")});
    ASSERT_EQ(build(5), kOk);
    // Found in the order a_b, a_b1, a1_b, a1_b1; each sort of the equal
    // costs swaps them.
    EXPECT_EQ(records(), (std::vector<Rec>{{"#a_b#", 0, 0}, {"#a_b1#", 1, 1}, {"#a1_b#", 1, 1}, {"#a1_b1#", 2, 1}}));
}

TEST_F(NBestTest, FullArrayKeepsTheCheapest) {
    // Found in the order 0, 1, 1, 2: the third slot of three keeps cost 1.
    sentence("s", {dct("a", "a1"), dct("b", "b1")});
    ASSERT_EQ(build(3), kOk);
    std::vector<uint32_t> costs;
    for (const Rec &r : records()) costs.push_back(r.cost);
    EXPECT_EQ(costs, (std::vector<uint32_t>{0, 1, 1}));
}

TEST_F(NBestTest, FullArrayKeepsTheFirstOfEqualCosts) {
    // Found in the order a_b (0), a_b1 (1), a1_b (1), a1_b1 (2): with two
    // places, a_b1 holds the last one and a1_b, no cheaper, is passed over.
    sentence("s", {dct("a", "a1"), dct("b", "b1")});
    ASSERT_EQ(build(2, false), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"a_b", 0, 0}, {"a_b1", 1, 1}}));
}

TEST_F(NBestTest, TheMostRecordsAreTheCheapestOfAllCombinations) {
    // Sixteen words of three ranks each (3^16 combinations): the 1000
    // cheapest are the one of cost 0, 16 of cost 1, 16 + 120 of cost 2,
    // 240 + 560 of cost 3 and 47 of cost 4, best first.
    sentence("s", std::vector<WordSpec>(16, dct("p", "q\x12r")));
    ASSERT_EQ(build(1000, false), kOk);
    ASSERT_EQ(count, 1000u);
    std::vector<uint32_t> perCost(5, 0);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_LT(array[i].cost, perCost.size());
        ++perCost[array[i].cost];
        if (i > 0) {
            EXPECT_LE(array[i - 1].cost, array[i].cost) << i;
        }
    }
    EXPECT_EQ(perCost, (std::vector<uint32_t>{1, 16, 136, 800, 47}));
    EXPECT_STREQ(array[0].text, "p_p_p_p_p_p_p_p_p_p_p_p_p_p_p_p");
}

TEST_F(NBestTest, EqualCostOrderIsTheQuicksortsOrder) {
    sentence("s", {dct("a", "a1\x12" "a2"), dct("b", "b1"), dct("c", "c1")});
    ASSERT_EQ(build(4, false), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"a_b_c", 0, 0}, {"a_b1_c", 1, 1}, {"a_b_c1", 1, 1}, {"a1_b_c", 1, 1}}));
}

TEST_F(NBestTest, RanksCountInTheCost) {
    sentence("s", {dct("a", "a1\x12" "a2\x12" "a3")});
    ASSERT_EQ(build(10, false), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"a", 0, 0}, {"a1", 1, 1}, {"a2", 2, 1}, {"a3", 3, 1}}));
}

TEST_F(NBestTest, UserAlternativeCoversFollowingWords) {
    struct Case {
        const char *name;
        uint16_t priority;
        std::vector<std::string> texts;
    } cases[] = {
        {"priority 2 covers the next word", 2, {"#u_b_c#", "#x_c#"}},
        {"priority 3 covers two", 3, {"#u_b_c#", "#x#"}},
        {"priority 1 covers none", 1, {"#u_b_c#", "#x_b_c#"}},
        {"priority 0 covers none", 0, {"#u_b_c#", "#x_b_c#"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("s", {WordSpec{WORD_USER, "u", "x", c.priority}, dct("b"), dct("c")});
        ASSERT_EQ(build(5), kOk);
        EXPECT_EQ(texts(), c.texts);
        EXPECT_EQ(kind, 2u);
    }
}

TEST_F(NBestTest, UserAlternativeStandsForTheNextWord) {
    // A user word of priority 2 with one further alternative x, then b: the
    // second record holds x and no b.
    sentence("s", {WordSpec{WORD_USER, "u", "x", 2}, dct("b")});
    ASSERT_EQ(build(5), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"#u_b#", 0, 0}, {"#x#", 1, 1}}));
}

TEST_F(NBestTest, CoveredWordStillOffersItsOwnAlternatives) {
    sentence("s", {WordSpec{WORD_USER, "u", "x", 2}, dct("b", "b1")});
    ASSERT_EQ(build(5, false), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"u_b", 0, 0}, {"u_b1", 1, 1}, {"x", 1, 1}, {"x_b1", 2, 1}}));
}

TEST_F(NBestTest, KindTellsWhichWordsTookPart) {
    struct Case {
        std::vector<WordSpec> words;
        uint32_t kind;
    } cases[] = {
        {{WordSpec{WORD_USER, "u"}, WordSpec{WORD_USER, "v"}}, 0},
        {{dct("a"), WordSpec{WORD_CROSSTOKEN, "c"}}, 1},
        {{dct("a"), WordSpec{WORD_USER, "u"}}, 2},
        {{WordSpec{WORD_USER, "u"}, dct("a")}, 2},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("s", c.words);
        ASSERT_EQ(build(5), kOk);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST_F(NBestTest, EmptySentenceTextGivesNothing) {
    sentence("", {dct("a")});
    ASSERT_EQ(build(5), kOk);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(normOrth, nullptr);
    EXPECT_EQ(kind, 99u);  // untouched
}

TEST_F(NBestTest, SentenceWithoutTranscribableWordSucceedsWithItsOrthography) {
    for (const std::vector<WordSpec> &words : {std::vector<WordSpec>{}, {WordSpec{WORD_PUNCT, "."}}}) {
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("...", words);
        ASSERT_EQ(build(5), kOk);
        EXPECT_EQ(array, nullptr);
        EXPECT_EQ(count, 0u);
        EXPECT_STREQ(normOrth, "...");
        EXPECT_EQ(kind, 1u);
    }
}

TEST_F(NBestTest, EmptyLastRecordIsNotCountedAndGetsReplaced) {
    // Edges off: the own transcription "_" gives an empty text. With N = 1
    // it is replaced by the next one found; with N = 2 the array is full
    // only once a record with text lands last.
    sentence("s", {dct("_", "x")});
    ASSERT_EQ(build(1, false), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"x", 1, 0}}));
    ASSERT_EQ(build(2, false), kOk);
    EXPECT_EQ(records(), (std::vector<Rec>{{"", 0, 0}, {"x", 1, 1}}));
    // Only empty texts: no array at all.
    ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
    ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
    sentence("s", {dct("_")});
    ASSERT_EQ(build(1, false), kOk);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(NBestTest, OrthographyIsOptional) {
    sentence("ab", {dct("a")});
    ASSERT_EQ(build(2, true, false), kOk);
    EXPECT_EQ(texts(), std::vector<std::string>{"#a#"});
}

TEST_F(NBestTest, TextsEndAtTheirFieldSize) {
    // Field values without a terminating NUL, and with one inside.
    sentence("abc", {});
    uint16_t id = 0;
    uint16_t written = 0;
    const uint32_t type = WORD_DCT;
    ASSERT_EQ(db->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id), kOk);
    ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_TYPE, 1, &type, &written), kOk);
    ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_PHON, 2, "pqrs", &written), kOk);
    ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_MULTIPHON, 5, "m\x12n\0o", &written), kOk);
    ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, 1, LD_SE_TEXT, 2, "abc", &written), kOk);
    ASSERT_EQ(build(5, false), kOk);
    EXPECT_EQ(texts(), (std::vector<std::string>{"pq", "m", "n"}));
    EXPECT_STREQ(normOrth, "ab");
}

TEST_F(NBestTest, EmptyTranscriptionKeepsItsSeparator) {
    // An empty own transcription is a text: stored with its NUL or as a
    // value of no bytes at all, it is followed by its separator.
    for (uint16_t size : {1, 0}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("s", {dct("a"), dct("e"), dct("b")});
        uint16_t id = 0;
        uint16_t written = 0;
        ASSERT_EQ(db->pfFindNthRec(hDb.pObj, hDb.tag, LD_WORD_REC, 2, &id), kOk);
        ASSERT_EQ(db->pfWriteField(hDb.pObj, hDb.tag, id, LD_W_PHON, size, "", &written), kOk);
        ASSERT_EQ(build(5), kOk);
        EXPECT_EQ(texts(), std::vector<std::string>{"#a__b#"});
    }
}

TEST_F(NBestTest, FailingReadsFailTheBuild) {
    struct Case {
        const char *name;
        WordSpec word;
    } cases[] = {
        {"no transcription", WordSpec{WORD_DCT, std::nullopt}},
        {"user word with alternatives but no priority", WordSpec{WORD_USER, "u", "x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("s", {dct("a"), c.word});
        EXPECT_EQ(build(5), kLdFieldUnset);
        EXPECT_EQ(array, nullptr);
        EXPECT_EQ(normOrth, nullptr);
    }
    // A user word without alternatives needs no priority.
    ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
    ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
    sentence("s", {WordSpec{WORD_USER, "u"}});
    EXPECT_EQ(build(5), kOk);
}

TEST_F(NBestTest, NoSentenceRecordGivesNothing) {
    // A pipeline without a stage that builds the sentence.
    ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
    EXPECT_EQ(build(5), kOk);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(normOrth, nullptr);
}

TEST_F(NBestTest, LongSentenceNeedsNoDeepRecursion) {
    // Far more words than a small stack could hold frames for: the build
    // runs on a thread of 64 KiB of stack, where a walk that recursed once
    // per word would overflow it.
    constexpr uint32_t kWords = 20000;
    std::vector<WordSpec> words(kWords - 1, dct("p"));
    words.push_back(dct("p", "q"));
    sentence("s", words);
    ResultCode rc = kOk;
    runOnSmallStack([&] { rc = build(2); });
    ASSERT_EQ(rc, kOk);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(array[0].length, 2 * kWords + 1);
    EXPECT_EQ(array[1].cost, 1u);
    EXPECT_EQ(std::string(array[1].text).substr(2 * kWords - 2), "_q#");
}

TEST_F(NBestTest, ExhaustedMemoryFailsCleanly) {
    sentence("ab", {dct("a", "a1"), WordSpec{WORD_USER, "u", "x", 2}, dct("b")});
    ASSERT_EQ(build(3), kOk);
    const std::vector<Rec> expected = records();
    release();
    host.resetCounts();
    ASSERT_EQ(build(3), kOk);
    const long needed = host.requests();
    for (long k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        host.failNth(k);
        const ResultCode rc = build(3);
        host.failNth(0);
        if (rc == kOk) {
            EXPECT_EQ(records(), expected);
            continue;
        }
        EXPECT_EQ(rc, kApiNoMemory);
        EXPECT_EQ(array, nullptr);
        EXPECT_EQ(normOrth, nullptr);
    }
}

// A word's variants can repeat its own transcription (the trees found what
// the dictionary gives): a sentence text is given once, at the cheapest cost
// of the paths that spell it, also when the array is full.
TEST_F(NBestTest, ATextSpelledTwiceIsGivenOnce) {
    struct Case {
        const char *name;
        std::vector<WordSpec> words;
        uint32_t n;
        std::vector<Rec> records;
    } cases[] = {
        {"variant repeats the own", {dct("a", "a\x12" "a1"), dct("b")}, 5, {{"#a_b#", 0, 0}, {"#a1_b#", 2, 1}}},
        {"two variants repeat each other",
         {dct("a", "a1\x12" "a1"), dct("b", "b1")},
         5,
         {{"#a_b#", 0, 0}, {"#a_b1#", 1, 1}, {"#a1_b#", 1, 1}, {"#a1_b1#", 2, 1}}},
        {"two words' variants meet",
         {dct("a_b", "a"), dct("c", "b_c")},
         5,
         {{"#a_b_c#", 0, 0}, {"#a_c#", 1, 1}, {"#a_b_b_c#", 1, 1}}},
        // Found first at cost 3 (a, q_b), then at cost 1 (a_q, b).
        {"found again cheaper",
         {dct("a", "a_q"), dct("b", "b1\x12" "b2\x12" "q_b")},
         5,
         {{"#a_b#", 0, 0}, {"#a_b1#", 1, 1}, {"#a_q_b#", 1, 1}, {"#a_q_b1#", 2, 1}, {"#a_b2#", 2, 1}}},
        {"full array", {dct("a", "a\x12" "a\x12" "a1"), dct("b", "b1")}, 2, {{"#a_b#", 0, 0}, {"#a_b1#", 1, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(db->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(db->pfReset(hDb.pObj, hDb.tag), kOk);
        sentence("s", c.words);
        ASSERT_EQ(build(c.n), kOk);
        EXPECT_EQ(records(), c.records);
    }
}

}  // namespace
}  // namespace nlex
