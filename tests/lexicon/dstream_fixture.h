// Fixture of the sectioned stream container tests: an engine-style allocator
// over the test host, a container description that writes itself through
// the container writer and reads back through the reader, and byte patches
// that keep the header sum and the table's check word right so that a test
// damages exactly the field it names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lexicon/dstream.h"
#include "support/mem_dstream.h"
#include "support/test_host.h"
#include "support/allocator_fixture.h"

namespace nlex::test {

// A container as the tests describe it.
struct SectionDesc;
struct ContainerDesc {
    uint32_t formatId = 0x145CDEFA;
    uint32_t version = 0x10000;
    uint16_t maxSections = 10;
    std::vector<SectionDesc> sections;
};
struct SectionDesc {
    uint32_t type = 0;
    uint32_t version = 0x10000;  // kDstreamNested: `nested` holds the content
    std::vector<uint8_t> data;
    std::vector<ContainerDesc> nested;  // one element for a nested section
};

inline bool operator==(const SectionDesc &a, const SectionDesc &b);
inline bool operator==(const ContainerDesc &a, const ContainerDesc &b) {
    return a.formatId == b.formatId && a.version == b.version && a.sections == b.sections;
}
inline bool operator==(const SectionDesc &a, const SectionDesc &b) {
    return a.type == b.type && a.version == b.version && a.data == b.data && a.nested == b.nested;
}

// Adler-32 the slow way (modulo at every byte), independent of the library's.
inline uint32_t referenceAdler(const uint8_t *p, size_t n) {
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; i++) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

inline uint32_t get32(const std::vector<uint8_t> &v, size_t at) {
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}
inline uint16_t get16(const std::vector<uint8_t> &v, size_t at) {
    return static_cast<uint16_t>(v[at] | v[at + 1] << 8);
}
inline void put32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
inline void put16(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}

// Recomputes the header sum of the container at `base`.
inline void fixSum(std::vector<uint8_t> &v, size_t base = 0) {
    uint32_t sum = get32(v, base) + get32(v, base + 4) + get32(v, base + 8) + get16(v, base + 12) +
                   get16(v, base + 14) + get16(v, base + 16) + get16(v, base + 18) + get32(v, base + 20);
    put32(v, base + 24, sum);
}
// Recomputes the check word of a checked table (one block) at `base`.
inline void fixTableCheck(std::vector<uint8_t> &v, size_t base = 0) {
    size_t net = get16(v, base + 18) - 4u;
    put32(v, base + 40 + net, referenceAdler(v.data() + base + 40, net));
}
// Table entry i of the container at `base`: {type, stored size, offset}.
inline size_t entryAt(const std::vector<uint8_t> &v, size_t i, size_t base = 0) {
    (void)v;
    return base + 40 + 4 + 12 * i;
}

inline std::vector<uint8_t> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

class DstreamTest : public AllocatorTest {
protected:
    // Writes the sections of `desc` through `w`; the first failure answers.
    EngineError writeSections(DstreamWriter *w, const ContainerDesc &desc) {
        for (const SectionDesc &s : desc.sections) {
            EngineError e = kErrNone;
            if (!s.nested.empty()) {
                const ContainerDesc &inner = s.nested[0];
                DstreamWriter *nested = nullptr;
                e = dstream_BeginNestedSection(w, s.type, inner.formatId, inner.version, inner.maxSections, &nested);
                if (e != kErrNone) return e;
                e = writeSections(nested, inner);
                EngineError eEnd = dstream_EndNestedSection(w, nested);
                if (e == kErrNone) e = eEnd;
            } else {
                BlockWriter *bw = nullptr;
                e = dstream_BeginSection(w, s.type, s.version, &bw);
                if (e != kErrNone) return e;
                // In pieces of 1000 bytes, so that pieces cross block ends.
                for (size_t at = 0; at < s.data.size() && e == kErrNone; at += 1000) {
                    size_t n = std::min<size_t>(1000, s.data.size() - at);
                    e = dstream_BlockWrite(bw, s.data.data() + at, static_cast<uint32_t>(n));
                }
                EngineError eEnd = dstream_EndSection(w, bw);
                if (e == kErrNone) e = eEnd;
            }
            if (e != kErrNone) return e;
        }
        return kErrNone;
    }

