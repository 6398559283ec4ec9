// Fuzz target: the system dictionary reader on an arbitrary SYS_DCT entry.
//
// Input: a script, a NUL, then the entry's bytes. The script holds lines
// "NAME<TAB>KEY<TAB>KEY..."; for each line the directory is asked for NAME,
// the sub-dictionary NAME is opened and each KEY looked up (whole and from
// its second byte), and the raw block NAME is mapped. The entry is the only
// entry "sysdct" of a package, so every window the reader maps is cut at the
// entry's real end. The same script then runs through the decoding core
// over windows that are each a block of exactly the size mapped, so a read
// one byte past any window shows. All of it runs once more with one
// allocation failing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
void runInput(fuzz::FuzzSession &session, const std::string &script, const std::vector<uint8_t> &entry) {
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

// The entry as the decoding core's mapper: every window a fresh block of
// exactly the mapped size.
struct CopyingEntry {
    const std::vector<uint8_t> &bytes;
    long live = 0;

    SysDctMapper mapper() { return SysDctMapper{this, &CopyingEntry::map, &CopyingEntry::unmap}; }

    static ResultCode map(void *pUser, uint32_t offset, uint32_t size, ByteWindow *pWindow) {
        auto *self = static_cast<CopyingEntry *>(pUser);
        if (size == 0) std::abort();  // the mapper contract: windows of at least one byte
        if (offset >= self->bytes.size()) return 0x8C102004u;
        const size_t n = std::min<size_t>(size, self->bytes.size() - offset);
        auto *pCopy = static_cast<uint8_t *>(std::malloc(n));
        std::memcpy(pCopy, self->bytes.data() + offset, n);
        ++self->live;
        *pWindow = ByteWindow{pCopy, static_cast<uint32_t>(n)};
        return 0;
    }
    static void unmap(void *pUser, ByteWindow window) {
        --static_cast<CopyingEntry *>(pUser)->live;
        std::free(const_cast<uint8_t *>(window.pData));
    }
};

uint32_t load32(const uint8_t *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The sub-dictionary `name` opened with the core checks, as the entry
// operations open it; its header region stays mapped.
bool openCore(CopyingEntry &entry, const std::string &name, SubDict *pDict) {
    SysDctMapper m = entry.mapper();
    const auto size = static_cast<uint32_t>(entry.bytes.size());
    ByteWindow head{};
    if (m.map(&entry, 0, kSysDctHeaderSize, &head) != 0) return false;
    uint32_t dirSize = 0;
    ResultCode rc = sysdct_CheckHeader(head, size, &dirSize);
    m.unmap(&entry, head);
    if (rc != 0 || dirSize == 0) return false;
    ByteWindow dir{};
    if (m.map(&entry, kSysDctHeaderSize, dirSize, &dir) != 0) return false;
    uint32_t offset = 0;
    rc = dir.size == dirSize ? sysdct_FindInDirectory(dir, name.c_str(), &offset) : kRcSysDctBadData;
    m.unmap(&entry, dir);
    if (rc != 0) return false;
    ByteWindow length{};
    if (m.map(&entry, offset, 4, &length) != 0) return false;
    const uint32_t regionSize = length.size == 4 ? load32(length.pData) : 0;
    m.unmap(&entry, length);
    ByteWindow region{};
    if (regionSize == 0 || m.map(&entry, offset, regionSize, &region) != 0) return false;
    if (sysdct_DeriveSubDict(region, offset, size - offset, pDict) != 0) {
        m.unmap(&entry, region);
        return false;
    }
    return true;
}

void runCore(const std::string &script, const std::vector<uint8_t> &bytes) {
    if (bytes.size() > 0xFFFFFFFFu) return;
    CopyingEntry entry{bytes};
    SysDctMapper m = entry.mapper();
    for (const std::string &line : split(script, '\n')) {
        std::vector<std::string> fields = split(line, '\t');
        SubDict dict{};
        if (line.empty() || !openCore(entry, fields[0], &dict)) continue;
        for (size_t i = 1; i < fields.size(); ++i) {
            constexpr uint32_t kRoom = 256;
            auto *pOut = static_cast<uint8_t *>(std::malloc(kRoom));
            uint32_t length = 0;
            SysDctBitCursor cursor{};
            const auto *pKey = reinterpret_cast<const uint8_t *>(fields[i].data());
            if (sysdct_LookupCore(&dict, &m, pKey, static_cast<uint32_t>(fields[i].size()), pOut, kRoom, &length,
                                  &cursor) != 0 &&
                length > kRoom)
                std::abort();
            std::free(pOut);
        }
        m.unmap(&entry, ByteWindow{dict.pRegion, dict.regionSize});
    }
    if (entry.live != 0) std::abort();  // a window left mapped
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::FuzzSession session;
    fuzz::InputReader in(pData, size);
    const std::string script = in.until(0);
    const std::vector<uint8_t> entry = in.rest();
    runCore(script, entry);
    fuzz::withFailure(pData, size, [&](bool) { runInput(session, script, entry); });
    return 0;
}
