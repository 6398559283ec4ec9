// The expansion and stage tests' context: the matching fixture with the
// stage's per-sentence buffers (expanded string, language map, marker input,
// expansion context, word arrays, scratch text), the identifiers "x" and
// "smp", and a scripted rule engine standing in for "FE_DEPES": each module
// a test names rewrites the input it is given into a text, a language layer
// and markers.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fe/depes_interface.h"
#include "fe/tokentn/textnormalizer.h"
#include "fe/tokentn/tokentn.h"
#include "fe/tokentn/tokmatch_fixture.h"

namespace nlex::test {

// Provides the surroundings in which expansion trees and the whole stage can run without the real
// rule engine. A test builds a tree with TreeBuilder, picks a sentence with useSentence, and
// expand evaluates the tree over a given match. Engine calls reach FakeDepes through the handle
// and table in obj: the text is set first, then markers, exec rewrites both, and the getters hand
// out the result. The tokens and addToken helpers read and extend the sentence's record chain in
// the linguistic database.
struct DepesOutput {
    std::string text;
    std::string layer1;            // empty: blanks
    std::vector<uint8_t> markers;  // empty: the input's
    // Any value but kOk makes exec return it before storing the output, so the text, layer and
    // markers stay as they were.
    ResultCode rc = kOk;
};

// What a scripted module makes of its input text and markers.
using DepesModule = std::function<DepesOutput(const std::string &, const std::vector<uint8_t> &)>;

// Input and output share the same members: whatever one module leaves behind is what the next exec
// call receives, which lets modules be chained. The handle's tag is ignored.
struct FakeDepes {
    std::map<std::string, DepesModule> modules;
    std::vector<std::string> calls;  // module names run, in order
    std::string text, layer1;
    std::vector<uint8_t> markers;
    // Returned for whichever layer is being set, before the stored state is touched.
    ResultCode setLayerRc = kOk;

    static FakeDepes *of(void *p) { return static_cast<FakeDepes *>(p); }
    static ResultCode setLayer(void *p, uint32_t, int32_t layer, const uint8_t *pText, uint16_t length) {
        FakeDepes *f = of(p);
        if (f->setLayerRc != kOk) return f->setLayerRc;
        // Writes to other layers are accepted but dropped, so layer1 holds blanks until a module
        // supplies something else.
        if (layer != 0) return kOk;
        // Setting the text also resets the rest to its length: three bytes give three blanks and
        // three zero markers. Markers must therefore be set after the text, or they are lost.
        f->text.assign(reinterpret_cast<const char *>(pText), length);
        f->layer1.assign(length, ' ');
        f->markers.assign(length, 0);
        return kOk;
    }
    static ResultCode getLayer(void *p, uint32_t, int32_t layer, uint8_t **ppText, uint16_t *pLength) {
        // The caller gets a pointer into the live string, not a copy. A later setLayer or exec can
        // change or move that storage.
        std::string &s = layer == 0 ? of(p)->text : of(p)->layer1;
        *ppText = reinterpret_cast<uint8_t *>(s.data());
        *pLength = static_cast<uint16_t>(s.size());
        return kOk;
    }
    static ResultCode setMarker(void *p, uint32_t, const uint8_t *pMarkers, int32_t length) {
        of(p)->markers.assign(pMarkers, pMarkers + length);
        return kOk;
    }
    static ResultCode getMarker(void *p, uint32_t, uint8_t **ppMarkers, uint16_t *pLength) {
        *ppMarkers = of(p)->markers.data();
        *pLength = static_cast<uint16_t>(of(p)->markers.size());
        return kOk;
    }
    static ResultCode exec(void *p, uint32_t, const char *pName) {
        FakeDepes *f = of(p);
        // Recorded before the look-up, so a module name that no test scripted still shows up in
        // the list.
        f->calls.emplace_back(pName);
        auto it = f->modules.find(pName);
        // An unscripted name is an error rather than a pass-through, so a misspelt module cannot
        // look like one that changes nothing.
        if (it == f->modules.end()) return 0x89702014u;
        DepesOutput out = it->second(f->text, f->markers);
        if (out.rc != kOk) return out.rc;
        f->text = out.text;
        f->layer1 = out.layer1.empty() ? std::string(out.text.size(), ' ') : out.layer1;
        // Input markers survive an empty output list only while their count fits the new text.
        // With three markers, a three-byte result keeps them, but a two-byte result without
        // markers leaves the list empty.
        if (!out.markers.empty() || f->markers.size() != out.text.size()) f->markers = out.markers;
        return kOk;
    }
};

// The initialisers are positional and must follow the member order of DepesInterface. Null slots
// have no fake behind them, so code under test must not call through them.
inline const DepesInterface kFakeDepesTable = {
    {{nullptr, nullptr}, nullptr, nullptr, nullptr, nullptr, nullptr},
    nullptr,
    nullptr,
    FakeDepes::setLayer,
    FakeDepes::getLayer,
    FakeDepes::exec,
    FakeDepes::setMarker,
    FakeDepes::getMarker,
    nullptr,
    nullptr,
    nullptr,
};

// Expansion trees built in the test.
struct TreeBuilder {
    // Deques keep existing elements in place when one is added at the end. Nodes point at each
    // other, at child arrays and at string data, and a vector that grew would leave those pointers
    // dangling, short strings included.
    std::deque<FunctionNode> nodes;
    std::deque<std::vector<FunctionNode *>> children;
    std::deque<std::string> texts;

