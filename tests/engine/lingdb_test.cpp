// The linguistic database: open and reset, chains after inserts and deletes,
// fields and their set flags, marker ownership, limits, growth of the id
// table and the pool, pool reuse across requests, and allocation failures.
#include "engine/lingdb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/lingdb_fixture.h"
#include "engine/lingdb_records.h"
#include "engine/registry.h"
#include "pp/marker.h"

namespace nlex {
namespace {

using test::LdReport;

// Checks the database through its operation table: every operation's result, the report it logs
// and the state it leaves. The fixture opens a fresh database for each test, holding only the
// sentence, record 1, so the first record a test creates has id 2 and later ids can be written as
// plain numbers. Output variables are often preset to an odd value to show that a failing call
// overwrites them. Tests of limits and growth reopen the database with small sizes, and those of
// memory shortage make the host's allocations fail.
class LingDbOpenTest : public test::LingDbTest {
protected:
    void SetUp() override {
        LingDbTest::SetUp();
        ASSERT_EQ(openDb(), kOk);
        // Drops what opening may have reported, so that tests can count reports from zero.
        reports.clear();
    }
    std::vector<std::pair<std::string, std::string>> lastPairs() const {
        // No report gives an empty list, so a missing report fails the comparison instead of
        // reading past the vector.
        return reports.empty() ? std::vector<std::pair<std::string, std::string>>{} : reports.back().pairs;
    }
};

// --- Interface -------------------------------------------------------------------

TEST(LingDbInterface, VersionRuleAndTableOrder) {
    const ComponentInterface *pIface = nullptr;
    // Version 2 is refused and leaves the pointer null, while 0 and 1 are both accepted.
    EXPECT_EQ(lingdb_GetInterface(2, &pIface), 0x89202001u);
    EXPECT_EQ(pIface, nullptr);
    EXPECT_EQ(lingdb_GetInterface(0, &pIface), kOk);
    ASSERT_EQ(lingdb_GetInterface(1, &pIface), kOk);
    EXPECT_EQ(lingdb_GetInterface(1, nullptr), kLdInvalidArg);
    const LingDbInterface *pOps = lingdb_Ops(pIface);
    // The database has no class-level step, so both slots are null and only the object calls can
    // be used.
    EXPECT_EQ(pOps->common.pfClassOpen, nullptr);
    EXPECT_EQ(pOps->common.pfClassClose, nullptr);
    EXPECT_EQ(pOps->common.pfObjOpen, &lingdb_ObjOpen);
    EXPECT_EQ(pOps->pfReset, &LD_reset);
    EXPECT_EQ(pOps->pfEnquireChild, &LD_enquireChild);
    EXPECT_EQ(pOps->pfDeleteRec, &LD_deleteRec);
    EXPECT_EQ(pOps->pfDump, &LD_dump);
    EXPECT_EQ(pOps->pfClearChanged, &LD_clearChanged);
    EXPECT_EQ(pOps->pfGetTokenTypeName, &LD_getTokenTypeName);
}

TEST(LingDbInterface, RegisteredAsAService) {
    size_t count = 0;
    const ModuleRow *pRows = brk_ModuleTable(&count);
    const ModuleRow *pFound = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(pRows[i].pName, "lingdb") == 0) pFound = &pRows[i];
    ASSERT_NE(pFound, nullptr);
    EXPECT_EQ(pFound->kind, ModuleKind::Service);
    EXPECT_EQ(pFound->pfGetInterface, &lingdb_GetInterface);
}

TEST(LingDbInterface, TypeNames) {
    struct Case {
        ResultCode (*pfName)(uint32_t, const char **);
        uint32_t type;
        ResultCode rc;
        const char *pName;
    };
    // The limits are tried on both sides: 3 and 4 for records, 7 and 8 for tokens, 14 and 15 for
    // words. An unknown type fails but still sets the name to "UNKNOWN", so the caller has
    // something to print. 0xFFFFFFFF would pass an upper limit check done in signed numbers, where
    // it is -1.
    const Case cases[] = {
        {&LD_getRecTypeName, 0, kOk, "ERROR!"},
        {&LD_getRecTypeName, 1, kOk, "LD_SENTENCE_REC"},
        {&LD_getRecTypeName, 3, kOk, "LD_TOKEN_REC"},
        {&LD_getRecTypeName, 4, kLdInvalidArg, "UNKNOWN"},
        {&LD_getTokenTypeName, 0, kOk, "TOKEN_ALPHA"},
        {&LD_getTokenTypeName, 7, kOk, "TOKEN_CASEGENDER"},
        {&LD_getTokenTypeName, 8, kLdInvalidArg, "UNKNOWN"},
        {&LD_getWordTypeName, 9, kOk, "WORD_CROSSTOKEN"},
        {&LD_getWordTypeName, 14, kOk, "WORD_BEG_REC_PROMPT"},
        {&LD_getWordTypeName, 15, kLdInvalidArg, "UNKNOWN"},
        {&LD_getWordTypeName, 0xFFFFFFFFu, kLdInvalidArg, "UNKNOWN"},
    };
    for (const Case &c : cases) {
        const char *pName = nullptr;
        EXPECT_EQ(c.pfName(c.type, &pName), c.rc) << c.type;
        EXPECT_STREQ(pName, c.pName) << c.type;
    }
    EXPECT_EQ(LD_getRecTypeName(1, nullptr), kLdInvalidArg);
}

// --- Open, reset and clear -------------------------------------------------------

TEST_F(LingDbOpenTest, OpenHoldsAnEmptySentence) {
    uint16_t id = 0;
    // For the sentence type even 0 finds record 1; for words the count starts at 1 and 0 finds
    // nothing.
    EXPECT_EQ(ld->pfFindNthRec(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 0, &id), kOk);
    EXPECT_EQ(id, 1);
    char buffer[8];
    // The failing read must set this to 0, so that a caller who ignores the code sees no data.
    uint16_t n = 7;
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, 1, LD_SE_TEXT, sizeof(buffer), buffer, &n), 0x89203E0Eu);
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(reported(20017));
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{
                               {"recordType", "1"}, {"record", "1"}, {"field", "0"}}));
    uint16_t parent = 9;
    // The sentence is the root: asking for its parent succeeds and gives 0.
    EXPECT_EQ(ld->pfFindParent(hDb.pObj, hDb.tag, 1, &parent), kOk);
    EXPECT_EQ(parent, 0);
    // Creating the sentence while opening does not count as a change.
    EXPECT_FALSE(isChanged());
}

