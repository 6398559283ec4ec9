// A context of its own for the registry and package tests: heap and lock
// provider over the test host, a logger whose listener records every report
// (wanting level 3, so the data-access traces arrive), and the registry.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/package.h"
#include "engine/registry.h"
#include "runtime/log.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"
#include "support/test_host.h"

namespace nlex::test {

struct RecordedError {
    uint32_t id;
    std::vector<std::pair<std::string, std::string>> pairs;
};

class BrokerTest : public HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
        ASSERT_EQ(critsec_ObjOpen(heap, locks.iface(), locks.user(), &provider), kOk);
        ASSERT_EQ(ctx_Create(heap, provider, nullptr, nullptr, &hCtx), kOk);
        ctx = static_cast<ServiceContext *>(hCtx.pObj);
        LogConfig config{};
        config.hContext = hCtx;
        ASSERT_EQ(log_Create(&config, heap, &ctx->pLogger), kOk);
        ASSERT_EQ(log_SetListener(ctx->pLogger, this, &kRecorder), kOk);
        ASSERT_EQ(brk_ObjOpen(hCtx.pObj, hCtx.tag, nullptr, nullptr, &registry), kOk);
    }

    void TearDown() override {
        if (ctx->pPackage != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(ctx->pPackage), kOk);
        }
        EXPECT_EQ(brk_ObjClose(registry), kOk);
        EXPECT_EQ(log_Destroy(ctx->pLogger), kOk);
        EXPECT_EQ(ctx_Destroy(hCtx.pObj, hCtx.tag), kOk);
        EXPECT_EQ(critsec_ObjClose(&provider), kOk);
        EXPECT_EQ(heap_Close(heap), kOk);
        HostTest::TearDown();
    }

    // Loads `bytes` through a MemStream; *ppPackage stays null on failure.
    ResultCode load(std::vector<uint8_t> bytes, BrokerPackage **ppPackage, int status = 0) {
        MemStream stream(std::move(bytes));
        stream.setStatus(status);
        ResultCode rc = brk_DataPackageLoad(hCtx.pObj, hCtx.tag, registry, stream.iface(), stream.handle(), ppPackage);
        lastStatusCalls = stream.statusCalls();
        return rc;
    }

    bool reported(uint32_t id) const {
        for (const RecordedError &e : errors)
            if (e.id == id) return true;
        return false;
    }
    bool traced(const std::string &prefix) const {
        for (const std::string &t : traces)
            if (t.rfind(prefix, 0) == 0) return true;
        return false;
    }

    Heap *heap = nullptr;
    CritSecProvider *provider = nullptr;
    HandlePair hCtx{};
    ServiceContext *ctx = nullptr;
    ModuleRegistry *registry = nullptr;
    std::vector<RecordedError> errors;
    std::vector<std::string> traces;  // "TAG: text"
    long lastStatusCalls = 0;

private:
    static ResultCode onDiagnostic(void *pSelf, const char *pTag, int32_t, uint32_t, const char *pFormat,
                                   va_list args) {
        char text[2048];
        std::vsnprintf(text, sizeof(text), pFormat, args);
        static_cast<BrokerTest *>(pSelf)->traces.push_back(std::string(pTag) + ": " + text);
        return kOk;
    }
    static ResultCode onError(void *pSelf, const char *, uint32_t id, uint32_t count, const char *const *pKeys,
                              const char *const *pValues) {
        RecordedError e{id, {}};
        for (uint32_t i = 0; i < count; ++i) e.pairs.emplace_back(pKeys[i], pValues[i]);
        static_cast<BrokerTest *>(pSelf)->errors.push_back(e);
        return kOk;
    }
    static int32_t onLevel(void *) { return 3; }

    static constexpr LogDeviceInterface kRecorder = {nullptr,  nullptr, nullptr, nullptr, nullptr,  nullptr,
                                                     &onDiagnostic, nullptr, &onError, nullptr, &onLevel, nullptr};
};

}  // namespace nlex::test