    FunctionNode *node(uint32_t kind, uint16_t submatch, const char *pArgument = nullptr,
                       std::vector<FunctionNode *> kids = {}, const char *pLiteral = nullptr) {
        FunctionNode &n = nodes.emplace_back();
        n.kind = kind;
        n.submatchIndex = submatch;
        // The node points at the builder's own copy, so the caller's string may go away; the tree
        // lives as long as the builder.
        if (pArgument != nullptr) n.pArgument = texts.emplace_back(pArgument).data();
        if (pLiteral != nullptr) n.pLiteral = texts.emplace_back(pLiteral).data();
        // The list is moved into the builder before its address is taken, because the parameter
        // itself dies when the call returns.
        std::vector<FunctionNode *> &k = children.emplace_back(std::move(kids));
        n.ppChildren = k.empty() ? nullptr : k.data();
        // The count is narrowed to 8 bits, so a node can have at most 255 children.
        n.childCount = static_cast<uint8_t>(k.size());
        return &n;
    }
    FunctionNode *text(const char *pText) { return node(kTokentnKindStringTts, 0, pText); }
    FunctionNode *match(uint16_t m) { return node(kTokentnKindMatch, m); }
    FunctionNode *join(std::vector<FunctionNode *> kids) { return node(kTokentnKindNone, 0, nullptr, std::move(kids)); }
    FunctionNode *depes(const char *pLiteral, std::vector<FunctionNode *> kids) {
        return node(kTokentnKindDepes, 0, nullptr, std::move(kids), pLiteral);
    }
};

class TokentnStageTest : public TokMatchTest {
protected:
    void SetUp() override {
        TokMatchTest::SetUp();
        // These buffers are allocated through obj, so the base set-up must have run before this
        // loop.
        for (TokentnStrBuf *p : {&expanded, &langMap, &markerInput}) ASSERT_EQ(tokentn_StrBufInit(&obj, p), kOk);
        obj.pExpanded = &expanded;
        obj.pLangMap = &langMap;
        obj.pMarkerInput = &markerInput;
        obj.pExpansion = &expansion;
        // The engine is the fixture's own member, so there is nothing to close for it.
        obj.hDepes = HandlePair{&depes, 1};
        obj.pDepes = &kFakeDepesTable;
        obj.identifierCount = 2;
        obj.ppIdentifiers = identifiers;
        ASSERT_EQ(textnormalizer_ObjOpen(&obj), kOk);
    }
    void TearDown() override {
        // Frees go through obj and therefore come before the base class takes it down.
        for (TokentnStrBuf *p : {&expanded, &langMap, &markerInput}) tokentn_StrBufFree(&obj, p);
        tokentn_FreeWordArrays(&obj, &words);
        // The identifier array belongs to the fixture, so obj is detached from it instead of
        // freeing it.
        obj.ppIdentifiers = nullptr;
        obj.identifierCount = 0;
        TokMatchTest::TearDown();
    }

    // The sentence as setSentence makes it, with the stage's word arrays
    // and scratch text.
    void useSentence(const std::string &text) {
        setSentence(text);
        // Arrays of an earlier sentence go first, which allows several calls in one test. On the
        // first call the structure is still zeroed.
        tokentn_FreeWordArrays(&obj, &words);
        obj.wordCount = static_cast<uint16_t>(tokentn_WordCount(text.c_str(), static_cast<uint32_t>(text.size())));
        ASSERT_EQ(tokentn_CreateWordArrays(&obj, &words, obj.wordCount), kOk);
        obj.pWords = &words;
        // One byte more than the text leaves room for a terminator. The pointer is taken after the
        // assignment, which may move the string's storage.
        scratch.assign(text.size() + 1, '\0');
        obj.pScratch = scratch.data();
    }

    // Evaluates `pTree` over the match (span, submatches) of the sentence
    // with fresh word starts; gives the text and the language map.
    ResultCode expand(const FunctionNode *pTree, MatchSpan span, std::vector<MatchSpan> submatches,
                      std::string *pText, std::string *pMap) {
        // A fresh body drops the submatches of an earlier call. The caller must not pass more than
        // the body's array can hold, since the loop does not check.
        body = MatchBody{};
        body.submatchCount = static_cast<uint8_t>(submatches.size());
        for (size_t i = 0; i < submatches.size(); ++i) body.submatches[i] = submatches[i];
        range = span;
        tokentn_SetWordStarts(&obj, static_cast<uint32_t>(span.start), static_cast<uint32_t>(span.end));
        expansion = ExpansionContext{};
        expansion.pRange = &range;
        expansion.pBody = &body;
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in
        // a function that returns a result code.
        EXPECT_EQ(tokentn_StrBufReset(&obj, &expanded), kOk);
        EXPECT_EQ(tokentn_StrBufReset(&obj, &langMap), kOk);
        // The two buffers are copied out whatever the code says, so a test can also look at what a
        // failed expansion left.
        const ResultCode rc = applyExpansion(&obj, pTree, &expanded, &langMap);
        *pText = expanded.pData;
        *pMap = langMap.pData;
        return rc;
    }

