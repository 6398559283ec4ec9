// Decision-tree G2P node: creation, parameters, word messages in and
// transcription messages out, and trees grown by the trainer transcribing
// their own words.
#include "dtree/dtg2p.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "dtree_fixture.h"

namespace nlex::test {
namespace {

// Costs and parameter values the tests below rely on: "a" reads as "a" at cost 0 or "b" at cost
// 20, "ch" as "tS", "c" as "k", and the last leaf gives "b". Apart from the two flags set to 1,
// the parameter values all differ, so a value read back under the wrong id shows.
const char *const kTree =
    "graphemes # a b ch c\nphonemes a b tS k\nparam transcriptions 2\nparam threshold 30\nparam histogram 7\n"
    "param bins 4\nparam beam 40\nparam keeprepeats 1\nparam keepduplicates 1\nparam variantthreshold 9\n"
    "param variantstep 3\ntree\n(cur a [0 a | 20 b] (cur ch [0 tS] (cur c [0 k] [0 b])))\n";

class DtG2PTest : public DtreeTest {
protected:
    std::vector<NodeParam> allParams(G2PNode *pNode) {
        std::vector<NodeParam> p;
        // Each value starts as 0xDEAD, so an id that the node leaves unwritten stands out in the
        // comparison. The pairs are in id order, which lets callers index the result by id.
        for (uint32_t id = 0; id <= 8; ++id) p.push_back({id, 0xDEAD});
        EXPECT_EQ(dtg2p_GetParamList(&pNode->base, p.data(), static_cast<uint32_t>(p.size())), kErrNone);
        return p;
    }
    static std::vector<uint32_t> values(const std::vector<NodeParam> &p) {
        std::vector<uint32_t> v;
        for (const NodeParam &x : p) v.push_back(x.value);
        return v;
    }
};

TEST_F(DtG2PTest, TakesItsParametersFromTheTree) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    // The order is that of the ids, not of the lines in the source: variantthreshold (9) and
    // variantstep (3) are ids 5 and 6 and come before the two flags.
    EXPECT_EQ(values(allParams(pNode)), (std::vector<uint32_t>{2, 30, 7, 4, 40, 9, 3, 1, 1}));
}

TEST_F(DtG2PTest, KnowsParameterIdsZeroToEight) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    const NodeClass *pClass = obj_ClassAs<NodeClass>(&pNode->base.base);
    for (uint32_t id = 0; id <= 8; ++id) EXPECT_TRUE(pClass->IsValidParamId(&pNode->base, id)) << id;
    EXPECT_FALSE(pClass->IsValidParamId(&pNode->base, 9));
    EXPECT_FALSE(pClass->IsValidParamId(&pNode->base, 0xFFFFFFFF));
    EXPECT_TRUE(pClass->Accepts(&pNode->base, kMsgTypeWord));
    EXPECT_FALSE(pClass->Accepts(&pNode->base, kMsgTypeTranscription));
    EXPECT_EQ(obj_ClassAs<ClassDescriptor>(&pNode->base.base)->GetSuper(), node_GetClass());
}

TEST_F(DtG2PTest, AnUnknownIdFailsAndTheOtherPairsAreStillApplied) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    const std::vector<uint32_t> before = values(allParams(pNode));
    const NodeParam unknown[] = {{9, 1}};
    EXPECT_EQ(dtg2p_SetParamList(&pNode->base, unknown, 1), kErrInvalidData);
    EXPECT_EQ(values(allParams(pNode)), before);
    // The unknown id comes first on purpose: id 0 is still set to 3 although the error has already
    // arisen, and the call reports that error at the end. Reading behaves the same way, with the
    // bad pair in the middle.
    const NodeParam mixed[] = {{9, 1}, {0, 3}};
    EXPECT_EQ(dtg2p_SetParamList(&pNode->base, mixed, 2), kErrInvalidData);
    EXPECT_EQ(allParams(pNode)[0].value, 3u);
    NodeParam read[] = {{4, 0}, {12, 77}, {0, 0}};
    EXPECT_EQ(dtg2p_GetParamList(&pNode->base, read, 3), kErrInvalidData);
    EXPECT_EQ(read[0].value, 40u);
    EXPECT_EQ(read[2].value, 3u);
}

