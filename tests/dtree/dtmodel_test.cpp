// Decision-tree model: the header and structure checks at creation, the
// eight questions, the per-grapheme roots, bounded walks and substitution.
#include "dtree/dtmodel.h"

#include <functional>

#include "dtree/dtbytes.h"
#include "dtree_fixture.h"

namespace nlex::test {
namespace {

// Header fields.
constexpr size_t kTotal = 0x04, kVersion = 0x08, kBuild = 0x0C, kParams = 0x1C, kNodes = 0x20, kLeaves = 0x24,
                 kGraphemes = 0x28, kPseudo = 0x2C, kQuestions = 0x34, kSubst = 0x38;

// Nodes (each question's NO branch follows it): 0 (cur a), 1 (cur c),
// 2 (histin), 3 (edge), 4 leaf [0 s], 5 leaf [0 k], 6 leaf [0 b],
// 7 leaf [sub], 8 leaf [0 a | 5 b].
const char *const kSmallTree = R"(graphemes # a b c
phonemes a b k s
param transcriptions 3
subst c b
tree
(cur a [0 a | 5 b]
 (cur c [sub]
  (histin -1 {a b} [0 b] (edge -1 [0 k] [0 s]))))
)";

class DtModelTest : public DtreeTest {
protected:
    // The block is followed by bytes that read as leaf entries marked last,
    // so that a check letting a leaf run past its block is seen.
    EngineError create(const std::vector<uint8_t> &block, uint32_t available, TreeModel **ppModel) {
        kept = block;
        for (int i = 0; i < 4; ++i) kept.insert(kept.end(), {0, 1, 0});
        return dtmodel_Create(&alloc, kept.data(), available, ppModel);
    }
    // The leaf's entries as "cost:phonemes" joined by '|'.
    static std::string leafText(const TreeModel *pModel, const uint8_t *pLeaf) {
        std::string out;
        for (const uint8_t *e = pLeaf; e + 3 <= dtmodel_LeafEnd(pModel); e += 3) {
            if (!out.empty()) out += "|";
            out += std::to_string(dt_EntryCost(e)) + ":";
            uint32_t count = 0;
            const uint8_t *pCodes = dtmodel_PseudoCodes(pModel, dt_EntryPseudo(e), &count);
            if (dt_EntryPseudo(e) == kDtSubstitutePseudo) out += "~";
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t length = 0;
                out += dtmodel_PhonemeName(pModel, pCodes[k], &length);
            }
            if ((dt_EntryCode(e) & kDtLeafLast) != 0) break;
        }
        return out;
    }
    // Grapheme indices of a text of one-character graphemes.
    static std::vector<uint8_t> indices(const TreeModel *pModel, const std::string &text) {
        std::vector<uint8_t> out;
        for (char c : text) {
            for (uint32_t g = 0; g < pModel->graphemes.count; ++g) {
                uint32_t length = 0;
                if (dtgraph_String(&pModel->graphemes, g, &length)[0] == static_cast<uint8_t>(c)) {
                    out.push_back(static_cast<uint8_t>(g));
                    break;
                }
            }
        }
        EXPECT_EQ(out.size(), text.size()) << text;
        return out;
    }
    // The pseudo-phoneme spelling one phoneme.
    static uint16_t pseudoOf(const TreeModel *pModel, const std::string &name) {
        for (uint32_t at = 2; at < pModel->pseudoSize;) {
            uint32_t count = 0;
            const uint8_t *pCodes = dtmodel_PseudoCodes(pModel, at, &count);
            if (pCodes == nullptr) break;
            uint32_t length = 0;
            if (count == 1 && name == dtmodel_PhonemeName(pModel, pCodes[0], &length)) return static_cast<uint16_t>(at);
            at += 1 + count;
        }
        ADD_FAILURE() << "no pseudo-phoneme " << name;
        return 0;
    }
    std::string walk(TreeModel *pModel, const std::string &word, uint32_t p, const std::vector<uint16_t> &history,
                     EngineError *pErr = nullptr) {
        const std::vector<uint8_t> g = indices(pModel, word);
        const uint8_t *pLeaf = nullptr;
        const EngineError e = dtmodel_Walk(pModel, p, g.data(), static_cast<uint32_t>(g.size()),
                                           history.empty() ? nullptr : history.data(),
                                           static_cast<uint32_t>(history.size()), &pLeaf);
        if (pErr != nullptr) *pErr = e;
        return e == kErrNone ? leafText(pModel, pLeaf) : "error " + std::to_string(e);
    }
    std::vector<uint8_t> kept;
};

