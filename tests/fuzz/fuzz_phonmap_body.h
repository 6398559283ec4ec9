// The phoneme-map fuzz input: one byte giving the length n of a text, the
// n bytes of that text, then a phoneme-map file. The file is the engine's
// voice file, its IPA file and a language file of the cache at once; the
// service opens over them (once as it is, once with one allocation failing)
// and, when it opens, every mapping operation runs on the text, which the
// K&V+ scanner also reads on its own. Memory comes from a counting host over
// malloc; the caller checks that nothing is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/package.h"
#include "engine/registry.h"
#include "phonmap/kvp.h"
#include "phonmap/phonmap.h"
#include "runtime/log.h"
#include "runtime/paramc.h"

namespace nlex::fuzz {

struct PhonMapFuzzMemory {
    long live = 0;
    long zeroRequests = 0;
    long requests = 0;
    long failAt = 0;  // the request that fails, 0 none
    bool fail() { return ++requests == failAt; }
    static void *alloc(void *pCtx, size_t size) {
        auto *m = static_cast<PhonMapFuzzMemory *>(pCtx);
        if (size == 0) m->zeroRequests++;
        if (m->fail()) return nullptr;
        void *p = malloc(size == 0 ? 1 : size);
        if (p != nullptr) m->live++;
        return p;
    }
    static void *calloc_(void *pCtx, size_t count, size_t size) {
        auto *m = static_cast<PhonMapFuzzMemory *>(pCtx);
        if (count == 0 || size == 0) m->zeroRequests++;
        if (m->fail()) return nullptr;
        void *p = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
        if (p != nullptr) m->live++;
        return p;
    }
    static void *realloc_(void *pCtx, void *pBlock, size_t size) {
        auto *m = static_cast<PhonMapFuzzMemory *>(pCtx);
        if (size == 0) m->zeroRequests++;
        if (m->fail()) return nullptr;
        void *p = realloc(pBlock, size == 0 ? 1 : size);
        if (p != nullptr && pBlock == nullptr) m->live++;
        return p;
    }
    static void free_(void *pCtx, void *pBlock) {
        if (pBlock == nullptr) return;
        static_cast<PhonMapFuzzMemory *>(pCtx)->live--;
        free(pBlock);
    }
};

// A package of the given entries in the layout the library reads.
inline std::vector<uint8_t> phonmapFuzzPackage(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &entries) {
    std::vector<uint8_t> out = {'Q', 'O', 'B', 'E', 5, 2, 1};
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(entries.size(), 4);
    for (const auto &[name, data] : entries) {
        put(name.size(), 2);
        out.insert(out.end(), name.begin(), name.end());
        put(data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), 9, 0);
    }
    return out;
}

struct PhonMapFuzzStream {
    const std::vector<uint8_t> *pBytes;
    size_t at;
    static uint32_t read(void *pBuffer, uint32_t elemSize, uint32_t count, void *hStream) {
        auto *s = static_cast<PhonMapFuzzStream *>(hStream);
        const size_t want = static_cast<size_t>(elemSize) * count;
        const size_t left = s->pBytes->size() - s->at;
        const size_t n = elemSize == 0 ? 0 : std::min(want, left) / elemSize * elemSize;
        if (n != 0) std::memcpy(pBuffer, s->pBytes->data() + s->at, n);
        s->at += n;
        return elemSize == 0 ? 0 : static_cast<uint32_t>(n / elemSize);
    }
    static int status(void *) { return 0; }
};

// Every operation of the service on the text; results are not judged, only
// that they stay inside the data and leave nothing behind.
inline void phonmapFuzzOperations(HandlePair h, const std::string &text) {
    const char *pOut = nullptr;
    phonmap_KvPToKvTtsSym(h.pObj, h.tag, 0, text.c_str(), &pOut);
    phonmap_KvPToKvTtsSym(h.pObj, h.tag, 1, text.c_str(), &pOut);
    phonmap_KvTtsToKvPSym(h.pObj, h.tag, 0, text.c_str(), &pOut, nullptr);
    phonmap_KvTtsToKvPSym(h.pObj, h.tag, 1, text.c_str(), &pOut, "fz");
    std::vector<char> narrowOut(2 * text.size() + 1);
    const auto capacity = static_cast<uint16_t>(narrowOut.size());
    phonmap_KvPToKvTtsSequence(h.pObj, h.tag, 0, text.c_str(), capacity, narrowOut.data());
    phonmap_KvPToKvTtsSequenceLang(h.pObj, h.tag, 1, text.c_str(), capacity, narrowOut.data(), "fz");
    phonmap_KvPToKvTtsSequence(h.pObj, h.tag, 1, text.c_str(), 3, narrowOut.data());
    std::vector<WChar> wide;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        wide.push_back(static_cast<WChar>(static_cast<uint8_t>(text[i]) | static_cast<uint8_t>(text[i + 1]) << 8));
    for (WChar &w : wide)
        if (w == 0) w = 'a';
    wide.push_back(0);
    const WChar *pWide = nullptr;
    std::vector<WChar> wideOut(wide.size() * 4 + 1);
    phonmap_KvPToIpaSym(h.pObj, h.tag, wide.data(), &pWide);
    phonmap_KvPToSapi5Sym(h.pObj, h.tag, wide.data(), &pWide);
    phonmap_IpaToKvPSequence(h.pObj, h.tag, wide.data(), static_cast<uint32_t>(wideOut.size()), wideOut.data());
    phonmap_Sapi5ToKvPSequence(h.pObj, h.tag, wide.data(), 2, wideOut.data());
}

