// Fuzz target: the header-document reader and the pipeline definition.
//
// The input is a document text. hdr_Parse reads it and every element of the
// resulting maps is visited (text, attributes, children); then the text
// becomes the "pipeline" entry of the sample package and opens an engine, so
// a definition that parses goes on through the real pipeline build (its
// parameters, shared objects, stages and resources). All of it runs once
// more with one allocation failing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "runtime/hdr.h"
#include "support/mem_stream.h"

namespace {

using namespace nlex;

void visitMap(Map *pMap, int depth);

void visitElement(const HdrElement *pElement, int depth) {
    fuzz::readText(pElement->pText);
    if (pElement->handOver != 0) std::abort();
    if (pElement->pAttributes != nullptr) {
        MapIterator *pIter = nullptr;
        if (map_IterCreate(pElement->pAttributes, nullptr, 0, &pIter) == 0) {
            const void *pKey = nullptr;
            void *pValue = nullptr;
            while (map_IterNext(pIter, &pKey, &pValue) == 0) {
                fuzz::readText(static_cast<const char *>(pKey));
                fuzz::readText(static_cast<const char *>(pValue));
            }
            map_IterDestroy(pIter);
        }
    }
    if (pElement->pChildren != nullptr) visitMap(pElement->pChildren, depth + 1);
}

void visitMap(Map *pMap, int depth) {
    if (depth > static_cast<int>(kHdrMaxDepth)) std::abort();
    MapIterator *pIter = nullptr;
    if (map_IterCreate(pMap, nullptr, 0, &pIter) != 0) return;
    const void *pKey = nullptr;
    void *pValue = nullptr;
    while (map_IterNext(pIter, &pKey, &pValue) == 0) {
        fuzz::readText(static_cast<const char *>(pKey));
        visitElement(static_cast<const HdrElement *>(pValue), depth);
    }
    map_IterDestroy(pIter);
    const HdrElement *pFound = nullptr;
    hdr_FindElement(pMap, "COMPONENTS", &pFound);
}

// One run over the input.
void runInput(fuzz::FuzzSession &session, const uint8_t *pData, size_t size) {
    const std::string text(reinterpret_cast<const char *>(pData), size);  // ends at its first NUL for the reader

    const HandlePair h = session.hContext();
    Map *pHeader = nullptr;
    Vector *pHeaders = nullptr;
    if (hdr_Parse(h.pObj, h.tag, nullptr, text.c_str(), &pHeader, &pHeaders) == 0) {
        if ((pHeader == nullptr) == (pHeaders == nullptr)) std::abort();
        if (pHeader != nullptr) {
            visitMap(pHeader, 1);
            map_Destroy(pHeader);
        } else {
            for (size_t i = 0; i < vector_Size(pHeaders); ++i) {
                Map **ppMap = vector_At<Map *>(pHeaders, i);
                if (ppMap != nullptr) visitMap(*ppMap, 1);
            }
            hdr_FreeHeaderList(pHeaders);
        }
    } else if (pHeader != nullptr || pHeaders != nullptr) {
        std::abort();
    }

    test::MemStream stream(fuzz::samplePackage(&text));
    HandlePair hEngine{};
    const HandlePair hInst = session.instance();
    if (nlex_Open(hInst.pObj, hInst.tag, session.memoryUser(), nullptr, stream.iface(), stream.handle(), &hEngine) ==
        0) {
        nlex_Close(hEngine.pObj, hEngine.tag);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::FuzzSession session;
    fuzz::withFailure(pData, size, [&](bool) { runInput(session, pData, size); });
    return 0;
}