TEST_F(DtModelTest, BuildsFromTheWrittenTreeAndAnswersItsLeaves) {
    TreeModel *pModel = nullptr;
    const std::vector<uint8_t> block = compileTree(kSmallTree);
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    EXPECT_EQ(pModel->graphemes.count, 4u);
    EXPECT_EQ(pModel->nodeCount, 9u);
    EXPECT_EQ(dtmodel_Param(pModel, kDtpTranscriptions), 3u);
    // The leading current-grapheme questions are answered at load time.
    EXPECT_EQ(pModel->pRoots[1], 8u);  // a
    EXPECT_EQ(pModel->pRoots[3], 7u);  // c
    EXPECT_EQ(pModel->pRoots[2], 2u);  // b
    EXPECT_EQ(walk(pModel, "a", 0, {}), "0:a|5:b");
    const uint16_t a = pseudoOf(pModel, "a");
    const uint16_t k = pseudoOf(pModel, "k");
    EXPECT_EQ(walk(pModel, "ab", 1, {a}), "0:b");
    EXPECT_EQ(walk(pModel, "ab", 1, {k}), "0:s");
    EXPECT_EQ(walk(pModel, "b", 0, {}), "0:k");  // start of the word
    // c is marked for substitution by b: the walk answers b's leaf.
    EXPECT_EQ(walk(pModel, "bc", 1, {k}), "0:s");
    EXPECT_EQ(walk(pModel, "c", 0, {}), "0:k");
    obj_Delete(&alloc, &pModel->base);
}

// Damage done to a correct block, and the error creation answers.
struct Damage {
    const char *name;
    std::function<void(std::vector<uint8_t> *)> apply;
    EngineError expected;
};

class DtModelDamageTest : public DtModelTest, public ::testing::WithParamInterface<Damage> {};

// Offsets of the small tree's blocks, from its header.
uint32_t at(const std::vector<uint8_t> &b, size_t field) { return le32(b, field); }

