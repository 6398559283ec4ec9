// Fuzz target: the chunk reader and the string-map reader on an arbitrary
// chunk file.
//
// The input is the file. It is opened from memory (the reader learns the form
// type) and, when that works, once more from a data package entry under that
// form type. Each reader walks every chunk, nested ones included, reading
// each chunk's data, id and string at its start and detaching its rest; then
// the top-level chunks are searched by id. A string map is tried at every
// top-level position, and each map found answers look-ups of its own first
// keys and values, cut and lengthened. All of it runs once more with one
// allocation failing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/package.h"
#include "fuzz/fuzz_host.h"
#include "runtime/riff.h"
#include "runtime/stringmap.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"

namespace {

using namespace nlex;

constexpr uint32_t kVersion = riff_Version(5, 2, 1);
constexpr int kMaxDepth = 6;
constexpr int kMaxChunks = 64;  // per level
constexpr int kMapPositions = 8;

void touch(const uint8_t *pData, uint32_t size) {
    if (pData == nullptr || size == 0) return;
    volatile uint8_t edge = static_cast<uint8_t>(pData[0] ^ pData[size - 1]);
    (void)edge;
}

void walk(RiffReader *pReader, int depth) {
    for (int n = 0; n < kMaxChunks; ++n) {
        char id[5] = {};
        uint32_t size = 0;
        const uint8_t *pData = nullptr;
        if (tlvnriff_reader_OpenChunk(pReader, id, &size, &pData) != 0) return;
        touch(pData, size);
        const uint8_t *pStart = nullptr;
        if (tlvnriff_reader_GetChunkData(pReader, size < 8 ? size : 8, &pStart) == 0) touch(pStart, size < 8 ? size : 8);
        char inner[5] = {};
        tlvnriff_reader_ReadChunkId(pReader, pData, size, 0, inner);
        char text[32];
        uint32_t textSize = sizeof(text);
        tlvnriff_reader_ReadString(pReader, pData, size, 0, text, &textSize);
        if (depth < kMaxDepth) walk(pReader, depth + 1);
        if ((n & 1) == 0) {
            RiffDetached *pDetached = nullptr;
            const uint8_t *pRest = nullptr;
            if (tlvnriff_reader_DetachChunkData(pReader, &pDetached, &pRest) == 0) {
                tlvnriff_reader_ReleaseChunkData(pDetached);
            }
        }
        if (tlvnriff_reader_CloseChunk(pReader) != 0) return;
    }
}

void find(RiffReader *pReader) {
    static const char *const kIds[] = {"STMC", "STMF", "LIST", "DATA"};
    for (const char *pId : kIds) {
        uint32_t size = 0;
        const uint8_t *pData = nullptr;
        for (uint32_t mode : {kRiffFindFirstTop, kRiffFindNextTop, kRiffFindFirstChild, kRiffFindHere}) {
            if (tlvnriff_reader_FindChunk(pReader, pId, mode, &size, &pData) == 0) touch(pData, size);
        }
    }
}

// The field at `pField`, `width` units of `unit` bytes, as terminated units;
// `cut` drops its last unit, `extra` appends one.
std::vector<uint8_t> fieldText(const uint8_t *pField, uint16_t width, size_t unit, bool cut, bool extra) {
    std::vector<uint8_t> text(pField, pField + size_t{width} * unit);
    size_t units = 0;
    while (units < width && !(text[units * unit] == 0 && (unit == 1 || text[units * unit + 1] == 0))) ++units;
    text.resize(units * unit);
    if (cut && units > 0) text.resize((units - 1) * unit);
    if (extra) text.insert(text.end(), unit, 'a');
    text.insert(text.end(), unit * 2, 0);
    return text;
}

void lookUp(const StringMap *pMap) {
    const size_t unit = pMap->kind == kStringMapKind16 ? 2 : 1;
    const size_t record = (size_t{pMap->keyWidth} + pMap->valueWidth) * unit;
    for (uint16_t i = 0; i < pMap->forwardCount && i < 4; ++i) {
        const uint8_t *pKey = pMap->pForward + i * record;
        const uint8_t *pValue = pKey + size_t{pMap->keyWidth} * unit;
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<uint8_t> key = fieldText(pKey, pMap->keyWidth, unit, variant == 1, variant == 2);
            std::vector<uint8_t> value = fieldText(pValue, pMap->valueWidth, unit, variant == 1, variant == 2);
            if (unit == 1) {
                const char *pAnswer = nullptr;
                if (stringmap_reader_Lookup(pMap, reinterpret_cast<const char *>(key.data()), &pAnswer) == 0)
                    fuzz::readText(pAnswer);
                if (stringmap_reader_ReverseLookup(pMap, reinterpret_cast<const char *>(value.data()), &pAnswer) == 0)
                    fuzz::readText(pAnswer);
            } else {
                // Copies in units, so the text is aligned as a caller's is.
                std::vector<WChar> keyW(key.size() / 2), valueW(value.size() / 2);
                std::memcpy(keyW.data(), key.data(), keyW.size() * 2);
                std::memcpy(valueW.data(), value.data(), valueW.size() * 2);
                const WChar *pAnswer = nullptr;
                if (stringmap_reader_ReverseLookupW(pMap, valueW.data(), &pAnswer) == 0) fuzz::readText(pAnswer);
                uint16_t length = 0;
                if (stringmap_reader_LongestMatchW(pMap, keyW.data(), &length, &pAnswer) == 0) fuzz::readText(pAnswer);
            }
        }
    }
}