TEST_F(DtG2PTest, ParametersReadBackAsTheyActWithThresholdAndWidthIn16Bits) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    std::vector<NodeParam> set;
    // Each value has a bit above the low 16, which shows which parameters are cut. Id 1 is given
    // 0x1000B and reads back as 11, id 4 is given 0x1000E and reads back as 14; the others keep
    // all their bits.
    for (uint32_t id = 0; id <= 8; ++id) set.push_back({id, 0x10000u + id + 10});
    // The bin count has an upper limit, so it gets a value that is accepted in place of 0x1000D;
    // otherwise the whole call would not return kErrNone.
    set[kDtgBins].value = 300;
    ASSERT_EQ(dtg2p_SetParamList(&pNode->base, set.data(), static_cast<uint32_t>(set.size())), kErrNone);
    EXPECT_EQ(values(allParams(pNode)), (std::vector<uint32_t>{0x1000A, 11, 0x1000C, 300, 14, 0x1000F, 0x10010,
                                                               0x10011, 0x10012}));
    // Too many bins is refused and keeps the count; 0 bins is recorded.
    const NodeParam tooMany[] = {{kDtgBins, kDtMaxBins + 1}};
    EXPECT_EQ(dtg2p_SetParamList(&pNode->base, tooMany, 1), kErrInvalidArg);
    EXPECT_EQ(allParams(pNode)[kDtgBins].value, 300u);
    setParam(pNode, kDtgBins, 0);
    EXPECT_EQ(allParams(pNode)[kDtgBins].value, 0u);
}

TEST_F(DtG2PTest, TurnsAWordIntoScoredTranscriptionMessages) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    // With the tree's variant threshold of 9 in force, the reading at cost 20 would not come out;
    // 0 lifts that limit.
    setParam(pNode, kDtgVariantThreshold, 0);
    // "ch" is tried before "c": the grapheme list's order decides.
    EXPECT_EQ(transcribe(pNode, "chac"), (std::vector<DtResult>{{"tSak", 0}, {"tSbk", 20}}));
    Message *pMsg = nullptr;
    ASSERT_EQ(msg_Create(&alloc, &alloc, "ab", 2, kMsgTypeWord, 0, &pMsg), kErrNone);
    PtrQueue queue{};
    ASSERT_EQ(PtrQueue_Init(&queue, &alloc, 4, 4), kErrNone);
    ASSERT_EQ(dtg2p_Process(&pNode->base, pMsg, &queue), kErrNone);
    ASSERT_EQ(PtrQueue_Size(&queue), 2u);
    auto *pOut = static_cast<Message *>(PtrQueue_Front(&queue));
    EXPECT_EQ(pOut->length, 4u);  // "ab" and two NULs
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pOut->pData), 4), std::string("ab\0\0", 4));
    // The queue holds bare pointers and the messages are the caller's to delete, so each one is
    // deleted before its pointer is popped. pOut points at the front message and must not be used
    // after this loop.
    while (!PtrQueue_IsEmpty(&queue)) {
        msg_Delete(&alloc, static_cast<Message *>(PtrQueue_Front(&queue)));
        PtrQueue_Pop(&queue);
    }
    PtrQueue_Destroy(&queue.base);
    msg_Delete(&alloc, pMsg);
}

// Runs are found by their first character taken as a signed byte, so bytes
// above 0x7F sort before the letters and are still found.
TEST_F(DtG2PTest, GraphemesBeginningWithHighBytesAreFound) {
    // "\xe9" "e" is listed before "\xe9", so it is tried first.
    G2PNode *pNode = makeNode("graphemes # a \xe9" "e \xe9 b\nphonemes a e E b\ntree\n"
                              "(cur a [0 a] (cur \xe9 [0 e] (cur \xe9" "e [0 E] [0 b])))\n");
    ASSERT_NE(pNode, nullptr);
    // The literals are split because a hex escape takes in all hex digits that follow it, and a, b
    // and e are such digits. The word divides into b, 0xE9, a and 0xE9 with e, which read as b, e,
    // a and E.
    EXPECT_EQ(texts(pNode, "b\xe9" "a\xe9" "e"), (std::vector<std::string>{"beaE"}));
    // Five graphemes begin with four different characters: #, a, 0xE9 and b. The run for 0xE9
    // covers graphemes 2 and 3, hence the index 2 in the first entry.
    EXPECT_EQ(pNode->pModel->graphemes.firstCount, 4u);
    EXPECT_EQ(pNode->pModel->graphemes.pFirstChars[0].index, 2u);  // 0xE9 is negative
}