const Damage kDamages[] = {
    {"version 3", [](auto *b) { setLe32(b, kVersion, 3); }, kErrVersionMismatch},
    {"build id 0x5453", [](auto *b) { setLe32(b, kBuild, 0x5453); }, kErrInvalidData},
    {"node offset one past the total", [](auto *b) { setLe32(b, kNodes, le32(*b, kTotal) + 1); }, kErrInvalidData},
    {"question offset past the total", [](auto *b) { setLe32(b, kQuestions, le32(*b, kTotal) + 1); },
     kErrInvalidData},
    {"total above the data", [](auto *b) { setLe32(b, kTotal, static_cast<uint32_t>(b->size()) + 1); },
     kErrInvalidData},
    {"total inside the header", [](auto *b) { setLe32(b, kTotal, 0x20); }, kErrInvalidData},
    {"leaf block inside the header", [](auto *b) { setLe32(b, kLeaves, 8); }, kErrInvalidData},
    {"parameter block cut short", [](auto *b) { setLe32(b, kParams, le32(*b, kTotal) - 8); }, kErrInvalidData},
    {"too many histogram bins", [](auto *b) { setLe32(b, at(*b, kParams) + 8, 65536); }, kErrInvalidData},
    {"question past its data", [](auto *b) { setLe16(b, at(*b, kNodes) + 4, 0x7FFF); }, kErrInvalidData},
    {"question of type 9",
     [](auto *b) {
         const uint32_t q = at(*b, kQuestions) + 4 + (le32(*b, at(*b, kNodes) + 4) & 0xFFFF);
         (*b)[q] = 9;
     },
     kErrInvalidData},
    {"question set running past its data",
     [](auto *b) {
         const uint32_t node2 = at(*b, kNodes) + 4 + 8;
         const uint32_t q = at(*b, kQuestions) + 4 + (le32(*b, node2) & 0xFFFF);
         (*b)[q + 2] = 200;  // histin's count
     },
     kErrInvalidData},
    {"yes index past the nodes", [](auto *b) { setLe16(b, at(*b, kNodes) + 4 + 2, 9); }, kErrInvalidData},
    {"last node not a leaf",
     [](auto *b) {
         setLe16(b, at(*b, kNodes) + 4 + 4 * 8, le32(*b, at(*b, kNodes) + 4) & 0xFFFF);
         setLe16(b, at(*b, kNodes) + 4 + 4 * 8 + 2, 4);  // a yes-link to a leaf that is there
     },
     kErrInvalidData},
    {"leaf offset past the leaf data", [](auto *b) { setLe16(b, at(*b, kNodes) + 4 + 4 * 8 + 2, 0x4000); },
     kErrInvalidData},
    {"leaf running past its block",
     [](auto *b) {
         // The last entry of the leaf data loses its last mark.
         const uint32_t end = at(*b, kLeaves) + 4 + 3 * le32(*b, at(*b, kLeaves));
         (*b)[end - 2] &= 0xFE;
     },
     kErrInvalidData},
    {"leaf block last, its last entry unmarked",
     [](auto *b) {
         // The node and leaf blocks move to the end of the data (their old
         // place joins the parameter block), so the last leaf's run would
         // go on past the end of the model block.
         const uint32_t nodes = at(*b, kNodes);
         const uint32_t leaves = at(*b, kLeaves);
         const uint32_t size = 4 + 3 * le32(*b, leaves);
         const std::vector<uint8_t> nodeCopy(b->begin() + nodes, b->begin() + leaves);
         const std::vector<uint8_t> leafCopy(b->begin() + leaves, b->begin() + leaves + size);
         setLe32(b, kNodes, static_cast<uint32_t>(b->size()));
         b->insert(b->end(), nodeCopy.begin(), nodeCopy.end());
         setLe32(b, kLeaves, static_cast<uint32_t>(b->size()));
         b->insert(b->end(), leafCopy.begin(), leafCopy.end());
         setLe32(b, kTotal, static_cast<uint32_t>(b->size()));
         (*b)[b->size() - 2] &= 0xFE;  // the low byte of the last entry's code
     },
     kErrInvalidData},
    {"pseudo-phoneme past its block",
     [](auto *b) { setLe16(b, at(*b, kLeaves) + 4 + 1, (0x3FFFu << 2) | 1u); }, kErrInvalidData},
    {"phoneme code past the names",
     [](auto *b) {
         // The first real pseudo-phoneme (offset 2) gets code 250.
         (*b)[at(*b, kPseudo) + 2 + 3] = 250;
     },
     kErrInvalidData},
    {"257 graphemes", [](auto *b) { setLe16(b, at(*b, kGraphemes) + 4, 257); }, kErrInvalidData},
    {"more graphemes than strings", [](auto *b) { setLe16(b, at(*b, kGraphemes) + 4, 5); }, kErrInvalidData},
    {"grapheme size past its block", [](auto *b) { setLe32(b, at(*b, kGraphemes), 0x1000); }, kErrInvalidData},
    {"empty grapheme", [](auto *b) { (*b)[at(*b, kGraphemes) + 6 + 2] = 0; }, kErrInvalidData},
    {"substitute beyond the graphemes", [](auto *b) { (*b)[at(*b, kSubst) + 3] = 4; }, kErrInvalidData},
    {"substitution pairs past the block", [](auto *b) { setLe16(b, at(*b, kSubst), 40); }, kErrInvalidData},
    {"current-grapheme questions in a loop", [](auto *b) { setLe16(b, at(*b, kNodes) + 4 + 4 + 2, 0); },
     kErrInvalidData},
};