TEST_F(LingDbOpenTest, OpenTracesItsParameters) {
    // 77 differs from the default, so the trace shows that the parameter arrived. The other
    // numbers in the expected line are the defaults.
    reopenWith({{"lingdbmaxrecords", 77}});
    bool found = false;
    for (const std::string &t : tracesAt(5))
        found = found || t == "endMallocdID=128, growBySize=128, maxRecords=77, recPoolInitial=10240, "
                              "recPoolGrow=4096, currentSentID=1";
    EXPECT_TRUE(found);
    const std::vector<std::string> begins = tracesAt(4);
    EXPECT_NE(std::find(begins.begin(), begins.end(), "LINGDB ObjOpen: End (0)"), begins.end());
}

TEST_F(LingDbOpenTest, ResetRules) {
    // Reset is allowed while the sentence is the only record, so repeating it does no harm.
    EXPECT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
    EXPECT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
    const uint16_t word = child(LD_WORD_REC);
    EXPECT_EQ(word, 2);
    // With a word present reset refuses and keeps everything, the word and the changed flag
    // included. Clear has to come first.
    EXPECT_EQ(ld->pfReset(hDb.pObj, hDb.tag), 0x89203E00u);
    EXPECT_TRUE(reported(20003));
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{2}));
    EXPECT_TRUE(isChanged());

    // Clear removes the sentence as well and resets the flag. Until the next reset there is no
    // record 1, so even asking for its parent fails.
    EXPECT_EQ(ld->pfClear(hDb.pObj, hDb.tag), kOk);
    EXPECT_FALSE(isChanged());
    uint16_t id = 9;
    EXPECT_EQ(ld->pfFindNthRec(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 1, &id), kOk);
    EXPECT_EQ(id, 0);  // the sentence is gone with everything else
    EXPECT_EQ(ld->pfFindParent(hDb.pObj, hDb.tag, 1, &id), 0x89203E11u);

    EXPECT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
    EXPECT_FALSE(isChanged());
    EXPECT_EQ(child(LD_TOKEN_REC), 2);  // ids start again
    EXPECT_EQ(chain(LD_WORD_REC), std::vector<uint16_t>{});
}

TEST_F(LingDbOpenTest, OpenFailures) {
    // Starts as a non-null handle to show that a failed open overwrites it, which keeps callers
    // from closing something that was never opened.
    HandlePair h{&h, 3};
    EXPECT_EQ(lingdb_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, nullptr), kLdInvalidArg);
    EXPECT_TRUE(rc_Failed(lingdb_ObjOpen(nullptr, 0, hContext.pObj, 1234, &h)));
    EXPECT_EQ(h.pObj, nullptr);
    // No record may be created at all: the sentence fails and the
    // half-made database is closed again.
    setParam("lingdbmaxrecords", 0);
    h = HandlePair{&h, 3};
    // The limit counts the sentence too, so with 0 the open itself fails with the code for too
    // many records.
    EXPECT_EQ(lingdb_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &h), 0x89203E10u);
    EXPECT_EQ(h.pObj, nullptr);
    EXPECT_EQ(h.tag, 0u);
}

// --- Chains ----------------------------------------------------------------------

TEST_F(LingDbOpenTest, ChildrenGoToTheHeadAndSiblingsInPlace) {
    EXPECT_EQ(child(LD_WORD_REC), 2);
    EXPECT_EQ(child(LD_WORD_REC), 3);
    EXPECT_EQ(child(LD_WORD_REC), 4);
    // Each new child becomes the head, so the chain runs from the newest to the oldest.
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{4, 3, 2}));
    EXPECT_EQ(next(4), 5);
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{4, 5, 3, 2}));
    EXPECT_EQ(prev(4), 6);  // before the head: the new head
    EXPECT_EQ(prev(3), 7);  // in the middle
    EXPECT_EQ(next(2), 8);  // after the tail
    // Traced from 4, 5, 3, 2: 6 goes before the head 4, 7 before 3 and 8 after the tail 2.
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{6, 4, 5, 7, 3, 2, 8}));
    EXPECT_EQ(chain(LD_TOKEN_REC), std::vector<uint16_t>{});
    uint16_t id = 0;
    EXPECT_EQ(ld->pfFindChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id), kOk);
    EXPECT_EQ(id, 6);
}

TEST_F(LingDbOpenTest, SentenceCannotHaveSiblings) {
    uint16_t id = 7;
    // A refused create sets the id to 0, reports, and leaves the changed flag as it was.
    EXPECT_EQ(ld->pfCreateNext(hDb.pObj, hDb.tag, 1, &id), 0x89203E04u);
    EXPECT_TRUE(reported(20007));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ld->pfCreatePrev(hDb.pObj, hDb.tag, 1, &id), 0x89203E05u);
    EXPECT_TRUE(reported(20008));
    EXPECT_FALSE(isChanged());
}

TEST_F(LingDbOpenTest, ChildTypeChecks) {
    const uint16_t word = child(LD_WORD_REC);
    struct Case {
        uint16_t type;
        uint16_t parent;
        ResultCode rc;
        uint32_t message;
    };
    // Three separate refusals: types 0 and 1 can never be children, a known or unknown type may
    // not fit the parent, as with a word under a word, and a parent id may have no record.
    const Case cases[] = {
        {0, 1, 0x89203E02u, 20005},
        {1, 1, 0x89203E02u, 20005},
        {LD_WORD_REC, word, 0x89203E03u, 20006},
        {LD_TOKEN_REC, word, 0x89203E03u, 20006},
        {4, 1, 0x89203E03u, 20006},
        {LD_WORD_REC, 0, 0x89203E11u, 20020},
        {LD_WORD_REC, 99, 0x89203E11u, 20020},
    };
    for (const Case &c : cases) {
        // Emptied for each case, or an earlier case's report would satisfy the check.
        reports.clear();
        uint16_t id = 5;
        EXPECT_EQ(ld->pfCreateChild(hDb.pObj, hDb.tag, c.type, c.parent, &id), c.rc) << c.type << " " << c.parent;
        EXPECT_TRUE(reported(c.message)) << c.type << " " << c.parent;
        EXPECT_EQ(id, 0);
    }
    reports.clear();
    uint16_t id = 0;
    EXPECT_EQ(ld->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, word, &id), 0x89203E03u);
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{{"childType", "2"}, {"parentType", "2"}}));
    // None of the refused creates may have left a record in the chain.
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{word}));
}

