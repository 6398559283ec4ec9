// Match resolution: the longest span at each start, one match per span by
// block type, priority lists or the first in list order.
#include <gtest/gtest.h>

#include "fe/tokentn/tokmatch_fixture.h"

namespace nlex::test {
namespace {

// Store block 0 (block type 1): domains d0 and d3 share list 0, d1 has list
// 1, d2 uses no list of its own. Store block 1 (block type 2): e0.
const char kRules[] = R"SRC(
block 2
tokenset t
rule a NOTDEFINED 0 /a(?C)/
rule b NOTDEFINED 0 /b(?C)/
token ta a
token tb b
domains x 1
domain d0 escnormal type=1 list=0
domain d1 type=1 list=1
domain d2 type=0
domain d3 type=1 list=0
list t:ta t:tb
list t:tb t:ta

block 1
domains smp 2
domain e0 type=0
list t:ta
)SRC";

// One match to be added. The token is an index into the fixture's refs, so two entries with the
// same number share one reference, which the shared reference case relies on.
struct Add {
    int start, end;
    uint16_t block, domain;
    int token;  // 0 ta, 1 tb
};
// What is compared after resolution. It has no token, so two matches of one domain look alike
// here; PriorityListRanksTheEarliestToken checks the reference itself for that reason.
struct Kept {
    int start, end;
    uint16_t block, domain;
    bool operator==(const Kept &o) const {
        return start == o.start && end == o.end && block == o.block && domain == o.domain;
    }
};
// Lets the test framework print the lists readably when a comparison fails.
std::ostream &operator<<(std::ostream &out, const Kept &k) {
    return out << "{" << k.start << "," << k.end << " b" << k.block << " d" << k.domain << "}";
}

class ResolveTest : public TokMatchTest {
protected:
    // The data must be loaded before the references are taken, because they point at list items in
    // the store. List 0 is "t:ta t:tb", so refs[0] is ta and refs[1] is tb. The sentence has 8
    // characters, which bounds the spans used below.
    void SetUp() override {
        TokMatchTest::SetUp();
        setUpData(kRules);
        setSentence("abcdefgh");
        PriorityList *pList = nullptr;
        ASSERT_EQ(blockData_GetPriorityList(&obj, 0, 0, &pList), kOk);
        refs[0] = &pList->pItems[0];
        refs[1] = &pList->pItems[1];
    }
    std::vector<Kept> resolve(const std::vector<Add> &adds) {
        // Matches left from the previous call would otherwise compete with the new ones.
        EXPECT_EQ(FreeMatches(&obj, 0), kOk);
        for (const Add &a : adds) {
            MatchSpan span{a.start, a.end};
            MatchBody body{};
            body.domainBlock = a.block;
            body.domainNumber = a.domain;
            body.pTokenRef = refs[a.token];
            EXPECT_EQ(fe_runtimedata_AddMatch(&obj, &span, &body), kOk);
        }
        EXPECT_EQ(ResolveMatches(&obj), kOk);
        std::vector<Kept> out;
        // Resolution removes the losers from the runtime's own list, so what remains is read from
        // its head, in list order.
        for (MatchRecord *p = obj.pRuntime->pHead; p != nullptr; p = p->pNext)
            out.push_back({p->span.start, p->span.end, p->body.domainBlock, p->body.domainNumber});
        return out;
    }
    const TokenRef *refs[2] = {};
};

TEST_F(ResolveTest, OneMatchPerSpan) {
    // A null trace means that no priority step may run, which is asserted as well. In "spans at
    // their own starts" the span 0-2 is kept and the search goes on at 2, so 2-4 is kept and 1-3,
    // starting inside the first, is dropped. With gaps, 2-3 is kept, position 3 leads on to 5, 5-7
    // is kept and 6-8 is dropped.
    const struct {
        const char *what;
        std::vector<Add> adds;
        std::vector<Kept> kept;
        const char *trace;
    } cases[] = {
        {"longest span", {{0, 3, 0, 2, 0}, {0, 5, 0, 2, 1}}, {{0, 5, 0, 2}}, nullptr},
        {"block type", {{0, 5, 0, 0, 0}, {0, 5, 1, 0, 1}}, {{0, 5, 1, 0}},
         "TOKENTN: priority list resolution by domain type : match 1"},
        {"priority list", {{0, 5, 0, 1, 0}, {0, 5, 0, 1, 1}}, {{0, 5, 0, 1}},
         "TOKENTN: priority list resolution : match"},
        {"no list: entry 0", {{0, 5, 0, 2, 1}, {0, 5, 0, 2, 0}}, {{0, 5, 0, 2}},
         "TOKENTN: no priority list resolution : return default match 0"},
        {"conflict: the last list wins", {{0, 5, 0, 0, 0}, {0, 5, 0, 1, 1}}, {{0, 5, 0, 1}},
         "TOKENTN: priority list resolution : conflict found, so choosing match 1"},
        {"shared reference: entry 0 stays", {{0, 5, 0, 0, 0}, {0, 5, 0, 3, 0}}, {{0, 5, 0, 0}},
         "TOKENTN: priority list resolution : match 0"},
        {"spans at their own starts", {{0, 2, 0, 2, 0}, {2, 4, 0, 2, 0}, {1, 3, 0, 2, 0}},
         {{0, 2, 0, 2}, {2, 4, 0, 2}}, nullptr},
        {"spans after gaps", {{2, 3, 0, 2, 0}, {5, 7, 0, 2, 0}, {6, 8, 0, 2, 0}}, {{2, 3, 0, 2}, {5, 7, 0, 2}},
         nullptr},
        {"a clash after a gap", {{4, 6, 0, 1, 0}, {4, 6, 0, 1, 1}, {7, 8, 0, 2, 0}}, {{4, 6, 0, 1}, {7, 8, 0, 2}},
         "TOKENTN: priority list resolution : match"},
        {"the last position", {{7, 8, 0, 2, 0}}, {{7, 8, 0, 2}}, nullptr},
        {"one position in", {{1, 4, 0, 2, 0}, {2, 3, 0, 2, 0}}, {{1, 4, 0, 2}}, nullptr},
    };
    for (const auto &c : cases) {
        traces.clear();
        EXPECT_EQ(resolve(c.adds), c.kept) << c.what;
        if (c.trace != nullptr) {
            EXPECT_TRUE(traced(c.trace)) << c.what;
        } else {
            // Ensures that spans settled by length or position alone never reach the priority
            // lists.
            EXPECT_FALSE(traced("TOKENTN: applying token priority lists")) << c.what;
        }
    }
}

TEST_F(ResolveTest, PriorityListRanksTheEarliestToken) {
    // d1's list names tb first: tb's match stays whatever the clash order.
    for (bool tbFirst : {false, true}) {
        // List 1 is "t:tb t:ta", so tb has rank 0 and ta rank 1. Swapping the two additions
        // changes their order in the clash but must not change the winner, token index 1.
        std::vector<Add> adds{{0, 5, 0, 1, 0}, {0, 5, 0, 1, 1}};
        if (tbFirst) std::swap(adds[0], adds[1]);
        EXPECT_EQ(resolve(adds).size(), 1u);
        EXPECT_EQ(obj.pRuntime->pHead->body.pTokenRef->tokenIndex, 1u) << tbFirst;
    }
    EXPECT_TRUE(traced("TOKENTN: token [1] priority = 0") || traced("TOKENTN: token [0] priority = 0"));
}

TEST_F(ResolveTest, RefusesWithoutSentenceAndReturnsFailures) {
    obj.pSentenceText = nullptr;
    EXPECT_EQ(ResolveMatches(&obj), kTokentnErrInvalidArg);
    EXPECT_TRUE(reported(kMsgTokentnInvalidArg));
    obj.pSentenceText = sentence.c_str();
    // A match whose domain block is not in the store fails the resolution.
    MatchSpan span{0, 5};
    // The store has blocks 0 and 1 only, so block 9 cannot be looked up.
    MatchBody body{};
    body.domainBlock = 9;
    body.pTokenRef = refs[0];
    ASSERT_EQ(fe_runtimedata_AddMatch(&obj, &span, &body), kOk);
    // The same span is added twice to create a clash, since a lone match is kept without the
    // priority step.
    ASSERT_EQ(fe_runtimedata_AddMatch(&obj, &span, &body), kOk);
    EXPECT_NE(ResolveMatches(&obj), kOk);
}

}  // namespace
}  // namespace nlex::test
