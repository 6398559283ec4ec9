// The matching tests' context: the token-normalisation data fixture with a
// lexicon service over a compiled system dictionary, a linguistic database
// holding the sentence and its basic tokens, the regular-expression wrapper,
// and the normaliser's match store, rule runner, buffers and clash arrays.
// runRule sets up one rule run as the stage does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dictc/dictc.h"
#include "engine/lingdb.h"
#include "fe/tokentn/fe_runtimedata.h"
#include "fe/tokentn/functionmap.h"
#include "fe/tokentn/strbuf.h"
#include "fe/tokentn/tokenizer.h"
#include "fe/tokentn/tokentn_fixture.h"
#include "lexicon/fe_dctlkp.h"
#include "runtime/objc.h"
#include "runtime/pcrewrap.h"

namespace nlex::test {

using DictEntries = std::vector<std::pair<std::string, std::string>>;

// A self-contained copy of one stored match. The token name and expansions are held as text, not
// as references into rule data or buffers, so a test can write the expected value as a literal and
// the copy stays valid after later runs change the buffers.
struct Stored {
    int start, end;
    std::string token;
    std::vector<std::pair<int, int>> submatches;
    std::vector<std::string> expansions;
    // Submatches and expansions compare as vectors, so their order counts as well as their
    // contents.
    bool operator==(const Stored &o) const {
        return start == o.start && end == o.end && token == o.token && submatches == o.submatches &&
               expansions == o.expansions;
    }
};

// Calls build on each other: SetUp opens the services, setUpData loads the rules and opens the
// lexicon, setSentence needs that lexicon to cut tokens, runRule needs the sentence, and stored
// reads back what the runs left in the match list.
class TokMatchTest : public TokentnDataTest {
protected:
    void SetUp() override {
        TokentnDataTest::SetUp();
        recorder.level = kLogLevelDetail2;
        context->pLogger->maxLevel = kLogLevelDetail2;
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pObjects), kOk);
        ASSERT_EQ(lingdb_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hDb), kOk);
        const ComponentInterface *pIface = nullptr;
        ASSERT_EQ(lingdb_GetInterface(1, &pIface), kOk);
        ObjcRecord db{kObjcKindComponent, &lingdb_Ops(pIface)->common, hDb, 0, 0};
        ASSERT_EQ(objc_RegisterObject(context->pObjects, "LINGDB", &db), kOk);
        ASSERT_EQ(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &obj.hPcre), kOk);
        ASSERT_EQ(pcrewrap_Init(obj.hPcre, 10, 50), kOk);
        ASSERT_EQ(fe_functionmap_ObjOpen(&obj), kOk);
        ASSERT_EQ(fe_runtimedata_ObjOpen(&obj), kOk);
        ASSERT_EQ(tokenizer_ObjOpen(&obj), kOk);
        // The buffers and clash arrays are members of the fixture and obj receives only their
        // addresses, so TearDown has to free them itself.
        for (TokentnStrBuf *p : {&checkResult, &lookupKey, &wordCopy, &currentExpansion, &expansionList})
            ASSERT_EQ(tokentn_StrBufInit(&obj, p), kOk);
        obj.pCheckResult = &checkResult;
        obj.pLookupKey = &lookupKey;
        obj.pWordCopy = &wordCopy;
        obj.pCurrentExpansion = &currentExpansion;
        obj.pExpansionList = &expansionList;
        obj.pFunctionContext = &functionContext;
        ASSERT_EQ(tokentn_CreateClashList(&obj, &clashList), kOk);
        ASSERT_EQ(tokentn_CreateClashValues(&obj, &clashValues), kOk);
        obj.pClashList = &clashList;
        obj.pClashValues = &clashValues;
        obj.hDatabase = hDb;
    }
    void TearDown() override {
        tokentn_FreeClashList(&obj, &clashList);
        tokentn_FreeClashValues(&obj, &clashValues);
        for (TokentnStrBuf *p : {&checkResult, &lookupKey, &wordCopy, &currentExpansion, &expansionList})
            tokentn_StrBufFree(&obj, p);
        if (obj.pTokenizer != nullptr) {
            EXPECT_EQ(tokenizer_ObjClose(&obj), kOk);
        }
        EXPECT_EQ(fe_runtimedata_ObjClose(&obj), kOk);
        EXPECT_EQ(fe_functionmap_ObjClose(&obj), kOk);
        EXPECT_EQ(pcrewrap_DeInit(obj.hPcre), kOk);
        EXPECT_EQ(pcrewrap_ObjClose(obj.hPcre), kOk);
        // Only setUpData opens the lexicon, so a test that never calls it has nothing to close
        // here.
        if (obj.hDctLkp.pObj != nullptr) {
            EXPECT_EQ(fe_dctlkp_ObjClose(obj.hDctLkp.pObj, obj.hDctLkp.tag), kOk);
        }
        // The database leaves the registry before it is closed, so the registry never holds a
        // record with a dead handle.
        EXPECT_EQ(objc_UnregisterObject(context->pObjects, "LINGDB"), kOk);
        EXPECT_EQ(lingdb_ObjClose(hDb.pObj, hDb.tag), kOk);
        EXPECT_EQ(objc_ObjClose(context->pObjects), kOk);
        // Cleared so that the base class's TearDown does not find a pointer to the closed
        // registry.
        context->pObjects = nullptr;
        TokentnDataTest::TearDown();
    }

    // Loads the rules and opens the lexicon over "fecfg" and the given
    // dictionaries (fields separated by '|').
    void setUpData(const std::string &rules, const std::vector<std::pair<std::string, DictEntries>> &dicts = {}) {
        dictc::Options options;
        options.separator = '|';
        // "fecfg" is present even when the test passes no dictionaries. All of them are compiled
        // together into one package entry.
        std::vector<dictc::Dictionary> all{{"fecfg", {{"punc", ".,;!?"}}, options}};
        for (const auto &[name, entries] : dicts) all.push_back({name, entries, options});
        dictc::Entry entry;
        std::string error;
        ASSERT_TRUE(dictc::compile(all, {}, &entry, &error)) << error;
        // The package has to be in place before loadData and the lexicon's open, which both come
        // after it.
        usePackage({{"tokentn_smp", compiledSource(parsedSource(rules))}, {"sysdct_smp", entry.bytes}});
        ASSERT_EQ(loadData(), kOk);
        // The lambda runs only when the assertion fails; it lists the ids of the recorded errors
        // in the failure message.
        ASSERT_EQ(fe_dctlkp_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &obj.hDctLkp), kOk) << [&] {
            std::string ids;
            for (const auto &e : errors) ids += std::to_string(e.id) + " ";
            return ids;
        }();
    }

    // The sentence and its basic tokens, cut by the lexicon service.
    void setSentence(const std::string &text) {
        // Kept in a member because obj.pSentenceText points into it below; the argument may be a
        // temporary. The pointer holds until the next setSentence.
        sentence = text;
        ASSERT_EQ(LD_clear(hDb.pObj, hDb.tag), kOk);
        ASSERT_EQ(LD_reset(hDb.pObj, hDb.tag), kOk);
        uint16_t written = 0;
        // The field size counts the terminating NUL, so "ab 12" is written with size 6 while
        // sentenceLength becomes 5. The cast to 16 bits limits a sentence to 65534 bytes.
        ASSERT_EQ(LD_writeField(hDb.pObj, hDb.tag, 1, LD_SE_TEXT, static_cast<uint16_t>(text.size() + 1),
                                text.c_str(), &written),
                  kOk);
        ASSERT_EQ(fe_dctlkp_Tokenize(obj.hDctLkp.pObj, obj.hDctLkp.tag, hDb.pObj, hDb.tag, nullptr, 0), kOk);
        obj.pSentenceText = sentence.c_str();
        obj.sentenceLength = static_cast<uint32_t>(sentence.size());
    }

    // Runs item `item` of priority list `list` of domain data block `block`,
    // found in domain `domain`, at `from`, with the domain active up to
    // `rangeEnd`, as the stage does.
    ResultCode runRule(uint16_t block, uint16_t domain, uint16_t list, uint16_t item, int32_t from,
                       int32_t rangeEnd) {
        PriorityList *pList = nullptr;
        EXPECT_EQ(blockData_GetPriorityList(&obj, block, list, &pList), kOk);
        // EXPECT_EQ does not leave the function, so a failed look-up has to be stopped here before
        // the list is dereferenced. An item past the end gives the same error.
        if (pList == nullptr || item >= pList->count) return kTokentnErrInvalidArg;
        const TokenRef *pRef = &pList->pItems[item];
        CalloutContext *pCallout = obj.pTokenizer->pCallout;
        MatchContext *pMatch = pCallout->pMatch;
        uint32_t trigger = 0;
        const char *pName = nullptr;
        EXPECT_EQ(blockData_GetRuleInfo(&obj, pRef, &pCallout->pPattern, &pCallout->patternSize,
                                        &pCallout->submatches, &pName, &trigger),
                  kOk);
        // Zeroing the counts empties both arrays; entries of an earlier run may remain in them but
        // are not read.
        pMatch->pBody->submatchCount = 0;
        pMatch->pBody->expansionCount = 0;
        pMatch->pBody->pTokenRef = pRef;
        pMatch->pBody->domainBlock = block;
        pMatch->pBody->domainNumber = domain;
        pMatch->pText = obj.pSentenceText;
        pMatch->pTokenName = pName;
        pMatch->submatches = pCallout->submatches;
        pMatch->rangeStart = from;
        pMatch->rangeEnd = rangeEnd;
        pMatch->error = kOk;
        pMatch->validated = 0;
        pCallout->pTokenName = pName;
        // The subject is the whole sentence, not the active range. With 12 bytes, from 4 and
        // rangeEnd 9, matching starts at 4 on a subject of length 12, and the limit 9 travels
        // separately in rangeEnd.
        pCallout->subjectLength = obj.sentenceLength;
        pCallout->startOffset = static_cast<uint32_t>(from);
        pCallout->rangeEnd = rangeEnd;
        pCallout->pTokenRef = pRef;
        pCallout->pStartBytes = useStartBytes ? blockData_GetRuleStartBytes(&obj, pRef) : nullptr;
        // Anchored, the pattern matches exactly at startOffset or not at all; it does not search
        // further along the sentence.
        pCallout->options = kPcreAnchored;
        const ResultCode rc = tokenizer_ApplyRule(&obj, pCallout);
        *pMatch->pPending = MatchSpan{0, 0};
        pMatch->validated = 0;
        return rc;
    }

    // Copies the match list in link order, from pHead on, and leaves it unchanged, so it can be
    // called between runs.
    std::vector<Stored> stored() {
        std::vector<Stored> out;
        for (MatchRecord *p = obj.pRuntime->pHead; p != nullptr; p = p->pNext) {
            Stored s{p->span.start, p->span.end, "", {}, {}};
            const char *pName = nullptr;
            // A record without a token reference gets an empty name.
            if (p->body.pTokenRef != nullptr) {
                EXPECT_EQ(blockData_GetTokenName(&obj, p->body.pTokenRef, &pName), kOk);
            }
            s.token = pName != nullptr ? pName : "";
            for (int i = 0; i < p->body.submatchCount; ++i)
                s.submatches.emplace_back(p->body.submatches[i].start, p->body.submatches[i].end);
            // An expansion is an offset into the shared list buffer, read up to its NUL: with
            // "one", NUL, "two", NUL in the buffer, offsets 0 and 4 give "one" and "two".
            for (int i = 0; i < p->body.expansionCount; ++i)
                s.expansions.emplace_back(expansionList.pData + p->body.expansions[i].offset);
            out.push_back(s);
        }
        return out;
    }

    HandlePair hDb{};
    bool useStartBytes = false;  // runs skip bytes a rule cannot begin with, as the stage's do
    std::string sentence;
    TokentnStrBuf checkResult{}, lookupKey{}, wordCopy{}, currentExpansion{}, expansionList{};
    TokentnFunctionContext functionContext{};
    TokentnClashList clashList{};
    TokentnClashValues clashValues{};
};

// Lets GoogleTest print a mismatch readably, for example {0,5 num [(0,2)] ["two"]} for a match
// over bytes 0 to 5 with one submatch and one expansion.
inline std::ostream &operator<<(std::ostream &out, const Stored &s) {
    out << "{" << s.start << "," << s.end << " " << s.token << " [";
    for (auto [a, b] : s.submatches) out << "(" << a << "," << b << ")";
    out << "] [";
    for (const auto &e : s.expansions) out << "\"" << e << "\"";
    return out << "]}";
}

}  // namespace nlex::test