TEST_F(LingDbOpenTest, FindAndEnquireChild) {
    uint16_t id = 9;
    // Type 1 looks at no parent.
    EXPECT_EQ(ld->pfFindChild(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 0, &id), kOk);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(ld->pfEnquireChild(hDb.pObj, hDb.tag, LD_SENTENCE_REC, 0, &id), kOk);
    EXPECT_EQ(id, 1);
    // A missing chain: a failure for find, 0 without report for enquire.
    EXPECT_EQ(ld->pfFindChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id), 0x89203E08u);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{
                               {"childKey", "3"}, {"parentRecordType", "1"}, {"parentRecord", "1"}}));
    reports.clear();
    // Preset so that the 0 below is known to come from the call.
    id = 9;
    EXPECT_EQ(ld->pfEnquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id), kOk);
    EXPECT_EQ(id, 0);
    EXPECT_TRUE(reports.empty());
    // A parent of the wrong type.
    const uint16_t token = child(LD_TOKEN_REC);
    EXPECT_EQ(ld->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, token, &id), 0x89203E07u);
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{{"method", "LD_enquireChild"},
                                                                             {"childKey", "2"},
                                                                             {"parentRecordType", "3"},
                                                                             {"parentRecord", "2"}}));
    EXPECT_EQ(ld->pfFindChild(hDb.pObj, hDb.tag, LD_WORD_REC, token, &id), 0x89203E07u);
    // Find and enquire fail with the same code here, and only the method name in the report tells
    // them apart.
    EXPECT_EQ(lastPairs().front().second, "LD_findChild");
}

TEST_F(LingDbOpenTest, WalkingInTheSentence) {
    const uint16_t a = child(LD_TOKEN_REC);
    const uint16_t b = next(a);
    uint16_t id = 9;
    EXPECT_EQ(ld->pfNextInSent(hDb.pObj, hDb.tag, a, &id), kOk);
    EXPECT_EQ(id, b);
    EXPECT_EQ(ld->pfNextInSent(hDb.pObj, hDb.tag, b, &id), kOk);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ld->pfPrevInSent(hDb.pObj, hDb.tag, a, &id), kOk);
    EXPECT_EQ(id, 0);
    // The plain walk takes the sentence as a chain of one and gives 0. The walk within the
    // sentence refuses it, since it is meant for the sentence's children.
    EXPECT_EQ(ld->pfNext(hDb.pObj, hDb.tag, 1, &id), kOk);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(ld->pfNextInSent(hDb.pObj, hDb.tag, 1, &id), 0x89203E09u);
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{
                               {"method", "LD_nextInSent"}, {"recordType", "1"}, {"record", "1"}}));
    EXPECT_EQ(ld->pfPrevInSent(hDb.pObj, hDb.tag, 1, &id), 0x89203E09u);
    EXPECT_EQ(lastPairs().front().second, "LD_prevInSent");
}

TEST_F(LingDbOpenTest, FindNthWord) {
    uint16_t id = 9;
    // Without a word chain this is a failure. Once there is one, a position past its end succeeds
    // with id 0.
    EXPECT_EQ(ld->pfFindNthRec(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id), 0x89203E08u);
    EXPECT_TRUE(reported(20011));
    // Refused because of the type, not because tokens are missing: only the sentence and words can
    // be found by number.
    EXPECT_EQ(ld->pfFindNthRec(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id), 0x89203E09u);
    EXPECT_TRUE(reported(20013));
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{{"recordType", "3"}}));
    const uint16_t w1 = child(LD_WORD_REC);
    const uint16_t w2 = next(w1);
    const uint16_t w3 = next(w2);
    const struct {
        uint32_t n;
        uint16_t id;
    } cases[] = {{1, w1}, {2, w2}, {3, w3}, {4, 0}, {0xFFFFFFFFu, 0}, {0, 0}};
    for (const auto &c : cases) {
        id = 9;
        EXPECT_EQ(ld->pfFindNthRec(hDb.pObj, hDb.tag, LD_WORD_REC, c.n, &id), kOk) << c.n;
        EXPECT_EQ(id, c.id) << c.n;
    }
}

// Deleting each position of a four-word chain leaves the others in order,
// linked both ways.
TEST_F(LingDbOpenTest, DeleteInEveryPosition) {
    for (size_t position = 0; position < 4; ++position) {
        // Clear must come before reset, which refuses while the previous round's records are
        // there.
        ASSERT_EQ(ld->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
        // The ids are 2 to 5 in each round. For position 1 record 3 goes, the chain is 2, 4, 5,
        // and the next record gets 6, not the freed 3.
        std::vector<uint16_t> words = {child(LD_WORD_REC)};
        for (int i = 0; i < 3; ++i) words.push_back(next(words.back()));
        ASSERT_EQ(chain(LD_WORD_REC), words);
        const uint16_t victim = words[position];
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(position));
        // Cleared so that the flag seen afterwards can only come from the delete.
        ASSERT_EQ(ld->pfClearChanged(hDb.pObj, hDb.tag), kOk);
        EXPECT_EQ(ld->pfDeleteRec(hDb.pObj, hDb.tag, victim), kOk) << position;
        EXPECT_TRUE(isChanged());
        EXPECT_EQ(chain(LD_WORD_REC), words) << position;
        // New records after the delete link where they should.
        EXPECT_EQ(next(words.back()), 6) << position;
        words.push_back(6);
        EXPECT_EQ(chain(LD_WORD_REC), words) << position;
    }
}

TEST_F(LingDbOpenTest, EmptiedChainLetsTheLaterHeadMoveUp) {
    const uint16_t token = child(LD_TOKEN_REC);  // first head: tokens
    const uint16_t word = child(LD_WORD_REC);    // second head: words
    // Fetched once and used through all the edits below: the sentence record keeps its address
    // while children come and go.
    const auto *pSentence = lingdb_Record(static_cast<LingDb *>(hDb.pObj), 1);
    ASSERT_EQ(pSentence->apHeads[0]->id, token);
    EXPECT_EQ(ld->pfDeleteRec(hDb.pObj, hDb.tag, token), kOk);
    EXPECT_EQ(chain(LD_TOKEN_REC), std::vector<uint16_t>{});
    // The sentence keeps its chain heads without gaps. Once the only token is gone, the word chain
    // moves from the second place to the first.
    ASSERT_NE(pSentence->apHeads[0], nullptr);
    EXPECT_EQ(pSentence->apHeads[0]->id, word);
    EXPECT_EQ(pSentence->apHeads[1], nullptr);
    // The token chain starts again in the free head.
    const uint16_t token2 = child(LD_TOKEN_REC);
    // Heads are placed in the order in which the chains start, not by type, so the new token chain
    // comes after the words this time.
    EXPECT_EQ(pSentence->apHeads[1]->id, token2);
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{word}));
    EXPECT_EQ(chain(LD_TOKEN_REC), (std::vector<uint16_t>{token2}));
    // Deleting the head of a longer chain makes its next the head.
    const uint16_t token3 = child(LD_TOKEN_REC);
    EXPECT_EQ(ld->pfDeleteRec(hDb.pObj, hDb.tag, token3), kOk);
    // token3 had become the head in front of token2, so deleting it must make token2 the head
    // again.
    EXPECT_EQ(chain(LD_TOKEN_REC), (std::vector<uint16_t>{token2}));
}