// One run over the input with request `failAt` failing (0: none); false
// when a block was left or a request of size 0 was made.
inline bool phonmapFuzzRun(const std::string &text, const std::vector<uint8_t> &file, long failAt) {
    PhonMapFuzzMemory memory;
    const HostMemoryInterface iface = {&PhonMapFuzzMemory::alloc, &PhonMapFuzzMemory::calloc_,
                                       &PhonMapFuzzMemory::realloc_, &PhonMapFuzzMemory::free_};
    const HostCritSecInterface locks = {nullptr, nullptr, nullptr, nullptr};
    Heap *pHeap = nullptr;
    CritSecProvider *pProvider = nullptr;
    HandlePair hContext{};
    ModuleRegistry *pRegistry = nullptr;
    if (rc_Failed(heap_Open(&iface, &memory, &pHeap))) return false;
    bool setUp = rc_Ok(critsec_ObjOpen(pHeap, &locks, nullptr, &pProvider)) &&
                 rc_Ok(ctx_Create(pHeap, pProvider, nullptr, nullptr, &hContext));
    auto *pCtx = static_cast<ServiceContext *>(hContext.pObj);
    LogConfig config{};
    config.hContext = hContext;
    setUp = setUp && rc_Ok(log_Create(&config, pHeap, &pCtx->pLogger)) &&
            rc_Ok(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &pCtx->pParams)) &&
            rc_Ok(brk_ObjOpen(hContext.pObj, hContext.tag, nullptr, nullptr, &pRegistry));
    if (setUp) {
        pCtx->pLogger->maxLevel = kLogLevelDetail;
        paramc_SetString(pCtx->pParams, "langcode", "fz");
        paramc_SetString(pCtx->pParams, "voice", "v");
        const std::vector<uint8_t> package =
            phonmapFuzzPackage({{"phonmap_fz_v", file}, {"phonmap_ipa_fz", file}, {"phonmap_fz", file}});
        PhonMapFuzzStream stream{&package, 0};
        const HostStream hostStream = {&PhonMapFuzzStream::read, nullptr, nullptr, &PhonMapFuzzStream::status};
        BrokerPackage *pPackage = nullptr;
        if (rc_Ok(brk_DataPackageLoad(hContext.pObj, hContext.tag, pRegistry, &hostStream, &stream, &pPackage))) {
            pCtx->pPackage = pPackage;
            memory.requests = 0;
            memory.failAt = failAt;
            HandlePair hMap{};
            if (rc_Ok(phonmap_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hMap))) {
                phonmapFuzzOperations(hMap, text);
                phonmap_ObjReopen(hMap.pObj, hMap.tag);
                phonmapFuzzOperations(hMap, text);
                phonmap_ObjClose(hMap.pObj, hMap.tag);
            }
            memory.failAt = 0;
            brk_DataPackageFree(pPackage);
            pCtx->pPackage = nullptr;
        }
    }
    if (pRegistry != nullptr) brk_ObjClose(pRegistry);
    if (pCtx != nullptr && pCtx->pParams != nullptr) paramc_ObjClose(pCtx->pParams);
    if (pCtx != nullptr && pCtx->pLogger != nullptr) log_Destroy(pCtx->pLogger);
    if (hContext.pObj != nullptr) ctx_Destroy(hContext.pObj, hContext.tag);
    if (pProvider != nullptr) critsec_ObjClose(&pProvider);
    heap_Close(pHeap);
    return memory.live == 0 && memory.zeroRequests == 0;
}

// The whole input: the scanner over the text, then the service as it is and
// with one allocation (chosen by the input) failing.
inline bool phonmapFuzzOne(const uint8_t *pData, size_t size) {
    if (size == 0) return true;
    const size_t n = std::min<size_t>(pData[0], size - 1);
    std::string text(reinterpret_cast<const char *>(pData) + 1, n);
    for (char &c : text)
        if (c == '\0') c = ' ';
    const std::vector<uint8_t> file(pData + 1 + n, pData + size);

    PhonemeRecord record{};
    for (size_t at = 0; at < text.size();) {
        size_t start = 0, end = 0;
        const int rc = phonmap_ScanKvPToken(text.c_str() + at, &record, &start, &end);
        if (rc == 1) break;
        if (rc < 0 || end < start || at + end >= text.size()) {
            if (rc == 0) abort();  // a token reaching past the text
            ++at;
            continue;
        }
        at += end + 1;
    }
    if (text.empty()) text = "a";
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = sum * 31 + pData[i];
    return phonmapFuzzRun(text, file, 0) && phonmapFuzzRun(text, file, 1 + static_cast<long>(sum % 64));
}

}  // namespace nlex::fuzz
