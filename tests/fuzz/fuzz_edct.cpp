// Fuzz target of the editable dictionary image, in both store modes and
// through the edct object. The input is an image (possibly with its 8-byte
// prefix); it is copied into a block of exactly its size, so that any read
// past it shows, and opened read-write and read-only. Every store that opens
// is enumerated and every key it yields looked up; a read-write store is
// written back, and the image it writes must open again in both modes. The
// same image wrapped in an edct container is then opened as a dictionary in
// both modes and its keys listed and looked up. Every block must be handed
// back when the input ends.
//
// Setting NLEX_FUZZ_WRITE_SEEDS to a directory makes the binary write its
// seed images there at start-up.
#include "fuzz/fuzz_edct.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lexicon/edct.h"
#include "lexicon/edct_img.h"
#include "support/mem_dstream.h"

namespace nlex::fuzz {

namespace {

// malloc with a count of live blocks, so that a leak is a finding.
long gLive = 0;
void *cAlloc(void *, size_t n) {
    if (n == 0) abort();
    gLive++;
    return malloc(n);
}
void *cCalloc(void *, size_t c, size_t n) {
    if (c == 0 || n == 0) abort();
    gLive++;
    return calloc(c, n);
}
void *cRealloc(void *, void *p, size_t n) {
    if (n == 0) abort();
    if (p == nullptr) gLive++;
    return realloc(p, n);
}
void cFree(void *, void *p) {
    if (p != nullptr) gLive--;
    free(p);
}

void exercise(const Allocator *pAlloc, DctStore *pStore) {
    DctStoreIter *pIter = nullptr;
    if (dctstore_IterCreate(pAlloc, pStore, &pIter) != kErrNone) return;
    uint32_t atEnd = 0;
    while (dctstore_IterIsEnd(pIter, &atEnd) == kErrNone && !atEnd) {
        const char *pKey = nullptr;
        StoreEntry *pEntries = nullptr;
        uint32_t count = 0;
        if (dctstore_IterGet(pIter, &pKey, &pEntries, &count, nullptr) != kErrNone) break;
        for (uint32_t i = 0; i < count; i++) {
            volatile uint8_t sink = 0;
            for (uint32_t j = 0; j < pEntries[i].length; j++) sink = sink ^ pEntries[i].text[j];
        }
        StoreEntry *pFound = nullptr;
        uint32_t found = 0;
        if (dctstore_Lookup(pStore, pKey, nullptr, &pFound, &found) == kErrNone)
            dctstore_ReleaseEntries(pStore, pFound, found);
        if (dctstore_IterNext(pIter) != kErrNone) break;
    }
    dctstore_IterDestroy(pIter);
    StoreInfoRecord *pRecords = nullptr;
    uint32_t records = 0;
    if (dctstore_GetInfoList(pStore, &pRecords, &records) == kErrNone)
        dctstore_ReleaseInfoList(pStore, pRecords, records);
}

Allocator allocator() {
    Allocator alloc{};
    mem_InitAllocator(&alloc, cAlloc, cCalloc, cRealloc, cFree, nullptr);
    return alloc;
}

std::vector<uint8_t> wrap(const Allocator *pAlloc, const uint8_t *pImage, uint32_t size) {
    test::MemDstream out;
    uint32_t checks = 0;
    DstreamWriter *w = nullptr;
    if (dstream_WriterCreate(pAlloc, pAlloc, out.writer(), out.handle(), &checks, kEdctFormatId, kDctVersion, 2, &w) != kErrNone)
        return {};
    BlockWriter *s = nullptr;
    if (dstream_BeginSection(w, kEdctImageSection, kDctVersion, &s) == kErrNone) {
        dstream_BlockWrite(s, pImage, size);
        dstream_EndSection(w, s);
    }
    dstream_ReleaseWriter(w);
    return out.bytes();
}

}  // namespace

int fuzz_edct_Run(const uint8_t *pData, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    Allocator alloc = allocator();
    uint32_t n = static_cast<uint32_t>(size);
    for (uint32_t mode = 0; mode < 2; mode++) {
        auto *pImage = static_cast<uint8_t *>(malloc(size));
        memcpy(pImage, pData, size);
        DctStore *pStore = nullptr;
        if (dctstore_Create(&alloc, pImage, n, mode, &pStore) == kErrNone) {
            exercise(&alloc, pStore);
            uint32_t written = 0;
            if (mode == 0 && dctstore_WriteImage(pStore, nullptr, &written) == kErrNone) {
                // What the store writes it must read again.
                auto *pOut = static_cast<uint8_t *>(malloc(written));
                if (dctstore_WriteImage(pStore, pOut, &written) != kErrNone) abort();
                for (uint32_t again = 0; again < 2; again++) {
                    DctStore *pReread = nullptr;
                    if (dctstore_Create(&alloc, pOut, written, again, &pReread) != kErrNone) abort();
                    exercise(&alloc, pReread);
                    dctstore_Destroy(pReread);
                }
                free(pOut);
            }
            dctstore_Destroy(pStore);
        }
        free(pImage);
    }
    std::vector<uint8_t> container = wrap(&alloc, pData, n);
    for (uint32_t mode = 0; mode < 2 && !container.empty(); mode++) {
        test::MemDstream in(container);
        uint32_t checks = 0;
        Object *pObj = nullptr;
        if (edct_Create(&alloc, &alloc, nullptr, in.reader(), in.handle(), &checks, mode, &pObj) != kErrNone) continue;
        void *pIface = nullptr;
        edct_QueryInterface(pObj, kIidKeyList, &pIface);
        const DctKeyList *keys = *static_cast<const DctKeyList *const *>(pIface);
        edct_QueryInterface(pObj, kIidLookup, &pIface);
        const DctLookup *lookup = *static_cast<const DctLookup *const *>(pIface);
        char **ppKeys = nullptr;
        uint32_t count = 0;
        if (keys->GetKeys(pObj, &ppKeys, &count) == kErrNone) {
            for (uint32_t i = 0; i < count; i++) {
                DctResult *pResults = nullptr;
                uint32_t results = 0;
                if (lookup->Lookup(pObj, ppKeys[i], &pResults, &results) == kErrNone)
                    lookup->FreeResults(pObj, pResults);
            }
            keys->FreeKeys(pObj, ppKeys);
        }
        DctSummary *pSummary = nullptr;
        if (keys->GetSummary(pObj, &pSummary) == kErrNone) keys->FreeSummary(pObj, pSummary);
        if (mode == 0) {
            edct_QueryInterface(pObj, kIidPersist, &pIface);
            const DctPersist *persist = *static_cast<const DctPersist *const *>(pIface);
            test::MemDstream out;
            persist->Save(pObj, out.writer(), out.handle(), &checks);
        }
        obj_Delete(&alloc, pObj);
    }
    if (gLive != 0) abort();
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_edct_Seeds() {
    Allocator alloc = allocator();
    std::vector<std::vector<uint8_t>> seeds;
    for (int shape = 0; shape < 4; shape++) {
        DctStore *pStore = nullptr;
        if (dctstore_Create(&alloc, nullptr, 0, 0, &pStore) != kErrNone) break;
        uint8_t acmod[kAcmodBuffer] = {'a', 'm'};
        const char *keys[] = {"hello", "world", "a", "hello"};
        for (int i = 0; i < shape * 2; i++) {
            std::string value = "v" + std::to_string(i);
            StoreEntry e{static_cast<uint32_t>(i % 3 == 2 ? 2 : 0), static_cast<uint32_t>(i % 3 == 2 ? 2 : 0),
                         kStoreAny, "en", shape == 3 ? acmod : nullptr, shape >= 2 ? "1.0" : nullptr,
                         reinterpret_cast<const uint8_t *>(value.data()), static_cast<uint32_t>(value.size())};
            dctstore_AddEntries(pStore, keys[i % 4], &e, 1);
        }
        uint32_t size = 0;
        dctstore_WriteImage(pStore, nullptr, &size);
        std::vector<uint8_t> image(size);
        dctstore_WriteImage(pStore, image.data(), &size);
        dctstore_Destroy(pStore);
        seeds.push_back(image);
        // The same behind a scrambled prefix.
        std::vector<uint8_t> prefixed = {'_', 'K', 'V', 'S', 0, 0, 0, 0};
        uint32_t total = size + 8;
        for (int i = 0; i < 4; i++) prefixed[4 + i] = static_cast<uint8_t>(total >> (8 * i));
        prefixed.insert(prefixed.end(), image.begin(), image.end());
        img_Scramble(prefixed.data() + 8, size);
        seeds.push_back(prefixed);
    }
    return seeds;
}

}  // namespace nlex::fuzz

#ifndef NLEX_FUZZ_NO_ENTRY
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    nlex::fuzz::writeSeedsFromEnvironment(nlex::fuzz::fuzz_edct_Seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    return nlex::fuzz::fuzz_edct_Run(pData, size);
}
#endif
