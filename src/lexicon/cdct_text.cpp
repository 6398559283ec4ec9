// Text conversions of the compressed dictionary (UTF-8 keys to UCS-2 and
// back), also used by the editable dictionary.
#include "lexicon/cdct.h"

namespace nlex {

namespace {

// The characters of a UTF-8 text, or false for a malformed one.
bool cdct_Utf8Count(const char *pText, uint64_t *pCount) {
    uint64_t count = 0;
    const auto *p = reinterpret_cast<const uint8_t *>(pText);
    while (*p != 0) {
        uint32_t more = *p < 0x80 ? 0 : (*p >= 0xC0 && *p <= 0xDF) ? 1 : (*p >= 0xE0 && *p <= 0xEF) ? 2 : 3;
        if (more == 3) return false;
        p++;
        for (uint32_t i = 0; i < more; i++, p++)
            if (*p < 0x80 || *p > 0xBF) return false;  // also the terminator: a cut sequence
        count++;
    }
    *pCount = count;
    return true;
}

// Makes *ppBuffer hold `need` bytes.
template <class T>
EngineError cdct_Reserve(const Allocator *pAlloc, T **ppBuffer, uint32_t *pSize, uint64_t need) {
    if (*ppBuffer != nullptr && *pSize >= need) return kErrNone;
    if (pAlloc == nullptr) return err_Unsupported("buffer of %u bytes too small", *pSize);
    if (need > UINT32_MAX) return err_OutOfMemory("text of %llu bytes", static_cast<unsigned long long>(need));
    EngineError e = kErrNone;
    void *pNew = mem_Realloc(pAlloc, *ppBuffer, static_cast<uint32_t>(need), &e);
    if (pNew == nullptr) return e;
    *ppBuffer = static_cast<T *>(pNew);
    *pSize = static_cast<uint32_t>(need);
    return kErrNone;
}

}  // namespace

EngineError cdct_Utf8ToUcs2(const Allocator *pAlloc, const char *pText, uint16_t **ppBuffer, uint32_t *pSize) {
    if (pText == nullptr || ppBuffer == nullptr || pSize == nullptr) return err_InvalidArg("text or buffer");
    uint64_t count = 0;
    if (!cdct_Utf8Count(pText, &count)) return err_InvalidArg("malformed UTF-8");
    EngineError e = cdct_Reserve(pAlloc, ppBuffer, pSize, 2 * count + 2);
    if (e != kErrNone) return e;
    uint16_t *pOut = *ppBuffer;
    const auto *p = reinterpret_cast<const uint8_t *>(pText);
    while (*p != 0) {
        uint32_t c = *p++;
        if (c >= 0xE0) {
            c = (c << 12) + (static_cast<uint32_t>(p[0]) << 6) + p[1] - 0xE2080;
            p += 2;
        } else if (c >= 0xC0) {
            c = (c << 6) + p[0] - 0x3080;
            p += 1;
        }
        *pOut++ = static_cast<uint16_t>(c);
    }
    *pOut = 0;
    return kErrNone;
}

bool cdct_Ucs2Utf8Length(const uint16_t *pText, uint64_t *pLength) {
    uint64_t length = 0;
    for (; *pText != 0; pText++) {
        uint32_t c = *pText;
        if (c >= 0xD800 && c <= 0xDFFF) return false;
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    *pLength = length;
    return true;
}

EngineError cdct_Ucs2ToUtf8(const Allocator *pAlloc, const uint16_t *pText, char **ppBuffer, uint32_t *pSize) {
    if (pText == nullptr || ppBuffer == nullptr || pSize == nullptr) return err_InvalidArg("text or buffer");
    uint64_t length = 0;
    if (!cdct_Ucs2Utf8Length(pText, &length)) return err_InvalidArg("surrogate code point");
    EngineError e = cdct_Reserve(pAlloc, ppBuffer, pSize, length + 1);
    if (e != kErrNone) return e;
    auto *pOut = reinterpret_cast<uint8_t *>(*ppBuffer);
    for (; *pText != 0; pText++) {
        uint32_t c = *pText;
        if (c < 0x80) {
            *pOut++ = static_cast<uint8_t>(c);
        } else if (c < 0x800) {
            *pOut++ = static_cast<uint8_t>(0xC0 | (c >> 6));
            *pOut++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        } else {
            *pOut++ = static_cast<uint8_t>(0xE0 | (c >> 12));
            *pOut++ = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *pOut++ = static_cast<uint8_t>(0x80 | (c & 0x3F));
        }
    }
    *pOut = 0;
    return kErrNone;
}

}  // namespace nlex