    std::vector<uint16_t> positions() const {
        return std::vector<uint16_t>(words.pPositions, words.pPositions + words.count);
    }

    // The token records of the sentence: "type from,to" and, when set,
    // " tag", " =norm", " [mrk...]" and " map<...>".
    std::vector<std::string> tokens() {
        // A record of type 6 over 0,2 with tag "letters" and norm "w" becomes "6 0,2 letters =w".
        // An empty chain gives an empty list.
        std::vector<std::string> out;
        uint16_t id = 0;
        if (LD_enquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id) != kOk) return out;
        while (id != 0) {
            uint32_t type = 0;
            uint16_t from = 0, to = 0, read = 0;
            LD_readField(hDb.pObj, hDb.tag, id, LD_T_TYPE, 1, &type, &read);
            LD_readField(hDb.pObj, hDb.tag, id, LD_T_FROMPOS, 1, &from, &read);
            LD_readField(hDb.pObj, hDb.tag, id, LD_T_TOPOS, 1, &to, &read);
            std::string s = std::to_string(type) + " " + std::to_string(from) + "," + std::to_string(to);
            char text[1100];
            // Optional fields are recognised by a successful read. strnlen stops at the terminator
            // or at the count read, whichever comes first, so an unterminated value is not
            // overrun.
            if (LD_readField(hDb.pObj, hDb.tag, id, LD_T_TNTAG, sizeof text, text, &read) == kOk)
                s += " " + std::string(text, strnlen(text, read));
            if (LD_readField(hDb.pObj, hDb.tag, id, LD_T_NORM, sizeof text, text, &read) == kOk)
                s += " =" + std::string(text, strnlen(text, read));
            uint16_t marks[64];
            // The capacity here is counted in 16-bit elements, not in bytes as for the texts.
            if (LD_readField(hDb.pObj, hDb.tag, id, LD_T_MRK, 64, marks, &read) == kOk) {
                s += " [";
                for (uint16_t i = 0; i < read; ++i) s += (i != 0 ? " " : "") + std::to_string(marks[i]);
                s += "]";
            }
            if (LD_readField(hDb.pObj, hDb.tag, id, LD_T_LANGMAP, sizeof text, text, &read) == kOk)
                s += " map<" + std::string(text, strnlen(text, read)) + ">";
            out.push_back(s);
            if (LD_next(hDb.pObj, hDb.tag, id, &id) != kOk) break;
        }
        return out;
    }

    // A token record appended at the end of the chain.
    uint16_t addToken(uint32_t type, uint16_t from, uint16_t to, const char *pTag = nullptr) {
        uint16_t id = 0, last = 0, next = 0;
        EXPECT_EQ(LD_enquireChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &id), kOk);
        // Walks to the record without a successor. If the chain is empty, last stays 0 and the new
        // record is made as the first child below.
        for (last = id; last != 0 && LD_next(hDb.pObj, hDb.tag, last, &next) == kOk && next != 0;) last = next;
        uint16_t created = 0, written = 0;
        if (last == 0) {
            EXPECT_EQ(LD_createChild(hDb.pObj, hDb.tag, LD_TOKEN_REC, 1, &created), kOk);
        } else {
            EXPECT_EQ(LD_createNext(hDb.pObj, hDb.tag, last, &created), kOk);
        }
        EXPECT_EQ(LD_writeField(hDb.pObj, hDb.tag, created, LD_T_TYPE, 1, &type, &written), kOk);
        EXPECT_EQ(LD_writeField(hDb.pObj, hDb.tag, created, LD_T_FROMPOS, 1, &from, &written), kOk);
        EXPECT_EQ(LD_writeField(hDb.pObj, hDb.tag, created, LD_T_TOPOS, 1, &to, &written), kOk);
        // The written length includes the terminator; without a tag the field stays unset and
        // tokens leaves it out.
        if (pTag != nullptr) {
            EXPECT_EQ(LD_writeField(hDb.pObj, hDb.tag, created, LD_T_TNTAG,
                                    static_cast<uint16_t>(std::strlen(pTag) + 1), pTag, &written),
                      kOk);
        }
        return created;
    }

    TokentnStrBuf expanded{}, langMap{}, markerInput{};
    ExpansionContext expansion{};
    TokentnWordArrays words{};
    std::string scratch;
    MatchBody body{};
    MatchSpan range{};
    FakeDepes depes;
    TreeBuilder tree;
};

}  // namespace nlex::test
