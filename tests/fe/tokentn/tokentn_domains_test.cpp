// The active domains of a sentence from its user text-normalisation
// records: activation by tag, remaps, the ESC-normal domain, duplicates,
// joins and virtual domains.
#include <gtest/gtest.h>

#include <tuple>

#include "fe/tokentn/tokentn_stage_fixture.h"

namespace nlex::test {
namespace {

#define LONG_NAME "abcdefghijklmnopqrstuvwxyzabcdefghijklmn"

// Store blocks: 0 the token set (with the remap "cash" -> "money"), 1 the
// domains of "x", 2 those of "smp" (no lists: virtual).
const char kDomains[] = R"SRC(
block 3
remap money 1 0 cash
tokenset t
rule any NOTDEFINED 0 /[0-9](?C)/
token one any
expand (_STRING_TTS 0 "one")

block 1
domains x 1
domain normal escnormal type=1 list=0
domain money type=1 list=0
domain sms type=1 list=0
domain smsr remapped type=1 list=0
domain )SRC" LONG_NAME R"SRC( type=1 list=0
list t:one

block 1
domains smp 1
domain virt
domain cash
)SRC";

using Active = std::tuple<int, int, int, int>;  // block, domain, from, to

struct User {
    uint16_t from, to;
    std::string tag;
};

class DomainsTest : public TokentnStageTest {
protected:
    void SetUp() override {
        TokentnStageTest::SetUp();
        setUpData(kDomains);
    }

    std::vector<Active> activeFor(const std::vector<User> &users) {
        EXPECT_EQ(FreeMatches(&obj, 1), kOk);
        useSentence("0123456789ab");
        for (const User &u : users) addToken(TOKEN_USER_TN, u.from, u.to, u.tag.c_str());
        EXPECT_EQ(setDomainsOnSentence(&obj), kOk);
        EXPECT_EQ(mergeDomainsOnSentence(&obj), kOk);
        std::vector<Active> out;
        for (uint16_t i = 0; i < fe_runtimedata_DomainCount(&obj); ++i) {
            ActiveDomain *p = nullptr;
            EXPECT_EQ(fe_runtimedata_GetDomainEntry(&obj, i, &p), kOk);
            out.emplace_back(p->block, p->domain, p->from, p->to);
        }
        return out;
    }
};

TEST_F(DomainsTest, UserRecordsActivateDomains) {
    const struct {
        const char *name;
        std::vector<User> users;
        std::vector<Active> active;
    } cases[] = {
        {"no user record", {}, {}},
        {"own name", {{0, 12, "sms"}}, {{1, 2, 0, 12}}},
        {"remapped to normal: the ESC-normal domain too", {{0, 12, "smsr"}}, {{1, 3, 0, 12}, {1, 0, 0, 12}}},
        {"ESC-normal name: it and every domain remapped to normal", {{0, 9, "normal"}}, {{1, 0, 0, 9}, {1, 3, 0, 9}}},
        {"remap source: its target", {{0, 5, "cash"}}, {{1, 1, 0, 5}}},
        {"no domain of that name", {{0, 5, "spell"}}, {}},
        {"adjacent stretches join", {{0, 5, "sms"}, {5, 9, "sms"}}, {{1, 2, 0, 9}}},
        {"a gap keeps them apart", {{0, 5, "sms"}, {6, 9, "sms"}}, {{1, 2, 0, 5}, {1, 2, 6, 9}}},
        {"duplicates leave one", {{0, 5, "sms"}, {0, 5, "sms"}}, {{1, 2, 0, 5}}},
        {"virtual domains are not joined", {{0, 5, "virt"}, {5, 9, "virt"}}, {{2, 0, 0, 5}, {2, 0, 5, 9}}},
        // The tag is read whole, not cut at 32 bytes.
        {"long tag", {{0, 5, LONG_NAME}}, {{1, 4, 0, 5}}},
        {"long tag's first 32 bytes", {{0, 5, std::string(LONG_NAME).substr(0, 32)}}, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(activeFor(c.users), c.active) << c.name;
}

TEST_F(DomainsTest, BadTokenPositionsEndTheStep) {
    EXPECT_EQ(FreeMatches(&obj, 1), kOk);
    useSentence("0123456789ab");
    addToken(TOKEN_USER_TN, 0, 13, "sms");
    EXPECT_EQ(setDomainsOnSentence(&obj), kTokentnErrFailure);
    ASSERT_TRUE(reported(kMsgTokentnBadPosition));
    EXPECT_EQ(recorder.last(kMsgTokentnBadPosition)->pairs.at(" sentLen="), "12");
    EXPECT_EQ(fe_runtimedata_DomainCount(&obj), 0u);
}

}  // namespace
}  // namespace nlex::test