    EngineError write(MemDstream &out, const ContainerDesc &desc, uint32_t *pCheckFlag) {
        DstreamWriter *w = nullptr;
        EngineError e = dstream_WriterCreate(&alloc, &alloc, out.writer(), out.handle(), pCheckFlag, desc.formatId,
                                             desc.version, desc.maxSections, &w);
        if (e != kErrNone) return e;
        e = writeSections(w, desc);
        EngineError eRelease = dstream_ReleaseWriter(w);
        return e != kErrNone ? e : eRelease;
    }

    std::vector<uint8_t> written(const ContainerDesc &desc, bool checks = true) {
        MemDstream out;
        uint32_t flag = checks ? 1 : 0;
        EXPECT_EQ(write(out, desc, &flag), kErrNone);
        return out.bytes();
    }

    // Reads every section of the container (nested ones through nested
    // readers) back into a description.
    EngineError readSections(DstreamReader *r, ContainerDesc *pDesc) {
        pDesc->formatId = r->formatId;
        pDesc->version = r->version;
        pDesc->maxSections = 0;
        pDesc->sections.clear();
        for (uint32_t i = 0; i < r->sectionCount; i++) {
            uint32_t type = r->pSections[i].type;
            uint32_t n = 0;
            for (uint32_t j = 0; j < i; j++) n += r->pSections[j].type == type ? 1 : 0;
            uint32_t size = 0, version = 0, offset = 0;
            EngineError e = dstream_FindSection(r, type, n, &size, &version, &offset);
            if (e != kErrNone) return e;
            SectionDesc s;
            s.type = type;
            s.version = version;
            if (version == kDstreamNested) {
                DstreamReader *nested = nullptr;
                e = dstream_OpenNestedReader(r, type, n, &nested);
                if (e != kErrNone) return e;
                s.nested.resize(1);
                e = readSections(nested, &s.nested[0]);
                EngineError eRelease = dstream_ReleaseReader(nullptr, nested);
                if (e == kErrNone) e = eRelease;
            } else {
                BlockReader *br = nullptr;
                e = dstream_OpenSection(r, type, n, &br, &version);
                if (e != kErrNone) return e;
                for (;;) {
                    const uint8_t *p = nullptr;
                    uint32_t length = 0, status = 0;
                    e = dstream_BlockReadBuffered(br, &p, &length, &status);
                    if (e != kErrNone || length == 0) break;
                    s.data.insert(s.data.end(), p, p + length);
                }
                EngineError eRelease = dstream_ReleaseSectionReader(nullptr, br);
                if (e == kErrNone) e = eRelease;
            }
            if (e != kErrNone) return e;
            pDesc->sections.push_back(std::move(s));
        }
        return kErrNone;
    }

    EngineError read(const std::vector<uint8_t> &bytes, ContainerDesc *pDesc, uint32_t *pCheckFlag = nullptr) {
        MemDstream in(bytes);
        DstreamReader *r = nullptr;
        EngineError e = dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), pCheckFlag, &r);
        if (e != kErrNone) return e;
        e = readSections(r, pDesc);
        EngineError eRelease = dstream_ReleaseReader(nullptr, r);
        return e != kErrNone ? e : eRelease;
    }

    // Opens the container and answers the open's result (the reader released).
    EngineError open(const std::vector<uint8_t> &bytes, uint32_t *pCheckFlag = nullptr) {
        MemDstream in(bytes);
        DstreamReader *r = nullptr;
        EngineError e = dstream_OpenReader(&alloc, &alloc, in.reader(), in.handle(), pCheckFlag, &r);
        if (e == kErrNone) dstream_ReleaseReader(nullptr, r);
        return e;
    }
};

}  // namespace nlex::test
