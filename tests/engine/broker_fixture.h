// The registry and package tests' context: the service fixture's heap, lock
// provider and context, with a logger whose listener records every report
// (wanting level 3, so the data-access traces arrive), and a registry.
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
#include "runtime/service_fixture.h"

namespace nlex::test {

struct RecordedError {
    uint32_t id;
    std::vector<std::pair<std::string, std::string>> pairs;
};

class BrokerTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        LogConfig config{};
        config.hContext = hContext;
        ASSERT_EQ(log_Create(&config, heap, &context->pLogger), kOk);
        ASSERT_EQ(log_SetListener(context->pLogger, this, &kRecorder), kOk);
        ASSERT_EQ(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &registry), kOk);
    }

    void TearDown() override {
        if (context->pPackage != nullptr) {
            EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
        }
        EXPECT_EQ(brk_ObjClose(registry), kOk);
        EXPECT_EQ(log_Destroy(context->pLogger), kOk);
        ServiceTest::TearDown();
    }

    // Loads `bytes` through a MemStream; *ppPackage stays null on failure.
    ResultCode load(std::vector<uint8_t> bytes, BrokerPackage **ppPackage, int status = 0) {
        MemStream stream(std::move(bytes));
        stream.setStatus(status);
        ResultCode rc = brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, stream.iface(), stream.handle(), ppPackage);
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
