// A fixture that opens a real engine whose pipeline holds scripted fake
// stages beside the library's own, for tests of requests: the registry's
// test seam supplies the fakes and a lexicon service that answers every
// look-up with no value, so the engine opens without language data.
//
//     addStage("st/a").process = [](StageCall &c) { *c.pResult = RESULTS_FULL; return kOk; };
//     ASSERT_EQ(openEngine({"st/a"}), kOk);
//     EXPECT_EQ(process("text"), kOk);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/component.h"
#include "engine/instance.h"
#include "engine/registry.h"
#include "support/mem_stream.h"
#include "support/package_writer.h"
#include "support/test_host.h"

namespace nlex::test {

struct FakeStage;

// What a fake stage's hook is given.
struct StageCall {
    FakeStage *pStage;
    HandlePair hContext;      // the engine's
    HandlePair hStreams;      // ProcessStart: the engine's stream set
    HandlePair hDatabase;     // Process: the engine's database
    ProcessResult *pResult;   // Process
    uint32_t call;            // 0-based count of this hook's calls in the request
};

using StageHook = std::function<ResultCode(StageCall &)>;

struct FakeStage {
    std::string name;
    StageHook start;    // null: succeeds
    StageHook process;  // null: RESULTS_FULL
    StageHook end;      // null: succeeds
    uint32_t starts = 0;
    uint32_t calls = 0;
    uint32_t ends = 0;
    HandlePair hStreams{};  // kept from ProcessStart
    std::vector<std::string> *pEvents = nullptr;
    // Streams a hook opened, closed at ProcessEnd if still open.
    std::vector<HandlePair> open;
};

class RequestTest : public HostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fake stage registered under `name` (before openEngine).
    FakeStage &addStage(const std::string &name);
    // Opens the engine over a pipeline of `components` with the parameters.
    ResultCode openEngine(const std::vector<std::string> &components,
                          const std::map<std::string, std::string> &params = {});
    void setParam(const std::string &name, const std::string &value);
    std::string param(const std::string &name);

    // One request; the outputs stay in the fixture until the next request.
    ResultCode process(const std::string &text, bool withOrth = true);
    void freeOutputs();
    std::string joined() const;  // the events of all stages, blank-separated
    // Runs `openAndProcess` (an engine open and a request) `requests` times
    // with the k-th allocation failing; after each run the engine is closed
    // and the host holds `before` blocks again.
    void expectEachFailedAllocationLeavesNothing(long requests, long before,
                                                 const std::function<ResultCode()> &openAndProcess);

    HandlePair hInst{};
    HandlePair hEngine{};
    Transcription *array = nullptr;
    uint32_t count = 0;
    char *normOrth = nullptr;
    uint32_t kind = 0;
    std::vector<std::string> events;
    // Further package entries {name, data} for the next openEngine.
    std::vector<std::pair<std::string, std::string>> packageEntries;
    // Resources {content type, URI} the pipeline definition loads.
    std::vector<std::pair<std::string, std::string>> resources;
    // Further shared objects {object name, module} after "FE_DCTLKP".
    std::vector<std::pair<std::string, std::string>> extraObjects;
    // Further test modules (word parsers, services) for the next openEngine.
    std::vector<TestModule> extraModules;
    // True: the library's own lexicon service "fe/fe_dctlkp" over the
    // package's system dictionaries instead of the fake that finds nothing.
    bool realLexicon = false;

private:
    std::vector<std::unique_ptr<FakeStage>> stages_;
    std::vector<TestModule> rows_;
    std::unique_ptr<MemStream> stream_;
};

// Helpers for hooks: stream operations of the engine's broker. A stream a
// hook opens is closed at the stage's ProcessEnd.
ResultCode readAll(HandlePair hReader, std::string *pOut);
ResultCode openStream(StageCall &c, const char *pType, uint32_t mode, HandlePair *phStream);

}  // namespace nlex::test
