// An engine's heap keeps what a request frees for the next one: once the
// engine has served requests of a shape, another of that shape takes nothing
// from the host, and closing the engine gives everything back. Run over the
// sample language package, the whole pipeline.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/instance.h"
#include "pkgbuild/pkgbuild.h"
#include "support/mem_stream.h"
#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;
using test::MemStream;

const std::filesystem::path kSampleManifest =
    std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "data" / "sample" / "manifest";

class EngineHeapTest : public HostTest {
protected:
    void SetUp() override {
        std::vector<pkgbuild::PackageEntry> entries;
        std::string error;
        ASSERT_TRUE(pkgbuild::buildEntries(kSampleManifest.string(), &entries, &error)) << error;
        package = pkgbuild::writePackage(entries);
        InstallInfo info = install();
        ASSERT_EQ(nlex_Initialize(&info, &hInst), kOk);
        // The instance keeps every module an engine has fetched: one engine
        // fills that cache, so what remains after it is the instance's own.
        HandlePair h = open();
        ASSERT_NE(h.pObj, nullptr);
        ASSERT_EQ(nlex_Close(h.pObj, h.tag), kOk);
        baseline = host.outstanding();
    }
    void TearDown() override {
        EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kOk);
        HostTest::TearDown();
    }
    HandlePair open() {
        MemStream stream(package);
        HandlePair h{};
        EXPECT_EQ(nlex_Open(hInst.pObj, hInst.tag, host.user(), log.user(), stream.iface(), stream.handle(), &h),
                  kOk);
        return h;
    }
    // One request with its results freed; the host allocation requests it
    // made.
    long requestCost(HandlePair h, const char *pText) {
        host.resetCounts();
        Transcription *pList = nullptr;
        uint32_t count = 0;
        char *pOrth = nullptr;
        uint32_t kind = 0;
        EXPECT_EQ(nlex_Process(h.pObj, h.tag, pText, &pList, &count, &pOrth, &kind), kOk) << pText;
        EXPECT_GT(count, 0u) << pText;
        if (pList != nullptr) nlex_FreeTranscriptions(h.pObj, h.tag, pList, count);
        if (pOrth != nullptr) nlex_FreeNormOrth(h.pObj, h.tag, pOrth);
        return host.requests();
    }

    std::vector<uint8_t> package;
    HandlePair hInst{};
    long baseline = 0;
};

constexpr const char *kSentences[] = {"I read the new york sun.", "the lead pipe and the colour.",
                                      "Hello world.", "Dr. Smith paid $12 for the lead pipe."};

TEST_F(EngineHeapTest, ARepeatedRequestTakesNothingFromTheHost) {
    HandlePair h = open();
    ASSERT_NE(h.pObj, nullptr);
    // The engine's first request allocates. A request of a new shape may
    // (unless what earlier ones left in the cache serves it), and so may the
    // second, for the blocks that the first request's lazily made state
    // took from the cache. From then on the request is served from the
    // cache alone.
    EXPECT_GT(requestCost(h, kSentences[0]), 0) << "the engine's first request allocates";
    for (const char *pText : kSentences) {
        requestCost(h, pText);
        requestCost(h, pText);
        EXPECT_EQ(requestCost(h, pText), 0) << pText;
    }
    // Mixed, the shapes settle in one round (buffers the engine keeps grow to
    // the largest request and leave their smaller blocks behind); after it,
    // every round is free.
    for (const char *pText : kSentences) requestCost(h, pText);
    for (int round = 0; round < 3; ++round)
        for (const char *pText : kSentences) EXPECT_EQ(requestCost(h, pText), 0) << pText << " round " << round;
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
    EXPECT_EQ(host.outstanding(), baseline);
}

// Without the cache every request allocates afresh: the measure above is
// the cache's, not the request's.
TEST_F(EngineHeapTest, WithoutTheCacheEveryRequestAllocates) {
    static_cast<Instance *>(hInst.pObj)->cacheEngineHeaps = false;
    HandlePair h = open();
    ASSERT_NE(h.pObj, nullptr);
    for (const char *pText : kSentences) {
        requestCost(h, pText);
        EXPECT_GT(requestCost(h, pText), 0) << pText;
    }
    EXPECT_EQ(nlex_Close(h.pObj, h.tag), kOk);
}

}  // namespace
}  // namespace nlex
