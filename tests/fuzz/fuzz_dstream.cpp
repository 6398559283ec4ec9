// Fuzz target of the sectioned stream container reader. The first input byte
// picks the check flag (odd: checks on) and the rest is the container, read
// through a memory stream that answers every read and seek within its bytes.
// Every section is opened and read whole, nested containers to a depth of 4;
// a read must never leave the buffer (the sanitizers watch) and every block
// handed out must lie inside the container.
//
// Setting NLEX_FUZZ_WRITE_SEEDS to a directory makes the binary write its
// seed containers there at start-up.
#include "fuzz/fuzz_dstream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lexicon/dstream.h"
#include "support/mem_dstream.h"

namespace nlex::fuzz {

namespace {

void *mAlloc(void *, size_t n) { return malloc(n); }
void *mCalloc(void *, size_t c, size_t n) { return calloc(c, n); }
void *mRealloc(void *, void *p, size_t n) { return realloc(p, n); }
void mFree(void *, void *p) { free(p); }

void walk(DstreamReader *r, int depth) {
    for (uint32_t i = 0; i < r->sectionCount; i++) {
        uint32_t type = r->pSections[i].type;
        uint32_t n = 0;
        for (uint32_t j = 0; j < i; j++) n += r->pSections[j].type == type ? 1 : 0;
        uint32_t size = 0, version = 0, offset = 0;
        if (dstream_FindSection(r, type, n, &size, &version, &offset) != kErrNone) continue;
        if (uint64_t{offset} + size > uint64_t{r->baseOffset} + r->totalSize) abort();
        if (version == kDstreamNested) {
            DstreamReader *nested = nullptr;
            if (depth < 4 && dstream_OpenNestedReader(r, type, n, &nested) == kErrNone) {
                if (uint64_t{nested->baseOffset} + nested->totalSize > uint64_t{offset} + size) abort();
                walk(nested, depth + 1);
                dstream_ReleaseReader(nullptr, nested);
            }
            continue;
        }
        BlockReader *br = nullptr;
        if (dstream_OpenSection(r, type, n, &br, &version) != kErrNone) continue;
        for (;;) {
            const uint8_t *p = nullptr;
            uint32_t length = 0, status = 0;
            if (dstream_BlockReadBuffered(br, &p, &length, &status) != kErrNone || length == 0) break;
            if (status == 1) abort();  // a mismatch must fail the read
        }
        dstream_ReleaseSectionReader(nullptr, br);
        Allocator alloc{};
        mem_InitAllocator(&alloc, mAlloc, mCalloc, mRealloc, mFree, nullptr);
        void *pWhole = nullptr;
        uint32_t length = 0;
        if (dstream_ReadSection(r, &alloc, type, n, 0x10000, &pWhole, &length) == kErrNone) mem_Free(&alloc, pWhole);
    }
}

}  // namespace

int fuzz_dstream_Run(const uint8_t *pData, size_t size) {
    if (size < 1) return 0;
    uint32_t flag = pData[0] & 1;
    test::MemDstream in(std::vector<uint8_t>(pData + 1, pData + size));
    Allocator alloc{};
    mem_InitAllocator(&alloc, mAlloc, mCalloc, mRealloc, mFree, nullptr);
    DstreamReader *r = nullptr;
    if (dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), &flag, &r) != kErrNone) return 0;
    if (r->totalSize < kDstreamHeaderSize) abort();
    walk(r, 0);
    dstream_ReleaseReader(nullptr, r);
    return 0;
}

std::vector<std::vector<uint8_t>> fuzz_dstream_Seeds() {
    Allocator alloc{};
    mem_InitAllocator(&alloc, mAlloc, mCalloc, mRealloc, mFree, nullptr);
    std::vector<std::vector<uint8_t>> seeds;
    const uint32_t sizes[] = {0, 3, 16384, 16385, 40000};
    for (uint32_t checks : {1u, 0u}) {
        for (int shape = 0; shape < 4; shape++) {
            test::MemDstream out;
            DstreamWriter *w = nullptr;
            uint32_t flag = checks;
            if (dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), &flag, 0x145CDEFA, 0x10000, 4, &w) != kErrNone) continue;
            std::vector<uint8_t> bytes(sizes[shape + 1]);
            for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(i * 131 + shape);
            BlockWriter *bw = nullptr;
            if (dstream_BeginSection(w, 0x454B4445, 0x10000, &bw) == kErrNone) {
                dstream_BlockWrite(bw, bytes.data(), static_cast<uint32_t>(bytes.size()));
                dstream_EndSection(w, bw);
            }
            if (shape >= 2) {
                DstreamWriter *nested = nullptr;
                if (dstream_BeginNestedSection(w, 0x41564445, 0x17271BC2, 0x10000, 2, &nested) == kErrNone) {
                    if (dstream_BeginSection(nested, 0x43454445, 0x10000, &bw) == kErrNone) {
                        dstream_BlockWrite(bw, bytes.data(), 100);
                        dstream_EndSection(nested, bw);
                    }
                    dstream_EndNestedSection(w, nested);
                }
            }
            if (dstream_BeginSection(w, 0x4F434445, 0x10000, &bw) == kErrNone) dstream_EndSection(w, bw);
            dstream_ReleaseWriter(w);
            std::vector<uint8_t> seed = out.bytes();
            seed.insert(seed.begin(), static_cast<uint8_t>(checks));
            seeds.push_back(std::move(seed));
        }
    }
    return seeds;
}

}  // namespace nlex::fuzz

#ifndef NLEX_FUZZ_NO_ENTRY
#include "fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    nlex::fuzz::writeSeedsFromEnvironment(nlex::fuzz::fuzz_dstream_Seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    return nlex::fuzz::fuzz_dstream_Run(pData, size);
}
#endif