TEST_P(DtModelDamageTest, IsRefusedWithItsError) {
    std::vector<uint8_t> block = compileTree(kSmallTree);
    GetParam().apply(&block);
    TreeModel *pModel = reinterpret_cast<TreeModel *>(&block);
    EXPECT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), GetParam().expected);
    EXPECT_EQ(pModel, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Damages, DtModelDamageTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage> &caseInfo) {
                             std::string n = caseInfo.param.name;
                             for (char &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The pairs are searched by halving, so they must come in ascending order.
TEST_F(DtModelTest, SubstitutionPairsOutOfOrderAreRefused) {
    std::vector<uint8_t> block = compileTree("graphemes # a b c\nphonemes a\nsubst a b\nsubst c b\ntree\n[0 a]\n");
    TreeModel *pModel = nullptr;
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    obj_Delete(&alloc, &pModel->base);
    const uint32_t pairs = le32(block, kSubst) + 2;
    std::swap(block[pairs], block[pairs + 2]);  // c first, then a
    EXPECT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrInvalidData);
    block[pairs] = block[pairs + 2];  // a twice
    EXPECT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrInvalidData);
}

TEST_F(DtModelTest, AnOffsetEqualToTheTotalPassesCreationAndTheWalkStaysInside) {
    std::vector<uint8_t> block = compileTree(kSmallTree);
    setLe32(&block, kNodes, le32(block, kTotal));
    TreeModel *pModel = nullptr;
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    EXPECT_EQ(pModel->nodeCount, 0u);
    EngineError e = kErrNone;
    walk(pModel, "a", 0, {}, &e);
    EXPECT_EQ(e, kErrInvalidData);
    obj_Delete(&alloc, &pModel->base);
}

TEST_F(DtModelTest, TheTotalIsComparedWithTheDataBehindTheBlock) {
    const std::vector<uint8_t> block = compileTree(kSmallTree);
    TreeModel *pModel = nullptr;
    EXPECT_EQ(create(block, static_cast<uint32_t>(block.size()) - 1, &pModel), kErrInvalidData);
    EXPECT_EQ(create(block, 0x3B, &pModel), kErrInvalidData);
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    obj_Delete(&alloc, &pModel->base);
}

TEST_F(DtModelTest, AYesLinkLoopEndsTheWalkWithAnError) {
    // Node 0 asks about the previous grapheme; its yes-link is bent back to
    // itself, so a walk after an 'a' would circle for ever.
    std::vector<uint8_t> block = compileTree("graphemes # a\nphonemes a\ntree\n(gr -1 a [0 a] [0 -])\n");
    setLe16(&block, le32(block, kNodes) + 4 + 2, 0);
    TreeModel *pModel = nullptr;
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    EngineError e = kErrNone;
    EXPECT_EQ(walk(pModel, "aa", 0, {}, &e), "0:");
    walk(pModel, "aa", 1, {}, &e);
    EXPECT_EQ(e, kErrInvalidData);
    obj_Delete(&alloc, &pModel->base);
}

TEST_F(DtModelTest, ARootLeafAnswersEveryGrapheme) {
    TreeModel *pModel = nullptr;
    const std::vector<uint8_t> block = compileTree("graphemes # a b\nphonemes a\ntree\n[3 a | 4 -]\n");
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(pModel->pRoots[g], 0u);
    EXPECT_EQ(walk(pModel, "ab", 0, {}), "3:a|4:");
    EXPECT_EQ(walk(pModel, "ab", 1, {}), "3:a|4:");
    obj_Delete(&alloc, &pModel->base);
}

// One question, its word, position and history (phonemes), and the answer.
struct QuestionCase {
    const char *question;
    const char *word;
    uint32_t position;
    std::vector<std::string> history;
    bool expected;
};

