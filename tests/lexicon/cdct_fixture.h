// Fixture of the compressed user dictionary tests: an engine-style
// allocator over the test host, dictionaries compiled by the user-dictionary
// compiler or given as bytes, opened through a memory stream, and look-ups
// and key lists as plain values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lexicon/cdct.h"
#include "lexicon/dstream_fixture.h"
#include "udict/udict.h"

namespace nlex::test {

using Results = std::vector<std::pair<uint32_t, std::string>>;

// The container helpers of the stream container tests (descriptions read
// back and written again) serve to damage a dictionary section by section.
class CdctTest : public DstreamTest {
protected:
    void TearDown() override {
        close();
        DstreamTest::TearDown();
    }

    static std::vector<uint8_t> compileOrDie(const std::string &source, const udict::Options &options = {},
                                             udict::Report *pReport = nullptr) {
        std::vector<uint8_t> bytes;
        udict::Report report;
        std::string error;
        EXPECT_TRUE(udict::compileText(source, options, &bytes, &report, &error)) << error;
        if (pReport != nullptr) *pReport = report;
        return bytes;
    }

    // Opens the bytes as the dictionary of the test (checks on unless a flag
    // is given); the answer of cdct_Create.
    EngineError openDict(const std::vector<uint8_t> &bytes, uint32_t *pCheckFlag = nullptr) {
        close();
        stream = std::make_unique<MemDstream>(bytes);
        return cdct_Create(&alloc, &alloc, stream->reader(), stream->handle(), pCheckFlag, &obj);
    }

    void close() {
        if (obj != nullptr) {
            EXPECT_EQ(cdct_Destroy(obj), kErrNone);
            mem_Free(&alloc, obj);
            obj = nullptr;
        }
    }

    const DctLookup *const *lookupIface() {
        void *p = nullptr;
        EXPECT_EQ(cdct_QueryInterface(obj, kIidLookup, &p), kErrNone);
        return static_cast<const DctLookup *const *>(p);
    }
    const DctKeyList *const *keyListIface() {
        void *p = nullptr;
        EXPECT_EQ(cdct_QueryInterface(obj, kIidKeyList, &p), kErrNone);
        return static_cast<const DctKeyList *const *>(p);
    }

    // A look-up through the interface: its code and the results.
    EngineError lookup(const std::string &key, Results *pResults) {
        pResults->clear();
        const DctLookup *const *pIface = lookupIface();
        Object *pObj = iface_Object(pIface);
        DctResult *pList = nullptr;
        uint32_t count = 0;
        EngineError e = (*pIface)->Lookup(pObj, key.c_str(), &pList, &count);
        for (uint32_t i = 0; i < count; i++) pResults->push_back({pList[i].type, {pList[i].text, pList[i].length}});
        EXPECT_EQ((*pIface)->FreeResults(pObj, pList), kErrNone);
        return e;
    }
    Results lookupOk(const std::string &key) {
        Results results;
        EXPECT_EQ(lookup(key, &results), kErrNone) << key;
        return results;
    }

    EngineError keys(std::vector<std::string> *pKeys) {
        pKeys->clear();
        const DctKeyList *const *pIface = keyListIface();
        Object *pObj = iface_Object(pIface);
        char **ppKeys = nullptr;
        uint32_t count = 0;
        EngineError e = (*pIface)->GetKeys(pObj, &ppKeys, &count);
        for (uint32_t i = 0; i < count; i++) pKeys->push_back(ppKeys[i]);
        EXPECT_EQ((*pIface)->FreeKeys(pObj, ppKeys), kErrNone);
        return e;
    }

    std::unique_ptr<MemDstream> stream;
    Object *obj = nullptr;
};

}  // namespace nlex::test
