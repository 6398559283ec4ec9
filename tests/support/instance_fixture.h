// A fixture with a library instance over the test host, for tests of
// modules that need a whole service context: heap, locks, module registry,
// empty package, parameter and object containers, and a logger whose
// listener is the fixture's LogSink (asking for level 4, so traces arrive).
#pragma once

#include "engine/instance.h"
#include "support/test_host.h"

namespace nlex::test {

class InstanceFixture : public HostTest {
protected:
    void SetUp() override {
        log.setLevel(4);
        InstallInfo info = install();
        ASSERT_EQ(nlex_Initialize(&info, &hInst), kOk);
        instance = static_cast<Instance *>(hInst.pObj);
        instance->cacheEngineHeaps = false;  // every engine allocation reaches the test host
        ctx = instance->pContext;
        hCtx = instance->hContext;
    }
    void TearDown() override {
        EXPECT_EQ(nlex_UnInitialize(hInst.pObj, hInst.tag), kOk);
        HostTest::TearDown();
    }

    // The first value of `key` in the first report of message `id`.
    std::string pairOf(uint32_t id, const std::string &key) const {
        for (const auto &e : log.errors())
            if (e.id == id)
                for (const auto &kv : e.pairs)
                    if (kv.first == key) return kv.second;
        return "<none>";
    }

    HandlePair hInst{}, hCtx{};
    Instance *instance = nullptr;
    ServiceContext *ctx = nullptr;
};

}  // namespace nlex::test
