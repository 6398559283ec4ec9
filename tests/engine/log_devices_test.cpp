// Log devices come from the module registry: a module under one of the
// device slots' names is opened by every logger made from the configuration.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/package.h"
#include "engine/registry.h"
#include "runtime/log.h"
#include "runtime/service_fixture.h"

namespace nlex {
namespace {

struct FileDevice {
    std::vector<std::string> lines;
    static ResultCode objOpen(void *, void *, void **ppInstance);
    static ResultCode objClose(void *) { return kOk; }
    __attribute__((format(printf, 5, 0))) static ResultCode diagnostic(void *pInstance, const char *pTag, int32_t,
                                                                       uint32_t, const char *pFormat,
                                                                       va_list args) {
        char text[128];
        std::vsnprintf(text, sizeof(text), pFormat, args);
        static_cast<FileDevice *>(pInstance)->lines.push_back(std::string(pTag) + " " + text);
        return kOk;
    }
};

// The device the registry hands out has no words to open it with, so it
// finds its state through this test's one instance.
FileDevice *gDevice = nullptr;
ResultCode FileDevice::objOpen(void *, void *, void **ppInstance) {
    *ppInstance = gDevice;
    return kOk;
}

const LogDeviceInterface kFileDevice = {
    .pfObjOpen = FileDevice::objOpen,
    .pfObjClose = FileDevice::objClose,
    .pfDiagnostic = FileDevice::diagnostic,
};

ResultCode logdevGetInterface(uint32_t, const ComponentInterface **ppIface) {
    *ppIface = reinterpret_cast<const ComponentInterface *>(&kFileDevice);
    return kOk;
}

const TestModule kDeviceModules[] = {{{"logdev", ModuleKind::LogDevice, &logdevGetInterface}, {nullptr, 0}}};

// A component that is not a log device, under a device slot's name: its
// table has component operations, which a logger must never call as device
// operations.
int gComponentOpens = 0;
ResultCode componentObjOpen(void *, uint32_t, void *, uint32_t, HandlePair *) {
    ++gComponentOpens;
    return kOk;
}
const ComponentInterface kComponent = {{nullptr, nullptr}, nullptr, nullptr, &componentObjOpen, nullptr, nullptr};
ResultCode componentGetInterface(uint32_t, const ComponentInterface **ppIface) {
    *ppIface = &kComponent;
    return kOk;
}
const TestModule kComponentModules[] = {
    {{"logdev", ModuleKind::Service, &componentGetInterface}, {nullptr, 0}},
    {{"logfile", ModuleKind::Stage, &componentGetInterface}, {nullptr, 0}},
};

class LogDevicesTest : public test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        gDevice = &device;
        ASSERT_EQ(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &registry), kOk);
        ASSERT_EQ(brk_DataPackageLoad(hContext.pObj, hContext.tag, registry, nullptr, nullptr, &context->pPackage),
                  kOk);
    }
    void TearDown() override {
        EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk);
        EXPECT_EQ(brk_ObjClose(registry), kOk);
        gDevice = nullptr;
        ServiceTest::TearDown();
    }
    FileDevice device;
    ModuleRegistry *registry = nullptr;
};

TEST_F(LogDevicesTest, ARegisteredDeviceModuleIsOpenedAndFed) {
    ASSERT_EQ(brk_SetTestModules(registry, kDeviceModules, 1), kOk);
    LogConfig *config = nullptr;
    ASSERT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, &config), kOk);
    EXPECT_EQ(config->slots[3].pIface, &kFileDevice);  // "logdev" is the fourth slot
    EXPECT_NE(config->slots[3].pModule, nullptr);  // handed back at the end
    Logger *logger = nullptr;
    ASSERT_EQ(log_Create(config, heap, &logger), kOk);
    log_Diagnostic(logger, "PP", 1, 0, "%s", "line");
    EXPECT_EQ(device.lines, std::vector<std::string>{"PP line"});
    EXPECT_EQ(log_Destroy(logger), kOk);
    EXPECT_EQ(log_ConfigDestroy(config), kOk);
}

TEST_F(LogDevicesTest, AModuleOfAnotherKindIsNoDevice) {
    ASSERT_EQ(brk_SetTestModules(registry, kComponentModules, 2), kOk);
    gComponentOpens = 0;
    LogConfig *config = nullptr;
    ASSERT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, &config), kOk);
    for (const LogConfigSlot &slot : config->slots) {
        EXPECT_EQ(slot.pIface, nullptr);
        EXPECT_EQ(slot.pModule, nullptr);
    }
    Logger *logger = nullptr;
    ASSERT_EQ(log_Create(config, heap, &logger), kOk);
    log_Diagnostic(logger, "PP", 1, 0, "%s", "line");
    EXPECT_EQ(gComponentOpens, 0);
    EXPECT_EQ(log_Destroy(logger), kOk);
    EXPECT_EQ(log_ConfigDestroy(config), kOk);
}

TEST_F(LogDevicesTest, TheLibrarysRegistryHasNoDevice) {
    LogConfig *config = nullptr;
    ASSERT_EQ(log_ConfigCreate(hContext.pObj, hContext.tag, 0, &config), kOk);
    for (const LogConfigSlot &slot : config->slots) EXPECT_EQ(slot.pIface, nullptr);
    EXPECT_EQ(log_ConfigDestroy(config), kOk);
}

}  // namespace
}  // namespace nlex
