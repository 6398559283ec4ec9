// A context for the phoneme-map tests: the broker fixture's heap, logger
// (with a recording listener) and registry, a parameter container with
// "langcode" 'enu' and "voice" 'tom', an object container, and packages of
// phoneme-map files written by tools/phmpw.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/broker_fixture.h"
#include "phmpw/phmpw.h"
#include "phonmap/phonmap.h"
#include "runtime/objc.h"
#include "runtime/paramc.h"

namespace nlex::test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A file of the given tables (8-bit for "LANG"/"VOIC", UTF-8 text for the
// others).
inline std::vector<uint8_t> phmpFile(const std::vector<phmpw::MapTable> &tables, const std::string &version = "5.2.1") {
    phmpw::PhonemeMapFile file;
    file.version = version;
    file.tables = tables;
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(phmpw::writeFile(file, &bytes, &error)) << error;
    return bytes;
}

// The UTF-16 units of UTF-8 text, terminated.
inline std::vector<WChar> wide(const std::string &utf8) {
    std::u16string u;
    EXPECT_TRUE(phmpw::utf8ToUtf16(utf8, &u)) << utf8;
    std::vector<WChar> out(u.begin(), u.end());
    out.push_back(0);
    return out;
}

inline std::string narrow(const WChar *pText) {
    std::u16string u;
    for (; pText != nullptr && *pText != 0; ++pText) u += static_cast<char16_t>(*pText);
    return phmpw::utf16ToUtf8(u);
}

class PhonMapTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        recorder.level = kLogLevelTrace;
        context->pLogger->maxLevel = kLogLevelTrace;
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        ASSERT_EQ(objc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pObjects), kOk);
        setParam("langcode", "enu");
        setParam("voice", "tom");
    }
    void TearDown() override {
        closeService();
        EXPECT_EQ(objc_ObjClose(context->pObjects), kOk);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        BrokerTest::TearDown();
    }

    void setParam(const char *pName, const std::string &value) {
        ASSERT_EQ(paramc_SetString(context->pParams, pName, value.c_str()), kOk);
    }
    void usePackage(const PackageWriter &writer) {
        closeService();
        if (context->pPackage != nullptr) { EXPECT_EQ(brk_DataPackageFree(context->pPackage), kOk); }
        context->pPackage = nullptr;
        ASSERT_EQ(load(writer.bytes(), &context->pPackage), kOk);
    }
    ResultCode open() {
        closeService();
        return phonmap_ObjOpen(nullptr, 0, hContext.pObj, hContext.tag, &hMap);
    }
    void closeService() {
        if (hMap.pObj != nullptr) { EXPECT_EQ(phonmap_ObjClose(hMap.pObj, hMap.tag), kOk); }
        hMap = HandlePair{};
    }
    PhonMap *service() const { return static_cast<PhonMap *>(hMap.pObj); }
    // The number of data package look-ups traced for `name`, found or not
    // (a reader may look its entry up more than once per file).
    int opens(const std::string &name) const {
        int n = 0;
        for (const auto &t : traces) {
            const std::string line = t.line();
            if (line.rfind("NLEXAPI: brk_DataOpen : " + name + ",", 0) == 0 ||
                line.rfind("NLEXAPI: brk_DataOpen : failed: " + name + ",", 0) == 0)
                ++n;
        }
        return n;
    }

    HandlePair hMap{};
};

}  // namespace nlex::test
