// nlex-bench: the library's benchmarks on one language package and the
// English corpus.
//
//   nlex-bench --package PACKAGE --corpus CORPUS [GOOGLE-BENCHMARK-OPTIONS]
//
// - open:            nlex_Open and nlex_Close of the package, streamed from
//                    memory;
// - corpus:          every corpus sentence through nlex_Process, one request
//                    each, on an engine that has served the corpus once;
// - length/N:        one sentence of N words (5, 50, 500): the cost per
//                    request grows linearly with its length, so the time
//                    per word stays flat and the fitted complexity is O(N).
// The counters give words per second, the peak of the bytes the engine
// holds from the host and the host allocations a request makes once the
// engine has served one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_host.h"

namespace {

std::string gPackagePath;
std::string gPackage;
std::vector<std::string> gCorpus;
size_t gCorpusWords = 0;

void BM_Open(benchmark::State &state) {
    nlexbench::Engine engine;
    if (!engine.initialize()) {
        state.SkipWithError("nlex_Initialize failed");
        return;
    }
    const int64_t base = engine.heap().outstanding;
    engine.heap().peak = base;
    for (auto _ : state) {
        const ResultCode rc = engine.open(gPackage);
        if (NLEX_FAILED(rc)) {
            state.SkipWithError("nlex_Open failed");
            break;
        }
        engine.close();
    }
    state.counters["package_bytes"] = static_cast<double>(gPackage.size());
    state.counters["peak_heap_bytes"] = static_cast<double>(engine.heap().peak - base);
}

// One pass over the corpus; the number of refused requests.
size_t runCorpus(nlexbench::Engine &engine) {
    size_t refused = 0;
    for (const std::string &s : gCorpus)
        if (NLEX_FAILED(engine.process(s.c_str()))) ++refused;
    return refused;
}

void BM_Corpus(benchmark::State &state) {
    nlexbench::Engine engine;
    if (!engine.initialize() || NLEX_FAILED(engine.open(gPackage))) {
        state.SkipWithError("the engine did not open");
        return;
    }
    // A first pass grows what the engine keeps between requests; the second
    // counts the host allocations that remain per request.
    const size_t refused = runCorpus(engine);
    const uint64_t callsBefore = engine.heap().calls;
    runCorpus(engine);
    const uint64_t callsPerPass = engine.heap().calls - callsBefore;
    for (auto _ : state) benchmark::DoNotOptimize(runCorpus(engine));
    state.counters["words"] = static_cast<double>(gCorpusWords);
    state.counters["words_per_s"] =
        benchmark::Counter(static_cast<double>(gCorpusWords), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["refused"] = static_cast<double>(refused);
    state.counters["peak_heap_bytes"] = static_cast<double>(engine.heap().peak);
    state.counters["allocs_per_request"] =
        static_cast<double>(callsPerPass) / static_cast<double>(gCorpus.size());
}

void BM_Length(benchmark::State &state) {
    const size_t words = static_cast<size_t>(state.range(0));
    const std::string sentence = nlexbench::sentenceOfLength(gCorpus, words);
    nlexbench::Engine engine;
    if (!engine.initialize() || NLEX_FAILED(engine.open(gPackage))) {
        state.SkipWithError("the engine did not open");
        return;
    }
    if (NLEX_FAILED(engine.process(sentence.c_str()))) {
        state.SkipWithError("the sentence was refused");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(engine.process(sentence.c_str()));
    state.SetComplexityN(static_cast<int64_t>(words));
    state.counters["ns_per_word"] = benchmark::Counter(static_cast<double>(words) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

BENCHMARK(BM_Open)->Name("open")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Corpus)->Name("corpus")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Length)->Name("length")->Arg(5)->Arg(50)->Arg(500)->Complexity(benchmark::oN)->Unit(
    benchmark::kMicrosecond);

constexpr const char *kUsage = "usage: nlex-bench --package PACKAGE --corpus CORPUS [benchmark options]\n";

}  // namespace

int main(int argc, char **argv) {
    // Our own options first; the rest go to Google Benchmark.
    std::string corpusPath;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc) {
            gPackagePath = argv[++i];
        } else if (std::strcmp(argv[i], "--corpus") == 0 && i + 1 < argc) {
            corpusPath = argv[++i];
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (gPackagePath.empty() || corpusPath.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    if (!nlexbench::readFile(gPackagePath, &gPackage)) {
        std::fprintf(stderr, "nlex-bench: cannot read the package %s\n", gPackagePath.c_str());
        return 1;
    }
    if (!nlexbench::readCorpus(corpusPath, &gCorpus)) {
        std::fprintf(stderr, "nlex-bench: cannot read the corpus %s\n", corpusPath.c_str());
        return 1;
    }
    gCorpusWords = nlexbench::countWords(gCorpus);
    benchmark::AddCustomContext("package", gPackagePath);
    benchmark::AddCustomContext("corpus", corpusPath + " (" + std::to_string(gCorpus.size()) + " sentences, " +
                                              std::to_string(gCorpusWords) + " words)");
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
