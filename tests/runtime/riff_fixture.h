// The chunk-reader tests' context: the broker fixture's heap, context,
// recording logger and registry, plus the OS data access over an in-memory
// table, and helpers that put a chunk file where each reader source finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/broker_fixture.h"
#include "riffw/riffw.h"
#include "runtime/osdata.h"
#include "runtime/riff.h"
#include "support/mem_os.h"

namespace nlex::test {

// Where a test's chunk file is read from.
enum class Source { Package, OsMapped, OsRead, Memory };

inline const char *sourceName(Source s) {
    switch (s) {
        case Source::Package: return "package";
        case Source::OsMapped: return "os mapped";
        case Source::OsRead: return "os read";
        case Source::Memory: return "memory";
    }
    return "?";
}

class RiffTestBase : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        ASSERT_EQ(osspi_ObjOpen(heap, os.table(), os.user(), &context->pOsData), kOk);
    }
    void TearDown() override {
        EXPECT_EQ(os.openFiles(), 0) << "OS files left open";
        EXPECT_EQ(os.openMaps(), 0) << "OS maps left open";
        osspi_ObjClose(context->pOsData);
        context->pOsData = nullptr;
        BrokerTest::TearDown();
    }

    // Makes `file` readable under `name` from `source` (the package of the
    // context holds only this entry).
    void place(Source source, const std::string &name, const std::vector<uint8_t> &file) {
        if (source == Source::Package) {
            if (context->pPackage != nullptr) {
                ASSERT_EQ(brk_DataPackageFree(context->pPackage), kOk);
            }
            context->pPackage = nullptr;
            ASSERT_EQ(load(PackageWriter().entry(name, file).bytes(), &context->pPackage), kOk);
        } else if (source == Source::Memory) {
            memory = file;
        } else {
            os.addFile(name, std::string(file.begin(), file.end()));
            if (source == Source::OsRead) os.refuseMapping(name);
        }
    }

    static uint32_t modeOf(Source source, bool quiet = false) {
        if (source == Source::Memory) return kRiffModeMemory;
        if (source == Source::Package) return quiet ? kRiffModePackageQuiet : kRiffModePackage;
        return quiet ? kRiffModeOsDataQuiet : kRiffModeOsData;
    }

    // Opens what place() put there. `pFormType` must hold 5 bytes.
    ResultCode open(Source source, const std::string &name, char *pFormType, uint32_t version,
                    RiffReader **ppReader) {
        const void *pMemory = source == Source::Memory ? memory.data() : nullptr;
        return tlvnriff_reader_ObjOpen(hContext.pObj, hContext.tag, modeOf(source), name.c_str(), pMemory,
                                       static_cast<uint32_t>(memory.size()), pFormType, version, ppReader);
    }

    const RecordedError *lastError() const { return errors.empty() ? nullptr : &errors.back(); }

    MemOs os;
    std::vector<uint8_t> memory;  // exactly the file's size, so over-reads show
};

}  // namespace nlex::test