TEST_F(DtG2PTest, NumberOfTranscriptionsBoundsTheQueue) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    setParam(pNode, kDtgVariantThreshold, 0);
    struct Case {
        uint32_t n;
        size_t queued;
    };
    // The word "aa" has the readings "aa" at 0, and "ab" and "ba" at 20 each, so three are left
    // however many are asked for. The largest 32-bit count checks that a huge request does no
    // harm, and 0 queues nothing without an error.
    for (const Case &c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{100, 3}, Case{0xFFFFFFFF, 3}}) {  // "bb" (40) is beyond the threshold
        setParam(pNode, kDtgTranscriptions, c.n);
        EXPECT_EQ(transcribe(pNode, "aa").size(), c.queued) << c.n;
    }
}

TEST_F(DtG2PTest, EmptyAndUnknownWordsQueueNothing) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    // Starts as an error, so that the kErrNone expected for the empty word must really have been
    // reported.
    EngineError e = kErrInvalidArg;
    EXPECT_TRUE(transcribe(pNode, "", &e).empty());
    EXPECT_EQ(e, kErrNone);
    EXPECT_TRUE(transcribe(pNode, "abx", &e).empty());
    EXPECT_EQ(e, kErrInvalidData);
    EXPECT_TRUE(transcribe(pNode, "h", &e).empty());  // 'h' begins no grapheme
    EXPECT_EQ(e, kErrInvalidData);
    // One result although the tree allows two: the variant threshold of 9 is still in force here
    // and keeps out "b" at cost 20.
    EXPECT_EQ(transcribe(pNode, "a", &e).size(), 1u);  // still usable
}

// A word whose NUL is not inside the message is refused unread.
TEST_F(DtG2PTest, AWordWithoutItsNulInsideTheMessageIsRefused) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    uint8_t text[3] = {'a', 'b', 'a'};
    // Built by hand around a local array so that no NUL is supplied; neither the message nor its
    // text may be passed to msg_Delete.
    Message msg{&alloc, text, 3, kMsgTypeWord, 0, 0};
    PtrQueue queue{};
    ASSERT_EQ(PtrQueue_Init(&queue, &alloc, 4, 4), kErrNone);
    EXPECT_EQ(dtg2p_Process(&pNode->base, &msg, &queue), kErrInvalidArg);
    EXPECT_TRUE(PtrQueue_IsEmpty(&queue));
    // A message of length 0 has no NUL either, but it counts as an empty word and ends without an
    // error.
    msg.length = 0;
    EXPECT_EQ(dtg2p_Process(&pNode->base, &msg, &queue), kErrNone);
    EXPECT_TRUE(PtrQueue_IsEmpty(&queue));
    PtrQueue_Destroy(&queue.base);
}

TEST_F(DtG2PTest, AFullQueueFailsAndKeepsWhatWasQueued) {
    G2PNode *pNode = makeNode(kTree);
    ASSERT_NE(pNode, nullptr);
    setParam(pNode, kDtgVariantThreshold, 0);
    Message *pMsg = nullptr;
    ASSERT_EQ(msg_Create(&alloc, &alloc, "a", 1, kMsgTypeWord, 0, &pMsg), kErrNone);
    PtrQueue queue{};
    // Room for one pointer and no growth. The word "a" has two readings once the variant threshold
    // is lifted, so the second push fails while the first message stays queued and is still the
    // caller's to delete.
    ASSERT_EQ(PtrQueue_Init(&queue, &alloc, 1, 0), kErrNone);
    EXPECT_EQ(dtg2p_Process(&pNode->base, pMsg, &queue), kErrUnsupported);
    EXPECT_EQ(PtrQueue_Size(&queue), 1u);
    msg_Delete(&alloc, static_cast<Message *>(PtrQueue_Front(&queue)));
    PtrQueue_Pop(&queue);
    PtrQueue_Destroy(&queue.base);
    msg_Delete(&alloc, pMsg);
}