// Random creations and deletions in both chains against a plain model of
// the two chains and of which chain holds the sentence's first head.
TEST_F(LingDbOpenTest, RandomChainEditsMatchAModel) {
    // A fixed seed gives the same edits on each run, so the run and step printed by a failure lead
    // back to the same place.
    std::mt19937 rng(2110);
    for (int run = 0; run < 20; ++run) {
        ASSERT_EQ(ld->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
        std::vector<uint16_t> model[2];  // tokens, words, each from the head
        std::vector<uint16_t> headOrder;  // the record types in head order
        // Only ever counts up, because the ids of deleted records are not used again until a clear
        // and reset.
        uint16_t nextId = 2;
        for (int step = 0; step < 150; ++step) {
            const uint16_t type = rng() % 2 == 0 ? LD_TOKEN_REC : LD_WORD_REC;
            std::vector<uint16_t> &m = model[type == LD_TOKEN_REC ? 0 : 1];
            // An empty chain can only be started with a new child; the other operations need a
            // record to act on. Otherwise they are equally likely.
            const unsigned op = m.empty() ? 0 : rng() % 4;
            const size_t at = m.empty() ? 0 : rng() % m.size();
            // The operation is then sure to create a child, so the type takes the next free head
            // place.
            if (m.empty() && std::find(headOrder.begin(), headOrder.end(), type) == headOrder.end())
                headOrder.push_back(type);
            if (op == 0) {
                ASSERT_EQ(child(type), nextId);
                m.insert(m.begin(), nextId++);
            } else if (op == 1) {
                ASSERT_EQ(next(m[at]), nextId);
                m.insert(m.begin() + static_cast<std::ptrdiff_t>(at) + 1, nextId++);
            } else if (op == 2) {
                ASSERT_EQ(prev(m[at]), nextId);
                m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), nextId++);
            } else {
                ASSERT_EQ(ld->pfDeleteRec(hDb.pObj, hDb.tag, m[at]), kOk);
                m.erase(m.begin() + static_cast<std::ptrdiff_t>(at));
                // Erasing the type moves a later one to the front, which is what the sentence must
                // do with its heads.
                if (m.empty()) headOrder.erase(std::find(headOrder.begin(), headOrder.end(), type));
            }
            ASSERT_EQ(chain(LD_TOKEN_REC), model[0]) << run << "/" << step;
            ASSERT_EQ(chain(LD_WORD_REC), model[1]) << run << "/" << step;
            const auto *pSentence = lingdb_Record(static_cast<LingDb *>(hDb.pObj), 1);
            // Checks both places, with type 0 for an empty one, so a gap or a head left behind is
            // found at the step that caused it.
            for (size_t h = 0; h < 2; ++h) {
                const uint16_t want = h < headOrder.size() ? headOrder[h] : 0;
                const LdRecord *pHead = pSentence->apHeads[h];
                ASSERT_EQ(pHead != nullptr ? pHead->type : 0, want) << run << "/" << step << " head " << h;
            }
        }
    }
}

TEST_F(LingDbOpenTest, DeletedIdsFailEverywhereAndAreNotGivenAgain) {
    const uint16_t word = child(LD_WORD_REC);
    // Gives the word a value first, so that the reads below fail because the record is gone and
    // not because the field is unset.
    ASSERT_EQ(writeText(word, LD_W_PHON, "a"), kOk);
    ASSERT_EQ(ld->pfDeleteRec(hDb.pObj, hDb.tag, word), kOk);
    const std::string text = "x";
    char buffer[4];
    void *pData = nullptr;
    uint16_t id = 0, n = 0;
    uint32_t none = 0;
    // The calls run while this list is built, in the order written, and the codes are compared
    // afterwards with the operation's name as the message.
    const std::vector<std::pair<const char *, ResultCode>> results = {
        {"createChild", ld->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, word, &id)},
        {"createNext", ld->pfCreateNext(hDb.pObj, hDb.tag, word, &id)},
        {"createPrev", ld->pfCreatePrev(hDb.pObj, hDb.tag, word, &id)},
        {"findParent", ld->pfFindParent(hDb.pObj, hDb.tag, word, &id)},
        {"findChild", ld->pfFindChild(hDb.pObj, hDb.tag, LD_WORD_REC, word, &id)},
        {"enquireChild", ld->pfEnquireChild(hDb.pObj, hDb.tag, LD_WORD_REC, word, &id)},
        {"next", ld->pfNext(hDb.pObj, hDb.tag, word, &id)},
        {"nextInSent", ld->pfNextInSent(hDb.pObj, hDb.tag, word, &id)},
        {"prev", ld->pfPrev(hDb.pObj, hDb.tag, word, &id)},
        {"prevInSent", ld->pfPrevInSent(hDb.pObj, hDb.tag, word, &id)},
        {"writeField", ld->pfWriteField(hDb.pObj, hDb.tag, word, LD_W_PHON, 1, text.data(), &n)},
        {"readField", ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_PHON, 4, buffer, &n)},
        {"readDirectField", ld->pfReadDirectField(hDb.pObj, hDb.tag, word, LD_W_PHON, &pData, &n)},
        {"enquireField", ld->pfEnquireField(hDb.pObj, hDb.tag, word, LD_W_PHON, &n)},
        {"deleteRec", ld->pfDeleteRec(hDb.pObj, hDb.tag, word)},
    };
    for (const auto &[name, rc] : results) EXPECT_EQ(rc, 0x89203E11u) << name;
    size_t nullReports = 0;
    for (const LdReport &r : reports) nullReports += r.id == 20020 ? 1 : 0;
    // One report of a missing record for each call: none stays silent and none reports it twice.
    EXPECT_EQ(nullReports, results.size());
    // The deleted id is skipped, so an old id kept by a caller cannot come to mean a new record.
    EXPECT_EQ(child(LD_WORD_REC), word + 1);
    EXPECT_EQ(ld->pfIsChanged(hDb.pObj, hDb.tag, &none), kOk);
}

