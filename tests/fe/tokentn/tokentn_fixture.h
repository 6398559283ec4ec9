// The token-normalisation data tests' context: the broker fixture's heap,
// context, recording logger (at level 4, so the store's traces arrive) and
// registry, a parameter container with "langcode", and a normaliser object
// over them whose store is open. Helpers compile "TOKN" sources with
// tools/toknc and put them into the package.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/broker_fixture.h"
#include "fe/tokentn/tokentn_data.h"
#include "runtime/paramc.h"
#include "toknc/toknc.h"

namespace nlex::test {

// A file with every kind of block: two token sets (one in a block with
// remaps), a domain data for "x" with a type-1 domain and one for "smp",
// and a remap naming "cash" for "money".
inline const char kTestTokenSource[] = R"SRC(
block 0
tokenset numbers
rule digits DIGIT 1 /([0-9]+)/
rule ordinal DIGIT 2 /([0-9]+)(st|nd|rd|th)/i
token number digits number=7
check (_LESSTHAN 1 "1000")
expand (_STRING_TTS 1)
token ordinal ordinal
expand (none 0 (_MATCH 1 "arg") (depes:ordinal_module 2))

block 3
remap money 0 9 cash dosh
tokenset currency
rule dollars ALPHANUM 1 /\$([0-9]+)/
token dollar dollars
check (_AND 0 (_NOTNULL 1) (_ISTOKEN 1 "unit"))

block 1
domains x 2
domain normal lookup=normallook escnormal type=1 list=1
domain money type=0 extra=2
list currency:dollar numbers:ordinal
list numbers:number numbers:ordinal currency:dollar

block 4
remapflag 0
remap spell 0 0 letters
domains smp 1
domain money remapped
list numbers:number
)SRC";

inline std::vector<uint8_t> compiledSource(const toknc::Source &source, toknc::Layout *pLayout = nullptr) {
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(toknc::compile(source, &file, &error, pLayout)) << error;
    return file;
}

inline toknc::Source parsedSource(const std::string &text) {
    toknc::Source source;
    std::string error;
    EXPECT_TRUE(toknc::parse(text, &source, &error)) << error;
    return source;
}

class TokentnDataTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        // The store's traces are at level 4.
        recorder.level = 4;
        context->pLogger->maxLevel = 4;
        ASSERT_EQ(paramc_ObjOpen(0, hContext.pObj, hContext.tag, &context->pParams), kOk);
        ASSERT_EQ(paramc_SetString(context->pParams, "langcode", "smp"), kOk);
        obj.hContext = hContext;
        obj.pContext = context;
        obj.initStrLen = 32;
        ASSERT_EQ(fe_data_ObjOpen(&obj), kOk);
    }
    void TearDown() override {
        if (obj.pData != nullptr) {
            EXPECT_EQ(blockData_ReleaseChunks(&obj), kOk);
            EXPECT_EQ(fe_data_ObjClose(&obj), kOk);
        }
        heap_Free(heap, obj.escNormal.pName);
        EXPECT_EQ(paramc_ObjClose(context->pParams), kOk);
        context->pParams = nullptr;
        BrokerTest::TearDown();
    }

public:
    // The case tables' checks reach these.
    using BrokerTest::traced;

    // The package of the context holds exactly these entries.
    void usePackage(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &entries) {
        if (context->pPackage != nullptr) {
            ASSERT_EQ(brk_DataPackageFree(context->pPackage), kOk);
        }
        context->pPackage = nullptr;
        PackageWriter w;
        for (const auto &[name, data] : entries) w.entry(name, data);
        ASSERT_EQ(load(w.bytes(), &context->pPackage), kOk);
    }
    // "tokentn_smp" holds `file`.
    void useFile(const std::vector<uint8_t> &file) { usePackage({{"tokentn_smp", file}}); }

    // Loads with the identifiers "x" and "smp" (the language one).
    ResultCode loadData() {
        obj.langIndex = 1;
        return blockData_LoadData(&obj, 2, identifiers);
    }
    ResultCode loadSource(const toknc::Source &source) {
        useFile(compiledSource(source));
        return loadData();
    }

    BlockData *store() const { return obj.pData->pBlockData; }
    TokenBlock *block(uint16_t b) const { return store()->ppBlocks[b]; }

    char x_[2] = "x";
    char smp_[4] = "smp";
    char *identifiers[2] = {x_, smp_};
    TokenTn obj{};
};

}  // namespace nlex::test
