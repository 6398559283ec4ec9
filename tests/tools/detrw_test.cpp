// The decision-tree writer and trainer: source faults, the model block's
// layout, and "DETR" files (written, trained, and the sample package's) that
// the chunk reader opens and the G2P node answers from.
#include "detrw/detrw.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "dtree/dtg2p.h"
#include "pkgbuild/pkgbuild.h"
#include "runtime/riff_fixture.h"

namespace nlex::test {
namespace {

TEST(DetrWriter, SourceFaultsAreRefusedWithTheirReason) {
    struct Case {
        const char *source;
        const char *message;
    } cases[] = {
        {"graphemes # a\nphonemes a\ntree\n(cur b [0 a] [0 a])\n", "undeclared grapheme 'b'"},
        {"graphemes # a b ab\ntree\n[0 -]\n", "do not stand together"},
        {"graphemes # a a\ntree\n[0 -]\n", "declared twice"},
        {"graphemes # a\ntree\n(ask 1 a [0 -] [0 -])\n", "line 3: unknown question 'ask'"},
        {"graphemes # a\ntree\n[256 a]\n", "a cost is 0 to 255"},
        {"graphemes # a\ntree\n(grin 1 {} [0 -] [0 -])\n", "an empty set"},
        {"graphemes # a\ntree\n(gr 200 a [0 -] [0 -])\n", "an offset is -128 to 127"},
        {"graphemes # a\ntree\n[0 -]\n[0 -]\n", "line 4: text after the tree"},
        {"graphemes # a\ntree\n(cur a [0 -]\n", "unexpected end"},
        {"graphemes # a\n", "no tree"},
        {"graphemes # a\nparam speed 3\ntree\n[0 -]\n", "line 2: unknown parameter 'speed'"},
        {"graphemes # a b\nsubst a b\nsubst a #\ntree\n[0 -]\n", "two substitutes"},
        {"graphemes # a\nwhat\ntree\n[0 -]\n", "line 2: unknown line"},
    };
    for (const Case &c : cases) {
        detrw::TreeSource tree;
        std::vector<uint8_t> block;
        std::string error;
        // The && keeps writeModel from running on a tree that did not parse, and leaves error as
        // set by the stage that refused.
        const bool ok = detrw::parseTreeSource(c.source, &tree, &error) && detrw::writeModel(tree, &block, &error);
        EXPECT_FALSE(ok) << c.source;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(DetrWriter, PhonemeNamesMustStartInTheFirst256Bytes) {
    std::string names;
    // Sixty names take 360 bytes. Laid end to end, the 44th would begin at 43 * 6 = 258, beyond
    // the limit.
    for (int i = 0; i < 60; ++i) names += " p" + std::to_string(1000 + i);  // 6 bytes each
    detrw::TreeSource tree;
    std::vector<uint8_t> block;
    std::string error;
    // The parser has to accept the list, since the limit belongs to the binary layout and is
    // enforced by the writer.
    ASSERT_TRUE(detrw::parseTreeSource("graphemes # a\nphonemes" + names + "\ntree\n[0 -]\n", &tree, &error));
    EXPECT_FALSE(detrw::writeModel(tree, &block, &error));
    EXPECT_NE(error.find("first 256 bytes"), std::string::npos) << error;
}

// Reads a little-endian value; at + 3 must lie inside the block. The top byte is widened to
// unsigned first, as shifting a promoted int by 24 would run into the sign bit for bytes from 0x80
// up.
uint32_t u32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The header and the question alignment the format asks for.
TEST(DetrWriter, LaysTheModelBlockOut) {
    detrw::TreeSource tree;
    std::vector<uint8_t> block;
    std::string error;
    ASSERT_TRUE(detrw::parseTreeSource("graphemes # a\nphonemes a b\ntree\n"
                                       "(cur a (hist -1 a [0 a] (histin -1 {a b} [1 b] [2 -])) [0 -])\n",
                                       &tree, &error) &&
                detrw::writeModel(tree, &block, &error))
        << error;
    // The field at 0x04 holds the size of the whole block, header included.
    EXPECT_EQ(u32(block, 0x04), block.size());
    EXPECT_EQ(u32(block, 0x08), 4u);
    EXPECT_EQ(u32(block, 0x0C), 0x5452u);
    // The header ends at 0x3C, after the last field at 0x38, so no section can start earlier. The
    // seven offsets from 0x1C to 0x34 must be aligned to 4 and must not go backwards; equal
    // neighbours are allowed, which leaves room for an empty section.
    uint32_t last = 0x3C;
    for (size_t field = 0x1C; field <= 0x34; field += 4) {
        EXPECT_EQ(u32(block, field) % 4, 0u) << field;
        EXPECT_GE(u32(block, field), last) << field;
        last = u32(block, field);
    }
    EXPECT_EQ(u32(block, 0x38), 0u);  // no substitutions
    // Questions: cur at 0, then hist (type 6) at an even offset and histin
    // (type 1) at an odd one, so their u16 values lie at even offsets.
    const uint32_t data = u32(block, 0x34) + 4;
    // The questions begin 4 bytes into the section that the offset at 0x34 leads to, and follow
    // the order of the source text: cur, hist, histin.
    EXPECT_EQ(block[data], 4);
    EXPECT_EQ(block[data + 4], 6);
    EXPECT_EQ(block[data + 9], 1);
}

TEST(DetrWriter, RefusesTwoTreesOfOneName) {
    std::vector<uint8_t> file;
    std::string error;
    // The contents are not valid models and differ from each other, so the refusal can rest on the
    // repeated name alone.
    EXPECT_FALSE(detrw::writeDetrFile({{"normal", {1}}, {"normal", {2}}}, &file, &error));
    EXPECT_NE(error.find("two trees named \"normal\""), std::string::npos) << error;
}

TEST(DetrTrainer, RefusesAWordWithMoreThanTwoPhonemesPerLetter) {
    std::vector<detrw::Pronunciation> list;
    std::string error;
    // Both words parse, as the limit of two phonemes per letter is the trainer's. "ab" keeps to it
    // with two for two letters, "x" breaks it with three for one, so the message must name "x".
    ASSERT_TRUE(detrw::parsePronunciations("# c\nab\ta b\nx\tk s t\n", &list, &error)) << error;
    std::string source;
    EXPECT_FALSE(detrw::train(list, {}, &source, &error));
    EXPECT_NE(error.find("\"x\""), std::string::npos) << error;
    // The parser itself refuses these two: a line without a tab and phonemes, and a word with a
    // parenthesis in it.
    EXPECT_FALSE(detrw::parsePronunciations("ab\n", &list, &error));
    EXPECT_FALSE(detrw::parsePronunciations("a(b\ta\n", &list, &error));
}

// Phoneme names holding the tree text's delimiters ("{" is a common name)
// are written escaped and read back as names.
TEST(DetrTrainer, PhonemesWithDelimitersSurviveTheTreeText) {
    std::vector<detrw::Pronunciation> list;
    std::string error;
    ASSERT_TRUE(detrw::parsePronunciations("cat\tk { t\nax\t{ T {\nta\tt |\n", &list, &error)) << error;
    std::string source;
    ASSERT_TRUE(detrw::train(list, {}, &source, &error)) << error;
    EXPECT_NE(source.find("\\{"), std::string::npos) << source;
    // The leading space shows that the escaped name stands as a separate item in the text.
    EXPECT_NE(source.find(" \\|"), std::string::npos) << source;
    detrw::TreeSource tree;
    std::vector<uint8_t> block;
    EXPECT_TRUE(detrw::parseTreeSource(source, &tree, &error) && detrw::writeModel(tree, &block, &error)) << error;
    // Unescaped, the same name is a delimiter.
    const std::string plain = "graphemes # a\nphonemes {\ntree\n[0 {]\n";
    EXPECT_FALSE(detrw::parseTreeSource(plain, &tree, &error));
    // The phonemes line takes the brace bare in both sources; it is inside the tree that the
    // backslash is needed.
    const std::string escapedName = "graphemes # a\nphonemes {\ntree\n[0 \\{]\n";
    EXPECT_TRUE(detrw::parseTreeSource(escapedName, &tree, &error)) << error;
}

// Files read back through the chunk reader, as the word stage reads them.
class DetrFileTest : public RiffTestBase {
protected:
    void SetUp() override {
        // The base comes first because the allocator below is set up over its heap.
        RiffTestBase::SetUp();
        ASSERT_EQ(mem_InitHeapAllocator(&alloc, heap), kErrNone);
    }
    // Tree name -> the best transcription of `word` by that tree.
    std::map<std::string, std::string> answers(const std::vector<uint8_t> &file, const std::string &word) {
        // The file is stored as dt_x_main and opened as dt/x/main: the reader's name has slashes
        // where the stored one has underscores.
        place(Source::Package, "dt_x_main", file);
        char form[5] = "DETR";
        RiffReader *pReader = nullptr;
        EXPECT_EQ(open(Source::Package, "dt/x/main", form, 5 | (2 << 8) | (1 << 16), &pReader), kOk);
        std::map<std::string, std::string> out;
        // The EXPECT above does not stop the function, so without a reader an empty map is
        // returned, which the caller's comparison then reports.
        if (pReader == nullptr) return out;
        char id[5] = {};
        uint32_t size = 0;
        const uint8_t *pData = nullptr;
        // Each round opens one chunk, which holds one tree, and must close it before the next is
        // opened. The loop ends at the first result other than kOk.
        while (tlvnriff_reader_OpenChunk(pReader, id, &size, &pData) == kOk) {
            char name[256] = {};
            // Passed in as the capacity of name, and read afterwards as the length the name takes
            // up in the chunk.
            uint32_t nameSize = sizeof(name);
            EXPECT_EQ(tlvnriff_reader_ReadString(pReader, pData, size, 0, name, &nameSize), kOk);
            // The model starts at the next multiple of 4 after the name: a nameSize of 6 gives 8,
            // and 8 stays 8. The node gets the bytes from there to the end of the chunk.
            const uint32_t at = (nameSize + 3) & ~3u;
            G2PNode *pNode = nullptr;
            EXPECT_EQ(dtg2p_Create(&alloc, &alloc, nullptr, pData + at, size - at, nullptr, &pNode), kErrNone) << name;
            if (pNode != nullptr) {
                Message *pMsg = nullptr;
                EXPECT_EQ(msg_Create(&alloc, &alloc, word.data(), static_cast<uint32_t>(word.size()), kMsgTypeWord, 0,
                                     &pMsg),
                          kErrNone);
                PtrQueue queue{};
                EXPECT_EQ(PtrQueue_Init(&queue, &alloc, 4, 4), kErrNone);
                EXPECT_EQ(dtg2p_Process(&pNode->base, pMsg, &queue), kErrNone);
                // Tells a tree that queued no result from one whose best transcription is empty.
                std::string best = "(none)";
                // The front of the queue is taken as the best result. Its text is copied into the
                // string here because the loop below deletes the message.
                if (!PtrQueue_IsEmpty(&queue)) best = reinterpret_cast<const char *>(
                    static_cast<Message *>(PtrQueue_Front(&queue))->pData);
                while (!PtrQueue_IsEmpty(&queue)) {
                    // The results are the caller's to release. Each message is deleted while the
                    // queue still gives access to it, then popped.
                    msg_Delete(&alloc, static_cast<Message *>(PtrQueue_Front(&queue)));
                    PtrQueue_Pop(&queue);
                }
                PtrQueue_Destroy(&queue.base);
                msg_Delete(&alloc, pMsg);
                // The node was created over the chunk's data, so it is deleted before CloseChunk
                // ends the access to that data.
                obj_Delete(&alloc, &pNode->base.base);
                out[name] = best;
            }
            EXPECT_EQ(tlvnriff_reader_CloseChunk(pReader), kOk);
        }
        EXPECT_EQ(tlvnriff_reader_ObjClose(pReader), kOk);
        return out;
    }
    Allocator alloc{};
};

TEST_F(DetrFileTest, WrittenAndTrainedTreesLoadFromTheirChunksAndAnswer) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> models;
    std::string error;
    detrw::TreeSource tree;
    std::vector<uint8_t> block;
    // This tree asks only whether the current letter is a, giving x if so and y if not, hence "xy"
    // for "ab".
    ASSERT_TRUE(detrw::parseTreeSource("graphemes # a b\nphonemes x y\ntree\n(cur a [0 x] [0 y])\n", &tree, &error) &&
                detrw::writeModel(tree, &block, &error))
        << error;
    models.emplace_back("spell", block);
    std::vector<detrw::Pronunciation> list;
    std::string source;
    // Throughout the list a is read p and b is read q, so the trained tree has to answer "pq" for
    // "ab".
    ASSERT_TRUE(detrw::parsePronunciations("ab\tp q\nba\tq p\naa\tp p\n", &list, &error) &&
                detrw::train(list, {}, &source, &error))
        << error;
    detrw::TreeSource trained;
    std::vector<uint8_t> trainedBlock;
    ASSERT_TRUE(detrw::parseTreeSource(source, &trained, &error) && detrw::writeModel(trained, &trainedBlock, &error))
        << error;
    // At 57 characters the name needs padding before its model, which then starts at 60; a reader
    // or writer that skipped the rounding would fail here.
    models.emplace_back("normal-with-a-name-whose-length-is-not-a-multiple-of-four", trainedBlock);
    std::vector<uint8_t> file;
    ASSERT_TRUE(detrw::writeDetrFile(models, &file, &error)) << error;
    // Comparing whole maps also proves that the file yields these two trees and no third.
    EXPECT_EQ(answers(file, "ab"), (std::map<std::string, std::string>{
                                       {"spell", "xy"}, {"normal-with-a-name-whose-length-is-not-a-multiple-of-four", "pq"}}));
}

TEST_F(DetrFileTest, TheSamplePackageHoldsItsNormalAndSmsTrees) {
    // Found relative to this source file, so the test does not depend on the working directory but
    // needs the source tree in the place it was compiled from.
    const std::filesystem::path manifest =
        std::filesystem::path(__FILE__).parent_path() / "../../data/sample/manifest";
    std::vector<pkgbuild::PackageEntry> entries;
    std::string error;
    ASSERT_TRUE(pkgbuild::buildEntries(manifest.string(), &entries, &error)) << error;
    const auto it = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.name == "dt_smp_main"; });
    // ASSERT, as the iterator is dereferenced below.
    ASSERT_NE(it, entries.end());
    // A missing tree makes operator[] supply an empty string, which fails the comparison instead
    // of crashing.
    EXPECT_EQ(answers(it->data, "hello")["normal"], "h@l@U");
    EXPECT_EQ(answers(it->data, "world")["normal"], "w3:ld");
    EXPECT_EQ(answers(it->data, "thx")["sms"], "T@Nks");
}

// Gives each test a directory of its own for manifests and sources, removed with its contents at
// the end.
class DetrManifest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name in the path keeps tests of this fixture out of each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("detr-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // The temporary stream is closed at the end of the statement, so the text is written out
    // before buildEntries reads it. Binary mode keeps the newlines as given.
    void file(const std::string &name, const std::string &text) { std::ofstream(dir / name, std::ios::binary) << text; }
    std::filesystem::path dir;
};

TEST_F(DetrManifest, FaultsNameTheFileAndLine) {
    file("t.tree", "graphemes # a\ntree\n[0 -]\n");
    file("bad.tree", "graphemes # a\ntree\n(cur\n");
    // "bb" has five phonemes for two letters, one more than the four the trainer allows.
    file("words.tsv", "a\tp\nbb\tq r s t u\n");
    struct Case {
        const char *manifest;
        const char *message;
    } cases[] = {
        {"detr dt/x normal\n", "manifest:1: expected TREE=SOURCE"},
        {"\ndetr dt/x normal=missing.tree\n", "manifest:2: cannot read"},
        {"detr dt/x normal=bad.tree\n", "bad.tree: line 3"},
        {"detr dt/x normal=t.tree normal=t.tree\n", "two trees named \"normal\""},
        {"detr dt/x normal=train:words.tsv\n", "words.tsv: \"bb\""},
        {"detr dt/x normal=t.tree\ndetr DT/X spell=t.tree\n", "manifest:2: duplicate entry name \"dt_x\""},
    };
    for (const Case &c : cases) {
        // Overwrites the manifest of the previous case; the three source files stay in place for
        // all of them.
        file("manifest", c.manifest);
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        EXPECT_FALSE(pkgbuild::buildEntries((dir / "manifest").string(), &entries, &error)) << c.manifest;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace nlex::test