TEST_F(LingDbOpenTest, DeletingTheSentenceIsRefused) {
    const uint16_t word = child(LD_WORD_REC);
    const uint16_t token = child(LD_TOKEN_REC);
    ASSERT_EQ(writeText(1, LD_SE_TEXT, "ab"), kOk);
    // With the flag cleared, the check below shows that a refused delete is no change.
    ASSERT_EQ(ld->pfClearChanged(hDb.pObj, hDb.tag), kOk);
    EXPECT_EQ(ld->pfDeleteRec(hDb.pObj, hDb.tag, 1), 0x89203E12u);
    ASSERT_TRUE(reported(20021));
    EXPECT_EQ(lastPairs(), (std::vector<std::pair<std::string, std::string>>{
                               {"method", "LD_deleteRec"}, {"recordType", "1"}, {"record", "1"}}));
    EXPECT_FALSE(isChanged());
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{word}));
    EXPECT_EQ(chain(LD_TOKEN_REC), (std::vector<uint16_t>{token}));
    EXPECT_EQ(readText(1, LD_SE_TEXT), "ab");
}

// --- Fields ------------------------------------------------------------------

TEST_F(LingDbOpenTest, FixedFieldsStoreOneElement) {
    const uint16_t word = child(LD_WORD_REC);
    const uint16_t positions[3] = {7, 8, 9};
    uint16_t written = 0;
    // A fixed field takes one element whatever the count. Of 7, 8, 9 only the 7 is stored and the
    // call returns 1 as written.
    EXPECT_EQ(write(word, LD_W_FROMPOS, positions, 3, &written), kOk);
    EXPECT_EQ(written, 1);
    uint16_t value[3] = {0, 0, 0};
    uint16_t n = 0;
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_FROMPOS, 3, value, &n), kOk);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(value[0], 7);
    // Still the 0 it was set to: the read fills one element even though there is room for three.
    EXPECT_EQ(value[1], 0);

    struct Case {
        uint8_t field;
        uint32_t value;
        size_t size;
    };
    // One case for each width a fixed field has here: four, two and one byte.
    for (const Case &c : {Case{LD_W_TYPE, WORD_USER, 4}, Case{LD_W_SILDUR, 0xBEEF, 2}, Case{LD_W_LNG, 0xFE, 1}}) {
        // Passes the address of a 32-bit value even for the narrower fields. This works because
        // the low bytes come first on a little-endian machine.
        ASSERT_EQ(write(word, c.field, &c.value, 1, &written), kOk);
        EXPECT_EQ(written, 1);
        void *pData = nullptr;
        EXPECT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, word, c.field, &pData, &n), kOk);
        EXPECT_EQ(n, 1);
        // Starts at zero because only the field's own bytes are copied in, and the whole number is
        // compared.
        uint32_t stored = 0;
        std::memcpy(&stored, pData, c.size);
        EXPECT_EQ(stored, c.value) << int(c.field);
    }
    // Changed in place through the direct address.
    void *pData = nullptr;
    // The direct address is the stored value itself and not a copy, so the write through it shows
    // up in the next ordinary read.
    ASSERT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, word, LD_W_SILDUR, &pData, &n), kOk);
    const uint16_t pause = 300;
    std::memcpy(pData, &pause, sizeof(pause));
    uint16_t readBack = 0;
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_SILDUR, 1, &readBack, &n), kOk);
    EXPECT_EQ(readBack, 300);
}

TEST_F(LingDbOpenTest, VariableFieldsCopyAndReplace) {
    const uint16_t word = child(LD_WORD_REC);
    std::string phon = "hello";
    ASSERT_EQ(writeText(word, LD_W_PHON, phon), kOk);
    phon[0] = 'j';  // the database keeps its own copy
    EXPECT_EQ(readText(word, LD_W_PHON), "hello");

    char two[2];
    uint16_t n = 0;
    // A buffer that is too small is no error: the value is cut to fit, and the count tells how
    // much was copied. No closing zero is added.
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_PHON, 2, two, &n), kOk);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(two, 2), "he");
    n = 9;
    // With no room asked for, a null buffer is accepted.
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_PHON, 0, nullptr, &n), kOk);
    EXPECT_EQ(n, 0);

    // A shorter value replaces the longer one completely; nothing of "hello" may remain after
    // "hi".
    ASSERT_EQ(writeText(word, LD_W_PHON, "hi"), kOk);
    EXPECT_EQ(readText(word, LD_W_PHON), "hi");
    // Count 0 stores an empty, set value.
    uint16_t written = 9;
    ASSERT_EQ(write(word, LD_W_PHON, nullptr, 0, &written), kOk);
    EXPECT_EQ(written, 0);
    uint16_t set = 0;
    EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, word, LD_W_PHON, &set), kOk);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(readText(word, LD_W_PHON), "");

    const uint16_t marks[4] = {1, 2, 3, 65535};
    // The token created here has id 3, after the word's 2, which the read below relies on. The
    // returned count is in marks, 4, and not in bytes, 8.
    ASSERT_EQ(write(child(LD_TOKEN_REC), LD_T_MRK, marks, 4, &written), kOk);
    EXPECT_EQ(written, 4);
    uint16_t back[4] = {};
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, 3, LD_T_MRK, 4, back, &n), kOk);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(back, marks, sizeof(marks)), 0);
}

TEST_F(LingDbOpenTest, FieldSetFlagsAndChanges) {
    const uint16_t token = child(LD_TOKEN_REC);
    ASSERT_EQ(ld->pfClearChanged(hDb.pObj, hDb.tag), kOk);
    uint16_t set = 9;
    // Asking whether a field is set succeeds for an unset one, while reading it fails. A caller
    // who isn't sure should ask first.
    EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, token, LD_T_NORM, &set), kOk);
    EXPECT_EQ(set, 0);
    // Preset to a valid address to show that the failed read sets it to null.
    void *pData = &set;
    uint16_t n = 9;
    EXPECT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, token, LD_T_NORM, &pData, &n), 0x89203E0Eu);
    EXPECT_EQ(pData, nullptr);
    EXPECT_EQ(n, 0);
    // Neither the enquiry nor the failed read counts as a change.
    EXPECT_FALSE(isChanged());
    ASSERT_EQ(writeText(token, LD_T_NORM, "x"), kOk);
    EXPECT_TRUE(isChanged());
    EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, token, LD_T_NORM, &set), kOk);
    EXPECT_EQ(set, 1);
    // The set flag belongs to one field: writing the norm leaves the token's other fields unset.
    EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, token, LD_T_TNTAG, &set), kOk);
    EXPECT_EQ(set, 0);
}