const QuestionCase kQuestionCases[] = {
    {"gr -1 a", "ab", 0, {}, false},  // before the word
    {"gr -1 a", "ab", 1, {}, true},
    {"gr 1 b", "ab", 1, {}, false},  // after the word
    {"gr 1 b", "ab", 0, {}, true},
    {"gr -2 a", "aba", 2, {}, true},
    {"edge -1", "ab", 0, {}, true},  // start of the word
    {"edge -1", "ab", 1, {}, false},
    {"edge 1", "ab", 1, {}, true},  // end of the word
    {"edge 1", "ab", 0, {}, false},
    {"edge -1", "#a", 1, {}, true},  // a boundary grapheme before
    {"edge -1", "##a", 1, {}, false},  // the next one is a boundary too
    {"edge -1", "##a", 2, {}, true},
    {"edge 1", "a#", 0, {}, true},
    {"edge 1", "a##", 1, {}, false},
    {"edge -2", "ab", 1, {}, true},
    {"edge 2", "ab", 0, {}, true},
    {"edge 2", "aba", 0, {}, false},
    {"grin 1 {b c}", "ab", 0, {}, true},
    {"grin 1 {b c}", "aa", 0, {}, false},
    {"grin 1 {b c}", "ab", 1, {}, false},
    {"grsorted 1 {c b}", "ac", 0, {}, true},
    {"grsorted 1 {c b}", "aa", 0, {}, false},
    {"grsorted -1 {a c}", "ab", 0, {}, false},
    {"cur b", "ab", 1, {}, true},
    {"cur b", "ab", 0, {}, false},
    {"hist -1 a", "ab", 1, {"b", "a"}, true},
    {"hist -1 a", "ab", 1, {"a", "b"}, false},
    {"hist -2 a", "ab", 1, {"a", "b"}, true},
    {"hist -3 a", "ab", 1, {"a", "b"}, false},
    {"hist -1 a", "ab", 1, {}, false},  // empty history
    {"hist 0 a", "ab", 1, {"a"}, false},
    {"histin -1 {a b}", "ab", 1, {}, false},
    {"histin -1 {a b}", "ab", 1, {"y"}, false},
    {"histin -1 {a b}", "ab", 1, {"b"}, true},
    {"histsorted -1 {b a}", "ab", 1, {"a"}, true},
    {"histsorted -1 {b a}", "ab", 1, {"y"}, false},
    {"histsorted -2 {y b}", "ab", 1, {"y", "a"}, true},
};

class DtQuestionTest : public DtModelTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(DtQuestionTest, AnswersAsItsTypeSays) {
    const QuestionCase &c = GetParam();
    // The question sits below a leading type-5 question that always holds
    // false, so that it is asked during the walk and not at load time.
    const std::string source = std::string("graphemes # a b c\nphonemes y n a b\npseudo y n a b\ntree\n(gr 120 a [0 n] (") +
                               c.question + " [0 y] [0 n]))\n";
    TreeModel *pModel = nullptr;
    const std::vector<uint8_t> block = compileTree(source);
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    std::vector<uint16_t> history;
    for (const std::string &h : c.history) history.push_back(pseudoOf(pModel, h));
    EXPECT_EQ(walk(pModel, c.word, c.position, history), c.expected ? "0:y" : "0:n")
        << c.question << " at " << c.position << " of " << c.word;
    obj_Delete(&alloc, &pModel->base);
}

INSTANTIATE_TEST_SUITE_P(Questions, DtQuestionTest, ::testing::ValuesIn(kQuestionCases));

// The grapheme string may go on in the caller's buffer: the questions look
// only at the length given.
TEST_F(DtModelTest, QuestionsNeverLookPastTheLengthGiven) {
    struct Case {
        const char *question;
        bool expected;
    };
    for (const Case &c : {Case{"gr 1 b", false}, Case{"grin 1 {b}", false}, Case{"grsorted 1 {b c}", false},
                          Case{"edge 1", true}, Case{"gr -2 b", false}}) {
        const std::string source = std::string("graphemes # a b c\nphonemes y n\ntree\n(gr 120 a [0 n] (") +
                                   c.question + " [0 y] [0 n]))\n";
        TreeModel *pModel = nullptr;
        const std::vector<uint8_t> block = compileTree(source);
        ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
        const uint8_t graphemes[3] = {1, 2, 2};  // "abb", of which "ab" is the word
        const uint8_t *pLeaf = nullptr;
        ASSERT_EQ(dtmodel_Walk(pModel, 1, graphemes, 2, nullptr, 0, &pLeaf), kErrNone);
        EXPECT_EQ(leafText(pModel, pLeaf), c.expected ? "0:y" : "0:n") << c.question;
        obj_Delete(&alloc, &pModel->base);
    }
}

