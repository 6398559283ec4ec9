// Fuzz target: the system dictionary reader on an arbitrary SYS_DCT entry.
//
// Input: a script, a NUL, then the entry's bytes. The script holds lines
// "NAME<TAB>KEY<TAB>KEY..."; for each line the directory is asked for NAME,
// the sub-dictionary NAME is opened and each KEY looked up (whole and from
// its second byte), and the raw block NAME is mapped. The entry is the only
// entry "sysdct" of a package, so every window the reader maps is cut at the
// entry's real end. All of it runs once more with one allocation failing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/package.h"
#include "fuzz/fuzz_host.h"
#include "lexicon/sysdct.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"

namespace {

using namespace nlex;

std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

void lookUp(SysDctReader *pReader, const std::string &key, std::vector<uint8_t> &buffer) {
    if (key.size() > 0x7FFF) return;
    const int16_t last = static_cast<int16_t>(static_cast<int>(key.size()) - 1);
    for (int16_t first : {int16_t{0}, int16_t{1}}) {
        int16_t length = -1;
        if (sysdct_LookupWord(pReader, key.c_str(), first, last, &length) != 0) {
            if (length < 0 || static_cast<size_t>(length) > buffer.size()) std::abort();
            volatile uint8_t end = length > 0 ? buffer[static_cast<size_t>(length) - 1] : 0;
            (void)end;
        }
    }
}

void runLine(SysDctReader *pReader, BrokerPackage *pPackage, uint32_t dirSize, const std::string &line,
             std::vector<uint8_t> &buffer) {
    std::vector<std::string> fields = split(line, '\t');
    const std::string &name = fields[0];
    uint32_t exists = 0;
    sysdct_DictExists(pReader, name.c_str(), dirSize, &exists);
    uint32_t offset = 0;
    sysdct_FindItem(pReader, name.c_str(), dirSize, &offset);

    PackageEntry *pEntry = nullptr;
    if (brk_DataOpen(pPackage, "sysdct", 0, &pEntry) != 0) return;
    SubDict dict{};
    if (sysdct_DictOpen(pReader, name.c_str(), dirSize, pEntry, &dict) == 0) {
        sysdct_GetMaxValueLength(pReader);
        sysdct_GetSeparator(pReader);
        for (size_t i = 1; i < fields.size(); ++i) lookUp(pReader, fields[i], buffer);
        sysdct_DictRelease(pReader, pEntry);
    }
    const uint8_t *pBlock = nullptr;
    uint32_t blockSize = 0;
    if (sysdct_MapBlock(pReader, name.c_str(), dirSize, pEntry, &pBlock, &blockSize) == 0 && pBlock != nullptr) {
        if (blockSize > 0) {
            volatile uint8_t end = pBlock[blockSize - 1];
            (void)end;
        }
        brk_DataUnmap(pPackage, pEntry, pBlock);
    }
    brk_DataClose(pPackage, pEntry);
}

// One run over the input.
void runInput(fuzz::FuzzSession &session, const uint8_t *pData, size_t size) {
    fuzz::InputReader in(pData, size);
    const std::string script = in.until(0);
    const std::vector<uint8_t> entry = in.rest();

    test::MemStream stream(test::PackageWriter().entry("sysdct", entry).bytes());
    BrokerPackage *pPackage = nullptr;
    HandlePair h = session.hContext();
    if (brk_DataPackageLoad(h.pObj, h.tag, session.registry(), stream.iface(), stream.handle(), &pPackage) != 0)
        return;

    std::vector<uint8_t> buffer(256);
    SysDctReader reader{};
    sysdct_SetPackage(&reader, pPackage);
    sysdct_SetValueBuffer(&reader, buffer.data(), static_cast<uint32_t>(buffer.size()));
    uint32_t dirSize = 0;
    if (sysdct_Open(&reader, "sysdct", &dirSize) == 0) {
        for (const std::string &line : split(script, '\n'))
            if (!line.empty()) runLine(&reader, pPackage, dirSize, line, buffer);
        sysdct_Close(&reader);
    }
    brk_DataPackageFree(pPackage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::FuzzSession session;
    fuzz::withFailure(pData, size, [&](bool) { runInput(session, pData, size); });
    return 0;
}