TEST_F(LingDbOpenTest, FieldIdsAndPointersAreChecked) {
    const uint16_t word = child(LD_WORD_REC);
    const uint16_t token = child(LD_TOKEN_REC);
    const char byte = 'a';
    struct Case {
        uint16_t id;
        uint8_t field;
    };
    // The limit depends on the record's type: 3 is out for the sentence, 12 for a word and 7 for a
    // token. 255 is the largest id the argument can hold.
    for (const Case &c : {Case{1, 3}, Case{word, 12}, Case{token, 7}, Case{token, 255}}) {
        // Emptied for each case, because the reports are then addressed by position: 0 is the
        // write and 3 the enquiry, the fourth call.
        reports.clear();
        uint16_t n = 9;
        char buffer[4];
        void *pData = nullptr;
        EXPECT_EQ(write(c.id, c.field, &byte, 1, &n), 0x89203E0Du);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, c.id, c.field, 4, buffer, &n), 0x89203E0Du);
        EXPECT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, c.id, c.field, &pData, &n), 0x89203E0Du);
        EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, c.id, c.field, &n), 0x89203E0Du);
        ASSERT_EQ(reports.size(), 4u);
        EXPECT_EQ(reports[0].id, 20016u);
        EXPECT_EQ(reports[0].pairs, (std::vector<std::pair<std::string, std::string>>{
                                        {"method", "LD_writeField"},
                                        {"recordType", std::to_string(c.id == 1 ? 1 : c.id == word ? 2 : 3)},
                                        {"record", std::to_string(c.id)},
                                        {"fieldID", std::to_string(c.field)}}));
        EXPECT_EQ(reports[3].pairs.front().second, "LD_enquireField");
    }
    // With the field set, the failures below can only come from the null pointers.
    ASSERT_EQ(writeText(word, LD_W_PHON, "abc"), kOk);
    reports.clear();
    uint16_t n = 0;
    void *pData = nullptr;
    char buffer[4];
    // Null data is refused here because the count is 2; with count 0 it would store an empty
    // value.
    EXPECT_EQ(ld->pfWriteField(hDb.pObj, hDb.tag, word, LD_W_PHON, 2, nullptr, &n), 0x89203E11u);
    EXPECT_EQ(ld->pfWriteField(hDb.pObj, hDb.tag, word, LD_W_PHON, 1, "z", nullptr), 0x89203E11u);
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_PHON, 3, nullptr, &n), 0x89203E11u);
    EXPECT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, word, LD_W_PHON, 3, buffer, nullptr), 0x89203E11u);
    EXPECT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, word, LD_W_PHON, nullptr, &n), 0x89203E11u);
    EXPECT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, word, LD_W_PHON, &pData, nullptr), 0x89203E11u);
    EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, word, LD_W_PHON, nullptr), 0x89203E11u);
    EXPECT_EQ(ld->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, nullptr), 0x89203E11u);
    EXPECT_EQ(ld->pfIsChanged(hDb.pObj, hDb.tag, nullptr), 0x89203E11u);
    // Nine refused calls, one report for each.
    EXPECT_EQ(reports.size(), 9u);
    // The write of "z" had valid data and lacked only the place for the count. It must be refused
    // before it touches the stored value.
    EXPECT_EQ(readText(word, LD_W_PHON), "abc");
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{word}));
}

// Keeps only the pointer, so the string must last until the write. Null is allowed and stands for
// a marker without a string.
PpMarker marker(uint32_t type, uint32_t curPos, const WChar *pString) {
    PpMarker m{};
    m.type = type;
    m.curPos = curPos;
    m.value.pString = const_cast<WChar *>(pString);
    return m;
}

// Reads up to the closing zero, so the pointer must not be null.
std::u16string wide(const WChar *p) { return std::u16string(reinterpret_cast<const char16_t *>(p)); }

TEST_F(LingDbOpenTest, MarkerStringsBelongToTheDatabase) {
    std::vector<PpMarker> markers;
    {
        // Held on the heap inside this block, so that the texts are gone before the database is
        // read. Had the write kept the pointers, the reads below would use freed memory.
        auto lang = std::make_unique<std::u16string>(u"latin");
        auto tn = std::make_unique<std::u16string>(u"spell");
        markers.push_back(marker(MARKER_SYNC, 0, nullptr));
        markers.push_back(marker(MARKER_SET_LANG, 3, reinterpret_cast<const WChar *>(lang->c_str())));
        markers.push_back(marker(MARKER_SET_TN, 5, reinterpret_cast<const WChar *>(tn->c_str())));
        markers.push_back(marker(MARKER_SET_VOICE, 6, nullptr));  // no string: an empty one
        PpMarker pause{};
        pause.type = MARKER_INSERT_PAUSE;
        pause.value.number = 250;
        markers.push_back(pause);
        uint16_t written = 0;
        ASSERT_EQ(write(1, LD_SE_MARKERS, markers.data(), static_cast<uint16_t>(markers.size()), &written), kOk);
        EXPECT_EQ(written, markers.size());
    }  // the caller's strings are freed here
    // Has more room than the five markers, so the count shows what was stored and not the size of
    // the buffer.
    std::vector<PpMarker> back(8);
    uint16_t n = 0;
    ASSERT_EQ(ld->pfReadField(hDb.pObj, hDb.tag, 1, LD_SE_MARKERS, 8, back.data(), &n), kOk);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(wide(back[1].value.pString), u"latin");
    EXPECT_EQ(back[1].curPos, 3u);
    EXPECT_EQ(wide(back[2].value.pString), u"spell");
    // The null string became an empty one, so readers of a string marker need no null check after
    // the write.
    ASSERT_NE(back[3].value.pString, nullptr);
    EXPECT_EQ(wide(back[3].value.pString), u"");
    EXPECT_EQ(back[4].value.number, 250u);
    // The copy handed out points at the database's strings.
    void *pData = nullptr;
    ASSERT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, 1, LD_SE_MARKERS, &pData, &n), kOk);
    // Both ways of reading give the same string address. The marker structures are copied, their
    // strings are not, so a reader must not free them.
    EXPECT_EQ(static_cast<PpMarker *>(pData)[1].value.pString, back[1].value.pString);
}

// --- Limits and growth ------------------------------------------------------------

