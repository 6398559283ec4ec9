// The tree call: a word in work buffer 0 through one tree; the first result
// post-processed into the layer strings under flag 1, the others collected
// into the word's variants, which end in the ";_" mark.
#include <cstring>

#include "fe/oneword/oneword_fixture.h"
#include "fe/oneword/oneword_impl.h"

namespace nlex::test {
namespace {

// The word "a" reads "a:", "i:" or "u:"; "b" reads "u:".
const char kTree[] =
    "graphemes # a b\nphonemes a: i: u:\nparam transcriptions 3\nparam threshold 1000\n"
    "tree\n(cur a [0 a: | 10 i: | 20 u:] [0 u:])\n";

// The tests share one small tree under "normal" and a configuration that turns the symbol mapping
// on. The engine is not opened in SetUp, so a test can still replace the dictionaries before it
// calls open().
class OneWordTreeCallTest : public OneWordTest {
protected:
    void SetUp() override {
        OneWordTest::SetUp();
        // Tree results in K&V+ text, mapped to the engine's symbols.
        setDictionaries({{"fecfg", baseFecfg() + "dtkvp2kvtts\tyes\n"}});
        setTrees({{"normal", model(kTree)}});
    }
    // The tree is looked up in the stage, so the stage must be open before this or
    // setTranscriptions() is used.
    G2PNode *tree() { return fe_oneword_FindTree(stage(), "normal"); }
    void setOrth(const std::string &text) {
        OwBuffer &b = stage()->buffers[kOwBufOrth];
        // The comparison is strict because the NUL needs a byte as well. A failed ASSERT leaves
        // only this helper, and the calling test goes on.
        ASSERT_LT(text.size(), b.capacity);
        std::memcpy(b.pText, text.c_str(), text.size() + 1);
        b.length = static_cast<uint32_t>(text.size());
    }
    // The number is kept in the tree and holds for later calls until it is set again, which is why
    // the rows below each set it.
    void setTranscriptions(uint32_t n) {
        const NodeParam p{kDtgTranscriptions, n};
        ASSERT_EQ(dtg2p_SetParamList(&tree()->base, &p, 1), kErrNone);
    }
    std::string layer(uint32_t index) {
        const OwBuffer &b = stage()->buffers[index];
        return std::string(b.pText, b.length);
    }
    std::vector<std::string> layers() {
        return {layer(kOwBufLayer1), layer(kOwBufLayer2), layer(kOwBufLayer3), layer(kOwBufLayer4)};
    }
};

struct TreeCallCase {
    const char *name;
    const char *orth;
    bool withWord;
    const char *earlier;  // the word's LD_W_MULTIPHON before, null none
    uint8_t flag;
    uint32_t transcriptions;
    const char *multiphon;  // after; "-" unset
    std::vector<std::string> layers;
};

// For "a" the results come in the order "a:", "i:", "u:". Flag 0 puts all three into the variants.
// Flag 1 writes the first as "A" into the layers and leaves "i:" and "u:", each followed by 0x12,
// before the closing ";_". Variants already there are kept in front, joined by another 0x12.
TEST_F(OneWordTreeCallTest, MakesTheVariantsAndLayersOfEachCase) {
    const std::vector<std::string> none = {"", "", "", ""};
    // Some literals are split behind \x11 or \x12 because the next letter is a hex digit, which
    // the escape would otherwise take in.
    const TreeCallCase cases[] = {
        {"flag 0, three results", "a", true, nullptr, 0, 3, "a:\x12i:\x12u:\x12;_", none},
        {"flag 0 after earlier variants", "a", true, "old", 0, 3, "old\x12" "a:\x12i:\x12u:\x12;_", none},
        {"flag 1, three results", "a", true, nullptr, 1, 3, "i:\x12u:\x12;_", {"A", "*", "*", " "}},
        {"flag 1, one result", "a", true, nullptr, 1, 1, ";_", {"A", "*", "*", " "}},
        {"flag 1, one result after earlier variants", "a", true, "old", 1, 1, "old\x12;_", {"A", "*", "*", " "}},
        {"flag 1 without a word: separate form", "a", false, nullptr, 1, 3, "-",
         {"\x11" "A\x11", " * ", " * ", "   "}},
        {"flag 0 without a word: nothing", "a", false, nullptr, 0, 3, "-", none},
        {"a word the tree cannot read", "z", true, "old", 0, 3, "old", none},
    };
    open();
    for (const TreeCallCase &c : cases) {
        // A row starts from a word without variants; "-" in the expected column means that the
        // field is still unset after the call.
        const uint16_t anchor = anchorWord();
        if (c.earlier != nullptr) writeText(anchor, LD_W_MULTIPHON, c.earlier);
        fe_oneword_ClearLayers(stage());
        setTranscriptions(c.transcriptions);
        setOrth(c.orth);
        // Word 0 means that there is none to take variants. The anchor is still read afterwards,
        // to show that it was left alone.
        EXPECT_EQ(fe_oneword_TreeG2P(stage(), c.withWord ? anchor : 0, db(), tree(), c.flag), kOk) << c.name;
        EXPECT_EQ(text(anchor, LD_W_MULTIPHON), c.multiphon) << c.name;
        EXPECT_EQ(layers(), c.layers) << c.name;
        // The variants are text in the one word's field: the call adds no words to the list.
        EXPECT_EQ(words().size(), 1u) << c.name;
    }
    // This covers the "z" row as well, since an unreadable word under flag 0 is passed over
    // without a report.
    EXPECT_FALSE(log.hasError(kMsgOwTreeError));
}

TEST_F(OneWordTreeCallTest, AFailingTreeIsReportedUnderFlagOneOnly) {
    open();
    const uint16_t anchor = anchorWord();
    // "z" is not among the tree's graphemes. Both calls return kOk, so a caller can tell the
    // failure only from the log or from the missing result.
    setOrth("z");
    EXPECT_EQ(fe_oneword_TreeG2P(stage(), anchor, db(), tree(), 0), kOk);
    // This check has to stand between the two calls, because the second one logs the error.
    EXPECT_FALSE(log.hasError(kMsgOwTreeError));
    EXPECT_EQ(fe_oneword_TreeG2P(stage(), anchor, db(), tree(), 1), kOk);
    EXPECT_TRUE(log.hasError(kMsgOwTreeError));
    EXPECT_EQ(text(anchor, LD_W_MULTIPHON), "-");
    EXPECT_EQ(layer(kOwBufLayer1), "");
}

TEST_F(OneWordTreeCallTest, WithoutTheKvpKeyTheResultIsCopied) {
    // This replaces the configuration from SetUp, so it must come before open(). With the mapping
    // off, the layer keeps "a:" where the rows above get "A".
    setDictionaries({{"fecfg", baseFecfg()}});
    open();
    EXPECT_EQ(stage()->dtKvp2KvTts, 0);
    const uint16_t anchor = anchorWord();
    setTranscriptions(1);
    setOrth("a");
    ASSERT_EQ(fe_oneword_TreeG2P(stage(), anchor, db(), tree(), 1), kOk);
    EXPECT_EQ(layer(kOwBufLayer1), "a:");
    EXPECT_TRUE(traced("DT: a:"));
    EXPECT_TRUE(traced("dtpostproc L1: a:"));
    EXPECT_TRUE(traced("dtpostproc O1: a:"));
}

TEST_F(OneWordTreeCallTest, AResultLongerThanTheBufferIsConvertedWhole) {
    // 50 letters read as 100 bytes: the conversion gets room for twice
    // that and its NUL, beyond the buffer's first 128 bytes.
    open();
    const uint16_t anchor = anchorWord();
    setTranscriptions(1);
    oneword::clear(stage(), kOwBufOrth);
    ASSERT_EQ(oneword::appendText(stage(), kOwBufOrth, std::string(50, 'b').c_str()), kOk);
    ASSERT_EQ(fe_oneword_TreeG2P(stage(), anchor, db(), tree(), 1), kOk);
    EXPECT_GE(stage()->buffers[kOwBufOrth].capacity, 201u);
    // Each two-byte "u:" becomes the single symbol 'U', so 100 bytes of tree output end as 50
    // characters.
    EXPECT_EQ(layer(kOwBufLayer1), std::string(50, 'U'));
    EXPECT_EQ(layer(kOwBufLayer4), std::string(50, ' '));
}

TEST_F(OneWordTreeCallTest, EveryFailedAllocationIsAFailureOrNoResultAndLeavesNothing) {
    open();
    setTranscriptions(3);
    // A first call warms the database's pool, which keeps its blocks. (The
    // tree's decoder keeps buffers between calls too: that nothing leaks is
    // the fixture's check at the end, when every block must be back.)
    uint16_t anchor = anchorWord();
    setOrth("a");
    ASSERT_EQ(fe_oneword_TreeG2P(stage(), anchor, db(), tree(), 1), kOk);
    // Try k lets the k-th request of the call fail. The loop ends with the first try that needs
    // fewer than k requests.
    for (long k = 1;; ++k) {
        // A new word and empty layers are needed for each try: variants left by an earlier one
        // would be kept in front and change the final comparison.
        anchor = anchorWord();
        fe_oneword_ClearLayers(stage());
        setOrth("a");
        host.failNth(k);
        const ResultCode rc = fe_oneword_TreeG2P(stage(), anchor, db(), tree(), 1);
        const bool failedAll = host.requests() < k;
        // Failing is switched off before the checks and the next preparation; a k-th request that
        // had not come yet could otherwise hit those.
        host.failNth(0);
        if (rc_Failed(rc)) {
            // A failure from module 0x9B must be one of the two codes named here, while codes of
            // other modules are accepted as they come. A try may also return kOk without a result,
            // so success alone is not checked for variants.
            EXPECT_TRUE(rc == kOwNoMemory || rc == 0x89B03EA1u || rc_ModuleOf(rc) != 0x9Bu) << std::hex << rc;
        }
        if (failedAll) {
            EXPECT_EQ(rc, kOk);
            EXPECT_EQ(text(anchor, LD_W_MULTIPHON), "i:\x12u:\x12;_");
            break;
        }
        // The limit ends the test if the requests never run out.
        ASSERT_LT(k, 500);
    }
}

// This one uses the base fixture, so the trees are the sample ones and not kTree. The mapping is
// off, which means that the symbols compared below come from the trees themselves.
TEST_F(OneWordTest, TheSampleTreesWriteEngineSymbols) {
    open();
    EXPECT_EQ(stage()->dtKvp2KvTts, 0);
    const std::pair<const char *, const char *> cases[] = {{"normal", "hello"}, {"sms", "thx"}};
    const char *expected[] = {"\x11h@l@U\x11", "\x11T@Nks\x11"};
    for (size_t i = 0; i < 2; ++i) {
        oneword::clear(stage(), kOwBufOrth);
        ASSERT_EQ(oneword::appendText(stage(), kOwBufOrth, cases[i].second), kOk);
        fe_oneword_ClearLayers(stage());
        // No word is given, so the result is in separate form, with 0x11 on both sides.
        ASSERT_EQ(fe_oneword_TreeG2P(stage(), 0, db(), fe_oneword_FindTree(stage(), cases[i].first), 1), kOk);
        EXPECT_STREQ(stage()->buffers[kOwBufLayer1].pText, expected[i]) << cases[i].first;
    }
}

}  // namespace
}  // namespace nlex::test
