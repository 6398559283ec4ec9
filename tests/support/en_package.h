// A fixture over the English package the build makes from the installed
// pronouncing dictionary (build/<preset>/data/en.qobe): the library opened
// through its exported functions on the package file, and one call that
// runs a sentence and gives the orthography and the transcriptions. Tests
// are skipped when the build has no English package.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "nlex.h"
#include "runtime/result.h"
#include "support/test_host.h"

namespace nlex::test {

struct EnglishOutput {
    ResultCode status = 0;
    std::string orthography;
    std::vector<std::string> transcriptions;  // cheapest first
};

class EnglishPackageTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    EnglishOutput run(const std::string &text);
    // Loads a user dictionary (compiled form) into the engine; unloaded at
    // the end of the test.
    ResultCode loadDictionary(const std::vector<uint8_t> &cdct);

    HandlePair hInstance{};
    HandlePair hEngine{};
    std::vector<HandlePair> resources;
    std::vector<std::vector<uint8_t>> resourceData;
};

}  // namespace nlex::test