TEST_F(DtModelTest, AtMost256GraphemesAreAccepted) {
    // 256 graphemes "aa" to "pp"; then the last, "pp", is cut into "p" and
    // "p" (taking the padding NUL after it), making 257.
    std::string list;
    for (char f = 'a'; f <= 'p'; ++f)
        for (char g = 'a'; g <= 'p'; ++g) list += std::string(" ") + f + g;
    std::vector<uint8_t> block = compileTree("graphemes" + list + "\ntree\n[0 -]\n");
    TreeModel *pModel = nullptr;
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    EXPECT_EQ(pModel->graphemes.count, 256u);
    obj_Delete(&alloc, &pModel->base);
    const uint32_t graphemes = le32(block, kGraphemes);
    const uint32_t size = le32(block, graphemes);
    ASSERT_EQ(std::string(block.begin() + graphemes + size - 3, block.begin() + graphemes + size), std::string("pp\0", 3));
    ASSERT_EQ(block[graphemes + size], 0) << "a padding byte follows";
    block[graphemes + size - 2] = 0;
    block[graphemes + size - 1] = 'p';
    setLe32(&block, graphemes, size + 1);
    setLe16(&block, graphemes + 4, 257);
    EXPECT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrInvalidData);
}

// Substitution: marked leaves re-walk once with the grapheme's substitute.
TEST_F(DtModelTest, AMarkedLeafAnswersWhatTheSubstituteReachesInTheSameContext) {
    const char *source = R"(graphemes # a b c
phonemes a b x
subst c b
tree
(cur a [0 a]
 (cur b (gr -1 a [0 x] [0 b])
  (cur c [sub] [0 -])))
)";
    TreeModel *pModel = nullptr;
    const std::vector<uint8_t> block = compileTree(source);
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    EXPECT_EQ(walk(pModel, "c", 0, {}), "0:b");
    EXPECT_EQ(walk(pModel, "ac", 1, {}), "0:x");
    obj_Delete(&alloc, &pModel->base);
}

TEST_F(DtModelTest, SubstitutionHappensOncePerPositionSoCirclesEnd) {
    const char *source = R"(graphemes # a b c
phonemes a
subst b c
subst c b
tree
(cur b [sub] (cur c [! 0 a | 3 -] [0 -]))
)";
    TreeModel *pModel = nullptr;
    const std::vector<uint8_t> block = compileTree(source);
    ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
    // b goes to c's leaf, which is marked too: that leaf is the answer.
    EXPECT_EQ(walk(pModel, "b", 0, {}), "0:a|3:");
    EXPECT_EQ(walk(pModel, "c", 0, {}), "0:~");
    obj_Delete(&alloc, &pModel->base);
}

TEST_F(DtModelTest, WithoutPairsAMarkedLeafIsHandedOutAsItIs) {
    for (const char *subst : {"", "subst a b\n"}) {
        const std::string source = std::string("graphemes # a b c\nphonemes a\n") + subst +
                                   "tree\n(cur c [sub] [0 a])\n";
        TreeModel *pModel = nullptr;
        const std::vector<uint8_t> block = compileTree(source);
        ASSERT_EQ(create(block, static_cast<uint32_t>(block.size()), &pModel), kErrNone);
        EXPECT_EQ(pModel->pSubstPairs == nullptr, *subst == '\0');
        EXPECT_EQ(walk(pModel, "c", 0, {}), "0:~") << subst;
        obj_Delete(&alloc, &pModel->base);
    }
}

TEST_F(DtModelTest, EveryAllocationFailureIsReportedAndLeavesNothing) {
    const std::vector<uint8_t> block = compileTree(kSmallTree);
    for (long k = 1;; ++k) {
        host.failNth(k);
        TreeModel *pModel = nullptr;
        const EngineError e = create(block, static_cast<uint32_t>(block.size()), &pModel);
        host.failNth(0);
        if (e == kErrNone) {
            obj_Delete(&alloc, &pModel->base);
            break;
        }
        EXPECT_EQ(e, kErrOutOfMemory) << k;
        EXPECT_EQ(pModel, nullptr);
        ASSERT_LT(k, 50);
    }
}

}  // namespace
}  // namespace nlex::test
