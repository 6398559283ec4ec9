// The English-package fixture: see en_package.h.
#include "support/en_package.h"

#include <filesystem>

namespace nlex::test {

namespace {

// Answers the number of whole elements read, as fread does. It cannot exceed elementCount, so the
// narrowing loses nothing.
uint32_t readFile(void *pBuffer, uint32_t elementSize, uint32_t elementCount, void *hStream) {
    return static_cast<uint32_t>(std::fread(pBuffer, elementSize, elementCount, static_cast<std::FILE *>(hStream)));
}

// Reaching the end of the file is not an error here, since ferror reports only failed reads.
int fileStatus(void *hStream) { return std::ferror(static_cast<std::FILE *>(hStream)) ? 1 : 0; }

}  // namespace

void EnglishPackageTest::SetUp() {
    // Skipping leaves both handles null, and TearDown still runs, so it has to check them.
    if (!std::filesystem::exists(NLEX_EN_PACKAGE_PATH)) GTEST_SKIP() << "no English package: " << NLEX_EN_PACKAGE_PATH;
    InstallInfo info = install();
    ASSERT_EQ(nlex_Initialize(&info, &hInstance), kOk);
    std::FILE *pFile = std::fopen(NLEX_EN_PACKAGE_PATH, "rb");
    ASSERT_NE(pFile, nullptr);
    static const HostStream stream = {readFile, nullptr, nullptr, fileStatus};
    const ResultCode rc = nlex_Open(hInstance.pObj, hInstance.tag, host.user(), log.user(), &stream, pFile, &hEngine);
    // Closed before the result is checked, because a failing ASSERT returns at once and would
    // leave the file open.
    std::fclose(pFile);
    ASSERT_EQ(rc, kOk);
}

void EnglishPackageTest::TearDown() {
    // Unloading needs the open engine, and the engine needs the instance, so teardown runs in the
    // reverse order of setup.
    for (const HandlePair &r : resources) {
        EXPECT_EQ(nlex_ResourceUnload(hEngine.pObj, hEngine.tag, r.pObj, r.tag), kOk);
    }
    if (hEngine.pObj != nullptr) {
        EXPECT_EQ(nlex_Close(hEngine.pObj, hEngine.tag), kOk);
    }
    if (hInstance.pObj != nullptr) {
        EXPECT_EQ(nlex_UnInitialize(hInstance.pObj, hInstance.tag), kOk);
    }
    HostTest::TearDown();
}

EnglishOutput EnglishPackageTest::run(const std::string &text) {
    EnglishOutput out;
    Transcription *pList = nullptr;
    uint32_t count = 0;
    char *pOrth = nullptr;
    uint32_t kind = 0;
    out.status = nlex_Process(hEngine.pObj, hEngine.tag, text.c_str(), &pList, &count, &pOrth, &kind);
    // The results are copied into out before the library's buffers are given back. Both buffers
    // are freed whenever they are set, whatever the status.
    if (pOrth != nullptr) out.orthography = pOrth;
    for (uint32_t i = 0; i < count; ++i) out.transcriptions.emplace_back(pList[i].text, pList[i].length);
    if (pList != nullptr) {
        EXPECT_EQ(nlex_FreeTranscriptions(hEngine.pObj, hEngine.tag, pList, count), kOk);
    }
    if (pOrth != nullptr) {
        EXPECT_EQ(nlex_FreeNormOrth(hEngine.pObj, hEngine.tag, pOrth), kOk);
    }
    return out;
}

ResultCode EnglishPackageTest::loadDictionary(const std::vector<uint8_t> &cdct) {
    // The fixture keeps its own copy of the bytes until the test ends. When resourceData grows,
    // the inner vectors are moved and their buffers stay at the same address.
    resourceData.push_back(cdct);
    HandlePair h{};
    const ResultCode rc =
        nlex_ResourceLoad(hEngine.pObj, hEngine.tag, "application/cdct-bin-dictionary",
                          static_cast<uint32_t>(resourceData.back().size()), resourceData.back().data(), &h);
    // Only a successful load is recorded, so TearDown never unloads an empty handle.
    if (rc == kOk) resources.push_back(h);
    return rc;
}

}  // namespace nlex::test
