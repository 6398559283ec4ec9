// The host of the fuzz targets: the tests' counting host (support/test_host)
// behind memory callbacks that abort at once on a breach of the library's
// contract, and a library instance per input.
//
// - A request of size or count 0, and the release or reallocation of a
//   block the host never gave, abort where they happen, so the crash shows
//   the caller.
// - FuzzSession opens an instance when an input starts and takes it down when
//   the input ends; then no block may be outstanding and no lock alive or
//   held, or the target aborts (a leak is a finding like a crash).
// - Error reports and diagnostics are taken and dropped, so every report's
//   formatting runs on the data that caused it.
// - withFailure runs an input's work twice: as it is, then with one of its
//   allocations failing (which one follows from the input), so that the
//   failure paths of the readers run on the same data and must leave
//   nothing behind either.
//
//     extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
//         nlex::fuzz::FuzzSession session;
//         ... use session.context() or session.instance() ...
//         return 0;
//     }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nlex.h"
#include "runtime/context.h"
#include "runtime/wstr.h"
#include "support/test_host.h"

namespace nlex {
struct Instance;
struct ModuleRegistry;
}  // namespace nlex

namespace nlex::fuzz {

class FuzzHost {
public:
    // The one host of the process.
    static FuzzHost &get();

    InstallInfo install();
    // The user word that engines pass as their memory user.
    void *memoryUser() { return this; }
    // Aborts with `what` when a block is outstanding, a lock alive or held,
    // or a breach was seen.
    void checkClean(const char *what);

    // Allocation requests since the last resetCounts or failNth; failNth(k)
    // fails the k-th request from now (1-based, 0 disarms).
    long requests() const { return host_.requests(); }
    void failNth(long k) { host_.failNth(k); }
    void resetCounts() { host_.resetCounts(); }

private:
    FuzzHost();
    static void *alloc(void *pUser, size_t size);
    static void *calloc(void *pUser, size_t count, size_t size);
    static void *realloc(void *pUser, void *pBlock, size_t size);
    static void release(void *pUser, void *pBlock);
    static void errorReport(void *pUser, uint32_t id, const char *pText, uint32_t severity, uint32_t pairCount,
                            const char *const *pKeys, const char *const *pValues);
    static void diagnostic(void *pUser, uint32_t level, const char *pText);
    static uint32_t level(void *pUser);

    test::TestHost host_;
    test::LockTable locks_;
    HostMemoryInterface memory_;
    HostLogInterface log_;
};

// One input's library instance.
class FuzzSession {
public:
    FuzzSession();
    ~FuzzSession();
    FuzzSession(const FuzzSession &) = delete;
    FuzzSession &operator=(const FuzzSession &) = delete;

    HandlePair instance() const { return hInstance_; }
    // The instance's service context and module registry.
    HandlePair hContext() const;
    ServiceContext *context() const;
    ModuleRegistry *registry() const;
    void *memoryUser() { return FuzzHost::get().memoryUser(); }

private:
    HandlePair hInstance_{};
    Instance *pInstance_ = nullptr;
};

// A hash of the input, to pick the allocation that fails.
uint64_t inputHash(const uint8_t *pData, size_t size);

// Runs `work(false)` and then `work(true)` with one of the allocation
// requests the first run made failing. `work` must undo everything it did.
template <typename Work>
void withFailure(const uint8_t *pData, size_t size, Work work) {
    FuzzHost &host = FuzzHost::get();
    host.resetCounts();
    work(false);
    const long requests = host.requests();
    if (requests > 0) {
        host.failNth(1 + static_cast<long>(inputHash(pData, size) % static_cast<uint64_t>(requests)));
        work(true);
    }
    host.resetCounts();
}

// Reads an input front to back; past the end every read gives 0 / empty.
class InputReader {
public:
    InputReader(const uint8_t *pData, size_t size) : p_(pData), left_(size) {}
    uint8_t byte();
    uint16_t u16();
    // Up to `n` bytes.
    std::string bytes(size_t n);
    // The bytes up to the next `stop` (consumed, not returned) or the end.
    std::string until(uint8_t stop);
    std::vector<uint8_t> rest();
    size_t left() const { return left_; }

private:
    const uint8_t *p_;
    size_t left_;
};

// Reads a text the library handed out up to its terminator, so that a
// missing one shows as an over-read.
void readText(const char *pText);
void readText(const WChar *pText);

// A package image of the sample language's entries (built from the sample
// manifest by the package builder), with `replacePipeline` non-null taking
// the place of the "pipeline" entry's data.
std::vector<uint8_t> samplePackage(const std::string *pReplacePipeline = nullptr);
// The mixed-script sample package (data/sample-mixed), its generated
// ideograph block made on the way.
std::vector<uint8_t> mixedSamplePackage();

// When NLEX_FUZZ_WRITE_SEEDS names a folder, writes `seeds` into it as
// seed-0, seed-1, ...: targets whose seeds come from the project's own
// writers call this from LLVMFuzzerInitialize, and the build runs them once
// that way to make their corpus.
void writeSeedsFromEnvironment(const std::vector<std::vector<uint8_t>> &seeds);

}  // namespace nlex::fuzz
