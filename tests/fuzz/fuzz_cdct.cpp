// Fuzz target of the compressed user dictionary. The first input byte picks
// the check flag (odd: checks on) and the rest is the dictionary, read
// through a memory stream. A dictionary that opens is walked completely:
// summary, key list, a look-up of every listed key and of keys it does not
// hold. Nothing may read outside the input or the blocks handed out (the
// sanitizers watch), loop, or hand back results that disagree with their
// count.
//
// Setting NLEX_FUZZ_WRITE_SEEDS to a directory makes the binary write its
// seed dictionaries there at start-up.
#include "fuzz/fuzz_cdct.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lexicon/cdct.h"
#include "support/mem_dstream.h"
#include "udict/udict.h"

namespace nlex::fuzz {

namespace {

void *mAlloc(void *, size_t n) { return malloc(n); }
void *mCalloc(void *, size_t c, size_t n) { return calloc(c, n); }
void *mRealloc(void *, void *p, size_t n) { return realloc(p, n); }
void mFree(void *, void *p) { free(p); }

void lookUp(Object *pObj, const DctLookup *pLookup, const char *pKey) {
    DctResult *pResults = nullptr;
    uint32_t count = 0;
    EngineError e = pLookup->Lookup(pObj, pKey, &pResults, &count);
    if ((e != kErrNone || count == 0) && pResults != nullptr) abort();
    for (uint32_t i = 0; i < count; i++) {
        // Every result text is terminated where its length says.
        if (pResults[i].length == 0 || pResults[i].text[pResults[i].length] != '\0') abort();
    }
    pLookup->FreeResults(pObj, pResults);
}

}  // namespace

int fuzz_cdct_Run(const uint8_t *pData, size_t size) {
    if (size < 1) return 0;
    uint32_t flag = pData[0] & 1;
    test::MemDstream in(std::vector<uint8_t>(pData + 1, pData + size));
    Allocator alloc{};
    mem_InitAllocator(&alloc, mAlloc, mCalloc, mRealloc, mFree, nullptr);
    Object *pObj = nullptr;
    if (cdct_Create(&alloc, &alloc, in.reader(), in.handle(), &flag, &pObj) != kErrNone) {
        if (pObj != nullptr) abort();
        return 0;
    }
    void *pIface = nullptr;
    cdct_QueryInterface(pObj, kIidLookup, &pIface);
    const DctLookup *pLookup = *static_cast<const DctLookup *const *>(pIface);
    cdct_QueryInterface(pObj, kIidKeyList, &pIface);
    const DctKeyList *pKeyList = *static_cast<const DctKeyList *const *>(pIface);
    DctSummary *pSummary = nullptr;
    if (pKeyList->GetSummary(pObj, &pSummary) == kErrNone) pKeyList->FreeSummary(pObj, pSummary);
    char **ppKeys = nullptr;
    uint32_t count = 0;
    if (pKeyList->GetKeys(pObj, &ppKeys, &count) == kErrNone) {
        for (uint32_t i = 0; i < count && i < 256; i++) lookUp(pObj, pLookup, ppKeys[i]);
        pKeyList->FreeKeys(pObj, ppKeys);
    }
    for (const char *pKey : {"", "a", "ab", "abc", "b", "cat", "zebra", "x", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac"})
        lookUp(pObj, pLookup, pKey);
    cdct_Destroy(pObj);
    mem_Free(&alloc, pObj);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_cdct_Seeds() {
    const char *const source =
        "enu\n"
        "a\t1\tah\nab\t1\tab\nabc\t1\tabk\nabd\t1\tab\nace\t1\teis\nacid\t1\taesid\n"
        "b\t1\tbi\nbat\t1\tbaet\nbat\t1\tbat\ncat\t1\tkaet\ncaterpillar\t1\tkaetrpilr\n"
        "zebra\t1\tzibr\n\xc3\xa9t\xc3\xa9\t1\tete\n\xe2\x82\xac\t1\teuro\nx\t1\tone\nx\t1\ttwo\n";
    std::vector<std::vector<uint8_t>> seeds;
    for (int form = 0; form < 6; form++) {
        udict::Options o;
        o.chains = form != 1;
        o.smallLinks = form != 2;
        o.absoluteLinks = form != 3;
        o.escapedLinks = form != 4;
        o.linkShift = form == 5 ? 3 : 0;
        o.groupSizeBytes = form % 2 == 0 ? 4 : 2;
        o.treeWidth = form == 3 ? 16 : 8;
        o.checks = form != 0;
        std::vector<uint8_t> bytes;
        udict::Report report;
        std::string error;
        if (!udict::compileText(source, o, &bytes, &report, &error)) continue;
        bytes.insert(bytes.begin(), static_cast<uint8_t>(o.checks ? 1 : 0));
        seeds.push_back(std::move(bytes));
    }
    return seeds;
}

}  // namespace nlex::fuzz

#ifndef NLEX_FUZZ_NO_ENTRY
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    nlex::fuzz::writeSeedsFromEnvironment(nlex::fuzz::fuzz_cdct_Seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    return nlex::fuzz::fuzz_cdct_Run(pData, size);
}
#endif