TEST_F(DtG2PTest, ANodeWithoutATreeHoldsNAndProcessesNothing) {
    G2PNode *pNode = nullptr;
    ASSERT_EQ(dtg2p_Create(&alloc, &alloc, nullptr, nullptr, 0, nullptr, &pNode), kErrNone);
    nodes.push_back(pNode);
    setParam(pNode, kDtgTranscriptions, 4);
    NodeParam p[] = {{0, 0}, {1, 0}};
    // Only the number of transcriptions is kept in the node itself. Id 0 therefore reads back as 4
    // without a tree, while id 1 makes the call fail.
    EXPECT_EQ(dtg2p_GetParamList(&pNode->base, p, 2), kErrInvalidArg);
    EXPECT_EQ(p[0].value, 4u);
    EngineError e = kErrNone;
    EXPECT_TRUE(transcribe(pNode, "a", &e).empty());
    EXPECT_EQ(e, kErrInvalidArg);
}

TEST_F(DtG2PTest, CreationRefusesABadTreeAndHandsOutNoNode) {
    std::vector<uint8_t> block = compileTree(kTree);
    struct Case {
        uint32_t available;
        uint32_t version;
        EngineError expected;
    };
    for (const Case &c : {Case{static_cast<uint32_t>(block.size()) - 1, 4, kErrInvalidData}, Case{0, 4, kErrInvalidData},
                          Case{static_cast<uint32_t>(block.size()), 3, kErrVersionMismatch}}) {
        std::vector<uint8_t> damaged = block;
        setLe32(&damaged, 0x08, c.version);
        // A non-null value that is not a node: it is there only to be overwritten, so the check
        // for nullptr below proves that a failed creation clears the output. It must not be
        // dereferenced.
        G2PNode *pNode = reinterpret_cast<G2PNode *>(&damaged);
        EXPECT_EQ(dtg2p_Create(&alloc, &alloc, nullptr, damaged.data(), c.available, nullptr, &pNode), c.expected);
        EXPECT_EQ(pNode, nullptr);
    }
}

TEST_F(DtG2PTest, EveryAllocationFailureOfCreationIsReportedAndLeavesNothing) {
    const std::vector<uint8_t> block = compileTree(kTree);
    // Fails the first allocation, then the second, and so on, until creation gets through with no
    // failure having struck.
    for (long k = 1;; ++k) {
        host.failNth(k);
        G2PNode *pNode = nullptr;
        const EngineError e =
            dtg2p_Create(&alloc, &alloc, nullptr, block.data(), static_cast<uint32_t>(block.size()), nullptr, &pNode);
        // Read before failNth(0) changes the host's state. Fewer than k requests means that the
        // failure was not reached; a success with k or more would mean that a failed allocation
        // had been swallowed.
        const bool all = host.requests() < k;
        host.failNth(0);
        if (e == kErrNone) {
            EXPECT_TRUE(all) << k;
            obj_Delete(&alloc, &pNode->base.base);
            break;
        }
        EXPECT_EQ(e, kErrOutOfMemory) << k;
        EXPECT_EQ(pNode, nullptr);
        ASSERT_LT(k, 100);
    }
}

// ---------------------------------------------------------------------------
// Trained trees.

