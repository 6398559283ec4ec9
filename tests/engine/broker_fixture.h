// The registry and package tests' context: the service fixture's heap, lock
// provider and context, with a logger whose listener records every report
// (wanting level 3, so the data-access traces arrive), and a registry.
#pragma once

#include <string>
#include <vector>

#include "engine/package.h"
#include "engine/registry.h"
#include "runtime/log.h"
#include "support/log_recorder.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"
#include "runtime/service_fixture.h"

namespace nlex::test {

using RecordedError = LogRecorder::Error;

class BrokerTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        LogConfig config{};
        config.hContext = hContext;
        ASSERT_EQ(log_Create(&config, heap, &context->pLogger), kOk);
        ASSERT_EQ(recorder.attach(context->pLogger), kOk);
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

    bool reported(uint32_t id) const { return recorder.count(id) != 0; }
    // Whether a trace line "TAG: text" starts with `prefix`.
    bool traced(const std::string &prefix) const {
        for (const LogRecorder::Diagnostic &t : traces)
            if (t.line().rfind(prefix, 0) == 0) return true;
        return false;
    }

    ModuleRegistry *registry = nullptr;
    LogRecorder recorder{3};  // the data-access traces are at level 3
    std::vector<RecordedError> &errors = recorder.errors;
    std::vector<LogRecorder::Diagnostic> &traces = recorder.diagnostics;
    long lastStatusCalls = 0;
};

}  // namespace nlex::test
