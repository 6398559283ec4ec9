// Pattern compiler over the library's regular-expression wrapper.
#include "pcrec/pcrec.h"

#include <bit>
#include <cstdlib>

#include "runtime/context.h"
#include "runtime/heap.h"
#include "runtime/pcrewrap.h"

namespace pcrec {

namespace {

// Each callback ignores its first argument, because the C heap keeps no state that a caller would
// have to pass.
const HostMemoryInterface kCHeap = {
    [](void *, size_t size) { return std::malloc(size); },
    [](void *, size_t count, size_t size) { return std::calloc(count, size); },
    [](void *, void *p, size_t size) { return std::realloc(p, size); },
    [](void *, void *p) { std::free(p); },
};

bool hostIsLittle() { return std::endian::native == std::endian::little; }

}  // namespace

// Swaps a copy, so the caller's image stays as it was.
std::vector<uint8_t> swapped(const std::vector<uint8_t> &image) {
    std::vector<uint8_t> copy = image;
    if (nlex::rc_Failed(nlex::pcrewrap_SwapByteOrder(copy.data(), static_cast<uint32_t>(copy.size())))) copy.clear();
    return copy;
}

Compiled compile(const std::string &pattern, int options, ByteOrder order) {
    using namespace nlex;
    Compiled out;
    Heap *pHeap = nullptr;
    HandlePair hContext{};
    HandlePair hWrapper{};
    // The steps depend on one another: the context needs the heap and the wrapper needs the
    // context. The first failure skips the rest, and the handles that are still null tell the
    // cleanup below how far the setup came.
    if (rc_Ok(heap_Open(&kCHeap, nullptr, &pHeap)) &&
        rc_Ok(ctx_Create(pHeap, nullptr, nullptr, nullptr, &hContext)) &&
        rc_Ok(pcrewrap_ObjOpen(hContext.pObj, hContext.tag, &hWrapper))) {
        void *pImage = nullptr;
        uint32_t size = 0;
        const char *pError = nullptr;
        ResultCode rc = pcrewrap_Compile(hWrapper, pattern.c_str(), options, &pImage, &size, &pError, &out.errorOffset);
        if (rc_Ok(rc)) {
            const auto *p = static_cast<const uint8_t *>(pImage);
            // The image is copied out here because the block is freed, and its heap closed, before
            // the function returns.
            out.image.assign(p, p + size);
            out.ok = true;
        } else {
            out.error = pError != nullptr ? pError : "out of memory";
        }
        pcrewrap_FreePattern(hWrapper, pImage);
    } else {
        out.error = "cannot set up the compiler";
    }
    // Closed in the reverse order of opening, since each object was made from the one before it.
    if (hWrapper.pObj != nullptr) pcrewrap_ObjClose(hWrapper);
    if (hContext.pObj != nullptr) ctx_Destroy(hContext.pObj, hContext.tag);
    if (pHeap != nullptr) heap_Close(pHeap);
    // Host resolves to the machine's own order and so never swaps. On a little-endian machine only
    // Big gives wantLittle false against hostIsLittle() true, and the image is turned.
    bool wantLittle = order == ByteOrder::Little || (order == ByteOrder::Host && hostIsLittle());
    if (out.ok && wantLittle != hostIsLittle()) out.image = swapped(out.image);
    return out;
}

}  // namespace pcrec