std::string readSample(const char *pName) {
    // The path is built from this source file's own place, so the source tree must be there when
    // the test runs. A file that cannot be opened gives an empty text, which the caller's check on
    // the list's size catches.
    const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "../../data/sample" / pName;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Joined without separators, because transcriptions come out that way: "tS", "a" and "k" appear as
// "tSak".
std::string joined(const std::vector<std::string> &phonemes) {
    std::string out;
    for (const std::string &p : phonemes) out += p;
    return out;
}

// A small made-up spelling: consonant-vowel syllables whose letters read by
// context ('c' is "s" before e and i, a final 'e' is silent, 'x' is "k s",
// a doubled consonant is one phoneme).
std::vector<detrw::Pronunciation> syntheticWords(size_t count) {
    // Each reading rule below looks no further than the letter on either side and the ends of the
    // word. A tree asking about that context can therefore reproduce the list exactly, which the
    // test demands; a rule with a longer reach could break that.
    const std::string consonants = "bcdklmnprstx";
    const std::string vowels = "aeiou";
    std::vector<detrw::Pronunciation> out;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same words on
    // every run. The result is taken from the upper bits because the low bits of such a generator
    // repeat after short cycles.
    uint32_t state = 12345;
    auto next = [&](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    std::set<std::string> seen;
    while (out.size() < count) {
        std::string w;
        const uint32_t syllables = 1 + next(3);
        for (uint32_t s = 0; s < syllables; ++s) {
            w += consonants[next(static_cast<uint32_t>(consonants.size()))];
            // Doubles the consonant just added, before its vowel is appended, and not in the first
            // syllable, so no word begins with a doubled letter.
            if (next(5) == 0 && s > 0) w += w.back();
            w += vowels[next(5)];
        }
        if (next(3) == 0) w += consonants[next(static_cast<uint32_t>(consonants.size()))];
        if (w.back() != 'x' && next(4) == 0) w += 'e';
        // A spelling already seen is dropped and another drawn, so the loop ends only if count
        // distinct words can be formed.
        if (!seen.insert(w).second) continue;
        detrw::Pronunciation p{w, {}};
        for (size_t i = 0; i < w.size(); ++i) {
            const char c = w[i];
            // Zero stands for the end of the word. In "bace" the c sees e and reads "s", and the
            // final e is silent, giving b a s; in "ba" the a sees zero and reads "a:".
            const char after = i + 1 < w.size() ? w[i + 1] : 0;
            // The first letter of a pair has already given the phoneme, and it judged its context
            // by its twin: in "cce" the first c sees another c and reads "k", not "s". Vowels are
            // exempt, so "ee" at the end gives "e" and "e:".
            if (i > 0 && w[i - 1] == c && vowels.find(c) == std::string::npos) continue;
            if (c == 'e' && i + 1 == w.size() && i > 0 && vowels.find(w[i - 1]) == std::string::npos) continue;
            if (c == 'c') {
                p.phonemes.push_back(after == 'e' || after == 'i' ? "s" : "k");
            } else if (c == 'x') {
                p.phonemes.push_back("k");
                p.phonemes.push_back("s");
            } else if (vowels.find(c) != std::string::npos) {
                p.phonemes.push_back(std::string(1, c) + (after == 0 ? ":" : ""));
            } else {
                p.phonemes.push_back(std::string(1, c));
            }
        }
        out.push_back(p);
    }
    return out;
}

class DtTrainedTest : public DtG2PTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(DtTrainedTest, TranscribesItsOwnWordsBack) {
    std::vector<detrw::Pronunciation> list;
    std::string error;
    if (std::string(GetParam()) == "sample") {
        ASSERT_TRUE(detrw::parsePronunciations(readSample("words.tsv"), &list, &error)) << error;
    } else {
        list = syntheticWords(400);
    }
    // Guards against passing on a nearly empty list, for which the comparisons below would prove
    // little.
    ASSERT_GE(list.size(), 300u);
    std::string source;
    ASSERT_TRUE(detrw::train(list, {}, &source, &error)) << error;
    std::string again;
    ASSERT_TRUE(detrw::train(list, {}, &again, &error));
    EXPECT_EQ(source, again) << "training is deterministic";
    G2PNode *pNode = makeNode(source);
    ASSERT_NE(pNode, nullptr);
    size_t wrong = 0;
    for (const detrw::Pronunciation &p : list) {
        const std::vector<DtResult> r = transcribe(pNode, p.word);
        // Only the first result counts, and its cost must be 0, so the right reading has to be the
        // cheapest at every letter. A word listed twice with different phonemes would fail here.
        // The test for an empty result must come first, since r[0] is read after it.
        if (r.empty() || r[0].text != joined(p.phonemes) || r[0].score != 0) {
            ++wrong;
            ADD_FAILURE() << p.word << ": " << (r.empty() ? "(none)" : r[0].text) << " for " << joined(p.phonemes);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// The strings choose the list: "sample" reads the file, and any other value falls through to the
// generated words.
INSTANTIATE_TEST_SUITE_P(Lists, DtTrainedTest, ::testing::Values("sample", "synthetic"));

}  // namespace
}  // namespace nlex::test