TEST_F(LingDbOpenTest, RecordLimitByParameter) {
    // The sentence counts too: a limit of 3 leaves room for one word and one token.
    reopenWith({{"lingdbmaxrecords", 3}});
    EXPECT_EQ(child(LD_WORD_REC), 2);
    EXPECT_EQ(child(LD_TOKEN_REC), 3);
    uint16_t id = 9;
    EXPECT_EQ(ld->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id), 0x89203E10u);
    EXPECT_TRUE(reported(20019));
    EXPECT_EQ(id, 0);
    // Creating a sibling is held to the same limit as creating a child.
    EXPECT_EQ(ld->pfCreateNext(hDb.pObj, hDb.tag, 2, &id), 0x89203E10u);
    EXPECT_EQ(chain(LD_WORD_REC), (std::vector<uint16_t>{2}));
}

TEST_F(LingDbOpenTest, IdsStopAt65535) {
    // Large blocks keep the number of pool allocations small while tens of thousands of records
    // are made.
    reopenWith({{"lingdbrecpoolinitialsize", 1 << 20}, {"lingdbrecpoolgrowsize", 1 << 20}});
    uint16_t last = child(LD_WORD_REC);
    ResultCode rc = kOk;
    // Goes beyond the number of 16-bit ids, so the loop has to end by the failure and not by its
    // count.
    for (int i = 0; i < 70000 && rc_Ok(rc); ++i) {
        uint16_t id = 0;
        rc = ld->pfCreateNext(hDb.pObj, hDb.tag, last, &id);
        if (rc_Ok(rc)) last = id;
    }
    EXPECT_EQ(rc, 0x89203E10u);
    // The sentence has id 1 and the words 2 to 65535, which makes 65534 words. The last one is
    // found by that number.
    EXPECT_EQ(last, 65535);
    uint16_t id = 0;
    EXPECT_EQ(ld->pfFindNthRec(hDb.pObj, hDb.tag, LD_WORD_REC, 65534, &id), kOk);
    EXPECT_EQ(id, 65535);
}

// Small id table and pool: records past the first table and block keep
// their links and values.
TEST_F(LingDbOpenTest, GrowthPastTheFirstIdTableAndPoolBlock) {
    reopenWith({{"lingdbrecordinitialsize", 4},
                {"lingdbrecordgrowbysize", 3},
                {"lingdbrecpoolinitialsize", 256},
                {"lingdbrecpoolgrowsize", 512}});
    std::vector<uint16_t> words = {child(LD_WORD_REC)};
    for (int i = 0; i < 40; ++i) words.push_back(next(words.back()));
    // Written after all the records exist, when the id table has already moved several times, so a
    // stale address would show up as a wrong value.
    for (uint16_t w : words) ASSERT_EQ(writeText(w, LD_W_PHON, "phon-" + std::to_string(w)), kOk);
    // A piece larger than the growth size gets a block of its own.
    const std::string big(3000, 'b');
    // 3000 bytes against a growth size of 512.
    ASSERT_EQ(writeText(words[5], LD_W_MULTIPHON, big), kOk);
    EXPECT_EQ(chain(LD_WORD_REC), words);
    // Read again after the oversized block was added, which must not disturb the values stored
    // before it.
    for (uint16_t w : words) EXPECT_EQ(readText(w, LD_W_PHON), "phon-" + std::to_string(w));
    EXPECT_EQ(readText(words[5], LD_W_MULTIPHON), big);
    const std::vector<std::string> detail = tracesAt(5);
    // The first growth step: a table of 4 with a step of 3 becomes 7.
    EXPECT_NE(std::find(detail.begin(), detail.end(), "LINGDB LD_reallocSentRecList : Begin (from 4 to 7)"),
              detail.end());
    const LdPool &pool = static_cast<LingDb *>(hDb.pObj)->pool;
    EXPECT_GT(pool.blocks, 2u);
}

TEST_F(LingDbOpenTest, RecordsAndBlocksAreAlignedForAnyType) {
    // 100 is not a multiple of the usual strictest alignment, 16, so a pool that relied on its
    // block sizes would hand out badly aligned pieces.
    reopenWith({{"lingdbrecpoolinitialsize", 100}, {"lingdbrecpoolgrowsize", 100}});
    auto *pDb = static_cast<LingDb *>(hDb.pObj);
    uint16_t last = child(LD_TOKEN_REC);
    for (int i = 0; i < 12; ++i) {
        // Lengths from 1 to 5 leave the pool at uneven positions before the next piece is taken.
        ASSERT_EQ(writeText(last, LD_T_NORM, std::string(static_cast<size_t>(i % 5 + 1), 'n')), kOk);
        const PpMarker m = marker(MARKER_SET_LANG, 0, reinterpret_cast<const WChar *>(u"x"));
        ASSERT_EQ(write(1, LD_SE_MARKERS, &m, 1), kOk);
        void *pMarkers = nullptr;
        uint16_t n = 0;
        ASSERT_EQ(ld->pfReadDirectField(hDb.pObj, hDb.tag, 1, LD_SE_MARKERS, &pMarkers, &n), kOk);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pMarkers) % alignof(std::max_align_t), 0u);
        last = next(last);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lingdb_Record(pDb, last)) % alignof(std::max_align_t), 0u);
    }
}

// --- Requests and memory ----------------------------------------------------------

