// The benchmarks' host: one engine over memory callbacks that count every
// byte the library holds, with the package streamed in from memory and the
// corpus read as one sentence a line.
#ifndef NLEX_BENCH_BENCH_HOST_H
#define NLEX_BENCH_BENCH_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nlex.h"

namespace nlexbench {

// What the library asked of the host's memory callbacks.
struct HeapCount {
    int64_t outstanding = 0;  // bytes held now
    int64_t peak = 0;         // most bytes held at any moment since the last reset
    uint64_t calls = 0;       // allocate, allocate zeroed and resize calls
};

// The error reports the library logged. Those of an open that fails are
// printed too, since an engine that does not open leaves nothing to
// measure; later ones are only counted (a corpus run gives many for words
// no dictionary has).
struct LogCount {
    uint64_t reports = 0;
    bool quiet = false;
};

// An instance and at most one engine over the counting callbacks. Results
// of each request are freed at once.
class Engine {
public:
    Engine() = default;
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    ~Engine();

    // Creates the instance; false (with a message on stderr) when it fails.
    bool initialize();
    // Opens the engine from the package bytes (streamed from memory).
    ResultCode open(const std::string &package);
    void close();
    // One request; the number of transcriptions goes to *pCount.
    ResultCode process(const char *pText, uint32_t *pCount = nullptr);

    HeapCount &heap() { return heap_; }
    // Error reports the library logged since the engine opened.
    uint64_t reports() const { return log_.reports; }
    bool isOpen() const { return engine_.pObj != nullptr; }

private:
    HeapCount heap_;
    LogCount log_;
    HandlePair instance_{};
    HandlePair engine_{};
};

// The whole file; false when it cannot be read or is empty.
bool readFile(const std::string &path, std::string *pData);

// The corpus: every non-empty line, one sentence each.
bool readCorpus(const std::string &path, std::vector<std::string> *pSentences);

// Words as every engine of the comparison is charged for them: runs of
// non-blank bytes holding at least one letter or digit.
size_t countWords(const std::string &text);
size_t countWords(const std::vector<std::string> &sentences);

// A sentence of exactly `words` words taken in turn from the corpus, with
// the punctuation removed so that it stays one sentence, ended by a full
// stop.
std::string sentenceOfLength(const std::vector<std::string> &corpus, size_t words);

}  // namespace nlexbench

#endif