// A string map at each of the first top-level positions.
void tryStringMaps(const HandlePair &h, const std::vector<uint8_t> &file) {
    for (int position = 0; position < kMapPositions; ++position) {
        char formType[5] = {};
        RiffReader *pReader = nullptr;
        if (tlvnriff_reader_ObjOpen(h.pObj, h.tag, kRiffModeMemory, "chunks", file.data(),
                                    static_cast<uint32_t>(file.size()), formType, kVersion, &pReader) != 0)
            return;
        bool reached = true;
        for (int skip = 0; skip < position && reached; ++skip) {
            char id[5];
            uint32_t size = 0;
            reached = tlvnriff_reader_OpenChunk(pReader, id, &size, nullptr) == 0 &&
                      tlvnriff_reader_CloseChunk(pReader) == 0;
        }
        StringMap *pMap = nullptr;
        if (reached && stringmap_reader_ObjOpen(h.pObj, h.tag, "chunks", pReader, &pMap) == 0) {
            tlvnriff_reader_ObjClose(pReader);  // the tables outlive the reader
            pReader = nullptr;
            lookUp(pMap);
            stringmap_reader_ObjClose(pMap);
        }
        if (pReader != nullptr) tlvnriff_reader_ObjClose(pReader);
        if (!reached) return;
    }
}

// One run over the input.
void runInput(fuzz::FuzzSession &session, const uint8_t *pData, size_t size) {
    if (size == 0 || size > 0xFFFFFFFFu) return;
    const HandlePair h = session.hContext();
    const std::vector<uint8_t> file(pData, pData + size);

    char formType[5] = {};
    RiffReader *pReader = nullptr;
    if (tlvnriff_reader_ObjOpen(h.pObj, h.tag, kRiffModeMemory, "chunks", file.data(),
                                static_cast<uint32_t>(file.size()), formType, kVersion, &pReader) != 0)
        return;
    walk(pReader, 0);
    find(pReader);
    tlvnriff_reader_ObjClose(pReader);
    tryStringMaps(h, file);

    if (formType[0] == '\0') return;
    test::MemStream stream(test::PackageWriter().entry("chunks", std::string(file.begin(), file.end())).bytes());
    BrokerPackage *pPackage = nullptr;
    if (brk_DataPackageLoad(h.pObj, h.tag, session.registry(), stream.iface(), stream.handle(), &pPackage) != 0)
        return;
    // The reader finds package entries through the context's package.
    ServiceContext *pContext = session.context();
    BrokerPackage *pSaved = pContext->pPackage;
    pContext->pPackage = pPackage;
    if (tlvnriff_reader_ObjOpen(h.pObj, h.tag, kRiffModePackage, "chunks", nullptr, 0, formType, kVersion,
                                &pReader) == 0) {
        walk(pReader, 0);
        find(pReader);
        tlvnriff_reader_ObjClose(pReader);
    }
    pContext->pPackage = pSaved;
    brk_DataPackageFree(pPackage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::FuzzSession session;
    fuzz::withFailure(pData, size, [&](bool) { runInput(session, pData, size); });
    return 0;
}
