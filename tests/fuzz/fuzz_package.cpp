// Fuzz target: the data package reader on arbitrary stream bytes.
//
// The input is the whole stream. It is loaded by the package reader and,
// when that succeeds, every entry is found by its stored name and mapped
// from its start, middle, last byte and end, for the rest of the entry, one
// byte, exactly the rest and more; then the same bytes open an engine through
// nlex_Open, which reads the package again and goes on to whatever
// definition it holds. All of it runs once more with one allocation failing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/package.h"
#include "fuzz/fuzz_host.h"
#include "support/mem_stream.h"

namespace {

using namespace nlex;

void walkEntries(BrokerPackage *pPackage) {
    for (uint32_t i = 0; i < pPackage->count; ++i) {
        PackageEntry *pEntry = nullptr;
        if (brk_DataOpen(pPackage, pPackage->pEntries[i].pName, kDataOpenQuiet, &pEntry) != 0) continue;
        const uint32_t size = pEntry->size;
        const uint32_t offsets[] = {0, size / 2, size - 1, size};
        for (uint32_t offset : offsets) {
            // The rest of the entry (size 0), one byte, exactly the rest, and
            // more than the rest, which is cut at the entry's end.
            const uint32_t rest = offset < size ? size - offset : 1;
            for (uint32_t ask : {0u, 1u, rest, rest + 1, 0xFFFFFFFFu}) {
                uint32_t windowSize = ask;
                const uint8_t *pData = nullptr;
                if (brk_DataMap(pPackage, pEntry, offset, &windowSize, &pData) != 0) continue;
                if (windowSize == 0 || (ask != 0 && windowSize > ask)) std::abort();
                // Touch both ends of the window: it must lie inside the entry.
                volatile uint8_t edge = static_cast<uint8_t>(pData[0] ^ pData[windowSize - 1]);
                (void)edge;
                brk_DataUnmap(pPackage, pEntry, pData);
            }
        }
        brk_DataClose(pPackage, pEntry);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::FuzzSession session;
    const std::vector<uint8_t> bytes(pData, pData + size);
    fuzz::withFailure(pData, size, [&](bool) {
        test::MemStream stream(bytes);
        BrokerPackage *pPackage = nullptr;
        HandlePair h = session.hContext();
        if (brk_DataPackageLoad(h.pObj, h.tag, session.registry(), stream.iface(), stream.handle(), &pPackage) == 0) {
            walkEntries(pPackage);
            brk_DataPackageFree(pPackage);
        }
        test::MemStream engineStream(bytes);
        HandlePair hEngine{};
        HandlePair hInst = session.instance();
        if (nlex_Open(hInst.pObj, hInst.tag, session.memoryUser(), nullptr, engineStream.iface(),
                      engineStream.handle(), &hEngine) == 0) {
            nlex_Close(hEngine.pObj, hEngine.tag);
        }
    });
    return 0;
}