class LingDbRequestTest : public LingDbOpenTest {
protected:
    // One request's work: the API clears, the first stage resets, the stages
    // build tokens and words with fields.
    void runRequest(int words) {
        // The order matters, as reset refuses a database with records and clear leaves it without
        // the sentence that the writes below need. The count given is for the loop; one token and
        // one word are made before it. A failed assertion here ends this function only, and the
        // calling test goes on.
        ASSERT_EQ(ld->pfClear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(writeText(1, LD_SE_TEXT, std::string(200, 's')), kOk);
        uint16_t token = child(LD_TOKEN_REC);
        uint16_t word = child(LD_WORD_REC);
        for (int i = 0; i < words; ++i) {
            token = next(token);
            word = next(word);
            ASSERT_EQ(writeText(word, LD_W_PHON, "some transcription"), kOk);
            ASSERT_EQ(writeText(token, LD_T_NORM, "norm"), kOk);
        }
    }
};

TEST_F(LingDbRequestTest, SecondRequestReusesThePool) {
    runRequest(300);
    // The first request may allocate while the pool grows. From here on the counter must stay at
    // zero, because clear keeps the blocks for the next request.
    host.resetCounts();
    runRequest(300);
    EXPECT_EQ(host.requests(), 0);
    runRequest(100);  // a smaller one too
    EXPECT_EQ(host.requests(), 0);
    const LdPool &pool = static_cast<LingDb *>(hDb.pObj)->pool;
    // Makes sure that the pool had grown past its first block; otherwise the test would say
    // nothing about reusing the later ones.
    EXPECT_GT(pool.blocks, 1u);
}

// Every allocation of open and of a request fails in turn: a clean failure
// each time, nothing left allocated after the close.
TEST_F(LingDbRequestTest, EachAllocationFailsCleanly) {
    closeDb();
    // Small sizes spread the work over many allocations, which gives more places to fail.
    setParam("lingdbrecordinitialsize", 4);
    setParam("lingdbrecpoolinitialsize", 256);
    setParam("lingdbrecpoolgrowsize", 256);
    // Taken with the database closed, so that it can be compared after each round's close.
    const long before = host.outstanding();
    host.resetCounts();
    // A trial round without failures, run only to count the allocations. The loop then lets each
    // of them fail once.
    ASSERT_EQ(openDb(), kOk);
    runRequest(20);
    closeDb();
    const long total = host.requests();
    ASSERT_GT(total, 3);
    for (long k = 1; k <= total; ++k) {
        host.failNth(k);
        ResultCode rc = openDb();
        if (rc_Ok(rc)) {
            // Both are asserted and not added to the code, so they must succeed even when the
            // chosen failure is still to come.
            ASSERT_EQ(ld->pfClear(hDb.pObj, hDb.tag), kOk);
            ASSERT_EQ(ld->pfReset(hDb.pObj, hDb.tag), kOk);
            uint16_t id = 0;
            rc = ld->pfCreateChild(hDb.pObj, hDb.tag, LD_WORD_REC, 1, &id);
            for (int i = 0; i < 20 && rc_Ok(rc); ++i) {
                // The same variable is passed in as the position and out as the new record, so the
                // chain grows at its tail.
                rc = ld->pfCreateNext(hDb.pObj, hDb.tag, id, &id);
                if (rc_Ok(rc)) rc = writeText(id, LD_W_PHON, "some transcription");
            }
        } else {
            // A failed open has to leave a null handle, and closeDb then does nothing.
            EXPECT_EQ(hDb.pObj, nullptr) << k;
        }
        // Success is allowed, because this work is smaller than the trial round and may end before
        // the chosen allocation. Any failure must carry the out-of-memory code and not some later
        // error caused by it.
        EXPECT_TRUE(rc_Ok(rc) || rc == 0x8920200Au) << k << " " << std::hex << rc;
        closeDb();
        // Compared in every round, so a leak is tied to the allocation whose failure caused it.
        EXPECT_EQ(host.outstanding(), before) << k;
    }
    host.failNth(0);
}

TEST_F(LingDbOpenTest, FailedWritesKeepTheOldValue) {
    reopenWith({{"lingdbrecpoolinitialsize", 256}, {"lingdbrecpoolgrowsize", 256}});
    const uint16_t word = child(LD_WORD_REC);
    ASSERT_EQ(writeText(word, LD_W_PHON, "old"), kOk);
    ASSERT_EQ(ld->pfClearChanged(hDb.pObj, hDb.tag), kOk);
    host.failFrom(1);
    uint16_t written = 9;
    // 1000 bytes do not fit in the 256-byte blocks, so the write needs a new one and fails. The
    // old text can survive only because the space is obtained before the field is changed.
    EXPECT_EQ(write(word, LD_W_PHON, std::string(1000, 'n').data(), 1000, &written), 0x8920200Au);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(isChanged());
    EXPECT_EQ(readText(word, LD_W_PHON), "old");
    // Markers whose block fits but whose string does not.
    const std::u16string longString(300, u'x');
    // The 300 characters take 600 bytes, more than a block holds, while the marker itself is
    // small.
    const PpMarker m = marker(MARKER_SET_PHON, 0, reinterpret_cast<const WChar *>(longString.c_str()));
    EXPECT_EQ(write(1, LD_SE_MARKERS, &m, 1, &written), 0x8920200Au);
    uint16_t set = 9;
    EXPECT_EQ(ld->pfEnquireField(hDb.pObj, hDb.tag, 1, LD_SE_MARKERS, &set), kOk);
    // The field stays unset, so no reader can meet a marker whose string was never copied.
    EXPECT_EQ(set, 0);
    host.failNth(0);
}

TEST_F(LingDbOpenTest, BadHandles) {
    int other = 0;
    // A null object, the right object with a wrong tag, and a foreign object with tag 0.
    const HandlePair bad[] = {{nullptr, kTagLingDb}, {hDb.pObj, kTagLingDb + 1}, {&other, 0}};
    for (const HandlePair &b : bad) {
        uint16_t id = 0;
        uint32_t flag = 7;
        EXPECT_EQ(ld->common.pfObjClose(b.pObj, b.tag), kLdInvalidHandle);
        EXPECT_EQ(ld->common.pfObjReopen(b.pObj, b.tag), kLdInvalidHandle);
        EXPECT_EQ(ld->pfReset(b.pObj, b.tag), kLdInvalidHandle);
        EXPECT_EQ(ld->pfClear(b.pObj, b.tag), kLdInvalidHandle);
        EXPECT_EQ(ld->pfCreateChild(b.pObj, b.tag, LD_WORD_REC, 1, &id), kLdInvalidHandle);
        EXPECT_EQ(ld->pfFindNthRec(b.pObj, b.tag, LD_SENTENCE_REC, 1, &id), kLdInvalidHandle);
        EXPECT_EQ(ld->pfDeleteRec(b.pObj, b.tag, 2), kLdInvalidHandle);
        EXPECT_EQ(ld->pfDump(b.pObj, b.tag, 0, "t", 0), kLdInvalidHandle);
        EXPECT_EQ(ld->pfReserved2(b.pObj, b.tag), kLdInvalidHandle);
        // These two calls differ from the rest: on a bad handle they return success and do
        // nothing. The caller's flag keeps its 7, so a caller must give it a value beforehand.
        EXPECT_EQ(ld->pfIsChanged(b.pObj, b.tag, &flag), kOk);
        EXPECT_EQ(flag, 7u);
        EXPECT_EQ(ld->pfClearChanged(b.pObj, b.tag), kOk);
    }
    EXPECT_EQ(ld->common.pfObjReopen(hDb.pObj, hDb.tag), kOk);
    // Of the three reserved operations only the second works on a good handle; the others always
    // answer here with the code that an unsupported version gets.
    EXPECT_EQ(ld->pfReserved1(hDb.pObj, hDb.tag), 0x89202001u);
    EXPECT_EQ(ld->pfReserved2(hDb.pObj, hDb.tag), kOk);
    EXPECT_EQ(ld->pfReserved3(hDb.pObj, hDb.tag), 0x89202001u);
    // Bad handles are answered by the return code alone, without a report.
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace nlex
